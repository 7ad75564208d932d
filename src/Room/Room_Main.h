#pragma once
// The current room's active instance list and the step's two pending instance lists.
//
// Target -3 (all) of variable access and the with-iteration over all instances walk the
// current room's active list in order. Targets naming an object look, after the object's own
// list, at the instances whose object changed during the step (g_ObjectChangeList) and those
// activated during the step (g_ActivationList); both are applied at the end of the step.

#include <cstdint>

#include "Platform/Hash.h"
#include "Platform/cARRAY_STRUCTURE.h"

class CInstance;
class CCode;
class CByteStream;
class CSaveReader;
struct CLayer;
struct CLayerElement;
struct CLayerInstanceElement;
struct LegacyTile;
struct RoomTileRecord;

// A doubly linked list threaded through the instances' room links.
struct InstanceList
{
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int32_t count = 0;

    // Appends the instance (taken off any list it was on first).
    void Append(CInstance* instance);
    // Takes the instance off this list; nothing when it is not on it.
    void Unlink(CInstance* instance);
    // Inserts the instance (taken off any list it was on first) so that the list stays in
    // ascending depth: after the last instance whose depth key is at or below its depth, so
    // that among equal depths the newest is last. Its depth key becomes its depth.
    void InsertByDepth(CInstance* instance);
};

constexpr int32_t kRoomBackgroundCount = 8;
constexpr int32_t kRoomViewCount = 8;

// One of a room's eight old-style background slots.
struct RoomBackground
{
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    float x = 0.0f;
    float y = 0.0f;
    bool htiled = true;
    bool vtiled = true;
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    float xscale = 1.0f;
    float yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
};

// One of a room's eight view slots.
struct RoomView
{
    bool visible = false;
    float viewX = 0.0f;
    float viewY = 0.0f;
    float viewWidth = 640.0f;
    float viewHeight = 480.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 640;
    int32_t portHeight = 480;
    float angle = 0.0f;
    int32_t borderX = 32;
    int32_t borderY = 32;
    int32_t speedX = -1;
    int32_t speedY = -1;
    int32_t followed = -1; // object index or instance id
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// A placed instance of a room (48 bytes, the data file's layout). Rooms keep their own copies;
// the two code fields hold slots of the instance code table (Code_GetByIndex), not code ids.
struct RoomInstanceRecord
{
    int32_t x;
    int32_t y;
    int32_t objectIndex; // negative: skipped at room start
    int32_t id;
    int32_t creationCode;
    float xscale;
    float yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // 0xAABBGGRR
    float rotation;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48);

// A room: the assets of the room table and the live rooms copied from them when a room starts
// are both CRooms. Rooms hold their stored instance and tile records as owned copies, so a room
// never writes into the data file and a copy never shares records with its source.
class CRoom
{
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Every field back to its reset value; the room's instances, tiles, layers and map storage
    // are freed (the maps are set up again, 128 slots each).
    void Reset();
    // Fills the room from a ROOM record at file offset `at`. Every offset, count and text is
    // checked; false (reported, the room reset) when one does not fit.
    bool LoadFromData(const uint8_t* image, uint32_t imageSize, uint32_t at);
    void SetName(const char* name);
    // Makes this freshly constructed room a copy of the source. With `createInstances` the
    // source's stored instances become live instances of this room (room start) and the clones of
    // the views' cameras are made for the live room; without it (room_duplicate, room_assign) the
    // clones belong to the new room asset and outlive room ends.
    void CopyFrom(const CRoom* source, bool createInstances);
    // Tears the room down: clean-up events, carried instances taken out, everything freed.
    void Clear();

    // Appends a stored instance and returns its id (the next instance id).
    int32_t AddStoredInstance(float x, float y, int32_t objectIndex);
    int32_t AddLegacyTile(const LegacyTile& tile);
    void SortLegacyTiles();

