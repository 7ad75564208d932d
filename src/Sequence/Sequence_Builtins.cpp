// The sequence_* and animcurve_* resource built-ins. Each sets its default result first and
// overwrites it on success. A sequence argument is a sequence name or index, a track argument a
// track id, a curve argument a curve struct or a curve-table index.

#include "Sequence/Sequence_Builtins.h"

#include <algorithm>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_BuiltinSupport.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Script.h"
#include "Code/DsContainers.h"

namespace {

using sequence_builtins::SetReal;

// The lambda refers to the vector by reference, and some callers pass a temporary from TrackIds,
// so the elements have to be read before this call returns.
void SetRealArray(RValue* result, const std::vector<double>& values)
{
    Array_SetRealResult(result, static_cast<int32_t>(values.size()),
                        [&values](int32_t i) { return values[static_cast<size_t>(i)]; });
}

void SetObject(RValue* result, ZVObjectBase* object) { JS_SetObject(result, object); }

// Null stands for two cases, a value that is no struct and a struct value holding null. A caller
// that must tell them apart tests Kind again, as CurveOf does.
ZVObjectBase* StructOf(const RValue* value) { return value->Kind() == VALUE_OBJECT ? value->obj : nullptr; }

// A sequence by struct (of the sequence kind, still in the table), name or index.
CSequence* SequenceOf(const RValue* value, bool byName)
{
    // A struct is judged by its kind before the downcast, since the kind index is what tells the
    // classes apart here. With a wrong kind the pointer is null, so the result is null whatever
    // the table test says. A struct never falls through to the name or index lookup.
    if (value->Kind() == VALUE_OBJECT) {
        auto* sequence = value->obj != nullptr && value->obj->m_kindIndex == SEQ_KIND_SEQUENCE
                             ? static_cast<CSequence*>(value->obj)
                             : nullptr;
        return Sequence_Contains(sequence) ? sequence : nullptr;
    }
    // With byName false a string is not looked up but goes on to the integer conversion below.
    if (byName && value->Kind() == VALUE_STRING)
        return Sequence_Get(Sequence_FindByName(RValue_GetStringText(value)));
    return Sequence_Get(RValue_ToInt32(value));
}

SequenceTrack* TrackOf(const RValue* value)
{
    // A struct is resolved by the script layer; anything else is converted to a track id. Callers
    // test the result for null.
    if (value->Kind() == VALUE_OBJECT)
        return SequenceScript_TrackOf(value->obj);
    return SequenceTrack_Find(RValue_ToInt32(value));
}

// A curve by struct (of the curve kind) or by table index.
CAnimCurve* CurveOf(const RValue* value, bool* wrongKind = nullptr)
{
    // Unlike SequenceOf, this makes no table test: a curve struct is accepted even when it is
    // standalone or was removed from the table. Callers that need a curve of the table add
    // AnimCurve_Contains themselves.
    if (ZVObjectBase* object = StructOf(value)) {
        const bool curve = object->m_kindIndex == SEQ_KIND_CURVE;
        // The flag is written only for struct arguments, so the caller has to set it to false
        // beforehand.
        if (wrongKind != nullptr)
            *wrongKind = !curve;
        return curve ? static_cast<CAnimCurve*>(object) : nullptr;
    }
    // StructOf also answers null for a struct value that holds null, so the kind is tested once
    // more to tell that case from a plain number.
    if (value->Kind() == VALUE_OBJECT && wrongKind != nullptr)
        *wrongKind = true; // a null struct
    return AnimCurve_Get(RValue_ToInt32(value));
}

// ---- Animation curves ----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_AnimCurveCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, -1);
    CAnimCurve* curve = AnimCurve_Create();
    if (curve == nullptr) {
        Runtime_ReportError("animcurve_create() - could not create new curve");
        return;
    }
    // The script receives the struct, not the table index. Dropping it does not free the curve,
    // because the table keeps it rooted until animcurve_destroy.
    SetObject(result, curve);
}

