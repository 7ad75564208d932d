// The game built-ins and instance activation.

#include "Code/Code_Library.h"
#include "Function/Function_Game.h"

#include <algorithm>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Call.h"
#include "Sprite/Sprite_Collision.h"
#include "Function/Function_Buffer.h"
#include "Function/Function_SaveGame.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Motion/Motion_Grid.h"
#include "Motion/Motion_Potential.h"
#include "Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"

namespace {

// ---- Activation ---------------------------------------------------------------------------------

InstanceCache s_activeCache;
// Like s_activeCache, it keeps its block between rebuilds: a rebuild sets count back to 0 and
// refills the same memory, and Instance_FreeCaches gives the memory back.
InstanceCache s_deactivatedCache;

// The region tests run as cache actions, which receive nothing but an instance, so the rectangle
// reaches them through this shared variable. SetRegion must therefore run just before the walk
// that uses it.
struct Region
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    // Picks the side that is affected: true takes the instances that overlap the rectangle, false
    // takes those that lie wholly outside it.
    bool inside = false;
} s_region;

// Adds at the end and doubles the block when it is full, so the capacity goes 0, 32, 64, 128 and
// so on. The cache holds plain pointers and does not own the instances.
void CacheAppend(InstanceCache& cache, CInstance* instance)
{
    if (cache.count == cache.capacity) {
        const int32_t grown = cache.capacity == 0 ? 32 : cache.capacity * 2;
        void* block = MM_REALLOC(cache.items, static_cast<size_t>(grown) * sizeof(CInstance*));
        if (block == nullptr)
            return; // out of memory: the instance is not cached
        // Stored after the null test, so a failed growth leaves the old block, capacity and count
        // as they were.
        cache.items = static_cast<CInstance**>(block);
        cache.capacity = grown;
    }
    cache.items[cache.count++] = instance;
}

// Compares the whole masked value, not just one bit: if another flag covered by kInstanceNotLive
// is set beside INSTANCE_DEACTIVATED, the values differ and the answer is false.
bool IsDeactivatedNotDestroyed(const CInstance* instance)
{
    return (instance->m_instanceFlags & kInstanceNotLive) == INSTANCE_DEACTIVATED;
}

// Appends the instance to the activation-change list and sets its flag.
void QueueActivation(CInstance* instance, bool deactivated)
{
    g_ActivationList.Add(instance);
    // The flag changes at once, while the cache getters allow for an instance that is still on its
    // former room list: they walk the other list too as long as g_ActivationList has entries.
    instance->SetDeactivated(deactivated);
}

// The box is computed on demand: a dirty flag marks it stale, and code here that reads m_bboxLeft
// and its companions has to call this first.
void BringBoxUpToDate(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        instance->ComputeBoundingBox();
}

// Two boxes are apart if one ends before the other begins on either axis. The comparisons are
// strict, so touching edges count as overlap: with a region right edge of 150, a box starting at
// 150 is not outside, while one starting at 151 is.
bool BoxOutsideRegion(CInstance* instance)
{
    BringBoxUpToDate(instance);
    return s_region.bottom < static_cast<float>(instance->m_bboxTop) ||
           s_region.top > static_cast<float>(instance->m_bboxBottom) ||
           s_region.right < static_cast<float>(instance->m_bboxLeft) ||
           s_region.left > static_cast<float>(instance->m_bboxRight);
}

// Turns position and size into edges, so left 100 and width 50 store right 150. The values stay in
// s_region until the next call replaces them.
void SetRegion(float left, float top, float width, float height, bool inside)
{
    s_region = {left, top, left + width, top + height, inside};
}

} // namespace

// Returns the shared cache by reference, so the contents hold until the next rebuild. Without an
// action a clean cache comes back as it is. With an action the lists are walked again even if
// nothing has changed, because the action has to see the live instances themselves.
const InstanceCache& Instance_GetActiveCache(InstanceCacheAction action)
{
    if (!g_ActiveListChanged && action == nullptr)
        return s_activeCache;
    // Emptied before the room test, so that without a current room the caller gets an empty cache
    // rather than the instances of an earlier one.
    s_activeCache.count = 0;
    // Lowered before the walk, not after it: if an action raises the flag again, it stays raised
    // and the next call rebuilds.
    g_ActiveListChanged = false;
    if (g_CurrentRoom == nullptr)
        return s_activeCache;
    auto walk = [action](const InstanceList& list) {
        for (CInstance* instance = list.head; instance != nullptr;) {
            // Read before the action runs, so the walk can go on even if the action changes the
            // links of this instance.
            CInstance* next = instance->m_roomNext;
            if (instance->IsLive()) {
                // Appended before the action, so an instance that the action deactivates is still
                // in the returned cache. Loops over the cache therefore test the flags again.
                CacheAppend(s_activeCache, instance);
                if (action != nullptr)
                    action(instance);
            }
            instance = next;
        }
    };
    walk(g_CurrentRoom->m_active);
    // With changes pending, an instance may already be flagged live while it still sits on the
    // deactivated list. The IsLive test in the walk picks out just those.
    if (g_ActivationList.Count() > 0)
        walk(g_CurrentRoom->m_deactivated);
    return s_activeCache;
}

// The counterpart of Instance_GetActiveCache, with its own dirty flag and the same rules: an
// action forces a walk, no current room gives an empty cache, and the returned reference is to
// shared storage.
const InstanceCache& Instance_GetDeactivatedCache(InstanceCacheAction action)
{
    if (!g_DeactivatedListChanged && action == nullptr)
        return s_deactivatedCache;
    s_deactivatedCache.count = 0;
    g_DeactivatedListChanged = false;
    if (g_CurrentRoom == nullptr)
        return s_deactivatedCache;
    auto walk = [action](const InstanceList& list) {
        for (CInstance* instance = list.head; instance != nullptr;) {
            CInstance* next = instance->m_roomNext;
            if (IsDeactivatedNotDestroyed(instance)) {
                if (action != nullptr)
                    action(instance);
                // Membership was decided before the action ran, so an instance that the action has
                // just activated is still appended. Callers check the flag again before relying on
                // an entry.
                CacheAppend(s_deactivatedCache, instance);
            }
            instance = next;
        }
    };
    // Instances flagged as deactivated but still on the active list are collected here, ahead of
    // those on the deactivated list.
    if (g_ActivationList.Count() > 0)
        walk(g_CurrentRoom->m_active);
    walk(g_CurrentRoom->m_deactivated);
    return s_deactivatedCache;
}

