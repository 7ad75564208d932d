// BGND entries at their layouts, damaged entries refused with a message, the background table
// and its lookups, run-time images with their own textures, and the frame table of tile sets.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Base/Common.h"
#include "Graphics_API/TexturesM.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Run/Run_Wiring.h"
#include "support/BackgroundTestSupport.h"
#include "support/OutputCapture.h"

namespace {

// The background table and the version flag are global, so both are reset after each test. The
// file bytes live in the fixture rather than in a helper's local, so they last through the whole
// test body.
class BackgroundTest : public testing::Test
{
protected:
    void TearDown() override
    {
        Background_FreeAll();
        g_Version2Runtime = false;
    }
    std::vector<uint8_t> m_file;
};

TEST_F(BackgroundTest, EntriesAtTheirLayoutsFillTheTable)
{
    // Neighbouring fields such as tile width and height, or the two borders, get different values,
    // so a reader that swaps them or reads at the wrong offset fails.
    TestBackground tiles;
    tiles.name = "ts_ground";
    tiles.transparent = 1;
    tiles.smooth = 1;
    tiles.preload = 0;
    // Trimmed on its page: 40 x 20 of a 64 x 32 image.
    tiles.page = {8, 4, 40, 20, 3, 5, 40, 20, 64, 32, 0};
    tiles.tileWidth = 16;
    tiles.tileHeight = 8;
    tiles.borderX = 2;
    tiles.borderY = 1;
    tiles.columns = 3;
    tiles.framesPerTile = 2;
    tiles.tileCount = 3;
    // Both 32-bit halves are non-zero: a reader that took only the low half would give 2.
    tiles.frameLength = 0x100000002LL;
    // Three tiles of two frames need six entries: tile 0 has {0, 0}, tile 1 has {1, 2} and tile 2
    // has {5, 6}.
    tiles.frames = {0, 0, 1, 2, 5, 6};
    TestBackground old = tiles;
    old.name = "bg_old";
    // The copy still carries tile-set values, so the zeros expected further down come from the
    // version and not from empty input.
    old.tileSetVersion = 1;
    TestBackground bare;
    bare.name = "bg_bare";
    bare.hasPage = false;
    TestBackground gap;
    gap.empty = true;
    ASSERT_TRUE(LoadTestBackgrounds({tiles, gap, old, bare}, true, &m_file));

    // The empty slot counts as an entry, so the backgrounds after it keep their indices 2 and 3.
    EXPECT_EQ(Background_GetCount(), 4);
    const CBackground* b = Background_FindByIndex(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 64) << "the untrimmed size, not the size on the page";
    EXPECT_EQ(b->GetHeight(), 32);
    EXPECT_TRUE(b->m_transparent);
    EXPECT_TRUE(b->m_smooth);
    EXPECT_FALSE(b->m_preload);
    EXPECT_EQ(b->m_tileWidth, 16);
    EXPECT_EQ(b->m_tileHeight, 8);
    EXPECT_EQ(b->m_borderX, 2);
    EXPECT_EQ(b->m_borderY, 1);
    EXPECT_EQ(b->m_tileColumns, 3);
    EXPECT_EQ(b->m_framesPerTile, 2);
    EXPECT_EQ(b->m_tileCount, 3);
    EXPECT_EQ(b->m_frameLength, 0x100000002LL);
    ASSERT_NE(b->GetPageEntry(), nullptr);
    EXPECT_EQ(b->GetTexture(), TPageEntry_GetHandle(b->GetPageEntry()));
    // Tile t at frame f is entry t x 2 + f; the frame wraps both ways; the tile count bounds it.
    EXPECT_EQ(b->FrameTile(1, 0), 1u);
    // Entry 1 x 2 + 1 = 3 of the table, which holds 2.
    EXPECT_EQ(b->FrameTile(1, 1), 2u);
    // Frame 3 wraps to 3 mod 2 = 1, so this is entry 2 x 2 + 1 = 5, which holds 6.
    EXPECT_EQ(b->FrameTile(2, 3), 6u);
    // Frame -1 must wrap to frame 1 and give the same entry 5. The C++ remainder of -1 by 2 is -1,
    // which would select entry 3 if it were used as it is.
    EXPECT_EQ(b->FrameTile(2, -1), 6u);
    EXPECT_EQ(b->FrameTile(0, 0), 0u) << "index 0 is the empty tile";
    EXPECT_EQ(b->FrameTile(3, 0), 0u) << "an index at the tile count names no tile";
    EXPECT_EQ(b->FrameTile(0x7FFFF, 0), 0u);

    // A version-1 entry in a version-2 file: no tile-set fields.
    const CBackground* o = Background_FindByIndex(2);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_tileWidth, 0);
    EXPECT_EQ(o->m_tileCount, 0);
    EXPECT_FALSE(o->IsTileSet());
    EXPECT_EQ(o->FrameTile(1, 0), 0u);

