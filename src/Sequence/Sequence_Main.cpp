/*
 * Keeps the tables of sequences and tracks, fills them from the data file and takes them down
 * again. Loading the SEQN chunk creates one sequence per record, and a cursor then walks the
 * record: header, messages, a recursive tree of tracks with their keyframes, event scripts and
 * moments. Event scripts are stored as callable ids and moments as function names until
 * Sequence_BindScripts turns them into method values. Tracks number themselves as they are
 * constructed, and links and clip masks refer to those numbers, so the reading order is part of
 * the format. Teardown runs from users to used: instances, sequences, then curves.
 */
#include "Sequence/Sequence_Main.h"

#include <algorithm>
#include <cfloat>
#include <strings.h>

#include "Base/Console.h"
#include "Code/Code_Function.h"
#include "Code/GC.h"
#include "Runner/Runner_Form.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Cursor.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Script.h"
#include "Sequence/Sequence_Sprite.h"

namespace {

// Finds a live track by id. The constructor enters each track and the destructor removes it, so
// the pointers here own nothing and do not outlive their tracks.
std::unordered_map<int32_t, SequenceTrack*> s_tracksById;
// Ids follow the order of construction, and the link ids in a data file count on that order, so
// constructing an extra track during loading would shift the links.
int32_t s_nextTrackId = 0;

struct SequenceTable
{
    // A destroyed sequence leaves a null slot behind, which keeps the indices of the others valid.
    // Loops over the slots have to skip nulls.
    std::vector<CSequence*> slots;
    // Set once a whole chunk has loaded; destroying a single sequence does not lower it.
    int32_t fromDataFile = 0;
};
SequenceTable s_sequences;

// More channels, messages or keys in one record than this is damage, not data.
constexpr uint32_t kMaxEntries = 1u << 20;

} // namespace

// ---- Keys --------------------------------------------------------------------------------------

SequenceKey::~SequenceKey()
{
    // A key that was moved from arrives here with a null curve and the number -1 as its event, so
    // what it gave away is not released a second time.
    AnimCurve_Release(embeddedCurve);
    RValue_Free(&event);
}

// The assignment first releases what this key holds, so the member initialisers must already have
// left it holding nothing.
SequenceKey::SequenceKey(SequenceKey&& other) noexcept { *this = std::move(other); }

SequenceKey& SequenceKey::operator=(SequenceKey&& other) noexcept
{
    // Without this test a self-move would release the curve and the event and then go on using
    // them.
    if (this != &other) {
        AnimCurve_Release(embeddedCurve);
        channel = other.channel;
        index = other.index;
        emitter = other.emitter;
        mode = other.mode;
        value = other.value;
        colour = other.colour;
        hasEmbeddedCurve = other.hasEmbeddedCurve;
        curveIndex = other.curveIndex;
        embeddedCurve = other.embeddedCurve;
        // Both keys would otherwise release the same curve when destroyed.
        other.embeddedCurve = nullptr;
        text = std::move(other.text);
        RValue_Free(&event);
        event = other.event; // the reference moves
        other.event = RValue_MakeReal(-1);
        eventBound = other.eventBound;
        messages = std::move(other.messages);
    }
    return *this;
}

void SequenceKeyframe_MarkEvents(const SequenceKeyframe& keyframe)
{
    // Events live in plain C++ keys, not in properties of the script struct, so the collector has
    // to be led to them by hand.
    for (const SequenceKey& key : keyframe.channels)
        GC_MarkValue(&key.event);
}

void SequenceKeys_MarkEvents(const SequenceKeyframeStore& store)
{
    for (int32_t i = 0; i < store.Count(); ++i)
        SequenceKeyframe_MarkEvents(*store.At(i));
}

void SequenceKeyframe_AttachEvents(const SequenceKeyframe& keyframe, ZVObjectBase* owner)
{
    if (owner == nullptr)
        return;
    // Just structs and arrays are reported to the collector; an event that is still the number -1
    // refers to nothing it manages.
    for (const SequenceKey& key : keyframe.channels)
        if ((key.event.Kind() == VALUE_OBJECT || key.event.Kind() == VALUE_ARRAY) && key.event.obj != nullptr)
            GC_WriteBarrier(owner, key.event.obj);
}

const SequenceKey* SequenceKeyframe::Channel(int32_t channel) const
{
    for (const SequenceKey& key : channels)
        if (key.channel == channel)
            return &key;
    return nullptr;
}

