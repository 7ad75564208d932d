/*
 * Turns vertex requests into GPU draws and keeps the buffers, shaders, layouts and matrices this
 * takes. A request joins the open batch in s_batch, or flushes it and opens a new one; the flush
 * picks a ring buffer, copies the vertices, binds the texture, draws, closes the batch and applies
 * waiting render state. Ring reuse compares frame numbers, so GR_EndBatchFrame has to run after
 * each frame's last flush. A device must be attached before the shaders are made and still be
 * attached when the resources are freed. Matrix setters flush first, so queued vertices keep the
 * matrices they were queued under.
 */
#include "Graphics_API/VertexBuilder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Base/Console.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/Shaders_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Matrix.h"

namespace {

// The CPU buffer's first size: small batches join from the first frame on.
constexpr size_t kMinBatchBytes = 64 * 1024;

// The open batch. The key (type, texture, format) decides whether a request may join; buffer and
// size outlive the batch, so the memory is reused by the next one.
struct Batch
{
    int32_t type = -1; // -1: no batch open
    GRTexture* texture = nullptr;
    uint32_t format = 0;
    uint32_t stride = 0;
    // Vertices handed out so far, whether or not the caller has written them yet.
    uint32_t count = 0;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    uint32_t capacity = 0; // vertices: size / stride
    // The next request must not join, even with an equal key: set for strips and fans, and by
    // CloseBatch.
    bool mustFlush = false;
    bool flushing = false; // a flush is drawing: nested flushes (texture binding) do nothing
};

// One cached input layout, found by its format value.
struct UserLayout
{
    uint32_t format;
    CDevInputLayout* layout;
};

// Everything made from the device. Ring nodes hang on head and tail; nodes made for frozen buffers
// are not linked here and belong to whoever created them.
struct Resources
{
    CDevice* device = nullptr;
    CDeviceContext* context = nullptr;
    GRVertexBufferNode* head = nullptr;
    GRVertexBufferNode* tail = nullptr;
    // The node the latest flush wrote to, where the next flush tries to append first.
    GRVertexBufferNode* current = nullptr;
    CDevShader* vertexShaders[kGRBuiltinPairCount] = {};
    CDevShader* pixelShaders[kGRBuiltinPairCount] = {};
    CDevShader* plainTexturedVertexShader = nullptr; // textured draws without alpha test or fog
    CDevShader* plainTexturedPixelShader = nullptr;
    CDevInputLayout* layout16 = nullptr;
    CDevInputLayout* layout24 = nullptr;
    CDevInputLayout* layout36 = nullptr;
    // One cache per shader pair, because a layout is created against that pair's vertex shader.
    std::vector<UserLayout> userLayouts[kGRBuiltinPairCount];
    // The quads' triangles: 0 1 2 2 3 0, then the same 4 vertices further, for a whole batch.
    CDevBuffer* quadIndices = nullptr;
};

Batch s_batch;
Resources s_res;

void DrawPrimitive(int32_t type, uint32_t count, uint32_t offset, uint32_t format, CDevBuffer* buffer,
                   CDevBuffer* indices);
GRBatchStats s_stats{};
// Compared with a node's lastFrame: a buffer mapped in frame 5 may be refilled from its start once
// this reads 6.
uint64_t s_frame = 0;
// Indexed by GRMatrixSlot. View, projection and world are stored as given; the last two are
// products, recomputed on each change. All are zero until first set.
float s_matrices[5][16] = {};
float s_drawDepth = 0.0f;

// ---- the render state and the outside seams ----

// Requested render state not yet applied: the next allocation flushes first.
bool StateDirty() { return g_GPUState.GetAnyDirty() != 0; }
void ApplyState() { g_GPUState.Apply(); }
bool LightingEnabled() { return g_ShadowLightingEnable; }

// The batch's texture goes to the base-texture stage (a user shader may name another); none binds
// the white texture.
void BindBaseTexture(GRTexture* texture)
{
    const int stage = g_GRHooks.baseTextureStage != nullptr ? g_GRHooks.baseTextureStage() : 0;
    GR_SetTexture(stage, texture);
}

// The info is cleared first, so without a hook the caller sees zeros and null rather than
// uninitialised fields.
bool FindUserFormat(uint32_t format, GRUserFormatInfo* info)
{
    *info = GRUserFormatInfo{};
    return g_GRHooks.findUserFormat != nullptr && g_GRHooks.findUserFormat(format, info);
}

// The stride of a format value; 0 for an unknown user format id or a value without a stride
// (reported on the debug console).
uint32_t ResolveStride(uint32_t format)
{
    // A fixed format is its own stride, so 24 gives 24. Other values without the user bit, such as
    // 20, pass here too but find no input layout in DrawPrimitive.
    uint32_t stride = format;
    if ((format & kGRUserFormatBit) != 0) {
        GRUserFormatInfo info;
        stride = FindUserFormat(format, &info) ? info.stride : 0;
    }
    if (stride == 0)
        g_DebugConsole->Output("Invalid vertex format: 0x%x\n", format);
    return stride;
}

// Type -1 matches no primitive type, so the next request opens a new batch. The CPU buffer and its
// size stay.
void CloseBatch()
{
    s_batch.type = -1;
    s_batch.mustFlush = true;
    s_batch.count = 0;
}

// ---- the ring ----

GRVertexBufferNode* NewNode(uint32_t format, uint32_t stride, uint32_t bytes, uint32_t flags)
{
    if (s_res.device == nullptr)
        return nullptr;
    // Dynamic buffers are filled through Map by the flush, default ones by
    // GR_UploadVertexBufferNode.
    const DevBufferDesc desc{bytes, (flags & kGRNodeDynamic) != 0 ? DevUsage::Dynamic : DevUsage::Default,
                             DevBind_VertexBuffer};
    CDevBuffer* buffer = s_res.device->CreateBuffer(desc, nullptr);
    if (buffer == nullptr) {
        g_DebugConsole->Output("Vertex buffer of %u bytes could not be made: %s\n", bytes, Backend_GetError());
        return nullptr;
    }
    auto* node = static_cast<GRVertexBufferNode*>(MM_ALLOC(sizeof(GRVertexBufferNode), true));
    if (node == nullptr) {
        // No node exists to hold the buffer, so it would leak if it were not destroyed here.
        s_res.device->Destroy(buffer);
        return nullptr;
    }
    *node = GRVertexBufferNode{nullptr, buffer, format, stride, flags, 0, bytes, 0};
    return node;
}

// A ring node with room for `bytes` more, or a new one; null when none can be made.
GRVertexBufferNode* ChooseNode(uint32_t bytes)
{
    // Three attempts in order: append to the current node, refill an older one, make a new one.
    // The caller reads the outcome from node->used: above 0 means append, 0 means start afresh.
    GRVertexBufferNode* current = s_res.current;
    const uint32_t stride = s_batch.stride;
    if (current != nullptr) {
        // Append after this frame's data, at a whole number of strides.
        const uint64_t used = (uint64_t(current->used) + stride - 1) / stride * stride;
        if (used + bytes <= current->capacity) {
            // The rounded position is stored because the flush uses it as the write offset. With
            // 100 bytes used and a stride of 24 it becomes 120, vertex 5, which lets indexed draws
            // address the data by whole vertices.
            current->used = uint32_t(used);
            return current;
        }
        // Walk on from the next node, wrapping, back to this one: the first buffer large enough
        // that the GPU finished with in an earlier frame is refilled from its start.
        uint64_t steps = 0;
        GRVertexBufferNode* node = current;
        // The current node is tested last, so a ring of one buffer can still be refilled in a
        // later frame. If every node is too small or was used this frame, the loop ends back at
        // the current one and a new node follows.
        do {
            node = node->next != nullptr ? node->next : s_res.head;
            ++steps;
            if (node->capacity >= bytes && node->lastFrame < s_frame) {
                s_stats.longestRingSearch = std::max(s_stats.longestRingSearch, steps);
                node->used = 0;
                s_res.current = node;
                return node;
            }
        } while (node != current);
        s_stats.longestRingSearch = std::max(s_stats.longestRingSearch, steps);
    }
    // A request larger than a ring buffer gets a buffer of its own size.
    const uint32_t vertices = std::max(bytes, kGRMaxBatchBytes) / stride;
    // The size is cut to whole vertices: a stride of 36 gives 16384 vertices and exactly 589824
    // bytes, a stride of 20 gives 29491 vertices and 589820 bytes. The request is itself a whole
    // number of strides, so it still fits.
    GRVertexBufferNode* node = NewNode(s_batch.format, stride, vertices * stride, kGRNodeDynamic);
    if (node == nullptr)
        return nullptr;
    // New nodes go to the tail, not behind the current one; the search wraps at the tail, so it
    // reaches them all the same.
    if (s_res.tail != nullptr)
        s_res.tail->next = node;
    else
        s_res.head = node;
    s_res.tail = node;
    s_res.current = node;
    ++s_stats.ringNodes;
    return node;
}

// ---- shader choice ----

GRBuiltinPair PairForUsage(uint32_t mask, bool* ok)
{
    // The richest pair whose inputs the format has; elements it does not read are ignored.
    *ok = (mask & (kGRUsagePosition | kGRUsageColour)) == (kGRUsagePosition | kGRUsageColour);
    // Position, colour and texture coordinate give mask 22 and the textured pair; adding a normal
    // gives 30 and a 3D pair. A pair is returned even when ok is false, so callers must test ok
    // before using it.
    if ((mask & kGRUsageTexCoord) != 0 && (mask & kGRUsageNormal) != 0)
        return LightingEnabled() ? GRBuiltinPair::Lit3D : GRBuiltinPair::Unlit3D;
    if ((mask & kGRUsageTexCoord) != 0)
        return GRBuiltinPair::Textured;
    return GRBuiltinPair::Colour;
}

// Looks the format up in the pair's cache and creates the layout on a miss. Failures are not
// cached, so each later draw in that format tries again. An entry lives until GR_ForgetUserFormat
// or GR_FreeVertexResources.
CDevInputLayout* UserFormatLayout(GRBuiltinPair pair, uint32_t format)
{
    auto& cache = s_res.userLayouts[static_cast<int>(pair)];
    for (const UserLayout& entry : cache)
        if (entry.format == format)
            return entry.layout;
    GRUserFormatInfo info;
    CDevShader* shader = s_res.vertexShaders[static_cast<int>(pair)];
    if (!FindUserFormat(format, &info) || shader == nullptr || s_res.device == nullptr || info.elements == nullptr)
        return nullptr;
    CDevInputLayout* layout = s_res.device->CreateInputLayout(info.elements, info.elementCount, shader);
    if (layout == nullptr) {
        g_DebugConsole->Output("Input layout for vertex format 0x%x could not be made: %s\n", format,
                               Backend_GetError());
        return nullptr;
    }
    cache.push_back(UserLayout{format, layout});
    return layout;
}

// Fans and quads must be turned into triangle lists before this point: any value without a case,
// pr_trianglefan included, comes out as points.
DevTopology Topology(int32_t type)
{
    switch (type) {
    case pr_linelist: return DevTopology::LineList;
    case pr_linestrip: return DevTopology::LineStrip;
    case pr_trianglelist: return DevTopology::TriangleList;
    case pr_trianglestrip: return DevTopology::TriangleStrip;
    default: return DevTopology::PointList;
    }
}

// Pass false when just the projection changed: the stored world-view product is then still right
// and is reused. World-view must be computed first, since the second product reads it.
void RecomputeProducts(bool worldView)
{
    if (worldView)
        Matrix_Multiply(s_matrices[GRMatrix_WorldView], s_matrices[GRMatrix_World], s_matrices[GRMatrix_View]);
    Matrix_Multiply(s_matrices[GRMatrix_WorldViewProjection], s_matrices[GRMatrix_WorldView],
                    s_matrices[GRMatrix_Projection]);
}

// Passes the new matrices on to both kinds of shader: user shaders through the hook, built-in ones
// through the state manager's inputs. The dirty bit must be set, or the next draw would not know
// that the inputs changed.
void MatricesChanged()
{
    if (g_GRHooks.uploadUserMatrices != nullptr)
        g_GRHooks.uploadUserMatrices(s_matrices);
    // The built-in shaders' constant buffer takes world, world-view and projection at the next draw.
    StateManagerInputs& inputs = g_StateManager.inputs;
    std::memcpy(inputs.world, s_matrices[GRMatrix_World], sizeof inputs.world);
    std::memcpy(inputs.worldView, s_matrices[GRMatrix_WorldView], sizeof inputs.worldView);
    std::memcpy(inputs.projection, s_matrices[GRMatrix_Projection], sizeof inputs.projection);
    g_StateManager.dirty |= kSMDirty_Matrices;
    // The world culling rectangle follows the world matrix.
    GR_SetViewsDirty();
}

} // namespace

