// The run of play: the game manager (obj_gameManager), which paces what comes towards the
// player by the run's speed factor, draws the distance and the hearts and restarts the game on
// R, and the player (obj_pelvara), which floats, jumps and dives, loses hearts to hazards,
// regains them from eggs, collects the duzere items and, with no hearts left, ends the run.
#include <cmath>

#include "Code/RValue_Compare.h"
#include "Code/RValue_Operators.h"
#include "Function/Function_Math.h"
#include "Function/Function_Misc.h"
#include "Game_Events.h"
#include "Game_Frame.h"
#include "Game_Support.h"
#include "Graphics/Graphics_Draw.h"
#include "IO/IO_Main.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Instance/Instance_Sprite.h"
#include "Sprite/Sprite_Main.h"

namespace {

// Temporaries of the events here: the call result, four argument temporaries (instance_create_layer
// takes four), then the event's own values.
constexpr int32_t kPlayTemporaries = 8;
// Index 0 holds the call result and 1 to 4 hold the arguments, so the first slot free for an
// event's own value is 5. With eight temporaries there is room for 5, 6 and 7; a fourth local
// needs kPlayTemporaries raised as well.
constexpr int32_t kLocal0 = 5;
constexpr int32_t kLocal1 = 6;
constexpr int32_t kLocal2 = 7;
using PlayFrame = CGameFrame<kPlayTemporaries>;

// ---- Script comparisons (maths epsilon) -----------------------------------------------------------

int32_t Compare(const RValue& a, const RValue& b) { return RValue_Compare(&a, &b, g_MathEpsilon, true); }
// Wraps the number as a real so that a test against a literal takes the same epsilon path as a
// test between two script values.
int32_t Compare(const RValue& a, double b)
{
    const RValue number = RValue_MakeReal(b);
    return Compare(a, number);
}
bool Equal(const RValue& a, double b) { return Compare(a, b) == 0; }
// Tests for -1 and 0 by value instead of c <= 0, so a result outside -1, 0 and 1 counts as false
// here, just as it does in Equal and Greater.
bool LessEqual(const RValue& a, double b)
{
    const int32_t c = Compare(a, b);
    return c == -1 || c == 0;
}
bool Greater(const RValue& a, double b) { return Compare(a, b) == 1; }
// The player's v_doing is stored as a 64-bit integer, so its state tests build an integer operand
// instead of going through a real.
bool EqualInt64(const RValue& a, int64_t b)
{
    const RValue number = RValue_MakeInt64(b);
    return Compare(a, number) == 0;
}
bool True(const RValue* value) { return RValue_ToBool(value); }

// ++ and -- of a variable cell: numbers change by one in place; anything else is the operator
// error of the script operator.
void CountBy(RValue* cell, int32_t by, const char* operatorText)
{
    switch (cell->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // A bool keeps its value in the same real field as a number, so both cases add there; the
        // kind is then set to real because a counted bool is no longer a truth value.
        cell->real += by;
        cell->kind = VALUE_REAL;
        break;
    case VALUE_INT32:
        // The sum is made in unsigned arithmetic because signed overflow is undefined in C++; at
        // the limit the value wraps round instead. The 64-bit case does the same.
        cell->v32 = static_cast<int32_t>(static_cast<uint32_t>(cell->v32) + static_cast<uint32_t>(by));
        break;
    case VALUE_INT64:
        cell->v64 = static_cast<int64_t>(static_cast<uint64_t>(cell->v64) + static_cast<uint64_t>(int64_t(by)));
        break;
    // The cell is left unchanged here. The operand handed to the error report is 1 for both
    // directions, and operatorText tells ++ from --.
    default: {
        const RValue one = RValue_MakeReal(1.0);
        RValue_ReportOperatorError(operatorText, cell, &one);
        break;
    }
    }
}

// ---- Values of other instances ----------------------------------------------------------------

// Reads a variable of a target into a temporary of the frame (released first); the run-time error
// of a missing instance when nothing can be read.
RValue& ReadTarget(PlayFrame& frame, int32_t temporary, int32_t target, GameVar v)
{
    // The returned reference points into the frame, so it holds this value just until the same
    // temporary is filled again. A caller that needs two values at once must use two temporaries.
    RValue& out = frame.Temporary(temporary);
    RValue_Free(&out);
    out = RValue_MakeUndefined();
    // The output is set to undefined before the read, so it holds a valid value even when the read
    // fails and the error is reported.
    if (!Variable_GetFromTargetChecked(target, Game_VarId(v), kGameNoIndex, &out, false, false))
        Variable_ReportTargetReadFailure(target, Game_VarId(v), kGameNoIndex);
    return out;
}

// Keeps a call result (an instance made, the other instance) in a temporary of the frame and
// releases the result.
RValue& Keep(PlayFrame& frame, int32_t temporary)
{
    RValue& kept = frame.Temporary(temporary);
    // A slot that has not been used yet is made undefined first, so that Assign works on an
    // initialised value.
    if ((kept.kind & kRValueKindMask) == VALUE_UNSET)
        kept = RValue_MakeUndefined();
    // The value must be taken over before the result slot is released; the other way round there
    // would be nothing left to keep. Releasing it also leaves the slot free for the next call.
    kept.Assign(frame.Result());
    Game_Release(frame.Result());
    return kept;
}

// An instance's built-in variable through a value naming it (as instance_create_layer returns).
void SetOnValue(const RValue& target, GameVar v, double x)
{
    const RValue value = RValue_MakeReal(x);
    Variable_SetOnValueTarget(&target, Game_VarId(v), kGameNoIndex, &value);
}
double GetFromValue(const RValue& target, GameVar v)
{
    // The number is taken out before the value is freed, so the caller gets a plain double and has
    // nothing to release.
    RValue out = RValue_MakeUndefined();
    Variable_GetFromValueTarget(&target, Game_VarId(v), kGameNoIndex, &out);
    const double x = RValue_ToReal(&out);
    RValue_Free(&out);
    return x;
}

// A with-block over a value target (the other instance, as @@Other@@ gives it).
template <typename Body>
void WithValue(CInstance* self, CInstance* other, const RValue& target, Body&& body)
{
    // self and other are this function's own copies of the pointers. The iterator moves these
    // copies from instance to instance, so the caller's self and other still name the original
    // pair after the block.
    WithIterator iterator{};
    WithBlockGuard guard(&iterator, &self, &other);
    // VM_WithBegin has already selected the first instance when it returns a positive count, hence
    // the do-while: the body runs first and VM_WithNext moves on afterwards. With no instance to
    // visit the body is skipped.
    if (VM_WithBegin(&iterator, &self, &other, &target) > 0) {
        do
            body(self, other);
        while (VM_WithNext(&iterator, &self, nullptr));
    }
}

// choose over numbers, into a temporary of the frame.
RValue& ChooseReal(PlayFrame& frame, int32_t temporary, std::initializer_list<double> numbers)
{
    // Room for eight choices; numbers past the eighth are ignored. A number listed more than once
    // gets a larger share: with {1, 1, 1, 1, 2} the result is 2 one time in five.
    RValue values[8];
    RValue* pointers[8];
    int32_t n = 0;
    for (double x : numbers) {
        if (n == 8)
            break;
        values[n] = RValue_MakeReal(x);
        pointers[n] = &values[n];
        ++n;
    }
    RValue& out = frame.Temporary(temporary);
    RValue_Free(&out);
    out = RValue_MakeUndefined();
    Random_Choose(&out, n, pointers);
    return out;
}

// The existence of obj_gameOver serves as the flag for a finished run. The manager and the player
// both test it, so no separate variable has to be kept in step between them.
bool GameOverExists(CInstance* self, CInstance* other) { return Instance_Exists(self, other, obj_gameOver); }

bool PlaceMeeting(PlayFrame& frame, CInstance* self, CInstance* other, double x, double y, int32_t object)
{
    const bool meeting = True(&Game_Call(frame, self, other, fn_place_meeting, {x, y, object}));
    Game_Release(frame.Result());
    return meeting;
}

// The move against a floor shared by swimming, diving and the fall of a dead player: when the
// next move would meet the floor, close in on it a pixel at a time, then stop.
void Land(PlayFrame& frame, CInstance* self, CInstance* other, int32_t floor)
{
    // Callers add v_vspd to y right after this, so it has to be zero once the floor is reached or
    // that move would go into it. With a speed of 40 and the floor first met 8 pixels down, y
    // moves 7 pixels in single steps, then the speed becomes 0.
    const double x = Game_BuiltinReal(self, bv_x);
    if (PlaceMeeting(frame, self, other, x, Game_BuiltinReal(self, bv_y) + Game_OwnReal(self, v_vspd), floor)) {
        // With a speed of 0 the sign is 0 too, and this test looks at the same spot that has just
        // met the floor, so the loop ends before its first pass. Position and speed are read again
        // on each pass because the body changes y.
        while (!PlaceMeeting(frame, self, other, Game_BuiltinReal(self, bv_x),
                             Game_BuiltinReal(self, bv_y) + Math_Sign(Game_OwnReal(self, v_vspd)), floor))
            Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) + Math_Sign(Game_OwnReal(self, v_vspd)));
        Game_SetOwnReal(self, v_vspd, 0);
    }
}

