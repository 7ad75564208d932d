// The layer records of a ROOM record in the data file, the copy of a room's layers, and the
// layer records of saved games.

#include <cstring>
#include <string>
#include <unordered_set>

#include "Base/Console.h"
#include "Code/Code_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "Support/Support_SaveStream.h"
#include "Support/Support_Stream.h"

namespace {

// Builds a room's layers from a data file image, from another room in memory or from a saved-game
// stream, and writes the stream form as well. The image path checks offsets and sizes before it
// makes a layer, and its elements keep pointers into the image for names and tilemap cells, so the
// image must outlive them. The stream writer and reader are a pair: both go through the fields in
// one order, so a change to one needs the same change in the other. Records come from the shared
// pools, and a failure part way leaves what was already linked in the room.
enum LayerKind : int32_t
{
    LAYER_KIND_BACKGROUND = 1,
    LAYER_KIND_INSTANCES = 2,
    LAYER_KIND_ASSETS = 3,
    LAYER_KIND_TILEMAP = 4,
};

// The part that layers of any kind share. Kind data starts right after it, which is why the
// kind-specific reads below begin at record + 0x24.
constexpr uint32_t kLayerHeaderSize = 0x24;

// Copies the four bytes instead of casting the pointer, so the address needs no float alignment
// and no aliasing rule is broken.
float WordFloat(const uint8_t* p)
{
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Tests at before subtracting, so size - at cannot wrap. With size 100, four bytes at 96 fit,
// while at 97 just three are left and the test fails. bytes is 64 bits wide so that callers can
// pass products that would overflow 32 bits.
bool Fits(uint32_t size, uint32_t at, uint64_t bytes) { return at <= size && bytes <= size - at; }

// Returns false in every case, so that a caller can report and fail in one return statement. index
// is the position in the room's layer list, not the layer id.
bool Damaged(const char* what, uint32_t layer)
{
    g_DebugConsole->Output("Data file is damaged: %s of layer record %u lies outside the file\n", what, layer);
    return false;
}

// A list of records: u32 count then count u32 offsets, each record `recordSize` bytes in the file.
bool CheckRecordList(const uint8_t* image, uint32_t size, uint32_t at, uint32_t recordSize, uint32_t* count)
{
    *count = 0;
    // Offset zero stands for an absent list and passes as an empty one, with *count left at 0.
    if (at == 0)
        return true;
    if (!Fits(size, at, 4))
        return false;
    // The count is read only after its own four bytes were checked.
    const uint32_t n = DataFile_U32(image + at);
    // The product is made in 64 bits. In 32 bits a count of 0x40000001 would wrap to 4 bytes and
    // pass.
    if (!Fits(size, at + 4, 4ull * n))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        // Checks the full record behind each offset, so callers can later read fields up to
        // recordSize without further tests. *count is set after the whole list has passed, and
        // stays 0 on failure.
        if (!Fits(size, DataFile_U32(image + at + 4 + 4 * i), recordSize))
            return false;
    }
    *count = n;
    return true;
}

// Splits one word into a 24-bit colour and an opacity taken from the top byte. For example
// 0x80FF0000 gives blend 0xFF0000 and alpha 128 / 255, about 0.502.
void SetColour(uint32_t colour, uint32_t* blend, float* alpha)
{
    *blend = colour & 0xFFFFFF;
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// Makes the tile, sprite and sequence elements of an asset layer that ReadLayer has already linked
// into the room. Room_LinkElement puts each new one ahead of the others here, as no instance is
// bound yet, so tiles A, B end up as B, A, and sequences come before sprites, which come before
// tiles.
bool ReadAssets(CRoom* room, CLayer* layer, const uint8_t* image, uint32_t size, const uint8_t* record, uint32_t index)
{
    uint32_t tiles = 0, sprites = 0, sequences = 0;
    const uint32_t tileList = DataFile_U32(record + 0x24);
    const uint32_t spriteList = DataFile_U32(record + 0x28);
    const uint32_t sequenceList = DataFile_U32(record + 0x2C);
    // All three lists are checked before the first element is made, so a bad offset in the last
    // list does not leave half of the tiles behind. The sizes cover the last word read below: 44 +
    // 4 = 0x30 for a tile, 40 + 4 = 0x2C for the other two.
    if (!CheckRecordList(image, size, tileList, 0x30, &tiles) ||
        !CheckRecordList(image, size, spriteList, 0x2C, &sprites) ||
        !CheckRecordList(image, size, sequenceList, 0x2C, &sequences))
        return Damaged("an asset list", index);
    for (uint32_t i = 0; i < tiles; ++i) {
        // The offset table follows the count word, hence the + 4. The entry is an offset from the
        // start of the image, not from the list.
        const uint8_t* t = image + DataFile_U32(image + tileList + 4 + 4 * i);
        auto* tile = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
        if (tile == nullptr)
            return false;
        // The id must be set before Room_LinkElement, which files the element in the room's map
        // under it.
        tile->id = g_LayerElementIdCounter++;
        tile->visible = true;
        // Positions are whole numbers in the file and floats in the element, so they are
        // converted, whereas the scales are stored as float bits and go through WordFloat.
        tile->x = static_cast<float>(DataFile_I32(t));
        tile->y = static_cast<float>(DataFile_I32(t + 4));
        tile->spriteIndex = DataFile_I32(t + 8);
        tile->regionLeft = DataFile_I32(t + 12);
        tile->regionTop = DataFile_I32(t + 16);
        tile->width = DataFile_I32(t + 20);
        tile->height = DataFile_I32(t + 24);
        // The scales start at byte 36; the two words at 28 and 32 are not read.
        tile->xscale = WordFloat(t + 36);
        tile->yscale = WordFloat(t + 40);
        SetColour(DataFile_U32(t + 44), &tile->blend, &tile->alpha);
        Room_LinkElement(room, layer, tile, false);
    }
    for (uint32_t i = 0; i < sprites; ++i) {
        const uint8_t* s = image + DataFile_U32(image + spriteList + 4 + 4 * i);
        const char* name = nullptr;
        // The name is resolved before an element is taken, so a bad string returns without a pool
        // record in hand.
        if (!DataFile_ReadString(image, size, DataFile_U32(s), &name, "sprite element name"))
            return false;
        auto* sprite = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
        if (sprite == nullptr)
            return false;
        sprite->id = g_LayerElementIdCounter++;
        // Keeps the pointer into the image; no copy is made and nothing frees it with the element.
        sprite->name = name;
        sprite->spriteIndex = DataFile_I32(s + 4);
        sprite->x = static_cast<float>(DataFile_I32(s + 8));
        sprite->y = static_cast<float>(DataFile_I32(s + 12));
        sprite->xscale = WordFloat(s + 16);
        sprite->yscale = WordFloat(s + 20);
        SetColour(DataFile_U32(s + 24), &sprite->blend, &sprite->alpha);
        sprite->imageSpeed = WordFloat(s + 28);
        sprite->speedType = DataFile_I32(s + 32);
        sprite->imageIndex = WordFloat(s + 36);
        // The playing position starts at the stored image index, so the two agree when the room
        // begins.
        sprite->headPosition = sprite->imageIndex;
        sprite->angle = WordFloat(s + 40);
        Room_LinkElement(room, layer, sprite, false);
    }
    for (uint32_t i = 0; i < sequences; ++i) {
        const uint8_t* q = image + DataFile_U32(image + sequenceList + 4 + 4 * i);
        const char* name = nullptr;
        if (!DataFile_ReadString(image, size, DataFile_U32(q), &name, "sequence element name"))
            return false;
        auto* sequence = static_cast<CLayerSequenceElement*>(LayerElement_Alloc(LAYER_ELEMENT_SEQUENCE));
        if (sequence == nullptr)
            return false;
        // All element types draw from this one counter, so the ids of tiles, sprites and sequences
        // do not overlap.
        sequence->id = g_LayerElementIdCounter++;
        sequence->name = name;
        sequence->sequenceIndex = DataFile_I32(q + 4);
        sequence->x = static_cast<float>(DataFile_I32(q + 8));
        sequence->y = static_cast<float>(DataFile_I32(q + 12));
        sequence->xscale = WordFloat(q + 16);
        sequence->yscale = WordFloat(q + 20);
        SetColour(DataFile_U32(q + 24), &sequence->blend, &sequence->alpha);
        sequence->speedScale = WordFloat(q + 28);
        sequence->speedType = DataFile_I32(q + 32);
        sequence->headPosition = WordFloat(q + 36);
        sequence->angle = WordFloat(q + 40);
        Room_LinkElement(room, layer, sequence, false);
    }
    return true;
}

// Reads one layer record in two passes over its kind: the first works out how many bytes the kind
// data takes and checks them, the second makes the elements. The layer is inserted in the room
// before its elements are read, so a failure in the second pass returns false with a partly filled
// layer in the room.
bool ReadLayer(CRoom* room, const uint8_t* image, uint32_t size, uint32_t at, uint32_t index)
{
    // Once this passes, at + kLayerHeaderSize is at most size, so the later sums with it cannot
    // wrap.
    if (!Fits(size, at, kLayerHeaderSize))
        return Damaged("the header", index);
    const uint8_t* record = image + at;
    const char* name = nullptr;
    if (!DataFile_ReadString(image, size, DataFile_U32(record), &name, "layer name"))
        return false;
    const int32_t kind = DataFile_I32(record + 0x08);
    // The kind data must lie inside the file before anything is made.
    uint64_t kindSize = 0;
    switch (kind) {
    case LAYER_KIND_BACKGROUND: kindSize = 0x28; break;
    case LAYER_KIND_INSTANCES:
        kindSize = 4;
        // The count may be read only if its own word lies in the file. If it does not, kindSize
        // stays 4 and the check after the switch rejects the record. A count of 3 needs 4 + 12 =
        // 16 bytes.
        if (Fits(size, at + kLayerHeaderSize, 4))
            kindSize += 4ull * DataFile_U32(record + 0x24);
        break;
    case LAYER_KIND_ASSETS: kindSize = 12; break;
    case LAYER_KIND_TILEMAP:
        kindSize = 12;
        // Same guard as for instances: tileset, width and height must be readable before the size
        // is worked out from them.
        if (Fits(size, at + kLayerHeaderSize, 12)) {
            const int32_t w = DataFile_I32(record + 0x28);
            const int32_t h = DataFile_I32(record + 0x2C);
            // Negative sizes are refused here, since the casts below would turn them into huge
            // unsigned values.
            if (w < 0 || h < 0)
                return Damaged("the tilemap size", index);
            // Even two factors of 2^31 - 1 times 4, plus the 12 bytes, stay below 2^64, so the sum
            // does not wrap. A 10 by 5 map needs 12 + 200 bytes.
            kindSize += 4ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        }
        break;
    // An unknown kind needs no bytes after the header and becomes a layer without elements.
    default: break;
    }
    if (!Fits(size, at + kLayerHeaderSize, kindSize))
        return Damaged("the kind data", index);

    CLayer* layer = Layer_Alloc();
    if (layer == nullptr)
        return false;
    // The layer borrows the string inside the image, so ownsName stays false and the name is not
    // freed with the layer.
    layer->SetNameInPlace(name);
    layer->id = DataFile_I32(record + 0x04);
    layer->depth = DataFile_I32(record + 0x0C);
    layer->x = WordFloat(record + 0x10);
    layer->y = WordFloat(record + 0x14);
    layer->hspeed = WordFloat(record + 0x18);
    layer->vspeed = WordFloat(record + 0x1C);
    layer->visible = DataFile_U32(record + 0x20) != 0;
    // Sorts by depth, so depth must be set before this call, and id too because the layer is filed
    // in the map under it.
    Room_InsertLayer(room, layer);
    // Keeps the highest id seen, because Room_CreateLayer numbers new layers above it and would
    // otherwise reuse an id from the file.
    if (layer->id > g_HighestDataLayerId)
        g_HighestDataLayerId = layer->id;

    switch (kind) {
    case LAYER_KIND_BACKGROUND: {
        auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
        auto* background = new LayerBackground();
        // The background was made before this test, so it has to be deleted here; once stored in
        // the element it is released by Room_RemoveElement.
        if (element == nullptr) {
            delete background;
            return false;
        }
        // The single element of a background layer takes the name of the layer itself.
        element->name = name;
        element->background = background;
        background->visible = DataFile_U32(record + 0x24) != 0;
        background->foreground = DataFile_U32(record + 0x28) != 0;
        background->spriteIndex = DataFile_I32(record + 0x2C);
        background->htiled = DataFile_U32(record + 0x30) != 0;
        background->vtiled = DataFile_U32(record + 0x34) != 0;
        background->stretch = DataFile_U32(record + 0x38) != 0;
        SetColour(DataFile_U32(record + 0x3C), &background->blend, &background->alpha);
        background->imageIndex = WordFloat(record + 0x40);
        background->imageSpeed = WordFloat(record + 0x44);
        background->speedType = DataFile_I32(record + 0x48);
        Room_AddElementToLayer(room, layer, element, false);
        break;
    }
    case LAYER_KIND_INSTANCES: {
        const uint32_t count = DataFile_U32(record + 0x24);
        for (uint32_t i = 0; i < count; ++i) {
            auto* element = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
            if (element == nullptr)
                return false;
            element->id = g_LayerElementIdCounter++;
            // Just the id is known at this point. Room_SetUpElement looks the instance up later
            // and fills in the pointer. The id must be set before linking, which also files the
            // element by instance id.
            element->instanceId = DataFile_I32(record + 0x28 + 4 * i);
            Room_LinkElement(room, layer, element, false);
        }
        break;
    }
    case LAYER_KIND_ASSETS: return ReadAssets(room, layer, image, size, record, index);
    case LAYER_KIND_TILEMAP: {
        auto* element = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
        if (element == nullptr)
            return false;
        element->name = name;
        element->tileset = DataFile_I32(record + 0x24);
        element->width = DataFile_I32(record + 0x28);
        element->height = DataFile_I32(record + 0x2C);
        // The cells are used in place; the file is never written and they are never freed.
        element->cells = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(record + 0x30));
        // Tells Room_RemoveElement and Resize not to free the cells, which lie inside the image.
        element->ownsCells = false;
        Room_AddElementToLayer(room, layer, element, false);
        break;
    }
    default: break;
    }
    return true;
}

} // namespace