// After this call, item pointers taken from either cache are dangling. The caches themselves can
// be used again, since the next getter call starts from an empty one.
void Instance_FreeCaches()
{
    MM_FREE(s_activeCache.items);
    MM_FREE(s_deactivatedCache.items);
    // Clears pointer, count and capacity together. A capacity left over from before would make
    // CacheAppend write into the freed block.
    s_activeCache = {};
    s_deactivatedCache = {};
    // Both flags go up so that the next getter walks the room again instead of returning the
    // emptied cache as if it were current.
    g_ActiveListChanged = true;
    g_DeactivatedListChanged = true;
}

// Deactivates the live instances, self included, and then brings self back if notme is set. Self
// can thus be queued twice, and the later call decides its flag.
void Instance_DeactivateAll(CInstance* self, bool notme)
{
    const InstanceCache& cache = Instance_GetActiveCache(nullptr);
    for (int32_t i = 0; i < cache.count; ++i) {
        CInstance* instance = cache.items[i];
        // A clean cache is not rebuilt, so an entry may have been deactivated since it was
        // collected. The test keeps such an instance from being queued a second time.
        if (instance->IsLive())
            QueueActivation(instance, true);
    }
    // Only a destroyed self or one that is not an instance is passed over. A self that was already
    // deactivated before the call is activated here as well.
    if (notme && self != nullptr && Instance_FromObject(self) != nullptr && !self->IsDestroyed())
        QueueActivation(self, false);
}

// Resolves the target the way a with statement does, flags the matches during the iteration and
// queues them once the with block has been closed.
void Instance_DeactivateObject(CInstance* self, CInstance* other, int32_t target)
{
    InstanceCache collected;
    WithIterator iterator;
    // The iterator moves these on from instance to instance, so it gets local copies and the loop
    // reads its current instance from here.
    CInstance* current = self;
    CInstance* currentOther = other;
    {
        // The guard lives in its own scope, so it is released before the queue is filled below.
        WithBlockGuard guard(&iterator, &current, &currentOther);
        const RValue number = RValue_MakeReal(target);
        if (VM_WithBegin(&iterator, &current, &currentOther, &number) > 0) {
            do {
                CInstance* instance = Instance_FromObject(current); // a struct self or other is none
                // Flagging makes the instance no longer live, so if the iteration reached it again
                // it would not be collected twice.
                if (instance != nullptr && instance->IsLive()) {
                    instance->SetDeactivated(true);
                    CacheAppend(collected, instance);
                }
            } while (VM_WithNext(&iterator, &current, nullptr));
        }
    }
    // Queued in the order the iteration met them. SetDeactivated has already run, so this adds to
    // the list directly and does not go through QueueActivation.
    for (int32_t i = 0; i < collected.count; ++i)
        g_ActivationList.Add(collected.items[i]);
    // This cache is local and owns its block, so Instance_FreeCaches does not cover it.
    MM_FREE(collected.items);
}

// Works from the deactivated cache and tests the flag again for each entry, since a clean cache
// may list instances that have been activated or destroyed since it was built.
void Instance_ActivateAll()
{
    const InstanceCache& cache = Instance_GetDeactivatedCache(nullptr);
    for (int32_t i = 0; i < cache.count; ++i) {
        CInstance* instance = cache.items[i];
        if (IsDeactivatedNotDestroyed(instance))
            QueueActivation(instance, false);
    }
}

// The target is sorted by value: -1 is self, -2 is other, -3 is every deactivated instance, 100000
// and up is an instance id, and 0 to 99999 is an object index that also covers child objects. So
// 12 activates instances of object 12 and its children, while 100012 looks up one instance.
void Instance_ActivateObject(CInstance* self, CInstance* other, int32_t target)
{
    if (target == -1 || target == -2) {
        CInstance* instance = Instance_FromObject(target == -1 ? self : other);
        // The test is for destruction alone, so an instance that is already active is queued too.
        // The id branch below asks for a deactivated one.
        if (instance != nullptr && !instance->IsDestroyed())
            QueueActivation(instance, false);
        return;
    }
    if (target >= 100000) {
        CInstance* instance = Instance_Lookup(target);
        if (instance != nullptr && IsDeactivatedNotDestroyed(instance))
            QueueActivation(instance, false);
        return;
    }
    // Other negative targets match nothing. That includes -4, the number IdOrNoone gives for no
    // instance, so a failed query can be passed straight in without effect.
    if (target != -3 && target < 0)
        return;
    const InstanceCache& cache = Instance_GetDeactivatedCache(nullptr);
    for (int32_t i = 0; i < cache.count; ++i) {
        CInstance* instance = cache.items[i];
        if (!IsDeactivatedNotDestroyed(instance))
            continue;
        // The index comparison comes first and settles the exact matches; the object definition is
        // fetched only when the parents have to be examined.
        if (target != -3 && instance->m_objectIndex != target) {
            const CObjectDef* object = instance->GetObjectDef();
            if (object == nullptr || !object->IsChildOf(target))
                continue;
        }
        QueueActivation(instance, false);
    }
}

// The action for the active cache walk; it reads the rectangle from s_region, so SetRegion must
// come first.
void Instance_DeactivateRegionTest(CInstance* instance)
{
    if (!instance->IsLive())
        return;
    // Unequal means selected. With a region from 0 to 100 and a box from 90 to 120 on both axes,
    // outside is false: inside set to true deactivates the instance, and inside set to false
    // leaves it alone.
    if (BoxOutsideRegion(instance) != s_region.inside)
        QueueActivation(instance, true);
}

