/*
 * Lets scripts choose shaders, look up and set uniforms, and bind textures to sampler stages.
 * Shader_RegisterBuiltins ties script names to handlers, which read loosely typed arguments, fill
 * the result and leave the real work to the Shader_ functions. Handlers that can return early
 * store a fallback result first, so the script gets a defined value either way. The uniform
 * setters flush the batch, apply a pending shader change and only then write, because a uniform
 * handle has meaning just for the applied shader.
 */
#include "Shader/Shader_Builtins.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Shader/Shader_GPU.h"

namespace {

// Releases what the result held before overwriting it, so a handler may call this twice, first
// with a fallback and then with the answer.
void ReturnReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The texture-table id's GPU texture, null for none.
GRTexture* TextureOf(int id) { return id >= 0 ? Texture_GetGPUTexture(id) : nullptr; }

LIBRARY_BUILTIN(F_ShaderSet)
{
    ReturnReal(result, -1);
    Shader_SetByIndex(argc >= 1 ? Arg_ToInt32(args, 0) : -1);
}

LIBRARY_BUILTIN(F_ShaderReset)
{
    ReturnReal(result, -1);
    Shader_Reset();
}

LIBRARY_BUILTIN(F_ShaderCurrent) { ReturnReal(result, Shader_GetRequested()); }

LIBRARY_BUILTIN(F_ShaderGetName)
{
    const int32_t index = argc >= 1 ? Arg_ToInt32(args, 0) : -1;
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    // An unknown index leaves undefined in the result, not a placeholder name.
    if (!Shader_Exists(index)) {
        Runtime_ReportError("Illegal shader index %d", index);
        return;
    }
    RValue_SetString(result, Shader_GetName(index));
}

// The shader index argument of the lookups; false (after the error) when it names no shader.
bool ShaderArg(int32_t argc, RValue* args, int32_t* index)
{
    *index = argc >= 1 ? Arg_ToInt32(args, 0) : -1;
    if (Shader_Exists(*index))
        return true;
    Runtime_ReportError("%s", "Illegal shader handle");
    return false;
}

LIBRARY_BUILTIN(F_ShaderIsCompiled)
{
    int32_t index;
    ReturnReal(result, 0);
    if (ShaderArg(argc, args, &index))
        ReturnReal(result, Shader_IsCompiled(index) ? 1 : 0);
}

LIBRARY_BUILTIN(F_ShaderGetUniform)
{
    int32_t index;
    ReturnReal(result, -1);
    // Without a name argument the result stays -1, the same value that a name not found gives.
    if (ShaderArg(argc, args, &index) && argc >= 2)
        ReturnReal(result, Shader_GetUniformHandle(index, Arg_ToString(args, 1)));
}

LIBRARY_BUILTIN(F_ShaderGetSamplerIndex)
{
    int32_t index;
    ReturnReal(result, -1);
    if (ShaderArg(argc, args, &index) && argc >= 2)
        ReturnReal(result, Shader_GetSamplerIndex(index, Arg_ToString(args, 1)));
}

// The one to four numbers after the handle; nothing happens without one.
void SetUniformNumbers(int32_t argc, RValue* args, bool ints)
{
    if (argc < 2)
        return;
    // Geometry already batched has to be drawn with the old value, and the handle is resolved
    // against the applied shader, so both calls come before the write.
    GR_FlushBatch();
    Shader_ApplyPendingIfAny();
    // With argc 3 the count is 2; argc 7 gives min(6, 4) = 4 and the extra arguments are ignored.
    const int32_t count = std::min(argc - 1, 4);
    double values[4] = {};
    for (int32_t i = 0; i < count; ++i)
        values[i] = Arg_ToReal(args, i + 1);
    if (ints)
        Shader_SetUniformInts(Arg_ToInt32(args, 0), count, values);
    else
        Shader_SetUniformFloats(Arg_ToInt32(args, 0), count, values);
}

LIBRARY_BUILTIN(F_ShaderSetUniformF)
{
    ReturnReal(result, -1);
    SetUniformNumbers(argc, args, false);
}

LIBRARY_BUILTIN(F_ShaderSetUniformI)
{
    ReturnReal(result, -1);
    SetUniformNumbers(argc, args, true);
}

// The array argument of the array setters; null (after the error) when it is not a usable one.
const RefDynamicArrayOfRValue* ArrayArg(int32_t argc, RValue* args, int32_t minimum)
{
    if (argc < 2 || args[1].Kind() != VALUE_ARRAY || args[1].arr == nullptr) {
        Runtime_ReportError("%s", "Illegal argument type");
        return nullptr;
    }
    const RefDynamicArrayOfRValue* array = args[1].arr;
    // The plain setters ask for a minimum of 1, so an empty array is an error; the matrix setter
    // asks for 16, one whole matrix.
    if (array->length < minimum || array->elements == nullptr) {
        Runtime_ReportError("%s", "Illegal array count");
        return nullptr;
    }
    return array;
}

// The array setters: each element read as a float or an integer into a buffer padded with four
// zeros.
template <typename T, bool (*Set)(int32_t, int32_t, const T*)>
LIBRARY_BUILTIN(F_ShaderSetUniformArray)
{
    ReturnReal(result, -1);
    const RefDynamicArrayOfRValue* array = ArrayArg(argc, args, 1);
    if (array == nullptr)
        return;
    GR_FlushBatch();
    Shader_ApplyPendingIfAny();
    // Set gets array->length without the padding: for three elements it is told 3, although the
    // buffer holds 7.
    std::vector<T> values(size_t(array->length) + 4, T(0));
    for (int32_t i = 0; i < array->length; ++i)
        values[size_t(i)] = std::is_same_v<T, float> ? T(RValue_ToReal(&array->elements[i]))
                                                     : T(Arg_ToInt32(array->elements, i));
    Set(Arg_ToInt32(args, 0), array->length, values.data());
}

// Takes only the handle: the value sent is the renderer's current world matrix.
LIBRARY_BUILTIN(F_ShaderSetUniformMatrix)
{
    ReturnReal(result, -1);
    if (argc < 1)
        return;
    GR_FlushBatch();
    Shader_ApplyPendingIfAny();
    float world[16];
    GR_GetMatrix(GRMatrix_World, world);
    Shader_SetUniformMatrices(Arg_ToInt32(args, 0), 1, world);
}

LIBRARY_BUILTIN(F_ShaderSetUniformMatrixArray)
{
    ReturnReal(result, -1);
    const RefDynamicArrayOfRValue* array = ArrayArg(argc, args, 16);
    if (array == nullptr)
        return;
    GR_FlushBatch();
    Shader_ApplyPendingIfAny();
    // Integer division drops a trailing partial matrix: 40 elements give 2 matrices, and the last
    // 8 are not read.
    const int32_t count = array->length / 16;
    std::vector<float> values(size_t(count) * 16);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(RValue_ToReal(&array->elements[i]));
    Shader_SetUniformMatrices(Arg_ToInt32(args, 0), count, values.data());
}

LIBRARY_BUILTIN(F_ShadersAreSupported) { ReturnReal(result, 1); }

LIBRARY_BUILTIN(F_TextureSetStage)
{
    ReturnReal(result, -1);
    if (argc < 2)
        return;
    const int32_t stage = Arg_ToInt32(args, 0);
    // Stages outside 0 to 7 are ignored without an error.
    if (stage < 0 || stage >= 8)
        return;
    GR_FlushBatch();
    GR_SetTexture(stage, TextureOf(Shader_ResolveTextureArg(args, 1)));
}

void TexelSize(RValue* result, int32_t argc, RValue* args, bool width)
{
    const GRTexture* texture = argc >= 1 ? TextureOf(Shader_ResolveTextureArg(args, 0)) : nullptr;
    // No texture counts as side 0 and ends up as 1.0, which avoids a division by zero; a 256-wide
    // texture gives 1 / 256 = 0.00390625.
    const int side = texture == nullptr ? 0 : width ? texture->width : texture->height;
    ReturnReal(result, side > 0 ? 1.0 / side : 1.0);
}

LIBRARY_BUILTIN(F_TextureGetTexelWidth) { TexelSize(result, argc, args, true); }

LIBRARY_BUILTIN(F_TextureGetTexelHeight) { TexelSize(result, argc, args, false); }

} // namespace

void Shader_RegisterBuiltins()
{
    Function_Add("shader_set", F_ShaderSet, 1, 1);
    Function_Add("shader_reset", F_ShaderReset, 1, 1);
    Function_Add("shader_current", F_ShaderCurrent, 0, 1);
    Function_Add("shader_get_name", F_ShaderGetName, 1, 1);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1, 1);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2, 1);
    Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2, 1);
    Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1, 1);
    Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1, 1);
    // The setter is a template argument, so each instantiation is a separate function with the
    // ordinary handler signature.
    Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformArray<float, Shader_SetUniformFloatArray>, 2, 1);
    Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformArray<int32_t, Shader_SetUniformIntArray>, 2, 1);
    Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1, 1);
    Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2, 1);
    Function_Add("shaders_are_supported", F_ShadersAreSupported, 0, 1);
    Function_Add("texture_set_stage", F_TextureSetStage, 2, 1);
    Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1, 1);
    Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1, 1);
}
