#pragma once
// The asynchronous request list. Work that finishes outside the game step (HTTP requests,
// asynchronous dialogs, buffer saves and loads, networking, ...) reaches the scripts as "other"
// events 60 to 75 carrying a ds_map of results, which the event sees as async_load. Every such
// piece of work is one HTTP_REQ_CONTEXT record in one list guarded by "HttpMutex". Any thread
// may add a record or change a record's state, always under the lock; only the main thread's
// per-step pump (AsyncProcessRequests) fires events and removes records.
//
// Lock order: "HttpMutex" before "DsMutex". The pump holds both for its whole walk, so async
// events run with both held (the locks are re-entrant for the main thread).

#include <cstdint>

class CMutex;
class HTTP_REQ_CONTEXT;

enum HttpRequestState : int32_t
{
    HTTP_REQ_STATE_CREATED = 1,
    HTTP_REQ_STATE_BODY = 3,     // the body is arriving: one progress event per pump
    HTTP_REQ_STATE_COMPLETE = 7, // fired and removed by the next pump
};

// Builds the result map (its id through *asyncLoad) and answers the event number to fire; a
// number below 60 fires nothing.
using HttpProcessFn = int32_t (*)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad);
// Frees the user data.
using HttpCleanupFn = void (*)(HTTP_REQ_CONTEXT* context);
// Called on every pump visit while the record is active.
using HttpProgressFn = void (*)(HTTP_REQ_CONTEXT* context);

class HTTP_REQ_CONTEXT
{
public:
    // Under the lock: fills the fields, makes the response-header map of a request that has a
    // url, takes the next id and links the record: at the tail with the append flag, else at
    // the head. The record enters the list already in `state`, so no pump can see it half made.
    HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, HttpProcessFn process, HttpCleanupFn cleanup, void* userData,
                     bool append, int32_t state = HTTP_REQ_STATE_CREATED);
    // Under the lock: takes the record off the list when it is still on it, frees the buffer
    // and the url and destroys the response-header map.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    // Splits raw header text at "\r\n"; every line holding ": " adds (text before, text after)
    // to the response-header map. Other lines are ignored.
    void ParseResponseHeaders(const char* text);

    HTTP_REQ_CONTEXT* m_next = nullptr;
    uint8_t* m_buffer = nullptr; // owned; filled with 0xFF
    void* m_userData = nullptr;
    char* m_url = nullptr; // owned UTF-8 copy; null for posted events
    HttpProcessFn m_process = nullptr;
    HttpCleanupFn m_cleanup = nullptr;
    HttpProgressFn m_progress = nullptr;
    bool m_active = true;
    int32_t m_state = HTTP_REQ_STATE_CREATED;
    int32_t m_id = 0;
    int32_t m_httpStatus = 200;
    int32_t m_responseHeaders = -1; // ds_map id, -1 none
    int32_t m_reserved = 0;
    int32_t m_bufferSize = 0;
    int32_t m_received = 0;
    int32_t m_contentLength = -1;
    bool m_linked = false; // on the list (under the lock)
};

// The payload of a posted event.
struct AsyncEventPayload
{
    int32_t map;
    int32_t eventNumber;
    int32_t buffer; // deleted after the event; -1 none
};

// ---- The ds_map seam ---------------------------------------------------------------------------
// The pump and the records create, fill and destroy ds_maps through these operations; the data
// structure module offers them. Without them no map is made (ids stay -1).
struct AsyncMapServices
{
    int32_t (*create)();          // a new map id, -1 on failure
    void (*destroy)(int32_t map); // unknown ids are skipped silently
    void (*addText)(int32_t map, const char* key, const char* value);
    void (*addReal)(int32_t map, const char* key, double value);
    void (*deleteBuffer)(int32_t buffer); // may be null
    CMutex* lock;                         // "DsMutex"; may be null
};
// Copies the services (null removes them). Set before other threads post.
void Async_SetMapServices(const AsyncMapServices* services);
// The installed services, or null when none are.
const AsyncMapServices* Async_GetMapServices();

// Fires one asynchronous event number the pump hands on (the event's async_load is set
// around the call): the shell's firing, which reaches the sequences and the listening
// instances. Null fires nothing; the records are still processed and removed.
void Async_SetEventFirer(void (*fire)(int32_t eventNumber));

// Runs first in every pump, before the locks are taken: the extensions' deferred callbacks and
// the transport's check for finished workers. May be null.
void Async_SetPumpPrologue(void (*prologue)());

// "HttpMutex", made on first use and never destroyed (a process that exits from inside an async
// event does not destroy a held lock).
CMutex& Async_GetMutex();

// Sets a record's state under the lock (worker threads).
void HttpRequest_SetState(HTTP_REQ_CONTEXT* context, int32_t state);

// From any thread: queues a ready event with its result map behind every older record; the
// next pump fires it. The map belongs to the queue from then on.
void AsyncPostEvent(int32_t map, int32_t eventNumber);
// The same with a buffer deleted after the event (networking data 68, audio recording 73).
void AsyncPostEventWithBuffer(int32_t map, int32_t buffer, int32_t eventNumber);
int32_t AsyncPostedEvent_Process(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad);
void AsyncPostedEvent_Free(HTTP_REQ_CONTEXT* context);

// The per-step pump (main thread).
void AsyncProcessRequests();
// async_load = a new map {"id", "status": 1, "url", "contentLength", "sizeDownloaded"}; 62.
int32_t HttpRequest_BuildProgressMap(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad);

// The id the next request will take (the shared asynchronous request counter as it stands).
int32_t Async_PeekNextRequestId();
// Takes the next id for a request that makes no record of its own (the counter advances).
int32_t Async_TakeRequestId();
// The number of records in the list (diagnostics and tests).
int32_t Async_RequestCount();
// Deletes every record, running their cleanup callbacks (shutdown).
void Async_FreeAll();
