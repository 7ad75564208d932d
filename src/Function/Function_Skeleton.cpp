// The skeleton built-ins: animations, skins, slots, bones, attachments, bounds and the skeleton
// drawing calls, on the calling instance's skeleton state.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Library.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Instance/Instance.h"
#include "Instance/Instance_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Code/DsContainers.h"

namespace {

// Releases whatever the result already holds before storing the new text, so a built-in can first
// set "" as its default and later overwrite it without leaking the earlier string.
void SetText(RValue* result, const std::string& text)
{
    RValue_Free(result);
    RValue_InitString(result, text.c_str());
}

// Turns an argument into a std::string; a null from Arg_ToString becomes "", because building a
// std::string from a null pointer is undefined.
std::string TextArg(const RValue* args, int i)
{
    const char* text = Arg_ToString(args, i);
    return text != nullptr ? text : "";
}

// Null means either that there is no usable self or that the instance has no skeleton state, so
// callers treat both cases alike.
CSkeletonInstance* SelfState(CInstance* self)
{
    CInstance* instance = Instance_RequireSelf(self);
    return instance != nullptr ? Instance_SkeletonState(instance) : nullptr;
}

// The calling instance's state once the arguments are there, the result holding its default;
// null when the call ends there.
CSkeletonInstance* Begin(RValue* result, double fallback, CInstance* self, int32_t argc, int32_t need)
{
    *result = RValue_MakeReal(fallback);
    // The default is stored before this check, so a caller that gets null can simply return and
    // the script still receives a defined value. The count is tested before the caller reads any
    // argument.
    if (argc < need) {
        Builtin_ReportArgumentCount();
        return nullptr;
    }
    return SelfState(self);
}

// Resolves a name to the animation in the sprite's shared data, writing a warning to the debug
// console when it is unknown. The pointer refers to an element of the source's vector and is not
// owned by the caller.
const SkAnimation* FindAnimationWarn(const CSkeletonInstance* state, const std::string& name)
{
    const int32_t index = state->source->data.FindAnimation(name);
    if (index < 0) {
        g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name.c_str());
        return nullptr;
    }
    return &state->source->data.animations[size_t(index)];
}

// The result is 1 whenever the instance has a state, even if SetAnimation returns false; 0 only
// means that the argument or the state was missing.
LIBRARY_BUILTIN(F_SkeletonAnimationSet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, 0.0, self, argc, 1);
    if (state == nullptr)
        return;
    // When SetAnimation returns false, the image index and the time of track 0 are rewound to the
    // start. The track list can be empty, so it is checked before element 0 is touched.
    if (!state->SetAnimation(TextArg(args, 0))) {
        self->SetImageIndex(0.0f);
        if (!state->state.tracks.empty())
            state->state.tracks[0].time = 0.0f;
    }
    // Raised on both paths, because a rewind changes the pose just as a new animation does.
    state->forced = true;
    *result = RValue_MakeReal(1.0);
}

// Reports the animation on track 0. The empty string stays as the answer when there is no state,
// no track, or a track whose animation index is negative, which marks it as unused.
LIBRARY_BUILTIN(F_SkeletonAnimationGet)
{
    (void)other;
    (void)args;
    (void)argc;
    SetText(result, "");
    CSkeletonInstance* state = SelfState(self);
    if (state == nullptr || state->state.tracks.empty() || state->state.tracks[0].animation < 0)
        return;
    SetText(result, state->source->data.animations[size_t(state->state.tracks[0].animation)].name);
}

// Sets the mix value for going from the first named animation to the second; the opposite
// direction needs its own call. If either name is unknown nothing is stored, yet the result is
// still 1.
LIBRARY_BUILTIN(F_SkeletonAnimationMix)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 3);
    if (state == nullptr)
        return;
    const SkSkeletonData& data = state->source->data;
    const int32_t from = data.FindAnimation(TextArg(args, 0)), to = data.FindAnimation(TextArg(args, 1));
    if (from >= 0 && to >= 0)
        state->state.SetMix(from, to, Arg_ToFloat(args, 2));
    *result = RValue_MakeReal(1.0);
}

// An unknown name leaves the default 0 and adds a console warning, so a script cannot tell it from
// an animation of zero length by the result alone.
LIBRARY_BUILTIN(F_SkeletonAnimationGetDuration)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, 0.0, self, argc, 1);
    if (state == nullptr)
        return;
    if (const SkAnimation* a = FindAnimationWarn(state, TextArg(args, 0)))
        *result = RValue_MakeReal(double(a->duration));
}

LIBRARY_BUILTIN(F_SkeletonAnimationGetFrames)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, 0.0, self, argc, 1);
    if (state == nullptr)
        return;
    // Adding 0.5 before truncating rounds to the nearest whole frame: 1.25 seconds at 30 frames
    // per second is 37.5, plus 0.5 is 38.
    if (const SkAnimation* a = FindAnimationWarn(state, TextArg(args, 0)))
        *result = RValue_MakeReal(std::trunc(double(Skeleton_Fps(nullptr)) * a->duration + 0.5));
}

LIBRARY_BUILTIN(F_SkeletonGetNumBounds)
{
    (void)other;
    (void)args;
    (void)argc;
    *result = RValue_MakeReal(0.0);
    if (CSkeletonInstance* state = SelfState(self)) {
        // The polygon list is rebuilt from the skeleton before it is counted, since attachments
        // may have changed since the last Update.
        state->bounds.Update(state->skeleton);
        *result = RValue_MakeReal(double(state->bounds.polygons.size()));
    }
}

