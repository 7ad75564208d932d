// The script classes of tracks, keyframes and key data. Tracks, keyframes and their channel data
// stay plain engine records; what scripts hold is a small struct that names the record (the track
// by id, the keyframe by its store and position, the key data by its channel number) and finds it
// again on every access, so a struct that outlives its record reads nothing instead of freed memory.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Script.h"

namespace {

// The struct classes below hand these kind numbers to their base class, and each cast to such a
// struct is made after comparing m_kindIndex with the number. A class and its number must
// therefore stay paired.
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
    // Read when the kind is Track. References to the two event stores leave it at -1 and are
    // resolved through the sequence pointer instead.
    int32_t trackId = -1;
    StoreKind kind = StoreKind::Track;

    // Looks the store up afresh on each call, so no store pointer is kept between accesses. A
    // default StoreRef has kind Track and id -1, which is how a keyframe made by a script starts
    // out before it belongs to a store. Callers either test for null or have just found a key
    // through the same reference.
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
        // The two event stores have no track, so their kind alone fixes the answer. For a track
        // store the type is read from the track as it is now, with 0 when the track cannot be
        // found.
        if (kind == StoreKind::Messages)
            return -1;
        if (kind == StoreKind::Moments)
            return 0;
        SequenceTrack* track = SequenceTrack_Find(trackId);
        return track != nullptr ? track->type : 0;
    }
};

// A track struct: names its track by id; a track made by a script is owned by its struct until a
// "tracks" write hands it to a sequence or a track.
class CTrackStruct : public CSequenceBaseClass
{
public:
    // Takes an id and nothing else, so a struct for a track that an engine list holds adds no
    // ownership. A struct that is to own its track gets `owned` filled in afterwards, by
    // F_SequenceTrackNew or by WriteTracks.
    explicit CTrackStruct(int32_t id) : CSequenceBaseClass(SEQ_KIND_TRACK), trackId(id) {}
    // The lookup runs on each call and may give null as soon as the track has been freed, so the
    // result is tested and not kept across a write to a list of tracks.
    SequenceTrack* Track() const { return SequenceTrack_Find(trackId); }
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        // When the base marking answers false, the references of this struct are not walked and
        // the same answer goes back to the caller. The other structs here follow the same pattern.
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        // A struct that merely names a track skips this step: what such a track refers to is
        // reached through the owner of its tree, the object HolderOf finds.
        if (owned != nullptr) // the mask and subject tracks that its own track (or one below it) names
            SequenceTrack_MarkHeld(*owned);
        return true;
    }
    // Keeps its value when `owned` moves into a list. Since Track() goes by the id and not by
    // `owned`, the script's struct goes on naming the same track after the hand-over.
    int32_t trackId;
    // Set while this struct is the track's owner, and then track->scriptOwner points back here.
    // The two change together: both are set in F_SequenceTrackNew and for the keepers in
    // WriteTracks, and both are cleared when a list takes the track. Changing one without the
    // other would make WriteTracks move an empty pointer or refuse the track.
    std::unique_ptr<SequenceTrack> owned;
};

// Starts at 1 because 0 in a keyframe means that it has no script id yet. Numbers are given on
// first need, in SetKeyframeStruct and WriteKeyframes, and one counter serves track and event
// stores alike, so a keyframe shared between stores keeps its number without clashing.
int32_t s_nextKeyframeId = 1;

// A keyframe struct: names its key by its script id within a store, or owns a key made by a script
// until a "keyframes" write hands it to a store.
class CKeyframeStruct : public CSequenceBaseClass
{
public:
    // The key type is copied at creation and not asked of the store again. WriteKeyframes and
    // KeyframeSetChannels compare it to keep keys of one kind out of a place meant for another.
    CKeyframeStruct(const StoreRef& ref, int32_t id, int32_t type)
        : CSequenceBaseClass(kKindKeyframe), store(ref), scriptId(id), keyType(type)
    {
    }
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        // Event stores are members of the sequence, so the sequence has to live as long as a
        // struct names one of its stores. For a track store this pointer is null, as the track is
        // named by id.
        Sequence_MarkChild(store.sequence);
        // A keyframe that sits in a store has its event values marked from the store's side. One
        // still owned by this struct has no other holder, so without this step the values its
        // moment keys refer to could be collected.
        if (owned != nullptr)
            SequenceKeyframe_MarkEvents(*owned);
        return true;
    }
    SequenceKeyframe* Keyframe() const
    {
        // This test has to come first: a keyframe fresh from sequence_keyframe_new has script id 0
        // and is in no store, so the search below could not find it.
        if (owned != nullptr)
            return owned.get();
        // Resolves the store and compares script ids one by one, which costs time in proportion to
        // the number of keys but still finds the right one after the list was reordered or
        // replaced. A key that a write has dropped, or a store that is gone, gives null. The null
        // test sits in the loop condition, ahead of the call to Count().
        SequenceKeyframeStore* keys = store.Resolve();
        for (int32_t i = 0; keys != nullptr && i < keys->Count(); ++i)
            if (keys->At(i)->scriptId == scriptId)
                return keys->At(i);
        return nullptr;
    }
    StoreRef store;
    // Matches the scriptId of the keyframe record. In a struct made by sequence_keyframe_new it is
    // 0 until WriteKeyframes numbers the key and copies the number here.
    int32_t scriptId;
    int32_t keyType; // the track type of its keys (-1 messages, 0 moments)
    // While this is set, edits go straight to the keyframe and no store is marked changed.
    // WriteKeyframes moves it into a store and points `store` there in the same pass.
    std::unique_ptr<SequenceKeyframe> owned;
};

// A key data struct: names its key by channel within a keyframe, or owns a key made by a script
// until a "channels" write hands it to a keyframe.
class CKeyDataStruct : public CSequenceBaseClass
{
public:
    // The owner is null for key data that a script has just made. Such a struct answers from
    // `owned` until a "channels" write gives it a keyframe.
    CKeyDataStruct(CKeyframeStruct* owner, int32_t channelNumber, int32_t type)
        : CSequenceBaseClass(kKindKeyData), keyframe(owner), channel(channelNumber), keyType(type)
    {
    }
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        // Key data reaches its key through the keyframe struct, which in turn marks its sequence.
        // This link keeps the whole chain alive even when the script has let go of the keyframe
        // struct.
        Sequence_MarkChild(keyframe);
        if (owned != nullptr)
            GC_MarkValue(&owned->event);
        return true;
    }
    // The object that keeps the key's values alive: this struct, its keyframe's struct while that
    // owns the keyframe, else the sequence of the store.
    ZVObjectBase* Owner()
    {
        // Key data that owns its key, or that belongs to no keyframe, is itself what the collector
        // has to reach.
        if (owned != nullptr || keyframe == nullptr)
            return this;
        // The cast gives both arms of the conditional one type. A key in a track's store has no
        // sequence in its reference, so the answer is null there, and the places that need a write
        // barrier test for that first.
        return keyframe->owned != nullptr ? static_cast<ZVObjectBase*>(keyframe) : keyframe->store.sequence;
    }
    // Works in two steps: the keyframe struct finds its keyframe, then the channel number finds
    // the entry. The pointer it returns leads into the channels vector, so it holds good just
    // until that vector changes. KeyframeSetChannels therefore finishes its comparisons of keys
    // before it moves the first one.
    SequenceKey* Key() const
    {
        if (owned != nullptr)
            return owned.get();
        SequenceKeyframe* key = keyframe != nullptr ? keyframe->Keyframe() : nullptr;
        for (size_t i = 0; key != nullptr && i < key->channels.size(); ++i)
            if (key->channels[i].channel == channel)
                return &key->channels[i];
        return nullptr;
    }
    CKeyframeStruct* keyframe;
    // Has to equal the channel number stored in the key, as Key() searches by it. KeySetChannel
    // and KeyframeSetChannels change both together.
    int32_t channel;
    int32_t keyType;
    std::unique_ptr<SequenceKey> owned;
};

template <class T>
T* Self(CInstance* self, int32_t kind)
{
    return SequenceScript_Self<T>(self, kind);
}

void SetReal(RValue* result, double value) { SequenceScript_SetReal(result, value); }

// An array property read: the whole array (made by `fill` into `count` cells) without an index,
// else element `index` of it.
template <class Fill>
void ArrayResult(RValue* result, int32_t count, int32_t index, Fill fill)
{
    // With an index, `fill` works on the result itself and no array is made. With count 4, index 3
    // is filled, while 4 or -2 reports the error and leaves the result as it came, unless -2
    // happens to be the no-index value, which this test has already taken out.
    if (index != kNoArrayIndex) {
        if (index < 0 || index >= count) {
            Runtime_ReportError("trying to access index %d from an array with %d elements", index, count);
            return;
        }
        // The colour and matrix readers assign to their cell outright without releasing what it
        // held. The old value is therefore freed here and the cell set to undefined before `fill`
        // sees it.
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        fill(result, index);
        return;
    }
    // The array is built in full before the result is touched, so a failed allocation leaves the
    // result unchanged. A count of 0 skips the resize and hands out an empty array.
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr || (count > 0 && !Array_Resize(array, count)))
        return;
    for (int32_t i = 0; i < array->length; ++i) {
        fill(&array->elements[i], i);
        // The array now refers to a struct made a moment ago, and the collector must be told of
        // that reference. Cells holding numbers or strings need no barrier.
        if (array->elements[i].Kind() == VALUE_OBJECT)
            GC_WriteBarrier(array, array->elements[i].obj);
    }
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// After an edit through a property: the store's cached samples are rebuilt and the sequence
// (for its event stores) is stamped as changed.
void MarkEdited(const StoreRef& store, const SequenceKeyframe* key)
{
    // Does nothing for a store that can no longer be found. The key is passed on along with the
    // store, as one keyframe may be held by more than one store (see WriteKeyframes).
    if (SequenceKeyframeStore* keys = store.Resolve()) {
        keys->MarkChanged();
        SequenceKeyframeStore::NoteEdit(key, keys);
    }
    // References to track stores carry no sequence, so for them the store itself is what gets
    // marked.
    if (store.sequence != nullptr)
        store.sequence->MarkChanged();
}

// ---- Class registration --------------------------------------------------------------------------

struct ScriptClass
{
    const char* name;
    const char* prototypeName;
    const BuiltinClassAccessor* accessors;
    int32_t count;
    // Handed by address to Sequence_InitScriptClass for each struct of the class, so the structs
    // of one class work with one prototype record. The descriptors are therefore static and not
    // const.
    SequencePrototype prototype;
};

