#pragma once
// The renderer's device and display: starts and stops the device layer (Backend/Device) for the
// game window, keeps the swap chain, the screen render target every frame is drawn into, the
// display sizes and modes, multisampling and vertical sync, and recovers from a device loss.
// The frame functions (Start_Frame, End_Frame, presentation, vertical-blank pacing, GR_Clear)
// live here too. Main thread only.

#include <cstdint>

#include "Backend/Device/Device.h"

class CSDLWindow;

// ---- the device ----

struct GRDevice
{
    CDevice* device;
    CDeviceContext* context;
    CSwapChain* swapChain;
};
extern GRDevice g_GRDevice;
// The device exists (start-up found one and no loss has taken it).
bool GR_HasDevice();
// Gives the device to the whole renderer: the device layer's set here, the primitive batch and
// the textures module (null: none). Device creation, loss and release go through here.
void GR_SetDevice(CDevice* device, CDeviceContext* context, CSwapChain* swapChain);

// The back-end GR_D3D_Init and the recovery use: OpenGL, or the recording back-end for headless
// runs and tests. Set before start-up. `record`: the recording back-end lists its calls (tests);
// headless runs turn it off so that the list does not grow for the whole run.
void GR_SetDeviceBackend(DeviceBackend backend, bool record = true);
DeviceBackend GR_GetDeviceBackend();

// Display flags of the game header that the renderer reads.
enum GRDisplayFlags : uint32_t
{
    kGRDisplay_Fullscreen = 0x1,
    kGRDisplay_VSync = 0x2,
    kGRDisplay_Interpolate = 0x8,
    kGRDisplay_KeepAspect = 0x10,
    kGRDisplay_Borderless = 0x4000,
};

// Start-up: the render size, the device, swap chain and device resources, default state, a clear.
// False when the desktop's colour depth is neither 16 nor 32 bits.
bool GR_D3D_Init(CSDLWindow* window, int width, int height, uint32_t flags);
bool GR_InitDisplay(CSDLWindow* window, int width, int height, uint32_t flags);
// Creates device, context and swap chain of the chosen back-end; logs which one is used.
void GR_CreateDevice();
// Creates or resizes the swap chain, binds its back buffer with the viewport over it and clears
// it to opaque black.
void GR_CreateSwapChain(CSDLWindow* window, int width, int height, uint32_t flags);
bool GR_ResetDisplay();
void GR_ApplyDisplayMode();
void GR_ApplyPendingWindowSize();
void GR_SetPendingWindowSize(int width, int height);
void GR_SetFullscreen(bool fullscreen);

void GR_SetRenderSize(int width, int height);
void GR_GetRenderSize(int* width, int* height);
int GR_GetDrawableWidth();
int GR_GetDrawableHeight();
int GR_GetDesktopWidth();
int GR_GetDesktopHeight();
void GR_GetSwapChainSize(int* width, int* height);
bool GR_IsFullscreenAchieved();

// ---- display modes (through SDL) ----

struct DisplayMode
{
    int width;
    int height;
    int frequency;
    int bitsPerPixel;
};
int Display_GetModeCount();
bool Display_GetMode(int index, DisplayMode* mode);
int Display_GetColourDepth();
int Display_GetFrequency();
// Desktop modes cannot be changed under SDL; a mode is applied as the fullscreen mode of the
// game window. Values of 0 or less leave that field as it is. True when a listed mode matches.
bool Display_SetMode(int width, int height, int frequency, int bitsPerPixel);
bool Display_SetSize(int width, int height);
bool Display_SetFrequency(int frequency);
bool Display_SetColourDepth(int bitsPerPixel);
bool Display_TestMode(int width, int height, int frequency, int bitsPerPixel);
int Display_GetMouseX();
int Display_GetMouseY();
void Display_SetMouse(int x, int y);

// ---- multisampling, vertical sync ----

// A supported power of two (2, 4, 8, 16) becomes the level; anything else turns it off (0).
void GR_SetMultisampling(int level);
int GR_GetMultisampling();
uint32_t GR_GetSupportedMultisampling();
void GR_SetVSync(bool on);
bool GR_GetVSync();
bool GR_ShadersSupported();
int GR_GetMaxTextureSize();

// ---- failures and device loss ----

// Reports a failed device call: "Win32 function failed: HRESULT: 0x%x..." in the game's message
// box (the debug console without one). Silent after a device loss until a device is made again.
void GR_CheckResult(DevResult result, const char* call, const char* file, int line);
// The code a result stands for in the report (0 for Ok).
uint32_t GR_ResultCode(DevResult result);
bool GR_IsDeviceLost();
void GR_RecoverDevice();
// Graphics shutdown: the white texture entry, every surface, every script vertex buffer, then
// GR_D3D_Release. Start-up may follow again.
void GR_D3D_Shutdown();
void GR_D3D_Release();
void GR_BeforeModalDialog();

// The texture id of the renderer's 1 x 1 opaque white entry, made at start-up for untextured
// drawing that needs an id; -1 before start-up and after shutdown.
int GR_GetWhiteTextureEntry();

// ---- render targets ----

// The screen render target (drawable-limit size) and its depth-stencil companion.
CDevTexture* GR_GetScreenTarget();
CDevTexture* GR_GetScreenDepth();
// The render-target set the renderer draws to: up to four colour targets and a depth target;
// no colour target means the back buffer. The render-target stack of the surfaces module is
// built on it.
void GR_BindTargets(CDevTexture* const colour[4], CDevTexture* depth);
void GR_GetTargets(CDevTexture* colour[4], CDevTexture** depth);

// ---- frames ----

// What the frame loop decides, read by the presentation.
enum GRTimingMethod
{
    kGRTiming_VSyncCounting = 0,
    kGRTiming_SleepBased = 1,
};
struct GRFrameInputs
{
    double targetFps;          // frames per second the loop aims for (60)
    int vblankCount;           // vertical blanks to wait per frame; 0 = no pacing by them
    int timingMethod;          // GRTimingMethod
    int displayResetCountdown; // 1: a display reset happens this frame
};
extern GRFrameInputs g_GRFrameInputs;

bool Start_Frame();
bool End_Frame(bool present);
void GR_Present();
void GR_ShowWindowOnce();
void GR_CopyScreenToBackBuffer();
void GR_PresentSwapChain();
bool GR_WaitForVBlank();
// colour 0xAABBGGRR; flags 1 colour, 2 depth and stencil.
void GR_Clear(uint32_t colour, float depth, int stencil, uint32_t flags);

struct GRFrameStats
{
    int framesBegun;
    bool frameBegun;
    bool parity;
    float refreshRate;
    bool vsyncTimingFailed;
    int64_t pacingMicroseconds;
    int64_t presentingMicroseconds;
    int clears;
    uint32_t lastClearColour;
    int lastSyncInterval;
    int presents;
};
const GRFrameStats& GR_GetFrameStats();
// The vertical-blank wait history: a wait time of `microseconds` as measured now (tests drive
// the watchdog through it).
void GR_RecordVBlankWait(int64_t microseconds);
void GR_SetRefreshRate(float hz);
