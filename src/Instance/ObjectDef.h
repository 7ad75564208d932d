#pragma once
// Object definitions: the objects of the game by object index, with the instance lists that
// targets naming an object walk. An object's instance list holds its own instances and those
// of every descendant, in the order they joined.

#include <cstdint>

class CInstance;

struct ObjectInstanceNode
{
    ObjectInstanceNode* next;
    CInstance* instance;
};

class CObjectDef
{
public:
    char* m_name = nullptr;
    int32_t m_index = -1;
    // An index naming no object when the object has no parent.
    int32_t m_parentIndex = -1;
    ObjectInstanceNode* m_instances = nullptr;
    ObjectInstanceNode* m_instancesTail = nullptr;
    int32_t m_instanceCount = 0;

    // The parent definition, or null.
    CObjectDef* Parent() const;
    // Appends the instance to this object's list and to every ancestor's.
    void AddInstance(CInstance* instance);
    // Unlinks the instance from the lists of the object and of its ancestors.
    static void RemoveInstance(CObjectDef* object, CInstance* instance);
};

// The number of object indices the table can hold (one past the highest index added).
extern int32_t g_ObjectSlotCount;

// Adds an object definition; null when the index is negative or already taken.
CObjectDef* Object_Add(int32_t index, const char* name, int32_t parentIndex);
// Frees every definition; instances still attached are detached first.
void Object_FreeAll();
CObjectDef* Object_GetByIndex(int32_t index);
bool Object_Exists(int32_t index);
// The object's name, or "<undefined>".
const char* Object_GetName(int32_t index);
// True when the object is `ancestor` or descends from it.
bool Object_IsA(int32_t objectIndex, int32_t ancestor);
