// The part_type, part_system, part_particles, part_emitter and effect built-ins: each reads its
// arguments, calls one particle operation and, where it has a result, answers it as a real.
// A call with fewer arguments than the built-in reads is refused with a run-time error; a bad id
// is ignored by the operation (nothing happens, queries answer 0 or -1).

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Layers.h"

namespace {

#define PART_ARGS                                                                                                      \
    [[maybe_unused]] RValue *result, CInstance *, CInstance *, [[maybe_unused]] int32_t argc,                          \
        [[maybe_unused]] RValue *args

void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// The type named by argument 0 once the call has `needed` arguments; null otherwise.
CParticleType* TypeArg(int32_t argc, const RValue* args, int32_t needed)
{
    if (!Builtin_HasArguments(argc, needed))
        return nullptr;
    return ParticleType_Find(Arg_ToInt32(args, 0));
}

// A layer argument: a name (looked up ignoring case) or an id, in the layer target room; -1 when
// there is no such layer.
int32_t LayerIdArg(const RValue* args, int index)
{
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return -1;
    CLayer* layer = args[index].Kind() == VALUE_STRING ? Room_FindLayerByName(room, RValue_GetStringText(&args[index]))
                                                       : Room_FindLayerById(room, Arg_ToInt32(args, index));
    return layer != nullptr ? layer->id : -1;
}

// ---- types ----

void F_TypeCreate(PART_ARGS) { SetReal(result, ParticleType_Create()); }

void F_TypeDestroy(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        ParticleType_Destroy(Arg_ToInt32(args, 0));
}

void F_TypeExists(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleType_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

void F_TypeClear(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        ParticleType_Clear(Arg_ToInt32(args, 0));
}

void F_TypeShape(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 2))
        ParticleType_SetShape(t, Arg_ToInt32(args, 1));
}

void F_TypeSprite(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 5))
        ParticleType_SetSprite(t, Arg_ToInt32(args, 1), Arg_ToBool(args, 2), Arg_ToBool(args, 3), Arg_ToBool(args, 4));
}

// part_type_size, part_type_speed, part_type_direction: minimum, maximum, increment, wiggle.
template <CParticleRange CParticleType::*Field>
void F_TypeRange(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 5))
        ParticleType_SetRange(&(t->*Field), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3),
                              Arg_ToFloat(args, 4));
}

void F_TypeScale(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetScale(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

void F_TypeLife(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetLife(t, Arg_ToInt32(args, 1), Arg_ToInt32(args, 2));
}

void F_TypeStep(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3)) {
        t->stepNumber = Arg_ToInt32(args, 1);
        t->stepType = Arg_ToInt32(args, 2);
    }
}

void F_TypeDeath(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3)) {
        t->deathNumber = Arg_ToInt32(args, 1);
        t->deathType = Arg_ToInt32(args, 2);
    }
}

void F_TypeOrientation(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 6))
        ParticleType_SetOrientation(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3),
                                    Arg_ToFloat(args, 4), Arg_ToBool(args, 5));
}

void F_TypeGravity(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetGravity(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

// A colour mode from `count` colour words after the type.
template <int32_t Mode, int32_t Count>
void F_TypeColour(PART_ARGS)
{
    CParticleType* t = TypeArg(argc, args, Count + 1);
    if (t == nullptr)
        return;
    int32_t words[Count];
    for (int32_t i = 0; i < Count; ++i)
        words[i] = Arg_ToInt32(args, i + 1);
    ParticleType_SetColours(t, Mode, words, Count);
}

void F_TypeAlpha1(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 2))
        ParticleType_SetAlpha1(t, Arg_ToFloat(args, 1));
}

void F_TypeAlpha2(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetAlpha2(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

void F_TypeAlpha3(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 4))
        ParticleType_SetAlpha3(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3));
}

void F_TypeBlend(PART_ARGS)
{
    if (CParticleType* t = TypeArg(argc, args, 2))
        t->additive = Arg_ToBool(args, 1);
}

// ---- systems ----

