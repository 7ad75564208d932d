// Accessors of the instance list of the built-in variable table: position and motion,
// identity, flags and depth, bounding box, sprite and image, path and timeline, sequences and
// the physics variables (Physics/Physics_Variables.cpp). Each runs only on an instance.

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Variable_BuiltIn.h"
#include "Variable/Variable_Registrars.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Physics/Physics_Variables.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_DepthChanges.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

// The instance the access concerns; anything else (a struct, no object) raises the run-time
// error and gives null.
CInstance* InstanceOf(CInstance* self, const char* name)
{
    // The parameter is typed CInstance* but may really point at a plain struct, so no field of the
    // instance part may be read before this conversion has succeeded. The accessors get their
    // working pointer from here, not from self.
    if (CInstance* instance = Instance_FromObject(self))
        return instance;
    // The name serves only the message, so each accessor passes the spelling scripts use, the same
    // one it is registered under below. The null that follows becomes a false result in the
    // accessor, which then leaves value unwritten.
    Runtime_ReportError("unable to access built in variable %s: it needs an instance", name);
    return nullptr;
}

// True when at least one bit of the mask is set, so a mask of several bits would ask for any of
// them, not for all. The getters turn the answer into 1 or 0 because scripts receive a real.
bool Flag(const CInstance* instance, uint32_t flag) { return (instance->m_instanceFlags & flag) != 0; }

// Flag writes: at least one, or non-zero in single precision.
bool AtLeastOne(const RValue* value) { return Real_Nearest(BuiltinVar_ToReal(value)) > 0; }
// The sign makes the two tests differ: -1 counts as on here but as off in AtLeastOne. So visible =
// -1 sets its flag, while timeline_running = -1 clears its own.
bool NonZero(const RValue* value) { return Real_NearestSingle(BuiltinVar_ToReal(value)) != 0; }
// Script reals are doubles and the instance fields floats, so a value may come back changed:
// xstart = 0.1 reads as about 0.1000000015, and 16777217 as 16777216. Comparisons against a field
// have to be made after this narrowing, as SetDepth does.
float AsFloat(const RValue* value) { return static_cast<float>(BuiltinVar_ToReal(value)); }

// Needs a parameter called self in a function returning bool, and leaves a local called instance
// for the code after it. It expands to several statements, the last without its semicolon, so it
// can stand neither as the unbraced body of an if nor twice in one scope.
#define INSTANCE_OR_FAIL(name)                                                                                         \
    CInstance* instance = InstanceOf(self, name);                                                                      \
    if (instance == nullptr)                                                                                           \
    return false

// A getter of an instance expression, and a setter storing a float field.
#define GETTER(fn, name, expr)                                                                                         \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_FAIL(name);                                                                                        \
        BuiltinVar_SetReal(value, static_cast<double>(expr));                                                          \
        return true;                                                                                                   \
    }
// The statement is pasted in after the null check and may use instance and value. It can be a
// whole braced block, but braces do not shield commas from the preprocessor: a declaration such as
// "float a, b;" inside it would split the macro argument, while commas within parentheses are
// fine. The index parameter stays unnamed, so variables built this way ignore an array index.
#define SETTER(fn, name, statement)                                                                                    \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_FAIL(name);                                                                                        \
        statement;                                                                                                     \
        return true;                                                                                                   \
    }

// ---- Position and motion ------------------------------------------------------------------------