// One piece of the duzere on the player's back.
void DrawPiece(CInstance* self, CInstance* other, GameVar piece, int32_t sprite)
{
    if (!True(Game_Own(self, piece)))
        return;
    // Pieces follow the player's animation by taking its whole frame number; once the run has
    // ended they stay on frame 0. Colour and opacity are fixed below, so the tint of an
    // invulnerable player does not reach them.
    const int32_t frame = GameOverExists(self, other)
                              ? 0
                              : static_cast<int32_t>(std::trunc(Game_BuiltinReal(self, bv_image_index)));
    const float x = float(Game_BuiltinReal(self, bv_x)), y = float(Game_BuiltinReal(self, bv_y));
    const float xscale = float(Game_BuiltinReal(self, bv_image_xscale));
    const float yscale = float(Game_BuiltinReal(self, bv_image_yscale));
    Graphics_DrawSpriteExt(self, sprite, frame, x, y, xscale, yscale, 0.0f, 0xFFFFFFFFu, 1.0f);
}

} // namespace

// ==== obj_gameManager ===============================================================================

RValue* kzl_Object_obj_gameManager_Create_0(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Create_0", 1);
    frame.Line(1);
    // The speed factor starts at 1.25, not 0: spawn delays are divided by it and cloud speed is
    // multiplied by it. The distance display subtracts the same 1.25, so a change here must be
    // made there too.
    Game_SetGlobalReal(v_aliveTime, 1.25);
    frame.Line(2);
    Game_SetGlobalReal(v_Distance, 0);
    frame.Line(3);
    Game_SetGlobalReal(v_spawn, 0);
    frame.Line(4);
    // Set until the single obj_muln_duzere of the run has been made; Step clears it.
    Game_SetOwnReal(self, v_notspawn, 1);
    frame.Line(5);
    // The value comes first and the alarm index last. Counted in steps, the first cloud is due
    // after 60, the first hazard after 210, the first egg after 300 and the first item after 600;
    // each alarm event then sets its own next delay.
    Game_SetBuiltinReal(self, bv_alarm, 60, 0);
    frame.Line(6);
    Game_SetBuiltinReal(self, bv_alarm, 210, 1);
    frame.Line(7);
    Game_SetBuiltinReal(self, bv_alarm, 300, 2);
    frame.Line(8);
    Game_SetBuiltinReal(self, bv_alarm, 600, 3);
    frame.Line(9);
    // The number of item kinds still to collect. The player's item collision lowers it, and 0
    // means the set is complete, which stops new items and selects the winning ending. It must
    // match the number of kinds in the tables of Alarm_3 and the item collision.
    Game_SetOwnReal(self, v_stuff, 5);
    return result;
}

