// The world of a run and its dressing: items, the duzere and the pieces that sit on the player,
// bubbles, hazards, eggs and connectors, the duzere progress file ("duzere.ini", written by the
// saver when the player dies and read by the loader when the game room starts), the sun, clouds
// and the objects with no behaviour of their own.
#include <cstdint>

#include "Code/RValue_Compare.h"
#include "Code/RValue_Operators.h"
#include "Function/Function_File.h"
#include "Function/Function_Math.h"
#include "Game_Events.h"
#include "Game_Frame.h"
#include "Game_Support.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Instance/Instance_Sprite.h"
#include "Sprite/Sprite_Main.h"

namespace {

// The saver and the loader both go through this name and the section below, so a change here moves
// both sides together, but files already written under the old name or section are no longer
// found.
constexpr const char* kProgressFile = "duzere.ini";
constexpr const char* kProgressSection = "items";

// A built-in variable of self into a temporary (released first).
void World_ReadBuiltin(CInstance* self, GameVar v, RValue* out)
{
    // The temporary may still hold a string or other reference from an earlier statement. It is
    // freed first, then reset to undefined so that the getter starts from a cell with no payload.
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    Variable_GetFromObject(self, Game_VarId(v), kGameNoIndex, out, false, false);
}

void World_WriteBuiltin(CInstance* self, GameVar v, const RValue* value)
{
    // The write goes out without an array index and without setting g_CurrentArrayOwner, so this
    // helper suits plain built-ins such as x or speed. An alarm element goes through
    // Game_SetBuiltinReal, which does both.
    Variable_SetOnObject(self, Game_VarId(v), kGameNoIndex, value);
}

// A variable of the instance a target names (an object index: its first instance) into a
// temporary; the run-time error of a missing instance or variable when nothing can be read.
void World_ReadTarget(int32_t target, GameVar v, RValue* out)
{
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    // GameVar lists the user variables first and the built-ins from bv_image_alpha on, so this one
    // comparison tells the two kinds apart. It relies on that order: a user variable added after
    // bv_image_alpha would take the wrong path.
    if (v >= bv_image_alpha)
        VM_GetVariableOrError(target, Game_VarId(v), kGameNoIndex, out);
    else
        Variable_GetFromTargetChecked(target, Game_VarId(v), kGameNoIndex, out, false, false);
}

// The value comparison of scripts against a number, within the maths epsilon: -1 less, 0 equal,
// 1 greater, -2 not comparable.
int32_t World_Compare(const RValue* lhs, double rhs)
{
    const RValue number = RValue_MakeReal(rhs);
    // Callers test for the exact code they want. A test such as "<= 0" would also accept -2, the
    // answer for values that cannot be compared.
    return RValue_Compare(lhs, &number, g_MathEpsilon, true);
}

// The increment operator: numbers and booleans add 1, a numeric string is converted first,
// anything else is the run-time error of "++".
void World_Increment(RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    // The addition happens in the value itself, so for these kinds the caller's temporary is both
    // operand and result.
    case VALUE_INT64: value->AddAssignInt(1); break;
    case VALUE_STRING: {
        // The number is taken before the string is freed, since the conversion reads the payload.
        // The string "41" ends up as the real 42.
        const double x = RValue_ToReal(value);
        RValue_Free(value);
        *value = RValue_MakeReal(x + 1.0);
        break;
    }
    default: {
        const RValue one = RValue_MakeReal(1.0);
        // The value is not changed here. The operand 1 is built only so that the error can name
        // both sides of the operation.
        RValue_ReportOperatorError("++", value, &one);
        break;
    }
    }
}

// A number truncated to an instance target; one that no 32-bit target can hold (NaN, infinite,
// out of range) names no instance.
int32_t World_TruncateTarget(double x)
{
    // The test is written as a negated range so that NaN, for which both comparisons are false,
    // also ends up here. Casting such a number to int32_t would be undefined behaviour in C++.
    if (!(x > -2147483648.0 && x < 2147483648.0))
        return TARGET_NOONE;
    // The cast drops the fraction towards zero, so 100005.7 becomes 100005 and -4.0 stays -4.
    return static_cast<int32_t>(x);
}

