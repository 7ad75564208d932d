// The joint table and the joints' motor switch and value codes.
//
// Box2D 2.4 gaps: a rope is a distance joint with minimum length 0 and the rope's length as
// maximum; frequency and damping ratio are kept in the record and handed to Box2D as stiffness
// and damping (b2LinearStiffness, b2AngularStiffness for welds).

#include <cmath>
#include <map>

#include "Physics/Physics_World.h"

namespace {

constexpr float kPi = 3.1415927f;

// This table owns the records. CreateJoint puts one in, DeleteJoint takes it out and frees it. It
// spans worlds, so an id alone names a joint. The key order matters too, since DeleteJoint resumes
// its walk with upper_bound.
std::map<int32_t, PhysicsJoint*> s_joints;
// It counts upwards without reusing the ids of deleted joints until PhysicsJoint_RestartIds sets
// it back.
int32_t s_nextJointId = 1;

// CreateJoint stores the record's address in the joint's user data, so the way back from Box2D
// needs no search. The cast drops const only to call GetUserData; the joint is not changed. A
// pointer of 0 comes out as null.
PhysicsJoint* RecordOf(const b2Joint* joint)
{
    return joint != nullptr ? reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer)
                            : nullptr;
}

void ApplyStiffness(PhysicsJoint* record)
{
    b2Joint* joint = record->joint;
    float stiffness = 0.0f, damping = 0.0f;
    switch (joint->GetType()) {
    case e_distanceJoint:
        // A rope must keep its own range from 0 to its length. The code below would overwrite
        // those limits and turn it into a spring or a rod.
        if (record->rope)
            return;
        {
            auto* distance = static_cast<b2DistanceJoint*>(joint);
            b2LinearStiffness(stiffness, damping, record->frequency, record->dampingRatio, joint->GetBodyA(),
                              joint->GetBodyB());
            distance->SetStiffness(stiffness);
            distance->SetDamping(damping);
            // A spring needs room around its rest length; without one the joint holds the length rigidly.
            if (stiffness > 0.0f) {
                distance->SetMaxLength(b2_maxFloat);
                distance->SetMinLength(0.0f);
            } else {
                distance->SetMaxLength(distance->GetLength());
                distance->SetMinLength(distance->GetLength());
            }
            break;
        }
    case e_wheelJoint:
        b2LinearStiffness(stiffness, damping, record->frequency, record->dampingRatio, joint->GetBodyA(),
                          joint->GetBodyB());
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
        break;
    // The weld's spring acts on the angle alone, so it is computed from the bodies' rotational
    // inertia instead of their mass.
    case e_weldJoint:
        b2AngularStiffness(stiffness, damping, record->frequency, record->dampingRatio, joint->GetBodyA(),
                           joint->GetBodyB());
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
        break;
    // CreateJoint calls this for joints of any type, so those without a spring must pass through
    // unchanged.
    default: break;
    }
}

} // namespace

PhysicsJoint* PhysicsJoint_Find(int32_t id)
{
    const auto it = s_joints.find(id);
    return it != s_joints.end() ? it->second : nullptr;
}

PhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint) { return RecordOf(joint); }

// Counts the joints of all worlds together, not those of the current room.
int32_t PhysicsJoint_Count() { return static_cast<int32_t>(s_joints.size()); }

// While any record is left the counter stays as it is; restarting it then could hand out an id
// still in use, and the new record would replace the old one in the table.
void PhysicsJoint_RestartIds()
{
    // Joints live in worlds, which go with their rooms: a new game starts the count again.
    if (s_joints.empty())
        s_nextJointId = 1;
}

// Makes the Box2D joint and its record together and ties them both ways: the record holds the
// joint, the joint's user data holds the record. The definition goes to Box2D as it stands, so its
// lengths must already be in world units. The returned record stays owned by the table; callers
// must not delete it.
PhysicsJoint* CPhysicsWorld::CreateJoint(const b2JointDef& definition, float frequency, float dampingRatio, bool rope)
{
    b2Joint* joint = m_world.CreateJoint(&definition);
    if (joint == nullptr)
        return nullptr;
    // The id is taken only after Box2D has accepted the joint, so a refused one uses up no number.
    auto* record = new PhysicsJoint{this, joint, s_nextJointId++, frequency, dampingRatio, rope};
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    s_joints[record->id] = record;
    // The record has to be complete by now, as the rope flag and both spring values are read from
    // it.
    ApplyStiffness(record);
    return record;
}

