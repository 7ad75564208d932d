// The sprite built-ins: the draw_sprite family and draw_self (graphics family), the texture
// queries sprite_get_texture and sprite_get_uvs, and the sprite getters and setters of the
// resource family.

#include "Function/Function_Sprite.h"

#include <algorithm>
#include <cmath>

#include "Base/Console.h"
#include "Code/Code_Library.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_PNG.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "Instance/Instance.h"
#include "Instance/Instance_Sprite.h"
#include "Room/Room_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"

namespace {

// F and C keep the long argument lists below readable: both take an argument by its position in
// the script call, counted from 0.
inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
// Colours pass through a signed 32-bit integer first and keep their bit pattern, so an argument of
// -1 arrives as 0xFFFFFFFF.
inline uint32_t C(const RValue* args, int i) { return uint32_t(Arg_ToInt32(args, i)); }
// White with a zero top byte. The draw calls that use it pass their alpha as a separate float.
constexpr uint32_t kWhite = 0xFFFFFF;

// The sprite (argument 0) and frame (argument 1; below 0: the caller's image index, rounded
// down). Null, with the error raised, for a sprite that does not exist.
// The frame to draw: a negative one is the instance's image index.
int32_t DirectFrame(CInstance* self, int32_t frame)
{
    // Without a self a negative frame is handed back unchanged, so the draw method that receives
    // it must cope with values below 0.
    if (frame >= 0 || self == nullptr)
        return frame;
    // A negative frame is self's image_index, which only an instance has.
    CInstance* instance = Instance_RequireSelf(self);
    // A self that does not yield an instance has no image index to read, so frame 0 is drawn.
    if (instance == nullptr)
        return 0;
    // Rounding is downwards, not towards zero: 2.7 gives 2, and -0.5 gives -1 where a plain cast
    // would give 0.
    const double f = std::floor(double(instance->GetImageIndex()));
    // The range is tested before the cast because converting a double outside the int32 range is
    // undefined behaviour in C++. NaN fails both comparisons, so it ends up as frame 0 too.
    return f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
}

// Shared front end of the draw built-ins that accept a negative frame. The frame is resolved
// before the sprite is looked up, so *frame has been written even when the return value is null.
CSprite* SpriteArgs(CInstance* self, const RValue* args, int32_t* frame)
{
    const int32_t index = Arg_ToInt32(args, 0);
    *frame = DirectFrame(self, Arg_ToInt32(args, 1));
    CSprite* sprite = Sprite_FindByIndex(index);
    // The error is raised here, so callers need no message of their own and simply skip the draw
    // on null.
    if (sprite == nullptr)
        Runtime_ReportError("Trying to draw non-existing sprite.");
    return sprite;
}

// Returns true when the sprite must not be drawn or copied, after raising an error that starts
// with the built-in's name. The sprite is dereferenced at once, so callers test for null first,
// usually on the left of the same ||.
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

// ---- drawing ----

LIBRARY_BUILTIN(F_DrawSprite)
{
    LIBRARY_NEED_REAL(4, 0.0);
    int32_t frame;
    // Position is the sole placement given. Scale, angle, colour and alpha are left to DrawSimple.
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawSimple(frame, F(args, 2), F(args, 3));
}

LIBRARY_BUILTIN(F_DrawSpriteExt)
{
    LIBRARY_NEED_REAL(9, 0.0);
    int32_t frame;
    // Draw takes the frame as a float, so the whole number from SpriteArgs is converted. Arguments
    // 4 to 8 are x scale, y scale, angle, colour and alpha, in the same order as in
    // Graphics_DrawSpriteExt.
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->Draw(float(frame), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), C(args, 7), F(args, 8));
}

LIBRARY_BUILTIN(F_DrawSpriteGeneral)
{
    LIBRARY_NEED_REAL(16, 0.0);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    // The order matters: RefuseKind reads the sprite's kind, and the || stops before it when the
    // sprite is null.
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_general"))
        return;
    // Arguments 11 to 14 are four separate colours and travel as one array, while the single alpha
    // in argument 15 applies to the whole draw.
    const uint32_t colours[4] = {C(args, 11), C(args, 12), C(args, 13), C(args, 14)};
    sprite->DrawGeneral(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                        F(args, 9), F(args, 10), colours, F(args, 15));
}

LIBRARY_BUILTIN(F_DrawSpritePart)
{
    LIBRARY_NEED_REAL(8, 0.0);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_part"))
        return;
    // The plain form is the extended one with fixed values: scale 1 on both axes, white, and the
    // current drawing alpha in place of an argument.
    sprite->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), 1.0f, 1.0f, kWhite,
                     Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSpritePartExt)
{
    LIBRARY_NEED_REAL(12, 0.0);
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    if (sprite == nullptr || RefuseKind(sprite, "draw_sprite_part_ext"))
        return;
    // Arguments 2 to 7 mean the same as in draw_sprite_part. The script adds the two scales, the
    // colour and the alpha, so the global drawing alpha is not read here.
    sprite->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                     F(args, 9), C(args, 10), F(args, 11));
}

LIBRARY_BUILTIN(F_DrawSpritePos)
{
    LIBRARY_NEED_REAL(11, 0.0);
    (void)self;
    // This built-in does not go through SpriteArgs, so a negative frame is not replaced by the
    // caller's image index. It reaches DrawPos as given, which is why self is unused.
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr) {
        Runtime_ReportError("Trying to draw non-existing sprite.");
        return;
    }
    if (RefuseKind(sprite, "draw_sprite_pos"))
        return;
    // Arguments 2 to 9 are four x, y pairs. The colour is fixed, and this call takes it with the
    // top byte set, unlike kWhite.
    sprite->DrawPos(Arg_ToInt32(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                    F(args, 8), F(args, 9), 0xFFFFFFFFu, F(args, 10));
}

