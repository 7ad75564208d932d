#pragma once
// CProfiler: where frame time goes. Every timed scope (a built-in function call, a script or
// event code block, or one of the named engine sections) becomes an entry of a call tree with a
// call count and an inclusive time in microseconds. The profiler runs for a dump file given with
// -profiledump (written every interval seconds and once more at shutdown) or for the debugger,
// which collects per-frame samples and totals through SerialiseToDebugger. The profiler's own
// cost is measured around every push and taken out of all later timings.
//
// Call points test the running flag before anything else:
//     if (g_ProfilerRunning) g_Profiler.Push(ProfilerKind_Section, ProfilerSection_DrawRoom);
//     ...
//     Profiler_EndScope();
// The flag is set between StartFrame and EndFrame while the profiler is enabled and not paused.
//
// Main thread only.

#include <cstddef>
#include <cstdint>

#include "Support/Support_Clock.h"

enum ProfilerKind : uint32_t
{
    ProfilerKind_Builtin = 0, // index into the built-in function table
    ProfilerKind_Code = 1,    // code index of a script or event code block
    ProfilerKind_Section = 6, // a ProfilerSection
};

enum ProfilerSection : uint32_t
{
    ProfilerSection_HandleCollision = 0,
    ProfilerSection_CollisionInstance = 1,
    ProfilerSection_ComputeBoundingBox = 2,
    ProfilerSection_PreciseCollision = 3,
    ProfilerSection_HandleStep = 4,
    ProfilerSection_HandleInstanceMovement = 5,
    ProfilerSection_PhysicsWorldUpdate = 6,
    ProfilerSection_UpdateActiveLists = 7,
    ProfilerSection_HandleAlarm = 8,
    ProfilerSection_HandleMouse = 9,
    ProfilerSection_HandleOther = 10,
    ProfilerSection_ParticleSystemUpdateAll = 11,
    ProfilerSection_DrawRoom = 12,
    ProfilerSection_DrawTheRoom = 13,
    ProfilerSection_GraphicsFlush = 14,
    ProfilerSection_SpriteDraw = 15,
    ProfilerSection_SpriteDrawSimple = 16,
    ProfilerSection_SoundTick = 17,
    ProfilerSection_ProcessMessages = 18,
    ProfilerSection_MainloopProcess = 19,
    ProfilerSection_RoomSpeedSync = 20,
    ProfilerSection_DoAStep = 21,
    ProfilerSection_RoundTrip = 22,
    ProfilerSection_ProfileCode = 23,
    ProfilerSection_TickDebugger = 24,
    ProfilerSection_StartFrame = 25,
    ProfilerSection_EndFrame = 26,
    ProfilerSection_Count = 27,
};

// The section's name as the dump shows it inside brackets ("DoAStep"); null for an unknown index.
const char* Profiler_GetSectionName(uint32_t section);

// What the profiler asks of the rest of the engine. Every member may be left null; the profiler
// then uses the default named beside it.
struct ProfilerHost
{
    int64_t (*getMicroseconds)() = nullptr;     // Clock_GetMicroseconds
    bool (*isVersion2Runtime)() = nullptr;      // false: samples are collected for the debugger
    const char* (*getDataFilePath)() = nullptr; // "" (the dump's first line names the data file)
    int (*getBuiltinCount)() = nullptr;         // 0
    const char* (*getBuiltinName)(int index) = nullptr;
    int (*getCodeCount)() = nullptr; // 0
    const char* (*getCodeName)(int index) = nullptr;
    // Maps a dump file name without a folder into the save area: writes the path into out (an
    // empty path when refused) and returns 0, or -1 for a null or empty name. Without a mapping
    // the name is used as given.
    int (*mapToSaveArea)(char* out, size_t size, const char* name) = nullptr;
};

// The typed writes of the debugger's reply buffer that SerialiseToDebugger uses.
class IProfilerSink
{
public:
    virtual ~IProfilerSink() = default;
    virtual void WriteS32(int32_t value) = 0;
    virtual void WriteU32(uint32_t value) = 0;
    virtual void WriteF32(float value) = 0;
    virtual void WriteWords(const uint32_t* words, size_t count) = 0;
};

// One node of the call tree; entry 0 is the root. Links are entry indices, -1 for none.
struct ProfilerEntry
{
    uint32_t id; // kind << 28 | index & 0x0FFFFFFF
    uint64_t calls;
    uint64_t time; // microseconds, inclusive of nested scopes
    int32_t firstChild;
    int32_t nextSibling;
    uint32_t frameTime; // microseconds in the current frame (sampling resets it every frame)
};

class CProfiler
{
public:
    // A profiler with a running flag of its own.
    CProfiler() : m_running(&m_ownRunning) {}
    // A profiler that keeps its running flag in *runningFlag (the global profiler uses
    // g_ProfilerRunning, the flag that call points test).
    explicit constexpr CProfiler(bool* runningFlag) : m_running(runningFlag) {}
    ~CProfiler() { Free(); }
    CProfiler(const CProfiler&) = delete;
    CProfiler& operator=(const CProfiler&) = delete;

    // Installs the services the profiler uses (null members take their defaults).
    void SetHost(const ProfilerHost& host);

