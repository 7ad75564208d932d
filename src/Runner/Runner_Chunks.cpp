/*
 * Checks and unpacks the code, variable, function, code-list and texture-page chunks of a loaded
 * data file, and rewrites the bytecode inside the loaded image. Old-layout instructions are
 * translated to the current opcodes; variable and function names are resolved to ids, which are
 * written along the chain of places that use them. A bad offset or count is reported on the debug
 * console and makes the read return false. The ids overwrite the chain links, so a variable or
 * function chunk can be applied once per loaded image. Code lists and page records stay in
 * file-level state until DataFile_FreeEngineChunks.
 */
#include "Runner/Runner_Chunks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "VM/VM_Opcodes.h"

namespace {

// The id the data file's "arguments" takes with the script object model: instance variable
// 10000000, beyond the name table's reach, so it is patched as a number only.
constexpr int32_t kArgumentsId = kVariableUserBase + 10000000;

// Owned copy made by ReadCodeList, as is s_endCode; null while the list is empty.
int32_t* s_globalCode = nullptr;
int32_t s_globalCodeCount = 0;
int32_t* s_endCode = nullptr;
// Turns -1 in DataFile_MarkGameEndCodeRun, which tells a list that has run from an empty one with
// count 0.
int32_t s_endCodeCount = 0;
// The array is owned here, but the blob of a record points into the loaded image and is valid only
// as long as that image.
DataFileTexturePage* s_pages = nullptr;
uint32_t s_pageCount = 0;
TexturePageCreator s_createPages = nullptr;
const uint8_t* s_translatedImage = nullptr; // old-layout bytecode of this image is translated

// Indexed by the low five bits of an old instruction's top byte. Entries 17 to 22 all give OP_SET;
// the kind that DataFile_TranslateInstruction writes beside it keeps them apart.
constexpr uint32_t kOldToNewOpcode[32] = {OP_PUSH, OP_POP, OP_DUP,  OP_CONV,    OP_MUL,    OP_DIV, OP_REM,  OP_MOD,
                                          OP_ADD,  OP_SUB, OP_AND,  OP_OR,      OP_XOR,    OP_NEG, OP_NOT,  OP_SHL,
                                          OP_SHR,  OP_SET, OP_SET,  OP_SET,     OP_SET,    OP_SET, OP_SET,  OP_B,
                                          OP_BT,   OP_BF,  OP_CALL, OP_PUSHENV, OP_POPENV, OP_RET, OP_EXIT, OP_BREAK};

// The image is the loader's own memory: the patches write into it.
uint8_t* Writable(const uint8_t* image) { return const_cast<uint8_t*>(image); }

// Stores the low byte first, one byte at a time, so neither alignment nor the host's byte order
// matters: 0x11223344 becomes 44 33 22 11.
void PutU32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where an entry's bytecode starts and how long it is; false when it does not lie in the image.
bool LocateBytecode(const uint8_t* image, uint32_t size, uint32_t entry, uint32_t index, uint32_t* start,
                    uint32_t* length)
{
    const bool newLayout = g_DataFile.newFormat;
    const uint32_t fixed = newLayout ? 16 : 8;
    // The first test must come first: with entry past the end, size - entry would wrap to a huge
    // number and pass.
    if (entry >= size || size - entry < fixed) {
        g_DebugConsole->Output("Data file is damaged: code entry %u at offset %u lies outside the file\n", index,
                               entry);
        return false;
    }
    // The name itself is not used; reading it rejects an entry whose name offset is bad.
    const char* name = nullptr;
    if (!DataFile_ReadString(image, size, DataFile_U32(image + entry), &name, "code name"))
        return false;
    // In the old layout the bytecode follows the 8-byte header directly. In the new one a signed
    // offset, counted from its own position at entry + 12, leads to it: entry 1000 with offset
    // -212 gives 1012 - 212 = 800. The sum is 64-bit so that neither direction can wrap.
    const uint32_t bytes = DataFile_U32(image + entry + 4);
    int64_t at = int64_t{entry} + 8;
    if (newLayout)
        at = int64_t{entry} + 12 + DataFile_I32(image + entry + 12);
    // A start equal to size passes only with a length of 0.
    if (at < 0 || at > size || int64_t{size} - at < bytes) {
        g_DebugConsole->Output("Data file is damaged: the bytecode of code entry %u (%u bytes) lies outside the file\n",
                               index, bytes);
        return false;
    }
    *start = static_cast<uint32_t>(at);
    *length = bytes;
    return true;
}

// Walks one bytecode range and translates the instruction words in place. Operands are data, so
// they are stepped over untouched; translating them would corrupt constants and chain links.
void TranslateRange(uint8_t* code, uint32_t length)
{
    uint32_t at = 0;
    while (length - at >= 4) {
        const uint32_t word = DataFile_U32(code + at);
        PutU32(code + at, DataFile_TranslateInstruction(word));
        at += 4;
        // Tests the old word, not the translated one; the type in bits 16 to 19 gives the
        // operand's size.
        if ((word >> 24) & kOpcodeOperand) {
            const uint32_t extra = static_cast<uint32_t>(DataFile_OperandSize((word >> 16) & 0xF));
            // An operand cut off by the end of the range stops the walk. Stepping past it would
            // make the unsigned length - at wrap and the loop run on beyond the range.
            if (extra > length - at)
                break;
            at += extra;
        }
    }
}

// Follows an occurrence chain, writing each patched word. `patchAt` is the distance from the
// occurrence to the word to patch; `distanceOf` gives the distance to the next occurrence from the
// old word; `patched` the new word.
template <typename DistanceFn, typename PatchFn>
bool PatchChain(const uint8_t* image, uint32_t size, const char* what, const char* name, uint32_t count, uint32_t first,
                uint32_t patchAt, DistanceFn distanceOf, PatchFn patched)
{
    // An occurrence needs a 4-byte word, so a larger count cannot be genuine. The limit also
    // bounds the work when damaged links run in a circle.
    if (count > size / 4) {
        g_DebugConsole->Output("Data file is damaged: %s %s has %u occurrences, more than the file holds\n", what, name,
                               count);
        return false;
    }
    // Kept in 64 bits and checked at the top of each turn, because a link may be negative. The
    // link of the last occurrence is added but never followed, so its value does not matter, and
    // with a count of 0 even the first offset goes unchecked.
    int64_t at = first;
    for (uint32_t k = 0; k < count; ++k) {
        const int64_t word = at + patchAt;
        if (at < 0 || word < 0 || word > int64_t{size} - 4) {
            g_DebugConsole->Output(
                "Data file is damaged: occurrence %u of %s %s at offset %lld lies outside the file\n", k, what, name,
                static_cast<long long>(at));
            return false;
        }
        uint8_t* p = Writable(image) + word;
        // The old word holds the link to the next occurrence, so it is read before the patch
        // destroys it. A failure further along leaves the earlier words patched.
        const uint32_t old = DataFile_U32(p);
        PutU32(p, patched(old));
        at += distanceOf(old);
    }
    return true;
}

// Reads the low bits of the value as a signed number. With 28 bits, 0x0FFFFFFF becomes 0x07FFFFFF
// after the xor, and subtracting 0x08000000 gives -1; 0x10 stays 16. The width must lie between 1
// and 31, since a shift by 32 is undefined.
int32_t SignExtend(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    return static_cast<int32_t>((value ^ sign) - sign);
}

// Patches the word 4 bytes after each occurrence. Its low bits, as many as the bits argument says,
// are the signed link; the new word keeps the top five bits and takes the id in the low 27. For id
// 5, 0xA0000010 links 16 bytes ahead and becomes 0xA0000005.
bool PatchVariable(const uint8_t* image, uint32_t size, const char* name, int32_t id, uint32_t count, uint32_t first,
                   int bits)
{
    if (id < 0) {
        g_DebugConsole->Output("Error on load\nUnable to find variable %s\n", name);
        return false;
    }
    return PatchChain(
        image, size, "variable", name, count, first, 4, [bits](uint32_t old) { return SignExtend(old, bits); },
        [id](uint32_t old) { return (old & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu); });
}

// Reads a chunk that lists code indices into a fresh copy. The caller's list is replaced only
// after each index has passed, so a damaged chunk leaves the previous list in place.
bool ReadCodeList(const char* tag, const uint8_t* body, uint32_t length, int32_t** list, int32_t* listCount)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable(tag, body, length, &count, &table))
        return false;
    // The limit is the count the code area reports at this moment, so the code has to be known
    // before a list naming it is read.
    const int32_t codeCount = Code_IsCompiledMode() ? Code_CompiledCount() : Code_CodeChunkCount();
    int32_t* copy = count > 0 ? static_cast<int32_t*>(MM_ALLOC(size_t{count} * sizeof(int32_t), false)) : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        copy[i] = DataFile_I32(table + 4ull * i);
        if (copy[i] < 0 || copy[i] >= codeCount) {
            g_DebugConsole->Output("Data file is damaged: %s entry %u names code %d; the game has %d\n", tag, i,
                                   copy[i], codeCount);
            MM_FREE(copy);
            return false;
        }
    }
    MM_FREE(*list);
    *list = copy;
    *listCount = static_cast<int32_t>(count);
    return true;
}

} // namespace

