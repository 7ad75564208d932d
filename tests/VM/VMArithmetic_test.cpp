// Arithmetic, bit operations and compares of the typed forms on reals, int32 and int64 (typed
// items and values), array elements through pushac, popaf and pushaf, and the local and global
// reads by id (push.l, push.g), through build/runner: the dispatch loop's own forms and the
// traced loop, which runs every instruction through its handler, print the same.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

struct ArithCase
{
    const char* name;
    std::function<void(CBytecode&)> program;
    std::vector<std::string> lines;
};

using Push = std::function<void(CBytecode&)>;

// Operands of every plain kind as values, and the typed items compilers push beside them.
const std::vector<Push>& ValueOperands()
{
    static const std::vector<Push> operands = {
        [](CBytecode& c) { c.PushD(7.5).Convert(D, V); },
        [](CBytecode& c) { c.PushD(-7).Convert(D, V); },
        [](CBytecode& c) { c.PushD(0).Convert(D, V); },
        [](CBytecode& c) { c.PushD(-1).Convert(D, V); },
        [](CBytecode& c) { c.PushD(5e15 + 3).Convert(D, V); },
        [](CBytecode& c) { c.PushD(1e300).Convert(D, V); },
        [](CBytecode& c) { c.PushL(-9).Convert(L, V); },
        [](CBytecode& c) { c.PushL(INT64_MIN).Convert(L, V); },
        [](CBytecode& c) { c.PushL(int64_t{1} << 40).Convert(L, V); },
        [](CBytecode& c) { c.PushB(true).Convert(B, V); },
    };
    return operands;
}

struct TypedOperand
{
    Push push;
    T type;
};
const std::vector<TypedOperand>& TypedOperands()
{
    static const std::vector<TypedOperand> operands = {
        {[](CBytecode& c) { c.PushImm(3); }, I},  {[](CBytecode& c) { c.PushImm(-1); }, I},
        {[](CBytecode& c) { c.PushImm(70); }, I}, {[](CBytecode& c) { c.PushI(INT32_MIN); }, I},
        {[](CBytecode& c) { c.PushD(2.5); }, D},  {[](CBytecode& c) { c.PushD(-0.25); }, D},
        {[](CBytecode& c) { c.PushL(-5); }, L},
    };
    return operands;
}

// The value `push` leaves, then its kind.
void ShowWithKind(CBytecode& c, const Push& push)
{
    Show(c, push);
    Show(c, [&](CBytecode& b) {
        push(b);
        b.Call("typeof", 1);
    });
}

constexpr Op kBinaryOps[] = {Mul, Div, Rem, Mod, Add, Sub, And, Or, Xor, Shl, Shr};

// A divisor that truncates to 0 (rem) or is 0 (mod): the error cases, tested apart.
bool DividesByZero(Op op, double right) { return (op == Rem && std::trunc(right) == 0) || (op == Mod && right == 0); }

// for (var counter = 0; counter < n; counter++) as compilers emit it.
void CountedLoop(CBytecode& c, const std::string& counter, int16_t n, const std::function<void(CBytecode&)>& body)
{
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, counter, I);
    c.Mark(top).PushVar(kLocal, counter).PushImm(n).Compare(Lt, I, V).Bf(done);
    body(c);
    c.PushVar(kLocal, counter).PushImm(1).Binary(Add, I, V).PopVar(kLocal, counter, V);
    c.B(top).Mark(done);
}

