#pragma once
// The game step and room switching.
//
// DoAStep is one tick of the game world: a fixed sequence of passes (input latch, animation and
// layers, begin step, timelines, alarms, keyboard, joystick and mouse events, step, motion,
// "other" events, asynchronous events, collisions, end step, drawing, background scrolling and a
// collector slice). After most passes a checkpoint applies the deferred instance-list changes
// (UpdateActiveLists) and ends the step early when a room change is pending (g_RoomChangeCode).
//
// Room switching: Run_Start / Run_StartGame start the game in the first room of the room order;
// Run_SwitchRoom leaves the current room (room-end events, persistent instances carried, a
// persistent room kept in the live-room table) and enters another (a kept room resumes, any
// other is built from its asset with pre-create, create and creation code, then the room's
// creation code and room-start events). Run_EndGame ends a game that was started.
//
// The frame loop calls DoAStep once per frame and then Run_ActOnRoomChange, which carries out
// the pending room change and says whether the game goes on.
//
// Passes owned by other subsystems (sequences, particles, physics, networking, room drawing,
// saved-game loading, extensions, audio) are reached through RunStepHooks, which those
// subsystems install at the runner's start-up; a test that starts only part of the engine
// leaves the others unset, and their passes then do nothing.
//
// Main thread only.

#include <cstdint>

class CInstance;
class CRoom;

// ---- The game step ------------------------------------------------------------------------------

void DoAStep();
// kind 1 begin step, 0 step, 2 end step: event (3, kind) for every listening instance.
void HandleStep(int32_t kind);
void HandleAlarm();
void HandleOther();
// Friction, gravity, paths and speeds (or the room's physics world); true when a physics world
// was stepped (the collision-event pass is then skipped).
bool HandleInstanceMovement(bool anyOnPath);
// image_index advances by the image speed; animation end when it wraps.
void Run_AdvanceImage(CInstance* instance);

// The step counter (Run_GetStepCounter) is run state: Support/Support_Frame.h.
// The start time of the last step, for delta_time: the next step measures from now.
void Run_ResetStepClock();

// ---- Subsystems outside this build ---------------------------------------------------------------

struct RunStepHooks
{
    // The game window is the active window (freeze-while-inactive); null: it is.
    bool (*windowActive)();
    // A queued saved-game load is applied at the start of the step.
    void (*applyPendingLoad)();
    // The pause event service, after the input latch.
    void (*pauseService)();
    // Networking and Steam callbacks.
    void (*networkService)();
    // Sequences: step events of kind 1, 0, 2 broadcast to the room's sequences; the per-step
    // advance; delivery of the broadcast messages raised meanwhile.
    void (*sequenceBroadcast)(CRoom* room, int32_t kind);
    void (*sequenceUpdate)(CRoom* room);
    void (*sequenceMessages)();
    // The image advance of an instance whose sprite plays through a sequence of its own; false
    // when the sprite has none (the plain advance then runs). Asked only for sprites that carry
    // a sequence block.
    bool (*advanceSequenceSprite)(CInstance* instance);
    // Steps the room's physics world; false when the room has none (motion then runs here).
    bool (*physicsStep)(CRoom* room, bool anyOnPath);
    // Particle systems: the per-step update, and destruction of the systems queued for it.
    void (*particlesUpdate)();
    void (*destroyPendingParticles)();
    // Draws the room when drawing is enabled.
    void (*drawRoom)();
    // The extensions' initialisation at game start and finalisation at game end (false: failed).
    bool (*extensionsInit)();
    bool (*extensionsFinal)();
    // Audio: every sound stopped at game end.
    void (*stopAllSounds)();
    // The layers' particle systems attached at room start / taken off at room end.
    void (*attachLayerParticles)(CRoom* room);
    void (*detachLayerParticles)(CRoom* room);
};
void Run_SetStepHooks(const RunStepHooks& hooks);
const RunStepHooks& Run_GetStepHooks();

// The draw flag (g_DrawEnabled) is room state: Room/Room_State.h.

// ---- Room switching, game start and game end ------------------------------------------------------

// Preparation succeeded: the game starts (once) and the step clock is reset.
void Run_Start();
// Starts (or restarts) the game in the first room of the room order. False when it could not
// start: an empty room order ("No rooms to start the game with" on the debug console), or the
// extensions refused; the running flag is then off.
bool Run_StartGame();
void Run_StartRoom(int32_t index, bool gameStart);
void Run_EndRoom(bool endingGame);
void Run_SwitchRoom(int32_t index);
// Ends the game: room end with game-end events, every live room freed. Nothing when no game was
// started (a failed start has nothing to end).
void Run_EndGame();
// A game still running when the process shuts down (-headless runs no frames): its rooms and
// instances are freed without any event. Nothing when no game was started.
void Run_DiscardGame();
bool Run_GameStarted();
void Run_SetCurrentRoom(CRoom* room);
// The live room kept for the index (a persistent room that was left, or the current room), or
// null.
CRoom* Run_GetLiveRoom(int32_t index);
// The live-room table's length.
int32_t Run_GetLiveRoomCount();
// Saved games: every live room goes with its instances and layers, without any event (carried
// instances too); the table then takes the `count` given rooms (null for an empty slot; the
// table owns them from now on). No room is current afterwards.
void Run_ReplaceLiveRooms(CRoom* const* rooms, int32_t count);

// After a frame: acts on g_RoomChangeCode. -1: nothing; a room index: Run_SwitchRoom; -100 and
// -400: the running flag goes off; -200: Run_EndGame then Run_StartGame. False when the game
// does not go on.
bool Run_ActOnRoomChange();

// ---- Deferred instance-list changes -----------------------------------------------------------------

// Applies, in order, activation changes, object changes, depth changes and particle-system
// destruction, each only when its list is not empty.
void UpdateActiveLists();
void Run_ApplyActivationChanges();
void Run_ApplyObjectChanges();
void Run_ApplyDepthChanges();
void Run_DestroyPendingParticles();

// ---- Carried instances ------------------------------------------------------------------------------

int32_t Run_CarriedCount();
CInstance* Run_CarriedAt(int32_t index);
// Destroys what is left on the carried list (shutdown) and empties it.
void Run_FreeCarriedInstances();
