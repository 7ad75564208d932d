#pragma once
// Linear and potential-field stepping (the mp_linear_* and mp_potential_* built-ins): one step of
// an instance towards a goal, straight or steering around obstacles by trying directions on
// either side of the goal direction, and the path forms that plan a whole route by repeating
// those steps on the instance, recording its positions in a path and putting it back where it
// started.
//
// Places are tested against a target: -3 (every instance) tests for no solid instance, or for no
// instance at all with `checkAll`; any other target tests that no instance of it is met.
// Positions, distances and angles are single precision; directions are degrees, counter-clockwise
// on screen with y growing downward. Main thread only.

#include <cstdint>

class CInstance;
class CPath;

// The potential settings, one set for the whole program.
struct MotionPotentialSettings
{
    float maxRotation = 30.0f;  // largest change of direction in one step, degrees
    float rotationStep = 10.0f; // angle added on each side per try, degrees
    float lookAhead = 3.0f;     // the place lookAhead x step size ahead must be free too
    bool onTheSpot = true;      // when no direction works, turn by maxRotation without moving
};

// mp_potential_settings: max(1, ...) of the three numbers, and the flag.
void Motion_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool onTheSpot);
const MotionPotentialSettings& Motion_GetPotentialSettings();
// Back to the defaults (start of a run).
void Motion_ResetPotentialSettings();

// The direction from (x1, y1) to (x2, y2) in [0, 360); 0 when the points are the same.
float Motion_PointDirection(float x1, float y1, float x2, float y2);

// True when the instance placed at (x, y) meets nothing the target and checkAll rule out.
bool Motion_PlaceFreeFor(CInstance* instance, float x, float y, int32_t target, bool checkAll);

// One straight step of at most `stepSize` towards the goal, made only when the place is free.
// True when the goal is within the step (also when the goal itself is blocked and the instance
// stays). A goal or step size that is not a finite number moves nothing and answers false.
bool Motion_LinearStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll);
// One potential-field step; true when the goal is within the step (moving there when it is
// free). Non-finite input moves nothing and answers false.
bool Motion_PotentialStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll);
// One try of direction `degrees` (see Motion_PotentialStep); true when the instance moved.
bool Motion_TryDirection(float degrees, CInstance* instance, float stepSize, int32_t target, bool checkAll);

// Most points a planned path may get; a longer plan answers false (with the points so far).
inline constexpr int32_t kMotionMaxPathPoints = 1 << 20;

// Plans by linear steps: the path becomes straight and open and holds the start, every place
// reached and, on success, the goal (speed 100 each). False without a path, for a step size that
// is not above 0 (the path is then untouched), or when a step cannot move. The instance ends
// where it started, with its direction.
bool Motion_LinearPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, int32_t target,
                       bool checkAll);
// Plans by potential steps, the same way; gives up once the path is longer than `factor` x the
// straight distance, or after more than 100 steps in a row that do not lengthen it. False
// without a path, for a factor below 1 or a step size not above 0 (path untouched).
bool Motion_PotentialPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, float factor,
                          int32_t target, bool checkAll);

// Frees the buffer the planners keep between calls (shutdown).
void Motion_FreePlannerBuffers();
