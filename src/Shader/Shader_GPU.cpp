/*
 * Turns the data file's shader entries into device shaders and hands them, with uniforms and input
 * layouts, to the renderer. Shader_LoadChunk checks the entries; CreateShader parses the two blobs
 * and makes the device objects. Setting a uniform changes only a byte copy of its constant buffer,
 * and UserShaderHook uploads changed copies when it binds the applied shader. A record index leads
 * through s_info to a position in s_gpu, while s_requested and s_applied tell the shader asked for
 * from the one in force. The parsed blobs stay in memory so that device objects can be made again.
 */
#include "Shader/Shader_GPU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/RValue.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics_API/Shaders_BuiltIn.h"
#include "Graphics_API/VertexBuffer.h"
#include "Graphics_API/VertexBuilder.h"
#include "Runner/Runner_Form.h"
#include "Shader/Shader_Records.h"

namespace {

// Limits on what one blob may declare: far above any real shader, low enough that a damaged count
// cannot ask for unbounded memory.
constexpr uint32_t kMaxRecords = 4096;
constexpr uint32_t kMaxBufferBytes = 65536; // 4096 four-float registers
constexpr size_t kMaxNameLength = 255;
constexpr uint32_t kBlobHeaderSize = 52;

struct ConstantBufferRecord
{
    std::string name;
    uint32_t slot;
    uint32_t size;
};
struct VariableRecord
{
    std::string name;
    // Here buffer counts within the constant buffers of the same blob; start and size are bytes
    // inside that buffer.
    uint32_t buffer, start, size, type, columns, rows, elements;
};
struct SamplerRecord
{
    std::string name;
    uint32_t slot;
};
struct InputRecord
{
    std::string name;
    uint32_t index;
};

// What one blob describes; kept for the life of the GPU shader so that its device objects can be
// made again after a device loss.
struct ShaderReflection
{
    std::vector<ConstantBufferRecord> buffers;
    std::vector<VariableRecord> variables;
    std::vector<SamplerRecord> samplers;
    std::vector<InputRecord> inputs;
    // The GLSL text a stage is compiled from; ChooseGLSL may replace what the blob held.
    std::string code;
};

struct ShaderConstantBuffer
{
    std::string name;
    uint32_t slot;
    uint32_t size;
    uint32_t stage; // 0 vertex, 1 pixel
    // The lasting copy of the values, size bytes long: uniforms are written here, and a new
    // device's buffer is filled from it.
    std::vector<uint8_t> cpu;
    CDevBuffer* buffer = nullptr;
    // Starts true so that the zeroed copy reaches the device buffer at the first bind.
    bool dirty = true;
};
struct ShaderSampler
{
    std::string name;
    uint32_t slot;
    uint32_t stage;
};
struct ShaderUniform
{
    std::string name;
    // Here buffer is a position in GRShader::buffers, which both stages share, unlike the per-blob
    // number in VariableRecord.
    uint32_t buffer, start, size, type, columns, rows, elements;
};
struct ShaderSemantic
{
    uint32_t code, index;
};
struct ShaderLayoutEntry
{
    uint32_t format;
    CDevInputLayout* layout;
};

struct GRShader
{
    CDevShader* vertex = nullptr;
    CDevShader* pixel = nullptr;
    ShaderReflection vertexReflection, pixelReflection;
    std::vector<std::string> attributes; // the GLSL input of each vertex input element
    uint32_t kind = 1;
    std::vector<ShaderConstantBuffer> buffers;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderUniform> uniforms;
    // Runs parallel to attributes: entry i of both describes the same vertex input, and
    // CreateDeviceObjects reads them together.
    std::vector<ShaderSemantic> semantics;
    std::vector<ShaderLayoutEntry> layouts;
    // Position in layouts of the entry used last, a shortcut past the search; -1 when there is
    // none.
    int32_t lastLayout = -1;
};

// The values index both kBuiltinUniformNames and ShaderInfo::uniforms, so the names must stay in
// this order.
enum BuiltinUniform
{
    kMatrices,
    kLightsDirection,
    kLightsPosRange,
    kLightsColour,
    kAmbientColour,
    kLightingEnabled,
    kBuiltinUniformCount
};
const char* const kBuiltinUniformNames[kBuiltinUniformCount] = {"kz_Matrices",        "kz_Lights_Direction",
                                                                "kz_Lights_PosRange", "kz_Lights_Colour",
                                                                "kz_AmbientColour",   "kz_LightingEnabled"};

// The renderer's side of one shader record.
struct ShaderInfo
{
    // The record's m_errorText points into this string, so it must stay unchanged while the record
    // is in use.
    std::string error;
    bool hasError = false;
    uint8_t errorStage = 0;
    int32_t gpu = -1;
    int32_t baseTexture = -1;
    // A further enumerator needs a further -1 here: an element without an initialiser becomes 0,
    // which is a valid handle.
    int32_t uniforms[kBuiltinUniformCount] = {-1, -1, -1, -1, -1, -1};
};

// Indexed by the record's m_index. The pointers keep each ShaderInfo at a fixed address when the
// vector grows, which m_errorText relies on.
std::vector<std::unique_ptr<ShaderInfo>> s_info;
// Grows at the end and is emptied as a whole, so a position stored in ShaderInfo::gpu stays right
// until then.
std::vector<std::unique_ptr<GRShader>> s_gpu;
// The record index last asked for, -1 for the built-in shaders; s_applied takes it over in
// Shader_ApplyPending.
int32_t s_requested = -1;
int32_t s_applied = -1;
bool s_changePending = false;
int32_t s_baseTextureStage = 0;
ShaderLightState s_lights = [] {
    ShaderLightState lights{};
    lights.ambient = 0xFFFFFFFFu;
    return lights;
}();

const char* const kSemanticNames[15] = {"INVALID",     "POSITION",     "COLOR", "NORMAL",  "TEXCOORD",
                                        "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                        "TESSFACTOR",  "POSITIONT",    "FOG",   "DEPTH",   "SAMPLE"};

// Assembles the bytes lowest first, whatever the alignment or the host's byte order: 01 02 00 00
// gives 1 + 2 * 256 = 513.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- reading the blobs ----

class BlobReader
{
public:
    BlobReader(const uint8_t* image, size_t imageSize, const uint8_t* blob)
        : m_blob(blob), m_room(size_t(image + imageSize - blob))
    {
    }

    // Written as a subtraction so that it cannot wrap: with 100 bytes of room, offset 90 leaves
    // 10, so 10 bytes fit and 11 do not.
    bool Fits(uint32_t offset, uint64_t bytes) const { return offset <= m_room && bytes <= m_room - offset; }
    // Does no check itself; the caller must have covered the offset with Fits.
    uint32_t U32(uint32_t offset) const { return ReadU32(m_blob + offset); }

    // A name inside the blob's part of the file, at most kMaxNameLength bytes before its zero.
    bool Name(uint32_t offset, std::string* out) const
    {
        out->clear();
        // Offset 0 means no name and gives an empty string, not a failure.
        if (offset == 0)
            return true;
        if (offset >= m_room)
            return false;
        // One byte beyond the name limit is searched, so that a name of 255 characters can still
        // find its zero.
        const size_t limit = std::min(m_room - offset, kMaxNameLength + 1);
        const auto* start = reinterpret_cast<const char*>(m_blob + offset);
        const void* end = std::memchr(start, 0, limit);
        if (end == nullptr)
            return false;
        out->assign(start, size_t(static_cast<const char*>(end) - start));
        return true;
    }

private:
    const uint8_t* m_blob;
    size_t m_room;
};

// False with `error` saying what did not fit.
bool ParseReflection(const uint8_t* image, size_t imageSize, const uint8_t* blob, ShaderReflection* out,
                     std::string* error)
{
    const BlobReader r(image, imageSize, blob);
    if (!r.Fits(0, kBlobHeaderSize)) {
        *error = "the shader blob is cut short";
        return false;
    }
    const uint32_t bufferCount = r.U32(4), variableCount = r.U32(8), samplerCount = r.U32(12), inputCount = r.U32(20),
                   codeSize = r.U32(24);
    // The order fixes what tables[0] to tables[3] mean in the loops below. recordSize is the
    // stride in the file, which can exceed what is read: an input element takes 20 bytes, of which
    // the first 8 are used.
    struct Table
    {
        uint32_t count, offset, recordSize;
        const char* what;
    } const tables[] = {{bufferCount, r.U32(28), 20, "constant buffer"},
                        {variableCount, r.U32(32), 32, "variable"},
                        {samplerCount, r.U32(36), 12, "sampler"},
                        {inputCount, r.U32(44), 20, "input element"}};
    // Checking whole tables up front lets the loops below read their records without further range
    // tests. The offset of an empty table is not looked at.
    for (const Table& t : tables) {
        if (t.count > kMaxRecords || (t.count > 0 && !r.Fits(t.offset, uint64_t(t.count) * t.recordSize))) {
            *error = std::string("the shader blob's ") + t.what + " records do not fit the data file";
            return false;
        }
    }
    const uint32_t codeOffset = r.U32(48);
    if (codeSize == 0 || !r.Fits(codeOffset, codeSize)) {
        *error = "the shader blob's code does not fit the data file";
        return false;
    }
    auto name = [&](uint32_t offset, std::string* text) {
        if (r.Name(offset, text))
            return true;
        *error = "a name in the shader blob does not end inside the data file";
        return false;
    };
    out->buffers.resize(bufferCount);
    for (uint32_t i = 0; i < bufferCount; ++i) {
        const uint32_t at = tables[0].offset + 20 * i;
        ConstantBufferRecord& b = out->buffers[i];
        if (!name(r.U32(at), &b.name))
            return false;
        b.slot = r.U32(at + 4);
        b.size = r.U32(at + 16);
        // CreateShader sets aside this many bytes for the buffer's copy, so the size is limited
        // before it is used.
        if (b.size > kMaxBufferBytes) {
            *error = "a constant buffer of the shader blob is too large";
            return false;
        }
    }
    out->variables.resize(variableCount);
    for (uint32_t i = 0; i < variableCount; ++i) {
        const uint32_t at = tables[1].offset + 32 * i;
        VariableRecord& v = out->variables[i];
        if (!name(r.U32(at), &v.name))
            return false;
        v.buffer = r.U32(at + 4);
        v.start = r.U32(at + 8);
        v.size = r.U32(at + 12);
        v.type = r.U32(at + 16);
        v.columns = r.U32(at + 20);
        v.rows = r.U32(at + 24);
        v.elements = r.U32(at + 28);
    }
    out->samplers.resize(samplerCount);
    for (uint32_t i = 0; i < samplerCount; ++i) {
        const uint32_t at = tables[2].offset + 12 * i;
        if (!name(r.U32(at), &out->samplers[i].name))
            return false;
        out->samplers[i].slot = r.U32(at + 4);
    }
    out->inputs.resize(inputCount);
    for (uint32_t i = 0; i < inputCount; ++i) {
        const uint32_t at = tables[3].offset + 20 * i;
        if (!name(r.U32(at), &out->inputs[i].name))
            return false;
        out->inputs[i].index = r.U32(at + 4);
    }
    const auto* code = reinterpret_cast<const char*>(blob + codeOffset);
    // The text ends at its first zero or after codeSize bytes, whichever comes first, so an
    // unterminated block is not read past its end.
    out->code.assign(code, strnlen(code, codeSize));
    return true;
}

// ---- device objects ----

void ReleaseDeviceObjects(GRShader& shader)
{
    // Without a device the pointers are just dropped, as there is nothing to destroy them through.
    // Each one is nulled, so a second call finds nothing to destroy.
    CDevice* device = GR_HasDevice() ? g_GRDevice.device : nullptr;
    auto destroy = [device](auto*& object) {
        if (device != nullptr && object != nullptr)
            device->Destroy(object);
        object = nullptr;
    };
    destroy(shader.vertex);
    destroy(shader.pixel);
    for (ShaderConstantBuffer& b : shader.buffers)
        destroy(b.buffer);
    for (ShaderLayoutEntry& l : shader.layouts)
        destroy(l.layout);
    // Layouts are made against the vertex shader and go with it. Clearing the list also forgets
    // the formats that failed, so they are tried again later.
    shader.layouts.clear();
    shader.lastLayout = -1;
}

// Makes shaders and constant buffers from the kept reflections: 0, or -1 (vertex) / -2 (pixel)
// when a shader cannot be made (Backend_GetError says why).
int CreateDeviceObjects(GRShader& shader)
{
    // With no device this succeeds without making anything; the reflections are kept, and
    // RecreateShadersHook can make the objects later.
    if (!GR_HasDevice())
        return 0;
    CDevice* device = g_GRDevice.device;
    // The names are borrowed through c_str, so the shader's buffers, samplers and attributes must
    // not change until both stages are created.
    std::vector<DevShaderBinding> bindings[2], samplers[2];
    for (const ShaderConstantBuffer& b : shader.buffers)
        bindings[b.stage].push_back(DevShaderBinding{b.name.c_str(), b.slot});
    for (const ShaderSampler& s : shader.samplers)
        samplers[s.stage].push_back(DevShaderBinding{s.name.c_str(), s.slot});
    std::vector<DevShaderInput> inputs;
    for (size_t i = 0; i < shader.semantics.size(); ++i)
        inputs.push_back(DevShaderInput{Shader_SemanticName(shader.semantics[i].code), shader.semantics[i].index,
                                        shader.attributes[i].c_str()});
    DevShaderDesc desc{
        shader.vertexReflection.code.c_str(), inputs.data(),      uint32_t(inputs.size()),     bindings[0].data(),
        uint32_t(bindings[0].size()),         samplers[0].data(), uint32_t(samplers[0].size())};
    shader.vertex = device->CreateVertexShader(desc);
    if (shader.vertex == nullptr)
        return -1;
    desc = DevShaderDesc{shader.pixelReflection.code.c_str(),
                         nullptr,
                         0,
                         bindings[1].data(),
                         uint32_t(bindings[1].size()),
                         samplers[1].data(),
                         uint32_t(samplers[1].size())};
    shader.pixel = device->CreatePixelShader(desc);
    if (shader.pixel == nullptr) {
        // A shader is usable only with both stages, so the vertex half is given up when the pixel
        // half fails.
        device->Destroy(shader.vertex);
        shader.vertex = nullptr;
        return -2;
    }
    for (ShaderConstantBuffer& b : shader.buffers) {
        // Sizes under 16 are raised to one four-float register: a declared size of 4 still makes a
        // 16-byte buffer.
        b.buffer = device->CreateBuffer(
            DevBufferDesc{std::max<uint32_t>(b.size, 16), DevUsage::Default, DevBind_ConstantBuffer}, nullptr);
        if (b.buffer == nullptr)
            GR_CheckResult(DevResult::Failed, "GR_D3D_Device->CreateBuffer", "Files/Graphics_API/WinMetro/ShaderM",
                           __LINE__);
        // The new buffer holds none of the values yet, so the byte copy is marked for upload. This
        // is how uniforms survive a change of device.
        b.dirty = true;
    }
    return 0;
}

// GLSL for the core profile: "#version" 330 or later first (after blank space).
bool IsCoreGLSL(const char* text)
{
    if (text == nullptr)
        return false;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    // Only blank space may come first: text that opens with a comment is not recognised as core.
    if (std::strncmp(text, "#version", 8) != 0)
        return false;
    text += 8;
    while (*text == ' ' || *text == '\t')
        ++text;
    // At most four digits are read, which keeps the number from overflowing. "#version 300 es"
    // gives 300 and is refused; "#version 330 core" gives 330 and passes.
    int version = 0;
    for (int digits = 0; *text >= '0' && *text <= '9' && digits < 4; ++text, ++digits)
        version = version * 10 + (*text - '0');
    return version >= 330;
}

// The code a stage is made from: the blob's code when it is core-profile GLSL, else the entry's
// first source text of that stage that is (the texts come in vertex / fragment pairs), else the
// blob's code as it is (which then fails to compile and says why).
void ChooseGLSL(const CShader& record, int stage, std::string* code)
{
    if (IsCoreGLSL(code->c_str()))
        return;
    for (int pair = 0; pair < 3; ++pair) {
        // Slots 0 to 5 hold the pairs, with vertex text at even and fragment text at odd
        // positions: pair 1, stage 1 reads slot 3.
        const char* text = record.m_sources[2 * pair + stage];
        if (IsCoreGLSL(text)) {
            code->assign(text);
            return;
        }
    }
}

// Builds a GPU shader from the two blobs: its index, -1 / -2 when the vertex / pixel shader
// cannot be made, -3 when a blob does not fit the file (`error` says what).
int32_t CreateShader(const CShader& record, const uint8_t* image, size_t imageSize, std::string* error)
{
    auto shader = std::make_unique<GRShader>();
    shader->kind = record.m_type;
    if (!ParseReflection(image, imageSize, reinterpret_cast<const uint8_t*>(record.m_sources[6]),
                         &shader->vertexReflection, error) ||
        !ParseReflection(image, imageSize, reinterpret_cast<const uint8_t*>(record.m_sources[7]),
                         &shader->pixelReflection, error))
        return -3;
    // Has to come before CreateDeviceObjects. It replaces the code alone: names, slots and sizes
    // still come from the blob.
    ChooseGLSL(record, 0, &shader->vertexReflection.code);
    ChooseGLSL(record, 1, &shader->pixelReflection.code);
    const ShaderReflection* stages[2] = {&shader->vertexReflection, &shader->pixelReflection};
    uint32_t firstBuffer[2] = {0, 0};
    // Vertex buffers come first and pixel buffers after them in one list. firstBuffer turns a
    // blob's own buffer number into a position there: with two vertex buffers, pixel buffer 0 is
    // entry 2.
    for (uint32_t stage = 0; stage < 2; ++stage) {
        firstBuffer[stage] = uint32_t(shader->buffers.size());
        for (const ConstantBufferRecord& b : stages[stage]->buffers) {
            ShaderConstantBuffer buffer;
            buffer.name = b.name;
            buffer.slot = b.slot;
            buffer.size = b.size;
            buffer.stage = stage;
            buffer.cpu.assign(b.size, 0);
            shader->buffers.push_back(std::move(buffer));
        }
    }
    for (uint32_t stage = 0; stage < 2; ++stage)
        for (const SamplerRecord& s : stages[stage]->samplers)
            shader->samplers.push_back(ShaderSampler{s.name, s.slot, stage});
    for (uint32_t stage = 0; stage < 2; ++stage) {
        const uint32_t count = uint32_t(stages[stage]->buffers.size());
        for (const VariableRecord& v : stages[stage]->variables) {
            // A variable outside its buffer's list, or not lying inside the buffer, is dropped.
            if (v.buffer >= count)
                continue;
            const ShaderConstantBuffer& b = shader->buffers[firstBuffer[stage] + v.buffer];
            // Subtracting avoids a wrap in start + size. In a 64-byte buffer, start 48 with size
            // 16 fits and with size 20 does not. SetUniformData relies on this when it writes.
            if (v.start > b.size || v.size > b.size - v.start) {
                g_DebugConsole->Output("Shader \"%s\": uniform \"%s\" does not fit its constant buffer; dropped\n",
                                       record.m_name != nullptr ? record.m_name : "", v.name.c_str());
                continue;
            }
            // A uniform's handle is its position in this list, so dropped variables take no
            // number.
            shader->uniforms.push_back(ShaderUniform{v.name, firstBuffer[stage] + v.buffer, v.start, v.size, v.type,
                                                     v.columns, v.rows, v.elements});
        }
    }
    for (size_t i = 0; i < shader->vertexReflection.inputs.size(); ++i) {
        const InputRecord& input = shader->vertexReflection.inputs[i];
        shader->semantics.push_back(ShaderSemantic{Shader_SemanticCode(input.name.c_str()), input.index});
        // Attribute names go by input position. An input past the end of the record's list, or one
        // with a null name, falls back to its semantic name.
        const char* attribute = int32_t(i) < record.m_attributeCount && record.m_attributeNames != nullptr
                                    ? record.m_attributeNames[i]
                                    : nullptr;
        shader->attributes.emplace_back(attribute != nullptr ? attribute : input.name.c_str());
    }
    const int made = CreateDeviceObjects(*shader);
    if (made < 0) {
        *error = Backend_GetError();
        return made;
    }
    // Stored only once CreateDeviceObjects has succeeded, so a shader that failed takes no
    // position in s_gpu.
    s_gpu.push_back(std::move(shader));
    return int32_t(s_gpu.size() - 1);
}

// Follows a record index through its ShaderInfo to the GPU shader. Null covers an index out of
// range, a record without info and a shader that failed to build, so callers need just one test.
GRShader* GPUOf(int32_t index)
{
    if (index < 0 || size_t(index) >= s_info.size() || s_info[size_t(index)] == nullptr)
        return nullptr;
    const int32_t gpu = s_info[size_t(index)]->gpu;
    return gpu >= 0 && size_t(gpu) < s_gpu.size() ? s_gpu[size_t(gpu)].get() : nullptr;
}

// A sampler named `name` or "sampler__" + `name`: its slot.
int32_t SamplerSlot(const GRShader& shader, const char* name)
{
    if (name == nullptr)
        return -1;
    // Searching with rfind from position 0 is a prefix test, and 9 is the length of "sampler__".
    // The first match wins, and vertex samplers are listed ahead of pixel ones.
    for (const ShaderSampler& s : shader.samplers)
        if (s.name == name || (s.name.rfind("sampler__", 0) == 0 && s.name.compare(9, std::string::npos, name) == 0))
            return int32_t(s.slot);
    return -1;
}

// A uniform named `name` or "_" + `name`: its position in the list.
int32_t UniformHandle(const GRShader& shader, const char* name)
{
    if (name == nullptr)
        return -1;
    // The first match wins, so a name present in both stages means the vertex stage's uniform.
    for (size_t i = 0; i < shader.uniforms.size(); ++i) {
        const std::string& u = shader.uniforms[i].name;
        if (u == name || (!u.empty() && u[0] == '_' && u.compare(1, std::string::npos, name) == 0))
            return int32_t(i);
    }
    return -1;
}

// m_errorText borrows the string kept in info, so the text must be moved there before the pointer
// is taken.
void SetError(CShader* record, ShaderInfo& info, uint8_t stage, std::string text)
{
    info.error = std::move(text);
    info.hasError = true;
    info.errorStage = stage;
    record->m_errorText = info.error.c_str();
}

// Leaves a GPU index or an error in info, or neither when the record has no blob at all;
// Shader_LoadChunk deals with that last case.
void CreateGPU(CShader* record, ShaderInfo& info, const uint8_t* image, size_t imageSize)
{
    const char* vertex = record->m_sources[6];
    const char* pixel = record->m_sources[7];
    if (vertex != nullptr && pixel != nullptr) {
        std::string error;
        const int32_t made = CreateShader(*record, image, imageSize, &error);
        // These two codes mean that a stage could not be created, with the text taken from the
        // backend. The -3 handled below means that a blob could not be parsed.
        if (made == -1 || made == -2) {
            SetError(record, info, made == -1 ? 0 : 1,
                     std::string(made == -1 ? "Vertex" : "Pixel") + " shader not compatible with this device\n" +
                         error);
            return;
        }
        if (made < 0) {
            SetError(record, info, 0, "Invalid shader: " + error);
            return;
        }
        info.gpu = made;
        record->m_rendererHandle = made;
        const GRShader& shader = *s_gpu[size_t(made)];
        // The names are looked up once here, so later uploads go straight to the handles. A
        // uniform the shader lacks gets -1, which SetUniformData turns down.
        info.baseTexture = SamplerSlot(shader, "kz_BaseTexture");
        for (int i = 0; i < kBuiltinUniformCount; ++i)
            info.uniforms[i] = UniformHandle(shader, kBuiltinUniformNames[i]);
        return;
    }
    // One blob only: the offline compiler's error text stands in its place.
    if (vertex != nullptr || pixel != nullptr)
        SetError(record, info, vertex != nullptr ? 0 : 1, vertex != nullptr ? vertex : pixel);
}

// ---- uniforms ----

bool SetUniformData(int32_t handle, const void* data, uint32_t bytes)
{
    // The handle is taken as one of the applied shader, whichever shader it was looked up in, so
    // the wanted shader must be applied first. Only the byte copy changes here;
    // BindConstantBuffers sends it to the device.
    GRShader* shader = GPUOf(s_applied);
    if (handle < 0 || shader == nullptr || size_t(handle) >= shader->uniforms.size())
        return false;
    const ShaderUniform& u = shader->uniforms[size_t(handle)];
    ShaderConstantBuffer& buffer = shader->buffers[u.buffer];
    uint8_t* target = buffer.cpu.data() + u.start;
    const auto* source = static_cast<const uint8_t*>(data);
    if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
        // Array elements each start a new four-float register.
        const uint32_t elementSize = u.columns * 4;
        const uint32_t n = elementSize > 0 ? bytes / elementSize : 0;
        if (n < 1) {
            g_OutputConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        // The last element is not padded to a full register. Four three-float elements take 3 * 16
        // + 12 = 60 bytes: 48 source bytes give n = 4 and 64 + 12 - 16 = 60, which fits; 60 source
        // bytes give n = 5, need 76 and are refused.
        if (uint64_t(n) * 16 + elementSize - 16 > u.size) {
            g_OutputConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(target + 16 * size_t(i), source + size_t(i) * elementSize, elementSize);
        // The bytes after the whole elements, as far as the uniform reaches.
        const uint32_t rest = bytes - n * elementSize;
        // In the same array, 40 source bytes make three whole elements, and the remaining 4 bytes
        // go to offset 48.
        const uint32_t at = n * 16;
        if (rest > 0 && at < u.size)
            std::memcpy(target + at, source + size_t(n) * elementSize, std::min(rest, u.size - at));
    } else if (shader->kind == 1 && u.columns == 4 && u.rows == 4 && u.type == 5) {
        // These matrices are stored transposed: in[1] lands in out[4]. Only whole 64-byte matrices
        // are copied, and a shorter remainder is left out.
        const uint32_t count = std::min(bytes, u.size) / 64;
        for (uint32_t m = 0; m < count; ++m) {
            float in[16], out[16];
            std::memcpy(in, source + 64 * size_t(m), 64);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out[r * 4 + c] = in[c * 4 + r];
            std::memcpy(target + 64 * size_t(m), out, 64);
        }
    } else {
        // The smaller size counts. Two floats sent to a four-float uniform change its first 8
        // bytes and leave the others as they were; four sent to a two-float uniform lose the last
        // two.
        std::memcpy(target, source, std::min(bytes, u.size));
    }
    buffer.dirty = true;
    return true;
}

// ---- input layouts ----

// The format's elements the shader takes, by semantic code and index: the first element of each
// that matches.
std::vector<DevInputElement> MatchElements(const GRShader& shader, const DevInputElement* elements, uint32_t count)
{
    // The result follows the shader's input order, not the format's. An input the format lacks is
    // left out, so the list can be shorter than semantics, or empty.
    std::vector<DevInputElement> matched;
    for (const ShaderSemantic& semantic : shader.semantics)
        for (uint32_t i = 0; i < count; ++i) {
            if (Shader_SemanticCode(elements[i].semanticName) == semantic.code &&
                elements[i].semanticIndex == semantic.index) {
                DevInputElement element = elements[i];
                // The table's spelling is also what CreateDeviceObjects gives for the shader's
                // inputs, so the two agree even when the format's name differs in case.
                element.semanticName = Shader_SemanticName(semantic.code);
                matched.push_back(element);
                break;
            }
        }
    return matched;
}

CDevInputLayout* LayoutFor(GRShader& shader, uint32_t format)
{
    if (shader.lastLayout >= 0 && size_t(shader.lastLayout) < shader.layouts.size() &&
        shader.layouts[size_t(shader.lastLayout)].format == format)
        return shader.layouts[size_t(shader.lastLayout)].layout;
    for (size_t i = 0; i < shader.layouts.size(); ++i)
        if (shader.layouts[i].format == format) {
            shader.lastLayout = int32_t(i);
            return shader.layouts[i].layout;
        }
    // Formats with the user bit are asked from a hook, and 16, 24 and 36 have fixed layouts. Any
    // other number leaves elements null and ends in a null layout.
    const DevInputElement* elements = nullptr;
    uint32_t count = 0;
    if ((format & kGRUserFormatBit) != 0) {
        GRUserFormatInfo info{};
        if (g_GRHooks.findUserFormat != nullptr && g_GRHooks.findUserFormat(format, &info)) {
            elements = info.elements;
            count = info.elementCount;
        }
    } else if (format == 16 || format == 24 || format == 36) {
        elements = Shaders_GetFixedLayout(format, &count);
    }
    CDevInputLayout* layout = nullptr;
    const std::vector<DevInputElement> matched = elements != nullptr ? MatchElements(shader, elements, count)
                                                                     : std::vector<DevInputElement>{};
    if (!matched.empty() && GR_HasDevice()) {
        layout = g_GRDevice.device->CreateInputLayout(matched.data(), uint32_t(matched.size()), shader.vertex);
        if (layout == nullptr)
            g_DebugConsole->Output("%s", "Could not generate input layout (is there a mismatch between your shader "
                                         "and vertex format?)\n");
    }
    // Kept also without a layout, so that the failure is not tried again for this format.
    shader.layouts.push_back(ShaderLayoutEntry{format, layout});
    shader.lastLayout = int32_t(shader.layouts.size() - 1);
    return layout;
}

// Uploads only the copies that changed but binds the unchanged buffers too, because the built-in
// shaders may have taken the slots since the last draw.
void BindConstantBuffers(GRShader& shader)
{
    CDeviceContext* context = g_GRDevice.context;
    for (ShaderConstantBuffer& b : shader.buffers) {
        if (b.buffer == nullptr)
            continue;
        if (b.dirty) {
            context->UpdateSubresource(b.buffer, 0, nullptr, b.cpu.data(), 0);
            b.dirty = false;
        }
        // Slots come from the data file, so the range is checked before the device call.
        if (b.slot >= kDevMaxConstantBuffers)
            continue;
        if (b.stage == 0)
            context->SetVSConstantBuffers(b.slot, 1, &b.buffer);
        else
            context->SetPSConstantBuffers(b.slot, 1, &b.buffer);
    }
    // The built-in shaders' buffers share these slots: they are bound again at their next draw.
    g_StateManager.dirty |= kSMDirty_Matrices | kSMDirty_Material | kSMDirty_Lights | kSMDirty_PixelConstants;
}

// ---- the renderer's hooks ----

bool UserShaderHook(uint32_t format, GRUserShaderBinding* binding)
{
    // False means that no script shader can be used: none is applied, it failed to build, or there
    // is no device. The binding is left untouched then.
    GRShader* shader = GPUOf(s_applied);
    if (shader == nullptr || shader->vertex == nullptr || shader->pixel == nullptr || !GR_HasDevice())
        return false;
    binding->vertexShader = shader->vertex;
    binding->pixelShader = shader->pixel;
    // The layout may be null when the format does not match the shader; the hook still returns
    // true.
    binding->layout = LayoutFor(*shader, format);
    BindConstantBuffers(*shader);
    return true;
}

// Unlike GPUOf, this also returns the info of a shader that failed to build, which is why
// UploadMatricesHook tests both.
const ShaderInfo* AppliedInfo()
{
    if (s_applied < 0 || size_t(s_applied) >= s_info.size())
        return nullptr;
    return s_info[size_t(s_applied)].get();
}

// view, projection, world, world-view, world-view-projection
void UploadMatrices(const ShaderInfo& info, const float matrices[5][16])
{
    // Five matrices of 64 bytes make 320; SetUniformData cuts that to the uniform's own size.
    SetUniformData(info.uniforms[kMatrices], matrices, 5 * 64);
}

// The light state as it is now; a change reaches an applied shader at the next shader change.
void UploadLights(const ShaderInfo& info)
{
    // The lowest byte becomes the first component: 0xFF804020 gives 32, 64, 128 and 255 over 255,
    // about 0.125, 0.251, 0.502 and 1.0.
    const uint32_t a = s_lights.ambient;
    const float ambient[4] = {float(a & 0xFF) / 255.0f, float((a >> 8) & 0xFF) / 255.0f,
                              float((a >> 16) & 0xFF) / 255.0f, float((a >> 24) & 0xFF) / 255.0f};
    SetUniformData(info.uniforms[kAmbientColour], ambient, sizeof ambient);
    SetUniformData(info.uniforms[kLightsDirection], s_lights.direction, sizeof s_lights.direction);
    // Disabled lights contribute nothing.
    float colours[8][4];
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 4; ++c)
            colours[i][c] = s_lights.colour[i][c] * s_lights.enable[i];
    SetUniformData(info.uniforms[kLightsColour], colours, sizeof colours);
    SetUniformData(info.uniforms[kLightsPosRange], s_lights.posRange, sizeof s_lights.posRange);
    // Widened to a four-byte integer because a bool would supply only one byte of the uniform.
    const int32_t lighting = s_lights.lighting ? 1 : 0;
    SetUniformData(info.uniforms[kLightingEnabled], &lighting, sizeof lighting);
}

void UploadMatricesHook(const float matrices[5][16])
{
    const ShaderInfo* info = AppliedInfo();
    if (info != nullptr && GPUOf(s_applied) != nullptr)
        UploadMatrices(*info, matrices);
}

int BaseTextureStageHook() { return s_baseTextureStage; }

// Before the device goes: the scripts' shaders keep their reflections (made again on the next
// device) and frozen vertex buffers give up their GPU copies (they draw nothing afterwards).
void ReleaseShadersHook()
{
    // The entries themselves stay in s_gpu, so the positions in ShaderInfo::gpu still hold on the
    // next device.
    for (auto& shader : s_gpu)
        ReleaseDeviceObjects(*shader);
    VertexBuffer_ReleaseAllGPU();
}

void RecreateShadersHook()
{
    for (auto& shader : s_gpu) {
        // Creation overwrites the pointers, so whatever is still held is released first. A shader
        // that fails keeps null stages, and UserShaderHook then declines it.
        ReleaseDeviceObjects(*shader);
        if (CreateDeviceObjects(*shader) < 0)
            g_DebugConsole->Output("Shader could not be made again: %s\n", Backend_GetError());
    }
}

void ResetState()
{
    s_requested = -1;
    s_applied = -1;
    s_changePending = false;
    s_baseTextureStage = 0;
}

} // namespace

// ---- the chunk ----

bool Shader_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("SHDR", body, length, &count, &table))
        return false;
    Shader_FreeRecords();
    const ShaderDataFile file{image, imageSize};
    // Demands a zero before the end of the file, because the result is used as a C string. The
    // blob lambda below checks just the starting point and leaves the extent to ParseReflection.
    // Offset 0 gives null in both.
    auto text = [&](uint32_t offset) -> const char* {
        if (offset == 0 || offset >= imageSize || std::memchr(image + offset, 0, imageSize - offset) == nullptr)
            return nullptr;
        return reinterpret_cast<const char*>(image + offset);
    };
    auto blob = [&](uint32_t offset) -> const char* {
        return offset != 0 && offset < imageSize ? reinterpret_cast<const char*>(image + offset) : nullptr;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = ReadU32(table + 4 * i);
        if (entry == 0)
            continue;
        ShaderEntryValues values{};
        const char* name = nullptr;
        uint32_t kind = 1;
        int32_t attributeCount = 0;
        const uint8_t* attributes = nullptr;
        std::string damage;
        // The fixed part of an entry is 11 words, 44 bytes: name, kind, six sources, two blobs and
        // the attribute count. The first test keeps the subtraction from wrapping.
        if (entry >= imageSize || imageSize - entry < 44) {
            damage = "its entry does not fit the data file";
        } else {
            const uint8_t* e = image + entry;
            name = text(ReadU32(e));
            kind = ReadU32(e + 4);
            for (int s = 0; s < 6; ++s)
                values.sources[s] = text(ReadU32(e + 8 + 4 * s));
            values.sources[6] = blob(ReadU32(e + 32));
            values.sources[7] = blob(ReadU32(e + 36));
            const uint32_t count32 = ReadU32(e + 40);
            // The most attributes that can still follow: in a 1000-byte file with the entry at
            // 900, (1000 - 900 - 44) / 4 = 14.
            const uint64_t room = (uint64_t(imageSize) - entry - 44) / 4;
            if (count32 > room) {
                damage = "its attribute list does not fit the data file";
            } else {
                attributeCount = int32_t(count32);
                attributes = e + 44;
                // Computed in 64 bits so that the range tests on the version block cannot wrap.
                const uint64_t after = uint64_t(entry) + 44 + 4 * uint64_t(count32);
                // The top bit of kind says that a version block follows the attribute list.
                if ((kind & 0x80000000u) != 0) {
                    const uint64_t need = 4 + 4 * 8 + 4 * 4; // version, four pairs, two pairs
                    if (after + 4 > imageSize)
                        damage = "its version block does not fit the data file";
                    else {
                        const uint8_t* v = image + after;
                        const uint32_t version = ReadU32(v);
                        // Version 0 needs 4 bytes, version 1 needs 4 + 32 = 36 and later ones 52,
                        // so a short block near the end of the file is not refused for fields it
                        // does not have.
                        const uint64_t needed = version >= 2 ? need : version >= 1 ? 4 + 32 : 4;
                        if (after + needed > imageSize)
                            damage = "its version block does not fit the data file";
                        else {
                            if (version >= 1)
                                for (int b = 0; b < 4; ++b) {
                                    values.blobs[b] = blob(ReadU32(v + 4 + 8 * b));
                                    values.blobSizes[b] = ReadU32(v + 8 + 8 * b);
                                    // A block that does not lie inside the file is not kept.
                                    if (values.blobs[b] != nullptr &&
                                        values.blobSizes[b] > imageSize - ReadU32(v + 4 + 8 * b)) {
                                        values.blobs[b] = nullptr;
                                        values.blobSizes[b] = 0;
                                    }
                                }
                            // This group starts at byte 36, after the version word and four 8-byte
                            // pairs. Only the first word of each pair is read.
                            if (version >= 2)
                                for (int b = 0; b < 2; ++b)
                                    values.extraBlobs[b] = blob(ReadU32(v + 36 + 8 * b));
                        }
                    }
                }
            }
        }
        // A damaged entry still gets a record, so its index exists and setting it reports the
        // damage.
        CShader* record = Shader_Add(file, name, kind, values, attributeCount, attributes);
        if (record == nullptr)
            return false;
        auto info = std::make_unique<ShaderInfo>();
        if (!damage.empty()) {
            g_DebugConsole->Output("Data file is damaged: SHDR entry %u: %s\n", i, damage.c_str());
            SetError(record, *info, 0, "Invalid shader: " + damage);
            record->m_sources[6] = record->m_sources[7] = nullptr;
        } else {
            CreateGPU(record, *info, image, imageSize);
            // Neither an error nor a GPU shader means that the entry had no blob for either stage.
            if (!info->hasError && info->gpu < 0) {
                g_DebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                       name != nullptr ? name : "");
                SetError(record, *info, 0, "Invalid shader");
            }
        }
        // The info is filed under the record's own index, not under i, which also counts the empty
        // entries skipped above.
        s_info.resize(size_t(g_ShaderCount));
        s_info[size_t(record->m_index)] = std::move(info);
    }
    return true;
}

