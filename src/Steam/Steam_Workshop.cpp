// Workshop items through the Steam layer: creating and updating items, subscriptions, install
// and download information, queries and shared-file downloads. Results reach the scripts as Steam
// events (69) naming the request id the built-in returned. The folders of installed items join
// the save-path whitelist so the file built-ins may read them.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Backend/Steam/SteamLayer.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Library.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Steam/Steam.h"
#include "Steam/Steam_BuiltinSupport.h"
#include "Support/Posix/Support_File.h"
#include "Code/DsContainers.h"
#include "Support/Support_Platform.h"

namespace {

constexpr int32_t kSteamAsyncEvent = 69;

// What a started call was for. Chosen when the call begins and read again in OnCallResult, where
// it alone decides the event type and the keys the script receives.
enum class Pending
{
    Create,
    Update,
    Subscribe,
    Unsubscribe,
    Details,
    Query,
    Download,
};

struct PendingCall
{
    Pending kind;
    // The number the built-in gave the script; it comes back under the "id" key, so the script can
    // pair an event with its request.
    int32_t requestId;
    std::string destination; // downloads: the name as the script gave it
};

// Calls that were started and not yet answered, keyed by the layer's call handle. Remember adds an
// entry, Steam_UGC_OnEvent removes it before the script event is built, and both Init and Shutdown
// empty the map. A result whose handle is not here is logged and dropped.
std::unordered_map<SteamLayerCall, PendingCall> s_calls;

const SteamLayerApi* Api() { return Steam_Api(); }

double Flag(bool value) { return value ? 1.0 : 0.0; }

// Ties a layer call to a fresh request id and returns that id for the script. An id is taken even
// when the layer answers 0 for the call; nothing is stored then, so the script holds an id to
// which no later result will be matched.
int32_t Remember(SteamLayerCall call, Pending kind, std::string destination = {})
{
    const int32_t id = Async_TakeRequestId();
    if (call != 0)
        s_calls[call] = PendingCall{kind, id, std::move(destination)};
    return id;
}

// The folder of an installed item (the folder part of a legacy item's file) on the whitelist.
void Whitelist(const char* path, uint32_t state)
{
    // Bit 2 of the state marks a legacy item, whose path names a file, so only its directory part
    // is kept. The directory string is a separate allocation that has to be released with MM_FREE
    // after the copy. If no directory comes back, the path is used as given.
    std::string folder = path;
    if ((state & 2u) != 0) {
        if (char* directory = Path_GetDirectory(path, false)) {
            folder = directory;
            MM_FREE(directory);
        }
    }
    // The same folder can arrive from start-up, from an install event and from every F_InstallInfo
    // call, so the lookup keeps the list free of repeats and the log line to one per folder. An
    // empty path is never added.
    if (folder.empty() || FileWhitelist_ContainsFolder(g_SaveWhitelist, folder.c_str()))
        return;
    g_DebugConsole->Output("Adding Workshop Item to whitelist: %s\n", folder.c_str());
    FileWhitelist_Add(&g_SaveWhitelist, folder.c_str(), true);
}

// Looks up where an item lies on disk and passes the folder on together with the state, which
// Whitelist needs to tell legacy items apart. An item with no install information is skipped
// quietly, so this may be called for items that are subscribed but not installed.
void WhitelistItemFolder(uint64_t item)
{
    const uint32_t state = Api()->ugc_item_state(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    char folder[1024] = {};
    if (Api()->ugc_item_install_info(item, &size, folder, sizeof folder, &stamp) == 0)
        return;
    // Forces an end inside the buffer, so a path that fills all 1024 bytes can still be read as a
    // string.
    folder[sizeof folder - 1] = '\0';
    Whitelist(folder, state);
}

// Copies one item record into a script map; shared by the details event and by each entry of a
// query's result list. Ids and file handles go in as 64-bit integers because a double holds whole
// numbers exactly only up to 2^53, and a rounded id would name another item.
void AddItemKeys(int32_t map, const SteamLayerItem& item)
{
    // The text fields are fixed-size arrays, so the length is capped at the array size in case no
    // terminator is present. The temporary string lives until the end of the statement that uses
    // it, which keeps its c_str() valid during the DsMap_AddString call.
    auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
    DsMap_AddInt64(map, "published_file_id", static_cast<int64_t>(item.published_file_id));
    DsMap_AddReal(map, "result", item.result);
    DsMap_AddReal(map, "file_type", item.file_type);
    DsMap_AddReal(map, "creator_app_id", item.creator_app_id);
    DsMap_AddReal(map, "consumer_app_id", item.consumer_app_id);
    DsMap_AddString(map, "title", text(item.title, sizeof item.title).c_str());
    DsMap_AddString(map, "description", text(item.description, sizeof item.description).c_str());
    DsMap_AddInt64(map, "steam_id_owner", static_cast<int64_t>(item.owner_id));
    DsMap_AddReal(map, "time_created", item.time_created);
    DsMap_AddReal(map, "time_updated", item.time_updated);
    DsMap_AddReal(map, "time_added_to_user_list", item.time_added_to_user_list);
    DsMap_AddReal(map, "visibility", item.visibility);
    DsMap_AddReal(map, "banned", Flag(item.banned != 0));
    DsMap_AddReal(map, "accepted_for_use", Flag(item.accepted_for_use != 0));
    DsMap_AddReal(map, "tags_truncated", Flag(item.tags_truncated != 0));
    DsMap_AddString(map, "tags", text(item.tags, sizeof item.tags).c_str());
    DsMap_AddInt64(map, "handle_file", static_cast<int64_t>(item.handle_file));
    DsMap_AddInt64(map, "handle_preview_file", static_cast<int64_t>(item.handle_preview_file));
    DsMap_AddString(map, "filename", text(item.file_name, sizeof item.file_name).c_str());
    DsMap_AddReal(map, "file_size", item.file_size);
    DsMap_AddReal(map, "preview_file_size", item.preview_file_size);
    DsMap_AddString(map, "url", text(item.url, sizeof item.url).c_str());
    DsMap_AddReal(map, "votes_up", item.votes_up);
    DsMap_AddReal(map, "votes_down", item.votes_down);
    DsMap_AddReal(map, "score", item.score);
    DsMap_AddReal(map, "num_children", item.num_children);
    // The low half of the 64-bit owner id, read as a signed 32-bit number: halves from 0x80000000
    // upward come out negative.
    DsMap_AddReal(map, "account_id_owner", static_cast<int32_t>(item.owner_id & 0xFFFFFFFFu));
}

// Starts the map for a call result with the keys common to most kinds; the caller adds its own
// keys and posts it. After an I/O failure "result" is 0 whatever event.result holds, so scripts
// need to test just this one key.
int32_t NewEventMap(const char* type, int32_t requestId, const SteamLayerEvent& event)
{
    const int32_t map = DsMap_Create();
    DsMap_AddString(map, "event_type", type);
    DsMap_AddReal(map, "id", requestId);
    DsMap_AddReal(map, "result", event.io_failure != 0 ? 0 : event.result);
    return map;
}

// Turns one answered call into one script event. The entry has already left s_calls by now, so
// everything needed from the request comes in through pending.
void OnCallResult(const SteamLayerEvent& event, const PendingCall& pending)
{
    switch (pending.kind) {
    case Pending::Create: {
        const int32_t map = NewEventMap("ugc_create_item", pending.requestId, event);
        DsMap_AddReal(map, "legal_agreement_required", Flag(event.flag != 0));
        DsMap_AddInt64(map, "published_file_id", static_cast<int64_t>(event.id));
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    case Pending::Update: {
        const int32_t map = NewEventMap("ugc_update_item", pending.requestId, event);
        DsMap_AddReal(map, "legal_agreement_required", Flag(event.flag != 0));
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    case Pending::Subscribe:
    case Pending::Unsubscribe: {
        const int32_t map = NewEventMap(pending.kind == Pending::Subscribe ? "ugc_subscribe_item"
                                                                           : "ugc_unsubscribe_item",
                                        pending.requestId, event);
        DsMap_AddInt64(map, "published_file_id", static_cast<int64_t>(event.id));
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    case Pending::Details: {
        SteamLayerItem item{};
        // The item is fetched by its call handle, and not at all after an I/O failure. The event
        // then reports the item's own result rather than the call's, which is why this case builds
        // its map by hand instead of using NewEventMap.
        const bool got = event.io_failure == 0 && Api()->ugc_details(event.call, &item) != 0;
        const int32_t map = DsMap_Create();
        DsMap_AddString(map, "event_type", "ugc_item_details");
        DsMap_AddReal(map, "id", pending.requestId);
        DsMap_AddReal(map, "result", got ? item.result : 0);
        DsMap_AddReal(map, "cached_data", Flag(event.flag != 0));
        // A script finds the item keys only when "result" is 1. AddItemKeys writes "result" too,
        // from the same item.result, so the two writes agree.
        if (got && item.result == 1)
            AddItemKeys(map, item);
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    case Pending::Query: {
        const int32_t map = NewEventMap("ugc_query", pending.requestId, event);
        // The clamp has to come before the cast: a count of -1 turned straight into an unsigned
        // number would be 4294967295 and would drive the loop below. An I/O failure counts as no
        // results.
        const uint32_t count = event.io_failure != 0 ? 0 : static_cast<uint32_t>(std::max(event.count, 0));
        DsMap_AddReal(map, "num_results", count);
        // For a query, the event's id field carries the total number of matches, of which the low
        // 32 bits are used. It can exceed num_results, which covers just this answer.
        DsMap_AddReal(map, "total_matching", static_cast<double>(static_cast<uint32_t>(event.id)));
        DsMap_AddInt64(map, "ugc_query_handle", static_cast<int64_t>(event.handle));
        DsMap_AddReal(map, "cached_data", Flag(event.flag != 0));
        // "results_list" exists only for a successful query with at least one result, so scripts
        // must check for the key. Items that cannot be read are left out while num_results keeps
        // the reported count: with 50 reported and one unreadable, the list holds 49 maps.
        if (event.io_failure == 0 && event.result == 1 && count > 0) {
            const int32_t list = DsList_Create();
            for (uint32_t i = 0; i < count; ++i) {
                SteamLayerItem item{};
                if (Api()->ugc_query_result(event.handle, i, &item) == 0)
                    continue;
                const int32_t itemMap = DsMap_Create();
                AddItemKeys(itemMap, item);
                DsList_AddMap(list, itemMap);
            }
            DsMap_AddList(map, "results_list", list);
        }
        // Must stay after the loop, since ugc_query_result reads through this handle. The release
        // happens on failure as well, and before the event is posted, so the "ugc_query_handle" in
        // the map serves the script to recognise its query and not to read more from it.
        Api()->ugc_release_query(event.handle);
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    case Pending::Download: {
        const int32_t map = NewEventMap("ugc_download", pending.requestId, event);
        const char* original = Api()->ugc_download_name(event.call);
        // The name may be null, and the script then gets an empty string. "dest_filename" is the
        // name as the script passed it, without the save-area path that F_Download put in front
        // for the layer.
        DsMap_AddString(map, "original_filename", original != nullptr ? original : "");
        DsMap_AddString(map, "dest_filename", pending.destination.c_str());
        DsMap_AddInt64(map, "ugc_handle", static_cast<int64_t>(event.handle));
        AsyncPostEvent(map, kSteamAsyncEvent);
        return;
    }
    }
}

// Handles notices that answer no particular request, hence no "id" key in the map. The message is
// used as a format string and must contain exactly one unsigned conversion, which receives the low
// 32 bits of the item id.
void OnBroadcast(const SteamLayerEvent& event, const char* type, const char* message)
{
    // Notices about another app's items are dropped before anything is logged, whitelisted or
    // posted.
    if (event.game_id != static_cast<uint64_t>(Api()->app_id()))
        return;
    g_DebugConsole->Output(message, static_cast<unsigned>(event.id & 0xFFFFFFFFu));
    // Done before the event is posted, so the item's folder is already readable when the script
    // reacts to the installation.
    if (event.type == STEAM_EVENT_ITEM_INSTALLED)
        WhitelistItemFolder(event.id);
    const int32_t map = DsMap_Create();
    DsMap_AddString(map, "event_type", type);
    DsMap_AddInt64(map, "published_file_id", static_cast<int64_t>(event.id));
    AsyncPostEvent(map, kSteamAsyncEvent);
}

// A file or folder of the save area, else beside the program; empty when neither has it.
std::string FindLocal(const char* name, bool folder)
{
    char path[1024] = {};
    LoadSave_MapToSaveArea(path, sizeof path, name);
    // The save area wins when both places hold the name. An empty buffer means the name could not
    // be mapped there, and the search moves on.
    if (path[0] != '\0' && (folder ? File_DirectoryExists(path) : LoadSave_FileExists(path)))
        return path;
    // Cleared so that the save-area path left in the buffer cannot be mistaken for the result of
    // the second mapping.
    path[0] = '\0';
    LoadSave_MapToProgramDir(path, sizeof path, name);
    if (path[0] != '\0' && (folder ? File_DirectoryExists(path) : LoadSave_FileExists(path)))
        return path;
    return std::string();
}

// Handles and item ids pass through scripts as signed 64-bit integers. Id and SetInt64 keep the
// bits unchanged in both directions, so a value of 2^63 or more looks negative to the script and
// still returns intact; ~0 appears as -1.
uint64_t Id(const RValue* args, int index) { return static_cast<uint64_t>(Arg_ToInt64(args, index)); }

void SetInt64(RValue* result, uint64_t value) { *result = RValue_MakeInt64(static_cast<int64_t>(value)); }

// Built-ins that answer a 64-bit handle, else the 64-bit -1.
#define UGC_HANDLE(fn, need, expr)                                                                                     \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        if (!Steam_IsInitialised()) {                                                                                  \
            SetInt64(result, ~0ull);                                                                                   \
            return;                                                                                                    \
        }                                                                                                              \
        LIBRARY_NEED(need);                                                                                            \
        SetInt64(result, expr);                                                                                        \
    }

// One-expression built-ins. Those that start a call go through Remember and answer a request id;
// the setters answer 1 or 0. F_Download gives the layer a full save-area path but remembers the
// bare name. Among the query creators, the plain forms fill in 0 and the running app's id, and
// F_QueryUser also the low half of the current user's id; the Ex forms take these from extra
// script arguments placed at the end, so the shared leading arguments keep their positions.
STEAM_REAL_BUILTIN(F_Download, 2, -1,
                   Remember(Api()->ugc_download(Id(args, 0),
                                                (std::string(Win32_GetSaveAreaPath()) + Arg_ToString(args, 1)).c_str(),
                                                0),
                            Pending::Download, Arg_ToString(args, 1)))
STEAM_REAL_BUILTIN(F_CreateItem, 2, -1,
                   Remember(Api()->ugc_create_item(Arg_ToUInt32(args, 0), Arg_ToInt32(args, 1)), Pending::Create))
STEAM_REAL_BUILTIN(F_SetTitle, 2, -1, Flag(Api()->ugc_set_item_title(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_SetDescription, 2, -1,
                   Flag(Api()->ugc_set_item_description(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_SetVisibility, 2, -1, Flag(Api()->ugc_set_item_visibility(Id(args, 0), Arg_ToInt32(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_Submit, 2, -1,
                   Remember(Api()->ugc_submit_item_update(Id(args, 0), Arg_ToString(args, 1)), Pending::Update))
STEAM_REAL_BUILTIN(F_Subscribe, 1, -1, Remember(Api()->ugc_subscribe_item(Id(args, 0)), Pending::Subscribe))
STEAM_REAL_BUILTIN(F_Unsubscribe, 1, -1, Remember(Api()->ugc_unsubscribe_item(Id(args, 0)), Pending::Unsubscribe))
STEAM_REAL_BUILTIN(F_NumSubscribed, 0, -1, Api()->ugc_num_subscribed_items())
STEAM_REAL_BUILTIN(F_RequestDetails, 2, -1,
                   Remember(Api()->ugc_request_item_details(Id(args, 0), Arg_ToUInt32(args, 1)), Pending::Details))
STEAM_REAL_BUILTIN(F_SendQuery, 1, -1, Remember(Api()->ugc_send_query(Id(args, 0)), Pending::Query))
STEAM_REAL_BUILTIN(F_FilenameFilter, 2, -1,
                   Flag(Api()->ugc_query_set_cloud_file_name_filter(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_MatchAnyTag, 2, -1,
                   Flag(Api()->ugc_query_set_match_any_tag(Id(args, 0), Arg_ToInt32(args, 1) != 0) != 0))
STEAM_REAL_BUILTIN(F_SearchText, 2, -1, Flag(Api()->ugc_query_set_search_text(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_TrendDays, 2, -1,
                   Flag(Api()->ugc_query_set_ranked_by_trend_days(Id(args, 0), Arg_ToUInt32(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_RequiredTag, 2, -1,
                   Flag(Api()->ugc_query_add_required_tag(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_ExcludedTag, 2, -1,
                   Flag(Api()->ugc_query_add_excluded_tag(Id(args, 0), Arg_ToString(args, 1)) != 0))
STEAM_REAL_BUILTIN(F_LongDescription, 2, -1,
                   Flag(Api()->ugc_query_set_return_long_description(Id(args, 0), Arg_ToInt32(args, 1) != 0) != 0))
STEAM_REAL_BUILTIN(F_TotalOnly, 2, -1,
                   Flag(Api()->ugc_query_set_return_total_only(Id(args, 0), Arg_ToInt32(args, 1) != 0) != 0))
STEAM_REAL_BUILTIN(F_CachedResponse, 2, -1,
                   Flag(Api()->ugc_query_set_allow_cached_response(Id(args, 0), Arg_ToUInt32(args, 1)) != 0))
UGC_HANDLE(F_QueryUser, 4,
           Api()->ugc_create_query_user(static_cast<uint32_t>(Api()->user_id() & 0xFFFFFFFFu), Arg_ToInt32(args, 0),
                                        Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), 0, Api()->app_id(),
                                        Arg_ToUInt32(args, 3)))
UGC_HANDLE(F_QueryUserEx, 7,
           Api()->ugc_create_query_user(Arg_ToUInt32(args, 4), Arg_ToInt32(args, 0), Arg_ToInt32(args, 1),
                                        Arg_ToInt32(args, 2), Arg_ToUInt32(args, 5), Arg_ToUInt32(args, 6),
                                        Arg_ToUInt32(args, 3)))
UGC_HANDLE(F_QueryAll, 3,
           Api()->ugc_create_query_all(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), 0, Api()->app_id(),
                                       Arg_ToUInt32(args, 2)))
UGC_HANDLE(F_QueryAllEx, 5,
           Api()->ugc_create_query_all(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToUInt32(args, 3),
                                       Arg_ToUInt32(args, 4), Arg_ToUInt32(args, 2)))

#undef UGC_HANDLE

LIBRARY_BUILTIN(F_StartUpdate)
{
    // Without Steam the result is left as it came in; no -1 is written here.
    if (!Steam_IsInitialised())
        return;
    LIBRARY_NEED(2);
    // The 64-bit handle returned here is what the item setters, F_SetTags, F_SetPath and F_Submit
    // expect as first argument: start an update, set the fields that change, then submit.
    SetInt64(result, Api()->ugc_start_item_update(Arg_ToUInt32(args, 0), Id(args, 1)));
}

// Answers -1 without Steam, 1 when the layer accepts the tags and 0 in the remaining cases,
// including a second argument that is not an array.
LIBRARY_BUILTIN(F_SetTags)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(2);
    *result = RValue_MakeReal(0.0);
    if (args[1].Kind() != VALUE_ARRAY || args[1].arr == nullptr)
        return;
    // Holds pointers rather than copies, so the script array must stay untouched until the layer
    // call below has returned.
    std::vector<const char*> tags;
    const RefDynamicArrayOfRValue* array = args[1].arr;
    for (int32_t i = 0; i < array->length; ++i) {
        // Elements that are not strings are skipped without an error: ["map", 5, "coop"] sends two
        // tags.
        if (array->elements[i].Kind() == VALUE_STRING)
            tags.push_back(RValue_GetStringText(&array->elements[i]));
    }
    // With no usable tag the layer is not called, so an empty array answers 0 and changes nothing
    // on the update.
    if (tags.empty())
        return;
    *result = RValue_MakeReal(
        Flag(Api()->ugc_set_item_tags(Id(args, 0), tags.data(), static_cast<int32_t>(tags.size())) != 0));
}

// One body for two built-ins: Folder picks the kind of existence test, the messages and the layer
// call, true for the content directory and false for the preview file.
template <bool Folder>
LIBRARY_BUILTIN(F_SetPath)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(2);
    const char* name = Arg_ToString(args, 1);
    const std::string path = FindLocal(name, Folder);
    // The layer is given the full path FindLocal found, not the script's name. When neither place
    // has it, the call is not made and the answer is 0.
    if (path.empty()) {
        g_DebugConsole->Output(
            Folder ? "ERROR:failed to find content directory %s\n" : "ERROR:failed to find preview file %s\n", name);
        *result = RValue_MakeReal(0.0);
        return;
    }
    int32_t ok = 0;
    if (Folder) {
        g_DebugConsole->Output("Found content directory: %s\n", path.c_str());
        ok = Api()->ugc_set_item_content(Id(args, 0), path.c_str());
        g_DebugConsole->Output("SetItemContent result=%d\n", ok);
    } else {
        ok = Api()->ugc_set_item_preview(Id(args, 0), path.c_str());
    }
    *result = RValue_MakeReal(Flag(ok != 0));
}

LIBRARY_BUILTIN(F_UpdateProgress)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(1);
    static const char* const kNames[] = {"Invalid",          "PreparingConfig",      "PreparingContent",
                                         "UploadingContent", "UploadingPreviewFile", "CommittingChanges"};
    uint64_t processed = 0, total = 0;
    const int32_t status = Api()->ugc_item_update_progress(Id(args, 0), &processed, &total);
    // The map argument is optional, which is why the built-in asks for one argument and checks
    // argc itself. With no map, or a negative one, the progress is still queried and the answer is
    // still 1.
    const int32_t map = argc >= 2 ? Arg_ToInt32(args, 1) : -1;
    if (map >= 0) {
        DsMap_Clear(map);
        DsMap_AddReal(map, "status_code", status);
        // The range test guards the table, which has six entries for statuses 0 to 5: status 3
        // gives "UploadingContent", while 6 or -1 gives "unknown".
        DsMap_AddString(map, "status_string", status >= 0 && status <= 5 ? kNames[status] : "unknown");
        DsMap_AddReal(map, "bytes_processed", static_cast<double>(processed));
        DsMap_AddReal(map, "bytes_total", static_cast<double>(total));
    }
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SubscribedItems)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(1);
    const int32_t list = Arg_ToInt32(args, 0);
    *result = RValue_MakeReal(0.0);
    if (list < 0)
        return;
    // Emptied before the count is known, so a user with no subscriptions gets an empty list and
    // not the entries of an earlier call.
    DsList_Clear(list);
    const uint32_t count = Api()->ugc_num_subscribed_items();
    if (count == 0)
        return;
    // The buffer is sized from the count just read. The minimum on the next line keeps the loop
    // inside it should the second call report more, for example 12 against a count of 10; if it
    // reports fewer, only those are listed and counted in the answer.
    std::vector<uint64_t> items(count);
    const uint32_t got = std::min(Api()->ugc_subscribed_items(items.data(), count), count);
    for (uint32_t i = 0; i < got; ++i)
        DsList_AddInt64(list, static_cast<int64_t>(items[i]));
    *result = RValue_MakeReal(got);
}

LIBRARY_BUILTIN(F_InstallInfo)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(2);
    const uint64_t item = Id(args, 0);
    const int32_t map = Arg_ToInt32(args, 1);
    const uint32_t state = Api()->ugc_item_state(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    char folder[512] = {};
    const bool ok = Api()->ugc_item_install_info(item, &size, folder, sizeof folder, &stamp) != 0;
    folder[sizeof folder - 1] = '\0';
    if (map >= 0) {
        // Cleared even when the lookup failed, so an empty map tells the script there is no
        // install information and values of a previously queried item do not linger.
        DsMap_Clear(map);
        if (ok) {
            DsMap_AddReal(map, "size_on_disk", static_cast<double>(size));
            DsMap_AddReal(map, "legacy_item", Flag((state & 2u) != 0));
            DsMap_AddString(map, "folder", folder);
        }
    }
    // Happens whether or not a map was given, so asking for an item's folder is enough to make
    // that folder readable.
    if (ok)
        Whitelist(folder, state);
    *result = RValue_MakeReal(Flag(ok));
}

LIBRARY_BUILTIN(F_UpdateInfo)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    LIBRARY_NEED(2);
    const uint64_t item = Id(args, 0);
    const int32_t map = Arg_ToInt32(args, 1);
    uint64_t downloaded = 0, total = 0;
    const bool ok = Api()->ugc_item_download_info(item, &downloaded, &total) != 0;
    // The state only supplies the flags below; success depends on the download information alone.
    // The bits tested are 2 legacy, 4 installed, 8 needs update, 16 downloading and 32 download
    // pending. A state of 12 is 4 + 8, so is_installed and needs_update are 1 and the other three
    // flags 0.
    const uint32_t state = Api()->ugc_item_state(item);
    if (map >= 0) {
        DsMap_Clear(map);
        if (ok) {
            DsMap_AddReal(map, "needs_update", Flag((state & 8u) != 0));
            DsMap_AddReal(map, "is_downloading", Flag((state & 16u) != 0));
            DsMap_AddReal(map, "bytes_downloaded", static_cast<double>(downloaded));
            DsMap_AddReal(map, "bytes_total", static_cast<double>(total));
            DsMap_AddReal(map, "is_legacy", Flag((state & 2u) != 0));
            DsMap_AddReal(map, "is_download_pending", Flag((state & 32u) != 0));
            DsMap_AddReal(map, "is_installed", Flag((state & 4u) != 0));
        }
    }
    *result = RValue_MakeReal(Flag(ok));
}

// Script names and the functions behind them. The number repeats the argument count each built-in
// asks for in its own body, so the two have to change together; steam_ugc_get_item_update_progress
// lists 1 although it also reads a second argument when given.
const LibraryBuiltin kBuiltins[] = {
    {"steam_ugc_download", F_Download, 2},
    {"steam_ugc_create_item", F_CreateItem, 2},
    {"steam_ugc_start_item_update", F_StartUpdate, 2},
    {"steam_ugc_set_item_title", F_SetTitle, 2},
    {"steam_ugc_set_item_description", F_SetDescription, 2},
    {"steam_ugc_set_item_visibility", F_SetVisibility, 2},
    {"steam_ugc_set_item_tags", F_SetTags, 2},
    {"steam_ugc_set_item_content", F_SetPath<true>, 2},
    {"steam_ugc_set_item_preview", F_SetPath<false>, 2},
    {"steam_ugc_submit_item_update", F_Submit, 2},
    {"steam_ugc_get_item_update_progress", F_UpdateProgress, 1},
    {"steam_ugc_subscribe_item", F_Subscribe, 1},
    {"steam_ugc_unsubscribe_item", F_Unsubscribe, 1},
    {"steam_ugc_num_subscribed_items", F_NumSubscribed, 0},
    {"steam_ugc_get_subscribed_items", F_SubscribedItems, 1},
    {"steam_ugc_get_item_install_info", F_InstallInfo, 2},
    {"steam_ugc_get_item_update_info", F_UpdateInfo, 2},
    {"steam_ugc_request_item_details", F_RequestDetails, 2},
    {"steam_ugc_create_query_user", F_QueryUser, 4},
    {"steam_ugc_create_query_user_ex", F_QueryUserEx, 7},
    {"steam_ugc_create_query_all", F_QueryAll, 3},
    {"steam_ugc_create_query_all_ex", F_QueryAllEx, 5},
    {"steam_ugc_query_set_cloud_filename_filter", F_FilenameFilter, 2},
    {"steam_ugc_query_set_match_any_tag", F_MatchAnyTag, 2},
    {"steam_ugc_query_set_search_text", F_SearchText, 2},
    {"steam_ugc_query_set_ranked_by_trend_days", F_TrendDays, 2},
    {"steam_ugc_query_add_required_tag", F_RequiredTag, 2},
    {"steam_ugc_query_add_excluded_tag", F_ExcludedTag, 2},
    {"steam_ugc_query_set_return_long_description", F_LongDescription, 2},
    {"steam_ugc_query_set_return_total_only", F_TotalOnly, 2},
    {"steam_ugc_query_set_allow_cached_response", F_CachedResponse, 2},
    {"steam_ugc_send_query", F_SendQuery, 1},
};

} // namespace

// Needs a working Steam layer, since Api() is used without a check. Workshop folders known from
// earlier sessions are whitelisted here, because an install notice comes only for items installed
// while the program runs.
void Steam_UGC_Init()
{
    // Call records left from before are dropped, so a late answer to one of them cannot reach the
    // script under an old request id.
    s_calls.clear();
    if (Api()->logged_on() != 0)
        g_DebugConsole->Output("Logged in steam user id %ld\n", static_cast<long>(Api()->user_id() & 0xFFFFFFFFu));
    // Without the workshop interface there are no subscriptions to read, so the whitelist stays as
    // it is.
    if (Api()->ugc_available() == 0) {
        g_DebugConsole->Output("SteamUGC is NULL, stopping init\n");
        return;
    }
    const uint32_t count = Api()->ugc_num_subscribed_items();
    g_DebugConsole->Output("Found %d subscribed items\n", static_cast<int32_t>(count));
    if (count == 0)
        return;
    std::vector<uint64_t> items(count);
    const uint32_t got = std::min(Api()->ugc_subscribed_items(items.data(), count), count);
    for (uint32_t i = 0; i < got; ++i)
        WhitelistItemFolder(items[i]);
}

// Requests still open are forgotten, and their scripts get no event for them.
void Steam_UGC_Shutdown() { s_calls.clear(); }

// Entry point for layer events. True means the event type belongs to the workshop, even when the
// event was then dropped as another app's or as an unknown call; false means the type is not
// handled here.
bool Steam_UGC_OnEvent(const SteamLayerEvent& event)
{
    switch (event.type) {
    case STEAM_EVENT_ITEM_SUBSCRIBED:
        OnBroadcast(event, "ugc_item_subscribed", "Steam UGC - an item was subscribed (%u)\n");
        return true;
    case STEAM_EVENT_ITEM_UNSUBSCRIBED:
        OnBroadcast(event, "ugc_item_unsubscribed", "Steam UGC - an item was unsubscribed (%u)\n");
        return true;
    case STEAM_EVENT_ITEM_INSTALLED:
        OnBroadcast(event, "ugc_item_installed", "SteamUGC - an item was installed (%x)\n");
        return true;
    case STEAM_EVENT_UGC_CREATED:
    case STEAM_EVENT_UGC_UPDATED:
    case STEAM_EVENT_UGC_SUBSCRIBE:
    case STEAM_EVENT_UGC_UNSUBSCRIBE:
    case STEAM_EVENT_UGC_DETAILS:
    case STEAM_EVENT_UGC_QUERY:
    case STEAM_EVENT_UGC_DOWNLOADED: {
        const auto it = s_calls.find(event.call);
        if (it == s_calls.end()) {
            g_DebugConsole->Output("ERROR: workshop result for an unknown call\n");
            return true;
        }
        // Copied before the erase, which destroys the stored entry; a reference into the map would
        // dangle while OnCallResult still reads the request id and destination.
        const PendingCall pending = it->second;
        s_calls.erase(it);
        OnCallResult(event, pending);
        return true;
    }
    default: return false;
    }
}

void Steam_RegisterWorkshopBuiltins() { Library_Register(kBuiltins); }
