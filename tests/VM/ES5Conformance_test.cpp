// Conformance of the object model with ECMAScript 5 through the runner: one table of cases per
// built-in object and one for the operators, each case a small program whose value (or the name
// of the error it raised) is printed. A table runs as one game; should a case end the runner
// early, the cases after it run again in a new game, so one fault costs one case and the run
// still shows that no program crashes or hangs the runner.
//
// Where this engine deliberately differs from ECMAScript 5 the case expects the engine's answer
// and says why beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ObjectModelScript.h"

using namespace om;

namespace {

// One row of a table, filled in the order label, expected line, program. The cases of a table run
// one after another in one game and keep their variables on the same instance, and after a stop a
// new game begins in the middle of the table. So a case sets up the variables it reads itself
// instead of counting on what a case above it left behind.
struct Case
{
    // Shown just in failure messages. The pointer is not owned, so it has to point at text that
    // outlives the table, as the string literals used here do.
    const char* what;
    // Compared with one whole line of the runner's output, so it must hold no line break. It is a
    // std::string because some expectations are put together when the table is built, such as the
    // results of JsonText or a text followed by " 2".
    std::string expect;
    // A generator, not a result: nothing is evaluated while the table is built. RunTable calls it
    // to append the case's instructions, and calls it again for a later game when the runner
    // stopped early, so it must give the same code on each call.
    Expr value;
};

// The value as text, or the name of the error it raised ("!TypeError" ...; "!run-time error"
// for the engine's own run-time errors, which are no error objects).
Expr Outcome(const Expr& body)
{
    // The body is captured by value because the returned Expr is called long after the argument is
    // gone. The code it emits leaves one value on both paths, the text of the result or the
    // error's name, so it can stand wherever an Expr can, and Show gets something to print even
    // when the body raised an error.
    return [body](CBytecode& b) {
        // The labels are made while the code is emitted, not when Outcome is called, since they
        // belong to the CBytecode being written. A table emitted again for another game gets fresh
        // ones.
        const int handler = b.Label(), end = b.Label();
        // The hook is set before the first instruction of the body, so an error raised anywhere in
        // the body arrives at the handler instead of ending the game and with it the cases behind
        // this one.
        b.TryHook(handler, -1);
        // The conversion to text goes through the script's own String function and lies inside the
        // protected part too. An object whose conversion raises an error is therefore reported
        // like a body that raises one. Booleans print as "true" or "false", while the comparison
        // operators answer a number and print as "1" or "0", which is why both spellings occur in
        // the tables.
        CallValueOf(Global("String"), {body})(b);
        // The text is parked in an instance variable rather than left on the stack. Both paths
        // then meet at the end label with the same stack depth, and the push behind that label
        // serves them both.
        b.PopVar(kSelf, "es_result", V);
        // The way without an error takes the hook off again, drops the answer of that call and
        // skips the handler. Were the hook left in place, an error in a later case would come back
        // to this case's handler.
        b.Call("@@try_unhook@@", 0).Popz(V).B(end);
        // On entry to the handler the raised value lies on the stack. It is saved first, because
        // the unhook call that follows leaves and drops an answer of its own.
        b.Mark(handler).PopVar(kSelf, "es_error", V).Call("@@try_unhook@@", 0).Popz(V);
        const int plain = b.Label(), named = b.Label();
        // The "!" goes onto the stack before it is known what follows it. Both ways below must add
        // exactly one value on top, since the addition at the label "named" joins the two: "!" and
        // "TypeError" become "!TypeError".
        b.PushS("!").Convert(S, V);
        // First test: a raised value that is no object has no name to read. Asking for the member
        // before this test could raise a second error, and that inside the handler.
        Compare(kStrictEq, CallNamed("@@typeof@@", {Var("es_error")}), Str("object"))(b);
        // The outcome of the script comparison is brought to a number with real and compared with
        // 1, which gives the jump a plain condition to work on. The second test below does the
        // same.
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(plain);
        // Second test: an object may still lack a name, as the engine's own errors can. Taking
        // typeof of the member turns an undefined name into the text "undefined", which differs
        // from "string", so such errors take the "plain" way and print "!run-time error".
        Compare(kStrictEq, CallNamed("@@typeof@@", {Member(Var("es_error"), "name")}), Str("string"))(b);
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(plain);
        // The name is read again here because the test above consumed its copy. It becomes the one
        // value on top of the "!".
        Member(Var("es_error"), "name")(b);
        b.B(named);
        // Reached from either failed test with just the "!" on the stack, the same depth as on the
        // other way, so the addition that follows finds its two operands in both cases.
        b.Mark(plain).PushS("run-time error").Convert(S, V);
        b.Mark(named).Binary(Add, V, V).PopVar(kSelf, "es_result", V);
        // Closes the catch. It stands before the end label because the way without an error never
        // entered the handler and has no catch to finish.
        b.Call("@@finish_catch@@", 0).Popz(V);
        b.Mark(end);
        // The single value this expression leaves: the converted result or the error text,
        // whichever path stored es_result last.
        Var("es_result")(b);
    };
}

// Runs the cases and prints how many gave the expected answer.
void RunTable(const char* table, const std::vector<Case>& cases, std::vector<BytecodeEntry> more = {},
              std::vector<std::pair<std::string, int32_t>> scripts = {})
{
    // The count for the closing line of output. A case that stopped the runner gave no line, so it
    // is not counted here even when the cases after it pass in the next game.
    int passed = 0;
    // Index of the first case that has no verdict yet. Each round of the loop builds a program
    // from this case to the end of the table, so cases already judged are not run a second time.
    size_t from = 0;
    while (from < cases.size()) {
        CBytecode c;
        // Every remaining case goes into one program, in table order and wrapped in Outcome. The
        // matching below rests on Show printing one line for each of them; a case that printed a
        // line of its own would shift the answers of all cases after it.
        for (size_t i = from; i < cases.size(); ++i)
            Show(c, Outcome(cases[i].value));
        // The helper scripts are added to each new game, not just the first, so a case that calls
        // them works the same after a restart.
        BytecodeGame game = ObjectModelGame(c, more);
        game.scripts = scripts;
        const RunnerRun r = RunBytecodeGame(game);
        // Without a runner no case can be judged. Returning here gives one failure for the table;
        // going on would find no output, blame the cases one by one and try to start a game for
        // each.
        if (!r.ran) {
            ADD_FAILURE() << "no runner executable";
            return;
        }
        const std::vector<std::string> lines = r.Lines();
        // Output line k belongs to case from + k. With from = 5 and three lines printed, the lines
        // are matched with cases 5, 6 and 7, and i ends at 8, the first case without an answer.
        // Lines beyond the last case are not looked at.
        size_t i = from;
        for (; i < cases.size() && i - from < lines.size(); ++i) {
            const std::string& got = lines[i - from];
            // EXPECT_EQ rather than ASSERT_EQ: a wrong answer is recorded and the loop goes on, so
            // one run reports every case of the table that differs.
            EXPECT_EQ(got, cases[i].expect) << table << ": " << cases[i].what;
            // The comparison yields a bool that adds 1 or 0, so the count follows the same
            // equality as the check above it.
            passed += got == cases[i].expect;
        }
        // Fewer lines than cases means the game ended while case i was running, as the cases
        // before it have printed theirs. That case takes the blame and is reported with the exit
        // code, the last 2000 characters of the output and the error text. The size is tested
        // before the subtraction because it is unsigned: with 300 characters, size - 2000 would
        // wrap round to a huge position and substr would throw.
        if (i < cases.size()) {
            ADD_FAILURE() << table << ": the runner stopped at \"" << cases[i].what << "\" (exit " << r.exitCode
                          << ")\n"
                          << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
            // Steps over the case that stopped the runner. This is what ends the loop: even a game
            // that prints nothing moves "from" on by one, so a table of n cases needs n games at
            // the most.
            ++i;
        } else {
            // When all lines are there, the game must also have ended in order. This catches a
            // failure that comes after the last case, for example while the game shuts down, which
            // the comparison of lines can't show.
            EXPECT_EQ(r.exitCode, 0) << table << "\n" << r.err;
        }
        from = i;
    }
    std::printf("%s: %d of %zu cases pass\n", table, passed, cases.size());
}

Expr New(const Expr& constructor, const std::vector<Expr>& args)
{
    // The built-in takes the constructor as its first argument and the script's arguments after
    // it, so new X(1, 2) becomes a call with X, 1, 2. Since the constructor is an Expr, a case can
    // also put a number or a plain object there and expect the TypeError.
    std::vector<Expr> all = {constructor};
    all.insert(all.end(), args.begin(), args.end());
    return CallNamed("@@new@@", all);
}
// Shorthand for a constructor found by name in the global scope. The name is looked up when the
// game runs, so a name that doesn't exist shows up as that case's error and not while the table is
// built.
Expr New(const std::string& constructor, const std::vector<Expr>& args) { return New(Global(constructor), args); }
// The plain one-argument form. Cases that pass further arguments to stringify spell out the Invoke
// themselves.
Expr Json(const Expr& value) { return Invoke(Global("JSON"), "stringify", {value}); }
Expr TypeOf(const Expr& value) { return CallNamed("@@typeof@@", {value}); }
// The operands change places: the helper reads like the source form, value first, but the built-in
// wants the function first. Swapping them by mistake would turn most uses into "!TypeError", as
// the left value is seldom a function.
Expr InstanceOf(const Expr& value, const Expr& function) { return CallNamed("@@instanceof@@", {function, value}); }
Expr Then(const std::function<void(CBytecode&)>& statements, const Expr& value)
{
    // Emits the statements and then the value, so the value sees their effects. The statements
    // must leave the stack as they found it, as the one value left over has to be the result. Both
    // parts lie inside Outcome's hook, so an error in the preparation is reported as the case's
    // answer, which cases such as "invalid length" use.
    return [statements, value](CBytecode& code) {
        statements(code);
        value(code);
    };
}
// Reads the prototype object itself. It serves to compare identities, to call a prototype's method
// on a foreign receiver and to use the prototype as the receiver.
Expr Proto(const std::string& constructor) { return Member(Global(constructor), "prototype"); }
// Constructor.prototype.method.call(thisValue, args...)
Expr CallProto(const std::string& constructor, const std::string& method, const std::vector<Expr>& args)
{
    // args[0] becomes "this" and the rest are the method's arguments. The method is taken from the
    // prototype and not looked up on the receiver, so it can be given a receiver of the wrong
    // kind: CallProto("Date", "getTime", {Lit0()}) reaches the Date method with a plain object and
    // must answer TypeError.
    return Invoke(Member(Proto(constructor), method), "call", args);
}
Expr Arr(const std::vector<double>& values)
{
    // For arrays of numbers. Each number becomes an Expr of its own, and the literal builds a new
    // array each time its code runs, so two uses of the same Arr don't share elements. Arrays with
    // null, undefined or objects in them call ArrayLiteral directly.
    std::vector<Expr> items;
    for (double v : values)
        items.push_back(Num(v));
    return ArrayLiteral(items);
}
// The ECMAScript forms of the binary operators (sub-operation 1, or the one given).
Expr Es(bc::Op op, const Expr& l, const Expr& r, uint32_t sub = 1, uint32_t extraBits = 0)
{
    // The left operand is emitted first and so is evaluated first; cases that join a delete with a
    // check made after it depend on that order.
    return [op, l, r, sub, extraBits](CBytecode& b) {
        l(b);
        r(b);
        // The instruction word is put together by hand to reach the sub-operation field: the
        // operation sits in the top byte, the two operand types in bits 20 and 16, the
        // sub-operation in bits 8 to 11. The mask keeps a large sub from running into the type
        // fields. extraBits is added as given; the unsigned right shift passes 0x8000, which lies
        // above the sub-operation and does not collide with it.
        b.Word((static_cast<uint32_t>(op) << 24) | (V << 20) | (V << 16) | ((sub & 0xF) << 8) | extraBits);
    };
}
Expr EsUnary(bc::Op op, const Expr& v, uint32_t sub)
{
    // The sub-operation picks the operator: Not with 1 is the logical "!", Not with 2 the bitwise
    // one, Neg with 1 the minus sign and Neg with 2 the unary plus. So EsUnary(Neg, Str("0x10"),
    // 2) gives 16 and EsUnary(Not, Num(5), 2) gives -6.
    return [op, v, sub](CBytecode& b) {
        v(b);
        b.Unary(op, V, sub);
        // The logical form leaves its answer as B, while callers expect V as from any other Expr.
        // Without this conversion String would be handed an operand of the wrong type. The
        // remaining forms need none.
        if (op == Not && sub == 1)
            b.Convert(B, V);
    };
}
// ToBoolean through the ECMAScript form of conv to .b.
Expr ToBool(const Expr& v)
{
    // The conversion word is written out because it carries sub-operation 1 in bit 8, which asks
    // for the ECMAScript rule instead of the engine's own. The difference shows in the table:
    // "false" as text counts as true, and NaN as false. The second conversion is the ordinary one
    // and just makes the answer printable.
    return [v](CBytecode& b) {
        v(b);
        b.Word((Conv << 24) | (B << 20) | (V << 16) | (1u << 8));
        b.Convert(B, V);
    };
}
// if (cond) "yes" else "no", with the branch on the ECMAScript ToBoolean.
Expr IfElse(const Expr& cond)
{
    // Where ToBool turns the converted answer back into a value, this hands it straight to a jump,
    // so it tests the condition the way an if statement uses it. Each arm leaves one text, and the
    // stack is the same at the end label whichever arm ran: IfElse(Num(0.4)) gives "yes",
    // IfElse(Null()) gives "no".
    return [cond](CBytecode& b) {
        const int no = b.Label(), end = b.Label();
        cond(b);
        b.Word((Conv << 24) | (B << 20) | (V << 16) | (1u << 8));
        b.Bf(no);
        b.PushS("yes").Convert(S, V).B(end);
        b.Mark(no).PushS("no").Convert(S, V);
        b.Mark(end);
    };
}
// delete target[key]
Expr Delete(const Expr& target, const std::string& key)
{
    // A delete is encoded as a store whose type field holds 8, a number cast to T because it names
    // no type to convert to. The key goes onto the stack before the target, and that order must
    // stay. Unlike an ordinary store it leaves an answer, true or false, which makes it usable as
    // an Expr; where the answer isn't wanted, the scripts wrap it in Eval.
    return [target, key](CBytecode& b) {
        b.PushS(key).Convert(S, V);
        target(b);
        b.PopVar(kStackKey, "member", static_cast<T>(8));
    };
}
Expr Plus(const Expr& a, const Expr& b) { return Es(Add, a, b); }
// Instance code of the global scope chain (names outside any function).
constexpr int16_t kScopeChain = -11;
// delete name, by instance code
Expr DeleteName(int16_t instance, const std::string& name)
{
    // The same store form for a bare name. The name is part of the instruction, so neither key nor
    // target is pushed first; the answer is again left on the stack.
    return [instance, name](CBytecode& b) { b.PopVar(instance, name, static_cast<T>(8)); };
}
// The value of a local never assigned: unset.
Expr UnsetLocal()
{
    // The name must stay unassigned in the code that uses it, because the ReferenceError cases
    // depend on the local having no value. An unset local and undefined are different things here:
    // undefined + 1 is NaN, unset + 1 raises an error.
    return [](CBytecode& b) { b.PushVar(kLocal, "never_set_local"); };
}
// Lets one case check several values in one line. The space is added to the first operand before
// the second joins, so numbers are set side by side and not summed: 2 and 3 give "2 3". Evaluation
// runs from left to right, so Cat(Delete(...), Compare(kIn, ...)) looks after the deletion. Longer
// lines nest it, as in "true undefined 2".
Expr Cat(const Expr& a, const Expr& b) { return Plus(Plus(a, Str(" ")), b); }
// An empty object literal. Each place it appears in builds an object of its own, which is why two
// of them are not strictly equal; a case that needs the same object twice stores it in a variable
// first.
Expr Lit0() { return Literal({}); }

} // namespace