LIBRARY_BUILTIN(F_DrawSpriteStretched)
{
    LIBRARY_NEED_REAL(6, 0.0);
    int32_t frame;
    // Vector and skeleton sprites are let through here: there is no RefuseKind call, so
    // DrawStretched has to deal with those kinds.
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), kWhite, Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSpriteStretchedExt)
{
    LIBRARY_NEED_REAL(8, 0.0);
    int32_t frame;
    if (CSprite* sprite = SpriteArgs(self, args, &frame))
        sprite->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

// Common part of the two tiled built-ins. Sprite, frame and position come from arguments 0 to 3 in
// both, and the values that differ are passed in by the caller.
void DrawTiled(CInstance* self, const RValue* args, float xScale, float yScale, uint32_t colour, float alpha)
{
    int32_t frame;
    CSprite* sprite = SpriteArgs(self, args, &frame);
    // The tiled area is the room, so without a current room there is nothing to cover. SpriteArgs
    // has already run by then, so a missing sprite raises its error in either case.
    if (sprite == nullptr || g_CurrentRoom == nullptr)
        return;
    // Tiling is on in both directions, and the area runs from 0, 0 to the room's width and height,
    // whatever the view shows.
    sprite->DrawTiled(frame, F(args, 2), F(args, 3), xScale, yScale, true, true, 0.0f, 0.0f,
                      float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height), colour, alpha);
}

LIBRARY_BUILTIN(F_DrawSpriteTiled)
{
    LIBRARY_NEED_REAL(4, 0.0);
    DrawTiled(self, args, 1.0f, 1.0f, kWhite, Draw_GetAlpha());
}

LIBRARY_BUILTIN(F_DrawSpriteTiledExt)
{
    LIBRARY_NEED_REAL(8, 0.0);
    DrawTiled(self, args, F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

LIBRARY_BUILTIN(F_DrawSelf)
{
    LIBRARY_NEED_REAL(0, 0.0);
    // Drawing needs an instance. When self does not give one, the call ends without drawing.
    if (CInstance* instance = Instance_RequireSelf(self))
        Instance_DrawSelf(instance);
}

// ---- texture queries ----

CSprite* TextureSprite(const RValue* args)
{
    // Does the same job as SpriteArgs for the texture queries, with its own error text. It leaves
    // the frame argument to the caller, because the two queries treat it differently.
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr)
        Runtime_ReportError("Trying to get texture from non-existing sprite.");
    return sprite;
}

LIBRARY_BUILTIN(F_SpriteGetTexture)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    CSprite* sprite = TextureSprite(args);
    if (sprite == nullptr)
        return;
    // Neither kind can answer with a single texture here, so the script receives -1 as well as the
    // error.
    if (sprite->m_kind == SpriteKind_Vector || sprite->m_kind == SpriteKind_Skeleton) {
        Runtime_ReportError(sprite->m_kind == SpriteKind_Vector
                                ? "sprite_get_texture: not supported for vector sprites"
                                : "sprite_get_texture: not supported for skeleton based sprites");
        *result = RValue_MakeReal(-1.0);
        return;
    }
    // The frame is passed as given: a negative one is not turned into the caller's image index, as
    // sprite_get_uvs does.
    const int64_t handle = sprite->GetTexture(Arg_ToInt32(args, 1));
    // The handle has two forms. For a sprite with page entries it is returned as a pointer value.
    // For other sprites it is a plain texture number, and -1 stays a real in both cases, so a
    // script can compare it with -1.
    if (!sprite->m_pageEntries.empty() && handle != -1)
        *result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(handle)));
    else
        *result = RValue_MakeReal(double(handle));
}

LIBRARY_BUILTIN(F_SpriteGetUVs)
{
    LIBRARY_NEED_REAL(2, 0.0);
    CSprite* sprite = TextureSprite(args);
    if (sprite == nullptr)
        return;
    if (sprite->m_kind == SpriteKind_Vector || sprite->m_kind == SpriteKind_Skeleton) {
        Runtime_ReportError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    int32_t frame = Arg_ToInt32(args, 1);
    // Self is asked for only when the frame is negative, so the query also works outside an
    // instance when a frame of 0 or more is given.
    CInstance* instance = frame < 0 && self != nullptr ? Instance_RequireSelf(self) : nullptr;
    if (instance != nullptr) {
        // Same rounding and range test as in DirectFrame. The difference is the fallback: if no
        // instance is found, the negative frame is kept and goes on to Sprite_WrapFrame.
        const double f = std::floor(double(instance->GetImageIndex()));
        frame = f > -2147483648.0 && f < 2147483648.0 ? int32_t(f) : 0;
    }
    double uvs[8];
    // Wrapping needs a count above 0, so a sprite without frames passes a null entry instead of
    // wrapping by zero. The eight numbers are then taken from uvs whichever path was used.
    TPageEntry_GetUVs(
        sprite->m_frameCount > 0 ? sprite->GetPageEntry(Sprite_WrapFrame(frame, sprite->m_frameCount)) : nullptr, uvs);
    Sprite_SetRealArray(result, uvs, 8);
}

// ---- resource getters and setters ----

LIBRARY_BUILTIN(F_SpriteExists)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    *result = RValue_MakeReal(Sprite_Exists(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_SpriteGetName)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    // The name goes out as a string value. This getter also serves sprite_name, which is
    // registered as a second name for it.
    RValue_SetString(result, Sprite_GetName(Arg_ToInt32(args, 0)));
}

// One body for the plain integer getters. The member to read is a template argument, so each
// registration in Sprite_RegisterResourceBuiltins makes its own function, and a new getter for an
// int32_t member needs just one more registration.
template <int32_t CSprite::*Field>
LIBRARY_BUILTIN(F_SpriteField)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    // A missing sprite gives -1 with no message. For members that can be negative, such as the
    // origin, a script cannot tell that -1 from a real value without sprite_exists.
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->*Field) : -1.0);
}

// The sprite of argument 0, or null with "Sprite id %d not found" on the debug console.
CSprite* FoundSprite(const RValue* args)
{
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    // A missing sprite is reported on the console and raises no script error, so the script
    // carries on with whatever result the caller sets.
    if (sprite == nullptr)
        g_DebugConsole->Output("Sprite id %d not found\n", Arg_ToInt32(args, 0));
    return sprite;
}

LIBRARY_BUILTIN(F_SpriteGetSpeed)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    // Null needs no message here because FoundSprite has already written one. The result is then
    // -1.
    const CSprite* sprite = FoundSprite(args);
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->m_playbackSpeed) : -1.0);
}

