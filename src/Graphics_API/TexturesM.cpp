/*
 * Keeps the table that maps integer texture ids to GPU textures, and loads the data file chunks
 * that refer to it. The TPAG, EMBI and TGIN loaders check offsets against the file size and then
 * point straight into the loaded file, so that image must outlive their tables. TPAG entries and
 * group lists start out holding page indices; once the pages have become textures,
 * CreateDataFilePages rewrites both to texture ids. Page entries also travel as 64-bit handles,
 * which are accepted back only if their address is in a sorted list of known entries. All state is
 * file-static and no locking is done here.
 */
#include "Graphics_API/TexturesM.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"

namespace {

// Array of s_count pointers to separately allocated entries. Growing it may move the array but not
// the entries, so a TextureEntry pointer stays valid until Texture_ClearTable.
TextureEntry** s_table = nullptr;
int s_count = 0;
// Goes up each time the table is cleared, so a holder of old ids can tell that they no longer
// belong to the current table.
uint32_t s_tableSerial = 0;
// Read when a render target is created; changing it leaves existing targets as they are.
bool s_surfaceDepth = true;

// TPAG
std::vector<TPageEntry*> s_pageEntries;        // the chunk's entries, in chunk order (null: none)
// Runs parallel to s_pageEntries: the same index in both describes the same entry, so they must be
// filled and cleared together.
std::vector<uint32_t> s_pageOffsets;           // their file offsets
std::vector<const TPageEntry*> s_knownEntries; // sorted addresses of every known entry

// EMBI
std::vector<EmbeddedImage> s_embedded;

// TGIN
std::vector<TextureGroup> s_groups;
// Called only while TextureGroups_Load runs, so it has to be set before that to have any effect.
TextureGroupAtlasHook s_atlasHook = nullptr;

uint32_t ReadU32(const uint8_t* p) { return Bytes_ReadU32(p); }

// A zero-terminated string at a file offset, or null when the offset is 0 or the string does
// not end inside the file.
const char* StringAt(const uint8_t* file, size_t fileSize, uint32_t offset, bool* bad)
{
    // Offset 0 means no string and is not an error: bad stays untouched. It is only ever set to
    // true, so a caller can pass one flag through several reads and test it once at the end.
    if (offset == 0)
        return nullptr;
    if (offset >= fileSize || std::memchr(file + offset, 0, fileSize - offset) == nullptr) {
        *bad = true;
        return nullptr;
    }
    return reinterpret_cast<const char*>(file + offset);
}

// The sum is done in 64 bits because an offset near 0xFFFFFFFF would wrap in 32 bits and pass the
// test.
bool EntryFits(size_t fileSize, uint32_t offset) { return uint64_t(offset) + sizeof(TPageEntry) <= fileSize; }

// Inserts in address order and ignores duplicates, so the list can be binary searched. There is no
// reference count: an entry remembered twice is gone after one Forget.
void Remember(const TPageEntry* entry)
{
    auto it = std::lower_bound(s_knownEntries.begin(), s_knownEntries.end(), entry);
    if (it == s_knownEntries.end() || *it != entry)
        s_knownEntries.insert(it, entry);
}

void Forget(const TPageEntry* entry)
{
    auto it = std::lower_bound(s_knownEntries.begin(), s_knownEntries.end(), entry);
    if (it != s_knownEntries.end() && *it == entry)
        s_knownEntries.erase(it);
}

// An id list in the file: u32 count, then count u32 values.
const uint32_t* ListAt(const uint8_t* file, size_t fileSize, uint32_t offset, int* count, bool* bad)
{
    *count = 0;
    if (offset == 0)
        return nullptr;
    // The lists are read in place as 32-bit words: a list off a word boundary is damage.
    if (uint64_t(offset) + 4 > fileSize || (offset & 3) != 0) {
        *bad = true;
        return nullptr;
    }
    const uint32_t n = ReadU32(file + offset);
    // The count must fit an int and the whole list must lie in the file. A list of 3 at offset 100
    // needs 4 + 12 bytes, so the file must be at least 116 bytes long.
    if (n > 0x7FFFFFFF || uint64_t(offset) + 4 + uint64_t(n) * 4 > fileSize) {
        *bad = true;
        return nullptr;
    }
    *count = int(n);
    return reinterpret_cast<const uint32_t*>(file + offset + 4);
}

// Puts a texture into a free slot and returns its id, or -1 when no slot can be had. A null
// texture is allowed and gives an entry that is in use but has nothing to draw.
int NewEntryFor(GRTexture* texture, int width, int height)
{
    const int id = Texture_AllocEntry();
    if (id < 0)
        return -1;
    TextureEntry* entry = s_table[id];
    entry->texture = texture;
    entry->width = uint16_t(width);
    entry->height = uint16_t(height);
    // The reciprocals come from the GPU texture's size, not from the width and height passed in,
    // because the image may cover only part of the texture. The fallback of 1 avoids dividing by
    // zero.
    entry->invTextureWidth = texture != nullptr && texture->width > 0 ? 1.0f / float(texture->width) : 1.0f;
    entry->invTextureHeight = texture != nullptr && texture->height > 0 ? 1.0f / float(texture->height) : 1.0f;
    entry->inUse = 1;
    if (texture != nullptr)
        texture->textureId = id;
    return id;
}

} // namespace