// Bytes of operand data that follow an instruction with this type: 8 for types 0 and 3, 4 for 1,
// 2, 4, 5 and 6, and none for the rest.
int32_t DataFile_OperandSize(uint32_t typeNibble)
{
    switch (typeNibble) {
    case 0:
    case 3: return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

// Replaces the low five bits of the top byte and keeps its upper three. For old opcode 19 the
// result is OP_SET with kind 19 - 16 = 3 in bits 8 to 15; outside the comparisons the lower 24
// bits pass through unchanged.
uint32_t DataFile_TranslateInstruction(uint32_t word)
{
    const uint32_t top = word >> 24;
    const uint32_t old = top & 0x1F;
    const uint32_t opcode = kOldToNewOpcode[old];
    uint32_t result = (word & 0x00FFFFFFu) | (((top & 0xE0u) | opcode) << 24);
    if (opcode == OP_SET) // the comparisons 17..22 become one opcode with kinds 1..6
        result = (result & ~0x0000FF00u) | (((old - 16) & 0xFFu) << 8);
    return result;
}

// Locates the bytecode of each entry before handing the chunk to the code area, so a damaged entry
// is refused before any of the table is taken over.
bool DataFile_ReadCodeTable(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("CODE", body, length, &count, &table))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t start = 0, bytes = 0;
        if (!LocateBytecode(image, imageSize, DataFile_U32(table + 4ull * i), i, &start, &bytes))
            return false;
    }
    // With the compiled game linked in, its functions stand for the entries that name them; the
    // other entries carry bytecode of their own.
    if (!Code_SetCodeChunk(body, length, image, imageSize, g_DataFile.newFormat ? 15 : 14))
        return false;
    return true;
}

