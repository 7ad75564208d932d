// The variable built-ins: globals, instance variables and struct members by name. The instance
// and struct families share one implementation each; their first argument is a struct or
// anything the instance iterator takes (an instance id, an object index, self, other).
// No built-in here hands out a reference into an object's cells: values are copied out and in.

#include <algorithm>
#include <cstring>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_Library.h"
#include "Instance/Instance.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Names already resolved, with the generation of the name tables they were resolved under: one
// lookup instead of the built-in table's and then the user names'.
struct ResolvedNames
{
    StringHashMap<int32_t> ids{64};
    uint32_t generation = 0;
    ResolvedNames()
    {
        ids.SetDeleteHook([](const char** key, StringHashMap<int32_t>::Entry*) { MM_FREE(const_cast<char*>(*key)); });
    }
};

// The built-in variable's slot of a name, else its user id (entered when `add`), else -1.
int32_t IdOf(const char* name, bool add)
{
    static ResolvedNames& s_resolved = *new ResolvedNames; // kept to the end of the process
    if (name == nullptr)
        return -1;
    if (s_resolved.generation != Variable_NamesGeneration()) {
        s_resolved.ids.Clear();
        s_resolved.generation = Variable_NamesGeneration();
    }
    if (const int32_t* known = s_resolved.ids.Find(name))
        return *known;
    const int32_t builtin = BuiltinVar_FindByName(name);
    const int32_t id = builtin >= 0 ? builtin
                       : add        ? Variable_GetIdByName(nullptr, name)
                                    : Variable_FindIdByName(nullptr, name);
    // Entering a new name changes the generation: the cache starts again from the new tables.
    if (id >= 0 && s_resolved.generation == Variable_NamesGeneration() && s_resolved.ids.Count() < 4096) {
        char* key = String_Duplicate(name);
        if (key != nullptr && !s_resolved.ids.Insert(key, id))
            MM_FREE(key);
    }
    return id;
}

// IdOf of argument n's text. A string argument's record keeps the id it names while the name
// tables stay as they were, so a name used again and again is looked up once.
int32_t IdOfArg(const RValue* args, int32_t n, bool add)
{
    const RValue& arg = args[n];
    if (arg.Kind() != VALUE_STRING || arg.str == nullptr || arg.str->text == nullptr)
        return IdOf(Arg_ToString(args, n), add);
    StringRecord* const record = arg.str;
    const uint32_t generation = Variable_NamesGeneration();
    if (generation != 0 && record->nameGeneration == generation)
        return record->nameId;
    const int32_t id = IdOf(record->text, add);
    // (entering a new name changes the generation: the id is kept from the next lookup on)
    if (id >= 0 && Variable_NamesGeneration() == generation) {
        record->nameId = id;
        record->nameGeneration = generation;
    }
    return id;
}

// A value a cell can take or give by its words: no reference to count or report, no accessor.
bool IsPlainCell(const RValue* cell) { return !RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR; }

// The objects the first argument names: a struct itself, else what the instance iterator gives.
std::vector<ZVObjectBase*> Targets(CInstance* self, CInstance* other, const RValue* target, bool all)
{
    std::vector<ZVObjectBase*> objects;
    if (target->Kind() == VALUE_OBJECT) {
        if (target->obj != nullptr)
            objects.push_back(target->obj);
        return objects;
    }
    const RValue number = RValue_MakeReal(Arg_ToInt32(target, 0));
    WithIterator it;
    CInstance* iterSelf = self;
    CInstance* iterOther = other;
    WithBlockGuard guard(&it, &iterSelf, &iterOther);
    if (VM_WithBegin(&it, &iterSelf, &iterOther, &number) > 0) {
        do {
            if (iterSelf != nullptr)
                objects.push_back(Object_FromInstance(iterSelf));
        } while ((all || objects.empty()) && VM_WithNext(&it, &iterSelf, nullptr));
    }
    return objects;
}

