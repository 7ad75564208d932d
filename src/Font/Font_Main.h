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
