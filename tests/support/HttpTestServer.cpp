/*
 * Answers HTTP requests on a loopback socket, so that client code can be tried against both
 * well-formed and deliberately misleading replies. An accept thread gives each connection its own
 * worker, which gathers one request, records it, picks a reply by path and closes. The worker
 * list, the recorded requests and the bodies from Put share one mutex, while the stop flag and the
 * /slow counters are atomics. Socket waits are cut into short polls so that the stop flag is
 * noticed soon after the destructor sets it.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// send may take only part of the text, so the loop goes on from what was accepted. MSG_NOSIGNAL
// turns a client that hung up into an error return instead of a SIGPIPE that would end the test
// process; the rest is then dropped.
void SendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Returns the value of the first line with this name, in any letter case, or an empty string. The
// colon must follow the name directly, so "Content" does not match "Content-Type".
std::string Header(const std::string& headers, const char* name)
{
    size_t at = 0;
    const size_t length = std::strlen(name);
    while (at < headers.size()) {
        const size_t end = headers.find("\r\n", at);
        // On a last line without CRLF, end is npos and substr clamps the count to the rest of the
        // text.
        const std::string line = headers.substr(at, end - at);
        if (line.size() > length && strncasecmp(line.c_str(), name, length) == 0 && line[length] == ':') {
            size_t value = length + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            return line.substr(value);
        }
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return "";
}

// Each byte follows from its offset alone (offset 27 is 'b'), so a receiver can spot lost or
// shifted data.
std::string Pattern(size_t n)
{
    std::string body(n, 'a');
    for (size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// Reads the digits after the first "key=" found in the path: "/big?n=300" gives 300. A missing key
// gives 0, hence an empty body.
size_t Query(const std::string& path, const char* key)
{
    const size_t at = path.find(std::string(key) + "=");
    return at == std::string::npos ? 0 : std::strtoull(path.c_str() + at + std::strlen(key) + 1, nullptr, 10);
}

} // namespace

CHttpTestServer::CHttpTestServer()
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one and several servers can run side by
    // side.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(m_listen, 64);
    socklen_t length = sizeof address;
    // Reads back the port the system chose, which Url needs.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

CHttpTestServer::~CHttpTestServer()
{
    m_stop = true;
    // The acceptor ends first: after that no worker can be added and nothing polls the listening
    // socket, so it can be closed.
    m_acceptor.join();
    close(m_listen);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // The threads are moved out under the lock but joined without it, because a worker still
        // needs the lock to record its request; joining while holding it would deadlock.
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers)
        worker.join();
}

std::string CHttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// A second Put for the same path is appended, and the lookup in Serve keeps the last match, so the
// newest body wins.
void CHttpTestServer::Put(const std::string& path, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_guard);
    m_files.emplace_back(path, body);
}

std::vector<HttpTestRequest> CHttpTestServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_guard);
    return m_requests;
}

void CHttpTestServer::AcceptLoop()
{
    while (!m_stop) {
        pollfd entry{m_listen, POLLIN, 0};
        // The 20 ms timeout bounds how long a stop goes unnoticed when no client connects.
        if (poll(&entry, 1, 20) <= 0)
            continue;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_guard);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void CHttpTestServer::Serve(int fd)
{
    std::string in;
    HttpTestRequest request;
    // One limit for the whole request. If the headers came but the body did not finish in time,
    // the request is still recorded and answered with what arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t headerEnd = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline && !m_stop) {
        if (headerEnd == std::string::npos)
            headerEnd = in.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            // The + 2 keeps the CRLF of the last header line. For "GET /hello HTTP/1.1" and a
            // blank line, headerEnd is 19, wanted is 0 without a Content-Length, and 23 bytes
            // complete the request.
            const size_t wanted = std::strtoull(Header(in.substr(0, headerEnd + 2), "Content-Length").c_str(), nullptr,
                                                10);
            if (in.size() >= headerEnd + 4 + wanted)
                break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0)
            continue;
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        in.append(chunk, static_cast<size_t>(n));
    }
    if (headerEnd != std::string::npos) {
        const size_t lineEnd = in.find("\r\n");
        const std::string line = in.substr(0, lineEnd);
        const size_t space = line.find(' ');
        request.method = line.substr(0, space);
        // The path keeps its query string, so a Put body is found only under the exact same query,
        // and /big and /stream are matched by prefix.
        request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        request.headers = in.substr(lineEnd + 2, headerEnd + 2 - (lineEnd + 2));
        request.body = in.substr(headerEnd + 4);
        {
            std::lock_guard<std::mutex> lock(m_guard);
            // Recorded before any reply goes out, so a client that has its answer will find its
            // request in Requests().
            m_requests.push_back(request);
        }
        const std::string& path = request.path;
        // Extra header lines must bring their own CRLF, since the next CRLF is the blank line that
        // ends the headers.
        const auto reply = [&](const char* status, const std::string& body, const std::string& extra = "") {
            SendAll(fd, std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n" + extra + "\r\n" + body);
        };
        std::string put;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_guard);
            for (const auto& [name, body] : m_files) {
                if (name == path) {
                    // Copied so that the lock is not held while sending.
                    put = body;
                    found = true;
                }
            }
        }
        if (found) {
            reply("200 OK", put);
        } else if (path == "/hello") {
            reply("200 OK", "hello world", "X-Test: yes\r\n");
        } else if (path == "/echo") {
            reply("200 OK", request.method + "|" + request.body + "|" + Header(request.headers, "Content-Type") + "|" +
                                Header(request.headers, "User-Agent") + "|" + Header(request.headers, "X-Custom"));
        } else if (path == "/slow") {
            // Counted from the request's arrival until before its reply goes: a client can start
            // another transfer only once a reply has come, so the count shows its true limit
            // (counting whole connections would also count one whose reply the client already has).
            const int active = ++m_active;
            int most = m_mostActive;
            // Raises the maximum without a lock. A failed exchange reloads most: with active 3, if
            // another thread stored 4 meanwhile, most becomes 4 and the loop ends.
            while (active > most && !m_mostActive.compare_exchange_weak(most, active)) {
            }
            usleep(300000);
            --m_active;
            reply("200 OK", "slow");
        } else if (path == "/redirect") {
            reply("302 Found", "", "Location: /hello\r\n");
        } else if (path == "/loop") {
            reply("302 Found", "", "Location: /loop\r\n");
        } else if (path.compare(0, 4, "/big") == 0) {
            reply("200 OK", Pattern(Query(path, "n")));
        } else if (path.compare(0, 7, "/stream") == 0) {
            SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const std::string body = Pattern(Query(path, "n"));
            // Sent in pieces, so 120000 bytes go as 50000, 50000 and 20000.
            for (size_t at = 0; at < body.size(); at += 50000)
                SendAll(fd, body.substr(at, 50000));
        } else if (path == "/stall") {
            while (!m_stop)
                usleep(10000);
        } else if (path == "/lie") {
            // Written by hand, because reply would announce the true length.
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789");
        } else if (path == "/huge") {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nabcde");
        } else if (path == "/past") {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 66666666666666666666666666\r\n\r\nabcde");
        } else {
            reply("404 Not Found", "not found");
        }
    }
    // Also reached when no complete header arrived; the client then sees the connection close
    // without a response.
    shutdown(fd, SHUT_WR);
    close(fd);
}