    // Sets the profiler up for a run: with a dump file (null or empty: none) it is enabled at once
    // and dumps every dumpIntervalSeconds (0: only when asked); without one it waits for the
    // debugger and, unless the data file is a version-2 runtime one, collects samples.
    void Init(const char* dumpFile, int dumpIntervalSeconds);
    // At shutdown: frees everything and leaves the profiler uninitialised and disabled.
    void Free();

    // Open and close a timed scope; callers test the running flag first.
    void Push(uint32_t kind, uint32_t index);
    void Pop();

    // Called by the frame function in this order every frame.
    void StartFrame();
    void BeginStep();
    void EndStep();
    void EndFrame();

    // From the debugger: turning the profiler off, or pausing it, stops the running frame at once.
    void SetEnabled(bool enabled);
    void SetPaused(bool paused);

    // Hands the totals, the call tree and the samples to the debugger and starts afresh; writes a
    // single 0 while a frame is running or before any frame was counted.
    void SerialiseToDebugger(IProfilerSink& sink);
    // Zeroes the counters and totals, empties the stack and leaves only a fresh root entry.
    void ResetSamples();

    // Writes the text report to the dump file.
    void DumpToFile();
    // At shutdown: dumps when initialised, in dump mode and with a file name.
    void DumpIfRequested();

    bool IsInitialised() const { return m_initialised; }
    bool IsEnabled() const { return m_enabled; }
    bool IsPaused() const { return m_paused; }
    bool IsRunning() const { return *m_running; }
    bool IsSampling() const { return m_sampling; }
    bool IsDumpMode() const { return m_dumpMode; }
    const char* GetDumpFileName() const { return m_dumpFile; }

    int64_t GetFrameCount() const { return m_frames; }
    int64_t GetFrameTotal() const { return m_frameTotal; }
    int64_t GetStepTotal() const { return m_stepTotal; }
    int64_t GetBetweenFramesTotal() const { return m_betweenFramesTotal; }
    int64_t GetLastStepTime() const { return m_lastStepTime; }
    // The time the profiler spent on its own pushes during the last complete frame.
    int64_t GetLastFrameOverhead() const { return m_lastFrameOverhead; }

    int GetEntryCount() const { return m_entryCount; }
    const ProfilerEntry* GetEntry(int index) const
    {
        return index >= 0 && index < m_entryCount ? &m_entries[index] : nullptr;
    }
    int GetStackDepth() const { return m_stackCount + m_lostScopes; }
    size_t GetSampleCount() const { return m_sampleCount; }
    const uint32_t* GetSamples() const { return m_samples; }

private:
    struct StackFrame
    {
        uint32_t kind;
        uint32_t index;
        int32_t entry;
        int64_t start; // overhead-corrected
    };

    int64_t Now() const { return m_clock(); }
    bool AddRoot();
    int32_t FindOrAddChild(int32_t parent, uint32_t id);
    bool GrowStack();
    void WriteSample(int64_t frameTime);
    void BuildCodeNames();
    const char* EntryName(uint32_t id, char* scratch, size_t size) const;

    bool* m_running;
    bool m_ownRunning = false;
    ProfilerHost m_host{};
    int64_t (*m_clock)() = &Clock_GetMicroseconds;

    bool m_initialised = false;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_frameRunning = false;
    bool m_dumpMode = false;
    bool m_sampling = false;

    ProfilerEntry* m_entries = nullptr;
    int32_t m_entryCount = 0;
    int32_t m_entryCapacity = 0;
    int32_t m_current = 0;

    StackFrame* m_stack = nullptr;
    int32_t m_stackCount = 0;
    int32_t m_stackCapacity = 0;
    // Scopes opened while the tables could not grow: their pops are swallowed.
    int32_t m_lostScopes = 0;

    int64_t m_overhead = 0;
    int64_t m_lastFrameOverhead = 0;
    int64_t m_frameStart = 0;
    bool m_haveFrameStart = false;
    int64_t m_stepStart = 0;
    int64_t m_frames = 0;
    int64_t m_frameTotal = 0;
    int64_t m_stepTotal = 0;
    int64_t m_betweenFramesTotal = 0;
    int64_t m_lastStepTime = 0;

    char* m_dumpFile = nullptr;
    int m_dumpInterval = 0;
    int64_t m_lastDumpTime = 0;
    bool m_dumpTimeNoted = false;

    int m_builtinCount = 0;
    int m_codeCount = 0;
    const char** m_codeNames = nullptr;
    bool m_codeNamesBuilt = false;

    uint32_t* m_samples = nullptr;
    size_t m_sampleCount = 0;
    size_t m_sampleCapacity = 0;
};

extern bool g_ProfilerRunning;
extern CProfiler g_Profiler;

// The closing half of the engine's inline call points.
inline void Profiler_EndScope()
{
    if (g_ProfilerRunning)
        g_Profiler.Pop();
}

// A timed scope for the life of the object (a built-in call, an engine section): one test of the
// running flag when the profiler is off.
class ProfilerScope
{
public:
    ProfilerScope(uint32_t kind, uint32_t index) : m_open(g_ProfilerRunning)
    {
        if (m_open) [[unlikely]]
            g_Profiler.Push(kind, index);
    }
    ~ProfilerScope()
    {
        if (m_open) [[unlikely]]
            Profiler_EndScope();
    }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    bool m_open;
};
