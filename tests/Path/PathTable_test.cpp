/*
 * Checks the global path table, whose slots are reached by index or name, through adding,
 * deleting, copying and loading from a data file. The fixture sets the table up before each test
 * and frees it afterwards, so indices start again at 0. The loading tests describe paths as plain
 * entries, turn them into a complete file image, overwrite some of its bytes where damage is
 * wanted, and hand the chunk body and the whole image to the loader. The results are then read
 * back through the table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "support/DataFileWriter.h"

namespace {

class PathTableTest : public ::testing::Test
{
protected:
    void SetUp() override { Path_Init(); }
    void TearDown() override { Path_FreeAll(); }
};

TEST_F(PathTableTest, AddNamesNewPathsAndFindsThemByNameAndIndex)
{
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_EQ(Path_FindByName("__newpath1"), 1);
    // A lookup needs the whole name, so the prefix that the generated names share finds nothing.
    EXPECT_EQ(Path_FindByName("__newpath"), -1);
    EXPECT_EQ(Path_FindByName(nullptr), -1);
    EXPECT_STREQ(Path_GetName(2), "<undefined>");
    EXPECT_STREQ(Path_GetName(-1), "<undefined>");
    EXPECT_TRUE(Path_Exists(0));
    EXPECT_FALSE(Path_Exists(2));
    EXPECT_EQ(Path_FindByIndex(-5), nullptr);

    for (int i = 2; i < 40; ++i) // growth past the first capacities
        EXPECT_EQ(Path_Add(), i);
    EXPECT_EQ(Path_GetCount(), 40);

    // Deleting empties the slot without closing the gap, so the other indices stay valid: the
    // count remains 40 while 39 paths exist, and a second delete of the same slot fails.
    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(40));
    EXPECT_EQ(Path_FindByName("__newpath1"), -1);
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_EQ(Path_GetCount(), 40);
    EXPECT_EQ(Path_CountExisting(), 39);
    EXPECT_EQ(Path_Add(), 40); // a deleted slot is not reused
}

TEST_F(PathTableTest, DuplicateAndAssign)
{
    const int source = Path_Add();
    CPath* path = Path_FindByIndex(source);
    path->SetKind(kPathSmooth);
    path->AddPoint(0, 0, 100);
    path->AddPoint(100, 0, 100);

    const int copy = Path_Duplicate(source);
    ASSERT_EQ(copy, 1);
    // The name comes from the new slot's index, not from the source path.
    EXPECT_STREQ(Path_GetName(copy), "__newpath1");
    EXPECT_EQ(Path_FindByIndex(copy)->GetNumberOfPoints(), 2);
    EXPECT_EQ(Path_FindByIndex(copy)->GetKind(), kPathSmooth);
    EXPECT_EQ(Path_Duplicate(7), -1);

    const int other = Path_Add();
    ASSERT_TRUE(Path_Delete(other));
    EXPECT_TRUE(Path_Assign(other, source)); // an empty slot gets a new path
    ASSERT_NE(Path_FindByIndex(other), nullptr);
    EXPECT_EQ(Path_FindByIndex(other)->GetNumberOfPoints(), 2);
    EXPECT_FALSE(Path_Assign(99, source));
    EXPECT_FALSE(Path_Assign(0, 99));

    ErrorCaptureScope capture;
    // The flag is global. Clearing it first means that a true value afterwards was raised by the
    // self-assignment below.
    g_ErrorHappened = false;
    EXPECT_FALSE(Path_Assign(source, source));
    EXPECT_TRUE(g_ErrorHappened);
    EXPECT_EQ(Path_FindByIndex(source)->GetNumberOfPoints(), 2);
}

// The chunk of the data file, as the writer lays it out.
struct PathEntry
{
    std::string name;
    int32_t kind, closed, precision;
    std::vector<PathPoint> points;
};

// Both the body and the full image are kept because offsets inside the chunk are checked against
// the whole file, not just against the chunk.
struct BuiltFile
{
    std::vector<uint8_t> image;
    uint32_t bodyOffset;
    uint32_t bodyLength;
};

// Damage: a u32 written at a position of the built chunk body.
struct Patch
{
    uint32_t position;
    uint32_t value;
};

BuiltFile BuildPathChunk(const std::vector<PathEntry*>& entries, const std::vector<Patch>& patches = {})
{
    CDataFileWriter writer;
    CChunkBody& body = writer.Chunk("PATH");
    body.U32(static_cast<uint32_t>(entries.size()));
    // The offset table precedes the entries, so their positions are worked out before anything is
    // written. An entry takes five 4-byte fields plus 12 bytes per point, and this sum must match
    // what the last loop writes. With four slots the first entry starts at 4 + 16 = 20; if it has
    // three points, the next starts at 20 + 56 = 76.
    uint32_t at = 4 + 4 * static_cast<uint32_t>(entries.size());
    std::vector<uint32_t> positions;
    for (const PathEntry* entry : entries) {
        // Zero can mark an empty slot because no real entry starts there; the count occupies that
        // position.
        positions.push_back(entry != nullptr ? at : 0);
        if (entry != nullptr)
            at += 20 + 12 * static_cast<uint32_t>(entry->points.size());
    }
    for (uint32_t position : positions) {
        if (position == 0)
            body.U32(0);
        else
            body.SelfOffset(position);
    }
    for (const PathEntry* entry : entries) {
        if (entry == nullptr)
            continue;
        body.String(entry->name).I32(entry->kind).I32(entry->closed).I32(entry->precision);
        body.I32(static_cast<int32_t>(entry->points.size()));
        for (const PathPoint& p : entry->points)
            body.F32(p.x).F32(p.y).F32(p.speed);
    }
    BuiltFile file;
    file.image = writer.Build();
    // The body follows an 8-byte chunk header whose last four bytes hold the body length.
    file.bodyOffset = writer.ChunkOffsets()[0] + 8;
    std::memcpy(&file.bodyLength, file.image.data() + file.bodyOffset - 4, 4);
    // Patches go in after the length has been read, and their positions count from the start of
    // the body, so the layout around the damaged value stays intact.
    for (const Patch& patch : patches)
        std::memcpy(file.image.data() + file.bodyOffset + patch.position, &patch.value, 4);
    return file;
}

bool Load(const BuiltFile& file)
{
    return Path_LoadChunk(file.image.data() + file.bodyOffset, file.bodyLength, file.image.data(),
                          static_cast<uint32_t>(file.image.size()));
}

TEST_F(PathTableTest, LoadsEveryEntryAndLeavesEmptySlots)
{
    PathEntry walk = {"pth_walk", 1, 0, 3, {{0, 0, 100}, {100, 0, 50}, {100, 100, 25}}};
    PathEntry loop = {"pth_loop", 7, 1, 99, {{0, 0, 100}, {10, 0, 100}}};
    PathEntry none = {"pth_none", 0, 0, 4, {}};
    const BuiltFile file = BuildPathChunk({&walk, nullptr, &loop, &none});
    ASSERT_TRUE(Load(file));
    EXPECT_EQ(Path_GetCount(), 4);
    EXPECT_EQ(Path_CountExisting(), 3);
    EXPECT_EQ(Path_FindByIndex(1), nullptr);
    EXPECT_EQ(Path_FindByName("pth_loop"), 2);

    const CPath* a = Path_FindByIndex(0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(Path_GetName(0), "pth_walk");
    EXPECT_EQ(a->GetKind(), kPathSmooth);
    EXPECT_FALSE(a->GetClosed());
    EXPECT_EQ(a->GetPrecision(), 3);
    EXPECT_EQ(a->GetNumberOfPoints(), 3);
    EXPECT_EQ(a->GetPoint(1).speed, 50.0f);
    // A straight open path would have exactly 3 polyline points. At precision 3 the one inner
    // control point can add up to 7 between the two ends.
    EXPECT_GT(a->GetPolylineCount(), 3); // smoothed on load

    const CPath* b = Path_FindByIndex(2);
    EXPECT_EQ(b->GetKind(), kPathStraight); // any kind but 1 is straight
    EXPECT_TRUE(b->GetClosed());
    EXPECT_EQ(b->GetPrecision(), 99); // kept as stored
    // The closing segment counts: 10 out and 10 back.
    EXPECT_FLOAT_EQ(b->GetLength(), 20.0f);
    EXPECT_EQ(Path_FindByIndex(3)->GetNumberOfPoints(), 0);

    // Run-time paths follow the loaded slots.
    EXPECT_EQ(Path_Add(), 4);
    EXPECT_STREQ(Path_GetName(4), "__newpath4");
}

TEST_F(PathTableTest, DamagedChunksAreRefusedAndChangeNothing)
{
    ASSERT_EQ(Path_Add(), 0); // what must survive a refused load

    PathEntry entry = {"pth", 0, 0, 4, {{1, 2, 3}, {4, 5, 6}}};
    // Body: count at 0, offset at 4, entry at 8: name 8, kind 12, closed 16, precision 20, count 24.
    const struct
    {
        const char* what;
        Patch patch;
    } cases[] = {
        {"count past the chunk", {0, 1000}},          {"huge count", {0, 0xFFFFFFFFu}},
        {"entry outside the file", {4, 0x7FFFFFF0u}}, {"entry at the very end", {4, 0xFFFFFFFFu}},
        {"point count past the file", {24, 1000000}}, {"point count overflowing", {24, 0x7FFFFFFFu}},
        {"negative point count", {24, 0xFFFFFFFFu}},  {"name outside the file", {8, 0x7FFFFFF0u}},
    };
    // Each case damages a fresh image. The largest values also probe 32-bit wraparound: for a
    // count of 0xFFFFFFFF, 4 + 4 * count wraps to 0, which would pass a plain length check.
    for (const auto& c : cases) {
        const BuiltFile file = BuildPathChunk({&entry}, {c.patch});
        EXPECT_FALSE(Load(file)) << c.what;
        EXPECT_EQ(Path_GetCount(), 1) << c.what;
        EXPECT_STREQ(Path_GetName(0), "__newpath0") << c.what;
    }

    // Too short for its count, and no body at all.
    const BuiltFile file = BuildPathChunk({&entry});
    EXPECT_FALSE(Path_LoadChunk(file.image.data() + file.bodyOffset, 3, file.image.data(),
                                static_cast<uint32_t>(file.image.size())));
    EXPECT_FALSE(Path_LoadChunk(nullptr, 0, file.image.data(), static_cast<uint32_t>(file.image.size())));
    // The entry lies in the file but the file is cut short before its points end.
    EXPECT_FALSE(
        Path_LoadChunk(file.image.data() + file.bodyOffset, file.bodyLength, file.image.data(), file.bodyOffset + 30));
    EXPECT_EQ(Path_GetCount(), 1);

    // An empty table loads.
    const BuiltFile empty = BuildPathChunk({});
    EXPECT_TRUE(Load(empty));
    EXPECT_EQ(Path_GetCount(), 0);
}

} // namespace
