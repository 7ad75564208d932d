// The debug-information file the runner reads beside the data file at start-up
// ("<game>.zvdebug": a FORM container with DBGI, SCPT and INST chunks), with a small valid data
// file, through the runner's start-up.
#include "FuzzHarness.h"

#include <fstream>

#include "support/DataFileWriter.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(fuzz::ScratchFolder() + "/input.zvdebug", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const std::vector<uint8_t> game = fuzz::SmallDataFile();
    fuzz::RunRunner(game.data(), game.size(), 0);
    return 0;
}

void Seeds()
{
    {
        CDataFileWriter writer;
        CChunkBody& dbgi = writer.Chunk("DBGI");
        dbgi.U32(3).U32(0).U32(1).U32(7); // code -> block
        dbgi.U32(2).SelfOffset(28).U32(0).U32(0xABCD);
        writer.Chunk("SCPT").U32(1).String("script");
        writer.Chunk("INST").U32(0);
        fuzz::Seed(writer.Build());
    }
    {
        CDataFileWriter writer;
        writer.Chunk("DBGI").U32(0).U32(0);
        fuzz::Seed(writer.Build());
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"debug_info", false, Run, Seeds};
