#pragma once
// Game instances: the objects a room holds and that scripts name by instance id or by object
// index. An instance is a ZVObjectBase of kind OBJECT_KIND_INSTANCE whose variables are the
// object's cells like any struct's; on top of that it carries its instance id, its object
// index and its instance flags, and it sits on its object's instance lists and, while it is
// in a room, on that room's active list.
//
// Instances are found by id through the instance-id hash (Instance_AddToIdHash). An instance is
// live while it is neither destroyed nor deactivated; variable targets, with-iterations and
// instance searches only see live instances.
//
// Motion is Instance_Motion.cpp; object change, copy, the physics body call points and the
// saved-game record are Instance_Copy.cpp.

#include <cstdint>

#include "Code/Object.h"
#include "Instance/Instance_ListLink.h"
#include "Instance/Instance_PathState.h"
#include "Platform/Prefetch.h"

class CObjectDef;
struct InstanceList;
struct InstanceIdNode;

enum InstanceFlags : uint32_t
{
    INSTANCE_DESTROYED = 0x1,
    INSTANCE_DEACTIVATED = 0x2,
    INSTANCE_CREATED = 0x4,
    INSTANCE_BBOX_DIRTY = 0x8,
    INSTANCE_VISIBLE = 0x10,
    INSTANCE_SOLID = 0x20,
    INSTANCE_PERSISTENT = 0x40,
    INSTANCE_BEING_DESTROYED = 0x80,
    INSTANCE_CARRIED_INTO_ROOM = 0x100,
    INSTANCE_PRECISE_FRAME_MASK = 0x200,
    INSTANCE_ON_LAYER = 0x400,
    INSTANCE_TIMELINE_RUNNING = 0x800,
    INSTANCE_TIMELINE_LOOP = 0x1000,
    INSTANCE_OUTSIDE_ROOM_FIRED = 0x2000,
    INSTANCE_SIMPLE_DRAW = 0x4000,
    INSTANCE_IN_COLLISION_TREE = 0x8000,
    INSTANCE_CREATED_BY_SEQUENCE = 0x10000,
    INSTANCE_IN_SEQUENCE = 0x20000,
    INSTANCE_OBJECT_CHANGED = 0x40000, // an object change waits for CompleteObjectChange
    INSTANCE_IN_DEACTIVATED_LIST = 0x80000,
};

constexpr uint32_t kInstanceNotLive = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
constexpr int32_t kInstanceAlarmCount = 12;

class CCode;
class CRoom;
class CByteStream;

// A node of an intrusive doubly linked list; a node that is on no list points at itself.
struct InstanceLinkNode
{
    InstanceLinkNode* next;
    InstanceLinkNode* previous;
    bool IsLinked() const { return next != this; }
};

// Path end actions (path_endaction).
enum PathEndAction : int32_t
{
    PATH_END_STOP = 0,
    PATH_END_RESTART = 1,
    PATH_END_CONTINUE = 2,
    PATH_END_REVERSE = 3,
};

// What the instance record needs of its neighbours: the collision tree, the sprites and the
// physics world. Each entry may be null, which means the service is not present (nothing to
// mark, no sprite exists, no body is made). Installed by the modules that provide them.
struct InstanceServices
{
    // The sprite's frame count, or -1 when no sprite has the index.
    int32_t (*spriteFrameCount)(int32_t sprite);
    // The frame count of the instance's sprite as image_number reads it: for a skeleton sprite
    // that of its skeleton's current animation (the state made on first use); -1 when no sprite
    // has the instance's sprite index.
    int32_t (*instanceFrameCount)(CInstance* instance);
    // Scales a skeleton state's frame counter (the frame of its last pose) by a factor.
    void (*skeletonScaleFrame)(void* state, float factor);
    // Makes the instance's body in the room's physics world from its object's physics settings
    // (the object uses physics and the room is given); null when none was made.
    void* (*physicsCreateBody)(CInstance* instance, CRoom* room);
    // Destroys a body made by physicsCreateBody.
    void (*physicsDestroyBody)(CInstance* instance, void* body);
};
void Instance_SetServices(const InstanceServices& services);
const InstanceServices& Instance_GetServices();

