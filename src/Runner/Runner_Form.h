#pragma once
// The data file: one FORM container read whole into memory at start-up and kept until shutdown.
// Chunk readers keep pointers into the image rather than copying.
//
// Container: "FORM", u32 length (length + 8 must equal the file size), then chunks from offset 8:
// a four-character tag, a u32 body length and the body. All numbers are little-endian. A string
// inside a body is a u32 file offset of zero-terminated UTF-8 text (0: no string); STRG entries
// point at a u32 length that precedes the text instead.
//
// Two passes walk the chunks: the header pre-scan (DataFile_ReadHeaderChunks) before the window
// exists, and the chunk pass (LoadGameData) that hands every chunk to its reader through the tag
// table. Every subsystem that owns a chunk registers its reader in the table
// (DataFile_RegisterChunkReader); a known tag without a registered reader is accepted and skipped
// with a line on the debug console.
//
// Every offset, length and count read from the file is checked before use. A file that fails a
// check is refused with a message on the debug console naming the fault; nothing crashes.

#include <cstddef>
#include <cstdint>

#include "Code/Code_Debug.h"

class IniFile;

// Tag as it is stored: the four characters in reading order, read as a little-endian u32.
constexpr uint32_t DataFile_MakeTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}
static_assert(DataFile_MakeTag("GEN8") == 0x384E4547u);

// The tag as printable text: characters outside ' '..'~' become '?'.
void DataFile_TagText(uint32_t tag, char out[5]);

inline uint32_t DataFile_U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t DataFile_I32(const uint8_t* p) { return static_cast<int32_t>(DataFile_U32(p)); }

struct DataFileChunk
{
    uint32_t tag;
    uint32_t length; // body length
    uint32_t offset; // file offset of the chunk's tag
    const uint8_t* body;
};

// True when the image is a FORM container whose length matches `size`. Otherwise false, with the
// reason on the debug console when `report` is set.
bool DataFile_CheckContainer(const uint8_t* image, size_t size, bool report);

enum class DataFileStep
{
    Chunk,   // *chunk filled, *offset moved past it
    End,     // the walk reached the end of the file
    Damaged, // the next chunk's header or body runs past the end of the file (reported)
};
// One step of the chunk walk; start with *offset = 8.
DataFileStep DataFile_NextChunk(const uint8_t* image, uint32_t size, uint32_t* offset, DataFileChunk* chunk);

// A string offset: true with *text null for 0, or pointing into the image when the offset lies
// inside the file and the text ends with a zero byte inside the file. False (reported with
// `what` naming the field) otherwise.
bool DataFile_ReadString(const uint8_t* image, uint32_t size, uint32_t offset, const char** text, const char* what);

// A chunk that lists its entries: u32 count, then count u32 entries (file offsets, 0: none).
// True with the count and the first entry when the list fits the body. False otherwise, reported
// as a damaged data file naming the chunk by `tag`.
bool DataFile_ReadEntryTable(const char* tag, const uint8_t* body, uint32_t length, uint32_t* count,
                             const uint8_t** table);

// A chunk reader: the body, its length and the whole image. False when the chunk is damaged (the
// reader reports why); the load then fails.
using DataFileChunkReader = bool (*)(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);

// What a subsystem plugs into a tag: its reader, and optionally what empties its tables before
// the chunk pass ("initialise everything") and what frees them at shutdown (DataFile_Free).
struct DataFileChunkHandler
{
    DataFileChunkReader read;
    void (*reset)();
    void (*release)();
};

// Registers the handler of a tag of the tag table (GEN8, STRG, OPTN and the skipped tags are
// this module's own and refuse). Null `read` removes a registration. False for a tag the table
// does not know.
bool DataFile_RegisterChunkReader(const char* tag, const DataFileChunkHandler& handler);
// The pre-scan's readers of "CODE" and "VARI" (the code table and the variable names).
bool DataFile_RegisterPreScanReader(const char* tag, DataFileChunkReader read);
// Registers every family of built-in functions; run by the pre-scan after the header is read.
void DataFile_SetBuiltinRegistration(void (*registerBuiltins)());
// What the loader hands to the areas above it, set by the registrar: after every chunk is read
// (before the compiled game binds), before the global object goes, and for "options.ini" beside
// the data file (null first, to forget the last game's settings, then the file when it exists).
struct DataFileLoadHooks
{
    void (*afterChunks)();
    void (*beforeGlobalsFreed)();
    void (*optionsIni)(const class IniFile* ini);
};
void DataFile_SetLoadHooks(const DataFileLoadHooks& hooks);
// Removes every registration (tests).
void DataFile_ClearRegistrations();
// True when the tag table knows `tag`.
bool DataFile_IsKnownTag(uint32_t tag);

