// The script classes of sequences and sequence instances: their properties are native accessors
// that read and change the engine objects directly.

#include "Sequence/Sequence_Script.h"

#include <cmath>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Code/Code_EventData.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

namespace {

// Lets scripts read and write sequences and their playing instances as if these were structs with
// named properties. A setup call hands a new object, its class names and an accessor table to
// Sequence_InitScriptClass, and every object of a class shares one prototype. Each accessor first
// turns self into the engine object of the expected kind and leaves the result untouched when that
// fails. Plain fields are then read or stored in place, while key and track lists go to the
// SequenceScript_ and Sequence_ helpers together with the array index. An instance refers to its
// sequence by table index, so that index is looked up again on each use.
template <class T>
T* Self(CInstance* self, int32_t kind)
{
    return SequenceScript_Self<T>(self, kind);
}

// Integer, float and flag fields all leave through this one double. A float field therefore reads
// back with float precision: a playbackSpeed written as 0.1 comes back as about 0.1000000015.
void SetReal(RValue* result, double value) { SequenceScript_SetReal(result, value); }

// A getter and a setter over one sequence field; the setter's rule turns the value into what is
// stored (false: nothing stored).
#define SEQUENCE_GETTER(fn, Type, kind, expression)                                                                    \
    RValue* fn(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)                               \
    {                                                                                                                  \
        if (Type* object = Self<Type>(self, kind);                                                                     \
            object != nullptr && Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, 0)))                           \
            SetReal(result, (expression));                                                                             \
        return result;                                                                                                 \
    }
// A write carries the new value in args[0], so an array index is looked for at position 1, not 0
// as in a read. The statement sees `object`, `args` and the numeric `value`; the void cast keeps
// statements that ignore `value` free of warnings. The statement is a macro argument: a comma
// outside parentheses would split it, even inside braces, so declare one variable per line there.
#define SEQUENCE_SETTER(fn, Type, kind, statement)                                                                     \
    RValue* fn(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)                               \
    {                                                                                                                  \
        if (Type* object = Self<Type>(self, kind);                                                                     \
            object != nullptr && Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, 1))) {                         \
            const double value = RValue_ToReal(args[0]);                                                               \
            (void)value;                                                                                               \
            statement;                                                                                                 \
        }                                                                                                              \
        return result;                                                                                                 \
    }

// ---- Sequence ------------------------------------------------------------------------------------

RValue* SequenceGetName(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // Written out by hand because SEQUENCE_GETTER can answer only with a number.
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE);
        sequence != nullptr && Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, 0)))
        RValue_SetString(result, sequence->name.c_str());
    return result;
}
// The setters from here to the volume follow two rules. Choices out of range are reported and the
// old value stays: a loopmode of 3 changes nothing, as only 0 to 2 exist. Amounts are clamped
// instead: a length of -10 or a volume of -0.5 is stored as 0.
SEQUENCE_SETTER(SequenceSetName, CSequence, SEQ_KIND_SEQUENCE, object->name = Arg_ToString(args[0], 0))

SEQUENCE_GETTER(SequenceGetLoopmode, CSequence, SEQ_KIND_SEQUENCE, object->playbackMode)
SEQUENCE_SETTER(SequenceSetLoopmode, CSequence, SEQ_KIND_SEQUENCE, {
    const int32_t mode = RValue_ToInt32(args[0]);
    if (mode >= 0 && mode <= 2)
        object->playbackMode = mode;
    else
        g_DebugConsole->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", value);
})
SEQUENCE_GETTER(SequenceGetSpeed, CSequence, SEQ_KIND_SEQUENCE, object->playbackSpeed)
SEQUENCE_SETTER(SequenceSetSpeed, CSequence, SEQ_KIND_SEQUENCE, object->playbackSpeed = static_cast<float>(value))
SEQUENCE_GETTER(SequenceGetSpeedType, CSequence, SEQ_KIND_SEQUENCE, object->playbackSpeedType)
SEQUENCE_SETTER(SequenceSetSpeedType, CSequence, SEQ_KIND_SEQUENCE, {
    const int32_t type = RValue_ToInt32(args[0]);
    if (type == 0 || type == 1)
        object->playbackSpeedType = type;
    else
        g_DebugConsole->Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                               value);
})
SEQUENCE_GETTER(SequenceGetLength, CSequence, SEQ_KIND_SEQUENCE, object->length)
SEQUENCE_SETTER(SequenceSetLength, CSequence, SEQ_KIND_SEQUENCE,
                object->length = value < 0.0 ? 0.0f : static_cast<float>(value))
