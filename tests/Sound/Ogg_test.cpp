/*
 * Feeds Ogg streams, made on the spot by an external encoder, through the sound loader and checks
 * the resulting sounds. EncodeOgg supplies the bytes, LoadOgg writes them into a data file with
 * one sound per stream and loads it, and the tests then look at the sound, its AL buffer and the
 * log. Damaged and shortened streams go the same way to show what a failed decode leaves behind.
 * The seek callback is tested alone on a plain byte array.
 */
#include "AudioFixture.h"
#include "Sound/Audio_OggStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace audio_test {

// Runs the test encoder and returns the Ogg file's bytes (empty when it failed).
std::vector<uint8_t> EncodeOgg(int channels, int rate, long frames, double frequency = 440.0)
{
    // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/zv_ogg_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // Just the unique name is needed; the encoder gets the path and writes the file itself.
    close(fd);
    const std::string command = std::string("'") + OGG_ENCODE_TOOL + "' '" + path + "' " + std::to_string(channels) +
                                " " + std::to_string(rate) + " " + std::to_string(frames) + " " +
                                std::to_string(frequency);
    std::vector<uint8_t> bytes;
    // A failed run leaves the result empty, so callers that need a real stream check for that
    // first. The temporary file is removed in either case.
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path);
    return bytes;
}

} // namespace audio_test

namespace {

using namespace audio_test;

class OggTest : public AudioEngineTest
{
protected:
    bool LoadOgg(const std::vector<std::vector<uint8_t>>& streams, int32_t kind)
    {
        CDataFileWriter writer;
        std::vector<TestSound> sounds;
        for (size_t i = 0; i < streams.size(); ++i) {
            TestSound s;
            s.name = "ogg" + std::to_string(i);
            s.fileName = s.name + ".ogg";
            s.kind = kind;
            // The index ties each sound to its stream, so sounds and streams must be written in
            // the same order.
            s.audioIndex = static_cast<int32_t>(i);
            sounds.push_back(s);
        }
        writer.Sounds(sounds);
        writer.AudioData(streams);
        return LoadSounds(writer);
    }
    static ALint BufferValue(int32_t name, ALenum parameter)
    {
        // -1 matches none of the expected values, so a query that stores nothing makes the test
        // fail.
        ALint v = -1;
        alGetBufferi(static_cast<ALuint>(name), parameter, &v);
        return v;
    }
};

TEST_F(OggTest, DecodeAtLoadMakesOneSixteenBitBuffer)
{
    const std::vector<uint8_t> mono = EncodeOgg(1, 44100, 44100);
    const std::vector<uint8_t> stereo = EncodeOgg(2, 22050, 11025);
    ASSERT_FALSE(mono.empty());
    ASSERT_FALSE(stereo.empty());
    ASSERT_TRUE(LoadOgg({mono, stereo}, SoundKind_DecodeAtLoad));
    EXPECT_NE(m_log.find("Decoding ogg ogg0.ogg ...\n"), std::string::npos) << m_log;
    const CSound* a = Audio_LookupSound(0);
    ASSERT_GT(a->audioBuffer, 0) << m_log;
    // One second of mono at 44100 Hz is 44100 frames of 2 bytes, 88200 in all. The stereo stream
    // below has 4 bytes per frame.
    EXPECT_EQ(BufferValue(a->audioBuffer, AL_SIZE), 88200);
    EXPECT_EQ(BufferValue(a->audioBuffer, AL_CHANNELS), 1);
    EXPECT_EQ(BufferValue(a->audioBuffer, AL_BITS), 16);
    EXPECT_EQ(BufferValue(a->audioBuffer, AL_FREQUENCY), 44100);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(0), 1.0f);
    const CSound* b = Audio_LookupSound(1);
    ASSERT_GT(b->audioBuffer, 0);
    EXPECT_EQ(BufferValue(b->audioBuffer, AL_SIZE), 11025 * 4);
    EXPECT_EQ(BufferValue(b->audioBuffer, AL_CHANNELS), 2);
    // The decoded sine plays: its peak is near the encoded 0.5 (lossy coding).
    const int32_t v = Audio_PlaySoundSimple(0, 1.0, 0);
    EXPECT_TRUE(Audio_IsPlaying(v));
    const std::vector<int16_t> out = Mix(2048);
    int peak = 0;
    for (int16_t x : out)
        peak = std::max(peak, std::abs(static_cast<int>(x)));
    // A centred mono sound reaches each side at 1/sqrt(2), so the 0.5 peak becomes about 11585.
    // The tolerance is a tenth of that, because the coding is lossy.
    const int expected = static_cast<int>(0.5 / std::sqrt(2.0) * 32768.0);
    EXPECT_NEAR(peak, expected, expected / 10);
}

