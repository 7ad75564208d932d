// The instance, room, game and movement commands behind the game built-ins.

#include "Instance/Instance_Commands.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Collision/Collision_Query.h"
#include "Sprite/Sprite_Collision.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Chunks.h"
#include "Support/Support_Number.h"
#include "Support/Support_Random.h"

namespace {

// Targets from here up are read as instance ids, smaller ones as object indices or as special
// negative targets such as -3 (all instances).
constexpr int32_t kFirstId = 100000;

// Each hook may be null and is tested before it is called.
GameDebuggerHooks s_debugger{};
// True while Game_End runs its code list; Game_EndDirect reads it so that a game end asked for by
// that code does not start the list again.
bool s_gameEndRunning = false;
// Shared by all callers of Command_FormatMessage: a returned text holds only until the next
// message is formatted.
char s_messageBuffer[1024];

// Calls visit(instance) for every instance the with-iteration meets for the target, self and
// other as the calling code sees them; visit answers false to stop.
template <typename Visit>
void WalkTarget(CInstance* self, CInstance* other, int32_t target, Visit&& visit)
{
    WithIterator iterator;
    // The iteration moves these copies, so the caller's own self and other stay as they were.
    CInstance* current = self;
    CInstance* currentOther = other;
    WithBlockGuard guard(&iterator, &current, &currentOther);
    const RValue number = RValue_MakeReal(target);
    // A count of 0 or less means that the target names nothing to walk.
    if (VM_WithBegin(&iterator, &current, &currentOther, &number) <= 0)
        return;
    // The test comes at the end because VM_WithBegin has already put the first target into
    // current.
    do {
        // Self or other may be a struct, which no instance walk visits.
        CInstance* instance = Instance_FromObject(current);
        if (instance != nullptr && !visit(instance))
            return;
    } while (VM_WithNext(&iterator, &current, nullptr));
}

void RaiseListChanged(const CInstance* instance)
{
    // Only the cache of the list that holds the instance goes stale, and the deactivated flag
    // tells which list that is.
    if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
        g_DeactivatedListChanged = true;
    else
        g_ActiveListChanged = true;
}

void MarkDestroyed(CInstance* instance)
{
    // Destruction only sets the flag here. The instance stays on its lists and the live tests hide
    // it from then on.
    instance->m_instanceFlags |= INSTANCE_DESTROYED;
    ++g_InstancesDestroyedCount;
    RaiseListChanged(instance);
}

// Events and flags of a freshly made instance.
CInstance* FinishCreate(CInstance* instance, ZVObjectBase* owner, bool performEvents)
{
    if (instance == nullptr)
        return nullptr;
    // The owner is set before the events run, so that pre-create and create code already sees it.
    // The write barrier tells the collector of the new reference from the instance to its owner.
    if (owner != nullptr) {
        instance->m_instanceFlags |= INSTANCE_CREATED_BY_SEQUENCE | INSTANCE_IN_SEQUENCE;
        instance->m_sequenceInstance = owner;
        GC_WriteBarrier(instance, owner);
    }
    if (performEvents) {
        Event_PerformForInstance(instance, instance, EVENT_PRECREATE, 0);
        Event_PerformForInstance(instance, instance, EVENT_CREATE, 0);
    }
    // Set after the events, so their code runs while the flag is still clear, and set also when no
    // events were asked for.
    instance->m_instanceFlags |= INSTANCE_CREATED;
    return instance;
}

bool CheckObjectForCreate(int32_t objectIndex)
{
    if (Object_Exists(objectIndex))
        return true;
    Runtime_ReportError("%s", Command_FormatMessage("Creating instance for non-existing object: ", objectIndex));
    return false;
}

// The self of a movement command; null after the error when it is not an instance.
CInstance* SelfInstance(ZVObjectBase* self)
{
    // The kind is checked before the object is read as an instance, since self may be a struct.
    CInstance* instance = Instance_FromObject(self);
    if (instance == nullptr)
        Runtime_ReportError("current self is not an instance");
    return instance;
}

bool PlaceIsFree(CInstance* self, float x, float y, MoveAgainst against)
{
    // The target -3 stands for all instances, so this branch tests against everything, where the
    // other one tests against solids only.
    return against == MoveAgainst::Solid ? Command_PlaceFree(self, x, y) : Command_PlaceEmpty(self, x, y, -3);
}

// A distance of 0 or less moves up to 1000 steps; NaN and a distance past the int range round to
// the indefinite integer (negative), which moves none.
int32_t StepCount(float maxDistance)
{
    return maxDistance <= 0.0f ? 1000 : Double_ToInt32Round(static_cast<double>(maxDistance));
}

void UnitStep(float direction, float* ux, float* uy)
{
    // The sine is negated because y grows downwards in a room: direction 0 gives (1, 0) and
    // direction 90 gives about (0, -1).
    const float radians = direction * kInstancePi / 180.0f;
    *ux = static_cast<float>(std::cos(static_cast<double>(radians)));
    *uy = static_cast<float>(-std::sin(static_cast<double>(radians)));
}

void BringBoxUpToDate(CInstance* instance)
{
    // The box fields are stale while the dirty flag is up, so code that reads them directly calls
    // this first.
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        instance->ComputeBoundingBox();
}

bool HasSpriteOrMask(const CInstance* instance)
{
    return CollisionSprite_Find(instance->m_spriteIndex) != nullptr ||
           CollisionSprite_Find(instance->m_maskIndex) != nullptr;
}

} // namespace

