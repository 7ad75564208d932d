// Start-up of the audio engine, the listener and falloff model, the channel count and the
// per-frame tick.

#include "Sound/Audio_Main.h"

#include <vector>

#include "Base/Console.h"
#include "Option/Option_Chunk.h"
#include "Code/Async_Queue.h"
#include "Base/CommandLine.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_OggStream.h"
#include "Sound/ZVOpenAL/ALCdevice.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Clock.h"

namespace {

// The audio hardware: the output device and the one context made on it.
struct SoundHardware
{
    // Set together, and only after every step of opening has succeeded, so both are null or both
    // are valid. When a lost device is replaced, the tick fetches the new pointer from the
    // context.
    ALCdevice_struct* device = nullptr;
    MixerContext* context = nullptr;
    void Init()
    {
        if (Audio_NoAudio())
            return;
        const int32_t attributes[1] = {0};
        Audio_OpenOutputContext("", attributes);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("AL Error : %08x(%d)\n", static_cast<unsigned>(error), error);
    }
};
SoundHardware s_hardware;

// Exists from Audio_Init to Audio_Shutdown and stays null while the engine is off, so its users
// check for null.
CAudioListener* s_listener = nullptr;
uint32_t s_globalListenerMask = 1;
int32_t s_falloffModel = 0;
// Indexed by a voice's sourceIndex; the value is the mixer's name for the source, and 0 means
// none.
std::vector<ALuint> s_sourceNames;
int32_t s_channelCount = 128;
// Starts one below the channel count because Audio_Init adds one: 127 + 1 gives the 128 sources of
// the first start-up.
int32_t s_voiceLimit = 127;

// The index is the falloff model number, 0 to 6, which both range checks below rely on.
constexpr ALenum kFalloffModels[7] = {AL_NONE,
                                      AL_INVERSE_DISTANCE,
                                      AL_INVERSE_DISTANCE_CLAMPED,
                                      AL_LINEAR_DISTANCE,
                                      AL_LINEAR_DISTANCE_CLAMPED,
                                      AL_EXPONENT_DISTANCE,
                                      AL_EXPONENT_DISTANCE_CLAMPED};

void PushListener()
{
    if (s_listener == nullptr)
        return;
    const CAudioListener& l = *s_listener;
    alListener3f(AL_POSITION, l.x, l.y, l.z);
    // Reading the error also clears it, so checking after each call lets the message name the
    // value that failed.
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l.vx, l.vy, l.vz);
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error setting listener velocity %d\n", error);
    // The mixer expects the look-at vector first and the up vector after it.
    const float orientation[6] = {l.lookAtX, l.lookAtY, l.lookAtZ, l.upX, l.upY, l.upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error setting listener orientation %d\n", error);
}

// Each source lets go of its buffer before the sources are deleted together. Emptying the name
// list makes Audio_SourceName answer 0, and lets Audio_Init create sources again.
void DeleteSources()
{
    for (ALuint name : s_sourceNames)
        if (name != 0)
            alSourcei(name, AL_BUFFER, 0);
    if (!s_sourceNames.empty())
        alDeleteSources(static_cast<ALsizei>(s_sourceNames.size()), s_sourceNames.data());
    s_sourceNames.clear();
}

} // namespace

// Audio_NoAudio follows the command line alone, while Audio_Off is also true when the game's own
// options turn the engine off.
bool Audio_NoAudio() { return !g_CommandLine.audioOn; }
bool Audio_Off() { return !g_CommandLine.audioOn || !g_GameOptions.audioEngineOn; }

// ---- Listener and falloff ------------------------------------------------------------------------------
CAudioListener* Audio_GetListener() { return s_listener; }
uint32_t Audio_GetGlobalListenerMask() { return s_globalListenerMask; }
void Audio_SetGlobalListenerMask(uint32_t mask) { s_globalListenerMask = mask; }

