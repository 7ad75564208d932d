#include "Code/Array.h"

#include "Code/GC.h"
#include "Platform/MemoryManager.h"

int64_t g_CurrentArrayOwner = 0;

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
}

void RefDynamicArrayOfRValue::GCMark() { ZVObjectBase::GCMark(); }

void RefDynamicArrayOfRValue::Free()
{
    PrepareFree();
    GC_UnregisterObject(this);
    delete this;
}

void RefDynamicArrayOfRValue::FreeDeferred() { Free(); }

RefDynamicArrayOfRValue* Array_New()
{
    auto* array = new RefDynamicArrayOfRValue();
    array->refCount = 1;
    return array;
}
