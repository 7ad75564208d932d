/*
 * Runs the scripts' HTTP requests and sprite downloads on worker threads and turns each finished
 * one into an async_load map and an event number. Http_Start launches a request at once or parks
 * it when all workers are busy. The worker fills the request's response and sets m_done as its
 * last act. Http_Poll, run ahead of the asynchronous pump, joins finished workers, marks their
 * requests complete and launches parked ones. The request's completion function then reads the
 * response, and its cleanup function releases the user data. Fields that both threads look at
 * during a transfer are written under Async_GetMutex.
 */
#include "Code/Code_Library.h"
#include "Network/Network_Http.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include <pthread.h>

#include "Backend/Http/Http_Curl.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Sprite/Sprite_Main.h"
#include "Code/DsContainers.h"

// One request and the thread that carries it out. While the worker runs, the response, raw headers
// and error text belong to it; the main thread reads them only after m_done is set and the thread
// is joined.
class HttpRequest : public HTTP_REQ_CONTEXT
{
public:
    HttpRequest(HttpKind kind, const char* url, const char* verb, const std::string& headers, const uint8_t* body,
                size_t bodyLength, HttpProcessFn process, HttpCleanupFn cleanup, void* userData, int32_t state)
        : HTTP_REQ_CONTEXT(url, 0, process, cleanup, userData, false, state), m_kind(kind),
          m_verb(verb != nullptr ? verb : "GET"), m_headers(headers), m_body(body, body + bodyLength)
    {
    }
    // Waits for the worker, which still uses this object. Setting m_abort first asks the transfer
    // to stop early, and destroying a thread that is still joinable would end the program.
    ~HttpRequest() override
    {
        m_abort = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void Run();

    HttpKind m_kind;
    std::string m_verb;
    std::string m_headers;
    // The request's own copy, because the caller's bytes may be gone by the time a parked request
    // is launched.
    std::vector<uint8_t> m_body;
    std::vector<uint8_t> m_response;
    // Header lines of the latest response only; OnHeader empties it whenever a new status line
    // arrives.
    std::string m_rawHeaders;
    std::string m_error;
    // Set when the transfer broke off or no thread could be made. An HTTP error status alone does
    // not set it here.
    bool m_failed = false;
    bool m_bodyStarted = false;
    // Set by the main thread and watched by the transfer through the sink's abort pointer.
    std::atomic<bool> m_abort{false};
    // Set once the worker has written everything else, so seeing it true means the results are in
    // place.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

namespace {

HttpSettings s_settings;
std::vector<HttpRequest*> s_running; // main thread only
// Requests waiting for a free worker. They have no thread yet, and Http_Poll launches them in
// order.
std::deque<HttpRequest*> s_parked;   // oldest first

// Gives the prefix of an error text. Any stage other than connecting or sending counts as reading
// the response.
const char* StageName(int32_t stage)
{
    switch (stage) {
    case HTTP_STAGE_CONNECT: return "InternetConnect";
    case HTTP_STAGE_SEND: return "HttpSendRequest";
    default: return "InternetReadFile";
    }
}

} // namespace

// A URL whose port is 443 is fetched over TLS whatever its scheme says.
std::string Http_EffectiveUrl(const char* url)
{
    std::string text = url != nullptr ? url : "";
    // Only this exact lower-case scheme is looked at; https and anything else come back unchanged.
    if (text.compare(0, 7, "http://") != 0)
        return text;
    const size_t hostEnd = text.find_first_of("/?#", 7);
    const std::string authority = text.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
    // The last colon is taken because a user name and password ahead of the host may contain one
    // of their own. A bracketed IPv6 host without a port does not match either, as its text ends
    // in a bracket.
    const size_t colon = authority.rfind(':');
    // The port stays in the text and only the scheme changes. The 7 characters dropped are the old
    // scheme with its slashes.
    if (colon != std::string::npos && authority.substr(colon + 1) == "443")
        text = "https://" + text.substr(7);
    return text;
}

namespace {

// The announced length in a header block, or -1.
int64_t ContentLength(const std::string& headers)
{
    size_t at = 0;
    while (at < headers.size()) {
        const size_t end = headers.find("\r\n", at);
        const std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The name with its colon is 15 characters, matched in any letter case. The first such
        // line decides the answer, even when its value is unusable.
        if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            // Digits only (spaces around them allowed); anything else, or a
            // number past int64, counts as no announced length.
            const char* at = line.c_str() + 15;
            while (*at == ' ' || *at == '\t')
                ++at;
            // strtoll would accept a sign or further white space, so the first character is
            // checked by hand.
            if (*at < '0' || *at > '9')
                return -1;
            // strtoll sets errno only when it fails, so a value left from an earlier call has to
            // be cleared.
            errno = 0;
            char* stop = nullptr;
            const long long value = std::strtoll(at, &stop, 10);
            while (*stop == ' ' || *stop == '\t')
                ++stop;
            // Text behind the number rejects the whole line: "12 " gives 12, while "12, 12" gives
            // -1.
            if (errno == ERANGE || *stop != '\0')
                return -1;
            return value;
        }
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return -1;
}

// Gathers header lines on the worker. It relies on getting one line per call with its line end,
// since it finds the status line and the closing blank line by looking at a single call's bytes.
void OnHeader(void* user, const char* line, size_t length)
{
    auto* request = static_cast<HttpRequest*>(user);
    if (length >= 5 && std::strncmp(line, "HTTP/", 5) == 0)
        request->m_rawHeaders.clear(); // a new response (after a redirect)
    request->m_rawHeaders.append(line, length);
    // The blank line ends a header block, so the length is worked out once per block, from all its
    // lines together.
    if (length == 2 && line[0] == '\r' && line[1] == '\n') {
        // A length announced by the peer only sizes the first reservation, within a bound.
        const int64_t announced = ContentLength(request->m_rawHeaders);
        if (announced >= 0) {
            CMutexLock lock(Async_GetMutex());
            // The field holds 32 bits, so a larger announced length is stored as INT32_MAX.
            request->m_contentLength = static_cast<int32_t>(std::min<int64_t>(announced, INT32_MAX));
        }
        // An announced 1000 reserves 1001 bytes, and a huge length reserves kHttpMaxReserve.
        // Taking the minimum before adding 1 keeps the sum from overflowing.
        if (announced > 0)
            request->m_response.reserve(static_cast<size_t>(std::min(announced, kHttpMaxReserve - 1) + 1));
    }
}

// Appends one piece of the body on the worker, or returns false to refuse it and stop the
// transfer.
bool OnBody(void* user, const uint8_t* bytes, size_t length)
{
    auto* request = static_cast<HttpRequest*>(user);
    // Checked before the bytes are added and in 64 bits, so the kept response never grows past
    // kHttpMaxBody.
    if (int64_t(request->m_response.size()) + int64_t(length) > kHttpMaxBody) {
        // Run prefers this text to the transfer's own error, which would only tell that the sink
        // refused the data.
        request->m_error = "the response is larger than the engine keeps";
        return false;
    }
    // Appending needs no lock because the main thread does not read the response before the join.
    // It follows progress through m_received, which is updated under the mutex.
    request->m_response.insert(request->m_response.end(), bytes, bytes + length);
    CMutexLock lock(Async_GetMutex());
    if (!request->m_bodyStarted) {
        request->m_bodyStarted = true;
        request->m_state = HTTP_REQ_STATE_BODY;
    }
    request->m_received = static_cast<int32_t>(request->m_response.size());
    return true;
}

// Starts the worker for a new or a formerly parked request. Called on the main thread, like
// everything that touches s_running.
void Launch(HttpRequest* request)
{
    HttpRequest_SetState(request, HTTP_REQ_STATE_CREATED);
    try {
        request->m_thread = std::thread([request] {
            // Linux takes thread names of at most 15 characters.
            pthread_setname_np(pthread_self(), "HttpRequest");
            request->Run();
        });
    } catch (const std::exception& error) {
        // No worker: the request still ends in its result event, as a failure.
        {
            CMutexLock lock(Async_GetMutex());
            request->m_failed = true;
            request->m_error = std::string("Create Http Thread: ") + error.what();
            request->m_state = HTTP_REQ_STATE_COMPLETE;
        }
        if (s_settings.logging)
            g_DebugConsole->Output("HttpError:%s\n", request->m_error.c_str());
        // The request never enters s_running, so it takes up no worker place and Http_Poll will
        // not try to join it.
        return;
    }
    s_running.push_back(request);
}

// Text completion.
int32_t TextComplete(HTTP_REQ_CONTEXT* context, void*, int32_t* asyncLoad);
int32_t FileComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad);
int32_t BufferComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad);

} // namespace