// Just stores the pointers. Objects made from an earlier device are not released here.
void GR_AttachDevice(CDevice* device, CDeviceContext* context)
{
    s_res.device = device;
    s_res.context = context;
}

CDevice* GR_GetDevice() { return s_res.device; }

CDeviceContext* GR_GetContext() { return s_res.context; }

namespace {

// Returns where the caller writes its vertices. The pointer goes stale at the next request or
// flush, which may reuse or reallocate the buffer. A format or size refused here leaves the open
// batch as it was, because both checks come before the flush.
void* AllocBatchVerts(int32_t type, GRTexture* texture, uint32_t format, uint32_t count)
{
    ++s_stats.allocations;
    const bool same = type == s_batch.type && texture == s_batch.texture && format == s_batch.format;
    // The sum is taken in 64 bits, so a huge count cannot wrap round and appear to fit.
    if (!same || s_batch.mustFlush || StateDirty() || uint64_t(s_batch.count) + count > s_batch.capacity) {
        // An equal key means the batch is open, so its stride is already known and no lookup is
        // needed.
        const uint32_t stride = same ? s_batch.stride : ResolveStride(format);
        if (stride == 0)
            return nullptr;
        if (size_t(count) * stride > kGRMaxRequestBytes) {
            g_DebugConsole->Output("Vertex request of %u vertices of %u bytes refused\n", count, stride);
            return nullptr;
        }
        // Read before the flush, which sets the count back to 0.
        const uint32_t pending = s_batch.count;
        const bool overflowed = uint64_t(pending) + count > s_batch.capacity;
        // Must come before the new key is stored: the flush draws the old vertices with the type,
        // texture, format and stride still in s_batch.
        GR_FlushBatch();

        s_batch.type = type;
        s_batch.texture = texture;
        s_batch.format = format;
        s_batch.stride = stride;
        // Strips and fans cannot be joined: such a batch holds exactly one request.
        s_batch.mustFlush = type == pr_linestrip || type == pr_trianglestrip || type == pr_trianglefan;
        s_batch.capacity = uint32_t(s_batch.size / stride);

        // Grow toward the largest batch the game makes (up to kGRMaxBatchVerts), while a single
        // larger request is still served.
        size_t reserve = overflowed ? pending : 0;
        // Past 16384 vertices the pending amount is left out, and the buffer has to hold this
        // request alone.
        if (reserve + count > kGRMaxBatchVerts)
            reserve = 0;
        const size_t bytes = (reserve + count) * stride;
        if (bytes > s_batch.size) {
            // Example: 65536 bytes at stride 24 hold 2730 vertices. With 2700 pending, a request
            // for 60 overflows; 2760 vertices need 66240 bytes, so the buffer doubles to 131072
            // and the next such run fits in one batch.
            const size_t size = std::max(std::bit_ceil(bytes), kMinBatchBytes);
            MM_FREE(s_batch.buffer); // the batch is empty: nothing to keep
            s_batch.buffer = static_cast<uint8_t*>(MM_ALLOC(size, false));
            s_batch.size = s_batch.buffer != nullptr ? size : 0;
            s_batch.capacity = uint32_t(s_batch.size / stride);
            if (s_batch.buffer == nullptr) {
                // With size 0 and no open batch, the next request allocates again instead of
                // writing through a null buffer.
                CloseBatch();
                return nullptr;
            }
        }
        // Keeps each vertex of a quad batch within reach of the shared index buffer, whose highest
        // index is 4095. It comes last because the growth above recomputes the capacity.
        if (type == kGRQuadBatch)
            s_batch.capacity = std::min(s_batch.capacity, kGRMaxQuadBatchVerts);
    }
    uint8_t* vertices = s_batch.buffer + size_t(s_batch.stride) * s_batch.count;
    s_batch.count += count;
    return vertices;
}

// The shared index buffer of quad batches, made on first use; null without a device.
CDevBuffer* QuadIndices()
{
    // A failed creation leaves the pointer null, so the next quad flush tries again.
    if (s_res.quadIndices != nullptr || s_res.device == nullptr)
        return s_res.quadIndices;
    static_assert(kGRMaxQuadBatchVerts <= 65536, "quad indices are 16-bit");
    std::vector<uint16_t> indices(size_t(kGRMaxQuadsPerRequest) * 6);
    // Quad 1 gets 4 5 6 6 7 4; the last quad, 1023, starts at 4092. The indices count from 0 for
    // each batch, and the draw adds the batch's place in the ring buffer as base vertex.
    for (uint32_t quad = 0; quad < kGRMaxQuadsPerRequest; ++quad) {
        const uint16_t first = uint16_t(quad * 4);
        const uint16_t pattern[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i)
            indices[size_t(quad) * 6 + size_t(i)] = uint16_t(first + pattern[i]);
    }
    const DevBufferDesc desc{uint32_t(indices.size() * sizeof(uint16_t)), DevUsage::Immutable, DevBind_IndexBuffer};
    s_res.quadIndices = s_res.device->CreateBuffer(desc, indices.data());
    if (s_res.quadIndices == nullptr)
        g_DebugConsole->Output("Quad index buffer could not be made: %s\n", Backend_GetError());
    return s_res.quadIndices;
}

} // namespace

