/*
 * Owns the run-time table of fonts as two parallel arrays, one of font objects and one of name
 * strings, both indexed by asset id. Loading the FONT chunk empties the table and fills it in file
 * order. Fonts added later go on the end through Font_AddLoaded, and replacements go through
 * Replace. Both take over the font they are given and delete it when it cannot be used. Look-ups
 * hand out pointers the table still owns, so a pointer is good only until its slot is deleted or
 * replaced, or the table is reset.
 */
#include "Font/Font_Main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Base/UTF8_Text.h"
#include "Font/Font_Class.h"
#include "Font/Font_FreeType.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"

namespace {

struct FontTable
{
    CFontKZ** fonts = nullptr;
    char** names = nullptr;
    // Slots in use, empty ones included. Cells from count up to capacity are null in both arrays.
    int count = 0;
    int capacity = 0;
};
FontTable s_fonts;

// Each new block is stored as soon as its reallocation succeeds, because the old block is gone by
// then. If the names fail after the fonts have grown, capacity keeps its old value and the table
// goes on working at its former size.
bool Grow(int capacity)
{
    auto** fonts = static_cast<CFontKZ**>(MM_REALLOC(s_fonts.fonts, sizeof(CFontKZ*) * size_t(capacity)));
    if (fonts == nullptr)
        return false;
    s_fonts.fonts = fonts;
    auto** names = static_cast<char**>(MM_REALLOC(s_fonts.names, sizeof(char*) * size_t(capacity)));
    if (names == nullptr)
        return false;
    s_fonts.names = names;
    // Reallocated cells hold garbage, while ClearSlot and the look-ups take null to mean an empty
    // slot.
    for (int i = s_fonts.capacity; i < capacity; ++i) {
        s_fonts.fonts[i] = nullptr;
        s_fonts.names[i] = nullptr;
    }
    s_fonts.capacity = capacity;
    return true;
}

void ClearSlot(int index)
{
    delete s_fonts.fonts[index];
    s_fonts.fonts[index] = nullptr;
    MM_FREE(s_fonts.names[index]);
    s_fonts.names[index] = nullptr;
}

} // namespace

void Font_Init()
{
    Font_InitFreeType();
    for (int i = 0; i < s_fonts.count; ++i)
        ClearSlot(i);
    MM_FREE(s_fonts.fonts);
    MM_FREE(s_fonts.names);
    s_fonts = FontTable{};
}

void Font_FreeAll()
{
    // Textures go first, while the font objects still exist; Font_Init then deletes the objects
    // and both arrays.
    for (int i = 0; i < s_fonts.count; ++i)
        if (s_fonts.fonts[i] != nullptr)
            s_fonts.fonts[i]->FreeTexture();
    Font_Init();
}

bool Font_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("FONT", body, length, &count, &table))
        return false;
    Font_Init();
    if (count > 0 && !Grow(int(count))) {
        g_DebugConsole->Output("FONT chunk: no memory for %u fonts\n", count);
        return false;
    }
    // Set before any entry is read, so that the Font_Init after a damaged entry also reaches the
    // fonts already loaded: if entry 2 is damaged, slots 0 and 1 are freed.
    s_fonts.count = int(count);
    const int dataVersion = g_DataFile.dataVersion;
    for (uint32_t i = 0; i < count; ++i) {
        // A zero offset still uses up its index, which keeps the ids of the fonts after it
        // unchanged.
        const uint32_t offset = Bytes_ReadU32(table + 4 * i);
        if (offset == 0)
            continue;
        auto* font = new CFontKZ();
        char error[160] = {};
        if (!font->LoadFromChunk(offset, image, imageSize, dataVersion, error, sizeof error)) {
            delete font;
            g_DebugConsole->Output("Data file is damaged: FONT entry %u: %s\n", i, error);
            Font_Init();
            return false;
        }
        s_fonts.fonts[i] = font;
        // An entry begins with the file offset of its name, read here only after LoadFromChunk has
        // accepted the entry.
        const uint32_t nameOffset = Bytes_ReadU32(image + offset);
        MM_FREE(s_fonts.names[i]);
        s_fonts.names[i] = String_Duplicate(nameOffset != 0 ? reinterpret_cast<const char*>(image + nameOffset) : "");
    }
    return true;
}

