#pragma once
// The script classes "Sequence" and "SequenceInstance" (their accessor properties).

#include <cstdint>
#include <memory>
#include <vector>

#include "Code/RValue.h"

class CSequence;
class CSequenceInstance;
struct SequenceTrack;

void Sequence_SetupScriptClass(CSequence* sequence);
void SequenceInstance_SetupScriptClass(CSequenceInstance* instance);
// The id of the room element that shows the instance (cached, found again when stale), or -1.
int32_t SequenceInstance_ElementId(CSequenceInstance* instance);

// Array properties handing out tracks and keyframes as structs of their script classes: the whole
// array without an index (kNoArrayIndex), else one element (an index outside it is a run-time error).
void SequenceScript_ReadTracks(RValue* result, const std::vector<std::unique_ptr<SequenceTrack>>& tracks, int32_t index);
// The message ("messageEventKeyframes") or moment ("momentKeyframes") keyframes of a sequence.
void SequenceScript_ReadEventKeyframes(RValue* result, CSequence* sequence, bool moments, int32_t index);
