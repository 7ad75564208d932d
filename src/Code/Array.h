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

    // Marks the array, then greys every element's array or object.
    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    // Releases the elements and the element block too.
    void ReleaseForFree() override;
    // Element strings and arrays wait in the decref list; the array goes on the array-free list
    // (the main thread deletes it after releasing those cells).
    void FreeDeferred(GCHandOffLists* lists) override;

    int32_t refCount = 0;
    uint32_t arrayFlags = 0;
    RValue* elements = nullptr;
    int64_t owner = 0;
    uint32_t printStamp = 0;
    int32_t length = 0;
    // Cells allocated for `elements` when that block was made by Array_Resize (growth reserves
    // room ahead so that filling an array one index at a time copies it only log n times). Only
    // trusted while `capacityOf` still equals `elements`.
    int32_t capacity = 0;
    RValue* capacityOf = nullptr;
};

// The owner tag of the running code: compiled functions set it on entry, the VM to self.
extern int64_t g_CurrentArrayOwner;
// The object whose variable the virtual machine is indexing for a write: the container of the
// write barrier when a variable becomes an array. Null means the global-variables object.
extern ZVObjectBase* g_ArrayWriteContainer;
// The array whose element cell the last indexing for write handed out (the VM's array-reference
// register); cleared by a read.
extern RefDynamicArrayOfRValue* g_CurrentArrayContainer;

// Filled by array accesses on a bad index: {set, index, 0, length (0 without an array), -1}.
struct ArrayIndexErrorRecord
{
    bool set;
    int32_t index;
    int32_t index2;
    int32_t length;
    int32_t length2;
};
extern ArrayIndexErrorRecord ArrayIndexError;
void ArrayIndexError_Clear();

// The longest array: growth beyond it fails like an index out of range.
constexpr int32_t kArrayMaxLength = 1 << 26;

RefDynamicArrayOfRValue* Array_New();
inline int32_t Array_AddRef(RefDynamicArrayOfRValue* array) { return ++array->refCount; }
inline int32_t Array_Release(RefDynamicArrayOfRValue* array) { return --array->refCount; }
inline void Array_ClaimOwner(RefDynamicArrayOfRValue* array)
{
    if (array->owner == 0)
        array->owner = g_CurrentArrayOwner;
}

// A copy of the array owned by `owner` (elements copied, the source's count lowered); null for a
// null array.
RefDynamicArrayOfRValue* Array_Copy(RefDynamicArrayOfRValue* array, int64_t owner);
// Element i of an array value, or null (an index outside the array, a null array, another
// kind). An unset value raises "ARRAY argument is unset".
RValue* Array_ElementAt(const RValue* value, int32_t index);
// Reads element `index` of the array held in `cell` into out (kNoArrayIndex: the whole value).
// For write, out becomes a ptr to the element cell (an inner array is made when needed); with
// grow too, the array is copied when another owner holds it and grown to hold the index.
// False, with out the number 0 and ArrayIndexError filled, for an index outside the array.
bool Array_GetElement(RValue* out, RValue* cell, ZVObjectBase* self, int32_t index, bool forWrite, bool grow);
// Assigns value to element `index` of the variable `cell` (kNoArrayIndex: the whole variable),
// making the variable an array and copying a shared array of another owner first.
void Array_SetElement(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index);
// Stores value into element `index` of the array that `cell` holds, growing it.
void Array_SetElementAt(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index);
// Grows (or shrinks) the array to `length` elements; new elements are the number 0. False when
// the length is beyond kArrayMaxLength or memory ran out (the array is unchanged).
bool Array_Resize(RefDynamicArrayOfRValue* array, int32_t length);

// The result (its old value freed) becomes a new array of `count` reals, element i being fill(i);
// an empty array when the elements cannot be had, the old value when no array can be made.
template <class Fill>
void Array_SetRealResult(RValue* result, int32_t count, Fill fill)
{
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    if (count > 0 && Array_Resize(array, count))
        for (int32_t i = 0; i < count; ++i)
            array->elements[i] = RValue_MakeReal(fill(i));
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}
