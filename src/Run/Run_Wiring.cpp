#include "Run/Run_Wiring.h"

#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Asset/Asset_Lookup.h"
#include "Background/Background_Main.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Debug.h"
#include "Code/Code_Call.h"
#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/JS_Conversions.h"
#include "Debug/Debug_Overlay.h"
#include "Sprite/Sprite_Collision.h"
#include "Extension/Extension_Main.h"
#include "Function/Function_Data_Structures.h"
#include "Function/Function_Game.h"
#include "Function/Function_Resource.h"
#include "Function/Function_SaveGame.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuffer.h"
#include "Graphics_API/VertexFormat.h"
#include "Graphics_API/TexturesM.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Instance/Instance_Access.h"
#include "Instance/Instance_Sprite.h"
#include "Debug/Debug_Link.h"
#include "Network/Network.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"
#include "Particle/Particle_Main.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Code/Async_Queue.h"
#include "Run/Run_AsyncEvents.h"
#include "Base/CommandLine.h"
#include "Run/Run_Main.h"
#include "Run/Run_Prepare.h"
#include "Run/Run_SaveGame.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Sprite.h"
#include "Shader/Shader_GPU.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Services/Services.h"
#include "Sound/Audio_Main.h"
#include "Steam/Steam.h"
#include "Code/DsContainers.h"
#include "Code/Json_Convert.h"
#include "Support/Support_Text.h"

namespace {

// Takes one of ours out of a hook (what another subsystem or a test put there stays).
template <class Fn, class Ours>
void Unplug(Fn& hook, Ours ours)
{
    if (hook == ours)
        hook = nullptr;
}

// What the window operations of the platform layer need from the engine: the renderer's sizes
// and requests, the current room and its views, the header's fullscreen flag and the mouse.
const WindowOpsHost kWindowHost = {
    [](int* width, int* height) { GR_GetSwapChainSize(width, height); },
    [](int* width, int* height) {
        *width = GR_GetDesktopWidth();
        *height = GR_GetDesktopHeight();
    },
    [](int width, int height) { GR_SetPendingWindowSize(width, height); },
    [](bool fullscreen) { GR_SetFullscreen(fullscreen); },
    [](int* width, int* height) {
        if (g_CurrentRoom == nullptr)
            return false;
        if (width != nullptr)
            *width = g_CurrentRoom->m_width;
        if (height != nullptr)
            *height = g_CurrentRoom->m_height;
        return true;
    },
    [](int view) {
        if (g_CurrentRoom == nullptr || view < 0 || view >= 8)
            return false;
        const RoomView& roomView = g_CurrentRoom->m_views[view];
        return roomView.visible && roomView.surfaceId == -1;
    },
    [] { return g_Version2Runtime.load(std::memory_order_relaxed); },
    [] { return g_HeaderRead && (g_GameHeader.flags & kHeaderFlagFullscreen) != 0; },
    [](int* x, int* y) {
        *x = g_FrameInput.mouseWindowX;
        *y = g_FrameInput.mouseWindowY;
    },
};

void DrawSequenceElement(const GRRect& /*visible*/, CLayer* layer, CLayerSequenceElement* element)
{
    Sequence_DrawElement(layer, element);
}

} // namespace

void Wiring_InstallStepServices()
{
    RunStepHooks hooks = Run_GetStepHooks();
    hooks.windowActive = [] { return g_CommandLine.headless || Window_HasFocus(); };
    hooks.stopAllSounds = [] { Audio_StopAll(true); };
    // The achievement queue and the pause event behind os_is_paused, after the input latch.
    hooks.pauseService = Platform_FrameStep;
    hooks.extensionsInit = Extension_CallInitFunctions;
    hooks.extensionsFinal = Extension_CallFinalFunctions;
    // Between the begin-step events and the timelines: the sockets, then the Steam layer's
    // callbacks (nothing while it is not started).
    hooks.networkService = [] {
        Network_Tick();
        Steam_Update();
    };
    Run_SetStepHooks(hooks);
}

