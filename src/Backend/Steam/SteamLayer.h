/* The flat C interface between the engine and a Steam client library.
 *
 * A shared library named "libsteam_layer.so" (looked for beside the executable first, then by the
 * system's rules) exports SteamLayer_GetApi, which answers a table of plain C functions for the
 * version asked, or null. The library wraps the Steam client; the engine never sees the client's
 * own headers or objects. Everything runs on the engine's main thread.
 *
 * Asynchronous work: a function that starts a request answers a call handle (0: not started).
 * run_callbacks lets the library do its work; afterwards next_event hands over the results one by
 * one (1 while an event was written, 0 when none is left). An event carries the handle of the
 * call it answers, or 0 for a broadcast. Handles, board, entry-set and user ids are numbers the
 * engine looks up in its own tables; it never treats them as addresses.
 *
 * This header is valid C and C++. */
#ifndef STEAM_LAYER_H
#define STEAM_LAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number the engine passes to the entry function, with the unsigned suffix to match its
   uint32_t parameter. It stands for the binary layout below, so a change to a member's order, type
   or parameters that an already built library would not share needs a new number. */
#define STEAM_LAYER_VERSION 1u
/* The name has no directory part, so a loader can put the executable's directory in front of it,
   or pass it bare and leave the search to the system. */
#define STEAM_LAYER_LIBRARY "libsteam_layer.so"
/* This text is looked up as an exported symbol, so the library must export the function with C
   linkage; a C++ mangled name would not match it. */
#define STEAM_LAYER_ENTRY "SteamLayer_GetApi"

/* Because 0 means that nothing was started and also marks a broadcast event, a table of pending
   calls must not hold 0 as a key, or a broadcast would be taken for an answer. */
typedef uint64_t SteamLayerCall;

/* The values cross the library border as plain numbers, so an existing one must keep its meaning
   and a new kind needs an unused number. Counting starts at 1, which leaves a zero-filled event
   matching no kind. The note beside each name lists the fields that kind uses; the other fields
   have no meaning for it. */
enum SteamLayerEventType
{
    /* No call is listed, because request_current_stats answers a plain int32_t and not a handle.
       The receiver has to match this event by game_id. */
    STEAM_EVENT_STATS_RECEIVED = 1,     /* result; game_id */
    /* As with received stats, store_stats gives no handle, so game_id is what ties the result to a
       game. */
    STEAM_EVENT_STATS_STORED = 2,       /* result; game_id */
    STEAM_EVENT_ACHIEVEMENT_STORED = 3, /* game_id */
    /* Check io_failure first and flag second: the board number means something only when the call
       completed and the board was found. That number is what download_entries and upload_score
       take as their board. */
    STEAM_EVENT_LEADERBOARD_FOUND = 4,  /* call, io_failure, flag (found), handle (board) */
    /* The entry set in id, not the board in handle, is what downloaded_entry expects as its first
       argument. Both are uint64_t, so the compiler does not notice when they are swapped. The
       number of entries to fetch is in count. */
    STEAM_EVENT_SCORES_DOWNLOADED = 5,  /* call, io_failure, handle (board), id (entry set), count */
    /* Success and change are separate answers: flag 1 with flag2 0 is an upload that worked but
       left the score on the board as it was. */
    STEAM_EVENT_SCORE_UPLOADED = 6,     /* call, io_failure, flag (success), flag2 (changed), handle (board), score */
    /* Sent for both directions, so flag must be read: nonzero when the overlay opens, 0 when it
       closes. */
    STEAM_EVENT_OVERLAY_ACTIVATED = 7,  /* flag (active) */
    STEAM_EVENT_SCREENSHOT_REQUESTED = 8,
    STEAM_EVENT_FILE_SHARED = 9,      /* call, io_failure, result */
    /* The id is the new item's number, which ugc_start_item_update needs before a title, content
       or preview can be set and submitted. */
    STEAM_EVENT_UGC_CREATED = 10,     /* call, io_failure, result, flag (legal agreement needed), id (item) */
    STEAM_EVENT_UGC_UPDATED = 11,     /* call, io_failure, result, flag (legal agreement needed) */
    STEAM_EVENT_UGC_SUBSCRIBE = 12,   /* call, io_failure, result, id (item) */
    STEAM_EVENT_UGC_UNSUBSCRIBE = 13, /* call, io_failure, result, id (item) */
    /* An item's details are far larger than an event, so the event only announces them. The same
       call handle is then passed to ugc_details to fill a SteamLayerItem. */
    STEAM_EVENT_UGC_DETAILS = 14,     /* call, io_failure, result, flag (cached); ugc_details gives the item */
    /* Here id is the total number of matches and not an item number, as it is in the other
       workshop events. The results that came with this query are counted in count, which limits
       the index for ugc_query_result; the total can be larger because queries go page by page. */
    STEAM_EVENT_UGC_QUERY =
        15, /* call, io_failure, result, handle (query), count (results), id (total), flag (cached) */
    /* The file's name does not fit a numeric event, so it is asked for separately, with the
       event's call handle as the key. */
    STEAM_EVENT_UGC_DOWNLOADED =
        16, /* call, io_failure, result, handle (shared file); ugc_download_name gives the name */
    /* This and the next two kinds list no call and answer no request of the engine, so a receiver
       compares game_id with its own game before it acts on the item. */
    STEAM_EVENT_ITEM_SUBSCRIBED = 17,   /* game_id, id (item) */
    STEAM_EVENT_ITEM_UNSUBSCRIBED = 18, /* game_id, id (item) */
    STEAM_EVENT_ITEM_INSTALLED = 19,    /* game_id, id (item) */
};

