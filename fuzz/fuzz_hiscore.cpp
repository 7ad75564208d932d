// The high-score table's file, "hiscore.dat" in the save area, read as start-up reads it; then
// the table through highscore_name / highscore_value, an insertion and the file written back
// (read again, it must give the same table).
#include "FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "IO/Highscore.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    Highscore_Clear();
    SaveFile("hiscore.dat", data, size);
    Highscore_Load();
    for (int place = 0; place <= kHighscorePlaces + 1; ++place) {
        CallVoid("highscore_name", {Real(place)});
        CallVoid("highscore_value", {Real(place)});
    }
    CallVoid("highscore_add", {Text("fuzz"), Real(size)});
    const std::vector<uint8_t> written = Highscore_Encode();
    std::vector<std::string> names;
    std::vector<int32_t> scores;
    for (int place = 1; place <= kHighscorePlaces; ++place) {
        names.emplace_back(Highscore_GetName(place));
        scores.push_back(Highscore_GetScore(place));
    }
    Highscore_Clear();
    Highscore_Decode(written.data(), written.size());
    for (int place = 1; place <= kHighscorePlaces; ++place)
        if (names[place - 1] != Highscore_GetName(place) || scores[place - 1] != Highscore_GetScore(place)) {
            std::fprintf(stderr, "fuzz: place %d reads back differently\n", place);
            std::abort();
        }
    return 0;
}

void Seeds()
{
    Highscore_Clear();
    Seed(Highscore_Encode());
    CallVoid("highscore_add", {Text("Ada"), Real(900)});
    CallVoid("highscore_add", {Text("Bo \xC3\xA9l\xC3\xA8ve"), Real(-5)});
    CallVoid("highscore_add", {Text(std::string(256, 'n')), Real(2147483647.0)});
    Seed(Highscore_Encode());
    Highscore_Clear();
}

} // namespace

const FuzzTarget g_FuzzTarget = {"hiscore", true, Run, Seeds};
