// Operations on a whole instance: object change (two phases), copying, the physics body call
// points and the instance's record in saved games.
//
// Saved record, little-endian, s32/u32 4 bytes, f32 the 4 bytes of an IEEE single:
//   s32 id, u32 flags, s32 object_index, s32 sprite_index,
//   f32 image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha,
//   u32 image_blend, s32 mask_index, f32 depth,
//   f32 x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction,
//       gravity_direction, gravity, hspeed, vspeed,
//   s32 bbox_left, bbox_right, bbox_top, bbox_bottom, s32 persistent (0 or 1),
//   12 x s32 alarm,
//   s32 0 (no path/timeline record) or s32 1 then s32 path index, f32 position, f32 previous
//       position, f32 speed, f32 scale, f32 orientation, s32 end action, f32 x start,
//       f32 y start, s32 timeline index, f32 timeline previous position, f32 timeline
//       position, f32 timeline speed,
//   s32 layer,
//   s32 0 (no variables) or s32 count then count x {s32 variable id, value in the value save
//       format (Code/RValue_Compare.h)}.

#include <cstring>
#include <new>

#include "Base/Console.h"
#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue_Compare.h"
#include "Instance/Instance.h"
#include "Instance/Instance_PathState.h"
#include "Instance/ObjectDef.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_DepthChanges.h"
#include "Support/Support_Stream.h"

// ---- Object change -----------------------------------------------------------------------------

namespace {

bool IsPendingChange(const CInstance* instance)
{
    for (int32_t i = 0; i < g_ObjectChangeList.Count(); ++i) {
        if (g_ObjectChangeList.At(i) == instance)
            return true;
    }
    return false;
}

void DestroyPhysicsBody(CInstance* instance)
{
    if (instance->m_physicsBody == nullptr)
        return;
    if (Instance_GetServices().physicsDestroyBody != nullptr)
        Instance_GetServices().physicsDestroyBody(instance, instance->m_physicsBody);
    instance->m_physicsBody = nullptr;
}

} // namespace

