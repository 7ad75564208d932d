#pragma once
// The frame loop's frame: Run_Frame waits out the rest of the previous frame's time slot, begins
// a renderer frame, runs one game step, presents, and then acts on the room change the step
// asked for. The process entry calls it once per turn of its loop, between message pumps, while
// g_GameRunning is set.
//
// Pacing. The target rate is the game speed (version-2 runtimes: the game's frame clock; 60
// without a speed, and then the frame is not paced by the vertical blank) or the current room's
// speed (a speed below 1 is raised to 1 in the room itself; 60 without a room). The wait budget
// is one second divided by the target, less the time the last frame already took, in
// microseconds: 0 when late, at most one second. When the display's refresh rate divided by
// the target is within 0.1 of a whole number n below 5, the frame does not sleep: the renderer
// waits for the vertical blank instead and presents with n blanks per frame. Otherwise the
// budget is first spent freeing pooled objects and the rest is slept with the precise sleep
// (a timed wait that wakes the sleep margin early, then message pumping until the target time).
//
// Room changes after the present: -1 none; a room index switches rooms; -100 (game end) and
// -400 (quit at once) clear g_GameRunning; -200 ends the game and starts it again.
//
// fps: the frames begun in the last whole second of the clock (the built-in variable fps).
//
// Every time comes from Clock_GetMicroseconds, so tests drive the frame with a clock source of
// their own (Clock_SetSource). Main thread only.

#include <cstdint>

// ---- the pacing decision ----------------------------------------------------------------------

// What the wait of one frame depends on.
struct FramePacingInputs
{
    int32_t targetRate;          // frames per second the frame aims at (values below 1 count as 1)
    bool paced;                  // the vertical-blank multiple rule may apply
    int64_t elapsedMicroseconds; // time since the previous frame's work began
    bool noBudget;               // version-2 runtime with a game speed of 0 or less: never sleep
    bool vblankPacingEnabled;    // vertical-blank pacing is on (only the debugger link turns it off)
    bool multipleRuleOff;        // the timing method or the display turned the multiple rule off
    bool vsync;                  // vertical sync is on
    float refreshRate;           // the display's refresh rate in Hz
};

struct FramePacingDecision
{
    int64_t budgetMicroseconds; // how long the frame sleeps (0: not at all)
    bool intervalSet;           // the rule ran and `vblankInterval` is the present's new interval
    int32_t vblankInterval;     // vertical blanks per present (0: none)
    bool vblankMultiple;        // the refresh rate is a small whole multiple of the target
    int32_t multiple;           // the nearest whole multiple n (set whenever the rule looked)
    float distance;             // how far the ratio is from n
};

// The budget is 1,000,000 / target - elapsed in single precision, 0 when negative, truncated
// and at most 1,000,000; the multiple rule then may set it to 0. Pure.
FramePacingDecision Run_DecidePacing(const FramePacingInputs& inputs);

// The wait budget alone (1,000,000 / target - elapsed as above).
int64_t Run_WaitBudget(int32_t targetRate, int64_t elapsedMicroseconds);

// ---- fps measurement --------------------------------------------------------------------------

struct FpsCounter
{
    int64_t secondStart = 0; // when the counted second began
    int32_t frameCount = 0;  // frames begun since then
    int32_t fps = 0;         // frames begun in the last whole second
};
// A frame begins at `now`: when the clock has entered a later whole second than the counted
// one, the count becomes the fps and counting starts again; then the frame is counted. A clock
// that went back restarts the second. Pure.
void Fps_CountFrame(FpsCounter* counter, int64_t now);

// ---- the frame --------------------------------------------------------------------------------

// Timing state of the frame loop (reset by Run_Init).
struct FrameTimingState
{
    int64_t frameStart; // when the previous frame's work began
    FpsCounter fps;
    int32_t targetRate;      // the last target (also read by the present)
    int32_t vblankInterval;  // vertical blanks the next present waits for
    uint64_t frameCounter;   // frames run since start
    int64_t lastBudget;      // the budget the last frame slept (after freeing)
    bool lastVBlankMultiple; // the last frame left the pacing to the vertical blank
};
extern FrameTimingState g_FrameTiming;

// Vertical-blank pacing (on by default; the debugger link may switch it off).
extern bool g_VBlankPacingEnabled;

// What one frame calls outside the shell. Null entries: the engine's own (the game step, room
// switching, game end and start of Run_Main, the audio tick, the virtual keys' drawing and the
// gamepads' discovery events). Tests install their own.
struct RunFrameHooks
{
    void (*step)();                    // DoAStep
    void (*switchRoom)(int32_t index); // Run_SwitchRoom
    void (*endGame)();                 // Run_EndGame
    void (*startGame)();               // Run_StartGame
    void (*audioTick)();               // the audio engine's tick
    void (*drawVirtualButtons)();      // the visible virtual keys
    void (*gamepadsRediscovered)();    // "gamepad discovered" events after a restart
};
void Run_SetFrameHooks(const RunFrameHooks& hooks);
// The window's message pump, run at the end of every frame that reaches its end (timed as the
// ProcessMessages section); null: the frame pumps nothing. Run_TakeFramePumped tells whether the
// last frame pumped (and forgets it), so that the frame loop pumps after a frame that did not.
void Run_SetMessagePump(void (*pump)());
bool Run_TakeFramePumped();
const RunFrameHooks& Run_GetFrameHooks();
// Ends the game through the hooks (Run_EndGame unless a test installed another).
void Run_FrameEndGame();

// The "Entering main loop" banner and the timing state reset; called when the run starts.
void Run_Init();
// One frame; returns the rate the frame aimed at (see the header comment), 60 when the game
// stopped running.
int32_t Run_Frame();
// Spends up to `budget` microseconds freeing pooled objects (up to a tenth of each kind's pool,
// oldest first, looking at the clock every eighth object); returns what is left of the budget.
int64_t Run_FreeDuringWait(int64_t budget);
// The renderer's frame wait (GRHooks::frameWait): frees during the wait, then sleeps precisely.
void Run_FrameWait(int64_t budget);