// ---- Creating, copying, destroying and changing ------------------------------------------------

CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth, ZVObjectBase* owner,
                                       bool performEvents)
{
    // The object is checked first, so a wrong index is reported even when there is no current
    // room; a missing room alone gives null without an error.
    if (!CheckObjectForCreate(objectIndex) || g_CurrentRoom == nullptr)
        return nullptr;
    return FinishCreate(g_CurrentRoom->CreateInstanceAtDepth(x, y, depth, objectIndex), owner, performEvents);
}

CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, ZVObjectBase* owner,
                                       bool performEvents)
{
    if (!CheckObjectForCreate(objectIndex) || g_CurrentRoom == nullptr)
        return nullptr;
    CLayer* layer = Room_FindLayerById(g_CurrentRoom, layerId);
    if (layer == nullptr) {
        // An unknown layer id only writes to the console and yields null, whereas the variant that
        // takes a layer name raises a run-time error.
        g_DebugConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreate(g_CurrentRoom->CreateInstanceOnLayer(x, y, layer, objectIndex), owner, performEvents);
}

CInstance* Command_InstanceCreateLayerNamed(int32_t objectIndex, float x, float y, const char* layerName,
                                            ZVObjectBase* owner, bool performEvents)
{
    if (!CheckObjectForCreate(objectIndex) || g_CurrentRoom == nullptr)
        return nullptr;
    // A null name is searched for and reported as an empty one.
    CLayer* layer = Room_FindLayerByName(g_CurrentRoom, layerName != nullptr ? layerName : "");
    if (layer == nullptr) {
        Runtime_ReportError("instance_create_layer :: specified layer \"%s\" does not exist",
                            layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return FinishCreate(g_CurrentRoom->CreateInstanceOnLayer(x, y, layer, objectIndex), owner, performEvents);
}

CInstance* Command_InstanceCopy(CInstance* source, bool performEvents)
{
    if (g_CurrentRoom == nullptr || source == nullptr)
        return nullptr;
    // The copy gets an id of its own, under which the constructor enters it in the id hash.
    const int32_t id = Room_NextInstanceId();
    auto* copy = new CInstance(source->m_x, source->m_y, id, source->m_objectIndex);
    copy->CopyFrom(source, true);
    // CopyFrom has also taken over the source's id, so the new one is put back. Otherwise the
    // copy's field would disagree with its hash entry and both instances would carry one id.
    copy->m_id = id;
    // The flag came over with the source's flags, but the copy is on no layer yet; it has to be
    // cleared before AddInstance sees the instance.
    copy->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    g_CurrentRoom->AddInstance(copy);
    if (performEvents) {
        Event_PerformForInstance(copy, copy, EVENT_PRECREATE, 0);
        Event_PerformForInstance(copy, copy, EVENT_CREATE, 0);
        copy->m_instanceFlags |= INSTANCE_CREATED;
    }
    return copy;
}

void Instance_DestroyWithEvents(ZVObjectBase* object)
{
    CInstance* instance = Instance_FromObject(object);
    if (instance == nullptr) {
        Runtime_ReportError("current self is not an instance");
        return;
    }
    // Destroy code may destroy its own instance again. The second call ends here, so the events
    // run once.
    if ((instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) != 0)
        return;
    instance->m_instanceFlags |= INSTANCE_BEING_DESTROYED;
    Event_PerformForInstance(instance, instance, EVENT_DESTROY, 0);
    Event_PerformForInstance(instance, instance, EVENT_CLEANUP, 0);
    // Marked only after both events, so that their code still finds the instance live.
    MarkDestroyed(instance);
}

void Instance_Destroy(CInstance* self, CInstance* other, int32_t target, bool performEvents)
{
    WalkTarget(self, other, target, [performEvents](CInstance* instance) {
        // The walk may meet instances that an earlier one's events have destroyed or deactivated;
        // they are passed over and the walk goes on.
        if (!instance->IsLive())
            return true;
        if (performEvents) {
            Instance_DestroyWithEvents(instance);
        } else if ((instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) == 0) {
            // Being destroyed already: its own destruction finishes it.
            instance->m_instanceFlags |= INSTANCE_BEING_DESTROYED;
            // Without events only the destroy event is left out; the clean-up event still runs.
            Event_PerformForInstance(instance, instance, EVENT_CLEANUP, 0);
            MarkDestroyed(instance);
        }
        return true;
    });
}

void Instance_DestroyDirect(CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t target = argc > 0 ? Arg_ToInt32(args, 0) : -1;
    const bool performEvents = argc > 1 ? Arg_ToBool(args, 1) : true;
    // A call without arguments acts on self directly, with no with-iteration. One argument gives
    // the target, and events then default to on.
    if (argc == 0) {
        Instance_DestroyWithEvents(self);
        return;
    }
    Instance_Destroy(self, other, target, performEvents);
}

void Command_InstanceChange(ZVObjectBase* object, int32_t objectIndex, bool performEvents)
{
    if (!Object_Exists(objectIndex)) {
        Runtime_ReportError("%s", Command_FormatMessage("Asking to change into non-existing object: ", objectIndex));
        return;
    }
    CInstance* instance = Instance_FromObject(object);
    if (instance == nullptr) {
        Runtime_ReportError("current self is not an instance");
        return;
    }
    // Changing into the object it already has does nothing at all: no events run and nothing is
    // queued.
    if (instance->m_objectIndex == objectIndex)
        return;
    // An instance whose destruction has begun is already running these events, so a change made
    // from its destroy code must not perform them again.
    if (performEvents && (instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) == 0) {
        Event_PerformForInstance(instance, instance, EVENT_DESTROY, 0);
        Event_PerformForInstance(instance, instance, EVENT_CLEANUP, 0);
    }
    // The instance's own object fields change at once, so the events below run with the new object
    // in place, while the move between the objects' lists waits for
    // Instance_CompleteObjectChanges.
    instance->ChangeObject(objectIndex);
    if (performEvents) {
        Event_PerformForInstance(instance, instance, EVENT_PRECREATE, 0);
        Event_PerformForInstance(instance, instance, EVENT_CREATE, 0);
    }
}

namespace {

// The live instances of the active list whose shape holds the point, gathered before any of
// them is acted on (their events may change the list).
void GatherAtPoint(float x, float y, CCollisionList* found)
{
    if (g_CurrentRoom == nullptr)
        return;
    // Nothing but the shape test runs during this walk, so the links can be followed directly
    // without saving the next one.
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
        if (instance->IsLive() && instance->CollidePoint(x, y, true))
            found->Add(instance);
    }
}

} // namespace

void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents)
{
    if (!Object_Exists(objectIndex)) {
        Runtime_ReportError("%s", Command_FormatMessage("Asking to change into non-existing object: ", objectIndex));
        return;
    }
    CCollisionList found;
    GatherAtPoint(x, y, &found);
    // Instances that already have the object are skipped inside Command_InstanceChange.
    for (int32_t i = 0; i < found.Count(); ++i)
        Command_InstanceChange(found.At(i), objectIndex, performEvents);
}

void Command_PositionDestroy(float x, float y)
{
    CCollisionList found;
    GatherAtPoint(x, y, &found);
    // The events of one instance may destroy a later one in the list; its being-destroyed flag
    // then makes this call return at once.
    for (int32_t i = 0; i < found.Count(); ++i)
        Instance_DestroyWithEvents(found.At(i));
}

// ---- Counting and finding -----------------------------------------------------------------------

int32_t Instance_Count(int32_t target)
{
    if (g_CurrentRoom == nullptr)
        return 0;
    // Counts by walking the whole active list, because deactivated and destroyed instances can
    // still be linked there and have to be left out.
    if (target == -3) {
        int32_t count = 0;
        for (const CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext)
            count += i->IsLive() ? 1 : 0;
        return count;
    }
    // An id names at most one live instance, so the answer is 1 or 0.
    if (target >= kFirstId)
        return Instance_FindById(target) != nullptr ? 1 : 0;
    const CObjectDef* object = Object_GetByIndex(target);
    if (object == nullptr)
        return 0;
    int32_t count = 0;
    for (const ObjectInstanceNode* node = object->m_instances; node != nullptr; node = node->next) {
        // An instance with a pending change is still on its former object's list. When one changes
        // from object 4 to object 7, the count for 4 skips it here and the count for 7 finds it in
        // the change list below.
        if ((node->instance->m_instanceFlags & (kInstanceNotLive | INSTANCE_OBJECT_CHANGED)) == 0)
            ++count;
    }
    // Instances whose object change is pending count under their new index only; instances
    // activated this step count when they are not on the object's list yet. An instance may be
    // listed more than once: only its first entry counts.
    auto firstEntry = [](const CInstancePendingList& list, int32_t at) {
        // Looks for the same pointer at an earlier position. With the entries A, B, A the test
        // holds for positions 0 and 1 and fails for position 2, so A counts once.
        for (int32_t j = 0; j < at; ++j) {
            if (list.At(j) == list.At(at))
                return false;
        }
        return true;
    };
    for (int32_t i = 0; i < g_ObjectChangeList.Count(); ++i) {
        const CInstance* instance = g_ObjectChangeList.At(i);
        if (instance != nullptr && instance->IsLive() && instance->m_objectIndex == target &&
            firstEntry(g_ObjectChangeList, i))
            ++count;
    }
    for (int32_t i = 0; i < g_ActivationList.Count(); ++i) {
        const CInstance* instance = g_ActivationList.At(i);
        // A null m_object means that no object list holds the instance, so the first loop cannot
        // have counted it. Those with a pending change are left to the loop above.
        if (instance != nullptr && instance->IsLive() && instance->m_objectIndex == target &&
            instance->m_object == nullptr && (instance->m_instanceFlags & INSTANCE_OBJECT_CHANGED) == 0 &&
            firstEntry(g_ActivationList, i))
            ++count;
    }
    return count;
}

bool Instance_Exists(CInstance* self, CInstance* other, int32_t target)
{
    bool found = false;
    WalkTarget(self, other, target, [&found](CInstance* instance) {
        // A live instance ends the walk, since one is enough; otherwise the walk goes on to the
        // next.
        found = instance->IsLive();
        return !found;
    });
    return found;
}

int32_t Instance_ExistsDirect(CInstance* self, CInstance* other, int32_t target)
{
    // For targets other than -1 and -2 this value goes unused, because the answer then comes from
    // the count.
    const CInstance* instance = Instance_FromObject(target == -1 ? self : other);
    if (target == -1 || target == -2)
        return instance != nullptr && instance->IsLive() ? 1 : 0;
    // This is the count and not just 0 or 1: three live instances answer 3, so callers should test
    // for a value other than 0.
    return Instance_Count(target);
}

int32_t Instance_NumberDirect(CInstance* self, CInstance* other, int32_t target)
{
    // Self and other are single instances, so their number is 1 or 0, as the existence test gives
    // it.
    if (target == -1 || target == -2)
        return Instance_ExistsDirect(self, other, target);
    return Instance_Count(target);
}

CInstance* Instance_Find(CInstance* self, CInstance* other, int32_t target, int32_t n)
{
    CInstance* result = nullptr;
    int32_t index = 0;
    WalkTarget(self, other, target, [&](CInstance* instance) {
        if (!instance->IsLive())
            return true;
        // Only live instances advance the index. Over live A, destroyed B and live C, n = 1 gives
        // C. A negative n, or one past the last live instance, matches nothing and leaves the
        // result null.
        if (index++ == n) {
            result = instance;
            return false;
        }
        return true;
    });
    return result;
}

namespace {

template <typename Better>
CInstance* Extreme(float x, float y, int32_t target, float start, Better better)
{
    // Instance ids are not accepted as a target here; they give null, as does a missing room.
    if (g_CurrentRoom == nullptr || target >= kFirstId)
        return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    auto consider = [&](CInstance* instance) {
        if (!instance->IsLive())
            return;
        const float dx = instance->m_x - x;
        const float dy = instance->m_y - y;
        // The squared distance orders instances just as the distance does, so no root is taken.
        const float distance = dx * dx + dy * dy;
        // Both callers pass a strict comparison, so among equally distant instances the first one
        // on the list is kept.
        if (better(distance, bestDistance)) {
            bestDistance = distance;
            best = instance;
        }
    };
    if (target == -3) {
        for (CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext)
            consider(i);
        return best;
    }
    const CObjectDef* object = Object_GetByIndex(target);
    if (object == nullptr)
        return nullptr;
    for (const ObjectInstanceNode* node = object->m_instances; node != nullptr; node = node->next)
        consider(node->instance);
    return best;
}

} // namespace

CInstance* Command_InstanceNearest(float x, float y, int32_t target)
{
    // The search starts from the largest float, so that the first instance at an ordinary distance
    // replaces it.
    return Extreme(x, y, target, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Command_InstanceFurthest(float x, float y, int32_t target)
{
    // Squared distances are 0 or more, so starting at -1 lets an instance exactly on the point be
    // chosen too.
    return Extreme(x, y, target, -1.0f, [](float d, float best) { return d > best; });
}

// ---- Rooms and the game -------------------------------------------------------------------------

void Room_GotoNext()
{
    const int32_t next = Room_GetNext(g_CurrentRoomIndex);
    if (next < 0) {
        // The quit code is set before the error is reported, so it stands even if the report does
        // not return here.
        g_RoomChangeCode = kRoomChangeQuit;
        Runtime_ReportError("Moving to next room after the last room.");
        return;
    }
    Room_Goto(next);
}

void Room_GotoPrevious()
{
    const int32_t previous = Room_GetPrevious(g_CurrentRoomIndex);
    if (previous < 0) {
        // As in Room_GotoNext, the quit code has to be in place before the report.
        g_RoomChangeCode = kRoomChangeQuit;
        Runtime_ReportError("Moving to previous room before the first room.");
        return;
    }
    Room_Goto(previous);
}

void Room_Restart() { Room_Goto(g_CurrentRoomIndex); }

void Game_SetDebuggerHooks(const GameDebuggerHooks& hooks) { s_debugger = hooks; }

void Game_PostDebuggerMessage(const char* text, int32_t category)
{
    if (s_debugger.postMessage != nullptr)
        s_debugger.postMessage(text, category);
}

void Game_End()
{
    // While the debugger has a restart pending, the end request is dropped: no end code runs and
    // the room change code stays as it is.
    if (s_debugger.restartPending != nullptr && s_debugger.restartPending())
        return;
    // The mark comes down however the list ends, also when its code raises an error.
    struct RunningMark
    {
        RunningMark() { s_gameEndRunning = true; }
        ~RunningMark() { s_gameEndRunning = false; }
        RunningMark(const RunningMark&) = delete;
        RunningMark& operator=(const RunningMark&) = delete;
    } mark;
    int32_t count = 0;
    const int32_t* list = DataFile_GetGameEndCode(&count);
    CInstance* global = Object_AsInstance(g_GlobalVariables);
    // The list may be null, which counts as empty; the game still ends below.
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        // The code object lives for one round only and is freed when the round ends, also when an
        // error leaves the loop.
        const std::unique_ptr<CCode> code(new CCode(list[i], 0));
        // A fresh cell takes each result, which nothing reads.
        RValueTemp scratch;
        Code_ExecuteChecked(global, global, code.get(), &scratch.cell, 0);
    }
    // Reached only when the whole list ran through; an error that leaves the loop skips both the
    // mark and the change code.
    DataFile_MarkGameEndCodeRun();
    g_RoomChangeCode = kRoomChangeGameEnd;
}

void Game_Restart()
{
    // Only the code is set here; the restart itself is left to whoever acts on it.
    g_RoomChangeCode = kRoomChangeRestart;
    if (g_Version2Runtime && s_debugger.postMessage != nullptr)
        s_debugger.postMessage("Game restarted", 2);
}

void Game_EndDirect(int32_t argc, RValue* args)
{
    // The exit code is taken even when the end code is already running, so a nested call can still
    // change it.
    if (argc > 0)
        Runner_SetExitCode(Arg_ToInt32(args, 0));
    if (!s_gameEndRunning)
        Game_End();
}

void Game_RestartDirect() { Game_Restart(); }

const char* Command_FormatMessage(const char* text, int32_t number)
{
    // Longer texts are cut to 1023 characters and a terminator. The text "Asking to change into
    // non-existing object: " with 12 ends in "object: 12".
    std::snprintf(s_messageBuffer, sizeof s_messageBuffer, "%s%d", text != nullptr ? text : "", number);
    return s_messageBuffer;
}

// ---- Movement -----------------------------------------------------------------------------------

void Command_MoveContact(ZVObjectBase* object, float direction, float maxDistance, MoveAgainst against)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return;
    const int32_t steps = StepCount(maxDistance);
    float ux = 0.0f;
    float uy = 0.0f;
    UnitStep(direction, &ux, &uy);
    // An instance that is already blocked where it stands does not move; getting out is the work
    // of Command_MoveOutside.
    if (!PlaceIsFree(self, self->m_x, self->m_y, against))
        return;
    for (int32_t i = 1; i <= steps; ++i) {
        const float x = self->m_x + ux;
        const float y = self->m_y + uy;
        // The next place is tested before the move, so the instance rests on the last free one.
        // Going in direction 0 from x = 10, with x = 14 blocked, it takes 11, 12 and 13 and stops
        // there.
        if (!PlaceIsFree(self, x, y, against))
            return;
        self->SetPosition(x, y);
    }
}

void Command_MoveOutside(ZVObjectBase* object, float direction, float maxDistance, MoveAgainst against)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return;
    const int32_t steps = StepCount(maxDistance);
    float ux = 0.0f;
    float uy = 0.0f;
    UnitStep(direction, &ux, &uy);
    // Here the current place is tested, so a free instance does not move at all. When the steps
    // run out, the instance stays where the last step put it, even if that place is still blocked.
    for (int32_t i = 0; i < steps && !PlaceIsFree(self, self->m_x, self->m_y, against); ++i)
        self->SetPosition(self->m_x + ux, self->m_y + uy);
}

