// The layer_sequence_* built-ins: sequence elements placed on layers, moved, and the sequence
// instances that play them controlled and read. A built-in acts only on a sequence element (found
// by id in the room the layer built-ins act on) and keeps its default otherwise; those that need
// the element's instance keep it too until the room has started.

#include "Sequence/Sequence_Builtins.h"

#include <cmath>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/JS_Object.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Sequence/Sequence_BuiltinSupport.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

namespace {

using sequence_builtins::SetReal;

// The type test comes before the cast because element ids cover other element types too; an id of
// another type gives null just as an unknown id does.
CLayerSequenceElement* ElementArg(const RValue* args, CLayer** layer = nullptr)
{
    CLayerElement* element = Room_FindElementById(Room_GetLayerTargetRoom(), Arg_ToInt32(args, 0), layer);
    return element != nullptr && element->type == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(element)
                                                                         : nullptr;
}

// Null stands for two cases that callers treat alike: argument 0 names no sequence element, or the
// element has no instance in the instance table at present.
CSequenceInstance* InstanceArg(const RValue* args)
{
    CLayerSequenceElement* element = ElementArg(args);
    return element != nullptr ? SequenceInstance_Get(element->instanceIndex) : nullptr;
}

LIBRARY_BUILTIN(F_LayerSequenceCreate)
{
    // The result is -1 from the start, so each early exit below returns -1 without setting it
    // again.
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 4, "layer_sequence_create"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = nullptr;
    // The layer may be given by name or by id. Without a target room `layer` stays null and ends
    // in the same error as a layer that was not found.
    if (room != nullptr)
        layer = args[0].Kind() == VALUE_STRING ? Room_FindLayerByName(room, RValue_GetStringText(&args[0]))
                                               : Room_FindLayerById(room, Arg_ToInt32(args, 0));
    if (layer == nullptr) {
        Runtime_ReportError("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // A string is looked up by name and other values are taken as an index, but a struct is
    // refused, even a sequence struct. An unknown name gives index -1, for which Sequence_Get
    // returns null, so the three ways to fail share one error.
    const CSequence* sequence = args[3].Kind() == VALUE_STRING
                                    ? Sequence_Get(Sequence_FindByName(RValue_GetStringText(&args[3])))
                                : args[3].Kind() == VALUE_OBJECT ? nullptr
                                                                 : Sequence_Get(Arg_ToInt32(args, 3));
    if (sequence == nullptr) {
        Runtime_ReportError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    auto* element = static_cast<CLayerSequenceElement*>(LayerElement_Alloc(LAYER_ELEMENT_SEQUENCE));
    if (element == nullptr)
        return;
    // The placement and the sequence are filled in before the element is handed to the room, so
    // adding it works on complete values.
    element->x = Arg_ToFloat(args, 1);
    element->y = Arg_ToFloat(args, 2);
    // The element keeps the index, not the pointer. Users look it up again through Sequence_Get,
    // which copes with a sequence destroyed in the meantime.
    element->sequenceIndex = sequence->index;
    SetReal(result, Room_AddElementToLayer(room, layer, element, room == g_CurrentRoom));
}

LIBRARY_BUILTIN(F_LayerSequenceDestroy)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_sequence_destroy"))
        return;
    // The id is kept as a plain number because the destroy method below may free the element,
    // after which a pointer taken earlier could not be used.
    const int32_t id = Arg_ToInt32(args, 0);
    CRoom* room = Room_GetLayerTargetRoom();
    // The destroy method runs once; the element is looked up again afterwards, since the method
    // may have removed it already.
    if (CLayerElement* element = Room_FindElementById(room, id);
        element != nullptr && element->type == LAYER_ELEMENT_SEQUENCE)
        if (CSequenceInstance* instance = SequenceInstance_Get(
                static_cast<CLayerSequenceElement*>(element)->instanceIndex))
            Sequence_CallInstanceEvent(instance, 1, 0);
    CLayer* layer = nullptr;
    CLayerElement* element = Room_FindElementById(room, id, &layer);
    if (element == nullptr || layer == nullptr)
        return;
    Room_RemoveElement(room, layer, element, false);
    // A dynamic layer goes away with its last element; other layers stay, even when empty.
    if (layer->dynamic && layer->elementCount == 0)
        Room_DestroyLayer(room, layer->id);
}

LIBRARY_BUILTIN(F_LayerSequenceExists)
{
    // Unlike the neighbouring built-ins the fallback is 0, so a missing room, layer or element
    // reads as "does not exist". No error is raised for an unknown layer.
    SetReal(result, 0);
    if (!Library_CheckCount(argc, 2, "layer_sequence_exists"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = room == nullptr                  ? nullptr
                    : args[0].Kind() == VALUE_STRING ? Room_FindLayerByName(room, RValue_GetStringText(&args[0]))
                                                     : Room_FindLayerById(room, Arg_ToInt32(args, 0));
    if (layer == nullptr)
        return;
    const int32_t id = Arg_ToInt32(args, 1);
    // The search is limited to the named layer: a sequence element on another layer of the room
    // gives 0. The first element with the id settles the answer, whatever its type.
    for (const CLayerElement* element = layer->first; element != nullptr; element = element->next) {
        if (element->id == id) {
            SetReal(result, element->type == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
            return;
        }
    }
}

// Placement setters: the field and the changed-properties bit that makes the next step
// evaluate the element even while paused.
template <float CLayerSequenceElement::*Field, uint32_t Bit>
void SetPlacement(RValue* result, int32_t argc, RValue* args, const char* name)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, name))
        return;
    // Only the element is needed here, not its instance, so placement can be changed before the
    // room has started.
    CLayerSequenceElement* element = ElementArg(args);
    if (element == nullptr) {
        // A bad element is just logged and the script goes on, whereas layer_sequence_create
        // reports a runtime error for a bad layer or sequence.
        g_DebugConsole->Output("%s() - invalid sequence element specified\n", name);
        return;
    }
    element->*Field = Arg_ToFloat(args, 1);
    // Bits are added, not assigned, so several changes made before the next step add up: setting x
    // and then angle leaves 0x4000 | 0x80000 = 0x84000.
    element->overrides |= Bit;
}

// Position shares one bit for x and y, and scale shares another, so changing one coordinate marks
// the pair as changed.
LIBRARY_BUILTIN(F_LayerSequenceX)
{
    SetPlacement<&CLayerSequenceElement::x, 0x4000>(result, argc, args, "layer_sequence_x");
}
LIBRARY_BUILTIN(F_LayerSequenceY)
{
    SetPlacement<&CLayerSequenceElement::y, 0x4000>(result, argc, args, "layer_sequence_y");
}
LIBRARY_BUILTIN(F_LayerSequenceXScale)
{
    SetPlacement<&CLayerSequenceElement::xscale, 0x8000>(result, argc, args, "layer_sequence_xscale");
}
LIBRARY_BUILTIN(F_LayerSequenceYScale)
{
    SetPlacement<&CLayerSequenceElement::yscale, 0x8000>(result, argc, args, "layer_sequence_yscale");
}
LIBRARY_BUILTIN(F_LayerSequenceAngle)
{
    SetPlacement<&CLayerSequenceElement::angle, 0x80000>(result, argc, args, "layer_sequence_angle");
}

// The head is clamped to 0 through the sequence's length, both ends included: with length 60, -5
// becomes 0 and 75 becomes 60.
LIBRARY_BUILTIN(F_LayerSequenceHeadPos)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_sequence_headpos"))
        return;
    CSequenceInstance* instance = InstanceArg(args);
    if (instance == nullptr)
        return;
    float head = Arg_ToFloat(args, 1);
    // The test is written as "not greater" so that a NaN, for which each comparison is false, also
    // ends up as 0.
    if (!(head > 0.0f))
        head = 0.0f;
    // If the sequence no longer exists there is no upper bound to apply, and just the lower clamp
    // holds.
    if (const CSequence* sequence = Sequence_Get(instance->sequenceIndex);
        sequence != nullptr && !(head < sequence->length))
        head = sequence->length;
    // Both positions move together, which makes this a jump: no span between the old and the new
    // position is left in which keys would count as passed.
    instance->head = instance->previousHead = head;
}

// Only the sign of the argument counts: -2.5 stores -1. Zero and NaN match neither test and leave
// the direction as it was.
LIBRARY_BUILTIN(F_LayerSequenceHeadDir)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_sequence_headdir"))
        return;
    if (CSequenceInstance* instance = InstanceArg(args)) {
        const double direction = Arg_ToReal(args, 1);
        if (direction > 0.0)
            instance->headDirection = 1.0f;
        else if (direction < 0.0)
            instance->headDirection = -1.0f;
    }
}

LIBRARY_BUILTIN(F_LayerSequencePause)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_sequence_pause"))
        return;
    // An instance that is already paused is skipped, so Pause runs once however often a script
    // asks for it.
    if (CSequenceInstance* instance = InstanceArg(args); instance != nullptr && !instance->paused)
        instance->Pause();
}

