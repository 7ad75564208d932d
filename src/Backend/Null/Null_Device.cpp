/*
 * Acts as a graphics device that draws nothing: state, draw, copy and present calls are appended
 * as records to one list, which CountCalls and DrawnVertices read back. Buffers keep real bytes in
 * CPU memory, filled at creation, by UpdateSubresource or through Map, so DrawnVertices can
 * rebuild the vertices a draw would fetch from the bindings recorded before it. Records hold raw
 * object pointers, so those bytes have to be read while the buffers are alive and before they are
 * refilled. Created objects go back through Destroy, which picks the concrete class by kind; the
 * back buffer belongs to the device and is replaced by Resize.
 */
#include "Backend/Null/Null_Device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "Backend/Backend_Error.h"

namespace {

// The recording back-end's objects: the description and, where Map can reach it, CPU memory.
class CNullTexture final : public CDevTexture
{
public:
    explicit CNullTexture(const DevTextureDesc& desc) : CDevTexture(desc)
    {
        // The two usages Map accepts for textures; with any other usage m_memory stays empty. The
        // size covers the top mip level with tightly packed rows, the same layout Map reports.
        if (desc.usage == DevUsage::Dynamic || desc.usage == DevUsage::Staging)
            m_memory.resize(size_t(desc.width) * size_t(desc.height) * Dev_FormatSize(desc.format));
    }
    std::vector<uint8_t> m_memory;
    // Set by Map and cleared by Unmap; a second Map while it is set is refused.
    bool m_mapped = false;
};

// Unlike textures, buffers get memory whatever their usage, because BufferBytes and DrawnVertices
// read vertex and index data that Map could not reach. The memory starts zeroed and its size stays
// byteWidth for the buffer's life.
class CNullBuffer final : public CDevBuffer
{
public:
    explicit CNullBuffer(const DevBufferDesc& desc) : CDevBuffer(desc), m_memory(desc.byteWidth) {}
    std::vector<uint8_t> m_memory;
    bool m_mapped = false;
};

// One wrapper serves the blend, depth-stencil, rasterizer and sampler states. Base has to name its
// description type DescType; Destroy must cast back to the same instantiation.
template <typename Base>
class CNullState final : public Base
{
public:
    explicit CNullState(const typename Base::DescType& desc) : Base(desc) {}
};

// Keeps the declared inputs so that CreateInputLayout can check a layout against them; the shader
// source itself is not kept.
class CNullShader final : public CDevShader
{
public:
    CNullShader(DevObjectKind kind, const DevShaderDesc& desc) : CDevShader(kind)
    {
        for (uint32_t i = 0; i < desc.inputCount; ++i)
            m_inputs.push_back({desc.inputs[i].semanticName, desc.inputs[i].semanticIndex});
    }
    struct Input
    {
        // An owned copy of the name, so the caller's description may go away once the shader is
        // made.
        std::string semantic;
        uint32_t index;
    };
    std::vector<Input> m_inputs;
};

// Holds no elements: CreateInputLayout checks them and then drops them, so the object serves as an
// identity in the records.
class CNullInputLayout final : public CDevInputLayout
{
};

// Semantic names match without regard to case, so "Position" in a shader is met by "POSITION" in a
// layout.
bool SameSemantic(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Checks a description before anything is allocated; on refusal the error text carries the values
// that were passed. A format whose size is 0 is refused too, since the memory size is computed
// from it. Sample counts must be 1, 2, 4, 8 or 16, so 3 fails.
bool ValidTextureDesc(const DevTextureDesc& desc, int limit)
{
    if (desc.width < 1 || desc.height < 1 || desc.width > limit || desc.height > limit || desc.mipLevels < 1 ||
        desc.mipLevels > 15 || Dev_FormatSize(desc.format) == 0 ||
        (desc.sampleCount != 1 && desc.sampleCount != 2 && desc.sampleCount != 4 && desc.sampleCount != 8 &&
         desc.sampleCount != 16)) {
        Backend_SetError("texture %d x %d, %d levels, format %d, %d samples: invalid description", desc.width,
                         desc.height, desc.mipLevels, int(desc.format), desc.sampleCount);
        return false;
    }
    return true;
}

} // namespace

const char* Dev_CallName(DevCall call)
{
    // Indexed by the numeric value of DevCall, so the order here must follow the enumerators
    // exactly. A call added in the middle of one and not the other shifts the names after it.
    static const char* const names[] = {
        "CreateTexture2D",
        "CreateBuffer",
        "CreateBlendState",
        "CreateDepthStencilState",
        "CreateRasterizerState",
        "CreateSamplerState",
        "CreateVertexShader",
        "CreatePixelShader",
        "CreateInputLayout",
        "Destroy",
        "SetViewport",
        "SetScissorRect",
        "SetRenderTargets",
        "SetTextures",
        "SetSamplers",
        "SetBlendState",
        "SetDepthStencilState",
        "SetRasterizerState",
        "SetVertexBuffers",
        "SetIndexBuffer",
        "SetInputLayout",
        "SetPrimitiveTopology",
        "SetVertexShader",
        "SetPixelShader",
        "SetVSConstantBuffers",
        "SetPSConstantBuffers",
        "Draw",
        "DrawIndexed",
        "ClearRenderTarget",
        "ClearDepthStencil",
        "CopyResource",
        "CopySubresourceRegion",
        "ResolveSubresource",
        "UpdateSubresource",
        "Map",
        "Unmap",
        "Flush",
        "Resize",
        "Present",
    };
    const size_t index = static_cast<size_t>(call);
    return index < sizeof names / sizeof names[0] ? names[index] : "unknown";
}

CRecordingDevice::CRecordingDevice(int width, int height) : m_width(width), m_height(height)
{
    // Made directly rather than through CreateTexture2D, so it adds neither a record nor a live
    // object.
    m_backBuffer = MakeBackBuffer(width, height);
}

// Frees the back buffer alone; objects from the Create methods remain the caller's to Destroy.
CRecordingDevice::~CRecordingDevice() { delete static_cast<CNullTexture*>(m_backBuffer); }

CDevTexture* CRecordingDevice::MakeBackBuffer(int width, int height)
{
    return new CNullTexture(DevTextureDesc{width, height, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default,
                                           DevBind_RenderTarget | DevBind_ShaderResource});
}

// Counts what is in the list, so calls made while recording was off are not included.
size_t CRecordingDevice::CountCalls(DevCall call) const
{
    return size_t(
        std::count_if(m_calls.begin(), m_calls.end(), [call](const DevCallRecord& r) { return r.call == call; }));
}

// Gives the buffer's current bytes, still owned by the buffer. For null or another kind of object
// it returns null and leaves *size untouched, so callers set it beforehand. The cast relies on the
// buffer having been created by this device.
const uint8_t* CRecordingDevice::BufferBytes(const CDevObject* buffer, size_t* size) const
{
    if (buffer == nullptr || buffer->GetKind() != DevObjectKind::Buffer)
        return nullptr;
    const auto* record = static_cast<const CNullBuffer*>(buffer);
    *size = record->m_memory.size();
    return record->m_memory.data();
}

// Rebuilds the vertex bytes read by the draw at index `call`, in draw order with repeated indices
// expanded. It uses the buffers' present contents, not a snapshot from the time of the draw. On
// failure the result is empty and *stride is 0; a draw of zero vertices is also empty but reports
// its stride.
std::vector<uint8_t> CRecordingDevice::DrawnVertices(size_t call, uint32_t* stride) const
{
    *stride = 0;
    if (call >= m_calls.size() || (m_calls[call].call != DevCall::Draw && m_calls[call].call != DevCall::DrawIndexed))
        return {};
    const DevCallRecord* vertices = nullptr;
    const DevCallRecord* indices = nullptr;
    // Walks back from the record just before the draw, so the latest binding wins. With call = 5
    // it looks at 4, 3, 2, 1, 0 and stops early once both bindings are found. Bindings that start
    // at a slot other than 0 are passed over.
    for (size_t i = call; i-- > 0 && (vertices == nullptr || indices == nullptr);) {
        if (vertices == nullptr && m_calls[i].call == DevCall::SetVertexBuffers && m_calls[i].slot == 0)
            vertices = &m_calls[i];
        if (indices == nullptr && m_calls[i].call == DevCall::SetIndexBuffer)
            indices = &m_calls[i];
    }
    if (vertices == nullptr)
        return {};
    size_t size = 0;
    const uint8_t* bytes = BufferBytes(vertices->objects[0], &size);
    // SetVertexBuffers stores the first slot's stride in values[0] and its offset in values[1].
    const uint32_t step = uint32_t(vertices->values[0]);
    const uint64_t offset = uint64_t(vertices->values[1]);
    if (bytes == nullptr || step == 0 || offset > size)
        return {};
    const DevCallRecord& draw = m_calls[call];
    std::vector<uint64_t> order;
    if (draw.call == DevCall::Draw) {
        // Draw stores the count in values[0] and the start in values[1]: a count of 3 from start 2
        // gives vertices 2, 3, 4.
        for (int64_t v = 0; v < draw.values[0]; ++v)
            order.push_back(uint64_t(draw.values[1] + v));
    } else {
        size_t indexSize = 0;
        const uint8_t* indexBytes = indices != nullptr ? BufferBytes(indices->object, &indexSize) : nullptr;
        if (indexBytes == nullptr)
            return {};
        // Any format other than R32_UInt is read as 16-bit indices.
        const bool wide = DevFormat(indices->values[0]) == DevFormat::R32_UInt;
        const size_t width = wide ? 4 : 2;
        // The binding's offset is in bytes but the draw's start is in indices, hence the
        // multiplication. With 16-bit indices, offset 4 and start 6, reading begins at byte 4 + 6
        // * 2 = 16, and three indices end at byte 22, which must not exceed the buffer's size.
        const uint64_t first = uint64_t(indices->values[1]) + uint64_t(draw.values[1]) * width;
        if (first + uint64_t(draw.values[0]) * width > indexSize)
            return {};
        for (int64_t i = 0; i < draw.values[0]; ++i) {
            // Must start at zero: for 16-bit indices memcpy fills two of the four bytes, which
            // yields the right value on a little-endian machine. Copying also avoids an unaligned
            // read when the offset is odd.
            uint32_t index = 0;
            std::memcpy(&index, indexBytes + first + uint64_t(i) * width, width);
            // The base vertex is signed, so the sum is made in int64_t: index 5 with base -2
            // selects vertex 3.
            order.push_back(uint64_t(int64_t(index) + draw.values[2]));
        }
    }
    std::vector<uint8_t> out;
    out.reserve(order.size() * step);
    for (uint64_t v : order) {
        // One vertex ending past the buffer discards the whole result. With stride 16 and offset
        // 32, vertex 4 occupies bytes 96 to 112, so the buffer needs at least 112 bytes.
        if (offset + (v + 1) * step > size)
            return {};
        out.insert(out.end(), bytes + offset + v * step, bytes + offset + (v + 1) * step);
    }
    *stride = step;
    return out;
}

// Appends a record and returns it for the caller to fill in. The reference holds only until the
// next Record call, which may move the list's storage or reset the scrap record.
DevCallRecord& CRecordingDevice::Record(DevCall call, const CDevObject* object)
{
    static DevCallRecord s_discard;
    if (!m_recording) {
        // With recording off, callers still write through the reference; those writes land in this
        // shared scrap record, wiped on each use, so they need no check of their own. Code that
        // touches m_calls.back() does need one.
        s_discard = DevCallRecord{};
        return s_discard;
    }
    m_calls.push_back(DevCallRecord{});
    DevCallRecord& record = m_calls.back();
    record.call = call;
    record.object = object;
    return record;
}

// Shared by the calls that bind a range of slots. The record keeps the full count but at most the
// first four objects: binding 6 textures at slot 2 gives slot 2, count 6 and objects for slots 2
// to 5. A null array leaves the objects empty while the count stays.
template <typename T>
void CRecordingDevice::RecordArray(DevCall call, uint32_t firstSlot, uint32_t count, T* const* objects)
{
    DevCallRecord& record = Record(call, count > 0 && objects != nullptr ? objects[0] : nullptr);
    record.slot = firstSlot;
    record.count = count;
    for (uint32_t i = 0; i < count && i < 4 && objects != nullptr; ++i)
        record.objects[i] = objects[i];
}

// ---- device ----

CDevTexture* CRecordingDevice::CreateTexture2D(const DevTextureDesc& desc, const DevSubresourceData*)
{
    if (!ValidTextureDesc(desc, GetMaxTextureSize()))
        return nullptr;
    auto* texture = new CNullTexture(desc);
    ++m_liveObjects;
    Record(DevCall::CreateTexture2D, texture);
    return texture;
}

CDevBuffer* CRecordingDevice::CreateBuffer(const DevBufferDesc& desc, const void* initial)
{
    // An immutable buffer cannot be filled later, so it must come with its data.
    if (desc.byteWidth == 0 || (desc.usage == DevUsage::Immutable && initial == nullptr)) {
        Backend_SetError("buffer of %u bytes: invalid description", desc.byteWidth);
        return nullptr;
    }
    auto* buffer = new CNullBuffer(desc);
    // The initial data must hold at least byteWidth bytes.
    if (initial != nullptr)
        std::memcpy(buffer->m_memory.data(), initial, desc.byteWidth);
    ++m_liveObjects;
    Record(DevCall::CreateBuffer, buffer);
    return buffer;
}

CDevBlendState* CRecordingDevice::CreateBlendState(const DevBlendDesc& desc)
{
    auto* state = new CNullState<CDevBlendState>(desc);
    ++m_liveObjects;
    Record(DevCall::CreateBlendState, state);
    return state;
}

CDevDepthStencilState* CRecordingDevice::CreateDepthStencilState(const DevDepthStencilDesc& desc)
{
    auto* state = new CNullState<CDevDepthStencilState>(desc);
    ++m_liveObjects;
    Record(DevCall::CreateDepthStencilState, state);
    return state;
}

CDevRasterizerState* CRecordingDevice::CreateRasterizerState(const DevRasterizerDesc& desc)
{
    auto* state = new CNullState<CDevRasterizerState>(desc);
    ++m_liveObjects;
    Record(DevCall::CreateRasterizerState, state);
    return state;
}

CDevSamplerState* CRecordingDevice::CreateSamplerState(const DevSamplerDesc& desc)
{
    auto* state = new CNullState<CDevSamplerState>(desc);
    ++m_liveObjects;
    Record(DevCall::CreateSamplerState, state);
    return state;
}

CDevShader* CRecordingDevice::CreateVertexShader(const DevShaderDesc& desc)
{
    if (desc.source == nullptr) {
        Backend_SetError("%s", "vertex shader without source");
        return nullptr;
    }
    auto* shader = new CNullShader(DevObjectKind::VertexShader, desc);
    ++m_liveObjects;
    Record(DevCall::CreateVertexShader, shader);
    return shader;
}

CDevShader* CRecordingDevice::CreatePixelShader(const DevShaderDesc& desc)
{
    if (desc.source == nullptr) {
        Backend_SetError("%s", "pixel shader without source");
        return nullptr;
    }
    auto* shader = new CNullShader(DevObjectKind::PixelShader, desc);
    ++m_liveObjects;
    Record(DevCall::CreatePixelShader, shader);
    return shader;
}

// Succeeds when each input of the vertex shader finds an element with the same semantic name and
// index. Elements the shader does not use are accepted, and a shader with no inputs accepts any
// list.
CDevInputLayout* CRecordingDevice::CreateInputLayout(const DevInputElement* elements, uint32_t count,
                                                     const CDevShader* vertexShader)
{
    if (vertexShader == nullptr || vertexShader->GetKind() != DevObjectKind::VertexShader) {
        Backend_SetError("%s", "input layout: no vertex shader");
        return nullptr;
    }
    // Every input of the shader needs an element, as on a real device.
    for (const auto& input : static_cast<const CNullShader*>(vertexShader)->m_inputs) {
        bool found = false;
        for (uint32_t i = 0; i < count && !found; ++i)
            found = SameSemantic(elements[i].semanticName, input.semantic.c_str()) &&
                    elements[i].semanticIndex == input.index;
        if (!found) {
            Backend_SetError("input layout: the vertex shader's input %s%u has no element", input.semantic.c_str(),
                             input.index);
            return nullptr;
        }
    }
    auto* layout = new CNullInputLayout;
    ++m_liveObjects;
    Record(DevCall::CreateInputLayout, layout);
    return layout;
}

// Null is ignored without a record. The back buffer must not be passed here, since the device
// deletes it itself.
void CRecordingDevice::Destroy(CDevObject* object)
{
    if (object == nullptr)
        return;
    // Recorded while the object still exists; afterwards the pointer in this and earlier records
    // serves for comparison only. A later object may get the same address, so matching by pointer
    // has to respect the order of the calls.
    Record(DevCall::Destroy, object);
    --m_liveObjects;
    // Each object is deleted as the concrete class its Create method made. A new object kind needs
    // a case here, or its memory is not freed though the live count drops.
    switch (object->GetKind()) {
    case DevObjectKind::Texture: delete static_cast<CNullTexture*>(object); break;
    case DevObjectKind::Buffer: delete static_cast<CNullBuffer*>(object); break;
    case DevObjectKind::BlendState: delete static_cast<CNullState<CDevBlendState>*>(object); break;
    case DevObjectKind::DepthStencilState: delete static_cast<CNullState<CDevDepthStencilState>*>(object); break;
    case DevObjectKind::RasterizerState: delete static_cast<CNullState<CDevRasterizerState>*>(object); break;
    case DevObjectKind::SamplerState: delete static_cast<CNullState<CDevSamplerState>*>(object); break;
    case DevObjectKind::VertexShader:
    case DevObjectKind::PixelShader: delete static_cast<CNullShader*>(object); break;
    case DevObjectKind::InputLayout: delete static_cast<CNullInputLayout*>(object); break;
    }
}

// ---- context ----

void CRecordingDevice::SetViewport(const DevViewport& viewport)
{
    DevCallRecord& r = Record(DevCall::SetViewport);
    r.floats[0] = viewport.x;
    r.floats[1] = viewport.y;
    r.floats[2] = viewport.width;
    r.floats[3] = viewport.height;
    // The four float fields are taken by the rectangle, so depths go into integers as thousandths,
    // truncated: 0.5 becomes 500.
    r.values[0] = int64_t(viewport.minDepth * 1000.0f);
    r.values[1] = int64_t(viewport.maxDepth * 1000.0f);
}

void CRecordingDevice::SetScissorRect(const DevRect& rect)
{
    DevCallRecord& r = Record(DevCall::SetScissorRect);
    r.values[0] = rect.left;
    r.values[1] = rect.top;
    r.values[2] = rect.right;
    r.values[3] = rect.bottom;
}

void CRecordingDevice::SetRenderTargets(uint32_t count, CDevTexture* const* colour, CDevTexture* depth)
{
    RecordArray(DevCall::SetRenderTargets, 0, count, colour);
    // RecordArray already uses the object fields for the colour targets, so the depth target's
    // address goes into values[0]. The check matters: with recording off, back() would be an older
    // record, or the list could be empty.
    if (m_recording)
        m_calls.back().values[0] = reinterpret_cast<intptr_t>(depth);
}

void CRecordingDevice::SetTextures(uint32_t firstSlot, uint32_t count, CDevTexture* const* textures)
{
    RecordArray(DevCall::SetTextures, firstSlot, count, textures);
}

void CRecordingDevice::SetSamplers(uint32_t firstSlot, uint32_t count, CDevSamplerState* const* samplers)
{
    RecordArray(DevCall::SetSamplers, firstSlot, count, samplers);
}

void CRecordingDevice::SetBlendState(CDevBlendState* state, const float factor[4], uint32_t sampleMask)
{
    DevCallRecord& r = Record(DevCall::SetBlendState, state);
    // A null factor is recorded as 1, 1, 1, 1.
    for (int i = 0; i < 4; ++i)
        r.floats[i] = factor != nullptr ? factor[i] : 1.0f;
    r.values[0] = sampleMask;
}

void CRecordingDevice::SetDepthStencilState(CDevDepthStencilState* state, uint32_t stencilRef)
{
    Record(DevCall::SetDepthStencilState, state).values[0] = stencilRef;
}

void CRecordingDevice::SetRasterizerState(CDevRasterizerState* state) { Record(DevCall::SetRasterizerState, state); }

void CRecordingDevice::SetVertexBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers,
                                        const uint32_t* strides, const uint32_t* offsets)
{
    RecordArray(DevCall::SetVertexBuffers, firstSlot, count, buffers);
    // Only the first buffer's stride and offset are kept, which is what DrawnVertices needs for
    // slot 0. The count check avoids reading element 0 of empty arrays.
    if (m_recording && count > 0) {
        m_calls.back().values[0] = strides != nullptr ? strides[0] : 0;
        m_calls.back().values[1] = offsets != nullptr ? offsets[0] : 0;
    }
}

