// The voice pool and playback control: one voice per mixer source, taken for each play by the
// pool's reuse and stealing rules, stopped immediately or softly, paused, resumed, faded and
// pitched.

#include <cmath>
#include <vector>

#include "Base/Console.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_OggStream.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Clock.h"

namespace {

// Playing a sound runs in a fixed order: check the sound and its group, get a voice from
// Audio_AllocateVoice, stamp it with a new id in Audio_ConfigureVoice, set up its mixer source,
// then call Audio_StartVoice. The functions share this list, and ids passed in by callers split at
// kVoiceIdBase: at or above it they name one play, below it a sound and so all the voices that
// play it. Audio_TickVoices must run regularly, because it moves voice fades along and completes
// soft stops.
std::vector<CAudioVoice*> s_voices; // only appended to: a voice's source index is its position
// Each configured play takes the next number, so an id kept from an earlier play finds nothing
// once its voice has been reused.
int32_t s_nextVoiceId = kVoiceIdBase + 1;
constexpr float kGlobalMaxDistance = 100000.0f;
// Far below ordinary priorities, so a softly stopping voice is the preferred one when
// Audio_AllocateVoice has to steal.
constexpr float kSoftStopPriority = -1000000000.0f;

bool IsQueueId(int32_t id) { return id >= kSoundQueueBase && id < kSoundStreamBase; }
// Both kinds of sound go through the OggAudio channel instead of a buffer attached to the source,
// so starting, stopping, pausing and seeking branch on this or on the voice's own streamed flag.
bool PlaysThroughStreamer(const CSound* s) { return s != nullptr && (s->streamedFromFile || s->compressed); }

// Returns 0 for a null voice; callers read 0 as "no source" and skip their mixer calls.
ALuint SourceOf(const CAudioVoice* v) { return v != nullptr ? Audio_SourceName(v->sourceIndex) : 0; }

ALint SourceState(const CAudioVoice* v)
{
    const ALuint source = SourceOf(v);
    // A voice without a source reports AL_STOPPED, which lets the allocator treat it as finished.
    ALint state = AL_STOPPED;
    if (source != 0)
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

float EmitterGain(const CAudioVoice* v) { return Audio_EmitterGain(v->emitter); }
float EmitterPitch(const CAudioVoice* v) { return Audio_EmitterPitch(v->emitter); }

void LeaveEmitter(CAudioVoice* v) { Audio_EmitterRemoveVoice(v); }

// A sound that can't be found yields the neutral factor 1, leaving the voice and emitter gains to
// decide the volume.
float SoundGainOf(int32_t soundId)
{
    if (Audio_NoAudio())
        return 1.0f;
    const CSound* s = Audio_LookupSound(soundId);
    return s != nullptr ? s->gain : 1.0f;
}

void ApplyVoiceGain(CAudioVoice* v)
{
    if (!v->active || v->softStopCountdown != 0 || v->sourceIndex < 0)
        return;
    const ALuint source = SourceOf(v);
    if (source != 0)
        alSourcef(source, AL_GAIN, v->gain * SoundGainOf(v->soundId) * EmitterGain(v));
}

// A sound's gain is shared by its voices, so one change has to be pushed to each voice that has
// this sound id.
void ApplySoundGain(int32_t soundId)
{
    for (CAudioVoice* v : s_voices)
        if (v->soundId == soundId)
            ApplyVoiceGain(v);
}

// Fade start and end times are in microseconds, while callers give durations in milliseconds.
uint64_t Now() { return static_cast<uint64_t>(Clock_GetMicroseconds()); }

// Starts a fade of `*gain` to `target` over `ms` milliseconds, or sets it at once for 0.
// True when the gain was set at once (the caller then pushes it to the mixer).
bool SetGain(float* gain, float* fadeStart, float* fadeTarget, uint64_t* startTime, uint64_t* endTime, float target,
             int32_t ms)
{
    if (ms != 0) {
        // The fade starts from the current gain, so a new fade that interrupts a running one
        // continues without a jump.
        const uint64_t now = Now();
        *fadeTarget = target;
        *fadeStart = *gain;
        *startTime = now;
        // Widened to 64 bits before multiplying, because 32-bit arithmetic would overflow above
        // 2,147,483 ms, about 35 minutes.
        const int64_t span = static_cast<int64_t>(ms) * 1000;
        // A negative time ends the fade at the next tick.
        *endTime = span > 0 ? now + static_cast<uint64_t>(span) : now + 1;
        return false;
    }
    // A running fade counts as a change even when the gain already equals the target; otherwise
    // the fade would carry on and move the gain away again.
    if (target != *gain || *endTime != 0) {
        *gain = target;
        *endTime = 0;
        return true;
    }
    return false;
}

// Accepts the null that Audio_FindVoice returns for an unknown id. When a fade was started nothing
// is pushed here; Audio_TickVoices sends the changing gain.
void SetVoiceGain(CAudioVoice* v, float gain, int32_t ms)
{
    if (v == nullptr)
        return;
    if (SetGain(&v->gain, &v->fadeStartGain, &v->fadeTargetGain, &v->fadeStartTime, &v->fadeEndTime, gain, ms))
        ApplyVoiceGain(v);
}

} // namespace

int32_t Audio_VoiceCount() { return static_cast<int32_t>(s_voices.size()); }

CAudioVoice* Audio_VoiceAt(int32_t index)
{
    return index >= 0 && index < Audio_VoiceCount() ? s_voices[static_cast<size_t>(index)] : nullptr;
}

void Audio_FreeVoices()
{
    // No emitter or queue keeps a pointer to a freed voice.
    for (CSound* queue : Audio_QueueTable())
        if (queue != nullptr)
            queue->queueVoice = nullptr;
    for (CAudioVoice* v : s_voices) {
        // The emitter must let go of the voice before the delete, while the pointer is still
        // valid.
        LeaveEmitter(v);
        delete v;
    }
    // Emptying the list also restarts source numbering: the next voice created gets index 0.
    s_voices.clear();
}

// Linear interpolation on a fade whose end time doubles as its running flag, 0 meaning no fade.
// From 1.0 to 0.0 with start 1,000,000 and end 3,000,000, a call at 1,500,000 gives t = 0.25 and a
// gain of 0.75.
void Audio_AdvanceFade(float* gain, float fadeStart, float fadeTarget, uint64_t startTime, uint64_t* endTime,
                       uint64_t now)
{
    if (*endTime == 0)
        return;
    // The comparison is strict: a call exactly at the end time computes t = 1, and the fade is
    // marked finished by the next later call.
    if (now > *endTime) {
        *gain = fadeTarget;
        *endTime = 0;
        return;
    }
    // The times are unsigned, so a `now` before the start would wrap to a huge value if simply
    // subtracted; it counts as no progress instead.
    const double elapsed = now >= startTime ? static_cast<double>(now - startTime) : 0.0;
    const double span = static_cast<double>(*endTime - startTime);
    const double t = span > 0.0 ? elapsed / span : 1.0;
    *gain = static_cast<float>(fadeStart + (fadeTarget - fadeStart) * t);
}

void Audio_TickVoices(uint64_t now)
{
    for (CAudioVoice* v : s_voices) {
        if (!v->active)
            continue;
        // Audio_StopVoice sets the countdown to 1. The first tick makes it 2 and the second makes
        // it 3, which triggers the immediate stop, so the source spends time at zero gain before
        // it is cut.
        if (v->softStopCountdown != 0) {
            // For an ordinary voice the stop at 3 releases it and clears the countdown. A streamed
            // voice may stay active while its channel closes, so a further tick takes it to 4 and
            // resets it to 0, which is what the allocator waits for before reusing it.
            ++v->softStopCountdown;
            if (v->softStopCountdown == 3)
                Audio_StopVoice(v, true);
            else if (v->softStopCountdown > 3)
                v->softStopCountdown = 0;
            // Skipping the rest keeps the gain calculation below from touching the silenced
            // source.
            continue;
        }
        Audio_AdvanceFade(&v->gain, v->fadeStartGain, v->fadeTargetGain, v->fadeStartTime, &v->fadeEndTime, now);
        // The gain is written on every tick, even without a voice fade, so that changes in the
        // sound's or emitter's gain also reach the source.
        if (v->sourceIndex >= 0) {
            const ALuint source = SourceOf(v);
            if (source != 0)
                alSourcef(source, AL_GAIN, v->gain * SoundGainOf(v->soundId) * EmitterGain(v));
        }
    }
}

// Tries the cheapest choice first: the queue's own voice, then an idle or finished voice, then a
// new one while the limit allows, and last a steal. Returns null when audio is absent or no voice
// has a lower priority. The caller must configure the result, which may still carry values from
// its previous play.
CAudioVoice* Audio_AllocateVoice(int32_t soundId, double priority)
{
    if (Audio_NoAudio())
        return nullptr;
    const CSound* sound = Audio_LookupSound(soundId);
    const bool newStreamed = PlaysThroughStreamer(sound);
    // A queue keeps to the voice that already carries its id, whether or not that voice is active,
    // so its buffers stay on one source.
    if (sound != nullptr && sound->isQueue) {
        if (CAudioVoice* v = Audio_FindVoiceForSound(soundId))
            return v;
    }
    for (CAudioVoice* v : s_voices) {
        if (IsQueueId(v->soundId)) {
            ALint queued = 0;
            if (const ALuint source = SourceOf(v))
                alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            // A queue's voice may be inactive and still hold buffers; giving it to another sound
            // would mix that sound with the queue's data.
            if (queued > 0)
                continue;
        }
        if (!v->active)
            return v;
        if (!v->streamed) {
            const ALint state = SourceState(v);
            // A paused source is in neither state, so paused sounds keep their voices.
            if (state == AL_STOPPED || state == AL_INITIAL) {
                Audio_ReleaseVoice(v);
                return v;
            }
            continue;
        }
        // A streamed voice already told to stop can be taken over before its channel has gone
        // idle, but only by another streamed sound, which uses the same channel mechanism.
        if (v->stopRequested && v->softStopCountdown == 0 && newStreamed) {
            LeaveEmitter(v);
            return v;
        }
    }
    if (Audio_VoiceCount() < Audio_GetVoiceLimit()) {
        CAudioVoice* v = new CAudioVoice();
        v->listenerMask = Audio_GetGlobalListenerMask();
        // Read before the append, so it equals the position the voice is about to get: with five
        // voices in the list the new one has index 5.
        v->sourceIndex = Audio_VoiceCount();
        s_voices.push_back(v);
        return v;
    }
    // Looks for the lowest priority strictly below the new one; equal priorities are not stolen,
    // and the earliest voice wins a tie. With voices at 5, 2 and 2 and a new priority of 3, the
    // second voice is taken.
    CAudioVoice* candidate = nullptr;
    for (CAudioVoice* v : s_voices) {
        // Stopping a streamed voice finishes later on a worker, so its source isn't offered to a
        // sound that would attach a buffer straight away.
        if (v->streamed && !newStreamed)
            continue;
        if (v->priority < priority && (candidate == nullptr || v->priority < candidate->priority))
            candidate = v;
    }
    // The stop is immediate because the caller sets up this source as soon as it gets the voice.
    if (candidate != nullptr)
        Audio_StopVoice(candidate, true);
    return candidate;
}

// Expects a voice that is already configured and whose source has its gain, pitch and position
// set. Returns false when nothing could be started, for instance when a plain sound has no buffer
// or no source.
bool Audio_StartVoice(CSound* sound, CAudioVoice* voice)
{
    if (Audio_NoAudio() || sound == nullptr || voice == nullptr)
        return false;
    const ALuint source = SourceOf(voice);
    bool started = false;
    if (sound->isQueue) {
        // The mask has to be set before the play call that is to use it. The buffers were queued
        // beforehand, so none is attached here.
        alSetPlayMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    } else if (PlaysThroughStreamer(sound)) {
        OggAudio_ResolvePath(sound);
        started = OggAudio_PlaySound(voice->sourceIndex, sound, voice->loop, sound->startOffset, voice->listenerMask,
                                     -1) != -1;
    } else if (sound->audioBuffer > 0 && source != 0) {
        const ALuint buffer = static_cast<ALuint>(sound->audioBuffer);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alBufferSetLabel(buffer, sound->fileName);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error setting audio sample buffer %d\n", error);
        alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
        // Set after the buffer is attached, since the offset is a position within it; on a source
        // that isn't playing yet it takes effect at alSourcePlay.
        if (sound->startOffset > 0.0f) {
            alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
            Audio_CheckError("set track position offset failed");
        }
        alSetPlayMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    }
    if (started) {
        // The flags change only after a successful start. The streamed flag is stored on the voice
        // so that later calls can choose their route without looking the sound up again.
        voice->stopRequested = false;
        voice->streamed = PlaysThroughStreamer(sound);
        voice->active = true;
    } else {
        // Undoes the emitter link that Audio_PlaySound makes before starting.
        LeaveEmitter(voice);
    }
    return started;
}

namespace {

// The checks every play shares: 0 for a missing sound, -1 for a sound of an unloaded group
// (`unloadedResult` says which the caller returns), else 1.
int32_t CheckPlayable(int32_t soundId, CSound** out, int32_t unloadedResult)
{
    CSound* sound = Audio_LookupSound(soundId);
    if (sound == nullptr) {
        g_DebugConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        return 0;
    }
    if (!Audio_IsGroupLoaded(sound->group)) {
        g_DebugConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetSoundName(soundId), sound->group);
        return unloadedResult;
    }
    *out = sound;
    return 1;
}

void Configure(CAudioVoice* v, int32_t soundId, int32_t loop, double priority)
{
    Audio_ConfigureVoice(v, soundId, loop, priority);
}

} // namespace