// The action for the deactivated cache walk. It uses the box if a collision sprite is found for
// the sprite or the mask, and the position of the instance otherwise.
void Instance_ActivateRegionTest(CInstance* instance)
{
    bool outside;
    if (CollisionSprite_Find(instance->m_spriteIndex) != nullptr ||
        CollisionSprite_Find(instance->m_maskIndex) != nullptr) {
        outside = BoxOutsideRegion(instance);
    } else {
        // Without a collision sprite the instance is judged as a point. The edges belong to the
        // region: with right at 100, an x of 100 is inside and 100.5 is outside.
        const float x = instance->m_x;
        const float y = instance->m_y;
        outside = y > s_region.bottom || s_region.top > y || x > s_region.right || x < s_region.left;
    }
    if (outside != s_region.inside && IsDeactivatedNotDestroyed(instance))
        QueueActivation(instance, false);
}

void Instance_DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                               bool notme)
{
    SetRegion(left, top, width, height, inside);
    // Passing the action makes the getter walk the room even if the cache is clean; the returned
    // cache is not needed.
    Instance_GetActiveCache(Instance_DeactivateRegionTest);
    // Self takes part in the walk like the others and is put back afterwards, but only if it is
    // now deactivated, so nothing is queued for a self the region did not touch.
    if (notme && Instance_FromObject(self) != nullptr && IsDeactivatedNotDestroyed(self))
        QueueActivation(self, false);
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside)
{
    SetRegion(left, top, width, height, inside);
    Instance_GetDeactivatedCache(Instance_ActivateRegionTest);
}

// ---- The built-ins ------------------------------------------------------------------------------

namespace {

// The hooks are null until Game_SetListHooks is called, so they are tested before use.
GameListHooks s_lists{};
// Null until Game_SetDsGridHooks is called; F_GridToDsGrid requires all three before it looks for
// a grid.
GameDsGridHooks s_dsGrids{};

inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// These readers do not compare the index with argc. A built-in states how many arguments it reads
// with LIBRARY_NEED before it uses them.
inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }
inline bool B(const RValue* args, int i) { return Arg_ToBool(args, i); }

// Scripts see a missing instance as the number -4.
double IdOrNoone(const CInstance* instance) { return instance != nullptr ? instance->m_id : -4.0; }

// The game header decides how some built-ins hand out an instance: as an object value if the flag
// is set, as its numeric id if not.
bool ObjectModel() { return (g_GameHeader.flags & kHeaderFlagObjectModel) != 0; }

