/*
 * Caches requested render and sampler states and copies the changed ones into a plain description
 * of the device state, from which the state manager builds its objects. A setter such as GR_SetFog
 * stores its request through CGPUState, which marks the difference from the last applied value.
 * Apply passes marked values to GR_SetShadowState and GR_SetShadowSamplerState, and these raise
 * bits in g_StateManager.dirty. Reset, save and restore work on the shadow directly and leave the
 * cache alone, so its applied values need not match the shadow until MarkAllDirty pushes
 * everything again.
 */
#include "Graphics/GR_State.h"

#include <cstring>

#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics/GR_StateManager.h"

CGPUState g_GPUState;
D3DStateShadow g_StateShadow;
bool g_ShadowDepthEnable = false;
bool g_ShadowFogEnable = false;
bool g_ShadowLightingEnable = false;
int32_t g_ShadowCullMode = 0;
bool g_InterpolatePixels = true;

namespace {

// Single slot: a second GR_SaveShadowState overwrites the first, so saves do not nest.
D3DStateShadow s_savedShadow;
bool s_stageBound[kGPUSamplerStages] = {};

// The renderer's flags kept with the state.
bool s_interpolate[kGPUSamplerStages] = {};
bool s_repeat[kGPUSamplerStages] = {};
bool s_perspective = true;
bool s_depthTestFollows3D = true;
bool s_3DMode = false;
// Last fog request, kept even while fog is off, so that GR_ResetGPUState can issue it again.
struct
{
    bool enabled;
    uint32_t colour;
    float start;
    float end;
} s_fog = {false, 0, 0.0f, 1.0f};

// Indexed by state number. Entry 6 is 5 and entry 7 is 6, the same factors bm_normal sets, and
// entries 34 and 35 repeat them for alpha. Entries 17 and 18 hold float bits, which SetDefaults
// fills in after the copy.
constexpr int32_t kRenderDefaults[kGPURenderStateCount] = {
    0,
    0,
    3,
    2,
    1,
    0,
    5,
    6,
    0,
    4, // 0-9
    0,
    5,
    1,
    0,
    0,
    0,
    1,
    0 /* 0.0f */,
    0 /* 1.0f, set below */,
    0, // 10-19
    0,
    0,
    0,
    3,
    15,
    0,
    1,
    1,
    1,
    8, // 20-29
    0,
    int32_t(0xFFFFFFFF),
    int32_t(0xFFFFFFFF),
    0,
    5,
    6, // 30-35
};

void SamplerDefaults(int32_t out[kGPUSamplerStateCount])
{
    out[eGPUSS_MagFilter] = 1;
    out[eGPUSS_MinFilter] = 1;
    out[eGPUSS_AddressU] = 1;
    out[eGPUSS_AddressV] = 1;
    out[eGPUSS_MipFilter] = 1;
    out[eGPUSS_MinLod] = GPUState_FloatBits(0.0f);
    out[eGPUSS_MaxLod] = GPUState_FloatBits(16.0f);
    out[eGPUSS_MipLodBias] = GPUState_FloatBits(0.0f);
    out[eGPUSS_MaxAnisotropy] = 16;
    out[eGPUSS_MipEnable] = 2;
}

void RefreshQuickCopies()
{
    g_ShadowDepthEnable = g_StateShadow.depthEnable;
    g_ShadowFogEnable = g_StateShadow.fogEnable;
    g_ShadowLightingEnable = g_StateShadow.lightingEnable;
    g_ShadowCullMode = g_StateShadow.cullMode;
}

} // namespace