// Reads a room's layer list, a count followed by that many offsets, in list order. It stops at the
// first record that fails and returns false; layers read before it stay in the room.
bool Room_LoadLayers(CRoom* room, const uint8_t* image, uint32_t size, uint32_t listOffset)
{
    // Runs even for a room without layers, so the pools exist and the global tile mask is back at
    // its default in that case too.
    Layers_InitPools();
    // Offset zero means that the room has no layer list, which counts as success.
    if (room == nullptr || listOffset == 0)
        return true;
    if (!Fits(size, listOffset, 4)) {
        g_DebugConsole->Output("Data file is damaged: a room's layer list lies outside the file\n");
        return false;
    }
    const uint32_t count = DataFile_U32(image + listOffset);
    // The offset table is checked as a whole here; ReadLayer then checks the record behind each
    // offset.
    if (!Fits(size, listOffset + 4, 4ull * count)) {
        g_DebugConsole->Output("Data file is damaged: a room's layer list of %u layers runs past the file\n", count);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadLayer(room, image, size, DataFile_U32(image + listOffset + 4 + 4 * i), i))
            return false;
    }
    return true;
}

// Replaces the layers of room with copies of those in source. Layer ids and element ids are
// carried over unchanged and the id counters are not touched, so an id that was valid in the
// source finds its counterpart in the copy. If a layer cannot be allocated, the copy ends with the
// layers made so far.
void Room_CopyLayers(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr)
        return;
    // The old layers go first, and no destroy events run for their instances. The three maps are
    // then allocated before any copy is filed in them.
    Room_DestroyAllLayers(room);
    room->m_layerMap.Allocate(128);
    room->m_elementMap.Allocate(128);
    room->m_instanceElementMap.Allocate(128);
    for (const CLayer* from = source->m_firstLayer; from != nullptr; from = from->next) {
        CLayer* layer = Layer_Alloc();
        if (layer == nullptr)
            return;
        layer->id = from->id;
        layer->depth = from->depth;
        layer->x = from->x;
        layer->y = from->y;
        layer->hspeed = from->hspeed;
        layer->vspeed = from->vspeed;
        layer->visible = from->visible;
        RValue_Copy(&layer->beginScript, &from->beginScript);
        RValue_Copy(&layer->endScript, &from->endScript);
        layer->shader = from->shader;
        // An owned name is duplicated so that each layer frees its own. A borrowed one can be
        // shared, as neither layer frees it.
        if (from->ownsName)
            layer->SetName(from->name);
        else
            layer->SetNameInPlace(from->name);
        for (const CLayerElement* e = from->first; e != nullptr; e = e->next) {
            CLayerElement* copy = nullptr;
            switch (e->type) {
            case LAYER_ELEMENT_BACKGROUND: {
                const auto* src = static_cast<const CLayerBackgroundElement*>(e);
                // copy stays null on this path, and the test after the switch then leaves the
                // element out of the new layer.
                if (src->background == nullptr)
                    break;
                auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
                // A separate background record is needed because Room_RemoveElement deletes the
                // one its element holds; a shared pointer would be deleted twice.
                if (element != nullptr)
                    element->background = new LayerBackground(*src->background);
                copy = element;
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                auto* element = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
                // The instance pointer is not carried over, so the copy has to be bound to an
                // instance of its own room by set-up.
                if (element != nullptr)
                    element->instanceId = static_cast<const CLayerInstanceElement*>(e)->instanceId;
                copy = element;
                break;
            }
            case LAYER_ELEMENT_OLD_TILES: {
                const auto* src = static_cast<const CLayerLegacyTilesElement*>(e);
                if (src->records == nullptr && src->firstBlock == nullptr)
                    break;
                auto* element = static_cast<CLayerLegacyTilesElement*>(LayerElement_Alloc(LAYER_ELEMENT_OLD_TILES));
                if (element == nullptr)
                    break;
                // tileCount is raised only once the records are in place, because
                // Room_SetUpElement indexes records up to tileCount.
                if (src->records != nullptr && src->tileCount > 0) {
                    const size_t bytes = static_cast<size_t>(src->tileCount) * sizeof(RoomTileRecord);
                    element->records = static_cast<RoomTileRecord*>(MM_ALLOC(bytes, false));
                    if (element->records != nullptr) {
                        std::memcpy(element->records, src->records, bytes);
                        element->tileCount = src->tileCount;
                    }
                }
                // The live blocks are copied besides the records, so what they hold at this moment
                // is carried over and not rebuilt from the records.
                for (const LegacyTileBlock* block = src->firstBlock; block != nullptr; block = block->next) {
                    if (!LegacyTiles_AppendBlock(element, block))
                        break;
                }
                // With blocks present the copy counts as set up, which keeps Room_SetUpElement
                // from returning them to the pool and filling new ones from the records.
                element->setUp = src->firstBlock != nullptr;
                copy = element;
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* element = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
                if (element != nullptr) {
                    *element = *static_cast<const CLayerSpriteElement*>(e);
                    // The assignment above took over the playing state of the source, so direction
                    // and position are put back to a start from imageIndex.
                    element->headDirection = 1.0f;
                    element->headPosition = element->imageIndex;
                }
                copy = element;
                break;
            }
            case LAYER_ELEMENT_TILEMAP: {
                const auto* src = static_cast<const CLayerTilemapElement*>(e);
                auto* element = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
                if (element == nullptr)
                    break;
                element->tileset = src->tileset;
                element->x = src->x;
                element->y = src->y;
                element->frame = src->frame;
                // The cells are copied even when the source borrows them from the data file, so
                // the new element always owns what it holds. Width and height are set together
                // with the cells and keep their pool values without them.
                if (src->cells != nullptr && src->width > 0 && src->height > 0) {
                    const size_t bytes = static_cast<size_t>(src->width) * static_cast<size_t>(src->height) * 4;
                    element->cells = static_cast<uint32_t*>(MM_ALLOC(bytes, false));
                    if (element->cells != nullptr) {
                        std::memcpy(element->cells, src->cells, bytes);
                        element->ownsCells = true;
                        element->width = src->width;
                        element->height = src->height;
                    }
                }
                copy = element;
                break;
            }
            case LAYER_ELEMENT_PARTICLES: {
                auto* element = static_cast<CLayerParticleElement*>(LayerElement_Alloc(LAYER_ELEMENT_PARTICLES));
                // The system itself is not copied; both elements name the same id.
                if (element != nullptr)
                    element->systemId = static_cast<const CLayerParticleElement*>(e)->systemId;
                copy = element;
                break;
            }
            case LAYER_ELEMENT_TILE: {
                auto* element = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
                if (element != nullptr)
                    *element = *static_cast<const CLayerTileElement*>(e);
                copy = element;
                break;
            }
            case LAYER_ELEMENT_SEQUENCE: {
                auto* element = static_cast<CLayerSequenceElement*>(LayerElement_Alloc(LAYER_ELEMENT_SEQUENCE));
                if (element != nullptr) {
                    *element = *static_cast<const CLayerSequenceElement*>(e);
                    // Cleared after the whole-record assignment, so the copy does not start with
                    // the source's value.
                    element->overrides = 0;
                }
                copy = element;
                break;
            }
            default: break;
            }
            // Reached with null for an element with nothing to copy, an unknown type or a failed
            // allocation. The rest of the layer is still copied.
            if (copy == nullptr)
                continue;
            // Read before setUp is overwritten below. The flag survives just for old tiles whose
            // blocks were copied; for the other types it becomes false so that set-up runs in the
            // new room.
            const bool setUp = copy->type == LAYER_ELEMENT_OLD_TILES && copy->setUp;
            copy->id = e->id;
            copy->name = e->name;
            copy->setUp = setUp;
            // The whole-record assignments brought along the source's layer and list pointers.
            // They are cleared so that the copy does not point into the other room's list.
            copy->layer = nullptr;
            copy->next = nullptr;
            copy->previous = nullptr;
            // Linking at the end keeps the element order of the source, where the normal placement
            // would reverse it.
            Room_LinkElement(room, layer, copy, true);
        }
        // Appended at the end: the source order stays.
        layer->previous = room->m_lastLayer;
        layer->next = nullptr;
        if (room->m_lastLayer != nullptr)
            room->m_lastLayer->next = layer;
        else
            room->m_firstLayer = layer;
        room->m_lastLayer = layer;
        ++room->m_layerCount;
        room->m_layerMap.Insert(layer->id, layer);
    }
}

