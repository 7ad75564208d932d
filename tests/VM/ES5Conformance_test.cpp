// Conformance of the object model with ECMAScript 5 through the runner: one table of cases per
// built-in object and one for the operators, each case a small program whose value (or the name
// of the error it raised) is printed. A table runs as one game; should a case end the runner
// early, the cases after it run again in a new game, so one fault costs one case and the run
// still shows that no program crashes or hangs the runner.
//
// Where this engine deliberately differs from ECMAScript 5 the case expects the engine's answer
// and says why beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectModelScript.h"

using namespace om;

namespace {

struct Case
{
    const char* what;
    std::string expect;
    Expr value;
};

// The value as text, or the name of the error it raised ("!TypeError" ...; "!run-time error"
// for the engine's own run-time errors, which are no error objects).
Expr Outcome(const Expr& body)
{
    return [body](CBytecode& b) {
        const int handler = b.Label(), end = b.Label();
        b.TryHook(handler, -1);
        CallValueOf(Global("String"), {body})(b);
        b.PopVar(kSelf, "es_result", V);
        b.Call("@@try_unhook@@", 0).Popz(V).B(end);
        b.Mark(handler).PopVar(kSelf, "es_error", V).Call("@@try_unhook@@", 0).Popz(V);
        const int plain = b.Label(), named = b.Label();
        b.PushS("!").Convert(S, V);
        Compare(kStrictEq, CallNamed("@@typeof@@", {Var("es_error")}), Str("object"))(b);
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(plain);
        Compare(kStrictEq, CallNamed("@@typeof@@", {Member(Var("es_error"), "name")}), Str("string"))(b);
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(plain);
        Member(Var("es_error"), "name")(b);
        b.B(named);
        b.Mark(plain).PushS("run-time error").Convert(S, V);
        b.Mark(named).Binary(Add, V, V).PopVar(kSelf, "es_result", V);
        b.Call("@@finish_catch@@", 0).Popz(V);
        b.Mark(end);
        Var("es_result")(b);
    };
}

// Runs the cases and prints how many gave the expected answer.
void RunTable(const char* table, const std::vector<Case>& cases, std::vector<BytecodeEntry> more = {},
              std::vector<std::pair<std::string, int32_t>> scripts = {})
{
    int passed = 0;
    size_t from = 0;
    while (from < cases.size()) {
        CBytecode c;
        for (size_t i = from; i < cases.size(); ++i)
            Show(c, Outcome(cases[i].value));
        BytecodeGame game = ObjectModelGame(c, more);
        game.scripts = scripts;
        const RunnerRun r = RunBytecodeGame(game);
        if (!r.ran) {
            ADD_FAILURE() << "no runner executable";
            return;
        }
        const std::vector<std::string> lines = r.Lines();
        size_t i = from;
        for (; i < cases.size() && i - from < lines.size(); ++i) {
            const std::string& got = lines[i - from];
            EXPECT_EQ(got, cases[i].expect) << table << ": " << cases[i].what;
            passed += got == cases[i].expect;
        }
        if (i < cases.size()) {
            ADD_FAILURE() << table << ": the runner stopped at \"" << cases[i].what << "\" (exit " << r.exitCode
                          << ")\n"
                          << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
            ++i;
        } else {
            EXPECT_EQ(r.exitCode, 0) << table << "\n" << r.err;
        }
        from = i;
    }
    std::printf("%s: %d of %zu cases pass\n", table, passed, cases.size());
}

Expr New(const Expr& constructor, const std::vector<Expr>& args)
{
    std::vector<Expr> all = {constructor};
    all.insert(all.end(), args.begin(), args.end());
    return CallNamed("@@new@@", all);
}
Expr New(const std::string& constructor, const std::vector<Expr>& args) { return New(Global(constructor), args); }
Expr Json(const Expr& value) { return Invoke(Global("JSON"), "stringify", {value}); }
Expr TypeOf(const Expr& value) { return CallNamed("@@typeof@@", {value}); }
Expr InstanceOf(const Expr& value, const Expr& function) { return CallNamed("@@instanceof@@", {function, value}); }
Expr Then(const std::function<void(CBytecode&)>& statements, const Expr& value)
{
    return [statements, value](CBytecode& code) {
        statements(code);
        value(code);
    };
}
Expr Proto(const std::string& constructor) { return Member(Global(constructor), "prototype"); }
// Constructor.prototype.method.call(thisValue, args...)
Expr CallProto(const std::string& constructor, const std::string& method, const std::vector<Expr>& args)
{
    return Invoke(Member(Proto(constructor), method), "call", args);
}
Expr Arr(const std::vector<double>& values)
{
    std::vector<Expr> items;
    for (double v : values)
        items.push_back(Num(v));
    return ArrayLiteral(items);
}
// The ECMAScript forms of the binary operators (sub-operation 1, or the one given).
Expr Es(bc::Op op, const Expr& l, const Expr& r, uint32_t sub = 1, uint32_t extraBits = 0)
{
    return [op, l, r, sub, extraBits](CBytecode& b) {
        l(b);
        r(b);
        b.Word((static_cast<uint32_t>(op) << 24) | (V << 20) | (V << 16) | ((sub & 0xF) << 8) | extraBits);
    };
}
Expr EsUnary(bc::Op op, const Expr& v, uint32_t sub)
{
    return [op, v, sub](CBytecode& b) {
        v(b);
        b.Unary(op, V, sub);
        if (op == Not && sub == 1)
            b.Convert(B, V);
    };
}
// ToBoolean through the ECMAScript form of conv to .b.
Expr ToBool(const Expr& v)
{
    return [v](CBytecode& b) {
        v(b);
        b.Word((Conv << 24) | (B << 20) | (V << 16) | (1u << 8));
        b.Convert(B, V);
    };
}
// if (cond) "yes" else "no", with the branch on the ECMAScript ToBoolean.
Expr IfElse(const Expr& cond)
{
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
    return [instance, name](CBytecode& b) { b.PopVar(instance, name, static_cast<T>(8)); };
}
// The value of a local never assigned: unset.
Expr UnsetLocal()
{
    return [](CBytecode& b) { b.PushVar(kLocal, "never_set_local"); };
}
Expr Cat(const Expr& a, const Expr& b) { return Plus(Plus(a, Str(" ")), b); }
Expr Lit0() { return Literal({}); }

} // namespace

