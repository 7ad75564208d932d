// Emitters: points in space that sounds play on. Each carries falloff settings, a gain, a pitch
// and a listener mask, and the list of voices that play or played on it. Records are made on
// demand and only marked inactive when freed; the table grows eight slots at a time.

#include <cstdlib>
#include <vector>

#include "Base/Console.h"
#include "Sound/Audio_Internal.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"

namespace {

// The index in this table is the emitter number. Slots are never removed or moved before
// Audio_FreeEmitters, so a number keeps pointing at the same slot while its record is freed and
// used again. Position and velocity wait here for Audio_TickEmitters; falloff and pitch go
// straight to the sources from their setters.
std::vector<CAudioEmitter*> s_emitters; // slot = emitter number; null for an empty slot

// For such a sound the tick does not let the source's state decide whether the voice has ended.
bool PlaysThroughStreamer(const CSound* s) { return s != nullptr && (s->streamedFromFile || s->compressed); }

ALuint SourceOf(const CAudioVoice* v) { return Audio_SourceName(v->sourceIndex); }

// Walks by index and skips null entries, so a callback may clear entries through RemoveVoice,
// which leaves the others in place. The callback is a plain function pointer: lambdas passed here
// can't capture, which is why the emitter is handed over as an argument.
void ForEachVoice(CAudioEmitter* e, void (*fn)(CAudioEmitter*, CAudioVoice*))
{
    for (int32_t i = 0; i < e->voiceCount; ++i)
        if (CAudioVoice* v = e->voices[i])
            fn(e, v);
}

} // namespace

void CAudioEmitter::AddVoice(CAudioVoice* voice)
{
    if (voice == nullptr)
        return;
    voice->emitter = this;
    // The mask is copied at this moment; Audio_SetEmitterListenerMask writes only the emitter's
    // own field.
    voice->listenerMask = listenerMask;
    for (int32_t i = 0; i < voiceCount; ++i) {
        // An entry whose voice is no longer active counts as free, so the array grows only when
        // every entry holds an active voice.
        if (voices[i] == nullptr || !voices[i]->active) {
            voices[i] = voice;
            return;
        }
    }
    if (voiceCount == voiceCapacity) {
        // Capacity goes 4, 8, 16 and so on. realloc accepts the null array of a first call, and
        // its result goes into a separate pointer because a failed call leaves the old array
        // valid.
        const int32_t capacity = voiceCapacity == 0 ? 4 : voiceCapacity * 2;
        auto** grown = static_cast<CAudioVoice**>(std::realloc(voices, sizeof(CAudioVoice*) * capacity));
        if (grown == nullptr)
            return;
        voices = grown;
        voiceCapacity = capacity;
    }
    voices[voiceCount++] = voice;
}

// Nulls the entry instead of closing the gap, so that loops running over the list by index are not
// disturbed. AddVoice fills the gap later.
void CAudioEmitter::RemoveVoice(CAudioVoice* voice)
{
    for (int32_t i = 0; i < voiceCount; ++i) {
        if (voices[i] == voice) {
            voices[i] = nullptr;
            break;
        }
    }
    // The voice may have moved to another emitter in the meantime; its link is cleared only if it
    // still points here.
    if (voice != nullptr && voice->emitter == this)
        voice->emitter = nullptr;
}

// Makes a used record fit for a new emitter: voices that still point here are detached and the
// settings go back to their defaults. The voice array keeps its capacity, with the count at 0
// marking it empty. The active flag is left to the caller.
void CAudioEmitter::Reset()
{
    for (int32_t i = 0; i < voiceCount; ++i)
        if (voices[i] != nullptr && voices[i]->emitter == this)
            voices[i]->emitter = nullptr;
    x = y = z = 0.0f;
    vx = vy = vz = 0.0f;
    falloffReference = 100.0f;
    falloffMaximum = 100000.0f;
    falloffFactor = 1.0f;
    gain = 1.0f;
    pitch = 1.0f;
    listenerMask = Audio_GetGlobalListenerMask();
    voiceCount = 0;
}

