// Nine-slice drawing through the recording device: the grid of the stretch path at sizes above
// and below the borders, a middle of no pixels, mirroring, the tiled path's cache and cut tiles,
// and the NineSlice struct's script accessors.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <set>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Object_Kinds.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "GraphicsFixture.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"
#include "support/SpriteTestSupport.h"

namespace {

// The message of the run-time error an action raises, or "" when it raises none.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ZVKZLException& e) {
        return e.Message();
    }
    return "";
}

// Gives each test a loaded sprite with nine-slice drawing enabled, and a second one without a
// middle, on a page of white pixels.
class NineSliceTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        // The base comes first because creating the texture needs its device.
        GraphicsTest::SetUp();
        Draw_InstallHooks();
        std::vector<uint32_t> pixels(256 * 64, 0xFFFFFFFFu);
        m_texture = Texture_CreateFromPixels(256, 64, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        // A 32 x 32 frame at (64, 0) on the page, borders 8, enabled, all modes stretch.
        TestSprite s;
        // The last pixel of a 32-pixel side is 31.
        s.width = s.height = 32;
        s.bboxRight = s.bboxBottom = 31;
        s.version = 3;
        s.frames = {WholeEntry(64, 0, 32, 32, int16_t(m_texture))};
        // Four borders, the enabled flag, then five tile modes.
        s.nineSlice = {8, 8, 8, 8, 1, 0, 0, 0, 0, 0};
        // A 16 x 16 frame whose borders leave no middle.
        TestSprite thin = s;
        // The borders stay at 8, and 16 - 8 - 8 leaves 0 pixels between them.
        thin.width = thin.height = 16;
        thin.bboxRight = thin.bboxBottom = 15;
        thin.frames = {WholeEntry(0, 0, 16, 16, int16_t(m_texture))};
        ASSERT_TRUE(LoadTestSprites({s, thin}, true, &m_file));
        m_sprite = Sprite_FindByIndex(0);
        ASSERT_NE(m_sprite, nullptr);
        ASSERT_NE(m_sprite->NineSlice(), nullptr);
        // Drops whatever the setup drew, so the tests count only their own vertices.
        ClearBatches();
    }
    // The sprites' nine-slice structs belong to the collector once the table drops them.
    void TearDown() override
    {
        // The table has to let go of the sprites before the collection, or their structs would
        // still be in use; the device goes last.
        Sprite_Init();
        GameDriver_FreeTurnObjects();
        g_Version2Runtime = false;
        GraphicsTest::TearDown();
    }

    // The distinct x positions relative to the origin: the grid lines, however many vertices share
    // each one.
    static std::set<float> Xs(const std::vector<GRVertex24>& v, float origin)
    {
        std::set<float> out;
        for (const GRVertex24& p : v)
            out.insert(p.x - origin);
        return out;
    }
    static std::set<float> Ys(const std::vector<GRVertex24>& v, float origin)
    {
        std::set<float> out;
        for (const GRVertex24& p : v)
            out.insert(p.y - origin);
        return out;
    }
    // Page pixels of the frame's u values (relative to the frame's page x of 64).
    static std::set<float> Us(const std::vector<GRVertex24>& v)
    {
        std::set<float> out;
        // Rounded to hundredths, so that tiny differences in u do not split one source column into
        // two entries.
        for (const GRVertex24& p : v)
            out.insert(std::round(p.u * 256.0f * 100.0f) / 100.0f - 64.0f);
        return out;
    }

    std::vector<uint8_t> m_file;
    // Owned by the sprite table, so it is not freed here.
    CSprite* m_sprite = nullptr;
    int m_texture = -1;
};

TEST_F(NineSliceTest, StretchPathKeepsTheBordersAtEverySize)
{
    // At 64 the right border starts at 64 - 8 = 56. At 12 the left border keeps its 8 pixels and
    // the right gets the remaining 4, with a middle of no width at x 8. At 6 only the left column
    // has any width.
    const struct
    {
        float width;
        std::set<float> columns, sources;
    } cases[] = {
        {64.0f, {0, 8, 56, 64}, {0, 8, 24, 32}},
        {12.0f, {0, 8, 12}, {0, 8, 24, 28}}, // narrower than both borders: the right shows 24..28
        {6.0f, {0, 6}, {0, 6, 22}},          // narrower than the left border
    };
    for (const auto& c : cases) {
        m_sprite->DrawStretched(0, 100.0f, 50.0f, c.width, 48.0f, 0xFFFFFF, 1.0f);
        const std::vector<RecordedBatch> batches = Batches();
        ASSERT_EQ(batches.size(), 1u) << c.width;
        EXPECT_EQ(batches[0].primitive, int(pr_trianglelist));
        // Nine cells of six vertices; cells shrunk to no width are still written.
        ASSERT_EQ(batches[0].vertices.size(), 54u) << c.width;
        EXPECT_EQ(Xs(batches[0].vertices, 100.0f), c.columns) << c.width;
        EXPECT_EQ(Ys(batches[0].vertices, 50.0f), (std::set<float>{0, 8, 40, 48})) << c.width;
        EXPECT_EQ(Us(batches[0].vertices), c.sources) << c.width;
        ClearBatches();
    }
}

