/*
 * Declares one getter per physics variable and a setter for those that can be written, all with
 * the same signature so that a table can hold them as plain function pointers. A getter fills
 * value and a setter reads it. The bool result tells whether the access went through: false
 * follows a reported error, while a read without a body or world succeeds with undefined. The
 * accessors keep no state of their own and work on the instance's body and the current room's
 * world.
 */
#pragma once
// The accessors of the phy_ built-in variables (registered in the instance list of the built-in
// variable table).

#include <cstdint>

// Forward declarations suffice, since the signatures use both types only through pointers.
class CInstance;
struct RValue;

// The array index matters only to the contact point and normal getters at the end; the other
// accessors ignore it.
bool PhyVar_GetRotation(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetRotation(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetAngularVelocity(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetAngularVelocity(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetAngularDamping(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetAngularDamping(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetLinearDamping(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetLinearDamping(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetBullet(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetBullet(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetFixedRotation(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetFixedRotation(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetActive(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetActive(CInstance* self, int32_t arrayIndex, RValue* value);
// Mass, inertia, body type and sleep state are derived from or managed by the body, so they have
// no setter here.
bool PhyVar_GetMass(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetInertia(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetDynamic(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetKinematic(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetSleeping(CInstance* self, int32_t arrayIndex, RValue* value);
// From here on the accessors also need the current room's world, for its scale.
bool PhyVar_GetPositionX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetPositionX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetPositionY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetPositionY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetLinearVelocityX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetLinearVelocityX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetLinearVelocityY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetLinearVelocityY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetSpeedX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetSpeedX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetSpeedY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_SetSpeedY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetComX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetComY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetSpeed(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetPositionXPrevious(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetPositionYPrevious(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetCollisionPoints(CInstance* self, int32_t arrayIndex, RValue* value);
// These four answer undefined unless a collision event involving the instance is being delivered.
bool PhyVar_GetCollisionX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetCollisionY(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetColNormalX(CInstance* self, int32_t arrayIndex, RValue* value);
bool PhyVar_GetColNormalY(CInstance* self, int32_t arrayIndex, RValue* value);
