/*
 * Gives script arrays their storage, growth and copy-on-write sharing, and ties them into the
 * collector. Reads and nested write access enter through Array_GetElement, stores through
 * Array_SetElement, which readies the cell's array and then hands it to Array_SetElementAt; growth
 * on these paths goes through Array_Resize. g_CurrentArrayOwner has to hold the running code's tag
 * beforehand, since an array with owner 0 takes that tag and later accesses compare against it. An
 * index that cannot be served is recorded in ArrayIndexError, and the caller has to look there
 * after a store, which returns nothing.
 */
#include "Code/Array.h"

#include <algorithm>

#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"

int64_t g_CurrentArrayOwner = 0;
ZVObjectBase* g_ArrayWriteContainer = nullptr;
RefDynamicArrayOfRValue* g_CurrentArrayContainer = nullptr;
ArrayIndexErrorRecord ArrayIndexError = {false, 0, 0, 0, -1};

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : ZVObjectBase(0, VALUE_UNSET)
{
    GC_RegisterObject(this);
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
    m_kindIndex = OBJECT_KIND_ARRAY;
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    if (elements != nullptr) {
        for (int32_t i = 0; i < length; ++i) {
            RValue_Free(&elements[i]);
            elements[i] = RValue_MakeUndefined();
        }
        MM_FREE(elements);
        elements = nullptr;
    }
    length = 0;
    capacityOf = nullptr;
}

bool RefDynamicArrayOfRValue::GCMark(uint32_t* bits, int32_t bitCount)
{
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    for (int32_t i = 0; i < length; ++i)
        GC_MarkValue(&elements[i]);
    return true;
}

// Leaves the array with no block and length 0, so the destructor that runs later finds nothing
// left to release.
void RefDynamicArrayOfRValue::ReleaseForFree()
{
    ReleaseContents();
    if (elements != nullptr) {
        for (int32_t i = 0; i < length; ++i)
            RValue_Free(&elements[i]);
        MM_FREE(elements);
        elements = nullptr;
    }
    length = 0;
    capacityOf = nullptr;
}

void RefDynamicArrayOfRValue::FreeDeferred(GCHandOffLists* lists)
{
    ReleaseContentsDeferred(lists);
    for (int32_t i = 0; i < length; ++i) {
        RValue* element = &elements[i];
        const RValueKind kind = element->Kind();
        if ((kind == VALUE_STRING && element->str != nullptr) || (kind == VALUE_ARRAY && element->arr != nullptr)) {
            // The list receives the address of the cell, not its contents, so the element block
            // has to outlive the entry. Clearing the length below also keeps the destructor from
            // releasing these cells again: its loop runs zero times and it frees only the block.
            lists->decref.push_back({element, false});
        } else {
            RValue_Free(element);
            *element = RValue_MakeUndefined();
        }
    }
    length = 0; // the element block stays until the main thread deletes the array
    lists->arrayFree.push_back(this);
}

RefDynamicArrayOfRValue* Array_New()
{
    auto* array = new RefDynamicArrayOfRValue();
    // The count of 1 stands for the cell the caller is about to fill, so storing the new array
    // must not add another reference. The owner stays 0 until Array_ClaimOwner or Array_Copy sets
    // it.
    array->refCount = 1;
    return array;
}

void ArrayIndexError_Clear() { ArrayIndexError = {false, 0, 0, 0, -1}; }

namespace {

void FillIndexError(int32_t index, const RefDynamicArrayOfRValue* array)
{
    ArrayIndexError = {true, index, 0, array != nullptr ? array->length : 0, -1};
}

ZVObjectBase* WriteContainer() { return g_ArrayWriteContainer != nullptr ? g_ArrayWriteContainer : g_GlobalVariables; }

// The cell becomes kind array (the flags word kept) holding `array`.
void StoreArray(RValue* cell, RefDynamicArrayOfRValue* array, ZVObjectBase* container)
{
    // The previous payload is overwritten without being released and the count of the new array is
    // not raised. Callers therefore free the cell first, hold a null array in it, or come from
    // Array_Copy, which has already lowered the old array's count.
    cell->arr = array;
    cell->kind = VALUE_ARRAY;
    if (array != nullptr)
        GC_WriteBarrier(container, array);
}

bool HoldsArray(const RValue* cell) { return cell->Kind() == VALUE_ARRAY; }

} // namespace

