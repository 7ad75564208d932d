#pragma once
// HTTP requests: each request is a record of the asynchronous request list whose transfer runs
// on a worker thread of its own (at most eight at once; the rest wait in the list and start as
// workers finish). The per-step pump collects finished workers first (its prologue), then fires
// a progress event (62) every step while a body arrives and one result event at the end.
//
// A failed transfer is always reported: its result event says "status" -1, its HTTP status is
// the one received when that was not a success status and 0 otherwise (never a made-up or
// cut-off 200), and with logging on its reason is printed as "HttpError:<reason>".

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Async_Queue.h"

enum HttpKind : int32_t
{
    HTTP_KIND_GET = 0,
    HTTP_KIND_POST = 1,
    HTTP_KIND_GENERAL = 2,
};

// States beyond the list's own.
enum HttpMoreStates : int32_t
{
    HTTP_REQ_STATE_OPENED = 5,
    HTTP_REQ_STATE_POST_OPENED = 6,
    HTTP_REQ_STATE_POST_WAITING = 8,
    HTTP_REQ_STATE_GET_WAITING = 9,
    HTTP_REQ_STATE_GENERAL_WAITING = 10,
};

constexpr int32_t kHttpMaxWorkers = 8;
// The largest response body kept; a longer one fails the request.
constexpr int64_t kHttpMaxBody = int64_t(1) << 30;
// What an announced length may reserve before the bytes arrive.
constexpr int64_t kHttpMaxReserve = int64_t(16) << 20;

struct HttpSettings
{
    int32_t connectTimeoutMs = 30000;
    int32_t stallTimeoutMs = 30000;
    bool logging = false; // set by every http_* built-in: failures print their reason
};
HttpSettings& Http_Settings();

class HttpRequest;

// Starts a request (or parks it when eight run). The record belongs to the asynchronous list.
HttpRequest* Http_Start(HttpKind kind, const char* url, const char* verb, const std::string& headers,
                        const uint8_t* body, size_t bodyLength, HttpProcessFn process, HttpCleanupFn cleanup,
                        void* userData);
// The request's id.
int32_t Http_RequestId(const HttpRequest* request);
// What a finished request received (main thread, in its completion).
const std::vector<uint8_t>& Http_Response(const HTTP_REQ_CONTEXT* request);
bool Http_Failed(const HTTP_REQ_CONTEXT* request);
// Finished workers are collected and parked requests started (the pump's prologue).
void Http_Poll();
// Stops and joins every worker (shutdown; the records stay in the list).
void Http_Shutdown();
int32_t Http_RunningCount();
int32_t Http_ParkedCount();

// http_get, http_get_file, http_post_string, http_request and the cross-origin pair.
void Http_RegisterBuiltins();
// The URL a transfer fetches: one naming port 443 with "http://" goes over TLS.
std::string Http_EffectiveUrl(const char* url);
// A URL that the HTTP built-ins take ("http://" or "https://").
bool Http_IsUrl(const char* text);