LIBRARY_BUILTIN(F_SkeletonGetMinMax)
{
    (void)other;
    (void)args;
    (void)argc;
    // These four zeros are what the script gets when the instance has no skeleton state; it
    // receives a four-element array in either case.
    std::vector<double> box = {0, 0, 0, 0};
    if (CSkeletonInstance* state = SelfState(self)) {
        // The bounds are computed from bone world transforms, so these must be refreshed first;
        // the other way round the box would describe the previous pose.
        state->skeleton.UpdateWorldTransform();
        state->bounds.Update(state->skeleton);
        // The order is part of the script interface: left, top, right, bottom as minX, minY, maxX,
        // maxY.
        box = {state->bounds.minX, state->bounds.minY, state->bounds.maxX, state->bounds.maxY};
    }
    Array_SetRealResult(result, int32_t(box.size()), [&](int32_t i) { return box[i]; });
}

// Returns one bounding polygon as a flat array: point count, attachment name, then x and y of the
// points in turn. A triangle has 6 coordinates, so the count is 3 and the array has 8 elements. A
// bad index, a missing state or a missing argument gives the two-element form, with count 0 and an
// empty name.
LIBRARY_BUILTIN(F_SkeletonGetBounds)
{
    (void)other;
    CSkeletonInstance* state = argc >= 1 ? SelfState(self) : nullptr;
    const int32_t index = argc >= 1 ? Arg_ToInt32(args, 0) : -1;
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    // This reference is the one handed to the result at the end, so nothing in this function
    // releases it.
    Array_AddRef(array);
    std::vector<float> points;
    std::string name;
    if (state != nullptr) {
        state->skeleton.UpdateWorldTransform();
        state->bounds.Update(state->skeleton);
        // The sign is tested before the cast to size_t, which would turn a negative index into a
        // huge one.
        if (index >= 0 && size_t(index) < state->bounds.polygons.size()) {
            points = state->bounds.polygons[size_t(index)];
            // bounds.slots runs parallel to bounds.polygons: entry i holds the slot that polygon i
            // came from, and that slot's attachment supplies the name.
            const SkAttachment* a = state->skeleton.slots[size_t(state->bounds.slots[size_t(index)])].attachment;
            name = a != nullptr ? a->name : "";
        }
    }
    // Coordinates are stored in pairs, so the number of points is half the number of values.
    const int32_t count = int32_t(points.size() / 2);
    if (Array_Resize(array, 2 + 2 * count)) {
        // Elements are released before being overwritten because the assignments below replace the
        // whole value without looking at what was there.
        RValue_Free(&array->elements[0]);
        array->elements[0] = RValue_MakeReal(double(count));
        RValue_Free(&array->elements[1]);
        RValue_InitString(&array->elements[1], name.c_str());
        for (size_t i = 0; i < points.size(); ++i) {
            RValue_Free(&array->elements[2 + i]);
            array->elements[2 + i] = RValue_MakeReal(double(points[i]));
        }
    }
    // The old result is released first, then the three fields are set by hand to turn it into an
    // array value that carries the reference taken above.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

int32_t TrackArg(const RValue* args, int i) { return Arg_ToInt32(args, i); }

// Looks up a track in use. It gives null for a null state, an index outside the list, or a track
// whose animation is negative, so callers may pass SelfState's answer straight in. The pointer
// goes into the track vector and should not be kept across a call that may resize it.
const SkTrack* TrackOf(const CSkeletonInstance* state, int32_t track)
{
    if (state == nullptr || track < 0 || size_t(track) >= state->state.tracks.size() ||
        state->state.tracks[size_t(track)].animation < 0)
        return nullptr;
    return &state->state.tracks[size_t(track)];
}

// Track 0 follows the same path as F_SkeletonAnimationSet, including the rewind and the forced
// flag. Higher tracks are set directly on the animation state. A negative track does nothing, and
// the result is still 1.
LIBRARY_BUILTIN(F_SkeletonAnimationSetExt)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 2);
    if (state == nullptr)
        return;
    const std::string name = TextArg(args, 0);
    const int32_t track = TrackArg(args, 1);
    if (track == 0) {
        if (!state->SetAnimation(name)) {
            self->SetImageIndex(0.0f);
            if (!state->state.tracks.empty())
                state->state.tracks[0].time = 0.0f;
        }
        state->forced = true;
    } else if (track > 0) {
        // On the higher tracks an unknown name leaves the track playing what it had, with no
        // rewind.
        const int32_t animation = state->source->data.FindAnimation(name);
        if (animation >= 0)
            state->state.SetAnimation(track, animation, true);
    }
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonAnimationGetExt)
{
    (void)other;
    SetText(result, "");
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    // The second SelfState call needs no null check: TrackOf returns null for a null state, so
    // reaching the next line proves that there is one.
    if (const SkTrack* t = TrackOf(SelfState(self), TrackArg(args, 0)))
        SetText(result, SelfState(self)->source->data.animations[size_t(t->animation)].name);
}

