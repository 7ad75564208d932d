/*
 * Checks the readers for animation curves and sequences by writing small data files in memory,
 * loading their chunks and looking at the resulting objects. The fixture builds the image, hands
 * the curve chunk and then the sequence chunk to their readers, and empties the global tables
 * after a test. The early tests follow a valid record through tracks, keys, owned curves and links
 * between tracks; keyframe lookup and name lookup are tested without any file. The later tests
 * damage, empty, over-nest or randomly alter the chunks and expect a clean refusal or a normal
 * read.
 */
#include <gtest/gtest.h>

#include <random>

#include "Object/EventFixture.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "support/DataFileWriter.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"

namespace {

// Shared state is m_image, which must hold the bytes of the current file whenever Length is
// called, and the global sequence and curve tables, which TearDown empties so that counts and
// indices start from zero in the next test.
class SequenceData : public testing::Test
{
protected:
    // The tables hand their curves and sequences to the collector; one collection frees them.
    void TearDown() override
    {
        // Sequences go first because destroying one also takes its owned curves out of the curve
        // table. The collection comes last, since it can only free what the two calls before it
        // have handed over.
        Sequence_FreeAll();
        AnimCurve_Clear();
        GameDriver_FreeTurnObjects();
    }

    // Writes the curves (when any) and the sequences as two chunks and reads them in order.
    bool Load(const std::vector<TestCurve>& curves, const std::vector<TestSequence>& sequences,
              const std::vector<std::pair<size_t, uint32_t>>& pokes = {},
              std::vector<TestEntryLayout>* layout = nullptr)
    {
        // Returns false as soon as one reader refuses its chunk, so after a refused curve chunk
        // the sequences are not tried. An empty curve list writes no curve chunk at all, which is
        // why the sequence chunk is found as the last one and not at a fixed position.
        CDataFileWriter writer;
        std::vector<TestEntryLayout> where;
        if (!curves.empty())
            writer.AnimCurves(curves);
        writer.Sequences(sequences, &where);
        m_image = writer.Build();
        const size_t last = writer.ChunkOffsets().size() - 1;
        // A chunk offset points at its header; the body starts 8 bytes later, after the tag and
        // the length word. Poke positions count from this body, not from the start of the file.
        const uint32_t seqn = writer.ChunkOffsets()[last] + 8;
        // Patching happens after Build, so the writer's own counts and offsets are already final
        // and the damaged value reaches the reader unchanged. Each poke replaces four bytes.
        for (const auto& [position, value] : pokes)
            std::memcpy(m_image.data() + seqn + position, &value, 4);
        if (layout != nullptr)
            *layout = where;
        const uint32_t size = static_cast<uint32_t>(m_image.size());
        if (!curves.empty()) {
            // Curves must be loaded before sequences: owned curves take the next free slots of the
            // curve table, so the reverse order would change the indices that the tests expect.
            const uint32_t acrv = writer.ChunkOffsets()[0] + 8;
            if (!AnimCurve_LoadChunk(m_image.data() + acrv, Length(acrv), m_image.data(), size))
                return false;
        }
        return Sequence_LoadChunk(m_image.data() + seqn, Length(seqn), m_image.data(), size);
    }
    uint32_t Length(uint32_t body) const
    {
        // The length word sits in the four bytes just before the body. There is no range check
        // here, so the caller must pass a body offset of at least 4 that lies within m_image.
        // Copying the bytes avoids an unaligned read.
        uint32_t length;
        std::memcpy(&length, m_image.data() + body - 4, 4);
        return length;
    }

    // The default argument gives the keyframe one default key, so callers can write to channels[0]
    // straight away. Passing a list replaces that key instead of adding to it.
    static TestSequenceKeyframe Key(float frame, float length, std::vector<TestSequenceKey> channels = {{}})
    {
        TestSequenceKeyframe key;
        key.frame = frame;
        key.length = length;
        key.channels = std::move(channels);
        return key;
    }