// Frees an instance's skeleton state (set by the skeleton sprites when they make one).
extern void (*g_InstanceSkeletonFree)(void* state);
// Copies an instance's skeleton state for a copied instance (set with g_InstanceSkeletonFree).
extern void* (*g_InstanceSkeletonCopy)(const void* state);

class alignas(64) CInstance : public ZVObjectBase
{
public:
    // A new instance of the object (registered with the collector), placed at (x, y), which are
    // also its start and previous position. An id other than 0 enters it in the instance-id
    // hash unless another instance holds that id; the object binding is SetObjectIndex(objectIndex,
    // link). The temporary instance on which extensions initialise has everything 0.
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool link = true);
    // Instances come from a pool of their own (Platform/SlabPool.h): made one after another they
    // lie side by side, which keeps the per-frame walks over them in order through memory.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
    ~CInstance() override;
    // The collector frees dead instances off the main thread: before that, on the main thread,
    // the instance leaves every engine list, table and tree it is on (Detach), so that the
    // deferred delete touches nothing but its own memory.
    void PrepareFree() override;
    void Detach();

    bool IsLive() const { return (m_instanceFlags & kInstanceNotLive) == 0; }
    bool IsDestroyed() const { return (m_instanceFlags & INSTANCE_DESTROYED) != 0; }
    void SetFlag(uint32_t flag, bool on)
    {
        m_instanceFlags = on ? (m_instanceFlags | flag) : (m_instanceFlags & ~flag);
    }

    // Binds the instance to the object: off the lists of the object it was on, onto the new
    // one's when `link` is set; mask, depth, solid, visible, persistent and sprite from the
    // object. An index of -1 reads back as 0 and leaves the instance without definition, as does
    // an index naming no object.
    void SetObjectIndex(int32_t objectIndex, bool link);
    // The bound definition (null without one).
    CObjectDef* GetObjectDef() const { return m_objectDef; }

    // Position and motion. SetPosition marks the bounding box dirty only when x or y changes;
    // the speed setters keep hspeed/vspeed and direction/speed in step (values within 0.0001 of
    // a whole number are taken as that number).
    void SetPosition(float x, float y);
    void SetHSpeed(float hspeed);
    void SetVSpeed(float vspeed);
    // Brought into [0, 360); hspeed and vspeed are recomputed even when it is unchanged.
    void SetDirection(float direction);
    void SetSpeed(float speed);
    // Alarm i (0 .. 11): -1 for other indices, whose writes are ignored.
    int32_t GetAlarm(int32_t index) const;
    void SetAlarm(int32_t index, int32_t value);
    // Deactivation goes through here only: the collision tree and the list caches hear of it.
    void SetDeactivated(bool deactivated);
    void SetSpriteIndex(int32_t sprite);
    void SetMaskIndex(int32_t mask);
    // image_index; with a skeleton state whose animation's frame count changed since the last
    // read, image_index and the skeleton's frame counter are first scaled to the new count.
    float GetImageIndex();
    void SetImageIndex(float index);
    // The sprite's image count; 0 without a sprite.
    int32_t GetImageNumber() const;
    // The skeleton animation state (made by the skeleton sprites on first use), or null.
    void* GetSkeleton() const { return m_skeleton; }
    void SetImageXScale(float scale);
    void SetImageYScale(float scale);
    void SetImageAngle(float angle);
    // Simple drawing: scales 1, angle 0, blend white and alpha 1, compared exactly.
    void UpdateSimpleDraw();

    // Path setters: the path/timeline record is made first when missing.
    void SetPathIndex(int32_t path);
    void SetPathPosition(float position);         // clamped to 0 .. 1
    void SetPathPositionPrevious(float position); // clamped to 0 .. 1
    void SetPathSpeed(float speed);
    void SetPathScale(float scale);
    void SetPathOrientation(float degrees);
    void SetPathEndAction(int32_t action);
    void SetPathXStart(float x);
    void SetPathYStart(float y);
    // Recomputes the bounding box and clears the dirty flag.
    void ComputeBoundingBox();

    // ---- Motion (Instance_Motion.cpp) ------------------------------------------------------
    // Friction, then gravity, for one step.
    void ApplyFriction();
    // One step along the path; true when an end was reached in this call with a path speed
    // other than 0 (the caller then performs the end-of-path event).
    bool AdvancePath();
    // motion_add: adds a motion of `speed` along `direction` degrees.
    void AddMotion(float direction, float speed);
    // Starts following the path (a path that does not exist, has no length, or a scale of 0 or
    // below leaves the instance without path). Relative: the path's first point is placed at
    // the instance; absolute: the instance moves onto the path.
    void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);

    // ---- Object change, copy, physics body and saved record (Instance_Copy.cpp) -------------
    // instance_change: the instance's own fields take the new object at once; the move between
    // the objects' instance lists waits on g_ObjectChangeList for CompleteObjectChange.
    void ChangeObject(int32_t objectIndex);
    void CompleteObjectChange();
    // instance_copy and room copies: takes the source's fields, variables (strings, arrays and
    // structs by reference), flags and path/timeline record. The id is copied too: the caller
    // decides the final id.
    void CopyFrom(const CInstance* source, bool link);
    // Makes the physics body when the object uses physics and the room is given.
    void CreatePhysicsBody(CRoom* room);
    void RecreatePhysicsBody(CRoom* room);
    // The body leaves its world now (an instance waiting for the collector keeps none).
    void RemovePhysicsBody();
    // The saved-game record, little-endian, see Instance_Copy.cpp for its layout.
    void WriteToBuffer(CByteStream* buffer);
    // Reads a record; a damaged or truncated one leaves the instance as it was and answers
    // false (the stream position is then unspecified). `registerIds`: the instance joins its
    // object's lists (unless the record says deactivated) and the id hash under the read id.
    bool ReadFromBuffer(CByteStream* buffer, bool registerIds);

    // The fields every per-frame walk reads (flags and position, motion, the image, the room
    // link and the object binding) come first and fill the two cache lines after the object
    // header's start (bytes 128 to 255; the class is aligned to a line, so they are the same two
    // lines for every instance, and one pair the processor fetches together): a walk over thousands
    // of instances asks for those two lines alone (Instance_PrefetchLines). The third line holds
    // what the draw of a transformed sprite, the speed setters and the box read; everything read
    // only now and then follows.
    uint32_t m_instanceFlags = 0;
    int32_t m_objectIndex = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_xprevious = 0.0f;
    float m_yprevious = 0.0f;
    float m_hspeed = 0.0f;
    float m_vspeed = 0.0f;
    int32_t m_spriteIndex = -1;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    float m_friction = 0.0f;
    float m_gravity = 0.0f;
    float m_depth = 0.0f;
    // The next instance on the room list the instance is on.
    CInstance* m_roomNext = nullptr;
    // Path and timeline fields (Instance/Instance_PathState.h), made on first write; owned.
    InstancePathTimelineState* m_pathState = nullptr;
    // The creation counter when the instance was made: passes that must not reach instances
    // made during them handle only serials at or below their mark.
    uint64_t m_creationSerial = 0;
    // The bound object definition; during a pending object change already the new one.
    CObjectDef* m_objectDef = nullptr;
    // The object whose lists hold the instance (null when detached).
    CObjectDef* m_object = nullptr;
    // The skeleton animation state; owned, freed through g_InstanceSkeletonFree.
    void* m_skeleton = nullptr;
    // ---- The third line -------------------------------------------------------------------------
    int32_t m_id = 0;
    float m_gravityDirection = 270.0f;
    float m_direction = 0.0f;
    float m_speed = 0.0f;
    float m_imageXScale = 1.0f;
    float m_imageYScale = 1.0f;
    float m_imageAngle = 0.0f;
    float m_imageAlpha = 1.0f;
    uint32_t m_imageBlend = 0xFFFFFF; // 0xBBGGRR
    int32_t m_maskIndex = -1;
    int32_t m_bboxLeft = 0;
    int32_t m_bboxTop = 0;
    int32_t m_bboxRight = 0;
    int32_t m_bboxBottom = 0;
    // The depth under which the instance was last inserted into its room list.
    float m_depthKey = 0.0f;
    int32_t m_layerId = -1;
    // ---- Read now and then --------------------------------------------------------------------
    float m_xstart = 0.0f;
    float m_ystart = 0.0f;
    float m_sequencePosition = 0.0f;
    float m_sequencePositionPrevious = 0.0f;
    float m_sequenceSpeed = 1.0f;
    int32_t m_alarms[kInstanceAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The frame count seen by the last image_index read (skeleton sprites).
    float m_framesSeen = -1.0f;
    // The sequence instance that drives this instance (null when none).
    ZVObjectBase* m_sequenceInstance = nullptr;
    bool m_detached = false;
    // The physics body (null while physics is not enabled for the instance); owned.
    void* m_physicsBody = nullptr;
    // While an object change is pending: the definition the instance had before it.
    CObjectDef* m_pendingObject = nullptr;
    // Room instance creation code and pre-create code (not owned).
    CCode* m_creationCode = nullptr;
    CCode* m_preCreateCode = nullptr;
    // The room list the instance is on (null when on none) and the link back there (the link
    // forward, m_roomNext, sits with the fields the per-frame passes read).
    InstanceList* m_roomList = nullptr;
    CInstance* m_roomPrevious = nullptr;
    // The instance's node in the instance-id hash (null when it is not entered).
    InstanceIdNode* m_idNode = nullptr;
    // Every constructed instance is on one list (so that a freed object definition can be
    // forgotten by every instance that names it).
    CInstance* m_allPrevious = nullptr;
    CInstance* m_allNext = nullptr;

    // The path and timeline record, made with its defaults when missing (null only when no
    // memory is left).
    InstancePathTimelineState* GetPathState();

    // The box or tree membership changed: the collision tree updates the instance before its
    // next query.
    void MarkCollisionDirty();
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
    // Mouse-over state of the mouse enter/leave pass: bit 0 inside, bit 1 outside, bits 2 and 3
    // the inside / outside bit changed in the last evaluation; 2 (outside) when created.
    uint16_t m_mouseOver = 2;
    // The enter/leave pass that last evaluated the instance.
    uint64_t m_mouseOverPass = 0;
};

