// The script classes of tracks, keyframes and key data. Tracks, keyframes and their channel data
// stay plain engine records; what scripts hold is a small struct that names the record (the track
// by id, the keyframe by its store and position, the key data by its channel number) and finds it
// again on every access, so a struct that outlives its record reads nothing instead of freed memory.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Script.h"

namespace {

constexpr int32_t kKindKeyframe = 15;
constexpr int32_t kKindKeyData = 16;

// Which store a keyframe struct names.
enum class StoreKind : int32_t
{
    Track,
    Messages,
    Moments,
};

// The store of a track, or one of the two event stores of a sequence.
struct StoreRef
{
    CSequence* sequence = nullptr; // event stores; kept alive by the struct
    int32_t trackId = -1;
    StoreKind kind = StoreKind::Track;

    SequenceKeyframeStore* Resolve() const
    {
        if (kind == StoreKind::Track) {
            SequenceTrack* track = SequenceTrack_Find(trackId);
            return track != nullptr ? track->LinkedStore() : nullptr;
        }
        if (sequence == nullptr)
            return nullptr;
        return kind == StoreKind::Messages ? &sequence->messages : &sequence->moments;
    }
    // The track type whose key data the store holds (0 for moments, -1 for messages).
    int32_t KeyType() const
    {
        if (kind == StoreKind::Messages)
            return -1;
        if (kind == StoreKind::Moments)
            return 0;
        SequenceTrack* track = SequenceTrack_Find(trackId);
        return track != nullptr ? track->type : 0;
    }
};

class CTrackStruct : public CSequenceBaseClass
{
public:
    explicit CTrackStruct(int32_t id) : CSequenceBaseClass(SEQ_KIND_TRACK), trackId(id) {}
    SequenceTrack* Track() const { return SequenceTrack_Find(trackId); }
    int32_t trackId;
};

class CKeyframeStruct : public CSequenceBaseClass
{
public:
    CKeyframeStruct(const StoreRef& ref, int32_t key) : CSequenceBaseClass(kKindKeyframe), store(ref), keyIndex(key) {}
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        Sequence_MarkChild(store.sequence);
        return true;
    }
    SequenceKeyframe* Keyframe() const
    {
        SequenceKeyframeStore* keys = store.Resolve();
        return keys != nullptr ? keys->At(keyIndex) : nullptr;
    }
    StoreRef store;
    int32_t keyIndex;
};

class CKeyDataStruct : public CSequenceBaseClass
{
public:
    CKeyDataStruct(const StoreRef& ref, int32_t key, int32_t channelNumber)
        : CSequenceBaseClass(kKindKeyData), store(ref), keyIndex(key), channel(channelNumber)
    {
    }
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        Sequence_MarkChild(store.sequence);
        return true;
    }
    SequenceKey* Key() const
    {
        SequenceKeyframeStore* keys = store.Resolve();
        SequenceKeyframe* keyframe = keys != nullptr ? keys->At(keyIndex) : nullptr;
        if (keyframe == nullptr)
            return nullptr;
        for (SequenceKey& key : keyframe->channels)
            if (key.channel == channel)
                return &key;
        return nullptr;
    }
    StoreRef store;
    int32_t keyIndex;
    int32_t channel;
};

template <class T>
T* Self(CInstance* self, int32_t kind)
{
    ZVObjectBase* object = Object_FromInstance(self);
    return object != nullptr && object->m_kindIndex == kind ? static_cast<T*>(object) : nullptr;
}

void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// An array property read: the whole array (made by `fill` into `count` cells) without an index,
// else element `index` of it.
template <class Fill>
void ArrayResult(RValue* result, int32_t count, int32_t index, Fill fill)
{
    if (index != kNoArrayIndex) {
        if (index < 0 || index >= count) {
            Runtime_ReportError("trying to access index %d from an array with %d elements", index, count);
            return;
        }
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        fill(result, index);
        return;
    }
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr || (count > 0 && !Array_Resize(array, count)))
        return;
    for (int32_t i = 0; i < array->length; ++i) {
        fill(&array->elements[i], i);
        if (array->elements[i].Kind() == VALUE_OBJECT)
            GC_WriteBarrier(array, array->elements[i].obj);
    }
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// ---- Class registration --------------------------------------------------------------------------

