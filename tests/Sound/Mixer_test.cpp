/*
 * Renders short blocks through the software mixer and compares samples, gains and source states
 * with values worked out by hand. The fixture builds a device and a current context, Play gives a
 * source its samples, and MixS16 or MixFloat renders one block with ALu_Mix and then moves the
 * read positions with ALu_AdvanceSources. That order matters, because mixing reads the positions
 * that advancing changes. A test that needs another output format calls Close and then Open again.
 * LastMixTime and AudioTickTime are global, so Open resets them before anything plays.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Sound/ZVOpenAL/ALu.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Clock.h"
#include "support/OutputCapture.h"

namespace {

// A context on a manual device of the given format; blocks are mixed by the test.
class MixerTest : public testing::Test
{
protected:
    void SetUp() override { Open(AL_FORMAT_STEREO16); }
    void TearDown() override { Close(); }
    void Open(ALenum format, int32_t frequency = 48000)
    {
        // The format and rate must be set before the panning table and the context are built: the
        // speaker layout follows from the format, with two channels for stereo, one for mono and
        // six for 5.1.
        m_device = new ALCdevice_struct();
        m_device->format = format;
        m_device->frequency = frequency;
        ALu_BuildPanningTable(m_device);
        m_context = alcCreateContext(m_device, nullptr);
        alcMakeContextCurrent(m_context);
        // With both times at 0 a source played now has no start delay. A stale AudioTickTime later
        // than LastMixTime would push its first frame further into the block.
        LastMixTime = 0;
        AudioTickTime = 0;
        // Reading the error also clears it, so the check in Play can't trip over something left
        // from the setup.
        alGetError();
    }
    void Close()
    {
        // The context is detached before it is destroyed, and the device goes last because the
        // context was created on it.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        delete m_device;
        m_context = nullptr;
        m_device = nullptr;
    }
    // A source playing a buffer of the given samples (kept by the fixture).
    ALuint Play(ALenum format, std::vector<uint8_t> bytes, int32_t rate, bool relative = true)
    {
        // Growing m_data moves the inner vectors but not their heap storage, so the address given
        // to alBufferData stays valid when later calls add more samples.
        m_data.push_back(std::move(bytes));
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, format, m_data.back().data(), static_cast<ALsizei>(m_data.back().size()), rate);
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
        // A relative source at its default position sits at the listener and has no direction, so
        // a stereo device gives each side 1/sqrt(2) of it, about 0.7071.
        alSourcei(s, AL_SOURCE_RELATIVE, relative ? 1 : 0);
        alSourcePlay(s);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        return s;
    }
    static std::vector<uint8_t> Floats(const std::vector<float>& values)
    {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
    static std::vector<uint8_t> S16(const std::vector<int16_t>& values)
    {
        std::vector<uint8_t> bytes(values.size() * 2);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
    std::vector<int16_t> MixS16(int32_t frames)
    {
        // The filler is not 0, so a test that expects silence proves that the mixer wrote zeros
        // and did not just leave the block alone.
        std::vector<int16_t> out(static_cast<size_t>(frames) * m_device->channelCount, 0x5555);
        ALu_Mix(m_device, out.data(), frames);
        ALu_AdvanceSources(m_device, frames);
        return out;
    }
    std::vector<float> MixFloat(int32_t frames)
    {
        // -9 is far outside the test samples, so an unwritten frame can't pass for silence or for
        // a real sample.
        std::vector<float> out(static_cast<size_t>(frames) * m_device->channelCount, -9.0f);
        ALu_Mix(m_device, out.data(), frames);
        ALu_AdvanceSources(m_device, frames);
        return out;
    }
    ALint State(ALuint s)
    {
        ALint v = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    ALCdevice_struct* m_device = nullptr;
    MixerContext* m_context = nullptr;
    std::vector<std::vector<uint8_t>> m_data;
};

TEST_F(MixerTest, PanningTableOfTheStereoLayout)
{
    // The index runs clockwise over a full turn in 512 steps from straight ahead: 128 is 90
    // degrees, 256 is 180, and 384 is 270, which is hard left.
    EXPECT_EQ(m_device->channelCount, 2);
    // Straight ahead: both speakers at cos(pi/4); hard right (128): right speaker only.
    EXPECT_NEAR(m_device->panning[0][MixChannel_FrontLeft], std::cos(0.78539816f), 1e-6);
    EXPECT_NEAR(m_device->panning[0][MixChannel_FrontRight], std::sin(0.78539816f), 1e-6);
    EXPECT_NEAR(m_device->panning[128][MixChannel_FrontRight], 1.0f, 1e-6);
    EXPECT_NEAR(m_device->panning[128][MixChannel_FrontLeft], 0.0f, 1e-6);
    EXPECT_NEAR(m_device->panning[384][MixChannel_FrontLeft], 1.0f, 1e-6);
    // Behind (256) lies between the last and the first speaker through the back.
    EXPECT_NEAR(m_device->panning[256][MixChannel_FrontLeft], m_device->panning[256][MixChannel_FrontRight], 1e-6);
    Close();
    Open(AL_FORMAT_MONO16);
    EXPECT_EQ(m_device->channelCount, 1);
    EXPECT_EQ(m_device->slotKinds[0], MixChannel_FrontCentre);
    // With a single speaker the angle has no effect: index 300, about 211 degrees, still gives it
    // the full gain.
    EXPECT_FLOAT_EQ(m_device->panning[300][MixChannel_FrontCentre], 1.0f);
    Close();
    Open(AL_FORMAT_51CHN16);
    EXPECT_EQ(m_device->channelCount, 6);
    EXPECT_FLOAT_EQ(m_device->panning[0][MixChannel_FrontCentre], 1.0f); // 0 degrees is the centre speaker
    // The low-frequency slot takes no part in panning here, even though it counts as one of the
    // six channels.
    EXPECT_FLOAT_EQ(m_device->panning[0][MixChannel_LowFrequency], 0.0f);
}

TEST_F(MixerTest, SourceGainsFollowPositionDistanceAndCone)
{
    // Not relative, so the listener's position and the distance to it count. The gains are read
    // straight from ALu_ComputeSourceGains and no block is mixed.
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats({0.5f, 0.5f}), 48000, false);
    MixerSource* src = m_context->FindSource(s);
    MixGains g{};
    // In front of the default listener, 2 units away: q = 0, h = 1, inverse-distance clamped A = 0.5.
    alSource3f(s, AL_POSITION, 0.0f, 0.0f, -2.0f);
    // With reference distance and rolloff at 1, two units give 1 / (1 + (2 - 1)) = 0.5. The centre
    // pan then leaves 0.5 * 0.7071 = 0.3536 on each side.
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_NEAR(g.gains[0], 0.5f * std::cos(0.78539816f), 1e-6);
    EXPECT_NEAR(g.gains[1], 0.5f * std::cos(0.78539816f), 1e-6);
    EXPECT_FLOAT_EQ(g.pitchFactor, 1.0f);
    // At the listener: no direction, every slot gets G / sqrt(N).
    alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
    ALu_ComputeSourceGains(src, m_context, m_device, 0.8f, &g);
    EXPECT_NEAR(g.gains[0], 0.8f / std::sqrt(2.0f), 1e-6);
    EXPECT_NEAR(g.gains[1], 0.8f / std::sqrt(2.0f), 1e-6);
    // Hard right, within the reference distance: right slot only.
    alSource3f(s, AL_POSITION, 1.0f, 0.0f, 0.0f);
    // The distance equals the reference of 1, so there is no attenuation and the right slot shows
    // the pure panning gain.
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_NEAR(g.gains[0], 0.0f, 1e-6);
    EXPECT_NEAR(g.gains[1], 1.0f, 1e-6);
    // Distance models at 4 units with reference 1, maximum 10, rolloff 1.
    alSource3f(s, AL_POSITION, 0.0f, 0.0f, -4.0f);
    alSourcef(s, AL_MAX_DISTANCE, 10.0f);
    // Worked at distance 4: inverse gives 1 / (1 + 3) = 0.25, linear gives 1 - 3 / 9 = 0.667, and
    // exponent gives 4 to the power -1 = 0.25. An unknown model value is expected to behave like
    // AL_NONE.
    struct Model
    {
        ALenum model;
        float attenuation;
    } models[] = {
        {AL_NONE, 1.0f},
        {AL_INVERSE_DISTANCE, 0.25f},
        {AL_LINEAR_DISTANCE, 1.0f - 3.0f / 9.0f},
        {AL_EXPONENT_DISTANCE, 0.25f},
        {0x1234, 1.0f},
    };
    for (const Model& m : models) {
        alSourcei(s, AL_DISTANCE_MODEL, m.model);
        ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
        // The source is straight ahead, so both slots carry the same gain and their sum is twice
        // the attenuation times cos(pi/4).
        EXPECT_NEAR(g.gains[0] + g.gains[1], 2.0f * m.attenuation * std::cos(0.78539816f), 1e-5) << m.model;
    }
    // Linear with maximum equal to the reference: no attenuation.
    alSourcei(s, AL_DISTANCE_MODEL, AL_LINEAR_DISTANCE);
    // Here the linear formula would divide by maximum - reference = 0, so this range needs a case
    // of its own.
    alSourcef(s, AL_MAX_DISTANCE, 1.0f);
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_NEAR(g.gains[0], std::cos(0.78539816f), 1e-6);
    // A cone pointing away gives the outer gain; the default 360-degree cone gives 1.
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    // The source is at z = -4 and faces further along -z, so the listener at the origin lies 180
    // degrees off its axis. The default cone still covers that.
    alSource3f(s, AL_DIRECTION, 0.0f, 0.0f, -1.0f);
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_NEAR(g.gains[0], std::cos(0.78539816f), 1e-6);
    alSourcef(s, AL_CONE_INNER_ANGLE, 30.0f);
    alSourcef(s, AL_CONE_OUTER_ANGLE, 90.0f);
    alSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
    // An outer angle of 90 reaches 45 degrees to each side. At 180 degrees the listener is well
    // outside, so the gain is 0.25 * 0.7071 = 0.1768.
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_NEAR(g.gains[0], 0.25f * std::cos(0.78539816f), 1e-6);
    // The listener gain scales everything; no panning puts G in every slot.
    alListenerf(AL_GAIN, 0.5f);
    alSourcei(s, AL_SOURCE_NO_PANNING, 1);
    // An outer gain of 1 takes the cone out of the result, which leaves the listener's 0.5 alone,
    // without the cos(pi/4) share of a panned source.
    alSourcef(s, AL_CONE_OUTER_GAIN, 1.0f);
    ALu_ComputeSourceGains(src, m_context, m_device, 1.0f, &g);
    EXPECT_FLOAT_EQ(g.gains[0], 0.5f);
    EXPECT_FLOAT_EQ(g.gains[1], 0.5f);
}

TEST_F(MixerTest, ResamplingStep)
{
    // The step is a fixed-point number with 14 fraction bits, so 16384 means one source frame per
    // output frame. 44100 / 48000 * 16384 is 15052.8, and the fraction is dropped.
    EXPECT_EQ(ALu_Step(1.0f, 1.0f, 44100, 48000), 15052u);
    EXPECT_EQ(ALu_Step(1.0f, 1.0f, 48000, 48000), 16384u);
    EXPECT_EQ(ALu_Step(1.0f, 0.5f, 48000, 48000), 8192u);
    // Twice the pitch at half the buffer rate cancels out to one frame per frame.
    EXPECT_EQ(ALu_Step(1.0f, 2.0f, 24000, 48000), 16384u);
}

TEST_F(MixerTest, FloatOutputIsExactForARelativeMonoSource)
{
    Close();
    Open(AL_FORMAT_STEREO_FLOAT32);
    Play(AL_FORMAT_MONO_FLOAT32, Floats({0.5f, -0.25f, 1.0f, 0.0f}), 48000);
    // The buffer holds four frames and the block six, so the last two must be silent. The first
    // expected value is 0.5 * 0.7071 = 0.3536 on both sides.
    const std::vector<float> out = MixFloat(6);
    const float e = 1.0f / std::sqrt(2.0f);
    const float expected[6] = {0.5f * e, -0.25f * e, 1.0f * e, 0.0f, 0.0f, 0.0f};
    for (int f = 0; f < 6; ++f) {
        EXPECT_FLOAT_EQ(out[2 * f], expected[f]) << f;
        EXPECT_FLOAT_EQ(out[2 * f + 1], expected[f]) << f;
    }
}

TEST_F(MixerTest, PitchInterpolatesLinearly)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats({0.0f, 1.0f, 0.0f, -1.0f}), 48000);
    // At pitch 0.5 output frame f reads position f / 2. Frame 5 reads 2.5, halfway between 0 and
    // -1, which gives -0.5. Frame 7 reads 3.5, where no next sample exists, so the last sample is
    // held at -1.
    alSourcef(s, AL_PITCH, 0.5f);
    std::vector<float> out = MixFloat(8);
    const float expected[8] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f};
    for (int f = 0; f < 8; ++f)
        EXPECT_FLOAT_EQ(out[f], expected[f]) << f;
    // Reading ran off the end at the last frame: the source stopped, read frame 0.
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(m_context->FindSource(s)->readFrame, 0u);

    // Pitch 2 skips every other frame; the 4-frame buffer ends after two output frames.
    const ALuint fast = Play(AL_FORMAT_MONO_FLOAT32, Floats({0.1f, 0.2f, 0.3f, 0.4f}), 48000);
    // The positions read are 0, 2 and 4. The third is already past the last frame, so it gives
    // silence and the source stops.
    alSourcef(fast, AL_PITCH, 2.0f);
    alSourcei(s, AL_BUFFER, 0);
    out = MixFloat(4);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_FLOAT_EQ(out[1], 0.3f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    EXPECT_EQ(State(fast), AL_STOPPED);
}

TEST_F(MixerTest, LoopingWrapsAndInterpolatesAcrossTheSeam)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats({0.0f, 1.0f}), 48000);
    alSourcei(s, AL_LOOPING, 1);
    alSourcef(s, AL_PITCH, 0.5f);
    // Frame 3 reads position 1.5, between the last sample 1 and the first sample 0, so the blend
    // across the seam is 0.5. After six half steps the position is 3, which wraps to 1 in a
    // two-frame buffer.
    const std::vector<float> out = MixFloat(6);
    const float expected[6] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f};
    for (int f = 0; f < 6; ++f)
        EXPECT_FLOAT_EQ(out[f], expected[f]) << f;
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(m_context->FindSource(s)->readFrame, 1u);
}

TEST_F(MixerTest, GainChangesRampOverTheBlock)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats(std::vector<float>(64, 1.0f)), 48000);
    alSourcei(s, AL_LOOPING, 1);
    // The first block starts at its target: no ramp.
    std::vector<float> out = MixFloat(4);
    for (float x : out)
        EXPECT_FLOAT_EQ(x, 1.0f);
    float applied = 0.0f;
    alGetSourcef(s, AL_GAIN, &applied);
    EXPECT_FLOAT_EQ(applied, 1.0f);
    // The new gain is a target for the next mix. Over four frames it falls from 1 to 0 in steps of
    // a quarter, and the block ends at 0.25 because the target itself is reached at the start of
    // the following block.
    alSourcef(s, AL_GAIN, 0.0f);
    alGetSourcef(s, AL_GAIN, &applied);
    EXPECT_FLOAT_EQ(applied, 1.0f); // reads the gain of the last mix
    out = MixFloat(4);
    const float expected[4] = {1.0f, 0.75f, 0.5f, 0.25f};
    for (int f = 0; f < 4; ++f)
        EXPECT_FLOAT_EQ(out[f], expected[f]) << f;
    out = MixFloat(4); // silent now: the slot is skipped
    for (float x : out)
        EXPECT_FLOAT_EQ(x, 0.0f);
}

TEST_F(MixerTest, StereoSourcesRouteLeftAndRight)
{
    Close();
    Open(AL_FORMAT_STEREO_FLOAT32);
    // The samples are interleaved, so the first pair is the left and right of frame 0. Each side
    // goes to its own speaker, scaled by 1/sqrt(2), with nothing crossing over.
    Play(AL_FORMAT_STEREO_FLOAT32, Floats({0.5f, -0.5f, 0.25f, 0.75f}), 48000);
    const std::vector<float> out = MixFloat(2);
    const float e = 1.0f / std::sqrt(2.0f);
    EXPECT_FLOAT_EQ(out[0], 0.5f * e);
    EXPECT_FLOAT_EQ(out[1], -0.5f * e);
    EXPECT_FLOAT_EQ(out[2], 0.25f * e);
    EXPECT_FLOAT_EQ(out[3], 0.75f * e);
}

TEST_F(MixerTest, SixteenBitOutputClampsAndTruncates)
{
    // No panning: the gain reaches the slots unchanged.
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats({1.0f, -1.0f, 1.5f, -1.5f, 0.99999f, -0.00002f}), 48000);
    alSourcei(s, AL_SOURCE_NO_PANNING, 1);
    const std::vector<int16_t> out = MixS16(6);
    // Samples scale by 32768, so 1.0 would be 32768 and is clamped to 32767, while -1.0 just fits.
    // The last sample becomes about -0.66: truncation gives 0 where rounding would give -1.
    const int16_t expected[6] = {32767, -32768, 32767, -32768, 32767, 0};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(out[2 * f], expected[f]) << f;
        EXPECT_EQ(out[2 * f + 1], expected[f]) << f;
    }
}

TEST_F(MixerTest, SampleReadersOfEachWidth)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    // Eight-bit samples are unsigned with silence at 128: (192 - 128) / 128 = 0.5 and (64 - 128) /
    // 128 = -0.5. The 16-bit ones below are divided by 32768.
    const ALuint a = Play(AL_FORMAT_MONO8, {192, 64}, 48000);
    alSourcei(a, AL_SOURCE_NO_PANNING, 1);
    std::vector<float> out = MixFloat(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    alSourceStop(a);
    const ALuint b = Play(AL_FORMAT_MONO16, S16({16384, -32768}), 48000);
    alSourcei(b, AL_SOURCE_NO_PANNING, 1);
    out = MixFloat(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
}

TEST_F(MixerTest, ASourceWithoutAReaderIsSkippedButFinishesOnTime)
{
    std::vector<uint8_t> doubles(16 * 10, 0); // 10 stereo frames of doubles
    COutputCapture capture(STDOUT_FILENO);
    const ALuint s = Play(AL_FORMAT_STEREO_DOUBLE_EXT, doubles, 48000);
    // Eight of the ten frames pass in this block, so the source still plays. The next block
    // crosses frame 10 and stops it, although nothing was heard from it.
    const std::vector<int16_t> out = MixS16(8);
    EXPECT_EQ(State(s), AL_PLAYING);
    MixS16(8);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("no mixing function for 2 source channels 8 source bytes\n"), std::string::npos);
    for (int16_t x : out)
        EXPECT_EQ(x, 0);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(MixerTest, QueuedSourceMovesThroughItsBuffersAndStops)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    m_data.push_back(Floats({0.1f, 0.2f, 0.3f}));
    m_data.push_back(Floats({0.4f, 0.5f}));
    ALuint buffers[2], s = 0;
    alGenBuffers(2, buffers);
    alBufferData(buffers[0], AL_FORMAT_MONO_FLOAT32, m_data[0].data(), 12, 48000);
    alBufferData(buffers[1], AL_FORMAT_MONO_FLOAT32, m_data[1].data(), 8, 48000);
    alGenSources(1, &s);
    alSourcei(s, AL_SOURCE_NO_PANNING, 1);
    alSourceQueueBuffers(s, 2, buffers);
    alSourcePlay(s);
    // The first buffer ends after three frames, and the fourth must come from the second buffer
    // within the same block, with no gap.
    std::vector<float> out = MixFloat(4);
    const float expected[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int f = 0; f < 4; ++f)
        EXPECT_FLOAT_EQ(out[f], expected[f]) << f;
    ALint processed = 0;
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 1);
    out = MixFloat(4);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_EQ(State(s), AL_STOPPED);
    const MixerSource* src = m_context->FindSource(s);
    EXPECT_EQ(src->readFrame, 0u);
    // At the end of the queue no buffer is current, yet both stay attached and count as processed.
    EXPECT_EQ(src->current, nullptr);
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 2);
}

TEST_F(MixerTest, PlayStampDelaysTheStartWithinTheBlock)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    LastMixTime = 1000000;
    // Both times are in microseconds, and the stamp is taken at play, so they must be set before
    // Play. The 5000 between them are 0.005 * 48000 = 240 silent frames.
    AudioTickTime = 1005000; // played 5 ms after the last mix
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats(std::vector<float>(4800, 1.0f)), 48000);
    alSourcei(s, AL_SOURCE_NO_PANNING, 1);
    std::vector<float> out(1600, -1.0f);
    // Mix and advance are called separately here to look at delayedStartFrames in between. It
    // holds the part of the block that was heard, 1600 - 240 = 1360, and the source then advances
    // by that and not by 1600.
    ALu_Mix(m_device, out.data(), 1600);
    EXPECT_FLOAT_EQ(out[239], 0.0f);
    EXPECT_FLOAT_EQ(out[240], 1.0f);
    EXPECT_EQ(m_context->FindSource(s)->delayedStartFrames, 1360);
    ALu_AdvanceSources(m_device, 1600);
    EXPECT_EQ(m_context->FindSource(s)->readFrame, 1360u);
    // A source played before the last mix starts at frame 0.
    LastMixTime = 2000000;
    AudioTickTime = 1990000;
    alSourceStop(s);
    alSourcePlay(s);
    ALu_Mix(m_device, out.data(), 1600);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_EQ(m_context->FindSource(s)->delayedStartFrames, 0);
    // A buffer at another rate waits the same time: 5 ms are 240 frames of the 48 kHz block.
    LastMixTime = 3000000;
    AudioTickTime = 3005000;
    const ALuint slow = Play(AL_FORMAT_MONO_FLOAT32, Floats(std::vector<float>(4800, 1.0f)), 24000);
    alSourcei(slow, AL_SOURCE_NO_PANNING, 1);
    // The first source is still playing and would fill the 240 frames that must be silent, so it
    // is stopped before the slow one is mixed.
    alSourceStop(s);
    ALu_Mix(m_device, out.data(), 1600);
    EXPECT_FLOAT_EQ(out[239], 0.0f);
    EXPECT_FLOAT_EQ(out[240], 1.0f);
    // The count is in output frames. In source frames at half the rate it would have been 680.
    EXPECT_EQ(m_context->FindSource(slow)->delayedStartFrames, 1360);
}

TEST_F(MixerTest, HighPitchOverALongBlockAdvancesWithoutOverflow)
{
    // 256 x pitch, 44,100 Hz on 48,000 Hz: 3,853,516 steps per frame; 1,600 frames overflow 32 bits.
    std::vector<uint8_t> bytes(4u * 400000u, 0);
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, std::move(bytes), 44100);
    alSourcef(s, AL_PITCH, 256.0f);
    MixFloat(1600);
    // The step is held in 64 bits because step * 1600 is 6,165,625,600. Shifted right by 14 that
    // is frame 376,319, still inside the 400,000-frame buffer; wrapped to 32 bits it would give
    // 114,175.
    const uint64_t step = ALu_Step(1.0f, 256.0f, 44100, 48000);
    EXPECT_EQ(m_context->FindSource(s)->readFrame, static_cast<uint32_t>(step * 1600 >> 14));
}

TEST_F(MixerTest, MaskedSourcesAreNotHeardButMoveOn)
{
    Close();
    Open(AL_FORMAT_MONO_FLOAT32);
    // The source is played while the mask is 2 and mixed while it is 1. The two share no bit, so
    // it stays silent, but its position still moves by the four frames.
    alSetPlayMask(2);
    const ALuint s = Play(AL_FORMAT_MONO_FLOAT32, Floats(std::vector<float>(16, 1.0f)), 48000);
    alSetPlayMask(1);
    const std::vector<float> out = MixFloat(4);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_EQ(m_context->FindSource(s)->readFrame, 4u);
}

} // namespace
