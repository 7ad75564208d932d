// The file built-ins (text and binary handles, whole files and folders, file-name text) and the
// ini built-ins.

#include "Code/Code_Library.h"
#include "Function/Function_File.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Base/IniFile.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Support/LoadSaveFOpen.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"

namespace {

inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }
inline void SetBool(RValue* result, bool b) { *result = RValue_MakeBool(b); }

// ---- State --------------------------------------------------------------------------------------

enum TextState : int32_t
{
    // Must stay 0: a value-initialised TextSlot is then a free one, which CloseTextSlot relies on.
    TEXT_FREE = 0,
    TEXT_READ = 1,
    TEXT_WRITE = 2
};

// One entry of the text handle table. The path is a copy the slot owns, and the state decides
// which built-ins accept the handle.
struct TextSlot
{
    char* path;
    LoadSave_FILE* stream;
    int32_t state;
};

// One entry of the binary handle table. The slot owns its copy of the path, which file_bin_rewrite
// needs to open the file again.
struct BinarySlot
{
    char* path;
    int32_t mode; // as the script gave it: 0 read, 1 write, 2 read and write, others neither
    LoadSave_FILE* stream;
    int32_t open;
};

// The one file search a game can have running. file_find_first fills the names in one go and
// file_find_next walks them by index.
struct FileSearch
{
    bool active = false;
    std::vector<std::string> names;
    size_t next = 0;
};

// Entry 0 of both handle tables is never handed out, so 0 can stand for "no slot". Text and binary
// handles are counted apart, and the same number can be open in both.
TextSlot s_textFiles[kFileSlotCount];
BinarySlot s_binaryFiles[kFileSlotCount];
FileSearch s_search;
// The single open ini document, owned here. The opens replace it and CloseIni deletes it, so at
// most one exists at a time.
IniFile* s_ini = nullptr;

constexpr char kTooManyFiles[] = "Cannot open another file (maximum exceeded).";

inline bool IsHandle(int32_t handle) { return handle >= 1 && handle < kFileSlotCount; }

// A handle argument; anything that is not a whole number inside the table gives 0 (no slot).
int32_t HandleArg(const RValue* args, int index)
{
    const double x = Arg_ToReal(args, index);
    // The negated test also turns NaN into 0. The range is checked before the cast, which drops a
    // fraction, so 2.7 names slot 2.
    if (!(x >= 1.0 && x < static_cast<double>(kFileSlotCount)))
        return 0;
    return static_cast<int32_t>(x);
}

// Assigning an empty slot after the release clears the stale pointers and sets the state to
// TEXT_FREE, so FreeTextSlot can hand the entry out again.
void CloseTextSlot(TextSlot& slot)
{
    LoadSave_FClose(slot.stream);
    MM_FREE(slot.path);
    slot = TextSlot{};
}

void CloseBinarySlot(BinarySlot& slot)
{
    LoadSave_FClose(slot.stream);
    MM_FREE(slot.path);
    slot = BinarySlot{};
}

// Also used when no search runs. Shrinking asks for the list's memory back, as a large folder can
// leave many names behind.
void EndSearch()
{
    s_search.active = false;
    s_search.names.clear();
    s_search.names.shrink_to_fit();
    s_search.next = 0;
}

// Looks at each field of a slot, not just its state, so that anything still held by a partly
// filled entry is released as well.
void CloseAllFiles()
{
    for (TextSlot& slot : s_textFiles)
        if (slot.state != TEXT_FREE || slot.stream != nullptr || slot.path != nullptr)
            CloseTextSlot(slot);
    for (BinarySlot& slot : s_binaryFiles)
        if (slot.open != 0 || slot.stream != nullptr || slot.path != nullptr)
            CloseBinarySlot(slot);
    EndSearch();
}

// ---- Paths --------------------------------------------------------------------------------------

// Where a script's name is read from: the save area when the file is there, else the game's
// folder (or a granted read location) when it is there; empty when neither holds it.
std::string ReadPath(const char* name)
{
    std::string path;
    if (name == nullptr || name[0] == '\0')
        return path;
    LoadSave_ResolveSaveArea(path, name);
    if (!path.empty() && LoadSave_FileExists(path.c_str()))
        return path;
    LoadSave_ResolveProgramDir(path, name);
    if (!path.empty() && LoadSave_FileExists(path.c_str()))
        return path;
    // The string still holds the game folder's candidate at this point. Callers take an empty path
    // as "not found", so it has to be cleared.
    path.clear();
    return path;
}

// Where a script's name is written: inside the save area; empty when the name is refused
// (reported on the debug console by the mapping).
std::string WritePath(const char* name)
{
    // Unlike ReadPath this does not ask whether the file exists, so the path can name a file or
    // folder still to be created.
    std::string path;
    if (name != nullptr)
        LoadSave_ResolveSaveArea(path, name);
    return path;
}

// True only for a file present in the save area itself. Delete and rename ask this first, so a
// file found just in the game's folder is left alone.
bool InSaveArea(const char* name)
{
    std::string path;
    if (name == nullptr || name[0] == '\0')
        return false;
    LoadSave_ResolveSaveArea(path, name);
    return !path.empty() && LoadSave_FileExists(path.c_str());
}

