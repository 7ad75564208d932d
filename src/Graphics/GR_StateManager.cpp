/*
 * Turns the state shadow and the state manager's inputs into device objects and constant buffers
 * just before a draw. StateManager_Flush looks at the bits of g_StateManager.dirty, asks a
 * describing function such as StateManager_BlendDesc for the current values, and creates or
 * updates what those bits name. The describing functions only read shared state, so they can be
 * called in any order. Objects belong to g_StateManager from creation until Destroy, which needs
 * the device still to be there.
 */
#include "Graphics/GR_StateManager.h"

#include <cfloat>
#include <cstring>

#include "Backend/Device/Device.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"

// All bits start set, so the first flush with a device treats everything as changed. The object
// pointers start null, which Upload and Destroy both rely on.
StateManagerM g_StateManager = {~0u, nullptr, nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, {}};

namespace {

// Colour factors: the device's own numbers where one exists, else zero.
DevBlend ColourFactor(int32_t value)
{
    if ((value >= 2 && value <= 11) || value == 14 || value == 15)
        return DevBlend(value);
    return DevBlend::Zero;
}

// Alpha factors: colour factors turn into their alpha counterparts.
DevBlend AlphaFactor(int32_t value)
{
    // bm_subtract asks for 4, the inverse source colour, in alpha too; here it becomes
    // InvSrcAlpha. Numbers without a counterpart give zero.
    switch (value) {
    case 2: return DevBlend::One;
    case 3:
    case 5: return DevBlend::SrcAlpha;
    case 4:
    case 6: return DevBlend::InvSrcAlpha;
    case 7:
    case 9: return DevBlend::DestAlpha;
    case 8:
    case 10: return DevBlend::InvDestAlpha;
    case 11: return DevBlend::SrcAlphaSat;
    case 14: return DevBlend::BlendFactor;
    case 15: return DevBlend::InvBlendFactor;
    default: return DevBlend::Zero;
    }
}

DevComparison Comparison(int32_t value)
{
    return value >= 1 && value <= 7 ? DevComparison(value) : DevComparison::Always;
}

DevStencilOp StencilOp(int32_t value) { return value >= 2 && value <= 8 ? DevStencilOp(value) : DevStencilOp::Keep; }

// Row vectors: a x b.
void Multiply(const float a[16], const float b[16], float out[16])
{
    // The output must not be the same array as a or b, since it is written while they are still
    // being read. With row vectors the left matrix takes effect first.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[row * 4 + k] * b[k * 4 + column];
            out[row * 4 + column] = sum;
        }
}

template <typename T>
void Destroy(T*& object)
{
    // Without a device the pointer is only cleared. Clearing matters in both cases: a second
    // Destroy then does nothing, and a null buffer tells Upload to create a new one.
    if (object != nullptr && g_GRDevice.device != nullptr)
        g_GRDevice.device->Destroy(object);
    object = nullptr;
}

// Fills a constant buffer, making it on first use, and binds it.
void Upload(CDevBuffer*& buffer, const void* data, uint32_t size, bool pixel, uint32_t slot)
{
    // The size is fixed by the first call, so a buffer pointer must stay with one constants
    // struct. If creation fails the pointer remains null, nothing is bound, and a later upload
    // tries again.
    if (buffer == nullptr) {
        buffer = g_GRDevice.device->CreateBuffer(DevBufferDesc{size, DevUsage::Default, DevBind_ConstantBuffer}, data);
        if (buffer == nullptr) {
            GR_CheckResult(DevResult::Failed, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
            return;
        }
    } else
        g_GRDevice.context->UpdateSubresource(buffer, 0, nullptr, data, 0);
    if (pixel)
        g_GRDevice.context->SetPSConstantBuffers(slot, 1, &buffer);
    else
        g_GRDevice.context->SetVSConstantBuffers(slot, 1, &buffer);
}

} // namespace

SMMaterialConstants StateManager_MaterialConstants()
{
    const D3DStateShadow& s = g_StateShadow;
    // The constants carry the reciprocal of this range: start 100 and end 300 give 0.005. An end
    // at or before the start gives 1, which avoids dividing by zero.
    const float range = s.fogEnd - s.fogStart;
    return SMMaterialConstants{s.lightingEnable ? 1 : 0, s.fogEnable ? 1 : 0, s.fogStart,
                               range > 0.0f ? 1.0f / range : 1.0f};
}

SMPixelConstants StateManager_PixelConstants()
{
    const D3DStateShadow& s = g_StateShadow;
    SMPixelConstants c{};
    c.fogEnable = s.fogEnable ? 1 : 0;
    // The lowest byte goes first: 0x0080FF gives 1, 0.502 and 0. The top byte, which GR_SetFog
    // fills with 0xFF, is not read here.
    c.fogColour[0] = float(s.fogColour & 0xFF) / 255.0f;
    c.fogColour[1] = float((s.fogColour >> 8) & 0xFF) / 255.0f;
    c.fogColour[2] = float((s.fogColour >> 16) & 0xFF) / 255.0f;
    c.alphaTestEnable = s.alphaTestEnable ? 1 : 0;
    c.alphaRef = float(s.alphaRef) / 255.0f;
    return c;
}

