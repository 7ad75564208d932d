#pragma once
// The primitive batch: everything the engine draws goes through here. A drawing routine asks
// GR_AllocVerts for room for N vertices of a primitive type, texture and vertex format, writes
// them and returns; consecutive requests with the same type, texture and format pile up in one
// CPU buffer and reach the GPU as one draw when the batch is flushed. The flush copies the
// vertices into a ring of dynamic vertex buffers (write-discard for a buffer the GPU finished
// with in an earlier frame, write-no-overwrite when appending to the free tail of a buffer used
// this frame), binds the texture, picks the input layout and shaders and draws.
//
// The module also keeps the five transformation matrices (row vectors: point x world x view x
// projection) and creates the built-in shaders and the input layouts of the fixed vertex layouts.
// Main thread only.
//
// Render state is only requested between draws and reaches the device at a flush: a pending
// state change (CGPUState) flushes the batch before more vertices pile up, the state is applied
// after the vertices drawn under the old state, and the state manager binds its objects and
// constant buffers right before each draw. Script vertex formats and user shaders come in through
// the renderer's hook table (GR_Hooks.h).

#include <cstddef>
#include <cstdint>

#include "Backend/Device/Device.h"

struct GRTexture;

// Primitive types.
enum GRPrimitive : int32_t
{
    pr_pointlist = 1,
    pr_linelist = 2,
    pr_linestrip = 3,
    pr_trianglelist = 4,
    pr_trianglestrip = 5,
    pr_trianglefan = 6,
};

// A format value with this bit is the id of a script-made vertex format; any other value is the
// stride of a fixed layout: 16 (position, colour), 24 (texture coordinate, colour, position; every
// 2D quad) or 36 (position, normal, colour, texture coordinate).
constexpr uint32_t kGRUserFormatBit = 0x1000000;
// Usage-mask bits of the elements the built-in shaders read.
constexpr uint32_t kGRUsagePosition = 1u << 1;
constexpr uint32_t kGRUsageColour = 1u << 2;
constexpr uint32_t kGRUsageNormal = 1u << 3;
constexpr uint32_t kGRUsageTexCoord = 1u << 4;

constexpr uint32_t kGRMaxBatchVerts = 16384;
constexpr uint32_t kGRMaxBatchBytes = 0x90000; // 589824: the size of a ring buffer
// A single request of more bytes than this is refused (no batch is that large).
constexpr size_t kGRMaxRequestBytes = size_t(256) << 20;

// A vertex buffer of the ring, or the GPU side of a frozen vertex buffer.
constexpr uint32_t kGRNodeDynamic = 2;
struct GRVertexBufferNode
{
    GRVertexBufferNode* next;
    CDevBuffer* buffer;
    uint32_t format;
    uint32_t stride;
    uint32_t flags;     // kGRNodeDynamic
    uint32_t used;      // the next free byte
    uint32_t capacity;  // bytes
    uint64_t lastFrame; // the frame number of the last Map
};

// A script-made vertex format as the batch needs it.
struct GRUserFormatInfo
{
    uint32_t stride;
    uint32_t usageMask; // bit n set for usage code n (kGRUsage...)
    const DevInputElement* elements;
    uint32_t elementCount;
};

// The shaders of the current user shader, when one is set.
struct GRUserShaderBinding
{
    CDevShader* vertexShader;
    CDevShader* pixelShader;
    CDevInputLayout* layout; // for the format being drawn; null when none could be made
};

// The device the batch draws with (null: none). Set after device creation; before the device is
// destroyed, GR_FreeVertexResources and then GR_AttachDevice(nullptr, nullptr).
void GR_AttachDevice(CDevice* device, CDeviceContext* context);
CDevice* GR_GetDevice();
CDeviceContext* GR_GetContext();

// Room for `count` vertices at the end of the batch; the caller fills every byte of each before the
// next renderer call. Null (and nothing queued) for a format that is unknown or has no stride, or
// for a request beyond kGRMaxRequestBytes.
void* GR_AllocVerts(int32_t type, GRTexture* texture, uint32_t format, uint32_t count);

