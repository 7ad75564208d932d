#include "Run/Run_Frame.h"

#include <cmath>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Object.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Overlay.h"
#include "Support/Profiler.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "IO/Gamepad.h"
#include "IO/IO_VirtualKeys.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Sound/Audio_Main.h"
#include "Support/Support_Clock.h"

FrameTimingState g_FrameTiming = {0, {}, 60, 1, 0, 0, false};
bool g_VBlankPacingEnabled = true;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int32_t kDefaultRate = 60;
// The multiple rule: the ratio must lie this close to a whole number below kMaxMultiple.
constexpr float kMultipleTolerance = 0.1f;
constexpr int32_t kMaxMultiple = 5;

RunFrameHooks s_hooks{};

void Step() { s_hooks.step != nullptr ? s_hooks.step() : DoAStep(); }
void SwitchRoom(int32_t index) { s_hooks.switchRoom != nullptr ? s_hooks.switchRoom(index) : Run_SwitchRoom(index); }
void StartGame()
{
    // A start that fails turns the running flag off itself.
    if (s_hooks.startGame != nullptr)
        s_hooks.startGame();
    else
        Run_StartGame();
}

// The rate the frame aims at and whether the vertical-blank multiple rule may apply.
void TargetRate(int32_t* target, bool* paced, bool* noBudget)
{
    *noBudget = false;
    if (g_Version2Runtime) {
        g_GameClock.Tick();
        const double speed = g_GameClock.GetTargetFps();
        if (speed > 0.0) {
            // A speed below one frame a second aims at one frame a second (a truncated 0 would
            // divide by zero).
            *target = speed >= 1.0 ? static_cast<int32_t>(speed < 2147483647.0 ? speed : 2147483647.0) : 1;
            *paced = true;
        } else {
            *target = kDefaultRate;
            *paced = false;
            *noBudget = true;
        }
        return;
    }
    if (g_CurrentRoom != nullptr) {
        if (g_CurrentRoom->m_speed < 1)
            g_CurrentRoom->m_speed = 1;
        *target = g_CurrentRoom->m_speed;
    } else {
        *target = kDefaultRate;
    }
    *paced = true;
}

int32_t ReturnRate()
{
    if (g_Version2Runtime) {
        const double speed = g_GameClock.GetTargetFps();
        return speed > 0.0 && speed < 2147483647.0 ? static_cast<int32_t>(speed) : (speed > 0.0 ? 2147483647 : 0);
    }
    if (g_CurrentRoom != nullptr)
        return g_CurrentRoom->m_speed < 1 ? 1 : g_CurrentRoom->m_speed;
    return kDefaultRate;
}

struct WaitClock
{
    int64_t start;
    int64_t budget;
};

bool OverBudget(void* context)
{
    const auto* wait = static_cast<const WaitClock*>(context);
    return Clock_GetMicroseconds() - wait->start > wait->budget;
}

void (*s_messagePump)() = nullptr;
bool s_framePumped = false;

void EndProfilerFrame()
{
    // The window's messages, the last of the frame's work.
    if (s_messagePump != nullptr) {
        ProfilerScope timed(ProfilerKind_Section, ProfilerSection_ProcessMessages);
        s_messagePump();
        s_framePumped = true;
    }
    // The frame's work section closes; the frame's end counts the frame, and in dump mode writes
    // the report when its interval is up.
    Profiler_EndScope();
    if (g_Profiler.IsInitialised())
        g_Profiler.EndFrame();
}

// The display reset countdown of the window: above 1 the pending size is applied, at 1 the
// display is reset. The renderer sees 1 during the frame of the reset (it presents nothing then).
void RunDisplayReset()
{
    const int countdown = g_GameWindow.resetCountdown;
    g_GRFrameInputs.displayResetCountdown = countdown;
    if (countdown > 1) {
        GR_ApplyPendingWindowSize();
        g_GameWindow.resetCountdown = countdown - 1;
    } else if (countdown == 1) {
        GR_ResetDisplay();
        g_GameWindow.resetCountdown = 0;
    }
}

