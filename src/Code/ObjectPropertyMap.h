#pragma once
// The property map of an object: variable id -> value cell (a pooled 16-byte cell).

#include "Code/RValue.h"
#include "Platform/Hash.h"

class ZVObjectBase;

struct ObjectPropertyMap : public CHashMap<int32_t, RValue*>
{
    static constexpr int32_t kInitialCapacity = 8;
    ObjectPropertyMap() : CHashMap(kInitialCapacity) {}

    // Gives `dest` a new map holding, under the same ids, new pool cells that copy every cell of
    // the source's map (nothing when the source has no map). Cells of a map that `dest` had
    // before are released.
    static void CopyFrom(ZVObjectBase* dest, ZVObjectBase* source);
};

// The entry index of an id in the map, or -1 (also for a null map).
inline int32_t PropertyMap_FindIndex(const ObjectPropertyMap* map, int32_t id)
{
    return map != nullptr ? map->FindIndex(id) : -1;
}

// The next used entry at or after *cursor in storage order (the cursor moves past it), its id
// through outId when that is not null; null after the last entry or for a null map.
ObjectPropertyMap::Entry* ObjectPropertyMap_NextEntry(ObjectPropertyMap* map, int32_t* cursor, int32_t* outId);
// A new own cell of `id` (of the object's default kind) in the object's map, which is made when
// the object has none; for a caller that has just found no slot and no map entry of the id.
RValue* ObjectPropertyMap_AddMissingCell(ZVObjectBase* object, int32_t id);
// The n-th used entry in storage order; null when n is negative or not below the count.
ObjectPropertyMap::Entry* ObjectPropertyMap_GetNth(ObjectPropertyMap* map, int32_t n, int32_t* outId);

// The value-cell pool.
RValue* RValuePool_Alloc();
void RValuePool_Release(RValue* cell);
// Returns a chain of cells linked through their first word (head to tail) in one step.
void RValuePool_ReleaseChain(RValue* head, RValue* tail, int64_t count);
int64_t RValuePool_BytesUsed();
