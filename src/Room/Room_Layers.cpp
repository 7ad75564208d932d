// Room layers and layer elements: pools, ids, the room's layer list and its three maps, the
// instances on layers, the layer records of the data file and the copy of a room's layers.

#include "Room/Room_Layers.h"

#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>
#include <unordered_map>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Instance/Instance.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Platform/cARRAY_STRUCTURE.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"

// Keeps a room's layers in a list by rising depth and each layer's elements in a linked list of
// their own. Records are taken from typed pools, filled in, linked and filed in the room's maps by
// id, then set up, which binds them to live instances, tile blocks or sequences; removal undoes
// these steps. The maps and the one-element cache hold raw pointers, so both must be cleared of an
// element before it is freed. Instances without a usable layer get a dynamic one for their depth.
// Tilemap helpers resize cells and turn pixels and frames into cells and tiles.
int32_t g_LayerIdCounter = 0;
// Raised while layers are read from the data file. Room_CreateLayer takes the larger of this and
// the counter above, so new ids stay clear of those in the file.
int32_t g_HighestDataLayerId = 0;
// The next element id, shared by all rooms and element types.
int32_t g_LayerElementIdCounter = 0;
// Combined with each cell in Tilemap_ImageTile, and put back to the default by Layers_InitPools.
uint32_t g_TilemapGlobalMask = kTileDefaultMask;
// Room index used by Room_GetLayerTargetRoom, where -1 selects the current room.
int32_t g_LayerTargetRoom = -1;
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDepth = 0.0f;
// Made on demand by Layers_EnsureScriptInstance and let go in Room_TearDownAllElements.
CInstance* g_LayerScriptInstance = nullptr;

namespace {

// A free-list pool: records are taken most recently released first; each growth allocates a
// batch of the current batch size and doubles it. Pools never shrink.
template <class T>
class LayerPool
{
public:
    explicit LayerPool(int32_t firstBatch) : m_batch(firstBatch) {}
    // Frees whole batches, because the records were constructed inside them and have no allocation
    // of their own.
    ~LayerPool()
    {
        for (int32_t i = 0; i < m_batchCount; ++i)
            MM_FREE(m_batches[i]);
    }
    LayerPool(const LayerPool&) = delete;
    LayerPool& operator=(const LayerPool&) = delete;

    T* Take()
    {
        // Growth is tried only when nothing is free, so null means that memory ran out.
        if (m_freeCount == 0 && !Grow())
            return nullptr;
        return m_free[--m_freeCount];
    }
    // Back to the pool with its pool values.
    void Give(T* record)
    {
        if (record == nullptr)
            return;
        // Destroying and constructing the record again resets its fields, so the next Take gets it
        // as new. Any pointer the record held must have been released before, as it is lost here.
        record->~T();
        new (record) T();
        // Needs no length check: m_free has room for every record of every batch. This relies on a
        // record being given back once, and to the pool it came from.
        m_free[m_freeCount++] = record;
    }
    int32_t FreeCount() const { return m_freeCount; }

private:
    // Adds one batch and doubles the size of the next. A pool started at 32 holds 32, then 96,
    // then 224 records. On failure the block is freed and the counters and batch size stay as they
    // were, so a later call can try again.
    bool Grow()
    {
        const int32_t batch = m_batch;
        auto* block = static_cast<T*>(MM_ALLOC(static_cast<size_t>(batch) * sizeof(T), true));
        if (block == nullptr || !m_free.SetLength(m_total + batch) || !m_batches.SetLength(m_batchCount + 1)) {
            MM_FREE(block);
            return false;
        }
        m_batches[m_batchCount++] = block;
        // Filled from the last record down, so block[0] ends on top and Take hands the batch out
        // in address order.
        for (int32_t i = batch - 1; i >= 0; --i)
            m_free[m_freeCount++] = new (&block[i]) T();
        m_total += batch;
        m_batch *= 2;
        return true;
    }

