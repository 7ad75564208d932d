/*
 * Owns the graphics device, its context and swap chain, the render target that frames are drawn
 * into, and the pacing of presents. GR_D3D_Init brings these up through GR_InitDisplay. Each frame
 * then runs Start_Frame, which binds the screen target, the drawing itself, and End_Frame, which
 * flushes the batch and then presents or just waits. Size and fullscreen changes are recorded in
 * s_display first and take effect in GR_ApplyDisplayMode. A removed or reset device is torn down
 * and rebuilt by GR_RecoverDevice. Start_Frame, End_Frame and GR_Clear do nothing while there is
 * no device.
 */
#include "Graphics/GR_Device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Backend/Backend_Error.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Display.h"
#include "Backend/SDL/SDL_Window.h"
#include "Base/Console.h"
#include "Graphics/Graphics_Overlay.h"
#include "Support/Profiler.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Clock.h"

// Set and cleared through GR_SetDevice, so all three pointers change together. A null device is
// the test for having no graphics.
GRDevice g_GRDevice;
// Callbacks into other modules. Each may be null, and the code here tests a hook before calling
// it.
GRHooks g_GRHooks;
// Raised when GR_Clear replaces the bound shaders, so that code which remembers its last binding
// can tell that it no longer holds.
uint32_t g_GRShaderBindingSerial = 0;
// Read by the pacing code on each frame: the target rate, the vblank count, the timing method and
// the countdown of a display reset.
GRFrameInputs g_GRFrameInputs = {60.0, 1, kGRTiming_VSyncCounting, 0};

namespace {

// The result codes the reports show, as the swap chain's own codes were numbered.
constexpr uint32_t kCodeDeviceRemoved = 0x887A0005;
constexpr uint32_t kCodeDeviceReset = 0x887A0007;
constexpr uint32_t kCodeInvalidCall = 0x887A0001;
constexpr uint32_t kCodeFailed = 0x80004005;

// Keeps several sizes apart. The swap size is the back buffer's, the drawable size bounds the
// screen target, and the render size is what the viewport covers, kept within the drawable size by
// GR_SetRenderSize. The pending size waits for GR_ApplyDisplayMode, and the fullscreen return size
// is what the window goes back to.
struct DisplayState
{
    DeviceBackend backend = DeviceBackend::OpenGL;
    bool record = true;
    CSDLWindow* window = nullptr;
    uint32_t flags = 0;
    // Requested and achieved are separate because the window may refuse fullscreen. The request
    // stays set, so the next ApplyFullscreen tries again.
    bool fullscreenRequested = false;
    bool fullscreenAchieved = false;
    int swapWidth = 0, swapHeight = 0;
    int drawableWidth = 0, drawableHeight = 0;
    int renderWidth = 0, renderHeight = 0;
    int lastWindowedWidth = -1, lastWindowedHeight = -1;
    int fullscreenReturnWidth = -1, fullscreenReturnHeight = -1;
    // A negative width means no change is waiting. Only the width is tested, so both are set and
    // cleared together.
    int pendingWidth = -1, pendingHeight = -1;
    int desktopWidth = 0, desktopHeight = 0;
    bool vsync = true;
    int multisampling = 0;
    uint32_t multisampleMask = 0;
    // Holds 2048 until a device reports its own limit in MakeDeviceResources.
    int maxTextureSize = 2048;
    bool deviceReady = false;
    bool resizing = false;
    bool deviceLost = false;
    CDevTexture* screenTarget = nullptr;
    // The screen target is the swap chain's back buffer itself (the two are the same size):
    // nothing is copied at present, and the swap chain owns it.
    bool screenIsBackBuffer = false;
    CDevTexture* screenDepth = nullptr;
    // The bound render-target set as GR_BindTargets last recorded it. These pointers are borrowed,
    // and they must be cleared or rebound when a texture they name is destroyed.
    CDevTexture* targets[4] = {};
    CDevTexture* depthTarget = nullptr;
    bool shownOnce = false;
    // The white texture entry and the object it was made with: the table may have been freed
    // under it (game end), and a stale id must not free whatever took the slot since.
    int whiteEntry = -1;
    // Compared by address only, to tell whether the table entry is still the one made here.
    GRTexture* whiteEntryTexture = nullptr;
    uint32_t whiteEntryTable = 0;
};
DisplayState s_display;

// Timing state that GR_D3D_Init resets as a whole. The history is a ring of vblank waits in
// microseconds, where write is the next slot, oldest the first one still counted, and longCount
// the number of counted waits that were too long.
struct FrameState
{
    GRFrameStats stats{0, false, false, 60.0f, false, 0, 0, 0, 0, -1, 0};
    // The upper bound for the refresh rate: GR_Present lowers the display's rate to this when the
    // display reports more.
    float compositorRate = 60.0f;
    int64_t lastPacing = -1; // never
    int64_t history[60] = {};
    int write = 0;
    int oldest = 0;
    int longCount = 0;
    // The display index of the last present. Starting at -1 makes the first present count as a
    // display change.
    int lastDisplay = -1;
};
FrameState s_frame;

// The clear quad's own small program and states, made with the device.
struct ClearObjects
{
    CDevShader* vertex = nullptr;
    CDevShader* pixel = nullptr;
    CDevBuffer* constants = nullptr;
    CDevRasterizerState* rasterizer = nullptr;
};
ClearObjects s_clear;

// Draws without a vertex buffer. Vertex numbers 0 to 3 become the corners (-1,-1), (1,-1), (-1,1)
// and (1,1), which as a triangle strip fill the viewport.
const char* const kClearVertexShader = R"(#version 330 core
layout(std140) uniform ClearBuffer
{
    vec4 colour;
    vec4 depth;
};
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)) * 2.0 - 1.0;
    gl_Position = vec4(corner, depth.x, 1.0);
}
)";
// The uniform block repeats the vertex shader's layout, because both stages read the same 32-byte
// buffer.
const char* const kClearPixelShader = R"(#version 330 core
layout(std140) uniform ClearBuffer
{
    vec4 colour;
    vec4 depth;
};
out vec4 fragColour;
void main()
{
    fragColour = colour;
}
)";

// Accepts null, and does nothing once the device is gone. Objects therefore have to be destroyed
// before GR_SetDevice clears the device pointer.
void DestroyObject(CDevObject* object)
{
    if (object != nullptr && g_GRDevice.device != nullptr)
        g_GRDevice.device->Destroy(object);
}

// Takes the pointer by reference and clears it, so a second release of the same field is harmless.
template <typename T>
void DestroyAndForget(T*& object)
{
    DestroyObject(object);
    object = nullptr;
}

// The lowest byte is red and the highest alpha. For example 0x000000FF gives {1, 0, 0, 0}, and
// colour 0 gives a fully transparent black.
void ColourOf(uint32_t colour, float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        rgba[i] = float((colour >> (8 * i)) & 0xFF) / 255.0f;
}

int MaxTextureSize() { return g_GRDevice.device != nullptr ? g_GRDevice.device->GetMaxTextureSize() : 2048; }

// An equal write and oldest position means an empty ring, so the stored durations themselves need
// no clearing.
void ResetHistory() { s_frame.write = s_frame.oldest = s_frame.longCount = 0; }

