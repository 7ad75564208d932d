/*
 * Keeps the table of built-in script variables, where a slot holds a name, a getter and an
 * optional setter, and the map from names to slots. Registration appends entries and fills the
 * map. Publishing then hands the table, its current size and the first game-wide slot to the
 * variable access layer, so it has to follow the registrations. Access by slot checks the range
 * and calls the entry's accessor. The helpers at the end convert numbers for the accessors and
 * fill their result cells.
 */
#include "Code/Variable_BuiltIn.h"

#include <cmath>
#include <cstring>

#include "Backend/Dialog/Dialog.h"
#include "Code/Code_Main.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

BuiltinVariableEntry g_BuiltinVariables[kBuiltinVariableCapacity];
int32_t g_BuiltinVariableCount = 0;
int32_t g_FirstGlobalBuiltinSlot = 0;

namespace {

constexpr int32_t kNameMapCapacity = 128;

// Name -> slot. Keys are the entries' own copies of the names, so the map never outlives the
// texts it points at: BuiltinVar_Clear empties both together.
StringHashMap<int32_t>& NameMap()
{
    static StringHashMap<int32_t> map(kNameMapCapacity);
    return map;
}

const char* NameAt(int32_t slot)
{
    return slot >= 0 && slot < g_BuiltinVariableCount ? g_BuiltinVariables[slot].name : nullptr;
}

// Hands the table to the variable access layer.
void InstallIntoAccessLayer()
{
    Variable_SetBuiltinLookup(BuiltinVar_FindByName, NameAt);
    // The services in force are fetched and only the three table fields replaced, so whatever else
    // was installed there survives.
    VariableAccessServices services = Variable_GetAccessServices();
    services.builtins = g_BuiltinVariableCount > 0 ? g_BuiltinVariables : nullptr;
    services.builtinCount = g_BuiltinVariableCount;
    services.firstGlobalBuiltinSlot = g_FirstGlobalBuiltinSlot;
    Variable_SetAccessServices(services);
}

} // namespace

void BuiltinVar_Publish() { InstallIntoAccessLayer(); }

void BuiltinVar_Register(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter)
{
    if (g_BuiltinVariableCount >= kBuiltinVariableCapacity) {
        Win32_ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (name == nullptr || getter == nullptr)
        return;
    const int32_t slot = g_BuiltinVariableCount;
    BuiltinVariableEntry& entry = g_BuiltinVariables[slot];
    MM_FREE(entry.name);
    entry.name = String_Duplicate(name);
    entry.getter = getter;
    entry.setter = setter;
    entry.canSet = setter != nullptr;
    entry.floatField = -1;
    // Without a copy of the name the entry is reset and the count stays, so the next registration
    // takes the same slot.
    if (entry.name == nullptr) {
        entry = BuiltinVariableEntry{};
        return;
    }
    // A name registered again maps to the newer slot.
    Variable_NamesChanged();
    // The old key goes first so that the map points at the newer entry's own text. The older slot
    // stays in the table and still answers by number.
    NameMap().Remove(entry.name);
    NameMap().Insert(entry.name, slot);
    ++g_BuiltinVariableCount;
}

void BuiltinVar_RegisterFloatField(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter,
                                   int32_t field)
{
    const int32_t count = g_BuiltinVariableCount;
    BuiltinVar_Register(name, getter, setter);
    // The count grows only when the entry was added. With a full table `count` is 500, one past
    // the last element, and must not be written.
    if (g_BuiltinVariableCount == count + 1)
        g_BuiltinVariables[count].floatField = field;
}

int32_t BuiltinVar_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t* slot = NameMap().Find(name);
    return slot != nullptr ? *slot : -1;
}

const char* BuiltinVar_GetName(int32_t slot)
{
    const char* name = NameAt(slot);
    return name != nullptr ? name : "<unknown built-in variable>";
}

bool Variable_GetBuiltin(CInstance* self, int32_t slot, int32_t arrayIndex, RValue* out)
{
    RValue_InitUnset(out);
    if (slot < 0 || slot >= g_BuiltinVariableCount || g_BuiltinVariables[slot].getter == nullptr)
        return false;
    return g_BuiltinVariables[slot].getter(self, arrayIndex, out);
}

bool BuiltinVar_SetBySlot(CInstance* self, int32_t slot, int32_t arrayIndex, RValue* value)
{
    if (slot < 0 || slot >= g_BuiltinVariableCount || g_BuiltinVariables[slot].setter == nullptr)
        return false;
    return g_BuiltinVariables[slot].setter(self, arrayIndex, value);
}

void BuiltinVar_Clear()
{
    Variable_NamesChanged();
    // The map's keys point at the names, so it is emptied before the loop frees them.
    NameMap().Clear();
    for (BuiltinVariableEntry& entry : g_BuiltinVariables) {
        MM_FREE(entry.name);
        entry = BuiltinVariableEntry{};
    }
    g_BuiltinVariableCount = 0;
    g_FirstGlobalBuiltinSlot = 0;
    Variable_FreeGlobalVarFlags();
    // Installs the emptied table: a null pointer and a count of 0 replace the old values.
    InstallIntoAccessLayer();
}

// ---- Rules ---------------------------------------------------------------------------------------

int32_t Real_Nearest(double value)
{
    const double rounded = std::nearbyint(value);
    // Written as a negated range test because NaN fails every comparison and so ends up at 0 too.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return 0;
    return static_cast<int32_t>(rounded);
}

int32_t Real_NearestSingle(double value)
{
    const float narrowed = static_cast<float>(value);
    const float rounded = std::nearbyint(narrowed);
    // 2147483647 has no single-precision form and narrows to 2147483648, hence the strict upper
    // bound: that value gives 0 here but 2147483647 in Real_Nearest.
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(rounded);
}

double BuiltinVar_ToReal(const RValue* value)
{
    return value->Kind() == VALUE_REAL ? value->real : RValue_ToReal(value);
}

void BuiltinVar_SetReal(RValue* out, double value)
{
    // (a getter's result cell most often holds nothing to release)
    if (RValue_IsReferenceKind(out->kind) || out->Kind() == VALUE_PTR)
        RValue_Free(out);
    *out = RValue_MakeReal(value);
}

void BuiltinVar_SetUndefined(RValue* out)
{
    RValue_Free(out);
    *out = RValue_MakeUndefined();
}