    // Works as a stack: the first m_freeCount entries are free records, the rest of the length is
    // spare.
    cARRAY_STRUCTURE<T*> m_free;
    cARRAY_STRUCTURE<T*> m_batches;
    int32_t m_freeCount = 0;
    // Records in all batches, whether free or in use.
    int32_t m_total = 0;
    int32_t m_batchCount = 0;
    // Size of the next batch to allocate, not of the last one.
    int32_t m_batch;
};

// One pool per record type, as a pool holds records of a single size. The number is the first
// batch; tiles and instances start larger than the rest.
struct Pools
{
    LayerPool<CLayer> layers{32};
    LayerPool<CLayerBackgroundElement> backgrounds{32};
    LayerPool<CLayerInstanceElement> instances{256};
    LayerPool<CLayerLegacyTilesElement> oldTiles{32};
    LayerPool<CLayerSpriteElement> sprites{64};
    LayerPool<CLayerTilemapElement> tilemaps{32};
    LayerPool<CLayerParticleElement> particles{32};
    LayerPool<CLayerTileElement> tiles{1024};
    LayerPool<CLayerSequenceElement> sequences{32};
    LayerPool<LegacyTileBlock> blocks{32};
};

Pools& ThePools()
{
    // Constructed on the first call, so use does not depend on the order in which globals are
    // initialised.
    static Pools pools;
    return pools;
}

// Both queries stay null until another module registers them; the functions at the end of the file
// then answer 0 or false.
LayerSpriteFrameCountFn s_spriteFrames = nullptr;
LayerTilesetAnimationFn s_tilesetAnimation = nullptr;

// Marks that there is no instance to destroy when Room_RemoveElement calls
// DestroyInstanceWithEvents.
constexpr int32_t kInstanceIdNoone = -14;

// Method values held as layer scripts stay reachable through the collector's roots; one root
// per method however many layers hold it.
std::unordered_map<ZVObjectBase*, int32_t>& MethodRoots()
{
    static std::unordered_map<ZVObjectBase*, int32_t> roots;
    return roots;
}

// Tests the kind before touching obj, as the object pointer has meaning only for an object value.
bool IsMethod(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// The first use creates a zero entry and raises it to 1, which adds the root. Further layers with
// the same method just raise the count.
void HoldMethod(const RValue* value)
{
    if (IsMethod(value) && ++MethodRoots()[value->obj] == 1)
        GC_AddRoot(value->obj);
}

// Undoes one HoldMethod. The root is removed, and the entry erased, when the count reaches zero; a
// value that is not a method or was not counted is ignored.
void DropMethod(const RValue* value)
{
    if (!IsMethod(value))
        return;
    auto& roots = MethodRoots();
    auto found = roots.find(value->obj);
    if (found != roots.end() && --found->second == 0) {
        GC_RemoveRoot(value->obj);
        roots.erase(found);
    }
}

// Replaces a layer script and keeps the method counts right for both the old and the new value.
void StoreScript(RValue* slot, const RValue* value, const char* name)
{
    Script_CheckReference(value, name); // reports; while errors are only captured it is stored
    // Held before the old value is dropped. Storing the same method again then goes from 1 to 2
    // and back to 1, where the other order would remove its root for a moment.
    HoldMethod(value);
    DropMethod(slot);
    RValue_Free(slot);
    RValue_Copy(slot, value);
}

// A number counts as a script from 0 upwards, so -1 means none. A method always counts, and other
// kinds of value do not.
bool ScriptIsSet(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return RValue_ToReal(value) >= 0.0;
    default: return IsMethod(value);
    }
}

CLayer* TakeLayer()
{
    CLayer* layer = ThePools().layers.Take();
    if (layer == nullptr)
        g_DebugConsole->Output("Out of memory making a room layer\n");
    return layer;
}

// Gives up everything the layer owns and returns it to the pool. The layer must already be
// unlinked, without elements and out of the room's map, as none of that is done here.
void ReleaseLayer(CLayer* layer)
{
    if (layer == nullptr)
        return;
    layer->SetName(nullptr);
    // Must come before RValue_Free, because the count is found through the object pointer still in
    // the value.
    DropMethod(&layer->beginScript);
    DropMethod(&layer->endScript);
    RValue_Free(&layer->beginScript);
    RValue_Free(&layer->endScript);
    ThePools().layers.Give(layer);
}

// Takes the layer out of the list and leaves the map alone, so callers that drop the layer for
// good must remove its id themselves. It must be linked in this room, since the count is lowered
// without a test.
void UnlinkLayer(CRoom* room, CLayer* layer)
{
    if (layer->previous != nullptr)
        layer->previous->next = layer->next;
    else if (room->m_firstLayer == layer)
        room->m_firstLayer = layer->next;
    if (layer->next != nullptr)
        layer->next->previous = layer->previous;
    else if (room->m_lastLayer == layer)
        room->m_lastLayer = layer->previous;
    layer->next = nullptr;
    layer->previous = nullptr;
    --room->m_layerCount;
}

// Links the layer before `before` (at the end when null).
void LinkLayerBefore(CRoom* room, CLayer* layer, CLayer* before)
{
    // With an empty list, before and m_lastLayer are both null and the layer becomes first and
    // last at once.
    layer->next = before;
    layer->previous = before != nullptr ? before->previous : room->m_lastLayer;
    if (layer->previous != nullptr)
        layer->previous->next = layer;
    else
        room->m_firstLayer = layer;
    if (before != nullptr)
        before->previous = layer;
    else
        room->m_lastLayer = layer;
    ++room->m_layerCount;
}

// Takes the element out of the list and adjusts both counts. element->layer and the room's maps
// are left unchanged, which suits callers that relink it at once.
void UnlinkElement(CLayer* layer, CLayerElement* element)
{
    if (element->previous != nullptr)
        element->previous->next = element->next;
    else if (layer->first == element)
        layer->first = element->next;
    if (element->next != nullptr)
        element->next->previous = element->previous;
    else if (layer->last == element)
        layer->last = element->previous;
    element->next = nullptr;
    element->previous = nullptr;
    --layer->elementCount;
    // Has to give the same answer as when the element was linked, or animatedCount drifts away
    // from the list.
    if (Layer_ElementAnimates(element))
        --layer->animatedCount;
}

// Links behind after, or at the front when after is null. Passing layer->last appends, which also
// works for an empty layer, where it is null.
void LinkElementAfter(CLayer* layer, CLayerElement* element, CLayerElement* after)
{
    element->previous = after;
    element->next = after != nullptr ? after->next : layer->first;
    if (element->next != nullptr)
        element->next->previous = element;
    else
        layer->last = element;
    if (after != nullptr)
        after->next = element;
    else
        layer->first = element;
    ++layer->elementCount;
    if (Layer_ElementAnimates(element))
        ++layer->animatedCount;
}

// An element whose instance pointer is still null is not active, and InstanceElementOfDeactivated
// does not match it either.
bool ActiveInstanceElement(const CLayerElement* element)
{
    if (element->type != LAYER_ELEMENT_INSTANCE)
        return false;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(element)->instance;
    return instance != nullptr && (instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0;
}

bool InstanceElementOfDeactivated(const CLayerElement* element)
{
    if (element->type != LAYER_ELEMENT_INSTANCE)
        return false;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(element)->instance;
    return instance != nullptr && (instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
}

void ReturnBlocks(CLayerLegacyTilesElement* tiles)
{
    for (LegacyTileBlock* block = tiles->firstBlock; block != nullptr;) {
        // Read before the block goes back, as Give constructs the record anew and its link is
        // gone.
        LegacyTileBlock* next = block->next;
        ThePools().blocks.Give(block);
        block = next;
    }
    tiles->firstBlock = nullptr;
    tiles->lastBlock = nullptr;
    tiles->blockCount = 0;
}

} // namespace

// Adds one block at the end of the element's list. With from it copies the tiles and their number,
// as Room_CopyLayers needs; without it the block starts empty for Room_SetUpElement to fill.
// Returns false when the pool cannot grow.
bool LegacyTiles_AppendBlock(CLayerLegacyTilesElement* tiles, const LegacyTileBlock* from)
{
    LegacyTileBlock* block = ThePools().blocks.Take();
    if (block == nullptr)
        return false;
    if (from != nullptr) {
        std::memcpy(block->tiles, from->tiles, sizeof block->tiles);
        block->used = from->used;
    }
    block->previous = tiles->lastBlock;
    if (tiles->lastBlock != nullptr)
        tiles->lastBlock->next = block;
    else
        tiles->firstBlock = block;
    tiles->lastBlock = block;
    ++tiles->blockCount;
    return true;
}

namespace {

// Flags an instance destroyed after its destroy event (once).
void DestroyInstanceWithEvents(int32_t id)
{
    if (id == kInstanceIdNoone)
        return;
    CInstance* instance = Instance_Lookup(id);
    // Unknown ids are skipped, and so are instances already destroyed or in the middle of it, such
    // as when a destroy event leads back here.
    if (instance == nullptr || instance->IsDestroyed() || (instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) != 0)
        return;
    instance->m_instanceFlags |= INSTANCE_BEING_DESTROYED; // its destroy event runs once
    Event_PerformForInstance(instance, instance, EVENT_DESTROY, 0);
    // Set after the event, so the event's code still sees the instance as not yet destroyed.
    instance->m_instanceFlags |= INSTANCE_DESTROYED;
    ++g_InstancesDestroyedCount;
}

} // namespace

// ---- Pools and ids -----------------------------------------------------------------------------

void Layers_InitPools()
{
    // The first call constructs the pools; later calls change nothing about them.
    ThePools();
    // This happens on each call, so reading layers also puts a changed mask back to its default.
    g_TilemapGlobalMask = kTileDefaultMask;
}

CLayer* Layer_Alloc() { return TakeLayer(); }

int32_t Layers_FreeLayerCount() { return ThePools().layers.FreeCount(); }

// Takes a record from the pool that matches the type. Returns null for an unknown type or when the
// pool cannot grow.
CLayerElement* LayerElement_Alloc(LayerElementType type)
{
    Pools& pools = ThePools();
    CLayerElement* element = nullptr;
    switch (type) {
    case LAYER_ELEMENT_BACKGROUND: element = pools.backgrounds.Take(); break;
    case LAYER_ELEMENT_INSTANCE: element = pools.instances.Take(); break;
    case LAYER_ELEMENT_OLD_TILES: element = pools.oldTiles.Take(); break;
    case LAYER_ELEMENT_SPRITE: element = pools.sprites.Take(); break;
    case LAYER_ELEMENT_TILEMAP: element = pools.tilemaps.Take(); break;
    case LAYER_ELEMENT_PARTICLES: element = pools.particles.Take(); break;
    case LAYER_ELEMENT_TILE: element = pools.tiles.Take(); break;
    case LAYER_ELEMENT_SEQUENCE: element = pools.sequences.Take(); break;
    default: return nullptr;
    }
    // The tag chooses the pool in LayerElement_Free and the casts elsewhere, so it must not be
    // changed afterwards.
    if (element != nullptr)
        element->type = type;
    return element;
}

// Returns the record to the pool named by its type. The caller must first unlink it, take it out
// of the maps and release its background, cells, tile records and blocks, as Room_RemoveElement
// does.
void LayerElement_Free(CLayerElement* element)
{
    if (element == nullptr)
        return;
    Pools& pools = ThePools();
    switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: pools.backgrounds.Give(static_cast<CLayerBackgroundElement*>(element)); break;
    case LAYER_ELEMENT_INSTANCE: pools.instances.Give(static_cast<CLayerInstanceElement*>(element)); break;
    case LAYER_ELEMENT_OLD_TILES: pools.oldTiles.Give(static_cast<CLayerLegacyTilesElement*>(element)); break;
    case LAYER_ELEMENT_SPRITE: pools.sprites.Give(static_cast<CLayerSpriteElement*>(element)); break;
    case LAYER_ELEMENT_TILEMAP: pools.tilemaps.Give(static_cast<CLayerTilemapElement*>(element)); break;
    case LAYER_ELEMENT_PARTICLES: pools.particles.Give(static_cast<CLayerParticleElement*>(element)); break;
    case LAYER_ELEMENT_TILE: pools.tiles.Give(static_cast<CLayerTileElement*>(element)); break;
    case LAYER_ELEMENT_SEQUENCE: pools.sequences.Give(static_cast<CLayerSequenceElement*>(element)); break;
    default: break;
    }
}

void Layers_SetHighestDataLayerId(int32_t id) { g_HighestDataLayerId = id; }

// Stores a copy of text that the layer owns. The old name is freed before the copy is made, so
// text must not point into it.
void CLayer::SetName(const char* text)
{
    if (ownsName)
        MM_FREE(const_cast<char*>(name));
    name = String_Duplicate(text);
    // Without a copy the flag is false, so there is nothing to free later.
    ownsName = name != nullptr;
}

// Borrows text instead of copying it, so text has to stay valid for as long as the layer uses it.
void CLayer::SetNameInPlace(const char* text)
{
    if (ownsName)
        MM_FREE(const_cast<char*>(name));
    name = text;
    ownsName = false;
}

void CLayer::SetBeginScript(const RValue* value) { StoreScript(&beginScript, value, "layer_script_begin"); }
void CLayer::SetEndScript(const RValue* value) { StoreScript(&endScript, value, "layer_script_end"); }
bool CLayer::HasBeginScript() const { return ScriptIsSet(&beginScript); }
bool CLayer::HasEndScript() const { return ScriptIsSet(&endScript); }

// Falls back to the current room both when no target is set and when the target index finds no
// room.
CRoom* Room_GetLayerTargetRoom()
{
    if (g_LayerTargetRoom != -1) {
        if (CRoom* room = Room_GetByIndex(g_LayerTargetRoom))
            return room;
    }
    return g_CurrentRoom;
}

void Layers_EnsureScriptInstance()
{
    if (g_LayerScriptInstance == nullptr)
        g_LayerScriptInstance = new CInstance(0.0f, 0.0f, 0, Object_GetInternalIndex(), false);
}

// ---- Layers ------------------------------------------------------------------------------------

CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name)
{
    if (room == nullptr)
        return nullptr;
    CLayer* layer = TakeLayer();
    if (layer == nullptr)
        return nullptr;
    // One above the larger of the two counters. With a counter of 12 and a highest file id of 40
    // the layer gets 41, and the next one 42.
    const int32_t id = (g_LayerIdCounter > g_HighestDataLayerId ? g_LayerIdCounter : g_HighestDataLayerId) + 1;
    g_LayerIdCounter = id;
    layer->id = id;
    layer->depth = depth;
    layer->SetName(name);
    Room_InsertLayer(room, layer);
    return layer;
}