    // Instances while the room runs.
    CInstance* CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex);
    CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex);
    void AddInstance(CInstance* instance);
    // Takes the instance off its layer, out of the list it is on (the deactivated list when it
    // is there, whatever its flags say) and frees it (with the collector on, the collector
    // frees it; `release` drops its root).
    void DeleteInstance(CInstance* instance, bool release);
    // DeleteInstance without freeing and without release (an instance carried to another room).
    void DetachInstance(CInstance* instance);
    void UnlinkInstance(CInstance* instance);
    void DeleteActiveInstances();
    void DeleteDeactivatedInstances();
    // Frees every instance flagged destroyed; see Room_DestroyedPassDropsTree.
    void RemoveDestroyedInstances();
    void ApplyActivationChanges();
    // Runs, for the instances made at room start in their order, the pre-create event, the
    // pre-create code, the create event and the creation code; then forgets the list.
    void RunStartEvents();
    void UpdateLayers();
    void ScrollBackgrounds();

    // The saved-game record of a live room (Room_Save.cpp for its layout). A room using physics
    // first reports the run-time error "ERROR: game_save unavailable for rooms using physics".
    void Serialise(CByteStream* stream);
    // Reads a record into this freshly constructed room. With `registerIds` its instances join
    // the id hash, their objects' lists and their layers (the room that becomes current);
    // without, they are only on the room's lists. False for a damaged or cut-short record: the
    // room then holds part of it and is to be torn down by the caller.
    bool Deserialise(CSaveReader& reader, bool registerIds);

    int32_t m_lastTileIndex = -1;
    char* m_caption = nullptr; // owned
    int32_t m_speed = 30;
    int32_t m_width = 640;
    int32_t m_height = 480;
    bool m_persistent = false;
    uint32_t m_backgroundColour = 0xC0C0C0; // 0xBBGGRR
    bool m_showBackgroundColour = true;
    RoomBackground m_backgrounds[kRoomBackgroundCount];
    bool m_viewsEnabled = false;
    bool m_clearViewBackgrounds = false;
    bool m_clearDisplayBuffer = false;
    RoomView m_views[kRoomViewCount];
    char* m_creationCodeText = nullptr; // owned
    CCode* m_creationCode = nullptr;    // owned by the room asset; shared by its live copies
    bool m_ownsCreationCode = false;
    bool m_physicsEnabled = false;
    // The live room's physics world (owned), or null.
    class CPhysicsWorld* m_physicsWorld = nullptr;
    int32_t m_gravityX = 0;
    int32_t m_gravityY = 0;
    float m_pixelsToMetres = 0.1f;
    InstanceList m_active;
    InstanceList m_deactivated;
    // Instances made at room start and their two code blocks, in stored order.
    struct StartEntry
    {
        int32_t id;
        CCode* creationCode;
        CCode* preCreateCode;
    };
    StartEntry* m_startIds = nullptr;
    int32_t m_startIdCount = 0;
    // Live old-style tiles.
    LegacyTile* m_tiles = nullptr;
    int32_t m_tileCount = 0;
    int32_t m_tileCapacity = 0;
    // Stored records (owned copies).
    RoomTileRecord* m_storedTiles = nullptr;
    int32_t m_storedTileCount = 0;
    RoomInstanceRecord* m_storedInstances = nullptr;
    int32_t m_storedInstanceCount = 0;
    bool m_hasSource = false; // read from the data file or given stored lists
    char* m_name = nullptr;   // owned
    // Layers in ascending depth and the three id maps.
    CLayer* m_firstLayer = nullptr;
    CLayer* m_lastLayer = nullptr;
    int32_t m_layerCount = 0;
    CHashMap<int32_t, CLayer*> m_layerMap{128};
    CHashMap<int32_t, CLayerElement*> m_elementMap{128};
    CLayerElement* m_elementCache = nullptr;
    CHashMap<int32_t, CLayerInstanceElement*> m_instanceElementMap{128};
    cARRAY_STRUCTURE<int32_t> m_sequenceElementIds;
    int32_t m_sequenceElementCount = 0;

private:
    void ResetScalars();
    void FreeStartIds();
    void ReleaseStoredLists();
};

// The room the game is in (its index) and the pending room change: -1 none, a room index, or
// one of the markers below. The frame loop applies the change at the end of the step. The
// pending change is one value: g_NewRoom names the event dispatcher's g_RoomChangeCode.
constexpr int32_t kRoomGotoNone = -1;
constexpr int32_t kRoomGotoQuit = -400;
extern int32_t g_CurrentRoomIndex;
extern int32_t& g_NewRoom;

// The game's rooms in their play order (the header's room order).
void Room_SetOrder(const int32_t* order, int32_t count);
// The room order from the loaded general header.
bool Room_LoadOrder();
// The rooms' preparation step: takes the room order and the id counters from the header.
bool Room_Prepare();
// The first and last room of the order; -1 without rooms.
int32_t Room_GetFirst();
int32_t Room_GetLast();
// The room after / before the index in the order; -1 for the last / first room, an index not
// in the order, or an order of fewer than two rooms.
int32_t Room_GetNext(int32_t index);
int32_t Room_GetPrevious(int32_t index);