// Must not work twice on the same image: the second pass would look up already translated opcodes
// as old ones. The remembered image address prevents that, and images in the new layout need no
// translation.
bool DataFile_TranslateCode(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    if (g_DataFile.newFormat || s_translatedImage == image)
        return true;
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("CODE", body, length, &count, &table))
        return false;
    // The ranges are collected before the first write, so a damaged entry fails the call with the
    // image still unchanged.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ranges.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t start = 0, bytes = 0;
        if (!LocateBytecode(image, imageSize, DataFile_U32(table + 4ull * i), i, &start, &bytes))
            return false;
        ranges.emplace_back(start, bytes);
    }
    // Entries sharing their bytecode are translated once.
    std::sort(ranges.begin(), ranges.end());
    // Removes only neighbours that are equal, which is why the sort comes first.
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    for (const auto& [start, bytes] : ranges)
        TranslateRange(Writable(image) + start, bytes);
    s_translatedImage = image;
    return true;
}

// Resolves each variable name to an id and patches its uses. Old records are 12 bytes: name,
// count, first occurrence. New ones follow three counts and are 20 bytes: name, type, number,
// count, first occurrence.
bool DataFile_ReadVariables(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // The three counts and one new-layout record make 12 + 20 = 32 bytes. Anything shorter gives
    // empty tables and still counts as success.
    if (length < 32) {
        Variable_InitTables(0, 0, 0);
        return true;
    }
    if (!g_DataFile.newFormat) {
        Variable_SetLinearFormat(true);
        // The step equals the size just tested, so length - at cannot wrap; leftover bytes too few
        // for a record are ignored.
        for (uint32_t at = 0; length - at >= 12; at += 12) {
            const char* name = nullptr;
            if (!DataFile_ReadString(image, imageSize, DataFile_U32(body + at), &name, "variable name"))
                return false;
            if (name == nullptr)
                name = "";
            const int32_t id = Variable_FindOrAddLinear(name);
            if (!PatchVariable(image, imageSize, name, id, DataFile_U32(body + at + 4), DataFile_U32(body + at + 8),
                               29))
                return false;
        }
        return true;
    }

    Variable_SetLinearFormat(false);
    const int32_t globals = DataFile_I32(body);
    int32_t instances = DataFile_I32(body + 4);
    const int32_t locals = DataFile_I32(body + 8);
    if (instances == 0)
        instances = 2;
    if (globals < 0 || instances < 0 || locals < 0) {
        g_DebugConsole->Output("Data file is damaged: VARI counts %d %d %d\n", globals, instances, locals);
        return false;
    }
    g_VerboseConsole->Output("got %d global variables\n", globals);
    g_VerboseConsole->Output("got %d instance variables\n", instances);
    g_VerboseConsole->Output("got %d local variables\n", locals);
    // The tables are set up before the loop because Variable_Resolve is called for their entries
    // there.
    Variable_InitTables(globals, instances, locals);
    const bool objectModel = (g_GameHeader.flags & kHeaderFlagObjectModel) != 0;
    for (uint32_t at = 12; length - at >= 20; at += 20) {
        const uint32_t nameOffset = DataFile_U32(body + at);
        // A zero name offset ends the list, even when more bytes follow.
        if (nameOffset == 0)
            break;
        const char* name = nullptr;
        if (!DataFile_ReadString(image, imageSize, nameOffset, &name, "variable name"))
            return false;
        int32_t type = DataFile_I32(body + at + 4);
        const int32_t number = DataFile_I32(body + at + 8);
        int32_t id;
        // The number field, not the stored type, marks an unscoped variable, so the type is
        // overridden before the name is resolved.
        if (number == VARIABLE_TYPE_UNSCOPED) {
            type = VARIABLE_TYPE_UNSCOPED;
            id = objectModel && std::strcmp(name, "arguments") == 0 ? kArgumentsId
                                                                    : Variable_Resolve(name, type, number);
        } else {
            id = Variable_Resolve(name, type, number);
        }
        if (!PatchVariable(image, imageSize, name, id, DataFile_U32(body + at + 12), DataFile_U32(body + at + 16), 28))
            return false;
    }
    return true;
}

