// Skeleton sprite data as the sprite chunk holds it (scrambled JSON and atlas texts and page
// records), read into a skeleton sprite and, when complete, posed over an animation with its
// events, constraints and bounds and drawn (clipped where it clips), inside a started game.
#include "FuzzHarness.h"
#include "SkeletonPose.h"

#include <cstring>

#include "support/SkeletonBody.h"
#include "support/SkeletonTexts.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    CSkeletonSprite sprite;
    std::string error;
    if (!sprite.LoadFromChunk(data, size, &error))
        return 0;
    fuzz::PoseAndDraw(sprite);
    return 0;
}

void Seeds()
{
    TestSkeletonPage page;
    page.width = page.height = 8;
    page.image = RawPage(8, 8, 0xFF00FFFFu);
    fuzz::Seed(SkeletonSpriteBody(kTestSkeletonJson, kTestSkeletonAtlas, {page}));
    const std::string weighted = TestSkeletonWithMeshVertices(kTestWeightedMeshVertices);
    fuzz::Seed(SkeletonSpriteBody(weighted, kTestSkeletonAtlas, {page}));
    // Clipping, a dark colour, shear, inherit modes and constraints.
    fuzz::Seed(SkeletonSpriteBody(kTestClipSkeletonJson, kTestClipSkeletonAtlas, {page}));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"skeleton", true, Run, Seeds};
