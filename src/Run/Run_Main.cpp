// The game step, room switching, game start and game end.

#include "Run/Run_Main.h"

#include <cmath>
#include <cstring>

#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Overlay.h"
#include "Code/Object_Kinds.h"
#include "Collision/Collision_Geometry.h"
#include "Collision/Collision_Tree.h"
#include "Support/Profiler.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Text.h"
#include "IO/Gamepad.h"
#include "IO/Highscore.h"
#include "IO/IO_Events.h"
#include "IO/IO_Main.h"
#include "IO/IO_VirtualKeys.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Object/Object_Listeners.h"
#include "Option/Option_Chunk.h"
#include "Platform/MemoryManager.h"
#include "Platform/cARRAY_STRUCTURE.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Instance/Instance_Commands.h"
#include "Base/CommandLine.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Instance/Instance_DepthChanges.h"
#include "Code/Async_Queue.h"
#include "Run/Run_SaveGame.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// Run_SetStepHooks replaces the whole struct, and the code tests a pointer before calling it, so a
// subsystem without a hook is passed over. InstallRoomServices fills in drawRoom and
// applyPendingLoad when a game starts, so a struct set after that must bring both itself.
RunStepHooks s_hooks{};

// Clock reading in microseconds, taken at the start of the latest step or by Run_ResetStepClock;
// DoAStep subtracts it to get g_StepDeltaTime.
int64_t s_lastStepStart = 0;
// True from Run_StartGame until the game is ended or discarded. Run_EndGame and Run_DiscardGame do
// nothing while it is false, and clear it before their own work.
bool s_started = false;

// The live-room table: the live room of a persistent room that was left (and of the current
// room), by room index.
cARRAY_STRUCTURE<CRoom*> s_liveRooms;
// Slots below this count are either null or a room the table owns. A slot is null when its room
// has not been entered, or when the room was not persistent and has been left.
int32_t s_liveCount = 0;

// Persistent instances on their way to the next room, with their layers' names (owned copies,
// null for dynamic layers).
cARRAY_STRUCTURE<CInstance*> s_carried;
cARRAY_STRUCTURE<char*> s_carriedLayers;
// Entries in use. The two arrays grow together in larger blocks, so their Length() is a capacity
// and must not be used as the loop limit.
int32_t s_carriedCount = 0;

constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;
constexpr int32_t kOtherAnimationEnd = 7;
constexpr int32_t kOtherOutsideRoom = 0;
constexpr int32_t kOtherBoundary = 1;
constexpr int32_t kOtherOutsideView = 40;
// The view's index is added to these two bases: view 2 raises event 42 for being outside it and 52
// for crossing its boundary.
constexpr int32_t kOtherBoundaryView = 50;

// The profiler section around a pass.
class SectionScope
{
public:
    explicit SectionScope(ProfilerSection section) : m_on(g_ProfilerRunning)
    {
        // The profiler's state is read once, in the constructor, so that the push and the pop stay
        // paired even if profiling is switched on or off while the scope is open.
        if (m_on)
            g_Profiler.Push(ProfilerKind_Section, section);
    }
    ~SectionScope()
    {
        if (m_on)
            Profiler_EndScope();
    }
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;

private:
    bool m_on;
};

// Applies the deferred list changes; true when the step must end (a room change is pending).
bool Checkpoint()
{
    // The changes are applied before the code is read, so what a pass queued still takes effect
    // when the same pass also asked for a room change.
    UpdateActiveLists();
    return g_RoomChangeCode != kRoomChangeNone;
}

void RemoveDestroyed()
{
    if (g_CurrentRoom != nullptr)
        g_CurrentRoom->RemoveDestroyedInstances();
}

// The queued changes are used up first: the depth-change list holds plain instance pointers, which
// must not be followed after their instances have been removed.
void ListsChangedAndRemove()
{
    UpdateActiveLists();
    RemoveDestroyed();
}

bool RoomIsPersistent(const CRoom* room) { return room != nullptr && room->m_persistent; }
int32_t CurrentRoomChangeCode() { return g_RoomChangeCode; }

// The collector's extra roots while the game runs: the layers' and the cameras' script instances,
// and the global-variables object, which holds the container of every other root (a full
// collection would otherwise sweep it with everything it holds).
int32_t ExtraRoots(ZVObjectBase** out, int32_t max)
{
    // Null roots are skipped and at most max entries are written; the return value is the number
    // written, not the number of candidates.
    int32_t count = 0;
    for (ZVObjectBase* root : {static_cast<ZVObjectBase*>(g_LayerScriptInstance),
                               static_cast<ZVObjectBase*>(g_CameraManager.GetScriptInstance()), g_GlobalVariables}) {
        if (root != nullptr && count < max)
            out[count++] = root;
    }
    return count;
}

void InstallRoomServices()
{
    GC_SetExtraRootSource(ExtraRoots);
    Event_SetRoomPersistentQuery(RoomIsPersistent);
    Script_SetRoomChangeQuery(CurrentRoomChangeCode);
    Room_SetCollisionTreeHooks(
        {CollisionTree_AddInstance, CollisionTree_RemoveInstance, CollisionTree_Reset, CollisionTree_Rebuild});
    // Room drawing is part of the build: the step draws the room unless a test put its own hook in.
    if (s_hooks.drawRoom == nullptr)
        s_hooks.drawRoom = DrawRoom;
    RoomDraw_InstallRendererHooks();
    // Set without a test, unlike drawRoom, so it replaces a hook given earlier. DoAStep calls it
    // before input and before the passes, when nothing is walking the room's instance lists.
    s_hooks.applyPendingLoad = [] { GameLoad_Perform(); };
}

// ---- Live-room table ------------------------------------------------------------------------------

bool GrowLiveRooms(int32_t count)
{
    // The table never shrinks here. New slots are set to null before the count is raised: growing
    // from 3 to 5 clears slots 3 and 4 and leaves the rooms in slots 0 to 2 alone.
    if (count <= s_liveCount)
        return true;
    if (!s_liveRooms.SetLength(count))
        return false;
    for (int32_t i = s_liveCount; i < count; ++i)
        s_liveRooms[i] = nullptr;
    s_liveCount = count;
    return true;
}

void FreeLiveRooms()
{
    for (int32_t i = 0; i < s_liveCount; ++i) {
        CRoom* room = s_liveRooms[i];
        // The slot is emptied before the teardown, so that Run_GetLiveRoom cannot hand out a room
        // that is being taken apart.
        s_liveRooms[i] = nullptr;
        if (room == nullptr)
            continue;
        Room_TearDownAllElements(room);
        room->Clear();
        delete room;
    }
    s_liveRooms.SetLength(0);
    s_liveCount = 0;
    g_CurrentRoom = nullptr;
}