void Shader_FreeRecords()
{
    // The records go before s_info because their m_errorText points into it. s_gpu is left alone;
    // Shader_FreeAllGPU empties it.
    Shader_FreeAll();
    s_info.clear();
    ResetState();
}

void Shader_FreeAllGPU()
{
    Shader_FreeRecords();
    for (auto& shader : s_gpu)
        ReleaseDeviceObjects(*shader);
    s_gpu.clear();
}

void Shader_RegisterChunkReader()
{
    DataFile_RegisterChunkReader("SHDR", {Shader_LoadChunk, nullptr, Shader_FreeAllGPU});
}

const ShaderDeviceHooks& Shader_GetDeviceHooks()
{
    static const ShaderDeviceHooks kHooks = {UserShaderHook, UploadMatricesHook, BaseTextureStageHook,
                                             ReleaseShadersHook, RecreateShadersHook};
    return kHooks;
}

// Also true while a script shader is still applied and its removal is pending.
bool Shader_IsSet() { return s_requested >= 0 || s_applied >= 0; }

// ---- lookups ----

bool Shader_Exists(int32_t index) { return Shader_GetByIndex(index) != nullptr; }

int32_t Shader_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_ShaderCount; ++i) {
        const CShader* shader = Shader_GetByIndex(i);
        if (shader != nullptr && shader->m_name != nullptr && std::strcmp(shader->m_name, name) == 0)
            return i;
    }
    return -1;
}