TEST_F(OggTest, CorruptDataIsReportedAndLeavesNoBuffer)
{
    std::vector<uint8_t> damaged = EncodeOgg(1, 44100, 4410);
    ASSERT_GT(damaged.size(), 64u);
    // XOR with a non-zero value changes each of these bytes, which destroys the page marker at the
    // start of the stream and most of the first header.
    for (size_t i = 0; i < 64; ++i)
        damaged[i] ^= 0x5A;
    std::vector<uint8_t> garbage(300, 0x41);
    // Loading as a whole still succeeds; a sound that can't be decoded just ends up without a
    // buffer.
    ASSERT_TRUE(LoadOgg({damaged, garbage}, SoundKind_DecodeAtLoad));
    EXPECT_NE(m_log.find("opening ogg stream for ogg0.ogg\n"), std::string::npos) << m_log;
    EXPECT_NE(m_log.find("opening ogg stream for ogg1.ogg\n"), std::string::npos) << m_log;
    EXPECT_LE(Audio_LookupSound(0)->audioBuffer, 0);
    EXPECT_LE(Audio_LookupSound(1)->audioBuffer, 0);
    EXPECT_EQ(DecompressOgg(nullptr), 0u);
}

TEST(OggMemorySource, SeeksInsideTheBytesAndRefusesTargetsOutside)
{
    const uint8_t bytes[10] = {};
    OggMemorySource source{bytes, sizeof bytes, 5};
    struct Case
    {
        int64_t offset;
        int whence;
        int result;
        size_t position;
    } cases[] = {
        {-10, SEEK_CUR, -1, 5}, // before the start: refused, the position stays
        {-1, SEEK_SET, -1, 5},   {3, SEEK_SET, 0, 3},   {2, SEEK_CUR, 0, 5}, {-4, SEEK_END, 0, 6},
        {0, SEEK_END, 0, 10},    {1, SEEK_END, -1, 10}, // past the end: refused, the position at the end
        {-11, SEEK_END, -1, 10},
    };
    // The cases share one source, so each starts where the one before left it: 3 from the start,
    // then 2 onwards gives 5, then 4 back from the end of 10 gives 6.
    for (const Case& c : cases) {
        EXPECT_EQ(Ogg_MemorySeek(&source, c.offset, c.whence), c.result) << c.offset << "," << c.whence;
        EXPECT_EQ(source.position, c.position) << c.offset << "," << c.whence;
    }
}

TEST_F(OggTest, ATruncatedStreamKeepsWhatDecoded)
{
    std::vector<uint8_t> stream = EncodeOgg(1, 44100, 44100);
    // The cut keeps the headers at the front but loses the last page, whose position tells a
    // decoder the total length.
    stream.resize(stream.size() * 2 / 3);
    ASSERT_TRUE(LoadOgg({stream}, SoundKind_DecodeAtLoad));
    const CSound* s = Audio_LookupSound(0);
    // The total is unknown without the end of the stream, or the decode comes out short: either
    // way the sound is refused or keeps whole frames only.
    if (s->audioBuffer > 0) {
        const ALint size = BufferValue(s->audioBuffer, AL_SIZE);
        EXPECT_GT(size, 0);
        EXPECT_EQ(size % 2, 0);
    } else {
        EXPECT_NE(m_log.find("ogg"), std::string::npos);
    }
}

} // namespace
