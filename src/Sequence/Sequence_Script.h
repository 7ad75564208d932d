#pragma once
// The script classes "Sequence" and "SequenceInstance" (their accessor properties).

#include <cstdint>
#include <memory>
#include <vector>

#include "Code/Object.h"
#include "Code/RValue.h"

class CSequence;
class CSequenceInstance;
struct SequenceTrack;
class ZVObjectBase;
class CInstance;

// The object of an accessor's self when it has the kind, else null.
template <class T>
T* SequenceScript_Self(CInstance* self, int32_t kind)
{
    ZVObjectBase* object = Object_FromInstance(self);
    return object != nullptr && object->m_kindIndex == kind ? static_cast<T*>(object) : nullptr;
}

inline void SequenceScript_SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

void Sequence_SetupScriptClass(CSequence* sequence);
void SequenceInstance_SetupScriptClass(CSequenceInstance* instance);
// The id of the room element that shows the instance (cached, found again when stale), or -1.
int32_t SequenceInstance_ElementId(CSequenceInstance* instance);

// Array properties handing out tracks and keyframes as structs of their script classes: the whole
// array without an index (kNoArrayIndex), else one element (an index outside it is a run-time error).
void SequenceScript_ReadTracks(RValue* result, const std::vector<std::unique_ptr<SequenceTrack>>& tracks,
                               int32_t index);
// The message ("messageEventKeyframes") or moment ("momentKeyframes") keyframes of a sequence.
void SequenceScript_ReadEventKeyframes(RValue* result, CSequence* sequence, bool moments, int32_t index);
// Array writes of the same properties: the list becomes the array's entries (checked first; a bad
// entry is a run-time error and changes nothing).
void SequenceScript_WriteTracks(CSequence* sequence, RValue** args, int32_t argc);
void SequenceScript_WriteEventKeyframes(CSequence* sequence, bool moments, RValue** args, int32_t argc);
// The evaluation nodes of the instance's top-level tracks ("activeTracks").
void SequenceScript_ReadActiveTracks(RValue* result, CSequenceInstance* instance, int32_t index);
// The track of a track struct, or null.
SequenceTrack* SequenceScript_TrackOf(ZVObjectBase* object);

// sequence_track_new, sequence_keyframe_new, sequence_keyframedata_new: new structs that a script
// fills and hands to a sequence through the array properties.
void F_SequenceTrackNew(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SequenceKeyframeNew(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SequenceKeyframeDataNew(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
