/*
 * Keeps instance boxes in a tree and turns their overlaps into collision events. A pass first
 * works off the dirty list by recomputing boxes, then lets each live candidate search the tree,
 * records pairs, and fires events once all searches are done. Searches count their depth, and
 * entries that CollisionTree_Enter or CollisionTree_UpdateEntry would change meanwhile wait in a
 * deferred list until the outermost search ends. The in-tree flag on an instance must agree with
 * the tree, because it decides whether an entry is removed, inserted or left alone.
 */
#include "Collision/Collision_Tree.h"

#include "Collision/Collision_Geometry.h"
#include "Sprite/Sprite_Collision.h"
#include "Support/Profiler.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"

bool g_CollisionAllInTree = false;

namespace {

CollisionTree* s_tree = nullptr;
InstanceListLink s_dirty;
InstanceListLink s_candidates;
// Stamped on an instance once it has made its search, so a mark equal to this number means "has
// already asked in this pass". It grows after the searches and before the events.
int32_t s_passNumber = 0;

// The instances are not owned. Both pointers are set to null when either instance is removed, so a
// slot may be empty by the time its turn comes.
struct CollisionPair
{
    CInstance* instance;
    CInstance* other;
};
CollisionPair* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;
int32_t s_lastPairCount = 0;

// Entries to move once the running searches end: instances whose boxes changed meanwhile.
int32_t s_searchDepth = 0;
CInstance** s_deferred = nullptr;
int32_t s_deferredCount = 0;
int32_t s_deferredCapacity = 0;

// Falls back to a lookup by index when the instance carries no object pointer. The answer may
// still be null, which callers have to check.
CObjectDef* ObjectOf(const CInstance* instance)
{
    return instance->m_object != nullptr ? instance->m_object : Object_GetByIndex(instance->m_objectIndex);
}

// Each axis is sorted by itself, since a box can arrive with its sides swapped: left 10 and right
// 4 become min 4 and max 10.
CollisionTree::Rect Normalised(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    CollisionTree::Rect rect;
    rect.min[0] = left < right ? left : right;
    rect.max[0] = left < right ? right : left;
    rect.min[1] = top < bottom ? top : bottom;
    rect.max[1] = top < bottom ? bottom : top;
    return rect;
}

CollisionTree::Rect BoxOf(const CInstance* instance)
{
    return Normalised(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom);
}

CollisionTree* Tree()
{
    if (s_tree == nullptr)
        s_tree = new CollisionTree();
    return s_tree;
}

// Removes the instance's entry stored under `rect`; an entry stored under another box is found
// under the cover of the whole tree.
void RemoveEntry(CInstance* instance, const CollisionTree::Rect& rect)
{
    // A false answer means the entry was found and removed. Otherwise the search is repeated under
    // bounds that cover the whole tree, so a box that changed since the insertion does no harm.
    if (!s_tree->Remove(rect, instance))
        return;
    CollisionTree::Rect cover;
    if (s_tree->GetBounds(&cover))
        s_tree->Remove(cover, instance);
}

void Defer(CInstance* instance)
{
    // One slot per instance is enough: the flush reads the box as it is then, so several moves
    // during one search end in a single reinsertion.
    for (int32_t i = 0; i < s_deferredCount; ++i) {
        if (s_deferred[i] == instance)
            return;
    }
    if (s_deferredCount == s_deferredCapacity) {
        // Grows 16, 32, 64 and so on; the old block stays valid when the reallocation fails.
        const int32_t capacity = s_deferredCapacity > 0 ? s_deferredCapacity * 2 : 16;
        void* grown = MM_REALLOC(s_deferred, static_cast<size_t>(capacity) * sizeof(CInstance*));
        if (grown == nullptr) {
            // The entry stays where it was: removal finds it anyway, a search may miss it.
            return;
        }
        s_deferred = static_cast<CInstance**>(grown);
        s_deferredCapacity = capacity;
    }
    s_deferred[s_deferredCount++] = instance;
}

// Moves the put-aside entries (an entry under a stale box is found under the tree's cover).
void FlushDeferred()
{
    for (int32_t i = 0; i < s_deferredCount; ++i) {
        CInstance* instance = s_deferred[i];
        const bool inTree = (instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0;
        if (inTree)
            RemoveEntry(instance, BoxOf(instance));
        // An entry that was just taken out goes back in without a further test. An instance that
        // was not in the tree enters only if it is still live and eligible at this point.
        if (inTree || (instance->IsLive() && CollisionTree_IsEligible(instance))) {
            s_tree->Insert(BoxOf(instance), instance);
            instance->m_instanceFlags |= INSTANCE_IN_COLLISION_TREE;
        }
    }
    s_deferredCount = 0;
}

// Guards the tree while it is walked. Scopes nest when a callback starts a search of its own, and
// only the one that brings the depth back to zero moves the deferred entries.
class SearchScope
{
public:
    SearchScope() { ++s_searchDepth; }
    ~SearchScope()
    {
        if (--s_searchDepth == 0 && s_deferredCount > 0)
            FlushDeferred();
    }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;
};

// The nodes are members of their instances, so they are unlinked and not freed.
void EmptyList(InstanceListLink* head)
{
    while (!head->IsEmpty())
        head->next->Unlink();
}

void AddPair(CInstance* instance, CInstance* other)
{
    if (s_pairCount == s_pairCapacity) {
        // The first block holds 64 pairs, the next 128. A pair that finds no memory is dropped and
        // fires no events in this pass.
        const int32_t capacity = 2 * (s_pairCapacity > 32 ? s_pairCapacity : 32);
        void* grown = MM_REALLOC(s_pairs, static_cast<size_t>(capacity) * sizeof(CollisionPair));
        if (grown == nullptr)
            return;
        s_pairs = static_cast<CollisionPair*>(grown);
        s_pairCapacity = capacity;
    }
    s_pairs[s_pairCount++] = {instance, other};
}

bool HasCollisionEvent(const CObjectDef* object, int32_t otherIndex)
{
    return object != nullptr && object->GetEvent(EVENT_COLLISION, otherIndex) != nullptr;
}

// Tree callback of the pass: `user` is the querying instance.
bool RecordPair(CInstance* found, void* user)
{
    auto* querying = static_cast<CInstance*>(user);
    // A found instance that bears the current mark has searched already and met this one then, so
    // recording it again would fire the events twice.
    if (found == querying || found->m_collisionPassMark == s_passNumber)
        return true;
    // An event in one direction is enough to record the pair.
    if (HasCollisionEvent(ObjectOf(found), querying->m_objectIndex) ||
        HasCollisionEvent(ObjectOf(querying), found->m_objectIndex))
        AddPair(querying, found);
    // True lets the search go on to the next entry.
    return true;
}

// The path position goes back together with the coordinates; otherwise a later AdvancePath would
// continue from a point the instance was pushed away from.
void GoBack(CInstance* instance)
{
    instance->SetPosition(instance->m_xprevious, instance->m_yprevious);
    if (instance->m_pathState != nullptr)
        instance->m_pathState->pathPosition = instance->m_pathState->pathPositionPrevious;
}

bool Solid(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_SOLID) != 0; }

} // namespace