void* GR_AllocVerts(int32_t type, GRTexture* texture, uint32_t format, uint32_t count)
{
    return AllocBatchVerts(type, texture, format, count);
}

void* GR_AllocQuads(GRTexture* texture, uint32_t format, uint32_t quads)
{
    // 1024 quads are 4096 vertices, exactly a full quad batch, so an accepted request fits an
    // empty one.
    if (quads == 0 || quads > kGRMaxQuadsPerRequest)
        return nullptr;
    return AllocBatchVerts(kGRQuadBatch, texture, format, quads * 4);
}

// Call it before anything flushes, as drawn vertices cannot be taken back. A batch emptied this
// way stays open and draws nothing.
void GR_UnallocVerts(uint32_t count) { s_batch.count -= std::min(count, s_batch.count); }

void GR_FlushBatch()
{
    // Binding the texture below can lead back here; without this guard the same vertices would be
    // drawn again.
    if (s_batch.flushing)
        return;
    if (s_batch.type == -1) {
        ApplyState();
        return;
    }
    s_batch.flushing = true;
    s_stats.largestBatch = std::max<uint64_t>(s_stats.largestBatch, s_batch.count);

    // Fans become triangle lists (0, i, i + 1); a fan of fewer than three vertices draws nothing.
    // Quads are indexed triangle lists.
    const bool fan = s_batch.type == pr_trianglefan;
    const bool quads = s_batch.type == kGRQuadBatch;
    const int32_t drawType = fan || quads ? pr_trianglelist : s_batch.type;
    // A fan of 5 vertices becomes 3 triangles, so 9 vertices. Quads keep 4 vertices each here;
    // their 6 indices are counted at the draw.
    const uint32_t drawCount = fan ? (s_batch.count >= 3 ? (s_batch.count - 2) * 3 : 0) : s_batch.count;
    const uint32_t stride = s_batch.stride;
    const uint32_t bytes = drawCount * stride;

    GRVertexBufferNode* node = nullptr;
    if (drawCount > 0 && s_res.context != nullptr)
        node = ChooseNode(bytes);
    DevMapped mapped{};
    if (node != nullptr) {
        // Appending promises not to touch bytes the GPU may still be reading, while discarding
        // lets the driver supply fresh memory. Swapping the two would corrupt earlier draws or
        // lose their data.
        const DevMap mode = node->used > 0 ? DevMap::WriteNoOverwrite : DevMap::WriteDiscard;
        node->lastFrame = s_frame;
        if (!s_res.context->Map(node->buffer, mode, &mapped) || mapped.data == nullptr) {
            g_DebugConsole->Output("Vertex buffer could not be mapped: %s\n", Backend_GetError());
            // The batch is still closed below, so its vertices are dropped rather than tried
            // again.
            node = nullptr;
        }
    }
    if (node != nullptr) {
        uint8_t* out = static_cast<uint8_t*>(mapped.data) + node->used;
        if (fan) {
            const uint8_t* first = s_batch.buffer;
            for (uint32_t i = 1; i + 1 < s_batch.count; ++i) {
                std::memcpy(out, first, stride);
                // Copies vertices i and i + 1 at once, as they are neighbours in the source. For 5
                // vertices i runs from 1 to 3, giving (0, 1, 2), (0, 2, 3) and (0, 3, 4).
                std::memcpy(out + stride, first + size_t(i) * stride, size_t(stride) * 2);
                out += size_t(stride) * 3;
            }
        } else {
            std::memcpy(out, s_batch.buffer, bytes);
        }
        s_res.context->Unmap(node->buffer);

        BindBaseTexture(s_batch.texture);
        const uint32_t offset = node->used;
        if (quads) {
            // Without the index buffer (the device refused it) the quads are not drawn.
            if (CDevBuffer* indices = QuadIndices())
                DrawPrimitive(drawType, drawCount / 4 * 6, offset, s_batch.format, node->buffer, indices);
        } else
            GR_DrawPrimitive(drawType, drawCount, offset, s_batch.format, node->buffer);
        // Moves past this batch, so the next flush of the frame appends behind it.
        node->used = offset + bytes;
        s_stats.frameVertices += drawCount;
        ++s_stats.drawCalls;
    }

    // Closing must precede the final ApplyState, so that a flush started from there finds no batch
    // and cannot draw these vertices twice.
    CloseBatch();
    s_batch.flushing = false;
    // State requested while the batch was open reaches the device only now, after the vertices
    // drawn under the old state.
    ApplyState();
}