void CRecordingDevice::SetIndexBuffer(CDevBuffer* buffer, DevFormat format, uint32_t offset)
{
    DevCallRecord& r = Record(DevCall::SetIndexBuffer, buffer);
    // DrawnVertices reads the format from values[0] and the byte offset from values[1]; keep both
    // in place.
    r.values[0] = int64_t(format);
    r.values[1] = offset;
}

void CRecordingDevice::SetInputLayout(CDevInputLayout* layout) { Record(DevCall::SetInputLayout, layout); }

void CRecordingDevice::SetPrimitiveTopology(DevTopology topology)
{
    Record(DevCall::SetPrimitiveTopology).values[0] = int64_t(topology);
}

void CRecordingDevice::SetVertexShader(CDevShader* shader) { Record(DevCall::SetVertexShader, shader); }

void CRecordingDevice::SetPixelShader(CDevShader* shader) { Record(DevCall::SetPixelShader, shader); }

void CRecordingDevice::SetVSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers)
{
    RecordArray(DevCall::SetVSConstantBuffers, firstSlot, count, buffers);
}

void CRecordingDevice::SetPSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers)
{
    RecordArray(DevCall::SetPSConstantBuffers, firstSlot, count, buffers);
}

// Stores the arguments alone; DrawnVertices finds the buffers from the binding records before this
// one.
void CRecordingDevice::Draw(uint32_t vertexCount, uint32_t startVertex)
{
    DevCallRecord& r = Record(DevCall::Draw);
    r.values[0] = vertexCount;
    r.values[1] = startVertex;
}