/* One record serves all event kinds, so the same field means different things under different
   types. Eight 32-bit fields take 32 bytes and four 64-bit fields another 32, 64 in all. The
   64-bit part starts at offset 32, a multiple of 8, so no hidden padding arises and compilers with
   different alignment rules agree on the layout. */
typedef struct SteamLayerEvent
{
    /* Holds a SteamLayerEventType, but as int32_t, because C leaves the size of an enum to the
       compiler and both sides must agree on it. */
    int32_t type;
    /* Nonzero means the call itself failed to complete, so it is tested before result, flag or any
       number the event carries. */
    int32_t io_failure;
    /* Only meaningful for kinds that list it. The leaderboard events do not; they report their
       outcome through flag. */
    int32_t result;
    int32_t flag;
    int32_t flag2;
    int32_t score;
    int32_t count;
    /* Brings the 32-bit fields to an even count, which keeps call on an 8-byte boundary. A later
       field can take this place without moving the others. */
    int32_t reserved;
    /* Equals the handle the starting function returned, so several requests of the same kind can
       be under way and still be told apart. */
    SteamLayerCall call;
    uint64_t handle;
    uint64_t id;
    uint64_t game_id;
} SteamLayerEvent;

/* One leaderboard row, written into memory the caller provides. The layout is 8 bytes, four 32-bit
   fields and 8 bytes, 32 in all. */
typedef struct SteamLayerEntry
{
    uint64_t user_id;
    int32_t global_rank;
    int32_t score;
    /* The detail values are not part of this record, since their number varies. They go into the
       separate details array of downloaded_entry, whose capacity argument gives the room there. */
    int32_t detail_count;
    /* Keeps ugc_handle at offset 24. Without it the handle would follow at 20 under 4-byte
       alignment but at 24 under 8-byte alignment. */
    int32_t reserved;
    uint64_t ugc_handle;
} SteamLayerEntry;

/* One workshop item's details. */
typedef struct SteamLayerItem
{
    uint64_t published_file_id;
    /* The item's own result code, separate from the result in the event that announced the query
       or details. */
    int32_t result;
    int32_t file_type;
    uint32_t creator_app_id;
    uint32_t consumer_app_id;
    /* The texts are arrays inside the record, so a filled item keeps them without pointing into
       the library's memory. With a closing zero this one has room for 128 bytes, which is fewer
       characters when the text is not plain ASCII. */
    char title[129];
    /* This array makes up most of the record, which comes to nearly 10 KB. Fifty items need about
       half a megabyte, so a whole page of results does not belong on the stack. */
    char description[8000];
    uint64_t owner_id;
    uint32_t time_created;
    uint32_t time_updated;
    uint32_t time_added_to_user_list;
    int32_t visibility;
    int32_t banned;
    int32_t accepted_for_use;
    /* Nonzero warns that the list in tags was cut short. A tag missing from the text then does not
       prove that the item lacks it. */
    int32_t tags_truncated;
    /* All tags arrive in one text, while ugc_set_item_tags takes an array of separate strings, so
       the text must be split before it can be sent back. */
    char tags[1025];
    uint64_t handle_file;
    uint64_t handle_preview_file;
    char file_name[260];
    /* A signed 32-bit size ends at 2,147,483,647 bytes. The installed size from
       ugc_item_install_info is 64-bit and has no such limit. */
    int32_t file_size;
    int32_t preview_file_size;
    char url[256];
    uint32_t votes_up;
    uint32_t votes_down;
    float score;
    uint32_t num_children;
} SteamLayerItem;

