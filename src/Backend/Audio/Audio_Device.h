#pragma once
// The platform's audio devices as the mixer uses them. An output device plays what a mix
// callback writes: the device opens in the format it reports, and on its own thread asks for one
// buffer at a time, handing the callback the buffer zeroed. A capture back-end lists the capture
// endpoints and delivers each one's packets of interleaved frames on its own thread.

#include <cstddef>
#include <cstdint>

// Fills `bytes` bytes of interleaved frames (zeroed before the call) in the device's format.
using AudioMixFn = void (*)(void* user, uint8_t* buffer, int32_t bytes);

// What an opened output device plays: interleaved signed 16-bit frames of `channels` channels
// at `frequency` frames a second, asked for `blockFrames` frames at a time.
struct AudioOutputFormat
{
    int32_t frequency;
    int32_t channels;
    int32_t blockFrames;
};

class AudioOutputDevice
{
public:
    virtual ~AudioOutputDevice() = default;
    // Opens the device asking for 16-bit stereo at 48,000 Hz (the device may give another rate)
    // with `mix` as its callback; false when there is no device to open.
    virtual bool Open(AudioMixFn mix, void* user, AudioOutputFormat* format) = 0;
    // Starts the callbacks; false when the device is not open.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Closes the device; no callback runs after it returns.
    virtual void Close() = 0;
    // True once a started device has stopped delivering (unplugged, lost by the system).
    virtual bool IsLost() = 0;
};

// A capture packet's format.
struct CaptureFormat
{
    int32_t rate;
    int32_t channels;
    int32_t bits; // 16: signed integers; 32: floats
};
// Called on the back-end's thread with each packet of interleaved frames.
using CapturePacketFn = void (*)(void* user, const void* frames, int32_t frameCount, bool silent);
struct CaptureBackend
{
    // Writes the device names one after another, each ended by a zero byte (at most `size` bytes
    // in all); the number of names.
    int32_t (*listDevices)(char* out, size_t size);
    // Opens the named device asking for `want`; the format it delivers goes to *have. A handle,
    // or null when the device cannot be opened. Packets start arriving at once.
    void* (*open)(const char* name, const CaptureFormat& want, CaptureFormat* have, CapturePacketFn onPacket,
                  void* user);
    // Stops the packets (none arrives after it returns) and closes the device.
    void (*close)(void* handle);
};
