// The display, surface, texture and surface-drawing built-ins through the function table, on
// the recording device: registration, the surface table and target stack as scripts see them,
// and every error message.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/GC.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Display.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "GraphicsFixture.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Main.h"
#include "Run/Run_Wiring.h"
#include "Support/Support_Clock.h"

using namespace builtin_call;

namespace {

// Calls the built-ins by name, as a script would, with the function table filled afresh for each
// test. Many of them change globals, so teardown puts back those settings and frees the arrays
// they returned; a test that changes a further global has to restore it itself or add it there.
class DisplayBuiltins : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Emptied first, so that the order of registration is checked on a table holding just the
        // families registered below.
        Function_FreeAll();
        Function_Graphic_Register();
        Display_RegisterGUIBuiltins();
        Display_RegisterApplicationSurfaceBuiltins();
        Wiring_InstallGraphicsErrors();
        // Copied before a test can change them; the timing method and the sleep margin are set by
        // script calls further down.
        m_savedFrameInputs = g_GRFrameInputs;
        m_savedSleepMargin = Clock_GetSleepMargin();
        // Taken last in setup, so objects that registration itself may have made count as already
        // there and are left alone by teardown.
        for (int32_t i = 0; i < GC_TableCapacity(); ++i)
            if (ZVObjectBase* object = GC_ObjectAt(i))
                m_before.insert(object);
    }
    void TearDown() override
    {
        // The arrays the built-ins made belong to the collector, which does not run here.
        std::vector<ZVObjectBase*> made;
        // The new objects are gathered into a list first, so the collector's table is not walked
        // while objects are being freed.
        for (int32_t i = 0; i < GC_TableCapacity(); ++i) {
            ZVObjectBase* object = GC_ObjectAt(i);
            if (object != nullptr && m_before.count(object) == 0)
                made.push_back(object);
        }
        // All arrays are emptied while every one of them still exists, and freed in a second pass.
        // The cast assumes that the objects a test adds are arrays.
        for (ZVObjectBase* object : made)
            Array_Resize(static_cast<RefDynamicArrayOfRValue*>(object), 0);
        for (ZVObjectBase* object : made)
            object->Free();
        Function_FreeAll();
        g_GRFrameInputs = m_savedFrameInputs;
        Clock_SetSleepMargin(m_savedSleepMargin);
        g_GameWindow.resetCountdown = 0;
        GR_SetVSync(false);
        GR_SetTextureGlobalScale(1);
        Texture_SetSurfaceDepth(true);
        RoomDraw_Reset();
        // Owns whatever room a test has put in the global. Deleting null does nothing, so tests
        // without a room need no special case.
        delete g_CurrentRoom;
        g_CurrentRoom = nullptr;
        g_ApplicationSurfaceId = kNoApplicationSurface;
        // The base fixture goes last, because the steps above still use the renderer it set up.
        GraphicsTest::TearDown();
    }

    // Takes over the value: the elements are copied out as numbers before the array is released. A
    // result that is not an array gives an empty list, so a comparison with expected numbers fails
    // instead of reading a wrong pointer.
    static std::vector<double> Reals(RValue value)
    {
        std::vector<double> out;
        if (value.Kind() == VALUE_ARRAY)
            for (int32_t i = 0; i < value.arr->length; ++i)
                out.push_back(RValue_ToReal(&value.arr->elements[i]));
        RValue_Free(&value);
        return out;
    }

    // These leave their result undefined.
    static void Undefined(RValue value)
    {
        EXPECT_EQ(value.Kind(), VALUE_UNDEFINED);
        RValue_Free(&value);
    }

    std::set<ZVObjectBase*> m_before;
    GRFrameInputs m_savedFrameInputs{};
    int m_savedSleepMargin = 0;
};

