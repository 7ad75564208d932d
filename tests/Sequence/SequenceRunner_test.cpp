// The runner's own chunk pass reads the curves and sequences of a written game; a damaged record
// ends the start-up with exit code 1 and the reason in the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/SequenceScriptCalls.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

// Through the registered built-ins and the script classes: the curve's name, its first channel's
// first point moved by its "value" property, and the channel evaluated again.
void ReportBuiltins()
{
    // Curve 0 is the one curve WriteGame puts in the file. Its kind is checked before a property
    // is read, so a failed lookup gives one readable line and leaves the other reports to run.
    RValue curve = CallByName("animcurve_get", {RValue_MakeReal(0)});
    if (curve.Kind() != VALUE_OBJECT) {
        std::fprintf(stderr, "BUILTINS no curve\n");
        return;
    }
    RValue name = Property(curve, "name");
    RValue channel = CallByName("animcurve_get_channel", {curve, RValue_MakeReal(0)});
    RValue points = Property(channel, "points");
    // A count of -1 means the property gave no array, which keeps that case apart from an empty
    // list, printed as 0. The first point is written only when there is one.
    const int32_t count = points.Kind() == VALUE_ARRAY ? points.arr->length : -1;
    if (count > 0)
        SetProperty(points.arr->elements[0], "value", RValue_MakeReal(4));
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, &channel);
    // The point was changed through its script struct, and the channel is evaluated after that, so
    // the number shows whether both work on the same data. The edited value is 4 at x 0 and the
    // next point is 8 at x 1, so 0.5 gives 4 + 0.5 * 4 = 6.
    RValue value = CallByName("animcurve_channel_evaluate", {copy, RValue_MakeReal(0.5)});
    std::fprintf(stderr, "BUILTINS name=%s points=%d at=%.3f\n", RValue_GetStringText(&name), count,
                 RValue_ToReal(&value));
    for (RValue* v : {&curve, &name, &channel, &points, &value})
        RValue_Free(v);
}

// A sequence struct from sequence_get, its properties read and written through its class.
void ReportSequenceStruct()
{
    RValue sequence = CallByName("sequence_get", {RValue_MakeReal(0)});
    if (sequence.Kind() != VALUE_OBJECT) {
        std::fprintf(stderr, "SEQUENCE no struct\n");
        return;
    }
    // The three writes come before the reads, so the line printed below holds what the class kept
    // and not what was asked for. Just one of the three values, the speed of 12, comes back as it
    // was written.
    SetProperty(sequence, "loopmode", RValue_MakeReal(3)); // out of bounds: kept
    SetProperty(sequence, "playbackSpeed", RValue_MakeReal(12));
    SetProperty(sequence, "length", RValue_MakeReal(-5));
    RValue name = Property(sequence, "name");
    RValue mode = Property(sequence, "loopmode");
    RValue speed = Property(sequence, "playbackSpeed");
    RValue length = Property(sequence, "length");
    RValue event = Property(sequence, "event_step");
    std::fprintf(stderr, "SEQUENCE name=%s loopmode=%g speed=%g length=%g event_step=%g fps=%g\n",
                 RValue_GetStringText(&name), RValue_ToReal(&mode), RValue_ToReal(&speed), RValue_ToReal(&length),
                 RValue_ToReal(&event), RValue_ToReal(&speed));
    for (RValue* v : {&sequence, &name, &mode, &speed, &length, &event})
        RValue_Free(v);
}

// The room's own sequence list: a layer "Sequence" holding one playing element per sequence.
void ReportRoomSequences()
{
    // The layer may be null, in which case the loop has nothing to walk and the line reads
    // layer=no depth=-1 with both counts at 0.
    CLayer* layer = Room_FindLayerByName(g_CurrentRoom, "Sequence");
    int32_t elements = 0, playing = 0;
    for (CLayerElement* e = layer != nullptr ? layer->first : nullptr; e != nullptr; e = e->next) {
        if (e->type != LAYER_ELEMENT_SEQUENCE)
            continue;
        ++elements;
        // An element without an instance still counts as an element but not as playing, so the two
        // counts can differ. An instance counts as playing when it belongs to sequence 0, the one
        // sequence of the written game.
        if (const CSequenceInstance* instance = SequenceInstance_Get(
                static_cast<CLayerSequenceElement*>(e)->instanceIndex))
            playing += instance->sequenceIndex == 0 ? 1 : 0;
    }
    std::fprintf(stderr, "ROOM layer=%s depth=%d elements=%d playing=%d\n", layer != nullptr ? "yes" : "no",
                 layer != nullptr ? layer->depth : -1, elements, playing);
}