// The worker's whole job: perform the transfer, then record the outcome. It leaves the state short
// of complete, because Http_Poll sets that after the join.
void HttpRequest::Run()
{
    {
        CMutexLock lock(Async_GetMutex());
        // A general request with a verb other than GET or POST keeps the state it was launched
        // with.
        if (m_kind == HTTP_KIND_GENERAL)
            m_state = m_verb == "POST" ? HTTP_REQ_STATE_POST_OPENED : m_verb == "GET" ? HTTP_REQ_STATE_OPENED : m_state;
        else
            m_state = HTTP_REQ_STATE_OPENED;
    }
    // Kept in a local because transfer.url points into it until the transfer ends.
    const std::string url = Http_EffectiveUrl(m_url);
    HttpTransferRequest transfer;
    transfer.url = url.c_str();
    transfer.method = m_kind == HTTP_KIND_POST ? "POST" : m_kind == HTTP_KIND_GET ? "GET" : m_verb.c_str();
    transfer.headers = m_headers.empty() ? nullptr : m_headers.c_str();
    transfer.body = m_body.empty() ? nullptr : m_body.data();
    transfer.bodyLength = m_body.size();
    transfer.userAgent = "Quillmoor HTTP";
    // A GET names no accept types; other requests accept anything.
    transfer.acceptAny = !(m_kind == HTTP_KIND_GET || (m_kind == HTTP_KIND_GENERAL && m_verb == "GET"));
    transfer.connectTimeoutMs = s_settings.connectTimeoutMs;
    transfer.stallTimeoutMs = s_settings.stallTimeoutMs;
    HttpTransferSink sink;
    sink.user = this;
    sink.header = OnHeader;
    sink.body = OnBody;
    sink.abort = &m_abort;
    HttpTransferResult result;
    // Blocks this thread until the transfer ends, is aborted or fails. OnHeader and OnBody fill
    // the request in the meantime.
    const bool ok = HttpTransfer_Perform(transfer, sink, &result);
    ParseResponseHeaders(m_rawHeaders.c_str());
    {
        CMutexLock lock(Async_GetMutex());
        // The status received, whatever followed it; without one the status stays at its default
        // (200), and the failure shows in "status" when no byte arrived.
        if (result.status > 0)
            m_httpStatus = result.status;
        m_received = static_cast<int32_t>(m_response.size());
        // The text names the stage and then the cause, with OnBody's own message taking precedence
        // over the transfer's.
        if (!ok) {
            m_failed = true;
            m_error = std::string(StageName(result.stage)) + ": " + (m_error.empty() ? result.error : m_error);
        }
    }
    // Must stay last. Once it is set the main thread may join, read the results and go on to
    // release the request.
    m_done = true;
}

