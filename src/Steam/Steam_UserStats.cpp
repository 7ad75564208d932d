// Statistics, achievements and leaderboards of the Steam layer. Leaderboard handles arrive later
// than the requests that need them, so requests for a board not found yet wait in a queue and go
// out when the find result comes. Every result of the client names its call by a handle that is
// looked up in this layer's tables; a result for an unknown call is ignored.

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Backend/Steam/SteamLayer.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"
#include "Steam/Steam.h"
#include "Code/DsContainers.h"
#include "Support/Support_Hashing.h"

namespace {

// Sends statistic, achievement and leaderboard requests to the layer and turns leaderboard results
// into script events. The statistics functions do nothing until the stats have arrived, and a
// successful change sets a flag that makes Steam_Update store them. A score request goes out at
// once if its board's slot is found; otherwise it waits in s_queue until OnFindResult sends or
// drops it. Uploads post their event directly, while a download fills a request record, from which
// BuildDownloadEvent makes the event and whose result ReleaseDownload frees.
constexpr int32_t kSteamAsyncEvent = 69;
constexpr size_t kBoardNameBytes = 127; // names compare and are kept with this many bytes
constexpr int32_t kMaxEntries = 100;    // entries of one download
constexpr int32_t kMaxDetailWords = 64; // detail words of one entry or upload

// One known board name. The handle counts only once found is set. inFlight marks a pending
// find-or-create but not a plain find, so Steam_CreateLeaderboard can still send a create for a
// board that a score request is looking for.
struct Slot
{
    uint64_t handle = 0;
    std::string name;
    bool found = false;
    bool inFlight = false;
};

struct FindHandler
{
    std::string name;
    bool create;
    int32_t sort, display;
};

// A score request waiting for its board. isPost chooses the fields that count: an upload uses
// score, postId, force and details, a download uses type, start, end and requestId, and the others
// hold zeros.
struct QueuedRequest
{
    std::string name;
    bool isPost;
    int32_t type, start, end;
    int32_t requestId; // downloads
    int32_t score;     // uploads
    int32_t postId;
    bool force;
    std::vector<int32_t> details;
};

// What a finished download hands to its event.
struct DownloadResult
{
    // Negative until a result has come in, so a default-made result reads as a failure in
    // BuildDownloadEvent; OnScoresDownloaded sets 1 on success.
    int32_t status = -1;
    std::string board;
    std::vector<SteamDownloadedEntry> entries;
};

bool s_statsReceived = false;
bool s_dirty = false;
int32_t s_nextPostId = 1;
std::vector<Slot> s_slots;
std::list<QueuedRequest> s_queue;
std::unordered_map<SteamLayerCall, FindHandler> s_findCalls;
std::unordered_map<SteamLayerCall, int32_t> s_downloadCalls; // call -> request id
std::unordered_map<SteamLayerCall, int32_t> s_uploadCalls;   // call -> post id
// The waiting download records by request id; a record leaves the table when it is released.
std::unordered_map<int32_t, HTTP_REQ_CONTEXT*> s_downloads;

const SteamLayerApi* Api() { return Steam_Api(); }

// Gives the one form in which names are stored, compared and sent: null becomes an empty name and
// longer text is cut, so a 130-byte name keeps its first 127 bytes. Requests have to pass through
// here, or a long name would not match its slot.
std::string BoardName(const char* name)
{
    std::string text = name != nullptr ? name : "";
    if (text.size() > kBoardNameBytes)
        text.resize(kBoardNameBytes);
    return text;
}

// The pointer can go stale as soon as s_slots grows or loses an element, so use it before either
// happens.
Slot* FindSlot(const std::string& name)
{
    for (Slot& slot : s_slots) {
        if (slot.name == name)
            return &slot;
    }
    return nullptr;
}

void RemoveSlot(const std::string& name)
{
    for (size_t i = 0; i < s_slots.size(); ++i) {
        if (s_slots[i].name == name) {
            s_slots[i] = s_slots.back();
            s_slots.pop_back();
            return;
        }
    }
}

bool ForThisGame(const SteamLayerEvent& event) { return event.game_id == static_cast<uint64_t>(Api()->app_id()); }

bool LoggedOn() { return Api()->logged_on() != 0; }

// The board's handle when it is known; otherwise a find is started for a new name.
bool FindLeaderboard(const std::string& name, uint64_t* handle)
{
    if (Slot* slot = FindSlot(name)) {
        if (!slot->found)
            return false;
        *handle = slot->handle;
        return true;
    }
    // The slot goes in before the call, so another request for the same name sees it and is queued
    // without starting a second find.
    s_slots.push_back(Slot{0, name, false, false});
    const SteamLayerCall call = Api()->find_leaderboard(name.c_str());
    if (call != 0)
        s_findCalls[call] = FindHandler{name, false, 0, 0};
    return false;
}

void StartFindOrCreate(Slot& slot, int32_t sort, int32_t display)
{
    // Holds back a repeated create until OnFindResult settles this one.
    slot.inFlight = true;
    const SteamLayerCall call = Api()->find_or_create_leaderboard(slot.name.c_str(), sort, display);
    if (call != 0)
        s_findCalls[call] = FindHandler{slot.name, true, sort, display};
}

void StartDownload(uint64_t board, int32_t type, int32_t start, int32_t end, int32_t requestId)
{
    const SteamLayerCall call = Api()->download_entries(board, type, start, end);
    if (call != 0)
        s_downloadCalls[call] = requestId;
}

void StartUpload(uint64_t board, int32_t score, const std::vector<int32_t>& details, bool force, int32_t postId)
{
    // Steam's upload method 2 replaces the stored score whatever it is, and 1 keeps the better of
    // the two.
    const SteamLayerCall call = Api()->upload_score(board, force ? 2 : 1, score, details.data(),
                                                    static_cast<int32_t>(details.size()));
    if (call != 0)
        s_uploadCalls[call] = postId;
}

void CompleteDownload(int32_t requestId, DownloadResult result)
{
    const auto it = s_downloads.find(requestId);
    if (it == s_downloads.end()) {
        g_DebugConsole->Output("ERROR: failed to identify context for leaderboard download result\n");
        return;
    }
    *static_cast<DownloadResult*>(it->second->m_userData) = std::move(result);
    // The result has to be in place before the state changes, since the event is built from
    // m_userData. Taking the record out of s_downloads afterwards keeps a second completion from
    // reaching it.
    HttpRequest_SetState(it->second, HTTP_REQ_STATE_COMPLETE);
    s_downloads.erase(it);
}

// Walks the whole queue and not just the board that was found last, sending what has a found slot
// and leaving the rest in order. Requests are pushed at the front, so the newest for a board goes
// out first.
void SendQueuedRequests()
{
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        const Slot* slot = FindSlot(it->name);
        if (slot == nullptr || !slot->found) {
            ++it;
            continue;
        }
        const char* name = Api()->leaderboard_name(slot->handle);
        if (it->isPost) {
            g_DebugConsole->Output("Sending queued LB post: %s, %d \n", name != nullptr ? name : "", it->score);
            StartUpload(slot->handle, it->score, it->details, it->force, it->postId);
        } else {
            g_DebugConsole->Output("Sending queued LB get: %s, %d, %d, %d, %d \n", name != nullptr ? name : "",
                                   it->requestId, it->type, it->start, it->end);
            StartDownload(slot->handle, it->type, it->start, it->end, it->requestId);
        }
        it = s_queue.erase(it);
    }
}

