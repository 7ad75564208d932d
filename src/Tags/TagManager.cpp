/*
 * Stores which tags each asset carries, read from a data file chunk or changed at run time. Tag
 * texts are interned in one map, so equal texts share one copy and lists compare tags by pointer.
 * A second map leads from a packed asset key to that asset's list. Functions that take texts first
 * replace them, in the caller's own array, with the interned copies, and only then search or
 * change lists. Loading or freeing drops both maps, which ends the life of the tag and list
 * pointers given out before.
 */
#include "Tags/TagManager.h"

#include <cstring>

#include "Base/Console.h"
#include "Platform/Hash.h"
#include "Runner/Runner_Form.h"

namespace {

constexpr int32_t kMapSlots = 128;
constexpr uint32_t kTagsVersion = 1;
// The largest value that fits in 24 bits; the asset's type takes the top byte of the key.
constexpr int32_t kMaxAssetIndex = 0xFFFFFF;

// Keys and values of the text map are the same owned copy; the list map owns its lists.
CHashMap<const char*, const char*>* s_texts = nullptr;
CHashMap<int32_t, TagList*>* s_assets = nullptr;

// Frees only the array of pointers: the texts belong to s_texts and may be shared with other
// lists.
void FreeList(TagList* list)
{
    if (list == nullptr)
        return;
    delete[] list->tags;
    delete list;
}

void FreeMaps()
{
    if (s_assets != nullptr) {
        int32_t position = 0;
        while (auto* entry = s_assets->NextUsed(&position, nullptr))
            FreeList(entry->value);
        delete s_assets;
        s_assets = nullptr;
    }
    if (s_texts != nullptr) {
        int32_t position = 0;
        while (auto* entry = s_texts->NextUsed(&position, nullptr))
            delete[] entry->value;
        delete s_texts;
        s_texts = nullptr;
    }
}

// The maps are made on first use, so tags can be added without any chunk having been loaded.
void EnsureMaps()
{
    if (s_texts == nullptr)
        s_texts = new CHashMap<const char*, const char*>(kMapSlots);
    if (s_assets == nullptr)
        s_assets = new CHashMap<int32_t, TagList*>(kMapSlots);
}

// The key of an asset, false when the index or kind does not fit it.
bool AssetKey(int32_t index, int32_t type, int32_t* key)
{
    // An index above 24 bits would spill into the type byte and name another asset. Index 5 with
    // type 2 gives the key 0x02000005.
    if (index < 0 || index > kMaxAssetIndex || type < 0 || type > 255)
        return false;
    *key = static_cast<int32_t>(static_cast<uint32_t>(index) | (static_cast<uint32_t>(type) << 24));
    return true;
}

TagList* FindList(int32_t index, int32_t type)
{
    int32_t key = 0;
    if (s_assets == nullptr || !AssetKey(index, type, &key))
        return nullptr;
    TagList** found = s_assets->Find(key);
    return found != nullptr ? *found : nullptr;
}

// The interned copy of the text, made when missing and `create` is set.
const char* InternOne(const char* text, bool create)
{
    if (text == nullptr)
        return nullptr;
    EnsureMaps();
    if (const char** found = s_texts->Find(text))
        return *found;
    // The empty text is never stored as a tag, even when `create` is set.
    if (!create || text[0] == '\0')
        return nullptr;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    // The key must be the owned copy and not the caller's text, which may be gone before the map
    // is.
    s_texts->Insert(copy, copy);
    return copy;
}

// Compares pointers, so `tag` must come from InternOne; an equal text elsewhere in memory would
// not match.
bool Holds(const TagList* list, const char* tag)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (list->tags[i] == tag)
            return true;
    return false;
}

void Append(TagList* list, const char* tag)
{
    // The capacity runs 0, 4, 8, 16. Callers check Holds first, which keeps a list free of
    // duplicates.
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity < 4 ? 4 : list->capacity * 2;
        const char** tags = new const char*[static_cast<size_t>(capacity)];
        if (list->count > 0)
            std::memcpy(tags, list->tags, sizeof(const char*) * static_cast<size_t>(list->count));
        delete[] list->tags;
        list->tags = tags;
        list->capacity = capacity;
    }
    list->tags[list->count++] = tag;
}

// Callers look the key up first and come here only when it has no list. The map owns the new list.
TagList* NewList(int32_t key)
{
    EnsureMaps();
    TagList* list = new TagList{0, 0, nullptr};
    s_assets->Insert(key, list);
    return list;
}

