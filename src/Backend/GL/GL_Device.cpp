#include "Backend/GL/GL_Device.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/GL/GL_Loader.h"
#include "Backend/GL/GL_Target.h"
#include "Backend/SDL/SDL_Window.h"

// The OpenGL back-end. Setters only store what they are given; each draw brings the GL state up
// to date from what changed since the last one (framebuffer, program, vertex arrays, buffers,
// textures, the three fixed-function states). Clears and copies bind what they need and mark
// what they disturbed for the next draw.

namespace {

constexpr GLenum GL_TEXTURE_MAX_ANISOTROPY_VALUE = 0x84FE; // GL 4.6 / EXT_texture_filter_anisotropic

struct GLFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
};

bool GLFormatOf(DevFormat format, GLFormat* out)
{
    switch (format) {
    case DevFormat::R8G8B8A8_UNorm: *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    case DevFormat::B8G8R8A8_UNorm: *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}; return true;
    case DevFormat::R8_UNorm: *out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE}; return true;
    case DevFormat::R32_Float: *out = {GL_R32F, GL_RED, GL_FLOAT}; return true;
    case DevFormat::R32G32B32A32_Float: *out = {GL_RGBA32F, GL_RGBA, GL_FLOAT}; return true;
    case DevFormat::D24_UNorm_S8_UInt:
        *out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
        return true;
    default: return false;
    }
}

GLenum GLBlend(DevBlend blend)
{
    switch (blend) {
    case DevBlend::Zero: return GL_ZERO;
    case DevBlend::One: return GL_ONE;
    case DevBlend::SrcColour: return GL_SRC_COLOR;
    case DevBlend::InvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case DevBlend::SrcAlpha: return GL_SRC_ALPHA;
    case DevBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case DevBlend::DestAlpha: return GL_DST_ALPHA;
    case DevBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case DevBlend::DestColour: return GL_DST_COLOR;
    case DevBlend::InvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case DevBlend::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case DevBlend::BlendFactor: return GL_CONSTANT_COLOR;
    case DevBlend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ZERO;
}

GLenum GLBlendOp(DevBlendOp op)
{
    switch (op) {
    case DevBlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case DevBlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case DevBlendOp::Min: return GL_MIN;
    case DevBlendOp::Max: return GL_MAX;
    case DevBlendOp::Add: break;
    }
    return GL_FUNC_ADD;
}

GLenum GLComparison(DevComparison comparison)
{
    switch (comparison) {
    case DevComparison::Never: return GL_NEVER;
    case DevComparison::Less: return GL_LESS;
    case DevComparison::Equal: return GL_EQUAL;
    case DevComparison::LessEqual: return GL_LEQUAL;
    case DevComparison::Greater: return GL_GREATER;
    case DevComparison::NotEqual: return GL_NOTEQUAL;
    case DevComparison::GreaterEqual: return GL_GEQUAL;
    case DevComparison::Always: break;
    }
    return GL_ALWAYS;
}

GLenum GLStencilOp(DevStencilOp op)
{
    switch (op) {
    case DevStencilOp::Zero: return GL_ZERO;
    case DevStencilOp::Replace: return GL_REPLACE;
    case DevStencilOp::IncrSat: return GL_INCR;
    case DevStencilOp::DecrSat: return GL_DECR;
    case DevStencilOp::Invert: return GL_INVERT;
    case DevStencilOp::Incr: return GL_INCR_WRAP;
    case DevStencilOp::Decr: return GL_DECR_WRAP;
    case DevStencilOp::Keep: break;
    }
    return GL_KEEP;
}

GLenum GLAddress(DevAddress address)
{
    switch (address) {
    case DevAddress::Wrap: return GL_REPEAT;
    case DevAddress::Mirror: return GL_MIRRORED_REPEAT;
    case DevAddress::Border: return GL_CLAMP_TO_BORDER;
    case DevAddress::Clamp: break;
    }
    return GL_CLAMP_TO_EDGE;
}

GLenum GLTopology(DevTopology topology)
{
    switch (topology) {
    case DevTopology::PointList: return GL_POINTS;
    case DevTopology::LineList: return GL_LINES;
    case DevTopology::LineStrip: return GL_LINE_STRIP;
    case DevTopology::TriangleList: return GL_TRIANGLES;
    case DevTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    case DevTopology::Undefined: break;
    }
    return GL_NONE;
}

// Components, type and normalisation of a vertex attribute format; false for others.
bool GLAttribute(DevFormat format, GLint* size, GLenum* type, GLboolean* normalised)
{
    *normalised = GL_FALSE;
    *type = GL_FLOAT;
    switch (format) {
    case DevFormat::R32_Float: *size = 1; return true;
    case DevFormat::R32G32_Float: *size = 2; return true;
    case DevFormat::R32G32B32_Float: *size = 3; return true;
    case DevFormat::R32G32B32A32_Float: *size = 4; return true;
    case DevFormat::R8G8B8A8_UNorm:
        *size = 4;
        *type = GL_UNSIGNED_BYTE;
        *normalised = GL_TRUE;
        return true;
    case DevFormat::B8G8R8A8_UNorm:
        *size = GL_BGRA;
        *type = GL_UNSIGNED_BYTE;
        *normalised = GL_TRUE;
        return true;
    // Whole numbers 0..255 reach a float input as they are.
    case DevFormat::R8G8B8A8_UInt:
        *size = 4;
        *type = GL_UNSIGNED_BYTE;
        return true;
    default: return false;
    }
}

class CGLTexture final : public CDevTexture
{
public:
    explicit CGLTexture(const DevTextureDesc& desc) : CDevTexture(desc) {}
    GLuint m_name = 0;
    GLenum m_target = GL_TEXTURE_2D;
    GLFormat m_format{};
    std::vector<uint8_t> m_mapMemory; // dynamic writes and staging reads
    bool m_mapped = false;
    // A target whose storage is made when first needed: a depth-stencil target when a draw first
    // tests or writes depth or stencil (most 2D frames never do), a colour target when first
    // drawn into, sampled or copied (one that shares the back buffer may never be). Clears
    // before that are remembered and applied to the new storage.
    bool m_lazy = false;
    float m_clearDepth = 1.0f;
    uint8_t m_clearStencil = 0;
    bool m_colourCleared = false;
    float m_clearColour[4] = {};
    // The swap chain's back buffer shown in the window. While `m_inWindow` is set its contents
    // are the window's own framebuffer (drawn into directly, nothing copied at present) and
    // m_name is a texture kept for the times it is not (made when first needed).
    bool m_window = false;
    bool m_inWindow = false;
    // Its storage is one undefined level made for a target (AllocateLevel0): when the texture
    // goes, the storage may serve the next target of the same size and format.
    bool m_recyclable = false;
};

class CGLBuffer final : public CDevBuffer
{
public:
    explicit CGLBuffer(const DevBufferDesc& desc) : CDevBuffer(desc) {}
    GLuint m_name = 0;
    std::vector<uint8_t> m_readMemory; // staging reads
    bool m_mapped = false;
};

template <typename Base>
class CGLState final : public Base
{
public:
    explicit CGLState(const typename Base::DescType& desc) : Base(desc) {}
    GLuint m_sampler = 0; // sampler states only
};
using CGLBlendState = CGLState<CDevBlendState>;
using CGLDepthStencilState = CGLState<CDevDepthStencilState>;
using CGLRasterizerState = CGLState<CDevRasterizerState>;
using CGLSamplerState = CGLState<CDevSamplerState>;

struct NamedSlot
{
    std::string name;
    uint32_t slot;
};

class CGLShader final : public CDevShader
{
public:
    explicit CGLShader(DevObjectKind kind) : CDevShader(kind) {}
    GLuint m_name = 0;
    std::vector<DevShaderInput> m_inputs; // names copied into m_strings
    std::vector<std::string> m_semantics;
    std::vector<std::string> m_attributes;
    std::vector<NamedSlot> m_constantBuffers;
    std::vector<NamedSlot> m_samplers;
};

struct GLAttributeBinding
{
    GLuint location;
    uint32_t inputSlot;
    uint32_t offset;
    GLint size;
    GLenum type;
    GLboolean normalised;
};

class CGLInputLayout final : public CDevInputLayout
{
public:
    std::vector<GLAttributeBinding> m_bindings;
};

struct GLProgram
{
    const CGLShader* vertex;
    const CGLShader* pixel;
    GLuint name;
    GLint clipScale;       // the epilogue's uniform, -1 when the program has none
    float clipScaleSet[2]; // its value in the program (0 until first set)
};

// How much wider than the engine's viewport the GL viewport is along one axis: the largest power
// of two that keeps it within `limit`, so that the epilogue's ratio is exact and every vertex
// lands on exactly the pixel it would without the guard band. 1 (no guard band) for an odd or
// empty size, whose widened viewport would not be centred on whole pixels.
GLint GuardFactor(GLint size, GLint limit)
{
    GLint factor = 1;
    if (size <= 0 || (size & 1) != 0)
        return factor;
    while (int64_t(size) * factor * 2 <= limit)
        factor *= 2;
    return factor;
}

struct GLFramebuffer
{
    CDevTexture* colour[kDevMaxRenderTargets];
    CDevTexture* depth;
    GLuint name;
};

bool CompileStatus(GLuint shader, const char* what)
{
    GLint ok = GL_FALSE;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return true;
    char log[1024] = "";
    g_GL.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    Backend_SetError("%s shader does not compile: %s", what, log);
    return false;
}

// Every vertex shader ends in an epilogue of the device's own. The viewport reaches GL widened by
// a guard band on each side, so that primitives a little outside it need no geometric clipping
// (software rasterisers clip whole draws on a slower path as soon as one vertex is outside);
// the epilogue shrinks x and y by the same ratio, so every vertex lands on the same pixel, and the
// scissor rectangle keeps drawing inside the engine's viewport. On contexts without clip control
// the epilogue also maps the engine's clip space (y up on screen, depth 0..1) to GL's, with row 0
// of a framebuffer object on top.
constexpr const char* kClipScaleUniform = "dev_ClipScale";

// Where the name of `void main (` starts in a shader text (any spacing), or npos.
size_t FindMainName(const std::string& text)
{
    const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find("main"); at != std::string::npos; at = text.find("main", at + 4)) {
        size_t after = at + 4;
        if ((at > 0 && identifier(text[at - 1])) || (after < text.size() && identifier(text[after])))
            continue;
        while (after < text.size() && space(text[after]))
            ++after;
        size_t before = at;
        while (before > 0 && space(text[before - 1]))
            --before;
        if (after < text.size() && text[after] == '(' && before >= 4 && before < at &&
            text.compare(before - 4, 4, "void") == 0 && (before == 4 || !identifier(text[before - 5])))
            return at;
    }
    return std::string::npos;
}

