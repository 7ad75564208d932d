/*
 * Moves an instance one step towards a goal, and plans whole routes by running those same steps on
 * the real instance while recording where it lands. A linear step tests only the next place on the
 * straight line; a potential step tries directions fanning out from the goal direction and takes
 * the first one Motion_TryDirection accepts. The planners collect points in one shared buffer, put
 * the instance back, then copy the buffer into the path. That buffer and the step settings are
 * file-level state, so only one plan can be in progress at a time.
 */
#include "Motion/Motion_Potential.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Variable.h"
#include "Collision/Collision_Query.h"
#include "Instance/Instance.h"
#include "Path/Path_Class.h"
#include "Platform/MemoryManager.h"

namespace {

MotionPotentialSettings s_settings;

constexpr float kPlanSpeed = 100.0f;
// More steps in a row than this that leave a potential path's length unchanged end the plan.
constexpr int kMaxStandstills = 100;

// The points of a plan being made, kept between calls.
struct PlanBuffer
{
    PathPoint* points = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    float length = 0.0f; // of the straight open polyline through the points, summed as CPath does

    // Keeps the block and its capacity, so the next plan reuses the memory.
    void Reset() { count = 0, length = 0.0f; }
    // False when the plan is too long or no memory is left.
    bool Add(float x, float y)
    {
        if (count == capacity) {
            if (capacity >= kMotionMaxPathPoints)
                return false;
            // Doubling from 64 lands exactly on the limit of 1 << 20 points, and a capacity below
            // that limit cannot overflow when doubled.
            const int32_t grown = capacity == 0 ? 64 : std::min(capacity * 2, kMotionMaxPathPoints);
            // Held in a local until known to be non-null, so a failure leaves points and capacity
            // as they were.
            void* block = MM_REALLOC(points, static_cast<size_t>(grown) * sizeof(PathPoint));
            if (block == nullptr)
                return false;
            points = static_cast<PathPoint*>(block);
            capacity = grown;
        }
        if (count > 0) {
            const float dx = x - points[count - 1].x;
            const float dy = y - points[count - 1].y;
            length = length + std::sqrt(dx * dx + dy * dy);
        }
        points[count++] = {x, y, kPlanSpeed};
        return true;
    }
} s_plan;

float Distance(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

// Into [0, 360), 0 staying 0.
float WrapDegrees(float degrees)
{
    // fmod keeps the sign of its input, so -30 stays negative and becomes 330 below. 0 is raised
    // to 360 and brought back to 0 by the second loop, which also catches a tiny negative angle
    // whose sum rounds to 360.
    float a = std::fmod(degrees, 360.0f);
    while (a <= 0.0f)
        a += 360.0f;
    while (a >= 360.0f)
        a -= 360.0f;
    return a;
}

// Turns towards and moves onto (x, y); a place equal to the position keeps the direction (there
// is no way to go).
void MoveTo(CInstance* instance, float x, float y)
{
    if (x != instance->m_x || y != instance->m_y)
        instance->SetDirection(Motion_PointDirection(instance->m_x, instance->m_y, x, y));
    instance->SetPosition(x, y);
}

// Remembers an instance's position and direction and puts them back.
class PlanScope
{
public:
    explicit PlanScope(CInstance* instance)
        : m_instance(instance), m_x(instance->m_x), m_y(instance->m_y), m_direction(instance->m_direction)
    {
    }
    // Runs on every way out of the planning block, so an abandoned plan also restores the
    // instance.
    ~PlanScope()
    {
        m_instance->SetPosition(m_x, m_y);
        m_instance->SetDirection(m_direction);
    }
    PlanScope(const PlanScope&) = delete;
    PlanScope& operator=(const PlanScope&) = delete;

private:
    CInstance* m_instance;
    float m_x, m_y, m_direction;
};

// The plan becomes the path's points (straight, open).
void WritePlan(CPath* path)
{
    // Replaces whatever the path held. A plan that gave up is written too, with the points
    // gathered so far.
    path->Clear();
    path->SetKind(kPathStraight);
    path->SetClosed(false);
    path->AddPoints(s_plan.points, s_plan.count);
}

} // namespace

void Motion_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool onTheSpot)
{
    // std::max(1, NaN) keeps 1: a setting is never left unusable.
    s_settings.maxRotation = std::max(1.0f, maxRotation);
    s_settings.rotationStep = std::max(1.0f, rotationStep);
    // At 1 or more, the place looked at ahead is never nearer than the step itself.
    s_settings.lookAhead = std::max(1.0f, lookAhead);
    s_settings.onTheSpot = onTheSpot;
}