const char* Shader_GetName(int32_t index)
{
    const CShader* shader = Shader_GetByIndex(index);
    return shader != nullptr && shader->m_name != nullptr ? shader->m_name : "<undefined>";
}

const char* Shader_GetError(int32_t index)
{
    // Null means that there is no info; a shader that built without an error gives an empty
    // string.
    if (!Shader_Exists(index) || size_t(index) >= s_info.size() || s_info[size_t(index)] == nullptr)
        return nullptr;
    return s_info[size_t(index)]->error.c_str();
}

bool Shader_IsCompiled(int32_t index)
{
    return Shader_Exists(index) && size_t(index) < s_info.size() && s_info[size_t(index)] != nullptr &&
           !s_info[size_t(index)]->hasError;
}

// ---- requesting and applying ----

void Shader_SetByIndex(int32_t index)
{
    // -1 is accepted as a request for the built-in shaders. An illegal index leaves the present
    // shader in place.
    if (index != -1 && !Shader_Exists(index)) {
        Runtime_ReportError("%s", "Illegal shader handle");
        return;
    }
    s_requested = index;
    // Asking for the shader already in force changes nothing, and its compile error, if it has
    // one, is not reported again.
    s_changePending = s_requested != s_applied;
    if (s_changePending)
        Shader_ApplyPending();
}

