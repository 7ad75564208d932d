#pragma once
// The data file's shaders on the device: the SHDR chunk reader, the GPU shader built from each
// entry's two compiled blobs (a reflection description followed by the shader's code, GLSL text
// on this renderer), the requested and the applied shader, the built-in uniforms a shader gets
// when it is applied (matrices, lights, ambient colour, lighting switch), the user uniforms with
// their packing and size checks, constant buffers, samplers, input layouts per vertex format,
// and release and re-creation after a device loss. Main thread only.
//
// A blob (offsets inside it are relative to its first byte, 0 meaning none):
//   +0 unused, +4 constant buffer count, +8 variable count, +12 sampler count, +16 texture
//   count (unused), +20 input element count, +24 code size, +28 constant buffer records,
//   +32 variable records, +36 sampler records, +40 texture records, +44 input element records,
//   +48 code.
// Records: constant buffer 20 bytes {name, slot, -, -, size}; variable 32 bytes {name, buffer,
// start, size, type, columns, rows, elements}; sampler 12 bytes {name, slot, -}; input element
// 20 bytes {semantic name, semantic index, -, -, -}.
//
// The code a stage is compiled from is the blob's code when it is GLSL for the core profile
// ("#version 330" or later); otherwise the entry's first source text of that stage that is (the
// six texts are vertex / fragment pairs). The reflection still lays out the uniforms.
//
// Every count, offset and size is checked against the data file: a blob that does not fit
// becomes an error text of its shader, and the shader is not usable.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Backend/Device/Device.h"

class CShader;

// The chunk reader (registered in the runner's chunk table).
bool Shader_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
void Shader_RegisterChunkReader();
// Frees every shader record; the GPU shaders are kept (a reload takes them up again).
void Shader_FreeRecords();
// Frees the GPU shaders too (graphics shutdown, tests).
void Shader_FreeAllGPU();

// What the renderer asks of the shaders (the shell plugs these into the device's hooks): the user
// shader for a vertex format, the matrices upload, the base-texture stage, the release and the
// re-creation of the GPU shaders.
struct GRUserShaderBinding;
struct ShaderDeviceHooks
{
    bool (*userShader)(uint32_t format, GRUserShaderBinding* binding);
    void (*uploadUserMatrices)(const float matrices[5][16]);
    int (*baseTextureStage)();
    void (*releaseShaders)();
    void (*recreateShaders)();
};
const ShaderDeviceHooks& Shader_GetDeviceHooks();
// A user shader is asked for or applied (the room drawing then leaves its fast paths).
bool Shader_IsSet();

bool Shader_Exists(int32_t index);
int32_t Shader_FindByName(const char* name);
const char* Shader_GetName(int32_t index);
// The error text of a shader ("" when it has none; null for no shader).
const char* Shader_GetError(int32_t index);
bool Shader_IsCompiled(int32_t index);

// shader_set: -1 requests none; an index outside the table raises "Illegal shader handle".
void Shader_SetByIndex(int32_t index);
void Shader_Reset();
void Shader_ApplyPending();
void Shader_ApplyPendingIfAny();
int32_t Shader_GetRequested();
int32_t Shader_GetApplied();
// The stage the batch binds its texture to (0 without a shader, -1 when the shader has none).
int32_t Shader_GetBaseTextureStage();

// -1 for a bad index, no GPU shader or no match.
int32_t Shader_GetSamplerIndex(int32_t index, const char* name);
int32_t Shader_GetUniformHandle(int32_t index, const char* name);

// Setters on the applied shader; false (silently) for a bad handle or no applied GPU shader.
bool Shader_SetUniformFloats(int32_t handle, int32_t count, const double values[4]);
bool Shader_SetUniformInts(int32_t handle, int32_t count, const double values[4]);
bool Shader_SetUniformFloatArray(int32_t handle, int32_t count, const float* values);
bool Shader_SetUniformIntArray(int32_t handle, int32_t count, const int32_t* values);
bool Shader_SetUniformMatrices(int32_t handle, int32_t count, const float* matrices);

// The light state user shaders receive when applied (the gpu light built-ins write it).
struct ShaderLightState
{
    float direction[8][4];
    float posRange[8][4];
    float colour[8][4];
    float enable[8];
    int32_t kind[8];
    bool lighting;
    uint32_t ambient;
};
ShaderLightState& Shader_Lights();

// Semantic codes shared with vertex formats: 1 POSITION ... 14 SAMPLE.
const char* Shader_SemanticName(uint32_t code);
// A semantic name to its code: codes 1-12 by name in any case; any other name is 4 (TEXCOORD).
uint32_t Shader_SemanticCode(const char* name);

// What tests look at: the CPU copy of a uniform's bytes (null when there is none).
const uint8_t* Shader_UniformBytes(int32_t shader, int32_t handle, uint32_t* size);

struct RValue;
// A script's texture argument resolved to a texture id (-1: no texture). Only texture ids in use
// and page-entry handles the engine handed out resolve.
int Shader_ResolveTextureArg(const RValue* args, int index);