LIBRARY_BUILTIN(F_SpriteGetSpeedType)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    const CSprite* sprite = FoundSprite(args);
    *result = RValue_MakeReal(sprite != nullptr ? double(sprite->m_playbackSpeedType) : -1.0);
}

LIBRARY_BUILTIN(F_SpriteSetSpeed)
{
    LIBRARY_NEED_REAL(3, 0.0);
    (void)self;
    if (CSprite* sprite = FoundSprite(args)) {
        // Speed and type are stored as given, with no range check. The type says how the speed is
        // to be read, so the two are set together.
        sprite->m_playbackSpeed = F(args, 1);
        sprite->m_playbackSpeedType = Arg_ToInt32(args, 2);
    }
}

LIBRARY_BUILTIN(F_SpriteSetOffset)
{
    LIBRARY_NEED_REAL(3, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    // A missing sprite is ignored without a message, as in the two bounding box setters below.
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        sprite->SetOrigin(Arg_ToInt32(args, 1), Arg_ToInt32(args, 2));
        // Instances keep boxes that depend on the sprite's origin. They have to be marked stale
        // after the change, or collisions would go on using the old position.
        Sprite_InvalidateInstanceBoxes(index);
    }
}

LIBRARY_BUILTIN(F_SpriteSetBBox)
{
    LIBRARY_NEED_REAL(5, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        sprite->SetBoundingBox(Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3), Arg_ToInt32(args, 4));
        // As with the origin, the boxes of instances are dropped after the sprite has its new
        // bounding box, so that they are worked out again from the new values.
        Sprite_InvalidateInstanceBoxes(index);
    }
}

LIBRARY_BUILTIN(F_SpriteSetBBoxMode)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    if (CSprite* sprite = Sprite_FindByIndex(index)) {
        // A change of mode can change the box itself, so this setter also has to be followed by
        // the invalidation.
        sprite->SetBBoxMode(Arg_ToInt32(args, 1));
        Sprite_InvalidateInstanceBoxes(index);
    }
}

LIBRARY_BUILTIN(F_SpriteDelete)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    // The result has three values: -1 when the index names no sprite, 1 when it was deleted, and 0
    // when the sprite exists but Sprite_Delete did not remove it.
    const int32_t index = Arg_ToInt32(args, 0);
    *result = RValue_MakeReal(Sprite_Exists(index) ? (Sprite_Delete(index) ? 1.0 : 0.0) : -1.0);
}