HttpSettings& Http_Settings() { return s_settings; }

// Only the lower-case schemes count, and null is not a URL.
bool Http_IsUrl(const char* text)
{
    return text != nullptr && (std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0);
}

// Creates a request and returns it even when it was parked or its thread could not be made; those
// cases show in its state. The URL, headers and body are needed only for the length of this call,
// while userData stays in use until the cleanup function runs.
HttpRequest* Http_Start(HttpKind kind, const char* url, const char* verb, const std::string& headers,
                        const uint8_t* body, size_t bodyLength, HttpProcessFn process, HttpCleanupFn cleanup,
                        void* userData)
{
    // Runs on the calling thread ahead of the first worker, and again for each later request.
    HttpTransfer_Init();
    // Parked requests cannot be overtaken here. Places become free only in Http_Poll, which
    // refills them from s_parked before it returns, so room means that nothing is waiting.
    const bool room = static_cast<int32_t>(s_running.size()) < kHttpMaxWorkers;
    const int32_t waiting = kind == HTTP_KIND_GET    ? HTTP_REQ_STATE_GET_WAITING
                            : kind == HTTP_KIND_POST ? HTTP_REQ_STATE_POST_WAITING
                                                     : HTTP_REQ_STATE_GENERAL_WAITING;
    auto* request = new HttpRequest(kind, url, verb, headers, body, bodyLength, process, cleanup, userData,
                                    room ? HTTP_REQ_STATE_CREATED : waiting);
    if (room)
        Launch(request);
    else
        s_parked.push_back(request);
    return request;
}

