/*
 * Writes animation curves into an in-memory data file, loads them into the global curve table and
 * checks what their channels evaluate to. Test descriptions go through CDataFileWriter to a chunk
 * image, AnimCurve_LoadChunk() turns that into table entries, and the tests fetch these by index.
 * Spline channels work from a list of samples, so a test that edits a point or a kind marks the
 * change before it evaluates again. Other tests cover table slots and chunks with one damaged
 * word.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Object/EventFixture.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "support/DataFileWriter.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"

namespace {

class AnimCurves : public testing::Test
{
protected:
    // The tables hand their curves and sequences to the collector; one collection frees them.
    void TearDown() override
    {
        // Both tables are emptied before the collection, because their objects reach the collector
        // only when the tables let go of them.
        Sequence_FreeAll();
        AnimCurve_Clear();
        GameDriver_FreeTurnObjects();
    }

    // Loads the curves; the image stays alive with the fixture (names are copied anyway).
    bool Load(const std::vector<TestCurve>& curves, std::vector<TestEntryLayout>* layout = nullptr,
              const std::vector<std::pair<size_t, uint32_t>>& pokes = {})
    {
        CDataFileWriter writer;
        std::vector<TestEntryLayout> where;
        writer.AnimCurves(curves, &where);
        BuiltChunk chunk = BuildOnly(writer);
        // Overwrites single words of the finished image, so a test can damage a chunk the writer
        // itself would only produce intact.
        for (const auto& [position, value] : pokes)
            chunk.Poke(position, value);
        if (layout != nullptr)
            *layout = where;
        // The move hands over the buffer without copying it. The body is an offset and not a
        // pointer, so it still fits the image in its new place.
        m_image = std::move(chunk.image);
        return AnimCurve_LoadChunk(m_image.data() + chunk.body, chunk.length, m_image.data(),
                                   static_cast<uint32_t>(m_image.size()));
    }

    static TestCurve OneChannel(int32_t type, std::vector<TestCurvePoint> points, int32_t iterations = 16)
    {
        // The curve keeps its default name, "curve", which the table test looks for.
        TestCurve curve;
        curve.channels.push_back({"c", type, iterations, std::move(points)});
        return curve;
    }

    std::vector<uint8_t> m_image;
};

TEST_F(AnimCurves, ChannelsEvaluateByTheirKind)
{
    // The handles are left out. With zero handles x and value follow the same cubic, so the bezier
    // is the straight line value = x.
    const TestCurvePoint zeroHandles0{0, 0}, zeroHandles1{1, 1};
    // The first argument is the kind: 0 linear, 1 catmull-rom, 2 bezier. The position in this list
    // is the curve index used by the cases below.
    const TestCurve curves[] = {
        OneChannel(0, {{0, 0}, {1, 10}}),
        OneChannel(0, {{0.2f, 1}, {0.8f, 2}}),
        OneChannel(2, {zeroHandles0, zeroHandles1}),
        OneChannel(5, {{0, 0}, {1, 10}}),        // an unknown kind is linear
        OneChannel(0, {{0, 0}, {1, 5}, {1, 9}}), // equal x: the first sample's value
        OneChannel(1, {{0, 0}, {0.5f, 1}, {1, 0}}),
        OneChannel(2, {{0, 0, 0, 0, 0.5f, 0}, {1, 1, -0.5f, 0, 0, 0}}),
    };
    ASSERT_TRUE(Load(std::vector<TestCurve>(std::begin(curves), std::end(curves))));
    struct Case
    {
        int32_t curve;
        float x;
        float expected;
        float tolerance;
    };
    // x is first clamped to 0..1, so -3 gives 0 and 7 gives 10 on curve 0; NAN counts as 0. Inside
    // that range a linear channel extends past its end points: curve 1 rises by 1 over 0.6, so at
    // 0 it is 1 - 0.2 / 0.6 = 0.667. The wide tolerances check only the shape; on curve 6 the
    // exact value at 0.1 is about 0.015.
    const Case cases[] = {
        {0, 0.25f, 2.5f, 1e-6f},
        {0, -3.0f, 0.0f, 0},
        {0, 7.0f, 10.0f, 0},
        {0, NAN, 0.0f, 0},
        {1, 0.0f, 0.6666667f, 1e-5f},
        {1, 1.0f, 2.3333333f, 1e-5f},
        {2, 0.3f, 0.3f, 1e-5f},
        {2, 1.0f, 1.0f, 0},
        {3, 0.5f, 5.0f, 1e-6f},
        {4, 1.0f, 5.0f, 0},
        {4, 0.5f, 2.5f, 1e-6f},
        // The spline passes through its points and stays below the middle one's value.
        {5, 0.0f, 0.0f, 1e-5f},
        {5, 0.5f, 1.0f, 1e-4f},
        {5, 1.0f, 0.0f, 1e-6f},
        {5, 0.25f, 0.75f, 0.2f},
        // An ease in and out: symmetric about the middle, slow at both ends.
        {6, 0.5f, 0.5f, 1e-3f},
        {6, 0.1f, 0.03f, 0.03f},
        {6, 0.9f, 0.97f, 0.03f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " at " << c.x);
        CAnimCurve* curve = AnimCurve_Get(c.curve);
        ASSERT_NE(curve, nullptr);
        EXPECT_NEAR(curve->channels[0]->Evaluate(c.x), c.expected, c.tolerance);
    }
    // Sample counts: (n - 1) x iterations + 1 for catmull-rom, twice the iterations for bezier.
    EXPECT_EQ(AnimCurve_Get(5)->channels[0]->samples.size(), 33u);
    // Two points and 16 iterations also give 33 here, one more than twice the iterations.
    EXPECT_EQ(AnimCurve_Get(2)->channels[0]->samples.size(), 33u);
    for (const auto& sample : AnimCurve_Get(2)->channels[0]->samples)
        EXPECT_NEAR(sample.x, sample.value, 1e-6f);
    EXPECT_FLOAT_EQ(AnimCurve_Get(5)->channels[0]->samples.front().value, 0.0f);
    EXPECT_FLOAT_EQ(AnimCurve_Get(5)->channels[0]->samples.back().x, 1.0f);
}

TEST_F(AnimCurves, SplinesWithoutEnoughPointsOrIterations)
{
    // In order: a catmull-rom without iterations, a bezier with a single point and a linear
    // channel with no points.
    ASSERT_TRUE(Load({OneChannel(1, {{0, 0}, {1, 4}}, 0), OneChannel(2, {{0.5f, 9}}), OneChannel(0, {})}));
    CAnimCurveChannel* noIterations = AnimCurve_Get(0)->channels[0];
    // With no iterations the count is (2 - 1) x 0 + 1 = 1 sample. It holds the last point's value,
    // so every x gives 4.
    EXPECT_FLOAT_EQ(noIterations->Evaluate(0.2f), 4.0f);
    EXPECT_EQ(noIterations->samples.size(), 1u);
    // Opened before the evaluations that follow, since the message is printed while evaluating and
    // not while loading.
    COutputCapture capture(STDOUT_FILENO);
    // A channel that cannot be evaluated gives 0.
    EXPECT_FLOAT_EQ(AnimCurve_Get(1)->channels[0]->Evaluate(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(AnimCurve_Get(2)->channels[0]->Evaluate(0.5f), 0.0f);
    EXPECT_NE(capture.Finish().find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"),
              std::string::npos);
}

TEST_F(AnimCurves, MovingAPointChangesTheNextEvaluation)
{
    ASSERT_TRUE(Load({OneChannel(1, {{0, 0}, {0.5f, 2}, {1, 0}})}));
    CAnimCurveChannel* channel = AnimCurve_Get(0)->channels[0];
    const float before = channel->Evaluate(0.5f);
    EXPECT_NEAR(before, 2.0f, 1e-4f);
    // The value is written straight into the point. MarkChanged() on the point must reach the
    // channel, or the next evaluation would still use the samples made for 2.
    channel->points[1]->value = 6.0f;
    channel->points[1]->MarkChanged();
    EXPECT_NEAR(channel->Evaluate(0.5f), 6.0f, 1e-4f);
    // As a linear channel, 0.25 lies halfway between the points at 0 and 0.5, so the value is
    // halfway from 0 to 6. The old spline samples have to go first.
    channel->type = 0;
    channel->ClearSamples();
    channel->MarkChanged();
    EXPECT_NEAR(channel->Evaluate(0.25f), 3.0f, 1e-5f);
}

TEST_F(AnimCurves, TheTableNamesAndSlots)
{
    // A curve without channels is still loaded, counted and found by name.
    TestCurve gap;
    gap.name = "second";
    ASSERT_TRUE(Load({OneChannel(0, {{0, 1}}), gap}));
    EXPECT_EQ(AnimCurve_Count(), 2);
    EXPECT_EQ(AnimCurve_DataFileCount(), 2);
    EXPECT_EQ(AnimCurve_FindIndexByName("second"), 1);
    EXPECT_EQ(AnimCurve_FindIndexByName("Second"), -1);
    EXPECT_STREQ(AnimCurve_GetName(0), "curve");
    EXPECT_TRUE(AnimCurve_Get(0)->fromDataFile);
    // Removing empties the slot and does not shift the later curves, so index 1 stays valid and
    // slot 0 is free for the next curve.
    AnimCurve_Remove(AnimCurve_Get(0));
    EXPECT_FALSE(AnimCurve_IsValid(0));
    CAnimCurve* made = AnimCurve_Create();
    EXPECT_EQ(made->index, 0); // the first empty slot
    EXPECT_FALSE(made->fromDataFile);
    EXPECT_TRUE(AnimCurve_Contains(made));
}

TEST_F(AnimCurves, DamagedChunksAreRefused)
{
    const TestCurve curve = OneChannel(0, {{0, 0}, {1, 1}});
    struct Damage
    {
        const char* what;
        size_t position; // in the record unless in the table
        bool inRecord;
        uint32_t value;
    };
    // Each case spoils one word. The large counts also test the size arithmetic: a channel's
    // header takes at least 16 bytes, and 0x10000000 x 16 is 2^32, which would wrap to 0 in 32
    // bits and look as if it fitted.
    const Damage cases[] = {
        {"count past the chunk", 4, false, 1000},
        {"record offset past the file", 8, false, 0xFFFFFF00u},
        {"record offset 0", 8, false, 0},
        {"name past the file", 0, true, 0xFFFFFF00u},
        {"channel count past the file", 8, true, 0x10000000u},
        {"channel name past the file", 12, true, 0xFFFFFFF0u},
        {"point count past the file", 24, true, 0x08000000u},
    };
    COutputCapture quiet(STDOUT_FILENO);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        CDataFileWriter writer;
        std::vector<TestEntryLayout> layout;
        writer.AnimCurves({curve}, &layout);
        BuiltChunk chunk = BuildOnly(writer);
        // Positions inside the record are shifted by where the writer placed it; the table's own
        // words are used as they are.
        chunk.Poke(damage.position + (damage.inRecord ? layout[0].entry : 0), damage.value);
        EXPECT_FALSE(AnimCurve_LoadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size()));
        // A refused chunk must leave no curve behind, or the next case would start with a filled
        // table.
        EXPECT_EQ(AnimCurve_Count(), 0);
    }
    // One capture spans the whole loop, so this proves the message appeared at least once, not
    // once per case.
    EXPECT_NE(quiet.Finish().find("Data file is damaged: ACRV chunk"), std::string::npos);
}

} // namespace
