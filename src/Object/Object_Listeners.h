#pragma once
// The walk every event pass makes: the instances of each object listening to one event, in the
// order of the event-to-object list, each object's own instances (children are listed
// themselves). An instance made by an event of the pass is newer than the pass's mark and waits
// for the next pass; instances not live are skipped. `visit` may destroy the instance it is given.

#include <cstdint>

#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"

template <typename Visit>
void ObjectLists_ForEachListener(int32_t type, int32_t subNumber, uint64_t mark, Visit&& visit)
{
    const int32_t count = ObjectLists_Count(type, subNumber);
    const int32_t* objects = ObjectLists_Get(type, subNumber);
    for (int32_t i = 0; i < count; ++i) {
        CObjectDef* object = Object_GetByIndex(objects[i]);
        if (object == nullptr)
            continue;
        for (ObjectInstanceNode* node = object->m_ownInstances.head; node != nullptr;) {
            ObjectInstanceNode* next = node->next;
            CInstance* instance = node->instance;
            // The next node was asked for one step ago: its instance can be asked for now.
            if (next != nullptr) {
                Prefetch_Line(next->next);
                Instance_PrefetchStep(instance, next->instance);
            }
            if (instance != nullptr && (instance->m_instanceFlags & kInstanceNotLive) == 0 &&
                instance->m_creationSerial <= mark)
                visit(instance);
            node = next;
        }
    }
}
