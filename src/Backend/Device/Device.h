#pragma once
// The renderer's device layer: a device that creates GPU objects, a context that binds them and
// draws, and a swap chain that shows the back buffer in the game window. The renderer talks to
// nothing else; the back-ends are OpenGL 3.3+ core (through the SDL window) and a recording
// back-end that creates nothing and keeps a list of the calls made (tests, headless runs).
//
// The shape follows the Direct3D 11 model the renderer was designed around, with the same
// numbering for blend factors, comparisons, stencil operations, fill and cull modes, filters,
// address modes and primitive topologies, so state values pass through unchanged.
//
// Conventions, the same on every back-end:
// - Rows count from the top: viewport and scissor y, texture rows, copies and read-backs.
// - Clip space is x right, y up, depth 0..1; clip y = +1 is the top row of the target.
// - Textures are their own views: a texture made with the render-target bind flag is bound as
//   a render target, one made with the shader-resource flag is bound to a texture slot.
// - Pixel-shader texture slot n samples with the sampler bound to slot n.
// - Constant buffers are GLSL uniform blocks (std140) whose members the shaders lay out byte for
//   byte like the renderer's constant buffers; vertex-shader slot n and pixel-shader slot n are
//   separate bindings.
//
// Everything runs on the thread that created the device (the main thread).

#include <cstddef>
#include <cstdint>

class CSDLWindow;

// ---- numbering shared with the renderer's state values ----

enum class DevFormat : uint8_t
{
    Unknown = 0,
    R8G8B8A8_UNorm, // 4 bytes: red in the lowest byte
    B8G8R8A8_UNorm, // 4 bytes: blue in the lowest byte
    R8_UNorm,       // 1 byte
    R32_Float,      // 4 bytes
    R32G32B32A32_Float,
    D24_UNorm_S8_UInt, // depth and stencil targets
    R16_UInt,          // index buffers
    R32_UInt,
    // vertex attribute formats
    R32G32_Float,
    R32G32B32_Float,
    R8G8B8A8_UInt, // four unsigned bytes, read as whole numbers
};
// Bytes of one element (0 for Unknown).
uint32_t Dev_FormatSize(DevFormat format);

enum DevBindFlags : uint32_t
{
    DevBind_VertexBuffer = 0x1,
    DevBind_IndexBuffer = 0x2,
    DevBind_ConstantBuffer = 0x4,
    DevBind_ShaderResource = 0x8,
    DevBind_RenderTarget = 0x20,
    DevBind_DepthStencil = 0x40,
};

enum class DevUsage : uint8_t
{
    Default = 0, // GPU read/write; filled by UpdateSubresource and copies
    Immutable,   // initial data only
    Dynamic,     // CPU writes through Map (discard or no-overwrite)
    Staging,     // CPU reads through Map (read-back)
};

enum class DevBlend : uint8_t
{
    Zero = 1,
    One = 2,
    SrcColour = 3,
    InvSrcColour = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColour = 9,
    InvDestColour = 10,
    SrcAlphaSat = 11,
    BlendFactor = 14,
    InvBlendFactor = 15,
};
enum class DevBlendOp : uint8_t
{
    Add = 1,
    Subtract = 2,
    RevSubtract = 3,
    Min = 4,
    Max = 5
};
enum class DevComparison : uint8_t
{
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8,
};
enum class DevStencilOp : uint8_t
{
    Keep = 1,
    Zero = 2,
    Replace = 3,
    IncrSat = 4,
    DecrSat = 5,
    Invert = 6,
    Incr = 7,
    Decr = 8,
};
enum class DevFill : uint8_t
{
    Wireframe = 2,
    Solid = 3
};
enum class DevCull : uint8_t
{
    None = 1,
    Front = 2,
    Back = 3
};
// Filters are bit sets as in Direct3D 11: mip linear 0x1, magnification linear 0x4,
// minification linear 0x10; anisotropic 0x55.
enum DevFilter : uint32_t
{
    DevFilter_MinMagMipPoint = 0x0,
    DevFilter_MipLinear = 0x1,
    DevFilter_MagLinear = 0x4,
    DevFilter_MinLinear = 0x10,
    DevFilter_MinMagMipLinear = 0x15,
    DevFilter_Anisotropic = 0x55,
};
enum class DevAddress : uint8_t
{
    Wrap = 1,
    Mirror = 2,
    Clamp = 3,
    Border = 4
};
enum class DevTopology : uint8_t
{
    Undefined = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};
