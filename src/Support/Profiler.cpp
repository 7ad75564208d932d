/*
 * Measures where the time of a frame goes. Push and Pop keep a stack of open scopes and add their
 * calls and times to a tree with one entry for each distinct chain of scopes. SetHost comes before
 * Init, which reads the host's callbacks; after that, StartFrame, BeginStep, EndStep and EndFrame
 * run in this order for every frame. EndFrame adds up the totals, records a sample or writes a
 * timed report. Results leave through SerialiseToDebugger, which then empties the tree, or through
 * DumpToFile, which keeps it.
 */
#include "Support/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"

bool g_ProfilerRunning = false;
// constinit makes the object ready before any dynamic initialisation runs. It holds the address of
// g_ProfilerRunning, so the flag can be tested without going through the object.
constinit CProfiler g_Profiler(&g_ProfilerRunning);

namespace {

constexpr int32_t kInitialEntryCapacity = 128;
constexpr int32_t kStackGrowth = 10;
constexpr size_t kInitialSampleCapacity = 32768;
constexpr uint32_t kRootId = 0;
constexpr size_t kSaveAreaPathSize = 2048;
// The platform name on the report's first line, as every report has carried it.
constexpr const char* kPlatformName = "Win32";

// Indexed directly by section number, so the order has to follow the ProfilerSection values.
const char* const kSectionNames[ProfilerSection_Count] = {
    "HandleCollision",
    "Collision_Instance",
    "Compute_BoundingBox",
    "PreciseCollision",
    "HandleStep",
    "HandleInstanceMovement",
    "PhysicsWorldUpdate",
    "UpdateActiveLists",
    "HandleAlarm",
    "HandleMouse",
    "HandleOther",
    "ParticleSystem_UpdateAll",
    "DrawRoom",
    "DrawTheRoom",
    "GraphicsFlush",
    "SpriteDraw",
    "SpriteDrawSimple",
    "SoundTick",
    "ProcessMessages",
    "Mainloop_Process",
    "RoomSpeedSync",
    "DoAStep",
    "RoundTrip",
    "ProfileCode",
    "TickDebugger",
    "Start_Frame",
    "End_Frame",
};

// The kind sits in the top 4 bits and the index in the low 28: kind 2 with index 5 is 0x20000005,
// which DebuggerId turns into 200005.
uint32_t KindOf(uint32_t id) { return id >> 28; }
uint32_t IndexOf(uint32_t id) { return id & 0x0FFFFFFFu; }

// The id as the debugger reads it: index + kind x 100,000.
uint32_t DebuggerId(uint32_t id) { return IndexOf(id) + KindOf(id) * 100000u; }

// One report line: formatted into at most 1,022 characters, then ended with "\n".
void Profiler_PrintLine(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Profiler_PrintLine(FILE* file, const char* format, ...)
{
    char line[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, file);
    std::fputc('\n', file);
}

// A report may be written before any frame has counted; a zero denominator then prints as 0
// instead of infinity or NaN.
double Ratio(double numerator, double denominator) { return denominator != 0.0 ? numerator / denominator : 0.0; }

bool HasFolderPart(const char* name) { return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr; }

char* CopyText(const char* text) { return String_Duplicate(text); }

// A merged report line: every entry with one id, wherever it sits in the tree.
struct ReportRow
{
    uint32_t id;
    // Lowest tree index with this id. It settles ties, because std::sort does not keep equal
    // elements in order.
    int32_t firstEntry;
    uint64_t calls;
    uint64_t time;
};

} // namespace

const char* Profiler_GetSectionName(uint32_t section)
{
    return section < ProfilerSection_Count ? kSectionNames[section] : nullptr;
}

void CProfiler::SetHost(const ProfilerHost& host)
{
    m_host = host;
    // Whichever clock is used has to count microseconds, since the reports divide by 1000 to get
    // milliseconds.
    m_clock = host.getMicroseconds != nullptr ? host.getMicroseconds : &Clock_GetMicroseconds;
}

bool CProfiler::AddRoot()
{
    m_entryCount = 0;
    // True when the allocation in Init failed. Otherwise the root takes index 0, with -1 for no
    // child and no sibling, and resetting the count is enough to drop all earlier entries.
    if (m_entryCapacity < 1)
        return false;
    m_entries[0] = ProfilerEntry{kRootId, 0, 0, -1, -1, 0};
    m_entryCount = 1;
    m_current = 0;
    return true;
}

void CProfiler::Init(const char* dumpFile, int dumpIntervalSeconds)
{
    if (m_initialised)
        Free();

    const bool haveFile = dumpFile != nullptr && dumpFile[0] != '\0';
    const bool version2 = m_host.isVersion2Runtime != nullptr && m_host.isVersion2Runtime();

    // Set before the allocations, because Free leaves the buffers alone unless this is true, and
    // the out-of-memory branch below counts on Free to release what was obtained.
    m_initialised = true;
    m_dumpMode = haveFile;
    m_sampling = !haveFile && !version2;
    m_frames = 0;
    m_frameTotal = 0;
    m_stepTotal = 0;
    m_betweenFramesTotal = 0;
    m_lastStepTime = 0;
    m_lastDumpTime = 0;
    m_dumpTimeNoted = false;
    m_overhead = 0;
    m_lastFrameOverhead = 0;
    m_frameStart = 0;
    m_haveFrameStart = false;
    m_dumpInterval = dumpIntervalSeconds;
    m_builtinCount = m_host.getBuiltinCount != nullptr ? m_host.getBuiltinCount() : 0;
    m_codeCount = m_host.getCodeCount != nullptr ? m_host.getCodeCount() : 0;
    m_codeNamesBuilt = false;

    m_stack = static_cast<StackFrame*>(MM_ALLOC(kStackGrowth * sizeof(StackFrame), true));
    m_stackCapacity = m_stack != nullptr ? kStackGrowth : 0;
    m_stackCount = 0;
    m_lostScopes = 0;
    m_entries = static_cast<ProfilerEntry*>(MM_ALLOC(kInitialEntryCapacity * sizeof(ProfilerEntry), true));
    m_entryCapacity = m_entries != nullptr ? kInitialEntryCapacity : 0;
    *m_running = false;
    m_frameRunning = false;

    if (m_sampling) {
        m_samples = static_cast<uint32_t*>(MM_ALLOC(kInitialSampleCapacity * sizeof(uint32_t), false));
        m_sampleCapacity = m_samples != nullptr ? kInitialSampleCapacity : 0;
        m_sampleCount = 0;
    }

    // After Free the flag m_initialised is false and the stack is empty, so Push, Pop and
    // StartFrame do nothing and the program runs on without profiling.
    if (m_stack == nullptr || !AddRoot() || (m_sampling && m_samples == nullptr)) {
        g_DebugConsole->Output("%s\n", "Profiler: out of memory, profiling is off");
        Free();
        return;
    }

    if (haveFile) {
        // A dump file switches the profiler on by itself; without one that is left to SetEnabled.
        m_enabled = true;
        if (!HasFolderPart(dumpFile) && m_host.mapToSaveArea != nullptr) {
            char mapped[kSaveAreaPathSize];
            // Keeps the buffer valid text even if the callback writes nothing into it.
            mapped[0] = '\0';
            m_host.mapToSaveArea(mapped, sizeof mapped, dumpFile);
            m_dumpFile = CopyText(mapped);
        } else {
            m_dumpFile = CopyText(dumpFile);
        }
    }
}

void CProfiler::Free()
{
    *m_running = false;
    m_frameRunning = false;
    if (!m_initialised)
        return;
    MM_FREE(m_entries);
    m_entries = nullptr;
    m_entryCount = 0;
    m_entryCapacity = 0;
    m_current = 0;
    MM_FREE(m_stack);
    m_stack = nullptr;
    m_stackCount = 0;
    m_stackCapacity = 0;
    m_lostScopes = 0;
    MM_FREE(m_samples);
    m_samples = nullptr;
    m_sampleCount = 0;
    m_sampleCapacity = 0;
    MM_FREE(m_dumpFile);
    m_dumpFile = nullptr;
    MM_FREE(m_codeNames);
    m_codeNames = nullptr;
    m_codeNamesBuilt = false;
    m_initialised = false;
    m_enabled = false;
}

int32_t CProfiler::FindOrAddChild(int32_t parent, uint32_t id)
{
    int32_t last = -1;
    // A new child goes to the end of the chain, so siblings keep the order of their first
    // appearance. The same id under another parent gets an entry of its own.
    for (int32_t child = m_entries[parent].firstChild; child >= 0; child = m_entries[child].nextSibling) {
        if (m_entries[child].id == id)
            return child;
        last = child;
    }

    // Growing may move the array. Links, m_current and the stack hold indices and stay right, but
    // a reference into m_entries taken before this call would not. If growing fails, the old array
    // stays in use and -1 makes Push count the scope as lost.
    if (m_entryCount == m_entryCapacity) {
        const int32_t capacity = m_entryCapacity * 2;
        auto* grown = static_cast<ProfilerEntry*>(
            MM_REALLOC(m_entries, static_cast<size_t>(capacity) * sizeof(ProfilerEntry)));
        if (grown == nullptr)
            return -1;
        m_entries = grown;
        m_entryCapacity = capacity;
    }

    const int32_t entry = m_entryCount++;
    m_entries[entry] = ProfilerEntry{id, 0, 0, -1, -1, 0};
    if (last < 0)
        m_entries[parent].firstChild = entry;
    else
        m_entries[last].nextSibling = entry;
    return entry;
}

bool CProfiler::GrowStack()
{
    if (m_stackCount < m_stackCapacity)
        return true;
    const int32_t capacity = m_stackCapacity + kStackGrowth;
    auto* grown = static_cast<StackFrame*>(MM_REALLOC(m_stack, static_cast<size_t>(capacity) * sizeof(StackFrame)));
    if (grown == nullptr)
        return false;
    m_stack = grown;
    m_stackCapacity = capacity;
    return true;
}

void CProfiler::Push(uint32_t kind, uint32_t index)
{
    if (!m_initialised)
        return;
    const int64_t t0 = Now();

    // Once a scope is lost every scope inside it is lost too, so pops stay matched.
    int32_t entry = -1;
    // The stack is grown first, so no entry is made for a scope that cannot be pushed. Masking the
    // index keeps it from spilling into the kind bits.
    if (m_lostScopes == 0 && GrowStack())
        entry = FindOrAddChild(m_current, kind << 28 | (index & 0x0FFFFFFFu));
    if (entry < 0) {
        ++m_lostScopes;
        m_overhead += Now() - t0;
        return;
    }

    m_current = entry;
    StackFrame& frame = m_stack[m_stackCount++];
    frame.kind = kind;
    frame.index = index;
    frame.entry = entry;

    const int64_t t1 = Now();
    m_overhead += t1 - t0;
    // Takes the cost of Push out of the times. With no overhead yet, t0 = 100 and t1 = 103 give
    // m_overhead 3 and start 100. If a nested Push adds 2 and Pop reads 150, the scope gets 150 -
    // 5 - 100 = 45: the 47 since t1 less the nested 2.
    frame.start = t1 - m_overhead;
}

void CProfiler::Pop()
{
    // Lost scopes are the innermost ones, so their pops arrive first and must leave the stack
    // alone.
    if (m_lostScopes > 0) {
        --m_lostScopes;
        return;
    }
    if (m_stackCount == 0)
        return;

    const StackFrame& frame = m_stack[--m_stackCount];
    // Nested scopes are included, so the time of a parent contains that of its children. The clamp
    // keeps a negative difference from becoming a huge unsigned number.
    const int64_t elapsed = std::max<int64_t>(0, Now() - m_overhead - frame.start);
    ProfilerEntry& entry = m_entries[frame.entry];
    entry.calls += 1;
    entry.time += static_cast<uint64_t>(elapsed);
    entry.frameTime += static_cast<uint32_t>(elapsed);
    // Back to the enclosing scope, or to the root, so that the next Push lands beside this entry
    // and not below it.
    m_current = m_stackCount > 0 ? m_stack[m_stackCount - 1].entry : 0;
}

void CProfiler::StartFrame()
{
    if (!m_initialised || !m_enabled || m_paused) {
        *m_running = false;
        m_frameRunning = false;
        m_frameStart = 0;
        // Forgetting the last start keeps an idle stretch out of m_betweenFramesTotal: the first
        // frame after it adds nothing there.
        m_haveFrameStart = false;
        return;
    }

    *m_running = true;
    m_frameRunning = true;
    m_lastFrameOverhead = m_overhead;
    // The start values of open scopes were computed from the old overhead, so it may be reset only
    // together with the stack. Scopes left open by an interrupted frame are dropped here.
    m_overhead = 0;
    m_stackCount = 0;
    m_lostScopes = 0;
    m_current = 0;

    const int64_t now = Now();
    // This is the time from one frame's start to the next one's start, not the gap between two
    // frames.
    if (m_haveFrameStart)
        m_betweenFramesTotal += now - m_frameStart;
    m_frameStart = now;
    m_haveFrameStart = true;
}

void CProfiler::BeginStep()
{
    if (!*m_running)
        return;
    // Read before the Push, whose cost goes into m_overhead and so drops out again in EndStep.
    m_stepStart = Now() - m_overhead;
    Push(ProfilerKind_Section, ProfilerSection_DoAStep);
}

void CProfiler::EndStep()
{
    if (!*m_running)
        return;
    Pop();
    m_lastStepTime = Now() - m_overhead - m_stepStart;
    m_stepTotal += m_lastStepTime;
}

void CProfiler::EndFrame()
{
    // A frame counts only when it ran from its start to its end: turning the profiler off or
    // pausing it on the way clears the running flag.
    const bool counted = m_frameRunning && *m_running;
    m_frameRunning = false;
    *m_running = false;
    if (!counted)
        return;

    const int64_t now = Now();
    const int64_t frameTime = now - m_overhead - m_frameStart;
    m_frames += 1;
    m_frameTotal += frameTime;

    if (m_sampling)
        WriteSample(frameTime);

    if (m_dumpMode && m_dumpInterval > 0) {
        // The first counted frame only starts the interval. With m_dumpInterval 5, a report
        // follows at the first frame end more than 5,000,000 microseconds later.
        if (!m_dumpTimeNoted) {
            m_lastDumpTime = now;
            m_dumpTimeNoted = true;
        } else if (now - m_lastDumpTime > static_cast<int64_t>(m_dumpInterval) * 1000000) {
            DumpToFile();
            m_lastDumpTime = now;
        }
    }
}

void CProfiler::WriteSample(int64_t frameTime)
{
    // Three header words and three per entry: 4 entries need 15. With the root alone just the
    // header is written, so this is an upper bound.
    const size_t needed = 3 * static_cast<size_t>(m_entryCount) + 3;
    if (m_sampleCapacity - m_sampleCount < needed) {
        size_t capacity = m_sampleCapacity > 0 ? m_sampleCapacity : kInitialSampleCapacity;
        while (capacity - m_sampleCount < needed)
            capacity *= 2;
        auto* grown = static_cast<uint32_t*>(MM_REALLOC(m_samples, capacity * sizeof(uint32_t)));
        if (grown == nullptr)
            return; // this frame's sample is dropped
        m_samples = grown;
        m_sampleCapacity = capacity;
    }

    uint32_t* out = m_samples + m_sampleCount;
    *out++ = static_cast<uint32_t>(frameTime);
    *out++ = static_cast<uint32_t>(m_lastStepTime);
    *out++ = static_cast<uint32_t>(m_entryCount);
    if (m_entryCount > 1) {
        for (int32_t i = 0; i < m_entryCount; ++i) {
            // Both links share one word, next sibling high and first child low. Sibling 5 without
            // a child gives 0x0005FFFF, as -1 becomes 0xFFFF.
            ProfilerEntry& entry = m_entries[i];
            *out++ = DebuggerId(entry.id);
            *out++ = entry.frameTime;
            // Cleared so that the next sample holds the time of its own frame and not a running
            // total.
            entry.frameTime = 0;
            *out++ = (static_cast<uint32_t>(entry.nextSibling) & 0xFFFFu) << 16 |
                     (static_cast<uint32_t>(entry.firstChild) & 0xFFFFu);
        }
    }
    m_sampleCount = static_cast<size_t>(out - m_samples);
}

void CProfiler::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    // Switching off acts at once and makes EndFrame discard the current frame. Switching on waits
    // for the next StartFrame, so no partial frame is measured.
    if (!enabled)
        *m_running = false;
}

