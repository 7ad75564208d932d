/* A stand-in for the Steam layer's library in the tests: it records every call on a line of the
 * file named by STEAM_FAKE_LOG and answers from a small in-memory client. The user is logged on;
 * the board "best" exists with two entries; other boards are found only after a find-or-create;
 * cloud files live in memory; every asynchronous call is answered at the next run_callbacks. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Backend/Steam/SteamLayer.h"

#define MAX_EVENTS 64
#define MAX_FILES 16
#define MAX_BOARDS 8

// Events wait here from the call that raised them until RunCallbacks moves them to s_ready.
static SteamLayerEvent s_pending[MAX_EVENTS];
static int s_pendingCount = 0;
static SteamLayerEvent s_ready[MAX_EVENTS];
static int s_readyCount = 0, s_readyNext = 0;
// Raised before use, so the first call handle is 1001 and 0 stays free to mean failure.
static uint64_t s_nextCall = 1000;
// Set by Init and stamped on events and items, so it reads 0 until then.
static uint32_t s_appId = 0;
// One flag and one value per kind serve every achievement and stat name: setting one name changes
// what all names read back.
static int s_achieved = 0;
static int32_t s_statInt = 0;
static float s_statFloat = 0.0f;
// A board's slot number plus 500 is its handle, and slots are never reused, so handles stay valid
// while the library is loaded.
static char s_boards[MAX_BOARDS][128];
static int s_boardCount = 0;
// A slot is in use exactly when bytes is not NULL; name and size mean nothing otherwise. The slot
// owns the bytes, which are freed on overwrite, delete and Shutdown.
static struct
{
    char name[64];
    char* bytes;
    int32_t size;
} s_files[MAX_FILES];

// Appends one formatted line to the log, or does nothing when STEAM_FAKE_LOG is unset or can't be
// opened. Closing the file after each line lets a test read it while the library is still loaded.
static void Record(const char* format, ...)
{
    const char* path = getenv("STEAM_FAKE_LOG");
    if (path == NULL)
        return;
    FILE* out = fopen(path, "a");
    if (out == NULL)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fputc('\n', out);
    fclose(out);
}

// Reserves the next pending event, zeroed but for its type, for the caller to fill in place.
// Returns NULL when 64 are already waiting, so callers check before writing.
static SteamLayerEvent* Queue(int32_t type)
{
    if (s_pendingCount >= MAX_EVENTS)
        return NULL;
    SteamLayerEvent* event = &s_pending[s_pendingCount++];
    memset(event, 0, sizeof *event);
    event->type = type;
    return event;
}

// Queues the event that will answer an asynchronous call and returns that call's new handle, which
// the event carries too so the two can be matched. A full queue gives 0 and a NULL event.
static SteamLayerCall Answer(int32_t type, SteamLayerEvent** event)
{
    *event = Queue(type);
    if (*event == NULL)
        return 0;
    (*event)->call = ++s_nextCall;
    return (*event)->call;
}

static int BoardIndex(const char* name)
{
    for (int i = 0; i < s_boardCount; ++i)
        if (strcmp(s_boards[i], name) == 0)
            return i;
    return -1;
}

// Returns the slot of an existing or newly added board, so adding a name twice is harmless; -1
// when the name is new and all eight slots are taken.
static int AddBoard(const char* name)
{
    int index = BoardIndex(name);
    if (index < 0 && s_boardCount < MAX_BOARDS) {
        snprintf(s_boards[s_boardCount], sizeof s_boards[0], "%s", name);
        index = s_boardCount++;
    }
    return index;
}

static int FileIndex(const char* name)
{
    // Checks bytes first because a deleted slot keeps its old name.
    for (int i = 0; i < MAX_FILES; ++i)
        if (s_files[i].bytes != NULL && strcmp(s_files[i].name, name) == 0)
            return i;
    return -1;
}

static int32_t Init(uint32_t app)
{
    s_appId = app;
    // When Init comes before any other board is added, "best" takes slot 0 and so the handle 500;
    // a second Init finds it there.
    AddBoard("best");
    Record("init %u", app);
    return 1;
}
// The stored cloud files go with the session (the runner unloads this library after it).
static void Shutdown(void)
{
    Record("shutdown");
    for (int i = 0; i < MAX_FILES; ++i) {
        free(s_files[i].bytes);
        s_files[i].bytes = NULL;
    }
}
// Publishes the waiting events as a new batch. Events of the previous batch that NextEvent has not
// handed out are overwritten, and events raised while a batch is being read wait for the next run.
static void RunCallbacks(void)
{
    memcpy(s_ready, s_pending, sizeof(SteamLayerEvent) * (size_t)s_pendingCount);
    s_readyCount = s_pendingCount;
    s_readyNext = 0;
    s_pendingCount = 0;
}
// Copies out the next event in the order raised; 0 ends the caller's loop and leaves `event`
// untouched.
static int32_t NextEvent(SteamLayerEvent* event)
{
    if (s_readyNext >= s_readyCount)
        return 0;
    *event = s_ready[s_readyNext++];
    return 1;
}
static int32_t LoggedOn(void) { return 1; }
static uint64_t UserId(void) { return 76561197960287930ull; }
static uint32_t AppId(void) { return s_appId; }
static const char* PersonaName(void) { return "Tester"; }
// User 1, who holds the first leaderboard entry, has quotes and a backslash in the name, so code
// that puts it in a quoted string must escape it.
static const char* FriendPersonaName(uint64_t user) { return user == 1 ? "Ann \"the\" \\best" : "Bob"; }
static int32_t RequestUserInformation(uint64_t user, int32_t nameOnly)
{
    Record("request_user_information %llu %d", (unsigned long long)user, nameOnly);
    return 0;
}
static const char* GameLanguage(void) { return "english"; }
static const char* AvailableLanguages(void) { return "english,german"; }
static int32_t RequestCurrentStats(void)
{
    Record("request_current_stats");
    SteamLayerEvent* event = Queue(STEAM_EVENT_STATS_RECEIVED);
    if (event != NULL) {
        event->result = 1;
        event->game_id = s_appId;
    }
    return 1;
}
static int32_t StoreStats(void)
{
    Record("store_stats");
    SteamLayerEvent* event = Queue(STEAM_EVENT_STATS_STORED);
    if (event != NULL) {
        event->result = 1;
        event->game_id = s_appId;
    }
    return 1;
}
static int32_t SetAchievement(const char* name)
{
    Record("set_achievement %s", name);
    s_achieved = 1;
    return 1;
}
static int32_t ClearAchievement(const char* name)
{
    Record("clear_achievement %s", name);
    s_achieved = 0;
    return 1;
}
static int32_t GetAchievement(const char* name, int32_t* achieved)
{
    (void)name;
    *achieved = s_achieved;
    return 1;
}
static int32_t SetStatInt(const char* name, int32_t value)
{
    Record("set_stat_int %s %d", name, value);
    s_statInt = value;
    return 1;
}
static int32_t SetStatFloat(const char* name, float value)
{
    Record("set_stat_float %s %g", name, (double)value);
    s_statFloat = value;
    return 1;
}
static int32_t UpdateAvgRate(const char* name, float count, double length)
{
    Record("update_avg_rate_stat %s %g %g", name, (double)count, length);
    return 1;
}
static int32_t GetStatInt(const char* name, int32_t* value)
{
    (void)name;
    *value = s_statInt;
    return 1;
}
static int32_t GetStatFloat(const char* name, float* value)
{
    (void)name;
    *value = s_statFloat;
    return 1;
}
static int32_t ResetAllStats(int32_t achievements)
{
    Record("reset_all_stats %d", achievements);
    return 1;
}
// An unknown board is still an answered call: the event arrives with flag 0 and handle 0, and the
// returned call handle is valid.
static SteamLayerCall FindLeaderboard(const char* name)
{
    Record("find_leaderboard %s", name);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_LEADERBOARD_FOUND, &event);
    if (event != NULL) {
        const int index = BoardIndex(name);
        event->flag = index >= 0;
        event->handle = index >= 0 ? (uint64_t)(index + 500) : 0;
    }
    return call;
}
// Logs two lines, its own and then find_leaderboard's, because the answer comes from
// FindLeaderboard. With the table full, AddBoard adds nothing and the event reports a new name as
// not found.
static SteamLayerCall FindOrCreateLeaderboard(const char* name, int32_t sort, int32_t display)
{
    Record("find_or_create_leaderboard %s %d %d", name, sort, display);
    AddBoard(name);
    return FindLeaderboard(name);
}
// Returns an empty string for a handle outside 500 to 500 + s_boardCount - 1, which then shows in
// the log as a blank name.
static const char* LeaderboardName(uint64_t board)
{
    const int index = (int)board - 500;
    return index >= 0 && index < s_boardCount ? s_boards[index] : "";
}
// The range and type are only logged: the answer is two entries under the handle 77 whatever was
// asked, for any board.
static SteamLayerCall DownloadEntries(uint64_t board, int32_t type, int32_t start, int32_t end)
{
    Record("download_entries %s %d %d %d", LeaderboardName(board), type, start, end);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_SCORES_DOWNLOADED, &event);
    if (event != NULL) {
        event->handle = board;
        event->id = 77;
        event->count = 2;
    }
    return call;
}
// Builds the entry from its index: index 0 is user 1, rank 1, score 900 with one detail; index 1
// is user 2, rank 2, score 800 with none. Returns 0 for another handle or index without touching
// `entry`.
static int32_t DownloadedEntry(uint64_t entries, int32_t index, SteamLayerEntry* entry, int32_t* details,
                               int32_t capacity)
{
    if (entries != 77 || index < 0 || index > 1)
        return 0;
    memset(entry, 0, sizeof *entry);
    entry->user_id = (uint64_t)(index + 1);
    entry->global_rank = index + 1;
    entry->score = 900 - 100 * index;
    entry->detail_count = index == 0 ? 1 : 0;
    if (index == 0 && capacity >= 1)
        details[0] = 0x64636261; /* "abcd" */
    return 1;
}
static SteamLayerCall UploadScore(uint64_t board, int32_t method, int32_t score, const int32_t* details, int32_t count)
{
    // Only the first detail is logged, with 0 when there are none, so `details` may be NULL if
    // count is 0.
    Record("upload_score %s %d %d %d %d", LeaderboardName(board), method, score, count, count > 0 ? details[0] : 0);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_SCORE_UPLOADED, &event);
    if (event != NULL) {
        event->handle = board;
        event->flag = 1;
        event->flag2 = 1;
        event->score = score;
    }
    return call;
}
// Stores a copy of the bytes, replacing a file of the same name or taking the first free slot.
// Returns 0 when a new name finds all 16 slots in use or the length is negative, with the old
// contents kept.
static int32_t FileWrite(const char* name, const void* bytes, int32_t length)
{
    Record("file_write %s %d", name, length);
    int index = FileIndex(name);
    for (int i = 0; index < 0 && i < MAX_FILES; ++i)
        if (s_files[i].bytes == NULL)
            index = i;
    if (index < 0 || length < 0)
        return 0;
    free(s_files[index].bytes);
    // The extra byte keeps a zero-length file from asking malloc for 0 bytes, which may return
    // NULL and make the slot look empty.
    s_files[index].bytes = malloc((size_t)length + 1);
    memcpy(s_files[index].bytes, bytes, (size_t)length);
    s_files[index].size = length;
    snprintf(s_files[index].name, sizeof s_files[index].name, "%s", name);
    return 1;
}
static int32_t FileForget(const char* name)
{
    Record("file_forget %s", name);
    return 1;
}
static int32_t SetSyncPlatforms(const char* name, int32_t platforms)
{
    Record("set_sync_platforms %s %d", name, platforms);
    return 1;
}
static int32_t FileRead(const char* name, void* bytes, int32_t capacity)
{
    const int index = FileIndex(name);
    if (index < 0)
        return 0;
    // Copies no more than the caller can hold: a 10-byte file read with capacity 4 gives 4, with
    // no sign that more remains.
    const int32_t n = s_files[index].size < capacity ? s_files[index].size : capacity;
    memcpy(bytes, s_files[index].bytes, (size_t)n);
    return n;
}
static int32_t FileExists(const char* name) { return FileIndex(name) >= 0; }
static int32_t FileSize(const char* name)
{
    const int index = FileIndex(name);
    return index >= 0 ? s_files[index].size : 0;
}
static int32_t FileDelete(const char* name)
{
    const int index = FileIndex(name);
    Record("file_delete %s", name);
    if (index < 0)
        return 0;
    free(s_files[index].bytes);
    s_files[index].bytes = NULL;
    return 1;
}
static int32_t FilePersisted(const char* name) { return FileIndex(name) >= 0; }
static SteamLayerCall FileShare(const char* name)
{
    Record("file_share %s", name);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_FILE_SHARED, &event);
    if (event != NULL)
        event->result = 1;
    return call;
}
static int32_t GetQuota(uint64_t* total, uint64_t* available)
{
    *total = 1000000;
    *available = 999000;
    return 1;
}
static int32_t CloudForAccount(void) { return 1; }
static int32_t CloudForApp(void) { return 1; }
static void HookScreenshots(int32_t hook) { Record("hook_screenshots %d", hook); }
static uint32_t AddScreenshot(const char* path, const char* thumbnail, int32_t width, int32_t height)
{
    (void)thumbnail;
    Record("add_screenshot %s %d %d", path, width, height);
    return 42;
}
static int32_t OverlayEnabled(void) { return 1; }
static void ActivateOverlay(const char* dialog)
{
    Record("activate_overlay %s", dialog);
    SteamLayerEvent* event = Queue(STEAM_EVENT_OVERLAY_ACTIVATED);
    if (event != NULL)
        event->flag = 1;
}
static void ActivateOverlayWeb(const char* url) { Record("activate_overlay_web_page %s", url); }
static void ActivateOverlayStore(uint32_t app, int32_t flags) { Record("activate_overlay_store %u %d", app, flags); }
static void ActivateOverlayUser(const char* dialog, uint64_t user)
{
    Record("activate_overlay_user %s %llu", dialog, (unsigned long long)user);
}

