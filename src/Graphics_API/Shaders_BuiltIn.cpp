/*
 * Holds the GLSL 3.30 text of the built-in shaders and the tables that tie its names to vertex
 * semantics and to buffer and sampler slots. A caller takes the vertex and pixel descriptions of
 * one pair, or the two plain textured ones, and the input layout that fits its vertex stride.
 * Nothing is compiled here, and all data is constant, so returned references and pointers stay
 * valid for the whole run. A name changed in the text must be changed in the tables too.
 */
#include "Graphics_API/Shaders_BuiltIn.h"

namespace {

// ---- shared pieces of the GLSL text ----

#define GR_GLSL_VERSION "#version 330 core\n"

// The position is a row vector left of a row_major matrix, so translation lies in elements 12 to
// 14 of each matrix in the buffer; swapping the factors would apply the transpose. FogValue turns
// view depth into a fraction: with fogstart 100 and rcpfogrange 0.01, depth 150 gives 0.5. It
// stays unclamped, because clamped vertices would interpolate wrongly across a triangle reaching
// beyond the fog range; Finish clamps per pixel.
#define GR_GLSL_VERTEX_BLOCKS                                                                                          \
    "layout(std140, row_major) uniform ModelViewProjectionConstantBuffer\n"                                            \
    "{\n"                                                                                                              \
    "    mat4 worldmat;\n"                                                                                             \
    "    mat4 worldviewmat;\n"                                                                                         \
    "    mat4 worldviewprojmat;\n"                                                                                     \
    "} mvp;\n"                                                                                                         \
    "layout(std140) uniform MaterialConstantBuffer\n"                                                                  \
    "{\n"                                                                                                              \
    "    int lightingenable;\n"                                                                                        \
    "    int fogenable;\n"                                                                                             \
    "    float fogstart;\n"                                                                                            \
    "    float rcpfogrange;\n"                                                                                         \
    "} material;\n"                                                                                                    \
    "float FogValue(vec4 position)\n"                                                                                  \
    "{\n"                                                                                                              \
    "    if (material.fogenable == 0)\n"                                                                               \
    "        return 0.0;\n"                                                                                            \
    "    return ((position * mvp.worldviewmat).z - material.fogstart) * material.rcpfogrange;\n"                       \
    "}\n"

// fogcol is three floats from byte 4, as the constant buffer packs it; a vec3 would start at 16.
#define GR_GLSL_PIXEL_BLOCK                                                                                            \
    "layout(std140) uniform PixelMaterialConstantBuffer\n"                                                             \
    "{\n"                                                                                                              \
    "    int fogenable;\n"                                                                                             \
    "    float fogcol_r;\n"                                                                                            \
    "    float fogcol_g;\n"                                                                                            \
    "    float fogcol_b;\n"                                                                                            \
    "    int alphatestenable;\n"                                                                                       \
    "    float alpharef;\n"                                                                                            \
    "    vec2 padding;\n"                                                                                              \
    "} pixel;\n"                                                                                                       \
    "out vec4 out_Target;\n"                                                                                           \
    "void Finish(vec4 colour, float fog)\n"                                                                            \
    "{\n"                                                                                                              \
    "    if (pixel.alphatestenable != 0 && colour.a <= pixel.alpharef)\n"                                              \
    "        discard;\n"                                                                                               \
    "    if (pixel.fogenable != 0)\n"                                                                                  \
    "        colour.rgb = mix(colour.rgb, vec3(pixel.fogcol_r, pixel.fogcol_g, pixel.fogcol_b),\n"                     \
    "                         clamp(fog, 0.0, 1.0));\n"                                                                \
    "    out_Target = colour;\n"                                                                                       \
    "}\n"

// ---- vertex shaders ----

const char kColourVS[] = GR_GLSL_VERSION GR_GLSL_VERTEX_BLOCKS "in vec3 in_Position;\n"
                                                               "in vec4 in_Colour;\n"
                                                               "out vec4 v_Colour;\n"
                                                               "out float v_Fog;\n"
                                                               "void main()\n"
                                                               "{\n"
                                                               "    vec4 position = vec4(in_Position, 1.0);\n"
                                                               "    gl_Position = position * mvp.worldviewprojmat;\n"
                                                               "    v_Colour = in_Colour;\n"
                                                               "    v_Fog = FogValue(position);\n"
                                                               "}\n";

// Fog rides in the third texture coordinate. The two 3D shaders write the same outputs, v_Colour
// and a vec3 v_TexCoord, which lets one pixel shader serve all three; an output changed here has
// to change in all of them.
const char kTexturedVS[] = GR_GLSL_VERSION GR_GLSL_VERTEX_BLOCKS
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec3 v_TexCoord;\n"
    "void main()\n"
    "{\n"
    "    vec4 position = vec4(in_Position, 1.0);\n"
    "    gl_Position = position * mvp.worldviewprojmat;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = vec3(in_TexCoord, FogValue(position));\n"
    "}\n";

// The unlit 3D shader takes the normal too, so that layout 36 matches it element for element.
const char kUnlit3DVS[] = GR_GLSL_VERSION GR_GLSL_VERTEX_BLOCKS
    "in vec3 in_Position;\n"
    "in vec3 in_Normal;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec3 v_TexCoord;\n"
    "void main()\n"
    "{\n"
    "    vec4 position = vec4(in_Position, 1.0);\n"
    "    gl_Position = position * mvp.worldviewprojmat;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = vec3(in_TexCoord, FogValue(position));\n"
    "}\n";

// Eight directional and eight point lights; a point light lights only inside its range, without
// attenuation. A vertex exactly at a point light's position gets nothing from it.
const char kLit3DVS[] = GR_GLSL_VERSION GR_GLSL_VERTEX_BLOCKS
    "struct Light\n"
    "{\n"
    "    vec3 posdir;\n"
    "    float range;\n"
    "    vec4 diffusecol;\n"
    "};\n"
    "layout(std140) uniform LightingConstantBuffer\n"
    "{\n"
    "    vec4 ambientcol;\n"
    "    Light m_dirlights[8];\n"
    "    Light m_pointlights[8];\n"
    "} lighting;\n"
    "in vec3 in_Position;\n"
    "in vec3 in_Normal;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec3 v_TexCoord;\n"
    "void main()\n"
    "{\n"
    "    vec4 position = vec4(in_Position, 1.0);\n"
    "    gl_Position = position * mvp.worldviewprojmat;\n"
    "    vec4 colour = in_Colour;\n"
    "    if (material.lightingenable != 0)\n"
    "    {\n"
    "        vec3 n = normalize(in_Normal * mat3(mvp.worldmat));\n"
    "        vec3 p = (position * mvp.worldmat).xyz;\n"
    "        vec3 sum = vec3(0.0);\n"
    "        for (int i = 0; i < 8; ++i)\n"
    "        {\n"
    "            sum += max(dot(-n, lighting.m_dirlights[i].posdir), 0.0) * lighting.m_dirlights[i].diffusecol.rgb;\n"
    "            vec3 d = p - lighting.m_pointlights[i].posdir;\n"
    "            float distance = length(d);\n"
    "            if (distance > 0.0 && distance < lighting.m_pointlights[i].range)\n"
    "                sum += max(dot(-n, d / distance), 0.0) * lighting.m_pointlights[i].diffusecol.rgb;\n"
    "        }\n"
    "        colour.rgb = min(sum * colour.rgb + lighting.ambientcol.rgb, vec3(1.0));\n"
    "    }\n"
    "    v_Colour = colour;\n"
    "    v_TexCoord = vec3(in_TexCoord, FogValue(position));\n"
    "}\n";

// The textured vertex shader while alpha test and fog are both off: no fog term per vertex and
// two texture coordinates to interpolate instead of three.
const char kPlainTexturedVS[] = GR_GLSL_VERSION "layout(std140, row_major) uniform ModelViewProjectionConstantBuffer\n"
                                                "{\n"
                                                "    mat4 worldmat;\n"
                                                "    mat4 worldviewmat;\n"
                                                "    mat4 worldviewprojmat;\n"
                                                "} mvp;\n"
                                                "in vec3 in_Position;\n"
                                                "in vec4 in_Colour;\n"
                                                "in vec2 in_TexCoord;\n"
                                                "out vec4 v_Colour;\n"
                                                "out vec2 v_TexCoord;\n"
                                                "void main()\n"
                                                "{\n"
                                                "    gl_Position = vec4(in_Position, 1.0) * mvp.worldviewprojmat;\n"
                                                "    v_Colour = in_Colour;\n"
                                                "    v_TexCoord = in_TexCoord;\n"
                                                "}\n";

// ---- pixel shaders ----

const char kColourPS[] = GR_GLSL_VERSION GR_GLSL_PIXEL_BLOCK "in vec4 v_Colour;\n"
                                                             "in float v_Fog;\n"
                                                             "void main()\n"
                                                             "{\n"
                                                             "    Finish(v_Colour, v_Fog);\n"
                                                             "}\n";

// Used by the textured and both 3D pairs.
const char kTexturedPS[] = GR_GLSL_VERSION GR_GLSL_PIXEL_BLOCK
    "uniform sampler2D simpleTexture;\n"
    "in vec4 v_Colour;\n"
    "in vec3 v_TexCoord;\n"
    "void main()\n"
    "{\n"
    "    Finish(texture(simpleTexture, v_TexCoord.xy) * v_Colour, v_TexCoord.z);\n"
    "}\n";

// The textured pixel shader while alpha test and fog are both off: no branches and no discard, so
// the rasteriser keeps its fast path for every pixel. It pairs with the plain vertex shader.
const char kPlainTexturedPS[] = GR_GLSL_VERSION "uniform sampler2D simpleTexture;\n"
                                                "in vec4 v_Colour;\n"
                                                "in vec2 v_TexCoord;\n"
                                                "out vec4 out_Target;\n"
                                                "void main()\n"
                                                "{\n"
                                                "    out_Target = texture(simpleTexture, v_TexCoord) * v_Colour;\n"
                                                "}\n";

#undef GR_GLSL_VERSION
#undef GR_GLSL_VERTEX_BLOCKS
#undef GR_GLSL_PIXEL_BLOCK

// ---- signatures and bindings ----

const DevShaderInput kColourInputs[] = {
    {"POSITION", 0, "in_Position"},
    {"COLOR", 0, "in_Colour"},
};
// Lists the attributes in the shader's order, not in memory order: the 24-byte vertex starts with
// its texture coordinate. Semantic name and index are what this table and the layout have in
// common.
const DevShaderInput kTexturedInputs[] = {
    {"POSITION", 0, "in_Position"},
    {"COLOR", 0, "in_Colour"},
    {"TEXCOORD", 0, "in_TexCoord"},
};
// Shared by the lit and unlit 3D shaders. The unlit one declares in_Normal without reading it, so
// a GLSL linker may treat it as inactive and report no location for it.
const DevShaderInput k3DInputs[] = {
    {"POSITION", 0, "in_Position"},
    {"NORMAL", 0, "in_Normal"},
    {"COLOR", 0, "in_Colour"},
    {"TEXCOORD", 0, "in_TexCoord"},
};

// Descriptions take the first one, two or three rows through their count, so the order matters. In
// std140 a Light takes 32 bytes, with range filling the gap after posdir; 16 bytes of ambient and
// 16 lights make 528 bytes, and the point lights start at byte 272. The lit shader loops over all
// eight of each kind, so an unused entry must add nothing: a black diffuse colour does that, as
// does range 0 for a point light.
const DevShaderBinding kVertexBlocks[] = {
    {"ModelViewProjectionConstantBuffer", 0},
    {"MaterialConstantBuffer", 1},
    {"LightingConstantBuffer", 2},
};
// Slots start from 0 again in this separate table. The block is 32 bytes: fogenable at 0, the
// colour at 4, 8 and 12, alphatestenable at 16, alpharef at 20, then padding. The alpha test comes
// before fog and also drops a pixel equal to the reference, so alpharef 0 removes fully
// transparent pixels; fog leaves alpha alone.
const DevShaderBinding kPixelBlocks[] = {
    {"PixelMaterialConstantBuffer", 0},
};
const DevShaderBinding kPixelSamplers[] = {
    {"simpleTexture", 0},
};

// Indexed by GRBuiltinPair: unlit 3D, lit 3D, colour, textured. Each row gives the text, then
// inputs, blocks and samplers, each followed by its count. The counts are written by hand and must
// follow the text: only the lit shader declares the lighting block and takes 3.
const DevShaderDesc kVertexDescs[kGRBuiltinPairCount] = {
    {kUnlit3DVS, k3DInputs, 4, kVertexBlocks, 2, nullptr, 0},
    {kLit3DVS, k3DInputs, 4, kVertexBlocks, 3, nullptr, 0},
    {kColourVS, kColourInputs, 2, kVertexBlocks, 2, nullptr, 0},
    {kTexturedVS, kTexturedInputs, 3, kVertexBlocks, 2, nullptr, 0},
};
// Row by row the partners of kVertexDescs; the v_ variables of both must agree in name and type or
// the program does not link. The colour shader samples nothing and lists no sampler.
const DevShaderDesc kPixelDescs[kGRBuiltinPairCount] = {
    {kTexturedPS, nullptr, 0, kPixelBlocks, 1, kPixelSamplers, 1},
    {kTexturedPS, nullptr, 0, kPixelBlocks, 1, kPixelSamplers, 1},
    {kColourPS, nullptr, 0, kPixelBlocks, 1, nullptr, 0},
    {kTexturedPS, nullptr, 0, kPixelBlocks, 1, kPixelSamplers, 1},
};

// A block count of 1 selects the matrices alone, since this text does not declare the material
// block. The inputs are those of the textured shader, so the same vertices and layout serve both.
const DevShaderDesc kPlainTexturedVertexDesc{kPlainTexturedVS, kTexturedInputs, 3, kVertexBlocks, 1, nullptr, 0};
// Has no uniform block, so pixel constants do not affect it. Its v_TexCoord is a vec2 and cannot
// link with kTexturedVS, which writes a vec3.
const DevShaderDesc kPlainTexturedPixelDesc{kPlainTexturedPS, nullptr, 0, nullptr, 0, kPixelSamplers, 1};

// ---- fixed layouts ----

const DevInputElement kLayout16[] = {
    {"POSITION", 0, DevFormat::R32G32B32_Float, 0, 0},
    {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 12},
};
// 8 bytes of texture coordinate, 4 of colour and 12 of position make 24. The colour bytes are
// normalised, so 255 reaches the shader as 1.0.
const DevInputElement kLayout24[] = {
    {"TEXCOORD", 0, DevFormat::R32G32_Float, 0, 0},
    {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 8},
    {"POSITION", 0, DevFormat::R32G32B32_Float, 0, 12},
};
// Position, normal and colour take 12, 12 and 4 bytes, which puts the texture coordinate at 28;
// its 8 bytes end at 36, the stride.
const DevInputElement kLayout36[] = {
    {"POSITION", 0, DevFormat::R32G32B32_Float, 0, 0},
    {"NORMAL", 0, DevFormat::R32G32B32_Float, 0, 12},
    {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 24},
    {"TEXCOORD", 0, DevFormat::R32G32_Float, 0, 28},
};

} // namespace

