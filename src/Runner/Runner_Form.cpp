/*
 * Gets a game's data file into memory and reads it in two walks over its chunks, with optional
 * debug information kept beside it. RunnerLoadGame finds the image and stores it in g_DataFile.
 * DataFile_ReadHeaderChunks makes the first walk for the header, code, strings and variables, and
 * LoadGameData makes the second, sending each chunk to the reader that s_tags holds for it. The
 * first walk has to come first, because the second begins by building the global object from the
 * header flags and the variable counts. Both walks step with DataFile_NextChunk, and DataFile_Free
 * takes everything down again.
 */
#include "Runner/Runner_Form.h"

#include <algorithm>
#include <cstring>

#include "Backend/Dialog/Dialog.h"
#include "Base/Console.h"
#include "Base/IniFile.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Support/Posix/LoadSave.h"
#include "Option/Option_Chunk.h"
#include "Code/Variable_BuiltIn.h"
#include "Support/Support_WorkingDirectory.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Base/Options.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Runner/Runner_Link.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"
#include "VM/VM.h"

// The string table is a pointer into the image, and text returned by DataFile_GetString lies there
// too, so the image must outlive every use of them.
DataFileState g_DataFile = {};

namespace {

constexpr uint32_t kForm = DataFile_MakeTag("FORM");
constexpr uint32_t kFormSwapped = DataFile_MakeTag("MROF");

// Decides what the second walk does with a chunk. The first walk looks only at Header and
// otherwise compares tags, which is why STRG and VARI are read there although they are marked Skip
// here.
enum class TagKind
{
    Header,  // GEN8, GEN7, GENL
    Options, // OPTN
    Slot,    // read by the registered reader of its subsystem
    Audio,   // AGRP: a slot read only when the options turned audio groups on
    Nine,    // not handled yet
    Skip,    // skipped by the chunk pass
};

// Only Slot and Audio records accept a handler; DataFile_RegisterChunkReader refuses the other
// kinds.
struct TagRecord
{
    uint32_t tag;
    TagKind kind;
    DataFileChunkHandler handler;
};

// Chunks are read in file order, not in the order of this table, but the handlers' reset and
// release functions do run in table order. A tag absent from the table makes the second walk fail.
TagRecord s_tags[] = {
    {DataFile_MakeTag("GEN8"), TagKind::Header, {}}, {DataFile_MakeTag("GEN7"), TagKind::Header, {}},
    {DataFile_MakeTag("GENL"), TagKind::Header, {}}, {DataFile_MakeTag("OPTN"), TagKind::Options, {}},
    {DataFile_MakeTag("LANG"), TagKind::Slot, {}},   {DataFile_MakeTag("EXTN"), TagKind::Slot, {}},
    {DataFile_MakeTag("SOND"), TagKind::Slot, {}},   {DataFile_MakeTag("AGRP"), TagKind::Audio, {}},
    {DataFile_MakeTag("SPRT"), TagKind::Slot, {}},   {DataFile_MakeTag("BGND"), TagKind::Slot, {}},
    {DataFile_MakeTag("PATH"), TagKind::Slot, {}},   {DataFile_MakeTag("SCPT"), TagKind::Slot, {}},
    {DataFile_MakeTag("GLOB"), TagKind::Slot, {}},   {DataFile_MakeTag("SHDR"), TagKind::Slot, {}},
    {DataFile_MakeTag("FONT"), TagKind::Slot, {}},   {DataFile_MakeTag("TMLN"), TagKind::Slot, {}},
    {DataFile_MakeTag("OBJT"), TagKind::Slot, {}},   {DataFile_MakeTag("ACRV"), TagKind::Slot, {}},
    {DataFile_MakeTag("SEQN"), TagKind::Slot, {}},   {DataFile_MakeTag("TAGS"), TagKind::Slot, {}},
    {DataFile_MakeTag("ROOM"), TagKind::Slot, {}},   {DataFile_MakeTag("EMBI"), TagKind::Slot, {}},
    {DataFile_MakeTag("TPAG"), TagKind::Slot, {}},   {DataFile_MakeTag("TGIN"), TagKind::Slot, {}},
    {DataFile_MakeTag("CODE"), TagKind::Slot, {}},   {DataFile_MakeTag("FUNC"), TagKind::Slot, {}},
    {DataFile_MakeTag("TXTR"), TagKind::Slot, {}},   {DataFile_MakeTag("AUDO"), TagKind::Slot, {}},
    {DataFile_MakeTag("KZEN"), TagKind::Slot, {}},   {DataFile_MakeTag("NINE"), TagKind::Nine, {}},
    {DataFile_MakeTag("STRG"), TagKind::Skip, {}},   {DataFile_MakeTag("VARI"), TagKind::Skip, {}},
    {DataFile_MakeTag("DAFL"), TagKind::Skip, {}},   {DataFile_MakeTag("HELP"), TagKind::Skip, {}},
    {DataFile_MakeTag("RASP"), TagKind::Skip, {}},   {DataFile_MakeTag("PSPS"), TagKind::Skip, {}},
    {DataFile_MakeTag("STAT"), TagKind::Skip, {}},
};

// Readers for the first walk. While one is null its chunk is reported and passed over, which does
// not fail the load.
DataFileChunkReader s_preScanCode = nullptr;
DataFileChunkReader s_preScanVari = nullptr;
void (*s_registerBuiltins)() = nullptr;
// Each hook may be null and is tested before it is called.
DataFileLoadHooks s_loadHooks{};

// The debug-information tables (offsets into g_DataFile.debugInfo).
struct DebugInfoTables
{
    uint32_t codeCount;
    const uint8_t* codeTable;
    uint32_t blockCount;
    const uint8_t* blockTable;
    // The body of the debug file's SCPT chunk, kept unchecked at load: DebugInfo_GetLineInfo
    // checks its count and offsets on each lookup.
    const uint8_t* scripts;
    uint32_t scriptsLength;
    uint32_t instanceCount;
    const uint8_t* instanceTable;
};
DebugInfoTables s_debugInfo = {};

TagRecord* FindTag(uint32_t tag)
{
    for (TagRecord& record : s_tags)
        if (record.tag == tag)
            return &record;
    return nullptr;
}

// Reads a count at `at` and hands back the table of 4-byte entries after it. The outputs are
// written only on success, and the entries themselves are left for the caller to check.
bool ReadCountedTable(const DataFileChunk& chunk, uint32_t at, uint32_t* count, const uint8_t** table, const char* what)
{
    char tag[5];
    DataFile_TagText(chunk.tag, tag);
    // The length is tested first because the subtraction is unsigned: a 2-byte chunk would
    // otherwise wrap to a huge limit and let the read run outside.
    if (chunk.length < 4 || at > chunk.length - 4) {
        g_DebugConsole->Output("Data file is damaged: %s chunk has no room for its %s count\n", tag, what);
        return false;
    }
    const uint32_t n = DataFile_U32(chunk.body + at);
    // Dividing the room, rather than multiplying the count, keeps a huge count from overflowing. A
    // 20-byte chunk with its count at 0 has room for (20 - 0 - 4) / 4 = 4 entries.
    const uint32_t room = (chunk.length - at - 4) / 4;
    if (n > room) {
        g_DebugConsole->Output("Data file is damaged: %s chunk: %u %s entries do not fit in the chunk (room for %u)\n",
                               tag, n, what, room);
        return false;
    }
    *count = n;
    *table = chunk.body + at + 4;
    return true;
}

// STRG: count, then offsets of {u32 length, text, 0}.
bool ReadStrings(const DataFileChunk& chunk, const uint8_t* image, uint32_t size)
{
    uint32_t count = 0;
    const uint8_t* table = nullptr;
    if (!ReadCountedTable(chunk, 0, &count, &table, "string"))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = DataFile_U32(table + 4ull * i);
        // Five bytes are the least a string takes: its length word and the closing zero of an
        // empty text. This also keeps size - at - 5 below from wrapping.
        if (at > size || size - at < 5) {
            g_DebugConsole->Output("Data file is damaged: string %u at offset %u lies outside the file (%u bytes)\n", i,
                                   at, size);
            return false;
        }
        const uint32_t length = DataFile_U32(image + at);
        // In a 100-byte file a string at 90 may hold at most 5 characters: the text fills 94 to 98
        // and the zero sits at 99. The length test must come first, as it keeps the terminator
        // read inside the image.
        if (length > size - at - 5 || image[at + 4 + length] != 0) {
            g_DebugConsole->Output("Data file is damaged: string %u at offset %u (%u bytes) runs past the end of the "
                                   "file\n",
                                   i, at, length);
            return false;
        }
    }
    g_DataFile.stringCount = count;
    g_DataFile.stringTable = table;
    VM_SetStringTable(image, table, count);
    return true;
}

