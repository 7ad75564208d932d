/*
 * Supplies the callbacks by which variable access and with blocks look up and walk instances, so
 * that those callers need not know the lists themselves. The visit functions share one protocol:
 * they hand live instances to the visitor and stop as soon as it answers false, passing that false
 * on to their own caller. Instance_AccessServices only packs the function pointers; the state
 * behind them is the current room, the objects' instance lists and the two pending lists.
 */
#include "Instance/Instance_Access.h"

#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Room/Room_Main.h"

namespace {

CInstance* FindUndestroyed(int32_t id)
{
    CInstance* instance = Instance_Lookup(id);
    return instance != nullptr && !instance->IsDestroyed() ? instance : nullptr;
}

bool VisitRoom(InstanceVisit visit, void* context)
{
    // Without a room the answer is false, the same as when a visitor stops the walk.
    if (g_CurrentRoom == nullptr)
        return false;
    if (visit == nullptr)
        return true;
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr;) {
        // The link is read before the visitor runs, because the visitor may take the instance off
        // the list.
        CInstance* next = instance->m_roomNext;
        if (instance->IsLive() && !visit(context, instance))
            return false;
        instance = next;
    }
    return true;
}

bool VisitObject(int32_t objectIndex, InstanceVisit visit, void* context)
{
    // An index that names no object visits nothing and still answers true, so the caller carries
    // on.
    if (const CObjectDef* object = Object_GetByIndex(objectIndex)) {
        for (const ObjectInstanceNode* node = object->m_instances; node != nullptr;) {
            const ObjectInstanceNode* next = node->next;
            if (node->instance->IsLive() && !visit(context, node->instance))
                return false;
            node = next;
        }
    }
    return true;
}

bool Matches(const CInstance* instance, int32_t objectIndex, InstanceMatch match)
{
    if (instance == nullptr || !instance->IsLive())
        return false;
    return match == INSTANCE_MATCH_OBJECT_EXACTLY ? instance->m_objectIndex == objectIndex
                                                  : Object_IsA(instance->m_objectIndex, objectIndex);
}

bool VisitPendingList(const CInstancePendingList& pending, int32_t objectIndex, InstanceMatch match,
                      InstanceVisit visit, void* context)
{
    // Count is asked again on each round, so the loop follows a list that changes while visitors
    // run.
    for (int32_t i = 0; i < pending.Count(); ++i) {
        CInstance* instance = pending.At(i);
        if (Matches(instance, objectIndex, match) && !visit(context, instance))
            return false;
    }
    return true;
}

bool VisitPending(int32_t objectIndex, InstanceMatch match, bool activation, InstanceVisit visit, void* context)
{
    if (!VisitPendingList(g_ObjectChangeList, objectIndex, match, visit, context))
        return false;
    return !activation || VisitPendingList(g_ActivationList, objectIndex, match, visit, context);
}

bool ObjectExists(int32_t objectIndex) { return Object_GetByIndex(objectIndex) != nullptr; }

const char* ObjectName(int32_t objectIndex)
{
    const CObjectDef* object = Object_GetByIndex(objectIndex);
    return object != nullptr ? object->m_name : nullptr;
}

int32_t ObjectIndexOf(const CInstance* instance) { return instance->m_objectIndex; }

} // namespace

InstanceAccessServices Instance_AccessServices()
{
    InstanceAccessServices services;
    services.findLive = Instance_FindById;
    services.findUndestroyed = FindUndestroyed;
    services.visitRoom = VisitRoom;
    services.visitObject = VisitObject;
    services.visitPending = VisitPending;
    services.objectExists = ObjectExists;
    services.objectName = ObjectName;
    services.objectIndexOf = ObjectIndexOf;
    return services;
}
