// The layer_* built-ins. Every one acts on the layer target room (Room_GetLayerTargetRoom); a
// layer argument is a layer name (a string, compared ignoring case) or a layer id, an element
// argument an element id. Each sets its default result first; a wrong argument count reports a
// run-time error and leaves the default; a lookup that fails leaves the default too.

#include "Function/Function_Layer.h"

#include <algorithm>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Background/Background_Tilemap.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Sequence/Sequence_Builtins.h"
#include "Instance/Instance_DepthChanges.h"
#include "Support/Support_Number.h"

namespace {

// The border between the two readings of the second argument of layer_has_instance: 100000 and
// above is an instance id, anything below is an object index. So 99999 is matched against objects
// and 100000 is looked up as an instance.
constexpr int32_t kFirstInstanceId = 100000;
// The answer of layer_instance_get_instance when the element is missing or is not an instance
// element. It differs from the -1 that most built-ins here use as their default.
constexpr int32_t kNoInstance = -4;
// The forced draw depth is held between minus and plus this value: layer_force_draw_depth stores
// 16000 for 20000 and -16000 for -20000.
constexpr float kForcedDepthLimit = 16000.0f;

// Sets the result to a real, releasing first what it held. That is what lets a built-in set its
// default at the top and call this again later with the real answer. Ids, depths and unsigned
// 32-bit tile words pass through the double exactly, since a double holds every 32-bit integer.
void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// The same release and store as SetReal, but the result has the bool kind. tilemap_set and
// tilemap_set_at_pixel use it to tell the script whether the cell was written.
void SetBool(RValue* result, bool value)
{
    RValue_Free(result);
    *result = RValue_MakeBool(value);
}

// The layer named by argument i: by name for a string, else by id.
CLayer* LayerArg(CRoom* room, const RValue* args, int index)
{
    // Callers pass the target room straight in without testing it, so a missing room is turned
    // here into the same null as a missing layer.
    if (room == nullptr)
        return nullptr;
    // The kind of the value decides, not its text: the string "12" is looked up as a layer named
    // 12 and is not tried as the id 12.
    if (args[index].Kind() == VALUE_STRING)
        return Room_FindLayerByName(room, RValue_GetStringText(&args[index]));
    return Room_FindLayerById(room, Arg_ToInt32(args, index));
}

// A new array of `count` reals filled by fill(index) as the result.
template <class Fill>
void SetRealArray(RValue* result, int32_t count, Fill fill)
{
    // The fills of layer_get_id_at_depth, layer_get_all and layer_get_all_elements ignore the
    // index and step a list cursor held by reference. They rely on being called once for each
    // index, in rising order, and no more than count times; a further call would follow a null
    // cursor.
    Array_SetRealResult(result, count, fill);
}

// A one-element array holding -1, the default of layer_get_id_at_depth, so a script that reads
// element 0 of the answer gets a value even when nothing was found.
void SetMinusOneArray(RValue* result)
{
    SetRealArray(result, 1, [](int32_t) { return -1.0; });
}

// The built-in's layer after the count check; null when the count is wrong or the layer missing.
CLayer* CountedLayer(int32_t argc, const RValue* args, int32_t expected, const char* name)
{
    // The count goes first because LayerArg reads args[0], which need not exist when the script
    // passed nothing.
    if (!Library_CheckCount(argc, expected, name))
        return nullptr;
    // A missing layer gives null with no message of its own. A caller cannot tell it from a wrong
    // count, which has been reported by then, so callers simply keep their default.
    return LayerArg(Room_GetLayerTargetRoom(), args, 0);
}

// ---- Finding layers ----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerGetId)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_get_id"))
        return;
    // The argument is read as a string whatever its kind and only names are searched. A layer id
    // passed here is taken as a name, unlike in the built-ins that go through LayerArg.
    CLayer* layer = Room_FindLayerByName(Room_GetLayerTargetRoom(), Arg_ToString(args, 0));
    if (layer != nullptr)
        SetReal(result, layer->id);
}

// Works in two passes over the room's layer list, one to count the matches and one to fill an
// array of that size. Layers flagged dynamic are left out of both. With layers at depths 100, 200
// and 100 the call for depth 100 answers the ids of the first and third, in list order.
LIBRARY_BUILTIN(F_LayerGetIdAtDepth)
{
    // The default is already an array, so the answer has the same kind on failure as on success.
    SetMinusOneArray(result);
    if (argc != 1) {
        Runtime_ReportError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return;
    const int32_t depth = Arg_ToInt32(args, 0);
    int32_t count = 0;
    // The condition here must stay the exact opposite of the skip condition in the fill below, or
    // the cursor would run off the list or miss a layer.
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next)
        count += layer->depth == depth && !layer->dynamic ? 1 : 0;
    // Returning here keeps the array with the single -1; going on would replace it with an empty
    // one.
    if (count == 0)
        return;
    CLayer* walk = room->m_firstLayer;
    SetRealArray(result, count, [&](int32_t) {
        // There is no end-of-list test because the first pass has counted the matches: while the
        // fill is still being called, at least one match lies ahead. Nothing between the passes
        // changes the list.
        while (walk->depth != depth || walk->dynamic)
            walk = walk->next;
        const int32_t id = walk->id;
        // The cursor moves past the match before the next call, otherwise the same layer would be
        // found again each time.
        walk = walk->next;
        return static_cast<double>(id);
    });
}

// Since -1 is also a depth a layer can have, the answer alone does not prove that the layer is
// missing; the console line does.
LIBRARY_BUILTIN(F_LayerGetDepth)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_get_depth"))
        return;
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_get_depth() - layer not found in current room\n");
        return;
    }
    SetReal(result, layer->depth);
}

// Creates a layer at a depth, with an optional name as second argument. A layer created without a
// name gets one made from its id, so it can still be found by name afterwards.
LIBRARY_BUILTIN(F_LayerCreate)
{
    SetReal(result, -1);
    if (argc < 1) {
        Runtime_ReportError("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = Arg_ToInt32(args, 0);
    // The null pointer is the mark for "no name given" and is tested again after the layer exists.
    // An empty string passed by the script is not null and is kept as the name.
    const char* name = argc >= 2 ? Arg_ToString(args, 1) : nullptr;
    CLayer* layer = Room_CreateLayer(Room_GetLayerTargetRoom(), depth, name);
    if (layer == nullptr) {
        Runtime_ReportError("layer_create() - can't create layer");
        return;
    }
    // The generated name needs the id, which is known only once the layer has been created, so it
    // is set afterwards. Id 26 gives "_layer_1a".
    if (name == nullptr) {
        // Sixteen bytes fit the longest name exactly: "_layer_" takes 7, a 32-bit id in
        // hexadecimal at most 8, and the terminator 1. A longer prefix needs a larger buffer.
        char text[16];
        String_Snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<uint32_t>(layer->id));
        layer->SetName(text);
    }
    SetReal(result, layer->id);
}

// The result stays -1 whether or not a layer was destroyed, so a script learns of a failure only
// from the console.
LIBRARY_BUILTIN(F_LayerDestroy)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_destroy"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_destroy() - layer not found in current room\n");
        return;
    }
    // The layer is handed on by id, so a layer the script gave by name is resolved once, above,
    // and its own id is used from there on.
    Room_DestroyLayer(room, layer->id);
}

// Removes the layer's instance elements from the front, destroying their instances. The destroy
// events may run scripts that change the layer, so the walk goes on from the predecessor only
// while that element is still on the layer (else from the front), and stops when the layer is gone.
LIBRARY_BUILTIN(F_LayerDestroyInstances)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("layer_destroy_instances() - takes one argument");
        return;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Kept as a number because the layer pointer may no longer be valid once an instance's destroy
    // event has run.
    const int32_t layerId = layer->id;
    CLayerElement* element = layer->first;
    while (element != nullptr) {
        // Sprites, tilemaps and other element types are stepped over and stay on the layer.
        if (element->type != LAYER_ELEMENT_INSTANCE) {
            element = element->next;
            continue;
        }
        // The predecessor is remembered by id and not by pointer, since the events run by the
        // removal may free it too. -1 stands for an element at the front of the list.
        const int32_t previousId = element->previous != nullptr ? element->previous->id : -1;
        // The last argument asks for the held instance to be destroyed as well; DestroyElement
        // passes false here to leave it alive. After this call neither element nor layer may be
        // used until they are looked up again.
        Room_RemoveElement(room, layer, element, true);
        layer = Room_FindLayerById(room, layerId);
        if (layer == nullptr)
            return;
        CLayerElement* previous = previousId != -1 ? Room_FindElementById(room, previousId) : nullptr;
        // With a sprite A followed by instances B and C, removing B goes on at A's successor,
        // which is now C. If A was deleted or moved to another layer meanwhile, its next pointer
        // would lead elsewhere, so the walk starts over from the front and passes the kept
        // elements again.
        element = previous != nullptr && previous->layer == layer ? previous->next : layer->first;
    }
}

// ---- Instances on layers -------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerAddInstance)
{
    // Stays -1 on success too. The work splits on the target room: in the running room the live
    // instance itself is moved, in another room only an element with its id is stored.
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_add_instance"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        Runtime_ReportError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = Arg_ToInt32(args, 1);
    if (room == g_CurrentRoom) {
        // Only the running room's branch needs a live instance. In the other branch the id is
        // taken as given, without looking up an instance for it.
        CInstance* instance = Instance_Lookup(id);
        if (instance == nullptr || instance->IsDestroyed()) {
            Runtime_ReportError("layer_add_instance() - could not find specified instance");
            return;
        }
        // Already there: taking it off first could release a dynamic layer it has to itself.
        if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && instance->m_layerId == layer->id)
            return;
        // Taken off its old layer before it is placed on the new one, so the instance is not on
        // two layers at once.
        Room_RemoveInstanceFromLayer(room, instance);
        Room_PlaceInstanceOnLayer(room, layer, instance);
        return;
    }
    // Another room: an element holding only the id, which the instance joins when the room starts.
    const int32_t holderId = Room_GetInstanceLayerId(room, id);
    // The same shortcut as for the running room: an instance already held by the wanted layer is
    // left where it is.
    if (holderId == layer->id)
        return;
    // -1 means that no layer of that room holds the id yet. Otherwise the old element has to go
    // first, or the room would name the instance on two layers.
    if (holderId != -1)
        Room_RemoveInstanceElementById(room, Room_FindLayerById(room, holderId), id);
    auto* element = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
    if (element == nullptr)
        return;
    element->instanceId = id;
    // The final false leaves out the set-up that belongs to a running room. The element's instance
    // pointer is not filled in here, so code that walks a layer has to allow for instance elements
    // without an instance.
    Room_AddElementToLayer(room, layer, element, false);
}