// ---- Carried instances ----------------------------------------------------------------------------

void ClearCarried()
{
    // The list owns just the layer names. The instances are left alone: by now they belong to the
    // room they joined, or Run_FreeCarriedInstances has already dealt with them.
    for (int32_t i = 0; i < s_carriedCount; ++i)
        MM_FREE(s_carriedLayers[i]);
    s_carried.SetLength(0);
    s_carriedLayers.SetLength(0);
    s_carriedCount = 0;
}

bool AppendCarried(CInstance* instance, const char* layerName)
{
    if (s_carriedCount == s_carried.Length()) {
        // Capacity runs 10, 20, 40 and so on. ClearCarried sets both lengths back to 0, so the
        // first instance appended afterwards allocates 10 slots again.
        const int32_t capacity = s_carriedCount < 10 ? 10 : s_carriedCount * 2;
        if (!s_carried.SetLength(capacity) || !s_carriedLayers.SetLength(capacity))
            return false;
    }
    s_carried[s_carriedCount] = instance;
    s_carriedLayers[s_carriedCount] = layerName != nullptr ? String_Duplicate(layerName) : nullptr;
    ++s_carriedCount;
    return true;
}

// Frees an instance that belongs to no room any more.
void FreeLoneInstance(CInstance* instance)
{
    // The id may by now belong to another instance, so the hash entry is removed only when it
    // still points to this one.
    if (instance->m_id != 0 && Instance_Lookup(instance->m_id) == instance)
        Instance_RemoveFromIdHash(instance->m_id);
    // With the collector on, the instance is merely unrooted and a later collection reclaims it;
    // otherwise it is freed at once. Callers must treat the pointer as gone in both cases.
    if (g_GCEnabled)
        GC_RemoveRoot(instance);
    else
        instance->Free();
}

// The instance of the room's lists (active or deactivated) with the id, other than `except`.
CInstance* FindInRoom(CRoom* room, int32_t id, const CInstance* except)
{
    for (InstanceList* list : {&room->m_active, &room->m_deactivated}) {
        for (CInstance* instance = list->head; instance != nullptr; instance = instance->m_roomNext) {
            if (instance->m_id == id && instance != except)
                return instance;
        }
    }
    return nullptr;
}