// Makes a layer without a name and marks it dynamic. Such layers can be merged by
// Room_SetLayerDepth and are dropped when removing an instance leaves them empty.
CLayer* Room_CreateDynamicLayer(CRoom* room, int32_t depth)
{
    CLayer* layer = Room_CreateLayer(room, depth, nullptr);
    if (layer != nullptr)
        layer->dynamic = true;
    return layer;
}

// Keeps the list in order of rising depth and files the layer by id. The walk passes equal depths,
// so in 0, 100, 200 a second layer at 100 goes just before 200, behind the older one.
void Room_InsertLayer(CRoom* room, CLayer* layer)
{
    if (room == nullptr || layer == nullptr)
        return;
    CLayer* before = room->m_firstLayer;
    while (before != nullptr && before->depth <= layer->depth)
        before = before->next;
    LinkLayerBefore(room, layer, before);
    room->m_layerMap.Insert(layer->id, layer);
}

// Changes the depth and moves the layer to where the sorted list wants it. With merge, a dynamic
// layer moved to a greater depth can be joined into another dynamic layer there; the layer is then
// released, so the caller must not use its pointer afterwards.
void Room_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (room == nullptr || layer == nullptr || layer->depth == depth)
        return;
    const int32_t old = layer->depth;
    layer->depth = depth;
    if (depth < old) {
        // Walks back over layers of equal or greater depth, so the layer lands in front of its
        // equals. In 0, 50, 100, 300, moving 300 to 50 stops at 0 and puts it before the older 50.
        CLayer* after = layer->previous;
        while (after != nullptr && after->depth >= depth)
            after = after->previous;
        if (layer->previous == after)
            return;
        UnlinkLayer(room, layer);
        // Evaluated after the unlinking, so neither after->next nor m_firstLayer can be the layer
        // itself.
        LinkLayerBefore(room, layer, after != nullptr ? after->next : room->m_firstLayer);
        return;
    }
    for (CLayer* other = layer->next; other != nullptr; other = other->next) {
        if (other->depth > depth) {
            // Already directly before the first deeper layer, so the new depth needs no move.
            if (layer->next == other)
                return;
            UnlinkLayer(room, layer);
            LinkLayerBefore(room, layer, other);
            return;
        }
        if (other->depth == depth && merge && other->dynamic && layer->dynamic) {
            // Hands the elements over one at a time from the front, which keeps their order. Their
            // ids and map entries stay valid, so just the layer pointer and the instance's layer
            // id change.
            while (CLayerElement* element = layer->first) {
                UnlinkElement(layer, element);
                element->layer = other;
                if (element->type == LAYER_ELEMENT_INSTANCE)
                    if (CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance)
                        instance->m_layerId = other->id;
                LinkElementAfter(other, element, other->last);
            }
            // The appended elements may include active instances behind deactivated ones, so the
            // deactivated ones are moved to the back again.
            Layer_MoveDeactivatedInstancesToEnd(other);
            UnlinkLayer(room, layer);
            room->m_layerMap.Remove(layer->id);
            ReleaseLayer(layer);
            return;
        }
    }
    // No deeper layer and no merge was found, so the layer goes to the end.
    UnlinkLayer(room, layer);
    LinkLayerBefore(room, layer, nullptr);
}

