#pragma once
// Touch tracking and gestures. Every mouse device whose button 1 is down counts as a finger.
// Once per step (from the mouse pass) each finger is tracked as a touch with a short history,
// recognisers classify what the fingers do, and the gesture events they raise (event type 13)
// are delivered: kind k to the instances under the gesture that have (13, k), then as the global
// event (13, 64 + k) to every instance whose object has it. Each event carries a ds_map that
// the event code reads as event_data; the map lives until the next gesture step.
//
// Kinds: 0 tap, 1 double tap, 2 drag start, 3 dragging, 4 drag end, 5 flick, 6 pinch start,
// 7 pinch in, 8 pinch out, 9 pinch end, 10 rotate start, 11 rotating, 12 rotate end.
//
// Only games of header major version 2 and above have gestures, and the step runs only while
// some object has a gesture event (decided on the first step and kept for the run).
//
// Main thread only.

#include <cstdint>
#include <vector>

constexpr int kGestureKindCount = 13;
constexpr int kGestureGlobalBase = 64;

// kind, or 64 + kind for the global form; -1 for a kind outside 0-12.
int Gesture_EventSubNumber(int kind, bool global);

// The per-step gesture pass (the mouse pass calls it).
void Gesture_Step();
// The step at an explicit clock reading in microseconds (tests drive the clock).
void Gesture_StepAt(int64_t now);
// Every recogniser, touch and waiting event (with its map) deleted; the listener check and the
// settings back to their start (shutdown and restart).
void Gesture_ClearAll();

// Settings; times in microseconds, distances in inches, speeds in inches per second, angles in
// degrees.
struct GestureSettings
{
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;
    float pinchAngleAway = 45.0f;
    float pinchOppositeAngle = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
GestureSettings& Gesture_Settings();

// The kinds of the events the last step raised, in order, and the map of each (-1 without the
// map services); tests read them without a game.
struct GestureRaised
{
    int kind;
    int32_t map;
};
std::vector<GestureRaised> Gesture_LastRaised();

// The 22 gesture_ built-ins (registered for games of major version 2 and above).
void Gesture_RegisterBuiltins();
