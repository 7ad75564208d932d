// The display, surface, texture and screen-save built-ins, the surface drawing built-ins, and
// the GUI-size and application-surface built-ins.

#include "Function/Function_Display.h"

#include <cmath>
#include <cstdio>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_PNG.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"

namespace {

// As a blend colour, white multiplies every channel by one and so leaves the surface's own colours
// unchanged.
constexpr uint32_t kWhite = 0xFFFFFF;
// Largest side F_SurfaceResize accepts, 8192 itself included.
constexpr int kSurfaceMaxSide = 8192;
constexpr const char* kNoSurface = "Trying to use non-existing surface.";

inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }
// Keeps the bit pattern of the 32-bit integer, so a negative argument such as -1 becomes
// 0xFFFFFFFF.
inline uint32_t C(const RValue* args, int i) { return uint32_t(Arg_ToInt32(args, i)); }
inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }
// Answers with the real 1 or 0, where F_SurfaceExists returns a value of boolean kind. Scripts can
// tell the two apart by type.
inline void SetBool01(RValue* result, bool b) { *result = RValue_MakeReal(b ? 1.0 : 0.0); }

// numbers must hold at least count values, since the callback indexes it without a check.
void SetRealArray(RValue* result, const double* numbers, int32_t count)
{
    Array_SetRealResult(result, count, [numbers](int32_t i) { return numbers[i]; });
}

// A texture or page-entry handle as scripts hold it: a pointer value or a number.
int64_t ArgHandle(const RValue* args, int i)
{
    if (args[i].Kind() == VALUE_PTR)
        return int64_t(RValue_ToPtr(&args[i]));
    const double x = Arg_ToReal(args, i);
    // The limits sit just inside the int64_t range of about 9.22e18, so the cast is always
    // defined. NaN fails both comparisons and, like any number too large, becomes -1, the handle
    // for nothing.
    return x > -9.2e18 && x < 9.2e18 ? int64_t(x) : -1;
}

// The debugger link hears about surfaces of new-format games that do not ask for quiet output.
void PostSurfaceMessage(const char* text)
{
    if (g_DataFile.newFormat && g_GameHeader.quiet == 0)
        Game_PostDebuggerMessage(text, 4);
}

// Callers leave at once on false, so their result stays as it was after their LIBRARY_NEED_REAL
// line. Call it before any work that needs the surface.
bool SurfaceOrReport(int id)
{
    if (Surface_Exists(id))
        return true;
    Runtime_ReportError("%s", kNoSurface);
    return false;
}

// ---- display ------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DisplayGetWidth)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, GR_GetDesktopWidth());
}
LIBRARY_BUILTIN(F_DisplayGetHeight)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, GR_GetDesktopHeight());
}
LIBRARY_BUILTIN(F_DisplayGetColourDepth)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Display_GetColourDepth());
}
LIBRARY_BUILTIN(F_DisplayGetFrequency)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Display_GetFrequency());
}
// A desktop display is always landscape.
LIBRARY_BUILTIN(F_DisplayGetOrientation) { LIBRARY_NEED_REAL(0, 0.0); }
LIBRARY_BUILTIN(F_DisplayMouseGetX)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Display_GetMouseX());
}
LIBRARY_BUILTIN(F_DisplayMouseGetY)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Display_GetMouseY());
}
LIBRARY_BUILTIN(F_DisplayMouseSet)
{
    LIBRARY_NEED_REAL(2, 0.0);
    Display_SetMouse(I(args, 0), I(args, 1));
}

