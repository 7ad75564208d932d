// The runner's process entry: the compiled game's link record, then the engine's start-up.
#include "Run/Run_Entry.h"
#include "Runner/Runner_Link.h"
#include "../game/Game_Link.h"

int main(int argc, char** argv)
{
    Link_SetFiller(Game_FillLinkRecord);
    return Runner_Main(argc, argv);
}