// instance_destroy(id): the instance destroys itself by its id.
void World_DestroyById(CInstance* self, CInstance* other, RValue* temporary)
{
    // The temporary is overwritten with the id, so whatever the caller kept in it is gone
    // afterwards.
    World_ReadBuiltin(self, bv_id, temporary);
    // The count of 1 passes the id as an explicit argument. The events that destroy self without
    // naming an id pass 0 and nullptr instead.
    Instance_DestroyDirect(self, other, 1, temporary);
}

// speed = factor × global aliveTime, through the multiplication operator.
void World_SetSpeedFromAliveTime(CInstance* self, RValue* temporary, double factor)
{
    // The factor is the left operand and the global is multiplied into it, so the global itself
    // stays untouched. With a factor of -6 and an aliveTime of 1.5 the speed becomes -9. The
    // result holds only until aliveTime changes, so callers that should keep pace with it call
    // this in every step.
    RValue_Free(temporary);
    *temporary = RValue_MakeReal(factor);
    temporary->MulAssign(*Game_Global(v_aliveTime));
    World_WriteBuiltin(self, bv_speed, temporary);
}

// The decorations' step: on the player while one exists, where they were otherwise.
template <int32_t kTemporaries>
void World_FollowPlayer(CGameFrame<kTemporaries>& frame, CInstance* self, CInstance* other)
{
    frame.Line(1);
    // The check comes before both reads because reading x or y of an object without instances is a
    // run-time error. When it fails nothing is written, and the decoration keeps its last
    // position.
    if (Instance_Exists(self, other, obj_pelvara)) {
        frame.Line(2);
        // One temporary serves both coordinates: x is written to self before the same cell is
        // released and refilled with y.
        World_ReadTarget(obj_pelvara, bv_x, &frame.Temporary(1));
        World_WriteBuiltin(self, bv_x, &frame.Temporary(1));
        frame.Line(3);
        World_ReadTarget(obj_pelvara, bv_y, &frame.Temporary(1));
        World_WriteBuiltin(self, bv_y, &frame.Temporary(1));
    }
}

// An item's change of kind: from `from` to `to` once the player owns the piece `owned`.
template <int32_t kTemporaries>
void World_ItemNextKind(CGameFrame<kTemporaries>& frame, CInstance* self, int32_t line, double from, GameVar owned,
                        double to)
{
    frame.Line(line);
    // The same temporary first holds the sprite and then the ownership flag. The sprite is no
    // longer needed once the first comparison has passed.
    RValue& value = frame.Temporary(1);
    World_ReadBuiltin(self, bv_sprite_index, &value);
    if (World_Compare(&value, from) != 0)
        return;
    // The player is read only when the sprite matches, so an item of another kind never touches
    // obj_pelvara in this call.
    World_ReadTarget(obj_pelvara, owned, &value);
    // Ownership means equal to 1 within the epsilon. A count of 2, for instance, would not move
    // the item on.
    if (World_Compare(&value, 1.0) != 0)
        return;
    // The new sprite is written at once, so a following call in the same step already sees it.
    Game_SetBuiltinReal(self, bv_sprite_index, to);
}

// One duzere piece, drawn at the duzere's position and scale when the duzere carries it.
template <int32_t kTemporaries>
void World_DrawPiece(CGameFrame<kTemporaries>& frame, CInstance* self, int32_t line, GameVar piece, int32_t sprite)
{
    frame.Line(line);
    // The flag is tested for truth here, unlike the comparison with exactly 1 in
    // World_ItemNextKind.
    if (!RValue_ToBool(Game_Own(self, piece)))
        return;
    // Only position and scale come from the instance. The other arguments are constants, so its
    // own image_index has no influence on a piece.
    Graphics_DrawSpriteExt(self, sprite, 0, float(Game_BuiltinReal(self, bv_x)), float(Game_BuiltinReal(self, bv_y)),
                           float(Game_BuiltinReal(self, bv_image_xscale)),
                           float(Game_BuiltinReal(self, bv_image_yscale)), 0.0f, 0xFFFFFFFFu, 1.0f);
}

} // namespace

