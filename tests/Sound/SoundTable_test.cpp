/*
 * Checks how the SOND and AUDO chunks of a data file become the sound table, and what the queries
 * on that table answer. Each test builds a file image in memory, loads it through the fixture, and
 * then asks by sound index, by name or by the id of a playing voice. Load messages are read from
 * the fixture's m_log. Damage to the chunk structure makes the load fail, whereas bad audio data
 * inside a sound only leaves that sound silent.
 */
#include "AudioFixture.h"

namespace {

using namespace audio_test;

class SoundTableTest : public AudioEngineTest
{
};

TEST_F(SoundTableTest, SondEntriesBecomeSoundsWithTheirData)
{
    CDataFileWriter writer;
    TestSound a;
    a.name = "snd_jump";
    a.fileName = "jump.wav";
    a.volume = 0.75f;
    a.audioIndex = 1;
    TestSound empty;
    // An empty entry still takes its number, so the sounds after it keep their indices: four are
    // counted, yet looking up number 1 gives null.
    empty.empty = true;
    TestSound b;
    b.name = "snd_old";
    b.kind = 1; // the old form: above 0 is streamed and compressed
    b.audioIndex = 0;
    TestSound c;
    c.name = "snd_jump"; // a second sound of the same name
    c.kind = 104;
    c.audioIndex = 7; // past the AUDO table: no data
    writer.Sounds({a, empty, b, c});
    writer.AudioData({ConstantWav(0, 10), ConstantWav(100, 48000)});
    ASSERT_TRUE(LoadSounds(writer));
    EXPECT_EQ(Audio_SoundCount(), 4);
    CSound* jump = Audio_LookupSound(0);
    ASSERT_NE(jump, nullptr);
    EXPECT_STREQ(jump->fileName, "jump.wav");
    EXPECT_FLOAT_EQ(jump->gain, 0.75f);
    // A buffer number above 0 means the audio data was decoded into a mixer buffer; 0 or less
    // means there is none.
    EXPECT_GT(jump->audioBuffer, 0);
    EXPECT_EQ(jump->audioIndex, 1);
    EXPECT_EQ(Audio_LookupSound(1), nullptr);
    EXPECT_FALSE(Audio_SoundExists(1));
    EXPECT_STREQ(Audio_GetSoundName(1), "<undefined>");
    const CSound* old = Audio_LookupSound(2);
    EXPECT_TRUE(old->streamedFromFile && old->compressed);
    EXPECT_EQ(Audio_GetSoundType(2), 1);
    // The type is 1 for a streamed sound, 0 for any other sound and -1 when there is no such
    // sound. Sound 3 still has a type although it has no data.
    EXPECT_EQ(Audio_GetSoundType(3), 0);
    EXPECT_EQ(Audio_LookupSound(3)->data, nullptr);
    EXPECT_EQ(Audio_GetSoundType(4), -1);
    // Finding by name gives the later of two equal names.
    EXPECT_EQ(Audio_FindSoundByName("snd_jump"), 3);
    EXPECT_EQ(Audio_FindSoundByName("nothing"), -1);
    EXPECT_STREQ(Audio_GetSoundName(0), "snd_jump");
}

TEST_F(SoundTableTest, KindsSetTheStreamingFlags)
{
    struct Case
    {
        // Kinds 1 to 100 are sampled by 5 and 100, which set both streaming flags. 102 and 103 set
        // one flag each, and the values tried at or below 0 and above 103 set none.
        int32_t kind;
        bool streamed, compressed, decode;
    } cases[] = {{-3, false, false, false}, {0, false, false, false},   {5, true, true, false},
                 {100, true, true, false},  {101, false, false, false}, {102, false, true, false},
                 {103, false, false, true}, {250, false, false, false}};
    std::vector<TestSound> sounds;
    for (const Case& c : cases) {
        TestSound s;
        s.kind = c.kind;
        sounds.push_back(s);
    }
    CDataFileWriter writer;
    writer.Sounds(sounds);
    ASSERT_TRUE(LoadSounds(writer, false));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CSound* s = Audio_LookupSound(static_cast<int32_t>(i));
        EXPECT_EQ(s->streamedFromFile, cases[i].streamed) << cases[i].kind;
        EXPECT_EQ(s->compressed, cases[i].compressed) << cases[i].kind;
        EXPECT_EQ(s->decodeAtLoad, cases[i].decode) << cases[i].kind;
        // A length of -1 means not worked out yet; no audio data was written here that could give
        // one.
        EXPECT_FLOAT_EQ(s->length, -1.0f);
    }
}

TEST_F(SoundTableTest, NumbersOfEveryKind)
{
    ASSERT_TRUE(LoadWavSounds({ConstantWav(0, 480)}));
    EXPECT_TRUE(Audio_SoundExists(0));
    EXPECT_FALSE(Audio_SoundExists(1));
    EXPECT_FALSE(Audio_SoundExists(-1));
    // Queue and stream numbers count whether or not one was made; buffer sounds do not.
    EXPECT_TRUE(Audio_SoundExists(200000));
    EXPECT_TRUE(Audio_SoundExists(399999));
    EXPECT_FALSE(Audio_SoundExists(100000));
    // Existing as a number does not mean there is a sound behind it, so a caller must still check
    // the lookup for null.
    EXPECT_EQ(Audio_LookupSound(200000), nullptr);
    EXPECT_EQ(Audio_LookupSound(300005), nullptr);
    // A voice id counts while its voice plays.
    const int32_t voice = Audio_PlaySoundSimple(0, 1.0, 0);
    EXPECT_GT(voice, kVoiceIdBase); // ids count on from 400001 for the whole process
    EXPECT_TRUE(Audio_SoundExists(voice));
    EXPECT_STREQ(Audio_GetSoundName(voice), "snd0");
    // The immediate stop of a buffer sound takes effect at once: the id is gone without a tick in
    // between.
    Audio_StopVoice(Audio_FindVoice(voice), true);
    EXPECT_FALSE(Audio_SoundExists(voice));
    EXPECT_STREQ(Audio_GetSoundName(voice), "<undefined>");
}

