#pragma once
// Walks over a layer's elements ask for what the coming elements need while the current one is
// handled: the element after the next one (and the one sixteen strides further on, elements coming
// from a pool side by side), and the next one's instance (and the instance a few strides further
// on, see Instance_PrefetchStep). Call it with the current and the next element (a null next is
// ignored) once per step of the walk.

#include "Instance/Instance.h"
#include "Room/Room_Layers.h"

inline void Layer_PrefetchAhead(const CLayerElement* current, const CLayerElement* next)
{
    if (next == nullptr)
        return;
    Prefetch_Line(next->next);
    constexpr intptr_t kAheadSteps = 16;
    constexpr intptr_t kWidestStride = 1024;
    Prefetch_LineAt(next, kAheadSteps * Prefetch_ClampStride(current, next, kWidestStride));
    if (next->type != LAYER_ELEMENT_INSTANCE)
        return;
    const CInstance* before = current->type == LAYER_ELEMENT_INSTANCE
                                  ? static_cast<const CLayerInstanceElement*>(current)->instance
                                  : nullptr;
    Instance_PrefetchStep(before, static_cast<const CLayerInstanceElement*>(next)->instance);
}
