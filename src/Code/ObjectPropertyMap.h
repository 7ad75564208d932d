#pragma once
// The property map of an object: variable id -> value cell (a pooled 16-byte cell).

#include "Code/RValue.h"
#include "Platform/Hash.h"

struct ObjectPropertyMap : public CHashMap<int32_t, RValue*>
{
    static constexpr int32_t kInitialCapacity = 8;
    ObjectPropertyMap() : CHashMap(kInitialCapacity) {}
};

// The value-cell pool.
RValue* RValuePool_Alloc();
void RValuePool_Release(RValue* cell);
int64_t RValuePool_BytesUsed();