/* The workshop: one item, 9001, installed in STEAM_FAKE_ITEM_DIR. */
static int32_t UgcAvailable(void) { return 1; }
// Gives the id 9001 each time, the same item the other workshop functions know, so creating twice
// yields no second item.
static SteamLayerCall UgcCreateItem(uint32_t app, int32_t type)
{
    Record("ugc_create_item %u %d", app, type);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_UGC_CREATED, &event);
    if (event != NULL) {
        event->result = 1;
        event->id = 9001;
    }
    return call;
}
static uint64_t UgcStartItemUpdate(uint32_t app, uint64_t item)
{
    Record("ugc_start_item_update %u %llu", app, (unsigned long long)item);
    return 555;
}
// Shared by the functions that pass one text for a handle; `what` becomes the first word of the
// log line. The result is 1 only for the handle 555 from UgcStartItemUpdate.
static int32_t UgcSetText(const char* what, uint64_t update, const char* text)
{
    Record("%s %llu %s", what, (unsigned long long)update, text);
    return update == 555;
}
static int32_t UgcSetTitle(uint64_t update, const char* text) { return UgcSetText("ugc_set_item_title", update, text); }
static int32_t UgcSetDescription(uint64_t update, const char* text)
{
    return UgcSetText("ugc_set_item_description", update, text);
}
static int32_t UgcSetVisibility(uint64_t update, int32_t visibility)
{
    Record("ugc_set_item_visibility %llu %d", (unsigned long long)update, visibility);
    return 1;
}
// Joins the tags into one log line, each with a space before it: "maps" and "hard" give " maps
// hard", which is why the format has no space before its %s.
static int32_t UgcSetTags(uint64_t update, const char* const* tags, int32_t count)
{
    char line[256] = "";
    for (int32_t i = 0; i < count; ++i) {
        strncat(line, " ", sizeof line - strlen(line) - 1);
        strncat(line, tags[i], sizeof line - strlen(line) - 1);
    }
    Record("ugc_set_item_tags %llu%s", (unsigned long long)update, line);
    return 1;
}
static int32_t UgcSetContent(uint64_t update, const char* folder)
{
    return UgcSetText("ugc_set_item_content", update, folder);
}
static int32_t UgcSetPreview(uint64_t update, const char* file)
{
    return UgcSetText("ugc_set_item_preview", update, file);
}
static SteamLayerCall UgcSubmit(uint64_t update, const char* note)
{
    UgcSetText("ugc_submit_item_update", update, note);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_UGC_UPDATED, &event);
    if (event != NULL)
        event->result = 1;
    return call;
}
static int32_t UgcProgress(uint64_t update, uint64_t* processed, uint64_t* total)
{
    (void)update;
    *processed = 5;
    *total = 10;
    return 3;
}
// Logs and answers a subscribe or unsubscribe; `type` is both the event type and the choice of log
// word. A subscribe queues three events in order: the answer with its call handle, then two
// broadcasts without one.
static SteamLayerCall UgcSubscription(int32_t type, uint64_t item)
{
    Record("%s %llu", type == STEAM_EVENT_UGC_SUBSCRIBE ? "ugc_subscribe_item" : "ugc_unsubscribe_item",
           (unsigned long long)item);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(type, &event);
    if (event != NULL) {
        event->result = 1;
        event->id = item;
    }
    if (type == STEAM_EVENT_UGC_SUBSCRIBE) {
        /* Broadcasts: one for this game, one for another game's item. */
        SteamLayerEvent* mine = Queue(STEAM_EVENT_ITEM_SUBSCRIBED);
        if (mine != NULL) {
            mine->game_id = s_appId;
            mine->id = item;
        }
        SteamLayerEvent* other = Queue(STEAM_EVENT_ITEM_SUBSCRIBED);
        if (other != NULL) {
            // An id one above our own makes this belong to a different game, so a receiver that
            // filters by game id must drop it.
            other->game_id = s_appId + 1;
            other->id = 4242;
        }
    }
    return call;
}
static SteamLayerCall UgcSubscribe(uint64_t item) { return UgcSubscription(STEAM_EVENT_UGC_SUBSCRIBE, item); }
static SteamLayerCall UgcUnsubscribe(uint64_t item) { return UgcSubscription(STEAM_EVENT_UGC_UNSUBSCRIBE, item); }
static uint32_t UgcNumSubscribed(void) { return 1; }
static uint32_t UgcSubscribed(uint64_t* items, uint32_t capacity)
{
    if (capacity < 1)
        return 0;
    items[0] = 9001;
    return 1;
}
static uint32_t UgcState(uint64_t item) { return item == 9001 ? 4u : 0u; }
// Needs STEAM_FAKE_ITEM_DIR as well as the right item; if either is missing the outputs are left
// alone. A folder path longer than `capacity` is cut to fit.
static int32_t UgcInstallInfo(uint64_t item, uint64_t* size, char* folder, uint32_t capacity, uint32_t* stamp)
{
    const char* dir = getenv("STEAM_FAKE_ITEM_DIR");
    if (item != 9001 || dir == NULL)
        return 0;
    *size = 1234;
    *stamp = 7;
    snprintf(folder, capacity, "%s", dir);
    return 1;
}
static int32_t UgcDownloadInfo(uint64_t item, uint64_t* downloaded, uint64_t* total)
{
    if (item != 9001)
        return 0;
    *downloaded = 10;
    *total = 20;
    return 1;
}
// Describes item 9001 the same way for details and query results. Zeroing first leaves the fields
// not set here at 0, and the app id follows whatever Init was given.
static void FillItem(SteamLayerItem* item)
{
    memset(item, 0, sizeof *item);
    item->published_file_id = 9001;
    item->result = 1;
    item->consumer_app_id = s_appId;
    snprintf(item->title, sizeof item->title, "%s", "Fake Item");
    snprintf(item->tags, sizeof item->tags, "%s", "maps,hard");
    item->owner_id = 76561197960287930ull;
    item->votes_up = 3;
}
static SteamLayerCall UgcRequestDetails(uint64_t item, uint32_t age)
{
    Record("ugc_request_item_details %llu %u", (unsigned long long)item, age);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_UGC_DETAILS, &event);
    if (event != NULL)
        event->result = 1;
    return call;
}
// Ignores the call handle, so each request reads back item 9001 whatever id it named.
static int32_t UgcDetails(SteamLayerCall call, SteamLayerItem* item)
{
    (void)call;
    FillItem(item);
    return 1;
}
// Handle 778 stands for a query without results, where UgcQueryAll's 777 finds one item. Both are
// constants, so settings made on a query are logged, not remembered.
static uint64_t UgcQueryUser(uint32_t account, int32_t list, int32_t matching, int32_t sort, uint32_t creator,
                             uint32_t consumer, uint32_t page)
{
    Record("ugc_create_query_user %u %d %d %d %u %u %u", account, list, matching, sort, creator, consumer, page);
    return 778;
}
static uint64_t UgcQueryAll(int32_t query, int32_t matching, uint32_t creator, uint32_t consumer, uint32_t page)
{
    Record("ugc_create_query_all %d %d %u %u %u", query, matching, creator, consumer, page);
    return 777;
}
static int32_t UgcQueryText(uint64_t query, const char* text) { return UgcSetText("ugc_query_text", query, text); }
static int32_t UgcQueryFlag(uint64_t query, int32_t flag)
{
    Record("ugc_query_flag %llu %d", (unsigned long long)query, flag);
    return 1;
}
static int32_t UgcQueryNumber(uint64_t query, uint32_t number)
{
    Record("ugc_query_number %llu %u", (unsigned long long)query, number);
    return 1;
}
// The event carries the query handle back so the caller can fetch results with UgcQueryResult:
// count is 1 for 777 and 0 for 778.
static SteamLayerCall UgcSendQuery(uint64_t query)
{
    Record("ugc_send_query %llu", (unsigned long long)query);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_UGC_QUERY, &event);
    if (event != NULL) {
        event->result = 1;
        event->handle = query;
        event->count = query == 777 ? 1 : 0;
        event->id = event->count;
    }
    return call;
}
static int32_t UgcQueryResult(uint64_t query, uint32_t index, SteamLayerItem* item)
{
    if (query != 777 || index != 0)
        return 0;
    FillItem(item);
    return 1;
}
static int32_t UgcReleaseQuery(uint64_t query)
{
    Record("ugc_release_query %llu", (unsigned long long)query);
    return 1;
}
// No file is written at `path`; only the log line and the event tell of the download.
static SteamLayerCall UgcDownload(uint64_t file, const char* path, uint32_t priority)
{
    Record("ugc_download %llu %s %u", (unsigned long long)file, path, priority);
    SteamLayerEvent* event = NULL;
    const SteamLayerCall call = Answer(STEAM_EVENT_UGC_DOWNLOADED, &event);
    if (event != NULL) {
        event->result = 1;
        event->handle = file;
    }
    return call;
}
static const char* UgcDownloadName(SteamLayerCall call)
{
    (void)call;
    return "orig.bin";
}

