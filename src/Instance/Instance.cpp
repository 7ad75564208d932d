/*
 * Creates and tears down game instances and keeps their derived data in step with their fields.
 * Construction links an instance into the list of all instances, registers it with the garbage
 * collector, enters it in the id hash and takes over its object's properties. Detach undoes those
 * links once, whether PrepareFree or the destructor gets there first. The setters store a value
 * and then refresh what depends on it, such as speeds, direction, the bounding-box flag and the
 * collision tree. Frame counts, physics bodies and skeleton state are reached through installable
 * hooks, which are tested for null before a call.
 */
#include "Instance/Instance.h"

#include <cmath>
#include <new>

#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Collision/Collision_Geometry.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance_PathState.h"
#include "Instance/ObjectDef.h"
#include "Platform/MemoryManager.h"
#include "Platform/SlabPool.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_DepthChanges.h"

// ---- The instance-id hash --------------------------------------------------------------------

struct InstanceIdNode
{
    InstanceIdNode* previous;
    InstanceIdNode* next;
    // Selects the bucket again when the node is freed, so it must not change while the node is
    // linked.
    int32_t id;
    CInstance* instance;
};

namespace {

constexpr int32_t kInstanceIdBuckets = 512;
// Works only while the bucket count is a power of two. Id 100000 lands in bucket 160, together
// with 160 and 672. A negative id also gives an index from 0 to 511.
constexpr int32_t kInstanceIdMask = kInstanceIdBuckets - 1;

struct InstanceIdBucket
{
    InstanceIdNode* first;
    InstanceIdNode* last;
};

InstanceIdBucket g_IdBuckets[kInstanceIdBuckets];
// Counts hash entries, not constructed instances.
int32_t g_IdCount = 0;

// Every constructed instance, newest first.
CInstance* g_AllInstances = nullptr;

// Until Instance_SetServices is called, all hooks are null and the code here uses its fallbacks.
InstanceServices g_Services = {};

InstanceIdBucket& BucketOf(int32_t id) { return g_IdBuckets[id & kInstanceIdMask]; }

// Nodes are appended at the tail, so when an id occurs twice the entry added first wins.
InstanceIdNode* FirstNodeOf(int32_t id)
{
    for (InstanceIdNode* node = BucketOf(id).first; node != nullptr; node = node->next) {
        if (node->id == id)
            return node;
    }
    return nullptr;
}

// Unlinks and frees the node; the instance no longer knows it.
void FreeIdNode(InstanceIdNode* node)
{
    InstanceIdBucket& bucket = BucketOf(node->id);
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        bucket.first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        bucket.last = node->previous;
    // Cleared before the node is freed, so that Detach or a later Instance_AddToIdHash cannot free
    // the same node again.
    if (node->instance != nullptr && node->instance->m_idNode == node)
        node->instance->m_idNode = nullptr;
    MM_FREE(node);
    --g_IdCount;
}

} // namespace

void Instance_AddToIdHash(int32_t id, CInstance* instance)
{
    if (instance == nullptr)
        return;
    // The new node is allocated before the old one is released, so a failed allocation leaves the
    // existing entry in place.
    auto* node = static_cast<InstanceIdNode*>(MM_ALLOC(sizeof(InstanceIdNode), true));
    if (node == nullptr)
        return;
    // One entry per instance: an instance entered again moves to the new id.
    if (instance->m_idNode != nullptr)
        FreeIdNode(instance->m_idNode);
    // An id that is already taken is not refused. The newcomer goes behind the earlier entry, and
    // lookups keep finding the earlier one until it is removed.
    InstanceIdBucket& bucket = BucketOf(id);
    node->id = id;
    node->instance = instance;
    node->next = nullptr;
    node->previous = bucket.last;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    instance->m_idNode = node;
    ++g_IdCount;
}

// Removes one entry, the first with this id. The instance itself lives on and can no longer be
// found by id.
bool Instance_RemoveFromIdHash(int32_t id)
{
    InstanceIdNode* node = FirstNodeOf(id);
    if (node == nullptr)
        return false;
    FreeIdNode(node);
    return true;
}