struct ScriptClass
{
    const char* name;
    const char* prototypeName;
    const BuiltinClassAccessor* accessors;
    int32_t count;
    SequencePrototype prototype;
};

template <size_t N>
ScriptClass MakeClass(const char* name, const char* prototypeName, const BuiltinClassAccessor (&accessors)[N])
{
    return ScriptClass{name, prototypeName, accessors, static_cast<int32_t>(N), {}};
}

void GiveClass(CSequenceBaseClass* object, ScriptClass* scriptClass)
{
    Sequence_InitScriptClass(object, &scriptClass->prototype, scriptClass->name, scriptClass->prototypeName,
                             scriptClass->accessors, scriptClass->count);
}

void SetTrackStruct(RValue* cell, SequenceTrack* track);
void SetKeyframeStruct(RValue* cell, const StoreRef& store, int32_t keyIndex);
void SetKeyDataStruct(RValue* cell, const StoreRef& store, int32_t keyIndex, int32_t channel);

#define NOT_INDEXED(position) Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, position))
#define ACCESSOR(fn) RValue* fn(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)

// ---- SequenceTrack ---------------------------------------------------------------------------------

SequenceTrack* TrackOf(CInstance* self)
{
    CTrackStruct* object = Self<CTrackStruct>(self, SEQ_KIND_TRACK);
    return object != nullptr ? object->Track() : nullptr;
}

#define TRACK_GETTER(fn, expression)                                                                      \
    ACCESSOR(fn)                                                                                          \
    {                                                                                                     \
        if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0))                     \
            SetReal(result, (expression));                                                                \
        return result;                                                                                    \
    }

TRACK_GETTER(TrackGetType, track->type)
TRACK_GETTER(TrackGetSubType, track->parameterId)
TRACK_GETTER(TrackGetTraits, track->traits)
TRACK_GETTER(TrackGetVisible, track->invisible ? 0 : 1)
TRACK_GETTER(TrackGetEnabled, track->disabled ? 0 : 1)
TRACK_GETTER(TrackGetLinked, track->LinkedTrack() != nullptr ? 1 : 0)
TRACK_GETTER(TrackGetInterpolation, track->interpolation)

ACCESSOR(TrackGetName)
{
    if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0))
        RValue_SetString(result, track->name.c_str());
    return result;
}

ACCESSOR(TrackGetLinkedTrack)
{
    if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0)) {
        if (SequenceTrack* linked = track->LinkedTrack())
            SetTrackStruct(result, linked);
        else
            SetReal(result, -1);
    }
    return result;
}

