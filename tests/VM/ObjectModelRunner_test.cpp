// The ECMAScript-style object model through the runner: bytecode programs written with the
// assembler reach Object, Array, Function.prototype, the error kinds and the global functions
// as the compiler's code does (global names, member reads, method calls through callv) and print
// what they computed ("OUT:" lines).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

// An expression: leaves one .v item.
using E = std::function<void(CBytecode&)>;

E Num(double x)
{
    return [x](CBytecode& b) { b.PushD(x).Convert(D, V); };
}
E Str(const std::string& s)
{
    return [s](CBytecode& b) { b.PushS(s).Convert(S, V); };
}
E Bool(bool v)
{
    return [v](CBytecode& b) { b.PushB(v).Convert(B, V); };
}
E Member(const E& target, const std::string& name);
// A property of the global object, by name.
E Global(const std::string& name)
{
    return Member([](CBytecode& b) { b.Call("@@Global@@", 0); }, name);
}
E Var(const std::string& name)
{
    return [name](CBytecode& b) { b.PushVar(kSelf, name); };
}
E Undefined()
{
    return [](CBytecode& b) { b.Call("@@Null@@", 0).Popz(V).PushVar(kSelf, "never_set_undefined"); };
}
E Null()
{
    return [](CBytecode& b) { b.Call("@@Null@@", 0); };
}
// target.name
E Member(const E& target, const std::string& name)
{
    return [target, name](CBytecode& b) {
        b.PushS(name).Convert(S, V);
        target(b);
        b.PushVar(kStackKey, "member");
    };
}
// target[key] = value
void SetMember(CBytecode& c, const E& target, const std::string& name, const E& value)
{
    value(c);
    c.PushS(name).Convert(S, V);
    target(c);
    c.PopVar(kStackKey, "member", V);
}
// target.name(args...) with target as this
E Invoke(const E& target, const std::string& name, const std::vector<E>& args)
{
    return [target, name, args](CBytecode& b) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            (*it)(b);
        target(b);
        Member(target, name)(b);
        b.CallValue(static_cast<int32_t>(args.size()));
    };
}
// function(args...) called with self as this
E CallValueOf(const E& function, const std::vector<E>& args)
{
    return [function, args](CBytecode& b) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            (*it)(b);
        b.PushImm(-1).Convert(I, V);
        function(b);
        b.CallValue(static_cast<int32_t>(args.size()));
    };
}
E CallNamed(const std::string& function, const std::vector<E>& args)
{
    return [function, args](CBytecode& b) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            (*it)(b);
        b.Call(function, static_cast<int32_t>(args.size()));
    };
}
// {name: value, ...}
E Literal(const std::vector<std::pair<std::string, E>>& pairs)
{
    std::vector<E> args;
    for (const auto& [name, value] : pairs) {
        args.push_back(Str(name));
        args.push_back(value);
    }
    return CallNamed("@@NewObject@@", args);
}
// [values...] as an array literal of the object model
E ArrayLiteral(const std::vector<E>& values) { return CallNamed("@@NewArray@@", values); }

void Let(CBytecode& c, const std::string& name, const E& value)
{
    value(c);
    c.PopVar(kSelf, name, V);
}

void Eval(CBytecode& c, const E& value)
{
    value(c);
    c.Popz(V);
}

// Prints "OUT:" and the text of the value.
void Show(CBytecode& c, const E& value)
{
    c.PushS("OUT:").Convert(S, V);
    value(c);
    c.Call("string", 1);
    c.Binary(Add, V, V);
    c.Call("show_debug_message", 1).Popz(V);
}

void ShowText(CBytecode& c, const std::string& text)
{
    c.PushS("OUT:" + text).Convert(S, V).Call("show_debug_message", 1).Popz(V);
}

