#pragma once
// The table of the ten best scores and their players' names, kept in "hiscore.dat" in the save
// area: read at start-up, written back at game end when it changed.
//
// "hiscore.dat", little-endian: the tag "HISC", the file's total length (u32), then ten entries
// best first, each the name's byte count (u32), the UTF-8 name, 0xF0 padding up to a multiple of
// four, and the score (s32).
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kHighscorePlaces = 10;

// Every place becomes "<nobody>" with score 0 (the changed flag stays).
void Highscore_Clear();
// Inserts the entry above the first lower score (an equal score ranks below); nothing when no
// score is lower.
void Highscore_Add(const char* name, int32_t score);
// Places 1 (best) to 10; outside them "" and 0.
const char* Highscore_GetName(int place);
int32_t Highscore_GetScore(int place);
// The 0-based rank of the last insertion, -1 before any.
int Highscore_LastPlace();
bool Highscore_Changed();

// The file's bytes for the table, and the reading of such bytes: a block without the tag, or
// shorter than its length field says, is ignored; every entry is read only as far as the block
// holds it; a name longer than 256 bytes stops the reading. Both clear the changed flag.
std::vector<uint8_t> Highscore_Encode();
void Highscore_Decode(const uint8_t* bytes, size_t size);

// "hiscore.dat" in the save area.
void Highscore_Load();
void Highscore_SaveIfChanged();

// highscore_clear, highscore_add, highscore_value, highscore_name and draw_highscore.
void Highscore_RegisterBuiltins();
