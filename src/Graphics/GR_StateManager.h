#pragma once
// The state manager: turns the state shadow (GR_State.h) into device state objects and the
// built-in shaders' constant buffers, and binds them just before each draw. One current object
// of each kind; a dirty one is destroyed and made again from the shadow. Main thread only.

#include <cstdint>

#include "Backend/Device/Device.h"

enum StateManagerDirty : uint32_t
{
    kSMDirty_Matrices = 0x1, // vertex b0
    kSMDirty_Blend = 0x2,
    kSMDirty_DepthStencil = 0x4,
    kSMDirty_Rasterizer = 0x8,
    kSMDirty_Sampler0 = 0x10, // shifted left by the stage: 0x10 ... 0x800
    kSMDirty_SamplerMask = 0xFF0,
    kSMDirty_PixelConstants = 0x1000, // pixel b0
    kSMDirty_Material = 0x2000,       // vertex b1
    kSMDirty_Lights = 0x4000,         // vertex b2
};

// The built-in shaders' constant buffers, byte for byte (the GLSL uniform blocks match them).
struct SMMatrixConstants // vertex b0, "MatrixBuffer"
{
    float world[16];
    float worldView[16];
    float worldViewProjection[16];
};
static_assert(sizeof(SMMatrixConstants) == 192);

struct SMMaterialConstants // vertex b1, "MaterialBuffer"
{
    int32_t lightingEnable;
    int32_t fogEnable;
    float fogStart;
    float fogRcpRange; // 1 / (end - start), 1 when end is not above start
};
static_assert(sizeof(SMMaterialConstants) == 16);

struct SMLightEntry
{
    float vector[4]; // direction or position, then range
    float colour[4];
};
struct SMLightConstants // vertex b2, "LightBuffer"
{
    float ambient[4];
    SMLightEntry directional[8];
    SMLightEntry point[8];
};
static_assert(sizeof(SMLightConstants) == 528);

struct SMPixelConstants // pixel b0, "PixelBuffer"
{
    int32_t fogEnable;
    float fogColour[3];
    int32_t alphaTestEnable;
    float alphaRef; // 0..1
    float padding[2];
};
static_assert(sizeof(SMPixelConstants) == 32);

// What the matrix and light modules hand over: they write here and set the dirty bit.
struct SMLight
{
    bool enabled;
    int32_t kind; // 0 directional, 1 point
    float x, y, z;
    float range;
    float colour[4];
};
struct StateManagerInputs
{
    float world[16];
    float worldView[16];
    float projection[16];
    float ambient[4];
    SMLight lights[8];
};

// Binding slots of the built-in constant buffers.
constexpr uint32_t kSMSlotMatrices = 0;
constexpr uint32_t kSMSlotMaterial = 1;
constexpr uint32_t kSMSlotLights = 2;
constexpr uint32_t kSMSlotPixel = 0;

struct StateManagerM
{
    uint32_t dirty;
    CDevBlendState* blend;
    CDevRasterizerState* rasterizer;
    CDevDepthStencilState* depthStencil;
    CDevSamplerState* samplers[8];
    CDevBuffer* vertexMatrices;
    CDevBuffer* vertexLights;
    CDevBuffer* pixelConstants;
    CDevBuffer* vertexMaterial;
    StateManagerInputs inputs;
};

extern StateManagerM g_StateManager;

// Brings every dirty object up to date and binds it; `builtIn`: the built-in shaders are in use
// (their constant buffers are filled too).
void StateManager_Flush(bool builtIn);
void StateManager_ReleaseStates();
void StateManager_Release();

// The buffer contents the flush would upload now (tests, the debug overlay).
SMMaterialConstants StateManager_MaterialConstants();
SMPixelConstants StateManager_PixelConstants();
SMLightConstants StateManager_LightConstants();
// The device descriptions the flush would create now.
DevBlendDesc StateManager_BlendDesc();
DevDepthStencilDesc StateManager_DepthStencilDesc();
DevRasterizerDesc StateManager_RasterizerDesc();
DevSamplerDesc StateManager_SamplerDesc(int stage);