// try { body } catch (e) { show e.name + ": " + e.message }
void ShowCaught(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    const int caught = c.Label(), end = c.Label();
    c.TryHook(caught, -1);
    body(c);
    ShowText(c, "no error");
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(caught).PopVar(kSelf, "caught_error", V).Call("@@try_unhook@@", 0).Popz(V);
    Show(c, [](CBytecode& b) {
        Member(Var("caught_error"), "name")(b);
        b.PushS(": ").Convert(S, V).Binary(Add, V, V);
        Member(Var("caught_error"), "message")(b);
        b.Binary(Add, V, V);
    });
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

E ObjectFn(const std::string& name, const std::vector<E>& args) { return Invoke(Global("Object"), name, args); }

// {value: v, writable: w, enumerable: e, configurable: c} with only the given fields.
E Descriptor(const std::vector<std::pair<std::string, E>>& fields) { return Literal(fields); }

BytecodeGame ObjectModelGame(const CBytecode& c, std::vector<BytecodeEntry> more = {})
{
    BytecodeGame game = RoomCodeGame(c, std::move(more));
    game.headerFlags |= 0x8000;
    return game;
}

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

void ExpectLines(const RunnerRun& r, const std::vector<std::string>& expected)
{
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    for (size_t i = 0; i < expected.size() || i < lines.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
            << "line " << i << "\n"
            << r.out << r.err;
}

} // namespace

// Smoke: the global object holds the built-in objects and plain objects print through toString.
TEST(ObjectModelRunner, BuiltInObjectsAreReachableFromBytecode)
{
    CBytecode c;
    Let(c, "o", Literal({{"a", Num(1)}}));
    Show(c, Invoke(Var("o"), "toString", {}));
    Show(c, Member(Invoke(Global("Object"), "keys", {Var("o")}), "length"));
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"[object Object]", "1"});
}

namespace {

E This()
{
    return [](CBytecode& b) { b.Call("@@This@@", 0); };
}
E UndefinedValue() { return Global("undefined"); }
// A function object for script `index` (unbound).
E ScriptFunction(int32_t index)
{
    return [index](CBytecode& b) {
        b.PushD(100000 + index).Convert(D, V);
        Global("undefined")(b);
        b.Call("method", 2);
    };
}
E Descr(const E& object, const std::string& name) { return ObjectFn("getOwnPropertyDescriptor", {object, Str(name)}); }
// "w e c" of a property's descriptor as 0/1 digits, and its value.
E Attributes(const E& object, const std::string& name)
{
    return [object, name](CBytecode& b) {
        Let(b, "attr_d", Descr(object, name));
        b.PushS("").Convert(S, V);
        for (const char* field : {"writable", "enumerable", "configurable"}) {
            Member(Var("attr_d"), field)(b);
            b.Call("real", 1).Call("string", 1).Binary(Add, V, V);
        }
        b.PushS("=").Convert(S, V).Binary(Add, V, V);
        Member(Var("attr_d"), "value")(b);
        b.Call("string", 1).Binary(Add, V, V);
    };
}
E Compare(uint32_t kind, const E& left, const E& right)
{
    return [kind, left, right](CBytecode& b) {
        left(b);
        right(b);
        b.Compare(static_cast<Cmp>(kind), V, V).Convert(B, D).Convert(D, V);
    };
}
constexpr uint32_t kLess = 7, kGreater = 8, kLessEq = 9, kGreaterEq = 10, kIn = 11, kEq = 12, kNe = 13, kStrictNe = 14,
                   kStrictEq = 15;

} // namespace

// Object.defineProperty with every combination of writable, enumerable and configurable: the
// attributes read back, [[Put]] keeps a read-only value, keys lists the enumerable ones, and
// redefinition is refused exactly when the property is not configurable.
TEST(ObjectModelRunner, DefinePropertyHonoursEveryAttributeCombination)
{
    CBytecode c;
    for (int bits = 0; bits < 8; ++bits) {
        const bool w = bits & 4, e = bits & 1, cf = bits & 2;
        Let(c, "o", CallValueOf(Global("Object"), {}));
        Eval(c, ObjectFn("defineProperty", {Var("o"), Str("x"),
                                           Descriptor({{"value", Num(1)}, {"writable", Bool(w)},
                                                       {"enumerable", Bool(e)}, {"configurable", Bool(cf)}})}));
        SetMember(c, Var("o"), "x", Num(2));
        Show(c, [&](CBytecode& b) {
            Attributes(Var("o"), "x")(b);
            b.PushS(" keys=").Convert(S, V).Binary(Add, V, V);
            Member(ObjectFn("keys", {Var("o")}), "length")(b);
            b.Call("string", 1).Binary(Add, V, V);
        });
        ShowCaught(c, [](CBytecode& b) {
            Eval(b, ObjectFn("defineProperty", {Var("o"), Str("x"), Descriptor({{"value", Num(5)}, {"enumerable", Bool(true)}})}));
        });
    }
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {
        "000=1 keys=0", "TypeError: NoMessage",
        "010=1 keys=1", "TypeError: NoMessage",
        "001=1 keys=0", "no error",
        "011=1 keys=1", "no error",
        "100=2 keys=0", "TypeError: NoMessage",
        "110=2 keys=1", "no error",
        "101=2 keys=0", "no error",
        "111=2 keys=1", "no error",
    });
}

