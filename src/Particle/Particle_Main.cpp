// Particle types, systems and emitters: the two id tables, the records' defaults, the life of
// systems on the room's layers and the hooks through which the game step, the room changes and
// the room drawing reach the particles.

#include "Particle/Particle_Main.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/Console.h"
#include "Support/Profiler.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"

// Counts the live emitters of all systems together. Whatever creates, kills or discards an emitter
// must adjust it, and discarding code must skip those already dead or they are subtracted twice.
int32_t g_ParticleEmitterCount = 0;

namespace {

// In both tables the index is the id and a null entry is a destroyed record. Entries are never
// moved, so destroying one leaves the other ids valid.
std::vector<CParticleType*> s_types;
std::vector<CParticleSystem*> s_systems;
// Systems whose depth changed since the last application (each at most once).
std::vector<int32_t> s_pendingDepths;
// Room end to room start: the name of the layer each surviving system was on ("" none).
std::vector<std::string> s_rememberedLayers;

// The first empty slot, or a new one at the end.
template <class T>
int32_t TakeSlot(std::vector<T*>& table, T* record)
{
    // Ids are reused: with slots 0 and 2 taken and 1 empty, the next record gets id 1. An id kept
    // after its record was destroyed may therefore name a different one later.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == nullptr) {
            table[i] = record;
            return static_cast<int32_t>(i);
        }
    }
    table.push_back(record);
    return static_cast<int32_t>(table.size() - 1);
}

// Accepts any integer. A negative id, one past the end and one whose record was destroyed all give
// null, so callers need only one test.
template <class T>
T* SlotAt(const std::vector<T*>& table, int32_t id)
{
    return id >= 0 && static_cast<size_t>(id) < table.size() ? table[static_cast<size_t>(id)] : nullptr;
}

// Resets a type for ParticleType_Clear, except for additive and the last three colour words, which
// keep their values.
void WriteTypeDefaults(CParticleType* t)
{
    // Saved first because the assignment below overwrites the whole record.
    const bool additive = t->additive;
    const int32_t kept[3] = {t->colour[3], t->colour[4], t->colour[5]};
    *t = CParticleType{};
    t->additive = additive;
    t->colour[3] = kept[0];
    t->colour[4] = kept[1];
    t->colour[5] = kept[2];
}

// A layer depth as an integer (depths of systems are floats, layers' whole numbers).
int32_t WholeDepth(float depth)
{
    // NaN passes through clamp unchanged, and casting it or an infinity to an integer is
    // undefined, so these become 0.
    if (!std::isfinite(depth))
        return 0;
    // 2147483520 is the largest float below 2 to the power 31; the next one up would not fit an
    // int32. The cast drops the fraction, so 12.7 becomes 12.
    return static_cast<int32_t>(std::clamp(depth, -2147483520.0f, 2147483520.0f));
}

// A new particle element in the room at a depth on a dynamic layer; its id, or -1.
int32_t AddElementAtDepth(CRoom* room, int32_t system, int32_t depth)
{
    if (room == nullptr)
        return -1;
    auto* element = static_cast<CLayerParticleElement*>(LayerElement_Alloc(LAYER_ELEMENT_PARTICLES));
    if (element == nullptr)
        return -1;
    // Set before the element joins the room, so the room never holds a particle element without
    // its system.
    element->systemId = system;
    const int32_t id = Room_AddElementAtDepth(room, depth, element, true, true);
    // After a failed add the element is still ours and must be freed here; after a successful one
    // the room holds it and it goes through Room_DestroyElement.
    if (id == -1)
        LayerElement_Free(element);
    return id;
}

// A new particle element on a layer of the room; its id, or -1.
int32_t AddElementToLayer(CRoom* room, CLayer* layer, int32_t system)
{
    auto* element = static_cast<CLayerParticleElement*>(LayerElement_Alloc(LAYER_ELEMENT_PARTICLES));
    if (element == nullptr)
        return -1;
    element->systemId = system;
    const int32_t id = Room_AddElementToLayer(room, layer, element, true);
    // The same ownership rule as in AddElementAtDepth: freed here only if the layer did not take
    // it.
    if (id == -1)
        LayerElement_Free(element);
    return id;
}

