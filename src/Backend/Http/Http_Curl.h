#pragma once
// The platform layer's HTTP client (libcurl): one transfer, run to its end on the calling
// thread. Redirects are followed; the raw header lines of the final response, the body's
// chunks and its announced length go to the caller's callbacks as they arrive. Nothing here
// knows the engine's request records or events.

#include <atomic>
#include <cstddef>
#include <cstdint>

struct HttpTransferRequest
{
    const char* url = nullptr;
    const char* method = "GET";    // "GET", "POST", or any other verb
    const char* headers = nullptr; // "Name: value\r\n" lines, or null
    const uint8_t* body = nullptr; // sent when bodyLength > 0
    size_t bodyLength = 0;
    const char* userAgent = nullptr;
    // "Accept: */*" goes out unless this is false (then no Accept line, unless `headers` has one).
    bool acceptAny = true;
    int32_t connectTimeoutMs = 30000;
    // A transfer that moves no byte for this long fails as timed out (0: never).
    int32_t stallTimeoutMs = 30000;
    int32_t maxRedirects = 10;
};

struct HttpTransferSink
{
    void* user = nullptr;
    // Each raw header line of a response, CRLF included; a new status line starts a new
    // response (a redirect's headers are followed by the next response's).
    void (*header)(void* user, const char* line, size_t length) = nullptr;
    // A chunk of the body; false stops the transfer as failed.
    bool (*body)(void* user, const uint8_t* bytes, size_t length) = nullptr;
    // Set from any thread to stop the transfer.
    const std::atomic<bool>* abort = nullptr;
};

enum HttpTransferStage : int32_t
{
    HTTP_STAGE_CONNECT = 0, // name resolution or connecting failed
    HTTP_STAGE_SEND = 1,    // sending the request failed
    HTTP_STAGE_READ = 2,    // reading the response failed
};

struct HttpTransferResult
{
    bool ok = false;
    int32_t status = 0;                 // the final response's status, 0 when none arrived
    int32_t stage = HTTP_STAGE_CONNECT; // where a failure happened
    char error[256] = {};               // the failure in words
};

// Once per process, before the first transfer (any thread; later calls do nothing).
bool HttpTransfer_Init();
// Runs the transfer to its end; false when it failed (result says where and why).
bool HttpTransfer_Perform(const HttpTransferRequest& request, const HttpTransferSink& sink, HttpTransferResult* result);