// Quads: four vertices each, the corners in the order top-left, top-right, bottom-right,
// bottom-left of the quad as drawn, drawn as the triangles (0, 1, 2) and (2, 3, 0) through a
// shared index buffer. Consecutive quad requests with the same texture and format join one
// batch of at most kGRMaxQuadBatchVerts vertices: small draws keep the software rasteriser's
// per-draw work (clipping among it) short. A quad batch never joins a triangle-list one.
constexpr int32_t kGRQuadBatch = 0x100; // the batch type of quads (not a primitive type)
constexpr uint32_t kGRMaxQuadBatchVerts = 4096;
constexpr uint32_t kGRMaxQuadsPerRequest = kGRMaxQuadBatchVerts / 4;
// Room for `quads` quads (4 x quads vertices); null as GR_AllocVerts, and for 0 quads or more
// than kGRMaxQuadsPerRequest.
void* GR_AllocQuads(GRTexture* texture, uint32_t format, uint32_t quads);
// Gives back the last `count` vertices of the batch (at most as many as it holds).
void GR_UnallocVerts(uint32_t count);
// Draws the pending vertices, if any, then applies the pending render state.
void GR_FlushBatch();
// Binds buffer, topology, input layout and shaders and draws `count` vertices from byte `offset`.
void GR_DrawPrimitive(int32_t type, uint32_t count, uint32_t offset, uint32_t format, CDevBuffer* buffer);
// Draws a frozen vertex buffer; 0 without a node, else 1.
int GR_DrawVertexBuffer(int32_t type, uint32_t count, uint32_t offset, uint32_t format, GRTexture* texture,
                        GRVertexBufferNode* node);

// A node and its buffer of count x stride bytes: dynamic (flags kGRNodeDynamic) or default usage.
// Null when the format has no stride or the buffer cannot be made. Free with
// GR_ReleaseVertexBufferNode and then GR_DeleteVertexBufferNode.
GRVertexBufferNode* GR_CreateVertexBufferNode(uint32_t format, uint32_t count, uint32_t flags);
// Copies min(bytes, capacity) bytes into a non-dynamic node's buffer (the rest becomes zero).
void GR_UploadVertexBufferNode(GRVertexBufferNode* node, const void* data, uint32_t bytes);
void GR_ReleaseVertexBufferNode(GRVertexBufferNode* node);
void GR_DeleteVertexBufferNode(GRVertexBufferNode* node);

// Once per frame at frame end, after the final flush: advances the frame number and closes the batch.
void GR_EndBatchFrame();
uint64_t GR_GetFrameNumber();

// Frees all batch resources, then makes the four shader pairs and the three fixed input layouts.
// Failures are reported on the debug console; what is missing stays absent and its draws are
// skipped.
void GR_CreateBuiltinShaders();
// Releases the ring, the layouts, the shaders and the layouts cached for user formats. The CPU
// buffer stays.
void GR_FreeVertexResources();
// A user format is being deleted: drops the input layouts cached for it.
void GR_ForgetUserFormat(uint32_t format);

bool GR_CanFreezePrimitive(int32_t type);
bool GR_CanDrawVertexBuffers();
bool VertexFormat_HasPositionColour(uint32_t usageMask);
uint32_t GR_GetMaxBatchVerts();
uint32_t GR_GetMaxBatchBytes();

// Matrices: slot 0 view, 1 projection, 2 world, 3 world-view, 4 world-view-projection.
enum GRMatrixSlot : int
{
    GRMatrix_View = 0,
    GRMatrix_Projection = 1,
    GRMatrix_World = 2,
    GRMatrix_WorldView = 3,
    GRMatrix_WorldViewProjection = 4,
};
// Nothing without a device. Flushes, copies the given matrices (null: kept) and recomputes the
// products.
void GR_SetMatrices(const float* world, const float* view, const float* projection);
// Slot 0, 1 or 2 (others ignored).
void GR_SetMatrix(int slot, const float matrix[16]);
// Slot 0 to 4; false (destination untouched) for any other slot.
bool GR_GetMatrix(int slot, float out[16]);
const float* GR_GetMatrixPointer(int slot);

// The z of 2D vertices written from now on: the depth clamped to -16000..16000 in a version-2
// runtime or in 3D mode, else 0.
void GR_SetDrawDepth(float depth);
float GR_GetDrawDepth();

// Counters for the debug overlay and the profiler.
struct GRBatchStats
{
    uint64_t allocations;   // this frame's requests
    uint64_t drawCalls;     // this frame's draws
    uint64_t frameVertices; // vertices drawn this frame
    uint64_t largestBatch;
    uint64_t largestFrame;
    uint64_t longestRingSearch;
    uint32_t ringNodes;
};
const GRBatchStats& GR_GetBatchStats();
// Frame start of the debug overlay: allocations and draw calls back to 0.
void GR_ResetFrameStats();
// The CPU buffer's size in bytes (it grows toward the largest batch).
size_t GR_GetBatchBufferSize();