    std::vector<uint8_t> m_image;
};

TEST_F(SequenceData, ASequenceRecordWithEveryPart)
{
    TestSequence s;
    s.name = "seq_intro";
    s.playbackMode = 2;
    s.playbackSpeed = 12.5f;
    s.speedType = 0;
    s.length = 60.0f;
    s.originX = -3;
    s.originY = 7;
    s.volume = 0.5f;
    // Written out of frame order on purpose: the key near 60 comes before the one at 59.9, and the
    // store must still return 59.9 at index 0. Both carry a length of 5, which the reader has to
    // drop for event keys.
    TestSequenceKeyframe atEnd = Key(59.9999f, 5.0f);
    atEnd.channels[0].messages = {"hello", "world"};
    TestSequenceKeyframe before = Key(59.9f, 5.0f);
    before.channels[0].messages = {"early"};
    s.messages = {atEnd, before};
    TestSequenceKeyframe moment = Key(10.0f, 0.0f);
    moment.channels[0].text = "moment_fn";
    s.moments = {moment};
    TestSequenceTrack graphic;
    graphic.name = "spr";
    graphic.tags = {{7, 0}, {1, 0}}; // an unknown kind adds nothing; then invisible
    TestSequenceKey sprite;
    sprite.index = 3;
    graphic.keys = {Key(0, 10, {sprite}), Key(20, 5, {sprite})};
    TestSequenceTrack position;
    position.type = "RealTrack";
    position.name = "position";
    position.parameterId = 14;
    position.interpolation = 1;
    TestSequenceKey x;
    x.value = 4.0f;
    x.embedded = {{"e", 0, 16, {{0, 0}, {1, 1}}}};
    TestSequenceKey y;
    // Keys of one keyframe are told apart by this channel number. The first key keeps the default
    // channel and is found as Channel(0), this one as Channel(1).
    y.channel = 1;
    y.value = 9.0f;
    y.curveIndex = 0;
    position.keys = {Key(0, 1, {x, y})};
    position.ownedCurves = {{{"owned", 0, 16, {{0, 5}}}}};
    graphic.tracks = {position};
    TestSequenceTrack group;
    group.type = "GroupTrack";
    s.tracks = {graphic, group};
    s.eventScripts = {{0, "no_such_function"}, {1, ""}};
    // The single chunk curve takes slot 0, which makes y's curveIndex of 0 name a real entry and
    // pushes the owned curve to slot 1.
    ASSERT_TRUE(Load({TestCurve{}}, {s}));

    ASSERT_EQ(Sequence_Count(), 1);
    const CSequence* seq = Sequence_Get(0);
    EXPECT_EQ(seq->name, "seq_intro");
    EXPECT_EQ(seq->playbackMode, 2);
    EXPECT_FLOAT_EQ(seq->playbackSpeed, 12.5f);
    EXPECT_EQ(seq->playbackSpeedType, 0);
    EXPECT_FLOAT_EQ(seq->originX, -3.0f);
    EXPECT_FLOAT_EQ(seq->originY, 7.0f);
    EXPECT_FLOAT_EQ(seq->volume, 0.5f);
    EXPECT_TRUE(seq->fromDataFile);
    EXPECT_EQ(Sequence_DataFileCount(), 1);
    EXPECT_EQ(Sequence_FindByName("seq_intro"), 0);
    // Event keys just short of the end land on it; their length is always 0.
    ASSERT_EQ(seq->messages.Count(), 2);
    EXPECT_FLOAT_EQ(seq->messages.At(0)->frame, 59.9f);
    EXPECT_FLOAT_EQ(seq->messages.At(1)->frame, 60.0f);
    EXPECT_FLOAT_EQ(seq->messages.At(1)->length, 0.0f);
    EXPECT_EQ(seq->messages.At(1)->First()->messages, (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(seq->moments.At(0)->First()->text, "moment_fn");
    // A named entry counts even when its function is unknown; an empty name does not.
    EXPECT_EQ(seq->eventScriptCount, 1);
    EXPECT_TRUE(seq->eventScripts.empty());

    ASSERT_EQ(seq->tracks.size(), 2u);
    const SequenceTrack& spr = *seq->tracks[0];
    EXPECT_EQ(spr.type, SEQ_TRACK_GRAPHIC);
    EXPECT_TRUE(spr.invisible);
    EXPECT_FALSE(spr.linked);
    EXPECT_EQ(spr.store.Count(), 2);
    EXPECT_EQ(spr.store.At(1)->First()->index, 3);
    ASSERT_EQ(spr.children.size(), 1u);
    const SequenceTrack& pos = *spr.children[0];
    EXPECT_EQ(pos.parent, &spr);
    EXPECT_EQ(pos.type, SEQ_TRACK_REAL);
    EXPECT_EQ(pos.parameterId, 14);
    EXPECT_EQ(pos.interpolation, 1);
    // The owned curve takes the slot after the chunk's curve; the embedded one takes none.
    ASSERT_EQ(pos.ownedCurves.size(), 1u);
    EXPECT_EQ(pos.ownedCurves[0]->index, 1);
    EXPECT_EQ(AnimCurve_Count(), 2);
    const SequenceKey* keyX = pos.store.At(0)->Channel(0);
    const SequenceKey* keyY = pos.store.At(0)->Channel(1);
    ASSERT_NE(keyX, nullptr);
    ASSERT_NE(keyY, nullptr);
    EXPECT_FLOAT_EQ(keyX->value, 4.0f);
    ASSERT_NE(keyX->embeddedCurve, nullptr);
    EXPECT_EQ(keyX->embeddedCurve->index, -1);
    // The embedded curve runs from (0, 0) to (1, 1), so halfway along it gives 0.5. It is
    // reachable only through its key, as its index of -1 shows.
    EXPECT_FLOAT_EQ(keyX->embeddedCurve->channels[0]->Evaluate(0.5f), 0.5f);
    EXPECT_EQ(keyY->curveIndex, 0);
    EXPECT_EQ(seq->tracks[1]->type, SEQ_TRACK_GROUP);
    // A group track has no keys to offer, so code that asks any track for its linked store must be
    // ready for null.
    EXPECT_EQ(seq->tracks[1]->LinkedStore(), nullptr);
    // Track ids in construction order: a track, its sub-tracks, then its next sibling.
    EXPECT_EQ(pos.id, spr.id + 1);
    EXPECT_EQ(seq->tracks[1]->id, spr.id + 2);
    EXPECT_EQ(SequenceTrack_Find(pos.id), &pos);
}

// Three chunk curves fill slots 0 to 2, so the curve owned by the first sequence gets 3 and that
// of the second gets 4. After the first sequence is destroyed, slot 4 stays valid: removal leaves
// a gap and does not shift the later indices.
TEST_F(SequenceData, OwnedCurvesFollowTheChunkCurvesInReadingOrder)
{
    TestSequenceTrack real;
    real.type = "RealTrack";
    real.ownedCurves = {{{"c", 0, 16, {}}}};
    TestSequence a, b;
    a.tracks = {real};
    b.tracks = {real};
    ASSERT_TRUE(Load({TestCurve{}, TestCurve{}, TestCurve{}}, {a, b}));
    EXPECT_EQ(Sequence_Get(0)->tracks[0]->ownedCurves[0]->index, 3);
    EXPECT_EQ(Sequence_Get(1)->tracks[0]->ownedCurves[0]->index, 4);
    // Destroying a sequence takes its owned curves out of the table.
    EXPECT_TRUE(Sequence_Destroy(0));
    EXPECT_FALSE(AnimCurve_IsValid(3));
    EXPECT_TRUE(AnimCurve_IsValid(4));
}

TEST_F(SequenceData, LinkedTracksShareTheKeysOfAnEarlierTrack)
{
    // Track ids run on across loads, so the next id has to be taken before Load. The five tracks
    // then get first to first + 4 in list order, and the link tags below are computed from that.
    const int32_t first = SequenceTrack_NextId();
    TestSequenceTrack source;
    source.keys = {Key(0, 5)};
    TestSequenceTrack linked;
    linked.tags = {{0, first}};
    // This key ends up in the store of the source track, which then holds frames 0 and 10, while
    // the linked track's own store stays empty.
    linked.keys = {Key(10, 5)};
    TestSequenceTrack toLater; // names a track not read yet: keeps its own keys
    toLater.tags = {{0, first + 3}};
    toLater.keys = {Key(2, 1)};
    TestSequenceTrack toSelf; // a link that loops back ends the chain
    toSelf.tags = {{0, first + 3}};
    toSelf.keys = {Key(1, 1)};
    TestSequenceTrack missing;
    missing.tags = {{0, 99999}};
    missing.keys = {Key(4, 1)};
    TestSequence s;
    s.tracks = {source, linked, toLater, toSelf, missing};
    ASSERT_TRUE(Load({}, {s}));
    const auto& tracks = Sequence_Get(0)->tracks;
    EXPECT_EQ(tracks[0]->store.Count(), 2);
    EXPECT_EQ(tracks[1]->store.Count(), 0);
    EXPECT_EQ(tracks[1]->LinkedStore(), &tracks[0]->store);
    EXPECT_EQ(tracks[1]->LinkedKeyframeCount(), 2);
    EXPECT_EQ(tracks[2]->store.Count(), 1);
    EXPECT_EQ(tracks[3]->LinkedStore(), &tracks[3]->store);
    EXPECT_EQ(tracks[4]->LinkedTrack(), nullptr);
    EXPECT_EQ(tracks[4]->LinkedStore(), &tracks[4]->store);
    // The later track's link now resolves, and a chain through a loop ends.
    EXPECT_EQ(tracks[2]->LinkedStore(), &tracks[3]->store);
}

// Covers how a position is matched to a keyframe, how stretching changes that, and the ordering
// rule of the store: keys are kept sorted by frame, and a second key on an occupied frame is
// refused.
TEST_F(SequenceData, KeyframeWindowsAndOrder)
{
    auto store = [](std::vector<std::tuple<float, float, bool>> keys) {
        SequenceKeyframeStore s;
        for (auto [frame, length, stretch] : keys) {
            SequenceKeyframe k;
            k.frame = frame;
            k.length = length;
            k.stretch = stretch;
            s.Add(std::move(k));
        }
        return s;
    };
    const SequenceKeyframeStore empty;
    EXPECT_EQ(empty.FindAt(0.0f, 10.0f), -1);
    const SequenceKeyframeStore two = store({{0, 10, false}, {20, 5, false}});
    struct Case
    {
        const SequenceKeyframeStore* store;
        float position, length;
        int32_t expected;
    };
    const SequenceKeyframeStore stretched = store({{0, 1, true}, {20, 5, false}});
    const SequenceKeyframeStore last = store({{0, 5, false}, {10, 20, false}});
    const SequenceKeyframeStore three = store({{0, 2, false}, {4, 2, false}, {8, 2, false}});
    // The start of a key counts and its end does not: with keys at 0 to 10 and 20 to 25, position
    // 10 finds nothing and 20 finds index 1. The exception is the end of the sequence: position 25
    // finds key 1 when the sequence is 25 long, but not when it is 30. A stretched key reaches to
    // the next key, so 19.5 still finds index 0 despite its stored length of 1.
    const Case cases[] = {
        {&two, 10, 30, -1}, {&two, 20, 30, 1},      {&two, 25, 30, -1},         {&two, 25, 25, 1},
        {&two, 3, 30, 0},   {&stretched, 0, 30, 0}, {&stretched, 19.5f, 30, 0}, {&stretched, 20, 30, 1},
        {&last, 30, 30, 1}, {&last, 30, 40, -1},    {&three, 5, 10, 1},         {&three, 9, 10, 2},
        {&three, 1, 10, 0}, {&three, 3, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " in " << c.length);
        EXPECT_EQ(c.store->FindAt(c.position, c.length), c.expected);
    }
    SequenceKeyframeStore order = store({{10, 1, false}, {5, 1, false}, {7, 1, false}});
    EXPECT_FLOAT_EQ(order.At(0)->frame, 5.0f);
    EXPECT_FLOAT_EQ(order.At(1)->frame, 7.0f);
    EXPECT_FLOAT_EQ(order.At(2)->frame, 10.0f);
    SequenceKeyframe again;
    again.frame = 7.0f;
    // Add reports the clash on frame 7 by returning false and leaves the three existing keys as
    // they were.
    EXPECT_FALSE(order.Add(std::move(again)));
    EXPECT_EQ(order.Count(), 3);
    // The stretched key at 0 with its neighbour at 20 reports 19, one less than the distance
    // between them. An unstretched key reports its stored length, and an index past the last key
    // gives 0.
    EXPECT_FLOAT_EQ(stretched.LengthOf(0, 30), 19.0f);
    EXPECT_FLOAT_EQ(stretched.LengthOf(1, 30), 5.0f);
    EXPECT_FLOAT_EQ(stretched.LengthOf(2, 30), 0.0f);
}

// Parameter names match whatever their case, while type names must match exactly. Both lookups
// answer 0 for an unknown name, and the parameter lookup also does so for null.
TEST_F(SequenceData, ParameterIdsAndTypeNames)
{
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("Position"), 14);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("IMAGE_BLEND"), 20);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("speed"), 0);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName(nullptr), 0);
    EXPECT_EQ(SequenceTrack_TypeFromName("ClipMask_Subject"), SEQ_TRACK_CLIPMASK_SUBJECT);
    EXPECT_EQ(SequenceTrack_TypeFromName("realtrack"), 0);
}