CollisionTree* CollisionTree_Get() { return s_tree; }

void CollisionTree_Reset()
{
    // Deferred entries belong to the tree that is about to be deleted.
    s_deferredCount = 0;
    delete s_tree;
    s_tree = new CollisionTree();
    EmptyList(&s_dirty);
    EmptyList(&s_candidates);
}

void CollisionTree_Free()
{
    delete s_tree;
    s_tree = nullptr;
    EmptyList(&s_dirty);
    EmptyList(&s_candidates);
    MM_FREE(s_pairs);
    s_pairs = nullptr;
    s_pairCount = 0;
    s_pairCapacity = 0;
    MM_FREE(s_deferred);
    s_deferred = nullptr;
    s_deferredCount = 0;
    s_deferredCapacity = 0;
}

void CollisionTree_Rebuild(bool clearQueryMarks)
{
    s_deferredCount = 0;
    delete s_tree;
    s_tree = new CollisionTree();
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    if (clearQueryMarks) {
        for (int32_t i = 0; i < g_ObjectSlotCount; ++i) {
            if (CObjectDef* object = Object_GetByIndex(i))
                object->m_flags &= ~OBJDEF_KEPT_IN_TREE;
        }
    }
    for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
        // The old flag speaks of the deleted tree. Left set, it would make CollisionTree_Enter
        // skip the instance, and an update would look for an entry that the new tree does not
        // hold.
        instance->m_instanceFlags = (instance->m_instanceFlags & ~INSTANCE_IN_COLLISION_TREE) | INSTANCE_BBOX_DIRTY;
        CollisionTree_MarkDirty(instance);
        const CObjectDef* object = ObjectOf(instance);
        if (instance->IsLive() && object != nullptr && (object->m_flags & OBJDEF_MAY_ENTER_TREE) != 0)
            Compute_BoundingBox(instance, true);
    }
}

