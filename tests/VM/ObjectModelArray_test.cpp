// Array objects of the object model through the runner: every method of Array.prototype on
// arrays built by literals, the constructor and element writes, and on other objects for the
// generic ones; sorting with and without comparators. Also the built-in variables as accessor
// properties and the prototypes of the native constructors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectModelScript.h"

using namespace om;

namespace {

// One expectation of a test. All the cases of a vector go into a single program in vector order,
// so what one case leaves in a variable is what the following cases see; reordering or removing a
// case can change the results of those after it.
struct Case
{
    // Shown only when the comparison fails, to tell which case it was.
    const char* what;
    // The text that String(value) must print, so a boolean is written "true", a number "42", and a
    // missing value "undefined".
    const char* expect;
    // An emitter, not a value: calling it appends the bytecode that leaves the value on the stack.
    Expr value;
};

// Runs the cases as one program and compares each printed line with its expectation.
void RunCases(const std::vector<Case>& cases, const std::function<void(CBytecode&)>& prelude = {},
              BytecodeGame (*makeGame)(const CBytecode&) = nullptr)
{
    // Prelude and cases share this code, which is why variables set by the prelude can be read in
    // the cases.
    CBytecode c;
    if (prelude)
        prelude(c);
    // Converting through the runner's own String keeps the output to one line a case, provided
    // that no value contains a line break. That one-to-one match is what lets the lines be
    // compared by index below.
    for (const Case& k : cases)
        Show(c, CallValueOf(Global("String"), {k.value}));
    // Tests that need scripts or an object pass their own makeGame; the others would get the plain
    // ObjectModelGame.
    const RunnerRun r = RunBytecodeGame(makeGame != nullptr ? makeGame(c) : ObjectModelGame(c));
    // Without a runner there is no output to compare, so the test is reported as skipped instead
    // of failed.
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // If the program stops early, the cases it did not reach are compared with "<missing>", so the
    // first of them by name points at the place where it stopped.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", cases[i].expect) << cases[i].what;
    // The loop looks at no more lines than there are cases; this check is what notices surplus
    // output.
    EXPECT_EQ(lines.size(), cases.size()) << r.out << r.err;
}

// Compares two values inside the program. The boolean is converted to a number before it becomes a
// value, so cases built on this expect "1" or "0", not "true" or "false".
Expr Same(const Expr& a, const Expr& b)
{
    // The operands are captured by copy because the emitter runs later, in RunCases, when the
    // arguments of this call are gone.
    return [a, b](CBytecode& c) {
        a(c);
        b(c);
        c.Compare(static_cast<Cmp>(15), V, V).Convert(B, D).Convert(D, V);
    };
}

// target.name as a variable of the target (the compiler's dot access), not a key.
Expr Dot(const Expr& target, const std::string& name)
{
    // The target has to be pushed first: the variable read that follows takes it from the stack.
    // Member, in contrast, is the keyed access, and the cases compare the two ways.
    return [target, name](CBytecode& b) {
        target(b);
        b.PushVar(kStackTarget, name);
    };
}

// The prelude of the first test passes 0 as the object to instance_create_depth, so the game must
// contain an object to create instances of.
BytecodeGame GameWithObject(const CBytecode& c)
{
    BytecodeGame game = ObjectModelGame(c);
    game.objects.push_back(TestObject{});
    return game;
}

} // namespace