void SetStringFromStd(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

// Takes over the text: it is freed here once the result is set, so the caller must not use or free
// it afterwards. Null gives the empty text.
void SetStringOwned(RValue* result, char* text)
{
    RValue_SetString(result, text != nullptr ? text : "");
    MM_FREE(text);
}

// ---- Text files ---------------------------------------------------------------------------------

int32_t FreeTextSlot()
{
    // The lowest free entry wins, so a closed handle's number is soon given out again. The search
    // starts at 1, and 0 means the table is full.
    for (int32_t i = 1; i < kFileSlotCount; ++i)
        if (s_textFiles[i].state == TEXT_FREE)
            return i;
    return 0;
}

// Takes slot `index` for an open stream.
void TakeTextSlot(RValue* result, int32_t index, const char* path, LoadSave_FILE* stream, TextState state)
{
    // The slot needs its own copy because the caller's path ends with the caller. If the copy
    // fails, the stream is closed and the result keeps the -1 set before the call.
    char* copy = File_CopyText(path);
    if (copy == nullptr) {
        LoadSave_FClose(stream);
        return;
    }
    s_textFiles[index] = TextSlot{copy, stream, state};
    SetReal(result, index);
}

void ReportOpenFailure(const char* what) { g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", what); }

enum class TextOpen
{
    Read,
    Write,
    Append
};

// The opens of a named text file. Reading takes the name where ReadPath finds it; writing
// and appending go to the save area, appending keeping the old contents and writing at their end.
void OpenNamedText(RValue* result, int32_t argc, RValue* args, TextOpen how)
{
    // Set first, so that the early returns below leave the script with the failure handle -1.
    SetReal(result, -1.0);
    LIBRARY_NEED(1);
    // The slot is found before any file is touched; with a full table nothing gets created or
    // emptied.
    const int32_t index = FreeTextSlot();
    if (index == 0) {
        Runtime_ReportError("%s", kTooManyFiles);
        return;
    }
    const char* name = Arg_ToString(args, 0);
    const bool reading = how == TextOpen::Read;
    const bool append = how == TextOpen::Append;
    const std::string path = reading ? ReadPath(name) : WritePath(name);
    // For reading this means that neither area holds the file, for writing that the name was
    // refused.
    if (path.empty()) {
        ReportOpenFailure(name);
        return;
    }
    if (append && !LoadSave_FileExists(path.c_str())) {
        // A file of the game's folder is carried into the save area first, then appended to there.
        std::string source;
        // Only reached when the save area has no such file yet. When the game's folder has none
        // either, nothing is copied and the "a+" open below starts a new file.
        LoadSave_ResolveProgramDir(source, name);
        size_t size = 0;
        uint8_t* bytes = source.empty() ? nullptr : LoadSave_LoadWholeFile(source.c_str(), &size);
        if (bytes != nullptr) {
            const bool copied = LoadSave_WriteWholeFile(path.c_str(), bytes, size);
            MM_FREE(bytes);
            if (!copied) {
                // Appending to nothing would write a file that lacks the old lines.
                ReportOpenFailure(path.c_str());
                return;
            }
        }
    }
    // The open can create the file but not the folders above it, so a name such as "a/b.txt" needs
    // its folder made first.
    if (!reading)
        Directory_CreateForFile(path.c_str());
    // "w" empties a file that is already there, while "a+" keeps it and puts each write at its
    // end.
    LoadSave_FILE* stream = LoadSave_FOpen(path.c_str(), reading ? "rt" : append ? "a+" : "w");
    if (stream == nullptr) {
        ReportOpenFailure(path.c_str());
        return;
    }
    // A file opened for appending counts as TEXT_WRITE, so the reading built-ins refuse its handle
    // although the stream mode would allow reads.
    TakeTextSlot(result, index, path.c_str(), stream, reading ? TEXT_READ : TEXT_WRITE);
}

LIBRARY_BUILTIN(F_FileTextOpenRead) { OpenNamedText(result, argc, args, TextOpen::Read); }

LIBRARY_BUILTIN(F_FileTextOpenWrite) { OpenNamedText(result, argc, args, TextOpen::Write); }

LIBRARY_BUILTIN(F_FileTextOpenAppend) { OpenNamedText(result, argc, args, TextOpen::Append); }

LIBRARY_BUILTIN(F_FileTextOpenFromString)
{
    SetReal(result, -1.0);
    // The argument is the content to read, not a name. Its kind is checked directly, so a number
    // is refused instead of being turned into text.
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        g_DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int32_t index = FreeTextSlot();
    if (index == 0) {
        Runtime_ReportError("%s", kTooManyFiles);
        return;
    }
    const StringRecord* record = args[0].str;
    const char* text = record != nullptr && record->text != nullptr ? record->text : "";
    // The length comes from the string record, not from a search for the ending zero. A string
    // without a record or text opens as an empty file.
    const size_t length = record != nullptr && record->text != nullptr ? record->length : 0;
    LoadSave_FILE* stream = LoadSave_FOpenMemory(text, length);
    if (stream == nullptr)
        return;
    // The name only fills the slot's path; no file is opened by it. From here on the handle reads
    // and closes like that of a file on disk.
    TakeTextSlot(result, index, "FileFromString", stream, TEXT_READ);
}

// A number outside the table is reported, while closing a valid number whose slot is already free
// does nothing.
LIBRARY_BUILTIN(F_FileTextClose)
{
    (void)result;
    LIBRARY_NEED(1);
    const int32_t handle = HandleArg(args, 0);
    if (!IsHandle(handle)) {
        Runtime_ReportError("Trying to close text file that has not been opened.");
        return;
    }
    if (s_textFiles[handle].state != TEXT_FREE)
        CloseTextSlot(s_textFiles[handle]);
}

// The stream of the handle in the first argument when it is open in `state`, or null after
// reporting `message`.
LoadSave_FILE* TextStream(int32_t argc, const RValue* args, int32_t needed, TextState state, const char* message)
{
    if (!Builtin_HasArguments(argc, needed))
        return nullptr;
    // The state must match exactly, so a handle opened for writing is refused for reading and the
    // other way round. A free slot matches neither.
    const int32_t handle = HandleArg(args, 0);
    if (!IsHandle(handle) || s_textFiles[handle].state != state) {
        Runtime_ReportError("%s", message);
        return nullptr;
    }
    return s_textFiles[handle].stream;
}

LoadSave_FILE* ReadingStream(int32_t argc, const RValue* args)
{
    return TextStream(argc, args, 1, TEXT_READ, "File is not opened for reading.");
}

LoadSave_FILE* WritingStream(int32_t argc, const RValue* args, int32_t needed)
{
    return TextStream(argc, args, needed, TEXT_WRITE, "File not opened for writing.");
}

LIBRARY_BUILTIN(F_FileTextReadString)
{
    LoadSave_FILE* stream = ReadingStream(argc, args);
    if (stream == nullptr) {
        RValue_SetString(result, "");
        return;
    }
    // Up to the line end, which stays unread; 0xFF bytes are dropped.
    std::string line;
    // With "ab\ncd" the first call gives "ab" and a second one gives the empty text, because the
    // line end is still ahead. file_text_readln has to be called to get to "cd".
    while (!LoadSave_FEoln(stream)) {
        const int c = LoadSave_FGetc(stream);
        if (c != 0xFF)
            line.push_back(static_cast<char>(c));
    }
    SetStringFromStd(result, line);
}

LIBRARY_BUILTIN(F_FileTextReadln)
{
    LoadSave_FILE* stream = ReadingStream(argc, args);
    if (stream == nullptr) {
        RValue_SetString(result, "");
        return;
    }
    // The rest of the line with its line end.
    std::string line;
    // Unlike file_text_read_string this takes the line end too. After that built-in has read "ab"
    // from "ab\ncd", this one gives just "\n" and leaves the stream at "cd".
    while (!LoadSave_FEof(stream)) {
        const int c = LoadSave_FGetc(stream);
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    SetStringFromStd(result, line);
}

LIBRARY_BUILTIN(F_FileTextReadReal)
{
    SetReal(result, 0.0);
    LoadSave_FILE* stream = ReadingStream(argc, args);
    if (stream == nullptr)
        return;
    // Starts at 0 so that the result is defined even if the read stores no number.
    double x = 0.0;
    LoadSave_FReadReal(stream, &x);
    SetReal(result, x);
}

// A handle that is not open for reading is reported and gives 0, the same value as "not at the
// end".
LIBRARY_BUILTIN(F_FileTextEof)
{
    SetReal(result, 0.0);
    LoadSave_FILE* stream = ReadingStream(argc, args);
    if (stream != nullptr)
        SetReal(result, LoadSave_FEof(stream) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_FileTextEoln)
{
    SetReal(result, 0.0);
    LoadSave_FILE* stream = ReadingStream(argc, args);
    if (stream != nullptr)
        SetReal(result, LoadSave_FEoln(stream) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_FileTextWriteString)
{
    (void)result;
    // The count of 2 makes sure the text argument exists before it is read below.
    LoadSave_FILE* stream = WritingStream(argc, args, 2);
    if (stream != nullptr)
        LoadSave_FWriteText(stream, Arg_ToString(args, 1));
}

LIBRARY_BUILTIN(F_FileTextWriteReal)
{
    (void)result;
    LoadSave_FILE* stream = WritingStream(argc, args, 2);
    if (stream == nullptr)
        return;
    char text[64];
    // %g keeps six significant digits: 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The space at the end parts the number from whatever is written next.
    std::snprintf(text, sizeof text, "%g ", Arg_ToReal(args, 1));
    LoadSave_FWriteText(stream, text);
}

// The only text built-in that adds a line end by itself; file_text_write_string and
// file_text_write_real leave the line open.
LIBRARY_BUILTIN(F_FileTextWriteln)
{
    (void)result;
    LoadSave_FILE* stream = WritingStream(argc, args, 1);
    if (stream != nullptr)
        LoadSave_FWriteText(stream, "\n");
}

// ---- Binary files -------------------------------------------------------------------------------

enum BinaryMode : int32_t
{
    BIN_READ = 0,
    BIN_WRITE = 1,
    BIN_READWRITE = 2
};

LIBRARY_BUILTIN(F_FileBinOpen)
{
    SetReal(result, -1.0);
    LIBRARY_NEED(2);
    int32_t index = 0;
    // Stops at the first entry that is not open; the index left at 0 means that all are taken.
    for (int32_t i = 1; i < kFileSlotCount && index == 0; ++i)
        if (s_binaryFiles[i].open != 1)
            index = i;
    if (index == 0) {
        Runtime_ReportError("%s", kTooManyFiles);
        return;
    }
    BinarySlot& slot = s_binaryFiles[index];
    // A slot that is not open may still hold a path or stream, which would be lost when the entry
    // is overwritten below.
    if (slot.stream != nullptr || slot.path != nullptr)
        CloseBinarySlot(slot);

    const char* name = Arg_ToString(args, 0);
    const int32_t mode = Arg_ToInt32(args, 1);
    // A file that exists is opened where it is found. A name that neither area holds falls back to
    // the save area, where a writing mode can create it.
    std::string path = ReadPath(name);
    if (path.empty())
        path = WritePath(name);
    const char* streamMode = mode == BIN_READ ? "rb" : mode == BIN_WRITE ? "wb" : "rw";
    LoadSave_FILE* stream = nullptr;
    if (!path.empty()) {
        if (mode != BIN_READ)
            Directory_CreateForFile(path.c_str());
        stream = LoadSave_FOpen(path.c_str(), streamMode);
    }
    // A null copy stands for each way to fail: a refused name, an open that failed or no memory
    // for the path. One branch therefore handles them all, and the result stays -1.
    char* copy = stream != nullptr ? File_CopyText(path) : nullptr;
    if (copy == nullptr) {
        LoadSave_FClose(stream);
        g_DebugConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    slot = BinarySlot{copy, mode, stream, 1};
    SetReal(result, index);
}

// The slot of an open binary handle, or null after reporting `message`.
BinarySlot* OpenBinarySlot(int32_t argc, const RValue* args, int32_t needed, const char* message)
{
    // Checks the argument count, the handle's range and that it is open. The mode is left to the
    // byte built-ins, since position, size and seek work in any mode.
    if (!Builtin_HasArguments(argc, needed))
        return nullptr;
    const int32_t handle = HandleArg(args, 0);
    if (!IsHandle(handle) || s_binaryFiles[handle].open != 1) {
        Runtime_ReportError("%s", message);
        return nullptr;
    }
    return &s_binaryFiles[handle];
}

constexpr char kNotOpened[] = "File is not opened.";

LIBRARY_BUILTIN(F_FileBinRewrite)
{
    (void)result;
    BinarySlot* slot = OpenBinarySlot(argc, args, 1, "Trying to rewrite unopened file.");
    if (slot == nullptr)
        return;
    // The old stream is closed before the same path is opened again, this time emptied. The mode
    // becomes BIN_WRITE, so file_bin_read_byte refuses the handle from then on, even if it was
    // opened for reading.
    LoadSave_FClose(slot->stream);
    slot->stream = LoadSave_FOpen(slot->path, "wb+");
    slot->mode = BIN_WRITE;
}

LIBRARY_BUILTIN(F_FileBinClose)
{
    (void)result;
    BinarySlot* slot = OpenBinarySlot(argc, args, 1, "Trying to close unopened file.");
    if (slot != nullptr)
        CloseBinarySlot(*slot);
}

LIBRARY_BUILTIN(F_FileBinPosition)
{
    SetReal(result, 0.0);
    BinarySlot* slot = OpenBinarySlot(argc, args, 1, kNotOpened);
    if (slot != nullptr)
        SetReal(result, static_cast<double>(LoadSave_FTell(slot->stream)));
}

LIBRARY_BUILTIN(F_FileBinSize)
{
    SetReal(result, 0.0);
    BinarySlot* slot = OpenBinarySlot(argc, args, 1, kNotOpened);
    if (slot == nullptr)
        return;
    // The size is the position the seek to the end gives back. The old position is kept and
    // restored, so asking for the size does not disturb the script's next read or write.
    const int64_t position = LoadSave_FTell(slot->stream);
    const int64_t size = LoadSave_FSeek(slot->stream, 0, SEEK_END);
    LoadSave_FSeek(slot->stream, position, SEEK_SET);
    SetReal(result, static_cast<double>(size));
}

LIBRARY_BUILTIN(F_FileBinSeek)
{
    (void)result;
    BinarySlot* slot = OpenBinarySlot(argc, args, 2, kNotOpened);
    // The offset counts from the start of the file and is taken in 64 bits, so places past 2 GB
    // can be reached.
    if (slot != nullptr)
        LoadSave_FSeek(slot->stream, Arg_ToInt64(args, 1), SEEK_SET);
}

LIBRARY_BUILTIN(F_FileBinReadByte)
{
    SetReal(result, 0.0);
    BinarySlot* slot = OpenBinarySlot(argc, args, 1, kNotOpened);
    if (slot == nullptr)
        return;
    // A handle in a mode without reading is treated like the end of the file: nothing is read, the
    // error is reported and the result stays 0. A real zero byte gives 0 without a report.
    const int c = (slot->mode == BIN_READ || slot->mode == BIN_READWRITE) ? LoadSave_FGetc(slot->stream) : EOF;
    if (c == EOF) {
        Runtime_ReportError("Error reading byte.");
        return;
    }
    SetReal(result, c);
}

LIBRARY_BUILTIN(F_FileBinWriteByte)
{
    (void)result;
    BinarySlot* slot = OpenBinarySlot(argc, args, 2, kNotOpened);
    // A handle in a mode without writing is passed over silently, unlike in file_bin_read_byte,
    // which reports it.
    if (slot == nullptr || (slot->mode != BIN_WRITE && slot->mode != BIN_READWRITE))
        return;
    // Only the low eight bits are written: 256 becomes 0 and -1 becomes 255.
    const auto byte = static_cast<uint8_t>(Arg_ToInt32(args, 1) & 0xFF);
    LoadSave_FWrite(&byte, 1, 1, slot->stream);
}

// ---- Whole files and folders --------------------------------------------------------------------

LIBRARY_BUILTIN(F_FileExists)
{
    SetBool(result, false);
    LIBRARY_NEED(1);
    // ReadPath gives a path only for a file that exists, so a non-empty answer means that one of
    // the two areas holds it.
    SetBool(result, !ReadPath(Arg_ToString(args, 0)).empty());
}

LIBRARY_BUILTIN(F_FileDelete)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    // Only the save area is ever touched; the game's own files stay.
    const char* name = Arg_ToString(args, 0);
    // When the save area has no such file, the 0 set above stands and nothing is deleted.
    if (InSaveArea(name))
        SetBool(result, LoadSave_DeleteFile(name));
}

LIBRARY_BUILTIN(F_FileRename)
{
    LIBRARY_NEED(2);
    const char* from = Arg_ToString(args, 0);
    const char* to = Arg_ToString(args, 1);
    if (!InSaveArea(from))
        return;
    // Both names are mapped into the save area, so a rename cannot bring in a file that only the
    // game's folder has.
    const std::string fromPath = WritePath(from);
    const std::string toPath = WritePath(to);
    // An existing file is never replaced by a rename: its contents would be lost.
    const bool ok = !fromPath.empty() && !toPath.empty() && !File_Exists(toPath.c_str()) &&
                    !File_DirectoryExists(toPath.c_str()) && std::rename(fromPath.c_str(), toPath.c_str()) == 0;
    SetBool(result, ok);
}

LIBRARY_BUILTIN(F_FileCopy)
{
    // The result is 0 for a finished copy and -1 for a failed one, so scripts must not read it as
    // true or false.
    SetReal(result, -1.0);
    LIBRARY_NEED(2);
    const char* source = Arg_ToString(args, 0);
    const std::string sourcePath = ReadPath(source);
    const std::string destinationPath = WritePath(Arg_ToString(args, 1));

    size_t size = 0;
    // The source is read whole before the destination is written, which is why both names may mean
    // the same file. The copy needs memory for the full size.
    uint8_t* bytes = sourcePath.empty() ? nullptr : LoadSave_LoadWholeFile(sourcePath.c_str(), &size);
    // Second try, with the name as the script gave it, for a file ReadPath did not find or that
    // could not be loaded from there.
    if (bytes == nullptr)
        bytes = LoadSave_LoadFromProgramDir(source, &size);
    if (bytes == nullptr) {
        g_DebugConsole->Output("Unable to open source file %s\n", source);
        return;
    }
    // The copy replaces the destination in one step (also a copy onto itself keeps its bytes).
    const bool written = !destinationPath.empty() && LoadSave_WriteWholeFile(destinationPath.c_str(), bytes, size);
    // Freed before the outcome is looked at, so that the failure branch does not leak the bytes.
    MM_FREE(bytes);
    if (!written) {
        g_DebugConsole->Output("Unable to open destination file %s\n",
                               destinationPath.empty() ? Arg_ToString(args, 1) : destinationPath.c_str());
        return;
    }
    SetReal(result, 0.0);
}

LIBRARY_BUILTIN(F_DirectoryCreate)
{
    SetBool(result, false);
    LIBRARY_NEED(1);
    const std::string path = WritePath(Arg_ToString(args, 0));
    // The whole chain of folders is asked for, so "a/b/c" does not need "a" to exist. A refused
    // name gives false.
    SetBool(result, !path.empty() && File_CreateDirectoryTree(path.c_str()));
}

LIBRARY_BUILTIN(F_DirectoryDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    const std::string path = WritePath(Arg_ToString(args, 0));
    if (path.empty() || !File_DirectoryExists(path.c_str()))
        return;
    // A path let through as it stands (sandbox off, a granted folder) could hold the game itself
    // or the whole file system; such a folder is never emptied.
    const std::string normal = Path_Normalise(path);
    const std::string gameFolder = Path_Normalise(Win32_GetGameFolder());
    // Asks whether the game's folder lies under the one to delete: with the game in /opt/game,
    // destroying /opt is refused.
    if (normal == "/" || (!gameFolder.empty() && Path_IsUnder(gameFolder, normal))) {
        g_DebugConsole->Output("Error! not allowing directory_destroy of '%s'.\n", normal.c_str());
        return;
    }
    File_DeleteDirectoryTree(path.c_str());
}

LIBRARY_BUILTIN(F_DirectoryExists)
{
    SetBool(result, false);
    LIBRARY_NEED(1);
    const char* name = Arg_ToString(args, 0);
    if (name[0] == '\0')
        return; // would name the game's folder itself
    // The save area is asked first and the game's folder only when it has no such folder, the same
    // order ReadPath uses for files.
    std::string path = WritePath(name);
    if (!path.empty() && File_DirectoryExists(path.c_str())) {
        SetBool(result, true);
        return;
    }
    // The path counts only when the mapping reports Mapped; for other outcomes the result stays
    // false.
    if (LoadSave_ResolveProgramDir(path, name) == FileMapResult::Mapped && !path.empty())
        SetBool(result, File_DirectoryExists(path.c_str()));
}

LIBRARY_BUILTIN(F_FileFindFirst)
{
    // Comes before the argument check, so even a call that fails ends the search that was running.
    EndSearch();
    if (!Builtin_HasArguments(argc, 2)) {
        RValue_SetString(result, "");
        return;
    }
    const char* mask = Arg_ToString(args, 0);
    const int32_t attributes = Arg_ToInt32(args, 1);
    std::string saveMask;
    std::string gameMask;
    // An empty mask is not mapped and both search masks stay empty.
    if (mask[0] != '\0') {
        LoadSave_ResolveSaveArea(saveMask, mask);
        LoadSave_ResolveProgramDir(gameMask, mask);
    }
    // The full list is gathered here, from both areas. Files created or deleted while the script
    // walks it do not change what file_find_next returns.
    File_FindFirst(s_search.names, saveMask.c_str(), gameMask.c_str(), attributes);
    if (s_search.names.empty()) {
        RValue_SetString(result, "");
        return;
    }
    s_search.active = true;
    // Name 0 is returned by this call, so file_find_next goes on with name 1.
    s_search.next = 1;
    SetStringFromStd(result, s_search.names[0]);
}

LIBRARY_BUILTIN(F_FileFindNext)
{
    (void)argc, (void)args;
    // Past the last name the index stays put and each further call gives the empty text, until
    // file_find_first starts anew.
    if (s_search.active && s_search.next < s_search.names.size())
        SetStringFromStd(result, s_search.names[s_search.next++]);
    else
        RValue_SetString(result, "");
}

LIBRARY_BUILTIN(F_FileFindClose)
{
    (void)result, (void)argc, (void)args;
    EndSearch();
}

LIBRARY_BUILTIN(F_FileAttributes)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    const std::string path = ReadPath(Arg_ToString(args, 0));
    // Only the bits in FILE_ATTR_MASK reach the script. A file that is not found gives 0, as does
    // one with none of those bits set.
    if (!path.empty())
        SetReal(result, File_GetAttributes(path.c_str()) & FILE_ATTR_MASK);
}

// ---- File names ---------------------------------------------------------------------------------

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// With too few arguments the text is null, which SetStringOwned turns into the empty text; the
// extension and drive built-ins work the same way.
LIBRARY_BUILTIN(F_FilenameName)
{
    SetStringOwned(result, Builtin_HasArguments(argc, 1) ? Path_GetFileName(Arg_ToString(args, 0)) : nullptr);
}

LIBRARY_BUILTIN(F_FilenameExt)
{
    SetStringOwned(result, Builtin_HasArguments(argc, 1) ? Path_GetExtension(Arg_ToString(args, 0)) : nullptr);
}

LIBRARY_BUILTIN(F_FilenameDrive)
{
    SetStringOwned(result, Builtin_HasArguments(argc, 1) ? Path_GetDrive(Arg_ToString(args, 0)) : nullptr);
}

// No text at all: no argument, undefined, null, or a string without text.
bool MissingText(int32_t argc, const RValue* args)
{
    // A number does not count as missing; it goes on to be turned into text by the callers.
    if (argc < 1)
        return true;
    const RValueKind kind = args[0].Kind();
    return kind == VALUE_UNDEFINED || kind == VALUE_NULL ||
           (kind == VALUE_STRING && RValue_GetStringText(&args[0]) == nullptr);
}

// The folder part of a name; a bare name is looked up in the file areas and the folder of the
// file found is taken (the empty text when none holds it).
std::string FolderOf(const char* name, bool keepSeparator)
{
    char* part = Path_GetDirectory(name, keepSeparator);
    std::string folder = part != nullptr ? part : "";
    MM_FREE(part);
    // A name that has a folder part is answered from its text alone, whether or not such a file
    // exists. Only a bare name leads to the lookup on disk.
    if (!folder.empty())
        return folder;
    const std::string path = ReadPath(name);
    if (path.empty())
        return folder;
    // Here the path comes from the lookup, so the folder is that of the resolved file and not one
    // the script wrote.
    part = Path_GetDirectory(path.c_str(), keepSeparator);
    folder = part != nullptr ? part : "";
    MM_FREE(part);
    return folder;
}

LIBRARY_BUILTIN(F_FilenameDir)
{
    if (MissingText(argc, args)) {
        Runtime_ReportError("null string passed to filename_dir");
        RValue_SetString(result, "");
        return;
    }
    std::string folder = FolderOf(Arg_ToString(args, 0), false);
    // Drops one separator at the end, so "a/" becomes "a". The size test keeps "/" whole, since
    // the root without it would be the empty text.
    if (folder.size() >= 2 && IsSeparator(folder.back()))
        folder.pop_back();
    SetStringFromStd(result, folder);
}

LIBRARY_BUILTIN(F_FilenamePath)
{
    if (MissingText(argc, args)) {
        Runtime_ReportError("null string passed to filename_path");
        RValue_SetString(result, "");
        return;
    }
    std::string folder = FolderOf(Arg_ToString(args, 0), true);
    // Makes sure that a file name can be put straight behind the result: "saves" becomes "saves/".
    // An empty folder stays empty, because "/" would mean the root.
    if (!folder.empty() && !IsSeparator(folder.back()))
        folder.push_back('/');
    SetStringFromStd(result, folder);
}

LIBRARY_BUILTIN(F_FilenameChangeExt)
{
    if (!Builtin_HasArguments(argc, 2)) {
        RValue_SetString(result, "");
        return;
    }
    const std::string name = Arg_ToString(args, 0);
    const char* ext = Arg_ToString(args, 1);
    const size_t dot = name.find_last_of('.');
    std::string changed;
    // The old dot goes with the old extension, so "save.old.dat" with ".txt" gives "save.old.txt",
    // and an empty extension just strips it. Only a name without any dot gets one added: "save"
    // with "txt" gives "save.txt".
    if (dot != std::string::npos)
        changed = name.substr(0, dot) + ext;
    else if (ext[0] == '\0' || ext[0] == '.')
        changed = name + ext;
    else
        changed = name + "." + ext;
    SetStringFromStd(result, changed);
}

// ---- Ini files ----------------------------------------------------------------------------------

// Saves the open document when it changed and frees it; its text (caller frees), or null when
// none was open.
char* CloseIni()
{
    if (s_ini == nullptr)
        return nullptr;
    // The text has to be taken before the document is deleted. The pointer is then cleared, so
    // later ini calls report that nothing is open.
    char* text = s_ini->Serialise();
    delete s_ini;
    s_ini = nullptr;
    // A document without text gives an empty copy, so that null can stand for "none was open".
    return text != nullptr ? text : File_CopyText("");
}

locale_t NumericLocale()
{
    // Made once, at the first use, and kept for the rest of the run. The "C" locale fixes the
    // decimal point as '.', so ini files read the same under any system language.
    static const locale_t s_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

constexpr char kUndefinedRead[] = "Trying to read from undefined INI file";
constexpr char kUndefinedWrite[] = "Trying to write to undefined INI file";
constexpr char kUndefinedChange[] = "Trying to change undefined INI file";

// The open document, or null after reporting `message`.
IniFile* OpenIni(const char* message)
{
    // Only reports; the caller still has to test for null before using the document.
    if (s_ini == nullptr)
        Runtime_ReportError("%s", message);
    return s_ini;
}

LIBRARY_BUILTIN(F_IniOpen)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Ini_Open(Arg_ToString(args, 0));
}

LIBRARY_BUILTIN(F_IniOpenFromString)
{
    (void)result;
    // A missing text is not an error here and opens an empty document.
    const char* text = MissingText(argc, args) ? "" : Arg_ToString(args, 0);
    // The document open before is closed first, and the text it returns is not needed, so it is
    // freed at once.
    MM_FREE(CloseIni());
    s_ini = new IniFile();
    s_ini->OpenFromString(text);
}

LIBRARY_BUILTIN(F_IniClose)
{
    (void)argc, (void)args;
    // The result is the document's text, which lets a script keep what it built after
    // ini_open_from_string. The copy is this function's to free.
    char* text = CloseIni();
    RValue_SetString(result, text);
    MM_FREE(text);
}

LIBRARY_BUILTIN(F_IniReadString)
{
    if (!Builtin_HasArguments(argc, 3)) {
        RValue_SetString(result, "");
        return;
    }
    const IniFile* ini = OpenIni(kUndefinedRead);
    // With no document open the error is reported and the default is still returned, just as for a
    // key that does not exist.
    const IniEntry* entry = ini != nullptr ? ini->FindKey(Arg_ToString(args, 0), Arg_ToString(args, 1)) : nullptr;
    if (entry != nullptr) {
        RValue_SetString(result, entry->value);
        return;
    }
    // The default as values print: whole numbers without decimals, others with two.
    size_t capacity = 32;
    // A starting size only: the print call below gets the addresses of both the buffer and its
    // capacity, so it can replace the block with a larger one.
    char* buffer = static_cast<char*>(MM_ALLOC(capacity, false));
    if (buffer == nullptr) {
        RValue_SetString(result, "");
        return;
    }
    buffer[0] = '\0';
    struct FreeBuffer
    {
        // A reference to the buffer variable and not a copy of the pointer, so the block freed is
        // the one in use at the end, even if printing has replaced the first.
        char*& block;
        ~FreeBuffer() { MM_FREE(block); } // also when printing the value raises
    } freeBuffer{buffer};
    char* cursor = buffer;
    RValue_AppendAsText(&cursor, &buffer, &capacity, &args[2]);
    RValue_SetString(result, buffer);
}

LIBRARY_BUILTIN(F_IniReadReal)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(3);
    const char* section = Arg_ToString(args, 0);
    const char* key = Arg_ToString(args, 1);
    // The default is turned into a number before the lookup, so it must be a value Arg_ToReal can
    // take even when the key exists.
    SetReal(result, Ini_ReadReal(section, key, Arg_ToReal(args, 2)));
}

LIBRARY_BUILTIN(F_IniWriteString)
{
    (void)result;
    LIBRARY_NEED(3);
    IniFile* ini = OpenIni(kUndefinedWrite);
    if (ini == nullptr)
        return;
    // Read only once a document is known to be open; without one the arguments are not looked at.
    const char* section = Arg_ToString(args, 0);
    const char* key = Arg_ToString(args, 1);
    ini->WriteString(section, key, Arg_ToString(args, 2));
}

LIBRARY_BUILTIN(F_IniWriteReal)
{
    (void)result;
    LIBRARY_NEED(3);
    const char* section = Arg_ToString(args, 0);
    const char* key = Arg_ToString(args, 1);
    Ini_WriteReal(section, key, Arg_ToReal(args, 2));
}

LIBRARY_BUILTIN(F_IniKeyExists)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(2);
    // With no document open this reports the error and gives 0, the same result as for an absent
    // key.
    if (const IniFile* ini = OpenIni(kUndefinedRead))
        SetReal(result, ini->FindKey(Arg_ToString(args, 0), Arg_ToString(args, 1)) != nullptr ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IniSectionExists)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    if (const IniFile* ini = OpenIni(kUndefinedRead))
        SetReal(result, ini->FindSection(Arg_ToString(args, 0)) != nullptr ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IniKeyDelete)
{
    (void)result;
    LIBRARY_NEED(2);
    // Deleting changes the open document in memory; CloseIni is what turns it into text again.
    if (IniFile* ini = OpenIni(kUndefinedChange))
        ini->DeleteKey(Arg_ToString(args, 0), Arg_ToString(args, 1));
}

LIBRARY_BUILTIN(F_IniSectionDelete)
{
    (void)result;
    LIBRARY_NEED(1);
    if (IniFile* ini = OpenIni(kUndefinedChange))
        ini->DeleteSection(Arg_ToString(args, 0));
}

} // namespace

// ---- The open ini document ----------------------------------------------------------------------

void Ini_Open(const char* name)
{
    // Returns before anything is closed, so an empty name leaves the document that is open now in
    // place.
    if (name == nullptr || name[0] == '\0')
        return;
    // The previous document is finished before the new one is made. This matters when both have
    // the same name, as the new one might otherwise be read too early.
    MM_FREE(CloseIni());
    s_ini = new IniFile(name, true);
}

double Ini_ReadReal(const char* section, const char* key, double defaultValue)
{
    const IniFile* ini = OpenIni(kUndefinedRead);
    const IniEntry* entry = ini != nullptr ? ini->FindKey(section, key) : nullptr;
    if (entry == nullptr)
        return defaultValue;
    // The default covers only a missing key. A value that is there but is no number gives 0, and
    // "12abc" gives 12, since strtod stops at the first character it cannot use.
    return strtod_l(entry->value, nullptr, NumericLocale());
}

void Ini_WriteReal(const char* section, const char* key, double value)
{
    IniFile* ini = OpenIni(kUndefinedWrite);
    if (ini == nullptr)
        return;
    // Large enough for any double: the largest takes 309 digits before the point, and with sign,
    // point and six decimals that makes 317 characters.
    char text[512];
    // Six decimals are kept, so 0.1 is stored as "0.100000" and 0.0000001 as "0.000000", which
    // reads back as 0.
    std::snprintf(text, sizeof text, "%f", value);
    ini->WriteString(section, key, text);
}

// ---- Game end and registration ------------------------------------------------------------------

void File_CloseAll()
{
    // Ends the text files, the binary files and the running search, and then frees the
    // asynchronous queue.
    CloseAllFiles();
    Async_FreeAll();
}

void Function_File_Register()
{
    // Registration starts from empty tables, so handles left open from an earlier run do not carry
    // over.
    CloseAllFiles();

    Function_Add("file_text_open_read", F_FileTextOpenRead, 1, 1);
    Function_Add("file_text_open_write", F_FileTextOpenWrite, 1, 1);
    Function_Add("file_text_open_append", F_FileTextOpenAppend, 1, 1);
    Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1, 1);
    Function_Add("file_text_close", F_FileTextClose, 1, 1);
    Function_Add("file_text_read_string", F_FileTextReadString, 1, 1);
    Function_Add("file_text_readln", F_FileTextReadln, 1, 1);
    Function_Add("file_text_read_real", F_FileTextReadReal, 1, 1);
    Function_Add("file_text_eof", F_FileTextEof, 1, 1);
    Function_Add("file_text_eoln", F_FileTextEoln, 1, 1);
    Function_Add("file_text_write_string", F_FileTextWriteString, 2, 1);
    Function_Add("file_text_write_real", F_FileTextWriteReal, 2, 1);
    Function_Add("file_text_writeln", F_FileTextWriteln, 1, 1);

    Function_Add("file_bin_open", F_FileBinOpen, 2, 1);
    Function_Add("file_bin_rewrite", F_FileBinRewrite, 1, 1);
    Function_Add("file_bin_close", F_FileBinClose, 1, 1);
    Function_Add("file_bin_position", F_FileBinPosition, 1, 1);
    Function_Add("file_bin_size", F_FileBinSize, 1, 1);
    Function_Add("file_bin_seek", F_FileBinSeek, 2, 1);
    Function_Add("file_bin_read_byte", F_FileBinReadByte, 1, 1);
    Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2, 1);

    Function_Add("file_exists", F_FileExists, 1, 1);
    Function_Add("file_delete", F_FileDelete, 1, 1);
    Function_Add("file_rename", F_FileRename, 2, 1);
    Function_Add("file_copy", F_FileCopy, 2, 1);
    Function_Add("directory_create", F_DirectoryCreate, 1, 1);
    Function_Add("directory_destroy", F_DirectoryDestroy, 1, 1);
    Function_Add("directory_exists", F_DirectoryExists, 1, 1);
    Function_Add("file_find_first", F_FileFindFirst, 2, 1);
    Function_Add("file_find_next", F_FileFindNext, 0, 1);
    Function_Add("file_find_close", F_FileFindClose, 0, 1);
    Function_Add("file_attributes", F_FileAttributes, 2, 1);

    Function_Add("filename_name", F_FilenameName, 1, 1);
    Function_Add("filename_path", F_FilenamePath, 1, 1);
    Function_Add("filename_dir", F_FilenameDir, 1, 1);
    Function_Add("filename_drive", F_FilenameDrive, 1, 1);
    Function_Add("filename_ext", F_FilenameExt, 1, 1);
    Function_Add("filename_change_ext", F_FilenameChangeExt, 2, 1);

    Function_Add("ini_open", F_IniOpen, 1, 1);
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1, 1);
    Function_Add("ini_close", F_IniClose, 0, 1);
    Function_Add("ini_read_string", F_IniReadString, 3, 1);
    Function_Add("ini_read_real", F_IniReadReal, 3, 1);
    Function_Add("ini_write_string", F_IniWriteString, 3, 1);
    Function_Add("ini_write_real", F_IniWriteReal, 3, 1);
    Function_Add("ini_key_exists", F_IniKeyExists, 2, 1);
    Function_Add("ini_section_exists", F_IniSectionExists, 1, 1);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2, 1);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1, 1);

    // The JSON and the remaining file built-ins are added by their own functions; calling them
    // here lets one call register the whole family.
    Function_Json_Register();
    Function_FileMisc_Register();
}