// ---- texture table ----

int Texture_AllocEntry()
{
    // Freed slots are reused lowest first, so an id can come to mean another texture after
    // Texture_Free. The slot is reset here, but it is the caller that marks it in use.
    for (int i = 0; i < s_count; ++i)
        if (!s_table[i]->inUse) {
            *s_table[i] = TextureEntry{};
            return i;
        }
    auto* entry = static_cast<TextureEntry*>(MM_ALLOC(sizeof(TextureEntry), true));
    if (entry == nullptr)
        return -1;
    // The entry is allocated before the array grows, so a failure at either step leaves s_count
    // and the existing ids unchanged.
    if (MM_REALLOC_IN_PLACE(s_table, sizeof(TextureEntry*) * size_t(s_count + 1)) == nullptr) {
        MM_FREE(entry);
        return -1;
    }
    s_table[s_count] = entry;
    return s_count++;
}

int Texture_CreateFromImageData(const uint8_t* data, uint32_t size, bool scalable)
{
    GRTextureInfo info{};
    GRTexture* texture = GR_CreateTextureFromImageData(data, size, &info, scalable);
    if (texture == nullptr)
        return -1;
    // The entry takes the size reported for the decoded image, since the caller supplies none.
    return NewEntryFor(texture, info.width, info.height);
}

int Texture_CreateFromImageDataUnscaled(const uint8_t* data, uint32_t size)
{
    return Texture_CreateFromImageData(data, size, false);
}

int Texture_CreateFromPixels(int width, int height, const void* data, uint32_t size)
{
    if (data == nullptr || width < 0 || height < 0)
        return -1;
    // The byte count decides how data is read: exactly width x height x 4 means raw 32-bit pixels,
    // so 64 x 32 needs 8192 bytes. Any other size is treated as an encoded image, and the given
    // width and height are then ignored.
    if (uint64_t(size) == uint64_t(width) * uint64_t(height) * 4) {
        GRTextureInfo info{};
        GRTexture* texture = GR_CreateTextureFromPixels(static_cast<const uint32_t*>(data), width, height, &info);
        return texture != nullptr ? NewEntryFor(texture, width, height) : -1;
    }
    // An image block: the object keeps its own copy.
    auto* copy = static_cast<uint8_t*>(MM_ALLOC(size, false));
    if (copy == nullptr)
        return -1;
    std::memcpy(copy, data, size);
    GRTextureInfo info{};
    GRTexture* texture = GR_CreateTextureFromImageData(copy, size, &info, false, true);
    // On failure the copy still belongs to this function and must be released here; on success the
    // texture object keeps it.
    if (texture == nullptr) {
        MM_FREE(copy);
        return -1;
    }
    return NewEntryFor(texture, info.width, info.height);
}