// Built-in variables are accessor properties: the game-wide ones of the engine object, the
// others of the prototype every instance shares, whose accessors refuse a this that is no
// instance. Native constructors show the prototype they give the objects they make.
TEST(ObjectModelArrayRunner, BuiltinVariableAccessorsAndConstructorPrototypes)
{
    // Runs before the first case and outside Caught, so nothing in here may throw, or the cases
    // would not be reached.
    auto prelude = [](CBytecode& c) {
        SetMember(c, Global("kz"), "score", Num(42));
        // The two instances start at different places, (10, 20) and (1, 2), so that a value read
        // from the wrong instance shows up in the result.
        Let(c, "inst", CallNamed("instance_create_depth", {Num(10), Num(20), Num(0), Num(0)}));
        Let(c, "inst2", CallNamed("instance_create_depth", {Num(1), Num(2), Num(0), Num(0)}));
        // Only inst is written. The accessor is shared through the prototype, so the cases check
        // that inst answers 33 while inst2 still answers 2.
        SetMember(c, Var("inst"), "y", Num(33));
        Let(c, "proto", ObjectFn("getPrototypeOf", {Var("inst")}));
        Let(c, "plain", Literal({}));
        // Copies the accessor of x from the instances' prototype to an ordinary object. Reading
        // plain.x then runs the getter with a this that is no instance, which is how the error
        // text in the cases is provoked.
        Eval(c, ObjectFn("defineProperty", {Var("plain"), Str("x"), Descr(Var("proto"), "x")}));
        // This write must be ignored silently. Two cases depend on it: one checks that the
        // prototype is not 5, the other that it is still the prototype of a new array literal.
        SetMember(c, Global("Array"), "prototype", Num(5));
    };
    const std::vector<Case> cases = {
        {"kz.score written through its setter", "42", Member(Global("kz"), "score")},
        {"the variable itself", "42", [](CBytecode& b) { b.PushBuiltin("score"); }},
        {"kz.room", "0", Member(Global("kz"), "room")},
        {"engine accessor enumerable", "true", Member(Descr(Global("kz"), "room"), "enumerable")},
        {"instance x through the prototype", "10", Member(Var("inst"), "x")},
        {"instance y written", "33", Member(Var("inst"), "y")},
        {"other instance untouched", "2", Member(Var("inst2"), "y")},
        {"one shared prototype", "1", Same(Var("proto"), ObjectFn("getPrototypeOf", {Var("inst2")}))},
        {"no own x", "false", Invoke(Var("inst"), "hasOwnProperty", {Str("x")})},
        {"accessor on a plain object", "undefined: unable to access built in variable x: it needs an instance",
         Caught(Member(Var("plain"), "x"))},
        {"Array.prototype", "1",
         Same(Member(Global("Array"), "prototype"), ObjectFn("getPrototypeOf", {ArrayLiteral({})}))},
        {"Object.prototype", "1",
         Same(Member(Global("Object"), "prototype"), ObjectFn("getPrototypeOf", {Literal({})}))},
        {"TypeError.prototype.name", "TypeError", Member(Member(Global("TypeError"), "prototype"), "name")},
        {"Number.prototype.constructor", "1",
         Same(Member(Member(Global("Number"), "prototype"), "constructor"), Global("Number"))},
        {"Array.prototype is read-only", "0", Same(Member(Global("Array"), "prototype"), Num(5))},
        {"Array.prototype as a variable", "1",
         Same(Dot(Global("Array"), "prototype"), ObjectFn("getPrototypeOf", {ArrayLiteral({})}))},
        {"a method two prototypes up as a variable", "1",
         Same(Dot(ArrayLiteral({}), "hasOwnProperty"),
              Member(Member(Global("Object"), "prototype"), "hasOwnProperty"))},
        {"length as a variable", "2", Dot(ArrayLiteral({Num(1), Num(2)}), "length")},
    };
    RunCases(cases, prelude, GameWithObject);
}