// The result is 0 whether or not a track was cleared, so it carries no information for the script.
LIBRARY_BUILTIN(F_SkeletonAnimationClear)
{
    (void)other;
    *result = RValue_MakeReal(0.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    if (CSkeletonInstance* state = SelfState(self)) {
        state->state.ClearTrack(TrackArg(args, 0));
        state->forced = true;
    }
}

// Gives the position on a track as a frame number that may have a fraction. -1 means a missing
// argument or state; 0 is also the answer for an unused track or a frame rate that is not
// positive.
LIBRARY_BUILTIN(F_SkeletonAnimationGetFrame)
{
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    CSkeletonInstance* state = SelfState(self);
    // TrackOf accepts a null state, which is why it can run before the check below.
    const SkTrack* t = TrackOf(state, TrackArg(args, 0));
    if (state == nullptr)
        return;
    const float fps = Skeleton_Fps(nullptr);
    double frame = 0.0;
    if (t != nullptr && fps > 0.0f) {
        const double length = double(state->source->data.animations[size_t(t->animation)].duration) * fps;
        // Track time can run past the end of the animation, so it is wrapped. With 30 frames per
        // second, a 2 second animation and a time of 2.5, 75 modulo 60 gives frame 15. The length
        // test avoids fmod by zero, which yields NaN.
        frame = length > 0.0 ? std::fmod(double(t->time) * fps, length) : 0.0;
    }
    *result = RValue_MakeReal(frame);
}

// The inverse of F_SkeletonAnimationGetFrame: it converts a frame to seconds and stores it as the
// track's time. The result stays 0 on success as well as on failure.
LIBRARY_BUILTIN(F_SkeletonAnimationSetFrame)
{
    (void)other;
    *result = RValue_MakeReal(0.0);
    if (argc < 2)
        return Builtin_ReportArgumentCount();
    CSkeletonInstance* state = SelfState(self);
    const int32_t track = TrackArg(args, 0);
    const SkTrack* t = TrackOf(state, track);
    const float fps = Skeleton_Fps(nullptr);
    // Written as a negated comparison so that a NaN frame rate is refused along with zero and
    // negative ones; the rate is a divisor further down.
    if (t == nullptr || !(fps > 0.0f))
        return;
    const double length = double(state->source->data.animations[size_t(t->animation)].duration) * fps;
    // The frame is wrapped into the animation before conversion. In a 60-frame animation frame 75
    // becomes 15, which is 0.5 seconds at 30 frames per second, and frame 60 becomes 0.
    const double frame = length > 0.0 ? std::fmod(double(Arg_ToFloat(args, 1)), length) : 0.0;
    // TrackOf hands out a const pointer, so the write goes through the vector; the index was
    // already proved valid by the non-null track.
    state->state.tracks[size_t(track)].time = float(frame / fps);
    state->forced = true;
}

LIBRARY_BUILTIN(F_SkeletonSkinSet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 1);
    if (state == nullptr)
        return;
    const std::string name = TextArg(args, 0);
    const int32_t skin = state->source->data.FindSkin(name);
    // An empty name is let through even when no skin matches, so that the negative index reaches
    // SetSkin and removes the skin. An unknown name that is not empty keeps the current skin, and
    // the result is still 1.
    if (skin >= 0 || name.empty())
        state->skeleton.SetSkin(skin);
    state->forced = true;
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonSkinGet)
{
    (void)other;
    (void)args;
    (void)argc;
    SetText(result, "");
    CSkeletonInstance* state = SelfState(self);
    // A negative skin index means no skin is set, and the script then sees the empty string.
    if (state != nullptr && state->skeleton.skin >= 0)
        SetText(result, state->source->data.skins[size_t(state->skeleton.skin)].name);
}

// Returns the name of what a slot shows now, not of its setup attachment. An unknown slot and a
// slot that shows nothing both give an empty string.
LIBRARY_BUILTIN(F_SkeletonAttachmentGet)
{
    (void)other;
    SetText(result, "");
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    CSkeletonInstance* state = SelfState(self);
    if (state == nullptr)
        return;
    const int32_t slot = state->source->data.FindSlot(TextArg(args, 0));
    if (slot >= 0 && state->skeleton.slots[size_t(slot)].attachment != nullptr)
        SetText(result, state->skeleton.slots[size_t(slot)].attachment->name);
}

// Overwrites a slot's colour and alpha together, since both live in one 32-bit value: colour in
// the low 24 bits, alpha in the top 8. An unknown slot is skipped and the result is still 1.
LIBRARY_BUILTIN(F_SkeletonSlotColourSet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 3);
    if (state == nullptr)
        return;
    const int32_t slot = state->source->data.FindSlot(TextArg(args, 0));
    if (slot >= 0) {
        // The mask drops any bits above the colour, which would otherwise mix with the alpha byte.
        const uint32_t colour = uint32_t(Arg_ToInt32(args, 1)) & 0xFFFFFFu;
        const float given = Arg_ToFloat(args, 2);
        // Clamping comes before the conversion, as turning an out-of-range float into an unsigned
        // integer is undefined. An alpha of 0.5 gives 127.5, cut to 127.
        const uint32_t alpha = uint32_t((given > 0.0f ? std::min(given, 1.0f) : 0.0f) * 255.0f); // NaN as 0
        // The shift binds tighter than the OR: colour 0x0000FF with alpha byte 127 (0x7F) is
        // stored as 0x7F0000FF.
        state->skeleton.slots[size_t(slot)].colour = colour | alpha << 24;
    }
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonSlotColourGet)
{
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    CSkeletonInstance* state = SelfState(self);
    const int32_t slot = state != nullptr ? state->source->data.FindSlot(TextArg(args, 0)) : -1;
    // The alpha byte is masked off, so the answer lies between 0 and 0xFFFFFF and cannot be
    // confused with the -1 for a missing slot or state.
    if (slot >= 0)
        *result = RValue_MakeReal(double(state->skeleton.slots[size_t(slot)].colour & 0xFFFFFFu));
}

LIBRARY_BUILTIN(F_SkeletonSlotAlphaGet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 1);
    if (state == nullptr)
        return;
    // An unknown slot reports 1, fully opaque, while -1 is kept for a missing argument or state.
    // Alpha was stored as a byte, so 0.5 written by F_SkeletonSlotColourSet reads back as 127 /
    // 255, about 0.498.
    const int32_t slot = state->source->data.FindSlot(TextArg(args, 0));
    *result = RValue_MakeReal(slot >= 0 ? double(state->skeleton.slots[size_t(slot)].colour >> 24) / 255.0 : 1.0);
}