// typeof, instanceof, in, delete, new, == and === and the ECMAScript forms of arithmetic,
// conversion and logic.
TEST(ES5Conformance, Operators)
{
    // The rows go from typeof through arithmetic, conversion and comparison to delete, new and
    // errors. Numbers for the 32-bit rows: 4294967296 is 2 to the 32nd, so its low 32 bits are 0
    // and the "or" gives 0; a shift by 33 counts as 33 mod 32 = 1, so 1 becomes 2; -1 shifted
    // right without sign by 0 is read as 4294967295. "engine array + 1" passes sub-operation 2
    // where the other additions use 1.
    const std::vector<Case> cases = {
        {"typeof undefined", "undefined", TypeOf(UndefinedValue())},
        {"typeof null", "object", TypeOf(Null())},
        {"typeof number", "number", TypeOf(Num(1))},
        {"typeof string", "string", TypeOf(Str("a"))},
        {"typeof boolean", "boolean", TypeOf(Bool(true))},
        {"typeof object", "object", TypeOf(Lit0())},
        {"typeof function", "function", TypeOf(Global("Object"))},
        {"typeof array", "object", TypeOf(Arr({1}))},
        {"string + real", "a2.5", Plus(Str("a"), Num(2.5))},
        {"string + bool", "btrue", Plus(Str("b"), Bool(true))},
        {"string + undefined", "aundefined", Plus(Str("a"), UndefinedValue())},
        {"string + null", "xnull", Plus(Str("x"), Null())},
        {"number + string", "12", Plus(Num(1), Str("2"))},
        {"number + null", "1", Plus(Num(1), Null())},
        {"number + true", "2", Plus(Num(1), Bool(true))},
        {"number + undefined", "NaN", Plus(Num(1), UndefinedValue())},
        {"array + string", "1,2", Plus(Arr({1, 2}), Str(""))},
        {"object + string", "[object Object]", Plus(Lit0(), Str(""))},
        {"large + string", "1e+21", Plus(Num(1e21), Str(""))},
        {"fraction + string", "0.1", Plus(Num(0.1), Str(""))},
        {"Number object + 1", "42", Plus(New("Number", {Num(41)}), Num(1))},
        // A Date converts with no hint in +: its toString first.
        {"Date + number is a string", "string", TypeOf(Plus(New("Date", {Num(0)}), Num(1)))},
        {"string * string", "12", Es(Mul, Str("6"), Str("2"))},
        {"letters * 1", "NaN", Es(Mul, Str("a"), Num(1))},
        {"remainder sign", "1", Es(Mod, Num(7), Num(-3))},
        {"remainder negative", "-1", Es(Mod, Num(-7), Num(3))},
        {"divide by zero", "Infinity", Es(Div, Num(5), Num(0))},
        {"null - 1", "-1", Es(Sub, Null(), Num(1))},
        {"or", "3", Es(Or, Num(1), Num(2))},
        {"or wraps past 32 bits", "0", Es(Or, Num(4294967296.0), Num(0))},
        {"or of NaN", "0", Es(Or, Global("NaN"), Num(0))},
        {"or of Infinity", "0", Es(Or, Global("Infinity"), Num(0))},
        {"and of -1", "255", Es(And, Num(-1), Num(255))},
        {"shl to the sign", "-2147483648", Es(Shl, Num(1), Num(31))},
        {"shift count mod 32", "2", Es(Shl, Num(1), Num(33))},
        {"shr signed", "-1", Es(Shr, Num(-1), Num(4))},
        {"shr unsigned", "4294967295", Es(Shr, Num(-1), Num(0), 1, 0x8000)},
        {"xor of strings", "6", Es(Xor, Str("3"), Str("5"))},
        {"engine array * 1", "!TypeError", Es(Mul, CallNamed("array_create", {Num(2)}), Num(1))},
        {"engine array + 1", "!TypeError", Es(Add, CallNamed("array_create", {Num(2)}), Num(1), 2)},
        {"-engine array", "!TypeError", EsUnary(Neg, CallNamed("array_create", {Num(2)}), 1)},
        {"unset + 1", "!ReferenceError", Es(Add, UnsetLocal(), Num(1))},
        {"1 - unset", "!ReferenceError", Es(Sub, Num(1), UnsetLocal())},
        {"!unset", "!ReferenceError", EsUnary(Not, UnsetLocal(), 1)},
        {"ToBoolean of unset", "!ReferenceError", ToBool(UnsetLocal())},
        {"unset == 1", "!ReferenceError", Compare(kEq, UnsetLocal(), Num(1))},
        {"bitwise not", "-6", EsUnary(Not, Num(5), 2)},
        {"negate string", "-3", EsUnary(Neg, Str("3"), 1)},
        {"unary plus hex", "16", EsUnary(Neg, Str("0x10"), 2)},
        {"unary plus empty", "0", EsUnary(Neg, Str(""), 2)},
        {"unary plus letters", "NaN", EsUnary(Neg, Str("x"), 2)},
        {"!\"abc\"", "false", EsUnary(Not, Str("abc"), 1)},
        {"!\"\"", "true", EsUnary(Not, Str(""), 1)},
        {"!null", "true", EsUnary(Not, Null(), 1)},
        {"!undefined", "true", EsUnary(Not, UndefinedValue(), 1)},
        {"!-1", "false", EsUnary(Not, Num(-1), 1)},
        {"!NaN", "true", EsUnary(Not, Global("NaN"), 1)},
        {"!{}", "false", EsUnary(Not, Lit0(), 1)},
        {"!\"0\"", "false", EsUnary(Not, Str("0"), 1)},
        {"if (\"abc\")", "yes", IfElse(Str("abc"))},
        {"if (null)", "no", IfElse(Null())},
        {"if (-1)", "yes", IfElse(Num(-1))},
        {"if (0.4)", "yes", IfElse(Num(0.4))},
        {"if (\"\")", "no", IfElse(Str(""))},
        {"if (undefined)", "no", IfElse(UndefinedValue())},
        {"if ([])", "yes", IfElse(ArrayLiteral({}))},
        {"ToBoolean of NaN", "false", ToBool(Global("NaN"))},
        {"ToBoolean of \"false\"", "true", ToBool(Str("false"))},
        {"null == undefined", "1", Compare(kEq, Null(), UndefinedValue())},
        {"\"1\" == 1", "1", Compare(kEq, Str("1"), Num(1))},
        {"true == 1", "1", Compare(kEq, Bool(true), Num(1))},
        {"null == 0", "0", Compare(kEq, Null(), Num(0))},
        {"NaN == NaN", "0", Compare(kEq, Global("NaN"), Global("NaN"))},
        {"object == its text", "1", Compare(kEq, Lit0(), Str("[object Object]"))},
        {"NaN != NaN", "1", Compare(kNe, Global("NaN"), Global("NaN"))},
        {"1 === \"1\"", "0", Compare(kStrictEq, Num(1), Str("1"))},
        {"null === undefined", "0", Compare(kStrictEq, Null(), UndefinedValue())},
        {"same object ===", "1", Then([](CBytecode& b) { Let(b, "o", Lit0()); }, Compare(kStrictEq, Var("o"), Var("o")))},
        {"two objects ===", "0", Compare(kStrictEq, Lit0(), Lit0())},
        {"\"a\" < \"b\"", "1", Compare(kLess, Str("a"), Str("b"))},
        {"\"10\" < \"9\"", "1", Compare(kLess, Str("10"), Str("9"))},
        {"\"10\" < 9", "0", Compare(kLess, Str("10"), Num(9))},
        {"NaN < 1", "0", Compare(kLess, Global("NaN"), Num(1))},
        {"NaN >= 1", "0", Compare(kGreaterEq, Global("NaN"), Num(1))},
        {"undefined <= 1", "0", Compare(kLessEq, UndefinedValue(), Num(1))},
        {"null >= 0", "1", Compare(kGreaterEq, Null(), Num(0))},
        {"in own", "1", Compare(kIn, Str("x"), Literal({{"x", Num(1)}}))},
        {"in inherited", "1", Compare(kIn, Str("toString"), Lit0())},
        {"in absent", "0", Compare(kIn, Str("y"), Lit0())},
        {"in array index", "1", Compare(kIn, Num(0), Arr({5}))},
        {"in a string", "!TypeError", Compare(kIn, Str("a"), Str("abc"))},
        {"in a number", "!TypeError", Compare(kIn, Str("a"), Num(5))},
        {"in undefined", "!TypeError", Compare(kIn, Str("a"), UndefinedValue())},
        {"instanceof Array", "true", InstanceOf(Arr({}), Global("Array"))},
        {"object instanceof Array", "false", InstanceOf(Lit0(), Global("Array"))},
        {"primitive instanceof Number", "false", InstanceOf(Num(1), Global("Number"))},
        {"instanceof a number", "!TypeError", InstanceOf(Lit0(), Num(5))},
        {"instanceof a plain object", "!TypeError", InstanceOf(Lit0(), Lit0())},
        {"delete own", "true 0",
         Then([](CBytecode& b) { Let(b, "o", Literal({{"x", Num(1)}})); },
              Cat(Delete(Var("o"), "x"), Compare(kIn, Str("x"), Var("o"))))},
        {"delete absent", "true", Delete(Lit0(), "nothing")},
        {"delete non-configurable", "false 1",
         Then([](CBytecode& b) {
             // The object is stored because the case looks at it twice, once for the delete and
             // once to show that the property is still there.
             Let(b, "o", Lit0());
             // The descriptor names no "configurable", and for a new property that attribute then
             // defaults to false. So the delete must answer false and leave the value 1 in place,
             // which gives "false 1".
             Eval(b, ObjectFn("defineProperty", {Var("o"), Str("y"), Descriptor({{"value", Num(1)}})}));
         }, Cat(Delete(Var("o"), "y"), Member(Var("o"), "y")))},
        {"delete array element", "true undefined 2",
         Then([](CBytecode& b) { Let(b, "a", Arr({1, 2})); },
              Cat(Cat(Delete(Var("a"), "0"), Member(Var("a"), "0")), Member(Var("a"), "length")))},
        // Names of the global scope chain: one set by a store is deleted (reading it afterwards is
        // the engine's run-time error for a name never set); one defined non-configurable stays.
        {"delete a global", "true",
         Then([](CBytecode& b) { b.PushD(1).Convert(D, V).PopVar(kScopeChain, "es_global", V); },
              DeleteName(kScopeChain, "es_global"))},
        {"deleted global is gone", "!run-time error", [](CBytecode& b) { b.PushVar(kScopeChain, "es_global"); }},
        {"delete a fixed global", "false 2",
         Then([](CBytecode& b) {
             // The property is defined on the global object but deleted and read through the scope
             // chain. The case thus shows that both reach the same property and that deleting by
             // bare name respects the missing "configurable" just as deleting a member does.
             Eval(b, ObjectFn("defineProperty", {CallNamed("@@Global@@", {}), Str("es_fixed"), Descriptor({{"value", Num(2)}})}));
         }, Cat(DeleteName(kScopeChain, "es_fixed"), [](CBytecode& t) { t.PushVar(kScopeChain, "es_fixed"); }))},
        {"delete array length", "false 1", Then([](CBytecode& b) { Let(b, "a", Arr({7})); },
                                                 Cat(Delete(Var("a"), "length"), Member(Var("a"), "length")))},
        {"delete a String index", "false", Delete(New("String", {Str("ab")}), "0")},
        {"delete Math.PI", "false", Delete(Global("Math"), "PI")},
        {"new Object", "object", TypeOf(New("Object", {}))},
        {"new Error message", "m", Member(New("Error", {Str("m")}), "message")},
        {"new a number", "!TypeError", New(Num(5), {})},
        {"new a plain object", "!TypeError", New(Lit0(), {})},
        {"new Boolean is an object", "object true", Cat(TypeOf(New("Boolean", {Bool(false)})), ToBool(New("Boolean", {Bool(false)})))},
        {"member of undefined", "!TypeError", Member(UndefinedValue(), "x")},
        {"member of null", "!TypeError", Member(Null(), "x")},
        {"key of undefined", "!TypeError", Then([](CBytecode& b) { Let(b, "u", UndefinedValue()); }, Member(Var("u"), "x"))},
        {"calling a non-function", "!TypeError", Invoke(Lit0(), "nothing", {})},
        // A number called is the built-in or script of that index in this engine.
        {"calling a string", "!TypeError", CallValueOf(Str("f"), {})},
        {"calling undefined", "!TypeError", CallValueOf(UndefinedValue(), {})},
        // Reading an instance variable that was never set is the engine's run-time error.
        {"never-set variable", "!run-time error", Var("never_assigned_anywhere")},
        {"discarding an unset value", "!ReferenceError",
         Then([](CBytecode& b) { UnsetLocal()(b); b.Popz(V); }, Str("discarded"))},
        {"storing an unset value", "!ReferenceError",
         Then([](CBytecode& b) { b.PushVar(kLocal, "never_set_local").PopVar(kSelf, "z", V); }, Str("stored"))},
        {"thrown error is a TypeError", "true 1",
         [](CBytecode& b) {
             // A try and catch of the case's own, nested in the one Outcome puts round it. Outcome
             // would reduce the error to its name; here the error has to be caught as a value so
             // that its prototype can be looked at.
             const int handler = b.Label(), end = b.Label();
             b.TryHook(handler, -1);
             // Eval drops the value, as the error is the purpose of this read. Reading any member
             // of null raises before there is a value to drop.
             Eval(b, Member(Null(), "x"));
             b.Call("@@try_unhook@@", 0).Popz(V).B(end);
             // The handler stores the error, takes off its own hook and closes the catch, in that
             // order, and drops the answers of both calls. It then runs into the end label with an
             // empty stack, like the way that skips it. Outcome's outer hook stays in place for
             // the checks below.
             b.Mark(handler).PopVar(kSelf, "te", V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
             b.Mark(end);
             // Two separate proofs: instanceof could also be true for something further down the
             // prototype chain, while the strict comparison demands TypeError's own prototype as
             // the direct one. The first prints "true", the second the number 1.
             Cat(InstanceOf(Var("te"), Global("TypeError")),
                 Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("te")}), Proto("TypeError")))(b);
         }},
        {"error of new has a callstack", "string 1",
         [](CBytecode& b) {
             // The same nested catch as in the case above, this time for an error raised by the
             // "new" operation and not by a member read.
             const int handler = b.Label(), end = b.Label();
             b.TryHook(handler, -1);
             // A number is no constructor, so this raises a TypeError before anything is built.
             Eval(b, New(Num(4), {}));
             b.Call("@@try_unhook@@", 0).Popz(V).B(end);
             b.Mark(handler).PopVar(kSelf, "te", V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
             b.Mark(end);
             // Checks the engine's addition, a "callstack" member holding text, together with the
             // direct prototype. An error made without the normal construction steps would miss
             // one or the other.
             Cat(TypeOf(Member(Var("te"), "callstack")),
                 Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("te")}), Proto("TypeError")))(b);
         }},
    };
    // No helper scripts are needed: the operators are exercised by code that sits in the main
    // program itself.
    RunTable("operators", cases);
}