void CProfiler::SetPaused(bool paused)
{
    m_paused = paused;
    if (paused)
        *m_running = false;
}

void CProfiler::ResetSamples()
{
    // Clears the totals and the tree but not the words in m_samples, whose count
    // SerialiseToDebugger sets back itself. The stack must go too, since its frames refer to
    // entries that AddRoot drops.
    m_frames = 0;
    m_frameTotal = 0;
    m_stepTotal = 0;
    m_betweenFramesTotal = 0;
    m_lastStepTime = 0;
    m_stackCount = 0;
    m_lostScopes = 0;
    AddRoot();
}

void CProfiler::SerialiseToDebugger(IProfilerSink& sink)
{
    // Inside a frame the tree is still changing. A lone 0 goes out then, and nothing is reset, so
    // the data waits for a later call.
    if (!m_initialised || m_frameRunning || m_frames < 1) {
        sink.WriteS32(0);
        return;
    }

    sink.WriteS32(static_cast<int32_t>(m_frames));
    // Totals are sent as milliseconds in floats, while the entry times below are the low 32 bits
    // of a microsecond count.
    sink.WriteF32(static_cast<float>(static_cast<double>(m_frameTotal) / 1000.0));
    sink.WriteF32(static_cast<float>(static_cast<double>(m_stepTotal) / 1000.0));
    sink.WriteF32(static_cast<float>(static_cast<double>(m_betweenFramesTotal) / 1000.0));
    sink.WriteS32(m_entryCount);
    if (m_entryCount > 1) {
        for (int32_t i = 0; i < m_entryCount; ++i) {
            const ProfilerEntry& entry = m_entries[i];
            sink.WriteU32(DebuggerId(entry.id));
            sink.WriteU32(static_cast<uint32_t>(entry.calls));
            sink.WriteU32(static_cast<uint32_t>(entry.time));
            sink.WriteS32(entry.firstChild);
            sink.WriteS32(entry.nextSibling);
        }
    }
    if (m_sampling) {
        sink.WriteU32(1);
        sink.WriteWords(m_samples, m_sampleCount);
        m_sampleCount = 0;
    } else {
        sink.WriteU32(0);
    }
    ResetSamples();
}