void SetInstanceValue(RValue* result, CInstance* instance)
{
    // The old value is released before the fields are overwritten, because afterwards whatever it
    // held could no longer be reached through result.
    RValue_Free(result);
    result->obj = Object_FromInstance(instance);
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

// ---- Collision and placement queries --------------------------------------------------------------

// Runs a _list query: the script's list first (a missing one is an error and leaves the result
// as it is), then the query into a temporary list, then the ids into the script's list.
template <typename Query>
void ListQuery(RValue* result, int32_t listIndex, bool ordered, float rx, float ry, Query&& query)
{
    // An unset find hook is handled like an index that matches no list: both report the same error
    // and the query does not run.
    void* list = s_lists.find != nullptr ? s_lists.find(listIndex) : nullptr;
    if (list == nullptr || s_lists.append == nullptr) {
        Runtime_ReportError("Data structure with index does not exist.");
        return;
    }
    CCollisionList found;
    query(&found);
    // The script gets the number returned by the copy. The point rx, ry goes along with the
    // ordered flag, and the callers choose it to suit their shape.
    SetReal(result, Collision_CopyToList(&found, s_lists.append, list, rx, ry, ordered));
}

LIBRARY_BUILTIN(F_CollisionPoint)
{
    (void)other;
    LIBRARY_NEED(5);
    // The null last argument asks for a single instance. The _list form passes a collision list
    // there and ignores the returned instance.
    SetReal(result, IdOrNoone(Command_CollisionPoint(self, F(args, 0), F(args, 1), I(args, 2), B(args, 3), B(args, 4),
                                                     nullptr)));
}
LIBRARY_BUILTIN(F_CollisionPointList)
{
    (void)other;
    LIBRARY_NEED(7);
    const float x = F(args, 0), y = F(args, 1);
    const int32_t target = I(args, 2);
    const bool precise = B(args, 3), notme = B(args, 4);
    // The lambda captures the locals by reference, which holds because ListQuery runs it before
    // returning.
    ListQuery(result, I(args, 5), B(args, 6), x, y,
              [&](CCollisionList* found) { Command_CollisionPoint(self, x, y, target, precise, notme, found); });
}
LIBRARY_BUILTIN(F_CollisionRectangle)
{
    (void)other;
    LIBRARY_NEED(7);
    SetReal(result, IdOrNoone(Command_CollisionRectangle(self, F(args, 0), F(args, 1), F(args, 2), F(args, 3),
                                                         I(args, 4), B(args, 5), B(args, 6), nullptr)));
}
LIBRARY_BUILTIN(F_CollisionRectangleList)
{
    (void)other;
    LIBRARY_NEED(9);
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const int32_t target = I(args, 4);
    const bool precise = B(args, 5), notme = B(args, 6);
    // The reference point for ordering is the centre of the rectangle: x1 10 and x2 30 give 20.
    // The sum is symmetric, so the corners may come in either order.
    ListQuery(result, I(args, 7), B(args, 8), (x1 + x2) / 2.0f, (y1 + y2) / 2.0f, [&](CCollisionList* found) {
        Command_CollisionRectangle(self, x1, y1, x2, y2, target, precise, notme, found);
    });
}
LIBRARY_BUILTIN(F_CollisionCircle)
{
    (void)other;
    LIBRARY_NEED(6);
    SetReal(result, IdOrNoone(Command_CollisionCircle(self, F(args, 0), F(args, 1), F(args, 2), I(args, 3), B(args, 4),
                                                      B(args, 5), nullptr)));
}
LIBRARY_BUILTIN(F_CollisionCircleList)
{
    (void)other;
    LIBRARY_NEED(8);
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    const int32_t target = I(args, 3);
    const bool precise = B(args, 4), notme = B(args, 5);
    ListQuery(result, I(args, 6), B(args, 7), x, y,
              [&](CCollisionList* found) { Command_CollisionCircle(self, x, y, r, target, precise, notme, found); });
}
LIBRARY_BUILTIN(F_CollisionEllipse)
{
    (void)other;
    LIBRARY_NEED(7);
    SetReal(result, IdOrNoone(Command_CollisionEllipse(self, F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4),
                                                       B(args, 5), B(args, 6), nullptr)));
}
LIBRARY_BUILTIN(F_CollisionEllipseList)
{
    (void)other;
    LIBRARY_NEED(9);
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const int32_t target = I(args, 4);
    const bool precise = B(args, 5), notme = B(args, 6);
    // The ellipse is given by two corners like the rectangle, so its reference point is again the
    // middle between them.
    ListQuery(result, I(args, 7), B(args, 8), (x1 + x2) / 2.0f, (y1 + y2) / 2.0f, [&](CCollisionList* found) {
        Command_CollisionEllipse(self, x1, y1, x2, y2, target, precise, notme, found);
    });
}
LIBRARY_BUILTIN(F_CollisionLine)
{
    (void)other;
    LIBRARY_NEED(7);
    SetReal(result, IdOrNoone(Command_CollisionLine(self, F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4),
                                                    B(args, 5), B(args, 6), nullptr)));
}
LIBRARY_BUILTIN(F_CollisionLineList)
{
    (void)other;
    LIBRARY_NEED(9);
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const int32_t target = I(args, 4);
    const bool precise = B(args, 5), notme = B(args, 6);
    // A line is ordered from its first point, not from its middle, so swapping the two ends can
    // change the order of the list.
    ListQuery(result, I(args, 7), B(args, 8), x1, y1, [&](CCollisionList* found) {
        Command_CollisionLine(self, x1, y1, x2, y2, target, precise, notme, found);
    });
}
LIBRARY_BUILTIN(F_InstancePlace)
{
    (void)other;
    LIBRARY_NEED(3);
    // The placement query takes an instance, so self is converted here, whereas the collision
    // queries above pass self on as it came.
    SetReal(result,
            IdOrNoone(Command_InstancePlace(Instance_FromObject(self), F(args, 0), F(args, 1), I(args, 2), nullptr)));
}
LIBRARY_BUILTIN(F_InstancePlaceList)
{
    (void)other;
    LIBRARY_NEED(5);
    const float x = F(args, 0), y = F(args, 1);
    const int32_t target = I(args, 2);
    ListQuery(result, I(args, 3), B(args, 4), x, y,
              [&](CCollisionList* found) { Command_InstancePlace(Instance_FromObject(self), x, y, target, found); });
}
LIBRARY_BUILTIN(F_InstancePosition)
{
    (void)self, (void)other;
    LIBRARY_NEED(3);
    SetReal(result, IdOrNoone(Command_InstancePosition(F(args, 0), F(args, 1), I(args, 2), nullptr)));
}
LIBRARY_BUILTIN(F_InstancePositionList)
{
    (void)self, (void)other;
    LIBRARY_NEED(5);
    const float x = F(args, 0), y = F(args, 1);
    const int32_t target = I(args, 2);
    ListQuery(result, I(args, 3), B(args, 4), x, y,
              [&](CCollisionList* found) { Command_InstancePosition(x, y, target, found); });
}
LIBRARY_BUILTIN(F_PlaceFree)
{
    (void)other;
    LIBRARY_NEED(2);
    SetReal(result, Command_PlaceFree(self, F(args, 0), F(args, 1)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_PlaceEmpty)
{
    (void)other;
    LIBRARY_NEED(2);
    // The third argument is optional; without it the target is -3, which stands for all instances.
    const int32_t target = argc > 2 ? I(args, 2) : -3;
    SetReal(result, Command_PlaceEmpty(self, F(args, 0), F(args, 1), target) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_PlaceMeeting)
{
    LIBRARY_NEED(3);
    SetReal(result, Game_PlaceMeeting(self, other, F(args, 0), F(args, 1), I(args, 2)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_PositionEmpty)
{
    (void)self, (void)other;
    LIBRARY_NEED(2);
    SetReal(result, Game_PositionEmpty(F(args, 0), F(args, 1)) ? 1.0 : 0.0);
}
// Gives a bool value, where the neighbouring tests give the real numbers 1 and 0.
LIBRARY_BUILTIN(F_PositionMeeting)
{
    LIBRARY_NEED(3);
    *result = RValue_MakeBool(Game_PositionMeeting(self, other, F(args, 0), F(args, 1), I(args, 2)));
}

// ---- Movement and geometry ------------------------------------------------------------------------

LIBRARY_BUILTIN(F_MoveRandom)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    Command_MoveRandom(self, F(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_PlaceSnapped)
{
    (void)other;
    LIBRARY_NEED(2);
    SetReal(result, Command_PlaceSnapped(self, Arg_ToReal(args, 0), Arg_ToReal(args, 1)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_MoveSnap)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    Command_MoveSnap(self, F(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_MoveTowardsPoint)
{
    (void)result, (void)other;
    LIBRARY_NEED(3);
    Command_MoveTowardsPoint(self, F(args, 0), F(args, 1), F(args, 2));
}
// The choice between solid and all is a template parameter because a built-in has a fixed
// signature with no room for an extra value. The table instantiates the function once for each
// choice, and the outside and bounce forms work the same way.
template <MoveAgainst Against>
LIBRARY_BUILTIN(F_MoveContact)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    Command_MoveContact(self, F(args, 0), F(args, 1), Against);
}
template <MoveAgainst Against>
LIBRARY_BUILTIN(F_MoveOutside)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    Command_MoveOutside(self, F(args, 0), F(args, 1), Against);
}
template <MoveAgainst Against>
LIBRARY_BUILTIN(F_MoveBounce)
{
    (void)result, (void)other;
    LIBRARY_NEED(1);
    Command_MoveBounce(self, B(args, 0), Against);
}
LIBRARY_BUILTIN(F_MoveWrap)
{
    (void)result, (void)other;
    LIBRARY_NEED(3);
    Command_MoveWrap(self, B(args, 0), B(args, 1), F(args, 2));
}
// The self of motion_*, path_*: null after the error when it is not an instance.
CInstance* MotionSelf(CInstance* self)
{
    CInstance* instance = Instance_FromObject(self);
    if (instance == nullptr)
        Runtime_ReportError("current self is not an instance");
    return instance;
}
LIBRARY_BUILTIN(F_MotionSet)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    // Both arguments are converted before self is examined, so argument conversion comes ahead of
    // the error about self.
    const float direction = F(args, 0), speed = F(args, 1);
    if (CInstance* instance = MotionSelf(self)) {
        instance->SetDirection(direction);
        instance->SetSpeed(speed);
    }
}
LIBRARY_BUILTIN(F_MotionAdd)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    const float direction = F(args, 0), speed = F(args, 1);
    if (CInstance* instance = MotionSelf(self))
        instance->AddMotion(direction, speed);
}
LIBRARY_BUILTIN(F_DistanceToPoint)
{
    (void)other;
    LIBRARY_NEED(2);
    SetReal(result, Command_DistanceToPoint(self, Arg_ToReal(args, 0), Arg_ToReal(args, 1)));
}
LIBRARY_BUILTIN(F_DistanceToObject)
{
    LIBRARY_NEED(1);
    SetReal(result, Command_DistanceToObject(self, other, I(args, 0)));
}
LIBRARY_BUILTIN(F_PathStart)
{
    (void)result, (void)other;
    LIBRARY_NEED(4);
    const int32_t path = I(args, 0);
    const float speed = F(args, 1);
    const int32_t endAction = I(args, 2);
    const bool absolute = B(args, 3);
    // The script says whether the path is absolute, and StartPath takes the opposite, so true is
    // passed on as false.
    if (CInstance* instance = MotionSelf(self))
        instance->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}
// Ending a path goes through StartPath as well, with path index -1 and speed 0. There are no
// arguments to read, so no count is demanded.
LIBRARY_BUILTIN(F_PathEnd)
{
    if (CInstance* instance = MotionSelf(self))
        instance->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}
LIBRARY_BUILTIN(F_PointInRectangle)
{
    (void)self, (void)other;
    LIBRARY_NEED(6);
    SetReal(result, Geometry_PointInRectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5))
                        ? 1.0
                        : 0.0);
}
LIBRARY_BUILTIN(F_PointInTriangle)
{
    (void)self, (void)other;
    LIBRARY_NEED(8);
    SetReal(result, Geometry_PointInTriangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                             F(args, 6), F(args, 7))
                        ? 1.0
                        : 0.0);
}
LIBRARY_BUILTIN(F_PointInCircle)
{
    (void)self, (void)other;
    LIBRARY_NEED(5);
    SetReal(result, Geometry_PointInCircle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_RectangleInRectangle)
{
    (void)self, (void)other;
    LIBRARY_NEED(8);
    // The number from the geometry function is passed on unchanged, not folded to 1 or 0 as in the
    // point tests. The triangle and circle forms below do the same.
    SetReal(result, Geometry_RectangleInRectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                                                  F(args, 5), F(args, 6), F(args, 7)));
}
LIBRARY_BUILTIN(F_RectangleInTriangle)
{
    (void)self, (void)other;
    LIBRARY_NEED(10);
    SetReal(result, Geometry_RectangleInTriangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                 F(args, 6), F(args, 7), F(args, 8), F(args, 9)));
}
LIBRARY_BUILTIN(F_RectangleInCircle)
{
    (void)self, (void)other;
    LIBRARY_NEED(7);
    SetReal(result, Geometry_RectangleInCircle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                               F(args, 6)));
}

