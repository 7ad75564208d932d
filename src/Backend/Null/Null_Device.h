#pragma once
// The recording back-end: a device, context and swap chain that draw nothing. Objects are plain
// records of their descriptions (buffers and mappable textures keep CPU memory so that Map works),
// and every call is appended to a list that tests read. Headless runs switch the recording off.

#include <vector>

#include "Backend/Device/Device.h"

enum class DevCall : uint8_t
{
    CreateTexture2D,
    CreateBuffer,
    CreateBlendState,
    CreateDepthStencilState,
    CreateRasterizerState,
    CreateSamplerState,
    CreateVertexShader,
    CreatePixelShader,
    CreateInputLayout,
    Destroy,
    SetViewport,
    SetScissorRect,
    SetRenderTargets,
    SetTextures,
    SetSamplers,
    SetBlendState,
    SetDepthStencilState,
    SetRasterizerState,
    SetVertexBuffers,
    SetIndexBuffer,
    SetInputLayout,
    SetPrimitiveTopology,
    SetVertexShader,
    SetPixelShader,
    SetVSConstantBuffers,
    SetPSConstantBuffers,
    Draw,
    DrawIndexed,
    ClearRenderTarget,
    ClearDepthStencil,
    CopyResource,
    CopySubresourceRegion,
    ResolveSubresource,
    UpdateSubresource,
    Map,
    Unmap,
    Flush,
    Resize,
    Present,
};
const char* Dev_CallName(DevCall call);

// One call. `object` is the first object argument (the created one for Create calls); `slot`
// and `count` the first slot and count of array setters; `objects` the first four objects of an
// array; `values` / `floats` the plain arguments in order (as listed by each call below).
//   SetViewport: floats x, y, width, height; values min/max depth * 1000
//   SetScissorRect: values left, top, right, bottom
//   SetBlendState: floats factor; values[0] sample mask
//   SetDepthStencilState: values[0] stencil reference
//   SetPrimitiveTopology: values[0] topology
//   Draw: values vertex count, start;  DrawIndexed: index count, start, base vertex
//   ClearRenderTarget: floats colour;  ClearDepthStencil: values flags, stencil; floats[0] depth
//   Map: values mode;  Resize: values width, height;  Present: values sync interval, result
struct DevCallRecord
{
    DevCall call;
    uint32_t slot;
    uint32_t count;
    const CDevObject* object;
    const CDevObject* objects[4];
    int64_t values[4];
    float floats[4];
};

class CRecordingDevice final : public CDevice, public CDeviceContext, public CSwapChain
{
public:
    CRecordingDevice(int width, int height);
    ~CRecordingDevice() override;

    // The calls so far, oldest first.
    const std::vector<DevCallRecord>& GetCalls() const { return m_calls; }
    size_t CountCalls(DevCall call) const;
    void ClearCalls() { m_calls.clear(); }
    // Off: calls are no longer listed (long headless runs).
    void SetRecording(bool on) { m_recording = on; }
    // Objects made and not yet destroyed.
    int GetLiveObjects() const { return m_liveObjects; }
    // Makes the next Present answer `result` once (device removal, invalid call...).
    void FailNextPresent(DevResult result) { m_nextPresent = result; }
    // The bytes a buffer made here holds (any usage), without a Map; null for anything else.
    const uint8_t* BufferBytes(const CDevObject* buffer, size_t* size) const;
    // The vertices of a recorded draw as drawn, in order, `stride` bytes each: for Draw the
    // vertices from the bound vertex buffer's offset, for DrawIndexed those the bound 16- or
    // 32-bit indices name. `call` indexes GetCalls(); the buffers bound before it are used.
    // Empty when the call is not a draw or a buffer is missing or too short.
    std::vector<uint8_t> DrawnVertices(size_t call, uint32_t* stride) const;