TEST_F(SequenceData, DamagedChunksAreRefused)
{
    // The byte positions in the table below depend on this exact content. A second string in the
    // message, for example, would move the track count from 68 to 72 and make the later cases hit
    // the wrong fields.
    TestSequenceTrack track;
    track.keys = {Key(0, 5)};
    TestSequence s;
    s.tracks = {track};
    TestSequenceKeyframe message = Key(1, 0);
    message.channels[0].messages = {"m"};
    s.messages = {message};
    // Record layout: 32 bytes of fields, the message count at 32, its keyframe at 36 (20 bytes,
    // the channel at 56, the message count at 60, the message at 64), the track count at 68 and
    // the track at 72 (type name, name, ..., tags at 92, curves at 96, sub-tracks at 100).
    struct Damage
    {
        const char* what;
        size_t position;
        bool inRecord;
        uint32_t value;
    };
    // Positions count from the record when inRecord is set, otherwise from the chunk body. The
    // counts are far larger than the file can hold; 0x40000000 messages of 4 bytes each come to
    // 2^32 bytes, which is 0 in 32-bit arithmetic, so a size check that wraps would let that case
    // through.
    const Damage cases[] = {
        {"count past the chunk", 4, false, 1000},
        {"record past the file", 8, false, 0xFFFFFF00u},
        {"name past the file", 0, true, 0xFFFFFFF0u},
        {"message keys past the file", 32, true, 0x01000000u},
        {"messages of a key past the file", 60, true, 0x40000000u},
        {"a message past the file", 64, true, 0xFFFFFFF0u},
        {"tracks past the file", 68, true, 0x00800000u},
        {"track type name missing", 72, true, 0},
        {"tags past the file", 92, true, 0x40000000u},
        {"sub-tracks past the file", 100, true, 0x02000000u},
        {"a sub-track of garbage", 100, true, 1},
    };
    COutputCapture quiet(STDOUT_FILENO);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        std::vector<TestEntryLayout> layout;
        {
            // Load needs its pokes before it builds the image, so a separate writer lays out the
            // same sequence first to learn where the record starts. Equal input gives equal
            // offsets in both.
            CDataFileWriter probe;
            probe.Sequences({s}, &layout);
        }
        const size_t at = damage.position + (damage.inRecord ? layout[0].entry : 0);
        EXPECT_FALSE(Load({}, {s}, {{at, damage.value}}));
        // A refused chunk must leave no partly read sequence in the table.
        EXPECT_EQ(Sequence_Count(), 0);
    }
    // Checked once after the loop, so it proves that the damage message was printed at least once,
    // not that each case printed it.
    EXPECT_NE(quiet.Finish().find("Data file is damaged: SEQN chunk"), std::string::npos);
}