// Deletes each instance that has an entry; those outside the hash are left alone. Starting again
// from the bucket's head each time keeps the loop valid even if a destructor changes the bucket.
void Instance_ClearIdMap()
{
    for (InstanceIdBucket& bucket : g_IdBuckets) {
        while (bucket.first != nullptr) {
            // Has to be read before the node is freed. Freeing the node first also clears
            // m_idNode, so the destructor finds no entry left to release.
            CInstance* instance = bucket.first->instance;
            FreeIdNode(bucket.first);
            delete instance;
        }
    }
}

// Returns instances that are not live as well; Instance_FindById adds that test. Negative ids give
// null without a search.
CInstance* Instance_Lookup(int32_t id)
{
    if (id < 0)
        return nullptr;
    InstanceIdNode* node = FirstNodeOf(id);
    return node != nullptr ? node->instance : nullptr;
}

CInstance* Instance_FindById(int32_t id)
{
    CInstance* instance = Instance_Lookup(id);
    return instance != nullptr && instance->IsLive() ? instance : nullptr;
}

// An instance built with id 0, or with an id already in use, is not included.
int32_t Instance_Count() { return g_IdCount; }

// Has to run before the object is freed. With m_object cleared, Detach and SetObjectIndex no
// longer call CObjectDef::RemoveInstance on it. The three pointers are compared separately because
// they can refer to different objects, and m_objectIndex keeps its number.
void Instance_ForgetObject(const CObjectDef* object)
{
    if (object == nullptr)
        return;
    for (CInstance* instance = g_AllInstances; instance != nullptr; instance = instance->m_allNext) {
        if (instance->m_objectDef == object)
            instance->m_objectDef = nullptr;
        if (instance->m_pendingObject == object)
            instance->m_pendingObject = nullptr;
        if (instance->m_object == object)
            instance->m_object = nullptr;
    }
}

void Instance_ForgetAllObjects()
{
    for (CInstance* instance = g_AllInstances; instance != nullptr; instance = instance->m_allNext) {
        instance->m_objectDef = nullptr;
        instance->m_pendingObject = nullptr;
        instance->m_object = nullptr;
    }
}

void Instance_SetServices(const InstanceServices& services) { g_Services = services; }
const InstanceServices& Instance_GetServices() { return g_Services; }

// The constructor copies this without advancing it, so instances built between two changes share a
// creation serial.
uint64_t g_CreationCounter = 0;
bool g_ActiveListChanged = false;
bool g_DeactivatedListChanged = false;

// ---- Construction and destruction ------------------------------------------------------------

namespace {

static_assert(alignof(CInstance) <= kSlabPoolAlign, "instance blocks start on the pool's alignment");

// Made on first use and never destroyed: instances freed during the process's exit still find it.
CSlabPool& InstancePool()
{
    static CSlabPool* pool = new CSlabPool(sizeof(CInstance));
    return *pool;
}

// An instance being freed leaves every pending list of the step (every occurrence).
void LeavePendingLists(CInstance* instance)
{
    // These lists hold bare pointers, so an entry left behind would outlive the instance.
    if (g_ActivationList.Count() > 0) {
        g_ActivationList.Remove(instance);
        if (g_CurrentRoom != nullptr)
            g_CurrentRoom->UnlinkInstance(instance);
    }
    PtrList_Remove(&g_DepthChangeList, instance);
    g_ObjectChangeList.Remove(instance);
}

} // namespace