ACCESSOR(TrackGetTracks)
{
    SequenceTrack* track = TrackOf(self);
    if (track != nullptr)
        SequenceScript_ReadTracks(result, track->children, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

void ReadStore(RValue* result, const StoreRef& store, int32_t index)
{
    SequenceKeyframeStore* keys = store.Resolve();
    if (keys == nullptr) {
        SetReal(result, -1);
        return;
    }
    ArrayResult(result, keys->Count(), index, [&](RValue* cell, int32_t i) { SetKeyframeStruct(cell, store, i); });
}

ACCESSOR(TrackGetKeyframes)
{
    if (CTrackStruct* object = Self<CTrackStruct>(self, SEQ_KIND_TRACK); object != nullptr && object->Track())
        ReadStore(result, StoreRef{nullptr, object->trackId, StoreKind::Track}, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

#define TRACK_COMMON                                                                                      \
    {"type", TrackGetType, nullptr}, {"name", TrackGetName, nullptr}, {"subType", TrackGetSubType, nullptr}, \
        {"traits", TrackGetTraits, nullptr}, {"tracks", TrackGetTracks, nullptr},                         \
        {"visible", TrackGetVisible, nullptr}, {"enabled", TrackGetEnabled, nullptr},                     \
        {"linked", TrackGetLinked, nullptr}, {"linkedTrack", TrackGetLinkedTrack, nullptr},               \
        {"keyframes", TrackGetKeyframes, nullptr}

const BuiltinClassAccessor kTrackAccessors[] = {TRACK_COMMON};
const BuiltinClassAccessor kInterpolatedTrackAccessors[] = {TRACK_COMMON,
                                                            {"interpolation", TrackGetInterpolation, nullptr}};

ScriptClass s_trackClass = MakeClass("SequenceTrack", "SequenceTrackPrototype", kTrackAccessors);
ScriptClass s_realTrackClass = MakeClass("SequenceRealTrack", "SequenceRealTrackPrototype", kInterpolatedTrackAccessors);
ScriptClass s_colourTrackClass = MakeClass("SequenceColourTrack", "SequenceColourPrototype", kInterpolatedTrackAccessors);

void SetTrackStruct(RValue* cell, SequenceTrack* track)
{
    auto* object = new CTrackStruct(track->id);
    GiveClass(object, track->type == SEQ_TRACK_REAL     ? &s_realTrackClass
                      : track->type == SEQ_TRACK_COLOUR ? &s_colourTrackClass
                                                        : &s_trackClass);
    JS_SetObject(cell, object);
}

// ---- SequenceKeyframe ------------------------------------------------------------------------------

SequenceKeyframe* KeyframeOf(CInstance* self)
{
    CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);
    return object != nullptr ? object->Keyframe() : nullptr;
}

#define KEYFRAME_GETTER(fn, expression)                                                                   \
    ACCESSOR(fn)                                                                                          \
    {                                                                                                     \
        if (SequenceKeyframe* keyframe = KeyframeOf(self); keyframe != nullptr && NOT_INDEXED(0))         \
            SetReal(result, (expression));                                                                \
        return result;                                                                                    \
    }

KEYFRAME_GETTER(KeyframeGetFrame, keyframe->frame)
KEYFRAME_GETTER(KeyframeGetLength, keyframe->length)
KEYFRAME_GETTER(KeyframeGetStretch, keyframe->stretch ? 1 : 0)
KEYFRAME_GETTER(KeyframeGetDisabled, keyframe->disabled ? 1 : 0)

ACCESSOR(KeyframeGetChannels)
{
    CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);
    SequenceKeyframe* keyframe = object != nullptr ? object->Keyframe() : nullptr;
    if (keyframe == nullptr)
        return result;
    std::vector<int32_t> channels;
    channels.reserve(keyframe->channels.size());
    for (const SequenceKey& key : keyframe->channels)
        channels.push_back(key.channel);
    const int32_t index = Sequence_AccessorIndex(argc, args, 0);
    if (index == kNoArrayIndex) // the whole list in channel order; one entry in storage order
        std::sort(channels.begin(), channels.end());
    ArrayResult(result, static_cast<int32_t>(channels.size()), index, [&](RValue* cell, int32_t i) {
        SetKeyDataStruct(cell, object->store, object->keyIndex, channels[static_cast<size_t>(i)]);
    });
    return result;
}

const BuiltinClassAccessor kKeyframeAccessors[] = {
    {"frame", KeyframeGetFrame, nullptr},       {"length", KeyframeGetLength, nullptr},
    {"stretch", KeyframeGetStretch, nullptr},   {"disabled", KeyframeGetDisabled, nullptr},
    {"channels", KeyframeGetChannels, nullptr},
};
ScriptClass s_keyframeClass = MakeClass("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeAccessors);

void SetKeyframeStruct(RValue* cell, const StoreRef& store, int32_t keyIndex)
{
    auto* object = new CKeyframeStruct(store, keyIndex);
    GiveClass(object, &s_keyframeClass);
    JS_SetObject(cell, object);
    if (store.sequence != nullptr)
        GC_WriteBarrier(object, store.sequence);
}

// ---- Key data --------------------------------------------------------------------------------------

SequenceKey* KeyOf(CInstance* self)
{
    CKeyDataStruct* object = Self<CKeyDataStruct>(self, kKindKeyData);
    return object != nullptr ? object->Key() : nullptr;
}

#define KEY_GETTER(fn, expression)                                                                        \
    ACCESSOR(fn)                                                                                          \
    {                                                                                                     \
        if (SequenceKey* key = KeyOf(self); key != nullptr && NOT_INDEXED(0))                             \
            SetReal(result, (expression));                                                                \
        return result;                                                                                    \
    }

KEY_GETTER(KeyGetChannel, key->channel)
KEY_GETTER(KeyGetIndex, key->index)
KEY_GETTER(KeyGetEmitter, key->emitter)
KEY_GETTER(KeyGetMode, key->mode)
KEY_GETTER(KeyGetReal, key->value)
KEY_GETTER(KeyGetBool, key->index != 0 ? 1 : 0)

ACCESSOR(KeyGetText)
{
    if (SequenceKey* key = KeyOf(self); key != nullptr && NOT_INDEXED(0))
        RValue_SetString(result, key->text.c_str());
    return result;
}

ACCESSOR(KeyGetSequence)
{
    if (SequenceKey* key = KeyOf(self); key != nullptr && NOT_INDEXED(0)) {
        if (CSequence* sequence = Sequence_Get(key->index))
            JS_SetObject(result, sequence);
        else
            SetReal(result, -1);
    }
    return result;
}

ACCESSOR(KeyGetCurve)
{
    SequenceKey* key = KeyOf(self);
    if (key == nullptr || !NOT_INDEXED(0))
        return result;
    CAnimCurve* curve = key->embeddedCurve != nullptr ? key->embeddedCurve : AnimCurve_Get(key->curveIndex);
    if (curve != nullptr)
        JS_SetObject(result, curve);
    else
        SetReal(result, -1);
    return result;
}

// Alpha, red, green and blue as fractions (red in the low byte, alpha in the high one).
double ColourPart(uint32_t colour, int32_t part)
{
    static constexpr int32_t kShift[4] = {24, 0, 8, 16};
    return static_cast<double>((colour >> kShift[part]) & 0xFFu) / 255.0;
}

ACCESSOR(KeyGetColour)
{
    SequenceKey* key = KeyOf(self);
    if (key == nullptr)
        return result;
    const uint32_t colour = key->colour;
    ArrayResult(result, 4, Sequence_AccessorIndex(argc, args, 0),
                [&](RValue* cell, int32_t i) { *cell = RValue_MakeReal(ColourPart(colour, i)); });
    return result;
}

ACCESSOR(KeyGetEvents)
{
    SequenceKey* key = KeyOf(self);
    if (key == nullptr)
        return result;
    const int32_t index = Sequence_AccessorIndex(argc, args, 0);
    const int32_t count = static_cast<int32_t>(key->messages.size());
    if (index != kNoArrayIndex && (index < 0 || index >= count)) {
        Runtime_ReportError("Trying to access entry %d in an array with %d elements", index, count);
        return result;
    }
    ArrayResult(result, count, index,
                [&](RValue* cell, int32_t i) { RValue_SetString(cell, key->messages[static_cast<size_t>(i)].c_str()); });
    return result;
}

const BuiltinClassAccessor kKeyAccessors[] = {{"channel", KeyGetChannel, nullptr}};
const BuiltinClassAccessor kGraphicKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                     {"spriteIndex", KeyGetIndex, nullptr}};
const BuiltinClassAccessor kAudioKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                   {"soundIndex", KeyGetIndex, nullptr},
                                                   {"emitterIndex", KeyGetEmitter, nullptr},
                                                   {"playbackMode", KeyGetMode, nullptr}};
const BuiltinClassAccessor kRealKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                  {"value", KeyGetReal, nullptr},
                                                  {"curve", KeyGetCurve, nullptr}};
