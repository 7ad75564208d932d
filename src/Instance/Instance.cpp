#include "Instance/Instance.h"

#include <cmath>
#include <new>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Collision/Collision_Geometry.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance_PathState.h"
#include "Instance/ObjectDef.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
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
    CollisionTree_RemoveInstance(this);
    delete m_pathState;
    m_pathState = nullptr;
}

InstancePathTimelineState* CInstance::GetPathState()
{
    if (m_pathState == nullptr)
        m_pathState = new (std::nothrow) InstancePathTimelineState();
    return m_pathState;
}

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// Values within this distance of a whole number are taken as that number: the speeds of a
// direction that is a multiple of 90 degrees come out exact.
float Snap(double value)
{
    const double whole = std::round(value);
    return static_cast<float>(std::fabs(value - whole) < 1e-4 ? whole : value);
}

} // namespace

void CInstance::SetPosition(float x, float y)
{
    if (x == m_x && y == m_y)
        return;
    m_x = x;
    m_y = y;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
}

// Direction and speed from hspeed and vspeed (y grows downwards; 0 degrees points right).
static void DirectionFromSpeeds(CInstance* instance)
{
    const double h = instance->m_hspeed;
    const double v = instance->m_vspeed;
    instance->m_speed = static_cast<float>(std::sqrt(h * h + v * v));
    if (h == 0.0 && v == 0.0)
        return;
    double direction = std::atan2(-v, h) / kDegreesToRadians;
    if (direction < 0.0)
        direction += 360.0;
    instance->m_direction = Snap(direction);
}

static void SpeedsFromDirection(CInstance* instance)
{
    const double radians = instance->m_direction * kDegreesToRadians;
    instance->m_hspeed = Snap(instance->m_speed * std::cos(radians));
    instance->m_vspeed = Snap(-instance->m_speed * std::sin(radians));
}

void CInstance::SetHSpeed(float hspeed)
{
    m_hspeed = hspeed;
    DirectionFromSpeeds(this);
}

void CInstance::SetVSpeed(float vspeed)
{
    m_vspeed = vspeed;
    DirectionFromSpeeds(this);
}

void CInstance::SetDirection(float direction)
{
    double wrapped = std::fmod(static_cast<double>(direction), 360.0);
    if (wrapped < 0.0)
        wrapped += 360.0;
    m_direction = static_cast<float>(wrapped);
    SpeedsFromDirection(this);
}

void CInstance::SetSpeed(float speed)
{
    m_speed = speed;
    SpeedsFromDirection(this);
}

int32_t CInstance::GetAlarm(int32_t index) const
{
    return m_alarms[index >= 0 && index < kInstanceAlarmCount ? index : 0];
}

void CInstance::SetAlarm(int32_t index, int32_t value)
{
    m_alarms[index >= 0 && index < kInstanceAlarmCount ? index : 0] = value;
}

void CInstance::SetSpriteIndex(int32_t sprite)
{
    m_spriteIndex = sprite;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
}

void CInstance::SetMaskIndex(int32_t mask)
{
    m_maskIndex = mask;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
}

int32_t CInstance::GetImageNumber() const { return 0; }

void CInstance::SetImageXScale(float scale)
{
    m_imageXScale = scale;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
    UpdateSimpleDraw();
}

void CInstance::SetImageYScale(float scale)
{
    m_imageYScale = scale;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
    UpdateSimpleDraw();
}

void CInstance::SetImageAngle(float angle)
{
    m_imageAngle = angle;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
    UpdateSimpleDraw();
}

void CInstance::UpdateSimpleDraw()
{
    SetFlag(INSTANCE_SIMPLE_DRAW, m_imageXScale == 1.0f && m_imageYScale == 1.0f && m_imageAngle == 0.0f &&
                                      m_imageBlend == 0xFFFFFFu && m_imageAlpha == 1.0f);
}

static float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

void CInstance::SetPathPosition(float position)
{
    if (InstancePathTimelineState* state = GetPathState())
        state->pathPosition = Clamp01(position);
}

void CInstance::SetPathPositionPrevious(float position)
{
    if (InstancePathTimelineState* state = GetPathState())
        state->pathPositionPrevious = Clamp01(position);
}

void CInstance::SetPathEndAction(int32_t action)
{
    if (InstancePathTimelineState* state = GetPathState())
        state->pathEndAction = action;
}

void CInstance::ComputeBoundingBox()
{
    // From the mask sprite, scales and angle (Collision/Collision_Geometry.cpp).
    Compute_BoundingBox(this, true);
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