LIBRARY_BUILTIN(F_SpriteCollisionMask)
{
    LIBRARY_NEED_REAL(9, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    CSprite* sprite = Sprite_FindByIndex(index);
    // Masks are made from frames, so a sprite without frames is left as it is, including its
    // m_precise flag.
    if (sprite == nullptr || sprite->m_frameCount <= 0)
        return;
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Set before the masks are built, so the sprite already counts as precise while
    // CreateCollisionMask runs. sprite_get_info reports the same flag as use_mask.
    sprite->m_precise = true;
    const double given = Arg_ToReal(args, 8);
    // The tolerance is limited to what fits in one byte: 300 becomes 255 and -5 becomes 0. This
    // also keeps the cast to uint32_t below within range.
    const double tolerance = given > 0.0 ? std::min(given, 255.0) : 0.0; // NaN as 0
    // The tolerance is truncated to a whole number and moved to the top byte, where the alpha of a
    // pixel is. For example, 63.7 becomes 63 and is passed as 0x3F000000.
    sprite->CreateCollisionMask(
        Arg_ToReal(args, 1) > 0.0, Arg_ToInt32(args, 2),
        {Arg_ToInt32(args, 3), Arg_ToInt32(args, 4), Arg_ToInt32(args, 5), Arg_ToInt32(args, 6)}, Arg_ToInt32(args, 7),
        uint32_t(tolerance) << 24);
    // Building the masks can change the sprite's bounding box, so boxes stored by instances are
    // invalidated last.
    Sprite_InvalidateInstanceBoxes(index);
}

// ---- building sprites at run time ----

// Flags are on when greater than 0.
inline bool Flag(const RValue* args, int i) { return Arg_ToReal(args, i) > 0.0; }

LIBRARY_BUILTIN(F_SpriteAdd)
{
    LIBRARY_NEED_REAL(6, 0.0);
    (void)self;
    // Fields not assigned below keep the defaults of SpriteLoadArgs. In the short form that
    // applies to precise and unused.
    SpriteLoadArgs load;
    load.frames = Arg_ToInt32(args, 1);
    // The two call forms are told apart by the number of arguments. With eight, precise comes
    // before the background and smooth flags and one more flag follows them, so the origin moves
    // from arguments 4 and 5 to arguments 6 and 7.
    if (argc >= 8) {
        load.precise = Flag(args, 2);
        load.removeBackground = Flag(args, 3);
        load.smooth = Flag(args, 4);
        load.unused = Flag(args, 5);
        load.originX = Arg_ToInt32(args, 6);
        load.originY = Arg_ToInt32(args, 7);
    } else {
        load.removeBackground = Flag(args, 2);
        load.smooth = Flag(args, 3);
        load.originX = Arg_ToInt32(args, 4);
        load.originY = Arg_ToInt32(args, 5);
    }
    *result = RValue_MakeReal(double(Sprite_Add(Arg_ToString(args, 0), load)));
}

LIBRARY_BUILTIN(F_SpriteReplace)
{
    LIBRARY_NEED_REAL(7, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    // Tested first so that a missing sprite (-1) can be told from a failed load (0). A successful
    // replacement gives 1.
    if (!Sprite_Exists(index)) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    SpriteLoadArgs load;
    load.frames = Arg_ToInt32(args, 2);
    // The layout is that of sprite_add moved up by one, since argument 0 is the sprite to replace
    // and the file name is argument 1.
    if (argc >= 9) {
        load.precise = Flag(args, 3);
        load.removeBackground = Flag(args, 4);
        load.smooth = Flag(args, 5);
        load.unused = Flag(args, 6);
        load.originX = Arg_ToInt32(args, 7);
        load.originY = Arg_ToInt32(args, 8);
    } else {
        // The short form has no arguments for precise and unused, so both are set to true here,
        // whereas the short sprite_add leaves them at their defaults.
        load.precise = true;
        load.removeBackground = Flag(args, 3);
        load.smooth = Flag(args, 4);
        load.unused = true;
        load.originX = Arg_ToInt32(args, 5);
        load.originY = Arg_ToInt32(args, 6);
    }
    *result = RValue_MakeReal(Sprite_Replace(index, Arg_ToString(args, 1), load) ? 1.0 : 0.0);
}

// The surface region of arguments first .. first + 4 (surface, x, y, width, height), or null.
uint32_t* GrabSurface(const RValue* args, int first, int32_t* width, int32_t* height)
{
    *width = Arg_ToInt32(args, first + 3);
    *height = Arg_ToInt32(args, first + 4);
    // Both sizes have been written to the caller's variables by now, even when null is returned.
    // An empty or negative size stops here, before a bitmap is asked for.
    if (*width <= 0 || *height <= 0)
        return nullptr;
    // The buffer belongs to the caller, which must release it with MM_FREE once the sprite has
    // taken the pixels.
    return Surface_CopyToBitmap(Arg_ToInt32(args, first), Arg_ToInt32(args, first + 1), Arg_ToInt32(args, first + 2),
                                *width, *height);
}

LIBRARY_BUILTIN(F_SpriteCreateFromSurface)
{
    LIBRARY_NEED_REAL(9, 0.0);
    (void)self;
    // The sprite is made before the surface is read, and its index is already the result. If the
    // region cannot be copied, the script still receives the index of a sprite with no frames.
    const int32_t index = Sprite_CreateEmpty();
    *result = RValue_MakeReal(double(index));
    CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr)
        return;
    int32_t width = 0, height = 0;
    uint32_t* pixels = GrabSurface(args, 0, &width, &height);
    if (pixels == nullptr)
        return;
    // The long form gives four flags in arguments 5 to 8 and the origin in 9 and 10. The short
    // form gives two flags and the origin in 7 and 8, fixes the first flag to true, and derives
    // the last one as the opposite of argument 5.
    if (argc >= 11)
        sprite->CreateFromBitmap(pixels, width, height, Flag(args, 5), Flag(args, 6), Flag(args, 7), Flag(args, 8),
                                 Arg_ToInt32(args, 9), Arg_ToInt32(args, 10), true);
    else
        sprite->CreateFromBitmap(pixels, width, height, true, Flag(args, 5), Flag(args, 6), false, Arg_ToInt32(args, 7),
                                 Arg_ToInt32(args, 8), !Flag(args, 5));
    // Freed directly after the call, so CreateFromBitmap must not keep the pointer. The early
    // return above has nothing to free because pixels is null there.
    MM_FREE(pixels);
}

LIBRARY_BUILTIN(F_SpriteAddFromSurface)
{
    LIBRARY_NEED_REAL(6, 0.0);
    (void)self;
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr)
        return;
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Frames without bitmaps in memory cannot be extended, and the script is told to duplicate the
    // sprite first. A sprite with no frames at all passes this test, so an empty one can be filled
    // this way.
    if (sprite->m_frameBitmaps.empty() && sprite->m_frameCount > 0) {
        Runtime_ReportError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    // The two flags exist only in the eight-argument form. Testing argc first keeps the code from
    // reading past the arguments of a six-argument call, where both flags are false.
    const bool removeBackground = argc >= 8 && Flag(args, 6);
    const bool smooth = argc >= 8 && Flag(args, 7);
    int32_t width = 0, height = 0;
    // The surface group starts at argument 1 here, because argument 0 is the sprite that receives
    // the frame.
    uint32_t* pixels = GrabSurface(args, 1, &width, &height);
    if (pixels == nullptr)
        return;
    // The last flag is the opposite of removeBackground, the same relation that the short form of
    // sprite_create_from_surface uses.
    sprite->AddFromBitmap(pixels, width, height, removeBackground, smooth, !removeBackground);
    MM_FREE(pixels);
}

// The pair check of sprite_assign and sprite_merge; null error texts are skipped.
bool CheckPair(const char* name, const CSprite* destination, const CSprite* source, const char* missing)
{
    // Both pointers are tested before the table is built, since the loop below reads the kind of
    // each sprite.
    if (destination == nullptr || source == nullptr) {
        Runtime_ReportError("%s", missing);
        return false;
    }
    // The rows are in order of priority, and the first one that matches decides the message. With
    // a skeleton destination and a vector source, the second row matches before the third, so the
    // error is about the vector source.
    const struct
    {
        const CSprite* sprite;
        int32_t kind;
        const char* text;
    } checks[] = {
        {destination, SpriteKind_Vector, "not supported for vector sprites - destination sprite is a vector sprite"},
        {source, SpriteKind_Vector, "not supported for vector sprites - source sprite is a vector sprite"},
        {destination, SpriteKind_Skeleton,
         "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {source, SpriteKind_Skeleton, "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    for (const auto& check : checks)
        if (check.sprite->m_kind == check.kind) {
            Runtime_ReportError("%s: %s", name, check.text);
            return false;
        }
    return true;
}

LIBRARY_BUILTIN(F_SpriteAssign)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    const int32_t destination = Arg_ToInt32(args, 0), source = Arg_ToInt32(args, 1);
    // The check works on the sprite records but Sprite_Assign takes indices, so the records are
    // looked up just for this call. Giving the same index twice is not refused here.
    if (!CheckPair("sprite_assign", Sprite_FindByIndex(destination), Sprite_FindByIndex(source),
                   "Cannot assign to or from non-existing sprite"))
        return;
    // A pair that passes the check can still fail to be assigned, and that raises a separate
    // error.
    if (!Sprite_Assign(destination, source))
        Runtime_ReportError("Error assigning a sprite.");
}

LIBRARY_BUILTIN(F_SpriteMerge)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    CSprite* destination = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    CSprite* source = Sprite_FindByIndex(Arg_ToInt32(args, 1));
    if (!CheckPair("sprite_merge", destination, source, "Cannot merge to or from non-existing sprite"))
        return;
    destination->Merge(*source);
    // The destination has changed, so instances using it need new boxes. Its index is read from
    // the record because the argument was not kept.
    Sprite_InvalidateInstanceBoxes(destination->m_index);
}

LIBRARY_BUILTIN(F_SpriteDuplicate)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    const int32_t index = Arg_ToInt32(args, 0);
    const CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    // RefuseKind raises the error, and the result is -1 as for a missing sprite, so scripts have
    // one failure value to test.
    if (RefuseKind(sprite, "sprite_duplicate")) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    *result = RValue_MakeReal(double(Sprite_Duplicate(index)));
}

