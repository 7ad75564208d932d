/*
 * Plays the sequences placed in a room. Each game step moves the head of every running instance,
 * evaluates the sequence's track tree into a kept tree of nodes, moves the object instances and
 * sounds that hang on it, and queues the keys the head passed. The messages and moments are
 * delivered once all elements have been walked, so their scripts run outside that walk. The set-up
 * walk and the evaluation share one stack of pointers, whose whole content is the map key of a
 * driven instance or sound; both must push the same objects in the same order. An instance is set
 * up with its element, gets its driven instances and emitters on its first step, and is destroyed
 * when the element is torn down.
 */
#include "Sequence/Sequence_Instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Call.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Code/Code_EventData.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Cursor.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Script.h"
#include "Sound/Audio_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Clock.h"
#include "Code/DsContainers.h"
#include "Support/Support_Matrix.h"

namespace {

// Indexed by instanceIndex. A destroyed instance leaves a null slot behind, so the indices of the
// others stay valid and readers must expect null.
std::vector<CSequenceInstance*> s_instances;
// The path to the key being walked: sequence, track, keyframe, key channel, then the nested
// sequence, its track and so on. One key reached through two different parents gives two paths,
// and so two separate entries in the driven and audio maps.
std::vector<const void*> s_evalStack;

// A passed message key's texts, copied when queued: scripts that run before the delivery may
// rewrite the store that held the key.
struct QueuedMessage
{
    std::vector<std::string> messages;
    int32_t elementId;
};
// A passed moment key, found again in its sequence's moment store at delivery (an earlier moment
// may end the instance, destroy the sequence or rewrite its keys).
struct QueuedMoment
{
    const SequenceKeyframe* key; // compared with the store's keys, never read before found there
    // An index and not a pointer, so that an instance destroyed before the delivery is found
    // missing.
    int32_t instanceIndex;
    const CSequence* sequence;
};
// Filled by Sequence_UpdateRoom, which clears it before its walk and delivers it after the walk.
std::vector<QueuedMessage> s_messageQueue;
// Filled by Sequence_QueueSpriteMessages and emptied by Sequence_DeliverSpriteMessages.
// Sequence_UpdateRoom leaves it alone, so what is waiting here outlives the room's update.
std::vector<QueuedMessage> s_spriteMessageQueue;
std::vector<QueuedMoment> s_momentQueue;

// Pushes for the lifetime of a scope.
class StackScope
{
public:
    explicit StackScope(const void* object) { SeqEvalStack_Push(object); }
    // Also runs on an early return or continue, which keeps the path in step with the walk.
    // Copying is deleted because a copy would pop a second time.
    ~StackScope() { SeqEvalStack_Pop(); }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;
};

} // namespace

// ---- Instances ---------------------------------------------------------------------------------

CSequenceInstance::CSequenceInstance() : CSequenceBaseClass(SEQ_KIND_INSTANCE)
{
    SequenceInstance_SetupScriptClass(this);
}

// Releases the sounds only; the driven instances are let go earlier, in SequenceInstance_Destroy.
// Running after PrepareFree does no harm, since released entries are marked with emitter -1.
CSequenceInstance::~CSequenceInstance() { ReleaseAudio(); }

void CSequenceInstance::PrepareFree() { ReleaseAudio(); }

// Lets go of the object instances under this sequence. Those the sequence made itself (owned) are
// destroyed with their events; one supplied from outside as a replacement is only unhooked and
// lives on.
void CSequenceInstance::ReleaseDrivenInstances()
{
    for (auto& [path, entry] : driven) {
        if (entry.instanceId < 0)
            continue;
        if (CInstance* instance = Instance_Lookup(entry.instanceId)) {
            // Unhooked before the destroy call, so that events run by it already see an instance
            // outside any sequence, and a surviving instance keeps no pointer to this object.
            instance->m_instanceFlags &= ~INSTANCE_IN_SEQUENCE;
            instance->m_sequenceInstance = nullptr;
            if (entry.owned && !instance->IsDestroyed())
                Instance_DestroyWithEvents(reinterpret_cast<ZVObjectBase*>(instance));
        }
        // Marks the entry as released: a second call skips it, and DrivenInstanceAtStack answers
        // -1 for its path.
        entry.instanceId = -1;
    }
}

// Stops each voice before freeing the emitter it plays on. The entries stay in the map with -1 in
// both fields, which makes a repeated call do nothing.
void CSequenceInstance::ReleaseAudio()
{
    for (auto& [path, entry] : audio) {
        if (entry.emitter < 0)
            continue;
        if (entry.voice >= 0)
            Audio_StopSound(entry.voice);
        Audio_FreeEmitter(entry.emitter);
        entry.voice = -1;
        entry.emitter = -1;
    }
}

// Mode 0 lets the driven instances go, mode 1 ties them to this sequence instance, and any other
// mode raises the flag but leaves them without a sequence pointer.
void CSequenceInstance::SetDrivenInstancesControl(int32_t mode)
{
    for (auto& [path, entry] : driven) {
        CInstance* instance = entry.instanceId >= 0 ? Instance_Lookup(entry.instanceId) : nullptr;
        if (instance == nullptr)
            continue;
        if (mode == 0) {
            instance->m_instanceFlags &= ~INSTANCE_IN_SEQUENCE;
            instance->m_sequenceInstance = nullptr;
        } else {
            instance->m_instanceFlags |= INSTANCE_IN_SEQUENCE;
            instance->m_sequenceInstance = mode == 1 ? this : nullptr;
            // Tells the collector about the new reference from the driven instance to this object.
            // Mode 1 alone stores one.
            if (mode == 1)
                GC_WriteBarrier(reinterpret_cast<ZVObjectBase*>(instance), this);
        }
    }
}

// Sounds are paused and not stopped, so Resume can carry on with the same voices. The driven
// instances are handed back to their own control meanwhile.
void CSequenceInstance::Pause()
{
    paused = true;
    for (auto& [path, entry] : audio)
        if (entry.voice >= 0)
            Audio_PauseSound(entry.voice);
    SetDrivenInstancesControl(0);
}

void CSequenceInstance::Resume()
{
    // Without this test, voices could be resumed on an instance that was never paused. The driven
    // instances are not taken back here; EvaluateInstanceTrack hooks them again on the next
    // evaluation.
    if (!paused)
        return;
    paused = false;
    for (auto& [path, entry] : audio)
        if (entry.voice >= 0)
            Audio_ResumeSound(entry.voice);
}

// Answers for whatever path is on the evaluation stack at the moment of the call, so the caller
// must have pushed the complete path down to the key channel. Gives -1 for an unknown path or a
// released instance.
int32_t CSequenceInstance::DrivenInstanceAtStack() const
{
    const auto found = driven.find(s_evalStack);
    return found != driven.end() ? found->second.instanceId : -1;
}

// The new instance has a table index but no sequence yet; the caller fills in sequenceIndex, as
// Sequence_SetUpElement does.
CSequenceInstance* SequenceInstance_Create()
{
    auto* instance = new CSequenceInstance();
    instance->instanceIndex = Sequence_EnterIntoTable(&s_instances, instance);
    return instance;
}

// Gives null for -1, for an index past the table and for a destroyed instance. Code that runs
// events can therefore keep the index and ask again afterwards.
CSequenceInstance* SequenceInstance_Get(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_instances.size() ? s_instances[static_cast<size_t>(index)]
                                                                         : nullptr;
}

// Nodes hold raw pointers to their tracks, so they have to go when the tracks do. Acquire makes
// new ones on the next evaluation.
void SequenceInstance_ForgetNodes()
{
    for (CSequenceInstance* instance : s_instances)
        if (instance != nullptr)
            instance->nodes.clear();
}

// The driven instances go first, while this instance is still in the table, because their destroy
// events may run scripts. Only then are the sounds freed and the slot emptied.
void SequenceInstance_Destroy(CSequenceInstance* instance)
{
    if (instance == nullptr)
        return;
    instance->ReleaseDrivenInstances();
    instance->ReleaseAudio();
    const auto slot = std::find(s_instances.begin(), s_instances.end(), instance);
    // The slot is emptied and not erased; erasing it would shift the indices that elements and
    // queued moments hold.
    if (slot != s_instances.end())
        *slot = nullptr;
    instance->instanceIndex = -1;
    // With the collector on, dropping the root leaves the freeing to it, as scripts may still
    // refer to the object. Otherwise the memory is released here.
    if (g_GCEnabled)
        GC_RemoveRoot(instance);
    else
        delete instance;
}

void SequenceInstance_DestroyAll()
{
    // Slots already null are passed on as they are, since SequenceInstance_Destroy ignores null.
    for (CSequenceInstance* instance : s_instances)
        SequenceInstance_Destroy(instance);
    s_instances.clear();
}

// ---- The evaluation stack ----------------------------------------------------------------------

void SeqEvalStack_Push(const void* object) { s_evalStack.push_back(object); }
void SeqEvalStack_Pop()
{
    // A pop on an empty stack is ignored and does not reach vector's undefined behaviour.
    if (!s_evalStack.empty())
        s_evalStack.pop_back();
}
int32_t SeqEvalStack_Depth() { return static_cast<int32_t>(s_evalStack.size()); }

double Sequence_FrameRate()
{
    // Callers divide a speed in frames per second by this, so a clock without a usable rate must
    // not give 0; 30 is used instead.
    const double fps = g_GameClock.GetFps();
    return fps > 0.0 ? fps : 30.0;
}

// ---- Head arithmetic ---------------------------------------------------------------------------