int32_t Http_RequestId(const HttpRequest* request) { return request->m_id; }

// The context must be one made by Http_Start, since the cast is not checked. The response is
// stable only once the request is complete.
const std::vector<uint8_t>& Http_Response(const HTTP_REQ_CONTEXT* request)
{
    return static_cast<const HttpRequest*>(request)->m_response;
}

bool Http_Failed(const HTTP_REQ_CONTEXT* request) { return static_cast<const HttpRequest*>(request)->m_failed; }

// Never waits for a transfer: workers that are still busy are skipped and looked at again on the
// next call.
void Http_Poll()
{
    for (size_t i = 0; i < s_running.size();) {
        HttpRequest* request = s_running[i];
        if (!request->m_done) {
            ++i;
            continue;
        }
        // Returns almost at once, as m_done is the worker's last step. The join comes before the
        // state change, so completion functions can read the response without a lock.
        request->m_thread.join();
        if (request->m_failed && s_settings.logging)
            g_DebugConsole->Output("HttpError:%s\n", request->m_error.c_str());
        HttpRequest_SetState(request, HTTP_REQ_STATE_COMPLETE);
        // The last entry fills the gap, so i stays where it is and the moved request is checked
        // next. The order of s_running carries no meaning.
        s_running[i] = s_running.back();
        s_running.pop_back();
    }
    // A launch that fails adds nothing to s_running, so the loop simply goes on to the next parked
    // request.
    while (static_cast<int32_t>(s_running.size()) < kHttpMaxWorkers && !s_parked.empty()) {
        HttpRequest* next = s_parked.front();
        s_parked.pop_front();
        Launch(next);
    }
}

void Http_Shutdown()
{
    // Every worker is told to stop before the first is waited for, so they wind down side by side
    // and not one after another.
    for (HttpRequest* request : s_running)
        request->m_abort = true;
    for (HttpRequest* request : s_running) {
        if (request->m_thread.joinable())
            request->m_thread.join();
    }
    // Only the lists are emptied; the requests themselves are not deleted here.
    s_running.clear();
    s_parked.clear();
}

// Counts finished workers too until the next Http_Poll collects them.
int32_t Http_RunningCount() { return static_cast<int32_t>(s_running.size()); }
int32_t Http_ParkedCount() { return static_cast<int32_t>(s_parked.size()); }

// ---- Completions ---------------------------------------------------------------------------------

