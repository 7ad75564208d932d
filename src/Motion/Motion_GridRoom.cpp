// The room side of the motion-planning grids: cells forbidden by the shapes of instances, and
// drawing through the primitive batch.

#include "Motion/Motion_Grid.h"

#include "Code/Code_Call.h"
#include "Sprite/Sprite_Collision.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics_API/VertexBuilder.h"
#include "Instance/Instance.h"

namespace {

// The mask test of one instance against a cell.
bool InstanceTouchesCell(void* user, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return static_cast<CInstance*>(user)->CollideRectangle(static_cast<float>(x1), static_cast<float>(y1),
                                                           static_cast<float>(x2), static_cast<float>(y2), true);
}

// True when the instance's mask turns with it as a rectangle (a sprite of that kind, no mask).
bool HasRotatedRectangleMask(const CInstance* instance)
{
    if (instance->m_maskIndex >= 0)
        return false;
    const CollisionSprite* sprite = CollisionSprite_Find(instance->m_spriteIndex);
    return sprite != nullptr && sprite->rotatedRect;
}

struct BatchVertex
{
    float x, y, z;
    uint32_t colour;
};
static_assert(sizeof(BatchVertex) == 16);

void DrawFilledRectangle(void* user, float x1, float y1, float x2, float y2, uint32_t colour)
{
    const uint32_t c = *static_cast<const uint32_t*>(user) | (colour & 0xFFFFFFu);
    auto* v = static_cast<BatchVertex*>(GR_AllocVerts(pr_trianglelist, nullptr, sizeof(BatchVertex), 6));
    if (v == nullptr)
        return;
    const float z = GR_GetDrawDepth();
    v[0] = {x1, y1, z, c};
    v[1] = {x2, y1, z, c};
    v[2] = {x2, y2, z, c};
    v[3] = {x2, y2, z, c};
    v[4] = {x1, y2, z, c};
    v[5] = {x1, y1, z, c};
}

} // namespace

void MPGrid_AddInstances(int id, CInstance* self, CInstance* other, int32_t target, bool precise)
{
    if (MPGrid_Find(id) == nullptr)
        return;
    WithIterator iterator;
    CInstance* current = self;
    CInstance* currentOther = other;
    WithBlockGuard guard(&iterator, &current, &currentOther);
    const RValue number = RValue_MakeReal(target);
    if (VM_WithBegin(&iterator, &current, &currentOther, &number) <= 0)
        return;
    do {
        CInstance* instance = Instance_FromObject(current); // a struct self or other is none
        if (instance == nullptr || !instance->IsLive())
            continue;
        if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
            instance->ComputeBoundingBox();
        const GridBox box = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom};
        const bool maskTest = precise || HasRotatedRectangleMask(instance);
        MPGrid_AddInstance(id, box, maskTest ? InstanceTouchesCell : nullptr, instance);
    } while (VM_WithNext(&iterator, &current, nullptr));
}

void MPGrid_DrawToBatch(int id)
{
    uint32_t alpha = GR_AlphaByteTruncated(GRHook_GetDrawAlpha()) << 24;
    MPGrid_Draw(id, DrawFilledRectangle, &alpha);
}
