/*
 * Checks the on-screen audio displays by drawing them into an offscreen window and counting bright
 * pixels in horizontal bands one text line high. The fixture starts the window, then the audio
 * engine, and loads one WAV and one Ogg sound from a data file built in memory. A test sets up
 * playing sounds, begins a black frame, lets the overlay draw, and counts before it ends the
 * frame. Text is not recognised: a band with enough lit pixels counts as a line, and an empty band
 * proves that the list has ended.
 */
#include "AudioFixture.h"

#include "Graphics/Graphics_Text.h"
#include "Sound/Audio_OggStream.h"
#include "Debug/Debug_Overlay.h"
#include "Base/Options.h"
#include "support/GLScreenFixture.h"

namespace audio_test {
std::vector<uint8_t> EncodeOgg(int channels, int rate, long frames, double frequency = 440.0);
}

namespace {

using namespace audio_test;

// An offscreen window for the display and an audio engine on a manual device.
class AudioDebugDisplayTest : public GLWindowTest<320, 200>
{
protected:
    // Order matters: the manual device factory is installed before Audio_Init, so that the engine
    // starts on it and blocks are mixed only when a test asks. The old factory is saved first for
    // TearDown.
    void SetUp() override
    {
        OggAudio_SetManualPasses(true);
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        Surface_Init();
        Draw_InstallHooks();
        m_saved = ALC_GetOutputDeviceFactory();
        ALC_SetOutputDeviceFactory(MakeManualDevice);
        g_CommandLine.audioOn = true;
        g_GameOptions.audioEngineOn = true;
        Audio_Init();
        CDataFileWriter writer;
        TestSound s;
        TestSound ogg;
        ogg.name = "ogg";
        ogg.fileName = "ogg.ogg";
        ogg.kind = SoundKind_CompressedStreamed;
        // Selects the second entry of the audio data, the Ogg stream, for sound 1.
        ogg.audioIndex = 1;
        writer.Sounds({s, ogg});
        writer.AudioData({ConstantWav(1000, 48000), EncodeOgg(1, 48000, 48000)});
        m_file = writer.Build();
        // The walk starts past the 8-byte header of the whole file. Sounds are prepared only after
        // it, when both their records and their audio data have been read.
        uint32_t offset = 8;
        DataFileChunk chunk;
        const uint32_t size = static_cast<uint32_t>(m_file.size());
        while (DataFile_NextChunk(m_file.data(), size, &offset, &chunk) == DataFileStep::Chunk) {
            if (chunk.tag == DataFile_MakeTag("SOND"))
                Audio_Load(chunk.body, chunk.length, m_file.data(), size);
            else if (chunk.tag == DataFile_MakeTag("AUDO"))
                Audio_WAVs(chunk.body, chunk.length, m_file.data(), size, 0);
        }
        Audio_PrepareAllSounds();
    }
    // Sounds go before the engine, and the output closes before the old factory returns. The
    // window goes last, after the font and textures that were used to draw in it.
    void TearDown() override
    {
        g_DebugOverlayOptions = 0;
        Audio_FreeSounds();
        Audio_Shutdown();
        Audio_CloseOutput();
        ALC_SetOutputDeviceFactory(m_saved);
        g_GameOptions.audioEngineOn = false;
        OggAudio_SetManualPasses(false);
        OggAudio_SetDebugGroup(-1);
        Text_FreeDefaultFont();
        Texture_FreeAll();
        GLWindowTest::TearDown();
    }
    // Lit pixels of the frame in the rows [y0, y1).
    int LitPixels(int y0, int y1)
    {
        const std::vector<KitPixel> screen = Screen();
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const KitPixel p = screen[size_t(y) * kWidth + size_t(x)];
                // One channel above 64 is enough, so coloured text counts, while a faint grey of
                // 64 does not.
                lit += p.r > 64 || p.g > 64 || p.b > 64 ? 1 : 0;
            }
        return lit;
    }
    OutputDeviceFactory m_saved = nullptr;
    std::vector<uint8_t> m_file;
};

TEST_F(AudioDebugDisplayTest, DrawsTheHeadingAndOneLinePerSourceOnlyWhenSwitchedOn)
{
    Audio_PlaySoundSimple(0, 1.0, 1);
    Audio_PlaySoundSimple(0, 1.0, 1);
    // One block of 480 frames is far less than the 48000 frames of the sound, so both voices are
    // still playing when the display is drawn.
    Mix(480);
    const int line = DebugOverlay_LineHeight();

    ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    DebugOverlay_FrameEnd();             // the overlay draws the audio displays
    EXPECT_EQ(LitPixels(0, kHeight), 0); // switched off
    End_Frame(false);

    g_DebugOverlayOptions = 0x10;
    ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    DebugOverlay_FrameEnd();                              // the overlay draws the audio displays
    EXPECT_GT(LitPixels(100, 100 + line), 20);            // "Audio Debug!"
    EXPECT_GT(LitPixels(100 + line, 100 + 2 * line), 20); // "Active Sources"
    EXPECT_GT(LitPixels(100 + 2 * line, 100 + 3 * line), 20);
    EXPECT_GT(LitPixels(100 + 3 * line, 100 + 4 * line), 20);
    // The clamp keeps the band inside the 200 rows: with lines taller than 20 pixels, 100 + 5 *
    // line would go past the end.
    EXPECT_EQ(LitPixels(100 + 4 * line, std::min(kHeight, 100 + 5 * line)), 0); // two sources only
    EXPECT_EQ(LitPixels(0, 99), 0);
    End_Frame(false);
}

TEST_F(AudioDebugDisplayTest, TheSyncGroupDisplayShowsTheGroupAndOneLinePerMember)
{
    const int line = DebugOverlay_LineHeight();
    OggAudio_SetDebugGroup(3); // no such group: the count alone
    // Choosing a group also switches its display on, even for a group that does not exist; -1 at
    // the end switches it off.
    EXPECT_EQ(g_DebugOverlayOptions, 0x20u);
    ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    DebugOverlay_FrameEnd(); // the overlay draws the audio displays
    EXPECT_GT(LitPixels(100, 100 + line), 20);
    EXPECT_EQ(LitPixels(100 + line, kHeight), 0);
    End_Frame(false);

    const int32_t group = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(group, 1), 0);
    // Ogg passes are manual here, so the started group gets its pass from this test, and one is
    // run before the block is mixed.
    OggAudio_StartSyncGroup(group);
    OggAudio_RunPasses();
    Mix(480);
    OggAudio_SetDebugGroup(group);
    ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    DebugOverlay_FrameEnd();                                  // the overlay draws the audio displays
    EXPECT_GT(LitPixels(100, 100 + line), 20);                // the count, group and fails
    EXPECT_GT(LitPixels(100 + line, 100 + 2 * line), 20);     // the queued buffers
    EXPECT_GT(LitPixels(100 + 2 * line, 100 + 3 * line), 20); // channel 0
    EXPECT_EQ(LitPixels(100 + 3 * line, std::min(kHeight, 100 + 4 * line)), 0);
    End_Frame(false);
    OggAudio_SetDebugGroup(-1);
    EXPECT_EQ(g_DebugOverlayOptions, 0u);
}

} // namespace