void Command_MoveBounce(ZVObjectBase* object, bool advanced, MoveAgainst against)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return;
    bool blocked = false;
    // An instance that already overlaps something is first put back to its previous position, and
    // the probes below start from there. For the advanced bounce this alone counts as blocked, so
    // the direction changes.
    if (!PlaceIsFree(self, self->m_x, self->m_y, against)) {
        self->SetPosition(self->m_xprevious, self->m_yprevious);
        blocked = true;
    }
    if (advanced) {
        // The scans work in steps of 10 degrees from the nearest multiple of 10: a direction of 47
        // starts from 50.
        const float base = std::nearbyintf(self->m_direction / 10.0f) * 10.0f;
        const float speed = self->m_speed;
        auto freeAt = [&](float angle) {
            // Each probe looks one step ahead at the current speed, with y turned round as in
            // UnitStep.
            const float radians = angle * kInstancePi / 180.0f;
            return PlaceIsFree(self, self->m_x + std::cos(radians) * speed, self->m_y - std::sin(radians) * speed,
                               against);
        };
        float clockwise = base;
        // Turns away from the base until a direction is free, 350 degrees at most. The base itself
        // is not tested; the first probe is 10 degrees off it.
        for (int32_t i = 0; i < 35; ++i) {
            clockwise -= 10.0f;
            if (freeAt(clockwise))
                break;
            blocked = true;
        }
        // The same scan the other way round gives the second edge of the blocked sector.
        float counter = base;
        for (int32_t i = 0; i < 35; ++i) {
            counter += 10.0f;
            if (freeAt(counter))
                break;
            blocked = true;
        }
        // Mirrors the motion at the surface that the two free directions describe. Moving at 300
        // onto a flat floor, the scans end at 180 and 360, and 360 + 180 + 180 - 300 = 420, which
        // SetDirection brings to 60. If the start and both first probes were free, the direction
        // is kept.
        if (blocked)
            self->SetDirection(counter + clockwise + 180.0f - base);
        return;
    }
    const float x = self->m_x;
    const float y = self->m_y;
    // All three probes are made before any speed changes, so they see the motion as it was.
    const bool horizontal = PlaceIsFree(self, x + self->m_hspeed, y, against);
    const bool vertical = PlaceIsFree(self, x, y + self->m_vspeed, against);
    const bool diagonal = PlaceIsFree(self, x + self->m_hspeed, y + self->m_vspeed, against);
    // An axis turns when its own move is blocked. If each axis is free alone but the diagonal is
    // not, the instance is heading into a corner and both turn. At a wall on the right only the
    // horizontal move fails on its own, so vspeed is kept.
    const bool reverseH = !horizontal || (vertical && !diagonal);
    const bool reverseV = !vertical || (horizontal && !diagonal);
    if (reverseH)
        self->SetHSpeed(-self->m_hspeed);
    if (reverseV)
        self->SetVSpeed(-self->m_vspeed);
}