// Lets an object inherit the need to be in the collision tree. If C descends from B and B from A,
// and only A has collision events, the walk from C reaches A and sets OBJDEF_KEPT_IN_TREE on C
// alone; B is not changed. An object that already has either flag returns at once.
void MarkCollisionAncestry(CInstance* instance)
{
    CObjectDef* object = Object_GetByIndex(instance->m_objectIndex);
    if (object == nullptr || (object->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0)
        return;
    // The walk ends at the root, on coming back to the object itself, or after 10000 parents, so a
    // loop in the parent chain cannot hang it.
    int32_t guard = 0;
    for (CObjectDef* parent = object->Parent(); parent != nullptr && parent != object && guard < 10000;
         parent = parent->Parent(), ++guard) {
        if ((parent->m_flags & (OBJDEF_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) != 0) {
            object->m_flags |= OBJDEF_KEPT_IN_TREE;
            return;
        }
    }
}

// The layer a carried instance goes to in the room: its layer's name, else a new layer of that
// name at the instance's depth; null for a dynamic layer.
CLayer* CarriedTargetLayer(CRoom* room, CInstance* instance, const char* layerName)
{
    if (layerName == nullptr || !g_Version2Runtime)
        return nullptr;
    if (CLayer* layer = Room_FindLayerByName(room, layerName))
        return layer;
    const float depth = instance->m_depth;
    // Converting a float outside the int range is undefined in C++, so the depth is checked first.
    // A depth of 99.7 gives a layer at 99; NaN, infinity and anything from 2147483648 up in size
    // give 0.
    const int32_t whole = std::isfinite(depth) && std::fabs(depth) < 2147483648.0f ? static_cast<int32_t>(depth) : 0;
    return Room_CreateLayer(room, whole, layerName);
}

void PutOnLayer(CRoom* room, CInstance* instance, CLayer* layer)
{
    if (!g_Version2Runtime)
        return;
    if (layer != nullptr) {
        instance->m_layerId = layer->id;
        Room_PlaceInstanceOnLayer(room, layer, instance);
    } else {
        // Without a target layer the old id is dropped, since it named a layer of the room that
        // was left, and Room_AddInstanceToLayer does the placing.
        instance->m_layerId = -1;
        Room_AddInstanceToLayer(room, instance);
    }
}

// Carried instances join the room being started.
void JoinCarried(CRoom* room)
{
    for (int32_t i = 0; i < s_carriedCount; ++i) {
        CInstance* carried = s_carried[i];
        if (carried == nullptr)
            continue;
        CLayer* layer = CarriedTargetLayer(room, carried, s_carriedLayers[i]);
        if (CInstance* held = FindInRoom(room, carried->m_id, carried)) {
            // The room already holds an instance with the id (a persistent room entered again
            // by a persistent instance that also lived there): that instance takes the carried
            // one's state, and the carried one goes.
            if (g_Version2Runtime) {
                // The held instance must come off its present layer before PutOnLayer below gives
                // it the carried one's layer.
                held->m_depth = carried->m_depth;
                Room_RemoveInstanceFromLayer(room, held);
            }
            held->CopyFrom(carried, true);
            held->m_id = carried->m_id;
            held->RecreatePhysicsBody(room);
            // The on-layer mark is cleared because the instance was just taken off its layer, and
            // the carried mark stays until ForgetCarriedMarks runs. PutOnLayer and
            // MarkCollisionDirty then work from these corrected flags.
            held->m_instanceFlags = (held->m_instanceFlags | kInstanceCarried) & ~INSTANCE_ON_LAYER;
            held->m_instanceFlags &= ~INSTANCE_IN_COLLISION_TREE;
            // The carried instance goes before the id is entered again: FreeLoneInstance drops the
            // hash entry if it still points to the carried one, and the next line gives the id to
            // the held one.
            FreeLoneInstance(carried);
            Instance_AddToIdHash(held->m_id, held);
            PutOnLayer(room, held, layer);
            // An instance waiting in the deactivated list stays there; only one in the active list
            // has to be moved to suit its new depth.
            if (held->m_roomList == &room->m_active)
                room->m_active.InsertByDepth(held);
            held->MarkCollisionDirty();
            // The list now names the survivor, so that ForgetCarriedMarks clears the mark on a
            // live instance and not on the one just released.
            s_carried[i] = held;
            continue;
        }
        // A null m_object means the instance is not on its object's list; the test keeps it from
        // being added twice.
        if (carried->m_object == nullptr) {
            if (CObjectDef* object = carried->GetObjectDef())
                object->AddInstance(carried);
        }
        carried->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        if (g_Version2Runtime) {
            // The room may already have a layer element for this id. It is destroyed before
            // PutOnLayer places the instance, so that the id does not end up with two elements.
            CLayerInstanceElement** found = room->m_instanceElementMap.Find(carried->m_id);
            if (found != nullptr && *found != nullptr)
                Room_DestroyElement(room, (*found)->id, false);
        }
        carried->RecreatePhysicsBody(room);
        room->m_active.InsertByDepth(carried);
        Instance_AddToIdHash(carried->m_id, carried);
        PutOnLayer(room, carried, layer);
        // The in-tree mark dates from the room that was left, so it is cleared before
        // CollisionTree_AddInstance. The carried mark must stay on while the room's start events
        // run; Run_StartRoom clears it after them.
        carried->m_instanceFlags = (carried->m_instanceFlags & ~INSTANCE_IN_COLLISION_TREE) | kInstanceCarried;
        MarkCollisionAncestry(carried);
        CollisionTree_AddInstance(carried);
    }
}

// The room's creation code, with the error context of room creation code.
void RunRoomCreationCode(CRoom* room)
{
    if (room->m_creationCode == nullptr)
        return;
    const int32_t savedType = g_EventType, savedNumber = g_EventNumber, savedObject = g_EventObject;
    g_EventType = -2;
    g_EventNumber = -1;
    g_EventObject = -1;
    // The destructor puts the previous event context back on every way out, including when the
    // creation code throws.
    struct Restore
    {
        int32_t type, number, object;
        ~Restore()
        {
            g_EventType = type;
            g_EventNumber = number;
            g_EventObject = object;
        }
    } restore{savedType, savedNumber, savedObject};
    RValue result = RValue_MakeUndefined();
    // The header's flags count only once the header has been read. With the object model the code
    // runs on the global-variables object; without it, or when that object gives no instance, it
    // runs on a temporary one.
    const bool objectModel = g_HeaderRead && (g_GameHeader.flags & kHeaderFlagObjectModel) != 0;
    CInstance* global = objectModel ? Object_AsInstance(g_GlobalVariables) : nullptr;
    if (global != nullptr) {
        Code_Execute(global, global, room->m_creationCode, &result, 0);
    } else {
        // A stand-in self of the internal object, on no list.
        auto* self = new CInstance(0.0f, 0.0f, 0, -1, false);
        // The temporary instance is on no list, so a collection during the creation code could
        // reclaim it unless it is a root. FreeLoneInstance takes the root away again.
        if (g_GCEnabled)
            GC_AddRoot(self);
        // The result and the temporary instance are released before the exception travels on to
        // the caller.
        try {
            Code_Execute(self, self, room->m_creationCode, &result, 0);
        } catch (...) {
            RValue_Free(&result);
            FreeLoneInstance(self);
            throw;
        }
        FreeLoneInstance(self);
    }
    RValue_Free(&result);
}

// Clears the carried mark of the instances that joined the room (they are no longer being
// carried once the room has started).
void ForgetCarriedMarks()
{
    for (int32_t i = 0; i < s_carriedCount; ++i) {
        if (s_carried[i] != nullptr)
            s_carried[i]->m_instanceFlags &= ~kInstanceCarried;
    }
    ClearCarried();
}

// ---- "Other" events -----------------------------------------------------------------------------

struct ViewBounds
{
    int32_t left, top, right, bottom;
};

// Decides how the tests below measure an instance: by its bounding box when it has a mask sprite,
// otherwise by its position, except in CrossesViewBoundary, which skips it.
bool HasShape(const CInstance* instance) { return Collision_MaskSprite(instance) != nullptr; }

// Must run before the m_bbox fields are read, because moving an instance may only have marked its
// box dirty.
void RefreshBox(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(instance, true);
}

// The axis-aligned bounds of a view, truncated. Rotated views are tested against these bounds
// alone.
ViewBounds BoundsOfView(const CRoom* room, int32_t view)
{
    const RoomView& v = room->m_views[view];
    float cx, cy, hw, hh, angle;
    if (g_Version2Runtime) {
        // Under the version-2 runtime the camera supplies position, size and angle, and the view's
        // own fields are not used. A view whose camera is not found gets an all-zero box.
        CCamera* camera = g_CameraManager.FindCamera(v.cameraId);
        if (camera == nullptr)
            return {0, 0, 0, 0};
        if (camera->IsViewDirty())
            camera->RebuildView();
        hw = camera->m_viewWidth / 2.0f;
        hh = camera->m_viewHeight / 2.0f;
        cx = camera->m_viewX + hw;
        cy = camera->m_viewY + hh;
        angle = camera->m_angle;
    } else {
        hw = v.viewWidth / 2.0f;
        hh = v.viewHeight / 2.0f;
        cx = v.viewX + hw;
        cy = v.viewY + hh;
        angle = v.angle > 0.0001f ? v.angle : 0.0f;
    }
    const double radians = static_cast<double>(angle) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    // Half-extents of the upright box around the turned view. Unturned, a 640 by 480 view at (100,
    // 50) has its centre at (420, 290) and gives 100, 50, 740, 530. A 320 by 240 view turned by 90
    // degrees has half-extents of about 120 and 160 where it had 160 and 120.
    const double ex = std::fabs(hw * c) + std::fabs(hh * s);
    const double ey = std::fabs(hw * s) + std::fabs(hh * c);
    // Views from the file and cameras a script places may reach past the int range: the bounds are
    // held at its ends (NaN gives 0).
    return {Double_ToInt32Saturate(cx - ex), Double_ToInt32Saturate(cy - ey), Double_ToInt32Saturate(cx + ex),
            Double_ToInt32Saturate(cy + ey)};
}

// Passed through Event_PerformPass as the untyped user pointer of the four tests below. The two
// room tests read only room; view must be filled in before each view pass.
struct OtherContext
{
    const CRoom* room;
    ViewBounds view;
};

// Answers true once per departure. In a room 640 wide, a box whose left edge is at 640 still
// counts as inside; at 641 the event fires and the flag is set, later steps outside return false,
// and coming back inside clears the flag for the next departure.
bool OutsideRoom(CInstance* instance, void* user)
{
    const CRoom* room = static_cast<OtherContext*>(user)->room;
    bool inside;
    if (HasShape(instance)) {
        RefreshBox(instance);
        inside = instance->m_bboxRight >= 0 && instance->m_bboxLeft <= room->m_width && instance->m_bboxBottom >= 0 &&
                 instance->m_bboxTop <= room->m_height;
    } else {
        inside = instance->m_x >= 0.0f && instance->m_x <= static_cast<float>(room->m_width) && instance->m_y >= 0.0f &&
                 instance->m_y <= static_cast<float>(room->m_height);
    }
    if (inside) {
        instance->m_instanceFlags &= ~INSTANCE_OUTSIDE_ROOM_FIRED;
        return false;
    }
    if ((instance->m_instanceFlags & INSTANCE_OUTSIDE_ROOM_FIRED) != 0)
        return false;
    instance->m_instanceFlags |= INSTANCE_OUTSIDE_ROOM_FIRED;
    return true;
}

// No flag is kept, so the event repeats each step while an edge is past the room's. A right edge
// of 640 in a room 640 wide does not count, 641 does, and an instance wholly outside counts as
// well.
bool CrossesBoundary(CInstance* instance, void* user)
{
    const CRoom* room = static_cast<OtherContext*>(user)->room;
    if (HasShape(instance)) {
        RefreshBox(instance);
        return instance->m_bboxLeft < 0 || instance->m_bboxRight > room->m_width || instance->m_bboxTop < 0 ||
               instance->m_bboxBottom > room->m_height;
    }
    return instance->m_x < 0.0f || instance->m_x > static_cast<float>(room->m_width) || instance->m_y < 0.0f ||
           instance->m_y > static_cast<float>(room->m_height);
}

// Also without a flag, so the event repeats on each step spent wholly outside. A box that just
// touches the view's edge is not outside.
bool OutsideView(CInstance* instance, void* user)
{
    const ViewBounds& v = static_cast<OtherContext*>(user)->view;
    if (HasShape(instance)) {
        RefreshBox(instance);
        return instance->m_bboxRight < v.left || instance->m_bboxLeft > v.right || instance->m_bboxBottom < v.top ||
               instance->m_bboxTop > v.bottom;
    }
    return instance->m_x < static_cast<float>(v.left) || instance->m_x > static_cast<float>(v.right) ||
           instance->m_y < static_cast<float>(v.top) || instance->m_y > static_cast<float>(v.bottom);
}

// Rules out boxes wholly outside, then those strictly inside; the rest cross. For a view from 0 to
// 320, a box from 0 to 31 fires because it touches the left edge, while one from 1 to 32 does not
// if it is also strictly inside vertically. An instance without a shape never fires.
bool CrossesViewBoundary(CInstance* instance, void* user)
{
    const ViewBounds& v = static_cast<OtherContext*>(user)->view;
    if (!HasShape(instance))
        return false;
    RefreshBox(instance);
    if (instance->m_bboxRight < v.left || instance->m_bboxLeft > v.right || instance->m_bboxBottom < v.top ||
        instance->m_bboxTop > v.bottom)
        return false;
    return !(instance->m_bboxLeft > v.left && instance->m_bboxRight < v.right && instance->m_bboxTop > v.top &&
             instance->m_bboxBottom < v.bottom);
}

} // namespace

// ---- Hooks ----------------------------------------------------------------------------------------

void Run_SetStepHooks(const RunStepHooks& hooks) { s_hooks = hooks; }
const RunStepHooks& Run_GetStepHooks() { return s_hooks; }

// Run_Start calls this after starting the game, so that the time spent loading does not show up in
// the first step's delta time.
void Run_ResetStepClock() { s_lastStepStart = Clock_GetMicroseconds(); }

// ---- Passes ---------------------------------------------------------------------------------------

void HandleStep(int32_t kind)
{
    SectionScope section(ProfilerSection_HandleStep);
    Event_PerformPass(EVENT_STEP, kind);
}

void HandleAlarm()
{
    SectionScope section(ProfilerSection_HandleAlarm);
    const uint64_t mark = Instance_TakePassMark();
    for (int32_t alarm = 0; alarm < kInstanceAlarmCount; ++alarm) {
        ObjectLists_ForEachListener(EVENT_ALARM, alarm, mark, [alarm](CInstance* instance) {
            // An alarm set to 2 drops to 1, then to 0, where the event fires, then to -1, where it
            // rests. One set to 0 goes to -1 without firing. The count is lowered before the event
            // runs, so the event's own code can set the alarm again. Only instances listening for
            // this alarm are visited, so the others do not count down.
            if (instance->m_alarms[alarm] >= 0 && --instance->m_alarms[alarm] == 0)
                Event_PerformForInstance(instance, instance, EVENT_ALARM, alarm);
        });
    }
}

void HandleOther()
{
    SectionScope section(ProfilerSection_HandleOther);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    OtherContext context{room, {}};
    Event_PerformPass(EVENT_OTHER, kOtherOutsideRoom, OutsideRoom, &context);
    Event_PerformPass(EVENT_OTHER, kOtherBoundary, CrossesBoundary, &context);
    if (!room->m_viewsEnabled)
        return;
    // The outside events of all visible views come before any boundary event. The current room is
    // compared again for each view, because event code has run in between.
    for (int32_t view = 0; view < kRoomViewCount; ++view) {
        if (g_CurrentRoom != room || !room->m_views[view].visible)
            continue;
        context.view = BoundsOfView(room, view);
        Event_PerformPass(EVENT_OTHER, kOtherOutsideView + view, OutsideView, &context);
    }
    for (int32_t view = 0; view < kRoomViewCount; ++view) {
        if (g_CurrentRoom != room || !room->m_views[view].visible)
            continue;
        // Worked out anew rather than kept from the first loop, since the events in between may
        // have moved the view or its camera.
        context.view = BoundsOfView(room, view);
        Event_PerformPass(EVENT_OTHER, kOtherBoundaryView + view, CrossesViewBoundary, &context);
    }
}

bool HandleInstanceMovement(bool anyOnPath)
{
    SectionScope section(ProfilerSection_HandleInstanceMovement);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return false;
    // True means the physics hook has moved the instances itself; the step then skips
    // Motion_StepInstances here and HandleCollision later. A missing hook, or one that returns
    // false, leads to the ordinary motion.
    if (s_hooks.physicsStep != nullptr && s_hooks.physicsStep(room, anyOnPath))
        return true;
    Motion_StepInstances(room);
    return false;
}

void Run_AdvanceImage(CInstance* instance)
{
    // A version-2 runtime plays a sprite at its own playback speed (frames per game frame, or
    // frames per second turned into frames per step by the game speed). Sprites played through
    // sequences of their own move their sequence's play head instead (the sequences' hook).
    const CSprite* sprite = g_Version2Runtime ? Sprite_FindByIndex(instance->m_spriteIndex) : nullptr;
    if (sprite != nullptr && sprite->m_sequenceData != nullptr && s_hooks.advanceSequenceSprite != nullptr &&
        s_hooks.advanceSequenceSprite(instance))
        return;
    // Without a version-2 sprite, m_imageSpeed is added as it is. Playback type 1 multiplies it by
    // the sprite's speed per game frame; other types are per second, so a speed of 15 at 60 steps
    // per second adds 0.25 when m_imageSpeed is 1. With no game speed set, the image stands still
    // instead of dividing by zero.
    if (sprite == nullptr)
        instance->m_imageIndex += instance->m_imageSpeed;
    else if (sprite->m_playbackSpeedType == 1)
        instance->m_imageIndex += sprite->m_playbackSpeed * instance->m_imageSpeed;
    else if (const double fps = g_GameClock.GetFps(); fps != 0.0)
        instance->m_imageIndex += float(double(sprite->m_playbackSpeed) / fps) * instance->m_imageSpeed;
    const int32_t frames = instance->GetImageNumber();
    if (frames <= 0)
        return; // nothing to wrap around: no animation end without frames
    const float count = static_cast<float>(frames);
    // The index is wrapped before the event, so the event's code sees the new position: with 4
    // frames, 4.25 becomes 0.25. Playing backwards, -0.25 becomes 3.75 and raises the same event.
    if (instance->m_imageIndex >= count) {
        instance->m_imageIndex -= count;
        Event_PerformForInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
    } else if (instance->m_imageIndex < 0.0f) {
        instance->m_imageIndex += count;
        Event_PerformForInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
    }
}

// ---- The step -------------------------------------------------------------------------------------

namespace {

// One stage of the step on the debug overlay's timing bars, open for the scope's life.
class OverlayStage
{
public:
    OverlayStage(uint32_t colour, const char* name) { DebugOverlay_PushMarker(colour, name); }
    ~OverlayStage() { DebugOverlay_PopMarker(); }
    OverlayStage(const OverlayStage&) = delete;
    OverlayStage& operator=(const OverlayStage&) = delete;
};

bool DoAStepUpdateAndDraw();

} // namespace

// Runs one step: clock, pending load, input, update passes and drawing, then scrolling and the
// collector. When a pass stops the step for a room change, the rest is skipped, including the step
// counter and the collector; the change itself is left to Run_ActOnRoomChange.
void DoAStep()
{
    const int64_t now = Clock_GetMicroseconds();
    // Measured before the inactive-window return below, so steps spent frozen keep the reference
    // time current and the first step after waking does not report the whole pause.
    g_StepDeltaTime = now - s_lastStepStart;
    s_lastStepStart = now;
    g_GPUState.MarkAllDirty();
    if (s_hooks.applyPendingLoad != nullptr)
        s_hooks.applyPendingLoad();

    // Input; the debug overlay takes the clicks on itself before the game sees them.
    {
        OverlayStage stage(0xFF00FF00u, "IO&Zorv");
        IoFrameUpdate();
        DebugOverlay_StepInput();
        if (s_hooks.pauseService != nullptr)
            s_hooks.pauseService();
    }
    // Tested after input, so that events and the pause service are still handled while the game
    // stands frozen.
    if (g_GameOptions.freezeWhileInactive && s_hooks.windowActive != nullptr && !s_hooks.windowActive())
        return;
    if (!DoAStepUpdateAndDraw())
        return;

    // Scroll.
    {
        OverlayStage stage(0xFF008080u, "Scroll");
        if (g_CurrentRoom != nullptr)
            g_CurrentRoom->ScrollBackgrounds();
        UpdateActiveLists();
        Run_SetStepCounter(Run_GetStepCounter() + 1);
    }

    // Collector.
    OverlayStage stage(0xFFFF0000u, "Garbage Collector");
    GC_Step(-1);
}

namespace {

// The step's update passes and its drawing; false when a pass that ended the game or changed
// the room stopped the step.
bool DoAStepUpdateAndDraw()
{
    OverlayStage update(0xFF0000FFu, "Update");
    CRoom* room = g_CurrentRoom;
    bool anyTimeline = false, anyOnPath = false;
    if (room != nullptr) {
        for (CInstance* instance = room->m_active.head; instance != nullptr;) {
            // The successor is fetched first because Run_AdvanceImage can raise an animation-end
            // event, whose code may change the list.
            CInstance* next = instance->m_roomNext;
            Instance_PrefetchStep(instance, next);
            // Stored before any pass of this step moves the instance, so the previous position is
            // the one it had when the step began.
            instance->m_xprevious = instance->m_x;
            instance->m_yprevious = instance->m_y;
            if (InstancePathTimelineState* path = instance->m_pathState) {
                path->pathPositionPrevious = path->pathPosition;
                anyOnPath = anyOnPath || path->pathIndex >= 0;
            }
            // Gathered here so the timeline pass is skipped when no timeline runs. Starting one in
            // a later pass does not by itself bring that pass into the current step.
            anyTimeline = anyTimeline || (instance->m_instanceFlags & INSTANCE_TIMELINE_RUNNING) != 0;
            Run_AdvanceImage(instance);
            instance = next;
        }
        // The current room is read again, as animation-end events have run since it was fetched.
        if (g_CurrentRoom != nullptr)
            g_CurrentRoom->UpdateLayers();
    }
    // The hook gets the same number as the step event that follows it: 1, 0 and 2, in that order
    // through the step.
    if (s_hooks.sequenceBroadcast != nullptr && g_CurrentRoom != nullptr)
        s_hooks.sequenceBroadcast(g_CurrentRoom, 1);
    // Step events run as kinds 1, 0, 2: the first before timelines, alarms and input, the second
    // before movement, the third after collisions.
    HandleStep(1);
    if (Checkpoint())
        return false;
    if (s_hooks.networkService != nullptr)
        s_hooks.networkService();
    if (Checkpoint())
        return false;
    if (anyTimeline) {
        TimeLine_StepInstances();
        if (Checkpoint())
            return false;
    }
    HandleAlarm();
    if (Checkpoint())
        return false;
    Run_KeyboardEvents();
    if (Checkpoint())
        return false;
    Joystick_Step();
    if (Checkpoint())
        return false;
    HandleMouse();
    if (Checkpoint())
        return false;
    if (g_CurrentRoom != nullptr) {
        if (s_hooks.sequenceUpdate != nullptr)
            s_hooks.sequenceUpdate(g_CurrentRoom);
        if (s_hooks.sequenceBroadcast != nullptr)
            s_hooks.sequenceBroadcast(g_CurrentRoom, 0);
    }
    HandleStep(0);
    if (Checkpoint())
        return false;
    if (s_hooks.sequenceMessages != nullptr)
        s_hooks.sequenceMessages();
    const bool physicsStepped = HandleInstanceMovement(anyOnPath);
    if (Checkpoint())
        return false;
    HandleOther();
    if (Checkpoint())
        return false;
    AsyncProcessRequests();
    if (Checkpoint())
        return false;
    // When the physics hook has taken the movement, it stands in for the ordinary collision pass
    // too.
    if (!physicsStepped) {
        HandleCollision();
        if (Checkpoint())
            return false;
    }
    if (s_hooks.sequenceBroadcast != nullptr && g_CurrentRoom != nullptr)
        s_hooks.sequenceBroadcast(g_CurrentRoom, 2);
    HandleStep(2);
    if (Checkpoint())
        return false;
    if (s_hooks.particlesUpdate != nullptr)
        s_hooks.particlesUpdate();

    // Draw.
    OverlayStage draw(0xFF00FFFFu, "Draw");
    // Checkpoint leaves destroyed instances in the room. They are taken out here, once the update
    // passes have finished walking the lists and before drawing walks them.
    RemoveDestroyed();
    if (g_DrawEnabled) {
        if (s_hooks.drawRoom != nullptr)
            s_hooks.drawRoom();
        // No Checkpoint here: a room change asked for while drawing does not cut the step short,
        // so scrolling and the collector still run before it is acted on.
        UpdateActiveLists();
    }
    return true;
}

} // namespace

// ---- Deferred list changes --------------------------------------------------------------------------

void Run_ApplyActivationChanges()
{
    if (g_CurrentRoom != nullptr)
        g_CurrentRoom->ApplyActivationChanges();
    g_ActivationList.Clear();
}

void Run_ApplyObjectChanges() { Instance_CompleteObjectChanges(); }

// Under the version-2 runtime the layer code moves each instance. Otherwise all changed instances
// are unlinked before any goes back, because a sorted insertion would go wrong among neighbours
// still placed by their old depth.
void Run_ApplyDepthChanges()
{
    CRoom* room = g_CurrentRoom;
    CPtrList& list = g_DepthChangeList;
    if (room != nullptr) {
        if (g_Version2Runtime) {
            for (int32_t i = 0; i < list.count; ++i)
                Room_UpdateInstanceDepth(room, static_cast<CInstance*>(list.items[i]));
        } else {
            for (int32_t i = 0; i < list.count; ++i) {
                auto* instance = static_cast<CInstance*>(list.items[i]);
                if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0)
                    room->m_active.Unlink(instance);
            }
            for (int32_t i = 0; i < list.count; ++i) {
                auto* instance = static_cast<CInstance*>(list.items[i]);
                // The null test on m_roomList lets an instance queued twice be inserted once.
                // Deactivated instances are passed over, since they are not in the active list.
                if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0 && instance->m_roomList == nullptr)
                    room->m_active.InsertByDepth(instance);
            }
        }
    }
    PtrList_Clear(&list);
}