LIBRARY_BUILTIN(F_DisplaySetColourDepth)
{
    LIBRARY_NEED_REAL(1, 0.0);
    SetBool01(result, Display_SetColourDepth(I(args, 0)));
    // The reset follows whether or not the change was accepted; the script learns the outcome from
    // the result stored before it. The other display_set_ functions that change the mode work the
    // same way.
    GR_ResetDisplay();
}
LIBRARY_BUILTIN(F_DisplaySetFrequency)
{
    LIBRARY_NEED_REAL(1, 0.0);
    SetBool01(result, Display_SetFrequency(I(args, 0)));
    GR_ResetDisplay();
}
LIBRARY_BUILTIN(F_DisplaySetSize)
{
    LIBRARY_NEED_REAL(2, 0.0);
    SetBool01(result, Display_SetSize(I(args, 0), I(args, 1)));
    GR_ResetDisplay();
}
LIBRARY_BUILTIN(F_DisplaySetAll)
{
    LIBRARY_NEED_REAL(4, 0.0);
    SetBool01(result, Display_SetMode(I(args, 0), I(args, 1), I(args, 2), I(args, 3)));
    GR_ResetDisplay();
}
LIBRARY_BUILTIN(F_DisplayTestAll)
{
    LIBRARY_NEED_REAL(4, 0.0);
    // Only asks about the mode, so unlike F_DisplaySetAll no GR_ResetDisplay follows.
    SetBool01(result, Display_TestMode(I(args, 0), I(args, 1), I(args, 2), I(args, 3)));
}
// (antialiasing level, vsync): the level stays only when the device supports it; the display
// is reset at the next frame.
LIBRARY_BUILTIN(F_DisplayReset)
{
    LIBRARY_NEED_REAL(2, 0.0);
    GR_SetMultisampling(I(args, 0));
    GR_SetVSync(Arg_ToBool(args, 1));
    // Only a countdown is set here, so the reset happens after both settings are stored and not in
    // the middle of the running script.
    g_GameWindow.resetCountdown = 1;
}
LIBRARY_BUILTIN(F_DisplayGetSleepMargin)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Clock_GetSleepMargin());
}
LIBRARY_BUILTIN(F_DisplaySetSleepMargin)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Clock_SetSleepMargin(I(args, 0));
}
// Scripts number the methods 0 sleeping, 1 counting vertical blanks.
LIBRARY_BUILTIN(F_DisplayGetTimingMethod)
{
    LIBRARY_NEED_REAL(0, 0.0);
    // Any timing method other than vertical-blank counting is reported as 0.
    SetBool01(result, g_GRFrameInputs.timingMethod == kGRTiming_VSyncCounting);
}
LIBRARY_BUILTIN(F_DisplaySetTimingMethod)
{
    LIBRARY_NEED_REAL(1, 0.0);
    // Numbers other than 0 and 1 match neither branch and leave the current method in force.
    const int32_t method = I(args, 0);
    if (method == 0)
        g_GRFrameInputs.timingMethod = kGRTiming_SleepBased;
    else if (method == 1)
        g_GRFrameInputs.timingMethod = kGRTiming_VSyncCounting;
}
// display_set_ui_visibility, display_set_windows_alternate_sync.
LIBRARY_BUILTIN(F_DisplayNothing) { LIBRARY_NEED_REAL(1, 0.0); }

// ---- surfaces -----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_SurfaceCreate)
{
    LIBRARY_NEED_REAL(2, 0.0);
    const int32_t width = I(args, 0), height = I(args, 1);
    // Zero is tested before negative, so 0 x -5 is reported as a zero side. Only the negative case
    // stores -1 as the result.
    if (width == 0 || height == 0) {
        Runtime_ReportError("Can't create a surface with either a width or height of 0");
        return;
    }
    if (width < 0 || height < 0) {
        Runtime_ReportError("Can't create a surface with a negative width or height (%d x %d)", width, height);
        SetReal(result, -1.0);
        return;
    }
    const int id = Surface_Create(width, height, -1);
    // A failed creation hands its negative id to the script, and the debugger message is skipped.
    // F_SurfaceFree ignores such ids, so a script may free what it got without checking.
    SetReal(result, id);
    if (id >= 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Create %ix%i surface (id %i)", width, height, id);
        PostSurfaceMessage(text);
    }
}

LIBRARY_BUILTIN(F_SurfaceCreateExt)
{
    LIBRARY_NEED_REAL(3, 0.0);
    Runtime_ReportError("surface_create_ext() not supported");
    // The call never creates anything; -1 lets scripts that test the id see the failure.
    SetReal(result, -1.0);
}

LIBRARY_BUILTIN(F_SurfaceFree)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const int32_t id = I(args, 0);
    if (id < 0)
        return;
    // This test has to come before Surface_Free: a surface freed while still on the target stack
    // would leave the stack naming a target that is gone.
    if (Surface_IsTargetInUse(id)) {
        Runtime_ReportError("Surface in use via surface_set_target(). It can not be freed until it has been removed "
                            "from the surface stack.");
        return;
    }
    Surface_Free(id, false);
    char text[64];
    std::snprintf(text, sizeof text, "Free surface (id %i)", id);
    PostSurfaceMessage(text);
}