namespace {

// Statements, then the value of an expression.
Expr Then(const std::function<void(CBytecode&)>& statements, const Expr& value)
{
    // Gives a single case its own set-up. The statements must leave the stack as they found it,
    // since only the value may remain for String. Variables they set stay set for later cases.
    return [statements, value](CBytecode& b) {
        statements(b);
        value(b);
    };
}

Expr ArrayOf(const std::vector<double>& values)
{
    std::vector<Expr> items;
    for (double x : values)
        items.push_back(Num(x));
    return ArrayLiteral(items);
}

// array.join(), the array evaluated once (a method call evaluates its target twice).
Expr Join(const Expr& array)
{
    // The variable is needed because of that double evaluation: for a target such as a.splice(1,
    // 2, "x"), calling join on it directly would emit the splice twice and cut the array twice.
    return [array](CBytecode& b) {
        Let(b, "joined_array", array);
        Invoke(Var("joined_array"), "join", {})(b);
    };
}

// A method of Array.prototype called on another this.
Expr Borrow(const std::string& method, const Expr& thisValue, const std::vector<Expr>& args)
{
    // Goes through Function.prototype.call, whose first argument becomes this and whose remaining
    // ones are passed on, so thisValue has to stand in front of args.
    std::vector<Expr> all{thisValue};
    all.insert(all.end(), args.begin(), args.end());
    return Invoke(Member(Member(Global("Array"), "prototype"), method), "call", all);
}

Expr GlobalObject()
{
    return [](CBytecode& b) { b.Call("@@Global@@", 0); };
}

// Scripts run once at start-up without arguments: they answer 0 then.
void GuardArguments(CBytecode& b)
{
    // Jumps over the early return when argument_count is above 0. Without the guard the start-up
    // run would execute the bodies with no arguments: c_throw would throw and c_shrink would look
    // for a victim that has not been set yet.
    const int go = b.Label();
    b.PushBuiltin("argument_count").PushD(0).Compare(Gt, D, V).Bt(go);
    b.PushD(0).Convert(D, V).Ret(V);
    b.Mark(go);
}

// The scripts the callbacks and comparators of the tests are made from, in script order.
std::vector<BytecodeEntry> CallbackScripts()
{
    // The order of the add calls below is the numbering that ScriptIndex repeats, so a new script
    // belongs at the end of both lists.
    std::vector<BytecodeEntry> entries;
    // Puts the guard in front of the body, so a body can rely on being called with at least one
    // argument.
    auto add = [&entries](const std::string& name, const std::function<void(CBytecode&)>& body) {
        CBytecode code;
        GuardArguments(code);
        body(code);
        entries.push_back({name, code, 0, 4, 0});
    };
    add("c_double", [](CBytecode& b) { b.PushArg(0).PushD(2).Binary(Mul, D, V).Ret(V); });
    // Converts the comparison to a boolean value, the answer every, some and filter test: 4 mod 2
    // is 0 and gives true, 3 mod 2 is 1 and gives false.
    add("c_even",
        [](CBytecode& b) { b.PushArg(0).PushD(2).Binary(Mod, D, V).PushD(0).Compare(Eq, D, V).Convert(B, V).Ret(V); });
    // Adds numbers but joins texts, which makes the direction of a reduction visible: reduceRight
    // over a, b, c starts with "c" and gives "cba".
    add("c_add", [](CBytecode& b) { b.PushArg(0).PushArg(1).Binary(Add, V, V).Ret(V); });
    // Negative when the first argument belongs in front: 9 and 10 give -1.
    add("c_numeric", [](CBytecode& b) { b.PushArg(0).PushArg(1).Binary(Sub, V, V).Ret(V); });
    add("c_minus_half", [](CBytecode& b) { b.PushD(-0.5).Convert(D, V).Ret(V); });
    // Empties the array held by the global "victim" while it is being sorted.
    add("c_shrink", [](CBytecode& b) {
        // The script receives only two elements, not the array, so it reaches the array through
        // the global object. It does this at each comparison, from the first one on.
        SetMember(b, Member(GlobalObject(), "victim"), "length", Num(0));
        b.PushArg(0).PushArg(1).Binary(Sub, V, V).Ret(V);
    });
    add("c_throw", [](CBytecode& b) {
        CallValueOf(Global("Error"), {Str("thrown")})(b);
        // Popping the result and returning 0 gives the script a regular end with a balanced stack,
        // although the throw leaves it before that.
        b.Call("@@throw@@", 1).Popz(V).PushD(0).Convert(D, V).Ret(V);
    });
    // "i:element" for the index and element it is given, appended to the global "trace".
    add("c_trace", [](CBytecode& b) {
        // Starts from the text collected so far. Argument 1 is the index and argument 0 the
        // element, so the index is added first; both go through string so that Add joins texts and
        // does not sum numbers.
        Member(GlobalObject(), "trace")(b);
        b.PushArg(1).Call("string", 1).Binary(Add, V, V).PushS(":").Convert(S, V).Binary(Add, V, V);
        b.PushArg(0).Call("string", 1).Binary(Add, V, V);
        b.PushS(" ").Convert(S, V).Binary(Add, V, V);
        // The new text is already on the stack; key and then object go on top of it, the order in
        // which the keyed store below expects them.
        b.PushS("trace").Convert(S, V);
        GlobalObject()(b);
        b.PopVar(kStackKey, "member", V);
        // A truthy answer, so some stops after one element and leaves "0:7 ", while forEach
        // ignores it and leaves "0:7 1:8 ".
        b.PushD(1).Convert(D, V).Ret(V);
    });
    return entries;
}

// Positions of the scripts in CallbackScripts, starting at 0: kMinusHalf is 4 because c_minus_half
// is the fifth one added. A mismatch would not fail to compile, the tests would just call the
// wrong script.
enum ScriptIndex
{
    kDouble,
    kEven,
    kAdd,
    kNumeric,
    kMinusHalf,
    kShrink,
    kThrow,
    kTrace
};

BytecodeGame CallbackGame(const CBytecode& c)
{
    // The same entries serve twice: as code of the game and as the source of the script names and
    // numbers below.
    std::vector<BytecodeEntry> entries = CallbackScripts();
    BytecodeGame game = ObjectModelGame(c, entries);
    // Script i runs code i + 1, so c_double is script 0 with code 1. The leading "c" of the name
    // is replaced, which turns "c_double" into "scr_double".
    for (size_t i = 0; i < entries.size(); ++i)
        game.scripts.push_back({"scr" + entries[i].name.substr(1), static_cast<int32_t>(i + 1)});
    return game;
}

Expr Script(ScriptIndex index) { return ScriptFunction(static_cast<int32_t>(index)); }

} // namespace

