// SPRT entries at their layouts, damaged entries refused, the sprite table and its lookups,
// bounds and culling radius, frame wrapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cstring>
#include <random>
#include <unistd.h>

#include "Base/Common.h"
#include "Sprite/Sprite_Collision.h"
#include "Graphics_API/TexturesM.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"
#include "support/SpriteTestSupport.h"
#include "support/VectorBlock.h"

namespace {

// Sprite chunks are built in memory from TestSprite descriptions, loaded, and then checked through
// the sprite table, the sprite objects and the collision lookup. Most fixture tests go through
// LoadTestSprites with m_file as the byte buffer; the damage and fuzz tests build the bytes
// themselves so that they can alter them before calling Sprite_LoadChunk. The table and
// g_Version2Runtime are global state shared between tests, so TearDown resets both. The wrapping
// test at the end needs no loaded sprites and does without the fixture.
class SpriteTest : public testing::Test
{
protected:
    // The sprites' nine-slice structs belong to the collector once the table drops them.
    void TearDown() override
    {
        Sprite_Init();
        GameDriver_FreeTurnObjects();
        // The fuzz test sets this global directly and leaves it set; without the reset the next
        // test would start in version-2 mode.
        g_Version2Runtime = false;
    }
    // Loaded sprites keep pointers into these bytes, so the buffer must outlive them. As a member
    // it is destroyed after TearDown has emptied the table.
    std::vector<uint8_t> m_file;
};

// Frame i starts at x = 32 * i, giving 0, 32, 64 and 96, so a page entry's x alone tells which
// frame a lookup returned. The box edges all differ, so a mix-up between two of them shows.
TestSprite FourFrames()
{
    TestSprite s;
    s.name = "spr_four";
    s.width = 32;
    s.height = 24;
    s.bboxLeft = 2;
    s.bboxRight = 29;
    s.bboxBottom = 20;
    s.bboxTop = 3;
    s.transparent = 0;
    s.smooth = 1;
    s.preload = 0;
    s.bboxMode = 2;
    s.originX = 16;
    s.originY = 12;
    for (int16_t i = 0; i < 4; ++i)
        s.frames.push_back(WholeEntry(int16_t(32 * i), 0, 32, 24, 0));
    return s;
}

TEST_F(SpriteTest, PlainHeadFieldsAndTableLookups)
{
    TestSprite other;
    other.name = "spr_other";
    TestSprite gap;
    gap.empty = true;
    ASSERT_TRUE(LoadTestSprites({FourFrames(), gap, other}, false, &m_file));
    // The count covers slots, including the empty one in the middle, while Sprite_CountLoaded
    // leaves it out: 3 against 2.
    ASSERT_EQ(Sprite_GetCount(), 3);
    EXPECT_EQ(Sprite_CountLoaded(), 2);
    const CSprite* s = Sprite_FindByIndex(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->m_name, "spr_four");
    EXPECT_EQ(s->m_index, 0);
    EXPECT_EQ(s->m_width, 32);
    EXPECT_EQ(s->m_height, 24);
    EXPECT_EQ(s->m_bboxLeft, 2);
    EXPECT_EQ(s->m_bboxTop, 3);
    EXPECT_EQ(s->m_bboxRight, 29);
    EXPECT_EQ(s->m_bboxBottom, 20);
    EXPECT_FALSE(s->m_transparent);
    EXPECT_TRUE(s->m_smooth);
    EXPECT_FALSE(s->m_preload);
    EXPECT_EQ(s->m_bboxMode, 2);
    EXPECT_EQ(s->m_originX, 16);
    EXPECT_EQ(s->m_originY, 12);
    EXPECT_EQ(s->m_frameCount, 4);
    EXPECT_EQ(s->m_kind, SpriteKind_Bitmap);
    EXPECT_FLOAT_EQ(s->m_playbackSpeed, 30.0f);
    // Page entries point into the file where the entries lie.
    ASSERT_NE(s->GetPageEntry(2), nullptr);
    EXPECT_EQ(s->GetPageEntry(2)->x, 64);
    // Frame -1 wraps to the last of the four frames, whose x is 3 * 32 = 96.
    EXPECT_EQ(s->GetPageEntry(-1)->x, 96);

    EXPECT_FALSE(Sprite_Exists(1));
    // An empty slot and an index one past the end give the same placeholder name, so the name
    // cannot tell the two apart.
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(2), "spr_other");
    EXPECT_EQ(Sprite_FindByName("spr_other"), 2);
    EXPECT_EQ(Sprite_FindByName("spr_four"), 0);
    // Names must match in full; a prefix of spr_four finds nothing.
    EXPECT_EQ(Sprite_FindByName("spr_fou"), -1);