GETTER(GetX, "x", instance->m_x)
SETTER(SetX, "x", instance->SetPosition(AsFloat(value), instance->m_y))
GETTER(GetY, "y", instance->m_y)
SETTER(SetY, "y", instance->SetPosition(instance->m_x, AsFloat(value)))
GETTER(GetXPrevious, "xprevious", instance->m_xprevious)
SETTER(SetXPrevious, "xprevious", instance->m_xprevious = AsFloat(value))
GETTER(GetYPrevious, "yprevious", instance->m_yprevious)
SETTER(SetYPrevious, "yprevious", instance->m_yprevious = AsFloat(value))
GETTER(GetXStart, "xstart", instance->m_xstart)
SETTER(SetXStart, "xstart", instance->m_xstart = AsFloat(value))
GETTER(GetYStart, "ystart", instance->m_ystart)
SETTER(SetYStart, "ystart", instance->m_ystart = AsFloat(value))
GETTER(GetHSpeed, "hspeed", instance->m_hspeed)
SETTER(SetHSpeed, "hspeed", instance->SetHSpeed(AsFloat(value)))
GETTER(GetVSpeed, "vspeed", instance->m_vspeed)
SETTER(SetVSpeed, "vspeed", instance->SetVSpeed(AsFloat(value)))
GETTER(GetDirection, "direction", instance->m_direction)
SETTER(SetDirection, "direction", instance->SetDirection(AsFloat(value)))
GETTER(GetSpeed, "speed", instance->m_speed)
SETTER(SetSpeed, "speed", instance->SetSpeed(AsFloat(value)))
GETTER(GetFriction, "friction", instance->m_friction)
SETTER(SetFriction, "friction", instance->m_friction = AsFloat(value))
GETTER(GetGravity, "gravity", instance->m_gravity)
SETTER(SetGravity, "gravity", instance->m_gravity = AsFloat(value))
GETTER(GetGravityDirection, "gravity_direction", instance->m_gravityDirection)
SETTER(SetGravityDirection, "gravity_direction", instance->m_gravityDirection = AsFloat(value))

// ---- Identity, flags and depth ------------------------------------------------------------------

// id answers -1 for a plain struct instead of an error: scripts ask it of structs.
bool GetId(CInstance* self, int32_t, RValue* value)
{
    // Only the base part is looked at here, because self may be a struct with no instance fields
    // behind it. That is why this test comes before the instance check, which would raise the
    // error for a struct.
    const ZVObjectBase* object = self;
    // The name must be there before strcmp may read it, and it has to match exactly, case
    // included. A null object, or one with another class name or none, falls through to the
    // instance check, where a real instance gets its id and anything else the error.
    if (object != nullptr && object->m_className != nullptr && std::strcmp(object->m_className, "Object") == 0) {
        BuiltinVar_SetReal(value, -1.0);
        return true;
    }
    INSTANCE_OR_FAIL("id");
    BuiltinVar_SetReal(value, instance->m_id);
    return true;
}
// The field is an integer, and the cast to double in GETTER carries it over exactly. There is no
// setter for it, so a script cannot change an instance's object by assignment.
GETTER(GetObjectIndex, "object_index", instance->m_objectIndex)
GETTER(GetInCollisionTree, "in_collision_tree", Flag(instance, INSTANCE_IN_COLLISION_TREE) ? 1 : 0)
GETTER(GetSolid, "solid", Flag(instance, INSTANCE_SOLID) ? 1 : 0)
// The collision tree follows: a solid instance is always eligible; one that stops being solid
// leaves the tree unless it is still eligible for another reason.
SETTER(SetSolid, "solid", {
    const bool on = NonZero(value);
    instance->SetFlag(INSTANCE_SOLID, on);
    if (on) {
        // Marks the box as stale, so the next bbox read through BoxOf computes it anew. The old
        // state of the flag is not compared, so solid = true on an instance that is already solid
        // repeats this step and the next.
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        CollisionTree_MarkDirty(instance);
    } else if (!CollisionTree_IsEligible(instance)) {
        // The eligibility test runs after the solid flag has been cleared, and that order matters:
        // asked earlier, it would still find a solid instance, call it eligible, and the instance
        // would stay in the tree.
        CollisionTree_RemoveInstance(instance);
    }
})
GETTER(GetVisible, "visible", Flag(instance, INSTANCE_VISIBLE) ? 1 : 0)
SETTER(SetVisible, "visible", instance->SetFlag(INSTANCE_VISIBLE, NonZero(value)))
GETTER(GetPersistent, "persistent", Flag(instance, INSTANCE_PERSISTENT) ? 1 : 0)
SETTER(SetPersistent, "persistent", instance->SetFlag(INSTANCE_PERSISTENT, NonZero(value)))
GETTER(GetDepth, "depth", instance->m_depth)
SETTER(SetDepth, "depth", {
    const float depth = AsFloat(value);
    if (depth != instance->m_depth) {
        // Reached only when the depth really differs as a float: writing 100 over 100 queues
        // nothing, which keeps scripts that assign the same depth again and again from filling the
        // list.
        instance->m_depth = depth;
        // The list takes the instance and not the depth, and takes it once. Going from 100 to 50
        // and then to 20 before the list is worked through leaves one entry, and the field already
        // holds 20.
        PtrList_AddUnique(&g_DepthChangeList, instance);
    }
})