// Every method of Array.prototype: its main path and the cases that matter, holes and the odd
// rules of the engine included (join drops the separator after a hole, indexOf reads a
// negative start as a huge one, concat turns other items into strings).
TEST(ObjectModelArrayRunner, PrototypeMethods)
{
    // Makes h an array of length 4 with elements only at 0 and 2. Joined, the 1 and the 3 are each
    // followed by a separator and the holes add nothing, hence "1,3,". Cases using it build h
    // anew, so they do not depend on each other.
    auto holes = [](CBytecode& b) {
        Let(b, "h", CallNamed("@@new@@", {Global("Array"), Num(4)}));
        SetMember(b, Var("h"), "0", Num(1));
        SetMember(b, Var("h"), "2", Num(3));
    };
    // Replaces the array in a. Cases that read a without calling this continue with what the case
    // before them left: pop answers 3 from 1,2,3, and the next case then finds length 2.
    auto fresh = [](const std::vector<double>& values) {
        return [values](CBytecode& b) { Let(b, "a", ArrayOf(values)); };
    };
    // Has a key "2" beyond its length of 2, so a method that ignored length would bring "r" into
    // the result. Being an emitter, it makes a new object at each use, and the pop on it does not
    // affect other cases.
    const Expr arrayLike = Literal({{"length", Num(2)}, {"0", Str("p")}, {"1", Str("q")}, {"2", Str("r")}});
    // The splice cases form one chain on a: 1,2,3,4,5 loses 2,3 and gains x, giving 1,x,4,5; start
    // -1 inserts y,z in front of the last element, giving 1,x,4,y,z,5; the count 99 from index 2
    // is cut to the four elements left, so two remain. The unshift cases are chained in the same
    // way.
    const std::vector<Case> cases = {
        {"join", "1,2,3", Join(ArrayOf({1, 2, 3}))},
        {"join(undefined)", "1undefined2undefined3", Invoke(ArrayOf({1, 2, 3}), "join", {UndefinedValue()})},
        {"join with a separator", "1---2",
         Invoke(ArrayLiteral({Num(1), UndefinedValue(), Null(), Num(2)}), "join", {Str("-")})},
        {"join over holes", "1,3,", Then(holes, Join(Var("h")))},
        {"join on an array-like", "p,q", Borrow("join", arrayLike, {})},
        {"toString", "1,2,3", Invoke(ArrayLiteral({Num(1), ArrayOf({2, 3})}), "toString", {})},
        {"toString without join", "[object Object]", Borrow("toString", Literal({}), {})},
        {"toLocaleString", "1,,[object Object]",
         Invoke(ArrayLiteral({Num(1), Null(), Literal({})}), "toLocaleString", {})},
        {"concat", "1,2,3,4", Join(Invoke(ArrayOf({1}), "concat", {Num(2), ArrayOf({3, 4})}))},
        {"concat turns items into strings", "string",
         CallNamed("@@typeof@@", {Member(Invoke(ArrayOf({1}), "concat", {Num(2)}), "1")})},
        {"concat drops holes", "2", Then(holes, Member(Invoke(ArrayOf({}), "concat", {Var("h")}), "length"))},
        {"concat on a non-array", "TypeError: Array.prototype.concat called on an object which is not an Array",
         Caught(Borrow("concat", arrayLike, {}))},
        {"pop", "3", Then(fresh({1, 2, 3}), Invoke(Var("a"), "pop", {}))},
        {"length after pop", "2", Member(Var("a"), "length")},
        {"pop of an empty array", "undefined", Invoke(ArrayOf({}), "pop", {})},
        {"pop on an array-like", "q", Borrow("pop", arrayLike, {})},
        {"push one", "4", Then(fresh({1, 2, 3}), Invoke(Var("a"), "push", {Num(4)}))},
        {"push two", "6", Invoke(Var("a"), "push", {Num(5), Num(6)})},
        {"after the pushes", "1,2,3,4,5,6", Join(Var("a"))},
        {"reverse", "4,3,2,1", Join(Invoke(ArrayOf({1, 2, 3, 4}), "reverse", {}))},
        {"reverse returns this", "1", Then(fresh({1, 2}), Same(Invoke(Var("a"), "reverse", {}), Var("a")))},
        {"shift", "1", Then(fresh({1, 2, 3}), Invoke(Var("a"), "shift", {}))},
        {"after shift", "2,3", Join(Var("a"))},
        {"shift of an empty array", "undefined", Invoke(ArrayOf({}), "shift", {})},
        {"slice", "2,3", Join(Invoke(ArrayOf({1, 2, 3, 4}), "slice", {Num(1), Num(3)}))},
        {"slice from the end", "3,4", Join(Invoke(ArrayOf({1, 2, 3, 4}), "slice", {Num(-2)}))},
        {"slice backwards", "0", Member(Invoke(ArrayOf({1, 2, 3}), "slice", {Num(2), Num(1)}), "length")},
        {"slice keeps holes", "4", Then(holes, Member(Invoke(Var("h"), "slice", {Num(0)}), "length"))},
        {"splice removes", "2,3",
         Then(fresh({1, 2, 3, 4, 5}), Join(Invoke(Var("a"), "splice", {Num(1), Num(2), Str("x")})))},
        {"after splice", "1,x,4,5", Join(Var("a"))},
        {"splice inserts", "", Join(Invoke(Var("a"), "splice", {Num(-1), Num(0), Str("y"), Str("z")}))},
        {"after insertion", "1,x,4,y,z,5", Join(Var("a"))},
        {"splice past the end", "4,y,z,5", Join(Invoke(Var("a"), "splice", {Num(2), Num(99)}))},
        {"length after splice", "2", Member(Var("a"), "length")},
        {"unshift", "3", Then(fresh({3}), Invoke(Var("a"), "unshift", {Num(1), Num(2)}))},
        {"after unshift", "1,2,3", Join(Var("a"))},
        {"unshift nothing", "3", Invoke(Var("a"), "unshift", {})},
        {"unshift more than there are", "0,0,0,0,1,2,3",
         Then(
             [](CBytecode& b) {
                 // Four new items on an array of three move the old elements to indexes 4 to 6,
                 // entirely past the old end. The returned length is dropped, because this case is
                 // about the contents.
                 Eval(b, Invoke(Var("a"), "unshift", {Num(0), Num(0), Num(0), Num(0)}));
             },
             Join(Var("a")))},
        {"indexOf", "1", Invoke(ArrayOf({1, 2, 3, 2}), "indexOf", {Num(2)})},
        {"indexOf from", "3", Invoke(ArrayOf({1, 2, 3, 2}), "indexOf", {Num(2), Num(2)})},
        {"indexOf from -1 finds nothing", "-1", Invoke(ArrayOf({1, 2, 3, 2}), "indexOf", {Num(2), Num(-1)})},
        {"indexOf of true finds 1", "0", Invoke(ArrayOf({1}), "indexOf", {Bool(true)})},
        {"indexOf skips holes", "-1", Then(holes, Invoke(Var("h"), "indexOf", {UndefinedValue()}))},
        {"lastIndexOf", "3", Invoke(ArrayOf({1, 2, 3, 2}), "lastIndexOf", {Num(2)})},
        {"lastIndexOf from 100", "1", Invoke(ArrayOf({1, 2, 3}), "lastIndexOf", {Num(2), Num(100)})},
        {"lastIndexOf from -1", "-1", Invoke(ArrayOf({2, 2}), "lastIndexOf", {Num(2), Num(-1)})},
        {"indexOf on a non-array", "TypeError: Array.prototype.indexOf called on an object which is not an Array",
         Caught(Borrow("indexOf", arrayLike, {Str("p")}))},
    };
    RunCases(cases, {}, CallbackGame);
}

