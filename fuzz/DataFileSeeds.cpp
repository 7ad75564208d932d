#include "DataFileSeeds.h"

#include <cstdio>

#include "FuzzHarness.h"
#include "GameData/GameData.h"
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
    writer.Languages({"greeting", "farewell"}, {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuss"}}});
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
}

} // namespace fuzz