void MakeClearObjects()
{
    // Ties the block name in the shader to buffer slot 0, the slot GR_Clear binds the constants
    // to.
    static const DevShaderBinding buffer[] = {{"ClearBuffer", 0}};
    s_clear.vertex = g_GRDevice.device->CreateVertexShader(
        DevShaderDesc{kClearVertexShader, nullptr, 0, buffer, 1, nullptr, 0});
    s_clear.pixel = g_GRDevice.device->CreatePixelShader(
        DevShaderDesc{kClearPixelShader, nullptr, 0, nullptr, 0, nullptr, 0});
    // 32 bytes are two vec4 values, which match the eight floats that GR_Clear uploads.
    s_clear.constants = g_GRDevice.device->CreateBuffer(DevBufferDesc{32, DevUsage::Default, DevBind_ConstantBuffer},
                                                        nullptr);
    DevRasterizerDesc raster = Dev_DefaultRasterizerDesc();
    // With culling off, the winding of the strip's triangles does not matter.
    raster.cull = DevCull::None;
    raster.scissorEnable = true;
    s_clear.rasterizer = g_GRDevice.device->CreateRasterizerState(raster);
    // A failure is reported but not fatal. GR_Clear tests the two shaders before it draws the
    // quad.
    if (s_clear.vertex == nullptr || s_clear.pixel == nullptr || s_clear.constants == nullptr ||
        s_clear.rasterizer == nullptr)
        GR_CheckResult(DevResult::Failed, "clear shaders", __FILE__, __LINE__);
}

// Runs while the device still exists, since DestroyObject needs it.
void ReleaseClearObjects()
{
    DestroyAndForget(s_clear.vertex);
    DestroyAndForget(s_clear.pixel);
    DestroyAndForget(s_clear.constants);
    DestroyAndForget(s_clear.rasterizer);
}

// Destroys the screen target unless the swap chain owns it; either way it is forgotten.
void ForgetScreenTarget()
{
    // Destroying the swap chain's own buffer here would leave the swap chain with a dead texture,
    // so in that case only the pointer is dropped.
    if (s_display.screenIsBackBuffer)
        s_display.screenTarget = nullptr;
    else
        DestroyAndForget(s_display.screenTarget);
    s_display.screenIsBackBuffer = false;
}

// The screen render target at the drawable limit (at least 1 x 1) and its depth companion. When
// the swap chain's back buffer has that size it is the screen target.
void MakeScreenTarget()
{
    // The render-target set may name the old target: it names the new one afterwards.
    bool slots[4] = {};
    // Which slots named the old target is noted before anything is destroyed. Afterwards the old
    // address means nothing, and a new texture might even be given the same one.
    bool bound = false;
    for (int i = 0; i < 4; ++i)
        bound |= slots[i] = s_display.screenTarget != nullptr && s_display.targets[i] == s_display.screenTarget;
    const bool depthSlot = s_display.screenDepth != nullptr && s_display.depthTarget == s_display.screenDepth;
    bound |= depthSlot;
    ForgetScreenTarget();
    DestroyAndForget(s_display.screenDepth);
    // Rebinds from its destructor, so every way out of the function restores the set, including
    // the early return without a device. By then the new textures are in place. If slot 0 held the
    // old screen target, it gets the new one, and slots holding other textures keep them.
    struct Rebind
    {
        const bool* slots;
        bool depthSlot;
        bool bound;
        ~Rebind()
        {
            if (!bound)
                return;
            CDevTexture* targets[4];
            for (int i = 0; i < 4; ++i)
                targets[i] = slots[i] ? s_display.screenTarget : s_display.targets[i];
            GR_BindTargets(targets, depthSlot ? s_display.screenDepth : s_display.depthTarget);
        }
    } rebind{slots, depthSlot, bound};
    if (g_GRDevice.device == nullptr)
        return;
    // The lower bound covers a drawable size of 0, as left by GR_D3D_Release, and the upper bound
    // keeps the size within what the device can create.
    const int width = std::clamp(s_display.drawableWidth, 1, MaxTextureSize());
    const int height = std::clamp(s_display.drawableHeight, 1, MaxTextureSize());
    // The back buffer can stand in for the screen target only if it matches in size, sample count
    // and format and can also be read by shaders. Otherwise a separate texture is made and
    // GR_CopyScreenToBackBuffer copies it at present.
    CDevTexture* back = g_GRDevice.swapChain != nullptr ? g_GRDevice.swapChain->GetBackBuffer() : nullptr;
    if (back != nullptr && back->GetDesc().width == width && back->GetDesc().height == height &&
        back->GetDesc().sampleCount == 1 && back->GetDesc().format == DevFormat::R8G8B8A8_UNorm &&
        (back->GetDesc().bindFlags & DevBind_ShaderResource) != 0) {
        s_display.screenTarget = back;
        s_display.screenIsBackBuffer = true;
    } else
        s_display.screenTarget = g_GRDevice.device->CreateTexture2D(
            DevTextureDesc{width, height, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default,
                           DevBind_RenderTarget | DevBind_ShaderResource},
            nullptr);
    // The depth texture is made from the same clamped size, because the two are bound together.
    s_display.screenDepth = g_GRDevice.device->CreateTexture2D(
        DevTextureDesc{width, height, 1, DevFormat::D24_UNorm_S8_UInt, 1, DevUsage::Default, DevBind_DepthStencil},
        nullptr);
    if (s_display.screenTarget == nullptr || s_display.screenDepth == nullptr)
        GR_CheckResult(DevResult::Failed, "screen render target", __FILE__, __LINE__);
}

// Device-dependent resources after a device is made: built-in shaders, user shaders, the
// state objects (rebuilt on the first draw).
void MakeDeviceResources()
{
    s_display.maxTextureSize = MaxTextureSize();
    // Called here for its effect of making the texture with the new device. The returned texture
    // is not used.
    GR_GetWhiteTexture();
    MakeScreenTarget();
    MakeClearObjects();
    GR_CreateBuiltinShaders();
    // User shaders come after the built-in ones, through a hook, because their source is held
    // outside this module.
    if (g_GRHooks.recreateShaders != nullptr)
        g_GRHooks.recreateShaders();
    // A new device has none of the old states bound, so every dirty bit is set and the next draw
    // binds everything.
    g_StateManager.dirty = ~0u;
    s_display.deviceReady = true;
}

void ReleaseDeviceResources()
{
    // Queued geometry still refers to the textures and buffers released below, so it has to be
    // drawn first.
    GR_FlushBatch();
    // Stage bindings are dropped before the textures go, so that no slot keeps naming a destroyed
    // one.
    GR_ResetStageBindings();
    ForgetScreenTarget();
    DestroyAndForget(s_display.screenDepth);
    ReleaseClearObjects();
    GR_FreeVertexResources();
    if (g_GRHooks.releaseShaders != nullptr)
        g_GRHooks.releaseShaders();
    GR_ReleaseAllTextures(true);
    StateManager_Release();
    // The bound set is cleared last, because the textures it named have been released by now.
    // MakeScreenTarget would otherwise compare against dead pointers.
    for (auto& target : s_display.targets)
        target = nullptr;
    s_display.depthTarget = nullptr;
    s_display.deviceReady = false;
}

// True only if the id is set, the table has not been replaced since, the slot is in use and its
// texture is still the one made here. A reused slot passes the first three tests and fails the
// last.
bool WhiteEntryIsOurs()
{
    return s_display.whiteEntry >= 0 && s_display.whiteEntryTable == Texture_GetTableSerial() &&
           Texture_Exists(s_display.whiteEntry) &&
           Texture_GetGPUTexture(s_display.whiteEntry) == s_display.whiteEntryTexture;
}

