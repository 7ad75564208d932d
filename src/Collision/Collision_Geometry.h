#pragma once
// Collision geometry of instances: the bounding box computed from the mask sprite, the scales
// and the angle; oriented boxes for masks that turn with the instance; and the tests of an
// instance against another instance, a rectangle, an ellipse, a segment or a point
// (CInstance::CollideRectangle and its siblings, declared with the instance).
//
// Every test runs from cheap to dear: the integer bounding box first, then the oriented box of a
// rotated-rectangle mask, then, when precision is asked for and the sprite has precise masks,
// the sprite service's pixel test (Sprite/Sprite_Collision.h).
//
// Whole numbers come from reals by rounding to the nearest with ties to even, in single
// precision (Collision_Round); boxes are inclusive.
//
// Main thread only.

#include <cstdint>

class CInstance;
struct CollisionSprite;

// Bits of the instance flag word that only the collision code reads.
constexpr uint32_t kInstancePreciseMask = 0x200; // the box came from a sprite with precise masks

// The nearest integer, ties to even; values beyond the int32 range saturate, NaN gives 0.
int32_t Collision_Round(float value);

// The instance's mask sprite (mask_index when 0 or more, else sprite_index), or null.
const CollisionSprite* Collision_MaskSprite(const CInstance* instance);
// Its index, or -1.
int32_t Collision_MaskSpriteIndex(const CInstance* instance);

// Recomputes the bounding box and clears the dirty flag; with updateTree, and when the instance
// has a mask sprite, brings its collision-tree entry up to date.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
// Recomputes the box when it is dirty (with the tree update).
inline void Collision_RefreshBox(CInstance* instance);

// Whether a and b touch; `refresh` recomputes dirty boxes first. Never for an instance and
// itself or when either is destroyed.
bool Collision_Instance(CInstance* a, CInstance* b, bool precise, bool refresh);

// Whether the point lies in the ellipse inscribed in the inclusive rectangle {l, t, r, b}.
bool Geom_PointInEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t px, int32_t py);

// A box turned with the instance: four corners in cyclic order.
struct OrientedBox
{
    double x[4];
    double y[4];
};

OrientedBox OrientedBox_FromInstance(const CInstance* instance);
// Separating-axis tests; touching counts as apart.
bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b);
bool OrientedBox_HitsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry);
bool OrientedBox_HitsLine(const OrientedBox& box, float x1, float y1, float x2, float y2);
bool OrientedBox_HitsPoint(const OrientedBox& box, float x, float y);

#include "Instance/Instance.h"

inline void Collision_RefreshBox(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(instance, true);
}
