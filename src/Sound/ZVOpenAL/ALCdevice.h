#pragma once
// Output devices of the mixer. A device owns the output format, the speaker layout and panning
// table that the mixer builds for it (ALu.h), and a thread or callback that asks the mixer for
// one block at a time: ALu_Mix, then ALu_AdvanceSources with the same frame count.
//
// alcOpenDevice opens the platform's output device (an SDL2 audio device, src/Backend/SDL) and
// falls back to the null device when that cannot be opened or started: the engine always has a
// device, and sounds run their course silently without audio hardware.

#include <atomic>
#include <cstdint>

#include "Sound/ZVOpenAL/ZVOpenAL.h"

class CThread;

constexpr int32_t kPanningPositions = 512;

struct ALCdevice_struct
{
    ALCdevice_struct() = default;
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    virtual void OpenPlayback(const char* name) { (void)name; }
    virtual void ClosePlayback() {}
    virtual void ResetPlayback() {}
    virtual void StartPlayback() {}
    virtual void StopPlayback() {}
    // True once a started device has stopped delivering (unplugged, lost by the system).
    virtual bool IsLost() { return false; }

    ALenum format = AL_FORMAT_STEREO16;
    int32_t frequency = 48000;
    int32_t updateSize = 1600;
    uint32_t mask = 1;
    int32_t channelCount = 2;
    int32_t slotKinds[MixChannel_Count] = {MixChannel_FrontLeft, MixChannel_FrontRight};
    float panning[kPanningPositions][MixChannel_Count] = {};
    CThread* thread = nullptr;
    uint8_t* blockBuffer = nullptr;
};

// Mixes on its own clock and throws the samples away ("ALCdevice_null thread"): every time
// update size frames of time have passed it mixes and advances one block, catching up in whole
// blocks after a stall.
struct ALCdevice_null : ALCdevice_struct
{
    ~ALCdevice_null() override;
    void StartPlayback() override;
    void StopPlayback() override;
    // Blocks mixed so far (tests).
    std::atomic<int64_t> blocksMixed{0};
};

// The platform's output device, or null when the platform has none. Installed by the back-end;
// tests replace it to simulate a missing or failing device.
using OutputDeviceFactory = ALCdevice_struct* (*)();
void ALC_SetOutputDeviceFactory(OutputDeviceFactory factory);
OutputDeviceFactory ALC_GetOutputDeviceFactory();

// Never null: the platform device, else the null device (with the fallback line on the output
// console).
ALCdevice_struct* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice_struct* device);

constexpr ALenum ALC_DEVICE_SPECIFIER = 0x1005;
// ALC_DEVICE_SPECIFIER with a device: "VERodoVA Ruzuzo"; anything else: null.
const char* alcGetString(ALCdevice_struct* device, ALenum parameter);

// When the context's device reports itself lost, a started null device replaces it and the lost
// one is closed; true when that happened. Called by the audio tick.
bool ALC_ReplaceLostDevice(MixerContext* context);