// Each line expands to a complete function definition, which is why no semicolon follows. The
// macro builds the function name from the token, so the spelling must match the declared event
// name exactly.
GAME_PRE_CREATE_EVENT(obj_Item)
GAME_PRE_CREATE_EVENT(obj_muln_duzere)
GAME_PRE_CREATE_EVENT(obj_bubble)
GAME_PRE_CREATE_EVENT(obj_hut)
GAME_PRE_CREATE_EVENT(obj_sun)
GAME_PRE_CREATE_EVENT(obj_vul)
GAME_PRE_CREATE_EVENT(obj_saver)
GAME_PRE_CREATE_EVENT(obj_screenshake)
GAME_PRE_CREATE_EVENT(obj_pain)
GAME_PRE_CREATE_EVENT(obj_loader)
GAME_PRE_CREATE_EVENT(obj_hazzard)
GAME_PRE_CREATE_EVENT(obj_totem)
GAME_PRE_CREATE_EVENT(obj_people)
GAME_PRE_CREATE_EVENT(obj_connector)
GAME_PRE_CREATE_EVENT(obj_tree)
GAME_PRE_CREATE_EVENT(obj_cloud)
GAME_PRE_CREATE_EVENT(obj_egg)
GAME_PRE_CREATE_EVENT(obj_fish)

// ---- Items, the duzere, the hut, bubbles ------------------------------------------------------

RValue* kzl_Object_obj_Item_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    // A frame of two has the result slot and one temporary, reached as Temporary(1). Helpers that
    // take the frame's temporary need at least this size.
    CGameFrame<2> frame(self, "kzl_Object_obj_Item_Create_0", 1);
    frame.Line(1);
    Game_SetBuiltinReal(self, bv_image_xscale, 1.4);
    frame.Line(2);
    Game_SetBuiltinReal(self, bv_image_yscale, 1.4);
    frame.Line(3);
    World_ReadTarget(obj_gameManager, v_stuff, &frame.Temporary(1));
    const int32_t order = World_Compare(&frame.Temporary(1), 0.0);
    // Both codes are listed because "at most zero" must leave out -2. With a stuff of 0 the item
    // removes itself while it is being created, and with 1 it stays.
    if (order == -1 || order == 0) {
        frame.Line(4);
        Instance_DestroyDirect(self, other, 0, nullptr);
    }
    return result;
}

RValue* kzl_Object_obj_Item_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_Item_Step_0", 1);
    // The five calls form a ring, 31 to 3 to 18 to 15 to 23 and back to 31, and their order lets
    // one step run through several links. An item at 31 whose player has hutcol and treecol at 1
    // but not vulccol is at 18 when the step ends. With all five at 1 it goes round once and ends
    // at 31 again, so the step always terminates. Reordering the calls would spread the changes
    // over several steps.
    World_ItemNextKind(frame, self, 1, 31, v_hutcol, 3);
    World_ItemNextKind(frame, self, 2, 3, v_treecol, 18);
    World_ItemNextKind(frame, self, 3, 18, v_vulccol, 15);
    World_ItemNextKind(frame, self, 4, 15, v_fishcol, 23);
    World_ItemNextKind(frame, self, 5, 23, v_totcol, 31);
    frame.Line(6);
    // The speed is recomputed in every step, so an item already on its way speeds up as soon as
    // aliveTime grows.
    World_SetSpeedFromAliveTime(self, &frame.Temporary(1), -6.0);
    frame.Line(7);
    World_ReadBuiltin(self, bv_x, &frame.Temporary(1));
    // Only -1 counts, so an item at exactly -100 lives on and one at -101 goes.
    if (World_Compare(&frame.Temporary(1), -100.0) == -1) {
        frame.Line(8);
        Instance_DestroyDirect(self, other, 0, nullptr);
    }
    return result;
}

