/*
 * Keeps the runtime's variable names and their numeric ids, and reads and writes variables by id
 * on objects, globals, the global scope chain and instance targets. A load sets up the name tables
 * first, then resolves each table entry to an id; names first met later get new ids from the same
 * list. Reads and writes look for a cell on the object and then behind it, with built-in variables
 * of instances going through getters and setters. Engine layers plug in as service tables of
 * callbacks. A failed target read leaves its cause in shared records, which the failure report
 * consumes. The last part saves and restores the globals as a stream.
 */
#include "Code/Code_Variable.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue.h"
#include "Code/RValue_Compare.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/cARRAY_CLASS.h"
#include "Support/Support_Stream.h"

// Holder of the global variables and the first link of the scope chain. The global reads and
// writes test it for null and for a slot count of 0 before they touch a slot.
ZVObjectBase* g_GlobalVariables = nullptr;

namespace {

// Beyond this an entry number of the data file's variable table is treated as damage: the
// list would otherwise be grown to whatever a broken file says.
constexpr int32_t kMaxVariableTableEntry = 1 << 22;
// Starting capacity of the name map.
constexpr int32_t kNameMapCapacity = 128;
constexpr int32_t kNameListGrowth = 64;

using NameMap = CHashMap<const char*, int32_t>;

// The map owns copies of its keys, independent of the lists, so replacing a list entry never
// leaves a key dangling.
void FreeNameKey(const char** key, NameMap::Entry* /*entry*/) { MM_FREE(const_cast<char*>(*key)); }

// All name state of the loaded code. The lists own duplicated texts, and a position in a list
// determines the id, so an entry must keep its position for as long as ids are in use.
struct NameTable
{
    // Indexed by the global's number, and that bare index is also the id Variable_Resolve returns
    // for an unscoped name found here.
    cARRAY_CLASS<char> globalNames;
    // Position n names the id kVariableUserBase + n. An unscoped name put at n has the id
    // kVariableUnscopedBase + n instead, and Variable_GetName finds that one through the map.
    cARRAY_CLASS<char> variableNames;
    NameMap* map = nullptr;
    // Older code format.
    bool linear = false;
    // Names of the linear format, found by a walk over the list and not through the map.
    cARRAY_CLASS<char> linearNames;
    // Code block locals.
    VariableCodeLocals* codeLocals = nullptr;
    int32_t codeLocalsCount = 0;
    // Counts as given to Variable_InitTables, with negatives turned into 0. They do not follow the
    // list when names are added later.
    int32_t instanceCount = 0;
    int32_t localCount = 0;
    // Globalvar flags.
    uint8_t* globalVarFlags = nullptr;
    // Number of bytes behind globalVarFlags. It is 0 whenever that pointer is null, so a test
    // against it is all an access needs.
    int32_t globalVarFlagCount = 0;
    BuiltinVarFindByNameFn builtinFind = nullptr;
    BuiltinVarNameAtFn builtinNameAt = nullptr;
};

NameTable s_names;

// Creates the map on first use, so a lookup before Variable_InitTables or after
// Variable_FreeTables searches an empty map and not a null one. The delete hook goes in before any
// key, because the map has to free the key copies it is handed.
NameMap* Map()
{
    if (s_names.map == nullptr) {
        s_names.map = new NameMap(kNameMapCapacity);
        s_names.map->SetDeleteHook(FreeNameKey);
    }
    return s_names.map;
}

// Gives the map its own copy of the name. When the copy can't be made nothing is entered, and the
// id is then not reachable by name through the map.
void EnterName(const char* name, int32_t id)
{
    ++g_VariableNamesGeneration;
    char* key = String_Duplicate(name);
    if (key != nullptr)
        Map()->Insert(key, id);
}

// Relies on each entry's count covering just the names that were copied. Pointer and count are
// reset together, so a second call finds nothing to free.
void FreeCodeLocals()
{
    for (int32_t i = 0; i < s_names.codeLocalsCount; ++i) {
        VariableCodeLocals& entry = s_names.codeLocals[i];
        MM_FREE(entry.codeName);
        for (int32_t j = 0; j < entry.count; ++j)
            MM_FREE(entry.names[j]);
        MM_FREE(entry.names);
    }
    MM_FREE(s_names.codeLocals);
    s_names.codeLocals = nullptr;
    s_names.codeLocalsCount = 0;
}

} // namespace

// Goes up when a name enters the map, when the tables are set up or freed, and when the built-in
// lookup is replaced. A result remembered together with this number is out of date once the two
// differ.
uint32_t g_VariableNamesGeneration = 1;
void Variable_NamesChanged() { ++g_VariableNamesGeneration; }

// Replaces both directions of the built-in lookup, name to id and id to name. The pair must agree,
// as an id found by one is named in messages by the other.
void Variable_SetBuiltinLookup(BuiltinVarFindByNameFn findByName, BuiltinVarNameAtFn nameAt)
{
    ++g_VariableNamesGeneration;
    s_names.builtinFind = findByName;
    s_names.builtinNameAt = nameAt;
}

// Without an installed lookup no name is a built-in, so callers go on to the user names.
int32_t Variable_FindBuiltin(const char* name)
{
    if (s_names.builtinFind == nullptr || name == nullptr)
        return -1;
    return s_names.builtinFind(name);
}

// Starts a fresh set of names for newly loaded code. Lists go to length 0 before they get their
// new length, so no old entry survives in a position that is used again, and the map is rebuilt
// because its ids belong to the old lists.
void Variable_InitTables(int32_t globalCount, int32_t instanceCount, int32_t localCount)
{
    ++g_VariableNamesGeneration;
    s_names.globalNames.SetLength(0);
    s_names.globalNames.SetLength(globalCount > 0 ? globalCount : 0);
    s_names.variableNames.SetLength(0);
    s_names.variableNames.SetGrowthStep(kNameListGrowth);
    s_names.variableNames.SetLength(instanceCount > 0 ? instanceCount : 0);
    s_names.instanceCount = instanceCount > 0 ? instanceCount : 0;
    s_names.localCount = localCount > 0 ? localCount : 0;
    delete s_names.map;
    s_names.map = nullptr;
    Map();
}

// Drops every name list, the map and the code block locals. The globalvar flags have their own
// release in Variable_FreeGlobalVarFlags, and the built-in lookup stays installed.
void Variable_FreeTables()
{
    ++g_VariableNamesGeneration;
    s_names.globalNames.SetLength(0);
    s_names.variableNames.SetLength(0);
    s_names.linearNames.SetLength(0);
    delete s_names.map;
    s_names.map = nullptr;
    FreeCodeLocals();
    s_names.instanceCount = 0;
    s_names.localCount = 0;
}

