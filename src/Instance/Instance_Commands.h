#pragma once
// The command layer behind the game built-ins: creating, copying, destroying and changing
// instances, counting and finding them, room changes, ending and restarting the game, and the
// movement commands that step the calling instance against the placement queries.
//
// Targets are InstanceTarget numbers: -1 self, -2 other, -3 all, -4 noone, an instance id
// (100000 and above) or an object index, which names the object's instances and those of its
// descendants. Every command works on the current room. Main thread only.

#include <cstdint>

#include "Code/RValue.h"

class CInstance;
class ZVObjectBase;

// The room changes the game step acts on (besides a room index and kRoomChangeNone).
constexpr int32_t kRoomChangeGameEnd = -100;
constexpr int32_t kRoomChangeRestart = -200;
constexpr int32_t kRoomChangeQuit = -400;

// ---- Creating, copying, destroying and changing ------------------------------------------------

// A new instance of the object at the depth (or on the layer) of the current room. An owner
// marks it as made by that sequence; with performEvents its pre-create and create events run.
// Null when the object does not exist (a run-time error), the layer does not exist or there
// is no current room.
CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth, ZVObjectBase* owner,
                                       bool performEvents);
CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, ZVObjectBase* owner,
                                       bool performEvents);
CInstance* Command_InstanceCreateLayerNamed(int32_t objectIndex, float x, float y, const char* layerName,
                                            ZVObjectBase* owner, bool performEvents);
// instance_copy: a copy of the source with the next id, added to the current room; null
// without a current room.
CInstance* Command_InstanceCopy(CInstance* source, bool performEvents);

// Destroys one instance: destroy and clean-up events, then the destroyed flag. An instance
// already being destroyed is left alone; anything that is not an instance is an error.
void Instance_DestroyWithEvents(ZVObjectBase* instance);
// Destroys every live instance the target names (without events: the clean-up event only).
void Instance_Destroy(CInstance* self, CInstance* other, int32_t target, bool performEvents);
// The compiled game's instance_destroy: target -1 and events on unless the arguments say else.
void Instance_DestroyDirect(CInstance* self, CInstance* other, int32_t argc, RValue* args);

void Command_InstanceChange(ZVObjectBase* instance, int32_t objectIndex, bool performEvents);
// Every live instance of the active list whose shape holds the point changes / is destroyed.
void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents);
void Command_PositionDestroy(float x, float y);

// ---- Counting and finding -----------------------------------------------------------------------

int32_t Instance_Count(int32_t target);
bool Instance_Exists(CInstance* self, CInstance* other, int32_t target);
// -1 and -2 test self and other directly; other targets answer Instance_Count.
int32_t Instance_ExistsDirect(CInstance* self, CInstance* other, int32_t target);
// instance_number as compiled code calls it: self (-1) and other (-2) count 1 when live, any other
// target answers Instance_Count.
int32_t Instance_NumberDirect(CInstance* self, CInstance* other, int32_t target);
// The n-th live instance of the target (from 0), or null.
CInstance* Instance_Find(CInstance* self, CInstance* other, int32_t target, int32_t n);
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);

// ---- Rooms and the game -------------------------------------------------------------------------

void Room_GotoNext();
void Room_GotoPrevious();
void Room_Restart();
// Runs the game-end code list once, then requests the end of the game.
void Game_End();
void Game_Restart();
void Game_EndDirect(int32_t argc, RValue* args);
void Game_RestartDirect();
// Whether a restart asked for by the debugger link is pending (Game_End then does nothing), and
// the queue of debugger messages; installed by the debugger link (none: no restart is pending
// and no message is queued).
struct GameDebuggerHooks
{
    bool (*restartPending)();
    void (*postMessage)(const char* text, int32_t category);
};
void Game_SetDebuggerHooks(const GameDebuggerHooks& hooks);
// Queues a message for the debugger link (nothing without one).
void Game_PostDebuggerMessage(const char* text, int32_t category);
// Text followed by the number in decimal, in one shared buffer (valid until the next call).
const char* Command_FormatMessage(const char* text, int32_t number);

// ---- Movement -----------------------------------------------------------------------------------

// The placement test of the solid and all forms.
enum class MoveAgainst
{
    Solid,
    All,
};
void Command_MoveContact(ZVObjectBase* self, float direction, float maxDistance, MoveAgainst against);
void Command_MoveOutside(ZVObjectBase* self, float direction, float maxDistance, MoveAgainst against);
void Command_MoveBounce(ZVObjectBase* self, bool advanced, MoveAgainst against);
void Command_MoveSnap(ZVObjectBase* self, float hsnap, float vsnap);
void Command_MoveTowardsPoint(ZVObjectBase* self, float x, float y, float speed);
void Command_MoveRandom(ZVObjectBase* self, float hsnap, float vsnap);
void Command_MoveWrap(ZVObjectBase* self, bool horizontal, bool vertical, float margin);
bool Command_PlaceSnapped(ZVObjectBase* self, double hsnap, double vsnap);
double Command_DistanceToPoint(ZVObjectBase* self, double x, double y);
double Command_DistanceToObject(CInstance* self, CInstance* other, int32_t target);

// ---- Geometry tests -----------------------------------------------------------------------------

bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2);
bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
bool Geometry_PointInCircle(float px, float py, float cx, float cy, float radius);
// 0 apart, 1 the source wholly inside, 2 overlapping or touching otherwise.
int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                      float dy2);
int32_t Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                     float x3, float y3);
int32_t Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius);