// Asks for the two lines the per-frame passes read (from the flags to the skeleton) while the
// caller still works on the instance before it: the walks over thousands of instances otherwise
// wait for each one's memory in turn.
inline void Instance_PrefetchLines(const CInstance* instance)
{
    Prefetch_Line(&instance->m_instanceFlags);
    Prefetch_Line(&instance->m_skeleton);
}

// Clamps the stride between two records of a walk to +-widest bytes.
inline intptr_t Prefetch_ClampStride(const void* from, const void* to, intptr_t widest)
{
    const intptr_t stride = reinterpret_cast<intptr_t>(to) - reinterpret_cast<intptr_t>(from);
    return stride > widest ? widest : (stride < -widest ? -widest : stride);
}

// The step of a walk from `current` to `next` (a null next is ignored). Instances made one after
// another lie side by side in their pool, so a walk in creation order (or against it, as the
// layers' lists go) keeps one stride through memory: the instance sixteen strides further on is
// asked for too (a pass spends a few nanoseconds on most instances, so that is about as far as a
// line from memory takes to arrive). A stride wider than a few instances says little about where the walk goes next
// and is cut down to that width (a wasted prefetch costs next to nothing).
inline void Instance_PrefetchStep(const CInstance* current, const CInstance* next)
{
    if (next == nullptr)
        return;
    Instance_PrefetchLines(next);
    constexpr intptr_t kAheadSteps = 16;
    constexpr intptr_t kWidestStride = 8 * static_cast<intptr_t>(sizeof(CInstance));
    const intptr_t ahead = kAheadSteps * Prefetch_ClampStride(current, next, kWidestStride);
    Prefetch_LineAt(&next->m_instanceFlags, ahead);
    Prefetch_LineAt(&next->m_skeleton, ahead);
}

