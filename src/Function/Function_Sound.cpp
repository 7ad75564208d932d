// The audio built-ins: each reads its arguments, calls one operation of the audio engine
// (Sound/Audio_Main.h) and stores the result. With -noaudio every built-in except
// audio_system_is_available, audio_sound_is_playable and MCI_command returns at once and leaves
// the result as the caller set it.
//

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "Base/Console.h"
#include "Code/Code_Library.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Option/Option_Chunk.h"
#include "Code/Async_Queue.h"
#include "Debug/Debug_Overlay.h"
#include "Sound/Audio_Main.h"

namespace {

// The last cast has no semicolon, so the place of use supplies it. The macro works only in a
// function with parameters named self and other, which the bodies declared through LIBRARY_BUILTIN
// have.
#define UNUSED_CONTEXT                                                                                                 \
    (void)self;                                                                                                        \
    (void)other

// Handlers that return a number store it through here, so integer and float answers widen to the
// double that RValue_MakeReal receives.
inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }
inline void SetText(RValue* result, const char* text)
{
    // The old value has to be released before the new string is set up. In the other order the
    // free would drop the text just stored.
    RValue_Free(result);
    RValue_InitString(result, text);
}

// The -noaudio check and the argument count, shared by nearly every built-in.
#define AUDIO_PROLOGUE(count)                                                                                          \
    UNUSED_CONTEXT;                                                                                                    \
    if (Audio_NoAudio() || !Builtin_HasArguments(argc, count))                                                         \
        return;

// The built-ins that only pass their one id argument to the operation, with the operation's
// answer (if any) as the result.
template <auto Operation>
LIBRARY_BUILTIN(IdQuery)
{
    // The macro carries its own return and semicolon, so none follows it here. It tests -noaudio
    // before the count, and both tests come before the first read of args. Because Operation is an
    // auto parameter, operations with different return types share this body, and the cast turns a
    // bool answer into 1.0 or 0.0.
    AUDIO_PROLOGUE(1)
    SetReal(result, static_cast<double>(Operation(Arg_ToInt32(args, 0))));
}

// Text needs its own template because a char pointer cannot be cast to double as IdQuery does. The
// answer goes through SetText, which releases the previous result first.
template <const char* (*Operation)(int32_t)>
LIBRARY_BUILTIN(IdText)
{
    AUDIO_PROLOGUE(1)
    SetText(result, Operation(Arg_ToInt32(args, 0)));
}

// For operations without an answer. The result is not written even on success, so the script sees
// whatever the caller put there beforehand.
template <void (*Operation)(int32_t)>
LIBRARY_BUILTIN(IdCall)
{
    (void)result;
    AUDIO_PROLOGUE(1)
    Operation(Arg_ToInt32(args, 0));
}

// The operation must take no parameters at all. One that needs even a fixed argument, such as
// Audio_StopAll, gets a handler of its own.
template <void (*Operation)()>
LIBRARY_BUILTIN(PlainCall)
{
    (void)result;
    (void)args;
    AUDIO_PROLOGUE(0)
    Operation();
}

// An id and a listener mask.
template <void (*Operation)(int32_t, uint32_t)>
LIBRARY_BUILTIN(MaskSet)
{
    (void)result;
    // The mask is read as unsigned so that all 32 bits can be used: bit 31 alone is 2147483648,
    // which does not fit in an int32_t.
    AUDIO_PROLOGUE(2)
    Operation(Arg_ToInt32(args, 0), Arg_ToUInt32(args, 1));
}

// ---- Playing and control -------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioPlaySound)
{
    AUDIO_PROLOGUE(3)
    SetReal(result, Audio_PlaySoundSimple(Arg_ToInt32(args, 0), Arg_ToReal(args, 1), Arg_ToInt32(args, 2)));
}

// Arguments 0 and 7 are read as integers and the other seven as reals. The order here must match
// the parameter order of Audio_PlaySoundAt, since a swap between two reals would still compile.
LIBRARY_BUILTIN(F_AudioPlaySoundAt)
{
    AUDIO_PROLOGUE(9)
    SetReal(result, Audio_PlaySoundAt(Arg_ToInt32(args, 0), Arg_ToReal(args, 1), Arg_ToReal(args, 2),
                                      Arg_ToReal(args, 3), Arg_ToReal(args, 4), Arg_ToReal(args, 5),
                                      Arg_ToReal(args, 6), Arg_ToInt32(args, 7), Arg_ToReal(args, 8)));
}