// Clouds.
RValue* kzl_Object_obj_gameManager_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Alarm_0", 1);
    frame.Line(1);
    // Returning before the alarm is set again ends the chain, so no more clouds are made after the
    // run. The hazard, egg and item alarms stop in the same way.
    if (GameOverExists(self, other))
        return result;
    frame.Line(2);
    // At six clouds the creation is skipped but the alarm is still set below, so the count is
    // tested again 60 steps later.
    if (Instance_NumberDirect(self, other, obj_cloud) < 6) {
        frame.Line(3);
        const double y = Random_IntRange64(0, 112);
        Game_Call(frame, self, other, fn_instance_create_layer, {Game_BuiltinReal(self, bv_x), y, "Clouds", obj_cloud});
        RValue& cloud = Keep(frame, kLocal0);
        frame.Line(4);
        // Faster clouds come with a longer run: the speed given is 4 * 1.25 = 5 at the start and 6
        // once the factor has reached 1.5.
        const RValue speed = RValue_MakeReal(4.0 * Game_GlobalReal(v_aliveTime));
        Variable_SetSlotOnValueTarget(&cloud, Game_VarId(v_spd), kGameNoIndex, &speed);
    }
    frame.Line(5);
    Game_SetBuiltinReal(self, bv_alarm, 60, 0);
    return result;
}

// Hazards.
RValue* kzl_Object_obj_gameManager_Alarm_1(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Alarm_1", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_randomize, {});
    Game_Release(frame.Result());
    frame.Line(2);
    if (GameOverExists(self, other))
        return result;
    frame.Line(3);
    // Decides whether a second hazard may join this one. It sits in its own temporary because the
    // height choice below fills kLocal2 and would overwrite it before the test.
    const RValue& t = ChooseReal(frame, kLocal1, {1, 1, 1, 1, 2});
    frame.Line(4);
    Game_Call(frame, self, other, fn_instance_create_layer,
              {Game_RoomReal(self, bv_room_width) + 50, 215, "Hazzards", obj_hazzard});
    RValue& hazard = Keep(frame, kLocal0);
    frame.Line(5);
    // The object is created at 215 and then moved to one of three equally likely heights. The
    // height selects the sprite below, so a new height needs a branch of its own there or the
    // hazard keeps its default sprite.
    const double height = RValue_ToReal(&ChooseReal(frame, kLocal2, {100, 215, 290}));
    SetOnValue(hazard, bv_y, height);
    frame.Line(6);
    const RValue y = RValue_MakeReal(GetFromValue(hazard, bv_y));
    if (Equal(y, 290)) {
        frame.Line(7);
        SetOnValue(hazard, bv_sprite_index, 36);
    } else if (Equal(y, 215)) {
        frame.Line(8);
        SetOnValue(hazard, bv_sprite_index, 4);
    } else if (Equal(y, 100)) {
        frame.Line(9);
        SetOnValue(hazard, bv_sprite_index, 32);
    }
    frame.Line(10);
    // Both conditions must hold: the factor has passed 1.5, about 3,334 steps into the run at
    // 0.000075 a step, and the one-in-five draw came out as 2.
    if (Greater(*Game_Global(v_aliveTime), 1.5) && Equal(t, 2)) {
        frame.Line(11);
        Game_Call(frame, self, other, fn_instance_create_layer,
                  {Game_RoomReal(self, bv_room_width) + 50, 215, "Hazzards", obj_hazzard});
        RValue& second = Keep(frame, kLocal0);
        frame.Line(12);
        // All three choices are 4, so the sprite is the same whichever is drawn. It is the sprite
        // paired with height 215 above, where this second hazard stays.
        SetOnValue(second, bv_sprite_index, RValue_ToReal(&ChooseReal(frame, kLocal2, {4, 4, 4})));
        frame.Line(13);
        SetOnValue(second, bv_image_speed, 0);
    }
    frame.Line(14);
    const double aliveTime = Game_GlobalReal(v_aliveTime);
    // The delay is in seconds, turned into steps by the room speed, and shrinks as the factor
    // grows: 0.8 to 2.4 seconds at 1.25, and 0.5 to 1.5 seconds at 2. The division relies on the
    // factor being above zero.
    Game_SetBuiltinReal(self, bv_alarm,
                        Game_RoomReal(self, bv_room_speed) * Random_RealRange(1.0 / aliveTime, 3.0 / aliveTime), 1);
    return result;
}

