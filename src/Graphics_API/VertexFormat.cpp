/*
 * Turns script calls into vertex layouts that the renderer can look up by id. One layout at a time
 * is under construction: begin creates it, an add appends an element at the running stride, and
 * end derives the device input descriptions, assigns an id and moves the layout into the table of
 * finished formats. Lookups go through a one-entry cache in front of that table. The cache and the
 * batch info point into a format's own memory, so removing a format also clears the cache and
 * notifies the renderer.
 */
#include "Graphics_API/VertexFormat.h"

#include <memory>
#include <unordered_map>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics_API/VertexBuilder.h"
#include "Shader/Shader_GPU.h"

namespace {

// Owns the finished formats. Each sits in its own allocation, so pointers handed out by
// VertexFormat_Find survive a rehash of the table.
std::unordered_map<uint32_t, std::unique_ptr<CVertexFormat>> s_formats;
CVertexFormat* s_cache = nullptr;
std::unique_ptr<CVertexFormat> s_building;
// Bit for the next element, doubling with each add. After the 32nd element the shift pushes it out
// of the 32 bits to 0, which the adds read as "no room left".
uint32_t s_nextBit = 0;
// VertexFormat_FreeAll leaves this counter alone, so formats made afterwards continue the
// numbering.
uint32_t s_nextId = 0;

// Colour and UByte4 both take four bytes but reach the shader differently: UNorm scales each byte
// to 0..1, UInt delivers the integers 0..255.
DevFormat DeviceFormat(uint32_t type)
{
    switch (type) {
    case kVertexTypeFloat1: return DevFormat::R32_Float;
    case kVertexTypeFloat2: return DevFormat::R32G32_Float;
    case kVertexTypeFloat3: return DevFormat::R32G32B32_Float;
    case kVertexTypeFloat4: return DevFormat::R32G32B32A32_Float;
    case kVertexTypeColour: return DevFormat::R8G8B8A8_UNorm;
    case kVertexTypeUByte4: return DevFormat::R8G8B8A8_UInt;
    default: return DevFormat::Unknown;
    }
}

// The stride so far is the new element's offset, so elements are packed without padding. Position
// 3D, colour, texcoord gives offsets 0, 12 and 16, a stride of 24, bits 1, 2 and 4, and a usage
// mask of 2 + 4 + 16 = 22.
void AddElement(CVertexFormat& format, uint32_t type, uint32_t usage, uint32_t bit)
{
    const uint32_t offset = format.stride;
    format.elements.push_back(VertexFormatElement{offset, type, usage, bit});
    format.bitMask |= bit;
    format.stride = offset + VertexFormat_TypeSize(type);
    format.usageMask |= 1u << usage;
}

void BuildInputDescs(CVertexFormat& format)
{
    format.descs.clear();
    // One counter per usage yields the semantic index: two texcoord elements become index 0 and 1
    // of the same semantic, in order of addition.
    uint32_t counters[15] = {};
    for (const VertexFormatElement& e : format.elements) {
        const uint32_t usage = e.usage < 15 ? e.usage : 0;
        format.descs.push_back(
            DevInputElement{Shader_SemanticName(usage), counters[usage]++, DeviceFormat(e.type), 0, e.offset});
    }
}

// Frees the old value first because a built-in may write its result twice: F_FormatEnd stores -1
// on entry and the id on success.
void ReturnReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The adds of the fixed kinds: a format must be under construction and have room.
template <uint32_t Type, uint32_t Usage>
void AddFixed(RValue* result, const char* name)
{
    ReturnReal(result, -1);
    if (s_building == nullptr) {
        Runtime_ReportError("%s(): haven't started a new format.", name);
        return;
    }
    // A format is under construction at this point, so a zero bit can only mean that 32 elements
    // were added.
    if (s_nextBit == 0) {
        Runtime_ReportError("%s(): Too many elements", name);
        return;
    }
    AddElement(*s_building, Type, Usage, s_nextBit);
    s_nextBit <<= 1;
}

#define VF_ADD(fn, type, usage, name)                                                                                  \
    void fn(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { AddFixed<type, usage>(result, name); }
VF_ADD(F_AddPosition, kVertexTypeFloat2, kVertexUsagePosition, "vertex_format_add_position")
VF_ADD(F_AddPosition3D, kVertexTypeFloat3, kVertexUsagePosition, "vertex_format_add_position_3d")
VF_ADD(F_AddColour, kVertexTypeColour, kVertexUsageColour, "vertex_format_add_colour")
VF_ADD(F_AddNormal, kVertexTypeFloat3, kVertexUsageNormal, "vertex_format_add_normal")
VF_ADD(F_AddTexCoord, kVertexTypeFloat2, kVertexUsageTexCoord, "vertex_format_add_textcoord")
#undef VF_ADD

LIBRARY_BUILTIN(F_FormatBegin)
{
    ReturnReal(result, -1);
    if (argc != 0) {
        Runtime_ReportError("%s", "vertex_format_begin(): Illegal argument count");
        return;
    }
    // The format in progress stays as it is, and its adds can go on after this error.
    if (s_building != nullptr) {
        Runtime_ReportError("%s", "vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    s_building = std::make_unique<CVertexFormat>();
    s_nextBit = 1;
}

LIBRARY_BUILTIN(F_AddCustom)
{
    ReturnReal(result, -1);
    // A missing argument counts as 0, which the range checks below refuse.
    const int32_t type = argc >= 1 ? Arg_ToInt32(args, 0) : 0;
    int32_t usage = argc >= 2 ? Arg_ToInt32(args, 1) : 0;
    if (type < 1 || type > 6) {
        Runtime_ReportError("%s", "vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        Runtime_ReportError("%s", "vertex_format_add_custom(): illegal usage");
        return;
    }
    // The same checks as the other adds: a format under construction with room left.
    if (s_building == nullptr) {
        Runtime_ReportError("%s", "vertex_format_add_custom(): haven't started a new format.");
        return;
    }
    if (s_nextBit == 0) {
        Runtime_ReportError("%s", "vertex_format_add_custom(): Too many elements");
        return;
    }
    // Usages 5 and 6 are stored as texture coordinates, so they share the texcoord counter: a
    // texcoord followed by usage 5 gives texcoord 0 and texcoord 1.
    if (usage == 5 || usage == 6)
        usage = int32_t(kVertexUsageTexCoord);
    AddElement(*s_building, uint32_t(type), uint32_t(usage), s_nextBit);
    s_nextBit <<= 1;
}

LIBRARY_BUILTIN(F_FormatEnd)
{
    ReturnReal(result, -1);
    if (s_building == nullptr) {
        Runtime_ReportError("%s", "vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // The move leaves s_building null, which is what lets the next vertex_format_begin succeed.
    std::unique_ptr<CVertexFormat> format = std::move(s_building);
    format->id = (s_nextId++ & 0xFFFFFFu) | kGRUserFormatBit;
    BuildInputDescs(*format);
    // Copied now because the move on the next line empties the local pointer.
    const uint32_t id = format->id;
    s_formats[id] = std::move(format);
    s_nextBit = 0;
    ReturnReal(result, id);
}

LIBRARY_BUILTIN(F_FormatDelete)
{
    ReturnReal(result, -1);
    if (argc < 1)
        return;
    // Vertices already batched may still need this format, so they are flushed while it exists.
    GR_FlushBatch();
    const uint32_t id = Arg_ToUInt32(args, 0);
    const auto it = s_formats.find(id);
    if (it == s_formats.end())
        return;
    if (s_cache == it->second.get())
        s_cache = nullptr;
    // The renderer has to let go before the erase, as the info it was given points into the
    // format's description array.
    GR_ForgetUserFormat(id);
    s_formats.erase(it);
}

} // namespace

uint32_t VertexFormat_TypeSize(uint32_t type)
{
    switch (type) {
    case kVertexTypeFloat1: return 4;
    case kVertexTypeFloat2: return 8;
    case kVertexTypeFloat3: return 12;
    case kVertexTypeFloat4: return 16;
    case kVertexTypeColour:
    case kVertexTypeUByte4: return 4;
    default: return 0;
    }
}

CVertexFormat* VertexFormat_Find(uint32_t id)
{
    if ((id & kGRUserFormatBit) == 0)
        return nullptr;
    // A hit skips the hash lookup when the same format is asked for repeatedly. A failed lookup
    // below leaves the cache null, so the next call searches the table again.
    if (s_cache != nullptr && s_cache->id == id)
        return s_cache;
    const auto it = s_formats.find(id);
    s_cache = it != s_formats.end() ? it->second.get() : nullptr;
    return s_cache;
}

void VertexFormat_FreeAll()
{
    for (const auto& entry : s_formats)
        GR_ForgetUserFormat(entry.first);
    s_formats.clear();
    s_cache = nullptr;
    s_building.reset();
    s_nextBit = 0;
}

// The descriptions are lent, not copied: the pointer in info holds only until the format is
// deleted or all are freed. On false, info is left untouched.
bool VertexFormat_GetBatchInfo(uint32_t id, GRUserFormatInfo* info)
{
    const CVertexFormat* format = VertexFormat_Find(id);
    if (format == nullptr)
        return false;
    *info = GRUserFormatInfo{format->stride, format->usageMask, format->descs.data(), uint32_t(format->descs.size())};
    return true;
}

void VertexFormat_RegisterBuiltins()
{
    Function_Add("vertex_format_begin", F_FormatBegin, 0, 1);
    Function_Add("vertex_format_add_position", F_AddPosition, 0, 1);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3D, 0, 1);
    Function_Add("vertex_format_add_colour", F_AddColour, 0, 1);
    Function_Add("vertex_format_add_color", F_AddColour, 0, 1);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0, 1);
    Function_Add("vertex_format_add_textcoord", F_AddTexCoord, 0, 1);
    Function_Add("vertex_format_add_texcoord", F_AddTexCoord, 0, 1);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2, 1);
    Function_Add("vertex_format_end", F_FormatEnd, 0, 1);
    Function_Add("vertex_format_delete", F_FormatDelete, 1, 1);
}
