// The debug overlay's lines in the window sizes the game uses (1280 x 720 and 1920 x 1080, real
// X windows on a private Xvfb server), with the banner open and a sound of a long name playing:
// the fps line keeps its outline inside the window and clear of the timing bars, the audio
// display goes whole below the fps line, and the fields of its source line stay apart. Each
// display is told apart by reading the frame back with and without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/RValue.h"
#include "Debug/Debug_Overlay.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"
#include "support/XvfbDisplay.h"

namespace {

NameRef s_playSound = {"audio_play_sound", 0};
NameRef* s_builtinRefs[] = {&s_playSound, nullptr};
NameRef* s_noNames[] = {nullptr};
NameRef s_codeRef = {"gml_RoomCC_rm_0_Create", 100000};

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }
CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRef}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    record->codeCount = 1;
    record->variables = s_noNames;
    record->builtins = s_builtinRefs;
    record->codeTable = s_codeTable;
    return record;
}

constexpr uint32_t kRoomColour = 0x804020; // (32, 64, 128) on screen
constexpr int kBanner = 100;               // the banner's rows

// One frame read back whole.
struct Picture
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFFu; }
};

Picture Read()
{
    Picture p;
    p.width = GR_GetDrawableWidth();
    p.height = GR_GetDrawableHeight();
    if (uint32_t* pixels = GR_ReadScreenPixels(0, 0, p.width, p.height)) {
        p.pixels.assign(pixels, pixels + size_t(p.width) * size_t(p.height));
        MM_FREE(pixels);
    }
    return p;
}

// What the displays drew over the banner alone (`plain`), below the banner: per row whether it
// holds any such pixel.
std::vector<bool> InkRows(const Picture& shown, const Picture& plain)
{
    std::vector<bool> rows(size_t(shown.height), false);
    for (int y = kBanner; y < shown.height; ++y)
        for (int x = 0; x < shown.width && !rows[size_t(y)]; ++x)
            rows[size_t(y)] = shown.At(x, y) != plain.At(x, y);
    return rows;
}

bool IsGreen(uint32_t p) { return (p & 0xFF) < 64 && ((p >> 8) & 0xFF) > 192 && ((p >> 16) & 0xFF) < 64; }

Picture s_plain, s_fps, s_audio, s_both;
int s_frames = 0;

