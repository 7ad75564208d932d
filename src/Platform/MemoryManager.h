#pragma once
// The memory manager: every dynamic allocation of the engine goes through here, tagged with
// the caller's source file and line (accepted for diagnostics, not recorded).
//
// Small blocks come from fixed-size pools; everything else comes from the C heap behind a
// 32-byte header {0, size, 0xDEADC0DE, 0xBAADB00B, unused x4}. Builds with
// ZV_MEMORY_PASSTHROUGH (the sanitizer builds) still write the header but never pool, so the
// sanitizers see every block as one C heap allocation.

#include <cstddef>
#include <cstdint>

// Called with (message text, flag) when an allocation fails. The game shell installs one that
// raises a script runtime error; without a hook a failed allocation returns null silently.
using MemoryFatalErrorHook = void (*)(const char* message, int flag);

// Enables the pools (before it, every request is served by the heap). Called once at start-up.
void MemoryManager_Init();
void MemoryManager_SetFatalErrorHook(MemoryFatalErrorHook hook);
MemoryFatalErrorHook MemoryManager_GetFatalErrorHook();

// A block of at least `size` bytes, zero-filled when `clear`; null for size 0.
void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear);
// A block whose address is a multiple of `alignment` (a power of two); null for size 0.
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
// Returns a block of any origin (pool, header block, aligned block, plain C heap); null is ignored.
void MemoryManager_Free(void* block);
// Null block: a cleared allocation. Size 0: frees and returns null. Same size: the same block.
// Otherwise a new cleared block holding the old contents; on failure null and the old block stays.
void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line);
// Reallocates *block and stores the result back through it when the result is not null.
void* MemoryManager_ReallocInPlace(void** block, size_t size, const char* file, int line);
// True when the block is one of the manager's heap blocks (directly or behind an aligned marker).
bool MemoryManager_IsGuarded(const void* block);
// Prints "Total memory used = ..." to the output console.
void MemoryManager_DumpTotal();
// Bytes sitting on the pools' free lists.
uint64_t MemoryManager_GetPoolBytesFree();

// Hooks called at fixed points; they record nothing.
void MemoryManager_CountFrame();
void MemoryManager_MarkMainLoop();
void MemoryManager_PushContext(const char* label);
void MemoryManager_PopContext();
void MemoryManager_LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename T>
inline T* MemoryManager_ReallocInPlace(T*& block, size_t size, const char* file, int line)
{
    void* p = block;
    void* result = MemoryManager_ReallocInPlace(&p, size, file, line);
    block = static_cast<T*>(p);
    return static_cast<T*>(result);
}

#define MM_ALLOC(size, clear) MemoryManager_Alloc((size), __FILE__, __LINE__, (clear))
#define MM_REALLOC(block, size) MemoryManager_Realloc((block), (size), __FILE__, __LINE__)
#define MM_REALLOC_IN_PLACE(block, size) MemoryManager_ReallocInPlace((block), (size), __FILE__, __LINE__)
#define MM_FREE(block) MemoryManager_Free(block)