    // The collision code sees the sprite through the installed service.
    const CollisionSprite* data = CollisionSprite_Find(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bboxRight, 29);
    EXPECT_EQ(data->originX, 16);
    EXPECT_EQ(data->frameCount, 4);
    EXPECT_EQ(CollisionSprite_Find(1), nullptr);

    // Deleting leaves the slot empty and the name unknown; new sprites take new indices.
    EXPECT_TRUE(Sprite_Delete(2));
    EXPECT_FALSE(Sprite_Delete(2));
    EXPECT_EQ(Sprite_FindByName("spr_other"), -1);
    // Slot 2 is free by now but is not reused: the table has three slots, so the new sprite gets
    // index 3, which also ends its generated name.
    EXPECT_EQ(Sprite_CreateEmpty(), 3);
    EXPECT_STREQ(Sprite_GetName(3), "__newsprite3");
    EXPECT_EQ(Sprite_FindByName("__newsprite3"), 3);
}

// Mode 1 gives precise masks and mode 2 rotated boxes. Mode 0 and the unlisted mode 7 set neither
// flag and still load.
TEST_F(SpriteTest, MaskModeSetsPreciseOrRotatedBox)
{
    const struct
    {
        int32_t mode;
        bool precise, rotated;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {7, false, false}};
    for (const auto& c : cases) {
        TestSprite s;
        s.maskMode = c.mode;
        ASSERT_TRUE(LoadTestSprites({s}, false, &m_file));
        EXPECT_EQ(Sprite_FindByIndex(0)->m_precise, c.precise) << c.mode;
        EXPECT_EQ(Sprite_FindByIndex(0)->m_rotatedBoxMasks, c.rotated) << c.mode;
        EXPECT_EQ(CollisionSprite_Find(0)->preciseMask, c.precise) << c.mode;
    }
}