LIBRARY_BUILTIN(F_AnimCurveDestroy)
{
    SetReal(result, -1);
    // When the report returns, surplus arguments do not stop the call: with two arguments the
    // error is raised and the first curve is still destroyed. With none the function must leave,
    // as args[0] would not exist.
    if (argc != 1) {
        Runtime_ReportError("animcurve_destroy() - requires a curve ID or object");
        if (argc < 1)
            return; // under error capture: no argument to go on with
    }
    CAnimCurve* curve = CurveOf(&args[0]);
    // CurveOf accepts curve structs from outside the table, so membership is tested here. A second
    // destroy through a struct the script kept ends with this error instead of removing the curve
    // twice.
    if (curve == nullptr || !AnimCurve_Contains(curve)) {
        Runtime_ReportError("animcurve_destroy() - specified curve not valid");
        return;
    }
    if (curve->fromDataFile) {
        Runtime_ReportError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // The curve goes to the collector, or is deleted at once without one, so it must not be
    // touched after this call. The result stays -1 on success too.
    AnimCurve_Remove(curve);
}

LIBRARY_BUILTIN(F_AnimCurveExists)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    // The && keeps the downcast from being made on an object of another kind. The bool becomes 1
    // or 0, so -1 is left to mean a wrong argument count. A curve struct outside the table answers
    // 0.
    if (ZVObjectBase* object = StructOf(&args[0]))
        SetReal(result, object->m_kindIndex == SEQ_KIND_CURVE && AnimCurve_Contains(static_cast<CAnimCurve*>(object)));
    else
        SetReal(result, AnimCurve_IsValid(RValue_ToInt32(&args[0])));
}

LIBRARY_BUILTIN(F_AnimCurveGet)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("animcurve_get() - requires a curve ID");
        return;
    }
    // A curve struct passes straight through, in the table or not; an index is turned into the
    // struct of its slot.
    CAnimCurve* curve = CurveOf(&args[0]);
    if (curve == nullptr) {
        Runtime_ReportError("animcurve_get() - specified curve not valid");
        return;
    }
    SetObject(result, curve);
}

LIBRARY_BUILTIN(F_AnimCurveGetChannel)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "animcurve_get_channel"))
        return;
    // Must start as false, because CurveOf leaves it alone for a number.
    bool wrongKind = false;
    CAnimCurve* curve = CurveOf(&args[0], &wrongKind);
    if (wrongKind) {
        Runtime_ReportError(
            "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    // An index without a curve ends quietly with -1, while a struct of the wrong kind was reported
    // above.
    if (curve == nullptr)
        return;
    // By name the match is exact, case included, and the first of several equal names wins. An
    // unknown name leaves -1 without an error, unlike an index out of range below.
    if (args[1].Kind() == VALUE_STRING) {
        const char* name = RValue_GetStringText(&args[1]);
        for (CAnimCurveChannel* channel : curve->channels) {
            if (channel != nullptr && name != nullptr && channel->name == name) {
                SetObject(result, channel);
                return;
            }
        }
        return;
    }
    const int32_t index = RValue_ToInt32(&args[1]);
    // The range is tested on the signed value, before the cast to size_t would turn a negative
    // index into a huge one. With 3 channels, 0 to 2 pass, while -1 and 3 are reported.
    if (index < 0 || index >= static_cast<int32_t>(curve->channels.size())) {
        Runtime_ReportError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* channel = curve->channels[static_cast<size_t>(index)];
    // A slot of the channel list can be null, which is reported apart from a bad index.
    if (channel == nullptr) {
        Runtime_ReportError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SetObject(result, channel);
}

LIBRARY_BUILTIN(F_AnimCurveGetChannelIndex)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "animcurve_get_channel_index"))
        return;
    CAnimCurve* curve = CurveOf(&args[0]);
    // Both mistakes share one report; when the curve and the name are both wrong, the curve is the
    // one named.
    if (curve == nullptr || args[1].Kind() != VALUE_STRING) {
        Runtime_ReportError("animcurve_get_channel_index() - %s",
                            curve == nullptr ? "specified curve not valid" : "channel name must be a string");
        return;
    }
    const char* name = RValue_GetStringText(&args[1]);
    for (size_t i = 0; i < curve->channels.size(); ++i) {
        if (name != nullptr && curve->channels[i]->name == name) {
            // This position is the index animcurve_get_channel takes. Among equal names the lowest
            // one is answered; an unknown name leaves -1 without an error.
            SetReal(result, static_cast<double>(i));
            return;
        }
    }
}

