/*
 * Keeps the game's paths in one slot table and creates, loads, copies, finds and frees them.
 * Loading checks the whole chunk, then fills a separate table and swaps it in, so a failed load
 * leaves the live table alone. Run-time additions go through one append routine, which grows the
 * table when its slots are full. A path's index is its slot: deleting leaves a hole rather than
 * moving later paths, so code here has to expect null entries below the count. The table owns both
 * the path objects and the name strings.
 */
#include "Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Path/Path_Class.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"

namespace {

// Two parallel arrays: entry i of both describes slot i. Slots below count are initialised,
// possibly to null; those from count up to capacity hold garbage until an append writes them.
struct PathTable
{
    CPath** paths;
    char** names;
    int count;
    int capacity;
};

PathTable s_table = {nullptr, nullptr, 0, 0};

// Five 4-byte fields (name offset, kind, closed, precision, point count), so the points start at
// entry + 20.
constexpr uint32_t kEntryHeaderBytes = 20;
constexpr uint32_t kPointBytes = 12;
// More slots than this cannot be addressed by a script index.
constexpr int kMaxSlots = 0x7FFFFFF;

// A copy of the text; a missing text becomes the empty text.
char* CopyText(const char* text) { return String_Duplicate(text != nullptr ? text : ""); }

char* NewPathName(int index)
{
    char name[32];
    // "__newpath" is 9 characters and an int takes at most 11, so with the terminator 21 of the 32
    // bytes are enough.
    std::snprintf(name, sizeof(name), "__newpath%d", index);
    return CopyText(name);
}

CPath* NewPath()
{
    // Raw memory with placement new, so such a path has to go through DeletePath, which runs the
    // destructor and then frees the block; a plain delete would not match.
    void* memory = MM_ALLOC(sizeof(CPath), false);
    return memory != nullptr ? new (memory) CPath() : nullptr;
}

void DeletePath(CPath* path)
{
    if (path == nullptr)
        return;
    path->~CPath();
    MM_FREE(path);
}

void FreeTable(PathTable* table)
{
    for (int i = 0; i < table->count; ++i) {
        DeletePath(table->paths[i]);
        MM_FREE(table->names[i]);
    }
    MM_FREE(table->paths);
    MM_FREE(table->names);
    *table = {nullptr, nullptr, 0, 0};
}

bool SetCapacity(PathTable* table, int capacity)
{
    if (capacity < table->count || capacity > kMaxSlots)
        return false;
    if (capacity == table->capacity)
        return true;
    const size_t slots = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    void* paths = MM_REALLOC(table->paths, slots * sizeof(CPath*));
    if (paths == nullptr)
        return false;
    // Stored at once, because the realloc may have moved the block. If the names then fail to
    // grow, paths merely has more room than capacity says and the table stays usable.
    table->paths = static_cast<CPath**>(paths);
    void* names = MM_REALLOC(table->names, slots * sizeof(char*));
    if (names == nullptr)
        return false;
    table->names = static_cast<char**>(names);
    table->capacity = capacity;
    return true;
}

// Puts a new empty path with its run-time name in the next slot, after growing the table to
// `capacity` when the slots are full. Its index, or -1.
int AppendNewPath(int capacity)
{
    if (s_table.count >= s_table.capacity && !SetCapacity(&s_table, capacity))
        return -1;
    const int index = s_table.count;
    CPath* path = NewPath();
    char* name = NewPathName(index);
    if (path == nullptr || name == nullptr) {
        DeletePath(path);
        MM_FREE(name);
        return -1;
    }
    s_table.paths[index] = path;
    s_table.names[index] = name;
    s_table.count = index + 1;
    return index;
}

void ReportDamage(const char* what, uint32_t index)
{
    g_DebugConsole->Output("Data file is damaged: PATH chunk: %s (path %u)\n", what, index);
}

} // namespace