std::string WithEpilogue(const char* source, bool clipControl)
{
    std::string text = source;
    const size_t main = FindMainName(text);
    if (main == std::string::npos)
        return text;
    text.replace(main, 4, "dev_main");
    text += "\nuniform vec2 dev_ClipScale;\nvoid main()\n{\n    dev_main();\n";
    if (!clipControl)
        text += "    gl_Position.y = -gl_Position.y;\n    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
    text += "    gl_Position.xy *= dev_ClipScale;\n}\n";
    return text;
}

class CGLDevice final : public CDevice, public CDeviceContext, public CSwapChain
{
public:
    CGLDevice(CSDLWindow* window, const GLCaps& caps) : m_window(window), m_caps(caps) {}
    ~CGLDevice() override;
    bool Init(int width, int height);

    // CDevice
    CDevTexture* CreateTexture2D(const DevTextureDesc& desc, const DevSubresourceData* initial) override;
    CDevBuffer* CreateBuffer(const DevBufferDesc& desc, const void* initial) override;
    CDevBlendState* CreateBlendState(const DevBlendDesc& desc) override { return new CGLBlendState(desc); }
    CDevDepthStencilState* CreateDepthStencilState(const DevDepthStencilDesc& desc) override
    {
        return new CGLDepthStencilState(desc);
    }
    CDevRasterizerState* CreateRasterizerState(const DevRasterizerDesc& desc) override
    {
        return new CGLRasterizerState(desc);
    }
    CDevSamplerState* CreateSamplerState(const DevSamplerDesc& desc) override;
    CDevShader* CreateVertexShader(const DevShaderDesc& desc) override
    {
        return CreateShader(DevObjectKind::VertexShader, desc);
    }
    CDevShader* CreatePixelShader(const DevShaderDesc& desc) override
    {
        return CreateShader(DevObjectKind::PixelShader, desc);
    }
    CDevInputLayout* CreateInputLayout(const DevInputElement* elements, uint32_t count,
                                       const CDevShader* vertexShader) override;
    void Destroy(CDevObject* object) override;
    uint32_t GetSupportedSampleMask() const override { return m_sampleMask; }
    int GetMaxTextureSize() const override { return m_caps.maxTextureSize; }
    uint64_t GetTargetStorageBytes() const override { return m_targetBytes; }
    bool IsLost() const override { return m_lost; }
    void SimulateLoss() override { m_lost = true; }

    // CDeviceContext
    void SetViewport(const DevViewport& viewport) override
    {
        m_viewport = viewport;
        m_viewportDirty = true;
    }
    void SetScissorRect(const DevRect& rect) override
    {
        m_scissor = rect;
        m_viewportDirty = true;
    }
    void SetRenderTargets(uint32_t count, CDevTexture* const* colour, CDevTexture* depth) override;
    void SetTextures(uint32_t firstSlot, uint32_t count, CDevTexture* const* textures) override;
    void SetSamplers(uint32_t firstSlot, uint32_t count, CDevSamplerState* const* samplers) override;
    void SetBlendState(CDevBlendState* state, const float factor[4], uint32_t) override
    {
        m_blend = static_cast<CGLBlendState*>(state);
        for (int i = 0; i < 4; ++i)
            m_blendFactor[i] = factor != nullptr ? factor[i] : 1.0f;
        m_blendDirty = true;
    }
    void SetDepthStencilState(CDevDepthStencilState* state, uint32_t stencilRef) override
    {
        m_depthStencil = static_cast<CGLDepthStencilState*>(state);
        m_stencilRef = stencilRef;
        m_depthDirty = true;
    }
    void SetRasterizerState(CDevRasterizerState* state) override
    {
        m_rasterizer = static_cast<CGLRasterizerState*>(state);
        m_rasterizerDirty = m_viewportDirty = true;
    }
    void SetVertexBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override;
    void SetIndexBuffer(CDevBuffer* buffer, DevFormat format, uint32_t offset) override
    {
        m_indexBuffer = static_cast<CGLBuffer*>(buffer);
        m_indexFormat = format;
        m_indexOffset = offset;
    }
    void SetInputLayout(CDevInputLayout* layout) override
    {
        m_inputLayout = static_cast<CGLInputLayout*>(layout);
        m_attributesDirty = true;
    }
    void SetPrimitiveTopology(DevTopology topology) override { m_topology = topology; }
    void SetVertexShader(CDevShader* shader) override
    {
        m_vertexShader = static_cast<CGLShader*>(shader);
        m_programDirty = true;
    }
    void SetPixelShader(CDevShader* shader) override
    {
        m_pixelShader = static_cast<CGLShader*>(shader);
        m_programDirty = true;
    }
    void SetVSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) override
    {
        SetConstantBuffers(0, firstSlot, count, buffers);
    }
    void SetPSConstantBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers) override
    {
        SetConstantBuffers(kDevMaxConstantBuffers, firstSlot, count, buffers);
    }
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
    void Flush() override { g_GL.Flush(); }
    bool ShareBackBuffer(CDevTexture* texture) override;
    bool CompleteSharedCopy(CDevTexture* texture) override;
    // After a present: the frame's drawing goes to the GPU, and the caller waits only for the
    // frame kFramesInFlight presents back (the one before this frame's previous).
    void LimitFramesInFlight();

    // CSwapChain
    CDevTexture* GetBackBuffer() override { return m_backBuffer; }
    void GetSize(int* width, int* height) const override
    {
        *width = m_backBuffer->GetDesc().width;
        *height = m_backBuffer->GetDesc().height;
    }
    DevResult Resize(int width, int height) override;
    DevResult Present(int syncInterval) override;
    bool CanWaitForVBlank() const override { return false; }

private:
    CDevShader* CreateShader(DevObjectKind kind, const DevShaderDesc& desc);
    CGLTexture* MakeBackBuffer(int width, int height);
    void SetConstantBuffers(uint32_t base, uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers);
    GLuint FramebufferFor(CDevTexture* const* colour, uint32_t count, CDevTexture* depth);
    // The index in m_programs of the linked pair (made on first use), -1 when it does not link.
    int ProgramFor(const CGLShader* vertex, const CGLShader* pixel);
    // `guard`: widened by the guard band, for a program whose epilogue shrinks to match.
    void ApplyViewport(bool guard);
    bool PrepareDraw();
    // Gives a lazy depth-stencil target its storage, cleared to its remembered values.
    bool MakeStorage(CGLTexture* texture);
    // A GL texture of the texture's size and format with one level, contents undefined.
    bool AllocateLevel0(CGLTexture* texture, const char* what);
    // Keeps a destroyed target's storage for a target of its size and format made before the
    // next present (a display reset frees the surfaces and the back buffer and makes new ones
    // at once, and the driver lets go of the old storage only after the next draws: without
    // this the old and the new would both be resident for a while).
    void KeepSpareStorage(CGLTexture* texture);
    void DropSpareStorage(bool all);
    bool EnsureStorage(CGLTexture* texture) { return texture == nullptr || !texture->m_lazy || MakeStorage(texture); }
    // The depth-stencil state tests or writes depth or stencil.
    bool DepthStencilUsed() const;
    void ApplyBlend();
    void ApplyDepthStencil();
    void ApplyRasterizer();
    void ForgetTexture(const CDevTexture* texture);
    // Copies between two textures through read and draw framebuffers.
    void Blit(CGLTexture* dest, int dx, int dy, CGLTexture* source, int sx, int sy, int width, int height);
    void TouchFramebuffer() { m_framebufferDirty = true; }
    // The back buffer drawn straight into the window.
    bool InWindow(const CDevTexture* texture) const
    {
        return texture != nullptr && static_cast<const CGLTexture*>(texture)->m_inWindow;
    }
    // The window's contents become the back buffer's own texture, which takes over from the
    // window until the next present (a target set the window's framebuffer cannot be part of,
    // the back buffer sampled, or a window whose size differs).
    bool LeaveWindow(CGLTexture* texture);
    // Waits for the drawing handed to a software rasteriser since the last wait (see
    // m_softwareRasteriser); nothing on other drivers, or when nothing was drawn.
    void WaitForQueuedDrawing();
    // The framebuffer for a target set naming the back buffer while it is in the window: the
    // window's when it can be, else the back buffer leaves the window. False on failure.
    bool BindWindowOrLeave(CDevTexture* const* colour, uint32_t count, CDevTexture* depth, bool* window);
    // Binds GL's draw framebuffer with the clip origin and viewport rows that suit it.
    void BindDrawFramebuffer(GLuint framebuffer, bool window);
    int WindowHeight() const { return m_backBuffer != nullptr ? m_backBuffer->GetDesc().height : 0; }
    // Ends the sharing of the back buffer: the shared texture gets the back buffer's contents
    // and, with `restore`, the back buffer its remembered clear.
    void EndSharing(bool restore);
    // Ends the sharing when `texture` is the shared texture or the back buffer (the copy the
    // sharing left out is made: with a software rasteriser it waits for the drawing before).
    void EndSharingFor(const CDevTexture* texture)
    {
        if (m_shared != nullptr && texture != nullptr && (texture == m_shared || texture == m_backBuffer))
            EndSharing(true);
    }

    CSDLWindow* m_window;
    GLCaps m_caps;
    bool m_lost = false;
    uint32_t m_sampleMask = 0;
    bool m_anisotropy = false;
    int m_swapInterval = -1;
    GLint m_guardLimit = 0; // the widest GL viewport the guard band may make
    int m_program = -1;     // m_programs index of the bound program
    float m_clipScale[2] = {1.0f, 1.0f};
    bool m_viewportGuarded = false; // the GL viewport has the guard band
    GLuint m_vertexArray = 0;
    CGLTexture* m_backBuffer = nullptr;
    // GL's draw framebuffer is the window's (clip origin lower left, rows mirrored).
    bool m_drawingWindow = false;
    // The texture whose contents are in the back buffer (ShareBackBuffer), and a clear of the
    // back buffer itself made meanwhile. Once complete (CompleteSharedCopy) the back buffer's
    // picture is the texture's, until either changes or the texture is read.
    CGLTexture* m_shared = nullptr;
    bool m_sharedComplete = false;
    bool m_sharedCleared = false;
    float m_sharedClearColour[4] = {};
    // The window's framebuffer keeps its contents from one present to the next (software
    // rasterisers: a plain memory image the swap copies from), so a complete sharing may
    // outlive a present; elsewhere the copy is made before the swap (the GPU makes it without
    // holding up the caller).
    bool m_windowKeepsContents = false;
    // Mesa's software rasterisers copy pixels (same-size blits, texture uploads) on the calling
    // thread at once, and do not always wait for drawing already handed to their threads into a
    // target that is no longer bound: such a copy would read or overwrite the target as it was.
    // Copies wait for that drawing first (WaitForQueuedDrawing).
    bool m_softwareRasteriser = false;
    bool m_drawnSinceWait = false;
    struct SpareStorage
    {
        GLuint name;
        int width, height;
        GLenum internalFormat;
        uint64_t bytes;
        uint64_t present; // m_presents when it was kept
    };
    static constexpr size_t kMaxSpareStorage = 4;
    std::vector<SpareStorage> m_spareStorage;
    uint64_t m_presents = 0;
    uint64_t m_targetBytes = 0; // storage made by AllocateLevel0 and not yet deleted
    static uint64_t StorageBytes(int width, int height, DevFormat format)
    {
        return uint64_t(width) * uint64_t(height) * Dev_FormatSize(format);
    }
    // The end of each of the last frames presented: the GPU may work on these while the caller
    // prepares the next, no more (a software rasteriser would otherwise queue frame after frame
    // of drawing, and their memory with them).
    static constexpr int kFramesInFlight = 2;
    GLsync m_frameEnds[kFramesInFlight] = {};
    int m_frameEndIndex = 0;

    std::vector<GLFramebuffer> m_framebuffers;
    std::vector<GLProgram> m_programs;

    // What the setters asked for.
    CDevTexture* m_targets[kDevMaxRenderTargets] = {};
    uint32_t m_targetCount = 0;
    CDevTexture* m_depthTarget = nullptr;
    CGLTexture* m_textures[kDevMaxTextureSlots] = {};
    CGLSamplerState* m_samplers[kDevMaxTextureSlots] = {};
    CGLBlendState* m_blend = nullptr;
    float m_blendFactor[4] = {1, 1, 1, 1};
    CGLDepthStencilState* m_depthStencil = nullptr;
    uint32_t m_stencilRef = 0;
    CGLRasterizerState* m_rasterizer = nullptr;
    CGLBuffer* m_vertexBuffers[kDevMaxVertexBuffers] = {};
    uint32_t m_strides[kDevMaxVertexBuffers] = {};
    uint32_t m_offsets[kDevMaxVertexBuffers] = {};
    CGLBuffer* m_indexBuffer = nullptr;
    DevFormat m_indexFormat = DevFormat::R16_UInt;
    uint32_t m_indexOffset = 0;
    CGLInputLayout* m_inputLayout = nullptr;
    DevTopology m_topology = DevTopology::Undefined;
    CGLShader* m_vertexShader = nullptr;
    CGLShader* m_pixelShader = nullptr;
    CGLBuffer* m_constantBuffers[2 * kDevMaxConstantBuffers] = {};
    DevViewport m_viewport{0, 0, 0, 0, 0, 1};
    DevRect m_scissor{0, 0, 0, 0};

    // What has to reach GL before the next draw.
    bool m_framebufferDirty = true;
    bool m_viewportDirty = true;
    bool m_blendDirty = true;
    bool m_depthDirty = true;
    bool m_rasterizerDirty = true;
    bool m_programDirty = true;
    bool m_attributesDirty = true;
    bool m_resourcesDirty = true;
    GLuint m_enabledAttributes = 0; // bit per attribute location
};