// ---- Motion planning ------------------------------------------------------------------------------

// The path a planning built-in writes: null after the run-time error when it does not exist.
CPath* PlanPath(int32_t index)
{
    CPath* path = Path_FindByIndex(index);
    if (path == nullptr)
        Runtime_ReportError("Trying to assign to a non-existing path.");
    return path;
}

// The step forms: (xgoal, ygoal, stepsize, checkall) against every instance, or (xgoal, ygoal,
// stepsize, obj) against one target with checkall on.
using MotionStepFn = bool (*)(CInstance*, float, float, float, int32_t, bool);
// One body serves four built-ins: Step selects the linear or potential algorithm and ObjectForm
// the meaning of the fourth argument. With 12 as that argument, the object form tests against
// target 12 with checkAll on, while the plain form reads it as a true checkAll against TARGET_ALL.
template <MotionStepFn Step, bool ObjectForm>
LIBRARY_BUILTIN(F_MotionStep)
{
    (void)other;
    LIBRARY_NEED(4);
    const float x = F(args, 0), y = F(args, 1), step = F(args, 2);
    const int32_t target = ObjectForm ? I(args, 3) : TARGET_ALL;
    const bool checkAll = ObjectForm ? true : B(args, 3);
    // Set before self is checked, so a self that is not an instance still leaves a defined 0 after
    // the error.
    SetReal(result, 0.0);
    if (CInstance* instance = MotionSelf(self))
        SetReal(result, Step(instance, x, y, step, target, checkAll) ? 1.0 : 0.0);
}
template <bool ObjectForm>
LIBRARY_BUILTIN(F_LinearPath)
{
    (void)other;
    LIBRARY_NEED(5);
    // The path is looked up first. If it is missing the function returns with result untouched,
    // whereas a bad self further down gives 0.
    CPath* path = PlanPath(I(args, 0));
    if (path == nullptr)
        return;
    const float x = F(args, 1), y = F(args, 2), step = F(args, 3);
    const int32_t target = ObjectForm ? I(args, 4) : TARGET_ALL;
    const bool checkAll = ObjectForm ? true : B(args, 4);
    SetReal(result, 0.0);
    if (CInstance* instance = MotionSelf(self))
        SetReal(result, Motion_LinearPath(instance, path, x, y, step, target, checkAll) ? 1.0 : 0.0);
}
// Follows F_LinearPath with one more number, factor, in front of the last argument, so the target
// or checkAll moves from position 4 to position 5.
template <bool ObjectForm>
LIBRARY_BUILTIN(F_PotentialPath)
{
    (void)other;
    LIBRARY_NEED(6);
    CPath* path = PlanPath(I(args, 0));
    if (path == nullptr)
        return;
    const float x = F(args, 1), y = F(args, 2), step = F(args, 3), factor = F(args, 4);
    const int32_t target = ObjectForm ? I(args, 5) : TARGET_ALL;
    const bool checkAll = ObjectForm ? true : B(args, 5);
    SetReal(result, 0.0);
    if (CInstance* instance = MotionSelf(self))
        SetReal(result, Motion_PotentialPath(instance, path, x, y, step, factor, target, checkAll) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_PotentialSettings)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(4);
    Motion_PotentialSettings(F(args, 0), F(args, 1), F(args, 2), B(args, 3));
}