bool Array_Resize(RefDynamicArrayOfRValue* array, int32_t length)
{
    // A length equal to kArrayMaxLength is still accepted, so the highest usable index is one
    // less.
    if (array == nullptr || length < 0 || length > kArrayMaxLength)
        return false;
    if (length == array->length)
        return true;
    if (length == 0) {
        for (int32_t i = 0; i < array->length; ++i)
            RValue_Free(&array->elements[i]);
        MM_FREE(array->elements);
        array->elements = nullptr;
        array->length = 0;
        array->capacityOf = nullptr;
        return true;
    }
    // Runs only when shrinking. The block may keep its spare room afterwards; the released cells
    // are overwritten with 0 if a later growth takes them back in place.
    for (int32_t i = length; i < array->length; ++i)
        RValue_Free(&array->elements[i]);
    // Room reserved by an earlier growth: the new cells become the number 0 in place.
    if (array->capacityOf == array->elements && array->elements != nullptr && length <= array->capacity) {
        for (int32_t i = array->length; i < length; ++i)
            array->elements[i] = RValue_MakeReal(0.0);
        array->length = length;
        return true;
    }
    // Growth past the old length reserves as much again (doubling): a row filled one element at a
    // time is copied about ten times per thousand elements, not eighteen.
    int64_t cells = length;
    // Growing from 5 to 6 elements allocates 10 cells, so lengths 7 to 10 need no reallocation and
    // 11 allocates 20. An empty array gets exactly the length asked for, and the reserve never
    // passes kArrayMaxLength.
    if (length > array->length && array->length > 0)
        cells = std::min<int64_t>(kArrayMaxLength, std::max<int64_t>(length, int64_t{array->length} * 2));
    // The memory manager's reallocation clears the new cells: each is the number 0.
    auto* elements = static_cast<RValue*>(MM_REALLOC(array->elements, sizeof(RValue) * static_cast<size_t>(cells)));
    if (elements == nullptr) {
        if (length < array->length)
            array->length = length; // the dropped cells are already released
        return false;
    }
    array->elements = elements;
    array->length = length;
    array->capacity = static_cast<int32_t>(cells);
    array->capacityOf = elements;
    return true;
}

RefDynamicArrayOfRValue* Array_Copy(RefDynamicArrayOfRValue* array, int64_t owner)
{
    if (array == nullptr)
        return nullptr;
    RefDynamicArrayOfRValue* copy = Array_New();
    copy->owner = owner;
    if (array->length > 0) {
        copy->elements = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * static_cast<size_t>(array->length), true));
        if (copy->elements != nullptr) {
            copy->length = array->length;
            // References stored during the loop belong to the copy, so it is the collector's
            // context here rather than the caller's container.
            GCContextScope context(copy);
            for (int32_t i = 0; i < array->length; ++i)
                RValue_Copy(&copy->elements[i], &array->elements[i]);
        }
    }
    // The copy replaces the reference through which the write came.
    Array_Release(array);
    return copy;
}

// The result points into the element block, so it must not be kept across a call that can resize
// or free the array. A bad index leaves ArrayIndexError untouched.
RValue* Array_ElementAt(const RValue* value, int32_t index)
{
    if (value->Kind() == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* array = value->arr;
        if (array != nullptr && index >= 0 && index < array->length)
            return &array->elements[index];
        return nullptr;
    }
    if (value->Kind() == VALUE_UNSET)
        Runtime_ReportError("%s", "ARRAY argument is unset");
    return nullptr;
}

// With forWrite, the element handed out is always an array, which serves the inner levels of a
// nested write: index 1 of [5, 6] frees the 6, puts an empty array in its cell and returns a
// pointer to that cell.
bool Array_GetElement(RValue* out, RValue* cell, ZVObjectBase* self, int32_t index, bool forWrite, bool grow)
{
    const bool wholeValue = index == kNoArrayIndex;
    if (!HoldsArray(cell)) {
        if (!wholeValue && forWrite) {
            RValue_Free(cell);
            StoreArray(cell, Array_New(), WriteContainer());
        } else {
            // Property cells are exempt from the error because Value_ReadCell below receives the
            // index along with the cell.
            if (!wholeValue && !Value_IsPropertyCell(cell))
                Runtime_ReportError("%s", "trying to index a variable which is not an array");
            Value_ReadCell(out, cell, self, index);
            return true;
        }
    } else if (cell->arr == nullptr && !wholeValue && forWrite) {
        StoreArray(cell, Array_New(), WriteContainer());
    }

    // Reads claim an unowned array too, so the first access under tag 7 turns owner 0 into 7 and a
    // later growing write under tag 9 makes a copy.
    if (cell->arr != nullptr)
        Array_ClaimOwner(cell->arr);
    if (wholeValue) {
        RValue_Copy(out, cell);
        return true;
    }

    RefDynamicArrayOfRValue* array = cell->arr;
    if (index >= 0 && array != nullptr) {
        if (forWrite && grow) {
            if (array->owner != g_CurrentArrayOwner) {
                array = Array_Copy(array, g_CurrentArrayOwner);
                StoreArray(cell, array, WriteContainer());
            }
            // The result of the resize can be ignored because the length test below catches a
            // failure. Writing index 4 of a two-element array makes the length 5, with cells 2 to
            // 4 set to 0.
            if (index >= array->length && index < kArrayMaxLength)
                Array_Resize(array, index + 1);
        }
        if (index < array->length) {
            RValue* element = &array->elements[index];
            if (!forWrite) {
                Value_ReadCell(out, element, self, index);
                g_CurrentArrayContainer = nullptr;
                return true;
            }
            if (!HoldsArray(element)) {
                RValue_Free(element);
                element->flags = 0;
                // The inner array hangs from this array and not from the variable's object, so the
                // write barrier gets `array` as the container.
                StoreArray(element, Array_New(), array);
            }
            if (RValue_IsReferenceKind(out->kind))
                RValue_Free(out);
            *out = RValue_MakePtr(element);
            g_CurrentArrayContainer = array;
            return true;
        }
    }

    FillIndexError(index, array);
    if (RValue_IsReferenceKind(out->kind))
        RValue_Free(out);
    *out = RValue_MakeReal(0.0);
    return false;
}