void* CInstance::operator new(size_t size)
{
    // Pool blocks are exactly sizeof(CInstance), so a derived type of another size goes to the
    // general allocator. operator delete makes the same size test, which returns each block to
    // where it came from.
    if (size != sizeof(CInstance))
        return ::operator new (size, std::align_val_t{alignof(CInstance)});
    void* block = InstancePool().Alloc();
    // A throwing operator new must not return null, since the constructor would then run on a null
    // address.
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void CInstance::operator delete(void* block, size_t size)
{
    if (size != sizeof(CInstance)) {
        ::operator delete (block, std::align_val_t{alignof(CInstance)});
        return;
    }
    InstancePool().Free(block);
}

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool link)
    : ZVObjectBase(Variable_GetInstanceCount(), VALUE_UNSET), m_objectIndex(objectIndex), m_x(x), m_y(y),
      m_xprevious(x), m_yprevious(y), m_id(id), m_xstart(x), m_ystart(y)
{
    m_kindIndex = OBJECT_KIND_INSTANCE;
    m_creationSerial = g_CreationCounter;
    // Pushes the instance at the head of the list; m_allPrevious of the old head is what later
    // lets Detach unlink without a search.
    m_allNext = g_AllInstances;
    if (g_AllInstances != nullptr)
        g_AllInstances->m_allPrevious = this;
    g_AllInstances = this;
    GC_RegisterObject(this);
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
    // One instance per id: a second one would make the hash hand out the wrong instance.
    if (id != 0 && Instance_Lookup(id) == nullptr)
        Instance_AddToIdHash(id, this);
    // With link false the instance still takes the object's mask, depth, flags and sprite, but
    // does not join the object's instance list.
    SetObjectIndex(objectIndex, link);
    // Every instance inherits from the one shared instance prototype.
    ZVObjectBase* prototype = Object_InstancePrototype();
    m_prototype = prototype;
    // The prototype pointer was stored directly in the field, so the collector has to be told
    // about the new reference here.
    GC_WriteBarrier(this, prototype);
}

// The skeleton state is an opaque pointer here, so only these hooks need to know its type.
void (*g_InstanceSkeletonFree)(void* state) = nullptr;
void* (*g_InstanceSkeletonCopy)(const void* state) = nullptr;

CInstance::~CInstance()
{
    if (m_skeleton != nullptr && g_InstanceSkeletonFree != nullptr)
        g_InstanceSkeletonFree(m_skeleton);
    m_skeleton = nullptr;
    // Does nothing when PrepareFree has already detached the instance. The path record is freed
    // after it in either case, because Detach does not touch that record.
    Detach();
    delete m_pathState;
    m_pathState = nullptr;
}

// Takes the instance out of the shared lists ahead of its destruction, so lookups stop finding it
// from here on.
void CInstance::PrepareFree()
{
    ZVObjectBase::PrepareFree();
    Detach();
}

void CInstance::Detach()
{
    if (m_detached)
        return;
    // Set before the work starts, so a nested call made from one of the steps below returns at
    // once.
    m_detached = true;
    LeavePendingLists(this);
    CollisionTree_RemoveInstance(this);
    // The body is destroyed before the object, id and room links go, so the hook still sees an
    // instance that has them.
    if (m_physicsBody != nullptr) {
        if (g_Services.physicsDestroyBody != nullptr)
            g_Services.physicsDestroyBody(this, m_physicsBody);
        m_physicsBody = nullptr;
    }
    // Tests m_object rather than m_objectDef: an instance made with link false has a definition
    // but is on no object's list.
    if (m_object != nullptr)
        CObjectDef::RemoveInstance(m_object, this);
    m_objectDef = nullptr;
    m_pendingObject = nullptr;
    m_sequenceInstance = nullptr;
    // Released through the node and not by id, because another instance could be registered under
    // the same id.
    if (m_idNode != nullptr)
        FreeIdNode(m_idNode);
    if (m_roomList != nullptr)
        m_roomList->Unlink(this);
    // Closes the gap in the list of all instances. This instance keeps its own neighbour pointers,
    // so a second pass would write through stale links; m_detached rules that out.
    if (m_allPrevious != nullptr)
        m_allPrevious->m_allNext = m_allNext;
    else if (g_AllInstances == this)
        g_AllInstances = m_allNext;
    if (m_allNext != nullptr)
        m_allNext->m_allPrevious = m_allPrevious;
}

// The record is made on first request and belongs to the instance, whose destructor deletes it. A
// failed allocation gives null, so callers must test the result.
InstancePathTimelineState* CInstance::GetPathState()
{
    if (m_pathState == nullptr)
        m_pathState = new (std::nothrow) InstancePathTimelineState();
    return m_pathState;
}

void CInstance::MarkCollisionDirty() { CollisionTree_MarkDirty(this); }