void MakeWhiteEntry()
{
    // Safe to call repeatedly: a live entry is kept, and a new one is made only when the old is
    // gone.
    if (WhiteEntryIsOurs())
        return;
    const uint32_t white = 0xFFFFFFFFu;
    s_display.whiteEntry = Texture_CreateFromPixels(1, 1, &white, sizeof white);
    s_display.whiteEntryTexture = Texture_GetGPUTexture(s_display.whiteEntry);
    s_display.whiteEntryTable = Texture_GetTableSerial();
}

void FreeWhiteEntry()
{
    // When the slot now belongs to something else it is left alone, and just the stored id is
    // forgotten.
    if (WhiteEntryIsOurs())
        Texture_Free(s_display.whiteEntry);
    s_display.whiteEntry = -1;
    s_display.whiteEntryTexture = nullptr;
}

void FreeSurfaces() { Surface_FreeAll(); }

// If the display cannot be read, the swap size stands in. Callers therefore set the swap size
// before calling this.
void DesktopSize()
{
    SDLDisplayMode mode{};
    if (SDLDisplay_GetDesktopMode(&mode)) {
        s_display.desktopWidth = mode.width;
        s_display.desktopHeight = mode.height;
    } else {
        s_display.desktopWidth = s_display.swapWidth;
        s_display.desktopHeight = s_display.swapHeight;
    }
}

void ApplyFullscreen()
{
    // Without a window there is nothing to switch, and fullscreen counts as not achieved.
    if (s_display.window == nullptr) {
        s_display.fullscreenAchieved = false;
        return;
    }
    if (s_display.fullscreenRequested) {
        // A refusal is only logged. The request stays set, so each later GR_CreateSwapChain tries
        // again through this function.
        if (!SDLWindow_SetDesktopFullscreen(s_display.window, true)) {
            g_DebugConsole->Output(
                "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
            s_display.fullscreenAchieved = false;
        } else
            s_display.fullscreenAchieved = true;
    } else {
        SDLWindow_SetDesktopFullscreen(s_display.window, false);
        s_display.fullscreenAchieved = false;
    }
}

// Width and height fall back separately to the swap size when the desktop value is unknown.
void ScreenSize(int* width, int* height)
{
    *width = s_display.desktopWidth > 0 ? s_display.desktopWidth : s_display.swapWidth;
    *height = s_display.desktopHeight > 0 ? s_display.desktopHeight : s_display.swapHeight;
}

// Matches a mode against the display's list; fields of 0 or less match anything. The index of
// the first match, or -1.
int FindMode(int width, int height, int frequency, int bits)
{
    const int count = SDLDisplay_GetModeCount();
    for (int i = 0; i < count; ++i) {
        SDLDisplayMode mode{};
        // A mode that cannot be read is skipped, so the index returned is still the display's own
        // and can go straight to SDLWindow_SetFullscreenMode.
        if (!SDLDisplay_GetMode(i, &mode))
            continue;
        if ((width <= 0 || mode.width == width) && (height <= 0 || mode.height == height) &&
            (frequency <= 0 || mode.refreshRate == frequency) && (bits <= 0 || mode.bitsPerPixel == bits))
            return i;
    }
    return -1;
}

} // namespace

// ---- device ----

bool GR_HasDevice() { return g_GRDevice.device != nullptr; }

// Passes the same pointers on to the drawing and texture modules, so that none of them keeps an
// old device. Calling it with three nulls detaches all of them, which is done before a device is
// destroyed.
void GR_SetDevice(CDevice* device, CDeviceContext* context, CSwapChain* swapChain)
{
    g_GRDevice = GRDevice{device, context, swapChain};
    GR_AttachDevice(device, context);
    GR_TextureSetDevice(device, context, swapChain);
}

// Falls back to the debug console when no hook is set, so a message is not lost.
void GRHook_ReportError(const char* message)
{
    if (g_GRHooks.reportError != nullptr)
        g_GRHooks.reportError(message);
    else
        g_DebugConsole->Output("%s", message);
}

// Without a hook, drawing is fully opaque.
float GRHook_GetDrawAlpha() { return g_GRHooks.getDrawAlpha != nullptr ? g_GRHooks.getDrawAlpha() : 1.0f; }

bool GRHook_GetCornerIdMode() { return g_GRHooks.getCornerIdMode != nullptr && g_GRHooks.getCornerIdMode(); }

// Only records the choice. It takes effect at the next GR_CreateDevice, so it has to come before
// GR_D3D_Init.
void GR_SetDeviceBackend(DeviceBackend backend, bool record)
{
    s_display.backend = backend;
    s_display.record = record;
}

DeviceBackend GR_GetDeviceBackend() { return s_display.backend; }

bool GR_D3D_Init(CSDLWindow* window, int width, int height, uint32_t flags)
{
    // A new device paces its frames afresh: nothing of an earlier device's timing carries over.
    s_frame = FrameState{};
    s_display.renderWidth = width;
    s_display.renderHeight = height;
    // GR_D3D_Release sets the drawable width to 0, so a fresh start takes the size passed in.
    // Otherwise a previous 800 x 600 drawable would cut a 1280 x 720 request down to 800 x 600.
    if (s_display.drawableWidth > 0) {
        s_display.renderWidth = std::min(width, s_display.drawableWidth);
        s_display.renderHeight = std::min(height, s_display.drawableHeight);
    }
    // A depth of -1 means the mode could not be read, and that is let through. An unsupported
    // depth is the one case in which this function returns false, so callers that need a device
    // ask GR_HasDevice as well.
    const int depth = Display_GetColourDepth();
    if (depth != -1 && depth != 16 && depth != 32 && depth != 24) {
        // 24-bit desktop modes are 32-bit pixels as far as drawing goes.
        const char* text = "This program requires 16-bit (High Color) or 32-bit (Full Color) mode. Please change "
                           "this in your display properties and run again.";
        if (g_GRHooks.showMessage != nullptr)
            g_GRHooks.showMessage(text);
        g_DebugConsole->Output("%s\n", text);
        return false;
    }
    GR_InitDisplay(window, s_display.renderWidth, s_display.renderHeight, flags);

    // The built-in shaders' matrices start as identity until the matrix module sets its own.
    StateManagerInputs& inputs = g_StateManager.inputs;
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, the indices that 5 divides.
    for (float* matrix : {inputs.world, inputs.worldView, inputs.projection})
        for (int i = 0; i < 16; ++i)
            matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    g_StateManager.dirty |= kSMDirty_Matrices;
    // The batch's world matrix too (the view and projection follow from the first view below).
    float identity[16];
    for (int i = 0; i < 16; ++i)
        identity[i] = i % 5 == 0 ? 1.0f : 0.0f;
    GR_SetMatrices(identity, identity, identity);
    // The defaults are set before the reset, so that what is sent to the GPU afterwards starts
    // from known values.
    g_GPUState.SetDefaults();
    GR_ResetGPUState();
    // Flags 3 clear colour and depth together, so the first frame does not show leftover memory.
    GR_Clear(0, 1.0f, 0, 3);
    if (GR_HasDevice()) {
        // The first view covers the whole swap chain. Anything still batched is drawn before the
        // viewport changes.
        GR_FlushBatch();
        GR_SetViewport(0, 0, s_display.swapWidth, s_display.swapHeight);
        GR_SetView(0, 0, float(s_display.swapWidth), float(s_display.swapHeight), 0.0f);
    }
    // The table entry comes last because its texture needs the device made by GR_InitDisplay.
    MakeWhiteEntry();
    return true;
}