void F_SystemCreate(PART_ARGS) { SetReal(result, ParticleSystem_Create(-1, true)); }

void F_SystemCreateLayer(PART_ARGS)
{
    if (!Builtin_HasArguments(argc, 1))
        return;
    const bool persistent = argc >= 2 && Arg_ToBool(args, 1);
    const int32_t layer = LayerIdArg(args, 0);
    SetReal(result, layer == -1 ? -1 : ParticleSystem_Create(layer, persistent));
}

// A built-in of one system argument calling `op`.
template <void (*Op)(int32_t)>
void F_System(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        Op(Arg_ToInt32(args, 0));
}

void ClearFromScript(int32_t system) { ParticleSystem_Clear(system, true); }

void F_SystemExists(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

template <void (*Op)(int32_t, bool)>
void F_SystemFlag(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 2))
        Op(Arg_ToInt32(args, 0), Arg_ToBool(args, 1));
}

void F_SystemDepth(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 2))
        ParticleSystem_SetDepth(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1));
}

void F_SystemPosition(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 3))
        ParticleSystem_SetPosition(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

void F_SystemGetLayer(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_GetLayer(Arg_ToInt32(args, 0)));
}

void F_SystemLayer(PART_ARGS)
{
    if (!Builtin_HasArguments(argc, 2))
        return;
    const int32_t layer = LayerIdArg(args, 1);
    if (layer != -1)
        ParticleSystem_MoveToLayer(Arg_ToInt32(args, 0), layer);
    SetReal(result, -1);
}

// ---- particles ----

void F_ParticlesCreate(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 5))
        Particles_Create(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                         Arg_ToInt32(args, 4));
}

void F_ParticlesCreateColour(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 6))
        Particles_CreateColour(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                               static_cast<uint32_t>(Arg_ToInt32(args, 4)), Arg_ToInt32(args, 5));
}

void F_ParticlesCount(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_GetParticleCount(Arg_ToInt32(args, 0)));
}

// ---- emitters ----

void F_EmitterCreate(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleEmitter_Create(Arg_ToInt32(args, 0)));
}

template <void (*Op)(int32_t, int32_t)>
void F_Emitter(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 2))
        Op(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

void F_EmitterExists(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 2))
        SetReal(result, ParticleEmitter_Exists(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1)) ? 1 : 0);
}

void F_EmitterRegion(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 8))
        ParticleEmitter_SetRegion(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToFloat(args, 2),
                                  Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), Arg_ToFloat(args, 5),
                                  Arg_ToInt32(args, 6), Arg_ToInt32(args, 7));
}

template <void (*Op)(int32_t, int32_t, int32_t, int32_t)>
void F_EmitterSpawn(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 4))
        Op(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3));
}

// ---- effects ----

template <bool Below>
void F_EffectCreate(PART_ARGS)
{
    if (Builtin_HasArguments(argc, 5))
        Effect_Create(Below, Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                      static_cast<uint32_t>(Arg_ToInt32(args, 4)));
}

void F_EffectClear(PART_ARGS) { Effects_Clear(); }

#undef PART_ARGS

} // namespace