void CInstance::SetObjectIndex(int32_t objectIndex, bool link)
{
    m_objectIndex = objectIndex;
    if (m_object != nullptr)
        CObjectDef::RemoveInstance(m_object, this);
    m_objectDef = nullptr;
    m_pendingObject = nullptr;
    // An index of -1 is stored as 0, while the lookup below still uses the -1 that was passed in.
    if (objectIndex == -1)
        m_objectIndex = 0;
    CObjectDef* object = Object_GetByIndex(objectIndex);
    // With no such object, the new index stays stored, and mask, depth, flags and sprite keep
    // their previous values.
    if (object == nullptr)
        return;
    m_objectDef = object;
    if (link)
        object->AddInstance(this);
    m_maskIndex = object->m_maskIndex;
    m_depth = static_cast<float>(object->m_depth);
    Instance_TakeObjectFlags(this, object);
    SetSpriteIndex(object->m_spriteIndex);
    // SetSpriteIndex returns early when the sprite is unchanged, yet the mask may have changed, so
    // the box is marked here in any case.
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    MarkCollisionDirty();
}

void Instance_TakeObjectFlags(CInstance* instance, const CObjectDef* object)
{
    if ((object->m_flags & OBJDEF_SOLID) != 0) {
        instance->m_instanceFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        instance->MarkCollisionDirty();
    } else {
        instance->m_instanceFlags &= ~INSTANCE_SOLID;
        // A non-solid instance leaves the collision tree unless all instances are kept there or
        // its object has one of these two flags.
        if (!g_CollisionAllInTree && (object->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) == 0)
            CollisionTree_RemoveInstance(instance);
    }
    instance->SetFlag(INSTANCE_VISIBLE, (object->m_flags & OBJDEF_VISIBLE) != 0);
    instance->SetFlag(INSTANCE_PERSISTENT, (object->m_flags & OBJDEF_PERSISTENT) != 0);
}

// ---- Room lists --------------------------------------------------------------------------------

// ---- Setters ---------------------------------------------------------------------------------

namespace {

// Values within this distance of a whole number are taken as that number: the speeds of a
// direction that is a multiple of 90 degrees come out exact. Zero is never negative.
double Snap(double value)
{
    // 89.99995 becomes 90, 0.5 stays as it is, and -0.00003 rounds to negative zero, which is
    // returned as plain 0.
    const double whole = std::round(value);
    if (std::fabs(value - whole) <= 1e-4)
        return whole == 0.0 ? 0.0 : whole;
    return value;
}

bool IsNegative(double value) { return value < 0.0; }

} // namespace

// Angles run counter-clockwise while y grows downwards, so the atan2 result is mirrored. Speeds
// (3, 4) give 53.13 degrees, stored as 306.87, with speed 5; (1, -1) gives 45. With both speeds 0
// the direction becomes 0.
void Instance_DirectionFromSpeeds(CInstance* instance)
{
    const double h = instance->m_hspeed;
    const double v = instance->m_vspeed;
    double direction;
    if (h == 0.0) {
        direction = v > 0.0 ? 270.0 : (v < 0.0 ? 90.0 : 0.0);
    } else {
        const double a = std::atan2(v, h) * (180.0 / 3.14159265358979323846);
        direction = a > 0.0 ? 360.0 - a : -a;
    }
    // Snapping can round up to a full turn: 359.99995 becomes 360, and fmod brings it back to 0.
    direction = std::fmod(Snap(direction), 360.0);
    instance->m_direction = static_cast<float>(direction);
    instance->m_speed = static_cast<float>(Snap(std::sqrt(h * h + v * v)));
    instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    instance->MarkCollisionDirty();
}

void Instance_SpeedsFromDirection(CInstance* instance)
{
    // The angle in single precision, as every direction of the game world.
    const float radians = instance->m_direction * kInstancePi / 180.0f;
    const double speed = instance->m_speed;
    instance->m_hspeed = static_cast<float>(Snap(std::cos(static_cast<double>(radians)) * speed));
    // Negated because y grows downwards. Direction 90 with speed 4 gives a vertical speed of -4,
    // and the tiny cosine remainder is snapped to a horizontal speed of 0.
    instance->m_vspeed = static_cast<float>(Snap(-(std::sin(static_cast<double>(radians)) * speed)));
    instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    instance->MarkCollisionDirty();
}

void CInstance::SetPosition(float x, float y)
{
    // An instance with skeleton state is marked dirty even when the position does not change.
    if (x == m_x && y == m_y && m_skeleton == nullptr)
        return;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    m_x = x;
    m_y = y;
    MarkCollisionDirty();
}