// Written out instead of using PlainCall because Audio_StopAll takes a flag, which is fixed to
// false for scripts.
LIBRARY_BUILTIN(F_AudioStopAll)
{
    (void)result;
    (void)args;
    AUDIO_PROLOGUE(0)
    Audio_StopAll(false);
}

// Asks the same Audio_SoundExists as audio_exists but skips the -noaudio test, so a script gets a
// definite 1 or 0 even when audio is switched off.
LIBRARY_BUILTIN(F_AudioSoundIsPlayable)
{
    UNUSED_CONTEXT;
    if (!Builtin_HasArguments(argc, 1))
        return;
    SetReal(result, Audio_SoundExists(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}

// The third argument is handed to the engine as an integer, unchanged and without a range check
// here. F_AudioGroupSetGain follows the same pattern for groups.
LIBRARY_BUILTIN(F_AudioSoundGain)
{
    (void)result;
    AUDIO_PROLOGUE(3)
    Audio_SetSoundGain(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToInt32(args, 2));
}

LIBRARY_BUILTIN(F_AudioSoundPitch)
{
    (void)result;
    AUDIO_PROLOGUE(2)
    Audio_SetSoundPitch(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1));
}

LIBRARY_BUILTIN(F_AudioSoundSetTrackPosition)
{
    (void)result;
    AUDIO_PROLOGUE(2)
    Audio_SetTrackPos(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1));
}

