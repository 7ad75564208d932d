// The resource built-ins over assets by name and asset tags, objects, paths, rooms, scripts,
// textures and timelines. Each sets its default result first and overwrites it on success; an
// asset index that names nothing leaves the default (getters) or does nothing (setters), except
// where a run-time error is listed.

#include "Function/Function_Resource.h"

#include <cstring>
#include <string>
#include <vector>

#include "Asset/Asset_Lookup.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/Object_Kinds.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Tags/TagManager.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// Lets scripts look up, query and edit the game's assets: tags, objects, paths, rooms, textures
// and timelines. The three Resource_Register functions at the end bind script names to handlers,
// and many handlers are templates instantiated there with a field, flag or small action function.
// A handler resolves argument 0 to the asset, reads the remaining arguments and calls the asset's
// own code, then stores its answer through SetReal, SetBool or the array helpers, which release
// the default set before. Changes to objects that affect events also rebuild the shared event
// lists, and the texture log level set by a script steers the logging functions near the end.
void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// Gives the script a value of the bool kind. The tag built-ins answer this way, while the exists
// and delete ones further down answer with the reals 1 and 0.
void SetBool(RValue* result, bool value)
{
    RValue_Free(result);
    *result = RValue_MakeBool(value);
}

// An array of `count` undefined elements as the result: the result's own array when it holds one
// already (the default a built-in set first), else a new one; null when none could be made.
RValue* SetArray(RValue* result, int32_t count)
{
    if (result->Kind() == VALUE_ARRAY && result->arr != nullptr) {
        RefDynamicArrayOfRValue* own = result->arr;
        // Nothing is resized when the length already fits. If the resize fails the array stays in
        // the result and null tells the caller not to write.
        if (count == own->length || Array_Resize(own, count))
            return own->elements;
        return nullptr;
    }
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return nullptr;
    // A failed resize does not show in the return value: the result still becomes an array, just
    // not one of the wanted length. Callers that write elements must therefore compare the array's
    // length with their count first.
    if (count > 0 && !Array_Resize(array, count))
        count = 0;
    // The old value is released only once the new array exists, so a failed Array_New leaves the
    // result as it was. The fields are then set by hand, the kind included.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    return array->elements;
}

template <class Fill>
void SetRealArray(RValue* result, int32_t count, Fill fill)
{
    // Both tests are needed. The pointer is null when no array could be had, and the length
    // differs when the resize failed; in either case nothing is written, so the loop cannot run
    // past the end.
    if (RValue* elements = SetArray(result, count); elements != nullptr && result->arr->length == count)
        for (int32_t i = 0; i < count; ++i)
            elements[i] = RValue_MakeReal(fill(i));
}

// The vector holds borrowed pointers, not copies, so the texts must stay valid until this returns.
void SetTextArray(RValue* result, const std::vector<const char*>& texts)
{
    const int32_t count = static_cast<int32_t>(texts.size());
    if (RValue* elements = SetArray(result, count); elements != nullptr && result->arr->length == count)
        for (int32_t i = 0; i < count; ++i)
            RValue_SetString(&elements[i], texts[static_cast<size_t>(i)]);
}

// ---- Assets by name ---------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AssetGetIndex)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "asset_get_index"))
        return;
    RValue_Free(result);
    // The answer comes from the constant lookup, not from Asset_FindByName as in asset_get_type,
    // so the two built-ins resolve a name by different routes.
    Constant_ResolveName(Arg_ToString(args, 0), result);
}

LIBRARY_BUILTIN(F_AssetGetType)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "asset_get_type"))
        return;
    int32_t type = ASSET_NONE;
    // The kind is taken over only when the name was found. An unknown name therefore answers -1
    // and never shows the internal ASSET_NONE.
    if (Asset_FindByName(Arg_ToString(args, 0), &type) >= 0)
        SetReal(result, type);
}

// ---- Tags -----------------------------------------------------------------------------------------

// The tag texts of argument `at`: one string, or the string elements of an array. False, with a
// line on the debug console, for any other kind or an empty array.
bool CollectTags(const RValue* args, int32_t at, const char* name, std::vector<const char*>* texts)
{
    const RValue& arg = args[at];
    if (arg.Kind() == VALUE_STRING) {
        // The pointer is borrowed from the argument, so the collected texts are good for as long
        // as the arguments are left alone.
        texts->push_back(RValue_GetStringText(&arg));
        return true;
    }
    if (arg.Kind() != VALUE_ARRAY || arg.arr == nullptr) {
        // Arguments are indexed from 0 but numbered from 1 in the message: at = 1 is reported as
        // parameter 2.
        g_DebugConsole->Output("%s: parameter %d should be string or array of strings\n", name, at + 1);
        return false;
    }
    if (arg.arr->length <= 0) {
        g_DebugConsole->Output("%s: array parameter %d invalid\n", name, at + 1);
        return false;
    }
    // Elements that are not strings are passed over without a message. An array holding just
    // numbers thus succeeds with no texts, and the callers go on with a count of 0.
    for (int32_t i = 0; i < arg.arr->length; ++i)
        if (arg.arr->elements[i].Kind() == VALUE_STRING)
            texts->push_back(RValue_GetStringText(&arg.arr->elements[i]));
    return true;
}

// The asset of argument 0: a name (looked up across the kinds) or an index with the kind in
// argument `typeAt`. False after the run-time error when an index comes without a kind.
bool AssetArg(int32_t argc, const RValue* args, int32_t typeAt, const char* name, int32_t* index, int32_t* type)
{
    *type = ASSET_NONE;
    // A name brings its kind along, so a kind argument given next to it is not read. The function
    // returns true even when the name is unknown; the index is then whatever the lookup returned,
    // and the tag calls receive it as is.
    if (args[0].Kind() == VALUE_STRING) {
        *index = Asset_FindByName(RValue_GetStringText(&args[0]), type);
        return true;
    }
    // typeAt is a position and argc a count, so the argument exists only when argc is larger. With
    // typeAt 2, a call with two arguments is refused and one with three goes on.
    if (argc <= typeAt) {
        Runtime_ReportError("%s() - asset type argument is required", name);
        return false;
    }
    *index = Arg_ToInt32(args, 0);
    *type = Arg_ToInt32(args, typeAt);
    return true;
}

