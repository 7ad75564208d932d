#pragma once
// The memory manager: every dynamic allocation of the engine goes through here, tagged with
// the caller's source file and line (accepted for diagnostics, not recorded).
//
// Small blocks come from eight fixed-size pools (8, 16, 32, 64, 128, 256, 512 and 16384 bytes);
// everything else comes from the C heap behind a 32-byte header
// {0, size, 0xDEADC0DE, 0xBAADB00B, unused x4}. The manager keeps its own record of the pool
// pages (the page table) and of every heap block it handed out, so telling its blocks from
// foreign ones never reads memory around the address it is given.
//
// Builds with ZV_MEMORY_PASSTHROUGH (the sanitizer builds) never pool: every block is one C heap
// allocation (still with the header), so the sanitizers see every block on its own. The same
// holds for CBucket pools of other areas in those builds.
//
// One re-entrant lock, "MemoryManagerMutex", guards the manager's state. The fatal-error hook is
// never called with that lock held by the manager itself. In front of the pools every thread
// keeps a few free elements of each size that it takes and gives back without the lock (a
// batch moves under the lock when its list runs empty or grows long); they count as free pool
// bytes, and they go back to the pools when the thread ends.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(ZV_MEMORY_PASSTHROUGH) && ZV_MEMORY_PASSTHROUGH
inline constexpr bool kMemoryPassthrough = true;
#else
inline constexpr bool kMemoryPassthrough = false;
#endif

// Called with (message text, flag) when an allocation fails. The game shell installs one that
// raises a script runtime error; without a hook a failed allocation returns null silently.
using MemoryFatalErrorHook = void (*)(const char* message, int flag);

// Enables the pools (before it, every request is served by the heap). Called once at start-up;
// calling it again changes nothing.
void MemoryManager_Init();
// Turns the pools on or off at run time (blocks already handed out stay valid either way).
// Has no effect on builds with ZV_MEMORY_PASSTHROUGH, where the pools are always off.
void MemoryManager_SetPoolsEnabled(bool enabled);
bool MemoryManager_ArePoolsEnabled();
void MemoryManager_SetFatalErrorHook(MemoryFatalErrorHook hook);
MemoryFatalErrorHook MemoryManager_GetFatalErrorHook();

// A block of at least `size` bytes, zero-filled when `clear`; null for size 0. On failure the
// total is dumped, the fatal-error hook gets "Memory allocation failed: ..." and null is
// returned (when the hook returns at all).
void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear);
// A block whose address is a multiple of `alignment` (a power of two); null for size 0, for an
// alignment that is not a power of two and on failure (this path does not call the hook).
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
// Returns a block of any origin (pool, header block, aligned block, plain C heap); null is ignored.
void MemoryManager_Free(void* block);
// Null block: a cleared allocation. Size 0: frees and returns null. Same size as the block's
// usable size (a pool block's element size): the same block. Otherwise a new cleared block
// holding the old contents; on failure null and the old block stays. A block that is not the
// manager's is left alone and null returned.
void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line);
// Reallocates *block and stores the result back through it when the result is not null, and
// null when the block was freed (size 0); a failure leaves *block as it was.
void* MemoryManager_ReallocInPlace(void** block, size_t size, const char* file, int line);
// True when the block is one of the manager's heap blocks (directly or behind an aligned-block
// marker whose raw block is one); false for null, pool blocks and foreign memory.
bool MemoryManager_IsGuarded(const void* block);
// Prints "Total memory used = ..." to the output console.
void MemoryManager_DumpTotal();
// Bytes sitting on the free lists of the eight pools and of the VM-stack pool.
uint64_t MemoryManager_GetPoolBytesFree();

class CBucketBase;
// The registered pool whose pages hold `address`, or null.
CBucketBase* MemoryManager_FindBucket(const void* address);
// Runs CheckFreeList on the eight pools; false (and a debug-console line) when one is corrupt.
bool MemoryManager_CheckPools();
// Set once a CheckFreeList found a free block outside its pool; and the blocks checked so far.
bool MemoryManager_IsPoolCorrupt();
uint64_t MemoryManager_GetBlocksChecked();
// The VM-stack pool, counted by MemoryManager_GetPoolBytesFree; and the object-model cell pool,
// counted by Memory_GetHeapStatistics. Their owners register them once and read them only from
// the thread that uses them.
void MemoryManager_SetStackPool(const CBucketBase* pool);
void Memory_SetObjectPool(const CBucketBase* pool);

// The C heap's bytes in use, less the free bytes inside the pools; and those pool free bytes.
void Memory_GetHeapStatistics(uint64_t* usedBytes, uint64_t* poolFreeBytes);
// Hands the free pages the C heap keeps (left by a burst of short-lived blocks) back to the
// system. It walks the whole heap: for the end of a burst, not for every frame.
void MemoryManager_ReturnFreePages();

