// Engine-level builders of maps, lists and queues: what other subsystems make and fill
// containers through. See DsContainers.h.

#include "Code/DsContainers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/DsContainers_Internal.h"

using namespace ds_detail;

// ---- Engine-level builders ----------------------------------------------------------------------

int32_t DsMap_CreateFromPairArray(int32_t count, const DsMapPair* pairs)
{
    // The map is filled before the lock is taken: until Install gives it an id, no other code can
    // reach it. A count of zero or less gives an empty map.
    auto* map = new DS_Map(256);
    for (int32_t i = 0; i < count; ++i)
        map->AddPair(pairs[i].key, pairs[i].number, pairs[i].text);
    CMutexLock lock(DsMutex_Get());
    // On a full table Install deletes the map and gives -1, so there is nothing to release here.
    return Install(g_DsMaps, map);
}

// Each entry is three arguments in the order key, number, text: a const char*, a double and a
// const char*. Variable arguments are not converted to the type read, so a whole number must be
// written 5.0, not 5, and an unused text must be passed as a null const char*.
int32_t DsMap_CreateFromPairs(int32_t count, ...)
{
    std::vector<DsMapPair> pairs;
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        DsMapPair pair;
        pair.key = va_arg(args, const char*);
        pair.number = va_arg(args, double);
        pair.text = va_arg(args, const char*);
        pairs.push_back(pair);
    }
    va_end(args);
    // The pairs hold only the caller's pointers, which have to stay valid until this call returns.
    return DsMap_CreateFromPairArray(count, pairs.data());
}

int32_t DsMap_Create()
{
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, new DS_Map(256));
}

// True says that the key was given and the map was found; what AddPair returned is not passed on,
// unlike in DsMap_AddRealLocked.
bool DsMap_AddRealChecked(int32_t map, const char* key, double value)
{
    if (key == nullptr)
        return false;
    DS_Map* record = DsMap_GetByIndex(map);
    if (record == nullptr)
        return false;
    record->AddPair(key, value, nullptr);
    return true;
}

bool DsMap_AddRealLocked(int32_t map, const char* key, double value)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    // The tests run left to right, so AddPair is reached only with a live map and a key. The null
    // text marks the pair as a number.
    return record != nullptr && key != nullptr && record->AddPair(key, value, nullptr);
}

bool DsMap_AddStringLocked(int32_t map, const char* key, const char* value)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    // A null value is stored as empty text, because passing null on would select the number form
    // that DsMap_AddRealLocked uses.
    return record != nullptr && key != nullptr && record->AddPair(key, 0.0, value != nullptr ? value : "");
}

bool DsMap_AddStringForExtension(int32_t map, const char* key, const char* value)
{
    return DsMap_AddStringLocked(map, key, value);
}