// The global-variables object with room for the larger of the two name counts, holding the
// collector's root container as its "ObjectContainer" property.
void MakeGlobalObject()
{
    // An existing global object is kept, so a second load without DataFile_Free in between does
    // not build another.
    if (g_GlobalVariables != nullptr)
        return;
    const int32_t slots = std::max(Variable_GetGlobalCount(), Variable_GetInstanceCount());
    g_GlobalVariables = Object_AllocPooled(slots, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    auto* container = new GCObjectContainer();
    g_GlobalVariables->AddObject("ObjectContainer", container, 0);
    GC_SetRootContainer(container);
    if (g_GCEnabled) {
        // Both were made while the allocation generation was 4, the generation of the loaded game.
        GC_NoteNewObject(g_GlobalVariables);
        // The collector's thread frees what the sweeps hand over; without it every sweep frees
        // on the main thread.
        if (!GC_StartThread())
            g_DebugConsole->Output(
                "The collector's thread could not be started; objects are freed on the main thread\n");
    }
    // The object model's built-in objects live on the global object, so they are made once it
    // exists and the variable names of the data file are known.
    JS_SetObjectModelFlag((g_GameHeader.flags & kHeaderFlagObjectModel) != 0);
    // Both flags are set before JS_Init, from a header that the first walk must already have read.
    Script_SetObjectModelFlag((g_GameHeader.flags & kHeaderFlagObjectModel) != 0);
    JS_Init();
    // Call point: the extensions' load hook receives the global object here once extensions exist.
}

void FreeGlobalObject()
{
    if (g_GlobalVariables == nullptr)
        return;
    // The container is fetched before the root is cleared, because afterwards the collector could
    // no longer name it and it could not be freed below.
    GCObjectContainer* container = GC_GetRootContainer();
    GC_SetRootContainer(nullptr);
    // Runs while the global object is still alive, so the hook can let go of whatever it holds
    // there.
    if (s_loadHooks.beforeGlobalsFreed != nullptr)
        s_loadHooks.beforeGlobalsFreed();
    JS_Reset();
    g_GlobalVariables->Free();
    g_GlobalVariables = nullptr;
    // Freed after the global object, which refers to it through its "ObjectContainer" property.
    if (container != nullptr)
        container->Free();
}

// Ends the loader's allocation generation on every way out of the chunk pass.
struct AllocationGenerationScope
{
    AllocationGenerationScope() { GC_SetAllocationGeneration(4); }
    ~AllocationGenerationScope() { GC_SetAllocationGeneration(0); }
};

// Returns true when the image is refused, the reverse of DataFile_CheckContainer.
bool Refuse(const uint8_t* image, size_t size)
{
    if (DataFile_CheckContainer(image, size, true))
        return false;
    g_DebugConsole->Output("Data file refused: no chunk is read\n");
    return true;
}

} // namespace