LIBRARY_BUILTIN(F_LayerSequencePlay)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_sequence_play"))
        return;
    CSequenceInstance* instance = InstanceArg(args);
    if (instance == nullptr)
        return;
    instance->Resume();
    // A paused instance carries on from where it stood; just a finished one is rewound. Its flag
    // has to be cleared here as well, since resuming and finishing are separate states.
    if (instance->finished) {
        instance->finished = false;
        float head = 0.0f;
        // The start depends on the direction: with length 60, forward play begins at 0 and
        // backward play at 59. A missing sequence gives 0.
        if (const CSequence* sequence = Sequence_Get(instance->sequenceIndex);
            sequence != nullptr && instance->headDirection < 0.0f)
            head = sequence->length - 1.0f;
        instance->head = instance->previousHead = head;
    }
}

LIBRARY_BUILTIN(F_LayerSequenceSpeedScale)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_sequence_speedscale"))
        return;
    // The factor is stored as given, without a range check. It changes neither the head nor the
    // direction, which has its own field.
    if (CSequenceInstance* instance = InstanceArg(args))
        instance->speedScale = Arg_ToFloat(args, 1);
}

// Reads the placement from the element itself, so it answers before an instance exists. The
// fallback -1 cannot be told from a coordinate that really is -1.
template <float CLayerSequenceElement::*Field>
void GetPlacement(RValue* result, int32_t argc, RValue* args, const char* name)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, name))
        return;
    if (const CLayerSequenceElement* element = ElementArg(args))
        SetReal(result, element->*Field);
}