void DropQueuedRequests(const std::string& name)
{
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        if (it->name != name) {
            ++it;
            continue;
        }
        // A download has a record waiting, so it is completed with the default result, whose
        // status of -1 becomes a failure event.
        if (!it->isPost)
            CompleteDownload(it->requestId, DownloadResult{});
        it = s_queue.erase(it);
    }
}

void OnFindResult(const SteamLayerEvent& event)
{
    const auto it = s_findCalls.find(event.call);
    if (it == s_findCalls.end()) {
        g_DebugConsole->Output("ERROR: leaderboard find result for an unknown call\n");
        return;
    }
    // Copied, because erasing the entry would leave a reference dangling and the name and
    // arguments are still needed below.
    const FindHandler handler = it->second;
    s_findCalls.erase(it);
    Slot* slot = FindSlot(handler.name);
    if (slot == nullptr) {
        g_DebugConsole->Output("ERROR: failed to find entry for leaderboard: %s\n", handler.name.c_str());
        return;
    }
    if (event.io_failure != 0) {
        g_DebugConsole->Output("IO Error finding leaderboard \"%s\" - retrying\n", handler.name.c_str());
        // A failed transfer says nothing about the board, so the same find is sent again. The slot
        // and the queued requests stay, and the handler moves to the new call handle.
        const SteamLayerCall call = handler.create ? Api()->find_or_create_leaderboard(handler.name.c_str(),
                                                                                       handler.sort, handler.display)
                                                   : Api()->find_leaderboard(handler.name.c_str());
        if (call != 0)
            s_findCalls[call] = handler;
        return;
    }
    if (event.flag != 0) {
        g_DebugConsole->Output("found leaderboard: %s\n", handler.name.c_str());
        // found and handle are set before the queue is sent, because SendQueuedRequests looks the
        // slot up again and skips boards not found.
        slot->found = true;
        slot->inFlight = false;
        slot->handle = event.handle;
        SendQueuedRequests();
        return;
    }
    g_DebugConsole->Output("Failed to find leaderboard \"%s\"\n", handler.name.c_str());
    // With the waiting requests settled and the slot gone, a later score request for this name
    // starts a new find.
    DropQueuedRequests(handler.name);
    RemoveSlot(handler.name);
}