// Neither flushes the batch nor binds a texture; a caller from outside has to do both first, as
// GR_DrawVertexBuffer does.
void GR_DrawPrimitive(int32_t type, uint32_t count, uint32_t offset, uint32_t format, CDevBuffer* buffer)
{
    DrawPrimitive(type, count, offset, format, buffer, nullptr);
}

namespace {

// Binds and draws `count` vertices from byte `offset` of the buffer, or with `indices`, `count`
// indices of it over the vertices from `offset` on.
void DrawPrimitive(int32_t type, uint32_t count, uint32_t offset, uint32_t format, CDevBuffer* buffer,
                   CDevBuffer* indices)
{
    CDeviceContext* context = s_res.context;
    if (context == nullptr || count == 0)
        return;
    uint32_t stride = ResolveStride(format);

    CDevShader* vertexShader = nullptr;
    CDevShader* pixelShader = nullptr;
    CDevInputLayout* layout = nullptr;
    GRUserShaderBinding user{};
    // The format is passed along because the user shader's layout has to match the vertices about
    // to be drawn. A null layout is caught below and the draw is skipped.
    const bool userShader = g_GRHooks.userShader != nullptr && g_GRHooks.userShader(format, &user);
    if (userShader) {
        vertexShader = user.vertexShader;
        pixelShader = user.pixelShader;
        layout = user.layout;
    } else {
        GRBuiltinPair pair = GRBuiltinPair::Colour;
        if ((format & kGRUserFormatBit) != 0) {
            GRUserFormatInfo info;
            bool usable = false;
            // A format lacking position or colour stays unusable, so its layout remains null and
            // nothing is drawn.
            if (stride != 0 && FindUserFormat(format, &info))
                pair = PairForUsage(info.usageMask, &usable);
            if (usable)
                layout = UserFormatLayout(pair, format);
        } else if (format == 16) {
            layout = s_res.layout16;
        } else if (format == 24) {
            pair = GRBuiltinPair::Textured;
            layout = s_res.layout24;
        } else if (format == 36) {
            pair = LightingEnabled() ? GRBuiltinPair::Lit3D : GRBuiltinPair::Unlit3D;
            layout = s_res.layout36;
        }
        vertexShader = s_res.vertexShaders[static_cast<int>(pair)];
        pixelShader = s_res.pixelShaders[static_cast<int>(pair)];
        // With alpha test and fog both off, the plain shaders replace the textured pair. The
        // layout stays the one made for the textured vertex shader, so the plain one must take the
        // same inputs.
        if (pair == GRBuiltinPair::Textured && !g_StateShadow.alphaTestEnable && !g_StateShadow.fogEnable &&
            s_res.plainTexturedVertexShader != nullptr && s_res.plainTexturedPixelShader != nullptr) {
            vertexShader = s_res.plainTexturedVertexShader;
            pixelShader = s_res.plainTexturedPixelShader;
        }
    }
    if (layout == nullptr || stride == 0) {
        g_DebugConsole->Output("%s", "Draw failed due to invalid input layout\n");
        return;
    }

    // Indexed draws keep the buffer bound at its start and reach the vertices by base vertex.
    const uint32_t bufferOffset = indices != nullptr ? 0 : offset;
    context->SetVertexBuffers(0, 1, &buffer, &stride, &bufferOffset);
    context->SetPrimitiveTopology(Topology(type));
    context->SetInputLayout(layout);
    context->SetVertexShader(vertexShader);
    context->SetPixelShader(pixelShader);
    // Comes after the shaders are set and right before the draw. The argument tells the state
    // manager whether a built-in pair is in use.
    StateManager_Flush(!userShader);
    if (indices != nullptr) {
        context->SetIndexBuffer(indices, DevFormat::R16_UInt, 0);
        // The division is exact because ChooseNode aligned the offset: byte 120 at stride 24 is
        // base vertex 5.
        context->DrawIndexed(count, 0, int32_t(offset / stride));
    } else
        context->Draw(count, 0);
}

} // namespace

