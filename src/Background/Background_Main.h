#pragma once
// The background table: backgrounds (tile sets) by index with their names, filled from the data
// file's BGND chunk. Backgrounds are neither added nor removed while the game runs.
//
// BGND chunk body: u32 count, then count u32 file offsets of entries (0: an empty slot). A
// damaged entry (see Background_Class.h) refuses the chunk with a message naming the slot.
//
// While a game is loaded the table answers the rooms' questions about backgrounds and tile sets:
// the old-style backgrounds and legacy tiles of the room drawing, the tilemaps' drawing and
// animation, and the size of stretched old-style backgrounds.
//
// Main thread only.

#include <cstdint>

class CBackground;

// Empties the table (start of the chunk pass) and installs the rooms' background services.
void Background_Init();
// The chunk reader (DataFileChunkReader).
bool Background_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Plugs the reader into the tag table.
bool Background_RegisterChunkReader();
// After graphics start: every background's texture and page entry, in index order.
void Background_InitTextures();
// Shutdown: frees every name, texture and background and empties the table.
void Background_FreeAll();

CBackground* Background_FindByIndex(int32_t index);
bool Background_Exists(int32_t index);
// The name, or "<undefined>".
const char* Background_GetName(int32_t index);
int32_t Background_GetCount();
// The first slot whose name is exactly the text, or -1.
int32_t Background_FindByName(const char* name);