// ---- Saved games -------------------------------------------------------------------------------

namespace {

// The names of tilemaps read from saved games. Element names are never freed with their
// elements (those of the data file live in it), so each distinct name is kept once here.
const char* InternElementName(const char* text)
{
    // A set of strings keeps its nodes in place when it grows, so a pointer returned earlier stays
    // valid. Two tilemaps with equal names get the same pointer.
    static std::unordered_set<std::string> names;
    if (text == nullptr)
        return nullptr;
    return names.insert(text).first->c_str();
}

// Reduces a script value to the whole number that is saved. Numbers are truncated, and -1 is read
// back as no script because ScriptIsSet wants a value of at least zero.
int32_t ScriptForSave(const RValue& value)
{
    switch (value.Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return Save_TruncateToInt(RValue_ToReal(&value));
    default: return -1; // a method does not survive a save
    }
}

// Gives the number that is written ahead of a group of records. It must count by the same type
// test as the loop that writes them, or the reader would lose its place.
int32_t CountOfType(const CLayer* layer, uint32_t type)
{
    int32_t count = 0;
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next)
        count += e->type == type ? 1 : 0;
    return count;
}

// Gives the element the next id and links it; set up when the room runs.
void AddReadElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    // Element ids are not part of the saved record, so a fresh one is drawn here. Linking at the
    // end keeps the saved order within a type.
    element->id = g_LayerElementIdCounter++;
    Room_LinkElement(room, layer, element, true);
    if (room == g_CurrentRoom)
        Room_SetUpElement(room, layer, element);
}