LIBRARY_BUILTIN(F_AnimCurveChannelNew)
{
    (void)argc;
    (void)args;
    // The base constructor registers the object with the collector, but it enters no table here as
    // a curve does. It belongs to no curve until it is added to one.
    SetObject(result, new CAnimCurveChannel());
}

LIBRARY_BUILTIN(F_AnimCurvePointNew)
{
    (void)argc;
    (void)args;
    SetObject(result, new CCurvePoint());
}

LIBRARY_BUILTIN(F_AnimCurveChannelEvaluate)
{
    // The default is 0 here, not -1, so a failed call reads like a curve value of 0.
    SetReal(result, 0);
    if (argc != 2) {
        Runtime_ReportError("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    ZVObjectBase* object = StructOf(&args[0]);
    // The kind must be tested before the downcast below; a curve struct, for example, is refused,
    // as only a channel can be evaluated.
    if (object == nullptr || object->m_kindIndex != SEQ_KIND_CHANNEL) {
        Runtime_ReportError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    // The position is narrowed to float, and Evaluate clamps it to 0..1, so 1.5 gives the value at
    // 1 and -2 the value at 0.
    SetReal(result, static_cast<CAnimCurveChannel*>(object)->Evaluate(static_cast<float>(RValue_ToReal(&args[1]))));
}

// ---- Sequences ---------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_SequenceCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, -1);
    CSequence* sequence = Sequence_Create();
    if (sequence == nullptr) {
        Runtime_ReportError("sequence_create() - could not create new sequence");
        return;
    }
    SetObject(result, sequence);
}

LIBRARY_BUILTIN(F_SequenceGet)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("sequence_get() - requires a sequence ID");
        return;
    }
    // Name, index and struct are all accepted and all give back the struct. A struct whose
    // sequence has left the table counts as not valid.
    CSequence* sequence = SequenceOf(&args[0], true);
    if (sequence == nullptr) {
        Runtime_ReportError("sequence_get() - specified sequence not valid");
        return;
    }
    SetObject(result, sequence);
}

LIBRARY_BUILTIN(F_SequenceDestroy)
{
    SetReal(result, -1);
    // As in animcurve_destroy, surplus arguments are reported but the first is still used if the
    // report returns.
    if (argc != 1) {
        Runtime_ReportError("sequence_destroy() - requires a sequence ID or object");
        if (argc < 1)
            return; // under error capture: no argument to go on with
    }
    CSequence* sequence = SequenceOf(&args[0], true);
    if (sequence == nullptr) {
        Runtime_ReportError("sequence_destroy() - specified sequence not valid");
        return;
    }
    if (sequence->fromDataFile) {
        Runtime_ReportError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // Destruction goes by table index, which can be relied on because SequenceOf answers only
    // sequences that are in the table. The result stays -1 on success.
    Sequence_Destroy(sequence->index);
}

LIBRARY_BUILTIN(F_SequenceExists)
{
    SetReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    // Names are not looked up here, as byName is false. The answer is 1 or 0; -1 remains only for
    // a wrong argument count.
    SetReal(result, SequenceOf(&args[0], false) != nullptr);
}

LIBRARY_BUILTIN(F_SequenceGetName)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_get_name"))
        return;
    // An unknown sequence leaves the number -1 without an error, so the script can get either a
    // string or a number back.
    if (const CSequence* sequence = SequenceOf(&args[0], true))
        RValue_SetString(result, sequence->name.c_str());
}