// Object and Object.prototype.
TEST(ES5Conformance, Object)
{
    // Two kinds of answer stand side by side here. Methods that return a boolean print "true" or
    // "false", while Compare and propertyIsEnumerable give 1 or 0. The lists of names are joined
    // or sorted and then joined, so that one line shows both the names and their order.
    const std::vector<Case> cases = {
        {"keys", "a,b", Invoke(ObjectFn("keys", {Literal({{"a", Num(1)}, {"b", Num(2)}})}), "join", {})},
        {"keys of a number", "!TypeError", ObjectFn("keys", {Num(1)})},
        {"keys named like engine variables", "x,y",
         Invoke(ObjectFn("keys", {Literal({{"x", Num(1)}, {"y", Num(2)}})}), "sort", {})},
        {"x read back", "1", Member(Literal({{"x", Num(1)}}), "x")},
        {"hasOwnProperty x", "true", Invoke(Literal({{"x", Num(1)}}), "hasOwnProperty", {Str("x")})},
        {"getPrototypeOf array", "1", Compare(kStrictEq, ObjectFn("getPrototypeOf", {Arr({})}), Proto("Array"))},
        {"getPrototypeOf a number", "!TypeError", ObjectFn("getPrototypeOf", {Num(1)})},
        {"toString of an array", "[object Array]", CallProto("Object", "toString", {Arr({})})},
        // toString names the class of this, which is the global object for null and undefined.
        {"toString of null", "[object Object]", CallProto("Object", "toString", {Null()})},
        {"toString of undefined", "[object Object]", CallProto("Object", "toString", {UndefinedValue()})},
        {"toString of a function", "[object Function]", CallProto("Object", "toString", {Global("Object")})},
        {"toString of an error", "[object Error]", CallProto("Object", "toString", {New("Error", {})})},
        {"toString of a date", "[object Date]", CallProto("Object", "toString", {New("Date", {Num(0)})})},
        {"toString of JSON", "[object JSON]", CallProto("Object", "toString", {Global("JSON")})},
        {"toString of Math", "[object Math]", CallProto("Object", "toString", {Global("Math")})},
        {"plain toString", "[object Object]", Invoke(Lit0(), "toString", {})},
        {"valueOf is the object", "1",
         Then([](CBytecode& b) { Let(b, "o", Lit0()); },
              Compare(kStrictEq, Invoke(Var("o"), "valueOf", {}), Var("o")))},
        {"hasOwnProperty", "true false",
         Cat(Invoke(Literal({{"a", Num(1)}}), "hasOwnProperty", {Str("a")}),
             Invoke(Literal({{"a", Num(1)}}), "hasOwnProperty", {Str("toString")}))},
        // propertyIsEnumerable answers the number 1 or 0.
        {"propertyIsEnumerable", "1 0",
         Cat(Invoke(Literal({{"a", Num(1)}}), "propertyIsEnumerable", {Str("a")}),
             Invoke(Arr({1}), "propertyIsEnumerable", {Str("length")}))},
        // An object without prototype answers a null reference, not the value null.
        {"create(null)", "1",
         Compare(kStrictEq, ObjectFn("getPrototypeOf", {ObjectFn("create", {Null()})}),
                 CallNamed("@@NullObject@@", {}))},
        {"create with properties", "5",
         Member(ObjectFn("create", {Lit0(), Literal({{"p", Descriptor({{"value", Num(5)}})}})}), "p")},
        {"freeze", "true true",
         Then(
             [](CBytecode& b) {
                 // freeze returns the object it was given, so the variable holds the frozen object
                 // itself. Both questions are asked about that one object: frozen includes sealed,
                 // hence "true true".
                 Let(b, "f", ObjectFn("freeze", {Literal({{"a", Num(1)}})}));
             },
             Cat(ObjectFn("isFrozen", {Var("f")}), ObjectFn("isSealed", {Var("f")})))},
        {"empty object not frozen", "false", ObjectFn("isFrozen", {Lit0()})},
        {"preventExtensions", "false", ObjectFn("isExtensible", {ObjectFn("preventExtensions", {Lit0()})})},
        // Arrays list "length" before their elements in this engine.
        {"getOwnPropertyNames of an array", "length,0",
         Invoke(ObjectFn("getOwnPropertyNames", {Arr({7})}), "join", {})},
        {"defineProperty on a number", "!TypeError", ObjectFn("defineProperty", {Num(1), Str("x"), Lit0()})},
        {"defineProperty get and value", "!TypeError",
         ObjectFn("defineProperty", {Lit0(), Str("x"), Descriptor({{"value", Num(1)}, {"get", Global("Object")}})})},
        {"defineProperty defaults", "false false false",
         Then(
             [](CBytecode& b) {
                 // The property must be new to the object. Defining an existing one would keep the
                 // attributes it already has, and the defaults this case is about would not show.
                 Let(b, "o", Lit0());
                 // Just "value" is given. The three attributes left out become false, the opposite
                 // of what a plain assignment would give.
                 Eval(b, ObjectFn("defineProperty", {Var("o"), Str("x"), Descriptor({{"value", Num(1)}})}));
                 // The descriptor is read once and kept, so the three attributes printed below
                 // come from the same snapshot.
                 Let(b, "d", Descr(Var("o"), "x"));
             },
             Cat(Cat(Member(Var("d"), "writable"), Member(Var("d"), "enumerable")), Member(Var("d"), "configurable")))},
        {"descriptor of absent", "undefined", Descr(Lit0(), "x")},
        {"Object(number) is an object", "object", TypeOf(CallValueOf(Global("Object"), {Num(1)}))},
        {"Object(string) is a String", "true", InstanceOf(CallValueOf(Global("Object"), {Str("s")}), Global("String"))},
        {"Object(null) is a new object", "object", TypeOf(CallValueOf(Global("Object"), {Null()}))},
        {"Object.prototype's prototype", "1",
         Compare(kStrictEq, ObjectFn("getPrototypeOf", {Proto("Object")}), CallNamed("@@NullObject@@", {}))},
        {"isPrototypeOf", "true false",
         Cat(Invoke(Proto("Object"), "isPrototypeOf", {Arr({})}), Invoke(Proto("Array"), "isPrototypeOf", {Lit0()}))},
        // The engine's native constructors have "length" 0.
        {"Object.length", "0", Member(Global("Object"), "length")},
        {"toLocaleString", "[object Object]", Invoke(Lit0(), "toLocaleString", {})},
    };
    RunTable("Object", cases);
}

