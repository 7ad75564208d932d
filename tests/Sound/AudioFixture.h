#pragma once
// Test support of the audio engine: a manual output device (no thread: a test mixes blocks when
// it wants), an engine started on it, and data files with SOND and AUDO chunks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Option/Option_Chunk.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ALCdevice.h"
#include "Sound/ZVOpenAL/ALu.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Clock.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace audio_test {

// A clock that stands still unless the test moves it, so that play stamps never fall after the
// last mixed block however slowly the test runs.
class StillClock : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return now; }
    void SleepMicroseconds(int64_t microseconds) override { now += microseconds; }
    int64_t now = 1000000;
};

// Plays nothing by itself: tests call Mix to run blocks.
struct ManualDevice : ALCdevice_struct
{
};

inline ALCdevice_struct* MakeManualDevice() { return new ManualDevice(); }

// Mixes `blocks` blocks of `frames` frames on the current context's device and returns the last
// block's samples.
inline std::vector<int16_t> Mix(int32_t frames, int blocks = 1)
{
    ALCdevice_struct* device = alcGetCurrentContext()->device;
    std::vector<int16_t> out(static_cast<size_t>(frames) * device->channelCount);
    for (int i = 0; i < blocks; ++i) {
        ALu_Mix(device, out.data(), frames);
        ALu_AdvanceSources(device, frames);
    }
    return out;
}

// A running audio engine on a manual device, with the audio switches on.
class AudioEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedFactory = ALC_GetOutputDeviceFactory();
        ALC_SetOutputDeviceFactory(MakeManualDevice);
        g_CommandLine.audioOn = true;
        g_GameOptions.audioEngineOn = true;
        LastMixTime = 0;
        AudioTickTime = 0;
        Audio_Init();
        alGetError();
    }
    void TearDown() override
    {
        Audio_FreeSounds();
        Audio_Shutdown();
        AudioGroup_Shutdown();
        Audio_CloseOutput();
        ALC_SetOutputDeviceFactory(m_savedFactory);
        g_CommandLine.audioOn = true;
        g_GameOptions.audioEngineOn = false;
    }

    // Reads the SOND and AUDO chunks of the writer's file (kept alive by the fixture) and prepares
    // the sounds; false when a reader refused its chunk.
    bool LoadSounds(const CDataFileWriter& writer, bool prepare = true)
    {
        m_file = writer.Build();
        const uint32_t size = static_cast<uint32_t>(m_file.size());
        uint32_t offset = 8;
        DataFileChunk chunk;
        bool ok = true;
        COutputCapture quiet(STDOUT_FILENO);
        while (DataFile_NextChunk(m_file.data(), size, &offset, &chunk) == DataFileStep::Chunk) {
            if (chunk.tag == DataFile_MakeTag("SOND"))
                ok = ok && Audio_Load(chunk.body, chunk.length, m_file.data(), size);
            else if (chunk.tag == DataFile_MakeTag("AUDO"))
                ok = ok && Audio_WAVs(chunk.body, chunk.length, m_file.data(), size, 0);
            else if (chunk.tag == DataFile_MakeTag("AGRP"))
                ok = ok && AudioGroup_Load(chunk.body, chunk.length, m_file.data(), size);
        }
        if (ok && prepare)
            Audio_PrepareAllSounds();
        m_log = quiet.Finish();
        return ok;
    }

    // A file of sounds, each with its own WAV image at the same index.
    bool LoadWavSounds(const std::vector<std::vector<uint8_t>>& images)
    {
        CDataFileWriter writer;
        std::vector<TestSound> sounds;
        for (size_t i = 0; i < images.size(); ++i) {
            TestSound s;
            s.name = "snd" + std::to_string(i);
            s.fileName = s.name + ".wav";
            s.audioIndex = static_cast<int32_t>(i);
            sounds.push_back(s);
        }
        writer.Sounds(sounds);
        writer.AudioData(images);
        return LoadSounds(writer);
    }

    static ALuint SourceOfVoice(int32_t voiceId)
    {
        CAudioVoice* v = Audio_FindVoice(voiceId);
        return v != nullptr ? Audio_SourceName(v->sourceIndex) : 0;
    }
    static ALint SourceState(ALuint source)
    {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }

    OutputDeviceFactory m_savedFactory = nullptr;
    std::vector<uint8_t> m_file;
    std::string m_log;
};

// A constant mono 16-bit sound of `frames` frames.
inline std::vector<uint8_t> ConstantWav(int16_t value, size_t frames, uint32_t rate = 48000, uint16_t channels = 1)
{
    return TestWavImage(channels, rate, 16, std::vector<int16_t>(frames * channels, value));
}

} // namespace audio_test