void CRecordingDevice::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    DevCallRecord& r = Record(DevCall::DrawIndexed);
    r.values[0] = indexCount;
    r.values[1] = startIndex;
    r.values[2] = baseVertex;
}

void CRecordingDevice::ClearRenderTarget(CDevTexture* target, const float rgba[4])
{
    DevCallRecord& r = Record(DevCall::ClearRenderTarget, target);
    for (int i = 0; i < 4; ++i)
        r.floats[i] = rgba[i];
}

void CRecordingDevice::ClearDepthStencil(CDevTexture* target, uint32_t flags, float depth, uint8_t stencil)
{
    DevCallRecord& r = Record(DevCall::ClearDepthStencil, target);
    r.values[0] = flags;
    r.values[1] = stencil;
    r.floats[0] = depth;
}

// Records the pair without moving bytes, so mapping the destination afterwards shows what it held
// before. The destination appears both as the record's object and as objects[0], with the source
// in objects[1].
void CRecordingDevice::CopyResource(CDevObject* dest, CDevObject* source)
{
    DevCallRecord& r = Record(DevCall::CopyResource, dest);
    r.objects[0] = dest;
    r.objects[1] = source;
}

// The source box is not recorded, and as with CopyResource no pixels move.
void CRecordingDevice::CopySubresourceRegion(CDevTexture* dest, int x, int y, CDevTexture* source, const DevBox*)
{
    DevCallRecord& r = Record(DevCall::CopySubresourceRegion, dest);
    r.objects[0] = dest;
    r.objects[1] = source;
    r.values[0] = x;
    r.values[1] = y;
}