// Answers 1 when the layer holds the given instance, or an instance of the given object or one of
// its descendants, and -1 otherwise. The size of the second argument selects which of the two
// questions is asked.
LIBRARY_BUILTIN(F_LayerHasInstance)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_has_instance"))
        return;
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t value = Arg_ToInt32(args, 1);
    if (value >= kFirstInstanceId) {
        CInstance* instance = Instance_Lookup(value);
        if (instance == nullptr) {
            g_DebugConsole->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The instance's own record is asked, so no walk of the layer is needed. The flag has to
        // be tested together with the id, as the stored layer id counts only while the instance is
        // on a layer.
        if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && instance->m_layerId == layer->id)
            SetReal(result, 1);
        return;
    }
    for (CLayerElement* element = layer->first; element != nullptr; element = element->next) {
        if (element->type != LAYER_ELEMENT_INSTANCE)
            continue;
        const CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
        // An element that holds only an id, as layer_add_instance makes for a room that is not
        // running, has no object to compare and is passed over.
        if (instance == nullptr)
            continue;
        const CObjectDef* object = instance->GetObjectDef();
        // An exact match or any ancestor counts: if object 7 is a child of object 3, an instance
        // of 7 answers 1 for both 7 and 3. The object definition may be null, in which case only
        // the exact index can match.
        if (instance->m_objectIndex == value || (object != nullptr && object->IsChildOf(value))) {
            SetReal(result, 1);
            return;
        }
    }
}

// ---- Layer fields --------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerSetVisible)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_set_visible"))
        return;
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    layer->visible = Arg_ToBool(args, 1);
}

LIBRARY_BUILTIN(F_LayerGetVisible)
{
    SetReal(result, 0);
    if (!Library_CheckCount(argc, 1, "layer_get_visible"))
        return;
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    // The flag is answered as the real 1 or 0. As 0 is also the default, a hidden layer and a
    // missing one look alike to the script, apart from the console line.
    SetReal(result, layer->visible ? 1 : 0);
}

// A name or an id is accepted, as everywhere LayerArg is used. A missing layer is the expected
// negative answer here, so nothing is printed for it.
LIBRARY_BUILTIN(F_LayerExists)
{
    SetReal(result, 0);
    if (CountedLayer(argc, args, 1, "layer_exists") != nullptr)
        SetReal(result, 1);
}

// Setters (layer, value) answering -1 and getters (layer) answering the field or their default.
#define LAYER_SETTER(fn, name, store)                                                                                  \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        SetReal(result, -1);                                                                                           \
        if (CLayer* layer = CountedLayer(argc, args, 2, name)) {                                                       \
            store;                                                                                                     \
        }                                                                                                              \
    }
// The field name is pasted after "layer->", so it must be a plain member that converts to double.
// The fallback covers both a wrong count and a missing layer, in contrast to ELEMENT_GETTER, which
// tells the two apart.
#define LAYER_GETTER(fn, name, fallback, field)                                                                        \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        SetReal(result, fallback);                                                                                     \
        if (const CLayer* layer = CountedLayer(argc, args, 1, name))                                                   \
            SetReal(result, layer->field);                                                                             \
    }

// Each store is pasted into the body of the macro's if, where layer and args are in scope. A comma
// outside parentheses in a store would split the macro argument. The two script setters store the
// value first and then ask the layer whether it has a script, so Layers_EnsureScriptInstance runs
// only when the value really set one.
LAYER_SETTER(F_LayerX, "layer_x", layer->x = Arg_ToFloat(args, 1))
LAYER_SETTER(F_LayerY, "layer_y", layer->y = Arg_ToFloat(args, 1))
LAYER_GETTER(F_LayerGetX, "layer_get_x", 0, x)
LAYER_GETTER(F_LayerGetY, "layer_get_y", 0, y)
LAYER_SETTER(F_LayerHSpeed, "layer_hspeed", layer->hspeed = Arg_ToFloat(args, 1))
LAYER_SETTER(F_LayerVSpeed, "layer_vspeed", layer->vspeed = Arg_ToFloat(args, 1))
LAYER_GETTER(F_LayerGetHSpeed, "layer_get_hspeed", 0, hspeed)
LAYER_GETTER(F_LayerGetVSpeed, "layer_get_vspeed", 0, vspeed)
LAYER_SETTER(F_LayerShader, "layer_shader", layer->shader = Arg_ToInt32(args, 1))
LAYER_GETTER(F_LayerGetShader, "layer_get_shader", -1, shader)

LAYER_SETTER(F_LayerScriptBegin, "layer_script_begin", {
    layer->SetBeginScript(&args[1]);
    if (layer->HasBeginScript())
        Layers_EnsureScriptInstance();
})
LAYER_SETTER(F_LayerScriptEnd, "layer_script_end", {
    layer->SetEndScript(&args[1]);
    if (layer->HasEndScript())
        Layers_EnsureScriptInstance();
})

LIBRARY_BUILTIN(F_LayerGetScriptBegin)
{
    SetReal(result, -1);
    // The stored value is copied as it is, whatever its kind, so the answer need not be a real. -1
    // remains only when the count is wrong or the layer is missing.
    if (const CLayer* layer = CountedLayer(argc, args, 1, "layer_get_script_begin"))
        RValue_Copy(result, &layer->beginScript);
}

LIBRARY_BUILTIN(F_LayerGetScriptEnd)
{
    SetReal(result, -1);
    // The counterpart for the script set by layer_script_end; the two scripts are stored and read
    // independently.
    if (const CLayer* layer = CountedLayer(argc, args, 1, "layer_get_script_end"))
        RValue_Copy(result, &layer->endScript);
}

// ---- The target room -----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerSetTargetRoom)
{
    // The choice is global and lasts: built-ins called later act on this room until it is set
    // again or reset. The number is stored without checking that such a room exists, and the
    // result is left untouched.
    if (Library_CheckCount(argc, 1, "layer_set_target_room"))
        g_LayerTargetRoom = Arg_ToInt32(args, 0);
    (void)result;
}

LIBRARY_BUILTIN(F_LayerGetTargetRoom)
{
    (void)args;
    // The answer is stored before the count is checked, so a call with surplus arguments reports
    // its error and still yields the room number.
    SetReal(result, g_LayerTargetRoom);
    Library_CheckCount(argc, 0, "layer_get_target_room");
}

LIBRARY_BUILTIN(F_LayerResetTargetRoom)
{
    (void)args;
    (void)result;
    // -1 is the value for no chosen room, and also what layer_get_target_room answers after a
    // reset.
    if (Library_CheckCount(argc, 0, "layer_reset_target_room"))
        g_LayerTargetRoom = -1;
}

// ---- Lists and names -----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerGetAll)
{
    (void)args;
    // The default is the real -1 and not an array. A room that exists but has only dynamic layers
    // gives an empty array instead, so a script can tell the two cases apart.
    SetReal(result, -1);
    if (argc != 0) {
        Runtime_ReportError("layer_get_all() - doesn't take any arguments");
        return;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return;
    // The array size has to be known before it is filled, so the non-dynamic layers are counted in
    // a pass of their own.
    int32_t count = 0;
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next)
        count += layer->dynamic ? 0 : 1;
    CLayer* walk = room->m_firstLayer;
    SetRealArray(result, count, [&](int32_t) {
        // No end-of-list test is needed for the same reason as in layer_get_id_at_depth: each call
        // of the fill has one counted layer still ahead of the cursor.
        while (walk->dynamic)
            walk = walk->next;
        const int32_t id = walk->id;
        walk = walk->next;
        return static_cast<double>(id);
    });
}

// Answers the ids of the layer's elements of every type, in list order. An existing layer without
// elements gives an empty array; a missing one leaves the real -1.
LIBRARY_BUILTIN(F_LayerGetAllElements)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("layer_get_all_elements() - takes one argument");
        return;
    }
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // The list itself is counted, so the number always equals the steps the cursor below can take.
    int32_t count = 0;
    for (CLayerElement* element = layer->first; element != nullptr; element = element->next)
        ++count;
    CLayerElement* walk = layer->first;
    SetRealArray(result, count, [&](int32_t) {
        const int32_t id = walk->id;
        walk = walk->next;
        return static_cast<double>(id);
    });
}

// Useful with a name as well as an id: names are compared ignoring case, and the answer is the
// name as the layer stores it.
LIBRARY_BUILTIN(F_LayerGetName)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("layer_get_name() - takes a layer name or ID");
        return;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    // A missing room ends the call silently, while a missing layer in an existing room is noted on
    // the console.
    if (room == nullptr)
        return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_get_name() - can't find specified layer\n");
        return;
    }
    // A layer may have no name at all; it answers an empty string, so -1 stays reserved for a
    // layer that was not found.
    RValue_SetString(result, layer->name != nullptr ? layer->name : "");
}