namespace {

// The names a for-in loop over the object lists, joined by ",".
E ForInKeys(const E& object)
{
    return [object](CBytecode& b) {
        const int loop = b.Label(), done = b.Label();
        Let(b, "fi_keys", Str(""));
        Let(b, "fi_it", CallNamed("@@ForInIterator@@", {object}));
        b.Mark(loop);
        Let(b, "fi_k", CallNamed("@@ForInIteratorGetNext@@", {Var("fi_it")}));
        Compare(kStrictEq, CallNamed("@@typeof@@", {Var("fi_k")}), Str("undefined"))(b);
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bt(done);
        Var("fi_keys")(b);
        Var("fi_k")(b);
        b.Binary(Add, V, V).PushS(",").Convert(S, V).Binary(Add, V, V).PopVar(kSelf, "fi_keys", V);
        b.B(loop);
        b.Mark(done);
        Eval(b, CallNamed("@@ForInIteratorDelete@@", {Var("fi_it")}));
        Var("fi_keys")(b);
    };
}

E Has(const E& object, const std::string& name) { return Invoke(object, "hasOwnProperty", {Str(name)}); }

} // namespace

// Accessor properties: getters and setters run with the object as this, an inherited setter
// makes no own property, a missing getter reads undefined, and a non-configurable accessor keeps
// its functions while its own redefinition with the same ones succeeds.
TEST(ObjectModelRunner, AccessorsRunGettersAndSettersOnTheirObject)
{
    // Scripts of a game with the object model run once at start-up, with no base to read: the
    // getter answers 0 then.
    CBytecode getter; // return this.base === undefined ? 0 : this.base * 2
    {
        const int compute = getter.Label();
        Compare(kStrictEq, CallNamed("@@typeof@@", {Member(This(), "base")}), Str("undefined"))(getter);
        getter.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(compute);
        getter.PushD(0).Convert(D, V).Ret(V);
        getter.Mark(compute);
        Member(This(), "base")(getter);
        getter.PushD(2).Binary(Mul, D, V).Ret(V);
    }
    CBytecode setter; // this.stored = argument0
    SetMember(setter, This(), "stored", [](CBytecode& b) { b.PushArg(0); });
    setter.PushD(0).Convert(D, V).Ret(V);

    CBytecode c;
    Let(c, "get", ScriptFunction(0));
    Let(c, "set", ScriptFunction(1));
    Let(c, "get2", ScriptFunction(0));
    Let(c, "o", CallValueOf(Global("Object"), {}));
    SetMember(c, Var("o"), "base", Num(21));
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("v"), Descriptor({{"get", Var("get")}, {"set", Var("set")},
                                                                     {"enumerable", Bool(true)}, {"configurable", Bool(true)}})}));
    Show(c, Member(Var("o"), "v"));                                   // 42
    SetMember(c, Var("o"), "v", Num(7));
    Show(c, Member(Var("o"), "stored"));                              // 7
    Show(c, CallNamed("@@typeof@@", {Member(Descr(Var("o"), "v"), "set")})); // function
    // Without a getter the property reads undefined; without a setter a write does nothing.
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("w"), Descriptor({{"set", Var("set")}})}));
    Show(c, Member(Var("o"), "w"));                                   // undefined
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get")}})}));
    SetMember(c, Var("o"), "g", Num(1));
    Show(c, Member(Var("o"), "g"));                                   // 42
    // Non-configurable: the same getter again is accepted, another one refused.
    ShowCaught(c, [](CBytecode& b) { Eval(b, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get")}})})); });
    ShowCaught(c, [](CBytecode& b) { Eval(b, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get2")}})})); });
    // An inherited setter runs on the inheriting object and makes no own property.
    Let(c, "p", ObjectFn("create", {Var("o")}));
    SetMember(c, Var("p"), "v", Num(9));
    Show(c, Member(Var("p"), "stored"));                              // 9
    Show(c, Has(Var("p"), "v"));                                      // false
    Show(c, Has(Var("p"), "stored"));                                 // true
    Show(c, Member(Var("o"), "stored"));                              // 7
    // A data property turned into an accessor keeps its enumerable and configurable bits.
    Let(c, "q", CallValueOf(Global("Object"), {}));
    Eval(c, ObjectFn("defineProperty", {Var("q"), Str("d"), Descriptor({{"value", Num(1)}, {"enumerable", Bool(true)}, {"configurable", Bool(true)}})}));
    Eval(c, ObjectFn("defineProperty", {Var("q"), Str("d"), Descriptor({{"get", Var("get")}})}));
    Show(c, Member(ObjectFn("keys", {Var("q")}), "length"));          // 1
    Show(c, Member(Descr(Var("q"), "d"), "configurable"));

    BytecodeGame game = ObjectModelGame(c, {{"c_get", getter, 0, 0, 0}, {"c_set", setter, 0, 1, 0}});
    game.scripts = {{"scr_get", 1}, {"scr_set", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    ExpectLines(r, {"42", "7", "function", "undefined", "42", "no error", "TypeError: NoMessage", "9", "0", "1", "7", "1",
                    "1"});
}

// Prototype chains and instanceof over the error kinds, arrays and plain objects, with the
// TypeErrors of a right-hand side that is not a function.
TEST(ObjectModelRunner, PrototypeChainsAndInstanceOf)
{
    CBytecode c;
    auto instanceOf = [](const auto& value, const auto& function) { return CallNamed("@@instanceof@@", {function, value}); };
    Let(c, "e", CallValueOf(Global("TypeError"), {Str("x")}));
    Show(c, instanceOf(Var("e"), Global("TypeError")));
    Show(c, instanceOf(Var("e"), Global("Error")));
    Show(c, instanceOf(Var("e"), Global("RangeError")));
    Show(c, instanceOf(Var("e"), Global("Object")));
    Let(c, "a", CallValueOf(Global("Array"), {Num(1), Num(2), Num(3)}));
    Show(c, instanceOf(Var("a"), Global("Array")));
    Show(c, instanceOf(Var("a"), Global("Object")));
    Show(c, instanceOf(Num(5), Global("Object")));
    Show(c, Invoke(Global("Array"), "isArray", {Var("a")}));
    Show(c, Invoke(Global("Array"), "isArray", {Var("e")}));
    Let(c, "base", Literal({{"k", Num(1)}}));
    Let(c, "child", ObjectFn("create", {Var("base")}));
    Let(c, "grandchild", ObjectFn("create", {Var("child")}));
    Show(c, Member(Var("grandchild"), "k"));                                   // 1, two levels up
    Show(c, Invoke(Var("base"), "isPrototypeOf", {Var("grandchild")}));       // true
    Show(c, Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("grandchild")}), Var("child")));
    Show(c, Compare(kIn, Str("k"), Var("grandchild")));
    Let(c, "bare", ObjectFn("create", {Null()}));
    Show(c, Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("bare")}), CallNamed("@@NullObject@@", {})));
    ShowCaught(c, [&](CBytecode& b) { Eval(b, instanceOf(Var("e"), Var("base"))); });
    ShowCaught(c, [&](CBytecode& b) { Eval(b, instanceOf(Var("e"), Num(3))); });
    ShowCaught(c, [&](CBytecode& b) { Eval(b, ObjectFn("create", {Num(3)})); });
    // new through the helper: constructors and a value that is not one.
    Show(c, Member(CallNamed("@@new@@", {Global("TypeError"), Str("made")}), "message"));
    Show(c, Member(CallNamed("@@new@@", {Global("Array"), Num(4)}), "length"));
    ShowCaught(c, [&](CBytecode& b) { Eval(b, CallNamed("@@new@@", {Num(4)})); });
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"1", "1", "0", "1", "1", "1", "0", "1", "0", "1", "1", "1", "1", "1",
                    "TypeError: Trying to find instances of something which isn't a function (2)",
                    "TypeError: Trying to look for instances of something which isn't an object",
                    "TypeError: NoMessage", "made", "4",
                    "TypeError: Trying to construct something which isn't an object"});
}