bool GR_InitDisplay(CSDLWindow* window, int width, int height, uint32_t flags)
{
    s_display.window = window;
    s_display.flags = flags;
    // For fullscreen, the requested size is kept as the size to return to, and the desktop size is
    // used for drawing. A 1280 x 720 request on a 1920 x 1080 desktop stores 1280 x 720 for the
    // return and makes a 1920 x 1080 swap chain.
    if ((flags & kGRDisplay_Fullscreen) != 0) {
        s_display.fullscreenReturnWidth = width;
        s_display.fullscreenReturnHeight = height;
        s_display.fullscreenRequested = true;
        // Set before DesktopSize, which falls back to the swap size when the desktop mode cannot
        // be read.
        s_display.swapWidth = width;
        s_display.swapHeight = height;
        DesktopSize();
        ScreenSize(&width, &height);
    } else
        s_display.fullscreenRequested = false;
    // MakeDeviceResources sizes the screen target from the drawable size, so this has to be set
    // before the device is made.
    s_display.drawableWidth = width;
    s_display.drawableHeight = height;
    s_display.multisampling = 0;
    s_display.vsync = (flags & kGRDisplay_VSync) != 0;

    s_display.swapWidth = width;
    s_display.swapHeight = height;
    GR_CreateDevice();
    if (GR_HasDevice()) {
        // The swap chain is brought to its size before the resources, because MakeScreenTarget may
        // adopt its back buffer.
        GR_CreateSwapChain(window, width, height, flags);
        MakeDeviceResources();
        s_display.multisampleMask = g_GRDevice.device->GetSupportedSampleMask();
    }
    g_InterpolatePixels = (flags & kGRDisplay_Interpolate) != 0;
    return true;
}

void GR_CreateDevice()
{
    // Cleared first, because GR_CheckResult stays silent while the device counts as lost and a
    // failure to create the new one would go unreported.
    s_display.deviceLost = false;
    DeviceSet set{};
    // A window can have a size of 0, so the device is asked for at least 1 x 1.
    const int width = std::max(1, s_display.swapWidth), height = std::max(1, s_display.swapHeight);
    if (!Device_Create(s_display.backend, s_display.window, width, height, &set)) {
        g_DebugConsole->Output("%s\n", Backend_GetError());
        GR_CheckResult(DevResult::Failed, "", __FILE__, __LINE__);
        return;
    }
    // From here on GR_HasDevice is true, so on failure the function returns before this line.
    GR_SetDevice(set.device, set.context, set.swapChain);
    // Only a recording device takes the record flag. For other devices the cast gives null and the
    // flag has no effect.
    if (auto* recorder = dynamic_cast<CRecordingDevice*>(set.device))
        recorder->SetRecording(s_display.record);
    g_DebugConsole->Output(s_display.backend == DeviceBackend::OpenGL ? "OpenGL: Using hardware device\n"
                                                                      : "OpenGL: Using recording device\n");
}

// Brings the existing swap chain to a size and applies the fullscreen request. The screen target
// may be the old back buffer, so each caller here goes on to remake it through MakeScreenTarget or
// MakeDeviceResources.
void GR_CreateSwapChain(CSDLWindow* window, int width, int height, uint32_t flags)
{
    s_display.window = window;
    s_display.flags = flags;
    s_display.swapWidth = width;
    s_display.swapHeight = height;
    // The window, flags and sizes are stored even without a device, so a later GR_CreateDevice
    // starts from them.
    if (!GR_HasDevice())
        return;
    int current[2] = {};
    // The size is read before ApplyFullscreen, which may change the window, and the comparison
    // below uses this earlier value.
    g_GRDevice.swapChain->GetSize(&current[0], &current[1]);
    ApplyFullscreen();
    if (current[0] != width || current[1] != height) {
        g_DebugConsole->Output("Resizing swap chain...\n");
        s_display.resizing = true;
        CDevTexture* none[4] = {};
        // Bound targets can keep the back buffer in use, so they are unbound before the resize.
        g_GRDevice.context->SetRenderTargets(0, none, nullptr);
        const DevResult result = g_GRDevice.swapChain->Resize(width, height);
        s_display.resizing = false;
        // Recovery makes a new device and calls this function again with the sizes stored above,
        // so nothing is left to do here afterwards.
        if (result == DevResult::DeviceRemoved || result == DevResult::DeviceReset) {
            GR_RecoverDevice();
            return;
        }
        if (result != DevResult::Ok)
            GR_CheckResult(result, "g_SwapChain->ResizeBuffers", __FILE__, __LINE__);
    }
    DesktopSize();
    // The swap chain may have settled on another size than asked for, so its actual size is read
    // back.
    g_GRDevice.swapChain->GetSize(&s_display.swapWidth, &s_display.swapHeight);
    CDevTexture* back = g_GRDevice.swapChain->GetBackBuffer();
    // This goes straight to the context and leaves the recorded set in s_display alone.
    // GR_BindTargets puts the recorded set back later.
    g_GRDevice.context->SetRenderTargets(1, &back, nullptr);
    GR_SetViewport(0, 0, s_display.swapWidth, s_display.swapHeight);
    const float black[4] = {0, 0, 0, 1};
    g_GRDevice.context->ClearRenderTarget(back, black);
    // The size that was waiting has now been applied.
    s_display.pendingWidth = s_display.pendingHeight = -1;
}

// Surfaces are freed before the change. After it, the screen is cleared and the pipeline state is
// either marked for resending or reset, depending on the runtime version, because the context's
// bindings were changed underneath it.
bool GR_ResetDisplay()
{
    FreeSurfaces();
    GR_ApplyDisplayMode();
    GR_Clear(0, 1.0f, 0, 3);
    if (g_Version2Runtime.load(std::memory_order_relaxed))
        g_GPUState.MarkAllDirty();
    else
        GR_ResetGPUState();
    return true;
}