int GR_DrawVertexBuffer(int32_t type, uint32_t count, uint32_t offset, uint32_t format, GRTexture* texture,
                        GRVertexBufferNode* node)
{
    if (node == nullptr)
        return 0;
    // Earlier batched vertices must reach the GPU first, or they would be drawn over this buffer
    // instead of under it.
    GR_FlushBatch();
    BindBaseTexture(texture);
    GR_DrawPrimitive(type, count, offset, format, node->buffer);
    ++s_stats.drawCalls;
    return 1;
}

GRVertexBufferNode* GR_CreateVertexBufferNode(uint32_t format, uint32_t count, uint32_t flags)
{
    const uint32_t stride = ResolveStride(format);
    // Computed in 64 bits and checked against the request limit, so the narrowing to 32 bits below
    // loses nothing.
    const uint64_t bytes = uint64_t(count) * stride;
    if (stride == 0 || bytes == 0 || bytes > kGRMaxRequestBytes)
        return nullptr;
    return NewNode(format, stride, uint32_t(bytes), flags);
}

void GR_UploadVertexBufferNode(GRVertexBufferNode* node, const void* data, uint32_t bytes)
{
    if (node == nullptr || node->buffer == nullptr || data == nullptr || s_res.context == nullptr ||
        (node->flags & kGRNodeDynamic) != 0)
        return;
    // A buffer update covers the whole buffer: a shorter source is padded with zeros rather than
    // read past its end.
    if (bytes >= node->capacity) {
        s_res.context->UpdateSubresource(node->buffer, 0, nullptr, data, node->capacity);
        return;
    }
    void* padded = MM_ALLOC(node->capacity, true);
    if (padded == nullptr)
        return;
    std::memcpy(padded, data, bytes);
    s_res.context->UpdateSubresource(node->buffer, 0, nullptr, padded, node->capacity);
    MM_FREE(padded);
}