void Command_MoveSnap(ZVObjectBase* object, float hsnap, float vsnap)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return;
    float x = self->m_x;
    float y = self->m_y;
    // Goes to the nearest multiple: with a snap of 16, x = 25 gives 1.5625, rounded to 2, so 32.
    // Exact halves go to the even multiple in the default rounding mode, so 40 (2.5) also gives
    // 32. A snap of 0 or less leaves the axis alone.
    if (hsnap > 0.0f)
        x = std::nearbyintf(x / hsnap) * hsnap;
    if (vsnap > 0.0f)
        y = std::nearbyintf(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

void Command_MoveTowardsPoint(ZVObjectBase* object, float x, float y, float speed)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return;
    // The offset to the target serves only to set the direction; SetSpeed then scales it to the
    // wanted length. From (0, 0) towards (30, 40) at speed 5, the speeds are first 30 and 40 and
    // end at about 3 and 4.
    self->SetHSpeed(x - self->m_x);
    self->SetVSpeed(y - self->m_y);
    self->SetSpeed(speed);
}

void Command_MoveRandom(ZVObjectBase* object, float hsnap, float vsnap)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr || g_CurrentRoom == nullptr)
        return;
    const auto width = static_cast<float>(g_CurrentRoom->m_width);
    const auto height = static_cast<float>(g_CurrentRoom->m_height);
    int32_t xLow = 0;
    int32_t xHigh = g_CurrentRoom->m_width;
    int32_t yLow = 0;
    int32_t yHigh = g_CurrentRoom->m_height;
    // Without a sprite or mask there is no box to keep inside, and the room's full size stays the
    // range.
    if (HasSpriteOrMask(self)) {
        BringBoxUpToDate(self);
        // The range is narrowed by the distance from the position to each side of the box, so that
        // the box stays in the room. With x = 100, a box from 90 to 110 and a width of 640, x is
        // drawn between 10 and 630.
        xLow = Double_ToInt32Round(static_cast<double>(self->m_x - static_cast<float>(self->m_bboxLeft)));
        xHigh = Double_ToInt32Round(static_cast<double>(width + self->m_x - static_cast<float>(self->m_bboxRight)));
        yLow = Double_ToInt32Round(static_cast<double>(self->m_y - static_cast<float>(self->m_bboxTop)));
        yHigh = Double_ToInt32Round(static_cast<double>(height + self->m_y - static_cast<float>(self->m_bboxBottom)));
    }
    // An empty range draws its low end.
    auto draw = [](int32_t low, int32_t high) {
        // The difference is taken in 64 bits, since two distant int values can lie further apart
        // than an int holds.
        const int64_t span = std::llabs(static_cast<int64_t>(high) - low);
        const int32_t offset = span > 0 && span <= INT32_MAX
                                   ? static_cast<int32_t>(Random_Int(static_cast<int32_t>(span)))
                                   : 0;
        // The sum is formed unsigned because signed overflow would be undefined.
        return static_cast<int32_t>(static_cast<uint32_t>(low) + static_cast<uint32_t>(offset));
    };
    // Gives up after 100 blocked places, and the instance then stays where it was.
    for (int32_t attempt = 0; attempt < 100; ++attempt) {
        auto x = static_cast<float>(draw(xLow, xHigh));
        auto y = static_cast<float>(draw(yLow, yHigh));
        // Rounds down to the grid: 45 with a snap of 16 becomes 32.
        if (hsnap > 0.0f)
            x = hsnap * std::floor(x / hsnap);
        if (vsnap > 0.0f)
            y = vsnap * std::floor(y / vsnap);
        // This tests against solids only, and the place tested is the snapped one, so the instance
        // lands exactly where the test was made.
        if (Command_PlaceFree(self, x, y)) {
            self->SetPosition(x, y);
            return;
        }
    }
}

