#include "Instance/Instance.h"

#include <new>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Instance/Instance_PathState.h"
#include "Instance/ObjectDef.h"
#include "Platform/Hash.h"
#include "Room/Room_Main.h"

namespace {

constexpr int32_t kInstanceTableBuckets = 1024;

CHash<CInstance>& InstanceTable()
{
    static CHash<CInstance> table(kInstanceTableBuckets);
    return table;
}

} // namespace

uint64_t g_CreationCounter = 0;

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex)
    : ZVObjectBase(Variable_GetInstanceCount(), VALUE_UNSET), m_id(id), m_objectIndex(objectIndex), m_x(x), m_y(y)
{
    m_kindIndex = OBJECT_KIND_INSTANCE;
    m_creationSerial = g_CreationCounter;
    GC_RegisterObject(this);
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
    // One instance per id: a second one would make the table hand out the wrong instance.
    if (id != 0 && InstanceTable().Find(id) == nullptr)
        m_registered = InstanceTable().Insert(id, this);
    if (CObjectDef* object = Object_GetByIndex(objectIndex))
        object->AddInstance(this);
}

CInstance::~CInstance()
{
    if (m_registered) {
        InstanceTable().Delete(m_id, CHASH_KEEP);
        m_registered = false;
    }
    if (m_object != nullptr)
        CObjectDef::RemoveInstance(m_object, this);
    if (m_roomList != nullptr)
        m_roomList->Unlink(this);
    g_ObjectChangeList.Remove(this);
    g_ActivationList.Remove(this);
    delete m_pathState;
    m_pathState = nullptr;
}

InstancePathTimelineState* CInstance::GetPathState()
{
    if (m_pathState == nullptr)
        m_pathState = new (std::nothrow) InstancePathTimelineState();
    return m_pathState;
}

CInstance* Instance_Lookup(int32_t id) { return InstanceTable().Find(id); }

CInstance* Instance_FindById(int32_t id)
{
    if (id < 0)
        return nullptr;
    CInstance* instance = Instance_Lookup(id);
    return instance != nullptr && instance->IsLive() ? instance : nullptr;
}

int32_t Instance_Count() { return InstanceTable().Count(); }