SMLightConstants StateManager_LightConstants()
{
    const StateManagerInputs& in = g_StateManager.inputs;
    SMLightConstants c{};
    std::memcpy(c.ambient, in.ambient, sizeof c.ambient);
    // Each index has a slot in both arrays. An enabled light fills the slot for its kind and
    // leaves the other neutral, with black as its colour; a disabled light or an unknown kind
    // leaves both neutral.
    const SMLightEntry neutral{{0, 1, 0, 1}, {0, 0, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        const SMLight& light = in.lights[i];
        c.directional[i] = neutral;
        c.point[i] = neutral;
        if (!light.enabled || (light.kind != 0 && light.kind != 1))
            continue;
        SMLightEntry entry{{light.x, light.y, light.z, light.range}, {}};
        std::memcpy(entry.colour, light.colour, sizeof entry.colour);
        (light.kind == 0 ? c.directional[i] : c.point[i]) = entry;
    }
    return c;
}

DevBlendDesc StateManager_BlendDesc()
{
    const D3DStateShadow& s = g_StateShadow;
    DevBlendDesc desc{};
    desc.alphaToCoverage = false;
    desc.blendEnable = s.blendEnable;
    desc.srcBlend = ColourFactor(s.srcBlend);
    desc.destBlend = ColourFactor(s.destBlend);
    desc.blendOp = DevBlendOp::Add;
    desc.srcBlendAlpha = AlphaFactor(s.srcBlendAlpha);
    desc.destBlendAlpha = AlphaFactor(s.destBlendAlpha);
    desc.blendOpAlpha = DevBlendOp::Add;
    desc.writeMask = uint8_t(s.colourWriteMask & 15);
    return desc;
}

DevDepthStencilDesc StateManager_DepthStencilDesc()
{
    const D3DStateShadow& s = g_StateShadow;
    DevDepthStencilDesc desc{};
    desc.depthEnable = s.depthEnable;
    desc.depthWrite = s.depthWrite;
    desc.depthFunc = Comparison(s.depthFunc);
    desc.stencilEnable = s.stencilEnable;
    // Only eight bits are passed on: the default 0xFFFFFFFF becomes 0xFF.
    desc.stencilReadMask = uint8_t(s.stencilReadMask);
    desc.stencilWriteMask = uint8_t(s.stencilWriteMask);
    desc.front = DevStencilFace{StencilOp(s.stencilFail), StencilOp(s.stencilDepthFail), StencilOp(s.stencilPass),
                                Comparison(s.stencilFunc)};
    desc.back = desc.front;
    return desc;
}

DevRasterizerDesc StateManager_RasterizerDesc()
{
    const D3DStateShadow& s = g_StateShadow;
    DevRasterizerDesc desc{};
    desc.fill = s.fillMode == 1 || s.fillMode == 2 ? DevFill::Wireframe : DevFill::Solid;
    desc.cull = s.cullMode == 1 ? DevCull::Front : s.cullMode == 2 ? DevCull::Back : DevCull::None;
    desc.frontCounterClockwise = false;
    desc.depthClip = true;
    desc.scissorEnable = true;
    return desc;
}

DevSamplerDesc StateManager_SamplerDesc(int stage)
{
    // The stage must be 0 to 7; it is not checked here.
    const SamplerShadow& s = g_StateShadow.samplers[stage];
    DevSamplerDesc desc{};
    // A mip filter of 2 overrides the other two filters. Otherwise each 1 adds its linear bit, so
    // after GR_SetTexFilter(false) with the default mip filter only the mip bit is left.
    if (s.mipFilter == 2)
        desc.filter = DevFilter_Anisotropic;
    else
        desc.filter = (s.minFilter == 1 ? uint32_t{DevFilter_MinLinear} : 0u) |
                      (s.magFilter == 1 ? uint32_t{DevFilter_MagLinear} : 0u) |
                      (s.mipFilter == 1 ? uint32_t{DevFilter_MipLinear} : 0u);
    desc.addressU = s.addressU == 0 ? DevAddress::Wrap : DevAddress::Clamp;
    desc.addressV = s.addressV == 0 ? DevAddress::Wrap : DevAddress::Clamp;
    desc.addressW = DevAddress::Clamp;
    desc.mipLodBias = s.mipLodBias;
    // The device takes 1..16.
    desc.maxAnisotropy = uint32_t(s.maxAnisotropy < 1 ? 1 : s.maxAnisotropy > 16 ? 16 : s.maxAnisotropy);
    desc.comparison = DevComparison::Never;
    desc.minLod = s.minLod;
    desc.maxLod = s.maxLod;
    return desc;
}

void StateManager_Flush(bool builtIn)
{
    StateManagerM& sm = g_StateManager;
    // Without a device the marks stay, so a later flush still acts on them.
    if (sm.dirty == 0 || !GR_HasDevice())
        return;
    CDeviceContext* context = g_GRDevice.context;
    CDevice* device = g_GRDevice.device;

    if (builtIn) {
        if ((sm.dirty & kSMDirty_Matrices) != 0) {
            SMMatrixConstants c;
            std::memcpy(c.world, sm.inputs.world, sizeof c.world);
            std::memcpy(c.worldView, sm.inputs.worldView, sizeof c.worldView);
            Multiply(sm.inputs.worldView, sm.inputs.projection, c.worldViewProjection);
            Upload(sm.vertexMatrices, &c, sizeof c, false, kSMSlotMatrices);
        }
        if ((sm.dirty & kSMDirty_Material) != 0) {
            const SMMaterialConstants c = StateManager_MaterialConstants();
            Upload(sm.vertexMaterial, &c, sizeof c, false, kSMSlotMaterial);
        }
        if ((sm.dirty & kSMDirty_Lights) != 0) {
            const SMLightConstants c = StateManager_LightConstants();
            Upload(sm.vertexLights, &c, sizeof c, false, kSMSlotLights);
        }
        if ((sm.dirty & kSMDirty_PixelConstants) != 0) {
            const SMPixelConstants c = StateManager_PixelConstants();
            Upload(sm.pixelConstants, &c, sizeof c, true, kSMSlotPixel);
        }
    }

    if ((sm.dirty & kSMDirty_Blend) != 0) {
        Destroy(sm.blend);
        sm.blend = device->CreateBlendState(StateManager_BlendDesc());
        if (sm.blend == nullptr)
            GR_CheckResult(DevResult::Failed, "GR_D3D_Device->CreateBlendState", __FILE__, __LINE__);
        // With a constant of zero, blend factor 14 multiplies by 0 and its inverse, 15, by 1.
        const float factor[4] = {0, 0, 0, 0};
        context->SetBlendState(sm.blend, factor, 0xFFFFFFFF);
    }
    if ((sm.dirty & kSMDirty_DepthStencil) != 0) {
        Destroy(sm.depthStencil);
        sm.depthStencil = device->CreateDepthStencilState(StateManager_DepthStencilDesc());
        if (sm.depthStencil == nullptr)
            GR_CheckResult(DevResult::Failed, "GR_D3D_Device->CreateDepthStencilState", __FILE__, __LINE__);
        // The reference value travels with this call and is not in the description, so changing it
        // alone still has to set the depth-stencil bit.
        context->SetDepthStencilState(sm.depthStencil, uint32_t(g_StateShadow.stencilRef));
    }
    if ((sm.dirty & kSMDirty_Rasterizer) != 0) {
        Destroy(sm.rasterizer);
        sm.rasterizer = device->CreateRasterizerState(StateManager_RasterizerDesc());
        if (sm.rasterizer == nullptr)
            GR_CheckResult(DevResult::Failed, "GR_D3D_Device->CreateRasterizerState", __FILE__, __LINE__);
        context->SetRasterizerState(sm.rasterizer);
    }
    if ((sm.dirty & kSMDirty_SamplerMask) != 0) {
        // Samplers are bound as one run from stage 0: with stages 2 and 5 marked, last is 5 and
        // six are bound, the unmarked ones among them with their existing objects.
        int last = -1;
        for (int stage = 0; stage < 8; ++stage) {
            const uint32_t bit = kSMDirty_Sampler0 << stage;
            if ((sm.dirty & bit) == 0)
                continue;
            Destroy(sm.samplers[stage]);
            sm.samplers[stage] = device->CreateSamplerState(StateManager_SamplerDesc(stage));
            if (sm.samplers[stage] == nullptr)
                GR_CheckResult(DevResult::Failed, "", "", 0);
            sm.dirty &= ~bit;
            last = stage;
        }
        if (last >= 0)
            context->SetSamplers(0, uint32_t(last + 1), sm.samplers);
    }
    // Marks inside the chosen mask survive and the others are dropped: 0xFF0 after a built-in
    // flush, 0x7001 otherwise. A new kSMDirty bit has to be checked against both masks.
    sm.dirty &= builtIn ? 0xFF0u : 0x7001u;
}

// Leaves the dirty bits alone. StateManager_Flush creates only marked objects, so their bits must
// be set before drawing goes on.
void StateManager_ReleaseStates()
{
    StateManagerM& sm = g_StateManager;
    Destroy(sm.blend);
    Destroy(sm.depthStencil);
    Destroy(sm.rasterizer);
    for (auto& sampler : sm.samplers)
        Destroy(sampler);
}

// Call this while g_GRDevice.device is still set; after that Destroy only clears the pointers and
// the objects are not handed back to the device.
void StateManager_Release()
{
    StateManagerM& sm = g_StateManager;
    Destroy(sm.vertexMatrices);
    Destroy(sm.vertexLights);
    Destroy(sm.pixelConstants);
    Destroy(sm.vertexMaterial);
    StateManager_ReleaseStates();
}