void Room_DestroyLayer(CRoom* room, int32_t layerId)
{
    CLayer* layer = Room_FindLayerById(room, layerId);
    // Destroy events run while the layer is emptied and can lead back here for the same layer; the
    // flag makes that inner call return.
    if (layer == nullptr || layer->beingDestroyed)
        return;
    layer->beingDestroyed = true;
    // Reads first afresh in each round, because a destroy event may add or remove elements.
    while (layer->first != nullptr)
        Room_RemoveElement(room, layer, layer->first, true);
    UnlinkLayer(room, layer);
    room->m_layerMap.Remove(layer->id);
    ReleaseLayer(layer);
}

// Empties the room without destroying instances, so no destroy events run. They just lose their
// layer.
void Room_DestroyAllLayers(CRoom* room)
{
    if (room == nullptr)
        return;
    while (CLayer* layer = room->m_firstLayer) {
        while (layer->first != nullptr)
            Room_RemoveElement(room, layer, layer->first, false);
        UnlinkLayer(room, layer);
        ReleaseLayer(layer);
    }
    // Cleared after the loop, since Room_RemoveElement still looks things up in the maps.
    room->m_layerMap.Clear();
    room->m_instanceElementMap.Clear();
    room->m_elementMap.Clear();
    room->m_elementCache = nullptr;
}

CLayer* Room_FindLayerById(CRoom* room, int32_t id)
{
    if (room == nullptr)
        return nullptr;
    CLayer** layer = room->m_layerMap.Find(id);
    return layer != nullptr ? *layer : nullptr;
}

// Ignores case. With equal names the layer of least depth wins, as the list is sorted.
CLayer* Room_FindLayerByName(CRoom* room, const char* name)
{
    if (room == nullptr || name == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next) {
        if (layer->name != nullptr && strcasecmp(layer->name, name) == 0)
            return layer;
    }
    return nullptr;
}

// Stops at the first greater depth, which is right only while the list is sorted. With
// dynamicOnly, layers at that depth that are not dynamic are passed over.
CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly)
{
    if (room == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_firstLayer; layer != nullptr && layer->depth <= depth; layer = layer->next) {
        if (layer->depth == depth && (!dynamicOnly || layer->dynamic))
            return layer;
    }
    return nullptr;
}

// ---- Elements ----------------------------------------------------------------------------------

int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool setUp)
{
    if (room == nullptr || layer == nullptr || element == nullptr)
        return -1;
    // Set before linking, which files the element under this id.
    element->id = g_LayerElementIdCounter++;
    Room_LinkElement(room, layer, element, false);
    if (setUp)
        Room_SetUpElement(room, layer, element);
    return element->id;
}