void CProfiler::BuildCodeNames()
{
    if (m_codeNamesBuilt)
        return;
    // Set before the work, so a failed allocation is not repeated at every dump; EntryName then
    // gives "<?>" for code entries.
    m_codeNamesBuilt = true;
    if (m_codeCount <= 0 || m_host.getCodeName == nullptr)
        return;
    m_codeNames = static_cast<const char**>(MM_ALLOC(static_cast<size_t>(m_codeCount) * sizeof(const char*), true));
    if (m_codeNames == nullptr)
        return;
    for (int i = 0; i < m_codeCount; ++i)
        m_codeNames[i] = m_host.getCodeName(i);
}

const char* CProfiler::EntryName(uint32_t id, char* scratch, size_t size) const
{
    const uint32_t index = IndexOf(id);
    const char* name = nullptr;
    switch (KindOf(id)) {
    case ProfilerKind_Section:
        if (const char* section = Profiler_GetSectionName(index)) {
            // The result then points into `scratch` and holds only until that buffer is used
            // again.
            std::snprintf(scratch, size, "[%s]", section);
            return scratch;
        }
        break;
    case ProfilerKind_Code:
        if (m_codeNames != nullptr && index < static_cast<uint32_t>(m_codeCount))
            name = m_codeNames[index];
        break;
    case ProfilerKind_Builtin:
        if (m_host.getBuiltinName != nullptr && index < static_cast<uint32_t>(m_builtinCount))
            name = m_host.getBuiltinName(static_cast<int>(index));
        break;
    default: break;
    }
    return name != nullptr ? name : "<?>";
}

