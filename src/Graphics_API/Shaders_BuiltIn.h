#pragma once
// The renderer's built-in shaders: four vertex-shader / pixel-shader pairs in GLSL 3.30 and the
// constant buffers they read, laid out here byte for byte as the shaders' uniform blocks (std140)
// declare them. The state manager fills these records and uploads them whole.
//
// Matrices are 16 floats, row-major, used with row vectors (point x world x view x projection);
// the shaders declare them row_major and multiply the same way, so the bytes pass unchanged.
//
// Bindings (vertex-shader and pixel-shader slots are separate):
//   vertex slot 0  "ModelViewProjectionConstantBuffer"  GRModelViewProjectionCB  (every pair)
//   vertex slot 1  "MaterialConstantBuffer"             GRVertexMaterialCB       (every pair)
//   vertex slot 2  "LightingConstantBuffer"             GRLightingCB             (3D lit only)
//   pixel slot 0   "PixelMaterialConstantBuffer"        GRPixelMaterialCB        (every pair)
//   pixel texture/sampler slot 0  "simpleTexture"                                (textured pairs)
// The pixel block carries its own name because a linked GL program cannot hold two blocks of one
// name with different layouts.

#include <cstddef>
#include <cstdint>

#include "Backend/Device/Device.h"

struct GRModelViewProjectionCB
{
    float worldmat[16];
    float worldviewmat[16];
    float worldviewprojmat[16];
};
static_assert(sizeof(GRModelViewProjectionCB) == 192);

struct GRVertexMaterialCB
{
    int32_t lightingenable;
    int32_t fogenable;
    float fogstart;
    float rcpfogrange; // 1 / (fog end - fog start)
};
static_assert(sizeof(GRVertexMaterialCB) == 16);

struct GRShaderLight
{
    float posdir[3]; // direction (directional lights) or position (point lights)
    float range;
    float diffusecol[4];
};
static_assert(sizeof(GRShaderLight) == 32);

struct GRLightingCB
{
    float ambientcol[4];
    GRShaderLight m_dirlights[8];
    GRShaderLight m_pointlights[8];
};
static_assert(sizeof(GRLightingCB) == 528);
static_assert(offsetof(GRLightingCB, m_pointlights) == 272);

struct GRPixelMaterialCB
{
    int32_t fogenable;
    float fogcol[3];
    int32_t alphatestenable;
    float alpharef; // reference / 255
    float padding[2];
};
static_assert(sizeof(GRPixelMaterialCB) == 32);
static_assert(offsetof(GRPixelMaterialCB, fogcol) == 4 && offsetof(GRPixelMaterialCB, alphatestenable) == 16);

// The pairs, in the order they are created.
enum class GRBuiltinPair : uint8_t
{
    Unlit3D = 0, // layout 36
    Lit3D,       // layout 36, lights
    Colour,      // layout 16
    Textured,    // layout 24
    Count
};
constexpr int kGRBuiltinPairCount = static_cast<int>(GRBuiltinPair::Count);

// Shader descriptions ready for CDevice::CreateVertexShader / CreatePixelShader. The strings and
// tables are static.
const DevShaderDesc& Shaders_GetVertexDesc(GRBuiltinPair pair);
const DevShaderDesc& Shaders_GetPixelDesc(GRBuiltinPair pair);

// The textured pair for draws with alpha test and fog off: a vertex shader without the fog term
// (same inputs as the full one, so the same input layout serves it) and a texture x colour pixel
// shader without the pixel constant buffer. The two go together.
const DevShaderDesc& Shaders_GetPlainTexturedVertexDesc();
const DevShaderDesc& Shaders_GetPlainTexturedPixelDesc();

// The input elements of the three fixed vertex layouts (stride 16, 24 or 36); null and count 0
// for any other stride.
const DevInputElement* Shaders_GetFixedLayout(uint32_t stride, uint32_t* count);