int Texture_CreateFromAlpha(int width, int height, const uint8_t* alpha)
{
    if (alpha == nullptr || width <= 0 || height <= 0)
        return -1;
    const size_t count = size_t(width) * size_t(height);
    auto* pixels = static_cast<uint32_t*>(MM_ALLOC(count * 4, false));
    if (pixels == nullptr)
        return -1;
    // Makes white pixels whose top byte is the coverage: alpha 0x80 gives 0x80FFFFFF. The colour
    // is left to whatever tints the texture when drawn.
    for (size_t i = 0; i < count; ++i)
        pixels[i] = 0x00FFFFFFu | uint32_t(alpha[i]) << 24;
    GRTexture* texture = GR_CreateTexture(width, height, 0, 0, GRFormat_RGBA8);
    int id = texture != nullptr ? NewEntryFor(texture, width, height) : -1;
    // A failed upload goes back through Texture_Free, so the slot and the GPU texture are released
    // together. The temporary pixels are freed on both paths.
    if (id >= 0 && !GR_UploadPixels(texture, width, height, pixels)) {
        Texture_Free(id);
        id = -1;
    }
    MM_FREE(pixels);
    return id;
}

int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool, int)
{
    // A depth buffer is requested only for a render target, and only while s_surfaceDepth is on.
    // The last two parameters are ignored.
    const uint32_t flags = renderTarget ? GRCreate_RenderTarget | (s_surfaceDepth ? GRCreate_Depth : 0u) : 0u;
    GRTexture* texture = GR_CreateTexture(width, height, 0, flags, GRFormat_RGBA8);
    if (texture == nullptr)
        return -1;
    return NewEntryFor(texture, width, height);
}

int Texture_AddGPUTexture(GRTexture* texture, int width, int height) { return NewEntryFor(texture, width, height); }

bool Texture_Exists(int id) { return id >= 0 && id < s_count && s_table[id]->inUse; }

// Checks the range only, so a freed slot is returned too; use Texture_Exists when the id must be
// live.
TextureEntry* Texture_FindEntry(int id) { return id >= 0 && id < s_count ? s_table[id] : nullptr; }

GRTexture* Texture_GetGPUTexture(int id)
{
    TextureEntry* entry = Texture_FindEntry(id);
    return entry != nullptr ? entry->texture : nullptr;
}

int Texture_GetCount() { return s_count; }

// The share of the GPU texture's width that the image covers: an image 96 wide in a texture 128
// wide gives 0.75. An id outside the table gives 1.
float Texture_GetUExtent(int id)
{
    TextureEntry* entry = Texture_FindEntry(id);
    return entry != nullptr ? float(entry->width) * entry->invTextureWidth : 1.0f;
}

float Texture_GetVExtent(int id)
{
    TextureEntry* entry = Texture_FindEntry(id);
    return entry != nullptr ? float(entry->height) * entry->invTextureHeight : 1.0f;
}

// Releases the texture but keeps the slot, so other ids do not shift and the table does not
// shrink. Bad ids and slots already free are ignored, which lets callers pass -1.
void Texture_Free(int id)
{
    TextureEntry* entry = Texture_FindEntry(id);
    if (entry == nullptr || !entry->inUse)
        return;
    if (entry->texture != nullptr && !GR_FreeTexture(entry->texture))
        return; // still a render target: nothing is freed
    entry->texture = nullptr;
    entry->inUse = 0;
}

void Texture_FreeAll()
{
    // The GPU textures go first because Texture_ClearTable frees only the entry records, and with
    // them the last pointers this table holds.
    for (int i = 0; i < s_count; ++i)
        if (s_table[i]->inUse && s_table[i]->texture != nullptr)
            GR_FreeTexture(s_table[i]->texture);
    Texture_ClearTable();
    EmbeddedImages_Free();
}

uint32_t Texture_GetTableSerial() { return s_tableSerial; }

void Texture_ClearTable()
{
    ++s_tableSerial;
    for (int i = 0; i < s_count; ++i)
        MM_FREE(s_table[i]);
    MM_FREE(s_table);
    s_table = nullptr;
    s_count = 0;
}

void Texture_Preload(int) {}

void Texture_SetPriority(int, int) {}

void Texture_SetSurfaceDepth(bool on) { s_surfaceDepth = on; }

bool Texture_GetSurfaceDepth() { return s_surfaceDepth; }

// ---- TPAG ----

