/*
 * Loads a bytecode game through the engine's data-file path and runs its entry 0, and times twin
 * programs in child processes. The constructor sets up built-ins, functions and wiring before it
 * reads the image; a failed load leaves m_code null, which makes Run return false.
 */
#include "VMBenchGame.h"

#include <cstdio>
#include <cstdlib>

#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_ChunkReaders.h"
#include "Run/Run_Registry.h"
#include "Run/Run_Wiring.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"

CBenchGame::CBenchGame(const BytecodeGame& game, bool pools) : m_file(BytecodeGame_Build(game))
{
    if (pools)
        MemoryManager_Init();
    BuiltinVar_Init();
    Function_FreeAll();
    InitKZLFunctions();
    DataFile_RegisterEngineReaders();
    // Variable access by instance id and with blocks reach the instances as the runner wires them.
    Wiring_InstallInstanceAccess();
    Wiring_InstallVM();
    DataFile_SetImage(m_file.data(), static_cast<uint32_t>(m_file.size()), false);
    // The image is passed by pointer, so m_file stays a member and is not changed after this. Each
    // stage runs only if the one before it succeeded.
    m_ok = DataFile_ReadHeaderChunks(m_file.data(), m_file.size()) && LoadGameData(m_file.data(), m_file.size());
    m_ok = m_ok && Script_Prepare();
    VM_Init();
    if (m_ok)
        m_code = new CCode(0, 0);
}

CBenchGame::~CBenchGame() { delete m_code; }

bool CBenchGame::Run(RValue* result, CInstance* self)
{
    return m_code != nullptr && VM_ExecuteCode(m_code, self, self, result, nullptr, 0, nullptr, 0, nullptr);
}

void Bench_RunInterpreter(benchmark::State& state, const char* interpreter, const std::string& program,
                          const char* expect)
{
    // The interpreter is left unquoted so that "luajit -joff" splits into program and option; the
    // quotes keep a path with spaces whole.
    std::string command = std::string(interpreter) + " '" + VM_BENCH_LUA_DIR + "/" + program + "'";
    if (expect == nullptr)
        command += " >/dev/null 2>&1";
    for (auto _ : state) {
        if (expect == nullptr) {
            if (std::system(command.c_str()) != 0) {
                state.SkipWithError("the interpreter did not run");
                break;
            }
            continue;
        }
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("the interpreter did not start");
            break;
        }
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        // "832040" must arrive as "832040\n", while an empty text accepts no output at all.
        const std::string wanted = *expect != '\0' ? std::string(expect) + "\n" : std::string();
        // pclose comes first in the test so the child is waited for even when its output is wrong.
        if (pclose(pipe) != 0 || out != wanted) {
            state.SkipWithError(("the interpreter printed " + out).c_str());
            break;
        }
    }
}