const DevShaderDesc& Shaders_GetVertexDesc(GRBuiltinPair pair)
{
    // The remainder wraps larger values into the table: with four pairs, 5 selects row 1, the lit
    // 3D shader.
    return kVertexDescs[static_cast<int>(pair) % kGRBuiltinPairCount];
}

const DevShaderDesc& Shaders_GetPixelDesc(GRBuiltinPair pair)
{
    // Wraps exactly as the vertex lookup does, so both halves match for the same value of pair.
    return kPixelDescs[static_cast<int>(pair) % kGRBuiltinPairCount];
}

// Use together with its pixel counterpart, and only while alpha test and fog are both off, as
// neither text can do them.
const DevShaderDesc& Shaders_GetPlainTexturedVertexDesc() { return kPlainTexturedVertexDesc; }

// With alpha test and fog off, Finish would just write the colour, so this gives the same result
// as kTexturedPS.
const DevShaderDesc& Shaders_GetPlainTexturedPixelDesc() { return kPlainTexturedPixelDesc; }

// The stride alone chooses the layout: 16 fits the colour pair, 24 the textured and plain ones, 36
// both 3D pairs. Two vertex formats of equal size could not be told apart here. count is written
// on every path and must not be null.
const DevInputElement* Shaders_GetFixedLayout(uint32_t stride, uint32_t* count)
{
    switch (stride) {
    // The counts repeat the array lengths by hand; an element added to a layout needs its count
    // changed here.
    case 16: *count = 2; return kLayout16;
    case 24: *count = 3; return kLayout24;
    case 36: *count = 4; return kLayout36;
    // An unknown stride is answered with null and 0, so callers have to check before using the
    // layout.
    default: *count = 0; return nullptr;
    }
}
