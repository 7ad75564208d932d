// The gpu_* built-ins (render and sampler states of the state cache, its stack, export to and
// import from a ds_map) and the light built-ins (eight lights and an ambient colour for user
// shaders and for the built-in shaders' light buffer).

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Base/Console.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"
#include "Shader/Shader_Builtins.h"
#include "Shader/Shader_GPU.h"
#include "Support/Support_Colour.h"
#include "Code/DsContainers.h"
#include "Support/Support_Number.h"

namespace {

// Index of the render state that tells whether alpha has its own blend factors. The sepalpha
// setter writes 1, the other two blend setters write 0, and the map functions carry it as
// "sepalphaenable".
constexpr int kSepAlphaEnable = 33;

// Frees what the result held before overwriting it, so a built-in may set a default first and
// replace it later.
void ReturnReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

void ReturnNumbers(RValue* result, const double* values, int32_t count)
{
    Array_SetRealResult(result, count, [values](int32_t i) { return values[i]; });
}

// One array argument of exactly (or at least) `count` elements, read as numbers.
enum class ArrayArg
{
    None,
    Ok,
    Bad
};
// Tells "no array given" (None) from "an array that does not fit" (Bad), so that the caller can
// try separate values after the first and report the second. An array among several arguments
// counts as None.
ArrayArg ReadArray(int32_t argc, const RValue* args, int32_t count, bool atLeast, double* out)
{
    if (argc != 1 || args[0].Kind() != VALUE_ARRAY)
        return ArrayArg::None;
    const RefDynamicArrayOfRValue* array = args[0].arr;
    // With atLeast set, a longer array passes and its extra elements are ignored; otherwise the
    // length must match exactly. Only `count` numbers are ever written to out.
    if (array == nullptr || array->elements == nullptr || array->length < count || (!atLeast && array->length != count))
        return ArrayArg::Bad;
    for (int32_t i = 0; i < count; ++i)
        out[i] = RValue_ToReal(&array->elements[i]);
    return ArrayArg::Ok;
}

int32_t ToInt(double value) { return Double_ToInt32Trunc(value); }

// The setters that take `count` values or one array of them: false (after the fitting message)
// when neither form is given.
bool ValuesOrArray(int32_t argc, const RValue* args, int32_t count, bool atLeast, const char* countMessage,
                   const char* arrayMessage, double* out)
{
    const ArrayArg array = ReadArray(argc, args, count, atLeast, out);
    if (array == ArrayArg::Ok)
        return true;
    if (array == ArrayArg::Bad) {
        Runtime_ReportError("%s", arrayMessage);
        return false;
    }
    // Reached only when no single array was passed, so the arguments must be the separate values
    // themselves.
    if (argc != count) {
        Runtime_ReportError("%s", countMessage);
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
        out[i] = Arg_ToReal(args, i);
    return true;
}

// ---- single render states ----

enum class Value
{
    Int,  // stored as read
    Bool, // stored 1 or 0
};
// One row describes a setter and getter pair. The row's index is the template argument of
// F_SetRenderState and F_GetRenderState, which gives each row its own function to register without
// a body written for each.
struct RenderStateBuiltin
{
    const char* setter;
    const char* getter;
    int state;
    Value value;
    // Needed because an Int state keeps the number as given: setting blendenable to 5 stores 5,
    // the getter answers 1, and gpu_get_state exports 5.
    bool getterIsSwitch; // the getter answers 1 or 0
    const char* setterMessage;
};

#define GPU_SWITCH_MESSAGE(name)                                                                                       \
    name "() - wrong number of parameters (takes a single true\f"                                                      \
         "alse parameter)"
// GPU_RegisterBuiltins takes the row count from this array, so a new row is registered without
// further changes.
const RenderStateBuiltin kRenderStates[] = {
    {"gpu_set_blendenable", "gpu_get_blendenable", eGPURS_AlphaBlendEnable, Value::Int, true,
     GPU_SWITCH_MESSAGE("gpu_set_blendenable")},
    {"gpu_set_ztestenable", "gpu_get_ztestenable", eGPURS_ZEnable, Value::Int, true,
     GPU_SWITCH_MESSAGE("gpu_set_ztestenable")},
    {"gpu_set_zwriteenable", "gpu_get_zwriteenable", eGPURS_ZWriteEnable, Value::Bool, true,
     GPU_SWITCH_MESSAGE("gpu_set_zwriteenable")},
    {"gpu_set_zfunc", "gpu_get_zfunc", eGPURS_ZFunc, Value::Int, false,
     "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_cullmode", "gpu_get_cullmode", eGPURS_CullMode, Value::Int, false,
     "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", "gpu_get_alphatestenable", eGPURS_AlphaTestEnable, Value::Bool, true,
     GPU_SWITCH_MESSAGE("gpu_set_alphatestenable")},
    {"gpu_set_alphatestref", "gpu_get_alphatestref", eGPURS_AlphaRef, Value::Int, false,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
};
#undef GPU_SWITCH_MESSAGE

template <int I>
LIBRARY_BUILTIN(F_SetRenderState)
{
    const RenderStateBuiltin& s = kRenderStates[I];
    // The result is set before the checks so that each way out leaves a value. A successful call
    // also answers -1, so scripts cannot read it as a sign of failure.
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", s.setterMessage);
        return;
    }
    const int32_t value = s.value == Value::Bool ? (Arg_ToBool(args, 0) ? 1 : 0) : Arg_ToInt32(args, 0);
    g_GPUState.SetRenderState(s.state, value);
}

// The getters refuse arguments.
bool NoArguments(RValue* result, int32_t argc, const char* name, double failure)
{
    if (argc == 0)
        return true;
    Runtime_ReportError("%s() - shouldn't take any arguments", name);
    ReturnReal(result, failure);
    return false;
}

template <int I>
LIBRARY_BUILTIN(F_GetRenderState)
{
    (void)args;
    const RenderStateBuiltin& s = kRenderStates[I];
    if (!NoArguments(result, argc, s.getter, -1))
        return;
    // Switch states are reduced to 1 or 0 here; the others are returned as the signed number
    // stored.
    const int32_t value = g_GPUState.GetRenderState(s.state);
    ReturnReal(result, s.getterIsSwitch ? (value != 0 ? 1 : 0) : double(value));
}

// ---- colour write mask, fog, blend factors ----

LIBRARY_BUILTIN(F_SetColourWriteEnable)
{
    ReturnReal(result, -1);
    double rgba[4];
    if (!ValuesOrArray(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                       "gpu_set_colourwriteenable() - invalid array (must be 4 values)", rgba))
        return;
    // Element i sets bit i for any non-zero value: 1, 0, 1, 0 gives 1 | 4 = 5.
    int32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (ToInt(rgba[i]) != 0)
            mask |= 1 << i;
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, mask);
}

LIBRARY_BUILTIN(F_GetColourWriteEnable)
{
    (void)args;
    if (!NoArguments(result, argc, "gpu_get_colorwriteenable_r", -1))
        return;
    const int32_t mask = g_GPUState.GetRenderState(eGPURS_ColourWriteEnable);
    // Undoes the packing of the setter, lowest bit first: a mask of 5 comes back as 1, 0, 1, 0.
    const double values[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                              double((mask >> 3) & 1)};
    ReturnNumbers(result, values, 4);
}

LIBRARY_BUILTIN(F_SetFog)
{
    ReturnReal(result, -1);
    double v[4];
    if (!ValuesOrArray(argc, args, 4, false,
                       "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                       "gpu_set_fog() - invalid array (must be 4 values)", v))
        return;
    const int32_t enable = ToInt(v[0]);
    g_GPUState.SetRenderState(eGPURS_FogEnable, enable);
    // Turning fog off leaves the colour, start and end of the last call in the state, and the
    // values passed along with the zero are ignored.
    if (enable == 0)
        return;
    g_GPUState.SetRenderState(eGPURS_FogColour, int32_t(Colour_CombineAlphaByte(uint32_t(ToInt(v[1])), 255)));
    // Render states are 32-bit integers, so the distances are stored as the bits of a float.
    // F_GetFog and the isFloat keys of the state map must convert them back the same way.
    g_GPUState.SetRenderState(eGPURS_FogStart, GPUState_FloatBits(float(v[2])));
    g_GPUState.SetRenderState(eGPURS_FogEnd, GPUState_FloatBits(float(v[3])));
}

LIBRARY_BUILTIN(F_GetFog)
{
    (void)argc;
    (void)args;
    const double values[4] = {g_GPUState.GetRenderState(eGPURS_FogEnable) != 0 ? 1.0 : 0.0,
                              double(uint32_t(g_GPUState.GetRenderState(eGPURS_FogColour))),
                              GPUState_BitsFloat(g_GPUState.GetRenderState(eGPURS_FogStart)),
                              GPUState_BitsFloat(g_GPUState.GetRenderState(eGPURS_FogEnd))};
    ReturnNumbers(result, values, 4);
}

LIBRARY_BUILTIN(F_SetBlendMode)
{
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    GR_SetBlendMode(Arg_ToInt32(args, 0));
    // The simple modes do not use separate alpha factors, so a flag left by
    // gpu_set_blendmode_ext_sepalpha has to be cleared.
    g_GPUState.SetRenderState(kSepAlphaEnable, 0);
}

LIBRARY_BUILTIN(F_GetBlendMode)
{
    (void)args;
    if (!NoArguments(result, argc, "gpu_get_blendmode", -1))
        return;
    // The mode is not remembered but worked out from the current factors. So a pair set through
    // gpu_set_blendmode_ext is recognised too: source 5 with destination 2 answers 1.
    const int32_t src = g_GPUState.GetRenderState(eGPURS_SrcBlend), dest = g_GPUState.GetRenderState(eGPURS_DestBlend);
    // Stays -1 when the alpha factors differ from the colour factors, or when the pair is none of
    // the four known here.
    int mode = -1;
    if (src == g_GPUState.GetRenderState(eGPURS_SrcBlendAlpha) &&
        dest == g_GPUState.GetRenderState(eGPURS_DestBlendAlpha)) {
        if (src == 5 && dest == 6)
            mode = 0;
        else if (src == 5 && dest == 2)
            mode = 1;
        else if (src == 5 && dest == 4)
            mode = 2;
        else if (src == 1 && dest == 4)
            mode = 3;
    }
    ReturnReal(result, mode);
}

LIBRARY_BUILTIN(F_SetBlendModeExt)
{
    ReturnReal(result, -1);
    double v[2];
    // Unlike the other setters that take an array, this one accepts a longer array and uses its
    // first two elements.
    if (!ValuesOrArray(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                       "gpu_set_blendmode_ext() - invalid array (must be 2 values)", v))
        return;
    g_GPUState.SetRenderState(eGPURS_SrcBlend, ToInt(v[0]));
    // The alpha factors follow the colour factors here, so factors from an earlier sepalpha call
    // do not linger.
    g_GPUState.SetRenderState(eGPURS_SrcBlendAlpha, ToInt(v[0]));
    g_GPUState.SetRenderState(eGPURS_DestBlend, ToInt(v[1]));
    g_GPUState.SetRenderState(eGPURS_DestBlendAlpha, ToInt(v[1]));
    g_GPUState.SetRenderState(kSepAlphaEnable, 0);
}

LIBRARY_BUILTIN(F_SetBlendModeSepAlpha)
{
    ReturnReal(result, -1);
    double v[4];
    if (!ValuesOrArray(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                       "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", v))
        return;
    // The order of the arguments: source and destination for colour, then source and destination
    // for alpha. The four-value getter in kBlendGetters lists the same order, so its array can be
    // passed straight back.
    const int states[4] = {eGPURS_SrcBlend, eGPURS_DestBlend, eGPURS_SrcBlendAlpha, eGPURS_DestBlendAlpha};
    for (int i = 0; i < 4; ++i)
        g_GPUState.SetRenderState(states[i], ToInt(v[i]));
    g_GPUState.SetRenderState(kSepAlphaEnable, 1);
}

// The blend-factor getters: their name and the states they answer (one: a number; more: an array).
struct BlendGetter
{
    const char* name;
    // Must not exceed 4, the size of both the states array and the local array in F_GetBlend.
    int count;
    int states[4];
};
const BlendGetter kBlendGetters[] = {
    {"gpu_get_blendmode_ext", 2, {eGPURS_SrcBlend, eGPURS_DestBlend}},
    {"gpu_get_blendmode_src", 1, {eGPURS_SrcBlend}},
    {"gpu_get_blendmode_dest", 1, {eGPURS_DestBlend}},
    {"gpu_get_blendmode_ext_sepalpha",
     4,
     {eGPURS_SrcBlend, eGPURS_DestBlend, eGPURS_SrcBlendAlpha, eGPURS_DestBlendAlpha}},
    {"gpu_get_blendmode_srcalpha", 1, {eGPURS_SrcBlendAlpha}},
    {"gpu_get_blendmode_destalpha", 1, {eGPURS_DestBlendAlpha}},
};

template <int I>
LIBRARY_BUILTIN(F_GetBlend)
{
    (void)args;
    const BlendGetter& g = kBlendGetters[I];
    if (!NoArguments(result, argc, g.name, -1))
        return;
    double values[4];
    for (int i = 0; i < g.count; ++i)
        values[i] = g_GPUState.GetRenderState(g.states[i]);
    // A single factor is returned as a plain number and several as an array, so the row's count
    // also decides the type the script receives.
    if (g.count == 1)
        ReturnReal(result, values[0]);
    else
        ReturnNumbers(result, values, g.count);
}

// ---- sampler states ----

enum class SamplerValue
{
    Filter, // two states, 1 for true
    Repeat, // two states, 0 (wrap) for true
    Int,
    Float,
    Aniso, // 1..16
};
struct SamplerBuiltin
{
    const char* name;  // without the prefix, as the messages spell it ("texfilter")
    const char* plain; // the registered form with underscores ("tex_filter")
    int state;
    SamplerValue value;
    // What the getters answer on a wrong argument count, and what the _ext getter answers for a
    // stage out of range: 0 for the two switches, -1 for the rest.
    double getterDefault;
    const char* setterWhat; // the _ext setter's argument names
    const char* getterMessage;
    const char* getterExtMessage;
};
const SamplerBuiltin kSamplers[] = {
    {"texfilter", "tex_filter", eGPUSS_MagFilter, SamplerValue::Filter, 0, "(stage,linear)", "arguments",
     "wrong number of arguments - should take stage index"},
    {"texrepeat", "tex_repeat", eGPUSS_AddressU, SamplerValue::Repeat, 0, "(stage,repeat)", "arguments",
     "wrong number of arguments - should take stage index"},
    {"texmipfilter", "tex_mip_filter", eGPUSS_MipFilter, SamplerValue::Int, -1, "(stage,filter)", "arguments",
     "incorrect number of parameters, should take stage index"},
    {"texmipbias", "tex_mip_bias", eGPUSS_MipLodBias, SamplerValue::Float, -1, "(stage,bias)", "parameters",
     "incorrect number of parameters, should take stage index"},
    {"texminmip", "tex_min_mip", eGPUSS_MinLod, SamplerValue::Float, -1, "(stage,minmip)", "parameters",
     "incorrect number of parameters, should take stage index"},
    {"texmaxmip", "tex_max_mip", eGPUSS_MaxLod, SamplerValue::Float, -1, "(stage,maxmip)", "parameters",
     "should take stage index"},
    {"texmaxaniso", "tex_max_aniso", eGPUSS_MaxAnisotropy, SamplerValue::Aniso, -1, "(stage,maxaniso)", "parameters",
     "should take stage index"},
    {"texmipenable", "tex_mip_enable", eGPUSS_MipEnable, SamplerValue::Int, -1, "(stage,mipenable)", "parameters",
     "should take stage index"},
};

bool ValidStage(int32_t stage) { return stage >= 0 && stage < kGPUSamplerStages; }

// Requests the setting for one stage; the value comes from argument `at`.
void SetSampler(const SamplerBuiltin& s, int32_t stage, const RValue* args, int at)
{
    switch (s.value) {
    case SamplerValue::Filter: {
        // One switch drives both magnification and minification. GetSampler reads only the state
        // named in the row, the magnification filter, so the two can be told apart only through
        // the state map.
        const int32_t on = Arg_ToBool(args, at) ? 1 : 0;
        g_GPUState.SetSamplerState(stage, eGPUSS_MagFilter, on);
        g_GPUState.SetSamplerState(stage, eGPUSS_MinFilter, on);
        break;
    }
    case SamplerValue::Repeat: {
        // The stored value is the reverse of the switch: true stores 0 and false stores 1, in both
        // directions. GetSampler turns it round again.
        const int32_t address = Arg_ToBool(args, at) ? 0 : 1;
        g_GPUState.SetSamplerState(stage, eGPUSS_AddressU, address);
        g_GPUState.SetSamplerState(stage, eGPUSS_AddressV, address);
        break;
    }
    case SamplerValue::Float:
        g_GPUState.SetSamplerState(stage, s.state, GPUState_FloatBits(Arg_ToFloat(args, at)));
        break;
    case SamplerValue::Int:
    // No range check happens here for the anisotropy; callers must have passed AnisoInRange first.
    case SamplerValue::Aniso: g_GPUState.SetSamplerState(stage, s.state, Arg_ToInt32(args, at)); break;
    }
}

// Answers true for settings other than the anisotropy, so the shared setters can call it without a
// test of their own. A refused value is only written to the console, not reported as a runtime
// error.
bool AnisoInRange(const SamplerBuiltin& s, const RValue* args, int at)
{
    if (s.value != SamplerValue::Aniso)
        return true;
    const int32_t value = Arg_ToInt32(args, at);
    if (value >= 1 && value <= 16)
        return true;
    g_DebugConsole->Output("%s", "gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

double GetSampler(const SamplerBuiltin& s, int32_t stage)
{
    const int32_t value = g_GPUState.GetSamplerState(stage, s.state);
    switch (s.value) {
    // Only the exact value 1 counts as on, so another number imported through gpu_set_state reads
    // as 0.
    case SamplerValue::Filter: return value == 1 ? 1 : 0;
    case SamplerValue::Repeat: return value == 0 ? 1 : 0;
    case SamplerValue::Float: return GPUState_BitsFloat(value);
    default: return value;
    }
}

template <int I>
LIBRARY_BUILTIN(F_SetSamplerAll)
{
    const SamplerBuiltin& s = kSamplers[I];
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("gpu_set_%s() - should be passed a single parameter", s.name);
        return;
    }
    // Checked once before the loop, so a refused value changes no stage at all.
    if (!AnisoInRange(s, args, 0))
        return;
    for (int32_t stage = 0; stage < kGPUSamplerStages; ++stage)
        SetSampler(s, stage, args, 0);
}

template <int I>
LIBRARY_BUILTIN(F_SetSamplerExt)
{
    const SamplerBuiltin& s = kSamplers[I];
    ReturnReal(result, -1);
    if (argc != 2) {
        Runtime_ReportError("gpu_set_%s_ext() - incorrect number of parameters, should be %s", s.name, s.setterWhat);
        return;
    }
    // The anisotropy's value is tested before the stage.
    if (!AnisoInRange(s, args, 1))
        return;
    // A stage out of range is ignored without a message; the call still answers -1, as a
    // successful one does.
    const int32_t stage = Arg_ToInt32(args, 0);
    if (ValidStage(stage))
        SetSampler(s, stage, args, 1);
}

template <int I>
LIBRARY_BUILTIN(F_GetSamplerStage0)
{
    (void)args;
    const SamplerBuiltin& s = kSamplers[I];
    // Put in place first, so that the error path below already has its answer.
    ReturnReal(result, s.getterDefault);
    if (argc != 0) {
        Runtime_ReportError("gpu_get_%s() - shouldn't take any %s", s.name, s.getterMessage);
        return;
    }
    ReturnReal(result, GetSampler(s, 0));
}

template <int I>
LIBRARY_BUILTIN(F_GetSamplerExt)
{
    const SamplerBuiltin& s = kSamplers[I];
    ReturnReal(result, s.getterDefault);
    if (argc != 1) {
        Runtime_ReportError("gpu_get_%s_ext() - %s", s.name, s.getterExtMessage);
        return;
    }
    const int32_t stage = Arg_ToInt32(args, 0);
    // For a bad stage the default set above stands: gpu_get_tex_filter_ext answers 0 there and
    // gpu_get_tex_mip_bias_ext answers -1.
    if (ValidStage(stage))
        ReturnReal(result, GetSampler(s, stage));
}

// ---- the whole state ----

struct MapKey
{
    const char* key;
    int state;
    bool isFloat;
};
const MapKey kRenderKeys[] = {
    {"blendenable", eGPURS_AlphaBlendEnable, false},
    {"ztestenable", eGPURS_ZEnable, false},
    {"zfunc", eGPURS_ZFunc, false},
    {"zwriteenable", eGPURS_ZWriteEnable, false},
    {"fogenable", eGPURS_FogEnable, false},
    {"fogcolor", eGPURS_FogColour, false},
    {"fogstart", eGPURS_FogStart, true},
    {"fogend", eGPURS_FogEnd, true},
    {"cullmode", eGPURS_CullMode, false},
    {"srcblend", eGPURS_SrcBlend, false},
    {"destblend", eGPURS_DestBlend, false},
    {"srcblendalpha", eGPURS_SrcBlendAlpha, false},
    {"destblendalpha", eGPURS_DestBlendAlpha, false},
    {"sepalphaenable", kSepAlphaEnable, false},
    {"colorwriteenable", eGPURS_ColourWriteEnable, false},
    {"alphatestenable", eGPURS_AlphaTestEnable, false},
    {"alphatestref", eGPURS_AlphaRef, false},
    {"alphatestfunc", 11, false},
};
// These keys carry the stage number as a suffix. None may be the beginning of another, or of a
// render key plus digits, so that prefix matching stays unambiguous.
const MapKey kSamplerKeys[] = {
    {"magfilter", eGPUSS_MagFilter, false},    {"minfilter", eGPUSS_MinFilter, false},
    {"mipfilter", eGPUSS_MipFilter, false},    {"addressu", eGPUSS_AddressU, false},
    {"addressv", eGPUSS_AddressV, false},      {"mipmip", eGPUSS_MinLod, true},
    {"maxmip", eGPUSS_MaxLod, true},           {"mipbias", eGPUSS_MipLodBias, true},
    {"maxaniso", eGPUSS_MaxAnisotropy, false}, {"mipenable", eGPUSS_MipEnable, false},
};

double StateNumber(int32_t value, bool isFloat)
{
    // Integers are exported as unsigned, so a stored -1 appears in the map as 4294967295.
    return isFloat ? double(GPUState_BitsFloat(value)) : double(uint32_t(value));
}

int32_t StateValue(const RValue* value, bool isFloat)
{
    const double number = RValue_ToReal(value);
    // Goes through 64 bits because an exported number can exceed the signed 32-bit range:
    // 4294967295 is narrowed to 32 bits and becomes -1 again, the value StateNumber started from.
    return isFloat ? GPUState_FloatBits(float(number)) : int32_t(uint32_t(Double_ToInt64Trunc(number)));
}

void AddToMap(DS_Map* map, const char* key, double number)
{
    RValue k = RValue_MakeUndefined();
    RValue_SetString(&k, key);
    RValue v = RValue_MakeReal(number);
    map->Set(&k, &v, nullptr);
    // The key holds a string and has to be released; the number owns nothing.
    RValue_Free(&k);
}

LIBRARY_BUILTIN(F_PushState)
{
    (void)argc;
    (void)args;
    ReturnReal(result, -1);
    g_GPUState.Push();
}

LIBRARY_BUILTIN(F_PopState)
{
    (void)argc;
    (void)args;
    ReturnReal(result, -1);
    g_GPUState.Pop();
}

LIBRARY_BUILTIN(F_GetState)
{
    (void)argc;
    (void)args;
    // Held from the creation of the map until it is filled, so the lookup and the writes belong to
    // one locked step.
    DsMutex_Lock();
    // The map is not destroyed here. Its index goes to the script, which has to destroy it when
    // done.
    const int32_t id = DsMap_New(256);
    DS_Map* map = DsMap_GetByIndex(id);
    if (map != nullptr) {
        for (const MapKey& k : kRenderKeys)
            AddToMap(map, k.key, StateNumber(g_GPUState.GetRenderState(k.state), k.isFloat));
        char key[32];
        for (int32_t stage = 0; stage < kGPUSamplerStages; ++stage)
            for (const MapKey& k : kSamplerKeys) {
                // Stage 0 is written with its digit as well ("magfilter0"), although the import
                // also takes the bare key.
                std::snprintf(key, sizeof key, "%s%d", k.key, stage);
                AddToMap(map, key, StateNumber(g_GPUState.GetSamplerState(stage, k.state), k.isFloat));
            }
    }
    DsMutex_Unlock();
    ReturnReal(result, id);
}

// The stage written after a sampler key: nothing is stage 0; otherwise one to three decimal digits
// naming a stage 0-7. False for anything else (a sign, other characters, a stage out of range).
bool ParseStage(const char* text, int32_t* stage)
{
    if (*text == 0) {
        *stage = 0;
        return true;
    }
    int32_t value = 0;
    for (int digits = 0; *text != 0; ++text, ++digits) {
        // The fourth character is refused whatever it is, which also keeps the number small: "007"
        // gives 7, while "0007" fails.
        if (*text < '0' || *text > '9' || digits >= 3)
            return false;
        value = value * 10 + (*text - '0');
    }
    *stage = value;
    // The number is written to the output before this check, so the caller may use it only when
    // the answer is true.
    return ValidStage(value);
}

void ApplyMapEntry(const DS_MapEntry& entry)
{
    // Entries without a string key are passed over, so a map may hold other things beside the
    // states.
    if (entry.key.Kind() != VALUE_STRING || entry.key.str == nullptr || entry.key.str->text == nullptr)
        return;
    const char* key = entry.key.str->text;
    // Render keys must match in full and are tried first; a match ends the search.
    for (const MapKey& k : kRenderKeys)
        if (std::strcmp(key, k.key) == 0) {
            g_GPUState.SetRenderState(k.state, StateValue(&entry.value, k.isFloat));
            return;
        }
    for (const MapKey& k : kSamplerKeys) {
        const size_t length = std::strlen(k.key);
        int32_t stage = 0;
        // The rest of the key after the prefix must be a valid stage: "addressu3" sets stage 3,
        // while "addressux" matches nothing and is dropped without a message.
        if (std::strncmp(key, k.key, length) == 0 && ParseStage(key + length, &stage)) {
            g_GPUState.SetSamplerState(stage, k.state, StateValue(&entry.value, k.isFloat));
            return;
        }
    }
}

LIBRARY_BUILTIN(F_SetState)
{
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    DsMutex_Lock();
    const DS_Map* map = DsMap_GetByIndex(Arg_ToInt32(args, 0));
    if (map == nullptr) {
        // The lock is given up before the error is reported, so error handling does not run while
        // it is held.
        DsMutex_Unlock();
        Runtime_ReportError("%s", "gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Only the states named in the map change; the others keep their current values. Entries are
    // handled one by one, so a partial map works as a partial update.
    map->ForEach([](const DS_MapEntry& entry) { ApplyMapEntry(entry); });
    DsMutex_Unlock();
}

LIBRARY_BUILTIN(F_DrawFlush)
{
    (void)argc;
    (void)args;
    GR_FlushBatch();
    ReturnReal(result, 0);
}

LIBRARY_BUILTIN(F_DrawTextureFlush)
{
    (void)argc;
    (void)args;
    // Draws still waiting in the batch may use the textures, so they are flushed before the
    // textures are released.
    GR_FlushBatch();
    GR_ReleaseAllTextures(false);
    ReturnReal(result, 0);
}

// ---- lights ----

// The light index argument, checked as an unsigned number.
bool LightIndex(const RValue* args, int32_t* index)
{
    // The cast turns a negative index into a large number, so a single comparison rejects both
    // ends: -1 becomes 4294967295.
    const uint32_t value = uint32_t(Arg_ToInt32(args, 0));
    if (value > 7) {
        Runtime_ReportError("%s", "Light index out of range - must be between 0 and 7 (inclusive)");
        return false;
    }
    *index = int32_t(value);
    return true;
}

void LightColour(uint32_t colour, float out[4])
{
    // The lowest byte is red. The factor is about 1/255, so a byte of 255 gives about 1 and a
    // colour of 255 becomes red 1, green 0, blue 0. Bits above the lower 24 are ignored and alpha
    // is fixed at 1.
    out[0] = float(colour & 0xFF) * 0.003921569f;
    out[1] = float((colour >> 8) & 0xFF) * 0.003921569f;
    out[2] = float((colour >> 16) & 0xFF) * 0.003921569f;
    out[3] = 1.0f;
}

// The light as the built-in shaders' light buffer takes it.
void RecordLight(int32_t index, int32_t kind, const float vector[3], float range, const float colour[4])
{
    SMLight& light = g_StateManager.inputs.lights[index];
    light.kind = kind;
    light.x = vector[0];
    light.y = vector[1];
    light.z = vector[2];
    light.range = range;
    std::memcpy(light.colour, colour, sizeof light.colour);
    // Without this mark the changed light data would not be flagged for the light buffer. Each
    // light built-in that writes the inputs sets it.
    g_StateManager.dirty |= kSMDirty_Lights;
}

LIBRARY_BUILTIN(F_LightDefineAmbient)
{
    ReturnReal(result, -1);
    if (argc < 1)
        return;
    const uint32_t colour = Arg_ToUInt32(args, 0);
    // The ambient colour is kept twice: as the number the getter returns, and as four floats for
    // the built-in shaders.
    Shader_Lights().ambient = colour;
    LightColour(colour, g_StateManager.inputs.ambient);
    g_StateManager.dirty |= kSMDirty_Lights;
}

LIBRARY_BUILTIN(F_LightGetAmbient)
{
    (void)argc;
    (void)args;
    ReturnReal(result, Shader_Lights().ambient);
}

LIBRARY_BUILTIN(F_LightDefineDirection)
{
    ReturnReal(result, -1);
    int32_t index;
    if (argc < 5 || !LightIndex(args, &index))
        return;
    float v[3] = {Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3)};
    // A zero vector stays zero rather than being divided by its length.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A NaN fails the comparison and an infinite length fails the second test, so both end as a
    // zero vector. For (3, 0, 4) the length is 5 and the result is (0.6, 0, 0.8).
    if (length > 0.0f && std::isfinite(length))
        for (float& c : v)
            c /= length;
    else
        v[0] = v[1] = v[2] = 0.0f;
    ShaderLightState& lights = Shader_Lights();
    // User shaders get the reversed vector, pointing towards the light, with 1 in the fourth
    // place, while RecordLight below gets the vector as given. A change to one sign must not be
    // carried to the other.
    const float direction[4] = {-v[0], -v[1], -v[2], 1.0f};
    std::memcpy(lights.direction[index], direction, sizeof direction);
    // A light is either a direction or a point, so the fields of the other kind are cleared and
    // nothing of an earlier definition remains.
    std::memset(lights.posRange[index], 0, sizeof lights.posRange[index]);
    LightColour(Arg_ToUInt32(args, 4), lights.colour[index]);
    // Kind 0 is a direction and kind 1 a point; F_LightGet uses this to choose which vector to
    // return.
    lights.kind[index] = 0;
    RecordLight(index, 0, v, 0.0f, lights.colour[index]);
}

LIBRARY_BUILTIN(F_LightDefinePoint)
{
    ReturnReal(result, -1);
    int32_t index;
    if (argc < 6 || !LightIndex(args, &index))
        return;
    ShaderLightState& lights = Shader_Lights();
    // The range travels as the fourth component of the position and is also passed to RecordLight
    // on its own.
    const float position[4] = {Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3), Arg_ToFloat(args, 4)};
    std::memset(lights.direction[index], 0, sizeof lights.direction[index]);
    std::memcpy(lights.posRange[index], position, sizeof position);
    LightColour(Arg_ToUInt32(args, 5), lights.colour[index]);
    lights.kind[index] = 1;
    RecordLight(index, 1, position, position[3], lights.colour[index]);
}

LIBRARY_BUILTIN(F_LightEnable)
{
    ReturnReal(result, -1);
    int32_t index;
    if (argc < 2 || !LightIndex(args, &index))
        return;
    const bool on = Arg_ToBool(args, 1);
    // The switch is held in two places, a float for the user shaders and a flag for the built-in
    // ones; both must change together.
    Shader_Lights().enable[index] = on ? 1.0f : 0.0f;
    g_StateManager.inputs.lights[index].enabled = on;
    g_StateManager.dirty |= kSMDirty_Lights;
}

LIBRARY_BUILTIN(F_LightGet)
{
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    // Checked here rather than through LightIndex because this function reports its own message.
    const uint32_t index = uint32_t(Arg_ToInt32(args, 0));
    if (index > 7) {
        Runtime_ReportError("%s", "draw_light_get() - light index out of range");
        return;
    }
    const ShaderLightState& lights = Shader_Lights();
    // The fourth component depends on the kind: the range for a point, and the constant 1 for a
    // direction once it has been defined.
    const float* vector = lights.kind[index] == 1 ? lights.posRange[index] : lights.direction[index];
    uint32_t colour = 0;
    for (int c = 0; c < 4; ++c) {
        // Packs the floats back into bytes, held within 0 to 255. Alpha was stored as 1, so the
        // result has 255 in its top byte: a light defined with colour 255 reads back as
        // 4278190335.
        const float byte = lights.colour[index][c] * 255.0f;
        colour |= (byte >= 255.0f ? 255u : byte > 0.0f ? uint32_t(byte) : 0u) << (8 * c);
    }
    // The order scripts see: enabled, kind, three vector components, the fourth component, colour.
    const double values[7] = {
        lights.enable[index], double(lights.kind[index]), vector[0], vector[1], vector[2], vector[3], double(colour)};
    ReturnNumbers(result, values, 7);
}

LIBRARY_BUILTIN(F_SetLighting)
{
    ReturnReal(result, -1);
    if (argc < 1)
        return;
    const bool on = Arg_ToBool(args, 0);
    // Kept here for the getter, while GR_SetLighting passes the switch on to the graphics side.
    Shader_Lights().lighting = on;
    GR_SetLighting(on ? 1 : 0);
}

LIBRARY_BUILTIN(F_GetLighting)
{
    (void)argc;
    (void)args;
    ReturnReal(result, Shader_Lights().lighting ? 1 : 0);
}

template <int I>
void AddRenderState()
{
    // Registered with -1 as the argument count; both functions check the count themselves and
    // report their own messages.
    Function_Add(kRenderStates[I].setter, F_SetRenderState<I>, -1, 1);
    Function_Add(kRenderStates[I].getter, F_GetRenderState<I>, -1, 1);
}

// The registered spellings of a sampler setting: filter and repeat have two ("gpu_set_texfilter"
// and "gpu_set_tex_filter"), the others only the one with underscores.
std::array<const char*, 2> Spellings(const SamplerBuiltin& s)
{
    const bool both = s.value == SamplerValue::Filter || s.value == SamplerValue::Repeat;
    // A null entry means there is no second spelling, and the callers skip it. The plain form is
    // present for each setting.
    return {both ? s.name : nullptr, s.plain};
}

template <int I>
void AddSamplerSetters()
{
    char name[64];
    // Both spellings are registered to the same function, so messages use the short name whichever
    // one the script called.
    for (const char* spelling : Spellings(kSamplers[I])) {
        if (spelling == nullptr)
            continue;
        std::snprintf(name, sizeof name, "gpu_set_%s", spelling);
        Function_Add(name, F_SetSamplerAll<I>, 1, 1);
        std::snprintf(name, sizeof name, "gpu_set_%s_ext", spelling);
        Function_Add(name, F_SetSamplerExt<I>, 2, 1);
    }
}
template <int I>
void AddSamplerGetters()
{
    char name[64];
    const bool aniso = kSamplers[I].value == SamplerValue::Aniso;
    for (const char* spelling : Spellings(kSamplers[I])) {
        if (spelling == nullptr)
            continue;
        std::snprintf(name, sizeof name, "gpu_get_%s", spelling);
        Function_Add(name, F_GetSamplerStage0<I>, aniso ? 1 : 0, 1);
        std::snprintf(name, sizeof name, "gpu_get_%s_ext", spelling);
        Function_Add(name, F_GetSamplerExt<I>, aniso ? 2 : 1, 1);
    }
}

template <int... I>
void AddAll(std::integer_sequence<int, I...>)
{
    (AddRenderState<I>(), ...);
}
template <int... I>
void AddSamplers(std::integer_sequence<int, I...>)
{
    (AddSamplerSetters<I>(), ...);
    (AddSamplerGetters<I>(), ...);
}
template <int... I>
void AddBlendGetters(std::integer_sequence<int, I...>)
{
    (Function_Add(kBlendGetters[I].name, F_GetBlend<I>, -1, 1), ...);
}

} // namespace

void GPU_RegisterBuiltins()
{
    // The sequence counts from 0 to the last row of the table, and the fold in AddAll then
    // registers one pair for each index.
    AddAll(std::make_integer_sequence<int, int(sizeof kRenderStates / sizeof kRenderStates[0])>{});
    // Both spellings of the colour functions lead to the same code.
    Function_Add("gpu_set_colourwriteenable", F_SetColourWriteEnable, -1, 1);
    Function_Add("gpu_set_colorwriteenable", F_SetColourWriteEnable, -1, 1);
    Function_Add("gpu_get_colourwriteenable", F_GetColourWriteEnable, -1, 1);
    Function_Add("gpu_get_colorwriteenable", F_GetColourWriteEnable, -1, 1);
    Function_Add("gpu_set_fog", F_SetFog, -1, 1);
    Function_Add("gpu_get_fog", F_GetFog, -1, 1);
    Function_Add("gpu_set_blendmode", F_SetBlendMode, -1, 1);
    Function_Add("gpu_get_blendmode", F_GetBlendMode, -1, 1);
    Function_Add("gpu_set_blendmode_ext", F_SetBlendModeExt, -1, 1);
    Function_Add("gpu_set_blendmode_ext_sepalpha", F_SetBlendModeSepAlpha, -1, 1);
    AddBlendGetters(std::make_integer_sequence<int, int(sizeof kBlendGetters / sizeof kBlendGetters[0])>{});
    AddSamplers(std::make_integer_sequence<int, int(sizeof kSamplers / sizeof kSamplers[0])>{});
    Function_Add("gpu_push_state", F_PushState, 0, 1);
    Function_Add("gpu_pop_state", F_PopState, 0, 1);
    Function_Add("gpu_get_state", F_GetState, 0, 1);
    Function_Add("gpu_set_state", F_SetState, 1, 1);
    Function_Add("draw_flush", F_DrawFlush, 0, 1);
    Function_Add("draw_texture_flush", F_DrawTextureFlush, 0, 1);
    Function_Add("draw_light_define_ambient", F_LightDefineAmbient, 1, 1);
    Function_Add("draw_light_get_ambient", F_LightGetAmbient, 0, 1);
    Function_Add("draw_light_define_direction", F_LightDefineDirection, 5, 1);
    Function_Add("draw_light_define_point", F_LightDefinePoint, 6, 1);
    Function_Add("draw_light_enable", F_LightEnable, 2, 1);
    Function_Add("draw_light_get", F_LightGet, 1, 1);
    Function_Add("draw_set_lighting", F_SetLighting, 1, 1);
    Function_Add("draw_get_lighting", F_GetLighting, 0, 1);
}