// A chunk without entries (empty, or only its version word) is no damage; three bytes are.
TEST_F(SequenceData, EmptyChunksHoldNothing)
{
    const uint8_t version[4] = {1, 0, 0, 0};
    EXPECT_TRUE(Sequence_LoadChunk(version, 0, version, 4));
    EXPECT_TRUE(Sequence_LoadChunk(version, 4, version, 4));
    EXPECT_TRUE(AnimCurve_LoadChunk(version, 4, version, 4));
    COutputCapture quiet(STDOUT_FILENO);
    // Three bytes cannot hold the version word, and six bytes run past the four-byte file given as
    // the size.
    EXPECT_FALSE(Sequence_LoadChunk(version, 3, version, 4));
    EXPECT_FALSE(AnimCurve_LoadChunk(version, 6, version, 4));
    quiet.Finish();
    EXPECT_EQ(Sequence_Count(), 0);
    EXPECT_EQ(AnimCurve_Count(), 0);
}

// Tracks nested past the depth limit are refused, not followed without end.
TEST_F(SequenceData, DeeplyNestedTracksAreRefused)
{
    TestSequenceTrack nested;
    nested.type = "GroupTrack";
    // Starts from one track and wraps it in another on each pass, giving kSequenceMaxDepth + 3
    // levels, which is safely over the limit.
    for (int32_t i = 0; i < kSequenceMaxDepth + 2; ++i) {
        TestSequenceTrack outer;
        outer.type = "GroupTrack";
        outer.tracks = {nested};
        nested = outer;
    }
    TestSequence s;
    s.tracks = {nested};
    COutputCapture quiet(STDOUT_FILENO);
    EXPECT_FALSE(Load({}, {s}));
    // Looking for this text makes sure the load failed because of the depth and not for some other
    // reason.
    EXPECT_NE(quiet.Finish().find("tracks nest too deeply"), std::string::npos);
}

