#pragma once
// The buffer table: scripts and the rest of the engine name buffers by index. A new buffer takes
// the first free slot (32 slots at first, doubling when full); a freed index is reused by the
// next creation. Only the search for a free slot is locked ("Buffer_Alloc"); storing, lookups and
// deletion belong to the main thread (other threads are handed buffer pointers, not indices).
//
// Also here: the buffer services of the secure ds_map forms and the view of vertex buffers that
// the shell plugs in. The buffer_* built-ins over the table are Function/Function_Buffer.h.

#include <cstdint>

#include "Code/RValue.h"

class IBuffer;

// The first free slot, marked as taken; its index.
int32_t Buffer_AllocSlot();
// A new buffer of `size` bytes; the index, or -1 (reported) for a kind outside 0..4.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// A buffer over `bytes`: kind fast copies them (the caller keeps them), other kinds use them in
// place and free them when `owns` is set. The used size is the size; the position 0.
int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool owns, int32_t kind, int32_t alignment);
// The buffer at an index, or null for an index outside the table or a free slot.
IBuffer* Buffer_GetByIndex(int32_t index);
// Destroys the buffer and frees its slot, whatever its users count.
void Buffer_DeleteByIndex(int32_t index);
// Stores a new buffer (taken over) in the first free slot; its index.
int32_t Buffer_Add(IBuffer* buffer);
// IBuffer::WriteArray (u8) / IBuffer::Write on the buffer at an index; "Illegal Buffer Index %d"
// and -1 for a bad index.
int32_t Buffer_WriteArrayByIndex(int32_t index, const uint8_t* bytes, int32_t length);
int32_t Buffer_WriteByIndex(int32_t index, int32_t type, const RValue* value);
// The number of live buffers.
int32_t Buffer_CountLive();
// The number of slots of the table (0 before the first buffer).
int32_t Buffer_TableCapacity();
// Destroys every buffer (game end).
void Buffer_FreeAll();

// ---- Services offered ------------------------------------------------------------------------------

// The secure ds_map forms' writing and reading of a buffer, for DS_SetBufferServices.
struct DsBufferServices;
const DsBufferServices* Buffer_GetDsServices();

// ---- Vertex buffers --------------------------------------------------------------------------------

// What the buffer built-ins need of a vertex buffer: its bytes, vertex count, whether it is frozen,
// whether it has a format and the format's stride in bytes (0 when the format cannot be found).
struct BufferVertexSource
{
    const uint8_t* data;
    int32_t vertexCount;
    bool frozen;
    bool hasFormat;
    int32_t stride;
};
// Plugged in by the shell from the vertex buffer module: fills `out` and answers true when the
// vertex buffer exists. Without it no vertex buffer exists.
using BufferVertexLookupFn = bool (*)(int32_t vertexBuffer, BufferVertexSource* out);
void Buffer_SetVertexBufferLookup(BufferVertexLookupFn lookup);
// The vertex buffer through the lookup: fills `out` (cleared first) and answers whether it exists.
bool Buffer_FindVertexBuffer(int32_t vertexBuffer, BufferVertexSource* out);