TEST_F(NineSliceTest, AMiddleOfNoPixelsGivesFiniteCoordinates)
{
    CSprite* thin = Sprite_FindByIndex(1);
    // The middle is 40 - 16 = 24 wide on screen but has no source pixels, so a division by its
    // source size would give infinities or NaNs.
    thin->DrawStretched(0, 0.0f, 0.0f, 40.0f, 40.0f, 0xFFFFFF, 1.0f);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 54u);
    for (const GRVertex24& p : v) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.u) && std::isfinite(p.v));
    }
    // The far borders stay at the far edges.
    EXPECT_EQ(Xs(v, 0.0f), (std::set<float>{0, 8, 32, 40}));
    EXPECT_EQ(Ys(v, 0.0f), (std::set<float>{0, 8, 32, 40}));
}

TEST_F(NineSliceTest, ScaledDrawUsesTheOriginAndMirrorsWithReversedTriangles)
{
    m_sprite->SetOrigin(16, 16);
    // The origin is scaled but the borders are not: 32 pixels doubled are 64, the left edge is 100
    // - 16 x 2 = 68 and the border ends at 68 + 8 = 76. The alpha 0.5 becomes 0x7F.
    m_sprite->Draw(0.0f, 100.0f, 100.0f, 2.0f, 1.0f, 0.0f, 0x0000FF, 0.5f);
    std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 54u);
    EXPECT_EQ(Xs(v, 100.0f), (std::set<float>{-32, -24, 24, 32}));
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    // First triangle: (0,0), (0,1), (1,0) of the grid.
    EXPECT_EQ(v[0].x, 68.0f);
    EXPECT_EQ(v[1].x, 76.0f);
    ClearBatches();

    // A negative scale would turn the triangles' winding round; writing their vertices in reverse
    // turns it back. The x positions reflect about 100, 68 to 132 and 76 to 124.
    m_sprite->Draw(0.0f, 100.0f, 100.0f, -2.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
    v = AllVertices();
    ASSERT_EQ(v.size(), 54u);
    EXPECT_EQ(Xs(v, 100.0f), (std::set<float>{-32, -24, 24, 32}));
    // Mirrored about the position and written in reverse: (1,0), (0,1), (0,0).
    EXPECT_EQ(v[2].x, 132.0f);
    EXPECT_EQ(v[1].x, 124.0f);
    // The pairs are (row, column), so the first vertex is on row 1: 100 - 16 + 8 = 92.
    EXPECT_EQ(v[0].y, 92.0f);
}

TEST_F(NineSliceTest, RepeatedEdgeTilesAreCutAtTheFarEdgeAndCached)
{
    CNineSliceData* data = m_sprite->m_nineSlice;
    data->tileModes[1] = NineSlice_Repeat; // the top edge
    // Writing a mode directly does not tell the cache, so it has to be marked by hand.
    data->MarkDirty();
    // Drawn 56 wide: the top edge is 40 wide on screen from a 16-pixel source: tiles 16, 16, 8.
    m_sprite->DrawStretched(0, 0.0f, 0.0f, 56.0f, 32.0f, 0xFFFFFF, 1.0f);
    const std::vector<GRVertex24> v = AllVertices();
    // Nine cells, the top edge as three quads: eleven quads.
    ASSERT_EQ(v.size(), 66u);
    // The last tile of the top edge: x 40..48 showing source 8..16.
    bool found = false;
    // Goes through the vertices one quad at a time and takes each quad's bounds, so the order of
    // its corners does not matter.
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
        float minX = 1e9f, maxX = -1e9f, minU = 1e9f, maxU = -1e9f, maxY = -1e9f;
        for (size_t i = q; i < q + 6; ++i) {
            minX = std::min(minX, v[i].x);
            maxX = std::max(maxX, v[i].x);
            minU = std::min(minU, v[i].u * 256.0f - 64.0f);
            maxU = std::max(maxU, v[i].u * 256.0f - 64.0f);
            maxY = std::max(maxY, v[i].y);
        }
        // The bottom at y 8 limits the match to the top row.
        if (minX == 40.0f && maxX == 48.0f && maxY == 8.0f) {
            found = true;
            EXPECT_NEAR(minU, 8.0f, 1e-3);
            EXPECT_NEAR(maxU, 16.0f, 1e-3);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(data->dirty);
    // Two floats for each vertex.
    EXPECT_EQ(data->positions.size(), 66u * 2);
    // Enabling does not rebuild; a border change does.
    data->enabled = true;
    EXPECT_FALSE(data->dirty);
    ClearBatches();
    // The same size at another position, which the stored tiles can serve.
    m_sprite->DrawStretched(0, 10.0f, 0.0f, 56.0f, 32.0f, 0xFFFFFF, 1.0f);
    EXPECT_EQ(AllVertices().size(), 66u) << "drawn again from the cache";
    // Hidden centre.
    data->tileModes[4] = NineSlice_Hidden;
    data->MarkDirty();
    ClearBatches();
    m_sprite->DrawStretched(0, 0.0f, 0.0f, 56.0f, 32.0f, 0xFFFFFF, 1.0f);
    // The hidden centre loses its one quad: 66 - 6 = 60.
    EXPECT_EQ(AllVertices().size(), 60u);
}

TEST_F(NineSliceTest, OtherDrawingsRefuseAnEnabledNineSlice)
{
    EXPECT_EQ(ErrorOf([&] { m_sprite->DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); }),
              "This function can't be used to draw sprites that have nine-slice drawing enabled");
    // The error comes before anything is written to the batch.
    EXPECT_TRUE(AllVertices().empty());
}