namespace {

// Scripts of the Function table: 0 sum (argument0 + argument1, two arguments declared);
// 1 this.v; 2 constructor (this.x = argument0; this.y = argument1); 3 arguments.length and
// arguments[1]; 4 arguments[0] = "changed", then arguments[0] and argument0; 5 the type of its
// third argument (three declared, none given); 6 outer(a): calls a function made inside it
// (7: its argument 0 one scope out); 8 outer2(a): the same with 9, which stores "inner" into that
// argument first; 10 deletes arguments[0], then whether "0" is still in arguments and, after
// defining "0" again (writable, enumerable, configurable), arguments[0]; 11 deletes
// arguments[0] and assigns it again; 12 defines arguments[0] without deleting it first, then
// arguments[0] and arguments.length; 13 this instanceof Boolean.
// The arguments object is the Locals object's variable 0, the id the assembler gives the name x.
Expr ArgumentsObject()
{
    // Reads the arguments object through the variable slot where the engine keeps it. A script
    // that uses this must not have a local of its own called "x", as a store to it would replace
    // the arguments object.
    return [](CBytecode& b) { b.PushVar(kLocal, "x"); };
}

// The two lists run in parallel: position i of both belongs to script i, the number that
// ScriptFunction(i) and the references 100000 + i use. A new script belongs at the end of both;
// put in the middle, it would shift the numbers of those behind it, along with the constants
// 100002, 100007 and 100009 written out in this code.
struct FunctionScripts
{
    // The code of the scripts. RunTable hands it to ObjectModelGame beside the main program of the
    // cases.
    std::vector<BytecodeEntry> entries;
    // Name and code entry of each script. The entry numbers begin at 1, one more than the script's
    // place in the list: script 0 has entry 1, script 13 has entry 14.
    std::vector<std::pair<std::string, int32_t>> scripts;
};

FunctionScripts MakeFunctionScripts()
{
    FunctionScripts s;
    CBytecode sum;
    // The ECMAScript addition of the two arguments. Called with none, both are undefined and the
    // sum is NaN, which is what "apply without arguments" expects; a call with 2 and 3 gives 5.
    Plus([](CBytecode& b) { b.PushArg(0); }, [](CBytecode& b) { b.PushArg(1); })(sum);
    sum.Ret(V);
    CBytecode thisV;
    // Returns a member of "this" and so shows which object a call, an apply or a bound function
    // passed on: with {v: 7} as receiver the answer is 7.
    Member(This(), "v")(thisV);
    thisV.Ret(V);
    CBytecode ctor;
    // Writes to "this" instead of returning something, so the arguments can be read from the new
    // object afterwards. With bind this tells which argument came from where: 7 bound and 8 passed
    // end up as x = 7 and y = 8.
    SetMember(ctor, This(), "x", [](CBytecode& b) { b.PushArg(0); });
    SetMember(ctor, This(), "y", [](CBytecode& b) { b.PushArg(1); });
    // Returns the number 0. A constructor that returns no object leaves "new" to answer with the
    // object it made, which the cases rely on when they read x and y from the result.
    ctor.PushD(0).Convert(D, V).Ret(V);
    CBytecode args;
    // Declares no arguments and sees what it was given through the arguments object alone. Called
    // with a, b, c it answers "3 b"; called with a alone, "1 undefined", as index 1 is then
    // absent.
    Cat(Member(ArgumentsObject(), "length"), Member(ArgumentsObject(), "1"))(args);
    args.Ret(V);
    CBytecode write;
    // The store goes through the arguments object, and the next line reads both that and the
    // argument itself. The expected "changed a" says that the object keeps the new value while the
    // argument keeps the old one: in this engine the two are not tied together.
    SetMember(write, ArgumentsObject(), "0", Str("changed"));
    Cat(Member(ArgumentsObject(), "0"), [](CBytecode& b) { b.PushArg(0); })(write);
    write.Ret(V);
    CBytecode third;
    // Argument 2 is the third one, counted from 0. The case passes a single argument, so this
    // reads one that is declared but not given and must come out as undefined, not as an unset
    // value.
    TypeOf([](CBytecode& b) { b.PushArg(2); })(third);
    third.Ret(V);
    // Builds an outer script that makes a function from the script with the given number and calls
    // it at once, with no arguments. The reference is made while the outer call is running, so the
    // inner script can reach that call's arguments as one scope out.
    auto outerOf = [](int32_t innerId) {
        CBytecode outer;
        CallValueOf([innerId](CBytecode& b) { b.PushI(innerId).Convert(I, V).Call("@@script_ref@@", 1); }, {})(outer);
        outer.Ret(V);
        return outer;
    };
    CBytecode inner;
    // The second number is how many scopes to go out: 1 is the call that made this function. The
    // inner script gets no arguments itself, so "outer" as the answer can only have come from the
    // enclosing call.
    inner.PushArg(0, 1).Ret(V);
    CBytecode innerWrite;
    // Stores into the enclosing call's argument and then reads it back by the same route. The
    // answer "inner" in place of the "outer" that was passed shows that store and read meet in the
    // same slot.
    innerWrite.PushS("inner").Convert(S, V).PopArg(0, 1);
    innerWrite.PushArg(0, 1).Ret(V);
    CBytecode redefine;
    // Deletes the argument first, so that the definition below creates the property anew instead
    // of changing the one the call made.
    Eval(redefine, Delete(ArgumentsObject(), "0"));
    // This has to lie between the delete and the definition. The answer is kept in a variable
    // because the property exists again by the time the result is put together; the expected line
    // "0 10" has the absence first and the new value second.
    Let(redefine, "still_in", Compare(kIn, Str("0"), ArgumentsObject()));
    // All attributes are given as true so that the property matches one made by a normal call. The
    // value 10 differs from the 0 the case passes, so an old value coming back would be noticed.
    Eval(redefine, ObjectFn("defineProperty", {ArgumentsObject(), Str("0"),
                                               Descriptor({{"value", Num(10)},
                                                           {"writable", Bool(true)},
                                                           {"enumerable", Bool(true)},
                                                           {"configurable", Bool(true)}})}));
    Cat(Var("still_in"), Member(ArgumentsObject(), "0"))(redefine);
    redefine.Ret(V);
    CBytecode reassign;
    // The counterpart to the script above: after the same delete the element comes back by a plain
    // assignment instead of a definition, and reading it must give the new text "again", not the
    // argument passed in.
    Eval(reassign, Delete(ArgumentsObject(), "0"));
    SetMember(reassign, ArgumentsObject(), "0", Str("again"));
    Member(ArgumentsObject(), "0")(reassign);
    reassign.Ret(V);
    CBytecode defineLive;
    // Here the property still exists when it is defined, so this changes a live argument. The
    // descriptor gives a value and nothing else, and the line "defined 1" shows that the value is
    // replaced while the length of the arguments object stays at 1.
    Eval(defineLive,
         ObjectFn("defineProperty", {ArgumentsObject(), Str("0"), Descriptor({{"value", Str("defined")}})}));
    Cat(Member(ArgumentsObject(), "0"), Member(ArgumentsObject(), "length"))(defineLive);
    defineLive.Ret(V);
    CBytecode thisIsBoolean;
    // instanceof is false for a primitive, so true means that "this" arrived as a Boolean object.
    // The case passes false as receiver, which also shows that the answer doesn't come from the
    // truth of the value.
    InstanceOf(This(), Global("Boolean"))(thisIsBoolean);
    thisIsBoolean.Ret(V);
    // The middle one of the three numbers is the count of declared arguments: 2 for c_sum and
    // c_ctor, 3 for c_third. The "declared length" case reads it back as the function's length, so
    // changing it for c_ctor changes that case and "bound length" too.
    s.entries = {{"c_sum", sum, 0, 2, 0},
                 {"c_this", thisV, 0, 0, 0},
                 {"c_ctor", ctor, 0, 2, 0},
                 {"c_args", args, 1, 0, 1},
                 {"c_write", write, 1, 1, 1},
                 {"c_third", third, 0, 3, 0},
                 {"c_outer", outerOf(100007), 1, 1, 3},
                 {"c_inner", inner, 0, 0, 0},
                 {"c_outer2", outerOf(100009), 1, 1, 3},
                 {"c_inner_write", innerWrite, 0, 0, 0},
                 {"c_redefine", redefine, 1, 1, 1},
                 {"c_reassign", reassign, 1, 1, 1},
                 {"c_define_live", defineLive, 1, 1, 1},
                 {"c_this_is_boolean", thisIsBoolean, 0, 0, 0}};
    // The name is what the game lists, the number picks the code from the entries above. Both
    // lists have to keep the same order, as nothing here checks that a name and its code belong
    // together.
    s.scripts = {{"scr_sum", 1},          {"scr_this", 2},
                 {"scr_ctor", 3},         {"scr_args", 4},
                 {"scr_write", 5},        {"scr_third", 6},
                 {"scr_outer", 7},        {"scr_inner", 8},
                 {"scr_outer2", 9},       {"scr_inner_write", 10},
                 {"scr_redefine", 11},    {"scr_reassign", 12},
                 {"scr_define_live", 13}, {"scr_this_is_boolean", 14}};
    return s;
}

} // namespace

// Function and Function.prototype: call, apply, bind (also followed by new), the arguments
// object and the function text constructor.
TEST(ES5Conformance, Function)
{
    // Built once and passed to RunTable together with the cases. The numbers used with
    // ScriptFunction below are positions in its lists.
    const FunctionScripts s = MakeFunctionScripts();
    // These are pieces of code that make the function when they run, not finished functions.
    // ScriptFunction gives a method, which can be called and bound but not used with "new", in
    // contrast to "declared" below.
    const Expr sum = ScriptFunction(0), thisV = ScriptFunction(1), ctor = ScriptFunction(2), args = ScriptFunction(3),
               write = ScriptFunction(4), third = ScriptFunction(5);
    // A function as the compiler makes one for a declaration: a constructor with a prototype.
    const Expr declared = [](CBytecode& b) { b.PushI(100002).Convert(I, V).Call("@@script_ref@@", 1); };
    // Lengths: the declared function has 2 arguments, and binding one of them leaves 1. The huge
    // length in "apply of a huge length" must be refused with a RangeError before an argument list
    // of that size is built. Cases that name ScriptFunction(6) and up reach the scripts about
    // scopes, the arguments object and the receiver.
    const std::vector<Case> cases = {
        {"typeof a script function", "function", TypeOf(sum)},
        {"call", "5", Invoke(sum, "call", {Null(), Num(2), Num(3)})},
        {"call with this", "7", Invoke(thisV, "call", {Literal({{"v", Num(7)}})})},
        {"apply", "5", Invoke(sum, "apply", {Null(), Arr({2, 3})})},
        {"apply without arguments", "NaN", Invoke(sum, "apply", {Null()})},
        {"apply of a number", "!TypeError", Invoke(sum, "apply", {Null(), Num(3)})},
        {"apply of an array-like", "5",
         Invoke(sum, "apply", {Null(), Literal({{"length", Num(2)}, {"0", Num(2)}, {"1", Num(3)}})})},
        {"apply of a huge length", "!RangeError",
         Invoke(sum, "apply", {Null(), Literal({{"length", Num(4294967295.0)}})})},
        {"bind", "5", CallValueOf(Invoke(sum, "bind", {Null(), Num(2)}), {Num(3)})},
        {"bind this", "9", CallValueOf(Invoke(thisV, "bind", {Literal({{"v", Num(9)}})}), {})},
        {"bound length", "1", Member(Invoke(declared, "bind", {Null(), Num(2)}), "length")},
        {"declared length", "2", Member(declared, "length")},
        {"new on a bound function", "7 8",
         Then(
             [&](CBytecode& b) {
                 // The receiver null given to bind has no effect under "new": the members must
                 // land on the new object. The bound 7 comes before the passed 8, so x is 7 and y
                 // is 8.
                 Let(b, "o", New(Invoke(declared, "bind", {Null(), Num(7)}), {Num(8)}));
             },
             Cat(Member(Var("o"), "x"), Member(Var("o"), "y")))},
        {"bound instanceof", "true",
         Then([&](CBytecode& b) { Let(b, "bc", Invoke(declared, "bind", {Null()})); },
              InstanceOf(New(Var("bc"), {}), Var("bc")))},
        {"new of a script function", "1 2 true",
         Then(
             [&](CBytecode& b) {
                 // The function is made once and kept. The later "new" and the instanceof check
                 // then speak of the same function; using "declared" in both places would run the
                 // code that makes the reference twice.
                 Let(b, "C", declared);
                 // Runs the constructor script with the new object as "this". The result is stored
                 // since three facts about it are printed: both members and its constructor.
                 Let(b, "o", New(Var("C"), {Num(1), Num(2)}));
             },
             Cat(Cat(Member(Var("o"), "x"), Member(Var("o"), "y")), InstanceOf(Var("o"), Var("C"))))},
        // A method made by the method built-in is no constructor.
        {"new of a method", "!TypeError", New(ctor, {})},
        {"arguments object", "3 b", CallValueOf(args, {Str("a"), Str("b"), Str("c")})},
        {"arguments object of a short call", "1 undefined", CallValueOf(args, {Str("a")})},
        {"arguments written are kept", "changed a", CallValueOf(write, {Str("a")})},
        {"arguments through call", "2 y", Invoke(args, "call", {Null(), Str("x"), Str("y")})},
        {"missing arguments are undefined", "undefined", CallValueOf(third, {Num(1)})},
        {"argument of the enclosing call", "outer", CallValueOf(ScriptFunction(6), {Str("outer")})},
        {"argument of the enclosing call written", "inner", CallValueOf(ScriptFunction(8), {Str("outer")})},
        {"deleted argument defined again", "0 10", CallValueOf(ScriptFunction(10), {Num(0)})},
        {"deleted argument assigned again", "again", CallValueOf(ScriptFunction(11), {Num(0)})},
        {"argument defined", "defined 1", CallValueOf(ScriptFunction(12), {Num(0)})},
        // A primitive this of the array callbacks reaches the callback as its wrapper object.
        {"every with a bool this", "true", Invoke(Arr({1}), "every", {ScriptFunction(13), Bool(false)})},
        {"bind of a non-function", "!TypeError", Invoke(Member(Proto("Function"), "bind"), "call", {Lit0()})},
        {"call of a non-function", "!TypeError", Invoke(Member(Proto("Function"), "call"), "call", {Num(1)})},
        // Functions cannot be made from text here: Function answers undefined.
        {"Function from text", "undefined",
         TypeOf(CallValueOf(Global("Function"), {Str("a"), Str("b"), Str("return a + b")}))},
        {"new Function", "undefined", TypeOf(New("Function", {Str("return 1")}))},
        {"Function.prototype is callable", "undefined", CallValueOf(Proto("Function"), {})},
        {"Function.prototype.toString", "string", TypeOf(Invoke(sum, "toString", {}))},
        // A method made by the method built-in has no "prototype": what it constructs takes its
        // script's statics as prototype.
        {"prototype of a method", "undefined", TypeOf(Member(ctor, "prototype"))},
        {"prototype of a declared function", "object", TypeOf(Member(declared, "prototype"))},
    };
    // The scripts go along with the cases so that RunTable can add them to each game it starts.
    RunTable("Function", cases, s.entries, s.scripts);
}