// The first character sits in the lowest byte, so 0x4D524F46 gives "FORM". Bytes outside printable
// ASCII become '?', so a damaged tag can be logged as text.
void DataFile_TagText(uint32_t tag, char out[5])
{
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        out[i] = (c >= ' ' && c <= '~') ? c : '?';
    }
    out[4] = '\0';
}

// Tests only the outer FORM wrapper; the chunks inside are checked one at a time by
// DataFile_NextChunk. With `report` false it answers without logging.
bool DataFile_CheckContainer(const uint8_t* image, size_t size, bool report)
{
    if (image == nullptr || size < 8) {
        if (report)
            g_DebugConsole->Output("Data file is damaged: %zu bytes cannot hold a FORM container\n", size);
        return false;
    }
    // Chunk offsets and sizes are held in 32 bits, so a larger image is turned away before callers
    // narrow its size.
    if (size > 0xFFFFFFFFull) {
        if (report)
            g_DebugConsole->Output("Data file is damaged: %zu bytes is larger than a FORM container can be\n", size);
        return false;
    }
    if (DataFile_U32(image) != kForm) {
        if (report)
            g_DebugConsole->Output("Data file is damaged: it does not begin with FORM\n");
        return false;
    }
    // Held in 64 bits so that adding 8 cannot wrap for a length near the 32-bit limit. The match
    // must be exact: a 100-byte file has to store 92, and trailing bytes are refused.
    const uint64_t length = DataFile_U32(image + 4);
    if (length + 8 != size) {
        if (report)
            g_DebugConsole->Output("Data file is damaged: FORM length %llu + 8 does not match the file size %zu\n",
                                   static_cast<unsigned long long>(length), size);
        return false;
    }
    return true;
}

// Moves `offset` past the chunk only when it returns Chunk. A chunk at 8 with 20 body bytes leaves
// it at 36, and an offset equal to the size is the regular End. Callers must check for End after
// their loop, because Damaged stops it as well.
DataFileStep DataFile_NextChunk(const uint8_t* image, uint32_t size, uint32_t* offset, DataFileChunk* chunk)
{
    const uint32_t at = *offset;
    if (at >= size)
        return DataFileStep::End;
    if (size - at < 8) {
        g_DebugConsole->Output("Data file is damaged: a chunk header at offset %u runs past the end of the file (%u "
                               "bytes)\n",
                               at, size);
        return DataFileStep::Damaged;
    }
    chunk->tag = DataFile_U32(image + at);
    chunk->length = DataFile_U32(image + at + 4);
    chunk->offset = at;
    chunk->body = image + at + 8;
    // The header test above guarantees that size - at - 8 does not wrap, and this test in turn
    // keeps the new offset from passing the size.
    if (chunk->length > size - at - 8) {
        char tag[5];
        DataFile_TagText(chunk->tag, tag);
        g_DebugConsole->Output("Data file is damaged: chunk %s at offset %u with %u bytes runs past the end of the "
                               "file (%u bytes)\n",
                               tag, at, chunk->length, size);
        return DataFileStep::Damaged;
    }
    *offset = at + 8 + chunk->length;
    return DataFileStep::Chunk;
}