LIBRARY_BUILTIN(F_SurfaceExists)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakeBool(Surface_Exists(I(args, 0)));
}
LIBRARY_BUILTIN(F_SurfaceGetWidth)
{
    LIBRARY_NEED_REAL(1, 0.0);
    SetReal(result, Surface_GetWidth(I(args, 0)));
}
LIBRARY_BUILTIN(F_SurfaceGetHeight)
{
    LIBRARY_NEED_REAL(1, 0.0);
    SetReal(result, Surface_GetHeight(I(args, 0)));
}
// The texture number is returned as a pointer value, which is why ArgHandle accepts pointers as
// well as numbers when a script passes it back to the texture built-ins.
LIBRARY_BUILTIN(F_SurfaceGetTexture)
{
    LIBRARY_NEED_REAL(1, 0.0);
    *result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(Surface_GetTexture(I(args, 0)))));
}
LIBRARY_BUILTIN(F_SurfaceGetTarget)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetReal(result, Surface_GetTarget());
}
LIBRARY_BUILTIN(F_SurfaceGetTargetExt)
{
    LIBRARY_NEED_REAL(1, 0.0);
    SetReal(result, Surface_GetTargetExt(I(args, 0)));
}
LIBRARY_BUILTIN(F_SurfaceSetTarget)
{
    LIBRARY_NEED_REAL(1, 0.0);
    // The plain form is the extended one with target index 0. Each successful push needs a
    // matching surface_reset_target, and until then F_SurfaceFree refuses to free the surface.
    SetBool01(result, Surface_PushTarget(0, I(args, 0)));
}
LIBRARY_BUILTIN(F_SurfaceSetTargetExt)
{
    LIBRARY_NEED_REAL(2, 0.0);
    // A negative index turns into a very large unsigned one; the range check is left to
    // Surface_PushTarget.
    SetBool01(result, Surface_PushTarget(uint32_t(I(args, 0)), I(args, 1)));
}
LIBRARY_BUILTIN(F_SurfaceResetTarget)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetBool01(result, Surface_PopTarget());
}

LIBRARY_BUILTIN(F_SurfaceResize)
{
    LIBRARY_NEED_REAL(3, 0.0);
    const int32_t id = I(args, 0), width = I(args, 1), height = I(args, 2);
    // Sizes are checked before the id, so a bad size is reported first even when the surface does
    // not exist. Valid sides run from 1 to 8192.
    if (width < 1 || width > kSurfaceMaxSide || height < 1 || height > kSurfaceMaxSide) {
        Runtime_ReportError("Invalid surface dimensions");
        return;
    }
    // This branch comes before the existence test, so the request is accepted even while the
    // application surface is not there. The 1 returned means the request was noted; the size is
    // not changed yet.
    if (id == g_ApplicationSurfaceId) {
        // The frame resizes the application surface when it starts.
        RoomDraw_RequestAppSurfaceResize(width, height);
        SetReal(result, 1.0);
        return;
    }
    if (!Surface_Exists(id)) {
        Runtime_ReportError("Surface does not exist");
        return;
    }
    // A failed resize returns without setting a result or posting a message.
    if (!Surface_Resize(id, width, height))
        return;
    SetReal(result, 1.0);
    char text[96];
    std::snprintf(text, sizeof text, "Resize surface to %ix%i (id %i)", width, height, id);
    PostSurfaceMessage(text);
}

LIBRARY_BUILTIN(F_SurfaceDepthDisable)
{
    LIBRARY_NEED_REAL(1, 0.0);
    // The script's flag says "disable" while the stored setting says "enabled", so it is negated
    // here and again in F_SurfaceGetDepthDisable.
    Texture_SetSurfaceDepth(!Arg_ToBool(args, 0));
}
LIBRARY_BUILTIN(F_SurfaceGetDepthDisable)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetBool01(result, !Texture_GetSurfaceDepth());
}

// One pixel of a surface as 0xAABBGGRR; 0 when it cannot be read.
uint32_t SurfacePixel(int id, int x, int y)
{
    if (!GR_HasDevice())
        return 0;
    // The surface leads to a texture number and that to the GPU texture. A surface with no GPU
    // texture reads as 0, the same value as a transparent black pixel.
    GRTexture* texture = Texture_GetGPUTexture(Surface_GetTexture(id));
    if (texture == nullptr)
        return 0;
    // Drawing is batched, so quads still waiting must reach the surface first; otherwise the pixel
    // read would show its state before them.
    GR_FlushBatch();
    uint32_t* pixel = GR_Texture_ReadPixels(texture, x, y, 1, 1);
    const uint32_t value = pixel != nullptr ? pixel[0] : 0;
    // The buffer from GR_Texture_ReadPixels belongs to this function, so the value is copied out
    // before it is released.
    MM_FREE(pixel);
    return value;
}

LIBRARY_BUILTIN(F_SurfaceGetPixelExt)
{
    LIBRARY_NEED_REAL(3, 0.0);
    const int32_t id = I(args, 0);
    if (SurfaceOrReport(id))
        SetReal(result, SurfacePixel(id, I(args, 1), I(args, 2)));
}

