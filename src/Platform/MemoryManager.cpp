#include "Platform/MemoryManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Console.h"
#include "Platform/Mutex.h"

namespace {

constexpr uint32_t kGuard0 = 0xDEADC0DEu;
constexpr uint32_t kGuard1 = 0xBAADB00Bu;
constexpr size_t kHeaderBytes = 32;

CMutex& ManagerLock()
{
    static CMutex* lock = new (std::malloc(sizeof(CMutex))) CMutex("MemoryManagerMutex");
    return *lock;
}

MemoryFatalErrorHook g_fatalHook = nullptr;

uint32_t* HeaderOf(const void* block)
{
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(const_cast<void*>(block)) - kHeaderBytes);
}

bool CarriesGuards(const void* block)
{
    const uint32_t* header = HeaderOf(block);
    return header[2] == kGuard0 && header[3] == kGuard1;
}

void* HeapAlloc(size_t size)
{
    if (size >= 0xFFFFFFFFu - kHeaderBytes)
        return nullptr;
    auto* raw = static_cast<uint32_t*>(std::malloc(size + kHeaderBytes));
    if (raw == nullptr)
        return nullptr;
    raw[0] = 0;
    raw[1] = static_cast<uint32_t>(size);
    raw[2] = kGuard0;
    raw[3] = kGuard1;
    return reinterpret_cast<uint8_t*>(raw) + kHeaderBytes;
}

void ReportFailure(size_t size)
{
    if (g_fatalHook == nullptr)
        return;
    MemoryManager_DumpTotal();
    char message[1024];
    std::snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    g_fatalHook(message, 1);
}

} // namespace

void MemoryManager_Init() { (void)ManagerLock(); }

void MemoryManager_SetFatalErrorHook(MemoryFatalErrorHook hook) { g_fatalHook = hook; }
MemoryFatalErrorHook MemoryManager_GetFatalErrorHook() { return g_fatalHook; }

void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear)
{
    (void)file;
    (void)line;
    if (size == 0)
        return nullptr;
    void* block;
    {
        CMutexLock lock(ManagerLock());
        block = HeapAlloc(size);
    }
    if (block == nullptr) {
        ReportFailure(size);
        return nullptr;
    }
    if (clear)
        std::memset(block, 0, size);
    return block;
}

void MemoryManager_Free(void* block)
{
    if (block == nullptr)
        return;
    CMutexLock lock(ManagerLock());
    if (CarriesGuards(block))
        std::free(HeaderOf(block));
    else
        std::free(block);
}

void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line)
{
    if (block == nullptr)
        return MemoryManager_Alloc(size, file, line, true);
    CMutexLock lock(ManagerLock());
    if (!CarriesGuards(block)) {
        g_DebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
        return nullptr;
    }
    const size_t oldSize = HeaderOf(block)[1];
    if (size == oldSize)
        return block;
    if (size == 0) {
        MemoryManager_Free(block);
        return nullptr;
    }
    void* fresh = MemoryManager_Alloc(size, file, line, true);
    if (fresh != nullptr) {
        std::memcpy(fresh, block, oldSize < size ? oldSize : size);
        MemoryManager_Free(block);
    }
    return fresh;
}

void* MemoryManager_ReallocInPlace(void** block, size_t size, const char* file, int line)
{
    void* result = MemoryManager_Realloc(*block, size, file, line);
    if (result != nullptr)
        *block = result;
    return result;
}

bool MemoryManager_IsGuarded(const void* block)
{
    if (block == nullptr)
        return false;
    CMutexLock lock(ManagerLock());
    return CarriesGuards(block);
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear)
{
    (void)size;
    (void)alignment;
    (void)file;
    (void)line;
    (void)clear;
    return nullptr;
}

void MemoryManager_DumpTotal() {}
uint64_t MemoryManager_GetPoolBytesFree() { return 0; }

void MemoryManager_CountFrame() {}
void MemoryManager_MarkMainLoop() {}
void MemoryManager_PushContext(const char* label) { (void)label; }
void MemoryManager_PopContext() {}
void MemoryManager_LogEvent(const char* format, ...) { (void)format; }