// ---- Depth ---------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerDepth)
{
    // Moves a layer to another depth and carries the instances on it along, as each instance
    // stores a depth of its own that would otherwise keep the old value. The result stays -1 in
    // all cases.
    SetReal(result, -1);
    if (argc != 2) {
        Runtime_ReportError("layer_depth() - wrong number of parameters");
        return;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = Arg_ToInt32(args, 1);
    // Setting the depth the layer already has must not queue its instances for a depth change, so
    // it ends here.
    if (depth == layer->depth)
        return;
    Room_SetLayerDepth(room, layer, depth, false);
    for (CLayerElement* element = layer->first; element != nullptr; element = element->next) {
        if (element->type != LAYER_ELEMENT_INSTANCE)
            continue;
        // Instance elements without a live instance have no depth to update.
        if (CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance) {
            instance->m_depth = static_cast<float>(depth);
            // Each changed instance is queued once, however often its depth is set before the list
            // is worked off. Writing m_depth alone would leave the change unannounced to whatever
            // reads this list.
            PtrList_AddUnique(&g_DepthChangeList, instance);
        }
    }
}

LIBRARY_BUILTIN(F_LayerForceDrawDepth)
{
    (void)result;
    if (argc != 2) {
        Runtime_ReportError("layer_force_draw_depth() - takes two parameters");
        return;
    }
    // The switch and the depth are set together: a script that turns forcing off still has to pass
    // a depth, and that depth replaces the stored one.
    g_LayerForceDrawDepth = Arg_ToBool(args, 0);
    // The depth goes through a whole number before it becomes a float, so a fraction given by the
    // script is lost. The clamp follows the conversion.
    const float depth = static_cast<float>(Arg_ToInt32(args, 1));
    g_LayerForcedDepth = std::clamp(depth, -kForcedDepthLimit, kForcedDepthLimit);
}

LIBRARY_BUILTIN(F_LayerIsDrawDepthForced)
{
    (void)args;
    // Answered before the count check, like the target room getter, so a surplus argument does not
    // cost the script its answer.
    SetReal(result, g_LayerForceDrawDepth ? 1 : 0);
    Library_CheckCount(argc, 0, "layer_is_draw_depth_forced");
}

LIBRARY_BUILTIN(F_LayerGetForcedDepth)
{
    (void)args;
    // The stored depth is answered even while forcing is off; layer_is_draw_depth_forced tells
    // whether it is in use. It is the clamped value, which may differ from the one the script set.
    SetReal(result, g_LayerForcedDepth);
    Library_CheckCount(argc, 0, "layer_get_forced_depth");
}

// ---- Elements ------------------------------------------------------------------------------------

// The element of argument 0 after the checks shared by the element built-ins; null after a
// reported fault.
CLayerElement* CheckedElement(int32_t argc, const RValue* args, int32_t expected, const char* name,
                              const char* countError, CRoom** outRoom = nullptr)
{
    // Tested before args[0] is read. This fault alone is a run-time error; a missing room or
    // element below only prints a console line and lets the script go on.
    if (argc != expected) {
        Runtime_ReportError("%s() - %s", name, countError);
        return nullptr;
    }
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr) {
        g_DebugConsole->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* element = Room_FindElementById(room, Arg_ToInt32(args, 0));
    if (element == nullptr) {
        g_DebugConsole->Output("%s() - can't find specified element\n", name);
        return nullptr;
    }
    // Written on success only, so a caller has to start its room variable at null and may use it
    // only when an element came back.
    if (outRoom != nullptr)
        *outRoom = room;
    return element;
}

LIBRARY_BUILTIN(F_LayerGetElementLayer)
{
    SetReal(result, -1);
    const CLayerElement* element = CheckedElement(argc, args, 1, "layer_get_element_layer", "takes a single parameter");
    if (element == nullptr)
        return;
    // The element was found in the room but has no layer recorded, so its id cannot be read and -1
    // is kept.
    if (element->layer == nullptr) {
        g_DebugConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    SetReal(result, element->layer->id);
}

// The answer is the numeric value of the LayerElementType enumerator. Scripts compare against
// these numbers, so renumbering the enumeration would change what they see.
LIBRARY_BUILTIN(F_LayerGetElementType)
{
    SetReal(result, -1);
    if (const CLayerElement* element = CheckedElement(argc, args, 1, "layer_get_element_type",
                                                      "takes a single parameter"))
        SetReal(result, element->type);
}

LIBRARY_BUILTIN(F_LayerElementMove)
{
    SetReal(result, -1);
    CRoom* room = nullptr;
    CLayerElement* element = CheckedElement(argc, args, 2, "layer_element_move", "takes two parameters", &room);
    if (element == nullptr)
        return;
    // The target is looked up by id only; a layer name is not tried here. The search uses the room
    // the element was found in, so an element cannot be moved into another room's layer.
    CLayer* layer = Room_FindLayerById(room, Arg_ToInt32(args, 1));
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    Room_MoveElementToLayer(room, element, layer);
}

LIBRARY_BUILTIN(F_LayerInstanceGetInstance)
{
    SetReal(result, kNoInstance);
    if (!Library_CheckCount(argc, 1, "layer_instance_get_instance"))
        return;
    // The id stored in the element is answered, not the instance pointer, so this also works in a
    // room that is not running, where the element holds nothing but the id.
    const CLayerElement* element = Room_FindElementById(Room_GetLayerTargetRoom(), Arg_ToInt32(args, 0));
    if (element != nullptr && element->type == LAYER_ELEMENT_INSTANCE)
        SetReal(result, static_cast<const CLayerInstanceElement*>(element)->instanceId);
}

// ---- Activation ----------------------------------------------------------------------------------

CInstance* ElementInstance(const CLayerElement* element)
{
    // Null for elements of other types and also for instance elements with no live instance. The
    // two activation walks treat both alike and pass over them without stopping.
    return element->type == LAYER_ELEMENT_INSTANCE ? static_cast<const CLayerInstanceElement*>(element)->instance
                                                   : nullptr;
}

// Active instances lead a layer's list and deactivated ones close it: activation walks back from
// the end and deactivation forward from the front, each stopping at the first instance already
// in the state it sets.
LIBRARY_BUILTIN(F_InstanceActivateLayer)
{
    // Stays 0 whatever happens. With A and B active followed by C and D deactivated, the walk
    // activates D, then C, and stops at B without looking at A.
    SetReal(result, 0);
    CLayer* layer = CountedLayer(argc, args, 1, "instance_activate_layer");
    if (layer == nullptr)
        return;
    for (CLayerElement* element = layer->last; element != nullptr;) {
        // The neighbour is read before the state changes, so the walk does not depend on where the
        // element stands afterwards.
        CLayerElement* previous = element->previous;
        if (CInstance* instance = ElementInstance(element)) {
            // The early stop holds only as long as the deactivated instances stay together at the
            // end of the list; an active one among them would hide those before it.
            if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0)
                break;
            instance->SetDeactivated(false);
            // The flag changes at once, and the instance is also noted in the activation list. The
            // same list serves both directions, so its reader has to look at the instance's flag
            // to know which change was made.
            g_ActivationList.Add(instance);
        }
        element = previous;
    }
}

LIBRARY_BUILTIN(F_InstanceDeactivateLayer)
{
    // The mirror image of activation: with A and B active followed by C deactivated, it
    // deactivates A, then B, and stops at C. The result stays 0.
    SetReal(result, 0);
    CLayer* layer = CountedLayer(argc, args, 1, "instance_deactivate_layer");
    if (layer == nullptr)
        return;
    for (CLayerElement* element = layer->first; element != nullptr;) {
        CLayerElement* next = element->next;
        if (CInstance* instance = ElementInstance(element)) {
            // Reaching a deactivated instance means that the rest of the list is already in the
            // wanted state.
            if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
                break;
            instance->SetDeactivated(true);
            g_ActivationList.Add(instance);
        }
        element = next;
    }
}

// ---- Background elements -------------------------------------------------------------------------

// The background record of an element id in the target room, or null.
LayerBackground* BackgroundArg(const RValue* args)
{
    CLayerElement* element = Room_FindElementById(Room_GetLayerTargetRoom(), Arg_ToInt32(args, 0));
    // An element of another type counts as missing. The test has to come before the cast, which is
    // valid only for a background element.
    if (element == nullptr || element->type != LAYER_ELEMENT_BACKGROUND)
        return nullptr;
    return static_cast<CLayerBackgroundElement*>(element)->background;
}

// The sprite counterpart of BackgroundArg. Here the element itself carries the drawing values, so
// it is returned directly instead of a separate record.
CLayerSpriteElement* SpriteArg(const RValue* args)
{
    CLayerElement* element = Room_FindElementById(Room_GetLayerTargetRoom(), Arg_ToInt32(args, 0));
    if (element == nullptr || element->type != LAYER_ELEMENT_SPRITE)
        return nullptr;
    return static_cast<CLayerSpriteElement*>(element);
}

// The first element of the layer with the id, when it has the type.
bool LayerHasElementOfType(const CLayer* layer, int32_t id, LayerElementType type)
{
    // An element id names one element, so the search ends at the first match. If a sprite has the
    // id and a background is asked for, the answer is false without looking further.
    for (const CLayerElement* element = layer->first; element != nullptr; element = element->next) {
        if (element->id == id)
            return element->type == type;
    }
    return false;
}

// An element of the layer (set up when the room is running) as the result, or the default -1.
void AddElement(RValue* result, CRoom* room, CLayer* layer, CLayerElement* element)
{
    // Callers fill in the element's fields before this call, because adding to the running room
    // sets the element up at once. Comparing with the current room is what tells the two cases
    // apart; the answer is the id the room gave the element.
    const int32_t id = Room_AddElementToLayer(room, layer, element, room == g_CurrentRoom);
    SetReal(result, id);
}

// Removes the element of the id whatever its type, without destroying an instance it holds; a
// dynamic layer it leaves empty goes too.
void DestroyElement(const RValue* args)
{
    // Shared by the destroy built-ins of backgrounds, sprites, tilemaps and tiles. Because the
    // type is not compared, layer_sprite_destroy given the id of a tilemap removes that tilemap.
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = nullptr;
    CLayerElement* element = Room_FindElementById(room, Arg_ToInt32(args, 0), &layer);
    if (element == nullptr || layer == nullptr)
        return;
    // The false keeps a held instance alive, in contrast to layer_destroy_instances.
    Room_RemoveElement(room, layer, element, false);
    // Tested after the removal, when the element count has dropped. A layer that is not dynamic
    // stays in the room even when it is empty.
    if (layer->dynamic && layer->elementCount == 0)
        Room_DestroyLayer(room, layer->id);
}

LIBRARY_BUILTIN(F_LayerBackgroundGetId)
{
    SetReal(result, -1);
    CLayer* layer = CountedLayer(argc, args, 1, "layer_background_get_id");
    if (layer == nullptr)
        return;
    // The background is found by the layer's own name: an element counts only if it is named like
    // the layer it is on. A background with a different name, or an element of another type under
    // that name, leaves -1.
    const CLayerElement* element = Layer_FindElementByName(layer, layer->name);
    if (element != nullptr && element->type == LAYER_ELEMENT_BACKGROUND)
        SetReal(result, element->id);
}

LIBRARY_BUILTIN(F_LayerBackgroundExists)
{
    SetReal(result, 0);
    // The second argument is an element id, not a sprite. The element has to be on the given
    // layer; the same id on another layer of the room answers 0.
    if (const CLayer* layer = CountedLayer(argc, args, 2, "layer_background_exists"))
        SetReal(result, LayerHasElementOfType(layer, Arg_ToInt32(args, 1), LAYER_ELEMENT_BACKGROUND) ? 1 : 0);
}

// Puts a new background element on a layer and answers its id. Only the sprite comes from the
// script; the other values stay as the new record has them until the layer_background_* setters
// change them.
LIBRARY_BUILTIN(F_LayerBackgroundCreate)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "layer_background_create"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        Runtime_ReportError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // Allocated only after the layer has been found, so the failing paths above have nothing to
    // release.
    auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
    if (element == nullptr)
        return;
    // The record is a separate object that the element points to, and it is what BackgroundArg
    // returns. It must be in place before the element is added to the layer.
    element->background = new LayerBackground();
    element->background->spriteIndex = Arg_ToInt32(args, 1);
    AddElement(result, room, layer, element);
}

LIBRARY_BUILTIN(F_LayerBackgroundDestroy)
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, "layer_background_destroy"))
        DestroyElement(args);
}