// The system's element leaves the current room (an emptied dynamic layer goes with it).
void DropElement(CParticleSystem* ps)
{
    if (ps->elementId != -1 && g_CurrentRoom != nullptr)
        Room_DestroyElement(g_CurrentRoom, ps->elementId, true);
    // Reset even when there is no current room, because -1 is the mark by which
    // ParticleSystem_AttachToRoom finds the systems that need an element.
    ps->elementId = -1;
}

// Empties a system and restores its settings, but leaves elementId and destroyAtRoomEnd alone.
// Destroying callers remove the element themselves, and ParticleSystem_Clear still needs it to
// find the layer.
void ClearRecord(CParticleSystem* ps)
{
    ps->particles.clear();
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back.
    ps->particles.shrink_to_fit();
    // Runs before the list is emptied, as the alive flags are the only record of which emitters
    // are still counted.
    for (const CParticleEmitter& e : ps->emitters)
        if (e.alive)
            --g_ParticleEmitterCount;
    ps->emitters.clear();
    ps->emitters.shrink_to_fit();
    ps->oldToNew = true;
    ps->depth = 0;
    ps->x = ps->y = 0;
    ps->automaticUpdate = ps->automaticDraw = true;
}

// An empty slot is skipped, so callers may loop over the whole table. The slot is set to null and
// not erased, which keeps such a loop and all other ids valid.
void DestroySystemAt(size_t slot)
{
    CParticleSystem* ps = s_systems[slot];
    if (ps == nullptr)
        return;
    ClearRecord(ps);
    if (g_Version2Runtime)
        DropElement(ps);
    ps->destroyAtRoomEnd = false;
    delete ps;
    s_systems[slot] = nullptr;
    // A left-over entry would hit the next system to get this id. If system 3 were destroyed with
    // a depth pending and a new system 3 created on a layer, applying the old entry would pull it
    // off that layer.
    s_pendingDepths.erase(std::remove(s_pendingDepths.begin(), s_pendingDepths.end(), static_cast<int32_t>(slot)),
                          s_pendingDepths.end());
}

// The pointer goes into the system's emitter vector, so it must not be kept across a call that
// adds or clears emitters.
CParticleEmitter* LiveEmitter(int32_t system, int32_t emitter)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr || emitter < 0 || static_cast<size_t>(emitter) >= ps->emitters.size())
        return nullptr;
    CParticleEmitter& e = ps->emitters[static_cast<size_t>(emitter)];
    return e.alive ? &e : nullptr;
}

} // namespace

void ParticleSystem_UpdateAllTimed()
{
    // Read once, so that the scope is closed exactly when it was opened, even if the profiler is
    // switched on or off during the update.
    const bool timed = g_ProfilerRunning;
    if (timed)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_ParticleSystemUpdateAll);
    ParticleSystem_UpdateAll();
    if (timed)
        Profiler_EndScope();
}

void Particles_RoomStart(CRoom* room)
{
    // The two effect systems survive room changes, so without this their old particles would show
    // up in the new room.
    Effects_Clear();
    if (g_Version2Runtime)
        ParticleSystem_AttachToRoom(room);
}

// ---- Types ---------------------------------------------------------------------------------------

int32_t ParticleType_Create() { return TakeSlot(s_types, new CParticleType()); }

void ParticleType_Destroy(int32_t type)
{
    CParticleType* t = SlotAt(s_types, type);
    if (t == nullptr)
        return;
    delete t;
    s_types[static_cast<size_t>(type)] = nullptr;
}

bool ParticleType_Exists(int32_t type) { return SlotAt(s_types, type) != nullptr; }

void ParticleType_Clear(int32_t type)
{
    if (CParticleType* t = SlotAt(s_types, type))
        WriteTypeDefaults(t);
}

// The table keeps ownership. The pointer stays good while other types are created, since the
// vector holds pointers and not the records, but not after this type is destroyed.
CParticleType* ParticleType_Find(int32_t type) { return SlotAt(s_types, type); }