// The text at a file offset, checked to end inside the image.
bool ReadText(const uint8_t* image, uint32_t imageSize, uint32_t offset, const char** text)
{
    return DataFile_ReadString(image, imageSize, offset, text, "TAGS text") && *text != nullptr;
}

// The body holds a version, a tag count, that many text offsets, an entry count and that many
// entry offsets. Offsets count from the start of `image`, not of the body. An entry is an asset
// key, a tag count and its text offsets. The maps must exist before the call.
bool LoadChecked(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // Sizes are worked out in 64 bits, so a huge count from the file cannot wrap around and pass
    // the checks below.
    const uint64_t size = length;
    if (size < 8) {
        g_DebugConsole->Output("Data file is damaged: TAGS chunk of %u bytes has no room for its header\n", length);
        return false;
    }
    const uint32_t version = DataFile_U32(body);
    if (version != kTagsVersion) {
        g_OutputConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version),
                                static_cast<int32_t>(kTagsVersion));
        return false;
    }
    const uint64_t tagCount = DataFile_U32(body + 4);
    // Three tags put the entry count at 8 + 12 = 20, so the chunk needs at least 24 bytes.
    const uint64_t entriesAt = 8 + 4 * tagCount;
    if (entriesAt + 4 > size) {
        g_DebugConsole->Output("Data file is damaged: TAGS chunk: %llu tags do not fit in %u bytes\n",
                               static_cast<unsigned long long>(tagCount), length);
        return false;
    }
    for (uint64_t i = 0; i < tagCount; ++i) {
        const char* text = nullptr;
        if (!ReadText(image, imageSize, DataFile_U32(body + 8 + 4 * i), &text))
            return false;
        // Also keeps tags that no asset carries. An empty text is skipped without failing the
        // load.
        InternOne(text, true);
    }
    const uint64_t entryCount = DataFile_U32(body + entriesAt);
    if (entriesAt + 4 + 4 * entryCount > size) {
        g_DebugConsole->Output("Data file is damaged: TAGS chunk: %llu asset entries do not fit in %u bytes\n",
                               static_cast<unsigned long long>(entryCount), length);
        return false;
    }
    for (uint64_t i = 0; i < entryCount; ++i) {
        const uint64_t at = DataFile_U32(body + entriesAt + 4 + 4 * i);
        if (at + 8 > imageSize) {
            g_DebugConsole->Output("Data file is damaged: TAGS asset entry %llu at offset %llu lies outside the file\n",
                                   static_cast<unsigned long long>(i), static_cast<unsigned long long>(at));
            return false;
        }
        const uint32_t key = DataFile_U32(image + at);
        const uint64_t n = DataFile_U32(image + at + 4);
        // The tag count must be read before the entry's full extent is known, hence a second
        // check: an entry at 100 with three tags ends at 120.
        if (at + 8 + 4 * n > imageSize) {
            g_DebugConsole->Output(
                "Data file is damaged: TAGS asset entry %llu: %llu tags run past the end of the file\n",
                static_cast<unsigned long long>(i), static_cast<unsigned long long>(n));
            return false;
        }
        // A key that occurs twice adds to the same list instead of replacing it.
        TagList** found = s_assets->Find(static_cast<int32_t>(key));
        TagList* list = found != nullptr ? *found : NewList(static_cast<int32_t>(key));
        for (uint64_t t = 0; t < n; ++t) {
            const char* text = nullptr;
            if (!ReadText(image, imageSize, DataFile_U32(image + at + 8 + 4 * t), &text))
                return false;
            // Interned by content, so the entry's tags are the tag list's ones.
            const char* tag = InternOne(text, true);
            if (tag != nullptr && !Holds(list, tag))
                Append(list, tag);
        }
    }
    return true;
}

} // namespace

bool Tags_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // The old store goes first, so even a failed load leaves none of the earlier tags.
    FreeMaps();
    EnsureMaps();
    if (body == nullptr || image == nullptr)
        return false;
    if (LoadChecked(body, length, image, imageSize))
        return true;
    // A damaged chunk leaves no half-read store behind.
    FreeMaps();
    EnsureMaps();
    g_DebugConsole->Output("Asset tags were not read: the game runs without them\n");
    return false;
}