void Shader_Reset()
{
    GR_FlushBatch();
    s_requested = -1;
    s_changePending = s_requested != s_applied;
    if (s_changePending)
        Shader_ApplyPending();
}

void Shader_ApplyPendingIfAny()
{
    if (s_changePending)
        Shader_ApplyPending();
}

void Shader_ApplyPending()
{
    // What is batched belongs to the old shader and has to be drawn before s_applied changes.
    GR_FlushBatch();
    // Settled before the uploads, since SetUniformData works on s_applied, and before the error
    // report, so that the state is complete even if control does not come back from it.
    s_applied = s_requested;
    s_changePending = false;
    if (s_applied < 0) {
        s_baseTextureStage = 0;
        return;
    }
    const ShaderInfo* info = size_t(s_applied) < s_info.size() ? s_info[size_t(s_applied)].get() : nullptr;
    if (info == nullptr)
        return;
    if (info->hasError) {
        // Drawing goes on with the built-in shaders when the error is caught.
        s_baseTextureStage = 0;
        Runtime_ReportError("FATAL ERROR in %s Shader compilation\n\nShaderName: %s\n\n\n%s",
                            info->errorStage == 0 ? "Vertex" : "Fragment", Shader_GetName(s_applied),
                            info->error.c_str());
        return;
    }
    // The slot of kz_BaseTexture, or -1 when the shader has no such sampler.
    s_baseTextureStage = info->baseTexture;
    float matrices[5][16];
    for (int slot = 0; slot < 5; ++slot)
        GR_GetMatrix(slot, matrices[slot]);
    UploadMatrices(*info, matrices);
    UploadLights(*info);
}