TEST_F(DisplayBuiltins, RegistersEveryNameInItsOrderWithItsArgumentCount)
{
    // The names stand in the order of registration, so moving a family or a name within it fails
    // here. A count of -1 marks a built-in without a fixed number of arguments, such as
    // display_set_gui_maximise, which a later test calls with one.
    ExpectRegisteredInOrder({
        {"display_get_width", 0},
        {"display_get_height", 0},
        {"display_get_colordepth", 0},
        {"display_get_frequency", 0},
        {"display_get_orientation", 0},
        {"display_mouse_get_x", 0},
        {"display_mouse_get_y", 0},
        {"display_mouse_set", 2},
        {"display_set_colordepth", 1},
        {"display_set_frequency", 1},
        {"display_set_size", 2},
        {"display_set_all", 4},
        {"display_test_all", 4},
        {"display_reset", 2},
        {"display_get_sleep_margin", 0},
        {"display_set_sleep_margin", 1},
        {"display_get_timing_method", 0},
        {"display_set_timing_method", 1},
        {"display_set_ui_visibility", 1},
        {"display_set_windows_alternate_sync", 1},
        // the window built-ins come between
        {"window_get_x", 0},
        {"window_views_mouse_set", 2},
        {"surface_create", 2},
        {"surface_create_ext", 3},
        {"surface_free", 1},
        {"surface_exists", 1},
        {"surface_get_width", 1},
        {"surface_get_height", 1},
        {"surface_get_texture", 1},
        {"surface_get_target", 0},
        {"surface_get_target_ext", 1},
        {"surface_set_target", 1},
        {"surface_set_target_ext", 2},
        {"surface_reset_target", 0},
        {"surface_resize", 3},
        {"surface_depth_disable", 1},
        {"surface_get_depth_disable", 0},
        {"surface_getpixel_ext", 3},
        {"surface_getpixel", 3},
        {"surface_copy", 4},
        {"surface_copy_part", 8},
        {"surface_save", 2},
        {"surface_save_part", 6},
        {"texture_get_width", 1},
        {"texture_get_height", 1},
        {"texture_get_uvs", 1},
        {"texture_global_scale", 1},
        {"texture_preload", 1},
        {"texture_set_priority", 2},
        {"screen_save", 1},
        {"screen_save_part", 5},
        // the drawing built-ins follow, the surface family after the sprite family
        {"draw_set_colour", 1},
        {"draw_sprite_tiled_ext", 8},
        {"draw_surface", 3},
        {"draw_surface_ext", 8},
        {"draw_surface_general", 15},
        {"draw_surface_part", 7},
        {"draw_surface_part_ext", 11},
        {"draw_surface_stretched", 5},
        {"draw_surface_stretched_ext", 7},
        {"draw_surface_tiled", 3},
        {"draw_surface_tiled_ext", 7},
        // the platform family's GUI and application-surface names
        {"display_get_gui_width", 0},
        {"display_get_gui_height", 0},
        {"display_set_gui_size", 2},
        {"display_set_gui_maximise", -1},
        {"display_set_gui_maximize", -1},
        {"application_surface_draw_enable", 1},
        {"application_surface_enable", 1},
        {"application_surface_is_enabled", 0},
        {"application_get_position", 0},
    });
}