void ParticleType_DestroyAll()
{
    for (CParticleType* t : s_types)
        delete t;
    s_types.clear();
    s_types.shrink_to_fit();
    // The table is empty and ids start at 0 again, so the effects must not go on using the ids
    // they stored.
    Effects_ForgetTypes();
}

int32_t ParticleType_Count()
{
    return static_cast<int32_t>(std::count_if(s_types.begin(), s_types.end(), [](auto* t) { return t != nullptr; }));
}

void ParticleType_SetShape(CParticleType* t, int32_t shape)
{
    t->shape = shape;
    // Choosing a shape cancels a sprite set earlier, whereas ParticleType_SetSprite leaves the
    // stored shape as it is.
    t->sprite = -1;
}

void ParticleType_SetSprite(CParticleType* t, int32_t sprite, bool animate, bool stretch, bool randomImage)
{
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->randomImage = randomImage;
}

// Shared by size, speed, direction and orientation, whose ranges have the same form. The ends are
// stored as given, without being put in order.
void ParticleType_SetRange(CParticleRange* range, float min, float max, float increment, float wiggle)
{
    *range = CParticleRange{min, max, increment, wiggle};
}

void ParticleType_SetScale(CParticleType* t, float x, float y)
{
    t->xScale = x;
    t->yScale = y;
}

void ParticleType_SetLife(CParticleType* t, int32_t min, int32_t max)
{
    t->lifeMin = min;
    t->lifeMax = max;
}

void ParticleType_SetOrientation(CParticleType* t, float min, float max, float increment, float wiggle, bool relative)
{
    ParticleType_SetRange(&t->orientation, min, max, increment, wiggle);
    t->orientationRelative = relative;
}

void ParticleType_SetGravity(CParticleType* t, float amount, float direction)
{
    t->gravityAmount = amount;
    t->gravityDirection = direction;
}

void ParticleType_SetColours(CParticleType* t, int32_t mode, const int32_t* words, int32_t count)
{
    t->colourMode = mode;
    // Takes at most six words. With fewer, the remaining ones keep their old values: a count of 2
    // leaves colour[2] to colour[5] alone.
    for (int32_t i = 0; i < count && i < 6; ++i)
        t->colour[i] = words[i];
}

void ParticleType_SetAlpha1(CParticleType* t, float a) { ParticleType_SetAlpha3(t, a, a, a); }

// The middle value is the mean, so the change is even over the life: 1 and 0.4 are stored as 1,
// 0.7 and 0.4.
void ParticleType_SetAlpha2(CParticleType* t, float a, float b) { ParticleType_SetAlpha3(t, a, (a + b) / 2, b); }

void ParticleType_SetAlpha3(CParticleType* t, float a, float b, float c)
{
    t->alpha[0] = a;
    t->alpha[1] = b;
    t->alpha[2] = c;
}

// ---- Systems -------------------------------------------------------------------------------------

int32_t ParticleSystem_Create(int32_t layerId, bool persistent)
{
    int32_t elementId = -1;
    CLayer* layer = nullptr;
    // A layer id of -1 means no particular layer, and the system then goes to depth 0 of the
    // current room. Outside the version 2 runtime the layer id has no effect.
    if (g_Version2Runtime && layerId != -1) {
        CRoom* target = Room_GetLayerTargetRoom();
        layer = target != nullptr ? Room_FindLayerById(target, layerId) : nullptr;
        // An unknown layer fails here, before anything has been allocated or a slot taken.
        if (layer == nullptr)
            return -1;
        if (target != g_CurrentRoom)
            layer = nullptr; // a layer of another room: the system goes to the current room at depth 0
    }
    auto* ps = new CParticleSystem();
    // The slot is taken before the element is made because the element stores the system's id.
    const int32_t id = TakeSlot(s_systems, ps);
    if (g_Version2Runtime) {
        if (layer != nullptr) {
            elementId = AddElementToLayer(g_CurrentRoom, layer, id);
            // Undoes the half-made system: the record is deleted and its slot becomes free for the
            // next one.
            if (elementId == -1) {
                delete ps;
                s_systems[static_cast<size_t>(id)] = nullptr;
                return -1;
            }
        } else {
            // Without a current room this gives -1 and the system is still created.
            // ParticleSystem_AttachToRoom gives it an element when a room starts.
            elementId = AddElementAtDepth(g_CurrentRoom, id, 0);
        }
    }
    ps->elementId = elementId;
    ps->destroyAtRoomEnd = !persistent;
    // On a real layer the system takes over the layer's depth, so a later fallback to that depth
    // puts it at the same level.
    if (layerId != -1 && layer != nullptr)
        ps->depth = static_cast<float>(layer->depth);
    return id;
}