void CProfiler::DumpToFile()
{
    if (!m_initialised || m_dumpFile == nullptr)
        return;

    g_DebugConsole->Output("Dumping profile data to %s\n", m_dumpFile);
    // Mode "w" replaces the previous report. The totals are not reset here, so a later report
    // covers the same frames and the new ones.
    FILE* file = std::fopen(m_dumpFile, "w");
    if (file == nullptr) {
        g_DebugConsole->Output("...FAILED to open file\n");
        return;
    }

    BuildCodeNames();

    // Merge the entries by id (a built-in called from two scripts has two entries), then order
    // them by time, largest first; equal times keep the order in which the entries first appeared.
    const int32_t rowCount = m_entryCount - 1;
    ReportRow* rows = nullptr;
    int32_t merged = 0;
    if (rowCount > 0) {
        rows = static_cast<ReportRow*>(MM_ALLOC(static_cast<size_t>(rowCount) * sizeof(ReportRow), false));
        if (rows != nullptr) {
            for (int32_t i = 0; i < rowCount; ++i) {
                const ProfilerEntry& entry = m_entries[i + 1];
                rows[i] = ReportRow{entry.id, i + 1, entry.calls, entry.time};
            }
            std::sort(rows, rows + rowCount, [](const ReportRow& a, const ReportRow& b) {
                return a.id != b.id ? a.id < b.id : a.firstEntry < b.firstEntry;
            });
            for (int32_t i = 0; i < rowCount; ++i) {
                // Equal ids are neighbours now, and writing never overtakes reading, so the merge
                // works in place. Ids 7, 9, 7 with times 10, 50, 30 sort to 7, 7, 9 and merge to
                // 40 and 50; the second sort then puts 9 first.
                if (merged > 0 && rows[merged - 1].id == rows[i].id) {
                    rows[merged - 1].calls += rows[i].calls;
                    rows[merged - 1].time += rows[i].time;
                } else {
                    rows[merged++] = rows[i];
                }
            }
            std::sort(rows, rows + merged, [](const ReportRow& a, const ReportRow& b) {
                return a.time != b.time ? a.time > b.time : a.firstEntry < b.firstEntry;
            });
        } else {
            g_DebugConsole->Output("%s\n", "...out of memory, the call list is left out");
        }
    }

    const char* dataFile = m_host.getDataFilePath != nullptr ? m_host.getDataFilePath() : nullptr;
    const double frames = static_cast<double>(m_frames);
    // The format's own "\n" comes on top of the one Profiler_PrintLine adds, which leaves a blank
    // line under the heading.
    Profiler_PrintLine(file, "%s (%s)\n", dataFile != nullptr ? dataFile : "", kPlatformName);
    Profiler_PrintLine(file, "%-30s %lld", "Frame Count:", static_cast<long long>(m_frames));
    Profiler_PrintLine(file, "%-30s %lld", "Frame total ms:", static_cast<long long>(m_frameTotal / 1000));
    Profiler_PrintLine(file, "%-30s %.2f",
                       "Average frame time(ms):", Ratio(static_cast<double>(m_frameTotal) / 1000.0, frames));
    Profiler_PrintLine(file, "%-30s %.2f",
                       "Average step time(ms):", Ratio(static_cast<double>(m_stepTotal) / 1000.0, frames));
    Profiler_PrintLine(file, "%s", "");
    Profiler_PrintLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    char scratch[64];
    for (int32_t i = 0; i < merged; ++i) {
        const ReportRow& row = rows[i];
        const double time = static_cast<double>(row.time);
        const double calls = static_cast<double>(row.calls);
        // A row with 12,000 microseconds in 6 calls over 4 frames prints 3.000 ms per frame, 2.000
        // ms per call and 1.500 calls per frame.
        Profiler_PrintLine(file, "%-50s %-12.3f %-12.3f %.3f", EntryName(row.id, scratch, sizeof scratch),
                           Ratio(time, frames) * 0.001, Ratio(time, calls) * 0.001, Ratio(calls, frames));
    }
    MM_FREE(rows);

    // Output is buffered, so a full disk may show up only when the file is closed.
    if (std::fclose(file) != 0)
        g_DebugConsole->Output("...FAILED to write file\n");
}

void CProfiler::DumpIfRequested()
{
    // Does not look at the interval, so a report can be had here even when EndFrame writes none.
    if (m_initialised && m_dumpMode && m_dumpFile != nullptr)
        DumpToFile();
}