bool SequenceKeyframeStore::Add(SequenceKeyframe&& key)
{
    // upper_bound gives the first key after the frame, so just the key before it can have the same
    // frame. With keys at 0, 10 and 20, adding 10 finds 20, looks back at 10 and is refused, while
    // 15 goes in before 20.
    auto at = std::upper_bound(m_keys.begin(), m_keys.end(), key.frame,
                               [](float frame, const KeyRef& k) { return frame < k->frame; });
    if (at != m_keys.begin() && (*(at - 1))->frame == key.frame)
        return false;
    m_keys.insert(at, std::make_shared<SequenceKeyframe>(std::move(key)));
    // The version goes up whenever the list changes, here as well as in TakeAll and Replace, so a
    // remembered version shows whether the list is still the same.
    ++m_version;
    return true;
}

std::vector<SequenceKeyframeStore::KeyRef> SequenceKeyframeStore::TakeAll()
{
    ++m_version;
    m_holdsShared = false;
    // Moving the member out leaves this store empty. The caller becomes the holder of the keys,
    // which lose no references on the way.
    return std::move(m_keys);
}

void SequenceKeyframeStore::Replace(std::vector<KeyRef>&& keys)
{
    m_keys = std::move(keys);
    // Lookups by position search the keys by frame, so they stay in frame order.
    std::stable_sort(m_keys.begin(), m_keys.end(),
                     [](const KeyRef& a, const KeyRef& b) { return a->frame < b->frame; });
    // Each key is counted once for this store, so a higher count means someone else holds it too.
    // The list was moved in, so the caller's vector adds nothing, but any reference the caller
    // kept separately does.
    m_holdsShared = std::any_of(m_keys.begin(), m_keys.end(), [](const KeyRef& k) { return k.use_count() > 1; });
    ++m_version;
}

// Turns a bare pointer into a reference that shares ownership, or null if the key is not in this
// store.
SequenceKeyframeStore::KeyRef SequenceKeyframeStore::Share(const SequenceKeyframe* key) const
{
    for (const KeyRef& k : m_keys)
        if (k.get() == key)
            return k;
    return nullptr;
}

void SequenceKeyframeStore::NoteEdit(const SequenceKeyframe* key, const SequenceKeyframeStore* through)
{
    if (through == nullptr || key == nullptr)
        return;
    const KeyRef held = through->Share(key);
    // A key held by one store counts 2 here, the store and `held`, and is ignored; held by two
    // stores it counts 3 and the edit is recorded.
    if (held != nullptr && held.use_count() > 2) // this store, `held` and another store
        ++s_sharedEdits;
}

// A window includes its start and excludes its end: frame 10 with length 5 covers 10 up to but not
// including 15. A stretched key runs to the next key's frame, or without end if it is the last. An
// unstretched key of length 0 contains no position.
bool SequenceKeyframeStore::InWindow(int32_t index, float position) const
{
    const SequenceKeyframe& key = *m_keys[static_cast<size_t>(index)];
    float end;
    if (!key.stretch)
        end = key.frame + key.length;
    else if (index + 1 < Count())
        end = m_keys[static_cast<size_t>(index) + 1]->frame;
    else
        end = FLT_MAX;
    return position >= key.frame && position < end;
}

// Binary search for the key whose window holds the position, or -1 in a gap. It needs the keys in
// frame order. With stretched keys at 0, 10, 20 and 30 and position 12, it probes index 2, finds
// 12 before 20, lowers `high` to 2, and the midpoint of 0 and 2 gives index 1, whose window 10 to
// 20 matches.
int32_t SequenceKeyframeStore::FindAt(float position, float length) const
{
    const int32_t n = Count();
    if (n == 0)
        return -1;
    int32_t probe = n / 2;
    int32_t low = 0;
    int32_t high = n;
    int32_t mid = probe;
    if (n > 1) {
        for (;;) {
            if (InWindow(probe, position))
                return probe;
            if (position < m_keys[static_cast<size_t>(probe)]->frame) {
                high = probe;
                // Going back to `low` makes the midpoint below fall between `low` and the new
                // `high`.
                probe = low;
            }
            mid = (high + probe) / 2;
            // The midpoint stops moving once `high` is at most one past the probe; without this
            // exit the loop would not end for a position in a gap.
            if (probe == mid)
                break;
            low = probe;
            probe = mid;
        }
    }
    if (InWindow(mid, position))
        return mid;
    const SequenceKeyframe& key = *m_keys[static_cast<size_t>(mid)];
    // Windows exclude their end, so a head resting exactly on the end of the sequence would match
    // nothing. The last key is accepted there if it ends at that same point: frame 50 plus length
    // 10, with sequence length and position both 60.
    if (mid == n - 1 && position == length && !key.stretch && length == key.frame + key.length)
        return mid;
    return -1;
}