const MotionPotentialSettings& Motion_GetPotentialSettings() { return s_settings; }

void Motion_ResetPotentialSettings() { s_settings = MotionPotentialSettings{}; }

float Motion_PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    if (dx == 0.0f) {
        if (dy > 0.0f)
            return 270.0f;
        return dy < 0.0f ? 90.0f : 0.0f;
    }
    // atan2 sees y growing downward, so the sign is flipped: dx = 1, dy = 1 (down right) gives 45
    // and becomes 315, while dy = -1 gives -45 and becomes 45.
    const float a = std::atan2(dy, dx) * 180.0f / kInstancePi;
    if (a <= 0.0f)
        return 0.0f - a;
    const float direction = 360.0f - a;
    // A tiny positive angle rounds 360 - a to 360 itself.
    return direction >= 360.0f ? 0.0f : direction;
}

bool Motion_PlaceFreeFor(CInstance* instance, float x, float y, int32_t target, bool checkAll)
{
    // checkAll matters only for TARGET_ALL; other targets ignore it.
    if (target == TARGET_ALL)
        return checkAll ? Command_PlaceEmpty(instance, x, y, TARGET_ALL) : Command_PlaceFree(instance, x, y);
    return !Command_PlaceMeeting(instance, target, x, y);
}

bool Motion_LinearStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll)
{
    if (!std::isfinite(xGoal) || !std::isfinite(yGoal) || !std::isfinite(stepSize))
        return false;
    const float x = instance->m_x, y = instance->m_y;
    if (x == xGoal && y == yGoal)
        return true;
    const float distance = Distance(x, y, xGoal, yGoal);
    bool reached;
    float cx, cy;
    // From (0, 0) to (30, 40) the distance is 50: a step of 10 leads to (6, 8), a step of 50 or
    // more to the goal itself.
    if (stepSize >= distance) {
        reached = true;
        cx = xGoal;
        cy = yGoal;
    } else {
        reached = false;
        // The distance of two different points can still underflow to 0: stay then.
        cx = distance > 0.0f ? x + (xGoal - x) * stepSize / distance : x;
        cy = distance > 0.0f ? y + (yGoal - y) * stepSize / distance : y;
    }
    // A blocked place leaves the instance untouched and does not change the answer, so callers
    // detect a block by comparing positions.
    if (Motion_PlaceFreeFor(instance, cx, cy, target, checkAll))
        MoveTo(instance, cx, cy);
    return reached;
}

bool Motion_TryDirection(float degrees, CInstance* instance, float stepSize, int32_t target, bool checkAll)
{
    if (!std::isfinite(degrees))
        return false;
    const float a = WrapDegrees(degrees);
    const float current = WrapDegrees(instance->m_direction);
    float difference = std::fabs(current - a);
    // Takes the shorter way round: 350 against 10 differs by 340, which becomes 20.
    if (difference > 180.0f)
        difference = 360.0f - difference;
    if (difference > s_settings.maxRotation)
        return false;
    const float radians = a * kInstancePi / 180.0f;
    const float c = std::cos(radians), s = std::sin(radians);
    const float x = instance->m_x, y = instance->m_y;
    // Both this farther place and the landing place must be free, but nothing between them is
    // tested. The sine is subtracted because y grows downward.
    const float ahead = s_settings.lookAhead * stepSize;
    if (!Motion_PlaceFreeFor(instance, x + c * ahead, y - s * ahead, target, checkAll))
        return false;
    const float nx = x + c * stepSize, ny = y - s * stepSize;
    if (!Motion_PlaceFreeFor(instance, nx, ny, target, checkAll))
        return false;
    instance->SetDirection(degrees);
    instance->SetPosition(nx, ny);
    return true;
}