// Taking the table by reference lets the compiler count its rows: kKeyAccessors gives 1 and
// kRealKeyAccessors gives 3. Just the address of the table is kept, so it must live as long as the
// descriptor.
template <size_t N>
ScriptClass MakeClass(const char* name, const char* prototypeName, const BuiltinClassAccessor (&accessors)[N])
{
    return ScriptClass{name, prototypeName, accessors, static_cast<int32_t>(N), {}};
}

// A struct fresh from its constructor has no properties for a script to use. This step attaches
// them, so the functions that make structs call it before the struct goes out in a value.
void GiveClass(CSequenceBaseClass* object, ScriptClass* scriptClass)
{
    Sequence_InitScriptClass(object, &scriptClass->prototype, scriptClass->name, scriptClass->prototypeName,
                             scriptClass->accessors, scriptClass->count);
}

// Declared ahead because of a circle: the getters below make structs, the structs need their class
// descriptors, and the descriptors point at tables that name the getters.
void SetTrackStruct(RValue* cell, SequenceTrack* track);
void SetTrackStruct(RValue* cell, CTrackStruct* object);
ScriptClass* ClassOfTrack(int32_t type);
CKeyframeStruct* NewKeyframeStruct(const StoreRef& store, int32_t scriptId, int32_t keyType);
void SetKeyframeStruct(RValue* cell, const StoreRef& store, SequenceKeyframe* keyframe);
CKeyDataStruct* NewKeyDataStruct(CKeyframeStruct* keyframe, int32_t channel, int32_t keyType);

// The key data's keyframe is marked edited (nothing for key data of no keyframe yet).
void MarkKeyEdited(const CKeyDataStruct* object)
{
    // A keyframe still owned by a script's struct is in no store, so there are no cached samples
    // to rebuild. The edit reaches the engine later, when the keyframe is handed over.
    if (object->keyframe != nullptr && object->keyframe->owned == nullptr)
        MarkEdited(object->keyframe->store, object->keyframe->Keyframe());
}

// Uses the names argc and args of the surrounding accessor. The position says where an array index
// would stand among the arguments: 0 for a read, and 1 for a write, since args[0] is then the
// value.
#define NOT_INDEXED(position) Sequence_NotIndexed(Sequence_AccessorIndex(argc, args, position))
// The shared signature of the property functions. They return the result pointer they were given,
// and a getter whose struct no longer finds its record leaves the value behind it untouched.
#define ACCESSOR(fn) RValue* fn(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)

// ---- SequenceTrack ---------------------------------------------------------------------------------

SequenceTrack* TrackOf(CInstance* self)
{
    // Null has two causes that callers need not tell apart: self is not a track struct, or the
    // track it names has been freed.
    CTrackStruct* object = Self<CTrackStruct>(self, SEQ_KIND_TRACK);
    return object != nullptr ? object->Track() : nullptr;
}

// The expression is pasted in behind the null test, so it may use `track` freely. It is evaluated
// when the track is live and the read carries no index.
#define TRACK_GETTER(fn, expression)                                                                                   \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0))                                  \
            SetReal(result, (expression));                                                                             \
        return result;                                                                                                 \
    }

// Visible and enabled are stored the other way round, as `invisible` and `disabled`, so a flag
// that is false reads as 1. The setters turn the value round again.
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
        // Answers -1 in just the cases where the "linked" property reads 0, since both ask
        // LinkedTrack().
        if (SequenceTrack* linked = track->LinkedTrack())
            SetTrackStruct(result, linked);
        else
            SetReal(result, -1);
    }
    return result;
}