// Array constructor and Array.prototype.
TEST(ES5Conformance, Array)
{
    // An array as result is turned into text by String, so its elements appear joined with commas
    // and the whole content is checked at once. The default sort compares texts, so 10 comes
    // before 9. With an empty array the callback is not called, so the Object function can stand
    // in for one; reduce without a start value has nothing to return there and must raise a
    // TypeError.
    const std::vector<Case> cases = {
        {"Array(3).length", "3", Member(CallValueOf(Global("Array"), {Num(3)}), "length")},
        {"Array(1.5)", "!RangeError", CallValueOf(Global("Array"), {Num(1.5)})},
        {"Array(-1)", "!RangeError", CallValueOf(Global("Array"), {Num(-1)})},
        {"Array of items", "1,2", CallValueOf(Global("Array"), {Num(1), Num(2)})},
        {"join default", "1,2,3", Invoke(Arr({1, 2, 3}), "join", {})},
        {"join with null and undefined", ",,1", Invoke(ArrayLiteral({Null(), UndefinedValue(), Num(1)}), "join", {})},
        {"toString", "1,2", Invoke(Arr({1, 2}), "toString", {})},
        {"push returns length", "3", Invoke(Arr({1, 2}), "push", {Num(3)})},
        {"pop", "3", Invoke(Arr({1, 2, 3}), "pop", {})},
        {"pop of empty", "undefined", Invoke(Arr({}), "pop", {})},
        {"shift", "1", Invoke(Arr({1, 2}), "shift", {})},
        {"unshift", "3", Invoke(Arr({1}), "unshift", {Num(2), Num(3)})},
        {"slice", "2,3", Invoke(Arr({1, 2, 3}), "slice", {Num(1)})},
        {"slice negative", "2", Invoke(Arr({1, 2, 3}), "slice", {Num(-2), Num(-1)})},
        {"splice", "2,3 1,4",
         Then(
             [](CBytecode& b) {
                 // The array is kept because splice both returns the removed elements and changes
                 // the array. From index 1 two elements are taken out and a 4 is put in: "2,3" is
                 // returned and "1,4" is left.
                 Let(b, "a", Arr({1, 2, 3}));
             },
             Cat(Invoke(Var("a"), "splice", {Num(1), Num(2), Num(4)}), Var("a")))},
        {"concat", "1,2,3,4", Invoke(Arr({1}), "concat", {Arr({2, 3}), Num(4)})},
        {"reverse", "3,2,1", Invoke(Arr({1, 2, 3}), "reverse", {})},
        {"sort default is by text", "1,10,9", Invoke(Arr({9, 10, 1}), "sort", {})},
        {"indexOf", "1", Invoke(Arr({1, 2, 3}), "indexOf", {Num(2)})},
        {"indexOf strict", "-1", Invoke(Arr({1}), "indexOf", {Str("1")})},
        {"lastIndexOf", "2", Invoke(Arr({2, 1, 2}), "lastIndexOf", {Num(2)})},
        {"isArray", "true false",
         Cat(Invoke(Global("Array"), "isArray", {Arr({})}), Invoke(Global("Array"), "isArray", {Lit0()}))},
        {"length grows with index", "6",
         Then(
             [](CBytecode& b) {
                 // Starts from an empty array so that the length can come from nothing but the
                 // store that follows.
                 Let(b, "a", Arr({}));
                 // The key is a text, "5", and still counts as an array index: the length becomes
                 // 5 + 1 = 6 although just one element was stored.
                 SetMember(b, Var("a"), "5", Num(1));
             },
             Member(Var("a"), "length"))},
        {"length cuts", "1",
         Then(
             [](CBytecode& b) {
                 // Three elements, so that a cut to one removes something that a join would
                 // otherwise show.
                 Let(b, "a", Arr({1, 2, 3}));
                 // Writing a smaller length deletes the elements at and above it. The join then
                 // gives "1" alone.
                 SetMember(b, Var("a"), "length", Num(1));
             },
             Invoke(Var("a"), "join", {}))},
        {"invalid length", "!RangeError",
         Then(
             [](CBytecode& b) {
                 // The array's content doesn't matter here; it merely gives the length store a
                 // real Array to act on.
                 Let(b, "a", Arr({1}));
                 // A length must be a whole number from 0 up, so -1 raises a RangeError at the
                 // store. If the store were accepted, the case would print "stored" and so tell
                 // the two outcomes apart.
                 SetMember(b, Var("a"), "length", Num(-1));
             },
             Str("stored"))},
        {"forEach of a non-function", "!TypeError", Invoke(Arr({1}), "forEach", {Num(1)})},
        {"reduce of empty", "!TypeError", Invoke(Arr({}), "reduce", {Global("Object")})},
        {"every of empty", "true", Invoke(Arr({}), "every", {Global("Object")})},
        {"some of empty", "false", Invoke(Arr({}), "some", {Global("Object")})},
        {"map keeps length", "3", Member(Invoke(Arr({1, 4, 9}), "map", {Member(Global("Math"), "sqrt")}), "length")},
        {"map values", "1,2,3", Invoke(Arr({1, 4, 9}), "map", {Member(Global("Math"), "sqrt")})},
        // A deleted element is a hole: not in the array, skipped by the callbacks, writable again.
        {"delete an element", "true 0 2",
         Then(
             [](CBytecode& b) {
                 // After the delete the index is no longer "in" the array, but the length stays at
                 // 2, since deleting an element doesn't move the others. That gives "true 0 2".
                 Let(b, "d", Arr({1, 2}));
             },
             Cat(Cat(Delete(Var("d"), "0"), Compare(kIn, Str("0"), Var("d"))), Member(Var("d"), "length")))},
        // join writes no separator after a hole here (ECMAScript 5 writes ",2").
        {"join over a deleted element", "2",
         Then(
             [](CBytecode& b) {
                 // Two elements, with the first one deleted, so that the hole stands at the front,
                 // where a separator after it would be visible as a leading comma.
                 Let(b, "d", Arr({1, 2}));
                 Eval(b, Delete(Var("d"), "0"));
             },
             Invoke(Var("d"), "join", {}))},
        {"map over a deleted element", "2 0",
         Then(
             [](CBytecode& b) {
                 // 1 and 4 have the whole roots 1 and 2. The element at index 0 is then deleted so
                 // that map meets a hole before it meets a value.
                 Let(b, "d", Arr({1, 4}));
                 Eval(b, Delete(Var("d"), "0"));
                 // The result is kept because two things are asked of it. It has the same length
                 // as the source, 2, yet index 0 is absent from it as well: the callback was not
                 // called for the hole and nothing was stored there, hence "2 0".
                 Let(b, "m", Invoke(Var("d"), "map", {Member(Global("Math"), "sqrt")}));
             },
             Cat(Member(Var("m"), "length"), Compare(kIn, Str("0"), Var("m"))))},
        {"a deleted element assigned again", "5",
         Then(
             [](CBytecode& b) {
                 // The value stored later, 5, is neither of these two, so an old element showing
                 // through would not pass for the new one.
                 Let(b, "d", Arr({1, 2}));
                 Eval(b, Delete(Var("d"), "0"));
                 // An ordinary store into a hole. It must make the element readable again, and not
                 // be swallowed by whatever marks the index as deleted.
                 SetMember(b, Var("d"), "0", Num(5));
             },
             Member(Var("d"), "0"))},
        // thisArg: a primitive is wrapped, so the prototype methods of its kind accept it.
        {"every with a true this", "true",
         Invoke(Arr({1}), "every", {Member(Proto("Boolean"), "valueOf"), Bool(true)})},
        {"every with a false this", "false",
         Invoke(Arr({1}), "every", {Member(Proto("Boolean"), "valueOf"), Bool(false)})},
        {"map with a string this", "AB", Invoke(Arr({1}), "map", {Member(Proto("String"), "toUpperCase"), Str("ab")})},
        {"filter with a number this", "1,2",
         Invoke(Arr({1, 2}), "filter", {Member(Proto("Number"), "valueOf"), Num(3)})},
        {"map with an object this", "1",
         Then([](CBytecode& b) { Let(b, "t", Lit0()); },
              Compare(kStrictEq, Member(Invoke(Arr({1}), "map", {Member(Proto("Object"), "valueOf"), Var("t")}), "0"),
                      Var("t")))},
        // The engine's native constructors have "length" 0.
        {"Array.length", "0", Member(Global("Array"), "length")},
        {"push on a plain object", "1", CallProto("Array", "push", {Lit0(), Num(1)})},
        // join reads the element store, which only Array objects have.
        {"join on a plain object", "", CallProto("Array", "join", {Literal({{"length", Num(2)}})})},
    };
    // The callbacks in this table are the engine's own functions, such as Math.sqrt and the
    // valueOf methods, so no helper scripts are passed.
    RunTable("Array", cases);
}

// String and String.prototype.
TEST(ES5Conformance, String)
{
    // Calls the method as a member of a primitive string, the way a script writes "abc".charAt(1).
    // Cases that need another receiver go through CallProto instead.
    auto on = [](const std::string& text, const std::string& method, const std::vector<Expr>& args) {
        return Invoke(Str(text), method, args);
    };
    // Texts outside ASCII are written as UTF-8 bytes: C3 A9 is a small e with acute accent and C3
    // 89 its capital. "substring swaps" passes 4 and 1, which substring puts in order as 1 and 4,
    // giving "ell"; slice counts -2 from the end of "hello" and gives "lo". indexOf finds the
    // first "l" at 2, lastIndexOf the second at 3.
    const std::vector<Case> cases = {
        {"String()", "", CallValueOf(Global("String"), {})},
        {"String(null)", "null", CallValueOf(Global("String"), {Null()})},
        {"String(-0)", "0", CallValueOf(Global("String"), {Num(-0.0)})},
        {"String(1e21)", "1e+21", CallValueOf(Global("String"), {Num(1e21)})},
        {"String(123456789012)", "123456789012", CallValueOf(Global("String"), {Num(123456789012.0)})},
        {"String(1.5e-7)", "1.5e-7", CallValueOf(Global("String"), {Num(1.5e-7)})},
        {"new String typeof", "object", TypeOf(New("String", {Str("a")}))},
        {"new String length", "3", Member(New("String", {Str("abc")}), "length")},
        {"fromCharCode", "AB", Invoke(Global("String"), "fromCharCode", {Num(65), Num(66)})},
        {"charAt", "b", on("abc", "charAt", {Num(1)})},
        // charCodeAt past the end gives 0 in this engine.
        {"charCodeAt past the end", "0", on("ab", "charCodeAt", {Num(9)})},
        {"indexOf", "2", on("hello", "indexOf", {Str("l")})},
        {"lastIndexOf", "3", on("hello", "lastIndexOf", {Str("l")})},
        {"slice negative", "lo", on("hello", "slice", {Num(-2)})},
        {"substring swaps", "ell", on("hello", "substring", {Num(4), Num(1)})},
        // String.prototype has no substr here (ECMAScript 5 lists it only as an annex).
        {"substr", "!TypeError", on("hello", "substr", {Num(2), Num(2)})},
        {"toUpperCase", "ABC", on("abc", "toUpperCase", {})},
        {"toLowerCase", "abc", on("ABC", "toLowerCase", {})},
        // The model has no locale: the locale forms are the plain case mappings.
        {"toLocaleUpperCase", "ABC \xC3\x89",
         Cat(on("abc", "toLocaleUpperCase", {}), on("\xC3\xA9", "toLocaleUpperCase", {}))},
        {"toLocaleLowerCase", "abc", on("ABC", "toLocaleLowerCase", {})},
        {"trim", "a b", on(" \t a b \n", "trim", {})},
        {"split", "3", Member(on("a,b,c", "split", {Str(",")}), "length")},
        {"concat", "ab1", on("a", "concat", {Str("b"), Num(1)})},
        {"replace", "xbc", on("abc", "replace", {Str("a"), Str("x")})},
        {"localeCompare equal", "0", on("a", "localeCompare", {Str("a")})},
        {"string index", "b", Member(Str("abc"), "1")},
        {"valueOf of a String", "abc", Invoke(New("String", {Str("abc")}), "valueOf", {})},
        {"toString on a number", "!TypeError", CallProto("String", "toString", {Num(1)})},
        {"match", "b", Member(on("abc", "match", {New("RegExp", {Str("b")})}), "0")},
    };
    // All results are texts, numbers or members of results, so the cases need neither helper
    // scripts nor further entries.
    RunTable("String", cases);
}

// Boolean and Number.
TEST(ES5Conformance, BooleanAndNumber)
{
    // Number takes the whole text or nothing, while parseInt and parseFloat read as far as they
    // can: "12px" is NaN for the first, and " -12px" is -12 for parseInt. parseInt also takes the
    // prefix 0x as base 16, so "0x1f" is 31. With a radix the sign is kept in front: -5 in base 2
    // is "-101". A radix of 1 and 21 digits for toFixed lie outside the accepted ranges and raise
    // a RangeError.
    const std::vector<Case> cases = {
        {"Boolean(\"\")", "false", CallValueOf(Global("Boolean"), {Str("")})},
        {"Boolean(\"0\")", "true", CallValueOf(Global("Boolean"), {Str("0")})},
        {"Boolean(NaN)", "false", CallValueOf(Global("Boolean"), {Global("NaN")})},
        {"Boolean of an object", "true", CallValueOf(Global("Boolean"), {Lit0()})},
        // A member read on a number or bool value names an instance in this engine, so the
        // prototype methods are reached through call.
        {"Boolean.prototype.toString", "true", CallProto("Boolean", "toString", {Bool(true)})},
        {"new Boolean valueOf", "false", Invoke(New("Boolean", {Bool(false)}), "valueOf", {})},
        {"Boolean toString on a number", "!TypeError", CallProto("Boolean", "toString", {Num(1)})},
        {"Number(\"\")", "0", CallValueOf(Global("Number"), {Str("")})},
        {"Number(\" 12 \")", "12", CallValueOf(Global("Number"), {Str(" 12 ")})},
        {"Number(\"0x1A\")", "26", CallValueOf(Global("Number"), {Str("0x1A")})},
        {"Number(\"1e3\")", "1000", CallValueOf(Global("Number"), {Str("1e3")})},
        {"Number(\"12px\")", "NaN", CallValueOf(Global("Number"), {Str("12px")})},
        {"Number(null)", "0", CallValueOf(Global("Number"), {Null()})},
        {"Number(undefined)", "NaN", CallValueOf(Global("Number"), {UndefinedValue()})},
        {"Number(true)", "1", CallValueOf(Global("Number"), {Bool(true)})},
        {"Number(\"-Infinity\")", "-Infinity", CallValueOf(Global("Number"), {Str("-Infinity")})},
        {"MAX_VALUE", "1.7976931348623157e+308", Member(Global("Number"), "MAX_VALUE")},
        {"MIN_VALUE", "5e-324", Member(Global("Number"), "MIN_VALUE")},
        {"toFixed", "3.14", CallProto("Number", "toFixed", {Num(3.14159), Num(2)})},
        // toFixed and toExponential print as C's printf does: ties to even, two exponent digits.
        {"toFixed rounds", "0", CallProto("Number", "toFixed", {Num(0.5), Num(0)})},
        {"toFixed range", "!RangeError", CallProto("Number", "toFixed", {Num(1), Num(21)})},
        {"toString radix", "ff", CallProto("Number", "toString", {Num(255), Num(16)})},
        {"toString radix 2", "-101", CallProto("Number", "toString", {Num(-5), Num(2)})},
        {"toString bad radix", "!RangeError", CallProto("Number", "toString", {Num(1), Num(1)})},
        {"toPrecision", "1.2e+2", CallProto("Number", "toPrecision", {Num(123), Num(2)})},
        {"toExponential", "1.23e+02", CallProto("Number", "toExponential", {Num(123), Num(2)})},
        // The Number constructor does not reach Function.prototype's call, apply and bind.
        {"Number has no call", "undefined", TypeOf(Member(Global("Number"), "call"))},
        {"new Number valueOf", "5", Invoke(New("Number", {Num(5)}), "valueOf", {})},
        {"Number toString on a string", "!TypeError", CallProto("Number", "toString", {Str("1")})},
        {"isNaN", "true false",
         Cat(CallValueOf(Global("isNaN"), {Str("x")}), CallValueOf(Global("isNaN"), {Str("1")}))},
        {"isFinite", "false", CallValueOf(Global("isFinite"), {Global("Infinity")})},
        {"parseInt", "-12", CallValueOf(Global("parseInt"), {Str(" -12px")})},
        {"parseInt radix", "255", CallValueOf(Global("parseInt"), {Str("ff"), Num(16)})},
        {"parseInt hex", "31", CallValueOf(Global("parseInt"), {Str("0x1f")})},
        {"parseFloat", "3.5", CallValueOf(Global("parseFloat"), {Str("3.5e0x")})},
        {"parseFloat none", "NaN", CallValueOf(Global("parseFloat"), {Str("x")})},
    };
    // One table for both objects, so a failure message starts with "Boolean/Number" and the label
    // of the case tells which of them is meant.
    RunTable("Boolean/Number", cases);
}