LIBRARY_BUILTIN(F_SequenceName)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "sequence_name"))
        return;
    // The result stays -1 whether or not the name was set. Nothing here tests whether another
    // sequence already has this name.
    if (CSequence* sequence = SequenceOf(&args[0], true))
        sequence->name = Arg_ToString(args, 1);
}

// One body serves both float getters; the member pointer given as template argument picks the
// field read.
template <float CSequence::*Field>
LIBRARY_BUILTIN(F_SequenceGetReal)
{
    SetReal(result, -1);
    // The name in the error text is chosen by comparing the member pointer, so a getter made for a
    // third field would report itself as sequence_get_fps until this is extended.
    if (!Library_CheckCount(argc, 1, Field == &CSequence::length ? "sequence_get_length" : "sequence_get_fps"))
        return;
    if (const CSequence* sequence = SequenceOf(&args[0], true))
        SetReal(result, sequence->*Field);
}

LIBRARY_BUILTIN(F_SequenceLength)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "sequence_length"))
        return;
    // The length passes through an integer, so a fraction is lost, and negatives are raised to 0:
    // -5 is stored as 0.
    if (CSequence* sequence = SequenceOf(&args[0], true))
        sequence->length = static_cast<float>(std::max(0, RValue_ToInt32(&args[1])));
}

LIBRARY_BUILTIN(F_SequenceFps)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "sequence_fps"))
        return;
    if (CSequence* sequence = SequenceOf(&args[0], true)) {
        const double speed = RValue_ToReal(&args[1]);
        // Written as "greater than 0" so that NaN fails the test too and is stored as 0. Fractions
        // are kept, unlike in sequence_length: 29.97 stays 29.97 in float precision, and -30
        // becomes 0.
        sequence->playbackSpeed = speed > 0.0 ? static_cast<float>(speed) : 0.0f;
    }
}

LIBRARY_BUILTIN(F_SequenceGetLoopmode)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_get_loopmode"))
        return;
    if (const CSequence* sequence = SequenceOf(&args[0], true))
        SetReal(result, sequence->playbackMode);
}

LIBRARY_BUILTIN(F_SequenceLoopmode)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "sequence_loopmode"))
        return;
    if (CSequence* sequence = SequenceOf(&args[0], true))
        sequence->playbackMode = RValue_ToInt32(&args[1]);
}

// The object indices of the instance-track keys under the tracks (sub-tracks, clip-mask halves and
// nested sequences included), each once, in the order met.
void CollectObjects(const std::vector<std::unique_ptr<SequenceTrack>>& tracks, int32_t depth,
                    std::vector<double>* objects)
{
    // Depth counts child tracks and nested sequences alike. From 0 for the top tracks, their
    // children are at 1 and a sequence nested in such a child is at 2. Whatever lies at the limit
    // or deeper is left out without an error.
    if (depth >= kSequenceMaxDepth)
        return;
    for (const auto& track : tracks) {
        // Other track types get a null store, so the key loop runs zero times for them, but their
        // children are still walked below.
        const SequenceKeyframeStore* store = track->type == SEQ_TRACK_INSTANCE || track->type == SEQ_TRACK_SEQUENCE
                                                 ? track->LinkedStore()
                                                 : nullptr;
        for (int32_t k = 0; store != nullptr && k < store->Count(); ++k) {
            for (const SequenceKey& key : store->At(k)->channels) {
                // An index of -1 names no object or sequence and must not reach the list.
                if (key.index == -1)
                    continue;
                // The nested walk fills the same list, so an object used both inside and outside
                // the nested sequence is still listed once.
                if (track->type == SEQ_TRACK_SEQUENCE) {
                    // Nested sequences count too (cut at the depth limit, so one that holds itself ends).
                    if (const CSequence* nested = Sequence_Get(key.index))
                        CollectObjects(nested->tracks, depth + 1, objects);
                } else if (std::find(objects->begin(), objects->end(), static_cast<double>(key.index)) ==
                           objects->end()) {
                    // Appending only unseen values keeps the order of first meeting: keys 5, 3, 5
                    // give 5, 3. The search is linear in the number of distinct objects.
                    objects->push_back(key.index);
                }
            }
        }
        // Children come after the track's own keys, which fixes the order of the result.
        CollectObjects(track->children, depth + 1, objects);
    }
}

