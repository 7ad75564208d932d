/*
 * Maps integer indices to buffer objects through one growing vector. Creation reserves a slot
 * under the lock by storing the kSlotTaken marker, then builds the buffer outside the lock and
 * stores its pointer over the marker. Lookups treat the marker like an empty slot, so a buffer
 * still being made cannot be reached by index. The other operations by index go through that
 * lookup first.
 */
#include "Buffer/Buffer_Manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/DsContainers.h"

namespace {

// ---- The table -----------------------------------------------------------------------------------

IBuffer* const kSlotTaken = reinterpret_cast<IBuffer*>(uintptr_t{1});
constexpr int32_t kFirstTableSize = 32;

constexpr const char* kIllegalIndex = "Illegal Buffer Index %d";

std::vector<IBuffer*> s_table;
// No free slot lies below this index (the search for the first free slot starts here).
size_t s_firstFree = 0;

// Made on first use, whichever thread that is; never destroyed, as a thread may still take it
// while the process ends.
CMutex& AllocLock()
{
    static CMutex* const lock = new CMutex("Buffer_Alloc");
    return *lock;
}

// The marker is no real object address, so it must be ruled out along with null before a slot is
// dereferenced or deleted.
inline bool IsLive(const IBuffer* buffer) { return buffer != nullptr && buffer != kSlotTaken; }

void FreeSlot(int32_t index)
{
    if (index >= 0 && index < static_cast<int32_t>(s_table.size())) {
        CMutexLock lock(AllocLock());
        s_table[static_cast<size_t>(index)] = nullptr;
        // Keeps s_firstFree at or below the lowest free slot: with it at 10, freeing 3 moves it to
        // 3 and freeing 12 leaves it.
        s_firstFree = std::min(s_firstFree, static_cast<size_t>(index));
    }
}

// ---- Vertex buffers ------------------------------------------------------------------------------

BufferVertexLookupFn s_vertexLookup = nullptr;

// ---- Secure ds_map services ------------------------------------------------------------------------

int32_t DsWriteText(int32_t index, const char* text)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        Runtime_ReportError(kIllegalIndex, index);
        return -1;
    }
    RValue value;
    RValue_InitString(&value, text != nullptr ? text : "");
    // BUFFER_TEXT stores the characters without a terminating NUL. The bytes are copied into the
    // buffer, so the value can be freed right after.
    const int32_t result = buffer->Write(BUFFER_TEXT, &value);
    RValue_Free(&value);
    return result;
}

uint8_t* DsReadRest(int32_t index, int32_t* size)
{
    *size = 0;
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        return nullptr;
    // Reading an unterminated string can leave the position one past the end, so it is clamped and
    // the rest is then empty.
    const int32_t start = std::clamp(buffer->m_position, 0, buffer->m_size);
    const int32_t n = buffer->m_size - start;
    // The extra byte holds a terminating zero that *size does not count, and it makes an empty
    // rest a real block rather than null. The block passes to the caller.
    auto* bytes = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(n) + 1, false));
    if (bytes == nullptr)
        return nullptr;
    if (n > 0)
        std::memcpy(bytes, buffer->m_data + start, static_cast<size_t>(n));
    bytes[n] = 0;
    *size = n;
    return bytes;
}

} // namespace

// ---- The table -----------------------------------------------------------------------------------

