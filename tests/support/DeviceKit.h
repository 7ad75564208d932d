#pragma once
// A tiny drawing kit over the device layer for tests: a shader pair that draws coloured
// vertices (position x, y, z in clip space; colour bytes r, g, b, a), a dynamic vertex buffer
// refilled with discard for every quad, and read-back of a texture through a staging copy.
// The pixel shader reads the renderer's pixel constants block ("PixelBuffer", slot 0) and
// discards pixels whose alpha is not above the alpha reference while the alpha test is on.

#include <cstdint>
#include <vector>

#include "Backend/Device/Device.h"

class CSDLWindow;

struct KitPixel
{
    uint8_t r, g, b, a;
};

class CDeviceKit
{
public:
    bool Init(CDevice* device, CDeviceContext* context);
    void Release();

    // Binds the kit's shaders, layout, vertex buffer and topology (after other code bound its own).
    void Bind();
    // A rectangle from (x0, y0) to (x1, y1) in clip space at depth z.
    void DrawQuad(float x0, float y0, float x1, float y1, float z, KitPixel colour);
    // All of a texture, top row first.
    std::vector<KitPixel> Read(CDevTexture* texture);
    CDevBuffer* GetPixelConstants() { return m_pixelConstants; }

private:
    CDevice* m_device = nullptr;
    CDeviceContext* m_context = nullptr;
    CDevShader* m_vertex = nullptr;
    CDevShader* m_pixel = nullptr;
    CDevInputLayout* m_layout = nullptr;
    CDevBuffer* m_vertices = nullptr;
    CDevBuffer* m_pixelConstants = nullptr;
};

// Opens a hidden window with its GL context for device tests (null on failure).
CSDLWindow* Kit_OpenWindow(int width, int height);
// Within `tolerance` per channel.
bool Kit_Near(KitPixel a, KitPixel b, int tolerance = 1);