// The alarm a script index names: indices outside 0 .. 11 (and a missing index) mean alarm 0.
int32_t AlarmSlot(int32_t arrayIndex) { return arrayIndex >= 0 && arrayIndex < kInstanceAlarmCount ? arrayIndex : 0; }

// Written out by hand, as SetAlarm is, because GETTER and SETTER drop the array index and an alarm
// cannot be chosen without it.
bool GetAlarm(CInstance* self, int32_t arrayIndex, RValue* value)
{
    INSTANCE_OR_FAIL("alarm");
    // AlarmSlot keeps the index within the instance's alarms: alarm[3] reads alarm 3, while
    // alarm[12] and alarm[-1] both read alarm 0 without an error.
    BuiltinVar_SetReal(value, instance->GetAlarm(AlarmSlot(arrayIndex)));
    return true;
}
bool SetAlarm(CInstance* self, int32_t arrayIndex, RValue* value)
{
    INSTANCE_OR_FAIL("alarm");
    // Drops the fraction toward zero, so 2.9 sets 2 and -0.5 sets 0. Doing it before the range
    // test lets 2147483647.5 through as 2147483647.
    const double real = std::trunc(BuiltinVar_ToReal(value));
    // Converting a double that does not fit an int32_t is undefined in C++, so the range is tested
    // first. 2147483648 gives 0, and so does NaN, since it fails both comparisons.
    instance->SetAlarm(AlarmSlot(arrayIndex),
                       real >= -2147483648.0 && real <= 2147483647.0 ? static_cast<int32_t>(real) : 0);
    return true;
}

// The id of the instance's layer in the current room; -1 off a layer, and on a layer the engine
// made for a depth (those are not the room's own).
int32_t LayerOf(const CInstance* instance)
{
    // The flag decides, not m_layerId: SetLayer stores the requested id even when the room has no
    // such layer, so the id alone does not prove that the instance is on one.
    if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) == 0)
        return -1;
    // The layer is looked up again on each read and never kept as a pointer, so the answer follows
    // the current room; an id that room does not know gives -1.
    const CLayer* layer = Room_FindLayerById(g_CurrentRoom, instance->m_layerId);
    return layer != nullptr && !layer->dynamic ? layer->id : -1;
}
GETTER(GetLayer, "layer", LayerOf(instance))
// Moves the instance: off its layer, then onto the current room's layer of that id (taking the
// layer's depth); an id the room does not have leaves it on no layer.
SETTER(SetLayer, "layer", {
    const double real = std::trunc(BuiltinVar_ToReal(value));
    Room_RemoveInstanceFromLayer(g_CurrentRoom, instance);
    instance->SetFlag(INSTANCE_ON_LAYER, false);
    instance->m_layerId = real >= -2147483648.0 && real <= 2147483647.0 ? static_cast<int32_t>(real) : 0;
    if (CLayer* layer = Room_FindLayerById(g_CurrentRoom, instance->m_layerId))
        Room_PlaceInstanceOnLayer(g_CurrentRoom, layer, instance);
})

// ---- Bounding box -------------------------------------------------------------------------------

CInstance* BoxOf(CInstance* self, const char* name)
{
    // A null result has already been reported, so the bbox getters only have to return false.
    CInstance* instance = InstanceOf(self, name);
    // The box is kept lazily: a change such as SetSolid only raises the dirty flag, and the work
    // is done at the first read after it. Reading a bbox field of the instance without this test
    // could give the box from before the change.
    if (instance != nullptr && Flag(instance, INSTANCE_BBOX_DIRTY))
        instance->ComputeBoundingBox();
    return instance;
}
// GETTER does not fit here, since its check hands back the instance without refreshing the box.
// The field argument is a bare member name, pasted after the arrow.
#define BBOX_GETTER(fn, name, field)                                                                                   \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        CInstance* instance = BoxOf(self, name);                                                                       \
        if (instance == nullptr)                                                                                       \
            return false;                                                                                              \
        BuiltinVar_SetReal(value, instance->field);                                                                    \
        return true;                                                                                                   \
    }