LIBRARY_BUILTIN(F_SurfaceGetPixel)
{
    LIBRARY_NEED_REAL(3, 0.0);
    const int32_t id = I(args, 0);
    // The mask drops the alpha byte: 0x80FF0000, a half-transparent blue, becomes 0xFF0000.
    if (SurfaceOrReport(id))
        SetReal(result, SurfacePixel(id, I(args, 1), I(args, 2)) & 0xFFFFFFu);
}

// Copies a rectangle of the source surface's texture to (x, y) of the destination by drawing it
// there as a quad, with depth test, alpha test and blending off so that every byte arrives as
// it was. A surface copied onto itself goes through a copy of the rectangle first: a texture
// cannot be read while it is being drawn into.
void CopyRegion(int destination, float x, float y, int source, int left, int top, int width, int height)
{
    CSurface* from = Surface_FindById(source);
    // Both surfaces are checked before any size, so a missing surface is reported even when the
    // rectangle is empty. Empty or oversized rectangles and a missing device end the copy
    // silently.
    if (!Surface_Exists(destination) || from == nullptr) {
        Runtime_ReportError("%s", kNoSurface);
        return;
    }
    if (width <= 0 || height <= 0 || width > kGRMaxTextureSize || height > kGRMaxTextureSize || !GR_HasDevice())
        return;
    int texture = from->texture;
    int temporary = -1;
    if (source == destination) {
        GRTexture* gpu = Texture_GetGPUTexture(texture);
        if (gpu == nullptr)
            return;
        // The surface may have quads waiting in the batch; they must be drawn before its pixels
        // are read, or the copy would lack them.
        GR_FlushBatch();
        uint32_t* pixels = GR_Texture_ReadPixels(gpu, left, top, width, height);
        if (pixels == nullptr)
            return;
        // Four bytes per pixel, so a 64 x 32 rectangle passes 8192 bytes. The sides were limited
        // to kGRMaxTextureSize above, before this multiplication.
        temporary = Texture_CreateFromPixels(width, height, pixels, uint32_t(width) * uint32_t(height) * 4u);
        MM_FREE(pixels);
        if (temporary < 0)
            return;
        texture = temporary;
        // The temporary texture holds only the rectangle, so the part to draw now starts at its
        // own corner and no longer at the position within the surface.
        left = top = 0;
    }
    // If the target cannot be set, nothing is drawn, but control still reaches the release of the
    // temporary texture below.
    if (Surface_PushTarget(0, destination)) {
        // Push and Pop bracket the three state changes so that the script's own depth, alpha-test
        // and blend settings are back after the copy.
        g_GPUState.Push();
        g_GPUState.SetRenderState(eGPURS_ZEnable, 0);
        g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 0);
        g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 0);
        // Scale 1, no rotation, white and full alpha mean one source pixel lands on one
        // destination pixel with its colour unchanged.
        Texture_DrawPartExt(texture, float(left), float(top), float(width), float(height), x, y, 1.0f, 1.0f, 0.0f,
                            kWhite, 1.0f);
        // The quad must be drawn before the state and the target are restored. Left in the batch,
        // it would come out later with blending possibly on and onto whatever target is then
        // current.
        GR_FlushBatch();
        g_GPUState.Pop();
        Surface_PopTarget();
    }
    // Comes after the flush because the queued quad reads from this texture until it has been
    // drawn.
    if (temporary >= 0)
        Texture_Free(temporary);
}

LIBRARY_BUILTIN(F_SurfaceCopy)
{
    LIBRARY_NEED_REAL(4, 0.0);
    const int32_t source = I(args, 3);
    // The source's size is read before its existence is known, which does no harm to the outcome:
    // CopyRegion reports a missing surface before it looks at the size.
    CopyRegion(I(args, 0), F(args, 1), F(args, 2), source, 0, 0, Surface_GetWidth(source), Surface_GetHeight(source));
}

LIBRARY_BUILTIN(F_SurfaceCopyPart)
{
    LIBRARY_NEED_REAL(8, 0.0);
    // Script order is destination, x, y, source, left, top, width, height. No clipping to the
    // source is done here.
    CopyRegion(I(args, 0), F(args, 1), F(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6), I(args, 7));
}

void SaveSurface(int id, const char* name, int x, int y, int width, int height)
{
    if (!SurfaceOrReport(id))
        return;
    uint32_t* pixels = Surface_CopyToBitmap(id, x, y, width, height);
    if (pixels == nullptr)
        return;
    // Alpha is written as the surface holds it, so the PNG can be partly transparent, unlike the
    // one from SaveScreen.
    write_png_file(name, pixels, width, height);
    MM_FREE(pixels);
}

