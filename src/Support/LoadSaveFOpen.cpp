/*
 * Gives stdio-like access to a byte buffer held in memory. Opening maps the name and loads the old
 * bytes; reads, writes and seeks then touch only the buffer, and closing hands it to
 * LoadSave_WriteWholeFile when the handle writes. The calls rely on position <= size <= capacity,
 * which lets them subtract these values without wrapping. Disk errors while writing show up only
 * at close, so its result matters.
 */
#include "Support/LoadSaveFOpen.h"

#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Console.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Support/Posix/Support_File.h"

namespace {

// Room for at least `needed` bytes; the block at least doubles so appends stay cheap.
bool Reserve(LoadSave_FILE* file, size_t needed)
{
    if (needed <= file->capacity)
        return true;
    // Growth starts from at least 64 bytes: with capacity 11 and 200 needed, it goes 64, 128, 256.
    size_t capacity = file->capacity < 64 ? 64 : file->capacity;
    while (capacity < needed) {
        if (capacity > SIZE_MAX / 2) {
            capacity = needed;
            break;
        }
        capacity *= 2;
    }
    void* grown = MM_REALLOC(file->data, capacity);
    if (grown == nullptr)
        return false;
    file->data = static_cast<uint8_t*>(grown);
    file->capacity = capacity;
    return true;
}

// Writes raw bytes at the position; false (nothing written) when memory runs out.
bool WriteBytes(LoadSave_FILE* file, const void* bytes, size_t length)
{
    if (length == 0)
        return true;
    // The first test keeps position + length from wrapping to a small number that Reserve would
    // accept. bytes must not point into the stream's own block, since Reserve may move it.
    if (length > SIZE_MAX - file->position || !Reserve(file, file->position + length))
        return false;
    std::memcpy(file->data + file->position, bytes, length);
    file->position += length;
    // Overwriting keeps the tail: with size 10, 3 bytes at position 2 leave size 10, while 5 bytes
    // at position 8 make it 13.
    if (file->position > file->size)
        file->size = file->position;
    return true;
}

// Numbers use a point as decimal sign whatever locale the process has set. The locale object is
// made at the first call and kept from then on.
locale_t NumericLocale()
{
    static const locale_t s_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

} // namespace

// Parses the mode, resolves the save path, loads the old bytes, then builds the handle; a failure
// in the last step frees what was allocated before it. The bytes may come from the game's folder
// while the close writes to the path resolved here.
LoadSave_FILE* LoadSave_FOpen(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr)
        return nullptr;
    bool text = false;
    bool read = false;
    bool write = false;
    bool append = false;
    for (const char* m = mode; *m != '\0'; ++m) {
        switch (*m) {
        case 't': text = true; break;
        case 'r': read = true; break;
        case 'w': write = true; break;
        case 'a': read = write = append = true; break;
        case '+': write = true; break;
        default: break;
        }
    }
    if (!read && !write)
        return nullptr;

    // A handle that writes learns now whether the save area takes the name, not at close.
    std::string savePath;
    if (write) {
        LoadSave_ResolveSaveArea(savePath, name);
        if (savePath.empty())
            return nullptr;
    }

    uint8_t* data = nullptr;
    size_t size = 0;
    if (read) {
        data = LoadSave_LoadFromProgramDir(name, &size);
        if (data == nullptr)
            data = LoadSave_LoadFromSaveArea(name, &size);
        if (data == nullptr && !write)
            return nullptr;
    }