bool TPageEntries_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize)
{
    // Whatever was loaded before is dropped first, so a failed load leaves an empty table and not
    // the old one.
    TPageEntries_Free();
    if (body == nullptr || file == nullptr || body < file || uint64_t(body - file) + size > fileSize || size < 4) {
        g_DebugConsole->Output("%s", "TPAG chunk is damaged: it does not lie inside the data file\n");
        return false;
    }
    const uint32_t count = ReadU32(body);
    // One word for the count, then one offset per entry: 3 entries need 16 bytes.
    if (uint64_t(count) * 4 + 4 > size) {
        g_DebugConsole->Output("TPAG chunk is damaged: %u entries do not fit in %u bytes\n", count, size);
        return false;
    }
    s_pageEntries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(body + 4 + 4 * i);
        if (offset != 0 && !EntryFits(fileSize, offset)) {
            g_DebugConsole->Output("TPAG chunk is damaged: entry %u lies outside the data file (offset %u)\n", i,
                                   offset);
            TPageEntries_Free();
            return false;
        }
        // An entry with offset 0 is stored as null and not skipped, so later indices still match
        // the chunk's order.
        auto* entry = offset != 0 ? reinterpret_cast<TPageEntry*>(file + offset) : nullptr;
        s_pageEntries.push_back(entry);
        s_pageOffsets.push_back(offset);
        if (entry != nullptr)
            Remember(entry);
    }
    return true;
}

int TPageEntries_GetCount() { return int(s_pageEntries.size()); }

TPageEntry* TPageEntries_Get(int index)
{
    return index >= 0 && size_t(index) < s_pageEntries.size() ? s_pageEntries[size_t(index)] : nullptr;
}

// Linear search over the chunk's offsets, returning the first match. Offset 0 is refused up front
// because it marks empty entries.
TPageEntry* TPageEntries_FindByOffset(uint32_t offset)
{
    if (offset == 0)
        return nullptr;
    for (size_t i = 0; i < s_pageOffsets.size(); ++i)
        if (s_pageOffsets[i] == offset)
            return s_pageEntries[i];
    return nullptr;
}

// Rewrites each entry's texture field, in the loaded file itself, from page index to texture id.
// With ids {5, 6, 9}, page 2 becomes 9. It must run once per load: a second pass would take the
// ids for page indices.
void TPageEntries_RemapTextures(const int* pageTextureIds, int pageCount)
{
    for (TPageEntry* entry : s_pageEntries) {
        if (entry == nullptr)
            continue;
        int16_t page;
        // Copied as a signed 16-bit value, which needs no alignment and makes 0xFFFF read as -1,
        // so it is rejected by the range test.
        std::memcpy(&page, &entry->texture, sizeof page);
        if (page < 0 || page >= pageCount) {
            g_DebugConsole->Output("%s", "what!!!!\n");
            continue;
        }
        const auto id = int16_t(pageTextureIds[page]);
        std::memcpy(&entry->texture, &id, sizeof id);
    }
}

// Entries lie inside the file image and are not freed, only forgotten, so that their handles stop
// resolving. This has to happen before the list is cleared.
void TPageEntries_Free()
{
    for (TPageEntry* entry : s_pageEntries)
        if (entry != nullptr)
            Forget(entry);
    s_pageEntries.clear();
    s_pageOffsets.clear();
}

void TPageEntry_Register(TPageEntry* entry)
{
    if (entry != nullptr)
        Remember(entry);
}

void TPageEntry_Unregister(TPageEntry* entry) { Forget(entry); }

// The handle is the entry's address, with -1 standing for no entry. It is valid only in this
// process and only while the entry is known.
int64_t TPageEntry_GetHandle(const TPageEntry* entry)
{
    return entry != nullptr ? int64_t(reinterpret_cast<intptr_t>(entry)) : -1;
}

TPageEntry* TPageEntry_FromHandle(int64_t handle)
{
    if (handle <= 0)
        return nullptr;
    // The candidate address is only compared with known ones and not dereferenced, so a stale or
    // made-up number gives null and not a bad read.
    const auto* candidate = reinterpret_cast<const TPageEntry*>(intptr_t(handle));
    auto it = std::lower_bound(s_knownEntries.begin(), s_knownEntries.end(), candidate);
    if (it == s_knownEntries.end() || *it != candidate)
        return nullptr;
    return const_cast<TPageEntry*>(*it);
}

