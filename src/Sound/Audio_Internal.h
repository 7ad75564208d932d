#pragma once
// Links between the audio engine's own source files (not for other areas).

#include <cstdint>
#include <vector>

#include "Sound/Audio_Main.h"

// Frees every voice record and empties the voice list.
void Audio_FreeVoices();
// Advances one gain fade to `now`; ends it (end time 0) once now is past its end.
void Audio_AdvanceFade(float* gain, float fadeStart, float fadeTarget, uint64_t startTime, uint64_t* endTime,
                       uint64_t now);
// The tick's voice pass: soft stops count on, fades advance, gains reach the sources.
void Audio_TickVoices(uint64_t now);
// The tick's sound-fade pass over every sound record.
void Audio_TickSoundFades(uint64_t now);

// The tables of buffer sounds, play queues and streams (slot = number - base).
std::vector<CSound*>& Audio_BufferSoundTable();
std::vector<CSound*>& Audio_QueueTable();
std::vector<CSound*>& Audio_StreamTable();
// A voice's id, sound, gain, fade, loop and priority for a new play.
void Audio_ConfigureVoice(CAudioVoice* voice, int32_t soundId, int32_t loop, double priority);
// Frees a sound record's texts and mixer buffer and the record.
void Audio_FreeSoundRecord(CSound* sound);

// The gain and pitch factors of a voice's emitter (1 without one); leaving the emitter.
float Audio_EmitterGain(const CAudioEmitter* emitter);
float Audio_EmitterPitch(const CAudioEmitter* emitter);
void Audio_EmitterRemoveVoice(CAudioVoice* voice);