float SequenceKeyframeStore::LengthOf(int32_t index, float length) const
{
    const SequenceKeyframe* key = At(index);
    if (key == nullptr)
        return 0.0f;
    if (!key->stretch)
        return key->length;
    // A stretched key's length comes from its neighbour: keys at 10 and 20 give 20 - 10 - 1 = 9.
    // The last key uses the sequence's length in place of the next frame.
    const float next = index + 1 < Count() ? m_keys[static_cast<size_t>(index) + 1]->frame : length;
    return next - key->frame - 1.0f;
}

// ---- Tracks ------------------------------------------------------------------------------------

SequenceTrack::SequenceTrack(int32_t trackType) : id(s_nextTrackId++), type(trackType) { s_tracksById[id] = this; }

SequenceTrack::~SequenceTrack()
{
    // These curves were entered in the curve table for this track alone, so they leave it together
    // with the track.
    for (CAnimCurve* curve : ownedCurves)
        AnimCurve_Remove(curve);
    // Taking the id out first keeps the loop below off this track and stops LinkedTrack from
    // finding it again. The loop visits each live track, so freeing many tracks at once gets slow.
    s_tracksById.erase(id);
    // Links that named this track are looked up again on their next use.
    for (auto& [trackId, track] : s_tracksById)
        if (track->link == this)
            track->link = nullptr;
}

// A clip mask names its mask and subject by id and owns neither, so the script structs of those
// tracks need to be kept alive through it. With a holder the link is reported by a write barrier;
// without one the structs are marked directly, as CSequence::GCMark does while collecting.
void SequenceTrack_MarkHeld(const SequenceTrack& track, ZVObjectBase* holder, int32_t depth)
{
    if (depth >= kSequenceMaxDepth)
        return;
    if (track.type == SEQ_TRACK_CLIPMASK)
        for (int32_t id : {track.maskTrackId, track.subjectTrackId}) {
            const SequenceTrack* held = SequenceTrack_Find(id);
            // A track without a script struct has nothing for the collector to keep.
            if (held == nullptr || held->scriptOwner == nullptr)
                continue;
            if (holder != nullptr)
                GC_WriteBarrier(holder, held->scriptOwner);
            else
                Sequence_MarkChild(held->scriptOwner);
        }
    for (const std::unique_ptr<SequenceTrack>& child : track.children)
        SequenceTrack_MarkHeld(*child, holder, depth + 1);
}

namespace {

// Whether the track is `top` or lies below it.
bool Within(const SequenceTrack* track, const SequenceTrack* top)
{
    // The walk goes up through the parents, starting with the track itself. The depth bound ends
    // it even if the parents formed a ring.
    for (int32_t depth = 0; track != nullptr && depth <= kSequenceMaxDepth; track = track->parent, ++depth)
        if (track == top)
            return true;
    return false;
}

} // namespace

// Finds the clip masks outside this track's subtree that name a track inside it, meaning those
// left pointing at nothing if the subtree went away. The order of the result is not fixed, since
// the registry is an unordered map.
std::vector<SequenceTrack*> SequenceTrack_NamedBy(const SequenceTrack& track)
{
    std::vector<SequenceTrack*> clips;
    for (const auto& [id, clip] : s_tracksById) {
        if (clip->type != SEQ_TRACK_CLIPMASK || Within(clip, &track))
            continue;
        for (int32_t named : {clip->maskTrackId, clip->subjectTrackId}) {
            const SequenceTrack* part = SequenceTrack_Find(named);
            if (part != nullptr && Within(part, &track)) {
                clips.push_back(clip);
                // One hit is enough; going on could list a clip twice when both its mask and its
                // subject lie below the track.
                break;
            }
        }
    }
    return clips;
}

// The reader relies on this answer to decide whether a keyframe block follows in the file, so a
// wrong one for a type would put all later reads out of step.
bool SequenceTrack::HasKeys() const
{
    switch (type) {
    case SEQ_TRACK_CLIPMASK:
    case SEQ_TRACK_CLIPMASK_MASK:
    case SEQ_TRACK_CLIPMASK_SUBJECT:
    case SEQ_TRACK_GROUP: return false;
    default: return true;
    }
}

SequenceTrack* SequenceTrack::LinkedTrack()
{
    if (!linked)
        return nullptr;
    // The target is looked up on first use and remembered. If it does not exist yet the link stays
    // null and the next call tries again.
    if (link == nullptr)
        link = SequenceTrack_Find(linkId);
    return link;
}

// Follows links to the last track of the chain and returns its keys: if one track links to a
// second and that to a third, the third's store is used. A chain that comes back to this track
// stops before it, and other rings end at the depth bound. Null means the last track is of a kind
// without keys.
SequenceKeyframeStore* SequenceTrack::LinkedStore()
{
    SequenceTrack* track = this;
    for (int32_t depth = 0; depth < kSequenceMaxDepth; ++depth) {
        SequenceTrack* next = track->LinkedTrack();
        if (next == nullptr || next == this)
            break;
        track = next;
    }
    return track->HasKeys() ? &track->store : nullptr;
}