int Texture_ResolveHandle(int64_t handle)
{
    // Small values are table ids and larger ones entry handles. With 10 slots, handle 7 means
    // texture 7, or -1 if that slot is free; it is not then tried as an address.
    if (handle >= 0 && handle < s_count)
        return Texture_Exists(int(handle)) ? int(handle) : -1;
    if (handle == -1)
        return -1;
    const TPageEntry* entry = TPageEntry_FromHandle(handle);
    if (entry == nullptr)
        return -1;
    int16_t id;
    std::memcpy(&id, &entry->texture, sizeof id);
    return Texture_Exists(id) ? id : -1;
}

// Writes left, top, right, bottom as texture fractions, then the x and y offsets in pixels, then
// the width and height scales. For x 64, width 32 in a texture 256 wide, left is 0.25 and right
// 0.375; a target width of 24 from an original 32 gives 0.75. A null entry or missing texture
// yields the whole-texture defaults.
void TPageEntry_GetUVs(const TPageEntry* entry, double uvs[8])
{
    static constexpr double whole[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    std::copy(whole, whole + 8, uvs);
    if (entry == nullptr || !Texture_Exists(entry->texture))
        return;
    const TextureEntry* texture = Texture_FindEntry(entry->texture);
    const double iw = texture->invTextureWidth, ih = texture->invTextureHeight;
    uvs[0] = entry->x * iw;
    uvs[1] = entry->y * ih;
    uvs[2] = (entry->x + entry->width) * iw;
    uvs[3] = (entry->y + entry->height) * ih;
    uvs[4] = entry->xOffset;
    uvs[5] = entry->yOffset;
    uvs[6] = entry->originalWidth != 0 ? double(entry->targetWidth) / entry->originalWidth : 1.0;
    uvs[7] = entry->originalHeight != 0 ? double(entry->targetHeight) / entry->originalHeight : 1.0;
}

// ---- EMBI ----

bool EmbeddedImages_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize)
{
    EmbeddedImages_Free();
    if (body == nullptr || file == nullptr || body < file || uint64_t(body - file) + size > fileSize || size < 8) {
        g_DebugConsole->Output("%s", "EMBI chunk is damaged: it does not lie inside the data file\n");
        return false;
    }
    const uint32_t version = ReadU32(body), count = ReadU32(body + 4);
    if (version != 1) {
        g_DebugConsole->Output("EMBI chunk version %u is not supported\n", version);
        return false;
    }
    // An 8-byte header, then 8 bytes per image (name offset, entry offset): 2 images need 24
    // bytes.
    if (uint64_t(count) * 8 + 8 > size) {
        g_DebugConsole->Output("EMBI chunk is damaged: %u images do not fit in %u bytes\n", count, size);
        return false;
    }
    s_embedded.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t nameOffset = ReadU32(body + 8 + 8 * i), entryOffset = ReadU32(body + 12 + 8 * i);
        bool bad = false;
        const char* name = StringAt(file, fileSize, nameOffset, &bad);
        // Both offsets are checked before the entry is remembered, so on failure
        // EmbeddedImages_Free can undo exactly what was registered, by walking the images already
        // stored.
        if (bad || (entryOffset != 0 && !EntryFits(fileSize, entryOffset))) {
            g_DebugConsole->Output("EMBI chunk is damaged: image %u lies outside the data file\n", i);
            EmbeddedImages_Free();
            return false;
        }
        auto* entry = entryOffset != 0 ? reinterpret_cast<TPageEntry*>(file + entryOffset) : nullptr;
        if (entry != nullptr)
            Remember(entry);
        s_embedded.push_back(EmbeddedImage{name, entry});
    }
    return true;
}

const EmbeddedImage* EmbeddedImages_Find(const char* name, bool substring)
{
    if (name == nullptr)
        return nullptr;
    for (const EmbeddedImage& image : s_embedded) {
        if (image.name == nullptr)
            continue;
        // With substring set, name may occur anywhere in the image's name, and the first match in
        // chunk order wins; an empty name then matches the first image that has a name.
        if (substring ? std::strstr(image.name, name) != nullptr : std::strcmp(image.name, name) == 0)
            return &image;
    }
    return nullptr;
}

