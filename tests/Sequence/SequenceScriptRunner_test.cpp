// Game scripts (bytecode on the runner's virtual machine) working on sequences through their
// script classes: element writes through array properties, and the moment keys' event methods.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VM/VMRunnerSupport.h"
#include "support/Bytecode.h"
#include "support/DataFileWriter.h"

using namespace bc;

namespace {

using Push = std::function<void(CBytecode&)>;

// try { body; "OUT:not reached" } catch (e) { show e.message }
void ShowCaught(CBytecode& c, const Push& body)
{
    const int handler = c.Label(), end = c.Label();
    c.TryHook(handler, -1);
    body(c);
    c.PushS("OUT:not reached").Convert(S, V).Call("show_debug_message", 1).Popz(V);
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(handler).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
    Show(c, [](CBytecode& b) { b.PushS("message").Convert(S, V).PushVar(kSelf, "e").PushVar(kStackKey, "member"); });
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

Push Var(const std::string& name)
{
    return [name](CBytecode& b) { b.PushVar(kSelf, name); };
}
// target.name / target.name[index]
Push Member(const Push& target, const std::string& name)
{
    return [target, name](CBytecode& b) {
        target(b);
        b.PushVar(kStackTarget, name);
    };
}
Push MemberAt(const Push& target, const std::string& name, int32_t index)
{
    return [target, name, index](CBytecode& b) {
        target(b);
        b.PushI(index).PushVar(kStackTarget, name, Indexed);
    };
}
// target.name[index] = value (a .v value)
void SetMemberAt(CBytecode& c, const Push& value, const Push& target, const std::string& name, int32_t index)
{
    value(c);
    target(c);
    c.PushI(index).PopVar(kStackTarget, name, V, Indexed);
}
void SetMember(CBytecode& c, const Push& value, const Push& target, const std::string& name)
{
    value(c);
    target(c);
    c.PopVar(kStackTarget, name, V);
}
Push Number(double value)
{
    return [value](CBytecode& b) { b.PushD(value).Convert(D, V); };
}

// if (++global.frames == frame) { body }; the game ends at `last`.
void AtFrame(CBytecode& c, int32_t frame, const Push& body)
{
    const int skip = c.Label();
    c.PushVar(kGlobal, "frames").PushD(frame).Compare(Eq, D, V).Bf(skip);
    body(c);
    c.Mark(skip);
}

// A game of one room whose asset layer plays sequence 0 (one step a frame, looping), with one
// instance whose step event is `step` (entry 1) and the scripts `more` after it.
BytecodeGame SequenceGame(const TestSequence& sequence, const CBytecode& step, std::vector<BytecodeEntry> more,
                          std::vector<std::pair<std::string, int32_t>> scripts)
{
    CBytecode counter;
    counter.PushVar(kGlobal, "frames").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "frames", V);
    std::vector<BytecodeEntry> code = {{"step", step, 8, 0, 0}};
    for (BytecodeEntry& entry : more)
        code.push_back(std::move(entry));
    code.push_back({"counter", counter, 0, 0, 0});
    const int32_t counterIndex = static_cast<int32_t>(code.size()); // entry 0 is the room's own
    BytecodeGame game = BytecodeGame_OneInstance("obj_driver", {{3, 1, counterIndex}, {3, 0, 1}}, std::move(code));
    CBytecode room;
    room.PushD(0).PopVar(kGlobal, "frames", D);
    game.code[0].code = room;
    TestLayer instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.instances = {100001};
    TestLayer assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.kind = 3;
    assets.assetSequences = {{0, 0, 0}};
    game.rooms[0].format = 2;
    game.rooms[0].width = 32;
    game.rooms[0].height = 32;
    game.rooms[0].layers = {instances, assets};
    game.scripts = std::move(scripts);
    game.windowWidth = 32;
    game.windowHeight = 32;
    game.moreChunks = [sequence](CDataFileWriter& writer) { writer.Sequences({sequence}); };
    return game;
}

TestSequence LoopingSequence()
{
    TestSequence sequence;
    sequence.name = "seq_script";
    sequence.playbackMode = 1;
    sequence.playbackSpeed = 1.0f;
    sequence.speedType = 1;
    sequence.length = 20.0f;
    return sequence;
}

// The instance playing the room's sequence: layer_sequence_get_instance of the "Assets" layer's
// first element.
void FindInstance(CBytecode& c)
{
    c.PushS("Assets").Convert(S, V).Call("layer_get_id", 1).Call("layer_get_all_elements", 1).PopVar(kSelf, "els", V);
    c.PushI(0).PushVar(kSelf, "els", Indexed).Call("layer_sequence_get_instance", 1).PopVar(kSelf, "inst", V);
}

} // namespace

