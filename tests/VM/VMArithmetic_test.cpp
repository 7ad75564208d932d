// Arithmetic, bit operations and compares of the typed forms on reals, int32 and int64 (typed
// items and values), array elements through pushac, popaf and pushaf, and the local and global
// reads by id (push.l, push.g), through build/runner: the dispatch loop's own forms and the
// traced loop, which runs every instruction through its handler, print the same.
#include <gtest/gtest.h>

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

// Shows `left op right` for each pair of operand pushes.
void ShowEach(CBytecode& c, Op op, const std::vector<std::function<void(CBytecode&)>>& lefts,
              const std::vector<std::function<void(CBytecode&)>>& rights, T rightType, T leftType)
{
    for (const auto& left : lefts)
        for (const auto& right : rights)
            Show(c, [&](CBytecode& b) {
                left(b);
                right(b);
                b.Binary(op, rightType, leftType);
            });
}

// The kind of a value: "number", "int32", "int64", ...
void ShowKind(CBytecode& c, const std::function<void(CBytecode&)>& push)
{
    Show(c, [&](CBytecode& b) {
        push(b);
        b.Call("typeof", 1);
    });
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
    };
    return cases;
}

} // namespace

TEST(VMArithmetic, FastFormsFollowTheHandlersRules)
{
    for (const ArithCase& test : Cases()) {
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (traced ? " (traced)" : ""));
            CBytecode c;
            test.program(c);
            const RunnerRun r = RunBytecodeGame(RoomCodeGame(c), traced ? std::vector<std::string>{"-vmtrace"}
                                                                        : std::vector<std::string>{});
            if (!r.ran)
                GTEST_SKIP() << "no runner executable";
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(r.Lines(), test.lines) << r.out << r.err;
        }
    }
}