void Wiring_InstallParticles()
{
    Particles_Reset();
    RunStepHooks step = Run_GetStepHooks();
    step.particlesUpdate = ParticleSystem_UpdateAllTimed;
    // The deferred list changes carry the particle systems' depth changes.
    step.destroyPendingParticles = ParticleSystem_ApplyPendingDepths;
    step.attachLayerParticles = Particles_RoomStart;
    step.detachLayerParticles = ParticleSystem_DetachFromRoom;
    Run_SetStepHooks(step);
    RoomDrawHooks draw = RoomDraw_GetHooks();
    draw.drawParticleElement = ParticleSystem_DrawIfAutomatic;
    draw.particleMaxDepth = ParticleSystem_GetMaxDepth;
    draw.particleNextDepthBelow = ParticleSystem_GetNextDepthBelow;
    draw.drawParticlesAtDepth = ParticleSystem_DrawAtDepth;
    RoomDraw_SetHooks(draw);
}

void Wiring_RemoveParticles()
{
    RunStepHooks step = Run_GetStepHooks();
    Unplug(step.particlesUpdate, ParticleSystem_UpdateAllTimed);
    Unplug(step.destroyPendingParticles, ParticleSystem_ApplyPendingDepths);
    Unplug(step.attachLayerParticles, Particles_RoomStart);
    Unplug(step.detachLayerParticles, ParticleSystem_DetachFromRoom);
    Run_SetStepHooks(step);
    RoomDrawHooks draw = RoomDraw_GetHooks();
    Unplug(draw.drawParticleElement, ParticleSystem_DrawIfAutomatic);
    Unplug(draw.particleMaxDepth, ParticleSystem_GetMaxDepth);
    Unplug(draw.particleNextDepthBelow, ParticleSystem_GetNextDepthBelow);
    Unplug(draw.drawParticlesAtDepth, ParticleSystem_DrawAtDepth);
    RoomDraw_SetHooks(draw);
}

void Wiring_InstallPhysics()
{
    Physics_Reset();
    RunStepHooks step = Run_GetStepHooks();
    step.physicsStep = Physics_StepRoomWorld;
    Run_SetStepHooks(step);
    InstanceServices services = Instance_GetServices();
    services.physicsCreateBody = Physics_CreateObjectBody;
    services.physicsDestroyBody = Physics_DestroyInstanceBody;
    Instance_SetServices(services);
}

void Wiring_RemovePhysics()
{
    RunStepHooks step = Run_GetStepHooks();
    Unplug(step.physicsStep, Physics_StepRoomWorld);
    Run_SetStepHooks(step);
    InstanceServices services = Instance_GetServices();
    Unplug(services.physicsCreateBody, Physics_CreateObjectBody);
    Unplug(services.physicsDestroyBody, Physics_DestroyInstanceBody);
    Instance_SetServices(services);
}

void Wiring_InstallSequences()
{
    RunStepHooks step = Run_GetStepHooks();
    step.sequenceUpdate = Sequence_UpdateRoom;
    step.advanceSequenceSprite = Sequence_AdvanceSpriteInstance;
    step.sequenceMessages = Sequence_DeliverSpriteMessages;
    // The step's kinds 1, 0 and 2 are the begin-step, step and end-step methods.
    step.sequenceBroadcast = [](CRoom* room, int32_t kind) { Sequence_BroadcastEvent(room, 3, kind); };
    Run_SetStepHooks(step);
    RoomDrawHooks draw = RoomDraw_GetHooks();
    draw.drawSequence = DrawSequenceElement;
    RoomDraw_SetHooks(draw);
    Layers_SetSequenceHooks({Sequence_SetUpElement, Sequence_TearDownElement, Sequence_AddRoomSequences});
    // Asynchronous events reach the sequences' "event_async_system" methods (event 75 only).
    Async_SetEventBroadcast([](int32_t eventNumber) { Sequence_BroadcastEvent(g_CurrentRoom, 7, eventNumber); });
    Prepare_SetStep(PrepareStep_Sequences, Sequence_BindScripts);
}

void Wiring_InstallObjectModel()
{
    // An instance converted to a number is its id.
    g_JSInstanceId = [](ZVObjectBase* instance) {
        return static_cast<double>(static_cast<CInstance*>(instance)->m_id);
    };
}

void Wiring_InstallShaders()
{
    RoomDrawHooks hooks = RoomDraw_GetHooks();
    hooks.setShader = Shader_SetByIndex;
    hooks.resetShader = Shader_Reset;
    hooks.shaderSet = Shader_IsSet;
    RoomDraw_SetHooks(hooks);
    const ShaderDeviceHooks& device = Shader_GetDeviceHooks();
    g_GRHooks.userShader = device.userShader;
    g_GRHooks.uploadUserMatrices = device.uploadUserMatrices;
    g_GRHooks.baseTextureStage = device.baseTextureStage;
    g_GRHooks.releaseShaders = device.releaseShaders;
    g_GRHooks.recreateShaders = device.recreateShaders;
}

