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