// Names have to match exactly, including case. 0 means unknown, and ReadTrack treats it as damage.
int32_t SequenceTrack_TypeFromName(const char* name)
{
    static const struct
    {
        const char* name;
        int32_t type;
    } kTypes[] = {
        {"RealTrack", SEQ_TRACK_REAL},
        {"GraphicTrack", SEQ_TRACK_GRAPHIC},
        {"InstanceTrack", SEQ_TRACK_INSTANCE},
        {"ColourTrack", SEQ_TRACK_COLOUR},
        {"SpriteFramesTrack", SEQ_TRACK_SPRITE_FRAMES},
        {"SequenceTrack", SEQ_TRACK_SEQUENCE},
        {"AudioTrack", SEQ_TRACK_AUDIO},
        {"GroupTrack", SEQ_TRACK_GROUP},
        {"ClipMaskTrack", SEQ_TRACK_CLIPMASK},
        {"ClipMask_Mask", SEQ_TRACK_CLIPMASK_MASK},
        {"ClipMask_Subject", SEQ_TRACK_CLIPMASK_SUBJECT},
        {"StringTrack", SEQ_TRACK_STRING},
        {"BoolTrack", SEQ_TRACK_BOOL},
    };
    if (name == nullptr)
        return 0;
    for (const auto& entry : kTypes)
        if (std::strcmp(name, entry.name) == 0)
            return entry.type;
    return 0;
}

// Unlike track types, parameter names ignore case, so "Position" gives 14 just as "position" does.
// An unknown name gives 0.
int32_t SequenceTrack_ParameterIdFromName(const char* name)
{
    static const struct
    {
        const char* name;
        int32_t id;
    } kParameters[] = {
        {"gain", 5},         {"pitch", 6},           {"falloff", 7},      {"rotation", 8},
        {"blend_add", 9},    {"blend_multiply", 10}, {"mask", 12},        {"subject", 13},
        {"position", 14},    {"scale", 15},          {"origin", 16},      {"image_speed", 17},
        {"image_index", 18}, {"image_angle", 19},    {"image_blend", 20},
    };
    if (name == nullptr)
        return 0;
    for (const auto& entry : kParameters)
        if (strcasecmp(name, entry.name) == 0)
            return entry.id;
    return 0;
}

SequenceTrack* SequenceTrack_Find(int32_t id)
{
    auto found = s_tracksById.find(id);
    return found != s_tracksById.end() ? found->second : nullptr;
}

// Shows the id the next track will get without using it up.
int32_t SequenceTrack_NextId() { return s_nextTrackId; }

// ---- Sequences ---------------------------------------------------------------------------------

const char* const kSequenceEventNames[8] = {"event_create",       "event_destroy",          "event_clean_up",
                                            "event_step",         "event_step_begin",       "event_step_end",
                                            "event_async_system", "event_broadcast_message"};

bool CSequence::GCMark(uint32_t* bits, int32_t bitCount)
{
    // The base marking decides whether to go on; on false the keys and tracks are not walked.
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    // Just the moments are walked for events, since message keys carry plain text. Tracks are
    // visited for what their clip masks hold.
    SequenceKeys_MarkEvents(moments);
    for (const std::unique_ptr<SequenceTrack>& track : tracks)
        SequenceTrack_MarkHeld(*track);
    return true;
}

