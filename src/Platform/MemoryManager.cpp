#include "Platform/MemoryManager.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "Base/Console.h"
#include "Platform/Mutex.h"

struct CBucketPage
{
    CBucketPage* next;
    CBucketBase* owner; // registered pools only
};

namespace {

constexpr uint32_t kGuard0 = 0xDEADC0DEu;
constexpr uint32_t kGuard1 = 0xBAADB00Bu;
constexpr uint32_t kAlignedMagic = 0x1234ABCDu;
constexpr uint32_t kAlignedFlag = 0x80000000u;
constexpr size_t kHeaderBytes = 32;
// The header keeps the size in 32 bits: size + 32 must stay below 0xFFFFFFFF.
constexpr size_t kHeapSizeLimit = 0xFFFFFFFFu - kHeaderBytes;

// The tag of blocks made by operator new.
constexpr char kNewFile[] = "MemoryManager";
constexpr int kNewLine = 1617;

CMutex& ManagerLock()
{
    // Built in static storage and never destroyed: allocations run until the process ends.
    alignas(CMutex) static unsigned char storage[sizeof(CMutex)];
    static CMutex* const lock = new (storage) CMutex("MemoryManagerMutex");
    return *lock;
}

// Addresses of the manager's blocks: open addressing with linear probing and backward-shift
// deletion, in the C heap. Keys and values are kept inverted so that the leak checker of the
// sanitizer builds does not count the table as a reference to the blocks it lists.
class CAddressTable
{
public:
    constexpr CAddressTable() = default;

    bool Insert(uintptr_t address, uintptr_t value)
    {
        if ((m_count + 1) * 2 > Capacity() && !Grow())
            return false;
        size_t i = Home(address);
        while (m_slots[i].key != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = {~address, ~value};
        ++m_count;
        return true;
    }

    bool Find(uintptr_t address, uintptr_t* value) const
    {
        const size_t i = IndexOf(address);
        if (i == kNone)
            return false;
        if (value != nullptr)
            *value = ~m_slots[i].value;
        return true;
    }

    bool Remove(uintptr_t address, uintptr_t* value)
    {
        size_t hole = IndexOf(address);
        if (hole == kNone)
            return false;
        if (value != nullptr)
            *value = ~m_slots[hole].value;
        for (size_t j = (hole + 1) & m_mask; m_slots[j].key != 0; j = (j + 1) & m_mask) {
            const size_t home = Home(~m_slots[j].key);
            if (((j - home) & m_mask) >= ((j - hole) & m_mask)) {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole] = {0, 0};
        --m_count;
        return true;
    }

private:
    struct Slot
    {
        uintptr_t key;
        uintptr_t value;
    };
    static constexpr size_t kNone = ~size_t(0);
    static constexpr size_t kFirstCapacity = 1024;

    size_t Capacity() const { return m_slots == nullptr ? 0 : m_mask + 1; }
    size_t Home(uintptr_t address) const { return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> m_shift); }

    size_t IndexOf(uintptr_t address) const
    {
        if (m_slots == nullptr)
            return kNone;
        const uintptr_t key = ~address;
        for (size_t i = Home(address);; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key)
                return i;
            if (m_slots[i].key == 0)
                return kNone;
        }
    }