// Removes the joint from the table, from Box2D and from memory, and returns false for an unknown
// id. Pointers to the record are dead afterwards. Example: with hinges 3 and 7 and gear 9 joining
// them, deleting 3 removes 9 first and then 3, while 7 stays.
bool CPhysicsWorld::DeleteJoint(int32_t id)
{
    PhysicsJoint* record = PhysicsJoint_Find(id);
    if (record == nullptr)
        return false;
    // A gear joint holds the joints it turns: it goes first.
    if (record->joint->GetType() == e_revoluteJoint || record->joint->GetType() == e_prismaticJoint) {
        // Only revolute and prismatic joints can be part of a gear, so the other types skip this
        // walk. The iterator moves on before the body runs, because the entry just read may be
        // erased.
        for (auto it = s_joints.begin(); it != s_joints.end();) {
            PhysicsJoint* gear = it->second;
            ++it;
            if (gear->joint->GetType() != e_gearJoint)
                continue;
            auto* g = static_cast<b2GearJoint*>(gear->joint);
            if (g->GetJoint1() == record->joint || g->GetJoint2() == record->joint) {
                // The id is copied because the call below frees the gear's record. That call goes
                // no deeper, since a gear is neither revolute nor prismatic.
                const int32_t gearId = gear->id;
                gear->world->DeleteJoint(gearId);
                it = s_joints.upper_bound(gearId);
            }
        }
    }
    s_joints.erase(id);
    // The joint lives in its own world, whichever room is current.
    record->world->m_world.DestroyJoint(record->joint);
    // The record goes last: its world and joint pointers are still needed for the destruction
    // above.
    delete record;
    return true;
}

void PhysicsJoint_EnableMotor(PhysicsJoint* record, bool on)
{
    b2Joint* joint = record->joint;
    switch (joint->GetType()) {
    case e_revoluteJoint: static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on); break;
    case e_prismaticJoint: static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on); break;
    case e_wheelJoint: static_cast<b2WheelJoint*>(joint)->EnableMotor(on); break;
    default: break;
    }
}

// Reads one value by its code. A code that does not fit the joint's type gives 0, as does an
// unknown one. Anchors, translations and lengths are divided by the scale to give room pixels.
float PhysicsJoint_GetValue(PhysicsJoint* record, int32_t code)
{
    b2Joint* joint = record->joint;
    const float s = record->world->m_scale;
    // An update speed of 0 or less gives a factor of 0, so the force and torque readings become 0
    // and nothing is divided by zero.
    const float invDt = record->world->m_updateSpeed > 0 ? 1.0f / static_cast<float>(record->world->m_updateSpeed)
                                                         : 0.0f;
    const b2JointType type = joint->GetType();
    // At most one of these four pointers is set. The type test must come before the cast, since
    // static_cast checks nothing itself.
    auto* revolute = type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = type == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = type == e_wheelJoint ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* distance = type == e_distanceJoint ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    switch (code) {
    case 0: return joint->GetAnchorA().x / s;
    case 1: return joint->GetAnchorA().y / s;
    case 2: return joint->GetAnchorB().x / s;
    case 3: return joint->GetAnchorB().y / s;
    case 4: return joint->GetReactionForce(invDt).x;
    case 5: return joint->GetReactionForce(invDt).y;
    case 6: return joint->GetReactionTorque(invDt);
    case 7:
        return revolute    ? revolute->GetMotorSpeed()
               : prismatic ? prismatic->GetMotorSpeed()
               : wheel     ? wheel->GetMotorSpeed()
                           : 0.0f;
    case 8:
        return revolute              ? revolute->GetJointAngle()
               : type == e_weldJoint ? static_cast<b2WeldJoint*>(joint)->GetReferenceAngle()
                                     : 0.0f;
    case 9: return revolute ? revolute->GetMotorTorque(invDt) : wheel ? wheel->GetMotorTorque(invDt) : 0.0f;
    case 10: return revolute ? revolute->GetMaxMotorTorque() : wheel ? wheel->GetMaxMotorTorque() : 0.0f;
    case 11: return prismatic ? prismatic->GetJointTranslation() / s : wheel ? wheel->GetJointTranslation() / s : 0.0f;
    case 12: return prismatic ? prismatic->GetJointSpeed() : wheel ? wheel->GetJointLinearSpeed() : 0.0f;
    case 13: return prismatic ? prismatic->GetMotorForce(invDt) : 0.0f;
    case 14: return prismatic ? prismatic->GetMaxMotorForce() : 0.0f;
    // Ropes are distance joints as well, so the flag keeps them apart: a rope reads 0 here and
    // gives its length under code 22.
    case 15:
        if (distance && !record->rope)
            return distance->GetLength() / s;
        return type == e_pulleyJoint ? static_cast<b2PulleyJoint*>(joint)->GetLengthA() / s : 0.0f;
    case 16: return type == e_pulleyJoint ? static_cast<b2PulleyJoint*>(joint)->GetLengthB() / s : 0.0f;
    // Codes 17 and 18 answer from the record, because Box2D holds only the stiffness and damping
    // computed from these two.
    case 17: return ((distance && !record->rope) || wheel || type == e_weldJoint) ? record->dampingRatio : 0.0f;
    case 18: return ((distance && !record->rope) || wheel || type == e_weldJoint) ? record->frequency : 0.0f;
    case 19: return revolute ? revolute->GetLowerLimit() * 180.0f / kPi : 0.0f;
    case 20: return revolute ? revolute->GetUpperLimit() * 180.0f / kPi : 0.0f;
    case 21: return revolute ? (revolute->IsLimitEnabled() ? 1.0f : 0.0f) : 0.0f;
    case 22: return (distance && record->rope) ? distance->GetMaxLength() / s : 0.0f;
    case 23: return type == e_frictionJoint ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0.0f;
    case 24: return type == e_frictionJoint ? static_cast<b2FrictionJoint*>(joint)->GetMaxTorque() : 0.0f;
    default: return 0.0f;
    }
}

