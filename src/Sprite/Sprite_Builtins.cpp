// The sprite built-ins: the draw_sprite family and draw_self (graphics family), the texture
// queries sprite_get_texture and sprite_get_uvs, and the sprite getters and setters of the
// resource family.

#include "Sprite/Sprite_Builtins.h"

#include <algorithm>
#include <cmath>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "Instance/Instance.h"
#include "Room/Room_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

// Parameter list shared by the built-ins below. args is marked as possibly unused because
// draw_self takes no arguments.
#define SPR_ARGS RValue *result, CInstance *self, CInstance *other, int32_t argc, [[maybe_unused]] RValue *args
#define SPR_FN(name) void name(SPR_ARGS)

// Opens each built-in. It stores 0 as the result, which stays the answer of every function that
// sets nothing else, and leaves the enclosing function when too few arguments came. It relies on
// the parameter names in SPR_ARGS, and the arguments must not be read before it.
#define NEED(n)                     \
    (void)other;                    \
    *result = RValue_MakeReal(0.0); \
    if (argc < (n)) {               \
        Builtin_ReportArgumentCount();      \
        return;                     \
    }

inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
// Goes through a signed integer, so -1 from a script becomes 0xFFFFFFFF.
inline uint32_t C(const RValue* args, int i) { return uint32_t(Arg_ToInt32(args, i)); }
// The colour for built-ins that take no colour argument.
constexpr uint32_t kWhite = 0xFFFFFF;

// The sprite (argument 0) and frame (argument 1; below 0: the caller's image index, rounded
// down). Null, with the error raised, for a sprite that does not exist.
// The frame to draw: a negative one is the instance's image index.
int32_t DirectFrame(CInstance* self, int32_t frame)
{
    // Without an instance there is no image index to read, so a negative frame is passed on
    // unchanged.
    if (frame >= 0 || self == nullptr)
        return frame;
    // Rounds down and not towards zero: 2.7 gives 2, and -0.5 gives -1.
    const double f = std::floor(double(self->GetImageIndex()));
    // Converting a double that does not fit in int32_t is undefined, so values out of range become
    // 0. NaN fails both comparisons and also becomes 0.
    return f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
}

// Reads the first two arguments for the drawing built-ins. A null return means the error has
// already been raised, so callers simply leave. The frame is written in either case.
CSprite* SpriteArgs(CInstance* self, const RValue* args, int32_t* frame)
{
    const int32_t index = Arg_ToInt32(args, 0);
    *frame = DirectFrame(self, Arg_ToInt32(args, 1));
    CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr)
        Runtime_ReportError("Trying to draw non-existing sprite.");
    return sprite;
}

// Returns true when the sprite's kind cannot be drawn or read this way, after raising an error
// that starts with the built-in's name. Callers must test the sprite for null first, since its
// kind is read at once.
bool RefuseKind(const CSprite* sprite, const char* name)
{
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("%s: not supported for vector sprites", name);
        return true;
    }
    if (sprite->m_kind == SpriteKind_Skeleton) {
        Runtime_ReportError("%s: not supported for skeleton based sprites", name);
        return true;
    }
    return false;
}

// Turns plain numbers into an array result. If no array can be created, the result keeps the value
// it had, which is the 0 stored by NEED.
void SetRealArray(RValue* result, const double* numbers, int32_t count)
{
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    // This reference is the one the result holds once the pointer is stored in it below.
    Array_AddRef(array);
    // If the resize fails, the array is still returned, but without the numbers.
    if (count > 0 && Array_Resize(array, count))
        for (int32_t i = 0; i < count; ++i) {
            // Each slot is released before it is overwritten, so whatever the resize put there is
            // not leaked.
            RValue_Free(&array->elements[i]);
            array->elements[i] = RValue_MakeReal(numbers[i]);
        }
    // The old value is released before the union and its kind are overwritten; afterwards there
    // would be no way to reach it.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// ---- drawing ----

SPR_FN(F_DrawSprite)
{
    NEED(4);
    int32_t frame;
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawSimple(frame, F(args, 2), F(args, 3));
}

SPR_FN(F_DrawSpriteExt)
{
    NEED(9);
    int32_t frame;
    // Draw takes a float frame, but the value is already whole here. The colour is passed with its
    // upper byte intact, whereas Graphics_DrawSpriteExt masks it.
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->Draw(float(frame), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), C(args, 7), F(args, 8));
}

SPR_FN(F_DrawSpriteGeneral)
{
    NEED(16);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_general"))
        return;
    // Arguments 11 to 14 are gathered into the array that DrawGeneral expects. Arguments 2 to 10
    // are passed in order, and 15 is the alpha.
    const uint32_t colours[4] = {C(args, 11), C(args, 12), C(args, 13), C(args, 14)};
    sprite->DrawGeneral(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                        F(args, 9), F(args, 10), colours, F(args, 15));
}