void Command_MoveWrap(ZVObjectBase* object, bool horizontal, bool vertical, float margin)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr || g_CurrentRoom == nullptr)
        return;
    const auto width = static_cast<float>(g_CurrentRoom->m_width);
    const auto height = static_cast<float>(g_CurrentRoom->m_height);
    if (horizontal) {
        // The jump covers the room and both margins. With a width of 640 and a margin of 16, x =
        // -20 becomes 652, which is still below the 656 of the next test, so that test does not
        // send it back. One call moves by one span only, however far out the instance is.
        if (self->m_x < -margin)
            self->SetPosition(self->m_x + width + 2.0f * margin, self->m_y);
        if (self->m_x > width + margin)
            self->SetPosition(self->m_x - width - 2.0f * margin, self->m_y);
    }
    if (vertical) {
        // The vertical axis works in the same way and reads the x that the horizontal wrap may
        // just have changed.
        if (self->m_y < -margin)
            self->SetPosition(self->m_x, self->m_y + height + 2.0f * margin);
        if (self->m_y > height + margin)
            self->SetPosition(self->m_x, self->m_y - height - 2.0f * margin);
    }
}

bool Command_PlaceSnapped(ZVObjectBase* object, double hsnap, double vsnap)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return false;
    const double x = self->m_x;
    const double y = self->m_y;
    // The comparison is negated so that a NaN counts as not snapped. Positions within 0.001 of a
    // multiple pass, and a snap of 0 or less leaves the axis unchecked.
    if (hsnap > 0.0 && !(std::fabs(x - std::nearbyint(x / hsnap) * hsnap) < 0.001))
        return false;
    if (vsnap > 0.0 && !(std::fabs(y - std::nearbyint(y / vsnap) * vsnap) < 0.001))
        return false;
    return true;
}

