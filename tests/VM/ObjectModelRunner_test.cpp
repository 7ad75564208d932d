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
