#pragma once
// The collision tree and the collision event pass.
//
// Instances that can collide are kept in one R-tree over their bounding boxes
// (CollisionTree = RTree<CInstance*, int, float, 6, 2>). Setters only mark an instance dirty
// (CollisionTree_MarkDirty puts it on the dirty list); the tree is brought up to date in one
// sweep (CollisionTree_ProcessDirty) before each use.
//
// An instance is eligible for the tree when its object may enter it (0x10) and the all-in-tree
// mark is set, or its object takes part in collision events (0x08) or is queried (0x20), or the
// instance is solid. Instances of objects with collision events that moved or were added since
// the last pass are the candidates of the next pass.
//
// HandleCollision, once per step: every candidate asks the tree for the instances its box
// touches and records a pair when either object has a collision event for the other (each
// unordered pair once); then every pair whose masks really touch fires both collision events,
// the querying instance's first, and solid instances are put back where they were.
//
// Main thread only.

#include <cstdint>

#include "Object/RTree.h"

class CInstance;

using CollisionTree = RTree<CInstance*, int, float, 6, 2>;

// An inclusive integer box {left, top, right, bottom}.
struct CollisionBox
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// While set every live instance whose object may enter the tree is kept in it (set by the first
// query against all instances, cleared when a room is reset).
extern bool g_CollisionAllInTree;

// The tree, or null before the first instance was added.
CollisionTree* CollisionTree_Get();

// A new empty tree; the dirty and candidate lists emptied.
void CollisionTree_Reset();
// A new tree refilled from the current room's active list; with clearQueryMarks every object
// loses its queried mark (0x20) first.
void CollisionTree_Rebuild(bool clearQueryMarks);
// Frees the tree and the pass's pair list, empties both lists (game end and shutdown).
void CollisionTree_Free();

// Makes the tree when missing, computes the box (entering the instance when eligible) and makes
// the instance a candidate.
void CollisionTree_AddInstance(CInstance* instance);
void CollisionTree_MarkDirty(CInstance* instance);
void CollisionTree_MarkCandidate(CInstance* instance);
// Moves the instance's entry from the old box to its current one, entering it when eligible.
void CollisionTree_UpdateEntry(CInstance* instance, const CollisionBox& oldBox);
// Drops the entry (found under the current box, else anywhere) and unlinks the instance from
// both lists; called by the instance's destructor.
void CollisionTree_RemoveInstance(CInstance* instance);
// Enters a live instance under its current box (the box must be up to date); nothing when it is
// in the tree already. Used by queries that fill the tree lazily.
void CollisionTree_Enter(CInstance* instance);
// Searches of the tree (nothing without one). While a search runs, entries that move are put
// aside and moved when the outermost search ends, so callbacks may run shape tests that bring
// boxes up to date.
int CollisionTree_QueryRect(const CollisionTree::Rect& rect, CollisionTree::Callback callback, void* user);
int CollisionTree_QueryLine(float x1, float y1, float x2, float y2, CollisionTree::Callback callback, void* user);
// Recomputes the box of every live instance on the dirty list and empties it.
void CollisionTree_ProcessDirty();
bool CollisionTree_IsEligible(const CInstance* instance);

// The collision event pass.
void HandleCollision();
// Both collision events of one recorded pair, with the solid push-back.
void Collision_HandlePair(CInstance* p, CInstance* q);
// The number of the next pass (it grows by one at the end of every pass).
int32_t Collision_PassNumber();
// The number of pairs the last pass recorded.
int32_t Collision_LastPairCount();
