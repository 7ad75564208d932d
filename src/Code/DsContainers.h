#pragma once
// The ds containers: maps, lists, stacks, queues, grids and priority queues that scripts reach
// through plain integer ids, one id table per kind.
//
// Ids: a create takes the first free slot of its kind's table, else a new slot at the end
// (tables grow 16 slots at a time and never shrink). Ids of different kinds are unrelated.
//
// Values are held by copy. A container whose values may refer to collected objects (arrays,
// structs, accessors) gets a DS_GCProxy on the first such store: a script-invisible object
// registered as a collector root, whose marking marks every value the container holds, and
// under whose context every later store passes the write barrier. Containers of numbers and
// strings never get one.
//
// Marks: the two top bits of a stored value's kind word make a number the id of a nested map
// (0x80000000) or list (0x40000000). Clearing or destroying a list or map destroys the
// containers its marked values name, each once per pass (visit stamps), so self-reference and
// shared nesting end there. Values handed back to scripts have the top eight bits cleared.
//
// Locking: one re-entrant "DsMutex" guards the map table, every map built-in, ds_exists, the
// nested destruction and the engine-level map builders that other threads call. Lists, stacks,
// queues, grids and priority queues are main-thread only.
//
// Text form: every container writes itself as upper-case hexadecimal of a little-endian byte
// stream (header kind x 100 + version, then the body); readers take versions 1 to 3 and a
// legacy value form, and maps also an older ':'-separated text. Malformed bodies (negative or
// impossible counts, truncated data, arrays nested too deep) are refused with a message on
// the debug console and leave the container as it was (a map is cleared first).

#include <cstdint>

#include "Code/Object.h"
#include "Code/RValue.h"

class CMutex;
class CByteStream;

// ---- Kinds, marks, precision --------------------------------------------------------------------

enum DsKind : int32_t
{
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

constexpr uint32_t kDsMarkMap = 0x80000000u;
constexpr uint32_t kDsMarkList = 0x40000000u;
constexpr uint32_t kDsMarkBits = 0xFF000000u;

// The tolerance of every ds search, sort, minimum and maximum (1e-08 at start).
extern double g_DsPrecision;
void DS_SetPrecision(double precision);

// The strict-checking mirror of the grid accessors: true binds the checked ds_grid_get and
// ds_grid_set, false the unchecked ones; the min/max reductions warn about mixed cells only
// while it is set.
extern bool g_DsGridStrict;
void DsGrid_BindAccessors(bool strict);

// "DsMutex", made on first use; re-entrant.
CMutex& DsMutex_Get();
void DsMutex_Lock();
void DsMutex_Unlock();

// ---- Collector proxy ----------------------------------------------------------------------------

class DS_GCProxy : public ZVObjectBase
{
public:
    DS_GCProxy(int32_t kind, void* container);
    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    void FreeDeferred(GCHandOffLists* lists) override;

    int32_t m_dsKind;  // the container's kind, -1 once the container let go of it
    void* m_container; // the container record
};

// ---- Containers ---------------------------------------------------------------------------------

class CDS_List
{
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t index, const RValue* value);
    void Replace(int32_t index, const RValue* value);
    // A negative index reports "DS_LIST index is negative (%d)\n". `old` (may be null) receives
    // a copy of the element before the store.
    void Set(int32_t index, const RValue* value, RValue* old);
    void Delete(int32_t index);
    RValue* GetItem(int32_t index) const;
    int32_t GetCount() const { return m_count; }
    int32_t GetCapacity() const { return m_capacity; }
    int32_t FindIndex(const RValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    void CopyFrom(const CDS_List* source);
    // Nested destruction over the elements, count 0, proxy let go.
    void Clear();
    // A new hex text (memory-manager block owned by the caller).
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_proxy = nullptr;

private:
    void Reserve(int32_t capacity);
};

struct DS_MapEntry
{
    RValue key;
    RValue value;
};

struct DS_MapNode
{
    DS_MapNode* previous;
    DS_MapNode* next;
    DS_MapNode* indexNext; // the next node of the same lookup slot
    uint32_t hash;
    DS_MapEntry entry;
};

struct DS_MapBucket
{
    DS_MapNode* first;
    DS_MapNode* last;
};

struct DS_Map
{
    // `buckets` is rounded up to a power of two (at least 1).
    explicit DS_Map(int32_t buckets = 256);
    ~DS_Map();
    DS_Map(const DS_Map&) = delete;
    DS_Map& operator=(const DS_Map&) = delete;