// Frees the GPU buffer and keeps the node. The cleared pointer makes a second release do nothing,
// so GR_DeleteVertexBufferNode may follow or be called on its own.
void GR_ReleaseVertexBufferNode(GRVertexBufferNode* node)
{
    if (node == nullptr || node->buffer == nullptr)
        return;
    if (s_res.device != nullptr)
        s_res.device->Destroy(node->buffer);
    node->buffer = nullptr;
}

void GR_DeleteVertexBufferNode(GRVertexBufferNode* node)
{
    GR_ReleaseVertexBufferNode(node);
    MM_FREE(node);
}

// Vertices still pending are dropped, not drawn. Advancing the frame number is what lets
// ChooseNode refill the buffers used so far.
void GR_EndBatchFrame()
{
    ++s_frame;
    s_batch.type = -1;
    s_batch.count = 0;
    s_stats.largestFrame = std::max(s_stats.largestFrame, s_stats.frameVertices);
    s_stats.frameVertices = 0;
}

uint64_t GR_GetFrameNumber() { return s_frame; }

void GR_CreateBuiltinShaders()
{
    // Releases the earlier set first, so calling this again does not leak it.
    GR_FreeVertexResources();
    CDevice* device = s_res.device;
    if (device == nullptr)
        return;
    for (int i = 0; i < kGRBuiltinPairCount; ++i) {
        const auto pair = static_cast<GRBuiltinPair>(i);
        s_res.vertexShaders[i] = device->CreateVertexShader(Shaders_GetVertexDesc(pair));
        if (s_res.vertexShaders[i] == nullptr)
            g_DebugConsole->Output("Built-in vertex shader %d failed: %s\n", i, Backend_GetError());
    }
    for (int i = 0; i < kGRBuiltinPairCount; ++i) {
        const auto pair = static_cast<GRBuiltinPair>(i);
        s_res.pixelShaders[i] = device->CreatePixelShader(Shaders_GetPixelDesc(pair));
        if (s_res.pixelShaders[i] == nullptr)
            g_DebugConsole->Output("Built-in pixel shader %d failed: %s\n", i, Backend_GetError());
    }
    s_res.plainTexturedVertexShader = device->CreateVertexShader(Shaders_GetPlainTexturedVertexDesc());
    s_res.plainTexturedPixelShader = device->CreatePixelShader(Shaders_GetPlainTexturedPixelDesc());
    if (s_res.plainTexturedVertexShader == nullptr || s_res.plainTexturedPixelShader == nullptr)
        g_DebugConsole->Output("Plain textured shaders failed: %s\n", Backend_GetError());
    // Layouts come after the shaders because each is created against a vertex shader. Lit and
    // unlit 3D draws share the 36-byte layout made with the unlit one, so both shaders have to
    // agree on their inputs.
    struct
    {
        uint32_t stride;
        GRBuiltinPair pair;
        CDevInputLayout** layout;
    } const layouts[] = {
        {36, GRBuiltinPair::Unlit3D, &s_res.layout36},
        {16, GRBuiltinPair::Colour, &s_res.layout16},
        {24, GRBuiltinPair::Textured, &s_res.layout24},
    };
    for (const auto& entry : layouts) {
        uint32_t count = 0;
        const DevInputElement* elements = Shaders_GetFixedLayout(entry.stride, &count);
        const CDevShader* shader = s_res.vertexShaders[static_cast<int>(entry.pair)];
        if (shader != nullptr)
            *entry.layout = device->CreateInputLayout(elements, count, shader);
        if (*entry.layout == nullptr)
            g_DebugConsole->Output("Input layout %u failed: %s\n", entry.stride, Backend_GetError());
    }
}