ACCESSOR(TrackGetTracks)
{
    // There is no NOT_INDEXED test here, because an index is welcome: it travels on to
    // ArrayResult, which serves the whole list and a single entry alike.
    SequenceTrack* track = TrackOf(self);
    if (track != nullptr)
        SequenceScript_ReadTracks(result, track->children, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

void ReadStore(RValue* result, const StoreRef& store, int32_t index)
{
    // Reading changes the keyframes a little: SetKeyframeStruct gives a keyframe its script id the
    // first time it is handed out. A store that cannot be found reads -1 and not an empty array,
    // so a script can tell the two apart.
    SequenceKeyframeStore* keys = store.Resolve();
    if (keys == nullptr) {
        SetReal(result, -1);
        return;
    }
    ArrayResult(result, keys->Count(), index,
                [&](RValue* cell, int32_t i) { SetKeyframeStruct(cell, store, keys->At(i)); });
}

ACCESSOR(TrackGetKeyframes)
{
    // The reference passed on holds the track's id and not a pointer to the store. The keyframe
    // structs keep a copy of it and look the store up again on later accesses.
    if (CTrackStruct* object = Self<CTrackStruct>(self, SEQ_KIND_TRACK); object != nullptr && object->Track())
        ReadStore(result, StoreRef{nullptr, object->trackId, StoreKind::Track}, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

// The elements of an array write: false (with the run-time error) for an indexed write or a
// broken array; a value that is not an array gives an empty answer and true with `ignored` set.
bool ArrayElements(RValue** args, int32_t argc, const char* property, const RefDynamicArrayOfRValue** array,
                   bool* ignored)
{
    *ignored = false;
    // Callers have three outcomes to handle: false after an error was reported, true with
    // `ignored` set and the array pointer left alone, and true with the array filled in. A write
    // with an index is refused before the value is looked at.
    if (Sequence_AccessorIndex(argc, args, 1) != kNoArrayIndex) {
        Runtime_ReportError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    const RValue* value = args[0];
    // A number or another non-array value is passed over without an error. The caller sees
    // `ignored` and leaves the list as it is.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr) {
        *ignored = true;
        return true;
    }
    *array = value->arr;
    return true;
}

// The object whose marking reaches the track: the struct that owns the top of its tree, else the
// sequence whose list holds that top (null when neither is found).
ZVObjectBase* HolderOf(const SequenceTrack* track)
{
    // Climbs the parent links to the top of the tree. The depth count ends the loop after at most
    // kSequenceMaxDepth - 1 steps, so it finishes even if the links were to form a ring.
    int32_t depth = 0;
    while (track->parent != nullptr && ++depth < kSequenceMaxDepth)
        track = track->parent;
    // A tree made by a script is in no sequence's list until it is handed over, so the owning
    // struct is asked first and spares the search below.
    if (track->scriptOwner != nullptr)
        return track->scriptOwner;
    // Compares the top track with the top-level tracks of the sequences, skipping empty slots. The
    // cost grows with the number of sequences and their tracks. It is paid on writes, as the
    // property getters do not call this.
    for (int32_t i = 0; i < Sequence_SlotCount(); ++i)
        if (CSequence* sequence = Sequence_Get(i))
            for (const std::unique_ptr<SequenceTrack>& top : sequence->tracks)
                if (top.get() == track)
                    return sequence;
    return nullptr;
}

// Whether `track` is `parent` or holds it (a track may not become a child of itself).
bool HoldsOrIs(const SequenceTrack* track, const SequenceTrack* parent)
{
    // Walks up from the parent. With A holding B and B holding C, writing A into the tracks of C
    // passes C, then B, then meets A and is refused. A sequence's own list has a null parent, so
    // the loop does not run and the answer is false.
    for (const SequenceTrack* at = parent; at != nullptr; at = at->parent)
        if (at == track)
            return true;
    return false;
}

// Replaces a list of tracks (a sequence's, or a track's sub-tracks with `parent`) with the tracks
// of the array. Tracks a script made (and no list holds) move in; tracks of this list stay; any
// other entry, or one given twice, refuses the whole write: a track has one parent and one place
// among its siblings, so it is never in two lists. Tracks left out of the array are freed, except
// those that a clip-mask track still names (or that hold one it names): a struct of their own
// holds them from then on, kept alive by that clip-mask track.
void WriteTracks(std::vector<std::unique_ptr<SequenceTrack>>* list, SequenceTrack* parent, ZVObjectBase* holder,
                 RValue** args, int32_t argc)
{
    const RefDynamicArrayOfRValue* array = nullptr;
    bool ignored = false;
    // Works in two passes: the first checks the entries and changes nothing, the second moves the
    // tracks. A value that is not an array ends the write here without an error.
    if (!ArrayElements(args, argc, "tracks", &array, &ignored) || ignored)
        return;
    if (array->length > 0 && array->elements == nullptr) {
        Runtime_ReportError("%s", "Invalid array passed to tracks property");
        return;
    }
    std::vector<CTrackStruct*> entries;
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& element = array->elements[i];
        // The kind is compared before the cast. An entry of another kind becomes null and is
        // refused by the same test as a struct whose track has been freed.
        CTrackStruct* entry = element.Kind() == VALUE_OBJECT && element.obj != nullptr &&
                                      element.obj->m_kindIndex == SEQ_KIND_TRACK
                                  ? static_cast<CTrackStruct*>(element.obj)
                                  : nullptr;
        SequenceTrack* track = entry != nullptr ? entry->Track() : nullptr;
        // Needed to tell tracks that may stay from tracks of another list. A live track that is
        // neither in this list nor owned by a script's struct must be held elsewhere.
        const bool inList = track != nullptr &&
                            std::any_of(list->begin(), list->end(), [&](const auto& t) { return t.get() == track; });
        // Compares tracks and not structs, because each read of a track makes a new struct and two
        // different structs may name one track.
        const bool twice = std::any_of(entries.begin(), entries.end(),
                                       [&](const CTrackStruct* e) { return e->Track() == track; });
        // The null test comes first and guards the uses of `track` after it. Given an array a, b,
        // a, the third entry is reported as entry 2 and the list keeps its old content, as nothing
        // has moved yet.
        if (track == nullptr || twice || (!inList && track->scriptOwner == nullptr) || HoldsOrIs(track, parent)) {
            Runtime_ReportError("Entry %d in array passed to tracks property is not a track", i);
            return;
        }
        entries.push_back(entry);
    }
    // From here on nothing is refused. The new list is put together in the order of the array,
    // taking each track from wherever it is held now.
    std::vector<std::unique_ptr<SequenceTrack>> tracks;
    for (CTrackStruct* entry : entries) {
        SequenceTrack* track = entry->Track();
        if (track->scriptOwner != nullptr) { // a script's own track, whichever struct names it
            // The entry may be a second struct for the same track, so ownership is taken from the
            // struct that scriptOwner names and not from the entry. Both places that set
            // scriptOwner here store a CTrackStruct, which the cast relies on.
            auto* owner = static_cast<CTrackStruct*>(track->scriptOwner);
            track->scriptOwner = nullptr; // the list holds it from now on
            tracks.push_back(std::move(owner->owned));
        } else {
            // The search is bound to succeed, since the first pass let through just script-owned
            // tracks and tracks of this list. Slots already moved from are null and match no
            // track.
            auto at = std::find_if(list->begin(), list->end(), [&](const auto& t) { return t.get() == track; });
            tracks.push_back(std::move(*at));
        }
        // A null parent marks a top-level track of a sequence. HolderOf and HoldsOrIs climb these
        // links, so a track that moved has to get its new parent here.
        tracks.back()->parent = parent;
        // A tree that moves in may hold clip-mask tracks that name the structs of other tracks.
        // Those structs have to be kept alive from the new holder, which is passed along for that
        // purpose.
        SequenceTrack_MarkHeld(*tracks.back(), holder);
    }
    // What remains in `old` are the tracks left out of the array, with null slots where tracks
    // moved over. With a list a, b, c and an array of c and a new track n, the list becomes c, n
    // and `old` holds a, b, null.
    std::vector<std::unique_ptr<SequenceTrack>> old = std::move(*list);
    *list = std::move(tracks);
    for (std::unique_ptr<SequenceTrack>& dropped : old) {
        if (dropped == nullptr)
            continue;
        // A track that no clip-mask track names, itself or through a track it holds, gets no
        // keeper and is freed with `old` further down.
        const std::vector<SequenceTrack*> clips = SequenceTrack_NamedBy(*dropped);
        if (clips.empty())
            continue;
        // The keeper is built like a struct from sequence_track_new, but around an existing track.
        // The id does not change, so the clip-mask track and structs a script already holds still
        // find the track.
        auto* keeper = new CTrackStruct(dropped->id);
        // Makes the dropped track the top of its own tree. HolderOf would otherwise climb on into
        // the former parent and miss the keeper.
        dropped->parent = nullptr;
        dropped->scriptOwner = keeper;
        keeper->owned = std::move(dropped);
        // The type is read through the keeper because `dropped` is empty after the move above.
        GiveClass(keeper, ClassOfTrack(keeper->owned->type));
        // No script variable holds the keeper, so what keeps it alive is the marking of the
        // clip-mask tracks that name its track. The barrier tells the collector of that reference
        // for each of them.
        for (SequenceTrack* clip : clips)
            GC_WriteBarrier(HolderOf(clip), keeper);
    }
    old.clear();
    // Runs for an accepted write even if it merely changed the order, because node structs find
    // their node by position as well. Nodes are forgotten after the list is final, so that new
    // ones are made from the new list.
    SequenceInstance_ForgetNodes(); // evaluation nodes may point at tracks just freed
}

// Replaces the keys of a store with the keyframes of the array: keyframes a script made move in,
// keyframes of this or another store of the same key kind are held by this store too (a keyframe
// in two stores is one keyframe: an edit through either shows in both); anything else, or one
// keyframe given twice, refuses the whole write.
void WriteKeyframes(const StoreRef& store, int32_t keyType, const char* corrupted, RValue** args, int32_t argc)
{
    const RefDynamicArrayOfRValue* array = nullptr;
    bool ignored = false;
    if (!ArrayElements(args, argc, "keyframes", &array, &ignored))
        return;
    // The store is looked up before `ignored` is acted on. A value that is not an array, written
    // to a store that cannot be found, therefore still reports the corrupted data.
    SequenceKeyframeStore* keys = store.Resolve();
    if (keys == nullptr) {
        Runtime_ReportError("%s", corrupted);
        return;
    }
    if (ignored)
        return;
    std::vector<CKeyframeStruct*> entries;
    for (int32_t i = 0; i < array->length; ++i) {
        // An array that has a length but no cells gives a null element, which ends up in the same
        // refusal as an entry of the wrong kind.
        const RValue* element = array->elements != nullptr ? &array->elements[i] : nullptr;
        CKeyframeStruct* entry = element != nullptr && element->Kind() == VALUE_OBJECT && element->obj != nullptr &&
                                         element->obj->m_kindIndex == kKindKeyframe
                                     ? static_cast<CKeyframeStruct*>(element->obj)
                                     : nullptr;
        SequenceKeyframe* keyframe = entry != nullptr ? entry->Keyframe() : nullptr;
        // As with tracks, the comparison is between keyframes and not structs, so one keyframe
        // given through two structs is caught.
        const bool twice = std::any_of(entries.begin(), entries.end(),
                                       [&](const CKeyframeStruct* e) { return e->Keyframe() == keyframe; });
        // The key type must match exactly: a keyframe made for messages (-1) does not enter the
        // moments store (0), and one made for a real track does not enter a colour track. The null
        // test comes first and protects entry->keyType.
        if (keyframe == nullptr || twice || entry->keyType != keyType) {
            Runtime_ReportError("%s", "Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        entries.push_back(entry);
    }
    // The new list is made before the old one goes: a key of this store stays alive through it.
    std::vector<SequenceKeyframeStore::KeyRef> next;
    next.reserve(entries.size());
    for (CKeyframeStruct* entry : entries) {
        // A keyframe made by a script changes owner here. From the move on the struct can no
        // longer answer from `owned`, so the script id and the store reference both have to be in
        // place by the end of this branch.
        if (entry->owned != nullptr) {
            if (entry->owned->scriptId == 0)
                entry->owned->scriptId = s_nextKeyframeId++;
            // Without this copy the struct would go on searching for id 0 and lose sight of its
            // own keyframe.
            entry->scriptId = entry->owned->scriptId;
            next.push_back(SequenceKeyframeStore::KeyRef(std::move(entry->owned)));
            // Replaces the empty reference the struct was made with, so that later reads and edits
            // go to the store that now holds the key.
            entry->store = store;
        } else {
            // The key is shared out of the store the entry names, which may be this one or
            // another, and the entry goes on naming that store. The lookup is not tested for null
            // because the checks above found the keyframe through it.
            next.push_back(entry->store.Resolve()->Share(entry->Keyframe()));
        }
        // Done for shared keys too, since an event value may now be reachable from another
        // sequence. For a track's store the sequence is null.
        SequenceKeyframe_AttachEvents(*next.back(), store.sequence);
    }
    // The kept keys are already held by `next`, so emptying the store lets go of just those that
    // the array left out.
    keys->TakeAll();
    keys->Replace(std::move(next));
    if (store.sequence != nullptr)
        store.sequence->MarkChanged();
}

// A write to a track: `statement` runs with the track and the value; the track's store is then
// marked changed.
#define TRACK_SETTER(fn, statement)                                                                                    \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(1)) {                                \
            const RValue* value = args[0];                                                                             \
            statement;                                                                                                 \
            if (SequenceKeyframeStore* keys = track->LinkedStore())                                                    \
                keys->MarkChanged();                                                                                   \
        }                                                                                                              \
        return result;                                                                                                 \
    }

// The name also decides the "subType" property: parameterId is worked out again from the new name,
// so the two stay in step. Further down, interpolation accepts 0 and 1. Another number is logged
// to the console and the old setting stays.
TRACK_SETTER(TrackSetName, {
    track->name = Arg_ToString(value, 0);
    track->parameterId = SequenceTrack_ParameterIdFromName(track->name.c_str());
})
TRACK_SETTER(TrackSetTraits, track->traits = RValue_ToInt32(value))
TRACK_SETTER(TrackSetVisible, track->invisible = !RValue_ToBool(value))
TRACK_SETTER(TrackSetEnabled, track->disabled = !RValue_ToBool(value))
TRACK_SETTER(TrackSetInterpolation, {
    const int32_t interpolation = RValue_ToInt32(value);
    if (interpolation == 0 || interpolation == 1)
        track->interpolation = interpolation;
    else
        g_DebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                               RValue_ToReal(value));
})

#define TRACK_COMMON                                                                                                   \
    {"type", TrackGetType, nullptr}, {"name", TrackGetName, TrackSetName}, {"subType", TrackGetSubType, nullptr},      \
        {"traits", TrackGetTraits, TrackSetTraits}, {"tracks", TrackGetTracks, TrackSetTracks},                        \
        {"visible", TrackGetVisible, TrackSetVisible}, {"enabled", TrackGetEnabled, TrackSetEnabled},                  \
        {"linked", TrackGetLinked, nullptr}, {"linkedTrack", TrackGetLinkedTrack, nullptr},                            \
    {                                                                                                                  \
        "keyframes", TrackGetKeyframes, TrackSetKeyframes                                                              \
    }

ACCESSOR(TrackSetTracks)
{
    // The track is passed as the new parent, which lets WriteTracks refuse the track itself and
    // those above it. The holder is found before the lists change.
    if (SequenceTrack* track = TrackOf(self))
        WriteTracks(&track->children, track, HolderOf(track), args, argc);
    return result;
}

ACCESSOR(TrackSetKeyframes)
{
    // The type of this track is the key type the entries must have, so a real track takes
    // keyframes that were made for real tracks. The error text is for a store that cannot be
    // found.
    if (CTrackStruct* object = Self<CTrackStruct>(self, SEQ_KIND_TRACK); object != nullptr && object->Track())
        WriteKeyframes(StoreRef{nullptr, object->trackId, StoreKind::Track}, object->Track()->type,
                       "Track data is corrupted", args, argc);
    return result;
}

// A clip-mask track's mask or subject track: a track is looked up by id, so one freed since reads -1.
void ReadTrackOrNone(RValue* result, SequenceTrack* track)
{
    if (track != nullptr)
        SetTrackStruct(result, track);
    else
        SetReal(result, -1);
}

ACCESSOR(TrackGetMask)
{
    if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0))
        ReadTrackOrNone(result, SequenceTrack_Find(track->maskTrackId));
    return result;
}

ACCESSOR(TrackGetSubject)
{
    if (SequenceTrack* track = TrackOf(self); track != nullptr && NOT_INDEXED(0))
        ReadTrackOrNone(result, SequenceTrack_Find(track->subjectTrackId));
    return result;
}

// The id of the track a value names when it is a live track of `type`, else -1.
int32_t TrackIdOfType(const RValue* value, int32_t type)
{
    // Three conditions have to hold: the value is a track struct, its track is still live, and the
    // track is of the wanted type. A mask track offered as a subject fails the last one and gives
    // -1.
    if (value->Kind() != VALUE_OBJECT || value->obj == nullptr || value->obj->m_kindIndex != SEQ_KIND_TRACK)
        return -1;
    const SequenceTrack* track = static_cast<CTrackStruct*>(value->obj)->Track();
    return track != nullptr && track->type == type ? track->id : -1;
}