// Smallest size of one record of each group, handed to reader.Count. A background has 13 fields of
// four bytes, 52 in all.
constexpr int64_t kBackgroundBytes = 13 * 4;
// Tileset 4, name at least 1, then x, y, width, height and frame as 5 words, and the mask 4: 29
// bytes for a tilemap without cells.
constexpr int64_t kTilemapMinBytes = 4 + 1 + 5 * 4 + 4;
constexpr int64_t kSpriteBytes = 10 * 4;
constexpr int64_t kTileBytes = 13 * 4;

} // namespace

// Writes the layer's own fields, then four counted groups: backgrounds, tilemaps, sprites and
// tiles. Because elements are grouped by type, their order across types is not recorded, just the
// order within a group. Room_ReadLayer expects exactly this sequence.
void Room_WriteLayer(CByteStream* stream, const CLayer* layer)
{
    Save_WriteS32(stream, layer->id);
    Save_WriteString(stream, layer->name);
    Save_WriteS32(stream, layer->depth);
    for (float value : {layer->x, layer->y, layer->hspeed, layer->vspeed})
        Save_WriteF32(stream, value);
    Save_WriteBool(stream, layer->visible);
    Save_WriteBool(stream, layer->dynamic);
    Save_WriteS32(stream, ScriptForSave(layer->beginScript));
    Save_WriteS32(stream, ScriptForSave(layer->endScript));
    Save_WriteS32(stream, layer->shader);

    Save_WriteS32(stream, CountOfType(layer, LAYER_ELEMENT_BACKGROUND));
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) {
        if (e->type != LAYER_ELEMENT_BACKGROUND)
            continue;
        // An element without a background still writes a full record with default values, since it
        // is included in the count above.
        static const LayerBackground kNone{};
        const LayerBackground* b = static_cast<const CLayerBackgroundElement*>(e)->background;
        if (b == nullptr)
            b = &kNone;
        Save_WriteBool(stream, b->visible);
        Save_WriteBool(stream, b->foreground);
        Save_WriteS32(stream, b->spriteIndex);
        Save_WriteBool(stream, b->htiled);
        Save_WriteBool(stream, b->vtiled);
        Save_WriteF32(stream, b->xscale);
        Save_WriteF32(stream, b->yscale);
        Save_WriteBool(stream, b->stretch);
        Save_WriteS32(stream, static_cast<int32_t>(b->blend));
        Save_WriteF32(stream, b->alpha);
        Save_WriteF32(stream, b->imageIndex);
        Save_WriteF32(stream, b->imageSpeed);
        Save_WriteS32(stream, b->speedType);
    }

    Save_WriteS32(stream, CountOfType(layer, LAYER_ELEMENT_TILEMAP));
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) {
        if (e->type != LAYER_ELEMENT_TILEMAP)
            continue;
        const auto* t = static_cast<const CLayerTilemapElement*>(e);
        // Without cells both sizes are written as 0, so the reader computes zero cells and goes
        // straight on to the mask.
        const bool hasCells = t->cells != nullptr && t->width > 0 && t->height > 0;
        Save_WriteS32(stream, t->tileset);
        Save_WriteString(stream, t->name);
        Save_WriteF32(stream, t->x);
        Save_WriteF32(stream, t->y);
        Save_WriteS32(stream, hasCells ? t->width : 0);
        Save_WriteS32(stream, hasCells ? t->height : 0);
        Save_WriteF32(stream, t->frame);
        if (hasCells) {
            // Widened before multiplying, as width times height can exceed 32 bits.
            const int64_t cells = static_cast<int64_t>(t->width) * t->height;
            for (int64_t i = 0; i < cells; ++i)
                Save_WriteU32(stream, t->cells[i]);
        }
        Save_WriteU32(stream, t->mask);
    }

    Save_WriteS32(stream, CountOfType(layer, LAYER_ELEMENT_SPRITE));
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) {
        if (e->type != LAYER_ELEMENT_SPRITE)
            continue;
        const auto* s = static_cast<const CLayerSpriteElement*>(e);
        Save_WriteS32(stream, s->spriteIndex);
        Save_WriteF32(stream, s->imageSpeed);
        Save_WriteS32(stream, s->speedType);
        Save_WriteF32(stream, s->xscale);
        Save_WriteF32(stream, s->yscale);
        Save_WriteF32(stream, s->angle);
        Save_WriteU32(stream, s->blend);
        Save_WriteF32(stream, s->alpha);
        Save_WriteF32(stream, s->x);
        Save_WriteF32(stream, s->y);
    }

    Save_WriteS32(stream, CountOfType(layer, LAYER_ELEMENT_TILE));
    for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) {
        if (e->type != LAYER_ELEMENT_TILE)
            continue;
        const auto* t = static_cast<const CLayerTileElement*>(e);
        Save_WriteBool(stream, t->visible);
        Save_WriteS32(stream, t->spriteIndex);
        Save_WriteF32(stream, t->x);
        Save_WriteF32(stream, t->y);
        Save_WriteS32(stream, t->width);
        Save_WriteS32(stream, t->height);
        Save_WriteF32(stream, t->xscale);
        Save_WriteF32(stream, t->yscale);
        Save_WriteF32(stream, t->angle);
        Save_WriteU32(stream, t->blend);
        Save_WriteF32(stream, t->alpha);
        Save_WriteS32(stream, t->regionLeft);
        Save_WriteS32(stream, t->regionTop);
    }
}

