// The start-up registry: the one place that lists every family of built-in functions and
// every registrar of built-in variables, in the order start-up calls them.

#include "Run/Run_Registry.h"

#include "Base/Console.h"
#include "Code/Code_Function.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_Display.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Interaction.h"
#include "Function/Function_Library.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Matrix.h"
#include "Graphics_API/VertexBuffer.h"
#include "Graphics_API/VertexFormat.h"
#include "IO/Gamepad.h"
#include "IO/Highscore.h"
#include "IO/IO_VirtualKeys.h"
#include "Physics/Physics_World.h"
#include "Sequence/Sequence_Builtins.h"
#include "Services/Services.h"
#include "Shader/Shader_Builtins.h"
#include "Function/Function_Sprite.h"
#include "Steam/Steam.h"
#include "Variable/Variable_Registrars.h"

// ---- Families whose registrar gathers several areas ------------------------------------------------

// The table starts empty and takes what "hiscore.dat" holds.
void Function_HighScore_Register()
{
    Highscore_Clear();
    Highscore_Load();
}
// The body is empty, so the "Action.." family adds no built-ins; its row in the table still makes
// start-up print the label.
void Function_Action_Register() {}
void Function_Resource_Register()
{
    Resource_RegisterAssetBuiltins();
    Font_RegisterResourceBuiltins();
    Resource_RegisterObjectPathRoomBuiltins();
    ScriptExecute_RegisterBuiltins();
    Sprite_RegisterResourceBuiltins();
    Resource_RegisterTextureTimelineBuiltins();
    Sequence_RegisterResourceBuiltins();
}
// Empty like Function_Action_Register: the "3D.." row contributes its label and nothing else.
void Function_3D_Register() {}
// The physics particle built-ins are registered here, straight after the physics ones, and not by
// the "Particle.." family, which runs earlier in the table.
void Function_Physics_Register()
{
    Physics_RegisterBuiltins();
    Physics_RegisterParticleBuiltins();
}
void Function_Gamepad_Register() { Gamepad_RegisterBuiltins(); }
void Function_BufferVertex_Register() { VertexBuffer_RegisterBuiltins(); }
void Function_Shader_Register() { Shader_RegisterBuiltins(); }
void Function_VertexFormat_Register() { VertexFormat_RegisterBuiltins(); }
void Function_Matrix_Register() { Matrix_RegisterMatrixBuiltins(); }
void Function_GPU_Register() { GPU_RegisterBuiltins(); }
void Function_PlatformStubs_Register()
{
    Services_RegisterConsoleBuiltins();
    Win8_RegisterBuiltins();
}
// First of the three registrars in the "Zorv.." row, so it runs after the other families and
// before Function_PlatformStubs_Register.
void Function_Platform_Register()
{
    Steam_RegisterBuiltins();
    Push_RegisterBuiltins();
    Services_RegisterBuiltins();
    JS_RegisterRuntimeHelpers();
    Display_RegisterGUIBuiltins();
    Interaction_RegisterDeviceMouseBuiltins();
    IO_RegisterVirtualKeyBuiltins();
    Display_RegisterApplicationSurfaceBuiltins();
}

// ---- The families in order -------------------------------------------------------------------

namespace {

// Row order is call order. Each row has four registrar slots, and those it leaves out are
// initialised to null, which InitKZLFunctions relies on to skip them. "Shaders.." already fills
// all four, so a fifth registrar there needs a larger array in BuiltinRegistrarGroup.
const BuiltinRegistrarGroup kRegistrarGroups[] = {
    {"HighScore..", {Function_HighScore_Register}},
    {"Game..", {Function_Game_Register}},
    {"Math..", {Function_Math_Register}},
    {"Graphic..", {Function_Graphic_Register}},
    {"Action..", {Function_Action_Register}},
    {"File..", {Function_File_Register}},
    {"Resource..", {Function_Resource_Register}},
    {"Interaction..", {Function_Interaction_Register}},
    {"3D..", {Function_3D_Register}},
    {"Particle..", {Function_Particle_Register}},
    {"Misc..", {Function_Misc_Register}},
    {"DS..", {Function_DS_Register}},
    {"Sound..", {Function_Sound_Register}},
    {"Physics..", {Function_Physics_Register}},
    {"Gamepad..", {Function_Gamepad_Register}},
    {"Buffers..", {Function_Buffer_Register, Function_BufferVertex_Register}},
    {"Networking..", {Function_Networking_Register}},
    {"Shaders..",
     {Function_Shader_Register, Function_VertexFormat_Register, Function_Matrix_Register, Function_GPU_Register}},
    {"Zorv..", {Function_Platform_Register, Function_PlatformStubs_Register, Function_Layer_Register}},
};

} // namespace

// Returns the static table itself, so the caller must not free it and the pointer stays valid for
// the whole run. Passing null for count is allowed.
const BuiltinRegistrarGroup* Function_GetRegistrarGroups(int32_t* count)
{
    // The number follows from the array's size, so adding a row needs no other edit here; with the
    // present rows it is 19.
    if (count != nullptr)
        *count = static_cast<int32_t>(sizeof kRegistrarGroups / sizeof kRegistrarGroups[0]);
    return kRegistrarGroups;
}

void InitKZLFunctions()
{
    for (const BuiltinRegistrarGroup& group : kRegistrarGroups) {
        // The labels carry no line break, so the console text runs on as "HighScore..Game..Math.."
        // until "Fini" ends the line.
        g_VerboseConsole->Output("%s", group.label);
        for (auto* registrar : group.registrars) {
            if (registrar != nullptr)
                registrar();
        }
    }
    g_VerboseConsole->Output("Fini\n");
}

void BuiltinVar_Init()
{
    // Clearing comes first so that registration starts from an empty table, and publishing last so
    // that the installed table holds both the instance variables and the globals.
    BuiltinVar_Clear();
    BuiltinVar_RegisterInstanceVars();
    BuiltinVar_RegisterGlobals();
    BuiltinVar_Publish();
}