// A clip-mask track names its mask or subject track by id; a track still owned by the struct of
// the script that made it keeps that struct alive through the clip-mask track's holder.
void SetClipPart(SequenceTrack* track, int32_t* slot, const RValue* value, int32_t type, const char* invalid)
{
    // The field is written after the check, so an invalid value leaves the earlier mask or subject
    // in place.
    const int32_t id = TrackIdOfType(value, type);
    if (id < 0) {
        Runtime_ReportError("%s", invalid);
        return;
    }
    *slot = id;
    // The id was read from a live track a moment ago, so the lookup finds it. A track that a list
    // holds has no script owner and needs no barrier. For one still in a script's hands, the
    // clip-mask track's holder now refers to the owning struct.
    if (ZVObjectBase* owner = SequenceTrack_Find(id)->scriptOwner)
        GC_WriteBarrier(HolderOf(track), owner);
}

TRACK_SETTER(TrackSetMask, SetClipPart(track, &track->maskTrackId, value, SEQ_TRACK_CLIPMASK_MASK,
                                       "Attempting to set mask track to an invalid value"))
TRACK_SETTER(TrackSetSubject, SetClipPart(track, &track->subjectTrackId, value, SEQ_TRACK_CLIPMASK_SUBJECT,
                                          "Attempting to set subject track to an invalid value"))

const BuiltinClassAccessor kTrackAccessors[] = {TRACK_COMMON};
// Shared by real and colour tracks, which differ in class name and prototype but not in their
// properties.
const BuiltinClassAccessor kInterpolatedTrackAccessors[] = {
    TRACK_COMMON, {"interpolation", TrackGetInterpolation, TrackSetInterpolation}};
// Mask and subject are rows of this table alone, so a struct of another track class does not offer
// them.
const BuiltinClassAccessor kClipMaskTrackAccessors[] = {
    TRACK_COMMON, {"mask", TrackGetMask, TrackSetMask}, {"subject", TrackGetSubject, TrackSetSubject}};

ScriptClass s_trackClass = MakeClass("SequenceTrack", "SequenceTrackPrototype", kTrackAccessors);
ScriptClass s_realTrackClass = MakeClass("SequenceRealTrack", "SequenceRealTrackPrototype",
                                         kInterpolatedTrackAccessors);
ScriptClass s_colourTrackClass = MakeClass("SequenceColourTrack", "SequenceColourPrototype",
                                           kInterpolatedTrackAccessors);
ScriptClass s_clipMaskTrackClass = MakeClass("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                                             kClipMaskTrackAccessors);

ScriptClass* ClassOfTrack(int32_t type)
{
    // Types not listed fall to the plain class. A graphic or audio track, for example, has the
    // common properties and no "interpolation".
    return type == SEQ_TRACK_REAL       ? &s_realTrackClass
           : type == SEQ_TRACK_COLOUR   ? &s_colourTrackClass
           : type == SEQ_TRACK_CLIPMASK ? &s_clipMaskTrackClass
                                        : &s_trackClass;
}

void SetTrackStruct(RValue* cell, CTrackStruct* object)
{
    // The track must be live, as its type is read without a test. The callers pass a struct made
    // for a track they have at hand, or one that owns its track. The class is attached before the
    // struct goes into the cell.
    GiveClass(object, ClassOfTrack(object->Track()->type));
    JS_SetObject(cell, object);
}

// Makes a new struct on each call, so reading one track twice gives two structs with the same id.
// Code that asks whether two entries mean the same track must compare the tracks.
void SetTrackStruct(RValue* cell, SequenceTrack* track) { SetTrackStruct(cell, new CTrackStruct(track->id)); }

// ---- SequenceKeyframe ------------------------------------------------------------------------------

SequenceKeyframe* KeyframeOf(CInstance* self)
{
    CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);
    return object != nullptr ? object->Keyframe() : nullptr;
}

#define KEYFRAME_GETTER(fn, expression)                                                                                \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (SequenceKeyframe* keyframe = KeyframeOf(self); keyframe != nullptr && NOT_INDEXED(0))                      \
            SetReal(result, (expression));                                                                             \
        return result;                                                                                                 \
    }

KEYFRAME_GETTER(KeyframeGetFrame, keyframe->frame)
KEYFRAME_GETTER(KeyframeGetLength, keyframe->length)
KEYFRAME_GETTER(KeyframeGetStretch, keyframe->stretch ? 1 : 0)
KEYFRAME_GETTER(KeyframeGetDisabled, keyframe->disabled ? 1 : 0)

ACCESSOR(KeyframeGetChannels)
{
    // The struct is kept beside the keyframe because the key data structs made below point back to
    // it and take their key type from it.
    CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);
    SequenceKeyframe* keyframe = object != nullptr ? object->Keyframe() : nullptr;
    if (keyframe == nullptr)
        return result;
    // The channel numbers are copied out and the copy is sorted, so a read does not disturb the
    // order in which the keyframe stores its keys.
    std::vector<int32_t> channels;
    channels.reserve(keyframe->channels.size());
    for (const SequenceKey& key : keyframe->channels)
        channels.push_back(key.channel);
    const int32_t index = Sequence_AccessorIndex(argc, args, 0);
    // With channels stored in the order 2, 0, 1, the whole array lists 0, 1, 2, while a read of
    // entry 0 alone gives the key of channel 2.
    if (index == kNoArrayIndex) // the whole list in channel order; one entry in storage order
        std::sort(channels.begin(), channels.end());
    // The key data is named by channel number and not by position, so the struct still finds its
    // key when other channels are added or the order changes.
    ArrayResult(result, static_cast<int32_t>(channels.size()), index, [&](RValue* cell, int32_t i) {
        JS_SetObject(cell, NewKeyDataStruct(object, channels[static_cast<size_t>(i)], object->keyType));
    });
    return result;
}

// The struct is needed as well as the keyframe, to tell whether a script still owns the key. If so
// it is in no store and there is nothing to mark. Otherwise the store, and the sequence for event
// stores, learn of the edit.
#define KEYFRAME_SETTER(fn, statement)                                                                                 \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);                                          \
        SequenceKeyframe* keyframe = object != nullptr ? object->Keyframe() : nullptr;                                 \
        if (keyframe != nullptr && NOT_INDEXED(1)) {                                                                   \
            const RValue* value = args[0];                                                                             \
            statement;                                                                                                 \
            if (object->owned == nullptr)                                                                              \
                MarkEdited(object->store, keyframe);                                                                   \
        }                                                                                                              \
        return result;                                                                                                 \
    }

// The store is not re-sorted: the key keeps its place.
KEYFRAME_SETTER(KeyframeSetFrame, keyframe->frame = static_cast<float>(RValue_ToReal(value)))
KEYFRAME_SETTER(KeyframeSetLength, keyframe->length = static_cast<float>(RValue_ToReal(value)))
KEYFRAME_SETTER(KeyframeSetStretch, keyframe->stretch = RValue_ToBool(value))
KEYFRAME_SETTER(KeyframeSetDisabled, keyframe->disabled = RValue_ToBool(value))

// Replaces the channel data of a keyframe: key data a script made moves in, this keyframe's own
// stays; anything else refuses the whole write. A later entry replaces an earlier one of its channel.
ACCESSOR(KeyframeSetChannels)
{
    CKeyframeStruct* object = Self<CKeyframeStruct>(self, kKindKeyframe);
    SequenceKeyframe* keyframe = object != nullptr ? object->Keyframe() : nullptr;
    if (keyframe == nullptr)
        return result;
    const RefDynamicArrayOfRValue* array = nullptr;
    bool ignored = false;
    if (!ArrayElements(args, argc, "channels", &array, &ignored) || ignored)
        return result;
    if (array->length > 0 && array->elements == nullptr) {
        Runtime_ReportError("%s", "Invalid array passed to channels property");
        return result;
    }
    // As in WriteTracks, the entries are checked in full before anything moves, so a refused write
    // leaves the keyframe's channels as they were.
    std::vector<CKeyDataStruct*> entries;
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& element = array->elements[i];
        CKeyDataStruct* entry = element.Kind() == VALUE_OBJECT && element.obj != nullptr &&
                                        element.obj->m_kindIndex == kKindKeyData
                                    ? static_cast<CKeyDataStruct*>(element.obj)
                                    : nullptr;
        const SequenceKey* key = entry != nullptr ? entry->Key() : nullptr;
        // Two sources are accepted: key data that owns its key, and key data whose keyframe is
        // this one. The comparison is between keyframe records, so key data reached through
        // another struct of the same keyframe also counts.
        const bool ours = key != nullptr && (entry->owned != nullptr ||
                                             (entry->keyframe != nullptr && entry->keyframe->Keyframe() == keyframe));
        // Key() returns pointers into the channels vector here. They can be compared because the
        // vector does not change during this pass.
        const bool twice = std::any_of(entries.begin(), entries.end(),
                                       [&](const CKeyDataStruct* e) { return e->Key() == key; });
        if (!ours || twice || entry->keyType != object->keyType) {
            Runtime_ReportError("Entry %d in array passed to channels property is not an keyframe channel", i);
            return result;
        }
        entries.push_back(entry);
    }
    // The keys are set aside so the new list can be built in the order of the array. Those that no
    // entry claims go away with `old` when the function returns. The clear() after it puts the
    // moved-from vector into a known empty state.
    std::vector<SequenceKey> old = std::move(keyframe->channels);
    keyframe->channels.clear();
    for (CKeyDataStruct* entry : entries) {
        SequenceKey taken;
        // The key leaves the struct for good: its content moves into `taken` and the emptied
        // record is released, so Key() will look in the keyframe from now on.
        if (entry->owned != nullptr) {
            taken = std::move(*entry->owned);
            entry->owned.reset();
        } else {
            // Searches the old keys by channel number. Key() would be no help at this point, since
            // it looks in the list that has just been emptied.
            for (SequenceKey& key : old)
                if (key.channel == entry->channel) {
                    taken = std::move(key);
                    // Marks the slot as taken, so that a later entry does not match a key whose
                    // content has moved away.
                    key.channel = -1;
                    break;
                }
        }
        // The struct follows its key: it now names this keyframe and the channel the key really
        // has. Without both, a struct from sequence_keyframedata_new would read nothing after the
        // hand-over.
        entry->keyframe = object;
        entry->channel = taken.channel;
        // The entry may be older than this write and now refers to the keyframe struct, so the
        // collector has to be told.
        GC_WriteBarrier(entry, object);
        // An object or array in a moment key's event changes hands with the key. Owner() is asked
        // after the entry was given its keyframe and its `owned` was cleared, so it names the new
        // holder and not the old one.
        if ((taken.event.Kind() == VALUE_OBJECT || taken.event.Kind() == VALUE_ARRAY) && taken.event.obj != nullptr)
            if (ZVObjectBase* owner = entry->Owner())
                GC_WriteBarrier(owner, taken.event.obj);
        // Two keys made by a script may carry the same channel. With entries for channels 0, 1 and
        // 0, the third takes the place of the first and the keyframe ends with two keys, 0 and
        // then 1.
        auto same = std::find_if(keyframe->channels.begin(), keyframe->channels.end(),
                                 [&](const SequenceKey& k) { return k.channel == taken.channel; });
        if (same != keyframe->channels.end())
            *same = std::move(taken);
        else
            keyframe->channels.push_back(std::move(taken));
    }
    if (object->owned == nullptr)
        MarkEdited(object->store, keyframe);
    return result;
}