// Selects what TagsOfAsset does with the asset and the tags once both are read. The first two
// change the asset, the last two ask about it.
enum class TagChange
{
    Add,
    Remove,
    HasAll,
    HasAny,
};

// Shared body of the four built-ins that take an asset and tags. The arguments are the asset, then
// the tags, then the kind, which is needed when the asset is given as an index. Each step that
// fails returns with the default false already in place, so the tag store is reached only with
// arguments that could be read.
void TagsOfAsset(RValue* result, int32_t argc, const RValue* args, TagChange change, const char* name)
{
    // Both has-built-ins name themselves "asset_has_tag" on the console.
    const char* consoleName = change == TagChange::HasAny ? "asset_has_tag" : name;
    SetBool(result, false);
    if (argc != 2 && argc != 3) {
        Runtime_ReportError("%s() - wrong number of arguments", name);
        return;
    }
    int32_t index = -1, type = ASSET_NONE;
    if (!AssetArg(argc, args, 2, name, &index, &type))
        return;
    std::vector<const char*> texts;
    if (!CollectTags(args, 1, consoleName, &texts))
        return;
    const int32_t count = static_cast<int32_t>(texts.size());
    bool done = false;
    // Both questions go to the same call, and its last argument decides whether all the given tags
    // are required or one is enough.
    switch (change) {
    case TagChange::Add: done = Tags_AddToAsset(index, type, texts.data(), count); break;
    case TagChange::Remove: done = Tags_RemoveFromAsset(index, type, texts.data(), count); break;
    case TagChange::HasAll:
    case TagChange::HasAny: done = Tags_AssetHas(index, type, texts.data(), count, change == TagChange::HasAll); break;
    }
    SetBool(result, done);
}

LIBRARY_BUILTIN(F_AssetAddTags) { TagsOfAsset(result, argc, args, TagChange::Add, "asset_add_tags"); }
LIBRARY_BUILTIN(F_AssetRemoveTags) { TagsOfAsset(result, argc, args, TagChange::Remove, "asset_remove_tags"); }
LIBRARY_BUILTIN(F_AssetHasTags) { TagsOfAsset(result, argc, args, TagChange::HasAll, "asset_has_tag"); }
LIBRARY_BUILTIN(F_AssetHasAnyTag) { TagsOfAsset(result, argc, args, TagChange::HasAny, "asset_has_any_tag"); }

LIBRARY_BUILTIN(F_AssetGetTags)
{
    // The empty array doubles as the default and as storage: SetTextArray later finds it in the
    // result and resizes it in place of making a second one.
    SetArray(result, 0);
    if (argc != 1 && argc != 2) {
        Runtime_ReportError("asset_get_tags() - wrong number of arguments");
        return;
    }
    int32_t index = -1, type = ASSET_NONE;
    if (!AssetArg(argc, args, 1, "asset_get_tags", &index, &type))
        return;
    const TagList* list = Tags_GetAssetTags(index, type);
    // An asset without a tag list leaves the empty array. The vector copies the list's pointers,
    // not the texts behind them.
    if (list != nullptr)
        SetTextArray(result, std::vector<const char*>(list->tags, list->tags + list->count));
}

LIBRARY_BUILTIN(F_AssetClearTags)
{
    SetBool(result, false);
    if (argc != 1 && argc != 2) {
        Runtime_ReportError("asset_clear_tags() - wrong number of arguments");
        return;
    }
    int32_t index = -1, type = ASSET_NONE;
    // False stands both for an asset argument that could not be read and for whatever
    // Tags_ClearAsset refuses; only the first case comes with a run-time error.
    if (AssetArg(argc, args, 1, "asset_clear_tags", &index, &type))
        SetBool(result, Tags_ClearAsset(index, type));
}

LIBRARY_BUILTIN(F_TagGetAssetIds)
{
    SetArray(result, 0);
    if (!Library_CheckCount(argc, 2, "tag_get_asset_ids"))
        return;
    std::vector<const char*> texts;
    if (!CollectTags(args, 0, "tag_get_asset_ids", &texts))
        return;
    // Argument 1 goes to the search as the asset kind. Since the caller chose the kind, the answer
    // below holds bare indices.
    const std::vector<TaggedAsset> found = Tags_FindAssets(texts.data(), static_cast<int32_t>(texts.size()),
                                                           Arg_ToInt32(args, 1));
    SetRealArray(result, static_cast<int32_t>(found.size()),
                 [&found](int32_t i) { return found[static_cast<size_t>(i)].index; });
}

LIBRARY_BUILTIN(F_TagGetAssets)
{
    SetArray(result, 0);
    if (!Library_CheckCount(argc, 1, "tag_get_assets"))
        return;
    std::vector<const char*> texts;
    if (!CollectTags(args, 0, "tag_get_assets", &texts))
        return;
    std::vector<const char*> names;
    // Here -1 is passed in place of a kind, and the kind of each hit is read from the hit itself
    // to find its name. Hits without a name are skipped, so the array can be shorter than the list
    // of matches.
    for (const TaggedAsset& asset : Tags_FindAssets(texts.data(), static_cast<int32_t>(texts.size()), -1))
        if (const char* name = Asset_GetName(asset.index, asset.type))
            names.push_back(name);
    SetTextArray(result, names);
}

// ---- Objects ---------------------------------------------------------------------------------------

CObjectDef* ObjectArg(const RValue* args, int32_t at) { return Object_GetByIndex(Arg_ToInt32(args, at)); }

LIBRARY_BUILTIN(F_ObjectAdd)
{
    (void)argc;
    (void)args;
    SetReal(result, Object_CreateInternal());
}

LIBRARY_BUILTIN(F_ObjectDelete)
{
    (void)argc;
    SetReal(result, 0);
    const int32_t index = Arg_ToInt32(args, 0);
    if (!Object_Exists(index)) {
        Runtime_ReportError("Trying to delete non-existing object.");
        return;
    }
    // The outcome is stored before the lists are rebuilt, and the rebuild runs whether or not the
    // delete reported success.
    SetReal(result, Object_Delete(index) ? 1 : 0);
    // No event list or collision pair may name the object any more.
    ObjectLists_Build();
}