LIBRARY_BUILTIN(F_GridCreate)
{
    (void)self, (void)other;
    LIBRARY_NEED(6);
    SetReal(result, MPGrid_Create(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5)));
}
LIBRARY_BUILTIN(F_GridDestroy)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    MPGrid_Destroy(I(args, 0));
}
LIBRARY_BUILTIN(F_GridClearAll)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    MPGrid_ClearAll(I(args, 0));
}
LIBRARY_BUILTIN(F_GridClearCell)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(3);
    MPGrid_ClearCell(I(args, 0), I(args, 1), I(args, 2));
}
LIBRARY_BUILTIN(F_GridClearRectangle)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(5);
    MPGrid_ClearRectangle(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4));
}
LIBRARY_BUILTIN(F_GridAddCell)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(3);
    MPGrid_AddCell(I(args, 0), I(args, 1), I(args, 2));
}
LIBRARY_BUILTIN(F_GridGetCell)
{
    (void)self, (void)other;
    LIBRARY_NEED(3);
    SetReal(result, MPGrid_GetCell(I(args, 0), I(args, 1), I(args, 2)));
}
LIBRARY_BUILTIN(F_GridAddRectangle)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(5);
    MPGrid_AddRectangle(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4));
}
LIBRARY_BUILTIN(F_GridAddInstances)
{
    (void)result;
    LIBRARY_NEED(3);
    MPGrid_AddInstances(I(args, 0), self, other, I(args, 1), B(args, 2));
}
LIBRARY_BUILTIN(F_GridPath)
{
    (void)self, (void)other;
    LIBRARY_NEED(7);
    // The path is the second argument here, after the grid, while the linear and potential forms
    // take it first. A missing path leaves result untouched.
    CPath* path = PlanPath(I(args, 1));
    if (path == nullptr)
        return;
    SetReal(result,
            MPGrid_FindPath(I(args, 0), path, I(args, 2), I(args, 3), I(args, 4), I(args, 5), B(args, 6)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_GridDraw)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    MPGrid_DrawToBatch(I(args, 0));
}
// A plain function, so that its address can be handed to MPGrid_ToDsGrid. It calls the set hook
// without a test, because F_GridToDsGrid passes it on only after checking that the hook exists.
void DsGridSet(void* grid, int32_t x, int32_t y, double value) { s_dsGrids.set(grid, x, y, value); }
// Registered with one argument, as the compiled game expects; it reads the grid and the ds_grid.
LIBRARY_BUILTIN(F_GridToDsGrid)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(2);
    const int32_t id = I(args, 0), index = I(args, 1);
    // All three hooks are needed for a transfer, so if one is unset the result is the same as for
    // an index that find does not know: a null grid.
    void* grid = s_dsGrids.find != nullptr && s_dsGrids.size != nullptr && s_dsGrids.set != nullptr
                     ? s_dsGrids.find(index)
                     : nullptr;
    int32_t width = 0, height = 0;
    if (grid != nullptr)
        s_dsGrids.size(grid, &width, &height);
    // Called even without a ds_grid. The size is then 0 by 0 and the setter is null, and handling
    // that case is left to the callee.
    MPGrid_ToDsGrid(id, width, height, grid != nullptr ? DsGridSet : nullptr, grid);
}

