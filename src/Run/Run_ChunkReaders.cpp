// The chunk-reader registrar: every area's reader of the data file, plugged into the loader's
// tag table by the shell.
#include "Run/Run_ChunkReaders.h"

#include "Asset/Asset_Lookup.h"
#include "Background/Background_Main.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Extension/Extension_Main.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "IO/IO_VirtualKeys.h"
#include "Language/Language_Manager.h"
#include "Object/Object_Class.h"
#include "Option/Option_Chunk.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"
#include "Run/Run_Prepare.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Shader/Shader_GPU.h"
#include "Sound/Audio_Main.h"
#include "Sprite/Sprite_Main.h"
#include "Tags/TagManager.h"
#include "TimeLine/TimeLine_Main.h"
#include "Run/Run_Registry.h"

namespace {

// Gives the reset a plain function to stand in the SCPT reader's second slot.
void ResetScripts() { Script_Init(); }
void ReleaseCode() { Code_ForgetCodeChunk(); }

// With the object model on, asset names are properties of one object built from the chunks.
void AfterChunks()
{
    // Without the object-model flag no name object is built here, and asset names are left as they
    // are.
    if ((g_GameHeader.flags & kHeaderFlagObjectModel) != 0)
        Asset_BuildNameObject();
}

} // namespace

// The one place that ties the areas to the loader. The registrations only store functions, so this
// has to run before the data file is read.
void DataFile_RegisterEngineReaders()
{
    // CODE is registered twice: here for the table read in the pre-scan, and below for the
    // translation in the chunk pass. VARI has a pre-scan reader only in this list.
    DataFile_RegisterPreScanReader("CODE", DataFile_ReadCodeTable);
    DataFile_RegisterPreScanReader("VARI", DataFile_ReadVariables);
    DataFile_SetBuiltinRegistration(InitKZLFunctions);
    // AfterChunks builds the name object and Asset_FreeNameObject releases it, so the two belong
    // together in one set of hooks.
    DataFile_SetLoadHooks({AfterChunks, Asset_FreeNameObject, IO_LoadVirtualButtons});
    Option_SetStartColourSink(Draw_SetStartColour);
    // ReleaseCode goes with the translation entry, not with the pre-scan one.
    DataFile_RegisterChunkReader("CODE", {DataFile_TranslateCode, nullptr, ReleaseCode});
    DataFile_RegisterChunkReader("FUNC", {DataFile_ReadFunctions, nullptr, nullptr});
    DataFile_RegisterChunkReader("GLOB", {DataFile_ReadGlobalCode, nullptr, nullptr});
    DataFile_RegisterChunkReader("KZEN", {DataFile_ReadGameEndCode, nullptr, nullptr});
    DataFile_RegisterChunkReader("SCPT",
                                 {[](const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize) {
                                      // The arguments pass through unchanged, and Script_Load's
                                      // result becomes the reader's result.
                                      return Script_Load(body, length, image, imageSize);
                                  },
                                  ResetScripts, Script_Free});
    // From here on most areas register themselves, so their tags stand in their own modules.
    Texture_RegisterChunkReaders();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    Shader_RegisterChunkReader();
    Path_RegisterChunkReader();
    TimeLine_RegisterChunkReader();
    Object_RegisterChunkReader();
    Sequence_RegisterChunkReaders();
    Room_RegisterChunkReader();
    Audio_RegisterChunkReaders();
    // Audio starts and the sounds are prepared in their preparation steps; the status event
    // follows the start of the run.
    Prepare_SetStep(PrepareStep_Audio, [] {
        // The step reports true whatever happens inside Audio_Init, as no result is read from it.
        Audio_Init();
        return true;
    });
    Prepare_SetStep(PrepareStep_AudioGroups, [] {
        Audio_PrepareAllSounds();
        return true;
    });
    Prepare_SetAudioStatusPost(Audio_PostSystemStatus);
    // Extension_Free fills both the second and the third slot, where SCPT has two different
    // functions.
    DataFile_RegisterChunkReader("EXTN", {Extension_Load, Extension_Free, Extension_Free});
    Language_RegisterChunkReader();
    Tags_RegisterChunkReader();
}