// Here the offset points at the text itself, not at a length word as in the STRG table. Offset 0
// means no string and succeeds with a null text, so callers must handle null even when the result
// is true.
bool DataFile_ReadString(const uint8_t* image, uint32_t size, uint32_t offset, const char** text, const char* what)
{
    *text = nullptr;
    if (offset == 0)
        return true;
    if (image == nullptr || offset >= size) {
        g_DebugConsole->Output("Data file is damaged: %s at offset %u lies outside the file (%u bytes)\n", what, offset,
                               size);
        return false;
    }
    // The search is limited to the bytes left in the image, so a text that reaches the end without
    // a zero is refused and never read beyond it.
    if (std::memchr(image + offset, 0, size - offset) == nullptr) {
        g_DebugConsole->Output("Data file is damaged: %s at offset %u is not terminated inside the file\n", what,
                               offset);
        return false;
    }
    *text = reinterpret_cast<const char*>(image + offset);
    return true;
}

// For readers that receive a bare body instead of a DataFileChunk. It checks that the offsets fit
// in the chunk, not where they point.
bool DataFile_ReadEntryTable(const char* tag, const uint8_t* body, uint32_t length, uint32_t* count,
                             const uint8_t** table)
{
    if (length < 4) {
        g_DebugConsole->Output("Data file is damaged: %s chunk has no room for its count\n", tag);
        return false;
    }
    const uint32_t n = DataFile_U32(body);
    if (n > (length - 4) / 4) {
        g_DebugConsole->Output("Data file is damaged: %s chunk: %u entries do not fit in %u bytes\n", tag, n, length);
        return false;
    }
    *count = n;
    *table = body + 4;
    return true;
}

// Replaces any earlier handler of the tag. Returns false for an unknown tag and for the kinds this
// loader deals with itself, such as GEN8 or STRG.
bool DataFile_RegisterChunkReader(const char* tag, const DataFileChunkHandler& handler)
{
    if (tag == nullptr || std::strlen(tag) != 4)
        return false;
    char text[5];
    std::memcpy(text, tag, 5);
    TagRecord* record = FindTag(DataFile_MakeTag(text));
    if (record == nullptr || (record->kind != TagKind::Slot && record->kind != TagKind::Audio))
        return false;
    // A handler without a read function empties the slot entirely, so a reset or release passed
    // along with it is dropped too.
    record->handler = handler.read != nullptr ? handler : DataFileChunkHandler{};
    return true;
}

// Accepts only CODE and VARI; a null reader removes the current one.
bool DataFile_RegisterPreScanReader(const char* tag, DataFileChunkReader read)
{
    if (tag == nullptr)
        return false;
    if (std::strcmp(tag, "CODE") == 0)
        s_preScanCode = read;
    else if (std::strcmp(tag, "VARI") == 0)
        s_preScanVari = read;
    else
        return false;
    return true;
}

void DataFile_SetBuiltinRegistration(void (*registerBuiltins)()) { s_registerBuiltins = registerBuiltins; }

void DataFile_SetLoadHooks(const DataFileLoadHooks& hooks) { s_loadHooks = hooks; }

// Drops the handlers without calling their release functions. Call DataFile_Free first if a game
// is loaded, as it would find no release left to run afterwards.
void DataFile_ClearRegistrations()
{
    for (TagRecord& record : s_tags)
        record.handler = {};
    s_preScanCode = nullptr;
    s_preScanVari = nullptr;
    s_registerBuiltins = nullptr;
    s_loadHooks = {};
}

bool DataFile_IsKnownTag(uint32_t tag) { return FindTag(tag) != nullptr; }