// ---- Instance commands ----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_InstanceFind)
{
    LIBRARY_NEED(2);
    CInstance* found = Instance_Find(self, other, I(args, 0), I(args, 1));
    // With the object model the instance itself is returned as an object value, otherwise its id,
    // or -4 if there is none.
    if (ObjectModel())
        SetInstanceValue(result, found);
    else
        SetReal(result, IdOrNoone(found));
}
LIBRARY_BUILTIN(F_InstanceExists)
{
    LIBRARY_NEED(1);
    SetReal(result, Instance_Exists(self, other, I(args, 0)) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_InstanceNumber)
{
    LIBRARY_NEED(1);
    SetReal(result, Instance_NumberDirect(self, other, I(args, 0)));
}
LIBRARY_BUILTIN(F_InstanceNearest)
{
    (void)self, (void)other;
    LIBRARY_NEED(3);
    SetReal(result, IdOrNoone(Command_InstanceNearest(F(args, 0), F(args, 1), I(args, 2))));
}
LIBRARY_BUILTIN(F_InstanceFurthest)
{
    (void)self, (void)other;
    LIBRARY_NEED(3);
    SetReal(result, IdOrNoone(Command_InstanceFurthest(F(args, 0), F(args, 1), I(args, 2))));
}
LIBRARY_BUILTIN(F_InstanceCreateDepth)
{
    (void)self, (void)other;
    LIBRARY_NEED(4);
    const float x = F(args, 0), y = F(args, 1);
    const int32_t depth = I(args, 2), object = I(args, 3);
    // In the numeric form a failed creation is reported as -1, not as the -4 that IdOrNoone would
    // give.
    CInstance* instance = Command_InstanceCreateDepth(object, x, y, depth, nullptr, true);
    if (ObjectModel())
        SetInstanceValue(result, instance);
    else
        SetReal(result, instance != nullptr ? instance->m_id : -1.0);
}
LIBRARY_BUILTIN(F_InstanceCreateLayer)
{
    (void)self, (void)other;
    LIBRARY_NEED(4);
    const float x = F(args, 0), y = F(args, 1);
    const int32_t object = I(args, 3);
    // The type of the third argument decides how the layer is found: a string is taken as a layer
    // name, and anything else is converted to an integer layer id.
    CInstance* instance = args[2].Kind() == VALUE_STRING
                              ? Command_InstanceCreateLayerNamed(object, x, y, Arg_ToString(args, 2), nullptr, true)
                              : Command_InstanceCreateLayer(object, x, y, I(args, 2), nullptr, true);
    // The null test comes first, so a failed creation gives -4 whether or not the game uses the
    // object model.
    if (instance != nullptr && ObjectModel())
        SetInstanceValue(result, instance);
    else
        SetReal(result, IdOrNoone(instance));
}
LIBRARY_BUILTIN(F_InstanceCopy)
{
    (void)other;
    LIBRARY_NEED(1);
    const bool performEvents = B(args, 0);
    // A self that is not an instance ends in an error with result untouched; a copy that fails
    // gives -1.
    CInstance* source = Instance_FromObject(self);
    if (source == nullptr) {
        Runtime_ReportError("current self is not an instance");
        return;
    }
    CInstance* copy = Command_InstanceCopy(source, performEvents);
    SetReal(result, copy != nullptr ? copy->m_id : -1.0);
}
LIBRARY_BUILTIN(F_InstanceChange)
{
    (void)result, (void)other;
    LIBRARY_NEED(2);
    Command_InstanceChange(self, I(args, 0), B(args, 1));
}
LIBRARY_BUILTIN(F_InstanceDestroy)
{
    (void)result;
    // Registered with a count of -1, so the number of arguments is open and argc is passed on for
    // the callee to sort out.
    Instance_DestroyDirect(self, other, argc, args);
}
LIBRARY_BUILTIN(F_PositionDestroy)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(2);
    Command_PositionDestroy(F(args, 0), F(args, 1));
}
LIBRARY_BUILTIN(F_PositionChange)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(4);
    Command_PositionChange(F(args, 0), F(args, 1), I(args, 2), B(args, 3));
}
// Finds the live instance at a given position by walking the active list from its head, so the
// cost grows with the index. Without a room, or with an index that is negative or too large, the
// result stays -4.
LIBRARY_BUILTIN(F_InstanceIdGet)
{
    (void)self, (void)other;
    LIBRARY_NEED(1);
    const int32_t index = I(args, 0);
    double id = -4.0;
    if (g_CurrentRoom != nullptr && index >= 0) {
        int32_t at = 0;
        for (const CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext) {
            // The counter advances only for live instances, because the left side of the condition
            // is tested first. With a live, a deactivated and a live instance in the list, index 1
            // gives the third one.
            if (i->IsLive() && at++ == index) {
                id = i->m_id;
                break;
            }
        }
    }
    SetReal(result, id);
}

// ---- Activation -----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_InstanceDeactivateAll)
{
    (void)result, (void)other;
    LIBRARY_NEED(1);
    Instance_DeactivateAll(self, B(args, 0));
}
LIBRARY_BUILTIN(F_InstanceDeactivateObject)
{
    (void)result;
    LIBRARY_NEED(1);
    Instance_DeactivateObject(self, other, I(args, 0));
}
LIBRARY_BUILTIN(F_InstanceDeactivateRegion)
{
    (void)result, (void)other;
    LIBRARY_NEED(6);
    Instance_DeactivateRegion(self, F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4), B(args, 5));
}
// Takes no target and reads no arguments, so there is no count to check.
LIBRARY_BUILTIN(F_InstanceActivateAll) { Instance_ActivateAll(); }
LIBRARY_BUILTIN(F_InstanceActivateObject)
{
    (void)result;
    LIBRARY_NEED(1);
    Instance_ActivateObject(self, other, I(args, 0));
}
LIBRARY_BUILTIN(F_InstanceActivateRegion)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(5);
    Instance_ActivateRegion(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}

// ---- Rooms and the game ---------------------------------------------------------------------------