// Every built-in that names a surface refuses one that does not exist, with its own message.
TEST_F(DisplayBuiltins, MissingSurfacesAndBadSizesGiveTheirMessages)
{
    // A surface that does exist, to go beside the missing id 42 in calls that take two surfaces.
    // The refusal can then come only from the missing one.
    const int a = Surface_Create(8, 8, -1);
    ASSERT_GE(a, 0);
    const char* const kMissing = "Trying to use non-existing surface.";
    // The arguments are plain numbers, which is why the two save calls, with their file name, are
    // made separately after the loop.
    struct Case
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    // surface_copy appears twice so that the missing id is tried in both surface positions. The
    // three scales break the rule in different ways: 3 is not a power of 2, 0 is not positive and
    // 2.5 is not whole.
    const Case cases[] = {
        {"surface_getpixel", {42, 0, 0}, kMissing},
        {"surface_getpixel_ext", {42, 0, 0}, kMissing},
        {"surface_copy", {42, 0, 0, double(a)}, kMissing},
        {"surface_copy", {double(a), 0, 0, 42}, kMissing},
        {"surface_copy_part", {double(a), 0, 0, 42, 0, 0, 4, 4}, kMissing},
        {"draw_surface", {42, 0, 0}, kMissing},
        {"draw_surface_ext", {42, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, kMissing},
        {"draw_surface_general", {42, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}, kMissing},
        {"draw_surface_part", {42, 0, 0, 4, 4, 0, 0}, kMissing},
        {"draw_surface_part_ext", {42, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1}, kMissing},
        {"draw_surface_stretched", {42, 0, 0, 4, 4}, kMissing},
        {"draw_surface_stretched_ext", {42, 0, 0, 4, 4, 0xFFFFFF, 1}, kMissing},
        {"draw_surface_tiled", {42, 0, 0}, kMissing},
        {"draw_surface_tiled_ext", {42, 0, 0, 1, 1, 0xFFFFFF, 1}, kMissing},
        {"surface_resize", {42, 16, 16}, "Surface does not exist"},
        {"surface_resize", {double(a), 0, 16}, "Invalid surface dimensions"},
        {"surface_resize", {double(a), 16, 8193}, "Invalid surface dimensions"},
        {"surface_create", {0, 10}, "Can't create a surface with either a width or height of 0"},
        {"surface_create", {10, 0}, "Can't create a surface with either a width or height of 0"},
        {"surface_create_ext", {10, 10, 0}, "surface_create_ext() not supported"},
        {"surface_set_target", {42}, "Trying to set a surface target that does not exist."},
        {"surface_reset_target",
         {},
         "Unbalanced surface stack. you are trying to pop a surface that has not been set."},
        {"texture_global_scale",
         {3},
         "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"},
        {"texture_global_scale",
         {0},
         "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"},
        {"texture_global_scale",
         {2.5},
         "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because the list is moved into the call.
        std::vector<RValue> args;
        for (double x : c.args)
            args.push_back(Real(x));
        EXPECT_EQ(ErrorOf(c.name, std::move(args)), c.message) << c.name;
    }
    // A save of a missing surface writes nothing (the message comes first).
    EXPECT_EQ(ErrorOf("surface_save", {Real(42), Str("x.png")}), kMissing);
    EXPECT_EQ(ErrorOf("surface_save_part", {Real(42), Str("x.png"), Real(0), Real(0), Real(1), Real(1)}), kMissing);
    // With errors captured the refused creation answers -1.
    g_ErrorCapture = true;
    EXPECT_EQ(CallReal("surface_create_ext", {Real(10), Real(10), Real(0)}), -1.0);
    // Switched off again at once: it is a global that this class's teardown does not restore, and
    // the later calls should not run with errors captured.
    g_ErrorCapture = false;
    // Covers all the refused draw calls at once, so a surface has to be looked up before any
    // vertex is written.
    EXPECT_TRUE(Batches().empty()) << "nothing drawn after an error";
    // The second refused size was 16 x 8193, whose width is fine by itself. A width still at 8
    // shows that both sides are checked before either is taken over.
    EXPECT_EQ(Surface_GetWidth(a), 8) << "a refused resize leaves the surface";
}

TEST_F(DisplayBuiltins, SurfacesAreCreatedQueriedAndFreed)
{
    const double a = CallReal("surface_create", {Real(100), Real(50)});
    const double b = CallReal("surface_create", {Real(30), Real(20)});
    // Ids are handed out from 0 in a fresh table, which the tests rely on when they use 7, 9 or 42
    // as ids that do not exist.
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1.0);
    EXPECT_EQ(CallReal("surface_exists", {Real(a)}), 1.0);
    EXPECT_EQ(CallReal("surface_exists", {Real(7)}), 0.0);
    EXPECT_EQ(CallReal("surface_get_width", {Real(a)}), 100.0);
    EXPECT_EQ(CallReal("surface_get_height", {Real(b)}), 20.0);
    // A size query on a missing surface answers -1 and does not raise the error that drawing or
    // copying would.
    EXPECT_EQ(CallReal("surface_get_width", {Real(7)}), -1.0);

    RValue texture = Call("surface_get_texture", {Real(b)});
    // Scripts get the texture as a pointer value, but what it carries is the texture id widened to
    // pointer size and not an address.
    EXPECT_EQ(texture.Kind(), VALUE_PTR);
    EXPECT_EQ(RValue_ToPtr(&texture), intptr_t(Surface_GetTexture(1)));
    RValue_Free(&texture);

    // Freeing: negative ids and missing surfaces are ignored, a target is refused.
    EXPECT_EQ(ErrorOf("surface_free", {Real(-1)}), "");
    EXPECT_EQ(ErrorOf("surface_free", {Real(9)}), "");
    // Asserted rather than expected, because the refusals that follow mean nothing unless the
    // surface really is the target.
    ASSERT_EQ(CallReal("surface_set_target", {Real(a)}), 1.0);
    EXPECT_EQ(ErrorOf("surface_free", {Real(a)}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(CallReal("surface_exists", {Real(a)}), 1.0);
    // ... also while it only waits on the stack under another target.
    ASSERT_EQ(CallReal("surface_set_target", {Real(b)}), 1.0);
    EXPECT_NE(ErrorOf("surface_free", {Real(a)}), "");
    // The first reset takes b off and makes a the target again, the second takes a off too. Only
    // then is a no longer in use and can be freed.
    ASSERT_EQ(CallReal("surface_reset_target"), 1.0);
    ASSERT_EQ(CallReal("surface_reset_target"), 1.0);
    EXPECT_EQ(ErrorOf("surface_free", {Real(a)}), "");
    EXPECT_EQ(CallReal("surface_exists", {Real(a)}), 0.0);

    // The depth switch.
    EXPECT_EQ(CallReal("surface_get_depth_disable"), 0.0);
    // The built-in speaks of disabling while the renderer stores whether depth is on, so a 1 from
    // the script has to arrive as false. Teardown turns depth back on.
    CallReal("surface_depth_disable", {Real(1)});
    EXPECT_EQ(CallReal("surface_get_depth_disable"), 1.0);
    EXPECT_FALSE(Texture_GetSurfaceDepth());
}

TEST_F(DisplayBuiltins, TargetsNestAndResetInOrder)
{
    const double a = CallReal("surface_create", {Real(16), Real(16)});
    const double b = CallReal("surface_create", {Real(8), Real(8)});
    // -1 means that no surface is the target, which is also the answer once all resets have been
    // made.
    EXPECT_EQ(CallReal("surface_get_target"), -1.0);
    EXPECT_EQ(CallReal("surface_set_target", {Real(a)}), 1.0);
    EXPECT_EQ(CallReal("surface_set_target", {Real(b)}), 1.0);
    // With a set and then b, the target is b; one reset uncovers a and the next gives -1. A third
    // has nothing to take off and is an error.
    EXPECT_EQ(CallReal("surface_get_target"), b);
    EXPECT_EQ(CallReal("surface_reset_target"), 1.0);
    EXPECT_EQ(CallReal("surface_get_target"), a);
    EXPECT_EQ(CallReal("surface_reset_target"), 1.0);
    EXPECT_EQ(CallReal("surface_get_target"), -1.0);
    EXPECT_EQ(ErrorOf("surface_reset_target"),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");

    // Other slots: only 0..3 exist.
    EXPECT_EQ(CallReal("surface_set_target_ext", {Real(1), Real(b)}), 1.0);
    // Each slot keeps its own target: b sits in slot 1 while slot 0 still answers -1. A query for
    // a slot outside the range gives the same -1.
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(1)}), b);
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(0)}), -1.0);
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(4)}), -1.0);
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(-1)}), -1.0);
    // A slot outside the range is answered with 0 and no error, even though the surface is a valid
    // one. A missing surface in a valid slot raises the error instead, as the call with 99 shows.
    EXPECT_EQ(CallReal("surface_set_target_ext", {Real(4), Real(a)}), 0.0);
    EXPECT_EQ(CallReal("surface_set_target_ext", {Real(-1), Real(a)}), 0.0);
    EXPECT_EQ(ErrorOf("surface_set_target_ext", {Real(2), Real(99)}),
              "Trying to set a surface target that does not exist.");

    // A target cannot be resized.
    EXPECT_EQ(CallReal("surface_set_target", {Real(a)}), 1.0);
    // The new size is valid, so being the target is the one reason to refuse. The same surface is
    // resized without complaint after the reset.
    EXPECT_EQ(ErrorOf("surface_resize", {Real(a), Real(32), Real(32)}),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(CallReal("surface_reset_target"), 1.0);
    // The sides differ so that a swapped width and height would be noticed in the two queries.
    EXPECT_EQ(CallReal("surface_resize", {Real(a), Real(32), Real(24)}), 1.0);
    EXPECT_EQ(CallReal("surface_get_width", {Real(a)}), 32.0);
    EXPECT_EQ(CallReal("surface_get_height", {Real(a)}), 24.0);
}