TEST_F(SpriteTest, ExtendedHeadLayoutsByVersion)
{
    // The sprites ask for the same speed, sequence and nine-slice whatever their version; the
    // expected columns say which of these survive loading. In the version-2 runtime, version 1
    // keeps the speed, 2 adds the sequence and 3 adds the nine-slice.
    const struct
    {
        int32_t version;
        bool v2;
        float speed;
        int32_t type;
        bool sequence, nineSlice;
        int32_t frames;
    } cases[] = {
        {1, true, 15.0f, 1, false, false, 2},  {2, true, 15.0f, 1, true, false, 2}, {3, true, 15.0f, 1, true, true, 2},
        {-4, true, 15.0f, 1, false, false, 2}, // a version of 1 or less counts as 1
        {3, false, 30.0f, 0, false, false, 0}, // outside the version-2 runtime: no speed, no frames
    };
    for (const auto& c : cases) {
        TestSprite s;
        s.version = c.version;
        s.playbackSpeed = 15.0f;
        s.speedType = 1;
        s.sequence = true;
        // Left is the first value and bottom the fourth, the fifth is the enabled flag, and the
        // last five are the tile modes, so tileModes[4] is the final 1.
        s.nineSlice = {1, 2, 3, 4, 1, 0, 1, 2, 0, 1};
        if (c.v2)
            s.frames = {WholeEntry(0, 0, 16, 16, 0), WholeEntry(16, 0, 16, 16, 0)};
        ASSERT_TRUE(LoadTestSprites({s}, c.v2, &m_file)) << c.version;
        CSprite* sprite = Sprite_FindByIndex(0);
        EXPECT_FLOAT_EQ(sprite->m_playbackSpeed, c.speed) << c.version;
        EXPECT_EQ(sprite->m_playbackSpeedType, c.type) << c.version;
        EXPECT_EQ(sprite->m_sequenceData != nullptr, c.sequence) << c.version;
        ASSERT_EQ(sprite->HasNineSlice(), c.nineSlice) << c.version;
        if (c.nineSlice) {
            // This has to come before the NineSlice() call below, which fills m_nineSlice.
            // HasNineSlice() has already answered true without creating the struct.
            EXPECT_EQ(sprite->m_nineSlice, nullptr) << "the file's block is read in place until asked for";
            EXPECT_TRUE(sprite->NineSliceOn());
            ASSERT_NE(sprite->NineSlice(), nullptr);
            EXPECT_EQ(sprite->m_nineSlice->left, 1);
            EXPECT_EQ(sprite->m_nineSlice->bottom, 4);
            EXPECT_TRUE(sprite->m_nineSlice->enabled);
            EXPECT_EQ(sprite->m_nineSlice->tileModes[4], 1);
        }
        EXPECT_EQ(sprite->m_frameCount, c.frames) << c.version;
        // Drops the sprite while m_file still holds the bytes it points into, before the next case
        // loads through the same buffer.
        Sprite_Init();
    }
}

TEST_F(SpriteTest, PlainHeadWithZeroFramesTakesTheCountFromTheBodyInVersion2)
{
    TestSprite s = FourFrames();
    s.countInBody = true;
    // A mask takes one byte per pixel here, so a 32 x 24 frame needs 768 bytes.
    s.masks = {std::vector<uint8_t>(32 * 24, 1)};
    ASSERT_TRUE(LoadTestSprites({s}, true, &m_file));
    const CSprite* sprite = Sprite_FindByIndex(0);
    EXPECT_EQ(sprite->m_frameCount, 4);
    EXPECT_EQ(sprite->GetPageEntry(3)->x, 96);
    EXPECT_EQ(sprite->m_storedMaskCount, 1);
    EXPECT_FALSE(sprite->m_masksPerFrame) << "4 frames share 1 stored mask";
}

TEST_F(SpriteTest, OtherKindsLoadWithoutFrames)
{
    TestSprite vector;
    vector.version = 1;
    vector.kind = SpriteKind_Vector;
    vector.vectorBody = VectorSpriteBody(TestVectorBlock{}); // no shapes and an empty timeline
    TestSprite skeleton;
    skeleton.version = 1;
    skeleton.kind = SpriteKind_Skeleton;
    skeleton.name = "spr_bones";
    // Capturing starts before the load because the skeleton's error text is printed to stdout
    // while the chunk is read.
    COutputCapture capture(STDOUT_FILENO);
    ASSERT_TRUE(LoadTestSprites({vector, skeleton}, false, &m_file));
    const std::string log = capture.Finish();
    EXPECT_EQ(Sprite_FindByIndex(0)->m_kind, SpriteKind_Vector);
    EXPECT_EQ(Sprite_FindByIndex(0)->GetTexture(0), -1);
    // A skeleton has no stored frames, yet its count is the largest int rather than 0, so code
    // that loops over m_frameCount must check the kind first.
    EXPECT_EQ(Sprite_FindByIndex(1)->m_frameCount, INT_MAX);
    EXPECT_NE(log.find("Spine Error Detected: spr_bones - "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(77, '!')), std::string::npos);
}

