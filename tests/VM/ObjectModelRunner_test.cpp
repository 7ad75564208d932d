// The ECMAScript-style object model through the runner: bytecode programs written with the
// assembler reach Object, Array, Function.prototype, the error kinds and the global functions
// as the compiler's code does (global names, member reads, method calls through callv) and print
// what they computed ("OUT:" lines).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "VMRunnerSupport.h"
#include "ObjectModelScript.h"

using namespace om;

// Object.defineProperty with every combination of writable, enumerable and configurable: the
// attributes read back, [[Put]] keeps a read-only value, keys lists the enumerable ones, and
// redefinition is refused exactly when the property is not configurable.
TEST(ObjectModelRunner, DefinePropertyHonoursEveryAttributeCombination)
{
    // The C++ loop below runs while the program is assembled, so the bytecode holds eight unrolled
    // copies of the same steps, one for each combination, and prints two lines for each copy: 16
    // in total.
    CBytecode c;
    for (int bits = 0; bits < 8; ++bits) {
        // The printed digits stand for writable, enumerable and configurable in that order, while
        // the bits are weighted 4, 1 and 2. The expected lines therefore run 000, 010, 001, 011,
        // 100, 110, 101, 111 rather than counting up in binary: bits = 1 sets enumerable alone and
        // prints 010. Changing a mask here reorders the list at the end of the test.
        const bool w = bits & 4, e = bits & 1, cf = bits & 2;
        // Each pass needs its own object. An "x" left non-configurable by the pass before would
        // refuse the next definition.
        Let(c, "o", CallValueOf(Global("Object"), {}));
        Eval(c, ObjectFn("defineProperty", {Var("o"), Str("x"),
                                            Descriptor({{"value", Num(1)},
                                                        {"writable", Bool(w)},
                                                        {"enumerable", Bool(e)},
                                                        {"configurable", Bool(cf)}})}));
        // The write raises nothing in either case. The value shown next tells whether it was kept:
        // 1 when writable is false, 2 when it is true.
        SetMember(c, Var("o"), "x", Num(2));
        Show(c, [&](CBytecode& b) {
            // Attributes leaves the digits, "=" and the value as one text, and the rest is
            // appended to it, giving for example "010=1 keys=1" for bits = 1.
            Attributes(Var("o"), "x")(b);
            b.PushS(" keys=").Convert(S, V).Binary(Add, V, V);
            Member(ObjectFn("keys", {Var("o")}), "length")(b);
            // The length is a number, so it is turned into text before it is joined to the text
            // already on the stack.
            b.Call("string", 1).Binary(Add, V, V);
        });
        // This redefinition asks for value 5 and enumerable true. A configurable property accepts
        // it. Of the non-configurable ones, 000 and 100 refuse the change of enumerable and 010
        // refuses a new value for a read-only property. 110 passes, since it is enumerable already
        // and a writable property may change its value.
        ShowCaught(c, [](CBytecode& b) {
            Eval(b, ObjectFn("defineProperty",
                             {Var("o"), Str("x"), Descriptor({{"value", Num(5)}, {"enumerable", Bool(true)}})}));
        });
    }
    // The expected lines come in pairs, the attributes and key count first and the outcome of the
    // redefinition second.
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {
                       "000=1 keys=0",
                       "TypeError: NoMessage",
                       "010=1 keys=1",
                       "TypeError: NoMessage",
                       "001=1 keys=0",
                       "no error",
                       "011=1 keys=1",
                       "no error",
                       "100=2 keys=0",
                       "TypeError: NoMessage",
                       "110=2 keys=1",
                       "no error",
                       "101=2 keys=0",
                       "no error",
                       "111=2 keys=1",
                       "no error",
                   });
}

namespace {

// Scripts of a game with the object model run once at start-up, where this has no "base":
// they answer 0 then.
void GuardBase(CBytecode& b)
{
    // The guard must be emitted before the body it protects, into the same CBytecode. It leaves
    // nothing on the stack, so the body starts as if it stood alone.
    const int compute = b.Label();
    Compare(kStrictEq, CallNamed("@@typeof@@", {Member(This(), "base")}), Str("undefined"))(b);
    // The comparison's answer is made a number and tested against 1. Bf leaves for the compute
    // label when "base" exists, and falling through means it is undefined.
    b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(compute);
    // The 0 is pushed as a double and has to become a value first, because Ret is given the type
    // V.
    b.PushD(0).Convert(D, V).Ret(V);
    // Whatever the caller emits after GuardBase lands behind this label and runs only when "base"
    // is defined.
    b.Mark(compute);
}

// The names a for-in loop over the object lists, joined by ",".
Expr ForInKeys(const Expr& object)
{
    // The object expression is captured by copy because the returned lambda runs after ForInKeys
    // has returned. It leaves the joined names on the stack. The fi_ variables have fixed names,
    // so one such loop emitted inside another would overwrite the outer loop's state.
    return [object](CBytecode& b) {
        // The labels are made at emission time, so using the same expression twice gives two
        // separate pairs of jump targets.
        const int loop = b.Label(), done = b.Label();
        Let(b, "fi_keys", Str(""));
        Let(b, "fi_it", CallNamed("@@ForInIterator@@", {object}));
        b.Mark(loop);
        // The end of the listing is an undefined name, which the typeof test below detects. That
        // makes the loop work for an object with no names as well: the first fetch already leaves
        // it.
        Let(b, "fi_k", CallNamed("@@ForInIteratorGetNext@@", {Var("fi_it")}));
        Compare(kStrictEq, CallNamed("@@typeof@@", {Var("fi_k")}), Str("undefined"))(b);
        b.Call("real", 1).PushD(1).Compare(Eq, D, V).Bt(done);
        Var("fi_keys")(b);
        Var("fi_k")(b);
        // The comma is added after each name and not between names, so two names give "a,b," and
        // none gives an empty text. The splitting in the for-in test relies on that last comma.
        b.Binary(Add, V, V).PushS(",").Convert(S, V).Binary(Add, V, V).PopVar(kSelf, "fi_keys", V);
        b.B(loop);
        b.Mark(done);
        // The iterator is released after the loop and before the result is pushed, so that the
        // names are the last thing left on the stack.
        Eval(b, CallNamed("@@ForInIteratorDelete@@", {Var("fi_it")}));
        Var("fi_keys")(b);
    };
}

// The answer is shown as 1 or 0, which is how the expected lines of the tests write it.
Expr Has(const Expr& object, const std::string& name) { return Invoke(object, "hasOwnProperty", {Str(name)}); }

} // namespace