void Wiring_InstallWindowHost() { WindowOps_SetHost(kWindowHost); }

void Wiring_InstallSprites()
{
    InstanceServices services = Instance_GetServices();
    services.spriteFrameCount = Sprite_GetFrameCount;
    services.instanceFrameCount = Instance_SpriteFrameCount;
    services.skeletonScaleFrame = Skeleton_ScaleInstanceFrame;
    Instance_SetServices(services);
    Layers_SetSpriteFrameCountQuery([](int32_t sprite) {
        const int32_t frames = Sprite_GetFrameCount(sprite);
        return frames >= 0 ? frames : 0;
    });
}

void Wiring_InstallSkeletons()
{
    // Instances free and copy their skeleton states, and collisions take a skeleton's box,
    // through the sprite area.
    g_InstanceSkeletonFree = Skeleton_FreeInstanceState;
    g_InstanceSkeletonCopy = Skeleton_CopyInstanceState;
    g_CollisionSkeletonBox = Instance_SkeletonBox;
    // A texture group lists the atlas pages of its skeleton sprites after the file's textures.
    TextureGroups_SetAtlasHook([](uint32_t spriteId, int* textures, int max) {
        const CSprite* sprite = Sprite_FindByIndex(static_cast<int32_t>(spriteId));
        if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr)
            return 0;
        int count = 0;
        for (int texture : sprite->m_skeleton->pageTextures) {
            if (count == max)
                break;
            if (texture >= 0)
                textures[count++] = texture;
        }
        return count;
    });
}

void Wiring_InstallSpriteInstances()
{
    // Skeleton poses find the instance's state, run its animation events and move its box; the
    // instances that show a changed sprite refresh their boxes.
    Skeleton_SetInstanceHooks(Instance_SkeletonHooks());
    Sprite_SetChangeHook(Instance_RefreshSpriteBoxes);
}

void Wiring_InstallDataStructures()
{
    // The containers other subsystems fill: async result maps, the collision _list forms and the
    // CSV loader's grids.
    Async_SetMapServices(DS_GetAsyncMapServices());
    Game_SetListHooks(DS_GetListHooks());
    Game_SetDsGridHooks(DS_GetGridHooks());
    CSV_SetGridService(DS_GetCsvGridService());
}

void Wiring_InstallAsyncEvents()
{
    // The queue's pump fires each finished request's event through the shell: the sequences'
    // broadcast, then the listening instances.
    Async_SetEventFirer(AsyncFireEvent);
}

void Wiring_InstallJson()
{
    // The secure map files are the base64 of a map's JSON text.
    DS_SetJsonServices(JSON_GetDsServices());
}

void Wiring_InstallBuffers() { DS_SetBufferServices(Buffer_GetDsServices()); }

void Wiring_InstallSaveGames()
{
    // game_save, game_load and their buffer forms reach the saved games the shell keeps.
    SaveGame_SetService(
        GameSaveService{GameSave_ToFile, GameLoad_FromFile, GameSave_ToStream, GameLoad_QueueStream, GameLoad_Pending});
}

void Wiring_InstallVertexBuffers()
{
    // The buffer_*_vertex_buffer built-ins read vertex buffers; a lost device frees their GPU copies.
    Buffer_SetVertexBufferLookup(VertexBuffer_GetBufferSource);
    g_GRHooks.freeVertexBuffers = VertexBuffer_ReleaseAllGPU;
    // The batch draws script-made vertex formats.
    g_GRHooks.findUserFormat = VertexFormat_GetBatchInfo;
}

void Wiring_InstallAssetLookup()
{
    // asset_get_index and the texts of constant values find assets by name.
    Constant_SetAssetLookup([](const char* name) { return Asset_FindByName(name, nullptr); });
}

void Wiring_InstallExtensions()
{
    // The packages' init and final scripts run with a temporary instance as self and other.
    Extension_SetScriptRunner([](int32_t script, RValue* result) {
        CInstance temporary(0.0f, 0.0f, 0, -1, false);
        return Script_Execute(script, &temporary, &temporary, 0, result, nullptr);
    });
    Function_SetExtensionLookup([](const char* name, int32_t* id) {
        *id = Extension_FindFunction(name);
        return *id >= 0;
    });
}

