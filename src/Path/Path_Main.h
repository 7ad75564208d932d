#pragma once
// The path table: every path of the game by index (its slot; empty slots allowed), with a name
// per slot. Filled from the data file's PATH chunk; path_add, path_duplicate and path_assign add
// paths at run time, path_delete empties slots. These are the engine functions behind the
// path_* built-ins. Main thread only.
//
// PATH chunk body (little-endian, offsets from the start of the data file):
//   u32 count, count x u32 entry offset (0: empty slot)
// entry: u32 name offset, s32 kind (1 smooth, else straight), s32 closed (non-zero), s32
// precision, s32 point count n, then n x {f32 x, f32 y, f32 speed}.

#include <cstdint>

class CPath;

// Reads the PATH chunk `body` of `length` bytes; entry and name offsets are taken in the file
// image of `imageSize` bytes. Every count and offset is checked before the table changes: a
// damaged chunk is reported on the debug console, leaves the table as it was and answers false.
// The precision is kept as stored; smoothing uses it clamped to 0..8.
bool Path_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Registers the reader (and Path_Init / Path_FreeAll) for the "PATH" chunk of the data file.
bool Path_RegisterChunkReader();

// Appends an empty path named "__newpath<index>"; returns its index, or -1 when no memory.
int Path_Add();
// A new path assigned from `index`; its index, or -1 when the source does not exist.
int Path_Duplicate(int index);
// Assigns the source path to the target slot (an empty target slot gets a new path). False when
// the source does not exist, the target index is out of range, or they are the same (which also
// reports the run-time error "ERROR: Can not assign a path to itself!").
bool Path_Assign(int target, int source);
// Frees the path and its name and empties the slot; false when there is none.
bool Path_Delete(int index);

bool Path_Exists(int index);
// The path, or null for an index out of range or an empty slot.
CPath* Path_FindByIndex(int index);
// The first existing slot whose name is exactly `name`; -1 when none.
int Path_FindByName(const char* name);
// The name, or "<undefined>" for a missing path.
const char* Path_GetName(int index);
// The number of slots, and of slots holding a path.
int Path_GetCount();
int Path_CountExisting();

// Frees every path and name and empties the table.
void Path_FreeAll();
// Empties the table without freeing (start of a data-file load, after Path_FreeAll).
void Path_Init();