const std::vector<ArithCase>& Cases()
{
    static const std::vector<ArithCase> cases = {
        // push.l of locals pop.v and pop.v.i wrote, by the id the loader patched in; a local never
        // set reports its name.
        {"local reads by id",
         [](CBytecode& c) {
             c.PushD(2.5).PopVar(kLocal, "first", D);
             c.PushImm(7).PopVar(kLocal, "length", I);
             Show(c, [](CBytecode& b) { b.PushLocalById("length"); });
             Show(c, [](CBytecode& b) { b.PushLocalById("first").PushLocalById("length").Binary(Mul, V, V); });
             c.PushImm(3).PopVar(kGlobal, "g", I);
             Show(c, [](CBytecode& b) { b.PushGlobalById("g"); });
         },
         {"7", "17.50", "3"}},
        // Every binary operation on every pair of value kinds, and with the typed items as the
        // right operand (the forms compilers emit: .i.v, .d.v, .l.v) and the left one (.v.i).
        {"binary operations of value and typed operands",
         [](CBytecode& c) {
             const std::vector<double> rightValues = {
                 7.5, -7, 0, -1, 5e15 + 3, 1e300, -9, -9.2233720368547758e18, 1099511627776.0, 1};
             const std::vector<double> rightTyped = {3, -1, 70, -2147483648.0, 2.5, -0.25, -5};
             for (const Op op : kBinaryOps) {
                 for (const Push& left : ValueOperands()) {
                     for (size_t k = 0; k < ValueOperands().size(); ++k)
                         if (!DividesByZero(op, rightValues[k]))
                             ShowWithKind(c, [&](CBytecode& b) {
                                 left(b);
                                 ValueOperands()[k](b);
                                 b.Binary(op, V, V);
                             });
                     for (size_t k = 0; k < TypedOperands().size(); ++k)
                         if (!DividesByZero(op, rightTyped[k]))
                             ShowWithKind(c, [&](CBytecode& b) {
                                 left(b);
                                 TypedOperands()[k].push(b);
                                 b.Binary(op, TypedOperands()[k].type, V);
                             });
                 }
                 for (const TypedOperand& left : TypedOperands())
                     for (size_t k = 0; k < ValueOperands().size(); ++k)
                         if (!DividesByZero(op, rightValues[k]))
                             ShowWithKind(c, [&](CBytecode& b) {
                                 left.push(b);
                                 ValueOperands()[k](b);
                                 b.Binary(op, V, left.type);
                             });
                 // Typed over typed: .i.i stays an int32 item, with a .d a real one.
                 for (const TypedOperand& left : TypedOperands())
                     for (size_t k = 0; k < TypedOperands().size(); ++k)
                         if (!DividesByZero(op, rightTyped[k]))
                             Show(c, [&](CBytecode& b) {
                                 const T right = TypedOperands()[k].type;
                                 left.push(b);
                                 TypedOperands()[k].push(b);
                                 b.Binary(op, right, left.type);
                                 b.Convert(left.type == D || right == D ? D : left.type == L || right == L ? L : I, V);
                             });
             }
         },
         {}},
        {"compares, neg and not of value and typed operands",
         [](CBytecode& c) {
             for (const Cmp cmp : {Lt, Le, Eq, Ne, Ge, Gt}) {
                 for (const Push& left : ValueOperands()) {
                     for (const Push& right : ValueOperands())
                         Show(c, [&](CBytecode& b) {
                             left(b);
                             right(b);
                             b.Compare(cmp, V, V).Convert(B, V);
                         });
                     for (const TypedOperand& right : TypedOperands())
                         Show(c, [&](CBytecode& b) {
                             left(b);
                             right.push(b);
                             b.Compare(cmp, right.type, V).Convert(B, V);
                         });
                 }
                 for (const TypedOperand& left : TypedOperands())
                     for (const TypedOperand& right : TypedOperands())
                         Show(c, [&](CBytecode& b) {
                             left.push(b);
                             right.push(b);
                             b.Compare(cmp, right.type, left.type).Convert(B, V);
                         });
             }
             for (const Op op : {Neg, Not}) {
                 for (const Push& operand : ValueOperands())
                     ShowWithKind(c, [&](CBytecode& b) {
                         operand(b);
                         b.Unary(op, V);
                     });
                 for (const TypedOperand& operand : TypedOperands())
                     Show(c, [&](CBytecode& b) {
                         operand.push(b);
                         b.Unary(op, operand.type).Convert(operand.type, V);
                     });
             }
         },
         {}},
        // Operations in a row, as expression trees leave them (the loop takes pairs as one): a op2
        // (b op1 c) of values, var op1 k op2 k' of a local and of a value, and a value op a local.
        {"chains of operations",
         [](CBytecode& c) {
             const std::vector<Push> operands = {ValueOperands()[0], ValueOperands()[1], ValueOperands()[5],
                                                 ValueOperands()[6]};
             for (const Op first : kBinaryOps)
                 for (const Op second : {Or, Sub, Shr})
                     for (const Push& a : operands)
                         for (const Push& b : operands)
                             for (const Push& d : operands)
                                 ShowWithKind(c, [&](CBytecode& e) {
                                     a(e);
                                     b(e);
                                     d(e);
                                     e.Binary(first, V, V).Binary(second, V, V);
                                 });
             const std::vector<double> localValues = {
                 7.5, -7, 0, -1, 5e15 + 3, 1e300, -9, -9.2233720368547758e18, 1099511627776.0, 1};
             for (size_t n = 0; n < ValueOperands().size(); ++n) {
                 const Push& operand = ValueOperands()[n];
                 operand(c);
                 c.PopVar(kLocal, "v", V);
                 for (const Op first : kBinaryOps)
                     for (const int16_t k : {3, -1})
                         for (const Op second : {And, Shl}) {
                             ShowWithKind(c, [&](CBytecode& e) {
                                 e.PushVar(kLocal, "v").PushImm(k).Binary(first, I, V);
                                 e.PushImm(3).Binary(second, I, V);
                             });
                             ShowWithKind(c, [&](CBytecode& e) {
                                 operand(e);
                                 e.PushImm(k).Binary(first, I, V).PushImm(3).Binary(second, I, V);
                             });
                         }
                 // value op local, the local of every kind
                 for (const Op op : kBinaryOps)
                     for (const Push& left : operands)
                         if (!DividesByZero(op, localValues[n]))
                             ShowWithKind(c, [&](CBytecode& e) {
                                 left(e);
                                 e.PushVar(kLocal, "v").Binary(op, V, V);
                             });
             }
         },
         {}},
        // A compare the branch after it reads (the loop takes both as one): every pair of value
        // kinds and the typed items over values, by bt and by bf.
        {"compares that branch",
         [](CBytecode& c) {
             const auto branchOn = [](CBytecode& b, const std::function<void(CBytecode&)>& compare, bool onTrue) {
                 const int taken = b.Label(), joined = b.Label();
                 compare(b);
                 if (onTrue)
                     b.Bt(taken);
                 else
                     b.Bf(taken);
                 ShowText(b, "on");
                 b.B(joined).Mark(taken);
                 ShowText(b, "taken");
                 b.Mark(joined);
             };
             for (const Cmp cmp : {Lt, Le, Eq, Ne, Ge, Gt})
                 for (const bool onTrue : {true, false}) {
                     for (const Push& left : ValueOperands()) {
                         for (const Push& right : ValueOperands())
                             branchOn(
                                 c,
                                 [&](CBytecode& b) {
                                     left(b);
                                     right(b);
                                     b.Compare(cmp, V, V);
                                 },
                                 onTrue);
                         for (const TypedOperand& right : TypedOperands())
                             branchOn(
                                 c,
                                 [&](CBytecode& b) {
                                     left(b);
                                     right.push(b);
                                     b.Compare(cmp, right.type, V);
                                 },
                                 onTrue);
                     }
                 }
         },
         {}},
        // The rules where fast forms could slip: the sign of a zero remainder, the int64 kind
        // kept beside integers, shifts past 63, the smallest int64 by -1.
        {"edges of the value model",
         [](CBytecode& c) {
             Show(c, [](CBytecode& b) {
                 b.PushD(1).Convert(D, V).PushD(-7).Convert(D, V).PushImm(7).Binary(Mod, I, V).Binary(Div, V, V);
             });
             Show(c, [](CBytecode& b) {
                 b.PushD(1).Convert(D, V).PushD(-7.5).Convert(D, V).PushD(2.5).Convert(D, V).Binary(Mod, V, V);
                 b.Binary(Div, V, V);
             });
             ShowWithKind(c, [](CBytecode& b) { b.PushL(-9).Convert(L, V).PushImm(31).Binary(Mul, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushL(5).Convert(L, V).PushImm(70).Binary(Shl, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushL(-5).Convert(L, V).PushImm(70).Binary(Shr, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushL(INT64_MIN).Convert(L, V).PushImm(-1).Binary(Rem, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushD(7.5).Convert(D, V).PushImm(2).Binary(Rem, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushD(-7.5).Convert(D, V).PushImm(2).Binary(Mod, I, V); });
             ShowWithKind(c, [](CBytecode& b) { b.PushD(6).Convert(D, V).PushL(3).Binary(Xor, L, V); });
         },
         {"-inf", "-inf", "-279", "int64", "0", "int64", "-1", "int64", "-9223372036854775808", "int64", "3", "number",
          "-1.50", "number", "5", "number"}},
        // a[i][j] through pushac, popaf and pushaf: rows made on first use, grown one past their end
        // and further, plain and text values, an array shared by two variables, and a row that
        // is not an array yet.
        {"array elements",
         [](CBytecode& c) {
             c.Call("@@NewKZLArray@@", 0).PopVar(kLocal, "a", V);
             const auto store = [](CBytecode& b, const Push& value, int32_t i, int32_t j) {
                 value(b);
                 b.PushVar(kLocal, "a").PushI(i).Break(-4).PushI(j).Break(-3);
             };
             const auto show = [](CBytecode& b, int32_t i, int32_t j) {
                 Show(b, [&](CBytecode& d) { d.PushVar(kLocal, "a").PushI(i).Break(-2).PushI(j).Break(-2); });
             };
             for (int32_t j = 0; j < 6; ++j)
                 store(
                     c, [j](CBytecode& b) { b.PushImm(static_cast<int16_t>(j * 10)).Convert(I, V); }, 1, j);
             store(
                 c, [](CBytecode& b) { b.PushS("text").Convert(S, V); }, 1, 9);
             store(
                 c, [](CBytecode& b) { b.PushD(2.5).Convert(D, V); }, 1, 9);
             show(c, 1, 5);
             show(c, 1, 9);
             show(c, 1, 7);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "a").PushI(1).Break(-2).Call("array_length", 1); });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "a").Call("array_length", 1); });
             // b = a; b[1][0] = 99; a[1][0] and b[1][0]
             c.PushVar(kLocal, "a").PopVar(kLocal, "b", V);
             c.PushImm(99).Convert(I, V).PushVar(kLocal, "b").PushI(1).Break(-4).PushI(0).Break(-3);
             show(c, 1, 0);
             Show(c, [](CBytecode& d) { d.PushVar(kLocal, "b").PushI(1).Break(-2).PushI(0).Break(-2); });
             // a[0] holds 0 until a store makes it a row
             Show(c, [](CBytecode& d) { d.PushVar(kLocal, "a").PushI(0).Break(-2); });
             store(
                 c, [](CBytecode& b) { b.PushImm(4).Convert(I, V); }, 0, 2);
             show(c, 0, 2);
             show(c, 0, 0);
         },
         {"50", "2.50", "0", "10", "2", "99", "99", "0", "4", "0"}},
        // The same at local indices, as loops index them: a[i][j] = 10 i + j for 3 x 4, their sum,
        // one element, a row kept in a local while an element of it changes, and an index that
        // is an int64 value.
        {"array elements at local indices",
         [](CBytecode& c) {
             c.Call("@@NewKZLArray@@", 0).PopVar(kLocal, "a", V);
             CountedLoop(c, "i", 3, [](CBytecode& b) {
                 CountedLoop(b, "j", 4, [](CBytecode& d) {
                     d.PushVar(kLocal, "i").PushImm(10).Binary(Mul, I, V).PushVar(kLocal, "j").Binary(Add, V, V);
                     d.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-4);
                     d.PushVar(kLocal, "j").Convert(V, I).Break(-3);
                 });
             });
             c.PushImm(0).PopVar(kLocal, "s", I);
             CountedLoop(c, "i", 3, [](CBytecode& b) {
                 CountedLoop(b, "j", 4, [](CBytecode& d) {
                     d.PushVar(kLocal, "s").PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-2);
                     d.PushVar(kLocal, "j").Convert(V, I).Break(-2).Binary(Add, V, V).PopVar(kLocal, "s", V);
                 });
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "s"); });
             c.PushImm(2).PopVar(kLocal, "i", I).PushImm(3).PopVar(kLocal, "j", I);
             Show(c, [](CBytecode& b) {
                 b.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-2);
                 b.PushVar(kLocal, "j").Convert(V, I).Break(-2);
             });
             c.PushImm(1).PopVar(kLocal, "i", I).PushImm(0).PopVar(kLocal, "j", I);
             c.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-2).PopVar(kLocal, "row", V);
             c.PushImm(99).Convert(I, V).PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-4);
             c.PushVar(kLocal, "j").Convert(V, I).Break(-3);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "row").PushVar(kLocal, "j").Convert(V, I).Break(-2); });
             Show(c, [](CBytecode& b) {
                 b.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-2);
                 b.PushVar(kLocal, "j").Convert(V, I).Break(-2);
             });
             c.PushL(2).Convert(L, V).PopVar(kLocal, "k", V);
             Show(c, [](CBytecode& b) {
                 b.PushVar(kLocal, "a").PushVar(kLocal, "k").Convert(V, I).Break(-2);
                 b.PushVar(kLocal, "k").Convert(V, I).Break(-2);
             });
         },
         {"138", "23", "99", "99", "22"}},
        // A loop's step and its way back to the test taken as one: a counter that is an int64
        // (the steps run alone), a step of 2 past the bound, more turns than the branch checks
        // are apart; rows read and written at two local indices: one past a row's end, a row
        // two cells share, an element that is a row itself.
        {"loop steps and rows at two local indices",
         [](CBytecode& c) {
             const auto loop = [](CBytecode& b, int16_t from, T type, int16_t step, int16_t n,
                                  const std::function<void(CBytecode&)>& body) {
                 const int top = b.Label(), done = b.Label();
                 if (type == L)
                     b.PushL(from).Convert(L, V).PopVar(kLocal, "i", V);
                 else
                     b.PushImm(from).PopVar(kLocal, "i", I);
                 b.Mark(top).PushVar(kLocal, "i").PushImm(n).Compare(Lt, I, V).Bf(done);
                 body(b);
                 b.PushVar(kLocal, "i").PushImm(step).Binary(Add, I, V).PopVar(kLocal, "i", V);
                 b.B(top).Mark(done);
             };
             const auto count = [](CBytecode& b) {
                 b.PushVar(kLocal, "n").PushImm(1).Binary(Add, I, V).PopVar(kLocal, "n", V);
             };
             c.PushImm(0).PopVar(kLocal, "n", I);
             loop(c, 0, L, 1, 5, count);
             ShowWithKind(c, [](CBytecode& b) { b.PushVar(kLocal, "i"); });
             loop(c, 1, I, 2, 7, count);
             ShowWithKind(c, [](CBytecode& b) { b.PushVar(kLocal, "i"); });
             loop(c, 0, I, 1, 9000, count);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "n"); });
             // a = [[0, 1], [2, 3]]; a[1][2] = 7 (one past the end), a[0][1] = a[1][2] + a[1][0]
             c.Call("@@NewKZLArray@@", 0).PopVar(kLocal, "a", V);
             const auto read = [](CBytecode& b) {
                 b.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-2);
                 b.PushVar(kLocal, "j").Convert(V, I).Break(-2);
             };
             const auto write = [](CBytecode& b, const std::function<void(CBytecode&)>& value) {
                 value(b);
                 b.PushVar(kLocal, "a").PushVar(kLocal, "i").Convert(V, I).Break(-4);
                 b.PushVar(kLocal, "j").Convert(V, I).Break(-3);
             };
             for (const int16_t v : {0, 1, 2, 3}) {
                 c.PushImm(v / 2).PopVar(kLocal, "i", I).PushImm(v % 2).PopVar(kLocal, "j", I);
                 write(c, [v](CBytecode& b) { b.PushImm(v).Convert(I, V); });
             }
             c.PushImm(1).PopVar(kLocal, "i", I).PushImm(2).PopVar(kLocal, "j", I);
             write(c, [](CBytecode& b) { b.PushImm(7).Convert(I, V); });
             Show(c, read);
             c.PushImm(1).PopVar(kLocal, "i", I).PushImm(1).PopVar(kLocal, "j", I);
             Show(c, read);
             // the row a[1] also kept in b[0] by the same owner: a[1][0] = 9 shows through b
             c.PushVar(kLocal, "a").PushI(1).Break(-2).Call("@@NewKZLArray@@", 1).PopVar(kLocal, "b", V);
             c.PushImm(0).PopVar(kLocal, "j", I);
             write(c, [](CBytecode& b) { b.PushImm(9).Convert(I, V); });
             Show(c, read);
             Show(c, [](CBytecode& b) {
                 b.PushImm(0).Convert(I, V).PushImm(0).Convert(I, V).PushVar(kLocal, "b");
                 b.PushVar(kStackKey, "b").PushVar(kStackKey, "b");
             });
             // an element read into a local; a[0][0] = [5]: the element that is a row reads as one
             c.PushImm(1).PopVar(kLocal, "i", I).PushImm(2).PopVar(kLocal, "j", I);
             read(c);
             c.PopVar(kLocal, "cell", V);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "cell"); });
             c.PushImm(0).PopVar(kLocal, "i", I).PushImm(0).PopVar(kLocal, "j", I);
             write(c, [](CBytecode& b) { b.PushImm(5).Convert(I, V).Call("@@NewKZLArray@@", 1); });
             Show(c, [&](CBytecode& b) {
                 read(b);
                 b.Call("array_length", 1);
             });
             read(c);
             c.PopVar(kLocal, "cell", V);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "cell").Call("array_length", 1); });
         },
         {"5", "int64", "7", "number", "9008", "7", "3", "9", "9", "7", "1", "1"}},
    };

    return cases;
}

} // namespace

