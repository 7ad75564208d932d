/*
 * Builds, stores and draws vertex buffers for scripts. A buffer is filled either from a data
 * buffer or between vertex_begin and vertex_end, where each vertex_ writer call hands one element
 * to Place. vertex_end records the format in dataFormat, which submitting and freezing rely on.
 * s_buffers turns a script's index into a CVertexBuffer, and s_checked picks the writer that
 * places elements by format or the one that just appends bytes. An unfrozen buffer is copied into
 * the draw batch on submit; a frozen one lives in a GPU node and has given up its memory block.
 */
#include "Graphics_API/VertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics_API/VertexFormat.h"
#include "Shader/Shader_GPU.h"
#include "Shader/Shader_GPU.h"

namespace {

// The slot number is the script's index. The table owns the buffers, and a null slot is free for
// reuse.
std::vector<CVertexBuffer*> s_buffers;
// Read on each writer call, so a change through VertexBuffer_SelectWriters takes effect at once.
// It also decides whether vertex_freeze reports its errors.
bool s_checked = true;

void ReturnReal(RValue* result, double x)
{
    // The old value is released before it is overwritten, so a builtin can store a failure result
    // first and replace it on success.
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// Room for `need` bytes: the block grows by half its size plus `step` at a time, up to the cap.
bool Reserve(CVertexBuffer& b, size_t need, size_t step)
{
    if (need <= b.capacity)
        return true;
    size_t capacity = b.capacity;
    // The step is at least 1 because half of a capacity of 0 or 1 is 0 and the loop would never
    // end. With 32768 bytes, a stride of 24 and one more vertex needed, the new capacity is 32768
    // + 16384 + 24 = 49176.
    while (capacity < need)
        capacity += capacity / 2 + std::max<size_t>(step, 1);
    // Capping after the loop lets a buffer near the limit take exactly the limit; only a need
    // beyond it fails.
    capacity = std::min(capacity, kVertexBufferMaxBytes);
    if (capacity < need) {
        Runtime_ReportError("VERTEX BUILDER: vertex buffer would be larger than %zu bytes", kVertexBufferMaxBytes);
        return false;
    }
    auto* data = static_cast<uint8_t*>(std::realloc(b.data, capacity));
    // A failed realloc leaves the old block valid, and b is not touched yet, so the vertices
    // written so far survive.
    if (data == nullptr) {
        Runtime_ReportError("VERTEX BUILDER: out of memory for a vertex buffer of %zu bytes", capacity);
        return false;
    }
    // realloc leaves the added bytes undefined. Zeroing them matches the calloc in
    // VertexBuffer_Create, so unwritten bytes read as 0 in old and grown blocks alike.
    std::memset(data + b.capacity, 0, capacity - b.capacity);
    b.data = data;
    b.capacity = capacity;
    return true;
}

// The whole vertices a buffer holds (never more than its written bytes).
int32_t WholeVertices(const CVertexBuffer& b, uint32_t stride)
{
    if (stride == 0)
        return 0;
    // The release writer counts elements without looking at their sizes, so vertexCount can run
    // ahead of the bytes. With a count of 3, a stride of 20 and 40 bytes written the result is 2,
    // which keeps later copies inside the written data.
    return int32_t(std::min<uint64_t>(uint64_t(std::max(b.vertexCount, 0)), b.offset / stride));
}

// ---- the writers ----

struct Value
{
    // Sixteen bytes hold the largest element, four floats; size tells how many of them are in use.
    uint8_t bytes[16];
    uint32_t size;
};

// Reads count arguments starting at first. The count must not exceed 4, or the copy runs past
// Value::bytes.
Value Floats(RValue* args, int first, int count)
{
    Value v{};
    for (int i = 0; i < count; ++i) {
        const float f = Arg_ToFloat(args, first + i);
        std::memcpy(v.bytes + 4 * i, &f, 4);
    }
    v.size = uint32_t(4 * count);
    return v;
}

// Keeps the word in the machine's own byte order.
Value Word(uint32_t word)
{
    Value v{};
    std::memcpy(v.bytes, &word, 4);
    v.size = 4;
    return v;
}

// Places one element of the current vertex: the first element of the format that matches
// (usage and type, or type only) and is not written yet.
void PlaceChecked(const char* name, int32_t argc, int32_t expected, RValue* args, bool byUsage, uint32_t usage,
                  uint32_t type, const Value& value)
{
    if (argc != expected) {
        Runtime_ReportError("%s", "VERTEX BUILDER: Illegal argument count");
        return;
    }
    CVertexBuffer* b = VertexBuffer_FindByIndex(Arg_ToInt32(args, 0));
    if (b == nullptr || b->frozen) {
        Runtime_ReportError("%s", "VERTEX BUILDER: Illegal vertex buffer specified.");
        return;
    }
    // buildingFormat is negative outside a vertex_begin and vertex_end pair.
    if (b->buildingFormat < 0) {
        Runtime_ReportError("%s", "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return;
    }
    const CVertexFormat* format = VertexFormat_Find(uint32_t(b->buildingFormat));
    if (format == nullptr) {
        Runtime_ReportError("%s", "VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    const VertexFormatElement* chosen = nullptr;
    // Tells two failures apart: the format has no such element at all, or it has some but they are
    // all written for this vertex.
    bool matched = false;
    for (const VertexFormatElement& e : format->elements) {
        if (e.type != type || (byUsage && e.usage != usage))
            continue;
        matched = true;
        // Skipping written elements lets repeated calls fill equal elements in turn. With two
        // float2 elements, the first vertex_float2 fills the first and the next call fills the
        // second.
        if ((b->writtenMask & e.bit) == 0 && e.bit != 0) {
            chosen = &e;
            break;
        }
    }
    if (!matched) {
        Runtime_ReportError("%s", "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return;
    }
    if (chosen == nullptr) {
        Runtime_ReportError("%s", "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        return;
    }
    // Room for the whole vertex is made at its first element. Later elements need no check because
    // offset stays put until the vertex is complete. If this fails, the mask is still 0 and the
    // vertex has not started.
    if (b->writtenMask == 0 && !Reserve(*b, b->offset + format->stride, format->stride))
        return;
    // Looks for elements declared earlier that are still unwritten and warns once for each. The
    // value is stored all the same, since its place comes from the format and not from the call
    // order. Writers that match by type only skip this test.
    if (byUsage)
        for (uint32_t bit = 1; bit < chosen->bit; bit <<= 1)
            if ((b->writtenMask & bit) == 0 && (format->bitMask & bit) != 0)
                g_OutputConsole->Output("warning - %s - vertex buffer is being filled out of order, should be filled "
                                        "in same order as format declaration\n",
                                        name);
    b->writtenMask |= chosen->bit;
    // Copies no more than the element type holds, so a value cannot spill into its neighbour.
    std::memcpy(b->data + b->offset + chosen->offset, value.bytes, std::min(value.size, VertexFormat_TypeSize(type)));
    // The vertex counts only when each of the format's bits is set; then offset moves on one
    // stride and the mask starts over.
    if (b->writtenMask == format->bitMask) {
        b->writtenMask = 0;
        ++b->vertexCount;
        b->offset += format->stride;
    }
}

// Release mode: the value goes after the bytes written so far. Only what protects memory is
// checked: the buffer, its building state and the room for the value.
void PlaceFast(RValue* args, const Value& value)
{
    CVertexBuffer* b = VertexBuffer_FindByIndex(Arg_ToInt32(args, 0));
    if (b == nullptr || b->frozen || b->buildingFormat < 0)
        return;
    // offset never exceeds capacity, so this unsigned subtraction cannot wrap.
    if (b->capacity - b->offset < value.size) {
        const CVertexFormat* format = VertexFormat_Find(uint32_t(b->buildingFormat));
        // The stride is only the growth step here; the need is just this value, as vertices are
        // not reserved whole in this mode.
        if (!Reserve(*b, b->offset + value.size, format != nullptr ? format->stride : value.size))
            return;
    }
    std::memcpy(b->data + b->offset, value.bytes, value.size);
    b->offset += value.size;
    // Vertices are counted by calls. With three elements in the format, every third write
    // completes a vertex, whatever types were written.
    if (++b->elementsWritten >= b->elementsPerVertex) {
        b->elementsWritten = 0;
        ++b->vertexCount;
    }
}

// Common end of all the writers. The script gets -1 whether or not the value was stored. With
// checks off, extra arguments are ignored and a call with too few does nothing.
void Place(RValue* result, const char* name, int32_t argc, int32_t expected, RValue* args, bool byUsage, uint32_t usage,
           uint32_t type, const Value& value)
{
    ReturnReal(result, -1);
    if (s_checked)
        PlaceChecked(name, argc, expected, args, byUsage, usage, type, value);
    else if (argc >= expected)
        PlaceFast(args, value);
}

// The values passed to Place are read from args before Place can test argc, so a short call must
// leave earlier. It goes through Place with an empty value, which reports the count in checked
// mode and does nothing in release mode.
#define VB_NEED(n)                                                                                                     \
    if (argc < (n)) {                                                                                                  \
        Place(result, "", argc, n, args, false, 0, 0, Value{});                                                        \
        return;                                                                                                        \
    }

LIBRARY_BUILTIN(F_VertexPosition)
{
    VB_NEED(3);
    Place(result, "vertex_position", argc, 3, args, true, kVertexUsagePosition, kVertexTypeFloat2, Floats(args, 1, 2));
}
LIBRARY_BUILTIN(F_VertexPosition3D)
{
    VB_NEED(4);
    Place(result, "vertex_position_3d", argc, 4, args, true, kVertexUsagePosition, kVertexTypeFloat3,
          Floats(args, 1, 3));
}
LIBRARY_BUILTIN(F_VertexColour)
{
    VB_NEED(3);
    const double alpha = Arg_ToReal(args, 2) * 255.0;
    // Clamps before the cast because converting a negative, too large or NaN double to an integer
    // is undefined. NaN fails both comparisons and needs its own test. The fraction is cut: alpha
    // 0.5 gives 127.5, then 127.
    const uint32_t a = alpha > 255.0 ? 255u : alpha < 0.0 || std::isnan(alpha) ? 0u : uint32_t(alpha);
    Place(result, "vertex_colour", argc, 3, args, true, kVertexUsageColour, kVertexTypeColour,
          Word((Arg_ToUInt32(args, 1) & 0xFFFFFFu) | a << 24));
}
// Stores the 32 bits as given; the top byte, which vertex_colour fills from its alpha argument,
// comes from the same number here.
LIBRARY_BUILTIN(F_VertexArgb)
{
    VB_NEED(2);
    Place(result, "vertex_argb", argc, 2, args, true, kVertexUsageColour, kVertexTypeColour,
          Word(Arg_ToUInt32(args, 1)));
}
LIBRARY_BUILTIN(F_VertexTexcoord)
{
    VB_NEED(3);
    Place(result, "vertex_texcoord", argc, 3, args, true, kVertexUsageTexCoord, kVertexTypeFloat2, Floats(args, 1, 2));
}
LIBRARY_BUILTIN(F_VertexNormal)
{
    VB_NEED(4);
    Place(result, "vertex_normal", argc, 4, args, true, kVertexUsageNormal, kVertexTypeFloat3, Floats(args, 1, 3));
}
// N serves as component count and as type code, so the codes of the float types must stay equal to
// their number of floats. The argument count is N + 1 for the buffer index.
template <int N>
LIBRARY_BUILTIN(F_VertexFloat)
{
    VB_NEED(N + 1);
    Place(result, "vertex_float", argc, N + 1, args, false, 0, uint32_t(N), Floats(args, 1, N));
}
LIBRARY_BUILTIN(F_VertexUByte4)
{
    VB_NEED(5);
    uint32_t word = 0;
    // The first argument lands in the lowest byte: 1, 2, 3, 4 gives 0x04030201. Only the low 8
    // bits of each count, so 256 becomes 0.
    for (int i = 0; i < 4; ++i)
        word |= (Arg_ToUInt32(args, 1 + i) & 0xFFu) << (8 * i);
    Place(result, "vertex_ubyte4", argc, 5, args, false, 0, kVertexTypeUByte4, Word(word));
}
#undef VB_NEED

// ---- creation, state, submission ----

int32_t NewBuffer(RValue* result, size_t size)
{
    const int32_t index = VertexBuffer_Create(size);
    if (index < 0)
        Runtime_ReportError("%s", "VERTEX BUILDER: out of memory for a new vertex buffer");
    ReturnReal(result, index);
    return index;
}

LIBRARY_BUILTIN(F_CreateBuffer)
{
    (void)args;
    ReturnReal(result, -1);
    if (argc != 0) {
        Runtime_ReportError("%s", "vertex_create_buffer: Illegal argument count");
        return;
    }
    NewBuffer(result, 32768);
}

LIBRARY_BUILTIN(F_CreateBufferExt)
{
    ReturnReal(result, -1);
    if (argc < 1)
        return;
    // Small requests are raised to 256 bytes; VertexBuffer_Create applies the upper limit.
    NewBuffer(result, std::max<size_t>(Arg_ToUInt32(args, 0), 256));
}

// vertex_create_buffer_from_buffer and its _ext form.
void CreateFromBuffer(RValue* result, int32_t argc, RValue* args, bool ext)
{
    const char* prefix = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    ReturnReal(result, -1);
    if (argc != (ext ? 4 : 2)) {
        Runtime_ReportError("%s: Illegal argument count", prefix);
        return;
    }
    const IBuffer* source = Buffer_GetByIndex(Arg_ToInt32(args, 0));
    if (source == nullptr) {
        Runtime_ReportError("%s: specified buffer doesn't exists", prefix);
        return;
    }
    const CVertexFormat* format = VertexFormat_Find(uint32_t(Arg_ToInt32(args, 1)));
    if (format == nullptr) {
        Runtime_ReportError("%s: specified vertex format doesn't exist", prefix);
        return;
    }
    // The _ext form takes a source byte offset and a vertex count, and derives the bytes: 100
    // vertices of stride 20 are 2000. The plain form takes all used bytes. The product is 64-bit,
    // and a negative count is zeroed before it and refused after it.
    const int64_t count = ext ? int64_t(Arg_ToInt32(args, 3)) : 0;
    const uint64_t bytes = ext ? uint64_t(std::max<int64_t>(count, 0)) * format->stride
                               : uint64_t(std::max(source->m_usedSize, 0));
    if ((ext && count < 0) || bytes > kVertexBufferMaxBytes) {
        Runtime_ReportError("%s: could not create vertex buffer", prefix);
        return;
    }
    const int32_t index = VertexBuffer_Create(std::max<size_t>(size_t(bytes), 256));
    // A failed creation returns -1, for which the lookup gives null, so one test covers it.
    CVertexBuffer* b = VertexBuffer_FindByIndex(index);
    if (b == nullptr) {
        Runtime_ReportError("%s: could not create vertex buffer", prefix);
        return;
    }
    if (ext) {
        if (bytes > 0 && source->m_data != nullptr)
            Memory_CopyWithWrap(b->data, int32_t(b->capacity), source->m_data, source->m_size, Arg_ToInt32(args, 2),
                                int32_t(bytes), 0, false, source->m_kind == BUFFER_WRAP);
        b->vertexCount = int32_t(count);
    } else {
        if (bytes > 0 && source->m_data != nullptr)
            std::memcpy(b->data, source->m_data, size_t(bytes));
        // A trailing part of a vertex is not counted: 1000 bytes at stride 24 make 41 vertices,
        // while offset stays at 1000.
        b->vertexCount = format->stride > 0 ? int32_t(bytes / format->stride) : 0;
    }
    b->offset = size_t(bytes);
    // With dataFormat set, the buffer can be submitted without vertex_begin and vertex_end.
    b->dataFormat = format->id;
    ReturnReal(result, index);
}

LIBRARY_BUILTIN(F_CreateFromBuffer) { CreateFromBuffer(result, argc, args, false); }
LIBRARY_BUILTIN(F_CreateFromBufferExt) { CreateFromBuffer(result, argc, args, true); }

LIBRARY_BUILTIN(F_DeleteBuffer)
{
    ReturnReal(result, -1);
    if (argc != 1) {
        Runtime_ReportError("%s", "vertex_delete_buffer: Illegal argument count");
        return;
    }
    const uint32_t index = Arg_ToUInt32(args, 0);
    // The upper half of the unsigned range is refused before the cast, so the lookup never sees a
    // wrapped index.
    if (index > uint32_t(INT32_MAX) || VertexBuffer_FindByIndex(int32_t(index)) == nullptr) {
        Runtime_ReportError("%s", "vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    VertexBuffer_Delete(int32_t(index));
}

LIBRARY_BUILTIN(F_Begin)
{
    ReturnReal(result, -1);
    CVertexBuffer* b = argc >= 1 ? VertexBuffer_FindByIndex(Arg_ToInt32(args, 0)) : nullptr;
    if (b == nullptr || b->frozen) {
        Runtime_ReportError("%s", "Illegal vertex buffer specified");
        return;
    }
    const CVertexFormat* format = argc >= 2 ? VertexFormat_Find(uint32_t(Arg_ToInt32(args, 1))) : nullptr;
    if (format == nullptr) {
        Runtime_ReportError("%s", "Illegal vertex format specified");
        return;
    }
    // Starting again drops the old vertices and any unfinished one, but keeps the block and its
    // capacity. dataFormat keeps its value until vertex_end.
    b->writtenMask = 0;
    b->buildingFormat = format->id;
    b->offset = 0;
    b->vertexCount = 0;
    b->elementsWritten = 0;
    // Cached so that the release writer can count vertices without walking the format.
    b->elementsPerVertex = uint32_t(format->elements.size());
}

LIBRARY_BUILTIN(F_End)
{
    ReturnReal(result, -1);
    CVertexBuffer* b = argc >= 1 ? VertexBuffer_FindByIndex(Arg_ToInt32(args, 0)) : nullptr;
    if (b == nullptr || b->frozen) {
        Runtime_ReportError("%s", "Illegal vertex buffer specified.");
        return;
    }
    // Each writer set tracks an unfinished vertex in its own field, so both are tested. On refusal
    // the buffer stays open and the vertex can still be completed.
    if (b->writtenMask != 0 || b->elementsWritten != 0) {
        Runtime_ReportError("%s", "Must finish writing vertex before end.");
        return;
    }
    // A second vertex_end in a row finds -1 here and must not overwrite the recorded format with
    // it.
    if (b->buildingFormat >= 0)
        b->dataFormat = b->buildingFormat;
    b->buildingFormat = -1;
}

// Moves the whole vertices into a GPU node. With no vertices, no format or no node, the buffer
// stays unfrozen and is still drawn from memory.
void Freeze(CVertexBuffer& b)
{
    const CVertexFormat* format = VertexFormat_Find(uint32_t(b.dataFormat));
    const uint32_t stride = format != nullptr ? format->stride : 0;
    const int32_t count = WholeVertices(b, stride);
    GRVertexBufferNode* node = count > 0 ? GR_CreateVertexBufferNode(uint32_t(b.dataFormat), uint32_t(count), 0)
                                         : nullptr;
    if (node == nullptr)
        return;
    GR_UploadVertexBufferNode(node, b.data, uint32_t(count) * stride);
    b.node = node;
    b.vertexCount = count;
    b.frozen = true;
    // Freed only after the upload has read it. capacity is left alone, so vertex_get_buffer_size
    // gives the same answer after freezing.
    std::free(b.data);
    b.data = nullptr;
}

LIBRARY_BUILTIN(F_Freeze)
{
    ReturnReal(result, -1);
    if (argc != 1) {
        if (s_checked)
            Runtime_ReportError("%s", "vertex_freeze: Illegal argument count");
        return;
    }
    CVertexBuffer* b = VertexBuffer_FindByIndex(Arg_ToInt32(args, 0));
    if (b == nullptr || b->frozen) {
        if (s_checked)
            Runtime_ReportError("%s", "vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // Freezing needs a closed buffer with a recorded format, as the node is created for that
    // format.
    if (b->buildingFormat >= 0 || b->dataFormat < 0) {
        if (s_checked)
            Runtime_ReportError("%s", "vertex_freeze: must end the vertex builder first");
        return;
    }
    Freeze(*b);
}

LIBRARY_BUILTIN(F_Submit)
{
    ReturnReal(result, -1);
    if (argc != 3) {
        Runtime_ReportError("%s", "vertex_submit: Illegal argument count");
        return;
    }
    const int32_t index = Arg_ToInt32(args, 0);
    const CVertexBuffer* b = VertexBuffer_FindByIndex(index);
    if (b == nullptr) {
        Runtime_ReportError("%s", "vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (b->dataFormat < 0) {
        Runtime_ReportError("%s", "vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    // The primitive type is checked in both writer sets: it picks how the vertices are read.
    const int32_t type = Arg_ToInt32(args, 1);
    // The range test relies on the primitive constants being consecutive. Fans are refused for
    // frozen buffers because VertexBuffer_Submit draws a fan from the memory copy, which freezing
    // released.
    if (type < pr_pointlist || type > pr_trianglefan || (b->frozen && type == pr_trianglefan)) {
        Runtime_ReportError("%s", "vertex_submit: Primitive type error.");
        return;
    }
    VertexBuffer_Submit(index, type, Shader_ResolveTextureArg(args, 2));
}

LIBRARY_BUILTIN(F_GetNumber)
{
    ReturnReal(result, 0);
    if (argc != 1) {
        Runtime_ReportError("%s", "vertex_get_number: Illegal argument count");
        return;
    }
    const CVertexBuffer* b = VertexBuffer_FindByIndex(Arg_ToInt32(args, 0));
    if (b == nullptr) {
        Runtime_ReportError("%s", "vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // The count as the writers kept it, not cut down to the bytes written as it is for drawing.
    ReturnReal(result, b->vertexCount);
}

LIBRARY_BUILTIN(F_GetBufferSize)
{
    ReturnReal(result, -1);
    const CVertexBuffer* b = argc >= 1 ? VertexBuffer_FindByIndex(Arg_ToInt32(args, 0)) : nullptr;
    if (b == nullptr) {
        Runtime_ReportError("%s", "Vertex Buffer index is out of range");
        return;
    }
    // Reports allocated bytes, not written ones: a new, empty vertex_create_buffer buffer gives
    // 32768.
    ReturnReal(result, double(b->capacity));
}

} // namespace

// Fills out with a view of the buffer, or returns false and leaves out untouched. The data pointer
// still belongs to the buffer: growing, freezing or deleting it ends its use. For a frozen buffer
// it is null, and the count is the one fixed by Freeze.
bool VertexBuffer_GetBufferSource(int32_t index, BufferVertexSource* out)
{
    const CVertexBuffer* b = VertexBuffer_FindByIndex(index);
    if (b == nullptr)
        return false;
    const CVertexFormat* format = b->dataFormat >= 0 ? VertexFormat_Find(uint32_t(b->dataFormat)) : nullptr;
    const uint32_t stride = format != nullptr ? format->stride : 0;
    *out = BufferVertexSource{b->data, b->frozen ? b->vertexCount : WholeVertices(*b, stride), b->frozen,
                              b->dataFormat >= 0, int32_t(stride)};
    return true;
}

int32_t VertexBuffer_Create(size_t size)
{
    size = std::min(size, kVertexBufferMaxBytes);
    auto* b = new (std::nothrow) CVertexBuffer;
    if (b == nullptr)
        return -1;
    // At least one byte is requested because calloc may return null for zero bytes, which would
    // look like a failure.
    b->data = static_cast<uint8_t*>(std::calloc(std::max<size_t>(size, 1), 1));
    if (b->data == nullptr) {
        delete b;
        return -1;
    }
    b->capacity = size;
    // The lowest free slot is taken first, so the index of a deleted buffer is soon given out
    // again.
    for (size_t i = 0; i < s_buffers.size(); ++i)
        if (s_buffers[i] == nullptr) {
            s_buffers[i] = b;
            return int32_t(i);
        }
    const size_t first = s_buffers.size();
    // Starts with 32 slots and doubles when full: the 33rd buffer grows the table to 64 and gets
    // index 32.
    s_buffers.resize(first == 0 ? 32 : first * 2, nullptr);
    s_buffers[first] = b;
    return int32_t(first);
}

// Gives null for negative, too large and free indices. The table holds pointers, so a found buffer
// stays put when the table grows.
CVertexBuffer* VertexBuffer_FindByIndex(int32_t index)
{
    return index >= 0 && size_t(index) < s_buffers.size() ? s_buffers[size_t(index)] : nullptr;
}

void VertexBuffer_Delete(int32_t index)
{
    CVertexBuffer* b = VertexBuffer_FindByIndex(index);
    if (b == nullptr)
        return;
    // Batched draws are flushed before the node they may use is deleted. Unfrozen buffers need no
    // flush, as their vertices were copied into the batch on submit.
    if (b->node != nullptr) {
        GR_FlushBatch();
        GR_DeleteVertexBufferNode(b->node);
    }
    std::free(b->data);
    delete b;
    s_buffers[size_t(index)] = nullptr;
}

void VertexBuffer_FreeAll()
{
    for (size_t i = 0; i < s_buffers.size(); ++i)
        VertexBuffer_Delete(int32_t(i));
    // Dropping the slots too makes the next buffer start again at index 0.
    s_buffers.clear();
}

void VertexBuffer_ReleaseAllGPU()
{
    for (CVertexBuffer* b : s_buffers)
        if (b != nullptr && b->node != nullptr) {
            GR_DeleteVertexBufferNode(b->node);
            // Cleared so that a later VertexBuffer_Delete does not delete the node twice. The
            // buffer keeps its index, count and frozen flag.
            b->node = nullptr;
        }
}

// Returns false only when the buffer or its format is missing or the fixed pipeline cannot draw
// the format. Having nothing to draw, or getting no batch space, still counts as success.
bool VertexBuffer_Submit(int32_t index, int32_t type, int textureId)
{
    const CVertexBuffer* b = VertexBuffer_FindByIndex(index);
    if (b == nullptr)
        return false;
    GRTexture* texture = textureId >= 0 ? Texture_GetGPUTexture(textureId) : nullptr;
    if (b->frozen && type != pr_trianglefan) {
        GR_DrawVertexBuffer(type, uint32_t(b->vertexCount), 0, uint32_t(b->dataFormat), texture, b->node);
        return true;
    }
    const CVertexFormat* format = VertexFormat_Find(uint32_t(b->dataFormat));
    if (format == nullptr) {
        Runtime_ReportError("%s", "vertex_submit: vertex format invalid");
        return false;
    }
    const int32_t applied = Shader_GetApplied();
    const bool userShader = applied >= 0 && Shader_IsCompiled(applied);
    // A compiled user shader may read any layout; without one, the format must have position and
    // colour.
    if (!userShader && !VertexFormat_HasPositionColour(format->usageMask)) {
        Runtime_ReportError("%s", "vertex_submit: vertex format not supported by fixed function emulation (at a "
                                  "minimum you need position and colour)");
        return false;
    }
    // A format without elements has nothing to draw.
    const uint32_t stride = format->stride;
    const int32_t count = WholeVertices(*b, stride);
    // The stride test also protects the division by stride further down.
    if (stride == 0 || count <= 0 || b->data == nullptr)
        return true;
    const uint64_t bytes = uint64_t(count) * stride;
    if (bytes < kGRMaxBatchBytes && uint32_t(count) < kGRMaxBatchVerts) {
        if (void* out = GR_AllocVerts(type, texture, format->id, uint32_t(count)))
            std::memcpy(out, b->data, size_t(bytes));
        return true;
    }
    // Larger lists go in pieces of whole primitives; larger strips and fans are not drawn.
    const uint32_t perPrimitive = type == pr_pointlist ? 1 : type == pr_linelist ? 2 : type == pr_trianglelist ? 3 : 0;
    if (perPrimitive == 0)
        return true;
    // Rounds down to whole primitives: if 1000 vertices fitted, a triangle list would go in pieces
    // of 999. It is 0 when not even one primitive fits.
    const uint32_t piece = std::min(kGRMaxBatchBytes / stride, kGRMaxBatchVerts) / perPrimitive * perPrimitive;
    if (piece == 0)
        return true;
    for (uint32_t done = 0; done < uint32_t(count);) {
        // The tail is rounded down as well, so one or two vertices left over from a triangle list
        // are not drawn. n is then 0 and the break ends the loop, which could not advance
        // otherwise.
        const uint32_t n = std::min(piece, (uint32_t(count) - done) / perPrimitive * perPrimitive);
        if (n == 0)
            break;
        void* out = GR_AllocVerts(type, texture, format->id, n);
        if (out == nullptr)
            break;
        std::memcpy(out, b->data + size_t(done) * stride, size_t(n) * stride);
        done += n;
    }
    return true;
}

void VertexBuffer_SelectWriters(bool checked) { s_checked = checked; }

// The first number matches the argument count each function tests for itself, so the two must
// change together. Both spellings of vertex_colour share one function.
void VertexBuffer_RegisterBuiltins()
{
    Function_Add("vertex_create_buffer", F_CreateBuffer, 0, 1);
    Function_Add("vertex_create_buffer_ext", F_CreateBufferExt, 1, 1);
    Function_Add("vertex_create_buffer_from_buffer", F_CreateFromBuffer, 2, 1);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_CreateFromBufferExt, 4, 1);
    Function_Add("vertex_delete_buffer", F_DeleteBuffer, 1, 1);
    Function_Add("vertex_begin", F_Begin, 2, 1);
    Function_Add("vertex_end", F_End, 1, 1);
    Function_Add("vertex_position", F_VertexPosition, 3, 1);
    Function_Add("vertex_position_3d", F_VertexPosition3D, 4, 1);
    Function_Add("vertex_colour", F_VertexColour, 3, 1);
    Function_Add("vertex_color", F_VertexColour, 3, 1);
    Function_Add("vertex_argb", F_VertexArgb, 2, 1);
    Function_Add("vertex_texcoord", F_VertexTexcoord, 3, 1);
    Function_Add("vertex_normal", F_VertexNormal, 4, 1);
    Function_Add("vertex_float1", F_VertexFloat<1>, 2, 1);
    Function_Add("vertex_float2", F_VertexFloat<2>, 3, 1);
    Function_Add("vertex_float3", F_VertexFloat<3>, 4, 1);
    Function_Add("vertex_float4", F_VertexFloat<4>, 5, 1);
    Function_Add("vertex_ubyte4", F_VertexUByte4, 5, 1);
    Function_Add("vertex_freeze", F_Freeze, 1, 1);
    Function_Add("vertex_submit", F_Submit, 3, 1);
    Function_Add("vertex_get_number", F_GetNumber, 1, 1);
    Function_Add("vertex_get_buffer_size", F_GetBufferSize, 1, 1);
}