LIBRARY_BUILTIN(F_SpriteSetAlphaFromSprite)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    CSprite* source = Sprite_FindByIndex(Arg_ToInt32(args, 1));
    if (sprite == nullptr || source == nullptr)
        return;
    // The two kinds are checked separately so that the message can say which of the two arguments
    // is the vector sprite.
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
                            "vector sprite");
        return;
    }
    if (source->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                            "transparency from is a vector sprite");
        return;
    }
    sprite->SetAlphaFromSprite(*source);
}

LIBRARY_BUILTIN(F_SpriteSave)
{
    LIBRARY_NEED_REAL(3, 0.0);
    (void)self;
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr)
        return;
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_save: not supported for vector sprites");
        return;
    }
    std::vector<uint32_t> pixels;
    // A sprite may exist without pixels that can be read back. That case is reported on the
    // console and no file is written.
    if (!sprite->GetFrameBitmap(Arg_ToInt32(args, 1), &pixels)) {
        g_DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The array must hold width times height pixels, because the PNG writer is given the sprite's
    // size and not the length of the array.
    write_png_file(Arg_ToString(args, 2), pixels.data(), sprite->m_width, sprite->m_height);
}

LIBRARY_BUILTIN(F_SpriteSaveStrip)
{
    LIBRARY_NEED_REAL(2, 0.0);
    (void)self;
    const CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    if (sprite == nullptr || sprite->m_frameCount <= 0)
        return;
    if (sprite->m_kind == SpriteKind_Vector) {
        Runtime_ReportError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    // Widened to size_t so that the products below are not computed in 32 bits, where a wide
    // sprite with many frames could overflow.
    const size_t w = size_t(sprite->m_width), h = size_t(sprite->m_height), n = size_t(sprite->m_frameCount);
    // One row of the strip holds w * n pixels of 4 bytes, and this keeps its length in bytes
    // within an int32. The limit is 536870911 pixels per row; beyond it the call ends without
    // writing a file.
    if (w * n > size_t(INT32_MAX / 4))
        return;
    // The strip starts out as opaque black, which is what remains in the columns of frames that
    // could not be read.
    std::vector<uint32_t> strip(w * n * h, 0xFF000000u);
    std::vector<uint32_t> frame;
    for (size_t i = 0; i < n; ++i) {
        // The loop is left but the function is not: the file is still written, with the frames
        // copied so far and black for the rest.
        if (!sprite->GetFrameBitmap(int32_t(i), &frame)) {
            g_DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            break;
        }
        // Each frame is copied row by row because its rows are not adjacent in the strip. With w =
        // 16, n = 3, frame 1 and y = 2, pixels 32 to 47 of the frame go to position 2 * 48 + 16 =
        // 112 of the strip.
        for (size_t y = 0; y < h; ++y)
            std::copy(frame.begin() + ptrdiff_t(y * w), frame.begin() + ptrdiff_t((y + 1) * w),
                      strip.begin() + ptrdiff_t(y * w * n + i * w));
    }
    write_png_file(Arg_ToString(args, 1), strip.data(), int(w * n), int(h));
}

// ---- flush and prefetch ----

// The GPU texture of a frame's handle (a page entry's texture, or a texture id).
GRTexture* FrameTexture(const CSprite* sprite, int32_t frame)
{
    // A page entry is preferred because it names its texture directly. A frame without one has a
    // plain texture id from GetTexture, which is narrowed to int for the lookup.
    if (const TPageEntry* entry = sprite->GetPageEntry(frame))
        return Texture_GetGPUTexture(entry->texture);
    return Texture_GetGPUTexture(int(sprite->GetTexture(frame)));
}

// 0 for a bitmap sprite and for an index naming no sprite, -1 for vector and skeleton sprites
// (whose message stops a walk: *stop).
double FlushOrPrefetch(const char* name, int32_t index, bool flush, bool* stop)
{
    *stop = false;
    const CSprite* sprite = Sprite_FindByIndex(index);
    // A missing sprite counts as nothing to do: the result is 0 and *stop stays false, so a walk
    // over several sprites goes on to the next one.
    if (sprite == nullptr) {
        g_DebugConsole->Output("%s: Sprite id %d not found\n", name, index);
        return 0.0;
    }
    if (sprite->m_kind == SpriteKind_Vector) {
        g_DebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        *stop = true;
        return -1.0;
    }
    if (sprite->m_kind == SpriteKind_Skeleton) {
        g_DebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
        *stop = true;
        return -1.0;
    }
    // The work is done frame by frame, and frames without a GPU texture are skipped. Frames that
    // share a texture page pass the same texture more than once.
    for (int32_t frame = 0; frame < sprite->m_frameCount; ++frame)
        if (GRTexture* texture = FrameTexture(sprite, frame)) {
            if (flush)
                GR_FlushTexture(texture);
            else
                GR_PrepareTexture(texture);
        }
    return 0.0;
}

template <bool kFlush>
LIBRARY_BUILTIN(F_SpriteFlushOrPrefetch)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    // Draws still waiting in the batch may use these textures, so they are sent out before a
    // texture is flushed. Prefetching takes nothing away and needs no such step.
    if (kFlush)
        GR_FlushBatch();
    // Needed for the call but not read afterwards, since there is no walk to end with a single
    // sprite.
    bool stop = false;
    *result = RValue_MakeReal(
        FlushOrPrefetch(kFlush ? "sprite_flush" : "sprite_prefetch", Arg_ToInt32(args, 0), kFlush, &stop));
}