LIBRARY_BUILTIN(F_SequenceGetObjects)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_get_objects"))
        return;
    // A sequence without instance keys still sets a result, from an empty list; only an unknown
    // sequence leaves -1.
    if (const CSequence* sequence = SequenceOf(&args[0], true)) {
        std::vector<double> objects;
        CollectObjects(sequence->tracks, 0, &objects);
        SetRealArray(result, objects);
    }
}

// Lists one level only, as ids that TrackOf accepts again. A script walks the whole tree by
// passing each id to sequence_track_get_tracks.
std::vector<double> TrackIds(const std::vector<std::unique_ptr<SequenceTrack>>& tracks)
{
    std::vector<double> ids;
    for (const auto& track : tracks)
        ids.push_back(track->id);
    return ids;
}

LIBRARY_BUILTIN(F_SequenceGetTracks)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_get_tracks"))
        return;
    if (const CSequence* sequence = SequenceOf(&args[0], true))
        SetRealArray(result, TrackIds(sequence->tracks));
}

LIBRARY_BUILTIN(F_SequenceInstanceOverrideObject)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 3, "sequence_instance_override_object"))
        return;
    ZVObjectBase* object = StructOf(&args[0]);
    auto* instance = object != nullptr && object->m_kindIndex == SEQ_KIND_INSTANCE
                         ? static_cast<CSequenceInstance*>(object)
                         : nullptr;
    // The slot named by the struct must hold this very object. A struct the script kept after its
    // instance left the slot is refused, even if another instance has taken that slot since.
    if (instance == nullptr || SequenceInstance_Get(instance->instanceIndex) != instance) {
        Runtime_ReportError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    SequenceInstance_OverrideObject(instance, RValue_ToInt32(&args[1]), RValue_ToInt32(&args[2]));
}

LIBRARY_BUILTIN(F_SequenceTrackGetType)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_track_get_type"))
        return;
    if (const SequenceTrack* track = TrackOf(&args[0]))
        SetReal(result, track->type);
}

LIBRARY_BUILTIN(F_SequenceTrackGetName)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_track_get_name"))
        return;
    if (const SequenceTrack* track = TrackOf(&args[0]))
        RValue_SetString(result, track->name.c_str());
}

LIBRARY_BUILTIN(F_SequenceTrackGetNumKeyframes)
{
    // An unknown track gives 0, the same answer as a track without keyframes.
    SetReal(result, 0);
    if (!Library_CheckCount(argc, 1, "sequence_track_get_numkeyframes"))
        return;
    if (SequenceTrack* track = TrackOf(&args[0]))
        SetReal(result, track->LinkedKeyframeCount());
}

LIBRARY_BUILTIN(F_SequenceTrackGetTracks)
{
    // A failed call gives 0 here, whereas sequence_get_tracks gives -1.
    SetReal(result, 0);
    if (argc != 1) {
        Runtime_ReportError("sequence_track_get_tracks() - wrong number of arguments");
        return;
    }
    if (const SequenceTrack* track = TrackOf(&args[0]))
        SetRealArray(result, TrackIds(track->children));
}

