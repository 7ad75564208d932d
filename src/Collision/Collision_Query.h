#pragma once
// Collision and placement queries: which instances touch a point, a rectangle, an ellipse, a
// segment or a placed instance, and whether a place is free.
//
// Targets are InstanceTarget numbers: -3 every instance of the current room, an object index
// its instances and its descendants', an instance id that one instance; other negative numbers
// name nothing (the game_* helpers at the end turn self and other into ids where the built-ins
// do). Only live instances (neither destroyed nor deactivated) are found.
//
// Large targets go through the collision tree, which is filled lazily (Collision_PrepareQuery);
// single ids and objects with fewer instances than the tree is high are walked directly, in
// list order. The point, circle, ellipse and position queries always walk directly.
//
// Without a result list the first hit is the answer; with one every hit is added to it (tree
// order for tree walks, list order for direct walks) and Collision_CopyToList hands the ids on,
// sorted by distance when asked, to the script's ds_list.
//
// Main thread only.

#include <cstdint>

class CInstance;
class CObjectDef;
class ZVObjectBase;

// A growable list of found instances (not owned).
class CCollisionList
{
public:
    CCollisionList() = default;
    ~CCollisionList();
    CCollisionList(const CCollisionList&) = delete;
    CCollisionList& operator=(const CCollisionList&) = delete;

    int32_t Count() const { return m_count; }
    CInstance* At(int32_t index) const { return m_items[index]; }
    CInstance** Items() { return m_items; }
    // False when no memory is left (the instance is then not listed).
    bool Add(CInstance* instance);
    void Clear() { m_count = 0; }

private:
    CInstance** m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// How a target is walked: -1 nothing to find, 1 through the tree (filled for the target first),
// 2 directly. For an object index the definition is handed back.
constexpr int32_t kQueryNothing = -1;
constexpr int32_t kQueryTree = 1;
constexpr int32_t kQueryDirect = 2;
int32_t Collision_PrepareQuery(int32_t target, CObjectDef** object);

// The shape queries; self is the calling instance (may be null), notme leaves it out, precise
// asks for pixel masks where sprites have them. The first instance found, or null.
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  CCollisionList* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notme, CCollisionList* list);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, CCollisionList* list);
// The ellipse query over the square (x - r, y - r, x + r, y + r).
CInstance* Command_CollisionCircle(CInstance* self, float x, float y, float radius, int32_t target, bool precise,
                                   bool notme, CCollisionList* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notme, CCollisionList* list);

// The first instance of the target that self would touch at (x, y) (precise masks); self is
// put back where it was, box included.
CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, CCollisionList* list);
// The first instance whose shape holds the point (precise masks).
CInstance* Command_InstancePosition(float x, float y, int32_t target, CCollisionList* list);

// Placement questions. A self that is not an instance reports "current self is not an
// instance" and is answered as a place where nothing was found.
// True when self at (x, y) touches no solid instance (of those in the tree).
bool Command_PlaceFree(ZVObjectBase* self, float x, float y);
// True when self at (x, y) touches no instance of the target.
bool Command_PlaceEmpty(ZVObjectBase* self, float x, float y, int32_t target);
// True when self at (x, y) touches an instance of the target.
bool Command_PlaceMeeting(ZVObjectBase* self, int32_t target, float x, float y);
// True when an instance of the target holds the point.
bool Command_PositionMeeting(float x, float y, int32_t target);

// Hands the found instances' ids to a ds_list through `append` (as numbers), in the order found
// or, with `ordered`, by ascending squared distance of the instance's position from (x, y)
// (order among equal distances undefined; the list's order changes then). Answers the number
// found.
using CollisionListAppendFn = void (*)(void* list, double id);
int32_t Collision_CopyToList(CCollisionList* found, CollisionListAppendFn append, void* list, float x, float y,
                             bool ordered);

// The built-ins' own rules on top of the commands: place_meeting and position_meeting take -1
// and -2 as self's and other's ids, and place_meeting answers false for noone (-4) at once;
// position_meeting walks the tree at the whole pixel that holds the point; position_empty is
// instance_position on every instance.
bool Game_PlaceMeeting(ZVObjectBase* self, ZVObjectBase* other, float x, float y, int32_t target);
bool Game_PositionMeeting(ZVObjectBase* self, ZVObjectBase* other, float x, float y, int32_t target);
bool Game_PositionEmpty(float x, float y);