float Audio_EmitterGain(const CAudioEmitter* emitter) { return emitter != nullptr ? emitter->gain : 1.0f; }
float Audio_EmitterPitch(const CAudioEmitter* emitter) { return emitter != nullptr ? emitter->pitch : 1.0f; }

void Audio_EmitterRemoveVoice(CAudioVoice* voice)
{
    if (voice == nullptr)
        return;
    if (voice->emitter != nullptr)
        voice->emitter->RemoveVoice(voice);
    voice->emitter = nullptr;
}

// Hands out the lowest slot without an active emitter, making a record there if the slot is empty.
// On an empty table this makes slots 0 to 7 and returns 0; when eight slots are all active, the
// table grows to 16 and 8 is returned. Returns -1 while audio is off.
int32_t Audio_CreateEmitter()
{
    if (Audio_Off())
        return -1;
    for (size_t i = 0; i < s_emitters.size(); ++i) {
        if (s_emitters[i] == nullptr)
            s_emitters[i] = new CAudioEmitter();
        CAudioEmitter* e = s_emitters[i];
        if (!e->active) {
            e->Reset();
            e->active = true;
            return static_cast<int32_t>(i);
        }
    }
    const size_t slot = s_emitters.size();
    s_emitters.resize(slot + 8, nullptr);
    CAudioEmitter* e = new CAudioEmitter();
    e->Reset();
    e->active = true;
    s_emitters[slot] = e;
    return static_cast<int32_t>(slot);
}

// Also returns freed records, whose active flag is false, so a result that isn't null does not
// prove that the emitter exists. A setter may thus write to a freed record; Reset wipes those
// values before the slot is used again.
CAudioEmitter* Audio_GetEmitter(int32_t emitter)
{
    if (Audio_Off() || emitter < 0 || emitter >= static_cast<int32_t>(s_emitters.size()))
        return nullptr;
    return s_emitters[static_cast<size_t>(emitter)];
}

bool Audio_EmitterExists(int32_t emitter)
{
    if (Audio_NoAudio() || emitter < 0 || emitter >= static_cast<int32_t>(s_emitters.size()))
        return false;
    const CAudioEmitter* e = s_emitters[static_cast<size_t>(emitter)];
    return e != nullptr && e->active;
}

void Audio_FreeEmitter(int32_t emitter)
{
    CAudioEmitter* e = Audio_GetEmitter(emitter);
    if (e == nullptr)
        return;
    ForEachVoice(e, [](CAudioEmitter*, CAudioVoice* v) {
        // A voice already in its soft stop is left to finish it, and one without a source is
        // passed over.
        if (v->active && v->softStopCountdown == 0 && v->sourceIndex >= 0)
            Audio_StopSound(v->voiceId);
    });
    // The record and its voice list stay in the slot. The tick skips the emitter from now on, and
    // Reset detaches what is left in the list when the number is reused.
    e->active = false;
}

void Audio_SetEmitterPosition(int32_t emitter, float x, float y, float z)
{
    if (CAudioEmitter* e = Audio_GetEmitter(emitter)) {
        e->x = x;
        e->y = y;
        e->z = z;
    }
}

void Audio_SetEmitterVelocity(int32_t emitter, float vx, float vy, float vz)
{
    if (CAudioEmitter* e = Audio_GetEmitter(emitter)) {
        e->vx = vx;
        e->vy = vy;
        e->vz = vz;
    }
}

void Audio_SetEmitterFalloff(int32_t emitter, float reference, float maximum, float factor)
{
    CAudioEmitter* e = Audio_GetEmitter(emitter);
    if (e == nullptr)
        return;
    e->falloffReference = reference;
    e->falloffMaximum = maximum;
    e->falloffFactor = factor;
    // The tick sends no falloff values, so voices that are already playing must get them here.
    ForEachVoice(e, [](CAudioEmitter* owner, CAudioVoice* v) {
        if (!Audio_IsVoicePlaying(v))
            return;
        const ALuint source = SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, owner->falloffMaximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, owner->falloffReference);
        alSourcef(source, AL_ROLLOFF_FACTOR, owner->falloffFactor);
        if (const ALenum error = alGetError())
            g_DebugConsole->Output("Error updating audio emitter %d\n", error);
    });
}

