#pragma once
// Links between the audio engine's own source files (not for other areas).

#include <cstdint>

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

// Emitters are not part of this engine yet: no voice has one, and these give the factors of
// "no emitter" (1) and do nothing.
float Audio_EmitterGain(const CAudioEmitter* emitter);
float Audio_EmitterPitch(const CAudioEmitter* emitter);
void Audio_EmitterRemoveVoice(CAudioVoice* voice);