// Acts on the room change the step asked for. False when the game stopped running.
bool ActOnRoomChange()
{
    const int32_t code = g_RoomChangeCode;
    if (code == kRoomChangeNone)
        return true;
    if (code == kRoomChangeGameEnd || code == kRoomChangeQuit) {
        g_GameRunning = false;
        return false;
    }
    if (code == kRoomChangeRestart) {
        Run_FrameEndGame();
        if (s_hooks.gamepadsRediscovered != nullptr)
            s_hooks.gamepadsRediscovered();
        else
            Gamepad_PostAllDiscovered();
        StartGame();
        return g_GameRunning;
    }
    if (code < 0) {
        // Not a code and not a room (a damaged saved game can restore any value): dropped, never
        // used as an index.
        g_DebugConsole->Output("Ignoring the unknown room change %d\n", code);
        g_RoomChangeCode = kRoomChangeNone;
        return true;
    }
    SwitchRoom(code);
    return true;
}

} // namespace

int64_t Run_WaitBudget(int32_t targetRate, int64_t elapsedMicroseconds)
{
    const int32_t target = targetRate < 1 ? 1 : targetRate;
    float budget = 1000000.0f / static_cast<float>(target) - static_cast<float>(elapsedMicroseconds);
    if (!(budget > 0.0f))
        budget = 0.0f;
    if (budget > 1000000.0f)
        return 1000000;
    return static_cast<int64_t>(budget);
}

FramePacingDecision Run_DecidePacing(const FramePacingInputs& in)
{
    FramePacingDecision out{};
    const int32_t target = in.targetRate < 1 ? 1 : in.targetRate;
    out.budgetMicroseconds = in.noBudget ? 0 : Run_WaitBudget(target, in.elapsedMicroseconds);
    if (!in.vblankPacingEnabled || in.multipleRuleOff)
        return out;
    out.intervalSet = true;
    out.vblankInterval = in.vsync ? 1 : 0;
    if (!in.paced)
        return out;
    const float ratio = in.refreshRate / static_cast<float>(target);
    if (!std::isfinite(ratio) || ratio < 0.0f)
        return out;
    const float fraction = ratio - std::floor(ratio);
    if (fraction > 1.0f - fraction) {
        out.multiple = static_cast<int32_t>(std::ceil(ratio));
        out.distance = 1.0f - fraction;
    } else {
        out.multiple = static_cast<int32_t>(std::floor(ratio));
        out.distance = fraction;
    }
    if (out.distance < kMultipleTolerance && out.multiple < kMaxMultiple) {
        out.vblankMultiple = true;
        if (out.multiple > out.vblankInterval)
            out.vblankInterval = out.multiple;
        out.budgetMicroseconds = 0;
    }
    return out;
}

void Fps_CountFrame(FpsCounter* counter, int64_t now)
{
    if (now < counter->secondStart)
        counter->secondStart = now;
    if (now / kSecond > counter->secondStart / kSecond) {
        counter->fps = counter->frameCount;
        counter->frameCount = 0;
        counter->secondStart = now;
    }
    ++counter->frameCount;
}

void Run_SetFrameHooks(const RunFrameHooks& hooks) { s_hooks = hooks; }

void Run_FrameEndGame() { s_hooks.endGame != nullptr ? s_hooks.endGame() : Run_EndGame(); }

const RunFrameHooks& Run_GetFrameHooks() { return s_hooks; }

void Run_Init()
{
    const int64_t now = Clock_GetMicroseconds();
    g_FrameTiming.frameStart = now;
    g_FrameTiming.fps = FpsCounter{now, 0, 0};
    g_FrameTiming.frameCounter = 0;
    g_FrameTiming.lastBudget = 0;
    g_FrameTiming.lastVBlankMultiple = false;
    g_Fps = 0;
    if (ClockMessagePump pump = Clock_GetMessagePump())
        pump();
    g_OutputConsole->Output("**********************************.\n");
    g_OutputConsole->Output("Entering main loop.\n");
    g_OutputConsole->Output("**********************************.\n");
}

int64_t Run_FreeDuringWait(int64_t budget)
{
    WaitClock wait{Clock_GetMicroseconds(), budget};
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
        ObjectPool_FreeOldest(kind, OverBudget, &wait);
    const int64_t left = budget + wait.start - Clock_GetMicroseconds();
    return left > 0 ? left : 0;
}

void Run_SetMessagePump(void (*pump)()) { s_messagePump = pump; }

bool Run_TakeFramePumped()
{
    const bool pumped = s_framePumped;
    s_framePumped = false;
    return pumped;
}

void Run_FrameWait(int64_t budget)
{
    DebugOverlay_PushMarker(0xFF804040u, "TimingWait");
    if (budget > 0)
        budget = Run_FreeDuringWait(budget);
    Clock_Sleep(budget, true);
    DebugOverlay_PopMarker();
}