CGLDevice::~CGLDevice()
{
    for (GLsync fence : m_frameEnds)
        if (fence != nullptr)
            g_GL.DeleteSync(fence);
    for (const GLFramebuffer& framebuffer : m_framebuffers)
        g_GL.DeleteFramebuffers(1, &framebuffer.name);
    for (const GLProgram& program : m_programs)
        g_GL.DeleteProgram(program.name);
    DropSpareStorage(true);
    if (m_backBuffer != nullptr) {
        g_GL.DeleteTextures(1, &m_backBuffer->m_name);
        delete m_backBuffer;
    }
    if (m_vertexArray != 0) {
        g_GL.BindVertexArray(0);
        g_GL.DeleteVertexArrays(1, &m_vertexArray);
    }
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // A device that ran without clip control puts the context's conventions back.
    GL_ApplyConventions(SDLWindow_GetGLCaps(m_window));
}

bool CGLDevice::Init(int width, int height)
{
    GLint maxSamples = 0, maxColour = 0, maxDepth = 0;
    g_GL.GetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    g_GL.GetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxColour);
    g_GL.GetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &maxDepth);
    const int limit = std::min({maxSamples, maxColour, maxDepth});
    for (int count = 2; count <= 16; count *= 2)
        if (count <= limit)
            m_sampleMask |= uint32_t(count);
    m_anisotropy = m_caps.major > 4 || (m_caps.major == 4 && m_caps.minor >= 6) ||
                   GL_HasExtension("GL_EXT_texture_filter_anisotropic") ||
                   GL_HasExtension("GL_ARB_texture_filter_anisotropic");
    for (const char* name : {"llvmpipe", "softpipe", "swrast"})
        m_softwareRasteriser |= std::strstr(m_caps.renderer, name) != nullptr;
    m_windowKeepsContents = m_softwareRasteriser;
    GLint maxViewport[2] = {0, 0};
    g_GL.GetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // Wide enough for sprites well past the edges, small enough to stay inside every
    // implementation's viewport bounds.
    m_guardLimit = std::min({maxViewport[0], maxViewport[1], GLint(8192)});
    g_GL.GenVertexArrays(1, &m_vertexArray);
    g_GL.BindVertexArray(m_vertexArray);
    m_backBuffer = MakeBackBuffer(width, height);
    if (m_backBuffer == nullptr)
        return false;
    SetRenderTargets(1, reinterpret_cast<CDevTexture* const*>(&m_backBuffer), nullptr);
    SetViewport(DevViewport{0, 0, float(width), float(height), 0, 1});
    return GL_CheckError("device start-up");
}

CGLTexture* CGLDevice::MakeBackBuffer(int width, int height)
{
    const DevTextureDesc desc{width,
                              height,
                              1,
                              DevFormat::R8G8B8A8_UNorm,
                              1,
                              DevUsage::Default,
                              DevBind_RenderTarget | DevBind_ShaderResource};
    // Without clip control the vertex shaders' epilogue fixes the rows of every target to
    // framebuffer objects' order: the back buffer is then always a texture, copied at present.
    if (!m_caps.clipControl) {
        auto* texture = static_cast<CGLTexture*>(CreateTexture2D(desc, nullptr));
        if (texture != nullptr && !EnsureStorage(texture)) {
            Destroy(texture);
            return nullptr;
        }
        return texture;
    }
    if (width < 1 || height < 1 || width > m_caps.maxTextureSize || height > m_caps.maxTextureSize) {
        Backend_SetError("back buffer %d x %d outside 1..%d", width, height, m_caps.maxTextureSize);
        return nullptr;
    }
    auto* texture = new CGLTexture(desc);
    texture->m_format = GLFormat{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    texture->m_window = true;
    int windowWidth = 0, windowHeight = 0;
    SDLWindow_GetDrawableSize(m_window, &windowWidth, &windowHeight);
    texture->m_inWindow = true;
    if ((windowWidth != width || windowHeight != height) && !LeaveWindow(texture)) {
        delete texture;
        return nullptr;
    }
    return texture;
}

bool CGLDevice::LeaveWindow(CGLTexture* texture)
{
    if (!texture->m_inWindow)
        return true;
    const DevTextureDesc& desc = texture->GetDesc();
    if (texture->m_name == 0 && !AllocateLevel0(texture, "back buffer texture"))
        return false;
    texture->m_inWindow = false;
    CDevTexture* target = texture;
    const GLuint framebuffer = FramebufferFor(&target, 1, nullptr);
    if (framebuffer == 0)
        return false;
    // The window's rows run from the bottom: the copy turns them upright.
    WaitForQueuedDrawing();
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.BlitFramebuffer(0, 0, desc.width, desc.height, 0, desc.height, desc.width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    m_framebufferDirty = m_blendDirty = m_rasterizerDirty = m_viewportDirty = true;
    return GL_CheckError("back buffer from the window");
}

bool CGLDevice::BindWindowOrLeave(CDevTexture* const* colour, uint32_t count, CDevTexture* depth, bool* window)
{
    *window = false;
    CGLTexture* back = nullptr;
    bool others = false;
    for (uint32_t i = 0; i < count && i < kDevMaxRenderTargets; ++i) {
        if (InWindow(colour[i]))
            back = static_cast<CGLTexture*>(colour[i]);
        else if (colour[i] != nullptr)
            others = true;
    }
    if (back == nullptr)
        return true;
    // The window's framebuffer has one colour buffer and no depth or stencil: a depth target
    // that has storage (it is tested or written) needs the back buffer's own texture.
    const auto* depthTexture = static_cast<const CGLTexture*>(depth);
    if (!others && colour[0] == back && (depthTexture == nullptr || depthTexture->m_lazy)) {
        BindDrawFramebuffer(0, true);
        *window = true;
        return true;
    }
    return LeaveWindow(back);
}

void CGLDevice::WaitForQueuedDrawing()
{
    if (!m_softwareRasteriser || !m_drawnSinceWait)
        return;
    m_drawnSinceWait = false;
    GLsync fence = g_GL.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr)
        return;
    g_GL.ClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    g_GL.DeleteSync(fence);
}

void CGLDevice::LimitFramesInFlight()
{
    GLsync& oldest = m_frameEnds[m_frameEndIndex];
    if (oldest != nullptr) {
        g_GL.ClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        g_GL.DeleteSync(oldest);
    }
    oldest = g_GL.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    g_GL.Flush();
    m_frameEndIndex = (m_frameEndIndex + 1) % kFramesInFlight;
}

bool CGLDevice::ShareBackBuffer(CDevTexture* texture)
{
    if (texture != nullptr && texture == m_shared) {
        // Drawing into it again: the back buffer's picture is the texture's from here on.
        if (m_sharedComplete) {
            m_sharedComplete = false;
            m_sharedCleared = false;
            m_framebufferDirty = m_resourcesDirty = true;
        }
        return true;
    }
    if (m_shared != nullptr)
        EndSharing(true);
    auto* shared = static_cast<CGLTexture*>(texture);
    // Only with the window's back buffer: the point is that the last pass and the drawing
    // before it go to the window with no copy between them. While it waits in its texture for
    // the swap chain to follow a resized window, the texture serves both the same way.
    if (shared == nullptr || shared == m_backBuffer || !m_backBuffer->m_window || shared->m_window ||
        shared->m_target != GL_TEXTURE_2D || shared->m_mapped)
        return false;
    const DevTextureDesc& desc = shared->GetDesc();
    const DevTextureDesc& back = m_backBuffer->GetDesc();
    if (desc.width != back.width || desc.height != back.height || desc.format != back.format || desc.sampleCount != 1 ||
        (desc.bindFlags & DevBind_RenderTarget) == 0)
        return false;
    m_shared = shared;
    m_sharedComplete = false;
    m_sharedCleared = false;
    // The texture may already be bound for sampling or as a target.
    m_framebufferDirty = m_resourcesDirty = true;
    return true;
}

bool CGLDevice::CompleteSharedCopy(CDevTexture* texture)
{
    if (texture == nullptr || texture != m_shared || m_sharedComplete)
        return false;
    // The back buffer's picture is the texture's: what it had set aside is covered. The
    // texture's own copy is made only when something needs it apart from the back buffer (a
    // software rasteriser would otherwise wait here for all the frame's drawing).
    m_sharedComplete = true;
    m_sharedCleared = false;
    return true;
}

void CGLDevice::EndSharing(bool restore)
{
    CGLTexture* shared = m_shared;
    if (shared == nullptr)
        return;
    m_shared = nullptr;
    const DevTextureDesc& desc = shared->GetDesc();
    Blit(shared, 0, 0, m_backBuffer, 0, 0, desc.width, desc.height);
    // While drawing, the back buffer's own picture was set aside: a clear made meanwhile is
    // what it is. Without one it keeps the texture's picture, which a plain copy of the texture
    // would have covered it with.
    if (restore && !m_sharedComplete && m_sharedCleared)
        ClearRenderTarget(m_backBuffer, m_sharedClearColour);
    m_sharedComplete = false;
    m_sharedCleared = false;
    m_framebufferDirty = m_resourcesDirty = true;
}

void CGLDevice::BindDrawFramebuffer(GLuint framebuffer, bool window)
{
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (window == m_drawingWindow)
        return;
    // The window shows GL's bottom row at the bottom: clip-space y = +1 must land on its
    // highest row, and the viewport's rows are mirrored to match (PrepareDraw).
    g_GL.ClipControl(window ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    m_drawingWindow = window;
    m_viewportDirty = true;
}

// ---- creation ----

CDevTexture* CGLDevice::CreateTexture2D(const DevTextureDesc& desc, const DevSubresourceData* initial)
{
    GLFormat format{};
    const bool multisampled = desc.sampleCount > 1;
    if (desc.width < 1 || desc.height < 1 || desc.width > m_caps.maxTextureSize ||
        desc.height > m_caps.maxTextureSize || desc.mipLevels < 1 || desc.mipLevels > 15 ||
        !GLFormatOf(desc.format, &format) ||
        (multisampled && ((uint32_t(desc.sampleCount) & m_sampleMask) == 0 ||
                          (desc.sampleCount & (desc.sampleCount - 1)) != 0 || desc.mipLevels != 1))) {
        Backend_SetError("texture %d x %d, %d levels, format %d, %d samples: not supported (limit %d)", desc.width,
                         desc.height, desc.mipLevels, int(desc.format), desc.sampleCount, m_caps.maxTextureSize);
        return nullptr;
    }
    auto* texture = new CGLTexture(desc);
    texture->m_format = format;
    texture->m_target = multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    const bool empty = initial == nullptr || initial->data == nullptr;
    if (!multisampled && desc.mipLevels == 1 && empty && desc.usage == DevUsage::Default &&
        (desc.format == DevFormat::D24_UNorm_S8_UInt ? desc.bindFlags == DevBind_DepthStencil
                                                     : (desc.bindFlags & DevBind_RenderTarget) != 0)) {
        texture->m_lazy = true;
        return texture;
    }
    g_GL.GenTextures(1, &texture->m_name);
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(texture->m_target, texture->m_name);
    if (multisampled) {
        g_GL.TexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, desc.sampleCount, format.internal, desc.width,
                                   desc.height, GL_TRUE);
    } else {
        // Every level allocated and the mip range set to them, so any sampler finds it complete.
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, desc.mipLevels - 1);
        g_GL.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const uint32_t texel = Dev_FormatSize(desc.format);
        for (int level = 0; level < desc.mipLevels; ++level) {
            const int w = std::max(1, desc.width >> level), h = std::max(1, desc.height >> level);
            const bool fill = level == 0 && initial != nullptr && initial->data != nullptr;
            g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, fill ? GLint(initial->rowPitch / texel) : 0);
            g_GL.TexImage2D(GL_TEXTURE_2D, level, GLint(format.internal), w, h, 0, format.format, format.type,
                            fill ? initial->data : nullptr);
        }
        g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (desc.usage == DevUsage::Dynamic || desc.usage == DevUsage::Staging)
            texture->m_mapMemory.resize(size_t(desc.width) * size_t(desc.height) * texel);
    }
    g_GL.BindTexture(texture->m_target, 0);
    m_resourcesDirty = true;
    if (!GL_CheckError("create texture")) {
        g_GL.DeleteTextures(1, &texture->m_name);
        delete texture;
        return nullptr;
    }
    return texture;
}