// Element writes through array properties reach their setters with the index: one matrix element
// or colour part changes alone, a scalar property refuses the index, the list properties refuse
// element writes with their messages.
TEST(SequenceScriptRunner, IndexedWritesReachTheSettersWithTheirIndex)
{
    TestSequence sequence = LoopingSequence();
    TestSequenceTrack graphic;
    graphic.name = "spr";
    TestSequenceKey sprite;
    sprite.index = -1;
    graphic.keys = {{0, 20, 0, 0, {sprite}}};
    TestSequenceTrack tint;
    tint.type = "ColourTrack";
    tint.name = "blend";
    TestSequenceKey colour;
    colour.colour = 0xFF000000u; // alpha 1, black
    tint.keys = {{0, 20, 0, 0, {colour}}};
    sequence.tracks = {graphic, tint};

    CBytecode step;
    AtFrame(step, 3, [](CBytecode& c) {
        FindInstance(c);
        MemberAt(Var("inst"), "activeTracks", 0)(c);
        c.PopVar(kSelf, "node", V);
        const Push node = Var("node");
        // A scalar refuses the index and keeps its value.
        SetMember(c, Number(7), node, "posx");
        ShowCaught(c, [node](CBytecode& b) { SetMemberAt(b, Number(1), node, "posx", 0); });
        Show(c, Member(node, "posx"));
        // One matrix element; the others stay (12 is the x translation that posx 7 set).
        SetMemberAt(c, Number(5), node, "matrix", 13);
        Show(c, MemberAt(node, "matrix", 13));
        Show(c, MemberAt(node, "matrix", 12));
        ShowCaught(c, [node](CBytecode& b) { SetMemberAt(b, Number(1), node, "matrix", 16); });
        // Red of the colour add alone (alpha, red, green, blue).
        SetMemberAt(c, Number(0.5), node, "colouradd", 1);
        Show(c, MemberAt(node, "colouradd", 1));
        Show(c, MemberAt(node, "coloradd", 0));
        // The colour key's green part alone.
        c.PushD(0).Convert(D, V).Call("sequence_get", 1).PopVar(kSelf, "seq", V);
        const Push key = [](CBytecode& b) {
            b.PushVar(kSelf, "seq").PushI(1).PushVar(kStackTarget, "tracks", Indexed);
            b.PushI(0).PushVar(kStackTarget, "keyframes", Indexed);
            b.PushI(0).PushVar(kStackTarget, "channels", Indexed);
        };
        SetMemberAt(c, Number(0.2), key, "colour", 2);
        Show(c, MemberAt(key, "colour", 2));
        Show(c, MemberAt(key, "color", 0));
        Show(c, MemberAt(key, "colour", 1));
        // Whole lists only.
        ShowCaught(c, [](CBytecode& b) { SetMemberAt(b, Number(1), Var("seq"), "tracks", 0); });
        ShowCaught(c,
                   [](CBytecode& b) { SetMemberAt(b, Number(1), MemberAt(Var("seq"), "tracks", 0), "keyframes", 0); });
    });
    AtFrame(step, 4, [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    const RunnerRun r = RunBytecodeGame(SequenceGame(sequence, step, {}, {}), {}, {}, false);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{
                             "trying to index a property which is not an array",
                             "7",
                             "5",
                             "7",
                             "Trying to access index 16 from an array with 16 elements",
                             "0.50",
                             "0",
                             "0.20",
                             "1",
                             "0",
                             "Can't currently set an individual element of the tracks property",
                             "Can't currently set an individual element of the keyframes property",
                         }))
        << r.out << r.err;
}