CSequence::CSequence() : CSequenceBaseClass(SEQ_KIND_SEQUENCE)
{
    Sequence_SetupScriptClass(this);
    // Each event property exists from the start with the value -1, so a script can read it before
    // any method has been bound.
    for (const char* name : kSequenceEventNames)
        AddReal(name, -1, PROPERTY_ENUMERABLE | PROPERTY_WRITABLE);
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

// An event keyframe's head: frames just short of the end land on the end; the length is 0.
bool ReadKeyHead(SequenceCursor* cursor, SequenceKeyframe* key, uint32_t* channels, float sequenceLength, bool eventKey)
{
    // The fields are read in file order: five 32-bit words, 20 bytes, which is the size callers
    // give when they check a keyframe count.
    key->frame = cursor->F32("a keyframe runs past the file");
    key->length = cursor->F32("a keyframe runs past the file");
    key->stretch = cursor->U32("a keyframe runs past the file") != 0;
    key->disabled = cursor->U32("a keyframe runs past the file") != 0;
    *channels = cursor->Count(4, "the channel entries run past the file");
    if (*channels > kMaxEntries)
        cursor->Fail("too many channel entries");
    if (eventKey) {
        // With length 60, a frame of 59.9999 becomes 60, while 59.5 stays where it is.
        if (key->frame > sequenceLength - 0.0002f && key->frame < sequenceLength)
            key->frame = sequenceLength;
        key->length = 0.0f;
    }
    return cursor->Ok();
}

// Keeps one entry per channel: a later entry for the same channel replaces the earlier one, so
// SequenceKeyframe::Channel has a single match to find.
void AddKey(SequenceKeyframe* keyframe, SequenceKey&& key)
{
    for (SequenceKey& existing : keyframe->channels) {
        if (existing.channel == key.channel) {
            existing = std::move(key);
            return;
        }
    }
    keyframe->channels.push_back(std::move(key));
}

bool ReadEventKeys(SequenceCursor* cursor, SequenceKeyframeStore* store, float sequenceLength, bool moments)
{
    const uint32_t count = cursor->Count(20,
                                         moments ? "the moments run past the file" : "the messages run past the file");
    for (uint32_t i = 0; i < count && cursor->Ok(); ++i) {
        SequenceKeyframe keyframe;
        uint32_t channels = 0;
        if (!ReadKeyHead(cursor, &keyframe, &channels, sequenceLength, true))
            break;
        for (uint32_t c = 0; c < channels && cursor->Ok(); ++c) {
            SequenceKey key;
            key.channel = cursor->I32("a channel entry runs past the file");
            if (moments) {
                // This word is not used but has to be read to keep the cursor in step with the
                // record.
                cursor->U32("a moment entry runs past the file");
                const char* name = cursor->String("a moment's event name lies outside the file");
                key.text = name != nullptr ? name : "";
            } else {
                const uint32_t messages = cursor->Count(4, "the messages of a key run past the file");
                for (uint32_t m = 0; m < messages && cursor->Ok(); ++m) {
                    const char* text = cursor->String("a message lies outside the file");
                    key.messages.emplace_back(text != nullptr ? text : "");
                }
            }
            AddKey(&keyframe, std::move(key));
        }
        // A keyframe that was cut short is not stored. Add refuses a second keyframe at the same
        // frame, so the first one read stays.
        if (cursor->Ok())
            store->Add(std::move(keyframe));
    }
    return cursor->Ok();
}

bool ReadKeyframeBlock(SequenceCursor* cursor, SequenceTrack* track)
{
    // These types have no block in the file at all, so nothing may be read and the track still
    // counts as good.
    if (!track->HasKeys())
        return true;
    // Just these two types have an interpolation word in front of their keys; reading it for
    // another type would take its key count instead.
    if (track->type == SEQ_TRACK_REAL || track->type == SEQ_TRACK_COLOUR)
        track->interpolation = cursor->I32("a track's interpolation runs past the file");
    // The keys of a linked track go to the store at the end of its chain, as far as the links can
    // be resolved by now.
    SequenceKeyframeStore* store = track->LinkedStore();
    const uint32_t count = cursor->Count(20, "the keyframes run past the file");
    for (uint32_t i = 0; i < count && cursor->Ok(); ++i) {
        SequenceKeyframe keyframe;
        uint32_t channels = 0;
        if (!ReadKeyHead(cursor, &keyframe, &channels, 0.0f, false))
            break;
        for (uint32_t c = 0; c < channels && cursor->Ok(); ++c) {
            SequenceKey key;
            key.channel = cursor->I32("a channel entry runs past the file");
            const char* what = "a channel entry runs past the file";
            // The size of an entry depends on the track type, so each case has to read exactly its
            // own words or the following entries would be misread.
            switch (track->type) {
            case SEQ_TRACK_AUDIO:
                key.index = cursor->I32(what);
                key.emitter = cursor->I32(what);
                key.mode = cursor->I32(what);
                break;
            case SEQ_TRACK_REAL:
            case SEQ_TRACK_COLOUR:
                if (track->type == SEQ_TRACK_REAL)
                    key.value = cursor->F32(what);
                else
                    key.colour = cursor->U32(what);
                // The curve index is present in the file even when an embedded curve follows, so
                // it is read in both cases.
                key.hasEmbeddedCurve = cursor->U32(what) != 0;
                key.curveIndex = cursor->I32(what);
                if (key.hasEmbeddedCurve && cursor->Ok())
                    key.embeddedCurve = AnimCurve_LoadEmbedded(cursor, false);
                break;
            case SEQ_TRACK_STRING: {
                const char* text = cursor->String("a string key lies outside the file");
                key.text = text != nullptr ? text : "";
                break;
            }
            default: // graphic, bool, sequence, sprite frames, instance: one index
                key.index = cursor->I32(what);
                break;
            }
            AddKey(&keyframe, std::move(key));
        }
        // With no store to go to, the keyframe is dropped, but it had to be read so that the
        // cursor reached the next one.
        if (cursor->Ok() && store != nullptr)
            store->Add(std::move(keyframe));
    }
    return cursor->Ok();
}

// Reads one track with all its sub-tracks. Null means that the cursor has failed, and whatever was
// built so far is destroyed on return, which also takes its ids out of the registry.
std::unique_ptr<SequenceTrack> ReadTrack(SequenceCursor* cursor, int32_t depth)
{
    if (depth >= kSequenceMaxDepth) {
        cursor->Fail("tracks nest too deeply");
        return nullptr;
    }
    // The fixed part is eight words, the 32 bytes used when checking track counts and when
    // stepping back below.
    const char* typeName = cursor->String("a track's type name lies outside the file");
    const char* name = cursor->String("a track's name lies outside the file");
    const int32_t parameterId = cursor->I32("a track record runs past the file");
    const int32_t traits = cursor->I32("a track record runs past the file");
    const bool parameterFlag = cursor->U32("a track record runs past the file") != 0;
    const uint32_t tags = cursor->Count(4, "the tags run past the file");
    const uint32_t curves = cursor->Count(4, "the owned curves run past the file");
    const uint32_t subTracks = cursor->Count(32, "the sub-tracks run past the file");
    if (!cursor->Ok())
        return nullptr;
    // The stored type name has a two-character prefix that the lookup table lacks, so the lookup
    // starts after it. A shorter name gives type 0.
    const int32_t type = typeName != nullptr && std::strlen(typeName) >= 2 ? SequenceTrack_TypeFromName(typeName + 2)
                                                                           : 0;
    if (type == 0) {
        // Stepping back over the fixed part makes the reported offset point at the start of the
        // damaged record.
        cursor->at -= 32;
        cursor->Fail("a track has an unknown type");
        return nullptr;
    }
    // The track takes its id here, before its sub-tracks are read: a parent that gets 7 gives its
    // two childless sub-tracks 8 and 9. The link ids in the file depend on this order.
    auto track = std::make_unique<SequenceTrack>(type);
    track->name = name != nullptr ? name : "";
    track->parameterId = parameterId;
    track->traits = traits;
    track->parameterFlag = parameterFlag;
    for (uint32_t i = 0; i < tags && cursor->Ok(); ++i) {
        // Tag 0 carries one extra word, the link id; the others are a single word, and unknown
        // ones are skipped as such.
        switch (cursor->U32("a tag runs past the file")) {
        case 0:
            track->linked = true;
            track->linkId = cursor->I32("a link tag runs past the file");
            break;
        case 1: track->invisible = true; break;
        case 2: track->disabled = true; break;
        default: break;
        }
    }
    for (uint32_t i = 0; i < curves && cursor->Ok(); ++i) {
        const char* tag = cursor->String("an owned curve's tag lies outside the file");
        if (tag == nullptr || std::strcmp(tag, "KZAnimCurve") != 0)
            continue;
        if (CAnimCurve* curve = AnimCurve_LoadEmbedded(cursor, true))
            track->ownedCurves.push_back(curve);
    }
    for (uint32_t i = 0; i < subTracks && cursor->Ok(); ++i) {
        std::unique_ptr<SequenceTrack> child = ReadTrack(cursor, depth + 1);
        if (child == nullptr)
            break;
        // The parent pointer stays good when the unique_ptr is moved later, since the track itself
        // does not move in memory.
        child->parent = track.get();
        track->children.push_back(std::move(child));
    }
    // The track's own keyframes come after its sub-tracks in the record, so this call cannot be
    // moved up.
    if (!cursor->Ok() || !ReadKeyframeBlock(cursor, track.get()))
        return nullptr;
    return track;
}

void ReportDamage(const char* what, uint32_t record, uint32_t at)
{
    g_DebugConsole->Output("Data file is damaged: SEQN chunk: %s (sequence %u, offset %u)\n", what, record, at);
}

} // namespace