LIBRARY_BUILTIN(F_LayerSequenceGetX)
{
    GetPlacement<&CLayerSequenceElement::x>(result, argc, args, "layer_sequence_get_x");
}
LIBRARY_BUILTIN(F_LayerSequenceGetY)
{
    GetPlacement<&CLayerSequenceElement::y>(result, argc, args, "layer_sequence_get_y");
}
LIBRARY_BUILTIN(F_LayerSequenceGetXScale)
{
    GetPlacement<&CLayerSequenceElement::xscale>(result, argc, args, "layer_sequence_get_xscale");
}
LIBRARY_BUILTIN(F_LayerSequenceGetYScale)
{
    GetPlacement<&CLayerSequenceElement::yscale>(result, argc, args, "layer_sequence_get_yscale");
}
LIBRARY_BUILTIN(F_LayerSequenceGetAngle)
{
    GetPlacement<&CLayerSequenceElement::angle>(result, argc, args, "layer_sequence_get_angle");
}

// The fallback is written first and `read` overwrites it only if it has a value. A reader may
// therefore leave the result alone, as the length and sequence readers do when the sequence is
// gone.
template <class Read>
void GetFromInstance(RValue* result, int32_t argc, RValue* args, const char* name, double fallback, Read read)
{
    SetReal(result, fallback);
    if (!Library_CheckCount(argc, 1, name))
        return;
    if (const CSequenceInstance* instance = InstanceArg(args))
        read(*instance);
}

LIBRARY_BUILTIN(F_LayerSequenceGetHeadPos)
{
    GetFromInstance(result, argc, args, "layer_sequence_get_headpos", -1,
                    [&](const CSequenceInstance& i) { SetReal(result, i.head); });
}
// The fallback is 1 here because -1 is a real direction and would read as backward play.
LIBRARY_BUILTIN(F_LayerSequenceGetHeadDir)
{
    GetFromInstance(result, argc, args, "layer_sequence_get_headdir", 1,
                    [&](const CSequenceInstance& i) { SetReal(result, i.headDirection); });
}
LIBRARY_BUILTIN(F_LayerSequenceGetSpeedScale)
{
    GetFromInstance(result, argc, args, "layer_sequence_get_speedscale", -1,
                    [&](const CSequenceInstance& i) { SetReal(result, i.speedScale); });
}
// The length belongs to the sequence, not to the instance, so it is fetched through the stored
// index and reflects later changes to the sequence.
LIBRARY_BUILTIN(F_LayerSequenceGetLength)
{
    GetFromInstance(result, argc, args, "layer_sequence_get_length", -1, [&](const CSequenceInstance& i) {
        if (const CSequence* sequence = Sequence_Get(i.sequenceIndex))
            SetReal(result, sequence->length);
    });
}
// The answer has three values: 1 paused, 0 running and -1 when there is no instance, so a script
// can tell the last two apart.
LIBRARY_BUILTIN(F_LayerSequenceIsPaused)
{
    GetFromInstance(result, argc, args, "layer_sequence_is_paused", -1,
                    [&](const CSequenceInstance& i) { SetReal(result, i.paused ? 1 : 0); });
}
LIBRARY_BUILTIN(F_LayerSequenceIsFinished)
{
    GetFromInstance(result, argc, args, "layer_sequence_is_finished", -1,
                    [&](const CSequenceInstance& i) { SetReal(result, i.finished ? 1 : 0); });
}
LIBRARY_BUILTIN(F_LayerSequenceGetSequence)
{
    GetFromInstance(result, argc, args, "layer_sequence_get_sequence", -1, [&](const CSequenceInstance& i) {
        if (CSequence* sequence = Sequence_Get(i.sequenceIndex))
            JS_SetObject(result, sequence);
    });
}