int32_t Variable_GetGlobalCount() { return s_names.globalNames.Length(); }
int32_t Variable_GetInstanceCount() { return s_names.instanceCount; }
int32_t Variable_GetLocalCount() { return s_names.localCount; }

// Stores a copy, so the caller keeps its text. The list never grows here: an index outside the
// length set by Variable_InitTables is refused.
bool Variable_SetGlobalName(int32_t index, const char* name)
{
    if (index < 0 || index >= s_names.globalNames.Length())
        return false;
    return s_names.globalNames.Set(index, String_Duplicate(name));
}

const char* Variable_GetGlobalName(int32_t index) { return s_names.globalNames.Get(index); }
int32_t Variable_GetNameCount() { return s_names.variableNames.UsedLength(); }
const char* Variable_GetNameAt(int32_t position) { return s_names.variableNames.Get(position); }

void Variable_SetLinearFormat(bool linear) { s_names.linear = linear; }
bool Variable_IsLinearFormat() { return s_names.linear; }

// Searches the map alone, so neither built-in variables nor names of the linear format are found.
// The owner plays no part; names are shared by all objects.
int32_t Variable_FindIdByName(ZVObjectBase* /*owner*/, const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t* id = Map()->Find(name);
    return id != nullptr ? *id : -1;
}

int32_t Variable_LookupId(const char* name) { return Variable_FindIdByName(nullptr, name); }

// Finds or creates: a name already in the map wins, then a built-in variable, and only then is a
// new user id made. A caller that must not create a name uses Variable_LookupId.
int32_t Variable_GetIdByName(ZVObjectBase* owner, const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t known = Variable_FindIdByName(owner, name);
    if (known != -1)
        return known;
    const int32_t builtin = Variable_FindBuiltin(name);
    if (builtin >= 0)
        return builtin;
    char* copy = String_Duplicate(name);
    // A full list grows by half its length: the start-up enters names by the thousand, and
    // growing by a fixed step copied the whole list every few dozen names.
    cARRAY_CLASS<char>& names = s_names.variableNames;
    // The step is set only when the list is full. At length 100 it becomes 64, since half would be
    // 50; at length 1000 it becomes 500.
    if (names.UsedLength() == names.Length())
        names.SetGrowthStep(std::max(kNameListGrowth, names.Length() / 2));
    const int32_t position = copy != nullptr ? names.Add(copy) : -1;
    // The highest position allowed gives the id kVariableUnscopedBase - 1. One more would run into
    // the ids of unscoped names, and two variables would share an id.
    if (position < 0 || position > kVariableUnscopedBase - kVariableUserBase - 1) {
        // The entry leaves the list before its text is freed, so the list keeps no pointer to
        // released memory.
        if (position >= 0)
            s_names.variableNames.Take(position);
        MM_FREE(copy);
        return -1;
    }
    // The position fixes the id: the sixth name in the list, at position 5, gets kVariableUserBase
    // + 5.
    const int32_t id = kVariableUserBase + position;
    EnterName(name, id);
    return id;
}

// Turns an id back into a name, mostly for messages and the lookup of functions by name. Ids below
// kVariableUserBase go to the built-in lookup, the rest to the name lists. The texts belong to the
// tables, so callers must not free them, and they last only as long as the entry.
const char* Variable_GetName(ZVObjectBase* /*owner*/, int32_t /*scope*/, int32_t id)
{
    if (id < kVariableUserBase) {
        const char* name = s_names.builtinNameAt != nullptr && id >= 0 ? s_names.builtinNameAt(id) : nullptr;
        return name != nullptr ? name : "<unknown built-in variable>";
    }
    const int32_t n = id - kVariableUserBase;
    if (s_names.linear) {
        const char* name = s_names.linearNames.Get(n);
        // A position in use whose entry is null yields null and not the placeholder, so a caller
        // has to be ready for a null name.
        return name != nullptr || n < s_names.linearNames.UsedLength() ? name : "<unknown variable>";
    }
    if (n < s_names.variableNames.UsedLength())
        return s_names.variableNames.Get(n);
    // Unscoped names and anything else entered with an id of its own: the map, newest slot
    // first.
    const NameMap* map = Map();
    // A hash of 0 marks an empty slot. The walk covers the whole capacity because the map is keyed
    // by name, so finding a name by id costs far more here than from the list.
    for (int32_t slot = map->Capacity() - 1; slot >= 0; --slot) {
        const NameMap::Entry& entry = map->EntryAt(slot);
        if (entry.hash != 0 && entry.value == id)
            return entry.key;
    }
    return "<unknown variable>";
}

// Turns one entry of the variable table, a name with its scope type and number, into the id the
// code will use. -1 means the entry can't be resolved. Numbers from 4194304 (1 << 22) on are
// refused before any list is touched.
int32_t Variable_Resolve(const char* name, int32_t type, int32_t n)
{
    if (name == nullptr || n >= kMaxVariableTableEntry)
        return -1;
    // A negative number names no table entry: a built-in variable by its name (argument0 ...),
    // and for an unscoped name whatever the name already is, else a new user variable.
    if (n < 0 && type != VARIABLE_TYPE_UNSCOPED) {
        const int32_t builtin = Variable_FindBuiltin(name);
        return builtin >= 0 ? builtin : -1;
    }
    // Order matters for an unscoped name: a declared global, then a name already entered, then a
    // built-in, and only then an id of its own. Entering it earlier would give one name two ids.
    if (type == VARIABLE_TYPE_UNSCOPED) {
        for (int32_t i = 0; i < s_names.globalNames.Length(); ++i) {
            if (String_Equal(s_names.globalNames.Get(i), name))
                return i;
        }
        const int32_t known = Variable_FindIdByName(nullptr, name);
        if (known >= 0)
            return known;
        const int32_t builtin = Variable_FindBuiltin(name);
        if (builtin >= 0)
            return builtin;
        if (n < 0)
            return Variable_GetIdByName(nullptr, name);
        // The list takes the copy at position n, but the id is counted from kVariableUnscopedBase.
        // With n = 7 the name lies at position 7 and its id is kVariableUnscopedBase + 7.
        if (!s_names.variableNames.Set(n, String_Duplicate(name)))
            return -1;
        EnterName(name, kVariableUnscopedBase + n);
        return kVariableUnscopedBase + n;
    }
    // Only these three types put a name into the tables. For another type the id is still worked
    // out from the number, without a name behind it.
    if (type == VARIABLE_TYPE_LOCAL || type == VARIABLE_TYPE_GLOBAL || type == VARIABLE_TYPE_SELF) {
        if (!s_names.variableNames.Set(n, String_Duplicate(name)))
            return -1;
        EnterName(name, kVariableUserBase + n);
    }
    return kVariableUserBase + n;
}

