#pragma once
// Sequences: authored timelines. A sequence holds a tree of tracks, each track a store of
// keyframes along the frame axis, plus two stores of event keyframes (broadcast messages and
// moments). Tracks get ids from one counter for the whole run, in construction order; a track
// may link to another track by id and then reads that track's keys.
//
// SEQN body (little-endian; string fields are file offsets of NUL-terminated text, 0 none):
//   u32 (not read), u32 count n, n x u32 sequence record offset (0: an empty sequence)
// sequence: name, i32 playback mode, f32 speed, i32 speed type, f32 length, i32 origin x,
//   i32 origin y, f32 volume, u32 m + m message keyframes, u32 t + t tracks,
//   u32 e + e x {i32 event index, function name}, u32 k + k moment keyframes
// keyframe: f32 frame, f32 length, u32 stretch, u32 disabled, u32 c + c channel entries
//   message entry: u32 channel, u32 q, q x message;  moment entry: u32 channel, u32, name
// track: type name ("KZ" + class name), name, i32 parameter id, i32 traits, u32 parameter flag,
//   u32 tags g, u32 owned curves o, u32 sub-tracks s; then g tags (u32 kind; kind 0 adds an
//   i32 linked id), o owned-curve entries (a tag text; "KZAnimCurve" adds an embedded curve),
//   s tracks, then the keyframe block of the track's type: real and colour tracks first have a
//   u32 interpolation; then u32 count and the keyframes, each followed by its channel entries:
//   graphic {channel, sprite}, audio {channel, sound, emitter, mode}, real {channel, f32 value,
//   u32 has curve, i32 curve index [, embedded curve]}, colour {channel, u32 colour, has curve,
//   curve index [, embedded curve]}, bool {channel, i32}, string {channel, text},
//   sequence {channel, sequence}, sprite frames {channel, image index}, instance {channel,
//   object}. Group and clip-mask tracks have no block.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sequence/Sequence_Base.h"

class CAnimCurve;
class SequenceKeyframeStore;
struct SequenceCursor;

enum SequenceTrackType : int32_t
{
    SEQ_TRACK_NONE = 0,
    SEQ_TRACK_GRAPHIC = 1,
    SEQ_TRACK_AUDIO = 2,
    SEQ_TRACK_REAL = 3,
    SEQ_TRACK_COLOUR = 4,
    SEQ_TRACK_BOOL = 5,
    SEQ_TRACK_STRING = 6,
    SEQ_TRACK_SEQUENCE = 7,
    SEQ_TRACK_CLIPMASK = 8,
    SEQ_TRACK_CLIPMASK_MASK = 9,
    SEQ_TRACK_CLIPMASK_SUBJECT = 10,
    SEQ_TRACK_GROUP = 11,
    SEQ_TRACK_SPRITE_FRAMES = 13,
    SEQ_TRACK_INSTANCE = 14,
};

enum SequencePlaybackMode : int32_t
{
    SEQ_PLAY_ONESHOT = 0,
    SEQ_PLAY_LOOP = 1,
    SEQ_PLAY_PINGPONG = 2,
};

// Tracks, links and nested sequences deeper than this are cut there (damage or a loop).
constexpr int32_t kSequenceMaxDepth = 32;

// The data of one channel of a keyframe. One record serves every key kind; each kind uses the
// fields named in the format above.
struct SequenceKey
{
    int32_t channel = -1;
    int32_t index = -1;   // sprite, sound, sequence or object index; bool value; image index
    int32_t emitter = -1; // audio
    int32_t mode = 0;     // audio playback mode
    float value = 0.0f;   // real
    uint32_t colour = 0xFFFFFFFFu;
    bool hasEmbeddedCurve = false;
    int32_t curveIndex = -1;
    CAnimCurve* embeddedCurve = nullptr; // owned
    std::string text;                    // string value, moment event name
    // Moments: what delivery calls, a method value, or the number -1 (set from the event name by
    // the game's preparation, or by a script). Key records are not collected objects: their owners
    // (the sequence, or the struct of a key a script made) mark it.
    RValue event = RValue_MakeReal(-1);
    bool eventBound = false; // the event name was looked up (or a script set the event)
    std::vector<std::string> messages;

