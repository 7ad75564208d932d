#pragma once
// What the texture, quad and surface code needs from the rest of the renderer and the run time,
// as one table of function pointers: the primitive batch (allocation of vertices and flushing),
// the draw depth and draw state, views, viewport and camera, the run-time error routine and a
// few settings. The renderer's start-up fills the table; every entry left null falls back to a
// harmless default (no batch: quads go nowhere; no error routine: the debug console), so the
// modules also run on their own, as the tests do.

#include <cstdint>

struct GRTexture;
class CDevTexture;

// One vertex of the 2D layout (format 24): texture coordinate, colour 0xAABBGGRR, position.
struct GRVertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(GRVertex24) == 24, "vertex layout 24 is 24 bytes");

// Primitive types as the batch numbers them.
enum GRPrimitive : int
{
    GRPrim_TriangleList = 4,
    GRPrim_TriangleFan = 6,
};

// Largest vertex count one batch allocation may ask for.
constexpr int kGRMaxBatchVerts = 16384;

struct GRViewportRect
{
    int x, y, width, height;
};

struct GRViewRect
{
    float x, y, width, height, angle;
};

// The culling rectangle of the current view: left, top, right, bottom.
struct GRCullRect
{
    float left, top, right, bottom;
};

struct GRRendererHooks
{
    // The primitive batch: room for `count` vertices of layout 24 of `primitive` with
    // `texture`; null when the batch cannot take them.
    GRVertex24* (*allocVerts)(int primitive, GRTexture* texture, int count);
    // Draws what the batch holds.
    void (*flushBatch)();
    // The batch must forget `texture` (it is being released).
    void (*forgetBatchTexture)(GRTexture* texture);

    // Drawing state: the z of 2D vertices, the corner-id mode of the quad colours.
    float (*getDrawDepth)();
    bool (*getCornerIdMode)();
    // The draw alpha (0..1) of untinted drawing.
    float (*getDrawAlpha)();
    // Saving and restoring the five transformation matrices around a copy.
    void (*saveMatrices)();
    void (*restoreMatrices)();
    // The stage's requested mip-map setting (-1 none, 0 off, 1 on, 2 marked only).
    int (*getStageMipSetting)(int stage);
    // A stage got its first texture: its sampler must be built before the next draw.
    void (*markSamplerDirty)(int stage);
    // The targets bound when no render target is set: the back buffer and its depth buffer.
    void (*getDefaultTargets)(CDevTexture** colour, CDevTexture** depth);

    // Viewport and view (the orthographic view of a rectangle and an angle).
    void (*getViewport)(GRViewportRect* viewport);
    void (*setViewport)(const GRViewportRect& viewport);
    void (*getView)(GRViewRect* view);
    void (*setView)(const GRViewRect& view);
    void (*setViewsDirty)();
    void (*getCullRect)(GRCullRect* rect);
    // The sprite-culling-off flag.
    bool (*getCullingOff)();
    void (*setCullingOff)(bool off);

    // Version-2 cameras: whether an active camera exists and is orthographic; saving and
    // restoring its view rectangle and matrices; the default view of a rectangle.
    bool (*hasActiveCamera)();
    bool (*isActiveCameraOrthographic)();
    void (*getCameraView)(GRViewRect* view, float viewMatrix[16], float projMatrix[16]);
    void (*setCameraView)(const GRViewRect& view, const float viewMatrix[16], const float projMatrix[16]);
    void (*setupDefaultView)(const GRViewRect& view);

    // Room drawing's GUI pass: true while it runs; re-applies the GUI view.
    bool (*inGUIPass)();
    void (*beginGUI)();

    // The run-time error routine: raises a script error with the whole message. Returns only
    // while error capture is on.
    void (*reportError)(const char* message);
    // Shows a message to the player (message box).
    void (*showMessage)(const char* message);
};

// The table in use. Start-up code assigns the entries it has.
extern GRRendererHooks g_GRHooks;

// Callers use these rather than the table, so that null entries fall back to their defaults.
GRVertex24* GRHook_AllocVerts(int primitive, GRTexture* texture, int count);
void GRHook_FlushBatch();
float GRHook_GetDrawDepth();
bool GRHook_GetCornerIdMode();
float GRHook_GetDrawAlpha();
void GRHook_ReportError(const char* message);