SPR_FN(F_DrawSpritePart)
{
    NEED(8);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_part"))
        return;
    // The plain form is the extended one with scale 1, white and the current draw alpha;
    // draw_sprite_part_ext takes those values from arguments 8 to 11.
    sprite->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), 1.0f, 1.0f, kWhite,
                     Draw_GetAlpha());
}

SPR_FN(F_DrawSpritePartExt)
{
    NEED(12);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_part_ext"))
        return;
    sprite->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                     F(args, 9), C(args, 10), F(args, 11));
}

SPR_FN(F_DrawSpritePos)
{
    NEED(11);
    (void)self;
    // SpriteArgs is not used here, so a negative frame reaches DrawPos as it is and is not
    // replaced by the instance's image index.
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr) {
        Runtime_ReportError("Trying to draw non-existing sprite.");
        return;
    }
    if (RefuseKind(sprite, "draw_sprite_pos"))
        return;
    // Arguments 2 to 9 are the eight coordinates, followed by a fixed colour and the alpha from
    // argument 10.
    sprite->DrawPos(Arg_ToInt32(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                    F(args, 8), F(args, 9), 0xFFFFFFFFu, F(args, 10));
}

SPR_FN(F_DrawSpriteStretched)
{
    NEED(6);
    int32_t frame;
    // No kind is refused here, unlike in the part, general and pos forms.
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), kWhite, Draw_GetAlpha());
}

SPR_FN(F_DrawSpriteStretchedExt)
{
    NEED(8);
    int32_t frame;
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

// Shared by both tiled built-ins; the area to fill runs from 0,0 to the current room's size. The
// sprite is looked up first, so a missing sprite raises an error even when there is no room, while
// a missing room alone just draws nothing.
void DrawTiled(CInstance* self, const RValue* args, float xScale, float yScale, uint32_t colour, float alpha)
{
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || g_CurrentRoom == nullptr)
        return;
    sprite->DrawTiled(frame, F(args, 2), F(args, 3), xScale, yScale, true, true, 0.0f, 0.0f,
                      float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height), colour, alpha);
}

SPR_FN(F_DrawSpriteTiled)
{
    NEED(4);
    DrawTiled(self, args, 1.0f, 1.0f, kWhite, Draw_GetAlpha());
}

SPR_FN(F_DrawSpriteTiledExt)
{
    NEED(8);
    // The scales come from arguments 4 and 5, with colour and alpha after them; the position in 2
    // and 3 is read by DrawTiled.
    DrawTiled(self, args, F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

SPR_FN(F_DrawSelf)
{
    // An argument count of 0 cannot fall short, so this serves only to set the result.
    NEED(0);
    Instance_DrawSelf(self);
}

// ---- texture queries ----

CSprite* TextureSprite(const RValue* args)
{
    // Lookup for the two texture queries. It raises its own error text, and its callers then
    // return the 0 that NEED stored.
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr)
        Runtime_ReportError("Trying to get texture from non-existing sprite.");
    return sprite;
}

SPR_FN(F_SpriteGetTexture)
{
    NEED(2);
    (void)self;
    CSprite* sprite = TextureSprite(args);
    if (sprite == nullptr)
        return;
    // Kinds refused here give -1, while a sprite that does not exist gives 0.
    if (sprite->m_kind == SpriteKind_Vector || sprite->m_kind == SpriteKind_Skeleton) {
        Runtime_ReportError(sprite->m_kind == SpriteKind_Vector
                                ? "sprite_get_texture: not supported for vector sprites"
                                : "sprite_get_texture: not supported for skeleton based sprites");
        *result = RValue_MakeReal(-1.0);
        return;
    }
    // The frame is passed on unchanged, so a negative one is not replaced by the image index as it
    // is in sprite_get_uvs.
    const int64_t handle = sprite->GetTexture(Arg_ToInt32(args, 1));
    // A handle becomes a pointer value only when the sprite has page entries and the handle is not
    // -1. Otherwise it is returned as a number, so a failed lookup reaches the script as -1.
    if (!sprite->m_pageEntries.empty() && handle != -1)
        *result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(handle)));
    else
        *result = RValue_MakeReal(double(handle));
}

