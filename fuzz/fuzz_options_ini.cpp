// "options.ini", which the runner reads beside the data file at start-up, with a small valid
// data file, through the runner's start-up.
#include "FuzzHarness.h"

#include <fstream>

namespace {

int Run(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(fuzz::ScratchFolder() + "/options.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const std::vector<uint8_t> game = fuzz::SmallDataFile();
    fuzz::RunRunner(game.data(), game.size(), 0);
    return 0;
}

void Seeds()
{
    fuzz::Seed("[Windows]\r\nVertexBufferMethod=2\r\nAlternateSyncMethod=1\r\nSleepMargin=10\r\n"
               "[DEFAULT]\r\nOrientLandscape=1\r\nOrientPortrait=False\r\nOrientPortraitFlipped=\"true\"\r\n");
    fuzz::Seed("; nothing but a comment\n[DEFAULT]\nOrientLandscapeFlipped = 0\n[Windows]\nSleepMargin=-4\n");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"options_ini", false, Run, Seeds};
