#pragma once
// Object definitions: the objects of the game by object index, with their event maps and the
// instance lists that targets naming an object walk. An object keeps two lists: its own
// instances (m_ownInstances) and those together with every descendant's (m_instances), both in
// the order they joined.
//
// The OBJT reader, the parent links and the merge of inherited events live in
// Object/Object_Class.h; event dispatch in Object/Object_Events.h.

#include <cstdint>

#include "Object/Object_EventMap.h"
#include "Platform/Hash.h"

class CInstance;

struct ObjectInstanceNode
{
    ObjectInstanceNode* next;
    CInstance* instance;
};

// A singly linked list of instances {head, tail, count}.
struct ObjectInstanceList
{
    ObjectInstanceNode* head = nullptr;
    ObjectInstanceNode* tail = nullptr;
    int32_t count = 0;
};

// The flag word of a definition (ObjectFlags of the object model is a different word).
enum ObjectDefFlags : uint32_t
{
    OBJDEF_SOLID = 0x1,
    OBJDEF_VISIBLE = 0x2,
    OBJDEF_PERSISTENT = 0x4,
    OBJDEF_COLLISION_EVENTS = 0x8,
    OBJDEF_MAY_ENTER_TREE = 0x10,
    OBJDEF_KEPT_IN_TREE = 0x20,
    OBJDEF_EVENTS_INHERITED = 0x40,
};
constexpr uint32_t kObjectDefaultFlags = OBJDEF_VISIBLE | OBJDEF_MAY_ENTER_TREE;

struct ObjectPhysicsPoint
{
    float x;
    float y;
};

class CObjectDef
{
public:
    // An empty definition with default settings, its event map (capacity 8) and child map.
    explicit CObjectDef(int32_t index = -1);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    char* m_name = nullptr;
    int32_t m_index = -1;
    // An index naming no object when the object has no parent.
    int32_t m_parentIndex = -1;
    // The with-children list: instances of this object and of every descendant.
    ObjectInstanceNode* m_instances = nullptr;
    ObjectInstanceNode* m_instancesTail = nullptr;
    int32_t m_instanceCount = 0;

    // ---- Definition data ----------------------------------------------------------------------
    ObjectInstanceList m_ownInstances;
    // Set when the parents are linked (Object_LinkParents); null before or without parent.
    CObjectDef* m_parent = nullptr;
    CHashMap<int32_t, CObjectDef*> m_children{4};
    EventMap m_events{8};
    uint32_t m_flags = kObjectDefaultFlags;
    int32_t m_spriteIndex = -1;
    int32_t m_depth = 0;
    int32_t m_maskIndex = -1;
    // Physics settings.
    ObjectPhysicsPoint* m_physicsPoints = nullptr; // owned
    int32_t m_physicsPointCount = 0;
    bool m_usesPhysics = false;
    bool m_physicsSensor = false;
    bool m_physicsAwake = false;
    bool m_physicsKinematic = false;
    int32_t m_physicsShape = 0;
    int32_t m_physicsGroup = 0;
    float m_physicsDensity = 0.0f;
    float m_physicsRestitution = 0.0f;
    float m_physicsLinearDamping = 0.0f;
    float m_physicsAngularDamping = 0.0f;
    float m_physicsFriction = 0.0f;

    // The parent definition, or null: the linked parent, else the object of the parent index.
    CObjectDef* Parent() const;
    // Appends the instance to this object's own list and to every ancestor's with-children list.
    void AddInstance(CInstance* instance);
    // Unlinks the instance from the lists of the object and of its ancestors.
    static void RemoveInstance(CObjectDef* object, CInstance* instance);
    // Empties both instance lists (nodes freed, instances untouched).
    void EmptyInstanceLists();

    // Back to the defaults: no name, no parent, sprite and mask -1, flags 0x12, depth 0, no
    // instances, no events, no physics points.
    void Reset();
    // A heap copy of the text; null or empty text leaves no name.
    void SetName(const char* name);

    // The event under (type, sub-number), own or inherited; null when missing.
    CEvent* GetEvent(int32_t type, int32_t subNumber) const;
    // The event only when this object defined it.
    CEvent* GetOwnEvent(int32_t type, int32_t subNumber) const;
    bool HasEvent(int32_t type, int32_t subNumber) const { return GetEvent(type, subNumber) != nullptr; }
    // Stores the parent index and links the parent of an index from 0 to 999999 (null when no
    // object has it; also for any other index). The parents' child maps follow the change.
    void SetParentIndex(int32_t parentIndex);
    // True when the object of `index` is this object's parent or a further ancestor.
    bool IsChildOf(int32_t index) const;
    // Sets 0x20 on this object and every descendant unless 0x08 or 0x20 is set already.
    void MarkQueried();

    // The merge of the ancestors' events into this object's map (see Object_Class.cpp).
    void RemoveInheritedEvents();
    void CopyAncestorEvents();
    void InheritEvents();
};

// The number of object indices in use: the OBJT entry count (empty entries included) and the
// objects made since, or one past the highest index added by Object_Add.
extern int32_t g_ObjectSlotCount;

// Adds an object definition; null when the index is negative or already taken.
CObjectDef* Object_Add(int32_t index, const char* name, int32_t parentIndex);
// Frees every definition and every event record; instances still attached are detached first.
void Object_FreeAll();
CObjectDef* Object_GetByIndex(int32_t index);
bool Object_Exists(int32_t index);
// The object's name, or "<undefined>".
const char* Object_GetName(int32_t index);
// True when the object is `ancestor` or descends from it.
bool Object_IsA(int32_t objectIndex, int32_t ancestor);