// typeof, instanceof, in, delete, new, == and === and the ECMAScript forms of arithmetic,
// conversion and logic.
TEST(ES5Conformance, Operators)
{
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
        // Date.prototype has no toString or valueOf of its own here: Object.prototype's join.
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
             Let(b, "o", Lit0());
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
             const int handler = b.Label(), end = b.Label();
             b.TryHook(handler, -1);
             Eval(b, Member(Null(), "x"));
             b.Call("@@try_unhook@@", 0).Popz(V).B(end);
             b.Mark(handler).PopVar(kSelf, "te", V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
             b.Mark(end);
             Cat(InstanceOf(Var("te"), Global("TypeError")),
                 Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("te")}), Proto("TypeError")))(b);
         }},
        {"error of new has a callstack", "string 1",
         [](CBytecode& b) {
             const int handler = b.Label(), end = b.Label();
             b.TryHook(handler, -1);
             Eval(b, New(Num(4), {}));
             b.Call("@@try_unhook@@", 0).Popz(V).B(end);
             b.Mark(handler).PopVar(kSelf, "te", V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
             b.Mark(end);
             Cat(TypeOf(Member(Var("te"), "callstack")),
                 Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("te")}), Proto("TypeError")))(b);
         }},
    };
    RunTable("operators", cases);
}