CDevBuffer* CGLDevice::CreateBuffer(const DevBufferDesc& desc, const void* initial)
{
    if (desc.byteWidth == 0 || (desc.usage == DevUsage::Immutable && initial == nullptr)) {
        Backend_SetError("buffer of %u bytes: invalid description", desc.byteWidth);
        return nullptr;
    }
    auto* buffer = new CGLBuffer(desc);
    g_GL.GenBuffers(1, &buffer->m_name);
    g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->m_name);
    const GLenum usage = desc.usage == DevUsage::Dynamic   ? GL_STREAM_DRAW
                         : desc.usage == DevUsage::Staging ? GL_STREAM_READ
                                                           : GL_STATIC_DRAW;
    g_GL.BufferData(GL_COPY_WRITE_BUFFER, desc.byteWidth, initial, usage);
    g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (desc.usage == DevUsage::Staging)
        buffer->m_readMemory.resize(desc.byteWidth);
    if (!GL_CheckError("create buffer")) {
        g_GL.DeleteBuffers(1, &buffer->m_name);
        delete buffer;
        return nullptr;
    }
    return buffer;
}

CDevSamplerState* CGLDevice::CreateSamplerState(const DevSamplerDesc& desc)
{
    auto* state = new CGLSamplerState(desc);
    GLuint sampler = 0;
    g_GL.GenSamplers(1, &sampler);
    state->m_sampler = sampler;
    const bool anisotropic = (desc.filter & DevFilter_Anisotropic) == DevFilter_Anisotropic;
    const bool minLinear = anisotropic || (desc.filter & DevFilter_MinLinear) != 0;
    const bool magLinear = anisotropic || (desc.filter & DevFilter_MagLinear) != 0;
    const bool mipLinear = anisotropic || (desc.filter & DevFilter_MipLinear) != 0;
    const GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                       : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    g_GL.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    g_GL.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    g_GL.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(GLAddress(desc.addressU)));
    g_GL.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(GLAddress(desc.addressV)));
    g_GL.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(GLAddress(desc.addressW)));
    g_GL.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, desc.mipLodBias);
    g_GL.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, desc.minLod);
    g_GL.SamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, desc.maxLod);
    g_GL.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, desc.borderColour);
    if (m_anisotropy)
        g_GL.SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_VALUE,
                               anisotropic ? float(std::clamp<uint32_t>(desc.maxAnisotropy, 1, 16)) : 1.0f);
    if (!GL_CheckError("create sampler")) {
        g_GL.DeleteSamplers(1, &sampler);
        delete state;
        return nullptr;
    }
    return state;
}

CDevShader* CGLDevice::CreateShader(DevObjectKind kind, const DevShaderDesc& desc)
{
    const bool vertex = kind == DevObjectKind::VertexShader;
    const char* what = vertex ? "vertex" : "pixel";
    if (desc.source == nullptr) {
        Backend_SetError("%s shader without source", what);
        return nullptr;
    }
    const std::string text = vertex ? WithEpilogue(desc.source, m_caps.clipControl) : std::string(desc.source);
    const GLuint name = g_GL.CreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    g_GL.ShaderSource(name, 1, &source, nullptr);
    g_GL.CompileShader(name);
    if (!CompileStatus(name, what)) {
        g_GL.DeleteShader(name);
        return nullptr;
    }
    auto* shader = new CGLShader(kind);
    shader->m_name = name;
    for (uint32_t i = 0; i < desc.inputCount; ++i) {
        shader->m_semantics.emplace_back(desc.inputs[i].semanticName != nullptr ? desc.inputs[i].semanticName : "");
        shader->m_attributes.emplace_back(desc.inputs[i].attributeName != nullptr ? desc.inputs[i].attributeName : "");
        shader->m_inputs.push_back(DevShaderInput{nullptr, desc.inputs[i].semanticIndex, nullptr});
    }
    for (uint32_t i = 0; i < desc.constantBufferCount; ++i)
        shader->m_constantBuffers.push_back({desc.constantBuffers[i].name, desc.constantBuffers[i].slot});
    for (uint32_t i = 0; i < desc.samplerCount; ++i)
        shader->m_samplers.push_back({desc.samplers[i].name, desc.samplers[i].slot});
    return shader;
}

CDevInputLayout* CGLDevice::CreateInputLayout(const DevInputElement* elements, uint32_t count,
                                              const CDevShader* vertexShader)
{
    if (vertexShader == nullptr || vertexShader->GetKind() != DevObjectKind::VertexShader) {
        Backend_SetError("%s", "input layout: no vertex shader");
        return nullptr;
    }
    const auto* shader = static_cast<const CGLShader*>(vertexShader);
    auto* layout = new CGLInputLayout;
    for (size_t input = 0; input < shader->m_inputs.size(); ++input) {
        const DevInputElement* match = nullptr;
        for (uint32_t i = 0; i < count && match == nullptr; ++i)
            if (strcasecmp(elements[i].semanticName, shader->m_semantics[input].c_str()) == 0 &&
                elements[i].semanticIndex == shader->m_inputs[input].semanticIndex)
                match = &elements[i];
        GLAttributeBinding binding{GLuint(input), 0, 0, 0, GL_FLOAT, GL_FALSE};
        if (match == nullptr || match->inputSlot >= kDevMaxVertexBuffers ||
            !GLAttribute(match->format, &binding.size, &binding.type, &binding.normalised)) {
            Backend_SetError("input layout: the vertex shader's input %s%u has no usable element",
                             shader->m_semantics[input].c_str(), shader->m_inputs[input].semanticIndex);
            delete layout;
            return nullptr;
        }
        binding.inputSlot = match->inputSlot;
        binding.offset = match->alignedByteOffset;
        layout->m_bindings.push_back(binding);
    }
    return layout;
}