void Array_SetElement(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index)
{
    // The variable's object receives whatever this stores (the variable itself, or a new or
    // copied array): the write barrier reports to it.
    GCContextScope context(WriteContainer());
    const bool wholeValue = index == kNoArrayIndex;
    if ((!HoldsArray(cell) && wholeValue) || Value_IsPropertyCell(cell)) {
        Value_AssignCell(cell, value, self, index);
        return;
    }
    if (wholeValue) {
        if (value->Kind() == VALUE_ARRAY && value->arr != nullptr)
            Array_ClaimOwner(value->arr);
        GC_AssertStoreContext(value);
        cell->Assign(*value); // takes the new reference before releasing the old
        return;
    }

    // The value may be the cell itself (x[i] = x): keep it apart from what the cell becomes.
    RValue saved;
    if (value == cell) {
        RValue_InitUnset(&saved);
        RValue_Copy(&saved, value);
        value = &saved;
    }

    if (!HoldsArray(cell)) {
        RValue_Free(cell);
        // The payload still holds the bits of the old value; null makes the branch below create an
        // array instead of following them.
        cell->arr = nullptr;
        cell->kind = VALUE_ARRAY;
    }
    RefDynamicArrayOfRValue* array = cell->arr;
    if (array != nullptr) {
        // A copy needs both a foreign owner and a count other than 1. With owner 7, current tag 9
        // and count 2, the cell gets a copy owned by 9 and the source drops to count 1; with count
        // 1 the array is written in place and keeps owner 7.
        if (array->owner != g_CurrentArrayOwner && array->refCount != 1)
            StoreArray(cell, Array_Copy(array, g_CurrentArrayOwner), GC_TopContext());
    } else {
        StoreArray(cell, Array_New(), GC_TopContext());
    }
    Array_ClaimOwner(cell->arr);
    Array_SetElementAt(cell, value, self, index);

    // The address tells whether the copy was made; on the other path `saved` was never filled and
    // must not be freed.
    if (value == &saved)
        RValue_Free(&saved);
}

// Does no copy-on-write of its own: whoever calls it directly must already have made sure that the
// array may be changed in place.
void Array_SetElementAt(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index)
{
    if (!HoldsArray(cell) || cell->arr == nullptr) {
        FillIndexError(index, nullptr);
        return;
    }
    RefDynamicArrayOfRValue* array = cell->arr;
    if ((array->arrayFlags & ARRAY_IMMUTABLE) != 0)
        Runtime_ReportError("%s", "Unable to write to immutable array");
    if (index < 0) {
        FillIndexError(index, array);
        return;
    }
    if (index >= array->length) {
        // A value read from the old element block moves with it.
        RValue* const oldElements = array->elements;
        // This has to be worked out before the resize, while the old block can still be compared
        // with. For a[10] = a[2] the offset is 2, and value is pointed at cell 2 of the new block
        // afterwards.
        const bool inside = oldElements != nullptr && value >= oldElements && value < oldElements + array->length;
        const ptrdiff_t offset = inside ? value - oldElements : 0;
        // The limit is tested first, so index + 1 cannot overflow.
        if (index >= kArrayMaxLength || !Array_Resize(array, index + 1)) {
            FillIndexError(index, array);
            return;
        }
        if (inside)
            value = array->elements + offset;
    }
    // The element belongs to the array, so the array replaces the variable's object as the context
    // for this store.
    GCContextScope context(array);
    Value_AssignCell(&array->elements[index], value, self, index);
}