double Command_DistanceToPoint(ZVObjectBase* object, double x, double y)
{
    CInstance* self = SelfInstance(object);
    if (self == nullptr)
        return 0.0;
    BringBoxUpToDate(self);
    // The distance to the nearer side, 0 between the sides; its sign does not matter because it is
    // squared. For a box from (10, 30) to (20, 40) and the point (23, 44), the gaps are 3 and 4
    // and the distance is 5.
    auto gap = [](double v, int32_t low, int32_t high) {
        if (v < low)
            return v - low;
        if (v > high)
            return v - high;
        return 0.0;
    };
    const double dx = gap(x, self->m_bboxLeft, self->m_bboxRight);
    const double dy = gap(y, self->m_bboxTop, self->m_bboxBottom);
    return std::sqrt(dx * dx + dy * dy);
}

double Command_DistanceToObject(CInstance* self, CInstance* other, int32_t target)
{
    // Must come before the box is touched, because self may be a struct that has none.
    if (SelfInstance(self) == nullptr)
        return 0.0;
    BringBoxUpToDate(self);
    // This is also the answer when the walk meets no other live instance, and the upper limit of
    // any distance returned.
    float result = 1000000.0f;
    WalkTarget(self, other, target, [&](CInstance* instance) {
        // Self is left out because its distance to itself would be 0, which would hide the others
        // when the target is its own object.
        if (!instance->IsLive() || instance == self)
            return true;
        BringBoxUpToDate(instance);
        // The signed gap between two ranges, 0 when they touch or overlap. For 0 to 10 against 15
        // to 20 it is 10 - 15 = -5, and squaring drops the sign.
        auto gap = [](int32_t thisLow, int32_t thisHigh, int32_t otherLow, int32_t otherHigh) {
            if (thisLow - otherHigh > 0)
                return thisLow - otherHigh;
            if (thisHigh - otherLow < 0)
                return thisHigh - otherLow;
            return 0;
        };
        const auto dx = static_cast<float>(
            gap(self->m_bboxLeft, self->m_bboxRight, instance->m_bboxLeft, instance->m_bboxRight));
        const auto dy = static_cast<float>(
            gap(self->m_bboxTop, self->m_bboxBottom, instance->m_bboxTop, instance->m_bboxBottom));
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= result)
            result = distance;
        return true;
    });
    return result;
}

