/*
 * Checks the script matrix functions by calling them through the function table, as 16-element
 * row-major arrays in and out. MatrixBuiltinsTest registers the functions, and its helpers turn
 * number lists into script arrays, make the call and turn the result back into floats. The
 * expected values are written out by hand or computed from the inputs. The renderer's matrix
 * slots, the matrix stack and the error flags are global, so the fixture sets the flags before
 * each test and clears the stack after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/GC.h"
#include "Graphics/BatchFixture.h"
#include "Graphics/Graphics_Matrix.h"
#include "Graphics/Graphics_View.h"
#include "Support/Support_Matrix.h"

namespace {

using Floats = std::vector<float>;

// Four rows one after another; points are row vectors, so a translation stands in elements 12, 13
// and 14.
const Floats kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The built-ins called through the function table, on a recording device so that the renderer's
// matrix slots are live. Every array the test makes is freed at the end.
class MatrixBuiltinsTest : public BatchTest
{
protected:
    // The device comes first because the matrix slots need it. The function table is emptied
    // before registering, which lets a test compare its size exactly. With error capture off, a
    // raised error arrives as an exception, which ErrorOf relies on. The objects are noted last,
    // as the mark from which TearDown frees arrays.
    void SetUp() override
    {
        BatchTest::SetUp();
        Function_FreeAll();
        Matrix_RegisterMatrixBuiltins();
        g_ErrorCapture = false;
        NoteObjectsBefore();
    }

    // Undoes SetUp from the inside out, with the recording device going last. The stack is cleared
    // because its levels would otherwise still be there for the next test.
    void TearDown() override
    {
        FreeArraysMadeSince();
        Function_FreeAll();
        MatrixStack_Clear();
        g_ErrorCapture = false;
        BatchTest::TearDown();
    }

    static RValue Num(double x) { return RValue_MakeReal(x); }

    // Makes a new script array of reals with one element per value, so a list of the wrong length
    // gives an array of the wrong length, as the error tests need.
    static RValue Array(const Floats& values)
    {
        RValue v = RValue_MakeUndefined();
        Array_SetRealResult(&v, static_cast<int32_t>(values.size()),
                            [&values](int32_t i) { return double(values[static_cast<size_t>(i)]); });
        return v;
    }

    // Looks the name up and calls the function with no self or other instance. An unknown name
    // fails the test and gives undefined instead of calling through a null pointer. The result
    // starts as undefined, so a function that returns nothing can be told from one that does.
    static RValue Call(const char* name, std::vector<RValue> args = {})
    {
        BuiltinFunction function = nullptr;
        const int32_t index = Function_FindBuiltin(name);
        EXPECT_TRUE(Function_GetByIndex(index, nullptr, &function, nullptr)) << name;
        RValue result = RValue_MakeUndefined();
        if (function != nullptr)
            function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return result;
    }

    // The message of the error the call raises, or "" when it raises none.
    static std::string ErrorOf(const char* name, std::vector<RValue> args = {})
    {
        // Works only while g_ErrorCapture is false; a captured error would not be thrown and would
        // look like success.
        try {
            Call(name, std::move(args));
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }

    // Expects an array that holds nothing but reals. Anything else fails the test and gives an
    // empty list, which ExpectNear then refuses by its size.
    static Floats Numbers(const RValue& value)
    {
        Floats out;
        EXPECT_EQ(value.Kind(), VALUE_ARRAY);
        if (value.Kind() != VALUE_ARRAY)
            return out;
        for (int32_t i = 0; i < value.arr->length; ++i) {
            EXPECT_EQ(value.arr->elements[i].Kind(), VALUE_REAL);
            out.push_back(static_cast<float>(value.arr->elements[i].real));
        }
        return out;
    }

    // Reads a slot straight from the renderer, past the script functions: 0 view, 1 projection, 2
    // world, 3 world-view, 4 world-view-projection.
    static Floats Renderer(int slot)
    {
        Floats m(16);
        EXPECT_TRUE(GR_GetMatrix(slot, m.data()));
        return m;
    }
};

void ExpectNear(const Floats& actual, const Floats& expected, const char* what)
{
    // Ends the helper on a size mismatch, since the loop would read past the shorter list; the
    // calling test still goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << ", element " << i;
}

TEST_F(MatrixBuiltinsTest, EveryNameIsRegisteredWithItsArgumentCount)
{
    // A count of -1 stands for a variable number: matrix_stack_push takes a matrix or nothing.
    const std::pair<const char*, int32_t> expected[] = {
        {"matrix_get", 1},
        {"matrix_set", 2},
        {"matrix_build_identity", 0},
        {"matrix_build", 9},
        {"matrix_build_lookat", 9},
        {"matrix_build_projection_ortho", 4},
        {"matrix_build_projection_perspective", 4},
        {"matrix_build_projection_perspective_fov", 4},
        {"matrix_multiply", 2},
        {"matrix_transform_vertex", 4},
        {"matrix_stack_push", -1},
        {"matrix_stack_pop", 0},
        {"matrix_stack_set", 1},
        {"matrix_stack_clear", 0},
        {"matrix_stack_top", 0},
        {"matrix_stack_is_empty", 0},
    };
    // A function registered without a row in the table above fails here.
    EXPECT_EQ(Function_GetCount(), static_cast<int32_t>(std::size(expected)));
    for (const auto& [name, count] : expected) {
        // Neither a real count nor the -1 for variable counts, so a lookup that leaves it
        // unwritten is noticed.
        int32_t argc = -2;
        EXPECT_TRUE(Function_GetByIndex(Function_FindBuiltin(name), nullptr, nullptr, &argc)) << name;
        EXPECT_EQ(argc, count) << name;
    }
}

TEST_F(MatrixBuiltinsTest, BuildGivesRotationThenScaleThenTranslation)
{
    ExpectNear(Numbers(Call("matrix_build_identity")), kIdentity, "identity");

    // The nine arguments are position, rotation in degrees and scale, three of each; the position
    // ends up in the last row.
    ExpectNear(
        Numbers(Call("matrix_build", {Num(10), Num(20), Num(30), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1)})),
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}, "translation only");

    // 90 degrees about z: (1, 0, 0) goes to (0, -1, 0).
    const RValue turned = Call("matrix_build",
                               {Num(0), Num(0), Num(0), Num(0), Num(0), Num(90), Num(1), Num(1), Num(1)});
    ExpectNear(Numbers(turned), {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "z 90");
    // The point (1, 0, 0) picks out row 0 of the matrix, so this checks the direction of the turn
    // by itself.
    ExpectNear(Numbers(Call("matrix_transform_vertex", {turned, Num(1), Num(0), Num(0)})), {0, -1, 0}, "z 90 point");

    // 90 degrees about x with scales 2, 3, 4: Sx = -1, Cx = 0. Row 1 = (0, 0, -4), row 2 = (0, 3, 0).
    ExpectNear(Numbers(Call("matrix_build", {Num(5), Num(6), Num(7), Num(90), Num(0), Num(0), Num(2), Num(3), Num(4)})),
               {2, 0, 0, 0, 0, 0, -4, 0, 0, 3, 0, 0, 5, 6, 7, 1}, "x 90 scaled");
    // The point (0, 1, 0): rotated to (0, 0, -1), scaled to (0, 0, -4), moved to (5, 6, 3).
    const RValue built = Call("matrix_build",
                              {Num(5), Num(6), Num(7), Num(90), Num(0), Num(0), Num(2), Num(3), Num(4)});
    ExpectNear(Numbers(Call("matrix_transform_vertex", {built, Num(0), Num(1), Num(0)})), {5, 6, 3}, "x 90 point");

    // 90 degrees about y: Sy = -1, Cy = 0. Row 0 = (0, 0, 1), row 2 = (-1, 0, 0).
    ExpectNear(Numbers(Call("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(90), Num(0), Num(1), Num(1), Num(1)})),
               {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}, "y 90");
}

TEST_F(MatrixBuiltinsTest, LookAtAndProjectionsMatchTheirFormulas)
{
    // From (0, 0, -10) at the origin, up y: axes unchanged, the eye moved to the origin.
    ExpectNear(Numbers(Call("matrix_build_lookat",
                            {Num(0), Num(0), Num(-10), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)})),
               {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}, "look-at");

    // Depth runs from 0 at the near plane to 1 at the far plane: 1 / (11 - 1) = 0.1 is the scale
    // and -1 / (11 - 1) = -0.1 the offset.
    ExpectNear(Numbers(Call("matrix_build_projection_ortho", {Num(640), Num(480), Num(1), Num(11)})),
               {2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, 0.1f, 0, 0, 0, -0.1f, 1}, "ortho");
    // A width of zero gives the identity without an error, where the perspective functions raise
    // one.
    ExpectNear(Numbers(Call("matrix_build_projection_ortho", {Num(0), Num(480), Num(1), Num(11)})), kIdentity,
               "ortho, no width");

    // near 2, far 10: far / (far - near) = 1.25, -near far / (far - near) = -2.5.
    const RValue perspective = Call("matrix_build_projection_perspective", {Num(4), Num(8), Num(2), Num(10)});
    // x is 2 x near / width = 4 / 4 = 1 and y is 4 / 8 = 0.5. The 1 in element 11 copies z into w.
    ExpectNear(Numbers(perspective), {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1.25f, 1, 0, 0, -2.5f, 0}, "perspective");
    // Undivided: (1, 2, 4, 1) x P = (1, 1, 2.5, 4); only x, y, z come back.
    ExpectNear(Numbers(Call("matrix_transform_vertex", {perspective, Num(1), Num(2), Num(4)})), {1, 1, 2.5f},
               "undivided");

    // 90 degrees, aspect 2: y = 1 / tan 45 = 1, x = 0.5.
    ExpectNear(Numbers(Call("matrix_build_projection_perspective_fov", {Num(90), Num(2), Num(2), Num(10)})),
               {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.25f, 1, 0, 0, -2.5f, 0}, "perspective fov");
    // Equal planes would divide by far - near = 0, so the identity comes back, again without an
    // error.
    ExpectNear(Numbers(Call("matrix_build_projection_perspective", {Num(4), Num(8), Num(3), Num(3)})), kIdentity,
               "near = far");
}

TEST_F(MatrixBuiltinsTest, MultiplyAppliesTheFirstMatrixFirst)
{
    // With row vectors the left matrix acts first, so the two orders differ only in the last row:
    // (10, 20, 30) against (10 x 2, 20 x 3, 30 x 4).
    const RValue scale = Array({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
    const RValue move = Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
    // Scale, then move: the translation unscaled.
    ExpectNear(Numbers(Call("matrix_multiply", {scale, move})), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1},
               "scale x move");
    // Move, then scale: the translation scaled.
    ExpectNear(Numbers(Call("matrix_multiply", {move, scale})), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 20, 60, 120, 1},
               "move x scale");

    // The same array twice, with a general matrix: rows of m times columns of m.
    Floats m(16);
    // The values 1 to 16 have no symmetry, so rows swapped with columns would give a different
    // product.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(i + 1);
    Floats squared(16, 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                squared[r * 4 + c] += m[r * 4 + k] * m[k * 4 + c];
    EXPECT_EQ(squared[0], 90.0f); // 1 + 10 + 27 + 52
    // One array serves as both operands. A result written into an operand during the
    // multiplication would spoil later elements, and the last check would see it changed.
    const RValue same = Array(m);
    ExpectNear(Numbers(Call("matrix_multiply", {same, same})), squared, "m x m");
    ExpectNear(Numbers(same), m, "argument untouched");
}

TEST_F(MatrixBuiltinsTest, SetAndGetGoThroughTheRenderersSlots)
{
    const Floats view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, -6, 0, 1};
    const Floats projection = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Floats world = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1};
    Call("matrix_set", {Num(0), Array(view)});
    Call("matrix_set", {Num(1), Array(projection)});
    Call("matrix_set", {Num(2), Array(world)});

    // Reading each slot both from the renderer and through matrix_get shows that the script
    // functions work on the renderer's own matrices and keep no second set.
    ExpectNear(Renderer(0), view, "renderer view");
    ExpectNear(Renderer(1), projection, "renderer projection");
    ExpectNear(Renderer(2), world, "renderer world");
    ExpectNear(Numbers(Call("matrix_get", {Num(0)})), view, "get view");
    ExpectNear(Numbers(Call("matrix_get", {Num(1)})), projection, "get projection");
    ExpectNear(Numbers(Call("matrix_get", {Num(2)})), world, "get world");

    // The products follow: world x view, then x projection.
    Floats worldView(16), all(16);
    Matrix_Multiply(worldView.data(), world.data(), view.data());
    Matrix_Multiply(all.data(), worldView.data(), projection.data());
    // Slots 3 and 4 were never set by the test; the renderer derives them from the other three.
    ExpectNear(Renderer(3), worldView, "world-view");
    ExpectNear(Renderer(4), all, "world-view-projection");
    // (0, 0, 0) lands at ((1 - 5) / 2, (1 - 6) / 4).
    EXPECT_FLOAT_EQ(all[12], -2.0f);
    EXPECT_FLOAT_EQ(all[13], -1.25f);

    // Numbers of other kinds are converted.
    RValue mixed = Array(view);
    // An int32 and a bool among the reals must reach the renderer as -9 and 1.
    mixed.arr->elements[12] = RValue_MakeInt32(-9);
    mixed.arr->elements[15] = RValue_MakeBool(true);
    Call("matrix_set", {Num(0), mixed});
    EXPECT_EQ(Renderer(0)[12], -9.0f);
    EXPECT_EQ(Renderer(0)[15], 1.0f);
}

TEST_F(MatrixBuiltinsTest, SettingTheWorldMatrixMovesTheWorldCullingRectangle)
{
    // The view has to be in place first, because the world rectangle is derived from it and the
    // world matrix together.
    GR_SetView(0, 0, 100, 50, 0);
    Call("matrix_set", {Num(2), Array(kIdentity)});
    GR_UpdateCullRect();
    // Held as a copy, since the next update computes a new rectangle; the comparison needs only
    // the difference between the two.
    const GRRect before = GR_GetViewState().worldCull;
    EXPECT_FALSE(GR_GetViewState().viewsDirty);

    // Drawing moved by (1000, 0): the world rectangle is the view moved back by 1000.
    Call("matrix_set", {Num(2), Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 0, 1})});
    // matrix_set computes no rectangle itself; it leaves the mark that GR_UpdateCullRect acts on
    // and clears.
    EXPECT_TRUE(GR_GetViewState().viewsDirty);
    GR_UpdateCullRect();
    const GRRect after = GR_GetViewState().worldCull;
    EXPECT_EQ(after.left, before.left - 1000);
    EXPECT_EQ(after.right, before.right - 1000);
    EXPECT_EQ(after.top, before.top);
    // Leaves an identity world matrix and a rectangle that agrees with it.
    Call("matrix_set", {Num(2), Array(kIdentity)});
    GR_UpdateCullRect();
}

TEST_F(MatrixBuiltinsTest, BadSlotsAndMatricesLeaveTheRendererAlone)
{
    // Slot 0 is the one to watch, because the refused matrices below are all aimed at it.
    const Floats before = Renderer(0);
    const RValue good = Array(kIdentity);
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // Scripts reach slots 0 to 2 only; the derived 3 and 4 are refused. The length must be exactly
    // 16, so 15 and 17 both fail. A wrong number of arguments has its own message.
    const Case cases[] = {
        {"matrix_get", {Num(3)}, "Illegal matrix type"},
        {"matrix_get", {Num(-1)}, "Illegal matrix type"},
        {"matrix_set", {Num(3), good}, "Illegal matrix type"},
        {"matrix_set", {Num(4), good}, "Illegal matrix type"},
        {"matrix_set", {Num(0), Array(Floats(15, 1.0f))}, "Illegal matrix"},
        {"matrix_set", {Num(0), Array(Floats(17, 1.0f))}, "Illegal matrix"},
        {"matrix_set", {Num(0), Num(1)}, "Illegal matrix"},
        {"matrix_get", {}, "matrix_get() - expects 1 arguments, got 0"},
        {"matrix_set", {Num(0)}, "matrix_set() - expects 2 arguments, got 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;
    ExpectNear(Renderer(0), before, "view kept");
}

TEST_F(MatrixBuiltinsTest, BadArgumentsRaiseTheirErrorsWithoutReadingPastTheArguments)
{
    const RValue good = Array(kIdentity);
    // Three elements: the right kind of value but too short, which must be caught before element 3
    // is read.
    const RValue shorter = Array(Floats(3, 1.0f));
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // A call with too few arguments must report the count before it looks at any of them. Kinds
    // are told apart from lengths: a number in place of an array and a short array raise different
    // messages. A zero width, height, field of view or aspect is refused by the perspective
    // functions.
    const Case cases[] = {
        {"matrix_build", {Num(0), Num(0), Num(0)}, "Illegal argument count or type"},
        {"matrix_build", std::vector<RValue>(10, Num(1)), "Illegal argument count or type"},
        {"matrix_multiply", {good}, "Illegal argument count expected 2 got 1"},
        {"matrix_multiply", {good, good, good}, "Illegal argument count expected 2 got 3"},
        {"matrix_multiply", {good, Num(1)}, "Illegal argument type expected array"},
        {"matrix_multiply", {shorter, good}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {Num(1), Num(0), Num(0), Num(0)}, "Illegal argument type"},
        {"matrix_transform_vertex",
         {shorter, Num(0), Num(0), Num(0)},
         "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {good, Num(0)}, "matrix_transform_vertex() - expects 4 arguments, got 2"},
        {"matrix_build_lookat", {Num(0), Num(0)}, "matrix_build_lookat() - expects 9 arguments, got 2"},
        {"matrix_build_projection_ortho", {}, "matrix_build_projection_ortho() - expects 4 arguments, got 0"},
        {"matrix_build_projection_perspective",
         {Num(0), Num(8), Num(1), Num(10)},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective",
         {Num(8), Num(0), Num(1), Num(10)},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov",
         {Num(0), Num(1), Num(1), Num(10)},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"matrix_build_projection_perspective_fov",
         {Num(60), Num(0), Num(1), Num(10)},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;

    // A longer array transforms by its first 16 elements.
    Floats longer = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1, 100, 100};
    // The move (7, 8, 9) is added to (1, 1, 1), and the two trailing hundreds are ignored;
    // matrix_set would refuse this array.
    ExpectNear(Numbers(Call("matrix_transform_vertex", {Array(longer), Num(1), Num(1), Num(1)})), {8, 9, 10}, "longer");

    // With errors only captured, a refused call returns nothing and carries on.
    ErrorCaptureScope capture;
    // Cleared first, so the flag seen below comes from this call.
    g_ErrorHappened = false;
    const RValue none = Call("matrix_multiply", {good});
    EXPECT_TRUE(g_ErrorHappened);
    // The refused call leaves the result as Call set it up.
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
}

TEST_F(MatrixBuiltinsTest, StackComposesChildrenBeforeTheirParents)
{
    // An empty stack still has its base level, so the top can be read and is the identity.
    EXPECT_EQ(Call("matrix_stack_is_empty").real, 1.0);
    ExpectNear(Numbers(Call("matrix_stack_top")), kIdentity, "starts at the identity");

    const Floats parent = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    const Floats child = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 0, 1};
    Call("matrix_stack_push", {Array(parent)});
    EXPECT_EQ(Call("matrix_stack_is_empty").real, 0.0);
    ExpectNear(Numbers(Call("matrix_stack_top")), parent, "parent on identity");
    // A push stores the product of the new matrix and the current top, not the new matrix alone,
    // so the top takes a point through every level at once.
    Call("matrix_stack_push", {Array(child)});
    // child x parent: scale by 2, move by (0, 1), then by (10, 0).
    ExpectNear(Numbers(Call("matrix_stack_top")), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 1, 0, 1}, "child x parent");
    // Without an argument the top is duplicated, which gives a level that can be changed and
    // popped without touching the one below.
    Call("matrix_stack_push");
    ExpectNear(Numbers(Call("matrix_stack_top")), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 1, 0, 1}, "copy of the top");

    // Unlike a push, this stores the matrix as given; the parent's move by 10 is gone from the
    // top.
    Call("matrix_stack_set", {Array(child)});
    ExpectNear(Numbers(Call("matrix_stack_top")), child, "set replaces the top");
    // The first pop removes the duplicated level that was just replaced, the second the child's
    // level.
    Call("matrix_stack_pop");
    Call("matrix_stack_pop");
    ExpectNear(Numbers(Call("matrix_stack_top")), parent, "popped to the parent");
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").real, 1.0);

    // Popping the base resets it to the identity.
    Call("matrix_stack_set", {Array(parent)});
    Call("matrix_stack_pop");
    ExpectNear(Numbers(Call("matrix_stack_top")), kIdentity, "base reset");
    // Popping at the base does not take the index below 0.
    EXPECT_EQ(g_MatrixStack.top, 0);

    // Clearing drops every level.
    Call("matrix_stack_push", {Array(parent)});
    Call("matrix_stack_push", {Array(child)});
    // Two levels are open here, so a clear that removed just one would leave the stack non-empty.
    Call("matrix_stack_clear");
    EXPECT_EQ(Call("matrix_stack_is_empty").real, 1.0);
    ExpectNear(Numbers(Call("matrix_stack_top")), kIdentity, "cleared");
}

TEST_F(MatrixBuiltinsTest, StackHoldsFiftyPushesAndRefusesTheNext)
{
    // Moves x by 1, so the composed top counts the pushes in element 12.
    const RValue step = Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ErrorOf("matrix_stack_push", {step}), "") << i;
    // The index counts levels above the base, so 50 pushes make 51 matrices with the base
    // included.
    EXPECT_EQ(g_MatrixStack.top, 50);
    EXPECT_FLOAT_EQ(Numbers(Call("matrix_stack_top"))[12], 50.0f);
    EXPECT_EQ(ErrorOf("matrix_stack_push", {step}), "matrix_stack_push() - stack is full");
    // The limit holds for the duplicating push as well, and neither refusal changes the index or
    // the top.
    EXPECT_EQ(ErrorOf("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(g_MatrixStack.top, 50);
    EXPECT_FLOAT_EQ(Numbers(Call("matrix_stack_top"))[12], 50.0f);
    // Fifty pops are enough: a push refused for a full stack makes no level, unlike one refused
    // for its argument.
    for (int i = 0; i < 50; ++i)
        Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").real, 1.0);
}

TEST_F(MatrixBuiltinsTest, RefusedStackArgumentsKeepPushAndPopPaired)
{
    const Floats parent = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    Call("matrix_stack_push", {Array(parent)});
    // Leave a stale matrix in the level above.
    Call("matrix_stack_push", {Array(Floats(16, 9.0f))});
    // The pop lowers the index to the parent; the next push reuses the level just left.
    Call("matrix_stack_pop");

    EXPECT_EQ(ErrorOf("matrix_stack_push", {Num(1)}), "matrix_stack_push() - argument must be matrix");
    // The refused push still made a level (a matching pop removes it), a copy of its parent.
    EXPECT_EQ(g_MatrixStack.top, 2);
    // The first push was composed with the identity base, so the level below holds the parent
    // unchanged.
    ExpectNear(Numbers(Call("matrix_stack_top")), parent, "no stale matrix");
    Call("matrix_stack_pop");
    // An array of the wrong length has a message of its own but behaves the same: the level is
    // made and copies its parent.
    EXPECT_EQ(ErrorOf("matrix_stack_push", {Array(Floats(12, 1.0f))}), "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(g_MatrixStack.top, 2);
    ExpectNear(Numbers(Call("matrix_stack_top")), parent, "no stale matrix after a short array");
    Call("matrix_stack_pop");

    // No argument, a number and two matrices share one message; only a single array of the wrong
    // length gets the other.
    EXPECT_EQ(ErrorOf("matrix_stack_set"), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(ErrorOf("matrix_stack_set", {Num(1)}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(ErrorOf("matrix_stack_set", {Array(kIdentity), Array(kIdentity)}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(ErrorOf("matrix_stack_set", {Array(Floats(15, 0.0f))}), "matrix_stack_set() - Illegal matrix");
    // A refused set leaves the level alone, so no pop is owed for it.
    ExpectNear(Numbers(Call("matrix_stack_top")), parent, "top kept after refused sets");
}

} // namespace