template <bool kFlush>
LIBRARY_BUILTIN(F_SpriteFlushOrPrefetchMulti)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    const char* name = kFlush ? "sprite_flush_multi" : "sprite_prefetch_multi";
    *result = RValue_MakeReal(-1.0);
    // The kind is tested before args[0].arr is read, because that member is meaningful for arrays
    // only. The result was set to -1 beforehand, so these early returns report failure.
    if (args[0].Kind() != VALUE_ARRAY) {
        g_DebugConsole->Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].arr;
    if (array == nullptr || array->length <= 0) {
        g_DebugConsole->Output("%s: array parameter invalid\n", name);
        return;
    }
    // Done once before the walk, and not per sprite, since nothing is drawn between the sprites.
    if (kFlush)
        GR_FlushBatch();
    for (int32_t i = 0; i < array->length; ++i) {
        bool stop = false;
        // The returned number is ignored, as it does not separate all cases for a walk. With
        // indices 3, 999 and 5, where 999 names no sprite, 5 is still handled and the result is 0.
        FlushOrPrefetch(name, RValue_ToInt32(&array->elements[i]), kFlush, &stop);
        // A vector or skeleton sprite ends the walk with the result still at -1. Sprites earlier
        // in the array have been handled by then and are not undone.
        if (stop)
            return;
    }
    *result = RValue_MakeReal(0.0);
}

// ---- nine-slice ----

LIBRARY_BUILTIN(F_SpriteNineSliceCreate)
{
    (void)self;
    (void)other;
    (void)argc;
    // The new record is not tied to a sprite. It takes effect once a script passes it to
    // sprite_set_nineslice.
    NineSlice_ToValue(result, new CNineSliceData);
}