bool CollisionTree_IsEligible(const CInstance* instance)
{
    const CObjectDef* object = ObjectOf(instance);
    if (object == nullptr || (object->m_flags & OBJDEF_MAY_ENTER_TREE) == 0)
        return false;
    return g_CollisionAllInTree || (object->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0 ||
           Solid(instance);
}

void CollisionTree_AddInstance(CInstance* instance)
{
    if (instance == nullptr)
        return;
    Tree();
    Compute_BoundingBox(instance, true);
    CollisionTree_MarkCandidate(instance);
}

void CollisionTree_Enter(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0 || !instance->IsLive())
        return;
    // The tree must not change shape under a running search, so the insertion waits for the flush,
    // which also sets the flag.
    if (s_searchDepth > 0) {
        Defer(instance);
        return;
    }
    Tree()->Insert(BoxOf(instance), instance);
    instance->m_instanceFlags |= INSTANCE_IN_COLLISION_TREE;
}

int CollisionTree_QueryRect(const CollisionTree::Rect& rect, CollisionTree::Callback callback, void* user)
{
    if (s_tree == nullptr)
        return 0;
    // The scope ends after the search has returned its result, so deferred entries move when the
    // walk is over.
    SearchScope scope;
    return s_tree->QueryRect(rect.min, rect.max, callback, user);
}

int CollisionTree_QueryLine(float x1, float y1, float x2, float y2, CollisionTree::Callback callback, void* user)
{
    if (s_tree == nullptr)
        return 0;
    SearchScope scope;
    return s_tree->QueryLine(x1, y1, x2, y2, callback, user);
}

void CollisionTree_MarkDirty(CInstance* instance)
{
    const CObjectDef* object = ObjectOf(instance);
    if (object == nullptr)
        return;
    if ((object->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) == 0 && !Solid(instance))
        return;
    s_dirty.PushFront(&instance->m_dirtyLink);
    CollisionTree_MarkCandidate(instance);
}

void CollisionTree_MarkCandidate(CInstance* instance)
{
    const CObjectDef* object = ObjectOf(instance);
    if (object != nullptr && (object->m_flags & OBJDEF_COLLISION_EVENTS) != 0)
        s_candidates.PushFront(&instance->m_collisionLink);
}