void CInstance::SetHSpeed(float hspeed)
{
    // More than a shortcut: recomputing from two zero speeds would reset the direction. An
    // instance at rest with direction 45 keeps it when its horizontal speed is set to 0 again.
    if (hspeed == m_hspeed)
        return;
    m_hspeed = hspeed;
    Instance_DirectionFromSpeeds(this);
}

void CInstance::SetVSpeed(float vspeed)
{
    if (vspeed == m_vspeed)
        return;
    m_vspeed = vspeed;
    Instance_DirectionFromSpeeds(this);
}

void CInstance::SetDirection(float direction)
{
    // fmod keeps the sign of its argument, so negative results are moved up one turn: -90 becomes
    // 270, and 725 becomes 5.
    double wrapped = std::fmod(static_cast<double>(direction), 360.0);
    if (IsNegative(wrapped))
        wrapped += 360.0;
    float stored = static_cast<float>(wrapped);
    // A tiny negative angle plus 360 rounds to 360 in single precision; -0 is 0.
    if (stored >= 360.0f || stored == 0.0f)
        stored = 0.0f;
    m_direction = stored;
    Instance_SpeedsFromDirection(this);
}

void CInstance::SetSpeed(float speed)
{
    // Direction is left alone, so an instance stopped with speed 0 takes up the same heading when
    // it gets a speed again.
    if (speed == m_speed)
        return;
    m_speed = speed;
    Instance_SpeedsFromDirection(this);
}

// An index outside the alarm array reads as -1, and SetAlarm ignores a write to one.
int32_t CInstance::GetAlarm(int32_t index) const
{
    return index >= 0 && index < kInstanceAlarmCount ? m_alarms[index] : -1;
}

void CInstance::SetAlarm(int32_t index, int32_t value)
{
    if (index >= 0 && index < kInstanceAlarmCount)
        m_alarms[index] = value;
}