bool Sequence_LoadFromData(CSequence* sequence, SequenceCursor* cursor)
{
    const char* name = cursor->String("a sequence name lies outside the file");
    sequence->playbackMode = cursor->I32("a sequence record runs past the file");
    sequence->playbackSpeed = cursor->F32("a sequence record runs past the file");
    sequence->playbackSpeedType = cursor->I32("a sequence record runs past the file");
    sequence->length = cursor->F32("a sequence record runs past the file");
    // The file stores the origin as whole numbers, while the sequence works with floats.
    sequence->originX = static_cast<float>(cursor->I32("a sequence record runs past the file"));
    sequence->originY = static_cast<float>(cursor->I32("a sequence record runs past the file"));
    sequence->volume = cursor->F32("a sequence record runs past the file");
    if (!cursor->Ok())
        return false;
    sequence->name = name != nullptr ? name : "";
    // The length has to be known by now, because event keys just short of the end are moved onto
    // it.
    if (!ReadEventKeys(cursor, &sequence->messages, sequence->length, false))
        return false;
    const uint32_t tracks = cursor->Count(32, "the tracks run past the file");
    for (uint32_t i = 0; i < tracks && cursor->Ok(); ++i)
        if (std::unique_ptr<SequenceTrack> track = ReadTrack(cursor, 0))
            sequence->tracks.push_back(std::move(track));
    const uint32_t scripts = cursor->Count(8, "the event scripts run past the file");
    for (uint32_t i = 0; i < scripts && cursor->Ok(); ++i) {
        const int32_t event = cursor->I32("an event script runs past the file");
        const char* function = cursor->String("an event script's name lies outside the file");
        if (function == nullptr || function[0] == '\0')
            continue;
        // Counts the entries that name a function, including those whose function is not found, so
        // it can be larger than the number of stored scripts.
        ++sequence->eventScriptCount;
        int32_t id = -1;
        // A later entry for the same event replaces the earlier one.
        if (event != -1 && Function_Find(function, &id))
            sequence->eventScripts[event] = id;
    }
    if (!cursor->Ok())
        return false;
    return ReadEventKeys(cursor, &sequence->moments, sequence->length, true);
}

