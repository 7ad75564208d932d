// The per-file registrars of the built-in families. Each area of built-ins moves its
// registrar's definition into its own source file and removes it from here; a registrar still
// listed here adds no names yet.

#include "Code/Code_Function.h"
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
#include "Sequence/Sequence_Builtins.h"
#include "Services/Services.h"
#include "Shader/Shader_Builtins.h"
#include "Sprite/Sprite_Builtins.h"
#include "Steam/Steam.h"

// The table starts empty and takes what "hiscore.dat" holds.
void Function_HighScore_Register()
{
    Highscore_Clear();
    Highscore_Load();
}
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
void Function_3D_Register() {}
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