// The application surface is resized by the frame; its size only becomes pending here.
TEST_F(DisplayBuiltins, ResizingTheApplicationSurfaceIsLeftToTheFrame)
{
    g_ApplicationSurfaceId = Surface_Create(64, 48, -1);
    ASSERT_GE(g_ApplicationSurfaceId, 0);
    // Matches the size the surface was made with, so that the resize below is the only source of a
    // change.
    Surface_SetApplicationSurfaceSize(64, 48);
    // The limits are checked at the call even for this surface; a bad size is refused and does not
    // wait for the frame.
    EXPECT_EQ(ErrorOf("surface_resize", {Real(g_ApplicationSurfaceId), Real(10000), Real(10)}),
              "Invalid surface dimensions");
    // The 1 means that the new size was accepted, not that it is already in effect.
    EXPECT_EQ(CallReal("surface_resize", {Real(g_ApplicationSurfaceId), Real(100), Real(80)}), 1.0);
    EXPECT_EQ(Surface_GetWidth(g_ApplicationSurfaceId), 64) << "unchanged until the next frame";
    // Freeing it is not for scripts.
    CallReal("surface_free", {Real(g_ApplicationSurfaceId)});
    // The call is ignored without an error, so a script cannot take away the surface the frame
    // draws to.
    EXPECT_TRUE(Surface_Exists(g_ApplicationSurfaceId));
}

