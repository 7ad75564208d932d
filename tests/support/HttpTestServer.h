#pragma once
// A small HTTP/1.1 server on a loopback port for the HTTP tests, one thread per connection,
// every response closing its connection. Routes:
//   /hello          200 "hello world" with "X-Test: yes"
//   /echo           200 "<method>|<body>|<Content-Type>|<User-Agent>|<X-Custom>"
//   /redirect       302 to /hello
//   /loop           302 to itself
//   /big?n=N        200 with N bytes ('a' + i % 26), with Content-Length
//   /stream?n=N     the same without Content-Length (the body ends at close)
//   /missing        404 "not found"
//   /slow           200 "slow" after 300 ms
//   /stall          nothing at all until the server stops
//   /lie            announces 1000000 bytes, sends 10, closes
//   /huge           announces 99999999999999 bytes, sends 5, closes
//   /past           announces a length past any 64-bit integer, sends 5, closes
// Anything else is a 404, unless Put gave the path a body.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpTestRequest
{
    std::string method;
    std::string path;
    std::string headers; // raw, CRLF lines
    std::string body;
};

class CHttpTestServer
{
public:
    CHttpTestServer();
    ~CHttpTestServer();
    CHttpTestServer(const CHttpTestServer&) = delete;
    CHttpTestServer& operator=(const CHttpTestServer&) = delete;

    int Port() const { return m_port; }
    // Serves `body` with status 200 at `path` (before the route table).
    void Put(const std::string& path, const std::string& body);
    std::string Url(const std::string& path) const;
    std::vector<HttpTestRequest> Requests();
    // The most "/slow" requests waiting for their replies at once.
    int MostActive() const { return m_mostActive; }

private:
    void AcceptLoop();
    void Serve(int fd);
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_active{0};
    std::atomic<int> m_mostActive{0};
    std::thread m_acceptor;
    std::mutex m_guard;
    std::vector<std::thread> m_workers;
    std::vector<HttpTestRequest> m_requests;
    std::vector<std::pair<std::string, std::string>> m_files;
};