    bool Grow()
    {
        const size_t capacity = m_slots == nullptr ? kFirstCapacity : Capacity() * 2;
        auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
        if (slots == nullptr)
            return false;
        Slot* old = m_slots;
        const size_t oldCapacity = Capacity();
        m_slots = slots;
        m_mask = capacity - 1;
        m_shift = 64 - std::countr_zero(capacity);
        for (size_t k = 0; k < oldCapacity; ++k) {
            if (old[k].key == 0)
                continue;
            size_t i = Home(~old[k].key);
            while (m_slots[i].key != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = old[k];
        }
        std::free(old);
        return true;
    }

    Slot* m_slots = nullptr;
    size_t m_mask = 0;
    size_t m_count = 0;
    int m_shift = 64;
};

// Every state below is constant-initialised, so operator new works during static initialisation.
constinit std::atomic<bool> s_poolsEnabled{false};
constinit std::atomic<MemoryFatalErrorHook> s_fatalHook{nullptr};
constinit std::atomic<bool> s_poolCorrupt{false};
constinit std::atomic<uint64_t> s_blocksChecked{0};

// Guarded by the manager's lock.
constinit CAddressTable s_heapBlocks;    // user address of every heap block
constinit CAddressTable s_alignedBlocks; // aligned address -> raw block, for blocks with a marker
constinit bool s_poolsSetUp = false;
constinit const CBucketBase* s_stackPool = nullptr;
constinit const CBucketBase* s_objectPool = nullptr;

// The page table: the registered pages, sorted by start, {first byte, last byte}, with the
// owning pool and the span of its elements kept beside them so that a free needs neither the
// page header nor a virtual call to check the block.
struct PageRange
{
    uintptr_t start;
    uintptr_t last;
    CBucketBase* owner;
    uintptr_t firstElement;
    uintptr_t endElement;
    uintptr_t elementSize;
};
constinit PageRange* s_pages = nullptr;
constinit uint32_t s_pageCount = 0;
constinit uint32_t s_pageCapacity = 0;

// The page map: the registered pages by 64 KB address chunk, read without the lock. A chunk
// names the first page that covered it; a page that shares its chunk with another (their
// ends meet there) is found through the page table under the lock instead. The records it
// points at are written once, before the page's first element is handed out, and stay.
constexpr unsigned kChunkShift = 16;
constexpr unsigned kLeafBits = 16;
constexpr unsigned kRootBits = 16; // 48-bit addresses
struct PageLeaf
{
    std::atomic<const PageRange*> chunks[size_t(1) << kLeafBits];
};
constinit std::atomic<PageLeaf*> s_pageMap[size_t(1) << kRootBits] = {};

// Enters a page's record in the map (lock held).
void PageMap_Enter(const PageRange* record)
{
    for (uintptr_t chunk = record->start >> kChunkShift; chunk <= record->last >> kChunkShift; ++chunk) {
        const uintptr_t root = chunk >> kLeafBits;
        if (root >= (uintptr_t(1) << kRootBits))
            return;
        PageLeaf* leaf = s_pageMap[root].load(std::memory_order_relaxed);
        if (leaf == nullptr) {
            leaf = static_cast<PageLeaf*>(std::calloc(1, sizeof(PageLeaf)));
            if (leaf == nullptr)
                return;
            s_pageMap[root].store(leaf, std::memory_order_release);
        }
        std::atomic<const PageRange*>& entry = leaf->chunks[chunk & ((uintptr_t(1) << kLeafBits) - 1)];
        if (entry.load(std::memory_order_relaxed) == nullptr)
            entry.store(record, std::memory_order_release);
    }
}

// The registered page holding `address` after its first byte, or null (also when only the
// page table knows it).
const PageRange* PageMap_Find(uintptr_t address)
{
    const uintptr_t chunk = address >> kChunkShift;
    const uintptr_t root = chunk >> kLeafBits;
    if (root >= (uintptr_t(1) << kRootBits))
        return nullptr;
    const PageLeaf* leaf = s_pageMap[root].load(std::memory_order_acquire);
    if (leaf == nullptr)
        return nullptr;
    const PageRange* page = leaf->chunks[chunk & ((uintptr_t(1) << kLeafBits) - 1)].load(std::memory_order_acquire);
    if (page == nullptr || address <= page->start || address > page->last)
        return nullptr;
    return page;
}

constinit CBucket<8, 131072, true> s_pool8;
constinit CBucket<16, 262144, true> s_pool16;
constinit CBucket<32, 262144, true> s_pool32;
constinit CBucket<64, 524288, true> s_pool64;
constinit CBucket<128, 524288, true> s_pool128;
constinit CBucket<256, 1048576, true> s_pool256;
constinit CBucket<512, 2097152, true> s_pool512;
constinit CBucket<16384, 262144, true> s_pool16384;
CBucketBase* const s_poolList[] = {&s_pool8,   &s_pool16,  &s_pool32,  &s_pool64,
                                   &s_pool128, &s_pool256, &s_pool512, &s_pool16384};

// ---- Heap blocks

uint32_t* HeaderOf(const void* block)
{
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(const_cast<void*>(block)) - kHeaderBytes);
}

// A C heap block of `size` bytes behind its header, recorded as the manager's. Null on failure.
void* HeapBlock_Alloc(size_t size, bool clear)
{
    if (size >= kHeapSizeLimit)
        return nullptr;
    void* raw = clear ? std::calloc(1, size + kHeaderBytes) : std::malloc(size + kHeaderBytes);
    if (raw == nullptr)
        return nullptr;
    auto* header = static_cast<uint32_t*>(raw);
    header[0] = 0;
    header[1] = static_cast<uint32_t>(size);
    header[2] = kGuard0;
    header[3] = kGuard1;
    void* block = static_cast<uint8_t*>(raw) + kHeaderBytes;
    {
        CMutexLock lock(ManagerLock());
        if (s_heapBlocks.Insert(reinterpret_cast<uintptr_t>(block), 0))
            return block;
    }
    std::free(raw);
    return nullptr;
}

// ---- Page table (lock held)

// Makes room for one more page; grows by half when count + 1 reaches the capacity.
bool PageTable_Reserve()
{
    if (s_pages == nullptr) {
        s_pages = static_cast<PageRange*>(std::malloc(16 * sizeof(PageRange)));
        if (s_pages == nullptr)
            return false;
        s_pageCapacity = 16;
        s_pageCount = 0;
    }
    if (s_pageCount + 1 < s_pageCapacity)
        return true;
    const uint32_t capacity = s_pageCapacity * 3 / 2;
    auto* pages = static_cast<PageRange*>(std::realloc(s_pages, capacity * sizeof(PageRange)));
    if (pages == nullptr)
        return false;
    s_pages = pages;
    s_pageCapacity = capacity;
    return true;
}

// Enters a page of `owner` in the table; PageTable_Reserve has made room for it.
void MemoryManager_RegisterPage(const void* first, const void* last, CBucketBase* owner, uintptr_t firstElement,
                                uintptr_t endElement, uint32_t elementSize)
{
    const PageRange range{reinterpret_cast<uintptr_t>(first),
                          reinterpret_cast<uintptr_t>(last),
                          owner,
                          firstElement,
                          endElement,
                          elementSize};
    PageRange* end = s_pages + s_pageCount;
    PageRange* at = std::upper_bound(s_pages, end, range.start,
                                     [](uintptr_t start, const PageRange& page) { return start < page.start; });
    std::move_backward(at, end, end + 1);
    *at = range;
    ++s_pageCount;
    // The map's record of the page stays where it is (the table's entries move).
    if (auto* record = static_cast<PageRange*>(std::malloc(sizeof(PageRange)))) {
        *record = range;
        PageMap_Enter(record);
    }
}

// The registered page holding `address` after its first byte (the page's pool owns it), or null.
const PageRange* PageTable_Find(const void* address)
{
    if (s_pageCount == 0)
        return nullptr;
    const auto a = reinterpret_cast<uintptr_t>(address);
    const PageRange* begin = s_pages;
    const PageRange* end = begin + s_pageCount;
    const PageRange* page = std::lower_bound(begin, end, a,
                                             [](const PageRange& p, uintptr_t value) { return p.last < value; });
    if (page == end || page->start >= a)
        return nullptr;
    return page;
}

CBucketBase* FindBucketLocked(const void* address)
{
    const PageRange* page = PageTable_Find(address);
    return page == nullptr ? nullptr : page->owner;
}

// True when `address` is the start of an element of the registered page.
bool IsElementStart(const PageRange& page, uintptr_t address)
{
    return (address & (page.elementSize - 1)) == 0 && address >= page.firstElement && address < page.endElement;
}

// ---- Pools

bool SetUpPools()
{
    if (!PageTable_Reserve())
        return false;
    for (CBucketBase* pool : s_poolList)
        pool->Reset();
    s_poolsSetUp = true;
    return true;
}

// One element of pool `index` (lock held).
void* BucketAlloc(unsigned index)
{
    switch (index) {
    case 0: return s_pool8.Alloc(false);
    case 1: return s_pool16.Alloc(false);
    case 2: return s_pool32.Alloc(false);
    case 3: return s_pool64.Alloc(false);
    case 4: return s_pool128.Alloc(false);
    case 5: return s_pool256.Alloc(false);
    case 6: return s_pool512.Alloc(false);
    default: return s_pool16384.Alloc(false);
    }
}

unsigned PoolIndexOfElementSize(uintptr_t elementSize)
{
    return elementSize == 16384 ? 7u : static_cast<unsigned>(std::countr_zero(elementSize)) - 3;
}

// ---- The threads' fronts of the pools
//
// Each thread keeps a few free elements of every pool for itself: it takes and returns them
// without the lock, and goes to the pools under the lock for a batch when its list is empty
// or hands half of it back when it holds too many. The elements a front holds count as free
// bytes of the pools; a thread's front goes back to the pools when the thread ends.

constexpr int32_t kFrontLimit[8] = {512, 512, 512, 256, 256, 128, 64, 4};
constexpr int32_t kFrontBatch[8] = {64, 64, 64, 32, 32, 16, 8, 1};

struct FrontNode
{
    FrontNode* next;
};

struct ThreadFront
{
    FrontNode* heads[8];
    // Read by other threads for the free bytes (only this thread writes them).
    std::atomic<int32_t> counts[8];
    int32_t state; // 0 not set up, 1 in use, 2 closed (the thread is ending)
    ThreadFront* next;
};

// The engine is linked into its executables, so the initial-exec model reaches it without a call.
constinit thread_local ThreadFront t_front __attribute__((tls_model("initial-exec"))){};
constinit ThreadFront* s_fronts = nullptr; // every front in use (lock held)

void CloseFront();

struct FrontCloser
{
    bool armed = false;
    ~FrontCloser() { CloseFront(); }
};
thread_local FrontCloser t_frontCloser;

void AddCount(ThreadFront& front, unsigned index, int32_t delta)
{
    front.counts[index].store(front.counts[index].load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Puts the thread's front in use: its elements count from now on, and it empties at the
// thread's end.
bool OpenFront()
{
    ThreadFront& front = t_front;
    if (front.state != 0)
        return front.state == 1;
    t_frontCloser.armed = true;
    CMutexLock lock(ManagerLock());
    front.next = s_fronts;
    s_fronts = &front;
    front.state = 1;
    return true;
}

// Gives `count` elements of the front's list back to the pool (lock held).
void ReturnFromFront(ThreadFront& front, unsigned index, int32_t count)
{
    CBucketBase* pool = s_poolList[index];
    while (count-- > 0 && front.heads[index] != nullptr) {
        FrontNode* node = front.heads[index];
        front.heads[index] = node->next;
        AddCount(front, index, -1);
        pool->FreeElement(node);
    }
}

void CloseFront()
{
    ThreadFront& front = t_front;
    if (front.state != 1)
        return;
    CMutexLock lock(ManagerLock());
    for (unsigned index = 0; index < 8; ++index)
        ReturnFromFront(front, index, INT32_MAX);
    for (ThreadFront** link = &s_fronts; *link != nullptr; link = &(*link)->next) {
        if (*link == &front) {
            *link = front.next;
            break;
        }
    }
    front.state = 2;
}

// An element of pool `index` from the thread's front, which takes a batch from the pool when
// it has none; null when the pool cannot grow.
void* FrontAlloc(ThreadFront& front, unsigned index)
{
    if (FrontNode* node = front.heads[index]) {
        front.heads[index] = node->next;
        AddCount(front, index, -1);
        return node;
    }
    CMutexLock lock(ManagerLock());
    if (!s_poolsSetUp && !SetUpPools())
        return nullptr;
    void* block = BucketAlloc(index);
    if (block == nullptr)
        return nullptr;
    for (int32_t k = 1; k < kFrontBatch[index]; ++k) {
        auto* more = static_cast<FrontNode*>(BucketAlloc(index));
        if (more == nullptr)
            break;
        more->next = front.heads[index];
        front.heads[index] = more;
        AddCount(front, index, 1);
    }
    return block;
}

// The pool of a page when it is one of the manager's eight, else 8.
unsigned PoolIndexOfPage(const PageRange& page)
{
    const unsigned index = PoolIndexOfElementSize(page.elementSize);
    return index < 8 && s_poolList[index] == page.owner ? index : 8u;
}

// Puts an element of pool `index` on the thread's front; with `locked` the caller holds the lock.
void FrontPush(ThreadFront& front, unsigned index, void* block, bool locked)
{
    auto* node = static_cast<FrontNode*>(block);
    node->next = front.heads[index];
    front.heads[index] = node;
    AddCount(front, index, 1);
    if (front.counts[index].load(std::memory_order_relaxed) > kFrontLimit[index]) {
        if (locked) {
            ReturnFromFront(front, index, kFrontLimit[index] / 2);
        } else {
            CMutexLock lock(ManagerLock());
            ReturnFromFront(front, index, kFrontLimit[index] / 2);
        }
    }
}

// Returns a pool element to the thread's front, when the front is in use and the page map
// knows the element's page; false otherwise (the caller looks under the lock).
bool FrontFree(void* block)
{
    ThreadFront& front = t_front;
    if (front.state != 1)
        return false;
    const auto address = reinterpret_cast<uintptr_t>(block);
    const PageRange* page = PageMap_Find(address);
    if (page == nullptr || !IsElementStart(*page, address))
        return false;
    const unsigned index = PoolIndexOfPage(*page);
    if (index >= 8)
        return false;
    FrontPush(front, index, block, false);
    return true;
}

// The same for an element the page map does not know (its page shares a chunk with another),
// with the lock held: found through the page table.
bool FrontFreeLocked(void* block)
{
    ThreadFront& front = t_front;
    if (front.state != 1)
        return false;
    const auto address = reinterpret_cast<uintptr_t>(block);
    const PageRange* page = PageTable_Find(block);
    if (page == nullptr || !IsElementStart(*page, address))
        return false;
    const unsigned index = PoolIndexOfPage(*page);
    if (index >= 8)
        return false;
    FrontPush(front, index, block, true);
    return true;
}

// The free bytes the fronts hold (lock held).
uint64_t FrontBytesFree()
{
    uint64_t total = 0;
    for (const ThreadFront* front = s_fronts; front != nullptr; front = front->next) {
        for (unsigned index = 0; index < 8; ++index)
            total += uint64_t(front->counts[index].load(std::memory_order_relaxed)) *
                     s_poolList[index]->GetElementSize();
    }
    return total;
}

// A pool element for `size` bytes (its usable size in *usable), or null when no pool serves the
// size or its pool cannot grow.
void* PoolAlloc(size_t size, size_t* usable)
{
    if constexpr (kMemoryPassthrough)
        return nullptr;
    if (!s_poolsEnabled.load(std::memory_order_relaxed))
        return nullptr;
    unsigned index;
    if (size <= 512)
        index = size <= 8 ? 0 : static_cast<unsigned>(std::bit_width(size - 1)) - 3;
    else if (size == 16384)
        index = 7;
    else
        return nullptr;

    void* block = nullptr;
    ThreadFront& front = t_front;
    if (front.state == 1 || (front.state == 0 && OpenFront())) {
        block = FrontAlloc(front, index);
    } else {
        CMutexLock lock(ManagerLock());
        if (!s_poolsSetUp && !SetUpPools())
            return nullptr;
        block = BucketAlloc(index);
    }
    *usable = index == 7 ? 16384 : size_t(8) << index;
    return block;
}

// A block of `size` (> 0) bytes from a pool or the heap, its usable bytes zeroed when `clear`.
// Null on failure; nothing is reported.
void* AllocCore(size_t size, bool clear, size_t* usable)
{
    if (void* block = PoolAlloc(size, usable)) {
        if (clear)
            std::memset(block, 0, *usable);
        return block;
    }
    *usable = size;
    return HeapBlock_Alloc(size, clear);
}

// ---- Telling blocks apart (lock held)

enum class BlockKind
{
    Pool,
    Heap,
    Aligned,
    PoolInterior, // inside a pool page but not at an element: never the manager's block
    Foreign,
};

struct BlockInfo
{
    BlockKind kind;
    size_t usable;       // bytes usable from the block's address
    CBucketBase* bucket; // Pool
    uintptr_t raw;       // Aligned: the raw block
};

BlockInfo Identify(const void* block)
{
    const auto address = reinterpret_cast<uintptr_t>(block);
    if (const PageRange* page = PageTable_Find(block)) {
        if (!IsElementStart(*page, address))
            return {BlockKind::PoolInterior, 0, nullptr, 0};
        return {BlockKind::Pool, page->elementSize, page->owner, 0};
    }
    if (s_heapBlocks.Find(address, nullptr))
        return {BlockKind::Heap, HeaderOf(block)[1], nullptr, 0};
    uintptr_t raw;
    if (s_alignedBlocks.Find(address, &raw)) {
        const BlockInfo rawInfo = Identify(reinterpret_cast<const void*>(raw));
        return {BlockKind::Aligned, rawInfo.usable - (address - raw), nullptr, raw};
    }
    return {BlockKind::Foreign, 0, nullptr, 0};
}

// Takes the block out of the manager's records. Returns what must go to the C run-time free
// (a header block's start, a foreign block), or null.
void* Release(void* block, bool* interior)
{
    const auto address = reinterpret_cast<uintptr_t>(block);
    if (const PageRange* page = PageTable_Find(block)) {
        if (IsElementStart(*page, address))
            page->owner->FreeElement(block);
        else
            *interior = true;
        return nullptr;
    }
    if (s_heapBlocks.Remove(address, nullptr))
        return HeaderOf(block);
    uintptr_t raw;
    if (s_alignedBlocks.Remove(address, &raw))
        return Release(reinterpret_cast<void*>(raw), interior);
    return block;
}

void ReportFailure(size_t size)
{
    const MemoryFatalErrorHook hook = s_fatalHook.load(std::memory_order_acquire);
    if (hook == nullptr)
        return;
    MemoryManager_DumpTotal();
    char message[1024];
    std::snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    hook(message, 1);
}

void* ReallocBlock(void* block, size_t size, const char* file, int line, bool* released)
{
    *released = false;
    if (block == nullptr)
        return MemoryManager_Alloc(size, file, line, true);
    BlockInfo info;
    {
        CMutexLock lock(ManagerLock());
        info = Identify(block);
    }
    if (info.kind == BlockKind::Foreign || info.kind == BlockKind::PoolInterior) {
        g_DebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
        return nullptr;
    }
    if (size == info.usable)
        return block;
    if (size == 0) {
        MemoryManager_Free(block);
        *released = true;
        return nullptr;
    }
    // The kept bytes are copied and only the rest is cleared: a growing block is written once.
    size_t usable = 0;
    auto* fresh = static_cast<uint8_t*>(AllocCore(size, false, &usable));
    if (fresh == nullptr) {
        ReportFailure(size);
        return nullptr;
    }
    const size_t kept = std::min(info.usable, size);
    std::memcpy(fresh, block, kept);
    if (usable > kept)
        std::memset(fresh + kept, 0, usable - kept);
    MemoryManager_Free(block);
    *released = true;
    return fresh;
}

// operator new: a zero-filled block; size 0 gets a unique block of its own. Never null.
void* NewBlock(size_t size, size_t alignment)
{
    if (size == 0)
        size = 1;
    for (;;) {
        void* block = alignment == 0 ? MemoryManager_Alloc(size, kNewFile, kNewLine, true)
                                     : MemoryManager_AllocAligned(size, alignment, kNewFile, kNewLine, true);
        if (block != nullptr)
            return block;
        if (alignment != 0)
            ReportFailure(size);
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

// The nothrow forms: null on failure, without the hook (which may throw).
void* NewBlockNoThrow(size_t size, size_t alignment) noexcept
{
    if (size == 0)
        size = 1;
    if (alignment != 0)
        return MemoryManager_AllocAligned(size, alignment, kNewFile, kNewLine, true);
    size_t usable;
    return AllocCore(size, true, &usable);
}

} // namespace

// ---- CBucketBase

void CBucket_OnNewPage() {}

bool CBucketBase::NewPage(uint32_t elementSize, uint32_t pageBytes, bool registered)
{
    const size_t bytes = size_t(pageBytes) + elementSize + sizeof(CBucketPage);
    const uint32_t count = pageBytes / elementSize - 1;
    uint8_t* page;
    if (registered) {
        // Under the manager's lock (already held when one of its own pools grows): the page
        // table changes, and MemoryManager_Free may look for this pool's blocks.
        CMutexLock lock(ManagerLock());
        if (!PageTable_Reserve())
            return false;
        page = static_cast<uint8_t*>(HeapBlock_Alloc(bytes, false));
        if (page == nullptr)
            return false;
        const uintptr_t first = (reinterpret_cast<uintptr_t>(page) + sizeof(CBucketPage) + elementSize) / elementSize *
                                elementSize;
        MemoryManager_RegisterPage(page, page + bytes - 1, this, first, first + size_t(count) * elementSize,
                                   elementSize);
        PushPage(page, bytes, elementSize, count, this);
    } else {
        CBucket_OnNewPage();
        page = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, kNewFile, kNewLine, false));
        if (page == nullptr)
            return false;
        PushPage(page, bytes, elementSize, count, nullptr);
    }
    return true;
}

void CBucketBase::PushPage(uint8_t* page, size_t, uint32_t elementSize, uint32_t count, CBucketBase* owner)
{
    auto* header = reinterpret_cast<CBucketPage*>(page);
    header->next = m_pages;
    header->owner = owner;
    m_pages = header;

    // The elements go out from the top of the page down, each filled when it is first handed out.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(page) + sizeof(CBucketPage) + elementSize) / elementSize *
                            elementSize;
    m_carveTop = first + size_t(count - 1) * elementSize;
    m_carveLeft = static_cast<int32_t>(count);
    m_freeCount += static_cast<int32_t>(count);
}

void* CBucketBase::CarveElement(uint32_t elementSize)
{
    auto* node = reinterpret_cast<uint8_t*>(m_carveTop);
    std::memset(node, 0x78, elementSize);
    m_carveTop -= elementSize;
    --m_carveLeft;
    --m_freeCount;
    return node;
}

bool CBucketBase::CheckFreeListOf(uint32_t pageBytes)
{
    int32_t walked = 0;
    for (FreeNode* node = m_free; node != nullptr; node = node->next) {
        s_blocksChecked.fetch_add(1, std::memory_order_relaxed);
        const auto address = reinterpret_cast<uintptr_t>(node);
        bool inside = false;
        for (const CBucketPage* page = m_pages; page != nullptr && !inside; page = page->next) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(page) + sizeof(CBucketPage);
            inside = address >= start && address < start + pageBytes;
        }
        if (!inside || ++walked > m_freeCount) {
            s_poolCorrupt.store(true, std::memory_order_relaxed);
            return false;
        }
    }
    return true;
}

void CBucketBase::ResetLists()
{
    m_pages = nullptr;
    m_free = nullptr;
    m_carveTop = 0;
    m_carveLeft = 0;
    m_usedCount = 0;
    m_freeCount = 0;
}

void* CBucketBase::AllocSingle(uint32_t elementSize, bool clear)
{
    const size_t alignment = (elementSize & (elementSize - 1)) == 0 ? elementSize : sizeof(void*);
    void* block = std::aligned_alloc(alignment, elementSize);
    if (block == nullptr)
        return nullptr;
    if (clear)
        std::memset(block, 0, elementSize);
    ++m_usedCount;
    return block;
}

void CBucketBase::FreeSingle(void* block)
{
    std::free(block);
    --m_usedCount;
}

// ---- The manager

void MemoryManager_Init()
{
    (void)ManagerLock();
    s_poolsEnabled.store(true, std::memory_order_relaxed);
}

void MemoryManager_SetPoolsEnabled(bool enabled) { s_poolsEnabled.store(enabled, std::memory_order_relaxed); }

bool MemoryManager_ArePoolsEnabled() { return !kMemoryPassthrough && s_poolsEnabled.load(std::memory_order_relaxed); }

void MemoryManager_SetFatalErrorHook(MemoryFatalErrorHook hook) { s_fatalHook.store(hook, std::memory_order_release); }
MemoryFatalErrorHook MemoryManager_GetFatalErrorHook() { return s_fatalHook.load(std::memory_order_acquire); }

void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear)
{
    (void)file;
    (void)line;
    if (size == 0)
        return nullptr;
    size_t usable;
    void* block = AllocCore(size, clear, &usable);
    if (block == nullptr)
        ReportFailure(size);
    return block;
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear)
{
    (void)file;
    (void)line;
    if (size == 0)
        return nullptr;
    if (alignment == 0)
        alignment = 1;
    if ((alignment & (alignment - 1)) != 0 || size > kHeapSizeLimit || alignment > kHeapSizeLimit)
        return nullptr;
    size_t usable;
    void* raw = AllocCore(size + alignment - 1, false, &usable);
    if (raw == nullptr)
        return nullptr;
    const auto rawAddress = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t address = (rawAddress + alignment - 1) & ~uintptr_t(alignment - 1);
    auto* aligned = reinterpret_cast<uint8_t*>(address);
    if (clear)
        std::memset(aligned, 0, size);
    if (address != rawAddress) {
        // A pool element is aligned to its own size, so only heap blocks get here; the marker
        // lies inside the raw block (at worst over the unused header words).
        const uint32_t marker[2] = {kAlignedMagic, static_cast<uint32_t>(address - rawAddress) | kAlignedFlag};
        std::memcpy(aligned - sizeof marker, marker, sizeof marker);
        CMutexLock lock(ManagerLock());
        if (!s_alignedBlocks.Insert(address, rawAddress)) {
            bool interior = false;
            std::free(Release(raw, &interior));
            return nullptr;
        }
    }
    return aligned;
}

