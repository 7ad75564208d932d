/*
 * Runs one blocking HTTP transfer through a libcurl that is loaded at run time.
 * HttpTransfer_Perform makes sure the library is bound, builds an easy handle and a header list
 * from the request, performs it, and turns curl's outcome into a status, a stage and a message.
 * While it runs, curl calls the callbacks here on the same thread, and they pass headers and body
 * chunks to the caller's sink through a Transfer on the stack. The function table is shared by all
 * transfers and is written only inside the one-time load.
 */
#include "Backend/Http/Http_Curl.h"

#include "Backend/DynLib/DynLib.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>

namespace {

// libcurl is opened at the first request rather than linked: it brings two TLS stacks, Kerberos,
// LDAP and SSH with it (about 5 MB resident and a longer start), which a game that never goes
// online should not pay for. Only the declarations of its header are used here.
struct CurlApi
{
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    // Variadic, so the compiler converts no argument to the type an option expects; integer
    // options have to be passed as long or curl_off_t explicitly.
    CURLcode (*easySetopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* curl);
    CURLcode (*easyGetinfo)(CURL* curl, CURLINFO info, ...);
    const char* (*easyStrerror)(CURLcode code);
    void (*easyCleanup)(CURL* curl);
    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);
};

CurlApi s_curl{};
// Written during the one load attempt and read by each transfer that finds the library unusable.
char s_loadError[200] = {};

// The library's file as the loader knows it (its soname): present wherever the run-time package is.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Binds into a local table and copies it to s_curl only once all functions are found and curl's
// global start-up has succeeded, so a failed load never leaves a half-filled table behind.
bool LoadCurl()
{
    std::string error;
    DynLibHandle library = DynLib_Open(kCurlLibrary, &error);
    CurlApi api{};
    const auto find = [&](const char* name, auto* slot) {
        return DynLib_Find(library, kCurlLibrary, name, slot, &error);
    };
    // The chain stops at the first failure, so the error text belongs to the library or function
    // that was missing.
    const bool bound = library != nullptr && find("curl_global_init", &api.globalInit) &&
                       find("curl_easy_init", &api.easyInit) && find("curl_easy_setopt", &api.easySetopt) &&
                       find("curl_easy_perform", &api.easyPerform) && find("curl_easy_getinfo", &api.easyGetinfo) &&
                       find("curl_easy_strerror", &api.easyStrerror) && find("curl_easy_cleanup", &api.easyCleanup) &&
                       find("curl_slist_append", &api.slistAppend) && find("curl_slist_free_all", &api.slistFreeAll);
    if (!bound) {
        std::snprintf(s_loadError, sizeof s_loadError, "the HTTP library could not be loaded (%s)", error.c_str());
        DynLib_Close(library);
        return false;
    }
    if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::snprintf(s_loadError, sizeof s_loadError, "%s", "the HTTP library could not start");
        DynLib_Close(library);
        return false;
    }
    // Kept open for the rest of the process: transfers may run on any thread until the end.
    s_curl = api;
    return true;
}

// State of one transfer, reached by curl through the user pointers. It holds the sink by pointer,
// so both must outlive easyPerform.
struct Transfer
{
    const HttpTransferSink* sink;
    bool stopped = false;
    bool anyResponse = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Set even when the sink takes no headers, because StageOf relies on it. It stays set across
    // redirects.
    transfer->anyResponse = true;
    if (transfer->sink->header != nullptr)
        transfer->sink->header(transfer->sink->user, data, length);
    // curl treats any count other than the one it offered as a write failure, so the full length
    // is returned.
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer->sink->body != nullptr &&
        !transfer->sink->body(transfer->sink->user, reinterpret_cast<const uint8_t*>(data), length)) {
        // Remembers that the receiver refused the data, since curl itself would report only a
        // write error for the short count returned below.
        transfer->stopped = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. The flag is
    // polled, so a stop takes effect at curl's next progress call.
    return transfer->sink->abort != nullptr && transfer->sink->abort->load() ? 1 : 0;
}

// Codes that name a stage are mapped directly; the rest are split by whether a response had begun.
// A timeout before the first header line counts as sending, one after it as reading.
int32_t StageOf(CURLcode code, bool anyResponse)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_SSL_CONNECT_ERROR: return HTTP_STAGE_CONNECT;
    case CURLE_SEND_ERROR: return HTTP_STAGE_SEND;
    default: return anyResponse ? HTTP_STAGE_READ : HTTP_STAGE_SEND;
    }
}

} // namespace

bool HttpTransfer_Init()
{
    static std::once_flag once;
    static bool ready = false;
    // One attempt per process, even when several threads arrive together: the others wait for it
    // and see its result. A failed load is not tried again.
    std::call_once(once, [] { ready = LoadCurl(); });
    return ready;
}