void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped)
{
    // With no sequence all outputs stay as they were. The wrapped flag is raised below but not
    // cleared, so callers pass it in as false.
    if (sequence == nullptr)
        return;
    *finished = false;
    const float length = sequence->length;
    float h = *head;
    switch (sequence->playbackMode) {
    case SEQ_PLAY_ONESHOT:
        // The head is held at the ends, but playback finishes only when it moves outwards. With
        // length 60, head 61 going forwards becomes 60 and finishes, while a head at 0 going
        // forwards has merely started.
        if (h <= 0.0f) {
            h = 0.0f;
            if (*direction < 0.0f)
                *finished = *wrapped = true;
        } else if (h >= length) {
            h = length;
            if (*direction > 0.0f)
                *finished = *wrapped = true;
        }
        break;
    case SEQ_PLAY_LOOP:
        // Written as a negation so that a head that is not a number enters the branch too. The
        // length itself is outside the range: with length 60, head 60 becomes 0 and head 63
        // becomes 3.
        if (!(h >= 0.0f && h < length)) {
            *wrapped = true;
            h = SafeFMod(h, length);
        }
        break;
    case SEQ_PLAY_PINGPONG:
        if (!(h >= 0.0f && h < length)) {
            // A head below 0 is mirrored first: -2 becomes 2, which lies in an even pass, so the
            // direction turns forwards.
            if (h < 0.0f)
                h = -h;
            const float r = SafeFMod(h, length);
            // Counts the whole passes. Even ones run forwards and odd ones backwards: with length
            // 60, head 63 is in pass 1 with 3 left over, giving 57 and direction -1, and head 125
            // is in pass 2, giving 5 and direction 1.
            const float quotient = length > 0.0f ? std::trunc(h / length) : 0.0f;
            const bool even = std::fmod(quotient, 2.0f) == 0.0f;
            h = even ? r : length - r;
            *direction = even ? 1.0f : -1.0f;
            *wrapped = true;
        }
        break;
    default: break;
    }
    // A head that is not a number (damage, a script's division by 0) starts over.
    *head = std::isfinite(h) ? h : 0.0f;
}

// ---- Parameter tracks --------------------------------------------------------------------------