// Places an element by depth. A missing layer is created only with dynamicOnly; otherwise the
// result is -1. A failed creation passes null on and gives -1 as well.
int32_t Room_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool setUp, bool dynamicOnly)
{
    CLayer* layer = Room_FindLayerByDepth(room, depth, dynamicOnly);
    if (layer == nullptr) {
        if (!dynamicOnly)
            return -1;
        layer = Room_CreateDynamicLayer(room, depth);
    }
    return Room_AddElementToLayer(room, layer, element, setUp);
}

// Places the element in the layer's list and files it in the maps. Without atEnd an instance goes
// to the front and other types go behind the leading active instances. The element's id, and for
// an instance its instanceId, must be set before.
void Room_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd)
{
    if (room == nullptr || layer == nullptr || element == nullptr)
        return;
    if (atEnd) {
        LinkElementAfter(layer, element, layer->last);
    } else if (element->type == LAYER_ELEMENT_INSTANCE) {
        LinkElementAfter(layer, element, nullptr);
    } else {
        CLayerElement* after = nullptr;
        // Stops at the first element that is not an active instance. With instances A, B and tile
        // T, a new sprite S gives A, B, S, T; without active instances it goes first.
        for (CLayerElement* e = layer->first; e != nullptr && ActiveInstanceElement(e); e = e->next)
            after = e;
        LinkElementAfter(layer, element, after);
    }
    element->layer = layer;
    room->m_elementMap.Insert(element->id, element);
    if (element->type == LAYER_ELEMENT_INSTANCE) {
        auto* instanceElement = static_cast<CLayerInstanceElement*>(element);
        room->m_instanceElementMap.Insert(instanceElement->instanceId, instanceElement);
    }
}

namespace {
LayerSequenceHooks s_sequenceHooks{};
} // namespace

void Layers_SetSequenceHooks(const LayerSequenceHooks& hooks) { s_sequenceHooks = hooks; }
const LayerSequenceHooks& Layers_GetSequenceHooks() { return s_sequenceHooks; }

// Binds an element to its live counterpart once. setUp turns true just on success, so an early
// return leaves the element for a later attempt.
void Room_SetUpElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (room == nullptr || layer == nullptr || element == nullptr || element->setUp ||
        element->type < LAYER_ELEMENT_BACKGROUND || element->type > LAYER_ELEMENT_SEQUENCE)
        return;
    switch (element->type) {
    case LAYER_ELEMENT_INSTANCE: {
        auto* holder = static_cast<CLayerInstanceElement*>(element);
        CInstance* instance = Instance_Lookup(holder->instanceId);
        // The instance may not exist yet. The element stays as it is, and
        // Room_PlaceInstanceOnLayer can pick it up later by instance id.
        if (instance == nullptr)
            return;
        // The instance already sits on a layer, so its former element is removed first; otherwise
        // two elements would stand for one instance.
        if (instance->m_layerId != -1 && (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0) {
            if (CLayer* old = Room_FindLayerById(room, instance->m_layerId)) {
                for (CLayerElement* e = old->first; e != nullptr; e = e->next) {
                    if (e != element && e->type == LAYER_ELEMENT_INSTANCE &&
                        static_cast<CLayerInstanceElement*>(e)->instance == instance) {
                        room->m_elementMap.Remove(e->id);
                        if (room->m_elementCache == e)
                            room->m_elementCache = nullptr;
                        UnlinkElement(old, e);
                        LayerElement_Free(e);
                        break;
                    }
                }
            }
            // Points the map at this element, as the entry may still name the one that was freed.
            room->m_instanceElementMap.Insert(holder->instanceId, holder);
        }
        // The element's pointer and the instance's flag and layer id belong together and are set
        // as a group.
        holder->instance = instance;
        instance->m_instanceFlags |= INSTANCE_ON_LAYER;
        instance->m_layerId = layer->id;
        break;
    }
    case LAYER_ELEMENT_OLD_TILES: {
        auto* tiles = static_cast<CLayerLegacyTilesElement*>(element);
        ReturnBlocks(tiles);
        for (int32_t i = 0; i < tiles->tileCount; ++i) {
            // Opens a new block at 0 and at each multiple of kLegacyTilesPerBlock, so lastBlock
            // has space for the tile below.
            if (i % kLegacyTilesPerBlock == 0 && !LegacyTiles_AppendBlock(tiles, nullptr))
                return;
            LegacyTileBlock* block = tiles->lastBlock;
            block->tiles[block->used++] = LegacyTile_FromRecord(tiles->records[i]);
        }
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
        // Sequence instances come from the sequence subsystem; without it none can be made.
        if (s_sequenceHooks.setUp == nullptr) {
            g_DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
            return;
        }
        if (!s_sequenceHooks.setUp(room, layer, static_cast<CLayerSequenceElement*>(element)))
            return;
        break;
    default: break;
    }
    element->setUp = true;
}

// Undoes Room_SetUpElement but leaves the element linked and in the maps, so it can be set up
// again.
void Room_TearDownElement(CRoom* room, CLayerElement* element)
{
    if (room == nullptr || element == nullptr || !element->setUp)
        return;
    if (element->type == LAYER_ELEMENT_INSTANCE) {
        auto* holder = static_cast<CLayerInstanceElement*>(element);
        // Looks the instance up by id and does not follow the stored pointer, so an instance that
        // is gone is just skipped.
        if (CInstance* instance = Instance_Lookup(holder->instanceId)) {
            instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
            instance->m_layerId = -1;
        }
        holder->instance = nullptr;
    } else if (element->type == LAYER_ELEMENT_OLD_TILES) {
        ReturnBlocks(static_cast<CLayerLegacyTilesElement*>(element));
    } else if (element->type == LAYER_ELEMENT_SEQUENCE && s_sequenceHooks.tearDown != nullptr) {
        s_sequenceHooks.tearDown(room, static_cast<CLayerSequenceElement*>(element));
    }
    element->setUp = false;
}

// Runs in three steps whose order matters. First the elements already in the layers claim their
// instances, then instances still without a layer are placed, and last the deactivated ones go to
// the back, when all instance pointers are known.
void Room_SetUpAllElements(CRoom* room)
{
    if (room == nullptr || !g_Version2Runtime)
        return;
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next) {
        for (CLayerElement* element = layer->first; element != nullptr;) {
            CLayerElement* next = element->next;
            Room_SetUpElement(room, layer, element);
            element = next;
        }
    }
    for (InstanceList* list : {&room->m_active, &room->m_deactivated}) {
        // Instances claimed in the first step have the on-layer flag, and Room_AddInstanceToLayer
        // returns at once for them.
        for (CInstance* instance = list->head; instance != nullptr; instance = instance->m_roomNext)
            Room_AddInstanceToLayer(room, instance);
    }
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next)
        Layer_MoveDeactivatedInstancesToEnd(layer);
}

