#pragma once
// Helpers of the object model's runner tests: expressions of a script written with the bytecode
// assembler (numbers, texts, global names, member reads and writes, method calls, literals), the
// statements that print what they computed as "OUT:" lines, and the game that runs them with
// the object model on.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "VMRunnerSupport.h"

namespace om {

using namespace bc;

// An expression: leaves one .v item.
using Expr = std::function<void(CBytecode&)>;

inline Expr Num(double x)
{
    return [x](CBytecode& b) { b.PushD(x).Convert(D, V); };
}
inline Expr Str(const std::string& s)
{
    return [s](CBytecode& b) { b.PushS(s).Convert(S, V); };
}
inline Expr Bool(bool v)
{
    return [v](CBytecode& b) { b.PushB(v).Convert(B, V); };
}
inline Expr Member(const Expr& target, const std::string& name);
// A property of the global object, by name.
inline Expr Global(const std::string& name)
{
    return Member([](CBytecode& b) { b.Call("@@Global@@", 0); }, name);
}
inline Expr Var(const std::string& name)
{
    return [name](CBytecode& b) { b.PushVar(kSelf, name); };
}
inline Expr Undefined()
{
    return [](CBytecode& b) { b.Call("@@Null@@", 0).Popz(V).PushVar(kSelf, "never_set_undefined"); };
}
inline Expr Null()
{
    return [](CBytecode& b) { b.Call("@@Null@@", 0); };
}
// target.name
inline Expr Member(const Expr& target, const std::string& name)
{
    return [target, name](CBytecode& b) {
        b.PushS(name).Convert(S, V);
        target(b);
        b.PushVar(kStackKey, "member");
    };
}
// target[key] = value
inline void SetMember(CBytecode& c, const Expr& target, const std::string& name, const Expr& value)
{
    value(c);
    c.PushS(name).Convert(S, V);
    target(c);
    c.PopVar(kStackKey, "member", V);
}
// target.name(args...) with target as this
inline Expr Invoke(const Expr& target, const std::string& name, const std::vector<Expr>& args)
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
inline Expr CallValueOf(const Expr& function, const std::vector<Expr>& args)
{
    return [function, args](CBytecode& b) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            (*it)(b);
        b.PushImm(-1).Convert(I, V);
        function(b);
        b.CallValue(static_cast<int32_t>(args.size()));
    };
}
inline Expr CallNamed(const std::string& function, const std::vector<Expr>& args)
{
    return [function, args](CBytecode& b) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            (*it)(b);
        b.Call(function, static_cast<int32_t>(args.size()));
    };
}
// {name: value, ...}
inline Expr Literal(const std::vector<std::pair<std::string, Expr>>& pairs)
{
    std::vector<Expr> args;
    for (const auto& [name, value] : pairs) {
        args.push_back(Str(name));
        args.push_back(value);
    }
    return CallNamed("@@NewObject@@", args);
}
// [values...] as an array literal of the object model
inline Expr ArrayLiteral(const std::vector<Expr>& values) { return CallNamed("@@NewArray@@", values); }

inline void Let(CBytecode& c, const std::string& name, const Expr& value)
{
    value(c);
    c.PopVar(kSelf, name, V);
}

inline void Eval(CBytecode& c, const Expr& value)
{
    value(c);
    c.Popz(V);
}

// try { body } catch (e) { show e.name + ": " + e.message }
inline void ShowCaught(CBytecode& c, const std::function<void(CBytecode&)>& body)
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

// The value of an expression, or the "name: message" of the error it raised.
inline Expr Caught(const Expr& body)
{
    return [body](CBytecode& b) {
        const int handler = b.Label(), end = b.Label();
        b.TryHook(handler, -1);
        body(b);
        b.PopVar(kSelf, "caught_result", V);
        b.Call("@@try_unhook@@", 0).Popz(V).B(end);
        b.Mark(handler).PopVar(kSelf, "caught_error", V).Call("@@try_unhook@@", 0).Popz(V);
        CallValueOf(Global("String"), {Member(Var("caught_error"), "name")})(b);
        b.PushS(": ").Convert(S, V).Binary(Add, V, V);
        CallValueOf(Global("String"), {Member(Var("caught_error"), "message")})(b);
        b.Binary(Add, V, V);
        b.PopVar(kSelf, "caught_result", V);
        b.Call("@@finish_catch@@", 0).Popz(V);
        b.Mark(end);
        Var("caught_result")(b);
    };
}

inline Expr ObjectFn(const std::string& name, const std::vector<Expr>& args)
{
    return Invoke(Global("Object"), name, args);
}

// {value: v, writable: w, enumerable: e, configurable: c} with only the given fields.
inline Expr Descriptor(const std::vector<std::pair<std::string, Expr>>& fields) { return Literal(fields); }

// The further entries are function bodies, as the compiler lays out the functions of scripts.
inline BytecodeGame ObjectModelGame(const CBytecode& c, std::vector<BytecodeEntry> more = {})
{
    for (BytecodeEntry& e : more)
        e.functionBody = true;
    BytecodeGame game = RoomCodeGame(c, std::move(more));
    game.headerFlags |= 0x8000;
    return game;
}

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

inline void ExpectLines(const RunnerRun& r, const std::vector<std::string>& expected)
{
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    for (size_t i = 0; i < expected.size() || i < lines.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
            << "line " << i << "\n"
            << r.out << r.err;
}

// The text JSON.stringify prints (json-c's spaced form: "{ "a": 1 }", "[ 1, 2 ]", "[ ]", "/"
// escaped) for JSON written compactly.
inline std::string JsonText(const std::string& compact)
{
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < compact.size(); ++i) {
        const char ch = compact[i];
        if (inString) {
            if (ch == '\\' && i + 1 < compact.size()) {
                out += ch;
                out += compact[++i];
            } else {
                if (ch == '"')
                    inString = false;
                out += ch == '/' ? std::string("\\/") : std::string(1, ch);
            }
            continue;
        }
        switch (ch) {
        case '"':
            inString = true;
            out += ch;
            break;
        case '{':
        case '[':
            out += ch;
            out += ' ';
            break;
        case '}':
        case ']':
            if (out.empty() || out.back() != ' ')
                out += ' ';
            out += ch;
            break;
        case ',': out += ", "; break;
        case ':': out += ": "; break;
        default: out += ch; break;
        }
    }
    return out;
}

inline Expr This()
{
    return [](CBytecode& b) { b.Call("@@This@@", 0); };
}
inline Expr UndefinedValue() { return Global("undefined"); }
// A function object for script `index` (unbound).
inline Expr ScriptFunction(int32_t index)
{
    return [index](CBytecode& b) {
        b.PushD(100000 + index).Convert(D, V);
        Global("undefined")(b);
        b.Call("method", 2);
    };
}
inline Expr Descr(const Expr& object, const std::string& name)
{
    return ObjectFn("getOwnPropertyDescriptor", {object, Str(name)});
}
// "w e c" of a property's descriptor as 0/1 digits, and its value.
inline Expr Attributes(const Expr& object, const std::string& name)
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
inline Expr Compare(uint32_t kind, const Expr& left, const Expr& right)
{
    return [kind, left, right](CBytecode& b) {
        left(b);
        right(b);
        b.Compare(static_cast<Cmp>(kind), V, V).Convert(B, D).Convert(D, V);
    };
}
constexpr uint32_t kLess = 7, kGreater = 8, kLessEq = 9, kGreaterEq = 10, kIn = 11, kEq = 12, kNe = 13, kStrictNe = 14,
                   kStrictEq = 15;

} // namespace om