// The frame hook of the tests that use RunGame. It stands in for the game step and does not call
// DoAStep, so what it reports is the state the start-up left, changed by nothing but its own
// edits. It needs one frame.
void ReportAndEnd()
{
    // This call has to stay ahead of the CURVES line, because it moves the first point of the
    // curve from 0 to 4. The later value at 0.25 is then 4 + 0.25 * 4 = 5, where the curve as
    // written would give 0.25 * 8 = 2.
    ReportBuiltins();
    ReportRoomSequences();
    ReportSequenceStruct();
    // From here the native records are read, not the script structs. Both pointers are tested
    // before use, so an index without a record prints a dash and 0 tracks or -1.
    const CSequence* sequence = Sequence_Get(0);
    const CAnimCurve* curve = AnimCurve_Get(0);
    std::fprintf(stderr, "SEQUENCES %d %s tracks=%zu\n", Sequence_Count(), sequence ? sequence->name.c_str() : "-",
                 sequence ? sequence->tracks.size() : 0);
    std::fprintf(stderr, "CURVES %d %s at=%.3f\n", AnimCurve_Count(), curve ? curve->name.c_str() : "-",
                 curve ? curve->channels[0]->Evaluate(0.25f) : -1.0f);
    // The hook asks for the end of the game, which lets the child leave its loop with exit code 0.
    // The other hooks finish in the same way.
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// One line per struct: its class and the named numeric properties (text ones as text).
std::string Describe(const RValue& object, std::initializer_list<const char*> names)
{
    // A value that is no struct is shown by its number, with the six decimals of std::to_string:
    // an unset link of -1 reads "none:-1.000000".
    if (object.Kind() != VALUE_OBJECT)
        return "none:" + std::to_string(RValue_ToReal(&object));
    std::string line = object.obj->m_className != nullptr ? object.obj->m_className : "?";
    for (const char* name : names) {
        RValue value = Property(object, name);
        // One piece of the line holds at most 63 characters, because snprintf cuts longer text to
        // the buffer. A long name or text would therefore be shortened in the output, and an
        // expected line has to allow for that.
        char text[64];
        // Callers may pass names that fit just some of the classes. Graphic key data asked for
        // "value" or "curve" leaves these out of its line, and moment data asked for "events"
        // prints its channel alone. The expected lines depend on this.
        if (value.Kind() != VALUE_REAL && value.Kind() != VALUE_STRING && value.Kind() != VALUE_ARRAY &&
            value.Kind() != VALUE_OBJECT)
            continue; // a property the class does not have
        // Text and numbers are printed in full, an array as its length and a struct as its class,
        // so a line stays short whatever the struct holds: two channels read channels=[2], and a
        // curve reads curve=<AnimationCurve>.
        if (value.Kind() == VALUE_STRING)
            std::snprintf(text, sizeof text, " %s=%s", name, RValue_GetStringText(&value));
        else if (value.Kind() == VALUE_ARRAY)
            std::snprintf(text, sizeof text, " %s=[%d]", name, value.arr->length);
        else if (value.Kind() == VALUE_OBJECT)
            std::snprintf(text, sizeof text, " %s=<%s>", name, value.obj->m_className ? value.obj->m_className : "?");
        else
            std::snprintf(text, sizeof text, " %s=%g", name, RValue_ToReal(&value));
        line += text;
        RValue_Free(&value);
    }
    return line;
}

// Gives a copy of one array element that the caller frees. A value that is no array, or an index
// past the end, gives undefined, so a lookup on an empty list can be chained and its kind tested
// afterwards. There is no lower bound check: i must be 0 or more.
RValue Element(const RValue& array, int32_t i)
{
    RValue out = RValue_MakeUndefined();
    if (array.Kind() == VALUE_ARRAY && i < array.arr->length)
        RValue_Copy(&out, &array.arr->elements[i]);
    return out;
}

// A script array of copies of the values.
RValue ArrayOf(std::initializer_list<const RValue*> values)
{
    RefDynamicArrayOfRValue* array = Array_New();
    // The slots have to exist before the loop, which copies straight into them by index.
    Array_Resize(array, static_cast<int32_t>(values.size()));
    int32_t i = 0;
    for (const RValue* value : values)
        RValue_Copy(&array->elements[i++], value);
    // The new array is wrapped by hand: pointer, flags and kind are set on an undefined value. The
    // kind makes other code read the pointer as an array, so the three belong together.
    RValue out = RValue_MakeUndefined();
    out.arr = array;
    out.flags = 0;
    out.kind = VALUE_ARRAY;
    return out;
}

// Taking the address of the argument is fine even for a temporary such as RValue_MakeReal(3): it
// lives until the call ends, and ArrayOf has copied it by then.
RValue ArrayOfOne(const RValue& value) { return ArrayOf({&value}); }

// Writes of the wrong kind of object are refused before anything is used or moved: each prints
// its run-time error; then the records are shown unchanged.
void ReportRefusals(const RValue& sequence)
{
    // The sequence must have a first track with at least one sub-track and one keyframe. The
    // arrays are indexed below without a check of their kind or length, which holds for the
    // sequence written by ScriptsReadTracksKeyframesAndKeyData.
    RValue tracks = Property(sequence, "tracks");
    RValue graphic = Element(tracks, 0);
    RValue children = Property(graphic, "tracks");
    RValue keys = Property(graphic, "keyframes");
    // Three properly made objects whose type numbers, 3, 14 and 11, differ from the graphic
    // track's 1. A refusal of the first two therefore comes from the mismatch with the place they
    // are put in, not from a broken object.
    RValue realData = CallByName("sequence_keyframedata_new", {RValue_MakeReal(3)});
    RValue instanceKey = CallByName("sequence_keyframe_new", {RValue_MakeReal(14)});
    RValue group = CallByName("sequence_track_new", {RValue_MakeReal(11)});
    struct Case
    {
        const RValue* object;
        const char* property;
        RValue value;
    };
    // The first four cases offer an object or number of the wrong kind. The last two offer real
    // tracks, which have to be refused for another reason: one would sit in two lists at once, the
    // other would make a track its own child.
    Case cases[] = {
        {&keys.arr->elements[0], "channels", ArrayOfOne(realData)},
        {&graphic, "keyframes", ArrayOfOne(instanceKey)},
        {&group, "keyframes", ArrayOfOne(instanceKey)},
        {&sequence, "tracks", ArrayOfOne(RValue_MakeReal(3))},
        {&sequence, "tracks", ArrayOfOne(children.arr->elements[0])}, // a track of another list
        {&graphic, "tracks", ArrayOfOne(graphic)},                    // a track inside itself
    };
    // The try block is inside the loop, so one refusal does not keep the later cases from running.
    // "REFUSED nothing" is printed when a write goes through, and the test demands that this text
    // does not appear.
    for (Case& c : cases) {
        try {
            SetProperty(*c.object, c.property, c.value);
            std::fprintf(stderr, "REFUSED nothing\n");
        } catch (const ZVKZLException& e) {
            std::fprintf(stderr, "REFUSED %s\n", e.Message());
        }
    }
    // The check reads the native record and not the script arrays, since this is what playback
    // uses. With the written file the line has to read tracks=2 children=1 keys=1 channels=1
    // sprite=0, the state before the six writes.
    const CSequence* record = Sequence_Get(0);
    const SequenceTrack* track = record->tracks[0].get();
    std::fprintf(stderr, "UNCHANGED tracks=%zu children=%zu keys=%d channels=%zu sprite=%d\n", record->tracks.size(),
                 track->children.size(), track->store.Count(), track->store.At(0)->channels.size(),
                 track->store.At(0)->channels[0].index);
    for (RValue* v : {&tracks, &graphic, &children, &keys, &realData, &instanceKey, &group})
        RValue_Free(v);
}

// The tracks, keyframes and key data of sequence 0 read through the script classes, one line each.
void ReportTracksAndEnd()
{
    RValue sequence = CallByName("sequence_get", {RValue_MakeReal(0)});
    RValue tracks = Property(sequence, "tracks");
    // The kind is tested before the length, so a sequence without a track array gives no TRACK
    // lines and a final count of -1.
    for (int32_t t = 0; tracks.Kind() == VALUE_ARRAY && t < tracks.arr->length; ++t) {
        RValue track = Element(tracks, t);
        std::fprintf(stderr, "TRACK %s\n",
                     Describe(track, {"type", "name", "subType", "traits", "tracks", "visible", "enabled", "linked",
                                      "linkedTrack", "keyframes"})
                         .c_str());
        // Just the first sub-track is looked at. The colour track has an empty list, so child
        // becomes undefined, no CHILD line is printed and the loop below skips it.
        RValue children = Property(track, "tracks");
        RValue child = Element(children, 0);
        if (child.Kind() == VALUE_OBJECT)
            std::fprintf(stderr, "CHILD %s\n", Describe(child, {"type", "name", "interpolation", "keyframes"}).c_str());
        // The same key report serves the track and then its sub-track, so a TRACK line may be
        // followed by the KEY and DATA lines of both. For the written graphic track these are its
        // sprite key first, then the position key with two channels.
        for (const RValue* owner : {&track, &child}) {
            if (owner->Kind() != VALUE_OBJECT)
                continue;
            RValue keys = Property(*owner, "keyframes");
            RValue key = Element(keys, 0);
            std::fprintf(stderr, "KEY %s\n",
                         Describe(key, {"frame", "length", "stretch", "disabled", "channels"}).c_str());
            // Without a first key there is no struct to ask, so the channels become undefined here
            // and the loop over them does not start.
            RValue channels = key.Kind() == VALUE_OBJECT ? Property(key, "channels") : RValue_MakeUndefined();
            for (int32_t c = 0; channels.Kind() == VALUE_ARRAY && c < channels.arr->length; ++c) {
                RValue data = Element(channels, c);
                std::fprintf(stderr, "DATA %s\n",
                             Describe(data, {"channel", "spriteIndex", "value", "curve", "colour", "color"}).c_str());
                // Describe shows a colour as [4], so its parts are read once more to print the
                // numbers. The file's 0x80FF0033 becomes 0x80 / 255 = 0.502 for alpha, 0x33 / 255
                // = 0.200 for red, 0 for green and 1 for blue. Key data without a colour array
                // prints no such line.
                RValue colour = Property(data, "colour");
                if (colour.Kind() == VALUE_ARRAY && colour.arr->length == 4)
                    std::fprintf(stderr, "COLOUR %.3f %.3f %.3f %.3f\n", RValue_ToReal(&colour.arr->elements[0]),
                                 RValue_ToReal(&colour.arr->elements[1]), RValue_ToReal(&colour.arr->elements[2]),
                                 RValue_ToReal(&colour.arr->elements[3]));
                RValue_Free(&colour);
                RValue_Free(&data);
            }
            for (RValue* v : {&keys, &key, &channels})
                RValue_Free(v);
        }
        for (RValue* v : {&track, &children, &child})
            RValue_Free(v);
    }
    // These two lists belong to the sequence itself and not to a track, but their keys have the
    // same shape, so the first channel of the first key is reached by the same steps.
    for (const char* store : {"messageEventKeyframes", "momentKeyframes"}) {
        RValue keys = Property(sequence, store);
        RValue key = Element(keys, 0);
        RValue channels = key.Kind() == VALUE_OBJECT ? Property(key, "channels") : RValue_MakeUndefined();
        RValue data = Element(channels, 0);
        std::fprintf(stderr, "EVENTS %s %s | %s\n", store, Describe(key, {"frame"}).c_str(),
                     Describe(data, {"channel", "events"}).c_str());
        for (RValue* v : {&keys, &key, &channels, &data})
            RValue_Free(v);
    }
    std::fprintf(stderr, "TRACKS %d\n", tracks.Kind() == VALUE_ARRAY ? tracks.arr->length : -1);
    // The refused writes come after the whole report, so the lines above describe the file as it
    // was read. They also need the sequence value, which is freed next.
    ReportRefusals(sequence);
    RValue_Free(&tracks);
    RValue_Free(&sequence);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// The file's second sequence track links to track id 2: with the sprite's one track numbered first,
// that is the first track of the sequences chunk.
void ReportLinkAndEnd()
{
    // Needs a sequence with two tracks, the second of which is the linking one, as
    // SpriteSequenceTracksAreNumberedBeforeTheSequencesChunk writes it.
    RValue sequence = CallByName("sequence_get", {RValue_MakeReal(0)});
    RValue tracks = Property(sequence, "tracks");
    RValue linker = Element(tracks, 1);
    RValue linked = Property(linker, "linkedTrack");
    // The keys are asked of the linking track, which has none of its own in the file. The expected
    // count of 3 is that of the track it links to, so this also shows that a linked track reads
    // the keys of its target.
    RValue keys = Property(linker, "keyframes");
    std::fprintf(stderr, "LINK %s keys=%d\n", Describe(linked, {"name"}).c_str(),
                 keys.Kind() == VALUE_ARRAY ? keys.arr->length : -1);
    for (RValue* v : {&sequence, &tracks, &linker, &linked, &keys})
        RValue_Free(v);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// The sprite placed by its own sequence: its offsets and culling radius follow the sequence's origin.
void ReportSpriteOriginAndEnd()
{
    // Sprite 0 has a sequence of its own and sprite 1 has none, in the order the test writes them.
    // The test looks for both lines as one text, so nothing may be printed between them.
    for (int32_t i = 0; i < 2; ++i) {
        RValue x = CallByName("sprite_get_xoffset", {RValue_MakeReal(i)});
        RValue y = CallByName("sprite_get_yoffset", {RValue_MakeReal(i)});
        std::fprintf(stderr, "ORIGIN %d %g %g\n", int(i), RValue_ToReal(&x), RValue_ToReal(&y));
    }
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// A clip-mask track of the file and one made by script: their class, and writes of "mask" and
// "subject" that name the wrong kind of track, a number, then the right sub-tracks.
void ReportClipMaskAndEnd()
{
    RValue sequence = CallByName("sequence_get", {RValue_MakeReal(0)});
    RValue tracks = Property(sequence, "tracks");
    RValue clip = Element(tracks, 0);
    RValue children = Property(clip, "tracks");
    // The order of the sub-tracks is the one the test writes: the mask track first, the subject
    // track second.
    RValue mask = Element(children, 0);
    RValue subject = Element(children, 1);
    RValue made = CallByName("sequence_track_new", {RValue_MakeReal(8)});
    // Both lines are printed before any write. They show mask=-1 and subject=-1 even for the
    // file's track, which already has a mask and a subject among its sub-tracks: having them as
    // children does not choose them.
    std::fprintf(stderr, "CLIP %s\n", Describe(clip, {"type", "name", "mask", "subject"}).c_str());
    std::fprintf(stderr, "MADE %s\n", Describe(made, {"type", "mask", "subject"}).c_str());
    struct Case
    {
        const RValue* object;
        const char* property;
        const RValue* value;
    };
    // The cases hold pointers, so this number needs a name and has to live as long as the loop
    // that uses it.
    const RValue number = RValue_MakeReal(1);
    // The four writes to be refused come first: a subject as mask, a number as mask, a mask as
    // subject and the clip track as its own subject. The last case gives the made track a mask
    // that is a child of the other clip track, and it is taken: the kind of track decides here,
    // not whose child it is.
    const Case cases[] = {{&clip, "mask", &subject}, {&clip, "mask", &number}, {&clip, "subject", &mask},
                          {&clip, "subject", &clip}, {&clip, "mask", &mask},   {&clip, "subject", &subject},
                          {&made, "mask", &mask}};
    for (const Case& c : cases) {
        try {
            // A write gets its own copy, so the mask track can serve in three cases and its
            // original is still there to be read and freed at the end.
            RValue value = RValue_MakeUndefined();
            RValue_Copy(&value, c.value);
            SetProperty(*c.object, c.property, value);
            std::fprintf(stderr, "SET %s\n", c.property);
        } catch (const ZVKZLException& e) {
            std::fprintf(stderr, "REFUSED %s %s\n", c.property, e.Message());
        }
    }
    RValue chosenMask = Property(clip, "mask");
    RValue chosenSubject = Property(clip, "subject");
    std::fprintf(stderr, "CHOSEN %s | %s | %s\n", Describe(chosenMask, {"type", "name"}).c_str(),
                 Describe(chosenSubject, {"type", "name"}).c_str(), Describe(made, {"mask"}).c_str());
    // Reading "mask" with an element number has to throw, because the property holds one track and
    // not an array. The text "INDEXED nothing" and the free are reached only when the read returns
    // a value.
    try {
        RValue indexed = Property(clip, "mask", 0);
        std::fprintf(stderr, "INDEXED nothing\n");
        RValue_Free(&indexed);
    } catch (const ZVKZLException& e) {
        std::fprintf(stderr, "INDEXED %s\n", e.Message());
    }
    for (RValue* v : {&sequence, &tracks, &clip, &children, &mask, &subject, &made, &chosenMask, &chosenSubject})
        RValue_Free(v);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// A property of the struct at a path of array properties and element numbers.
RValue At(const RValue& root, std::initializer_list<std::pair<const char*, int32_t>> path)
{
    // Starting from a copy means the caller can free the result in any case and the root stays as
    // it was. An empty path gives just that copy.
    RValue current = RValue_MakeUndefined();
    RValue_Copy(&current, &root);
    for (const auto& [name, element] : path) {
        // A step that finds no element leaves undefined in current, and the next round stops here.
        // A path that breaks off therefore gives undefined instead of a property read on something
        // that is no struct.
        if (current.Kind() != VALUE_OBJECT)
            break;
        RValue array = Property(current, name);
        // The element is copied out before the array and its owner are freed, as it may depend on
        // both. After the assignment current stands for that copy, so next is not freed on its
        // own.
        RValue next = Element(array, element);
        RValue_Free(&array);
        RValue_Free(&current);
        current = next;
    }
    return current;
}

// The playing instance of the room's "Sequence" layer.
CSequenceInstance* RoomSequenceInstance()
{
    // Gives the instance of the first sequence element on the layer, or null when the layer or the
    // element is not there. The pointer belongs to the runner, so callers look it up again in each
    // frame and do not free it.
    CLayer* layer = Room_FindLayerByName(g_CurrentRoom, "Sequence");
    for (CLayerElement* e = layer != nullptr ? layer->first : nullptr; e != nullptr; e = e->next)
        if (e->type == LAYER_ELEMENT_SEQUENCE)
            return SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->instanceIndex);
    return nullptr;
}

// Writes to an evaluation node: the record and the rebuilt matrix show each one; bad arrays and
// indices are refused with their errors.
void WriteNode(const RValue& node, const TrackNode* record)
{
    // The node and the record must be the same evaluation node, once as a script value and once as
    // the native object. Writes go through the first and are checked on the second, so two
    // different nodes would make the output meaningless.
    const RValue quarter = RValue_MakeReal(0.25), one = RValue_MakeReal(1), half = RValue_MakeReal(0.5);
    const RValue zero = RValue_MakeReal(0);
    SetProperty(node, "posx", RValue_MakeReal(50));
    SetProperty(node, "xorigin", RValue_MakeReal(4));
    SetProperty(node, "imageindex", RValue_MakeReal(3));
    SetProperty(node, "gain", RValue_MakeReal(0.5));
    // The script array starts with alpha, while the record keeps red, green, blue, alpha. The
    // values 0.5, 1, 0.25, 0 are therefore printed as multiply=1,0.25,0,0.5.
    SetProperty(node, "colourmultiply", ArrayOf({&half, &one, &quarter, &zero}));     // alpha, red, green, blue
    // This write uses a packed number and the other spelling of the property, so both forms are
    // covered. The literal is unsigned and becomes the positive number 2164195328. In the record
    // it gives red 0, green 0, blue 1 and alpha 128 / 255 = 0.502.
    SetProperty(node, "coloradd", RValue_MakeReal(static_cast<double>(0x80FF0000u))); // alpha 0x80, blue 0xFF
    // One element is read through the property after the position and the origin were written, so
    // it has to come from a matrix that knows both: 50 - 4 = 46 at a scale of 1.
    RValue translation = Property(node, "matrix", 12);
    // The last field compares the masked value with the whole mask, so it is 1 only when all three
    // bits of 0x100600 are set. A test for non-zero would accept any one of them.
    std::fprintf(stderr,
                 "NODEWRITE x=%g matrix12=%g origin=%g explicit=%d image=%g gain=%g multiply=%g,%g,%g,%g "
                 "add=%g,%g,%g,%.3f mask=%d\n",
                 record->x, RValue_ToReal(&translation), record->originX, record->explicitBits, record->imageIndex,
                 record->gain, record->multiply[0], record->multiply[1], record->multiply[2], record->multiply[3],
                 record->add[0], record->add[1], record->add[2], record->add[3],
                 (record->setMask & 0x100600u) == 0x100600u ? 1 : 0);
    RValue sixteen = RValue_MakeUndefined();
    {
        RefDynamicArrayOfRValue* elements = Array_New();
        Array_Resize(elements, 16);
        // Elements 0, 5, 10 and 15, the diagonal, become 2, element 13 becomes 7 and the rest 0.
        // These numbers differ from the matrix built above, so MATRIX 2 7 can only come from this
        // write.
        for (int32_t i = 0; i < 16; ++i)
            elements->elements[i] = RValue_MakeReal(i == 0 || i == 5 || i == 10 || i == 15 ? 2 : i == 13 ? 7 : 0);
        sixteen.arr = elements;
        sixteen.flags = 0;
        sixteen.kind = VALUE_ARRAY;
    }
    SetProperty(node, "matrix", sixteen);
    // As above, the comparison asks for the full set of bits, here the four of 0x8C100.
    std::fprintf(stderr, "MATRIX %g %g %d\n", record->matrix[0], record->matrix[13],
                 (record->setMask & 0x8C100u) == 0x8C100u ? 1 : 0);
    struct Case
    {
        const char* property;
        RValue value;
        int32_t index;
    };
    // The arrays are too short: two elements where a matrix takes 16, and three and one where a
    // colour takes 4. The properties are written here with their British spelling, but the errors
    // name them colorMultiply and colorAdd, and the test expects those texts.
    Case cases[] = {
        {"matrix", ArrayOf({&one, &half}), kNoArrayIndex},
        {"colourmultiply", ArrayOf({&one, &half, &zero}), kNoArrayIndex},
        {"colouradd", ArrayOf({&one}), kNoArrayIndex},
    };
    for (Case& c : cases) {
        try {
            SetProperty(node, c.property, c.value, c.index);
            std::fprintf(stderr, "NODEREFUSED nothing\n");
        } catch (const ZVKZLException& e) {
            std::fprintf(stderr, "NODEREFUSED %s\n", e.Message());
        }
    }
    // A refused write must not leave a part of its array behind: the first matrix element is still
    // 2 and not 1. The first multiply value was already 1 and stays so. x is still 50, which also
    // shows that replacing the whole matrix did not touch the stored position.
    std::fprintf(stderr, "NODEAFTER x=%g matrix0=%g multiply0=%g\n", record->x, record->matrix[0], record->multiply[0]);
    RValue_Free(&translation);
}

// Step 2 edits the x key of the position track, its track's interpolation and visibility, the
// message texts and a key's frame through the script classes; the evaluated position before and
// after shows that playback reads the edit.
int32_t s_editStep = 0;
// The hook takes the place of the game step, so it has to call DoAStep itself or nothing would
// play. It runs four frames: the first just reports, the second edits, the third reads and writes
// the evaluation node, and the fourth ends the game.
void EditFrame()
{
    DoAStep();
    ++s_editStep;
    // Instance and node are looked up afresh after the step, and a run without them prints -1 for
    // both coordinates, which no expected line contains.
    CSequenceInstance* instance = RoomSequenceInstance();
    const TrackNode* node = instance != nullptr && !instance->nodes.empty() ? instance->nodes[0].get() : nullptr;
    std::fprintf(stderr, "STEP %d x=%g y=%g\n", s_editStep, node ? node->x : -1.0f, node ? node->y : -1.0f);
    // The edits come after this frame's step and its STEP line. Step 2 therefore still shows x=20,
    // and the new 35 first appears in step 3, after the next evaluation.
    if (s_editStep == 2) {
        RValue sequence = CallByName("sequence_get", {RValue_MakeReal(0)});
        CSequence* record = Sequence_Get(0);
        // Taken before the first edit, so that a larger stamp afterwards shows that the edits were
        // noticed. It tells that at least one of them raised it, not which one.
        const int32_t stamp = record->m_changeStamp;
        // The path leads from the first track of the sequence to its first sub-track, the position
        // track. From there the first channel of its first key is the x value, 20 in the file.
        RValue position = At(sequence, {{"tracks", 0}, {"tracks", 0}});
        RValue x = At(position, {{"keyframes", 0}, {"channels", 0}});
        SetProperty(x, "value", RValue_MakeReal(35));
        SetProperty(position, "interpolation", RValue_MakeReal(5)); // out of bounds: kept
        RValue graphic = At(sequence, {{"tracks", 0}});
        // The script property and the record have opposite senses: writing visible as 0 has to
        // show as invisible=1 in the line below.
        SetProperty(graphic, "visible", RValue_MakeReal(0));
        RValue name = RValue_MakeUndefined();
        RValue_SetString(&name, "renamed");
        SetProperty(graphic, "name", name);
        // The "events" property takes a list of texts, so even a single message is wrapped in an
        // array. The array is sized first, then the text is set in its one slot.
        RValue message = At(sequence, {{"messageEventKeyframes", 0}, {"channels", 0}});
        RefDynamicArrayOfRValue* texts = Array_New();
        Array_Resize(texts, 1);
        RValue_SetString(&texts->elements[0], "edited");
        RValue list = RValue_MakeUndefined();
        list.arr = texts;
        list.flags = 0;
        list.kind = VALUE_ARRAY;
        SetProperty(message, "events", list);
        RValue key = At(sequence, {{"messageEventKeyframes", 0}});
        // Moves the message key from frame 8 to frame 7. With four steps at a speed of one frame,
        // playback does not get to either frame, so the edit is judged by the record alone.
        SetProperty(key, "frame", RValue_MakeReal(7));
        // Everything below comes from the native records, so the line proves that the writes went
        // past the script structs into the data that playback reads.
        const SequenceTrack* track = record->tracks[0].get();
        const SequenceKeyframe* messageKey = record->messages.At(0);
        std::fprintf(stderr, "EDITED invisible=%d name=%s interpolation=%d message=%s frame=%g changed=%d\n",
                     track->invisible ? 1 : 0, track->name.c_str(), track->children[0]->interpolation,
                     messageKey->channels[0].messages[0].c_str(), messageKey->frame,
                     record->m_changeStamp > stamp ? 1 : 0);
        for (RValue* v : {&sequence, &position, &x, &graphic, &message, &key})
            RValue_Free(v);
    }
    // This follows the STEP line of the same frame, which therefore shows the 35 that came from
    // the key and not the 50 that WriteNode is about to store.
    if (s_editStep == 3 && instance != nullptr) {
        RValue self = RValue_MakeUndefined();
        // The native instance is wrapped as a script value, so that its nodes can be read through
        // properties as a script would read them.
        JS_SetObject(&self, instance);
        RValue nodes = Property(self, "activeTracks");
        RValue node = Element(nodes, 0);
        RValue track = Property(node, "track");
        // The list is expected to be empty although the graphic track has a sub-track: a position
        // track gets no node of its own. Its values appear as posx=35 and posy=10 on the node of
        // the track that holds it.
        RValue children = Property(node, "activeTracks");
        std::fprintf(stderr, "NODE %s | %s | count=%d children=%d\n",
                     Describe(node, {"posx", "posy", "scalex", "spriteIndex", "instanceID", "sequenceID", "parent",
                                     "colourmultiply", "matrix"})
                         .c_str(),
                     Describe(track, {"name"}).c_str(), nodes.Kind() == VALUE_ARRAY ? nodes.arr->length : -1,
                     children.Kind() == VALUE_ARRAY ? children.arr->length : -1);
        // Element 0 of the script list and nodes[0] of the instance are taken as the same node,
        // which is what WriteNode requires.
        WriteNode(node, instance->nodes[0].get());
        for (RValue* v : {&self, &nodes, &node, &track, &children})
            RValue_Free(v);
    }
    if (s_editStep == 4)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

// Makes a new string value for places that take an argument or a property value directly.
RValue Text(const char* text)
{
    RValue value = RValue_MakeUndefined();
    RValue_SetString(&value, text);
    return value;
}

// Step 1 builds a sequence from script: a graphic track holding a position track with one key of
// two channels, and a message key; the sequence is then played on the "Assets" layer.
int32_t s_buildStep = 0;
// Unlike EditFrame, this hook does its work before the step, so the sequence built in the first
// frame is already evaluated by that frame's DoAStep. The building happens once; the frames after
// it just play and report.
void BuildFrame()
{
    ++s_buildStep;
    if (s_buildStep == 1) {
        // A new sequence has to be given its length and speed before it can play as wanted. With
        // speed type 1 and speed 1 the head moves one frame per step, so the third step prints
        // head=3, well inside the length of 10.
        RValue sequence = CallByName("sequence_create", {});
        SetProperty(sequence, "length", RValue_MakeReal(10));
        SetProperty(sequence, "loopmode", RValue_MakeReal(1));
        SetProperty(sequence, "playbackSpeedType", RValue_MakeReal(1));
        SetProperty(sequence, "playbackSpeed", RValue_MakeReal(1));
        // The type numbers have to agree down the tree: a track of type 1 takes keys and data made
        // with 1, and a track of type 3 those made with 3. ReportRefusals shows that a mismatch is
        // turned down.
        RValue graphic = CallByName("sequence_track_new", {RValue_MakeReal(1)});
        RValue position = CallByName("sequence_track_new", {RValue_MakeReal(3)});
        // The name does more than label the track. Nothing here writes a parameter number, yet the
        // record is expected to report param=14, the same number the file-based test stores for
        // its position track.
        SetProperty(position, "name", Text("position"));
        RValue x = CallByName("sequence_keyframedata_new", {RValue_MakeReal(3)});
        SetProperty(x, "value", RValue_MakeReal(30));
        RValue y = CallByName("sequence_keyframedata_new", {RValue_MakeReal(3)});
        // The x data keeps its initial channel 0, so the second value has to be moved to channel 1
        // to be read as y.
        SetProperty(y, "channel", RValue_MakeReal(1));
        SetProperty(y, "value", RValue_MakeReal(12));
        RValue key = CallByName("sequence_keyframe_new", {RValue_MakeReal(3)});
        // The key is as long as the sequence, so its values still apply at each step that is
        // printed. A shorter key could end before the step the test looks at.
        SetProperty(key, "length", RValue_MakeReal(10));
        // The y data is put first on purpose of the check below: Channel(0) must still give 30 and
        // Channel(1) must give 12, so a channel is found by its number and not by its place in the
        // array.
        SetProperty(key, "channels", ArrayOf({&y, &x}));
        SetProperty(position, "keyframes", ArrayOf({&key}));
        RValue sprite = CallByName("sequence_keyframedata_new", {RValue_MakeReal(1)});
        SetProperty(sprite, "spriteIndex", RValue_MakeReal(0));
        RValue spriteKey = CallByName("sequence_keyframe_new", {RValue_MakeReal(1)});
        SetProperty(spriteKey, "length", RValue_MakeReal(10));
        SetProperty(spriteKey, "channels", ArrayOf({&sprite}));
        SetProperty(graphic, "keyframes", ArrayOf({&spriteKey}));
        // The tree is closed from the inside out: the position track goes into the graphic track,
        // and that one into the sequence. A track is put into one list only, as a second list
        // would refuse it.
        SetProperty(graphic, "tracks", ArrayOf({&position}));
        SetProperty(sequence, "tracks", ArrayOf({&graphic}));
        RValue text = Text("built");
        RValue words = ArrayOf({&text});
        // A message uses type 15 for both its data and its key, and the key goes into the
        // sequence's own list instead of a track.
        RValue message = CallByName("sequence_keyframedata_new", {RValue_MakeReal(15)});
        SetProperty(message, "events", words);
        RValue messageKey = CallByName("sequence_keyframe_new", {RValue_MakeReal(15)});
        SetProperty(messageKey, "frame", RValue_MakeReal(2));
        SetProperty(messageKey, "channels", ArrayOf({&message}));
        SetProperty(sequence, "messageEventKeyframes", ArrayOf({&messageKey}));
        // The script struct is the native sequence itself, so a cast is enough to reach the
        // record. The long chain of indices below relies on the writes above having worked, as it
        // checks no size.
        const CSequence* record = static_cast<const CSequence*>(sequence.obj);
        std::fprintf(stderr, "BUILT tracks=%zu sub=%zu param=%d keys=%d channels=%zu x=%g y=%g messages=%d\n",
                     record->tracks.size(), record->tracks[0]->children.size(),
                     record->tracks[0]->children[0]->parameterId, record->tracks[0]->children[0]->store.Count(),
                     record->tracks[0]->children[0]->store.At(0)->channels.size(),
                     record->tracks[0]->children[0]->store.At(0)->Channel(0)->value,
                     record->tracks[0]->children[0]->store.At(0)->Channel(1)->value, record->messages.Count());
        RValue type = CallByName("sequence_track_get_type", {graphic});
        std::fprintf(stderr, "TYPE %g\n", RValue_ToReal(&type));
        // The sequence is named by its index, which it got when it was created, and the layer by
        // its name. The layer has to be in the room already, and the test writes it into the file.
        RValue element = CallByName("layer_sequence_create",
                                    {Text("Assets"), RValue_MakeReal(0), RValue_MakeReal(0),
                                     RValue_MakeReal(static_cast<const CSequence*>(sequence.obj)->index)});
        // The script values are released in the first frame, while the sequence goes on playing in
        // the later ones. Playback therefore must not depend on these values staying alive.
        for (RValue* v : {&sequence, &graphic, &position, &x, &y, &key, &sprite, &spriteKey, &text, &message,
                          &messageKey, &type, &element})
            RValue_Free(v);
    }
    DoAStep();
    CLayer* layer = Room_FindLayerByName(g_CurrentRoom, "Assets");
    const CSequenceInstance* instance = nullptr;
    // The loop runs to the end and keeps the last sequence element, where RoomSequenceInstance
    // stops at the first. With the single element made here both would give the same one.
    for (CLayerElement* e = layer != nullptr ? layer->first : nullptr; e != nullptr; e = e->next)
        if (e->type == LAYER_ELEMENT_SEQUENCE)
            instance = SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->instanceIndex);
    const TrackNode* node = instance != nullptr && !instance->nodes.empty() ? instance->nodes[0].get() : nullptr;
    std::fprintf(stderr, "PLAY %d head=%g x=%g y=%g\n", s_buildStep, instance ? instance->head : -1.0f,
                 node ? node->x : -1.0f, node ? node->y : -1.0f);
    if (s_buildStep == 4)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

// Each test writes a small data.win into its scratch folder and starts the runner on it in a child
// process. A hook prints what it finds to the error stream, and the test compares those lines and
// the exit code. The child also keeps a failed start-up from ending the test program.
class SequenceRunnerTest : public ScratchFolderTest
{
protected:
    // With both arguments at 0 the game is sound. A non-zero value replaces one count in the file:
    // the tracks of the sequence, or the entries of the room's sequence list. The rest of the
    // bytes stays the same, so the reader meets a count that its data cannot back.
    std::string WriteGame(uint32_t trackCountOverride = 0, uint32_t roomSequenceCount = 0)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.version = 15;
        header.windowWidth = 32;
        header.windowHeight = 32;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        writer.AnimCurves({{false, "ac_fade", {{"alpha", 0, 16, {{0, 0}, {1, 8}}}}}});
        TestSequenceTrack track;
        track.name = "spr";
        TestSequence sequence;
        sequence.name = "seq_door";
        sequence.tracks = {track};
        std::vector<TestEntryLayout> layout;
        // The layout receives the place of the written entry inside the chunk, which is needed to
        // find the count again.
        CChunkBody& seqn = writer.Sequences({sequence}, &layout);
        // The track count lies 36 bytes into the entry. It is changed in the chunk body, so this
        // has to happen before Build puts the file together.
        if (trackCountOverride != 0)
            seqn.PutU32(layout[0].entry + 36, trackCountOverride);
        TestRoom room;
        room.width = 32;
        room.height = 32;
        room.format = 3;
        room.sequences = {0, 7}; // 7 names no sequence: skipped
        std::vector<TestEntryLayout> rooms;
        // The number of chunks so far is the index that the room chunk is about to get, so it has
        // to be taken before Rooms adds it.
        const size_t roomChunk = writer.ChunkCount();
        writer.Rooms({room}, &rooms);
        std::vector<uint8_t> bytes = writer.Build();
        if (roomSequenceCount != 0) { // the room's sequence list claims more entries than the file holds
            // This place counts from the start of the finished file: the offset of the chunk, 8
            // bytes for its header, then the room's entry within the body.
            const size_t record = writer.ChunkOffsets()[roomChunk] + 8 + rooms[0].entry;
            uint32_t list;
            // The field at 0x5C holds the list's position as an offset into the whole file, so it
            // is added to the start of the bytes and not to the room. The count is the first value
            // of the list. Copying with memcpy avoids reading a number from an unaligned address.
            std::memcpy(&list, bytes.data() + record + 0x5C, 4);
            std::memcpy(bytes.data() + list, &roomSequenceCount, 4);
        }
        const std::string path = m_folder + "/data.win";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before the child opens it. Binary mode keeps the bytes from being
        // changed as text.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A writer with the head and options of a small window.
    static void Begin(CDataFileWriter* writer)
    {
        // Called on a fresh writer before any other chunk, so that header and options come first.
        // The tests then add what they need.
        TestHeaderFields header;
        header.version = 15;
        header.windowWidth = 32;
        header.windowHeight = 32;
        writer->Header(header);
        writer->OptionsNew(0x10, 0, 0, 0, 0, {});
    }
    // Writes the file and runs it with the frame hook as the game step.
    ChildRunnerRun RunWithStep(CDataFileWriter* writer, void (*step)())
    {
        const std::string path = m_folder + "/data.win";
        const std::vector<uint8_t> bytes = writer->Build();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The lambda below captures nothing and finds the step through this static variable, so it
        // can be handed over as a plain function. The variable has to be set before the child is
        // started, and a later call replaces it.
        static void (*s_step)() = nullptr;
        s_step = step;
        return RunRunnerInChild(m_folder, path, [] {
            Run_SetFrameHooks(RunFrameHooks{s_step, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }

    // Writes the sequences and one small room without layers, then runs with the frame hook.
    ChildRunnerRun RunSequences(CDataFileWriter* writer, const std::vector<TestSequence>& sequences, void (*step)())
    {
        // Curves and sprites have to be on the writer before this call, because it adds the last
        // chunks and builds the file. The room names no sequence, so nothing plays and the hooks
        // used with it read just the records.
        writer->Sequences(sequences);
        TestRoom room;
        room.width = 32;
        room.height = 32;
        writer->Rooms({room});
        return RunWithStep(writer, step);
    }

    // Runs a finished file with ReportAndEnd as its step. It takes the path, so the caller decides
    // whether the game is sound or damaged.
    ChildRunnerRun RunGame(const std::string& file)
    {
        return RunRunnerInChild(m_folder, file, [] {
            Run_SetFrameHooks(RunFrameHooks{ReportAndEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

TEST_F(SequenceRunnerTest, TheRunnerReadsCurvesAndSequences)
{
    // The hook edits the curve and the sequence while it reports, so some of the expected numbers
    // are those after the edits and not the ones in the file.
    const ChildRunnerRun run = RunGame(WriteGame());
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("SEQUENCES 1 seq_door tracks=1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("CURVES 1 ac_fade at=5.000\n"), std::string::npos) << run.err;
    // The room lists sequences 0 and 7, but one element is expected, as the second number has no
    // sequence behind it.
    EXPECT_NE(run.err.find("ROOM layer=yes depth=0 elements=1 playing=1\n"), std::string::npos) << run.err;
    // The sequence's class: an out-of-bounds loop mode is refused, a negative length is 0, and
    // the event properties start as -1.
    EXPECT_NE(run.err.find("SEQUENCE name=seq_door loopmode=0 speed=12 length=0 event_step=-1 fps=12\n"),
              std::string::npos)
        << run.err;
    // 0 moved to 4 at x 0: halfway between 4 and 8.
    EXPECT_NE(run.err.find("BUILTINS name=ac_fade points=2 at=6.000\n"), std::string::npos) << run.err;
}

TEST_F(SequenceRunnerTest, ADamagedSequenceEndsTheStartWithExitCodeOne)
{
    const ChildRunnerRun run = RunGame(WriteGame(0x00FFFFFFu));
    EXPECT_EQ(run.exitCode, 1) << run.err << run.log;
    // The three outputs are joined, so the test does not depend on which of them carries the
    // message.
    EXPECT_NE((run.log + run.err + run.out).find("Data file is damaged: SEQN chunk: the tracks run past the file"),
              std::string::npos)
        << run.log << run.err;
    // The hook prints this word in its first frame, so its absence shows that the start-up ended
    // before a frame was run.
    EXPECT_EQ(run.err.find("SEQUENCES"), std::string::npos);

    // A second game takes the place of the first in the same folder. Its track count is left
    // alone, so the sequences are read without trouble and the error has to come from the room.
    const ChildRunnerRun room = RunGame(WriteGame(0, 0x0FFFFFFFu));
    EXPECT_EQ(room.exitCode, 1) << room.err << room.log;
    EXPECT_NE(
        (room.log + room.err + room.out).find("Data file is damaged: ROOM chunk: the room's sequence list runs past"),
        std::string::npos)
        << room.log << room.err;
}

} // namespace

// Tracks, their keyframes and the channel data of each key, and the sequence's message and moment
// keys, read through the script classes in the runner: every struct names its class and reads
// what playback reads.
TEST_F(SequenceRunnerTest, ScriptsReadTracksKeyframesAndKeyData)
{
    CDataFileWriter writer;
    Begin(&writer);
    // The curve has to be in the file, since the key on channel 1 refers to it by index 0 and is
    // expected to read as a struct, not as a number.
    writer.AnimCurves({{false, "ac_move", {{"x", 0, 16, {{0, 0}, {1, 8}}}}}});
    TestSequenceTrack x;
    x.type = "RealTrack";
    x.name = "position";
    x.interpolation = 1;
    TestSequenceKey curved;
    curved.channel = 1;
    curved.curveIndex = 0;
    TestSequenceKey plain;
    plain.channel = 0;
    plain.value = 2.5f;
    // The numbers of a key are its frame, length, stretch and disabled flag, followed by its
    // channels. This one reads frame=1 length=3 stretch=1 disabled=0.
    x.keys = {{1, 3, 1, 0, {curved, plain}}}; // stored channel 1 first: the list comes back in channel order
    TestSequenceTrack graphic;
    graphic.name = "spr";
    graphic.traits = 5;
    graphic.tags = {{1, 0}}; // invisible
    graphic.tracks = {x};
    TestSequenceKey sprite;
    sprite.index = 0;
    // The last number before the channels is 1 here, so this key reads disabled=1 while the
    // position key reads 0.
    graphic.keys = {{0, 4, 0, 1, {sprite}}};
    TestSequenceTrack tint;
    tint.type = "ColourTrack";
    tint.name = "blend";
    TestSequenceKey colour;
    colour.colour = 0x80FF0033u; // alpha 0x80, blue 0xFF, red 0x33
    tint.keys = {{2, 1, 0, 0, {colour}}};
    TestSequence sequence;
    sequence.name = "seq_parts";
    // The graphic track has to stay first: ReportRefusals takes track 0 and expects a sub-track
    // and a key in it.
    sequence.tracks = {graphic, tint};
    TestSequenceKey message;
    message.messages = {"hello", "world"};
    sequence.messages = {{2, 0, 0, 0, {message}}};
    TestSequenceKey moment;
    moment.text = "ev";
    sequence.moments = {{5, 0, 0, 0, {moment}}};
    const ChildRunnerRun run = RunSequences(&writer, {sequence}, ReportTracksAndEnd);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    // The lines are looked for one by one anywhere in the output, so their order is not checked. A
    // failure prints the wanted line together with the full output.
    for (const char* line : {
             "TRACK SequenceTrack type=1 name=spr subType=0 traits=5 tracks=[1] visible=0 enabled=1 linked=0 "
             "linkedTrack=-1 keyframes=[1]\n",
             "CHILD SequenceRealTrack type=3 name=position interpolation=1 keyframes=[1]\n",
             "KEY SequenceKeyframe frame=0 length=4 stretch=0 disabled=1 channels=[1]\n",
             "DATA SequenceGraphicKeyframeData channel=0 spriteIndex=0\n",
             "KEY SequenceKeyframe frame=1 length=3 stretch=1 disabled=0 channels=[2]\n",
             "DATA SequenceRealKeyframeData channel=0 value=2.5 curve=-1\n",
             "DATA SequenceRealKeyframeData channel=1 value=0 curve=<AnimationCurve>\n",
             "TRACK SequenceColourTrack type=4 name=blend subType=0 traits=0 tracks=[0] visible=1 enabled=1 linked=0 "
             "linkedTrack=-1 keyframes=[1]\n",
             "EVENTS messageEventKeyframes SequenceKeyframe frame=2 | SequenceMessageEventKeyframeData channel=0 "
             "events=[2]\n",
             "EVENTS momentKeyframes SequenceKeyframe frame=5 | SequenceKeyframeData channel=0\n",
             "DATA SequenceColourKeyframeData channel=0 curve=-1 colour=[4] color=[4]\n",
             "COLOUR 0.502 0.200 0.000 1.000\n", // alpha, red, green, blue
             "TRACKS 2\n",
             "REFUSED Entry 0 in array passed to channels property is not an keyframe channel\n",
             "REFUSED Invalid value found in keyframe array passed to keyframes property\n",
             "REFUSED Track data is corrupted\n",
             "REFUSED Entry 0 in array passed to tracks property is not a track\n",
             "UNCHANGED tracks=2 children=1 keys=1 channels=1 sprite=0\n",
         })
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
    EXPECT_EQ(run.err.find("REFUSED nothing"), std::string::npos) << run.err;
}

// Edits through the script classes reach the records that playback reads: a key's value moves the
// evaluated position at the next step; an out-of-bounds interpolation is refused with its line.
TEST_F(SequenceRunnerTest, ScriptEditsOfKeysAndTracksReachPlayback)
{
    CDataFileWriter writer;
    Begin(&writer);
    TestSequenceTrack position;
    position.type = "RealTrack";
    position.name = "position";
    // The parameter number is given here because the track comes from the file, where it is stored
    // beside the name.
    position.parameterId = 14;
    TestSequenceKey x;
    x.value = 20;
    TestSequenceKey y;
    y.channel = 1;
    y.value = 10;
    // One key spans frames 0 to 10, so x=20 and y=10 hold until the script changes the x value.
    position.keys = {{0, 10, 0, 0, {x, y}}};
    TestSequenceTrack graphic;
    graphic.name = "sprite";
    graphic.tracks = {position};
    TestSequenceKey sprite;
    sprite.index = 0;
    graphic.keys = {{0, 10, 0, 0, {sprite}}};
    TestSequence sequence;
    sequence.name = "seq_edit";
    sequence.playbackMode = 1;
    sequence.playbackSpeed = 1.0f;
    sequence.speedType = 1;
    sequence.length = 10.0f;
    sequence.tracks = {graphic};
    TestSequenceKey message;
    message.messages = {"first"};
    sequence.messages = {{8, 0, 0, 0, {message}}};
    writer.Sequences({sequence});
    TestRoom room;
    room.width = 32;
    room.height = 32;
    room.format = 3;
    // Naming the sequence in the room is what makes it play: the runner puts it on the "Sequence"
    // layer, where RoomSequenceInstance looks for it.
    room.sequences = {0};
    writer.Rooms({room});
    const ChildRunnerRun run = RunWithStep(&writer, EditFrame);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    for (const char* line :
         {"STEP 1 x=20 y=10\n", "STEP 2 x=20 y=10\n", "STEP 3 x=35 y=10\n",
          "EDITED invisible=1 name=renamed interpolation=0 message=edited frame=7 changed=1\n",
          "NODE SequenceEvalNode posx=35 posy=10 scalex=1 spriteIndex=-1 instanceID=-4 sequenceID=-1 "
          "parent=-1 colourmultiply=[4] matrix=[16] | SequenceTrack name=renamed | count=1 "
          "children=0\n",
          "NODEWRITE x=50 matrix12=46 origin=4 explicit=9 image=3 gain=0.5 multiply=1,0.25,0,0.5 "
          "add=0,0,1,0.502 mask=1\n",
          "MATRIX 2 7 1\n", "NODEREFUSED Invalid array passed to matrix property\n",
          "NODEREFUSED Invalid array passed to colorMultiply property\n",
          "NODEREFUSED Invalid array passed to colorAdd property\n", "NODEAFTER x=50 matrix0=2 multiply0=1\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
    // The refused interpolation throws nothing and leaves the value at 0, so the only other trace
    // is this line, which may be in either output.
    EXPECT_NE((run.err + run.log).find("Trying to set interpolation property of track to out-of-bounds value 5.000000"),
              std::string::npos)
        << run.err << run.log;
}

// A sequence built from script with the three constructors and the array properties plays: its
// position track moves the graphic node at the first steps.
TEST_F(SequenceRunnerTest, ASequenceBuiltFromScriptPlays)
{
    CDataFileWriter writer;
    Begin(&writer);
    TestRoom room;
    room.width = 32;
    room.height = 32;
    room.format = 2;
    TestLayer assets;
    // BuildFrame finds the layer by this name, both to create the element and to read it back, so
    // the two must stay the same. The file holds no sequence at all: the one that plays is made by
    // script.
    assets.name = "Assets";
    assets.id = 1;
    assets.kind = 3;
    room.layers = {assets};
    writer.Rooms({room});
    const ChildRunnerRun run = RunWithStep(&writer, BuildFrame);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    // One of the four PLAY lines is checked, the third, where the head has clearly moved but the
    // key of length 10 still applies.
    for (const char* line : {"BUILT tracks=1 sub=1 param=14 keys=1 channels=2 x=30 y=12 messages=1\n", "TYPE 1\n",
                             "PLAY 3 head=3 x=30 y=12\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
}

// A clip-mask track reads as its own class; "mask" and "subject" take only a mask or subject track.
TEST_F(SequenceRunnerTest, ClipMaskTracksTakeTheirMaskAndSubjectTracks)
{
    CDataFileWriter writer;
    Begin(&writer);
    TestSequenceTrack mask;
    mask.type = "ClipMask_Mask";
    mask.name = "shape";
    TestSequenceTrack subject;
    subject.type = "ClipMask_Subject";
    subject.name = "picture";
    TestSequenceTrack clip;
    clip.type = "ClipMaskTrack";
    clip.name = "clip";
    // The report takes element 0 as the mask and element 1 as the subject, so this order matters.
    clip.tracks = {mask, subject};
    TestSequence sequence;
    sequence.name = "seq_clip";
    sequence.tracks = {clip};
    const ChildRunnerRun run = RunSequences(&writer, {sequence}, ReportClipMaskAndEnd);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    // Mask and subject tracks share the class SequenceTrack and differ by their type alone, 9 and
    // 10. That number is therefore part of the CHOSEN line.
    for (const char* line : {
             "CLIP SequenceClipMaskTrack type=8 name=clip mask=-1 subject=-1\n",
             "MADE SequenceClipMaskTrack type=8 mask=-1 subject=-1\n",
             "REFUSED mask Attempting to set mask track to an invalid value\n",
             "REFUSED subject Attempting to set subject track to an invalid value\n",
             "SET mask\n",
             "SET subject\n",
             "CHOSEN SequenceTrack type=9 name=shape | SequenceTrack type=10 name=picture | SequenceClipMaskTrack "
             "mask=<SequenceTrack>\n",
             "INDEXED trying to index a property which is not an array\n",
         })
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
    // Two refusals of each property, then each set once on the file's track and once on the made one.
    size_t refused = 0;
    // The search goes on one character after each hit, so it counts the places where the text
    // occurs and ends when none is left.
    for (size_t at = run.err.find("REFUSED "); at != std::string::npos; at = run.err.find("REFUSED ", at + 1))
        ++refused;
    EXPECT_EQ(refused, 4u) << run.err;
}

// A sprite's own sequence is read before the sequences chunk, so its tracks take the first ids and
// the link ids of the chunk's tracks name the tracks the file means.
TEST_F(SequenceRunnerTest, SpriteSequenceTracksAreNumberedBeforeTheSequencesChunk)
{
    CDataFileWriter writer;
    Begin(&writer);
    TestSprite sprite;
    sprite.version = 2;
    sprite.sequence = true;
    TestSequence own;
    own.name = "spr_own";
    TestSequenceTrack frames;
    frames.type = "SpriteFramesTrack";
    TestSequenceKey frame;
    frame.index = 0;
    frames.keys = {{0, 1, 0, 0, {frame}}, {1, 1, 0, 0, {frame}}};
    // A parent is numbered before its children, so the group is 0 and its frames track is 1.
    TestSequenceTrack group; // ids 0 and 1
    group.type = "GroupTrack";
    group.tracks = {frames};
    own.tracks = {group};
    sprite.sequenceRecord = {own};
    // The sprites are added before RunSequences writes the sequences.
    writer.Sprites({sprite}, true);
    TestSequenceTrack first; // id 2
    first.name = "first";
    TestSequenceKey key;
    key.index = 0;
    // Three keys make this track easy to recognise: the linking track has none, so a count of 3
    // can only have come through the link.
    first.keys = {{0, 4, 0, 0, {key}}, {4, 4, 0, 0, {key}}, {8, 4, 0, 0, {key}}};
    TestSequenceTrack linker; // id 3
    linker.name = "linker";
    // The pair holds the link and the id 2. If the sequences chunk were numbered first, its tracks
    // would be 0 and 1 and id 2 would fall on the sprite's group track, so the name "first" in the
    // report proves the order.
    linker.tags = {{0, 2}};
    TestSequence sequence;
    sequence.name = "seq_link";
    sequence.tracks = {first, linker};
    const ChildRunnerRun run = RunSequences(&writer, {sequence}, ReportLinkAndEnd);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("LINK SequenceTrack name=first keys=3\n"), std::string::npos) << run.err;
}

// A sprite with a sequence of its own takes the sequence's origin; one without keeps its own.
TEST_F(SequenceRunnerTest, ASpriteTakesItsSequencesOrigin)
{
    CDataFileWriter writer;
    Begin(&writer);
    TestSprite placed;
    placed.version = 2;
    // The sprite's own origin of 2, 2 differs from its sequence's 7, -3 on both axes, so the
    // report shows which of them was used. The negative value also checks that the sign is kept.
    placed.originX = 2;
    placed.originY = 2;
    placed.sequence = true;
    TestSequence own;
    own.originX = 7;
    own.originY = -3;
    placed.sequenceRecord = {own};
    TestSprite plain;
    plain.name = "spr_plain";
    plain.version = 2;
    plain.originX = 5;
    plain.originY = 6;
    writer.Sprites({placed, plain}, true);
    // The list of sequences is empty, as the sprite carries its sequence in its own record and the
    // report needs no other.
    const ChildRunnerRun run = RunSequences(&writer, {}, ReportSpriteOriginAndEnd);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("ORIGIN 0 7 -3\nORIGIN 1 5 6\n"), std::string::npos) << run.err;
}
