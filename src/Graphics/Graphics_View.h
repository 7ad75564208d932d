#pragma once
// Views: a rectangle of the room shown in a rectangle of the render target. A view becomes the
// view and projection matrices of the primitive batch; the module also keeps the device viewport
// and scissor rectangle, and the culling rectangles that sprite and background drawing test
// against: the view rectangle in room coordinates, and the same rectangle carried back through
// the world matrix so that drawing under a world transform is culled correctly. Main thread only.

#include <cstdint>

struct GRRect
{
    int32_t left, top, right, bottom;
};

struct GRViewState
{
    float x, y, width, height, angle; // the view as last set by GR_SetView
    bool orthographic;                // the projection kind of the last view
    float zNear, zFar;
    int32_t verticalDirection; // 1; every projection is built with it
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    GRRect viewCull;  // room coordinates
    GRRect worldCull; // the view culling rectangle through the inverse world matrix
    bool viewsDirty;  // the world culling rectangle is recomputed on the next GR_UpdateCullRect
    bool cullingOff;  // sprite drawing skips view culling (copies into surfaces)
    bool plain2D;     // the last view was set by GR_SetView2D (a flat copy, whatever the 3D mode)
};
const GRViewState& GR_GetViewState();

// Stores the view, computes the view culling rectangle, and sets the view and projection matrices
// (the world matrix unchanged).
void GR_SetView(float x, float y, float width, float height, float angle);
// The same as a plain 2D view whatever the 3D and perspective settings: orthographic, looking
// from z -16000, depth 1 to 32,000 (surface copies).
void GR_SetView2D(float x, float y, float width, float height, float angle);
// Stores the view and its projection kind and computes the view culling rectangle, leaving the
// matrices to the caller (a camera sets its own).
void GR_SetViewRect(float x, float y, float width, float height, float angle, bool orthographic);
// Nothing without a device. Flushes the batch, then GR_D3DSetViewport.
void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// The viewport in target pixels, rows from the top.
void GR_GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Stores the viewport; sets the device viewport (depth 0 to 1) and scissor (x, y, x + w, y + h).
void GR_D3DSetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// The view culling rectangle: the view grown by just under a pixel on each side, or for a rotated
// view the bounding box of the view rotated about its centre.
void GR_ComputeCullRect(float x, float y, float width, float height, float angle);
void GR_SetViewsDirty();
// While set, sprite drawing skips view culling; the surface stack saves and restores it.
void GR_SetCullingOff(bool off);
bool GR_GetCullingOff();
// When views are dirty: the world culling rectangle from the view culling rectangle.
void GR_UpdateCullRect();
