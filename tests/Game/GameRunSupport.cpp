// Running the compiled game in a child for the game's tests.
#include "GameRunSupport.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "../../game/Game_Link.h"
#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "GameData/GameData.h"
#include "IO/IO_Main.h"
#include "Object/Object_Events.h"
#include "Run/Run_Frame.h"
#include "Runner/Runner_Link.h"

// Helpers that let a test drive the compiled game in a child process and judge it by its exit code
// and standard error. The parent writes the data file and starts the child; the step hook then
// feeds input, calls built-ins and prints report lines, which the parent searches with plain
// substring matches.
bool WriteGameDataFile(const std::string& path)
{
    std::string error;
    if (GameData_WriteFile(path, &error))
        return true;
    // Non-fatal, so callers assert on the returned false to stop.
    ADD_FAILURE() << "writing " << path << ": " << error;
    return false;
}

ChildRunnerRun RunGameInChild(const std::string& folder, std::vector<std::string> args, void (*step)(),
                              const std::function<void()>& prepare)
{
    // Folder and prepare are captured by reference, so this lambda must not outlive the call.
    return RunRunnerMainInChild(folder, std::move(args), [&folder, step, &prepare] {
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        if (prepare)
            prepare();
        // Installed after prepare, so these hooks replace any it set.
        Link_SetFiller(Game_FillLinkRecord);
        Run_SetFrameHooks(RunFrameHooks{step, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
}

void GameReport(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

double CallReal(const char* name, std::vector<RValue> args)
{
    const int32_t index = Function_FindBuiltin(name);
    std::vector<RValue*> pointers;
    // The pointers refer into args, which must not grow before the call.
    for (RValue& arg : args)
        pointers.push_back(&arg);
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(nullptr, nullptr, &result, static_cast<int32_t>(args.size()), index, pointers.data());
    const double x = RValue_ToReal(&result);
    RValue_Free(&result);
    return x;
}

// Each press is released one frame later (4 then 5, 8 then 9), so callers must pass every frame
// number once, before that frame's DoAStep.
void ClickIntoTheGame(int frame)
{
    if (frame == 4 || frame == 8)
        IO_OnMouseButtonDown(1, 100, 100);
    if (frame == 5 || frame == 9)
        IO_OnMouseButtonUp(1, 100, 100);
    if (frame == 20)
        g_RoomChangeCode = 1;
}
