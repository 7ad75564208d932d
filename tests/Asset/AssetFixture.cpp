/*
 * Writes a small game as a data file in memory, loads it through the engine's two passes and turns
 * built-in results into plain C++ values for the tests. WriteAssetGame makes the bytes,
 * AssetData::Load keeps a copy and parses it, and Texts and Numbers unpack and release returned
 * arrays. The engine's tables are global, so Reset runs on both sides of a test.
 */
#include "AssetFixture.h"

#include <unistd.h>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/RValue.h"
#include "Run/Run_Prepare.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Link.h"
#include "Script/Script_Main.h"
#include "Run/Run_Wiring.h"
#include "support/OutputCapture.h"

void AssetData::SetUp()
{
    // Has to come before the two registrations below, because Reset also clears the chunk
    // registrations.
    Reset();
    GCTest::SetUp();
    DataFile_RegisterEngineReaders();
    Wiring_InstallAssetLookup();
}

void AssetData::TearDown()
{
    Reset();
    GCTest::TearDown();
}

void AssetData::Reset()
{
    Script_Free();
    Code_FreeTable();
    DataFile_Free();
    DataFile_ClearRegistrations();
    Link_SetFiller(nullptr);
    Function_FreeAll();
    Constant_FreeAll();
    Variable_FreeGlobalVarFlags();
    Variable_FreeTables();
    Variable_SetLinearFormat(false);
    Prepare_ResetSteps();
    g_Version2Runtime = false;
}

bool AssetData::Load(const std::vector<uint8_t>& file, std::string* log)
{
    // The member copy keeps the bytes alive for the whole test, even when the caller passed a
    // temporary.
    m_image = file;
    COutputCapture capture(STDOUT_FILENO);
    // A failed header pass skips the main pass, and the result is then false.
    const bool ok = DataFile_ReadHeaderChunks(m_image.data(), m_image.size()) &&
                    LoadGameData(m_image.data(), m_image.size());
    const std::string text = capture.Finish();
    if (log != nullptr)
        *log = text;
    return ok;
}

std::vector<uint8_t> WriteAssetGame(void (*extra)(CDataFileWriter&), uint32_t headerFlags, bool withScript)
{
    CDataFileWriter writer;
    TestHeaderFields header;
    header.flags = headerFlags;
    writer.Header(header);
    writer.Strings({"x"});
    TestObject a, b, shared;
    a.name = "obj_a";
    a.events = {{3, 0, -1}}; // a step event
    b.name = "obj_b";
    shared.name = "shared";
    writer.Objects({a, b, shared}, header.version);
    TestSound sound;
    sound.name = "snd_x";
    writer.Sounds({sound});
    CChunkBody& paths = writer.Chunk("PATH");
    // The count and the one offset take 8 bytes, so the path record starts at 8. Its 2 announces
    // two points of three floats: (0, 0, 100) and (10, 0, 100).
    paths.U32(1).SelfOffset(8);
    paths.String("pth_a").I32(0).I32(0).I32(4).I32(2).F32(0).F32(0).F32(100).F32(10).F32(0).F32(100);
    TestTimeLine timeline;
    timeline.name = "tl_a";
    writer.TimeLines({timeline});
    if (withScript) {
        CChunkBody& scripts = writer.Chunk("SCPT");
        scripts.U32(1).SelfOffset(8).String("scr_a").I32(0);
    }
    TestRoom room, sharedRoom;
    room.name = "rm_a";
    sharedRoom.name = "shared";
    writer.Rooms({room, sharedRoom});
    if (extra != nullptr)
        extra(writer);
    return writer.Build();
}

std::vector<std::string> Texts(RValue result)
{
    std::vector<std::string> out;
    // EXPECT, since gtest's ASSERT macros need a function returning void; the if below therefore
    // repeats the check before the array is touched.
    EXPECT_EQ(result.Kind(), VALUE_ARRAY);
    if (result.Kind() == VALUE_ARRAY && result.arr != nullptr)
        for (int32_t i = 0; i < result.arr->length; ++i)
            out.push_back(result.arr->elements[i].Kind() == VALUE_STRING
                              ? RValue_GetStringText(&result.arr->elements[i])
                              : "<not a string>");
    // Releases the caller's result, so a call can be passed straight in, and the value must not be
    // used afterwards.
    RValue_Free(&result);
    return out;
}

std::vector<double> Numbers(RValue result)
{
    std::vector<double> out;
    EXPECT_EQ(result.Kind(), VALUE_ARRAY);
    if (result.Kind() == VALUE_ARRAY && result.arr != nullptr)
        for (int32_t i = 0; i < result.arr->length; ++i)
            out.push_back(RValue_ToReal(&result.arr->elements[i]));
    RValue_Free(&result);
    return out;
}

std::string ConsoleOf(void (*call)())
{
    COutputCapture capture(STDOUT_FILENO);
    call();
    return capture.Finish();
}