// The four edges are results of ComputeBoundingBox and have no setters. Reading them in a row
// costs one computation at most, provided that it clears the dirty flag and nothing raises the
// flag in between.
BBOX_GETTER(GetBBoxLeft, "bbox_left", m_bboxLeft)
BBOX_GETTER(GetBBoxRight, "bbox_right", m_bboxRight)
BBOX_GETTER(GetBBoxTop, "bbox_top", m_bboxTop)
BBOX_GETTER(GetBBoxBottom, "bbox_bottom", m_bboxBottom)

// ---- Sprite and image ---------------------------------------------------------------------------

GETTER(GetSpriteIndex, "sprite_index", instance->m_spriteIndex)
SETTER(SetSpriteIndex, "sprite_index", instance->SetSpriteIndex(RValue_ToInt32(value)))
GETTER(GetImageIndex, "image_index", instance->GetImageIndex())
SETTER(SetImageIndex, "image_index", instance->SetImageIndex(AsFloat(value)))
// NaN counts as a running animation.
GETTER(GetImageSingle, "image_single", instance->m_imageSpeed == 0.0f ? instance->GetImageIndex() : -1.0f)
SETTER(SetImageSingle, "image_single", {
    const double real = BuiltinVar_ToReal(value);
    if (real < 0.0) {
        // The speed becomes 1 whatever it was before, so image_single = -1 does not bring back an
        // earlier 0.5. The frame is left alone, and the animation goes on from where it stood.
        instance->m_imageSpeed = 1.0f;
    } else {
        // A speed of exactly 0 is what makes GetImageSingle answer with the frame instead of -1,
        // so both fields are written together: image_single = 3 stops the animation and shows
        // frame 3. Setting image_speed afterwards to anything but 0 makes image_single read -1
        // again.
        instance->m_imageSpeed = 0.0f;
        instance->m_imageIndex = static_cast<float>(real);
    }
})
GETTER(GetImageNumber, "image_number", instance->GetImageNumber())
// The instance's sprite's size and origin times the image scales; 0 without a sprite.
namespace {
// The two member pointers choose what is multiplied, so one body serves width, height and both
// origins. The caller has to pair them by axis: width and x origin with the x scale, height and y
// origin with the y scale.
double SpriteProduct(const CInstance* instance, int32_t CSprite::*field, float CInstance::*scale)
{
    // Found by index on each read, so a change of sprite_index shows at once and no sprite pointer
    // can go stale on the instance.
    const CSprite* sprite = Sprite_FindByIndex(instance->m_spriteIndex);
    // The product is taken in single precision and widened afterwards, which changes the result:
    // 10 times a scale of 0.1 gives exactly 1, where double arithmetic on the same float scale
    // would give about 1.000000015. The sign of the scale is kept, so a 64 wide sprite at scale
    // -0.5 has a width of -32.
    return sprite != nullptr ? double(float(sprite->*field) * (instance->*scale)) : 0.0;
}
} // namespace
// These four are computed and cannot be assigned; a script changes the drawn size through
// image_xscale and image_yscale.
GETTER(GetSpriteWidth, "sprite_width", SpriteProduct(instance, &CSprite::m_width, &CInstance::m_imageXScale))
GETTER(GetSpriteHeight, "sprite_height", SpriteProduct(instance, &CSprite::m_height, &CInstance::m_imageYScale))
GETTER(GetSpriteXOffset, "sprite_xoffset", SpriteProduct(instance, &CSprite::m_originX, &CInstance::m_imageXScale))
GETTER(GetSpriteYOffset, "sprite_yoffset", SpriteProduct(instance, &CSprite::m_originY, &CInstance::m_imageYScale))
GETTER(GetImageXScale, "image_xscale", instance->m_imageXScale)
SETTER(SetImageXScale, "image_xscale", instance->SetImageXScale(AsFloat(value)))
GETTER(GetImageYScale, "image_yscale", instance->m_imageYScale)
SETTER(SetImageYScale, "image_yscale", instance->SetImageYScale(AsFloat(value)))
GETTER(GetImageAngle, "image_angle", instance->m_imageAngle)
SETTER(SetImageAngle, "image_angle", instance->SetImageAngle(AsFloat(value)))
GETTER(GetImageAlpha, "image_alpha", instance->m_imageAlpha)
SETTER(SetImageAlpha, "image_alpha", {
    instance->m_imageAlpha = AsFloat(value);
    instance->UpdateSimpleDraw();
})
GETTER(GetImageBlend, "image_blend", instance->m_imageBlend)
SETTER(SetImageBlend, "image_blend", {
    instance->m_imageBlend = Arg_ToUInt32(value, 0);
    instance->UpdateSimpleDraw();
})
GETTER(GetImageSpeed, "image_speed", instance->m_imageSpeed)
SETTER(SetImageSpeed, "image_speed", instance->m_imageSpeed = AsFloat(value))
GETTER(GetMaskIndex, "mask_index", instance->m_maskIndex)
SETTER(SetMaskIndex, "mask_index", instance->SetMaskIndex(Real_NearestSingle(BuiltinVar_ToReal(value))))

