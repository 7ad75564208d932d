/*
 * Draws flat rectangles and reads textures back through the device layer, so that tests can
 * compare pixels. Init builds the shaders, layout and buffers and leaves them bound. DrawQuad
 * refills the one vertex buffer and draws with whatever is bound at that moment, so Bind has to
 * come again after other code has set its own state. Read works through a staging texture that
 * lives for one call. Release needs the device still alive, because the objects go back to it.
 */
#include "DeviceKit.h"

#include <cstdlib>
#include <cstring>

#include "Backend/SDL/SDL_Window.h"

namespace {

// 16 bytes with no padding: the floats fill bytes 0 to 11 and the colour starts at 12. The input
// layout and the stride in Bind depend on this.
struct KitVertex
{
    float x, y, z;
    KitPixel colour;
};

const char* const kVertexSource = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_colour;
void main()
{
    v_colour = in_Colour;
    gl_Position = vec4(in_Position, 1.0);
}
)";

// The six 4-byte scalars take 24 bytes, which rounds up to the 32 that Init allocates. With
// alphaRef 0.5, alpha byte 127 (0.498) is discarded and 128 (0.502) is kept.
const char* const kPixelSource = R"(#version 330 core
layout(std140) uniform PixelBuffer
{
    int fogEnable;
    float fogR;
    float fogG;
    float fogB;
    int alphaTestEnable;
    float alphaRef;
};
in vec4 v_colour;
out vec4 fragColour;
void main()
{
    if (alphaTestEnable != 0 && v_colour.a <= alphaRef)
        discard;
    fragColour = v_colour;
}
)";

} // namespace

bool CDeviceKit::Init(CDevice* device, CDeviceContext* context)
{
    m_device = device;
    m_context = context;
    static const DevShaderInput inputs[] = {{"POSITION", 0, "in_Position"}, {"COLOR", 0, "in_Colour"}};
    static const DevShaderBinding pixelBuffers[] = {{"PixelBuffer", 0}};
    m_vertex = device->CreateVertexShader(DevShaderDesc{kVertexSource, inputs, 2, nullptr, 0, nullptr, 0});
    m_pixel = device->CreatePixelShader(DevShaderDesc{kPixelSource, nullptr, 0, pixelBuffers, 1, nullptr, 0});
    // m_device is already set here, so Release after a failed Init does not return early.
    if (m_vertex == nullptr || m_pixel == nullptr)
        return false;
    const DevInputElement elements[] = {
        {"POSITION", 0, DevFormat::R32G32B32_Float, 0, 0},
        {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 12},
    };
    m_layout = device->CreateInputLayout(elements, 2, m_vertex);
    m_vertices = device->CreateBuffer(DevBufferDesc{4 * sizeof(KitVertex), DevUsage::Dynamic, DevBind_VertexBuffer},
                                      nullptr);
    // Zeros leave alphaTestEnable at 0, so nothing is discarded until a test fills the buffer.
    const uint8_t zeros[32] = {};
    m_pixelConstants = device->CreateBuffer(DevBufferDesc{32, DevUsage::Default, DevBind_ConstantBuffer}, zeros);
    if (m_layout == nullptr || m_vertices == nullptr || m_pixelConstants == nullptr)
        return false;
    Bind();
    // Bind does not touch this slot, so a buffer that other code puts there stays after a later
    // Bind.
    m_context->SetPSConstantBuffers(0, 1, &m_pixelConstants);
    return true;
}

void CDeviceKit::Bind()
{
    m_context->SetVertexShader(m_vertex);
    m_context->SetPixelShader(m_pixel);
    m_context->SetInputLayout(m_layout);
    const uint32_t stride = sizeof(KitVertex), offset = 0;
    m_context->SetVertexBuffers(0, 1, &m_vertices, &stride, &offset);
    m_context->SetPrimitiveTopology(DevTopology::TriangleStrip);
}

void CDeviceKit::Release()
{
    if (m_device == nullptr)
        return;
    for (CDevObject* object :
         std::initializer_list<CDevObject*>{m_vertex, m_pixel, m_layout, m_vertices, m_pixelConstants})
        m_device->Destroy(object);
    m_vertex = m_pixel = nullptr;
    m_layout = nullptr;
    m_vertices = m_pixelConstants = nullptr;
    m_device = nullptr;
}

void CDeviceKit::DrawQuad(float x0, float y0, float x1, float y1, float z, KitPixel colour)
{
    DevMapped mapped{};
    if (!m_context->Map(m_vertices, DevMap::WriteDiscard, &mapped))
        return;
    // Strip order: triangles 0-1-2 and 1-2-3 share the edge from (x1, y0) to (x0, y1).
    const KitVertex quad[4] = {{x0, y0, z, colour}, {x1, y0, z, colour}, {x0, y1, z, colour}, {x1, y1, z, colour}};
    std::memcpy(mapped.data, quad, sizeof quad);
    m_context->Unmap(m_vertices);
    m_context->Draw(4, 0);
}

std::vector<KitPixel> CDeviceKit::Read(CDevTexture* texture)
{
    const DevTextureDesc& desc = texture->GetDesc();
    CDevTexture* staging = m_device->CreateTexture2D(
        DevTextureDesc{desc.width, desc.height, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Staging, 0}, nullptr);
    // Stays empty when the staging texture cannot be made or mapped.
    std::vector<KitPixel> pixels;
    if (staging == nullptr)
        return pixels;
    m_context->CopyResource(staging, texture);
    DevMapped mapped{};
    if (m_context->Map(staging, DevMap::Read, &mapped)) {
        pixels.resize(size_t(desc.width) * size_t(desc.height));
        // Goes row by row because rowPitch may exceed the row's own bytes. With width 3 and pitch
        // 16, row 1 is read from byte 16 and lands at pixel 3.
        for (int row = 0; row < desc.height; ++row)
            std::memcpy(&pixels[size_t(row) * size_t(desc.width)],
                        static_cast<const uint8_t*>(mapped.data) + row * mapped.rowPitch, size_t(desc.width) * 4);
        m_context->Unmap(staging);
    }
    m_device->Destroy(staging);
    return pixels;
}

CSDLWindow* Kit_OpenWindow(int width, int height)
{
    return SDLWindow_Create(SDLWindowDesc{"device test", width, height, true, false});
}

bool Kit_Near(KitPixel a, KitPixel b, int tolerance)
{
    // The bytes are promoted to int before the subtraction, so 0 - 1 gives -1 and a distance of 1,
    // not 255.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}