void MemoryManager_Free(void* block)
{
    if (block == nullptr)
        return;
    if (!kMemoryPassthrough && FrontFree(block))
        return;
    bool interior = false;
    void* heapBlock;
    {
        CMutexLock lock(ManagerLock());
        if (!kMemoryPassthrough && FrontFreeLocked(block))
            return;
        heapBlock = Release(block, &interior);
    }
    if (interior)
        g_DebugConsole->Output("MemoryManager_Free: %p lies inside a pool block; not freed\n", block);
    std::free(heapBlock);
}

void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line)
{
    bool released;
    return ReallocBlock(block, size, file, line, &released);
}

void* MemoryManager_ReallocInPlace(void** block, size_t size, const char* file, int line)
{
    bool released;
    void* result = ReallocBlock(*block, size, file, line, &released);
    if (result != nullptr || released)
        *block = result;
    return result;
}

bool MemoryManager_IsGuarded(const void* block)
{
    if (block == nullptr)
        return false;
    CMutexLock lock(ManagerLock());
    const BlockInfo info = Identify(block);
    if (info.kind == BlockKind::Heap)
        return true;
    return info.kind == BlockKind::Aligned && s_heapBlocks.Find(info.raw, nullptr);
}

CBucketBase* MemoryManager_FindBucket(const void* address)
{
    CMutexLock lock(ManagerLock());
    return FindBucketLocked(address);
}