const BuiltinClassAccessor kKeyframeAccessors[] = {
    {"frame", KeyframeGetFrame, KeyframeSetFrame},          {"length", KeyframeGetLength, KeyframeSetLength},
    {"stretch", KeyframeGetStretch, KeyframeSetStretch},    {"disabled", KeyframeGetDisabled, KeyframeSetDisabled},
    {"channels", KeyframeGetChannels, KeyframeSetChannels},
};
ScriptClass s_keyframeClass = MakeClass("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeAccessors);

// Makes the struct for both uses: with the script id of a keyframe in a store, or with id 0 and an
// empty reference for a keyframe that the caller puts into `owned` afterwards.
CKeyframeStruct* NewKeyframeStruct(const StoreRef& store, int32_t scriptId, int32_t keyType)
{
    auto* object = new CKeyframeStruct(store, scriptId, keyType);
    GiveClass(object, &s_keyframeClass);
    // A struct for an event store holds a pointer to the sequence and the collector must know of
    // it. A track is named by id, so there is no reference to report.
    if (store.sequence != nullptr)
        GC_WriteBarrier(object, store.sequence);
    return object;
}

void SetKeyframeStruct(RValue* cell, const StoreRef& store, SequenceKeyframe* keyframe)
{
    // The id is given the first time a script sees the keyframe and then stays. If the counter
    // stands at 1, the first keyframe read becomes 1 and the next 2, and reading the first one
    // again still gives 1.
    if (keyframe->scriptId == 0)
        keyframe->scriptId = s_nextKeyframeId++;
    JS_SetObject(cell, NewKeyframeStruct(store, keyframe->scriptId, store.KeyType()));
}

// ---- Key data --------------------------------------------------------------------------------------

SequenceKey* KeyOf(CInstance* self)
{
    CKeyDataStruct* object = Self<CKeyDataStruct>(self, kKindKeyData);
    return object != nullptr ? object->Key() : nullptr;
}

#define KEY_GETTER(fn, expression)                                                                                     \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (SequenceKey* key = KeyOf(self); key != nullptr && NOT_INDEXED(0))                                          \
            SetReal(result, (expression));                                                                             \
        return result;                                                                                                 \
    }

// The index field serves several properties under different names: sprite, sound, object, image
// index and a bool's value. The table of the key's class decides the name a script sees. As a
// bool, an index other than 0 reads as 1.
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
        // The sequence object itself goes out here, unlike tracks and keyframes, which are handed
        // out through naming structs.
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
    // The key's own curve comes before the table: curveIndex is asked for just when there is no
    // embedded curve.
    CAnimCurve* curve = key->embeddedCurve != nullptr ? key->embeddedCurve : AnimCurve_Get(key->curveIndex);
    if (curve != nullptr)
        JS_SetObject(result, curve);
    else
        SetReal(result, -1);
    return result;
}

// Where alpha, red, green and blue sit in a packed colour (red in the low byte).
constexpr int32_t kColourShift[4] = {24, 0, 8, 16};

// Alpha, red, green or blue as a fraction.
double ColourPart(uint32_t colour, int32_t part)
{
    // For the colour 0x80FF0040, part 0 is alpha 0x80 or about 0.502, part 1 is red 0x40 or about
    // 0.251, part 2 is green 0, and part 3 is blue 0xFF, which gives 1.
    return static_cast<double>((colour >> kColourShift[part]) & 0xFFu) / 255.0;
}

// A fraction as a colour byte (x 255, truncated, held to 0..255).
uint32_t ColourByte(double fraction)
{
    // 0.5 becomes 127.5 and is cut to 127, so it reads back as about 0.498. 1.2 is held at 255 and
    // -0.1 at 0. The limits are tested before the cast because turning an out-of-range double into
    // an unsigned number is undefined. A value that is not a number fails both tests and gives 0.
    const double part = fraction * 255.0;
    return part >= 255.0 ? 255u : part > 0.0 ? static_cast<uint32_t>(part) : 0u;
}

ACCESSOR(KeyGetColour)
{
    SequenceKey* key = KeyOf(self);
    if (key == nullptr)
        return result;
    const uint32_t colour = key->colour;
    // The cells come in the order alpha, red, green, blue, which is the order KeySetColour takes,
    // so an array read here can be written back.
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
    // Tested here although ArrayResult has the same range check, so the script gets this wording
    // of the message. By the time ArrayResult runs, the index is absent or in range.
    if (index != kNoArrayIndex && (index < 0 || index >= count)) {
        Runtime_ReportError("Trying to access entry %d in an array with %d elements", index, count);
        return result;
    }
    ArrayResult(result, count, index, [&](RValue* cell, int32_t i) {
        RValue_SetString(cell, key->messages[static_cast<size_t>(i)].c_str());
    });
    return result;
}

// The key data of a write, checked first: the struct must be key data of a store whose keys are of
// `keyType` (-2: any), so a setter never works on a key of another class.
CKeyDataStruct* KeyDataFor(CInstance* self, int32_t keyType)
{
    // Gives the struct and not the key, because the setters also need it to mark the keyframe
    // edited or to find the key's owner. A struct whose key is gone is turned away here, so
    // callers may use Key() without another test.
    CKeyDataStruct* object = Self<CKeyDataStruct>(self, kKindKeyData);
    if (object == nullptr || (keyType != -2 && object->keyType != keyType) || object->Key() == nullptr)
        return nullptr;
    return object;
}

// A write to key data of one class: `statement` runs with the key and the value, then the store is
// marked changed.
#define KEY_SETTER(fn, keyType, statement)                                                                             \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        CKeyDataStruct* object = KeyDataFor(self, keyType);                                                            \
        if (object != nullptr && NOT_INDEXED(1)) {                                                                     \
            SequenceKey* key = object->Key();                                                                          \
            const RValue* value = args[0];                                                                             \
            statement;                                                                                                 \
            MarkKeyEdited(object);                                                                                     \
        }                                                                                                              \
        return result;                                                                                                 \
    }

// The key stops following a curve: its own value or colour holds.
void DropCurve(SequenceKey* key)
{
    // The fields are cleared together. If the index stayed behind, KeyGetCurve would go on handing
    // out the curve from the table. The curve is released before the pointer to it is cleared.
    AnimCurve_Release(key->embeddedCurve);
    key->embeddedCurve = nullptr;
    key->hasEmbeddedCurve = false;
    key->curveIndex = -1;
}

// The type -2 lets every class of key data through, since "channel" is a row of each key table. If
// the struct kept the old number, its next access would search for a channel that no longer
// exists. Statements in this and the following rows are macro arguments, so a comma in them must
// stand inside parentheses. Writing a number to a real key also drops its curve, so that the
// number takes effect.
KEY_SETTER(KeySetChannel, -2, {
    key->channel = RValue_ToInt32(value);
    object->channel = key->channel; // the struct follows its key
})
KEY_SETTER(KeySetSprite, SEQ_TRACK_GRAPHIC, key->index = RValue_ToInt32(value))
KEY_SETTER(KeySetSound, SEQ_TRACK_AUDIO, key->index = RValue_ToInt32(value))
KEY_SETTER(KeySetEmitter, SEQ_TRACK_AUDIO, key->emitter = RValue_ToInt32(value))
KEY_SETTER(KeySetMode, SEQ_TRACK_AUDIO, key->mode = RValue_ToInt32(value))
KEY_SETTER(KeySetFrames, SEQ_TRACK_SPRITE_FRAMES, key->index = RValue_ToInt32(value))
KEY_SETTER(KeySetObject, SEQ_TRACK_INSTANCE, key->index = RValue_ToInt32(value))
KEY_SETTER(KeySetBool, SEQ_TRACK_BOOL, key->index = RValue_ToBool(value) ? 1 : 0)
KEY_SETTER(KeySetText, SEQ_TRACK_STRING, key->text = Arg_ToString(value, 0))
KEY_SETTER(KeySetReal, SEQ_TRACK_REAL, {
    key->value = static_cast<float>(RValue_ToReal(value));
    DropCurve(key);
})

