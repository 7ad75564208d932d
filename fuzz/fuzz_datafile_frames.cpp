// Data files through the runner's own start-up in a window (offscreen without a display), running
// a few frames so that drawing decodes the texture pages the rooms use.
#include "DataFileSeeds.h"
#include "FuzzHarness.h"
#include "Runner/Runner_Link.h"
#include "../game/Game_Link.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    Link_SetFiller(Game_FillLinkRecord);
    fuzz::RunRunner(data, size, 3);
    return 0;
}

} // namespace

const FuzzTarget g_FuzzTarget = {"datafile_frames", false, Run, fuzz::SeedDataFiles};