bool MemoryManager_CheckPools()
{
    const CBucketBase* corrupt = nullptr;
    {
        CMutexLock lock(ManagerLock());
        for (CBucketBase* pool : s_poolList) {
            if (!pool->CheckFreeList()) {
                corrupt = pool;
                break;
            }
        }
    }
    if (corrupt == nullptr)
        return true;
    g_DebugConsole->Output("Memory pool corrupted: a free block of the %u-byte pool lies outside its pages\n",
                           corrupt->GetElementSize());
    return false;
}

bool MemoryManager_IsPoolCorrupt() { return s_poolCorrupt.load(std::memory_order_relaxed); }
uint64_t MemoryManager_GetBlocksChecked() { return s_blocksChecked.load(std::memory_order_relaxed); }

void MemoryManager_SetStackPool(const CBucketBase* pool)
{
    CMutexLock lock(ManagerLock());
    s_stackPool = pool;
}

void Memory_SetObjectPool(const CBucketBase* pool)
{
    CMutexLock lock(ManagerLock());
    s_objectPool = pool;
}

uint64_t MemoryManager_GetPoolBytesFree()
{
    uint64_t total = 0;
    CMutexLock lock(ManagerLock());
    for (const CBucketBase* pool : s_poolList)
        total += uint64_t(pool->GetFreeCount()) * pool->GetElementSize();
    total += FrontBytesFree();
    if (s_stackPool != nullptr)
        total += uint64_t(s_stackPool->GetFreeCount()) * s_stackPool->GetElementSize();
    return total;
}