/* The table: X(result type, member name, parameter list). */
#define STEAM_LAYER_FUNCTIONS(X)                                                                                       \
    X(int32_t, init, (uint32_t app_id))                                                                                \
    X(void, shutdown, (void))                                                                                          \
    X(void, run_callbacks, (void))                                                                                     \
    X(int32_t, next_event, (SteamLayerEvent * event))                                                                  \
    X(int32_t, logged_on, (void))                                                                                      \
    X(uint64_t, user_id, (void))                                                                                       \
    X(uint32_t, app_id, (void))                                                                                        \
    X(const char*, persona_name, (void))                                                                               \
    X(const char*, friend_persona_name, (uint64_t user))                                                               \
    X(int32_t, request_user_information, (uint64_t user, int32_t name_only))                                           \
    X(const char*, current_game_language, (void))                                                                      \
    X(const char*, available_game_languages, (void))                                                                   \
    X(int32_t, request_current_stats, (void))                                                                          \
    X(int32_t, store_stats, (void))                                                                                    \
    X(int32_t, set_achievement, (const char* name))                                                                    \
    X(int32_t, clear_achievement, (const char* name))                                                                  \
    X(int32_t, get_achievement, (const char* name, int32_t* achieved))                                                 \
    X(int32_t, set_stat_int, (const char* name, int32_t value))                                                        \
    X(int32_t, set_stat_float, (const char* name, float value))                                                        \
    X(int32_t, update_avg_rate_stat, (const char* name, float count, double length))                                   \
    X(int32_t, get_stat_int, (const char* name, int32_t* value))                                                       \
    X(int32_t, get_stat_float, (const char* name, float* value))                                                       \
    X(int32_t, reset_all_stats, (int32_t achievements_too))                                                            \
    X(SteamLayerCall, find_leaderboard, (const char* name))                                                            \
    X(SteamLayerCall, find_or_create_leaderboard, (const char* name, int32_t sort, int32_t display))                   \
    X(const char*, leaderboard_name, (uint64_t board))                                                                 \
    X(SteamLayerCall, download_entries, (uint64_t board, int32_t type, int32_t start, int32_t end))                    \
    X(int32_t, downloaded_entry,                                                                                       \
      (uint64_t entries, int32_t index, SteamLayerEntry * entry, int32_t * details, int32_t capacity))                 \
    X(SteamLayerCall, upload_score,                                                                                    \
      (uint64_t board, int32_t method, int32_t score, const int32_t* details, int32_t count))                          \
    X(int32_t, file_write, (const char* name, const void* bytes, int32_t length))                                      \
    X(int32_t, file_forget, (const char* name))                                                                        \
    X(int32_t, set_sync_platforms, (const char* name, int32_t platforms))                                              \
    X(int32_t, file_read, (const char* name, void* bytes, int32_t capacity))                                           \
    X(int32_t, file_exists, (const char* name))                                                                        \
    X(int32_t, file_size, (const char* name))                                                                          \
    X(int32_t, file_delete, (const char* name))                                                                        \
    X(int32_t, file_persisted, (const char* name))                                                                     \
    X(SteamLayerCall, file_share, (const char* name))                                                                  \
    X(int32_t, get_quota, (uint64_t * total, uint64_t * available))                                                    \
    X(int32_t, cloud_enabled_for_account, (void))                                                                      \
    X(int32_t, cloud_enabled_for_app, (void))                                                                          \
    X(void, hook_screenshots, (int32_t hook))                                                                          \
    X(uint32_t, add_screenshot, (const char* path, const char* thumbnail, int32_t width, int32_t height))              \
    X(int32_t, overlay_enabled, (void))                                                                                \
    X(void, activate_overlay, (const char* dialog))                                                                    \
    X(void, activate_overlay_web_page, (const char* url))                                                              \
    X(void, activate_overlay_store, (uint32_t app, int32_t flags))                                                     \
    X(void, activate_overlay_user, (const char* dialog, uint64_t user))                                                \
    X(int32_t, ugc_available, (void))                                                                                  \
    X(SteamLayerCall, ugc_create_item, (uint32_t app, int32_t file_type))                                              \
    X(uint64_t, ugc_start_item_update, (uint32_t app, uint64_t item))                                                  \
    X(int32_t, ugc_set_item_title, (uint64_t update, const char* text))                                                \
    X(int32_t, ugc_set_item_description, (uint64_t update, const char* text))                                          \
    X(int32_t, ugc_set_item_visibility, (uint64_t update, int32_t visibility))                                         \
    X(int32_t, ugc_set_item_tags, (uint64_t update, const char* const* tags, int32_t count))                           \
    X(int32_t, ugc_set_item_content, (uint64_t update, const char* folder))                                            \
    X(int32_t, ugc_set_item_preview, (uint64_t update, const char* file))                                              \
    X(SteamLayerCall, ugc_submit_item_update, (uint64_t update, const char* note))                                     \
    X(int32_t, ugc_item_update_progress, (uint64_t update, uint64_t * processed, uint64_t * total))                    \
    X(SteamLayerCall, ugc_subscribe_item, (uint64_t item))                                                             \
    X(SteamLayerCall, ugc_unsubscribe_item, (uint64_t item))                                                           \
    X(uint32_t, ugc_num_subscribed_items, (void))                                                                      \
    X(uint32_t, ugc_subscribed_items, (uint64_t * items, uint32_t capacity))                                           \
    X(uint32_t, ugc_item_state, (uint64_t item))                                                                       \
    X(int32_t, ugc_item_install_info,                                                                                  \
      (uint64_t item, uint64_t * size, char* folder, uint32_t capacity, uint32_t* stamp))                              \
    X(int32_t, ugc_item_download_info, (uint64_t item, uint64_t * downloaded, uint64_t * total))                       \
    X(SteamLayerCall, ugc_request_item_details, (uint64_t item, uint32_t max_age))                                     \
    X(int32_t, ugc_details, (SteamLayerCall call, SteamLayerItem * item))                                              \
    X(uint64_t, ugc_create_query_user,                                                                                 \
      (uint32_t account, int32_t list, int32_t matching, int32_t sort, uint32_t creator, uint32_t consumer,            \
       uint32_t page))                                                                                                 \
    X(uint64_t, ugc_create_query_all,                                                                                  \
      (int32_t query, int32_t matching, uint32_t creator, uint32_t consumer, uint32_t page))                           \
    X(int32_t, ugc_query_add_required_tag, (uint64_t query, const char* tag))                                          \
    X(int32_t, ugc_query_add_excluded_tag, (uint64_t query, const char* tag))                                          \
    X(int32_t, ugc_query_set_cloud_file_name_filter, (uint64_t query, const char* text))                               \
    X(int32_t, ugc_query_set_search_text, (uint64_t query, const char* text))                                          \
    X(int32_t, ugc_query_set_match_any_tag, (uint64_t query, int32_t flag))                                            \
    X(int32_t, ugc_query_set_return_long_description, (uint64_t query, int32_t flag))                                  \
    X(int32_t, ugc_query_set_return_total_only, (uint64_t query, int32_t flag))                                        \
    X(int32_t, ugc_query_set_allow_cached_response, (uint64_t query, uint32_t max_age))                                \
    X(int32_t, ugc_query_set_ranked_by_trend_days, (uint64_t query, uint32_t days))                                    \
    X(SteamLayerCall, ugc_send_query, (uint64_t query))                                                                \
    X(int32_t, ugc_query_result, (uint64_t query, uint32_t index, SteamLayerItem * item))                              \
    X(int32_t, ugc_release_query, (uint64_t query))                                                                    \
    X(SteamLayerCall, ugc_download, (uint64_t file, const char* path, uint32_t priority))                              \
    X(const char*, ugc_download_name, (SteamLayerCall call))