KEY_SETTER(KeySetSequence, SEQ_TRACK_SEQUENCE, {
    int32_t index = -1;
    if (value->Kind() == VALUE_OBJECT) {
        ZVObjectBase* sequence = value->obj;
        // The object must be of the sequence kind and still be known to the engine before its
        // index is trusted as a name for it. What the key stores is the index and not the pointer.
        if (sequence != nullptr && sequence->m_kindIndex == SEQ_KIND_SEQUENCE &&
            Sequence_Contains(static_cast<CSequence*>(sequence)))
            index = static_cast<CSequence*>(sequence)->index;
    } else if (value->Kind() == VALUE_REAL && Sequence_Exists(RValue_ToInt32(value))) {
        index = RValue_ToInt32(value);
    }
    if (index < 0) {
        // The return leaves the whole accessor, so a refused value neither changes the key nor
        // marks its store edited.
        Runtime_ReportError("%s", "Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    key->index = index;
})

// Real and colour keys: a curve struct (outside the curve table: the key's own curve from now on)
// or the index of a curve in the table.
ACCESSOR(KeySetCurve)
{
    // The type is tested by hand after asking for any type, because two classes of key have a
    // curve and KeyDataFor compares with a single type.
    CKeyDataStruct* object = KeyDataFor(self, -2);
    const int32_t type = object != nullptr ? object->keyType : 0;
    if (object == nullptr || (type != SEQ_TRACK_REAL && type != SEQ_TRACK_COLOUR) || !NOT_INDEXED(1))
        return result;
    SequenceKey* key = object->Key();
    const RValue* value = args[0];
    CAnimCurve* curve = nullptr;
    int32_t index = -1;
    if (value->Kind() == VALUE_OBJECT) {
        if (value->obj != nullptr && value->obj->m_kindIndex == SEQ_KIND_CURVE) {
            curve = static_cast<CAnimCurve*>(value->obj);
            // A curve outside the table has a negative index, and that decides below whether the
            // key takes the object itself or the number.
            index = curve->index;
        }
    } else if (value->Kind() == VALUE_REAL || value->Kind() == VALUE_INT32 || value->Kind() == VALUE_INT64) {
        index = RValue_ToInt32(value);
        if (!AnimCurve_IsValid(index))
            index = -1;
    }
    // Four cases meet here. A struct with index -1 becomes the key's own curve, a struct with
    // index 5 is stored as the number 5, the number 5 is stored if the table has such a curve, and
    // anything else is refused with the key unchanged.
    if (curve == nullptr && index < 0) {
        Runtime_ReportError("%s", "Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    if (curve != nullptr && index < 0) {
        // Writing back the curve the key already has must not release it first, so that case skips
        // the exchange.
        if (curve != key->embeddedCurve) {
            AnimCurve_Release(key->embeddedCurve);
            key->embeddedCurve = curve;
            Sequence_RootIfCollecting(curve); // held as the key's own curve from now on
        }
        key->hasEmbeddedCurve = true;
        // An own curve and a table index exclude each other: this branch clears the index, and the
        // other one clears the own curve.
        key->curveIndex = -1;
    } else {
        // The key may have had a curve of its own until now. It is let go before the key turns to
        // the table.
        AnimCurve_Release(key->embeddedCurve);
        key->embeddedCurve = nullptr;
        key->hasEmbeddedCurve = false;
        key->curveIndex = index;
    }
    MarkKeyEdited(object);
    return result;
}

// Alpha, red, green and blue fractions, or a packed colour number.
ACCESSOR(KeySetColour)
{
    CKeyDataStruct* object = KeyDataFor(self, SEQ_TRACK_COLOUR);
    if (object == nullptr)
        return result;
    const RValue* value = args[0];
    SequenceKey* key = object->Key();
    uint32_t colour = 0;
    if (const int32_t index = Sequence_AccessorIndex(argc, args, 1); index != kNoArrayIndex) {
        // One part (alpha, red, green, blue) as a fraction; the others stay.
        if (index < 0 || index >= 4) {
            Runtime_ReportError("trying to access index %d from an array with 4 elements", index);
            return result;
        }
        // Clears one byte and puts the new one in its place. With the colour 0xFF000000, writing
        // 0.5 to entry 1 (red) gives byte 127 at shift 0, so the colour becomes 0xFF00007F.
        colour = (key->colour & ~(0xFFu << kColourShift[index])) | ColourByte(RValue_ToReal(value))
                                                                       << kColourShift[index];
    } else if (value->Kind() == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* parts = value->arr;
        // Exactly four parts are required, so a shorter array is not filled up with defaults. The
        // array 1, 1, 0.5, 0 gives alpha 255, red 255, green 127 and blue 0, which packs to
        // 0xFF007FFF.
        if (parts == nullptr || parts->length != 4 || parts->elements == nullptr) {
            Runtime_ReportError("%s", "Invalid array passed to color property");
            return result;
        }
        for (int32_t i = 0; i < 4; ++i)
            colour |= ColourByte(RValue_ToReal(&parts->elements[i])) << kColourShift[i];
    } else {
        // Goes through 64 bits because a packed colour with a high alpha does not fit a signed
        // 32-bit number: 0xFF0000FF is 4278190335. The cast then keeps the low 32 bits.
        colour = static_cast<uint32_t>(RValue_ToInt64(value));
    }
    key->colour = colour;
    // A colour that a script sets replaces the curve too, otherwise the key would go on following
    // the curve. This also holds when a single part was written.
    DropCurve(key);
    MarkKeyEdited(object);
    return result;
}

ACCESSOR(KeySetEvents)
{
    // The type -1 admits key data of message keyframes alone, the one class whose table has
    // "events".
    CKeyDataStruct* object = KeyDataFor(self, -1);
    if (object == nullptr)
        return result;
    if (Sequence_AccessorIndex(argc, args, 1) != kNoArrayIndex) {
        Runtime_ReportError("%s", "Can't currently set an individual element of the events property");
        return result;
    }
    const RValue* value = args[0];
    // A value that is not an array is passed over without an error, as ArrayElements does for the
    // other array properties.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr)
        return result;
    const RefDynamicArrayOfRValue* texts = value->arr;
    if (texts->length > 0 && texts->elements == nullptr) {
        Runtime_ReportError("%s", "Invalid array passed to events property");
        return result;
    }
    // The texts are collected apart from the key, so a bad entry halfway through leaves the old
    // list complete. An empty array passes the checks and clears the list.
    std::vector<std::string> messages;
    messages.reserve(static_cast<size_t>(texts->length));
    for (int32_t i = 0; i < texts->length; ++i) {
        if (texts->elements[i].Kind() != VALUE_STRING) {
            Runtime_ReportError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
        messages.emplace_back(RValue_GetStringText(&texts->elements[i]));
    }
    object->Key()->messages = std::move(messages);
    MarkKeyEdited(object);
    return result;
}

const BuiltinClassAccessor kKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel}};
const BuiltinClassAccessor kGraphicKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                     {"spriteIndex", KeyGetIndex, KeySetSprite}};
const BuiltinClassAccessor kAudioKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                   {"soundIndex", KeyGetIndex, KeySetSound},
                                                   {"emitterIndex", KeyGetEmitter, KeySetEmitter},
                                                   {"playbackMode", KeyGetMode, KeySetMode}};
const BuiltinClassAccessor kRealKeyAccessors[] = {
    {"channel", KeyGetChannel, KeySetChannel}, {"value", KeyGetReal, KeySetReal}, {"curve", KeyGetCurve, KeySetCurve}};
// Both spellings of the property lead to the same pair of functions, so they read and write one
// value.
const BuiltinClassAccessor kColourKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                    {"color", KeyGetColour, KeySetColour},
                                                    {"colour", KeyGetColour, KeySetColour},
                                                    {"curve", KeyGetCurve, KeySetCurve}};
const BuiltinClassAccessor kBoolKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                  {"value", KeyGetBool, KeySetBool}};
const BuiltinClassAccessor kStringKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                    {"value", KeyGetText, KeySetText}};
const BuiltinClassAccessor kSequenceKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                      {"sequence", KeyGetSequence, KeySetSequence}};
const BuiltinClassAccessor kFramesKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                    {"imageIndex", KeyGetIndex, KeySetFrames}};
const BuiltinClassAccessor kInstanceKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                      {"objectIndex", KeyGetIndex, KeySetObject}};
const BuiltinClassAccessor kMessageKeyAccessors[] = {{"channel", KeyGetChannel, KeySetChannel},
                                                     {"events", KeyGetEvents, KeySetEvents}};

// KeyClassOf picks from this list by position. An entry added in the middle moves those behind it,
// and the numbers there have to follow.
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
    // Moments have key type 0 and no case of their own, so they take the plain class. Their
    // "event" property is added to each struct by NewKeyDataStruct.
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

// A moment key's "event": the method (or other value) that delivery calls; -1 until set.
ACCESSOR(MomentGetEvent)
{
    CKeyDataStruct* object = KeyDataFor(self, 0);
    if (object != nullptr && NOT_INDEXED(0)) {
        SequenceKey* key = object->Key();
        // The binding comes before the copy, so the script receives the event in its bound form.
        // Owner() is passed along as the object that has to keep the bound value alive.
        SequenceKey_BindEvent(key, object->Owner()); // a sequence read after the game's preparation
        RValue_Free(result);
        RValue_InitUnset(result);
        RValue_Copy(result, &key->event);
    }
    return result;
}

ACCESSOR(MomentSetEvent)
{
    CKeyDataStruct* object = KeyDataFor(self, 0);
    if (object == nullptr || !NOT_INDEXED(1))
        return result;
    SequenceKey* key = object->Key();
    // The new value is copied before the old one is freed. If a script writes back the very value
    // the key holds, freeing first could destroy it before it was copied.
    RValue value;
    RValue_InitUnset(&value);
    RValue_Copy(&value, args[0]);
    RValue_Free(&key->event);
    key->event = value; // the reference moves
    key->eventBound = true;
    // Objects and arrays are what the collector tracks, so other values need no barrier. The owner
    // depends on where the key is at this moment: the key data struct, its keyframe struct, or the
    // sequence.
    if ((value.Kind() == VALUE_OBJECT || value.Kind() == VALUE_ARRAY) && value.obj != nullptr)
        if (ZVObjectBase* owner = object->Owner())
            GC_WriteBarrier(owner, value.obj);
    return result;
}

CKeyDataStruct* NewKeyDataStruct(CKeyframeStruct* keyframe, int32_t channel, int32_t keyType)
{
    // Key data structs are made here and nowhere else, which keeps the class, the extra property
    // of moments and the write barrier together.
    auto* object = new CKeyDataStruct(keyframe, channel, keyType);
    GiveClass(object, KeyClassOf(keyType));
    // Moments carry "event" as a property of their own, read and written through to the key.
    if (keyType == 0)
        object->AddAccessorProperty("event", false, MomentGetEvent, MomentSetEvent,
                                    PROPERTY_ENUMERABLE | PROPERTY_WRITABLE);
    // Key data that a script has just made has no keyframe yet. Its barrier follows in
    // KeyframeSetChannels, when it gets one.
    if (keyframe != nullptr)
        GC_WriteBarrier(object, keyframe);
    return object;
}

// ---- SequenceEvalNode ------------------------------------------------------------------------------

constexpr int32_t kKindEvalNode = 18;

// An evaluation node struct: names its node by the instance and the positions from the top-level
// list down, found again on each read (nodes are made again when tracks change).
class CEvalNodeStruct : public CSequenceBaseClass
{
public:
    // The path lists positions from the top down: {2, 0} means the first child of the third
    // top-level node. It is moved in, so the caller's vector is given up.
    CEvalNodeStruct(CSequenceInstance* owner, std::vector<int32_t> at)
        : CSequenceBaseClass(kKindEvalNode), instance(owner), path(std::move(at))
    {
    }
    bool GCMark(uint32_t* bits, int32_t bitCount) override
    {
        if (!ZVObjectBase::GCMark(bits, bitCount))
            return false;
        // Keeps the instance object in memory while a script holds one of its nodes. That is what
        // allows Node() to read instanceIndex even after the engine has dropped the instance.
        Sequence_MarkChild(instance);
        return true;
    }
    TrackNode* Node() const
    {
        // Asks the engine whether this very object still stands at its index. An instance that was
        // removed, or whose index now belongs to another one, gives no node.
        if (SequenceInstance_Get(instance->instanceIndex) != instance)
            return nullptr;
        const std::vector<std::unique_ptr<TrackNode>>* list = &instance->nodes;
        TrackNode* node = nullptr;
        // Goes down one level per position and tests the bounds again each time, as the lists may
        // have become shorter since the struct was made. After a reorder the path names whatever
        // node stands at that position now. An empty path gives null.
        for (int32_t position : path) {
            if (position < 0 || static_cast<size_t>(position) >= list->size())
                return nullptr;
            node = (*list)[static_cast<size_t>(position)].get();
            list = &node->children;
        }
        return node;
    }
    CSequenceInstance* instance;
    std::vector<int32_t> path;
};