// Finds or appends a name for the linear format. Built-ins come first, then the first equal entry,
// and a new name goes to the end. The walk makes each call cost as much as the list is long.
int32_t Variable_FindOrAddLinear(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t builtin = Variable_FindBuiltin(name);
    if (builtin >= 0)
        return builtin;
    const int32_t used = s_names.linearNames.UsedLength();
    for (int32_t i = 0; i < used; ++i) {
        if (String_Equal(s_names.linearNames.Get(i), name))
            return kVariableUserBase + i;
    }
    if (used >= kMaxVariableTableEntry || !s_names.linearNames.Set(used, String_Duplicate(name)))
        return -1;
    return kVariableUserBase + used;
}

// ---------------------------------------------------------------------------------------------
// Code block locals

namespace {

// Reads 32-bit values in sequence from a block of known size. After a failed read the position is
// unchanged and *out is untouched.
class PartReader
{
public:
    PartReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool ReadU32(uint32_t* out)
    {
        // The position is compared with the size before the subtraction, since the unsigned
        // difference would otherwise wrap to a huge number and pass the test.
        if (m_data == nullptr || m_position > m_size || m_size - m_position < 4)
            return false;
        // Copied by bytes because the position in the block need not be aligned for a 32-bit load.
        std::memcpy(out, m_data + m_position, 4);
        m_position += 4;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// A copy of the NUL-terminated text at a file offset, or null when it does not lie in the file.
char* CopyFileText(const uint8_t* file, size_t fileSize, uint32_t offset)
{
    if (file == nullptr || offset >= fileSize)
        return nullptr;
    // The search for the terminator is limited to the rest of the file, so a text cut off by the
    // end of the file is rejected and never read past.
    const void* end = std::memchr(file + offset, 0, fileSize - offset);
    if (end == nullptr)
        return nullptr;
    return String_Duplicate(reinterpret_cast<const char*>(file + offset));
}

} // namespace

// Reads the table of local names per code block: a count, then for each block the file offset of
// its name, the number of locals and one file offset per local. The new table is built apart and
// replaces the old one only when all of it was read.
bool Variable_LoadCodeLocals(const uint8_t* part, size_t partSize, const uint8_t* file, size_t fileSize)
{
    PartReader reader(part, partSize);
    uint32_t count = 0;
    if (!reader.ReadU32(&count))
        return false;
    // Every entry takes at least 8 bytes: a count beyond that is damage.
    if (count > (partSize - 4) / 8)
        return false;
    // One entry more than needed, so a count of 0 still asks for a real block. The cleanup after a
    // failure walks all entries, so those not reached yet must read as null pointers and count 0.
    auto* entries = static_cast<VariableCodeLocals*>(MM_ALLOC(sizeof(VariableCodeLocals) * (count + 1u), true));
    if (entries == nullptr)
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        VariableCodeLocals& entry = entries[i];
        uint32_t nameOffset = 0;
        uint32_t localCount = 0;
        // Each local takes 4 bytes in the part, so a larger number can't be genuine. The test
        // comes before the allocation below, whose size depends on it.
        ok = reader.ReadU32(&nameOffset) && reader.ReadU32(&localCount) && localCount <= partSize / 4;
        if (!ok)
            break;
        entry.codeName = CopyFileText(file, fileSize, nameOffset);
        entry.names = static_cast<char**>(MM_ALLOC(sizeof(char*) * (localCount + 1u), true));
        ok = entry.codeName != nullptr && entry.names != nullptr;
        for (uint32_t j = 0; ok && j < localCount; ++j) {
            uint32_t localOffset = 0;
            ok = reader.ReadU32(&localOffset);
            if (ok) {
                entry.names[j] = CopyFileText(file, fileSize, localOffset);
                ok = entry.names[j] != nullptr;
            }
            // Raised name by name, so that after a failure in the middle the cleanup frees exactly
            // the names already copied.
            if (ok)
                entry.count = static_cast<int32_t>(j + 1);
        }
    }
    if (!ok) {
        // Free what this call made; the previous table stays.
        for (uint32_t i = 0; i < count; ++i) {
            MM_FREE(entries[i].codeName);
            if (entries[i].names != nullptr) {
                for (int32_t j = 0; j < entries[i].count; ++j)
                    MM_FREE(entries[i].names[j]);
                MM_FREE(entries[i].names);
            }
        }
        MM_FREE(entries);
        return false;
    }
    FreeCodeLocals();
    s_names.codeLocals = entries;
    s_names.codeLocalsCount = static_cast<int32_t>(count);
    return true;
}

// The result points into the table and is valid until the next successful load or
// Variable_FreeTables.
const VariableCodeLocals* Variable_FindCodeLocals(const char* codeName)
{
    for (int32_t i = 0; i < s_names.codeLocalsCount; ++i) {
        if (String_Equal(s_names.codeLocals[i].codeName, codeName))
            return &s_names.codeLocals[i];
    }
    return nullptr;
}

int32_t Variable_CodeLocalsCount() { return s_names.codeLocalsCount; }

// Looks a name up within a scope: 0 and 1 search the entered names, 2 the locals of the running
// code block, 4 both with the entered names first. Any other scope finds built-ins only.
int32_t Variable_FindByScope(const char* name, int32_t scope, const char* runningCode)
{
    if (name == nullptr)
        return -1;
    const int32_t builtin = Variable_FindBuiltin(name);
    if (builtin >= 0)
        return builtin;
    if (scope == 0 || scope == 1 || scope == 4) {
        const int32_t id = Variable_FindIdByName(nullptr, name);
        if (id >= 0)
            return id;
    }
    if ((scope == 2 || scope == 4) && runningCode != nullptr) {
        // The id counts from the local's place in this block's own list, so it has a meaning only
        // together with that code block: the third local has the id kVariableUserBase + 2 in every
        // block.
        if (const VariableCodeLocals* locals = Variable_FindCodeLocals(runningCode)) {
            for (int32_t i = 0; i < locals->count; ++i)
                if (locals->names[i] != nullptr && std::strcmp(locals->names[i], name) == 0)
                    return kVariableUserBase + i;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Globalvar flags

void Variable_InitGlobalVarFlags()
{
    // Starts again with a new block in place of the old one. If the allocation fails the count
    // becomes 0, and every id then reads as not declared.
    MM_FREE(s_names.globalVarFlags);
    s_names.globalVarFlags = static_cast<uint8_t*>(MM_ALLOC(kGlobalVarFlagCount, true));
    s_names.globalVarFlagCount = s_names.globalVarFlags != nullptr ? kGlobalVarFlagCount : 0;
}

void Variable_FreeGlobalVarFlags()
{
    MM_FREE(s_names.globalVarFlags);
    s_names.globalVarFlags = nullptr;
    s_names.globalVarFlagCount = 0;
}

bool Variable_IsGlobalVar(int32_t id)
{
    // Computed in 64 bits, because subtracting the base from a very negative id could overflow 32.
    // The id kVariableUserBase + 3 reads flag 3, and built-in ids come out negative and answer
    // false.
    const int64_t index = static_cast<int64_t>(id) - kVariableUserBase;
    return index >= 0 && index < s_names.globalVarFlagCount && s_names.globalVarFlags[index] != 0;
}

void Variable_SetGlobalVar(int32_t id, bool declared)
{
    const int64_t index = static_cast<int64_t>(id) - kVariableUserBase;
    if (index >= 0 && index < s_names.globalVarFlagCount)
        s_names.globalVarFlags[index] = declared ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Variable access

bool g_VariableNoInstance = false;

namespace {

// Callbacks from the function, frame and accessor layers. Each is tested for null before its call,
// so variable access also works before those layers are installed.
VariableAccessServices s_access;

// A scope chain longer than this is a cycle of scope links; the walk stops there.
constexpr int32_t kMaxScopeChain = 4096;
// Attributes of a property that did not exist before the store. Cells that already hold a value
// keep their own flags.
constexpr uint32_t kNewCellFlags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Clears the write container when a read ends, also when it raises an error.
class WriteContainerScope
{
public:
    explicit WriteContainerScope(ZVObjectBase* container) { g_ArrayWriteContainer = container; }
    ~WriteContainerScope() { g_ArrayWriteContainer = nullptr; }
    WriteContainerScope(const WriteContainerScope&) = delete;
    WriteContainerScope& operator=(const WriteContainerScope&) = delete;
};

// Releases what the cell held before it is marked unset, so out must be an initialised cell when a
// read starts; leftover memory could look like a reference and be released.
void MakeUnset(RValue* out)
{
    if (RValue_IsReferenceKind(out->kind))
        RValue_Free(out);
    RValue_InitUnset(out);
}

// The cell becomes a new empty array (its flags kept), the store seen by the barrier.
void StoreNewArray(RValue* cell, ZVObjectBase* container)
{
    // The old value is released first, since the new pointer overwrites it. The barrier comes
    // after the cell is complete and names the object that now refers to the array.
    RValue_Free(cell);
    RefDynamicArrayOfRValue* array = Array_New();
    cell->arr = array;
    cell->kind = VALUE_ARRAY;
    GC_WriteBarrier(container, array);
}

// Tells three cases apart. Null means an ordinary variable, either because the object is no
// instance or because the id is outside the instance built-ins. A table entry means a built-in. An
// id in the built-in range without an entry gives kMissing, so reads fail and writes report an
// error and no ordinary cell is made.
const BuiltinVariableEntry* InstanceBuiltin(const ZVObjectBase* object, int32_t id)
{
    if (object->m_kindIndex != OBJECT_KIND_INSTANCE || id < 0 || id >= s_access.firstGlobalBuiltinSlot)
        return nullptr;
    static const BuiltinVariableEntry kMissing = {nullptr, nullptr, nullptr, false};
    return s_access.builtins != nullptr && id < s_access.builtinCount ? &s_access.builtins[id] : &kMissing;
}

ZVObjectBase* FrameStatics() { return s_access.frameStatics != nullptr ? s_access.frameStatics() : nullptr; }

bool IsAccessorPair(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_ACCESSOR;
}

// A method for the built-in function bearing the variable's name; false when there is none.
bool ReadFunctionByName(int32_t scope, int32_t id, RValue* out)
{
    // The last resort of a read that found nothing: the id becomes its name, the name a built-in
    // function, and the function a new script reference in *out. This lets code use a function's
    // name as a value.
    if (s_access.findFunction == nullptr)
        return false;
    const char* name = Variable_GetName(g_GlobalVariables, scope, id);
    const BuiltinFunction function = name != nullptr ? s_access.findFunction(name) : nullptr;
    if (function == nullptr)
        return false;
    MakeUnset(out);
    CScriptRef* method = RValue_SetNewScriptRef(out);
    if (method == nullptr)
        return false;
    method->m_native = function;
    return true;
}

// The instance's cell of the id for the compiled game's reads: its own, else its prototype's;
// the object whose cell it is through *owner.
RValue* PlainCell(ZVObjectBase* object, int32_t id, ZVObjectBase** owner)
{
    *owner = object;
    // Looks at one prototype only, not at a chain of them, and never adds a cell. The owner is
    // meaningful only when a cell is returned.
    if (RValue* cell = object->FindSlotOrOwnCell(id))
        return cell;
    if (object->m_prototype != nullptr) {
        *owner = object->m_prototype;
        return object->m_prototype->FindSlotOrOwnCell(id);
    }
    return nullptr;
}

// The pending lists a target naming an object looks at after the object's own list.
enum PendingMatch
{
    // The values equal those of InstanceMatch, which the cast in ForEachObjectInstance depends on.
    MATCH_OBJECT_OR_ANCESTOR = INSTANCE_MATCH_OBJECT_OR_ANCESTOR,
    MATCH_OBJECT_EXACTLY = INSTANCE_MATCH_OBJECT_EXACTLY,
};

// A visit of the world's walks that calls the lambda behind the context with the instance's
// object (the walks below hand instances on as the objects they are).
template <typename Visit>
bool CallVisit(void* context, CInstance* instance)
{
    // The context is the address of the caller's lambda, so it may be used only while the walk is
    // running and must not be kept.
    return (*static_cast<Visit*>(context))(Object_FromInstance(instance));
}

// Calls visit(instance) for the live instances a target naming an object reaches: its
// instance list, then the pending object changes, then (with `activation`) the pending
// activations. visit answers false to stop the walk.
template <typename Visit>
void ForEachObjectInstance(int32_t target, PendingMatch match, bool activation, Visit&& visit)
{
    using V = std::remove_reference_t<Visit>;
    // A visit that answers false ends the whole search, so the pending lists are then skipped as
    // well.
    if (g_InstanceAccess.visitObject != nullptr && !g_InstanceAccess.visitObject(target, CallVisit<V>, &visit))
        return;
    if (g_InstanceAccess.visitPending != nullptr)
        g_InstanceAccess.visitPending(target, static_cast<InstanceMatch>(match), activation, CallVisit<V>, &visit);
}

// Calls visit(instance) for every live instance of the current room's active list.
template <typename Visit>
void ForEachRoomInstance(Visit&& visit)
{
    using V = std::remove_reference_t<Visit>;
    if (g_InstanceAccess.visitRoom != nullptr)
        g_InstanceAccess.visitRoom(CallVisit<V>, &visit);
}

// True when there is a current room.
bool HasRoom() { return g_InstanceAccess.visitRoom != nullptr && g_InstanceAccess.visitRoom(nullptr, nullptr); }

// The instance with the id unless it is destroyed.
ZVObjectBase* InstanceById(int32_t id)
{
    CInstance* instance = g_InstanceAccess.findUndestroyed != nullptr ? g_InstanceAccess.findUndestroyed(id) : nullptr;
    return instance != nullptr ? Object_FromInstance(instance) : nullptr;
}

// The object's name for messages ("<undefined>" when there is none).
const char* ObjectNameOf(int32_t objectIndex)
{
    const char* name = g_InstanceAccess.objectName != nullptr ? g_InstanceAccess.objectName(objectIndex) : nullptr;
    return name != nullptr ? name : "<undefined>";
}

// The first live instance a target names (for the reads that take one instance).
ZVObjectBase* FirstTargetInstance(int32_t target, PendingMatch match)
{
    ZVObjectBase* found = nullptr;
    // Answers false so that the walk ends at the first instance.
    auto take = [&found](ZVObjectBase* instance) {
        found = instance;
        return false;
    };
    // TARGET_ALL is tested before the number ranges. From kFirstInstanceId up a target is the id
    // of one instance, from 0 up to there an object index, and other negative targets find
    // nothing.
    if (target == TARGET_ALL)
        ForEachRoomInstance(take);
    else if (target >= kFirstInstanceId)
        found = InstanceById(target);
    else if (target >= 0)
        ForEachObjectInstance(target, match, true, take);
    return found;
}

// Kinds that can name a target by number. Callers test this before they convert, so that a text is
// not taken for an instance id.
bool IsNumberKind(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    default: return false;
    }
}

// Stores the value through the cell with the object as GC context; the cell's flags word is
// kept, or becomes the flags of a new property when the cell was unset.
void StoreKeepingFlags(ZVObjectBase* object, RValue* cell, int32_t arrayIndex, const RValue* value)
{
    // Kind and flags are read before the store, because the store may rewrite the cell and the
    // difference between a new and an existing property would be lost.
    const bool wasUnset = cell->Kind() == VALUE_UNSET;
    const uint32_t flags = cell->flags;
    {
        GCContextScope context(object);
        Array_SetElement(cell, value, object, arrayIndex);
    }
    cell->flags = wasUnset ? kNewCellFlags : flags;
}

} // namespace

// Replaces the whole set. To change one callback, take the current set from
// Variable_GetAccessServices, edit it and hand it back, or the others are lost.
void Variable_SetAccessServices(const VariableAccessServices& services) { s_access = services; }
const VariableAccessServices& Variable_GetAccessServices() { return s_access; }

InstanceAccessServices g_InstanceAccess;

void Variable_SetInstanceServices(const InstanceAccessServices& services) { g_InstanceAccess = services; }

// ---- Objects -----------------------------------------------------------------------------------

bool Variable_GetFromObject(ZVObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    // The result is cleared before the null test, so *out is unset after each failure that finds
    // no object, getter or cell.
    MakeUnset(out);
    if (object == nullptr)
        return false;
    if (const BuiltinVariableEntry* entry = InstanceBuiltin(object, id)) {
        if (entry->getter == nullptr)
            return false;
        return entry->getter(Object_AsInstance(object), arrayIndex, out);
    }
    ZVObjectBase* container = object;
    RValue* cell = object->FindSlotOrOwnCell(id);
    if (cell == nullptr) {
        // Search order for a variable the object lacks: its prototype, then the statics of the
        // running frame. A read that finds neither fails, while a write puts a new empty array on
        // the object itself.
        ZVObjectBase* statics = nullptr;
        if (object->m_prototype != nullptr && (cell = object->m_prototype->FindSlotOrOwnCell(id)) != nullptr) {
            container = object->m_prototype;
        } else if ((statics = FrameStatics()) != nullptr && (cell = statics->FindSlotOrOwnCell(id)) != nullptr) {
            container = statics;
        } else if (!forWrite) {
            return false;
        } else {
            cell = object->SlotAt(id);
            StoreNewArray(cell, object);
        }
    }
    // A whole value that refers to nothing (no text, array, pointer or Property object) reads as
    // a copy of its words.
    if (arrayIndex == kNoArrayIndex && !RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR) {
        *out = *cell;
        return true;
    }
    // Names the object that holds the cell, which can be the prototype or the statics, as the
    // container of array writes. The object the read was asked for is still passed on separately.
    WriteContainerScope writeContainer(container);
    return Array_GetElement(out, cell, object, arrayIndex, forWrite, grow);
}

bool Variable_SetOnObject(ZVObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value)
{
    if (object == nullptr)
        return false;
    // Built-ins never reach the cells: either the setter does the whole store, or the write is
    // refused with an error that names the variable.
    if (const BuiltinVariableEntry* entry = InstanceBuiltin(object, id)) {
        if (entry->canSet && entry->setter != nullptr)
            return entry->setter(Object_AsInstance(object), arrayIndex, const_cast<RValue*>(value));
        Runtime_ReportError("unable to set built in variable %s\n",
                            entry->name != nullptr ? entry->name : Variable_GetName(object, 0, id));
        return false;
    }
    // Set before the lookup, so that a cell added below is already made with this object as
    // context.
    GCContextScope context(object);
    RValue* cell = object->FindSlotOrOwnCell(id);
    if (cell == nullptr) {
        // A Property object of the prototype runs its setter for this object; anything else the
        // prototype has is shadowed by a new own cell.
        RValue* inherited = object->m_prototype != nullptr ? object->m_prototype->FindSlotOrOwnCell(id) : nullptr;
        cell = inherited != nullptr && Value_IsPropertyCell(inherited) ? inherited
                                                                       : ObjectPropertyMap_AddMissingCell(object, id);
    }
    // A whole value that refers to nothing over a cell that refers to nothing (no array, no
    // Property object, nothing to release): the words are the store.
    if (arrayIndex == kNoArrayIndex && !RValue_IsReferenceKind(value->kind) && value->Kind() != VALUE_PTR &&
        !RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR) {
        // Worked out before the kind is overwritten, as the test needs the old one. Assigning 3 to
        // an unset cell gives it the flags of a new property; assigning 4 afterwards keeps
        // whatever flags it has by then.
        const uint32_t flags = cell->Kind() == VALUE_UNSET ? kNewCellFlags : cell->flags;
        cell->v64 = value->v64;
        cell->kind = value->kind;
        cell->flags = flags;
        return true;
    }
    // An assignment keeps the property's attributes; a new property is enumerable (for-in lists it).
    StoreKeepingFlags(object, cell, arrayIndex, value);
    return true;
}

// ---- Globals -----------------------------------------------------------------------------------

bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    // Reads a global by its slot. A slot that reads as unset gets a second chance as the name of a
    // built-in function, and only then does the answer of the array read count.
    MakeUnset(out);
    ZVObjectBase* globals = g_GlobalVariables;
    if (globals == nullptr || globals->m_slotCount == 0)
        return false;
    RValue* cell = globals->SlotAt(id);
    // Only an indexed write makes the variable an array: a whole-value access keeps its value.
    if (forWrite && arrayIndex != kNoArrayIndex && cell->Kind() != VALUE_ARRAY)
        StoreNewArray(cell, globals);
    bool found;
    {
        WriteContainerScope writeContainer(globals);
        found = Array_GetElement(out, cell, globals, arrayIndex, forWrite, grow);
    }
    if (out->Kind() == VALUE_UNSET && ReadFunctionByName(0, id, out))
        return true;
    return found;
}

// Without a global object or its slots the value is dropped silently.
void Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value)
{
    ZVObjectBase* globals = g_GlobalVariables;
    if (globals == nullptr || globals->m_slotCount == 0)
        return;
    StoreKeepingFlags(globals, globals->SlotAt(id), arrayIndex, value);
}

// ---- The global scope chain --------------------------------------------------------------------

bool Variable_ScopeChainGet(int32_t id, int32_t arrayIndex, RValue* out)
{
    // Walks from the globals along the scope links and takes the first object where the element is
    // set. An unset cell does not hide a later one, so the walk goes on past it.
    MakeUnset(out);
    ZVObjectBase* object = g_GlobalVariables;
    for (int32_t depth = 0; object != nullptr && depth < kMaxScopeChain; ++depth, object = object->m_scopeLink) {
        if (object->m_slotCount == 0)
            continue;
        // A missing cell reads as unset: the walk goes on without adding one to every object.
        RValue* cell = object->FindSlotOrOwnCell(id);
        if (cell == nullptr)
            continue;
        const bool found = Array_GetElement(out, cell, object, arrayIndex, false, false);
        if (out->Kind() == VALUE_UNSET)
            continue;
        // A getter pair is not the value itself. It is copied aside and *out is made unset,
        // because the getter writes its result there while it still needs the pair. Without an
        // installed getter call the result is undefined.
        if (IsAccessorPair(out)) {
            const RValue pair = *out; // objects carry no count: a plain copy
            RValue_InitUnset(out);
            if (s_access.callGetter != nullptr)
                s_access.callGetter(object, out, &pair);
            else
                *out = RValue_MakeUndefined();
        }
        return found;
    }
    return ReadFunctionByName(TARGET_SCOPE_CHAIN, id, out);
}

// Assigns where the name already has a value, nearest object first. If no object of the chain has
// one, the variable is made on the globals.
void Variable_ScopeChainSet(int32_t id, int32_t arrayIndex, const RValue* value)
{
    ZVObjectBase* target = nullptr;
    RValue* cell = nullptr;
    ZVObjectBase* object = g_GlobalVariables;
    for (int32_t depth = 0; object != nullptr && depth < kMaxScopeChain; ++depth, object = object->m_scopeLink) {
        if (object->m_slotCount == 0)
            continue;
        RValue* candidate = object->FindSlotOrOwnCell(id);
        if (candidate != nullptr && candidate->Kind() != VALUE_UNSET) {
            target = object;
            cell = candidate;
            break;
        }
    }
    if (target == nullptr) {
        target = g_GlobalVariables;
        if (target == nullptr || target->m_slotCount == 0)
            return;
        cell = target->SlotAt(id);
    }
    // The pair stays in its cell: the assignment runs its setter and stores nothing here. Without
    // an installed setter call the value is dropped.
    if (IsAccessorPair(cell)) {
        if (s_access.callSetter != nullptr)
            s_access.callSetter(target, value, cell);
        return;
    }
    StoreKeepingFlags(target, cell, arrayIndex, value);
}

// Deletes from the first object in the chain where the element is set, so a variable of the same
// name further along becomes visible again. A name that is set nowhere counts as deleted and
// answers true.
bool Variable_ScopeChainDelete(int32_t id, int32_t arrayIndex)
{
    ZVObjectBase* object = g_GlobalVariables;
    for (int32_t depth = 0; object != nullptr && depth < kMaxScopeChain; ++depth, object = object->m_scopeLink) {
        RValue* cell = object->FindSlotOrOwnCell(id);
        if (cell == nullptr)
            continue;
        {
            RValueTemp current;
            Array_GetElement(&current.cell, cell, object, arrayIndex, false, false);
            if (current.cell.Kind() == VALUE_UNSET)
                continue;
        }
        // The flag belongs to the whole cell, so it also guards single elements of an array held
        // in it.
        if ((cell->flags & PROPERTY_CONFIGURABLE) == 0)
            return false;
        // Deleting means storing an unset value: the cell remains, and reads and scope walks treat
        // it as missing.
        RValueTemp unset;
        GCContextScope context(object);
        Array_SetElement(cell, &unset.cell, object, arrayIndex);
        return true;
    }
    return true;
}

// ---- Targets -----------------------------------------------------------------------------------

bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    // Both failure records are cleared first, so a call of Variable_ReportTargetReadFailure after
    // this read describes this read and not an earlier one.
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    ZVObjectBase* instance = FirstTargetInstance(target, MATCH_OBJECT_OR_ANCESTOR);
    if (instance == nullptr) {
        MakeUnset(out);
        g_VariableNoInstance = true;
        return false;
    }
    return Variable_GetFromObject(instance, id, arrayIndex, out, forWrite, grow);
}

// To be called right after a failed target read, since it explains the failure from the shared
// records. An index out of range takes precedence over a missing instance, and the plain message
// covers the rest.
void Variable_ReportTargetReadFailure(int32_t target, int32_t id, int32_t arrayIndex)
{
    // Copied and cleared before the report, because an error may leave this function and stale
    // records would then be blamed on the next failure.
    const ArrayIndexErrorRecord indexError = ArrayIndexError;
    const bool noInstance = g_VariableNoInstance;
    ArrayIndexError_Clear();
    g_VariableNoInstance = false;
    if (indexError.set) {
        Runtime_ReportError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", indexError.index, indexError.length,
                            target, id, id, arrayIndex);
    } else if (noInstance) {
        Runtime_ReportError("Unable to find any instance for object index '%d' name '%s'", target,
                            ObjectNameOf(target));
    } else {
        // For a read of self the message shows the id of the running instance, or -1 when it can't
        // be asked for.
        const int32_t shown = target == TARGET_SELF ? (s_access.frameSelfId != nullptr ? s_access.frameSelfId() : -1)
                                                    : target;
        Runtime_ReportError("Variable Get %d (%d, %d)", shown, id, arrayIndex);
    }
}

