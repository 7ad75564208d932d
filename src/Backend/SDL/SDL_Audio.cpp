#include "Backend/SDL/SDL_Audio.h"

#include <SDL.h>

#include <cstring>

namespace {

class SDLOutputDevice : public AudioOutputDevice
{
public:
    ~SDLOutputDevice() override { Close(); }

    bool Open(AudioMixFn mix, void* user, AudioOutputFormat* format) override
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        m_subsystem = true;
        m_mix = mix;
        m_user = user;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = 48000;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = Callback;
        want.userdata = this;
        m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (m_id == 0 || have.freq <= 0)
            return false;
        *format = AudioOutputFormat{have.freq, 2, have.samples};
        return true;
    }

    bool Start() override
    {
        if (m_id == 0)
            return false;
        SDL_PauseAudioDevice(m_id, 0);
        m_started = true;
        return true;
    }

    void Stop() override
    {
        if (m_id != 0)
            SDL_PauseAudioDevice(m_id, 1);
        m_started = false;
    }

    void Close() override
    {
        if (m_id != 0) {
            SDL_CloseAudioDevice(m_id); // waits for a running callback
            m_id = 0;
        }
        if (m_subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            m_subsystem = false;
        }
        m_started = false;
    }

    bool IsLost() override { return m_started && m_id != 0 && SDL_GetAudioDeviceStatus(m_id) == SDL_AUDIO_STOPPED; }

private:
    static void Callback(void* userData, Uint8* stream, int length)
    {
        SDLOutputDevice* device = static_cast<SDLOutputDevice*>(userData);
        std::memset(stream, 0, static_cast<size_t>(length));
        if (device->m_mix != nullptr && length > 0)
            device->m_mix(device->m_user, stream, length);
    }

    SDL_AudioDeviceID m_id = 0;
    bool m_subsystem = false;
    bool m_started = false;
    AudioMixFn m_mix = nullptr;
    void* m_user = nullptr;
};

} // namespace

AudioOutputDevice* SDLAudio_CreateOutputDevice() { return new SDLOutputDevice(); }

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