// A case without lines of its own prints, in the dispatch loop, what the handlers print.
TEST(VMArithmetic, FastFormsFollowTheHandlersRules)
{
    for (const ArithCase& test : Cases()) {
        std::vector<std::string> traced;
        for (const bool trace : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (trace ? " (traced)" : ""));
            CBytecode c;
            test.program(c);
            const RunnerRun r = RunBytecodeGame(RoomCodeGame(c), trace ? std::vector<std::string>{"-vmtrace"}
                                                                       : std::vector<std::string>{});
            if (!r.ran)
                GTEST_SKIP() << "no runner executable";
            EXPECT_EQ(r.exitCode, 0) << r.err;
            if (!test.lines.empty()) {
                EXPECT_EQ(r.Lines(), test.lines) << r.out << r.err;
            } else if (trace) {
                traced = r.Lines();
                EXPECT_GT(traced.size(), 100u);
            } else {
                const std::vector<std::string> fast = r.Lines();
                ASSERT_EQ(fast.size(), traced.size());
                for (size_t k = 0; k < fast.size(); ++k)
                    EXPECT_EQ(fast[k], traced[k]) << "line " << k;
            }
        }
    }
}

// A division by zero reports the operation's error in both loops, whatever kinds the operands
// have; the code before it ran.
TEST(VMArithmetic, DivisionByZeroReportsTheOperationsError)
{
    struct ErrorCase
    {
        Op op;
        Push left, right;
        T rightType, leftType;
        const char* error;
    };
    const std::vector<ErrorCase> cases = {
        {Rem, [](CBytecode& c) { c.PushD(7).Convert(D, V); }, [](CBytecode& c) { c.PushD(0.5).Convert(D, V); }, V, V,
         "DoRem :: Divide by zero"},
        {Mod, [](CBytecode& c) { c.PushD(7).Convert(D, V); }, [](CBytecode& c) { c.PushImm(0); }, I, V,
         "DoMod :: Divide by zero"},
        {Mod, [](CBytecode& c) { c.PushL(7).Convert(L, V); }, [](CBytecode& c) { c.PushL(0).Convert(L, V); }, V, V,
         "DoMod :: Divide by zero"},
        {Div, [](CBytecode& c) { c.PushL(7).Convert(L, V); }, [](CBytecode& c) { c.PushImm(0); }, I, V,
         "DoDiv :: Divide by zero"},
        {Rem, [](CBytecode& c) { c.PushImm(7); }, [](CBytecode& c) { c.PushImm(0); }, I, I, "DoRem :: Divide by zero"},
    };
    for (const ErrorCase& test : cases) {
        for (const bool trace : {false, true}) {
            SCOPED_TRACE(std::string(test.error) + (trace ? " (traced)" : ""));
            CBytecode c;
            ShowText(c, "before");
            Show(c, [&](CBytecode& b) {
                test.left(b);
                test.right(b);
                b.Binary(test.op, test.rightType, test.leftType);
                if (test.leftType == I)
                    b.Convert(I, V);
            });
            const RunnerRun r = RunBytecodeGame(RoomCodeGame(c), trace ? std::vector<std::string>{"-vmtrace"}
                                                                       : std::vector<std::string>{});
            if (!r.ran)
                GTEST_SKIP() << "no runner executable";
            ASSERT_FALSE(r.Lines().empty()) << r.err;
            EXPECT_EQ(r.Lines().front(), "before");
            EXPECT_NE((r.log + r.err + r.out).find(test.error), std::string::npos) << r.log << r.err;
        }
    }
}