enum DevColourWrite : uint8_t
{
    DevColourWrite_Red = 1,
    DevColourWrite_Green = 2,
    DevColourWrite_Blue = 4,
    DevColourWrite_Alpha = 8,
    DevColourWrite_All = 15,
};

// ---- descriptions ----

struct DevTextureDesc
{
    int width;
    int height;
    int mipLevels; // 1 or more; every level is allocated and the mip range set to it
    DevFormat format;
    int sampleCount; // 1, or 2/4/8/16 for a multisampled render target (resolve to read it)
    DevUsage usage;
    uint32_t bindFlags; // DevBindFlags
};

struct DevBufferDesc
{
    uint32_t byteWidth;
    DevUsage usage;
    uint32_t bindFlags; // exactly one of vertex, index or constant buffer
};

// Initial or updated contents: rows of rowPitch bytes (textures), top row first.
struct DevSubresourceData
{
    const void* data;
    uint32_t rowPitch;
};

struct DevBlendDesc
{
    bool alphaToCoverage;
    bool blendEnable;
    DevBlend srcBlend;
    DevBlend destBlend;
    DevBlendOp blendOp;
    DevBlend srcBlendAlpha;
    DevBlend destBlendAlpha;
    DevBlendOp blendOpAlpha;
    uint8_t writeMask; // DevColourWrite bits
};

struct DevStencilFace
{
    DevStencilOp failOp;
    DevStencilOp depthFailOp;
    DevStencilOp passOp;
    DevComparison func;
};

struct DevDepthStencilDesc
{
    bool depthEnable;
    bool depthWrite;
    DevComparison depthFunc;
    bool stencilEnable;
    uint8_t stencilReadMask;
    uint8_t stencilWriteMask;
    DevStencilFace front;
    DevStencilFace back;
};

struct DevRasterizerDesc
{
    DevFill fill;
    DevCull cull;
    bool frontCounterClockwise;
    int depthBias;
    float depthBiasClamp;
    float slopeScaledDepthBias;
    bool depthClip;
    bool scissorEnable;
    bool multisample;
    bool antialiasedLines;
};

struct DevSamplerDesc
{
    uint32_t filter; // DevFilter bits
    DevAddress addressU;
    DevAddress addressV;
    DevAddress addressW;
    float mipLodBias;
    uint32_t maxAnisotropy; // 1..16
    DevComparison comparison;
    float borderColour[4];
    float minLod;
    float maxLod;
};

// Description defaults as Direct3D 11 documents them.
DevBlendDesc Dev_DefaultBlendDesc();
DevDepthStencilDesc Dev_DefaultDepthStencilDesc();
DevRasterizerDesc Dev_DefaultRasterizerDesc();
DevSamplerDesc Dev_DefaultSamplerDesc();

// One vertex attribute the vertex shader takes, matched to input-layout elements by semantic.
struct DevShaderInput
{
    const char* semanticName; // "POSITION", "COLOR", "TEXCOORD", ...
    uint32_t semanticIndex;
    const char* attributeName; // the GLSL input variable
};
// A uniform block or sampler uniform of a shader and the slot it binds to.
struct DevShaderBinding
{
    const char* name; // GLSL uniform block name, or sampler uniform name
    uint32_t slot;
};

struct DevShaderDesc
{
    const char* source;           // GLSL text, "#version 330 core" or later
    const DevShaderInput* inputs; // vertex shaders: the input signature
    uint32_t inputCount;
    const DevShaderBinding* constantBuffers;
    uint32_t constantBufferCount;
    const DevShaderBinding* samplers; // pixel shaders: texture/sampler slots
    uint32_t samplerCount;
};

