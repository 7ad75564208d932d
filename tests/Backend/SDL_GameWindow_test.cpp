/*
 * Checks how the window layer turns header values into a window and how it reacts to events. The
 * layout test calls Window_ComputeLayout on a table and needs no window. Most fixture tests create
 * a real SDL window, push events into SDL's queue, drain it with Win32_PumpMessages and then read
 * the shared globals g_GameWindow, g_WindowShared and g_PendingInput. Calls that leave the window
 * layer go through hooks, which SetUp points at lambdas that change counters and flags kept here.
 * Order matters: create first, since the creation helper flushes the queue, then push, then pump.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <thread>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_Window.h"
#include "IO/IO_Main.h"
#include "Option/Option_Chunk.h"
#include "Platform/Thread.h"
#include "Support/Support_Frame.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"

namespace {

// ---- Layout -----------------------------------------------------------------------------------

struct LayoutCase
{
    const char* name;
    // Unsigned like the header fields, so a row can hold a value such as 0x80000000 that would be
    // negative as an int.
    uint32_t width, height, flags;
    // 0 x 0 stands for an unknown screen, for which the size is not fitted at all.
    int screenWidth, screenHeight;
    // The client size is the fitted one; the windowed size keeps the header's size before fitting.
    // A 4000 x 3000 game opens at 1398 x 1049 but still records 4000 x 3000.
    int clientWidth, clientHeight, windowedWidth, windowedHeight;
    WindowStyle style;
};

// Without keep-aspect each side is cut on its own, with it the other side follows: 2560 x 600 on a
// 1920 wide screen gives 600 x 1920 / 2560 = 450. One side out of range replaces both, so 800 x
// 0x80000000 becomes 640 x 480 and not 800 x 480.
TEST(GameWindowLayout, FitsTheHeaderSizeToTheScreen)
{
    const uint32_t keep = kHeaderFlagKeepAspect;
    const LayoutCase cases[] = {
        {"fits as it is", 640, 480, 0, 1920, 1080, 640, 480, 640, 480, WindowStyle::Fixed},
        // Too wide with keep-aspect: 1920 x 1440 first, then the height less the decoration
        // (1049) with the width following it: 1049 / 1440 x 1920, truncated.
        {"both sides, keep aspect", 4000, 3000, keep, 1920, 1080, 1398, 1049, 4000, 3000, WindowStyle::Fixed},
        {"both sides, no aspect", 4000, 3000, 0, 1920, 1080, 1920, 1049, 4000, 3000, WindowStyle::Fixed},
        {"too wide only", 2560, 600, keep, 1920, 1080, 1920, 450, 2560, 600, WindowStyle::Fixed},
        // A popup has no decoration: the full screen height is usable.
        {"borderless, tall", 800, 1200, kHeaderFlagBorderless, 1920, 1080, 800, 1080, 800, 1200, WindowStyle::Popup},
        {"fullscreen is a popup", 800, 600, kHeaderFlagFullscreen | kHeaderFlagSizeable, 1920, 1080, 800, 600, 800, 600,
         WindowStyle::Popup},
        {"sizeable", 800, 600, kHeaderFlagSizeable, 1920, 1080, 800, 600, 800, 600, WindowStyle::Sizeable},
        {"no screen known", 3000, 3000, 0, 0, 0, 3000, 3000, 3000, 3000, WindowStyle::Fixed},
        // Sizes outside 1..16384 from the data file take the default.
        {"zero width", 0, 480, 0, 1920, 1080, 640, 480, 640, 480, WindowStyle::Fixed},
        {"huge height", 800, 0x80000000u, 0, 1920, 1080, 640, 480, 640, 480, WindowStyle::Fixed},
        {"just above the limit", 16385, 100, 0, 0, 0, 640, 480, 640, 480, WindowStyle::Fixed},
        {"at the limit", 16384, 1, 0, 0, 0, 16384, 1, 16384, 1, WindowStyle::Fixed},
    };
    for (const LayoutCase& c : cases) {
        // The decoration height is passed for popups too; leaving it out of the sum for them is
        // the function's job, which the 1080 high borderless row checks.
        const GameWindowLayout layout = Window_ComputeLayout(c.width, c.height, c.flags, c.screenWidth, c.screenHeight,
                                                             kWindowDecorationHeight);
        EXPECT_EQ(layout.clientWidth, c.clientWidth) << c.name;
        EXPECT_EQ(layout.clientHeight, c.clientHeight) << c.name;
        EXPECT_EQ(layout.windowedWidth, c.windowedWidth) << c.name;
        EXPECT_EQ(layout.windowedHeight, c.windowedHeight) << c.name;
        EXPECT_EQ(layout.style, c.style) << c.name;
    }
}

// ---- The window and its pump ------------------------------------------------------------------

int g_pauses = 0;
int g_deviceChanges = 0;
int g_fullscreenRequests = 0;
// Argument of the latest request. SetUp does not reset it, so it means something only after
// g_fullscreenRequests has counted a call.
bool g_lastFullscreen = false;
// Read by the hook at each call, so a test can forbid the toggle halfway through without
// installing new hooks.
bool g_altEnterAllowed = true;

// Saves the globals the window layer reads, gives them known values and puts the header and the
// cursor option back afterwards, so that tests do not depend on the order they run in.
class GameWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The value belongs to the calling thread. A thread started inside a test does not get it,
        // and the pump does nothing there.
        Thread_SetTlsValue(1);
        // The reset comes before the hooks and facts are set, so it cannot wipe them whatever it
        // clears.
        Window_ResetState();
        IO_Init();
        g_HeaderRead = true;
        m_savedHeader = g_GameHeader;
        m_savedShowCursor = g_GameOptions.showCursor;
        g_GameHeader.flags = kHeaderFlagShowCursor;
        g_GameHeader.displayName = "Quillmoor Test";
        g_GameOptions.showCursor = true;
        g_pauses = g_deviceChanges = g_fullscreenRequests = 0;
        g_altEnterAllowed = true;
        // The lambdas are matched to the hooks by position. Several share the same signature, so
        // swapping two of them would still compile and merely count the wrong thing. They capture
        // nothing and therefore work on globals.
        g_GameWindowHooks = GameWindowHooks{
            [] { ++g_pauses; },
            [](bool fullscreen) {
                ++g_fullscreenRequests;
                g_lastFullscreen = fullscreen;
            },
            [] { ++g_deviceChanges; },
            [] { return g_altEnterAllowed; },
            [] { return g_GameOptions.showCursor; },
            [] { g_GameRunning = false; },
        };
        // Hands over the flags and title assigned above. A test that changes the header flags
        // later has to repeat this call before it creates its window.
        Window_SetGameFacts(g_GameHeader.flags, g_GameHeader.displayName);
        // Starts as true so that a quit shows as a change to false.
        g_GameRunning = true;
    }

    void TearDown() override
    {
        Window_ResetState();
        g_GameWindowHooks = GameWindowHooks{};
        g_GameHeader = m_savedHeader;
        g_HeaderRead = false;
        g_GameOptions.showCursor = m_savedShowCursor;
        g_GameRunning = false;
        Thread_SetTlsValue(0);
        // Runs after each test of the fixture, so a window path that takes SDL video without
        // giving it back fails here, even in tests that leave the window to the reset.
        EXPECT_EQ(SDLVideo_GetUsers(), 0);
    }

    // ASSERT needs a function returning void, and on failure it leaves only this helper: the
    // calling test goes on.
    void CreateWindow(uint32_t width, uint32_t height)
    {
        ASSERT_TRUE(Win32_CreateGameWindow(width, height)) << Backend_GetError();
        // Whatever creation queued (the offscreen driver's own events) goes before the test's.
        SDL_PumpEvents();
        // Pumping first moves pending driver events into the queue, where the flush can reach
        // them. Tests that count queued events rely on starting from zero.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // Takes the ID from g_GameWindow, so the window must exist before the event is built. For a
    // size change data1 and data2 are the width and height.
    SDL_Event WindowEvent(SDL_WindowEventID id, int data1 = 0, int data2 = 0) const
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = g_GameWindow.windowId;
        event.window.event = static_cast<Uint8>(id);
        event.window.data1 = data1;
        event.window.data2 = data2;
        return event;
    }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on error, so only 1 is accepted.
    static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    static SDL_Event Key(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, Uint8 repeat = 0)
    {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = sym;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        event.key.repeat = repeat;
        return event;
    }

    // With a null buffer SDL_PeepEvents only counts the matching events and leaves them in the
    // queue.
    static int Queued() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT); }

    GameHeader m_savedHeader{};
    bool m_savedShowCursor = false;
};

// Makes and destroys three windows in a row, one for each style, so it also shows that creation
// works again after a destroy.
TEST_F(GameWindowTest, IsMadeFromTheHeaderValues)
{
    struct Case
    {
        uint32_t flags;
        Uint32 expectedFlag; // set on the window
        Uint32 absentFlag;   // not set on it
        WindowStyle style;
    };
    // The last row sets both style flags: borderless wins, and the window must not be resizable.
    // Only the first row has the show-cursor flag, so the other two expect no cursor.
    const Case cases[] = {
        {kHeaderFlagShowCursor, SDL_WINDOW_HIDDEN, SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS, WindowStyle::Fixed},
        {kHeaderFlagSizeable, SDL_WINDOW_RESIZABLE, SDL_WINDOW_BORDERLESS, WindowStyle::Sizeable},
        {kHeaderFlagBorderless | kHeaderFlagSizeable, SDL_WINDOW_BORDERLESS, SDL_WINDOW_RESIZABLE, WindowStyle::Popup},
    };
    for (const Case& c : cases) {
        g_GameHeader.flags = c.flags;
        Window_SetGameFacts(c.flags, g_GameHeader.displayName);
        CreateWindow(320, 240);
        SDL_Window* handle = Window_GetHandle();
        // Stops the test before a null handle reaches the SDL calls below.
        ASSERT_NE(handle, nullptr);
        int w = 0, h = 0;
        SDL_GetWindowSize(handle, &w, &h);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_STREQ(SDL_GetWindowTitle(handle), "Quillmoor Test");
        const Uint32 flags = SDL_GetWindowFlags(handle);
        // Compares with the whole mask, so a flag made of several bits would have to be set
        // completely.
        EXPECT_EQ(flags & c.expectedFlag, c.expectedFlag) << c.flags;
        EXPECT_EQ(flags & c.absentFlag, 0u) << c.flags;
        EXPECT_EQ(g_GameWindow.style, c.style);
        EXPECT_EQ(g_GameWindow.windowedWidth, 320);
        EXPECT_EQ(g_GameWindow.baseHeight, 240);
        // The live word is 1 from creation until the destroy at the end of the round, which must
        // bring it back to 0.
        EXPECT_EQ(g_WindowShared.liveWord.load(), 1u);
        // The cursor: arrow with header flag 0x20 and the options' show-cursor setting.
        const bool cursorShown = (c.flags & kHeaderFlagShowCursor) != 0;
        EXPECT_EQ(g_GameWindow.cursorValue, cursorShown ? 0 : -1);
        EXPECT_EQ(g_GameWindow.cursor, cursorShown ? WindowCursor::Arrow : WindowCursor::None);
        Win32_DestroyGameWindow();
        EXPECT_EQ(Window_GetHandle(), nullptr);
        EXPECT_EQ(g_WindowShared.liveWord.load(), 0u);
    }
}

// Both sides are out of range here, 0 below and 100000 above, and creation still succeeds because
// it goes by the same default rule as the layout.
TEST_F(GameWindowTest, DamagedHeaderSizeStillGivesAWindow)
{
    CreateWindow(0, 100000);
    int w = 0, h = 0;
    SDL_GetWindowSize(Window_GetHandle(), &w, &h);
    EXPECT_EQ(w, kWindowDefaultWidth);
    EXPECT_EQ(h, kWindowDefaultHeight);
}

TEST_F(GameWindowTest, QuitEndsTheRunningFlagAndThePump)
{
    CreateWindow(64, 64);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    // Queued behind the quit to show where the pump stops: it must be neither handled nor dropped.
    Push(Key(SDL_KEYDOWN, 'a', SDL_SCANCODE_A, 0));
    Win32_PumpMessages();
    EXPECT_FALSE(g_GameRunning.load());
    EXPECT_TRUE(g_GameWindow.quitSeen);
    // The pump returned at the quit: the key behind it is still queued.
    EXPECT_EQ(g_PendingInput.keyDown['A'], 0);
    EXPECT_EQ(Queued(), 1);
}

// The close event does not clear the running flag by itself but posts a quit. The test accepts
// that quit in the same pump or in the next one.
TEST_F(GameWindowTest, ClosingTheWindowPostsQuit)
{
    CreateWindow(64, 64);
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    Win32_PumpMessages();
    if (g_GameRunning.load())
        Win32_PumpMessages(); // the posted quit
    EXPECT_FALSE(g_GameRunning.load());
}

TEST_F(GameWindowTest, PostedQuitReachesThePumpWithoutAWindow)
{
    Win32_PostQuit();
    Win32_PumpMessages();
    EXPECT_FALSE(g_GameRunning.load());
}

// The key is pushed after the focus gain because a focus change in either direction clears the
// input; the other way round it would not be seen as down. Only the loss calls the pause hook, and
// it does not end the game.
TEST_F(GameWindowTest, FocusChangesSetTheFlagAndClearInput)
{
    CreateWindow(64, 64);
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    Push(Key(SDL_KEYDOWN, 'a', SDL_SCANCODE_A, 0));
    Win32_PumpMessages();
    EXPECT_TRUE(Window_HasFocus());
    EXPECT_EQ(g_PendingInput.keyDown['A'], 1);
    EXPECT_EQ(g_pauses, 0);

    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    Win32_PumpMessages();
    EXPECT_FALSE(Window_HasFocus());
    EXPECT_EQ(g_pauses, 1);
    EXPECT_EQ(g_PendingInput.keyDown['A'], 0) << "losing the focus clears the keys";
    EXPECT_TRUE(g_GameRunning.load());
}

// A size that differs from the current one stores the request, sets displaySizeChanged and starts
// the countdown at 10. The test lowers the countdown by hand to stand for frames that have passed.
TEST_F(GameWindowTest, SizeChangesStartOneDisplayReset)
{
    CreateWindow(200, 100);
    // The echo of the created size changes nothing.
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 200, 100));
    Win32_PumpMessages();
    EXPECT_FALSE(g_GameWindow.displaySizeChanged);
    EXPECT_EQ(g_GameWindow.resetCountdown, 0);

    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 300, 150));
    Win32_PumpMessages();
    EXPECT_TRUE(g_GameWindow.displaySizeChanged);
    EXPECT_EQ(g_GameWindow.resetCountdown, 10);
    EXPECT_EQ(g_GameWindow.requestedWidth, 300);
    EXPECT_EQ(g_GameWindow.requestedHeight, 150);

    // While the countdown runs it is not restarted, but the newest size is the one applied.
    g_GameWindow.resetCountdown = 4;
    // A zero side voids the whole request: both sides become -1, although the width of 320 would
    // be usable alone.
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 0));
    Win32_PumpMessages();
    EXPECT_EQ(g_GameWindow.resetCountdown, 4);
    EXPECT_EQ(g_GameWindow.requestedWidth, -1);
    EXPECT_EQ(g_GameWindow.requestedHeight, -1);

    // Ignored in the fullscreen style and while the swap chain is made.
    g_GameWindow.resetCountdown = 0;
    g_GameWindow.displaySizeChanged = false;
    g_WindowShared.fullscreenStyle = 1;
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 400));
    Win32_PumpMessages();
    // Each guard is tried alone: the style goes back to 0 before creatingSwapChain is set, so the
    // second event can be stopped by the swap chain guard only.
    g_WindowShared.fullscreenStyle = 0;
    g_GameWindow.creatingSwapChain = true;
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 400));
    Win32_PumpMessages();
    g_GameWindow.creatingSwapChain = false;
    EXPECT_FALSE(g_GameWindow.displaySizeChanged);
    EXPECT_EQ(g_GameWindow.resetCountdown, 0);
}

// No echo of the created size comes first here. Treating the first size event as that echo without
// comparing sizes would swallow this change.
TEST_F(GameWindowTest, FirstSizeChangeToANewSizeIsNotLost)
{
    CreateWindow(200, 100);
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 360));
    Win32_PumpMessages();
    EXPECT_TRUE(g_GameWindow.displaySizeChanged);
    EXPECT_EQ(g_GameWindow.requestedWidth, 640);
}

// The pump fills the pending input directly, so no frame update is needed before reading it.
// Button arrays count from 0, which puts engine button 2 at index 1.
TEST_F(GameWindowTest, KeyAndMouseEventsReachTheInputLayer)
{
    CreateWindow(64, 64);
    Push(Key(SDL_KEYDOWN, 'q', SDL_SCANCODE_Q, 0));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 12;
    motion.motion.y = 34;
    Push(motion);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.x = 12;
    button.button.y = 34;
    Push(button);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "q", sizeof text.text.text);
    Push(text);
    Win32_PumpMessages();

    EXPECT_EQ(g_PendingInput.keyDown['Q'], 1);
    EXPECT_EQ(g_PendingInput.mouseDown[1], 1) << "right button is the engine's 2";
    EXPECT_EQ(g_PendingInput.mouseWindowX, 12);
    EXPECT_EQ(g_PendingInput.mouseWindowY, 34);
    EXPECT_EQ(g_GameWindow.mouseX, 12);
    EXPECT_EQ(g_GameWindow.mouseY, 34);
    // The character comes from the text event; the key event sets only the key state.
    EXPECT_EQ(g_PendingInput.lastChar, 'q');

    button.type = SDL_MOUSEBUTTONUP;
    Push(button);
    Push(Key(SDL_KEYUP, 'q', SDL_SCANCODE_Q, 0));
    Win32_PumpMessages();
    EXPECT_EQ(g_PendingInput.mouseDown[1], 0);
    EXPECT_EQ(g_PendingInput.keyDown['Q'], 0);
}

// Four presses follow the first, and only the last may raise the count to 2.
TEST_F(GameWindowTest, AltEnterTogglesFullscreenWhenAllowed)
{
    CreateWindow(64, 64);
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    Win32_PumpMessages();
    EXPECT_EQ(g_fullscreenRequests, 1);
    EXPECT_TRUE(g_lastFullscreen);
    EXPECT_EQ(g_PendingInput.keyDown[13], 1) << "Enter still reaches the input layer";

    // A repeat, Enter without Alt, and Alt+Enter while the options forbid it change nothing.
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 1));
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, 0));
    Win32_PumpMessages();
    // The queue is drained before the permission changes, because the hook is asked while pumping
    // and not when the event is pushed.
    g_altEnterAllowed = false;
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT));
    Win32_PumpMessages();
    EXPECT_EQ(g_fullscreenRequests, 1);

    // In the fullscreen style the toggle asks for windowed mode.
    g_altEnterAllowed = true;
    // Set by hand, since the test's hook only records the request and switches nothing.
    g_WindowShared.fullscreenStyle = 1;
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT));
    Win32_PumpMessages();
    EXPECT_EQ(g_fullscreenRequests, 2);
    EXPECT_FALSE(g_lastFullscreen);
}

// With no setFullscreen hook the pump changes the window on its own. The second press counts
// although no key-up came between, because its repeat field is 0.
TEST_F(GameWindowTest, AltEnterWithoutAHandlerSwitchesTheWindowItself)
{
    g_GameWindowHooks.setFullscreen = nullptr;
    CreateWindow(64, 64);
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    Win32_PumpMessages();
    EXPECT_EQ(g_WindowShared.fullscreenStyle.load(), 1);
    EXPECT_NE(SDL_GetWindowFlags(Window_GetHandle()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    Push(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    Win32_PumpMessages();
    EXPECT_EQ(g_WindowShared.fullscreenStyle.load(), 0);
}

// Two events in one pump give two calls; they are not merged into one.
TEST_F(GameWindowTest, DeviceEventsAskForARescan)
{
    CreateWindow(64, 64);
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    Push(added);
    added.type = SDL_JOYDEVICEREMOVED;
    Push(added);
    Win32_PumpMessages();
    EXPECT_EQ(g_deviceChanges, 2);
}

// Tries each cursor value, then Count, which is refused and leaves the last one from the loop,
// SizeAll, in place.
TEST_F(GameWindowTest, CursorTableAndLimitsApplyWithoutFault)
{
    CreateWindow(64, 64);
    for (int i = 0; i < static_cast<int>(WindowCursor::Count); ++i) {
        Window_SelectSystemCursor(static_cast<WindowCursor>(i));
        EXPECT_EQ(static_cast<int>(g_GameWindow.cursor), i);
    }
    Window_SelectSystemCursor(WindowCursor::Count); // outside the table: kept
    EXPECT_EQ(g_GameWindow.cursor, WindowCursor::SizeAll);

    // A negative maximum is stored as 0. The minimum must also reach SDL itself, which is read
    // back below.
    Window_SetSizeLimits(32, 16, 100000, -5);
    EXPECT_EQ(g_GameWindow.minWidth, 32);
    EXPECT_EQ(g_GameWindow.maxHeight, 0);
    int w = 0, h = 0;
    SDL_GetWindowMinimumSize(Window_GetHandle(), &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
}

// The clock's pump is global, so the earlier one is put back for later tests.
TEST_F(GameWindowTest, InstallsItselfAsTheClockPump)
{
    const ClockMessagePump before = Clock_GetMessagePump();
    Window_InstallPump();
    EXPECT_EQ(Clock_GetMessagePump(), &Win32_PumpMessages);
    Clock_SetMessagePump(before);
}

// Posting puts an ordinary event into SDL's queue, which is why two are counted. The join makes
// sure the other thread's pump has returned before the flag is read.
TEST_F(GameWindowTest, PumpDoesNothingOffTheMainThread)
{
    CreateWindow(64, 64);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    Win32_PostQuit();
    std::thread other([] { Win32_PumpMessages(); });
    other.join();
    EXPECT_TRUE(g_GameRunning.load());
    EXPECT_EQ(Queued(), 2) << "both quits are still queued";
    Win32_PumpMessages();
    EXPECT_FALSE(g_GameRunning.load());
}

// Posting works from a thread that may not pump; the quit then takes effect in the main thread's
// next pump.
TEST_F(GameWindowTest, QuitPostedFromAnotherThreadEndsTheLoop)
{
    CreateWindow(64, 64);
    std::thread other([] { Win32_PostQuit(); });
    other.join();
    Win32_PumpMessages();
    EXPECT_FALSE(g_GameRunning.load());
}

} // namespace