void GR_ApplyDisplayMode()
{
    // A new mode gives vblank timing another chance after an earlier failure.
    s_frame.stats.vsyncTimingFailed = false;
    // Fullscreen has just been left. The size remembered on entry becomes the pending size, unless
    // a new one was set meanwhile, and is then forgotten so that it is used once.
    if (!s_display.fullscreenRequested && s_display.fullscreenReturnWidth > 0) {
        if (s_display.pendingWidth < 0) {
            s_display.pendingWidth = s_display.fullscreenReturnWidth;
            s_display.pendingHeight = s_display.fullscreenReturnHeight;
        }
        s_display.fullscreenReturnWidth = s_display.fullscreenReturnHeight = -1;
    }
    int width = s_display.pendingWidth >= 0 ? s_display.pendingWidth : s_display.swapWidth;
    int height = s_display.pendingWidth >= 0 ? s_display.pendingHeight : s_display.swapHeight;
    // Compared now, because GR_CreateSwapChain overwrites the swap size and the test would then
    // tell nothing about a change.
    const bool sameSize = width == s_display.swapWidth && height == s_display.swapHeight;

    if (s_display.fullscreenRequested) {
        // A size set while in fullscreen is kept as a window size. The swap chain itself takes the
        // desktop size.
        if (s_display.pendingWidth >= 0) {
            s_display.lastWindowedWidth = s_display.pendingWidth;
            s_display.lastWindowedHeight = s_display.pendingHeight;
        }
        DesktopSize();
        ScreenSize(&width, &height);
        // The drawable size is set before MakeScreenTarget and GR_SetRenderSize further down,
        // since both are bounded by it.
        s_display.drawableWidth = width;
        s_display.drawableHeight = height;
        if (!sameSize)
            g_DebugConsole->Output("Resizing fullscreen window...\n");
        GR_CreateSwapChain(s_display.window, width, height, s_display.flags);
    } else {
        if (s_display.pendingWidth >= 0) {
            s_display.drawableWidth = s_display.lastWindowedWidth = width;
            s_display.drawableHeight = s_display.lastWindowedHeight = height;
        }
        GR_CreateSwapChain(s_display.window, width, height, s_display.flags);
        // The window follows only on a real change of size, so one that already fits is not
        // touched.
        if (!sameSize && s_display.window != nullptr) {
            g_DebugConsole->Output("Resizing window...\n");
            SDLWindow_Resize(s_display.window, width, height, true);
        }
    }
    MakeScreenTarget();
    GR_SetRenderSize(s_display.swapWidth, s_display.swapHeight);
    GR_Clear(0, 1.0f, 0, 3);
    s_display.pendingWidth = s_display.pendingHeight = -1;
}

// Resizes the window alone and leaves the pending size set, so GR_ApplyDisplayMode can bring the
// swap chain to the same size afterwards.
void GR_ApplyPendingWindowSize()
{
    if (s_display.fullscreenRequested || s_display.pendingWidth < 0 || s_display.window == nullptr)
        return;
    // The window keeps its left and top.
    SDLWindow_Resize(s_display.window, s_display.pendingWidth, s_display.pendingHeight, false);
    s_display.renderWidth = s_display.pendingWidth;
    s_display.renderHeight = s_display.pendingHeight;
}

// Nothing changes on screen yet. A width of -1 withdraws a waiting change.
void GR_SetPendingWindowSize(int width, int height)
{
    s_display.pendingWidth = width;
    s_display.pendingHeight = height;
}

// Records the wish, and GR_ApplyDisplayMode carries it out. The window size is saved only on the
// step from off to on, so asking twice does not replace it with the fullscreen size.
void GR_SetFullscreen(bool fullscreen)
{
    if (fullscreen && !s_display.fullscreenRequested) {
        s_display.fullscreenReturnWidth = s_display.swapWidth;
        s_display.fullscreenReturnHeight = s_display.swapHeight;
    }
    s_display.fullscreenRequested = fullscreen;
}

void GR_SetRenderSize(int width, int height)
{
    // With a drawable of 1280 x 720, a request for 1920 x 600 becomes 1280 x 600, since each side
    // is limited separately.
    width = std::min(width, s_display.drawableWidth);
    height = std::min(height, s_display.drawableHeight);
    if (width == s_display.renderWidth && height == s_display.renderHeight)
        return;
    s_display.renderWidth = width;
    s_display.renderHeight = height;
    if (GR_HasDevice()) {
        // Batched geometry was meant for the old viewport and view, so it is drawn before they
        // change.
        GR_FlushBatch();
        GR_SetViewport(0, 0, width, height);
        GR_SetView(0, 0, float(width), float(height), 0.0f);
    }
}

void GR_GetRenderSize(int* width, int* height)
{
    *width = s_display.renderWidth;
    *height = s_display.renderHeight;
}

int GR_GetDrawableWidth() { return s_display.drawableWidth; }

int GR_GetDrawableHeight() { return s_display.drawableHeight; }

int GR_GetDesktopWidth() { return s_display.desktopWidth; }

int GR_GetDesktopHeight() { return s_display.desktopHeight; }

void GR_GetSwapChainSize(int* width, int* height)
{
    *width = s_display.swapWidth;
    *height = s_display.swapHeight;
}

bool GR_IsFullscreenAchieved() { return s_display.fullscreenAchieved; }

// ---- display modes ----

int Display_GetModeCount() { return SDLDisplay_GetModeCount(); }

// On failure the caller's mode is left untouched, so the return value has to be checked.
bool Display_GetMode(int index, DisplayMode* mode)
{
    SDLDisplayMode m{};
    if (!SDLDisplay_GetMode(index, &m))
        return false;
    *mode = DisplayMode{m.width, m.height, m.refreshRate, m.bitsPerPixel};
    return true;
}

// Returns -1 when the current mode cannot be read, which GR_D3D_Init takes as no objection.
int Display_GetColourDepth()
{
    SDLDisplayMode mode{};
    if (!SDLDisplay_GetCurrentMode(&mode))
        return -1;
    // Pixels of 24 colour bits are stored in 32.
    return mode.bitsPerPixel == 24 ? 32 : mode.bitsPerPixel;
}

// A rate of 0 means the display does not say, and is reported as -1, the same as a failed query.
int Display_GetFrequency()
{
    SDLDisplayMode mode{};
    if (!SDLDisplay_GetCurrentMode(&mode) || mode.refreshRate == 0)
        return -1;
    return mode.refreshRate;
}

bool Display_SetMode(int width, int height, int frequency, int bitsPerPixel)
{
    const int index = FindMode(width, height, frequency, bitsPerPixel);
    // The index is tested first, so a mode that is not listed never reaches the window.
    return index >= 0 && SDLWindow_SetFullscreenMode(s_display.window, index);
}

// The zeros match any rate and depth, so the first listed mode of this size is taken, whatever its
// refresh rate. The two setters below leave the other fields open in the same way.
bool Display_SetSize(int width, int height) { return Display_SetMode(width, height, 0, 0); }

bool Display_SetFrequency(int frequency) { return Display_SetMode(0, 0, frequency, 0); }

bool Display_SetColourDepth(int bitsPerPixel) { return Display_SetMode(0, 0, 0, bitsPerPixel); }

// Uses the same search as Display_SetMode and changes nothing.
bool Display_TestMode(int width, int height, int frequency, int bitsPerPixel)
{
    return FindMode(width, height, frequency, bitsPerPixel) >= 0;
}

int Display_GetMouseX()
{
    int x = 0, y = 0;
    SDLDisplay_GetGlobalMouse(&x, &y);
    return x;
}

int Display_GetMouseY()
{
    int x = 0, y = 0;
    SDLDisplay_GetGlobalMouse(&x, &y);
    return y;
}

void Display_SetMouse(int x, int y)
{
    // Without keyboard focus the pointer stays where it is, so a background window cannot pull it
    // away from another program.
    if (SDLWindow_HasKeyboardFocus(s_display.window))
        SDLDisplay_WarpGlobalMouse(x, y);
}

// ---- multisampling, vertical sync ----

void GR_SetMultisampling(int level)
{
    // Only a power of two the device supports: a level such as 6 or 12 shares bits with the
    // supported mask without being a sample count.
    const bool powerOfTwo = level >= 2 && level <= 16 && (level & (level - 1)) == 0;
    // A level the device lacks turns multisampling off and is not rounded down. If the mask holds
    // 2 and 4, so is 6, then level 4 is kept, while level 8 gives 8 & 6 = 0 and is stored as 0.
    s_display.multisampling = powerOfTwo && (uint32_t(level) & s_display.multisampleMask) != 0 ? level : 0;
}