    static uint32_t HashKey(const RValue* key);

    DS_MapEntry* FindEntry(const RValue* key) const;
    bool Add(const RValue* key, const RValue* value);
    bool AddPair(const char* key, double number, const char* text);
    // Reports "Illegal key type for ds_map" for keys of the wrong kind. `out` (may be null)
    // receives the old value, or the new one when the key was new.
    void Set(const RValue* key, const RValue* value, RValue* out);
    bool Replace(const RValue* key, const RValue* value);
    bool Delete(const RValue* key);
    bool Exists(const RValue* key) const { return FindEntry(key) != nullptr; }
    int32_t GetCount() const { return m_count; }
    int32_t GetBucketCount() const { return m_mask + 1; }
    DS_MapEntry* GetFirstEntry() const;
    DS_MapEntry* GetLastEntry() const;
    DS_MapEntry* GetNextEntry(const RValue* key) const;
    DS_MapEntry* GetPreviousEntry(const RValue* key) const;
    void CopyFrom(const DS_Map* source);
    void Clear();
    char* WriteText() const;
    bool ReadText(const char* text);

    // Calls fn(entry) for every entry in map order.
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (int32_t b = 0; b <= m_mask; ++b)
            for (DS_MapNode* node = m_buckets[b].first; node != nullptr; node = node->next)
                fn(node->entry);
    }

    // The buckets decide the order of the entries (bucket by bucket, each in insertion order);
    // the lookup index, a separate table of at least as many slots as entries, finds a key's
    // node in constant time on average without touching that order.
    DS_MapBucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;
    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_proxy = nullptr;

private:
    DS_MapNode* FindNode(const RValue* key, uint32_t hash) const;
    // The node of an entry equal to key in map order, for the stepping built-ins.
    DS_MapNode* FindNodeInOrder(const RValue* key) const;
    void Append(uint32_t hash, const RValue* key, const RValue* value);
    void ReleaseEntries();
    uint32_t IndexSlot(uint32_t hash) const { return (hash * 0x9E3779B1u) >> m_indexShift; }
    void IndexInsert(DS_MapNode* node);
    void IndexRemove(DS_MapNode* node);
    void IndexGrow();

    DS_MapNode** m_index = nullptr;
    uint32_t m_indexShift = 32; // 32 - log2(slots)
    uint32_t m_indexSlots = 0;
    // Keys that are not strings: while there are none, a string key equals only the entry of
    // its own text, which the index finds.
    int32_t m_otherKeys = 0;
};

// The iterator of keys_to_array and values_to_array: bucket -1 at the end.
struct DS_MapIterator
{
    int32_t bucket;
    DS_MapNode* node;
    const DS_Map* map;
    explicit DS_MapIterator(const DS_Map* m) : bucket(0), node(nullptr), map(m) {}
    DS_MapEntry* Next();
};

struct DS_Grid
{
    DS_Grid(int32_t width, int32_t height);
    ~DS_Grid();
    DS_Grid(const DS_Grid&) = delete;
    DS_Grid& operator=(const DS_Grid&) = delete;

    void Resize(int32_t width, int32_t height);
    void ResizeKeep(int32_t width, int32_t height);
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[x + y * m_width]; }
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    void SetCell(int32_t x, int32_t y, const RValue* value);
    // 1 set, 2 add, 3 multiply.
    void ApplyOp(int32_t operation, RValue* cell, const RValue* value);
    void CopyFrom(const DS_Grid* source);
    void Shuffle();
    void Sort(int32_t column, bool ascending);
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);
    int64_t CellCount() const { return m_cells != nullptr ? static_cast<int64_t>(m_width) * m_height : 0; }

    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;
};

enum DsGridOp : int32_t
{
    DS_GRID_SET = 1,
    DS_GRID_ADD = 2,
    DS_GRID_MULTIPLY = 3,
};

class CDS_Stack
{
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    // False when empty; else *out (released first) takes the top element.
    bool Pop(RValue* out);
    RValue* Top() const { return m_count > 0 ? &m_values[m_count - 1] : nullptr; }
    void CopyFrom(const CDS_Stack* source);
    void Clear();
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};