void ParticleSystem_Destroy(int32_t system)
{
    if (SlotAt(s_systems, system) != nullptr)
        DestroySystemAt(static_cast<size_t>(system));
}

void ParticleSystem_DestroyAll()
{
    // Goes through DestroySystemAt so that emitter counts and room elements are handled too; only
    // then is the table emptied and numbering starts again at 0.
    for (size_t i = 0; i < s_systems.size(); ++i)
        DestroySystemAt(i);
    s_systems.clear();
    s_systems.shrink_to_fit();
    s_pendingDepths.clear();
}

bool ParticleSystem_Exists(int32_t system) { return SlotAt(s_systems, system) != nullptr; }

CParticleSystem* ParticleSystem_Find(int32_t system) { return SlotAt(s_systems, system); }

void ParticleSystem_Clear(int32_t system, bool fromScript)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr)
        return;
    // This also sets the depth to 0, which is why the rest of the function makes sure the element
    // is at depth 0 as well.
    ClearRecord(ps);
    if (!fromScript || !g_Version2Runtime || g_CurrentRoom == nullptr)
        return;
    CLayer* layer = nullptr;
    Room_FindElementById(g_CurrentRoom, ps->elementId, &layer);
    // Already on a layer at depth 0, so it can stay there. In the other cases, including a system
    // without an element, it gets a new one at depth 0.
    if (layer != nullptr && layer->depth == 0)
        return;
    DropElement(ps);
    ps->elementId = AddElementAtDepth(g_CurrentRoom, system, 0);
}

// Drops only the particles; emitters, position, depth and draw order stay, unlike in
// ParticleSystem_Clear.
void ParticleSystem_ClearParticles(int32_t system)
{
    if (CParticleSystem* ps = SlotAt(s_systems, system)) {
        ps->particles.clear();
        ps->particles.shrink_to_fit();
    }
}

int32_t ParticleSystem_GetParticleCount(int32_t system)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    return ps != nullptr ? static_cast<int32_t>(ps->particles.size()) : 0;
}

void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew)
{
    if (CParticleSystem* ps = SlotAt(s_systems, system))
        ps->oldToNew = oldToNew;
}

void ParticleSystem_SetPosition(int32_t system, float x, float y)
{
    if (CParticleSystem* ps = SlotAt(s_systems, system)) {
        ps->x = x;
        ps->y = y;
    }
}

void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on)
{
    if (CParticleSystem* ps = SlotAt(s_systems, system))
        ps->automaticUpdate = on;
}

void ParticleSystem_SetAutomaticDraw(int32_t system, bool on)
{
    if (CParticleSystem* ps = SlotAt(s_systems, system))
        ps->automaticDraw = on;
}

void ParticleSystem_SetDepth(int32_t system, float depth)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr)
        return;
    // The element does not move yet; ParticleSystem_ApplyPendingDepths does that later. The queue
    // holds the id and not the depth, so setting 5 and then 10 causes one move, to 10.
    ps->depth = depth;
    if (std::find(s_pendingDepths.begin(), s_pendingDepths.end(), system) == s_pendingDepths.end())
        s_pendingDepths.push_back(system);
}

int32_t ParticleSystem_GetLayer(int32_t system)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr || g_CurrentRoom == nullptr || ps->elementId == -1)
        return -1;
    // Stays null if the element is not found in the current room, and the answer is then -1.
    CLayer* layer = nullptr;
    Room_FindElementById(g_CurrentRoom, ps->elementId, &layer);
    return layer != nullptr ? layer->id : -1;
}

