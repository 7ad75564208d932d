// The TAGS chunk (asset tags): small data files holding one, through the runner's start-up (the
// seeds are small, so most mutations land in the chunk).
#include "FuzzHarness.h"
#include "support/DataFileWriter.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    fuzz::RunRunner(data, size, 0);
    return 0;
}

void Seeds()
{
    const std::vector<std::vector<TestAssetTags>> tables = {
        {{0, {"enemy"}}, {1u << 24, {"boss", "enemy"}}, {3, {}}},
        {},
    };
    for (const auto& assets : tables) {
        CDataFileWriter writer;
        TestHeaderFields header;
        writer.Header(header);
        writer.OptionsNew(0, 0, 0, 0, 0, {});
        writer.Rooms({TestRoom{}});
        writer.Tags({"enemy", "boss"}, assets);
        fuzz::Seed(writer.Build());
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"tags", false, Run, Seeds};