namespace {

// One point of a parameter's course: x is a frame of the sequence. LookUp searches a row by
// halving, so its samples must lie in rising x.
struct Sample
{
    float x, value;
};

// The sample rows of the parameter tracks, built from their keys on demand.
struct TrackRows
{
    // The store version the rows were built from. Any difference throws away all rows of the
    // track.
    int32_t version = -1;
    int32_t trackId = -1; // rows of a freed track are not reused by one made at its address
    // Index is the channel: for a colour 0 is alpha, then red, green and blue; for a two-part
    // parameter 0 is x and 1 is y.
    std::vector<std::vector<Sample>> rows;
};
std::map<const SequenceTrack*, TrackRows> s_rows;

// Takes one part of a packed colour as 0 to 1. For 0xFF000080, row 0 (alpha) gives 1.0 and row 1
// (red, the lowest byte) gives 128/255, about 0.5. Rows outside 0 to 3 give 0.
float ColourByte(uint32_t colour, int32_t row)
{
    static const int kShift[4] = {24, 0, 8, 16}; // alpha, red, green, blue
    return row >= 0 && row < 4 ? static_cast<float>((colour >> kShift[row]) & 0xFF) / 255.0f : 0.0f;
}

// Turns the keys of one channel into samples. A plain key gives its value at its start and, when
// it lasts longer, again at its end, so that interpolation does not ramp during the hold. A curve
// key gives the curve's own samples spread over the key's span.
void BuildRow(const SequenceTrack& track, const SequenceKeyframeStore& store, int32_t row, float length,
              std::vector<Sample>* out)
{
    out->clear();
    const bool colour = track.type == SEQ_TRACK_COLOUR;
    for (int32_t k = 0; k < store.Count(); ++k) {
        const SequenceKeyframe& key = *store.At(k);
        const SequenceKey* data = key.Channel(row);
        // A key without data for this channel still counts if its first channel is a curve, since
        // one curve can feed several rows. Otherwise the key adds nothing to this row.
        if (data == nullptr) {
            const SequenceKey* first = key.First();
            if (first == nullptr || (first->curveIndex == -1 && first->embeddedCurve == nullptr))
                continue;
            data = first;
        }
        const bool last = k + 1 == store.Count();
        // The 0 for the last key is a filler; the uses below test for the last key first.
        const float next = last ? 0.0f : store.At(k + 1)->frame;
        if (data->curveIndex != -1 || data->embeddedCurve != nullptr) {
            // A stretched curve fills the time up to the next key. With keys at 10 and 30 the span
            // is 20, so a curve sample at x 0.5 lands on frame 20. If the next key starts no later
            // than this one, the key's own length is used instead.
            float span = key.length;
            if (key.stretch)
                span = last ? length + 1.0f - key.frame : (key.frame < next ? next - key.frame : key.length);
            if (key.stretch && last && length + 1.0f <= 0.0f)
                continue;
            CAnimCurve* curve = data->embeddedCurve != nullptr ? data->embeddedCurve : AnimCurve_Get(data->curveIndex);
            if (curve == nullptr) {
                g_DebugConsole->Output("Could not find anim curve.\n");
                continue;
            }
            if (curve->channels.empty())
                continue;
            // Rows beyond the curve's channels use its last one, so a curve with a single channel
            // drives both x and y.
            CAnimCurveChannel* channel = curve->channels[static_cast<size_t>(
                std::min<int32_t>(row, static_cast<int32_t>(curve->channels.size()) - 1))];
            if (channel->NeedsResample())
                channel->RebuildSamples();
            for (const auto& sample : channel->samples)
                out->push_back({key.frame + sample.x * span, sample.value});
            continue;
        }
        const float value = colour ? ColourByte(data->colour, row) : data->value;
        out->push_back({key.frame, value});
        // Decides where a held value ends. With stretched keys at 10 and 20, a real track gets the
        // old value at 10 and again at 20, so it jumps at 20; a colour track gets it at 10 and 19
        // and can blend during the last frame.
        const float hold = colour ? 1.0f : 0.0f;
        // A key no longer than one frame yields a single sample, so an interpolating track runs
        // from it straight towards the next key.
        if (!key.stretch) {
            if (key.length > 1.0f)
                out->push_back({key.frame + key.length - hold, value});
        } else if (!last) {
            // With the next key one frame away or less, there is no room for a hold and the second
            // sample is left out.
            if (next > key.frame + 1.0f)
                out->push_back({next - hold, value});
        } else if (length + 1.0f - key.frame > 1.0f) {
            out->push_back({length + 1.0f, value});
        }
    }
}

// Returns the cached samples of a channel, building them and the rows before it on first use; null
// when the track has no keys. The pointer holds only until a later call rebuilds this track's rows
// or adds a higher one.
const std::vector<Sample>* Row(const SequenceTrack& track, int32_t row, float length)
{
    const SequenceKeyframeStore* store = const_cast<SequenceTrack&>(track).LinkedStore();
    if (store == nullptr || store->Count() == 0)
        return nullptr;
    TrackRows& rows = s_rows[&track];
    // The id is compared as well as the version, because a new track may sit at the address of a
    // freed one with the same version number.
    if (rows.version != store->Version() || rows.trackId != track.id) {
        rows.rows.clear();
        rows.version = store->Version();
        rows.trackId = track.id;
    }
    if (static_cast<int32_t>(rows.rows.size()) <= row) {
        const size_t built = rows.rows.size();
        rows.rows.resize(static_cast<size_t>(row) + 1);
        for (size_t r = built; r < rows.rows.size(); ++r)
            BuildRow(track, *store, static_cast<int32_t>(r), length, &rows.rows[r]);
    }
    return &rows.rows[static_cast<size_t>(row)];
}

// Reads a row at frame x. Outside the samples the nearest end value holds, so false means the row
// is empty and not that x is out of range.
bool LookUp(const SequenceTrack& track, int32_t row, float x, float length, float* value)
{
    const std::vector<Sample>* samples = Row(track, row, length);
    if (samples == nullptr || samples->empty())
        return false;
    const std::vector<Sample>& s = *samples;
    if (x < s.front().x) {
        *value = s.front().value;
        return true;
    }
    if (x > s.back().x) {
        *value = s.back().value;
        return true;
    }
    // Finds the first sample after x; the one before it is in force. Where two samples share an x,
    // this picks the later one, which makes a new key win over the end of the one before it.
    const auto after = std::upper_bound(s.begin(), s.end(), x, [](float p, const Sample& q) { return p < q.x; });
    const size_t c = static_cast<size_t>(after - s.begin()) - 1;
    // Interpolation 0 holds the earlier sample. Otherwise the two neighbours are blended: with
    // samples (10, 0) and (20, 1), x 15 gives t 0.5 and the value 0.5.
    if (track.interpolation != 0 && c + 1 < s.size()) {
        const float span = s[c + 1].x - s[c].x;
        const float t = span > 0.0f ? (x - s[c].x) / span : 0.0f;
        *value = (1.0f - t) * s[c].value + t * s[c + 1].value;
    } else {
        *value = s[c].value;
    }
    return true;
}

// The value of a parameter track's row, through its link chain; false when it yields nothing.
bool EvaluateChannel(const SequenceTrack& track, int32_t row, float head, float length, float* value)
{
    if (track.disabled)
        return false;
    // A colour needs all four rows and ignores the row asked for. The result is the packed
    // colour's bit pattern placed in the float, not a number, so it must be read back with
    // PackedOf and not used in arithmetic.
    if (track.type == SEQ_TRACK_COLOUR) {
        float channels[4];
        for (int32_t r = 0; r < 4; ++r)
            if (!LookUp(track, r, head, length, &channels[r]))
                return false;
        // Clamps to 0 to 1 and cuts off the fraction: 0.5 gives 127. A value that is not a number
        // fails the comparison and gives 0.
        auto byte = [](float v) { return v > 0.0f ? static_cast<uint32_t>(std::min(v, 1.0f) * 255.0f) : 0u; };
        *value = 0.0f;
        // Rows are ordered alpha, red, green, blue, while the packed form has red lowest and alpha
        // highest. Opaque red comes out as 0xFF0000FF.
        const uint32_t packed = byte(channels[1]) | byte(channels[2]) << 8 | byte(channels[3]) << 16 |
                                byte(channels[0]) << 24;
        std::memcpy(value, &packed, 4);
        return true;
    }
    return LookUp(track, row, head, length, value);
}

// The counterpart of the copy in EvaluateChannel: it takes the bits as they are, where a cast
// would convert the value.
uint32_t PackedOf(float value)
{
    uint32_t packed;
    std::memcpy(&packed, &value, 4);
    return packed;
}

// The integral of row 0 of a real track between two frames (the key position under an image
// speed track); false when the row has no samples.
bool IntegrateRow(const SequenceTrack& track, float from, float to, float length, float* out)
{
    const std::vector<Sample>* samples = Row(track, 0, length);
    if (track.disabled || samples == nullptr || samples->empty())
        return false;
    const std::vector<Sample>& s = *samples;
    // No time passed, or the head stands before the start: the position is 0 and counts as found.
    if (to - from <= 0.0f) {
        *out = 0.0f;
        return true;
    }
    if (s.size() == 1) {
        *out = std::max(0.0f, s[0].value * (to - from));
        return true;
    }
    // The stretch before the first sample runs at the first value, matching what LookUp gives
    // there.
    double sum = s[0].value * std::max(0.0f, std::min(s[0].x, to) - from);
    for (size_t i = 1; i < s.size(); ++i) {
        // Cuts each pair of samples to the part inside the asked range; pairs wholly outside give
        // a length of 0 or less and are skipped.
        const float a = std::max(s[i - 1].x, from), b = std::min(s[i].x, to);
        const float m = b - a;
        if (m <= 0.0f)
            continue;
        // Adds the area under a sloping piece. Samples (0, 1) and (10, 3) from 0 to 5: k is 0.2,
        // start 1 and m 5, giving 2.5 + 5 = 7.5. Without interpolation the same range gives 5.
        if (track.interpolation == 1 && s[i].x > s[i - 1].x) {
            const float k = (s[i].value - s[i - 1].value) / (s[i].x - s[i - 1].x);
            const float start = s[i - 1].value + k * (a - s[i - 1].x);
            sum += k / 2.0f * m * m + start * m;
        } else {
            sum += s[i - 1].value * m;
        }
    }
    // Beyond the last sample its value goes on. The total is held at 0 or above, so negative
    // speeds do not give a position before the key's start.
    if (to > s.back().x)
        sum += s.back().value * (to - std::max(s.back().x, from));
    *out = std::max(0.0f, static_cast<float>(sum));
    return true;
}

// Writes red, green, blue and alpha to out[0] to out[3], lowest byte first.
void UnpackColour(uint32_t packed, float* out)
{
    for (int32_t i = 0; i < 4; ++i)
        out[i] = static_cast<float>((packed >> (8 * i)) & 0xFF) / 255.0f;
}

// Reads the parameter tracks directly under a track into its node. setMask notes which parameters
// were set in this evaluation, bit n for parameter n (14 gives 0x4000), and CombineWithParent and
// EvaluateInstanceTrack go by it. appliedOnce remembers flagged parameters that are not to be read
// again.
void EvaluateParameters(const SequenceTrack& track, float head, float length, TrackNode* node, uint32_t parentMask)
{
    // Bit 16, the origin, is dropped from what may stay applied. The origin is set back to 0 just
    // below, so a flagged origin track has to be read on every evaluation or its value would be
    // lost.
    const uint32_t p = parentMask & ~0x10000u;
    uint32_t applied = p & node->appliedOnce;
    node->appliedOnce = applied;
    node->originX = node->originY = 0.0f;
    node->setMask = 0;
    node->explicitBits &= 3; // the script's origin bits stay
    for (const auto& sub : track.children) {
        const SequenceTrack& s = *sub;
        if (s.type < SEQ_TRACK_REAL || s.type > SEQ_TRACK_STRING || s.disabled)
            continue;
        const int32_t id = s.parameterId;
        // The remainder keeps the shift below 32, as a larger shift is undefined.
        const uint32_t bit = 1u << (static_cast<uint32_t>(id) % 32u);
        // A flagged track is read once; after that the node keeps its present value while the bit
        // stays in appliedOnce. It also gives way to a track that has already set the same
        // parameter in this evaluation.
        if (s.parameterFlag) {
            if ((applied & bit) != 0 || (node->setMask & bit) != 0)
                continue;
            applied |= bit;
        } else {
            applied &= ~bit;
        }
        float v = 0.0f;
        const bool real = s.type == SEQ_TRACK_REAL;
        switch (id) {
        case 5:
        case 6:
        case 7:
            if (!real)
                break;
            if (EvaluateChannel(s, 0, head, length, &v))
                (id == 5 ? node->gain : id == 6 ? node->pitch : node->falloff) = v;
            // Raised even if the track gave no value: the node's earlier value then counts as its
            // own when combined with the parent's.
            node->setMask |= id == 5 ? 0x20u : id == 6 ? 0x40u : 0x80u;
            break;
        case 8:
        case 19:
            if (EvaluateChannel(s, 0, head, length, &v))
                node->rotation = v;
            // Parameters 8 and 19 both mean the rotation, so either one raises both bits. The
            // colour factors 10 and 20 are paired in the same way below.
            node->setMask |= 0x80100u;
            break;
        case 9:
        case 10:
        case 20: {
            const bool addition = id == 9;
            // The starting colour changes nothing when no colour can be read: 0 is added, white is
            // multiplied by 1.
            uint32_t packed = addition ? 0u : 0xFFFFFFFFu;
            if (s.type == SEQ_TRACK_COLOUR && EvaluateChannel(s, 0, head, length, &v))
                packed = PackedOf(v);
            UnpackColour(packed, addition ? node->add : node->multiply);
            node->setMask |= addition ? 0x200u : 0x100400u;
            break;
        }
        case 14:
        case 15:
        case 16: {
            float* fx = id == 14 ? &node->x : id == 15 ? &node->scaleX : &node->originX;
            float* fy = id == 14 ? &node->y : id == 15 ? &node->scaleY : &node->originY;
            // Row 0 is x and row 1 is y. A row without samples leaves that half of the pair as it
            // was.
            if (EvaluateChannel(s, 0, head, length, &v))
                *fx = v;
            if (EvaluateChannel(s, 1, head, length, &v))
                *fy = v;
            node->setMask |= id == 14 ? 0x4000u : id == 15 ? 0x8000u : 0x10000u;
            break;
        }
        case 17:
            if (!real)
                break;
            if (EvaluateChannel(s, 0, head, length, &v))
                node->imageSpeed = v;
            // The bits from 4 upwards were cleared at the start and are raised again here, so they
            // say whether this evaluation set the image speed, image index, width or height.
            node->explicitBits |= 4;
            node->setMask |= 0x20000u;
            // -1 says that no position could be worked out. On graphic and instance tracks it is
            // replaced by the speed summed since the key began: a steady 0.5, a key at frame 10
            // and the head at 20 give 5.
            node->keyPosition = -1.0f;
            if (track.type == SEQ_TRACK_GRAPHIC || track.type == SEQ_TRACK_INSTANCE) {
                const SequenceKeyframeStore* store = const_cast<SequenceTrack&>(track).LinkedStore();
                const int32_t k = store != nullptr ? store->FindAt(head, length) : -1;
                float position = 0.0f;
                if (k >= 0 && IntegrateRow(s, store->At(k)->frame, head, length, &position))
                    node->keyPosition = position;
            }
            break;
        case 18:
            if (!real)
                break;
            if (EvaluateChannel(s, 0, head, length, &v))
                node->imageIndex = v;
            node->explicitBits |= 8;
            node->setMask |= 0x40000u;
            break;
        case 22:
        case 23:
            if (EvaluateChannel(s, 0, head, length, &v))
                (id == 22 ? node->width : node->height) = v;
            node->explicitBits |= id == 22 ? 0x10 : 0x20;
            node->setMask |= id == 22 ? 0x400000u : 0x800000u;
            break;
        default: break;
        }
    }
    // Bits the parent's mask does not allow are dropped, so those flagged tracks are read again
    // next time.
    node->appliedOnce = p & applied;
}

// The order is fixed: move the origin to 0, scale, rotate, then move to the position. Origin (8,
// 8), scale 2 and position (100, 50) put the point (8, 8) at (100, 50) and (16, 8) at (116, 50).
// Moving before scaling would scale the position as well.
void BuildNodeMatrix(TrackNode* node)
{
    float m[16], t[16];
    Matrix_SetIdentity(m);
    if (node->originX != 0.0f || node->originY != 0.0f) {
        m[12] = -node->originX;
        m[13] = -node->originY;
    }
    Matrix_SetIdentity(t);
    t[0] = node->scaleX;
    t[5] = node->scaleY;
    Matrix_Multiply(m, m, t);
    Matrix_BuildRotationZ(t, node->rotation);
    Matrix_Multiply(m, m, t);
    Matrix_SetIdentity(t);
    t[12] = node->x;
    t[13] = node->y;
    Matrix_Multiply(node->matrix, m, t);
}

// The parent's parameters combined into the node's (the groups the node did not set are taken
// over, the others combined).
void CombineWithParent(TrackNode* node, const TrackNode& parent)
{
    // Position, scale and rotation are not combined here, because the matrices carry them down the
    // tree.
    const uint32_t own = node->setMask, theirs = parent.setMask, onlyTheirs = theirs & ~own;
    // The union lets deeper nodes see what was set anywhere above them. An instance track inside a
    // moved group is thereby repositioned, though it has no position track of its own.
    node->setMask = own | theirs;
    auto group = [&](uint32_t bits, auto take, auto combine) {
        if (((own | theirs) & bits) == 0)
            return;
        // Set by the parent alone: copy. Set by both: combine. Set by the node alone: neither
        // branch runs and its own value stands. A gain of 0.5 under a parent's 0.8 becomes 0.4.
        if ((onlyTheirs & bits) != 0)
            take();
        else if ((theirs & bits) != 0)
            combine();
    };
    group(
        0x100400u, [&] { std::copy(parent.multiply, parent.multiply + 4, node->multiply); },
        [&] {
            for (int i = 0; i < 4; ++i)
                node->multiply[i] *= parent.multiply[i];
        });
    // The added colour is summed where the other groups are multiplied, so 0 is its neutral value.
    group(
        0x200u, [&] { std::copy(parent.add, parent.add + 4, node->add); },
        [&] {
            for (int i = 0; i < 4; ++i)
                node->add[i] += parent.add[i];
        });
    group(
        0x20u, [&] { node->gain = parent.gain; }, [&] { node->gain *= parent.gain; });
    group(
        0x40u, [&] { node->pitch = parent.pitch; }, [&] { node->pitch *= parent.pitch; });
    group(
        0x80u, [&] { node->falloff = parent.falloff; }, [&] { node->falloff *= parent.falloff; });
}

// ---- Evaluation --------------------------------------------------------------------------------

struct EvalContext
{
    // The element and the layer may be null, which EvaluateInstanceTrack tests for; the instance
    // is used without a test.
    CLayerSequenceElement* element;
    CLayer* layer;
    CSequenceInstance* instance;
};

bool IsParameterTrack(int32_t type) { return type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING; }

// Nodes are kept from step to step by position, which preserves their values and applied bits.
// Each is allocated separately, so growing the list does not move a node that children point to as
// their parent.
TrackNode* Acquire(std::vector<std::unique_ptr<TrackNode>>* list, size_t position, TrackNode* parent)
{
    if (list->size() <= position) {
        list->resize(position + 1);
    }
    if ((*list)[position] == nullptr) {
        (*list)[position] = std::make_unique<TrackNode>();
        (*list)[position]->parent = parent;
    }
    return (*list)[position].get();
}

void EvaluateTracks(const EvalContext& ctx, const CSequence& sequence, std::vector<std::unique_ptr<TrackNode>>* nodes,
                    TrackNode* parentNode, float world[16], const std::vector<std::unique_ptr<SequenceTrack>>& tracks,
                    float head, float previousHead, float direction, bool force, int32_t depth);

// Finds the sprite under the head and adds its origin to the node's. This must come before
// BuildNodeMatrix, which uses that origin. Without a key under the head, or with a sprite that
// does not exist, resource stays -1.
void EvaluateGraphicTrack(TrackNode* node, SequenceTrack& track, float head, float length, bool evaluated)
{
    node->resource = -1;
    const SequenceKeyframeStore* store = track.LinkedStore();
    const int32_t k = store != nullptr ? store->FindAt(head, length) : -1;
    const SequenceKey* key = k >= 0 ? store->At(k)->First() : nullptr;
    if (key == nullptr || !Sprite_Exists(key->index))
        return;
    node->resource = key->index;
    // The origin is added only after EvaluateParameters has reset it; otherwise each further step
    // would add it once more. A half of the origin set by a script, bit 1 or 2, is left alone.
    if (evaluated) {
        const CSprite* sprite = Sprite_FindByIndex(key->index);
        if ((node->explicitBits & 1) == 0)
            node->originX += static_cast<float>(sprite->m_originX);
        if ((node->explicitBits & 2) == 0)
            node->originY += static_cast<float>(sprite->m_originY);
    }
}

// Goes through all keys and not just the one under the head, because the voice of a key that was
// left has to be stopped.
void EvaluateAudioTrack(const EvalContext& ctx, const CSequence& sequence, TrackNode* node, const float world[16],
                        SequenceTrack& track, float head, float previousHead, float direction)
{
    node->resource = -1;
    node->secondResource = -1;
    const SequenceKeyframeStore* store = track.LinkedStore();
    if (store == nullptr)
        return;
    CSequenceInstance* instance = ctx.instance;
    const float gain = instance->volume * node->gain * sequence.volume;
    int32_t active = store->FindAt(head, sequence.length);
    // With no active key the loop below stops every voice still playing, which is how a finished,
    // paused or invisible track falls silent.
    if (instance->finished || instance->paused || track.invisible)
        active = -1;
    for (int32_t k = 0; k < store->Count(); ++k) {
        const SequenceKeyframe* keyframe = store->At(k);
        StackScope keyScope(keyframe);
        for (const SequenceKey& key : keyframe->channels) {
            StackScope dataScope(&key);
            // The stack now holds the path under which SetUpAudioEmitters stored the entry. A
            // missing entry means no emitter was made, and the key stays silent.
            auto found = instance->audio.find(s_evalStack);
            if (found == instance->audio.end())
                continue;
            SequenceAudioEntry& entry = found->second;
            if (k == active) {
                bool start = entry.voice == -1;
                // Starts the voice afresh if the playback direction has turned, or if the head did
                // not advance in the voice's direction. A loop from frame 58 back to 2 gives (2 -
                // 58) * 1, below 0, so the sound restarts.
                if (!start &&
                    (entry.direction * direction <= 0.0f || (head - previousHead) * entry.direction <= 0.0f)) {
                    Audio_StopSound(entry.voice);
                    entry.voice = -1;
                    start = true;
                }
                if (start) {
                    entry.direction = static_cast<int32_t>(direction);
                    entry.voice = Audio_PlaySound(entry.emitter, key.index, key.mode == 0, 1.0);
                    // A result of 0 or less is taken as a failed start. Going back to -1 lets the
                    // next evaluation under this key try again.
                    if (entry.voice <= 0) {
                        entry.voice = -1;
                    } else {
                        // A voice started part-way through its key starts as far into the sound,
                        // counted from the key's end when the head runs backwards.
                        const float offset = entry.direction > 0
                                                 ? head - keyframe->frame
                                                 : std::max(0.0f, keyframe->frame + keyframe->length - 1.0f - head);
                        // Turns frames into time: 30 frames into the key at a rate of 60 give 0.5.
                        // A rate of 0 or less cannot be divided by, so the frame offset is passed
                        // on as it is.
                        const float rate = sequence.playbackSpeed * instance->speedScale;
                        Audio_SetTrackPos(entry.voice, rate > 0.0f ? offset / rate : offset);
                    }
                }
                // Refreshed on each evaluation and not just at the start, so a playing sound
                // follows changes of volume, pitch and position.
                if (entry.voice != -1) {
                    Audio_SetEmitterGain(entry.emitter, gain);
                    Audio_SetEmitterPitch(entry.emitter, node->pitch);
                    Audio_SetEmitterPosition(entry.emitter, world[12], world[13], 0.0f);
                }
                node->resource = entry.emitter;
                node->secondResource = entry.voice;
            } else if (entry.voice != -1) {
                Audio_StopSound(entry.voice);
                entry.voice = -1;
            }
        }
    }
}

void EvaluateInstanceTrack(const EvalContext& ctx, const CSequence& sequence, TrackNode* node, const float world[16],
                           SequenceTrack& track, float head)
{
    // Stays -4 when no living driven instance has its key under the head.
    node->resource = -4;
    const SequenceKeyframeStore* store = track.LinkedStore();
    if (store == nullptr)
        return;
    // Takes the combined matrix apart again, since an instance wants an angle and two scales. The
    // angle is turned into degrees with the sign reversed.
    float angle = std::atan2(world[1], world[0]) * -57.2957763671875f;
    float scaleX = std::sqrt(world[0] * world[0] + world[1] * world[1]);
    float scaleY = std::sqrt(world[4] * world[4] + world[5] * world[5]);
    // The lengths above are positive, so mirroring shows only as a negative determinant. An x
    // scale of -1 without rotation reads as an angle of -180; that differs from the node's 0, so
    // the angle becomes -360, a full turn, and scaleX -1. A y scale of -1 leaves the angle at 0
    // and negates scaleY.
    if (world[5] * world[0] - world[4] * world[1] < 0.0f) {
        if (std::fabs(angle - node->rotation) > 0.0001f) {
            angle -= 180.0f;
            scaleX = -scaleX;
        } else {
            scaleY = -scaleY;
        }
    }
    const int32_t active = store->FindAt(head, sequence.length);
    const uint32_t changed = ctx.element != nullptr ? ctx.element->overrides : 0u;
    const bool layerOffset = ctx.layer != nullptr && (ctx.layer->x != 0.0f || ctx.layer->y != 0.0f);
    // All keys are visited, because the instances of keys away from the head must be hidden.
    for (int32_t k = 0; k < store->Count(); ++k) {
        const SequenceKeyframe* keyframe = store->At(k);
        StackScope keyScope(keyframe);
        for (const SequenceKey& key : keyframe->channels) {
            StackScope dataScope(&key);
            auto found = ctx.instance->driven.find(s_evalStack);
            if (found == ctx.instance->driven.end())
                continue;
            SequenceDrivenEntry& entry = found->second;
            // Looked up by id every time: the instance's own events may have destroyed it.
            CInstance* driven = entry.instanceId >= 0 ? Instance_Lookup(entry.instanceId) : nullptr;
            if (driven == nullptr || driven->IsDestroyed())
                continue;
            // Hooked again on each evaluation, which restores the tie after Pause or a finish had
            // let the instance go.
            driven->m_instanceFlags |= INSTANCE_IN_SEQUENCE;
            driven->m_sequenceInstance = ctx.instance;
            GC_WriteBarrier(reinterpret_cast<ZVObjectBase*>(driven), ctx.instance);
            if (k != active) {
                driven->m_instanceFlags &= ~INSTANCE_VISIBLE;
                continue;
            }
            node->resource = driven->m_id;
            driven->m_instanceFlags |= INSTANCE_VISIBLE;
            // Position, angle and scale are written only if a track, the element or the layer
            // gives one. Otherwise the instance keeps what its own code has set.
            if ((node->setMask & 0x4000u) != 0 || (changed & 0x4000u) != 0 || layerOffset)
                driven->SetPosition(world[12], world[13]);
            if ((node->setMask & 0x80100u) != 0 || (changed & 0x80000u) != 0)
                driven->SetImageAngle(angle);
            if (((node->setMask | changed) & 0x8000u) != 0) {
                driven->SetImageXScale(scaleX);
                driven->SetImageYScale(scaleY);
            }
            if ((node->setMask & 0x20000u) != 0)
                driven->m_imageSpeed = node->imageSpeed;
            if ((node->setMask & 0x40000u) != 0)
                driven->SetImageIndex(node->imageIndex);
            // The create events wait until the key is first reached, when the position and the
            // other values are already in place. The mark is set before they run, so an event that
            // leads back here does not run them twice.
            if (!entry.createRun) {
                entry.createRun = true;
                const int32_t id = driven->m_id;
                Event_PerformForInstance(driven, driven, EVENT_PRECREATE, 0);
                // The first event may destroy the instance, so the kept id is looked up before the
                // pointer is used again.
                if (Instance_Lookup(id) == driven && !driven->IsDestroyed())
                    Event_PerformForInstance(driven, driven, EVENT_CREATE, 0);
            }
        }
    }
}

// The key span of a sequence-track key: its length, or up to the next key (the end for the last).
float KeySpan(const SequenceKeyframeStore& store, int32_t k, float length)
{
    // With stretched keys at 10 and 25, the first spans 15; a last key at 10 in a sequence of
    // length 60 spans 50.
    const SequenceKeyframe& key = *store.At(k);
    if (!key.stretch)
        return key.length;
    return k + 1 < store.Count() ? store.At(k + 1)->frame - key.frame : length - key.frame;
}

// Runs twice for each node. Pass 0, before the node's matrix is built, adds the nested sequence's
// origin; pass 1, with the world matrix ready, evaluates the nested tracks.
void EvaluateSequenceTrack(const EvalContext& ctx, const CSequence& sequence, TrackNode* node, float world[16],
                           SequenceTrack& track, float head, float previousHead, int32_t pass, bool force,
                           int32_t depth)
{
    node->resource = -1;
    node->secondResource = -1;
    const SequenceKeyframeStore* store = track.LinkedStore();
    if (store == nullptr)
        return;
    // Keys of nested sequences change on whole frames: at head 9.7 a key at frame 10 is not yet in
    // force.
    const int32_t k = store->FindAt(std::trunc(head), sequence.length);
    if (k < 0)
        return;
    const SequenceKeyframe* keyframe = store->At(k);
    const SequenceKey* key = keyframe->First();
    CSequence* nested = key != nullptr ? Sequence_Get(key->index) : nullptr;
    // A sequence met again inside itself is cut at the depth limit.
    if (nested == nullptr || depth + 1 >= kSequenceMaxDepth)
        return;
    // Key, channel and nested sequence are pushed in the order WalkKeys uses. Any other order
    // would give paths that match no stored entry.
    StackScope keyScope(keyframe);
    StackScope dataScope(key);
    StackScope nestedScope(nested);
    const float span = KeySpan(*store, k, sequence.length);
    if (!(keyframe->frame <= std::trunc(head) && std::trunc(head) < keyframe->frame + span))
        return;
    if (pass == 0) {
        // As with a sprite, the origin is added only after it was reset in this step, so that it
        // does not pile up.
        if (force) {
            if ((node->explicitBits & 1) == 0)
                node->originX += nested->originX;
            if ((node->explicitBits & 2) == 0)
                node->originY += nested->originY;
        }
        return;
    }
    node->secondResource = nested->index;
    float rate = 1.0f;
    // The head passed in already moves at the parent's speed, so for type 0 only the ratio is
    // applied: a nested speed of 30 under 60 moves half a frame for each parent frame. A parent
    // speed of 0 leaves the rate at 1.
    if (sequence.playbackSpeed != 0.0f)
        rate = sequence.playbackSpeedType == 0 ? nested->playbackSpeed / sequence.playbackSpeed : nested->playbackSpeed;
    // Counts from the key's start: head 40 in a key at frame 20, at rate 0.5, gives 10. Both heads
    // are held within the key, so one that has just entered starts from its edge.
    float nestedHead = rate * (std::clamp(head, keyframe->frame, keyframe->frame + span) - keyframe->frame);
    const float nestedPrevious = rate *
                                 (std::clamp(previousHead, keyframe->frame, keyframe->frame + span) - keyframe->frame);
    // The direction is read from the parent's movement; a head that stands still counts as going
    // forwards.
    float direction = head < previousHead ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    // The nested sequence loops, turns or stops by its own playback mode. Its finished and wrapped
    // results are dropped, since only the outermost sequence keeps such a state.
    Sequence_WrapHeadPosition(nested, &nestedHead, &direction, &finished, &wrapped);
    // The nested nodes go into this node's children, and the context stays that of the outermost
    // instance, whose maps hold the entries of all nested keys.
    EvaluateTracks(ctx, *nested, &node->children, node, world, nested->tracks, nestedHead, nestedPrevious, direction,
                   force, depth + 1);
}

void EvaluateTracks(const EvalContext& ctx, const CSequence& sequence, std::vector<std::unique_ptr<TrackNode>>* nodes,
                    TrackNode* parentNode, float world[16], const std::vector<std::unique_ptr<SequenceTrack>>& tracks,
                    float head, float previousHead, float direction, bool force, int32_t depth)
{
    if (depth >= kSequenceMaxDepth)
        return;
    size_t position = 0;
    for (const auto& owned : tracks) {
        SequenceTrack& track = *owned;
        // Skipped tracks take no node position, so positions count only the tracks that are
        // evaluated.
        if (IsParameterTrack(track.type) || track.disabled)
            continue;
        StackScope trackScope(&track);
        TrackNode* node = Acquire(nodes, position++, parentNode);
        node->track = &track;
        bool evaluated = false;
        // Values are read again only if the head moved or the parent was evaluated. A standing
        // head leaves the node's values untouched, while the audio and instance work below still
        // runs.
        if (force || head != node->evaluatedAt) {
            // A bit stays on if the parent did not set that parameter or holds it as applied once.
            // Where the parent set it anew, the child's flagged track must be read again, or
            // CombineWithParent would take the parent's value alone and lose the child's.
            const uint32_t parentMask = parentNode != nullptr ? (parentNode->appliedOnce | ~parentNode->setMask)
                                                              : 0xFFFFFFFFu;
            EvaluateParameters(track, head, sequence.length, node, parentMask);
            node->evaluatedAt = head;
            evaluated = true;
        }
        if (track.type == SEQ_TRACK_GRAPHIC)
            EvaluateGraphicTrack(node, track, head, sequence.length, evaluated);
        else if (track.type == SEQ_TRACK_SEQUENCE)
            EvaluateSequenceTrack(ctx, sequence, node, world, track, head, previousHead, 0, evaluated, depth);
        if (evaluated) {
            BuildNodeMatrix(node);
            if (parentNode != nullptr) {
                // The parent's matrix subtracts its origin. Adding it back here makes this track's
                // zero point land on the parent's position: with origin (8, 8), the child's (0, 0)
                // becomes (8, 8), which the parent moves to its position. Tracks with trait bit 1
                // go without this.
                if ((track.traits & 1) == 0) {
                    float t[16];
                    Matrix_SetIdentity(t);
                    t[12] = parentNode->originX;
                    t[13] = parentNode->originY;
                    Matrix_Multiply(node->matrix, node->matrix, t);
                }
                CombineWithParent(node, *parentNode);
            }
        }
        // One world matrix is shared down the whole walk, so it is saved here and put back below;
        // otherwise each track would also inherit the placement of the sibling before it.
        float saved[16];
        std::memcpy(saved, world, sizeof(saved));
        Matrix_Multiply(world, node->matrix, saved);
        if (track.type == SEQ_TRACK_AUDIO)
            EvaluateAudioTrack(ctx, sequence, node, world, track, head, previousHead, direction);
        else if (track.type == SEQ_TRACK_SEQUENCE)
            EvaluateSequenceTrack(ctx, sequence, node, world, track, head, previousHead, 1, evaluated, depth);
        else if (track.type == SEQ_TRACK_INSTANCE)
            EvaluateInstanceTrack(ctx, sequence, node, world, track, head);
        // A sequence track's node children already hold the nested sequence's nodes, so its own
        // child tracks are not walked into the same list. The children are forced when this node
        // was evaluated, as they combine with its values.
        if (!track.children.empty() && track.type != SEQ_TRACK_SEQUENCE)
            EvaluateTracks(ctx, sequence, &node->children, node, world, track.children, head, previousHead, direction,
                           evaluated, depth + 1);
        std::memcpy(world, saved, sizeof(saved));
    }
}

// ---- Set-up walks ------------------------------------------------------------------------------

// Visits every key channel of the audio and instance tracks under the list (through groups,
// clip masks and nested sequences), with the path of each on the stack.
template <class Visit>
void WalkKeys(const std::vector<std::unique_ptr<SequenceTrack>>& tracks, int32_t depth, Visit visit)
{
    // Limits the recursion, which also ends the walk for a sequence that contains itself.
    if (depth >= kSequenceMaxDepth)
        return;
    for (const auto& owned : tracks) {
        // Disabled tracks are walked too, unlike in EvaluateTracks, so their entries already exist
        // if the track is enabled later.
        SequenceTrack& track = *owned;
        StackScope trackScope(&track);
        if (track.type == SEQ_TRACK_AUDIO || track.type == SEQ_TRACK_INSTANCE || track.type == SEQ_TRACK_SEQUENCE) {
            const SequenceKeyframeStore* store = track.LinkedStore();
            for (int32_t k = 0; store != nullptr && k < store->Count(); ++k) {
                const SequenceKeyframe* keyframe = store->At(k);
                StackScope keyScope(keyframe);
                for (const SequenceKey& key : keyframe->channels) {
                    // A key that names nothing gets no entry.
                    if (key.index == -1)
                        continue;
                    StackScope dataScope(&key);
                    if (track.type != SEQ_TRACK_SEQUENCE) {
                        visit(track, key);
                    } else if (const CSequence* nested = Sequence_Get(key.index)) {
                        StackScope nestedScope(nested);
                        WalkKeys(nested->tracks, depth + 1, visit);
                    }
                }
            }
        }
        WalkKeys(track.children, depth + 1, visit);
    }
}

// Makes or replaces the driven instances of all instance keys. An overrideObject of -3 matches
// every key, any other value those keys that name that object. The first-step call passes -1,
// which matches none, since WalkKeys skips such keys.
void SetUpDrivenInstances(CSequenceInstance* instance, const CSequence& sequence, int32_t overrideObject,
                          int32_t replacement, int32_t layerId)
{
    WalkKeys(sequence.tracks, 0, [&](const SequenceTrack& track, const SequenceKey& key) {
        if (track.type != SEQ_TRACK_INSTANCE)
            return;
        auto found = instance->driven.find(s_evalStack);
        auto create = [&](int32_t object) {
            // With no layer given, the instance is created at depth 0.
            CInstance* made = layerId == -1 ? Command_InstanceCreateDepth(object, 0, 0, 0, instance, false)
                                            : Command_InstanceCreateLayer(object, 0, 0, layerId, instance, false);
            return made != nullptr ? made->m_id : -1;
        };
        if (overrideObject == -3 || overrideObject == key.index) {
            // Whatever drove this key before is dropped. An instance the sequence had made is
            // destroyed with it; one supplied from outside is left in the room.
            if (found != instance->driven.end()) {
                CInstance* old = found->second.instanceId >= 0 ? Instance_Lookup(found->second.instanceId) : nullptr;
                if (found->second.owned && old != nullptr)
                    Instance_DestroyWithEvents(reinterpret_cast<ZVObjectBase*>(old));
                instance->driven.erase(found);
            }
            SequenceDrivenEntry entry;
            // Values above 9999 are taken as the id of an existing instance, which the sequence
            // then does not own. Lower ones are an object to create: 12 is only noted here, and a
            // later set-up walk makes the instance.
            if (replacement > 9999) {
                entry.instanceId = replacement;
            } else {
                entry.overrideObject = replacement;
                entry.owned = true;
            }
            instance->driven[s_evalStack] = entry;
        } else if (found != instance->driven.end()) {
            // Carries out a noted override: the entry has an object but no instance yet.
            if (found->second.overrideObject != -1 && found->second.instanceId == -1)
                found->second.instanceId = create(found->second.overrideObject);
        } else {
            const int32_t id = create(key.index);
            // A failed creation stores no entry, so EvaluateInstanceTrack passes over the key.
            if (id >= 0) {
                SequenceDrivenEntry entry;
                entry.instanceId = id;
                entry.owned = true;
                instance->driven[s_evalStack] = entry;
            }
        }
    });
}

} // namespace