int32_t Shader_GetRequested() { return s_requested; }
int32_t Shader_GetApplied() { return s_applied; }
int32_t Shader_GetBaseTextureStage() { return s_baseTextureStage; }

int32_t Shader_GetSamplerIndex(int32_t index, const char* name)
{
    const GRShader* shader = GPUOf(index);
    return shader != nullptr ? SamplerSlot(*shader, name) : -1;
}

int32_t Shader_GetUniformHandle(int32_t index, const char* name)
{
    const GRShader* shader = GPUOf(index);
    return shader != nullptr ? UniformHandle(*shader, name) : -1;
}

bool Shader_SetUniformFloats(int32_t handle, int32_t count, const double values[4])
{
    count = std::clamp(count, 0, 4);
    float f[4];
    for (int32_t i = 0; i < count; ++i)
        f[i] = float(values[i]);
    return count > 0 && SetUniformData(handle, f, uint32_t(count) * 4);
}

bool Shader_SetUniformInts(int32_t handle, int32_t count, const double values[4])
{
    count = std::clamp(count, 0, 4);
    int32_t n[4];
    // Converting a double outside the int32_t range is undefined in C++. NaN fails both
    // comparisons and, like 3e9, becomes -2147483648.
    for (int32_t i = 0; i < count; ++i)
        n[i] = values[i] >= -2147483648.0 && values[i] < 2147483648.0 ? int32_t(values[i]) : int32_t(0x80000000u);
    return count > 0 && SetUniformData(handle, n, uint32_t(count) * 4);
}