// ---- The room table ----------------------------------------------------------------------------

// Empties the table, the names and the order.
void Room_Init();
// Start of data loading: Room_Init, every camera destroyed and the default camera made, the GUI
// and application-surface settings of room drawing back to their start values.
void Room_ResetForLoading();
// The ROOM chunk: u32 slot count, then a u32 file offset per room record (0: empty slot). In a
// version-2 game every view record makes a camera (the view's camera); the cameras made up to the
// end of the chunk are the data file's.
// False, with the fault on the debug console, when an offset, count or text does not fit; the
// table is then left empty.
bool Room_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Room_RegisterChunkReader();
// Shutdown: the current room is forgotten and every room of the table is freed.
void Room_Free();
int32_t Room_GetCount();
CRoom* Room_GetByIndex(int32_t index);
bool Room_Exists(int32_t index);
// The room's name, or "<undefined>".
const char* Room_GetName(int32_t index);
// The first room whose name equals the text exactly, else -1.
int32_t Room_Find(const char* name);
// room_add: a new empty room "__newroom<index>"; its index, or -1 when memory is refused.
int32_t Room_Add();
// room_duplicate: a copy of the room with its stored instances and tiles; -1 when the source
// is not a room.
int32_t Room_Duplicate(int32_t source);
// room_assign: the slot's room becomes a copy of the source room, stored instances and tiles
// included (they become live instances only when the room starts). False when either is no room.
bool Room_Assign(int32_t index, int32_t source);
void Room_SetLastInstanceId(int32_t id);
void Room_SetLastTileId(int32_t id);
int32_t Room_GetLastInstanceId();
int32_t Room_GetLastTileId();
// Takes the next instance / tile id (the counter advances).
int32_t Room_NextInstanceId();
int32_t Room_NextTileId();

// ---- Destroyed instances and the collision tree ------------------------------------------------

// Instances flagged destroyed since the last removal pass (instance destruction raises it).
extern int32_t g_InstancesDestroyedCount;
// More than this many destroyed instances make the removal pass drop the collision tree and
// rebuild it from the active list in one go instead of removing them one by one.
constexpr int32_t kDestroyedTreeRebuildThreshold = 250;
inline bool Room_DestroyedPassDropsTree(int32_t destroyed) { return destroyed > kDestroyedTreeRebuildThreshold; }
// What the rooms need of the collision tree, installed by its owner (none: nothing is done).
struct RoomCollisionTreeHooks
{
    void (*insert)(CInstance* instance);
    void (*remove)(CInstance* instance);
    void (*drop)();
    void (*rebuild)(bool clearQueryMarks);
};
void Room_SetCollisionTreeHooks(const RoomCollisionTreeHooks& hooks);
// What the layers need of the frame clock: the rate in frames per second (none: the game clock).
void Room_SetFpsQuery(double (*query)());
// The width and height of a background asset, the background subsystem's (stretched
// old-style backgrounds; none or a size of 0 leaves the scale at 1).
void Room_SetBackgroundSizeQuery(int32_t (*width)(int32_t background), int32_t (*height)(int32_t background));
// Sets the pending room change (transition_kind becomes 0); a number naming no room reports
// "Unexisting room number: " and makes the change the immediate quit.
void Room_Goto(int32_t index);

// The current room, or null before the first room.
extern CRoom* g_CurrentRoom;
// Instance flag of a persistent instance carried into the room being started: a stored instance
// with its id is not created again.
constexpr uint32_t kInstanceCarried = 0x100;
// Instance flag of an instance on its room's deactivated list.
constexpr uint32_t kInstanceInDeactivatedList = 0x80000;

// A growable array of instance pointers that does not own the instances.
class CInstancePendingList
{
public:
    int32_t Count() const { return m_count; }
    CInstance* At(int32_t index) const { return index >= 0 && index < m_count ? m_items[index] : nullptr; }
    bool Add(CInstance* instance);
    // Removes every entry of the instance, keeping the order of the others.
    void Remove(CInstance* instance);
    void Clear();

private:
    cARRAY_STRUCTURE<CInstance*> m_items;
    int32_t m_count = 0;
};

extern CInstancePendingList g_ObjectChangeList;
extern CInstancePendingList g_ActivationList;
