#include "GameTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Run/Run_Prepare.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Runner/Runner_Link.h"
#include "Script/Script_Main.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"

const std::vector<std::string> kTestBuiltinVariables = {
    "image_alpha",  "room_width",   "room_height",  "alarm",      "x",           "y",
    "image_xscale", "image_yscale", "sprite_index", "speed",      "image_speed", "image_index",
    "view_enabled", "id",           "room",         "room_speed", "image_blend"};

namespace {

// Held at file scope because the registration callback takes no arguments and so cannot be handed
// the list.
std::vector<std::string> s_builtins;

void BuiltinDouble(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

void RegisterDoubles()
{
    for (const std::string& name : s_builtins)
        Function_Add(name.c_str(), BuiltinDouble, -1, 0);
}

// The index in the table is the slot, so "x" gives 4; an unknown name gives -1.
// BuiltinVariableName must stay the exact inverse.
int32_t FindBuiltinVariable(const char* name)
{
    for (size_t i = 0; i < kTestBuiltinVariables.size(); ++i)
        if (kTestBuiltinVariables[i] == name)
            return static_cast<int32_t>(i);
    return -1;
}

const char* BuiltinVariableName(int32_t slot)
{
    return slot >= 0 && static_cast<size_t>(slot) < kTestBuiltinVariables.size() ? kTestBuiltinVariables[slot].c_str()
                                                                                 : nullptr;
}

} // namespace

void GameDataTest::SetUp()
{
    Reset();
    Variable_SetBuiltinLookup(FindBuiltinVariable, BuiltinVariableName);
}

void GameDataTest::TearDown()
{
    Reset();
    Variable_SetBuiltinLookup(nullptr, nullptr);
}

void GameDataTest::Reset()
{
    Script_Free();
    Code_FreeTable();
    DataFile_Free();
    GameDriver_FreeTurnObjects();
    DataFile_ClearRegistrations();
    Link_SetFiller(nullptr);
    Function_FreeAll();
    Variable_FreeGlobalVarFlags();
    Variable_FreeTables();
    Variable_SetLinearFormat(false);
    Prepare_ResetSteps();
    g_Version2Runtime = false;
}

// The list is stored here but read only when RegisterDoubles is called, so a second call replaces
// the names. Call it after Reset, which clears the registrations.
void GameDataTest::UseBuiltins(std::vector<std::string> builtins)
{
    s_builtins = std::move(builtins);
    DataFile_RegisterEngineReaders();
    DataFile_SetBuiltinRegistration(RegisterDoubles);
}

bool GameDataTest::Load(const std::vector<uint8_t>& file, std::string* log)
{
    m_image = file;
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a string literal.
    char folder[] = "/tmp/gamedata-log-XXXXXX";
    const std::string dir = mkdtemp(folder);
    const std::string path = dir + "/log.txt";
    bool ok;
    {
        COutputCapture capture(STDOUT_FILENO);
        Console_SetDebugMirror(path.c_str());
        // The second pass runs only when the header pass succeeded. Both read m_image, not the
        // caller's vector, which may go away after the call.
        ok = DataFile_ReadHeaderChunks(m_image.data(), m_image.size()) && LoadGameData(m_image.data(), m_image.size());
        Console_SetDebugMirror(nullptr);
        capture.Finish();
    }
    if (log != nullptr) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        *log = text.str();
    }
    // rmdir removes only an empty folder, so the log goes first.
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return ok;
}

TestCodeLayout WriteCode(CDataFileWriter& writer, const std::vector<std::string>& names, bool newLayout,
                         const std::vector<uint32_t>& extraWords)
{
    TestCodeLayout layout;
    // Taken before the chunk is added, so the count equals the new chunk's index.
    layout.codeChunk = writer.ChunkCount();
    CChunkBody& body = writer.Chunk("CODE");
    body.U32(static_cast<uint32_t>(names.size()));
    // Two names in the old layout without extra words: the count and two offsets end at 12, an
    // entry is 8 + 16 = 24 bytes, so the entries lie at 12 and 36 and their bytecode starts at 20
    // and 44.
    const uint32_t tableEnd = static_cast<uint32_t>(4 + 4 * names.size());
    const uint32_t codeBytes = static_cast<uint32_t>(16 + 4 * extraWords.size());
    const uint32_t entrySize = (newLayout ? 20 : 8) + codeBytes;
    for (size_t i = 0; i < names.size(); ++i)
        body.ChunkOffset(layout.codeChunk, tableEnd + static_cast<uint32_t>(i) * entrySize);
    for (const std::string& name : names) {
        body.String(name).U32(codeBytes);
        if (newLayout)
            body.U16(0).U16(0).I32(8).U32(0);
        const uint32_t start = static_cast<uint32_t>(body.Size());
        layout.bytecode.push_back(start);
        body.U32(0x40000000u | (2u << 16)); // call, one 4-byte operand
        layout.callOperand.push_back(start + 4);
        body.U32(0);
        // Unlike callOperand, which points at the operand word, this points at the instruction
        // itself.
        layout.varInstr.push_back(start + 8);
        body.U32(0x45000000u | (5u << 16)); // variable push; the next word is its operand
        body.U32(0);
        for (uint32_t word : extraWords)
            body.U32(word);
    }
    return layout;
}