void Audio_ConfigureVoice(CAudioVoice* v, int32_t soundId, int32_t loop, double priority)
{
    // The new id cuts off holders of the previous one, even though the voice object is the same.
    v->voiceId = s_nextVoiceId++;
    v->soundId = soundId;
    // The neutral value lets the play functions send just the sound gain, times the emitter gain
    // where there is one, and still match what the next tick computes.
    v->gain = 1.0f;
    // Cancels a fade left from the previous play, which would otherwise take over the new sound's
    // volume.
    v->fadeEndTime = 0;
    v->loop = loop > 0;
    v->priority = static_cast<float>(priority);
}

// Plays without a position. A missing sound gives 0; an unloaded group, no available voice or
// audio being off gives -1.
int32_t Audio_PlaySoundSimple(int32_t soundId, double priority, int32_t loop)
{
    if (Audio_Off())
        return -1;
    CSound* sound = nullptr;
    const int32_t check = CheckPlayable(soundId, &sound, -1);
    if (check != 1)
        return check;
    CAudioVoice* v = Audio_AllocateVoice(soundId, priority);
    // A queue that is already playing is refused here, before Configure would give its voice a new
    // id and reset its gain.
    if (v != nullptr && sound->isQueue && SourceState(v) == AL_PLAYING)
        return -1;
    if (v == nullptr)
        return -1;
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error before playing sample %d\n", error);
    Configure(v, soundId, loop, priority);
    // A reused voice may still have the mask set for an earlier play.
    v->listenerMask = Audio_GetGlobalListenerMask();
    const ALuint source = SourceOf(v);
    if (source != 0) {
        alSourcef(source, AL_MAX_DISTANCE, kGlobalMaxDistance);
        alSourcef(source, AL_GAIN, sound->gain);
        alSourcef(source, AL_PITCH, sound->pitch);
        // Relative mode with a zero position puts the sound at the listener, so it stays there
        // wherever the listener moves.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    }
    Audio_StartVoice(sound, v);
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error playing simple sound %d\n", error);
    return v->voiceId;
}

// Plays at a fixed world position with its own falloff and no emitter. Unlike
// Audio_PlaySoundSimple, it returns 0 for a sound whose group isn't loaded.
int32_t Audio_PlaySoundAt(int32_t soundId, double x, double y, double z, double falloffReference, double falloffMaximum,
                          double falloffFactor, int32_t loop, double priority)
{
    if (Audio_Off())
        return -1;
    CSound* sound = nullptr;
    const int32_t check = CheckPlayable(soundId, &sound, 0);
    if (check != 1)
        return check;
    CAudioVoice* v = Audio_AllocateVoice(soundId, priority);
    if (v == nullptr)
        return -1;
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error prior to playing sample %d\n", error);
    Configure(v, soundId, loop, priority);
    const ALuint source = SourceOf(v);
    if (source != 0) {
        // A reused source may still be in relative mode from a simple play, which would make the
        // coordinates count from the listener.
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSourcef(source, AL_GAIN, sound->gain);
        alSourcef(source, AL_PITCH, sound->pitch);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error setting audio sample buffer %d\n", error);
        alSourcef(source, AL_MAX_DISTANCE, static_cast<float>(falloffMaximum));
        alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelAL());
        alSourcef(source, AL_REFERENCE_DISTANCE, static_cast<float>(falloffReference));
        alSourcef(source, AL_ROLLOFF_FACTOR, static_cast<float>(falloffFactor));
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error playing sample %d\n", error);
        alSource3f(source, AL_POSITION, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error updating audio sample position %d\n", error);
    }
    Audio_StartVoice(sound, v);
    return v->voiceId;
}

// Plays through an emitter, which supplies position, velocity, falloff and a second factor for
// gain and pitch. An unloaded group returns 0, as in Audio_PlaySoundAt.
int32_t Audio_PlaySound(int32_t emitterIndex, int32_t soundId, int32_t loop, double priority)
{
    if (Audio_Off())
        return -1;
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error prior to playing sample 2 %d\n", error);
    if (emitterIndex < 0)
        return -1;
    CAudioEmitter* emitter = Audio_GetEmitter(emitterIndex);
    if (emitter == nullptr || !emitter->active) {
        // An index beyond the emitter slots fails silently; an inactive or empty slot within them
        // is logged first.
        if (emitter == nullptr && emitterIndex >= Audio_CountEmitterSlots())
            return -1;
        g_DebugConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterIndex);
        return -1;
    }
    CSound* sound = nullptr;
    const int32_t check = CheckPlayable(soundId, &sound, 0);
    if (check != 1)
        return check;
    CAudioVoice* v = Audio_AllocateVoice(soundId, priority);
    if (v == nullptr)
        return -1;
    Configure(v, soundId, loop, priority);
    // Links the voice before it starts; Audio_StartVoice removes the link again if the start
    // fails.
    emitter->AddVoice(v);
    if (const ALuint source = SourceOf(v)) {
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSourcef(source, AL_MAX_DISTANCE, emitter->falloffMaximum);
        alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelAL());
        // The voice's own gain is 1 at this point and can be left out: sound 0.8 and emitter 0.5
        // give 0.4.
        alSourcef(source, AL_GAIN, sound->gain * emitter->gain);
        alSourcef(source, AL_PITCH, emitter->pitch * sound->pitch);
        alSourcef(source, AL_REFERENCE_DISTANCE, emitter->falloffReference);
        alSourcef(source, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
        alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
        alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
    }
    Audio_StartVoice(sound, v);
    if (const ALenum error = alGetError())
        g_DebugConsole->Output("Error playing sample %d\n", error);
    return v->voiceId;
}