TEST_F(SoundTableTest, LengthFromTheBufferIsStored)
{
    // 16-bit stereo, 176,400 data bytes at 44,100 Hz: one second.
    ASSERT_TRUE(LoadWavSounds({ConstantWav(0, 44100, 44100, 2), ConstantWav(0, 11025, 22050)}));
    // The query works the length out and keeps it in the sound, replacing the -1. The second sound
    // has 11,025 frames at 22,050 Hz, hence 0.5.
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(0), 1.0f);
    EXPECT_FLOAT_EQ(Audio_LookupSound(0)->length, 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(1), 0.5f);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(9), -1.0f);
    const int32_t voice = Audio_PlaySoundSimple(1, 1.0, 0);
    // A voice id answers with the length of the sound it plays.
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(voice), 0.5f);
}

TEST_F(SoundTableTest, WithTheAudioOptionClearQueriesGiveTheirDefaults)
{
    ASSERT_TRUE(LoadWavSounds({ConstantWav(0, 480)}));
    // The option is cleared after loading, so sound 0 is in the table and the defaults come from
    // the switch, not from a missing sound.
    g_GameOptions.audioEngineOn = false;
    EXPECT_STREQ(Audio_GetSoundName(0), "<undefined>");
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(0), -1.0f);
    EXPECT_TRUE(Audio_SoundExists(0)); // looks at -noaudio only
    EXPECT_EQ(Audio_PlaySoundSimple(0, 1.0, 0), -1);
    g_CommandLine.audioOn = false;
    EXPECT_FALSE(Audio_SoundExists(0));
    EXPECT_EQ(Audio_GetSoundType(0), -1);
}

TEST_F(SoundTableTest, DamagedChunksAreRefusedWithAMessage)
{
    struct Case
    {
        const char* what;
        std::function<void(CDataFileWriter&)> build;
        const char* message;
    };
    // Each case breaks one bound. The offset 0x7FFFFFF0, for example, is the 2147483632 named in
    // its message, far past the end of a tiny file.
    const std::vector<Case> cases = {
        {"SOND count too large", [](CDataFileWriter& w) { w.Chunk("SOND").U32(1000).U32(0); },
         "SOND chunk: 1000 entries do not fit"},
        {"SOND without a count", [](CDataFileWriter& w) { w.Chunk("SOND").U8(1); }, "SOND chunk has no room"},
        {"SOND entry outside the file", [](CDataFileWriter& w) { w.Chunk("SOND").U32(1).U32(0x7FFFFFF0u); },
         "sound 0 at offset 2147483632 lies outside the file"},
        {"AUDO count too large",
         [](CDataFileWriter& w) {
             // The sound entry is valid, so the load gets as far as the audio table, which claims
             // five entries but has room for one.
             w.Sounds({TestSound{}});
             w.Chunk("AUDO").U32(5).U32(0);
         },
         "AUDO chunk: 5 entries do not fit"},
        {"AUDO entry length past the end",
         [](CDataFileWriter& w) {
             w.Sounds({TestSound{}});
             CChunkBody& body = w.Chunk("AUDO");
             // The entry begins at byte 8, after the count and its own offset. Its length says
             // 65,536 bytes while only four follow.
             body.U32(1).SelfOffset(8).U32(0x10000).U32(0);
         },
         "audio entry 0 of sound snd.wav lies outside the file"},
    };
    for (const Case& c : cases) {
        CDataFileWriter writer;
        c.build(writer);
        EXPECT_FALSE(LoadSounds(writer)) << c.what;
        EXPECT_NE(m_log.find(c.message), std::string::npos) << c.what << ": " << m_log;
    }
}

TEST_F(SoundTableTest, MalformedWavDataLeavesTheSoundSilentWithAMessage)
{
    // The outer RIFF tag is right but the form type is not WAVE, so the image must be refused on
    // its second tag.
    std::vector<uint8_t> notWav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    // The load itself succeeds. The second image is refused too, being 24 bits per sample.
    ASSERT_TRUE(LoadWavSounds({notWav, TestWavImage(1, 8000, 24, {1, 2, 3})}));
    EXPECT_NE(m_log.find("Sound snd0.wav: its audio data is not a PCM RIFF/WAVE image"), std::string::npos) << m_log;
    EXPECT_NE(m_log.find("Sound snd1.wav: its audio data"), std::string::npos) << m_log;
    EXPECT_LE(Audio_LookupSound(0)->audioBuffer, 0);
    // Playing it gives a voice id that does not play.
    const int32_t voice = Audio_PlaySoundSimple(0, 1.0, 0);
    // The caller gets an ordinary id even though nothing sounds, so an id alone is no proof of
    // playing. Asking by sound index gives the same answer.
    EXPECT_GT(voice, kVoiceIdBase);
    EXPECT_FALSE(Audio_IsPlaying(voice));
    EXPECT_FALSE(Audio_IsPlaying(0));
}

} // namespace
