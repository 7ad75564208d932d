#pragma once
// The language tables of the data file's LANG chunk: E entry names and, for each of L languages,
// its name, a second text and one string per entry. The texts point into the data file's image
// and live as long as it. The current language is 0 once tables are read, -1 without tables.
//
// LANG chunk body (u32 little-endian; text offsets count from the start of the data file):
//   +0 (not read), +4 language count L, +8 entry count E, +12 E text offsets (entry names), then
//   L records of 2 + E text offsets: the language's name, its second text, its E strings.

#include <cstdint>

// The chunk reader. A chunk without language or entry keeps no tables. Every count, offset and
// text is checked against the chunk and the image: a damaged chunk keeps no tables, says why on
// the debug console and answers false.
bool Language_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Registers the reader for "LANG" (a damaged chunk costs the tables, not the game).
bool Language_RegisterChunkReader();
void Language_Free();

int32_t Language_GetCount();
int32_t Language_GetEntryCount();
int32_t Language_GetCurrent();
// Null outside the tables.
const char* Language_GetEntryName(int32_t entry);
const char* Language_GetName(int32_t language);
const char* Language_GetSecondText(int32_t language);
const char* Language_GetString(int32_t language, int32_t entry);