LIBRARY_BUILTIN(F_SpriteGetNineSlice)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    // The count must match exactly, and a mismatch gives this function's own message and -1.
    if (argc != 1) {
        Runtime_ReportErrorText("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* sprite = FoundSprite(args);
    if (sprite == nullptr)
        return;
    // A sprite without a nine-slice gets a new one on the first query. Reading therefore changes
    // the sprite: later calls find this same record, and sprite_get_info will have one to examine.
    if (sprite->NineSlice() == nullptr)
        sprite->SetNineSlice(new CNineSliceData);
    NineSlice_ToValue(result, sprite->m_nineSlice);
}

LIBRARY_BUILTIN(F_SpriteSetNineSlice)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc != 2) {
        Runtime_ReportErrorText("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    CNineSliceData* data = NineSlice_FromValue(&args[1]);
    // The number -1 as second argument means removing the nine-slice. The kind is tested before
    // the conversion, so an object that is not a nine-slice is rejected below instead of being
    // converted to a number.
    const bool detach = data == nullptr && args[1].Kind() != VALUE_OBJECT && RValue_ToReal(&args[1]) == -1.0;
    // The second argument is checked before the sprite is looked up, so a call with both wrong
    // reports the argument.
    if (data == nullptr && !detach) {
        Runtime_ReportErrorText(
            "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
        return;
    }
    CSprite* sprite = FoundSprite(args);
    if (sprite == nullptr)
        return;
    // For the -1 case data is null, which clears the sprite's nine-slice. The result stays -1 on
    // this path as well, so it does not tell a script whether the call worked.
    sprite->SetNineSlice(data);
}

// Shared by the registered names that have no effect here: the arguments are ignored and the
// answer is 0, so scripts that call them keep running.
LIBRARY_BUILTIN(F_SpriteReturnsZero)
{
    (void)self;
    (void)other;
    (void)argc;
    *result = RValue_MakeReal(0.0);
}

// ---- sprite_get_info ----

constexpr uint32_t kInfoFlags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Puts a new struct in the cell and prepares it as a plain object. On null the cell has no usable
// struct, so callers must leave without adding members.
ZVObjectBase* NewStruct(RValue* cell)
{
    ZVObjectBase* object = RValue_SetNewStruct(cell);
    if (object != nullptr)
        ObjectModel_InitPlainObject(cell);
    return object;
}

// An array of `count` cells, each filled by `fill`(cell, index), added to the struct as `key`.
template <typename Fill>
void AddArray(ZVObjectBase* info, const char* key, size_t count, Fill fill)
{
    // The value is built by hand from a fresh array. If the array cannot be made, the key is left
    // out of the struct altogether.
    RValue value = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    // This reference belongs to the local value and is given up by RValue_Free at the end. The
    // struct has to hold its own by then for the array to survive.
    Array_AddRef(array);
    value.arr = array;
    value.flags = 0;
    value.kind = VALUE_ARRAY;
    // With a count of 0 or a failed resize no cell is filled, but the array is still added, so the
    // key exists.
    if (count > 0 && Array_Resize(array, int32_t(count)))
        for (size_t i = 0; i < count; ++i) {
            // The cell is cleared and made undefined before fill runs. A fill that returns early,
            // as the bone and slot ones do when NewStruct fails, thus leaves undefined and not
            // stale data.
            RValue_Free(&array->elements[i]);
            array->elements[i] = RValue_MakeUndefined();
            fill(&array->elements[i], i);
        }
    info->AddRValue(key, &value, kInfoFlags);
    RValue_Free(&value);
}

// The skeleton's atlas pages, and with its data the names, bones and slots.
void AddSkeletonInfo(ZVObjectBase* info, const CSkeletonSprite& skeleton)
{
    const SkSkeletonData& d = skeleton.data;
    info->AddReal("num_atlas", double(d.atlas.pages.size()), kInfoFlags);
    AddArray(info, "atlas_textures", d.atlas.pages.size(),
             [&](RValue* cell, size_t i) { *cell = RValue_MakeReal(double(d.atlas.pages[i].texture)); });
    info->AddBool("premultiplied", false, kInfoFlags);
    // Without complete skeleton data, the atlas fields and premultiplied are all that is given.
    // The names, bones and slots keys are then absent, not empty.
    if (!skeleton.complete)
        return;
    AddArray(info, "animation_names", d.animations.size(),
             [&](RValue* cell, size_t i) { RValue_InitString(cell, d.animations[i].name.c_str()); });
    AddArray(info, "skin_names", d.skins.size(),
             [&](RValue* cell, size_t i) { RValue_InitString(cell, d.skins[i].name.c_str()); });
    AddArray(info, "bones", d.bones.size(), [&](RValue* cell, size_t i) {
        ZVObjectBase* bone = NewStruct(cell);
        if (bone == nullptr)
            return;
        const SkBoneData& b = d.bones[i];
        // Parents are stored as indices into the same bone list and given to scripts by name. A
        // negative index marks a bone without a parent.
        if (b.parent >= 0)
            bone->AddString("parent", d.bones[size_t(b.parent)].name.c_str(), kInfoFlags);
        else {
            // The key is added with undefined, so every bone struct has a parent member and a
            // script can test its value.
            RValue none = RValue_MakeUndefined();
            bone->AddRValue("parent", &none, kInfoFlags);
        }
        bone->AddString("name", b.name.c_str(), kInfoFlags);
        // Kept as one table so that each key stands beside its number. The index is the bone's
        // place in the array, which is also what the parent and slot links refer to.
        const std::pair<const char*, double> fields[] = {{"index", double(i)},
                                                         {"length", b.length},
                                                         {"x", b.x},
                                                         {"y", b.y},
                                                         {"rotation", b.rotation},
                                                         {"scale_x", b.scaleX},
                                                         {"scale_y", b.scaleY},
                                                         {"shear_x", b.shearX},
                                                         {"shear_y", b.shearY},
                                                         {"transform_mode", double(b.inherit)}};
        for (const auto& [key, number] : fields)
            bone->AddReal(key, number, kInfoFlags);
    });
    AddArray(info, "slots", d.slots.size(), [&](RValue* cell, size_t i) {
        ZVObjectBase* slot = NewStruct(cell);
        if (slot == nullptr)
            return;
        const SkSlotData& s = d.slots[i];
        slot->AddString("name", s.name.c_str(), kInfoFlags);
        slot->AddReal("index", double(i), kInfoFlags);
        // The bone index is used directly, with no case for a slot without a bone, so it must lie
        // within d.bones.
        slot->AddString("bone", d.bones[size_t(s.bone)].name.c_str(), kInfoFlags);
        slot->AddString("attachment", s.attachment.c_str(), kInfoFlags);
        const char* channels[4] = {"red", "green", "blue", "alpha"};
        // The colour is taken apart from the lowest byte upwards, red first, and scaled to 0 to 1.
        // For 0x80FF0033 this gives red 0x33 / 255 = 0.2, green 0, blue 1 and alpha 128 / 255,
        // about 0.502.
        for (int k = 0; k < 4; ++k)
            slot->AddReal(channels[k], double((s.colour >> (8 * k)) & 0xFF) / 255.0, kInfoFlags);
        slot->AddReal("blend_mode", double(s.blend), kInfoFlags);
        // The dark keys appear only on slots that have a dark colour. Its top byte is not read:
        // dark_alpha is fixed at 1.
        if (s.hasDark) {
            const char* dark[3] = {"dark_red", "dark_green", "dark_blue"};
            for (int k = 0; k < 3; ++k)
                slot->AddReal(dark[k], double((s.dark >> (8 * k)) & 0xFF) / 255.0, kInfoFlags);
            slot->AddReal("dark_alpha", 1.0, kInfoFlags);
        }
    });
}

LIBRARY_BUILTIN(F_SpriteGetInfo)
{
    LIBRARY_NEED_REAL(1, 0.0);
    (void)self;
    *result = RValue_MakeUndefined();
    CSprite* sprite = Sprite_FindByIndex(Arg_ToInt32(args, 0));
    // A missing sprite leaves the result undefined, with no message, so scripts should test for
    // that before reading members.
    if (sprite == nullptr)
        return;
    ZVObjectBase* info = NewStruct(result);
    if (info == nullptr)
        return;
    // The scope lasts until the function returns, so it covers the arrays and nested structs
    // created while the info struct is being filled.
    GCContextScope context(info);
    info->AddReal("width", sprite->m_width, kInfoFlags);
    info->AddReal("height", sprite->m_height, kInfoFlags);
    info->AddReal("xoffset", sprite->m_originX, kInfoFlags);
    info->AddReal("yoffset", sprite->m_originY, kInfoFlags);
    info->AddBool("transparent", sprite->m_transparent, kInfoFlags);
    info->AddBool("smooth", sprite->m_smooth, kInfoFlags);
    info->AddBool("preload", sprite->m_preload, kInfoFlags);
    info->AddReal("type", sprite->m_kind, kInfoFlags);
    info->AddReal("bbox_left", sprite->m_bboxLeft, kInfoFlags);
    info->AddReal("bbox_top", sprite->m_bboxTop, kInfoFlags);
    info->AddReal("bbox_right", sprite->m_bboxRight, kInfoFlags);
    info->AddReal("bbox_bottom", sprite->m_bboxBottom, kInfoFlags);
    // The name may be null, and an empty string is given then.
    info->AddString("name", sprite->m_name != nullptr ? sprite->m_name : "", kInfoFlags);
    info->AddReal("num_subimages", sprite->m_frameCount, kInfoFlags);
    // Speed and type are reported only for a sprite with sequence data, and both are -1 otherwise.
    // sprite_get_speed does not make this distinction and returns the stored value.
    const bool sequence = sprite->m_sequenceData != nullptr;
    info->AddReal("frame_speed", sequence ? double(sprite->m_playbackSpeed) : -1.0, kInfoFlags);
    info->AddReal("frame_type", sequence ? double(sprite->m_playbackSpeedType) : -1.0, kInfoFlags);
    info->AddBool("use_mask", sprite->m_precise, kInfoFlags);
    // The masks may not have been built yet. Until then their number comes from the stored count,
    // so asking for the info does not force them to be built.
    const int32_t masks = sprite->m_masksBuilt ? int32_t(sprite->m_masks.size()) : sprite->m_storedMaskCount;
    info->AddReal("num_masks", masks, kInfoFlags);
    // Page entries describe the frames of bitmap sprites, so other kinds have no frames key.
    if (sprite->m_kind == SpriteKind_Bitmap) {
        RValue frames = RValue_MakeUndefined();
        RefDynamicArrayOfRValue* array = Array_New();
        if (array != nullptr) {
            // Same reference handling as in AddArray: the local value owns this reference and
            // releases it after the array has been added.
            Array_AddRef(array);
            frames.arr = array;
            frames.flags = 0;
            frames.kind = VALUE_ARRAY;
            const int32_t count = int32_t(sprite->m_pageEntries.size());
            if (count > 0 && Array_Resize(array, count))
                for (int32_t i = 0; i < count; ++i) {
                    const TPageEntry* e = sprite->m_pageEntries[size_t(i)];
                    RValue_Free(&array->elements[i]);
                    ZVObjectBase* frame = NewStruct(&array->elements[i]);
                    // A frame without a page entry keeps its place as an empty struct, so array
                    // positions still match frame numbers.
                    if (frame == nullptr || e == nullptr)
                        continue;
                    const struct
                    {
                        const char* key;
                        int32_t value;
                    } fields[] = {{"x", e->x},
                                  {"y", e->y},
                                  {"w", e->width},
                                  {"h", e->height},
                                  {"x_offset", e->xOffset},
                                  {"y_offset", e->yOffset},
                                  {"crop_width", e->targetWidth},
                                  {"crop_height", e->targetHeight},
                                  {"original_width", e->originalWidth},
                                  {"original_height", e->originalHeight},
                                  {"texture", e->texture}};
                    for (const auto& field : fields)
                        frame->AddReal(field.key, field.value, kInfoFlags);
                }
            info->AddRValue("frames", &frames, kInfoFlags);
            RValue_Free(&frames);
        }
    }
    // The skeleton members go into the same struct, beside the general ones, and only when the
    // skeleton has been loaded.
    if (sprite->m_kind == SpriteKind_Skeleton && sprite->m_skeleton != nullptr)
        AddSkeletonInfo(info, *sprite->m_skeleton);
    RValue nineSlice = RValue_MakeUndefined();
    // HasNineSlice is asked first, so reading the info does not give the sprite a new nine-slice
    // as sprite_get_nineslice does. The key is added in both cases and is undefined for a sprite
    // without one.
    if (sprite->HasNineSlice())
        NineSlice_ToValue(&nineSlice, sprite->NineSlice());
    info->AddRValue("nineslice", &nineSlice, kInfoFlags);
}

} // namespace

namespace {

// Lookup for the two public draw functions below, which take an index and not script arguments.
// The error text therefore includes the index.
CSprite* DirectSprite(int32_t index)
{
    CSprite* sprite = Sprite_FindByIndex(index);
    if (sprite == nullptr)
        Runtime_ReportError("Unable to render sprite %d\n", index);
    return sprite;
}

} // namespace

void Graphics_DrawSprite(CInstance* self, int32_t sprite, int32_t frame, float x, float y)
{
    if (CSprite* record = DirectSprite(sprite))
        record->DrawSimple(DirectFrame(self, frame), x, y);
}

void Graphics_DrawSpriteExt(CInstance* self, int32_t sprite, int32_t frame, float x, float y, float xscale,
                            float yscale, float angle, uint32_t colour, float alpha)
{
    // The top byte of the colour is cut off, so a caller may pass a value with alpha bits in it.
    // The transparency comes from the alpha parameter alone.
    if (CSprite* record = DirectSprite(sprite))
        record->Draw(float(DirectFrame(self, frame)), x, y, xscale, yscale, angle, colour & 0xFFFFFFu, alpha);
}

// The number after each function is its argument count and must agree with the count the function
// itself checks, because the bodies read their arguments by fixed position.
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
    Function_Add("sprite_get_info", F_SpriteGetInfo, 1, 1);
    // The skeleton built-ins are registered along with this group, so a caller needs no separate
    // step for them.
    Skeleton_RegisterBuiltins();
}

