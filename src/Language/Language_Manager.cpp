/*
 * Parses the LANG chunk into local tables and moves them into the file's static ones only after
 * every text has been read, so the getters see a complete set or nothing. Language_Load drops the
 * previous set before it parses, and the registered chunk reader goes through it. The getters
 * check their indices against the current tables and hand out borrowed pointers.
 */
#include "Language/Language_Manager.h"

#include <vector>

#include "Base/Console.h"
#include "Runner/Runner_Form.h"

namespace {

struct Language
{
    const char* name;
    const char* second;
    // Parallel to s_entries: the same entry index selects the name there and the text here.
    std::vector<const char*> strings;
};

std::vector<const char*> s_entries;
std::vector<Language> s_languages;
int32_t s_current = -1;

bool ReadText(const uint8_t* image, uint32_t imageSize, uint32_t offset, const char** text)
{
    return DataFile_ReadString(image, imageSize, offset, text, "LANG text");
}

// True means undamaged, which includes a chunk without languages or entries that leaves the tables
// empty.
bool LoadChecked(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    if (length < 12) {
        g_DebugConsole->Output("Data file is damaged: LANG chunk of %u bytes has no room for its counts\n", length);
        return false;
    }
    // The counts are widened to 64 bits because 4 * entries could wrap: 0x40000000 entries would
    // give 0 in 32 bits.
    const uint64_t languages = DataFile_U32(body + 4);
    const uint64_t entries = DataFile_U32(body + 8);
    if (languages < 1 || entries < 1)
        return true;
    const uint64_t namesEnd = 12 + 4 * entries;
    const uint64_t recordSize = 4 * (2 + entries);
    // Dividing the remaining bytes avoids a product that could overflow. With 2 languages of 3
    // entries the names end at 24 and a record takes 20 bytes, so 64 bytes fit, while 63 leave 39
    // / 20 = 1 record and are refused. Passing this check also bounds the vector sizes below by
    // the chunk length.
    if (namesEnd > length || (length - namesEnd) / recordSize < languages) {
        g_DebugConsole->Output("Data file is damaged: LANG chunk: %llu languages of %llu entries do not fit in %u "
                               "bytes\n",
                               static_cast<unsigned long long>(languages), static_cast<unsigned long long>(entries),
                               length);
        return false;
    }
    std::vector<const char*> names(entries);
    for (uint64_t e = 0; e < entries; ++e)
        if (!ReadText(image, imageSize, DataFile_U32(body + 12 + 4 * e), &names[e]))
            return false;
    std::vector<Language> tables(languages);
    const uint8_t* record = body + 12 + 4 * entries;
    for (Language& language : tables) {
        if (!ReadText(image, imageSize, DataFile_U32(record), &language.name) ||
            !ReadText(image, imageSize, DataFile_U32(record + 4), &language.second))
            return false;
        language.strings.resize(entries);
        for (uint64_t e = 0; e < entries; ++e)
            if (!ReadText(image, imageSize, DataFile_U32(record + 8 + 4 * e), &language.strings[e]))
                return false;
        record += 4 * (2 + entries);
    }
    // Nothing can fail from here on; any earlier return leaves the static tables untouched.
    s_entries = std::move(names);
    s_languages = std::move(tables);
    s_current = 0;
    return true;
}

} // namespace

bool Language_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // Comes before the argument check, so even a refused load leaves no pointers into an earlier
    // image.
    Language_Free();
    if (body == nullptr || image == nullptr)
        return false;
    if (LoadChecked(body, length, image, imageSize))
        return true;
    g_DebugConsole->Output("Language tables were not read: the game runs without them\n");
    return false;
}

bool Language_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader(
        "LANG", {[](const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize) {
                     // The result is dropped on purpose: answering true keeps a damaged language
                     // chunk from counting as a failed read.
                     Language_Load(body, length, image, imageSize);
                     return true;
                 },
                 Language_Free, Language_Free});
}

void Language_Free()
{
    s_entries.clear();
    // Clearing alone keeps the capacity, so the memory is asked back separately.
    s_entries.shrink_to_fit();
    s_languages.clear();
    s_languages.shrink_to_fit();
    s_current = -1;
}

int32_t Language_GetCount() { return static_cast<int32_t>(s_languages.size()); }
int32_t Language_GetEntryCount() { return s_languages.empty() ? 0 : static_cast<int32_t>(s_entries.size()); }
int32_t Language_GetCurrent() { return s_current; }

const char* Language_GetEntryName(int32_t entry)
{
    return entry >= 0 && entry < Language_GetEntryCount() ? s_entries[static_cast<size_t>(entry)] : nullptr;
}

const char* Language_GetName(int32_t language)
{
    return language >= 0 && language < Language_GetCount() ? s_languages[static_cast<size_t>(language)].name : nullptr;
}

const char* Language_GetSecondText(int32_t language)
{
    return language >= 0 && language < Language_GetCount() ? s_languages[static_cast<size_t>(language)].second
                                                           : nullptr;
}

const char* Language_GetString(int32_t language, int32_t entry)
{
    if (language < 0 || language >= Language_GetCount() || entry < 0 || entry >= Language_GetEntryCount())
        return nullptr;
    return s_languages[static_cast<size_t>(language)].strings[static_cast<size_t>(entry)];
}
