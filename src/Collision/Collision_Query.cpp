/*
 * Answers which live instances a point, ellipse, rectangle or line touches, and which ones an
 * instance would touch if it stood elsewhere. A query either walks the target's instances directly
 * or takes candidates from the shared collision tree. For most tree queries Collision_PrepareQuery
 * makes that choice and fills the tree as a side effect. Both walks share one convention: without
 * a list the first hit is returned, with one the hits go into the list and the result is null.
 * Placement queries need a fixed order: prepare, process dirty entries, move self, then walk, with
 * self put back on return.
 */
#include "Collision/Collision_Query.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Collision/Collision_Geometry.h"
#include "Sprite/Sprite_Collision.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"

// ---- Result list ---------------------------------------------------------------------------------

CCollisionList::~CCollisionList() { MM_FREE(m_items); }

// Capacity goes 0, 16, 32, 64 and so on, so a long run of hits reallocates rarely. On false the
// items, count and capacity are as they were before the call.
bool CCollisionList::Add(CInstance* instance)
{
    if (m_count == m_capacity) {
        const int32_t capacity = m_capacity > 0 ? m_capacity * 2 : 16;
        // The new block goes into a local first: assigning straight to m_items would lose the old
        // pointer when the call gives null.
        void* grown = MM_REALLOC(m_items, static_cast<size_t>(capacity) * sizeof(CInstance*));
        if (grown == nullptr)
            return false;
        m_items = static_cast<CInstance**>(grown);
        m_capacity = capacity;
    }
    m_items[m_count++] = instance;
    return true;
}