void GR_FreeVertexResources()
{
    CDevice* device = s_res.device;
    for (GRVertexBufferNode* node = s_res.head; node != nullptr;) {
        // Read before the node is freed, as the link lives inside it.
        GRVertexBufferNode* next = node->next;
        if (device != nullptr)
            device->Destroy(node->buffer);
        MM_FREE(node);
        node = next;
    }
    s_res.head = s_res.tail = s_res.current = nullptr;
    s_stats.ringNodes = 0;
    if (device != nullptr) {
        device->Destroy(s_res.layout16);
        device->Destroy(s_res.layout24);
        device->Destroy(s_res.layout36);
        device->Destroy(s_res.plainTexturedVertexShader);
        device->Destroy(s_res.plainTexturedPixelShader);
        for (int i = 0; i < kGRBuiltinPairCount; ++i) {
            device->Destroy(s_res.vertexShaders[i]);
            device->Destroy(s_res.pixelShaders[i]);
            for (const UserLayout& entry : s_res.userLayouts[i])
                device->Destroy(entry.layout);
        }
    }
    s_res.layout16 = s_res.layout24 = s_res.layout36 = nullptr;
    s_res.plainTexturedVertexShader = s_res.plainTexturedPixelShader = nullptr;
    if (device != nullptr)
        device->Destroy(s_res.quadIndices);
    s_res.quadIndices = nullptr;
    for (int i = 0; i < kGRBuiltinPairCount; ++i) {
        s_res.vertexShaders[i] = s_res.pixelShaders[i] = nullptr;
        s_res.userLayouts[i].clear();
    }
    // Whatever was pending was made for the old resources.
    s_batch.type = -1;
    s_batch.count = 0;
}