bool Variable_GetFromTargetChecked(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite,
                                   bool grow)
{
    // Differs from Variable_GetFromTarget in using plain cells only, without built-in getters or
    // frame statics, in matching an object exactly and not its descendants, and in reporting its
    // own failures.
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    MakeUnset(out);
    // Reading from no one is no error: the result is undefined and counts as found.
    if (target == TARGET_NOONE) {
        *out = RValue_MakeUndefined();
        return true;
    }
    bool found = false;
    // Visits every instance of the room without stopping, and each cell found reads into the same
    // *out, so the last such instance decides the result. Instances without the cell leave the
    // earlier result alone.
    if (target == TARGET_ALL) {
        bool anyInstance = false;
        ForEachRoomInstance([&](ZVObjectBase* instance) {
            anyInstance = true;
            ZVObjectBase* owner = nullptr;
            RValue* cell = PlainCell(instance, id, &owner);
            if (cell != nullptr) {
                WriteContainerScope writeContainer(owner);
                found = Array_GetElement(out, cell, instance, arrayIndex, forWrite, grow);
            }
            return true;
        });
        g_VariableNoInstance = !anyInstance;
    } else if (target >= 0) {
        ZVObjectBase* instance = target >= kFirstInstanceId ? InstanceById(target)
                                                            : FirstTargetInstance(target, MATCH_OBJECT_EXACTLY);
        if (instance == nullptr) {
            g_VariableNoInstance = true;
        } else {
            ZVObjectBase* owner = nullptr;
            RValue* cell = PlainCell(instance, id, &owner);
            // An indexed write may be the first use of the variable: it starts as an empty array
            // on the instance itself, which then is the owner too.
            if (cell == nullptr && forWrite) {
                owner = instance;
                cell = instance->SlotAt(id);
                StoreNewArray(cell, instance);
            }
            if (cell != nullptr) {
                WriteContainerScope writeContainer(owner);
                found = Array_GetElement(out, cell, instance, arrayIndex, forWrite, grow);
            }
        }
    }
    if (!found)
        Variable_ReportTargetReadFailure(target, id, arrayIndex);
    return found;
}