// Reads what Room_WriteLayer wrote and adds the layer to the room. The layer is inserted once its
// own fields are read, so a failure in a later group returns false while the layer and the
// elements read so far remain in the room.
bool Room_ReadLayer(CRoom* room, CSaveReader& reader)
{
    if (room == nullptr)
        return false;
    Layers_InitPools();
    const int32_t id = reader.S32();
    char* name = reader.String();
    const int32_t depth = reader.S32();
    // The initialisers of one declaration run from left to right, so these reads follow the stream
    // order. As arguments of a single call their order would not be fixed.
    const float x = reader.F32(), y = reader.F32(), hspeed = reader.F32(), vspeed = reader.F32();
    const bool visible = reader.Bool(), dynamic = reader.Bool();
    const int32_t beginScript = reader.S32(), endScript = reader.S32(), shader = reader.S32();
    // One test after all the header reads is enough, as nothing has been made from them yet apart
    // from the name, which is freed here.
    if (!reader.Ok()) {
        MM_FREE(name);
        return false;
    }
    CLayer* layer = Layer_Alloc();
    if (layer == nullptr) {
        MM_FREE(name);
        return false;
    }
    layer->id = id;
    // Makes a copy that the layer owns, so the string from the reader is freed right after.
    layer->SetName(name);
    MM_FREE(name);
    layer->depth = depth;
    layer->x = x;
    layer->y = y;
    layer->hspeed = hspeed;
    layer->vspeed = vspeed;
    layer->visible = visible;
    layer->dynamic = dynamic;
    const RValue begin = RValue_MakeReal(beginScript);
    const RValue end = RValue_MakeReal(endScript);
    // Goes through the setter with a number, where a saved -1 leaves the layer without a script.
    layer->SetBeginScript(&begin);
    layer->SetEndScript(&end);
    layer->shader = shader;
    Room_InsertLayer(room, layer);
    // The instance is needed just for layers with scripts in the running room.
    if (room == g_CurrentRoom && (layer->HasBeginScript() || layer->HasEndScript()))
        Layers_EnsureScriptInstance();

    int32_t count = reader.Count(kBackgroundBytes);
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        auto* b = new LayerBackground();
        b->visible = reader.Bool();
        b->foreground = reader.Bool();
        b->spriteIndex = reader.S32();
        b->htiled = reader.Bool();
        b->vtiled = reader.Bool();
        b->xscale = reader.F32();
        b->yscale = reader.F32();
        b->stretch = reader.Bool();
        b->blend = static_cast<uint32_t>(reader.S32());
        b->alpha = reader.F32();
        b->imageIndex = reader.F32();
        b->imageSpeed = reader.F32();
        b->speedType = reader.S32();
        auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
        if (element == nullptr) {
            delete b;
            return false;
        }
        element->background = b;
        AddReadElement(room, layer, element);
    }

    // Once reading has failed, -1 keeps the loop from running, and the same holds for the groups
    // below. The final return then reports the failure.
    count = reader.Ok() ? reader.Count(kTilemapMinBytes) : -1;
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        const int32_t tileset = reader.S32();
        char* elementName = reader.String();
        const float tx = reader.F32(), ty = reader.F32();
        const int32_t width = reader.S32(), height = reader.S32();
        const float frame = reader.F32();
        const int64_t cells = static_cast<int64_t>(width) * height;
        // The cells and the count after them must fit in what is left (compared by division:
        // width times height alone may be near 2^62).
        if (!reader.Ok() || width < 0 || height < 0 || reader.Remaining() < 4 || cells > (reader.Remaining() - 4) / 4) {
            MM_FREE(elementName);
            // The reads themselves succeeded, so the reader is marked as failed explicitly.
            reader.Fail();
            return false;
        }
        auto* element = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
        if (element == nullptr) {
            MM_FREE(elementName);
            return false;
        }
        // The string from the reader is freed on the next line, so the element gets the interned
        // copy. An empty name becomes null.
        element->name = elementName != nullptr && elementName[0] != '\0' ? InternElementName(elementName) : nullptr;
        MM_FREE(elementName);
        element->tileset = tileset;
        element->x = tx;
        element->y = ty;
        element->frame = frame;
        if (cells > 0) {
            element->cells = static_cast<uint32_t*>(MM_ALLOC(static_cast<size_t>(cells) * 4, false));
            if (element->cells == nullptr) {
                // The element is not linked yet, so it goes straight back to its pool.
                LayerElement_Free(element);
                return false;
            }
            // These cells are allocated here, so Room_RemoveElement must free them.
            element->ownsCells = true;
            element->width = width;
            element->height = height;
            for (int64_t c = 0; c < cells; ++c)
                element->cells[c] = reader.U32();
        }
        element->mask = reader.U32();
        AddReadElement(room, layer, element);
    }

    count = reader.Ok() ? reader.Count(kSpriteBytes) : -1;
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        auto* s = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
        if (s == nullptr)
            return false;
        s->spriteIndex = reader.S32();
        s->imageSpeed = reader.F32();
        s->speedType = reader.S32();
        s->xscale = reader.F32();
        s->yscale = reader.F32();
        s->angle = reader.F32();
        s->blend = reader.U32();
        s->alpha = reader.F32();
        s->x = reader.F32();
        s->y = reader.F32();
        // The image index is not part of the saved record, so a sprite restarts at its first
        // image, playing forwards.
        s->imageIndex = 0.0f;
        s->headPosition = 0.0f;
        s->headDirection = 1.0f;
        AddReadElement(room, layer, s);
    }

    count = reader.Ok() ? reader.Count(kTileBytes) : -1;
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        auto* t = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
        if (t == nullptr)
            return false;
        t->visible = reader.Bool();
        t->spriteIndex = reader.S32();
        t->x = reader.F32();
        t->y = reader.F32();
        t->width = reader.S32();
        t->height = reader.S32();
        t->xscale = reader.F32();
        t->yscale = reader.F32();
        t->angle = reader.F32();
        t->blend = reader.U32();
        t->alpha = reader.F32();
        t->regionLeft = reader.S32();
        t->regionTop = reader.S32();
        AddReadElement(room, layer, t);
    }
    return reader.Ok();
}
