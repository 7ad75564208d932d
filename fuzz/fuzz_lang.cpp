// The LANG chunk (language tables): small data files holding one, through the runner's start-up
// (the seeds are small, so most mutations land in the chunk).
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
    const std::vector<std::vector<TestLanguage>> tables = {
        {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", ""}}},
        {{"only", "", {}}},
        {},
    };
    for (const auto& languages : tables) {
        CDataFileWriter writer;
        TestHeaderFields header;
        writer.Header(header);
        writer.OptionsNew(0, 0, 0, 0, 0, {});
        writer.Rooms({TestRoom{}});
        writer.Languages(languages.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"greeting", "farewell"},
                         languages);
        fuzz::Seed(writer.Build());
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"lang", false, Run, Seeds};