// The first of Targets, found without collecting the rest.
ZVObjectBase* FirstTarget(CInstance* self, CInstance* other, const RValue* target)
{
    if (target->Kind() == VALUE_OBJECT)
        return target->obj;
    const RValue number = RValue_MakeReal(Arg_ToInt32(target, 0));
    WithIterator it;
    CInstance* iterSelf = self;
    CInstance* iterOther = other;
    WithBlockGuard guard(&it, &iterSelf, &iterOther);
    if (VM_WithBegin(&it, &iterSelf, &iterOther, &number) > 0) {
        do {
            if (iterSelf != nullptr)
                return Object_FromInstance(iterSelf);
        } while (VM_WithNext(&it, &iterSelf, nullptr));
    }
    return nullptr;
}

bool HasCell(ZVObjectBase* object, int32_t id)
{
    if (object->FindSlotOrOwnCell(id) != nullptr)
        return true;
    return object->m_prototype != nullptr && object->m_prototype->FindSlotOrOwnCell(id) != nullptr;
}

// A struct has a member when it or its prototype has a cell for it, whatever the cell holds.
bool StructHas(ZVObjectBase* object, const char* name)
{
    const int32_t id = IdOf(name, false);
    if (id < 0)
        return false;
    if (HasCell(object, id))
        return true;
    const int32_t user = Variable_FindIdByName(nullptr, name);
    return user >= 0 && user != id && HasCell(object, user);
}

void UndefinedIfUnset(RValue* result)
{
    if (result->Kind() == VALUE_UNSET)
        *result = RValue_MakeUndefined();
}

// ---- Globals -----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_VariableGlobalExists)
{
    LIBRARY_NEED(1);
    const int32_t id = IdOf(Arg_ToString(args, 0), false);
    bool exists = false;
    if (id >= 0 && g_GlobalVariables != nullptr) {
        RValueTemp value;
        exists = Variable_GetFromObject(g_GlobalVariables, id, kNoArrayIndex, &value.cell, false, false) &&
                 value.cell.Kind() != VALUE_UNSET;
    }
    *result = RValue_MakeBool(exists);
}

LIBRARY_BUILTIN(F_VariableGlobalGet)
{
    LIBRARY_NEED(1);
    const char* name = Arg_ToString(args, 0);
    RValue_InitUnset(result);
    const int32_t builtin = BuiltinVar_FindByName(name);
    if (builtin < 0) {
        const int32_t id = Variable_FindIdByName(nullptr, name);
        if (id >= 0)
            Variable_GetGlobal(id, kNoArrayIndex, result, false, false);
    } else if (builtin >= g_FirstGlobalBuiltinSlot && g_GlobalVariables != nullptr) {
        Variable_GetFromObject(g_GlobalVariables, builtin, kNoArrayIndex, result, false, false);
    }
    UndefinedIfUnset(result);
}

LIBRARY_BUILTIN(F_VariableGlobalSet)
{
    LIBRARY_NEED(2);
    const char* name = Arg_ToString(args, 0);
    const int32_t builtin = BuiltinVar_FindByName(name);
    if (builtin < 0)
        Variable_SetGlobal(Variable_GetIdByName(nullptr, name), kNoArrayIndex, &args[1]);
    else if (builtin >= g_FirstGlobalBuiltinSlot && g_GlobalVariables != nullptr)
        Variable_SetOnObject(g_GlobalVariables, builtin, kNoArrayIndex, &args[1]);
}

// ---- Instances and structs ---------------------------------------------------------------------

LIBRARY_BUILTIN(F_VariableInstanceExists)
{
    LIBRARY_NEED(2);
    const char* name = Arg_ToString(args, 1);
    bool exists = false;
    if (args[0].Kind() == VALUE_OBJECT) {
        exists = args[0].obj != nullptr && StructHas(args[0].obj, name);
    } else {
        const int32_t id = IdOf(name, false);
        for (ZVObjectBase* object : Targets(self, other, &args[0], true)) {
            if (id < 0 || exists)
                break;
            if (object->m_kindIndex != OBJECT_KIND_INSTANCE) {
                exists = StructHas(object, name);
                continue;
            }
            if ((Object_AsInstance(object)->m_instanceFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) != 0)
                continue;
            RValueTemp value;
            exists = Variable_GetFromObject(object, id, kNoArrayIndex, &value.cell, false, false) &&
                     value.cell.Kind() != VALUE_UNSET;
        }
    }
    *result = RValue_MakeBool(exists);
}

