// The http_* built-ins against a small HTTP server on loopback: every request ends in one
// result event (62) with its map keys, whether it succeeded, failed or timed out.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Graphics/Graphics_PNG.h"
#include "NetFixture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Code/DsContainers.h"
#include "support/FileAreas.h"
#include "support/HttpTestServer.h"
#include "support/OutputCapture.h"

namespace {

std::string Pattern(size_t n)
{
    std::string body(n, 'a');
    for (size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

} // namespace

class NetHttp : public NetTest
{
public:
    // Result maps (they carry "http_status"), in completion order.
    static std::vector<NetEvent> Results() { return NetMapStore::Get().With("http_status"); }
    // Steps the asynchronous pump until `count` results came.
    static bool PumpResults(size_t count, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Results().size() < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            AsyncProcessRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static NetEvent Only(const std::string& url)
    {
        const double id = Real("http_get", {S(url.c_str())});
        EXPECT_GE(id, 0);
        EXPECT_TRUE(PumpResults(1));
        return Results().empty() ? NetEvent{} : Results()[0];
    }
    CHttpTestServer server;
};

TEST_F(NetHttp, GetsPostsAndGeneralRequestsGiveTheirResultMaps)
{
    const NetEvent hello = Only(server.Url("/hello"));
    EXPECT_GE(std::stoi(hello.at("id")), 0);
    EXPECT_EQ(hello.at("url"), server.Url("/hello"));
    EXPECT_EQ(hello.at("result"), "hello world");
    EXPECT_EQ(hello.at("http_status"), "200");
    EXPECT_EQ(hello.at("status"), "0");
    const NetEvent headers = NetMapStore::Get().Map(std::stoi(hello.at("response_headers")));
    EXPECT_EQ(headers.at("X-Test"), "yes");
    EXPECT_EQ(headers.at("Content-Length"), "11");

    NetMapStore::Get().Reset();
    Real("http_post_string", {S(server.Url("/echo").c_str()), S("a=1&b=2")});
    ASSERT_TRUE(PumpResults(1));
    EXPECT_EQ(Results()[0].at("result"), "POST|a=1&b=2|application/x-www-form-urlencoded|Quillmoor HTTP|");

    // A general request: its verb, the map's headers, and a body cut to the map's Content-Length.
    NetMapStore::Get().Reset();
    const int32_t map = DsMap_Create();
    {
        CMutexLock lock(DsMutex_Get());
        DsMap_GetByIndex(map)->AddPair("X-Custom", 0, "seven");
        DsMap_GetByIndex(map)->AddPair("Content-Length", 3, nullptr);
    }
    Real("http_request", {S(server.Url("/echo").c_str()), S("PUT"), N(map), S("abcdef")});
    ASSERT_TRUE(PumpResults(1));
    EXPECT_EQ(Results()[0].at("result"), "PUT|abc||Quillmoor HTTP|seven");
    DsMap_DestroyId(map);

    // Port 443 means TLS whatever the scheme says.
    EXPECT_EQ(Http_EffectiveUrl("http://example.org:443/a?b"), "https://example.org:443/a?b");
    EXPECT_EQ(Http_EffectiveUrl("http://example.org:4430/a"), "http://example.org:4430/a");
    EXPECT_EQ(Http_EffectiveUrl("http://example.org/a:443"), "http://example.org/a:443");

    // Only http and https URLs start anything.
    EXPECT_EQ(Real("http_get", {S("ftp://127.0.0.1/x")}), -1);
    EXPECT_EQ(Call("http_get_request_crossorigin", {}).text, "");
}

TEST_F(NetHttp, RedirectsAreFollowedAndNotFoundIsAResultNotAFailure)
{
    const NetEvent redirected = Only(server.Url("/redirect"));
    EXPECT_EQ(redirected.at("http_status"), "200");
    EXPECT_EQ(redirected.at("result"), "hello world");
    // The headers are the final response's.
    const NetEvent headers = NetMapStore::Get().Map(std::stoi(redirected.at("response_headers")));
    EXPECT_EQ(headers.count("Location"), 0u);

    NetMapStore::Get().Reset();
    const NetEvent missing = Only(server.Url("/missing"));
    EXPECT_EQ(missing.at("http_status"), "404");
    EXPECT_EQ(missing.at("result"), "not found");
    EXPECT_EQ(missing.at("status"), "0");

    // Endless redirects fail, showing the redirect status rather than a success.
    NetMapStore::Get().Reset();
    const NetEvent loop = Only(server.Url("/loop"));
    EXPECT_EQ(loop.at("status"), "-1");
    EXPECT_EQ(loop.at("http_status"), "302");
}

TEST_F(NetHttp, FailuresAreReportedAndKeepWhatArrived)
{
    // A refused connection: reported, status -1, the HTTP status left at its default, the reason
    // printed.
    int32_t deadPort;
    {
        CHttpTestServer gone;
        deadPort = gone.Port();
    }
    COutputCapture out(STDOUT_FILENO);
    COutputCapture err(STDERR_FILENO);
    const NetEvent refused = Only("http://127.0.0.1:" + std::to_string(deadPort) + "/x");
    const std::string printed = out.Finish() + err.Finish();
    EXPECT_EQ(refused.at("status"), "-1");
    EXPECT_EQ(refused.at("http_status"), "200");
    EXPECT_NE(printed.find("HttpError:InternetConnect: "), std::string::npos) << printed;

    // A server that never answers: the stall time ends it, no status was read.
    NetMapStore::Get().Reset();
    Http_Settings().stallTimeoutMs = 1000;
    const NetEvent stalled = Only(server.Url("/stall"));
    EXPECT_EQ(stalled.at("status"), "-1");
    EXPECT_EQ(stalled.at("http_status"), "200");

    // Lying and absurd lengths: neither trusted nor fatal; the body broken off after its 200 gives
    // the bytes that came, with the status that came.
    for (const auto& [path, body] : {std::pair{"/lie", "0123456789"}, std::pair{"/huge", "abcde"}}) {
        NetMapStore::Get().Reset();
        COutputCapture cut(STDOUT_FILENO);
        const NetEvent lied = Only(server.Url(path));
        const std::string said = cut.Finish();
        EXPECT_EQ(lied.at("status"), "0") << path;
        EXPECT_EQ(lied.at("http_status"), "200") << path;
        EXPECT_EQ(lied.at("result"), body) << path;
        EXPECT_NE(said.find("HttpError:InternetReadFile: "), std::string::npos) << said;
    }
    // A length past any integer is no length at all: the body runs to the close.
    NetMapStore::Get().Reset();
    const NetEvent past = Only(server.Url("/past"));
    if (past.at("status") == "0")
        EXPECT_EQ(past.at("result"), "abcde");
    else
        EXPECT_EQ(past.at("status"), "-1");
}

TEST_F(NetHttp, LargeBodiesReachFilesTextsAndBuffers)
{
    TestFileAreas areas;
    const std::string big = Pattern(300000);
    Real("http_get_file", {S(server.Url("/big?n=300000").c_str()), S("downloads/big.bin")});
    ASSERT_TRUE(PumpResults(1));
    const NetEvent file = Results()[0];
    EXPECT_EQ(file.at("status"), "0");
    EXPECT_EQ(file.at("result"), areas.SaveArea() + "downloads/big.bin");
    EXPECT_TRUE(areas.Read("saves/Test Game/downloads/big.bin") == big);

    // Without a length the body is read until the connection closes.
    NetMapStore::Get().Reset();
    Real("http_get", {S(server.Url("/stream?n=200000").c_str())});
    ASSERT_TRUE(PumpResults(1));
    EXPECT_EQ(Results()[0].at("result").size(), 200000u);

    // An empty grow buffer receives the response at its position.
    NetMapStore::Get().Reset();
    const int32_t buffer = Buffer_Create(0, 1, 1);
    Real("http_request", {S(server.Url("/big?n=5000").c_str()), S("GET"), N(-1), N(buffer)});
    EXPECT_EQ(Buffer_GetByIndex(buffer)->m_users, 1);
    ASSERT_TRUE(PumpResults(1));
    const NetEvent into = Results()[0];
    EXPECT_EQ(into.at("result"), "5000");
    EXPECT_EQ(into.at("contentLength"), "5000");
    EXPECT_EQ(into.at("sizeDownloaded"), "5000");
    EXPECT_EQ(into.at("status"), "0");
    IBuffer* target = Buffer_GetByIndex(buffer);
    EXPECT_EQ(target->m_position, 5000);
    EXPECT_EQ(target->m_users, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target->m_data), 5000), Pattern(5000));
}

TEST_F(NetHttp, AtMostEightTransfersRunAndTheRestWait)
{
    for (int i = 0; i < 9; ++i)
        Real("http_get", {S(server.Url("/slow").c_str())});
    EXPECT_EQ(Http_RunningCount(), 8);
    EXPECT_EQ(Http_ParkedCount(), 1);
    ASSERT_TRUE(PumpResults(9));
    EXPECT_LE(server.MostActive(), 8);
    for (const NetEvent& result : Results())
        EXPECT_EQ(result.at("result"), "slow");
    EXPECT_EQ(Http_RunningCount(), 0);
}

TEST_F(NetHttp, SpritesAddedFromUrlsAreFilledWhenTheirDownloadCompletes)
{
    // A 4x2 PNG made by the engine's own writer, served by the test server.
    std::string bytes;
    {
        TestFileAreas areas;
        const std::vector<uint32_t> pixels(8, 0xFF00FF00u);
        ASSERT_TRUE(write_png_file("img.png", pixels.data(), 4, 2));
        bytes = areas.Exists("saves/Test Game/img.png") ? areas.Read("saves/Test Game/img.png")
                                                        : areas.Read("work/img.png");
    }
    ASSERT_GT(bytes.size(), 8u);
    server.Put("/img.png", bytes);
    server.Put("/bad.png", "these bytes are no image");

    const int32_t good = Sprite_Add(server.Url("/img.png").c_str(), SpriteLoadArgs{});
    ASSERT_GE(good, 0);
    // The slot holds an empty sprite until the download completes.
    EXPECT_EQ(Sprite_FindByIndex(good)->m_frameCount, 0);
    COutputCapture out(STDOUT_FILENO);
    COutputCapture err(STDERR_FILENO);
    const int32_t bad = Sprite_Add(server.Url("/bad.png").c_str(), SpriteLoadArgs{});
    const int32_t missing = Sprite_Add(server.Url("/missing").c_str(), SpriteLoadArgs{});
    ASSERT_TRUE([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (NetMapStore::Get().With("filename").size() < 3 && std::chrono::steady_clock::now() < end) {
            AsyncProcessRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return NetMapStore::Get().With("filename").size() == 3;
    }());
    const std::string printed = out.Finish() + err.Finish();
    std::map<std::string, NetEvent> byId;
    for (const NetEvent& event : NetMapStore::Get().With("filename"))
        byId[event.at("id")] = event;
    EXPECT_EQ(byId[std::to_string(good)].at("filename"), server.Url("/img.png"));
    EXPECT_EQ(byId[std::to_string(good)].at("status"), "0");
    EXPECT_EQ(byId[std::to_string(good)].at("http_status"), "200");
    EXPECT_EQ(Sprite_FindByIndex(good)->m_frameCount, 1);
    EXPECT_EQ(Sprite_FindByIndex(good)->m_width, 4);
    EXPECT_EQ(Sprite_FindByIndex(good)->m_height, 2);
    // Bytes that decode to nothing leave the sprite empty and say so; a 404 is not decoded.
    EXPECT_EQ(Sprite_FindByIndex(bad)->m_frameCount, 0);
    EXPECT_NE(printed.find("Failed to decode data in Sprite_Add " + server.Url("/bad.png")), std::string::npos)
        << printed;
    EXPECT_EQ(byId[std::to_string(missing)].at("http_status"), "404");
    EXPECT_EQ(Sprite_FindByIndex(missing)->m_frameCount, 0);
    Sprite_FreeAll();
}
