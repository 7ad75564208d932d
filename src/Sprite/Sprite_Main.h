#pragma once
// The sprite table: sprites by sprite index with their names and a name-to-index map, filled from
// the data file's SPRT chunk and grown by sprites made at run time. Slots are never removed: a
// deleted sprite leaves an empty slot and its index is never reused.
//
// SPRT chunk body: u32 count, then count u32 file offsets of entries (0: an empty slot). A
// damaged entry (see Sprite_Class.h) refuses the chunk with a message naming the slot.
//
// While the table holds slots, the sprite module answers the collision code's sprite questions
// (Sprite_Collision.h: collision data and the pixel tests of the masks) and the layers' frame
// counts.
//
// Main thread only.

#include <cstddef>
#include <cstdint>

class CSprite;
class CInstance;

// Empties the table (start of the chunk pass).
void Sprite_Init();
// The chunk reader (DataFileChunkReader).
bool Sprite_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Plugs Sprite_LoadChunk into the tag table.
bool Sprite_RegisterChunkReader();
// After graphics start: every sprite's textures and page entries.
void Sprite_InitTextures();
// Shutdown: frees every sprite's textures and the table.
void Sprite_FreeAll();

CSprite* Sprite_FindByIndex(int32_t index);
bool Sprite_Exists(int32_t index);
// The name, or "<undefined>".
const char* Sprite_GetName(int32_t index);
int32_t Sprite_GetCount();
int32_t Sprite_CountLoaded();
// The index of the sprite of exactly that name, or -1.
int32_t Sprite_FindByName(const char* name);
// Appends a new, empty sprite named "__newsprite%d"; its index, or -1.
int32_t Sprite_CreateEmpty();
bool Sprite_Delete(int32_t index);

// The shared arguments of sprite_add and sprite_replace: frames of a horizontal strip, precise
// masks, background removal (keep-alpha is its negation), smoothing, an unused flag (carried,
// read by nothing) and the origin.
struct SpriteLoadArgs
{
    int32_t frames = 1;
    bool precise = false;
    bool removeBackground = false;
    bool smooth = false;
    bool unused = false;
    int32_t originX = 0;
    int32_t originY = 0;
};
// Reads an image file from the save area, else the read area, into a new sprite: its index, or
// -1 (the slot given back) when the file is in neither or does not decode. A name ending in
// ".json" (any case) is first tried as a skeleton sprite's files (its ".atlas" and ".json"
// beside it); a ".zvs" extension (any case) is a vector sprite file, placed at the origin given. An "http://" or
// "https://" name starts a download into a new empty sprite whose index is returned at once; the
// download's completion fills it and fires event 60. Without a download starter URLs are
// refused with a line on the debug console.
int32_t Sprite_Add(const char* fileName, const SpriteLoadArgs& args);
// The same into an existing slot (an empty one gets a new sprite): false when the index is
// outside the table, the file is missing or does not decode. ".json" names are tried as
// skeleton files too; ".zvs" files are not vector sprites here. A URL starts a download into the
// slot and gives false at once.
bool Sprite_Replace(int32_t index, const char* fileName, const SpriteLoadArgs& args);
// Starts fetching a URL for the sprite of a slot (installed by the HTTP layer); false when it
// could not start.
using SpriteDownloadStarter = bool (*)(const char* url, int32_t index, const SpriteLoadArgs& args);
void Sprite_SetDownloadStarter(SpriteDownloadStarter start);
// A finished download's bytes (PNG, JPEG or GIF, sniffed) into the sprite of the slot; the
// back-links are set again and the instances' boxes marked. False when the slot is empty or
// nothing decodes ("Failed to decode data in Sprite_Add <url>" on the debug console).
bool Sprite_LoadDownloaded(int32_t index, const uint8_t* bytes, size_t size, const SpriteLoadArgs& args,
                           const char* url);
// A copy in a new slot, with frames of its own (read back from the texture pages when the
// source's frames live only there); -1 when the index names no sprite.
int32_t Sprite_Duplicate(int32_t index);
// Copies the source onto the destination (an empty destination slot gets a new sprite); the
// destination keeps its name. False unless both indices are inside the table and the source
// exists.
bool Sprite_Assign(int32_t destination, int32_t source);

// The sprite's frames, box or mask changed: the instances that show it follow, through the hook
// the shell installs (Instance_RefreshSpriteBoxes: their boxes marked dirty and collision-tree
// updates queued); nothing without one.
using SpriteChangeHook = void (*)(int32_t index);
void Sprite_SetChangeHook(SpriteChangeHook hook);
void Sprite_InvalidateInstanceBoxes(int32_t index);

// The sprite's frame count, or -1 when no sprite has the index.
int32_t Sprite_GetFrameCount(int32_t index);
// draw_sprite and draw_sprite_ext as compiled code calls them: a negative frame takes the
// instance's image index; a missing sprite reports "Unable to render sprite %d\n"; the colour is
// masked to 24 bits.
void Graphics_DrawSprite(CInstance* self, int32_t sprite, int32_t frame, float x, float y);
void Graphics_DrawSpriteExt(CInstance* self, int32_t sprite, int32_t frame, float x, float y, float xscale,
                            float yscale, float angle, uint32_t colour, float alpha);