void Run_DestroyPendingParticles()
{
    if (s_hooks.destroyPendingParticles != nullptr)
        s_hooks.destroyPendingParticles();
}

// Order matters: activations go first, so that the active list already holds the right instances
// when the depth changes unlink and insert. The count tests keep a call with nothing queued cheap,
// which matters because the step calls this after nearly every pass.
void UpdateActiveLists()
{
    SectionScope section(ProfilerSection_UpdateActiveLists);
    if (g_ActivationList.Count() > 0)
        Run_ApplyActivationChanges();
    if (g_ObjectChangeList.Count() > 0)
        Run_ApplyObjectChanges();
    if (g_DepthChangeList.count > 0)
        Run_ApplyDepthChanges();
    Run_DestroyPendingParticles();
}

// ---- Carried instances ------------------------------------------------------------------------------

int32_t Run_CarriedCount() { return s_carriedCount; }
CInstance* Run_CarriedAt(int32_t index) { return index >= 0 && index < s_carriedCount ? s_carried[index] : nullptr; }

// For instances that found no next room, as when the game ends: Run_EndRoom has moved the
// persistent ones into the carried list, out of reach of the room's own teardown. After a normal
// room start the list is already empty.
void Run_FreeCarriedInstances()
{
    for (int32_t i = 0; i < s_carriedCount; ++i) {
        CInstance* instance = s_carried[i];
        if (instance != nullptr && instance->m_id != 0)
            FreeLoneInstance(instance);
    }
    ClearCarried();
}