namespace {

// Builds an async_load map through the registered map services. Without them the id stays -1 and
// added keys are dropped, so the completions need no checks. The map is not freed here, because
// its id is handed on to the event.
struct ResultMap
{
    const AsyncMapServices* services = Async_GetMapServices();
    int32_t map = -1;
    ResultMap()
    {
        if (services != nullptr)
            map = services->create();
    }
    void Real(const char* key, double value)
    {
        if (map >= 0 && services->addReal != nullptr)
            services->addReal(map, key, value);
    }
    void Text(const char* key, const char* value)
    {
        if (map >= 0 && services->addText != nullptr)
            services->addText(map, key, value != nullptr ? value : "");
    }
};

// The keys shared by the text, file and buffer results. "id" equals the number the starting
// built-in returned, which lets a script match the event to its request.
void CommonKeys(ResultMap& map, HTTP_REQ_CONTEXT* context)
{
    map.Real("id", context->m_id);
    map.Text("url", context->m_url);
    map.Real("http_status", context->m_httpStatus);
    map.Real("response_headers", context->m_responseHeaders);
}

// Hands the response to the script as text. An empty response gives status -1 even if the transfer
// succeeded, while an error page with a body gives 0 and shows its code in "http_status".
int32_t TextComplete(HTTP_REQ_CONTEXT* context, void*, int32_t* asyncLoad)
{
    const std::vector<uint8_t>& bytes = Http_Response(context);
    ResultMap map;
    CommonKeys(map, context);
    const std::string text(bytes.begin(), bytes.end());
    // The text is passed as a C string, so it ends at the first zero byte of the response.
    map.Text("result", text.c_str());
    // The bytes that arrived are the result, even when the transfer broke off after them.
    map.Real("status", bytes.empty() ? -1 : 0);
    *asyncLoad = map.map;
    return 62;
}

// Writes the response to the path held in userData and reports that path, not the contents, as the
// result. An empty response that arrived whole is still written, unlike the text result, which
// counts it as a failure.
int32_t FileComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    const std::vector<uint8_t>& bytes = Http_Response(context);
    const char* path = static_cast<const char*>(userData);
    // A failed transfer leaves no partial file behind.
    const bool written = !Http_Failed(context) && path != nullptr && path[0] != '\0' &&
                         LoadSave_WriteWholeFile(path, bytes.data(), bytes.size());
    ResultMap map;
    CommonKeys(map, context);
    map.Text("result", path);
    map.Real("status", written ? 0 : -1);
    *asyncLoad = map.map;
    return 62;
}

// Writes the response into the buffer whose index travels in userData as a plain number. "result"
// is the position behind the written bytes, or -1 when the buffer is gone or the copy failed.
int32_t BufferComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    const std::vector<uint8_t>& bytes = Http_Response(context);
    const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(userData));
    IBuffer* buffer = Buffer_GetByIndex(index);
    int32_t position = -1;
    if (buffer != nullptr) {
        if (!bytes.empty()) {
            // The bytes land at the buffer's current position, which moves on only if the copy
            // succeeded.
            position = Buffer_CopyFromMemory(buffer, bytes.data(), static_cast<int32_t>(bytes.size()), 0,
                                             static_cast<int32_t>(bytes.size()), buffer->m_position, true, false,
                                             false);
            if (position >= 0)
                buffer->m_position = position;
        } else {
            position = buffer->m_position;
        }
        // Gives back the use that F_HttpRequest took, whether or not any data came.
        if (--buffer->m_users < 0)
            g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
    }
    ResultMap map;
    CommonKeys(map, context);
    map.Real("result", position);
    // Both sizes are the bytes that really arrived; the length the server announced is not used.
    map.Real("contentLength", static_cast<double>(bytes.size()));
    map.Real("sizeDownloaded", static_cast<double>(bytes.size()));
    map.Real("status", bytes.empty() ? -1 : 0);
    *asyncLoad = map.map;
    return 62;
}

// ---- Sprites from URLs (event 60) ----------------------------------------------------------------

struct SpriteDownload
{
    int32_t index;
    SpriteLoadArgs args;
};

// Stricter than the text result: a transfer that broke off counts as failed even if some bytes
// came, as part of an image is of no use.
int32_t SpriteComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    const std::vector<uint8_t>& bytes = Http_Response(context);
    const auto* download = static_cast<const SpriteDownload*>(userData);
    const bool failed = Http_Failed(context) || bytes.empty();
    ResultMap map;
    map.Text("filename", context->m_url);
    map.Real("id", download != nullptr ? download->index : -1);
    map.Real("http_status", context->m_httpStatus);
    map.Real("status", failed ? -1 : 0);
    *asyncLoad = map.map;
    // Runs before the event number is returned, so the new image is in place when scripts hear of
    // it. A 404 with a body still reports status 0, but loads nothing.
    if (download != nullptr && !failed && context->m_httpStatus == 200)
        Sprite_LoadDownloaded(download->index, bytes.data(), bytes.size(), download->args, context->m_url);
    return 60;
}

