// The runner's process entry: the compiled game's link record, then the engine's start-up.
#include "Run/Run_Entry.h"
#include "Runner/Runner_Link.h"
#include "../game/Game_Link.h"

#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer: Mesa's software rasteriser is not instrumented, so the sanitizer
// sees only half of its own locking between the driver's threads and reports races inside it.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:libLLVM\n"
           "mutex:swrast_dri.so\n";
}
#endif

int main(int argc, char** argv)
{
    Link_SetFiller(Game_FillLinkRecord);
    return Runner_Main(argc, argv);
}