void CInstance::SetDeactivated(bool deactivated)
{
    const bool was = (m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
    // Only a return from deactivation marks the instance for the tree; deactivating it does not.
    if (!deactivated && was)
        MarkCollisionDirty();
    if (deactivated == was)
        return;
    SetFlag(INSTANCE_DEACTIVATED, deactivated);
    // Both flags are raised in either direction, because the instance leaves one list and belongs
    // in the other.
    g_ActiveListChanged = true;
    g_DeactivatedListChanged = true;
}

void CInstance::SetSpriteIndex(int32_t sprite)
{
    if (sprite == m_spriteIndex)
        return;
    // The remembered frame count belongs to the old sprite. A negative value keeps GetImageIndex
    // from rescaling against it.
    m_framesSeen = -1.0f;
    m_spriteIndex = sprite;
    // The skeleton state belongs to the old sprite; a skeleton sprite makes its own when asked
    // (the frame count below asks).
    if (m_skeleton != nullptr && g_InstanceSkeletonFree != nullptr) {
        g_InstanceSkeletonFree(m_skeleton);
        m_skeleton = nullptr;
    }
    // Asked only after m_spriteIndex has been stored and the old skeleton freed, so the count is
    // that of the new sprite.
    const double count = GetImageNumber();
    // With 4 frames, index 3.9 stays and 4.7 goes back to 0. The negated comparison also resets a
    // NaN index, and a count of 0 always resets.
    if (!(std::trunc(static_cast<double>(m_imageIndex)) < count))
        SetImageIndex(0.0f);
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetMaskIndex(int32_t mask)
{
    if (mask == m_maskIndex)
        return;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    m_maskIndex = mask;
    MarkCollisionDirty();
}

// The index is stored as given; a sprite that plays through a sequence moves its play head to
// that frame at the instance's next image advance (Sequence_AdvanceSpriteInstance).
void CInstance::SetImageIndex(float index) { m_imageIndex = index; }

// The per-instance hook takes precedence over the per-sprite one. With neither installed, or a
// negative answer, the result is 0.
int32_t CInstance::GetImageNumber() const
{
    // Asking may make the instance's skeleton state, which is not the value's concern.
    const int32_t frames = g_Services.instanceFrameCount != nullptr
                               ? g_Services.instanceFrameCount(const_cast<CInstance*>(this))
                               : (g_Services.spriteFrameCount != nullptr ? g_Services.spriteFrameCount(m_spriteIndex)
                                                                         : -1);
    return frames > 0 ? frames : 0;
}

float CInstance::GetImageIndex()
{
    if (m_skeleton == nullptr)
        return m_imageIndex;
    const int32_t frames = GetImageNumber();
    // The skeleton is tested again because asking for the frame count may change the instance's
    // skeleton state.
    if (frames <= 0 || m_skeleton == nullptr)
        return m_imageIndex;
    const float n = static_cast<float>(frames);
    // Keeps the relative place in the animation when the frame count changes: index 3 of 10 frames
    // becomes 6 when there are 20. The first call after a sprite change only records the count.
    if (m_framesSeen > 0.0f && n != m_framesSeen) {
        const float factor = n / m_framesSeen;
        m_imageIndex *= factor;
        if (g_Services.skeletonScaleFrame != nullptr)
            g_Services.skeletonScaleFrame(m_skeleton, factor);
    }
    m_framesSeen = n;
    return m_imageIndex;
}

namespace {

// A geometry field of the image changed: the flag, the box and the tree follow.
void ImageGeometryChanged(CInstance* instance)
{
    instance->UpdateSimpleDraw();
    instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    instance->MarkCollisionDirty();
}

} // namespace

void CInstance::SetImageXScale(float scale)
{
    if (scale == m_imageXScale)
        return;
    m_imageXScale = scale;
    ImageGeometryChanged(this);
}

void CInstance::SetImageYScale(float scale)
{
    if (scale == m_imageYScale)
        return;
    m_imageYScale = scale;
    ImageGeometryChanged(this);
}

void CInstance::SetImageAngle(float angle)
{
    if (angle == m_imageAngle)
        return;
    m_imageAngle = angle;
    ImageGeometryChanged(this);
}

// Depends on five fields, so it must run again after a change to any of them. The scale and angle
// setters do this through ImageGeometryChanged; code that writes m_imageBlend or m_imageAlpha
// directly has to call it itself.
void CInstance::UpdateSimpleDraw()
{
    SetFlag(INSTANCE_SIMPLE_DRAW, m_imageXScale == 1.0f && m_imageYScale == 1.0f && m_imageAngle == 0.0f &&
                                      m_imageBlend == 0xFFFFFFu && m_imageAlpha == 1.0f);
}

// NaN becomes 0.
static float Clamp01(float value) { return !(value > 0.0f) ? 0.0f : (value > 1.0f ? 1.0f : value); }

// Path setters: the record is made when missing, then the field stored.
#define INSTANCE_PATH_SETTER(method, type, field, expr)                                                                \
    void CInstance::method(type value)                                                                                 \
    {                                                                                                                  \
        if (InstancePathTimelineState* state = GetPathState())                                                         \
            state->field = (expr);                                                                                     \
    }
// When the record cannot be allocated, the value is dropped silently. Both positions are limited
// to 0 to 1, so 1.5 is stored as 1 and -0.2 as 0; the other fields are stored as given.
INSTANCE_PATH_SETTER(SetPathIndex, int32_t, pathIndex, value)
INSTANCE_PATH_SETTER(SetPathPosition, float, pathPosition, Clamp01(value))
INSTANCE_PATH_SETTER(SetPathPositionPrevious, float, pathPositionPrevious, Clamp01(value))
INSTANCE_PATH_SETTER(SetPathSpeed, float, pathSpeed, value)
INSTANCE_PATH_SETTER(SetPathScale, float, pathScale, value)
INSTANCE_PATH_SETTER(SetPathOrientation, float, pathOrientation, value)
INSTANCE_PATH_SETTER(SetPathEndAction, int32_t, pathEndAction, value)
INSTANCE_PATH_SETTER(SetPathXStart, float, pathXStart, value)
INSTANCE_PATH_SETTER(SetPathYStart, float, pathYStart, value)
#undef INSTANCE_PATH_SETTER

void CInstance::ComputeBoundingBox()
{
    // From the mask sprite, scales and angle (Collision/Collision_Geometry.cpp).
    Compute_BoundingBox(this, true);
}

// Returns null after reporting the error, so a caller must still test the result before using it.
CInstance* Instance_RequireSelf(CInstance* self)
{
    CInstance* instance = Instance_FromObject(self);
    if (instance == nullptr)
        Runtime_ReportError("current self is not an instance");
    return instance;
}