bool Tags_RegisterChunkReader()
{
    // A damaged TAGS chunk costs the tags only, never the game: the reader always accepts.
    return DataFile_RegisterChunkReader(
        "TAGS", {[](const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize) {
                     Tags_Load(body, length, image, imageSize);
                     return true;
                 },
                 Tags_Free, Tags_Free});
}

void Tags_Free() { FreeMaps(); }

// Packs the tags found to the front of the caller's array and returns how many there are; entries
// after that are leftovers. With `create`, {"a", null, "b"} becomes "a", "b" and gives 2. Repeated
// texts are not merged.
int32_t Tags_Intern(const char** texts, int32_t count, bool create)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (const char* tag = InternOne(texts[i], create))
            texts[kept++] = tag;
    }
    return kept;
}

bool Tags_AddToAsset(int32_t index, int32_t type, const char** texts, int32_t count)
{
    int32_t key = 0;
    if (!AssetKey(index, type, &key))
        return false;
    EnsureMaps();
    TagList* list = FindList(index, type);
    // The list is made before the texts are looked at, so an asset given no usable text still ends
    // up with an empty list.
    if (list == nullptr)
        list = NewList(key);
    count = Tags_Intern(texts, count, true);
    bool grew = false;
    for (int32_t i = 0; i < count; ++i) {
        if (!Holds(list, texts[i])) {
            Append(list, texts[i]);
            grew = true;
        }
    }
    // True when at least one tag was new to the asset; a text repeated in the call is added once.
    return grew;
}

bool Tags_RemoveFromAsset(int32_t index, int32_t type, const char** texts, int32_t count)
{
    TagList* list = FindList(index, type);
    if (list == nullptr)
        return false;
    // Interned without creating: a text that is no known tag cannot be in the list and drops out
    // here.
    count = Tags_Intern(texts, count, false);
    bool removed = false;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t t = 0; t < list->count; ++t) {
            if (list->tags[t] == texts[i]) {
                // The last tag fills the gap, so order is not kept: removing A from A, B, C leaves
                // C, B. Leaving the loop at once is enough because a list holds a tag only once.
                list->tags[t] = list->tags[--list->count];
                removed = true;
                break;
            }
        }
    }
    return removed;
}

bool Tags_AssetHas(int32_t index, int32_t type, const char** texts, int32_t count, bool all)
{
    const TagList* list = FindList(index, type);
    if (list == nullptr)
        return false;
    // Kept because interning lowers `count` when a text is unknown.
    const int32_t given = count;
    count = Tags_Intern(texts, count, false);
    // A tag no asset has is a tag this asset lacks.
    if (all && count < given)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const bool held = Holds(list, texts[i]);
        if (all && !held)
            return false;
        if (!all && held)
            return true;
    }
    // Reached when nothing decided the answer earlier: no tag was missing for `all`, or none was
    // held otherwise. With no texts, an asset that has a list gives true for `all`.
    return all;
}

// Gives the live list, not a copy: later changes show through it, and its tag array may be
// replaced when a tag is added.
const TagList* Tags_GetAssetTags(int32_t index, int32_t type) { return FindList(index, type); }

bool Tags_ClearAsset(int32_t index, int32_t type)
{
    TagList* list = FindList(index, type);
    if (list == nullptr)
        return false;
    // The list and its array stay for reuse, so the asset still has a list, now empty. The result
    // is true even if it was empty before.
    list->count = 0;
    return true;
}

std::vector<TaggedAsset> Tags_FindAssets(const char** texts, int32_t count, int32_t typeFilter)
{
    std::vector<TaggedAsset> found;
    count = Tags_Intern(texts, count, false);
    // No known tag means no match, so an empty request does not list every asset.
    if (count == 0 || s_assets == nullptr)
        return found;
    int32_t position = 0;
    int32_t key = 0;
    while (auto* entry = s_assets->NextUsed(&position, &key)) {
        // The unsigned cast matters for types of 128 and up, whose keys are negative: a signed
        // shift would give a negative type.
        const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(key) >> 24);
        if (typeFilter != -1 && type != typeFilter)
            continue;
        const TagList* list = entry->value;
        // One shared tag is enough, and leaving the loop at the first match lists an asset once.
        // Results come in the map's order.
        for (int32_t i = 0; i < count; ++i) {
            if (Holds(list, texts[i])) {
                found.push_back({static_cast<int32_t>(static_cast<uint32_t>(key) & kMaxAssetIndex), type});
                break;
            }
        }
    }
    return found;
}