void CGLDevice::ForgetTexture(const CDevTexture* texture)
{
    for (size_t i = 0; i < m_framebuffers.size();) {
        const GLFramebuffer& fb = m_framebuffers[i];
        if (fb.depth == texture ||
            std::find(std::begin(fb.colour), std::end(fb.colour), texture) != std::end(fb.colour)) {
            g_GL.DeleteFramebuffers(1, &fb.name);
            m_framebuffers.erase(m_framebuffers.begin() + ptrdiff_t(i));
            m_framebufferDirty = true;
        } else
            ++i;
    }
    for (auto& target : m_targets)
        if (target == texture)
            target = nullptr;
    if (m_depthTarget == texture)
        m_depthTarget = nullptr;
    for (auto& bound : m_textures)
        if (bound == texture)
            bound = nullptr;
}

void CGLDevice::Destroy(CDevObject* object)
{
    if (object == nullptr)
        return;
    switch (object->GetKind()) {
    case DevObjectKind::Texture: {
        auto* texture = static_cast<CGLTexture*>(object);
        if (texture == m_shared) {
            // Its picture goes with it; the back buffer gets back what it set aside.
            m_shared = nullptr;
            if (m_sharedCleared)
                ClearRenderTarget(m_backBuffer, m_sharedClearColour);
            m_sharedCleared = false;
        } else if (texture == m_backBuffer)
            EndSharing(true);
        ForgetTexture(texture);
        KeepSpareStorage(texture);
        delete texture;
        break;
    }
    case DevObjectKind::Buffer: {
        auto* buffer = static_cast<CGLBuffer*>(object);
        for (auto& bound : m_vertexBuffers)
            bound = bound == buffer ? nullptr : bound;
        for (auto& bound : m_constantBuffers)
            bound = bound == buffer ? nullptr : bound;
        if (m_indexBuffer == buffer)
            m_indexBuffer = nullptr;
        g_GL.DeleteBuffers(1, &buffer->m_name);
        delete buffer;
        m_attributesDirty = m_resourcesDirty = true;
        break;
    }
    case DevObjectKind::BlendState:
        if (m_blend == object)
            m_blend = nullptr;
        m_blendDirty = true;
        delete static_cast<CGLBlendState*>(object);
        break;
    case DevObjectKind::DepthStencilState:
        if (m_depthStencil == object)
            m_depthStencil = nullptr;
        m_depthDirty = true;
        delete static_cast<CGLDepthStencilState*>(object);
        break;
    case DevObjectKind::RasterizerState:
        if (m_rasterizer == object)
            m_rasterizer = nullptr;
        m_rasterizerDirty = m_viewportDirty = true;
        delete static_cast<CGLRasterizerState*>(object);
        break;
    case DevObjectKind::SamplerState: {
        auto* sampler = static_cast<CGLSamplerState*>(object);
        for (auto& bound : m_samplers)
            bound = bound == sampler ? nullptr : bound;
        g_GL.DeleteSamplers(1, &sampler->m_sampler);
        delete sampler;
        m_resourcesDirty = true;
        break;
    }
    case DevObjectKind::VertexShader:
    case DevObjectKind::PixelShader: {
        auto* shader = static_cast<CGLShader*>(object);
        for (size_t i = 0; i < m_programs.size();) {
            if (m_programs[i].vertex == shader || m_programs[i].pixel == shader) {
                g_GL.DeleteProgram(m_programs[i].name);
                m_programs.erase(m_programs.begin() + ptrdiff_t(i));
            } else
                ++i;
        }
        if (m_vertexShader == shader)
            m_vertexShader = nullptr;
        if (m_pixelShader == shader)
            m_pixelShader = nullptr;
        g_GL.DeleteShader(shader->m_name);
        delete shader;
        m_programDirty = true;
        break;
    }
    case DevObjectKind::InputLayout:
        if (m_inputLayout == object)
            m_inputLayout = nullptr;
        m_attributesDirty = true;
        delete static_cast<CGLInputLayout*>(object);
        break;
    }
}

// ---- binding ----

void CGLDevice::SetRenderTargets(uint32_t count, CDevTexture* const* colour, CDevTexture* depth)
{
    count = std::min(count, kDevMaxRenderTargets);
    for (uint32_t i = 0; i < kDevMaxRenderTargets; ++i)
        m_targets[i] = i < count && colour != nullptr ? colour[i] : nullptr;
    m_targetCount = count;
    m_depthTarget = depth;
    m_framebufferDirty = true;
}

void CGLDevice::SetTextures(uint32_t firstSlot, uint32_t count, CDevTexture* const* textures)
{
    for (uint32_t i = 0; i < count && firstSlot + i < kDevMaxTextureSlots; ++i)
        m_textures[firstSlot + i] = static_cast<CGLTexture*>(textures != nullptr ? textures[i] : nullptr);
    m_resourcesDirty = true;
}

void CGLDevice::SetSamplers(uint32_t firstSlot, uint32_t count, CDevSamplerState* const* samplers)
{
    for (uint32_t i = 0; i < count && firstSlot + i < kDevMaxTextureSlots; ++i)
        m_samplers[firstSlot + i] = static_cast<CGLSamplerState*>(samplers != nullptr ? samplers[i] : nullptr);
    m_resourcesDirty = true;
}

void CGLDevice::SetVertexBuffers(uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers,
                                 const uint32_t* strides, const uint32_t* offsets)
{
    for (uint32_t i = 0; i < count && firstSlot + i < kDevMaxVertexBuffers; ++i) {
        m_vertexBuffers[firstSlot + i] = static_cast<CGLBuffer*>(buffers != nullptr ? buffers[i] : nullptr);
        m_strides[firstSlot + i] = strides != nullptr ? strides[i] : 0;
        m_offsets[firstSlot + i] = offsets != nullptr ? offsets[i] : 0;
    }
    m_attributesDirty = true;
}

void CGLDevice::SetConstantBuffers(uint32_t base, uint32_t firstSlot, uint32_t count, CDevBuffer* const* buffers)
{
    for (uint32_t i = 0; i < count && firstSlot + i < kDevMaxConstantBuffers; ++i)
        m_constantBuffers[base + firstSlot + i] = static_cast<CGLBuffer*>(buffers != nullptr ? buffers[i] : nullptr);
    m_resourcesDirty = true;
}

GLuint CGLDevice::FramebufferFor(CDevTexture* const* colour, uint32_t count, CDevTexture* depth)
{
    CDevTexture* key[kDevMaxRenderTargets] = {};
    for (uint32_t i = 0; i < count && i < kDevMaxRenderTargets; ++i)
        key[i] = colour[i];
    for (const GLFramebuffer& fb : m_framebuffers)
        if (fb.depth == depth && std::equal(std::begin(key), std::end(key), fb.colour))
            return fb.name;

    GLFramebuffer fb{};
    std::copy(std::begin(key), std::end(key), fb.colour);
    fb.depth = depth;
    g_GL.GenFramebuffers(1, &fb.name);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, fb.name);
    GLenum drawBuffers[kDevMaxRenderTargets];
    for (uint32_t i = 0; i < kDevMaxRenderTargets; ++i) {
        const auto* texture = static_cast<const CGLTexture*>(key[i]);
        drawBuffers[i] = texture != nullptr ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        if (texture != nullptr)
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, texture->m_target, texture->m_name, 0);
    }
    g_GL.DrawBuffers(kDevMaxRenderTargets, drawBuffers);
    g_GL.ReadBuffer(key[0] != nullptr ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    // A depth target without storage yet is left out until it has some (MakeStorage).
    if (depth != nullptr && !static_cast<const CGLTexture*>(depth)->m_lazy) {
        const auto* texture = static_cast<const CGLTexture*>(depth);
        g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, texture->m_target, texture->m_name, 0);
    }
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Backend_SetError("render targets: framebuffer incomplete (0x%04X)", status);
        g_GL.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_GL.DeleteFramebuffers(1, &fb.name);
        return 0;
    }
    m_framebuffers.push_back(fb);
    return fb.name;
}

int CGLDevice::ProgramFor(const CGLShader* vertex, const CGLShader* pixel)
{
    for (size_t i = 0; i < m_programs.size(); ++i)
        if (m_programs[i].vertex == vertex && m_programs[i].pixel == pixel)
            return int(i);
    const GLuint name = g_GL.CreateProgram();
    g_GL.AttachShader(name, vertex->m_name);
    g_GL.AttachShader(name, pixel->m_name);
    for (size_t i = 0; i < vertex->m_attributes.size(); ++i)
        g_GL.BindAttribLocation(name, GLuint(i), vertex->m_attributes[i].c_str());
    g_GL.LinkProgram(name);
    g_GL.DetachShader(name, vertex->m_name);
    g_GL.DetachShader(name, pixel->m_name);
    GLint ok = GL_FALSE;
    g_GL.GetProgramiv(name, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = "";
        g_GL.GetProgramInfoLog(name, sizeof log, nullptr, log);
        Backend_SetError("shaders do not link: %s", log);
        g_GL.DeleteProgram(name);
        return -1;
    }
    // Uniform blocks to their binding points, samplers to their texture units.
    g_GL.UseProgram(name);
    for (const CGLShader* shader : {vertex, pixel}) {
        const uint32_t base = shader == vertex ? 0 : kDevMaxConstantBuffers;
        for (const NamedSlot& block : shader->m_constantBuffers) {
            const GLuint index = g_GL.GetUniformBlockIndex(name, block.name.c_str());
            if (index != GL_INVALID_INDEX && block.slot < kDevMaxConstantBuffers)
                g_GL.UniformBlockBinding(name, index, base + block.slot);
        }
        for (const NamedSlot& sampler : shader->m_samplers) {
            const GLint location = g_GL.GetUniformLocation(name, sampler.name.c_str());
            if (location >= 0)
                g_GL.Uniform1i(location, GLint(sampler.slot));
        }
    }
    m_programs.push_back(GLProgram{vertex, pixel, name, g_GL.GetUniformLocation(name, kClipScaleUniform), {0, 0}});
    return int(m_programs.size() - 1);
}

