// The layer records of a ROOM record in the data file, and the copy of a room's layers.

#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"

namespace {

enum LayerKind : int32_t
{
    LAYER_KIND_BACKGROUND = 1,
    LAYER_KIND_INSTANCES = 2,
    LAYER_KIND_ASSETS = 3,
    LAYER_KIND_TILEMAP = 4,
};

constexpr uint32_t kLayerHeaderSize = 0x24;

float WordFloat(const uint8_t* p)
{
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

bool Fits(uint32_t size, uint32_t at, uint64_t bytes) { return at <= size && bytes <= size - at; }

bool Damaged(const char* what, uint32_t layer)
{
    g_DebugConsole->Output("Data file is damaged: %s of layer record %u lies outside the file\n", what, layer);
    return false;
}

// A list of records: u32 count then count u32 offsets, each record `recordSize` bytes in the file.
bool CheckRecordList(const uint8_t* image, uint32_t size, uint32_t at, uint32_t recordSize, uint32_t* count)
{
    *count = 0;
    if (at == 0)
        return true;
    if (!Fits(size, at, 4))
        return false;
    const uint32_t n = DataFile_U32(image + at);
    if (!Fits(size, at + 4, 4ull * n))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!Fits(size, DataFile_U32(image + at + 4 + 4 * i), recordSize))
            return false;
    }
    *count = n;
    return true;
}