// The names of a skeleton sprite's animations, skins, bones or slots appended to a ds list.
template <int Which>
void ListNames(RValue* result, int32_t argc, RValue* args, const char* error)
{
    *result = RValue_MakeReal(-1.0);
    // The result remains -1 even when the names were added; the script is expected to look at the
    // list instead.
    if (argc < 2)
        return Builtin_ReportArgumentCount();
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    // The tests run from left to right, so m_skeleton is only followed once the sprite exists, is
    // of skeleton kind and has skeleton data.
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr ||
        !sprite->m_skeleton->complete) {
        Runtime_ReportErrorText(error);
        return;
    }
    CDS_List* list = DsList_Get(Arg_ToInt32(args, 1));
    if (list == nullptr) {
        Runtime_ReportErrorText("Data structure with index does not exist.");
        return;
    }
    const SkSkeletonData& d = sprite->m_skeleton->data;
    // The temporary string value belongs to this lambda, which releases it after the list has been
    // given it. The list is not cleared first, so names follow whatever it already holds.
    auto add = [&](const std::string& name) {
        RValue value;
        RValue_InitString(&value, name.c_str());
        list->Add(&value);
        RValue_Free(&value);
    };
    // Which is fixed at compile time, so each instantiation contains just one of these loops: 0
    // for animations, 1 for skins, 2 for bones and anything else for slots.
    if constexpr (Which == 0)
        for (const SkAnimation& a : d.animations)
            add(a.name);
    else if constexpr (Which == 1)
        for (const SkSkin& s : d.skins)
            add(s.name);
    else if constexpr (Which == 2)
        for (const SkBoneData& b : d.bones)
            add(b.name);
    else
        for (const SkSlotData& s : d.slots)
            add(s.name);
}

LIBRARY_BUILTIN(F_SkeletonAnimationList)
{
    (void)self, (void)other;
    ListNames<0>(result, argc, args, "skeleton_animation_list: Sprite is not a Skeleton");
}
LIBRARY_BUILTIN(F_SkeletonSkinList)
{
    (void)self, (void)other;
    ListNames<1>(result, argc, args, "skeleton_skin_list: Sprite is not a Skeleton");
}
LIBRARY_BUILTIN(F_SkeletonBoneList)
{
    (void)self, (void)other;
    ListNames<2>(result, argc, args, "skeleton_bone_list: Sprite is not a Skeleton");
}
LIBRARY_BUILTIN(F_SkeletonSlotList)
{
    (void)self, (void)other;
    ListNames<3>(result, argc, args, "skeleton_slot_list: Sprite is not a Skeleton");
}

// draw_skeleton and draw_skeleton_time: a skeleton sprite posed with an animation and skin.
void DrawNamed(CInstance* self, RValue* result, RValue* args, bool seconds)
{
    *result = RValue_MakeReal(-1.0);
    // Reads arguments up to index 10 unchecked; both callers make sure there are 11 before coming
    // here.
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr ||
        !sprite->m_skeleton->complete)
        return;
    const std::string animation = TextArg(args, 1), skin = TextArg(args, 2);
    const float at = Arg_ToFloat(args, 3), x = Arg_ToFloat(args, 4), y = Arg_ToFloat(args, 5);
    const float xScale = Arg_ToFloat(args, 6), yScale = Arg_ToFloat(args, 7), angle = Arg_ToFloat(args, 8);
    const uint32_t colour = uint32_t(Arg_ToInt32(args, 9));
    const float alpha = Arg_ToFloat(args, 10);
    CInstance* instance = Instance_FromObject(self); // a struct self has no pose of its own
    // The instance's own state is used only for the frame-based call, and only when the instance
    // currently shows this very sprite. In that case the animation, skin and pose chosen below
    // stay on the instance after the drawing is done.
    CSkeletonInstance* own = !seconds && instance != nullptr && instance->m_spriteIndex == sprite->m_index
                                 ? Instance_SkeletonState(instance)
                                 : nullptr;
    if (own != nullptr && own->posing)
        own = nullptr; // called from the state's own events: a temporary state draws
    // Built even when it ends up unused; it lives until the end of the function, so the state
    // pointer below stays valid through the drawing.
    CSkeletonInstance temporary(sprite->m_skeleton, sprite->m_index);
    CSkeletonInstance* state = own != nullptr ? own : &temporary;
    const SkSkeletonData& d = sprite->m_skeleton->data;
    // An empty name stands for the first animation, or -1 when the sprite has none. An unknown
    // name also gives -1, and the state then keeps the animation it has.
    const int32_t wanted = animation.empty() ? (d.animations.empty() ? -1 : 0) : d.FindAnimation(animation);
    // The animation is set only when it differs from the one on track 0, so repeated draws with
    // the instance's own state do not restart it.
    if (wanted >= 0 && (state->state.tracks.empty() || state->state.tracks[0].animation != wanted)) {
        state->state.SetAnimation(0, wanted, true);
        state->forced = true;
    }
    // Skins follow the same rule with one addition: an empty name on a sprite without skins may
    // set -1, no skin, while an unknown name leaves the current skin alone.
    const int32_t wantedSkin = skin.empty() ? (d.skins.empty() ? -1 : 0) : d.FindSkin(skin);
    if (wantedSkin != state->skeleton.skin && (wantedSkin >= 0 || skin.empty()))
        state->skeleton.SetSkin(wantedSkin);
    if (seconds) {
        // In this mode the state is the temporary one, because own is null whenever seconds is
        // true, so a single update by the given time lands on that time. Negative values and NaN
        // become 0.
        state->state.Update(std::max(0.0f, at), nullptr);
        state->forced = false;
        state->state.Apply(&state->skeleton);
        state->skeleton.x = x;
        state->skeleton.y = y;
        // The sign and the size of the scale are split: the skeleton takes the mirroring, the root
        // bone the magnitude. With xScale -2 and a base scale of 1, the skeleton gets -1 and the
        // bone 2.
        state->skeleton.scaleX = xScale < 0.0f ? -1.0f : 1.0f;
        state->skeleton.scaleY = yScale < 0.0f ? -1.0f : 1.0f;
        if (!state->skeleton.bones.empty()) {
            // The root bone is written after Apply so that the values from the animation do not
            // replace the scale and angle asked for. The bone's own base scale is multiplied in,
            // not lost.
            state->skeleton.bones[0].scaleX = std::fabs(state->baseScaleX * xScale);
            state->skeleton.bones[0].scaleY = std::fabs(state->baseScaleY * yScale);
            state->skeleton.bones[0].rotation = angle;
        }
        // Must come after the last change to bones and skeleton, since drawing works from the
        // world transforms.
        state->skeleton.UpdateWorldTransform();
    } else {
        state->Pose(at, x, y, xScale, yScale, angle, nullptr, sprite);
    }
    Skeleton_DrawPose(*sprite->m_skeleton, state->skeleton, colour, alpha);
}