// Reads the member through its own cell or its prototype's, as a whole value.
void ReadMember(ZVObjectBase* object, int32_t id, RValue* out)
{
    if (object == g_GlobalVariables || id <= g_FirstGlobalBuiltinSlot) {
        Variable_GetFromObject(object, id, kNoArrayIndex, out, false, false);
        return;
    }
    ZVObjectBase* holder = object;
    RValue* cell = object->FindSlotOrOwnCell(id);
    if (cell == nullptr && object->m_prototype != nullptr) {
        holder = object->m_prototype;
        cell = holder->FindSlotOrOwnCell(id);
    }
    if (cell == nullptr)
        return;
    if (IsPlainCell(cell) && out->Kind() == VALUE_UNSET) {
        *out = *cell; // the copy a whole-value read makes, flags and all
        return;
    }
    ZVObjectBase* saved = g_ArrayWriteContainer;
    g_ArrayWriteContainer = holder;
    Array_GetElement(out, cell, object, kNoArrayIndex, false, false);
    g_ArrayWriteContainer = saved;
}

LIBRARY_BUILTIN(F_VariableInstanceGet)
{
    LIBRARY_NEED(2);
    RValue_InitUnset(result);
    ZVObjectBase* object = FirstTarget(self, other, &args[0]);
    const int32_t id = object != nullptr ? IdOfArg(args, 1, false) : -1;
    if (id >= 0)
        ReadMember(object, id, result);
    UndefinedIfUnset(result);
}

enum class SetMode
{
    Plain,
    Pre,
    Post
};

void SetMember(RValue* result, CInstance* self, CInstance* other, RValue* args, SetMode mode)
{
    ZVObjectBase* object = FirstTarget(self, other, &args[0]);
    if (object == nullptr)
        return;
    const int32_t id = IdOfArg(args, 1, true);
    if (id < 0)
        return;
    const RValue* value = &args[2];
    if (object != g_GlobalVariables && id > g_FirstGlobalBuiltinSlot) {
        RValue* cell = object->SlotAt(id); // (a new cell holds nothing to report)
        if (cell == nullptr)
            return;
        if (mode == SetMode::Post) {
            RValue_Copy(result, cell);
            UndefinedIfUnset(result);
        }
        if (IsPlainCell(cell) && IsPlainCell(value)) {
            // Plain words over plain words: what the store below does, without a reference to
            // report. The property keeps its attributes; a new one is enumerable.
            const uint32_t flags = cell->Kind() == VALUE_UNSET
                                       ? PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE
                                       : cell->flags;
            *cell = *value;
            cell->flags = flags;
            if (mode == SetMode::Pre)
                RValue_Copy(result, value);
            return;
        }
        GCContextScope context(object);
        ZVObjectBase* saved = g_ArrayWriteContainer;
        g_ArrayWriteContainer = object;
        // The property keeps its attributes; a new one is enumerable.
        const uint32_t flags = cell->Kind() == VALUE_UNSET
                                   ? PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE
                                   : cell->flags;
        Array_SetElement(cell, value, object, kNoArrayIndex);
        cell->flags = flags;
        g_ArrayWriteContainer = saved;
    } else {
        if (mode == SetMode::Post) {
            RValue_InitUnset(result);
            Variable_GetFromObject(object, id, kNoArrayIndex, result, false, false);
            UndefinedIfUnset(result);
        }
        Variable_SetOnObject(object, id, kNoArrayIndex, value);
    }
    if (mode == SetMode::Pre)
        RValue_Copy(result, value);
}

LIBRARY_BUILTIN(F_VariableInstanceSet)
{
    LIBRARY_NEED(3);
    SetMember(result, self, other, args, SetMode::Plain);
}

LIBRARY_BUILTIN(F_VariableStructSetPre)
{
    LIBRARY_NEED(3);
    SetMember(result, self, other, args, SetMode::Pre);
}

LIBRARY_BUILTIN(F_VariableStructSetPost)
{
    LIBRARY_NEED(3);
    SetMember(result, self, other, args, SetMode::Post);
}

