#pragma once
// The render-state cache and its shadow of device state.
//
// Drawing code and the gpu_* built-ins request render states (0-35) and sampler states (0-9 per
// stage 0-7) by number. CGPUState remembers what was requested and what was last applied and
// marks the differences; Apply (at the end of every batch flush) writes the marked states into
// the state shadow, g_StateShadow, in device terms, and marks which device state object the state
// manager must rebuild before the next draw. Main thread only.

#include <cstdint>

constexpr int kGPURenderStateCount = 36;
constexpr int kGPUSamplerStages = 8;
constexpr int kGPUSamplerStateCount = 10;
constexpr int kGPUStateStackDepth = 32;

enum GPURenderState
{
    eGPURS_ZEnable = 1,
    eGPURS_FillMode = 2,
    eGPURS_ZWriteEnable = 4,
    eGPURS_AlphaTestEnable = 5,
    eGPURS_SrcBlend = 6,
    eGPURS_DestBlend = 7,
    eGPURS_CullMode = 8,
    eGPURS_ZFunc = 9,
    eGPURS_AlphaRef = 10,
    eGPURS_AlphaBlendEnable = 12,
    eGPURS_FogEnable = 13,
    eGPURS_FogColour = 15,
    eGPURS_FogTableMode = 16,
    eGPURS_FogStart = 17,
    eGPURS_FogEnd = 18,
    eGPURS_Lighting = 21,
    eGPURS_ColourWriteEnable = 24,
    eGPURS_StencilEnable = 25,
    eGPURS_StencilFail = 26,
    eGPURS_StencilZFail = 27,
    eGPURS_StencilPass = 28,
    eGPURS_StencilFunc = 29,
    eGPURS_StencilRef = 30,
    eGPURS_StencilMask = 31,
    eGPURS_StencilWriteMask = 32,
    eGPURS_SrcBlendAlpha = 34,
    eGPURS_DestBlendAlpha = 35,
};

enum GPUSamplerState
{
    eGPUSS_MagFilter = 0,
    eGPUSS_MinFilter = 1,
    eGPUSS_AddressU = 2,
    eGPUSS_AddressV = 3,
    eGPUSS_MipFilter = 4,
    eGPUSS_MinLod = 5,
    eGPUSS_MaxLod = 6,
    eGPUSS_MipLodBias = 7,
    eGPUSS_MaxAnisotropy = 8,
    eGPUSS_MipEnable = 9,
};

// Float-valued states keep the float's bits in their 32-bit slot.
int32_t GPUState_FloatBits(float value);
float GPUState_BitsFloat(int32_t bits);

class CGPUState
{
public:
    void SetRenderState(int state, int32_t value);
    void SetSamplerState(int stage, int state, int32_t value);
    // The requested value; 0 outside the ranges.
    int32_t GetRenderState(int state) const;
    int32_t GetSamplerState(int stage, int state) const;
    int32_t GetAppliedSamplerState(int stage, int state) const;

    // Writes every marked state into the shadow, in ascending order, and clears the marks.
    void Apply();
    void MarkAllDirty();
    void SetDefaults();

    void Push();
    void Pop();
    int GetStackDepth() const { return m_stackDepth; }

    // The requested render states 1-35 as 35 little-endian 4-byte values: the block the
    // debugger link's state serialiser writes into its buffer.
    void WriteRenderStates(uint8_t out[35 * 4]) const;

    // Non-zero while something requested has not been applied: the next vertex allocation then
    // flushes the batch first.
    uint64_t GetAnyDirty() const { return m_anyDirty; }
    uint64_t GetRenderDirty() const { return m_renderDirty; }

private:
    void UpdateAnyDirty() { m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) != 0 ? 1 : 0); }

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {};
    int32_t m_appliedRender[kGPURenderStateCount] = {};
    int32_t m_appliedSampler[kGPUSamplerStages][kGPUSamplerStateCount] = {};
    int32_t m_render[kGPURenderStateCount] = {};
    int32_t m_sampler[kGPUSamplerStages][kGPUSamplerStateCount] = {};
    uint64_t m_anyDirty = 0;
    struct Entry
    {
        int32_t render[kGPURenderStateCount];
        int32_t sampler[kGPUSamplerStages][kGPUSamplerStateCount];
    };
    Entry m_stack[kGPUStateStackDepth] = {};
    int m_stackDepth = 0;
    bool m_stackUsed = false; // entry 0 holds a pushed state
};

extern CGPUState g_GPUState;

// The device state the requested states stand for, in device terms (blend factors, comparisons
// and stencil operations in the device layer's numbering).
struct SamplerShadow
{
    int32_t magFilter;
    int32_t minFilter;
    int32_t mipFilter;
    int32_t addressU;
    int32_t addressV;
    float minLod;
    float maxLod;
    float mipLodBias;
    int32_t maxAnisotropy;
};

struct D3DStateShadow
{
    int32_t srcBlend;
    int32_t destBlend;
    int32_t srcBlendAlpha;
    int32_t destBlendAlpha;
    int32_t colourWriteMask;
    bool blendEnable;
    bool depthEnable;
    int32_t depthFunc;
    bool depthWrite;
    bool lightingEnable;
    int32_t cullMode;
    int32_t fillMode;
    SamplerShadow samplers[kGPUSamplerStages];
    bool alphaTestEnable;
    int32_t alphaRef;
    bool fogEnable;
    uint32_t fogColour;
    float fogStart;
    float fogEnd;
    bool stencilEnable;
    int32_t stencilRef;
    int32_t stencilReadMask;
    int32_t stencilWriteMask;
    int32_t stencilFunc;
    int32_t stencilFail;
    int32_t stencilDepthFail;
    int32_t stencilPass;
};

extern D3DStateShadow g_StateShadow;
// Quick-access copies of four shadow values.
extern bool g_ShadowDepthEnable;
extern bool g_ShadowFogEnable;
extern bool g_ShadowLightingEnable;
extern int32_t g_ShadowCullMode;

void GR_SetShadowState(int state, int32_t value);
void GR_SetShadowSamplerState(int stage, int state, int32_t value);
void GR_ResetShadowState();
void GR_SaveShadowState();
void GR_RestoreShadowState();

// Which texture stages have a texture bound; the textures module keeps it up to date
// (GR_SetStageTextureBound). A sampler change on an empty stage waits for the next binding.
bool GR_IsStageTextureBound(int stage);
void GR_SetStageTextureBound(int stage, bool bound);

// The small setters over the cache.
enum BlendMode
{
    bm_normal = 0,
    bm_add = 1,
    bm_max = 2,
    bm_subtract = 3,
};
void GR_SetBlendMode(int mode);
void GR_SetFog(bool enable, uint32_t colour, float start, float end);
void GR_SetTexFilter(bool on);
void GR_SetTexRepeat(bool on);
bool GR_GetTexFilter();
bool GR_GetTexRepeat(int stage);
void GR_SetLighting(int on);
void GR_Set3DDepthTest(bool on);
void GR_SetPerspective(bool on);
bool GR_GetPerspective();
void GR_Set3DMode(bool on);
bool GR_Get3DMode();
void GR_ResetGPUState();

// The display's texture interpolation setting (display flag 0x8), used by GR_ResetGPUState.
extern bool g_InterpolatePixels;