// The fourth argument is passed on to Pose as the animation position, unlike F_DrawSkeletonTime,
// where it is a time in seconds.
LIBRARY_BUILTIN(F_DrawSkeleton)
{
    (void)other;
    if (argc < 11)
        return Builtin_ReportArgumentCount();
    DrawNamed(self, result, args, false);
}

LIBRARY_BUILTIN(F_DrawSkeletonTime)
{
    (void)other;
    if (argc < 11)
        return Builtin_ReportArgumentCount();
    DrawNamed(self, result, args, true);
}

LIBRARY_BUILTIN(F_SkeletonAnimationGetEventFrames)
{
    (void)other;
    // A single -1 is the answer for every failure: missing arguments, no state, an unknown
    // animation, or no matching event. Too few arguments are reported but do not return early, so
    // the script still gets an array.
    std::vector<double> frames = {-1.0};
    CSkeletonInstance* state = argc >= 2 ? SelfState(self) : nullptr;
    if (argc < 2)
        Builtin_ReportArgumentCount();
    if (state != nullptr) {
        const std::string animationName = TextArg(args, 0), eventName = TextArg(args, 1);
        if (const SkAnimation* a = FindAnimationWarn(state, animationName)) {
            if (a->events.empty()) {
                g_DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n",
                                       animationName.c_str());
            } else {
                std::vector<double> found;
                const float fps = Skeleton_Fps(nullptr);
                // An event on the timeline holds an index into the skeleton's event definitions,
                // and the name is compared there. The same event may fire several times, and all
                // of its times are collected. At 30 frames per second a time of 0.5 becomes 15;
                // fractions are kept.
                for (const SkEvent& e : a->events)
                    if (state->source->data.events[size_t(e.data)].name == eventName)
                        found.push_back(double(e.time) * fps);
                if (found.empty())
                    g_DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                                           eventName.c_str(), animationName.c_str());
                else
                    frames = found;
            }
        }
    }
    Array_SetRealResult(result, int32_t(frames.size()), [&](int32_t i) { return frames[i]; });
}

LIBRARY_BUILTIN(F_SkeletonFindSlot)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 3);
    if (state == nullptr)
        return;
    CDS_List* list = DsList_Get(Arg_ToInt32(args, 2));
    if (list == nullptr)
        return;
    // The list is emptied only once both the state and the list are known to exist, so a failed
    // call leaves its contents alone. A point that hits no slot therefore gives an empty list and
    // the result 1.
    list->Clear();
    // The hit test needs current world positions, so they are refreshed before the search.
    state->skeleton.UpdateWorldTransform();
    for (const std::string& name : Skeleton_FindSlotsAt(state->skeleton, Arg_ToFloat(args, 0), Arg_ToFloat(args, 1))) {
        RValue value;
        RValue_InitString(&value, name.c_str());
        list->Add(&value);
        RValue_Free(&value);
    }
    *result = RValue_MakeReal(1.0);
}

// One ds_map per slot ("name", "bone", "attachment") appended to a list.
void ListSlotData(const SkSkeletonData& data, const SkSkeleton* pose, int32_t list)
{
    // Checked before the loop, because maps created without a list to put them in would have no
    // holder.
    if (DsList_Get(list) == nullptr)
        return;
    for (size_t i = 0; i < data.slots.size(); ++i) {
        const SkSlotData& slot = data.slots[i];
        std::string attachment = slot.attachment;
        // With a pose, the attachment shown now replaces the one from the setup data, including
        // when it is none. Pose slots and data slots share the same index.
        if (pose != nullptr)
            attachment = pose->slots[i].attachment != nullptr ? pose->slots[i].attachment->name : "";
        const int32_t map = DsMap_Create();
        DsMap_AddString(map, "name", slot.name.c_str());
        DsMap_AddString(map, "bone", data.bones[size_t(slot.bone)].name.c_str());
        // An empty slot is written as "(none)" so the key exists in every map and its value is not
        // an empty string.
        DsMap_AddString(map, "attachment", attachment.empty() ? "(none)" : attachment.c_str());
        DsList_AddMap(list, map);
    }
}

LIBRARY_BUILTIN(F_SkeletonSlotData)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 2)
        return Builtin_ReportArgumentCount();
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr ||
        !sprite->m_skeleton->complete) {
        Runtime_ReportErrorText("skeleton_slot_map: Sprite is not a Skeleton");
        return;
    }
    // The null pose selects the setup attachments; F_SkeletonSlotDataInstance passes the live
    // skeleton instead and so reports what the instance is showing.
    ListSlotData(sprite->m_skeleton->data, nullptr, Arg_ToInt32(args, 1));
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonSlotDataInstance)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 1);
    if (state == nullptr)
        return;
    ListSlotData(state->source->data, &state->skeleton, Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonCollisionDrawSet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 1);
    if (state == nullptr)
        return;
    // Stored on the instance's state, so it affects this instance and not others that use the same
    // sprite.
    state->drawCollision = Arg_ToBool(args, 0);
    *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_DrawSkeletonCollision)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 9)
        return Builtin_ReportArgumentCount();
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr ||
        !sprite->m_skeleton->complete)
        return;
    // Posing happens on a temporary state, so neither the caller nor any instance with this sprite
    // is changed by the drawing.
    CSkeletonInstance temporary(sprite->m_skeleton, sprite->m_index);
    const std::string animation = TextArg(args, 1);
    if (!animation.empty())
        temporary.SetAnimation(animation);
    temporary.Pose(Arg_ToFloat(args, 2), Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), Arg_ToFloat(args, 5),
                   Arg_ToFloat(args, 6), Arg_ToFloat(args, 7), nullptr, sprite);
    // World transforms first, then the polygons derived from them, then the drawing; each step
    // uses the output of the one before.
    temporary.skeleton.UpdateWorldTransform();
    temporary.bounds.Update(temporary.skeleton);
    Skeleton_DrawBounds(temporary.bounds, uint32_t(Arg_ToInt32(args, 8)) & 0xFFFFFFu);
}