void TrackNode_BuildMatrix(TrackNode* node) { BuildNodeMatrix(node); }

void SequenceInstance_OverrideObject(CSequenceInstance* instance, int32_t object, int32_t replacement)
{
    const CSequence* sequence = instance != nullptr ? Sequence_Get(instance->sequenceIndex) : nullptr;
    if (sequence == nullptr)
        return;
    // The path must begin with the sequence, as it does in Sequence_UpdateRoom, or the overrides
    // would be stored under keys that the evaluation does not find.
    StackScope scope(sequence);
    SetUpDrivenInstances(instance, *sequence, object, replacement, -1);
}

namespace {

void SetUpAudioEmitters(CSequenceInstance* instance, const CSequence& sequence)
{
    WalkKeys(sequence.tracks, 0, [&](const SequenceTrack& track, const SequenceKey&) {
        // Paths that already have an emitter keep it, so repeating the walk creates no second one.
        if (track.type != SEQ_TRACK_AUDIO || instance->audio.count(s_evalStack) != 0)
            return;
        const int32_t emitter = Audio_CreateEmitter();
        // The entry starts with no voice (-1) and direction 1; EvaluateAudioTrack starts the sound
        // when the head reaches the key.
        if (emitter != -1)
            instance->audio[s_evalStack] = SequenceAudioEntry{-1, 1, emitter};
    });
}

// ---- Moments and messages ----------------------------------------------------------------------

// The keys whose window meets the span travelled between a and b.
bool FindKeysBetween(const SequenceKeyframeStore& store, float a, float b, int32_t* first, int32_t* last,
                     float direction, bool inclusive, float length)
{
    const int32_t n = store.Count();
    if (n == 0)
        return false;
    const float lo = std::min(a, b), hi = std::max(a, b);
    // The span includes the end the head leaves and excludes the one it reaches, which belongs to
    // the next step. Going forwards, a key at frame 10 is not met by 8 to 10 but is met by 10 to
    // 12. The far end of the sequence is the exception: no step continues from there, so inclusive
    // adds it.
    bool includeLo, includeHi;
    if (direction > 0.0f) {
        includeLo = true;
        includeHi = inclusive && hi == length;
        if (includeHi ? store.At(0)->frame > hi : store.At(0)->frame >= hi)
            return false;
    } else {
        includeHi = true;
        includeLo = inclusive && lo == 0.0f;
        if (store.At(0)->frame > hi)
            return false;
    }
    const SequenceKeyframe& lastKey = *store.At(n - 1);
    const float lastEnd = lastKey.frame + lastKey.length;
    // The span starts after the last key has ended. A stretched last key has no such end.
    if (!lastKey.stretch && (lastEnd < lo || (lastEnd == lo && !includeLo)))
        return false;
    // The first key met: the last one starting at or before the lower end or, if its window is
    // over by then, the one after it. Keys at 0, 10 and 20 with length 0 and a span of 5 to 15
    // give g 0, then 1.
    int32_t g = 0;
    for (int32_t i = 0; i < n; ++i)
        if (store.At(i)->frame <= lo)
            g = i;
    const float gEnd = store.At(g)->frame + store.At(g)->length;
    if (store.At(g)->frame <= lo && (gEnd < lo || (gEnd == lo && !includeLo)))
        ++g;
    // The last key met is the last one that starts before the upper end; in the same example that
    // is key 1 again.
    int32_t f = -1;
    for (int32_t i = 0; i < n; ++i)
        if (includeHi ? store.At(i)->frame <= hi : store.At(i)->frame < hi)
            f = i;
    // The span lies wholly in a gap between two keys.
    if (f < g)
        return false;
    // Given in travel order, so going backwards first is the higher index.
    if (a <= b) {
        *first = g;
        *last = f;
    } else {
        *first = f;
        *last = g;
    }
    return true;
}

// Splits a step into at most two straight spans, one before and one after a wrap or turn, and
// searches each. A range left at -1 met no key.
bool FindKeyframesInRange(const SequenceKeyframeStore& store, int32_t mode, float step, float length, float p, float h,
                          float d, int32_t first[2], int32_t last[2], bool inclusive, bool wrapped)
{
    first[0] = first[1] = last[0] = last[1] = -1;
    switch (mode) {
    case SEQ_PLAY_ONESHOT: return FindKeysBetween(store, p, h, &first[0], &last[0], d, inclusive, length);
    case SEQ_PLAY_LOOP: {
        if (d > 0.0f) {
            if (!wrapped && p <= h)
                return FindKeysBetween(store, p, h, &first[0], &last[0], d, inclusive, length);
            // The head jumped: from 58 to 3 in length 60 it travelled 58 to 60 and then 0 to 3,
            // and both parts are searched.
            bool any = false;
            // A head that stood exactly on the end had that end counted in the previous step, so
            // the first part is left out.
            if (!(inclusive && p == length))
                any |= FindKeysBetween(store, p, length, &first[0], &last[0], d, inclusive, length);
            any |= FindKeysBetween(store, 0.0f, h, &first[1], &last[1], d, inclusive, length);
            return any;
        }
        if (!wrapped && p >= h)
            return FindKeysBetween(store, p, h, &first[0], &last[0], d, inclusive, length);
        bool any = false;
        if (!(inclusive && p == 0.0f))
            any |= FindKeysBetween(store, p, 0.0f, &first[0], &last[0], d, inclusive, length);
        any |= FindKeysBetween(store, length, h, &first[1], &last[1], d, inclusive, length);
        return any;
    }
    case SEQ_PLAY_PINGPONG: {
        // Almost the full distance of one step. A head that covered less must have turned on the
        // way: at 2 frames a step this is 1.98, and going from 59 to 61, turned back to 59, covers
        // 0.
        const float least = 0.99f * (step > 0.0f ? 1.0f / step : 0.0f);
        if (d > 0.0f) {
            if (!wrapped && p <= h && h - p >= least)
                return FindKeysBetween(store, p, h, &first[0], &last[0], d, false, -1.0f);
            bool any = false;
            // The part before the turn ran the other way, hence the reversed direction. It leaves
            // out the turning point, which the second part includes, so a key there is not counted
            // by both.
            if (!(inclusive && p <= 0.0f))
                any |= FindKeysBetween(store, p, 0.0f, &first[0], &last[0], -d, false, -1.0f);
            any |= FindKeysBetween(store, 0.0f, h, &first[1], &last[1], d, inclusive, length);
            return any;
        }
        if (!wrapped && p >= h && p - h >= least)
            return FindKeysBetween(store, p, h, &first[0], &last[0], d, false, -1.0f);
        bool any = false;
        if (!(inclusive && length <= p))
            any |= FindKeysBetween(store, p, length, &first[0], &last[0], -d, false, -1.0f);
        any |= FindKeysBetween(store, length, h, &first[1], &last[1], d, inclusive, length);
        return any;
    }
    default: return false;
    }
}

} // namespace