    // No page entry: no size and no texture.
    const CBackground* n = Background_FindByIndex(3);
    EXPECT_EQ(n->GetWidth(), 0);
    EXPECT_EQ(n->GetTexture(), -1);

    // Slot 1 is inside the table but empty, so it answers like an index that is out of range.
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_EQ(Background_FindByIndex(1), nullptr);
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    // Index 4 equals the count and is the first one past the end; -1 is the one before the start.
    EXPECT_STREQ(Background_GetName(4), "<undefined>");
    EXPECT_STREQ(Background_GetName(-1), "<undefined>");
    EXPECT_STREQ(Background_GetName(2), "bg_old");
    EXPECT_EQ(Background_FindByName("bg_bare"), 3);
    EXPECT_EQ(Background_FindByName("BG_BARE"), -1) << "names match exactly";
    // A prefix of "ts_ground" is not a match.
    EXPECT_EQ(Background_FindByName("ts"), -1);
    EXPECT_EQ(Background_FindByName(nullptr), -1);
}

TEST_F(BackgroundTest, WithoutTheVersion2RuntimeTileSetFieldsAreNeverRead)
{
    TestBackground plain;
    plain.tileSetVersion = 0; // the 20-byte entry of an older file
    plain.hasPage = false;
    // This entry does carry tile-set data; only the runtime flag passed as false below keeps it
    // from being read.
    TestBackground tiles = TestTileSet(4, 16, 16, 0, 0, 2, 0);
    ASSERT_TRUE(LoadTestBackgrounds({tiles, plain}, false, &m_file));
    EXPECT_EQ(Background_FindByIndex(0)->m_tileWidth, 0);
    EXPECT_EQ(Background_FindByIndex(0)->m_tileCount, 0);
    // The page entry is read whatever the runtime version, so the size is still known.
    EXPECT_EQ(Background_FindByIndex(0)->GetWidth(), 32);
    EXPECT_NE(Background_FindByIndex(1), nullptr);
}