void Wiring_InstallTextureLog()
{
    GR_SetTextureLogHook([](const GRTexture* texture, bool unpacked) {
        if (unpacked)
            Texture_LogUnpacked(texture);
        else
            Texture_LogFlushed(texture);
    });
}

void Wiring_InstallBackgrounds()
{
    const BackgroundServices& services = Background_GetServices();
    Room_SetBackgroundSizeQuery(services.width, services.height);
    Layers_SetTilesetAnimationQuery(services.tilesetAnimation);
    RoomDrawHooks hooks = RoomDraw_GetHooks();
    hooks.backgroundExists = services.exists;
    hooks.drawBackgroundTiled = services.drawTiled;
    hooks.drawBackgroundPart = services.drawPart;
    hooks.drawTilemap = services.drawTilemap;
    RoomDraw_SetHooks(hooks);
}

void Wiring_RemoveBackgrounds()
{
    const BackgroundServices& services = Background_GetServices();
    Room_SetBackgroundSizeQuery(nullptr, nullptr);
    Layers_SetTilesetAnimationQuery(nullptr);
    RoomDrawHooks hooks = RoomDraw_GetHooks();
    Unplug(hooks.backgroundExists, services.exists);
    Unplug(hooks.drawBackgroundTiled, services.drawTiled);
    Unplug(hooks.drawBackgroundPart, services.drawPart);
    Unplug(hooks.drawTilemap, services.drawTilemap);
    RoomDraw_SetHooks(hooks);
}

void Wiring_InstallDebugInfo()
{
    // A run-time error names the source line of the data file's debug information, when it has one.
    CodeDebug_SetLineSource(DebugInfo_GetLineInfo);
}

void Wiring_InstallDebugger()
{
    // While the debugger's server runs, it looks at every instruction and copies every console
    // line.
    Debug_SetServerWatch([](bool running) {
        const DebugLinkTaps taps = Debug_LinkTaps();
        VM_SetDebugHook(running ? taps.instruction : nullptr);
        Console_SetTap(running ? taps.console : nullptr);
    });
}

void Wiring_InstallDebugOverlay()
{
    // The device ends each frame with the overlay: its markers closed, what it shows drawn.
    g_GRHooks.overlayFrameEnd = DebugOverlay_FrameEnd;
}

void Wiring_InstallGraphicsErrors()
{
    // The graphics layer's errors reach the script as run-time errors.
    g_GRHooks.reportError = Runtime_ReportErrorText;
}

void Wiring_InstallInstanceAccess() { Variable_SetInstanceServices(Instance_AccessServices()); }

void Wiring_InstallVM()
{
    // Code blocks run through the VM, error reports name the running bytecode's place, and the
    // object model's calls of function values go through the VM's call.
    Code_SetBytecodeRunner(VM_ExecuteCode);
    Error_SetBytecodeContext(VM_ErrorContextOfRunningCode);
    VM_SetJSCallFunction(JS_CallFunction);
}

void Wiring_Install()
{
    Wiring_InstallWindowHost();
    Wiring_InstallInstanceAccess();
    Wiring_InstallVM();
    Wiring_InstallDataStructures();
    Wiring_InstallAsyncEvents();
    Wiring_InstallJson();
    Wiring_InstallBuffers();
    Wiring_InstallSaveGames();
    Wiring_InstallVertexBuffers();
    Wiring_InstallAssetLookup();
    Wiring_InstallExtensions();
    Wiring_InstallTextureLog();
    Wiring_InstallBackgrounds();
    Wiring_InstallDebugInfo();
    Wiring_InstallDebugger();
    Wiring_InstallGraphicsErrors();
    Wiring_InstallDebugOverlay();
    Wiring_InstallObjectModel();
    Wiring_InstallShaders();
    Wiring_InstallSprites();
    Wiring_InstallSkeletons();
    Wiring_InstallSpriteInstances();
    Wiring_InstallStepServices();
    Wiring_InstallParticles();
    Wiring_InstallPhysics();
    Wiring_InstallSequences();
}

void Wiring_Remove()
{
    Wiring_RemoveBackgrounds();
    Wiring_RemoveParticles();
    Wiring_RemovePhysics();
}