LIBRARY_BUILTIN(F_DrawEnableSkeletonBlendModes)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 1)
        return Builtin_ReportArgumentCount();
    // One global switch, not a setting per instance or sprite, so it stays in force until a script
    // changes it again.
    g_SkeletonBlendModes = Arg_ToBool(args, 0);
}

LIBRARY_BUILTIN(F_DrawGetEnableSkeletonBlendModes)
{
    (void)self;
    (void)other;
    (void)args;
    (void)argc;
    *result = RValue_MakeReal(g_SkeletonBlendModes ? 1.0 : 0.0);
}

// draw_skeleton_instance: a copy of another instance's state, with an animation and skin.
LIBRARY_BUILTIN(F_DrawSkeletonInstance)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 11)
        return Builtin_ReportArgumentCount();
    const int32_t id = Arg_ToInt32(args, 0);
    CInstance* source = Instance_FindById(id);
    if (source == nullptr) {
        g_DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = Instance_SkeletonState(source);
    if (state == nullptr) {
        g_DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // Everything below works on this copy, so the chosen animation, skin and pose never reach the
    // source instance.
    CSkeletonInstance copy = *state;
    // The source may be in the middle of posing when its own events call this; the copy is not, so
    // it must not inherit the mark.
    copy.posing = false;
    const SkSkeletonData& d = copy.source->data;
    const std::string animation = TextArg(args, 1), skin = TextArg(args, 2);
    const int32_t wanted = animation.empty() ? (d.animations.empty() ? -1 : 0) : d.FindAnimation(animation);
    // If the wanted animation already plays on track 0, the copied track keeps its progress; only
    // a different one is set anew.
    if (wanted >= 0 && (copy.state.tracks.empty() || copy.state.tracks[0].animation != wanted)) {
        copy.state.SetAnimation(0, wanted, true);
        copy.forced = true;
    }
    const int32_t wantedSkin = skin.empty() ? (d.skins.empty() ? -1 : 0) : d.FindSkin(skin);
    if (wantedSkin != copy.skeleton.skin && (wantedSkin >= 0 || skin.empty()))
        copy.skeleton.SetSkin(wantedSkin);
    // The sprite is looked up from the index kept in the copied state, not from the source
    // instance's current sprite.
    copy.Pose(Arg_ToFloat(args, 3), Arg_ToFloat(args, 4), Arg_ToFloat(args, 5), Arg_ToFloat(args, 6),
              Arg_ToFloat(args, 7), Arg_ToFloat(args, 8), nullptr, Sprite_FindByIndex(copy.spriteIndex));
    Skeleton_DrawPose(*copy.source, copy.skeleton, uint32_t(Arg_ToInt32(args, 9)), Arg_ToFloat(args, 10));
}

// ---- bones through ds maps ----

constexpr float kRadiansToDegrees = 57.29578f;

// Runs `body` on the map under the ds lock; false when the map does not exist.
template <typename Body>
bool WithMap(int32_t id, Body body)
{
    // The lock is held for the lookup and the whole body, so the map cannot change hands between
    // the two. The body runs while it is held, and a missing map skips the body but still reaches
    // the unlock.
    DsMutex_Lock();
    DS_Map* map = DsMap_GetByIndex(id);
    if (map != nullptr)
        body(map);
    DsMutex_Unlock();
    return map != nullptr;
}

// Only the key is released here: a real value holds no memory of its own, unlike the text in the
// other overload.
void MapSet(DS_Map* map, const char* key, double number)
{
    RValue k, v = RValue_MakeReal(number);
    RValue_InitString(&k, key);
    map->Set(&k, &v, nullptr);
    RValue_Free(&k);
}

void MapSet(DS_Map* map, const char* key, const std::string& text)
{
    RValue k, v;
    RValue_InitString(&k, key);
    RValue_InitString(&v, text.c_str());
    map->Set(&k, &v, nullptr);
    RValue_Free(&k);
    RValue_Free(&v);
}

// The number under a key, when the map has one.
bool MapGet(DS_Map* map, const char* key, float* out)
{
    RValue k;
    RValue_InitString(&k, key);
    const DS_MapEntry* entry = map->FindEntry(&k);
    // The temporary key can go before the entry is read, since the entry belongs to the map and
    // not to the key.
    RValue_Free(&k);
    if (entry == nullptr)
        return false;
    *out = float(RValue_ToReal(&entry->value));
    return true;
}

// A negative parent index marks a root bone, which is reported with an empty parent name.
std::string ParentName(const SkSkeletonData& data, int32_t bone)
{
    const int32_t parent = data.bones[size_t(bone)].parent;
    return parent >= 0 ? data.bones[size_t(parent)].name : "";
}

// The instance's state and the bone of argument 0, the result false; null state when either is missing.
CSkeletonInstance* BoneArgs(RValue* result, CInstance* self, int32_t argc, RValue* args, int32_t* bone)
{
    // Leaves two different failures in the result: -1 for missing arguments or state, and 0 for a
    // bone name that is not found.
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 2);
    if (state == nullptr)
        return nullptr;
    *result = RValue_MakeReal(0.0);
    *bone = state->source->data.FindBone(TextArg(args, 0));
    return *bone >= 0 ? state : nullptr;
}