// Eggs.
RValue* kzl_Object_obj_gameManager_Alarm_2(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Alarm_2", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_randomize, {});
    Game_Release(frame.Result());
    frame.Line(2);
    if (GameOverExists(self, other))
        return result;
    frame.Line(3);
    Game_Call(frame, self, other, fn_instance_create_layer,
              {Game_RoomReal(self, bv_room_width) + 50, 215, "Hazzards", obj_egg});
    RValue& egg = Keep(frame, kLocal0);
    frame.Line(4);
    SetOnValue(egg, bv_y, RValue_ToReal(&ChooseReal(frame, kLocal2, {100, 215, 290})));
    frame.Line(5);
    // Eggs come 20 to 40 seconds apart. Unlike the hazard delay this is not divided by the speed
    // factor, so hearts do not return faster as the run gets harder.
    Game_SetBuiltinReal(self, bv_alarm, Game_RoomReal(self, bv_room_speed) * Random_RealRange(20, 40), 2);
    return result;
}

// Duzere items, while the player still lacks a kind.
RValue* kzl_Object_obj_gameManager_Alarm_3(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Alarm_3", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_randomize, {});
    Game_Release(frame.Result());
    frame.Line(2);
    if (GameOverExists(self, other))
        return result;
    frame.Line(3);
    if (Greater(*Game_Own(self, v_stuff), 0)) {
        frame.Line(4);
        // The draw covers all five kinds, including those the player already has. A repeat does no
        // harm to the count, because the item collision checks the kind's collected flag before
        // lowering v_stuff.
        const RValue& p = ChooseReal(frame, kLocal1, {1, 2, 3, 4, 5});
        struct Kind
        {
            double p, y;
            int32_t sprite;
        };
        // The sprite is what tells the player's collision event which kind it has touched, so each
        // sprite number here must also appear in the table there. The first kind sits at 215, the
        // others at 210.
        static const Kind kKinds[] = {{1, 215, 31}, {2, 210, 18}, {3, 210, 3}, {4, 210, 23}, {5, 210, 15}};
        int32_t line = 5;
        for (const Kind& kind : kKinds) {
            frame.Line(line);
            if (Equal(p, kind.p)) {
                frame.Line(line + 1);
                Game_Call(frame, self, other, fn_instance_create_layer,
                          {Game_RoomReal(self, bv_room_width) + 50, kind.y, "Hazzards", obj_Item});
                RValue& item = Keep(frame, kLocal0);
                frame.Line(line + 2);
                SetOnValue(item, bv_sprite_index, kind.sprite);
                break;
            }
            // Each kind takes three values of frame.Line, so the five tests fall on 5, 8, 11, 14
            // and 17, and the code after the loop carries on at 20. Adding a kind shifts that last
            // value.
            line += 3;
        }
    }
    frame.Line(20);
    // Set even when no item was made, so the check repeats every 25 to 35 seconds, in whole
    // seconds, until the run ends.
    Game_SetBuiltinReal(self, bv_alarm, Game_RoomReal(self, bv_room_speed) * Random_IntRange64(25, 35), 3);
    return result;
}

RValue* kzl_Object_obj_gameManager_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Step_0", 1);
    RValue* aliveTime = Game_Global(v_aliveTime);
    RValue* spawn = Game_Global(v_spawn);
    frame.Line(1);
    if (!GameOverExists(self, other)) {
        frame.Line(2);
        // The factor stops growing when the run ends, which also freezes the distance shown on the
        // screen.
        aliveTime->AddAssignReal(0.000075);
    }
    frame.Line(3);
    // From 1.25 the factor needs about 2,000 steps of 0.000075 to get past 1.4. It stays above
    // that afterwards, so without v_notspawn another obj_muln_duzere would be made on each later
    // step.
    if (Compare(*aliveTime, *spawn) == 1 && True(Game_Own(self, v_notspawn)) && Greater(*aliveTime, 1.4)) {
        frame.Line(4);
        Game_Call(frame, self, other, fn_instance_create_layer,
                  {Game_RoomReal(self, bv_room_width) + 50, 220, "Hazzards", obj_muln_duzere});
        Game_Release(frame.Result());
        frame.Line(5);
        Game_SetOwnReal(self, v_notspawn, 0);
    }
    return result;
}

