// The part_type, part_system, part_particles, part_emitter and effect built-ins: each reads its
// arguments, calls one particle operation and, where it has a result, answers it as a real.
// A call with fewer arguments than the built-in reads is refused with a run-time error; a bad id
// is ignored by the operation (nothing happens, queries answer 0 or -1).

#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Layers.h"

namespace {

// Frees what the result slot held before writing the real, so an owned value such as a string is
// not lost. Built-ins that have no answer never call this and leave the slot as the caller set it
// up.
void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// The type named by argument 0 once the call has `needed` arguments; null otherwise.
CParticleType* TypeArg(int32_t argc, const RValue* args, int32_t needed)
{
    // The count is tested before argument 0 is read, since with no arguments there is nothing to
    // convert. Too few arguments and an unknown id both come back as null, so a caller needs only
    // one test before it touches the type.
    if (!Builtin_HasArguments(argc, needed))
        return nullptr;
    return ParticleType_Find(Arg_ToInt32(args, 0));
}

// A layer argument: a name (looked up ignoring case) or an id, in the layer target room; -1 when
// there is no such layer.
int32_t LayerIdArg(const RValue* args, int index)
{
    // Reads args[index] without a count check, so the caller must have made sure that the argument
    // is there.
    CRoom* room = Room_GetLayerTargetRoom();
    if (room == nullptr)
        return -1;
    // The kind of the value picks the lookup: a string is searched by name, anything else is
    // converted to an integer id.
    CLayer* layer = args[index].Kind() == VALUE_STRING ? Room_FindLayerByName(room, RValue_GetStringText(&args[index]))
                                                       : Room_FindLayerById(room, Arg_ToInt32(args, index));
    // Answers the id of the layer that was found rather than the number passed in, so an id with
    // no layer behind it turns into -1 just as an unknown name does.
    return layer != nullptr ? layer->id : -1;
}

// ---- types ----

LIBRARY_BUILTIN(F_TypeCreate) { SetReal(result, ParticleType_Create()); }

// LIBRARY_BUILTIN supplies the parameters `result`, `argc` and `args` that these bodies use.
// Nothing is written to `result` here, as the operation has no answer.
LIBRARY_BUILTIN(F_TypeDestroy)
{
    if (Builtin_HasArguments(argc, 1))
        ParticleType_Destroy(Arg_ToInt32(args, 0));
}

LIBRARY_BUILTIN(F_TypeExists)
{
    // The answer is written only inside the check: a refused call leaves `result` alone instead of
    // answering 0.
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleType_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_TypeClear)
{
    if (Builtin_HasArguments(argc, 1))
        ParticleType_Clear(Arg_ToInt32(args, 0));
}

LIBRARY_BUILTIN(F_TypeShape)
{
    // The shape number is passed on without a range check here. When drawing falls back to shapes,
    // DrawOne leaves out a particle whose shape is below 0 or not below kParticleShapeCount.
    if (CParticleType* t = TypeArg(argc, args, 2))
        ParticleType_SetShape(t, Arg_ToInt32(args, 1));
}

LIBRARY_BUILTIN(F_TypeSprite)
{
    // The sprite index is not checked here. DrawOne tests at draw time that the sprite exists and
    // uses the type's shape when it does not.
    if (CParticleType* t = TypeArg(argc, args, 5))
        ParticleType_SetSprite(t, Arg_ToInt32(args, 1), Arg_ToBool(args, 2), Arg_ToBool(args, 3), Arg_ToBool(args, 4));
}

// part_type_size, part_type_speed, part_type_direction: minimum, maximum, increment, wiggle.
template <CParticleRange CParticleType::*Field>
LIBRARY_BUILTIN(F_TypeRange)
{
    // `Field` is a pointer to member fixed when the table is built, so one body serves several
    // ranges: F_TypeRange<&CParticleType::size> writes t->size, the speed instance t->speed. A
    // further range needs only a table row, provided that the member is a CParticleRange.
    if (CParticleType* t = TypeArg(argc, args, 5))
        ParticleType_SetRange(&(t->*Field), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3),
                              Arg_ToFloat(args, 4));
}