LIBRARY_BUILTIN(F_SurfaceSave)
{
    LIBRARY_NEED_REAL(2, 0.0);
    const int32_t id = I(args, 0);
    // As in F_SurfaceCopy, the size is fetched first and the check for a missing surface follows
    // in the helper, which then ignores that size.
    SaveSurface(id, Arg_ToString(args, 1), 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

LIBRARY_BUILTIN(F_SurfaceSavePart)
{
    LIBRARY_NEED_REAL(6, 0.0);
    SaveSurface(I(args, 0), Arg_ToString(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5));
}

// ---- textures -----------------------------------------------------------------------------------

// The used fraction of a texture's width (height); 1 for a handle that names no texture.
LIBRARY_BUILTIN(F_TextureGetWidth)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const TextureEntry* entry = Texture_FindEntry(Texture_ResolveHandle(ArgHandle(args, 0)));
    // An image 300 wide on a texture 512 wide gives 300 / 512 = 0.586. An entry that exists but is
    // not in use counts as no texture and gives 1.
    SetReal(result, entry != nullptr && entry->inUse ? double(entry->width) * double(entry->invTextureWidth) : 1.0);
}

LIBRARY_BUILTIN(F_TextureGetHeight)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const TextureEntry* entry = Texture_FindEntry(Texture_ResolveHandle(ArgHandle(args, 0)));
    SetReal(result, entry != nullptr && entry->inUse ? double(entry->height) * double(entry->invTextureHeight) : 1.0);
}

LIBRARY_BUILTIN(F_TextureGetUVs)
{
    LIBRARY_NEED_REAL(1, 0.0);
    double uvs[8];
    const int64_t handle = ArgHandle(args, 0);
    // A handle of -1 is passed on as a null entry. TPageEntry_GetUVs has to fill all eight numbers
    // in that case too, because all of them are copied into the result.
    TPageEntry_GetUVs(handle != -1 ? TPageEntry_FromHandle(handle) : nullptr, uvs);
    SetRealArray(result, uvs, 8);
}

LIBRARY_BUILTIN(F_TextureGlobalScale)
{
    LIBRARY_NEED_REAL(1, 0.0);
    const double value = Arg_ToReal(args, 0);
    // The limit is 2 to the power 30, and the value must have no fraction. Testing the double
    // first keeps NaN, negative and huge values away from the cast; all of them become 0 and are
    // refused below.
    const bool whole = value >= 1.0 && value <= 1073741824.0 && std::floor(value) == value;
    const uint32_t scale = whole ? uint32_t(value) : 0u;
    // scale & (scale - 1) clears the lowest set bit, so it is zero only for powers of two: 8 & 7
    // is 0, while 6 & 5 is 4. Zero would pass that test and needs its own.
    if (scale == 0 || (scale & (scale - 1)) != 0) {
        Runtime_ReportError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    GR_SetTextureGlobalScale(int(scale));
}

LIBRARY_BUILTIN(F_TexturePreload)
{
    LIBRARY_NEED_REAL(1, 0.0);
    Texture_Preload(Texture_ResolveHandle(ArgHandle(args, 0)));
}
LIBRARY_BUILTIN(F_TextureSetPriority)
{
    LIBRARY_NEED_REAL(2, 0.0);
    Texture_SetPriority(Texture_ResolveHandle(ArgHandle(args, 0)), I(args, 1));
}

// ---- screen saves -------------------------------------------------------------------------------

// Reads the rectangle of the back buffer and saves it, opaque, as a PNG.
void SaveScreen(const char* name, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0 || !GR_HasDevice())
        return;
    uint32_t* pixels = GR_ReadScreenPixels(x, y, width, height);
    if (pixels == nullptr)
        return;
    // The count is formed in size_t, since the product of two int sides could overflow an int.
    const size_t count = size_t(width) * size_t(height);
    // Sets the alpha byte to 255 in each pixel; whatever alpha drawing left in the back buffer
    // would otherwise show up as transparency in the file.
    for (size_t i = 0; i < count; ++i)
        pixels[i] |= 0xFF000000u;
    write_png_file(name, pixels, width, height);
    MM_FREE(pixels);
}

LIBRARY_BUILTIN(F_ScreenSave)
{
    LIBRARY_NEED_REAL(1, 0.0);
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetDisplayRect(&left, &top, &right, &bottom);
    // The display rectangle comes as two corners, so width and height are differences. The saved
    // part is that rectangle and not the whole window.
    SaveScreen(Arg_ToString(args, 0), left, top, right - left, bottom - top);
}