void CollisionTree_UpdateEntry(CInstance* instance, const CollisionBox& oldBox)
{
    const bool inTree = (instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0;
    if (!inTree && !instance->IsLive())
        return;
    if (!CollisionTree_IsEligible(instance))
        return;
    CollisionTree* tree = Tree();
    if (s_searchDepth > 0) {
        Defer(instance);
        return;
    }
    const CollisionTree::Rect old = Normalised(oldBox.left, oldBox.top, oldBox.right, oldBox.bottom);
    const CollisionTree::Rect now = BoxOf(instance);
    if (inTree) {
        // An unchanged box needs no work, which spares a removal and an insertion for instances
        // that were marked dirty but did not move.
        if (old.min[0] == now.min[0] && old.min[1] == now.min[1] && old.max[0] == now.max[0] &&
            old.max[1] == now.max[1])
            return;
        RemoveEntry(instance, old);
    }
    tree->Insert(now, instance);
    instance->m_instanceFlags |= INSTANCE_IN_COLLISION_TREE;
}

void CollisionTree_RemoveInstance(CInstance* instance)
{
    if (s_tree != nullptr && (instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0)
        RemoveEntry(instance, BoxOf(instance));
    instance->m_instanceFlags &= ~INSTANCE_IN_COLLISION_TREE;
    instance->m_dirtyLink.Unlink();
    instance->m_collisionLink.Unlink();
    for (int32_t i = 0; i < s_deferredCount; ++i) {
        // The last entry fills the gap, and stepping the index back makes the loop test that moved
        // entry too.
        if (s_deferred[i] == instance)
            s_deferred[i--] = s_deferred[--s_deferredCount];
    }
    // A pair of a running pass must not reach an instance that is gone.
    for (int32_t i = 0; i < s_pairCount; ++i) {
        if (s_pairs[i].instance == instance || s_pairs[i].other == instance)
            s_pairs[i] = {nullptr, nullptr};
    }
}

void CollisionTree_ProcessDirty()
{
    while (!s_dirty.IsEmpty()) {
        InstanceListLink* node = s_dirty.next;
        // Unlinked before the box is computed, so every turn shortens the list. Instances that are
        // no longer live simply drop off.
        node->Unlink();
        CInstance* instance = node->owner;
        if (instance->IsLive())
            Compute_BoundingBox(instance, true);
    }
}

void HandleCollision()
{
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_HandleCollision);
    s_pairCount = 0;
    if (s_tree != nullptr) {
        // Boxes have to be current before the first search, because candidates are compared by the
        // boxes stored in the tree.
        CollisionTree_ProcessDirty();
        // Animated precise masks may touch something new without moving: they stay candidates.
        InstanceListLink keptAside;
        while (!s_candidates.IsEmpty()) {
            InstanceListLink* node = s_candidates.next;
            node->Unlink();
            CInstance* instance = node->owner;
            if (!instance->IsLive())
                continue;
            const CollisionTree::Rect box = BoxOf(instance);
            CollisionTree_QueryRect(box, RecordPair, instance);
            if ((instance->m_instanceFlags & kInstancePreciseMask) != 0) {
                const CollisionSprite* sprite = Collision_MaskSprite(instance);
                if (sprite != nullptr && sprite->frameCount > 1)
                    keptAside.PushFront(node);
            }
            // Set after the instance's own search, so that later candidates skip it while it could
            // still record them.
            instance->m_collisionPassMark = s_passNumber;
        }
        // The list head lives on the stack, so its nodes must return to the candidate list before
        // this block ends.
        while (!keptAside.IsEmpty())
            s_candidates.PushFront(keptAside.next);
    }
    ++s_passNumber;
    s_lastPairCount = s_pairCount;
    // Events may add instances (and so pairs of later passes) or free instances, which clears
    // their pairs here; the count is read afresh every time.
    for (int32_t i = 0; i < s_pairCount; ++i) {
        // Copied, because an event may null the slot or cause the array to be replaced while the
        // pair is handled.
        const CollisionPair pair = s_pairs[i];
        Collision_HandlePair(pair.instance, pair.other);
    }
    s_pairCount = 0;
    Profiler_EndScope();
}

void Collision_HandlePair(CInstance* p, CInstance* q)
{
    if (p == nullptr || q == nullptr)
        return;
    // Boxes are brought up to date first: an earlier pair of the pass may have moved either.
    if (!Collision_Instance(p, q, true, true))
        return;
    if ((p->m_instanceFlags & INSTANCE_DEACTIVATED) != 0 || (q->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
        return;
    // The second instance is asked again in the next pass, so a lasting contact is found even when
    // neither of the two moves.
    CollisionTree_MarkCandidate(q);
    // Solid contact is undone before the events run, so both event handlers see the instances at
    // their previous positions.
    if (Solid(p) || Solid(q)) {
        GoBack(p);
        GoBack(q);
    }
    Event_PerformForInstance(p, q, EVENT_COLLISION, q->m_objectIndex);
    Event_PerformForInstance(q, p, EVENT_COLLISION, p->m_objectIndex);
    // Read afresh, since the events may have changed whether either instance is solid.
    if (!Solid(p) && !Solid(q))
        return;
    // Replays the step from the restored positions with the speeds and paths the events left
    // behind. If the two still touch after that, both go back again and lose this step's movement.
    p->AdvancePath();
    q->AdvancePath();
    p->SetPosition(p->m_x + p->m_hspeed, p->m_y + p->m_vspeed);
    q->SetPosition(q->m_x + q->m_hspeed, q->m_y + q->m_vspeed);
    if (Collision_Instance(p, q, true, true)) {
        GoBack(p);
        GoBack(q);
    }
}

int32_t Collision_PassNumber() { return s_passNumber; }

int32_t Collision_LastPairCount() { return s_lastPairCount; }