bool Sequence_FindPassedKeys(const SequenceKeyframeStore& store, int32_t mode, float step, float length, float previous,
                             float head, float direction, int32_t first[2], int32_t last[2], bool inclusive,
                             bool wrapped)
{
    return FindKeyframesInRange(store, mode, step, length, previous, head, direction, first, last, inclusive, wrapped);
}

namespace {

// Queues the keys of a store passed between two head positions, in travel order. The step
// given to the search is one over the frames moved per game step.
template <class Queue>
void QueuePassedKeys(const CSequence& sequence, const SequenceKeyframeStore& store, float speedScale,
                     float headDirection, float previous, float head, bool wrapped, Queue queue)
{
    if (store.Count() == 0)
        return;
    // Works out the frames moved per game step: speed 30 of type 0 at 60 steps a second gives 0.5,
    // so step becomes 2. The search needs this to tell a turn from a plain move.
    double c = sequence.playbackSpeed;
    if (sequence.playbackSpeedType == 0)
        c /= Sequence_FrameRate();
    // A scale of 0 is left out, which keeps the sign and size of the sequence's own speed.
    if (speedScale != 0.0f)
        c *= speedScale;
    const float step = c != 0.0 ? static_cast<float>(1.0 / std::fabs(c)) : 0.0f;
    // A negative speed moves the head against headDirection, so the real direction of travel is
    // the product of both signs.
    const float direction = c < 0.0 ? -headDirection : headDirection;
    int32_t first[2], last[2];
    if (!FindKeyframesInRange(store, sequence.playbackMode, step, sequence.length, previous, head, direction, first,
                              last, true, wrapped))
        return;
    for (int32_t range = 0; range < 2; ++range) {
        if (first[range] == -1)
            continue;
        const int32_t stride = first[range] <= last[range] ? 1 : -1;
        // Both ends belong to the range and the stride may be -1, so the loop tests for the end
        // after queueing and not in its condition.
        for (int32_t i = first[range];; i += stride) {
            queue(store.At(i));
            if (i == last[range])
                break;
        }
    }
}

// Runs a method value with the instance as self and no arguments, its bound self cleared first;
// any other value is not called. The value is copied first: what holds it may change meanwhile.
void CallMethodUnbound(CSequenceInstance* instance, const RValue* value)
{
    if (value->Kind() != VALUE_OBJECT || value->obj == nullptr || value->obj->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return;
    auto* method = static_cast<CScriptRef*>(value->obj);
    // This changes the method object itself: it stays unbound afterwards for anyone else who holds
    // it. With a bound self left in place, that would be used and not the sequence instance.
    RValue_Free(&method->m_boundSelf);
    method->m_boundSelf = RValue_MakeUndefined();
    RValue callee;
    RValue_InitUnset(&callee);
    RValue_Copy(&callee, value);
    RValue result = RValue_MakeUndefined();
    CInstance* self = Object_AsInstance(instance);
    VM_CallMethodValue(self, self, &result, 0, &callee, nullptr);
    RValue_Free(&result);
    RValue_Free(&callee);
}

// The texts of a passed message key (nothing for a key without channel data).
void QueueMessages(std::vector<QueuedMessage>* queue, const SequenceKeyframe* key, int32_t elementId)
{
    if (const SequenceKey* first = key != nullptr ? key->First() : nullptr)
        queue->push_back({first->messages, elementId});
}

// Each message of each queued key goes to every instance with a broadcast-message event, with
// event_data a map of the event type, the element and the text.
void DeliverMessages(std::vector<QueuedMessage>* source, const char* eventType)
{
    // Taken out first: the events may queue more for the next delivery.
    std::vector<QueuedMessage> queue;
    queue.swap(*source);
    for (const QueuedMessage& entry : queue) {
        for (const std::string& message : entry.messages) {
            const DsMapPair pairs[] = {
                {"event_type", 0.0, eventType},
                {"element_id", static_cast<double>(entry.elementId), nullptr},
                {"message", 0.0, message.c_str()},
            };
            // Each message gets a map of its own, valid only during the two calls below: it is
            // destroyed and g_EventData set back to -1 before the next text.
            const int32_t map = DsMap_CreateFromPairArray(3, pairs);
            g_EventData = map;
            // The running sequences' own methods hear the message first, then the object
            // instances.
            Sequence_BroadcastEvent(g_CurrentRoom, EVENT_OTHER, 76);
            Event_PerformPass(EVENT_OTHER, 76);
            if (map >= 0)
                DsMap_DestroyId(map);
            g_EventData = -1;
        }
    }
    // The storage goes back for the next step unless the events queued more meanwhile.
    if (source->empty()) {
        queue.clear();
        source->swap(queue);
    }
}

void DeliverMoments()
{
    std::vector<QueuedMoment> queue;
    queue.swap(s_momentQueue);
    for (const QueuedMoment& entry : queue) {
        CSequenceInstance* instance = SequenceInstance_Get(entry.instanceIndex);
        CSequence* sequence = instance != nullptr ? Sequence_Get(instance->sequenceIndex) : nullptr;
        // The index may by now belong to another instance, or the instance may play another
        // sequence; the moment is then dropped.
        if (sequence == nullptr || sequence != entry.sequence)
            continue;
        SequenceKey* key = nullptr;
        // Compares addresses without reading the queued key, since it may have been freed. Only a
        // key found in the store is used.
        for (int32_t i = 0; i < sequence->moments.Count() && key == nullptr; ++i)
            if (sequence->moments.At(i) == entry.key)
                key = sequence->moments.At(i)->First();
        if (key == nullptr)
            continue;
        SequenceKey_BindEvent(key, sequence); // a sequence read after the game's preparation
        CallMethodUnbound(instance, &key->event);
    }
    if (s_momentQueue.empty()) {
        queue.clear();
        s_momentQueue.swap(queue);
    }
}

} // namespace

namespace {

// A copy of a room's sequence-element ids for one walk (events run during the walk may add or
// remove elements). The outermost walk reuses one buffer, so a step allocates nothing once it
// has grown; a walk started from inside another (an event) takes a buffer of its own.
class ElementIdSnapshot
{
public:
    // The depth is read before it is raised: the outermost walk sees 0 and takes the shared
    // buffer, while one started inside it sees 1 or more. Sharing the buffer would change the ids
    // under the outer loop.
    explicit ElementIdSnapshot(CRoom* room) : m_nested(s_depth++ > 0)
    {
        std::vector<int32_t>& ids = m_nested ? m_own : s_shared;
        ids.assign(room->m_sequenceElementIds.Items(),
                   room->m_sequenceElementIds.Items() + room->m_sequenceElementIds.Length());
    }
    ~ElementIdSnapshot() { --s_depth; }
    ElementIdSnapshot(const ElementIdSnapshot&) = delete;
    ElementIdSnapshot& operator=(const ElementIdSnapshot&) = delete;
    const std::vector<int32_t>& Ids() const { return m_nested ? m_own : s_shared; }

private:
    static inline int32_t s_depth = 0;
    static inline std::vector<int32_t> s_shared;
    bool m_nested;
    std::vector<int32_t> m_own;
};

} // namespace

// ---- Sequence event methods --------------------------------------------------------------------

namespace {

// Gives the name of the method to look up on the sequence, or null for a pair without one, which
// callers treat as nothing to do. instanceEvents picks the create, destroy and clean-up names sent
// to one instance, and without it the two broadcast names; the step names are given either way.
const char* EventName(int32_t type, int32_t subNumber, bool instanceEvents)
{
    if (type == EVENT_STEP)
        return subNumber == 0   ? "event_step"
               : subNumber == 1 ? "event_step_begin"
               : subNumber == 2 ? "event_step_end"
                                : nullptr;
    if (instanceEvents) {
        if (subNumber != 0)
            return nullptr;
        return type == EVENT_CREATE    ? "event_create"
               : type == EVENT_DESTROY ? "event_destroy"
               : type == EVENT_CLEANUP ? "event_clean_up"
                                       : nullptr;
    }
    if (type == EVENT_OTHER)
        return subNumber == 75 ? "event_async_system" : subNumber == 76 ? "event_broadcast_message" : nullptr;
    return nullptr;
}

// Runs the sequence's own method of that name with the instance as self; other values are not
// called. The method's bound self is cleared first.
void CallEventMethod(CSequenceInstance* instance, CSequence* sequence, const char* name)
{
    // A sequence without a member of that name is passed over silently.
    if (const RValue* cell = sequence->GetOwnCellByName(name))
        CallMethodUnbound(instance, cell);
}

} // namespace

void Sequence_CallInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subNumber)
{
    const char* name = EventName(type, subNumber, true);
    CSequence* sequence = instance != nullptr ? Sequence_Get(instance->sequenceIndex) : nullptr;
    // Events without a method name and instances whose sequence is gone are ignored, so callers
    // need no test of their own.
    if (name != nullptr && sequence != nullptr)
        CallEventMethod(instance, sequence, name);
}