LIBRARY_BUILTIN(F_RoomGoto)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    Room_Goto(I(args, 0));
}
LIBRARY_BUILTIN(F_RoomGotoPrevious) { Room_GotoPrevious(); }
LIBRARY_BUILTIN(F_RoomGotoNext) { Room_GotoNext(); }
LIBRARY_BUILTIN(F_RoomPrevious)
{
    (void)self, (void)other;
    LIBRARY_NEED(1);
    SetReal(result, Room_GetPrevious(I(args, 0)));
}
LIBRARY_BUILTIN(F_RoomNext)
{
    (void)self, (void)other;
    LIBRARY_NEED(1);
    SetReal(result, Room_GetNext(I(args, 0)));
}
LIBRARY_BUILTIN(F_RoomRestart) { Room_Restart(); }
LIBRARY_BUILTIN(F_GameEnd)
{
    (void)result, (void)self, (void)other;
    // Another built-in with an open argument count; argc and args go on unchanged.
    Game_EndDirect(argc, args);
}
LIBRARY_BUILTIN(F_GameRestart) { Game_Restart(); }
// game_save and game_load: the name is a text; any other value names no file. Neither sets a
// result. The load itself waits for the start of the next step.
const char* SaveGameName(const RValue* args)
{
    return args[0].Kind() == VALUE_STRING ? Arg_ToString(args, 0) : nullptr;
}
LIBRARY_BUILTIN(F_GameSave)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    const char* name = SaveGameName(args);
    // A name that is not a string stops the save here with a console warning. F_GameLoad makes no
    // such test and hands the null name to the service.
    if (name == nullptr) {
        g_DebugConsole->Output("WARNING: Game save failed, null filename passed\n");
        return;
    }
    // The save function is reached through a service table. If its entry is unset, the call does
    // nothing and prints nothing.
    if (SaveGame_GetService().saveToFile != nullptr)
        SaveGame_GetService().saveToFile(name);
}
LIBRARY_BUILTIN(F_GameLoad)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    if (SaveGame_GetService().loadFromFile != nullptr)
        SaveGame_GetService().loadFromFile(SaveGameName(args));
}
// game_save_buffer and game_load_buffer: a buffer index; a bad one saves nothing (silently) or
// queues nothing (a warning on the debug console).
LIBRARY_BUILTIN(F_GameSaveBuffer)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    GameSave_ToBuffer(I(args, 0));
}
LIBRARY_BUILTIN(F_GameLoadBuffer)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    GameLoad_QueueBuffer(I(args, 0));
}
LIBRARY_BUILTIN(F_TransitionDefine)
{
    (void)self, (void)other, (void)args;
    // The arguments are counted but not read: the result is -1 whatever they hold, and
    // F_TransitionExists answers in the same way.
    LIBRARY_NEED(2);
    SetReal(result, -1.0);
}
LIBRARY_BUILTIN(F_TransitionExists)
{
    (void)self, (void)other, (void)args;
    LIBRARY_NEED(1);
    SetReal(result, -1.0);
}
LIBRARY_BUILTIN(F_Sleep)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    // Widened to 64 bits before the multiplication: 3000000 milliseconds make 3000000000
    // microseconds, which would overflow an int32_t.
    const int64_t milliseconds = I(args, 0);
    // The cap is applied after the conversion, so it is compared in microseconds like the product.
    Clock_SleepMicroseconds(std::min<int64_t>(milliseconds * 1000, kClockMaxSleepMicroseconds), false);
}
LIBRARY_BUILTIN(F_SchedulerResolutionSet)
{
    (void)result, (void)self, (void)other;
    LIBRARY_NEED(1);
    Win32_SetTimerResolution(I(args, 0));
}
LIBRARY_BUILTIN(F_SchedulerResolutionGet)
{
    (void)self, (void)other, (void)argc, (void)args;
    SetReal(result, Win32_GetTimerResolution());
}

// ---- The registry ---------------------------------------------------------------------------------

struct GameBuiltin
{
    // The names in the table are string literals, so these pointers stay valid for the whole run.
    const char* name;
    BuiltinFunction function;
    // Must agree with what the function reads. A value of -1 marks an open count, used for
    // instance_destroy and game_end, whose functions pass argc on instead of demanding a number.
    int32_t argumentCount;
};

// Short names for the template arguments, used to keep the table rows readable.
constexpr MoveAgainst kSolid = MoveAgainst::Solid;
constexpr MoveAgainst kAll = MoveAgainst::All;

// The fixed order of the game built-ins.
const GameBuiltin kGameBuiltins[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContact<kSolid>, 2},
    {"move_contact_all", F_MoveContact<kAll>, 2},
    {"move_outside_solid", F_MoveOutside<kSolid>, 2},
    {"move_outside_all", F_MoveOutside<kAll>, 2},
    {"move_bounce_solid", F_MoveBounce<kSolid>, 1},
    {"move_bounce_all", F_MoveBounce<kAll>, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", (F_MotionStep<Motion_LinearStep, false>), 4},
    {"mp_linear_path", F_LinearPath<false>, 5},
    {"mp_linear_step_object", (F_MotionStep<Motion_LinearStep, true>), 4},
    {"mp_linear_path_object", F_LinearPath<true>, 5},
    {"mp_potential_settings", F_PotentialSettings, 4},
    {"mp_potential_step", (F_MotionStep<Motion_PotentialStep, false>), 4},
    {"mp_potential_path", F_PotentialPath<false>, 6},
    {"mp_potential_step_object", (F_MotionStep<Motion_PotentialStep, true>), 4},
    {"mp_potential_path_object", F_PotentialPath<true>, 6},
    {"mp_grid_create", F_GridCreate, 6},
    {"mp_grid_destroy", F_GridDestroy, 1},
    {"mp_grid_clear_all", F_GridClearAll, 1},
    {"mp_grid_clear_cell", F_GridClearCell, 3},
    {"mp_grid_clear_rectangle", F_GridClearRectangle, 5},
    {"mp_grid_add_cell", F_GridAddCell, 3},
    {"mp_grid_get_cell", F_GridGetCell, 3},
    {"mp_grid_add_rectangle", F_GridAddRectangle, 5},
    {"mp_grid_add_instances", F_GridAddInstances, 3},
    {"mp_grid_path", F_GridPath, 7},
    {"mp_grid_draw", F_GridDraw, 1},
    {"mp_grid_to_ds_grid", F_GridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"transition_define", F_TransitionDefine, 2},
    {"transition_exists", F_TransitionExists, 1},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};
// Stops the build if a row is lost or added by accident. Whoever changes the table on purpose has
// to change this number with it.
static_assert(sizeof kGameBuiltins / sizeof kGameBuiltins[0] == 99);

} // namespace

// The hooks are copied, so the caller need not keep its structure. Until this is called, the _list
// queries report that the list does not exist.
void Game_SetListHooks(const GameListHooks& hooks) { s_lists = hooks; }
// Also a copy. Without it, mp_grid_to_ds_grid finds no ds_grid to write to.
void Game_SetDsGridHooks(const GameDsGridHooks& hooks) { s_dsGrids = hooks; }

// Adds the built-ins in table order, so moving a row changes the order of registration. The hooks
// are read when a built-in runs, not here, so they may be set before or after this call.
void Function_Game_Register()
{
    for (const GameBuiltin& builtin : kGameBuiltins)
        Function_Add(builtin.name, builtin.function, builtin.argumentCount, 1);
}
