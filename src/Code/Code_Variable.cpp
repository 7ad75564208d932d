#include "Code/Code_Variable.h"

#include <cstring>

#include "Code/RValue.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/cARRAY_CLASS.h"

ZVObjectBase* g_GlobalVariables = nullptr;

namespace {

// Beyond this an entry number of the data file's variable table is treated as damage: the
// list would otherwise be grown to whatever a broken file says.
constexpr int32_t kMaxVariableTableEntry = 1 << 22;
constexpr int32_t kNameMapCapacity = 128;
constexpr int32_t kNameListGrowth = 64;

using NameMap = CHashMap<const char*, int32_t>;

// The map owns copies of its keys, independent of the lists, so replacing a list entry never
// leaves a key dangling.
void FreeNameKey(const char** key, NameMap::Entry* /*entry*/) { MM_FREE(const_cast<char*>(*key)); }

struct NameTable
{
    cARRAY_CLASS<char> globalNames;
    cARRAY_CLASS<char> variableNames;
    NameMap* map = nullptr;
    // Older code format.
    bool linear = false;
    cARRAY_CLASS<char> linearNames;
    // Code block locals.
    VariableCodeLocals* codeLocals = nullptr;
    int32_t codeLocalsCount = 0;
    int32_t instanceCount = 0;
    int32_t localCount = 0;
    // Globalvar flags.
    uint8_t* globalVarFlags = nullptr;
    int32_t globalVarFlagCount = 0;
    BuiltinVarFindByNameFn builtinFind = nullptr;
    BuiltinVarNameAtFn builtinNameAt = nullptr;
};

NameTable s_names;

NameMap* Map()
{
    if (s_names.map == nullptr) {
        s_names.map = new NameMap(kNameMapCapacity);
        s_names.map->SetDeleteHook(FreeNameKey);
    }
    return s_names.map;
}

void EnterName(const char* name, int32_t id)
{
    char* key = String_Duplicate(name);
    if (key != nullptr)
        Map()->Insert(key, id);
}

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

void Variable_SetBuiltinLookup(BuiltinVarFindByNameFn findByName, BuiltinVarNameAtFn nameAt)
{
    s_names.builtinFind = findByName;
    s_names.builtinNameAt = nameAt;
}

int32_t Variable_FindBuiltin(const char* name)
{
    if (s_names.builtinFind == nullptr || name == nullptr)
        return -1;
    return s_names.builtinFind(name);
}

void Variable_InitTables(int32_t globalCount, int32_t instanceCount, int32_t localCount)
{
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

void Variable_FreeTables()
{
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

bool Variable_SetGlobalName(int32_t index, const char* name)
{
    if (index < 0 || index >= s_names.globalNames.Length())
        return false;
    return s_names.globalNames.Set(index, String_Duplicate(name));
}

void Variable_SetLinearFormat(bool linear) { s_names.linear = linear; }
bool Variable_IsLinearFormat() { return s_names.linear; }

int32_t Variable_FindIdByName(ZVObjectBase* /*owner*/, const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t* id = Map()->Find(name);
    return id != nullptr ? *id : -1;
}

int32_t Variable_LookupId(const char* name) { return Variable_FindIdByName(nullptr, name); }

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
    const int32_t position = copy != nullptr ? s_names.variableNames.Add(copy) : -1;
    if (position < 0 || position > kVariableUnscopedBase - kVariableUserBase - 1) {
        if (position >= 0)
            s_names.variableNames.Take(position);
        MM_FREE(copy);
        return -1;
    }
    const int32_t id = kVariableUserBase + position;
    EnterName(name, id);
    return id;
}

const char* Variable_GetName(ZVObjectBase* /*owner*/, int32_t /*scope*/, int32_t id)
{
    if (id < kVariableUserBase) {
        const char* name = s_names.builtinNameAt != nullptr && id >= 0 ? s_names.builtinNameAt(id) : nullptr;
        return name != nullptr ? name : "<unknown built-in variable>";
    }
    const int32_t n = id - kVariableUserBase;
    if (s_names.linear) {
        const char* name = s_names.linearNames.Get(n);
        return name != nullptr || n < s_names.linearNames.UsedLength() ? name : "<unknown variable>";
    }
    if (n < s_names.variableNames.UsedLength())
        return s_names.variableNames.Get(n);
    // Unscoped names and anything else entered with an id of its own: the map, newest slot
    // first.
    const NameMap* map = Map();
    for (int32_t slot = map->Capacity() - 1; slot >= 0; --slot) {
        const NameMap::Entry& entry = map->EntryAt(slot);
        if (entry.hash != 0 && entry.value == id)
            return entry.key;
    }
    return "<unknown variable>";
}

int32_t Variable_Resolve(const char* name, int32_t type, int32_t n)
{
    if (name == nullptr || n < 0 || n >= kMaxVariableTableEntry)
        return -1;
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
        if (!s_names.variableNames.Set(n, String_Duplicate(name)))
            return -1;
        EnterName(name, kVariableUnscopedBase + n);
        return kVariableUnscopedBase + n;
    }
    if (type == VARIABLE_TYPE_LOCAL || type == VARIABLE_TYPE_GLOBAL || type == VARIABLE_TYPE_SELF) {
        if (!s_names.variableNames.Set(n, String_Duplicate(name)))
            return -1;
        EnterName(name, kVariableUserBase + n);
    }
    return kVariableUserBase + n;
}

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

class PartReader
{
public:
    PartReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool ReadU32(uint32_t* out)
    {
        if (m_data == nullptr || m_position > m_size || m_size - m_position < 4)
            return false;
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
    const void* end = std::memchr(file + offset, 0, fileSize - offset);
    if (end == nullptr)
        return nullptr;
    return String_Duplicate(reinterpret_cast<const char*>(file + offset));
}

} // namespace

bool Variable_LoadCodeLocals(const uint8_t* part, size_t partSize, const uint8_t* file, size_t fileSize)
{
    PartReader reader(part, partSize);
    uint32_t count = 0;
    if (!reader.ReadU32(&count))
        return false;
    // Every entry takes at least 8 bytes: a count beyond that is damage.
    if (count > (partSize - 4) / 8)
        return false;
    auto* entries = static_cast<VariableCodeLocals*>(MM_ALLOC(sizeof(VariableCodeLocals) * (count + 1u), true));
    if (entries == nullptr)
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        VariableCodeLocals& entry = entries[i];
        uint32_t nameOffset = 0;
        uint32_t localCount = 0;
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

const VariableCodeLocals* Variable_FindCodeLocals(const char* codeName)
{
    for (int32_t i = 0; i < s_names.codeLocalsCount; ++i) {
        if (String_Equal(s_names.codeLocals[i].codeName, codeName))
            return &s_names.codeLocals[i];
    }
    return nullptr;
}

int32_t Variable_CodeLocalsCount() { return s_names.codeLocalsCount; }

// ---------------------------------------------------------------------------------------------
// Globalvar flags

void Variable_InitGlobalVarFlags()
{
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
    const int64_t index = static_cast<int64_t>(id) - kVariableUserBase;
    return index >= 0 && index < s_names.globalVarFlagCount && s_names.globalVarFlags[index] != 0;
}

void Variable_SetGlobalVar(int32_t id, bool declared)
{
    const int64_t index = static_cast<int64_t>(id) - kVariableUserBase;
    if (index >= 0 && index < s_names.globalVarFlagCount)
        s_names.globalVarFlags[index] = declared ? 1 : 0;
}