    SequenceKey() = default;
    ~SequenceKey();
    SequenceKey(SequenceKey&& other) noexcept;
    SequenceKey& operator=(SequenceKey&& other) noexcept;
    SequenceKey(const SequenceKey&) = delete;
    SequenceKey& operator=(const SequenceKey&) = delete;
};

struct SequenceKeyframe
{
    float frame = 0.0f;
    float length = 0.0f;
    bool stretch = false;
    bool disabled = false;
    std::vector<SequenceKey> channels; // one per channel number
    int32_t scriptId = 0;              // names the key for script structs (0: not handed out yet)

    // The key of that channel, or null.
    const SequenceKey* Channel(int32_t channel) const;
    const SequenceKey* First() const { return channels.empty() ? nullptr : &channels.front(); }
    SequenceKey* First() { return channels.empty() ? nullptr : &channels.front(); }
};

// Greys the moment methods held by the keys of a store / of one keyframe (their owner's marking).
void SequenceKeys_MarkEvents(const SequenceKeyframeStore& store);
void SequenceKeyframe_MarkEvents(const SequenceKeyframe& keyframe);
// Reports the moment methods of a keyframe to the object that now holds it (the write barrier).
void SequenceKeyframe_AttachEvents(const SequenceKeyframe& keyframe, ZVObjectBase* owner);
// Makes the moment key's method from its event name once (the method value of the function that
// the name names, else -1); keys a script set keep theirs.
void SequenceKey_BindEvent(SequenceKey* key, ZVObjectBase* owner);

// The keyframes of a track or of a sequence's event list, in frame order. One keyframe may be held
// by several stores (a script gave it to more than one list): edits through any of them show in all.
class SequenceKeyframeStore
{
public:
    using KeyRef = std::shared_ptr<SequenceKeyframe>;

    // Inserts in frame order; false (nothing added) when a key has exactly that frame.
    bool Add(SequenceKeyframe&& key);
    int32_t Count() const { return static_cast<int32_t>(m_keys.size()); }
    // Changes each time a key is added or changed (cached samples of the keys are then rebuilt),
    // including changes made through another store that shares one of its keys.
    int32_t Version() const { return m_holdsShared ? m_version + s_sharedEdits : m_version; }
    void MarkChanged() { ++m_version; }
    // After an edit of the key: every store that shares it sees a new version.
    static void NoteEdit(const SequenceKeyframe* key, const SequenceKeyframeStore* through);
    // Takes every key out (the store is then empty) / puts these keys in, in frame order.
    std::vector<KeyRef> TakeAll();
    void Replace(std::vector<KeyRef>&& keys);
    // The store's reference to one of its keys (null when the key is not in it).
    KeyRef Share(const SequenceKeyframe* key) const;
    const SequenceKeyframe* At(int32_t index) const
    {
        return index >= 0 && index < Count() ? m_keys[static_cast<size_t>(index)].get() : nullptr;
    }
    SequenceKeyframe* At(int32_t index)
    {
        return index >= 0 && index < Count() ? m_keys[static_cast<size_t>(index)].get() : nullptr;
    }
    // The key whose window holds the position in a sequence of `length` frames, or -1.
    int32_t FindAt(float position, float length) const;
    // The length of key i: its own, or for a stretched key up to the next key (the sequence end
    // for the last); 0 outside the store.
    float LengthOf(int32_t index, float length) const;
    // Calls fn(index) for every key whose frame lies in [from, to) (from <= to) or (to, from]
    // when moving backwards (from > to).
    template <class Fn>
    void ForEachPassed(float from, float to, Fn fn) const
    {
        for (int32_t i = 0; i < Count(); ++i) {
            const float frame = m_keys[static_cast<size_t>(i)]->frame;
            if (from <= to ? (frame >= from && frame < to) : (frame <= from && frame > to))
                fn(i);
        }
    }

private:
    bool InWindow(int32_t index, float position) const;
    std::vector<KeyRef> m_keys;
    int32_t m_version = 0;
    bool m_holdsShared = false; // some key was shared with another store when the keys were put in
    static inline int32_t s_sharedEdits = 0;
};

struct SequenceTrack
{
    explicit SequenceTrack(int32_t type);
    ~SequenceTrack();
    SequenceTrack(const SequenceTrack&) = delete;
    SequenceTrack& operator=(const SequenceTrack&) = delete;