void SetNodeStruct(RValue* cell, CSequenceInstance* instance, std::vector<int32_t> path);

// The nodes of a list as an array property of node structs under `path`.
void ReadNodes(RValue* result, CSequenceInstance* instance, const std::vector<int32_t>& path, size_t count,
               int32_t index)
{
    // Extends a copy of the path by the position of each cell: below the path {2}, the second cell
    // gets {2, 1}. The top-level list is read with an empty path.
    ArrayResult(result, static_cast<int32_t>(count), index, [&](RValue* cell, int32_t i) {
        std::vector<int32_t> at = path;
        at.push_back(i);
        SetNodeStruct(cell, instance, std::move(at));
    });
}

CEvalNodeStruct* NodeStructOf(CInstance* self) { return Self<CEvalNodeStruct>(self, kKindEvalNode); }

TrackNode* NodeOf(CInstance* self)
{
    CEvalNodeStruct* object = NodeStructOf(self);
    return object != nullptr ? object->Node() : nullptr;
}

// A node without a track counts as type 0, so the getters that depend on the type fall back to
// their "none" answer.
int32_t NodeTrackType(const TrackNode* node) { return node->track != nullptr ? node->track->type : 0; }

#define NODE_GETTER(fn, expression)                                                                                    \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (TrackNode* node = NodeOf(self); node != nullptr && NOT_INDEXED(0))                                         \
            SetReal(result, (expression));                                                                             \
        return result;                                                                                                 \
    }

// The last five rows share two fields whose meaning depends on the track type. An audio node keeps
// its emitter in `resource` and its sound in `secondResource`, and a sequence node uses
// `secondResource` as well. The type is therefore tested first, and a node of another type reads
// -1, or -4 for the instance id.
NODE_GETTER(NodeGetX, node->x)
NODE_GETTER(NodeGetY, node->y)
NODE_GETTER(NodeGetRotation, node->rotation)
NODE_GETTER(NodeGetScaleX, node->scaleX)
NODE_GETTER(NodeGetScaleY, node->scaleY)
NODE_GETTER(NodeGetOriginX, node->originX)
NODE_GETTER(NodeGetOriginY, node->originY)
NODE_GETTER(NodeGetGain, node->gain)
NODE_GETTER(NodeGetPitch, node->pitch)
NODE_GETTER(NodeGetFalloff, node->falloff)
NODE_GETTER(NodeGetWidth, node->width)
NODE_GETTER(NodeGetHeight, node->height)
NODE_GETTER(NodeGetImageIndex, node->imageIndex)
NODE_GETTER(NodeGetImageSpeed, node->imageSpeed)
NODE_GETTER(NodeGetSpriteIndex, NodeTrackType(node) == SEQ_TRACK_GRAPHIC ? node->resource : -1)
NODE_GETTER(NodeGetEmitterIndex, NodeTrackType(node) == SEQ_TRACK_AUDIO ? node->resource : -1)
NODE_GETTER(NodeGetSoundIndex, NodeTrackType(node) == SEQ_TRACK_AUDIO ? node->secondResource : -1)
NODE_GETTER(NodeGetInstanceId, NodeTrackType(node) == SEQ_TRACK_INSTANCE ? node->resource : -4)
NODE_GETTER(NodeGetSequenceId, NodeTrackType(node) == SEQ_TRACK_SEQUENCE ? node->secondResource : -1)

ACCESSOR(NodeGetMatrix)
{
    // The 16 numbers go out as a flat array in the order the node stores them, and an index picks
    // one of them.
    if (TrackNode* node = NodeOf(self))
        ArrayResult(result, 16, Sequence_AccessorIndex(argc, args, 0),
                    [&](RValue* cell, int32_t i) { *cell = RValue_MakeReal(node->matrix[i]); });
    return result;
}

// Alpha, red, green and blue of a node colour kept as red, green, blue, alpha.
void ReadNodeColour(RValue* result, const float* colour, int32_t index)
{
    // Maps a script position to a stored one: entry 0 (alpha) comes from colour[3], and entry 1
    // (red) from colour[0].
    static constexpr int32_t kOrder[4] = {3, 0, 1, 2};
    ArrayResult(result, 4, index, [&](RValue* cell, int32_t i) { *cell = RValue_MakeReal(colour[kOrder[i]]); });
}