LIBRARY_BUILTIN(F_ScreenSavePart)
{
    LIBRARY_NEED_REAL(5, 0.0);
    // 64-bit values keep the additions and subtractions below from overflowing, whatever 32-bit
    // numbers the script passes.
    int64_t x = I(args, 1), y = I(args, 2), width = I(args, 3), height = I(args, 4);
    // Cutting off the part left of the window must shorten the width too: x = -10 with width 50
    // becomes x = 0 with width 40. The top edge is treated alike.
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    const int64_t clientWidth = Window_GetClientWidth(), clientHeight = Window_GetClientHeight();
    // Trims the far edge: in a client area 640 wide, x = 600 with width 100 leaves 40. A start
    // beyond the edge gives a negative width, caught below.
    if (width > clientWidth - x)
        width = clientWidth - x;
    if (height > clientHeight - y)
        height = clientHeight - y;
    // A rectangle wholly outside the window ends here and no file is written.
    if (width <= 0 || height <= 0)
        return;
    SaveScreen(Arg_ToString(args, 0), int(x), int(y), int(width), int(height));
}

// ---- drawing surfaces ---------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DrawSurface)
{
    LIBRARY_NEED_REAL(3, 0.0);
    const int32_t id = I(args, 0);
    if (SurfaceOrReport(id))
        Surface_Draw(id, F(args, 1), F(args, 2));
}

