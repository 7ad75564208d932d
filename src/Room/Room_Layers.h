#pragma once
// Room layers and layer elements. In the newer room model a room is a stack of layers kept in
// ascending depth; each layer holds a list of elements (backgrounds, instances, sprites,
// tilemaps, single tiles, particle systems, sequences, blocks of old-style tiles).
//
// Every record comes from a per-kind free-list pool (LayerPool) whose batch doubles at each
// growth and which never shrinks. Layers made at run time take ids above both the run-time
// counter and the highest id read from the data file; element ids come from one counter that is
// never reset, so they are unique across rooms for the life of the process.
//
// A layer's element list keeps the elements of active instances at the front and those of
// deactivated instances at the end; element walks that stop at the first deactivated instance
// rely on it.

#include <cstdint>

#include "Code/RValue.h"

class CInstance;
class CRoom;

enum LayerElementType : uint32_t
{
    LAYER_ELEMENT_UNDEFINED = 0,
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_OLD_TILES = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLES = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
};

struct CLayer;

struct CLayerElement
{
    uint32_t type = LAYER_ELEMENT_UNDEFINED;
    int32_t id = -1;
    bool setUp = false;
    const char* name = nullptr; // inside the data file, or null
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* previous = nullptr;
};

// The record a background element points to.
struct LayerBackground
{
    bool visible = true;
    bool foreground = false;
    int32_t spriteIndex = -1;
    bool htiled = false;
    bool vtiled = false;
    float xscale = 1.0f;
    float yscale = 1.0f;
    bool stretch = false;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0; // 1 per game frame, else per second
};

struct CLayerBackgroundElement : CLayerElement
{
    LayerBackground* background = nullptr; // owned
};

struct CLayerInstanceElement : CLayerElement
{
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
};

// One old-style tile of a live room (56 bytes in the original layout).
struct LegacyTile
{
    float x = 0.0f;
    float y = 0.0f;
    int32_t backgroundIndex = -1;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    float depth = 0.0f;
    int32_t id = 0;
    float xscale = 1.0f;
    float yscale = 1.0f;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    bool visible = true;
};

// A tile record as the data file stores it (48 bytes).
struct RoomTileRecord
{
    int32_t x, y, backgroundIndex, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour; // 0xAABBGGRR
};
static_assert(sizeof(RoomTileRecord) == 48);

// Converts a stored tile record into a live tile (blend low 24 bits, alpha top byte / 255).
LegacyTile LegacyTile_FromRecord(const RoomTileRecord& record);

constexpr int32_t kLegacyTilesPerBlock = 32;
struct LegacyTileBlock
{
    LegacyTile tiles[kLegacyTilesPerBlock];
    int32_t used = 0;
    LegacyTileBlock* next = nullptr;
    LegacyTileBlock* previous = nullptr;
};

struct CLayerLegacyTilesElement : CLayerElement
{
    RoomTileRecord* records = nullptr; // owned copy of the source tile records
    int32_t tileCount = 0;
    LegacyTileBlock* firstBlock = nullptr;
    LegacyTileBlock* lastBlock = nullptr;
    int32_t blockCount = 0;
};

struct CLayerSpriteElement : CLayerElement
{
    int32_t spriteIndex = -1;
    float headPosition = 0.0f;
    float headDirection = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f;
    float yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
};

// TileData: bits 0-18 tile index (0 empty), bit 28 mirror, bit 29 flip, bit 30 rotate.
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 0x10000000;
constexpr uint32_t kTileFlip = 0x20000000;
constexpr uint32_t kTileRotate = 0x40000000;
constexpr uint32_t kTileDefaultMask = 0x7FFFFFFF;
// The most cells a tilemap may hold (64 MB of tile words).
constexpr int64_t kTilemapMaxCells = int64_t(1) << 24;

struct CLayerTilemapElement : CLayerElement
{
    int32_t tileset = -1;
    float x = 0.0f;
    float y = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
    float frame = 0.0f;
    uint32_t* cells = nullptr; // row-major; inside the data file (never freed) or a heap block
    bool ownsCells = false;    // the cells are a heap block of this tilemap
    uint32_t mask = kTileDefaultMask;

    // New size (below 1 becomes 1): the overlapping cells are kept, new cells are 0. Cells
    // inside the data file are left in place and not freed. False, with nothing changed, when
    // the size exceeds kTilemapMaxCells or memory is refused.
    bool Resize(int32_t width, int32_t height);
};

struct CLayerParticleElement : CLayerElement
{
    int32_t systemId = -1;
};