// ---- System -----------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioSystem)
{
    (void)args;
    // With -noaudio this returns before the option is read, so the script sees the caller's preset
    // result and not a 0 written here.
    AUDIO_PROLOGUE(0)
    SetReal(result, g_GameOptions.audioEngineOn ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_AudioSystemIsAvailable)
{
    UNUSED_CONTEXT;
    (void)argc;
    (void)args;
    // The answer is a constant: neither -noaudio, audioEngineOn nor the argument count affects it.
    SetReal(result, 1.0);
}

// A value of 1 or 3 turns the audio display on, while 0 or -1 writes 0. Both cases also clear
// other overlay flags that were set before.
LIBRARY_BUILTIN(F_AudioDebug)
{
    (void)result;
    AUDIO_PROLOGUE(1)
    // The whole debug flags word: the audio display alone, or nothing.
    g_DebugOverlayOptions = Arg_ToInt32(args, 0) > 0 ? kDebugOverlayAudio : 0u;
}

// ---- Listener ------------------------------------------------------------------------------------------------

void SetListener3(int32_t index, int which, const RValue* args, int first)
{
    // Shared by the position and velocity built-ins. A which of 0 selects the position, and other
    // values the velocity. The parameter first says where the three coordinates start in args: 0
    // for the forms without a listener index, 1 for the forms that carry the index in argument 0.
    CAudioListener* l = Audio_GetListener();
    // Listener 0 is the only one accepted. Another index, or an engine without a listener, makes
    // the call do nothing, and no error is reported.
    if (index != 0 || l == nullptr)
        return;
    // The loop below writes three floats from this address on, so x, y, z and likewise vx, vy, vz
    // must stay adjacent and in that order in CAudioListener. Reordering or inserting fields there
    // would send coordinates to the wrong members.
    float* target = which == 0 ? &l->x : &l->vx;
    // With first = 1, arguments 1, 2 and 3 go to target[0], target[1] and target[2].
    for (int i = 0; i < 3; ++i)
        target[i] = static_cast<float>(Arg_ToReal(args, first + i));
}

// Takes six values in a row, the look-at vector and then the up vector. The caller must have
// checked that first + 5 is a valid argument: 6 arguments when first is 0, 7 when it is 1.
void SetOrientation(int32_t index, const RValue* args, int first)
{
    CAudioListener* l = Audio_GetListener();
    // The same rule as in SetListener3: an index other than 0 or a missing listener leaves
    // everything as it was.
    if (index != 0 || l == nullptr)
        return;
    // The fields are named one by one, so unlike SetListener3 this does not depend on their order
    // in CAudioListener. With first = 1, lookAtX comes from argument 1 and upZ from argument 6.
    l->lookAtX = static_cast<float>(Arg_ToReal(args, first));
    l->lookAtY = static_cast<float>(Arg_ToReal(args, first + 1));
    l->lookAtZ = static_cast<float>(Arg_ToReal(args, first + 2));
    l->upX = static_cast<float>(Arg_ToReal(args, first + 3));
    l->upY = static_cast<float>(Arg_ToReal(args, first + 4));
    l->upZ = static_cast<float>(Arg_ToReal(args, first + 5));
}

// The form without a listener index: it always addresses listener 0 and reads its coordinates from
// argument 0 on.
LIBRARY_BUILTIN(F_AudioListenerPosition)
{
    (void)result;
    AUDIO_PROLOGUE(3)
    SetListener3(0, 0, args, 0);
}

LIBRARY_BUILTIN(F_AudioListenerVelocity)
{
    (void)result;
    AUDIO_PROLOGUE(3)
    SetListener3(0, 1, args, 0);
}

LIBRARY_BUILTIN(F_AudioListenerOrientation)
{
    (void)result;
    AUDIO_PROLOGUE(6)
    SetOrientation(0, args, 0);
}

// Four arguments are required because the listener index takes argument 0 and moves the
// coordinates to 1 through 3. An index other than 0 passes the count check and is then ignored by
// SetListener3.
LIBRARY_BUILTIN(F_AudioListenerSetPosition)
{
    (void)result;
    AUDIO_PROLOGUE(4)
    SetListener3(Arg_ToInt32(args, 0), 0, args, 1);
}

LIBRARY_BUILTIN(F_AudioListenerSetVelocity)
{
    (void)result;
    AUDIO_PROLOGUE(4)
    SetListener3(Arg_ToInt32(args, 0), 1, args, 1);
}

LIBRARY_BUILTIN(F_AudioListenerSetOrientation)
{
    (void)result;
    AUDIO_PROLOGUE(7)
    SetOrientation(Arg_ToInt32(args, 0), args, 1);
}

// The fixed count of 1 agrees with the other listener built-ins, which accept index 0 alone.
// Supporting more listeners would mean changing both.
LIBRARY_BUILTIN(F_AudioGetListenerCount)
{
    (void)args;
    AUDIO_PROLOGUE(0)
    SetReal(result, 1.0);
}

LIBRARY_BUILTIN(F_AudioGetListenerMask)
{
    (void)args;
    AUDIO_PROLOGUE(0)
    SetReal(result, Audio_GetGlobalListenerMask());
}

LIBRARY_BUILTIN(F_AudioSetListenerMask)
{
    (void)result;
    AUDIO_PROLOGUE(1)
    Audio_SetGlobalListenerMask(Arg_ToUInt32(args, 0));
}

// The form without an index. It reaches the same Audio_SetMasterGain as audio_set_master_gain does
// for listener 0.
LIBRARY_BUILTIN(F_AudioMasterGain)
{
    (void)result;
    AUDIO_PROLOGUE(1)
    Audio_SetMasterGain(static_cast<float>(Arg_ToReal(args, 0)));
}

// The gain moves to argument 1 because argument 0 is the listener index. For an index other than 0
// the gain stays unchanged.
LIBRARY_BUILTIN(F_AudioSetMasterGain)
{
    (void)result;
    AUDIO_PROLOGUE(2)
    if (Arg_ToInt32(args, 0) == 0)
        Audio_SetMasterGain(static_cast<float>(Arg_ToReal(args, 1)));
}

LIBRARY_BUILTIN(F_AudioGetMasterGain)
{
    AUDIO_PROLOGUE(1)
    const CAudioListener* l = Audio_GetListener();
    // The condition groups as (index is 0 and l is not null), so l->gain is read only when the
    // listener exists. Otherwise the answer is 0.0, which a script cannot tell from a real gain of
    // zero.
    SetReal(result, Arg_ToInt32(args, 0) == 0 && l != nullptr ? l->gain : 0.0);
}

LIBRARY_BUILTIN(F_AudioPlaySoundOn)
{
    AUDIO_PROLOGUE(4)
    SetReal(result,
            Audio_PlaySound(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToReal(args, 3)));
}

// A new ds_map of (key, number) pairs in order; -1 when no map could be made.
int32_t MakeMap(std::initializer_list<std::pair<const char*, double>> reals, const char* textKey = nullptr,
                const char* text = nullptr)
{
    // Maps are reached through a table of function pointers, which may be absent or partly filled,
    // so each pointer is tested before its use.
    const AsyncMapServices* services = Async_GetMapServices();
    // create and addReal are both required, and this is checked before creation so that no map is
    // made that could not be filled. addText is optional and is tested separately below.
    if (services == nullptr || services->create == nullptr || services->addReal == nullptr)
        return -1;
    // A negative id means that creation failed. It is turned into -1, so callers have a single
    // failure value to deal with.
    const int32_t map = services->create();
    if (map < 0)
        return -1;
    // The text entry goes in ahead of the numbers. If addText is missing, the entry is left out
    // and the map is still returned with its numbers.
    if (textKey != nullptr && services->addText != nullptr)
        services->addText(map, textKey, text);
    for (const auto& [key, value] : reals)
        services->addReal(map, key, value);
    // Nothing in this code destroys the map. Its id becomes the built-in's result, so each
    // successful call leaves one more map for the receiver to release.
    return map;
}

LIBRARY_BUILTIN(F_AudioListenerGetData)
{
    AUDIO_PROLOGUE(1)
    const CAudioListener* l = Audio_GetListener();
    // An unknown listener gives -1, the same value MakeMap returns when it fails, so the script
    // sees one failure code for both.
    if (Arg_ToInt32(args, 0) != 0 || l == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    // The values are copied into the map at this moment. Moving the listener later does not change
    // a map already handed out, and a fresh call makes a new map.
    SetReal(result, MakeMap({{"x", l->x},
                             {"y", l->y},
                             {"z", l->z},
                             {"vx", l->vx},
                             {"vy", l->vy},
                             {"vz", l->vz},
                             {"lookat_x", l->lookAtX},
                             {"lookat_y", l->lookAtY},
                             {"lookat_z", l->lookAtZ},
                             {"up_x", l->upX},
                             {"up_y", l->upY},
                             {"up_z", l->upZ}}));
}

LIBRARY_BUILTIN(F_AudioGetListenerInfo)
{
    AUDIO_PROLOGUE(1)
    const int32_t index = Arg_ToInt32(args, 0);
    // Only the index is checked. The listener itself is not consulted, so the info for index 0 is
    // available even when Audio_GetListener would return null.
    if (index != 0) {
        SetReal(result, -1.0);
        return;
    }
    // Since index is 0 by now, the mask is 1u << 0 = 1 and the map holds name "default", mask 1
    // and index 0.
    SetReal(result, MakeMap({{"mask", static_cast<double>(1u << index)}, {"index", index}}, "name", "default"));
}

// ---- Emitters -------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioEmitterCreate)
{
    (void)args;
    // The new emitter's id is passed back as a real, and the other emitter built-ins expect it as
    // their argument 0.
    AUDIO_PROLOGUE(0)
    SetReal(result, Audio_CreateEmitter());
}

// An emitter and one value, or three values.
template <void (*Operation)(int32_t, float)>
LIBRARY_BUILTIN(EmitterSet)
{
    (void)result;
    // The value is read as a double and narrowed to float, the type the engine operation takes, so
    // a script may read back a slightly rounded number.
    AUDIO_PROLOGUE(2)
    Operation(Arg_ToInt32(args, 0), static_cast<float>(Arg_ToReal(args, 1)));
}

// Serves position, velocity and falloff alike, since each takes an emitter id and three floats.
// The template only passes the numbers on, and their meaning depends on the Operation given in the
// table.
template <void (*Operation)(int32_t, float, float, float)>
LIBRARY_BUILTIN(EmitterVector)
{
    (void)result;
    AUDIO_PROLOGUE(4)
    Operation(Arg_ToInt32(args, 0), static_cast<float>(Arg_ToReal(args, 1)), static_cast<float>(Arg_ToReal(args, 2)),
              static_cast<float>(Arg_ToReal(args, 3)));
}

// The emitter's field, or `missing` when it is not found.
template <float CAudioEmitter::*Field>
void EmitterGetter(RValue* result, RValue* args, double missing)
{
    // The lookup is repeated on each call and the pointer is not kept, so an emitter freed between
    // two calls is noticed as long as the lookup returns null for it.
    const CAudioEmitter* e = Audio_GetEmitter(Arg_ToInt32(args, 0));
    SetReal(result, e != nullptr ? static_cast<double>(e->*Field) : missing);
}

// Generates a complete handler for one field. EmitterGetter accepts float members only, so a field
// of another type fails to compile here and needs a handler written out.
#define EMITTER_GETTER(fn, field, missing)                                                                             \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        AUDIO_PROLOGUE(1)                                                                                              \
        EmitterGetter<&CAudioEmitter::field>(result, args, missing);                                                   \
    }
// For an emitter that is not found, pitch answers 1.0 and the other fields answer 0.0, so a script
// cannot detect a missing emitter from these values. audio_emitter_exists is the built-in for that
// question.
EMITTER_GETTER(F_AudioEmitterGetGain, gain, 0.0)
EMITTER_GETTER(F_AudioEmitterGetPitch, pitch, 1.0)
EMITTER_GETTER(F_AudioEmitterGetX, x, 0.0)
EMITTER_GETTER(F_AudioEmitterGetY, y, 0.0)
EMITTER_GETTER(F_AudioEmitterGetZ, z, 0.0)
EMITTER_GETTER(F_AudioEmitterGetVx, vx, 0.0)
EMITTER_GETTER(F_AudioEmitterGetVy, vy, 0.0)
EMITTER_GETTER(F_AudioEmitterGetVz, vz, 0.0)

LIBRARY_BUILTIN(F_AudioEmitterGetListenerMask)
{
    AUDIO_PROLOGUE(1)
    const CAudioEmitter* e = Audio_GetEmitter(Arg_ToInt32(args, 0));
    // A missing emitter reports mask 1, which is bit 0 alone and equals the mask that
    // audio_get_listener_info gives for listener 0.
    SetReal(result, e != nullptr ? e->listenerMask : 1.0);
}

// ---- Buffer sounds and queues ------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioCreateBufferSound)
{
    // All six arguments go to the engine in script order without a check here, and its return
    // value is stored as it is, so the engine alone decides what is accepted and what a failure
    // looks like.
    AUDIO_PROLOGUE(6)
    SetReal(result, Audio_CreateBufferSound(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2),
                                            Arg_ToInt32(args, 3), Arg_ToInt32(args, 4), Arg_ToInt32(args, 5)));
}