// A numeric target reports its failure, while a struct that lacks the variable just leaves *out
// unset. For other kinds *out is not touched at all.
void Variable_GetFromValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out)
{
    if (IsNumberKind(target)) {
        const int32_t instanceTarget = RValue_ToInt32(target);
        if (!Variable_GetFromTarget(instanceTarget, id, arrayIndex, out, false, false))
            Variable_ReportTargetReadFailure(instanceTarget, id, arrayIndex);
    } else if (target->Kind() == VALUE_OBJECT) {
        Variable_GetFromObject(target->obj, id, arrayIndex, out, false, false);
    }
}

// Assigns to every instance the target reaches. The answer comes from the last instance written,
// so with several instances it does not prove that each store worked.
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    bool result = false;
    bool any = false;
    auto set = [&](ZVObjectBase* instance) {
        any = true;
        result = Variable_SetOnObject(instance, id, arrayIndex, value);
        return true;
    };
    if (target == TARGET_ALL) {
        // With no current room the assignment fails quietly. The error below is for a room that
        // exists but holds no instance.
        if (!HasRoom())
            return false;
        ForEachRoomInstance(set);
        if (!any)
            Runtime_ReportError("Unable to find any instance for object index '%d'", target);
    } else if (target >= kFirstInstanceId) {
        if (ZVObjectBase* instance = InstanceById(target))
            set(instance);
        else
            Runtime_ReportError("Unable to find any instance for object index '%d'", target);
    } else if (target >= 0) {
        ForEachObjectInstance(target, MATCH_OBJECT_OR_ANCESTOR, true, set);
        if (!any) {
            const char* name = g_InstanceAccess.objectName != nullptr ? g_InstanceAccess.objectName(target) : nullptr;
            Runtime_ReportError("Unable to find any instance for object index '%d' name '%s'", target,
                                name != nullptr ? name : "(null)");
        }
    }
    return result;
}