// The hearts, in the GUI pass: every heart empty, then the ones left full over them.
RValue* kzl_Object_obj_gameManager_Draw_64(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Draw_64", 1);
    frame.Line(1);
    if (GameOverExists(self, other))
        return result;
    frame.Line(2);
    // The player's maximum is read through the object on each pass, so obj_pelvara must exist or
    // ReadTarget reports an error. Hearts stand 44 pixels apart from 55: a maximum of 3 puts them
    // at 55, 99 and 143.
    for (double i = 0;; ++i) {
        const RValue index = RValue_MakeReal(i);
        if (Compare(index, ReadTarget(frame, kLocal0, obj_pelvara, v_maxhp)) != -1)
            break;
        frame.Line(3);
        Graphics_DrawSprite(self, 29, 0, float(55 + 44 * i), 16.0f);
        frame.Line(2);
    }
    frame.Line(4);
    // Uses the same positions as the loop above, so full hearts cover empty ones exactly. With 2
    // hearts left the ones at 55 and 99 are covered and the one at 143 stays empty; at 0 the loop
    // ends at once.
    for (double i = 0;; ++i) {
        const RValue index = RValue_MakeReal(i);
        if (Compare(index, ReadTarget(frame, kLocal0, obj_pelvara, v_hp)) != -1)
            break;
        frame.Line(5);
        Graphics_DrawSprite(self, 29, 1, float(55 + 44 * i), 16.0f);
        frame.Line(4);
    }
    return result;
}

// The distance, with the room, and the end of the run once it has ended.
RValue* kzl_Object_obj_gameManager_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_Draw_0", 1);
    frame.Line(1);
    Graphics_DrawSpriteExt(self, 9, 0, 620.0f, 28.0f, 0.5f, 0.5f, 0.0f, 0xFFFFFFFFu, 0.8f);
    frame.Line(2);
    // The drawing colour is shared state and stays set after the call, so it applies to the
    // distance and to both ending texts below.
    Draw_SetColour(32768);
    frame.Line(3);
    Game_Call(frame, self, other, fn_draw_text, {450, 16, "Distance: "});
    Game_Release(frame.Result());
    frame.Line(4);
    // Subtracting the starting factor makes the display begin at 0; after 2,000 steps it shows
    // about 0.15.
    Game_Call(frame, self, other, fn_draw_text, {550, 16, Game_GlobalReal(v_aliveTime) - 1.25});
    Game_Release(frame.Result());
    // The end of the run, in the manager's colour.
    frame.Line(5);
    if (GameOverExists(self, other)) {
        frame.Line(6);
        Game_Call(frame, self, other, fn_draw_text,
                  {Game_RoomReal(self, bv_room_width) / 2, 72, "Your Journey has ended Pelvara"});
        Game_Release(frame.Result());
        frame.Line(7);
        // The ending depends on the collected kinds, not on the distance: the run counts as
        // complete when v_stuff has come down to 0.
        const bool complete = LessEqual(*Game_Own(self, v_stuff), 0);
        frame.Line(complete ? 8 : 10);
        Game_Call(frame, self, other, fn_draw_text,
                  {Game_RoomReal(self, bv_room_width) / 2, 50,
                   complete ? "You Have Become OMRA" : "You Are Not Ready, Try Again!"});
        Game_Release(frame.Result());
    }
    return result;
}

// R: the whole game again from its first room.
RValue* kzl_Object_obj_gameManager_KeyPress_82(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_gameManager_KeyPress_82", 1);
    frame.Line(1);
    // There is no test for the end of the run, so the key restarts the game in the middle of a run
    // as well.
    Game_RestartDirect();
    return result;
}

GAME_PRE_CREATE_EVENT(obj_gameManager)

// ==== obj_pelvara ===================================================================================

RValue* kzl_Object_obj_pelvara_Create_0(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Create_0", 1);
    frame.Line(1);
    // These set the jump. A launch at -40 slowed by 3 a step rises 40 + 37 + ... + 1 = 287 pixels
    // over 14 steps before the speed turns positive, so changing v_grav or v_jspd changes which
    // heights the player can reach.
    Game_SetOwnReal(self, v_grav, 3);
    frame.Line(2);
    Game_SetOwnReal(self, v_jspd, 40);
    frame.Line(3);
    Game_SetOwnReal(self, v_vspd, 0);
    frame.Line(4);
    Game_SetOwnReal(self, v_maxVelocity, 40);
    frame.Line(5);
    Game_SetOwnReal(self, v_under, 0);
    frame.Line(6);
    Game_SetOwnReal(self, v_maxhp, 3);
    frame.Line(7);
    // Copied from v_maxhp, which therefore has to be set first; the player starts with full
    // hearts.
    Game_SetOwn(self, v_hp, *Game_Own(self, v_maxhp));
    frame.Line(8);
    Game_SetOwnReal(self, v_iframe, 0);
    int32_t line = 9;
    // Two flags for each kind of item: the plain one makes Draw show the piece, and the one ending
    // in col records that the kind has been counted. The item collision sets them as a pair.
    for (GameVar v : {v_hut, v_hutcol, v_tree, v_treecol, v_vulc, v_vulccol, v_fish, v_fishcol, v_tot, v_totcol}) {
        frame.Line(line++);
        Game_SetOwnReal(self, v, 0);
    }
    frame.Line(line);
    // Holds the player's state: 0 swimming, 2 diving, 3 dead. The old value is freed before the
    // cell is overwritten directly, since a plain overwrite would not release it.
    RValue* doing = self->GetCellForWrite(Game_VarId(v_doing));
    RValue_Free(doing);
    *doing = RValue_MakeInt64(0);
    return result;
}