// The methods that call back: every, some, forEach, map, filter, reduce and reduceRight with
// script functions, holes skipped (and kept by map), and their TypeErrors.
TEST(ObjectModelArrayRunner, CallbackMethods)
{
    // Length 3 with only index 1 set, so there is a hole on either side of the 5. Reducing it from
    // 10 gives 15, and a trace of it has the single entry "1:5 ".
    auto holes = [](CBytecode& b) {
        Let(b, "h", CallNamed("@@new@@", {Global("Array"), Num(3)}));
        SetMember(b, Var("h"), "1", Num(5));
    };
    // Turns a call into the record of its callbacks: the result of the call is thrown away and the
    // collected text is the value of the case.
    auto traced = [](const Expr& call) {
        return Then(
            [call](CBytecode& b) {
                // The trace is a global that c_trace only appends to, so without this reset the
                // entries of earlier cases would stand in front.
                SetMember(b, GlobalObject(), "trace", Str(""));
                Eval(b, call);
            },
            Member(GlobalObject(), "trace"));
    };
    // The empty arrays are given kThrow on purpose: outside Caught, one call of it would break the
    // program, so a plain answer shows that the callback was not called. Without a start value
    // reduce begins with the first element, 1+2+3+4 = 10; with 5 it gives 15.
    const std::vector<Case> cases = {
        {"every", "true", Invoke(ArrayOf({2, 4}), "every", {Script(kEven)})},
        {"every fails", "false", Invoke(ArrayOf({2, 3, 4}), "every", {Script(kEven)})},
        {"every on empty", "true", Invoke(ArrayOf({}), "every", {Script(kThrow)})},
        {"some", "true", Invoke(ArrayOf({1, 2}), "some", {Script(kEven)})},
        {"some on empty", "false", Invoke(ArrayOf({}), "some", {Script(kThrow)})},
        {"some stops at the first truthy answer", "0:7 ", traced(Invoke(ArrayOf({7, 8}), "some", {Script(kTrace)}))},
        {"forEach visits in order", "0:7 1:8 ", traced(Invoke(ArrayOf({7, 8}), "forEach", {Script(kTrace)}))},
        {"forEach skips holes", "1:5 ", Then(holes, traced(Invoke(Var("h"), "forEach", {Script(kTrace)})))},
        {"forEach answers undefined", "undefined", Invoke(ArrayOf({1}), "forEach", {Script(kDouble)})},
        {"map", "2,4,6", Join(Invoke(ArrayOf({1, 2, 3}), "map", {Script(kDouble)}))},
        {"map keeps holes", "3 false 10",
         Then(holes,
              [](CBytecode& b) {
                  // Kept in a variable because three things are read from the one result: its
                  // length 3, that index 0 is still a hole and not an own property, and the
                  // doubled 5 at index 1.
                  Let(b, "m", Invoke(Var("h"), "map", {Script(kDouble)}));
                  // The parts are made strings before they are added, so Add joins them, and
                  // exactly one value is left on the stack at the end.
                  CallValueOf(Global("String"), {Member(Var("m"), "length")})(b);
                  b.PushS(" ").Convert(S, V).Binary(Add, V, V);
                  CallValueOf(Global("String"), {Invoke(Var("m"), "hasOwnProperty", {Str("0")})})(b);
                  b.Binary(Add, V, V).PushS(" ").Convert(S, V).Binary(Add, V, V);
                  CallValueOf(Global("String"), {Member(Var("m"), "1")})(b);
                  b.Binary(Add, V, V);
              })},
        {"filter", "2,4", Join(Invoke(ArrayOf({1, 2, 3, 4}), "filter", {Script(kEven)}))},
        {"reduce", "10", Invoke(ArrayOf({1, 2, 3, 4}), "reduce", {Script(kAdd)})},
        {"reduce with a start", "15", Invoke(ArrayOf({1, 2, 3, 4}), "reduce", {Script(kAdd), Num(5)})},
        {"reduceRight", "cba", Invoke(ArrayLiteral({Str("a"), Str("b"), Str("c")}), "reduceRight", {Script(kAdd)})},
        {"reduce skips holes", "15", Then(holes, Invoke(Var("h"), "reduce", {Script(kAdd), Num(10)}))},
        {"reduce of an empty array", "TypeError: Reduce of empty array with no initial value in Array.prototype.reduce",
         Caught(Invoke(ArrayOf({}), "reduce", {Script(kAdd)}))},
        {"reduce of an empty array with a start", "7", Invoke(ArrayOf({}), "reduce", {Script(kAdd), Num(7)})},
        {"map without a function", "TypeError: Could not call comparison function from Array.prototype.map",
         Caught(Invoke(ArrayOf({1}), "map", {Num(3)}))},
        {"forEach without an argument", "TypeError: Could not call comparison function from Array.prototype.forEach",
         Caught(Invoke(ArrayOf({1}), "forEach", {}))},
        {"reduceRight without a function",
         "TypeError: Could not call comparison function from Array.prototype.reduceRight",
         Caught(Invoke(ArrayOf({1}), "reduceRight", {Str("f")}))},
        {"a throwing callback", "Error: thrown", Caught(Invoke(ArrayOf({1}), "map", {Script(kThrow)}))},
        {"filter on a non-array", "TypeError: Array.prototype.filter called on an object which is not an Array",
         Caught(Borrow("filter", Literal({}), {Script(kEven)}))},
    };
    RunCases(cases, {}, CallbackGame);
}

