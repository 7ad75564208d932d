#include "Backend/SDL/SDL_Audio.h"

#include <SDL.h>

#include <cstring>

#include "Sound/ZVOpenAL/ALCdevice.h"
#include "Sound/ZVOpenAL/ALu.h"

namespace {

struct ALCdevice_sdl : ALCdevice_struct
{
    SDL_AudioDeviceID id = 0;
    bool subsystem = false;
    bool started = false;

    ~ALCdevice_sdl() override { Close(); }

    static void Callback(void* userData, Uint8* stream, int length)
    {
        ALCdevice_sdl* device = static_cast<ALCdevice_sdl*>(userData);
        std::memset(stream, 0, static_cast<size_t>(length));
        const int frameBytes = AL_FormatBytesPerSample(device->format) * device->channelCount;
        const int32_t frames = frameBytes > 0 ? length / frameBytes : 0;
        if (frames <= 0)
            return;
        ALu_Mix(device, stream, frames);
        ALu_AdvanceSources(device, frames);
    }

    void OpenPlayback(const char* name) override
    {
        (void)name;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        subsystem = true;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = 48000;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = Callback;
        want.userdata = this;
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (id == 0 || have.freq <= 0) {
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        format = AL_FORMAT_STEREO16;
        frequency = have.freq;
        updateSize = have.samples;
    }

    void StartPlayback() override
    {
        if (id == 0) {
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        SDL_PauseAudioDevice(id, 0);
        started = true;
    }

    void StopPlayback() override
    {
        if (id != 0)
            SDL_PauseAudioDevice(id, 1);
        started = false;
    }

    void ClosePlayback() override { Close(); }

    bool IsLost() override { return started && id != 0 && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; }

    void Close()
    {
        if (id != 0) {
            SDL_CloseAudioDevice(id); // waits for a running callback
            id = 0;
        }
        if (subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem = false;
        }
        started = false;
    }
};

} // namespace

ALCdevice_struct* SDLAudio_CreateOutputDevice() { return new ALCdevice_sdl(); }

// ---- Capture ---------------------------------------------------------------------------------------

namespace {

struct SDLCapture
{
    SDL_AudioDeviceID id = 0;
    CapturePacketFn onPacket = nullptr;
    void* user = nullptr;
    int channels = 1;
    int frameBytes = 4;
};

void CaptureCallback(void* userData, Uint8* stream, int length)
{
    SDLCapture* capture = static_cast<SDLCapture*>(userData);
    if (capture->onPacket != nullptr && capture->frameBytes > 0)
        capture->onPacket(capture->user, stream, length / capture->frameBytes, false);
}

int32_t ListCaptureDevices(char* out, size_t size)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return 0;
    const int count = SDL_GetNumAudioDevices(1);
    size_t used = 0;
    int32_t listed = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name == nullptr)
            continue;
        const size_t length = std::strlen(name);
        if (used + length + 1 >= size)
            break;
        std::memcpy(out + used, name, length + 1);
        used += length + 1;
        ++listed;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return listed;
}

void* OpenCapture(const char* name, const CaptureFormat& want, CaptureFormat* have, CapturePacketFn onPacket,
                  void* user)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return nullptr;
    SDLCapture* capture = new SDLCapture();
    capture->onPacket = onPacket;
    capture->user = user;
    SDL_AudioSpec request{};
    SDL_AudioSpec got{};
    request.freq = want.rate;
    request.format = AUDIO_F32SYS;
    request.channels = static_cast<Uint8>(want.channels);
    request.samples = 1024;
    request.callback = CaptureCallback;
    request.userdata = capture;
    capture->id = SDL_OpenAudioDevice(name, 1, &request, &got,
                                      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (capture->id == 0 || got.channels < 1 || got.channels > 2) {
        if (capture->id != 0)
            SDL_CloseAudioDevice(capture->id);
        delete capture;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    capture->channels = got.channels;
    capture->frameBytes = 4 * got.channels;
    *have = CaptureFormat{got.freq, got.channels, 32};
    SDL_PauseAudioDevice(capture->id, 0);
    return capture;
}

void CloseCapture(void* handle)
{
    SDLCapture* capture = static_cast<SDLCapture*>(handle);
    if (capture == nullptr)
        return;
    SDL_CloseAudioDevice(capture->id); // waits for a running callback
    delete capture;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const CaptureBackend kSDLCapture = {ListCaptureDevices, OpenCapture, CloseCapture};

} // namespace

const CaptureBackend* SDLAudio_CaptureBackend() { return &kSDLCapture; }