// Resolves each function name and writes its id over the whole word at each use; the whole old
// word is the link. A name that cannot be found fails the load.
bool DataFile_ReadFunctions(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    uint32_t first = 0;
    uint32_t count = length / 12;
    // Old occurrences point 4 bytes before the word to patch, new ones straight at it.
    uint32_t patchAt = 4;
    if (g_DataFile.newFormat) {
        if (length < 4) {
            g_DebugConsole->Output("Data file is damaged: FUNC chunk has no room for its count\n");
            return false;
        }
        count = DataFile_U32(body);
        // Dividing the room avoids the overflow that multiplying the count could cause. A chunk of
        // 40 bytes has room for (40 - 4) / 12 = 3 functions.
        if (count > (length - 4) / 12) {
            g_DebugConsole->Output("Data file is damaged: FUNC chunk: %u functions do not fit in %u bytes\n", count,
                                   length);
            return false;
        }
        first = 4;
        patchAt = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = body + first + 12ull * i;
        const char* name = nullptr;
        if (!DataFile_ReadString(image, imageSize, DataFile_U32(entry), &name, "function name"))
            return false;
        int32_t id = -1;
        if (!Function_Find(name, &id)) {
            g_DebugConsole->Output("Error on load\nUnable to find function %s\n", name != nullptr ? name : "");
            return false;
        }
        if (!PatchChain(
                image, imageSize, "function", name, DataFile_U32(entry + 4), DataFile_U32(entry + 8), patchAt,
                [](uint32_t old) { return static_cast<int32_t>(old); },
                [id](uint32_t) { return static_cast<uint32_t>(id); }))
            return false;
    }
    if (g_DataFile.newFormat) {
        // Whatever follows the function records is the code locals: with 3 functions they start at
        // byte 40, and a chunk ending there has none.
        const uint32_t localsAt = 4 + 12 * count;
        if (length > localsAt && !Variable_LoadCodeLocals(body + localsAt, length - localsAt, image, imageSize)) {
            g_DebugConsole->Output("Data file is damaged: the code locals of FUNC do not fit in the chunk\n");
            return false;
        }
    }
    return true;
}