// The end of the invulnerability after a hit.
RValue* kzl_Object_obj_pelvara_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Alarm_0", 1);
    frame.Line(1);
    Game_SetOwnReal(self, v_iframe, 0);
    frame.Line(2);
    // After the end of the run Step keeps the player on sprite 30, so the normal sprite 33 is put
    // back just while the run goes on.
    if (!GameOverExists(self, other)) {
        frame.Line(3);
        Game_SetBuiltinReal(self, bv_sprite_index, 33);
    }
    return result;
}

RValue* kzl_Object_obj_pelvara_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Step_0", 1);
    auto setDoing = [self](int64_t state) {
        RValue* doing = self->GetCellForWrite(Game_VarId(v_doing));
        RValue_Free(doing);
        *doing = RValue_MakeInt64(state);
    };
    // The answer is turned into a bool before the call result is released, so two calls can stand
    // in one or-test without sharing a live result.
    auto pressed = [&](int key) {
        const bool down = True(&Game_Call(frame, self, other, fn_keyboard_check_pressed, {key}));
        Game_Release(frame.Result());
        return down;
    };

    // Keys of this step; the right key of each or-test only when the left one is false.
    frame.Line(1);
    // Key 38 is the up arrow and 87 is W. Both count only in the step in which they go down, so
    // holding one does not repeat the jump.
    Game_SetOwnReal(self, v_jumpK, (pressed(38) || pressed(87)) ? 1 : 0);
    frame.Line(2);
    Game_SetOwn(self, v_jumpS, Game_Call(frame, self, other, fn_keyboard_check_pressed, {32}));
    Game_Release(frame.Result());
    frame.Line(3);
    // Key 40, the down arrow, counts for as long as it is held, while 83, the S key, counts in the
    // step it is pressed. Since the state below is chosen afresh on each step, holding the arrow
    // keeps the player diving.
    Game_SetOwnReal(self, v_diveK, (IO_KeyHeld(40) || pressed(83)) ? 1 : 0);

    // State: swimming or diving while alive; a dead player falls onto the sea.
    frame.Line(4);
    // State 3 is not left again in this event, so a dead player no longer reacts to the keys. For
    // a living one the dive key alone decides between 2 and 0.
    if (!EqualInt64(*Game_Own(self, v_doing), 3)) {
        frame.Line(5);
        if (True(Game_Own(self, v_diveK))) {
            frame.Line(6);
            setDoing(2);
            frame.Line(7);
            // Remembers that the player has been below the surface, so that swimming lifts it back
            // up once the dive key is let go.
            Game_SetOwnReal(self, v_under, 1);
        } else {
            frame.Line(8);
            setDoing(0);
        }
    } else {
        frame.Line(9);
        Land(frame, self, other, obj_sea);
        frame.Line(10);
        Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) + Game_OwnReal(self, v_vspd));
    }

    frame.Line(11);
    if (EqualInt64(*Game_Own(self, v_doing), 0)) {
        // Swimming on the surface.
        frame.Line(12);
        // Land comes before the move: it closes the gap and zeroes the speed, and the addition
        // below then leaves y where it is. In free flight Land changes nothing and the full speed
        // is added.
        Land(frame, self, other, obj_sea);
        frame.Line(13);
        Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) + Game_OwnReal(self, v_vspd));
        frame.Line(14);
        // Looks one pixel down to tell standing on the surface from being in the air. A jump can
        // start only from here, so there is no second jump in mid-air.
        if (PlaceMeeting(frame, self, other, Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y) + 1, obj_sea)) {
            frame.Line(15);
            Game_SetOwnReal(self, v_vspd, 0);
            frame.Line(16);
            if ((True(Game_Own(self, v_jumpK)) || True(Game_Own(self, v_jumpS))) && !True(Game_Own(self, v_diveK))) {
                frame.Line(17);
                // Negative is upwards. The move of this step is already done, so the player leaves
                // the surface on the next step.
                Game_SetOwnReal(self, v_vspd, -Game_OwnReal(self, v_jspd));
            }
        } else {
            frame.Line(18);
            // The limit is tested before gravity is added, so the speed may end slightly above it:
            // a jump from -40 in steps of 3 passes 38 and reaches 41, where it stays.
            if (Compare(*Game_Own(self, v_vspd), *Game_Own(self, v_maxVelocity)) == -1) {
                frame.Line(19);
                Game_Own(self, v_vspd)->AddAssign(*Game_Own(self, v_grav));
            }
        }
        frame.Line(20);
        if (True(Game_Own(self, v_under))) {
            frame.Line(21);
            // The lift of 10 pixels a step comes on top of the move by v_vspd above. Taken alone,
            // it brings a player at 215 to 205, 195 and 185, and the step after that clears
            // v_under.
            if (Greater(RValue_MakeReal(Game_BuiltinReal(self, bv_y)), 190)) {
                frame.Line(22);
                Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) - 10);
            } else {
                frame.Line(23);
                Game_SetOwnReal(self, v_under, 0);
            }
        }
    } else {
        frame.Line(24);
        if (EqualInt64(*Game_Own(self, v_doing), 2)) {
            // Diving down to the lower floor.
            frame.Line(25);
            // A dive uses a different floor object, so the surface that holds a swimmer does not
            // stop the descent. The speed carries over from swimming and grows by the same gravity
            // and limit.
            Land(frame, self, other, obj_diver_sea);
            frame.Line(26);
            // A bubble is added while at most one exists, so this code stops at two and adds
            // another when one has gone.
            if (Instance_NumberDirect(self, other, obj_bubble) <= 1) {
                frame.Line(27);
                const double x = Game_BuiltinReal(self, bv_x), y = Game_BuiltinReal(self, bv_y);
                Game_Call(frame, self, other, fn_instance_create_layer, {x + 100, y - 20, "Clouds", obj_bubble});
                Game_Release(frame.Result());
            }
            frame.Line(28);
            Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) + Game_OwnReal(self, v_vspd));
            frame.Line(29);
            if (PlaceMeeting(frame, self, other, Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y) + 1,
                             obj_diver_sea)) {
                frame.Line(30);
                Game_SetOwnReal(self, v_vspd, 0);
            } else {
                frame.Line(31);
                if (Compare(*Game_Own(self, v_vspd), *Game_Own(self, v_maxVelocity)) == -1) {
                    frame.Line(32);
                    Game_Own(self, v_vspd)->AddAssign(*Game_Own(self, v_grav));
                }
            }
        }
    }

    // Death: the game-over screen put up and the run saved, once; the player lies at 220.
    frame.Line(33);
    if (LessEqual(*Game_Own(self, v_hp), 0)) {
        frame.Line(34);
        // The hearts stay at 0 after death and this branch runs again on each step, so the test is
        // what keeps the two objects from being made, and the run from being saved, more than
        // once.
        if (!GameOverExists(self, other)) {
            // The game-over object first: its create event sets the run's distance, which the
            // saver's create event writes to the progress file.
            frame.Line(35);
            Game_Call(frame, self, other, fn_instance_create_layer,
                      {Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y), "Instances", obj_gameOver});
            Game_Release(frame.Result());
            frame.Line(36);
            Game_Call(frame, self, other, fn_instance_create_layer,
                      {Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y), "Instances", obj_saver});
            Game_Release(frame.Result());
        }
        frame.Line(37);
        RValue& text = frame.Temporary(kLocal0);
        RValue_SetString(&text, "dead");
        DebugMessage_Output(&text);
        frame.Line(38);
        // From here on the steps repeat while the hearts are at 0. Setting y to 220 last overrides
        // whatever the fall above did to it in the same step.
        setDoing(3);
        frame.Line(39);
        Game_SetBuiltinReal(self, bv_y, 220);
    }
    frame.Line(40);
    if (GameOverExists(self, other)) {
        frame.Line(41);
        // Set on each step after the end, which also replaces the hit sprite 8 left by the last
        // collision.
        Game_SetBuiltinReal(self, bv_sprite_index, 30);
    }
    frame.Line(42);
    // Stops the death animation on frame 4. Writing 4 back removes any small remainder within the
    // epsilon, and a speed of 0 then holds the frame.
    if (Equal(RValue_MakeReal(Game_BuiltinReal(self, bv_sprite_index)), 30) &&
        Equal(RValue_MakeReal(Game_BuiltinReal(self, bv_image_index)), 4)) {
        frame.Line(43);
        Game_SetBuiltinReal(self, bv_image_index, 4);
        frame.Line(44);
        Game_SetBuiltinReal(self, bv_image_speed, 0);
    }
    return result;
}

