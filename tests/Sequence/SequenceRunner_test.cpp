// The runner's own chunk pass reads the curves and sequences of a written game; a damaged record
// ends the start-up with exit code 1 and the reason in the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Object/Object_Events.h"
#include "Run/Run_Command.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

void ReportAndEnd()
{
    const CSequence* sequence = Sequence_Get(0);
    const CAnimCurve* curve = AnimCurve_Get(0);
    std::fprintf(stderr, "SEQUENCES %d %s tracks=%zu\n", Sequence_Count(), sequence ? sequence->name.c_str() : "-",
                 sequence ? sequence->tracks.size() : 0);
    std::fprintf(stderr, "CURVES %d %s at=%.3f\n", AnimCurve_Count(), curve ? curve->name.c_str() : "-",
                 curve ? curve->channels[0]->Evaluate(0.25f) : -1.0f);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

class SequenceRunnerTest : public ScratchFolderTest
{
protected:
    std::string WriteGame(uint32_t trackCountOverride = 0)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.version = 15;
        header.windowWidth = 32;
        header.windowHeight = 32;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        writer.AnimCurves({{false, "ac_fade", {{"alpha", 0, 16, {{0, 0}, {1, 8}}}}}});
        TestSequenceTrack track;
        track.name = "spr";
        TestSequence sequence;
        sequence.name = "seq_door";
        sequence.tracks = {track};
        std::vector<TestEntryLayout> layout;
        CChunkBody& seqn = writer.Sequences({sequence}, &layout);
        if (trackCountOverride != 0)
            seqn.PutU32(layout[0].entry + 36, trackCountOverride);
        TestRoom room;
        room.width = 32;
        room.height = 32;
        writer.Rooms({room});
        const std::vector<uint8_t> bytes = writer.Build();
        const std::string path = m_folder + "/data.win";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    ChildRunnerRun RunGame(const std::string& file)
    {
        return RunRunnerInChild(m_folder, file, [] {
            Run_SetFrameHooks(RunFrameHooks{ReportAndEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

TEST_F(SequenceRunnerTest, TheRunnerReadsCurvesAndSequences)
{
    const ChildRunnerRun run = RunGame(WriteGame());
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("SEQUENCES 1 seq_door tracks=1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("CURVES 1 ac_fade at=2.000\n"), std::string::npos) << run.err;
}

TEST_F(SequenceRunnerTest, ADamagedSequenceEndsTheStartWithExitCodeOne)
{
    const ChildRunnerRun run = RunGame(WriteGame(0x00FFFFFFu));
    EXPECT_EQ(run.exitCode, 1) << run.err << run.log;
    EXPECT_NE((run.log + run.err + run.out).find("Data file is damaged: SEQN chunk: the tracks run past the file"),
              std::string::npos)
        << run.log << run.err;
    EXPECT_EQ(run.err.find("SEQUENCES"), std::string::npos);
}

} // namespace
