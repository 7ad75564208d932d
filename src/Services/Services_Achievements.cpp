// The achievement request queue, its cache file in the save area and the per-frame platform step.
// No achievement service exists on this platform, so the queue is loaded, kept and written back;
// the sending state machine only runs when a service has made achievements available.

#include <cstring>
#include <list>
#include <mutex>

#include "Backend/Services/Services.h"
#include "Base/Console.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Services/Services.h"
#include "Support/Support_Text.h"

namespace {

// AchievementQueue_Step moves through these states for the request at the front of the queue. Done
// removes that request, Failed moves it to the back, and Waiting counts down before Idle looks at
// the front again.
enum class SendState
{
    Idle,
    Sent,
    Done,
    Failed,
    Waiting,
};

// Counted in calls of AchievementQueue_Step that find a service and a non-empty queue. From 600,
// that is 600 calls down to zero, and one more to return to Idle.
constexpr int32_t kRetryFrames = 600;

// Recursive because AchievementQueue_Step calls AchievementQueue_SaveCache while holding it, and
// that function locks it again on the same thread.
std::recursive_mutex s_queueLock;
std::list<AchievementRequest> s_queue;
SendState s_state = SendState::Idle;
int32_t s_waitFrames = 0;
bool s_available = false;
bool s_paused = false;

// Writes the low byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01.
// GetU32 must mirror this.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetU32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a high byte of 128 or
    // more shifted by 24 would not fit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

std::string AchievementQueue_CacheFileName() { return std::string(Services_GetUserName()) + "achievementcache.dat"; }

void AchievementQueue_Add(int32_t kind, const char* text, uint32_t value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_queueLock);
        if (static_cast<int32_t>(s_queue.size()) > kAchievementQueueLimit)
            return;
        // The text comes from a C string, so it holds no zero byte inside. The cache format relies
        // on that, since a zero ends the text there.
        s_queue.push_back(AchievementRequest{kind, text != nullptr ? text : "", value});
    }
    AchievementQueue_SaveCache();
}

void AchievementQueue_Clear()
{
    std::lock_guard<std::recursive_mutex> lock(s_queueLock);
    s_queue.clear();
    // The state belongs to the front request, so it is reset with the list; a leftover Done would
    // otherwise remove the next request added without handling it.
    s_state = SendState::Idle;
    s_waitFrames = 0;
}

std::vector<AchievementRequest> AchievementQueue_Snapshot()
{
    std::lock_guard<std::recursive_mutex> lock(s_queueLock);
    return std::vector<AchievementRequest>(s_queue.begin(), s_queue.end());
}

// Each record is the kind in 4 bytes, the text, a zero byte and the value in 4 bytes. Kind 1, text
// "ab" and value 7 take 4 + 2 + 1 + 4 = 11 bytes.
void AchievementQueue_SaveCache()
{
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::recursive_mutex> lock(s_queueLock);
        for (const AchievementRequest& request : s_queue) {
            PutU32(bytes, static_cast<uint32_t>(request.kind));
            bytes.insert(bytes.end(), request.text.begin(), request.text.end());
            bytes.push_back(0);
            PutU32(bytes, request.value);
        }
    }
    if (bytes.empty())
        return;
    const std::string name = AchievementQueue_CacheFileName();
    if (!LoadSave_SaveToSaveArea(name.c_str(), bytes.data(), bytes.size()))
        g_DebugConsole->Output("Achievement cache: could not write %s\n", name.c_str());
}

void AchievementQueue_LoadCache()
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_queueLock);
        // Loading only into an empty queue keeps a second call from appending the stored requests
        // twice.
        if (!s_queue.empty())
            return;
    }
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadFromSaveArea(AchievementQueue_CacheFileName().c_str(), &size);
    if (bytes == nullptr)
        return;
    size_t offset = 0;
    while (offset < size && size - offset >= 4) {
        const int32_t kind = static_cast<int32_t>(GetU32(bytes + offset));
        const char* text = reinterpret_cast<const char*>(bytes + offset + 4);
        // The search stops at the end of the buffer, so a record cut off inside its text ends the
        // loop and the records before it are kept.
        const void* end = std::memchr(text, 0, size - offset - 4);
        if (end == nullptr)
            break;
        const size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
        // The terminator was found inside the remaining bytes, so this unsigned subtraction cannot
        // wrap.
        if (size - offset - 4 - length - 1 < 4)
            break;
        // Added without a write each: the file is written once, with what was read, at the end.
        {
            std::lock_guard<std::recursive_mutex> lock(s_queueLock);
            if (static_cast<int32_t>(s_queue.size()) > kAchievementQueueLimit)
                break;
            s_queue.push_back(AchievementRequest{kind, std::string(text, length), GetU32(bytes + offset + 5 + length)});
        }
        // The fixed part is 4 + 1 + 4 bytes; with the text "ab" the next record starts 11 bytes
        // on.
        offset += 9 + length;
    }
    // The queue holds its own copies of the texts, so the buffer can go. Each break in the loop
    // also ends up here.
    MM_FREE(bytes);
    AchievementQueue_SaveCache();
}

void AchievementQueue_Step()
{
    std::lock_guard<std::recursive_mutex> lock(s_queueLock);
    if (!s_available || s_queue.empty())
        return;
    switch (s_state) {
    case SendState::Idle: {
        // This reference dies with pop_front below, so the kind must be read before that.
        const AchievementRequest& request = s_queue.front();
        if (request.kind == 1 || request.kind == 2 || request.kind == 3) {
            // No service takes the request on this platform; a platform with one sends it here.
            s_state = SendState::Sent;
        } else {
            s_queue.pop_front();
            AchievementQueue_SaveCache();
            s_waitFrames = kRetryFrames;
            s_state = SendState::Waiting;
        }
        break;
    }
    case SendState::Sent: break;
    case SendState::Done:
        // New requests are only appended, so the front is still the one that was sent.
        s_queue.pop_front();
        AchievementQueue_SaveCache();
        s_state = SendState::Idle;
        break;
    case SendState::Failed:
        s_waitFrames = kRetryFrames;
        s_state = SendState::Waiting;
        // Relinks the front node at the end without copying it: A, B, C becomes B, C, A, and a
        // lone request stays where it is.
        s_queue.splice(s_queue.end(), s_queue, s_queue.begin());
        AchievementQueue_SaveCache();
        break;
    case SendState::Waiting:
        if (s_waitFrames > 0)
            --s_waitFrames;
        else
            s_state = SendState::Idle;
        break;
    }
}

bool Platform_AchievementsAvailable() { return s_available; }
void Platform_SetAchievementsAvailable(bool available) { s_available = available; }

void Platform_FrameStep()
{
    AchievementQueue_Step();
    // The pause lasts only while each frame brings another event; the first frame without one ends
    // it.
    if (Platform_TakePauseEvent()) {
        g_DebugConsole->Output("Pause event has been registered for this frame\n");
        s_paused = true;
    } else if (s_paused) {
        g_DebugConsole->Output("Pause event has been unregistered\n");
        s_paused = false;
    }
}

bool Platform_IsPaused() { return s_paused; }

void Platform_ShutdownStep() { AchievementQueue_SaveCache(); }