struct DevInputElement
{
    const char* semanticName;
    uint32_t semanticIndex;
    DevFormat
        format; // R32G32_Float, R32G32B32_Float, R32G32B32A32_Float, R8G8B8A8_UNorm, B8G8R8A8_UNorm, R32_Float, R8G8B8A8_UInt
    uint32_t inputSlot;
    uint32_t alignedByteOffset;
};

struct DevViewport
{
    float x, y, width, height; // y from the top
    float minDepth, maxDepth;
};

struct DevRect
{
    int left, top, right, bottom;
};

struct DevBox
{
    int left, top, right, bottom;
};

enum class DevMap : uint8_t
{
    Read = 1,             // staging resources
    WriteDiscard = 4,     // dynamic resources: the old contents are dropped (buffers are orphaned)
    WriteNoOverwrite = 5, // dynamic buffers: the caller promises not to touch data in use
};

struct DevMapped
{
    void* data;
    uint32_t rowPitch;
};

enum DevClearFlags : uint32_t
{
    DevClear_Depth = 1,
    DevClear_Stencil = 2,
};

// Results of presentation and resizing; everything else answers true / false or null with
// Backend_GetError saying why.
enum class DevResult : uint8_t
{
    Ok = 0,
    DeviceRemoved, // the device is gone: release everything and create a new one
    DeviceReset,
    InvalidCall,
    Failed,
};

// ---- objects ----

enum class DevObjectKind : uint8_t
{
    Texture,
    Buffer,
    BlendState,
    DepthStencilState,
    RasterizerState,
    SamplerState,
    VertexShader,
    PixelShader,
    InputLayout,
};

// Every object the device makes; destroy it through the device that made it.
class CDevObject
{
public:
    DevObjectKind GetKind() const { return m_kind; }

protected:
    explicit CDevObject(DevObjectKind kind) : m_kind(kind) {}
    ~CDevObject() = default;

private:
    DevObjectKind m_kind;
};

class CDevTexture : public CDevObject
{
public:
    const DevTextureDesc& GetDesc() const { return m_desc; }

protected:
    explicit CDevTexture(const DevTextureDesc& desc) : CDevObject(DevObjectKind::Texture), m_desc(desc) {}
    DevTextureDesc m_desc;
};

class CDevBuffer : public CDevObject
{
public:
    const DevBufferDesc& GetDesc() const { return m_desc; }

protected:
    explicit CDevBuffer(const DevBufferDesc& desc) : CDevObject(DevObjectKind::Buffer), m_desc(desc) {}
    DevBufferDesc m_desc;
};

// State objects keep the description they were made from.
template <DevObjectKind Kind, typename Desc>
class CDevState : public CDevObject
{
public:
    using DescType = Desc;
    const Desc& GetDesc() const { return m_desc; }

protected:
    explicit CDevState(const Desc& desc) : CDevObject(Kind), m_desc(desc) {}
    Desc m_desc;
};
class CDevBlendState : public CDevState<DevObjectKind::BlendState, DevBlendDesc>
{
protected:
    using CDevState::CDevState;
};
class CDevDepthStencilState : public CDevState<DevObjectKind::DepthStencilState, DevDepthStencilDesc>
{
protected:
    using CDevState::CDevState;
};
class CDevRasterizerState : public CDevState<DevObjectKind::RasterizerState, DevRasterizerDesc>
{
protected:
    using CDevState::CDevState;
};
class CDevSamplerState : public CDevState<DevObjectKind::SamplerState, DevSamplerDesc>
{
protected:
    using CDevState::CDevState;
};

class CDevShader : public CDevObject
{
protected:
    explicit CDevShader(DevObjectKind kind) : CDevObject(kind) {}
};

class CDevInputLayout : public CDevObject
{
protected:
    CDevInputLayout() : CDevObject(DevObjectKind::InputLayout) {}
};

// ---- the device: makes and destroys objects ----

class CDevice
{
public:
    virtual ~CDevice() = default;