namespace {

// A method value (no bound self) for a callable id, made by the "method" built-in; unset when
// that built-in is missing or the id names nothing callable.
void MakeMethod(int32_t callable, RValue* out)
{
    int32_t id = -1;
    const BuiltinFunctionEntry* entry = Function_Find("method", &id) ? Function_EntryAt(id) : nullptr;
    if (entry == nullptr)
        return;
    RValue args[2] = {RValue_MakeUndefined(), RValue_MakeReal(callable)};
    entry->function(out, nullptr, nullptr, 2, args);
}

} // namespace

bool Sequence_BindScripts()
{
    // Sequence_LoadChunk makes this same call, so for a file that has the chunk it runs twice and
    // must tolerate that.
    Sequence_ReadSpriteSequences(); // a file without a sequences chunk

    for (CSequence* sequence : s_sequences.slots) {
        if (sequence == nullptr)
            continue;
        for (const auto& [event, callable] : sequence->eventScripts) {
            if (event < 0 || event > 6)
                continue;
            RValue method = RValue_MakeUndefined();
            MakeMethod(callable, &method);
            // When no method could be made, the property keeps the -1 it was given by the
            // constructor.
            if (method.Kind() == VALUE_OBJECT && method.obj != nullptr) {
                GCContextScope context(sequence);
                sequence->AddRValue(kSequenceEventNames[event], &method, PROPERTY_ENUMERABLE | PROPERTY_WRITABLE);
            }
            RValue_Free(&method);
        }
        // Binding covers the first channel of each moment keyframe.
        for (int32_t k = 0; k < sequence->moments.Count(); ++k)
            if (SequenceKey* key = sequence->moments.At(k)->First())
                SequenceKey_BindEvent(key, sequence);
    }
    return true;
}

void SequenceKey_BindEvent(SequenceKey* key, ZVObjectBase* owner)
{
    if (key->eventBound)
        return;
    // Set before the lookup, so a name that leads to no function is tried once and not on each
    // later call.
    key->eventBound = true;
    int32_t callable = -1;
    if (key->text.empty() || !Function_Find(key->text.c_str(), &callable))
        return;
    RValue method = RValue_MakeUndefined();
    MakeMethod(callable, &method);
    if (method.Kind() == VALUE_OBJECT && method.obj != nullptr) {
        RValue_Free(&key->event);
        key->event = method; // the reference moves
        // The event is stored outside the owner's properties, so the collector has to be told
        // about the new reference.
        if (owner != nullptr)
            GC_WriteBarrier(owner, method.obj);
        return;
    }
    RValue_Free(&method);
}

// ---- The table ---------------------------------------------------------------------------------

CSequence* Sequence_Create()
{
    auto* sequence = new CSequence();
    sequence->index = Sequence_EnterIntoTable(&s_sequences.slots, sequence);
    return sequence;
}

CSequence* Sequence_Get(int32_t index)
{
    // Null covers both an index outside the table and a slot emptied by Sequence_Destroy, so
    // callers need one check.
    if (index < 0 || static_cast<size_t>(index) >= s_sequences.slots.size())
        return nullptr;
    return s_sequences.slots[static_cast<size_t>(index)];
}

bool Sequence_Exists(int32_t index) { return Sequence_Get(index) != nullptr; }

// The match is exact, and when names repeat the lowest slot wins.
int32_t Sequence_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (const CSequence* sequence : s_sequences.slots)
        if (sequence != nullptr && sequence->name == name)
            return sequence->index;
    return -1;
}