bool Variable_SetOnValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    if (IsNumberKind(target))
        return Variable_SetOnTarget(RValue_ToInt32(target), id, arrayIndex, value);
    if (target->Kind() == VALUE_OBJECT)
        return Variable_SetOnObject(target->obj, id, arrayIndex, value);
    return false;
}

// Stores straight into the slot, without built-in setters, prototype properties or the handling of
// property flags. Finding no instance is not an error: false comes back only for a negative target
// other than TARGET_ALL.
bool Variable_SetSlotOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    auto store = [&](ZVObjectBase* instance) {
        GCContextScope context(instance);
        Array_SetElement(instance->SlotAt(id), value, instance, arrayIndex);
        return true;
    };
    if (target == TARGET_ALL)
        ForEachRoomInstance(store);
    else if (target >= kFirstInstanceId) {
        if (ZVObjectBase* instance = InstanceById(target))
            store(instance);
    } else if (target >= 0)
        ForEachObjectInstance(target, MATCH_OBJECT_EXACTLY, false, store);
    else
        return false;
    return true;
}

// A struct takes the full assignment with setters and flags. Everything else is converted to a
// number without a test of its kind, so callers must pass a value that converts.
void Variable_SetSlotOnValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value)
{
    if (target->Kind() == VALUE_OBJECT)
        Variable_SetOnObject(target->obj, id, arrayIndex, value);
    else
        Variable_SetSlotOnTarget(RValue_ToInt32(target), id, arrayIndex, value);
}