void GR_ForgetUserFormat(uint32_t format)
{
    // Each pair's cache is searched, since switching the lighting can leave one format cached
    // under both 3D pairs. A layout left behind would be used for a later format with the same id.
    for (auto& cache : s_res.userLayouts) {
        for (auto it = cache.begin(); it != cache.end();) {
            if (it->format != format) {
                ++it;
                continue;
            }
            if (s_res.device != nullptr)
                s_res.device->Destroy(it->layout);
            it = cache.erase(it);
        }
    }
}

// Fans are expanded by the flush from the CPU copy. A frozen buffer skips that step, and Topology
// would draw its fan as points.
bool GR_CanFreezePrimitive(int32_t type) { return type != pr_trianglefan; }

bool GR_CanDrawVertexBuffers() { return true; }

// 6 is the position bit (2) plus the colour bit (4), the same minimum PairForUsage demands.
bool VertexFormat_HasPositionColour(uint32_t usageMask) { return (usageMask & 6) == 6; }

uint32_t GR_GetMaxBatchVerts() { return kGRMaxBatchVerts; }

uint32_t GR_GetMaxBatchBytes() { return kGRMaxBatchBytes; }

void GR_SetMatrices(const float* world, const float* view, const float* projection)
{
    if (s_res.device == nullptr)
        return;
    // Pending vertices must be drawn before the matrices change, or they would be transformed by
    // the new ones.
    GR_FlushBatch();
    if (world != nullptr)
        std::memcpy(s_matrices[GRMatrix_World], world, sizeof s_matrices[0]);
    if (view != nullptr)
        std::memcpy(s_matrices[GRMatrix_View], view, sizeof s_matrices[0]);
    if (projection != nullptr)
        std::memcpy(s_matrices[GRMatrix_Projection], projection, sizeof s_matrices[0]);
    RecomputeProducts(world != nullptr || view != nullptr);
    MatricesChanged();
}

void GR_SetMatrix(int slot, const float matrix[16])
{
    // The range test relies on view, projection and world being slots 0 to 2. The products are
    // refused because the next recompute would overwrite them.
    if (s_res.device == nullptr || slot < GRMatrix_View || slot > GRMatrix_World || matrix == nullptr)
        return;
    GR_FlushBatch();
    std::memcpy(s_matrices[slot], matrix, sizeof s_matrices[0]);
    RecomputeProducts(true);
    MatricesChanged();
}

bool GR_GetMatrix(int slot, float out[16])
{
    if (slot < 0 || slot > 4)
        return false;
    std::memcpy(out, s_matrices[slot], sizeof s_matrices[0]);
    return true;
}

const float* GR_GetMatrixPointer(int slot) { return slot >= 0 && slot <= 4 ? s_matrices[slot] : nullptr; }

void GR_SetDrawDepth(float depth)
{
    const bool mode3D = GR_Get3DMode();
    // A NaN differs from itself and becomes 0; std::clamp would let it through. A depth of 20000
    // becomes 16000.
    if (g_Version2Runtime.load(std::memory_order_relaxed) || mode3D)
        s_drawDepth = depth != depth ? 0.0f : std::clamp(depth, -16000.0f, 16000.0f);
    else
        s_drawDepth = 0.0f;
}

float GR_GetDrawDepth() { return s_drawDepth; }

const GRBatchStats& GR_GetBatchStats() { return s_stats; }

void GR_ResetFrameStats()
{
    // The vertex count is left alone: GR_EndBatchFrame resets it after comparing it with the
    // largest frame.
    s_stats.allocations = 0;
    s_stats.drawCalls = 0;
}

size_t GR_GetBatchBufferSize() { return s_batch.size; }