void OnScoresDownloaded(const SteamLayerEvent& event)
{
    const auto it = s_downloadCalls.find(event.call);
    if (it == s_downloadCalls.end()) {
        g_DebugConsole->Output("ERROR: failed to identify context for leaderboard download result\n");
        return;
    }
    const int32_t requestId = it->second;
    s_downloadCalls.erase(it);
    DownloadResult result;
    if (event.io_failure != 0) {
        g_DebugConsole->Output("Download leaderboard scores: IO Failure\n");
        CompleteDownload(requestId, std::move(result));
        return;
    }
    result.status = 1;
    const char* board = Api()->leaderboard_name(event.handle);
    result.board = BoardName(board);
    // The count from the event is held to the range 0 to 100, so -1 gives no entries and 250 gives
    // 100.
    const int32_t count = std::clamp(event.count, 0, kMaxEntries);
    g_DebugConsole->Output("got scores for lb:%s %d entries\n", result.board.c_str(), count);
    for (int32_t i = 0; i < count; ++i) {
        SteamLayerEntry entry{};
        int32_t words[kMaxDetailWords] = {};
        // An entry that cannot be read is skipped, so num_entries in the event counts the entries
        // kept and may be lower than count.
        if (Api()->downloaded_entry(event.id, i, &entry, words, kMaxDetailWords) == 0)
            continue;
        const int32_t detailCount = std::clamp(entry.detail_count, 0, kMaxDetailWords);
        const char* persona = Api()->friend_persona_name(entry.user_id);
        SteamDownloadedEntry downloaded{persona != nullptr ? persona : "", entry.score, entry.global_rank, {}};
        for (int32_t w = 0; w < detailCount; ++w) {
            // A word is unpacked low byte first: 0x64636261 gives the bytes 61, 62, 63 and 64 in
            // hex, the text abcd. On a little-endian machine this undoes the memcpy packing in
            // Steam_UploadScore.
            const uint32_t word = static_cast<uint32_t>(words[w]);
            for (int b = 0; b < 4; ++b)
                downloaded.details.push_back(static_cast<char>(word >> (8 * b)));
        }
        result.entries.push_back(std::move(downloaded));
    }
    CompleteDownload(requestId, std::move(result));
}