class CDS_Queue
{
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    bool Dequeue(RValue* out);
    RValue* Head() const { return m_start < m_end ? &m_values[m_start] : nullptr; }
    RValue* Tail() const { return m_start < m_end ? &m_values[m_end - 1] : nullptr; }
    int32_t Size() const { return m_end - m_start; }
    void CopyFrom(const CDS_Queue* source);
    void Clear();
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);

    int32_t m_end = 0;
    int32_t m_start = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    DS_GCProxy* m_proxy = nullptr;
    int32_t m_storageCapacity = 0; // slots of the kept storage block (Clear keeps the block)
};

class CDS_Priority
{
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    int32_t FindMaxIndex() const;
    int32_t FindMinIndex() const;
    // Empty: *out becomes the real 0 and false is returned.
    bool DeleteMax(RValue* out);
    bool DeleteMin(RValue* out);
    void DeleteValue(const RValue* value);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void CopyFrom(const CDS_Priority* source);
    void Clear();
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

private:
    int32_t FindValue(const RValue* value) const;
    void RemoveAt(int32_t index);
    // The element at index (from a search; negative: none) into *out and removed.
    bool TakeAt(int32_t index, RValue* out);
    void Resize(int32_t capacity);
};

// ---- Id tables ----------------------------------------------------------------------------------

template <typename T>
struct DsIdTable
{
    int32_t capacity = 0;
    T** slots = nullptr;
    int32_t count = 0;
    int32_t firstFree = 0; // no null slot lies below it (a search hint; ids are as if scanned from 0)

    // The live container of an id, or null.
    T* Find(int32_t id) const { return id >= 0 && id < count ? slots[id] : nullptr; }
    bool InRange(int32_t id) const { return id >= 0 && id < count; }
    // The first null slot, else a new slot at the end (growing by 16).
    int32_t AllocSlot();
    // Nulls the slot of an id.
    void ClearSlot(int32_t id)
    {
        slots[id] = nullptr;
        if (id < firstFree)
            firstFree = id;
    }
    int32_t CountLive() const;
};

extern DsIdTable<DS_Map> g_DsMaps;
extern DsIdTable<CDS_List> g_DsLists;
extern DsIdTable<CDS_Stack> g_DsStacks;
extern DsIdTable<CDS_Queue> g_DsQueues;
extern DsIdTable<DS_Grid> g_DsGrids;
extern DsIdTable<CDS_Priority> g_DsPriorities;

int32_t DsList_AllocSlot();
int32_t DsMap_AllocSlot(); // under the DsMutex

CDS_Stack** DsStack_GetTable(int32_t* count);
CDS_Queue** DsQueue_GetTable(int32_t* count);
CDS_Priority** DsPriority_GetTable(int32_t* count);
DS_Grid** DsGrid_GetTable(int32_t* count);

// The list of an id, or null after reporting "Data structure with index does not exist.".
CDS_List* DsList_Get(int32_t id);
// The map of an id read under the DsMutex, or null (no report).
DS_Map* DsMap_GetByIndex(int32_t id);

int32_t DsList_CountLive();
int32_t DsMap_CountLive();
int32_t DsQueue_CountLive();
int32_t DsGrid_CountLive();
int32_t DsPriority_CountLive();
int32_t DsStack_CountLive();

// Creating in a new slot; each returns the id.
int32_t DsStack_New();
int32_t DsQueue_New();
int32_t DsGrid_New(int32_t width, int32_t height);
int32_t DsPriority_New();
int32_t DsMap_New(int32_t buckets);

// Destroying by id: false when the id names no live container of the kind. Lists and maps
// destroy their nested containers.
bool DsList_DestroyId(int32_t id);
bool DsMap_DestroyId(int32_t id);
bool DsStack_DestroyId(int32_t id);
bool DsQueue_DestroyId(int32_t id);
bool DsGrid_DestroyId(int32_t id);
bool DsPriority_DestroyId(int32_t id);

// 1 when id names a live container of that kind (1..6), else 0; under the DsMutex.
bool DS_Exists(int32_t id, int32_t kind);
// Destroys every container of every kind (lists and maps with nested destruction) and sets
// async_load to -1. Counts and capacities stay.
void DS_FreeAll();