void Audio_SetEmitterGain(int32_t emitter, float gain)
{
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(gain >= 0.0f))
        return;
    if (CAudioEmitter* e = Audio_GetEmitter(emitter))
        e->gain = gain; // reaches the voices at the next tick
}

void Audio_SetEmitterPitch(int32_t emitter, float pitch)
{
    if (!(pitch >= 0.0f))
        return;
    CAudioEmitter* e = Audio_GetEmitter(emitter);
    if (e == nullptr)
        return;
    // Stored first, since the callback below reads it back from the emitter. The source gets the
    // product of both factors: an emitter pitch of 1.5 on a sound with pitch 2 gives 3.
    e->pitch = pitch;
    ForEachVoice(e, [](CAudioEmitter* owner, CAudioVoice* v) {
        if (!v->active || v->softStopCountdown != 0 || v->sourceIndex < 0)
            return;
        const CSound* sound = Audio_LookupSound(v->soundId);
        if (sound == nullptr)
            return;
        if (const ALuint source = SourceOf(v))
            alSourcef(source, AL_PITCH, owner->pitch * sound->pitch);
    });
}

void Audio_SetEmitterListenerMask(int32_t emitter, uint32_t mask)
{
    if (CAudioEmitter* e = Audio_GetEmitter(emitter))
        e->listenerMask = mask;
}

// Counts records that exist, freed ones included; Audio_CountEmitterSlots counts the empty slots
// as well.
int32_t Audio_CountEmitters()
{
    int32_t n = 0;
    for (const CAudioEmitter* e : s_emitters)
        n += e != nullptr ? 1 : 0;
    return n;
}

int32_t Audio_CountEmitterSlots() { return static_cast<int32_t>(s_emitters.size()); }

void Audio_TickEmitters()
{
    for (CAudioEmitter* e : s_emitters) {
        if (e == nullptr || !e->active)
            continue;
        for (int32_t i = 0; i < e->voiceCount; ++i) {
            CAudioVoice* v = e->voices[i];
            if (v == nullptr)
                continue;
            const CSound* sound = v->active ? Audio_LookupSound(v->soundId) : nullptr;
            const ALuint source = SourceOf(v);
            // A voice without a source keeps this value and is treated as ended, unless its sound
            // goes through the streamer.
            ALint state = AL_STOPPED;
            if (source != 0)
                alGetSourcei(source, AL_SOURCE_STATE, &state);
            if (sound != nullptr && (PlaysThroughStreamer(sound) || state == AL_PLAYING || state == AL_PAUSED)) {
                alSource3f(source, AL_POSITION, e->x, e->y, e->z);
                alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
                if (const ALenum error = alGetError())
                    g_DebugConsole->Output("Error updating audio emitter %d\n", error);
                continue;
            }
            // The voice has ended: it is free again and leaves the emitter.
            v->active = false;
            v->softStopCountdown = 0;
            v->stopRequested = false;
            v->emitter = nullptr;
            // Nulled in place, so the loop's index and count stay right.
            e->voices[i] = nullptr;
        }
    }
}

void Audio_FreeEmitters()
{
    for (CAudioEmitter* e : s_emitters) {
        if (e == nullptr)
            continue;
        for (int32_t i = 0; i < e->voiceCount; ++i)
            if (e->voices[i] != nullptr && e->voices[i]->emitter == e)
                e->voices[i]->emitter = nullptr;
        // The array came from realloc and the record from new, so each is released its own way.
        // The voices belong to the voice list; here they lose just their link to the emitter.
        std::free(e->voices);
        delete e;
    }
    s_emitters.clear();
}