LIBRARY_BUILTIN(F_AudioCreatePlayQueue)
{
    AUDIO_PROLOGUE(3)
    SetReal(result, Audio_CreatePlayQueue(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2)));
}

LIBRARY_BUILTIN(F_AudioQueueSound)
{
    // Four integers are passed in script order. Since they share one type, the compiler would not
    // catch two of them being swapped.
    AUDIO_PROLOGUE(4)
    SetReal(result,
            Audio_QueueSound(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3)));
}

// ---- Recording ------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioGetRecorderCount)
{
    (void)args;
    AUDIO_PROLOGUE(0)
    SetReal(result, Audio_GetRecorderCount());
}

// Works with -noaudio too: a recorder started before can always be stopped.
LIBRARY_BUILTIN(F_AudioStopRecording)
{
    UNUSED_CONTEXT;
    if (!Builtin_HasArguments(argc, 1))
        return;
    SetReal(result, Audio_StopRecording(Arg_ToInt32(args, 0)));
}

// ---- Audio groups ---------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioGroupSetGain)
{
    (void)result;
    AUDIO_PROLOGUE(3)
    AudioGroup_SetGain(Arg_ToInt32(args, 0), Arg_ToFloat(args, 1), Arg_ToInt32(args, 2));
}

// ---- Streams and sync groups ----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AudioCreateStream)
{
    AUDIO_PROLOGUE(1)
    SetReal(result, Audio_CreateStream(Arg_ToString(args, 0)));
}