// Moment keys call their "event" method with the playing instance as self: one bound from the
// data file's event name at preparation, one set by the game to a method bound to another struct
// (delivery unbinds it). A collection between setting and delivery keeps both alive: the sequence
// marks what its keys hold.
TEST(SequenceScriptRunner, MomentKeysCallTheirEventMethodsAfterACollection)
{
    TestSequence sequence = LoopingSequence();
    TestSequenceKey named;
    named.text = "scr_moment";
    TestSequenceKey unnamed;
    sequence.moments = {{4, 0, 0, 0, {named}}, {7, 0, 0, 0, {unnamed}}};

    // Each moment script shows its name and its self's head position.
    const auto report = [](const char* name) {
        CBytecode b;
        Show(b, [name](CBytecode& t) {
            t.PushS(std::string(name) + " ").Convert(S, V).PushVar(kSelf, "headPosition").Call("string", 1);
            t.Binary(Add, V, V);
        });
        b.PushD(0).Convert(D, V).Ret(V);
        return b;
    };
    CBytecode step;
    AtFrame(step, 1, [](CBytecode& c) {
        c.PushD(0).Convert(D, V).Call("sequence_get", 1).PopVar(kSelf, "seq", V);
        const auto moment = [](int32_t k) {
            return MemberAt(MemberAt(Var("seq"), "momentKeyframes", k), "channels", 0);
        };
        Show(c, [moment](CBytecode& b) {
            Member(moment(0), "event")(b);
            b.Call("@@typeof@@", 1);
        });
        Show(c, Member(moment(1), "event"));
        // A method bound to a struct whose headPosition is 999; only the key refers to it.
        c.Call("@@NewObject@@", 0).PopVar(kSelf, "other", V);
        SetMember(c, Number(999), Var("other"), "headPosition");
        SetMember(
            c, [](CBytecode& b) { b.PushD(100001).Convert(D, V).PushVar(kSelf, "other").Call("method", 2); }, moment(1),
            "event");
        Show(c, [moment](CBytecode& b) {
            Member(moment(1), "event")(b);
            b.Call("@@typeof@@", 1);
        });
        for (const char* name : {"other", "seq"})
            c.PushD(0).Convert(D, V).PopVar(kSelf, name, V);
        c.Call("gc_collect", 0).Popz(V);
    });
    AtFrame(step, 12, [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    const BytecodeGame game = SequenceGame(
        sequence, step, {{"c_moment", report("moment"), 0, 0, 4}, {"c_other", report("other"), 0, 0, 4}},
        {{"scr_moment", 2}, {"scr_other", 3}});
    const RunnerRun r = RunBytecodeGame(game, {}, {}, false);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"function", "-1", "function", "moment 5", "other 8"}))
        << r.out << r.err;
}

// A clip-mask track keeps the mask and subject tracks that a script made alive while nothing else
// refers to them: through a collection while the clip-mask track is the script's own, again once a
// sequence's list holds the clip-mask track, and after a list that held the mask track drops it.
TEST(SequenceScriptRunner, AClipMaskTrackKeepsTheScriptsMaskAndSubjectTracks)
{
    const auto newTrack = [](int32_t type, const char* name) {
        return [type, name](CBytecode& c) {
            c.PushD(type).Convert(D, V).Call("sequence_track_new", 1).PopVar(kGlobal, name, V);
        };
    };
    const Push clip = [](CBytecode& b) { b.PushVar(kGlobal, "clip"); };
    CBytecode step;
    AtFrame(step, 1, [&](CBytecode& c) {
        newTrack(8, "clip")(c);
        newTrack(9, "shape")(c);
        newTrack(10, "picture")(c);
        SetMember(
            c, [](CBytecode& b) { b.PushS("shape").Convert(S, V); }, [](CBytecode& b) { b.PushVar(kGlobal, "shape"); },
            "name");
        SetMember(
            c, [](CBytecode& b) { b.PushVar(kGlobal, "shape"); }, clip, "mask");
        SetMember(
            c, [](CBytecode& b) { b.PushVar(kGlobal, "picture"); }, clip, "subject");
        for (const char* name : {"shape", "picture"})
            c.PushD(0).Convert(D, V).PopVar(kGlobal, name, V);
        c.Call("gc_collect", 0).Popz(V);
    });
    AtFrame(step, 3, [&](CBytecode& c) {
        Show(c, Member(Member(clip, "mask"), "name"));
        Show(c, Member(Member(clip, "subject"), "type"));
        // sequence_get(0).tracks = [clip]; the script lets go of the clip-mask track too.
        c.PushVar(kGlobal, "clip").PushD(1).Convert(D, V).Call("array_create", 2);
        c.PushD(0).Convert(D, V).Call("sequence_get", 1).PopVar(kStackTarget, "tracks", V);
        c.PushD(0).Convert(D, V).PopVar(kGlobal, "clip", V);
        c.Call("gc_collect", 0).Popz(V);
    });
    const Push held = MemberAt([](CBytecode& b) { b.PushD(0).Convert(D, V).Call("sequence_get", 1); }, "tracks", 0);
    AtFrame(step, 5, [held](CBytecode& c) {
        Show(c, Member(held, "type"));
        Show(c, Member(Member(held, "mask"), "type"));
        Show(c, Member(Member(held, "subject"), "type"));
        // The mask track joins the clip-mask track's own list, then that list lets go of it.
        Member(held, "mask")(c);
        c.PushD(1).Convert(D, V).Call("array_create", 2);
        held(c);
        c.PopVar(kStackTarget, "tracks", V);
        Show(c, Member(MemberAt(held, "tracks", 0), "name"));
        c.PushD(0).Convert(D, V).Call("array_create", 1);
        held(c);
        c.PopVar(kStackTarget, "tracks", V);
        c.Call("gc_collect", 0).Popz(V);
    });
    AtFrame(step, 7, [held](CBytecode& c) {
        Show(c, Member(Member(held, "mask"), "name"));
        Show(c, [held](CBytecode& b) {
            Member(held, "tracks")(b);
            b.Call("array_length", 1);
        });
        c.Call("game_end", 0).Popz(V);
    });
    const RunnerRun r = RunBytecodeGame(SequenceGame(LoopingSequence(), step, {}, {}), {}, {}, false);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"shape", "10", "8", "9", "10", "shape", "shape", "0"}))
        << r.out << r.err;
}

