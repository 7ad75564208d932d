#pragma once
// Script arrays: one-dimensional growable sequences of values with value semantics on
// assignment. Assigning shares the array; the first write made while another owner is
// current copies it (copy-on-write). Arrays are freed by the collector only; the reference
// count beside them only tells copy-on-write whether the array is shared.

#include <cstdint>

#include "Code/Object.h"

enum ArrayFlags : uint32_t
{
    ARRAY_IMMUTABLE = 1,
};

struct RefDynamicArrayOfRValue : public ZVObjectBase
{
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    void GCMark() override;
    void Free() override;
    void FreeDeferred() override;

    int32_t refCount = 0;
    uint32_t arrayFlags = 0;
    RValue* elements = nullptr;
    int64_t owner = 0;
    uint32_t printStamp = 0;
    int32_t length = 0;
};

// The owner tag of the running code: compiled functions set it on entry, the VM to self.
extern int64_t g_CurrentArrayOwner;

RefDynamicArrayOfRValue* Array_New();
inline int32_t Array_AddRef(RefDynamicArrayOfRValue* array) { return ++array->refCount; }
inline int32_t Array_Release(RefDynamicArrayOfRValue* array) { return --array->refCount; }
inline void Array_ClaimOwner(RefDynamicArrayOfRValue* array)
{
    if (array->owner == 0)
        array->owner = g_CurrentArrayOwner;
}