void CInstance::ChangeObject(int32_t objectIndex)
{
    if (!IsPendingChange(this))
        g_ObjectChangeList.Add(this);
    m_instanceFlags |= INSTANCE_OBJECT_CHANGED;
    m_objectIndex = objectIndex;
    // A second change before the first completes keeps the object whose lists hold the instance.
    if (m_pendingObject == nullptr)
        m_pendingObject = m_objectDef;
    m_objectDef = Object_GetByIndex(objectIndex);
    CObjectDef* object = m_objectDef;
    if (object == nullptr)
        return;
    m_maskIndex = object->m_maskIndex;
    const bool version1 = !g_Version2Runtime.load(std::memory_order_relaxed);
    if (version1)
        m_depth = static_cast<float>(object->m_depth);
    Instance_TakeObjectFlags(this, object);
    SetSpriteIndex(object->m_spriteIndex);
    if (version1)
        PtrList_AddUnique(&g_DepthChangeList, this);
    DestroyPhysicsBody(this);
    if (object->m_usesPhysics)
        CreatePhysicsBody(g_CurrentRoom);
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::CompleteObjectChange()
{
    // The lists that hold the instance are those of the object before the change.
    if (m_object != nullptr)
        CObjectDef::RemoveInstance(m_object, this);
    m_pendingObject = nullptr;
    if (m_objectDef != nullptr)
        m_objectDef->AddInstance(this);
    if ((m_instanceFlags & INSTANCE_DEACTIVATED) == 0 && m_roomList != nullptr && g_CurrentRoom != nullptr &&
        m_roomList == &g_CurrentRoom->m_active)
        m_roomList->InsertByDepth(this);
}

void Instance_CompleteObjectChanges()
{
    // Completing a change never adds to the list, but walk by index all the same.
    for (int32_t i = 0; i < g_ObjectChangeList.Count(); ++i) {
        CInstance* instance = g_ObjectChangeList.At(i);
        instance->CompleteObjectChange();
        instance->m_instanceFlags &= ~INSTANCE_OBJECT_CHANGED;
    }
    g_ObjectChangeList.Clear();
}

// ---- Copy --------------------------------------------------------------------------------------

void CInstance::CopyFrom(const CInstance* source, bool link)
{
    if (source == nullptr || source == this)
        return;
    if (m_object != nullptr)
        CObjectDef::RemoveInstance(m_object, this);
    m_pendingObject = nullptr;
    m_framesSeen = -1.0f;

    m_id = source->m_id;
    m_spriteIndex = source->m_spriteIndex;
    m_sequencePosition = source->m_sequencePosition;
    m_sequencePositionPrevious = source->m_sequencePositionPrevious;
    m_sequenceSpeed = source->m_sequenceSpeed;
    m_imageIndex = source->m_imageIndex;
    m_imageSpeed = source->m_imageSpeed;
    m_imageXScale = source->m_imageXScale;
    m_imageYScale = source->m_imageYScale;
    m_imageAngle = source->m_imageAngle;
    m_imageAlpha = source->m_imageAlpha;
    m_imageBlend = source->m_imageBlend;
    m_maskIndex = source->m_maskIndex;
    m_depth = source->m_depth;
    m_x = source->m_x;
    m_y = source->m_y;
    m_xstart = source->m_xstart;
    m_ystart = source->m_ystart;
    m_xprevious = source->m_xprevious;
    m_yprevious = source->m_yprevious;
    m_direction = source->m_direction;
    m_speed = source->m_speed;
    m_friction = source->m_friction;
    m_gravityDirection = source->m_gravityDirection;
    m_gravity = source->m_gravity;
    m_hspeed = source->m_hspeed;
    m_vspeed = source->m_vspeed;
    SetFlag(INSTANCE_BBOX_DIRTY, (source->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0);
    if ((m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        MarkCollisionDirty();
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_objectIndex = source->m_objectIndex;
    m_objectDef = source->m_objectDef;
    if (link && m_objectDef != nullptr)
        m_objectDef->AddInstance(this);
    std::memcpy(m_alarms, source->m_alarms, sizeof m_alarms);

    // New cells holding the source's values: strings, arrays and structs by reference.
    ObjectPropertyMap::CopyFrom(this, const_cast<CInstance*>(source));

    m_instanceFlags = source->m_instanceFlags;
    if (source->m_pathState != nullptr) {
        if (InstancePathTimelineState* state = GetPathState()) {
            *state = *source->m_pathState;
            SetPathPosition(state->pathPosition);
            SetPathPositionPrevious(state->pathPositionPrevious);
        }
    } else {
        // A copy has the source's path and timeline: none.
        delete m_pathState;
        m_pathState = nullptr;
    }
    m_creationCode = source->m_creationCode;
    m_preCreateCode = source->m_preCreateCode;
    m_layerId = source->m_layerId;

    // The skeleton's pose, animation tracks, skin and attachments go with the copy, which then
    // animates on its own.
    if (m_skeleton != nullptr && g_InstanceSkeletonFree != nullptr)
        g_InstanceSkeletonFree(m_skeleton);
    m_skeleton = source->m_skeleton != nullptr && g_InstanceSkeletonCopy != nullptr
                     ? g_InstanceSkeletonCopy(source->m_skeleton)
                     : nullptr;
}

// ---- Physics body ------------------------------------------------------------------------------

void CInstance::CreatePhysicsBody(CRoom* room)
{
    if (m_objectDef == nullptr || !m_objectDef->m_usesPhysics || room == nullptr)
        return;
    const InstanceServices& services = Instance_GetServices();
    if (services.physicsCreateBody == nullptr)
        return;
    // A body made again replaces the old one instead of leaking it in the world.
    DestroyPhysicsBody(this);
    m_physicsBody = services.physicsCreateBody(this, room);
}

void CInstance::RemovePhysicsBody() { DestroyPhysicsBody(this); }

void CInstance::RecreatePhysicsBody(CRoom* room)
{
    DestroyPhysicsBody(this);
    if (m_objectDef != nullptr && m_objectDef->m_usesPhysics)
        CreatePhysicsBody(room);
}

// ---- Saved record --------------------------------------------------------------------------------

namespace {

void WriteU32(CByteStream* buffer, uint32_t value) { buffer->WriteInt32(static_cast<int32_t>(value)); }

void WriteF32(CByteStream* buffer, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(buffer, bits);
}

// Reads fixed-size fields; the first one that does not fit in what remains makes the reader
// fail, and every later read answers 0.
class RecordReader
{
public:
    explicit RecordReader(CByteStream* buffer) : m_buffer(buffer) {}

    bool Ok() const { return m_ok; }
    int64_t Remaining() const
    {
        return static_cast<int64_t>(m_buffer->GetSize()) - static_cast<int64_t>(m_buffer->GetPosition());
    }
    int32_t S32()
    {
        if (!m_ok || Remaining() < 4) {
            m_ok = false;
            return 0;
        }
        return m_buffer->ReadInt32();
    }
    uint32_t U32() { return static_cast<uint32_t>(S32()); }
    float F32()
    {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void Fail() { m_ok = false; }

private:
    CByteStream* m_buffer;
    bool m_ok = true;
};

struct SavedVariable
{
    int32_t id;
    RValue value;
};

// The whole record, read before anything of the instance changes.
struct SavedRecord
{
    int32_t id;
    uint32_t flags;
    int32_t objectIndex;
    int32_t spriteIndex;
    float imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha;
    uint32_t imageBlend;
    int32_t maskIndex;
    float depth;
    float x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravityDirection, gravity, hspeed,
        vspeed;
    int32_t bboxLeft, bboxRight, bboxTop, bboxBottom;
    int32_t persistent;
    int32_t alarms[kInstanceAlarmCount];
    bool hasPathState;
    InstancePathTimelineState pathState;
    int32_t layer;
    bool hasVariables;
    int32_t variableCount;
    SavedVariable* variables; // memory manager block of variableCount entries
};

void FreeVariables(SavedRecord* record, int32_t read)
{
    for (int32_t i = 0; i < read; ++i)
        RValue_Free(&record->variables[i].value);
    MM_FREE(record->variables);
    record->variables = nullptr;
}

// Fills the record; false for a damaged or truncated one (nothing is left allocated then).
bool ReadRecord(CByteStream* buffer, SavedRecord* record)
{
    RecordReader in(buffer);
    record->id = in.S32();
    record->flags = in.U32();
    record->objectIndex = in.S32();
    record->spriteIndex = in.S32();
    record->imageIndex = in.F32();
    record->imageSpeed = in.F32();
    record->imageXScale = in.F32();
    record->imageYScale = in.F32();
    record->imageAngle = in.F32();
    record->imageAlpha = in.F32();
    record->imageBlend = in.U32();
    record->maskIndex = in.S32();
    record->depth = in.F32();
    for (float* field : {&record->x, &record->y, &record->xstart, &record->ystart, &record->xprevious,
                         &record->yprevious, &record->direction, &record->speed, &record->friction,
                         &record->gravityDirection, &record->gravity, &record->hspeed, &record->vspeed})
        *field = in.F32();
    record->bboxLeft = in.S32();
    record->bboxRight = in.S32();
    record->bboxTop = in.S32();
    record->bboxBottom = in.S32();
    record->persistent = in.S32();
    for (int32_t& alarm : record->alarms)
        alarm = in.S32();
    record->hasPathState = in.S32() != 0;
    if (record->hasPathState) {
        InstancePathTimelineState& path = record->pathState;
        path.pathIndex = in.S32();
        path.pathPosition = in.F32();
        path.pathPositionPrevious = in.F32();
        path.pathSpeed = in.F32();
        path.pathScale = in.F32();
        path.pathOrientation = in.F32();
        path.pathEndAction = in.S32();
        path.pathXStart = in.F32();
        path.pathYStart = in.F32();
        path.timelineIndex = in.S32();
        path.timelinePositionPrevious = in.F32();
        path.timelinePosition = in.F32();
        path.timelineSpeed = in.F32();
    }
    record->layer = in.S32();
    record->variableCount = in.S32();
    record->hasVariables = record->variableCount != 0;
    record->variables = nullptr;
    if (!in.Ok())
        return false;
    // Every variable takes at least its id and a value's kind word.
    if (record->variableCount < 0 || record->variableCount > in.Remaining() / 8)
        return false;
    if (record->variableCount == 0)
        return true;
    record->variables = static_cast<SavedVariable*>(
        MM_ALLOC(sizeof(SavedVariable) * static_cast<size_t>(record->variableCount), false));
    if (record->variables == nullptr)
        return false;
    for (int32_t i = 0; i < record->variableCount; ++i) {
        SavedVariable& variable = record->variables[i];
        variable.id = in.S32();
        variable.value = RValue_MakeUndefined();
        if (!in.Ok() || variable.id < 0 || !RValue_ReadFromBuffer(&variable.value, buffer)) {
            FreeVariables(record, i + 1);
            return false;
        }
    }
    return true;
}

} // namespace

void CInstance::WriteToBuffer(CByteStream* buffer)
{
    if (buffer == nullptr)
        return;
    if ((m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        ComputeBoundingBox();
    buffer->WriteInt32(m_id);
    WriteU32(buffer, m_instanceFlags);
    buffer->WriteInt32(m_objectIndex);
    buffer->WriteInt32(m_spriteIndex);
    for (float value : {m_imageIndex, m_imageSpeed, m_imageXScale, m_imageYScale, m_imageAngle, m_imageAlpha})
        WriteF32(buffer, value);
    WriteU32(buffer, m_imageBlend);
    buffer->WriteInt32(m_maskIndex);
    WriteF32(buffer, m_depth);
    for (float value : {m_x, m_y, m_xstart, m_ystart, m_xprevious, m_yprevious, m_direction, m_speed, m_friction,
                        m_gravityDirection, m_gravity, m_hspeed, m_vspeed})
        WriteF32(buffer, value);
    for (int32_t value : {m_bboxLeft, m_bboxRight, m_bboxTop, m_bboxBottom})
        buffer->WriteInt32(value);
    buffer->WriteInt32((m_instanceFlags & INSTANCE_PERSISTENT) != 0 ? 1 : 0);
    for (int32_t alarm : m_alarms)
        buffer->WriteInt32(alarm);
    if (const InstancePathTimelineState* path = m_pathState) {
        buffer->WriteInt32(1);
        buffer->WriteInt32(path->pathIndex);
        WriteF32(buffer, path->pathPosition);
        WriteF32(buffer, path->pathPositionPrevious);
        WriteF32(buffer, path->pathSpeed);
        WriteF32(buffer, path->pathScale);
        WriteF32(buffer, path->pathOrientation);
        buffer->WriteInt32(path->pathEndAction);
        WriteF32(buffer, path->pathXStart);
        WriteF32(buffer, path->pathYStart);
        buffer->WriteInt32(path->timelineIndex);
        WriteF32(buffer, path->timelinePositionPrevious);
        WriteF32(buffer, path->timelinePosition);
        WriteF32(buffer, path->timelineSpeed);
    } else {
        buffer->WriteInt32(0);
    }
    buffer->WriteInt32(m_layerId);
    if (m_properties == nullptr) {
        buffer->WriteInt32(0);
        return;
    }
    buffer->WriteInt32(m_properties->Count());
    int32_t position = 0;
    int32_t id = 0;
    while (auto* entry = m_properties->NextUsed(&position, &id)) {
        buffer->WriteInt32(id);
        RValue_WriteToBuffer(entry->value, buffer);
    }
}

bool CInstance::ReadFromBuffer(CByteStream* buffer, bool registerIds)
{
    if (buffer == nullptr)
        return false;
    SavedRecord record;
    if (!ReadRecord(buffer, &record)) {
        g_DebugConsole->Output("%s", "Saved instance record is damaged or truncated, instance left unchanged\n");
        return false;
    }

    const uint32_t onLayer = m_instanceFlags & INSTANCE_ON_LAYER;
    m_id = record.id;
    if (registerIds)
        Instance_AddToIdHash(record.id, this);
    SetObjectIndex(record.objectIndex, registerIds && (record.flags & INSTANCE_DEACTIVATED) == 0);
    // The flags of the record stand as saved: the object's solid, visible and persistent
    // settings do not overrule what the instance had.
    m_instanceFlags = (record.flags & ~static_cast<uint32_t>(INSTANCE_ON_LAYER)) | onLayer;
    m_framesSeen = -1.0f;
    m_spriteIndex = record.spriteIndex;
    m_imageIndex = record.imageIndex;
    m_imageSpeed = record.imageSpeed;
    m_imageXScale = record.imageXScale;
    m_imageYScale = record.imageYScale;
    m_imageAngle = record.imageAngle;
    m_imageAlpha = record.imageAlpha;
    m_imageBlend = record.imageBlend;
    m_maskIndex = record.maskIndex;
    m_depth = record.depth;
    m_x = record.x;
    m_y = record.y;
    m_xstart = record.xstart;
    m_ystart = record.ystart;
    m_xprevious = record.xprevious;
    m_yprevious = record.yprevious;
    m_direction = record.direction;
    m_speed = record.speed;
    m_friction = record.friction;
    m_gravityDirection = record.gravityDirection;
    m_gravity = record.gravity;
    m_hspeed = record.hspeed;
    m_vspeed = record.vspeed;
    m_bboxLeft = record.bboxLeft;
    m_bboxRight = record.bboxRight;
    m_bboxTop = record.bboxTop;
    m_bboxBottom = record.bboxBottom;
    SetFlag(INSTANCE_PERSISTENT, record.persistent != 0);
    std::memcpy(m_alarms, record.alarms, sizeof m_alarms);
    if (record.hasPathState) {
        if (InstancePathTimelineState* state = GetPathState()) {
            *state = record.pathState;
            SetPathPosition(state->pathPosition);
            SetPathPositionPrevious(state->pathPositionPrevious);
        }
    }
    m_layerId = record.layer;
    if (record.variables != nullptr) {
        GCContextScope context(this);
        for (int32_t i = 0; i < record.variableCount; ++i) {
            RValue* cell = GetOwnCell(record.variables[i].id);
            RValue_Copy(cell, &record.variables[i].value);
        }
        FreeVariables(&record, record.variableCount);
    }
    MarkCollisionDirty();
    return true;
}