LIBRARY_BUILTIN(F_DrawSurfaceExt)
{
    LIBRARY_NEED_REAL(8, 0.0);
    const int32_t id = I(args, 0);
    if (SurfaceOrReport(id))
        Surface_DrawExt(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

LIBRARY_BUILTIN(F_DrawSurfaceGeneral)
{
    LIBRARY_NEED_REAL(15, 0.0);
    const int32_t id = I(args, 0);
    if (!SurfaceOrReport(id))
        return;
    // Four colours, one for each corner, handed over as an array; the alpha in argument 14 applies
    // to the whole quad.
    const uint32_t colours[4] = {C(args, 10), C(args, 11), C(args, 12), C(args, 13)};
    Surface_DrawGeneral(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                        F(args, 8), F(args, 9), colours, F(args, 14));
}

// The part operation reports a missing surface itself; a surface that exists and still cannot
// be drawn (its texture gone) is reported here.
void DrawPart(const RValue* args, float xScale, float yScale, uint32_t colour, float alpha)
{
    // Arguments 0 to 6 mean the same in both part built-ins and are read here; scale, colour and
    // alpha come from the caller, since only the extended form takes them from the script.
    const int32_t id = I(args, 0);
    if (!Surface_DrawPart(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), xScale, yScale,
                          colour, alpha) &&
        Surface_Exists(id))
        Runtime_ReportError("%s", kNoSurface);
}

LIBRARY_BUILTIN(F_DrawSurfacePart)
{
    LIBRARY_NEED_REAL(7, 0.0);
    // The short form draws at scale 1 in white, with the alpha the script has set for drawing in
    // general.
    DrawPart(args, 1.0f, 1.0f, kWhite, Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSurfacePartExt)
{
    LIBRARY_NEED_REAL(11, 0.0);
    DrawPart(args, F(args, 7), F(args, 8), C(args, 9), F(args, 10));
}

LIBRARY_BUILTIN(F_DrawSurfaceStretched)
{
    LIBRARY_NEED_REAL(5, 0.0);
    const int32_t id = I(args, 0);
    // With no colour or alpha arguments, the quad is white and takes the current drawing alpha;
    // the extended form replaces both.
    if (SurfaceOrReport(id))
        Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), kWhite, Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSurfaceStretchedExt)
{
    LIBRARY_NEED_REAL(7, 0.0);
    const int32_t id = I(args, 0);
    if (SurfaceOrReport(id))
        Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}

// Tiles over the whole current room; nothing without one.
void DrawTiled(const RValue* args, float xScale, float yScale, uint32_t colour, float alpha)
{
    const int32_t id = I(args, 0);
    // The surface is tested first, so a missing one is reported even when there is no current
    // room. Without a room the call ends silently, as there is no area to tile.
    if (!SurfaceOrReport(id) || g_CurrentRoom == nullptr)
        return;
    Surface_DrawTiled(id, F(args, 1), F(args, 2), xScale, yScale, true, true, 0.0f, 0.0f, float(g_CurrentRoom->m_width),
                      float(g_CurrentRoom->m_height), colour, alpha);
}

LIBRARY_BUILTIN(F_DrawSurfaceTiled)
{
    LIBRARY_NEED_REAL(3, 0.0);
    DrawTiled(args, 1.0f, 1.0f, kWhite, Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSurfaceTiledExt)
{
    LIBRARY_NEED_REAL(7, 0.0);
    DrawTiled(args, F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}

// ---- GUI size and application surface ------------------------------------------------------------

// Unset GUI sides follow the application surface while it exists, else the window.
LIBRARY_BUILTIN(F_DisplayGetGUIWidth)
{
    LIBRARY_NEED_REAL(0, 0.0);
    const int32_t width = RoomDraw_GetGUIWidth();
    // Only negative values count as unset; a GUI width of 0 is returned as it is. The height is
    // decided separately, so one side may be set while the other follows the surface or window.
    if (width >= 0)
        SetReal(result, width);
    else if (Surface_Exists(g_ApplicationSurfaceId))
        SetReal(result, Surface_GetWidth(g_ApplicationSurfaceId));
    else
        SetReal(result, Window_GetClientWidth());
}

LIBRARY_BUILTIN(F_DisplayGetGUIHeight)
{
    LIBRARY_NEED_REAL(0, 0.0);
    const int32_t height = RoomDraw_GetGUIHeight();
    if (height >= 0)
        SetReal(result, height);
    else if (Surface_Exists(g_ApplicationSurfaceId))
        SetReal(result, Surface_GetHeight(g_ApplicationSurfaceId));
    else
        SetReal(result, Window_GetClientHeight());
}

LIBRARY_BUILTIN(F_DisplaySetGUISize)
{
    LIBRARY_NEED_REAL(2, 0.0);
    RoomDraw_SetGUISize(I(args, 0), I(args, 1));
}

// Optional (x scale, y scale, x offset, y offset).
LIBRARY_BUILTIN(F_DisplaySetGUIMaximise)
{
    // Any number of arguments is accepted, so each is read only after argc shows that it exists.
    // Missing scales become 1, while missing offsets get a marker of their own, so that an offset
    // of 0 stays a real choice.
    LIBRARY_NEED(0);
    const float scaleX = argc > 0 ? F(args, 0) : 1.0f;
    const float scaleY = argc > 1 ? F(args, 1) : 1.0f;
    const float offsetX = argc > 2 ? F(args, 2) : kGUIOffsetUnset;
    const float offsetY = argc > 3 ? F(args, 3) : kGUIOffsetUnset;
    RoomDraw_SetGUIMaximise(scaleX, scaleY, offsetX, offsetY);
}

LIBRARY_BUILTIN(F_ApplicationSurfaceDrawEnable)
{
    LIBRARY_NEED(1);
    RoomDraw_SetAppSurfaceDrawEnabled(Arg_ToBool(args, 0));
}

LIBRARY_BUILTIN(F_ApplicationSurfaceEnable)
{
    LIBRARY_NEED(1);
    RoomDraw_SetAppSurfaceEnabled(Arg_ToBool(args, 0));
}

LIBRARY_BUILTIN(F_ApplicationSurfaceIsEnabled)
{
    LIBRARY_NEED_REAL(0, 0.0);
    SetBool01(result, RoomDraw_GetAppSurfaceEnabled());
}

LIBRARY_BUILTIN(F_ApplicationGetPosition)
{
    LIBRARY_NEED_REAL(0, 0.0);
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetDisplayRect(&left, &top, &right, &bottom);
    // The last two numbers are a size and not a corner: a rectangle from (100, 0) to (740, 480)
    // gives 100, 0, 640, 480. F_ScreenSave saves this same rectangle.
    const double numbers[4] = {double(left), double(top), double(right - left), double(bottom - top)};
    SetRealArray(result, numbers, 4);
}

} // namespace

// The first number after each function is its argument count and matches the count in that
// function's LIBRARY_NEED_REAL line; change both together.
void Display_RegisterBuiltins()
{
    Function_Add("display_get_width", F_DisplayGetWidth, 0, 1);
    Function_Add("display_get_height", F_DisplayGetHeight, 0, 1);
    Function_Add("display_get_colordepth", F_DisplayGetColourDepth, 0, 1);
    Function_Add("display_get_frequency", F_DisplayGetFrequency, 0, 1);
    Function_Add("display_get_orientation", F_DisplayGetOrientation, 0, 1);
    Function_Add("display_mouse_get_x", F_DisplayMouseGetX, 0, 1);
    Function_Add("display_mouse_get_y", F_DisplayMouseGetY, 0, 1);
    Function_Add("display_mouse_set", F_DisplayMouseSet, 2, 1);
    Function_Add("display_set_colordepth", F_DisplaySetColourDepth, 1, 1);
    Function_Add("display_set_frequency", F_DisplaySetFrequency, 1, 1);
    Function_Add("display_set_size", F_DisplaySetSize, 2, 1);
    Function_Add("display_set_all", F_DisplaySetAll, 4, 1);
    Function_Add("display_test_all", F_DisplayTestAll, 4, 1);
    Function_Add("display_reset", F_DisplayReset, 2, 1);
    Function_Add("display_get_sleep_margin", F_DisplayGetSleepMargin, 0, 1);
    Function_Add("display_set_sleep_margin", F_DisplaySetSleepMargin, 1, 1);
    Function_Add("display_get_timing_method", F_DisplayGetTimingMethod, 0, 1);
    Function_Add("display_set_timing_method", F_DisplaySetTimingMethod, 1, 1);
    // These two names share one function that checks its argument and does nothing more, so
    // scripts that call them still run.
    Function_Add("display_set_ui_visibility", F_DisplayNothing, 1, 1);
    Function_Add("display_set_windows_alternate_sync", F_DisplayNothing, 1, 1);
}

void Surface_RegisterBuiltins()
{
    Function_Add("surface_create", F_SurfaceCreate, 2, 1);
    Function_Add("surface_create_ext", F_SurfaceCreateExt, 3, 1);
    Function_Add("surface_free", F_SurfaceFree, 1, 1);
    Function_Add("surface_exists", F_SurfaceExists, 1, 1);
    Function_Add("surface_get_width", F_SurfaceGetWidth, 1, 1);
    Function_Add("surface_get_height", F_SurfaceGetHeight, 1, 1);
    Function_Add("surface_get_texture", F_SurfaceGetTexture, 1, 1);
    Function_Add("surface_get_target", F_SurfaceGetTarget, 0, 1);
    Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1, 1);
    Function_Add("surface_set_target", F_SurfaceSetTarget, 1, 1);
    Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2, 1);
    Function_Add("surface_reset_target", F_SurfaceResetTarget, 0, 1);
    Function_Add("surface_resize", F_SurfaceResize, 3, 1);
    Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1, 1);
    Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, 1);
    // The two pixel readers differ only in the alpha byte: the _ext form keeps it and the plain
    // one masks it off.
    Function_Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3, 1);
    Function_Add("surface_getpixel", F_SurfaceGetPixel, 3, 1);
    Function_Add("surface_copy", F_SurfaceCopy, 4, 1);
    Function_Add("surface_copy_part", F_SurfaceCopyPart, 8, 1);
    Function_Add("surface_save", F_SurfaceSave, 2, 1);
    Function_Add("surface_save_part", F_SurfaceSavePart, 6, 1);

    Function_Add("texture_get_width", F_TextureGetWidth, 1, 1);
    Function_Add("texture_get_height", F_TextureGetHeight, 1, 1);
    Function_Add("texture_get_uvs", F_TextureGetUVs, 1, 1);
    Function_Add("texture_global_scale", F_TextureGlobalScale, 1, 1);
    Function_Add("texture_preload", F_TexturePreload, 1, 1);
    Function_Add("texture_set_priority", F_TextureSetPriority, 2, 1);

    Function_Add("screen_save", F_ScreenSave, 1, 1);
    Function_Add("screen_save_part", F_ScreenSavePart, 5, 1);
}