void Particle_RegisterBuiltins()
{
    struct Entry
    {
        const char* name;
        BuiltinFunction function;
        int32_t argumentCount;
    };
    static const Entry kEntries[] = {
        {"part_type_create", F_TypeCreate, 0},
        {"part_type_destroy", F_TypeDestroy, 1},
        {"part_type_exists", F_TypeExists, 1},
        {"part_type_clear", F_TypeClear, 1},
        {"part_type_shape", F_TypeShape, 2},
        {"part_type_sprite", F_TypeSprite, 5},
        {"part_type_size", F_TypeRange<&CParticleType::size>, 5},
        {"part_type_scale", F_TypeScale, 3},
        {"part_type_life", F_TypeLife, 3},
        {"part_type_step", F_TypeStep, 3},
        {"part_type_death", F_TypeDeath, 3},
        {"part_type_speed", F_TypeRange<&CParticleType::speed>, 5},
        {"part_type_direction", F_TypeRange<&CParticleType::direction>, 5},
        {"part_type_orientation", F_TypeOrientation, 6},
        {"part_type_gravity", F_TypeGravity, 3},
        {"part_type_colour_mix", F_TypeColour<5, 2>, 3},
        {"part_type_color_mix", F_TypeColour<5, 2>, 3},
        {"part_type_colour_rgb", F_TypeColour<3, 6>, 7},
        {"part_type_color_rgb", F_TypeColour<3, 6>, 7},
        {"part_type_colour_hsv", F_TypeColour<4, 6>, 7},
        {"part_type_color_hsv", F_TypeColour<4, 6>, 7},
        {"part_type_colour1", F_TypeColour<0, 1>, 2},
        {"part_type_color1", F_TypeColour<0, 1>, 2},
        {"part_type_colour2", F_TypeColour<1, 2>, 3},
        {"part_type_color2", F_TypeColour<1, 2>, 3},
        {"part_type_colour3", F_TypeColour<2, 3>, 4},
        {"part_type_color3", F_TypeColour<2, 3>, 4},
        {"part_type_alpha1", F_TypeAlpha1, 2},
        {"part_type_alpha2", F_TypeAlpha2, 3},
        {"part_type_alpha3", F_TypeAlpha3, 4},
        {"part_type_blend", F_TypeBlend, 2},
        {"part_system_create", F_SystemCreate, 0},
        {"part_system_create_layer", F_SystemCreateLayer, 2},
        {"part_system_destroy", F_System<ParticleSystem_Destroy>, 1},
        {"part_system_exists", F_SystemExists, 1},
        {"part_system_clear", F_System<ClearFromScript>, 1},
        {"part_system_draw_order", F_SystemFlag<ParticleSystem_SetDrawOrder>, 2},
        {"part_system_depth", F_SystemDepth, 2},
        {"part_system_position", F_SystemPosition, 3},
        {"part_system_automatic_update", F_SystemFlag<ParticleSystem_SetAutomaticUpdate>, 2},
        {"part_system_automatic_draw", F_SystemFlag<ParticleSystem_SetAutomaticDraw>, 2},
        {"part_system_update", F_System<ParticleSystem_Update>, 1},
        {"part_system_drawit", F_System<ParticleSystem_DrawIt>, 1},
        {"part_system_get_layer", F_SystemGetLayer, 1},
        {"part_system_layer", F_SystemLayer, 2},
        {"part_particles_create", F_ParticlesCreate, 5},
        {"part_particles_create_colour", F_ParticlesCreateColour, 6},
        {"part_particles_create_color", F_ParticlesCreateColour, 6},
        {"part_particles_clear", F_System<ParticleSystem_ClearParticles>, 1},
        {"part_particles_count", F_ParticlesCount, 1},
        {"part_emitter_create", F_EmitterCreate, 1},
        {"part_emitter_destroy", F_Emitter<ParticleEmitter_Destroy>, 2},
        {"part_emitter_destroy_all", F_System<ParticleEmitter_DestroyAll>, 1},
        {"part_emitter_exists", F_EmitterExists, 2},
        {"part_emitter_clear", F_Emitter<ParticleEmitter_Clear>, 2},
        {"part_emitter_region", F_EmitterRegion, 8},
        {"part_emitter_burst", F_EmitterSpawn<ParticleEmitter_Burst>, 4},
        {"part_emitter_stream", F_EmitterSpawn<ParticleEmitter_SetStream>, 4},
        {"effect_create_above", F_EffectCreate<false>, 5},
        {"effect_create_below", F_EffectCreate<true>, 5},
        {"effect_clear", F_EffectClear, 0},
    };
    static_assert(sizeof kEntries / sizeof kEntries[0] == 61, "the particle family has 61 built-ins");
    for (const Entry& e : kEntries)
        Function_Add(e.name, e.function, e.argumentCount, 1);
}

void Function_Particle_Register() { Particle_RegisterBuiltins(); }