bool Shader_SetUniformFloatArray(int32_t handle, int32_t count, const float* values)
{
    // The limit keeps count * 4 far inside 32 bits, at most 65536 * 4 = 262144. Whether the data
    // fits the uniform is decided in SetUniformData.
    return count > 0 && count <= int32_t(kMaxBufferBytes) && SetUniformData(handle, values, uint32_t(count) * 4);
}

bool Shader_SetUniformIntArray(int32_t handle, int32_t count, const int32_t* values)
{
    return count > 0 && count <= int32_t(kMaxBufferBytes) && SetUniformData(handle, values, uint32_t(count) * 4);
}

bool Shader_SetUniformMatrices(int32_t handle, int32_t count, const float* matrices)
{
    // 65536 / 64 = 1024 matrices, as many as the largest accepted constant buffer can hold.
    return count > 0 && count <= int32_t(kMaxBufferBytes / 64) &&
           SetUniformData(handle, matrices, uint32_t(count) * 64);
}

ShaderLightState& Shader_Lights() { return s_lights; }

const char* Shader_SemanticName(uint32_t code) { return code < 15 ? kSemanticNames[code] : kSemanticNames[0]; }

uint32_t Shader_SemanticCode(const char* name)
{
    if (name == nullptr)
        return 4;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Codes 13 and 14 are not searched, and an unknown name becomes 4, TEXCOORD. Both strings must
    // end together, so "POSITION" does not match "POSITIONT".
    for (uint32_t code = 1; code <= 12; ++code) {
        const char* a = kSemanticNames[code];
        const char* b = name;
        while (*a != 0 && *b != 0 && lower(*a) == lower(*b)) {
            ++a;
            ++b;
        }
        if (*a == 0 && *b == 0)
            return code;
    }
    return 4;
}

