#pragma once
// Output devices of the mixer. A device owns the output format, the speaker layout and panning
// table that the mixer builds for it (ALu.h), and a thread or callback that asks the mixer for
// one block at a time: ALu_Mix, then ALu_AdvanceSources with the same frame count.
//
// alcOpenDevice opens the platform's output device (Backend/Audio/Audio_Device.h, on SDL2 audio)
// and falls back to the null device when that cannot be opened or started: the engine always has a
// device, and sounds run their course silently without audio hardware.

#include <atomic>
#include <cstdint>

#include "Backend/Audio/Audio_Device.h"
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
    // Capture (capture devices only).
    virtual void OpenCapture(int32_t frequency, int32_t bufferSamples)
    {
        (void)frequency;
        (void)bufferSamples;
    }
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual void CaptureSamples(void* destination, int32_t count)
    {
        (void)destination;
        (void)count;
    }
    virtual int32_t AvailableSamples() { return 0; }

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

// The platform's output device, or null when the platform has none: by default the platform's
// output device (SDL2 audio) run by the mixer; tests replace it to simulate a missing or failing
// device.
using OutputDeviceFactory = ALCdevice_struct* (*)();
void ALC_SetOutputDeviceFactory(OutputDeviceFactory factory);
OutputDeviceFactory ALC_GetOutputDeviceFactory();

// Never null: the platform device, else the null device (with the fallback line on the output
// console).
ALCdevice_struct* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice_struct* device);

constexpr ALenum ALC_DEVICE_SPECIFIER = 0x1005;
constexpr ALenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALenum ALC_CAPTURE_SAMPLES = 0x312;
// ALC_DEVICE_SPECIFIER with a device: "VERodoVA Ruzuzo"; ALC_CAPTURE_DEVICE_SPECIFIER without
// one: the capture device list made afresh (names one after another, each ended by a zero byte,
// the list by an empty name); anything else: null.
const char* alcGetString(ALCdevice_struct* device, ALenum parameter);

// When the context's device reports itself lost, a started null device replaces it and the lost
// one is closed; true when that happened. Called by the audio tick.
bool ALC_ReplaceLostDevice(MixerContext* context);

// ---- Capture -------------------------------------------------------------------------------------------

// A byte ring written by one thread and read by another ("ZVRingBufferMutex"); a ring of S bytes
// holds S - 1.
class RingBuffer
{
public:
    explicit RingBuffer(int32_t size);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    // Copies in what fits; the count taken (the rest is dropped).
    int32_t Write(const void* data, int32_t length);
    // Copies out what is there, up to `length`; the count.
    int32_t Read(void* destination, int32_t length);
    int32_t Available();

private:
    CMutex m_lock{"ZVRingBufferMutex"};
    uint8_t* m_store = nullptr;
    int32_t m_size = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

// The platform's capture devices (Backend/Audio/Audio_Device.h; by default SDL2's, tests install a
// scripted one).
void ALC_SetCaptureBackend(const CaptureBackend* backend);
const CaptureBackend* ALC_GetCaptureBackend();

// Samples kept from one packet at a time: a larger packet is converted in pieces of this size.
constexpr int32_t kCaptureStagingSamples = 2048;

// A device on a name of the last capture list (made by alcGetString); null when the name is not
// on it or the device cannot be opened. Captures 16-bit mono at `frequency` into a ring of
// `bufferSamples` samples.
ALCdevice_struct* alcCaptureOpenDevice(const char* name, int32_t frequency, ALenum format, int32_t bufferSamples);
bool alcCaptureCloseDevice(ALCdevice_struct* device);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
void alcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t count);
void alcGetIntegerv(ALCdevice_struct* device, ALenum parameter, int32_t size, int32_t* out);