    // Null on failure (Backend_GetError says why). `initial` may be null; for textures it gives
    // mip level 0 (the other levels stay undefined until updated).
    virtual CDevTexture* CreateTexture2D(const DevTextureDesc& desc, const DevSubresourceData* initial) = 0;
    virtual CDevBuffer* CreateBuffer(const DevBufferDesc& desc, const void* initial) = 0;
    virtual CDevBlendState* CreateBlendState(const DevBlendDesc& desc) = 0;
    virtual CDevDepthStencilState* CreateDepthStencilState(const DevDepthStencilDesc& desc) = 0;
    virtual CDevRasterizerState* CreateRasterizerState(const DevRasterizerDesc& desc) = 0;
    virtual CDevSamplerState* CreateSamplerState(const DevSamplerDesc& desc) = 0;
    virtual CDevShader* CreateVertexShader(const DevShaderDesc& desc) = 0;
    virtual CDevShader* CreatePixelShader(const DevShaderDesc& desc) = 0;
    // Elements matched by semantic against the vertex shader's inputs; an element the shader
    // does not take is ignored, a shader input without an element fails.
    virtual CDevInputLayout* CreateInputLayout(const DevInputElement* elements, uint32_t count,
                                               const CDevShader* vertexShader) = 0;
    // Destroys any object made here (null ignored); the context forgets it where it is bound.
    virtual void Destroy(CDevObject* object) = 0;

    // Multisample counts usable for colour and depth render targets: bit n set for n samples
    // (2, 4, 8, 16).
    virtual uint32_t GetSupportedSampleMask() const = 0;
    virtual int GetMaxTextureSize() const = 0;
    // Bytes of render-target storage the device holds (targets given storage when first used,
    // the back buffer's texture, storage kept for reuse); 0 where storage is not the device's.
    virtual uint64_t GetTargetStorageBytes() const { return 0; }

    // The device has been lost (a real loss, or one simulated for tests): presentation answers
    // DeviceRemoved from then on and the renderer recreates everything.
    virtual bool IsLost() const = 0;
    virtual void SimulateLoss() = 0;
};

// ---- the immediate context: binds and draws ----

constexpr uint32_t kDevMaxRenderTargets = 4;
constexpr uint32_t kDevMaxTextureSlots = 8;
constexpr uint32_t kDevMaxConstantBuffers = 4;
constexpr uint32_t kDevMaxVertexBuffers = 4;

class CDeviceContext
{
public:
    virtual ~CDeviceContext() = default;