// The setters and getters of one element kind: the count checked, the element found through
// `lookup` (null reports nothing more), then the store or the read. A getter answers `fallback`
// when the element is missing.
#define ELEMENT_SETTER(fn, name, Type, var, lookup, store)                                                             \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        SetReal(result, -1);                                                                                           \
        if (!Library_CheckCount(argc, 2, name))                                                                        \
            return;                                                                                                    \
        if (Type* var = lookup(args)) {                                                                                \
            store;                                                                                                     \
        }                                                                                                              \
    }
// There are two different defaults here. A wrong count leaves -1, while a missing element answers
// the fallback: layer_background_get_visible gives -1 for the first and 1 for the second. The
// fallback is therefore set after the count check and before the lookup.
#define ELEMENT_GETTER(fn, name, Type, var, lookup, fallback, value)                                                   \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        SetReal(result, -1);                                                                                           \
        if (!Library_CheckCount(argc, 1, name))                                                                        \
            return;                                                                                                    \
        SetReal(result, fallback);                                                                                     \
        if (const Type* var = lookup(args))                                                                            \
            SetReal(result, value);                                                                                    \
    }
// Fixes the type, the variable name and the lookup for backgrounds, so each line below gives only
// a store that uses the name background.
#define BACKGROUND_SETTER(fn, name, store) ELEMENT_SETTER(fn, name, LayerBackground, background, BackgroundArg, store)
#define BACKGROUND_GETTER(fn, name, fallback, value)                                                                   \
    ELEMENT_GETTER(fn, name, LayerBackground, background, BackgroundArg, fallback, value)

// In these lines "sprite" is the sprite resource and "index" the image within it, which is why
// layer_background_index writes imageIndex. Blend is kept as unsigned 32 bits but read and
// answered as a signed number: -1 is stored as 0xFFFFFFFF and comes back as -1. The getters'
// fallbacks are 1 for visible and the scales, -1 for sprite and index, and 0 for the rest.
BACKGROUND_SETTER(F_LayerBackgroundVisible, "layer_background_visible", background->visible = Arg_ToBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundHTiled, "layer_background_htiled", background->htiled = Arg_ToBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundVTiled, "layer_background_vtiled", background->vtiled = Arg_ToBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundStretch, "layer_background_stretch", background->stretch = Arg_ToBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundXScale, "layer_background_xscale", background->xscale = Arg_ToFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundYScale, "layer_background_yscale", background->yscale = Arg_ToFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundBlend, "layer_background_blend",
                  background->blend = static_cast<uint32_t>(Arg_ToInt32(args, 1)))
BACKGROUND_SETTER(F_LayerBackgroundAlpha, "layer_background_alpha", background->alpha = Arg_ToFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundIndex, "layer_background_index", background->imageIndex = Arg_ToFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSpeed, "layer_background_speed", background->imageSpeed = Arg_ToFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSprite, "layer_background_sprite", background->spriteIndex = Arg_ToInt32(args, 1))

BACKGROUND_GETTER(F_LayerBackgroundGetVisible, "layer_background_get_visible", 1, background->visible ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetSprite, "layer_background_get_sprite", -1, background->spriteIndex)
BACKGROUND_GETTER(F_LayerBackgroundGetHTiled, "layer_background_get_htiled", 0, background->htiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetVTiled, "layer_background_get_vtiled", 0, background->vtiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetXScale, "layer_background_get_xscale", 1, background->xscale)
BACKGROUND_GETTER(F_LayerBackgroundGetYScale, "layer_background_get_yscale", 1, background->yscale)
BACKGROUND_GETTER(F_LayerBackgroundGetStretch, "layer_background_get_stretch", 0, background->stretch ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetBlend, "layer_background_get_blend", 0, static_cast<int32_t>(background->blend))
BACKGROUND_GETTER(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", 0, background->alpha)
BACKGROUND_GETTER(F_LayerBackgroundGetIndex, "layer_background_get_index", -1, background->imageIndex)
BACKGROUND_GETTER(F_LayerBackgroundGetSpeed, "layer_background_get_speed", 0, background->imageSpeed)

// ---- Sprite elements -----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_LayerSpriteGetId)
{
    SetReal(result, -1);
    CLayer* layer = CountedLayer(argc, args, 2, "layer_sprite_get_id");
    if (layer == nullptr)
        return;
    // The script supplies the element name, so one layer can hold several named sprites.
    // layer_background_get_id, in contrast, has no name argument and uses the layer's own name.
    const CLayerElement* element = Layer_FindElementByName(layer, Arg_ToString(args, 1));
    if (element != nullptr && element->type == LAYER_ELEMENT_SPRITE)
        SetReal(result, element->id);
}

LIBRARY_BUILTIN(F_LayerSpriteExists)
{
    SetReal(result, 0);
    // As with backgrounds, the element has to be on the given layer and be of the sprite type for
    // the answer to be 1.
    if (const CLayer* layer = CountedLayer(argc, args, 2, "layer_sprite_exists"))
        SetReal(result, LayerHasElementOfType(layer, Arg_ToInt32(args, 1), LAYER_ELEMENT_SPRITE) ? 1 : 0);
}

// Takes layer, x, y and sprite index, and answers the new element's id. Scale, angle, blend and
// the other values keep what the element was allocated with.
LIBRARY_BUILTIN(F_LayerSpriteCreate)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 4, "layer_sprite_create"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        Runtime_ReportError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    auto* element = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
    if (element == nullptr)
        return;
    // The position and sprite are stored before AddElement, which may set the element up straight
    // away. The sprite index is not checked here.
    element->x = Arg_ToFloat(args, 1);
    element->y = Arg_ToFloat(args, 2);
    element->spriteIndex = Arg_ToInt32(args, 3);
    AddElement(result, room, layer, element);
}

LIBRARY_BUILTIN(F_LayerSpriteDestroy)
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, "layer_sprite_destroy"))
        DestroyElement(args);
}

// The sprite versions pass SpriteArg as the lookup, so the name sprite in a store or value is the
// layer element itself.
#define SPRITE_SETTER(fn, name, store) ELEMENT_SETTER(fn, name, CLayerSpriteElement, sprite, SpriteArg, store)
#define SPRITE_GETTER(fn, name, fallback, value)                                                                       \
    ELEMENT_GETTER(fn, name, CLayerSpriteElement, sprite, SpriteArg, fallback, value)

// Each of these writes a single field. layer_sprite_change, for instance, swaps the sprite but
// leaves the image index, speed and scale as they were.
SPRITE_SETTER(F_LayerSpriteChange, "layer_sprite_change", sprite->spriteIndex = Arg_ToInt32(args, 1))
SPRITE_SETTER(F_LayerSpriteSpeed, "layer_sprite_speed", sprite->imageSpeed = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteXScale, "layer_sprite_xscale", sprite->xscale = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteYScale, "layer_sprite_yscale", sprite->yscale = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteAngle, "layer_sprite_angle", sprite->angle = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteBlend, "layer_sprite_blend", sprite->blend = static_cast<uint32_t>(Arg_ToInt32(args, 1)))
SPRITE_SETTER(F_LayerSpriteAlpha, "layer_sprite_alpha", sprite->alpha = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteX, "layer_sprite_x", sprite->x = Arg_ToFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteY, "layer_sprite_y", sprite->y = Arg_ToFloat(args, 1))

// Sprites driven by a sequence come with the sequence subsystem; without it the image index is
// the value as given.
LIBRARY_BUILTIN(F_LayerSpriteIndex)
{
    // Written out by hand and not through SPRITE_SETTER because its result is 0 where the other
    // sprite setters give -1.
    SetReal(result, 0);
    if (!Library_CheckCount(argc, 2, "layer_sprite_index"))
        return;
    if (CLayerSpriteElement* sprite = SpriteArg(args))
        sprite->imageIndex = Arg_ToFloat(args, 1);
}

// For a missing element these answer values that do no harm in arithmetic: 1 for the scales, 0 for
// position, angle, speed, blend and alpha. Sprite and index answer -1, since 0 is a valid index.
SPRITE_GETTER(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, sprite->spriteIndex)
SPRITE_GETTER(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, sprite->imageIndex)
SPRITE_GETTER(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, sprite->imageSpeed)
SPRITE_GETTER(F_LayerSpriteGetXScale, "layer_sprite_get_xscale", 1, sprite->xscale)
SPRITE_GETTER(F_LayerSpriteGetYScale, "layer_sprite_get_yscale", 1, sprite->yscale)
SPRITE_GETTER(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, sprite->angle)
SPRITE_GETTER(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, sprite->blend)
SPRITE_GETTER(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, sprite->alpha)
SPRITE_GETTER(F_LayerSpriteGetX, "layer_sprite_get_x", 0, sprite->x)
SPRITE_GETTER(F_LayerSpriteGetY, "layer_sprite_get_y", 0, sprite->y)

// ---- Tilemaps over tile sets -------------------------------------------------------------------

// The tilemap element of argument 0 of the target room, with its layer; null when missing or of
// another type.
CLayerTilemapElement* TilemapArg(const RValue* args, CLayer** layer = nullptr)
{
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return nullptr;
    // The layer is passed on by the lookup before the type is tested. It may therefore be set even
    // when null is returned, so callers must judge by the returned pointer and not by the layer.
    CLayerElement* element = Room_FindElementById(room, Arg_ToInt32(args, 0), layer);
    return element != nullptr && element->type == LAYER_ELEMENT_TILEMAP ? static_cast<CLayerTilemapElement*>(element)
                                                                        : nullptr;
}

// A tile word argument: the number's low 32 bits.
uint32_t WordArg(const RValue* args, int index) { return static_cast<uint32_t>(Arg_ToInt64(args, index)); }

// The index a word names for the tile-count checks: after the tilemap's and the global mask.
uint32_t MaskedIndex(uint32_t word, uint32_t mask) { return word & mask & g_TilemapGlobalMask & kTileIndexMask; }

// Stores the index without checking that a tile set of that number exists; the built-ins that need
// the tile set look it up and report a missing one. The cells keep their words, which from now on
// name tiles of the new set.
LIBRARY_BUILTIN(F_TilemapTileset)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "tilemap_tileset"))
        return;
    if (CLayerTilemapElement* tilemap = TilemapArg(args))
        tilemap->tileset = Arg_ToInt32(args, 1);
}

LIBRARY_BUILTIN(F_TilemapGetTileset)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tilemap_get_tileset"))
        return;
    if (CLayerTilemapElement* tilemap = TilemapArg(args))
        SetReal(result, tilemap->tileset);
}

// The common body of the tile width and tile height getters; the flag picks the side and the name
// goes into the messages.
void TileSize(RValue* result, int32_t argc, const RValue* args, const char* name, bool height)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, name))
        return;
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr)
        return;
    // A tilemap keeps only the index of its tile set, so the set is looked up on each call. An
    // unknown tilemap ends quietly above, but a tilemap without its tile set is a run-time error.
    const CBackground* tileset = Background_FindByIndex(tilemap->tileset);
    if (tileset == nullptr) {
        Runtime_ReportError("%s() - could not find tileset for this map", name);
        return;
    }
    SetReal(result, height ? tileset->m_tileHeight : tileset->m_tileWidth);
}