void MemoryManager_ReturnFreePages() { malloc_trim(0); }

void Memory_GetHeapStatistics(uint64_t* usedBytes, uint64_t* poolFreeBytes)
{
    const struct mallinfo2 info = mallinfo2();
    const uint64_t heapUsed = uint64_t(info.uordblks) + info.hblkhd;
    uint64_t poolFree = MemoryManager_GetPoolBytesFree();
    {
        CMutexLock lock(ManagerLock());
        if (s_objectPool != nullptr)
            poolFree += uint64_t(s_objectPool->GetFreeCount()) * s_objectPool->GetElementSize();
    }
    *usedBytes = heapUsed > poolFree ? heapUsed - poolFree : 0;
    *poolFreeBytes = poolFree;
}

void MemoryManager_DumpTotal()
{
    uint64_t used;
    uint64_t poolFree;
    Memory_GetHeapStatistics(&used, &poolFree);
    g_OutputConsole->Output("Total memory used = %lld(0x%08llx) bytes\n", static_cast<long long>(used),
                            static_cast<unsigned long long>(used));
}

void MemoryManager_CountFrame() {}
void MemoryManager_MarkMainLoop() {}
void MemoryManager_PushContext(const char* label) { (void)label; }
void MemoryManager_PopContext() {}
void MemoryManager_LogEvent(const char* format, ...) { (void)format; }

// ---- Global operator new and delete: every object starts zero-filled.

void* operator new(size_t size) { return NewBlock(size, 0); }
void* operator new[](size_t size) { return NewBlock(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) { return NewBlock(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewBlock(size, size_t(alignment)); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewBlockNoThrow(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewBlockNoThrow(size, size_t(alignment));
}

void operator delete(void* block) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, size_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, size_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { MemoryManager_Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(block); }