SEQUENCE_GETTER(SequenceGetXOrigin, CSequence, SEQ_KIND_SEQUENCE, object->originX)
SEQUENCE_SETTER(SequenceSetXOrigin, CSequence, SEQ_KIND_SEQUENCE, object->originX = static_cast<float>(value))
SEQUENCE_GETTER(SequenceGetYOrigin, CSequence, SEQ_KIND_SEQUENCE, object->originY)
SEQUENCE_SETTER(SequenceSetYOrigin, CSequence, SEQ_KIND_SEQUENCE, object->originY = static_cast<float>(value))
SEQUENCE_GETTER(SequenceGetVolume, CSequence, SEQ_KIND_SEQUENCE, object->volume)
SEQUENCE_SETTER(SequenceSetVolume, CSequence, SEQ_KIND_SEQUENCE,
                object->volume = value > 0.0 ? static_cast<float>(value) : 0.0f)

RValue* SequenceGetMessages(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // List properties skip the Sequence_NotIndexed test that the plain ones make: an index is
    // meaningful here, so it is passed on for the reader to tell one element from the whole list.
    // The flag picks the store, false for messages and true for moments.
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_ReadEventKeyframes(result, sequence, false, Sequence_AccessorIndex(argc, args, 0));
    return result;
}
RValue* SequenceGetMoments(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_ReadEventKeyframes(result, sequence, true, Sequence_AccessorIndex(argc, args, 0));
    return result;
}
RValue* SequenceGetTracks(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // The reader takes a bare track list and not the sequence, so it does not depend on which
    // object holds the tracks.
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_ReadTracks(result, sequence->tracks, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

RValue* SequenceSetMessages(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // The writer gets the raw arguments, since it needs both the value in args[0] and an index
    // that may follow it.
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_WriteEventKeyframes(sequence, false, args, argc);
    return result;
}
RValue* SequenceSetMoments(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_WriteEventKeyframes(sequence, true, args, argc);
    return result;
}
RValue* SequenceSetTracks(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // Unlike the read, this passes the whole sequence. The write is also where ownership moves: a
    // track made by a script belongs to its struct until it is put in a list here.
    if (CSequence* sequence = Self<CSequence>(self, SEQ_KIND_SEQUENCE))
        SequenceScript_WriteTracks(sequence, args, argc);
    return result;
}

// Each row is a property name as scripts spell it, then its getter and its setter. The row count
// is taken with std::size at setup, so a new property needs only a new row.
const BuiltinClassAccessor kSequenceAccessors[] = {
    {"name", SequenceGetName, SequenceSetName},
    {"loopmode", SequenceGetLoopmode, SequenceSetLoopmode},
    {"playbackSpeed", SequenceGetSpeed, SequenceSetSpeed},
    {"playbackSpeedType", SequenceGetSpeedType, SequenceSetSpeedType},
    {"length", SequenceGetLength, SequenceSetLength},
    {"xorigin", SequenceGetXOrigin, SequenceSetXOrigin},
    {"yorigin", SequenceGetYOrigin, SequenceSetYOrigin},
    {"volume", SequenceGetVolume, SequenceSetVolume},
    {"messageEventKeyframes", SequenceGetMessages, SequenceSetMessages},
    {"momentKeyframes", SequenceGetMoments, SequenceSetMoments},
    {"tracks", SequenceGetTracks, SequenceSetTracks},
};

// ---- SequenceInstance ------------------------------------------------------------------------------

RValue* InstanceGetSequence(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CSequenceInstance* instance = Self<CSequenceInstance>(self, SEQ_KIND_INSTANCE);
    if (instance == nullptr || !Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, 0)))
        return result;
    // A script gets the sequence struct itself while the table has one for the index; otherwise it
    // gets the bare number, so the read still gives an answer.
    if (CSequence* sequence = Sequence_Get(instance->sequenceIndex))
        JS_SetObject(result, sequence);
    else
        SetReal(result, instance->sequenceIndex);
    return result;
}

