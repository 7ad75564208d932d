// A sprite's nine-slice struct under the collector: kept alive by the sprite's proxy while the
// sprite holds it, whatever scripts hold; left to the collector once the sprite lets it go.

#include <gtest/gtest.h>

#include "Code/GCTestSupport.h"
#include "Sprite/Sprite_Class.h"

namespace {

class NineSliceGCTest : public GCTest
{
};

TEST_F(NineSliceGCTest, TheSpriteKeepsItsStructAliveAndLetsItGo)
{
    ASSERT_TRUE(g_GCEnabled);
    auto* sprite = new CSprite;
    auto* first = new CNineSliceData;
    first->left = 5;
    sprite->SetNineSlice(first);
    CWeakRef* watchFirst = Watch(first);
    CollectFull();
    ASSERT_EQ(watchFirst->Target(), first) << "held by the sprite";
    EXPECT_EQ(sprite->m_nineSlice->left, 5);

    // Replaced: the old struct is the collector's, the new one stays.
    auto* second = new CNineSliceData;
    sprite->SetNineSlice(second);
    CWeakRef* watchSecond = Watch(second);
    CollectFull();
    EXPECT_EQ(watchFirst->Target(), nullptr);
    EXPECT_EQ(watchSecond->Target(), second);

    // The sprite goes: its struct and proxy are collected with nothing left dangling.
    delete sprite;
    CollectFull();
    EXPECT_EQ(watchSecond->Target(), nullptr);
}

} // namespace
