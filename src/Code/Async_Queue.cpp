// The asynchronous queue: records, posted events, request ids and the pump. The firing of the
// events it hands on lives with the shell in Run_AsyncEvents.cpp.
#include "Code/Async_Queue.h"

#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Code_EventData.h"

namespace {

// The list, its tail, the id counter and the services; the list and the counter are only
// touched under "HttpMutex".
HTTP_REQ_CONTEXT* s_head = nullptr;
HTTP_REQ_CONTEXT* s_tail = nullptr;
int32_t s_nextId = 0;
AsyncMapServices s_services{};
void (*s_prologue)() = nullptr;
void (*s_fireEvent)(int32_t eventNumber) = nullptr;

constexpr int32_t kAsyncFirstEvent = 60;
constexpr int32_t kAsyncProgressEvent = 62;

// Holds "DsMutex" when the data structure module gave one.
class DsLock
{
public:
    DsLock() : m_mutex(s_services.lock)
    {
        if (m_mutex != nullptr)
            m_mutex->Lock();
    }
    ~DsLock()
    {
        if (m_mutex != nullptr)
            m_mutex->Unlock();
    }
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;

private:
    CMutex* m_mutex;
};

void DestroyMap(int32_t map)
{
    if (map >= 0 && s_services.destroy != nullptr)
        s_services.destroy(map);
}

// Takes the record off the list; previous is the record before it (null at the head).
void Unlink(HTTP_REQ_CONTEXT* record, HTTP_REQ_CONTEXT* previous)
{
    if (previous != nullptr)
        previous->m_next = record->m_next;
    else
        s_head = record->m_next;
    if (s_tail == record)
        s_tail = previous;
    record->m_next = nullptr;
    record->m_linked = false;
}

// The end of a fired event: the map named by async_load is destroyed and async_load cleared on
// every path out, also when an exception leaves the event.
class AsyncLoadScope
{
public:
    AsyncLoadScope() { g_AsyncLoad = -1; }
    ~AsyncLoadScope()
    {
        DestroyMap(g_AsyncLoad);
        g_AsyncLoad = -1;
    }
    AsyncLoadScope(const AsyncLoadScope&) = delete;
    AsyncLoadScope& operator=(const AsyncLoadScope&) = delete;
};

// The end of a completed record: its cleanup runs and it is deleted on every path out.
class RecordRelease
{
public:
    explicit RecordRelease(HTTP_REQ_CONTEXT* record) : m_record(record) {}
    ~RecordRelease()
    {
        if (m_record->m_cleanup != nullptr)
            m_record->m_cleanup(m_record);
        delete m_record;
    }
    RecordRelease(const RecordRelease&) = delete;
    RecordRelease& operator=(const RecordRelease&) = delete;

private:
    HTTP_REQ_CONTEXT* m_record;
};

void FireEvent(int32_t number)
{
    if (number >= kAsyncFirstEvent && s_fireEvent != nullptr)
        s_fireEvent(number);
}

void FireProgress(HTTP_REQ_CONTEXT* record)
{
    AsyncLoadScope scope;
    const int32_t number = HttpRequest_BuildProgressMap(record, record->m_userData, &g_AsyncLoad);
    FireEvent(number);
}

void FireCompleted(HTTP_REQ_CONTEXT* record)
{
    RecordRelease release(record); // runs after the map is gone, as the scope below ends first
    AsyncLoadScope scope;
    if (record->m_process != nullptr) {
        const int32_t number = record->m_process(record, record->m_userData, &g_AsyncLoad);
        FireEvent(number);
    }
}

void PostPayload(int32_t map, int32_t buffer, int32_t eventNumber)
{
    auto* payload = static_cast<AsyncEventPayload*>(MM_ALLOC(sizeof(AsyncEventPayload), false));
    if (payload == nullptr) {
        // Nothing will fire; the map and buffer handed over are still released.
        DestroyMap(map);
        if (buffer >= 0 && s_services.deleteBuffer != nullptr)
            s_services.deleteBuffer(buffer);
        return;
    }
    *payload = {map, eventNumber, buffer};
    new HTTP_REQ_CONTEXT(nullptr, 0, AsyncPostedEvent_Process, AsyncPostedEvent_Free, payload, true,
                         HTTP_REQ_STATE_COMPLETE);
}

} // namespace

CMutex& Async_GetMutex()
{
    static CMutex* mutex = new CMutex("HttpMutex");
    return *mutex;
}

void Async_SetMapServices(const AsyncMapServices* services)
{
    CMutexLock lock(Async_GetMutex());
    s_services = services != nullptr ? *services : AsyncMapServices{};
}

const AsyncMapServices* Async_GetMapServices()
{
    CMutexLock lock(Async_GetMutex());
    return s_services.create != nullptr ? &s_services : nullptr;
}

void Async_SetPumpPrologue(void (*prologue)()) { s_prologue = prologue; }
void Async_SetEventFirer(void (*fire)(int32_t eventNumber)) { s_fireEvent = fire; }