// A successful read passes the new list on at once, since ReadCodeList has just freed the one
// before it.
bool DataFile_ReadGlobalCode(const uint8_t* body, uint32_t length, const uint8_t*, uint32_t)
{
    if (!ReadCodeList("GLOB", body, length, &s_globalCode, &s_globalCodeCount))
        return false;
    Script_SetGlobalCode(s_globalCode, s_globalCodeCount);
    return true;
}

bool DataFile_ReadGameEndCode(const uint8_t* body, uint32_t length, const uint8_t*, uint32_t)
{
    return ReadCodeList("KZEN", body, length, &s_endCode, &s_endCodeCount);
}

bool DataFile_ReadTexturePages(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!DataFile_ReadEntryTable("TXTR", body, length, &count, &table))
        return false;
    // The blob offset is the last word of the record, at byte 8 of 12 or byte 4 of 8; the longer
    // form has the extra field in between.
    const uint32_t recordSize = g_Version2Runtime ? 12 : 8;
    auto* pages = count > 0 ? static_cast<DataFileTexturePage*>(MM_ALLOC(count * sizeof(DataFileTexturePage), true))
                            : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = DataFile_U32(table + 4ull * i);
        if (at >= imageSize || imageSize - at < recordSize) {
            g_DebugConsole->Output("Data file is damaged: texture page %u at offset %u lies outside the file\n", i, at);
            MM_FREE(pages);
            return false;
        }
        DataFileTexturePage& page = pages[i];
        page.flags = DataFile_U32(image + at);
        page.extra = g_Version2Runtime ? DataFile_U32(image + at + 4) : 0;
        page.blobOffset = DataFile_U32(image + at + recordSize - 4);
        // An offset of 0 means no image data in the file: the page is kept and its blob is not
        // set.
        if (page.blobOffset != 0) {
            if (page.blobOffset >= imageSize) {
                g_DebugConsole->Output("Data file is damaged: the image of texture page %u at offset %u lies outside "
                                       "the file\n",
                                       i, page.blobOffset);
                MM_FREE(pages);
                return false;
            }
            page.blob = image + page.blobOffset;
            // The distance to the end of the file, an upper bound for reading rather than the size
            // of the image.
            page.blobRoom = imageSize - page.blobOffset;
        }
    }
    // The old table goes only now, after all records have passed; the failures above free the new
    // one and leave the old in use.
    MM_FREE(s_pages);
    s_pages = pages;
    s_pageCount = count;
    // Without a creator the pages are only recorded, and the read succeeds.
    if (s_createPages == nullptr) {
        g_VerboseConsole->Output("TXTR: %u texture pages located; no texture creator in this build\n", count);
        return true;
    }
    return s_createPages(s_pages, s_pageCount);
}

// The list stays owned here; the pointer is good until the chunk is read again or the chunks are
// freed.
const int32_t* DataFile_GetGlobalCode(int32_t* count)
{
    *count = s_globalCodeCount;
    return s_globalCode;
}

const int32_t* DataFile_GetGameEndCode(int32_t* count)
{
    *count = s_endCodeCount;
    return s_endCode;
}

// Changes the count alone: DataFile_GetGameEndCode then reports -1 while the list stays allocated.
void DataFile_MarkGameEndCodeRun() { s_endCodeCount = -1; }

const DataFileTexturePage* DataFile_GetTexturePages(uint32_t* count)
{
    *count = s_pageCount;
    return s_pages;
}

// Has to be set before the texture chunk is read; pages already recorded are not passed to a
// creator set later.
void DataFile_SetTexturePageCreator(TexturePageCreator create) { s_createPages = create; }

// Brings the state back to that before a load, except for the texture page creator, which stays
// set.
void DataFile_FreeEngineChunks()
{
    // Comes before the frees so that the script area is not left with a list whose memory is gone.
    Script_SetGlobalCode(nullptr, 0);
    MM_FREE(s_globalCode);
    MM_FREE(s_endCode);
    MM_FREE(s_pages);
    s_globalCode = s_endCode = nullptr;
    s_globalCodeCount = s_endCodeCount = 0;
    s_pages = nullptr;
    s_pageCount = 0;
    // Another image may be loaded at the same address; a stale value would make
    // DataFile_TranslateCode skip it.
    s_translatedImage = nullptr;
}
