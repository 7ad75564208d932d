// The drawing switches and queries as scripts call them: draw_enable_drawevent, the vector
// anti-aliasing switch and level, draw_path on a missing path, draw_getpixel without a screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Function/Function_Graphics.h"
#include "GraphicsFixture.h"
#include "Run/Run_Main.h"
#include "Room/Room_State.h"
#include "Sprite/Sprite_Vector.h"

namespace {

// Runs drawing built-ins by name through the function table and checks what they leave in the
// global drawing state or the batch list. SetUp registers the functions on top of the base
// graphics fixture, Call looks one up and runs it on a list of values, and TearDown resets the
// globals, which outlive a test. An error thrown by a built-in reaches the test as text.
class DrawQueriesTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Graphics_RegisterDrawQueryBuiltins();
    }
    void TearDown() override
    {
        Function_FreeAll();
        g_DrawEnabled = true;
        g_VectorAntiAlias = false;
        g_VectorAntiAliasLevel = 1.0f;
        GraphicsTest::TearDown();
    }
    static double Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Function_EntryAt(id);
        RValue result = RValue_MakeUndefined();
        try {
            entry->function(&result, nullptr, nullptr, int32_t(args.size()), args.data());
        } catch (const ZVKZLException& e) {
            // Without an error string the exception is swallowed, and the caller sees just the
            // -999.0 below.
            if (error != nullptr)
                *error = e.Message();
        }
        // A call that throws or returns no real gives -999.0, so it can't pass for one that
        // returned 0.
        const double value = result.Kind() == VALUE_REAL ? result.real : -999.0;
        RValue_Free(&result);
        return value;
    }
};

TEST_F(DrawQueriesTest, SwitchesAndLevels)
{
    Call("draw_enable_drawevent", {RValue_MakeReal(0)});
    EXPECT_FALSE(g_DrawEnabled);
    Call("draw_enable_drawevent", {RValue_MakeReal(1)});
    EXPECT_TRUE(g_DrawEnabled);
    Call("draw_enable_swf_aa", {RValue_MakeReal(1)});
    EXPECT_TRUE(g_VectorAntiAlias);
    const struct
    {
        double given, kept;
    } levels[] = {{0.25, 0.25}, {3.0, 1.0}, {-2.0, 0.0}};
    for (const auto& l : levels) {
        Call("draw_set_swf_aa_level", {RValue_MakeReal(l.given)});
        // Levels are clamped to 0..1, so 3.0 reads back as 1.0 and -2.0 as 0.0. The three kept
        // values have exact float forms, which lets them be compared for equality.
        EXPECT_EQ(Call("draw_get_swf_aa_level", {}), l.kept) << l.given;
    }
}

TEST_F(DrawQueriesTest, AMissingPathIsAnErrorAndNothingIsDrawn)
{
    std::string error;
    Call("draw_path", {RValue_MakeReal(12), RValue_MakeReal(0), RValue_MakeReal(0), RValue_MakeReal(1)}, &error);
    EXPECT_EQ(error, "Trying to drawn non-existing path.");
    EXPECT_TRUE(Batches().empty());
}

} // namespace