// Releases the SpriteDownload made by StartSpriteDownload. The pointer is cleared so that a second
// call would delete nothing.
void SpriteCleanup(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<SpriteDownload*>(context->m_userData);
    context->m_userData = nullptr;
}

// Installed as the sprite code's download starter. The arguments are copied to the heap, because
// the download ends long after this call, and true only means that the request was accepted.
bool StartSpriteDownload(const char* url, int32_t index, const SpriteLoadArgs& args)
{
    s_settings.logging = true;
    Http_Start(HTTP_KIND_GET, url, "GET", std::string(), nullptr, 0, SpriteComplete, SpriteCleanup,
               new SpriteDownload{index, args});
    return true;
}

void FreeTextUserData(HTTP_REQ_CONTEXT* context)
{
    MM_FREE(context->m_userData);
    context->m_userData = nullptr;
}

// For requests whose userData is a buffer index in pointer form; there is no memory behind it to
// free.
void NoCleanup(HTTP_REQ_CONTEXT*) {}

// ---- Built-ins -----------------------------------------------------------------------------------

inline void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The shared start of the request built-ins: logging on, -1 as the result, the argument count and
// a well-formed URL (argument 0), or false when the built-in stops there.
bool StartArguments(RValue* result, int32_t argc, RValue* args, int32_t needed, std::string* url)
{
    s_settings.logging = true;
    SetReal(result, -1);
    if (!Builtin_HasArguments(argc, needed))
        return false;
    *url = Arg_ToString(args, 0);
    return Http_IsUrl(url->c_str());
}

// Returns the request id at once; the response follows in a later event with the same id.
LIBRARY_BUILTIN(F_HttpGet)
{
    (void)self;
    (void)other;
    std::string url;
    if (!StartArguments(result, argc, args, 1, &url))
        return;
    HttpRequest* request = Http_Start(HTTP_KIND_GET, url.c_str(), "GET", std::string(), nullptr, 0, TextComplete,
                                      FreeTextUserData, nullptr);
    SetReal(result, Http_RequestId(request));
}

LIBRARY_BUILTIN(F_HttpGetFile)
{
    (void)self;
    (void)other;
    std::string url;
    if (!StartArguments(result, argc, args, 2, &url))
        return;
    char path[1024];
    // The path is settled before the request starts, so a name that cannot be saved costs no
    // transfer and the result stays -1.
    if (LoadSave_MapToSaveArea(path, sizeof path, Arg_ToString(args, 1)) != 0 || path[0] == '\0') {
        g_DebugConsole->Output("http_get_file: \"%s\" cannot be saved in the save area\n", Arg_ToString(args, 1));
        return;
    }
    // The path is duplicated because the local array is gone when the transfer ends;
    // FreeTextUserData frees the copy.
    HttpRequest* request = Http_Start(HTTP_KIND_GET, url.c_str(), "GET", std::string(), nullptr, 0, FileComplete,
                                      FreeTextUserData, String_Duplicate(path));
    SetReal(result, Http_RequestId(request));
}

LIBRARY_BUILTIN(F_HttpPostString)
{
    (void)self;
    (void)other;
    std::string url;
    if (!StartArguments(result, argc, args, 2, &url))
        return;
    const std::string body = Arg_ToString(args, 1);
    HttpRequest* request = Http_Start(
        HTTP_KIND_POST, url.c_str(), "POST", "Content-Type: application/x-www-form-urlencoded\r\n",
        reinterpret_cast<const uint8_t*>(body.data()), body.size(), TextComplete, FreeTextUserData, nullptr);
    SetReal(result, Http_RequestId(request));
}