// ---- Engine-level builders ----------------------------------------------------------------------

struct DsMapPair
{
    const char* key;
    double number;
    const char* text; // null: the number is the value
};
// A new 256-bucket map filled in order (a repeated key keeps its first value); the id.
int32_t DsMap_CreateFromPairs(int32_t count, ...);
int32_t DsMap_CreateFromPairArray(int32_t count, const DsMapPair* pairs);
int32_t DsMap_Create();
bool DsMap_AddRealChecked(int32_t map, const char* key, double value);
bool DsMap_AddRealLocked(int32_t map, const char* key, double value);
bool DsMap_AddStringLocked(int32_t map, const char* key, const char* value);
bool DsMap_AddStringForExtension(int32_t map, const char* key, const char* value);
// These do the work of the ds_map_add / ds_map_add_list / ds_map_clear / ds_map_destroy
// built-ins, their checks included, and report as those built-ins (under the DsMutex).
void DsMap_AddReal(int32_t map, const char* key, double value);
void DsMap_AddInt(int32_t map, const char* key, int32_t value);
void DsMap_AddInt64(int32_t map, const char* key, int64_t value);
void DsMap_AddString(int32_t map, const char* key, const char* value);
void DsMap_AddList(int32_t map, const char* key, int32_t list);
void DsMap_Clear(int32_t map);
void DsMap_Destroy(int32_t map);
int32_t DsList_Create();
void DsList_AddInt64(int32_t list, int64_t value);
void DsList_AddMap(int32_t list, int32_t map);
void DsList_Clear(int32_t list);
// A negative id does nothing (false, size 0).
bool DsQueue_Dequeue(int32_t queue, RValue* out);
int32_t DsQueue_Size(int32_t queue);

// ---- Text form ----------------------------------------------------------------------------------

enum DsValueForm : int32_t
{
    DS_FORM_LEGACY = 0,
    DS_FORM_V1 = 1,
    DS_FORM_V2 = 2,
    DS_FORM_V3 = 3,
};
void DS_WriteValue(CByteStream* stream, const RValue* value);
// False when the stream is malformed (the value is then undefined).
bool DS_ReadValue(RValue* out, CByteStream* stream, int32_t form);

// ---- Secure map data ----------------------------------------------------------------------------

// The device id behind the tag: /etc/machine-id unless a source is set (tests, other platforms).
void DS_SetDeviceIdSource(const char* (*source)());
// The salt of the device-tag transformation, a setting ("DsSecureSalt"; default kDsSecureSaltDefault).
constexpr const char* kDsSecureSaltDefault = "ZorvDsSecure";
void DS_SetSecureSalt(const char* salt);
// A new 81-byte text (memory-manager block): the 80-character tag and a terminator.
char* DS_DeviceTag();
bool DS_DeviceTagMatches(const char* tag80);

// The JSON conversions the secure map data is made of, offered by the JSON module.
struct DsJsonServices
{
    // A new text (memory-manager block) of the map's JSON; null when there is no such map.
    char* (*mapToText)(int32_t map);
    // A new map id for the JSON text, or -1 when it cannot be parsed.
    int32_t (*textToMap)(const char* text);
};
void DS_SetJsonServices(const DsJsonServices* services);

// The buffer operations of the secure buffer forms, offered by the buffer module.
struct DsBufferServices
{
    // Writes a text value (buffer type text) into the buffer; the write's result.
    int32_t (*writeText)(int32_t buffer, const char* text);
    // The bytes from the buffer's position to its size (new memory-manager block, the length in
    // *size, a zero byte after them); null when there is no such buffer.
    uint8_t* (*readRest)(int32_t buffer, int32_t* size);
};
void DS_SetBufferServices(const DsBufferServices* services);

// The tag followed by the base64 of the map's JSON text and its zero byte; a new text
// (memory-manager block) and its length. Null without a JSON service.
char* DS_SecureEncode(int32_t map, int32_t* length);
// A new map id from secure data, or -1.
int32_t DS_SecureDecode(const uint8_t* data, int32_t size);
int32_t DS_SecureSave(int32_t map, const char* fileName);
int32_t DS_SecureLoad(const char* fileName);
int32_t DS_SecureSaveBuffer(int32_t map, int32_t buffer);
int32_t DS_SecureLoadBuffer(int32_t buffer);