void OnScoreUploaded(const SteamLayerEvent& event)
{
    const auto it = s_uploadCalls.find(event.call);
    if (it == s_uploadCalls.end()) {
        g_DebugConsole->Output("ERROR: leaderboard upload result for an unknown call\n");
        return;
    }
    const int32_t postId = it->second;
    s_uploadCalls.erase(it);
    const std::string name = BoardName(Api()->leaderboard_name(event.handle));
    // Both stay 0 after a transfer failure or a refusal; success 1 with updated 0 means the score
    // arrived but did not replace the stored one. The event is posted in all of these cases, with
    // post_id to match it to the upload.
    int32_t success = 0, updated = 0;
    if (event.io_failure != 0) {
        g_DebugConsole->Output("IO Error uploading score %d to \"%s\"\n", event.score, name.c_str());
    } else if (event.flag != 0) {
        g_DebugConsole->Output(event.flag2 != 0 ? "uploaded score %d to lb %s - score was updated\n"
                                                : "uploaded score %d to lb %s - score was not updated\n",
                               event.score, name.c_str());
        success = 1;
        updated = event.flag2 != 0 ? 1 : 0;
    } else {
        g_DebugConsole->Output("Failed to upload score %d to \"%s\"\n", event.score, name.c_str());
    }
    const DsMapPair pairs[] = {{"event_type", 0, "leaderboard_upload"},
                               {"lb_name", 0, name.c_str()},
                               {"success", static_cast<double>(success), nullptr},
                               {"updated", static_cast<double>(updated), nullptr},
                               {"post_id", static_cast<double>(postId), nullptr},
                               {"score", static_cast<double>(event.score), nullptr}};
    AsyncPostEvent(DsMap_CreateFromPairArray(6, pairs), kSteamAsyncEvent);
}

// Makes the script's map for a download record and hands it back through asyncLoad, with the event
// number as the return value. A missing or failed result still yields the same six keys, with
// status -1, so a script can look them up either way.
int32_t BuildDownloadEvent(HTTP_REQ_CONTEXT* record, void* userData, int32_t* asyncLoad)
{
    const auto* result = static_cast<const DownloadResult*>(userData);
    const double id = record->m_id;
    if (result == nullptr || result->status < 0) {
        const DsMapPair pairs[] = {{"event_type", 0, "leaderboard_download"},
                                   {"id", id, nullptr},
                                   {"status", -1, nullptr},
                                   {"lb_name", 0, nullptr},
                                   {"num_entries", 0, nullptr},
                                   {"entries", 0, nullptr}};
        *asyncLoad = DsMap_CreateFromPairArray(6, pairs);
        return kSteamAsyncEvent;
    }
    const std::string text = Steam_LeaderboardEntriesText(result->entries.data(),
                                                          static_cast<int32_t>(result->entries.size()));
    // The script sees status 0 for success, unlike the internal 1.
    const DsMapPair pairs[] = {{"event_type", 0, "leaderboard_download"},
                               {"id", id, nullptr},
                               {"status", 0, nullptr},
                               {"lb_name", 0, result->board.c_str()},
                               {"num_entries", static_cast<double>(result->entries.size()), nullptr},
                               {"entries", 0, text.c_str()}};
    *asyncLoad = DsMap_CreateFromPairArray(6, pairs);
    return kSteamAsyncEvent;
}

// Frees the result that Steam_DownloadScores allocated. The erase does nothing for a record that
// CompleteDownload already took out, but matters for one released before its result came.
void ReleaseDownload(HTTP_REQ_CONTEXT* record)
{
    s_downloads.erase(record->m_id);
    delete static_cast<DownloadResult*>(record->m_userData);
    record->m_userData = nullptr;
}

// Makes a name fit inside a JSON string: quotes and backslashes get a backslash in front, and
// control bytes become a six-character escape, which for a line feed ends in 000a. The unsigned
// cast keeps bytes from 0x80 up from counting as negative, so UTF-8 text passes unchanged.
void AppendEscaped(std::string& out, const std::string& name)
{
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
}

} // namespace

std::string Steam_LeaderboardEntriesText(const SteamDownloadedEntry* entries, int32_t count)
{
    std::string text = "{\n\"entries\": [\n";
    for (int32_t i = 0; i < count; ++i) {
        const SteamDownloadedEntry& entry = entries[i];
        text += "{ \"name\":\"";
        AppendEscaped(text, entry.name);
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "\" , \"score\":%d , \"rank\":%d", entry.score, entry.rank);
        text += numbers;
        // The details are raw bytes, so they go in as Base64 under a data key; an entry without
        // details has no such key.
        if (!entry.details.empty()) {
            std::vector<char> encoded(Base64_EncodedSize(static_cast<int32_t>(entry.details.size())));
            Base64_Encode(entry.details.data(), static_cast<int32_t>(entry.details.size()), encoded.data(),
                          encoded.size());
            text += ", \"data\":\"";
            text += encoded.data();
            text += "\" }";
        } else {
            text += " }";
        }
        text += i + 1 < count ? ",\n" : "\n";
    }
    text += "]}";
    return text;
}