RValue* kzl_Object_obj_muln_duzere_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_muln_duzere_Create_0", 1);
    (void)other;
    frame.Line(1);
    // An animation speed of 0 keeps the picture at the index set next.
    Game_SetBuiltinReal(self, bv_image_speed, 0);
    frame.Line(2);
    Game_SetBuiltinReal(self, bv_image_index, 4);
    frame.Line(3);
    // The six duzere globals are copied once, at creation. They therefore have to be filled by the
    // loader before this instance is created; a later change to them does not reach it.
    Game_SetOwn(self, v_hut, *Game_Global(v_duzerehut));
    frame.Line(4);
    Game_SetOwn(self, v_fish, *Game_Global(v_duzerefish));
    frame.Line(5);
    Game_SetOwn(self, v_vulc, *Game_Global(v_duzerevulc));
    frame.Line(6);
    Game_SetOwn(self, v_tot, *Game_Global(v_duzeretot));
    frame.Line(7);
    Game_SetOwn(self, v_tree, *Game_Global(v_duzeretree));
    frame.Line(8);
    Game_SetOwn(self, v_ppl, *Game_Global(v_duzereppl));
    frame.Line(9);
    Game_SetOwnReal(self, v_pop, 0);
    frame.Line(10);
    // The speed is set here once and the step event does not renew it, so this instance keeps the
    // pace that aliveTime gave at its creation, while items keep adjusting theirs.
    World_SetSpeedFromAliveTime(self, &frame.Temporary(1), -6.0);
    return result;
}

// No statements: only the array owner.
RValue* kzl_Object_obj_muln_duzere_Step_0(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    // The owner is the instance's own address as a number. No frame is opened, as there is no
    // statement to run.
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    return result;
}

RValue* kzl_Object_obj_muln_duzere_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_muln_duzere_Draw_0", 1);
    (void)other;
    // The order of the calls is the stacking order: a later piece covers an earlier one. The
    // copied ppl has no piece here.
    World_DrawPiece(frame, self, 1, v_hut, 1);
    World_DrawPiece(frame, self, 2, v_vulc, 5);
    World_DrawPiece(frame, self, 3, v_fish, 19);
    World_DrawPiece(frame, self, 4, v_tot, 14);
    World_DrawPiece(frame, self, 5, v_tree, 13);
    frame.Line(6);
    // The duzere itself comes last and so lies over its pieces.
    Instance_DrawSelf(self);
    return result;
}

RValue* kzl_Object_obj_hut_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_hut_Step_0", 1);
    // The shared helper uses Temporary(1), hence the frame of two.
    World_FollowPlayer(frame, self, other);
    return result;
}

RValue* kzl_Object_obj_bubble_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_bubble_Create_0", 1);
    (void)other;
    frame.Line(1);
    Game_SetBuiltinReal(self, bv_image_xscale, Random_IntRange64(0, 0));
    frame.Line(2);
    // The vertical scale is read back from the horizontal one instead of being drawn separately,
    // which keeps the two equal.
    World_ReadBuiltin(self, bv_image_xscale, &frame.Temporary(1));
    World_WriteBuiltin(self, bv_image_yscale, &frame.Temporary(1));
    return result;
}

RValue* kzl_Object_obj_bubble_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    // Five slots: the result, temporaries 1 to 3 for the arguments of place_meeting, and temporary
    // 4 for y. Keeping y apart from the argument cells means the call and the arithmetic do not
    // share storage.
    CGameFrame<5> frame(self, "kzl_Object_obj_bubble_Step_0", 1);
    frame.Line(1);
    const bool inSea = RValue_ToBool(
        &Game_Call(frame, self, other, fn_place_meeting,
                   {Game_BuiltinReal(self, bv_x), Game_BuiltinReal(self, bv_y), static_cast<int>(obj_sea)}));
    // The answer has already been copied into a bool, so the result slot can be released before
    // either branch runs.
    Game_Release(frame.Result());
    if (inSea) {
        frame.Line(2);
        RValue& y = frame.Temporary(4);
        World_ReadBuiltin(self, bv_y, &y);
        // A bubble that touches the sea gains 1 in y per step, for example from 200 to 201. The
        // first step without contact destroys it.
        World_Increment(&y);
        World_WriteBuiltin(self, bv_y, &y);
    } else {
        frame.Line(3);
        Instance_DestroyDirect(self, other, 0, nullptr);
    }
    return result;
}

// ---- The progress file ------------------------------------------------------------------------

