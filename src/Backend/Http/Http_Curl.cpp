#include "Backend/Http/Http_Curl.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>

namespace {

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
    transfer->anyResponse = true;
    if (transfer->sink->header != nullptr)
        transfer->sink->header(transfer->sink->user, data, length);
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer->sink->body != nullptr &&
        !transfer->sink->body(transfer->sink->user, reinterpret_cast<const uint8_t*>(data), length)) {
        transfer->stopped = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->sink->abort != nullptr && transfer->sink->abort->load() ? 1 : 0;
}

int32_t StageOf(CURLcode code, bool anyResponse)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_SSL_CONNECT_ERROR:
        return HTTP_STAGE_CONNECT;
    case CURLE_SEND_ERROR:
        return HTTP_STAGE_SEND;
    default:
        return anyResponse ? HTTP_STAGE_READ : HTTP_STAGE_SEND;
    }
}

} // namespace

bool HttpTransfer_Init()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

bool HttpTransfer_Perform(const HttpTransferRequest& request, const HttpTransferSink& sink, HttpTransferResult* result)
{
    *result = HttpTransferResult{};
    if (!HttpTransfer_Init()) {
        std::snprintf(result->error, sizeof result->error, "%s", "the HTTP library could not start");
        return false;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        std::snprintf(result->error, sizeof result->error, "%s", "no HTTP handle could be made");
        return false;
    }
    Transfer transfer{&sink};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    if (request.stallTimeoutMs > 0) {
        // Fewer than one byte a second for the whole stall time ends the transfer.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stallTimeoutMs + 999) / 1000));
    }
    if (request.userAgent != nullptr)
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The engine asks for fresh data every time.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    if (request.headers != nullptr) {
        const char* line = request.headers;
        while (*line != '\0') {
            const char* end = std::strstr(line, "\r\n");
            const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
            if (length > 0) {
                char* one = static_cast<char*>(std::malloc(length + 1));
                if (one != nullptr) {
                    std::memcpy(one, line, length);
                    one[length] = '\0';
                    // curl writes Content-Length itself from the body it is given.
                    if (strncasecmp(one, "Content-Length:", 15) != 0)
                        headers = curl_slist_append(headers, one);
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
    if (!namedType)
        headers = curl_slist_append(headers, "Content-Type:");
    const bool isGet = std::strcmp(request.method, "GET") == 0;
    const bool isPost = std::strcmp(request.method, "POST") == 0;
    if (isPost || request.bodyLength > 0) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body != nullptr ? reinterpret_cast<const char*>(request.body) : "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
    }
    if (!isGet && !isPost)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    else if (isGet && request.bodyLength > 0)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result->status = static_cast<int32_t>(status);
    result->ok = code == CURLE_OK;
    if (!result->ok) {
        result->stage = StageOf(code, transfer.anyResponse);
        const char* words = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        if (transfer.stopped)
            words = "the response was refused by its receiver";
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            words = "the transfer was stopped";
        std::snprintf(result->error, sizeof result->error, "%s", words);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result->ok;
}