// Copies the bytes, since reading a float through an int32_t pointer would break the C++ aliasing
// rules; 1.0f becomes 0x3F800000, not 1.
int32_t GPUState_FloatBits(float value)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float GPUState_BitsFloat(int32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- the cache ----

void CGPUState::SetRenderState(int state, int32_t value)
{
    if (state < 0 || state >= kGPURenderStateCount || m_render[state] == value)
        return;
    // The one must be 64 bits wide, as state numbers run to 35. The comparison is with the applied
    // value, not the previous request: if 0 was applied, asking for 1 sets the mark and asking for
    // 0 again clears it, so a change that cancels out does not force a flush.
    const uint64_t bit = uint64_t{1} << state;
    if (value != m_appliedRender[state])
        m_renderDirty |= bit;
    else
        m_renderDirty &= ~bit;
    m_render[state] = value;
    UpdateAnyDirty();
}

void CGPUState::SetSamplerState(int stage, int state, int32_t value)
{
    if (stage < 0 || stage >= kGPUSamplerStages || state < 0 || state >= kGPUSamplerStateCount ||
        m_sampler[stage][state] == value)
        return;
    // Eighty flags span two words. Stage 7, state 3 gives index 73, which is word 1, bit 9.
    const int index = stage * kGPUSamplerStateCount + state;
    const uint64_t bit = uint64_t{1} << (index & 63);
    uint64_t& word = m_samplerDirty[index >> 6];
    if (value != m_appliedSampler[stage][state])
        word |= bit;
    else
        word &= ~bit;
    m_sampler[stage][state] = value;
    UpdateAnyDirty();
}

int32_t CGPUState::GetRenderState(int state) const
{
    return state >= 0 && state < kGPURenderStateCount ? m_render[state] : 0;
}

int32_t CGPUState::GetSamplerState(int stage, int state) const
{
    if (stage < 0 || stage >= kGPUSamplerStages || state < 0 || state >= kGPUSamplerStateCount)
        return 0;
    return m_sampler[stage][state];
}

int32_t CGPUState::GetAppliedSamplerState(int stage, int state) const
{
    if (stage < 0 || stage >= kGPUSamplerStages || state < 0 || state >= kGPUSamplerStateCount)
        return 0;
    return m_appliedSampler[stage][state];
}

void CGPUState::Apply()
{
    // Ascending order matters for older games: state 1 also sets depth writing in
    // GR_SetShadowState, and state 4, if marked as well, comes later and has the final say.
    for (int state = 0; state < kGPURenderStateCount; ++state) {
        if ((m_renderDirty & (uint64_t{1} << state)) == 0)
            continue;
        GR_SetShadowState(state, m_render[state]);
        m_appliedRender[state] = m_render[state];
    }
    m_renderDirty = 0;
    if ((m_samplerDirty[0] | m_samplerDirty[1]) != 0) {
        for (int index = 0; index < kGPUSamplerStages * kGPUSamplerStateCount; ++index) {
            if ((m_samplerDirty[index >> 6] & (uint64_t{1} << (index & 63))) == 0)
                continue;
            const int stage = index / kGPUSamplerStateCount, state = index % kGPUSamplerStateCount;
            GR_SetShadowSamplerState(stage, state, m_sampler[stage][state]);
            m_appliedSampler[stage][state] = m_sampler[stage][state];
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

// Forces every requested value into the shadow, changed or not, and does so before returning
// because it ends in Apply. Needed when the shadow was written without the cache knowing, as by
// GR_ResetShadowState.
void CGPUState::MarkAllDirty()
{
    m_renderDirty = (uint64_t{1} << kGPURenderStateCount) - 1;
    m_samplerDirty[0] = ~uint64_t{0};
    // 80 flags less the 64 in the first word leave 16, so this is 0xFFFF.
    m_samplerDirty[1] = (uint64_t{1} << (kGPUSamplerStages * kGPUSamplerStateCount - 64)) - 1;
    UpdateAnyDirty();
    Apply();
}

void CGPUState::SetDefaults()
{
    for (int stage = 0; stage < kGPUSamplerStages; ++stage) {
        s_interpolate[stage] = true;
        s_repeat[stage] = false;
    }
    s_perspective = true;
    s_depthTestFollows3D = true;
    s_fog = {false, 0, 0.0f, 1.0f};

    std::memcpy(m_render, kRenderDefaults, sizeof m_render);
    m_render[eGPURS_FogStart] = GPUState_FloatBits(0.0f);
    m_render[eGPURS_FogEnd] = GPUState_FloatBits(1.0f);
    std::memcpy(m_appliedRender, m_render, sizeof m_render);
    for (int stage = 0; stage < kGPUSamplerStages; ++stage)
        SamplerDefaults(m_sampler[stage]);
    std::memcpy(m_appliedSampler, m_sampler, sizeof m_sampler);
    // Everything marked; it reaches the shadow at the next flush.
    m_renderDirty = (uint64_t{1} << kGPURenderStateCount) - 1;
    m_samplerDirty[0] = ~uint64_t{0};
    m_samplerDirty[1] = (uint64_t{1} << (kGPUSamplerStages * kGPUSamplerStateCount - 64)) - 1;
    UpdateAnyDirty();
}

// Saves the requested values, applied or not, and leaves the current ones in force. Depth stops at
// 31: from there a push still fills entry 31, but reports that the stack is full instead of moving
// on.
void CGPUState::Push()
{
    Entry& entry = m_stack[m_stackDepth];
    std::memcpy(entry.render, m_render, sizeof entry.render);
    std::memcpy(entry.sampler, m_sampler, sizeof entry.sampler);
    m_stackUsed = true;
    if (m_stackDepth < kGPUStateStackDepth - 1)
        ++m_stackDepth;
    else
        g_DebugConsole->Output("GPU state stack has run out of space\n");
}

// Goes back through the setters, so only values that differ from the applied ones end up marked,
// and the shadow changes at the next Apply. At depth 0, once something has been pushed, entry 0 is
// restored again after the message.
void CGPUState::Pop()
{
    if (m_stackDepth == 0) {
        g_DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
        // Nothing was ever pushed: the bottom entry holds no state, and restoring it would turn
        // every state to 0 (nothing written, zero blend factors).
        if (!m_stackUsed)
            return;
    } else
        --m_stackDepth;
    const Entry& entry = m_stack[m_stackDepth];
    for (int state = 0; state < kGPURenderStateCount; ++state)
        SetRenderState(state, entry.render[state]);
    for (int stage = 0; stage < kGPUSamplerStages; ++stage)
        for (int state = 0; state < kGPUSamplerStateCount; ++state)
            SetSamplerState(stage, state, entry.sampler[stage][state]);
}

// State 0 has no place in the block, so state n starts at byte (n - 1) * 4: state 1 fills bytes 0
// to 3, state 35 bytes 136 to 139. Shifting the bytes out keeps their order the same on any host.
void CGPUState::WriteRenderStates(uint8_t out[35 * 4]) const
{
    for (int state = 1; state < kGPURenderStateCount; ++state) {
        const uint32_t value = uint32_t(m_render[state]);
        uint8_t* p = out + (state - 1) * 4;
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
        p[3] = uint8_t(value >> 24);
    }
}

// ---- the shadow ----

void GR_SetShadowState(int state, int32_t value)
{
    // Translates one request into its field and notes which object or constant block depends on
    // it, so that StateManager_Flush rebuilds only that. A direct call leaves CGPUState unaware of
    // the new value.
    D3DStateShadow& s = g_StateShadow;
    uint32_t dirty = 0;
    switch (state) {
    case eGPURS_ZEnable:
        s.depthEnable = value != 0;
        g_ShadowDepthEnable = s.depthEnable;
        // Older games tie depth writes to the depth test.
        if (!g_Version2Runtime.load(std::memory_order_relaxed))
            s.depthWrite = value != 0;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_FillMode:
        s.fillMode = value;
        dirty = kSMDirty_Rasterizer;
        break;
    case eGPURS_ZWriteEnable:
        s.depthWrite = value != 0;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_AlphaTestEnable:
        s.alphaTestEnable = value != 0;
        dirty = kSMDirty_PixelConstants;
        break;
    case eGPURS_SrcBlend:
        s.srcBlend = value;
        dirty = kSMDirty_Blend;
        break;
    case eGPURS_DestBlend:
        s.destBlend = value;
        dirty = kSMDirty_Blend;
        break;
    case eGPURS_CullMode:
        s.cullMode = value;
        g_ShadowCullMode = value;
        dirty = kSMDirty_Rasterizer;
        break;
    case eGPURS_ZFunc:
        s.depthFunc = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_AlphaRef:
        s.alphaRef = value;
        dirty = kSMDirty_PixelConstants;
        break;
    case eGPURS_AlphaBlendEnable:
        s.blendEnable = value != 0;
        dirty = kSMDirty_Blend;
        break;
    // Fog enable sits in both the pixel and the material constants, so both have to be uploaded
    // again.
    case eGPURS_FogEnable:
        s.fogEnable = value != 0;
        g_ShadowFogEnable = s.fogEnable;
        dirty = kSMDirty_PixelConstants | kSMDirty_Material;
        break;
    case eGPURS_FogColour:
        s.fogColour = uint32_t(value);
        dirty = kSMDirty_PixelConstants;
        break;
    case eGPURS_FogStart:
        s.fogStart = GPUState_BitsFloat(value);
        dirty = kSMDirty_Material;
        break;
    case eGPURS_FogEnd:
        s.fogEnd = GPUState_BitsFloat(value);
        dirty = kSMDirty_Material;
        break;
    case eGPURS_Lighting:
        s.lightingEnable = value != 0;
        g_ShadowLightingEnable = s.lightingEnable;
        dirty = kSMDirty_Material;
        break;
    case eGPURS_ColourWriteEnable:
        s.colourWriteMask = value;
        dirty = kSMDirty_Blend;
        break;
    case eGPURS_StencilEnable:
        s.stencilEnable = value != 0;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilFail:
        s.stencilFail = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilZFail:
        s.stencilDepthFail = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilPass:
        s.stencilPass = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilFunc:
        s.stencilFunc = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilRef:
        s.stencilRef = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilMask:
        s.stencilReadMask = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_StencilWriteMask:
        s.stencilWriteMask = value;
        dirty = kSMDirty_DepthStencil;
        break;
    case eGPURS_SrcBlendAlpha:
        s.srcBlendAlpha = value;
        dirty = kSMDirty_Blend;
        break;
    case eGPURS_DestBlendAlpha:
        s.destBlendAlpha = value;
        dirty = kSMDirty_Blend;
        break;
    default: return; // states without a use, and numbers out of range
    }
    g_StateManager.dirty |= dirty;
}

void GR_SetShadowSamplerState(int stage, int state, int32_t value)
{
    if (stage < 0 || stage >= kGPUSamplerStages)
        return;
    SamplerShadow& s = g_StateShadow.samplers[stage];
    switch (state) {
    case eGPUSS_MagFilter: s.magFilter = value; break;
    case eGPUSS_MinFilter: s.minFilter = value; break;
    case eGPUSS_AddressU: s.addressU = value; break;
    case eGPUSS_AddressV: s.addressV = value; break;
    case eGPUSS_MipFilter: s.mipFilter = value; break;
    case eGPUSS_MinLod: s.minLod = GPUState_BitsFloat(value); break;
    case eGPUSS_MaxLod: s.maxLod = GPUState_BitsFloat(value); break;
    case eGPUSS_MipLodBias: s.mipLodBias = GPUState_BitsFloat(value); break;
    case eGPUSS_MaxAnisotropy: s.maxAnisotropy = value; break;
    default: return; // the mip-map use is read when a texture is bound
    }
    if (s_stageBound[stage])
        g_StateManager.dirty |= kSMDirty_Sampler0 << stage;
}

void GR_ResetShadowState()
{
    // Sets bits 1 to 13. The fields below change without CGPUState being told; GR_ResetGPUState
    // brings the two together again with MarkAllDirty at its end.
    g_StateManager.dirty |= 0x3FFE;
    D3DStateShadow& s = g_StateShadow;
    s.lightingEnable = true;
    s.blendEnable = false;
    s.depthEnable = true;
    s.fillMode = 3;
    s.srcBlend = s.srcBlendAlpha = 2;   // one
    s.destBlend = s.destBlendAlpha = 1; // zero
    s.cullMode = 0;
    RefreshQuickCopies();
}

void GR_SaveShadowState() { s_savedShadow = g_StateShadow; }

// Replaces all fields at once, so the quick copies have to be refreshed and the dirty bits set by
// hand. Without an earlier save it installs a zero-filled shadow, as s_savedShadow is a static.
void GR_RestoreShadowState()
{
    g_StateShadow = s_savedShadow;
    RefreshQuickCopies();
    g_StateManager.dirty |= 0x3FFE;
}

bool GR_IsStageTextureBound(int stage) { return stage >= 0 && stage < kGPUSamplerStages && s_stageBound[stage]; }

void GR_SetStageTextureBound(int stage, bool bound)
{
    if (stage < 0 || stage >= kGPUSamplerStages)
        return;
    // A texture arriving on an empty stage brings the stage's sampler up to date.
    if (bound && !s_stageBound[stage])
        g_StateManager.dirty |= kSMDirty_Sampler0 << stage;
    s_stageBound[stage] = bound;
}

// ---- setters ----

void GR_SetBlendMode(int mode)
{
    int32_t src = 5, dest = 6; // bm_normal: source alpha / inverse source alpha
    switch (mode) {
    case bm_add: dest = 2; break;
    case bm_max: dest = 4; break;
    // Factor 1 is zero and 4 is the inverse source colour, so what remains is destination * (1 -
    // source): source 0.25 over destination 0.8 gives 0.6.
    case bm_subtract:
        src = 1;
        dest = 4;
        break;
    default: break;
    }
    g_GPUState.SetRenderState(eGPURS_SrcBlend, src);
    g_GPUState.SetRenderState(eGPURS_DestBlend, dest);
    // Alpha gets the same numbers as colour; AlphaFactor in the state manager turns a colour
    // factor such as 4 into its alpha form.
    g_GPUState.SetRenderState(eGPURS_SrcBlendAlpha, src);
    g_GPUState.SetRenderState(eGPURS_DestBlendAlpha, dest);
}

void GR_SetFog(bool enable, uint32_t colour, float start, float end)
{
    // Start and end are kept as 16-bit whole numbers, as the fog built-in always stored them.
    auto whole = [](float value) {
        // The negated tests also catch NaN, which fails both comparisons and so becomes -32768.
        // Clamping must come before the cast, because converting a float outside the int16_t range
        // is undefined. The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        if (!(value > -32768.0f))
            return float(-32768);
        if (!(value < 32767.0f))
            return float(32767);
        return float(int16_t(value));
    };
    s_fog = {enable, colour | 0xFF000000u, whole(start), whole(end)};
    // Switching off sends the enable alone, so the cache keeps its old colour and distances.
    if (!enable) {
        g_GPUState.SetRenderState(eGPURS_FogEnable, 0);
        return;
    }
    g_GPUState.SetRenderState(eGPURS_FogEnable, 1);
    g_GPUState.SetRenderState(eGPURS_FogTableMode, 3);
    g_GPUState.SetRenderState(eGPURS_FogColour, int32_t(s_fog.colour));
    g_GPUState.SetRenderState(eGPURS_FogStart, GPUState_FloatBits(s_fog.start));
    g_GPUState.SetRenderState(eGPURS_FogEnd, GPUState_FloatBits(s_fog.end));
}

void GR_SetTexFilter(bool on)
{
    for (int stage = 0; stage < kGPUSamplerStages; ++stage) {
        s_interpolate[stage] = on;
        g_GPUState.SetSamplerState(stage, eGPUSS_MagFilter, on ? 1 : 0);
        g_GPUState.SetSamplerState(stage, eGPUSS_MinFilter, on ? 1 : 0);
    }
}

void GR_SetTexRepeat(bool on)
{
    for (int stage = 0; stage < kGPUSamplerStages; ++stage) {
        s_repeat[stage] = on;
        g_GPUState.SetSamplerState(stage, eGPUSS_AddressU, on ? 0 : 1);
        g_GPUState.SetSamplerState(stage, eGPUSS_AddressV, on ? 0 : 1);
    }
}

// Stage 0 can answer for the others because GR_SetTexFilter and SetDefaults give all stages the
// same flag.
bool GR_GetTexFilter() { return s_interpolate[0]; }

bool GR_GetTexRepeat(int stage) { return stage >= 0 && stage < kGPUSamplerStages && s_repeat[stage]; }

// Only the low byte counts: 256 switches lighting off, 1 and 255 switch it on.
void GR_SetLighting(int on) { g_GPUState.SetRenderState(eGPURS_Lighting, on & 255); }

// Depth testing needs both the request and 3D mode; outside 3D mode the state goes to 0 whatever
// was asked.
void GR_Set3DDepthTest(bool on)
{
    s_depthTestFollows3D = on;
    g_GPUState.SetRenderState(eGPURS_ZEnable, s_3DMode && on ? 1 : 0);
}

void GR_SetPerspective(bool on) { s_perspective = on; }

bool GR_GetPerspective() { return s_perspective; }

void GR_Set3DMode(bool on)
{
    if (on == s_3DMode)
        return;
    // Vertices already collected have to go out under the old mode before any state changes.
    GR_FlushBatch();
    // Must be set before GR_Set3DDepthTest, which reads it. That call also replaces any earlier
    // choice of depth testing with the new mode.
    s_3DMode = on;
    GR_SetPerspective(on);
    GR_Set3DDepthTest(on);
}

bool GR_Get3DMode() { return s_3DMode; }

// Starts from the fixed shadow values, then makes requests from the remembered fog, 3D and repeat
// flags and the display's interpolation setting. MarkAllDirty has to stay last, so that the
// requested values overwrite what GR_ResetShadowState put down. Without a device nothing happens.
void GR_ResetGPUState()
{
    if (!GR_HasDevice())
        return;
    // Stage 0 shows its base texture; the texture module rebinds it at the next draw.
    GR_ResetShadowState();
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 1);
    g_GPUState.SetRenderState(eGPURS_ZEnable, s_3DMode && s_depthTestFollows3D ? 1 : 0);
    GR_SetFog(s_fog.enabled, s_fog.colour, s_fog.start, s_fog.end);
    // Forgetting the binding makes the next one on stage 0 mark its sampler again.
    GR_SetStageTextureBound(0, false);
    GR_SetTexFilter(g_InterpolatePixels);
    GR_FlushBatch();
    GR_SetTexRepeat(s_repeat[0]);
    g_GPUState.MarkAllDirty();
}