// The first walk. Unknown and empty chunks are passed over silently here, since the second walk is
// the one that reports unknown tags. Chunks are taken in file order, and the first reader to fail
// ends the walk.
bool DataFile_ReadHeaderChunks(const uint8_t* image, size_t size)
{
    g_DataFile.image = image;
    if (Refuse(image, size))
        return false;
    g_DataFile.size = static_cast<uint32_t>(size);
    const uint32_t fileSize = static_cast<uint32_t>(size);

    uint32_t offset = 8;
    DataFileChunk chunk;
    DataFileStep step;
    while ((step = DataFile_NextChunk(image, fileSize, &offset, &chunk)) == DataFileStep::Chunk) {
        if (chunk.length == 0)
            continue;
        const TagRecord* record = FindTag(chunk.tag);
        if (record == nullptr)
            continue;
        if (record->kind == TagKind::Header) {
            g_VerboseConsole->Output("Get Header Information\n");
            if (!DataFile_ReadHeader(chunk.body, chunk.length, image, fileSize))
                return false;
            g_VerboseConsole->Output("InitKZLFunctions\n");
            // Called right after the header has been read, so that chunks later in the file find
            // the built-ins registered and the header filled in.
            if (s_registerBuiltins != nullptr)
                s_registerBuiltins();
        } else if (chunk.tag == DataFile_MakeTag("CODE")) {
            g_VerboseConsole->Output("Code_Load()\n");
            if (s_preScanCode == nullptr)
                g_DebugConsole->Output("Chunk CODE: no code loader in this build, skipped\n");
            else if (!s_preScanCode(chunk.body, chunk.length, image, fileSize))
                return false;
        } else if (chunk.tag == DataFile_MakeTag("STRG")) {
            g_VerboseConsole->Output("ID_STRG\n");
            if (!ReadStrings(chunk, image, fileSize))
                return false;
        } else if (chunk.tag == DataFile_MakeTag("VARI")) {
            g_VerboseConsole->Output("VARI_Load()\n");
            if (s_preScanVari == nullptr)
                g_DebugConsole->Output("Chunk VARI: no variable loader in this build, skipped\n");
            else if (!s_preScanVari(chunk.body, chunk.length, image, fileSize))
                return false;
        }
    }
    // Tells a walk that reached the end of the file from one stopped by a damaged chunk header.
    return step == DataFileStep::End;
}

// The second walk. Defaults and resets come first so that nothing from an earlier game remains,
// then the global object, then the chunks, and last the hook and the link step, which need the
// chunks read.
bool LoadGameData(const uint8_t* image, size_t size)
{
    g_VerboseConsole->Output("initialise everything!\n");
    Option_Init();
    for (const TagRecord& record : s_tags)
        if (record.handler.reset != nullptr)
            record.handler.reset();

    // Must be constructed before the global object is made, so that it and everything the readers
    // allocate falls into generation 4; each return below sets it back to 0.
    AllocationGenerationScope generation;
    Link_BindBeforeChunks();
    MakeGlobalObject();

    if (Refuse(image, size))
        return false;
    const uint32_t fileSize = static_cast<uint32_t>(size);

    bool result = true;
    uint32_t offset = 8;
    DataFileChunk chunk;
    DataFileStep step;
    while ((step = DataFile_NextChunk(image, fileSize, &offset, &chunk)) == DataFileStep::Chunk) {
        char tag[5];
        DataFile_TagText(chunk.tag, tag);
        g_VerboseConsole->Output("Process Chunk: %s   %d\n", tag, static_cast<int>(chunk.length));
        if (chunk.length == 0)
            continue;
        const TagRecord* record = FindTag(chunk.tag);
        if (record == nullptr) {
            g_DebugConsole->Output("unknown Chunk %s:%d\n", tag, static_cast<int>(chunk.tag));
            // An unknown tag fails the load only at the very end: the walk goes on, so later
            // chunks are still read and further unknown tags are logged too. A chunk that cannot
            // be read returns at once instead.
            result = false;
            continue;
        }
        bool read = true;
        switch (record->kind) {
        case TagKind::Header: read = DataFile_ReadHeader(chunk.body, chunk.length, image, fileSize); break;
        case TagKind::Options:
            // A layout version this system does not know leaves the defaults standing.
            read = Option_Load(chunk.body, chunk.length, image, fileSize) != OptionLoadResult::Damaged;
            break;
        case TagKind::Audio:
            // Leaves `read` true, so passing over the chunk counts as success. The option is
            // tested when the walk reaches this chunk, so it must have its final value by then.
            if (!g_GameOptions.audioEngineOn)
                break;
            [[fallthrough]];
        case TagKind::Slot:
            if (record->handler.read == nullptr)
                g_DebugConsole->Output("Chunk %s: not read by this build, skipped\n", tag);
            else
                read = record->handler.read(chunk.body, chunk.length, image, fileSize);
            break;
        case TagKind::Nine: g_DebugConsole->Output("Nine-slice resource type not handled yet\n"); break;
        case TagKind::Skip: break;
        }
        if (!read) {
            g_DebugConsole->Output("Data file is damaged: chunk %s at offset %u could not be read\n", tag,
                                   chunk.offset);
            return false;
        }
    }
    if (step != DataFileStep::End)
        return false;
    // Also reached when an unknown tag was met, because `result` is only returned after the link
    // step.
    if (s_loadHooks.afterChunks != nullptr)
        s_loadHooks.afterChunks();
    if (!Link_BindAfterChunks(nullptr))
        return false;
    return result;
}

bool Runner_LoadGameData()
{
    g_VerboseConsole->Output("LoadGameData()\n");
    return LoadGameData(g_DataFile.image, g_DataFile.size);
}

