#pragma once
// Shader records: the shader table holds one CShader per shader of the data file, in file order.
// The renderer's chunk reader empties the table (Shader_FreeAll) and then calls Shader_Add once per
// entry of the shader chunk; Shader_Add gives the record the next index and turns the entry's file
// offsets of its attribute names into pointers into the loaded data file. Main thread only.

#include <cstddef>
#include <cstdint>

// The loaded data file: the bytes every file offset of a shader entry points into.
struct ShaderDataFile
{
    const uint8_t* data;
    size_t size;
};

// The text, blob and size values of one shader entry: pointers into the loaded data file, null
// where the entry's offset is 0.
struct ShaderEntryValues
{
    const char* sources[8]; // shader source texts, in the entry's order
    const void* blobs[4];   // precompiled blobs
    uint32_t blobSizes[4];
    const void* extraBlobs[2]; // entries of version 2 and later; else null
};

class CShader
{
public:
    // Stores the values; index -1, type 1, no name, no error, no attributes, no renderer objects.
    explicit CShader(const ShaderEntryValues& values);
    ~CShader();
    CShader(const CShader&) = delete;
    CShader& operator=(const CShader&) = delete;

    int32_t m_index = -1; // position in the shader table
    const char* m_name = nullptr;
    uint32_t m_type = 1; // the entry's type word without bit 31
    const char* m_sources[8];
    const void* m_blobs[4];
    uint32_t m_blobSizes[4];
    const void* m_extraBlobs[2];
    const char* m_errorText = nullptr; // set by the renderer ("Invalid shader")
    int32_t m_attributeCount = 0;
    const char** m_attributeNames = nullptr; // m_attributeCount names in the data file (null: none)
    // The renderer's own objects, filled when it creates the shader.
    int32_t m_rendererHandle = -1;
    void* m_rendererData = nullptr;
};

// The shader table: g_ShaderCount records, each table slot holding exactly one record.
extern CShader** g_ShaderTable;
extern int32_t g_ShaderCount;

// Adds the record for one entry of the shader chunk and returns it (null when out of memory).
// attributeOffsets points at the entry's attributeCount 32-bit file offsets of the attribute
// names; an offset of 0 gives a null name. An offset outside the data file, or a name that does
// not end inside it, is refused: that name stays null and the debug console says why. An offset
// list that does not lie inside the data file is refused whole (the record gets no attributes).
CShader* Shader_Add(const ShaderDataFile& file, const char* name, uint32_t type, const ShaderEntryValues& values,
                    int32_t attributeCount, const uint8_t* attributeOffsets);

// The record at an index from 0 below g_ShaderCount, else null.
CShader* Shader_GetByIndex(int32_t index);

// Empties the table: frees every record and the table itself.
void Shader_FreeAll();