// Object and Object.prototype.
TEST(ES5Conformance, Object)
{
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
                 Let(b, "o", Lit0());
                 Eval(b, ObjectFn("defineProperty", {Var("o"), Str("x"), Descriptor({{"value", Num(1)}})}));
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
// argument first.
// The arguments object is the Locals object's variable 0, the id the assembler gives the name x.
Expr ArgumentsObject()
{
    return [](CBytecode& b) { b.PushVar(kLocal, "x"); };
}

struct FunctionScripts
{
    std::vector<BytecodeEntry> entries;
    std::vector<std::pair<std::string, int32_t>> scripts;
};

FunctionScripts MakeFunctionScripts()
{
    FunctionScripts s;
    CBytecode sum;
    Plus([](CBytecode& b) { b.PushArg(0); }, [](CBytecode& b) { b.PushArg(1); })(sum);
    sum.Ret(V);
    CBytecode thisV;
    Member(This(), "v")(thisV);
    thisV.Ret(V);
    CBytecode ctor;
    SetMember(ctor, This(), "x", [](CBytecode& b) { b.PushArg(0); });
    SetMember(ctor, This(), "y", [](CBytecode& b) { b.PushArg(1); });
    ctor.PushD(0).Convert(D, V).Ret(V);
    CBytecode args;
    Cat(Member(ArgumentsObject(), "length"), Member(ArgumentsObject(), "1"))(args);
    args.Ret(V);
    CBytecode write;
    SetMember(write, ArgumentsObject(), "0", Str("changed"));
    Cat(Member(ArgumentsObject(), "0"), [](CBytecode& b) { b.PushArg(0); })(write);
    write.Ret(V);
    CBytecode third;
    TypeOf([](CBytecode& b) { b.PushArg(2); })(third);
    third.Ret(V);
    auto outerOf = [](int32_t innerId) {
        CBytecode outer;
        CallValueOf([innerId](CBytecode& b) { b.PushI(innerId).Convert(I, V).Call("@@script_ref@@", 1); }, {})(outer);
        outer.Ret(V);
        return outer;
    };
    CBytecode inner;
    inner.PushArg(0, 1).Ret(V);
    CBytecode innerWrite;
    innerWrite.PushS("inner").Convert(S, V).PopArg(0, 1);
    innerWrite.PushArg(0, 1).Ret(V);
    s.entries = {{"c_sum", sum, 0, 2, 0},
                 {"c_this", thisV, 0, 0, 0},
                 {"c_ctor", ctor, 0, 2, 0},
                 {"c_args", args, 1, 0, 1},
                 {"c_write", write, 1, 1, 1},
                 {"c_third", third, 0, 3, 0},
                 {"c_outer", outerOf(100007), 1, 1, 3},
                 {"c_inner", inner, 0, 0, 0},
                 {"c_outer2", outerOf(100009), 1, 1, 3},
                 {"c_inner_write", innerWrite, 0, 0, 0}};
    s.scripts = {{"scr_sum", 1},   {"scr_this", 2},  {"scr_ctor", 3},  {"scr_args", 4},   {"scr_write", 5},
                 {"scr_third", 6}, {"scr_outer", 7}, {"scr_inner", 8}, {"scr_outer2", 9}, {"scr_inner_write", 10}};
    return s;
}

} // namespace

// Function and Function.prototype: call, apply, bind (also followed by new), the arguments
// object and the function text constructor.
TEST(ES5Conformance, Function)
{
    const FunctionScripts s = MakeFunctionScripts();
    const Expr sum = ScriptFunction(0), thisV = ScriptFunction(1), ctor = ScriptFunction(2), args = ScriptFunction(3),
               write = ScriptFunction(4), third = ScriptFunction(5);
    // A function as the compiler makes one for a declaration: a constructor with a prototype.
    const Expr declared = [](CBytecode& b) { b.PushI(100002).Convert(I, V).Call("@@script_ref@@", 1); };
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
                 Let(b, "o", New(Invoke(declared, "bind", {Null(), Num(7)}), {Num(8)}));
             },
             Cat(Member(Var("o"), "x"), Member(Var("o"), "y")))},
        {"bound instanceof", "true",
         Then([&](CBytecode& b) { Let(b, "bc", Invoke(declared, "bind", {Null()})); },
              InstanceOf(New(Var("bc"), {}), Var("bc")))},
        {"new of a script function", "1 2 true",
         Then(
             [&](CBytecode& b) {
                 Let(b, "C", declared);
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
    RunTable("Function", cases, s.entries, s.scripts);
}

// Array constructor and Array.prototype.
TEST(ES5Conformance, Array)
{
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
                 Let(b, "a", Arr({}));
                 SetMember(b, Var("a"), "5", Num(1));
             },
             Member(Var("a"), "length"))},
        {"length cuts", "1",
         Then(
             [](CBytecode& b) {
                 Let(b, "a", Arr({1, 2, 3}));
                 SetMember(b, Var("a"), "length", Num(1));
             },
             Invoke(Var("a"), "join", {}))},
        {"invalid length", "!RangeError",
         Then(
             [](CBytecode& b) {
                 Let(b, "a", Arr({1}));
                 SetMember(b, Var("a"), "length", Num(-1));
             },
             Str("stored"))},
        {"forEach of a non-function", "!TypeError", Invoke(Arr({1}), "forEach", {Num(1)})},
        {"reduce of empty", "!TypeError", Invoke(Arr({}), "reduce", {Global("Object")})},
        {"every of empty", "true", Invoke(Arr({}), "every", {Global("Object")})},
        {"some of empty", "false", Invoke(Arr({}), "some", {Global("Object")})},
        {"map keeps length", "3", Member(Invoke(Arr({1, 4, 9}), "map", {Member(Global("Math"), "sqrt")}), "length")},
        {"map values", "1,2,3", Invoke(Arr({1, 4, 9}), "map", {Member(Global("Math"), "sqrt")})},
        // The engine's native constructors have "length" 0.
        {"Array.length", "0", Member(Global("Array"), "length")},
        {"push on a plain object", "1", CallProto("Array", "push", {Lit0(), Num(1)})},
        // join reads the element store, which only Array objects have.
        {"join on a plain object", "", CallProto("Array", "join", {Literal({{"length", Num(2)}})})},
    };
    RunTable("Array", cases);
}

