/*
 * Owns the loaded backgrounds and answers lookups by index or name. Loading replaces the whole
 * table from the data file slot by slot, and a load that returns false leaves it empty. Textures
 * and page entries come in a later pass, Background_InitTextures, which needs the loaded objects.
 * Small adapters resolve an index through Background_FindByIndex and are handed out as a struct of
 * function pointers, so a bad index ends in a zero, a false or no drawing.
 */
#include "Background/Background_Main.h"

#include <cstring>

#include "Background/Background_Class.h"
#include "Background/Background_Tilemap.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"

namespace {

// Two parallel arrays of `count` slots. A null background marks an empty slot, which keeps its
// place so that indices match the data file.
struct BackgroundTable
{
    CBackground** backgrounds = nullptr;
    char** names = nullptr;
    int32_t count = 0;
};
BackgroundTable s_table;

char* CopyText(const char* text)
{
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Relies on `count` matching the arrays, and resets the table afterwards so that a second call
// finds nothing to free.
void DeleteAll()
{
    for (int32_t i = 0; i < s_table.count; ++i) {
        delete s_table.backgrounds[i];
        MM_FREE(s_table.names[i]);
    }
    MM_FREE(s_table.backgrounds);
    MM_FREE(s_table.names);
    s_table = BackgroundTable{};
}

// ---- the services given to the rooms ----

int32_t WidthOf(int32_t index)
{
    const CBackground* background = Background_FindByIndex(index);
    return background != nullptr ? background->GetWidth() : 0;
}

int32_t HeightOf(int32_t index)
{
    const CBackground* background = Background_FindByIndex(index);
    return background != nullptr ? background->GetHeight() : 0;
}

// On false the two outputs are left untouched.
bool TilesetAnimation(int32_t tileset, int32_t* framesPerTile, int64_t* frameTime)
{
    const CBackground* background = Background_FindByIndex(tileset);
    if (background == nullptr)
        return false;
    *framesPerTile = background->m_framesPerTile;
    *frameTime = background->m_frameLength;
    return true;
}

void DrawOldBackground(int32_t index, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float left,
                       float top, float width, float height, uint32_t colour, float alpha)
{
    if (CBackground* background = Background_FindByIndex(index))
        background->DrawTiled(x, y, xscale, yscale, tileH, tileV, left, top, width, height, colour, alpha);
}

void DrawLegacyTile(int32_t index, float left, float top, float width, float height, float x, float y, float xscale,
                    float yscale, uint32_t colour, float alpha)
{
    if (CBackground* background = Background_FindByIndex(index))
        background->DrawPart(left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

// The three zeros are x, y and depth, which TilemapElement_Draw reads only when there is no layer.
void DrawRoomTilemap(const GRRect& visible, CLayer* layer, CLayerTilemapElement* tilemap)
{
    TilemapElement_Draw(visible, layer, tilemap, 0.0f, 0.0f, 0.0f);
}

} // namespace

const BackgroundServices& Background_GetServices()
{
    // The order of the functions must follow the field order of BackgroundServices, since they are
    // matched by position.
    static const BackgroundServices kServices = {WidthOf,           HeightOf,       TilesetAnimation, Background_Exists,
                                                 DrawOldBackground, DrawLegacyTile, DrawRoomTilemap};
    return kServices;
}

void Background_Init() { DeleteAll(); }

void Background_FreeAll()
{
    // Textures are released through the objects, so this pass has to come before DeleteAll
    // destroys them.
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.backgrounds[i] != nullptr)
            s_table.backgrounds[i]->FreeTexture();
    DeleteAll();
}

bool Background_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    Background_Init();
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("BGND", body, length, &count, &table))
        return false;
    if (count > 0) {
        // Slots skipped in the loop below are never written, so both arrays must start out as
        // nulls.
        s_table.backgrounds = static_cast<CBackground**>(MM_ALLOC(sizeof(CBackground*) * count, true));
        s_table.names = static_cast<char**>(MM_ALLOC(sizeof(char*) * count, true));
        if (s_table.backgrounds == nullptr || s_table.names == nullptr) {
            Background_Init();
            return false;
        }
        // Set only once both arrays exist: on the failure path above it is still 0, so DeleteAll
        // does not index a null array.
        s_table.count = int32_t(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Bytes_ReadU32(table + 4 * i);
        if (entry == 0)
            continue;
        const char* name = nullptr;
        // The first test keeps the subtraction from wrapping. With an image of 100 bytes, an entry
        // at 98 leaves 2 bytes, too few for the 4-byte name offset that begins it.
        if (entry > imageSize || imageSize - entry < 4 ||
            !DataFile_ReadString(image, imageSize, Bytes_ReadU32(image + entry), &name, "background name")) {
            g_DebugConsole->Output("Data file is damaged: BGND entry %u at offset %u lies outside the file\n", i,
                                   entry);
            Background_Init();
            return false;
        }
        auto* background = new CBackground;
        if (!background->LoadFromChunk(image, imageSize, entry, int32_t(i))) {
            // The object is not in the table yet, so emptying the table would not reach it.
            delete background;
            Background_Init();
            return false;
        }
        s_table.backgrounds[i] = background;
        // A failed copy leaves a null name and loading goes on; the name lookups check for that.
        s_table.names[i] = CopyText(name != nullptr ? name : "");
    }
    return true;
}

bool Background_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("BGND", {Background_LoadChunk, Background_Init, Background_FreeAll});
}

void Background_InitTextures()
{
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.backgrounds[i] != nullptr) {
            s_table.backgrounds[i]->CreateTexture();
            s_table.backgrounds[i]->MakePageEntry();
        }
}

CBackground* Background_FindByIndex(int32_t index)
{
    return index >= 0 && index < s_table.count ? s_table.backgrounds[index] : nullptr;
}

bool Background_Exists(int32_t index) { return Background_FindByIndex(index) != nullptr; }

const char* Background_GetName(int32_t index)
{
    // Background_Exists comes first because it also bounds the index before `names` is read.
    return Background_Exists(index) && s_table.names[index] != nullptr ? s_table.names[index] : "<undefined>";
}

int32_t Background_GetCount() { return s_table.count; }

int32_t Background_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    // With duplicate names the lowest index wins.
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.backgrounds[i] != nullptr && s_table.names[i] != nullptr &&
            std::strcmp(s_table.names[i], name) == 0)
            return i;
    return -1;
}