RValue* InstanceSetSequence(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    CSequenceInstance* instance = Self<CSequenceInstance>(self, SEQ_KIND_INSTANCE);
    if (instance == nullptr || !Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, 1)))
        return result;
    // The new sequence may come as a struct or as a table index. Both forms are reduced to an
    // index and checked before the instance is touched, so a rejected write leaves the current
    // playback as it was.
    int32_t index = -1;
    if (args[0]->Kind() == VALUE_OBJECT) {
        ZVObjectBase* object = args[0]->obj;
        // This test has to come before the kind check below, which reads through the pointer.
        if (object == nullptr) {
            g_DebugConsole->Output("sequence property - invalid sequence specified\n");
            return result;
        }
        // The order matters: the cast to CSequence is valid only once the kind matches. The table
        // is then searched for the object itself, because a sequence struct outside the table has
        // no index that an instance could play.
        if (object->m_kindIndex != SEQ_KIND_SEQUENCE || !Sequence_Contains(static_cast<CSequence*>(object))) {
            g_DebugConsole->Output("sequence property - specified object is not a sequence\n");
            return result;
        }
        index = static_cast<CSequence*>(object)->index;
    } else {
        index = RValue_ToInt32(args[0]);
        if (!Sequence_Exists(index)) {
            g_DebugConsole->Output("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    // Another sequence starts from the beginning, with a fresh evaluation.
    instance->sequenceIndex = index;
    // Both heads move together, so no stretch of frames is left between the old and the new
    // position. This also happens when the same sequence is assigned again, which thus works as a
    // restart; direction, speed scale and volume keep their values.
    instance->head = instance->previousHead = 0.0f;
    // The nodes were evaluated from the tracks of the former sequence and must not outlive the
    // change.
    instance->nodes.clear();
    return result;
}

// Writing the head clamps it to the sequence: with a length of 60, 75 becomes 60 and -5 becomes 0;
// without a sequence there is no upper limit. previousHead is set as well, since ForEachPassed
// selects no key when both ends of its range are equal, so a jump spans no keys. For the direction
// only the sign counts: 2.5 is stored as 1, and 0 changes nothing.
SEQUENCE_GETTER(InstanceGetHead, CSequenceInstance, SEQ_KIND_INSTANCE, object->head)
SEQUENCE_SETTER(InstanceSetHead, CSequenceInstance, SEQ_KIND_INSTANCE, {
    float head = value > 0.0 ? static_cast<float>(value) : 0.0f;
    if (const CSequence* sequence = Sequence_Get(object->sequenceIndex); sequence != nullptr && head > sequence->length)
        head = sequence->length;
    object->head = object->previousHead = head;
})
SEQUENCE_GETTER(InstanceGetDirection, CSequenceInstance, SEQ_KIND_INSTANCE, object->headDirection)
SEQUENCE_SETTER(InstanceSetDirection, CSequenceInstance, SEQ_KIND_INSTANCE, {
    if (value > 0.0)
        object->headDirection = 1.0f;
    else if (value < 0.0)
        object->headDirection = -1.0f;
})
SEQUENCE_GETTER(InstanceGetSpeedScale, CSequenceInstance, SEQ_KIND_INSTANCE, object->speedScale)
SEQUENCE_SETTER(InstanceSetSpeedScale, CSequenceInstance, SEQ_KIND_INSTANCE,
                object->speedScale = static_cast<float>(value))
SEQUENCE_GETTER(InstanceGetVolume, CSequenceInstance, SEQ_KIND_INSTANCE, object->volume)
SEQUENCE_SETTER(InstanceSetVolume, CSequenceInstance, SEQ_KIND_INSTANCE,
                object->volume = value > 0.0 ? static_cast<float>(value) : 0.0f)
SEQUENCE_GETTER(InstanceGetPaused, CSequenceInstance, SEQ_KIND_INSTANCE, object->paused ? 1 : 0)
SEQUENCE_GETTER(InstanceGetFinished, CSequenceInstance, SEQ_KIND_INSTANCE, object->finished ? 1 : 0)
SEQUENCE_GETTER(InstanceGetElementId, CSequenceInstance, SEQ_KIND_INSTANCE, SequenceInstance_ElementId(object))
SEQUENCE_GETTER(InstanceGetAsyncLoad, CSequenceInstance, SEQ_KIND_INSTANCE, g_AsyncLoad)
SEQUENCE_GETTER(InstanceGetEventData, CSequenceInstance, SEQ_KIND_INSTANCE, g_EventData)

RValue* InstanceGetActiveTracks(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    // Like the sequence's lists, this accepts an index and leaves its meaning to the reader.
    if (CSequenceInstance* instance = Self<CSequenceInstance>(self, SEQ_KIND_INSTANCE))
        SequenceScript_ReadActiveTracks(result, instance, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

// Rows with a null setter, from paused to event_data, offer no write to scripts.
const BuiltinClassAccessor kInstanceAccessors[] = {
    {"sequence", InstanceGetSequence, InstanceSetSequence},
    {"headPosition", InstanceGetHead, InstanceSetHead},
    {"headDirection", InstanceGetDirection, InstanceSetDirection},
    {"speedScale", InstanceGetSpeedScale, InstanceSetSpeedScale},
    {"volume", InstanceGetVolume, InstanceSetVolume},
    {"paused", InstanceGetPaused, nullptr},
    {"finished", InstanceGetFinished, nullptr},
    {"activeTracks", InstanceGetActiveTracks, nullptr},
    {"elementID", InstanceGetElementId, nullptr},
    {"async_load", InstanceGetAsyncLoad, nullptr},
    {"event_data", InstanceGetEventData, nullptr},
};

// One prototype per script class, with static lifetime because each setup call passes its address.
// They must stay separate, as the two classes have different accessor tables.
SequencePrototype s_sequencePrototype;
SequencePrototype s_instancePrototype;

} // namespace

// Finds the layer element of the current room that shows the instance, or gives -1. The id is
// cached in the instance but checked on each call, since the element may be gone or show another
// instance. If the cached id is 12 and that element no longer matches, the layers are walked, and
// a match with id 30 is stored and returned. Without a current room the cache is left alone.
int32_t SequenceInstance_ElementId(CSequenceInstance* instance)
{
    CRoom* room = g_CurrentRoom;
    if (instance == nullptr || room == nullptr)
        return -1;
    // The type test guards the cast: only sequence elements carry an instanceIndex.
    auto shows = [&](const CLayerElement* element) {
        return element != nullptr && element->type == LAYER_ELEMENT_SEQUENCE &&
               static_cast<const CLayerSequenceElement*>(element)->instanceIndex == instance->instanceIndex;
    };
    if (instance->elementId >= 0 && shows(Room_FindElementById(room, instance->elementId)))
        return instance->elementId;
    // The slow path visits the elements of every layer until one matches. An instance without an
    // element pays for the full walk on each call, because -1 is never taken as a cached answer.
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* element = layer->first; element != nullptr; element = element->next)
            if (shows(element))
                return instance->elementId = element->id;
    return instance->elementId = -1;
}

// Gives a sequence its script properties; it must have run before scripts can reach the fields by
// name.
void Sequence_SetupScriptClass(CSequence* sequence)
{
    Sequence_InitScriptClass(sequence, &s_sequencePrototype, "Sequence", "SequencePrototype", kSequenceAccessors,
                             static_cast<int32_t>(std::size(kSequenceAccessors)));
}

// The counterpart for playing instances, with their own prototype and table, so that an instance
// does not answer to sequence properties such as loopmode.
void SequenceInstance_SetupScriptClass(CSequenceInstance* instance)
{
    Sequence_InitScriptClass(instance, &s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                             kInstanceAccessors, static_cast<int32_t>(std::size(kInstanceAccessors)));
}