void Steam_UserStats_Init()
{
    s_slots.clear();
    s_slots.reserve(64);
    s_statsReceived = false;
    s_dirty = false;
    // The answer comes later as STEAM_EVENT_STATS_RECEIVED; the flag is cleared before asking so
    // that earlier stats do not count as ready.
    Api()->request_current_stats();
}

void Steam_UserStats_Shutdown()
{
    s_slots.clear();
    s_queue.clear();
    s_findCalls.clear();
    s_downloadCalls.clear();
    s_uploadCalls.clear();
}

bool Steam_UserStats_Dirty() { return s_dirty; }
void Steam_UserStats_SetDirty(bool dirty) { s_dirty = dirty; }
bool Steam_StatsReady() { return s_statsReceived; }

bool Steam_UserStats_OnEvent(const SteamLayerEvent& event)
{
    switch (event.type) {
    case STEAM_EVENT_STATS_RECEIVED:
        // Results for another game's id are taken and dropped; true keeps Steam_Update from
        // offering them to the other parts.
        if (!ForThisGame(event))
            return true;
        if (event.result == 1) {
            g_DebugConsole->Output("Received stats and achievements from Steam\n");
            s_statsReceived = true;
        } else {
            g_DebugConsole->Output("RequestStats - failed: %d\n", event.result);
        }
        return true;
    case STEAM_EVENT_STATS_STORED:
        if (ForThisGame(event)) {
            g_DebugConsole->Output(event.result == 1   ? "StoreStats - success\n"
                                   : event.result == 8 ? "StoreStats - some failed to validate\n"
                                                       : "Error storing stats\n");
        }
        return true;
    case STEAM_EVENT_ACHIEVEMENT_STORED:
        if (ForThisGame(event))
            g_DebugConsole->Output("achievement store SUCCESS\n");
        return true;
    case STEAM_EVENT_LEADERBOARD_FOUND: OnFindResult(event); return true;
    case STEAM_EVENT_SCORES_DOWNLOADED: OnScoresDownloaded(event); return true;
    case STEAM_EVENT_SCORE_UPLOADED: OnScoreUploaded(event); return true;
    default: return false;
    }
}

// ---- Statistics and achievements -------------------------------------------------------------------------

namespace {

// Marks the statistics dirty only when the layer accepted the change, which is what makes
// Steam_Update store them.
double Changed(int32_t ok)
{
    if (ok == 0)
        return 0.0;
    s_dirty = true;
    return 1.0;
}

} // namespace

double Steam_SetAchievement(const char* name) { return s_statsReceived ? Changed(Api()->set_achievement(name)) : 0.0; }
double Steam_ClearAchievement(const char* name)
{
    return s_statsReceived ? Changed(Api()->clear_achievement(name)) : 0.0;
}
double Steam_GetAchievement(const char* name)
{
    int32_t achieved = 0;
    return s_statsReceived && Api()->get_achievement(name, &achieved) != 0 && achieved != 0 ? 1.0 : 0.0;
}
double Steam_SetStatInt(const char* name, int32_t value)
{
    return s_statsReceived ? Changed(Api()->set_stat_int(name, value)) : 0.0;
}
double Steam_SetStatFloat(const char* name, float value)
{
    return s_statsReceived ? Changed(Api()->set_stat_float(name, value)) : 0.0;
}
double Steam_SetStatAvgRate(const char* name, float count, double length)
{
    return s_statsReceived ? Changed(Api()->update_avg_rate_stat(name, count, length)) : 0.0;
}
double Steam_GetStatInt(const char* name)
{
    int32_t value = 0;
    // The value counts only when the call succeeds; a failed read answers 0, which looks the same
    // as a stored 0.
    return s_statsReceived && Api()->get_stat_int(name, &value) != 0 ? value : 0.0;
}
double Steam_GetStatFloat(const char* name)
{
    float value = 0.0f;
    return s_statsReceived && Api()->get_stat_float(name, &value) != 0 ? value : 0.0;
}
double Steam_ResetAllStats(bool achievementsToo)
{
    if (!s_statsReceived)
        return 0.0;
    Api()->reset_all_stats(achievementsToo ? 1 : 0);
    s_dirty = true;
    return 1.0;
}

