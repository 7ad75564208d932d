/*
 * Holds the object definitions in one hash table by index and threads each instance onto the lists
 * of its own definition and of that definition's ancestors. Object_Add stores just a parent index;
 * SetParentIndex turns an index into a pointer and a child map entry, and Parent() serves both
 * states. AddInstance and RemoveInstance climb the same parent chain, so a removal finds its nodes
 * only along the chain the addition used. Deleting or freeing definitions therefore detaches the
 * instances first, while the chain can still be walked.
 */
#include "Instance/ObjectDef.h"

#include "Code/RValue.h"
#include "Instance/Instance.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

int32_t g_ObjectSlotCount = 0;

namespace {

constexpr int32_t kObjectTableBuckets = 512;
// A parent chain longer than this is a cycle made by damaged data or by a script.
constexpr int32_t kMaxObjectDepth = 1024;

CHash<CObjectDef>& ObjectTable()
{
    static CHash<CObjectDef> table(kObjectTableBuckets);
    return table;
}

// The tail pointer makes this constant time and keeps joining order. When no node can be
// allocated, the list and its count stay as they were.
void Append(ObjectInstanceNode** head, ObjectInstanceNode** tail, int32_t* count, CInstance* instance)
{
    auto* node = static_cast<ObjectInstanceNode*>(MM_ALLOC(sizeof(ObjectInstanceNode), true));
    if (node == nullptr)
        return;
    node->next = nullptr;
    node->instance = instance;
    if (*tail != nullptr)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    ++*count;
}

// Searches from the head and removes the first node holding the instance; a list without it is
// left alone.
void UnlinkFrom(ObjectInstanceNode** head, ObjectInstanceNode** tail, int32_t* count, CInstance* instance)
{
    ObjectInstanceNode* previous = nullptr;
    for (ObjectInstanceNode* node = *head; node != nullptr; node = node->next) {
        if (node->instance != instance) {
            previous = node;
            continue;
        }
        if (previous != nullptr)
            previous->next = node->next;
        else
            *head = node->next;
        // Removing the last node moves the tail back. With a single node `previous` is null, so
        // head and tail both become null and the next Append starts a fresh list.
        if (*tail == node)
            *tail = previous;
        MM_FREE(node);
        --*count;
        return;
    }
}

void FreeNodes(ObjectInstanceNode** head, ObjectInstanceNode** tail, int32_t* count)
{
    while (*head != nullptr) {
        ObjectInstanceNode* next = (*head)->next;
        MM_FREE(*head);
        *head = next;
    }
    *tail = nullptr;
    *count = 0;
}

} // namespace

CObjectDef::CObjectDef(int32_t index) : m_index(index) {}

CObjectDef::~CObjectDef() { Reset(); }

// The index and the child map stay, and the parent's child map is not touched; Object_Delete
// removes that entry beforehand.
void CObjectDef::Reset()
{
    MM_FREE(m_name);
    m_name = nullptr;
    m_parent = nullptr;
    m_spriteIndex = -1;
    m_flags = kObjectDefaultFlags;
    m_depth = 0;
    m_parentIndex = -1;
    m_maskIndex = -1;
    EmptyInstanceLists();
    const int32_t capacity = m_events.Capacity();
    m_events.Allocate(capacity > 0 ? capacity : 8);
    MM_FREE(m_physicsPoints);
    m_physicsPoints = nullptr;
    m_physicsPointCount = 0;
}

void CObjectDef::SetName(const char* name)
{
    // The old name is freed before the new one is copied, so `name` must not point into m_name.
    MM_FREE(m_name);
    m_name = name != nullptr && name[0] != '\0' ? String_Duplicate(name) : nullptr;
}

CObjectDef* CObjectDef::Parent() const
{
    // Before the parents are linked only the index is known, hence the lookup. An object naming
    // itself as parent counts as having none.
    if (m_parent != nullptr)
        return m_parent;
    return m_parentIndex != m_index ? Object_GetByIndex(m_parentIndex) : nullptr;
}

// An instance that already has a definition is refused, which keeps it at one node per list. For
// object 3 with parent 1, the instance gets three nodes: in the own list of 3 and in the
// with-children lists of 3 and 1.
void CObjectDef::AddInstance(CInstance* instance)
{
    if (instance == nullptr || instance->m_object != nullptr)
        return;
    instance->m_object = this;
    Append(&m_ownInstances.head, &m_ownInstances.tail, &m_ownInstances.count, instance);
    CObjectDef* object = this;
    for (int32_t depth = 0; object != nullptr && depth < kMaxObjectDepth; ++depth, object = object->Parent())
        Append(&object->m_instances, &object->m_instancesTail, &object->m_instanceCount, instance);
}

// `object` must be the definition the instance was added to, since its own list is searched just
// there. Clearing m_object at the end lets AddInstance accept the instance again.
void CObjectDef::RemoveInstance(CObjectDef* object, CInstance* instance)
{
    if (object == nullptr || instance == nullptr)
        return;
    UnlinkFrom(&object->m_ownInstances.head, &object->m_ownInstances.tail, &object->m_ownInstances.count, instance);
    for (int32_t depth = 0; object != nullptr && depth < kMaxObjectDepth; ++depth, object = object->Parent())
        UnlinkFrom(&object->m_instances, &object->m_instancesTail, &object->m_instanceCount, instance);
    instance->m_object = nullptr;
}