int EmbeddedImages_GetCount() { return int(s_embedded.size()); }

void EmbeddedImages_Free()
{
    // Entries of the TPAG chunk stay known while that chunk is loaded.
    for (const EmbeddedImage& image : s_embedded)
        if (image.entry != nullptr &&
            std::find(s_pageEntries.begin(), s_pageEntries.end(), image.entry) == s_pageEntries.end())
            Forget(image.entry);
    s_embedded.clear();
}

// ---- TGIN ----

void TextureGroups_SetAtlasHook(TextureGroupAtlasHook hook) { s_atlasHook = hook; }

bool TextureGroups_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize)
{
    TextureGroups_Free();
    if (body == nullptr || file == nullptr || body < file || uint64_t(body - file) + size > fileSize || size < 8) {
        g_DebugConsole->Output("%s", "TGIN chunk is damaged: it does not lie inside the data file\n");
        return false;
    }
    const uint32_t version = ReadU32(body), count = ReadU32(body + 4);
    // Versions 0 and 1 are both accepted and read the same way.
    if (version > 1) {
        g_DebugConsole->Output("TGIN chunk version %u is not supported\n", version);
        return false;
    }
    if (uint64_t(count) * 4 + 8 > size) {
        g_DebugConsole->Output("TGIN chunk is damaged: %u groups do not fit in %u bytes\n", count, size);
        return false;
    }
    s_groups.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(body + 8 + 4 * i);
        // A group record is six 32-bit offsets, 24 bytes: name, textures, sprites, skeleton
        // sprites, fonts, tilesets. Unlike the lists it points to, the record itself may not be
        // absent.
        bool bad = offset == 0 || uint64_t(offset) + 24 > fileSize;
        TextureGroup group{};
        const uint32_t* textures = nullptr;
        int textureCount = 0;
        if (!bad) {
            const uint8_t* record = file + offset;
            group.name = StringAt(file, fileSize, ReadU32(record), &bad);
            textures = ListAt(file, fileSize, ReadU32(record + 4), &textureCount, &bad);
            group.sprites = ListAt(file, fileSize, ReadU32(record + 8), &group.spriteCount, &bad);
            group.skeletonSprites = ListAt(file, fileSize, ReadU32(record + 12), &group.skeletonSpriteCount, &bad);
            group.fonts = ListAt(file, fileSize, ReadU32(record + 16), &group.fontCount, &bad);
            group.tilesets = ListAt(file, fileSize, ReadU32(record + 20), &group.tilesetCount, &bad);
        }
        if (bad) {
            g_DebugConsole->Output("TGIN chunk is damaged: group %u lies outside the data file\n", i);
            TextureGroups_Free();
            return false;
        }
        // The file's textures, then the atlas pages of the group's skeleton sprites.
        std::vector<int> list(textures, textures + textureCount);
        if (s_atlasHook != nullptr)
            for (int s = 0; s < group.skeletonSpriteCount; ++s) {
                int atlas[64];
                // The hook's result is clamped to the buffer: a negative count adds nothing, and
                // anything above 64 is cut to 64.
                const int n = std::clamp(s_atlasHook(group.skeletonSprites[s], atlas, 64), 0, 64);
                list.insert(list.end(), atlas, atlas + n);
            }
        // Marks where the file's page indices end and the atlas ids begin. With 2 file textures
        // and 3 atlas pages the counts are 2 and 5, and remapping touches only the first 2.
        group.fileTextureCount = textureCount;
        group.textureCount = int(list.size());
        if (!list.empty()) {
            // Only this list is allocated, because it joins two sources and is rewritten later;
            // the group's other lists point into the file.
            group.textures = static_cast<int*>(MM_ALLOC(list.size() * sizeof(int), false));
            if (group.textures == nullptr) {
                TextureGroups_Free();
                return false;
            }
            std::memcpy(group.textures, list.data(), list.size() * sizeof(int));
        }
        s_groups.push_back(group);
    }
    return true;
}

int TextureGroups_GetCount() { return int(s_groups.size()); }

TextureGroup* TextureGroups_Get(int index)
{
    return index >= 0 && size_t(index) < s_groups.size() ? &s_groups[size_t(index)] : nullptr;
}

