#pragma once
// Script vertex buffers: created, begun in a vertex format, written element by element, ended,
// optionally frozen into a GPU buffer, and submitted for drawing through the batch (frozen ones
// straight from their GPU buffer). Two writer sets: the checked one, and the release-mode one
// that keeps only the checks that protect memory (VertexBuffer_SelectWriters). Main thread only.

#include <cstddef>
#include <cstdint>

struct BufferVertexSource;
struct GRVertexBufferNode;

// Most bytes one vertex buffer may hold.
constexpr size_t kVertexBufferMaxBytes = size_t(256) << 20;

struct CVertexBuffer
{
    uint8_t* data = nullptr;        // absent after freezing
    size_t capacity = 0;            // bytes allocated
    size_t offset = 0;              // bytes of the whole vertices written (release mode: bytes written)
    uint32_t elementsWritten = 0;   // release mode: elements of the current vertex
    uint32_t elementsPerVertex = 0; // release mode
    uint32_t writtenMask = 0;       // checked writers: bits of the current vertex's elements
    int32_t vertexCount = 0;
    bool frozen = false;
    int64_t buildingFormat = -1;
    int64_t dataFormat = -1;
    GRVertexBufferNode* node = nullptr;
};

// A buffer of `size` bytes: its index, -1 when no memory is left.
int32_t VertexBuffer_Create(size_t size);
CVertexBuffer* VertexBuffer_FindByIndex(int32_t index);
void VertexBuffer_Delete(int32_t index);
// Every buffer freed (game end); the frozen GPU buffers released (graphics shutdown).
void VertexBuffer_FreeAll();
void VertexBuffer_ReleaseAllGPU();
// Draws a buffer: false (after the error) when it cannot be drawn.
bool VertexBuffer_Submit(int32_t index, int32_t type, int textureId);
// checked = false: the release-mode writers.
void VertexBuffer_SelectWriters(bool checked);

// What the buffer_*_vertex_buffer built-ins read of a buffer (the byte buffers' lookup): false
// for an index that names no buffer.
bool VertexBuffer_GetBufferSource(int32_t index, BufferVertexSource* out);
void VertexBuffer_RegisterBuiltins();