LIBRARY_BUILTIN(F_ObjectExists)
{
    (void)argc;
    SetReal(result, Object_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_ObjectGetName)
{
    (void)argc;
    RValue_SetString(result, Object_GetName(Arg_ToInt32(args, 0)));
}

// One body for the integer fields of an object; the member pointer is a template argument, so each
// registered name gets its own plain function. A missing object answers -1.
template <int32_t CObjectDef::*Field>
LIBRARY_BUILTIN(F_ObjectGetIndexField)
{
    (void)argc;
    const CObjectDef* object = ObjectArg(args, 0);
    SetReal(result, object != nullptr ? object->*Field : -1);
}

// Suits fields that can change on their own, and is registered for the mask and the sprite. The
// parent must not be set this way, because inherited events and the event lists depend on it;
// F_ObjectSetParent does that work.
template <int32_t CObjectDef::*Field>
LIBRARY_BUILTIN(F_ObjectSetIndexField)
{
    (void)argc;
    (void)result;
    if (CObjectDef* object = ObjectArg(args, 0))
        object->*Field = Arg_ToInt32(args, 1);
}

// A missing object answers 0, the same as an object whose flag is clear.
template <uint32_t Flag>
LIBRARY_BUILTIN(F_ObjectGetFlag)
{
    (void)argc;
    const CObjectDef* object = ObjectArg(args, 0);
    SetReal(result, object != nullptr && (object->m_flags & Flag) != 0 ? 1 : 0);
}

template <uint32_t Flag>
LIBRARY_BUILTIN(F_ObjectSetFlag)
{
    (void)argc;
    (void)result;
    CObjectDef* object = ObjectArg(args, 0);
    if (object == nullptr)
        return;
    // Only the bits of Flag change. Setting joins them in and clearing masks them out, so the
    // other flags in the same word keep their values.
    if (Arg_ToBool(args, 1))
        object->m_flags |= Flag;
    else
        object->m_flags &= ~Flag;
}

LIBRARY_BUILTIN(F_ObjectGetPhysics)
{
    (void)argc;
    const CObjectDef* object = ObjectArg(args, 0);
    // Physics use is a field of its own and not a bit in m_flags, which is why this does not go
    // through the flag template.
    SetReal(result, object != nullptr && object->m_usesPhysics ? 1 : 0);
}

LIBRARY_BUILTIN(F_ObjectIsAncestor)
{
    (void)argc;
    SetReal(result, 0);
    const CObjectDef* object = ObjectArg(args, 0);
    const int32_t ancestor = Arg_ToInt32(args, 1);
    // Bounded by the object count: a parent chain that loops ends the walk.
    for (int32_t steps = 0; object != nullptr && steps <= Object_GetCount(); ++steps) {
        // The walk starts at the parent, so an object is not its own ancestor. With 5 under 3 and
        // 3 under 1, object_is_ancestor(5, 1) sees parent 3 in the first round, moves to object 3
        // and finds parent 1 in the second. An index that names no object ends the loop with 0.
        if (object->m_parentIndex == ancestor) {
            SetReal(result, 1);
            return;
        }
        object = Object_GetByIndex(object->m_parentIndex);
    }
}

// Changes the parent in a fixed order: drop the inherited events, check and set the new parent,
// copy the events of the new chain, rebuild the event lists. Making an object its own parent, or
// naming a missing object, returns before anything is touched.
LIBRARY_BUILTIN(F_ObjectSetParent)
{
    (void)argc;
    (void)result;
    const int32_t index = Arg_ToInt32(args, 0);
    const int32_t parentIndex = Arg_ToInt32(args, 1);
    CObjectDef* object = Object_GetByIndex(index);
    if (index == parentIndex || object == nullptr)
        return;
    // Done while the old parent is still set, so that events taken over from the old chain do not
    // remain beside those of the new one.
    object->RemoveInheritedEvents();
    const char* error = nullptr;
    // Any negative index means no parent and is stored as -1, so the field holds a single value
    // for that case.
    if (parentIndex < 0) {
        object->SetParentIndex(-1);
        ObjectLists_Build();
    } else {
        // The new parent must exist and must not itself descend from the object. If 2 is a child
        // of 5, object_set_parent(5, 2) is refused, since the chain 5, 2, 5 would have no end.
        const CObjectDef* parent = Object_GetByIndex(parentIndex);
        if (parent == nullptr)
            error = "Setting a non-existing parent.";
        else if (parent->IsChildOf(index))
            error = "Creating a cycle in the parent relation.";
        else
            object->SetParentIndex(parentIndex);
    }
    // The inherited events come back from the chain in place, also when the change was refused.
    object->CopyAncestorEvents();
    // The error is held back until the events are in place again, so the object is complete when
    // it is reported. A refused change leaves the parent as it was, and the lists are not rebuilt
    // for it.
    if (error == nullptr)
        ObjectLists_Build();
    else
        Runtime_ReportError("%s", error);
}

LIBRARY_BUILTIN(F_ObjectEventClear)
{
    (void)argc;
    (void)result;
    // The object's own event stays: clearing an event record changes nothing at run time. Only
    // the event-to-object lists are built again.
    if (ObjectArg(args, 0) != nullptr)
        ObjectLists_Build();
}

LIBRARY_BUILTIN(F_ObjectEventAdd)
{
    (void)argc;
    (void)args;
    (void)result;
    g_DebugConsole->Output("object_event_add :: deprecated function\n");
}

// ---- Paths ------------------------------------------------------------------------------------------

CPath* PathArg(const RValue* args, int32_t at) { return Path_FindByIndex(Arg_ToInt32(args, at)); }

LIBRARY_BUILTIN(F_PathAdd)
{
    (void)argc;
    (void)args;
    SetReal(result, Path_Add());
}

LIBRARY_BUILTIN(F_PathAssign)
{
    (void)argc;
    (void)result;
    // No separate existence test is made; the return value of Path_Assign alone decides whether
    // the error is raised.
    if (!Path_Assign(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1)))
        Runtime_ReportError("Error assigning a path.");
}

LIBRARY_BUILTIN(F_PathDuplicate)
{
    (void)argc;
    SetReal(result, 0);
    const int32_t index = Arg_ToInt32(args, 0);
    // Tested before the copy is tried, so a missing path gives the error and the default 0, while
    // a real copy answers with what Path_Duplicate returns.
    if (!Path_Exists(index)) {
        Runtime_ReportError("Trying to duplicate non-existing path.");
        return;
    }
    SetReal(result, Path_Duplicate(index));
}