void Sequence_BroadcastEvent(CRoom* room, int32_t type, int32_t subNumber)
{
    const char* name = EventName(type, subNumber, false);
    if (room == nullptr || name == nullptr)
        return;
    const ElementIdSnapshot ids(room);
    for (int32_t id : ids.Ids()) {
        // Looked up by id on each round, because a method called earlier in the loop may have
        // removed the element.
        CLayerElement* element = Room_FindElementById(room, id);
        if (element == nullptr || element->type != LAYER_ELEMENT_SEQUENCE)
            continue;
        CSequenceInstance* instance = SequenceInstance_Get(static_cast<CLayerSequenceElement*>(element)->instanceIndex);
        // Paused and finished instances hear no broadcast; those whose first step is still to come
        // do.
        if (instance == nullptr || instance->paused || instance->finished)
            continue;
        if (CSequence* sequence = Sequence_Get(instance->sequenceIndex))
            CallEventMethod(instance, sequence, name);
    }
}

void Sequence_QueueSpriteMessages(const CSequence& sequence, int32_t elementId, float speedScale, float direction,
                                  float previous, float position)
{
    // No wrap flag is given. In a looping sequence the search then recognises the wrap by the
    // position having gone back against the direction of travel.
    QueuePassedKeys(sequence, sequence.messages, speedScale, direction, previous, position, false,
                    [&](const SequenceKeyframe* key) { QueueMessages(&s_spriteMessageQueue, key, elementId); });
}