// ---- script accessors ----

class NineSliceAccessorTest : public testing::Test
{
protected:
    // No sprite or device is needed: the struct is made directly and its properties are reached as
    // a script reaches them.
    void SetUp() override { m_data = new CNineSliceData; }
    // The tile-mode arrays written go with one collection.
    void TearDown() override
    {
        delete m_data;
        GameDriver_FreeTurnObjects();
    }

    // The accessors live on the prototype, while the values belong to m_data, which is passed
    // along with each read and write.
    RValue* Cell(const char* name) { return m_data->m_prototype->GetOwnCellByName(name); }
    // Without an index the property itself is read. The -999 marks a result that is not a real, so
    // it cannot pass for a border or a mode.
    double Read(const char* name, int32_t index = kNoArrayIndex)
    {
        RValue out;
        RValue_InitUnset(&out);
        Value_ReadCell(&out, Cell(name), m_data, index);
        const double value = out.Kind() == VALUE_REAL ? out.real : -999.0;
        RValue_Free(&out);
        return value;
    }
    void Write(const char* name, const RValue& value, int32_t index = kNoArrayIndex)
    {
        Value_AssignCell(Cell(name), &value, m_data, index);
    }
    void WriteModes(std::vector<double> modes)
    {
        RValue array;
        RValue_InitUnset(&array);
        RefDynamicArrayOfRValue* a = Array_New();
        // This reference belongs to the RValue filled in below, and its RValue_Free gives it back.
        Array_AddRef(a);
        Array_Resize(a, int32_t(modes.size()));
        for (size_t i = 0; i < modes.size(); ++i)
            a->elements[i] = RValue_MakeReal(modes[i]);
        array.arr = a;
        array.flags = 0;
        array.kind = VALUE_ARRAY;
        Write("tilemode", array);
        RValue_Free(&array);
    }

    CNineSliceData* m_data = nullptr;
};

TEST_F(NineSliceAccessorTest, BordersEnabledAndTileModes)
{
    EXPECT_STREQ(m_data->m_className, "NineSlice");
    EXPECT_STREQ(m_data->m_prototype->m_className, "NineSlicePrototype");
    m_data->dirty = false;
    // Fractions are cut, not rounded: 7.9 is stored as 7.
    Write("left", RValue_MakeReal(7.9));
    EXPECT_EQ(m_data->left, 7);
    EXPECT_EQ(Read("left"), 7.0);
    EXPECT_TRUE(m_data->dirty);
    m_data->dirty = false;
    Write("enabled", RValue_MakeReal(1.0));
    EXPECT_EQ(Read("enabled"), 1.0);
    EXPECT_FALSE(m_data->dirty) << "enabling does not rebuild the tiles";

    // An unknown mode raises no error but prints a message, so the output is captured before the
    // write.
    COutputCapture capture(STDOUT_FILENO);
    WriteModes({0, 1, 2, 3, 7});
    const std::string printed = capture.Finish();
    EXPECT_EQ(Read("tilemode", 3), 3.0);
    // The 7 was replaced by mode 0, while the modes before it were kept.
    EXPECT_EQ(Read("tilemode", 4), 0.0);
    EXPECT_NE(printed.find("Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode"),
              std::string::npos)
        << printed;
    // With an index only that element is written, and no whole array is needed.
    Write("tilemode", RValue_MakeReal(4.0), 1);
    EXPECT_EQ(m_data->tileModes[1], 4);
}

TEST_F(NineSliceAccessorTest, MisuseRaisesErrorsAndKeepsTheValues)
{
    // All cases run on the same struct, so the checks after the loop cover every refused write.
    // The array {1, 2} would leave its mark if it were copied before its length was checked.
    const struct
    {
        std::function<void()> action;
        const char* error;
    } cases[] = {
        {[&] {
             WriteModes({1, 2});
         },
         "Array passed to tilemode property is too small - should have 5 elements"},
        {[&] { Read("tilemode", 5); }, "trying to access index 5 from an array with 5 elements"},
        {[&] { Write("tilemode", RValue_MakeReal(1.0), -1); },
         "trying to access index -1 from an array with 5 elements"},
        {[&] { Write("top", RValue_MakeReal(3.0), 0); }, "trying to index a property which is not an array"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.action), c.error);
    EXPECT_EQ(m_data->top, 0);
    for (int32_t mode : m_data->tileModes)
        EXPECT_EQ(mode, 0);
}

} // namespace