bool HttpTransfer_Perform(const HttpTransferRequest& request, const HttpTransferSink& sink, HttpTransferResult* result)
{
    *result = HttpTransferResult{};
    if (!HttpTransfer_Init()) {
        std::snprintf(result->error, sizeof result->error, "%s", s_loadError);
        return false;
    }
    CURL* curl = s_curl.easyInit();
    if (curl == nullptr) {
        std::snprintf(result->error, sizeof result->error, "%s", "no HTTP handle could be made");
        return false;
    }
    Transfer transfer{&sink};
    // curl writes here during the transfer, so the buffer has to live until the handle is cleaned
    // up. It starts empty because curl may fail without filling it.
    char errorText[CURL_ERROR_SIZE] = {};
    s_curl.easySetopt(curl, CURLOPT_URL, request.url);
    s_curl.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Keeps curl from using signals for its timeouts, which would not work with transfers on
    // several threads.
    s_curl.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    s_curl.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    s_curl.easySetopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    s_curl.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets have their own protocol list; the line above covers only the first URL.
    s_curl.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    s_curl.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    if (request.stallTimeoutMs > 0) {
        // Fewer than one byte a second for the whole stall time ends the transfer.
        s_curl.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // curl counts this time in whole seconds, so it is rounded up: 1500 ms becomes 2 s, and 1
        // ms becomes 1 s instead of 0, which would switch the check off.
        s_curl.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stallTimeoutMs + 999) / 1000));
    }
    if (request.userAgent != nullptr)
        s_curl.easySetopt(curl, CURLOPT_USERAGENT, request.userAgent);
    s_curl.easySetopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    s_curl.easySetopt(curl, CURLOPT_HEADERDATA, &transfer);
    s_curl.easySetopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    s_curl.easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    s_curl.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    s_curl.easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this OnProgress would never run and the abort
    // flag would go unnoticed.
    s_curl.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The engine asks for fresh data every time.
    curl_slist* headers = s_curl.slistAppend(nullptr, "Cache-Control: no-cache");
    if (request.headers != nullptr) {
        const char* line = request.headers;
        while (*line != '\0') {
            // Cuts the block at each CRLF: "A: 1\r\nB: 2" gives "A: 1" and "B: 2". The last line
            // needs no CRLF, and empty lines are skipped.
            const char* end = std::strstr(line, "\r\n");
            const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
            if (length > 0) {
                // curl wants a terminated string, and the line sits inside a longer one. The list
                // keeps its own copy, so this one can be freed straight away.
                char* one = static_cast<char*>(std::malloc(length + 1));
                if (one != nullptr) {
                    std::memcpy(one, line, length);
                    one[length] = '\0';
                    // curl writes Content-Length itself from the body it is given.
                    if (strncasecmp(one, "Content-Length:", 15) != 0)
                        headers = s_curl.slistAppend(headers, one);
                    std::free(one);
                }
            }
            if (end == nullptr)
                break;
            line = end + 2;
        }
    }
    // A body goes out with the content type the caller named, or none (never a made-up one).
    bool namedType = false;
    for (const curl_slist* item = headers; item != nullptr; item = item->next)
        namedType = namedType || strncasecmp(item->data, "Content-Type:", 13) == 0;
    // A name with nothing after the colon tells curl to leave that header out; otherwise it would
    // add a form content type to a POST. The Accept line below uses the same trick.
    if (!namedType)
        headers = s_curl.slistAppend(headers, "Content-Type:");
    bool namedAccept = false;
    for (const curl_slist* item = headers; item != nullptr; item = item->next)
        namedAccept = namedAccept || strncasecmp(item->data, "Accept:", 7) == 0;
    if (!namedAccept)
        headers = s_curl.slistAppend(headers, request.acceptAny ? "Accept: */*" : "Accept:");
    const bool isGet = std::strcmp(request.method, "GET") == 0;
    const bool isPost = std::strcmp(request.method, "POST") == 0;
    // A POST without a body still comes this way and sends an empty one. The explicit length lets
    // a body contain zero bytes, and curl does not copy the data, so it must stay valid until
    // easyPerform returns.
    if (isPost || request.bodyLength > 0) {
        s_curl.easySetopt(curl, CURLOPT_POST, 1L);
        s_curl.easySetopt(curl, CURLOPT_POSTFIELDS,
                          request.body != nullptr ? reinterpret_cast<const char*>(request.body) : "");
        s_curl.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
    }
    // Giving a body makes curl say POST, so the verb is put back by name for other methods and for
    // a GET that carries a body.
    if (!isGet && !isPost)
        s_curl.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    else if (isGet && request.bodyLength > 0)
        s_curl.easySetopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    s_curl.easySetopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = s_curl.easyPerform(curl);
    long status = 0;
    s_curl.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result->status = static_cast<int32_t>(status);
    // Tells whether the transfer completed, not whether the server agreed: a 404 received in full
    // is ok with status 404.
    result->ok = code == CURLE_OK;
    if (!result->ok) {
        result->stage = StageOf(code, transfer.anyResponse);
        // curl's detailed text is preferred over the general one for the code. A refusal or a stop
        // replaces both, as those came from the caller's side.
        const char* words = errorText[0] != '\0' ? errorText : s_curl.easyStrerror(code);
        if (transfer.stopped)
            words = "the response was refused by its receiver";
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            words = "the transfer was stopped";
        std::snprintf(result->error, sizeof result->error, "%s", words);
    }
    // The handle only refers to the list, so it is freed after the transfer has ended.
    s_curl.slistFreeAll(headers);
    s_curl.easyCleanup(curl);
    return result->ok;
}