// ---- Rooms ------------------------------------------------------------------------------------------

void Run_SetCurrentRoom(CRoom* room) { g_CurrentRoom = room; }

CRoom* Run_GetLiveRoom(int32_t index) { return index >= 0 && index < s_liveCount ? s_liveRooms[index] : nullptr; }

int32_t Run_GetLiveRoomCount() { return s_liveCount; }

// Takes over the rooms, though not the array that lists them; an entry may be null. No room is
// current afterwards, so the caller must start one. Passing null and 0 only empties the table, as
// Run_DiscardGame does.
void Run_ReplaceLiveRooms(CRoom* const* rooms, int32_t count)
{
    for (int32_t i = 0; i < s_liveCount; ++i) {
        CRoom* room = s_liveRooms[i];
        s_liveRooms[i] = nullptr;
        if (room == nullptr)
            continue;
        // The instances go first, so that tearing the room down performs no clean-up event.
        room->DeleteActiveInstances();
        room->DeleteDeactivatedInstances();
        Room_TearDownAllElements(room);
        room->Clear();
        delete room;
    }
    g_CurrentRoom = nullptr;
    Run_FreeCarriedInstances();
    s_liveRooms.SetLength(0);
    s_liveCount = 0;
    if (count > 0 && GrowLiveRooms(count)) {
        for (int32_t i = 0; i < count; ++i)
            s_liveRooms[i] = rooms[i];
    } else {
        // The table could not grow, so the rooms handed over are deleted here; the caller no
        // longer owns them. With a count of 0 the loop does nothing.
        for (int32_t i = 0; i < count; ++i) {
            if (rooms[i] != nullptr) {
                rooms[i]->Clear();
                delete rooms[i];
            }
        }
    }
}

