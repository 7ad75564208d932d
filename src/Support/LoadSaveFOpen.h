#pragma once
// Emulated file streams: the engine never keeps a file open while scripts read or write it.
// LoadSave_FOpen reads the whole file into a growable byte buffer; reads, writes and seeks work
// on the buffer, and LoadSave_FClose writes it back (into the save area) when the handle writes.
// The calls mirror stdio's.
//
// Mode letters: "r" read, "w" write, "a" read + write at the end, "+" write, "t" text (a UTF-8
// byte-order mark at the start is skipped), "b" ignored. Reading looks in the game's folder
// first, then in the save area. A handle that writes starts from the file's contents when "r"
// or "a" is given, else from nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct LoadSave_FILE
{
    uint8_t* data;   // memory-manager block holding the bytes
    size_t size;     // bytes in the stream
    size_t capacity; // bytes the block has room for
    size_t position;
    bool text;      // opened with "t"
    char* fileName; // the save-area path written at close; only when the handle writes
    int32_t write;  // 1 when the handle writes
};

// Null when a reading handle finds the file in neither area, or when the save area refuses the
// name of a handle that writes.
LoadSave_FILE* LoadSave_FOpen(const char* name, const char* mode);
// A reading handle over a copy of `length` bytes (no file behind it, no byte-order mark
// skipped); null when memory runs out.
LoadSave_FILE* LoadSave_FOpenMemory(const void* bytes, size_t length);
// Writes the stream back when the handle writes, then frees the handle. False when that write
// failed (reported on the debug console too); true otherwise, and for a null handle.
bool LoadSave_FClose(LoadSave_FILE* file);
// The next byte (0 to 255) or EOF (-1) at the end, where the position stays.
int LoadSave_FGetc(LoadSave_FILE* file);
// Whole elements read, as fread.
size_t LoadSave_FRead(void* destination, size_t elementSize, size_t count, LoadSave_FILE* file);
// Whole elements written at the position, as fwrite; the stream grows. Fewer only when memory
// runs out.
size_t LoadSave_FWrite(const void* source, size_t elementSize, size_t count, LoadSave_FILE* file);
// Writes `text`, every LF not preceded by a CR as CR LF; the bytes written.
size_t LoadSave_FWriteText(LoadSave_FILE* file, const char* text);
// Skips white space, then reads a number as strtod does; the characters of the number
// (0 when there is none, and *value is then 0). Never reads past the stream's end.
size_t LoadSave_FReadReal(LoadSave_FILE* file, double* value);
// Origin 0 start, 1 current, 2 end (SEEK_SET, SEEK_CUR, SEEK_END); the position is kept within
// the stream. Another origin leaves it. The new position.
int64_t LoadSave_FSeek(LoadSave_FILE* file, int64_t offset, int origin);
int64_t LoadSave_FTell(LoadSave_FILE* file);
// The position is at or past the end.
bool LoadSave_FEof(LoadSave_FILE* file);
// At the end, or the next byte is CR or LF.
bool LoadSave_FEoln(LoadSave_FILE* file);