LIBRARY_BUILTIN(F_PathAppend)
{
    (void)argc;
    (void)result;
    // Both paths are resolved before any point is added, so a missing source leaves the target
    // unchanged. The two messages tell which argument was at fault.
    CPath* path = PathArg(args, 0);
    if (path == nullptr) {
        Runtime_ReportError("Appending to non-existing path.");
        return;
    }
    const CPath* source = PathArg(args, 1);
    if (source == nullptr) {
        Runtime_ReportError("Appending a non-existing path.");
        return;
    }
    path->Append(source);
}

LIBRARY_BUILTIN(F_PathDelete)
{
    (void)argc;
    SetReal(result, 0);
    const int32_t index = Arg_ToInt32(args, 0);
    // A missing path raises an error and answers 0; a path that exists but is not deleted answers
    // 0 without one.
    if (!Path_Exists(index)) {
        Runtime_ReportError("Trying to delete non-existing path.");
        return;
    }
    SetReal(result, Path_Delete(index) ? 1 : 0);
}

LIBRARY_BUILTIN(F_PathExists)
{
    (void)argc;
    SetReal(result, Path_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_PathGetName)
{
    (void)argc;
    RValue_SetString(result, Path_GetName(Arg_ToInt32(args, 0)));
}

// Path operations that set no result: each runs its action on an existing path.
template <void (*Act)(CPath*, const RValue*)>
LIBRARY_BUILTIN(F_PathChange)
{
    (void)argc;
    (void)result;
    // The action is called only with a real path, so the small functions below can use the pointer
    // without a test. An index that names no path is ignored silently.
    if (CPath* path = PathArg(args, 0))
        Act(path, args);
}

// Argument 0 is the path and was used up by the template, so the values of an operation begin at
// 1. Here 1 and 2 are the coordinates and 3 the speed.
void AddPoint(CPath* p, const RValue* a) { p->AddPoint(Arg_ToFloat(a, 1), Arg_ToFloat(a, 2), Arg_ToFloat(a, 3)); }
void InsertPoint(CPath* p, const RValue* a)
{
    // Argument 1 is the position of the point and is read as an integer, which moves the other
    // values up by one compared with adding a point. ChangePoint reads its arguments in the same
    // layout.
    p->InsertPoint(Arg_ToInt32(a, 1), Arg_ToFloat(a, 2), Arg_ToFloat(a, 3), Arg_ToFloat(a, 4));
}
void ChangePoint(CPath* p, const RValue* a)
{
    p->ChangePoint(Arg_ToInt32(a, 1), Arg_ToFloat(a, 2), Arg_ToFloat(a, 3), Arg_ToFloat(a, 4));
}
void DeletePoint(CPath* p, const RValue* a) { p->DeletePoint(Arg_ToInt32(a, 1)); }
// Operations without values of their own still take the argument pointer, unnamed, because the
// template accepts a single function signature.
void ClearPoints(CPath* p, const RValue*) { p->Clear(); }
void Shift(CPath* p, const RValue* a) { p->Shift(Arg_ToFloat(a, 1), Arg_ToFloat(a, 2)); }
void Rescale(CPath* p, const RValue* a) { p->Scale(Arg_ToFloat(a, 1), Arg_ToFloat(a, 2)); }
void Rotate(CPath* p, const RValue* a) { p->Rotate(Arg_ToFloat(a, 1)); }
void Mirror(CPath* p, const RValue*) { p->Mirror(); }
void Flip(CPath* p, const RValue*) { p->Flip(); }
void Reverse(CPath* p, const RValue*) { p->Reverse(); }
void SetKind(CPath* p, const RValue* a) { p->SetKind(Arg_ToInt32(a, 1)); }
void SetClosed(CPath* p, const RValue* a) { p->SetClosed(Arg_ToBool(a, 1)); }
void SetPrecision(CPath* p, const RValue* a) { p->SetPrecision(Arg_ToInt32(a, 1)); }

// Path queries: the value of an existing path, else `missing`.
template <double (*Get)(const CPath*, const RValue*), int Missing>
LIBRARY_BUILTIN(F_PathQuery)
{
    (void)argc;
    // The getter runs only on a path that exists. The fallback is an int template argument, as
    // floating-point template arguments are not allowed before C++20, and it widens to double when
    // stored.
    const CPath* path = PathArg(args, 0);
    SetReal(result, path != nullptr ? Get(path, args) : Missing);
}

double Kind(const CPath* p, const RValue*) { return p->GetKind(); }
double Number(const CPath* p, const RValue*) { return p->GetNumberOfPoints(); }
double Precision(const CPath* p, const RValue*) { return p->GetPrecision(); }
// Registered with 0 as the answer for a missing path, where the other queries use -1, so the
// result is limited to 0 and 1.
double Closed(const CPath* p, const RValue*) { return p->GetClosed() ? 1 : 0; }
double Length(const CPath* p, const RValue*) { return p->GetLength(); }
// The point queries take a whole-number index into the points of the path, unlike the three
// position queries below.
double PointX(const CPath* p, const RValue* a) { return p->GetPoint(Arg_ToInt32(a, 1)).x; }
double PointY(const CPath* p, const RValue* a) { return p->GetPoint(Arg_ToInt32(a, 1)).y; }
double PointSpeed(const CPath* p, const RValue* a) { return p->GetPoint(Arg_ToInt32(a, 1)).speed; }
// The argument is a fractional position along the path, so it is read as a float; the value comes
// from the path's own computation and not from a stored point.
double X(const CPath* p, const RValue* a) { return p->GetX(Arg_ToFloat(a, 1)); }
double Y(const CPath* p, const RValue* a) { return p->GetY(Arg_ToFloat(a, 1)); }
double Speed(const CPath* p, const RValue* a) { return p->GetSpeed(Arg_ToFloat(a, 1)); }

// ---- Rooms ------------------------------------------------------------------------------------------

CRoom* RoomArg(const RValue* args) { return Room_GetByIndex(Arg_ToInt32(args, 0)); }

// The view of argument 1 (0..7), or null.
RoomView* ViewArg(CRoom* room, const RValue* args)
{
    // The cast folds both range checks into one comparison: -1 becomes 4294967295 and fails the
    // upper bound just as 8 does. A missing room also gives null, so callers have a single test to
    // make.
    const uint32_t view = static_cast<uint32_t>(Arg_ToInt32(args, 1));
    return room != nullptr && view < static_cast<uint32_t>(kRoomViewCount) ? &room->m_views[view] : nullptr;
}

LIBRARY_BUILTIN(F_RoomAdd)
{
    (void)argc;
    (void)args;
    SetReal(result, Room_Add());
}

LIBRARY_BUILTIN(F_RoomAssign)
{
    (void)argc;
    (void)result;
    if (!Room_Assign(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1)))
        Runtime_ReportError("Error assigning a room.");
}