// Enters a room, either resuming the live one kept when a persistent room was left or building a
// new one from the data file. The room being left must already have gone through Run_EndRoom,
// which fills the list of carried instances that join here.
void Run_StartRoom(int32_t index, bool gameStart)
{
    // Cleared before any event runs, so that a code found afterwards was set by this room's own
    // start.
    g_RoomChangeCode = kRoomChangeNone;
    if (gameStart)
        IO_Clear();
    // The legacy effects' particles are cleared by the particle subsystem's room-start hook.
    // Only rooms of the data file start: the table of live rooms is never grown past them.
    if (index < 0 || index >= Room_GetCount() || !GrowLiveRooms(index + 1))
        return;
    g_CurrentRoomIndex = index;
    CRoom* room = s_liveRooms[index];
    const bool resumed = room != nullptr;
    g_CurrentRoom = room;
    if (resumed) {
        for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
            // Undoes what Run_EndRoom did on leaving: each active instance returns to its object's
            // list, the id hash and the collision tree.
            if (instance->m_object == nullptr) {
                if (CObjectDef* object = instance->GetObjectDef())
                    object->AddInstance(instance);
            }
            instance->RecreatePhysicsBody(room);
            Instance_AddToIdHash(instance->m_id, instance);
            instance->m_instanceFlags &= ~INSTANCE_IN_COLLISION_TREE;
            CollisionTree_AddInstance(instance);
        }
        for (CInstance* instance = room->m_deactivated.head; instance != nullptr; instance = instance->m_roomNext) {
            instance->RecreatePhysicsBody(room);
            // The tree was reset when the room was left, so this mark is out of date. Deactivated
            // instances are not put back in the tree here.
            instance->m_instanceFlags &= ~INSTANCE_IN_COLLISION_TREE;
        }
        CollisionTree_Rebuild(false);
    } else {
        room = new CRoom();
        // The room is entered in the table and made current before its contents are copied, so
        // code reached from the copying already finds it.
        s_liveRooms[index] = room;
        g_CurrentRoom = room;
        if (CollisionTree_Get() == nullptr)
            CollisionTree_Reset();
        room->CopyFrom(Room_GetByIndex(index), true);
    }

    if (g_Version2Runtime)
        g_CameraManager.RoomStart();
    Room_SetUpAllElements(room);
    if (s_hooks.attachLayerParticles != nullptr)
        s_hooks.attachLayerParticles(room);
    Room_UpdateDisplaySize();

    // Comes after the room's elements are set up, so layers can be found by name, and before the
    // start events, so those find the carried instances present and still marked.
    JoinCarried(room);
    // Instances of a resumed room had their start events when it was first entered, so these are
    // not repeated; the creation code below is left out for the same reason.
    if (!resumed)
        room->RunStartEvents();
    ForgetCarriedMarks();

    ListsChangedAndRemove();
    if (gameStart) {
        Event_PerformForAll(EVENT_OTHER, kOtherGameStart);
        ListsChangedAndRemove();
    }
    // Skipped if the game-start events have made another room current. The order is game start,
    // creation code, room start.
    if (!resumed && g_CurrentRoom == room)
        RunRoomCreationCode(room);
    Event_PerformForAll(EVENT_OTHER, kOtherRoomStart);
    ListsChangedAndRemove();
}

