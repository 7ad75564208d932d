/*
 * Calls the script functions for sequences and animation curves by name, as a script would, and
 * checks their results and error texts. The fixture writes one data file with a curve and two
 * sequences, then loads it through the real chunk loaders, so the built-ins work on the global
 * tables those fill. The Call helpers pass arguments and hand back values, and arrays or objects
 * received that way are released by the test. Registration has to come before the first call, and
 * the curves are loaded before the sequences.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"
#include "Object/EventFixture.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Builtins.h"
#include "Sequence/Sequence_Main.h"
#include "Code/DsContainers.h"
#include "support/DataFileWriter.h"
#include "support/GameDriver.h"

namespace {

using namespace builtin_call;

class SequenceBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        // Calls look functions up by name, so they must be registered first; Function_FreeAll() in
        // TearDown() undoes it.
        Sequence_RegisterResourceBuiltins();
        CDataFileWriter writer;
        // Curve 0. Channel x runs from 0 to 10 and channel y stays at 5, so a result tells which
        // channel was evaluated.
        writer.AnimCurves({{false, "ac_move", {{"x", 0, 16, {{0, 0}, {1, 10}}}, {"y", 0, 16, {{0, 5}, {1, 5}}}}}});
        TestSequenceTrack real;
        real.type = "RealTrack";
        real.name = "position";
        // A curve embedded in the track. It joins the same table as the others and gets index 1,
        // after ac_move.
        real.ownedCurves = {{{"own", 0, 16, {{0, 1}}}}};
        TestSequenceKey fromTable;
        fromTable.value = 2.5f;
        fromTable.curveIndex = 0;
        TestSequenceKey outOfRange;
        // The table ends up with two curves, so 77 matches none and must come back as -1.
        outOfRange.curveIndex = 77;
        TestSequenceKeyframe k0, k1, k2;
        k0.frame = 0;
        k0.channels = {fromTable};
        k1.frame = 5;
        k1.stretch = 1;
        k1.channels = {outOfRange};
        k2.frame = 9; // no channel
        // One key with a curve, one with a bad curve index and one without channels: the three
        // forms the keyframe map has to cope with.
        real.keys = {k0, k1, k2};
        TestSequenceTrack inst;
        inst.type = "InstanceTrack";
        // Three keys name the objects 4, 2 and 4. The repeat shows that the object list drops
        // duplicates and keeps the order of first use.
        TestSequenceKeyframe a, b, c;
        a.frame = 0;
        a.channels = {{}};
        a.channels[0].index = 4;
        b.frame = 3;
        b.channels = {{}};
        b.channels[0].index = 2;
        c.frame = 6;
        c.channels = {{}};
        c.channels[0].index = 4;
        inst.keys = {a, b, c};
        TestSequenceTrack group;
        group.type = "GroupTrack";
        group.name = "grp";
        // The track is copied here, so its keys have to be complete by now. Placing it inside a
        // group makes the object search go down into child tracks.
        group.tracks = {inst};
        TestSequence seq;
        seq.name = "seq_walk";
        seq.tracks = {real, group};
        // A second sequence nests the first and itself.
        TestSequenceTrack nesting;
        nesting.type = "SequenceTrack";
        TestSequenceKeyframe first, self;
        first.frame = 0;
        first.channels = {{}};
        // The index here refers to a sequence by its place in the list passed to Sequences()
        // below: 0 is seq_walk and 1 is the outer sequence itself.
        first.channels[0].index = 0;
        self.frame = 5;
        self.channels = {{}};
        self.channels[0].index = 1;
        nesting.keys = {first, self};
        TestSequence outer;
        outer.name = "seq_outer";
        outer.tracks = {nesting};
        writer.Sequences({seq, outer});
        m_image = writer.Build();
        const uint32_t size = static_cast<uint32_t>(m_image.size());
        // Chunks are listed in the order they were written, curves first. Adding 8 skips the
        // chunk's name and length.
        const uint32_t acrv = writer.ChunkOffsets()[0] + 8, seqn = writer.ChunkOffsets()[1] + 8;
        // With the curves first, ac_move takes index 0 and the embedded curve follows at 1. The
        // tests depend on these numbers.
        ASSERT_TRUE(AnimCurve_LoadChunk(m_image.data() + acrv, Length(acrv), m_image.data(), size));
        ASSERT_TRUE(Sequence_LoadChunk(m_image.data() + seqn, Length(seqn), m_image.data(), size));
        // Track ids are given out while loading, so the id is read back and not assumed.
        m_track = Sequence_Get(0)->tracks[0]->id;
    }
    void TearDown() override
    {
        // The tables let go of their objects before the collection frees them, and the functions
        // go last.
        Sequence_FreeAll();
        AnimCurve_Clear();
        GameDriver_FreeTurnObjects();
        Function_FreeAll();
    }
    uint32_t Length(uint32_t body) const
    {
        // The length is the word just before the body. Copying it avoids reading a 32-bit value
        // through a pointer that may not be aligned.
        uint32_t length;
        std::memcpy(&length, m_image.data() + body - 4, 4);
        return length;
    }
    static std::vector<double> Reals(const RValue& array)
    {
        // Anything but an array gives an empty list, so a wrong result fails the comparison
        // without reading a bad pointer. The caller still owns the array and frees it.
        std::vector<double> values;
        if (array.Kind() == VALUE_ARRAY)
            for (int32_t i = 0; i < array.arr->length; ++i)
                values.push_back(RValue_ToReal(&array.arr->elements[i]));
        return values;
    }
    // The map's entries as text "key=value" in key order of the writer.
    static std::string MapText(int32_t id, const std::vector<const char*>& keys)
    {
        DS_Map* map = DsMap_GetByIndex(id);
        if (map == nullptr)
            return "<no map>";
        std::string text;
        for (const char* key : keys) {
            // The key is only needed for the lookup. The entry found belongs to the map, so it can
            // be read after the key is freed.
            RValue k = Str(key);
            const DS_MapEntry* entry = map->FindEntry(&k);
            RValue_Free(&k);
            text += std::string(key) + "=";
            // A missing key shows as "-". Numbers are cut to four characters, so 2.5 reads "2.50"
            // and -1 reads "-1.0".
            text += entry == nullptr                      ? "-"
                    : entry->value.Kind() == VALUE_STRING ? RValue_GetStringText(&entry->value)
                                                          : std::to_string(RValue_ToReal(&entry->value)).substr(0, 4);
            text += " ";
        }
        // The count reveals entries that were not among the keys asked for.
        return text + "n=" + std::to_string(map->GetCount());
    }

    std::vector<uint8_t> m_image;
    int32_t m_track = -1;
};

TEST_F(SequenceBuiltins, SequencesByNameOrIndex)
{
    // The same getter takes a name here and an index further down.
    EXPECT_EQ(CallText("sequence_get_name", {Str("seq_walk")}), "seq_walk");
    EXPECT_EQ(CallReal("sequence_exists", {Real(0)}), 1.0);
    EXPECT_EQ(CallReal("sequence_exists", {Real(2)}), 0.0);
    EXPECT_EQ(CallReal("sequence_exists", {Str("2")}), 0.0); // a text is read as a number, not a name
    // Lengths are whole and not negative: 12.7 is cut to 12, and -4 becomes 0.
    CallReal("sequence_length", {Real(0), Real(12.7)});
    EXPECT_EQ(CallReal("sequence_get_length", {Real(0)}), 12.0);
    CallReal("sequence_length", {Real(0), Real(-4)});
    EXPECT_EQ(CallReal("sequence_get_length", {Real(0)}), 0.0);
    // A negative speed is raised to 0 in the same way.
    CallReal("sequence_fps", {Real(0), Real(-5)});
    EXPECT_EQ(CallReal("sequence_get_fps", {Real(0)}), 0.0);
    CallReal("sequence_loopmode", {Real(0), Real(2)});
    EXPECT_EQ(CallReal("sequence_get_loopmode", {Real(0)}), 2.0);
    CallReal("sequence_name", {Real(0), Str("seq_run")});
    EXPECT_EQ(CallText("sequence_get_name", {Real(0)}), "seq_run");
    // An unknown sequence gives -1 without an error, while a missing argument in the next check
    // raises one.
    EXPECT_EQ(CallReal("sequence_get_name", {Real(5)}), -1.0);
    EXPECT_EQ(ErrorOf("sequence_get_fps", {}), "sequence_get_fps() - wrong number of arguments");
    // Sequences loaded from the data file cannot be destroyed. An invalid index and a missing
    // argument each have their own message.
    EXPECT_EQ(ErrorOf("sequence_destroy", {Real(0)}),
              "sequence_destroy() - can't delete a sequence created in the IDE");
    EXPECT_EQ(ErrorOf("sequence_destroy", {Real(3)}), "sequence_destroy() - specified sequence not valid");
    EXPECT_EQ(ErrorOf("sequence_destroy", {}), "sequence_destroy() - requires a sequence ID or object");
    // The refused calls must not have removed the sequence.
    EXPECT_TRUE(Sequence_Exists(0));
}

TEST_F(SequenceBuiltins, TracksAndTheirKeyframes)
{
    RValue tracks = Call("sequence_get_tracks", {Real(0)});
    const std::vector<double> ids = Reals(tracks);
    RValue_Free(&tracks);
    // Stops the test here if the count is wrong, because both elements are read below.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], m_track);
    EXPECT_EQ(CallText("sequence_track_get_name", {Real(ids[1])}), "grp");
    EXPECT_EQ(CallReal("sequence_track_get_type", {Real(ids[0])}), 3.0);
    EXPECT_EQ(CallReal("sequence_track_get_numkeyframes", {Real(ids[0])}), 3.0);
    // An unknown track id counts as a track without keyframes and raises no error.
    EXPECT_EQ(CallReal("sequence_track_get_numkeyframes", {Real(99999)}), 0.0);
    RValue children = Call("sequence_track_get_tracks", {Real(ids[1])});
    // Ids are given out parent first, then its children, so the group's child has the next number.
    EXPECT_EQ(Reals(children), std::vector<double>{ids[1] + 1});
    RValue_Free(&children);
    RValue curves = Call("sequence_track_get_animcurves", {Real(ids[0])});
    EXPECT_EQ(Reals(curves), std::vector<double>{1});
    RValue_Free(&curves);
    RValue objects = Call("sequence_get_objects", {Real(0)});
    // The instance track sits inside the group, so both objects are found only by searching child
    // tracks; the second 4 is dropped.
    EXPECT_EQ(Reals(objects), (std::vector<double>{4, 2}));
    RValue_Free(&objects);
    // Through a nested sequence, and through one that holds itself (cut at the depth limit).
    RValue nested = Call("sequence_get_objects", {Real(1)});
    // The outer sequence names no object directly. Both come from seq_walk, and the search must
    // end although the sequence also contains itself.
    EXPECT_EQ(Reals(nested), (std::vector<double>{4, 2}));
    RValue_Free(&nested);

    const std::vector<const char*> keys = {"key", "length", "stretch", "disabled", "value", "curve_index"};
    // Four entries are common to the keyframes; value and curve_index come from the channel, which
    // makes six.
    EXPECT_EQ(MapText(static_cast<int32_t>(CallReal("sequence_track_get_keyframe", {Real(m_track), Real(0)})), keys),
              "key=0.00 length=1.00 stretch=0.00 disabled=0.00 value=2.50 curve_index=0.00 n=6");
    // A curve index past the table gives -1; a key without channels only the common entries.
    EXPECT_EQ(MapText(static_cast<int32_t>(CallReal("sequence_track_get_keyframe", {Real(m_track), Real(1)})), keys),
              "key=5.00 length=1.00 stretch=1.00 disabled=0.00 value=0.00 curve_index=-1.0 n=6");
    EXPECT_EQ(MapText(static_cast<int32_t>(CallReal("sequence_track_get_keyframe", {Real(m_track), Real(2)})), keys),
              "key=9.00 length=1.00 stretch=0.00 disabled=0.00 value=- curve_index=- n=4");
    // The track has keyframes 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(CallReal("sequence_track_get_keyframe", {Real(m_track), Real(3)}), -1.0);
    EXPECT_EQ(CallReal("sequence_track_get_keyframe", {Real(ids[1]), Real(0)}), -1.0); // a group track
    EXPECT_EQ(ErrorOf("sequence_track_get_tracks", {}), "sequence_track_get_tracks() - wrong number of arguments");
}

TEST_F(SequenceBuiltins, TheConstructorsOfTracksKeyframesAndKeyDataCheckTheirType)
{
    // The error texts spell these functions without the first underscore, unlike the names they
    // are called by.
    EXPECT_EQ(ErrorOf("sequence_track_new", {}), "sequencetrack_new() - requires a type parameter");
    EXPECT_EQ(ErrorOf("sequence_keyframe_new", {}), "sequencekeyframe_new() - requires a type parameter");
    EXPECT_EQ(ErrorOf("sequence_keyframedata_new", {}), "sequencekeyframedata_new() - requires a type parameter");
    for (double type : {0.0, 12.0, 15.0, -1.0})
        EXPECT_EQ(ErrorOf("sequence_track_new", {Real(type)}), "Unsupported track type") << type;
    // Key data has its own list of accepted types: 11 is refused here, yet a track of type 11 is
    // created below.
    for (double type : {0.0, 8.0, 11.0, 12.0, 17.0})
        EXPECT_EQ(ErrorOf("sequence_keyframedata_new", {Real(type)}), "Unsupported keyframe type") << type;
    EXPECT_EQ(ErrorOf("sequence_keyframe_new", {Real(8)}), "Unsupported keyframe type");
    RValue track = Call("sequence_track_new", {Real(11)});
    EXPECT_EQ(track.Kind(), VALUE_OBJECT);
    // The track is passed as an object, where the earlier test passed an id; both forms are
    // accepted.
    RValue type = Call("sequence_track_get_type", {track});
    EXPECT_EQ(RValue_ToReal(&type), 11);
    RValue_Free(&type);
}

TEST_F(SequenceBuiltins, CurvesChannelsAndPoints)
{
    EXPECT_EQ(CallReal("animcurve_exists", {Real(0)}), 1.0);
    EXPECT_EQ(CallReal("animcurve_exists", {Real(5)}), 0.0);
    RValue curve = Call("animcurve_get", {Real(0)});
    ASSERT_EQ(curve.Kind(), VALUE_OBJECT);
    // Curves can likewise be given as an index or as the object itself.
    EXPECT_EQ(CallReal("animcurve_exists", {curve}), 1.0);
    RValue channel = Call("animcurve_get_channel", {curve, Str("x")});
    ASSERT_EQ(channel.Kind(), VALUE_OBJECT);
    // Channel x climbs by 10 over the whole range, so 0.3 gives 3.
    EXPECT_DOUBLE_EQ(CallReal("animcurve_channel_evaluate", {channel, Real(0.3)}), 3.0);
    // Index 1 is channel y, which is 5 everywhere.
    RValue byIndex = Call("animcurve_get_channel", {Real(0), Real(1)});
    EXPECT_DOUBLE_EQ(CallReal("animcurve_channel_evaluate", {byIndex, Real(0.3)}), 5.0);
    // An unknown channel name or an unknown curve gives -1, but a channel index out of range on a
    // valid curve, two checks below, is an error.
    EXPECT_EQ(CallReal("animcurve_get_channel", {Real(0), Str("z")}), -1.0);
    EXPECT_EQ(CallReal("animcurve_get_channel", {Real(9), Real(0)}), -1.0);
    EXPECT_EQ(CallReal("animcurve_get_channel_index", {Real(0), Str("y")}), 1.0);
    EXPECT_EQ(ErrorOf("animcurve_get_channel", {Real(0), Real(2)}),
              "animcurve_get_channel() - specified channel index out of range");
    // Curves and channels are both objects, so each function must check which of the two it got.
    // The next check swaps them the other way round.
    EXPECT_EQ(ErrorOf("animcurve_get_channel", {channel, Real(0)}),
              "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    EXPECT_EQ(ErrorOf("animcurve_channel_evaluate", {curve, Real(0)}),
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    EXPECT_EQ(ErrorOf("animcurve_destroy", {Real(0)}), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_EQ(ErrorOf("animcurve_destroy", {}), "animcurve_destroy() - requires a curve ID or object");

    // A curve made by script: channels and points built with the constructors.
    RValue made = Call("animcurve_create", {});
    ASSERT_EQ(made.Kind(), VALUE_OBJECT);
    // The cast is unchecked; it relies on animcurve_create having returned a curve object, of
    // which the line before confirms only the object kind.
    auto* madeCurve = static_cast<CAnimCurve*>(made.obj);
    RValue newChannel = Call("animcurve_channel_new", {});
    RValue point = Call("animcurve_point_new", {});
    auto* newPoint = static_cast<CCurvePoint*>(point.obj);
    // Only the value is set. A channel with a single point is constant, so evaluating it at 0.5
    // gives 4.
    newPoint->value = 4.0f;
    static_cast<CAnimCurveChannel*>(newChannel.obj)->AddPoint(newPoint);
    madeCurve->AddChannel(static_cast<CAnimCurveChannel*>(newChannel.obj));
    EXPECT_DOUBLE_EQ(CallReal("animcurve_channel_evaluate", {newChannel, Real(0.5)}), 4.0);
    // Remembered before the destroy call, so the last check can ask for the slot without touching
    // the destroyed curve.
    const int32_t index = madeCurve->index;
    EXPECT_EQ(CallReal("animcurve_exists", {Real(index)}), 1.0);
    // An empty text means no error was raised: a curve made by script may be destroyed, unlike one
    // from the data file.
    EXPECT_EQ(ErrorOf("animcurve_destroy", {made}), "");
    EXPECT_EQ(CallReal("animcurve_exists", {Real(index)}), 0.0);
    for (RValue* v : {&curve, &channel, &byIndex})
        RValue_Free(v);
}

} // namespace
