/*
 * Draws the start-up splash image centred in the back buffer and keeps its texture between frames.
 * Win32_ShowSplash gets the image from SplashTexture, which creates it on first use from the
 * built-in table or from "splash.png", and then places it with Splash_Fit. The bytes and textures
 * are file-level state, so the "splash.png" ones stay in memory until a call with a negative
 * frame.
 */
#include "Run/Run_Splash.h"

#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"

namespace {

// The program's own splash image in the built-in image table.
constexpr int kBuiltinSplashImage = 17;

uint8_t* s_fileBytes = nullptr;
size_t s_fileSize = 0;
GRTexture* s_fileTexture = nullptr;
GRTextureInfo s_fileInfo{};
GRTexture* s_builtinTexture = nullptr;
GRTextureInfo s_builtinInfo{};
// Counts frames really drawn, not calls, and is not set back by the freeing call.
int s_framesShown = 0;

GRTexture* SplashTexture(GRTextureInfo* info)
{
    // The flags count only once g_HeaderRead is set; Win32_HasSplash makes the same test, so both
    // pick the same source.
    if (g_HeaderRead && (g_GameHeader.flags & kHeaderFlagBuiltinSplash) != 0) {
        if (s_builtinTexture == nullptr)
            s_builtinTexture = GR_CreateBuiltinImageTexture(kBuiltinSplashImage, &s_builtinInfo);
        *info = s_builtinInfo;
        return s_builtinTexture;
    }
    if (s_fileBytes == nullptr)
        s_fileBytes = LoadSave_LoadFromProgramDir("splash.png", &s_fileSize);
    if (s_fileBytes == nullptr)
        return nullptr;
    // The info is filled only when the texture is created, so it is kept beside it and copied out
    // on later frames.
    if (s_fileTexture == nullptr)
        s_fileTexture = GR_CreateTextureFromImageData(s_fileBytes, static_cast<uint32_t>(s_fileSize), &s_fileInfo,
                                                      false);
    *info = s_fileInfo;
    return s_fileTexture;
}

} // namespace

bool Win32_HasSplash()
{
    if (g_HeaderRead && (g_GameHeader.flags & kHeaderFlagBuiltinSplash) != 0)
        return true;
    return LoadSave_BundleFileExists("splash.png");
}

SplashFit Splash_Fit(int bufferWidth, int bufferHeight, int imageWidth, int imageHeight)
{
    SplashFit fit{0.0f, 0.0f, 1.0f, 1.0f};
    if (bufferWidth <= 0 || bufferHeight <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return fit;
    const float buffer = static_cast<float>(bufferWidth) / static_cast<float>(bufferHeight);
    const float image = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
    if (buffer > image) {
        // A 1920x1080 buffer and a 1024x768 image give 1.333 / 1.778 = 0.75, so left is 0.125 and
        // right 0.875: pixels 240 to 1680.
        fit.left = (1.0f - image / buffer) * 0.5f;
        fit.right = 1.0f - fit.left;
    } else if (buffer < image) {
        // An 800x600 buffer and a 1600x900 image also give 0.75, here from top to bottom: rows 75
        // to 525.
        fit.top = (1.0f - buffer / image) * 0.5f;
        fit.bottom = 1.0f - fit.top;
    }
    return fit;
}

void Win32_ShowSplash(int frame)
{
    if (frame < 0) {
        if (s_fileTexture != nullptr)
            GR_FreeTexture(s_fileTexture);
        // With the pointers null, a later frame loads the file and creates its texture again.
        s_fileTexture = nullptr;
        MM_FREE(s_fileBytes);
        s_fileBytes = nullptr;
        s_fileSize = 0;
        return;
    }
    if (!GR_HasDevice())
        return;
    GRTextureInfo info{};
    GRTexture* texture = SplashTexture(&info);
    if (texture == nullptr || info.width <= 0 || info.height <= 0)
        return;
    int width = 0, height = 0;
    GR_GetSwapChainSize(&width, &height);
    if (width <= 0 || height <= 0)
        return;
    const SplashFit fit = Splash_Fit(width, height, info.width, info.height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    GR_SetView(0.0f, 0.0f, w, h, 0.0f);
    const float corners[8] = {fit.left * w,  fit.top * h,    fit.right * w, fit.top * h,
                              fit.right * w, fit.bottom * h, fit.left * w,  fit.bottom * h};
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    GR_DrawTexturedQuad(texture, corners, 0.0f, 0.0f, 1.0f, 1.0f, white);
    if (++s_framesShown > 1)
        Clock_Sleep(500000, false);
}