void CGLDevice::ApplyBlend()
{
    const DevBlendDesc desc = m_blend != nullptr ? m_blend->GetDesc() : Dev_DefaultBlendDesc();
    if (desc.blendEnable)
        g_GL.Enable(GL_BLEND);
    else
        g_GL.Disable(GL_BLEND);
    g_GL.BlendFuncSeparate(GLBlend(desc.srcBlend), GLBlend(desc.destBlend), GLBlend(desc.srcBlendAlpha),
                           GLBlend(desc.destBlendAlpha));
    g_GL.BlendEquationSeparate(GLBlendOp(desc.blendOp), GLBlendOp(desc.blendOpAlpha));
    g_GL.BlendColor(m_blendFactor[0], m_blendFactor[1], m_blendFactor[2], m_blendFactor[3]);
    g_GL.ColorMask((desc.writeMask & DevColourWrite_Red) != 0, (desc.writeMask & DevColourWrite_Green) != 0,
                   (desc.writeMask & DevColourWrite_Blue) != 0, (desc.writeMask & DevColourWrite_Alpha) != 0);
    if (desc.alphaToCoverage)
        g_GL.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        g_GL.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void CGLDevice::ApplyDepthStencil()
{
    const DevDepthStencilDesc desc = m_depthStencil != nullptr ? m_depthStencil->GetDesc()
                                                               : Dev_DefaultDepthStencilDesc();
    if (desc.depthEnable)
        g_GL.Enable(GL_DEPTH_TEST);
    else
        g_GL.Disable(GL_DEPTH_TEST);
    g_GL.DepthFunc(GLComparison(desc.depthFunc));
    g_GL.DepthMask(desc.depthWrite ? GL_TRUE : GL_FALSE);
    if (desc.stencilEnable)
        g_GL.Enable(GL_STENCIL_TEST);
    else
        g_GL.Disable(GL_STENCIL_TEST);
    const struct
    {
        GLenum face;
        const DevStencilFace& ops;
    } faces[] = {{GL_FRONT, desc.front}, {GL_BACK, desc.back}};
    for (const auto& f : faces) {
        g_GL.StencilFuncSeparate(f.face, GLComparison(f.ops.func), GLint(m_stencilRef & 0xFF), desc.stencilReadMask);
        g_GL.StencilOpSeparate(f.face, GLStencilOp(f.ops.failOp), GLStencilOp(f.ops.depthFailOp),
                               GLStencilOp(f.ops.passOp));
        g_GL.StencilMaskSeparate(f.face, desc.stencilWriteMask);
    }
}

void CGLDevice::ApplyRasterizer()
{
    const DevRasterizerDesc desc = m_rasterizer != nullptr ? m_rasterizer->GetDesc() : Dev_DefaultRasterizerDesc();
    g_GL.PolygonMode(GL_FRONT_AND_BACK, desc.fill == DevFill::Wireframe ? GL_LINE : GL_FILL);
    if (desc.cull == DevCull::None)
        g_GL.Disable(GL_CULL_FACE);
    else {
        g_GL.Enable(GL_CULL_FACE);
        g_GL.CullFace(desc.cull == DevCull::Front ? GL_FRONT : GL_BACK);
    }
    // Clip control keeps GL's facing test in clip-space orientation, where the screen's
    // clockwise is GL's clockwise; the epilogue's mirrored y turns it into counter-clockwise.
    const bool mirrored = !m_caps.clipControl;
    g_GL.FrontFace(desc.frontCounterClockwise != mirrored ? GL_CCW : GL_CW);
    if (desc.depthBias != 0 || desc.slopeScaledDepthBias != 0.0f) {
        g_GL.Enable(GL_POLYGON_OFFSET_FILL);
        g_GL.PolygonOffset(desc.slopeScaledDepthBias, float(desc.depthBias));
    } else
        g_GL.Disable(GL_POLYGON_OFFSET_FILL);
    if (desc.depthClip)
        g_GL.Disable(GL_DEPTH_CLAMP);
    else
        g_GL.Enable(GL_DEPTH_CLAMP);
}

void CGLDevice::ApplyViewport(bool guard)
{
    const GLint x = GLint(m_viewport.x);
    const GLint width = std::max(GLint(m_viewport.width), 0), height = std::max(GLint(m_viewport.height), 0);
    // Rows count from the bottom in the window.
    const GLint y = m_drawingWindow ? WindowHeight() - GLint(m_viewport.y) - height : GLint(m_viewport.y);
    const GLint fx = guard ? GuardFactor(width, m_guardLimit) : 1, fy = guard ? GuardFactor(height, m_guardLimit) : 1;
    m_viewportGuarded = guard;
    g_GL.Viewport(x - (fx - 1) * width / 2, y - (fy - 1) * height / 2, fx * width, fy * height);
    m_clipScale[0] = 1.0f / float(fx);
    m_clipScale[1] = 1.0f / float(fy);
    g_GL.DepthRange(m_viewport.minDepth, m_viewport.maxDepth);
    // Drawing stays inside the engine's viewport (and inside the scissor rectangle when the
    // rasterizer state asks for it), as it would with the viewport itself.
    GLint left = x, top = GLint(m_viewport.y), right = x + width, bottom = top + height;
    if (m_rasterizer != nullptr ? m_rasterizer->GetDesc().scissorEnable : Dev_DefaultRasterizerDesc().scissorEnable) {
        left = std::max(left, GLint(m_scissor.left));
        top = std::max(top, GLint(m_scissor.top));
        right = std::min(right, GLint(m_scissor.right));
        bottom = std::min(bottom, GLint(m_scissor.bottom));
    }
    g_GL.Enable(GL_SCISSOR_TEST);
    const GLint scissorHeight = std::max(0, bottom - top);
    g_GL.Scissor(left, m_drawingWindow ? WindowHeight() - top - scissorHeight : top, std::max(0, right - left),
                 scissorHeight);
}

bool CGLDevice::AllocateLevel0(CGLTexture* texture, const char* what)
{
    const DevTextureDesc& desc = texture->GetDesc();
    for (size_t i = 0; i < m_spareStorage.size(); ++i) {
        const SpareStorage& spare = m_spareStorage[i];
        if (spare.width == desc.width && spare.height == desc.height &&
            spare.internalFormat == texture->m_format.internal) {
            texture->m_name = spare.name;
            texture->m_recyclable = true;
            m_spareStorage.erase(m_spareStorage.begin() + ptrdiff_t(i));
            m_resourcesDirty = true;
            return true;
        }
    }
    g_GL.GenTextures(1, &texture->m_name);
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(GL_TEXTURE_2D, texture->m_name);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    g_GL.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(texture->m_format.internal), desc.width, desc.height, 0,
                    texture->m_format.format, texture->m_format.type, nullptr);
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    m_resourcesDirty = true;
    if (!GL_CheckError(what)) {
        g_GL.DeleteTextures(1, &texture->m_name);
        texture->m_name = 0;
        return false;
    }
    texture->m_recyclable = true;
    m_targetBytes += StorageBytes(desc.width, desc.height, desc.format);
    return true;
}

void CGLDevice::KeepSpareStorage(CGLTexture* texture)
{
    if (texture->m_name == 0)
        return;
    const DevTextureDesc& desc = texture->GetDesc();
    const uint64_t bytes = texture->m_recyclable ? StorageBytes(desc.width, desc.height, desc.format) : 0;
    if (!texture->m_recyclable || texture->m_target != GL_TEXTURE_2D || texture->m_mapped) {
        g_GL.DeleteTextures(1, &texture->m_name);
        texture->m_name = 0;
        m_targetBytes -= bytes;
        return;
    }
    if (m_spareStorage.size() == kMaxSpareStorage) {
        g_GL.DeleteTextures(1, &m_spareStorage.front().name);
        m_targetBytes -= m_spareStorage.front().bytes;
        m_spareStorage.erase(m_spareStorage.begin());
    }
    m_spareStorage.push_back(
        SpareStorage{texture->m_name, desc.width, desc.height, texture->m_format.internal, bytes, m_presents});
    texture->m_name = 0;
}

void CGLDevice::DropSpareStorage(bool all)
{
    // Storage kept during the frame just presented may still serve the next frame's first
    // targets; anything older goes.
    size_t kept = 0;
    for (const SpareStorage& spare : m_spareStorage) {
        if (all || spare.present < m_presents) {
            g_GL.DeleteTextures(1, &spare.name);
            m_targetBytes -= spare.bytes;
        } else
            m_spareStorage[kept++] = spare;
    }
    m_spareStorage.resize(kept);
}

bool CGLDevice::MakeStorage(CGLTexture* texture)
{
    const DevTextureDesc& desc = texture->GetDesc();
    if (!AllocateLevel0(texture, "target storage"))
        return false;
    texture->m_lazy = false;
    // Framebuffers made while it had no storage are made again with it attached.
    for (size_t i = 0; i < m_framebuffers.size();) {
        if (m_framebuffers[i].depth == texture) {
            g_GL.DeleteFramebuffers(1, &m_framebuffers[i].name);
            m_framebuffers.erase(m_framebuffers.begin() + ptrdiff_t(i));
        } else
            ++i;
    }
    if (desc.format == DevFormat::D24_UNorm_S8_UInt)
        ClearDepthStencil(texture, DevClear_Depth | DevClear_Stencil, texture->m_clearDepth, texture->m_clearStencil);
    else if (texture->m_colourCleared)
        ClearRenderTarget(texture, texture->m_clearColour);
    m_framebufferDirty = true;
    return true;
}

bool CGLDevice::DepthStencilUsed() const
{
    const DevDepthStencilDesc desc = m_depthStencil != nullptr ? m_depthStencil->GetDesc()
                                                               : Dev_DefaultDepthStencilDesc();
    return desc.depthEnable || desc.stencilEnable;
}