// ---- Geometry tests -----------------------------------------------------------------------------

bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2)
{
    // All four edges belong to the rectangle. The corners must come in ascending order; swapped
    // ones make the test false.
    return x1 <= px && px <= x2 && y1 <= py && py <= y2;
}

bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    // Writes the point as the first corner plus v times the edge to the second corner plus u times
    // the edge to the third. The dot products below solve for u and v, whichever way round the
    // corners are given.
    const float ex = x2 - x1, ey = y2 - y1;
    const float fx = x3 - x1, fy = y3 - y1;
    const float qx = px - x1, qy = py - y1;
    const float d11 = ex * ex + ey * ey;
    const float d12 = ex * fx + ey * fy;
    const float d22 = fx * fx + fy * fy;
    const float dp1 = qx * ex + qy * ey;
    const float dp2 = qx * fx + qy * fy;
    const float inv = 1.0f / (d11 * d22 - d12 * d12);
    const float u = (d11 * dp2 - dp1 * d12) * inv;
    const float v = (dp1 * d22 - dp2 * d12) * inv;
    // The two edges at the first corner count as inside, the edge opposite it does not. For (0,
    // 0), (8, 0), (0, 8), the point (4, 0) has u = 0 and v = 0.5 and is inside, while (4, 4) has
    // the sum 1 and is outside.
    return u >= 0.0f && v >= 0.0f && u + v < 1.0f;
}