LIBRARY_BUILTIN(F_SequenceTrackGetAnimCurves)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 1, "sequence_track_get_animcurves"))
        return;
    if (const SequenceTrack* track = TrackOf(&args[0])) {
        std::vector<double> curves;
        // The list holds curve-table indices, not structs; a curve outside the table would appear
        // as -1.
        for (const CAnimCurve* curve : track->ownedCurves)
            curves.push_back(curve->index);
        SetRealArray(result, curves);
    }
}

// The curve a real key uses: one of the track's own curves when the key says so, else a curve of
// the table; -1 when it names none.
int32_t KeyCurveIndex(const SequenceTrack& track, const SequenceKey& key)
{
    // For an embedded curve only the track's own curves count. If these have indices 4 and 7, a
    // key with 7 gives 7, and one with 5 gives -1 even when slot 5 of the table is in use.
    if (key.hasEmbeddedCurve) {
        for (const CAnimCurve* curve : track.ownedCurves)
            if (curve->index == key.curveIndex)
                return curve->index;
        return -1;
    }
    return AnimCurve_IsValid(key.curveIndex) ? key.curveIndex : -1;
}

LIBRARY_BUILTIN(F_SequenceTrackGetKeyframe)
{
    SetReal(result, -1);
    if (!Library_CheckCount(argc, 2, "sequence_track_get_keyframe"))
        return;
    SequenceTrack* track = TrackOf(&args[0]);
    const int32_t index = RValue_ToInt32(&args[1]);
    // A missing track, store or keyframe all come down to a null keyframe, which leaves -1 without
    // an error. The index is not checked here; that is left to At.
    SequenceKeyframeStore* store = track != nullptr ? track->LinkedStore() : nullptr;
    const SequenceKeyframe* keyframe = store != nullptr ? store->At(index) : nullptr;
    if (keyframe == nullptr)
        return;
    // These four entries are common to every supported track type. Each pair holds a name, a
    // number and a text pointer, the last being null for numbers.
    std::vector<DsMapPair> pairs = {
        {"key", keyframe->frame, nullptr},
        {"length", keyframe->length, nullptr},
        {"stretch", keyframe->stretch ? 1.0 : 0.0, nullptr},
        {"disabled", keyframe->disabled ? 1.0 : 0.0, nullptr},
    };
    // Only the key that First answers is described; further keys of the same keyframe do not show
    // in the map.
    if (const SequenceKey* key = keyframe->First()) {
        switch (track->type) {
        case SEQ_TRACK_GRAPHIC: pairs.push_back({"sprite_index", static_cast<double>(key->index), nullptr}); break;
        case SEQ_TRACK_AUDIO:
            pairs.push_back({"sound_index", static_cast<double>(key->index), nullptr});
            pairs.push_back({"emitter_index", static_cast<double>(key->emitter), nullptr});
            pairs.push_back({"mode", static_cast<double>(key->mode), nullptr});
            break;
        case SEQ_TRACK_REAL:
            // The value is the key's stored number, not one evaluated from the curve; curve_index
            // is -1 when KeyCurveIndex finds no curve.
            pairs.push_back({"value", key->value, nullptr});
            pairs.push_back({"curve_index", static_cast<double>(KeyCurveIndex(*track, *key)), nullptr});
            break;
        case SEQ_TRACK_COLOUR: pairs.push_back({"value", static_cast<double>(key->colour), nullptr}); break;
        // A bool key keeps its state in the index field; any non-zero value is given as 1.
        case SEQ_TRACK_BOOL: pairs.push_back({"value", key->index != 0 ? 1.0 : 0.0, nullptr}); break;
        // The pair points into the key's own string, so the key must stay unchanged until the map
        // is built at the end.
        case SEQ_TRACK_STRING: pairs.push_back({"value", 0.0, key->text.c_str()}); break;
        case SEQ_TRACK_SEQUENCE: pairs.push_back({"sequence_index", static_cast<double>(key->index), nullptr}); break;
        case SEQ_TRACK_INSTANCE: pairs.push_back({"object_index", static_cast<double>(key->index), nullptr}); break;
        default: return; // no map for the other kinds
        }
    } else if (track->type != SEQ_TRACK_GRAPHIC && track->type != SEQ_TRACK_AUDIO && track->type != SEQ_TRACK_REAL &&
               track->type != SEQ_TRACK_COLOUR && track->type != SEQ_TRACK_BOOL && track->type != SEQ_TRACK_STRING &&
               track->type != SEQ_TRACK_SEQUENCE && track->type != SEQ_TRACK_INSTANCE) {
        // A keyframe without keys still gives a map of the four common entries, but only for the
        // types the switch handles. A type added to the switch has to be added to this condition
        // as well, or its empty keyframes give -1.
        return;
    }
    // The script receives the id of a new map. Nothing here keeps track of it, so the script has
    // to destroy it.
    SetReal(result, DsMap_CreateFromPairArray(static_cast<int32_t>(pairs.size()), pairs.data()));
}

} // namespace