LIBRARY_BUILTIN(F_RoomDuplicate)
{
    (void)argc;
    SetReal(result, -1);
    const int32_t index = Arg_ToInt32(args, 0);
    // A missing room answers -1 without a run-time error, unlike the path version above, which
    // raises one.
    if (!Room_Exists(index))
        return;
    const int32_t copy = Room_Duplicate(index);
    // The lookup doubles as a check that the copy was made. Views whose id is -1 have no camera,
    // and ids the manager does not know are skipped too.
    if (CRoom* room = Room_GetByIndex(copy)) {
        // The copy's cameras belong to the room asset and outlive room ends.
        for (const RoomView& view : room->m_views)
            if (view.cameraId != -1)
                if (CCamera* camera = g_CameraManager.FindCamera(view.cameraId))
                    camera->m_madeForRoom = false;
    }
    SetReal(result, copy);
}

LIBRARY_BUILTIN(F_RoomExists)
{
    (void)argc;
    SetReal(result, Room_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_RoomGetName)
{
    (void)argc;
    RValue_SetString(result, Room_GetName(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_RoomGetCamera)
{
    (void)argc;
    const RoomView* view = ViewArg(RoomArg(args), args);
    // The -1 has two meanings for a script: there is no such room or view, or the view has no
    // camera.
    SetReal(result, view != nullptr ? view->cameraId : -1);
}

LIBRARY_BUILTIN(F_RoomGetViewport)
{
    (void)argc;
    const RoomView* view = ViewArg(RoomArg(args), args);
    // The five values are the visible switch, the left and top edge, the width and the height of
    // the port. A missing room or view is noticed inside the lambda and yields five zeros, so
    // scripts can index the array without asking first.
    SetRealArray(result, 5, [view](int32_t i) -> double {
        if (view == nullptr)
            return 0;
        const double fields[] = {view->visible ? 1.0 : 0.0, static_cast<double>(view->portX),
                                 static_cast<double>(view->portY), static_cast<double>(view->portWidth),
                                 static_cast<double>(view->portHeight)};
        return fields[i];
    });
}

LIBRARY_BUILTIN(F_RoomSetViewport)
{
    (void)argc;
    (void)result;
    // The arguments from 2 on follow the order that room_get_viewport returns, two places further
    // along: element 0 there is argument 2 here. The edit goes into the view stored in the room.
    if (RoomView* view = ViewArg(RoomArg(args), args)) {
        view->visible = Arg_ToBool(args, 2);
        view->portX = Arg_ToInt32(args, 3);
        view->portY = Arg_ToInt32(args, 4);
        view->portWidth = Arg_ToInt32(args, 5);
        view->portHeight = Arg_ToInt32(args, 6);
    }
}

LIBRARY_BUILTIN(F_RoomSetCamera)
{
    (void)argc;
    (void)result;
    // Only the id is stored in the view; the call neither makes a camera nor changes the one that
    // was set before.
    if (RoomView* view = ViewArg(RoomArg(args), args))
        view->cameraId = Arg_ToInt32(args, 2);
}

template <void (*Act)(CRoom*, const RValue*)>
LIBRARY_BUILTIN(F_RoomChange)
{
    (void)argc;
    (void)result;
    // Works like the path template: the action sees a room that exists, and an index without a
    // room does nothing.
    if (CRoom* room = RoomArg(args))
        Act(room, args);
}

void ViewsEnabled(CRoom* r, const RValue* a) { r->m_viewsEnabled = Arg_ToBool(a, 1); }
// Stores two settings at once, the colour from argument 1 and the switch for showing it from
// argument 2, so a script has to give both on each call.
void BackgroundColour(CRoom* r, const RValue* a)
{
    r->m_backgroundColour = Arg_ToUInt32(a, 1);
    r->m_showBackgroundColour = Arg_ToBool(a, 2);
}
void Caption(CRoom* r, const RValue* a)
{
    // The room owns its caption as a heap copy. The new copy is made before the old one is
    // released, so the source text is read while all earlier memory is still valid.
    char* copy = String_Duplicate(Arg_ToString(a, 1));
    MM_FREE(r->m_caption);
    r->m_caption = copy;
}
void Width(CRoom* r, const RValue* a) { r->m_width = Arg_ToInt32(a, 1); }
void Height(CRoom* r, const RValue* a) { r->m_height = Arg_ToInt32(a, 1); }
void Persistent(CRoom* r, const RValue* a) { r->m_persistent = Arg_ToBool(a, 1); }
// An action that leaves the room alone. It is registered as room_instance_clear, so that name can
// be called but the stored instances stay.
void NoChange(CRoom*, const RValue*) {}

LIBRARY_BUILTIN(F_RoomInstanceAdd)
{
    (void)argc;
    SetReal(result, -1);
    // The position is narrowed to float for the room's records. The answer is what
    // AddStoredInstance returns, and -1 when the room is missing.
    if (CRoom* room = RoomArg(args))
        SetReal(result, room->AddStoredInstance(static_cast<float>(Arg_ToReal(args, 1)),
                                                static_cast<float>(Arg_ToReal(args, 2)), Arg_ToInt32(args, 3)));
}

// ---- Textures --------------------------------------------------------------------------------------

int s_textureLogLevel = 0;

// Runs `act` on the GPU texture of a texture id (argument 0 a number) or on every texture of a
// group (argument 0 a name). False, with the console line, for a group name that names no group.
template <class Act>
bool ForTextures(const RValue* args, const char* name, Act act)
{
    // Anything that is not a string is read as a texture id. The action can be handed a null
    // texture, so each one passed in has to test for it.
    if (args[0].Kind() != VALUE_STRING) {
        act(Texture_GetGPUTexture(Arg_ToInt32(args, 0)));
        return true;
    }
    const char* groupName = RValue_GetStringText(&args[0]);
    const TextureGroup* group = TextureGroup_FindByName(groupName);
    if (group == nullptr) {
        g_DebugConsole->Output("%s(): Texture group %s not found\n", name, groupName != nullptr ? groupName : "");
        return false;
    }
    // The group holds texture ids, not pointers, and each is resolved on its own. An empty group
    // runs the action not once and still counts as found.
    for (int i = 0; i < group->textureCount; ++i)
        act(Texture_GetGPUTexture(group->textures[i]));
    return true;
}

LIBRARY_BUILTIN(F_TextureFlush)
{
    (void)argc;
    SetReal(result, -1);
    // The returned flag is dropped: a script gets -1 whether the group was found or not, and the
    // console line is the one sign of a wrong name.
    ForTextures(args, "texture_flush", [](GRTexture* texture) {
        if (texture != nullptr)
            GR_FlushTexture(texture);
    });
}

LIBRARY_BUILTIN(F_TexturePrefetch)
{
    (void)argc;
    SetReal(result, -1);
    ForTextures(args, "texture_prefetch", [](GRTexture* texture) {
        if (texture != nullptr)
            GR_PrepareTexture(texture);
    });
}

LIBRARY_BUILTIN(F_TextureIsReady)
{
    (void)argc;
    // Starts true and can only turn false, so one texture that is not ready decides for the whole
    // group. An empty group counts as ready, while an unknown one answers 0 through found.
    bool ready = true;
    const bool found = ForTextures(args, "texture_is_ready", [&ready](GRTexture* texture) {
        // A texture is ready when it exists, has a device texture and carries the made flag. The
        // null test comes first because the other two read through the pointer.
        ready = ready && texture != nullptr && texture->device != nullptr && (texture->flags & GRTex_Made) != 0;
    });
    SetReal(result, found && ready ? 1 : 0);
}

LIBRARY_BUILTIN(F_TextureDebugMessages)
{
    (void)argc;
    // Read by LogTexture: 0 writes nothing, any other level writes the textures that belong to a
    // group, and above 1 the ones without a group are written as well.
    s_textureLogLevel = Arg_ToInt32(args, 0);
    SetReal(result, -1);
}

// The values index the table of names in F_TextureGroupGet, so the order here and the order there
// must be changed together.
enum class GroupList
{
    Textures,
    Sprites,
    Fonts,
    Tilesets,
};

template <GroupList List>
LIBRARY_BUILTIN(F_TextureGroupGet)
{
    static const char* const names[] = {"texturegroup_get_textures", "texturegroup_get_sprites",
                                        "texturegroup_get_fonts", "texturegroup_get_tilesets"};
    const char* name = names[static_cast<int>(List)];
    // A wrong argument count answers with the number -1 and an error. An unknown group is quieter:
    // it answers with the empty array set just below.
    if (argc != 1) {
        SetReal(result, -1);
        Runtime_ReportError("%s() - needs the name of the texture group", name);
        return;
    }
    SetArray(result, 0);
    const TextureGroup* group = TextureGroup_FindByName(Arg_ToString(args, 0));
    if (group == nullptr)
        return;
    // The kind is a template argument, so each registered function takes one fixed branch. The
    // helpers resize the empty default array to the group's count and copy the ids as reals.
    switch (List) {
    case GroupList::Textures:
        SetRealArray(result, group->textureCount, [group](int32_t i) { return group->textures[i]; });
        break;
    case GroupList::Sprites:
        SetRealArray(result, group->spriteCount, [group](int32_t i) { return group->sprites[i]; });
        break;
    case GroupList::Fonts:
        SetRealArray(result, group->fontCount, [group](int32_t i) { return group->fonts[i]; });
        break;
    case GroupList::Tilesets:
        SetRealArray(result, group->tilesetCount, [group](int32_t i) { return group->tilesets[i]; });
        break;
    }
}

void LogTexture(const GRTexture* texture, const char* what)
{
    // Textures with id -1 are passed over, because the id is what the group search below needs.
    // The level is tested here too, so nothing is looked up while logging is off.
    if (texture == nullptr || texture->textureId == -1 || s_textureLogLevel == 0)
        return;
    if (const TextureGroup* group = TextureGroup_FindByTexture(texture->textureId))
        g_OutputConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                                group->name != nullptr ? group->name : "", texture->textureId, texture->width,
                                texture->height);
    else if (s_textureLogLevel > 1)
        g_OutputConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what,
                                texture->textureId, texture->width, texture->height);
}

// ---- Timelines ------------------------------------------------------------------------------------

CTimeLine* TimeLineArg(const RValue* args) { return TimeLine_FindByIndex(Arg_ToInt32(args, 0)); }

LIBRARY_BUILTIN(F_TimeLineAdd)
{
    (void)argc;
    (void)args;
    SetReal(result, TimeLine_Add());
}

LIBRARY_BUILTIN(F_TimeLineDelete)
{
    (void)argc;
    SetReal(result, 0);
    // The delete call reports a missing timeline itself, so no existence test comes before it. The
    // default 0 stands when it fails.
    if (!TimeLine_Delete(Arg_ToInt32(args, 0))) {
        Runtime_ReportError("Trying to delete non-existing timeline.");
        return;
    }
    SetReal(result, 1);
}

LIBRARY_BUILTIN(F_TimeLineExists)
{
    (void)argc;
    SetReal(result, TimeLine_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_TimeLineGetName)
{
    (void)argc;
    RValue_SetString(result, TimeLine_GetName(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_TimeLineClear)
{
    (void)argc;
    (void)result;
    if (CTimeLine* line = TimeLineArg(args))
        line->Clear();
}

LIBRARY_BUILTIN(F_TimeLineSize)
{
    (void)argc;
    const CTimeLine* line = TimeLineArg(args);
    // A missing timeline answers -1, which a script can tell from 0 for a timeline without
    // moments.
    SetReal(result, line != nullptr ? line->GetMomentCount() : -1);
}

LIBRARY_BUILTIN(F_TimeLineMaxMoment)
{
    (void)argc;
    const CTimeLine* line = TimeLineArg(args);
    // Takes the time of the last moment by position, which is the largest time as long as the
    // timeline keeps its moments in ascending order. For an empty timeline the position asked for
    // is -1, which GetMomentTime has to accept.
    SetReal(result, line != nullptr ? line->GetMomentTime(line->GetMomentCount() - 1) : -1);
}

// The script of a moment: a method value gives the script it calls (index + 100000) or the
// built-in index of its native function; anything else is read as a number.
int32_t ScriptArg(const RValue* args, int32_t at)
{
    const RValue& arg = args[at];
    if (arg.Kind() == VALUE_OBJECT && arg.obj != nullptr) {
        // The cast fails for other kinds of object, which then fall through to the number
        // conversion at the end.
        if (const auto* method = dynamic_cast<const CScriptRef*>(arg.obj)) {
            // The script is found by comparing pointers over the whole table, as the method holds
            // no index. The base is added to the hit, so script 7 becomes 100007, a range apart
            // from the plain indices returned for native functions below.
            if (method->m_script != nullptr)
                for (int32_t i = 0; i < Script_GetCount(); ++i)
                    if (Script_GetByIndex(i) == method->m_script)
                        return kScriptIdBase + i;
            // Reached when the method has no script or its script is not in the table. A native
            // match returns its place in the function table without a base.
            if (method->m_native != nullptr)
                for (int32_t i = 0; i < Function_GetCount(); ++i)
                    if (const BuiltinFunctionEntry* entry = Function_EntryAt(i);
                        entry != nullptr && entry->function == method->m_native)
                        return i;
        }
    }
    // Takes plain numbers as they are, so a script may also pass an id that already includes the
    // base.
    return Arg_ToInt32(args, at);
}

LIBRARY_BUILTIN(F_TimeLineMomentAddScript)
{
    (void)argc;
    (void)result;
    CTimeLine* line = TimeLineArg(args);
    // Argument 1 is the time of the moment. The script argument is resolved only when the timeline
    // exists, so the table searches are not run for nothing.
    if (line != nullptr)
        line->AddScriptMoment(Arg_ToInt32(args, 1), ScriptArg(args, 2));
}

LIBRARY_BUILTIN(F_TimeLineMomentClear)
{
    (void)argc;
    (void)result;
    if (CTimeLine* line = TimeLineArg(args))
        line->ClearMoment(Arg_ToInt32(args, 1));
}

LIBRARY_BUILTIN(F_TimeLineMomentAdd)
{
    (void)argc;
    (void)args;
    (void)result;
    g_DebugConsole->Output("timeline_moment_add :: deprecated function\n");
}

} // namespace

void Texture_LogFlushed(const GRTexture* texture) { LogTexture(texture, "flushed"); }
void Texture_LogUnpacked(const GRTexture* texture) { LogTexture(texture, "unpacked"); }
int Texture_GetLogLevel() { return s_textureLogLevel; }

void Resource_RegisterAssetBuiltins()
{
    // For the built-ins that accept an optional asset kind, the count given here is the one
    // without it: asset_add_tags is entered with 2 and also handles 3, asset_get_tags is entered
    // with 1 and also handles 2.
    Function_Add("asset_add_tags", F_AssetAddTags, 2, 1);
    Function_Add("asset_clear_tags", F_AssetClearTags, 1, 1);
    Function_Add("asset_get_index", F_AssetGetIndex, 1, 1);
    Function_Add("asset_get_tags", F_AssetGetTags, 1, 1);
    Function_Add("asset_get_type", F_AssetGetType, 1, 1);
    Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2, 1);
    Function_Add("asset_has_tags", F_AssetHasTags, 2, 1);
    Function_Add("asset_remove_tags", F_AssetRemoveTags, 2, 1);
    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, 1);
    Function_Add("tag_get_assets", F_TagGetAssets, 1, 1);
}

void Resource_RegisterObjectPathRoomBuiltins()
{
    Function_Add("object_add", F_ObjectAdd, 0, 1);
    Function_Add("object_delete", F_ObjectDelete, 1, 1);
    Function_Add("object_event_add", F_ObjectEventAdd, 4, 1);
    Function_Add("object_event_clear", F_ObjectEventClear, 3, 1);
    Function_Add("object_exists", F_ObjectExists, 1, 1);
    // The template arguments pick the field at compile time. The getter is used for mask, parent
    // and sprite, but its setter counterpart just for mask and sprite.
    Function_Add("object_get_mask", F_ObjectGetIndexField<&CObjectDef::m_maskIndex>, 1, 1);
    Function_Add("object_get_name", F_ObjectGetName, 1, 1);
    // A second name for the same handler. The path, room colour and timeline groups have such
    // pairs as well, so a change to the handler shows under both names.
    Function_Add("object_name", F_ObjectGetName, 1, 1);
    Function_Add("object_get_parent", F_ObjectGetIndexField<&CObjectDef::m_parentIndex>, 1, 1);
    Function_Add("object_get_persistent", F_ObjectGetFlag<OBJDEF_PERSISTENT>, 1, 1);
    Function_Add("object_get_physics", F_ObjectGetPhysics, 1, 1);
    Function_Add("object_get_solid", F_ObjectGetFlag<OBJDEF_SOLID>, 1, 1);
    Function_Add("object_get_sprite", F_ObjectGetIndexField<&CObjectDef::m_spriteIndex>, 1, 1);
    Function_Add("object_get_visible", F_ObjectGetFlag<OBJDEF_VISIBLE>, 1, 1);
    Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2, 1);
    Function_Add("object_set_mask", F_ObjectSetIndexField<&CObjectDef::m_maskIndex>, 2, 1);
    Function_Add("object_set_parent", F_ObjectSetParent, 2, 1);
    Function_Add("object_set_persistent", F_ObjectSetFlag<OBJDEF_PERSISTENT>, 2, 1);
    Function_Add("object_set_solid", F_ObjectSetFlag<OBJDEF_SOLID>, 2, 1);
    Function_Add("object_set_sprite", F_ObjectSetIndexField<&CObjectDef::m_spriteIndex>, 2, 1);
    Function_Add("object_set_visible", F_ObjectSetFlag<OBJDEF_VISIBLE>, 2, 1);

    Function_Add("path_add", F_PathAdd, 0, 1);
    Function_Add("path_add_point", F_PathChange<AddPoint>, 4, 1);
    Function_Add("path_append", F_PathAppend, 2, 1);
    Function_Add("path_assign", F_PathAssign, 2, 1);
    Function_Add("path_change_point", F_PathChange<ChangePoint>, 5, 1);
    Function_Add("path_clear_points", F_PathChange<ClearPoints>, 1, 1);
    Function_Add("path_delete", F_PathDelete, 1, 1);
    Function_Add("path_delete_point", F_PathChange<DeletePoint>, 2, 1);
    Function_Add("path_duplicate", F_PathDuplicate, 1, 1);
    Function_Add("path_exists", F_PathExists, 1, 1);
    Function_Add("path_flip", F_PathChange<Flip>, 1, 1);
    // The second template argument is the answer for a missing path and belongs to the
    // registration, not to the getter function.
    Function_Add("path_get_closed", F_PathQuery<Closed, 0>, 1, 1);
    Function_Add("path_get_kind", F_PathQuery<Kind, -1>, 1, 1);
    Function_Add("path_get_length", F_PathQuery<Length, -1>, 1, 1);
    Function_Add("path_get_name", F_PathGetName, 1, 1);
    Function_Add("path_name", F_PathGetName, 1, 1);
    Function_Add("path_get_number", F_PathQuery<Number, -1>, 1, 1);
    Function_Add("path_get_point_speed", F_PathQuery<PointSpeed, -1>, 2, 1);
    Function_Add("path_get_point_x", F_PathQuery<PointX, -1>, 2, 1);
    Function_Add("path_get_point_y", F_PathQuery<PointY, -1>, 2, 1);
    Function_Add("path_get_precision", F_PathQuery<Precision, -1>, 1, 1);
    Function_Add("path_get_speed", F_PathQuery<Speed, -1>, 2, 1);
    Function_Add("path_get_x", F_PathQuery<X, -1>, 2, 1);
    Function_Add("path_get_y", F_PathQuery<Y, -1>, 2, 1);
    Function_Add("path_insert_point", F_PathChange<InsertPoint>, 5, 1);
    Function_Add("path_mirror", F_PathChange<Mirror>, 1, 1);
    Function_Add("path_rescale", F_PathChange<Rescale>, 3, 1);
    Function_Add("path_reverse", F_PathChange<Reverse>, 1, 1);
    Function_Add("path_rotate", F_PathChange<Rotate>, 2, 1);
    Function_Add("path_set_closed", F_PathChange<SetClosed>, 2, 1);
    Function_Add("path_set_kind", F_PathChange<SetKind>, 2, 1);
    Function_Add("path_set_precision", F_PathChange<SetPrecision>, 2, 1);
    Function_Add("path_shift", F_PathChange<Shift>, 3, 1);

    Function_Add("room_add", F_RoomAdd, 0, 1);
    Function_Add("room_assign", F_RoomAssign, 2, 1);
    Function_Add("room_duplicate", F_RoomDuplicate, 1, 1);
    Function_Add("room_exists", F_RoomExists, 1, 1);
    Function_Add("room_get_camera", F_RoomGetCamera, 2, 1);
    Function_Add("room_get_name", F_RoomGetName, 1, 1);
    Function_Add("room_get_viewport", F_RoomGetViewport, 2, 1);
    Function_Add("room_instance_add", F_RoomInstanceAdd, 4, 1);
    Function_Add("room_instance_clear", F_RoomChange<NoChange>, 1, 1);
    Function_Add("room_set_background_color", F_RoomChange<BackgroundColour>, 3, 1);
    Function_Add("room_set_background_colour", F_RoomChange<BackgroundColour>, 3, 1);
    Function_Add("room_set_camera", F_RoomSetCamera, 3, 1);
    Function_Add("room_set_caption", F_RoomChange<Caption>, 2, 1);
    Function_Add("room_set_height", F_RoomChange<Height>, 2, 1);
    Function_Add("room_set_persistent", F_RoomChange<Persistent>, 2, 1);
    Function_Add("room_set_view_enabled", F_RoomChange<ViewsEnabled>, 2, 1);
    Function_Add("room_set_viewport", F_RoomSetViewport, 7, 1);
    Function_Add("room_set_width", F_RoomChange<Width>, 2, 1);
}