TEST_F(DisplayBuiltins, SurfacesAreDrawnWithTheirTextureAndSize)
{
    const int id = Surface_Create(40, 20, -1);
    GRTexture* texture = Texture_GetGPUTexture(Surface_GetTexture(id));
    ASSERT_NE(texture, nullptr);
    // Starts the record here, so the single batch expected below can come from nothing but the
    // stretched draw.
    ClearBatches();

    CallReal("draw_surface_stretched", {Real(id), Real(10), Real(5), Real(80), Real(60)});
    std::vector<RecordedBatch> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].texture, texture);
    // The bounds start beyond any vertex and close in on the quad, so the check does not depend on
    // the order of its corners. From x 10 with width 80 the right edge is 90; from y 5 with height
    // 60 the bottom is 65.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const GRVertex24& v : batches[0].vertices) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    }
    EXPECT_FLOAT_EQ(minX, 10);
    EXPECT_FLOAT_EQ(maxX, 90);
    EXPECT_FLOAT_EQ(minY, 5);
    EXPECT_FLOAT_EQ(maxY, 65);

    // The tiled pair draws nothing without a room, and covers the room with one.
    ClearBatches();
    // The room's size is what limits the tiling, so without a room there is no area to fill.
    CallReal("draw_surface_tiled", {Real(id), Real(0), Real(0)});
    EXPECT_TRUE(Batches().empty());
    // Handed over to the global: teardown deletes it, also when an assertion ends the test early.
    g_CurrentRoom = new CRoom();
    g_CurrentRoom->m_width = 80;
    g_CurrentRoom->m_height = 40;
    CallReal("draw_surface_tiled", {Real(id), Real(0), Real(0)});
    size_t quads = 0;
    // A quad is two triangles, six vertices. Summing over the batches gives the same count whether
    // the tiles share one batch or not, here 24 vertices for 4 quads.
    for (const RecordedBatch& batch : Batches())
        quads += batch.vertices.size() / 6;
    EXPECT_EQ(quads, 4u) << "2 x 2 tiles of 40 x 20 over 80 x 40";
    // A position beyond any pixel, or NaN, draws nothing.
    for (const double far : {1e30, -1e30, std::nan("")}) {
        // None of these positions fits an integer, and converting such a value is undefined in
        // C++. At 1e30 adding a tile's 40 pixels does not even change a double, so stepping from
        // there towards the room would never arrive.
        ClearBatches();
        CallReal("draw_surface_tiled", {Real(id), Real(far), Real(0)});
        EXPECT_TRUE(Batches().empty()) << far;
    }
}