int GR_GetMultisampling() { return s_display.multisampling; }

uint32_t GR_GetSupportedMultisampling() { return s_display.multisampleMask; }

void GR_SetVSync(bool on) { s_display.vsync = on; }

bool GR_GetVSync() { return s_display.vsync; }

bool GR_ShadersSupported() { return true; }

// Returns the limit stored when the resources were made, so it still answers while the device is
// being replaced.
int GR_GetMaxTextureSize() { return s_display.maxTextureSize; }

// ---- failures and device loss ----

uint32_t GR_ResultCode(DevResult result)
{
    switch (result) {
    case DevResult::Ok: return 0;
    case DevResult::DeviceRemoved: return kCodeDeviceRemoved;
    case DevResult::DeviceReset: return kCodeDeviceReset;
    case DevResult::InvalidCall: return kCodeInvalidCall;
    case DevResult::Failed: break;
    }
    return kCodeFailed;
}

// Central reporting for device calls. After a removal it stays quiet until GR_CreateDevice clears
// the flag, so the calls that fail because of one removal do not each raise a message.
void GR_CheckResult(DevResult result, const char* call, const char* file, int line)
{
    if (result == DevResult::Ok || s_display.deviceLost)
        return;
    const char* name = file != nullptr ? file : "";
    // Walks back from the end to the last separator, of either kind. For example
    // "src/Graphics/GR_Device.cpp" becomes "/GR_Device.cpp", and a name without a separator is
    // used whole.
    for (const char* p = name + std::strlen(name); p > name; --p) {
        if (p[-1] == '/' || p[-1] == '\\') {
            name = p - 1; // the separator stays in the text
            break;
        }
    }
    char text[1024];
    // The return value is the length the full text would have, which can exceed the buffer. The
    // append below therefore checks it before using it as an offset.
    int length = std::snprintf(text, sizeof text,
                               "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                               GR_ResultCode(result), call != nullptr ? call : "", line, name);
    if (result == DevResult::DeviceRemoved) {
        // Only a removal sets this. A reset is reported with a message like other failures, and
        // the caller then starts the recovery.
        s_display.deviceLost = true;
        // The removal reason is the removal itself: the report goes to the debug console only.
        if (length > 0 && size_t(length) < sizeof text)
            std::snprintf(text + length, sizeof text - size_t(length), "\nDevice lost - reason: 0x%x\n",
                          kCodeDeviceRemoved);
        g_DebugConsole->Output("%s", text);
        return;
    }
    g_DebugConsole->Output("%s\n", text);
    if (g_GRHooks.showMessage != nullptr)
        g_GRHooks.showMessage(text);
}

bool GR_IsDeviceLost() { return s_display.deviceLost; }

// Rebuilds everything that belongs to the device: surfaces and resources go first while the old
// device can still destroy them, then the device, and the new one is made with the stored window,
// sizes and flags. Surface contents are lost in the process.
void GR_RecoverDevice()
{
    FreeSurfaces();
    ReleaseDeviceResources();
    if (g_GRDevice.device != nullptr) {
        DeviceSet set{g_GRDevice.device, g_GRDevice.context, g_GRDevice.swapChain};
        // The globals are cleared before the destruction, so no module can reach a device that is
        // half gone. The copy in set keeps the pointers for Device_Destroy.
        GR_SetDevice(nullptr, nullptr, nullptr);
        Device_Destroy(&set);
    }
    GR_CreateDevice();
    // GR_CreateDevice has reported the failure already. The program goes on without graphics, and
    // a later frame call returns false.
    if (!GR_HasDevice())
        return;
    const int width = s_display.swapWidth, height = s_display.swapHeight;
    GR_CreateSwapChain(s_display.window, width, height, s_display.flags);
    MakeDeviceResources();
}

// The full end of graphics. The white entry, the surfaces and the vertex buffers all need a live
// device to be freed, so they come before GR_D3D_Release destroys it.
void GR_D3D_Shutdown()
{
    FreeWhiteEntry();
    FreeSurfaces();
    if (g_GRHooks.freeVertexBuffers != nullptr)
        g_GRHooks.freeVertexBuffers();
    GR_D3D_Release();
}

// The id is checked on each call, so a stale one comes out as -1 and not as someone else's
// texture.
int GR_GetWhiteTextureEntry() { return WhiteEntryIsOurs() ? s_display.whiteEntry : -1; }

void GR_D3D_Release()
{
    ReleaseDeviceResources();
    if (g_GRDevice.device != nullptr) {
        CDevTexture* none[4] = {};
        // Targets are unbound and the queued commands sent before the device is destroyed, so that
        // no pending work refers to its objects.
        g_GRDevice.context->SetRenderTargets(0, none, nullptr);
        g_GRDevice.context->Flush();
        DeviceSet set{g_GRDevice.device, g_GRDevice.context, g_GRDevice.swapChain};
        GR_SetDevice(nullptr, nullptr, nullptr);
        Device_Destroy(&set);
    }
    // Lets the next device's first present show its window again.
    s_display.shownOnce = false;
    // The drawable size was the released device's window's: a new device starts from its own.
    s_display.drawableWidth = 0;
    s_display.drawableHeight = 0;
}

void GR_BeforeModalDialog() {}

// ---- render targets ----

CDevTexture* GR_GetScreenTarget() { return s_display.screenTarget; }

CDevTexture* GR_GetScreenDepth() { return s_display.screenDepth; }

// Records the set first and then binds it, so GR_GetTargets answers correctly even without a
// device. A null array stands for four empty slots. GR_Clear passes the recorded set itself, which
// works because each slot is then copied onto itself.
void GR_BindTargets(CDevTexture* const colour[4], CDevTexture* depth)
{
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) {
        s_display.targets[i] = colour != nullptr ? colour[i] : nullptr;
        if (s_display.targets[i] != nullptr)
            count = uint32_t(i + 1);
    }
    s_display.depthTarget = depth;
    if (!GR_HasDevice())
        return;
    if (count == 0) {
        // With no colour target at all, drawing goes to the back buffer, still with the given
        // depth texture.
        CDevTexture* back = g_GRDevice.swapChain->GetBackBuffer();
        g_GRDevice.context->SetRenderTargets(1, &back, depth);
    } else
        g_GRDevice.context->SetRenderTargets(count, s_display.targets, depth);
}

void GR_GetTargets(CDevTexture* colour[4], CDevTexture** depth)
{
    for (int i = 0; i < 4; ++i)
        colour[i] = s_display.targets[i];
    *depth = s_display.depthTarget;
}

// ---- frames ----

const GRFrameStats& GR_GetFrameStats() { return s_frame.stats; }

// Sets the working rate and its upper bound together. Otherwise the next GR_Present could pull the
// new rate back down to the old bound.
void GR_SetRefreshRate(float hz)
{
    s_frame.stats.refreshRate = hz;
    s_frame.compositorRate = hz;
}