// With `owned` true the block passes to g_DataFile and is later released with MM_FREE, so it must
// come from the matching allocator. Setting the same pointer again frees nothing and only updates
// size and ownership.
void DataFile_SetImage(const uint8_t* image, uint32_t size, bool owned)
{
    if (g_DataFile.ownsImage && g_DataFile.image != image)
        MM_FREE(const_cast<uint8_t*>(g_DataFile.image));
    g_DataFile.image = image;
    g_DataFile.size = size;
    g_DataFile.ownsImage = owned;
}

// Returns null for an index out of range or before a string table was read. The text is not a copy
// and lives as long as the image.
const char* DataFile_GetString(uint32_t index, uint32_t* length)
{
    if (g_DataFile.stringTable == nullptr || index >= g_DataFile.stringCount)
        return nullptr;
    // The offset leads to the length word, with the text 4 bytes further on; ReadStrings has
    // already proved that both lie inside the image.
    const uint32_t at = DataFile_U32(g_DataFile.stringTable + 4ull * index);
    if (length != nullptr)
        *length = DataFile_U32(g_DataFile.image + at);
    return reinterpret_cast<const char*>(g_DataFile.image + at + 4);
}

// Swaps the file name for options.ini: "games/a/data.win" gives "games/a/options.ini", and a bare
// "data.win" gives "options.ini". A backslash counts as the separator only when there is no '/'.
// The caller frees the result with MM_FREE.
char* DataFile_OptionsIniPath(const char* gameFile)
{
    const char* name = gameFile != nullptr ? gameFile : "";
    const char* cut = std::strrchr(name, '/');
    if (cut == nullptr)
        cut = std::strrchr(name, '\\');
    const size_t keep = cut != nullptr ? static_cast<size_t>(cut - name) : 0;
    const char* tail = cut != nullptr ? "/options.ini" : "options.ini";
    char* path = static_cast<char*>(MM_ALLOC(keep + std::strlen(tail) + 1, false));
    std::memcpy(path, name, keep);
    std::strcpy(path + keep, tail);
    return path;
}

// Swaps the extension, or appends one if there is none: "a/data.win" gives "a/data.zvdebug". The
// caller frees the result with MM_FREE.
char* DataFile_DebugInfoPath(const char* gameFile)
{
    const char* name = gameFile != nullptr ? gameFile : "";
    const char* dot = std::strrchr(name, '.');
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    // A dot before the last separator belongs to a folder, so "a.b/data" becomes
    // "a.b/data.zvdebug" and is not cut down to "a.zvdebug".
    if (dot != nullptr && ((slash != nullptr && dot < slash) || (backslash != nullptr && dot < backslash)))
        dot = nullptr;
    const size_t keep = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    // sizeof counts the closing zero of the literal, so no extra byte is added.
    char* path = static_cast<char*>(MM_ALLOC(keep + sizeof(".zvdebug"), false));
    std::memcpy(path, name, keep);
    std::strcpy(path + keep, ".zvdebug");
    return path;
}