void CObjectDef::EmptyInstanceLists()
{
    // Only this definition's own instances lose their back pointer. Instances of descendants
    // merely lose their node here, because their m_object names another definition.
    for (ObjectInstanceNode* node = m_ownInstances.head; node != nullptr; node = node->next) {
        if (node->instance->m_object == this)
            node->instance->m_object = nullptr;
    }
    FreeNodes(&m_ownInstances.head, &m_ownInstances.tail, &m_ownInstances.count);
    FreeNodes(&m_instances, &m_instancesTail, &m_instanceCount);
}

CEvent* CObjectDef::GetEvent(int32_t type, int32_t subNumber) const { return m_events.Get(type, subNumber); }

CEvent* CObjectDef::GetOwnEvent(int32_t type, int32_t subNumber) const
{
    CEvent* event = m_events.Get(type, subNumber);
    // Inherited events sit in the same map, so the owner index tells them from the object's own.
    return event != nullptr && event->m_owner == m_index ? event : nullptr;
}

void CObjectDef::SetParentIndex(int32_t parentIndex)
{
    constexpr int32_t kMaxParentIndex = 999999;
    // The old link goes first, so the object never stands in two child maps.
    if (m_parent != nullptr)
        m_parent->m_children.Remove(m_index);
    m_parentIndex = parentIndex;
    m_parent = parentIndex >= 0 && parentIndex <= kMaxParentIndex ? Object_GetByIndex(parentIndex) : nullptr;
    if (m_parent != nullptr)
        m_parent->m_children.Insert(m_index, this);
}

// Follows the stored indices, so it works before parents are linked. The comparison precedes the
// lookup: with parent index 2 and no object 2, IsChildOf(2) is true and IsChildOf(1) is false.
bool CObjectDef::IsChildOf(int32_t index) const
{
    int32_t parent = m_parentIndex;
    for (int32_t depth = 0; parent != -1 && depth < kMaxObjectDepth; ++depth) {
        if (parent == index)
            return true;
        const CObjectDef* object = Object_GetByIndex(parent);
        if (object == nullptr)
            return false;
        parent = object->m_parentIndex;
    }
    return false;
}

void CObjectDef::MarkQueried()
{
    // An object already marked is not entered again, so a cycle cannot recurse forever.
    if ((m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0)
        return;
    m_flags |= OBJDEF_KEPT_IN_TREE;
    int32_t position = 0;
    int32_t key;
    while (auto* entry = m_children.NextUsed(&position, &key))
        entry->value->MarkQueried();
}

CObjectDef* Object_Add(int32_t index, const char* name, int32_t parentIndex)
{
    if (index < 0 || ObjectTable().Find(index) != nullptr)
        return nullptr;
    auto* object = new CObjectDef(index);
    object->m_name = String_Duplicate(name);
    object->m_parentIndex = parentIndex;
    if (!ObjectTable().Insert(index, object)) {
        delete object;
        return nullptr;
    }
    // Adding index 7 to an empty table gives 8, gaps included; adding 3 afterwards leaves it at 8.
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
            // The successor is read first because RemoveInstance frees this entry on its way up
            // the parent chain.
            ObjectInstanceNode* next = entry->next;
            if (entry->instance->m_object != nullptr)
                CObjectDef::RemoveInstance(entry->instance->m_object, entry->instance);
            entry = next;
        }
    });
    Instance_ForgetAllObjects();
    ObjectTable().Clear(CHASH_DELETE);
    g_ObjectSlotCount = 0;
    Event_FreeAll();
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
    // Equal indices are answered without a lookup: (5, 5) is true even when no object 5 exists,
    // while (-1, -1) is false.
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

bool Object_Delete(int32_t index)
{
    CObjectDef* object = Object_GetByIndex(index);
    if (object == nullptr)
        return false;
    // Unlink it from its parent's children and its children from it.
    if (CObjectDef* parent = object->m_parent)
        parent->m_children.Remove(index);
    int32_t position = 0;
    int32_t key;
    // The children keep their parent index, so Parent() still finds this object by lookup until it
    // leaves the table.
    while (auto* entry = object->m_children.NextUsed(&position, &key))
        entry->value->m_parent = nullptr;
    // This list also holds the descendants' instances, and they are detached too. It has to happen
    // before the table entry goes, since their chains pass through this object to its ancestors.
    for (ObjectInstanceNode* entry = object->m_instances; entry != nullptr;) {
        ObjectInstanceNode* next = entry->next;
        if (entry->instance->m_object != nullptr)
            CObjectDef::RemoveInstance(entry->instance->m_object, entry->instance);
        entry = next;
    }
    Instance_ForgetObject(object);
    ObjectTable().Delete(index, CHASH_DELETE);
    return true;
}

void Object_EmptyInstanceLists()
{
    // Every definition clears the back pointers of its own instances, so after the whole pass they
    // can be added again.
    ObjectTable().ForEach([](CHash<CObjectDef>::Node* node) { node->value->EmptyInstanceLists(); });
}