// Filled by position, so the order has to match the fields of SteamLayerApi; swapping two
// functions of the same signature would compile and call the wrong one. UgcQueryText, UgcQueryFlag
// and UgcQueryNumber each fill several slots, so the log shows the value set but not which setting
// it was for.
static const SteamLayerApi s_api = {
    STEAM_LAYER_VERSION,
    sizeof(SteamLayerApi),
    Init,
    Shutdown,
    RunCallbacks,
    NextEvent,
    LoggedOn,
    UserId,
    AppId,
    PersonaName,
    FriendPersonaName,
    RequestUserInformation,
    GameLanguage,
    AvailableLanguages,
    RequestCurrentStats,
    StoreStats,
    SetAchievement,
    ClearAchievement,
    GetAchievement,
    SetStatInt,
    SetStatFloat,
    UpdateAvgRate,
    GetStatInt,
    GetStatFloat,
    ResetAllStats,
    FindLeaderboard,
    FindOrCreateLeaderboard,
    LeaderboardName,
    DownloadEntries,
    DownloadedEntry,
    UploadScore,
    FileWrite,
    FileForget,
    SetSyncPlatforms,
    FileRead,
    FileExists,
    FileSize,
    FileDelete,
    FilePersisted,
    FileShare,
    GetQuota,
    CloudForAccount,
    CloudForApp,
    HookScreenshots,
    AddScreenshot,
    OverlayEnabled,
    ActivateOverlay,
    ActivateOverlayWeb,
    ActivateOverlayStore,
    ActivateOverlayUser,
    UgcAvailable,
    UgcCreateItem,
    UgcStartItemUpdate,
    UgcSetTitle,
    UgcSetDescription,
    UgcSetVisibility,
    UgcSetTags,
    UgcSetContent,
    UgcSetPreview,
    UgcSubmit,
    UgcProgress,
    UgcSubscribe,
    UgcUnsubscribe,
    UgcNumSubscribed,
    UgcSubscribed,
    UgcState,
    UgcInstallInfo,
    UgcDownloadInfo,
    UgcRequestDetails,
    UgcDetails,
    UgcQueryUser,
    UgcQueryAll,
    UgcQueryText,
    UgcQueryText,
    UgcQueryText,
    UgcQueryText,
    UgcQueryFlag,
    UgcQueryFlag,
    UgcQueryFlag,
    UgcQueryNumber,
    UgcQueryNumber,
    UgcSendQuery,
    UgcQueryResult,
    UgcReleaseQuery,
    UgcDownload,
    UgcDownloadName,
};

// The library's entry point: hands out the static table, which the caller must not free. A version
// other than STEAM_LAYER_VERSION gets NULL.
const SteamLayerApi* SteamLayer_GetApi(uint32_t version)
{
    // Setting this variable to any value, even an empty one, lets a test act out a library that
    // refuses to serve.
    if (getenv("STEAM_FAKE_REFUSE") != NULL)
        return NULL;
    return version == STEAM_LAYER_VERSION ? &s_api : NULL;
}