// Accessor properties: getters and setters run with the object as this, an inherited setter
// makes no own property, a missing getter reads undefined, and a non-configurable accessor keeps
// its functions while its own redefinition with the same ones succeeds.
TEST(ObjectModelRunner, AccessorsRunGettersAndSettersOnTheirObject)
{
    CBytecode getter; // return this.base === undefined ? 0 : this.base * 2
    {
        // The getter is also run once at start-up without a "base". The guard returns 0 there, so
        // the multiplication below is not reached with an undefined operand.
        GuardBase(getter);
        Member(This(), "base")(getter);
        getter.PushD(2).Binary(Mul, D, V).Ret(V);
    }
    CBytecode setter; // this.stored = argument0
    // The setter stores under another name than the property it serves. Writing to "v" from here
    // would call the setter again.
    SetMember(setter, This(), "stored", [](CBytecode& b) { b.PushArg(0); });
    setter.PushD(0).Convert(D, V).Ret(V);

    CBytecode c;
    // The number is a place in the game's script table, filled in at the end of this test: 0 is
    // scr_get and 1 is scr_set.
    Let(c, "get", ScriptFunction(0));
    Let(c, "set", ScriptFunction(1));
    // This is a second function made from the same script as "get". It serves to show below that
    // accessors are compared as functions and not by the script they run.
    Let(c, "get2", ScriptFunction(0));
    Let(c, "o", CallValueOf(Global("Object"), {}));
    // The getter doubles this, so reading "v" gives 21 * 2 = 42.
    SetMember(c, Var("o"), "base", Num(21));
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("v"),
                                        Descriptor({{"get", Var("get")},
                                                    {"set", Var("set")},
                                                    {"enumerable", Bool(true)},
                                                    {"configurable", Bool(true)}})}));
    Show(c, Member(Var("o"), "v")); // 42
    // The write goes through the setter, which leaves 7 in "stored". The getter does not look at
    // that, so "v" itself would still read 42.
    SetMember(c, Var("o"), "v", Num(7));
    Show(c, Member(Var("o"), "stored"));                                     // 7
    // The property descriptor read back from the object carries the setter itself, hence
    // "function" as its type.
    Show(c, CallNamed("@@typeof@@", {Member(Descr(Var("o"), "v"), "set")})); // function
    // Without a getter the property reads undefined; without a setter a write does nothing.
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("w"), Descriptor({{"set", Var("set")}})}));
    Show(c, Member(Var("o"), "w")); // undefined
    // Neither enumerable nor configurable is given, so both become false. The two redefinitions
    // further down depend on "g" being non-configurable.
    Eval(c, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get")}})}));
    // There is no setter, so the write is dropped without an error and the next line still reads
    // 42 from the getter.
    SetMember(c, Var("o"), "g", Num(1));
    Show(c, Member(Var("o"), "g")); // 42
    // Non-configurable: the same getter again is accepted, another one refused.
    ShowCaught(c, [](CBytecode& b) {
        Eval(b, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get")}})}));
    });
    // get2 runs the same script but is another function, so this counts as a change and a
    // non-configurable property refuses it with a TypeError.
    ShowCaught(c, [](CBytecode& b) {
        Eval(b, ObjectFn("defineProperty", {Var("o"), Str("g"), Descriptor({{"get", Var("get2")}})}));
    });
    // An inherited setter runs on the inheriting object and makes no own property.
    Let(c, "p", ObjectFn("create", {Var("o")}));
    // "v" is found on the prototype "o", and its setter runs with "p" as this. "stored" becomes an
    // own property of "p" with 9, while the one of "o" keeps the 7 written earlier.
    SetMember(c, Var("p"), "v", Num(9));
    Show(c, Member(Var("p"), "stored")); // 9
    Show(c, Has(Var("p"), "v"));         // false
    Show(c, Has(Var("p"), "stored"));    // true
    Show(c, Member(Var("o"), "stored")); // 7
    // A data property turned into an accessor keeps its enumerable and configurable bits.
    Let(c, "q", CallValueOf(Global("Object"), {}));
    Eval(c, ObjectFn("defineProperty",
                     {Var("q"), Str("d"),
                      Descriptor({{"value", Num(1)}, {"enumerable", Bool(true)}, {"configurable", Bool(true)}})}));
    // The descriptor names only a getter. Enumerable and configurable are absent and so keep the
    // true they had, which the key count of 1 and the shown 1 confirm. Had they fallen back to
    // false, as for a new property, the count would be 0.
    Eval(c, ObjectFn("defineProperty", {Var("q"), Str("d"), Descriptor({{"get", Var("get")}})}));
    Show(c, Member(ObjectFn("keys", {Var("q")}), "length")); // 1
    Show(c, Member(Descr(Var("q"), "d"), "configurable"));

    // The extra codes are numbered from 1, so c_get is code 1 and c_set code 2 in the script table
    // below. The position in that table is what ScriptFunction uses. The setter is declared with
    // one argument and the getter with none.
    BytecodeGame game = ObjectModelGame(c, {{"c_get", getter, 0, 0, 0}, {"c_set", setter, 0, 1, 0}});
    game.scripts = {{"scr_get", 1}, {"scr_set", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    ExpectLines(r, {"42", "7", "function", "undefined", "42", "no error", "TypeError: NoMessage", "9", "0", "1", "7",
                    "1", "1"});
}

// Prototype chains and instanceof over the error kinds, arrays and plain objects, with the
// TypeErrors of a right-hand side that is not a function.
TEST(ObjectModelRunner, PrototypeChainsAndInstanceOf)
{
    CBytecode c;
    // The helper takes the value first, as it is written in a script, and swaps the two because
    // @@instanceof@@ expects the function before the value.
    auto instanceOf = [](const auto& value, const auto& function) {
        return CallNamed("@@instanceof@@", {function, value});
    };
    // The error is made by a plain call without new and must still have the full chain: TypeError,
    // Error and Object answer 1 in the lines below, while its sibling RangeError answers 0.
    Let(c, "e", CallValueOf(Global("TypeError"), {Str("x")}));
    Show(c, instanceOf(Var("e"), Global("TypeError")));
    Show(c, instanceOf(Var("e"), Global("Error")));
    Show(c, instanceOf(Var("e"), Global("RangeError")));
    Show(c, instanceOf(Var("e"), Global("Object")));
    Let(c, "a", CallValueOf(Global("Array"), {Num(1), Num(2), Num(3)}));
    Show(c, instanceOf(Var("a"), Global("Array")));
    Show(c, instanceOf(Var("a"), Global("Object")));
    // A plain number has no prototype chain to search, so the answer is 0 and not an error. Errors
    // are kept for a wrong right-hand side.
    Show(c, instanceOf(Num(5), Global("Object")));
    Show(c, Invoke(Global("Array"), "isArray", {Var("a")}));
    Show(c, Invoke(Global("Array"), "isArray", {Var("e")}));
    Let(c, "base", Literal({{"k", Num(1)}}));
    // The chain is grandchild, child, base. Neither of the two created objects has properties of
    // its own, so "k" can only be found by walking up both levels.
    Let(c, "child", ObjectFn("create", {Var("base")}));
    Let(c, "grandchild", ObjectFn("create", {Var("child")}));
    Show(c, Member(Var("grandchild"), "k"));                            // 1, two levels up
    Show(c, Invoke(Var("base"), "isPrototypeOf", {Var("grandchild")})); // true
    Show(c, Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("grandchild")}), Var("child")));
    Show(c, Compare(kIn, Str("k"), Var("grandchild")));
    // An object created from null has no prototype at all. Asking for it must give the engine's
    // null object, which is why the comparison is with @@NullObject@@ and not with undefined.
    Let(c, "bare", ObjectFn("create", {Null()}));
    Show(c, Compare(kStrictEq, ObjectFn("getPrototypeOf", {Var("bare")}), CallNamed("@@NullObject@@", {})));
    // The two bad right-hand sides give different messages: an object that is not a function is
    // refused as "isn't a function (2)", and a number as "isn't an object".
    ShowCaught(c, [&](CBytecode& b) { Eval(b, instanceOf(Var("e"), Var("base"))); });
    ShowCaught(c, [&](CBytecode& b) { Eval(b, instanceOf(Var("e"), Num(3))); });
    ShowCaught(c, [&](CBytecode& b) { Eval(b, ObjectFn("create", {Num(3)})); });
    // new through the helper: constructors and a value that is not one.
    Show(c, Member(CallNamed("@@new@@", {Global("TypeError"), Str("made")}), "message"));
    // A single numeric argument is a length and not an element, so this array has length 4.
    Show(c, Member(CallNamed("@@new@@", {Global("Array"), Num(4)}), "length"));
    ShowCaught(c, [&](CBytecode& b) { Eval(b, CallNamed("@@new@@", {Num(4)})); });
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"1",
                    "1",
                    "0",
                    "1",
                    "1",
                    "1",
                    "0",
                    "1",
                    "0",
                    "1",
                    "1",
                    "1",
                    "1",
                    "1",
                    "TypeError: Trying to find instances of something which isn't a function (2)",
                    "TypeError: Trying to look for instances of something which isn't an object",
                    "TypeError: NoMessage",
                    "made",
                    "4",
                    "TypeError: Trying to construct something which isn't an object"});
}

// freeze, seal and preventExtensions on plain objects and on arrays: the tests look at every own
// property, writes to frozen properties and elements are dropped, and a sealed object keeps
// accepting writes to its existing properties.
TEST(ObjectModelRunner, FreezeAndSealObjectsAndArrays)
{
    CBytecode c;
    // The state is three digits: frozen, sealed, extensible. A new object with a property reads
    // 001, a sealed one with a writable property 010, and a frozen one 110, since being frozen
    // implies being sealed.
    auto state = [](const Expr& object) {
        return [object](CBytecode& b) {
            ObjectFn("isFrozen", {object})(b);
            // Each boolean is made a number first so that its text is a single digit, and the
            // texts are then joined from left to right.
            b.Call("real", 1).Call("string", 1);
            ObjectFn("isSealed", {object})(b);
            b.Call("real", 1).Call("string", 1).Binary(Add, V, V);
            ObjectFn("isExtensible", {object})(b);
            b.Call("real", 1).Call("string", 1).Binary(Add, V, V);
        };
    };
    Let(c, "o", Literal({{"a", Num(1)}}));
    // "hidden" is writable but neither enumerable nor configurable. It makes the later checks fail
    // if seal, freeze or their tests walk the enumerable names only.
    Eval(c, ObjectFn("defineProperty",
                     {Var("o"), Str("hidden"), Descriptor({{"value", Num(2)}, {"writable", Bool(true)}})}));
    Show(c, state(Var("o"))); // 001
    // Blocking new properties alone does not seal the object, because "a" is still configurable,
    // so the second digit stays 0 too.
    Eval(c, ObjectFn("preventExtensions", {Var("o")}));
    Show(c, state(Var("o"))); // 000: writable properties remain
    Eval(c, ObjectFn("seal", {Var("o")}));
    Show(c, state(Var("o"))); // 010: the non-enumerable one is writable still
    // Sealing takes away configurable but not writable, so this write is kept. The next one would
    // add a property to an object that is not extensible and is dropped without an error.
    SetMember(c, Var("o"), "a", Num(5));
    SetMember(c, Var("o"), "fresh", Num(1));
    Show(c, Member(Var("o"), "a"));  // 5
    Show(c, Has(Var("o"), "fresh")); // 0
    Eval(c, ObjectFn("freeze", {Var("o")}));
    Show(c, state(Var("o"))); // 110
    // Writes to frozen properties are dropped silently, both for the enumerable "a" and for
    // "hidden". The same change asked for through defineProperty below raises a TypeError.
    SetMember(c, Var("o"), "a", Num(9));
    SetMember(c, Var("o"), "hidden", Num(9));
    Show(c, Member(Var("o"), "a"));      // 5
    Show(c, Member(Var("o"), "hidden")); // 2
    ShowCaught(c, [](CBytecode& b) {
        Eval(b, ObjectFn("defineProperty", {Var("o"), Str("a"), Descriptor({{"value", Num(6)}})}));
    });

    // Arrays: the elements are own properties too.
    Let(c, "arr", CallValueOf(Global("Array"), {Num(1), Num(2)}));
    Eval(c, ObjectFn("seal", {Var("arr")}));
    Show(c, state(Var("arr"))); // 010
    // A sealed array still accepts writes to the elements it has, as a sealed object does for its
    // properties.
    SetMember(c, Var("arr"), "0", Num(10));
    Show(c, Member(Var("arr"), "0")); // 10
    Eval(c, ObjectFn("freeze", {Var("arr")}));
    Show(c, state(Var("arr"))); // 110
    // Element 1 exists but is read-only by now, and index 5 would both add an element and grow the
    // length to 6. Both writes are dropped, so the element and the length each still read 2.
    SetMember(c, Var("arr"), "1", Num(20));
    SetMember(c, Var("arr"), "5", Num(20));
    Show(c, Member(Var("arr"), "1"));      // 2
    Show(c, Member(Var("arr"), "length")); // 2
    ShowCaught(c, [](CBytecode& b) {
        Eval(b, ObjectFn("defineProperty", {Var("arr"), Str("0"), Descriptor({{"value", Num(3)}})}));
    });
    // An empty object: frozen exactly when it is not extensible.
    Let(c, "empty", CallValueOf(Global("Object"), {}));
    // With no properties to check, the tests for frozen and sealed depend on extensibility alone.
    // The state jumps from 001 to 110 by preventExtensions, without freeze or seal being called.
    Show(c, state(Var("empty"))); // 001
    Eval(c, ObjectFn("preventExtensions", {Var("empty")}));
    Show(c, state(Var("empty"))); // 110
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"001", "000", "010", "5", "0", "110", "5", "2", "TypeError: NoMessage", "010", "10", "110", "2",
                    "2", "TypeError: NoMessage", "001", "110"});
}

