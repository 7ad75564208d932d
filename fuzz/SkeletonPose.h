#pragma once
// The skeleton targets' shared piece: a loaded skeleton sprite posed over its first animations
// (events, constraints and bounds) and drawn, clipped where it clips.

#include "Sprite/Sprite_Skeleton.h"

namespace fuzz {

inline void PoseAndDraw(const CSkeletonSprite& sprite)
{
    CSkeletonInstance state(&sprite, 0);
    for (size_t i = 0; i < sprite.data.animations.size() && i < 4; ++i) {
        state.SetAnimation(sprite.data.animations[i].name);
        for (float frame : {3.0f, 17.5f, 1.0f, 400.0f})
            state.Pose(frame, 10.0f, 20.0f, -1.5f, 2.0f, 30.0f, nullptr, nullptr);
        Skeleton_DrawPose(sprite, state.skeleton, 0xFFFFFF, 1.0f);
        state.bounds.ContainsPoint(12.0f, 20.0f);
    }
}

} // namespace fuzz