// Only fetches the bytes and what lies beside them; the chunks are read by later calls. An
// embedded image returns early and so skips the working directory, options.ini and the debug
// information.
bool RunnerLoadGame()
{
    const char* name = g_CommandLine.gameFile;
    g_VerboseConsole->Output("RunnerLoadGame: %s\n", name != nullptr ? name : "");
    if (!Link_Build())
        return false;
    if (const GameLinkRecord* link = Link_Record(); link != nullptr && link->embeddedData != nullptr) {
        // A data file compiled into the program. The loader patches the image in place, so it
        // works on its own copy rather than on the program's read-only data.
        g_VerboseConsole->Output("Reading File %s\n", "<embedded>");
        const uint32_t size = static_cast<uint32_t>(link->embeddedLength);
        auto* copy = static_cast<uint8_t*>(MM_ALLOC(size, false));
        if (copy == nullptr) {
            g_DebugConsole->Output("Not enough memory to load the game (%u bytes)\n", size);
            return false;
        }
        std::memcpy(copy, link->embeddedData, size);
        DataFile_SetImage(copy, size, true);
        return true;
    }
    if (name == nullptr || name[0] == '\0') {
        // Neither found beside the runner nor named: the player is asked for one.
        char* chosen = File_ChooseGameFile();
        if (chosen == nullptr) {
            g_DebugConsole->Output("Unable to find game!!: %s\n", "");
            return false;
        }
        CommandLine_SetGameFile(chosen);
        MM_FREE(chosen);
        // Read again from the command line, because `chosen` has just been freed.
        name = g_CommandLine.gameFile;
    }

    std::string path;
    bool fromSaveArea = false;
    if (LoadSave_FileExists(name)) {
        Platform_SetGameFile(name);
        path = Platform_GetGameFile();
    } else if (LoadSave_ResolveProgramDir(path, name) != FileMapResult::Mapped || !LoadSave_FileExists(path.c_str())) {
        fromSaveArea = true;
        path = name;
    }
    g_VerboseConsole->Output("RunnerLoadGame() - %s\n", path.c_str());
    // working_directory: the data file's folder.
    WorkingDirectory_Init(path.c_str());
    g_VerboseConsole->Output("ZVG Game launching. Game file: %s\n", path.c_str());

    char* iniPath = DataFile_OptionsIniPath(path.c_str());
    g_VerboseConsole->Output("Checking if INIFile exists at %s\n", iniPath);
    // Announces null before the old IniFile is deleted below, so a receiver that kept the earlier
    // pointer can drop it in time. It stays null when the new game has no options.ini.
    if (s_loadHooks.optionsIni != nullptr)
        s_loadHooks.optionsIni(nullptr);
    if (LoadSave_FileExists(iniPath)) {
        g_VerboseConsole->Output("INIFile %s Exists, loading....\n", iniPath);
        delete g_DataFile.optionsIni;
        g_DataFile.optionsIni = new IniFile(iniPath, true);
        if (s_loadHooks.optionsIni != nullptr)
            s_loadHooks.optionsIni(g_DataFile.optionsIni);
        Option_ApplyIni(g_DataFile.optionsIni);
    }
    MM_FREE(iniPath);

    char* debugPath = DataFile_DebugInfoPath(path.c_str());
    size_t debugSize = 0;
    uint8_t* debugImage = LoadSave_FileExists(debugPath) ? LoadSave_LoadWholeFile(debugPath, &debugSize) : nullptr;
    MM_FREE(debugPath);
    if (debugImage != nullptr) {
        // DebugInfo_Load takes over the buffer only when it succeeds, so a refused one is freed
        // here. Bad debug information does not stop the game from loading.
        if (debugSize > 0xFFFFFFFFull || !DebugInfo_Load(debugImage, static_cast<uint32_t>(debugSize)))
            MM_FREE(debugImage);
    }

    g_VerboseConsole->Output("Reading File %s\n", path.c_str());
    size_t size = 0;
    uint8_t* image = fromSaveArea ? LoadSave_LoadFromSaveArea(name, &size)
                                  : LoadSave_LoadWholeFile(path.c_str(), &size);
    // Tested before the size is narrowed to 32 bits, where 4 GiB + 10 bytes would turn into 10.
    if (image != nullptr && size > 0xFFFFFFFFull) {
        g_DebugConsole->Output("Data file %s is larger than a data file can be\n", path.c_str());
        MM_FREE(image);
        image = nullptr;
    }
    if (image == nullptr) {
        g_DebugConsole->Output("FAILED to load File %s\n", path.c_str());
        g_DebugConsole->Output("Unable to find game!!: %s\n", name);
        return false;
    }
    g_VerboseConsole->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(size));
    DataFile_SetImage(image, static_cast<uint32_t>(size), true);
    // Only writes a log line. A byte-swapped container is noticed here too, but
    // DataFile_CheckContainer accepts FORM alone and refuses it later.
    if (size >= 4 && (DataFile_U32(image) == kForm || DataFile_U32(image) == kFormSwapped))
        g_VerboseConsole->Output("IFF wad found\n");
    File_OnDataFileRecognised();
    return true;
}

// The subsystems release first, while the image and the global object still exist; the image goes
// near the end. The registrations in s_tags stay, so another game can be loaded afterwards.
void DataFile_Free()
{
    for (const TagRecord& record : s_tags)
        if (record.handler.release != nullptr)
            record.handler.release();
    Option_Free();
    // Has to run before g_DataFile is overwritten below, since the only pointer to the debug image
    // is kept there.
    DebugInfo_Free();
    DataFile_FreeEngineChunks();
    FreeGlobalObject();
    Link_Free();
    DataFile_ForgetHeader();
    if (g_DataFile.ownsImage)
        MM_FREE(const_cast<uint8_t*>(g_DataFile.image));
    delete g_DataFile.optionsIni;
    g_DataFile = DataFileState{};
    VM_SetStringTable(nullptr, nullptr, 0);
}