RValue* kzl_Object_obj_pelvara_Collision_obj_hazzard(CInstance* self, CInstance* other, RValue* result, int32_t,
                                                     RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Collision_obj_hazzard", 1);
    frame.Line(1);
    // The flag is raised with the first hit, so a hazard that stays in contact, or a second one
    // touching in the same step, costs no further heart until Alarm_0 clears it 180 steps later.
    if (!True(Game_Own(self, v_iframe)) && !GameOverExists(self, other)) {
        frame.Line(2);
        Game_SetOwnReal(self, v_iframe, 1);
        frame.Line(3);
        Game_SetBuiltinReal(self, bv_alarm, 180, 0);
        frame.Line(4);
        // Just the count is lowered here. Step notices when it reaches 0 and handles the death, so
        // there is one place that ends the run.
        CountBy(self->GetCellForWrite(Game_VarId(v_hp)), -1, "--");
        frame.Line(5);
        Game_SetBuiltinReal(self, bv_sprite_index, 8);
    }
    return result;
}

RValue* kzl_Object_obj_pelvara_Collision_obj_egg(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Collision_obj_egg", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_other, {});
    const RValue& egg = Keep(frame, kLocal0);
    // The egg is destroyed whether or not a heart is missing, so one touched at full hearts is
    // used up with no gain. After the block self is the player again, which the heart test below
    // relies on.
    WithValue(self, other, egg, [&](CInstance* withSelf, CInstance* withOther) {
        frame.Line(2);
        Instance_DestroyDirect(withSelf, withOther, 0, nullptr);
    });
    frame.Line(3);
    // The strict test keeps the count from passing the maximum: 2 of 3 becomes 3, and 3 of 3 stays
    // as it is.
    if (Compare(*Game_Own(self, v_hp), *Game_Own(self, v_maxhp)) == -1) {
        frame.Line(4);
        CountBy(self->GetCellForWrite(Game_VarId(v_hp)), 1, "++");
    }
    return result;
}