void SetColour(uint32_t colour, uint32_t* blend, float* alpha)
{
    *blend = colour & 0xFFFFFF;
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

bool ReadAssets(CRoom* room, CLayer* layer, const uint8_t* image, uint32_t size, const uint8_t* record,
                uint32_t index)
{
    uint32_t tiles = 0, sprites = 0, sequences = 0;
    const uint32_t tileList = DataFile_U32(record + 0x24);
    const uint32_t spriteList = DataFile_U32(record + 0x28);
    const uint32_t sequenceList = DataFile_U32(record + 0x2C);
    if (!CheckRecordList(image, size, tileList, 0x30, &tiles) ||
        !CheckRecordList(image, size, spriteList, 0x2C, &sprites) ||
        !CheckRecordList(image, size, sequenceList, 0x2C, &sequences))
        return Damaged("an asset list", index);
    for (uint32_t i = 0; i < tiles; ++i) {
        const uint8_t* t = image + DataFile_U32(image + tileList + 4 + 4 * i);
        auto* tile = static_cast<CLayerTileElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILE));
        if (tile == nullptr)
            return false;
        tile->id = g_LayerElementIdCounter++;
        tile->visible = true;
        tile->x = static_cast<float>(DataFile_I32(t));
        tile->y = static_cast<float>(DataFile_I32(t + 4));
        tile->spriteIndex = DataFile_I32(t + 8);
        tile->regionLeft = DataFile_I32(t + 12);
        tile->regionTop = DataFile_I32(t + 16);
        tile->width = DataFile_I32(t + 20);
        tile->height = DataFile_I32(t + 24);
        tile->xscale = WordFloat(t + 36);
        tile->yscale = WordFloat(t + 40);
        SetColour(DataFile_U32(t + 44), &tile->blend, &tile->alpha);
        Room_LinkElement(room, layer, tile, false);
    }
    for (uint32_t i = 0; i < sprites; ++i) {
        const uint8_t* s = image + DataFile_U32(image + spriteList + 4 + 4 * i);
        const char* name = nullptr;
        if (!DataFile_ReadString(image, size, DataFile_U32(s), &name, "sprite element name"))
            return false;
        auto* sprite = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
        if (sprite == nullptr)
            return false;
        sprite->id = g_LayerElementIdCounter++;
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

bool ReadLayer(CRoom* room, const uint8_t* image, uint32_t size, uint32_t at, uint32_t index)
{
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
        if (Fits(size, at + kLayerHeaderSize, 4))
            kindSize += 4ull * DataFile_U32(record + 0x24);
        break;
    case LAYER_KIND_ASSETS: kindSize = 12; break;
    case LAYER_KIND_TILEMAP:
        kindSize = 12;
        if (Fits(size, at + kLayerHeaderSize, 12)) {
            const int32_t w = DataFile_I32(record + 0x28);
            const int32_t h = DataFile_I32(record + 0x2C);
            if (w < 0 || h < 0)
                return Damaged("the tilemap size", index);
            kindSize += 4ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        }
        break;
    default: break;
    }
    if (!Fits(size, at + kLayerHeaderSize, kindSize))
        return Damaged("the kind data", index);

    CLayer* layer = Layer_Alloc();
    if (layer == nullptr)
        return false;
    layer->SetNameInPlace(name);
    layer->id = DataFile_I32(record + 0x04);
    layer->depth = DataFile_I32(record + 0x0C);
    layer->x = WordFloat(record + 0x10);
    layer->y = WordFloat(record + 0x14);
    layer->hspeed = WordFloat(record + 0x18);
    layer->vspeed = WordFloat(record + 0x1C);
    layer->visible = DataFile_U32(record + 0x20) != 0;
    Room_InsertLayer(room, layer);
    if (layer->id > g_HighestDataLayerId)
        g_HighestDataLayerId = layer->id;

    switch (kind) {
    case LAYER_KIND_BACKGROUND: {
        auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
        auto* background = new LayerBackground();
        if (element == nullptr) {
            delete background;
            return false;
        }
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
            element->instanceId = DataFile_I32(record + 0x28 + 4 * i);
            Room_LinkElement(room, layer, element, false);
        }
        break;
    }
    case LAYER_KIND_ASSETS:
        return ReadAssets(room, layer, image, size, record, index);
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
        element->ownsCells = false;
        Room_AddElementToLayer(room, layer, element, false);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

bool Room_LoadLayers(CRoom* room, const uint8_t* image, uint32_t size, uint32_t listOffset)
{
    Layers_InitPools();
    if (room == nullptr || listOffset == 0)
        return true;
    if (!Fits(size, listOffset, 4)) {
        g_DebugConsole->Output("Data file is damaged: a room's layer list lies outside the file\n");
        return false;
    }
    const uint32_t count = DataFile_U32(image + listOffset);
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

void Room_CopyLayers(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr)
        return;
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
        if (from->ownsName)
            layer->SetName(from->name);
        else
            layer->SetNameInPlace(from->name);
        for (const CLayerElement* e = from->first; e != nullptr; e = e->next) {
            CLayerElement* copy = nullptr;
            switch (e->type) {
            case LAYER_ELEMENT_BACKGROUND: {
                const auto* src = static_cast<const CLayerBackgroundElement*>(e);
                if (src->background == nullptr)
                    break;
                auto* element = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
                if (element != nullptr)
                    element->background = new LayerBackground(*src->background);
                copy = element;
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                auto* element = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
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
                if (src->records != nullptr && src->tileCount > 0) {
                    const size_t bytes = static_cast<size_t>(src->tileCount) * sizeof(RoomTileRecord);
                    element->records = static_cast<RoomTileRecord*>(MM_ALLOC(bytes, false));
                    if (element->records != nullptr) {
                        std::memcpy(element->records, src->records, bytes);
                        element->tileCount = src->tileCount;
                    }
                }
                for (const LegacyTileBlock* block = src->firstBlock; block != nullptr; block = block->next) {
                    if (!LegacyTiles_AppendBlock(element, block))
                        break;
                }
                element->setUp = src->firstBlock != nullptr;
                copy = element;
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* element = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
                if (element != nullptr) {
                    *element = *static_cast<const CLayerSpriteElement*>(e);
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
                    element->overrides = 0;
                }
                copy = element;
                break;
            }
            default:
                break;
            }
            if (copy == nullptr)
                continue;
            const bool setUp = copy->type == LAYER_ELEMENT_OLD_TILES && copy->setUp;
            copy->id = e->id;
            copy->name = e->name;
            copy->setUp = setUp;
            copy->layer = nullptr;
            copy->next = nullptr;
            copy->previous = nullptr;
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