// ---- Records -----------------------------------------------------------------------------------

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, HttpProcessFn process, HttpCleanupFn cleanup,
                                   void* userData, bool append, int32_t state)
{
    CMutexLock lock(Async_GetMutex());
    if (bufferSize > 0) {
        m_buffer = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(bufferSize), false));
        if (m_buffer != nullptr) {
            std::memset(m_buffer, 0xFF, static_cast<size_t>(bufferSize));
            m_bufferSize = bufferSize;
        }
    }
    m_userData = userData;
    m_url = url != nullptr ? String_Duplicate(url) : nullptr;
    m_process = process;
    m_cleanup = cleanup;
    m_state = state;
    m_id = s_nextId++;
    if (url != nullptr && s_services.create != nullptr) {
        DsLock dsLock;
        m_responseHeaders = s_services.create();
    }
    m_linked = true;
    if (append && s_tail != nullptr) {
        s_tail->m_next = this;
        s_tail = this;
    } else {
        m_next = s_head;
        s_head = this;
        if (s_tail == nullptr)
            s_tail = this;
    }
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    CMutexLock lock(Async_GetMutex());
    // A record deleted by its owner before the pump removed it leaves the list first (a record
    // the pump already took off is not looked for).
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* record = m_linked ? s_head : nullptr; record != nullptr;
         previous = record, record = record->m_next) {
        if (record == this) {
            Unlink(this, previous);
            break;
        }
    }
    MM_FREE(m_buffer);
    MM_FREE(m_url);
    if (m_responseHeaders >= 0) {
        DsLock dsLock;
        DestroyMap(m_responseHeaders);
    }
}

void HTTP_REQ_CONTEXT::ParseResponseHeaders(const char* text)
{
    if (text == nullptr || m_responseHeaders < 0 || s_services.addText == nullptr)
        return;
    DsLock dsLock;
    const char* line = text;
    while (*line != '\0') {
        const char* end = std::strstr(line, "\r\n");
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        const void* found = length >= 2 ? memmem(line, length, ": ", 2) : nullptr;
        if (found != nullptr) {
            const char* colon = static_cast<const char*>(found);
            char* key = String_DuplicateN(line, static_cast<size_t>(colon - line));
            char* value = String_DuplicateN(colon + 2, length - static_cast<size_t>(colon - line) - 2);
            if (key != nullptr && value != nullptr)
                s_services.addText(m_responseHeaders, key, value);
            MM_FREE(key);
            MM_FREE(value);
        }
        if (end == nullptr)
            break;
        line = end + 2;
    }
}

void HttpRequest_SetState(HTTP_REQ_CONTEXT* context, int32_t state)
{
    CMutexLock lock(Async_GetMutex());
    context->m_state = state;
}

// ---- Posted events -----------------------------------------------------------------------------

void AsyncPostEvent(int32_t map, int32_t eventNumber) { PostPayload(map, -1, eventNumber); }

void AsyncPostEventWithBuffer(int32_t map, int32_t buffer, int32_t eventNumber)
{
    PostPayload(map, buffer, eventNumber);
}

int32_t AsyncPostedEvent_Process(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    (void)context;
    auto* payload = static_cast<AsyncEventPayload*>(userData);
    if (payload == nullptr)
        return -1;
    // The map now belongs to the pump, which destroys it after the event; the payload forgets
    // it so that the map (or a later map given the same id) is never destroyed a second time.
    *asyncLoad = payload->map;
    payload->map = -1;
    return payload->eventNumber;
}

void AsyncPostedEvent_Free(HTTP_REQ_CONTEXT* context)
{
    auto* payload = static_cast<AsyncEventPayload*>(context->m_userData);
    if (payload == nullptr)
        return;
    DestroyMap(payload->map); // only a map that never reached the pump
    if (payload->buffer >= 0 && s_services.deleteBuffer != nullptr)
        s_services.deleteBuffer(payload->buffer);
    MM_FREE(payload);
    context->m_userData = nullptr;
}

// ---- The pump ----------------------------------------------------------------------------------

void AsyncProcessRequests()
{
    if (s_prologue != nullptr)
        s_prologue();
    CMutexLock lock(Async_GetMutex());
    DsLock dsLock;
    HTTP_REQ_CONTEXT* previous = nullptr;
    HTTP_REQ_CONTEXT* record = s_head;
    while (record != nullptr) {
        if (!record->m_active) {
            previous = record;
            record = record->m_next;
            continue;
        }
        if (record->m_progress != nullptr)
            record->m_progress(record);
        if (record->m_state == HTTP_REQ_STATE_COMPLETE) {
            Unlink(record, previous);
            FireCompleted(record);
            // The walk goes on after the record before it: records already visited in this
            // pump (a body still arriving) get no second progress event. Records that events
            // added at the tail are reached in this same walk.
            record = previous != nullptr ? previous->m_next : s_head;
            continue;
        }
        if (record->m_state == HTTP_REQ_STATE_BODY && record->m_process != nullptr)
            FireProgress(record);
        previous = record;
        record = record->m_next;
    }
}

int32_t HttpRequest_BuildProgressMap(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    (void)userData;
    *asyncLoad = s_services.create != nullptr ? s_services.create() : -1;
    if (*asyncLoad >= 0) {
        if (s_services.addReal != nullptr) {
            s_services.addReal(*asyncLoad, "id", context->m_id);
            s_services.addReal(*asyncLoad, "status", 1);
            s_services.addReal(*asyncLoad, "contentLength", context->m_contentLength);
            s_services.addReal(*asyncLoad, "sizeDownloaded", context->m_received);
        }
        if (s_services.addText != nullptr)
            s_services.addText(*asyncLoad, "url", context->m_url != nullptr ? context->m_url : "");
    }
    return kAsyncProgressEvent;
}

int32_t Async_PeekNextRequestId()
{
    CMutexLock lock(Async_GetMutex());
    return s_nextId;
}

int32_t Async_TakeRequestId()
{
    CMutexLock lock(Async_GetMutex());
    return s_nextId++;
}

int32_t Async_RequestCount()
{
    CMutexLock lock(Async_GetMutex());
    int32_t count = 0;
    for (const HTTP_REQ_CONTEXT* record = s_head; record != nullptr; record = record->m_next)
        ++count;
    return count;
}

void Async_FreeAll()
{
    CMutexLock lock(Async_GetMutex());
    while (s_head != nullptr) {
        HTTP_REQ_CONTEXT* record = s_head;
        Unlink(record, nullptr);
        RecordRelease release(record);
    }
}