bool Motion_PotentialStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll)
{
    if (!std::isfinite(xGoal) || !std::isfinite(yGoal) || !std::isfinite(stepSize))
        return false;
    const float x = instance->m_x, y = instance->m_y;
    if (x == xGoal && y == yGoal)
        return true;
    // The last step goes straight to the goal, without the look-ahead or the rotation limit.
    if (stepSize >= Distance(x, y, xGoal, yGoal)) {
        if (Motion_PlaceFreeFor(instance, xGoal, yGoal, target, checkAll))
            MoveTo(instance, xGoal, yGoal);
        return true;
    }
    const float goalDirection = Motion_PointDirection(x, y, xGoal, yGoal);
    // The rotation step is at least 1, so at most 180 rounds of two tries.
    for (int k = 0;; ++k) {
        // With a rotation step of 10 the offsets run 0, 10, ... 170, the lower angle of each pair
        // first, so the smallest detour that works wins.
        const float r = static_cast<float>(k) * s_settings.rotationStep;
        if (!(r < 180.0f))
            break;
        if (Motion_TryDirection(goalDirection - r, instance, stepSize, target, checkAll))
            return false;
        // At r = 0 both sides are the same direction, which has just failed.
        if (k > 0 && Motion_TryDirection(goalDirection + r, instance, stepSize, target, checkAll))
            return false;
    }
    // Turning shifts which directions lie within maxRotation, so a later step may accept one
    // refused now.
    if (s_settings.onTheSpot)
        instance->SetDirection(instance->m_direction + s_settings.maxRotation);
    return false;
}

bool Motion_LinearPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, int32_t target,
                       bool checkAll)
{
    if (path == nullptr || !(stepSize > 0.0f) || !std::isfinite(stepSize) || !std::isfinite(xGoal) ||
        !std::isfinite(yGoal))
        return false;
    bool found = false;
    {
        PlanScope scope(instance);
        s_plan.Reset();
        if (s_plan.Add(instance->m_x, instance->m_y)) {
            for (;;) {
                const float x = instance->m_x, y = instance->m_y;
                if (Motion_LinearStep(instance, xGoal, yGoal, stepSize, target, checkAll)) {
                    found = s_plan.Add(xGoal, yGoal);
                    break;
                }
                // No movement means the next step would compute the same blocked place again,
                // forever.
                if (instance->m_x == x && instance->m_y == y)
                    break;
                if (!s_plan.Add(instance->m_x, instance->m_y))
                    break;
            }
        }
    }
    WritePlan(path);
    return found;
}

bool Motion_PotentialPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, float factor,
                          int32_t target, bool checkAll)
{
    // The negated comparisons also reject NaN, and returning here leaves the path untouched.
    if (path == nullptr || !(factor >= 1.0f) || !(stepSize > 0.0f) || !std::isfinite(stepSize) ||
        !std::isfinite(factor) || !std::isfinite(xGoal) || !std::isfinite(yGoal))
        return false;
    bool found = false;
    {
        PlanScope scope(instance);
        // Measured before any step moves the instance: a distance of 100 with factor 4 allows a
        // length of 400.
        const float limit = Distance(instance->m_x, instance->m_y, xGoal, yGoal) * factor;
        s_plan.Reset();
        if (s_plan.Add(instance->m_x, instance->m_y)) {
            float previous = s_plan.length;
            int standstills = 0;
            for (;;) {
                if (Motion_PotentialStep(instance, xGoal, yGoal, stepSize, target, checkAll)) {
                    found = s_plan.Add(xGoal, yGoal);
                    break;
                }
                // The point that exceeds the limit has already been added and stays in the plan.
                if (!s_plan.Add(instance->m_x, instance->m_y) || s_plan.length > limit)
                    break;
                // A step that only turns repeats the last point and adds no length; any
                // lengthening restarts the count.
                if (s_plan.length == previous) {
                    if (++standstills > kMaxStandstills)
                        break;
                } else {
                    standstills = 0;
                }
                previous = s_plan.length;
            }
        }
    }
    WritePlan(path);
    return found;
}

void Motion_FreePlannerBuffers()
{
    MM_FREE(s_plan.points);
    // Clears the pointer and capacity too, so a later plan allocates afresh instead of writing to
    // freed memory.
    s_plan = PlanBuffer{};
}