// Math.
TEST(ES5Conformance, Math)
{
    // Calls a function of the Math object. The random case captures this helper by reference,
    // which holds because RunTable emits the code before the test returns; a table that outlived
    // the test would need a copy.
    auto math = [](const std::string& f, const std::vector<Expr>& args) { return Invoke(Global("Math"), f, args); };
    // max and min without arguments give the neutral start values, -Infinity and Infinity. The
    // random case stores one draw and tests both bounds on it: two separate draws would prove
    // nothing about a single number. Its two comparisons each give 1, and the "and" of them is 1
    // if both hold.
    const std::vector<Case> cases = {
        {"PI", "3.141592653589793", Member(Global("Math"), "PI")},
        {"E", "2.718281828459045", Member(Global("Math"), "E")},
        {"abs", "2", math("abs", {Num(-2)})},
        {"abs of text", "3", math("abs", {Str("-3")})},
        {"max", "3", math("max", {Num(1), Num(3), Num(2)})},
        {"max none", "-Infinity", math("max", {})},
        {"max NaN", "NaN", math("max", {Num(1), Global("NaN")})},
        {"min none", "Infinity", math("min", {})},
        {"floor", "-2", math("floor", {Num(-1.5)})},
        {"ceil", "2", math("ceil", {Num(1.1)})},
        // The engine rounds to a 32-bit integer with ties to even.
        {"round tie", "2", math("round", {Num(2.5)})},
        {"round", "3", math("round", {Num(2.6)})},
        {"sqrt", "3", math("sqrt", {Num(9)})},
        {"sqrt negative", "NaN", math("sqrt", {Num(-1)})},
        {"pow", "1024", math("pow", {Num(2), Num(10)})},
        {"pow NaN to 0", "1", math("pow", {Global("NaN"), Num(0)})},
        {"atan2", "0", math("atan2", {Num(0), Num(1)})},
        {"random in range", "1",
         Then([&](CBytecode& b) { Let(b, "r", math("random", {})); },
              Es(And, Compare(kGreaterEq, Var("r"), Num(0)), Compare(kLess, Var("r"), Num(1))))},
        {"exp", "1", math("exp", {Num(0)})},
        {"log", "-Infinity", math("log", {Num(0)})},
        {"Math is not callable", "!TypeError", CallValueOf(Global("Math"), {})},
    };
    // Random numbers appear in one case alone, and there just as a range check, so the expected
    // lines are the same in every run.
    RunTable("Math", cases);
}

// JSON.parse and JSON.stringify.
TEST(ES5Conformance, JSON)
{
    // Gives the text to JSON.parse as a script string. The raw literals below keep their
    // backslashes, so in "a\nb" it is the JSON reader that turns the escape into a line feed; the
    // result has 3 characters.
    auto parse = [](const std::string& text) { return Invoke(Global("JSON"), "parse", {Str(text)}); };
    // JsonText turns the compact form written here into the form the engine prints; expectations
    // without spaces to differ in, such as "null" or "1.5", are given directly. Undefined behaves
    // in three ways: null on its own, left out as an object member, and null as an array element,
    // where leaving it out would move the others.
    const std::vector<Case> cases = {
        // stringify prints json-c's spaced form, and null for what writes no JSON value.
        {"stringify object", JsonText(R"({"b":"x"})"), Json(Literal({{"b", Str("x")}}))},
        {"stringify array", JsonText("[1,null,true]"), Json(ArrayLiteral({Num(1), Null(), Bool(true)}))},
        {"stringify undefined", "null", Json(UndefinedValue())},
        {"stringify undefined member", JsonText("{}"), Json(Literal({{"u", UndefinedValue()}}))},
        {"stringify undefined in array", JsonText("[null]"), Json(ArrayLiteral({UndefinedValue()}))},
        {"stringify function", "null", Json(Global("Object"))},
        {"stringify NaN", "null", Json(Global("NaN"))},
        {"stringify string escapes", R"("a\"b\\c\n")", Json(Str("a\"b\\c\n"))},
        {"stringify control", R"("\u0001")", Json(Str("\x01"))},
        {"stringify number", "1.5", Json(Num(1.5))},
        {"stringify nested", JsonText(R"({"a":[1,{"b":2}]})"),
         Json(Literal({{"a", ArrayLiteral({Num(1), Literal({{"b", Num(2)}})})}}))},
        // The further arguments of stringify are not read.
        {"stringify with indent", JsonText("[1]"), Invoke(Global("JSON"), "stringify", {Arr({1}), Null(), Num(2)})},
        {"stringify with a key list", JsonText(R"({"a":1})"),
         Invoke(Global("JSON"), "stringify", {Literal({{"a", Num(1)}}), ArrayLiteral({Str("b")})})},
        {"stringify Boolean object", "false", Json(New("Boolean", {Bool(false)}))},
        {"stringify String object", R"("s")", Json(New("String", {Str("s")}))},
        {"stringify cycle", "!TypeError",
         Then(
             [](CBytecode& b) {
                 // The object needs a name because the next step stores it inside itself.
                 Let(b, "o", Lit0());
                 // Closes the circle: the object is now its own member. Following it would go on
                 // without end, so stringify has to notice the repetition and raise a TypeError.
                 SetMember(b, Var("o"), "self", Var("o"));
             },
             Json(Var("o")))},
        {"parse number", "3", parse("3")},
        {"parse object", "2", Member(parse(R"({"a":2})"), "a")},
        {"parse array", "3", Member(parse("[1,2,3]"), "length")},
        {"parse string", "3", Member(parse(R"("a\nb")"), "length")},
        {"parse bad", "!SyntaxError", parse("{a:1}")},
        // The JSON reader accepts a comma before the closing bracket.
        {"parse trailing comma", "1", Member(parse("[1,]"), "length")},
        {"parse null", "null", parse("null")},
        {"round trip", JsonText(R"({"k":[1,"2"]})"), Json(parse(R"({"k":[1,"2"]})"))},
        // A name that is also an instance variable of the engine is not listed.
        {"stringify of a built-in name", JsonText(R"({"x":1})"), Json(Literal({{"x", Num(1)}}))},
        {"parse of a built-in name", "1 x",
         Cat(Member(parse(R"({"x":1})"), "x"), ObjectFn("keys", {parse(R"({"x":1})")}))},
        {"round trip of a built-in name", JsonText(R"({"x":1})"), Json(parse(R"({"x":1})"))},
        {"JSON is not callable", "!TypeError", CallValueOf(Global("JSON"), {})},
    };
    // The round trips parse and print in one expression, so a difference on either side shows up
    // as a changed text.
    RunTable("JSON", cases);
}

// RegExp.
TEST(ES5Conformance, RegExp)
{
    // Builds the expression with "new" and passes both arguments each time. Without flags it hands
    // over an empty text, not undefined, so cases about undefined flags call New or CallValueOf
    // themselves.
    auto re = [](const std::string& p, const std::string& f = "") { return New("RegExp", {Str(p), Str(f)}); };
    // In "abbc" the first "b" stands at index 1, so exec on b+ reports 1. A failed exec gives
    // null, not an empty result. A letter that is no flag and a pattern with an open group both
    // raise a SyntaxError when the object is made, before any text is matched.
    const std::vector<Case> cases = {
        {"test", "true", Invoke(re("b+"), "test", {Str("abbc")})},
        {"exec index", "1", Member(Invoke(re("b+"), "exec", {Str("abbc")}), "index")},
        {"exec none", "null", Invoke(re("z"), "exec", {Str("abc")})},
        {"source", "a.b", Member(re("a.b"), "source")},
        {"flags", "true false true",
         Then([&](CBytecode& b) { Let(b, "r", re("a", "gm")); },
              Cat(Cat(Member(Var("r"), "global"), Member(Var("r"), "ignoreCase")), Member(Var("r"), "multiline")))},
        {"toString", "/a/g", Invoke(re("a", "g"), "toString", {})},
        {"lastIndex starts at 0", "0", Member(re("a", "g"), "lastIndex")},
        {"bad flags", "!SyntaxError", re("a", "q")},
        {"bad pattern", "!SyntaxError", re("(")},
        {"instanceof", "true", InstanceOf(re("a"), Global("RegExp"))},
        {"RegExp of a RegExp", "a", Member(CallValueOf(Global("RegExp"), {re("a")}), "source")},
        {"new RegExp of a RegExp, flags undefined", "a true",
         Then(
             [&](CBytecode& b) {
                 // The source expression carries the flag "g", and the flags argument is given but
                 // undefined. It must count as not given, so the copy keeps the pattern and the
                 // flag: "a true". With a real flags text beside a RegExp the same constructor
                 // raises a TypeError.
                 Let(b, "r", New("RegExp", {re("a", "g"), UndefinedValue()}));
             },
             Cat(Member(Var("r"), "source"), Member(Var("r"), "global")))},
        {"new RegExp of a RegExp with flags", "!TypeError", New("RegExp", {re("a"), Str("g")})},
        {"RegExp of a RegExp, flags undefined", "a",
         Member(CallValueOf(Global("RegExp"), {re("a"), UndefinedValue()}), "source")},
    };
    // Matching against strings through String.prototype is covered in the String table; this one
    // deals with the RegExp object's own members.
    RunTable("RegExp", cases);
}

// Error and its kinds.
TEST(ES5Conformance, Error)
{
    // Checks the chain from both ends: an error of a kind is an instance of Error, and the kind's
    // prototype has Error's prototype as its own. String and the concatenation take the same text
    // as toString, "name: message", so "URIError: u" followed by "!" ends up as one text.
    const std::vector<Case> cases = {
        {"message", "m", Member(New("Error", {Str("m")}), "message")},
        {"name", "Error", Member(New("Error", {}), "name")},
        {"kind name", "RangeError", Member(New("RangeError", {}), "name")},
        {"toString", "TypeError: bad", Invoke(New("TypeError", {Str("bad")}), "toString", {})},
        {"toString without message", "Error", Invoke(New("Error", {}), "toString", {})},
        {"called as a function", "true", InstanceOf(CallValueOf(Global("Error"), {Str("x")}), Global("Error"))},
        {"kind is an Error", "true", InstanceOf(New("SyntaxError", {}), Global("Error"))},
        {"kind prototype chain", "1",
         Compare(kStrictEq, ObjectFn("getPrototypeOf", {Proto("EvalError")}), Proto("Error"))},
        {"URIError", "URIError", Member(New("URIError", {}), "name")},
        {"prototype message empty", "", Member(Proto("Error"), "message")},
        {"constructor", "1", Compare(kStrictEq, Member(New("TypeError", {}), "constructor"), Global("TypeError"))},
        {"toString on a non-object", "!TypeError", CallProto("Error", "toString", {Num(1)})},
        {"String of an error", "RangeError: x", CallValueOf(Global("String"), {New("RangeError", {Str("x")})})},
        {"error in a concatenation", "URIError: u!", Plus(New("URIError", {Str("u")}), Str("!"))},
        // Only error objects have the text: the prototypes and other objects are refused.
        {"toString of a prototype", "!TypeError", Invoke(Proto("TypeError"), "toString", {})},
        {"toString of a plain object", "!TypeError",
         CallProto("Error", "toString", {Literal({{"name", Str("N")}, {"message", Str("M")}})})},
        // Every error object has its own "message" (empty without one).
        // "name" and "message" of error objects are read-only here.
        {"message is read-only", "m",
         Then(
             [](CBytecode& b) {
                 // The object is kept so that the store and the read after it concern the same
                 // error.
                 Let(b, "e", New("Error", {Str("m")}));
                 // The store is dropped without raising an error. If it raised one, the case would
                 // print the error's name; if it took effect, "x". The expected "m" rules out
                 // both.
                 SetMember(b, Var("e"), "message", Str("x"));
             },
             Member(Var("e"), "message"))},
        {"message of undefined", "true", Invoke(New("Error", {UndefinedValue()}), "hasOwnProperty", {Str("message")})},
    };
    RunTable("Error", cases);
}

