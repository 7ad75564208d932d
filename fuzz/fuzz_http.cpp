// HTTP responses: a loopback server answers http_get and http_get_file of the running game with
// the input (status line, headers and body as the server sends them), and the requests are
// pumped as the game step pumps them until their result events have been processed.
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
#include "Run/Run_Async.h"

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

int Run(const uint8_t* data, size_t size)
{
    static std::once_flag started;
    std::call_once(started, StartServer);
    Input input(data, size);
    const bool toFile = (input.Byte() & 1) != 0;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_response.assign(input.Rest());
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(s_port) + "/fuzz";
    if (toFile)
        CallVoid("http_get_file", {Text(url), Text("download.bin")});
    else
        CallVoid("http_get", {Text(url)});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        AsyncProcessRequests();
        if (Http_RunningCount() == 0 && Http_ParkedCount() == 0 && Async_RequestCount() == 0)
            break;
        usleep(200);
    } while (std::chrono::steady_clock::now() < end);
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
    Seed(std::string("\0", 1) + "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    Seed(std::string("\1", 1) + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    const std::string packed = Gzip(std::string(500, 'z') + "end");
    Seed(std::string("\0", 1) + "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(packed.size()) + "\r\n\r\n" + packed);
    Seed(std::string("\0", 1) + "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
    Seed(std::string("\0", 1) + "HTTP/1.1 200 OK\r\nContent-Length: 66666666666666666666666666\r\n\r\nabcde");
    Seed(std::string("\0", 1) + "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    Seed(std::string("\0", 1) + "HTTP/1.0 200 OK\r\n\r\nno length, ends with the connection");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"http", true, Run, Seeds};