struct CLayerTileElement : CLayerElement
{
    bool visible = true;
    int32_t spriteIndex = -1;
    float x = 0.0f;
    float y = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
    float xscale = 1.0f;
    float yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    int32_t regionLeft = 0;
    int32_t regionTop = 0;
};

struct CLayerSequenceElement : CLayerElement
{
    int32_t sequenceIndex = -1;
    int32_t instanceIndex = -1;
    float speedScale = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f;
    float yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
    float headPosition = 0.0f;
    uint32_t overrides = 0;
};

struct CLayer
{
    int32_t id = -1;
    int32_t depth = 0;
    float x = 0.0f;
    float y = 0.0f;
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    bool visible = true;
    bool beingDestroyed = false;
    bool dynamic = false;
    const char* name = nullptr; // heap copy, inside the data file, or null
    bool ownsName = false;      // the name is a heap copy
    RValue beginScript = RValue_MakeReal(-1.0);
    RValue endScript = RValue_MakeReal(-1.0);
    int32_t shader = -1;
    CLayerElement* first = nullptr;
    CLayerElement* last = nullptr;
    int32_t elementCount = 0;
    // The linked elements whose image advances every step (backgrounds, sprites and tile maps):
    // the layer update walks only layers that hold some.
    int32_t animatedCount = 0;
    CLayer* next = nullptr;
    CLayer* previous = nullptr;

    // Frees the old name when it was a heap copy; stores a heap copy (or null).
    void SetName(const char* text);
    // Points the name at text that outlives the layer (the data file); nothing is copied.
    void SetNameInPlace(const char* text);
    // Store the layer's begin / end script: a script index or a method. Any other value reports
    // "%s :: invalid script reference" and, when execution continues, is stored all the same.
    // A method stays reachable for the collector while a layer holds it.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    // A script index of 0 or more, or a method.
    bool HasBeginScript() const;
    bool HasEndScript() const;
};

// The sequence subsystem's set-up and tear-down of sequence elements (their sequence instances);
// without them no sequence element can be set up.
struct LayerSequenceHooks
{
    bool (*setUp)(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
    void (*tearDown)(CRoom* room, CLayerSequenceElement* element);
    // A room record's own sequence list (file offset): false when it is damaged.
    bool (*addRoomSequences)(CRoom* room, const uint8_t* image, uint32_t size, uint32_t offset);
};
const LayerSequenceHooks& Layers_GetSequenceHooks();
void Layers_SetSequenceHooks(const LayerSequenceHooks& hooks);

// ---- Pools and ids ---------------------------------------------------------------------------

// Makes the pools when missing and sets the global tile mask to 0x7FFFFFFF.
void Layers_InitPools();
// The number of records of each kind on the free list (tests and statistics).
int32_t Layers_FreeLayerCount();
CLayerElement* LayerElement_Alloc(LayerElementType type);
// Whether the layer update advances the element's image every step.
inline bool Layer_ElementAnimates(const CLayerElement* element)
{
    return element->type == LAYER_ELEMENT_BACKGROUND || element->type == LAYER_ELEMENT_SPRITE ||
           element->type == LAYER_ELEMENT_TILEMAP;
}
// A layer from its pool with its pool values (null when memory is refused).
CLayer* Layer_Alloc();
// Appends a tile block from the pool to the element, a copy of `from` when given.
bool LegacyTiles_AppendBlock(CLayerLegacyTilesElement* tiles, const LegacyTileBlock* from);
void LayerElement_Free(CLayerElement* element);

extern int32_t g_LayerIdCounter;
extern int32_t g_HighestDataLayerId;
extern int32_t g_LayerElementIdCounter;
extern uint32_t g_TilemapGlobalMask;
void Layers_SetHighestDataLayerId(int32_t id);

// The room the layer built-ins act on (a room index, -1: the current room), and the drawing
// depth forced on every layer by layer_force_draw_depth.
extern int32_t g_LayerTargetRoom;
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;
// The room of g_LayerTargetRoom when it names a room, else the current room (may be null).
CRoom* Room_GetLayerTargetRoom();
// The self and other of layer scripts: an instance at (0, 0) of the internal object, made the
// first time a layer has a begin or end script and dropped when a room's elements are torn down.
extern CInstance* g_LayerScriptInstance;
void Layers_EnsureScriptInstance();

// ---- Layers ----------------------------------------------------------------------------------

CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name);
CLayer* Room_CreateDynamicLayer(CRoom* room, int32_t depth);
// Links the layer after every layer of lower or equal depth and enters it in the id map.
void Room_InsertLayer(CRoom* room, CLayer* layer);
// Moves the layer to its place for the new depth; with `merge` a dynamic layer reaching a
// dynamic layer of the same depth is merged into it (and released).
void Room_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
// Removes every element (instances on the layer are destroyed with their events) and releases it.
void Room_DestroyLayer(CRoom* room, int32_t layerId);
// Removes every element of every layer without destroying instances, releases the layers and
// empties the three maps.
void Room_DestroyAllLayers(CRoom* room);
CLayer* Room_FindLayerById(CRoom* room, int32_t id);
// Ignoring case; layers without a name never match.
CLayer* Room_FindLayerByName(CRoom* room, const char* name);
CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly);