// Gives a readable name of a target for messages. The text is borrowed from the object or from the
// object names, so it must be used before either goes away.
const char* Variable_TargetName(CInstance* self, CInstance* other, int32_t target)
{
    ZVObjectBase* object = nullptr;
    switch (target) {
    case TARGET_SELF: object = Object_FromInstance(self); break;
    case TARGET_OTHER: object = Object_FromInstance(other); break;
    case TARGET_GLOBAL: object = g_GlobalVariables; break;
    default: object = FirstTargetInstance(target, MATCH_OBJECT_OR_ANCESTOR); break;
    }
    const char* name = nullptr;
    if (object != nullptr) {
        if (object->m_kindIndex == OBJECT_KIND_INSTANCE) {
            if (g_InstanceAccess.objectIndexOf != nullptr && g_InstanceAccess.objectName != nullptr)
                name = g_InstanceAccess.objectName(g_InstanceAccess.objectIndexOf(Object_AsInstance(object)));
        } else if (object->m_kindIndex == OBJECT_KIND_ACCESSOR) {
            name = "accessor";
        } else if (object->m_kindIndex == OBJECT_KIND_SCRIPTREF) {
            name = "function";
        } else if (object->m_className != nullptr) {
            static constexpr char kScriptPrefix[] = "kzl_Script_";
            static constexpr char kStructPrefix[] = "___struct___";
            name = object->m_className;
            // sizeof counts the terminating NUL, hence the - 1. "kzl_Script_foo" becomes "foo".
            // The struct prefix is tested on what is left, so "kzl_Script____struct___12" ends as
            // "struct".
            if (std::strncmp(name, kScriptPrefix, sizeof kScriptPrefix - 1) == 0)
                name += sizeof kScriptPrefix - 1;
            if (std::strncmp(name, kStructPrefix, sizeof kStructPrefix - 1) == 0)
                name = "struct";
        }
    }
    if (name == nullptr) {
        g_VariableNoInstance = true;
        return "<unknown_object>";
    }
    return name;
}