// Each damage refuses the chunk with a message naming the fault, and leaves the table empty.
TEST_F(SpriteTest, DamagedEntriesAreRefusedWithClearMessages)
{
    const struct
    {
        const char* what;
        // Changes the description before it is written, for faults the writer can express. A case
        // uses either this or patch and leaves the other null.
        std::function<void(TestSprite&)> damage;
        // Changes finished bytes, with entry as the sprite's offset in the file. The frame count
        // lies at entry + 56 and the frame list starts at entry + 60. Setting byte 58 to 0x40
        // turns a count of 1 into 0x00400001, over four million frames; setting byte 63 makes the
        // first page entry's offset enormous.
        std::function<void(std::vector<uint8_t>&, uint32_t entry)> patch;
        const char* message;
    } cases[] = {
        {"negative width", [](TestSprite& s) { s.width = -3; }, nullptr, "frame size -3 x 16"},
        {"huge height", [](TestSprite& s) { s.height = 40000; }, nullptr, "frame size 16 x 40000"},
        {"unknown kind",
         [](TestSprite& s) {
             s.version = 1;
             s.kind = 5;
         },
         nullptr, "sprite kind 5"},
        {"vector data",
         [](TestSprite& s) {
             s.version = 1;
             s.kind = SpriteKind_Vector;
             s.frames.clear();
             s.vectorBody = {6, 0x80000000u, 6, 1000}; // a thousand items in a few words
         },
         nullptr, "the vector data is damaged"},
        {"masks past the end",
         [](TestSprite& s) {
             s.masks = {std::vector<uint8_t>(256, 1)};
             // The delta is added to the real number of masks: 1 + 1000 gives the 1001 in the
             // message. In the next case no masks and a delta of -2 give -2.
             s.maskCountDelta = 1000;
         },
         nullptr, "1001 masks of 16 x 16 run past the end of the file"},
        {"negative mask count", [](TestSprite& s) { s.maskCountDelta = -2; }, nullptr, "mask count -2"},
        {"frame count", nullptr,
         [](std::vector<uint8_t>& f, uint32_t e) {
             // Little-endian FB FF FF FF reads as the signed value -5.
             f[e + 56] = 0xFB;
             f[e + 57] = f[e + 58] = f[e + 59] = 0xFF;
         },
         "frame count -5"},
        {"frame list", nullptr, [](std::vector<uint8_t>& f, uint32_t e) { f[e + 58] = 0x40; },
         "frame list and mask count run past"},
        {"page entry", nullptr, [](std::vector<uint8_t>& f, uint32_t e) { f[e + 60 + 3] = 0x7F; },
         "the page entry of frame 0 at offset"},
    };
    for (const auto& c : cases) {
        TestSprite s;
        s.frames = {WholeEntry(0, 0, 16, 16, 0)};
        if (c.damage)
            c.damage(s);
        CDataFileWriter writer;
        std::vector<TestEntryLayout> layout;
        writer.Sprites({s}, false, &layout);
        std::vector<uint8_t> file = writer.Build();
        // ChunkOffsets gives the start of the chunk header. Its 8 bytes are skipped to reach the
        // body, and the last 4 of them hold the length read below.
        const uint32_t body = writer.ChunkOffsets()[0] + 8;
        if (c.patch)
            c.patch(file, body + uint32_t(layout[0].entry));
        const uint32_t length = Bytes_ReadU32(file.data() + body - 4);
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_FALSE(Sprite_LoadChunk(file.data() + body, length, file.data(), uint32_t(file.size()))) << c.what;
        const std::string log = capture.Finish();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find("SPRT entry 0"), std::string::npos) << c.what << ": " << log;
        // A refusal must not leave a partly filled table behind.
        EXPECT_EQ(Sprite_GetCount(), 0) << c.what;
    }
    // The chunk's own list.
    const uint8_t tooMany[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    COutputCapture capture(STDOUT_FILENO);
    // The first word claims 9 entries, whose 4-byte offsets would need 36 bytes after it, but only
    // 4 remain.
    EXPECT_FALSE(Sprite_LoadChunk(tooMany, 8, tooMany, 8));
    // One entry fits the list, but its offset 0xF0 is 240 in a file of 8 bytes.
    const uint8_t outside[8] = {1, 0, 0, 0, 0xF0, 0, 0, 0};
    EXPECT_FALSE(Sprite_LoadChunk(outside, 8, outside, 8));
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("SPRT chunk: 9 entries do not fit in 8 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("SPRT entry 0 at offset 240 lies outside the file"), std::string::npos) << log;
}

// Truncations and byte flips of a sprite chunk: refused or read, never a stray read (the image
// is an exact-size heap copy for the address sanitizer).
TEST_F(SpriteTest, FuzzedSpriteChunksNeverCrash)
{
    TestSprite a = FourFrames();
    a.masks = {std::vector<uint8_t>(32 * 24, 1), std::vector<uint8_t>(32 * 24, 0)};
    TestSprite b;
    b.version = 3;
    b.nineSlice = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    b.sequence = true;
    b.frames = {WholeEntry(0, 0, 16, 16, 0)};
    CDataFileWriter writer;
    writer.Sprites({a, b}, true);
    const std::vector<uint8_t> valid = writer.Build();
    const uint32_t body = writer.ChunkOffsets()[0] + 8;
    // The fixed seed makes the rounds repeat exactly, so a failing one can be reproduced.
    std::mt19937 random(77u);
    COutputCapture quiet(STDOUT_FILENO);
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> file = valid;
        // Flips one to four bits, all in the body or after it, so the chunk header stays intact.
        for (int f = 0, n = 1 + int(random() % 4); f < n; ++f)
            file[body + random() % (file.size() - body)] ^= uint8_t(1u << (random() % 8));
        // Every fourth round is cut short, but at least 4 body bytes remain, enough for the entry
        // count.
        const size_t size = i % 4 == 0 ? body + 4 + random() % (file.size() - body - 4) : file.size();
        auto* image = static_cast<uint8_t*>(std::malloc(size));
        std::memcpy(image, file.data(), size);
        // The length comes from the unaltered file and is capped at the bytes left after a cut, so
        // the chunk handed over never extends past the image.
        const uint32_t length = uint32_t(std::min<size_t>(Bytes_ReadU32(valid.data() + body - 4), size - body));
        g_Version2Runtime = true;
        if (Sprite_LoadChunk(image + body, length, image, uint32_t(size))) {
            ++accepted;
            // Accepted chunks are also used, since a bad offset may only matter once masks or page
            // entries are read.
            for (int32_t s = 0; s < Sprite_GetCount(); ++s)
                if (CSprite* sprite = Sprite_FindByIndex(s)) {
                    sprite->CollidePoint(0, {0, 0, 40, 40}, 5, 5, 1.0f, 1.0f, 0.0f, 6, 6);
                    sprite->GetTexture(1);
                }
        }
        // The table must be emptied before the image is freed, because its sprites point into it.
        Sprite_Init();
        std::free(image);
    }
    quiet.Finish();
    // Without this check, a loader that refused every chunk would pass.
    EXPECT_GT(accepted, 0);
}