// for-in lists own names first, then the prototypes' names that nothing nearer shadows (whatever
// the shadowing value and whether it is enumerable), never internal names, and the elements of
// array literals but not those written by array operations.
TEST(ObjectModelRunner, ForInOrderAndShadowing)
{
    CBytecode c;
    Let(c, "proto", Literal({{"a", Num(1)}, {"b", Num(2)}}));
    Let(c, "o", ObjectFn("create", {Var("proto")}));
    // "b" now exists on both the object and its prototype and must be listed once, at its place
    // among the own names. With "c" that makes three names, the inherited "a" last.
    SetMember(c, Var("o"), "b", Num(3)); // another value
    SetMember(c, Var("o"), "c", Num(4));
    Show(c, ForInKeys(Var("o")));
    Let(c, "same", ObjectFn("create", {Var("proto")}));
    // The own "a" holds the same 1 as the prototype's. Comparing values instead of names would
    // wrongly treat it as inherited and change the order.
    SetMember(c, Var("same"), "a", Num(1)); // the same value
    Show(c, ForInKeys(Var("same")));
    Let(c, "hiding", ObjectFn("create", {Var("proto")}));
    // The own "a" is not enumerable because the descriptor does not say so. It is not listed
    // itself and still hides the prototype's enumerable "a", which leaves "b,".
    Eval(c, ObjectFn("defineProperty", {Var("hiding"), Str("a"), Descriptor({{"value", Num(7)}})}));
    Show(c, ForInKeys(Var("hiding")));
    Show(c, ForInKeys(ArrayLiteral({Num(5), Num(6)})));
    // These are the same elements as in the literal above, but stored by the Array function. They
    // are not listed, so the expected text is empty where the literal gives "0,1,".
    Show(c, ForInKeys(CallValueOf(Global("Array"), {Num(5), Num(6)})));
    Show(c, ForInKeys(CallValueOf(Global("TypeError"), {Str("m")})));
    Show(c, CallNamed("@@typeof@@", {CallNamed("@@ForInIterator@@", {Null()})}));
    // Null has no iterator, and the line before shows that undefined takes its place. Deleting
    // that must pass quietly, since an error here would keep the last line from being printed.
    Eval(c, CallNamed("@@ForInIteratorDelete@@", {CallNamed("@@ForInIterator@@", {Null()})}));
    Show(c, Member(ObjectFn("getOwnPropertyNames", {ArrayLiteral({Num(5)})}), "length")); // "0" and "length"
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    // The lines are checked one by one instead of with ExpectLines, because the order of several
    // own names is not fixed.
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 8u) << r.out << r.err;
    // Despite its name, this lambda only splits and keeps the listed order, which the checks below
    // depend on. The text must be empty or end in a comma, as ForInKeys writes it: "b,c,a," moves
    // at from 0 to 2, 4 and 6, where it meets the size. Without the last comma, find gives npos
    // and npos + 1 wraps to 0.
    auto sorted = [](std::string keys) {
        std::vector<std::string> names;
        for (size_t at = 0; at < keys.size();) {
            const size_t comma = keys.find(',', at);
            names.push_back(keys.substr(at, comma - at));
            at = comma + 1;
        }
        return names;
    };
    // Own names before inherited ones; each name once.
    const std::vector<std::string> first = sorted(lines[0]);
    // The size is asserted before the elements are read, as the indexing below would otherwise run
    // past a short list.
    ASSERT_EQ(first.size(), 3u) << lines[0];
    EXPECT_EQ(first[2], "a");
    // The own names "b" and "c" may come in either order. Only their place before the inherited
    // "a" is fixed.
    EXPECT_TRUE((first[0] == "b" && first[1] == "c") || (first[0] == "c" && first[1] == "b")) << lines[0];
    const std::vector<std::string> second = sorted(lines[1]);
    ASSERT_EQ(second.size(), 2u) << lines[1];
    EXPECT_EQ(second[0], "a");
    EXPECT_EQ(second[1], "b");
    EXPECT_EQ(lines[2], "b,");
    EXPECT_EQ(lines[3], "0,1,");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "undefined");
    EXPECT_EQ(lines[7], "2");
}

// Error objects: every kind called with and without new, their read-only name, message and
// callstack, toString, errors the engine raises caught by try blocks, and the RangeErrors of
// sizes from scripts.
TEST(ObjectModelRunner, ErrorsAreThrownAndCaughtWithTheirNamesAndMessages)
{
    CBytecode c;
    // Each kind is called without new, and its own toString must put its name in front:
    // "RangeError" gives "RangeError: bad".
    for (const char* kind :
         {"Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError"})
        Show(c, Invoke(CallValueOf(Global(kind), {Str("bad")}), "toString", {}));
    Let(c, "e", CallValueOf(Global("Error"), {}));
    // With no message the separator is left out too, so the text is "Error" and not "Error: ".
    Show(c, Invoke(Var("e"), "toString", {})); // Error
    Show(c, Member(Var("e"), "message"));      // ""
    // The write is dropped without an error. "message" was empty before, and the next line shows
    // that it stays empty.
    SetMember(c, Var("e"), "message", Str("changed"));
    Show(c, Member(Var("e"), "message")); // still ""
    Show(c, ForInKeys(Var("e")));         // nothing listed
    Show(c, [](CBytecode& b) {
        // If the empty name were taken over, the text below would lose its "TypeError" part.
        Let(b, "n", CallValueOf(Global("TypeError"), {Str("x")}));
        SetMember(b, Var("n"), "name", Str(""));
        Invoke(Var("n"), "toString", {})(b); // name is read-only: "TypeError: x"
    });
    // toString on a prototype (class "[[Error]]") is refused.
    ShowCaught(c, [](CBytecode& b) {
        Eval(b, Invoke(ObjectFn("getPrototypeOf", {CallValueOf(Global("TypeError"), {})}), "toString", {}));
    });
    // Thrown and caught as values.
    ShowCaught(c, [](CBytecode& b) {
        // The thrown object arrives at the handler as it was made, with its own name and message,
        // giving "SyntaxError: thrown".
        Eval(b, CallNamed("@@throw@@", {CallValueOf(Global("SyntaxError"), {Str("thrown")})}));
    });
    // Raised by the engine's objects.
    ShowCaught(c, [](CBytecode& b) { Eval(b, CallValueOf(Global("Array"), {Num(-1)})); });
    // A single numeric argument has to be a whole number that fits an unsigned 32-bit length. -1,
    // 1.5 and 4294967296 (2^32, one more than the largest such number) each break this in another
    // way and all give a RangeError.
    ShowCaught(c, [](CBytecode& b) { Eval(b, CallValueOf(Global("Array"), {Num(1.5)})); });
    ShowCaught(c, [](CBytecode& b) { Eval(b, CallValueOf(Global("Array"), {Num(4294967296.0)})); });
    ShowCaught(c, [](CBytecode& b) {
        Let(b, "big", CallValueOf(Global("Array"), {}));
        // 4294967295 is a legal length by the 32-bit rule, so this RangeError comes from the limit
        // of the store and not from the check of the number.
        SetMember(b, Var("big"), "length", Num(4294967295.0)); // far past what a store may hold
    });
    ShowCaught(c, [](CBytecode& b) {
        Let(b, "frac", CallValueOf(Global("Array"), {}));
        // The length setter applies the check for valid lengths as well, here to a negative
        // number.
        SetMember(b, Var("frac"), "length", Num(-2));
    });
    ShowCaught(c, [](CBytecode& b) { Eval(b, ObjectFn("keys", {Num(1)})); });
    // The missing global gives nothing that could be constructed, so the error is the one that
    // @@new@@ raises for a value that is not an object, and not one about an unknown name.
    ShowCaught(c, [](CBytecode& b) { Eval(b, CallNamed("@@new@@", {Global("no_such_constructor")})); });
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"Error: bad",
                    "EvalError: bad",
                    "RangeError: bad",
                    "ReferenceError: bad",
                    "SyntaxError: bad",
                    "TypeError: bad",
                    "URIError: bad",
                    "Error",
                    "",
                    "",
                    "",
                    "TypeError: x",
                    "TypeError: NoMessage",
                    "SyntaxError: thrown",
                    "RangeError: NoMessage",
                    "RangeError: NoMessage",
                    "RangeError: NoMessage",
                    "RangeError: NoMessage",
                    "RangeError: NoMessage",
                    "TypeError: NoMessage",
                    "TypeError: Trying to construct something which isn't an object"});
}