LIBRARY_BUILTIN(F_AudioCreateSyncGroup)
{
    // The script's number becomes a flag by testing for more than 0: 1 gives true, while 0 and -1
    // give false.
    AUDIO_PROLOGUE(1)
    SetReal(result, Audio_CreateSyncGroup(Arg_ToInt32(args, 0) > 0));
}

LIBRARY_BUILTIN(F_AudioPlayInSyncGroup)
{
    AUDIO_PROLOGUE(2)
    SetReal(result, Audio_PlayInSyncGroup(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1)));
}

LIBRARY_BUILTIN(F_AudioSyncGroupIsPlaying)
{
    // Audio_Off is tested in addition to the -noaudio check of the prologue, and before the sync
    // group is queried, so with the audio off OggAudio is not called and the answer is 0.0.
    AUDIO_PROLOGUE(1)
    SetReal(result, !Audio_Off() && OggAudio_SyncGroupIsPlaying(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}

// ---- Deprecated music and MCI -----------------------------------------------------------------------------

#define DEPRECATED(fn, name, count)                                                                                    \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        (void)result;                                                                                                  \
        (void)args;                                                                                                    \
        AUDIO_PROLOGUE(count)                                                                                          \
        g_DebugConsole->Output(name " :: deprecated function\n");                                                      \
    }
// The name must be a string literal, because the macro joins it to the message at compile time,
// giving "audio_play_music :: deprecated function". The line is printed on every call with enough
// arguments, and the result stays as the caller set it.
DEPRECATED(F_AudioPlayMusic, "audio_play_music", 2)
DEPRECATED(F_AudioStopMusic, "audio_stop_music", 0)
DEPRECATED(F_AudioPauseMusic, "audio_pause_music", 0)
DEPRECATED(F_AudioResumeMusic, "audio_resume_music", 0)
DEPRECATED(F_AudioMusicGain, "audio_music_gain", 2)

LIBRARY_BUILTIN(F_AudioMusicIsPlaying)
{
    (void)args;
    AUDIO_PROLOGUE(0)
    g_DebugConsole->Output("audio_music_is_playing :: deprecated function\n");
    // Unlike the other music built-ins this one is a question, so it writes an explicit answer: no
    // music is playing.
    SetReal(result, 0.0);
}

// There is no multimedia command interpreter on this platform: every command gets the empty
// reply that the interpreter gives when it has nothing to say, and the first one says so on the
// debug console.
LIBRARY_BUILTIN(F_MCICommand)
{
    UNUSED_CONTEXT;
    // A call that fails this check returns before the flag below is touched, so the one-time
    // notice is kept for the first call that does carry a command.
    if (!Builtin_HasArguments(argc, 1))
        return;
    // Being static, the flag lasts for the whole run, so the notice appears once and names only
    // the first command. Later commands are answered without a console line.
    static bool s_told = false;
    if (!s_told) {
        s_told = true;
        g_DebugConsole->Output("MCI_command: multimedia commands cannot be run on this platform; \"%s\" and later "
                               "commands get an empty reply\n",
                               Arg_ToString(args, 0));
    }
    // The reply is stored as a string and not as a number, so a script that treats the result as
    // text keeps working.
    SetText(result, "");
}

// One row of the registration table: the name, the handler, and the argument count passed to
// Function_Add.
struct SoundBuiltin
{
    const char* name;
    BuiltinFunction function;
    // This is separate from the count that a handler gives to AUDIO_PROLOGUE, so a change to a
    // built-in's signature has to touch both places.
    int32_t argumentCount;
};

// Rows with a template bind a name directly to an engine operation, and the operation's signature
// must fit the template or the row does not compile. IdQuery is used where the answer is to reach
// the script, also for actions such as audio_free_buffer_sound, and IdCall where there is none, as
// for audio_emitter_free.
constexpr SoundBuiltin kSoundBuiltins[] = {
    {"audio_play_sound", F_AudioPlaySound, 3},
    {"audio_play_sound_at", F_AudioPlaySoundAt, 9},
    {"audio_stop_sound", IdCall<Audio_StopSound>, 1},
    {"audio_pause_sound", IdCall<Audio_PauseSound>, 1},
    {"audio_resume_sound", IdCall<Audio_ResumeSound>, 1},
    {"audio_pause_all", PlainCall<Audio_PauseAll>, 0},
    {"audio_resume_all", PlainCall<Audio_ResumeAll>, 0},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_is_playing", IdQuery<Audio_IsPlaying>, 1},
    {"audio_is_paused", IdQuery<Audio_IsSoundPaused>, 1},
    {"audio_exists", IdQuery<Audio_SoundExists>, 1},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_get_type", IdQuery<Audio_GetSoundType>, 1},
    {"audio_get_name", IdText<Audio_GetSoundName>, 1},
    {"audio_sound_length", IdQuery<Audio_GetSoundLength>, 1},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_get_gain", IdQuery<Audio_GetSoundGain>, 1},
    {"audio_sound_get_pitch", IdQuery<Audio_GetSoundPitch>, 1},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", IdQuery<Audio_GetTrackPos>, 1},
    {"audio_sound_get_listener_mask", IdQuery<Audio_GetVoiceListenerMask>, 1},
    {"audio_sound_set_listener_mask", MaskSet<Audio_SetVoiceListenerMask>, 2},
    {"audio_system", F_AudioSystem, 0},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_channel_num", IdCall<Audio_SetChannelCount>, 1},
    {"audio_debug", F_AudioDebug, 1},
    {"audio_falloff_set_model", IdCall<Audio_SetFalloffModel>, 1},
    {"audio_listener_position", F_AudioListenerPosition, 3},
    {"audio_listener_velocity", F_AudioListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioListenerOrientation, 6},
    {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, 4},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", IdCall<Audio_FreeEmitter>, 1},
    {"audio_emitter_exists", IdQuery<Audio_EmitterExists>, 1},
    {"audio_emitter_position", EmitterVector<Audio_SetEmitterPosition>, 4},
    {"audio_emitter_velocity", EmitterVector<Audio_SetEmitterVelocity>, 4},
    {"audio_emitter_falloff", EmitterVector<Audio_SetEmitterFalloff>, 4},
    {"audio_emitter_gain", EmitterSet<Audio_SetEmitterGain>, 2},
    {"audio_emitter_pitch", EmitterSet<Audio_SetEmitterPitch>, 2},
    {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
    {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
    {"audio_emitter_get_x", F_AudioEmitterGetX, 1},
    {"audio_emitter_get_y", F_AudioEmitterGetY, 1},
    {"audio_emitter_get_z", F_AudioEmitterGetZ, 1},
    {"audio_emitter_get_vx", F_AudioEmitterGetVx, 1},
    {"audio_emitter_get_vy", F_AudioEmitterGetVy, 1},
    {"audio_emitter_get_vz", F_AudioEmitterGetVz, 1},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", MaskSet<Audio_SetEmitterListenerMask>, 2},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", IdQuery<Audio_FreeBufferSound>, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", IdQuery<Audio_FreePlayQueue>, 1},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_start_recording", IdQuery<Audio_StartRecording>, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", IdQuery<Audio_GetRecorderInfo>, 1},
    {"audio_group_load", IdQuery<AudioGroup_StartLoad>, 1},
    {"audio_group_unload", IdQuery<AudioGroup_Unload>, 1},
    {"audio_group_is_loaded", IdQuery<AudioGroup_IsLoaded>, 1},
    {"audio_group_load_progress", IdQuery<AudioGroup_GetProgress>, 1},
    {"audio_group_name", IdText<AudioGroup_GetName>, 1},
    {"audio_group_stop_all", IdCall<AudioGroup_StopAll>, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", IdQuery<Audio_DestroyStream>, 1},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", IdCall<OggAudio_DestroySyncGroup>, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", IdCall<OggAudio_StartSyncGroup>, 1},
    {"audio_stop_sync_group", IdCall<OggAudio_StopSyncGroup>, 1},
    {"audio_pause_sync_group", IdCall<OggAudio_PauseSyncGroup>, 1},
    {"audio_resume_sync_group", IdCall<OggAudio_ResumeSyncGroup>, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_get_track_pos", IdQuery<OggAudio_SyncGroupTrackPos>, 1},
    {"audio_sync_group_debug", IdCall<OggAudio_SetDebugGroup>, 1},
    {"audio_play_music", F_AudioPlayMusic, 2},
    {"audio_stop_music", F_AudioStopMusic, 0},
    {"audio_pause_music", F_AudioPauseMusic, 0},
    {"audio_resume_music", F_AudioResumeMusic, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_AudioMusicGain, 2},
    {"MCI_command", F_MCICommand, 1},
};

} // namespace

// The only function here visible outside the file. The handlers sit in an unnamed namespace, so
// other code can reach them only through the pointers registered here.
void Function_Sound_Register()
{
    // Rows are registered in table order. Both the name literals and the handlers exist for the
    // whole run, so the pointers passed on stay valid after this returns.
    for (const SoundBuiltin& builtin : kSoundBuiltins)
        Function_Add(builtin.name, builtin.function, builtin.argumentCount, 1);
}