bool CGLDevice::PrepareDraw()
{
    if (m_vertexShader == nullptr || m_pixelShader == nullptr || m_topology == DevTopology::Undefined)
        return false;
    if ((m_framebufferDirty || m_depthDirty) && m_depthTarget != nullptr &&
        static_cast<CGLTexture*>(m_depthTarget)->m_lazy && DepthStencilUsed() &&
        !MakeStorage(static_cast<CGLTexture*>(m_depthTarget)))
        return false;
    if (m_resourcesDirty) {
        // Sampling the shared texture needs its own contents; sampling the back buffer needs it
        // in a texture.
        for (CGLTexture* texture : m_textures)
            EndSharingFor(texture);
        for (CGLTexture* texture : m_textures)
            if ((texture != nullptr && texture->m_inWindow && !LeaveWindow(texture)) || !EnsureStorage(texture))
                return false;
    }
    if (m_framebufferDirty) {
        if (m_targets[0] == nullptr && m_targets[1] == nullptr && m_targets[2] == nullptr && m_targets[3] == nullptr &&
            m_depthTarget == nullptr)
            return false; // nowhere to draw
        // Drawing into the back buffer itself ends its sharing, as does drawing into the texture
        // once the sharing is complete; before that drawing into the texture draws into the
        // back buffer.
        if (m_shared != nullptr &&
            (std::find(std::begin(m_targets), std::end(m_targets), m_backBuffer) != std::end(m_targets) ||
             (m_sharedComplete &&
              std::find(std::begin(m_targets), std::end(m_targets), m_shared) != std::end(m_targets))))
            EndSharing(true);
        CDevTexture* targets[kDevMaxRenderTargets];
        for (uint32_t i = 0; i < kDevMaxRenderTargets; ++i) {
            targets[i] = m_shared != nullptr && m_targets[i] == m_shared ? m_backBuffer : m_targets[i];
            if (targets[i] != m_backBuffer && !EnsureStorage(static_cast<CGLTexture*>(targets[i])))
                return false;
        }
        bool window = false;
        if (!BindWindowOrLeave(targets, m_targetCount, m_depthTarget, &window))
            return false;
        if (!window) {
            const GLuint framebuffer = FramebufferFor(targets, m_targetCount, m_depthTarget);
            if (framebuffer == 0)
                return false;
            BindDrawFramebuffer(framebuffer, false);
        }
        m_framebufferDirty = false;
    }
    if (m_programDirty) {
        m_program = ProgramFor(m_vertexShader, m_pixelShader);
        if (m_program < 0)
            return false;
        g_GL.UseProgram(m_programs[size_t(m_program)].name);
        m_programDirty = false;
    }
    GLProgram& program = m_programs[size_t(m_program)];
    // A vertex shader whose text had no main to wrap has no epilogue: it draws without the guard
    // band.
    const bool guard = program.clipScale >= 0;
    if (m_viewportDirty || guard != m_viewportGuarded) {
        ApplyViewport(guard);
        m_viewportDirty = false;
    }
    if (guard && (program.clipScaleSet[0] != m_clipScale[0] || program.clipScaleSet[1] != m_clipScale[1])) {
        g_GL.Uniform2f(program.clipScale, m_clipScale[0], m_clipScale[1]);
        program.clipScaleSet[0] = m_clipScale[0];
        program.clipScaleSet[1] = m_clipScale[1];
    }
    if (m_blendDirty) {
        ApplyBlend();
        m_blendDirty = false;
    }
    if (m_depthDirty) {
        ApplyDepthStencil();
        m_depthDirty = false;
    }
    if (m_rasterizerDirty) {
        ApplyRasterizer();
        m_rasterizerDirty = false;
    }
    if (m_resourcesDirty) {
        for (uint32_t slot = 0; slot < kDevMaxTextureSlots; ++slot) {
            g_GL.ActiveTexture(GL_TEXTURE0 + slot);
            const CGLTexture* texture = m_textures[slot];
            g_GL.BindTexture(GL_TEXTURE_2D,
                             texture != nullptr && texture->m_target == GL_TEXTURE_2D ? texture->m_name : 0);
            g_GL.BindSampler(slot, m_samplers[slot] != nullptr ? m_samplers[slot]->m_sampler : 0);
        }
        g_GL.ActiveTexture(GL_TEXTURE0);
        for (uint32_t binding = 0; binding < 2 * kDevMaxConstantBuffers; ++binding)
            g_GL.BindBufferBase(GL_UNIFORM_BUFFER, binding,
                                m_constantBuffers[binding] != nullptr ? m_constantBuffers[binding]->m_name : 0);
        m_resourcesDirty = false;
    }
    if (m_attributesDirty) {
        GLuint enabled = 0;
        if (m_inputLayout != nullptr) {
            for (const GLAttributeBinding& b : m_inputLayout->m_bindings) {
                const CGLBuffer* buffer = m_vertexBuffers[b.inputSlot];
                if (buffer == nullptr)
                    continue;
                g_GL.BindBuffer(GL_ARRAY_BUFFER, buffer->m_name);
                g_GL.VertexAttribPointer(b.location, b.size, b.type, b.normalised, GLsizei(m_strides[b.inputSlot]),
                                         reinterpret_cast<const void*>(uintptr_t(m_offsets[b.inputSlot] + b.offset)));
                enabled |= 1u << b.location;
            }
        }
        for (GLuint location = 0; location < 16; ++location) {
            const GLuint bit = 1u << location;
            if ((enabled & bit) != 0 && (m_enabledAttributes & bit) == 0)
                g_GL.EnableVertexAttribArray(location);
            else if ((enabled & bit) == 0 && (m_enabledAttributes & bit) != 0)
                g_GL.DisableVertexAttribArray(location);
        }
        m_enabledAttributes = enabled;
        m_attributesDirty = false;
    }
    return true;
}

void CGLDevice::Draw(uint32_t vertexCount, uint32_t startVertex)
{
    if (vertexCount == 0 || !PrepareDraw())
        return;
    g_GL.DrawArrays(GLTopology(m_topology), GLint(startVertex), GLsizei(vertexCount));
    m_drawnSinceWait = true;
}

void CGLDevice::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    if (indexCount == 0 || m_indexBuffer == nullptr || !PrepareDraw())
        return;
    const bool wide = m_indexFormat == DevFormat::R32_UInt;
    g_GL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer->m_name);
    const uintptr_t offset = m_indexOffset + uintptr_t(startIndex) * (wide ? 4 : 2);
    g_GL.DrawElementsBaseVertex(GLTopology(m_topology), GLsizei(indexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                reinterpret_cast<const void*>(offset), baseVertex);
    m_drawnSinceWait = true;
}

// ---- clears and copies ----

void CGLDevice::ClearRenderTarget(CDevTexture* target, const float rgba[4])
{
    if (target == nullptr)
        return;
    if (m_shared != nullptr && m_sharedComplete)
        EndSharingFor(target);
    if (m_shared != nullptr && target == m_backBuffer) {
        // Set aside until the sharing ends: the shared texture's picture stays.
        m_sharedCleared = true;
        std::copy(rgba, rgba + 4, m_sharedClearColour);
        return;
    }
    if (m_shared != nullptr && target == m_shared)
        target = m_backBuffer;
    if (auto* texture = static_cast<CGLTexture*>(target); texture->m_lazy) {
        texture->m_colourCleared = true;
        std::copy(rgba, rgba + 4, texture->m_clearColour);
        return;
    }
    if (InWindow(target)) {
        g_GL.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_GL.Disable(GL_SCISSOR_TEST);
        g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // glClear: glClearBufferfv may miss a single-buffered window surface (GL_Target).
        g_GL.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        g_GL.Clear(GL_COLOR_BUFFER_BIT);
        m_drawnSinceWait = true;
        m_framebufferDirty = m_blendDirty = m_rasterizerDirty = m_viewportDirty = true;
        return;
    }
    const GLuint framebuffer = FramebufferFor(&target, 1, nullptr);
    if (framebuffer == 0)
        return;
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.ClearBufferfv(GL_COLOR, 0, rgba);
    m_drawnSinceWait = true;
    m_framebufferDirty = m_blendDirty = m_viewportDirty = true;
}

void CGLDevice::ClearDepthStencil(CDevTexture* target, uint32_t flags, float depth, uint8_t stencil)
{
    if (target == nullptr || (flags & (DevClear_Depth | DevClear_Stencil)) == 0)
        return;
    if (auto* texture = static_cast<CGLTexture*>(target); texture->m_lazy) {
        if ((flags & DevClear_Depth) != 0)
            texture->m_clearDepth = depth;
        if ((flags & DevClear_Stencil) != 0)
            texture->m_clearStencil = stencil;
        return;
    }
    const GLuint framebuffer = FramebufferFor(nullptr, 0, target);
    if (framebuffer == 0)
        return;
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.DepthMask(GL_TRUE);
    g_GL.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
    if ((flags & DevClear_Depth) != 0 && (flags & DevClear_Stencil) != 0)
        g_GL.ClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
    else if ((flags & DevClear_Depth) != 0)
        g_GL.ClearBufferfv(GL_DEPTH, 0, &depth);
    else {
        const GLint value = stencil;
        g_GL.ClearBufferiv(GL_STENCIL, 0, &value);
    }
    m_drawnSinceWait = true;
    m_framebufferDirty = m_depthDirty = m_viewportDirty = true;
}

void CGLDevice::Blit(CGLTexture* dest, int dx, int dy, CGLTexture* source, int sx, int sy, int width, int height)
{
    const bool depth = dest->GetDesc().format == DevFormat::D24_UNorm_S8_UInt;
    // Copies read and write real storage.
    for (CGLTexture* texture : {dest, source})
        if (!EnsureStorage(texture))
            return;
    EndSharingFor(dest);
    EndSharingFor(source);
    WaitForQueuedDrawing();
    // A copy within the back buffer while it is in the window goes through its texture.
    if (dest == source && dest->m_inWindow && !LeaveWindow(dest))
        return;
    CDevTexture* d = dest;
    CDevTexture* s = source;
    const bool fromWindow = source->m_inWindow, toWindow = dest->m_inWindow;
    const GLuint drawFramebuffer = toWindow ? 0
                                   : depth  ? FramebufferFor(nullptr, 0, d)
                                            : FramebufferFor(&d, 1, nullptr);
    const GLuint readFramebuffer = fromWindow ? 0
                                   : depth    ? FramebufferFor(nullptr, 0, s)
                                              : FramebufferFor(&s, 1, nullptr);
    if ((drawFramebuffer == 0 && !toWindow) || (readFramebuffer == 0 && !fromWindow))
        return;
    // Rows from the top, except in the window where they run from the bottom: a rectangle
    // given top edge first there turns the copy over.
    const int sourceTop = fromWindow ? source->GetDesc().height - sy : sy;
    const int sourceBottom = fromWindow ? sourceTop - height : sy + height;
    const int destTop = toWindow ? dest->GetDesc().height - dy : dy;
    const int destBottom = toWindow ? destTop - height : dy + height;
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.BlitFramebuffer(sx, sourceTop, sx + width, sourceBottom, dx, destTop, dx + width, destBottom,
                         depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
    m_framebufferDirty = m_blendDirty = m_rasterizerDirty = m_viewportDirty = true;
}

void CGLDevice::CopyResource(CDevObject* dest, CDevObject* source)
{
    if (dest == nullptr || source == nullptr || dest->GetKind() != source->GetKind())
        return;
    if (dest->GetKind() == DevObjectKind::Buffer) {
        auto* d = static_cast<CGLBuffer*>(dest);
        auto* s = static_cast<CGLBuffer*>(source);
        g_GL.BindBuffer(GL_COPY_READ_BUFFER, s->m_name);
        g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, d->m_name);
        g_GL.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
                               std::min(d->GetDesc().byteWidth, s->GetDesc().byteWidth));
        return;
    }
    if (dest->GetKind() == DevObjectKind::Texture) {
        auto* d = static_cast<CGLTexture*>(dest);
        auto* s = static_cast<CGLTexture*>(source);
        Blit(d, 0, 0, s, 0, 0, std::min(d->GetDesc().width, s->GetDesc().width),
             std::min(d->GetDesc().height, s->GetDesc().height));
    }
}

void CGLDevice::CopySubresourceRegion(CDevTexture* dest, int x, int y, CDevTexture* source, const DevBox* box)
{
    if (dest == nullptr || source == nullptr)
        return;
    DevBox b = box != nullptr ? *box : DevBox{0, 0, source->GetDesc().width, source->GetDesc().height};
    // Clipped to both textures.
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min({b.right, source->GetDesc().width, b.left + dest->GetDesc().width - x});
    b.bottom = std::min({b.bottom, source->GetDesc().height, b.top + dest->GetDesc().height - y});
    if (x < 0 || y < 0 || b.right <= b.left || b.bottom <= b.top)
        return;
    Blit(static_cast<CGLTexture*>(dest), x, y, static_cast<CGLTexture*>(source), b.left, b.top, b.right - b.left,
         b.bottom - b.top);
}