// The first number is the argument count. Handlers defined above that test argc expect the same
// count, so the two have to change together.
void Sequence_RegisterResourceBuiltins()
{
    Function_Add("animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2, 1);
    Function_Add("animcurve_channel_new", F_AnimCurveChannelNew, 0, 1);
    Function_Add("animcurve_create", F_AnimCurveCreate, 0, 1);
    Function_Add("animcurve_destroy", F_AnimCurveDestroy, 1, 1);
    Function_Add("animcurve_exists", F_AnimCurveExists, 1, 1);
    Function_Add("animcurve_get", F_AnimCurveGet, 1, 1);
    Function_Add("animcurve_get_channel", F_AnimCurveGetChannel, 2, 1);
    Function_Add("animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2, 1);
    Function_Add("animcurve_point_new", F_AnimCurvePointNew, 0, 1);
    Function_Add("sequence_create", F_SequenceCreate, 0, 1);
    Function_Add("sequence_destroy", F_SequenceDestroy, 1, 1);
    Function_Add("sequence_exists", F_SequenceExists, 1, 1);
    Function_Add("sequence_fps", F_SequenceFps, 2, 1);
    Function_Add("sequence_get", F_SequenceGet, 1, 1);
    // This getter and the next are two instances of one template, told apart only by the field.
    Function_Add("sequence_get_fps", F_SequenceGetReal<&CSequence::playbackSpeed>, 1, 1);
    Function_Add("sequence_get_length", F_SequenceGetReal<&CSequence::length>, 1, 1);
    Function_Add("sequence_get_loopmode", F_SequenceGetLoopmode, 1, 1);
    Function_Add("sequence_get_name", F_SequenceGetName, 1, 1);
    Function_Add("sequence_get_objects", F_SequenceGetObjects, 1, 1);
    Function_Add("sequence_get_tracks", F_SequenceGetTracks, 1, 1);
    Function_Add("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, 1);
    Function_Add("sequence_length", F_SequenceLength, 2, 1);
    Function_Add("sequence_loopmode", F_SequenceLoopmode, 2, 1);
    Function_Add("sequence_name", F_SequenceName, 2, 1);
    Function_Add("sequence_track_get_animcurves", F_SequenceTrackGetAnimCurves, 1, 1);
    Function_Add("sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, 1);
    Function_Add("sequence_track_get_name", F_SequenceTrackGetName, 1, 1);
    Function_Add("sequence_track_get_numkeyframes", F_SequenceTrackGetNumKeyframes, 1, 1);
    Function_Add("sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, 1);
    Function_Add("sequence_track_get_type", F_SequenceTrackGetType, 1, 1);
    Function_Add("sequence_track_new", F_SequenceTrackNew, 1, 1);
    Function_Add("sequence_keyframe_new", F_SequenceKeyframeNew, 1, 1);
    Function_Add("sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1, 1);
}