// String and String.prototype.
TEST(ES5Conformance, String)
{
    auto on = [](const std::string& text, const std::string& method, const std::vector<Expr>& args) {
        return Invoke(Str(text), method, args);
    };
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
        // The locale case changes are not part of this model (it has no locale).
        {"toLocaleUpperCase", "!TypeError", on("abc", "toLocaleUpperCase", {})},
        {"toLocaleLowerCase", "!TypeError", on("ABC", "toLocaleLowerCase", {})},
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
    RunTable("String", cases);
}

// Boolean and Number.
TEST(ES5Conformance, BooleanAndNumber)
{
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
    RunTable("Boolean/Number", cases);
}

// Math.
TEST(ES5Conformance, Math)
{
    auto math = [](const std::string& f, const std::vector<Expr>& args) { return Invoke(Global("Math"), f, args); };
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
    RunTable("Math", cases);
}

// JSON.parse and JSON.stringify.
TEST(ES5Conformance, JSON)
{
    auto parse = [](const std::string& text) { return Invoke(Global("JSON"), "parse", {Str(text)}); };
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
                 Let(b, "o", Lit0());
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
    RunTable("JSON", cases);
}

// RegExp.
TEST(ES5Conformance, RegExp)
{
    auto re = [](const std::string& p, const std::string& f = "") { return New("RegExp", {Str(p), Str(f)}); };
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
    };
    RunTable("RegExp", cases);
}

// Error and its kinds.
TEST(ES5Conformance, Error)
{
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
        // Every error object has its own "message" (empty without one).
        // "name" and "message" of error objects are read-only here.
        {"message is read-only", "m",
         Then(
             [](CBytecode& b) {
                 Let(b, "e", New("Error", {Str("m")}));
                 SetMember(b, Var("e"), "message", Str("x"));
             },
             Member(Var("e"), "message"))},
        {"message of undefined", "true", Invoke(New("Error", {UndefinedValue()}), "hasOwnProperty", {Str("message")})},
    };
    RunTable("Error", cases);
}