bool Geometry_PointInCircle(float px, float py, float cx, float cy, float radius)
{
    const float dx = px - cx;
    const float dy = py - cy;
    // A point exactly on the circle counts as inside.
    return std::sqrt(dx * dx + dy * dy) <= radius;
}

int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                      float dy2)
{
    // The corners may come in any order, as both rectangles are sorted first. The answer is 1 when
    // the first lies wholly in the second, 0 when they are apart and 2 when they overlap in part.
    const float sl = std::fmin(sx1, sx2), sr = std::fmax(sx1, sx2);
    const float st = std::fmin(sy1, sy2), sb = std::fmax(sy1, sy2);
    const float dl = std::fmin(dx1, dx2), dr = std::fmax(dx1, dx2);
    const float dt = std::fmin(dy1, dy2), db = std::fmax(dy1, dy2);
    if (sl >= dl && sr <= dr && st >= dt && sb <= db)
        return 1;
    // The comparisons are strict, so rectangles that merely touch are not apart: 0 to 10 against
    // 10 to 20 answers 2.
    if (sr < dl || sl > dr || sb < dt || st > db)
        return 0;
    return 2;
}

int32_t Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                     float x3, float y3)
{
    const float cornersX[4] = {sx1, sx2, sx2, sx1};
    const float cornersY[4] = {sy1, sy1, sy2, sy2};
    int32_t inside = 0;
    for (int32_t i = 0; i < 4; ++i)
        inside += Geometry_PointInTriangle(cornersX[i], cornersY[i], x1, y1, x2, y2, x3, y3) ? 1 : 0;
    // A triangle is convex, so four corners inside put the whole rectangle inside.
    if (inside == 4)
        return 1;
    if (inside > 0)
        return 2;
    // No corner inside does not yet mean apart: the triangle may lie within the rectangle or cut
    // through one of its sides. From here the shapes are projected on axes, and an axis on which
    // they do not overlap proves them separate.
    const float triangleX[3] = {x1, x2, x3};
    const float triangleY[3] = {y1, y2, y3};
    // The two directions of the rectangle's sides and the normals of the triangle's three edges
    // are enough for these convex shapes. The normals need no unit length, as both projections on
    // an axis are scaled alike.
    const float axes[5][2] = {
        {0.0f, 1.0f}, {1.0f, 0.0f}, {-(y2 - y1), x2 - x1}, {-(y3 - y2), x3 - x2}, {-(y1 - y3), x1 - x3}};
    for (const auto& axis : axes) {
        float rectangleMin = FLT_MAX, rectangleMax = -FLT_MAX;
        for (int32_t i = 0; i < 4; ++i) {
            const float p = cornersX[i] * axis[0] + cornersY[i] * axis[1];
            rectangleMin = std::fmin(rectangleMin, p);
            rectangleMax = std::fmax(rectangleMax, p);
        }
        float triangleMin = FLT_MAX, triangleMax = -FLT_MAX;
        for (int32_t i = 0; i < 3; ++i) {
            const float p = triangleX[i] * axis[0] + triangleY[i] * axis[1];
            triangleMin = std::fmin(triangleMin, p);
            triangleMax = std::fmax(triangleMax, p);
        }
        // Shapes that only touch on an axis count as apart here, unlike in
        // Geometry_RectangleInRectangle.
        if (rectangleMax <= triangleMin || rectangleMin >= triangleMax)
            return 0;
    }
    return 2;
}

int32_t Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius)
{
    // Clamping the centre to the rectangle gives the rectangle's nearest point, which is the
    // centre itself when it lies inside. This needs sx1 <= sx2 and sy1 <= sy2.
    const float nearestX = std::fmin(sx2, std::fmax(sx1, cx));
    const float nearestY = std::fmin(sy2, std::fmax(sy1, cy));
    const float r2 = radius * radius;
    auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
    // If even the nearest point is out of reach, no other point of the rectangle can touch the
    // circle.
    if (!within(nearestX, nearestY))
        return 0;
    // The point furthest from the centre is one of the corners, so four corners within the radius
    // put the whole rectangle in the circle.
    if (within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2))
        return 1;
    return 2;
}
