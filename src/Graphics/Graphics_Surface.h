#pragma once
// Surfaces: off-screen render targets that scripts create, draw into, draw with and read back;
// the four target slots as scripts see them and the surface target stack that saves and
// restores viewport, view and targets around surface_set_target / surface_reset_target.
// The GPU side of a surface is an ordinary texture of the texture table.

#include <cstdint>

struct CSurface
{
    int32_t id;
    int32_t texture; // texture id, -1 while the surface has none
    int32_t width;
    int32_t height;
};

constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);
constexpr int kSurfaceStackSize = 17;

extern int32_t g_ApplicationSurfaceId;

// Start state: empty table, counter 0, targets -1, empty stack, no application surface.
void Surface_Init();
void Surface_SetApplicationSurfaceSize(int width, int height);

int Surface_Create(int width, int height, int id);
bool Surface_Exists(int id);
// The number of surfaces that exist.
int Surface_CountLive();
CSurface* Surface_FindById(int id);
// Calls `visit` with every surface that exists (in no particular order).
void Surface_ForEachLive(void (*visit)(const CSurface& surface, void* context), void* context);
int Surface_GetWidth(int id);
int Surface_GetHeight(int id);
int Surface_GetTexture(int id);
int Surface_GetTarget();
int Surface_GetTargetExt(int slot);
bool Surface_IsTargetInUse(int id);
CSurface* Surface_FreeTexture(int id);
bool Surface_ReleaseTexture(int id);
void Surface_Free(int id, bool force);
void Surface_FreeAll();
bool Surface_Resize(int id, int width, int height);
bool Surface_PushTarget(uint32_t slot, int id);
bool Surface_PopTarget();
int Surface_GetStackDepth();
// width x height 32-bit pixels (MM_ALLOC; the caller frees them with MM_FREE), zero outside
// the surface; null without a device, a surface or its texture.
uint32_t* Surface_CopyToBitmap(int id, int x, int y, int width, int height);

bool Surface_Draw(int id, float x, float y);
bool Surface_DrawExt(int id, float x, float y, float xScale, float yScale, float angleDegrees, uint32_t colour,
                     float alpha);
bool Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);

// A surface of the screen's size (the swap chain's back buffer) drawn with nothing but a plain
// copy over the whole screen at the end: its drawing may go straight into the back buffer
// until something needs the two apart (see CDeviceContext::ShareBackBuffer). False when the
// surface or the device cannot.
bool Surface_ShareBackBuffer(int id);
// The plain copy of such a surface over the whole screen: true when its drawing is already
// there (nothing to draw); false when the caller draws it.
bool Surface_CompleteBackBufferCopy(int id);
bool Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, uint32_t colour, float alpha);
bool Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angleDegrees, const uint32_t colours[4], float alpha);
bool Surface_DrawTiled(int id, float x, float y, float xScale, float yScale, bool tileHorizontal, bool tileVertical,
                       float left, float top, float width, float height, uint32_t colour, float alpha);