void ParticleSystem_MoveToLayer(int32_t system, int32_t layerId)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr || !g_Version2Runtime)
        return;
    // Dropped before the layer is looked up, because removing the last element can take a dynamic
    // layer away with it. The other way round, the layer found could be one that has just gone.
    DropElement(ps);
    CRoom* target = Room_GetLayerTargetRoom();
    CLayer* layer = target != nullptr ? Room_FindLayerById(target, layerId) : nullptr;
    if (layer != nullptr && target == g_CurrentRoom) {
        ps->elementId = AddElementToLayer(g_CurrentRoom, layer, system);
        ps->depth = static_cast<float>(layer->depth);
        return;
    }
    // No such layer in the current room: the system keeps its depth and goes to a dynamic layer
    // there, instead of being left without an element.
    ps->elementId = AddElementAtDepth(g_CurrentRoom, system, WholeDepth(ps->depth));
}

int32_t ParticleSystem_Count()
{
    return static_cast<int32_t>(
        std::count_if(s_systems.begin(), s_systems.end(), [](auto* s) { return s != nullptr; }));
}

// Includes empty slots, so it is the upper bound for a loop over ids, while ParticleSystem_Count
// gives only the existing systems.
int32_t ParticleSystem_SlotCount() { return static_cast<int32_t>(s_systems.size()); }

// ---- Emitters ------------------------------------------------------------------------------------

int32_t ParticleEmitter_Create(int32_t system)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr)
        return -1;
    // Counted only after the system is known to exist; both ways out below yield a new emitter, so
    // one increment covers them.
    ++g_ParticleEmitterCount;
    for (size_t i = 0; i < ps->emitters.size(); ++i) {
        if (!ps->emitters[i].alive) {
            // A reused slot is reset in full, so nothing of the destroyed emitter's region or
            // stream carries over.
            ps->emitters[i] = CParticleEmitter{};
            return static_cast<int32_t>(i);
        }
    }
    ps->emitters.push_back(CParticleEmitter{});
    return static_cast<int32_t>(ps->emitters.size() - 1);
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    if (CParticleEmitter* e = LiveEmitter(system, emitter)) {
        // The record stays in the vector as a free slot; erasing it would shift the ids of the
        // emitters after it.
        e->alive = false;
        --g_ParticleEmitterCount;
    }
}

void ParticleEmitter_DestroyAll(int32_t system)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr)
        return;
    for (const CParticleEmitter& e : ps->emitters)
        if (e.alive)
            --g_ParticleEmitterCount;
    // Unlike single destruction this removes the slots too, so the system's next emitter gets id
    // 0.
    ps->emitters.clear();
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return LiveEmitter(system, emitter) != nullptr; }

void ParticleEmitter_Clear(int32_t system, int32_t emitter)
{
    // Restores the defaults under the same id. The emitter goes on existing, so the global count
    // does not change.
    if (CParticleEmitter* e = LiveEmitter(system, emitter))
        *e = CParticleEmitter{};
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution)
{
    CParticleEmitter* e = LiveEmitter(system, emitter);
    if (e == nullptr)
        return;
    e->xMin = xMin;
    e->xMax = xMax;
    e->yMin = yMin;
    e->yMax = yMax;
    e->shape = shape;
    e->distribution = distribution;
}

// Unlike the other emitter setters, which return silently, this one writes a message to the debug
// console for an unknown system or an id out of range.
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    CParticleSystem* ps = SlotAt(s_systems, system);
    if (ps == nullptr) {
        g_DebugConsole->Output("part_emitter_stream :: particle system does not exist!");
        return;
    }
    if (emitter < 0 || static_cast<size_t>(emitter) >= ps->emitters.size()) {
        g_DebugConsole->Output("part_emitter_stream :: specified emitter does not exist");
        return;
    }
    CParticleEmitter& e = ps->emitters[static_cast<size_t>(emitter)];
    e.streamType = type;
    e.streamNumber = number;
}

// ---- Rooms ---------------------------------------------------------------------------------------