// Date.
TEST(ES5Conformance, Date)
{
    auto date = [](double t) { return New("Date", {Num(t)}); };
    // 2001-11-12T13:14:15.016Z
    const double t = 1005570855016.0;
    // Of Date.prototype only toISOString is provided: the members without an algorithm are not
    // there, so calling one is a TypeError (valueOf is Object.prototype's); Date called as a
    // function gives the text of a Date.
    const std::vector<Case> cases = {
        {"valueOf", "[object Date]", Invoke(date(t), "valueOf", {})},
        {"getTime", "!TypeError", Invoke(date(t), "getTime", {})},
        {"getUTCFullYear", "!TypeError", Invoke(date(t), "getUTCFullYear", {})},
        {"getUTCMonth", "!TypeError", Invoke(date(t), "getUTCMonth", {})},
        {"getUTCDate", "!TypeError", Invoke(date(t), "getUTCDate", {})},
        {"getUTCDay", "!TypeError", Invoke(date(t), "getUTCDay", {})},
        {"getUTCHours", "!TypeError", Invoke(date(t), "getUTCHours", {})},
        {"getUTCMinutes", "!TypeError", Invoke(date(t), "getUTCMinutes", {})},
        {"getUTCSeconds", "!TypeError", Invoke(date(t), "getUTCSeconds", {})},
        {"getUTCMilliseconds", "!TypeError", Invoke(date(t), "getUTCMilliseconds", {})},
        {"toISOString", "2001-11-12T13:14:15.016Z", Invoke(date(t), "toISOString", {})},
        {"toJSON", "!TypeError", Invoke(date(t), "toJSON", {})},
        {"Date.UTC", "1005570855016",
         Invoke(Global("Date"), "UTC", {Num(2001), Num(10), Num(12), Num(13), Num(14), Num(15), Num(16)})},
        {"parse ISO", "1005570855016", Invoke(Global("Date"), "parse", {Str("2001-11-12T13:14:15.016Z")})},
        {"setTime", "!TypeError",
         Then(
             [&](CBytecode& b) {
                 Let(b, "d", date(t));
                 Eval(b, Invoke(Var("d"), "setTime", {Num(5)}));
             },
             Invoke(Var("d"), "getTime", {}))},
        {"invalid date", "!TypeError", Invoke(New("Date", {Global("NaN")}), "getTime", {})},
        {"toISOString of invalid", "!RangeError", Invoke(New("Date", {Global("NaN")}), "toISOString", {})},
        {"typeof Date()", "string", TypeOf(CallValueOf(Global("Date"), {}))},
        {"getTime on a non-date", "!TypeError", CallProto("Date", "getTime", {Lit0()})},
        {"the members without an algorithm are absent", "undefined undefined undefined undefined undefined",
         Cat(Cat(Cat(Cat(TypeOf(Member(Proto("Date"), "getTimezoneOffset")),
                         TypeOf(Member(Proto("Date"), "setUTCHours"))),
                     TypeOf(Member(Proto("Date"), "toDateString"))),
                 TypeOf(Member(Proto("Date"), "setFullYear"))),
             TypeOf(Member(Proto("Date"), "toLocaleTimeString")))},
        {"now is a number", "number", TypeOf(Invoke(Global("Date"), "now", {}))},
        {"Date.length", "7", Member(Global("Date"), "length")},
    };
    RunTable("Date", cases);
}

// The global functions of URIs.
TEST(ES5Conformance, GlobalURIFunctions)
{
    auto g = [](const std::string& f, const std::string& text) { return CallValueOf(Global(f), {Str(text)}); };
    // The four URI functions are not part of this model: calling one calls nothing.
    const std::vector<Case> cases = {
        {"encodeURIComponent", "!TypeError", g("encodeURIComponent", "a b/c?\xC3\xA9")},
        {"encodeURI keeps reserved", "!TypeError", g("encodeURI", "http://x/a b?c=d#e")},
        {"decodeURIComponent", "!TypeError", g("decodeURIComponent", "a%20b%2Fc%3F%C3%A9")},
        {"decodeURI keeps reserved escapes", "!TypeError", g("decodeURI", "a%20b%2F")},
        {"decode bad escape", "!TypeError", g("decodeURIComponent", "%E0%A4%A")},
        {"decode bad sequence", "!TypeError", g("decodeURIComponent", "%C3")},
        {"encode lone surrogate", "!TypeError",
         CallValueOf(Global("encodeURIComponent"), {Invoke(Global("String"), "fromCharCode", {Num(0xD800)})})},
        {"encode unreserved", "!TypeError", g("encodeURIComponent", "AZaz09-_.!~*'()")},
    };
    RunTable("URI functions", cases);
}

// debug_event("VMBadRefsIgnore") relaxes references: a member read through undefined by name
// gives undefined, a member write through it is dropped and calling what is not a function gives
// undefined; a read by key still raises. "VMBadRefsCrash" restores the errors.
TEST(ES5Conformance, RelaxedReferences)
{
    auto debugEvent = [](const std::string& text) {
        return Then([text](CBytecode& b) { Eval(b, CallNamed("debug_event", {Str(text)})); }, Str(text));
    };
    const Expr byName = [](CBytecode& b) {
        UndefinedValue()(b);
        b.PushVar(kStackTarget, "anything");
    };
    const Expr storeByName = Then(
        [](CBytecode& b) {
            b.PushD(1).Convert(D, V);
            UndefinedValue()(b);
            b.PopVar(kStackTarget, "anything", V);
        },
        Str("stored"));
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
    RunTable("relaxed references", cases);
}