LIBRARY_BUILTIN(F_TilemapGetTileWidth) { TileSize(result, argc, args, "tilemap_get_tile_width", false); }

LIBRARY_BUILTIN(F_TilemapGetTileHeight) { TileSize(result, argc, args, "tilemap_get_tile_height", true); }

// Selects what TilemapAtPixel answers about the cell it hits: the tile word stored there, or the
// cell's column or row.
enum class PixelQuery
{
    Word,
    Column,
    Row,
};

// One body for the three pixel queries, so they agree on which cell a pixel belongs to. A pixel
// that hits no cell leaves -1 without a message.
void TilemapAtPixel(RValue* result, int32_t argc, const RValue* args, const char* name, PixelQuery query)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 3, name))
        return;
    CLayer* layer = nullptr;
    CLayerTilemapElement* tilemap = TilemapArg(args, &layer);
    if (tilemap == nullptr) {
        g_DebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
        return;
    }
    if (tilemap->cells == nullptr) {
        Runtime_ReportError("%s() - tilemap element corrupted", name);
        return;
    }
    // The tile set is needed even for a plain column or row, because its tile size is what turns a
    // pixel position into a cell.
    const CBackground* tileset = Background_FindByIndex(tilemap->tileset);
    if (tileset == nullptr) {
        Runtime_ReportError("%s() - could not find tileset for this map", name);
        return;
    }
    int32_t column = 0, row = 0;
    if (!Tilemap_CellAtPixel(tilemap, layer, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), tileset->m_tileWidth,
                             tileset->m_tileHeight, &column, &row))
        return;
    // Cells are stored row by row: in a map 10 cells wide, column 3 of row 2 is cell 2 * 10 + 3 =
    // 23. The product is made in 64 bits so a large map cannot overflow it. The stored word is
    // unsigned and comes out as a non-negative number, so it is never mistaken for the -1 of a
    // miss.
    if (query == PixelQuery::Column)
        SetReal(result, column);
    else if (query == PixelQuery::Row)
        SetReal(result, row);
    else
        SetReal(result, tilemap->cells[int64_t(row) * tilemap->width + column]);
}

LIBRARY_BUILTIN(F_TilemapGetAtPixel) { TilemapAtPixel(result, argc, args, "tilemap_get_at_pixel", PixelQuery::Word); }

LIBRARY_BUILTIN(F_TilemapGetCellXAtPixel)
{
    TilemapAtPixel(result, argc, args, "tilemap_get_cell_x_at_pixel", PixelQuery::Column);
}

LIBRARY_BUILTIN(F_TilemapGetCellYAtPixel)
{
    TilemapAtPixel(result, argc, args, "tilemap_get_cell_y_at_pixel", PixelQuery::Row);
}

// Writes one tile word to a cell given by column and row, and answers true only when the cell was
// written. The word is argument 1, the column argument 2 and the row argument 3.
LIBRARY_BUILTIN(F_TilemapSet)
{
    SetBool(result, false);
    if (argc != 4) {
        Runtime_ReportError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    // Without a room the call ends silently; the test keeps the console line below for a room that
    // lacks the tilemap.
    if (Room_GetLayerTargetRoom() == nullptr)
        return;
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr) {
        g_DebugConsole->Output("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    // layer_tilemap_create leaves the cells null when the width or height is 0, so here this is an
    // ordinary empty map and not an error.
    if (tilemap->cells == nullptr) {
        g_DebugConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const uint32_t word = WordArg(args, 1);
    const int32_t x = Arg_ToInt32(args, 2), y = Arg_ToInt32(args, 3);
    // Cells outside the map are ignored and answer false. In a map 10 cells wide, columns 0 to 9
    // are accepted and 10 is not.
    if (x < 0 || x >= tilemap->width || y < 0 || y >= tilemap->height)
        return;
    const CBackground* tileset = Background_FindByIndex(tilemap->tileset);
    // With 64 tiles, index 63 passes and 64 is refused. The check is skipped when the tile set
    // cannot be found, as there is then no count to compare with, and the word is written.
    if (tileset != nullptr && MaskedIndex(word, tilemap->mask) >= uint32_t(tileset->m_tileCount)) {
        g_DebugConsole->Output("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The word is stored complete, with its flags and unmasked; the masks took part only in the
    // check above.
    tilemap->cells[int64_t(y) * tilemap->width + x] = word;
    SetBool(result, true);
}

// Like tilemap_set, but the cell is given by a pixel position in arguments 2 and 3. The tile set
// is required here, because without its tile size the pixel cannot be turned into a cell.
LIBRARY_BUILTIN(F_TilemapSetAtPixel)
{
    SetBool(result, false);
    if (!Library_CheckCount(argc, 4, "tilemap_set_at_pixel"))
        return;
    CLayer* layer = nullptr;
    CLayerTilemapElement* tilemap = TilemapArg(args, &layer);
    // The layer is tested too, since the pixel conversion is given both.
    if (tilemap == nullptr || layer == nullptr) {
        g_DebugConsole->Output("tilemap_set_at_pixel() - couldn't find specified tilemap\n");
        return;
    }
    if (tilemap->cells == nullptr) {
        Runtime_ReportError("tilemap_set_at_pixel() - tilemap element corrupted\n");
        return;
    }
    const CBackground* tileset = Background_FindByIndex(tilemap->tileset);
    if (tileset == nullptr) {
        Runtime_ReportError("tilemap_set_at_pixel() - could not find tileset for this map\n");
        return;
    }
    int32_t column = 0, row = 0;
    // A pixel outside the map is not reported; the script sees only false.
    if (!Tilemap_CellAtPixel(tilemap, layer, Arg_ToFloat(args, 2), Arg_ToFloat(args, 3), tileset->m_tileWidth,
                             tileset->m_tileHeight, &column, &row))
        return;
    const uint32_t word = WordArg(args, 1);
    // The conversion to a cell comes first, so a bad tile index is reported only for a pixel that
    // hits the map.
    if (MaskedIndex(word, tilemap->mask) >= uint32_t(tileset->m_tileCount)) {
        g_DebugConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    tilemap->cells[int64_t(row) * tilemap->width + column] = word;
    SetBool(result, true);
}

// The depth of self's layer drawing: 0 for a struct self.
float DepthOf(CInstance* self)
{
    // A script may run with a struct as self, which has no depth field of an instance to read, so
    // the conversion has to be tested before m_depth is used.
    const CInstance* instance = Instance_FromObject(self);
    return instance != nullptr ? instance->m_depth : 0.0f;
}

LIBRARY_BUILTIN(F_DrawTilemap)
{
    (void)other;
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 3, "draw_tilemap"))
        return;
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr) {
        g_DebugConsole->Output("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    if (tilemap->cells == nullptr) {
        Runtime_ReportError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // No layer is passed: the map is drawn at the position in arguments 1 and 2. The depth is that
    // of the calling instance, not that of the layer the tilemap is on.
    TilemapElement_Draw(RoomDraw_GetCullRect(), nullptr, tilemap, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2),
                        DepthOf(self));
}

LIBRARY_BUILTIN(F_DrawTile)
{
    (void)other;
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 5, "draw_tile"))
        return;
    // The first argument is the index of a tile set, not an element id. No tilemap takes part, so
    // this works without any layer.
    const int32_t index = Arg_ToInt32(args, 0);
    const CBackground* tileset = Background_FindByIndex(index);
    if (tileset == nullptr) {
        g_DebugConsole->Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t word = WordArg(args, 1);
    // Only the word's own index bits are compared with the tile count. The tilemap mask does not
    // apply without a tilemap, and the global mask is not used in this check either.
    if ((word & kTileIndexMask) >= uint32_t(tileset->m_tileCount)) {
        g_DebugConsole->Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    Tileset_DrawTile(index, word, Arg_ToInt32(args, 2), Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), DepthOf(self));
}

// ---- Tilemap elements --------------------------------------------------------------------------

// The tilemap of argument 0, or null with the console line "<name>() - couldn't find specified
// tilemap".
CLayerTilemapElement* FoundTilemap(const RValue* args, const char* name)
{
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr)
        g_DebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
    return tilemap;
}

// Makes a tilemap from layer, x, y, tile set, width and height, and answers its element id. The
// cell block is allocated here and handed to the element.
LIBRARY_BUILTIN(F_LayerTilemapCreate)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 6, "layer_tilemap_create"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        Runtime_ReportError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const int32_t width = Arg_ToInt32(args, 4), height = Arg_ToInt32(args, 5);
    // Multiplied in 64 bits: 70000 by 70000 is 4900000000, which does not fit in 32 bits and could
    // otherwise slip under the cap.
    const int64_t cells = int64_t(width) * int64_t(height);
    // The signs have to be tested separately, because two negative sides give a positive product:
    // -2 by -3 would pass as 6 cells.
    if (width < 0 || height < 0 || cells > kTilemapMaxCells) {
        g_DebugConsole->Output("layer_tilemap_create() - a tilemap of %d by %d cells cannot be made\n", width, height);
        return;
    }
    uint32_t* block = nullptr;
    // A map with a side of 0 is allowed and gets no block; its cells pointer stays null, which
    // tilemap_set reports as an empty map.
    if (cells > 0) {
        block = static_cast<uint32_t*>(MM_ALLOC(static_cast<size_t>(cells) * sizeof(uint32_t), true));
        if (block == nullptr)
            return;
    }
    auto* tilemap = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
    if (tilemap == nullptr) {
        // Until the element takes the block over, this function is its only holder, so it has to
        // release it when the element cannot be made.
        MM_FREE(block);
        return;
    }
    tilemap->tileset = Arg_ToInt32(args, 3);
    tilemap->x = Arg_ToFloat(args, 1);
    tilemap->y = Arg_ToFloat(args, 2);
    tilemap->width = width;
    tilemap->height = height;
    tilemap->cells = block;
    // Records whether the block belongs to the element. An empty map has nothing to own.
    tilemap->ownsCells = block != nullptr;
    AddElement(result, room, layer, tilemap);
}

LIBRARY_BUILTIN(F_LayerTilemapDestroy)
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, "layer_tilemap_destroy"))
        DestroyElement(args);
}

LIBRARY_BUILTIN(F_LayerTilemapExists)
{
    SetReal(result, 0);
    if (!Library_CheckCount(argc, 2, "layer_tilemap_exists"))
        return;
    const CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    // The tilemap must be on the layer named by the first argument; being elsewhere in the room is
    // not enough.
    SetReal(result, LayerHasElementOfType(layer, Arg_ToInt32(args, 1), LAYER_ELEMENT_TILEMAP) ? 1 : 0);
}