int32_t Buffer_AllocSlot()
{
    CMutexLock lock(AllocLock());
    for (size_t i = s_firstFree; i < s_table.size(); ++i) {
        if (s_table[i] == nullptr) {
            s_table[i] = kSlotTaken;
            // Every slot before i was found taken, so the next search may start after it.
            s_firstFree = i + 1;
            return static_cast<int32_t>(i);
        }
    }
    const size_t first = s_table.size();
    s_firstFree = first + 1;
    // A full table of 32 slots becomes 64, slot 32 is handed out and the next search starts at 33.
    // Resizing may move the slots, so no reference into the table may be kept across it.
    s_table.resize(first == 0 ? kFirstTableSize : first * 2, nullptr);
    s_table[first] = kSlotTaken;
    return static_cast<int32_t>(first);
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment)
{
    // The unsigned cast makes negative kinds fail the same test.
    if (static_cast<uint32_t>(kind) > BUFFER_VBUFFER) {
        Runtime_ReportError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    const int32_t index = Buffer_AllocSlot();
    IBuffer* buffer = kind == BUFFER_FAST ? static_cast<IBuffer*>(new Buffer_Fast(size, kind, alignment))
                                          : static_cast<IBuffer*>(new Buffer_Standard(size, kind, alignment));
    s_table[static_cast<size_t>(index)] = buffer;
    return index;
}

int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool owns, int32_t kind, int32_t alignment)
{
    if (static_cast<uint32_t>(kind) > BUFFER_VBUFFER) {
        Runtime_ReportError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    const int32_t index = Buffer_AllocSlot();
    IBuffer* buffer;
    if (kind == BUFFER_FAST) {
        buffer = new Buffer_Fast(size, kind, alignment);
        // The qualified call runs the base version whatever the class overrides. It moves the
        // position to the end of the data, hence the reset below.
        buffer->IBuffer::WriteArray(BUFFER_U8, static_cast<const uint8_t*>(bytes), size);
        buffer->m_position = 0;
    } else {
        // Starts at size 0 because InitOverMemory drops this block and takes the given memory in
        // its place.
        buffer = new Buffer_Standard(0, kind, alignment);
        buffer->InitOverMemory(bytes, size, kind, alignment, owns);
    }
    // InitOverMemory leaves the used size at 0, and with that CopyOut would find nothing to save
    // or encode.
    buffer->m_usedSize = buffer->m_size;
    s_table[static_cast<size_t>(index)] = buffer;
    return index;
}

int32_t Buffer_Add(IBuffer* buffer)
{
    const int32_t index = Buffer_AllocSlot();
    s_table[static_cast<size_t>(index)] = buffer;
    return index;
}

IBuffer* Buffer_GetByIndex(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(s_table.size()))
        return nullptr;
    IBuffer* buffer = s_table[static_cast<size_t>(index)];
    return IsLive(buffer) ? buffer : nullptr;
}

void Buffer_DeleteByIndex(int32_t index)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        return;
    // The slot is emptied first, so the index already answers null while the destructor runs.
    FreeSlot(index);
    delete buffer;
}

int32_t Buffer_WriteArrayByIndex(int32_t index, const uint8_t* bytes, int32_t length)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        Runtime_ReportError(kIllegalIndex, index);
        return -1;
    }
    return buffer->WriteArray(BUFFER_U8, bytes, length);
}

int32_t Buffer_WriteByIndex(int32_t index, int32_t type, const RValue* value)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        Runtime_ReportError(kIllegalIndex, index);
        return -1;
    }
    return buffer->Write(type, value);
}

int32_t Buffer_CountLive()
{
    int32_t count = 0;
    for (const IBuffer* buffer : s_table)
        count += buffer != nullptr ? 1 : 0;
    return count;
}

int32_t Buffer_TableCapacity() { return static_cast<int32_t>(s_table.size()); }

void Buffer_FreeAll()
{
    for (size_t i = 0; i < s_table.size(); ++i) {
        IBuffer* buffer = s_table[i];
        // Cleared before the delete for the same reason as in Buffer_DeleteByIndex. The table
        // keeps its number of slots.
        s_table[i] = nullptr;
        if (IsLive(buffer))
            delete buffer;
    }
    s_firstFree = 0;
}

// ---- Vertex buffers --------------------------------------------------------------------------------

void Buffer_SetVertexBufferLookup(BufferVertexLookupFn lookup) { s_vertexLookup = lookup; }

bool Buffer_FindVertexBuffer(int32_t vertexBuffer, BufferVertexSource* out)
{
    *out = BufferVertexSource{};
    // Without a lookup the answer is false and out stays cleared.
    return s_vertexLookup != nullptr && s_vertexLookup(vertexBuffer, out);
}

// ---- Services offered ------------------------------------------------------------------------------

const DsBufferServices* Buffer_GetDsServices()
{
    // The table is static, so the returned pointer stays valid and must not be freed.
    static const DsBufferServices kDsServices = {DsWriteText, DsReadRest};
    return &kDsServices;
}