// A variable's name as a string value. The lists of names are asked for again and again (a
// for-in walk asks each time), so each name's record is made once and shared; an entry is
// trusted while the name tables give the same text at the same place.
void SetNameText(RValue* cell, int32_t id, const char* text)
{
    struct Entry
    {
        const char* source = nullptr;
        StringRecord* record = nullptr;
    };
    static std::vector<Entry>& s_names = *new std::vector<Entry>; // kept to the end of the process
    if (id < 0 || id >= (1 << 24)) {
        RValue_SetString(cell, text);
        return;
    }
    const size_t slot = static_cast<size_t>(id);
    if (slot >= s_names.size())
        s_names.resize(std::max(slot + 1, s_names.size() * 2));
    Entry& entry = s_names[slot];
    if (entry.record == nullptr || entry.source != text || std::strcmp(entry.record->text, text) != 0) {
        StringRecord* record = StringRecord::Create(text);
        if (record == nullptr || record->text == nullptr) {
            StringRecord::Release(record);
            RValue_SetString(cell, text);
            return;
        }
        StringRecord::Release(entry.record);
        entry = {text, record};
    }
    RValue_Free(cell);
    ++entry.record->refCount;
    cell->v64 = 0;
    cell->str = entry.record;
    cell->flags = 0;
    cell->kind = VALUE_STRING;
}

LIBRARY_BUILTIN(F_VariableInstanceGetNames)
{
    LIBRARY_NEED(1);
    RefDynamicArrayOfRValue* names = Array_New();
    Array_ClaimOwner(names);
    result->v64 = 0;
    result->arr = names;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    ZVObjectBase* object = FirstTarget(self, other, &args[0]);
    if (object == nullptr || object->m_properties == nullptr)
        return;
    int32_t cursor = 0;
    int32_t id = 0;
    int32_t index = 0;
    Array_Resize(names, object->m_properties->Count()); // one block for the whole list
    while (ObjectPropertyMap_NextEntry(object->m_properties, &cursor, &id) != nullptr) {
        const char* text = Variable_GetName(nullptr, 0, id);
        if (index < names->length) {
            // A fresh element (the number 0) takes the name's string in place: strings need no
            // write barrier and the new array is nobody else's.
            SetNameText(&names->elements[index++], id, text != nullptr ? text : "");
            continue;
        }
        RValueTemp name;
        SetNameText(&name.cell, id, text != nullptr ? text : "");
        Array_SetElementAt(result, &name.cell, object, index++);
    }
    if (result->Kind() == VALUE_ARRAY && result->arr != nullptr && index != result->arr->length)
        Array_Resize(result->arr, index);
}

LIBRARY_BUILTIN(F_VariableInstanceNamesCount)
{
    LIBRARY_NEED(1);
    ZVObjectBase* object = FirstTarget(self, other, &args[0]);
    const int32_t count = object == nullptr ? -1 : object->m_properties != nullptr ? object->m_properties->Count() : 0;
    *result = RValue_MakeReal(count);
}

LIBRARY_BUILTIN(F_VariableStructRemove)
{
    LIBRARY_NEED(2);
    ZVObjectBase* object = FirstTarget(self, other, &args[0]);
    if (object == nullptr || object->m_properties == nullptr)
        return;
    const char* name = Arg_ToString(args, 1);
    const int32_t id = IdOf(name, false);
    if (id < 0)
        return;
    ObjectPropertyMap* map = object->m_properties;
    int32_t slot = PropertyMap_FindIndex(map, id);
    if (slot < 0) {
        const int32_t user = Variable_FindIdByName(nullptr, name);
        slot = user >= 0 ? PropertyMap_FindIndex(map, user) : -1;
    }
    if (slot < 0)
        return;
    RValue* cell = map->EntryAt(slot).value;
    map->RemoveSlot(slot);
    if (cell != nullptr) {
        RValue_Free(cell);
        *cell = RValue_MakeUndefined();
        RValuePool_Release(cell);
    }
}

const LibraryBuiltin kVariableBuiltins[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
};

} // namespace

void Variable_RegisterBuiltins() { Library_Register(kVariableBuiltins); }