LIBRARY_BUILTIN(F_LayerTilemapGetId)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_tilemap_get_id"))
        return;
    CLayer* layer = LayerArg(Room_GetLayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // Works as for backgrounds: the tilemap is the element that carries the layer's own name, and
    // an element of another type under that name leaves -1.
    const CLayerElement* element = Layer_FindElementByName(layer, layer->name);
    if (element != nullptr && element->type == LAYER_ELEMENT_TILEMAP)
        SetReal(result, element->id);
}

#define TILEMAP_SETTER(fn, name, store) ELEMENT_SETTER(fn, name, CLayerTilemapElement, tilemap, TilemapArg, store)
// The tilemap getters have a fixed fallback of -1, so a wrong count and a missing tilemap answer
// alike. For tilemap_get_x and tilemap_get_y this is also a possible position.
#define TILEMAP_GETTER(fn, name, value) ELEMENT_GETTER(fn, name, CLayerTilemapElement, tilemap, TilemapArg, -1, value)

// Moving a tilemap changes only its offset; the cells and the map size are not touched.
TILEMAP_SETTER(F_TilemapX, "tilemap_x", tilemap->x = Arg_ToFloat(args, 1))
TILEMAP_SETTER(F_TilemapY, "tilemap_y", tilemap->y = Arg_ToFloat(args, 1))
TILEMAP_GETTER(F_TilemapGetX, "tilemap_get_x", tilemap->x)
TILEMAP_GETTER(F_TilemapGetY, "tilemap_get_y", tilemap->y)
TILEMAP_GETTER(F_TilemapGetWidth, "tilemap_get_width", tilemap->width)
TILEMAP_GETTER(F_TilemapGetHeight, "tilemap_get_height", tilemap->height)

// A new width (or height) with the other side kept; a size beyond the cap changes nothing.
void ResizeTilemap(RValue* result, int32_t argc, const RValue* args, const char* name, bool height)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, name))
        return;
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr)
        return;
    const int32_t size = Arg_ToInt32(args, 1);
    // Each side is raised to at least 1: width 0 or -3 on a map 10 by 5 gives 1 by 5. On an empty
    // 0 by 0 map, setting the width to 8 gives 8 by 1, so a resize always ends with at least one
    // cell.
    const int64_t newWidth = std::max<int64_t>(height ? tilemap->width : size, 1);
    const int64_t newHeight = std::max<int64_t>(height ? size : tilemap->height, 1);
    // The sides are 64-bit by now, so the product cannot overflow before it is compared with the
    // cap. The narrowing back to 32 bits below loses nothing, as each side started from a 32-bit
    // value.
    if (newWidth * newHeight > kTilemapMaxCells) {
        g_DebugConsole->Output("%s() - a tilemap of %lld by %lld cells cannot be made\n", name,
                               static_cast<long long>(newWidth), static_cast<long long>(newHeight));
        return;
    }
    tilemap->Resize(static_cast<int32_t>(newWidth), static_cast<int32_t>(newHeight));
}

LIBRARY_BUILTIN(F_TilemapSetWidth) { ResizeTilemap(result, argc, args, "tilemap_set_width", false); }

LIBRARY_BUILTIN(F_TilemapSetHeight) { ResizeTilemap(result, argc, args, "tilemap_set_height", true); }

// Reads the word at a column and row. Compared with tilemap_set, a map without cells is a run-time
// error here.
LIBRARY_BUILTIN(F_TilemapGet)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 3, "tilemap_get"))
        return;
    const CLayerTilemapElement* tilemap = FoundTilemap(args, "tilemap_get");
    if (tilemap == nullptr)
        return;
    if (tilemap->cells == nullptr) {
        Runtime_ReportError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t x = Arg_ToInt32(args, 1), y = Arg_ToInt32(args, 2);
    // A position outside the map leaves -1 without a message. Words are unsigned, so no stored
    // word can itself read as -1.
    if (x >= 0 && x < tilemap->width && y >= 0 && y < tilemap->height)
        SetReal(result, tilemap->cells[int64_t(y) * tilemap->width + x]);
}

LIBRARY_BUILTIN(F_TilemapClear)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "tilemap_clear"))
        return;
    CLayerTilemapElement* tilemap = TilemapArg(args);
    if (tilemap == nullptr)
        return;
    if (tilemap->cells == nullptr) {
        Runtime_ReportError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // Each cell gets the same complete word, flags included; the word is converted once, before
    // the fill starts. The count is made in 64 bits, like the cell index elsewhere.
    std::fill_n(tilemap->cells, int64_t(tilemap->width) * tilemap->height, WordArg(args, 1));
}

LIBRARY_BUILTIN(F_TilemapSetMask)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "tilemap_set_mask"))
        return;
    // The mask belongs to this tilemap. In the tile-count checks of tilemap_set and
    // tilemap_set_at_pixel it is combined with the global mask: index 70 is 1000110 in binary, and
    // a mask of 63 leaves 6, so it passes for a set of 64 tiles. Words already stored are not
    // changed.
    if (CLayerTilemapElement* tilemap = FoundTilemap(args, "tilemap_set_mask"))
        tilemap->mask = WordArg(args, 1);
}

LIBRARY_BUILTIN(F_TilemapGetMask)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tilemap_get_mask"))
        return;
    if (const CLayerTilemapElement* tilemap = FoundTilemap(args, "tilemap_get_mask"))
        SetReal(result, tilemap->mask);
}

LIBRARY_BUILTIN(F_TilemapSetGlobalMask)
{
    SetReal(result, -1);
    // Applies to all tilemaps at once, as MaskedIndex combines it with each tilemap's own mask. A
    // bit counts only when both masks have it.
    if (Library_CheckCount(argc, 1, "tilemap_set_global_mask"))
        g_TilemapGlobalMask = WordArg(args, 0);
}

LIBRARY_BUILTIN(F_TilemapGetGlobalMask)
{
    (void)args;
    SetReal(result, -1);
    // Read only after a correct count, so a surplus argument answers -1 here, unlike in
    // layer_get_target_room.
    if (Library_CheckCount(argc, 0, "tilemap_get_global_mask"))
        SetReal(result, g_TilemapGlobalMask);
}

LIBRARY_BUILTIN(F_TilemapGetFrame)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tilemap_get_frame"))
        return;
    if (const CLayerTilemapElement* tilemap = FoundTilemap(args, "tilemap_get_frame"))
        SetReal(result, tilemap->frame);
}

// ---- Tile elements -----------------------------------------------------------------------------

CLayerTileElement* TileArg(const RValue* args)
{
    CLayerElement* element = Room_FindElementById(Room_GetLayerTargetRoom(), Arg_ToInt32(args, 0));
    // An element of another type counts as missing, which makes the cast valid for the tile
    // setters and getters built on this lookup.
    return element != nullptr && element->type == LAYER_ELEMENT_TILE ? static_cast<CLayerTileElement*>(element)
                                                                     : nullptr;
}

// Takes layer, x, y, sprite index, then the left, top, width and height of the region. A missing
// layer is only noted on the console here, while the sprite, background and tilemap versions raise
// a run-time error.
LIBRARY_BUILTIN(F_LayerTileCreate)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 8, "layer_tile_create"))
        return;
    CRoom* room = Room_GetLayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        g_DebugConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    auto* tile = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
    if (tile == nullptr)
        return;
    tile->x = Arg_ToFloat(args, 1);
    tile->y = Arg_ToFloat(args, 2);
    tile->spriteIndex = Arg_ToInt32(args, 3);
    tile->regionLeft = Arg_ToInt32(args, 4);
    tile->regionTop = Arg_ToInt32(args, 5);
    tile->width = Arg_ToInt32(args, 6);
    tile->height = Arg_ToInt32(args, 7);
    // Set explicitly so that a new tile is shown until layer_tile_visible hides it.
    tile->visible = true;
    AddElement(result, room, layer, tile);
}

LIBRARY_BUILTIN(F_LayerTileDestroy)
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, "layer_tile_destroy"))
        DestroyElement(args);
}

// Two forms share the name. With one argument it asks whether the target room has an element of
// that id, whatever its type; with a layer and an id, the element must be on that layer and be a
// tile.
LIBRARY_BUILTIN(F_LayerTileExists)
{
    SetReal(result, 0);
    CRoom* room = Room_GetLayerTargetRoom();
    if (argc == 1) {
        SetReal(result, room != nullptr && Room_FindElementById(room, Arg_ToInt32(args, 0)) != nullptr ? 1 : 0);
    } else if (argc == 2) {
        const CLayer* layer = LayerArg(room, args, 0);
        // The bool converts to 1 or 0 on its way into the real. A missing layer simply answers 0.
        SetReal(result, layer != nullptr && LayerHasElementOfType(layer, Arg_ToInt32(args, 1), LAYER_ELEMENT_TILE));
    } else {
        Runtime_ReportError("layer_tile_exists() - takes one or two parameters");
    }
}

// The setters and getters name themselves in double quotes in their argument-count errors.
#define TILE_SETTER(fn, name, store) ELEMENT_SETTER(fn, "\"" name "\"", CLayerTileElement, tile, TileArg, store)
// The quotes are joined on by the compiler, as adjacent string literals become one. The name given
// must therefore be a literal, not a variable.
#define TILE_GETTER(fn, name, fallback, value)                                                                         \
    ELEMENT_GETTER(fn, "\"" name "\"", CLayerTileElement, tile, TileArg, fallback, value)

// Blend is read as a float and truncated; a float holds whole numbers exactly up to 16777216,
// which covers a 24-bit colour. Visible is true for any value other than 0, so 0.25 and -1 both
// show the tile. The scale getters fall back to 1, the sprite getter to -1 and the others to 0.
TILE_SETTER(F_LayerTileChange, "layer_tile_change", tile->spriteIndex = Arg_ToInt32(args, 1))
TILE_SETTER(F_LayerTileX, "layer_tile_x", tile->x = Arg_ToFloat(args, 1))
TILE_SETTER(F_LayerTileY, "layer_tile_y", tile->y = Arg_ToFloat(args, 1))
TILE_SETTER(F_LayerTileXScale, "layer_tile_xscale", tile->xscale = Arg_ToFloat(args, 1))
TILE_SETTER(F_LayerTileYScale, "layer_tile_yscale", tile->yscale = Arg_ToFloat(args, 1))
TILE_SETTER(F_LayerTileBlend, "layer_tile_blend",
            tile->blend = static_cast<uint32_t>(Double_ToInt64Trunc(Arg_ToFloat(args, 1))))
