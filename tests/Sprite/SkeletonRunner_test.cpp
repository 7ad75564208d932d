// Skeleton sprites through the runner: a written version-2 game with a skeleton sprite (two
// bones, a mesh and a bounding box on the arm, two animations with events) shown by an
// instance. The runner reads the skeleton from the sprite chunk, poses it at the instance's
// image index in its default drawing, runs the instance's animation-event event with event_data,
// mixes into the second animation, and the bounds built-ins follow the pose. A second game draws
// a skeleton whose clipping polygon (an L) hides part of the next slot, through a shader that
// takes the slots' dark colours, and copies the instance with instance_copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Object.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Texture.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Code/Code_EventData.h"
#include "Runner/Runner_Link.h"
#include "Sprite/Sprite_Skeleton.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"
#include "support/SkeletonBody.h"
#include "support/SkeletonTexts.h"
#include "support/TestShaders.h"

namespace {

enum Builtin
{
    kAnimationSet,
    kAnimationGet,
    kAnimationMix,
    kGetFrames,
    kGetMinMax,
    kGetBounds,
    kMapFind,
    kSkinGet,
    kAttachmentGet,
    kSlotColourSet,
    kSlotColourGet,
    kSlotAlphaGet,
    kBoneList,
    kListCreate,
    kListSize,
    kListFind,
    kGetFrame,
    kDrawSkeleton,
    kDrawSkeletonTime,
    kCollisionPoint,
    kFindSlot,
    kEventFrames,
    kSlotDataInstance,
    kDrawInstance,
    kBlendModes,
    kMapCreate,
    kMapReplace,
    kBoneStateGet,
    kBoneStateSet,
    kBoneDataGet,
    kAttachmentCreate,
    kAttachmentSet,
    kSpriteInfo,
    kShaderSet,
    kShaderReset,
    kDrawSelf,
    kInstanceCopy,
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {{"skeleton_animation_set", 0},
                                     {"skeleton_animation_get", 0},
                                     {"skeleton_animation_mix", 0},
                                     {"skeleton_animation_get_frames", 0},
                                     {"skeleton_get_minmax", 0},
                                     {"skeleton_get_bounds", 0},
                                     {"ds_map_find_value", 0},
                                     {"skeleton_skin_get", 0},
                                     {"skeleton_attachment_get", 0},
                                     {"skeleton_slot_colour_set", 0},
                                     {"skeleton_slot_colour_get", 0},
                                     {"skeleton_slot_alpha_get", 0},
                                     {"skeleton_bone_list", 0},
                                     {"ds_list_create", 0},
                                     {"ds_list_size", 0},
                                     {"ds_list_find_value", 0},
                                     {"skeleton_animation_get_frame", 0},
                                     {"draw_skeleton", 0},
                                     {"draw_skeleton_time", 0},
                                     {"collision_point", 0},
                                     {"skeleton_find_slot", 0},
                                     {"skeleton_animation_get_event_frames", 0},
                                     {"skeleton_slot_data_instance", 0},
                                     {"draw_skeleton_instance", 0},
                                     {"draw_enable_skeleton_blendmodes", 0},
                                     {"ds_map_create", 0},
                                     {"ds_map_replace", 0},
                                     {"skeleton_bone_state_get", 0},
                                     {"skeleton_bone_state_set", 0},
                                     {"skeleton_bone_data_get", 0},
                                     {"skeleton_attachment_create", 0},
                                     {"skeleton_attachment_set", 0},
                                     {"sprite_get_info", 0},
                                     {"shader_set", 0},
                                     {"shader_reset", 0},
                                     {"draw_self", 0},
                                     {"instance_copy", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[6] = {{"gml_RoomCC_rm_0_Create", 100000},       {"gml_Object_obj_skel_Other_59", 100001},
                         {"gml_Object_obj_skel_Other_58", 100002}, {"gml_Object_obj_clip_Draw_0", 100003},
                         {"gml_Object_obj_skel_Other_7", 100004},  {"gml_Object_obj_skel_Other_58_swap", 100005}};
int s_frames = 0;

RValue Call(CInstance* self, Builtin fn, std::vector<RValue> args)
{
    std::vector<RValue*> pointers;
    for (RValue& arg : args)
        pointers.push_back(&arg);
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(self, self, &result, int32_t(args.size()), s_builtins[fn].id, pointers.data());
    for (RValue& arg : args)
        RValue_Free(&arg);
    return result;
}
RValue T(const char* text)
{
    RValue value;
    RValue_InitString(&value, text);
    return value;
}
std::string Text(const RValue& v) { return v.Kind() == VALUE_STRING ? RValue_GetStringText(&v) : "?"; }

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// The animation event: what event_data holds.
RValue* AnimationEvent(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    RValue name = Call(self, kMapFind, {RValue_MakeReal(g_EventData), T("name")});
    RValue track = Call(self, kMapFind, {RValue_MakeReal(g_EventData), T("track")});
    RValue text = Call(self, kMapFind, {RValue_MakeReal(g_EventData), T("string")});
    RValue integer = Call(self, kMapFind, {RValue_MakeReal(g_EventData), T("integer")});
    std::fprintf(stderr, "EVENT frame=%g name=%s track=%g string=%s integer=%g\n", double(self->GetImageIndex()),
                 Text(name).c_str(), track.real, Text(text).c_str(), integer.real);
    RValue_Free(&name);
    RValue_Free(&text);
    return result;
}

// The animation-update event runs while the instance is drawn: on frame 30 it also draws the
// sprite's skeleton elsewhere with draw_skeleton (a temporary state: the instance's own is being
// posed) and draw_skeleton_time.
RValue* AnimationUpdate(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_frames == 36) {
        // Scripts change a bone between the animation and the world transform.
        RValue map = Call(self, kMapCreate, {});
        RValue put = Call(self, kMapReplace, {RValue_MakeReal(map.real), T("angle"), RValue_MakeReal(10)});
        RValue set = Call(self, kBoneStateSet, {T("arm"), RValue_MakeReal(map.real)});
        for (RValue* v : {&map, &put, &set})
            RValue_Free(v);
    }
    if (s_frames == 30) {
        RValue drawn = Call(self, kDrawSkeleton,
                            {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0), RValue_MakeReal(110),
                             RValue_MakeReal(20), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0),
                             RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue_Free(&drawn);
        RValue timed = Call(self, kDrawSkeletonTime,
                            {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0.5), RValue_MakeReal(110),
                             RValue_MakeReal(80), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0),
                             RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue_Free(&timed);
        // A copy of this instance's state drawn elsewhere, and the sprite drawn with slot blend
        // modes on: the multiplying mesh leaves the black background black.
        RValue copy = Call(self, kDrawInstance,
                           {RValue_MakeReal(100001), T("turn"), T(""), RValue_MakeReal(0), RValue_MakeReal(10),
                            RValue_MakeReal(100), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0),
                            RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue on = Call(self, kBlendModes, {RValue_MakeReal(1)});
        RValue multiplied = Call(self, kDrawSkeletonTime,
                                 {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0), RValue_MakeReal(110),
                                  RValue_MakeReal(100), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0),
                                  RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue off = Call(self, kBlendModes, {RValue_MakeReal(0)});
        for (RValue* v : {&copy, &on, &multiplied, &off})
            RValue_Free(v);
    }
    return result;
}

// The clipped skeleton's draw event: itself, through the tint-black shader.
RValue* ClipDraw(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    for (RValue v :
         {Call(self, kShaderSet, {RValue_MakeReal(0)}), Call(self, kDrawSelf, {}), Call(self, kShaderReset, {})})
        RValue_Free(&v);
    return result;
}

// The animation-end event: the step it ran in and the image index it left.
RValue* AnimationEnd(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    std::fprintf(stderr, "END step=%d index=%g\n", s_frames, double(self->GetImageIndex()));
    return result;
}

// The animation-update event of the frame-count game: on step 38, while the skeleton is being
// posed, the instance changes to the bitmap sprite (its state goes, the pose in progress ends).
RValue* SwapInUpdate(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_frames == 38) {
        self->SetSpriteIndex(1);
        std::fprintf(stderr, "SWAPPED state=%d\n", self->GetSkeleton() != nullptr);
    }
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRefs[0]},
                                {"gml_Object_obj_skel_Other_59", AnimationEvent, &s_codeRefs[1]},
                                {"gml_Object_obj_skel_Other_58", AnimationUpdate, &s_codeRefs[2]},
                                {"gml_Object_obj_clip_Draw_0", ClipDraw, &s_codeRefs[3]},
                                {"gml_Object_obj_skel_Other_7", AnimationEnd, &s_codeRefs[4]},
                                {"gml_Object_obj_skel_Other_58_swap", SwapInUpdate, &s_codeRefs[5]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 6);
}

// The pose the last frame was drawn with: the arm's world transform, its local rotation and y,
// the bounds built-ins and the pixel at the middle of the arm's mesh.
void ReportPose(const char* when)
{
    CInstance* self = Instance_FindById(100001);
    auto* state = self != nullptr ? static_cast<CSkeletonInstance*>(self->GetSkeleton()) : nullptr;
    if (state == nullptr) {
        std::fprintf(stderr, "POSE %s none\n", when);
        return;
    }
    const SkBone& arm = state->skeleton.bones[1];
    std::fprintf(stderr, "POSE %s frame=%g a=%.5f b=%.5f c=%.5f d=%.5f x=%.4f y=%.4f rotation=%.4f localY=%.4f\n", when,
                 double(state->lastFrame), arm.a, arm.b, arm.c, arm.d, arm.worldX, arm.worldY, arm.rotation, arm.y);
    RValue box = Call(self, kGetMinMax, {});
    RValue bounds = Call(self, kGetBounds, {RValue_MakeReal(0)});
    if (box.Kind() == VALUE_ARRAY && bounds.Kind() == VALUE_ARRAY && bounds.arr->length == 10) {
        float minX = 1e9f, maxX = -1e9f;
        for (int i = 0; i < 4; ++i) {
            minX = std::fmin(minX, float(bounds.arr->elements[2 + 2 * i].real));
            maxX = std::fmax(maxX, float(bounds.arr->elements[2 + 2 * i].real));
        }
        std::fprintf(stderr, "BOUNDS %s min=%.3f,%.3f max=%.3f,%.3f name=%s pointsMinX=%.3f pointsMaxX=%.3f\n", when,
                     box.arr->elements[0].real, box.arr->elements[1].real, box.arr->elements[2].real,
                     box.arr->elements[3].real, Text(bounds.arr->elements[1]).c_str(), minX, maxX);
    }
    RValue_Free(&box);
    RValue_Free(&bounds);
    // Collision with the bounding polygon: a point on the arm's axis hits; one beside the arm,
    // inside the box around the turned polygon but outside the polygon, does not.
    auto collide = [&](float lx, float ly) {
        const float px = arm.a * lx + arm.b * ly + arm.worldX, py = arm.c * lx + arm.d * ly + arm.worldY;
        RValue hit = Call(
            self, kCollisionPoint,
            {RValue_MakeReal(px), RValue_MakeReal(py), RValue_MakeReal(0), RValue_MakeReal(1), RValue_MakeReal(0)});
        const double id = hit.real;
        RValue_Free(&hit);
        return id;
    };
    const double on = collide(15, 0), beside = collide(1, 9); // the queries bring the box up to date
    std::fprintf(stderr, "COLLIDE %s on=%g beside=%g box=%d,%d,%d,%d\n", when, on, beside, self->m_bboxLeft,
                 self->m_bboxTop, self->m_bboxRight, self->m_bboxBottom);
    const float mx = arm.a * 10 + arm.worldX, my = arm.c * 10 + arm.worldY;
    const uint32_t p = GR_GetPixel(int(mx), int(my));
    std::fprintf(stderr, "PIXEL %s %u,%u,%u\n", when, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

void Frame()
{
    ++s_frames;
    CInstance* self = Instance_FindById(100001);
    if (s_frames == 2 && self != nullptr) {
        RValue name = Call(self, kAnimationGet, {});
        RValue frames = Call(self, kGetFrames, {T("turn")});
        std::fprintf(stderr, "ANIMATION %s frames=%g\n", Text(name).c_str(), frames.real);
        RValue_Free(&name);
    }
    if (s_frames == 11)
        ReportPose("turning");
    if (s_frames == 21 && self != nullptr) {
        ReportPose("turned");
        RValue mix = Call(self, kAnimationMix, {T("turn"), T("lift"), RValue_MakeReal(0.5)});
        RValue set = Call(self, kAnimationSet, {T("lift")});
        RValue_Free(&mix);
        RValue_Free(&set);
    }
    if (s_frames == 26)
        ReportPose("mixing");
    if (s_frames == 28 && self != nullptr) {
        RValue skin = Call(self, kSkinGet, {});
        RValue attachment = Call(self, kAttachmentGet, {T("skin"), RValue_MakeReal(0)});
        RValue set = Call(self, kSlotColourSet, {T("skin"), RValue_MakeReal(0x0000FF), RValue_MakeReal(0.5)});
        RValue colour = Call(self, kSlotColourGet, {T("skin")});
        RValue alpha = Call(self, kSlotAlphaGet, {T("skin")});
        RValue list = Call(self, kListCreate, {});
        RValue listed = Call(self, kBoneList, {RValue_MakeReal(0), RValue_MakeReal(list.real)});
        RValue size = Call(self, kListSize, {RValue_MakeReal(list.real)});
        RValue second = Call(self, kListFind, {RValue_MakeReal(list.real), RValue_MakeReal(1)});
        RValue frame = Call(self, kGetFrame, {RValue_MakeReal(0)});
        std::fprintf(stderr, "QUERIES skin=%s attachment=%s colour=%g alpha=%.3f bones=%g second=%s frame=%g\n",
                     Text(skin).c_str(), Text(attachment).c_str(), colour.real, alpha.real, size.real,
                     Text(second).c_str(), frame.real);
        for (RValue* v : {&skin, &attachment, &set, &colour, &alpha, &listed, &size, &second, &frame})
            RValue_Free(v);
        // The slots at a point on the arm's axis, topmost first; the frames of "hit"; the
        // instance's slot maps.
        auto* state = static_cast<CSkeletonInstance*>(self->GetSkeleton());
        const SkBone& arm = state->skeleton.bones[1];
        const float px = arm.a * 15 + arm.worldX, py = arm.c * 15 + arm.worldY;
        RValue found = Call(self, kFindSlot, {RValue_MakeReal(px), RValue_MakeReal(py), RValue_MakeReal(list.real)});
        RValue count = Call(self, kListSize, {RValue_MakeReal(list.real)});
        RValue first = Call(self, kListFind, {RValue_MakeReal(list.real), RValue_MakeReal(0)});
        RValue events = Call(self, kEventFrames, {T("turn"), T("hit")});
        RValue slots = Call(self, kListCreate, {});
        RValue filled = Call(self, kSlotDataInstance, {RValue_MakeReal(slots.real)});
        RValue slotCount = Call(self, kListSize, {RValue_MakeReal(slots.real)});
        std::fprintf(stderr, "SLOTS found=%g first=%s hitFrame=%g maps=%g\n", count.real, Text(first).c_str(),
                     events.Kind() == VALUE_ARRAY && events.arr->length == 1 ? events.arr->elements[0].real : -1.0,
                     slotCount.real);
        for (RValue* v : {&list, &found, &count, &first, &events, &slots, &filled, &slotCount})
            RValue_Free(v);
        // sprite_get_info describes the skeleton.
        RValue info = Call(self, kSpriteInfo, {RValue_MakeReal(0)});
        if (info.Kind() == VALUE_OBJECT) {
            const RValue* names = info.obj->GetOwnCellByName("animation_names");
            const RValue* bones = info.obj->GetOwnCellByName("bones");
            const RValue* pages = info.obj->GetOwnCellByName("num_atlas");
            const RValue* armParent = bones != nullptr && bones->Kind() == VALUE_ARRAY && bones->arr->length == 2
                                          ? bones->arr->elements[1].obj->GetOwnCellByName("parent")
                                          : nullptr;
            std::fprintf(stderr, "INFO animations=%d first=%s pages=%g armParent=%s\n",
                         names != nullptr && names->Kind() == VALUE_ARRAY ? names->arr->length : -1,
                         names != nullptr && names->Kind() == VALUE_ARRAY ? Text(names->arr->elements[0]).c_str() : "?",
                         pages != nullptr ? pages->real : -1.0, armParent != nullptr ? Text(*armParent).c_str() : "?");
        }
        RValue_Free(&info);
        // Bone state and setup data through ds maps.
        RValue map = Call(self, kMapCreate, {});
        RValue got = Call(self, kBoneStateGet, {T("arm"), RValue_MakeReal(map.real)});
        RValue worldX = Call(self, kMapFind, {RValue_MakeReal(map.real), T("worldX")});
        RValue parent = Call(self, kMapFind, {RValue_MakeReal(map.real), T("parent")});
        RValue data = Call(self, kBoneDataGet, {T("arm"), RValue_MakeReal(map.real)});
        RValue length = Call(self, kMapFind, {RValue_MakeReal(map.real), T("length")});
        std::fprintf(stderr, "BONE got=%g worldX=%.3f expected=%.3f parent=%s length=%g\n", got.real, worldX.real,
                     double(arm.worldX), Text(parent).c_str(), length.real);
        for (RValue* v : {&map, &got, &worldX, &parent, &data, &length})
            RValue_Free(v);
    }
    if (s_frames == 31) {
        const uint32_t p = GR_GetPixel(130, 20);
        std::fprintf(stderr, "DRAWN %u,%u,%u\n", p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
        // Half a second of "turn": 45 degrees, the arm's middle at (110 + 10 + 10 cos 45, 80 - 10 sin 45).
        const uint32_t t = GR_GetPixel(127, 72);
        std::fprintf(stderr, "TIMED %u,%u,%u\n", t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF);
        const uint32_t c = GR_GetPixel(30, 100), m = GR_GetPixel(130, 100);
        std::fprintf(stderr, "COPY %u,%u,%u MULTIPLIED %u,%u,%u\n", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF,
                     m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0xFF);
    }
    if (s_frames == 32 && self != nullptr) {
        // A 16 x 16 cyan sprite made into a region attachment centred 8 pixels along and below the
        // arm, shown in the mesh's slot (back to white first).
        RValue white = Call(self, kSlotColourSet, {T("skin"), RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue made = Call(self, kAttachmentCreate,
                           {T("badge"), RValue_MakeReal(1), RValue_MakeReal(0), RValue_MakeReal(8), RValue_MakeReal(8),
                            RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0)});
        RValue shown = Call(self, kAttachmentSet, {T("skin"), T("badge")});
        RValue name = Call(self, kAttachmentGet, {T("skin"), RValue_MakeReal(0)});
        std::fprintf(stderr, "ATTACHED made=%g shown=%g name=%s\n", made.real, shown.real, Text(name).c_str());
        for (RValue* v : {&white, &made, &shown, &name})
            RValue_Free(v);
    }
    if (s_frames == 34 && self != nullptr) {
        auto* state = static_cast<CSkeletonInstance*>(self->GetSkeleton());
        const SkBone& arm = state->skeleton.bones[1];
        auto pixel = [&](float lx, float ly) {
            const uint32_t p = GR_GetPixel(int(arm.a * lx + arm.b * ly + arm.worldX),
                                           int(arm.c * lx + arm.d * ly + arm.worldY));
            return std::to_string(p & 0xFF) + "," + std::to_string((p >> 8) & 0xFF) + "," +
                   std::to_string((p >> 16) & 0xFF);
        };
        std::fprintf(stderr, "BADGE inside=%s old_mesh=%s\n", pixel(8, 8).c_str(), pixel(19, -2).c_str());
    }
    if (s_frames == 37)
        ReportPose("set");
    if (s_frames == 41) {
        ReportPose("lifted");
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    DoAStep();
}

// image_number of the skeleton: "turn" (30 frames) wraps image_index with an animation end;
// "long" (60 frames, mixed in) scales image_index on its next read; another sprite drops the
// state (also from inside the pose's own event) and a skeleton sprite again makes a new one.
void CountFrame()
{
    ++s_frames;
    CInstance* self = Instance_FindById(100001);
    if (self != nullptr && s_frames == 2)
        std::fprintf(stderr, "NUMBER %d\n", self->GetImageNumber());
    if (self != nullptr && s_frames == 35) {
        // Mixed in, so the index is kept rather than reset.
        RValue mix = Call(self, kAnimationMix, {T("turn"), T("long"), RValue_MakeReal(0.5)});
        const float before = self->GetImageIndex();
        RValue set = Call(self, kAnimationSet, {T("long")});
        RValue_Free(&mix);
        RValue_Free(&set);
        const int32_t number = self->GetImageNumber();
        std::fprintf(stderr, "SCALED number=%d before=%g after=%g\n", number, double(before),
                     double(self->GetImageIndex()));
    }
    if (self != nullptr && s_frames == 39) {
        std::fprintf(stderr, "SWAP number=%d\n", self->GetImageNumber());
        self->SetSpriteIndex(0);
    }
    if (self != nullptr && s_frames == 40) {
        // The state about to go plays "long", well into it; the one made later starts afresh.
        RValue set = Call(self, kAnimationSet, {T("long")});
        RValue_Free(&set);
        if (auto* old = static_cast<CSkeletonInstance*>(self->GetSkeleton()); old != nullptr) {
            if (!old->state.tracks.empty())
                old->state.tracks[0].time = 1.5f;
            old->lastFrame = 45.0f;
        }
        std::fprintf(stderr, "BEFORE number=%d\n", self->GetImageNumber());
        self->SetSpriteIndex(1);
        std::fprintf(stderr, "OTHER state=%d number=%d\n", self->GetSkeleton() != nullptr, self->GetImageNumber());
        self->SetSpriteIndex(0);
        auto* state = static_cast<CSkeletonInstance*>(self->GetSkeleton());
        RValue name = Call(self, kAnimationGet, {});
        std::fprintf(stderr, "BACK state=%d animation=%s time=%g frame=%g number=%d\n", state != nullptr,
                     Text(name).c_str(),
                     state != nullptr && !state->state.tracks.empty() ? double(state->state.tracks[0].time) : -1.0,
                     state != nullptr ? double(state->lastFrame) : -1.0, self->GetImageNumber());
        RValue_Free(&name);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    DoAStep();
}

// ---- the clipped, tinted and copied skeleton ----

std::string Rgb(int x, int y)
{
    const uint32_t p = GR_GetPixel(x, y);
    return std::to_string(p & 0xFF) + "," + std::to_string((p >> 8) & 0xFF) + "," + std::to_string((p >> 16) & 0xFF);
}

void ReportState(const char* when, CInstance* instance)
{
    auto* state = instance != nullptr ? static_cast<CSkeletonInstance*>(instance->GetSkeleton()) : nullptr;
    if (state == nullptr || state->state.tracks.empty() || state->state.tracks[0].animation < 0) {
        std::fprintf(stderr, "STATE %s none\n", when);
        return;
    }
    const SkSkeletonData& d = state->source->data;
    const SkAttachment* shade = state->skeleton.slots[size_t(d.FindSlot("shade"))].attachment;
    std::fprintf(stderr, "STATE %s animation=%s time=%.4f skin=%d shade=%s flag=%.3f\n", when,
                 d.animations[size_t(state->state.tracks[0].animation)].name.c_str(), state->state.tracks[0].time,
                 state->skeleton.skin, shade != nullptr ? shade->name.c_str() : "(none)",
                 state->skeleton.bones[1].rotation);
}

int32_t s_copyId = -1;

void ClipFrame()
{
    ++s_frames;
    CInstance* self = Instance_FindById(100001);
    if (s_frames == 4 && self != nullptr) {
        // The source plays "wave" with its dot hidden, and is copied; the copy moves right.
        RValue wave = Call(self, kAnimationSet, {T("wave")});
        RValue hide = Call(self, kAttachmentSet, {T("shade"), T("")});
        RValue id = Call(self, kInstanceCopy, {RValue_MakeReal(0)});
        s_copyId = int32_t(id.real);
        CInstance* copy = Instance_FindById(s_copyId);
        if (copy != nullptr)
            copy->SetPosition(150, 60);
        ReportState("source", self);
        ReportState("copy", copy);
        std::fprintf(stderr, "COPIED distinct=%d\n", copy != nullptr && copy->GetSkeleton() != self->GetSkeleton());
        for (RValue* v : {&wave, &hide, &id})
            RValue_Free(v);
    }
    if (s_frames == 5 && self != nullptr) {
        // The source moves on; the copy keeps what it was given.
        RValue rest = Call(self, kAnimationSet, {T("rest")});
        RValue show = Call(self, kAttachmentSet, {T("shade"), T("dot")});
        RValue_Free(&rest);
        RValue_Free(&show);
    }
    if (s_frames == 12) {
        ReportState("source later", self);
        ReportState("copy later", Instance_FindById(s_copyId));
        std::fprintf(stderr, "PIXELS inside=%s right=%s below=%s clipped=%s tail=%s dot=%s\n", Rgb(50, 50).c_str(),
                     Rgb(70, 50).c_str(), Rgb(50, 70).c_str(), Rgb(70, 70).c_str(), Rgb(90, 70).c_str(),
                     Rgb(25, 60).c_str());
        std::fprintf(stderr, "COPY PIXELS inside=%s clipped=%s dot=%s tail=%s\n", Rgb(140, 50).c_str(),
                     Rgb(160, 70).c_str(), Rgb(115, 60).c_str(), Rgb(180, 70).c_str());
        // sprite_get_info: the flag's shear, the aim's inherit mode, the dot's dark colour.
        RValue info = Call(self, kSpriteInfo, {RValue_MakeReal(0)});
        const RValue* bones = info.Kind() == VALUE_OBJECT ? info.obj->GetOwnCellByName("bones") : nullptr;
        const RValue* slots = info.Kind() == VALUE_OBJECT ? info.obj->GetOwnCellByName("slots") : nullptr;
        if (bones != nullptr && slots != nullptr && bones->Kind() == VALUE_ARRAY && slots->Kind() == VALUE_ARRAY &&
            bones->arr->length >= 3 && slots->arr->length >= 4) {
            auto number = [](const RValue& item, const char* key) {
                const RValue* v = item.obj->GetOwnCellByName(key);
                return v != nullptr ? v->real : -1.0;
            };
            std::fprintf(stderr, "INFO shearY=%g mode=%g dark=%g,%g,%g,%g plainDark=%d\n",
                         number(bones->arr->elements[1], "shear_y"), number(bones->arr->elements[2], "transform_mode"),
                         number(slots->arr->elements[3], "dark_red"), number(slots->arr->elements[3], "dark_green"),
                         number(slots->arr->elements[3], "dark_blue"), number(slots->arr->elements[3], "dark_alpha"),
                         int(slots->arr->elements[0].obj->HasOwnProperty("dark_red")));
        }
        RValue_Free(&info);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    DoAStep();
}

class SkeletonRunnerTest : public ScratchFolderTest
{
protected:
    // The header (a version-2 game at 30 frames a second, the window `width` by 120) and the
    // options of a game whose sprite 0 is a skeleton sprite at 30 frames a second.
    static TestSprite BeginGame(CDataFileWriter& writer, int32_t width, uint32_t lastInstanceId, const char* name)
    {
        TestHeaderFields header;
        header.windowWidth = width;
        header.windowHeight = 120;
        header.majorVersion = 2;
        header.gameSpeed = 30;
        header.lastInstanceId = lastInstanceId;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        TestSprite sprite;
        sprite.name = name;
        sprite.version = 1;
        sprite.kind = 2;
        sprite.playbackSpeed = 30.0f;
        sprite.speedType = 0;
        return sprite;
    }

    // The game, its one object (showing sprite 0 with `events`) and its room with instance
    // 100001 at (60, 60), saved.
    std::string FinishGame(CDataFileWriter& writer, const char* objectName, int32_t width,
                           const std::vector<TestObjectEvent>& events)
    {
        TestObject object;
        object.name = objectName;
        object.sprite = 0;
        object.events = events;
        writer.Objects({object}, TestHeaderFields{}.version);
        writer.Rooms({LayeredRoom(width, 120, {{60, 60, 0, 100001}})});
        return SaveDataFile(writer, m_folder);
    }

    std::string WriteGame(const std::string& json = kTestSkeletonJson,
                          const std::vector<TestObjectEvent>& events = {{7, 59, 1}, {7, 58, 2}})
    {
        CDataFileWriter writer;
        TestSprite sprite = BeginGame(writer, 160, TestHeaderFields{}.lastInstanceId, "spr_skeleton");
        TestSkeletonPage page;
        page.width = page.height = 64;
        page.image = RawPage(64, 64, 0xFF00FFFFu); // yellow
        sprite.skeletonBody = SkeletonSpriteBody(json, kTestSkeletonAtlas, {page});
        // Sprite 1: a cyan 16 x 16 frame on a texture page, for a run-time attachment.
        TestSprite badge;
        badge.name = "spr_badge";
        badge.width = badge.height = 16;
        badge.bboxRight = badge.bboxBottom = 15;
        badge.framesChunk = int32_t(writer.ChunkCount());
        badge.framesAt = writer.PageEntries({{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        writer.TexturePages({RawPage(16, 16, 0xFFFFFF00u)}, true);
        writer.Sprites({sprite, badge}, true);
        return FinishGame(writer, "obj_skel", 160, events);
    }

    // The clipped skeleton (sprite 0) on a yellow and black page, the tint-black shader, and an
    // object drawing itself through the shader. The room's instance is the last id given, so
    // the copy takes the next.
    std::string WriteClipGame()
    {
        CDataFileWriter writer;
        TestSprite sprite = BeginGame(writer, 200, 100001, "spr_clipped");
        TestSkeletonPage page;
        page.width = page.height = 64;
        page.image = RawPage(64, 64, 0xFF00FFFFu);
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 32; x < 64; ++x)
                for (size_t k = 0; k < 3; ++k)
                    page.image[16 + 4 * (y * 64 + x) + k] = 0; // the right half black
        sprite.skeletonBody = SkeletonSpriteBody(kTestClipSkeletonJson, kTestClipSkeletonAtlas, {page});
        // Sprite 1: the same skeleton with its ik constraint reaching for a missing bone.
        TestSprite broken = sprite;
        broken.name = "spr_broken";
        std::string json = kTestClipSkeletonJson;
        json.replace(json.find("\"target\": \"aim\""), 15, "\"target\": \"ghost\"");
        broken.skeletonBody = SkeletonSpriteBody(json, kTestClipSkeletonAtlas, {page});
        writer.Sprites({sprite, broken}, true);
        TestShaderBlob tint;
        tint.buffers = {{"PSConstants", 0, 16}};
        tint.variables = {{"kz_SpineTintBlackColour", 0, 0, 16, 3, 4, 1, 0}};
        tint.samplers = {{"kz_BaseTexture", 0}};
        tint.code = TestPixelGLSL(
            "vec4 kz_SpineTintBlackColour;",
            "vec4 t = texture(kz_BaseTexture, v_Uv);\n"
            "o_Colour = vec4(t.rgb * v_Colour.rgb + (1.0 - t.rgb) * ps.kz_SpineTintBlackColour.rgb,\n"
            "                t.a * v_Colour.a);");
        writer.Shaders({TestShaderWithPixel("sh_tint_black", tint)});
        return FinishGame(writer, "obj_clip", 200, {{8, 0, 3}});
    }

    // The runner in a child process on `file`, with `frame` run before each step.
    ChildRunnerRun RunGame(const std::string& file, void (*frame)())
    {
        return RunRunnerInChild(m_folder, file, [frame] {
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }

    // The number after `key` on the line that starts with `line`.
    static double Field(const std::string& text, const std::string& line, const std::string& key)
    {
        const size_t at = text.find(line);
        if (at == std::string::npos)
            return std::nan("");
        const size_t end = text.find('\n', at);
        const size_t k = text.find(" " + key + "=", at);
        if (k == std::string::npos || k > end)
            return std::nan("");
        return std::strtod(text.c_str() + k + key.size() + 2, nullptr);
    }
};

TEST_F(SkeletonRunnerTest, TheRunnerPosesDrawsMixesAndRaisesEventsOfASkeleton)
{
    const ChildRunnerRun run = RunGame(WriteGame(), Frame);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_EQ(run.out.find("Spine Error Detected"), std::string::npos) << run.out;
    EXPECT_NE(e.find("ANIMATION turn frames=30\n"), std::string::npos) << e;

    // While turning: the arm at 10 pixels right of the instance, rotated 3 degrees a frame.
    for (const char* when : {"POSE turning", "POSE turned"}) {
        const double frame = Field(e, when, "frame");
        ASSERT_FALSE(std::isnan(frame)) << e;
        const double angle = 3.0 * std::fmod(frame, 30.0) * 3.14159265 / 180.0;
        EXPECT_NEAR(Field(e, when, "x"), 70.0, 1e-3) << e;
        EXPECT_NEAR(Field(e, when, "y"), 60.0, 1e-3) << e;
        EXPECT_NEAR(Field(e, when, "a"), std::cos(angle), 1e-3) << when << "\n" << e;
        EXPECT_NEAR(Field(e, when, "c"), -std::sin(angle), 1e-3) << when << "\n" << e;
    }
    // The mesh is drawn in its page's yellow at the middle of the arm.
    EXPECT_NE(e.find("PIXEL turning 255,255,0\n"), std::string::npos) << e;
    // "hit" at half a second (frame 15) reached the instance's event with its values.
    EXPECT_NE(e.find("name=hit track=0 string=bang integer=7\n"), std::string::npos) << e;
    // Mixing: the arm turns back toward the setup rotation while it starts to lift.
    const double turned = Field(e, "POSE turned", "rotation");
    const double mixing = Field(e, "POSE mixing", "rotation");
    EXPECT_GT(mixing, 0.0) << e;
    EXPECT_LT(mixing, turned) << e;
    EXPECT_LT(Field(e, "POSE mixing", "localY"), 0.0) << e;
    EXPECT_NEAR(Field(e, "POSE lifted", "rotation"), 0.0, 1e-3) << e;
    EXPECT_NE(e.find("name=step track=0 string=left"), std::string::npos) << e;
    // The bounds built-ins agree with each other and with the box around the arm.
    for (const char* when : {"BOUNDS turning", "BOUNDS lifted"}) {
        EXPECT_NEAR(Field(e, when, "pointsMinX"), Field(e, when, "min"), 1e-3) << e;
        EXPECT_NE(e.find(std::string(when) + " "), std::string::npos) << e;
    }
    EXPECT_NE(e.find("name=box"), std::string::npos) << e;
    // collision_point agrees with the bounding polygon, and the instance's box is the polygon's.
    EXPECT_NE(e.find("COLLIDE turned on=100001 beside=-4 "), std::string::npos) << e;
    EXPECT_NE(e.find("COLLIDE lifted on=100001 "), std::string::npos) << e;
    EXPECT_NEAR(Field(e, "COLLIDE turned", "box"), std::trunc(Field(e, "BOUNDS turned", "min") + 0.5), 0.5) << e;
    EXPECT_NE(e.find("SLOTS found=2 first=hitbox hitFrame=15 maps=2\n"), std::string::npos) << e;
    EXPECT_NE(e.find("BONE got=1 "), std::string::npos) << e;
    EXPECT_NE(e.find("INFO animations=2 first=turn pages=1 armParent=root\n"), std::string::npos) << e;
    EXPECT_NEAR(Field(e, "BONE", "worldX"), Field(e, "BONE", "expected"), 1e-3) << e;
    EXPECT_NE(e.find("parent=root length=20\n"), std::string::npos) << e;
    // A run-time attachment from a sprite frame replaces the mesh in its slot.
    EXPECT_NE(e.find("ATTACHED made=1 shown=1 name=badge\n"), std::string::npos) << e;
    EXPECT_NE(e.find("BADGE inside=0,255,255 old_mesh=0,0,0\n"), std::string::npos) << e;
    // The angle a script set in the animation-update event is the one drawn.
    EXPECT_NEAR(Field(e, "POSE set", "rotation"), 10.0, 1e-4) << e;
    EXPECT_NEAR(Field(e, "POSE set", "a"), std::cos(10.0 * 3.14159265 / 180.0), 1e-4) << e;
    // Skin, attachment, slot colour, the bone list and the track's frame.
    EXPECT_NE(e.find("QUERIES skin=default attachment=body colour=255 alpha=0.498 bones=2 second=arm"),
              std::string::npos)
        << e;
    EXPECT_FALSE(std::isnan(Field(e, "QUERIES", "frame"))) << e;
    // draw_skeleton from the animation-update event drew the arm (untinted, the temporary
    // state's slot colours are the setup ones) at (110, 20).
    EXPECT_NE(e.find("DRAWN 255,255,0\n"), std::string::npos) << e;
    EXPECT_NE(e.find("TIMED 255,255,0\n"), std::string::npos) << e;
    // The copy keeps the instance's half-transparent red slot colour (set on frame 28).
    EXPECT_NE(e.find("COPY 127,0,0 MULTIPLIED 0,0,0\n"), std::string::npos) << e;
}

} // namespace

namespace {

TEST_F(SkeletonRunnerTest, TheRunnerClipsTintsAndCopiesASkeleton)
{
    const ChildRunnerRun run = RunGame(WriteClipGame(), ClipFrame);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    // The damaged skeleton is reported and the game runs on without it.
    EXPECT_EQ(run.out.find("Spine Error Detected: spr_clipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Spine Error Detected: spr_broken - ik constraint \"reach\" names the missing target "
                           "bone \"ghost\"\n"),
              std::string::npos)
        << run.out;
    // The L hides the square's lower right quarter; the dot's black takes its slot's magenta
    // dark colour through the shader, while the square (no dark colour) stays yellow. "rest"
    // draws the tail before the clipping ends, and the L hides it.
    EXPECT_NE(e.find("PIXELS inside=255,255,0 right=255,255,0 below=255,255,0 clipped=0,0,0 tail=0,0,0 "
                     "dot=255,0,255\n"),
              std::string::npos)
        << e;
    // The copy has its own state, taken from the source at the copy: "wave", the dot hidden.
    EXPECT_NE(e.find("COPIED distinct=1\n"), std::string::npos) << e;
    EXPECT_NE(e.find("STATE copy animation=wave "), std::string::npos) << e;
    EXPECT_NEAR(Field(e, "STATE copy ", "time"), Field(e, "STATE source ", "time"), 1e-4) << e;
    EXPECT_NE(e.find("STATE source later animation=rest "), std::string::npos) << e;
    EXPECT_NE(e.find("STATE copy later animation=wave "), std::string::npos) << e;
    EXPECT_NE(e.find("shade=(none)"), std::string::npos) << e;
    EXPECT_GT(Field(e, "STATE copy later", "time"), Field(e, "STATE copy ", "time")) << e;
    EXPECT_GT(Field(e, "STATE copy later", "flag"), 1.0) << e;
    EXPECT_NEAR(Field(e, "STATE source later", "flag"), 0.0, 1e-4) << e;
    EXPECT_NE(e.find("STATE source later animation=rest time="), std::string::npos) << e;
    // The copy draws clipped too, without the dot the source showed again, and (still playing
    // "wave") its tail after the clipping ended.
    EXPECT_NE(e.find("COPY PIXELS inside=255,255,0 clipped=0,0,0 dot=0,0,0 tail=255,255,0\n"), std::string::npos) << e;
    // sprite_get_info reports shear, inherit modes and dark colours.
    EXPECT_NE(e.find("INFO shearY=10 mode=3 dark=1,0,1,1 plainDark=0\n"), std::string::npos) << e;
}

} // namespace

namespace {

TEST_F(SkeletonRunnerTest, ASkeletonsImageNumberIsItsAnimationsFrameCount)
{
    // A third animation, "long", two seconds of the arm's lift.
    std::string json = kTestSkeletonJson;
    const std::string lift = "\"lift\": {";
    json.insert(json.find(lift), "\"long\": {\"bones\": {\"arm\": {\"translate\": [{\"time\": 0, \"x\": 0, \"y\": 0}, "
                                 "{\"time\": 2, \"x\": 0, \"y\": -20}]}}},\n    ");
    const ChildRunnerRun run = RunGame(WriteGame(json, {{7, 7, 4}, {7, 58, 5}}), CountFrame);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_NE(e.find("NUMBER 30\n"), std::string::npos) << e;
    // One frame a step from 0: the 30th step brings image_index to 30, which wraps to 0.
    EXPECT_NE(e.find("END step=30 index=0\n"), std::string::npos) << e;
    EXPECT_EQ(e.find("END step=", e.find("END step=30") + 1), std::string::npos) << e;
    // Twice the frames: twice the index.
    EXPECT_NE(e.find("SCALED number=60 "), std::string::npos) << e;
    EXPECT_NEAR(Field(e, "SCALED", "after"), 2.0 * Field(e, "SCALED", "before"), 1e-4) << e;
    EXPECT_GT(Field(e, "SCALED", "before"), 0.0) << e;
    // A change of sprite inside the pose's own event: the pose ends on the old state.
    EXPECT_NE(e.find("SWAPPED state=0\nSWAP number=1\n"), std::string::npos) << e;
    EXPECT_NE(e.find("OTHER state=0 number=1\n"), std::string::npos) << e;
    // Back on the skeleton sprite, a new state: the sprite's first animation from its start.
    EXPECT_NE(e.find("BEFORE number=60\n"), std::string::npos) << e;
    EXPECT_NE(e.find("BACK state=1 animation=turn time=0 frame=0 number=30\n"), std::string::npos) << e;
}

} // namespace