// ---- Path and timeline --------------------------------------------------------------------------

#define PATH_GETTER(fn, name, field, missing)                                                                          \
    GETTER(fn, name, instance->m_pathState != nullptr ? instance->m_pathState->field : (missing))
// Setters that make the record first.
#define PATH_SETTER(fn, name, field, expr)                                                                             \
    SETTER(fn, name, {                                                                                                 \
        if (InstancePathTimelineState* state = instance->GetPathState())                                               \
            state->field = (expr);                                                                                     \
    })

PATH_GETTER(GetPathIndex, "path_index", pathIndex, -1)
PATH_GETTER(GetPathPosition, "path_position", pathPosition, 0)
SETTER(SetPathPosition, "path_position", instance->SetPathPosition(AsFloat(value)))
PATH_GETTER(GetPathPositionPrevious, "path_positionprevious", pathPositionPrevious, 0)
SETTER(SetPathPositionPrevious, "path_positionprevious", instance->SetPathPositionPrevious(AsFloat(value)))
PATH_GETTER(GetPathSpeed, "path_speed", pathSpeed, 0)
SETTER(SetPathSpeed, "path_speed", instance->SetPathSpeed(AsFloat(value)))
PATH_GETTER(GetPathScale, "path_scale", pathScale, 0)
SETTER(SetPathScale, "path_scale", instance->SetPathScale(AsFloat(value)))
PATH_GETTER(GetPathOrientation, "path_orientation", pathOrientation, 0)
SETTER(SetPathOrientation, "path_orientation", instance->SetPathOrientation(AsFloat(value)))
PATH_GETTER(GetPathEndAction, "path_endaction", pathEndAction, 0)
SETTER(SetPathEndAction, "path_endaction", instance->SetPathEndAction(Real_NearestSingle(BuiltinVar_ToReal(value))))
PATH_GETTER(GetTimelineIndex, "timeline_index", timelineIndex, -1)
PATH_SETTER(SetTimelineIndex, "timeline_index", timelineIndex, Real_NearestSingle(BuiltinVar_ToReal(value)))
PATH_GETTER(GetTimelinePosition, "timeline_position", timelinePosition, -1)
PATH_SETTER(SetTimelinePosition, "timeline_position", timelinePosition, AsFloat(value))
PATH_GETTER(GetTimelineSpeed, "timeline_speed", timelineSpeed, -1)
PATH_SETTER(SetTimelineSpeed, "timeline_speed", timelineSpeed, AsFloat(value))
GETTER(GetTimelineRunning, "timeline_running", Flag(instance, INSTANCE_TIMELINE_RUNNING) ? 1 : 0)
SETTER(SetTimelineRunning, "timeline_running", instance->SetFlag(INSTANCE_TIMELINE_RUNNING, AtLeastOne(value)))
GETTER(GetTimelineLoop, "timeline_loop", Flag(instance, INSTANCE_TIMELINE_LOOP) ? 1 : 0)
SETTER(SetTimelineLoop, "timeline_loop", instance->SetFlag(INSTANCE_TIMELINE_LOOP, AtLeastOne(value)))

// ---- Sequences ----------------------------------------------------------------------------------