RValue* kzl_Object_obj_pelvara_Collision_obj_Item(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Collision_obj_Item", 1);
    frame.Line(1);
    RValue& text = frame.Temporary(kLocal1);
    RValue_SetString(&text, "collision");
    DebugMessage_Output(&text);
    frame.Line(2);
    Game_Call(frame, self, other, fn_other, {});
    const RValue& item = Keep(frame, kLocal0);
    // Inside the block withSelf is the item, so its sprite is read directly while the player's
    // flags have to be reached through obj_pelvara and the manager's count through
    // obj_gameManager.
    WithValue(self, other, item, [&](CInstance* withSelf, CInstance* withOther) {
        // Each kind counts once: its piece goes on the player's back and the manager lacks one
        // kind less.
        struct Kind
        {
            int32_t sprite;
            GameVar collected, piece;
        };
        // The sprite numbers are those Alarm_3 gives to new items. They differ from one another,
        // so at most one row matches an item.
        static const Kind kKinds[] = {{31, v_hutcol, v_hut},
                                      {3, v_treecol, v_tree},
                                      {18, v_vulccol, v_vulc},
                                      {23, v_totcol, v_tot},
                                      {15, v_fishcol, v_fish}};
        int32_t line = 3;
        for (const Kind& kind : kKinds) {
            frame.Line(line);
            // A kind already collected fails the second test and the item is simply destroyed.
            // That keeps v_stuff equal to the number of missing kinds, so it reaches 0 with the
            // fifth different one.
            if (Equal(RValue_MakeReal(Game_BuiltinReal(withSelf, bv_sprite_index)), kind.sprite) &&
                !True(&ReadTarget(frame, kLocal2, obj_pelvara, kind.collected))) {
                frame.Line(line + 1);
                Game_SetTargetReal(obj_pelvara, kind.piece, 1);
                frame.Line(line + 2);
                // Fills the temporary that held the collected flag, which is fine because the flag
                // has been tested by now.
                const RValue& stuff = ReadTarget(frame, kLocal2, obj_gameManager, v_stuff);
                RValue less = RValue_MakeUndefined();
                RValue_SubReal(&less, &stuff, 1.0);
                Variable_SetSlotOnTarget(obj_gameManager, Game_VarId(v_stuff), kGameNoIndex, &less);
                // The difference is a local value outside the frame's temporaries, so it has to be
                // freed here, after it has been stored.
                RValue_Free(&less);
                frame.Line(line + 3);
                Game_SetTargetReal(obj_pelvara, kind.collected, 1);
            }
            line += 4;
        }
        frame.Line(line);
        // Runs once after the whole table, for matched, repeated and unknown sprites alike, and
        // comes last because the loop still reads the item's sprite.
        Instance_DestroyDirect(withSelf, withOther, 0, nullptr);
    });
    return result;
}

RValue* kzl_Object_obj_pelvara_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    PlayFrame frame(self, "kzl_Object_obj_pelvara_Draw_0", 1);
    frame.Line(1);
    if (!GameOverExists(self, other)) {
        frame.Line(2);
        if (!True(Game_Own(self, v_iframe))) {
            frame.Line(3);
            Instance_DrawSelf(self);
            frame.Line(4);
            // The tint is set after drawing, so it takes effect from the next draw. 16777215 is
            // full strength in all three channels and restores the normal colours when the
            // invulnerability is over.
            Game_SetBuiltinReal(self, bv_image_blend, 16777215);
        } else {
            frame.Line(5);
            Instance_DrawSelf(self);
            frame.Line(6);
            // 8421504 is 128 in each channel, which darkens the player to about half while it
            // cannot be hit.
            Game_SetBuiltinReal(self, bv_image_blend, 8421504);
        }
    } else {
        // The run has ended (the game manager says how, over everything else).
        frame.Line(7);
        Instance_DrawSelf(self);
        frame.Line(9);
        // A completed set brings in obj_people at the player's position. This event runs on each
        // frame, so the existence test below limits it to one.
        if (LessEqual(ReadTarget(frame, kLocal0, obj_gameManager, v_stuff), 0)) {
            frame.Line(11);
            if (!Instance_Exists(self, other, obj_people)) {
                frame.Line(12);
                Game_Call(frame, self, other, fn_instance_create_layer,
                          {Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y), "Clouds", obj_people});
                Game_Release(frame.Result());
            }
        }
    }
    // The duzere on the back, piece over piece.
    frame.Line(14);
    // Drawn after the player and at its position, so the pieces lie over it, and later calls cover
    // earlier ones: v_hut is at the bottom and v_tree on top. They are drawn after the end of the
    // run too.
    DrawPiece(self, other, v_hut, 1);
    frame.Line(15);
    DrawPiece(self, other, v_vulc, 5);
    frame.Line(16);
    DrawPiece(self, other, v_fish, 19);
    frame.Line(17);
    DrawPiece(self, other, v_tot, 14);
    frame.Line(18);
    DrawPiece(self, other, v_tree, 13);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_pelvara)
