// Instance motion: friction, gravity, motion_add, path following and the movement pass of the
// game step. Every angle turns into radians in single precision (kInstancePi); the rules that
// keep hspeed/vspeed and direction/speed in step are Instance_DirectionFromSpeeds and
// Instance_SpeedsFromDirection (Instance.cpp).

#include <cmath>

#include "Instance/Instance.h"
#include "Instance/Instance_PathState.h"
#include "Object/Object_Events.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"

namespace {

constexpr int32_t kEventOtherEndOfPath = 8;

float Radians(float degrees) { return degrees * kInstancePi / 180.0f; }

// The path's point at a position relative to its first point.
void PathOffset(const CPath* path, double position, double* x, double* y)
{
    // GetPosition also yields the speed at the point, which is not needed here and is dropped.
    double px = 0.0, py = 0.0, speed = 0.0;
    path->GetPosition(position, &px, &py, &speed);
    *x = px - path->GetX(0.0);
    *y = py - path->GetY(0.0);
}

} // namespace

// Friction changes m_speed and derives the components from it; gravity changes the components and
// derives direction and speed from them. Friction goes first so that gravity adds to components
// that already hold the slowed speed.
void CInstance::ApplyFriction()
{
    if (m_friction != 0.0f) {
        float speed = m_speed;
        if (speed > 0.0f) {
            // Friction pulls towards 0 and stops there: speed 3 with friction 5 gives 0, not -2. A
            // negative friction speeds the instance up instead, 2 with friction -1 giving 3.
            const float slowed = speed - m_friction;
            if (slowed < 0.0f)
                speed = 0.0f;
            else if (slowed != speed)
                speed = slowed;
        } else {
            // A negative speed rises towards 0, so -3 with friction 1 gives -2. A speed of exactly
            // 0 also comes here and stays 0, so friction cannot set a resting instance moving.
            const float slowed = speed + m_friction;
            if (speed < 0.0f && slowed > 0.0f)
                speed = 0.0f;
            else if (speed != 0.0f && slowed != speed)
                speed = slowed;
        }
        if (speed != m_speed) {
            m_speed = speed;
            Instance_SpeedsFromDirection(this);
        }
    }
    if (m_gravity != 0.0f) {
        const double radians = Radians(m_gravityDirection);
        m_hspeed += static_cast<float>(std::cos(radians) * m_gravity);
        // The sine is subtracted because y grows downwards: at direction 270 it is -1, so a
        // gravity of 1 adds 1 to vspeed and the instance falls.
        m_vspeed -= static_cast<float>(std::sin(radians) * m_gravity);
        Instance_DirectionFromSpeeds(this);
    }
}

void CInstance::AddMotion(float direction, float speed)
{
    const double radians = Radians(direction);
    m_hspeed += static_cast<float>(std::cos(radians) * speed);
    m_vspeed -= static_cast<float>(std::sin(radians) * speed);
    Instance_DirectionFromSpeeds(this);
}

// Sets up the path state that AdvancePath then steps through. A refused path leaves pathIndex at
// -1, which means no path. SetPathIndex comes before m_pathState is read, because the record may
// not exist until a path field is written.
void CInstance::StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction)
{
    SetPathIndex(path);
    InstancePathTimelineState* state = m_pathState;
    if (path < 0 || state == nullptr)
        return;
    const CPath* record = Path_FindByIndex(path);
    // The negated test also refuses a NaN length; AdvancePath divides by the length.
    if (record == nullptr || !(record->GetLength() > 0.0f)) {
        state->pathIndex = -1;
        return;
    }
    state->pathSpeed = speed;
    // A path run backwards starts from its far end, at position 1, and counts down to 0.
    const float position = speed >= 0.0f ? 0.0f : 1.0f;
    state->pathPosition = position;
    state->pathPositionPrevious = position;
    state->pathScale = scale;
    // A scale of 0 would divide the step by 0, so it is refused with the negative ones.
    if (!(scale > 0.0f)) {
        state->pathIndex = -1;
        return;
    }
    state->pathOrientation = orientation;
    state->pathEndAction = endAction;
    // A relative path takes the instance's present place as the place of its first point; nothing
    // moves until AdvancePath runs.
    if (relative) {
        state->pathXStart = m_x;
        state->pathYStart = m_y;
        return;
    }
    // An absolute path puts the instance at the end it starts from, but the stored origin is the
    // first point in both directions, because AdvancePath adds offsets measured from that point.
    const double at = speed < 0.0f ? 1.0 : 0.0;
    SetPosition(static_cast<float>(record->GetX(at)), static_cast<float>(record->GetY(at)));
    state->pathXStart = static_cast<float>(record->GetX(0.0));
    state->pathYStart = static_cast<float>(record->GetY(0.0));
}

