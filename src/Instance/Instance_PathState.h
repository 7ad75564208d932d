#pragma once
// The per-instance record of path and timeline fields, made the first time one of them is
// written; readers treat a missing record as these defaults.

#include <cstdint>

struct InstancePathTimelineState
{
    int32_t pathIndex = -1;
    float pathPosition = 0.0f;         // kept in 0..1
    float pathPositionPrevious = 0.0f; // kept in 0..1
    float pathSpeed = 0.0f;
    float pathScale = 0.0f;
    float pathOrientation = 0.0f;
    int32_t pathEndAction = 0;
    float pathXStart = 0.0f;
    float pathYStart = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePositionPrevious = 0.0f;
    float timelinePosition = 0.0f;
    float timelineSpeed = 1.0f;
};
