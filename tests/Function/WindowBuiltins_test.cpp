/*
 * Calls the window, mouse and clipboard built-ins by their script names and checks both what they
 * return and what they leave in g_GameWindow and in SDL. Size and fullscreen calls record a
 * request and start a countdown there, which the tests read and preset by hand. Mouse reads take
 * the latched window position and turn it into a room point through the view records, the room
 * size or a camera callback. Window, header, options and current room are globals, so the fixture
 * sets them up before each test and puts them back after it. A test creates its window first, then
 * its room, then the views of that room.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cmath>
#include <memory>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Clipboard.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_Window.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/Console.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Interaction.h"
#include "Function/Function_Misc.h"
#include "Function/Function_Window.h"
#include "IO/IO_Main.h"
#include "Option/Option_Chunk.h"
#include "Platform/Thread.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Header.h"

using namespace builtin_call;

namespace {

// The window built-ins over an offscreen game window of 320 x 240, with the window, misc and
// device-mouse families registered.
class WindowBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        Thread_SetTlsValue(1);
        Window_ResetState();
        IO_Init();
        // Saved before the lines below overwrite them; TearDown puts both back.
        m_savedHeader = g_GameHeader;
        m_savedShowCursor = g_GameOptions.showCursor;
        g_HeaderRead = true;
        g_GameHeader.flags = kHeaderFlagShowCursor;
        g_GameHeader.displayName = "Window Test";
        g_GameHeader.majorVersion = 2;
        g_GameOptions.showCursor = true;
        // Takes the flags and name as arguments, so it has to follow the header assignments above.
        Window_SetGameFacts(g_GameHeader.flags, g_GameHeader.displayName);
        WindowOps_Reset();
        Function_FreeAll();
        Window_RegisterBuiltins();
        Function_Misc_Register();
        Interaction_RegisterDeviceMouseBuiltins();
    }
    void TearDown() override
    {
        Function_FreeAll();
        // The fixture owns the room a test has stored here. Deleting null is fine for the tests
        // that never made one.
        delete g_CurrentRoom;
        g_CurrentRoom = nullptr;
        g_Version2Runtime = false;
        // The camera test registers the address of a local variable, which no longer exists by
        // now, so the pointer must be dropped.
        Window_SetCameraMapping(nullptr);
        WindowOps_Reset();
        Window_ResetState();
        g_GameHeader = m_savedHeader;
        g_HeaderRead = false;
        g_GameOptions.showCursor = m_savedShowCursor;
        Thread_SetTlsValue(0);
        // Checked last, after the resets have had their chance to give back SDL video; a user
        // still counted here fails the test.
        EXPECT_EQ(SDLVideo_GetUsers(), 0);
    }

    // Creating a window raises events and may start a reset. Both are cleared, so that a test sees
    // only what its own calls cause. A failed ASSERT leaves only this helper, not the calling
    // test.
    void CreateWindow(uint32_t width, uint32_t height)
    {
        ASSERT_TRUE(Win32_CreateGameWindow(width, height)) << Backend_GetError();
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_GameWindow.resetCountdown = 0;
        g_GameWindow.displaySizeChanged = false;
    }

    // Two steps: the move is first noted as pending, then latched, so that the reads after it see
    // the new position.
    static void MoveMouse(int x, int y)
    {
        IO_OnMouseMove(x, y);
        IO_LatchPending();
    }

    // The caller stores the result in g_CurrentRoom, from where TearDown deletes it.
    static CRoom* MakeRoom(int width, int height)
    {
        auto* room = new CRoom();
        room->m_width = width;
        room->m_height = height;
        room->m_viewsEnabled = true;
        return room;
    }

    // A view of the room drawn to the window, with its record as the room drawing leaves it.
    static void AddView(int view, float vx, float vy, float vw, float vh, float px, float py, float pw, float ph,
                        float angle = 0.0f)
    {
        // Needs g_CurrentRoom to be set already. A surface of -1 means the view is drawn to the
        // window, which makes it a candidate for the mouse mapping.
        RoomView& roomView = g_CurrentRoom->m_views[view];
        roomView.visible = true;
        roomView.surfaceId = -1;
        ViewPort_Register(view, ViewPortFields{vx, vy, vw, vh, px, py, pw, ph, angle, -1, -1});
    }

    GameHeader m_savedHeader{};
    bool m_savedShowCursor = false;
};

TEST_F(WindowBuiltins, AreRegisteredInOrderWithTheirArgumentCounts)
{
    // The list is a sample in registration order, not the whole family: window_get_y and
    // window_get_width, for example, are used in other tests but not named here.
    ExpectRegisteredInOrder({
        {"window_get_x", 0},
        {"window_get_height", 0},
        {"window_get_colour", 0},
        {"window_get_color", 0},
        {"window_get_visible_rects", 4},
        {"window_mouse_set", 2},
        {"window_set_caption", 1},
        {"window_set_cursor", 1},
        {"window_set_size", 2},
        {"window_set_rectangle", 4},
        {"window_set_max_height", 1},
        {"window_center", 0},
        {"window_set_visible", 1},
        {"window_view_mouse_get_x", 1},
        {"window_views_mouse_get_y", 0},
        {"window_view_mouse_set", 3},
        {"window_views_mouse_set", 2},
    });
    // The misc family: the handles after the event built-ins, the clipboard before the speed.
    ExpectRegisteredInOrder({{"event_perform_object", 3},
                             {"window_handle", 0},
                             {"window_device", 0},
                             {"show_debug_message", 1},
                             {"clipboard_has_text", 0},
                             {"clipboard_set_text", 1},
                             {"clipboard_get_text", 0},
                             {"game_set_speed", 2}});
    ExpectRegisteredInOrder({{"device_mouse_check_button", 2},
                             {"Zorv_MouseCheckButton", 2},
                             {"device_mouse_x", 1},
                             {"Zorv_MouseX", 1},
                             {"Zorv_MouseY", 1}});
}

TEST_F(WindowBuiltins, SizePositionCaptionAndColourRoundTrip)
{
    CreateWindow(320, 240);
    EXPECT_EQ(CallReal("window_get_width"), 320);
    EXPECT_EQ(CallReal("window_get_height"), 240);

    Call("window_set_position", {Real(70), Real(40)});
    EXPECT_EQ(CallReal("window_get_x"), 70);
    EXPECT_EQ(CallReal("window_get_y"), 40);

    SDL_Rect bounds{};
    // The display's own origin is part of the sum, so the check also holds on a display that does
    // not start at 0. On a 1920 x 1080 display at 0,0 the window lands at (1920 - 320) / 2 = 800
    // and (1080 - 240) / 2 = 420.
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(Window_GetHandle()), &bounds), 0);
    Call("window_center", {});
    EXPECT_EQ(CallReal("window_get_x"), bounds.x + (bounds.w - 320) / 2);
    EXPECT_EQ(CallReal("window_get_y"), bounds.y + (bounds.h - 240) / 2);

    // The two-byte character checks that UTF-8 passes through, and the %s that the caption is
    // never used as a format string.
    Call("window_set_caption", {Str("Caf\xC3\xA9 %s")});
    EXPECT_EQ(CallText("window_get_caption"), "Caf\xC3\xA9 %s");
    EXPECT_STREQ(SDL_GetWindowTitle(Window_GetHandle()), "Caf\xC3\xA9 %s");

    // Only the low 24 bits are kept, so the top byte 0x12 is dropped.
    Call("window_set_colour", {Real(static_cast<double>(0x12345678u))});
    EXPECT_EQ(CallReal("window_get_color"), 0x345678);

    Call("window_set_cursor", {Real(-21)});
    EXPECT_EQ(CallReal("window_get_cursor"), -21);
    EXPECT_EQ(g_GameWindow.cursor, WindowCursor::Hand);
    Call("window_set_cursor", {Real(7)});
    EXPECT_EQ(CallReal("window_get_cursor"), 7) << "stored";
    EXPECT_EQ(g_GameWindow.cursor, WindowCursor::Hand) << "a value naming no cursor keeps the shown one";

    // The limits are clamped and not refused: -5 becomes 0 and 100000 becomes kWindowMaxSize.
    // Sizes given to window_set_size are refused instead.
    Call("window_set_min_width", {Real(-5)});
    Call("window_set_max_height", {Real(100000)});
    EXPECT_EQ(g_GameWindow.minWidth, 0);
    EXPECT_EQ(g_GameWindow.maxHeight, kWindowMaxSize);

    RValue handle = Call("window_handle", {});
    EXPECT_EQ(handle.Kind(), VALUE_PTR);
    EXPECT_EQ(reinterpret_cast<SDL_Window*>(RValue_ToPtr(&handle)), Window_GetHandle());
}

TEST_F(WindowBuiltins, SizeChangesStartTheDisplayResetOnlyWhenTheSizeChanges)
{
    CreateWindow(320, 240);
    Call("window_set_size", {Real(320), Real(240)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 0) << "the current size starts no reset";

    // A real change stores the requested size and sets the countdown to 10.
    Call("window_set_size", {Real(400), Real(300)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 10);
    EXPECT_EQ(g_GameWindow.requestedWidth, 400);
    EXPECT_EQ(g_GameWindow.requestedHeight, 300);

    // A countdown about to fire (1) is not restarted.
    g_GameWindow.resetCountdown = 1;
    // The request itself is still taken: the width becomes 500, which the loop below relies on.
    Call("window_set_size", {Real(500), Real(300)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 1);

    // Sizes outside 1..16384 change nothing.
    g_GameWindow.resetCountdown = 0;
    // One side out of range is enough to refuse the whole call, so the requested width stays at
    // the 500 from before.
    for (auto [w, h] : {std::pair{0, 100}, {100, -1}, {20000, 100}, {100, kWindowMaxSize + 1}}) {
        Call("window_set_size", {Real(w), Real(h)});
        EXPECT_EQ(g_GameWindow.resetCountdown, 0) << w << " x " << h;
        EXPECT_EQ(g_GameWindow.requestedWidth, 500) << w << " x " << h;
    }

    // Position and size in one call: x moves to 10 and the requested width becomes 330.
    Call("window_set_rectangle", {Real(10), Real(20), Real(330), Real(250)});
    EXPECT_TRUE(g_GameWindow.displaySizeChanged);
    EXPECT_EQ(CallReal("window_get_x"), 10);
    EXPECT_EQ(g_GameWindow.requestedWidth, 330);

    EXPECT_EQ(ErrorOf("window_set_size", {Real(1)}), "incorrect number of arguments to window_set_size");
}

TEST_F(WindowBuiltins, FullscreenTwiceStartsOneResetAndFreezesPlacement)
{
    CreateWindow(320, 240);
    EXPECT_EQ(CallReal("window_get_fullscreen"), 0);
    Call("window_set_fullscreen", {Real(1)});
    EXPECT_EQ(CallReal("window_get_fullscreen"), 1);
    EXPECT_EQ(g_GameWindow.resetCountdown, 10);
    int w = 0, h = 0;
    // Entering fullscreen remembers the windowed size.
    Window_GetRememberedWindowedSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // 3 differs from both 0 and the starting value 10, so a restarted countdown would show.
    g_GameWindow.resetCountdown = 3;
    Call("window_set_fullscreen", {Real(1)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 3) << "no change for the current value";

    // Where a fullscreen window sits depends on the display, so its x is read first and the move
    // aims 17 pixels away from it.
    const double x = CallReal("window_get_x");
    Call("window_set_position", {Real(x + 17), Real(5)});
    EXPECT_EQ(CallReal("window_get_x"), x) << "no placement in fullscreen";
    Call("window_set_size", {Real(200), Real(100)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 3) << "no reset of the size in fullscreen";

    // Leaving is a change again, so the countdown goes from 3 back to 10.
    Call("window_set_fullscreen", {Real(0)});
    EXPECT_EQ(g_GameWindow.resetCountdown, 10);
}

TEST_F(WindowBuiltins, ClipboardRoundTripsUnicodeAndEmptyText)
{
    // The literal is split because a hex escape takes in every hex digit that follows: the "e"
    // written straight after \x9F would become part of that escape.
    Call("clipboard_set_text", {Str("Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x9C\x93")});
    EXPECT_EQ(CallReal("clipboard_has_text"), 1);
    EXPECT_EQ(CallText("clipboard_get_text"), "Gr\xC3\xBC\xC3\x9F"
                                              "e \xE2\x9C\x93");
    // Setting empty text replaces what was there: has_text turns 0 and the old text is gone.
    Call("clipboard_set_text", {Str("")});
    EXPECT_EQ(CallReal("clipboard_has_text"), 0);
    EXPECT_EQ(CallText("clipboard_get_text"), "");
    EXPECT_EQ(ErrorOf("clipboard_set_text"), "incorrect number of arguments to clipboard_set_text");
}

// ---- Mapping ------------------------------------------------------------------------------------

TEST_F(WindowBuiltins, DisplayRectangleKeepsTheSurfaceAspect)
{
    CreateWindow(640, 360);
    int l, t, r, b;
    Window_GetDisplayRect(&l, &t, &r, &b);
    EXPECT_EQ((std::array{l, t, r, b}), (std::array{0, 0, 640, 360})) << "no application surface";

    // A 4:3 surface in a 16:9 back buffer: bars left and right.
    Window_SetApplicationSurface(true, 320, 240);
    Window_GetDisplayRect(&l, &t, &r, &b);
    // The surface is scaled to the full height: 360 / 240 = 1.5 makes it 320 * 1.5 = 480 wide, and
    // the remaining 160 is split into bars of 80.
    EXPECT_EQ((std::array{l, t, r, b}), (std::array{80, 0, 560, 360}));
    // A wide surface: bars above and below.
    Window_SetApplicationSurface(true, 640, 180);
    Window_GetDisplayRect(&l, &t, &r, &b);
    // The width already fits at scale 1, so 360 - 180 = 180 is left over, 90 above and 90 below.
    EXPECT_EQ((std::array{l, t, r, b}), (std::array{0, 90, 640, 270}));
    // With the rectangle switched off the whole back buffer is used, even though a surface is
    // still set.
    Window_SetDisplayRectEnabled(false);
    Window_GetDisplayRect(&l, &t, &r, &b);
    EXPECT_EQ((std::array{l, t, r, b}), (std::array{0, 0, 640, 360}));
    Window_SetDisplayRectEnabled(true);

    // Without views the room fills the shown rectangle: the window point through the bars.
    Window_SetApplicationSurface(true, 320, 240);
    g_CurrentRoom = MakeRoom(640, 480);
    // 240 past the left bar is half of the 480 shown, giving 320 of the room's 640; 180 of 360
    // gives 240 of 480.
    MoveMouse(80 + 240, 180);
    EXPECT_EQ(CallReal("window_views_mouse_get_x"), 320);
    EXPECT_EQ(CallReal("window_views_mouse_get_y"), 240);
}

TEST_F(WindowBuiltins, MouseMapsThroughTheHighestViewThatHoldsIt)
{
    CreateWindow(320, 240);
    MoveMouse(200, 60);
    EXPECT_EQ(CallReal("device_mouse_x", {Real(0)}), 200) << "without a room the window position";
    EXPECT_EQ(CallReal("window_mouse_get_y"), 60);

    g_CurrentRoom = MakeRoom(640, 480);
    // View 0 shows the whole room over the window; view 1 a small far corner in the top right.
    AddView(0, 0, 0, 640, 480, 0, 0, 320, 240);
    // The port covers x 160 to 320 and y 0 to 120, on top of view 0, so the pointer at 200,60 lies
    // in both.
    AddView(1, 1000, 1000, 80, 60, 160, 0, 160, 120);
    EXPECT_EQ(ViewPort_GetActiveCount(), 2);

    // 40 of the port's 160 pixels is a quarter, so 1000 + 80 / 4 = 1020; halfway down gives 1000 +
    // 30 = 1030. View 0 would have given 400 and 120.
    EXPECT_EQ(CallReal("device_mouse_x", {Real(0)}), 1020) << "view 1 holds the pointer";
    EXPECT_EQ(CallReal("Zorv_MouseY", {Real(0)}), 1030);
    EXPECT_EQ(Window_GetViewUnderPoint(200, 60), 1);

    MoveMouse(100, 200);
    // View 0 shows the room at half size, so 100,200 doubles to 200,400.
    EXPECT_EQ(CallReal("window_views_mouse_get_x"), 200) << "outside view 1: view 0";
    EXPECT_EQ(CallReal("window_views_mouse_get_y"), 400);
    // The mapping runs on past the port's edge: 60 pixels left of it at half a room unit each
    // gives 1000 - 30 = 970.
    EXPECT_EQ(CallReal("window_view_mouse_get_x", {Real(1)}), 970) << "one view's mapping, held or not";
    EXPECT_EQ(Window_GetViewUnderPoint(100, 200), 0);

    // Invisible views, views drawn to surfaces and cleared records are no candidates.
    g_CurrentRoom->m_views[1].surfaceId = 4;
    MoveMouse(200, 60);
    EXPECT_EQ(CallReal("device_mouse_x", {Real(0)}), 400);
    ViewPort_Clear(0);
    // The second clear of the same record must not lower the count again. View 1's record still
    // counts, although its surface rules it out as a candidate.
    ViewPort_Clear(0);
    EXPECT_EQ(ViewPort_GetActiveCount(), 1);
    // The room stretched over the window gives 200 * 640 / 320 = 400, the same number view 0 gave
    // before.
    EXPECT_EQ(CallReal("device_mouse_x", {Real(0)}), 400) << "no candidate: the room over the window";

    // Device numbers outside the valid range read as 0 and raise no error.
    for (int device : {-1, 10, 1000})
        EXPECT_EQ(CallReal("device_mouse_x", {Real(device)}), 0) << device;
    EXPECT_EQ(CallReal("window_view_mouse_get_x", {Real(32)}), 0);
    EXPECT_EQ(ErrorOf("device_mouse_y"), "incorrect number of arguments to device_mouse_y");
}

TEST_F(WindowBuiltins, RotatedViewsMapBothWays)
{
    CreateWindow(320, 240);
    g_CurrentRoom = MakeRoom(1000, 1000);
    // The view and its port are both 200 x 200, so the scale is 1 and only the 30 degree turn and
    // the offset of 100 are at work.
    AddView(0, 100, 100, 200, 200, 0, 0, 200, 200, 30.0f);
    for (auto [rx, ry] : {std::pair{150, 120}, {290, 110}, {200, 200}, {120, 280}}) {
        int wx = 0, wy = 0, backX = 0, backY = 0;
        Window_FromViewRoom(static_cast<float>(rx), static_cast<float>(ry), 0, &wx, &wy);
        Window_ToViewRoom(0, wx, wy, &backX, &backY);
        // Window and room points are whole numbers, so each direction can lose a fraction; one
        // unit of difference is allowed.
        EXPECT_NEAR(backX, rx, 1) << rx << "," << ry;
        EXPECT_NEAR(backY, ry, 1) << rx << "," << ry;
    }
    // The view centre stays where it is.
    int wx = 0, wy = 0;
    // The turn is about the view's centre, so room point 200,200 lands in the middle of the port
    // whatever the angle.
    Window_FromViewRoom(200, 200, 0, &wx, &wy);
    EXPECT_EQ(wx, 100);
    EXPECT_EQ(wy, 100);
    // A record that is not there leaves the room point rounded.
    Window_FromViewRoom(12.6f, 7.2f, 5, &wx, &wy);
    EXPECT_EQ(wx, 13);
    EXPECT_EQ(wy, 7);
}

TEST_F(WindowBuiltins, CamerasMapVersion2ViewsAndThePortDecides)
{
    CreateWindow(320, 240);
    g_CurrentRoom = MakeRoom(640, 480);
    AddView(0, 0, 0, 640, 480, 0, 0, 320, 240);
    g_Version2Runtime = true;
    // A lambda that becomes a plain function pointer cannot capture locals; static variables can
    // be used without a capture.
    static float s_lastX, s_lastY;
    WindowCameraMapping mapping{
        [](int32_t camera, float x, float y, float* rx, float* ry) {
            s_lastX = x, s_lastY = y;
            *rx = 5000.0f + x;
            *ry = 6000.0f + y;
            // Success is reported only for camera -1, so the result below also depends on the
            // right camera number being passed.
            return camera == -1;
        },
        nullptr,
    };
    // Registered by address, so the local mapping has to stay alive while the mouse is read below.
    Window_SetCameraMapping(&mapping);
    MoveMouse(240, 60);
    // In version 2 the port holds the pointer, whatever room point the camera gives.
    EXPECT_EQ(CallReal("device_mouse_x", {Real(0)}), 5001) << "the camera's point plus one half, truncated";
    // The camera gets the pointer as -1 to 1 across the port: 240 / 320 * 2 - 1 = 0.5.
    EXPECT_FLOAT_EQ(s_lastX, 0.5f);
    // The same rule downwards: 60 / 240 * 2 - 1 = -0.5, so the top edge is -1 and y is not
    // flipped.
    EXPECT_FLOAT_EQ(s_lastY, -0.5f);
}

} // namespace