// The loaded file.
struct DataFileState
{
    const uint8_t* image; // file base; every file offset is added to it
    uint32_t size;
    bool ownsImage;        // read by RunnerLoadGame (freed by DataFile_Free)
    const uint8_t* header; // GEN8 body inside the image
    uint32_t headerLength;
    uint8_t dataVersion;        // 0 when the file has no header
    bool newFormat;             // data version above 14
    uint32_t stringCount;       // STRG
    const uint8_t* stringTable; // count u32 file offsets
    const uint8_t* debugInfo;   // the debug-information file (owned)
    uint32_t debugInfoSize;
    IniFile* optionsIni; // "options.ini" beside the data file, kept open for the game
};
extern DataFileState g_DataFile;

// The header pre-scan: remembers the image, reads GEN8 (and runs the built-in registration),
// STRG, and hands CODE and VARI to their pre-scan readers. False, with a message, when the file
// is refused or a chunk is damaged.
bool DataFile_ReadHeaderChunks(const uint8_t* image, size_t size);
// The chunk pass over every chunk. False when the file is refused, a chunk is damaged or a tag
// is unknown (the walk goes on past unknown tags so that all are reported).
bool LoadGameData(const uint8_t* image, size_t size);
// Logs "LoadGameData()" and runs LoadGameData over the loaded image.
bool Runner_LoadGameData();

// Finds and reads the data file named by the command line (g_CommandLine.gameFile), with
// "options.ini" and the debug-information file beside it. False, with "Unable to find game!!: %s"
// on the debug console, when there is no readable file; the process entry then ends with exit
// code 1.
bool RunnerLoadGame();
// Adopts an image (tests, or a data file compiled into the program) as the loaded file. With
// `owned` the image is a memory-manager block that DataFile_Free frees.
void DataFile_SetImage(const uint8_t* image, uint32_t size, bool owned);

// The n-th string of the STRG table, with its byte length; null outside the table. Every entry was
// checked when the table was read.
const char* DataFile_GetString(uint32_t index, uint32_t* length);

// Shutdown: frees the tables of the registered readers, the image when owned, the debug
// information and "options.ini", and clears every pointer into the image.
void DataFile_Free();

// "options.ini" beside `gameFile`: everything after the last '/' (else '\') replaced by
// "/options.ini"; a name without a separator gives "options.ini". New text (MM_FREE).
char* DataFile_OptionsIniPath(const char* gameFile);
// `gameFile` with its extension (from the last '.' after the last separator) replaced by
// ".zvdebug", or with ".zvdebug" added. New text (MM_FREE).
char* DataFile_DebugInfoPath(const char* gameFile);

// The debug-information file: a FORM container whose "DBGI" chunk maps code indices to blocks
// (u32 code count, that many block indices, u32 block count, that many file offsets); a block is
// a line table (u32 word count, then {bytecode offset, source position} pairs). Its "SCPT" chunk
// holds the source texts by code index (u32 count, that many file offsets of zero-terminated
// texts, 0 for none); "INST" is kept too. `image` is a memory-manager block: when it is accepted
// it is kept and freed by DebugInfo_Free; a damaged one is refused (false), nothing is kept and
// the caller still owns it. The kept tables give the code blocks' source lines
// (DebugInfo_GetLineInfo, the code's line source).
bool DebugInfo_Load(const uint8_t* image, uint32_t size);
// The image address of that code's block, or null.
const uint8_t* DebugInfo_FindCodeBlock(int codeIndex);
// The block's line table and source text; false when either is missing or does not fit inside
// the file.
bool DebugInfo_GetLineInfo(int32_t codeIndex, CodeLineTable* table, const char** source);
void DebugInfo_Free();