void Room_TearDownAllElements(CRoom* room)
{
    if (room == nullptr)
        return;
    for (CLayer* layer = room->m_firstLayer; layer != nullptr; layer = layer->next) {
        for (CLayerElement* element = layer->first; element != nullptr; element = element->next)
            Room_TearDownElement(room, element);
    }
    // With the collector on it owns the instance and frees it once nothing reaches it.
    if (g_LayerScriptInstance != nullptr && !g_GCEnabled)
        delete g_LayerScriptInstance;
    // Cleared in both cases, so the next room with layer scripts makes a new one.
    g_LayerScriptInstance = nullptr;
}

CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name)
{
    if (layer == nullptr || name == nullptr)
        return nullptr;
    for (CLayerElement* element = layer->first; element != nullptr; element = element->next) {
        if (element->name != nullptr && strcasecmp(element->name, name) == 0)
            return element;
    }
    return nullptr;
}

// Looks at the last element found before it asks the map. outLayer is written only on success, so
// callers should set it beforehand.
CLayerElement* Room_FindElementById(CRoom* room, int32_t id, CLayer** outLayer)
{
    if (room == nullptr)
        return nullptr;
    // The cache is a raw pointer whose id is read here, so code that frees an element has to clear
    // it first.
    CLayerElement* element = room->m_elementCache;
    if (element == nullptr || element->id != id) {
        CLayerElement** found = room->m_elementMap.Find(id);
        element = found != nullptr ? *found : nullptr;
    }
    if (element != nullptr) {
        room->m_elementCache = element;
        if (outLayer != nullptr)
            *outLayer = element->layer;
    }
    return element;
}

// Takes an element out for good: out of the maps, torn down, its own memory released, unlinked and
// returned to its pool. With destroyInstance the instance is then destroyed as well.
void Room_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance)
{
    if (room == nullptr || layer == nullptr || element == nullptr)
        return;
    room->m_elementMap.Remove(element->id);
    if (room->m_elementCache == element)
        room->m_elementCache = nullptr;
    // Done while the fields are intact, since it needs the instance id and the tile blocks.
    Room_TearDownElement(room, element);
    // The destroy event runs last, once the element is gone: its scripts may change the layer.
    int32_t destroyId = kInstanceIdNoone;
    switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: {
        auto* background = static_cast<CLayerBackgroundElement*>(element);
        delete background->background;
        background->background = nullptr;
        break;
    }
    case LAYER_ELEMENT_INSTANCE: {
        auto* holder = static_cast<CLayerInstanceElement*>(element);
        CLayerInstanceElement** mapped = room->m_instanceElementMap.Find(holder->instanceId);
        // The entry may already belong to another element for the same instance, and that one must
        // stay.
        if (mapped != nullptr && *mapped == holder)
            room->m_instanceElementMap.Remove(holder->instanceId);
        // Covers an element that was not set up. After a tear-down the layer id is already -1 and
        // this does nothing.
        if (CInstance* instance = Instance_Lookup(holder->instanceId);
            instance != nullptr && instance->m_layerId == layer->id) {
            instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
            instance->m_layerId = -1;
        }
        // The id is kept in a local because the element is gone by the time it is used.
        if (destroyInstance)
            destroyId = holder->instanceId;
        break;
    }
    case LAYER_ELEMENT_OLD_TILES: {
        auto* tiles = static_cast<CLayerLegacyTilesElement*>(element);
        MM_FREE(tiles->records);
        tiles->records = nullptr;
        ReturnBlocks(tiles);
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        auto* tilemap = static_cast<CLayerTilemapElement*>(element);
        // Cells inside the data file are left alone; just the pointer is dropped.
        if (tilemap->ownsCells)
            MM_FREE(tilemap->cells);
        tilemap->cells = nullptr;
        break;
    }
    default: break;
    }
    if (element->layer == layer)
        UnlinkElement(layer, element);
    LayerElement_Free(element);
    DestroyInstanceWithEvents(destroyId);
}

void Room_DestroyElement(CRoom* room, int32_t id, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* element = Room_FindElementById(room, id, &layer);
    if (element == nullptr || layer == nullptr)
        return;
    Room_RemoveElement(room, layer, element, destroyInstance);
    if (destroyInstance && layer->dynamic && layer->elementCount == 0)
        Room_DestroyLayer(room, layer->id);
}

// Moves an element while keeping its id. The instance's layer id and flag are updated along with
// it.
void Room_MoveElementToLayer(CRoom* room, CLayerElement* element, CLayer* layer)
{
    if (room == nullptr || element == nullptr || layer == nullptr || element->layer == layer)
        return;
    if (element->layer != nullptr)
        UnlinkElement(element->layer, element);
    CInstance* instance = nullptr;
    if (element->type == LAYER_ELEMENT_INSTANCE) {
        instance = static_cast<CLayerInstanceElement*>(element)->instance;
        if (instance != nullptr) {
            instance->m_layerId = layer->id;
            instance->m_instanceFlags |= INSTANCE_ON_LAYER;
        }
    }
    Room_LinkElement(room, layer, element, false);
    // Linking put the instance at the front, which is wrong for a deactivated one; relinking sends
    // it to the back.
    if (instance != nullptr)
        Room_RelinkInstanceElement(room, instance);
}

// ---- Instances on layers -----------------------------------------------------------------------

