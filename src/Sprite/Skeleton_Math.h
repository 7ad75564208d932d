#pragma once
// Helpers the skeleton runtime's files share: angles, and reading keyed timelines.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Sprite/Skeleton.h"

namespace skeleton_detail {

constexpr float kDegrees = 3.1415927f / 180.0f;

// Index of the last key at or before `time` (-1 before the first).
inline int32_t KeyAt(const std::vector<float>& times, float time)
{
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return int32_t(it - times.begin()) - 1;
}

// The value `which` of the timeline at `time`, eased between keys.
inline float ValueAt(const SkTimeline& t, float time, int stride, int which)
{
    const int32_t k = KeyAt(t.times, time);
    if (k < 0)
        return t.values[size_t(which)];
    const float v0 = t.values[size_t(k) * size_t(stride) + size_t(which)];
    if (size_t(k) + 1 >= t.times.size())
        return v0;
    const float v1 = t.values[(size_t(k) + 1) * size_t(stride) + size_t(which)];
    const float span = t.times[size_t(k) + 1] - t.times[size_t(k)];
    const float p = span > 0.0f ? (time - t.times[size_t(k)]) / span : 1.0f;
    return v0 + (v1 - v0) * t.curves[size_t(k)].Apply(std::clamp(p, 0.0f, 1.0f));
}

inline float WrapDegrees(float a)
{
    a = std::fmod(a, 360.0f);
    if (a > 180.0f)
        a -= 360.0f;
    else if (a < -180.0f)
        a += 360.0f;
    return a;
}
// A colour word with its first `count` channels (0..1, red first) replaced.
inline uint32_t PackChannels(const float* channels, int count, uint32_t keep)
{
    uint32_t colour = keep;
    for (int i = 0; i < count; ++i) {
        const float c = channels[i] > 0.0f ? std::min(channels[i], 1.0f) : 0.0f; // NaN as 0
        const uint32_t v = uint32_t(c * 255.0f + 0.5f);
        colour = (colour & ~(0xFFu << (8 * i))) | v << (8 * i);
    }
    return colour;
}

} // namespace skeleton_detail