// ---- Leaderboards -------------------------------------------------------------------------------------------

double Steam_CreateLeaderboard(const char* name, int32_t sort, int32_t display)
{
    if (!LoggedOn()) {
        g_DebugConsole->Output("Create leaderboard failed: must be logged on\n");
        return 0.0;
    }
    const std::string board = BoardName(name);
    Slot* slot = FindSlot(board);
    if (slot == nullptr) {
        s_slots.push_back(Slot{0, board, false, false});
        slot = &s_slots.back();
    }
    // Nothing is sent for a board already found or with a create under way, so sort and display of
    // a repeated call have no effect and the answer is still 1.
    if (!slot->found && !slot->inFlight)
        StartFindOrCreate(*slot, sort, display);
    return 1.0;
}

int32_t Steam_DownloadScores(const char* name, int32_t type, int32_t start, int32_t end)
{
    if (!LoggedOn()) {
        g_DebugConsole->Output("Download scores failed: must be logged on\n");
        return -1;
    }
    // The HTTP request record is borrowed for its id and its two callbacks, which build the event
    // and clean up. It carries the DownloadResult until ReleaseDownload deletes it.
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, BuildDownloadEvent, ReleaseDownload, new DownloadResult, true);
    const int32_t requestId = record->m_id;
    // Registered before anything is sent or queued, because CompleteDownload finds the record by
    // this id.
    s_downloads[requestId] = record;
    const std::string board = BoardName(name);
    uint64_t handle = 0;
    if (FindLeaderboard(board, &handle))
        StartDownload(handle, type, start, end, requestId);
    else
        s_queue.push_front(QueuedRequest{board, false, type, start, end, requestId, 0, 0, false, {}});
    return requestId;
}

int32_t Steam_UploadScore(const char* name, int32_t score, int32_t buffer, bool force)
{
    if (!LoggedOn()) {
        g_DebugConsole->Output("Upload score failed: must be logged on\n");
        return -1;
    }
    std::vector<int32_t> details;
    // A negative index means no detail data. An index without a buffer is only logged, and the
    // score still goes up alone.
    if (buffer >= 0) {
        IBuffer* source = Buffer_GetByIndex(buffer);
        if (source == nullptr) {
            g_DebugConsole->Output("buffer index %d does not exist - no data will be uploaded\n", buffer);
        } else if (source->m_position >= 1 && source->m_data != nullptr) {
            // Takes the bytes before the buffer's position, at most 256, and rounds them up to
            // whole words in a zeroed array. Position 5 gives (5 + 3) / 4 = 2 words with three
            // zero bytes at the end; position 300 in a large enough buffer is cut to 256 bytes, or
            // 64 words.
            int32_t bytes = std::min(source->m_position, source->m_size);
            if (bytes > kMaxDetailWords * 4) {
                g_DebugConsole->Output("steam_upload_score_buffer: requested upload of %d bytes was truncated to max "
                                       "of 256 bytes\n",
                                       bytes);
                bytes = kMaxDetailWords * 4;
            }
            details.assign(static_cast<size_t>((bytes + 3) / 4), 0);
            std::memcpy(details.data(), source->m_data, static_cast<size_t>(bytes));
        }
    }
    // Taken after the login test, so a refused upload uses up no id. The same id comes back in the
    // event's post_id.
    const int32_t postId = s_nextPostId++;
    const std::string board = BoardName(name);
    uint64_t handle = 0;
    if (FindLeaderboard(board, &handle))
        StartUpload(handle, score, details, force, postId);
    else
        s_queue.push_front(QueuedRequest{board, true, 0, 0, 0, 0, score, postId, force, std::move(details)});
    return postId;
}