void Sequence_DeliverSpriteMessages() { DeliverMessages(&s_spriteMessageQueue, "sprite event"); }

// ---- The step ----------------------------------------------------------------------------------

void Sequence_UpdateRoom(CRoom* room)
{
    if (room == nullptr)
        return;
    // Anything left from an update that did not reach its delivery is dropped.
    s_messageQueue.clear();
    s_momentQueue.clear();
    const double fps = Sequence_FrameRate();
    // The id list is copied: events run by the step may add or remove elements.
    const ElementIdSnapshot ids(room);
    for (int32_t id : ids.Ids()) {
        CLayer* layer = nullptr;
        CLayerElement* found = Room_FindElementById(room, id, &layer);
        if (found == nullptr || found->type != LAYER_ELEMENT_SEQUENCE)
            continue;
        auto* element = static_cast<CLayerSequenceElement*>(found);
        CSequenceInstance* instance = SequenceInstance_Get(element->instanceIndex);
        if (instance == nullptr)
            continue;
        // Finished instances are passed over, and so are paused ones that have started, unless a
        // script changed the element: its overrides must still reach the driven instances.
        if (element->overrides == 0 && !(!instance->finished && (!instance->paused || !instance->started)))
            continue;
        instance->wrapped = false;
        CSequence* sequence = Sequence_Get(instance->sequenceIndex);
        if (!instance->started) {
            if (sequence != nullptr) {
                // This scope closes before the one below opens, so the sequence stands on the path
                // once in both the set-up and the evaluation.
                StackScope scope(sequence);
                SetUpDrivenInstances(instance, *sequence, -1, -1, layer != nullptr ? layer->id : -1);
                SetUpAudioEmitters(instance, *sequence);
            }
            // Also set if the sequence is missing, so the set-up is tried once only.
            instance->started = true;
        }
        if (sequence == nullptr)
            continue;
        StackScope scope(sequence);
        instance->previousHead = instance->head;
        // A type 0 speed is in frames per second: 30 at 60 steps a second moves half a frame, and
        // a speedScale of 2 makes that one. Otherwise the speed is already in frames per step.
        if (!instance->paused && !instance->finished) {
            double step = sequence->playbackSpeed;
            if (sequence->playbackSpeedType == 0)
                step /= fps;
            instance->head += instance->speedScale * instance->headDirection * static_cast<float>(step);
        }
        bool finished = false, wrapped = false;
        // Also runs for a head that was not moved: a one-shot resting on the end it ran into is
        // reported as finished again, so handling overrides does not set it going.
        Sequence_WrapHeadPosition(sequence, &instance->head, &instance->headDirection, &finished, &wrapped);
        instance->wrapped = wrapped;
        float world[16];
        Matrix_SetIdentity(world);
        const float layerX = layer != nullptr ? layer->x : 0.0f, layerY = layer != nullptr ? layer->y : 0.0f;
        // With everything neutral the identity is kept and the matrix work saved.
        if (sequence->originX != 0.0f || sequence->originY != 0.0f || element->x != 0.0f || element->y != 0.0f ||
            element->angle != 0.0f || element->xscale != 1.0f || element->yscale != 1.0f || layerX != 0.0f ||
            layerY != 0.0f) {
            float t[16];
            // Same order as in BuildNodeMatrix: origin, scale, rotation, then position. The
            // layer's offset is added with the element's position at the end, so it is neither
            // scaled nor rotated.
            world[12] = -sequence->originX;
            world[13] = -sequence->originY;
            Matrix_SetIdentity(t);
            t[0] = element->xscale;
            t[5] = element->yscale;
            Matrix_Multiply(world, world, t);
            Matrix_BuildRotationZ(t, element->angle);
            Matrix_Multiply(world, world, t);
            Matrix_SetIdentity(t);
            t[12] = layerX + element->x;
            t[13] = layerY + element->y;
            Matrix_Multiply(world, world, t);
        }
        const EvalContext ctx{element, layer, instance};
        EvaluateTracks(ctx, *sequence, &instance->nodes, nullptr, world, sequence->tracks, instance->head,
                       instance->previousHead, instance->headDirection, false, 0);
        // The keys are only queued here. The messages and moments reach scripts after every
        // element has been moved, so the scripts see the whole room in its new state.
        if (!instance->paused && !instance->finished) {
            const int32_t index = instance->instanceIndex;
            const auto passed = [&](const SequenceKeyframeStore& store, auto queue) {
                QueuePassedKeys(*sequence, store, instance->speedScale, instance->headDirection, instance->previousHead,
                                instance->head, instance->wrapped, queue);
            };
            passed(sequence->messages, [&](const SequenceKeyframe* key) { QueueMessages(&s_messageQueue, key, id); });
            passed(sequence->moments, [&](const SequenceKeyframe* key) {
                s_momentQueue.push_back({key, index, sequence});
            });
        }
        // Comes after the evaluation, which ties the driven instances to the sequence again;
        // letting go earlier would have been undone.
        if (finished)
            instance->SetDrivenInstancesControl(0);
        // Set after the queueing, so the keys passed in the last step still go out.
        instance->finished = finished;
        // Looked up again: the element may be gone after the events above.
        if (CLayerElement* again = Room_FindElementById(room, id);
            again != nullptr && again->type == LAYER_ELEMENT_SEQUENCE)
            static_cast<CLayerSequenceElement*>(again)->overrides = 0;
    }
    // Messages go before moments, whatever their order in the sequence.
    DeliverMessages(&s_messageQueue, "sequence event");
    DeliverMoments();
}