// Hooks called at fixed points; they record nothing.
void MemoryManager_CountFrame();
void MemoryManager_MarkMainLoop();
void MemoryManager_PushContext(const char* label);
void MemoryManager_PopContext();
void MemoryManager_LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called before an unregistered pool makes a page; it does nothing.
void CBucket_OnNewPage();

struct CBucketPage; // {next page, owning bucket}, then the elements

// A pool of fixed-size blocks. Not locked: the memory manager's own pools are used under its
// lock; every other owner serialises its pool itself.
class CBucketBase
{
public:
    CBucketBase(const CBucketBase&) = delete;
    CBucketBase& operator=(const CBucketBase&) = delete;

    // Forgets every page and free block (pages are never returned).
    virtual void Reset() = 0;
    // Walks the free list; false (and the pool-corruption flag set) when a free block lies
    // outside every page of the pool or the list is longer than the free count.
    virtual bool CheckFreeList() = 0;
    virtual uint32_t GetElementSize() const = 0;
    // Puts a block of this pool back on its free list.
    virtual bool FreeElement(void* block) = 0;

    int32_t GetUsedCount() const { return m_usedCount; }
    int32_t GetFreeCount() const { return m_freeCount; }

protected:
    struct FreeNode
    {
        FreeNode* next;
    };

    constexpr CBucketBase() = default;
    ~CBucketBase() = default;

    // Makes one page of (pageBytes + elementSize + 16) bytes whose elements are then handed out
    // from its top, each one only when first needed (so an untouched page costs no resident
    // memory); false when the page cannot be obtained (nothing changes then).
    bool NewPage(uint32_t elementSize, uint32_t pageBytes, bool registered);
    void PushPage(uint8_t* page, size_t bytes, uint32_t elementSize, uint32_t count, CBucketBase* owner);
    bool CheckFreeListOf(uint32_t pageBytes);
    void ResetLists();
    // ZV_MEMORY_PASSTHROUGH: one C heap block per element, aligned to the element size.
    void* AllocSingle(uint32_t elementSize, bool clear);
    void FreeSingle(void* block);

    // The newest page's elements not yet handed out: m_carveLeft of them, the highest at
    // m_carveTop. They count as free.
    void* CarveElement(uint32_t elementSize);

    CBucketPage* m_pages = nullptr; // newest page first
    FreeNode* m_free = nullptr;
    uintptr_t m_carveTop = 0;
    int32_t m_carveLeft = 0;
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
};

// A pool of `ElementSize`-byte blocks in pages of `PageBytes` (each page holds
// PageBytes / ElementSize - 1 elements, every element aligned to its own size).
// Registered pools (the memory manager's) enter their pages in the page table so that
// MemoryManager_Free recognises their blocks; other areas instantiate unregistered pools and
// return blocks with FreeElement.
template <uint32_t ElementSize, uint32_t PageBytes, bool Registered>
class CBucket final : public CBucketBase
{
    static_assert(ElementSize >= sizeof(void*) && ElementSize % sizeof(void*) == 0, "a free element holds a pointer");
    static_assert(PageBytes / ElementSize >= 2, "a page holds at least one element");
    static_assert(!Registered || (ElementSize & (ElementSize - 1)) == 0, "registered pools have power-of-two elements");

public:
    static constexpr uint32_t kElementsPerPage = PageBytes / ElementSize - 1;

    constexpr CBucket() = default;

    // One element, zero-filled when `clear`; null when no page can be obtained.
    void* Alloc(bool clear)
    {
        if constexpr (kMemoryPassthrough)
            return AllocSingle(ElementSize, clear);
        void* node;
        if (m_free != nullptr) {
            node = m_free;
            m_free = m_free->next;
            --m_freeCount;
        } else {
            if (m_carveLeft == 0 && !NewPage(ElementSize, PageBytes, Registered))
                return nullptr;
            node = CarveElement(ElementSize);
        }
        ++m_usedCount;
        if (clear)
            std::memset(node, 0, ElementSize);
        return node;
    }

    void Reset() override { ResetLists(); }
    bool CheckFreeList() override { return CheckFreeListOf(PageBytes); }
    uint32_t GetElementSize() const override { return ElementSize; }
    bool FreeElement(void* block) override
    {
        if (block == nullptr)
            return false;
        if constexpr (kMemoryPassthrough) {
            FreeSingle(block);
            return true;
        }
        auto* node = static_cast<FreeNode*>(block);
        node->next = m_free;
        m_free = node;
        ++m_freeCount;
        --m_usedCount;
        return true;
    }
};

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