TEST_F(SpriteTest, CullingRadiusAndBoundsByMode)
{
    CSprite sprite;
    std::vector<uint32_t> pixels(32 * 32, 0);
    ASSERT_TRUE(sprite.SetFramesFromPixels(1, 32, 32, pixels.data(), false));
    sprite.SetOrigin(16, 16);
    // The radius reaches the farthest corner and is rounded up: sqrt(16² + 16²) is about 22.6,
    // giving 23. With the origin in a corner, sqrt(32² + 32²) is about 45.3, giving 46.
    EXPECT_EQ(sprite.m_cullRadius, 23);
    sprite.SetOrigin(0, 0);
    EXPECT_EQ(sprite.m_cullRadius, 46);
    // Automatic: fully transparent frames keep the starting box, left above right.
    EXPECT_EQ(sprite.m_bboxLeft, 31);
    EXPECT_EQ(sprite.m_bboxTop, 31);
    EXPECT_EQ(sprite.m_bboxRight, 0);
    EXPECT_EQ(sprite.m_bboxBottom, 0);

    // Two frames whose opaque pixels widen one box.
    std::vector<uint32_t> two(2 * 32 * 32, 0x00FFFFFFu);
    // Alpha is the top byte, so the white fill is transparent. This pixel is column 7, row 5 of
    // frame 0.
    two[5 * 32 + 7] = 0xFF0000FFu;
    // Column 3, row 20 of frame 1. An alpha of 1 is enough to count, so the joint box runs from 3,
    // 5 to 7, 20.
    two[32 * 32 + 20 * 32 + 3] = 0x01000000u;
    ASSERT_TRUE(sprite.SetFramesFromPixels(2, 32, 32, two.data(), false));
    EXPECT_EQ(sprite.m_bboxLeft, 3);
    EXPECT_EQ(sprite.m_bboxTop, 5);
    EXPECT_EQ(sprite.m_bboxRight, 7);
    EXPECT_EQ(sprite.m_bboxBottom, 20);
    sprite.SetBBoxMode(SpriteBBox_FullImage);
    EXPECT_EQ(sprite.m_bboxRight, 31);
    // The collision copy must follow each change of mode or box, or collisions would go on using
    // the old bounds.
    EXPECT_EQ(sprite.GetCollisionData().bboxRight, 31);
    sprite.SetBoundingBox(1, 2, 3, 4); // not manual: ignored
    EXPECT_EQ(sprite.m_bboxLeft, 0);
    sprite.SetBBoxMode(SpriteBBox_Manual);
    sprite.SetBoundingBox(1, 2, 3, 4);
    EXPECT_EQ(sprite.m_bboxBottom, 4);
    EXPECT_EQ(sprite.GetCollisionData().bboxTop, 2);
    sprite.SetBBoxMode(9); // unknown: ignored
    EXPECT_EQ(sprite.m_bboxMode, SpriteBBox_Manual);
    // The frame bounds of a run-time frame: its opaque pixels.
    const SpriteRect bounds = sprite.GetFrameBounds(0);
    EXPECT_EQ(bounds.left, 7);
    EXPECT_EQ(bounds.top, 5);
    // With two frames, index 2 is out of range and gives an empty rectangle. It does not wrap as
    // GetPageEntry does; frame 0 would have given a right edge of 7.
    const SpriteRect none = sprite.GetFrameBounds(2);
    EXPECT_EQ(none.right, 0);
}

TEST(SpriteWrap, FramesAndImageIndices)
{
    EXPECT_EQ(Sprite_WrapFrame(-1, 4), 3);
    EXPECT_EQ(Sprite_WrapFrame(9, 4), 1);
    EXPECT_EQ(Sprite_WrapFrame(-8, 4), 0);
    // A sprite without frames yields frame 0 instead of dividing by zero.
    EXPECT_EQ(Sprite_WrapFrame(5, 0), 0);
    EXPECT_FLOAT_EQ(SafeFMod(-1.5f, 4.0f), 2.5f);
    // A zero divisor returns the value unchanged.
    EXPECT_FLOAT_EQ(SafeFMod(7.0f, 0.0f), 7.0f);
    EXPECT_FLOAT_EQ(SafeFMod(4.7f, 4.0f), 4.7f - 4.0f);
    // Adding 4 to -1e-9 rounds to exactly 4.0f in float, which would be one past the last frame,
    // so the result must still come out below 4.
    const float tiny = SafeFMod(-1e-9f, 4.0f);
    EXPECT_GE(tiny, 0.0f);
    EXPECT_LT(tiny, 4.0f);
}

} // namespace