// Makes the voice available again but doesn't stop the source. OpenAL refuses to detach the buffer
// of a playing or paused source, so it has to be stopped before this call, as both callers here
// make sure.
void Audio_ReleaseVoice(CAudioVoice* voice)
{
    if (voice == nullptr)
        return;
    voice->active = false;
    voice->softStopCountdown = 0;
    voice->stopRequested = false;
    LeaveEmitter(voice);
    // A queue's played buffers are handed back; a voice that plays one buffer has nothing
    // queued, and its buffer is detached. A streamed voice's buffers belong to its channel.
    if (IsQueueId(voice->soundId))
        Audio_DrainQueueVoice(voice, voice->soundId, true);
    if (const ALuint source = SourceOf(voice))
        alSourcei(source, AL_BUFFER, 0);
}

// An immediate stop ends the sound now, or hands it to the streaming channel. A soft stop silences
// it and leaves the cut to Audio_TickVoices.
void Audio_StopVoice(CAudioVoice* voice, bool immediate)
{
    if (Audio_NoAudio() || voice == nullptr)
        return;
    // An inactive queue voice still goes through, because it can hold buffers that need handing
    // back.
    if (!voice->active && !IsQueueId(voice->soundId))
        return;
    if (immediate) {
        voice->stopRequested = true;
        // Checks the voice's flag as well as the sound, so an active stream is still closed
        // through its channel when the sound lookup finds nothing.
        if (PlaysThroughStreamer(Audio_LookupSound(voice->soundId)) || (voice->streamed && voice->active)) {
            // The channel closes on its worker; the tick frees the voice once it is idle.
            OggAudio_StopVoice(voice->sourceIndex);
            return;
        }
        const ALuint source = SourceOf(voice);
        if (source != 0)
            alSourceStop(source);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
        Audio_ReleaseVoice(voice);
        return;
    }
    // A repeated soft stop must not restart the countdown, or frequent calls could keep the voice
    // from ever finishing.
    if (voice->softStopCountdown != 0)
        return;
    // From here Audio_FindVoice no longer returns the voice, so to callers the sound has already
    // ended although its source still runs silently.
    voice->softStopCountdown = 1;
    voice->gain = 0.0f;
    voice->priority = kSoftStopPriority;
    if (const ALuint source = SourceOf(voice))
        alSourcef(source, AL_GAIN, 0.0f);
}