// Fills the map with the bone's setup values, the ones shared through the sprite.
// F_SkeletonBoneStateGet gives the instance's current values instead.
LIBRARY_BUILTIN(F_SkeletonBoneDataGet)
{
    (void)other;
    int32_t bone = -1;
    CSkeletonInstance* state = BoneArgs(result, self, argc, args, &bone);
    if (state == nullptr)
        return;
    const SkSkeletonData& data = state->source->data;
    const SkBoneData& b = data.bones[size_t(bone)];
    // The keys are added to the map without clearing it, so unrelated entries survive. The result
    // is 0 when the map does not exist.
    const bool found = WithMap(Arg_ToInt32(args, 1), [&](DS_Map* map) {
        MapSet(map, "length", b.length);
        MapSet(map, "x", b.x);
        MapSet(map, "y", b.y);
        MapSet(map, "angle", b.rotation);
        MapSet(map, "xscale", b.scaleX);
        MapSet(map, "yscale", b.scaleY);
        MapSet(map, "parent", ParentName(data, bone));
    });
    *result = RValue_MakeReal(found ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_SkeletonBoneDataSet)
{
    (void)other;
    int32_t bone = -1;
    CSkeletonInstance* state = BoneArgs(result, self, argc, args, &bone);
    if (state == nullptr)
        return;
    // The setup data belongs to the sprite: every instance of it sees the change.
    SkBoneData& b = const_cast<CSkeletonSprite*>(state->source)->data.bones[size_t(bone)];
    // Each value goes straight into the shared bone when its key is present. "parent" is not read
    // back, so the bone hierarchy cannot be changed this way.
    const bool found = WithMap(Arg_ToInt32(args, 1), [&](DS_Map* map) {
        MapGet(map, "length", &b.length);
        MapGet(map, "x", &b.x);
        MapGet(map, "y", &b.y);
        MapGet(map, "angle", &b.rotation);
        MapGet(map, "xscale", &b.scaleX);
        MapGet(map, "yscale", &b.scaleY);
    });
    state->forced = true;
    *result = RValue_MakeReal(found ? 1.0 : 0.0);
}

// Reports both the bone's local values and its world values. The world ones are read as they
// stand, since no UpdateWorldTransform runs here.
LIBRARY_BUILTIN(F_SkeletonBoneStateGet)
{
    (void)other;
    int32_t bone = -1;
    CSkeletonInstance* state = BoneArgs(result, self, argc, args, &bone);
    if (state == nullptr)
        return;
    const SkBone& b = state->skeleton.bones[size_t(bone)];
    const bool found = WithMap(Arg_ToInt32(args, 1), [&](DS_Map* map) {
        MapSet(map, "x", b.x);
        MapSet(map, "y", b.y);
        MapSet(map, "angle", b.rotation);
        MapSet(map, "xscale", b.scaleX);
        MapSet(map, "yscale", b.scaleY);
        MapSet(map, "worldX", b.worldX);
        MapSet(map, "worldY", b.worldY);
        // Angles counter-clockwise on screen: the bone's x axis, and its y axis (90 more unsheared).
        MapSet(map, "worldAngleX", std::atan2(-b.c, b.a) * kRadiansToDegrees);
        // With b.b = 0 and b.d = 1, atan2 gives -90 and the added 180 makes it 90, while an x axis
        // of b.a = 1 and b.c = 0 gives 0.
        MapSet(map, "worldAngleY", std::atan2(-b.d, b.b) * kRadiansToDegrees + 180.0f);
        // The world scale is the length of the transformed axis, so it is never negative:
        // components 3 and 4 give 5. Mirroring shows only in the angles.
        MapSet(map, "worldScaleX", std::sqrt(b.a * b.a + b.c * b.c));
        MapSet(map, "worldScaleY", std::sqrt(b.b * b.b + b.d * b.d));
        MapSet(map, "appliedAngle", b.appliedRotation);
        MapSet(map, "parent", ParentName(state->source->data, bone));
    });
    *result = RValue_MakeReal(found ? 1.0 : 0.0);
}

// Changes this instance's bone only, not the sprite's setup data. Just the five local keys are
// read, so a map filled by F_SkeletonBoneStateGet can be edited and passed back; its world values
// are ignored.
LIBRARY_BUILTIN(F_SkeletonBoneStateSet)
{
    (void)other;
    int32_t bone = -1;
    CSkeletonInstance* state = BoneArgs(result, self, argc, args, &bone);
    if (state == nullptr)
        return;
    SkBone& b = state->skeleton.bones[size_t(bone)];
    const bool found = WithMap(Arg_ToInt32(args, 1), [&](DS_Map* map) {
        MapGet(map, "x", &b.x);
        MapGet(map, "y", &b.y);
        MapGet(map, "angle", &b.rotation);
        MapGet(map, "xscale", &b.scaleX);
        MapGet(map, "yscale", &b.scaleY);
    });
    *result = RValue_MakeReal(found ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_SkeletonAttachmentSet)
{
    (void)other;
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, 2);
    if (state == nullptr)
        return;
    std::string name;
    // The second argument may be an attachment name or a sprite index, and the value's kind
    // decides which. A sprite is used under its own name, and an index that finds no sprite ends
    // the call with -1.
    if (args[1].Kind() == VALUE_STRING) {
        name = TextArg(args, 1);
    } else if (const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 1))) {
        name = sprite->m_name != nullptr ? sprite->m_name : "";
        const int32_t slot = state->source->data.FindSlot(TextArg(args, 0));
        // An attachment is created from the sprite only when the slot has none by that name, so
        // calling this again reuses the earlier one. The sprite's origin and neutral remaining
        // settings are passed.
        if (slot < 0 || state->FindAttachment(slot, name) == nullptr)
            state->CreateRegionAttachment(name, sprite, 0, float(sprite->m_originX), float(sprite->m_originY), 1.0f,
                                          1.0f, 0.0f, 0xFFFFFF, 1.0f);
    } else {
        return;
    }
    const int32_t slot = state->source->data.FindSlot(TextArg(args, 0));
    if (slot >= 0) {
        // An empty name clears the slot. A name that cannot be found leaves the slot showing what
        // it had, and the result is 1 in both cases.
        if (name.empty())
            state->skeleton.slots[size_t(slot)].attachment = nullptr;
        else if (const SkAttachment* a = state->FindAttachment(slot, name))
            state->skeleton.slots[size_t(slot)].attachment = a;
    }
    *result = RValue_MakeReal(1.0);
}