TextureGroup* TextureGroup_FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (TextureGroup& group : s_groups)
        if (group.name != nullptr && std::strcmp(group.name, name) == 0)
            return &group;
    return nullptr;
}

// Compares with the lists as they stand, so texture ids match the file's own textures only after
// TextureGroup_RemapTextures. A texture in several groups gives the first.
TextureGroup* TextureGroup_FindByTexture(int textureId)
{
    for (TextureGroup& group : s_groups)
        for (int i = 0; i < group.textureCount; ++i)
            if (group.textures[i] == textureId)
                return &group;
    return nullptr;
}

void TextureGroup_RemapTextures(const int* pageTextureIds, int pageCount)
{
    // Only the file's own values are page indices; atlas textures are already texture ids.
    for (TextureGroup& group : s_groups)
        for (int i = 0; i < group.fileTextureCount; ++i) {
            const int page = group.textures[i];
            if (page >= 0 && page < pageCount)
                group.textures[i] = pageTextureIds[page];
        }
}

void TextureGroups_Free()
{
    for (TextureGroup& group : s_groups)
        MM_FREE(group.textures);
    s_groups.clear();
}

// ---- the data file's texture chunks ----

namespace {

std::vector<int> s_pageTextureIds;
// FreeDataFilePages compares this with the current serial before it frees anything by id.
uint32_t s_pageTableSerial = 0; // the texture table the page ids belong to

void FreeDataFilePages();

bool CreateDataFilePages(const DataFileTexturePage* pages, uint32_t count)
{
    FreeDataFilePages();
    s_pageTableSerial = Texture_GetTableSerial();
    // Ids start at -1 and are stored by page number, so a page that fails keeps its place and its
    // users are remapped to -1, not to a neighbour's texture.
    s_pageTextureIds.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const DataFileTexturePage& page = pages[i];
        // A page without a blob still gets an entry with no GPU texture, so its id exists and can
        // be referred to.
        const int id = page.blob != nullptr
                           ? Texture_CreateFromImageData(page.blob, page.blobRoom, (page.flags & 1) != 0)
                           : NewEntryFor(nullptr, 0, 0);
        if (id < 0)
            g_DebugConsole->Output("TXTR: page %u holds no image this runner can read\n", i);
        else if (page.extra != 0)
            if (GRTexture* texture = Texture_GetGPUTexture(id)) {
                texture->extraWord = page.extra;
                texture->flags |= GRTex_MipMarked;
            }
        s_pageTextureIds[i] = id;
    }
    // Only entries and groups already loaded are rewritten, so TPAG and TGIN have to be read
    // before the pages are created.
    TPageEntries_RemapTextures(s_pageTextureIds.data(), int(count));
    TextureGroup_RemapTextures(s_pageTextureIds.data(), int(count));
    return true;
}

// The entries are used in place: the loaded image is the runner's own writable copy of the file.
template <bool (*Load)(uint8_t*, uint32_t, uint8_t*, size_t)>
bool LoadInPlace(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    return Load(const_cast<uint8_t*>(body), length, const_cast<uint8_t*>(image), imageSize);
}

void FreeDataFilePages()
{
    // If the table was cleared since the pages were made, their ids may now belong to other
    // textures, so they are only dropped. Clearing the list makes a second call harmless.
    if (s_pageTableSerial == Texture_GetTableSerial())
        for (int id : s_pageTextureIds)
            Texture_Free(id);
    s_pageTextureIds.clear();
}

} // namespace

void Texture_RegisterChunkReaders()
{
    // The page release function fills both callback slots, while the other chunks supply only the
    // last one.
    DataFile_RegisterChunkReader("TXTR", {DataFile_ReadTexturePages, FreeDataFilePages, FreeDataFilePages});
    DataFile_RegisterChunkReader("TPAG", {LoadInPlace<TPageEntries_Load>, nullptr, TPageEntries_Free});
    DataFile_RegisterChunkReader("EMBI", {LoadInPlace<EmbeddedImages_Load>, nullptr, EmbeddedImages_Free});
    DataFile_RegisterChunkReader("TGIN", {LoadInPlace<TextureGroups_Load>, nullptr, TextureGroups_Free});
    DataFile_SetTexturePageCreator(CreateDataFilePages);
}