namespace {

const char kSelfNotInstance[] = "current self is not an instance";

// The whole pixel holding the value (saturating): tree boxes are pixels, and a pixel left of 0
// must stay left of 0.
int32_t Pixel(float value)
{
    // NaN fails both range comparisons below and would reach the integer cast, which is undefined
    // for it.
    if (std::isnan(value))
        return 0;
    // Floor, not truncation: -0.5 gives -1, where a plain cast would give 0.
    const float down = std::floor(value);
    // 2147483648 is 2^31, one past the largest int32 and exact as a float, hence >= here. The
    // lower bound -2^31 is itself a valid int32, hence the strict < below.
    if (down >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (down < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(down);
}

// The corners may come in any order: (10.7, 3.2) and (2.5, -0.5) give min (2, -1) and max (10, 3).
CollisionTree::Rect PixelRect(float x1, float y1, float x2, float y2)
{
    CollisionTree::Rect rect;
    rect.min[0] = Pixel(x1 < x2 ? x1 : x2);
    rect.max[0] = Pixel(x1 < x2 ? x2 : x1);
    rect.min[1] = Pixel(y1 < y2 ? y1 : y2);
    rect.max[1] = Pixel(y1 < y2 ? y2 : y1);
    return rect;
}

// Keeps min at or below max on both axes even when the instance's edges stand the other way round.
CollisionTree::Rect BoxRect(const CInstance* instance)
{
    CollisionTree::Rect rect;
    rect.min[0] = std::min(instance->m_bboxLeft, instance->m_bboxRight);
    rect.max[0] = std::max(instance->m_bboxLeft, instance->m_bboxRight);
    rect.min[1] = std::min(instance->m_bboxTop, instance->m_bboxBottom);
    rect.max[1] = std::max(instance->m_bboxTop, instance->m_bboxBottom);
    return rect;
}

// Whether the target names the instance.
bool Names(int32_t target, const CInstance* instance)
{
    // Tested before the numeric ranges, so the constant's own value can't be taken for an id or an
    // object index.
    if (target == TARGET_ALL)
        return true;
    if (target >= kFirstInstanceId)
        return instance->m_id == target;
    if (target < 0)
        return false;
    if (instance->m_objectIndex == target)
        return true;
    // An instance of a descendant object also answers to the target. The object is looked up by
    // index only when the instance holds no pointer to it.
    const CObjectDef* object = instance->m_object != nullptr ? instance->m_object
                                                             : Object_GetByIndex(instance->m_objectIndex);
    return object != nullptr && object->IsChildOf(target);
}

// A direct walk of the target in list order: `test` decides; without a list the first hit is
// the answer, with one every hit is added.
template <class Test>
CInstance* DirectWalk(const CInstance* self, int32_t target, bool notme, CCollisionList* list, Test test)
{
    if (g_CurrentRoom == nullptr)
        return nullptr;
    // A struct self is no instance to leave out.
    self = Instance_FromObject(const_cast<CInstance*>(self));
    // The target is self's own id and self is to be left out, so no candidate remains.
    if (notme && self != nullptr && target == self->m_id)
        return nullptr;
    CInstance* result = nullptr;
    // True when the walk is over.
    auto consider = [&](CInstance* instance) {
        // The shape test comes last, so dead and excluded instances never reach it.
        if (!instance->IsLive() || (notme && instance == self) || !test(instance))
            return false;
        if (list == nullptr) {
            result = instance;
            return true;
        }
        list->Add(instance);
        return false;
    };
    if (target == TARGET_ALL) {
        for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr;) {
            // The link is read before the test runs, so the walk doesn't depend on the current
            // instance's link afterwards.
            CInstance* next = instance->m_roomNext;
            if (consider(instance))
                break;
            instance = next;
        }
    } else if (target >= kFirstInstanceId) {
        if (CInstance* instance = Instance_FindById(target))
            consider(instance);
    } else if (target >= 0) {
        if (const CObjectDef* object = Object_GetByIndex(target)) {
            for (ObjectInstanceNode* node = object->m_instances; node != nullptr;) {
                ObjectInstanceNode* next = node->next;
                if (consider(node->instance))
                    break;
                node = next;
            }
        }
    }
    return result;
}

// A tree walk: the tree's candidates that the target names pass through `test`.
template <class Test>
struct TreeSearch
{
    int32_t target;
    const CInstance* self;
    bool notme;
    CCollisionList* list;
    Test test;
    // Set only when there is no list, so with a list the search ends with null here whatever was
    // hit.
    CInstance* found = nullptr;

    // The tree's callback: true asks for the next candidate, false ends the walk. Rejected
    // candidates and hits stored in a list both return true; only a first hit without a list
    // returns false.
    static bool Visit(CInstance* instance, void* user)
    {
        auto* search = static_cast<TreeSearch*>(user);
        // The tree selects by area alone, so liveness, target and self are checked here, and the
        // shape test runs only on what is left.
        if (Instance_FromObject(instance) == nullptr || !instance->IsLive() || !Names(search->target, instance) ||
            (search->notme && instance == search->self) || !search->test(instance))
            return true;
        if (search->list == nullptr) {
            search->found = instance;
            return false;
        }
        search->list->Add(instance);
        return true;
    }
};

// The rectangle only narrows the candidates; `test` still decides each one. The search record
// lives on this stack frame and is read once the walk has returned.
template <class Test>
CInstance* TreeWalkRect(const CollisionTree::Rect& rect, const CInstance* self, int32_t target, bool notme,
                        CCollisionList* list, Test test)
{
    TreeSearch<Test> search{target, self, notme, list, test};
    CollisionTree_QueryRect(rect, &TreeSearch<Test>::Visit, &search);
    return search.found;
}

// Self at (x, y) for the length of a placement query: the position and the box are taken back
// as they were, so the query leaves neither the dirty list nor the tree changed.
class PlacedSelf
{
public:
    PlacedSelf(CInstance* self, float x, float y)
        : m_self(self), m_x(self->m_x), m_y(self->m_y),
          m_flags(self->m_instanceFlags), m_box{self->m_bboxLeft, self->m_bboxTop, self->m_bboxRight,
                                                self->m_bboxBottom}
    {
        // The old position, box and flags are already saved by the initializer list, which runs
        // before this body.
        self->m_x = x;
        self->m_y = y;
        // This also clears the dirty flag. A later refresh inside the collision test therefore
        // leaves the trial box alone instead of recomputing it with a tree update.
        Compute_BoundingBox(self, false);
    }
    ~PlacedSelf()
    {
        m_self->m_x = m_x;
        m_self->m_y = m_y;
        m_self->m_bboxLeft = m_box.left;
        m_self->m_bboxTop = m_box.top;
        m_self->m_bboxRight = m_box.right;
        m_self->m_bboxBottom = m_box.bottom;
        // Only these two bits go back to their saved state; other flag bits keep whatever they
        // hold now. If self was dirty before the query, it is dirty again afterwards, so its
        // pending recompute isn't lost.
        constexpr uint32_t kRestored = INSTANCE_BBOX_DIRTY | kInstancePreciseMask;
        m_self->m_instanceFlags = (m_self->m_instanceFlags & ~kRestored) | (m_flags & kRestored);
    }
    // A copy would restore self twice, the second time possibly over newer values.
    PlacedSelf(const PlacedSelf&) = delete;
    PlacedSelf& operator=(const PlacedSelf&) = delete;

private:
    CInstance* m_self;
    float m_x;
    float m_y;
    uint32_t m_flags;
    CollisionBox m_box;
};

// The shape queries that may go through the tree: `tree` runs the tree walk.
template <class Test, class TreeWalk>
CInstance* ShapeQuery(CInstance* self, int32_t target, bool notme, CCollisionList* list, Test test, TreeWalk tree)
{
    CObjectDef* object = nullptr;
    switch (Collision_PrepareQuery(target, &object)) {
    case kQueryTree:
        if (g_CurrentRoom == nullptr)
            return nullptr;
        // Pending changes go into the tree before it is searched, and after the preparation above,
        // which may have added instances.
        CollisionTree_ProcessDirty();
        return tree();
    case kQueryDirect: return DirectWalk(self, target, notme, list, test);
    default: return nullptr;
    }
}

// Fills the tree with the instances of a list that are not in it yet.
void EnterInstances(ObjectInstanceNode* node, bool needSprite)
{
    for (; node != nullptr; node = node->next) {
        CInstance* instance = node->instance;
        // Skipping instances already in the tree makes it harmless to run this again over the same
        // list.
        if (!instance->IsLive() || (instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0)
            continue;
        if (needSprite && Collision_MaskSprite(instance) == nullptr)
            continue;
        // No tree update is asked for, since the instance has no entry yet; the next call makes
        // one, after the box is fresh.
        Compute_BoundingBox(instance, false);
        CollisionTree_Enter(instance);
    }
}

} // namespace

// Chooses the walk for a target, but isn't a pure question: it can set object flags and enter
// instances into the tree. Call it before searching the tree and before moving self. objectOut is
// null unless the target is an object index that was found.
int32_t Collision_PrepareQuery(int32_t target, CObjectDef** objectOut)
{
    if (objectOut != nullptr)
        *objectOut = nullptr;
    if (target >= kFirstInstanceId)
        return kQueryDirect;
    if (target == TARGET_ALL) {
        // The sweep over all objects runs once; while the flag stays set, later calls go straight
        // to the tree.
        if (!g_CollisionAllInTree) {
            g_CollisionAllInTree = true;
            for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
                CObjectDef* object = Object_GetByIndex(i);
                // Objects carrying either flag are passed over, so only the remaining ones are
                // marked and have their instances entered.
                if (object == nullptr || (object->m_flags & (OBJDEF_KEPT_IN_TREE | OBJDEF_COLLISION_EVENTS)) != 0)
                    continue;
                object->m_flags |= OBJDEF_KEPT_IN_TREE;
                if (object->m_instanceCount > 0 && object->m_ownInstances.count > 0)
                    EnterInstances(object->m_ownInstances.head, true);
            }
        }
        return kQueryTree;
    }
    // Other negative targets match nothing here, so self and other must be turned into ids by the
    // caller beforehand.
    if (target < 0)
        return kQueryNothing;
    CObjectDef* object = Object_GetByIndex(target);
    if (objectOut != nullptr)
        *objectOut = object;
    if (object == nullptr || object->m_instanceCount == 0)
        return kQueryNothing;
    const CollisionTree* tree = CollisionTree_Get();
    // With fewer instances than the tree has levels, walking them is taken as cheaper: at height
    // 4, three instances go direct and four use the tree. Without a tree the height counts as 0,
    // so the direct walk is never chosen here.
    if (object->m_instanceCount < (tree != nullptr ? tree->GetHeight() : 0))
        return kQueryDirect;
    if ((object->m_flags & (OBJDEF_KEPT_IN_TREE | OBJDEF_COLLISION_EVENTS)) != 0 || g_CollisionAllInTree)
        return kQueryTree;
    // Reached only by an object that no flag yet keeps in the tree. Unlike the sweep for all, this
    // enters instances without a mask sprite too.
    object->MarkQueried();
    EnterInstances(object->m_instances, false);
    return kQueryTree;
}

// ---- Shape queries -----------------------------------------------------------------------------

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  CCollisionList* list)
{
    return DirectWalk(self, target, notme, list,
                      [&](CInstance* instance) { return instance->CollidePoint(x, y, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, CCollisionList* list)
{
    return DirectWalk(self, target, notme, list,
                      [&](CInstance* instance) { return instance->CollideEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionCircle(CInstance* self, float x, float y, float radius, int32_t target, bool precise,
                                   bool notme, CCollisionList* list)
{
    // The circle is the ellipse in its bounding square: centre (10, 20) with radius 5 gives
    // corners (5, 15) and (15, 25).
    return Command_CollisionEllipse(self, x - radius, y - radius, x + radius, y + radius, target, precise, notme, list);
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notme, CCollisionList* list)
{
    // The same test serves both walks and uses the unrounded coordinates; only the tree's search
    // area is widened to whole pixels.
    auto test = [&](CInstance* instance) { return instance->CollideRectangle(x1, y1, x2, y2, precise); };
    return ShapeQuery(self, target, notme, list, test,
                      [&] { return TreeWalkRect(PixelRect(x1, y1, x2, y2), self, target, notme, list, test); });
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notme, CCollisionList* list)
{
    auto test = [&](CInstance* instance) { return instance->CollideLine(x1, y1, x2, y2, precise); };
    return ShapeQuery(self, target, notme, list, test, [&] {
        // The tree has its own walk for lines, so the search record is built here rather than
        // through TreeWalkRect.
        TreeSearch<decltype(test)> search{target, self, notme, list, test};
        CollisionTree_QueryLine(x1, y1, x2, y2, &TreeSearch<decltype(test)>::Visit, &search);
        return search.found;
    });
}

// ---- Placement -----------------------------------------------------------------------------------

CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, CCollisionList* list)
{
    if (self == nullptr)
        return nullptr;
    CObjectDef* object = nullptr;
    const int32_t walk = Collision_PrepareQuery(target, &object);
    if (walk == kQueryNothing || g_CurrentRoom == nullptr)
        return nullptr;
    // This must come before self is moved: handling self's pending entry afterwards could put the
    // trial position into the tree.
    if (walk == kQueryTree)
        CollisionTree_ProcessDirty();
    PlacedSelf placed(self, x, y);
    // Self needs no exclusion, because Collision_Instance is false for an instance and itself.
    // Refreshing brings dirty candidates up to date first.
    auto test = [&](CInstance* instance) { return Collision_Instance(instance, self, true, true); };
    if (walk == kQueryDirect)
        return DirectWalk(self, target, false, list, test);
    // The box is read after the move, so the search covers the trial position, not the one self
    // came from.
    return TreeWalkRect(BoxRect(self), self, target, false, list, test);
}

// Passes no self, so nothing is left out: an instance asking about its own position can find
// itself.
CInstance* Command_InstancePosition(float x, float y, int32_t target, CCollisionList* list)
{
    return DirectWalk(nullptr, target, false, list,
                      [&](CInstance* instance) { return instance->CollidePoint(x, y, true); });
}

bool Command_PlaceFree(ZVObjectBase* selfObject, float x, float y)
{
    CInstance* self = Instance_FromObject(selfObject);
    if (self == nullptr) {
        Runtime_ReportError("%s", kSelfNotInstance);
        // A self that isn't an instance reports an error and counts the place as free.
        return true;
    }
    CollisionTree_ProcessDirty();
    PlacedSelf placed(self, x, y);
    // The id and the solid bit are checked first, so the costly collision test runs only for
    // other, solid instances.
    auto test = [&](CInstance* instance) {
        return instance->m_id != self->m_id && (instance->m_instanceFlags & INSTANCE_SOLID) != 0 &&
               Collision_Instance(instance, self, true, true);
    };
    return TreeWalkRect(BoxRect(self), self, TARGET_ALL, false, nullptr, test) == nullptr;
}

bool Command_PlaceEmpty(ZVObjectBase* selfObject, float x, float y, int32_t target)
{
    // Without a room there is nothing to meet, so this answers true before self is even looked at,
    // and no error is reported.
    if (g_CurrentRoom == nullptr)
        return true;
    CInstance* self = Instance_FromObject(selfObject);
    if (self == nullptr) {
        Runtime_ReportError("%s", kSelfNotInstance);
        return true;
    }
    CObjectDef* object = nullptr;
    const int32_t walk = Collision_PrepareQuery(target, &object);
    if (walk == kQueryNothing)
        return true;
    if (walk == kQueryTree)
        CollisionTree_ProcessDirty();
    PlacedSelf placed(self, x, y);
    auto test = [&](CInstance* instance) {
        return instance->m_id != self->m_id && Collision_Instance(instance, self, true, true);
    };
    // The result is compared with null before `placed` goes out of scope, so the whole walk sees
    // self at the trial position.
    if (walk == kQueryDirect)
        return DirectWalk(self, target, false, nullptr, test) == nullptr;
    return TreeWalkRect(BoxRect(self), self, target, false, nullptr, test) == nullptr;
}

bool Command_PlaceMeeting(ZVObjectBase* selfObject, int32_t target, float x, float y)
{
    CInstance* self = Instance_FromObject(selfObject);
    if (self == nullptr) {
        Runtime_ReportError("%s", kSelfNotInstance);
        // An error here means no meeting, whereas the free and empty tests answer true in the same
        // case.
        return false;
    }
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_PositionMeeting(float x, float y, int32_t target)
{
    return Command_InstancePosition(x, y, target, nullptr) != nullptr;
}

// ---- Lists ---------------------------------------------------------------------------------------

int32_t Collision_CopyToList(CCollisionList* found, CollisionListAppendFn append, void* list, float x, float y,
                             bool ordered)
{
    // Sorting rearranges the found list itself, not only what is appended.
    const int32_t count = found->Count();
    CInstance** items = found->Items();
    if (ordered && count > 1) {
        struct Entry
        {
            float distance;
            CInstance* instance;
        };
        auto* entries = static_cast<Entry*>(MM_ALLOC(static_cast<size_t>(count) * sizeof(Entry), false));
        // If the buffer can't be had, the items keep the order in which they were found and are
        // still appended.
        if (entries != nullptr) {
            for (int32_t i = 0; i < count; ++i) {
                // Squared distances sort the same way as real ones and need no root: an offset of
                // (3, 4) gives 25. They are measured to the instance's position, not to its box or
                // mask. Instances at equal distance come out in no set order.
                const float dx = items[i]->m_x - x;
                const float dy = items[i]->m_y - y;
                entries[i] = {dx * dx + dy * dy, items[i]};
            }
            // NaN distances (a NaN position) sort last rather than breaking the order.
            std::sort(entries, entries + count, [](const Entry& a, const Entry& b) {
                return a.distance < b.distance || (!std::isnan(a.distance) && std::isnan(b.distance));
            });
            for (int32_t i = 0; i < count; ++i)
                items[i] = entries[i].instance;
            MM_FREE(entries);
        }
    }
    if (append != nullptr) {
        // Ids are handed over as doubles, which hold every int32 exactly.
        for (int32_t i = 0; i < count; ++i)
            append(list, static_cast<double>(items[i]->m_id));
    }
    return count;
}

// ---- Built-in rules ------------------------------------------------------------------------------

namespace {

// -1 and -2 as self's and other's ids (unchanged when that one is not an instance).
int32_t ResolveSelfOther(ZVObjectBase* self, ZVObjectBase* other, int32_t target)
{
    if (target == TARGET_SELF) {
        if (const CInstance* instance = Instance_FromObject(self))
            return instance->m_id;
    } else if (target == TARGET_OTHER) {
        if (const CInstance* instance = Instance_FromObject(other))
            return instance->m_id;
    }
    return target;
}

} // namespace

bool Game_PlaceMeeting(ZVObjectBase* self, ZVObjectBase* other, float x, float y, int32_t target)
{
    target = ResolveSelfOther(self, other, target);
    // Checked after the resolving step, so an id taken from self or other is covered as well.
    if (target == TARGET_NOONE)
        return false;
    return Command_PlaceMeeting(self, target, x, y);
}

bool Game_PositionMeeting(ZVObjectBase* self, ZVObjectBase* other, float x, float y, int32_t target)
{
    target = ResolveSelfOther(self, other, target);
    CObjectDef* object = nullptr;
    switch (Collision_PrepareQuery(target, &object)) {
    case kQueryTree: {
        if (g_CurrentRoom == nullptr)
            return false;
        CollisionTree_ProcessDirty();
        // On the tree path the point becomes a whole pixel, used both as a one-pixel search area
        // and in the precise test: (10.7, -0.5) is tested at (10, -1). The direct path below
        // passes the coordinates on as given.
        const int32_t px = Pixel(x), py = Pixel(y);
        CollisionTree::Rect rect;
        rect.min[0] = rect.max[0] = px;
        rect.min[1] = rect.max[1] = py;
        auto test = [&](CInstance* instance) {
            return instance->CollidePoint(static_cast<float>(px), static_cast<float>(py), true);
        };
        return TreeWalkRect(rect, nullptr, target, false, nullptr, test) != nullptr;
    }
    case kQueryDirect: return Command_PositionMeeting(x, y, target);
    default: return false;
    }
}

// Goes through the room's active list directly, so asking this doesn't cause all objects to be
// entered into the tree.
bool Game_PositionEmpty(float x, float y) { return Command_InstancePosition(x, y, TARGET_ALL, nullptr) == nullptr; }