namespace {

// The running built-in's name while an engine-level call does a built-in's work, so that its
// messages read as that built-in's; put back however the call ends.
class AsBuiltin
{
public:
    // The old name is saved in the initializer, before the body overwrites it. Nested scopes
    // therefore unwind to the outer name.
    explicit AsBuiltin(const char* name) : m_saved(g_CurrentBuiltinName) { g_CurrentBuiltinName = name; }
    ~AsBuiltin() { g_CurrentBuiltinName = m_saved; }
    // A copy would put the saved name back a second time, possibly after another scope had set its
    // own.
    AsBuiltin(const AsBuiltin&) = delete;
    AsBuiltin& operator=(const AsBuiltin&) = delete;

private:
    const char* m_saved;
};

// The map of an engine-level call that does a map built-in's work (under the DsMutex): null
// after reporting an id that names no map.
DS_Map* EngineMap(int32_t map)
{
    DS_Map* record = g_DsMaps.Find(map);
    if (record == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return record;
}

// ds_map_add (or ds_map_add_list with a list mark) of a key text and a value the call owns.
void EngineMapAdd(int32_t map, const char* key, RValue value, uint32_t mark)
{
    // Declared first, so it is destroyed last: the name stays in place through the reports, the
    // unlocking and the frees.
    AsBuiltin name(mark == kDsMarkList ? "ds_map_add_list" : "ds_map_add");
    RValue keyValue;
    RValue_InitString(&keyValue, key);
    keyValue.flags = 0;
    // Frees the key and value on every way out, including the early returns. It is declared before
    // the lock, so the frees run after the mutex is released.
    struct Release
    {
        RValue* key;
        RValue* value;
        ~Release()
        {
            RValue_Free(key);
            RValue_Free(value);
        }
    } release{&keyValue, &value};
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = EngineMap(map);
    if (record == nullptr)
        return;
    if (mark == kDsMarkList) {
        // The nested id: a plain real naming a live list.
        const double x = value.kind == VALUE_REAL ? value.real : -1.0;
        // The range is tested before the cast, since casting a double outside int32_t is
        // undefined. Written as a negated test, it also refuses NaN. An id of 3.7 looks up list 3;
        // a value that is not a plain real became -1.0 above and fails here.
        if (!(x >= 0.0 && x < 2147483647.0) || g_DsLists.Find(static_cast<int32_t>(x)) == nullptr) {
            Runtime_ReportError("%s", "Invalid list index for value");
            return;
        }
        // The mark goes on a copy, so the value that Release frees keeps its plain kind.
        RValue marked = value;
        marked.kind |= mark;
        record->Add(&keyValue, &marked);
        return;
    }
    record->Add(&keyValue, &value);
}

} // namespace

void DsMap_AddReal(int32_t map, const char* key, double value) { EngineMapAdd(map, key, RValue_MakeReal(value), 0); }
// Stored as a real; a double holds every int32_t exactly.
void DsMap_AddInt(int32_t map, const char* key, int32_t value) { EngineMapAdd(map, key, RValue_MakeReal(value), 0); }
// Kept as a 64-bit integer, because a double is exact only up to 2^53.
void DsMap_AddInt64(int32_t map, const char* key, int64_t value) { EngineMapAdd(map, key, RValue_MakeInt64(value), 0); }
void DsMap_AddString(int32_t map, const char* key, const char* value)
{
    RValue text;
    RValue_InitString(&text, value);
    text.flags = 0;
    // The text now belongs to EngineMapAdd, which frees it even when the map is not found, so it
    // must not be freed here.
    EngineMapAdd(map, key, text, 0);
}
void DsMap_AddList(int32_t map, const char* key, int32_t list)
{
    // The mark selects the branch that checks the list id, so the list must exist before it is
    // added.
    EngineMapAdd(map, key, RValue_MakeReal(list), kDsMarkList);
}
void DsMap_Clear(int32_t map)
{
    AsBuiltin name("ds_map_clear");
    CMutexLock lock(DsMutex_Get());
    if (DS_Map* record = EngineMap(map))
        record->Clear();
}
void DsMap_Destroy(int32_t map)
{
    AsBuiltin name("ds_map_destroy");
    CMutexLock lock(DsMutex_Get());
    // Only the range is tested here; an id within it goes on to DsMap_DestroyId.
    if (!g_DsMaps.InRange(map)) {
        Runtime_ReportError("Data structure with index does not exist.");
        return;
    }
    DsMap_DestroyId(map);
}

int32_t DsList_Create() { return Install(g_DsLists, new CDS_List()); }

void DsList_AddInt64(int32_t list, int64_t value)
{
    if (CDS_List* record = DsList_Get(list)) {
        const RValue v = RValue_MakeInt64(value);
        record->Add(&v);
    }
}

void DsList_AddMap(int32_t list, int32_t map)
{
    if (CDS_List* record = DsList_Get(list)) {
        const RValue v = RValue_MakeReal(map);
        record->Add(&v);
        // The mark is set after the add, on the last slot, where the new element sits: with three
        // elements before, that is index 3. The map id itself is not checked, unlike the list id
        // in DsMap_AddList.
        if (record->m_count > 0)
            record->m_values[record->m_count - 1].kind |= kDsMarkMap;
    }
}

void DsList_Clear(int32_t list)
{
    if (CDS_List* record = DsList_Get(list))
        record->Clear();
}

namespace {
// The queue of an engine-level call: null for a negative id (silently) or after reporting an
// id that names no queue.
CDS_Queue* EngineQueue(int32_t queue)
{
    // Negative ids, such as the -1 a failed Install gives, are left out of the error report.
    if (queue < 0)
        return nullptr;
    CDS_Queue* record = g_DsQueues.Find(queue);
    if (record == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return record;
}
} // namespace

bool DsQueue_Dequeue(int32_t queue, RValue* out)
{
    CDS_Queue* record = EngineQueue(queue);
    // When no queue is found, false is returned and out is not written.
    return record != nullptr && record->Dequeue(out);
}

int32_t DsQueue_Size(int32_t queue)
{
    CDS_Queue* record = EngineQueue(queue);
    // A missing queue counts as empty, so a result of 0 does not prove that the queue exists.
    return record != nullptr ? record->Size() : 0;
}