SPR_FN(F_SpriteGetUVs)
{
    NEED(2);
    CSprite* sprite = TextureSprite(args);
    if (sprite == nullptr)
        return;
    if (sprite->m_kind == SpriteKind_Vector || sprite->m_kind == SpriteKind_Skeleton) {
        Runtime_ReportError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    int32_t frame = Arg_ToInt32(args, 1);
    // The same rule as in DirectFrame: an image index of 3.9 gives frame 3, and one that does not
    // fit gives 0.
    if (frame < 0 && self != nullptr) {
        const double f = std::floor(double(self->GetImageIndex()));
        frame = f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
    }
    double uvs[8];
    // A sprite without frames passes a null entry, which keeps Sprite_WrapFrame from being called
    // with a count of 0.
    TPageEntry_GetUVs(sprite->m_frameCount > 0 ? sprite->GetPageEntry(Sprite_WrapFrame(frame, sprite->m_frameCount)) : nullptr, uvs);
    SetRealArray(result, uvs, 8);
}

// ---- resource getters and setters ----

SPR_FN(F_SpriteExists)
{
    NEED(1);
    (void)self;
    *result = RValue_MakeReal(Sprite_Exists(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}

SPR_FN(F_SpriteGetName)
{
    NEED(1);
    (void)self;
    RValue_SetString(result, Sprite_GetName(Arg_ToInt32(args, 0)));
}

// One getter for many fields: the member pointer is fixed at compile time, so each instantiation
// reads a single int32_t field. A missing sprite gives -1 without any message, and since an origin
// can itself be -1, that answer does not prove the sprite is missing.
template <int32_t CSprite::*Field>
SPR_FN(F_SpriteField)
{
    NEED(1);
    (void)self;
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->*Field) : -1.0);
}

// The sprite of argument 0, or null with "Sprite id %d not found" on the debug console.
CSprite* FoundSprite(const RValue* args)
{
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr)
        g_DebugConsole->Output("Sprite id %d not found\n", Arg_ToInt32(args, 0));
    return sprite;
}

SPR_FN(F_SpriteGetSpeed)
{
    NEED(1);
    (void)self;
    // The speed is a float, so it cannot go through F_SpriteField. A missing sprite also leaves a
    // line on the debug console here.
    const CSprite* sprite = FoundSprite(args);
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->m_playbackSpeed) : -1.0);
}

SPR_FN(F_SpriteGetSpeedType)
{
    NEED(1);
    (void)self;
    const CSprite* sprite = FoundSprite(args);
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->m_playbackSpeedType) : -1.0);
}

SPR_FN(F_SpriteSetSpeed)
{
    NEED(3);
    (void)self;
    // Both values are stored as given, without a range check. A missing sprite is reported on the
    // console and changes nothing.
    if (CSprite* sprite = FoundSprite(args)) {
        sprite->m_playbackSpeed = F(args, 1);
        sprite->m_playbackSpeedType = Arg_ToInt32(args, 2);
    }
}

SPR_FN(F_SpriteSetOffset)
{
    NEED(3);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        sprite->SetOrigin(Arg_ToInt32(args, 1), Arg_ToInt32(args, 2));
        // Instance boxes depend on the sprite's origin, so they are marked stale after the change.
        // A missing sprite is ignored silently.
        Sprite_InvalidateInstanceBoxes(index);
    }
}

SPR_FN(F_SpriteSetBBox)
{
    NEED(5);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        // Arguments 1 to 4 go to SetBoundingBox in script order. The instance boxes are
        // invalidated afterwards, so that they are worked out from the new box.
        sprite->SetBoundingBox(Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4));
        Sprite_InvalidateInstanceBoxes(index);
    }
}

SPR_FN(F_SpriteSetBBoxMode)
{
    NEED(2);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        // Changing the mode can change the box, hence the same invalidation as in the other box
        // setters.
        sprite->SetBBoxMode(Arg_ToInt32(args, 1));
        Sprite_InvalidateInstanceBoxes(index);
    }
}

SPR_FN(F_SpriteDelete)
{
    NEED(1);
    (void)self;
    // Three answers are possible: -1 when there is no such sprite, 1 when it was deleted and 0
    // when Sprite_Delete failed. Sprite_Exists is asked first to tell the first case from the
    // last.
    const int32_t index = Arg_ToInt32(args, 0);
    *result = RValue_MakeReal(Sprite_Exists(index) ? (Sprite_Delete(index) ? 1.0 : 0.0) : -1.0);
}