// A keyframe given to a second track's "keyframes" is one keyframe held by both: an edit through
// the first track moves both evaluated positions at the next steps, and each track reads it back.
TEST(SequenceScriptRunner, AKeyframeSharedByTwoTracksIsEditedForBoth)
{
    const auto graphicWithPosition = [](const char* name, float x) {
        TestSequenceTrack position;
        position.type = "RealTrack";
        position.name = "position";
        position.parameterId = 14;
        TestSequenceKey px, py;
        px.value = x;
        py.channel = 1;
        py.value = x;
        position.keys = {{0, 20, 0, 0, {px, py}}};
        TestSequenceTrack graphic;
        graphic.name = name;
        graphic.tracks = {position};
        TestSequenceKey sprite;
        sprite.index = -1;
        graphic.keys = {{0, 20, 0, 0, {sprite}}};
        return graphic;
    };
    TestSequence sequence = LoopingSequence();
    sequence.tracks = {graphicWithPosition("first", 5), graphicWithPosition("second", 10)};

    const auto position = [](int32_t t) {
        return MemberAt(MemberAt([](CBytecode& b) { b.PushVar(kSelf, "seq"); }, "tracks", t), "tracks", 0);
    };
    const auto posx = [](int32_t t) { return Member(MemberAt(Var("inst"), "activeTracks", t), "posx"); };
    CBytecode step;
    step.PushD(0).Convert(D, V).Call("sequence_get", 1).PopVar(kSelf, "seq", V);
    AtFrame(step, 1, [&](CBytecode& c) {
        // second.position.keyframes = [first.position.keyframes[0]]
        MemberAt(position(0), "keyframes", 0)(c);
        c.PushD(1).Convert(D, V).Call("array_create", 2);
        position(1)(c);
        c.PopVar(kStackTarget, "keyframes", V);
    });
    AtFrame(step, 3, [&](CBytecode& c) {
        FindInstance(c);
        Show(c, posx(0));
        Show(c, posx(1));
        // first.position.keyframes[0].channels[0].value = 20
        SetMember(c, Number(20), MemberAt(MemberAt(position(0), "keyframes", 0), "channels", 0), "value");
    });
    AtFrame(step, 5, [&](CBytecode& c) {
        FindInstance(c);
        Show(c, posx(0));
        Show(c, posx(1));
        Show(c, Member(MemberAt(MemberAt(position(1), "keyframes", 0), "channels", 0), "value"));
        c.Call("game_end", 0).Popz(V);
    });
    const RunnerRun r = RunBytecodeGame(SequenceGame(sequence, step, {}, {}), {}, {}, false);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << r.log;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"5", "5", "20", "20", "20"})) << r.out << r.err;
}
