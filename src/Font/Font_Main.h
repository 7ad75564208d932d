#pragma once
// The font table: fonts by asset id, with their asset names, filled from the data file's FONT
// chunk and grown by fonts added at run time. Slots are never removed: a deleted font leaves an
// empty slot (no font, no name).
//
// FONT chunk body: u32 count, then count u32 file offsets of entries (0: an empty slot). Every
// entry is checked against the file; a damaged entry refuses the chunk with a message naming
// the font slot and the fault.

#include <cstdint>

class CFontKZ;

void Font_Init();
// The chunk reader (DataFileChunkReader).
bool Font_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Plugs Font_LoadChunk into the tag table.
bool Font_RegisterChunkReader();
// Frees every font's texture and empties the table (shutdown).
void Font_FreeAll();

CFontKZ* Font_FindByIndex(int index);
bool Font_Exists(int index);
// The asset name, or "<undefined>".
const char* Font_GetName(int index);
int Font_GetCount();
// The first index whose slot holds a font of exactly that name, or -1.
int Font_FindByName(const char* name);
bool Font_Delete(int index);
// Puts a loaded font into a new slot named "__newfont%d"; -1 (and the font deleted) when it did
// not load.
int Font_AddLoaded(CFontKZ* font);

// font_add: a FreeType font in a new slot; -1 when it does not load.
int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last);
// A sprite font in a new slot: the map is the characters first, first + 1, ... one per frame
// (Font_AddSprite) or the UTF-8 text given; -1 when the sprite is missing or has no frames on
// pages.
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* map, bool proportional, int separation);
// Builds a sprite font and, when it loads, puts it in place of the font in the slot (whose name
// stays); false when the index is outside the table or the font does not load.
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const char* map, bool proportional, int separation);