TEST_F(DisplayBuiltins, TextureQueriesAndScale)
{
    // A negative id and an unknown one both give the full texture: corners 0 to 1, no offset,
    // scale 1.
    EXPECT_EQ(Reals(Call("texture_get_uvs", {Real(-1)})), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(Reals(Call("texture_get_uvs", {Real(12345)})), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // The size is a fraction of the texture, so the answer for a missing one is 1, the whole of
    // it.
    EXPECT_EQ(CallReal("texture_get_width", {Real(999)}), 1.0);
    EXPECT_EQ(CallReal("texture_get_height", {Real(-1)}), 1.0);

    // A surface's texture: the used fraction of the device texture.
    const int id = Surface_Create(100, 60, -1);
    // The entry holds the inverse of the device texture's size, which may be larger than the
    // surface. If that texture were 128 wide, a surface of 100 would give 100/128.
    const TextureEntry* entry = Texture_FindEntry(Surface_GetTexture(id));
    ASSERT_NE(entry, nullptr);
    RValue texture = Call("surface_get_texture", {Real(id)});
    std::vector<RValue> args;
    args.push_back(texture);
    // The width is asked with the pointer value a script would hold and the height with the bare
    // id, so both forms have to lead to the same texture.
    EXPECT_DOUBLE_EQ(CallReal("texture_get_width", std::move(args)), 100.0 * double(entry->invTextureWidth));
    EXPECT_DOUBLE_EQ(CallReal("texture_get_height", {Real(Surface_GetTexture(id))}),
                     60.0 * double(entry->invTextureHeight));

    EXPECT_EQ(ErrorOf("texture_global_scale", {Real(4)}), "");
    EXPECT_EQ(GR_GetTextureGlobalScale(), 4);
    EXPECT_EQ(ErrorOf("texture_preload", {Real(0)}), "");
    EXPECT_EQ(ErrorOf("texture_set_priority", {Real(0), Real(3)}), "");
}

TEST_F(DisplayBuiltins, DisplaySettings)
{
    EXPECT_EQ(CallReal("display_get_orientation"), 0.0);
    EXPECT_EQ(CallReal("display_get_width"), double(GR_GetDesktopWidth()));

    // Scripts number the timing methods 0 sleeping and 1 counting vertical blanks.
    CallReal("display_set_timing_method", {Real(0)});
    // Checked in the frame inputs as well as through the getter, because a pair of built-ins that
    // agreed on a wrong numbering would still answer each other correctly.
    EXPECT_EQ(g_GRFrameInputs.timingMethod, kGRTiming_SleepBased);
    EXPECT_EQ(CallReal("display_get_timing_method"), 0.0);
    CallReal("display_set_timing_method", {Real(1)});
    EXPECT_EQ(g_GRFrameInputs.timingMethod, kGRTiming_VSyncCounting);
    EXPECT_EQ(CallReal("display_get_timing_method"), 1.0);
    // The method is 1 at this point, so an answer of 1 shows that 5 was ignored and did not fall
    // back to 0.
    CallReal("display_set_timing_method", {Real(5)});
    EXPECT_EQ(CallReal("display_get_timing_method"), 1.0) << "other values change nothing";

    CallReal("display_set_sleep_margin", {Real(4)});
    EXPECT_EQ(CallReal("display_get_sleep_margin"), 4.0);

    // display_reset: vsync taken, the reset at the next frame; an unsupported level is 0.
    GR_SetVSync(false);
    // The arguments are the antialiasing level and vsync. Vsync was turned off just before, so
    // finding it on can only be the work of this call.
    CallReal("display_reset", {Real(3), Real(1)});
    EXPECT_TRUE(GR_GetVSync());
    EXPECT_EQ(GR_GetMultisampling(), 0);
    // The call only arms the countdown; the reset itself is left for a frame, which does not run
    // in this test.
    EXPECT_EQ(g_GameWindow.resetCountdown, 1);

    // Both answer 0 although they were given 1, so the result does not echo the argument.
    EXPECT_EQ(CallReal("display_set_ui_visibility", {Real(1)}), 0.0);
    EXPECT_EQ(CallReal("display_set_windows_alternate_sync", {Real(1)}), 0.0);
    EXPECT_EQ(CallReal("display_test_all", {Real(-5), Real(-5), Real(-5), Real(-5)}), 0.0)
        << "no mode is listed without the video subsystem";
}

TEST_F(DisplayBuiltins, GUISizeAndApplicationSurfaceSwitches)
{
    // An explicit size comes back as it was given; no application surface has been made yet in
    // this test.
    CallReal("display_set_gui_size", {Real(320), Real(240)});
    EXPECT_EQ(CallReal("display_get_gui_width"), 320.0);
    EXPECT_EQ(CallReal("display_get_gui_height"), 240.0);
    // Unset sides follow the application surface while it exists.
    g_ApplicationSurfaceId = Surface_Create(200, 150, -1);
    // The size is recorded apart from the surface itself, so a test that makes the surface by hand
    // has to set both.
    Surface_SetApplicationSurfaceSize(200, 150);
    // A side of -1 counts as unset and drops the 320 x 240 from before, so the answers become the
    // application surface's 200 and 150.
    CallReal("display_set_gui_size", {Real(-1), Real(-1)});
    EXPECT_EQ(CallReal("display_get_gui_width"), 200.0);
    EXPECT_EQ(CallReal("display_get_gui_height"), 150.0);
    // Gives maximise a size to forget. Afterwards the stored width is -1 while the built-in again
    // answers 200, the size it falls back to.
    CallReal("display_set_gui_size", {Real(100), Real(50)});
    Undefined(Call("display_set_gui_maximise", {Real(2)}));
    EXPECT_EQ(RoomDraw_GetGUIWidth(), -1) << "maximise forgets the size";
    EXPECT_EQ(CallReal("display_get_gui_width"), 200.0);

    // Enabled is the state a test starts from; teardown resets the room drawing so that switching
    // it off here does not reach the next test.
    EXPECT_EQ(CallReal("application_surface_is_enabled"), 1.0);
    Undefined(Call("application_surface_enable", {Real(0)}));
    EXPECT_EQ(CallReal("application_surface_is_enabled"), 0.0);
    // Read from the room drawing itself, to show that the built-in changed the state used there.
    EXPECT_FALSE(RoomDraw_GetAppSurfaceEnabled());
    Undefined(Call("application_surface_draw_enable", {Real(0)}));
    EXPECT_FALSE(RoomDraw_GetAppSurfaceDrawEnabled());
    // Just the number of values is checked, not the position they describe.
    EXPECT_EQ(Reals(Call("application_get_position", {})).size(), 4u);
}

} // namespace