// Registers the texture, texture-group and timeline names. The four group queries are one template
// instantiated with different GroupList values, and that value also selects the name used in their
// error text, so name and value must match on each line.
void Resource_RegisterTextureTimelineBuiltins()
{
    Function_Add("texture_debug_messages", F_TextureDebugMessages, 1, 1);
    Function_Add("texture_flush", F_TextureFlush, 1, 1);
    Function_Add("texture_is_ready", F_TextureIsReady, 1, 1);
    Function_Add("texture_prefetch", F_TexturePrefetch, 1, 1);
    Function_Add("texturegroup_get_fonts", F_TextureGroupGet<GroupList::Fonts>, 1, 1);
    Function_Add("texturegroup_get_sprites", F_TextureGroupGet<GroupList::Sprites>, 1, 1);
    Function_Add("texturegroup_get_textures", F_TextureGroupGet<GroupList::Textures>, 1, 1);
    Function_Add("texturegroup_get_tilesets", F_TextureGroupGet<GroupList::Tilesets>, 1, 1);

    Function_Add("timeline_add", F_TimeLineAdd, 0, 1);
    Function_Add("timeline_clear", F_TimeLineClear, 1, 1);
    Function_Add("timeline_delete", F_TimeLineDelete, 1, 1);
    Function_Add("timeline_exists", F_TimeLineExists, 1, 1);
    Function_Add("timeline_get_name", F_TimeLineGetName, 1, 1);
    Function_Add("timeline_name", F_TimeLineGetName, 1, 1);
    Function_Add("timeline_max_moment", F_TimeLineMaxMoment, 1, 1);
    Function_Add("timeline_moment_add", F_TimeLineMomentAdd, 3, 1);
    Function_Add("timeline_moment_add_script", F_TimeLineMomentAddScript, 3, 1);
    Function_Add("timeline_moment_clear", F_TimeLineMomentClear, 2, 1);
    Function_Add("timeline_size", F_TimeLineSize, 1, 1);
}
