// Data files through the runner's own start-up, headless: the file is read, checked, its chunks
// loaded and the game prepared and started, then everything is shut down again.
#include "DataFileSeeds.h"
#include "FuzzHarness.h"
#include "Runner/Runner_Link.h"
#include "../game/Game_Link.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    Link_SetFiller(Game_FillLinkRecord);
    fuzz::RunRunner(data, size, 0);
    return 0;
}

} // namespace

const FuzzTarget g_FuzzTarget = {"datafile", false, Run, fuzz::SeedDataFiles};