// Date: getters on a known time value, every setter with and without its optional arguments,
// invalid time values, the text forms and toJSON. The model has no local time: local time is
// UTC, so each local member answers as its UTC twin.
TEST(ES5Conformance, Date)
{
    // Makes a new Date from a time value in milliseconds since 1970. Each use emits a construction
    // of its own, so a setter called on one date(t) can't change the date of another case.
    auto date = [](double t) { return New("Date", {Num(t)}); };
    // 2001-11-12T13:14:15.016Z, a Monday
    const double t = 1005570855016.0;
    // The local getter and its UTC twin, side by side.
    auto both = [&](const std::string& local, const std::string& utc) {
        // Prints the two answers next to each other, so a difference between local time and UTC
        // would show as two unlike numbers in one line, for example "13 13" against "14 13".
        return Cat(Invoke(date(t), local, {}), Invoke(date(t), utc, {}));
    };
    // A setter called on a fresh date of value `from`: what it returned and the ISO text after.
    auto set = [&](double from, const std::string& setter, const std::vector<Expr>& args) {
        // The inner code captures by value because from, setter and args are parameters that are
        // gone when the code is emitted. The date is stored first, as the setter's return value
        // and the stored time are both wanted from one object: setTime(5) gives "5
        // 1970-01-01T00:00:00.005Z".
        return Then([=](CBytecode& b) { Let(b, "d", date(from)); },
                    Cat(Invoke(Var("d"), setter, args), Invoke(Var("d"), "toISOString", {})));
    };
    // The ISO text after a setter on the known date.
    auto after = [&](const std::string& setter, const std::vector<Expr>& args) {
        // For cases where the resulting moment says enough. Here too the capture is by value,
        // since setter and args don't live on after the helper returns.
        return Then(
            [=](CBytecode& b) {
                // A fresh copy of the known date for each case, so the fields the setter is not
                // meant to touch have known values, 13:14:15.016 on 12 November 2001.
                Let(b, "d", date(t));
                // The return value is dropped; the text printed afterwards is read from the stored
                // date and so shows what the setter kept.
                Eval(b, Invoke(Var("d"), setter, args));
            },
            Invoke(Var("d"), "toISOString", {}));
    };
    // The time value of an invalid date. It is a number like any other for the constructor, so no
    // error is raised until a method such as toISOString can't express it.
    const double nan = std::nan("");
    // Fields out of range carry over. November has 30 days, so date 31 is 1 December; month 1 with
    // date 29 in 2001, which has no leap day, is 1 March; second -1 is second 59 of the minute
    // before. Months count from 0, so -1 ms, the last moment of 1969, reads as month 11. 8.64e15
    // is the largest time value allowed: one more gives NaN.
    const std::vector<Case> cases = {
        // Getters.
        {"valueOf", "1005570855016", Invoke(date(t), "valueOf", {})},
        {"getTime", "1005570855016", Invoke(date(t), "getTime", {})},
        {"getFullYear", "2001 2001", both("getFullYear", "getUTCFullYear")},
        {"getMonth", "10 10", both("getMonth", "getUTCMonth")},
        {"getDate", "12 12", both("getDate", "getUTCDate")},
        {"getDay", "1 1", both("getDay", "getUTCDay")},
        {"getHours", "13 13", both("getHours", "getUTCHours")},
        {"getMinutes", "14 14", both("getMinutes", "getUTCMinutes")},
        {"getSeconds", "15 15", both("getSeconds", "getUTCSeconds")},
        {"getMilliseconds", "16 16", both("getMilliseconds", "getUTCMilliseconds")},
        {"getTimezoneOffset", "0", Invoke(date(t), "getTimezoneOffset", {})},
        {"components before 1970", "1969 11 31 3 23 59 59 999",
         Cat(Cat(Cat(Cat(Cat(Cat(Cat(Invoke(date(-1), "getUTCFullYear", {}), Invoke(date(-1), "getUTCMonth", {})),
                                 Invoke(date(-1), "getUTCDate", {})),
                             Invoke(date(-1), "getUTCDay", {})),
                         Invoke(date(-1), "getUTCHours", {})),
                     Invoke(date(-1), "getUTCMinutes", {})),
                 Invoke(date(-1), "getUTCSeconds", {})),
             Invoke(date(-1), "getUTCMilliseconds", {}))},
        {"leap day", "2000 1 29 2",
         Cat(Cat(Cat(Invoke(date(951782400000.0), "getFullYear", {}), Invoke(date(951782400000.0), "getMonth", {})),
                 Invoke(date(951782400000.0), "getDate", {})),
             Invoke(date(951782400000.0), "getDay", {}))},
        {"getters of an invalid date", "NaN NaN NaN NaN",
         Cat(Cat(Cat(Invoke(date(nan), "getTime", {}), Invoke(date(nan), "getUTCFullYear", {})),
                 Invoke(date(nan), "getHours", {})),
             Invoke(date(nan), "getTimezoneOffset", {}))},
        {"getTime on a non-date", "!TypeError", CallProto("Date", "getTime", {Lit0()})},
        {"getTime on Date.prototype", "!TypeError", Invoke(Proto("Date"), "getTime", {})},
        {"valueOf on a Number", "!TypeError", CallProto("Date", "valueOf", {New("Number", {Num(1)})})},
        {"setHours on a non-date", "!TypeError", CallProto("Date", "setHours", {Lit0(), Num(1)})},
        // Setters: the new time value is returned and stored.
        {"setTime", "5 1970-01-01T00:00:00.005Z", set(t, "setTime", {Num(5)})},
        {"setTime of text", "10 1970-01-01T00:00:00.010Z", set(t, "setTime", {Str("10")})},
        {"setTime without argument", "NaN", Invoke(date(t), "setTime", {})},
        {"setTime clips", "NaN", Invoke(date(t), "setTime", {Num(8.64e15 + 1)})},
        {"setTime floors", "1", Invoke(date(t), "setTime", {Num(1.9)})},
        {"setMilliseconds", "1005570855500 2001-11-12T13:14:15.500Z", set(t, "setMilliseconds", {Num(500)})},
        {"setUTCMilliseconds carries", "2001-11-12T13:14:16.000Z", after("setUTCMilliseconds", {Num(1000)})},
        {"setSeconds", "2001-11-12T13:14:30.016Z", after("setSeconds", {Num(30)})},
        {"setSeconds with ms", "2001-11-12T13:14:30.005Z", after("setSeconds", {Num(30), Num(5)})},
        {"setUTCSeconds -1", "2001-11-12T13:13:59.016Z", after("setUTCSeconds", {Num(-1)})},
        {"setSeconds of text", "2001-11-12T13:14:30.016Z", after("setSeconds", {Str("30")})},
        {"setMinutes", "2001-11-12T13:00:15.016Z", after("setMinutes", {Num(0)})},
        {"setMinutes with seconds and ms", "2001-11-12T13:01:02.003Z", after("setMinutes", {Num(1), Num(2), Num(3)})},
        {"setUTCMinutes with seconds", "2001-11-12T13:01:02.016Z", after("setUTCMinutes", {Num(1), Num(2)})},
        {"setHours", "2001-11-12T00:14:15.016Z", after("setHours", {Num(0)})},
        {"setHours with all", "2001-11-12T23:59:59.999Z", after("setHours", {Num(23), Num(59), Num(59), Num(999)})},
        {"setHours with minutes and seconds", "2001-11-12T01:02:03.016Z", after("setHours", {Num(1), Num(2), Num(3)})},
        {"setUTCHours 24 carries", "2001-11-13T00:14:15.016Z", after("setUTCHours", {Num(24)})},
        {"setUTCHours with minutes", "2001-11-12T01:02:15.016Z", after("setUTCHours", {Num(1), Num(2)})},
        {"setDate", "2001-11-01T13:14:15.016Z", after("setDate", {Num(1)})},
        {"setUTCDate past the month", "2001-12-01T13:14:15.016Z", after("setUTCDate", {Num(31)})},
        {"setDate 0", "2001-10-31T13:14:15.016Z", after("setDate", {Num(0)})},
        {"setMonth", "2001-01-12T13:14:15.016Z", after("setMonth", {Num(0)})},
        {"setMonth with date", "2001-03-01T13:14:15.016Z", after("setMonth", {Num(1), Num(29)})},
        {"setUTCMonth 12 carries", "2002-01-12T13:14:15.016Z", after("setUTCMonth", {Num(12)})},
        {"setFullYear", "2000-11-12T13:14:15.016Z", after("setFullYear", {Num(2000)})},
        {"setFullYear with month and date", "2000-02-29T13:14:15.016Z",
         after("setFullYear", {Num(2000), Num(1), Num(29)})},
        {"setUTCFullYear with month", "2004-01-12T13:14:15.016Z", after("setUTCFullYear", {Num(2004), Num(0)})},
        // NaN: an invalid date stays invalid, except setFullYear, which starts from +0; a NaN
        // argument, or an optional one given as undefined, makes the date invalid.
        {"setHours on an invalid date", "NaN NaN",
         Then([&](CBytecode& b) { Let(b, "d", date(nan)); },
              Cat(Invoke(Var("d"), "setHours", {Num(1)}), Invoke(Var("d"), "getTime", {})))},
        {"setFullYear on an invalid date", "2000-01-01T00:00:00.000Z",
         Then(
             [&](CBytecode& b) {
                 // Starts from NaN, so none of the old fields can be carried into the result.
                 Let(b, "d", date(nan));
                 // The year alone is enough to make the date valid again. The fields not given
                 // come from time value 0, which is 1 January at midnight, so the text is
                 // 2000-01-01T00:00:00.000Z.
                 Eval(b, Invoke(Var("d"), "setFullYear", {Num(2000)}));
             },
             Invoke(Var("d"), "toISOString", {}))},
        {"setUTCFullYear with month on an invalid date", "2000-06-01T00:00:00.000Z",
         Then(
             [&](CBytecode& b) {
                 // As in the case above, but for the UTC setter and with its optional month.
                 Let(b, "d", date(nan));
                 // Month 5 is June, counted from 0. The day and the time still come from time
                 // value 0.
                 Eval(b, Invoke(Var("d"), "setUTCFullYear", {Num(2000), Num(5)}));
             },
             Invoke(Var("d"), "toISOString", {}))},
        {"setMinutes(NaN)", "NaN NaN",
         Then([&](CBytecode& b) { Let(b, "d", date(t)); },
              Cat(Invoke(Var("d"), "setMinutes", {Global("NaN")}), Invoke(Var("d"), "getTime", {})))},
        {"setSeconds(1, undefined)", "NaN", Invoke(date(t), "setSeconds", {Num(1), UndefinedValue()})},
        {"setDate()", "NaN", Invoke(date(t), "setDate", {})},
        {"setter past the last time value", "NaN", Invoke(date(8.64e15), "setUTCMilliseconds", {Num(1)})},
        {"setter argument that does not convert", "!TypeError",
         Invoke(date(t), "setDate", {ObjectFn("create", {Null()})})},
        // Text forms (fixed: no local time, no locale).
        {"toString", "Mon Nov 12 2001 13:14:15 GMT+0000 (UTC)", Invoke(date(t), "toString", {})},
        {"toDateString", "Mon Nov 12 2001", Invoke(date(t), "toDateString", {})},
        {"toTimeString", "13:14:15 GMT+0000 (UTC)", Invoke(date(t), "toTimeString", {})},
        {"toLocaleString", "Mon Nov 12 2001 13:14:15 GMT+0000 (UTC)", Invoke(date(t), "toLocaleString", {})},
        {"toLocaleDateString", "Mon Nov 12 2001", Invoke(date(t), "toLocaleDateString", {})},
        {"toLocaleTimeString", "13:14:15 GMT+0000 (UTC)", Invoke(date(t), "toLocaleTimeString", {})},
        {"toUTCString", "Mon, 12 Nov 2001 13:14:15 GMT", Invoke(date(t), "toUTCString", {})},
        {"toUTCString of year -1", "Fri, 01 Jan -0001 00:00:00 GMT",
         Invoke(date(-62198755200000.0), "toUTCString", {})},
        {"toString of year 275760", "Sat Sep 13 275760 00:00:00 GMT+0000 (UTC)", Invoke(date(8.64e15), "toString", {})},
        {"text of an invalid date", "Invalid Date Invalid Date Invalid Date",
         Cat(Cat(Invoke(date(nan), "toString", {}), Invoke(date(nan), "toUTCString", {})),
             Invoke(date(nan), "toLocaleTimeString", {}))},
        {"toString on a non-date", "!TypeError", CallProto("Date", "toString", {Lit0()})},
        {"toISOString", "2001-11-12T13:14:15.016Z", Invoke(date(t), "toISOString", {})},
        {"toISOString of invalid", "!RangeError", Invoke(date(nan), "toISOString", {})},
        // Conversions through toString and valueOf: + and String take the text, - the number.
        {"String(date)", "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)", CallValueOf(Global("String"), {date(0)})},
        {"date + 1", "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)1", Plus(date(0), Num(1))},
        {"date - date", "5", Es(Sub, date(5), date(0))},
        {"date < date", "1", Compare(kLess, date(1), date(2))},
        // == converts a Date with hint Number in this engine (ECMAScript 5 gives it no hint, so
        // the text would be compared): the time value is compared.
        {"date == its time value", "1", Compare(kEq, date(0), Num(0))},
        // Date called as a function reads its arguments in this engine (ECMAScript 5 ignores
        // them and gives the current time).
        {"Date(0)", "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)", CallValueOf(Global("Date"), {Num(0)})},
        {"typeof Date()", "string", TypeOf(CallValueOf(Global("Date"), {}))},
        // toJSON: generic; null for a non-finite number value, else this's toISOString.
        {"toJSON", "2001-11-12T13:14:15.016Z", Invoke(date(t), "toJSON", {})},
        {"toJSON of an invalid date", "null", Invoke(date(nan), "toJSON", {})},
        {"toJSON on a non-date with toISOString", "X",
         Then(
             [](CBytecode& b) {
                 // A String object instead of a Date. Its primitive value is the text "x" and not
                 // a number, so the test for non-finite numbers doesn't apply and toJSON goes on
                 // to the method.
                 Let(b, "s", New("String", {Str("x")}));
                 // Gives the object a toISOString of its own, borrowed from toUpperCase. The
                 // answer "X" shows that toJSON looks the method up on the receiver and calls it
                 // with that receiver, with no demand that it be a Date.
                 SetMember(b, Var("s"), "toISOString", Member(Proto("String"), "toUpperCase"));
             },
             CallProto("Date", "toJSON", {Var("s")}))},
        {"toJSON of a non-finite number", "null", CallProto("Date", "toJSON", {New("Number", {Global("Infinity")})})},
        {"toJSON without toISOString", "!TypeError", CallProto("Date", "toJSON", {Lit0()})},
        {"toJSON with a toISOString that is no function", "!TypeError",
         CallProto("Date", "toJSON", {Literal({{"toISOString", Num(1)}})})},
        // The constructor's functions.
        {"Date.UTC", "1005570855016",
         Invoke(Global("Date"), "UTC", {Num(2001), Num(10), Num(12), Num(13), Num(14), Num(15), Num(16)})},
        {"parse ISO", "1005570855016", Invoke(Global("Date"), "parse", {Str("2001-11-12T13:14:15.016Z")})},
        {"now is a number", "number", TypeOf(Invoke(Global("Date"), "now", {}))},
        {"Date.length", "7", Member(Global("Date"), "length")},
        // The members: writable and configurable, not enumerable, "length" 0.
        {"member attributes", "true false true 0",
         Then(
             [](CBytecode& b) {
                 // One member stands for the rest. The descriptor is kept because four facts are
                 // read from it, the last one, "length", from the function that is its value.
                 Let(b, "desc", ObjectFn("getOwnPropertyDescriptor", {Proto("Date"), Str("setUTCHours")}));
             },
             Cat(Cat(Cat(Member(Var("desc"), "writable"), Member(Var("desc"), "enumerable")),
                     Member(Var("desc"), "configurable")),
                 Member(Member(Var("desc"), "value"), "length")))},
        // Every member is there (the names are listed in the order of the object's table, so
        // they are sorted here).
        {"every member",
         "constructor,getDate,getDay,getFullYear,getHours,getMilliseconds,getMinutes,getMonth,getSeconds,"
         "getTime,getTimezoneOffset,getUTCDate,getUTCDay,getUTCFullYear,getUTCHours,getUTCMilliseconds,"
         "getUTCMinutes,getUTCMonth,getUTCSeconds,setDate,setFullYear,setHours,setMilliseconds,setMinutes,"
         "setMonth,setSeconds,setTime,setUTCDate,setUTCFullYear,setUTCHours,setUTCMilliseconds,setUTCMinutes,"
         "setUTCMonth,setUTCSeconds,toDateString,toISOString,toJSON,toLocaleDateString,toLocaleString,"
         "toLocaleTimeString,toString,toTimeString,toUTCString,valueOf",
         Invoke(Invoke(ObjectFn("getOwnPropertyNames", {Proto("Date")}), "sort", {}), "join", {})},
    };
    // Apart from "now is a number" and "typeof Date()", which check a type alone, the expectations
    // don't depend on the clock, and thanks to UTC they don't depend on the machine's time zone.
    RunTable("Date", cases);
}