void ParticleSystem_ApplyPendingDepths()
{
    if (s_pendingDepths.empty())
        return;
    std::vector<int32_t> pending;
    // The queue is emptied before any work, so a depth set from here on waits for the next call.
    // It is emptied even if nothing can be moved; the depths remain in the systems and
    // ParticleSystem_AttachToRoom uses them.
    pending.swap(s_pendingDepths);
    if (!g_Version2Runtime || g_CurrentRoom == nullptr)
        return;
    for (int32_t system : pending) {
        CParticleSystem* ps = SlotAt(s_systems, system);
        if (ps == nullptr)
            continue;
        // A system given a depth leaves whatever layer it was on, a named one included, for a
        // dynamic layer at that depth.
        DropElement(ps);
        ps->elementId = AddElementAtDepth(g_CurrentRoom, system, WholeDepth(ps->depth));
    }
}

// Takes each system's element out of the ending room, destroys the systems that do not persist and
// notes the layer names of the others for ParticleSystem_AttachToRoom.
void ParticleSystem_DetachFromRoom(CRoom* room)
{
    // One entry per slot, all empty, so names from an earlier room change cannot linger.
    s_rememberedLayers.assign(s_systems.size(), std::string());
    for (size_t i = 0; i < s_systems.size(); ++i) {
        CParticleSystem* ps = s_systems[i];
        if (ps == nullptr)
            continue;
        CLayer* layer = nullptr;
        if (ps->elementId != -1 && room != nullptr) {
            Room_FindElementById(room, ps->elementId, &layer);
            const bool dynamic = layer != nullptr && layer->dynamic;
            // Copied into a string, and the dynamic flag read, before the element is destroyed,
            // since the layer may disappear with it.
            const std::string name = layer != nullptr && layer->name != nullptr ? layer->name : "";
            Room_DestroyElement(room, ps->elementId, true);
            ps->elementId = -1;
            // Dynamic layers are not remembered; systems on them are placed by depth in the next
            // room.
            if (!ps->destroyAtRoomEnd && !dynamic)
                s_rememberedLayers[i] = name;
        }
        // Outside the element test, so a non-persistent system goes even if it had no element.
        // Only its slot is emptied, so the loop index stays right.
        if (ps->destroyAtRoomEnd)
            DestroySystemAt(i);
    }
}

void ParticleSystem_AttachToRoom(CRoom* room)
{
    if (room == nullptr)
        return;
    // Systems created after the detach have slots beyond the remembered names; they get an empty
    // name and are placed by depth.
    s_rememberedLayers.resize(s_systems.size());
    for (size_t i = 0; i < s_systems.size(); ++i) {
        CParticleSystem* ps = s_systems[i];
        // A system that already has an element is left alone, so it is not given a second one.
        if (ps == nullptr || ps->elementId != -1)
            continue;
        const int32_t id = static_cast<int32_t>(i);
        if (!s_rememberedLayers[i].empty()) {
            const char* name = s_rememberedLayers[i].c_str();
            CLayer* layer = Room_FindLayerByName(room, name);
            // The new room has no layer of that name, so one is made at the system's depth and the
            // system stays on a layer with the name it had.
            if (layer == nullptr)
                layer = Room_CreateLayer(room, WholeDepth(ps->depth), name);
            if (layer != nullptr)
                ps->elementId = AddElementToLayer(room, layer, id);
        }
        // Covers systems without a remembered name as well as those whose layer could not be made
        // or joined.
        if (ps->elementId == -1)
            ps->elementId = AddElementAtDepth(room, id, WholeDepth(ps->depth));
    }
    // The names serve one room change only; their indexes are slots, which may belong to other
    // systems later.
    s_rememberedLayers.clear();
}

// ---- The engine's services -------------------------------------------------------------------------

void Particles_Reset()
{
    // Also makes the effects forget their type ids, so the next effect creates its types again.
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
}

void Particles_Shutdown()
{
    // ParticleSystem_DestroyAll clears these records again below. That does not upset the emitter
    // count, because the lists are already empty by then.
    for (CParticleSystem* ps : s_systems)
        if (ps != nullptr)
            ClearRecord(ps);
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
    s_rememberedLayers.clear();
    Particles_ReleaseTextures();
}