void CreateAttachment(CInstance* self, RValue* result, int32_t argc, RValue* args, bool coloured)
{
    // The coloured form needs two more arguments, colour and alpha, at positions 8 and 9. The
    // plain form must not read them and passes white and full alpha instead.
    CSkeletonInstance* state = Begin(result, -1.0, self, argc, coloured ? 10 : 8);
    if (state == nullptr)
        return;
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 1));
    const int32_t frame = Arg_ToInt32(args, 2);
    if (sprite == nullptr || frame < 0)
        return;
    // Only bitmap sprites can be used for an attachment; the refusal goes to the output console
    // and the result stays -1.
    if (sprite->m_kind != SpriteKind_Bitmap) {
        g_OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                                sprite->m_name != nullptr ? sprite->m_name : "");
        return;
    }
    // The result becomes 1 only if the attachment was really created. It is not put on a slot
    // here; F_SkeletonAttachmentSet does that by name.
    if (state->CreateRegionAttachment(TextArg(args, 0), sprite, frame, Arg_ToFloat(args, 3), Arg_ToFloat(args, 4),
                                      Arg_ToFloat(args, 5), Arg_ToFloat(args, 6), Arg_ToFloat(args, 7),
                                      coloured ? uint32_t(Arg_ToInt32(args, 8)) : 0xFFFFFFu,
                                      coloured ? Arg_ToFloat(args, 9) : 1.0f))
        *result = RValue_MakeReal(1.0);
}

LIBRARY_BUILTIN(F_SkeletonAttachmentCreate)
{
    (void)other;
    CreateAttachment(self, result, argc, args, false);
}

LIBRARY_BUILTIN(F_SkeletonAttachmentCreateColour)
{
    (void)other;
    CreateAttachment(self, result, argc, args, true);
}

} // namespace

// Ties script names to the handlers above, which are private to this file, so a new built-in
// cannot be called until it has a line here. Handlers that read arguments also check argc
// themselves, so a count changed here must be matched there.
void Skeleton_RegisterBuiltins()
{
    Function_Add("skeleton_animation_set", F_SkeletonAnimationSet, 1, 1);
    Function_Add("skeleton_animation_get", F_SkeletonAnimationGet, 0, 1);
    Function_Add("skeleton_animation_mix", F_SkeletonAnimationMix, 3, 1);
    Function_Add("skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1, 1);
    Function_Add("skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1, 1);
    Function_Add("skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0, 1);
    Function_Add("skeleton_get_minmax", F_SkeletonGetMinMax, 0, 1);
    Function_Add("skeleton_get_bounds", F_SkeletonGetBounds, 1, 1);
    Function_Add("skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2, 1);
    Function_Add("skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1, 1);
    Function_Add("skeleton_animation_clear", F_SkeletonAnimationClear, 1, 1);
    Function_Add("skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1, 1);
    Function_Add("skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2, 1);
    Function_Add("skeleton_skin_set", F_SkeletonSkinSet, 1, 1);
    Function_Add("skeleton_skin_get", F_SkeletonSkinGet, 0, 1);
    Function_Add("skeleton_attachment_get", F_SkeletonAttachmentGet, 2, 1);
    Function_Add("skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3, 1);
    // Both spellings of colour lead to the same handler, so a change in behaviour reaches both
    // names; the getter and the coloured attachment call are paired likewise.
    Function_Add("skeleton_slot_color_set", F_SkeletonSlotColourSet, 3, 1);
    Function_Add("skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1, 1);
    Function_Add("skeleton_slot_color_get", F_SkeletonSlotColourGet, 1, 1);
    Function_Add("skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1, 1);
    Function_Add("skeleton_animation_list", F_SkeletonAnimationList, 2, 1);
    Function_Add("skeleton_skin_list", F_SkeletonSkinList, 2, 1);
    Function_Add("skeleton_bone_list", F_SkeletonBoneList, 2, 1);
    Function_Add("skeleton_slot_list", F_SkeletonSlotList, 2, 1);
    Function_Add("draw_skeleton", F_DrawSkeleton, 11, 1);
    Function_Add("draw_skeleton_time", F_DrawSkeletonTime, 11, 1);
    Function_Add("skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2, 1);
    Function_Add("skeleton_find_slot", F_SkeletonFindSlot, 3, 1);
    Function_Add("skeleton_slot_data", F_SkeletonSlotData, 2, 1);
    Function_Add("skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1, 1);
    Function_Add("skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1, 1);
    Function_Add("draw_skeleton_collision", F_DrawSkeletonCollision, 9, 1);
    Function_Add("draw_skeleton_instance", F_DrawSkeletonInstance, 11, 1);
    Function_Add("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendModes, 1, 1);
    Function_Add("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendModes, 0, 1);
    Function_Add("skeleton_bone_data_get", F_SkeletonBoneDataGet, 2, 1);
    Function_Add("skeleton_bone_data_set", F_SkeletonBoneDataSet, 2, 1);
    Function_Add("skeleton_bone_state_get", F_SkeletonBoneStateGet, 2, 1);
    Function_Add("skeleton_bone_state_set", F_SkeletonBoneStateSet, 2, 1);
    Function_Add("skeleton_attachment_set", F_SkeletonAttachmentSet, 2, 1);
    Function_Add("skeleton_attachment_create", F_SkeletonAttachmentCreate, 8, 1);
    Function_Add("skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10, 1);
    Function_Add("skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10, 1);
}