// Leaves the current room: raises its end events, lifts out persistent instances, then stores a
// persistent room or deletes any other. With endingGame, persistent instances also get their
// clean-up event and the game-end event follows. Without a current room it does nothing.
void Run_EndRoom(bool endingGame)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    for (const RoomView& view : room->m_views) {
        // Marks the cameras of a persistent room to be kept, before RoomEnd runs.
        if (CCamera* camera = view.cameraId >= 0 ? g_CameraManager.FindCamera(view.cameraId) : nullptr)
            camera->m_keptWithRoom = room->m_persistent;
    }
    if (g_Version2Runtime)
        g_CameraManager.RoomEnd();

    ListsChangedAndRemove();
    // Every virtual key goes with the room.
    IO_ClearVirtualKeys();
    const int32_t saved = g_RoomChangeCode;
    g_RoomChangeCode = kRoomChangeNone; // room-end events run whatever change is pending
    Event_PerformForAll(EVENT_OTHER, kOtherRoomEnd);
    ListsChangedAndRemove();
    if (endingGame) {
        // Persistent instances are about to leave the room, so its teardown will not reach them;
        // their clean-up event is raised here instead.
        for (CInstance* instance = room->m_active.head; instance != nullptr;) {
            CInstance* next = instance->m_roomNext;
            if ((instance->m_instanceFlags & INSTANCE_PERSISTENT) != 0)
                Event_PerformForInstance(instance, instance, EVENT_CLEANUP, 0);
            instance = next;
        }
        Event_PerformForAll(EVENT_OTHER, kOtherGameEnd);
        ListsChangedAndRemove();
    }
    // Put back because callers still need it: Run_StartGame reads its follow-up room from it, and
    // a restart must still be recognisable when Run_StartGame runs after Run_EndGame.
    g_RoomChangeCode = saved;
    // No loop of the room's code is still walking: the iterators no loop deleted go.
    JS_FreeForInIterators();

    if (g_Version2Runtime && s_hooks.detachLayerParticles != nullptr)
        s_hooks.detachLayerParticles(room);
    if (g_ActivationList.Count() > 0)
        Run_ApplyActivationChanges();

    // Persistent live instances travel on. They leave the room whatever kind it is, so that
    // neither the teardown of the room nor its next start touches them; the carried mark keeps
    // a new copy of the room from creating their stored records again.
    ClearCarried();
    for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
        // A skeleton's animation state does not outlive the room (a carried instance makes a
        // fresh one in the next).
        if (instance->m_skeleton != nullptr && g_InstanceSkeletonFree != nullptr) {
            g_InstanceSkeletonFree(instance->m_skeleton);
            instance->m_skeleton = nullptr;
        }
        // Both bits are tested at once: persistent must be set and kInstanceNotLive clear, so a
        // destroyed or otherwise dead persistent instance stays behind.
        if ((instance->m_instanceFlags & (INSTANCE_PERSISTENT | kInstanceNotLive)) != INSTANCE_PERSISTENT)
            continue;
        // The layer travels by name, since its id belongs to this room. AppendCarried copies the
        // name, because the layer may be gone before the next room starts.
        const char* layerName = nullptr;
        if (g_Version2Runtime && (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0) {
            const CLayer* layer = Room_FindLayerById(room, instance->m_layerId);
            if (layer != nullptr && !layer->dynamic)
                layerName = layer->name;
        }
        AppendCarried(instance, layerName);
    }
    // A separate loop, because detaching an instance changes the list the loop above was walking.
    for (int32_t i = 0; i < s_carriedCount; ++i) {
        room->DetachInstance(s_carried[i]);
        s_carried[i]->m_instanceFlags |= kInstanceCarried;
    }

    ListsChangedAndRemove();
    g_ActiveListChanged = true;
    g_DeactivatedListChanged = true;

    if (room->m_persistent) {
        for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
            if ((instance->m_instanceFlags & (INSTANCE_PERSISTENT | kInstanceNotLive)) != 0)
                continue;
            if (instance->m_object != nullptr)
                CObjectDef::RemoveInstance(instance->m_object, instance);
            // The layer id is saved around the removal so that the instance still knows its layer
            // when the room is resumed.
            const int32_t layerId = instance->m_layerId;
            Room_RemoveInstanceFromLayer(room, instance);
            instance->m_layerId = layerId;
            if (Instance_Lookup(instance->m_id) == instance)
                Instance_RemoveFromIdHash(instance->m_id);
        }
        Room_TearDownAllElements(room);
        CollisionTree_Reset();
    } else {
        Room_TearDownAllElements(room);
        // The table's pointer goes before the room is deleted, so the next visit finds null and
        // builds a fresh copy. A persistent room takes the other branch and keeps its slot.
        for (int32_t i = 0; i < s_liveCount; ++i) {
            if (s_liveRooms[i] == room)
                s_liveRooms[i] = nullptr;
        }
        room->Clear();
        delete room;
        g_CurrentRoom = nullptr;
    }
    // Requests still queued concern the room just left and must not be applied to the next one.
    g_ActivationList.Clear();
}

