// Skeleton sprites through the runner: a written version-2 game with a skeleton sprite (two
// bones, a mesh and a bounding box on the arm, two animations with events) shown by an
// instance. The runner reads the skeleton from the sprite chunk, poses it at the instance's
// image index in its default drawing, runs the instance's animation-event event with event_data,
// mixes into the second animation, and the bounds built-ins follow the pose.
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
#include "Run/Run_Command.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Run/Run_State.h"
#include "Runner/Runner_Link.h"
#include "Sprite/Sprite_Skeleton.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"
#include "support/SkeletonBody.h"
#include "support/SkeletonTexts.h"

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
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {{"skeleton_animation_set", 0}, {"skeleton_animation_get", 0},
                                     {"skeleton_animation_mix", 0}, {"skeleton_animation_get_frames", 0},
                                     {"skeleton_get_minmax", 0},    {"skeleton_get_bounds", 0},
                                     {"ds_map_find_value", 0},
                                     {"skeleton_skin_get", 0},      {"skeleton_attachment_get", 0},
                                     {"skeleton_slot_colour_set", 0}, {"skeleton_slot_colour_get", 0},
                                     {"skeleton_slot_alpha_get", 0}, {"skeleton_bone_list", 0},
                                     {"ds_list_create", 0},         {"ds_list_size", 0},
                                     {"ds_list_find_value", 0},     {"skeleton_animation_get_frame", 0},
                                     {"draw_skeleton", 0},          {"draw_skeleton_time", 0},
                                     {"collision_point", 0},        {"skeleton_find_slot", 0},
                                     {"skeleton_animation_get_event_frames", 0},
                                     {"skeleton_slot_data_instance", 0},
                                     {"draw_skeleton_instance", 0}, {"draw_enable_skeleton_blendmodes", 0},
                                     {"ds_map_create", 0},          {"ds_map_replace", 0},
                                     {"skeleton_bone_state_get", 0}, {"skeleton_bone_state_set", 0},
                                     {"skeleton_bone_data_get", 0}, {"skeleton_attachment_create", 0},
                                     {"skeleton_attachment_set", 0}, {"sprite_get_info", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[3] = {{"gml_RoomCC_rm_0_Create", 100000},
                         {"gml_Object_obj_skel_Other_59", 100001},
                         {"gml_Object_obj_skel_Other_58", 100002}};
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
        RValue drawn = Call(self, kDrawSkeleton, {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0),
                                                  RValue_MakeReal(110), RValue_MakeReal(20), RValue_MakeReal(1),
                                                  RValue_MakeReal(1), RValue_MakeReal(0), RValue_MakeReal(0xFFFFFF),
                                                  RValue_MakeReal(1)});
        RValue_Free(&drawn);
        RValue timed = Call(self, kDrawSkeletonTime, {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0.5),
                                                      RValue_MakeReal(110), RValue_MakeReal(80), RValue_MakeReal(1),
                                                      RValue_MakeReal(1), RValue_MakeReal(0), RValue_MakeReal(0xFFFFFF),
                                                      RValue_MakeReal(1)});
        RValue_Free(&timed);
        // A copy of this instance's state drawn elsewhere, and the sprite drawn with slot blend
        // modes on: the multiplying mesh leaves the black background black.
        RValue copy = Call(self, kDrawInstance, {RValue_MakeReal(100001), T("turn"), T(""), RValue_MakeReal(0),
                                                 RValue_MakeReal(10), RValue_MakeReal(100), RValue_MakeReal(1),
                                                 RValue_MakeReal(1), RValue_MakeReal(0), RValue_MakeReal(0xFFFFFF),
                                                 RValue_MakeReal(1)});
        RValue on = Call(self, kBlendModes, {RValue_MakeReal(1)});
        RValue multiplied = Call(self, kDrawSkeletonTime, {RValue_MakeReal(0), T("turn"), T(""), RValue_MakeReal(0),
                                                           RValue_MakeReal(110), RValue_MakeReal(100), RValue_MakeReal(1),
                                                           RValue_MakeReal(1), RValue_MakeReal(0),
                                                           RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)});
        RValue off = Call(self, kBlendModes, {RValue_MakeReal(0)});
        for (RValue* v : {&copy, &on, &multiplied, &off})
            RValue_Free(v);
    }
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRefs[0]},
                                {"gml_Object_obj_skel_Other_59", AnimationEvent, &s_codeRefs[1]},
                                {"gml_Object_obj_skel_Other_58", AnimationUpdate, &s_codeRefs[2]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 3);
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
    std::fprintf(stderr, "POSE %s frame=%g a=%.5f b=%.5f c=%.5f d=%.5f x=%.4f y=%.4f rotation=%.4f localY=%.4f\n",
                 when, double(state->lastFrame), arm.a, arm.b, arm.c, arm.d, arm.worldX, arm.worldY, arm.rotation,
                 arm.y);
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
        RValue hit = Call(self, kCollisionPoint, {RValue_MakeReal(px), RValue_MakeReal(py), RValue_MakeReal(0),
                                                  RValue_MakeReal(1), RValue_MakeReal(0)});
        const double id = hit.real;
        RValue_Free(&hit);
        return id;
    };
    const double on = collide(15, 0), beside = collide(1, 9);  // the queries bring the box up to date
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
        RValue made = Call(self, kAttachmentCreate, {T("badge"), RValue_MakeReal(1), RValue_MakeReal(0),
                                                     RValue_MakeReal(8), RValue_MakeReal(8), RValue_MakeReal(1),
                                                     RValue_MakeReal(1), RValue_MakeReal(0)});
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

class SkeletonRunnerTest : public ScratchFolderTest
{
protected:
    std::string WriteGame()
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 160;
        header.windowHeight = 120;
        header.majorVersion = 2;
        header.gameSpeed = 30;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        TestSprite sprite;
        sprite.name = "spr_skeleton";
        sprite.version = 1;
        sprite.kind = 2;
        sprite.playbackSpeed = 30.0f;
        sprite.speedType = 0;
        TestSkeletonPage page;
        page.width = page.height = 64;
        page.image = RawPage(64, 64, 0xFF00FFFFu);  // yellow
        sprite.skeletonBody = SkeletonSpriteBody(kTestSkeletonJson, kTestSkeletonAtlas, {page});
        // Sprite 1: a cyan 16 x 16 frame on a texture page, for a run-time attachment.
        TestSprite badge;
        badge.name = "spr_badge";
        badge.width = badge.height = 16;
        badge.bboxRight = badge.bboxBottom = 15;
        badge.framesChunk = int32_t(writer.ChunkCount());
        badge.framesAt = writer.PageEntries({{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        writer.TexturePages({RawPage(16, 16, 0xFFFFFF00u)}, true);
        writer.Sprites({sprite, badge}, true);
        TestObject object;
        object.name = "obj_skel";
        object.sprite = 0;
        object.events = {{7, 59, 1}, {7, 58, 2}};
        writer.Objects({object}, header.version);
        writer.Rooms({LayeredRoom(160, 120, {{60, 60, 0, 100001}})});
        return SaveDataFile(writer, m_folder);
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
    const ChildRunnerRun run = RunRunnerInChild(m_folder, WriteGame(), [] {
        Link_SetFiller(FillRecord);
        Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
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