TILE_SETTER(F_LayerTileAlpha, "layer_tile_alpha", tile->alpha = Arg_ToFloat(args, 1))
TILE_SETTER(F_LayerTileVisible, "layer_tile_visible", tile->visible = Arg_ToFloat(args, 1) != 0.0f)
TILE_GETTER(F_LayerTileGetSprite, "layer_tile_get_sprite", -1, tile->spriteIndex)
TILE_GETTER(F_LayerTileGetX, "layer_tile_get_x", 0, tile->x)
TILE_GETTER(F_LayerTileGetY, "layer_tile_get_y", 0, tile->y)
TILE_GETTER(F_LayerTileGetXScale, "layer_tile_get_xscale", 1, tile->xscale)
TILE_GETTER(F_LayerTileGetYScale, "layer_tile_get_yscale", 1, tile->yscale)
TILE_GETTER(F_LayerTileGetBlend, "layer_tile_get_blend", 0, tile->blend)
TILE_GETTER(F_LayerTileGetAlpha, "layer_tile_get_alpha", 0, tile->alpha)
TILE_GETTER(F_LayerTileGetVisible, "layer_tile_get_visible", 0, tile->visible ? 1 : 0)

LIBRARY_BUILTIN(F_LayerTileRegion)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 5, "layer_tile_region"))
        return;
    // Left, top, width and height are replaced together, in the order in which
    // layer_tile_get_region answers them. The tile's position and scale stay as they are.
    if (CLayerTileElement* tile = TileArg(args)) {
        tile->regionLeft = Arg_ToInt32(args, 1);
        tile->regionTop = Arg_ToInt32(args, 2);
        tile->width = Arg_ToInt32(args, 3);
        tile->height = Arg_ToInt32(args, 4);
    }
}

// Answers an array of four numbers: left, top, width, height. When the tile is missing the answer
// is the real -1 and not an array, so a script should check before indexing it.
LIBRARY_BUILTIN(F_LayerTileGetRegion)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "layer_tile_get_region"))
        return;
    if (const CLayerTileElement* tile = TileArg(args)) {
        const int32_t region[] = {tile->regionLeft, tile->regionTop, tile->width, tile->height};
        SetRealArray(result, 4, [&region](int32_t i) { return region[i]; });
    }
}

// ---- Tile words ---------------------------------------------------------------------------------

void SetWord(RValue* result, uint32_t word) { SetReal(result, static_cast<int32_t>(word)); }

// Clears the index bits and keeps the flags. Words are answered as signed numbers, so 0xFFFFFFFF
// reads as -1; WordArg takes the low 32 bits of such a number and gets the same word back, so a
// word survives any chain of these calls.
LIBRARY_BUILTIN(F_TileSetEmpty)
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, "tile_set_empty"))
        SetWord(result, WordArg(args, 0) & ~kTileIndexMask);
}

// The old index is cleared before the new one is joined in. Without that the bits would mix:
// replacing index 5 with 3 would give 5 | 3 = 7.
LIBRARY_BUILTIN(F_TileSetIndex)
{
    SetReal(result, -1);
    // The index is not masked: its bits above 18 reach the flags.
    if (Library_CheckCount(argc, 2, "tile_set_index"))
        SetWord(result, (WordArg(args, 0) & ~kTileIndexMask) | WordArg(args, 1));
}

// The common body of the flip, mirror and rotate setters. It answers the changed word and stores
// nothing, so the script has to write it to a cell itself.
void SetFlag(RValue* result, int32_t argc, const RValue* args, const char* name, uint32_t bit)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, name))
        return;
    const uint32_t word = WordArg(args, 0);
    // A value above 0.5 sets the bit and anything else clears it: 1 sets, while 0.5, 0 and -1
    // clear. The other bits of the word are kept either way.
    SetWord(result, Arg_ToFloat(args, 1) > 0.5f ? word | bit : word & ~bit);
}

LIBRARY_BUILTIN(F_TileSetFlip) { SetFlag(result, argc, args, "tile_set_flip", kTileFlip); }

LIBRARY_BUILTIN(F_TileSetMirror) { SetFlag(result, argc, args, "tile_set_mirror", kTileMirror); }

LIBRARY_BUILTIN(F_TileSetRotate) { SetFlag(result, argc, args, "tile_set_rotate", kTileRotate); }

// Checks the count and applies one small function to the word. The lambdas passed in must not
// capture anything, since only then do they convert to a plain function pointer.
void GetPart(RValue* result, int32_t argc, const RValue* args, const char* name, uint32_t (*part)(uint32_t))
{
    SetReal(result, -1);
    if (Library_CheckCount(argc, 1, name))
        SetWord(result, part(WordArg(args, 0)));
}

// Index 0 is the empty tile. The flags are ignored, so a word with index 0 and the flip bit set
// still counts as empty.
LIBRARY_BUILTIN(F_TileGetEmpty)
{
    GetPart(result, argc, args, "tilemap_tile_get_empty",
            [](uint32_t w) { return (w & kTileIndexMask) == 0 ? 1u : 0u; });
}

LIBRARY_BUILTIN(F_TileGetIndex)
{
    GetPart(result, argc, args, "tilemap_tile_get_index", [](uint32_t w) { return w & kTileIndexMask; });
}

// Answers 1 or 0, not the value of the bit, so the result can go straight back in as the second
// argument of tile_set_flip.
LIBRARY_BUILTIN(F_TileGetFlip)
{
    GetPart(result, argc, args, "tilemap_tile_get_flip", [](uint32_t w) { return (w & kTileFlip) != 0 ? 1u : 0u; });
}

LIBRARY_BUILTIN(F_TileGetMirror)
{
    GetPart(result, argc, args, "tilemap_tile_get_mirror", [](uint32_t w) { return (w & kTileMirror) != 0 ? 1u : 0u; });
}

LIBRARY_BUILTIN(F_TileGetRotate)
{
    GetPart(result, argc, args, "tilemap_tile_get_rotate", [](uint32_t w) { return (w & kTileRotate) != 0 ? 1u : 0u; });
}

// ---- Tile sets ----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_TilesetGetName)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tileset_get_name"))
        return;
    RValue_Free(result);
    RValue_SetString(result, Background_GetName(Arg_ToInt32(args, 0)));
}

// The background of argument 0, or null with the message of the texture queries.
const CBackground* TextureBackground(const RValue* args)
{
    const CBackground* background = Background_FindByIndex(Arg_ToInt32(args, 0));
    // A run-time error and not a console line; the caller then keeps its default of -1.
    if (background == nullptr)
        Runtime_ReportError("Trying to get texture from non-existing background.");
    return background;
}

LIBRARY_BUILTIN(F_TilesetGetTexture)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tileset_get_texture"))
        return;
    const CBackground* background = TextureBackground(args);
    if (background == nullptr)
        return;
    const int64_t handle = background->GetTexture();
    RValue_Free(result);
    // The kind of the answer depends on the tile set: with a page entry the handle is given as a
    // pointer, without one as a plain number. A script that checks the type of the answer has to
    // accept both.
    if (background->GetPageEntry() != nullptr)
        *result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(handle)));
    else
        *result = RValue_MakeReal(double(handle));
}

LIBRARY_BUILTIN(F_TilesetGetUVs)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "tileset_get_uvs"))
        return;
    const CBackground* background = TextureBackground(args);
    if (background == nullptr)
        return;
    // Filled in one call and then copied into the script's array by index, so this local block
    // needs to last only until the fill is done.
    double uvs[8];
    TPageEntry_GetUVs(background->GetPageEntry(), uvs);
    SetRealArray(result, 8, [&](int32_t i) { return uvs[i]; });
}

} // namespace