// Registers the built-ins that draw a surface, apart from those that manage surfaces, so the two
// groups can be added at different points of start-up.
void Surface_RegisterDrawBuiltins()
{
    Function_Add("draw_surface", F_DrawSurface, 3, 1);
    Function_Add("draw_surface_ext", F_DrawSurfaceExt, 8, 1);
    Function_Add("draw_surface_general", F_DrawSurfaceGeneral, 15, 1);
    Function_Add("draw_surface_part", F_DrawSurfacePart, 7, 1);
    Function_Add("draw_surface_part_ext", F_DrawSurfacePartExt, 11, 1);
    Function_Add("draw_surface_stretched", F_DrawSurfaceStretched, 5, 1);
    Function_Add("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7, 1);
    Function_Add("draw_surface_tiled", F_DrawSurfaceTiled, 3, 1);
    Function_Add("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7, 1);
}

void Display_RegisterGUIBuiltins()
{
    Function_Add("display_get_gui_width", F_DisplayGetGUIWidth, 0, 1);
    Function_Add("display_get_gui_height", F_DisplayGetGUIHeight, 0, 1);
    Function_Add("display_set_gui_size", F_DisplaySetGUISize, 2, 1);
    // A count of -1 goes with the one function here that takes a varying number of arguments and
    // checks argc itself. Both spellings lead to that function.
    Function_Add("display_set_gui_maximise", F_DisplaySetGUIMaximise, -1, 1);
    Function_Add("display_set_gui_maximize", F_DisplaySetGUIMaximise, -1, 1);
}

void Display_RegisterApplicationSurfaceBuiltins()
{
    Function_Add("application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1, 1);
    Function_Add("application_surface_enable", F_ApplicationSurfaceEnable, 1, 1);
    Function_Add("application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0, 1);
    Function_Add("application_get_position", F_ApplicationGetPosition, 0, 1);
}
