/*
 * Drives the OpenAL-style calls against a context on a plain device and checks stored values,
 * source states and error codes. The fixture makes a fresh context current for each of its tests;
 * sources and buffers are created in it by name, changed through the al calls and read back
 * through getters or directly from the context. Errors are sticky until alGetError reads them, so
 * the tests read the error right after the call under test. No test here mixes a block, so play
 * positions change only through calls. The last test runs without the fixture to cover the case of
 * no current context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Sound/ZVOpenAL/ALu.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "support/DataFileWriter.h"

namespace {

class ALInterfaceTest : public testing::Test
{
protected:
    // The context needs the device, and the al calls need a current context, hence this order. The
    // final alGetError drops an error left by the setup, so a test starts with none.
    void SetUp() override
    {
        m_device = new ALCdevice_struct();
        ALu_BuildPanningTable(m_device);
        m_context = alcCreateContext(m_device, nullptr);
        alcMakeContextCurrent(m_context);
        alGetError();
    }
    // Undoes the setup in reverse: the context stops being current before it is destroyed, and the
    // device it was created on goes last.
    void TearDown() override
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        delete m_device;
    }
    ALuint Source()
    {
        ALuint s = 0;
        alGenSources(1, &s);
        return s;
    }
    // The size is in bytes, not samples or frames. Errors from alBufferData are left for the test
    // to read.
    ALuint Buffer(ALenum format, const void* data, ALsizei size, ALsizei rate)
    {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, format, data, size, rate);
        return b;
    }
    ALint Geti(ALuint s, ALenum p)
    {
        // An unlikely start value, so a getter that refuses the read and writes nothing cannot
        // pass for a real answer such as 0.
        ALint v = -12345;
        alGetSourcei(s, p, &v);
        return v;
    }
    float Getf(ALuint s, ALenum p)
    {
        float v = -12345.0f;
        alGetSourcef(s, p, &v);
        return v;
    }
    ALCdevice_struct* m_device = nullptr;
    MixerContext* m_context = nullptr;
    // Silence is enough, since positions and sizes are tested, not sound. As 16-bit mono at 44100
    // Hz this is 2 seconds, or 176400 bytes.
    std::vector<int16_t> m_samples = std::vector<int16_t>(88200, 0);
};

TEST_F(ALInterfaceTest, DeletedSourcesComeBackWithTheirNameAndProperties)
{
    ALuint names[5];
    ASSERT_EQ(alGenSources(5, names), 5);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[4], 5u);
    // The gain marks the source that is about to be deleted. Finding 0.3 again under name 5 shows
    // that the old source was reused with its properties, not reset to defaults.
    alSourcef(5, AL_GAIN, 0.3f);
    alDeleteSources(1, &names[4]);
    EXPECT_EQ(m_context->FindSource(5), nullptr);
    ALuint again = 0;
    alGenSources(1, &again);
    EXPECT_EQ(again, 5u);
    EXPECT_FLOAT_EQ(m_context->FindSource(5)->gain, 0.3f);
    // A name not in use is skipped without an error.
    const ALuint unknown = 99;
    alDeleteSources(1, &unknown);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALInterfaceTest, ParameterRangesAndErrors)
{
    const ALuint s = Source();
    struct Case
    {
        ALenum parameter;
        float value;
        ALenum error;
    } cases[] = {
        {AL_PITCH, -1.0f, AL_INVALID_VALUE},         {AL_CONE_OUTER_ANGLE, 361.0f, AL_INVALID_VALUE},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE},       {AL_GAIN, -0.1f, AL_INVALID_VALUE},
        {AL_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE}, {0x1234, 1.0f, AL_INVALID_ENUM},
        {AL_CONE_INNER_ANGLE, 360.0f, AL_NO_ERROR},  {AL_MAX_DISTANCE, 5.0f, AL_NO_ERROR},
    };
    // alGetError also clears the error, so one case cannot leak into the next. The pairs test the
    // limits: 360 degrees is accepted and 361 is not, and an unlisted parameter gives a different
    // error from a bad value.
    for (const Case& c : cases) {
        alSourcef(s, c.parameter, c.value);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.parameter;
    }
    // A refused pitch keeps the old one; 0 is stored as 0.001.
    EXPECT_FLOAT_EQ(Getf(s, AL_PITCH), 1.0f);
    alSourcef(s, AL_PITCH, 0.0f);
    EXPECT_FLOAT_EQ(Getf(s, AL_PITCH), 0.001f);
    // A looping value must be 0 or 1; 2 is refused instead of being taken as true.
    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The error is read once, then cleared.
    alSourcef(s, AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Reads: missing out pointer, unknown name, unlisted parameter.
    alGetSourcei(s, AL_SOURCE_STATE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The 7 must survive both failing reads below: a refused getter leaves the caller's variable
    // alone. Pitch is readable as a float but not through the integer getter.
    ALint v = 7;
    alGetSourcei(77, AL_SOURCE_STATE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetSourcei(s, AL_PITCH, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Geti(s, AL_SOURCE_TYPE), AL_UNDETERMINED);
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_INITIAL);
    EXPECT_EQ(Geti(s, AL_CONE_INNER_ANGLE), 360);
}

TEST_F(ALInterfaceTest, BufferParameterReadsOneAndOffsetsFollowTheState)
{
    const ALuint s = Source();
    const ALuint b = Buffer(AL_FORMAT_MONO16, m_samples.data(), 88200 * 2, 44100);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    EXPECT_EQ(Geti(s, AL_BUFFER), 1);
    // An offset on a stopped source waits for the next play.
    alSourcef(s, AL_SEC_OFFSET, 1.5f);
    alSourcef(s, AL_BYTE_OFFSET, 100.0f);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0);
    EXPECT_EQ(Geti(s, AL_BYTE_OFFSET), 0);
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 66150);
    EXPECT_FLOAT_EQ(Getf(s, AL_SEC_OFFSET), 1.5f);
    // Pause and play keep the frame; stop and play start from 0 and keep the processed count.
    alSourcePause(s);
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 66150);
    // Stopping drops the position, and the earlier offset is not applied a second time: the next
    // play begins at frame 0.
    alSourceStop(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0);
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0);
    // AL_BUFFER only on a stopped or initial source.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceStop(s);
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
}

TEST_F(ALInterfaceTest, QueueAndUnqueue)
{
    const ALuint s = Source();
    const ALuint a = Buffer(AL_FORMAT_MONO16, m_samples.data(), 200, 48000);
    const ALuint b = Buffer(AL_FORMAT_MONO16, m_samples.data(), 200, 48000);
    const ALuint both[2] = {a, b};
    alSourceQueueBuffers(s, 2, both);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
    EXPECT_EQ(Geti(s, AL_BUFFER), 1);
    ALuint out[2] = {};
    // Nothing has been processed yet, so asking for two buffers fails as a whole and both stay
    // queued.
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
    // A queued buffer is not deleted under the mixer.
    alDeleteBuffers(1, &a);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_TRUE(alIsBuffer(a));
    alSourceStop(s); // every queued buffer now counts as processed
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Buffers come back in the order they were queued, and the emptied queue leaves the source
    // with no buffer.
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    // The same delete that failed above now succeeds, since the source no longer holds the
    // buffers.
    alDeleteBuffers(2, both);
    EXPECT_FALSE(alIsBuffer(a));
}

TEST_F(ALInterfaceTest, BufferDataChecks)
{
    ALuint b = 0;
    alGenBuffers(1, &b);
    // A 16-bit stereo frame takes 4 bytes, and 1001 is not a multiple of 4. The next call has a
    // size that divides evenly, so its error comes from the format.
    alBufferData(b, AL_FORMAT_STEREO16, m_samples.data(), 1001, 44100);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alBufferData(b, AL_FORMAT_QUAD16, m_samples.data(), 1000, 44100);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alBufferData(b, AL_FORMAT_MONO16, m_samples.data(), 0, 44100);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // Two 8-byte channels make 16-byte frames, so 1600 bytes are 100 whole frames.
    alBufferData(b, AL_FORMAT_STEREO_DOUBLE_EXT, m_samples.data(), 1600, 22050);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    ALint v = 0;
    alGetBufferi(b, AL_BITS, &v);
    EXPECT_EQ(v, 64);
    alGetBufferi(b, AL_CHANNELS, &v);
    EXPECT_EQ(v, 2);
    alGetBufferi(b, AL_FREQUENCY, &v);
    EXPECT_EQ(v, 22050);
    alGetBufferi(b, AL_SIZE, &v);
    EXPECT_EQ(v, 1600);
    alGetBufferi(b + 50, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    EXPECT_FALSE(alIsBuffer(0));
}

TEST_F(ALInterfaceTest, WavImages)
{
    const std::vector<int16_t> frames = {1, 2, 3, 4};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        bool accepted;
        ALint channels, bits, rate, size;
    };
    // Starts as a valid 52-byte image: 12 bytes of RIFF header, 24 of "fmt " and 16 of "data".
    // Swapping the two chunks leaves their contents intact, so only the order can cause the
    // refusal.
    std::vector<uint8_t> dataFirst = TestWavImage(1, 8000, 16, frames);
    {
        // Move "data" in front of "fmt ": RIFF(12) fmt(24) data(8+8) -> RIFF data fmt.
        std::vector<uint8_t> swapped(dataFirst.begin(), dataFirst.begin() + 12);
        swapped.insert(swapped.end(), dataFirst.begin() + 36, dataFirst.end());
        swapped.insert(swapped.end(), dataFirst.begin() + 12, dataFirst.begin() + 36);
        dataFirst = swapped;
    }
    // The data chunk still announces 8 bytes, but only 5 are left.
    std::vector<uint8_t> truncated = TestWavImage(2, 22050, 16, frames);
    truncated.resize(truncated.size() - 3);
    std::vector<Case> cases = {
        {"mono 16", TestWavImage(1, 8000, 16, frames), true, 1, 16, 8000, 8},
        {"stereo 8", TestWavImage(2, 11025, 8, frames), true, 2, 8, 11025, 4},
        {"odd LIST before data", TestWavImage(1, 8000, 16, frames, {{"LIST", {1, 2, 3}}}), true, 1, 16, 8000, 8},
        {"24-bit", TestWavImage(1, 8000, 24, {}), false, 0, 0, 0, 0},
        {"float tag", TestWavImage(1, 8000, 16, frames, {}, 3), false, 0, 0, 0, 0},
        {"data before fmt", dataFirst, false, 0, 0, 0, 0},
        {"data runs past the end", truncated, false, 0, 0, 0, 0},
        {"not RIFF", std::vector<uint8_t>(40, 'x'), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A refused image gives the name 0. In the LIST case the chunk body has 3 bytes, and RIFF
        // pads chunks to an even length, so a reader that ignores the padding would miss "data".
        const ALuint b = alCreateBufferFromWavImage(c.image.data(), c.image.size());
        EXPECT_EQ(b != 0, c.accepted) << c.what;
        if (b == 0)
            continue;
        ALint v = 0;
        alGetBufferi(b, AL_CHANNELS, &v);
        EXPECT_EQ(v, c.channels) << c.what;
        alGetBufferi(b, AL_BITS, &v);
        EXPECT_EQ(v, c.bits) << c.what;
        alGetBufferi(b, AL_FREQUENCY, &v);
        EXPECT_EQ(v, c.rate) << c.what;
        // The size is that of the samples alone: four samples give 8 bytes at 16 bits and 4 at 8
        // bits. The last check counts back by it, since "data" ends the accepted images: for mono,
        // 52 - 8 = byte 44.
        alGetBufferi(b, AL_SIZE, &v);
        EXPECT_EQ(v, c.size) << c.what;
        // The buffer refers to the image in place.
        EXPECT_EQ(m_context->FindBuffer(b)->data, c.image.data() + c.image.size() - c.size) << c.what;
    }
    EXPECT_EQ(alCreateBufferFromWavImage(nullptr, 0), 0u);
}

TEST_F(ALInterfaceTest, ListenerAndDistanceModel)
{
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The parameter is a known one, but it belongs to sources, so the listener refuses it as an
    // invalid enum.
    alListener3f(AL_DIRECTION, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // The first three numbers are the forward vector and the last three the up vector, so the
    // element at index 4 must arrive as up[1].
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    EXPECT_FLOAT_EQ(m_context->listener.forward[2], 1.0f);
    EXPECT_FLOAT_EQ(m_context->listener.up[1], 1.0f);
    alDistanceModel(0xD007);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDistanceModel(AL_LINEAR_DISTANCE);
    EXPECT_EQ(m_context->distanceModel, AL_LINEAR_DISTANCE);
}

TEST(ALNoContextTest, EntryPointsDoNothingWithoutAContext)
{
    // Clears the current context explicitly, so the result does not depend on which test ran
    // before. Without a context there is nowhere to keep an error, and alGetError reports none.
    alcMakeContextCurrent(nullptr);
    ALuint s = 0;
    EXPECT_EQ(alGenSources(1, &s), 0);
    EXPECT_FALSE(alIsBuffer(1));
    alSourcePlay(1);
    alSourcef(1, AL_GAIN, 1.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

} // namespace
