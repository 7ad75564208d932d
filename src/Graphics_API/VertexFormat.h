#pragma once
// Script vertex formats: an ordered list of typed elements, each with a usage (its shader
// semantic), built between vertex_format_begin and vertex_format_end. Ids carry the user-format
// bit (0x1000000 + 0, 1, 2, ... in the order formats are ended; never reused). The batch finds a
// format's stride, usage mask and input elements through the renderer's hook table. Main thread
// only.

#include <cstdint>
#include <vector>

#include "Backend/Device/Device.h"

// Element types: 1-4 that many floats, 5 a colour (four bytes 0..1), 6 four unsigned bytes.
constexpr uint32_t kVertexTypeFloat1 = 1, kVertexTypeFloat2 = 2, kVertexTypeFloat3 = 3, kVertexTypeFloat4 = 4,
                   kVertexTypeColour = 5, kVertexTypeUByte4 = 6;
// Usages (the semantic codes).
constexpr uint32_t kVertexUsagePosition = 1, kVertexUsageColour = 2, kVertexUsageNormal = 3, kVertexUsageTexCoord = 4;
constexpr int32_t kVertexFormatMaxElements = 32;

struct GRUserFormatInfo;

struct VertexFormatElement
{
    uint32_t offset;
    uint32_t type;
    uint32_t usage;
    uint32_t bit; // 1, 2, 4, ... in order of addition
};

struct CVertexFormat
{
    uint32_t id = 0;
    std::vector<VertexFormatElement> elements;
    std::vector<DevInputElement> descs; // one per element (built at the end)
    uint32_t bitMask = 0;
    uint32_t stride = 0;
    uint32_t usageMask = 0;
};

// Bytes of an element type (0 outside 1-6).
uint32_t VertexFormat_TypeSize(uint32_t type);
// The format with this id (codes without the user-format bit are never found), or null.
CVertexFormat* VertexFormat_Find(uint32_t id);
// Every format freed, the builder reset (game end, shutdown).
void VertexFormat_FreeAll();
// What the batch reads of a script-made format (the device's format lookup): false when the id
// names no format.
bool VertexFormat_GetBatchInfo(uint32_t id, GRUserFormatInfo* info);
void VertexFormat_RegisterBuiltins();