void CGLDevice::ResolveSubresource(CDevTexture* dest, CDevTexture* source)
{
    if (dest == nullptr || source == nullptr || dest->GetDesc().width != source->GetDesc().width ||
        dest->GetDesc().height != source->GetDesc().height)
        return;
    Blit(static_cast<CGLTexture*>(dest), 0, 0, static_cast<CGLTexture*>(source), 0, 0, dest->GetDesc().width,
         dest->GetDesc().height);
}

void CGLDevice::UpdateSubresource(CDevObject* dest, uint32_t subresource, const DevBox* box, const void* data,
                                  uint32_t rowPitch)
{
    if (dest == nullptr || data == nullptr)
        return;
    if (dest->GetKind() == DevObjectKind::Buffer) {
        auto* buffer = static_cast<CGLBuffer*>(dest);
        const uint32_t size = buffer->GetDesc().byteWidth;
        const uint32_t left = box != nullptr ? uint32_t(std::max(box->left, 0)) : 0;
        const uint32_t right = box != nullptr ? std::min(uint32_t(std::max(box->right, 0)), size) : size;
        if (right <= left)
            return;
        g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->m_name);
        g_GL.BufferSubData(GL_COPY_WRITE_BUFFER, left, right - left, data);
        return;
    }
    if (dest->GetKind() != DevObjectKind::Texture)
        return;
    auto* texture = static_cast<CGLTexture*>(dest);
    const DevTextureDesc& desc = texture->GetDesc();
    EndSharingFor(texture);
    if (int(subresource) >= desc.mipLevels || texture->m_target != GL_TEXTURE_2D || !LeaveWindow(texture) ||
        !EnsureStorage(texture))
        return;
    const int w = std::max(1, desc.width >> subresource), h = std::max(1, desc.height >> subresource);
    DevBox b = box != nullptr ? *box : DevBox{0, 0, w, h};
    if (b.left < 0 || b.top < 0 || b.right > w || b.bottom > h || b.right <= b.left || b.bottom <= b.top)
        return;
    const uint32_t texel = Dev_FormatSize(desc.format);
    WaitForQueuedDrawing();
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(GL_TEXTURE_2D, texture->m_name);
    g_GL.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch != 0 ? GLint(rowPitch / texel) : 0);
    g_GL.TexSubImage2D(GL_TEXTURE_2D, GLint(subresource), b.left, b.top, b.right - b.left, b.bottom - b.top,
                       texture->m_format.format, texture->m_format.type, data);
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    m_resourcesDirty = true;
}

bool CGLDevice::Map(CDevObject* resource, DevMap mode, DevMapped* mapped)
{
    *mapped = DevMapped{};
    if (resource == nullptr)
        return false;
    const bool read = mode == DevMap::Read;
    if (resource->GetKind() == DevObjectKind::Buffer) {
        auto* buffer = static_cast<CGLBuffer*>(resource);
        const DevBufferDesc& desc = buffer->GetDesc();
        if (buffer->m_mapped || (read ? desc.usage != DevUsage::Staging : desc.usage != DevUsage::Dynamic)) {
            Backend_SetError("%s", "map: the buffer's usage does not allow this mode");
            return false;
        }
        g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->m_name);
        if (read) {
            g_GL.GetBufferSubData(GL_COPY_WRITE_BUFFER, 0, desc.byteWidth, buffer->m_readMemory.data());
            *mapped = DevMapped{buffer->m_readMemory.data(), desc.byteWidth};
            buffer->m_mapped = true;
            return true;
        }
        // A discard orphans the storage: the GPU keeps drawing from the old contents while the CPU
        // fills new. Invalidating the whole buffer in the map is GL's own form of that, and lets a
        // driver whose draws have already read the vertices (a software rasteriser reads them
        // during the draw call) reuse the storage instead of allocating and clearing a new one.
        // Writes that do not overwrite need no wait for the GPU.
        const GLbitfield access = GL_MAP_WRITE_BIT | (mode == DevMap::WriteDiscard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                                   : GL_MAP_UNSYNCHRONIZED_BIT);
        void* data = g_GL.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, desc.byteWidth, access);
        if (data == nullptr) {
            GL_CheckError("map buffer");
            return false;
        }
        buffer->m_mapped = true;
        *mapped = DevMapped{data, desc.byteWidth};
        return true;
    }
    if (resource->GetKind() == DevObjectKind::Texture) {
        auto* texture = static_cast<CGLTexture*>(resource);
        const DevTextureDesc& desc = texture->GetDesc();
        if (texture->m_mapped || mode == DevMap::WriteNoOverwrite ||
            (read ? desc.usage != DevUsage::Staging : desc.usage != DevUsage::Dynamic)) {
            Backend_SetError("%s", "map: the texture's usage does not allow this mode");
            return false;
        }
        const uint32_t pitch = uint32_t(desc.width) * Dev_FormatSize(desc.format);
        if (read) {
            g_GL.ActiveTexture(GL_TEXTURE0);
            g_GL.BindTexture(GL_TEXTURE_2D, texture->m_name);
            g_GL.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
            g_GL.PixelStorei(GL_PACK_ROW_LENGTH, 0);
            g_GL.GetTexImage(GL_TEXTURE_2D, 0, texture->m_format.format, texture->m_format.type,
                             texture->m_mapMemory.data());
            m_resourcesDirty = true;
        }
        texture->m_mapped = true;
        *mapped = DevMapped{texture->m_mapMemory.data(), pitch};
        return true;
    }
    Backend_SetError("%s", "map: not a buffer or texture");
    return false;
}

void CGLDevice::Unmap(CDevObject* resource)
{
    if (resource == nullptr)
        return;
    if (resource->GetKind() == DevObjectKind::Buffer) {
        auto* buffer = static_cast<CGLBuffer*>(resource);
        if (!buffer->m_mapped)
            return;
        buffer->m_mapped = false;
        if (buffer->GetDesc().usage == DevUsage::Dynamic) {
            g_GL.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->m_name);
            g_GL.UnmapBuffer(GL_COPY_WRITE_BUFFER);
        }
        return;
    }
    if (resource->GetKind() == DevObjectKind::Texture) {
        auto* texture = static_cast<CGLTexture*>(resource);
        if (!texture->m_mapped)
            return;
        texture->m_mapped = false;
        if (texture->GetDesc().usage == DevUsage::Dynamic) {
            const uint32_t pitch = uint32_t(texture->GetDesc().width) * Dev_FormatSize(texture->GetDesc().format);
            UpdateSubresource(texture, 0, nullptr, texture->m_mapMemory.data(), pitch);
        }
    }
}

// ---- swap chain ----

DevResult CGLDevice::Resize(int width, int height)
{
    if (width < 1 || height < 1 || width > m_caps.maxTextureSize || height > m_caps.maxTextureSize) {
        Backend_SetError("swap chain size %d x %d outside 1..%d", width, height, m_caps.maxTextureSize);
        return DevResult::InvalidCall;
    }
    EndSharing(true);
    CGLTexture* made = MakeBackBuffer(width, height);
    if (made == nullptr)
        return DevResult::Failed;
    Destroy(m_backBuffer);
    m_backBuffer = made;
    return DevResult::Ok;
}

DevResult CGLDevice::Present(int syncInterval)
{
    if (m_lost)
        return DevResult::DeviceRemoved;
    if (syncInterval != m_swapInterval) {
        // Some drivers refuse a swap interval; presentation then simply does not wait.
        SDL_GL_SetSwapInterval(syncInterval > 0 ? 1 : 0);
        m_swapInterval = syncInterval;
    }
    int windowWidth = 0, windowHeight = 0;
    SDLWindow_GetDrawableSize(m_window, &windowWidth, &windowHeight);
    const bool fits = windowWidth == m_backBuffer->GetDesc().width && windowHeight == m_backBuffer->GetDesc().height;
    // A sharing still drawing ends (what the back buffer set aside is shown). A complete one
    // outlives the present where the back buffer's picture does: in a window that keeps its
    // picture (carried into the back buffer's texture when the window's size changed), or in
    // the back buffer's texture while it stays out of the window.
    const bool staysTexture = !m_backBuffer->m_inWindow && !(m_backBuffer->m_window && fits);
    if (m_shared != nullptr && (!m_sharedComplete || !(m_windowKeepsContents || staysTexture)))
        EndSharing(true);
    if (!m_backBuffer->m_inWindow) {
        CDevTexture* back = m_backBuffer;
        const GLuint framebuffer = FramebufferFor(&back, 1, nullptr);
        const GLTarget source{framebuffer, m_backBuffer->m_name, m_backBuffer->GetDesc().width,
                              m_backBuffer->GetDesc().height};
        WaitForQueuedDrawing();
        const bool copied = framebuffer != 0 &&
                            GLTarget_CopyToWindow(source, GLTarget_Window(windowWidth, windowHeight));
        m_framebufferDirty = m_rasterizerDirty = m_viewportDirty = true;
        if (!copied)
            return DevResult::Failed;
    }
    SDLWindow_Swap(m_window);
    LimitFramesInFlight();
    DropSpareStorage(false);
    ++m_presents;
    if (m_backBuffer->m_window) {
        // The next frame draws straight into the window again when the sizes agree (the window
        // holds what was just shown); otherwise it goes on in the texture, scaled at present.
        if (fits)
            m_backBuffer->m_inWindow = true;
        else if (!LeaveWindow(m_backBuffer))
            return DevResult::Failed;
        m_framebufferDirty = true;
    }
    return GL_CheckError("present") ? DevResult::Ok : DevResult::Failed;
}

} // namespace

bool GLDevice_Create(CSDLWindow* window, int width, int height, DeviceSet* set, bool clipControl)
{
    *set = DeviceSet{};
    if (window == nullptr || !SDLWindow_MakeCurrent(window)) {
        if (window == nullptr)
            Backend_SetError("%s", "OpenGL device: no window");
        return false;
    }
    GLCaps caps = SDLWindow_GetGLCaps(window);
    if (!clipControl && caps.clipControl) {
        // GL's own conventions, as on a context without clip control: the vertex-shader
        // epilogue does the mapping.
        g_GL.ClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        caps.clipControl = false;
    }
    auto* device = new CGLDevice(window, caps);
    if (!device->Init(width, height)) {
        delete device;
        return false;
    }
    *set = DeviceSet{device, device, device};
    return true;
}
