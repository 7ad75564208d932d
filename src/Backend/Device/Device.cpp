/*
 * Holds the parts of the device layer that do not depend on a back-end: element sizes, default
 * state descriptions, and the creation and destruction of a device set. Creation checks the size,
 * then builds a recording device itself or hands over to OpenGL.
 */
#include "Backend/Device/Device.h"

#include <cfloat>
#include <new>

#include "Backend/Backend_Error.h"
#include "Backend/GL/GL_Device.h"
#include "Backend/Null/Null_Device.h"

uint32_t Dev_FormatSize(DevFormat format)
{
    switch (format) {
    case DevFormat::R8G8B8A8_UNorm:
    case DevFormat::R8G8B8A8_UInt:
    case DevFormat::B8G8R8A8_UNorm:
    case DevFormat::R32_Float:
    case DevFormat::D24_UNorm_S8_UInt:
    case DevFormat::R32_UInt: return 4;
    case DevFormat::R8_UNorm: return 1;
    case DevFormat::R16_UInt: return 2;
    case DevFormat::R32G32_Float: return 8;
    case DevFormat::R32G32B32_Float: return 12;
    case DevFormat::R32G32B32A32_Float: return 16;
    // Listing Unknown instead of using a default lets compilers warn when a new format is not
    // handled here.
    case DevFormat::Unknown: break;
    }
    return 0;
}

DevBlendDesc Dev_DefaultBlendDesc()
{
    // Source times One plus destination times Zero is the source itself, so switching on
    // blendEnable alone does not change the result.
    return DevBlendDesc{false,         false,          DevBlend::One,   DevBlend::Zero,    DevBlendOp::Add,
                        DevBlend::One, DevBlend::Zero, DevBlendOp::Add, DevColourWrite_All};
}

DevDepthStencilDesc Dev_DefaultDepthStencilDesc()
{
    // Always passes and Keep leaves the stored value, so enabling the stencil test alone rejects
    // no pixels and changes no stencil data.
    const DevStencilFace face{DevStencilOp::Keep, DevStencilOp::Keep, DevStencilOp::Keep, DevComparison::Always};
    return DevDepthStencilDesc{true, true, DevComparison::Less, false, 0xFF, 0xFF, face, face};
}

DevRasterizerDesc Dev_DefaultRasterizerDesc()
{
    return DevRasterizerDesc{DevFill::Solid, DevCull::Back, false, 0, 0.0f, 0.0f, true, false, false, false};
}

DevSamplerDesc Dev_DefaultSamplerDesc()
{
    return DevSamplerDesc{DevFilter_MinMagMipLinear,
                          DevAddress::Clamp,
                          DevAddress::Clamp,
                          DevAddress::Clamp,
                          0.0f,
                          1,
                          DevComparison::Never,
                          {1.0f, 1.0f, 1.0f, 1.0f},
                          -FLT_MAX,
                          FLT_MAX};
}

bool Device_Create(DeviceBackend backend, CSDLWindow* window, int width, int height, DeviceSet* set)
{
    *set = DeviceSet{};
    // The set is already zeroed at this point, so a caller may pass it to Device_Destroy even
    // after a failure.
    if (width < 1 || height < 1) {
        Backend_SetError("device: back buffer size %d x %d", width, height);
        return false;
    }
    if (backend == DeviceBackend::Recording) {
        // The nothrow form returns null when memory runs out, which becomes an ordinary error text
        // and a false result.
        auto* device = new (std::nothrow) CRecordingDevice(width, height);
        if (device == nullptr) {
            Backend_SetError("%s", "device: out of memory");
            return false;
        }
        *set = DeviceSet{device, device, device};
        return true;
    }
    return GLDevice_Create(window, width, height, set);
}

// Only the device pointer is deleted; deleting the context or swap chain too would free the same
// object again. Zeroing the set makes a repeated call harmless, since deleting null does nothing.
void Device_Destroy(DeviceSet* set)
{
    // Every back-end makes the three as one object.
    delete set->device;
    *set = DeviceSet{};
}