bool Path_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    if (body == nullptr || length < 4) {
        ReportDamage("the chunk is too short for its count", 0);
        return false;
    }
    const uint32_t count = DataFile_U32(body);
    // Dividing the remaining bytes avoids the overflow that count * 4 could have: a 12-byte chunk
    // has room for (12 - 4) / 4 = 2 offsets.
    if (count > (length - 4) / 4 || count > static_cast<uint32_t>(kMaxSlots)) {
        ReportDamage("the count runs past the chunk", count);
        return false;
    }

    // Every entry is checked first, so that a damaged chunk changes nothing.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = DataFile_U32(body + 4 + i * 4);
        if (offset == 0)
            continue;
        // The order matters: once offset <= imageSize is known, the unsigned subtraction cannot
        // wrap.
        if (image == nullptr || offset > imageSize || imageSize - offset < kEntryHeaderBytes) {
            ReportDamage("the entry lies outside the file", i);
            return false;
        }
        const uint8_t* entry = image + offset;
        const int32_t points = DataFile_I32(entry + 16);
        // The product is taken in 64 bits so that it cannot overflow. With 40 bytes left after the
        // header, 3 points (36 bytes) pass and 4 (48 bytes) are refused.
        if (points < 0 || static_cast<uint64_t>(points) * kPointBytes > imageSize - offset - kEntryHeaderBytes) {
            ReportDamage("the point count runs past the file", i);
            return false;
        }
        const char* name;
        if (!DataFile_ReadString(image, imageSize, DataFile_U32(entry), &name, "PATH name"))
            return false;
    }

    PathTable table = {nullptr, nullptr, 0, 0};
    if (!SetCapacity(&table, static_cast<int>(count))) {
        ReportDamage("no memory for the path table", count);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        table.paths[i] = nullptr;
        table.names[i] = nullptr;
    }
    // Set only after every slot is null, so FreeTable can release a half-filled table at a failure
    // below.
    table.count = static_cast<int>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = DataFile_U32(body + 4 + i * 4);
        if (offset == 0)
            continue;
        const uint8_t* entry = image + offset;
        const char* name = nullptr;
        DataFile_ReadString(image, imageSize, DataFile_U32(entry), &name, "PATH name");
        const int32_t pointCount = DataFile_I32(entry + 16);
        CPath* path = NewPath();
        PathPoint* points = pointCount > 0 ? static_cast<PathPoint*>(
                                                 MM_ALLOC(static_cast<size_t>(pointCount) * sizeof(PathPoint), false))
                                           : nullptr;
        bool stored = path != nullptr && (pointCount == 0 || points != nullptr);
        if (stored) {
            const uint8_t* p = entry + kEntryHeaderBytes;
            for (int32_t k = 0; k < pointCount; ++k, p += kPointBytes)
                std::memcpy(&points[k], p, kPointBytes); // three little-endian f32
            stored = path->Set(DataFile_I32(entry + 4), DataFile_I32(entry + 8) != 0, DataFile_I32(entry + 12), points,
                               pointCount);
        }
        MM_FREE(points);
        // Stored before the check, so that FreeTable also releases this entry's path and name when
        // something failed.
        table.paths[i] = path;
        table.names[i] = CopyText(name);
        if (!stored || table.names[i] == nullptr) {
            ReportDamage("no memory for the path", i);
            FreeTable(&table);
            return false;
        }
    }

    // The old paths go only now that nothing can fail any more. Path pointers fetched before the
    // load dangle from here on.
    FreeTable(&s_table);
    s_table = table;
    return true;
}

bool Path_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("PATH", {Path_LoadChunk, Path_Init, Path_FreeAll});
}

int Path_Add()
{
    // Grows by half, or to 11 above the count when that gives no room: capacity 0 becomes 11, then
    // 16, then 24.
    int capacity = s_table.capacity * 3 / 2;
    if (capacity <= s_table.count)
        capacity = s_table.count + 11;
    return AppendNewPath(capacity);
}

int Path_Duplicate(int index)
{
    const CPath* source = Path_FindByIndex(index);
    if (source == nullptr)
        return -1;
    // Growing may move the pointer array but not the path objects, so source stays valid. The copy
    // gets its own run-time name, not the source's.
    const int added = AppendNewPath(s_table.count + 1);
    if (added < 0)
        return -1;
    s_table.paths[added]->Assign(source);
    return added;
}

bool Path_Assign(int target, int source)
{
    const CPath* from = Path_FindByIndex(source);
    if (from == nullptr || target < 0 || target >= s_table.count)
        return false;
    if (target == source) {
        Runtime_ReportError("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (s_table.paths[target] == nullptr) {
        CPath* path = NewPath();
        if (path == nullptr)
            return false;
        s_table.paths[target] = path;
        if (s_table.names[target] == nullptr)
            s_table.names[target] = NewPathName(target);
    }
    s_table.paths[target]->Assign(from);
    return true;
}

// The slot and the count stay, so other indices keep their meaning. Path_Add appends and does not
// refill the hole; Path_Assign can.
bool Path_Delete(int index)
{
    if (Path_FindByIndex(index) == nullptr)
        return false;
    DeletePath(s_table.paths[index]);
    MM_FREE(s_table.names[index]);
    s_table.paths[index] = nullptr;
    s_table.names[index] = nullptr;
    return true;
}

bool Path_Exists(int index) { return Path_FindByIndex(index) != nullptr; }

CPath* Path_FindByIndex(int index)
{
    if (index < 0 || index >= s_table.count)
        return nullptr;
    return s_table.paths[index];
}

int Path_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < s_table.count; ++i) {
        if (s_table.paths[i] != nullptr && s_table.names[i] != nullptr && std::strcmp(s_table.names[i], name) == 0)
            return i;
    }
    return -1;
}

const char* Path_GetName(int index)
{
    if (Path_FindByIndex(index) == nullptr || s_table.names[index] == nullptr)
        return "<undefined>";
    return s_table.names[index];
}

int Path_GetCount() { return s_table.count; }

int Path_CountExisting()
{
    int existing = 0;
    for (int i = 0; i < s_table.count; ++i)
        existing += s_table.paths[i] != nullptr ? 1 : 0;
    return existing;
}

void Path_FreeAll() { FreeTable(&s_table); }

void Path_Init()
{
    // Nothing is left behind: a table still holding paths is freed rather than forgotten.
    FreeTable(&s_table);
}
