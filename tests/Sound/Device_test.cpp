/*
 * Checks how an output device is opened, what happens when that fails, and that a sound played on
 * the result reaches its end. The fixture saves the factory that alcOpenDevice takes its device
 * from and puts it back afterwards, since the setting outlives a test. Tests that play sounds go
 * through Open, which leaves a device and a current context for PlaysToTheEnd; the fallback test
 * opens and closes its own devices.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Thread.h"
#include "Sound/ZVOpenAL/ALCdevice.h"
#include "Sound/ZVOpenAL/ALu.h"
#include "support/OutputCapture.h"

namespace {

struct FailingDevice : ALCdevice_struct
{
    // Static, because the test cannot reach this device once alcOpenDevice has replaced it; the
    // two counts show whether an opened one was also destroyed.
    static int opened;
    static int destroyed;
    void OpenPlayback(const char*) override
    {
        ++opened;
        AL_SetError(AL_INVALID_VALUE);
    }
    ~FailingDevice() override { ++destroyed; }
};
int FailingDevice::opened = 0;
int FailingDevice::destroyed = 0;

ALCdevice_struct* MakeFailing() { return new FailingDevice(); }
ALCdevice_struct* MakeNothing() { return nullptr; }

class DeviceTest : public testing::Test
{
protected:
    void SetUp() override { m_saved = ALC_GetOutputDeviceFactory(); }
    void TearDown() override
    {
        // Null when the test did not call Open, as in the fallback test.
        if (m_context != nullptr) {
            alcCloseDevice(m_device);
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
        }
        ALC_SetOutputDeviceFactory(m_saved);
    }
    // Opens the device and a current context on it.
    void Open()
    {
        COutputCapture capture(STDOUT_FILENO);
        m_device = alcOpenDevice(nullptr);
        m_log = capture.Finish();
        m_context = alcCreateContext(m_device, nullptr);
        alcMakeContextCurrent(m_context);
    }
    // Plays `frames` frames of silence and waits (at most 5 s) for the source to stop.
    bool PlaysToTheEnd(int32_t frames)
    {
        m_samples.assign(static_cast<size_t>(frames), 0);
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        // The size is in bytes: a mono frame is one 16-bit sample, so 4800 frames make 9600 bytes
        // and last 100 ms at 48000 Hz.
        alBufferData(b, AL_FORMAT_MONO16, m_samples.data(), frames * 2, 48000);
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
        alSourcePlay(s);
        for (int i = 0; i < 5000; ++i) {
            ALint state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            if (state == AL_STOPPED)
                return true;
            Thread_SleepMs(1);
        }
        return false;
    }
    OutputDeviceFactory m_saved = nullptr;
    ALCdevice_struct* m_device = nullptr;
    MixerContext* m_context = nullptr;
    std::string m_log;
    // Held by the fixture, so the samples outlive PlaysToTheEnd, which returns without deleting
    // its source or buffer.
    std::vector<int16_t> m_samples;
};

TEST_F(DeviceTest, AFailingOutputDeviceFallsBackToTheNullDevice)
{
    const char* fallback = "Could not initialize audio output device.  Falling back to use dummy output.\n";
    for (OutputDeviceFactory factory : {MakeFailing, MakeNothing}) {
        FailingDevice::opened = FailingDevice::destroyed = 0;
        ALC_SetOutputDeviceFactory(factory);
        COutputCapture capture(STDOUT_FILENO);
        ALCdevice_struct* device = alcOpenDevice(nullptr);
        const std::string log = capture.Finish();
        ASSERT_NE(device, nullptr);
        EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
        EXPECT_NE(log.find(fallback), std::string::npos);
        // With MakeFailing the device must be destroyed after its failed open; with MakeNothing
        // both counts stay 0.
        EXPECT_EQ(FailingDevice::opened, FailingDevice::destroyed);
        // The error raised in OpenPlayback must not reach the caller once the fallback has
        // succeeded.
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "VERodoVA Ruzuzo");
        EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
        EXPECT_TRUE(alcCloseDevice(device));
    }
}

TEST_F(DeviceTest, TheNullDevicePlaysSoundsToTheirEndInRealTime)
{
    ALC_SetOutputDeviceFactory(MakeNothing);
    Open();
    auto* null = dynamic_cast<ALCdevice_null*>(m_device);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->frequency, 48000);
    EXPECT_EQ(null->updateSize, 1600);
    EXPECT_TRUE(PlaysToTheEnd(4800));
    // 4800 frames fill three updates of 1600.
    EXPECT_GE(null->blocksMixed.load(), 3);
}

TEST_F(DeviceTest, TheSdlDeviceOpensOnTheDummyDriverAndPlays)
{
    // CTest's environment list for these tests does not reach SDL (it is set as one property
    // value per entry); the dummy driver is asked for here so no sound hardware is touched.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Open();
    ASSERT_NE(m_device, nullptr);
    // The null device would play the sound as well, so this type check is what shows that SDL's
    // device was opened.
    EXPECT_EQ(dynamic_cast<ALCdevice_null*>(m_device), nullptr) << m_log;
    EXPECT_EQ(m_device->channelCount, 2);
    EXPECT_GT(m_device->frequency, 0);
    EXPECT_TRUE(PlaysToTheEnd(2400));
    // A lost device is replaced by the null device; a healthy one is kept.
    EXPECT_FALSE(ALC_ReplaceLostDevice(m_context));
}

} // namespace
