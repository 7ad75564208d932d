/*
 * Builds and owns a growable table of shader records, indexed by the order in which they were
 * added. Shader_Add copies the entry's values into a new record, appends it, then turns the
 * attribute-name offsets into pointers after checking them against the file's bounds. Records
 * borrow their text and blob pointers, so the data file has to stay loaded as long as they are
 * used. Shader_FreeAll ends the life of every record handed out before it.
 */
#include "Shader/Shader_Records.h"

#include <cstring>
#include <new>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"

CShader** g_ShaderTable = nullptr;
int32_t g_ShaderCount = 0;

namespace {

constexpr uint32_t kTypePrecompiledBit = 0x80000000u;

// Subtracting instead of adding start and length avoids overflow. In a 100-byte file, a start at
// offset 96 leaves 4 bytes, so length 4 passes and 8 fails.
bool ContainsRange(const ShaderDataFile& file, const uint8_t* start, size_t length)
{
    if (file.data == nullptr || start == nullptr)
        return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(file.data);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    return at >= begin && at - begin <= file.size && length <= file.size - (at - begin);
}

// Resolves one attribute-name offset: null for 0, else the name in the file when the offset is
// inside it and the name's terminating zero is too.
const char* ResolveName(const ShaderDataFile& file, uint32_t offset, const char* shaderName, int32_t attribute)
{
    if (offset == 0)
        return nullptr;
    // The offset test comes first so that the size left for memchr cannot wrap below zero.
    if (offset >= file.size || std::memchr(file.data + offset, 0, file.size - offset) == nullptr) {
        g_DebugConsole->Output("Shader \"%s\": attribute %d name offset %u lies outside the data file (%zu bytes)\n",
                               shaderName != nullptr ? shaderName : "", attribute, offset, file.size);
        return nullptr;
    }
    return reinterpret_cast<const char*>(file.data + offset);
}

} // namespace

CShader::CShader(const ShaderEntryValues& values)
{
    std::memcpy(m_sources, values.sources, sizeof m_sources);
    std::memcpy(m_blobs, values.blobs, sizeof m_blobs);
    std::memcpy(m_blobSizes, values.blobSizes, sizeof m_blobSizes);
    std::memcpy(m_extraBlobs, values.extraBlobs, sizeof m_extraBlobs);
}

// Frees only the pointer array; the names themselves are bytes of the data file.
CShader::~CShader() { delete[] m_attributeNames; }

CShader* Shader_Add(const ShaderDataFile& file, const char* name, uint32_t type, const ShaderEntryValues& values,
                    int32_t attributeCount, const uint8_t* attributeOffsets)
{
    const char* shownName = name != nullptr ? name : "";
    CShader* shader = new (std::nothrow) CShader(values);
    if (shader == nullptr) {
        g_DebugConsole->Output("Shader \"%s\": out of memory\n", shownName);
        return nullptr;
    }

    auto* table = static_cast<CShader**>(
        MM_REALLOC(g_ShaderTable, (static_cast<size_t>(g_ShaderCount) + 1) * sizeof(CShader*)));
    // The old table pointer and count stay untouched until growth has succeeded, so a failure
    // loses only the new record.
    if (table == nullptr) {
        g_DebugConsole->Output("Shader \"%s\": out of memory\n", shownName);
        delete shader;
        return nullptr;
    }
    g_ShaderTable = table;
    const int32_t index = g_ShaderCount++;
    table[index] = shader;

    // From here on the record is in the table, and bad attributes cost it only its attributes, not
    // its index.
    if (attributeCount < 0 ||
        (attributeCount > 0 && !ContainsRange(file, attributeOffsets, static_cast<size_t>(attributeCount) * 4))) {
        g_DebugConsole->Output("Shader \"%s\": its %d attribute offsets do not lie inside the data file\n", shownName,
                               attributeCount);
    } else if (attributeCount > 0) {
        shader->m_attributeNames = new (std::nothrow) const char*[static_cast<size_t>(attributeCount)];
        if (shader->m_attributeNames == nullptr) {
            g_DebugConsole->Output("Shader \"%s\": out of memory for %d attribute names\n", shownName, attributeCount);
        } else {
            shader->m_attributeCount = attributeCount;
            for (int32_t i = 0; i < attributeCount; ++i) {
                const uint8_t* bytes = attributeOffsets + static_cast<size_t>(i) * 4;
                // Assembled low byte first, so the list needs no alignment: bytes 10 02 00 00
                // (hex) give 0x210, or 528.
                const uint32_t offset = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
                // A refused name still takes its slot as null, which keeps later attributes at
                // their own positions.
                shader->m_attributeNames[i] = ResolveName(file, offset, name, i);
            }
        }
    }

    shader->m_index = index;
    shader->m_name = name;
    shader->m_type = type & ~kTypePrecompiledBit;
    return shader;
}

CShader* Shader_GetByIndex(int32_t index)
{
    return index >= 0 && index < g_ShaderCount ? g_ShaderTable[index] : nullptr;
}

void Shader_FreeAll()
{
    for (int32_t i = 0; i < g_ShaderCount; ++i)
        delete g_ShaderTable[i];
    MM_FREE(g_ShaderTable);
    // Null and zero make lookups return null and let Shader_Add start again at index 0.
    g_ShaderTable = nullptr;
    g_ShaderCount = 0;
}