LIBRARY_BUILTIN(F_TypeScale)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetScale(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

LIBRARY_BUILTIN(F_TypeLife)
{
    // Both bounds go on as whole numbers. A particle that ends up with a life of 0 or less is
    // skipped by ParticleSystem_DrawIt, which also keeps DrawOne from dividing by zero for
    // stretched animations.
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetLife(t, Arg_ToInt32(args, 1), Arg_ToInt32(args, 2));
}

LIBRARY_BUILTIN(F_TypeStep)
{
    if (CParticleType* t = TypeArg(argc, args, 3)) {
        // Number and type are stored exactly as given. The type id is not looked up here, so it
        // may name a type that does not exist at this moment.
        t->stepNumber = Arg_ToInt32(args, 1);
        t->stepType = Arg_ToInt32(args, 2);
    }
}

LIBRARY_BUILTIN(F_TypeDeath)
{
    if (CParticleType* t = TypeArg(argc, args, 3)) {
        // Stored unchecked like the step pair, and kept in separate fields, so setting one pair
        // leaves the other as it was.
        t->deathNumber = Arg_ToInt32(args, 1);
        t->deathType = Arg_ToInt32(args, 2);
    }
}

LIBRARY_BUILTIN(F_TypeOrientation)
{
    if (CParticleType* t = TypeArg(argc, args, 6))
        ParticleType_SetOrientation(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3),
                                    Arg_ToFloat(args, 4), Arg_ToBool(args, 5));
}

LIBRARY_BUILTIN(F_TypeGravity)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetGravity(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

// A colour mode from `count` colour words after the type.
template <int32_t Mode, int32_t Count>
LIBRARY_BUILTIN(F_TypeColour)
{
    // One more than `Count`, because argument 0 is the type: F_TypeColour<3, 6> needs 7 arguments
    // and reads arguments 1 to 6 into words[0] to words[5].
    CParticleType* t = TypeArg(argc, args, Count + 1);
    if (t == nullptr)
        return;
    // `Count` is a template parameter, so the array has exactly the size the loop fills. The check
    // above has already proved that these arguments are present.
    int32_t words[Count];
    for (int32_t i = 0; i < Count; ++i)
        words[i] = Arg_ToInt32(args, i + 1);
    // The mode fixes how many words are expected, and the table pairs them: modes 0, 1 and 2 take
    // one, two and three colours, 3 (rgb) and 4 (hsv) take six numbers, 5 (mix) takes two colours.
    // Keep `Mode` and `Count` in step when changing a row.
    ParticleType_SetColours(t, Mode, words, Count);
}

LIBRARY_BUILTIN(F_TypeAlpha1)
{
    if (CParticleType* t = TypeArg(argc, args, 2))
        ParticleType_SetAlpha1(t, Arg_ToFloat(args, 1));
}

LIBRARY_BUILTIN(F_TypeAlpha2)
{
    if (CParticleType* t = TypeArg(argc, args, 3))
        ParticleType_SetAlpha2(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

LIBRARY_BUILTIN(F_TypeAlpha3)
{
    if (CParticleType* t = TypeArg(argc, args, 4))
        ParticleType_SetAlpha3(t, Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToFloat(args, 3));
}

LIBRARY_BUILTIN(F_TypeBlend)
{
    // DrawOne compares this flag with the blend mode in force and switches only on a change, so
    // mixing additive and normal types in one system costs extra mode switches.
    if (CParticleType* t = TypeArg(argc, args, 2))
        t->additive = Arg_ToBool(args, 1);
}

// ---- systems ----

LIBRARY_BUILTIN(F_SystemCreate) { SetReal(result, ParticleSystem_Create(-1, true)); }

LIBRARY_BUILTIN(F_SystemCreateLayer)
{
    // Only the layer is required; the second argument may be left out.
    LIBRARY_NEED(1);
    // The count test must stay on the left: with one argument, && stops there and args[1] is not
    // read. A missing flag means false, whereas part_system_create passes true.
    const bool persistent = argc >= 2 && Arg_ToBool(args, 1);
    const int32_t layer = LayerIdArg(args, 0);
    // With no such layer, no system is created and the script gets -1.
    SetReal(result, layer == -1 ? -1 : ParticleSystem_Create(layer, persistent));
}

// A built-in of one system argument calling `op`.
template <void (*Op)(int32_t)>
LIBRARY_BUILTIN(F_System)
{
    // Shared by every operation that takes a single id and has no answer, among them destroying,
    // updating and drawing a system and destroying all its emitters.
    if (Builtin_HasArguments(argc, 1))
        Op(Arg_ToInt32(args, 0));
}

// F_System accepts only a function of one int32_t, so this wrapper fixes the second parameter of
// ParticleSystem_Clear to true.
void ClearFromScript(int32_t system) { ParticleSystem_Clear(system, true); }

LIBRARY_BUILTIN(F_SystemExists)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_Exists(Arg_ToInt32(args, 0)) ? 1 : 0);
}

template <void (*Op)(int32_t, bool)>
LIBRARY_BUILTIN(F_SystemFlag)
{
    // Used for draw order, automatic update and automatic drawing, which share the shape of a
    // system id followed by a switch.
    if (Builtin_HasArguments(argc, 2))
        Op(Arg_ToInt32(args, 0), Arg_ToBool(args, 1));
}

LIBRARY_BUILTIN(F_SystemDepth)
{
    if (Builtin_HasArguments(argc, 2))
        ParticleSystem_SetDepth(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1));
}