// May be called more than once for a frame: only the first call after End_Frame counts the frame
// and binds the targets. False means there is no device and nothing should be drawn.
bool Start_Frame()
{
    if (!GR_HasDevice())
        return false;
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_StartFrame);
    if (!s_frame.stats.frameBegun) {
        ++s_frame.stats.framesBegun;
        GR_ResetStageBindings();
        s_frame.stats.parity = !s_frame.stats.parity;
        // A frame starts on the screen target with its own depth, whatever was bound when the last
        // one ended.
        CDevTexture* targets[4] = {s_display.screenTarget, nullptr, nullptr, nullptr};
        GR_BindTargets(targets, s_display.screenDepth);
        s_frame.stats.frameBegun = true;
        DebugOverlay_FrameStart();
    }
    Profiler_EndScope();
    return true;
}

bool End_Frame(bool present)
{
    if (!GR_HasDevice())
        return false;
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_EndFrame);
    if (s_frame.stats.frameBegun) {
        // The overlay is closed before the flush, so what it adds to the batch still belongs to
        // this frame.
        if (g_GRHooks.overlayFrameEnd != nullptr)
            g_GRHooks.overlayFrameEnd();
        else
            DebugOverlay_CloseFrame();
        ProfilerScope timed(ProfilerKind_Section, ProfilerSection_GraphicsFlush);
        GR_FlushBatch();
        GR_EndBatchFrame();
        s_frame.stats.frameBegun = false;
    }
    if (present) {
        const int64_t start = Clock_GetMicroseconds();
        GR_Present();
        // The pacing wait happens inside GR_Present and is taken out again. If the call took 18000
        // microseconds and 15000 of them were pacing, 3000 are recorded. The lower bound of 0
        // keeps the figure from going negative.
        s_frame.stats.presentingMicroseconds = std::max<int64_t>(0, Clock_GetMicroseconds() - start -
                                                                        s_frame.stats.pacingMicroseconds);
    } else {
        // A frame that is not shown is still paced, so the game does not run faster while it skips
        // presents.
        GR_WaitForVBlank();
        s_frame.stats.presentingMicroseconds = 0;
    }
    Profiler_EndScope();
    return true;
}

void GR_ShowWindowOnce()
{
    if (s_display.shownOnce)
        return;
    // Set before the loop, because the message pump may lead back here and would otherwise start
    // the passes again.
    s_display.shownOnce = true;
    // A bordered window gets ten rounds of showing and pumping messages, a borderless one a single
    // round. The window is tested on each round, since the pump runs other code in between.
    const int passes = (s_display.flags & kGRDisplay_Borderless) != 0 ? 1 : 10;
    for (int i = 0; i < passes && s_display.window != nullptr; ++i) {
        SDLWindow_Show(s_display.window);
        if (ClockMessagePump pump = Clock_GetMessagePump())
            pump();
    }
}

// The order matters: the window is shown, the screen target is copied to the back buffer, and then
// the swap chain presents. The refresh rate is looked up afterwards.
void GR_Present()
{
    if (!GR_HasDevice())
        return;
    GR_ShowWindowOnce();
    GR_CopyScreenToBackBuffer();
    GR_PresentSwapChain();

    // Refresh rate: the display the window is on, when it says.
    if (s_display.window == nullptr)
        return;
    const int display = SDLWindow_GetDisplayIndex(s_display.window);
    // Waits measured on another display say nothing about this one, so the history is emptied and
    // vblank timing gets a new try.
    if (display != s_frame.lastDisplay) {
        s_frame.lastDisplay = display;
        s_frame.stats.vsyncTimingFailed = false;
        ResetHistory();
    }
    if (const int refresh = SDLDisplay_GetRefreshRate(display); refresh != 0) {
        const float rate = float(refresh);
        // Differences within one percent are ignored. A stored 59.94 is kept when the display
        // reports 60, since 60 is below 60.54, while 144 replaces it.
        if (rate > s_frame.stats.refreshRate * 1.01f || rate * 1.01f < s_frame.stats.refreshRate)
            s_frame.stats.refreshRate = rate;
    }
    // Presents cannot be seen faster than the compositor's rate: with a bound of 60, a display of
    // 144 Hz is treated as 60.
    if (s_frame.compositorRate <= s_frame.stats.refreshRate)
        s_frame.stats.refreshRate = s_frame.compositorRate;
}

void GR_CopyScreenToBackBuffer()
{
    CDevTexture* screen = s_display.screenTarget;
    CDevTexture* back = g_GRDevice.swapChain->GetBackBuffer();
    if (screen == nullptr || back == nullptr)
        return;
    // Flushed even when no copy follows, because the batch may still hold the frame's last draws.
    GR_FlushBatch();
    if (screen == back)
        return;
    // The screen target is made at the drawable size, the back buffer at the swap-chain size: the
    // overlapping part is copied pixel for pixel.
    g_GRDevice.context->CopySubresourceRegion(back, 0, 0, screen, nullptr);
}

void GR_PresentSwapChain()
{
    // Cleared before the early return, since End_Frame subtracts it whether or not a wait took
    // place.
    s_frame.stats.pacingMicroseconds = 0;
    // At a countdown of 1 the display is about to be reset, so this present is skipped.
    if (g_GRFrameInputs.displayResetCountdown == 1)
        return;
    int interval;
    if (g_GRFrameInputs.timingMethod == kGRTiming_VSyncCounting && !s_frame.stats.vsyncTimingFailed) {
        const int64_t start = Clock_GetMicroseconds();
        const bool noWait = GR_WaitForVBlank();
        s_frame.stats.pacingMicroseconds = Clock_GetMicroseconds() - start;
        // In this mode the vsync setting plays no part. A late frame with a vblank count of 1
        // still presents with interval 1, while a count of 0 makes the wait return true at once
        // and gives interval 0.
        interval = !noWait || g_GRFrameInputs.vblankCount != 0 ? 1 : 0;
    } else
        interval = s_display.vsync ? 1 : 0;

    s_frame.stats.lastSyncInterval = interval;
    ++s_frame.stats.presents;
    const DevResult result = g_GRDevice.swapChain->Present(interval);
    switch (result) {
    case DevResult::Ok: break;
    case DevResult::DeviceRemoved:
    case DevResult::DeviceReset:
        // The report comes before the recovery, because GR_CreateDevice clears the lost flag that
        // the report may set.
        GR_CheckResult(result, "g_SwapChain->Present", __FILE__, __LINE__);
        GR_RecoverDevice();
        break;
    case DevResult::InvalidCall: {
        // Handled only with keyboard focus: the swap chain and screen target are made again at the
        // stored size, then a pause of one second keeps a lasting failure from being retried on
        // every frame.
        if (SDLWindow_HasKeyboardFocus(s_display.window)) {
            GR_CreateSwapChain(s_display.window, s_display.swapWidth, s_display.swapHeight, s_display.flags);
            MakeScreenTarget();
            Clock_Sleep(1000000, false);
        }
        break;
    }
    case DevResult::Failed: GR_CheckResult(result, "g_SwapChain->Present", __FILE__, __LINE__); break;
    }
}

