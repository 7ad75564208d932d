// The debug-information file the runner reads beside the data file at start-up
// ("<game>.zvdebug": a FORM container with DBGI, SCPT and INST chunks), with a small valid data
// file, through the runner's start-up; then its line tables and source texts as error reports
// and the debugger read them.
#include "FuzzHarness.h"

#include <cstring>
#include <fstream>

#include "Code/Code_Debug.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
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
    if (size == 0 || size > 0xFFFFFFFFu)
        return 0;
    auto* image = static_cast<uint8_t*>(MM_ALLOC(size, false));
    std::memcpy(image, data, size);
    if (!DebugInfo_Load(image, static_cast<uint32_t>(size))) {
        MM_FREE(image);
        return 0;
    }
    CodeSourceLine line;
    for (int32_t code = -1; code < 8; ++code)
        for (const int32_t offset : {-4, 0, 4, 12, 64, 1 << 20})
            CodeDebug_LineOf(code, offset, &line);
    DebugInfo_Free();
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
    {
        // Two codes over one line table, with texts that rename and renumber their lines.
        CDataFileWriter writer;
        CChunkBody& dbgi = writer.Chunk("DBGI");
        dbgi.U32(2).U32(0).U32(0).U32(1).SelfOffset(20);
        dbgi.U32(4).I32(0).I32(0).I32(8).I32(24);
        writer.Chunk("SCPT").U32(2).String("#line obj_a 5\nx = 1;\ny = \xC3\xA9;\n").String("a\nb\r\nc");
        fuzz::Seed(writer.Build());
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"debug_info", false, Run, Seeds};
