#include "DataFileSeeds.h"

#include <cstdio>

#include "FuzzHarness.h"
#include "GameData/GameData.h"
#include "support/Bytecode.h"
#include "support/DataFileWriter.h"

namespace fuzz {

void SeedDataFiles()
{
    std::string error;
    const std::vector<uint8_t> game = GameData_Build(&error);
    if (game.empty())
        std::fprintf(stderr, "fuzz: the game's data file could not be built: %s\n", error.c_str());
    else
        Seed(game);

    // Sounds, fonts, backgrounds, tags and languages on a small file.
    CDataFileWriter writer;
    TestHeaderFields header;
    header.windowWidth = 64;
    header.windowHeight = 48;
    writer.Header(header);
    writer.OptionsNew(0, 0, 0, 0, 0, {});
    writer.Strings({"a", "b"});
    writer.Rooms({TestRoom{}});
    writer.Sounds({TestSound{}});
    writer.AudioData({TestWavImage(1, 22050, 16, {0, 1000, -1000, 32767, -32768, 5})});
    writer.Fonts({TestFont{}}, 17);
    writer.Backgrounds({TestBackground{}});
    writer.Tags({"enemy", "boss"}, {{0, {"enemy"}}, {1u << 24, {"boss", "enemy"}}});
    writer.Languages({"greeting", "farewell"},
                     {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuss"}}});
    // Animation curves and a sequence with a track of each kind of key data and both event lists.
    TestCurveChannel channel{"x", 1, 4, {{0, 0}, {0.5f, 1}, {1, 0}}};
    writer.AnimCurves({{false, "curve", {channel}}});
    TestSequenceKeyframe key;
    key.channels = {TestSequenceKey{}};
    key.channels[0].messages = {"msg"};
    key.channels[0].text = "moment";
    key.channels[0].embedded = {channel};
    TestSequenceTrack real;
    real.type = "RealTrack";
    real.ownedCurves = {{channel}};
    real.keys = {key};
    TestSequenceTrack graphic;
    graphic.tags = {{0, 0}, {1, 0}};
    graphic.keys = {key};
    graphic.tracks = {real};
    TestSequence sequence;
    sequence.messages = {key};
    sequence.moments = {key};
    sequence.tracks = {graphic};
    writer.Sequences({sequence});
    Seed(writer.Build());

    // A bytecode game with the object model on: the ECMAScript forms of the operators, member
    // reads, deletes and calls through undefined inside a try block, and a function that reads an
    // argument of the call it was made in.
    {
        using namespace bc;
        CBytecode inner;
        inner.PushArg(0, 1).Ret(V);
        CBytecode outer;
        outer.PushImm(-1).Convert(I, V).PushI(100001).Convert(I, V).Call("@@script_ref@@", 1).CallValue(0).Ret(V);
        CBytecode c;
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushS("a").Convert(S, V).PushD(2.5).Convert(D, V).Binary(Add, V, V, 1).Unary(Not, V, 1).Popz(B);
        c.PushS("x").Convert(S, V).Call("@@NewObject@@", 0).Compare(static_cast<Cmp>(11), V, V).Popz(B);
        c.PushS("k").Convert(S, V).Call("@@NewObject@@", 0).PopVar(kStackKey, "member", static_cast<T>(8)).Popz(V);
        c.PushS("w").Convert(S, V).PushImm(-1).Convert(I, V).PushI(100000).Convert(I, V).Call("@@script_ref@@", 1);
        c.CallValue(1).Popz(V);
        c.Call("@@Null@@", 0).PushVar(kStackTarget, "member").Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end).Exit();
        BytecodeGame game;
        TestRoom room;
        room.creationCode = 0;
        game.rooms = {room};
        BytecodeEntry entry{"room_creation", c, 4, 0, 0};
        BytecodeEntry outerEntry{"c_outer", outer, 1, 1, 3, true};
        BytecodeEntry innerEntry{"c_inner", inner, 0, 0, 0, true};
        game.code = {entry, outerEntry, innerEntry};
        game.scripts = {{"scr_outer", 1}, {"scr_inner", 2}};
        game.headerFlags |= 0x8000;
        Seed(BytecodeGame_Build(game));
    }
}

} // namespace fuzz