SPR_FN(F_SpriteCollisionMask)
{
    NEED(9);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    CSprite* sprite = Sprite_FindByIndex(index);
    // A sprite without frames has nothing to build a mask from and is skipped without an error,
    // just like a missing one.
    if (sprite == nullptr || sprite->m_frameCount <= 0)
        return;
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    sprite->m_precise = true;
    // Clamped while still a double, because a negative value cannot be converted to uint32_t and
    // one above 255 would lose bits in the shift below.
    const double tolerance = std::clamp(Arg_ToReal(args, 8), 0.0, 255.0);
    // Argument 1 counts as true when above 0. The tolerance moves into the top byte, where it can
    // be compared with a pixel's alpha: 128 becomes 0x80000000, and 300 is first cut to 255 and
    // becomes 0xFF000000.
    sprite->CreateCollisionMask(Arg_ToReal(args, 1) > 0.0, Arg_ToInt32(args, 2),
                                {Arg_ToInt32(args, 3), Arg_ToInt32(args, 4), Arg_ToInt32(args, 5), Arg_ToInt32(args, 6)},
                                Arg_ToInt32(args, 7), uint32_t(tolerance) << 24);
    Sprite_InvalidateInstanceBoxes(index);
}

} // namespace

namespace {

// Lookup for the two direct drawing functions below. Its error names the index, and null tells the
// caller to draw nothing.
CSprite* DirectSprite(int32_t index)
{
    CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr)
        Runtime_ReportError("Unable to render sprite %d\n", index);
    return sprite;
}

} // namespace

// Lets C++ code draw with typed values in place of an argument array. The frame follows the same
// rule as in the script function: a negative one means the instance's image index, and it stays
// negative when self is null.
void Graphics_DrawSprite(CInstance* self, int32_t sprite, int32_t frame, float x, float y)
{
    if (CSprite* record = DirectSprite(sprite))
        record->DrawSimple(DirectFrame(self, frame), x, y);
}

void Graphics_DrawSpriteExt(CInstance* self, int32_t sprite, int32_t frame, float x, float y, float xscale,
                            float yscale, float angle, uint32_t colour, float alpha)
{
    // The upper byte of the colour is cleared, since the alpha is passed separately: 0xFF00FF00
    // becomes 0x00FF00.
    if (CSprite* record = DirectSprite(sprite))
        record->Draw(float(DirectFrame(self, frame)), x, y, xscale, yscale, angle, colour & 0xFFFFFFu, alpha);
}

// The number after each function is its argument count and has to agree with the NEED in that
// function's body; change both together.
void Sprite_RegisterGraphicsBuiltins()
{
    Function_Add("draw_sprite", F_DrawSprite, 4, 1);
    Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9, 1);
    Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16, 1);
    Function_Add("draw_sprite_part", F_DrawSpritePart, 8, 1);
    Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12, 1);
    Function_Add("draw_sprite_pos", F_DrawSpritePos, 11, 1);
    Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6, 1);
    Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, 1);
    Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4, 1);
    Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, 1);
    Function_Add("draw_self", F_DrawSelf, 0, 1);
    Function_Add("sprite_get_texture", F_SpriteGetTexture, 2, 1);
    Function_Add("sprite_get_uvs", F_SpriteGetUVs, 2, 1);
}

void Sprite_RegisterResourceBuiltins()
{
    Function_Add("sprite_exists", F_SpriteExists, 1, 1);
    Function_Add("sprite_get_name", F_SpriteGetName, 1, 1);
    // A second script name for the same function as sprite_get_name.
    Function_Add("sprite_name", F_SpriteGetName, 1, 1);
    // From here to sprite_get_bbox_bottom, each line makes its own instantiation of F_SpriteField.
    // Another int32_t field can be exposed by adding a line, with no new function.
    Function_Add("sprite_get_number", F_SpriteField<&CSprite::m_frameCount>, 1, 1);
    Function_Add("sprite_get_width", F_SpriteField<&CSprite::m_width>, 1, 1);
    Function_Add("sprite_get_height", F_SpriteField<&CSprite::m_height>, 1, 1);
    Function_Add("sprite_get_xoffset", F_SpriteField<&CSprite::m_originX>, 1, 1);
    Function_Add("sprite_get_yoffset", F_SpriteField<&CSprite::m_originY>, 1, 1);
    Function_Add("sprite_get_bbox_mode", F_SpriteField<&CSprite::m_bboxMode>, 1, 1);
    Function_Add("sprite_get_bbox_left", F_SpriteField<&CSprite::m_bboxLeft>, 1, 1);
    Function_Add("sprite_get_bbox_top", F_SpriteField<&CSprite::m_bboxTop>, 1, 1);
    Function_Add("sprite_get_bbox_right", F_SpriteField<&CSprite::m_bboxRight>, 1, 1);
    Function_Add("sprite_get_bbox_bottom", F_SpriteField<&CSprite::m_bboxBottom>, 1, 1);
    // These two have functions of their own because they also report a missing sprite on the
    // console, which F_SpriteField does not.
    Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1, 1);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1, 1);
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3, 1);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3, 1);
    Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5, 1);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, 1);
    Function_Add("sprite_delete", F_SpriteDelete, 1, 1);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9, 1);
}