// Returns null for an unknown id and for a voice that is stopping softly, so changes by voice id
// can't bring a fading-out sound back.
CAudioVoice* Audio_FindVoice(int32_t voiceId)
{
    for (CAudioVoice* v : s_voices)
        if (v->active && v->softStopCountdown == 0 && v->voiceId == voiceId)
            return v;
    return nullptr;
}

// Doesn't test the active flag, so it can return an idle voice that still carries the sound's id.
// The queue handling in Audio_AllocateVoice relies on that.
CAudioVoice* Audio_FindVoiceForSound(int32_t soundId)
{
    for (CAudioVoice* v : s_voices)
        if (v->soundId == soundId && v->softStopCountdown == 0)
            return v;
    return nullptr;
}

// A paused sound counts as playing, since it has started and not ended.
bool Audio_IsVoicePlaying(CAudioVoice* voice)
{
    if (voice == nullptr || !voice->active)
        return false;
    const CSound* sound = Audio_LookupSound(voice->soundId);
    if (sound == nullptr)
        return false;
    // For a streamed sound the active flag decides and the source state isn't consulted.
    if (PlaysThroughStreamer(sound))
        return true;
    const ALint state = SourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_IsVoicePaused(CAudioVoice* voice)
{
    return voice != nullptr && voice->active && SourceState(voice) == AL_PAUSED;
}

// A streamed voice is paused through its channel; other voices are paused at the source, and only
// if it is playing. Null is accepted, so lookup results can be passed straight in.
void Audio_PauseVoice(CAudioVoice* voice)
{
    if (Audio_NoAudio() || voice == nullptr || !voice->active || Audio_LookupSound(voice->soundId) == nullptr)
        return;
    if (voice->streamed) {
        OggAudio_PauseVoice(voice->sourceIndex);
        return;
    }
    if (SourceState(voice) == AL_PLAYING) {
        alSourcePause(SourceOf(voice));
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
    }
}

void Audio_ResumeVoice(CAudioVoice* voice)
{
    if (Audio_NoAudio() || voice == nullptr || !voice->active || Audio_LookupSound(voice->soundId) == nullptr)
        return;
    if (voice->streamed) {
        OggAudio_ResumeVoice(voice->sourceIndex, voice);
        return;
    }
    if (SourceState(voice) == AL_PAUSED) {
        // Playing a paused source continues where it stopped. The mask is set again because
        // alSourcePlay may follow plays made with other masks.
        alSetPlayMask(voice->listenerMask);
        alSourcePlay(SourceOf(voice));
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
    }
}

void Audio_StopSound(int32_t id)
{
    if (Audio_Off())
        return;
    if (id >= kVoiceIdBase) {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    // Voices already told to stop are left alone, so a stream that is closing isn't stopped a
    // second time.
    for (CAudioVoice* v : s_voices)
        if (v->soundId == id && !v->stopRequested)
            Audio_StopVoice(v, false);
}

// Needs no filter of its own: Audio_StopVoice ignores idle voices, apart from those of queues.
void Audio_StopAll(bool immediate)
{
    for (CAudioVoice* v : s_voices)
        Audio_StopVoice(v, immediate);
}

void Audio_PauseSound(int32_t id)
{
    if (Audio_Off())
        return;
    if (id >= kVoiceIdBase) {
        Audio_PauseVoice(Audio_FindVoice(id));
        return;
    }
    // Voices that finished keep their last sound id; Audio_PauseVoice ignores them because they
    // are inactive.
    for (CAudioVoice* v : s_voices)
        if (v->soundId == id)
            Audio_PauseVoice(v);
}

void Audio_ResumeSound(int32_t id)
{
    if (Audio_Off())
        return;
    if (id >= kVoiceIdBase) {
        Audio_ResumeVoice(Audio_FindVoice(id));
        return;
    }
    for (CAudioVoice* v : s_voices)
        if (v->soundId == id)
            Audio_ResumeVoice(v);
}

void Audio_PauseAll()
{
    for (CAudioVoice* v : s_voices)
        if (v->active)
            Audio_PauseVoice(v);
}

void Audio_ResumeAll()
{
    for (CAudioVoice* v : s_voices)
        if (v->active)
            Audio_ResumeVoice(v);
}

// For a sound id one playing voice is enough. Voices that are stopping softly don't count, so the
// answer turns false as soon as the stop is requested.
bool Audio_IsPlaying(int32_t id)
{
    if (Audio_Off())
        return false;
    if (id >= kVoiceIdBase) {
        CAudioVoice* v = Audio_FindVoice(id);
        return v != nullptr && v->softStopCountdown == 0 && Audio_IsVoicePlaying(v);
    }
    for (CAudioVoice* v : s_voices)
        if (v->soundId == id && v->softStopCountdown == 0 && Audio_IsVoicePlaying(v))
            return true;
    return false;
}

bool Audio_IsSoundPaused(int32_t id)
{
    if (Audio_Off())
        return false;
    if (id >= kVoiceIdBase)
        return Audio_IsVoicePaused(Audio_FindVoice(id));
    for (CAudioVoice* v : s_voices)
        if (v->soundId == id && Audio_IsVoicePaused(v))
            return true;
    return false;
}

// Below kVoiceIdBase the change goes to the sound itself, so it affects its current voices and
// also later plays, which read the sound's gain when they set up their source.
void Audio_SetSoundGain(int32_t id, float gain, int32_t milliseconds)
{
    if (Audio_Off())
        return;
    // Written as a negated comparison so that NaN, for which every ordering test is false, becomes
    // 0 along with negative values.
    if (!(gain >= 0.0f))
        gain = 0.0f;
    if (id >= kVoiceIdBase) {
        SetVoiceGain(Audio_FindVoice(id), gain, milliseconds);
        return;
    }
    CSound* s = Audio_LookupSound(id);
    if (s == nullptr)
        return;
    if (SetGain(&s->gain, &s->fadeStartGain, &s->fadeTargetGain, &s->fadeStartTime, &s->fadeEndTime, gain,
                milliseconds))
        ApplySoundGain(id);
}

// Gives the stored level for one voice or one sound, not the product that is heard. During a fade
// it is the value reached so far.
float Audio_GetSoundGain(int32_t id)
{
    if (Audio_Off())
        return 0.0f;
    if (id >= kVoiceIdBase) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v != nullptr ? v->gain : 0.0f;
    }
    const CSound* s = Audio_LookupSound(id);
    return s != nullptr ? s->gain : 0.0f;
}

void Audio_SetSoundPitch(int32_t id, float pitch)
{
    if (Audio_Off())
        return;
    // The negated test sends NaN to the lower bound too; larger values are capped at 256.
    if (!(pitch >= 0.0039f))
        pitch = 0.0039f;
    else if (pitch > 256.0f)
        pitch = 256.0f;
    if (id >= kVoiceIdBase) {
        CAudioVoice* v = Audio_FindVoice(id);
        if (v == nullptr)
            return;
        v->pitch = pitch;
        if (v->sourceIndex >= 0)
            if (const ALuint source = SourceOf(v))
                alSourcef(source, AL_PITCH, pitch);
        return;
    }
    CSound* s = Audio_LookupSound(id);
    if (s == nullptr)
        return;
    // Stored for later plays, then pushed to the active voices, each with its own emitter's
    // factor.
    s->pitch = pitch;
    for (CAudioVoice* v : s_voices) {
        if (v->soundId != id || !v->active || v->softStopCountdown != 0)
            continue;
        if (const ALuint source = SourceOf(v))
            alSourcef(source, AL_PITCH, pitch * EmitterPitch(v));
    }
}

float Audio_GetSoundPitch(int32_t id)
{
    if (Audio_Off())
        return 1.0f;
    if (id >= kVoiceIdBase) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v != nullptr ? v->pitch : 1.0f;
    }
    const CSound* s = Audio_LookupSound(id);
    return s != nullptr ? s->pitch : 1.0f;
}