namespace {

// The debugger hears of a room switch (a version-2 game that is not quiet); the memory-event log
// and the verbose console note it.
void NoteRoomSwitch(int32_t index)
{
    if (g_Version2Runtime && g_GameHeader.quiet == 0)
        Debug_AddEventMessage(2, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex), Room_GetName(index));
    MemoryManager_LogEvent("SwitchRoom to %s", Room_GetName(index));
    g_VerboseConsole->Output("SwitchRoom to %s\n", Room_GetName(index));
}

} // namespace

void Run_SwitchRoom(int32_t index)
{
    // Comes first, while g_CurrentRoomIndex still names the room being left.
    NoteRoomSwitch(index);
    Run_EndRoom(false);
    Run_StartRoom(index, false);
}

bool Run_StartGame()
{
    InstallRoomServices();
    // Takes off the state pushed by an earlier start, so restarting again and again does not
    // deepen the stack.
    if (g_GPUState.GetStackDepth() > 0)
        g_GPUState.Pop();
    g_GPUState.Push();
    ObjectLists_Build();
    Joystick_Reset();
    if (s_hooks.extensionsInit != nullptr && !s_hooks.extensionsInit()) {
        g_GameRunning = false;
        return false;
    }
    FreeLiveRooms();
    GrowLiveRooms(Room_GetCount());
    ClearCarried();
    s_started = true;
    // Only these two codes lead to the first room; a restart arrives with its code still set. Any
    // other pending code, such as a quit, ends the run before a room starts.
    if (g_RoomChangeCode == kRoomChangeNone || g_RoomChangeCode == kRoomChangeRestart) {
        const int32_t first = Room_GetFirst();
        if (first < 0 || first >= Room_GetCount()) {
            if (first < 0)
                g_DebugConsole->Output("No rooms to start the game with: the room order is empty\n");
            else
                g_DebugConsole->Output("No rooms to start the game with: the room order begins with room %d of %d\n",
                                       first, Room_GetCount());
            g_GameRunning = false;
            s_started = false;
            return false;
        }
        g_RoomChangeCode = first;
        Run_StartRoom(first, true);
        // Codes from 0 up are room indices and the negative ones are special requests, so this
        // test picks out a real room switch.
        if (g_RoomChangeCode >= 0) {
            // One follow-up switch requested while the first room started; a further one waits
            // for the frame.
            NoteRoomSwitch(g_RoomChangeCode);
            Run_EndRoom(false);
            Run_StartRoom(g_RoomChangeCode, false);
        }
    } else {
        g_GameRunning = false;
    }
    MemoryManager_DumpTotal();
    return true;
}

void Run_Start()
{
    if (!g_GameRunning) {
        g_GameRunning = true;
        Run_StartGame();
    }
    Run_ResetStepClock();
    // A quiet game runs without the profiler; otherwise it is set up for the -profiledump file
    // (written every so many seconds and at shutdown) or, without one, for the debugger.
    if (g_GameHeader.quiet == 0)
        g_Profiler.Init(g_CommandLine.profileDumpFile, g_CommandLine.profileDumpFrames);
}

bool Run_GameStarted() { return s_started; }

// Ends the game in order: room-end and game-end events first, then highscores, then the carried
// instances and live rooms, and last the state a restart must not inherit. If extensionsFinal
// returns false, that last part is skipped.
void Run_EndGame()
{
    if (!s_started)
        return;
    s_started = false;
    Run_EndRoom(true);
    Highscore_SaveIfChanged();
    Run_FreeCarriedInstances();
    FreeLiveRooms();
    g_CurrentRoomIndex = -1;
    if (s_hooks.extensionsFinal != nullptr && !s_hooks.extensionsFinal())
        return;
    // Nothing of this game's look carries over a restart: the window's cursor, the sounds, the
    // text drawing state with the draw colour and alpha, the GPU states.
    Window_SetCursor(0);
    if (s_hooks.stopAllSounds != nullptr)
        s_hooks.stopAllSounds();
    Text_ResetState();
    g_GPUState.SetDefaults();
    CollisionTree_Reset();
    GC_Step(4);
}

// Drops the game without ceremony: unlike Run_EndGame it raises no room-end or game-end events and
// does not save highscores.
void Run_DiscardGame()
{
    if (!s_started)
        return;
    s_started = false;
    Run_ReplaceLiveRooms(nullptr, 0);
    g_CurrentRoomIndex = -1;
    CollisionTree_Reset();
}

// Carries out the request left in g_RoomChangeCode, between steps. False tells the caller that the
// game is over or could not be started again; a code not listed here is taken as the index of the
// room to switch to.
bool Run_ActOnRoomChange()
{
    const int32_t code = g_RoomChangeCode;
    switch (code) {
    case kRoomChangeNone: return true;
    case kRoomChangeGameEnd:
    case kRoomChangeQuit: g_GameRunning = false; return false;
    case kRoomChangeRestart:
        Run_EndGame();
        Gamepad_PostAllDiscovered();
        return Run_StartGame();
    default: Run_SwitchRoom(code); return true;
    }
}