int32_t Run_Frame()
{
    try {
        // Texts handed out from the scratch area live for one frame at most.
        ScratchText_Reset();
        // Set up at run start: the frame's start decides whether it runs this frame.
        if (g_Profiler.IsInitialised())
            g_Profiler.StartFrame();
        // The frame's work, timed as one section (EndProfilerFrame closes it).
        if (g_ProfilerRunning)
            g_Profiler.Push(ProfilerKind_Section, ProfilerSection_MainloopProcess);
        // The debugger link (when the command line started one) is serviced once per frame.
        {
            ProfilerScope timed(ProfilerKind_Section, ProfilerSection_TickDebugger);
            Debug_Tick();
        }

        int64_t now = Clock_GetMicroseconds();
        if (now < g_FrameTiming.frameStart)
            g_FrameTiming.frameStart = now;

        FramePacingInputs pacing{};
        TargetRate(&pacing.targetRate, &pacing.paced, &pacing.noBudget);
        g_FrameTiming.targetRate = pacing.targetRate;
        g_GRFrameInputs.targetFps = pacing.targetRate;

        pacing.elapsedMicroseconds = now - g_FrameTiming.frameStart;
        if (g_ProfilerRunning)
            pacing.elapsedMicroseconds -= g_Profiler.GetLastFrameOverhead();
        pacing.vblankPacingEnabled = g_VBlankPacingEnabled;
        pacing.multipleRuleOff = g_GRFrameInputs.timingMethod != kGRTiming_VSyncCounting ||
                                 GR_GetFrameStats().vsyncTimingFailed;
        pacing.vsync = GR_GetVSync();
        pacing.refreshRate = GR_GetFrameStats().refreshRate;

        const FramePacingDecision decision = Run_DecidePacing(pacing);
        int64_t budget = decision.budgetMicroseconds;
        if (decision.intervalSet) {
            g_FrameTiming.vblankInterval = decision.vblankInterval;
            g_GRFrameInputs.vblankCount = decision.vblankInterval;
        }
        g_FrameTiming.lastVBlankMultiple = decision.vblankMultiple;
        if (g_VBlankPacingEnabled) {
            if (g_ProfilerRunning)
                g_Profiler.Push(ProfilerKind_Section, ProfilerSection_RoomSpeedSync);
            DebugOverlay_PushMarker(0xFF804040u, "TimingWait");
            if (budget > 0)
                budget = Run_FreeDuringWait(budget);
            g_FrameTiming.lastBudget = budget;
            Clock_Sleep(budget, true);
            DebugOverlay_PopMarker();
            Profiler_EndScope();
        }

        if (!g_GameRunning) {
            EndProfilerFrame();
            return kDefaultRate;
        }

        now = Clock_GetMicroseconds();
        g_FrameTiming.frameStart = now;
        Fps_CountFrame(&g_FrameTiming.fps, now);
        g_Fps = g_FrameTiming.fps.fps;

        {
            ProfilerScope timed(ProfilerKind_Section, ProfilerSection_SoundTick);
            if (s_hooks.audioTick != nullptr)
                s_hooks.audioTick();
            else
                Audio_Tick();
        }

        RunDisplayReset();
        Start_Frame();
        // The step is timed as the DoAStep section.
        if (g_ProfilerRunning)
            g_Profiler.BeginStep();
        Step();
        if (g_ProfilerRunning)
            g_Profiler.EndStep();
        if (s_hooks.drawVirtualButtons != nullptr)
            s_hooks.drawVirtualButtons();
        else if (g_DrawEnabled)
            IO_DrawVirtualKeys();
        End_Frame(g_RoomChangeCode == kRoomChangeNone && g_DrawEnabled);
        g_GRFrameInputs.displayResetCountdown = g_GameWindow.resetCountdown;
        // fps_real: the rate the frame's own work (without the wait) would allow.
        if (const int64_t worked = Clock_GetMicroseconds() - g_FrameTiming.frameStart; worked > 0)
            g_FpsReal = 1000000.0f / static_cast<float>(worked);

        if (!ActOnRoomChange()) {
            EndProfilerFrame();
            return kDefaultRate;
        }
        EndProfilerFrame();
        ++g_FrameTiming.frameCounter;
    } catch (const ZVKZLException& error) {
        VM_UnhandledException(error.Value());
    }
    return ReturnRate();
}