// ---- Elements --------------------------------------------------------------------------------

// Gives the element the next element id, links it and, with `setUp`, sets it up. -1 for null.
int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool setUp);
int32_t Room_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool setUp, bool dynamicOnly);
void Room_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
void Room_SetUpElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Room_TearDownElement(CRoom* room, CLayerElement* element);
void Room_SetUpAllElements(CRoom* room);
void Room_TearDownAllElements(CRoom* room);
CLayerElement* Room_FindElementById(CRoom* room, int32_t id, CLayer** outLayer = nullptr);
// The first element of the layer whose name equals the text ignoring case; null text gives null.
CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name);
void Room_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Room_DestroyElement(CRoom* room, int32_t id, bool destroyInstance);
void Room_MoveElementToLayer(CRoom* room, CLayerElement* element, CLayer* layer);

// ---- Instances on layers ---------------------------------------------------------------------

void Room_AddInstanceToLayer(CRoom* room, CInstance* instance);
void Room_PlaceInstanceOnLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance);
void Room_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
// The same for an instance id whose instance need not exist (a room that is not running).
void Room_RemoveInstanceElementById(CRoom* room, CLayer* layer, int32_t instanceId);
int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId);
void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Room_RelinkInstanceElement(CRoom* room, CInstance* instance);
void Layer_MoveDeactivatedInstancesToEnd(CLayer* layer);

// ---- Data file and copies --------------------------------------------------------------------

// Reads the layer list of a ROOM record at file offset `listOffset`. Every offset, count and
// text is checked against the file; false (reported) when one does not fit.
bool Room_LoadLayers(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t listOffset);
// Replaces the room's layers by copies of the source's (same layer and element ids; not set up).
void Room_CopyLayers(CRoom* room, const CRoom* source);

// ---- Saved games -----------------------------------------------------------------------------

class CByteStream;
class CSaveReader;
// One layer of a saved game: the header, then its background, tilemap, sprite and tile elements
// in four counted groups (instance, legacy-tile, particle and sequence elements are not kept).
void Room_WriteLayer(CByteStream* stream, const CLayer* layer);
// Reads one layer into the room: inserted by depth, its elements linked with new element ids
// (and set up when the room is the current room). False when the record is damaged; what was
// read of it may stay in the room, which the caller then discards.
bool Room_ReadLayer(CRoom* room, CSaveReader& reader);

// ---- Tilemaps --------------------------------------------------------------------------------

// The cell under a room position; false when it lies outside the map.
bool Tilemap_CellAtPixel(const CLayerTilemapElement* tilemap, const CLayer* layer, float px, float py,
                         int32_t tileWidth, int32_t tileHeight, int32_t* column, int32_t* row);
// The tile word after the tilemap's and the global mask, and the image tile to show for it at
// the frame (0: nothing). `frameTable` holds tileCount x framesPerTile entries; an index at or
// above the tile count shows nothing.
uint32_t Tilemap_ImageTile(uint32_t cell, uint32_t tileMask, const uint32_t* frameTable, int32_t tileCount,
                           int32_t framesPerTile, int32_t frame);

// What the layers need of sprites and tilesets, from those subsystems (none: 0).
using LayerSpriteFrameCountFn = int32_t (*)(int32_t sprite);
// The tileset's frames per tile and frame time in microseconds; false when it does not exist.
using LayerTilesetAnimationFn = bool (*)(int32_t tileset, int32_t* framesPerTile, int64_t* frameTime);
void Layers_SetSpriteFrameCountQuery(LayerSpriteFrameCountFn query);
void Layers_SetTilesetAnimationQuery(LayerTilesetAnimationFn query);
int32_t Layers_SpriteFrameCount(int32_t sprite);
bool Layers_TilesetAnimation(int32_t tileset, int32_t* framesPerTile, int64_t* frameTime);