const BuiltinClassAccessor kColourKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                    {"color", KeyGetColour, nullptr},
                                                    {"colour", KeyGetColour, nullptr},
                                                    {"curve", KeyGetCurve, nullptr}};
const BuiltinClassAccessor kBoolKeyAccessors[] = {{"channel", KeyGetChannel, nullptr}, {"value", KeyGetBool, nullptr}};
const BuiltinClassAccessor kStringKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                    {"value", KeyGetText, nullptr}};
const BuiltinClassAccessor kSequenceKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                      {"sequence", KeyGetSequence, nullptr}};
const BuiltinClassAccessor kFramesKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                    {"imageIndex", KeyGetIndex, nullptr}};
const BuiltinClassAccessor kInstanceKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                      {"objectIndex", KeyGetIndex, nullptr}};
const BuiltinClassAccessor kMessageKeyAccessors[] = {{"channel", KeyGetChannel, nullptr},
                                                     {"events", KeyGetEvents, nullptr}};

ScriptClass s_keyClasses[] = {
    MakeClass("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kKeyAccessors),
    MakeClass("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKeyAccessors),
    MakeClass("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKeyAccessors),
    MakeClass("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKeyAccessors),
    MakeClass("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKeyAccessors),
    MakeClass("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKeyAccessors),
    MakeClass("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKeyAccessors),
    MakeClass("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKeyAccessors),
    MakeClass("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", kFramesKeyAccessors),
    MakeClass("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKeyAccessors),
    MakeClass("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", kMessageKeyAccessors),
};

// The key data class of a store's key type (-1 messages, 0 moments and keys of no kind).
ScriptClass* KeyClassOf(int32_t keyType)
{
    switch (keyType) {
    case -1: return &s_keyClasses[10];
    case SEQ_TRACK_GRAPHIC: return &s_keyClasses[1];
    case SEQ_TRACK_AUDIO: return &s_keyClasses[2];
    case SEQ_TRACK_REAL: return &s_keyClasses[3];
    case SEQ_TRACK_COLOUR: return &s_keyClasses[4];
    case SEQ_TRACK_BOOL: return &s_keyClasses[5];
    case SEQ_TRACK_STRING: return &s_keyClasses[6];
    case SEQ_TRACK_SEQUENCE: return &s_keyClasses[7];
    case SEQ_TRACK_SPRITE_FRAMES: return &s_keyClasses[8];
    case SEQ_TRACK_INSTANCE: return &s_keyClasses[9];
    default: return &s_keyClasses[0];
    }
}

void SetKeyDataStruct(RValue* cell, const StoreRef& store, int32_t keyIndex, int32_t channel)
{
    auto* object = new CKeyDataStruct(store, keyIndex, channel);
    GiveClass(object, KeyClassOf(store.KeyType()));
    JS_SetObject(cell, object);
    if (store.sequence != nullptr)
        GC_WriteBarrier(object, store.sequence);
}

} // namespace

void SequenceScript_ReadTracks(RValue* result, const std::vector<std::unique_ptr<SequenceTrack>>& tracks, int32_t index)
{
    ArrayResult(result, static_cast<int32_t>(tracks.size()), index,
                [&](RValue* cell, int32_t i) { SetTrackStruct(cell, tracks[static_cast<size_t>(i)].get()); });
}

void SequenceScript_ReadEventKeyframes(RValue* result, CSequence* sequence, bool moments, int32_t index)
{
    ReadStore(result, StoreRef{sequence, -1, moments ? StoreKind::Moments : StoreKind::Messages}, index);
}