// Writes one value by its code. Codes with no case here, such as the anchors and reaction forces,
// can only be read, and a write to them does nothing. NaN and infinities are dropped first so that
// they cannot enter the simulation.
void PhysicsJoint_SetValue(PhysicsJoint* record, int32_t code, float value)
{
    if (!std::isfinite(value))
        return;
    b2Joint* joint = record->joint;
    const b2JointType type = joint->GetType();
    auto* revolute = type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = type == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = type == e_wheelJoint ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* distance = type == e_distanceJoint ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    // These are the types whose spring ApplyStiffness updates; for others codes 17 and 18 are
    // ignored.
    const bool springy = (distance && !record->rope) || wheel || type == e_weldJoint;
    switch (code) {
    case 7:
        if (revolute)
            revolute->SetMotorSpeed(value);
        else if (prismatic)
            prismatic->SetMotorSpeed(value);
        else if (wheel) {
            // Both bodies are woken even when the speed written equals the old one, so a sleeping
            // vehicle reacts to a repeated write.
            joint->GetBodyA()->SetAwake(true);
            joint->GetBodyB()->SetAwake(true);
            wheel->SetMotorSpeed(value);
        }
        break;
    case 10:
        if (value < 0.0f)
            value = 0.0f;
        if (revolute)
            revolute->SetMaxMotorTorque(value);
        else if (wheel)
            wheel->SetMaxMotorTorque(value);
        break;
    case 14:
        if (prismatic)
            prismatic->SetMaxMotorForce(value < 0.0f ? 0.0f : value);
        break;
    case 15:
        // The write takes world units as given.
        if (distance && !record->rope && value > 0.0f) {
            // The length must be set first: with a stiffness of 0, ApplyStiffness reads it back to
            // place the limits.
            distance->SetLength(value);
            ApplyStiffness(record);
        }
        break;
    case 17:
        if (springy && value >= 0.0f) {
            record->dampingRatio = value;
            ApplyStiffness(record);
        }
        break;
    case 18:
        // A frequency of 0 is accepted and takes the spring away; negative ones leave the record
        // untouched.
        if (springy && value >= 0.0f) {
            record->frequency = value;
            ApplyStiffness(record);
        }
        break;
    // Box2D requires the lower limit not to exceed the upper, so each write stops at the other
    // limit. To move a range of 0 to 45 degrees to 60 to 90, write the upper limit first; writing
    // 60 as the lower one first would leave it at 45.
    case 19:
        if (revolute)
            revolute->SetLimits(std::fmin(value * kPi / 180.0f, revolute->GetUpperLimit()), revolute->GetUpperLimit());
        break;
    case 20:
        if (revolute)
            revolute->SetLimits(revolute->GetLowerLimit(), std::fmax(value * kPi / 180.0f, revolute->GetLowerLimit()));
        break;
    case 21:
        if (revolute)
            revolute->EnableLimit(value > 0.5f);
        break;
    case 22:
        if (distance && record->rope && value > 0.0f) {
            distance->SetMaxLength(value);
            distance->SetLength(value);
        }
        break;
    case 23:
        if (type == e_frictionJoint && value >= 0.0f)
            static_cast<b2FrictionJoint*>(joint)->SetMaxForce(value);
        break;
    case 24:
        if (type == e_frictionJoint && value >= 0.0f)
            static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(value);
        break;
    default: break;
    }
}