bool Font_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("FONT", {Font_LoadChunk, Font_Init, Font_FreeAll});
}

CFontKZ* Font_FindByIndex(int index) { return index >= 0 && index < s_fonts.count ? s_fonts.fonts[index] : nullptr; }

bool Font_Exists(int index) { return Font_FindByIndex(index) != nullptr; }

const char* Font_GetName(int index)
{
    if (index < 0 || index >= s_fonts.count || s_fonts.names[index] == nullptr)
        return "<undefined>";
    return s_fonts.names[index];
}

int Font_GetCount() { return s_fonts.count; }

int Font_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < s_fonts.count; ++i)
        if (s_fonts.fonts[i] != nullptr && s_fonts.names[i] != nullptr && std::strcmp(s_fonts.names[i], name) == 0)
            return i;
    return -1;
}

bool Font_Delete(int index)
{
    if (!Font_Exists(index))
        return false;
    ClearSlot(index);
    return true;
}

int Font_AddLoaded(CFontKZ* font)
{
    if (font == nullptr)
        return -1;
    // New fonts go at count, so a deleted slot is not filled again: with 4 slots and slot 1
    // deleted, the next font gets index 4 and the name "__newfont4".
    if (s_fonts.count == s_fonts.capacity && !Grow(s_fonts.capacity + 5)) {
        delete font;
        return -1;
    }
    const int index = s_fonts.count++;
    // Nothing has been written to the slot yet, so stepping count back is enough to give it up.
    if (!font->IsLoaded()) {
        delete font;
        --s_fonts.count;
        return -1;
    }
    s_fonts.fonts[index] = font;
    char name[256];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    s_fonts.names[index] = String_Duplicate(name);
    return index;
}

namespace {

// The characters first, first + 1, ... one per frame of the sprite, as UTF-8.
std::string SpriteMap(int sprite, int first)
{
    std::string map;
    const CSprite* record = Sprite_FindByIndex(sprite);
    const int frames = record != nullptr ? record->m_frameCount : 0;
    for (int i = 0; i < frames; ++i) {
        // Added in 64 bits so that a large first cannot overflow. A code outside 1 to 0xFFFF ends
        // the map: first 65 with three frames gives "ABC", first 0 gives an empty map.
        const int64_t code = int64_t(first) + i;
        if (code <= 0 || code > 0xFFFF)
            break;
        char buffer[8];
        char* cursor = buffer;
        UTF8_EncodeChar(&cursor, uint32_t(code));
        map.append(buffer, size_t(cursor - buffer));
    }
    return map;
}

// Takes over the font on both paths. The old font is deleted only once the new one is known to be
// loaded, so a failed load leaves the slot as it was.
bool Replace(int index, CFontKZ* font)
{
    if (index < 0 || index >= s_fonts.count || !font->IsLoaded()) {
        delete font;
        return false;
    }
    delete s_fonts.fonts[index];
    s_fonts.fonts[index] = font;
    return true;
}

} // namespace

int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last)
{
    auto* font = new CFontKZ();
    font->LoadFreeType(fileName, size, bold, italic, first, last, Font_GetAddAntialias());
    return Font_AddLoaded(font);
}

int Font_AddSpriteExt(int sprite, const char* map, bool proportional, int separation)
{
    auto* font = new CFontKZ();
    font->LoadFromSprite(sprite, map, proportional, separation);
    return Font_AddLoaded(font);
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation)
{
    // The temporary string lives until the whole call returns, so the pointer stays valid while
    // the font is built.
    return Font_AddSpriteExt(sprite, SpriteMap(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int index, int sprite, const char* map, bool proportional, int separation)
{
    if (index < 0 || index >= s_fonts.count)
        return false;
    auto* font = new CFontKZ();
    font->LoadFromSprite(sprite, map, proportional, separation);
    return Replace(index, font);
}

bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation)
{
    return Font_ReplaceSpriteExt(index, sprite, SpriteMap(sprite, first).c_str(), proportional, separation);
}