void Room_AddInstanceToLayer(CRoom* room, CInstance* instance)
{
    // The flag means that the instance already has a place, so a repeated call has no effect.
    if (room == nullptr || instance == nullptr || !g_Version2Runtime ||
        (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0)
        return;
    // A layer id chosen beforehand wins. The depth is used only if that id finds no layer in this
    // room.
    CLayer* layer = Room_FindLayerById(room, instance->m_layerId);
    if (layer == nullptr) {
        const float depth = instance->m_depth;
        // Converting a float that is not finite or out of range is undefined, so such depths
        // become 0. Others are cut towards zero: 12.7 gives 12 and -12.7 gives -12.
        const int32_t whole = std::isfinite(depth) && std::fabs(depth) < 2147483648.0f ? static_cast<int32_t>(depth)
                                                                                       : 0;
        layer = Room_FindLayerByDepth(room, whole, true);
        if (layer == nullptr)
            layer = Room_CreateDynamicLayer(room, whole);
    }
    Room_PlaceInstanceOnLayer(room, layer, instance);
}

void Room_PlaceInstanceOnLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr ||
        (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0)
        return;
    // An element read from the data file may already wait for this instance under its id; it is
    // reused so that its place in the list is kept.
    CLayerInstanceElement** found = room->m_instanceElementMap.Find(instance->m_id);
    CLayerInstanceElement* element = found != nullptr ? *found : nullptr;
    // An element already bound means a second placement, which is reported and refused.
    if (element != nullptr && element->instance != nullptr) {
        g_DebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
        return;
    }
    const bool reused = element != nullptr;
    if (!reused) {
        element = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
        if (element == nullptr)
            return;
        element->id = g_LayerElementIdCounter++;
        element->instanceId = instance->m_id;
    }
    element->instance = instance;
    element->setUp = true;
    instance->m_instanceFlags |= INSTANCE_ON_LAYER;
    // A waiting element decides the layer, not the layer argument.
    instance->m_layerId = reused && element->layer != nullptr ? element->layer->id : layer->id;
    // The instance takes the depth of its layer, so a fraction is lost: 12.5 placed on a layer at
    // 12 becomes 12.
    instance->m_depth = static_cast<float>(reused && element->layer != nullptr ? element->layer->depth : layer->depth);
    if (!reused)
        Room_LinkElement(room, layer, element, (instance->m_instanceFlags & kInstanceInDeactivatedList) != 0);
    else if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
        Room_RelinkInstanceElement(room, instance);
}

// Removes the element of an instance and clears its layer fields, without destroying the instance.
// A layer other than the one holding the element is reported and nothing changes. A dynamic layer
// left empty is destroyed, so the caller must not rely on the pointer afterwards.
void Room_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr)
        return;
    CLayerInstanceElement** found = room->m_instanceElementMap.Find(instance->m_id);
    CLayerInstanceElement* element = found != nullptr ? *found : nullptr;
    if (element == nullptr || element->layer == nullptr)
        return;
    if (element->layer != layer) {
        g_DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instance->m_id,
                               layer->id);
        return;
    }
    room->m_elementMap.Remove(element->id);
    room->m_instanceElementMap.Remove(instance->m_id);
    if (room->m_elementCache == element)
        room->m_elementCache = nullptr;
    UnlinkElement(layer, element);
    LayerElement_Free(element);
    instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    instance->m_layerId = -1;
    if (layer->dynamic && layer->elementCount == 0)
        Room_DestroyLayer(room, layer->id);
}

// Same as Room_RemoveInstanceElement for when just the id is at hand; the instance's flag and
// layer id are not touched.
void Room_RemoveInstanceElementById(CRoom* room, CLayer* layer, int32_t instanceId)
{
    if (room == nullptr || layer == nullptr)
        return;
    CLayerInstanceElement** found = room->m_instanceElementMap.Find(instanceId);
    CLayerInstanceElement* element = found != nullptr ? *found : nullptr;
    if (element == nullptr || element->layer == nullptr)
        return;
    if (element->layer != layer) {
        g_DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                               layer->id);
        return;
    }
    room->m_elementMap.Remove(element->id);
    room->m_instanceElementMap.Remove(instanceId);
    if (room->m_elementCache == element)
        room->m_elementCache = nullptr;
    UnlinkElement(layer, element);
    LayerElement_Free(element);
    if (layer->dynamic && layer->elementCount == 0)
        Room_DestroyLayer(room, layer->id);
}

void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || (instance->m_instanceFlags & INSTANCE_ON_LAYER) == 0)
        return;
    if (CLayer* layer = Room_FindLayerById(room, instance->m_layerId)) {
        Room_RemoveInstanceElement(room, layer, instance);
        return;
    }
    // The layer id no longer finds a layer, so there is no list to clean up and just the
    // instance's own fields are reset.
    instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    instance->m_layerId = -1;
}

int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId)
{
    if (room == nullptr)
        return -1;
    CLayerInstanceElement** found = room->m_instanceElementMap.Find(instanceId);
    return found != nullptr && (*found)->layer != nullptr ? (*found)->layer->id : -1;
}

// Brings an instance's layer in line with a changed depth, either by shifting its layer or by
// moving it to another one.
void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || (instance->m_instanceFlags & INSTANCE_ON_LAYER) == 0)
        return;
    CLayer* layer = Room_FindLayerById(room, instance->m_layerId);
    if (layer == nullptr)
        return;
    const float depth = instance->m_depth;
    const int32_t whole = std::isfinite(depth) && std::fabs(depth) < 2147483648.0f ? static_cast<int32_t>(depth) : 0;
    // Compares whole depths, so a change from 12 to 12.5 needs no move.
    if (whole == layer->depth)
        return;
    // For a small change in a dynamic layer with one element, the layer itself is moved, which
    // avoids dropping it and making another. From 100 to 110 it shifts; from 100 to 200 the
    // instance changes layers.
    if (std::fabs(static_cast<double>(depth) - layer->depth) < 20.0 && layer->dynamic && layer->elementCount == 1) {
        const CLayerElement* only = layer->first;
        if (only->type == LAYER_ELEMENT_INSTANCE &&
            static_cast<const CLayerInstanceElement*>(only)->instance == instance)
            Room_SetLayerDepth(room, layer, whole, true);
        return;
    }
    // This may destroy the emptied dynamic layer, so layer is not used below.
    Room_RemoveInstanceFromLayer(room, instance);
    // Without a layer id Room_AddInstanceToLayer has to choose the layer by depth.
    instance->m_layerId = -1;
    Room_AddInstanceToLayer(room, instance);
}

