#pragma once
// Game instances: the objects a room holds and that scripts name by instance id or by object
// index. An instance is a ZVObjectBase of kind OBJECT_KIND_INSTANCE whose variables are the
// object's cells like any struct's; on top of that it carries its instance id, its object
// index and its instance flags, and it sits on its object's instance lists and, while it is
// in a room, on that room's active list.
//
// Instances are found by id through one table (CHash by id). An instance is live while it is
// neither destroyed nor deactivated; variable targets, with-iterations and instance searches
// only see live instances.

#include <cstdint>

#include "Code/Object.h"
#include "Instance/Instance_ListLink.h"
#include "Instance/Instance_PathState.h"

class CObjectDef;
struct InstanceList;

enum InstanceFlags : uint32_t
{
    INSTANCE_DESTROYED = 0x1,
    INSTANCE_DEACTIVATED = 0x2,
    INSTANCE_BBOX_DIRTY = 0x8,
    INSTANCE_VISIBLE = 0x10,
    INSTANCE_SOLID = 0x20,
    INSTANCE_PERSISTENT = 0x40,
    INSTANCE_ON_LAYER = 0x400,
    INSTANCE_TIMELINE_RUNNING = 0x800,
    INSTANCE_TIMELINE_LOOP = 0x1000,
    INSTANCE_SIMPLE_DRAW = 0x4000,
    INSTANCE_IN_COLLISION_TREE = 0x8000,
    INSTANCE_IN_SEQUENCE = 0x20000,
    INSTANCE_OBJECT_CHANGED = 0x40000,
};

constexpr uint32_t kInstanceNotLive = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
constexpr int32_t kInstanceAlarmCount = 12;

class CInstance : public ZVObjectBase
{
public:
    // A new instance of the object (registered with the collector). An id other than 0 enters
    // it in the instance-id table unless another instance holds that id; an object index naming
    // an existing object puts it on that object's instance lists. The temporary instance on
    // which extensions initialise has everything 0.
    CInstance(float x, float y, int32_t id, int32_t objectIndex);
    ~CInstance() override;

    bool IsLive() const { return (m_instanceFlags & kInstanceNotLive) == 0; }
    bool IsDestroyed() const { return (m_instanceFlags & INSTANCE_DESTROYED) != 0; }
    void SetFlag(uint32_t flag, bool on) { m_instanceFlags = on ? (m_instanceFlags | flag) : (m_instanceFlags & ~flag); }

    // Position and motion. SetPosition marks the bounding box dirty only when x or y changes;
    // the speed setters keep hspeed/vspeed and direction/speed in step.
    void SetPosition(float x, float y);
    void SetHSpeed(float hspeed);
    void SetVSpeed(float vspeed);
    void SetDirection(float direction);
    void SetSpeed(float speed);
    // Alarm i (0 .. 11; any other index means alarm 0).
    int32_t GetAlarm(int32_t index) const;
    void SetAlarm(int32_t index, int32_t value);
    void SetSpriteIndex(int32_t sprite);
    void SetMaskIndex(int32_t mask);
    float GetImageIndex() const { return m_imageIndex; }
    // The sprite's image count; 0 without a sprite.
    int32_t GetImageNumber() const;
    void SetImageXScale(float scale);
    void SetImageYScale(float scale);
    void SetImageAngle(float angle);
    // Simple drawing: scales 1, angle 0, blend white and alpha 1, compared exactly.
    void UpdateSimpleDraw();
    void SetPathPosition(float position);         // clamped to 0 .. 1
    void SetPathPositionPrevious(float position); // clamped to 0 .. 1
    void SetPathEndAction(int32_t action);
    // Recomputes the bounding box and clears the dirty flag.
    void ComputeBoundingBox();

    uint32_t m_instanceFlags = INSTANCE_VISIBLE;
    int32_t m_id = 0;
    int32_t m_objectIndex = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_xprevious = 0.0f;
    float m_yprevious = 0.0f;
    float m_xstart = 0.0f;
    float m_ystart = 0.0f;
    float m_direction = 0.0f;
    float m_speed = 0.0f;
    float m_friction = 0.0f;
    float m_gravityDirection = 270.0f;
    float m_gravity = 0.0f;
    float m_hspeed = 0.0f;
    float m_vspeed = 0.0f;
    int32_t m_spriteIndex = -1;
    int32_t m_maskIndex = -1;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    float m_imageXScale = 1.0f;
    float m_imageYScale = 1.0f;
    float m_imageAngle = 0.0f;
    float m_imageAlpha = 1.0f;
    uint32_t m_imageBlend = 0xFFFFFF; // 0xBBGGRR
    int32_t m_bboxLeft = 0;
    int32_t m_bboxTop = 0;
    int32_t m_bboxRight = 0;
    int32_t m_bboxBottom = 0;
    float m_depth = 0.0f;
    int32_t m_layerId = -1;
    int32_t m_alarms[kInstanceAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The sequence instance that drives this instance (null when none).
    ZVObjectBase* m_sequenceInstance = nullptr;
    // The physics body (null while physics is not enabled for the instance).
    void* m_physicsBody = nullptr;
    // The object whose lists hold the instance (null when detached).
    CObjectDef* m_object = nullptr;
    // The room list the instance is on (null when on none) and its links there.
    InstanceList* m_roomList = nullptr;
    CInstance* m_roomPrevious = nullptr;
    CInstance* m_roomNext = nullptr;
    // Entered in the instance-id table under m_id.
    bool m_registered = false;

    // Path and timeline fields (Instance/Instance_PathState.h), made on first write; owned.
    InstancePathTimelineState* m_pathState = nullptr;
    // The creation counter when the instance was made: passes that must not reach instances
    // made during them handle only serials at or below their mark.
    uint64_t m_creationSerial = 0;
    // The path and timeline record, made with its defaults when missing (null only when no
    // memory is left).
    InstancePathTimelineState* GetPathState();

    // ---- Collision (Collision/Collision_Geometry.h, Collision/Collision_Tree.h) -----------------
    // Shape tests against the instance's mask; `precise` asks for the pixel masks where the
    // sprite has them. Dirty boxes are recomputed first.
    bool CollideRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollideEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollideLine(float x1, float y1, float x2, float y2, bool precise);
    bool CollidePoint(float x, float y, bool precise);
    // Membership of the collision pass's candidate list and of the tree's dirty list.
    InstanceListLink m_collisionLink{this};
    InstanceListLink m_dirtyLink{this};
    // The collision pass that last queried the instance (-1 none).
    int32_t m_collisionPassMark = -1;
};

// The creation counter, advanced by the passes that take a mark (Instance_TakePassMark).
extern uint64_t g_CreationCounter;
// The mark of a pass: the counter before it is advanced by one.
inline uint64_t Instance_TakePassMark() { return g_CreationCounter++; }

// The instance whose kind says it is one, else null: the one test to pass before an object
// handed in as self, other or a value is read as an instance.
inline CInstance* Instance_FromObject(ZVObjectBase* object)
{
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object)
                                                                           : nullptr;
}

// The instance registered under the id, whatever its flags; null for unknown ids.
CInstance* Instance_Lookup(int32_t id);
// The live instance with the id, or null (negative or unknown ids, destroyed or deactivated).
CInstance* Instance_FindById(int32_t id);
int32_t Instance_Count();