// Watches for vblank waits that run too long. The limit is 1.1 times the refresh period: at 60 Hz
// the period is about 16667 microseconds, so a wait above about 18333 counts as long. Ten long
// waits among those kept switch the game to sleep-based timing.
void GR_RecordVBlankWait(int64_t duration)
{
    const double period = s_frame.stats.refreshRate > 0.0f ? 1000000.0 / s_frame.stats.refreshRate : 0.0;
    const double limit = 1.1 * period;
    const int next = (s_frame.write + 1) % 60;
    // The ring is full when the next write position meets the oldest, so it holds at most 59
    // waits. The oldest is taken out of the count before its place is given up.
    if (next == s_frame.oldest) {
        if (double(s_frame.history[s_frame.oldest]) > limit)
            --s_frame.longCount;
        s_frame.oldest = (s_frame.oldest + 1) % 60;
    }
    s_frame.history[s_frame.write] = duration;
    if (double(duration) > limit)
        ++s_frame.longCount;
    s_frame.write = next;
    if (s_frame.longCount >= 10) {
        g_DebugConsole->Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
        // From now on GR_PresentSwapChain uses the plain vsync setting, until the display or the
        // mode changes.
        s_frame.stats.vsyncTimingFailed = true;
        ResetHistory();
    }
}

// Sleeps away what is left of the frame. True means that no wait was needed, because the vblank
// count is 0, there is no target rate or the frame is late. False means that it slept, or that a
// display reset is about to happen.
bool GR_WaitForVBlank()
{
    const int64_t now = Clock_GetMicroseconds();
    // The first call has no earlier time to measure from, so it counts as if the frame had just
    // begun.
    if (s_frame.lastPacing < 0)
        s_frame.lastPacing = now;
    bool result;
    // A rate of 0 or less has no frame time to pace to.
    const double fps = g_GRFrameInputs.targetFps;
    const int64_t target = fps > 0.0 ? int64_t(1000000.0 / fps) : 0;
    if (g_GRFrameInputs.displayResetCountdown == 1)
        result = false;
    else if (g_GRFrameInputs.vblankCount <= 0 || target <= 0)
        result = true;
    else if (now - s_frame.lastPacing >= target)
        result = true; // late: neither sleep nor wait
    else {
        // Wakes 1500 microseconds early to leave time for the present. At 60 fps the target is
        // 16666, so with 4000 already used it sleeps 11166. With 16000 used the result would be
        // negative and becomes 0. At very low rates one call sleeps for a second at most.
        const int64_t budget = std::clamp<int64_t>(target - 1500 - (now - s_frame.lastPacing), 0, 1000000);
        if (g_GRHooks.frameWait != nullptr)
            g_GRHooks.frameWait(budget);
        else
            Clock_Sleep(budget, true);
        // If the output cannot wait for vblanks, the failure is noted here, and the next present
        // uses the plain vsync setting.
        if (!GR_HasDevice() || !g_GRDevice.swapChain->CanWaitForVBlank()) {
            g_DebugConsole->Output(
                "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
            s_frame.stats.vsyncTimingFailed = true;
            ResetHistory();
        }
        result = false;
    }
    // Taken after the sleep, so the next frame is measured from the end of this wait.
    s_frame.lastPacing = Clock_GetMicroseconds();
    return result;
}

// Clears the bound targets: flag 1 is colour and flag 2 is depth, and other bits are dropped. If
// the viewport covers the whole first target, the device's own clear is used. Otherwise a quad is
// drawn, because a device clear ignores the viewport.
void GR_Clear(uint32_t colour, float depth, int, uint32_t flags)
{
    flags &= 3;
    if (!GR_HasDevice() || flags == 0)
        return;
    // Draws issued before the clear have to land before it, or they would appear on top of the
    // cleared picture.
    GR_FlushBatch();
    CDeviceContext* context = g_GRDevice.context;

    // The targets: the bound set, or the back buffer with the screen's depth.
    CDevTexture* targets[4] = {};
    // Empty slots are squeezed out here, so the loops below meet only real textures. With nothing
    // bound, the back buffer is the single target.
    uint32_t count = 0;
    for (CDevTexture* target : s_display.targets)
        if (target != nullptr)
            targets[count++] = target;
    CDevTexture* depthTarget = s_display.depthTarget;
    if (count == 0) {
        targets[count++] = g_GRDevice.swapChain->GetBackBuffer();
        depthTarget = s_display.depthTarget;
    }
    const int width = targets[0]->GetDesc().width, height = targets[0]->GetDesc().height;
    float rgba[4];
    ColourOf(colour, rgba);
    int v[4];
    GR_GetViewport(&v[0], &v[1], &v[2], &v[3]);

    // A viewport of 0, 0, 640, 360 on a 1280 x 720 target takes the quad path, and 0, 0, 1280, 720
    // the direct one.
    if (v[0] != 0 || v[1] != 0 || v[2] != width || v[3] != height) {
        // Only the viewport: a quad in the clear colour, at the clear depth.
        if (s_clear.vertex == nullptr || s_clear.pixel == nullptr)
            return;
        const float constants[8] = {rgba[0], rgba[1], rgba[2], rgba[3], depth, 0, 0, 0};
        context->UpdateSubresource(s_clear.constants, 0, nullptr, constants, 0);
        DevBlendDesc blendDesc = Dev_DefaultBlendDesc();
        // With only depth requested, a write mask of 0 keeps the quad from touching the colour.
        blendDesc.writeMask = (flags & 1) != 0 ? DevColourWrite_All : 0;
        DevDepthStencilDesc depthDesc = Dev_DefaultDepthStencilDesc();
        depthDesc.depthEnable = (flags & 2) != 0 && depthTarget != nullptr;
        // The quad has to replace whatever depth is there, so its depth test passes everywhere.
        depthDesc.depthFunc = DevComparison::Always;
        CDevBlendState* blend = g_GRDevice.device->CreateBlendState(blendDesc);
        CDevDepthStencilState* depthState = g_GRDevice.device->CreateDepthStencilState(depthDesc);
        const float factor[4] = {0, 0, 0, 0};
        context->SetBlendState(blend, factor, 0xFFFFFFFF);
        context->SetDepthStencilState(depthState, 0);
        context->SetRasterizerState(s_clear.rasterizer);
        context->SetVertexShader(s_clear.vertex);
        context->SetPixelShader(s_clear.pixel);
        // No vertex layout is needed, since the shader works out the corners from the vertex
        // number.
        context->SetInputLayout(nullptr);
        context->SetVSConstantBuffers(0, 1, &s_clear.constants);
        context->SetPSConstantBuffers(0, 1, &s_clear.constants);
        context->SetPrimitiveTopology(DevTopology::TriangleStrip);
        // Each target gets its own pass, because the pixel shader writes a single output.
        for (uint32_t i = 0; i < count; ++i) {
            context->SetRenderTargets(1, &targets[i], depthTarget);
            context->Draw(4, 0);
        }
        // Put back what the quad replaced: the targets here, the rest at the next flush.
        GR_BindTargets(s_display.targets, s_display.depthTarget);
        // Both states were made for this clear alone. They are destroyed after the last draw that
        // uses them.
        g_GRDevice.device->Destroy(blend);
        g_GRDevice.device->Destroy(depthState);
        // The state objects and the constant buffers of slot 0 are bound again at the next
        // flush; whoever draws next binds its shaders again.
        g_StateManager.dirty |= 0x3FFE | kSMDirty_Matrices;
        ++g_GRShaderBindingSerial;
    } else {
        if ((flags & 1) != 0) {
            for (uint32_t i = 0; i < count; ++i)
                context->ClearRenderTarget(targets[i], rgba);
            s_frame.stats.lastClearColour = colour;
        }
        if ((flags & 2) != 0 && depthTarget != nullptr)
            context->ClearDepthStencil(depthTarget, DevClear_Depth | DevClear_Stencil, 1.0f, 0);
    }
    ++s_frame.stats.clears;
}