LIBRARY_BUILTIN(F_LayerSequenceGetInstance)
{
    SetReal(result, -1);
    // The count is checked by hand with a message of its own rather than through
    // Library_CheckCount.
    if (argc != 1) {
        Runtime_ReportError("layer_sequence_get_instance() - wrong number of arguments");
        return;
    }
    if (CSequenceInstance* instance = InstanceArg(args))
        JS_SetObject(result, instance);
}

LIBRARY_BUILTIN(F_SequenceInstanceExists)
{
    // The old content of the result is freed first, since the plain assignment would overwrite a
    // reference without giving it up.
    RValue_Free(result);
    *result = RValue_MakeBool(false);
    if (!Library_CheckCount(argc, 1, "sequence_instance_exists"))
        return;
    // This looks at the running room, not at the room the layer built-ins may have been pointed
    // to.
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    const int32_t sequence = Arg_ToInt32(args, 0);
    for (int32_t i = 0; i < room->m_sequenceElementIds.Length(); ++i) {
        CLayerElement* element = Room_FindElementById(room, room->m_sequenceElementIds[i]);
        // The list holds ids, so each is resolved again and one that no longer leads to a sequence
        // element is passed over.
        if (element == nullptr || element->type != LAYER_ELEMENT_SEQUENCE)
            continue;
        const CSequenceInstance* instance = SequenceInstance_Get(
            static_cast<CLayerSequenceElement*>(element)->instanceIndex);
        // The argument is a sequence index, not an instance. A paused or finished instance still
        // counts as existing.
        if (instance != nullptr && instance->sequenceIndex == sequence) {
            *result = RValue_MakeBool(true);
            return;
        }
    }
}

} // namespace

void Sequence_RegisterLayerBuiltins()
{
    // The number after each function is its argument count and has to agree with the count that
    // the function checks itself.
    Function_Add("layer_sequence_create", F_LayerSequenceCreate, 4, 1);
    Function_Add("layer_sequence_destroy", F_LayerSequenceDestroy, 1, 1);
    Function_Add("layer_sequence_exists", F_LayerSequenceExists, 2, 1);
    Function_Add("layer_sequence_x", F_LayerSequenceX, 2, 1);
    Function_Add("layer_sequence_y", F_LayerSequenceY, 2, 1);
    Function_Add("layer_sequence_xscale", F_LayerSequenceXScale, 2, 1);
    Function_Add("layer_sequence_yscale", F_LayerSequenceYScale, 2, 1);
    Function_Add("layer_sequence_angle", F_LayerSequenceAngle, 2, 1);
    Function_Add("layer_sequence_headpos", F_LayerSequenceHeadPos, 2, 1);
    Function_Add("layer_sequence_headdir", F_LayerSequenceHeadDir, 2, 1);
    Function_Add("layer_sequence_pause", F_LayerSequencePause, 1, 1);
    Function_Add("layer_sequence_play", F_LayerSequencePlay, 1, 1);
    Function_Add("layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2, 1);
    Function_Add("layer_sequence_get_x", F_LayerSequenceGetX, 1, 1);
    Function_Add("layer_sequence_get_y", F_LayerSequenceGetY, 1, 1);
    Function_Add("layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1, 1);
    Function_Add("layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1, 1);
    Function_Add("layer_sequence_get_angle", F_LayerSequenceGetAngle, 1, 1);
    Function_Add("layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1, 1);
    Function_Add("layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1, 1);
    Function_Add("layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1, 1);
    Function_Add("layer_sequence_get_length", F_LayerSequenceGetLength, 1, 1);
    Function_Add("layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1, 1);
    Function_Add("layer_sequence_get_instance", F_LayerSequenceGetInstance, 1, 1);
    Function_Add("layer_sequence_is_paused", F_LayerSequenceIsPaused, 1, 1);
    Function_Add("layer_sequence_is_finished", F_LayerSequenceIsFinished, 1, 1);
    Function_Add("sequence_instance_exists", F_SequenceInstanceExists, 1, 1);
}