// The global functions of URIs.
TEST(ES5Conformance, GlobalURIFunctions)
{
    // Calls one of the global functions by name with any expression, which the cases with numbers
    // and with half characters need.
    auto g = [](const std::string& f, const Expr& text) { return CallValueOf(Global(f), {text}); };
    // The same for a fixed text. It uses g while the table is being built and leaves nothing
    // behind that refers to it.
    auto gs = [&](const std::string& f, const std::string& text) { return g(f, Str(text)); };
    // Makes a string of a single UTF-16 unit. Surrogates on their own can't be written as proper
    // UTF-8 in a literal, so the script has to make them.
    auto unit = [](double u) { return Invoke(Global("String"), "fromCharCode", {Num(u)}); };
    // U+1F600 as four UTF-8 bytes. In UTF-16 it is the pair D83D DE00, which is why a script sees
    // its length as 2 and why joining those two units must encode to the same four escapes.
    const std::string smile = "\xF0\x9F\x98\x80";
    // Text for the round trips: a space, reserved characters, a percent sign, and characters of
    // two, three and four bytes. The percent sign matters most, since it has to be escaped as %25
    // for decoding to give it back.
    const std::string mixed = "a b/?#%\xC3\xA9\xE2\x82\xAC" + smile;
    // The characters encodeURI leaves as they are, while encodeURIComponent escapes them. One
    // variable serves as both input and expectation of the first of these cases, so the two can't
    // drift apart.
    const std::string reserved = ";/?:@&=+$,#";
    // Each malformed sequence breaks a different rule: C3 28 has a second byte that continues
    // nothing, 80 starts with a continuation byte, C0 AF spells "/" in two bytes instead of one,
    // ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, past the last
    // character. decodeURI leaves an escape of a reserved character just as written, so "%3b"
    // keeps its small letter.
    const std::vector<Case> cases = {
        {"encodeURIComponent", "a%20b%2Fc%3F%C3%A9", gs("encodeURIComponent", "a b/c?\xC3\xA9")},
        {"encodeURI keeps reserved", "http://x/a%20b?c=d#e", gs("encodeURI", "http://x/a b?c=d#e")},
        {"encodeURI keeps every reserved character", reserved, gs("encodeURI", reserved)},
        {"encodeURIComponent escapes every reserved character", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%23",
         gs("encodeURIComponent", reserved)},
        {"encode unreserved", "AZaz09-_.!~*'() AZaz09-_.!~*'()",
         Cat(gs("encodeURIComponent", "AZaz09-_.!~*'()"), gs("encodeURI", "AZaz09-_.!~*'()"))},
        {"encodeURI escapes the rest", "%5B%5D%22%3C%3E%25%5C%5E%60%7B%7C%7D%20", gs("encodeURI", "[]\"<>%\\^`{|} ")},
        {"encode three bytes", "%E2%82%AC", gs("encodeURIComponent", "\xE2\x82\xAC")},
        {"encode a pair", "%F0%9F%98%80", gs("encodeURIComponent", smile)},
        {"encode a pair made of two halves", "%F0%9F%98%80", g("encodeURIComponent", Plus(unit(0xD83D), unit(0xDE00)))},
        {"encode lone high surrogate", "!URIError", g("encodeURIComponent", unit(0xD800))},
        {"encode lone low surrogate", "!URIError", g("encodeURI", unit(0xDC00))},
        {"encode high surrogate before a letter", "!URIError", g("encodeURIComponent", Plus(unit(0xD800), Str("A")))},
        {"encode a number", "12", g("encodeURIComponent", Num(12))},
        {"encodeURI()", "undefined", CallValueOf(Global("encodeURI"), {})},
        {"decodeURIComponent", "a b/c?\xC3\xA9", gs("decodeURIComponent", "a%20b%2Fc%3F%C3%A9")},
        {"decodeURI keeps reserved escapes", "a b%2F%23%3b", gs("decodeURI", "a%20b%2F%23%3b")},
        {"decodeURIComponent decodes reserved escapes", "/#;", gs("decodeURIComponent", "%2F%23%3b")},
        {"decodeURI of other escapes", "A[%", gs("decodeURI", "%41%5B%25")},
        {"decode a pair", smile + " 2",
         Cat(gs("decodeURIComponent", "%F0%9F%98%80"), Member(gs("decodeURIComponent", "%F0%9F%98%80"), "length"))},
        {"decode keeps plain text", "\xC3\xA9x", gs("decodeURIComponent", "\xC3\xA9x")},
        {"round trip", mixed, g("decodeURIComponent", gs("encodeURIComponent", mixed))},
        {"round trip of encodeURI", mixed, g("decodeURI", gs("encodeURI", mixed))},
        // Script strings end at a zero: a decoded U+0000 writes nothing, as fromCharCode(0) does.
        {"decode %00", "ab", gs("decodeURIComponent", "a%00b")},
        {"decode lone %", "!URIError", gs("decodeURIComponent", "%")},
        {"decode short escape", "!URIError", gs("decodeURI", "a%4")},
        {"decode bad hex", "!URIError", gs("decodeURIComponent", "%G0")},
        {"decode bad escape", "!URIError", gs("decodeURIComponent", "%E0%A4%A")},
        {"decode cut sequence", "!URIError", gs("decodeURIComponent", "%C3")},
        {"decode bad continuation", "!URIError", gs("decodeURIComponent", "%C3%28")},
        {"decode continuation lead", "!URIError", gs("decodeURI", "%80")},
        {"decode five-byte lead", "!URIError", gs("decodeURIComponent", "%F8%80%80%80%80")},
        {"decode overlong", "!URIError", gs("decodeURIComponent", "%C0%AF")},
        {"decode surrogate", "!URIError", gs("decodeURIComponent", "%ED%A0%80")},
        {"decode above U+10FFFF", "!URIError", gs("decodeURIComponent", "%F4%90%80%80")},
        {"attributes and length", "true false true 0",
         Then(
             [](CBytecode& b) {
                 // decodeURI stands for the four functions. It is read as a property of the global
                 // object, since a descriptor can't be asked for by bare name.
                 Let(b, "desc", ObjectFn("getOwnPropertyDescriptor", {CallNamed("@@Global@@", {}), Str("decodeURI")}));
             },
             Cat(Cat(Cat(Member(Var("desc"), "writable"), Member(Var("desc"), "enumerable")),
                     Member(Var("desc"), "configurable")),
                 Member(Member(Var("desc"), "value"), "length")))},
    };
    // Texts with non-ASCII characters are compared as UTF-8 bytes, so the output of the runner has
    // to be read without any conversion for these cases to pass.
    RunTable("URI functions", cases);
}

// debug_event("VMBadRefsIgnore") relaxes references: a member read through undefined by name
// gives undefined, a member write through it is dropped and calling what is not a function gives
// undefined; a read by key still raises. "VMBadRefsCrash" restores the errors.
TEST(ES5Conformance, RelaxedReferences)
{
    // Turns the switch and then answers with the event's own text. The answer of debug_event is
    // dropped, so the line printed says just that the call came through without an error; the
    // effect is shown by the cases after it.
    auto debugEvent = [](const std::string& text) {
        return Then([text](CBytecode& b) { Eval(b, CallNamed("debug_event", {Str(text)})); }, Str(text));
    };
    // Reads a member whose name is part of the instruction, with the target taken from the stack.
    // The helper Member gives the form with a key, which the switch leaves strict, so both are
    // needed to show the difference.
    const Expr byName = [](CBytecode& b) {
        UndefinedValue()(b);
        b.PushVar(kStackTarget, "anything");
    };
    // The matching store by name. Then adds a text as result, because a store leaves no value:
    // "stored" means that the write was dropped and the program went on.
    const Expr storeByName = Then(
        [](CBytecode& b) {
            // The value to store goes onto the stack first and the target on top of it. If the
            // write is dropped, both must still be taken off, or the values left behind would
            // upset the code that follows.
            b.PushD(1).Convert(D, V);
            UndefinedValue()(b);
            // Where the error is raised in strict mode. With the switch on, execution passes this
            // point and nothing is kept, since undefined has no members to hold it.
            b.PopVar(kStackTarget, "anything", V);
        },
        Str("stored"));
    // The order of these cases is part of the test. The switch acts on the running game, so the
    // strict read has to come before it, the relaxed cases between the two events and the repeated
    // strict ones after the second. A case added for the relaxed mode belongs between "switch on"
    // and "switch off".
    const std::vector<Case> cases = {
        {"strict read by name", "!TypeError", byName},
        {"switch on", "VMBadRefsIgnore", debugEvent("VMBadRefsIgnore")},
        {"read by name", "undefined", byName},
        {"store by name", "stored", storeByName},
        {"call of undefined", "undefined", CallValueOf(UndefinedValue(), {})},
        {"call of an object", "undefined", CallValueOf(Lit0(), {})},
        {"read by key", "!TypeError", Member(UndefinedValue(), "anything")},
        {"switch off", "VMBadRefsCrash", debugEvent("VMBadRefsCrash")},
        {"read by name again", "!TypeError", byName},
        {"store by name again", "!TypeError", storeByName},
        {"call of undefined again", "!TypeError", CallValueOf(UndefinedValue(), {})},
    };
    // The table runs as a game of its own, so the relaxed mode does not reach the cases of the
    // other tables.
    RunTable("relaxed references", cases);
}
