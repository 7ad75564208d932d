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

struct Case
{
    const char* what;
    const char* expect;
    Expr value;
};

// Runs the cases as one program and compares each printed line with its expectation.
void RunCases(const std::vector<Case>& cases, const std::function<void(CBytecode&)>& prelude = {},
              BytecodeGame (*makeGame)(const CBytecode&) = nullptr)
{
    CBytecode c;
    if (prelude)
        prelude(c);
    for (const Case& k : cases)
        Show(c, CallValueOf(Global("String"), {k.value}));
    const RunnerRun r = RunBytecodeGame(makeGame != nullptr ? makeGame(c) : ObjectModelGame(c));
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", cases[i].expect) << cases[i].what;
    EXPECT_EQ(lines.size(), cases.size()) << r.out << r.err;
}


Expr Same(const Expr& a, const Expr& b)
{
    return [a, b](CBytecode& c) {
        a(c);
        b(c);
        c.Compare(static_cast<Cmp>(15), V, V).Convert(B, D).Convert(D, V);
    };
}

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
    auto prelude = [](CBytecode& c) {
        SetMember(c, Global("kz"), "score", Num(42));
        Let(c, "inst", CallNamed("instance_create_depth", {Num(10), Num(20), Num(0), Num(0)}));
        Let(c, "inst2", CallNamed("instance_create_depth", {Num(1), Num(2), Num(0), Num(0)}));
        SetMember(c, Var("inst"), "y", Num(33));
        Let(c, "proto", ObjectFn("getPrototypeOf", {Var("inst")}));
        Let(c, "plain", Literal({}));
        Eval(c, ObjectFn("defineProperty", {Var("plain"), Str("x"), Descr(Var("proto"), "x")}));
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
        {"Array.prototype", "1", Same(Member(Global("Array"), "prototype"), ObjectFn("getPrototypeOf", {ArrayLiteral({})}))},
        {"Object.prototype", "1", Same(Member(Global("Object"), "prototype"), ObjectFn("getPrototypeOf", {Literal({})}))},
        {"TypeError.prototype.name", "TypeError", Member(Member(Global("TypeError"), "prototype"), "name")},
        {"Number.prototype.constructor", "1",
         Same(Member(Member(Global("Number"), "prototype"), "constructor"), Global("Number"))},
        {"Array.prototype is read-only", "0",
         Same(Member(Global("Array"), "prototype"), Num(5))},
    };
    RunCases(cases, prelude, GameWithObject);
}