// Frames 10, 14, 18 and 22 set the banner alone, the fps line, the audio display and both; what
// each frame ended with is read at the start of the next hook but one.
void Frame()
{
    const int f = ++s_frames;
    if (f == 3) {
        RValue sound = RValue_MakeReal(0), priority = RValue_MakeReal(1), loop = RValue_MakeReal(1);
        RValue* args[] = {&sound, &priority, &loop};
        RValue result = RValue_MakeUndefined();
        VM_CallBuiltinByIndex(nullptr, nullptr, &result, 3, s_playSound.id, args);
        RValue_Free(&result);
    }
    const uint32_t banner = kDebugOverlayBanner;
    if (f == 10)
        g_DebugOverlayOptions = banner;
    if (f == 14)
        g_DebugOverlayOptions = banner | kDebugOverlayShown;
    if (f == 18)
        g_DebugOverlayOptions = banner | kDebugOverlayAudio;
    if (f == 22)
        g_DebugOverlayOptions = banner | kDebugOverlayShown | kDebugOverlayAudio;
    if (f == 13)
        s_plain = Read();
    if (f == 17)
        s_fps = Read();
    if (f == 21)
        s_audio = Read();
    if (f == 25)
        s_both = Read();
    if (f == 26) {
        const int w = s_plain.width, h = s_plain.height;
        const bool same = !s_plain.pixels.empty() && s_fps.width == w && s_audio.width == w && s_both.width == w &&
                          s_fps.height == h && s_audio.height == h && s_both.height == h;
        std::fprintf(stderr, "WINDOW %dx%d read=%d\n", w, h, same);
        if (same) {
            // The fps line: its first pixel column, and the row between the bars and the text.
            const std::vector<bool> fpsRows = InkRows(s_fps, s_plain);
            int left = w, lastFps = -1;
            for (int y = kBanner + 21; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (s_fps.At(x, y) != s_plain.At(x, y) && x < left)
                        left = x;
            for (int y = kBanner; y < h; ++y)
                if (fpsRows[size_t(y)])
                    lastFps = y;
            std::fprintf(stderr, "FPS left=%d gap=%d bottom=%d\n", left, fpsRows[size_t(kBanner + 20)] ? 0 : 1,
                         lastFps);
            // The audio display alone and under the fps line: as many rows below the fps line's
            // as it has alone, and none of its source line's (green) pixels on them.
            const std::vector<bool> audioRows = InkRows(s_audio, s_plain), bothRows = InkRows(s_both, s_plain);
            int audioCount = 0, belowCount = 0, greenOnFps = 0;
            for (int y = kBanner; y < h; ++y) {
                audioCount += audioRows[size_t(y)];
                belowCount += y > lastFps && bothRows[size_t(y)];
                // (The bars above the text have a green stage of their own.)
                for (int x = 0; x < w && y > kBanner + 20 && y <= lastFps; ++x)
                    greenOnFps += IsGreen(s_both.At(x, y));
            }
            std::fprintf(stderr, "AUDIO rows=%d below=%d greenOnFps=%d\n", audioCount, belowCount, greenOnFps);
            // The source line's fields: runs of columns holding its (green) text, more than a
            // letter's spacing apart.
            int runs = 0, lastColumn = -100;
            for (int x = 0; x < w; ++x) {
                bool green = false;
                for (int y = kBanner; y < h && !green; ++y)
                    green = IsGreen(s_audio.At(x, y));
                if (green) {
                    runs += x - lastColumn > 5;
                    lastColumn = x;
                }
            }
            std::fprintf(stderr, "SOURCE fields=%d\n", runs);
        }
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    DoAStep();
}

class OverlayLayoutTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!m_x.Started())
            GTEST_SKIP() << "no Xvfb";
    }

    std::string WriteGame(uint32_t width, uint32_t height)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = width;
        header.windowHeight = height;
        header.majorVersion = 1;
        writer.Header(header);
        writer.OptionsNew(0x14, 0, 0, 0, 0, {}); // the audio engine on
        TestSound sound;
        sound.name = "snd_waves_on_the_far_shore";
        sound.fileName = "snd_waves_on_the_far_shore.wav";
        writer.Sounds({sound});
        writer.AudioData({TestWavImage(1, 48000, 16, std::vector<int16_t>(48000, 2000))});
        TestRoom room;
        room.width = int32_t(width);
        room.height = int32_t(height);
        room.colour = kRoomColour;
        room.creationCode = 0;
        writer.Rooms({room});
        return SaveDataFile(writer, m_folder);
    }

    CXvfbDisplay m_x{"2560x1440x24"};
};

TEST_F(OverlayLayoutTest, EveryLineIsWholeAndNoneOverlapsAnotherAtBothWindowSizes)
{
    for (const auto& [width, height] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const std::string display = m_x.Name();
        const ChildRunnerRun run = RunRunnerInChild(m_folder, WriteGame(width, height), [display] {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            s_frames = 0;
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
        const std::string& e = run.err;
        ASSERT_EQ(run.exitCode, 0) << e << run.log;
        ASSERT_NE(e.find("WINDOW " + size + " read=1\n"), std::string::npos) << e;
        int left = -1, gap = -1, bottom = -1, rows = -1, below = -1, greenOnFps = -1, fields = -1;
        const size_t fps = e.find("FPS "), audio = e.find("AUDIO "), source = e.find("SOURCE ");
        ASSERT_TRUE(fps != std::string::npos && audio != std::string::npos && source != std::string::npos) << e;
        std::sscanf(e.c_str() + fps, "FPS left=%d gap=%d bottom=%d", &left, &gap, &bottom);
        std::sscanf(e.c_str() + audio, "AUDIO rows=%d below=%d greenOnFps=%d", &rows, &below, &greenOnFps);
        std::sscanf(e.c_str() + source, "SOURCE fields=%d", &fields);
        // The fps line's outline starts inside the window, and a clear row parts it from the bars.
        EXPECT_GT(left, 0) << e;
        EXPECT_EQ(gap, 1) << e;
        // The audio display draws in full below the fps line, none of it over that line.
        EXPECT_GT(rows, 20) << e;
        EXPECT_EQ(below, rows) << e;
        EXPECT_EQ(greenOnFps, 0) << e;
        // Seven fields: source, buffer, processed, queued, gain, the sound's name, read position.
        EXPECT_EQ(fields, 7) << e;
    }
}

} // namespace
