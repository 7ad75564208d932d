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
struct CLayer;
struct CLayerTilemapElement;
struct GRRect;

// What the rooms ask of the table, which the shell plugs into the rooms, the layers and the room
// drawing: a background's width and height (0 for a missing one), a tileset's frames per tile
// and frame time (false for a missing one), whether a background exists, the old-style
// backgrounds and legacy tiles, and the tilemaps. With no game loaded no background exists.
struct BackgroundServices
{
    int32_t (*width)(int32_t background);
    int32_t (*height)(int32_t background);
    bool (*tilesetAnimation)(int32_t tileset, int32_t* framesPerTile, int64_t* frameTime);
    bool (*exists)(int32_t background);
    void (*drawTiled)(int32_t background, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                      float left, float top, float width, float height, uint32_t colour, float alpha);
    void (*drawPart)(int32_t background, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, uint32_t colour, float alpha);
    void (*drawTilemap)(const GRRect& visible, CLayer* layer, CLayerTilemapElement* tilemap);
};
const BackgroundServices& Background_GetServices();

// Empties the table (start of the chunk pass).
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