// Forgets the earlier debug information even if the new file is then refused. On success
// g_DataFile owns `image`; on failure it stays with the caller.
bool DebugInfo_Load(const uint8_t* image, uint32_t size)
{
    DebugInfo_Free();
    if (!DataFile_CheckContainer(image, size, true)) {
        g_DebugConsole->Output("Debug information refused\n");
        return false;
    }
    // Filled locally and published only after the whole walk succeeds, so a damaged file never
    // leaves half a set of tables behind.
    DebugInfoTables tables = {};
    uint32_t offset = 8;
    DataFileChunk chunk;
    DataFileStep step;
    while ((step = DataFile_NextChunk(image, size, &offset, &chunk)) == DataFileStep::Chunk) {
        char tag[5];
        DataFile_TagText(chunk.tag, tag);
        g_VerboseConsole->Output("Process Chunk: %s   %d\n", tag, static_cast<int>(chunk.length));
        if (chunk.tag == DataFile_MakeTag("DBGI")) {
            if (!ReadCountedTable(chunk, 0, &tables.codeCount, &tables.codeTable, "code"))
                return false;
            // The block count follows the code table: 3 code entries put it at 4 + 4 * 3 = 16. The
            // sum cannot wrap, because the call above has shown that those entries fit in the
            // chunk.
            const uint32_t blocksAt = 4 + 4 * tables.codeCount;
            if (!ReadCountedTable(chunk, blocksAt, &tables.blockCount, &tables.blockTable, "block"))
                return false;
            for (uint32_t i = 0; i < tables.blockCount; ++i) {
                const uint32_t at = DataFile_U32(tables.blockTable + 4ull * i);
                // Checks only where a block begins, so whoever reads a block must check its
                // extent. Offset 0 passes and later means that there is no block.
                if (at >= size) {
                    g_DebugConsole->Output("Debug information is damaged: block %u at offset %u lies outside the "
                                           "file\n",
                                           i, at);
                    return false;
                }
            }
        } else if (chunk.tag == DataFile_MakeTag("SCPT")) {
            tables.scripts = chunk.body;
            tables.scriptsLength = chunk.length;
        } else if (chunk.tag == DataFile_MakeTag("INST")) {
            if (!ReadCountedTable(chunk, 0, &tables.instanceCount, &tables.instanceTable, "instance"))
                return false;
        }
    }
    if (step != DataFileStep::End)
        return false;
    s_debugInfo = tables;
    g_DataFile.debugInfo = image;
    g_DataFile.debugInfoSize = size;
    return true;
}

// Goes through two tables: the code index gives a block number, and that number gives an offset
// into the debug image. Null means no information, whether the index is out of range, the block
// number is, or the offset is 0.
const uint8_t* DebugInfo_FindCodeBlock(int codeIndex)
{
    if (g_DataFile.debugInfo == nullptr || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= s_debugInfo.codeCount)
        return nullptr;
    const uint32_t block = DataFile_U32(s_debugInfo.codeTable + 4ull * static_cast<uint32_t>(codeIndex));
    if (block >= s_debugInfo.blockCount)
        return nullptr;
    const uint32_t at = DataFile_U32(s_debugInfo.blockTable + 4ull * block);
    if (at == 0)
        return nullptr;
    return g_DataFile.debugInfo + at;
}

// The outputs are set only when both the line table and the source text check out. They point into
// the debug image, so they must not be used after DebugInfo_Free.
bool DebugInfo_GetLineInfo(int32_t codeIndex, CodeLineTable* table, const char** source)
{
    const uint8_t* block = DebugInfo_FindCodeBlock(codeIndex);
    const uint8_t* image = g_DataFile.debugInfo;
    const uint64_t size = g_DataFile.debugInfoSize;
    if (block == nullptr || s_debugInfo.scripts == nullptr)
        return false;
    // The line table: a word count and the pairs, all inside the file.
    const uint64_t at = static_cast<uint64_t>(block - image);
    if (at + 4 > size)
        return false;
    // Counts words, two to a pair, and an odd last word is ignored: 7 words give 3 pairs.
    const uint32_t words = DataFile_U32(block);
    if (at + 4 + 4ull * words > size)
        return false;
    // The source text: an offset by code index, to a text that ends inside the file.
    if (s_debugInfo.scriptsLength < 4)
        return false;
    const uint32_t count = DataFile_U32(s_debugInfo.scripts);
    // The stored count alone is not enough, as it could exceed the chunk. Index 2 needs 4 + 4 * 3
    // = 16 bytes, which is compared in 64 bits with the real length.
    if (codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= count ||
        4 + 4ull * (static_cast<uint32_t>(codeIndex) + 1) > s_debugInfo.scriptsLength)
        return false;
    const uint32_t textAt = DataFile_U32(s_debugInfo.scripts + 4 + 4ull * static_cast<uint32_t>(codeIndex));
    if (textAt == 0 || textAt >= size || std::memchr(image + textAt, 0, size - textAt) == nullptr)
        return false;
    table->pairs = block + 4;
    table->count = words / 2;
    *source = reinterpret_cast<const char*>(image + textAt);
    return true;
}

void DebugInfo_Free()
{
    // Comes before the free, because source texts handed out by DebugInfo_GetLineInfo point into
    // the buffer being released.
    CodeDebug_ForgetTexts();
    MM_FREE(const_cast<uint8_t*>(g_DataFile.debugInfo));
    g_DataFile.debugInfo = nullptr;
    g_DataFile.debugInfoSize = 0;
    s_debugInfo = {};
}