bool Sequence_AddRoomSequences(CRoom* room, const uint8_t* image, uint32_t size, uint32_t offset)
{
    // Offset 0 stands for a room without a sequence list, which is not an error.
    if (offset == 0)
        return true;
    SequenceCursor cursor{image, size, offset};
    const uint32_t count = cursor.Count(4, "the room's sequence list runs past the file");
    if (!cursor.Ok()) {
        g_DebugConsole->Output("Data file is damaged: ROOM chunk: %s (offset %u)\n", cursor.failure, offset);
        return false;
    }
    if (count == 0)
        return true;
    // All listed sequences share one layer at depth 0, made only when the list has entries.
    CLayer* layer = Room_CreateLayer(room, 0, "Sequence");
    if (layer == nullptr)
        return false;
    // Raises the recorded highest layer id if the new layer lies above it.
    if (layer->id > g_HighestDataLayerId)
        Layers_SetHighestDataLayerId(layer->id);
    for (uint32_t i = 0; i < count; ++i) {
        // Read before the test, so that an entry naming a missing sequence still moves the cursor
        // on to the next one.
        const int32_t index = cursor.I32("the room's sequence list");
        if (!Sequence_Exists(index))
            continue;
        auto* element = static_cast<CLayerSequenceElement*>(LayerElement_Alloc(LAYER_ELEMENT_SEQUENCE));
        if (element == nullptr)
            return false;
        element->sequenceIndex = index;
        // -1 marks an element without an instance, which Sequence_SetUpElement then creates.
        element->instanceIndex = -1;
        Room_AddElementToLayer(room, layer, element, false);
    }
    return true;
}

// ---- Elements ----------------------------------------------------------------------------------

bool Sequence_SetUpElement(CRoom* room, CLayer* layer, CLayerSequenceElement* element)
{
    (void)layer;
    if (room == nullptr || element == nullptr)
        return false;
    // An element that already has a living instance keeps it, head position included; only the id
    // list below is brought up to date.
    if (SequenceInstance_Get(element->instanceIndex) == nullptr) {
        CSequenceInstance* instance = SequenceInstance_Create();
        if (instance == nullptr) {
            g_DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
            return false;
        }
        instance->sequenceIndex = element->sequenceIndex;
        instance->head = element->headPosition;
        instance->previousHead = element->headPosition;
        instance->speedScale = element->speedScale;
        instance->elementId = element->id;
        // Stored before the create event runs, so that its script can already reach the instance
        // through the element.
        element->instanceIndex = instance->instanceIndex;
        const int32_t index = instance->instanceIndex;
        Sequence_CallInstanceEvent(instance, EVENT_CREATE, 0);
        // The create event may have removed the element again.
        if (SequenceInstance_Get(index) != instance)
            return false;
    }
    cARRAY_STRUCTURE<int32_t>& ids = room->m_sequenceElementIds;
    // An id is listed once; a second entry would advance the same instance twice in one step.
    for (int32_t i = 0; i < ids.Length(); ++i)
        if (ids[i] == element->id)
            return true;
    if (ids.SetLength(ids.Length() + 1))
        ids[ids.Length() - 1] = element->id;
    return true;
}

void Sequence_TearDownElement(CRoom* room, CLayerSequenceElement* element)
{
    if (element == nullptr)
        return;
    if (room != nullptr) {
        cARRAY_STRUCTURE<int32_t>& ids = room->m_sequenceElementIds;
        for (int32_t i = 0; i < ids.Length(); ++i) {
            if (ids[i] == element->id) {
                // Closes the gap and keeps the order of the rest. With 3 ids, removing index 0
                // moves 2 of them, and removing index 2 moves none.
                std::memmove(&ids[i], &ids[i] + 1, sizeof(int32_t) * static_cast<size_t>(ids.Length() - i - 1));
                ids.SetLength(ids.Length() - 1);
                break;
            }
        }
    }
    CSequenceInstance* instance = SequenceInstance_Get(element->instanceIndex);
    // Cleared before the clean-up event, so a second tear-down started from that event finds no
    // instance and ends here.
    element->instanceIndex = -1;
    if (instance == nullptr)
        return;
    // Runs while the instance is still in the table and its driven instances exist;
    // SequenceInstance_Destroy then takes both away.
    Sequence_CallInstanceEvent(instance, EVENT_CLEANUP, 0);
    SequenceInstance_Destroy(instance);
}