// Pi in single precision: every angle of the game world turns into radians with it.
constexpr float kInstancePi = 3.1415927f;
// Direction and speed from hspeed and vspeed, and hspeed and vspeed from direction and speed,
// each with the snapping to whole numbers; both mark the box dirty.
void Instance_DirectionFromSpeeds(CInstance* instance);
void Instance_SpeedsFromDirection(CInstance* instance);
// Solid (with the box and the tree), visible and persistent from the object's flags.
void Instance_TakeObjectFlags(CInstance* instance, const CObjectDef* object);

// The two instance-list-changed marks: raised when an instance joins or leaves the room's
// active or deactivated instances; the owners of the list caches lower them.
extern bool g_ActiveListChanged;
extern bool g_DeactivatedListChanged;

// The creation counter, advanced by the passes that take a mark (Instance_TakePassMark).
extern uint64_t g_CreationCounter;
// The mark of a pass: the counter before it is advanced by one.
inline uint64_t Instance_TakePassMark() { return g_CreationCounter++; }

// The instance whose kind says it is one, else null: the one test to pass before an object
// handed in as self, other or a value is read as an instance.
inline CInstance* Instance_FromObject(ZVObjectBase* object)
{
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object) : nullptr;
}
// The same for a pointer held as an instance: self and other hold whatever object code runs with
// (a struct inside a with over it), so the pointer is taken as the object it is, never converted
// from an instance it may not be.
inline CInstance* Instance_FromObject(CInstance* self) { return Instance_FromObject(Object_FromInstance(self)); }
// The self (or other) of a built-in that works on an instance: null after the run-time error
// "current self is not an instance" when the code runs with a struct there (inside a with over
// one, a method bound to one).
CInstance* Instance_RequireSelf(CInstance* self);