// Variables of instances read by the loop's own forms: built-in and user variables of self, of
// the instance a number on the stack names (-9: its id, -1), and elements of an array value by
// a key on the stack (-10), also an element that is an array itself.
TEST(VMArithmetic, InstanceVariablesAndKeyedElementsReadAsTheHandlersRead)
{
    CBytecode c;
    c.PushImm(5).PopVar(kSelf, "x", I);
    c.PushD(2.5).PopVar(kSelf, "y", D);
    c.PushImm(3).PopVar(kSelf, "count", I);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "x"); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "y"); });
    c.PushVar(kSelf, "id").PopVar(kLocal, "me", V);
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "me").PushVar(kStackTarget, "x"); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "me").PushVar(kStackTarget, "count"); });
    Show(c, [](CBytecode& b) { b.PushImm(-1).Convert(I, V).PushVar(kStackTarget, "y"); });
    for (const int16_t k : {30, 20, 10})
        c.PushImm(k).Convert(I, V);
    c.Call("@@NewKZLArray@@", 3).PopVar(kLocal, "lut", V);
    Show(c, [](CBytecode& b) { b.PushImm(1).Convert(I, V).PushVar(kLocal, "lut").PushVar(kStackKey, "lut"); });
    Show(c, [](CBytecode& b) { b.PushD(2.7).Convert(D, V).PushVar(kLocal, "lut").PushVar(kStackKey, "lut"); });
    // rows = [lut, 0]; array_length(rows[$ 0])
    c.PushImm(0).Convert(I, V).PushVar(kLocal, "lut").Call("@@NewKZLArray@@", 2).PopVar(kLocal, "rows", V);
    Show(c, [](CBytecode& b) {
        b.PushImm(0).Convert(I, V).PushVar(kLocal, "rows").PushVar(kStackKey, "rows").Call("array_length", 1);
    });
    const std::vector<std::string> expected = {"5", "2.50", "5", "3", "2.50", "20", "30", "3"};
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "traced" : "dispatch loop");
        const RunnerRun r = RunBytecodeGame(
            BytecodeGame_OneInstance("obj_probe", {{0, 0, 1}}, {{"c_create", c, 4, 0, 0}}),
            trace ? std::vector<std::string>{"-vmtrace"} : std::vector<std::string>{});
        if (!r.ran)
            GTEST_SKIP() << "no runner executable";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.Lines(), expected) << r.out << r.err;
    }
}