const uint8_t* Shader_UniformBytes(int32_t index, int32_t handle, uint32_t* size)
{
    // Works for shaders that are not applied as well. The bytes are returned as SetUniformData
    // stored them, after any transposing or spacing, and the pointer lasts only as long as the GPU
    // shader.
    const GRShader* shader = GPUOf(index);
    if (shader == nullptr || handle < 0 || size_t(handle) >= shader->uniforms.size())
        return nullptr;
    const ShaderUniform& u = shader->uniforms[size_t(handle)];
    *size = u.size;
    return shader->buffers[u.buffer].cpu.data() + u.start;
}

int Shader_ResolveTextureArg(const RValue* args, int index)
{
    // The caller must have made sure that args holds more than index values.
    const RValue& value = args[index];
    int64_t handle = -1;
    switch (value.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The limit stays under 2^63, about 9.22e18, because converting NaN or a larger number to
        // int64_t is undefined; handle stays -1 for those. Fractions are cut off, so 3.7 gives 3.
        if (std::isfinite(value.real) && std::fabs(value.real) < 9.2e18)
            handle = int64_t(value.real);
        break;
    case VALUE_INT32: handle = value.v32; break;
    case VALUE_INT64:
    case VALUE_PTR: handle = value.v64; break;
    default: return -1;
    }
    return Texture_ResolveHandle(handle);
}