/* Turns one row of the list into a function pointer: X(int32_t, init, (uint32_t app_id)) becomes
   int32_t (*init)(uint32_t app_id); with its own semicolon, so rows need no separator. The
   parentheses around the parameters are part of the row; they also keep commas between parameters
   from splitting the macro argument. */
#define STEAM_LAYER_MEMBER(type, name, params) type(*name) params;
/* The members follow the order of the list. With 8-byte pointers init sits at offset 8, shutdown
   at 16 and run_callbacks at 24. A row inserted in the middle shifts every later pointer, and an
   engine and library built from different lists would then call the wrong functions without any
   error at link time. */
typedef struct SteamLayerApi
{
    /* Stands first so that it can be read before anything else about the layout is relied on. */
    uint32_t version;
    /* A value below the engine's own sizeof means the library's table ends earlier, and members
       past that size must not be read. Each added function makes the table one pointer larger. */
    uint32_t size; /* sizeof(SteamLayerApi) as the library was built */
    /* The list macro stays defined after this, so other code can expand the same rows again, for
       instance to check every pointer for null. */
    STEAM_LAYER_FUNCTIONS(STEAM_LAYER_MEMBER)
} SteamLayerApi;
#undef STEAM_LAYER_MEMBER

/* The type to which the looked-up symbol is cast before the call. The table is const and belongs
   to the library: the engine does not free it, and its function pointers are valid only while the
   library stays loaded. */
typedef const SteamLayerApi* (*SteamLayerGetApiFn)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