LIBRARY_BUILTIN(F_SystemPosition)
{
    if (Builtin_HasArguments(argc, 3))
        ParticleSystem_SetPosition(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2));
}

LIBRARY_BUILTIN(F_SystemGetLayer)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_GetLayer(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_SystemLayer)
{
    LIBRARY_NEED(2);
    const int32_t layer = LayerIdArg(args, 1);
    // An unknown layer leaves the system where it is; -1 is never handed on as a target.
    if (layer != -1)
        ParticleSystem_MoveToLayer(Arg_ToInt32(args, 0), layer);
    // The answer is -1 whether or not the system was moved, so a script cannot tell the two cases
    // apart by it.
    SetReal(result, -1);
}

// ---- particles ----

LIBRARY_BUILTIN(F_ParticlesCreate)
{
    if (Builtin_HasArguments(argc, 5))
        Particles_Create(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                         Arg_ToInt32(args, 4));
}

LIBRARY_BUILTIN(F_ParticlesCreateColour)
{
    // The colour sits at index 4, pushing the last number to index 5, where the plain variant has
    // it at 4. The cast keeps the 32 bits of the converted integer: -1 becomes 0xFFFFFFFF.
    if (Builtin_HasArguments(argc, 6))
        Particles_CreateColour(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                               static_cast<uint32_t>(Arg_ToInt32(args, 4)), Arg_ToInt32(args, 5));
}

LIBRARY_BUILTIN(F_ParticlesCount)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleSystem_GetParticleCount(Arg_ToInt32(args, 0)));
}

// ---- emitters ----

LIBRARY_BUILTIN(F_EmitterCreate)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, ParticleEmitter_Create(Arg_ToInt32(args, 0)));
}

template <void (*Op)(int32_t, int32_t)>
LIBRARY_BUILTIN(F_Emitter)
{
    // Both ids are passed in script order; the operation named in the table row decides what
    // happens to the emitter.
    if (Builtin_HasArguments(argc, 2))
        Op(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

LIBRARY_BUILTIN(F_EmitterExists)
{
    if (Builtin_HasArguments(argc, 2))
        SetReal(result, ParticleEmitter_Exists(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1)) ? 1 : 0);
}

LIBRARY_BUILTIN(F_EmitterRegion)
{
    // Two ids, then four floats at indexes 2 to 5, then two integer codes. The order matches the
    // parameters one for one, so a swapped index would still compile.
    if (Builtin_HasArguments(argc, 8))
        ParticleEmitter_SetRegion(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToFloat(args, 2),
                                  Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), Arg_ToFloat(args, 5),
                                  Arg_ToInt32(args, 6), Arg_ToInt32(args, 7));
}

template <void (*Op)(int32_t, int32_t, int32_t, int32_t)>
LIBRARY_BUILTIN(F_EmitterSpawn)
{
    // Burst and stream take the same four integers and differ only in the operation called.
    if (Builtin_HasArguments(argc, 4))
        Op(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3));
}

// ---- effects ----

template <bool Below>
LIBRARY_BUILTIN(F_EffectCreate)
{
    // `Below` is fixed by the table row, not by the script: effect_create_above uses false,
    // effect_create_below true. No system id is read, so argument 0 already belongs to the effect.
    if (Builtin_HasArguments(argc, 5))
        Effect_Create(Below, Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToFloat(args, 2), Arg_ToInt32(args, 3),
                      static_cast<uint32_t>(Arg_ToInt32(args, 4)));
}

// Reads no arguments, so there is no count to check.
LIBRARY_BUILTIN(F_EffectClear) { Effects_Clear(); }

} // namespace

void Particle_RegisterBuiltins()
{
    struct Entry
    {
        const char* name;
        BuiltinFunction function;
        int32_t argumentCount;
    };
    // The colour and color spellings are separate rows with the same function, so a change to one
    // row must be made to its twin. The count includes the leading id: part_type_colour_rgb lists
    // 7 for one type and six numbers.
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
    // Adding or dropping a row stops the build until this number is changed too, which catches a
    // row lost by accident. Each spelling counts as a row of its own.
    static_assert(sizeof kEntries / sizeof kEntries[0] == 61, "the particle family has 61 built-ins");
    for (const Entry& e : kEntries)
        Function_Add(e.name, e.function, e.argumentCount, 1);
}

void Function_Particle_Register() { Particle_RegisterBuiltins(); }