// Function.prototype: toString, call and apply with this and arguments (apply's length read as a
// 32-bit count), and bind calling its target with the bound this and arguments first.
TEST(ObjectModelRunner, FunctionPrototypeCallApplyAndBind)
{
    CBytecode sum; // return this.base + argument0 * 10 + argument1 (0 at the start-up run)
    // At start-up there is neither a "base" nor an argument. The guard returns before either is
    // used.
    GuardBase(sum);
    Member(This(), "base")(sum);
    // The first argument is weighted by 10 so that the digits of the result show which argument
    // came first: 100 + 2 * 10 + 3 = 123, where swapped arguments would give 132.
    sum.PushArg(0).PushD(10).Binary(Mul, D, V).Binary(Add, V, V).PushArg(1).Binary(Add, V, V).Ret(V);
    CBytecode c;
    Let(c, "f", ScriptFunction(0));
    Let(c, "t", Literal({{"base", Num(100)}}));
    Show(c, Invoke(Var("f"), "call", {Var("t"), Num(2), Num(3)}));                  // 123
    Show(c, Invoke(Var("f"), "apply", {Var("t"), ArrayLiteral({Num(4), Num(5)})})); // 145
    // An array-like object is enough for apply. Its length 2.5 is read as 2, so "0" and "1" are
    // passed and the result is 100 + 6 * 10 + 7 = 167.
    Let(c, "fake", Literal({{"length", Num(2.5)}, {"0", Num(6)}, {"1", Num(7)}, {"2", Num(8)}}));
    Show(c, Invoke(Var("f"), "apply", {Var("t"), Var("fake")})); // 167
    ShowCaught(c, [](CBytecode& b) { Eval(b, Invoke(Var("f"), "apply", {Var("t"), Num(3)})); });
    // The bound 9 comes before the arguments of the later call, so calling with 1 gives 100 + 9 *
    // 10 + 1 = 191. Had the call's argument come first, it would be 119.
    Let(c, "g", Invoke(Var("f"), "bind", {Var("t"), Num(9)}));
    Show(c, CallValueOf(Var("g"), {Num(1)})); // 191
    Show(c, Member(Var("g"), "length"));      // 0 (target length 0)
    // Reading "caller" of a bound function is refused with a TypeError and does not answer
    // undefined.
    ShowCaught(c, [](CBytecode& b) { Eval(b, Member(Var("g"), "caller")); });
    // Object is itself a function, so its prototype is the object that holds the functions' shared
    // methods. Its toString is borrowed below: for "f" it answers the script's text, and for the
    // plain struct "t" it raises a TypeError.
    Let(c, "fp", ObjectFn("getPrototypeOf", {Global("Object")}));
    Show(c, Invoke(Member(Var("fp"), "toString"), "call", {Var("f")}));
    ShowCaught(c, [](CBytecode& b) { Eval(b, Invoke(Member(Var("fp"), "toString"), "call", {Var("t")})); });
    // Here "call" is itself invoked with the number 1 as its this, which reaches the check that
    // its target is callable.
    ShowCaught(c, [](CBytecode& b) { Eval(b, Invoke(Member(Var("f"), "call"), "call", {Num(1)})); });
    Show(c, CallValueOf(Global("Function"), {})); // undefined
    // The script is declared with two arguments, and its code is number 1 because the main program
    // comes before it.
    BytecodeGame game = ObjectModelGame(c, {{"c_sum", sum, 0, 2, 0}});
    game.scripts = {{"scr_sum", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    ExpectLines(r, {"123", "145", "167", "TypeError: Second argument to Function.prototype.apply is not an object",
                    "191", "0", "TypeError: NoMessage", "function scr_sum() {}", "TypeError: NoMessage",
                    "TypeError: Using Function.prototype.call on a non-callable object", "undefined"});
}

namespace {

// Num gives a double, so this and the next helper are needed to put the integer kinds on the stack
// inside a value. The cases with == use them to show that 5 compares equal whichever kind holds
// it.
Expr Int32(int32_t n)
{
    return [n](CBytecode& b) { b.PushI(n).Convert(I, V); };
}
Expr Int64(int64_t n)
{
    return [n](CBytecode& b) { b.PushL(n).Convert(L, V); };
}
// The argument carries the sign and must not be 0: 0 * HUGE_VAL is NaN and not an infinity.
Expr Infinity(double sign)
{
    return [sign](CBytecode& b) { b.PushD(sign * HUGE_VAL).Convert(D, V); };
}

} // namespace

// The comparison instructions of the object model: abstract and strict equality and the
// relational comparison over the kinds, with the engine's keep-as-is rules (1 === true, a struct
// converted with the Number hint, the left conversion retried once) and int32/int64 operands read
// as numbers by ==.
TEST(ObjectModelRunner, EqualityAndRelationalComparisonTables)
{
    // This script serves as both valueOf and toString of one object. Since it answers an object,
    // neither method yields a primitive and the conversion has to fail. The counter tells how many
    // times it was tried.
    CBytecode objectish; // returns a new object and counts the calls in global.calls (once set)
    {
        const int count = objectish.Label();
        Compare(kStrictEq, CallNamed("@@typeof@@", {Member([](CBytecode& g) { g.Call("@@Global@@", 0); }, "calls")}),
                Str("undefined"))(objectish);
        // As long as global.calls is undefined the script answers at once without counting, which
        // covers the run at start-up. The test turns counting on by setting the counter to 0.
        objectish.Call("real", 1).PushD(1).Compare(Eq, D, V).Bf(count);
        objectish.Call("@@NewObject@@", 0).Ret(V);
        objectish.Mark(count);
    }
    SetMember(
        objectish, [](CBytecode& b) { b.Call("@@Global@@", 0); }, "calls",
        [](CBytecode& b) {
            // The old count is read and written back raised by one, and after that the script
            // answers a new object just as the uncounted path does.
            Member([](CBytecode& g) { g.Call("@@Global@@", 0); }, "calls")(b);
            b.PushD(1).Binary(Add, D, V);
        });
    objectish.Call("@@NewObject@@", 0).Ret(V);

    struct Case
    {
        // The text names the case in a failure message. It is not evaluated, so it has to be kept
        // in step with the expression by hand.
        const char* what;
        const char* expect;
        Expr value;
    };
    // This has the same content as "s" but is built anew where the case runs. It shows that ==
    // compares structs by identity: "s" equals itself and not this one.
    const Expr s1 = Literal({{"k", Num(1)}});
    // Text is ordered by characters, with bytes as the fallback for malformed UTF-8. The bytes C1
    // 81 are an overlong form of "A", which would sort before "B". As bytes, C1 is greater than
    // 42, so the answer is 0. Two texts compare as text and a text with a number as numbers, hence
    // '10' < '9' is 1 and '10' < 9 is 0. NaN makes both <= and >= answer 0, so neither may be
    // computed as the negation of the opposite comparison.
    const std::vector<Case> cases = {
        {"null == undefined", "1", Compare(kEq, Null(), UndefinedValue())},
        {"undefined == null", "1", Compare(kEq, UndefinedValue(), Null())},
        {"null == 0", "0", Compare(kEq, Null(), Num(0))},
        {"undefined == 0", "0", Compare(kEq, UndefinedValue(), Num(0))},
        {"undefined == false", "0", Compare(kEq, UndefinedValue(), Bool(false))},
        {"NaN == NaN", "0", Compare(kEq, Global("NaN"), Global("NaN"))},
        {"NaN != NaN", "1", Compare(kNe, Global("NaN"), Global("NaN"))},
        {"0 == -0", "1", Compare(kEq, Num(0), Num(-0.0))},
        {"'1' == 1", "1", Compare(kEq, Str("1"), Num(1))},
        {"1 == '1'", "1", Compare(kEq, Num(1), Str("1"))},
        {"true == 1", "1", Compare(kEq, Bool(true), Num(1))},
        {"'1' == true", "1", Compare(kEq, Str("1"), Bool(true))},
        {"'2' == true", "0", Compare(kEq, Str("2"), Bool(true))},
        {"'' == 0", "1", Compare(kEq, Str(""), Num(0))},
        {"'abc' == 'abc'", "1", Compare(kEq, Str("abc"), Str("abc"))},
        {"int32 5 == 5", "1", Compare(kEq, Int32(5), Num(5))},
        {"int64 5 == int32 5", "1", Compare(kEq, Int64(5), Int32(5))},
        {"int32 5 == '5'", "1", Compare(kEq, Int32(5), Str("5"))},
        {"1 === true", "1", Compare(kStrictEq, Num(1), Bool(true))},
        {"'1' === 1", "0", Compare(kStrictEq, Str("1"), Num(1))},
        {"'1' !== 1", "1", Compare(kStrictNe, Str("1"), Num(1))},
        {"NaN === NaN", "0", Compare(kStrictEq, Global("NaN"), Global("NaN"))},
        {"null === undefined", "0", Compare(kStrictEq, Null(), UndefinedValue())},
        {"struct == same struct", "1", [](CBytecode& b) { Compare(kEq, Var("s"), Var("s"))(b); }},
        {"struct === same struct", "1", [](CBytecode& b) { Compare(kStrictEq, Var("s"), Var("s"))(b); }},
        {"struct == equal struct", "0", [s1](CBytecode& b) { Compare(kEq, Var("s"), s1)(b); }},
        {"array == itself", "0", [](CBytecode& b) { Compare(kEq, Var("arr"), Var("arr"))(b); }},
        {"'abc' < 'abd'", "1", Compare(kLess, Str("abc"), Str("abd"))},
        {"'ab' < 'abc'", "1", Compare(kLess, Str("ab"), Str("abc"))},
        {"'abc' < 'ab'", "0", Compare(kLess, Str("abc"), Str("ab"))},
        {"'abc' < 'abc'", "0", Compare(kLess, Str("abc"), Str("abc"))},
        {"U+FFFD < U+1F600", "1", Compare(kLess, Str("a\xEF\xBF\xBD"), Str("a\xF0\x9F\x98\x80"))},
        {"overlong text by bytes", "0", Compare(kLess, Str("a\xC1\x81"), Str("aB"))},
        {"'10' < '9'", "1", Compare(kLess, Str("10"), Str("9"))},
        {"'10' < 9", "0", Compare(kLess, Str("10"), Num(9))},
        {"NaN < 1", "0", Compare(kLess, Global("NaN"), Num(1))},
        {"1 < NaN", "0", Compare(kLess, Num(1), Global("NaN"))},
        {"NaN <= NaN", "0", Compare(kLessEq, Global("NaN"), Global("NaN"))},
        {"NaN >= NaN", "0", Compare(kGreaterEq, Global("NaN"), Global("NaN"))},
        {"-Infinity < 0", "1", Compare(kLess, Infinity(-1), Num(0))},
        {"0 < Infinity", "1", Compare(kLess, Num(0), Infinity(1))},
        {"Infinity < Infinity", "0", Compare(kLess, Infinity(1), Infinity(1))},
        {"2 > 1", "1", Compare(kGreater, Num(2), Num(1))},
        {"2 <= 2", "1", Compare(kLessEq, Num(2), Num(2))},
        {"3 >= 4", "0", Compare(kGreaterEq, Num(3), Num(4))},
        {"null < 1", "1", Compare(kLess, Null(), Num(1))},
        {"'k' in struct", "1", [](CBytecode& b) { Compare(kIn, Str("k"), Var("s"))(b); }},
    };
    CBytecode c;
    // "s" and "arr" must be set before the cases are emitted, because several of them read these
    // variables when they run.
    Let(c, "s", Literal({{"k", Num(1)}}));
    Let(c, "arr", CallNamed("@@NewKZLArray@@", {Num(1)}));
    // Each case prints one line, so the position in the output is the index in the table.
    for (const Case& k : cases)
        Show(c, k.value);
    // An object whose valueOf and toString both answer objects: on the left of == both run twice
    // before the TypeError, on the right once.
    Let(c, "odd", Literal({{"valueOf", ScriptFunction(0)}, {"toString", ScriptFunction(0)}}));
    // Counting starts here. The counter must be set before "odd" is compared, or the script would
    // take its uncounted path.
    SetMember(
        c, [](CBytecode& b) { b.Call("@@Global@@", 0); }, "calls", Num(0));
    ShowCaught(c, [](CBytecode& b) { Eval(b, Compare(kEq, Var("odd"), Num(1))); });
    // The count is 4: the left side is converted twice, and each conversion tries both valueOf and
    // toString.
    Show(c, Member([](CBytecode& g) { g.Call("@@Global@@", 0); }, "calls"));
    // The counter is reset so that the next comparison is counted alone. There the object stands
    // on the right, is converted once, and gives 2.
    SetMember(
        c, [](CBytecode& b) { b.Call("@@Global@@", 0); }, "calls", Num(0));
    ShowCaught(c, [](CBytecode& b) { Eval(b, Compare(kEq, Num(1), Var("odd"))); });
    Show(c, Member([](CBytecode& g) { g.Call("@@Global@@", 0); }, "calls"));
    // The relational comparison has its own message for a failed conversion. The number of calls
    // is not shown here.
    ShowCaught(c, [](CBytecode& b) { Eval(b, Compare(kLess, Var("odd"), Num(1))); });

    BytecodeGame game = ObjectModelGame(c, {{"c_objectish", objectish, 0, 0, 0}});
    game.scripts = {{"scr_objectish", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // The five lines after the table are three caught errors and two counts. The size is asserted
    // first so that the indexing below stays within the list.
    ASSERT_EQ(lines.size(), cases.size() + 5) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
    EXPECT_EQ(lines[cases.size()], "TypeError: Failed to convert left-hand-side of == to a primitive.");
    EXPECT_EQ(lines[cases.size() + 1], "4");
    EXPECT_EQ(lines[cases.size() + 2], "TypeError: Failed to convert right-hand-side of == to a primitive.");
    EXPECT_EQ(lines[cases.size() + 3], "2");
    EXPECT_EQ(lines[cases.size() + 4], "TypeError: Comparison failed to convert left argument to primitive value.");
}

// Cases of the ECMAScript 5 conformance suite for Object.defineProperty, the Array length,
// parseInt, parseFloat and ==, as one table run by the runner. Numbers are shown through String,
// so they read as ECMAScript writes them.
TEST(ObjectModelRunner, EcmaScriptConformanceCases)
{
    struct Case
    {
        const char* what;
        const char* expect;
        // Unlike the tables of the other tests this one holds functions, so a case can run several
        // statements first. It must leave exactly one value on the stack for Show.
        std::function<void(CBytecode&)> run; // leaves the shown value
    };
    // The value is shown through String, so -0.5 or 1e999 read in script notation. A raw
    // comparison reads "0" here, while one passed through "bool" first reads "true" or "false".
    auto text = [](const Expr& value) { return CallValueOf(Global("String"), {value}); };
    // The body must leave nothing on the stack, because nothing is popped after it. Both paths
    // store their text in cc_result and meet at the end label, where it is read back, so the stack
    // has the same depth whether an error came or not.
    auto caught = [](const std::function<void(CBytecode&)>& body) {
        return [body](CBytecode& b) {
            const int handler = b.Label(), end = b.Label();
            b.TryHook(handler, -1);
            body(b);
            // On the normal path the handler is removed before the jump to the end. Left in place,
            // it would catch errors of later cases.
            b.Call("@@try_unhook@@", 0).Popz(V);
            Str("no error")(b);
            b.PopVar(kSelf, "cc_result", V).B(end);
            // The error is on the stack when the handler starts, so it is stored before anything
            // else is called. The handler is removed on this path as well.
            b.Mark(handler).PopVar(kSelf, "cc_error", V).Call("@@try_unhook@@", 0).Popz(V);
            // Only the name is kept, so the table expects "TypeError" without a message.
            Member(Var("cc_error"), "name")(b);
            b.PopVar(kSelf, "cc_result", V);
            b.Call("@@finish_catch@@", 0).Popz(V);
            b.Mark(end);
            Var("cc_result")(b);
        };
    };
    // Eval drops the object that defineProperty answers, which keeps the stack empty as caught
    // requires. The arguments are copied because the lambda runs after this call has returned.
    auto define = [](const Expr& object, const std::string& name, const Expr& descriptor) {
        return [=](CBytecode& b) { Eval(b, ObjectFn("defineProperty", {object, Str(name), descriptor})); };
    };
    // The variable "o" is replaced by a new object, so that a property "p" frozen by one case
    // cannot affect the next.
    auto fresh = [](CBytecode& b) { Let(b, "o", CallValueOf(Global("Object"), {})); };
    auto parseInt = [text](const std::string& s, const Expr& radix) {
        return text(CallValueOf(Global("parseInt"), {Str(s), radix}));
    };
    auto parseInt1 = [text](const std::string& s) { return text(CallValueOf(Global("parseInt"), {Str(s)})); };
    auto parseFloat = [text](const std::string& s) { return text(CallValueOf(Global("parseFloat"), {Str(s)})); };

    // The cases run in this order in one program, and some build on the one before. "gap reads
    // undefined" uses the array "a" of "write past the end", and the array of "length shortened"
    // goes on into the next two cases, with its length going from 4 to 2, to 10 and then to 1.
    // Moving or removing one of these changes what the others see.
    const std::vector<Case> cases = {
        // 15.2.3.6: redefinitions of a non-writable, non-configurable property.
        {"same NaN accepted", "no error", caught([=](CBytecode& b) {
             // Absent attributes default to false, so the second definition meets a read-only,
             // non-configurable property. It passes because NaN counts as the same value as NaN
             // here, although == says otherwise.
             fresh(b);
             define(Var("o"), "p", Descriptor({{"value", Global("NaN")}}))(b);
             define(Var("o"), "p", Descriptor({{"value", Global("NaN")}}))(b);
         })},
        {"+0 then -0 refused", "TypeError", caught([=](CBytecode& b) {
             // The two zeros are equal under == but are different values for a redefinition, so
             // this one is refused.
             fresh(b);
             define(Var("o"), "p", Descriptor({{"value", Num(0)}}))(b);
             define(Var("o"), "p", Descriptor({{"value", Num(-0.0)}}))(b);
         })},
        {"writable made true refused", "TypeError", caught([=](CBytecode& b) {
             fresh(b);
             define(Var("o"), "p", Descriptor({{"value", Num(1)}}))(b);
             define(Var("o"), "p", Descriptor({{"writable", Bool(true)}}))(b);
         })},
        {"empty descriptor on a frozen property", "no error", caught([=](CBytecode& b) {
             fresh(b);
             // A descriptor that names nothing asks for no change and is accepted even on a fixed
             // property.
             define(Var("o"), "p", Descriptor({{"value", Num(1)}}))(b);
             define(Var("o"), "p", Descriptor({}))(b);
         })},
        {"value absent keeps the value", "3",
         [=](CBytecode& b) {
             fresh(b);
             // The property is configurable, so the second definition may set enumerable. It has
             // no value field, and the 3 must survive instead of becoming undefined.
             define(Var("o"), "p",
                    Descriptor({{"value", Num(3)}, {"writable", Bool(true)}, {"configurable", Bool(true)}}))(b);
             define(Var("o"), "p", Descriptor({{"enumerable", Bool(true)}}))(b);
             text(Member(Var("o"), "p"))(b);
         }},
        {"non-object target", "TypeError", caught([=](CBytecode& b) { define(Num(1), "p", Descriptor({}))(b); })},
        {"getter not callable", "TypeError", caught([=](CBytecode& b) {
             fresh(b);
             define(Var("o"), "p", Descriptor({{"get", Num(5)}}))(b);
         })},
        {"value and get together", "TypeError", caught([=](CBytecode& b) {
             fresh(b);
             // The presence of "get" decides and not its value: an undefined getter beside a value
             // is still a mix of data and accessor fields.
             define(Var("o"), "p", Descriptor({{"value", Num(1)}, {"get", UndefinedValue()}}))(b);
         })},
        {"not extensible", "TypeError", caught([=](CBytecode& b) {
             fresh(b);
             // The object is empty, so the definition would have to add "p", which is what a
             // non-extensible object refuses.
             Eval(b, ObjectFn("preventExtensions", {Var("o")}));
             define(Var("o"), "p", Descriptor({{"value", Num(1)}}))(b);
         })},
        {"answers the object", "1",
         [=](CBytecode& b) {
             fresh(b);
             Compare(kStrictEq, ObjectFn("defineProperty", {Var("o"), Str("p"), Descriptor({})}), Var("o"))(b);
         }},
        {"absent attributes default to false", "000=undefined",
         [=](CBytecode& b) {
             fresh(b);
             define(Var("o"), "p", Descriptor({}))(b);
             Attributes(Var("o"), "p")(b);
         }},
        // 15.4: the length of arrays.
        {"write past the end", "6",
         [=](CBytecode& b) {
             Let(b, "a", CallValueOf(Global("Array"), {}));
             // Writing index 5 of an empty array makes the length 5 + 1 = 6 and leaves indices 0
             // to 4 as gaps.
             SetMember(b, Var("a"), "5", Num(1));
             text(Member(Var("a"), "length"))(b);
         }},
        {"gap reads undefined", "undefined", [=](CBytecode& b) { text(Member(Var("a"), "2"))(b); }},
        {"length shortened", "2,undefined",
         [=](CBytecode& b) {
             Let(b, "a", CallValueOf(Global("Array"), {Num(1), Num(2), Num(3), Num(4)}));
             // Shortening to 2 removes the elements from index 2 on, so index 3, which held 4,
             // reads undefined afterwards.
             SetMember(b, Var("a"), "length", Num(2));
             text(Member(Var("a"), "length"))(b);
             b.PushS(",").Convert(S, V).Binary(Add, V, V);
             text(Member(Var("a"), "3"))(b);
             b.Binary(Add, V, V);
         }},
        {"length lengthened", "10,undefined",
         [=](CBytecode& b) {
             // Lengthening adds no elements: index 9 lies within the new length and still reads
             // undefined.
             SetMember(b, Var("a"), "length", Num(10));
             text(Member(Var("a"), "length"))(b);
             b.PushS(",").Convert(S, V).Binary(Add, V, V);
             text(Member(Var("a"), "9"))(b);
             b.Binary(Add, V, V);
         }},
        {"length through defineProperty", "1",
         [=](CBytecode& b) {
             define(Var("a"), "length", Descriptor({{"value", Num(1)}}))(b);
             text(Member(Var("a"), "length"))(b);
         }},
        {"new Array(3) has holes", "3,0",
         [=](CBytecode& b) {
             // The length is 3, but no element exists yet, so hasOwnProperty answers 0 for "0".
             Let(b, "h", CallNamed("@@new@@", {Global("Array"), Num(3)}));
             text(Member(Var("h"), "length"))(b);
             b.PushS(",").Convert(S, V).Binary(Add, V, V);
             Has(Var("h"), "0")(b);
             b.Call("real", 1).Call("string", 1).Binary(Add, V, V);
         }},
        {"Array('a')", "1", [=](CBytecode& b) { text(Member(CallValueOf(Global("Array"), {Str("a")}), "length"))(b); }},
        {"index 2^32-1 is a name", "0,1",
         [=](CBytecode& b) {
             Let(b, "n", CallValueOf(Global("Array"), {}));
             // The largest array index is 2^32 - 2, since the length must stay one above it and
             // within 32 bits. 4294967295 is therefore an ordinary property name: it can be read
             // back, and the length remains 0.
             SetMember(b, Var("n"), "4294967295", Num(1));
             text(Member(Var("n"), "length"))(b);
             b.PushS(",").Convert(S, V).Binary(Add, V, V);
             text(Member(Var("n"), "4294967295"))(b);
             b.Binary(Add, V, V);
         }},
        {"keys of an array", "0,1",
         [=](CBytecode& b) {
             Let(b, "k", ObjectFn("keys", {ArrayLiteral({Num(7), Num(8)})}));
             // The keys are already text, so they are joined without a conversion.
             Member(Var("k"), "0")(b);
             b.PushS(",").Convert(S, V).Binary(Add, V, V);
             Member(Var("k"), "1")(b);
             b.Binary(Add, V, V);
         }},
        // 15.1.2.2 and 15.1.2.3.
        {"parseInt 0x1A", "26", parseInt1("0x1A")},
        {"parseInt 0x1A 16", "26", parseInt("0x1A", Num(16))},
        {"parseInt 0x1A 10", "0", parseInt("0x1A", Num(10))},
        {"parseInt -12abc", "-12", parseInt1("-12abc")},
        {"parseInt abc", "NaN", parseInt1("abc")},
        {"parseInt radix 1", "NaN", parseInt("1", Num(1))},
        {"parseInt radix 37", "NaN", parseInt("1", Num(37))},
        {"parseInt 4294967297", "4294967297", parseInt1("4294967297")},
        {"parseInt NBSP 5", "5",
         parseInt1("\xC2\xA0"
                   "5")},
        {"parseInt VT 5", "NaN",
         parseInt1("\x0B"
                   "5")},
        {"parseInt 11 2", "3", parseInt("11", Num(2))},
        {"parseInt z 36", "35", parseInt("z", Num(36))},
        {"parseInt 1e3", "1", parseInt1("1e3")},
        {"parseFloat 3.5e2x", "350", parseFloat("3.5e2x")},
        {"parseFloat .5", "0.5", parseFloat(".5")},
        {"parseFloat 0x10", "16", parseFloat("0x10")},
        {"parseFloat inf", "Infinity", parseFloat("inf")},
        {"parseFloat 1e999", "Infinity", parseFloat("1e999")},
        {"parseFloat -1e999", "-Infinity", parseFloat("-1e999")},
        {"parseFloat 1e-999", "0", parseFloat("1e-999")},
        {"parseFloat -.5e1", "-5", parseFloat("-.5e1")},
        {"parseFloat abc", "NaN", parseFloat("abc")},
        {"isNaN abc", "true", text(CallValueOf(Global("isNaN"), {Str("abc")}))},
        {"isFinite 1e3", "true", text(CallValueOf(Global("isFinite"), {Str("1e3")}))},
        {"isFinite Infinity", "false", text(CallValueOf(Global("isFinite"), {Global("Infinity")}))},
        // 11.9.3.
        {"'' == '0'", "0", text(Compare(kEq, Str(""), Str("0")))},
        {"0 == ''", "true", text([](CBytecode& b) {
             Compare(kEq, Num(0), Str(""))(b);
             b.Call("bool", 1);
         })},
        {"'0' == false", "true", text([](CBytecode& b) {
             Compare(kEq, Str("0"), Bool(false))(b);
             b.Call("bool", 1);
         })},
        {"' \\t\\r\\n ' == 0", "true", text([](CBytecode& b) {
             // A text of nothing but white space converts to 0, as the empty text does.
             Compare(kEq, Str(" \t\r\n "), Num(0))(b);
             b.Call("bool", 1);
         })},
        {"'0x10' == 16", "true", text([](CBytecode& b) {
             Compare(kEq, Str("0x10"), Num(16))(b);
             b.Call("bool", 1);
         })},
        {"'1e1' == 10", "true", text([](CBytecode& b) {
             Compare(kEq, Str("1e1"), Num(10))(b);
             b.Call("bool", 1);
         })},
        {"null == false", "false", text([](CBytecode& b) {
             // Null is equal only to itself and undefined. It is not converted to 0, although
             // false is.
             Compare(kEq, Null(), Bool(false))(b);
             b.Call("bool", 1);
         })},
    };
    CBytecode c;
    for (const Case& k : cases)
        Show(c, k.run);
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // The count is asserted before the comparison by index. An error that ends the program early
    // shows up here together with its output.
    ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
}

// Printing a struct calls its "toString": the engine's text form for plain structs, a script's
// answer for a struct that has its own, "[object ...]" from Object.prototype in a game with the
// object model.
TEST(ObjectModelRunner, PrintingAStructCallsItsToString)
{
    CBytecode named; // return "custom " + this.tag
    named.PushS("custom ").Convert(S, V);
    Member(This(), "tag")(named);
    // "tag" holds the number 7 in this test and has to become text before it can be joined to
    // "custom ".
    named.Call("string", 1).Binary(Add, V, V).Ret(V);
    // The same program is built into two games, one without the object model and one with it, so
    // that the differing first line comes from the game and not from the script.
    auto program = [](CBytecode& c) {
        // One member: the order of several follows the property map's storage, not their creation.
        Let(c, "plain", Literal({{"b", Str("x")}}));
        Show(c, Var("plain"));
        // The struct's own "toString" must win over the default of either kind of game, so the
        // second line is "custom 7" both times.
        Let(c, "own", Literal({{"tag", Num(7)}, {"toString", ScriptFunction(0)}}));
        Show(c, Var("own"));
        Eval(c, CallNamed("show_debug_message", {Var("own")})); // printed as it is, not through "OUT:"
    };
    {
        CBytecode c;
        program(c);
        BytecodeGame game = RoomCodeGame(c, {{"c_named", named, 0, 0, 0}});
        game.scripts = {{"scr_named", 1}};
        const RunnerRun r = RunBytecodeGame(game);
        REQUIRE_RUN(r);
        ExpectLines(r, {"{ b : \"x\" }", "custom 7"});
        // The newline before the text sets this apart from the "OUT:" line with the same words, so
        // the check proves that show_debug_message printed the struct through its own toString as
        // well.
        EXPECT_NE(r.out.find("\ncustom 7\n"), std::string::npos) << r.out;
    }
    {
        CBytecode c;
        program(c);
        BytecodeGame game = ObjectModelGame(c, {{"c_named", named, 0, 0, 0}});
        game.scripts = {{"scr_named", 1}};
        const RunnerRun r = RunBytecodeGame(game);
        REQUIRE_RUN(r);
        ExpectLines(r, {"[object Object]", "custom 7"});
    }
}

// The global object holds the built-in objects, itself as "global", the engine object "kz" with
// every built-in function and constant, and the resource object mapping asset names to indices.
TEST(ObjectModelRunner, GlobalObjectEngineObjectAndResources)
{
    CBytecode c;
    Let(c, "o", Literal({{"a", Num(1)}}));
    Show(c, Invoke(Var("o"), "toString", {}));
    Show(c, Member(Invoke(Global("Object"), "keys", {Var("o")}), "length"));
    // The member "global" must be the very object that @@Global@@ gives and not a copy, hence the
    // strict comparison.
    Show(c, Compare(kStrictEq, Global("global"), [](CBytecode& b) { b.Call("@@Global@@", 0); }));
    Show(c, Invoke(Global("kz"), "max", {Num(3), Num(8), Num(5)}));
    Show(c, Member(Global("kz"), "c_red"));
    // A built-in function seen as an object reports -1 as its length here and not a count of its
    // parameters.
    Show(c, Member(Member(Global("kz"), "max"), "length"));
    // The asset name is looked up as a member and gives its index, which is 0 for this room.
    Show(c, Member(Global("resource"), "rm"));
    Show(c, CallValueOf(Global("String"), {Global("Infinity")}));
    Show(c, CallValueOf(Global("Boolean"), {Str("")}));
    // Two separately made Boolean objects are compared through their chain: the prototype of one
    // must also be the prototype of the other, whatever value they hold.
    Show(c, Invoke(ObjectFn("getPrototypeOf", {CallNamed("@@new@@", {Global("Boolean"), Num(1)})}), "isPrototypeOf",
                   {CallNamed("@@new@@", {Global("Boolean"), Num(0)})}));
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    ExpectLines(r, {"[object Object]", "1", "1", "8", "255", "-1", "0", "Infinity", "0", "1"});
}

namespace {

// The function is called as a method of the global Math object, so Math is its this value. The
// "class" case needs that, as toString answers "[object Math]" from it.
Expr MathCall(const std::string& name, const std::vector<Expr>& args) { return Invoke(Global("Math"), name, args); }

} // namespace

// Each case is computed by the runner and shown through String. The table concentrates on the
// edges: missing arguments, signed zeros, infinities, NaN and numbers past the 32-bit range.
TEST(ObjectModelRunner, MathConstantsAndFunctions)
{
    // "value" is the bare expression. The conversion to text is added when the cases are emitted,
    // so "expect" is written in script notation.
    struct Case
    {
        const char* what;
        const char* expect;
        Expr value;
    };
    auto text = [](const Expr& value) { return CallValueOf(Global("String"), {value}); };
    // The sign of a zero shows through atan2(zero, -1): pi for +0, -pi for -0.
    auto zeroSign = [](const Expr& zero) { return MathCall("atan2", {zero, Num(-1)}); };
    const Expr nan = Global("NaN");
    // Some answers differ from the C functions or from ECMAScript. pow(1, Infinity) is NaN where C
    // gives 1. round takes halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and it
    // answers 0 for NaN and Infinity. max() and min() without arguments give the infinity that any
    // number beats. 2^31 + 1 is odd but does not fit 32 signed bits, so the powers of -1 and
    // -Infinity lose their sign if the exponent is cut to an int.
    const std::vector<Case> cases = {
        {"PI", "3.141592653589793", Member(Global("Math"), "PI")},
        {"E", "2.718281828459045", Member(Global("Math"), "E")},
        {"SQRT1_2", "0.7071067811865476", Member(Global("Math"), "SQRT1_2")},
        {"class", "[object Math]", MathCall("toString", {})},
        {"abs()", "NaN", MathCall("abs", {})},
        {"abs('-3')", "3", MathCall("abs", {Str("-3")})},
        {"abs(-0) is +0", "3.141592653589793", zeroSign(MathCall("abs", {Num(-0.0)}))},
        {"floor(-1.5)", "-2", MathCall("floor", {Num(-1.5)})},
        {"ceil(1.2)", "2", MathCall("ceil", {Num(1.2)})},
        {"sqrt(16)", "4", MathCall("sqrt", {Num(16)})},
        {"sqrt()", "NaN", MathCall("sqrt", {})},
        {"log(1)", "0", MathCall("log", {Num(1)})},
        {"atan2(1)", "NaN", MathCall("atan2", {Num(1)})},
        {"atan2(1, 0)", "1.5707963267948966", MathCall("atan2", {Num(1), Num(0)})},
        {"max()", "-Infinity", MathCall("max", {})},
        {"min()", "Infinity", MathCall("min", {})},
        {"max(3, '8', 5)", "8", MathCall("max", {Num(3), Str("8"), Num(5)})},
        {"min(4, 2, 9)", "2", MathCall("min", {Num(4), Num(2), Num(9)})},
        {"max(1, NaN, 3)", "NaN", MathCall("max", {Num(1), nan, Num(3)})},
        {"max(-0, 0) keeps -0", "-3.141592653589793", zeroSign(MathCall("max", {Num(-0.0), Num(0)}))},
        {"pow(NaN, 0)", "1", MathCall("pow", {nan, Num(0)})},
        {"pow(1, Infinity)", "NaN", MathCall("pow", {Num(1), Infinity(1)})},
        {"pow(0.5, -Infinity)", "Infinity", MathCall("pow", {Num(0.5), Infinity(-1)})},
        {"pow(-8, 1/3)", "NaN", MathCall("pow", {Num(-8), Num(1.0 / 3.0)})},
        {"pow(-0, -3)", "-Infinity", MathCall("pow", {Num(-0.0), Num(-3)})},
        {"pow(-0, 3) is -0", "-3.141592653589793", zeroSign(MathCall("pow", {Num(-0.0), Num(3)}))},
        {"pow(-Infinity, 3)", "-Infinity", MathCall("pow", {Infinity(-1), Num(3)})},
        {"pow(-Infinity, -2) is +0", "3.141592653589793", zeroSign(MathCall("pow", {Infinity(-1), Num(-2)}))},
        {"pow(-2, 3)", "-8", MathCall("pow", {Num(-2), Num(3)})},
        {"pow(2, 0.5)", "1.4142135623730951", MathCall("pow", {Num(2), Num(0.5)})},
        // Integer and odd tests hold past the 32-bit range.
        {"pow(-2, 2^40)", "Infinity", MathCall("pow", {Num(-2), Num(1099511627776.0)})},
        {"pow(-1, 2^31 + 1)", "-1", MathCall("pow", {Num(-1), Num(2147483649.0)})},
        {"pow(-Infinity, 2^31 + 1)", "-Infinity", MathCall("pow", {Infinity(-1), Num(2147483649.0)})},
        {"pow(2)", "NaN", MathCall("pow", {Num(2)})},
        {"round(2.5)", "2", MathCall("round", {Num(2.5)})},
        {"round(3.5)", "4", MathCall("round", {Num(3.5)})},
        {"round(-2.5)", "-2", MathCall("round", {Num(-2.5)})},
        {"round(0.5)", "0", MathCall("round", {Num(0.5)})},
        {"round(-0.5)", "0", MathCall("round", {Num(-0.5)})},
        {"round(2.6)", "3", MathCall("round", {Num(2.6)})},
        {"round(NaN)", "0", MathCall("round", {nan})},
        {"round(Infinity)", "0", MathCall("round", {Infinity(1)})},
        // Past the 32-bit range the rounded double is kept.
        {"round(1e10 + 0.4)", "10000000000", MathCall("round", {Num(1e10 + 0.4)})},
        {"round(-3e9 - 0.6)", "-3000000001", MathCall("round", {Num(-3e9 - 0.6)})},
        {"random() < 1", "1", Compare(kLess, MathCall("random", {}), Num(1))},
        {"random() >= 0", "1", Compare(kGreaterEq, MathCall("random", {}), Num(0))},
    };
    CBytecode c;
    for (const Case& k : cases)
        Show(c, text(k.value));
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // The two cases with random are shown as comparisons, so the table is the same on each run and
    // can be matched line by line.
    ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
}

// Conversions, limits and formatting of Number objects, followed by the Boolean prototype. Errors
// are compared with their full message, so the texts in the table are part of what is tested.
TEST(ObjectModelRunner, NumberAndBooleanPrototypes)
{
    struct Case
    {
        const char* what;
        const char* expect;
        Expr value;
    };
    auto text = [](const Expr& value) { return CallValueOf(Global("String"), {value}); };
    // The methods are reached through a Number object made with new, and its argument may be a
    // text: '8' gives 8.
    auto newNumber = [](const Expr& x) { return CallNamed("@@new@@", {Global("Number"), x}); };
    auto on = [newNumber](double x, const std::string& method, const std::vector<Expr>& args) {
        return Invoke(newNumber(Num(x)), method, args);
    };
    // A prototype's method borrowed by a plain object and called on it.
    auto borrowed = [](const std::string& constructor, const std::string& method) {
        // The prototype is fetched from an instance made with new. Its method is then stored in a
        // plain struct and called there, so its this is a struct and the method's own type check
        // has to refuse it.
        const Expr prototype = ObjectFn("getPrototypeOf", {CallNamed("@@new@@", {Global(constructor), Num(1)})});
        return Invoke(Literal({{"f", Member(prototype, method)}}), "f", {});
    };
    // The error's name and message, or "no error".
    auto caught = [](const Expr& body) {
        // This follows the pattern of a try block with one result variable, so that both paths
        // reach the end label with an equally deep stack.
        return [body](CBytecode& b) {
            const int handler = b.Label(), end = b.Label();
            b.TryHook(handler, -1);
            body(b);
            // The body is an expression that leaves its value, which is dropped here when no error
            // came. What is shown then is the fixed text "no error".
            b.Popz(V);
            b.Call("@@try_unhook@@", 0).Popz(V);
            Str("no error")(b);
            b.PopVar(kSelf, "nb_result", V).B(end);
            // The error is taken off the stack first. Its name and message are then joined with ":
            // " while the catch is still open, and finish_catch follows once the text is stored.
            b.Mark(handler).PopVar(kSelf, "nb_error", V).Call("@@try_unhook@@", 0).Popz(V);
            Member(Var("nb_error"), "name")(b);
            b.PushS(": ").Convert(S, V).Binary(Add, V, V);
            Member(Var("nb_error"), "message")(b);
            b.Binary(Add, V, V);
            b.PopVar(kSelf, "nb_result", V);
            b.Call("@@finish_catch@@", 0).Popz(V);
            b.Mark(end);
            Var("nb_result")(b);
        };
    };
    // The longest text for -1e308 has a sign, 309 digits, a point and 20 decimals, which is 331
    // characters and the terminator, so 400 bytes hold it.
    char hugeFixed[400];
    // The expected text is made by the C library instead of being written out. The case compares
    // it within the program and shows 1, which would fail if the runner cut the long number short.
    std::snprintf(hugeFixed, sizeof hugeFixed, "%.20f", -1e308);
    // The radix is used when it is the only argument: 255 with 16 gives "ff", and with a second
    // argument the decimal text. toFixed switches to the exponent form for 1e21 but writes -1e21
    // in full. toPrecision picks its form by size: 123 with one digit becomes "1e+2", and with
    // five digits "123.00". Infinities pass through the formatting methods as plain names with
    // their sign.
    const std::vector<Case> cases = {
        {"Number('12')", "12", CallValueOf(Global("Number"), {Str("12")})},
        {"Number()", "0", CallValueOf(Global("Number"), {})},
        {"new Number(7).valueOf()", "7", Invoke(newNumber(Num(7)), "valueOf", {})},
        {"Number(new Number('8'))", "8", CallValueOf(Global("Number"), {newNumber(Str("8"))})},
        {"MIN_VALUE is subnormal", "5e-324", Member(Global("Number"), "MIN_VALUE")},
        {"MAX_VALUE", "1.7976931348623157e+308", Member(Global("Number"), "MAX_VALUE")},
        {"Number has no call", "undefined", CallNamed("@@typeof@@", {Member(Global("Number"), "call")})},
        {"255 radix 16", "ff", on(255, "toString", {Num(16)})},
        {"-255 radix 2", "-11111111", on(-255, "toString", {Num(2)})},
        {"0.5 radix 2", "0.1", on(0.5, "toString", {Num(2)})},
        {"0.1 radix 3 ends", "0.00220022002200220022002200220022010", on(0.1, "toString", {Num(3)})},
        {"255 with two arguments", "255", on(255, "toString", {Num(16), Num(1)})},
        {"Infinity radix 2", "Infinity", Invoke(newNumber(Infinity(1)), "toString", {Num(2)})},
        {"-Infinity radix 16", "-Infinity", Invoke(newNumber(Infinity(-1)), "toString", {Num(16)})},
        {"radix 1", "RangeError: Number.prototype.toString radix must be between 2 and 36 inclusive.",
         caught(on(5, "toString", {Num(1)}))},
        {"radix 37", "RangeError: Number.prototype.toString radix must be between 2 and 36 inclusive.",
         caught(on(5, "toString", {Num(37)}))},
        {"toFixed(2)", "3.14", on(3.14159, "toFixed", {Num(2)})},
        {"toFixed()", "3", on(3.14159, "toFixed", {})},
        {"toFixed(0) accepted", "2", on(2.4, "toFixed", {Num(0)})},
        {"1e21 toFixed", "1e+21", on(1e21, "toFixed", {Num(2)})},
        {"-1e21 toFixed(1)", "-1000000000000000000000.0", on(-1e21, "toFixed", {Num(1)})},
        {"-1e308 toFixed(20) whole", "1", Compare(kStrictEq, on(-1e308, "toFixed", {Num(20)}), Str(hugeFixed))},
        {"Infinity toFixed", "Infinity", Invoke(newNumber(Infinity(1)), "toFixed", {Num(2)})},
        {"-Infinity toFixed", "-Infinity", Invoke(newNumber(Infinity(-1)), "toFixed", {Num(2)})},
        {"toFixed(21)", "RangeError: Number.prototype.toFixed fraction digits should be >= 1 and <= 20",
         caught(on(1, "toFixed", {Num(21)}))},
        {"toExponential()", "1.23456e+05", on(123456, "toExponential", {})},
        {"0 toExponential(0)", "0e+00", on(0, "toExponential", {Num(0)})},
        {"toExponential(2)", "-1.50e-03", on(-0.0015, "toExponential", {Num(2)})},
        {"toPrecision(5) of 123", "123.00", on(123, "toPrecision", {Num(5)})},
        {"toPrecision(5) of -123", "-123.00", on(-123, "toPrecision", {Num(5)})},
        {"toPrecision() of 123", "123", on(123, "toPrecision", {})},
        {"toPrecision(1) accepted", "1e+2", on(123, "toPrecision", {Num(1)})},
        {"toPrecision(2) of 0.000123", "0.00012", on(0.000123, "toPrecision", {Num(2)})},
        {"toPrecision(4) of 1.5", "1.500", on(1.5, "toPrecision", {Num(4)})},
        {"toPrecision(7) of 1e300", "1.000000e+300", on(1e300, "toPrecision", {Num(7)})},
        {"toPrecision(3) of 0", "0.00", on(0, "toPrecision", {Num(3)})},
        {"Infinity toPrecision", "-Infinity", Invoke(newNumber(Infinity(-1)), "toPrecision", {Num(3)})},
        {"toPrecision(0)", "RangeError: Number.prototype.toPrecision fraction digits should be > 1 and <= 20",
         caught(on(1, "toPrecision", {Num(0)}))},
        {"toString on a plain object",
         "TypeError: Cannot use Number.prototype.toString on an object which is not of type Number.",
         caught(borrowed("Number", "toString"))},
        {"Boolean.prototype.toString()", "false",
         Invoke(ObjectFn("getPrototypeOf", {CallNamed("@@new@@", {Global("Boolean"), Num(1)})}), "toString", {})},
        {"new Boolean(1).toString()", "true",
         Invoke(CallNamed("@@new@@", {Global("Boolean"), Num(1)}), "toString", {})},
        {"new Boolean('').valueOf()", "false",
         Invoke(CallNamed("@@new@@", {Global("Boolean"), Str("")}), "valueOf", {})},
        {"Boolean valueOf on a number", "TypeError: Boolean.valueOf : object is not a Boolean",
         caught(borrowed("Boolean", "valueOf"))},
    };
    CBytecode c;
    for (const Case& k : cases)
        Show(c, text(k.value));
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // A missing line is reported as "<missing>" for its case, so one early stop does not hide
    // which cases did pass. The count is therefore checked after the loop and without an
    // assertion.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", cases[i].expect) << cases[i].what;
    EXPECT_EQ(lines.size(), cases.size()) << r.out << r.err;
}

// Parsing and writing are tested together by round trips and then apart: members of parsed values,
// kinds that need special writing, structures that contain themselves, and malformed or too deeply
// nested input.
TEST(ObjectModelRunner, JsonParseAndStringify)
{
    auto stringify = [](const Expr& value) { return Invoke(Global("JSON"), "stringify", {value}); };
    auto parse = [](const std::string& text) { return Invoke(Global("JSON"), "parse", {Str(text)}); };
    // The text is parsed when the bytecode runs and the result written again, so the output shows
    // what survived: structure, order of elements and values, but not the spacing.
    auto roundTrip = [stringify, parse](const std::string& text) { return stringify(parse(text)); };
    CBytecode c;
    // Each pair is the input and the text expected back. White space between tokens goes away,
    // escaped quotes stay escaped, and -2.5e3 returns as -2500. No object has more than one
    // member, as the order of several is not fixed.
    const std::vector<std::pair<std::string, std::string>> roundTrips = {
        {R"({"b":[true,false,null,"x",{"d":{"e":[1,[2,[3]]]}}]})",
         R"({"b":[true,false,null,"x",{"d":{"e":[1,[2,[3]]]}}]})"},
        {R"( [ 1.5 , "q\"uote" , {} , [] ] )", R"([1.5,"q\"uote",{},[]])"},
        {"\"text\"", "\"text\""},
        {"-2.5e3", "-2500"},
    };
    for (const auto& [text, expect] : roundTrips)
        Show(c, roundTrip(text));
    Show(c, Member(Member(parse(R"({"k":[10,20,30]})"), "k"), "1"));
    Show(c, Member(Member(parse(R"({"k":[10,20,30]})"), "k"), "length"));
    // A parsed list has to be a real array for Array.isArray and not merely an object with
    // numbered members.
    Show(c, Invoke(Global("Array"), "isArray", {parse("[1]")}));
    // One property each: the order of several follows the property map's storage, which moves
    // with the ids of the names.
    Show(c, stringify(Literal({{"n", Num(2)}, {"f", Member(Global("Math"), "abs")}})));
    Show(c, stringify(Literal({{"s", Str("t")}})));
    // The Number object is written as its plain number and null keeps its place, giving
    // [1,4,null].
    Show(c, stringify(ArrayLiteral({Num(1), CallNamed("@@new@@", {Global("Number"), Num(4)}), Null()})));
    Show(c, CallNamed("@@typeof@@", {stringify(UndefinedValue())}));
    // A structure that holds itself is refused with an error, and so is an array inside it.
    Let(c, "cyc", Literal({{"a", Num(1)}}));
    // The struct now holds itself directly. Without a check, writing it would not come to an end.
    SetMember(c, Var("cyc"), "self", Var("cyc"));
    ShowCaught(c, [stringify](CBytecode& b) { Eval(b, stringify(Var("cyc"))); });
    Let(c, "arr", ArrayLiteral({Num(1)}));
    // The direct loop is replaced by a longer one: "arr" holds "cyc", and "cyc" holds "arr".
    // Starting from the array shows that arrays are tracked on the way down as structs are.
    SetMember(c, Var("cyc"), "self", Var("arr"));
    SetMember(c, Var("arr"), "0", Var("cyc"));
    ShowCaught(c, [stringify](CBytecode& b) { Eval(b, stringify(Var("arr"))); });
    // The same object twice without a cycle is written twice.
    Let(c, "leaf", Literal({{"v", Num(3)}}));
    // The check may only consider the values on the path being written and not everything seen so
    // far, or the second "leaf" would be refused as a cycle.
    Show(c, stringify(ArrayLiteral({Var("leaf"), Var("leaf")})));
    // In the first text the value ends after seven characters. The space at position 7 is skipped
    // and the "x" at position 8 is reported, which is the number in the expected message. The
    // other three are an unclosed array, an empty text and a member without a value, and they
    // share one general message.
    for (const char* bad : {"{\"a\":1} x", "[1,2", "", "{\"a\":}"})
        ShowCaught(c, [parse, bad](CBytecode& b) { Eval(b, parse(bad)); });
    // The 600 nested arrays are closed correctly, so only their depth can be the reason for the
    // error. It is reported with the same message as malformed input.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    ShowCaught(c, [parse, deep](CBytecode& b) { Eval(b, parse(deep)); });
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    REQUIRE_RUN(r);
    // The expected lines are gathered in the order in which the program prints them: first the
    // round trips and then the single checks. A new Show above needs its line at the same place in
    // the list below.
    std::vector<std::string> expected;
    for (const auto& [text, expect] : roundTrips)
        expected.push_back(JsonText(expect));
    // stringify of undefined is the text null.
    for (const std::string& line :
         {std::string("20"), std::string("3"), std::string("1"), JsonText(R"({"n":2})"), JsonText(R"({"s":"t"})"),
          JsonText("[1,4,null]"), std::string("string"),
          std::string("TypeError: JSON.stringify cannot write a structure that contains itself"),
          std::string("TypeError: JSON.stringify cannot write a structure that contains itself"),
          JsonText(R"([{"v":3},{"v":3}])"),
          std::string("SyntaxError: JSON.parse - unexpected non-whitespace character at pos 8 of input"),
          std::string("SyntaxError: JSON.parse - error parsing input data"),
          std::string("SyntaxError: JSON.parse - error parsing input data"),
          std::string("SyntaxError: JSON.parse - error parsing input data"),
          std::string("SyntaxError: JSON.parse - error parsing input data")})
        expected.push_back(line);
    ExpectLines(r, expected);
}