    // CDevice
    CDevTexture* CreateTexture2D(const DevTextureDesc& desc, const DevSubresourceData* initial) override;
    CDevBuffer* CreateBuffer(const DevBufferDesc& desc, const void* initial) override;
    CDevBlendState* CreateBlendState(const DevBlendDesc& desc) override;
    CDevDepthStencilState* CreateDepthStencilState(const DevDepthStencilDesc& desc) override;
    CDevRasterizerState* CreateRasterizerState(const DevRasterizerDesc& desc) override;
    CDevSamplerState* CreateSamplerState(const DevSamplerDesc& desc) override;
    CDevShader* CreateVertexShader(const DevShaderDesc& desc) override;
    CDevShader* CreatePixelShader(const DevShaderDesc& desc) override;
    CDevInputLayout* CreateInputLayout(const DevInputElement* elements, uint32_t count,
                                       const CDevShader* vertexShader) override;
    void Destroy(CDevObject* object) override;
    uint32_t GetSupportedSampleMask() const override { return 2 | 4 | 8; }
    int GetMaxTextureSize() const override { return 16384; }
    bool IsLost() const override { return m_lost; }
    void SimulateLoss() override { m_lost = true; }

    // CDeviceContext
    void SetViewport(const DevViewport& viewport) override;
    void SetScissorRect(const DevRect& rect) override;
    void SetRenderTargets(uint32_t count, CDevTexture* const* colour, CDevTexture* depth) override;
    void SetTextures(uint32_t firstSlot, uint32_t count, CDevTexture* const* textures) override;
    void SetSamplers(uint32_t firstSlot, uint32_t count, CDevSamplerState* const* samplers) override;
    void SetBlendState(CDevBlendState* state, const float factor[4], uint32_t sampleMask) override;
    void SetDepthStencilState(CDevDepthStencilState* state, uint32_t stencilRef) override;
    void SetRasterizerState(CDevRasterizerState* state) override;
    void SetVertexBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override;
    void SetIndexBuffer(CDevBuffer* buffer, DevFormat format, uint32_t offset) override;
    void SetInputLayout(CDevInputLayout* layout) override;
    void SetPrimitiveTopology(DevTopology topology) override;
    void SetVertexShader(CDevShader* shader) override;
    void SetPixelShader(CDevShader* shader) override;
    void SetVSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) override;
    void SetPSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) override;
    void Draw(uint32_t vertexCount, uint32_t startVertex) override;
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override;
    void ClearRenderTarget(CDevTexture* target, const float rgba[4]) override;
    void ClearDepthStencil(CDevTexture* target, uint32_t flags, float depth, uint8_t stencil) override;
    void CopyResource(CDevObject* dest, CDevObject* source) override;
    void CopySubresourceRegion(CDevTexture* dest, int x, int y, CDevTexture* source, const DevBox* box) override;
    void ResolveSubresource(CDevTexture* dest, CDevTexture* source) override;
    void UpdateSubresource(CDevObject* dest, uint32_t subresource, const DevBox* box, const void* data,
                           uint32_t rowPitch) override;
    bool Map(CDevObject* resource, DevMap mode, DevMapped* mapped) override;
    void Unmap(CDevObject* resource) override;
    void Flush() override;

    // CSwapChain
    CDevTexture* GetBackBuffer() override { return m_backBuffer; }
    void GetSize(int* width, int* height) const override;
    DevResult Resize(int width, int height) override;
    DevResult Present(int syncInterval) override;
    bool CanWaitForVBlank() const override { return false; }

private:
    DevCallRecord& Record(DevCall call, const CDevObject* object = nullptr);
    template <typename T>
    void RecordArray(DevCall call, uint32_t firstSlot, uint32_t count, T* const* objects);
    CDevTexture* MakeBackBuffer(int width, int height);

    std::vector<DevCallRecord> m_calls;
    bool m_recording = true;
    bool m_lost = false;
    DevResult m_nextPresent = DevResult::Ok;
    int m_liveObjects = 0;
    int m_width;
    int m_height;
    CDevTexture* m_backBuffer = nullptr;
};