void Sprite_RegisterResourceBuiltins()
{
    Function_Add("sprite_exists", F_SpriteExists, 1, 1);
    Function_Add("sprite_get_name", F_SpriteGetName, 1, 1);
    Function_Add("sprite_name", F_SpriteGetName, 1, 1);
    // The template argument decides which member a name reads. A wrong one here would compile
    // without complaint, since these members share the type int32_t.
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
    Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1, 1);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1, 1);
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3, 1);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3, 1);
    Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5, 1);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, 1);
    Function_Add("sprite_delete", F_SpriteDelete, 1, 1);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9, 1);
    // Names with two forms are added once per argument count with the same function, which then
    // picks the form from argc.
    Function_Add("sprite_add", F_SpriteAdd, 6, 1);
    Function_Add("sprite_add", F_SpriteAdd, 8, 1);
    Function_Add("sprite_replace", F_SpriteReplace, 7, 1);
    Function_Add("sprite_replace", F_SpriteReplace, 9, 1);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9, 1);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 11, 1);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 6, 1);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8, 1);
    Function_Add("sprite_assign", F_SpriteAssign, 2, 1);
    Function_Add("sprite_merge", F_SpriteMerge, 2, 1);
    Function_Add("sprite_duplicate", F_SpriteDuplicate, 1, 1);
    Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0, 1);
    Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1, 1);
    Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2, 1);
    Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, 1);
    Function_Add("sprite_save", F_SpriteSave, 3, 1);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2, 1);
    // Flush and prefetch are the same template with opposite arguments, so a change to the walk
    // affects both.
    Function_Add("sprite_flush", F_SpriteFlushOrPrefetch<true>, 1, 1);
    Function_Add("sprite_prefetch", F_SpriteFlushOrPrefetch<false>, 1, 1);
    Function_Add("sprite_flush_multi", F_SpriteFlushOrPrefetchMulti<true>, 1, 1);
    Function_Add("sprite_prefetch_multi", F_SpriteFlushOrPrefetchMulti<false>, 1, 1);
    Function_Add("sprite_get_tpe", F_SpriteReturnsZero, 2, 1);
    Function_Add("sprite_set_cache_size", F_SpriteReturnsZero, 2, 1);
    Function_Add("sprite_set_cache_size_ext", F_SpriteReturnsZero, 3, 1);
}

// Turns a plain C array into a script array of reals. The pointer must give at least count
// readable numbers, as the eight of sprite_get_uvs do.
void Sprite_SetRealArray(RValue* result, const double* numbers, int32_t count)
{
    Array_SetRealResult(result, count, [numbers](int32_t i) { return numbers[i]; });
}