    virtual void SetViewport(const DevViewport& viewport) = 0;
    virtual void SetScissorRect(const DevRect& rect) = 0;
    // Up to kDevMaxRenderTargets colour targets (null entries skipped) and an optional depth
    // target. No colour target and no depth target: drawing goes nowhere.
    virtual void SetRenderTargets(uint32_t count, CDevTexture* const* colour, CDevTexture* depth) = 0;
    virtual void SetTextures(uint32_t firstSlot, uint32_t count, CDevTexture* const* textures) = 0;
    virtual void SetSamplers(uint32_t firstSlot, uint32_t count, CDevSamplerState* const* samplers) = 0;
    virtual void SetBlendState(CDevBlendState* state, const float factor[4], uint32_t sampleMask) = 0;
    virtual void SetDepthStencilState(CDevDepthStencilState* state, uint32_t stencilRef) = 0;
    virtual void SetRasterizerState(CDevRasterizerState* state) = 0;
    virtual void SetVertexBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers,
                                  const uint32_t* strides, const uint32_t* offsets) = 0;
    virtual void SetIndexBuffer(CDevBuffer* buffer, DevFormat format, uint32_t offset) = 0;
    virtual void SetInputLayout(CDevInputLayout* layout) = 0;
    virtual void SetPrimitiveTopology(DevTopology topology) = 0;
    virtual void SetVertexShader(CDevShader* shader) = 0;
    virtual void SetPixelShader(CDevShader* shader) = 0;
    virtual void SetVSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) = 0;
    virtual void SetPSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) = 0;

    virtual void Draw(uint32_t vertexCount, uint32_t startVertex) = 0;
    virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;

    // Clears ignore the viewport and scissor and cover the whole target.
    virtual void ClearRenderTarget(CDevTexture* target, const float rgba[4]) = 0;
    virtual void ClearDepthStencil(CDevTexture* target, uint32_t flags, float depth, uint8_t stencil) = 0;

    // Whole resource; sizes and formats must match.
    virtual void CopyResource(CDevObject* dest, CDevObject* source) = 0;
    // Mip level 0 of textures: the box of the source (null: all) to (x, y) of the destination.
    virtual void CopySubresourceRegion(CDevTexture* dest, int x, int y, CDevTexture* source, const DevBox* box) = 0;
    // A multisampled texture into a single-sampled one of the same size.
    virtual void ResolveSubresource(CDevTexture* dest, CDevTexture* source) = 0;
    // Default-usage buffers (box ignored; whole buffer) and textures (mip level `subresource`).
    virtual void UpdateSubresource(CDevObject* dest, uint32_t subresource, const DevBox* box, const void* data,
                                   uint32_t rowPitch) = 0;
    // Dynamic buffers and textures for writing, staging ones for reading (level 0). False when
    // the mode does not suit the resource.
    virtual bool Map(CDevObject* resource, DevMap mode, DevMapped* mapped) = 0;
    virtual void Unmap(CDevObject* resource) = 0;
    // Sends the queued commands to the GPU.
    virtual void Flush() = 0;

    // Lets a render-target texture of the swap chain's size keep its contents in the back buffer
    // for a while: drawing into it and clearing it draw into and clear the back buffer, and the
    // back buffer's own contents are set aside (a clear of it is remembered, drawing stays on
    // the texture's side). The first use that needs the two apart (sampling, copying or updating
    // the texture, drawing into, copying from or presenting the back buffer) copies the back
    // buffer into the texture and gives the back buffer its remembered clear back. Nothing
    // waits for the GPU on the way. False (nothing shared) when the back-end cannot do it for
    // this texture.
    virtual bool ShareBackBuffer(CDevTexture*) { return false; }
    // The texture is about to be copied over all of the back buffer: while it is still shared
    // that copy is already done, and its own contents are brought up to date from the back
    // buffer. True when so (the caller skips its copy); false when not shared.
    virtual bool CompleteSharedCopy(CDevTexture*) { return false; }
};

// ---- the swap chain: the back buffer and the window ----

class CSwapChain
{
public:
    virtual ~CSwapChain() = default;

    // A render-target texture of the swap-chain size; drawing into it is what Present shows.
    // Resizing replaces it.
    virtual CDevTexture* GetBackBuffer() = 0;
    virtual void GetSize(int* width, int* height) const = 0;
    // New back-buffer size (1..the texture limit); the old back buffer must be unbound.
    virtual DevResult Resize(int width, int height) = 0;
    // Shows the back buffer in the window (a back-end may draw it straight into the window's
    // own framebuffer, with nothing to copy); sync interval 0 does not wait for the vertical
    // blank, 1 waits for one. The frame's drawing goes on on the GPU while the caller prepares
    // the next; a back-end may hold the caller when it is more than a frame or two ahead.
    virtual DevResult Present(int syncInterval) = 0;
    // True when the window's vertical blank can be waited on (never through SDL: presentation
    // then uses sleep-based timing).
    virtual bool CanWaitForVBlank() const = 0;
};

// ---- creation ----

enum class DeviceBackend : uint8_t
{
    OpenGL,
    Recording,
};

struct DeviceSet
{
    CDevice* device;
    CDeviceContext* context;
    CSwapChain* swapChain;
};

// Creates device, context and swap chain. OpenGL needs the window (its context is made
// current); the recording back-end ignores it. False (set zeroed) on failure.
bool Device_Create(DeviceBackend backend, CSDLWindow* window, int width, int height, DeviceSet* set);
// Destroys the three; objects made by the device must have been destroyed before. A zeroed set
// is ignored.
void Device_Destroy(DeviceSet* set);