void CRecordingDevice::ResolveSubresource(CDevTexture* dest, CDevTexture* source)
{
    DevCallRecord& r = Record(DevCall::ResolveSubresource, dest);
    r.objects[0] = dest;
    r.objects[1] = source;
}

void CRecordingDevice::UpdateSubresource(CDevObject* dest, uint32_t subresource, const DevBox*, const void* data,
                                         uint32_t)
{
    Record(DevCall::UpdateSubresource, dest).values[0] = subresource;
    // Buffers take the new bytes so that later reads see them; for textures the call is recorded
    // and nothing else. The copy spans the whole buffer whatever box is given, so data must hold
    // byteWidth bytes.
    if (dest != nullptr && dest->GetKind() == DevObjectKind::Buffer && data != nullptr) {
        auto* buffer = static_cast<CNullBuffer*>(dest);
        std::memcpy(buffer->m_memory.data(), data, buffer->m_memory.size());
    }
}

// Hands out the resource's own memory, which stays valid until the resource is destroyed. The
// attempt is recorded before any check, so refused maps appear in the list too, and *mapped is
// emptied first. No mode clears the memory: earlier bytes remain visible.
bool CRecordingDevice::Map(CDevObject* resource, DevMap mode, DevMapped* mapped)
{
    Record(DevCall::Map, resource).values[0] = int64_t(mode);
    *mapped = DevMapped{};
    if (resource == nullptr)
        return false;
    const bool read = mode == DevMap::Read;
    if (resource->GetKind() == DevObjectKind::Buffer) {
        auto* buffer = static_cast<CNullBuffer*>(resource);
        const DevUsage usage = buffer->GetDesc().usage;
        // Reading needs a staging buffer and every other mode a dynamic one; a buffer that is
        // already mapped is refused in any mode.
        if (buffer->m_mapped || (read ? usage != DevUsage::Staging : usage != DevUsage::Dynamic)) {
            Backend_SetError("%s", "map: the buffer's usage does not allow this mode");
            return false;
        }
        buffer->m_mapped = true;
        *mapped = DevMapped{buffer->m_memory.data(), buffer->GetDesc().byteWidth};
        return true;
    }
    if (resource->GetKind() == DevObjectKind::Texture) {
        auto* texture = static_cast<CNullTexture*>(resource);
        const DevUsage usage = texture->GetDesc().usage;
        // The same rule as for buffers, except that textures also refuse WriteNoOverwrite. The
        // accepted usages are those for which the constructor allocated memory.
        if (texture->m_mapped || (read ? usage != DevUsage::Staging : usage != DevUsage::Dynamic) ||
            mode == DevMap::WriteNoOverwrite) {
            Backend_SetError("%s", "map: the texture's usage does not allow this mode");
            return false;
        }
        // The second value is the row pitch in bytes: 64 pixels at 4 bytes each give 256, with no
        // padding between rows.
        texture->m_mapped = true;
        *mapped = DevMapped{texture->m_memory.data(),
                            uint32_t(texture->GetDesc().width) * Dev_FormatSize(texture->GetDesc().format)};
        return true;
    }
    Backend_SetError("%s", "map: not a buffer or texture");
    return false;
}