void Audio_SetMasterGain(float gain)
{
    if (Audio_Off() || s_listener == nullptr)
        return;
    // NaN fails the comparison too, so it becomes 0 just like a negative gain.
    s_listener->gain = gain > 0.0f ? gain : 0.0f;
    alListenerf(AL_GAIN, s_listener->gain);
}

void Audio_SetFalloffModel(int32_t model)
{
    if (Audio_NoAudio())
        return;
    // Remembered even if it is unknown. The mixer then keeps its previous model, and
    // Audio_GetFalloffModelAL answers -1.
    s_falloffModel = model;
    if (model >= 0 && model <= 6)
        alDistanceModel(kFalloffModels[model]);
    else
        g_DebugConsole->Output("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_GetFalloffModel() { return s_falloffModel; }

int32_t Audio_GetFalloffModelAL()
{
    if (s_falloffModel >= 0 && s_falloffModel <= 6)
        return kFalloffModels[s_falloffModel];
    g_DebugConsole->Output("Audio falloff is an unknown model\n");
    return -1;
}

// ---- Start-up and channels -------------------------------------------------------------------------------
bool Audio_OpenOutputContext(const char* deviceName, const int32_t* attributes)
{
    // There is one output at a time; another can be opened only after Audio_CloseOutput.
    if (s_hardware.context != nullptr)
        return false;
    // The two arguments are accepted together or not at all.
    if ((deviceName == nullptr) != (attributes == nullptr))
        return false;
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    MixerContext* context = alcCreateContext(device, nullptr);
    if (context == nullptr) {
        alcCloseDevice(device);
        return false;
    }
    // On failure the context is destroyed before the device it was made on, and s_hardware is left
    // untouched.
    if (!alcMakeContextCurrent(context)) {
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    s_hardware.device = device;
    s_hardware.context = context;
    return true;
}

bool Audio_Init()
{
    s_hardware.Init();
    if (Audio_NoAudio()) {
        // Makes later tests of the option alone agree with the command line.
        g_GameOptions.audioEngineOn = false;
        return true;
    }
    if (!g_GameOptions.audioEngineOn)
        return true;
    // Kept when start-up runs again; its position and orientation are set back below, but its gain
    // is not.
    if (s_listener == nullptr)
        s_listener = new CAudioListener();
    // A start-up that runs again (a restart) keeps the sources it already made.
    if (s_sourceNames.empty())
        Audio_CreateSources(s_voiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    s_listener->x = s_listener->y = s_listener->z = 0.0f;
    // The listener starts at the origin, looking along positive z with positive y as up.
    s_listener->lookAtX = 0.0f;
    s_listener->lookAtY = 0.0f;
    s_listener->lookAtZ = 1.0f;
    s_listener->upX = 0.0f;
    s_listener->upY = 1.0f;
    s_listener->upZ = 0.0f;
    Audio_CheckError("Audio_Init");
    return true;
}

// Expects that no sources exist, since the name list is overwritten. Audio_GetVoiceLimit answers
// count - 1 while OggAudio_Init runs and count afterwards.
void Audio_CreateSources(int32_t count)
{
    s_channelCount = count;
    s_voiceLimit = count - 1;
    // Filled with 0 first, so names that were never generated read as no source.
    s_sourceNames.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
    if (count > 0) {
        alGenSources(count, s_sourceNames.data());
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error creating audio sources %d\n", error);
    }
    OggAudio_Init(4, count);
    s_voiceLimit = count;
    Audio_CheckError("Audio_CreateSources");
}

// Rounds up to a multiple of four, with 4 as the smallest result: 2 gives 4, 30 gives 32 and 32
// stays. Every sound is stopped and every voice record freed when the count changes, while
// emitters remain.
void Audio_SetChannelCount(int32_t count)
{
    if (Audio_Off())
        return;
    if (count < 2)
        count = 2;
    // Close to the top of the range, rounding up would overflow, so the largest multiple of four
    // that fits is used.
    if (count % 4 != 0)
        count = count > 0x7FFFFFF8 ? 0x7FFFFFFC : (count / 4 + 1) * 4;
    // Compared after rounding, so asking for 126 while there are 128 channels interrupts nothing.
    if (count == s_channelCount)
        return;
    g_DebugConsole->Output("Audio setting channel count to %d\n", count);
    // Voices and streams use the sources, so both are shut down before the sources are deleted,
    // and the new set comes last.
    Audio_StopAll(true);
    OggAudio_Shutdown();
    DeleteSources();
    Audio_FreeVoices();
    Audio_CreateSources(count);
}

int32_t Audio_GetChannelCount() { return s_channelCount; }
int32_t Audio_GetVoiceLimit() { return s_voiceLimit; }

// Answers 0 for an index out of range, so a voice with a sourceIndex of -1 needs no check by the
// caller.
uint32_t Audio_SourceName(int32_t sourceIndex)
{
    return sourceIndex >= 0 && sourceIndex < static_cast<int32_t>(s_sourceNames.size())
               ? s_sourceNames[static_cast<size_t>(sourceIndex)]
               : 0;
}

// ---- The tick ---------------------------------------------------------------------------------------------
void Audio_Tick()
{
    if (Audio_Off())
        return;
    // 0 means that no time is set yet. The first tick fills it in, and Audio_CloseOutput puts it
    // back to 0.
    if (LastMixTime.load(std::memory_order_relaxed) == 0)
        LastMixTime.store(Clock_GetMicroseconds(), std::memory_order_relaxed);
    const int64_t now = Clock_GetMicroseconds();
    AudioTickTime.store(now, std::memory_order_relaxed);
    // A lost output device (unplugged, taken by the system) gives way to the null device.
    if (ALC_ReplaceLostDevice(s_hardware.context))
        s_hardware.device = s_hardware.context->device;
    AudioGroup_Tick();
    PushListener();
    Audio_CheckError("Audio_Tick Start");
    OggAudio_Tick();
    // Sound fades advance before the voice pass carries the gains to the sources. Emitters follow,
    // and release the voices that have ended. All of these work with the one time taken above or
    // with none.
    Audio_TickSoundFades(static_cast<uint64_t>(now));
    Audio_TickVoices(static_cast<uint64_t>(now));
    Audio_TickEmitters();
    Audio_TickRecorders();
    Audio_TickQueues();
    Audio_CheckError("Audio_Tick End");
}

// Posts event 75 with the status in a map. Without the map services it just leaves a line in the
// verbose console.
void Audio_PostSystemStatus()
{
    const AsyncMapServices* services = Async_GetMapServices();
    if (services == nullptr || services->create == nullptr || services->addText == nullptr) {
        g_VerboseConsole->Output("audio_system_status: no ds_map services installed\n");
        return;
    }
    const int32_t map = services->create();
    if (map < 0)
        return;
    services->addText(map, "event_type", "audio_system_status");
    services->addText(map, "status", "available");
    AsyncPostEvent(map, 75);
}

// Must run while the context is still current, because deleting sources needs it; the output
// itself stays open until Audio_CloseOutput. Sounds stop and the streamer shuts down before the
// sources go. The counts return to 128 and 127, so a new Audio_Init makes the default number of
// sources.
void Audio_Shutdown()
{
    Audio_FreeRecorders();
    Audio_StopAll(true);
    OggAudio_Shutdown();
    Audio_FreeScriptSounds();
    DeleteSources();
    Audio_FreeVoices();
    Audio_FreeEmitters();
    s_channelCount = 128;
    s_voiceLimit = 127;
    delete s_listener;
    s_listener = nullptr;
    s_globalListenerMask = 1;
    s_falloffModel = 0;
}

void Audio_CloseOutput()
{
    if (s_hardware.context == nullptr)
        return;
    // The device stops first, so that no block is mixed from a context being destroyed.
    alcCloseDevice(s_hardware.device);
    // A context must not be current when it is destroyed.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(s_hardware.context);
    s_hardware.device = nullptr;
    s_hardware.context = nullptr;
    LastMixTime.store(0, std::memory_order_relaxed);
    AudioTickTime.store(0, std::memory_order_relaxed);
}