RValue* kzl_Object_obj_saver_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_saver_Create_0", 1);
    // This one temporary carries the collected values, later the manager's stuff and finally the
    // instance's own id. Each use is finished before the next one overwrites it.
    RValue& value = frame.Temporary(1);
    // The player's collection into the staging globals.
    const struct
    {
        GameVar staging, collected;
    } copies[] = {{v_hut, v_hutcol}, {v_fish, v_fishcol}, {v_vulc, v_vulccol}, {v_tree, v_treecol}, {v_tot, v_totcol}};
    int32_t line = 1;
    for (const auto& copy : copies) {
        frame.Line(line++);
        // The values are read from the player instance, so it has to exist still when the saver is
        // created.
        World_ReadTarget(obj_pelvara, copy.collected, &value);
        Game_SetGlobal(copy.staging, value);
    }
    frame.Line(6);
    // The writes below need the file open, and it stays open until the ini_close call. GameMaker
    // puts the changes on disk at that close, so leaving before it would lose them.
    Ini_Open(kProgressFile);
    frame.Line(7);
    Ini_WriteReal(kProgressSection, "hut", RValue_ToReal(Game_Global(v_hut)));
    frame.Line(8);
    Ini_WriteReal(kProgressSection, "fish", RValue_ToReal(Game_Global(v_fish)));
    frame.Line(9);
    Ini_WriteReal(kProgressSection, "vulc", RValue_ToReal(Game_Global(v_vulc)));
    frame.Line(10);
    Ini_WriteReal(kProgressSection, "tree", RValue_ToReal(Game_Global(v_tree)));
    frame.Line(11);
    Ini_WriteReal(kProgressSection, "tot", RValue_ToReal(Game_Global(v_tot)));
    frame.Line(12);
    // The "ppl" entry comes straight from the manager's stuff, without a staging global. The
    // loader later puts it into duzereppl.
    World_ReadTarget(obj_gameManager, v_stuff, &value);
    Ini_WriteReal(kProgressSection, "ppl", RValue_ToReal(&value));
    frame.Line(13);
    // The distance is stored under "dis". The loader reads that key into the global spawn, not
    // back into Distance.
    Ini_WriteReal(kProgressSection, "dis", RValue_ToReal(Game_Global(v_Distance)));
    frame.Line(14);
    Game_Call(frame, self, other, fn_ini_close, {});
    Game_Release(frame.Result());
    line = 15;
    // The staging globals are cleared only after the file is closed, as the writes above read from
    // them. The player's own variables are left alone.
    for (GameVar staging : {v_hut, v_fish, v_vulc, v_tree, v_tot}) {
        frame.Line(line++);
        Game_SetGlobalReal(staging, 0);
    }
    frame.Line(20);
    // All the work is done in the create event, so the instance removes itself at once. Creating
    // another saver is how a further save is made.
    World_DestroyById(self, other, &value);
    return result;
}

RValue* kzl_Object_obj_loader_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_loader_Create_0", 1);
    // This list runs parallel to keys below: entry i receives the value of key i, so "hut" goes to
    // duzerehut and "ppl" to duzereppl. Both must be changed together, along with the count of 6
    // in the loops.
    const GameVar duzere[] = {v_duzerehut, v_duzerefish, v_duzerevulc, v_duzeretree, v_duzeretot, v_duzereppl};
    frame.Line(1);
    const bool exists = RValue_ToBool(&Game_Call(frame, self, other, fn_file_exists, {kProgressFile}));
    Game_Release(frame.Result());
    if (exists) {
        frame.Line(2);
        Ini_Open(kProgressFile);
        const char* const keys[] = {"hut", "fish", "vulc", "tree", "tot", "ppl"};
        double read[6];
        for (int32_t i = 0; i < 6; ++i) {
            frame.Line(3 + i);
            // A missing key yields 0, the same value the branch without a file assigns. The
            // numbers are held in a local array until the file is closed.
            read[i] = Ini_ReadReal(kProgressSection, keys[i], 0.0);
        }
        frame.Line(9);
        // Unlike the six duzere values, spawn is set directly while the file is still open.
        Game_SetGlobalReal(v_spawn, Ini_ReadReal(kProgressSection, "dis", 0.0));
        frame.Line(10);
        Game_Call(frame, self, other, fn_ini_close, {});
        Game_Release(frame.Result());
        for (int32_t i = 0; i < 6; ++i) {
            frame.Line(11 + i);
            Game_SetGlobalReal(duzere[i], read[i]);
        }
    } else {
        // Without a file the six globals are zeroed so that nothing from an earlier run remains in
        // them. The global spawn is not touched on this path.
        for (int32_t i = 0; i < 6; ++i) {
            frame.Line(17 + i);
            Game_SetGlobalReal(duzere[i], 0);
        }
    }
    frame.Line(23);
    // Like the saver, the loader is a one-shot instance: after this event its effect lives on only
    // in the globals.
    World_DestroyById(self, other, &frame.Temporary(1));
    return result;
}

