// The firing of asynchronous events: the shell's side of the queue in Code/Async_Queue.cpp. The
// queue's pump hands each finished record's event number here, and it reaches the sequences'
// broadcast and every live instance listening to that "other" event.
#include "Run/Run_AsyncEvents.h"

#include <cstdint>
#include <vector>

#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"

namespace {

constexpr int32_t kAsyncFirstEvent = 60;
constexpr int32_t kAsyncLastEvent = 75;
constexpr int32_t kAsyncSkippedEvent = 65;

void (*s_eventBroadcast)(int32_t eventNumber) = nullptr;

} // namespace

void Async_SetEventBroadcast(void (*broadcast)(int32_t eventNumber)) { s_eventBroadcast = broadcast; }

void AsyncFireEvent(int32_t eventNumber)
{
    if (eventNumber < kAsyncFirstEvent || eventNumber > kAsyncLastEvent || eventNumber == kAsyncSkippedEvent)
        return;
    if (s_eventBroadcast != nullptr)
        s_eventBroadcast(eventNumber);
    // Instances made by the events of this firing are newer than the mark and wait for the
    // next one. The instances are gathered by id before any event runs, so an event that
    // destroys or frees another instance cannot leave the walk on a freed list node.
    const uint64_t mark = Instance_TakePassMark();
    const int32_t count = ObjectLists_Count(EVENT_OTHER, eventNumber);
    const int32_t* objects = ObjectLists_Get(EVENT_OTHER, eventNumber);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i) {
        const CObjectDef* object = Object_GetByIndex(objects[i]);
        if (object == nullptr)
            continue;
        ids.clear();
        for (const ObjectInstanceNode* node = object->m_ownInstances.head; node != nullptr; node = node->next) {
            const CInstance* instance = node->instance;
            if (instance != nullptr && instance->IsLive() && instance->m_creationSerial <= mark)
                ids.push_back(instance->m_id);
        }
        for (int32_t id : ids) {
            CInstance* instance = Instance_Lookup(id);
            if (instance == nullptr || !instance->IsLive() || instance->m_objectIndex != objects[i])
                continue;
            Event_PerformForInstance(instance, instance, EVENT_OTHER, eventNumber);
        }
    }
}
