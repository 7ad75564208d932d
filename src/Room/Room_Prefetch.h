#pragma once
// Walks over a layer's elements ask for what the coming elements need while the current one is
// handled: the element after the next one, and the next one's instance. Call it with the next
// element (null ignored) once per step of the walk.

#include "Instance/Instance.h"
#include "Room/Room_Layers.h"

inline void Layer_PrefetchAhead(const CLayerElement* next)
{
    if (next == nullptr)
        return;
    __builtin_prefetch(next->next);
    if (next->type == LAYER_ELEMENT_INSTANCE)
        Instance_Prefetch(static_cast<const CLayerInstanceElement*>(next)->instance);
}