// Byte flips and cuts of a chunk pair with every record kind: refused or read, never a crash.
TEST_F(SequenceData, FuzzedChunksNeverCrashTheReaders)
{
    TestSequence s;
    TestSequenceTrack real;
    real.type = "RealTrack";
    TestSequenceKey k;
    k.embedded = {{"e", 1, 4, {{0, 0}, {1, 1}}}};
    real.keys = {Key(0, 1, {k})};
    real.ownedCurves = {{{"c", 2, 4, {{0, 0}, {1, 1}}}}};
    TestSequenceTrack audio;
    audio.type = "AudioTrack";
    audio.keys = {Key(0, 1)};
    audio.tags = {{0, 0}, {2, 0}};
    TestSequenceTrack text;
    text.type = "StringTrack";
    text.keys = {Key(0, 1)};
    audio.tracks = {text};
    s.tracks = {real, audio};
    TestSequenceKeyframe moment = Key(3, 0);
    moment.channels[0].text = "m";
    s.moments = {moment};
    CDataFileWriter writer;
    writer.AnimCurves({{false, "c", {{"x", 1, 8, {{0, 0}, {0.5f, 1}, {1, 0}}}}}});
    writer.Sequences({s, s});
    const std::vector<uint8_t> valid = writer.Build();
    const uint32_t acrv = writer.ChunkOffsets()[0];
    // The fixed seed repeats the same 2000 images on every run, so a failure can be reproduced.
    std::mt19937 random(77u);
    COutputCapture quiet(STDOUT_FILENO);
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        m_image = valid;
        const int flips = 1 + static_cast<int>(random() % 4);
        // Flips start after the curve chunk's header, so its tag and length stay intact, but they
        // can hit the header of the sequence chunk and any body byte.
        for (int f = 0; f < flips; ++f)
            m_image[acrv + 8 + random() % (m_image.size() - acrv - 8)] ^= static_cast<uint8_t>(1u << (random() % 8));
        // Every fourth image is also cut short. At least 16 bytes from the start of the curve
        // chunk remain, so its length word can still be read.
        if (i % 4 == 0)
            m_image.resize(acrv + 16 + random() % (m_image.size() - acrv - 16));
        const uint32_t size = static_cast<uint32_t>(m_image.size());
        const uint32_t seqn = writer.ChunkOffsets()[1] + 8;
        const bool curves = AnimCurve_LoadChunk(
            m_image.data() + acrv + 8, std::min<uint32_t>(Length(acrv + 8), size - acrv - 8), m_image.data(), size);
        // The size test comes first because a cut may have removed the sequence chunk; without it,
        // Length would read outside the image and size - seqn would wrap around. The minimum then
        // caps a damaged length to the bytes that are left.
        const bool sequences = seqn + 8 <= size &&
                               Sequence_LoadChunk(m_image.data() + seqn, std::min<uint32_t>(Length(seqn), size - seqn),
                                                  m_image.data(), size);
        accepted += curves && sequences;
        // Follows the links of the top-level tracks even when a load was refused, since flipped
        // ids may form loops and the walk still has to end.
        for (int32_t index = 0; index < Sequence_Count(); ++index)
            for (const auto& track : Sequence_Get(index)->tracks)
                track->LinkedKeyframeCount();
        Sequence_FreeAll();
        AnimCurve_Clear();
    }
    quiet.Finish();
    // Both outcomes must occur. A reader that refused everything would otherwise pass without its
    // deeper code being tried.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 2000);
}

} // namespace