GETTER(GetInSequence, "in_sequence", Flag(instance, INSTANCE_IN_SEQUENCE) ? 1 : 0)
bool GetSequenceInstance(CInstance* self, int32_t, RValue* value)
{
    // Not built with GETTER, because the result is an object or undefined and not a real.
    INSTANCE_OR_FAIL("sequence_instance");
    // Set first, so an instance without a sequence reads as undefined and nothing that value held
    // before shows through.
    BuiltinVar_SetUndefined(value);
    if (instance->m_sequenceInstance != nullptr) {
        // Pointer and kind belong together: without the kind on the next line the value would
        // still read as undefined, despite the pointer stored in it.
        value->obj = instance->m_sequenceInstance;
        value->kind = VALUE_OBJECT;
    }
    return true;
}

} // namespace

// The byte offset of a float field of an instance (an instance is a struct first, with no virtual
// base, so the offset holds for every instance).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FLOAT_FIELD(member)                                                                                            \
    (static_cast<void>(static_cast<float CInstance::*>(&CInstance::member)),                                           \
     static_cast<int32_t>(offsetof(CInstance, member)))

// Enters the accessors above into the built-in table; they have internal linkage, so this function
// is how the rest of the program reaches them. A null setter marks a variable that scripts cannot
// assign. The plain float fields go through a second call that also takes the field's byte offset.
// A new variable needs its accessor pair and a row here, under the same name as in its error
// message.
void BuiltinVar_RegisterInstanceVars()
{
    // FLOAT_FIELD refuses to compile for a member that is not a float, because the member pointer
    // cast fails; the cast result itself is discarded and only the offset is passed on. The offset
    // names the raw field: a write made there would not go through SetPosition, as SetX and SetY
    // do.
    BuiltinVar_RegisterFloatField("x", GetX, SetX, FLOAT_FIELD(m_x));
    BuiltinVar_RegisterFloatField("y", GetY, SetY, FLOAT_FIELD(m_y));
    BuiltinVar_RegisterFloatField("xprevious", GetXPrevious, SetXPrevious, FLOAT_FIELD(m_xprevious));
    BuiltinVar_RegisterFloatField("yprevious", GetYPrevious, SetYPrevious, FLOAT_FIELD(m_yprevious));
    BuiltinVar_RegisterFloatField("xstart", GetXStart, SetXStart, FLOAT_FIELD(m_xstart));
    BuiltinVar_RegisterFloatField("ystart", GetYStart, SetYStart, FLOAT_FIELD(m_ystart));
    // The setters of hspeed, vspeed, direction and speed call methods of the instance, while those
    // of friction, gravity and gravity_direction store into the field alone. Keep the calls when
    // changing these rows, or an assignment becomes a bare field write.
    BuiltinVar_RegisterFloatField("hspeed", GetHSpeed, SetHSpeed, FLOAT_FIELD(m_hspeed));
    BuiltinVar_RegisterFloatField("vspeed", GetVSpeed, SetVSpeed, FLOAT_FIELD(m_vspeed));
    BuiltinVar_RegisterFloatField("direction", GetDirection, SetDirection, FLOAT_FIELD(m_direction));
    BuiltinVar_RegisterFloatField("speed", GetSpeed, SetSpeed, FLOAT_FIELD(m_speed));
    BuiltinVar_RegisterFloatField("friction", GetFriction, SetFriction, FLOAT_FIELD(m_friction));
    BuiltinVar_RegisterFloatField("gravity", GetGravity, SetGravity, FLOAT_FIELD(m_gravity));
    BuiltinVar_RegisterFloatField("gravity_direction", GetGravityDirection, SetGravityDirection,
                                  FLOAT_FIELD(m_gravityDirection));
    BuiltinVar_Register("in_collision_tree", GetInCollisionTree, nullptr);
    BuiltinVar_Register("object_index", GetObjectIndex, nullptr);
    BuiltinVar_Register("id", GetId, nullptr);
    BuiltinVar_Register("alarm", GetAlarm, SetAlarm);
    BuiltinVar_Register("solid", GetSolid, SetSolid);
    BuiltinVar_Register("visible", GetVisible, SetVisible);
    BuiltinVar_Register("persistent", GetPersistent, SetPersistent);
    // Solid and depth do more than store: one updates the collision tree, the other the depth
    // change list. Code that writes those fields or flags directly has to do that work itself.
    BuiltinVar_Register("depth", GetDepth, SetDepth);
    BuiltinVar_Register("bbox_left", GetBBoxLeft, nullptr);
    BuiltinVar_Register("bbox_right", GetBBoxRight, nullptr);
    BuiltinVar_Register("bbox_top", GetBBoxTop, nullptr);
    BuiltinVar_Register("bbox_bottom", GetBBoxBottom, nullptr);
    BuiltinVar_Register("sprite_index", GetSpriteIndex, SetSpriteIndex);
    BuiltinVar_Register("image_index", GetImageIndex, SetImageIndex);
    // Shares its state with image_index and image_speed and has no field of its own, so writing it
    // changes what both of them read when it is given a frame, and the speed alone when it is
    // given a negative value.
    BuiltinVar_Register("image_single", GetImageSingle, SetImageSingle);
    BuiltinVar_Register("image_number", GetImageNumber, nullptr);
    BuiltinVar_Register("sprite_width", GetSpriteWidth, nullptr);
    BuiltinVar_Register("sprite_height", GetSpriteHeight, nullptr);
    BuiltinVar_Register("sprite_xoffset", GetSpriteXOffset, nullptr);
    BuiltinVar_Register("sprite_yoffset", GetSpriteYOffset, nullptr);
    BuiltinVar_Register("image_xscale", GetImageXScale, SetImageXScale);
    BuiltinVar_Register("image_yscale", GetImageYScale, SetImageYScale);
    BuiltinVar_Register("image_angle", GetImageAngle, SetImageAngle);
    // Alpha and blend store their field first and call UpdateSimpleDraw second, so that the update
    // sees the new value. Reversing the two would leave it working from the old one.
    BuiltinVar_Register("image_alpha", GetImageAlpha, SetImageAlpha);
    BuiltinVar_Register("image_blend", GetImageBlend, SetImageBlend);
    BuiltinVar_Register("image_speed", GetImageSpeed, SetImageSpeed);
    BuiltinVar_Register("mask_index", GetMaskIndex, SetMaskIndex);
    // Reading a path or timeline value never makes the path record: without one, the path_
    // variables read 0, except path_index, which reads -1. There is no setter, so assigning
    // path_index cannot start a path.
    BuiltinVar_Register("path_index", GetPathIndex, nullptr);
    BuiltinVar_Register("path_position", GetPathPosition, SetPathPosition);
    BuiltinVar_Register("path_positionprevious", GetPathPositionPrevious, SetPathPositionPrevious);
    BuiltinVar_Register("path_speed", GetPathSpeed, SetPathSpeed);
    BuiltinVar_Register("path_scale", GetPathScale, SetPathScale);
    BuiltinVar_Register("path_orientation", GetPathOrientation, SetPathOrientation);
    BuiltinVar_Register("path_endaction", GetPathEndAction, SetPathEndAction);
    // Writing one of the three timeline values makes the record first. On an instance without one,
    // timeline_position reads -1; after timeline_position = 5 the record exists and the read gives
    // 5. From then on the other path and timeline reads come from the record too, not from the
    // fallback values.
    BuiltinVar_Register("timeline_index", GetTimelineIndex, SetTimelineIndex);
    BuiltinVar_Register("timeline_position", GetTimelinePosition, SetTimelinePosition);
    BuiltinVar_Register("timeline_speed", GetTimelineSpeed, SetTimelineSpeed);
    // Running and loop are flags of the instance and not part of the path record, so they can be
    // read and written before any record exists.
    BuiltinVar_Register("timeline_running", GetTimelineRunning, SetTimelineRunning);
    BuiltinVar_Register("timeline_loop", GetTimelineLoop, SetTimelineLoop);
    BuiltinVar_Register("async_load", BuiltinVar_GetAsyncLoad, nullptr);
    BuiltinVar_Register("event_data", BuiltinVar_GetEventData, nullptr);
    BuiltinVar_Register("iap_data", BuiltinVar_GetIapData, nullptr);
    // The physics accessors have the same signature as those above and so need no wrapper. Rows up
    // to phy_active can be assigned; from phy_mass to phy_col_normal_y they are read only.
    BuiltinVar_Register("phy_rotation", PhyVar_GetRotation, PhyVar_SetRotation);
    BuiltinVar_Register("phy_position_x", PhyVar_GetPositionX, PhyVar_SetPositionX);
    BuiltinVar_Register("phy_position_y", PhyVar_GetPositionY, PhyVar_SetPositionY);
    BuiltinVar_Register("phy_angular_velocity", PhyVar_GetAngularVelocity, PhyVar_SetAngularVelocity);
    BuiltinVar_Register("phy_linear_velocity_x", PhyVar_GetLinearVelocityX, PhyVar_SetLinearVelocityX);
    BuiltinVar_Register("phy_linear_velocity_y", PhyVar_GetLinearVelocityY, PhyVar_SetLinearVelocityY);
    BuiltinVar_Register("phy_speed_x", PhyVar_GetSpeedX, PhyVar_SetSpeedX);
    BuiltinVar_Register("phy_speed_y", PhyVar_GetSpeedY, PhyVar_SetSpeedY);
    BuiltinVar_Register("phy_angular_damping", PhyVar_GetAngularDamping, PhyVar_SetAngularDamping);
    BuiltinVar_Register("phy_linear_damping", PhyVar_GetLinearDamping, PhyVar_SetLinearDamping);
    BuiltinVar_Register("phy_bullet", PhyVar_GetBullet, PhyVar_SetBullet);
    BuiltinVar_Register("phy_fixed_rotation", PhyVar_GetFixedRotation, PhyVar_SetFixedRotation);
    BuiltinVar_Register("phy_active", PhyVar_GetActive, PhyVar_SetActive);
    BuiltinVar_Register("phy_mass", PhyVar_GetMass, nullptr);
    BuiltinVar_Register("phy_inertia", PhyVar_GetInertia, nullptr);
    BuiltinVar_Register("phy_com_x", PhyVar_GetComX, nullptr);
    BuiltinVar_Register("phy_com_y", PhyVar_GetComY, nullptr);
    // Read only, unlike phy_speed_x and phy_speed_y: a script changes the speed through the two
    // components.
    BuiltinVar_Register("phy_speed", PhyVar_GetSpeed, nullptr);
    BuiltinVar_Register("phy_dynamic", PhyVar_GetDynamic, nullptr);
    BuiltinVar_Register("phy_kinematic", PhyVar_GetKinematic, nullptr);
    BuiltinVar_Register("phy_sleeping", PhyVar_GetSleeping, nullptr);
    BuiltinVar_Register("phy_position_xprevious", PhyVar_GetPositionXPrevious, nullptr);
    BuiltinVar_Register("phy_position_yprevious", PhyVar_GetPositionYPrevious, nullptr);
    BuiltinVar_Register("phy_collision_points", PhyVar_GetCollisionPoints, nullptr);
    BuiltinVar_Register("phy_collision_x", PhyVar_GetCollisionX, nullptr);
    BuiltinVar_Register("phy_collision_y", PhyVar_GetCollisionY, nullptr);
    BuiltinVar_Register("phy_col_normal_x", PhyVar_GetColNormalX, nullptr);
    BuiltinVar_Register("phy_col_normal_y", PhyVar_GetColNormalY, nullptr);
    BuiltinVar_Register("display_aa", BuiltinVar_GetDisplayAA, nullptr);
    BuiltinVar_Register("delta_time", BuiltinVar_GetDeltaTime, nullptr);
    BuiltinVar_Register("webgl_enabled", BuiltinVar_GetWebGLEnabled, nullptr);
    // SetLayer removes the instance while m_layerId still holds the old id, and only then clears
    // the flag and stores the new id. With layer = 7 in a room that has no layer 7, the id is kept
    // as 7 but the flag stays clear, so the variable reads -1.
    BuiltinVar_Register("layer", GetLayer, SetLayer);
    BuiltinVar_Register("in_sequence", GetInSequence, nullptr);
    BuiltinVar_Register("sequence_instance", GetSequenceInstance, nullptr);
}
#undef FLOAT_FIELD
#pragma GCC diagnostic pop