// Ties each script name to its handler; a handler without a line here cannot be called by scripts
// through this table. The first number agrees with the argument count the handler itself checks,
// except for layer_create and layer_tile_exists, whose handlers accept more than one count. When a
// handler's count changes, both places have to follow.
void Layers_RegisterBuiltins()
{
    // Layers.
    Function_Add("layer_get_id", F_LayerGetId, 1, 1);
    Function_Add("layer_get_id_at_depth", F_LayerGetIdAtDepth, 1, 1);
    Function_Add("layer_get_depth", F_LayerGetDepth, 1, 1);
    Function_Add("layer_create", F_LayerCreate, 2, 1);
    Function_Add("layer_destroy", F_LayerDestroy, 1, 1);
    Function_Add("layer_destroy_instances", F_LayerDestroyInstances, 1, 1);
    Function_Add("layer_add_instance", F_LayerAddInstance, 2, 1);
    Function_Add("layer_has_instance", F_LayerHasInstance, 2, 1);
    Function_Add("layer_set_visible", F_LayerSetVisible, 2, 1);
    Function_Add("layer_get_visible", F_LayerGetVisible, 1, 1);
    Function_Add("layer_exists", F_LayerExists, 1, 1);
    Function_Add("layer_x", F_LayerX, 2, 1);
    Function_Add("layer_y", F_LayerY, 2, 1);
    Function_Add("layer_get_x", F_LayerGetX, 1, 1);
    Function_Add("layer_get_y", F_LayerGetY, 1, 1);
    Function_Add("layer_hspeed", F_LayerHSpeed, 2, 1);
    Function_Add("layer_vspeed", F_LayerVSpeed, 2, 1);
    Function_Add("layer_get_hspeed", F_LayerGetHSpeed, 1, 1);
    Function_Add("layer_get_vspeed", F_LayerGetVSpeed, 1, 1);
    Function_Add("layer_script_begin", F_LayerScriptBegin, 2, 1);
    Function_Add("layer_script_end", F_LayerScriptEnd, 2, 1);
    Function_Add("layer_get_script_begin", F_LayerGetScriptBegin, 1, 1);
    Function_Add("layer_get_script_end", F_LayerGetScriptEnd, 1, 1);
    Function_Add("layer_shader", F_LayerShader, 2, 1);
    Function_Add("layer_get_shader", F_LayerGetShader, 1, 1);
    Function_Add("layer_set_target_room", F_LayerSetTargetRoom, 1, 1);
    Function_Add("layer_get_target_room", F_LayerGetTargetRoom, 0, 1);
    Function_Add("layer_reset_target_room", F_LayerResetTargetRoom, 0, 1);
    Function_Add("layer_get_all", F_LayerGetAll, 0, 1);
    Function_Add("layer_get_all_elements", F_LayerGetAllElements, 1, 1);
    Function_Add("layer_get_name", F_LayerGetName, 1, 1);
    Function_Add("layer_depth", F_LayerDepth, 2, 1);
    Function_Add("layer_get_element_layer", F_LayerGetElementLayer, 1, 1);
    Function_Add("layer_get_element_type", F_LayerGetElementType, 1, 1);
    Function_Add("layer_element_move", F_LayerElementMove, 2, 1);
    Function_Add("layer_force_draw_depth", F_LayerForceDrawDepth, 2, 1);
    Function_Add("layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0, 1);
    Function_Add("layer_get_forced_depth", F_LayerGetForcedDepth, 0, 1);
    Function_Add("layer_instance_get_instance", F_LayerInstanceGetInstance, 1, 1);
    Function_Add("instance_activate_layer", F_InstanceActivateLayer, 1, 1);
    Function_Add("instance_deactivate_layer", F_InstanceDeactivateLayer, 1, 1);

    // Background elements.
    Function_Add("layer_background_get_id", F_LayerBackgroundGetId, 1, 1);
    Function_Add("layer_background_exists", F_LayerBackgroundExists, 2, 1);
    Function_Add("layer_background_create", F_LayerBackgroundCreate, 2, 1);
    Function_Add("layer_background_destroy", F_LayerBackgroundDestroy, 1, 1);
    Function_Add("layer_background_visible", F_LayerBackgroundVisible, 2, 1);
    Function_Add("layer_background_htiled", F_LayerBackgroundHTiled, 2, 1);
    Function_Add("layer_background_vtiled", F_LayerBackgroundVTiled, 2, 1);
    Function_Add("layer_background_stretch", F_LayerBackgroundStretch, 2, 1);
    Function_Add("layer_background_xscale", F_LayerBackgroundXScale, 2, 1);
    Function_Add("layer_background_yscale", F_LayerBackgroundYScale, 2, 1);
    Function_Add("layer_background_blend", F_LayerBackgroundBlend, 2, 1);
    Function_Add("layer_background_alpha", F_LayerBackgroundAlpha, 2, 1);
    Function_Add("layer_background_index", F_LayerBackgroundIndex, 2, 1);
    Function_Add("layer_background_speed", F_LayerBackgroundSpeed, 2, 1);
    Function_Add("layer_background_sprite", F_LayerBackgroundSprite, 2, 1);
    // A second name for the handler of layer_background_sprite. Both do the same, and a count
    // error names layer_background_sprite whichever one the script called.
    Function_Add("layer_background_change", F_LayerBackgroundSprite, 2, 1);
    Function_Add("layer_background_get_visible", F_LayerBackgroundGetVisible, 1, 1);
    Function_Add("layer_background_get_sprite", F_LayerBackgroundGetSprite, 1, 1);
    Function_Add("layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1, 1);
    Function_Add("layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1, 1);
    Function_Add("layer_background_get_xscale", F_LayerBackgroundGetXScale, 1, 1);
    Function_Add("layer_background_get_yscale", F_LayerBackgroundGetYScale, 1, 1);
    Function_Add("layer_background_get_stretch", F_LayerBackgroundGetStretch, 1, 1);
    Function_Add("layer_background_get_blend", F_LayerBackgroundGetBlend, 1, 1);
    Function_Add("layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1, 1);
    Function_Add("layer_background_get_index", F_LayerBackgroundGetIndex, 1, 1);
    Function_Add("layer_background_get_speed", F_LayerBackgroundGetSpeed, 1, 1);

    // Sprite elements.
    Function_Add("layer_sprite_get_id", F_LayerSpriteGetId, 2, 1);
    Function_Add("layer_sprite_exists", F_LayerSpriteExists, 2, 1);
    Function_Add("layer_sprite_create", F_LayerSpriteCreate, 4, 1);
    Function_Add("layer_sprite_destroy", F_LayerSpriteDestroy, 1, 1);
    Function_Add("layer_sprite_change", F_LayerSpriteChange, 2, 1);
    Function_Add("layer_sprite_index", F_LayerSpriteIndex, 2, 1);
    Function_Add("layer_sprite_speed", F_LayerSpriteSpeed, 2, 1);
    Function_Add("layer_sprite_xscale", F_LayerSpriteXScale, 2, 1);
    Function_Add("layer_sprite_yscale", F_LayerSpriteYScale, 2, 1);
    Function_Add("layer_sprite_angle", F_LayerSpriteAngle, 2, 1);
    Function_Add("layer_sprite_blend", F_LayerSpriteBlend, 2, 1);
    Function_Add("layer_sprite_alpha", F_LayerSpriteAlpha, 2, 1);
    Function_Add("layer_sprite_x", F_LayerSpriteX, 2, 1);
    Function_Add("layer_sprite_y", F_LayerSpriteY, 2, 1);
    Function_Add("layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1, 1);
    Function_Add("layer_sprite_get_index", F_LayerSpriteGetIndex, 1, 1);
    Function_Add("layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1, 1);
    Function_Add("layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1, 1);
    Function_Add("layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1, 1);
    Function_Add("layer_sprite_get_angle", F_LayerSpriteGetAngle, 1, 1);
    Function_Add("layer_sprite_get_blend", F_LayerSpriteGetBlend, 1, 1);
    Function_Add("layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1, 1);
    Function_Add("layer_sprite_get_x", F_LayerSpriteGetX, 1, 1);
    Function_Add("layer_sprite_get_y", F_LayerSpriteGetY, 1, 1);

    // Tilemaps over tile sets, tile words, tile sets.
    Function_Add("tilemap_tileset", F_TilemapTileset, 2, 1);
    Function_Add("tilemap_get_tileset", F_TilemapGetTileset, 1, 1);
    Function_Add("tilemap_get_tile_width", F_TilemapGetTileWidth, 1, 1);
    Function_Add("tilemap_get_tile_height", F_TilemapGetTileHeight, 1, 1);
    Function_Add("tilemap_get_at_pixel", F_TilemapGetAtPixel, 3, 1);
    Function_Add("tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3, 1);
    Function_Add("tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3, 1);
    Function_Add("tilemap_set", F_TilemapSet, 4, 1);
    Function_Add("tilemap_set_at_pixel", F_TilemapSetAtPixel, 4, 1);
    Function_Add("draw_tilemap", F_DrawTilemap, 3, 1);
    Function_Add("draw_tile", F_DrawTile, 5, 1);
    // The tile_* functions work on words alone and touch no map. A script changes a cell by
    // reading its word with tilemap_get, passing it through these, and storing it with
    // tilemap_set.
    Function_Add("tile_set_empty", F_TileSetEmpty, 1, 1);
    Function_Add("tile_set_index", F_TileSetIndex, 2, 1);
    Function_Add("tile_set_flip", F_TileSetFlip, 2, 1);
    Function_Add("tile_set_mirror", F_TileSetMirror, 2, 1);
    Function_Add("tile_set_rotate", F_TileSetRotate, 2, 1);
    Function_Add("tile_get_empty", F_TileGetEmpty, 1, 1);
    Function_Add("tile_get_index", F_TileGetIndex, 1, 1);
    Function_Add("tile_get_flip", F_TileGetFlip, 1, 1);
    Function_Add("tile_get_mirror", F_TileGetMirror, 1, 1);
    Function_Add("tile_get_rotate", F_TileGetRotate, 1, 1);
    Function_Add("tileset_get_name", F_TilesetGetName, 1, 1);
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, 1);
    Function_Add("tileset_get_uvs", F_TilesetGetUVs, 1, 1);

    // Tilemap elements.
    Function_Add("layer_tilemap_create", F_LayerTilemapCreate, 6, 1);
    Function_Add("layer_tilemap_destroy", F_LayerTilemapDestroy, 1, 1);
    Function_Add("layer_tilemap_exists", F_LayerTilemapExists, 2, 1);
    Function_Add("layer_tilemap_get_id", F_LayerTilemapGetId, 1, 1);
    Function_Add("tilemap_x", F_TilemapX, 2, 1);
    Function_Add("tilemap_y", F_TilemapY, 2, 1);
    Function_Add("tilemap_get_x", F_TilemapGetX, 1, 1);
    Function_Add("tilemap_get_y", F_TilemapGetY, 1, 1);
    Function_Add("tilemap_get_width", F_TilemapGetWidth, 1, 1);
    Function_Add("tilemap_get_height", F_TilemapGetHeight, 1, 1);
    Function_Add("tilemap_set_width", F_TilemapSetWidth, 2, 1);
    Function_Add("tilemap_set_height", F_TilemapSetHeight, 2, 1);
    Function_Add("tilemap_get", F_TilemapGet, 3, 1);
    Function_Add("tilemap_clear", F_TilemapClear, 2, 1);
    Function_Add("tilemap_set_mask", F_TilemapSetMask, 2, 1);
    Function_Add("tilemap_get_mask", F_TilemapGetMask, 1, 1);
    Function_Add("tilemap_set_global_mask", F_TilemapSetGlobalMask, 1, 1);
    Function_Add("tilemap_get_global_mask", F_TilemapGetGlobalMask, 0, 1);
    Function_Add("tilemap_get_frame", F_TilemapGetFrame, 1, 1);

    // Tile elements.
    Function_Add("layer_tile_create", F_LayerTileCreate, 8, 1);
    Function_Add("layer_tile_destroy", F_LayerTileDestroy, 1, 1);
    Function_Add("layer_tile_exists", F_LayerTileExists, 1, 1);
    Function_Add("layer_tile_change", F_LayerTileChange, 2, 1);
    Function_Add("layer_tile_x", F_LayerTileX, 2, 1);
    Function_Add("layer_tile_y", F_LayerTileY, 2, 1);
    Function_Add("layer_tile_xscale", F_LayerTileXScale, 2, 1);
    Function_Add("layer_tile_yscale", F_LayerTileYScale, 2, 1);
    Function_Add("layer_tile_blend", F_LayerTileBlend, 2, 1);
    Function_Add("layer_tile_alpha", F_LayerTileAlpha, 2, 1);
    Function_Add("layer_tile_visible", F_LayerTileVisible, 2, 1);
    Function_Add("layer_tile_region", F_LayerTileRegion, 5, 1);
    Function_Add("layer_tile_get_sprite", F_LayerTileGetSprite, 1, 1);
    Function_Add("layer_tile_get_x", F_LayerTileGetX, 1, 1);
    Function_Add("layer_tile_get_y", F_LayerTileGetY, 1, 1);
    Function_Add("layer_tile_get_xscale", F_LayerTileGetXScale, 1, 1);
    Function_Add("layer_tile_get_yscale", F_LayerTileGetYScale, 1, 1);
    Function_Add("layer_tile_get_blend", F_LayerTileGetBlend, 1, 1);
    Function_Add("layer_tile_get_alpha", F_LayerTileGetAlpha, 1, 1);
    Function_Add("layer_tile_get_visible", F_LayerTileGetVisible, 1, 1);
    Function_Add("layer_tile_get_region", F_LayerTileGetRegion, 1, 1);
    // The layer functions of sequences are added from here, so one call to this function registers
    // them too.
    Sequence_RegisterLayerBuiltins();
}

// The entry point by which the rest of the program adds this group of built-ins; it only passes
// the call on.
void Function_Layer_Register() { Layers_RegisterBuiltins(); }
