// HTTP responses: a loopback server answers the running game's requests with the input (status
// line, headers and body as the server sends them): http_get, http_get_file, http_post_string,
// http_request with a text body or into a buffer, and sprite_add from a URL (the first byte
// picks; the second picks a verb or a frame count). The requests are pumped as the game step
// pumps them until their result events have been processed.
//
// Redirects can only reach the loopback server: every other host goes through a proxy address
// on which nothing listens.
#include "FuzzHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Network/Network_Http.h"
#include "Code/Async_Queue.h"
#include "support/ImageWriters.h"

using namespace fuzz;

namespace {

std::mutex s_lock;
std::string s_response;
int s_port = 0;

// Answers every connection with the current response: reads the request head, writes the
// response, closes.
void Serve(int listener)
{
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char chunk[4096];
        for (int rounds = 0; rounds < 50 && request.find("\r\n\r\n") == std::string::npos; ++rounds) {
            pollfd in{client, POLLIN, 0};
            if (poll(&in, 1, 100) <= 0)
                break;
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<size_t>(n));
        }
        std::string response;
        {
            std::lock_guard<std::mutex> hold(s_lock);
            response = s_response;
        }
        for (size_t sent = 0; sent < response.size();) {
            const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        shutdown(client, SHUT_RDWR);
        close(client);
    }
}

void StartServer()
{
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("https_proxy", "http://127.0.0.1:1", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fuzz: the loopback HTTP server");
        std::exit(2);
    }
    s_port = ntohs(address.sin_port);
    std::thread(Serve, listener).detach();
}

// How the input's response is asked for (the first byte).
enum Way
{
    kGet,
    kGetFile,
    kPost,
    kRequest,
    kRequestIntoBuffer,
    kSprite,
    kWayCount
};

int Run(const uint8_t* data, size_t size)
{
    static std::once_flag started;
    std::call_once(started, StartServer);
    Input input(data, size);
    const int way = input.Byte() % kWayCount;
    const int verb = input.Byte();
    std::string response(input.Rest());
    // A PNG body gets its checksums repaired, so that mutated images reach the decoder.
    const size_t body = response.find("\r\n\r\n");
    if (way == kSprite && body != std::string::npos && response.compare(body + 4, 4, "\x89PNG") == 0) {
        std::string image = response.substr(body + 4);
        RepairPngChecksums(image);
        response = response.substr(0, body + 4) + image;
    }
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_response = response;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(s_port) + "/fuzz";
    int32_t buffer = -1, sprite = -1;
    switch (way) {
    case kGet: CallVoid("http_get", {Text(url)}); break;
    case kGetFile: CallVoid("http_get_file", {Text(url), Text("download.bin")}); break;
    case kPost: CallVoid("http_post_string", {Text(url), Text("name=value&other=1")}); break;
    case kRequest: {
        static const char* const verbs[] = {"GET", "POST", "PUT", "DELETE"};
        const double headers = CallReal("ds_map_create");
        CallVoid("ds_map_add", {Real(headers), Text("X-Fuzz"), Text("yes")});
        CallVoid("http_request",
                 {Text(url), Text(verbs[verb % 4]), Real(headers), Text((verb & 4) != 0 ? "a body" : "")});
        CallVoid("ds_map_destroy", {Real(headers)});
        break;
    }
    case kRequestIntoBuffer:
        // An empty buffer as the body: the response goes into it.
        buffer = static_cast<int32_t>(CallReal("buffer_create", {Real(0), Real(1), Real(1)}));
        CallVoid("http_request", {Text(url), Text("GET"), Real(-1), Real(buffer)});
        break;
    default:
        sprite = static_cast<int32_t>(
            CallReal("sprite_add", {Text(url), Real(1 + verb % 3), Real(0), Real(0), Real(0), Real(0)}));
        break;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        AsyncProcessRequests();
        if (Http_RunningCount() == 0 && Http_ParkedCount() == 0 && Async_RequestCount() == 0)
            break;
        usleep(200);
    } while (std::chrono::steady_clock::now() < end);
    if (buffer >= 0)
        CallVoid("buffer_delete", {Real(buffer)});
    if (sprite >= 0)
        CallVoid("sprite_delete", {Real(sprite)});
    return 0;
}

std::string Gzip(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void Seeds()
{
    const auto seed = [](Way way, int verb, const std::string& response) {
        Seed(std::string{char(way), char(verb)} + response);
    };
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
    for (int way = 0; way < kWayCount - 1; ++way)
        seed(Way(way), way, hello);
    seed(kGetFile, 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    const std::string packed = Gzip(std::string(500, 'z') + "end");
    seed(kGet, 0,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" +
             packed);
    seed(kGet, 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
    seed(kGet, 0, "HTTP/1.1 200 OK\r\nContent-Length: 66666666666666666666666666\r\n\r\nabcde");
    seed(kGet, 0, "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    seed(kGet, 0, "HTTP/1.0 200 OK\r\n\r\nno length, ends with the connection");
    seed(kRequestIntoBuffer, 0, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\ncut off after these bytes");
    // A sprite: a small PNG image as the body.
    std::vector<uint32_t> pixels(6 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x030507u);
    const std::vector<uint8_t> image = WriteRGBAPNG(6, 4, pixels);
    const std::string png(image.begin(), image.end());
    seed(kSprite, 0,
         "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n" +
             png);
}

} // namespace

const FuzzTarget g_FuzzTarget = {"http", true, Run, Seeds};