// ---- Hazards, eggs, connectors ----------------------------------------------------------------

// Hazards and eggs: leftwards at factor × aliveTime, gone once left of -100.
template <int32_t kTemporaries>
void World_Drift(CGameFrame<kTemporaries>& frame, CInstance* self, CInstance* other, double factor)
{
    frame.Line(1);
    // The callers differ only in the factor. At an aliveTime of 2 a hazard with -8 gets a speed of
    // -16 and an egg with -10 gets -20.
    World_SetSpeedFromAliveTime(self, &frame.Temporary(1), factor);
    frame.Line(2);
    World_ReadBuiltin(self, bv_x, &frame.Temporary(1));
    // The limit is strict, as for items: x must be below -100, not equal to it.
    if (World_Compare(&frame.Temporary(1), -100.0) == -1) {
        frame.Line(3);
        Instance_DestroyDirect(self, other, 0, nullptr);
    }
}

RValue* kzl_Object_obj_hazzard_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_hazzard_Step_0", 1);
    World_Drift(frame, self, other, -8.0);
    return result;
}

RValue* kzl_Object_obj_egg_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_egg_Step_0", 1);
    World_Drift(frame, self, other, -10.0);
    return result;
}

RValue* kzl_Object_obj_connector_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_connector_Create_0", 1);
    (void)other;
    frame.Line(1);
    // In GameMaker -4 is noone, so a fresh connector counts as having no owner until its creator
    // stores one.
    Game_SetOwnReal(self, v_owner, -4);
    return result;
}

RValue* kzl_Object_obj_connector_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_connector_Step_0", 1);
    RValue& value = frame.Temporary(1);
    frame.Line(1);
    // The owner is converted to an integer only for the existence test. An owner of -4 fails it,
    // and the connector goes on to drift by itself.
    const int32_t owner = World_TruncateTarget(RValue_ToReal(Game_Own(self, v_owner)));
    if (Instance_Exists(self, other, owner)) {
        frame.Line(2);
        RValue_Free(&value);
        value = RValue_MakeUndefined();
        // The read uses the stored owner value, not the truncated copy. It comes after the
        // existence test, as there must be an instance to read x from.
        Variable_GetFromValueTarget(Game_Own(self, v_owner), Game_VarId(bv_x), kGameNoIndex, &value);
        // The connector is pinned 340 to the right of its owner: an owner at x 100 puts it at 440.
        // As x is set afresh in each step, no error builds up.
        value.AddAssignInt(340);
        World_WriteBuiltin(self, bv_x, &value);
        // The early return keeps an owned connector out of the drift and removal below.
        return result;
    }
    frame.Line(3);
    World_ReadBuiltin(self, bv_x, &value);
    // Without an owner the connector moves 2 to the left per step while x is above -50. From -49
    // it goes to -51, and the following step destroys it.
    if (World_Compare(&value, -50.0) == 1) {
        frame.Line(4);
        value.SubAssign(RValue_MakeReal(2.0));
        World_WriteBuiltin(self, bv_x, &value);
    } else {
        frame.Line(5);
        // The temporary still holds x here, but World_DestroyById replaces it with the id.
        World_DestroyById(self, other, &value);
    }
    return result;
}

// ---- Scenery ------------------------------------------------------------------------------------

RValue* kzl_Object_obj_sun_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_sun_Create_0", 1);
    (void)other;
    frame.Line(1);
    // The flag is global, so creating a sun resets it to day for everything that reads it.
    Game_SetGlobalReal(v_day, 1);
    return result;
}

// No statements: only the array owner.
RValue* kzl_Object_obj_sun_Step_0(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    return result;
}

RValue* kzl_Object_obj_sun_Mouse_4(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_sun_Mouse_4", 1);
    (void)other;
    frame.Line(1);
    // The flag is tested for truth and then set to exactly 0 or 1, so any other true value also
    // turns to 0.
    if (RValue_ToBool(Game_Global(v_day))) {
        frame.Line(2);
        Game_SetGlobalReal(v_day, 0);
    } else {
        frame.Line(3);
        Game_SetGlobalReal(v_day, 1);
    }
    return result;
}