    // The fields not assigned below, such as position and write, have to start at zero.
    auto* file = static_cast<LoadSave_FILE*>(MM_ALLOC(sizeof(LoadSave_FILE), true));
    if (file == nullptr) {
        MM_FREE(data);
        return nullptr;
    }
    file->text = text;
    if (data != nullptr) {
        file->data = data;
        file->size = size;
        file->capacity = size + 1; // the loader's block has a zero byte after the data
        // The mark is stepped over, not removed: it stays in the buffer, is written back at close
        // and can be reached by seeking to 0.
        if (text && size > 2 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
            file->position = 3;
    }
    if (write) {
        if (append)
            file->position = file->size;
        file->fileName = File_CopyText(savePath);
        if (file->fileName == nullptr) {
            MM_FREE(file->data);
            MM_FREE(file);
            return nullptr;
        }
        file->write = 1;
    }
    return file;
}

LoadSave_FILE* LoadSave_FOpenMemory(const void* bytes, size_t length)
{
    if (bytes == nullptr && length > 0)
        return nullptr;
    auto* file = static_cast<LoadSave_FILE*>(MM_ALLOC(sizeof(LoadSave_FILE), true));
    if (file == nullptr)
        return nullptr;
    // One byte more, so that an empty text still has a block.
    file->data = static_cast<uint8_t*>(MM_ALLOC(length + 1, false));
    if (file->data == nullptr) {
        MM_FREE(file);
        return nullptr;
    }
    if (length > 0)
        std::memcpy(file->data, bytes, length);
    file->data[length] = 0;
    file->size = length;
    file->capacity = length + 1;
    return file;
}

// Writes the whole buffer whatever the position, even if nothing changed; a "w" handle that was
// never written to produces an empty file. The handle and its bytes are freed even when the write
// fails, so the close cannot be retried.
bool LoadSave_FClose(LoadSave_FILE* file)
{
    if (file == nullptr)
        return true;
    bool ok = true;
    if (file->write != 0 && file->fileName != nullptr) {
        ok = LoadSave_WriteWholeFile(file->fileName, file->data, file->size);
        if (!ok)
            g_DebugConsole->Output("Error! could not save file '%s'.\n", file->fileName);
    }
    MM_FREE(file->fileName);
    MM_FREE(file->data);
    MM_FREE(file);
    return ok;
}

int LoadSave_FGetc(LoadSave_FILE* file)
{
    if (file == nullptr || file->position >= file->size)
        return EOF;
    return file->data[file->position++];
}

size_t LoadSave_FRead(void* destination, size_t elementSize, size_t count, LoadSave_FILE* file)
{
    if (file == nullptr || destination == nullptr || elementSize == 0 || file->position >= file->size)
        return 0;
    // The division drops a partial last element: with 10 bytes left, elementSize 4 and count 5,
    // two elements are copied and 2 bytes stay unread, so LoadSave_FEof is still false.
    const size_t available = (file->size - file->position) / elementSize;
    const size_t elements = count < available ? count : available;
    const size_t bytes = elements * elementSize;
    if (bytes > 0)
        std::memcpy(destination, file->data + file->position, bytes);
    file->position += bytes;
    return elements;
}

size_t LoadSave_FWrite(const void* source, size_t elementSize, size_t count, LoadSave_FILE* file)
{
    if (file == nullptr || source == nullptr || elementSize == 0 || count == 0)
        return 0;
    if (count > SIZE_MAX / elementSize)
        return 0;
    return WriteBytes(file, source, elementSize * count) ? count : 0;
}

// Writes segments split at each lone LF: a, LF, b goes out as a, CR, LF, b and returns 4. Only
// this text is examined, so a leading LF gets a CR even when the stream already ends in one.
size_t LoadSave_FWriteText(LoadSave_FILE* file, const char* text)
{
    if (file == nullptr || text == nullptr || text[0] == '\0')
        return 0;
    size_t written = 0;
    const char* segment = text;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\n' || (c > text && c[-1] == '\r'))
            continue;
        // The bytes before this lone LF, then CR LF in its place.
        const auto length = static_cast<size_t>(c - segment);
        if (!WriteBytes(file, segment, length))
            return written;
        written += length;
        if (!WriteBytes(file, "\r\n", 2))
            return written;
        written += 2;
        segment = c + 1;
    }
    const size_t length = std::strlen(segment);
    if (WriteBytes(file, segment, length))
        written += length;
    return written;
}

// Skipped white space stays consumed even when no number follows, and is not counted in the
// result. For two spaces and then 3.5,7 the conversion stops at the comma, the call returns 3 and
// the position rests on the comma.
size_t LoadSave_FReadReal(LoadSave_FILE* file, double* value)
{
    if (value != nullptr)
        *value = 0.0;
    if (file == nullptr)
        return 0;
    while (file->position < file->size && std::isspace(file->data[file->position]))
        ++file->position;
    // A number cannot hold white space: the run up to the next one is all strtod may use. It is
    // copied so that the conversion stops at the stream's end, which need not be terminated.
    size_t end = file->position;
    while (end < file->size && file->data[end] != 0 && !std::isspace(file->data[end]))
        ++end;
    const size_t length = end - file->position;
    if (length == 0)
        return 0;
    char small[128];
    std::string large;
    char* text = small;
    if (length < sizeof small) {
        std::memcpy(small, file->data + file->position, length);
        small[length] = '\0';
    } else {
        large.assign(reinterpret_cast<const char*>(file->data + file->position), length);
        text = large.data();
    }
    char* stop = text;
    const double number = strtod_l(text, &stop, NumericLocale());
    const auto consumed = static_cast<size_t>(stop - text);
    file->position += consumed;
    if (value != nullptr && consumed > 0)
        *value = number;
    return consumed;
}

// With size 100 and position 90, an offset of 20 from the current position gives 100 and one of
// -95 gives 0. The offset is compared with the room on either side before it is added, so extreme
// offsets cannot overflow.
int64_t LoadSave_FSeek(LoadSave_FILE* file, int64_t offset, int origin)
{
    if (file == nullptr)
        return 0;
    int64_t base;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(file->position); break;
    case SEEK_END: base = static_cast<int64_t>(file->size); break;
    default: return static_cast<int64_t>(file->position);
    }
    const auto size = static_cast<int64_t>(file->size);
    int64_t target;
    if (offset >= 0)
        target = offset > size - base ? size : base + offset;
    else
        target = offset < -base ? 0 : base + offset;
    file->position = static_cast<size_t>(target);
    return target;
}

int64_t LoadSave_FTell(LoadSave_FILE* file) { return file != nullptr ? static_cast<int64_t>(file->position) : 0; }

bool LoadSave_FEof(LoadSave_FILE* file) { return file == nullptr || file->position >= file->size; }

// Testing the end first also covers a null handle. At a CR LF pair this is true on both bytes.
bool LoadSave_FEoln(LoadSave_FILE* file)
{
    if (LoadSave_FEof(file))
        return true;
    const uint8_t next = file->data[file->position];
    return next == '\r' || next == '\n';
}