int32_t Sequence_Count()
{
    // Counts live sequences. After a deletion this is smaller than the slot count, so it is no
    // upper bound for indices.
    return static_cast<int32_t>(std::count_if(s_sequences.slots.begin(), s_sequences.slots.end(),
                                              [](const CSequence* s) { return s != nullptr; }));
}

int32_t Sequence_SlotCount() { return static_cast<int32_t>(s_sequences.slots.size()); }

int32_t Sequence_DataFileCount() { return s_sequences.fromDataFile; }

namespace {

// Its tracks (and their curves and ids) go at once; the struct itself goes to the collector,
// which frees it once no script holds it.
void Release(CSequence* sequence)
{
    if (sequence == nullptr)
        return;
    // The struct may live on while a script holds it, but its track ids and curves sit in tables
    // of their own and have to be given back now.
    sequence->tracks.clear();
    if (g_GCEnabled)
        GC_RemoveRoot(sequence);
    else
        delete sequence;
}

} // namespace

bool Sequence_Destroy(int32_t index)
{
    CSequence* sequence = Sequence_Get(index);
    if (sequence == nullptr)
        return false;
    // The slot is emptied and the index reset before the release, so lookups miss the sequence at
    // once and a struct that a script still holds shows -1.
    s_sequences.slots[static_cast<size_t>(index)] = nullptr;
    sequence->index = -1;
    Release(sequence);
    return true;
}

bool Sequence_Contains(const CSequence* sequence)
{
    // Just the address is compared and the struct is not read, so a pointer whose sequence may be
    // gone can be tested.
    return sequence != nullptr &&
           std::find(s_sequences.slots.begin(), s_sequences.slots.end(), sequence) != s_sequences.slots.end();
}

void Sequence_FreeAll()
{
    for (CSequence* sequence : s_sequences.slots)
        Release(sequence);
    // A fresh table also resets the data file count, and the next sequence enters an empty list.
    s_sequences = SequenceTable{};
}

bool Sequence_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // The sprites' own sequences come first in the file: their tracks take the first ids.
    Sequence_ReadSpriteSequences();
    // An empty chunk, or one holding only its version word, has no sequences.
    if (length == 0 || length == 4)
        return true;
    if (body == nullptr || image == nullptr || length < 8) {
        ReportDamage("the chunk is too short for its count", 0, 0);
        return false;
    }
    const uint32_t count = DataFile_U32(body + 4);
    // Dividing the remaining length avoids the overflow that multiplying a huge count by 4 could
    // cause. A chunk of 20 bytes has room for (20 - 8) / 4 = 3 offsets; the earlier length test
    // keeps the subtraction from wrapping.
    if (count > (length - 8) / 4) {
        ReportDamage("the count runs past the chunk", count, 0);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        CSequence* sequence = Sequence_Create();
        // Record offsets count from the start of the whole file image, not of the chunk.
        SequenceCursor cursor{image, imageSize, DataFile_U32(body + 8 + i * 4)};
        // An offset of 0 means no record. The sequence was created anyway and stays empty, so that
        // the records after it keep their numbers.
        if (cursor.at != 0 && !Sequence_LoadFromData(sequence, &cursor)) {
            ReportDamage(cursor.failure, i, cursor.failedAt);
            // Loading is all or nothing: one damaged record also drops the sequences already read.
            Sequence_FreeAll();
            return false;
        }
        sequence->fromDataFile = true;
    }
    s_sequences.fromDataFile = static_cast<int32_t>(count);
    return true;
}

namespace {

// Sequences hold curves of the curve table, so they go first.
void FreeSequencesAndCurves()
{
    // Instances go first because their evaluation nodes point at tracks of the sequences freed
    // next.
    SequenceInstance_DestroyAll();
    Sequence_FreeSpriteSequences();
    Sequence_FreeAll();
    AnimCurve_Clear();
}

// Before a data file is read: the link ids of its tracks count from 0, so the numbering starts
// again when no track of an earlier file or script is left.
void ResetSequencesAndCurves()
{
    FreeSequencesAndCurves();
    // A track still held elsewhere keeps its id, so the numbering then goes on from where it was
    // and no id is given out twice.
    if (s_tracksById.empty())
        s_nextTrackId = 0;
}

} // namespace

bool Sequence_RegisterChunkReaders()
{
    // The reset before loading hangs on the curve chunk and clears both curves and sequences,
    // while the sequence chunk brings just its own clean-up. If the first registration fails the
    // second is not attempted.
    return DataFile_RegisterChunkReader("ACRV",
                                        {AnimCurve_LoadChunk, ResetSequencesAndCurves, FreeSequencesAndCurves}) &&
           DataFile_RegisterChunkReader("SEQN", {Sequence_LoadChunk, Sequence_FreeAll, Sequence_FreeAll});
}
