#pragma once
// The texture table (texture ids), texture-page entries (TPAG), embedded images (EMBI) and
// texture groups (TGIN).
//
// Chunk readers take (body, body size, file image, file size): every file offset and count in
// a chunk is checked against the file before it is used, and a damaged chunk is refused with a
// message on the debug console. Page entries are used in place in the file image, which must
// outlive them (their texture field and zero target sizes are written in place).

#include <cstddef>
#include <cstdint>

struct GRTexture;

struct TextureEntry
{
    GRTexture* texture;
    uint16_t width;
    uint16_t height;
    float invTextureWidth;
    float invTextureHeight;
    uint8_t inUse;
};

#pragma pack(push, 1)
struct TPageEntry
{
    int16_t x, y;
    int16_t width, height;
    int16_t xOffset, yOffset;
    int16_t targetWidth, targetHeight;
    int16_t originalWidth, originalHeight;
    int16_t texture;
};
#pragma pack(pop)
static_assert(sizeof(TPageEntry) == 22, "page entries are 22 bytes in the data file");

// ---- texture table ----

int Texture_AllocEntry();
int Texture_CreateFromImageData(const uint8_t* data, uint32_t size, bool scalable);
int Texture_CreateFromImageDataUnscaled(const uint8_t* data, uint32_t size);
// size == width x height x 4: 32-bit pixels; otherwise an image block (copied).
int Texture_CreateFromPixels(int width, int height, const void* data, uint32_t size);
int Texture_CreateFromAlpha(int width, int height, const uint8_t* alpha);
int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool unused, int formatKind);
int Texture_AddGPUTexture(GRTexture* texture, int width, int height);
bool Texture_Exists(int id);
TextureEntry* Texture_FindEntry(int id);
GRTexture* Texture_GetGPUTexture(int id);
int Texture_GetCount();
float Texture_GetUExtent(int id);
float Texture_GetVExtent(int id);
void Texture_Free(int id);
void Texture_FreeAll();
void Texture_ClearTable();
// Grows each time the table is emptied: an id kept from before names nothing of the new table.
uint32_t Texture_GetTableSerial();
void Texture_Preload(int id);
void Texture_SetPriority(int id, int priority);
// Surfaces made with a depth buffer (surface_depth_disable off).
void Texture_SetSurfaceDepth(bool on);
bool Texture_GetSurfaceDepth();

// ---- texture-page entries ----

// TPAG body: u32 count, then count u32 file offsets of entries (0: none).
bool TPageEntries_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize);
int TPageEntries_GetCount();
// Entry i of the chunk, or null.
TPageEntry* TPageEntries_Get(int index);
// The entry at a file offset the chunk lists, or null (sprites, fonts and backgrounds name
// their entries by file offset).
TPageEntry* TPageEntries_FindByOffset(uint32_t offset);
// After TXTR: every entry's page index becomes the page's texture id; a page index out of
// range keeps its value and logs "what!!!!\n".
void TPageEntries_RemapTextures(const int* pageTextureIds, int pageCount);
void TPageEntries_Free();

// Entries made at run time (sprites from bitmaps, the default font) join the known entries so
// that their handles resolve; unregister before freeing them.
void TPageEntry_Register(TPageEntry* entry);
void TPageEntry_Unregister(TPageEntry* entry);
// A script's handle for an entry, and back. A handle names an entry only when it is the handle
// of a known entry; no other number is ever used as an address.
int64_t TPageEntry_GetHandle(const TPageEntry* entry);
TPageEntry* TPageEntry_FromHandle(int64_t handle);
// Resolves a script's texture handle: a texture id of a used entry, -1 none, a page-entry
// handle whose texture exists; -1 for everything else.
int Texture_ResolveHandle(int64_t handle);
// Where an entry lies on its texture, as scripts read it: left, top, right and bottom texture
// coordinates, then the x and y offset of the cropped image and its x and y scale (target over
// original size, 1 where the original size is 0). With no entry, or one whose texture is gone,
// the whole texture: 0, 0, 1, 1, 0, 0, 1, 1.
void TPageEntry_GetUVs(const TPageEntry* entry, double uvs[8]);

// ---- embedded images ----

struct EmbeddedImage
{
    const char* name;
    TPageEntry* entry;
};

bool EmbeddedImages_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize);
const EmbeddedImage* EmbeddedImages_Find(const char* name, bool substring);
int EmbeddedImages_GetCount();
void EmbeddedImages_Free();

// ---- texture groups ----

struct TextureGroup
{
    const char* name;
    int textureCount;
    int spriteCount;
    int skeletonSpriteCount;
    int fontCount;
    int tilesetCount;
    int* textures; // owned: the file's list, then the skeleton sprites' atlas textures
    const uint32_t* sprites;
    const uint32_t* skeletonSprites;
    const uint32_t* fonts;
    const uint32_t* tilesets;
    int fileTextureCount; // how many of `textures` came from the file
};

// The atlas texture ids of a skeleton sprite (none without skeleton data): fills at most `max`
// and returns the count. Set by the sprite module; none by default.
using TextureGroupAtlasHook = int (*)(uint32_t spriteId, int* textures, int max);
void TextureGroups_SetAtlasHook(TextureGroupAtlasHook hook);

bool TextureGroups_Load(uint8_t* body, uint32_t size, uint8_t* file, size_t fileSize);
int TextureGroups_GetCount();
TextureGroup* TextureGroups_Get(int index);
TextureGroup* TextureGroup_FindByName(const char* name);
TextureGroup* TextureGroup_FindByTexture(int textureId);
void TextureGroup_RemapTextures(const int* pageTextureIds, int pageCount);
void TextureGroups_Free();

// ---- the data file's texture chunks ----

// Plugs TPAG, EMBI and TGIN into the chunk pass and installs the TXTR page creator: one texture
// per page (its blob decoded on first use; a page without a blob gets an entry with no texture),
// after which the TPAG and TGIN page indices become texture ids.
void Texture_RegisterChunkReaders();
