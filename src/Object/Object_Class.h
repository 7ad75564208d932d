#pragma once
// The object table as the data file fills it: the OBJT chunk, the parent links, the merge of
// ancestors' events into every object's map, and the internal object made at load.
//
// OBJT body (little-endian; offsets from the start of the data file):
//   u32 count N, N x u32 entry offset (0: that object index stays empty)
// entry: +0 name, +4 sprite, +8 visible, +12 solid, +16 depth, +20 persistent, +24 parent,
//   +28 mask; data version 6 and later: +32 uses physics, +36 sensor, +40 shape, +44 density,
//   +48 restitution, +52 group, +56 linear damping, +60 angular damping, +64 point count;
//   version 9 and later also +68 friction, +72 awake, +76 kinematic; then the points {f32 x,
//   f32 y}; then the event lists (at +32 before version 6): u32 T, T x u32 list offset; list t
//   holds the events of type t: u32 E, E x u32 event offset; event: i32 sub-number, u32 action
//   count, action offsets; the first action's i32 at +32 is the code index.

#include <cstdint>

#include "Instance/ObjectDef.h"

// Bit 31 of stored sprite indices whose bits 28-30 are clear (a marker, not part of the index).
extern uint32_t g_ObjectSpriteMarker;

// Empties the table (before the chunks are read).
void Object_InitTable();
// The OBJT reader over the data file's version (g_DataFile.dataVersion).
bool Object_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// The same for an explicit data version. Every offset and count is checked and a parent cycle
// is refused: a damaged chunk is reported on the debug console, leaves the table empty and
// answers false.
bool Object_ReadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize,
                      int32_t dataVersion);
// Registers the reader for "OBJT" (with Object_InitTable and Object_FreeAll).
bool Object_RegisterChunkReader();
// Logs the object count; always true.
bool Object_Prepare();

// Links every object to its parent (parent indices 0..99999 naming an object), then merges the
// events. False, with nothing merged, when the parents form a cycle (the parent links are then
// undone).
bool Object_LinkParents();
// A new empty object at the next index named "__ZVInternalObject__<index>"; its index, or -1.
int32_t Object_CreateInternal();
int32_t Object_GetInternalIndex();
int32_t Object_GetCount();
// The lowest index whose object's name equals the text byte for byte, or -1.
int32_t Object_FindByName(const char* name);
// Removes the object from the table and destroys it; false when there is none.
bool Object_Delete(int32_t index);
// Empties both instance lists of every definition.
void Object_EmptyInstanceLists();