// sort: by text without a comparator (undefined last, 10 before 9), by a script's answers read
// by kind (-0.5 counts as equal), TypeErrors for what cannot be called or converted, a
// comparator that empties the array while it runs, and long runs of equal keys.
TEST(ObjectModelArrayRunner, Sort)
{
    // Prints what sort returns, which is the sorted array itself. Join evaluates it once, so the
    // sort also runs once.
    auto sorted = [](const Expr& array, const std::vector<Expr>& args) { return Join(Invoke(array, "sort", args)); };
    // Its own toString and valueOf hide the inherited ones and are objects that cannot be called,
    // which leaves the conversion to text no method to use.
    const Expr badToString = Literal({{"toString", Literal({})}, {"valueOf", Literal({})}});
    // As texts "10" comes before "2", hence 1,10,2,9, and "B" comes before "a" because its byte is
    // smaller. The -0.5 case expects 1,3,2 from 3,1,2, which is neither sorted nor the input
    // order: elements that compare equal need not keep their places, and this result depends on
    // the sorting steps themselves.
    const std::vector<Case> cases = {
        {"default order", "1,10,2,9", sorted(ArrayOf({9, 10, 2, 1}), {})},
        {"undefined last", "1,3,", sorted(ArrayLiteral({Num(3), UndefinedValue(), Num(1)}), {})},
        {"texts by bytes", "B,a,b", sorted(ArrayLiteral({Str("b"), Str("a"), Str("B")}), {})},
        {"numeric comparator", "1,2,9,10", sorted(ArrayOf({9, 10, 2, 1}), {Script(kNumeric)})},
        {"-0.5 counts as equal", "1,3,2", sorted(ArrayOf({3, 1, 2}), {Script(kMinusHalf)})},
        {"sort returns this", "1",
         Then(
             [](CBytecode& b) {
                 Let(b, "a", ArrayOf({2, 1}));
             },
             Same(Invoke(Var("a"), "sort", {}), Var("a")))},
        {"undefined comparator", "TypeError: Could not call comparison function from Array.prototype.sort",
         Caught(Invoke(ArrayOf({2, 1}), "sort", {UndefinedValue()}))},
        {"unconvertible element", "TypeError: Could not convert array entry to string in call to Array.prototype.sort.",
         Caught(Invoke(ArrayLiteral({Num(1), badToString}), "sort", {}))},
        {"a throwing comparator", "Error: thrown", Caught(Invoke(ArrayOf({2, 1}), "sort", {Script(kThrow)}))},
        {"a comparator that empties the array", "1,2,3,4,5",
         Then(
             [](CBytecode& b) {
                 // The array must be in the global "victim", where c_shrink looks for it. All five
                 // elements are expected back in order although the length is set to 0 during the
                 // sort, so the sort has to work on values taken beforehand and write them back at
                 // the end.
                 SetMember(b, GlobalObject(), "victim", ArrayOf({5, 3, 1, 4, 2}));
                 Eval(b, Invoke(Member(GlobalObject(), "victim"), "sort", {Script(kShrink)}));
             },
             Join(Member(GlobalObject(), "victim")))},
        {"holes sort last", "1,2,",
         Then(
             [](CBytecode& b) {
                 // Builds hole, 2, hole, 1. After sorting, the text "1,2," shows that the two
                 // empty places are still holes: as undefined elements they would add another
                 // separator and give "1,2,,".
                 Let(b, "h", CallNamed("@@new@@", {Global("Array"), Num(4)}));
                 SetMember(b, Var("h"), "3", Num(1));
                 SetMember(b, Var("h"), "1", Num(2));
                 Eval(b, Invoke(Var("h"), "sort", {}));
             },
             Invoke(Var("h"), "join", {Str(",")}))},
        {"sort on a non-array", "TypeError: Array.prototype.sort called on an object which is not an Array",
         Caught(Borrow("sort", Literal({}), {}))},
    };
    RunCases(cases, {}, CallbackGame);
}