    bool HasKeys() const;
    // The track named by the link tag (looked up by id on first use), or null.
    SequenceTrack* LinkedTrack();
    // The store read for this track: the last track of the link chain (cut at the depth
    // limit, and at a chain that loops back), else the own store. Null for tracks without keys.
    SequenceKeyframeStore* LinkedStore();
    int32_t LinkedKeyframeCount() { return LinkedStore() != nullptr ? LinkedStore()->Count() : 0; }

    int32_t id;
    int32_t type;
    std::string name;
    int32_t parameterId = 0;
    int32_t traits = 0;
    bool parameterFlag = false;
    int32_t interpolation = 0;
    int32_t maskTrackId = -1; // clip-mask tracks: the mask and subject tracks by id (-1 none)
    int32_t subjectTrackId = -1;
    bool linked = false;
    int32_t linkId = -1;
    SequenceTrack* link = nullptr;
    bool invisible = false;
    bool disabled = false;
    std::vector<CAnimCurve*> ownedCurves; // in the curve table
    // A track a script made belongs to its struct until a "tracks" write puts it in a list; a
    // clip-mask track that names such a track as mask or subject keeps that struct alive.
    ZVObjectBase* scriptOwner = nullptr;
    SequenceTrack* parent = nullptr;
    std::vector<std::unique_ptr<SequenceTrack>> children;
    SequenceKeyframeStore store;
};

// Greys, for the collector, the structs that own the mask and subject tracks named by the track
// when it is a clip-mask track, and by the clip-mask tracks below it. With a holder, they are
// reported to it through the write barrier instead (the track has just been stored in it).
void SequenceTrack_MarkHeld(const SequenceTrack& track, ZVObjectBase* holder = nullptr, int32_t depth = 0);

// The clip-mask tracks that name the track, or a track below it, as their mask or subject
// (outside the track's own tree).
std::vector<SequenceTrack*> SequenceTrack_NamedBy(const SequenceTrack& track);

// The track type of a data-file type name (after the two prefix characters), 0 for none.
int32_t SequenceTrack_TypeFromName(const char* name);
// The parameter id that a track name selects (case ignored), 0 for other names.
int32_t SequenceTrack_ParameterIdFromName(const char* name);
// The live track of an id, or null.
SequenceTrack* SequenceTrack_Find(int32_t id);
// The number that the next track made gets.
int32_t SequenceTrack_NextId();

// A sequence is a script struct: its event properties ("event_create" ... "event_broadcast_message")
// hold -1 or a method that runs with a playing instance as self.
class CSequence : public CSequenceBaseClass
{
public:
    CSequence();
    CSequence(const CSequence&) = delete;
    // Marks, besides its own properties, the moment methods of its moment keys.
    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    CSequence& operator=(const CSequence&) = delete;

    int32_t index = 0;
    std::string name;
    int32_t playbackMode = SEQ_PLAY_ONESHOT;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0; // 0 frames per second, else frames per game frame
    float length = 0.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    float volume = 1.0f;
    bool fromDataFile = false;
    SequenceKeyframeStore messages;
    SequenceKeyframeStore moments;
    std::vector<std::unique_ptr<SequenceTrack>> tracks;
    int32_t eventScriptCount = 0;
    std::unordered_map<int32_t, int32_t> eventScripts; // event index -> callable id
};

// Reads one sequence record at the cursor into the sequence; false when the cursor failed.
bool Sequence_LoadFromData(CSequence* sequence, SequenceCursor* cursor);

// Binds the moment keys of every sequence to the functions their event names name (game
// preparation, once the scripts are known); a name that names nothing binds nothing. True.
bool Sequence_BindScripts();

// ---- The sequence table ------------------------------------------------------------------------

CSequence* Sequence_Create();
CSequence* Sequence_Get(int32_t index);
bool Sequence_Exists(int32_t index);
int32_t Sequence_FindByName(const char* name);
int32_t Sequence_Count();
// The number of slots (live or empty): indices run below it.
int32_t Sequence_SlotCount();
int32_t Sequence_DataFileCount();
// Removes and deletes the sequence of the index; false for none.
bool Sequence_Destroy(int32_t index);
// Whether the sequence object is in the table.
bool Sequence_Contains(const CSequence* sequence);
void Sequence_FreeAll();

// The SEQN reader: every count, offset and text is checked; a damaged chunk is reported on the
// debug console, leaves the table empty and answers false.
bool Sequence_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Sequence_RegisterChunkReaders();