// The instance-id hash: 512 buckets (bucket = id & 511), each a chain in insertion order.
// Entering an instance that is already entered moves it to the new id; ids may repeat (lookups
// give the first entered).
void Instance_AddToIdHash(int32_t id, CInstance* instance);
// Takes the first entry of the id out (the instance itself stays); false when there was none.
bool Instance_RemoveFromIdHash(int32_t id);
// Deletes every instance in the hash and empties it (shutdown).
void Instance_ClearIdMap();
// The instance registered under the id, whatever its flags; null for unknown or negative ids.
CInstance* Instance_Lookup(int32_t id);
// The live instance with the id, or null (negative or unknown ids, destroyed or deactivated).
CInstance* Instance_FindById(int32_t id);
int32_t Instance_Count();
// Clears every instance's references to the definition (called before it is freed).
void Instance_ForgetObject(const CObjectDef* object);
// The same for every definition at once (all of them are being freed).
void Instance_ForgetAllObjects();

// Completes every pending object change in list order, clears their 0x40000 flags and empties
// g_ObjectChangeList.
void Instance_CompleteObjectChanges();

// The movement pass of the game step over the room's active list: friction and gravity, the
// path step (its end-of-path event for instances made before the pass), then the move by
// hspeed and vspeed. Destroyed and deactivated instances do not move.
void Motion_StepInstances(CRoom* room);