// Clears the mapped mark so that the resource can be mapped again. Bytes written through the
// pointer are already in place, so nothing is copied, and unmapping something that is not mapped
// has no further effect.
void CRecordingDevice::Unmap(CDevObject* resource)
{
    Record(DevCall::Unmap, resource);
    if (resource == nullptr)
        return;
    if (resource->GetKind() == DevObjectKind::Buffer)
        static_cast<CNullBuffer*>(resource)->m_mapped = false;
    else if (resource->GetKind() == DevObjectKind::Texture)
        static_cast<CNullTexture*>(resource)->m_mapped = false;
}

void CRecordingDevice::Flush() { Record(DevCall::Flush); }

// ---- swap chain ----

void CRecordingDevice::GetSize(int* width, int* height) const
{
    *width = m_width;
    *height = m_height;
}

// The request is recorded even when it is refused, and a refusal keeps the old back buffer and
// size.
DevResult CRecordingDevice::Resize(int width, int height)
{
    DevCallRecord& r = Record(DevCall::Resize);
    r.values[0] = width;
    r.values[1] = height;
    if (width < 1 || height < 1 || width > GetMaxTextureSize() || height > GetMaxTextureSize()) {
        Backend_SetError("swap chain size %d x %d outside 1..%d", width, height, GetMaxTextureSize());
        return DevResult::InvalidCall;
    }
    // Pointers to the old back buffer are dead from here on, so callers must fetch it again after
    // a successful resize, even one to the same size.
    delete static_cast<CNullTexture*>(m_backBuffer);
    m_backBuffer = MakeBackBuffer(width, height);
    m_width = width;
    m_height = height;
    return DevResult::Ok;
}

DevResult CRecordingDevice::Present(int syncInterval)
{
    // A lost device reports DeviceRemoved on every Present while m_lost is set. Otherwise
    // m_nextPresent supplies the result once and falls back to Ok; a pending result is used up
    // even by a Present that reports the loss.
    DevResult result = m_lost ? DevResult::DeviceRemoved : m_nextPresent;
    m_nextPresent = DevResult::Ok;
    DevCallRecord& r = Record(DevCall::Present);
    r.values[0] = syncInterval;
    // The result is stored beside the interval, so the list shows which presents failed.
    r.values[1] = int64_t(result);
    return result;
}