// Moves the position along the path, applies the end action, then places the instance at the
// resulting point. True means that an end was reached with a nonzero path speed, on which
// Motion_StepInstances raises the end of path event.
bool CInstance::AdvancePath()
{
    InstancePathTimelineState* state = m_pathState;
    if (state == nullptr)
        return false;
    const CPath* path = Path_FindByIndex(state->pathIndex);
    if (path == nullptr)
        return false;
    const double length = path->GetLength();
    // A scale of 0 or below (written by a script) is never divided by: the instance stays.
    if (!(length > 0.0) || !(state->pathScale > 0.0f))
        return false;

    const double orientation = Radians(state->pathOrientation);
    const double c = std::cos(orientation);
    const double s = std::sin(orientation);
    const double scale = state->pathScale;

    double px = 0.0, py = 0.0, pointSpeed = 100.0;
    path->GetPosition(state->pathPosition, &px, &py, &pointSpeed);
    // The point speed is a percentage and the scaled length turns distance into a fraction: path
    // speed 4 at 100 on a length of 200 adds 0.02, and at scale 2 only 0.01, so the pace on screen
    // does not change with scale.
    double position = state->pathPosition + (state->pathSpeed * pointSpeed / (scale * 100.0)) / length;
    if (std::isnan(position))
        return false;
    // The end handling below works on the local value, which may lie outside 0..1, so the
    // overshoot is not lost.
    SetPathPosition(static_cast<float>(position));

    bool reachedEnd = false;
    if (!(position > 0.0 && position < 1.0)) {
        const float speed = state->pathSpeed;
        reachedEnd = speed != 0.0f;
        // Landing exactly on an end counts only when moving towards it; otherwise an instance
        // resting at 0 with path speed 0 would be taken as finished.
        const bool atStart = position < 0.0 || (position == 0.0 && speed < 0.0f);
        const bool atEnd = position > 1.0 || (position == 1.0 && speed > 0.0f);
        switch (state->pathEndAction) {
        case PATH_END_STOP:
            if (atStart || atEnd) {
                position = atStart ? 0.0 : 1.0;
                // The path pointer found above still serves the final placement below, so the
                // instance lands exactly on the end.
                state->pathIndex = -1;
            }
            break;
        case PATH_END_RESTART:
            // The overshoot carries into the next lap: 1.03 becomes 0.03, and -0.03 becomes 0.97.
            if (atStart)
                position += 1.0;
            else if (atEnd)
                position -= 1.0;
            break;
        case PATH_END_CONTINUE: {
            const double dx = path->GetX(1.0) - path->GetX(0.0);
            const double dy = path->GetY(1.0) - path->GetY(0.0);
            // The vector from first to last point, turned and scaled like the targets below.
            // Adding it to the origin starts the next lap where this one ended: with a path 100
            // wide, no turn and scale 1, an origin x of 50 becomes 150.
            const double shiftX = (s * dy + c * dx) * scale;
            const double shiftY = (c * dy - s * dx) * scale;
            if (atStart) {
                position += 1.0;
                state->pathXStart = static_cast<float>(state->pathXStart - shiftX);
                state->pathYStart = static_cast<float>(state->pathYStart - shiftY);
            } else if (atEnd) {
                position -= 1.0;
                state->pathXStart = static_cast<float>(state->pathXStart + shiftX);
                state->pathYStart = static_cast<float>(state->pathYStart + shiftY);
            }
            break;
        }
        case PATH_END_REVERSE:
            if (atStart) {
                // The overshoot is mirrored back, -0.03 to 0.03 here and 1.03 to 0.97 at the far
                // end, and the sign of the speed is set to lead away from the end.
                position = -position;
                state->pathSpeed = std::fabs(speed);
            } else if (atEnd) {
                position = 2.0 - position;
                state->pathSpeed = -std::fabs(speed);
            }
            break;
        default:
            position = 1.0;
            state->pathIndex = -1;
            break;
        }
        SetPathPosition(static_cast<float>(position));
    }

    PathOffset(path, state->pathPosition, &px, &py);
    // Turns the offset counterclockwise on screen: at orientation 90 and scale 1, offset (10, 0)
    // becomes (0, -10), which is upwards.
    const auto targetX = static_cast<float>(state->pathXStart + (s * py + c * px) * scale);
    const auto targetY = static_cast<float>(state->pathYStart + (c * py - s * px) * scale);
    // The components point along the path for one moment, so direction follows it; the speed
    // itself stays 0 because the path moves the instance.
    SetHSpeed(targetX - m_x);
    SetVSpeed(targetY - m_y);
    // Without this, Motion_StepInstances would add the same displacement again through hspeed and
    // vspeed.
    if (m_speed != 0.0f) {
        m_speed = 0.0f;
        Instance_SpeedsFromDirection(this);
    }
    SetPosition(targetX, targetY);
    return reachedEnd;
}

void Motion_StepInstances(CRoom* room)
{
    if (room == nullptr)
        return;
    // Taken before the walk, so an instance created during it with a later serial can be moved but
    // gets no end of path event in this pass.
    const uint64_t mark = Instance_TakePassMark();
    for (CInstance* instance = room->m_active.head; instance != nullptr;) {
        // Read first, because the event run below may change the instance's links.
        CInstance* next = instance->m_roomNext;
        Instance_PrefetchStep(instance, next);
        if (instance->IsLive()) {
            instance->ApplyFriction();
            if (instance->AdvancePath() && instance->m_creationSerial <= mark)
                Event_PerformForInstance(instance, instance, EVENT_OTHER, kEventOtherEndOfPath);
            // Added after the event, so speeds that its code sets already count in this step.
            instance->SetPosition(instance->m_x + instance->m_hspeed, instance->m_y + instance->m_vspeed);
        }
        instance = next;
    }
}