// Moves an instance's element within its layer to match its state: to the front when active, to
// the back when deactivated.
void Room_RelinkInstanceElement(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || !g_Version2Runtime ||
        (instance->m_instanceFlags & INSTANCE_ON_LAYER) == 0)
        return;
    CLayerInstanceElement** found = room->m_instanceElementMap.Find(instance->m_id);
    if (found == nullptr || (*found)->layer == nullptr)
        return;
    CLayerInstanceElement* element = *found;
    CLayer* layer = element->layer;
    UnlinkElement(layer, element);
    // layer->last is read after the unlinking, so the element cannot become its own neighbour.
    LinkElementAfter(layer, element, (instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0 ? layer->last : nullptr);
}

void Layer_MoveDeactivatedInstancesToEnd(CLayer* layer)
{
    if (layer == nullptr)
        return;
    for (CLayerElement* element = layer->last; element != nullptr;) {
        // Saved before the element may move to the end, so the walk goes on from the old place and
        // ends. With deactivated D1, D2 around a tile, D1, T, D2 becomes T, D2, D1.
        CLayerElement* previous = element->previous;
        if (InstanceElementOfDeactivated(element) && element != layer->last) {
            UnlinkElement(layer, element);
            LinkElementAfter(layer, element, layer->last);
        }
        element = previous;
    }
}

// ---- Tilemaps ----------------------------------------------------------------------------------

bool CLayerTilemapElement::Resize(int32_t newWidth, int32_t newHeight)
{
    // On any failure the tilemap keeps its old cells and size, as nothing is changed until the new
    // block exists.
    if (newWidth == width && newHeight == height)
        return true;
    if (newWidth < 2)
        newWidth = 1;
    if (newHeight < 2)
        newHeight = 1;
    // Multiplied in 64 bits, so large sizes are caught by the limit and do not wrap.
    if (int64_t(newWidth) * int64_t(newHeight) > kTilemapMaxCells)
        return false;
    auto* grown = static_cast<uint32_t*>(
        MM_ALLOC(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight) * sizeof(uint32_t), true));
    if (grown == nullptr)
        return false;
    const int32_t rows = newHeight < height ? newHeight : height;
    const int32_t columns = newWidth < width ? newWidth : width;
    // Copied row by row, because the width sets where a row starts. From 4 by 3 to 6 by 2, two
    // rows of four cells are copied, and row 1 moves from cell 4 to cell 6.
    for (int32_t row = 0; row < rows && cells != nullptr; ++row)
        std::memcpy(grown + static_cast<size_t>(row) * newWidth, cells + static_cast<size_t>(row) * width,
                    static_cast<size_t>(columns) * sizeof(uint32_t));
    // Borrowed cells are not freed. The new block is always owned, whatever the old one was.
    if (ownsCells)
        MM_FREE(cells);
    cells = grown;
    ownsCells = true;
    width = newWidth;
    height = newHeight;
    return true;
}

// Finds the cell under a room position. Returns false, without writing column or row, for a point
// outside the map or for sizes that are not positive.
bool Tilemap_CellAtPixel(const CLayerTilemapElement* tilemap, const CLayer* layer, float px, float py,
                         int32_t tileWidth, int32_t tileHeight, int32_t* column, int32_t* row)
{
    if (tilemap == nullptr || tileWidth <= 0 || tileHeight <= 0 || tilemap->width <= 0 || tilemap->height <= 0)
        return false;
    // The tilemap's own offset is relative to its layer, so both are added.
    const float x = tilemap->x + (layer != nullptr ? layer->x : 0.0f);
    const float y = tilemap->y + (layer != nullptr ? layer->y : 0.0f);
    const float dx = px - x;
    const float dy = py - y;
    // Written as a negated comparison so that a NaN position is refused too.
    if (!(dx >= 0.0f) || dx >= static_cast<float>(tileWidth) * static_cast<float>(tilemap->width) || !(dy >= 0.0f) ||
        dy >= static_cast<float>(tileHeight) * static_cast<float>(tilemap->height))
        return false;
    // A 16 pixel tile and dx 40 give floor(2.5), column 2. The reciprocal can round up near the
    // far edge and yield a column one past the end, which the clamp below brings back.
    int32_t c = static_cast<int32_t>(std::floor(dx * (1.0f / static_cast<float>(tileWidth))));
    int32_t r = static_cast<int32_t>(std::floor(dy * (1.0f / static_cast<float>(tileHeight))));
    *column = c < 0 ? 0 : (c >= tilemap->width ? tilemap->width - 1 : c);
    *row = r < 0 ? 0 : (r >= tilemap->height ? tilemap->height - 1 : r);
    return true;
}

// Gives the tile to draw for a cell at an animation frame, or 0 for an empty cell, an index past
// the tile count or a missing table.
uint32_t Tilemap_ImageTile(uint32_t cell, uint32_t tileMask, const uint32_t* frameTable, int32_t tileCount,
                           int32_t framesPerTile, int32_t frame)
{
    const uint32_t index = cell & tileMask & g_TilemapGlobalMask & kTileIndexMask;
    if (index == 0 || frameTable == nullptr || framesPerTile <= 0 || index >= static_cast<uint32_t>(tileCount))
        return 0;
    // The frame wraps around, and a negative one counts as the first.
    const int32_t step = frame >= 0 ? frame % framesPerTile : 0;
    // The table holds framesPerTile entries in a row for each tile. Tile 5 with 4 frames at frame
    // 6 uses step 2 and entry 5 * 4 + 2 = 22.
    return frameTable[static_cast<size_t>(index) * static_cast<size_t>(framesPerTile) + static_cast<size_t>(step)];
}

void Layers_SetSpriteFrameCountQuery(LayerSpriteFrameCountFn query) { s_spriteFrames = query; }
void Layers_SetTilesetAnimationQuery(LayerTilesetAnimationFn query) { s_tilesetAnimation = query; }
// Without a registered query the answer is 0 frames.
int32_t Layers_SpriteFrameCount(int32_t sprite) { return s_spriteFrames != nullptr ? s_spriteFrames(sprite) : 0; }
// Without a query this returns false and leaves both outputs unwritten, so callers must test the
// result first.
bool Layers_TilesetAnimation(int32_t tileset, int32_t* framesPerTile, int64_t* frameTime)
{
    return s_tilesetAnimation != nullptr && s_tilesetAnimation(tileset, framesPerTile, frameTime);
}