RValue* kzl_Object_obj_sun_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_sun_Draw_0", 1);
    (void)other;
    frame.Line(1);
    // The same global chooses the picture, so the change made by the mouse event shows at the next
    // draw without any state in the sun itself.
    const int32_t picture = RValue_ToBool(Game_Global(v_day)) ? 0 : 1;
    frame.Line(picture == 0 ? 2 : 3);
    Graphics_DrawSprite(self, 26, picture, float(Game_BuiltinReal(self, bv_x)), float(Game_BuiltinReal(self, bv_y)));
    return result;
}

RValue* kzl_Object_obj_cloud_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    // Four temporaries are needed besides the result, one for each picture choice.
    CGameFrame<5> frame(self, "kzl_Object_obj_cloud_Create_0", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_randomize, {});
    Game_Release(frame.Result());
    frame.Line(2);
    RValue& room = frame.Temporary(1);
    RValue_Free(&room);
    room = RValue_MakeUndefined();
    Variable_GetBuiltin(self, Game_VarId(bv_room), kGameNoIndex, &room);
    // Only room index 0 gives a cloud its random picture and spd. In other rooms this event leaves
    // both alone, while the step event subtracts spd regardless of the room.
    if (World_Compare(&room, 0.0) == 0) {
        RValue* choices[4];
        frame.Line(3);
        for (int32_t i = 0; i < 4; ++i) {
            RValue_Free(&frame.Temporary(1 + i));
            frame.Temporary(1 + i) = RValue_MakeReal(i);
            // The pointers refer to the frame's temporaries, so they stay valid for the second
            // draw below.
            choices[i] = &frame.Temporary(1 + i);
        }
        Random_Choose(&frame.Result(), 4, choices);
        World_WriteBuiltin(self, bv_image_index, &frame.Result());
        Game_Release(frame.Result());
        frame.Line(4);
        // The first three temporaries are overwritten with 1, 2 and 3 without a free, because the
        // first loop left plain numbers in them. Passing a count of 3 keeps the stale fourth
        // choice out of the draw.
        for (int32_t i = 0; i < 3; ++i)
            frame.Temporary(1 + i) = RValue_MakeReal(i + 1);
        Random_Choose(&frame.Result(), 3, choices);
        // The chosen value is stored before the result slot is released, since it is read from
        // that slot.
        Game_SetOwn(self, v_spd, frame.Result());
        Game_Release(frame.Result());
    }
    return result;
}

RValue* kzl_Object_obj_cloud_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_cloud_Step_0", 1);
    (void)other;
    frame.Line(1);
    RValue& x = frame.Temporary(1);
    World_ReadBuiltin(self, bv_x, &x);
    // The cloud moves by changing x itself instead of through speed, so aliveTime does not affect
    // it. With a spd of 2 it goes from 500 to 498.
    x.SubAssign(*Game_Own(self, v_spd));
    World_WriteBuiltin(self, bv_x, &x);
    return result;
}

RValue* kzl_Object_obj_cloud_Other_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_cloud_Other_0", 1);
    frame.Line(1);
    // Other event 0 is GameMaker's outside-room event, so a cloud needs no position test of its
    // own as items and hazards do.
    World_DestroyById(self, other, &frame.Temporary(1));
    return result;
}

// The volcano, totem, tree and fish sit on the player.
#define WORLD_DECORATION_STEP(object)                                                                                  \
    RValue* kzl_Object_##object##_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)         \
    {                                                                                                                  \
        CGameFrame<2> frame(self, "kzl_Object_" #object "_Step_0", 1);                                                 \
        World_FollowPlayer(frame, self, other);                                                                        \
        return result;                                                                                                 \
    }

// Each use defines the whole step event for its object, with the same body as the hut's. An object
// that needs more than following the player has to leave this list and get a written-out event.
WORLD_DECORATION_STEP(obj_vul)
WORLD_DECORATION_STEP(obj_totem)
WORLD_DECORATION_STEP(obj_tree)
WORLD_DECORATION_STEP(obj_fish)