ACCESSOR(NodeGetMultiply)
{
    if (TrackNode* node = NodeOf(self))
        ReadNodeColour(result, node->multiply, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

ACCESSOR(NodeGetAdd)
{
    if (TrackNode* node = NodeOf(self))
        ReadNodeColour(result, node->add, Sequence_AccessorIndex(argc, args, 0));
    return result;
}

ACCESSOR(NodeGetSequence)
{
    if (TrackNode* node = NodeOf(self); node != nullptr && NOT_INDEXED(0)) {
        // Only a sequence node's secondResource is a sequence index. For other types the lookup is
        // skipped, as the same field holds a different kind of number.
        CSequence* nested = NodeTrackType(node) == SEQ_TRACK_SEQUENCE ? Sequence_Get(node->secondResource) : nullptr;
        if (nested != nullptr)
            JS_SetObject(result, nested);
        else
            SetReal(result, -1);
    }
    return result;
}

ACCESSOR(NodeGetTrack)
{
    if (TrackNode* node = NodeOf(self); node != nullptr && NOT_INDEXED(0)) {
        // Nodes are dropped whenever a list of tracks changes, so a node's track is live.
        if (node->track != nullptr)
            SetTrackStruct(result, const_cast<SequenceTrack*>(node->track));
        else
            SetReal(result, -1);
    }
    return result;
}

ACCESSOR(NodeGetParent)
{
    CEvalNodeStruct* object = NodeStructOf(self);
    if (object == nullptr || object->Node() == nullptr || !NOT_INDEXED(0))
        return result;
    // A path with a single position is a top-level node, which has no parent node and reads -1.
    // Otherwise dropping the last position gives the parent: {2, 0} becomes {2}.
    if (object->path.size() < 2) {
        SetReal(result, -1);
        return result;
    }
    SetNodeStruct(result, object->instance, std::vector<int32_t>(object->path.begin(), object->path.end() - 1));
    return result;
}

ACCESSOR(NodeGetActiveTracks)
{
    // The struct is needed beside the node, since the structs for the children are built from its
    // instance and its path.
    CEvalNodeStruct* object = NodeStructOf(self);
    if (TrackNode* node = object != nullptr ? object->Node() : nullptr)
        ReadNodes(result, object->instance, object->path, node->children.size(), Sequence_AccessorIndex(argc, args, 0));
    return result;
}

// A write to a node: `statement` runs with the node and the value.
#define NODE_SETTER(fn, statement)                                                                                     \
    ACCESSOR(fn)                                                                                                       \
    {                                                                                                                  \
        if (TrackNode* node = NodeOf(self); node != nullptr && NOT_INDEXED(1)) {                                       \
            const float number = static_cast<float>(RValue_ToReal(args[0]));                                           \
            statement;                                                                                                 \
        }                                                                                                              \
        return result;                                                                                                 \
    }

// The transform rows rebuild the local matrix at once; origins, sizes and image rows mark the
// value as the script's own so evaluation keeps it.
NODE_SETTER(NodeSetX, node->x = number; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetY, node->y = number; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetRotation, node->rotation = number; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetScaleX, node->scaleX = number; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetScaleY, node->scaleY = number; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetOriginX, node->originX = number; node->explicitBits |= 1; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetOriginY, node->originY = number; node->explicitBits |= 2; TrackNode_BuildMatrix(node))
NODE_SETTER(NodeSetGain, node->gain = number)
NODE_SETTER(NodeSetPitch, node->pitch = number)
NODE_SETTER(NodeSetFalloff, node->falloff = number)
NODE_SETTER(NodeSetWidth, node->width = number; node->explicitBits |= 0x10)
NODE_SETTER(NodeSetHeight, node->height = number; node->explicitBits |= 0x20)
NODE_SETTER(NodeSetImageIndex, node->imageIndex = number; node->explicitBits |= 8)
NODE_SETTER(NodeSetImageSpeed, node->imageSpeed = number; node->explicitBits |= 4)

// The numbers of an array of exactly `count` numbers, false for any other value.
bool NumbersOf(const RValue* value, int32_t count, float* out)
{
    // The length has to match exactly, so a longer array is refused just like a shorter one.
    if (value->Kind() != VALUE_ARRAY || value->arr == nullptr || value->arr->length != count ||
        value->arr->elements == nullptr)
        return false;
    // A value of another kind stops the loop with the first numbers already written to `out`. The
    // callers therefore pass a buffer of their own and copy from it after success.
    for (int32_t i = 0; i < count; ++i) {
        const RValue& element = value->arr->elements[i];
        if (element.Kind() != VALUE_REAL && element.Kind() != VALUE_INT32 && element.Kind() != VALUE_INT64 &&
            element.Kind() != VALUE_BOOL)
            return false;
        out[i] = static_cast<float>(RValue_ToReal(&element));
    }
    return true;
}

ACCESSOR(NodeSetMatrix)
{
    TrackNode* node = NodeOf(self);
    if (node == nullptr)
        return result;
    const int32_t index = Sequence_AccessorIndex(argc, args, 1);
    if (index != kNoArrayIndex) {
        if (index < 0 || index >= 16) {
            Runtime_ReportError("Trying to access index %d from an array with 16 elements", index);
            return result;
        }
        // A single element is written straight into the matrix, with no check of the value's kind.
        node->matrix[index] = static_cast<float>(RValue_ToReal(args[0]));
    } else {
        // The numbers are gathered in a local buffer, so a bad entry cannot leave the node with
        // half a matrix.
        float elements[16];
        if (!NumbersOf(args[0], 16, elements)) {
            Runtime_ReportError("%s", "Invalid array passed to matrix property");
            return result;
        }
        std::copy(elements, elements + 16, node->matrix);
    }
    // Set for a single element as well as for the whole array, which differs from the colours,
    // where a write by index leaves the mask alone.
    node->setMask |= 0x8C100u; // position, scale and rotation
    return result;
}

// A colour write: four numbers alpha, red, green, blue or a packed colour (red in the low byte,
// alpha in the high one); one element by index without touching the set mask.
void WriteNodeColour(float* colour, uint32_t* setMask, uint32_t bits, const char* invalid, RValue** args, int32_t argc)
{
    static constexpr int32_t kOrder[4] = {3, 0, 1, 2}; // script order into red, green, blue, alpha
    const int32_t index = Sequence_AccessorIndex(argc, args, 1);
    // Writing entry 0 changes colour[3], the alpha. The function returns here, ahead of the line
    // that sets the mask bits, whether or not the index was in range.
    if (index != kNoArrayIndex) {
        if (index < 0 || index >= 4)
            Runtime_ReportError("Trying to access index %d from an array with 4 elements", index);
        else
            colour[kOrder[index]] = static_cast<float>(RValue_ToReal(args[0]));
        return;
    }
    const RValue* value = args[0];
    float parts[4];
    if (value->Kind() == VALUE_ARRAY) {
        // The four numbers are stored as given and are not limited to 0..1, whereas the packed
        // form below can yield nothing outside that range.
        if (!NumbersOf(value, 4, parts)) {
            Runtime_ReportError("%s", invalid);
            return;
        }
        for (int32_t i = 0; i < 4; ++i)
            colour[kOrder[i]] = parts[i];
    } else {
        // For 0x80FF0000 the loop gives red 0, green 0, blue 1 and alpha 128 / 255, or about
        // 0.502. The bytes already lie in the stored order, so kOrder is not needed here.
        const uint32_t packed = static_cast<uint32_t>(RValue_ToInt64(value));
        for (int32_t i = 0; i < 4; ++i) // red, green, blue, alpha: bits 0-7 up to 24-31
            colour[i] = static_cast<float>((packed >> (8 * i)) & 0xFFu) / 255.0f;
    }
    *setMask |= bits;
}

ACCESSOR(NodeSetMultiply)
{
    if (TrackNode* node = NodeOf(self))
        WriteNodeColour(node->multiply, &node->setMask, 0x100400u, "Invalid array passed to colorMultiply property",
                        args, argc);
    return result;
}

ACCESSOR(NodeSetAdd)
{
    if (TrackNode* node = NodeOf(self))
        WriteNodeColour(node->add, &node->setMask, 0x200u, "Invalid array passed to colorAdd property", args, argc);
    return result;
}

// The rows from "spriteIndex" down have no setter. The colour properties appear under two
// spellings that share their functions.
const BuiltinClassAccessor kNodeAccessors[] = {
    {"posx", NodeGetX, NodeSetX},
    {"posy", NodeGetY, NodeSetY},
    {"rotation", NodeGetRotation, NodeSetRotation},
    {"scalex", NodeGetScaleX, NodeSetScaleX},
    {"scaley", NodeGetScaleY, NodeSetScaleY},
    {"xorigin", NodeGetOriginX, NodeSetOriginX},
    {"yorigin", NodeGetOriginY, NodeSetOriginY},
    {"gain", NodeGetGain, NodeSetGain},
    {"pitch", NodeGetPitch, NodeSetPitch},
    {"falloff", NodeGetFalloff, NodeSetFalloff},
    {"width", NodeGetWidth, NodeSetWidth},
    {"height", NodeGetHeight, NodeSetHeight},
    {"imageindex", NodeGetImageIndex, NodeSetImageIndex},
    {"imagespeed", NodeGetImageSpeed, NodeSetImageSpeed},
    {"matrix", NodeGetMatrix, NodeSetMatrix},
    {"colormultiply", NodeGetMultiply, NodeSetMultiply},
    {"colourmultiply", NodeGetMultiply, NodeSetMultiply},
    {"coloradd", NodeGetAdd, NodeSetAdd},
    {"colouradd", NodeGetAdd, NodeSetAdd},
    {"spriteIndex", NodeGetSpriteIndex, nullptr},
    {"emitterIndex", NodeGetEmitterIndex, nullptr},
    {"soundIndex", NodeGetSoundIndex, nullptr},
    {"instanceID", NodeGetInstanceId, nullptr},
    {"sequenceID", NodeGetSequenceId, nullptr},
    {"sequence", NodeGetSequence, nullptr},
    {"track", NodeGetTrack, nullptr},
    {"parent", NodeGetParent, nullptr},
    {"activeTracks", NodeGetActiveTracks, nullptr},
};
ScriptClass s_nodeClass = MakeClass("SequenceEvalNode", "SequenceEvalNodePrototype", kNodeAccessors);

void SetNodeStruct(RValue* cell, CSequenceInstance* instance, std::vector<int32_t> path)
{
    // Each read makes a new struct, so a script that compares two structs of one node compares
    // different objects.
    auto* object = new CEvalNodeStruct(instance, std::move(path));
    GiveClass(object, &s_nodeClass);
    JS_SetObject(cell, object);
    // The struct holds a pointer to the instance, and the collector has to learn of it to keep the
    // instance as long as the struct.
    GC_WriteBarrier(object, instance);
}

} // namespace

void SequenceScript_ReadActiveTracks(RValue* result, CSequenceInstance* instance, int32_t index)
{
    // The empty path stands for the top of the tree, so the structs made here get paths of one
    // position.
    ReadNodes(result, instance, {}, instance->nodes.size(), index);
}

void SequenceScript_ReadTracks(RValue* result, const std::vector<std::unique_ptr<SequenceTrack>>& tracks, int32_t index)
{
    // The raw pointer is used to make a struct that keeps the id, so ownership stays with the list
    // that was passed in.
    ArrayResult(result, static_cast<int32_t>(tracks.size()), index,
                [&](RValue* cell, int32_t i) { SetTrackStruct(cell, tracks[static_cast<size_t>(i)].get()); });
}

void SequenceScript_ReadEventKeyframes(RValue* result, CSequence* sequence, bool moments, int32_t index)
{
    // The -1 fills the track id, which is not read for the two event kinds.
    ReadStore(result, StoreRef{sequence, -1, moments ? StoreKind::Moments : StoreKind::Messages}, index);
}

void SequenceScript_WriteTracks(CSequence* sequence, RValue** args, int32_t argc)
{
    // A null parent makes the tracks top-level ones. The sequence is the holder by definition, so
    // the search in HolderOf is not needed.
    WriteTracks(&sequence->tracks, nullptr, sequence, args, argc);
    sequence->MarkChanged();
}

void SequenceScript_WriteEventKeyframes(CSequence* sequence, bool moments, RValue** args, int32_t argc)
{
    // The key type given here has to agree with what StoreRef::KeyType answers for the same store,
    // 0 for moments and -1 for messages. Keyframes read from the store would otherwise be refused
    // when written back.
    WriteKeyframes(StoreRef{sequence, -1, moments ? StoreKind::Moments : StoreKind::Messages}, moments ? 0 : -1,
                   "Sequence data is corrupted", args, argc);
}

SequenceTrack* SequenceScript_TrackOf(ZVObjectBase* object)
{
    return object != nullptr && object->m_kindIndex == SEQ_KIND_TRACK ? static_cast<CTrackStruct*>(object)->Track()
                                                                      : nullptr;
}

namespace {

// The key kind of a type number of the three constructors: the track type, -1 for message
// events, 0 for moments; -2 for a type that has no keys.
int32_t KeyTypeOf(int32_t type)
{
    // A track type that has keys passes through unchanged, while 15 and 16 are turned into the key
    // types of the event stores. These two are type numbers given by a script and not the struct
    // kinds defined at the top. The answer -2 must be stopped by the caller, because to KeyDataFor
    // the same number means any type.
    switch (type) {
    case SEQ_TRACK_GRAPHIC:
    case SEQ_TRACK_AUDIO:
    case SEQ_TRACK_REAL:
    case SEQ_TRACK_COLOUR:
    case SEQ_TRACK_BOOL:
    case SEQ_TRACK_STRING:
    case SEQ_TRACK_SEQUENCE:
    case SEQ_TRACK_SPRITE_FRAMES:
    case SEQ_TRACK_INSTANCE: return type;
    case 15: return -1;
    case 16: return 0;
    default: return -2;
    }
}

void SetResultReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

} // namespace

LIBRARY_BUILTIN(F_SequenceTrackNew)
{
    // The result is set to -1 at the start, so the error paths below can simply return and the
    // script receives -1. The other two constructors do the same.
    SetResultReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "sequencetrack_new() - requires a type parameter");
        return;
    }
    const int32_t type = RValue_ToInt32(&args[0]);
    // Type 12 lies between the two limits but is refused as well.
    if (type < SEQ_TRACK_GRAPHIC || type > SEQ_TRACK_INSTANCE || type == 12) {
        Runtime_ReportError("%s", "Unsupported track type");
        return;
    }
    auto track = std::make_unique<SequenceTrack>(type);
    // The id is read before the track moves into the struct. The struct and the track then point
    // at each other, which is what marks the track as free to enter a list in WriteTracks.
    auto* object = new CTrackStruct(track->id);
    track->scriptOwner = object;
    object->owned = std::move(track);
    // Comes after the hand-over because the class is chosen by the type of the track, which is
    // looked up through the id. A clip-mask type gets the class with "mask" and "subject".
    SetTrackStruct(result, object);
}

LIBRARY_BUILTIN(F_SequenceKeyframeNew)
{
    SetResultReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "sequencekeyframe_new() - requires a type parameter");
        return;
    }
    const int32_t keyType = KeyTypeOf(RValue_ToInt32(&args[0]));
    if (keyType == -2) {
        Runtime_ReportError("%s", "Unsupported keyframe type");
        return;
    }
    // The empty reference and the id 0 are placeholders that WriteKeyframes replaces. Until then
    // the struct answers from `owned`, which the next line fills.
    CKeyframeStruct* object = NewKeyframeStruct(StoreRef{}, 0, keyType);
    object->owned = std::make_unique<SequenceKeyframe>();
    JS_SetObject(result, object);
}

LIBRARY_BUILTIN(F_SequenceKeyframeDataNew)
{
    SetResultReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "sequencekeyframedata_new() - requires a type parameter");
        return;
    }
    const int32_t keyType = KeyTypeOf(RValue_ToInt32(&args[0]));
    if (keyType == -2) {
        Runtime_ReportError("%s", "Unsupported keyframe type");
        return;
    }
    // First link of the chain a script builds: key data goes into a keyframe through "channels",
    // the keyframe into a track through "keyframes", and the track into a sequence or another
    // track through "tracks". At each step the record moves out of its struct, and the struct goes
    // on naming it in its new place.
    CKeyDataStruct* object = NewKeyDataStruct(nullptr, 0, keyType);
    object->owned = std::make_unique<SequenceKey>();
    // Equal to the channel number the struct was made with. The two have to agree by the time the
    // key sits in a keyframe and is searched for by channel.
    object->owned->channel = 0;
    JS_SetObject(result, object);
}