// ---------------------------------------------------------------------------------------------
// Globals in a saved game

namespace {

// Taken in 64 bits, so that the product in ReadCount can be compared with it without overflow.
int64_t BytesLeft(const CByteStream* buffer) { return static_cast<int64_t>(buffer->GetSize()) - buffer->GetPosition(); }

// Reads an s32 count that must be followed by at least `minBytesEach` bytes per item.
bool ReadCount(CByteStream* buffer, int32_t minBytesEach, int32_t* count)
{
    // Checks the count against the data that is left before anything is allocated for it: a count
    // of 10 with 4 bytes each needs 40 more bytes. Negative counts are refused.
    if (BytesLeft(buffer) < 4)
        return false;
    *count = buffer->ReadInt32();
    return *count >= 0 && static_cast<int64_t>(*count) * minBytesEach <= BytesLeft(buffer);
}

// Releases the references in the cells and then the block. Cells whose contents have been moved
// elsewhere must not come through here.
void FreeCells(RValue* cells, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        RValue_Free(&cells[i]);
    MM_FREE(cells);
}

} // namespace

// Writes the number of globals, one value for each, the number of flags and then each flag as a
// 32-bit integer. Variable_ReadGlobals depends on this order and these widths, so both must change
// together.
void Variable_WriteGlobals(CByteStream* buffer)
{
    const int32_t count = Variable_GetGlobalCount();
    buffer->WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) {
        RValue* cell = g_GlobalVariables != nullptr ? g_GlobalVariables->FindSlotOrOwnCell(i) : nullptr;
        if (cell != nullptr) {
            RValue_WriteToBuffer(cell, buffer);
        } else {
            // A global without a cell is written as unset, since the reader matches values to
            // globals by position alone.
            RValueTemp unset;
            RValue_WriteToBuffer(&unset.cell, buffer);
        }
    }
    buffer->WriteInt32(s_names.globalVarFlagCount);
    for (int32_t i = 0; i < s_names.globalVarFlagCount; ++i)
        buffer->WriteInt32(s_names.globalVarFlags[i]);
}

bool Variable_ReadGlobals(CByteStream* buffer)
{
    const int32_t count = Variable_GetGlobalCount();
    int32_t saved = 0;
    // Every saved value takes at least its 4-byte kind word.
    if (!ReadCount(buffer, 4, &saved))
        return false;
    // Only a notice: the common part is still loaded. With 12 saved values and 10 globals the last
    // 2 are read and dropped; with 8 saved values globals 8 and 9 become unset.
    if (saved != count)
        g_DebugConsole->Output("%s\n", "Save game format has changed");

    // Everything is read before anything changes: a damaged save leaves the game as it was.
    const int32_t kept = saved < count ? saved : count;
    auto* values = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * static_cast<size_t>(kept > 0 ? kept : 1), true));
    if (values == nullptr)
        return false;
    for (int32_t i = 0; i < saved; ++i) {
        // Receives values beyond the current globals. They have to be read anyway, because the
        // flags follow them in the stream, and each is released at the end of its round.
        RValueTemp extra;
        RValue* cell = i < kept ? &values[i] : &extra.cell;
        if (!RValue_ReadFromBuffer(cell, buffer)) {
            // The cell that failed may already hold part of a value, so it is released along with
            // those before it. Beyond the kept values the failed cell was the temporary one.
            FreeCells(values, i < kept ? i + 1 : kept);
            return false;
        }
    }
    int32_t flagCount = 0;
    // Each flag takes 4 bytes in the stream, so this also guarantees that the loop below reads
    // only data that is there.
    if (!ReadCount(buffer, 4, &flagCount)) {
        FreeCells(values, kept);
        return false;
    }
    uint8_t* flags = nullptr;
    if (flagCount > 0) {
        flags = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(flagCount), true));
        if (flags == nullptr) {
            FreeCells(values, kept);
            return false;
        }
        for (int32_t i = 0; i < flagCount; ++i)
            flags[i] = buffer->ReadInt32() > 0 ? 1 : 0;
    }

    if (g_GlobalVariables != nullptr) {
        ZVObjectBase* globals = g_GlobalVariables;
        // From here on nothing can fail any more, and the current globals are replaced.
        GCContextScope context(globals);
        for (int32_t i = 0; i < count; ++i) {
            RValue* cell = globals->SlotAt(i);
            // The old value goes first, as the plain copy below would overwrite its reference
            // without releasing it.
            RValue_Free(cell);
            if (i < kept) {
                // The read took the references: they move into the cell.
                *cell = values[i];
                // The barrier lets the collector know that the globals now refer to an array which
                // came in by a plain copy.
                if (cell->Kind() == VALUE_ARRAY && cell->arr != nullptr)
                    GC_WriteBarrier(globals, cell->arr);
            } else {
                // Not in the save: back to never assigned.
                RValue_InitUnset(cell);
            }
        }
        // Only the block is freed: the references in its cells now belong to the globals, and
        // FreeCells would release them a second time.
        MM_FREE(values);
    } else {
        FreeCells(values, kept);
    }
    // The saved flags replace the old block together with its length, so afterwards the count is
    // that of the save. A save without flags leaves a null pointer and count 0.
    MM_FREE(s_names.globalVarFlags);
    s_names.globalVarFlags = flags;
    s_names.globalVarFlagCount = flagCount;
    return true;
}