// For a sound id this sets where later plays begin and leaves running voices as they are; for a
// voice id it moves that play.
void Audio_SetTrackPos(int32_t id, float seconds)
{
    if (Audio_Off())
        return;
    if (!(seconds >= 0.0f))
        seconds = 0.0f;
    if (id < kVoiceIdBase) {
        if (IsQueueId(id)) {
            g_DebugConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
            return;
        }
        if (id < 0)
            return;
        CSound* s = Audio_LookupSound(id);
        // The offset must lie strictly inside the sound: for a length of 10 seconds, 9.5 is stored
        // while 10 is ignored and the old offset stays.
        if (s != nullptr && Audio_GetSoundLength(id) > seconds)
            s->startOffset = seconds;
        return;
    }
    CAudioVoice* v = Audio_FindVoice(id);
    if (v == nullptr)
        return;
    // The source of a stream holds just part of the sound, so the seek goes to the channel.
    if (v->streamed) {
        OggAudio_SeekVoice(v->sourceIndex, seconds);
        return;
    }
    if (Audio_IsVoicePlaying(v)) {
        alSourcef(SourceOf(v), AL_SEC_OFFSET, seconds);
        Audio_CheckError("Set track position failed");
    }
}

// A plain sound id returns the stored start offset, not a playing position. A queue id is resolved
// to the queue's voice, and from there on both queue and voice ids read from the source.
float Audio_GetTrackPos(int32_t id)
{
    if (Audio_Off())
        return 0.0f;
    CAudioVoice* v = nullptr;
    if (id >= kVoiceIdBase) {
        v = Audio_FindVoice(id);
    } else if (IsQueueId(id)) {
        v = Audio_FindVoiceForSound(id);
    } else if (id >= 0) {
        const CSound* s = Audio_LookupSound(id);
        return s != nullptr ? s->startOffset : 0.0f;
    }
    CSound* sound = v != nullptr ? Audio_LookupSound(v->soundId) : nullptr;
    if (sound == nullptr)
        return 0.0f;
    if (PlaysThroughStreamer(sound)) {
        if (v->stopRequested)
            return 0.0f;
        // The rate is the divisor below, so a sound whose rate isn't known yet is probed first.
        if (sound->sampleRate == 0)
            OggAudio_ProbeSound(sound);
        ALint offset = 0, processed = 0;
        const ALuint source = SourceOf(v);
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        Audio_CheckError("Audio_GetTrackPos");
        int32_t played = 0;
        float start = 0.0f;
        if (!OggAudio_ChannelPosition(v->sourceIndex, &played, &start) || sound->sampleRate <= 0)
            return 0.0f;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        // Sample frames in one buffer, at two bytes per sample for each channel. With 11,025
        // frames per buffer, 3 played, 1 processed, an offset of 2,205, a rate of 44,100 and a
        // start of 2 seconds, the position is 46,305 / 44,100 + 2 = 3.05 seconds.
        const int32_t perBuffer = kOggHalfBytes / (sound->channels * 2);
        float position = static_cast<float>(static_cast<double>(perBuffer) * (played + processed) + offset) /
                             static_cast<float>(sound->sampleRate) +
                         start;
        // The buffer count keeps growing across loops, so a looping position is wrapped: 12.5 in a
        // 10-second sound becomes 2.5. Without looping it is capped at 10. A length of 0 skips
        // this.
        if (sound->length > 0.0f && position > sound->length)
            position = v->loop ? std::fmod(position, sound->length) : sound->length;
        return position;
    }
    float seconds = 0.0f;
    if (const ALuint source = SourceOf(v))
        alGetSourcef(source, AL_SEC_OFFSET, &seconds);
    return seconds;
}

void Audio_SetVoiceListenerMask(int32_t voiceId, uint32_t mask)
{
    if (Audio_Off() || voiceId < kVoiceIdBase)
        return;
    CAudioVoice* v = Audio_FindVoice(voiceId);
    if (v == nullptr)
        return;
    // Kept on the voice because Audio_ResumeVoice uses it again, and sent to the source so that
    // the current play changes too.
    v->listenerMask = mask;
    if (const ALuint source = SourceOf(v))
        alSourceSetMask(source, mask);
}

uint32_t Audio_GetVoiceListenerMask(int32_t voiceId)
{
    const CAudioVoice* v = Audio_Off() ? nullptr : Audio_FindVoice(voiceId);
    // The mask falls back to 1 when audio is off or the id matches no voice.
    return v != nullptr ? v->listenerMask : 1;
}
