#include "Font/Font_Main.h"

#include <cstdio>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Font/Font_Class.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"

namespace {

struct FontTable
{
    CFontKZ** fonts = nullptr;
    char** names = nullptr;
    int count = 0;
    int capacity = 0;
};
FontTable s_fonts;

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
    for (int i = s_fonts.capacity; i < capacity; ++i)
    {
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
    for (int i = 0; i < s_fonts.count; ++i)
        ClearSlot(i);
    MM_FREE(s_fonts.fonts);
    MM_FREE(s_fonts.names);
    s_fonts = FontTable{};
}

void Font_FreeAll()
{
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
    if (count > 0 && !Grow(int(count)))
    {
        g_DebugConsole->Output("FONT chunk: no memory for %u fonts\n", count);
        return false;
    }
    s_fonts.count = int(count);
    const int dataVersion = g_DataFile.dataVersion;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Bytes_ReadU32(table + 4 * i);
        if (offset == 0)
            continue;
        auto* font = new CFontKZ();
        char error[160] = {};
        if (!font->LoadFromChunk(offset, image, imageSize, dataVersion, error, sizeof error))
        {
            delete font;
            g_DebugConsole->Output("Data file is damaged: FONT entry %u: %s\n", i, error);
            Font_Init();
            return false;
        }
        s_fonts.fonts[i] = font;
        const uint32_t nameOffset = Bytes_ReadU32(image + offset);
        MM_FREE(s_fonts.names[i]);
        s_fonts.names[i] =
            String_Duplicate(nameOffset != 0 ? reinterpret_cast<const char*>(image + nameOffset) : "");
    }
    return true;
}

bool Font_RegisterChunkReader() { return DataFile_RegisterChunkReader("FONT", {Font_LoadChunk, Font_Init, Font_FreeAll}); }

CFontKZ* Font_FindByIndex(int index)
{
    return index >= 0 && index < s_fonts.count ? s_fonts.fonts[index] : nullptr;
}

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
    if (s_fonts.count == s_fonts.capacity && !Grow(s_fonts.capacity + 5))
    {
        delete font;
        return -1;
    }
    const int index = s_fonts.count++;
    if (!font->IsLoaded())
    {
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
