#include "Instance/ObjectDef.h"

#include "Code/RValue.h"
#include "Instance/Instance.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

int32_t g_ObjectSlotCount = 0;

namespace {

constexpr int32_t kObjectTableBuckets = 256;
// A parent chain longer than this is a cycle made by damaged data.
constexpr int32_t kMaxObjectDepth = 1024;

CHash<CObjectDef>& ObjectTable()
{
    static CHash<CObjectDef> table(kObjectTableBuckets);
    return table;
}

void UnlinkFrom(CObjectDef* object, CInstance* instance)
{
    ObjectInstanceNode* previous = nullptr;
    for (ObjectInstanceNode* node = object->m_instances; node != nullptr; node = node->next) {
        if (node->instance != instance) {
            previous = node;
            continue;
        }
        if (previous != nullptr)
            previous->next = node->next;
        else
            object->m_instances = node->next;
        if (object->m_instancesTail == node)
            object->m_instancesTail = previous;
        MM_FREE(node);
        --object->m_instanceCount;
        return;
    }
}

} // namespace

CObjectDef* CObjectDef::Parent() const
{
    return m_parentIndex != m_index ? Object_GetByIndex(m_parentIndex) : nullptr;
}

void CObjectDef::AddInstance(CInstance* instance)
{
    if (instance == nullptr || instance->m_object != nullptr)
        return;
    instance->m_object = this;
    CObjectDef* object = this;
    for (int32_t depth = 0; object != nullptr && depth < kMaxObjectDepth; ++depth, object = object->Parent()) {
        auto* node = static_cast<ObjectInstanceNode*>(MM_ALLOC(sizeof(ObjectInstanceNode), true));
        if (node == nullptr)
            return;
        node->instance = instance;
        if (object->m_instancesTail != nullptr)
            object->m_instancesTail->next = node;
        else
            object->m_instances = node;
        object->m_instancesTail = node;
        ++object->m_instanceCount;
    }
}

void CObjectDef::RemoveInstance(CObjectDef* object, CInstance* instance)
{
    if (object == nullptr || instance == nullptr)
        return;
    for (int32_t depth = 0; object != nullptr && depth < kMaxObjectDepth; ++depth, object = object->Parent())
        UnlinkFrom(object, instance);
    instance->m_object = nullptr;
}

CObjectDef* Object_Add(int32_t index, const char* name, int32_t parentIndex)
{
    if (index < 0 || ObjectTable().Find(index) != nullptr)
        return nullptr;
    auto* object = new CObjectDef();
    object->m_name = String_Duplicate(name);
    object->m_index = index;
    object->m_parentIndex = parentIndex;
    if (!ObjectTable().Insert(index, object)) {
        MM_FREE(object->m_name);
        delete object;
        return nullptr;
    }
    if (index >= g_ObjectSlotCount)
        g_ObjectSlotCount = index + 1;
    return object;
}

void Object_FreeAll()
{
    // Detach every instance first: the lists of the ancestors must still be there.
    ObjectTable().ForEach([](CHash<CObjectDef>::Node* node) {
        CObjectDef* object = node->value;
        for (ObjectInstanceNode* entry = object->m_instances; entry != nullptr;) {
            ObjectInstanceNode* next = entry->next;
            if (entry->instance->m_object != nullptr)
                CObjectDef::RemoveInstance(entry->instance->m_object, entry->instance);
            entry = next;
        }
    });
    ObjectTable().ForEach([](CHash<CObjectDef>::Node* node) {
        CObjectDef* object = node->value;
        while (object->m_instances != nullptr) {
            ObjectInstanceNode* next = object->m_instances->next;
            MM_FREE(object->m_instances);
            object->m_instances = next;
        }
        MM_FREE(object->m_name);
    });
    ObjectTable().Clear(CHASH_DELETE);
    g_ObjectSlotCount = 0;
}

CObjectDef* Object_GetByIndex(int32_t index) { return index >= 0 ? ObjectTable().Find(index) : nullptr; }

bool Object_Exists(int32_t index) { return Object_GetByIndex(index) != nullptr; }

const char* Object_GetName(int32_t index)
{
    const CObjectDef* object = Object_GetByIndex(index);
    return object != nullptr && object->m_name != nullptr ? object->m_name : "<undefined>";
}

bool Object_IsA(int32_t objectIndex, int32_t ancestor)
{
    if (objectIndex == ancestor)
        return objectIndex >= 0;
    const CObjectDef* object = Object_GetByIndex(objectIndex);
    for (int32_t depth = 0; object != nullptr && depth < kMaxObjectDepth; ++depth) {
        if (object->m_index == ancestor)
            return true;
        object = object->Parent();
    }
    return false;
}