// Each damage refuses the chunk with a message naming the slot and the fault; the table is empty.
TEST_F(BackgroundTest, DamagedEntriesAreRefusedWithClearMessages)
{
    // A case damages the entry either through its fields before the file is written, or by
    // patching bytes of the finished file; the unused function is null. The message is a fragment
    // that must appear in the log.
    const struct
    {
        const char* what;
        std::function<void(TestBackground&)> damage;
        std::function<void(std::vector<uint8_t>&, uint32_t entry)> patch;
        const char* message;
    } cases[] = {
        {"page entry outside", [](TestBackground& b) { b.pageOffsetOverride = 0x7FFFFFF0; }, nullptr,
         "BGND entry 1: its page entry lies outside the file"},
        {"frame table too long",
         [](TestBackground& b) {
             // The count is written but the frames are left out, so the file really is too short
             // for what the entry claims.
             b.tileCount = 1000000;
             b.writeFrames = false;
         },
         nullptr, "BGND entry 1: 1000000 tiles of 1 frames do not fit in the file"},
        {"frame table overflowing",
         [](TestBackground& b) {
             // The product needs 64 bits. In 32 bits 0x7FFFFFFF x 0x7FFFFFFF wraps to 1, and a
             // table of one entry would seem to fit.
             b.tileCount = 0x7FFFFFFF;
             b.framesPerTile = 0x7FFFFFFF;
             b.writeFrames = false;
         },
         nullptr, "do not fit in the file"},
        {"negative tile width", [](TestBackground& b) { b.tileWidth = 0xFFFFFFF0u; }, nullptr,
         "BGND entry 1: tile width 4294967280 is not a size"},
        {"negative columns", [](TestBackground& b) { b.columns = 0x80000000u; }, nullptr,
         "tile columns 2147483648 is not a size"},
        {"name outside", nullptr, [](std::vector<uint8_t>& f, uint32_t e) { f[e + 3] = 0x7F; },
         "BGND entry 1 at offset"},
    };
    for (const auto& c : cases) {
        // The intact entry takes slot 0. This shows that the message names the right slot, and
        // that one bad entry empties the whole table, including what came before it.
        TestBackground good = TestTileSet(2, 8, 8, 0, 0, 2, 0);
        TestBackground b = TestTileSet(2, 8, 8, 0, 0, 2, 0);
        if (c.damage)
            c.damage(b);
        std::vector<TestEntryLayout> layout;
        uint32_t body = 0;
        COutputCapture capture(STDOUT_FILENO);
        CDataFileWriter writer;
        writer.Backgrounds({good, b}, &layout);
        std::vector<uint8_t> file = writer.Build();
        // The chunk's header is 8 bytes, with the length in the last four. That is why the length
        // is read at body - 4.
        body = writer.ChunkOffsets()[0] + 8;
        if (c.patch)
            c.patch(file, body + uint32_t(layout[1].entry));
        g_Version2Runtime = true;
        // An exact-size heap copy, so that a stray read shows under the address sanitizer.
        std::vector<uint8_t> exact(file);
        exact.shrink_to_fit();
        EXPECT_FALSE(Background_LoadChunk(exact.data() + body, Bytes_ReadU32(exact.data() + body - 4), exact.data(),
                                          uint32_t(exact.size())))
            << c.what;
        const std::string log = capture.Finish();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(Background_GetCount(), 0) << c.what;
    }
    // The chunk's own list.
    const uint8_t tooMany[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t outside[8] = {1, 0, 0, 0, 0xF0, 0, 0, 0};
    COutputCapture capture(STDOUT_FILENO);
    // A length of 2 cannot even hold the 4-byte count, so the count must not be read.
    EXPECT_FALSE(Background_LoadChunk(tooMany, 2, tooMany, 8));
    // Nine offsets of 4 bytes need 36 bytes, but only 4 remain after the count.
    EXPECT_FALSE(Background_LoadChunk(tooMany, 8, tooMany, 8));
    // The list itself fits here; its one offset, 0xF0 = 240, points past the 8-byte image.
    EXPECT_FALSE(Background_LoadChunk(outside, 8, outside, 8));
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("BGND chunk has no room for its count"), std::string::npos) << log;
    EXPECT_NE(log.find("BGND chunk: 9 entries do not fit in 8 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("BGND entry 0 at offset 240 lies outside the file"), std::string::npos) << log;
}

// Every truncation of a chunk with tile sets is refused or read, never read past the image.
TEST_F(BackgroundTest, TruncatedImagesNeverReadPastTheirEnd)
{
    CDataFileWriter writer;
    writer.Backgrounds({TestTileSet(3, 8, 8, 1, 1, 2, 0), TestTileSet(5, 4, 4, 0, 0, 5, 0)});
    const std::vector<uint8_t> file = writer.Build();
    const uint32_t body = writer.ChunkOffsets()[0] + 8;
    const uint32_t length = Bytes_ReadU32(file.data() + body - 4);
    g_Version2Runtime = true;
    COutputCapture quiet(STDOUT_FILENO);
    // Starts where the 4-byte count is just whole and ends with the complete chunk, so each cut in
    // between is tried once.
    for (uint32_t size = body + 4; size <= body + length; ++size) {
        // A fresh copy for each size puts the end of the heap block at the cut, where the address
        // sanitizer can see a read past it.
        std::vector<uint8_t> cut(file.begin(), file.begin() + size);
        cut.shrink_to_fit();
        // The result is ignored on purpose: a cut may still leave a readable chunk, and only the
        // reads matter here.
        Background_LoadChunk(cut.data() + body, size - body, cut.data(), size);
    }
    quiet.Finish();
    // After all the refused loads the intact chunk must still load, so no failure leaves the table
    // unusable.
    EXPECT_TRUE(Background_LoadChunk(file.data() + body, length, file.data(), uint32_t(file.size())));
}

TEST_F(BackgroundTest, TheChunkPassReadsBGNDAndTheTableAnswersTheRooms)
{
    DataFile_ClearRegistrations();
    // The readers must be registered before the load below, since the chunk pass finds the BGND
    // reader by its tag.
    DataFile_RegisterEngineReaders();
    Wiring_InstallBackgrounds();
    ASSERT_TRUE(DataFile_IsKnownTag(DataFile_MakeTag("BGND")));
    ASSERT_TRUE(LoadTestBackgrounds({TestTileSet(2, 8, 8, 0, 0, 2, 0)}, true, &m_file));
    const RoomDrawHooks& hooks = RoomDraw_GetHooks();
    ASSERT_NE(hooks.backgroundExists, nullptr);
    EXPECT_TRUE(hooks.backgroundExists(0));
    EXPECT_FALSE(hooks.backgroundExists(1));
    EXPECT_NE(hooks.drawTilemap, nullptr);
    EXPECT_NE(hooks.drawBackgroundPart, nullptr);
    EXPECT_NE(hooks.drawBackgroundTiled, nullptr);
    // Set by hand so that the animation query has values to return that differ from the zeros its
    // outputs start with.
    Background_FindByIndex(0)->m_frameLength = 250000;
    Background_FindByIndex(0)->m_framesPerTile = 4;
    int32_t frames = 0;
    int64_t time = 0;
    EXPECT_TRUE(Layers_TilesetAnimation(0, &frames, &time));
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(time, 250000);
    EXPECT_FALSE(Layers_TilesetAnimation(5, &frames, &time));
    // The freed table knows no background; unplugged, the rooms ask nothing of it.
    Background_FreeAll();
    // The hooks are still installed at this point; they must cope with an empty table and not rely
    // on the background they saw before.
    EXPECT_FALSE(hooks.backgroundExists(0));
    EXPECT_FALSE(Layers_TilesetAnimation(0, &frames, &time));
    Wiring_RemoveBackgrounds();
    EXPECT_EQ(RoomDraw_GetHooks().drawTilemap, nullptr);
    EXPECT_EQ(RoomDraw_GetHooks().backgroundExists, nullptr);
    DataFile_ClearRegistrations();
}

// A background given pixels at run time makes its own texture and a whole-image page entry
// whose handle the texture table knows; without pixels nothing is made.
TEST_F(BackgroundTest, RunTimePixelsMakeAnOwnedPageEntry)
{
    CBackground background;
    const std::vector<uint32_t> pixels(8 * 4, 0xFF00FF00u);
    // A zero width is refused even though the pixel buffer is large enough.
    EXPECT_FALSE(background.SetBitmap(0, 4, pixels.data(), pixels.size()));
    // An image of 8 x 4 needs 32 pixels; 31 is one short.
    EXPECT_FALSE(background.SetBitmap(8, 4, pixels.data(), 31));
    // Both images were refused, so there are no pixels and this call must leave the page entry
    // null.
    background.MakePageEntry();
    EXPECT_EQ(background.GetPageEntry(), nullptr);
    ASSERT_TRUE(background.SetBitmap(8, 4, pixels.data(), pixels.size()));
    EXPECT_EQ(background.GetWidth(), 8);
    EXPECT_EQ(background.GetHeight(), 4);
    background.MakePageEntry();
    TPageEntry* entry = background.GetPageEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, 8);
    EXPECT_EQ(entry->originalHeight, 4);
    // The handle must lead back to this very entry, which proves that it was registered and not
    // merely filled in.
    EXPECT_EQ(TPageEntry_FromHandle(background.GetTexture()), entry);
    background.Clear();
    EXPECT_EQ(background.GetPageEntry(), nullptr);
    EXPECT_EQ(background.GetTexture(), -1);
}

} // namespace