// The header lines of a ds_map; a "Content-Length" entry is written with the final length.
std::string HeadersFromMap(int32_t mapId, int64_t* contentLength)
{
    std::string text;
    // Held for the whole walk, so the map cannot change or be destroyed under it.
    CMutexLock lock(DsMutex_Get());
    const DS_Map* map = DsMap_GetByIndex(mapId);
    if (map == nullptr)
        return text;
    map->ForEach([&](const DS_MapEntry& entry) {
        const std::string name = Arg_ToString(&entry.key, 0);
        if (entry.key.Kind() == VALUE_STRING && name == "Content-Length") {
            // The smaller of the known length and the entry wins and is also given back to the
            // caller. For a 100-byte buffer an entry of 40 writes 40, and an entry of 500 writes
            // 100.
            const int64_t value = RValue_ToInt64(&entry.value);
            if (*contentLength < 0 || value < *contentLength)
                *contentLength = value;
            text += name + ": " + std::to_string(*contentLength) + "\r\n";
            return;
        }
        text += name + ": " + Arg_ToString(&entry.value, 0) + "\r\n";
    });
    return text;
}

// The fourth argument decides the form: a string is the body, a buffer with used bytes is the body
// too, and a buffer without any receives the response. An id with no buffer sends no body and
// gives a text result.
LIBRARY_BUILTIN(F_HttpRequest)
{
    (void)self;
    (void)other;
    std::string url;
    if (!StartArguments(result, argc, args, 4, &url))
        return;
    const std::string method = Arg_ToString(args, 1);
    std::vector<uint8_t> body;
    int64_t contentLength = -1;
    HttpProcessFn complete = TextComplete;
    void* userData = nullptr;
    int32_t targetBuffer = -1;
    if (args[3].Kind() == VALUE_STRING) {
        // A text body (an empty text sends none).
        const char* text = Arg_ToString(args, 3);
        body.assign(text, text + std::strlen(text));
    } else {
        IBuffer* buffer = Buffer_GetByIndex(Arg_ToInt32(args, 3));
        if (buffer != nullptr && buffer->m_usedSize > 0) {
            body.assign(buffer->m_data, buffer->m_data + std::min(buffer->m_usedSize, buffer->m_size));
            contentLength = static_cast<int64_t>(body.size());
        } else if (buffer != nullptr) {
            targetBuffer = Arg_ToInt32(args, 3);
            complete = BufferComplete;
        }
    }
    // Has to follow the choice of body, whose length limits the Content-Length line.
    const std::string headers = HeadersFromMap(Arg_ToInt32(args, 2), &contentLength);
    // A smaller Content-Length than the body sends only that many bytes.
    if (contentLength >= 0 && contentLength < static_cast<int64_t>(body.size()))
        body.resize(static_cast<size_t>(contentLength));
    if (targetBuffer >= 0) {
        // Marks the buffer as in use until BufferComplete takes the count back. It comes after the
        // last early return, so no count is taken without a request to return it.
        ++Buffer_GetByIndex(targetBuffer)->m_users;
        userData = reinterpret_cast<void*>(static_cast<intptr_t>(targetBuffer));
    }
    HttpRequest* request = Http_Start(HTTP_KIND_GENERAL, url.c_str(), method.c_str(), headers, body.data(), body.size(),
                                      complete, targetBuffer >= 0 ? NoCleanup : FreeTextUserData, userData);
    SetReal(result, Http_RequestId(request));
}

// Takes no notice of its arguments and answers with an empty string, as no cross-origin mode is
// kept.
LIBRARY_BUILTIN(F_HttpGetRequestCrossorigin)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    RValue_Free(result);
    RValue_InitString(result, "");
}

// Accepted so that scripts calling it still run; it changes nothing and leaves the result alone.
LIBRARY_BUILTIN(F_HttpSetRequestCrossorigin)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    (void)result;
}

} // namespace

void Http_RegisterBuiltins()
{
    Function_Add("http_get", F_HttpGet, 1, 1);
    Function_Add("http_get_file", F_HttpGetFile, 2, 1);
    Function_Add("http_post_string", F_HttpPostString, 2, 1);
    Function_Add("http_request", F_HttpRequest, 4, 1);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0, 1);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1, 1);
    // Puts logging back to its default too; the first request built-in or sprite download turns it
    // on again.
    s_settings = HttpSettings{};
    // Finished workers are collected before the pump walks the list.
    Async_SetPumpPrologue(Http_Poll);
    // Lets the sprite code start downloads through this module's workers.
    Sprite_SetDownloadStarter(StartSpriteDownload);
}
