// The ds_* built-ins: stacks, queues, lists, maps, priority queues and grids by id, their text
// form and the secure map files. The containers themselves live in Code/DsContainers.
//
// Every id argument must name a live container of the built-in's kind, else "Data structure
// with index does not exist." is reported and the result stays at its preset (or the error
// result a built-in sets first). Values handed back from lists and maps have their nesting
// marks cleared. Every ds_map built-in and ds_exists hold the DsMutex for their whole run (the
// secure ones only around their JSON steps).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Library.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/RValue_Compare.h"
#include "Function/Function_Data_Structures.h"
#include "Function/Function_Game.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"
#include "Code/DsContainers.h"
#include "Support/Support_Text.h"

namespace {

// Shared by Lookup, the destroy built-ins and the count checks of ds_stack_push and ds_list_add,
// so this text can also mean that arguments were missing.
constexpr const char* kNoSuchDs = "Data structure with index does not exist.";

// Releases what result held before it is overwritten; a bare assignment would lose a string or
// array still held there.
inline void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}
// Used by the is_map and is_list tests, which answer a real boolean. The exists and empty tests
// answer 1 or 0 through SetReal.
inline void SetBool(RValue* result, bool b)
{
    RValue_Free(result);
    *result = RValue_MakeBool(b);
}
// A stored value handed back to the script: a copy with the marks cleared.
inline void ReturnValue(RValue* result, const RValue* value)
{
    // The marks are bits inside the kind field. They are cleared on the copy only, so the
    // container still knows that the item is a nested list or map.
    RValue_Copy(result, value);
    result->kind &= ~kDsMarkBits;
}
// Takes over text, which must come from the memory manager as WriteText's does; it is freed once
// result has been given its string.
inline void ReturnText(RValue* result, char* text)
{
    RValue_SetString(result, text != nullptr ? text : "");
    MM_FREE(text);
}

// These two don't know how many arguments there are, so the count has to be checked before they
// are called.
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }
inline double R(const RValue* args, int i) { return Arg_ToReal(args, i); }

// Finds the container for an id argument and reports a dead or unknown one itself. Callers only
// need to test for null and must not report again.
template <typename T>
T* Lookup(DsIdTable<T>& table, const RValue* args, int index)
{
    T* record = table.Find(I(args, index));
    if (record == nullptr)
        Runtime_ReportError("%s", kNoSuchDs);
    return record;
}

// The built-ins every kind but the map (which holds the DsMutex) shares: clear, copy, write,
// and the read whose fourth argument is the legacy flag when above 0.
template <typename T, DsIdTable<T>& Table>
LIBRARY_BUILTIN(DsClear)
{
    (void)result;
    LIBRARY_NEED(1);
    // A container that isn't found has been reported by Lookup already, so the built-in just does
    // nothing.
    if (T* record = Lookup(Table, args, 0))
        record->Clear();
}
template <typename T, DsIdTable<T>& Table>
LIBRARY_BUILTIN(DsCopy)
{
    (void)result;
    LIBRARY_NEED(2);
    // Both ids are looked up before either is tested, so each bad id gets its own report, and the
    // destination is touched only when both are live.
    T* destination = Lookup(Table, args, 0);
    T* source = Lookup(Table, args, 1);
    if (destination != nullptr && source != nullptr)
        destination->CopyFrom(source);
}
template <typename T, DsIdTable<T>& Table>
LIBRARY_BUILTIN(DsWrite)
{
    LIBRARY_NEED(1);
    // WriteText hands over a freshly allocated text, and ReturnText frees it after use. For an
    // unknown id result keeps its preset.
    if (T* record = Lookup(Table, args, 0))
        ReturnText(result, record->WriteText());
}
template <typename T, DsIdTable<T>& Table>
LIBRARY_BUILTIN(DsRead)
{
    (void)result;
    LIBRARY_NEED(2);
    // The argc test comes first in the condition, so a missing flag is never read and counts as
    // false. A flag of 1 turns the legacy form on; 0 or -1 leaves it off.
    if (T* record = Lookup(Table, args, 0))
        record->ReadText(Arg_ToString(args, 1), argc > 2 && R(args, 2) > 0.0);
}

// Holds the DsMutex from its declaration to the end of the enclosing block, so each early return
// gives it back. The built-ins below declare it after the count check and before the first table
// access.
class MapLock
{
public:
    MapLock() : m_lock(DsMutex_Get()) {}

private:
    CMutexLock m_lock;
};

// ---- General -------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsSetPrecision)
{
    (void)result;
    LIBRARY_NEED(1);
    DS_SetPrecision(R(args, 0));
}

LIBRARY_BUILTIN(F_DsExists)
{
    LIBRARY_NEED(2);
    const int32_t id = I(args, 0), kind = I(args, 1);
    // Goes through DS_Exists and not Lookup, because asking about a dead id is a legitimate
    // question here and not an error.
    SetReal(result, DS_Exists(id, kind) ? 1.0 : 0.0);
}

// ---- Stacks --------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsStackCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, DsStack_New());
}
LIBRARY_BUILTIN(F_DsStackDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    // DsStack_DestroyId says whether the id named a stack, so a second destroy of the same id is
    // reported.
    if (!DsStack_DestroyId(I(args, 0)))
        Runtime_ReportError("%s", kNoSuchDs);
}
// The shared template is bound to one table at compile time. The constant is an ordinary function
// pointer, which is what the registration table stores.
constexpr BuiltinFunction F_DsStackClear = DsClear<CDS_Stack, g_DsStacks>;
constexpr BuiltinFunction F_DsStackCopy = DsCopy<CDS_Stack, g_DsStacks>;
LIBRARY_BUILTIN(F_DsStackSize)
{
    LIBRARY_NEED(1);
    if (CDS_Stack* stack = Lookup(g_DsStacks, args, 0))
        SetReal(result, stack->m_count);
}
LIBRARY_BUILTIN(F_DsStackEmpty)
{
    LIBRARY_NEED(1);
    if (CDS_Stack* stack = Lookup(g_DsStacks, args, 0))
        SetReal(result, stack->m_count == 0 ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsStackPush)
{
    (void)result;
    // The count is open-ended, so only the minimum of an id and one value is checked by hand.
    if (argc < 2) {
        Runtime_ReportError("%s", kNoSuchDs);
        return;
    }
    // Values go on from left to right, so ds_stack_push(s, 1, 2, 3) leaves 3 on top.
    if (CDS_Stack* stack = Lookup(g_DsStacks, args, 0))
        for (int32_t i = 1; i < argc; ++i)
            stack->Push(&args[i]);
}
LIBRARY_BUILTIN(F_DsStackPop)
{
    LIBRARY_NEED(1);
    // Pop fills result itself, as the value leaves the stack; ReturnValue is for values that stay
    // in their container.
    if (CDS_Stack* stack = Lookup(g_DsStacks, args, 0))
        stack->Pop(result);
}
LIBRARY_BUILTIN(F_DsStackTop)
{
    LIBRARY_NEED(1);
    // An empty stack has no top. The null is not an error, and result keeps its preset.
    if (CDS_Stack* stack = Lookup(g_DsStacks, args, 0))
        if (const RValue* top = stack->Top())
            ReturnValue(result, top);
}
constexpr BuiltinFunction F_DsStackWrite = DsWrite<CDS_Stack, g_DsStacks>;
constexpr BuiltinFunction F_DsStackRead = DsRead<CDS_Stack, g_DsStacks>;

// ---- Queues --------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsQueueCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, DsQueue_New());
}
LIBRARY_BUILTIN(F_DsQueueDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    if (!DsQueue_DestroyId(I(args, 0)))
        Runtime_ReportError("%s", kNoSuchDs);
}
constexpr BuiltinFunction F_DsQueueClear = DsClear<CDS_Queue, g_DsQueues>;
constexpr BuiltinFunction F_DsQueueCopy = DsCopy<CDS_Queue, g_DsQueues>;
LIBRARY_BUILTIN(F_DsQueueSize)
{
    LIBRARY_NEED(1);
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        SetReal(result, queue->Size());
}
LIBRARY_BUILTIN(F_DsQueueEmpty)
{
    LIBRARY_NEED(1);
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        SetReal(result, queue->Size() == 0 ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsQueueEnqueue)
{
    (void)result;
    // Too few arguments are ignored in silence here, while ds_stack_push and ds_list_add report
    // them.
    if (argc < 2)
        return;
    // Values join from left to right, so ds_queue_enqueue(q, 1, 2) will give back 1 before 2.
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        for (int32_t i = 1; i < argc; ++i)
            queue->Enqueue(&args[i]);
}
LIBRARY_BUILTIN(F_DsQueueDequeue)
{
    LIBRARY_NEED(1);
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        queue->Dequeue(result);
}
LIBRARY_BUILTIN(F_DsQueueHead)
{
    LIBRARY_NEED(1);
    // For an empty queue Head gives null and result keeps its preset; nothing is reported.
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        if (const RValue* head = queue->Head())
            ReturnValue(result, head);
}
LIBRARY_BUILTIN(F_DsQueueTail)
{
    LIBRARY_NEED(1);
    if (CDS_Queue* queue = Lookup(g_DsQueues, args, 0))
        if (const RValue* tail = queue->Tail())
            ReturnValue(result, tail);
}
constexpr BuiltinFunction F_DsQueueWrite = DsWrite<CDS_Queue, g_DsQueues>;
constexpr BuiltinFunction F_DsQueueRead = DsRead<CDS_Queue, g_DsQueues>;

// ---- Lists ---------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsListCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, DsList_Create());
}
LIBRARY_BUILTIN(F_DsListDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    const int32_t id = I(args, 0);
    // Only an id outside the table's range is reported. Stacks, queues, priority queues and grids
    // differ: they report whenever their destroy call finds nothing.
    if (!g_DsLists.InRange(id)) {
        Runtime_ReportError("%s", kNoSuchDs);
        return;
    }
    DsList_DestroyId(id); // an id whose list is gone already: nothing
}
constexpr BuiltinFunction F_DsListClear = DsClear<CDS_List, g_DsLists>;
constexpr BuiltinFunction F_DsListCopy = DsCopy<CDS_List, g_DsLists>;
LIBRARY_BUILTIN(F_DsListSize)
{
    // Set before the lookup, so a script asking for the size of an unknown list gets 0 and a loop
    // over it ends at once.
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        SetReal(result, list->m_count);
}
LIBRARY_BUILTIN(F_DsListEmpty)
{
    LIBRARY_NEED(1);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        SetReal(result, list->m_count == 0 ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsListAdd)
{
    (void)result;
    // Needs the list id and at least one value; further values are appended in the order given.
    if (argc < 2) {
        Runtime_ReportError("%s", kNoSuchDs);
        return;
    }
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        for (int32_t i = 1; i < argc; ++i)
            list->Add(&args[i]);
}
LIBRARY_BUILTIN(F_DsListInsert)
{
    (void)result;
    LIBRARY_NEED(3);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        list->Insert(I(args, 1), &args[2]);
}
LIBRARY_BUILTIN(F_DsListReplace)
{
    (void)result;
    LIBRARY_NEED(3);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        list->Replace(I(args, 1), &args[2]);
}
LIBRARY_BUILTIN(F_DsListDelete)
{
    (void)result;
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        list->Delete(I(args, 1));
}
LIBRARY_BUILTIN(F_DsListFindIndex)
{
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        SetReal(result, list->FindIndex(&args[1]));
}
LIBRARY_BUILTIN(F_DsListFindValue)
{
    LIBRARY_NEED(2);
    // An index without an item gives null, which leaves result at its preset and is not reported.
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        if (const RValue* item = list->GetItem(I(args, 1)))
            ReturnValue(result, item);
}
// Tests one mark bit on the stored item. It must look at the item itself, since a value returned
// to the script has had its marks cleared. A missing item leaves the preset, which is not the same
// as answering false.
template <uint32_t mark>
LIBRARY_BUILTIN(ListIsMarked)
{
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        if (const RValue* item = list->GetItem(I(args, 1)))
            SetBool(result, (item->kind & mark) != 0);
}
constexpr BuiltinFunction F_DsListIsMap = ListIsMarked<kDsMarkMap>;
constexpr BuiltinFunction F_DsListIsList = ListIsMarked<kDsMarkList>;
template <uint32_t mark>
LIBRARY_BUILTIN(ListMark)
{
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0)) {
        RValue* item = list->GetItem(I(args, 1));
        // A missing item answers -1, so the script can tell it from a marked one.
        if (item == nullptr) {
            SetReal(result, -1.0);
            return;
        }
        // The bit is set on the item inside the list, in place. The script gets back the same
        // value without the mark.
        item->kind |= mark;
        ReturnValue(result, item);
    }
}
constexpr BuiltinFunction F_DsListMarkAsList = ListMark<kDsMarkList>;
constexpr BuiltinFunction F_DsListMarkAsMap = ListMark<kDsMarkMap>;
LIBRARY_BUILTIN(F_DsListSort)
{
    (void)result;
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        list->Sort(Arg_ToBool(args, 1));
}
LIBRARY_BUILTIN(F_DsListShuffle)
{
    (void)result;
    LIBRARY_NEED(1);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        list->Shuffle();
}
constexpr BuiltinFunction F_DsListWrite = DsWrite<CDS_List, g_DsLists>;
LIBRARY_BUILTIN(F_DsListRead)
{
    (void)result;
    // Not the shared DsRead: a second argument that isn't a string is ignored here, where DsRead
    // would pass it through the text conversion.
    LIBRARY_NEED(2);
    if (CDS_List* list = Lookup(g_DsLists, args, 0))
        if (args[1].Kind() == VALUE_STRING)
            list->ReadText(RValue_GetStringText(&args[1]), argc > 2 && R(args, 2) > 0.0);
}
LIBRARY_BUILTIN(F_DsListSet)
{
    (void)result;
    LIBRARY_NEED(3);
    const int32_t id = I(args, 0);
    CDS_List* list = Lookup(g_DsLists, args, 0);
    if (list == nullptr)
        return;
    const int32_t index = I(args, 1);
    // A negative index is only a console message and the call ends, so the list is unchanged and
    // no runtime error is raised.
    if (index < 0) {
        g_OutputConsole->Output("LIST %d index is negative (%d)\n", id, index);
        return;
    }
    list->Set(index, &args[2], nullptr);
}
LIBRARY_BUILTIN(F_DsListSetPost)
{
    LIBRARY_NEED(3);
    if (CDS_List* list = Lookup(g_DsLists, args, 0)) {
        // Set writes the answer into result itself, so the marks that ReturnValue would have
        // removed are cleared by hand on the next line.
        list->Set(I(args, 1), &args[2], result);
        result->kind &= ~kDsMarkBits;
    }
}
LIBRARY_BUILTIN(F_DsListSetPre)
{
    LIBRARY_NEED(3);
    if (CDS_List* list = Lookup(g_DsLists, args, 0)) {
        // Answers the value just written, taken from the argument, so Set gets no place for an
        // answer.
        list->Set(I(args, 1), &args[2], nullptr);
        RValue_Copy(result, &args[2]);
    }
}

// ---- Maps ----------------------------------------------------------------------------------------

constexpr int32_t kMaxMapBuckets = 1 << 24;

LIBRARY_BUILTIN(F_DsMapCreate)
{
    // The bucket count is 256 unless exactly one argument is given. That argument is held between
    // 1 and 16777216: 0 becomes 1, 1000 stays 1000, and anything larger than the limit becomes the
    // limit.
    int32_t buckets = 256;
    if (argc == 1)
        buckets = std::clamp(I(args, 0), 1, kMaxMapBuckets);
    SetReal(result, DsMap_New(buckets));
}
LIBRARY_BUILTIN(F_DsMapDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    // Taken before the range check, so the check and the destroy see the same table even when
    // another thread is adding maps.
    MapLock lock;
    const int32_t id = I(args, 0);
    // Like ds_list_destroy, this reports an id outside the range only; the outcome of
    // DsMap_DestroyId is not looked at.
    if (!g_DsMaps.InRange(id)) {
        Runtime_ReportError("%s", kNoSuchDs);
        return;
    }
    DsMap_DestroyId(id);
}
LIBRARY_BUILTIN(F_DsMapClear)
{
    (void)result;
    LIBRARY_NEED(1);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        map->Clear();
}
LIBRARY_BUILTIN(F_DsMapCopy)
{
    (void)result;
    LIBRARY_NEED(2);
    // One lock covers both lookups and the copy, so neither map can be changed or destroyed in
    // between by a thread that respects the mutex.
    MapLock lock;
    DS_Map* destination = Lookup(g_DsMaps, args, 0);
    DS_Map* source = Lookup(g_DsMaps, args, 1);
    if (destination != nullptr && source != nullptr)
        destination->CopyFrom(source);
}
LIBRARY_BUILTIN(F_DsMapSize)
{
    LIBRARY_NEED(1);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        SetReal(result, map->GetCount());
}
LIBRARY_BUILTIN(F_DsMapEmpty)
{
    LIBRARY_NEED(1);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        SetReal(result, map->GetCount() == 0 ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsMapAdd)
{
    // The answer is 0 from the start, so an unknown map and an entry that Add refused look the
    // same to the script.
    SetReal(result, 0.0);
    LIBRARY_NEED(3);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        SetReal(result, map->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsMapSet)
{
    (void)result;
    LIBRARY_NEED(3);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        map->Set(&args[1], &args[2], nullptr);
}
LIBRARY_BUILTIN(F_DsMapSetPre)
{
    LIBRARY_NEED(3);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0)) {
        // Answers the new value, as given in the argument and whether or not the key was there
        // before.
        RValue_Copy(result, &args[2]);
        map->Set(&args[1], &args[2], nullptr);
    }
}
LIBRARY_BUILTIN(F_DsMapSetPost)
{
    LIBRARY_NEED(3);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0)) {
        // Set fills result here, and a nested list or map may carry its mark along, so the marks
        // are cleared before the script sees it.
        map->Set(&args[1], &args[2], result);
        result->kind &= ~kDsMarkBits;
    }
}

// The nested id of add_list/add_map: a plain real naming a live container of the kind.
bool NestedIdValid(const RValue* value, uint32_t mark)
{
    // Compares the whole kind field and not Kind(), so a real that still carries a mark, or an
    // integer kind, is refused.
    if (value->kind != VALUE_REAL)
        return false;
    const double x = value->real;
    // Written as a negated range so that NaN fails as well. The bounds also keep the cast below
    // defined: -1 and 3000000000 are refused, while 3.7 passes and is looked up as id 3.
    if (!(x >= 0.0 && x < 2147483647.0))
        return false;
    const int32_t id = static_cast<int32_t>(x);
    return mark == kDsMarkMap ? g_DsMaps.Find(id) != nullptr : g_DsLists.Find(id) != nullptr;
}
// Stores a list or map id as a nested value. The id has to be live at this moment, and the mark
// set on it is what later tells ds_map_is_list and ds_map_is_map that the number is a container.
template <uint32_t mark>
LIBRARY_BUILTIN(MapAddNested)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(3);
    MapLock lock;
    DS_Map* map = Lookup(g_DsMaps, args, 0);
    if (map == nullptr)
        return;
    if (!NestedIdValid(&args[2], mark)) {
        Runtime_ReportError("%s", mark == kDsMarkMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    // The mark goes on a local copy, so the script's own argument is left alone. NestedIdValid has
    // made sure it is a real, so the copy holds no reference that would need releasing.
    RValue value = args[2];
    value.kind |= mark;
    SetReal(result, map->Add(&args[1], &value) ? 1.0 : 0.0);
}
constexpr BuiltinFunction F_DsMapAddList = MapAddNested<kDsMarkList>;
constexpr BuiltinFunction F_DsMapAddMap = MapAddNested<kDsMarkMap>;
LIBRARY_BUILTIN(F_DsMapReplace)
{
    LIBRARY_NEED(3);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        SetReal(result, map->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}
// Replaces a value with a nested id. Unlike MapAddNested, it converts the argument to an integer
// first, so kinds other than a plain real are accepted too.
template <uint32_t mark>
LIBRARY_BUILTIN(MapReplaceNested)
{
    LIBRARY_NEED(3);
    MapLock lock;
    DS_Map* map = Lookup(g_DsMaps, args, 0);
    if (map == nullptr)
        return;
    const int32_t id = I(args, 2);
    // A map must not become a value of itself. Only maps need the test: ids are counted per kind,
    // so list 3 and map 3 are different containers and list 3 may well go into map 3.
    if (mark == kDsMarkMap && id == I(args, 0)) {
        Runtime_ReportError("Unable to use same map for replace");
        return;
    }
    const bool live = mark == kDsMarkMap ? g_DsMaps.Find(id) != nullptr : g_DsLists.Find(id) != nullptr;
    if (!live) {
        Runtime_ReportError("%s", mark == kDsMarkMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    // The stored value is built from the converted id, so what goes into the map is a whole
    // number, whatever kind the argument had.
    RValue value = RValue_MakeReal(id);
    value.kind |= mark;
    SetReal(result, map->Replace(&args[1], &value) ? 1.0 : 0.0);
}
constexpr BuiltinFunction F_DsMapReplaceList = MapReplaceNested<kDsMarkList>;
constexpr BuiltinFunction F_DsMapReplaceMap = MapReplaceNested<kDsMarkMap>;
LIBRARY_BUILTIN(F_DsMapDelete)
{
    (void)result;
    LIBRARY_NEED(2);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        map->Delete(&args[1]);
}
LIBRARY_BUILTIN(F_DsMapExists)
{
    LIBRARY_NEED(2);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        SetReal(result, map->Exists(&args[1]) ? 1.0 : 0.0);
}
// Gathers the keys or the values of a map in an array, either a new one or, when the script passes
// one, after the entries that one already has.
template <bool keys>
LIBRARY_BUILTIN(MapToArray)
{
    LIBRARY_NEED(1);
    MapLock lock;
    DS_Map* map = Lookup(g_DsMaps, args, 0);
    if (map == nullptr)
        return;
    RValueTemp target;
    target.cell = RValue_MakeUndefined();
    int32_t index = 0;
    if (argc >= 2) {
        if (args[1].Kind() == VALUE_ARRAY && args[1].arr != nullptr) {
            RValue_Copy(&target.cell, &args[1]);
            // Writing starts behind the existing entries: for an array of 3, the first key lands
            // at index 3.
            index = target.cell.arr->length;
        } else {
            Runtime_ReportError("expected array got %s\n", RValue_KindName(&args[1]));
        }
    }
    if (target.cell.Kind() != VALUE_ARRAY) {
        // With no array given, an empty map leaves result at its preset and not at an empty array.
        // When an array was given, this test is not reached and that array is answered even for an
        // empty map.
        if (map->GetCount() == 0)
            return;
        target.cell.arr = Array_New();
        target.cell.flags = 0;
        target.cell.kind = VALUE_ARRAY;
    }
    DS_MapIterator iterator(map);
    // The order is the iterator's. Both variants walk the same way, so for an unchanged map key i
    // and value i belong to the same entry.
    while (DS_MapEntry* entry = iterator.Next())
        Array_SetElementAt(&target.cell, keys ? &entry->key : &entry->value, nullptr, index++);
    RValue_Copy(result, &target.cell);
}
constexpr BuiltinFunction F_DsMapKeysToArray = MapToArray<true>;
constexpr BuiltinFunction F_DsMapValuesToArray = MapToArray<false>;
LIBRARY_BUILTIN(F_DsMapFindValue)
{
    LIBRARY_NEED(2);
    MapLock lock;
    // A key that isn't there leaves result at its preset and reports nothing, which sets it apart
    // from an unknown map.
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->FindEntry(&args[1]))
            ReturnValue(result, &entry->value);
}
// Looks at the mark on the entry's value, never on its key. A missing key leaves the preset and
// does not answer false.
template <uint32_t mark>
LIBRARY_BUILTIN(MapIsMarked)
{
    LIBRARY_NEED(2);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->FindEntry(&args[1]))
            SetBool(result, (entry->value.kind & mark) != 0);
}
constexpr BuiltinFunction F_DsMapIsMap = MapIsMarked<kDsMarkMap>;
constexpr BuiltinFunction F_DsMapIsList = MapIsMarked<kDsMarkList>;
LIBRARY_BUILTIN(F_DsMapFindPrevious)
{
    LIBRARY_NEED(2);
    MapLock lock;
    // Answers the neighbouring key, not its value. When there is no entry before the given key,
    // result keeps its preset, which is how a script walking backwards notices the start.
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->GetPreviousEntry(&args[1]))
            ReturnValue(result, &entry->key);
}
LIBRARY_BUILTIN(F_DsMapFindNext)
{
    LIBRARY_NEED(2);
    MapLock lock;
    // A script walks a map by starting with ds_map_find_first and passing each key it got to this
    // built-in, until the preset comes back.
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->GetNextEntry(&args[1]))
            ReturnValue(result, &entry->key);
}
LIBRARY_BUILTIN(F_DsMapFindFirst)
{
    LIBRARY_NEED(1);
    MapLock lock;
    // An empty map has no first entry, so result keeps its preset and a walk ends before it
    // starts.
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->GetFirstEntry())
            ReturnValue(result, &entry->key);
}
LIBRARY_BUILTIN(F_DsMapFindLast)
{
    LIBRARY_NEED(1);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        if (const DS_MapEntry* entry = map->GetLastEntry())
            ReturnValue(result, &entry->key);
}
LIBRARY_BUILTIN(F_DsMapWrite)
{
    LIBRARY_NEED(1);
    MapLock lock;
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        ReturnText(result, map->WriteText());
}
LIBRARY_BUILTIN(F_DsMapRead)
{
    (void)result;
    LIBRARY_NEED(2);
    MapLock lock;
    // Maps have no legacy text flag, so unlike the lists and grids there is no third argument to
    // look at.
    if (DS_Map* map = Lookup(g_DsMaps, args, 0))
        map->ReadText(Arg_ToString(args, 1));
}
LIBRARY_BUILTIN(F_DsMapSecureSave)
{
    LIBRARY_NEED(2);
    const int32_t map = I(args, 0);
    SetReal(result, DS_SecureSave(map, Arg_ToString(args, 1)));
}
LIBRARY_BUILTIN(F_DsMapSecureLoad)
{
    LIBRARY_NEED(1);
    SetReal(result, DS_SecureLoad(Arg_ToString(args, 0)));
}
LIBRARY_BUILTIN(F_DsMapSecureLoadBuffer)
{
    LIBRARY_NEED(1);
    SetReal(result, DS_SecureLoadBuffer(I(args, 0)));
}
LIBRARY_BUILTIN(F_DsMapSecureSaveBuffer)
{
    LIBRARY_NEED(2);
    const int32_t map = I(args, 0);
    SetReal(result, DS_SecureSaveBuffer(map, I(args, 1)));
}

// ---- Priority queues -----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsPriorityCreate)
{
    (void)argc;
    (void)args;
    SetReal(result, DsPriority_New());
}
LIBRARY_BUILTIN(F_DsPriorityDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    // As for stacks, a second destroy of the same id is reported, because the destroy call then
    // finds nothing.
    if (!DsPriority_DestroyId(I(args, 0)))
        Runtime_ReportError("%s", kNoSuchDs);
}
constexpr BuiltinFunction F_DsPriorityClear = DsClear<CDS_Priority, g_DsPriorities>;
constexpr BuiltinFunction F_DsPriorityCopy = DsCopy<CDS_Priority, g_DsPriorities>;
LIBRARY_BUILTIN(F_DsPrioritySize)
{
    LIBRARY_NEED(1);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        SetReal(result, priority->m_count);
}
LIBRARY_BUILTIN(F_DsPriorityEmpty)
{
    LIBRARY_NEED(1);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        SetReal(result, priority->m_count == 0 ? 1.0 : 0.0);
}
LIBRARY_BUILTIN(F_DsPriorityAdd)
{
    (void)result;
    LIBRARY_NEED(3);
    // The value comes first and its priority second, the same order as in
    // ds_priority_change_priority.
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->Add(&args[1], &args[2]);
}
LIBRARY_BUILTIN(F_DsPriorityChangePriority)
{
    (void)result;
    LIBRARY_NEED(3);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->ChangePriority(&args[1], &args[2]);
}
LIBRARY_BUILTIN(F_DsPriorityFindPriority)
{
    LIBRARY_NEED(2);
    // Looks a priority up by value. A value that isn't queued gives null and leaves the preset.
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        if (const RValue* found = priority->FindPriority(&args[1]))
            ReturnValue(result, found);
}
LIBRARY_BUILTIN(F_DsPriorityDeleteValue)
{
    (void)result;
    LIBRARY_NEED(2);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->DeleteValue(&args[1]);
}
LIBRARY_BUILTIN(F_DsPriorityDeleteMin)
{
    LIBRARY_NEED(1);
    // Removes the entry and fills result in one step; F_DsPriorityFindMin below only looks.
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->DeleteMin(result);
}
LIBRARY_BUILTIN(F_DsPriorityFindMin)
{
    LIBRARY_NEED(1);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0)) {
        const int32_t best = priority->FindMinIndex();
        // The index is negative when the queue is empty, so the test keeps m_values from being
        // read and result stays at its preset.
        if (best >= 0)
            ReturnValue(result, &priority->m_values[best]);
    }
}
LIBRARY_BUILTIN(F_DsPriorityDeleteMax)
{
    LIBRARY_NEED(1);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->DeleteMax(result);
}
LIBRARY_BUILTIN(F_DsPriorityFindMax)
{
    LIBRARY_NEED(1);
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0)) {
        const int32_t best = priority->FindMaxIndex();
        // Same rule as for the minimum: no entry, no answer, no report.
        if (best >= 0)
            ReturnValue(result, &priority->m_values[best]);
    }
}
constexpr BuiltinFunction F_DsPriorityWrite = DsWrite<CDS_Priority, g_DsPriorities>;
LIBRARY_BUILTIN(F_DsPriorityRead)
{
    (void)result;
    LIBRARY_NEED(2);
    // The third argument is read as a boolean here, while the shared DsRead tests a number for
    // being above 0; hence the separate function.
    if (CDS_Priority* priority = Lookup(g_DsPriorities, args, 0))
        priority->ReadText(Arg_ToString(args, 1), argc > 2 && Arg_ToBool(args, 2));
}

// ---- Grids ---------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DsGridCreate)
{
    LIBRARY_NEED(2);
    const int32_t width = I(args, 0), height = I(args, 1);
    SetReal(result, DsGrid_New(width, height));
}
LIBRARY_BUILTIN(F_DsGridDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    if (!DsGrid_DestroyId(I(args, 0)))
        Runtime_ReportError("%s", kNoSuchDs);
}
constexpr BuiltinFunction F_DsGridCopy = DsCopy<DS_Grid, g_DsGrids>;
LIBRARY_BUILTIN(F_DsGridResize)
{
    (void)result;
    LIBRARY_NEED(3);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        grid->ResizeKeep(I(args, 1), I(args, 2));
}
LIBRARY_BUILTIN(F_DsGridWidth)
{
    // An unknown grid answers width 0, so a loop bounded by it does not run.
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        SetReal(result, grid->m_width);
}
LIBRARY_BUILTIN(F_DsGridHeight)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        SetReal(result, grid->m_height);
}
LIBRARY_BUILTIN(F_DsGridClear)
{
    (void)result;
    LIBRARY_NEED(2);
    // Fills each cell with the given value and keeps the size, which is why the grid doesn't use
    // the shared DsClear. A grid without cells is skipped by the test in the inner loop.
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        for (int32_t x = 0; x < grid->m_width; ++x)
            for (int32_t y = 0; y < grid->m_height && grid->m_cells != nullptr; ++y)
                grid->SetCell(x, y, &args[1]);
}

// The cell of a checked accessor, or null after the console message.
RValue* CheckedCell(const RValue* args, DS_Grid** outGrid)
{
    // The result points into the grid, so writing through it changes the grid. outGrid is set on
    // success only, and callers must test the returned cell before they use the grid.
    DS_Grid* grid = Lookup(g_DsGrids, args, 0);
    if (grid == nullptr)
        return nullptr;
    const int32_t x = I(args, 1), y = I(args, 2);
    // An unknown grid is a runtime error from Lookup, but a cell outside is only a console
    // message. F_DsGridGet comes through here too, so reads give the same text.
    if (!grid->Inside(x, y) || grid->m_cells == nullptr) {
        g_OutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", I(args, 0), x, y,
                                grid->m_width, grid->m_height);
        return nullptr;
    }
    *outGrid = grid;
    return grid->Cell(x, y);
}
// The returns argument picks the answer: 0 leaves the preset, 1 gives the argument that was
// written, 2 gives the cell as it was. With 5 in the cell and 8 set, ds_grid_set_post answers 5
// and ds_grid_set_pre answers 8.
template <int32_t operation, int32_t returns>
LIBRARY_BUILTIN(GridCellOp)
{
    LIBRARY_NEED(4);
    DS_Grid* grid = nullptr;
    RValue* cell = CheckedCell(args, &grid);
    if (cell == nullptr)
        return;
    // Must come before ApplyOp, which changes the cell in place; afterwards the old value is gone.
    if (returns == 2)
        RValue_Copy(result, cell);
    grid->ApplyOp(operation, cell, &args[3]);
    if (returns == 1)
        RValue_Copy(result, &args[3]);
}
constexpr BuiltinFunction F_DsGridSet = GridCellOp<DS_GRID_SET, 0>;
constexpr BuiltinFunction F_DsGridSetPre = GridCellOp<DS_GRID_SET, 1>;
constexpr BuiltinFunction F_DsGridSetPost = GridCellOp<DS_GRID_SET, 2>;
constexpr BuiltinFunction F_DsGridAdd = GridCellOp<DS_GRID_ADD, 0>;
constexpr BuiltinFunction F_DsGridMultiply = GridCellOp<DS_GRID_MULTIPLY, 0>;
LIBRARY_BUILTIN(F_DsGridGet)
{
    LIBRARY_NEED(3);
    DS_Grid* grid = nullptr;
    if (const RValue* cell = CheckedCell(args, &grid))
        RValue_Copy(result, cell);
}
// Release mode: the script vouches for id and cell; anything outside is ignored silently.
LIBRARY_BUILTIN(F_DsGridSetUnchecked)
{
    (void)result;
    LIBRARY_NEED(4);
    // Find and not Lookup, so a dead id gives no report. The bounds are still tested below, and a
    // cell outside is never touched.
    DS_Grid* grid = g_DsGrids.Find(I(args, 0));
    const int32_t x = I(args, 1), y = I(args, 2);
    if (grid != nullptr && grid->m_cells != nullptr && grid->Inside(x, y))
        grid->SetCell(x, y, &args[3]);
}
LIBRARY_BUILTIN(F_DsGridGetUnchecked)
{
    LIBRARY_NEED(3);
    DS_Grid* grid = g_DsGrids.Find(I(args, 0));
    const int32_t x = I(args, 1), y = I(args, 2);
    // The null test on the grid has to stay first, as the other two read from it. When one fails,
    // result keeps its preset.
    if (grid != nullptr && grid->m_cells != nullptr && grid->Inside(x, y))
        RValue_Copy(result, grid->Cell(x, y));
}

// Rectangles: x outer, y inner, clipped to the grid.
template <typename Fn>
void ForRect(DS_Grid* grid, const RValue* args, Fn&& fn)
{
    // The rectangle is always in arguments 1 to 4, with both corners included. A walk function
    // that returns false ends the whole walk, not just the column.
    const int32_t x1 = I(args, 1), y1 = I(args, 2), x2 = I(args, 3), y2 = I(args, 4);
    if (grid->m_cells == nullptr)
        return;
    // The corners may come in either order. With width 10, x1 = 12 and x2 = -3 give columns 0 to
    // 9, while x1 = x2 = 15 gives a start of 15 and an end of 9, so nothing is visited.
    const int32_t xs = std::max(0, std::min(x1, x2)), xe = std::min(grid->m_width - 1, std::max(x1, x2));
    const int32_t ys = std::max(0, std::min(y1, y2)), ye = std::min(grid->m_height - 1, std::max(y1, y2));
    for (int32_t x = xs; x <= xe; ++x)
        for (int32_t y = ys; y <= ye; ++y)
            if (!fn(x, y))
                return;
}

// Disks: the bounding square clipped to the grid, cells within the radius.
template <typename Fn>
void ForDisk(DS_Grid* grid, const RValue* args, Fn&& fn)
{
    const double xm = R(args, 1), ym = R(args, 2), r = R(args, 3);
    // Infinity and NaN are turned away here because they would make the index arithmetic and the
    // casts below meaningless.
    if (grid->m_cells == nullptr || !std::isfinite(xm) || !std::isfinite(ym) || !std::isfinite(r))
        return;
    // The double is held between -1 and the grid size before the cast, since converting a double
    // too large for an int32_t is undefined. Both ends lie outside the grid, so a disk wholly
    // beside it still yields an empty range.
    auto clampIndex = [](double v, int32_t limit) {
        return static_cast<int32_t>(std::clamp(v, -1.0, static_cast<double>(limit)));
    };
    // With width 10, centre 3 and radius 1.5 the columns tried are 1 to 5. The distance test then
    // drops 1 and 5, which are 2 away, so on the centre's own row 2, 3 and 4 remain.
    const int32_t xs = std::max(0, clampIndex(std::floor(xm - r), grid->m_width));
    const int32_t xe = std::min(grid->m_width - 1, clampIndex(std::ceil(xm + r), grid->m_width));
    const int32_t ys = std::max(0, clampIndex(std::floor(ym - r), grid->m_height));
    const int32_t ye = std::min(grid->m_height - 1, clampIndex(std::ceil(ym + r), grid->m_height));
    for (int32_t x = xs; x <= xe; ++x)
        for (int32_t y = ys; y <= ye; ++y)
            if ((x - xm) * (x - xm) + (y - ym) * (y - ym) <= r * r && !fn(x, y))
                return;
}

// Applies one operation with the same value, argument 5, to every cell of a rectangle. The walk
// function returns true throughout, so no cell is left out.
template <int32_t operation>
LIBRARY_BUILTIN(GridRegionOp)
{
    (void)result;
    LIBRARY_NEED(6);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        ForRect(grid, args, [&](int32_t x, int32_t y) {
            grid->ApplyOp(operation, grid->Cell(x, y), &args[5]);
            return true;
        });
}
constexpr BuiltinFunction F_DsGridSetRegion = GridRegionOp<DS_GRID_SET>;
constexpr BuiltinFunction F_DsGridAddRegion = GridRegionOp<DS_GRID_ADD>;
constexpr BuiltinFunction F_DsGridMultiplyRegion = GridRegionOp<DS_GRID_MULTIPLY>;
template <int32_t operation>
LIBRARY_BUILTIN(GridDiskOp)
{
    (void)result;
    LIBRARY_NEED(5);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        ForDisk(grid, args, [&](int32_t x, int32_t y) {
            // The value is argument 4 here and not 5, as a disk takes three numbers (centre x,
            // centre y, radius) where a rectangle takes four.
            grid->ApplyOp(operation, grid->Cell(x, y), &args[4]);
            return true;
        });
}
constexpr BuiltinFunction F_DsGridSetDisk = GridDiskOp<DS_GRID_SET>;
constexpr BuiltinFunction F_DsGridAddDisk = GridDiskOp<DS_GRID_ADD>;
constexpr BuiltinFunction F_DsGridMultiplyDisk = GridDiskOp<DS_GRID_MULTIPLY>;

// Applies the cells of a source rectangle to a destination that may be the same grid. The
// rectangle is clipped first to the source, then to what fits at the target position, and the
// remaining cells are walked in an order that copes with overlap.
template <int32_t operation>
LIBRARY_BUILTIN(GridGridRegionOp)
{
    (void)result;
    LIBRARY_NEED(8);
    DS_Grid* destination = Lookup(g_DsGrids, args, 0);
    DS_Grid* source = Lookup(g_DsGrids, args, 1);
    if (destination == nullptr || source == nullptr || source->m_cells == nullptr || destination->m_cells == nullptr)
        return;
    const int32_t x1 = I(args, 2), y1 = I(args, 3), x2 = I(args, 4), y2 = I(args, 5);
    // Held in 64 bits from here on: the positions come from the script, and a difference of two
    // extreme 32-bit numbers would overflow.
    int64_t xpos = I(args, 6), ypos = I(args, 7);
    int64_t xs = std::max(0, std::min(x1, x2)), xe = std::min(source->m_width - 1, std::max(x1, x2));
    int64_t ys = std::max(0, std::min(y1, y2)), ye = std::min(source->m_height - 1, std::max(y1, y2));
    // A target left of the grid loses its first columns. With xs = 0 and xpos = -2 the source
    // starts at column 2 and lands at column 0.
    if (xpos < 0) {
        xs -= xpos;
        xpos = 0;
    }
    if (ypos < 0) {
        ys -= ypos;
        ypos = 0;
    }
    // Cuts what would stick out on the right. With destination width 10, xpos = 5 and source
    // columns 0 to 7, the last target column would be 12, so xe becomes 0 + 10 - 5 - 1 = 4 and
    // columns 0 to 4 land on 5 to 9.
    if (xe + xpos - xs > destination->m_width - 1)
        xe = xs + destination->m_width - xpos - 1;
    if (ye + ypos - ys > destination->m_height - 1)
        ye = ys + destination->m_height - ypos - 1;
    // The distance from a source cell to its target. It has to be taken after the clipping above,
    // which moves both xs and xpos.
    const int64_t dx = xpos - xs, dy = ypos - ys;
    // Clipping can leave nothing, for instance when the target lies wholly outside the
    // destination.
    if (xs > xe || ys > ye)
        return;
    // Tests both cells once more before using them, so the narrowing to int32_t and the two Cell
    // calls only see indices inside their grids.
    auto apply = [&](int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= source->m_width || y >= source->m_height)
            return;
        const int64_t tx = x + dx, ty = y + dy;
        if (tx < 0 || ty < 0 || tx >= destination->m_width || ty >= destination->m_height)
            return;
        destination->ApplyOp(operation, destination->Cell(static_cast<int32_t>(tx), static_cast<int32_t>(ty)),
                             source->Cell(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    };
    // Walking away from the target lets a grid copy onto an overlapping region of itself.
    const bool backX = xs < xpos, backY = ys < ypos;
    // Moving columns 0 to 3 of a grid one to the right goes 3, 2, 1, 0. Starting at 0 would
    // overwrite column 1 before it had been read, and column 0 would spread across the region.
    for (int64_t i = 0; i <= xe - xs; ++i) {
        const int64_t x = backX ? xe - i : xs + i;
        for (int64_t j = 0; j <= ye - ys; ++j)
            apply(x, backY ? ye - j : ys + j);
    }
}
constexpr BuiltinFunction F_DsGridSetGridRegion = GridGridRegionOp<DS_GRID_SET>;
constexpr BuiltinFunction F_DsGridAddGridRegion = GridGridRegionOp<DS_GRID_ADD>;
constexpr BuiltinFunction F_DsGridMultiplyGridRegion = GridGridRegionOp<DS_GRID_MULTIPLY>;

LIBRARY_BUILTIN(F_DsGridGetSum)
{
    LIBRARY_NEED(5);
    DS_Grid* grid = Lookup(g_DsGrids, args, 0);
    if (grid == nullptr)
        return;
    double sum = 0.0;
    // A rectangle that covers no cell, or a grid without cells, leaves the sum at 0, and that is
    // the answer.
    ForRect(grid, args, [&](int32_t x, int32_t y) {
        // The cell is passed as if it were a one-entry argument list, so cells of other kinds go
        // through the same number conversion as script arguments.
        sum += Arg_ToReal(grid->Cell(x, y), 0);
        return true;
    });
    SetReal(result, sum);
}
LIBRARY_BUILTIN(F_DsGridGetDiskSum)
{
    LIBRARY_NEED(4);
    DS_Grid* grid = Lookup(g_DsGrids, args, 0);
    if (grid == nullptr)
        return;
    double sum = 0.0;
    ForDisk(grid, args, [&](int32_t x, int32_t y) {
        // Only cells holding a plain real count here, whereas ds_grid_get_sum converts each cell.
        // A string in the disk is skipped.
        if (grid->Cell(x, y)->kind == VALUE_REAL)
            sum += grid->Cell(x, y)->real;
        return true;
    });
    SetReal(result, sum);
}
// Shared by the rectangle and disk means. The caller passes the walk, this function passes the
// visitor into it, and neither needs to know the shape or the sum.
template <typename Walk>
void GridMean(RValue* result, DS_Grid* grid, Walk&& walk)
{
    double sum = 0.0;
    int64_t n = 0;
    walk([&](int32_t x, int32_t y) {
        if (grid->Cell(x, y)->kind == VALUE_REAL) {
            sum += grid->Cell(x, y)->real;
            // Counts only the cells that were added, so others don't pull the mean down: cells 2,
            // "a" and 4 give 6 / 2 = 3.
            ++n;
        }
        return true;
    });
    // With no real cell in the region the answer is 0, which also avoids a division by zero.
    SetReal(result, n > 0 ? sum / static_cast<double>(n) : 0.0);
}
LIBRARY_BUILTIN(F_DsGridGetMean)
{
    LIBRARY_NEED(5);
    // The wrapper fixes grid and args, so GridMean sees a walk that takes nothing but a visitor.
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridMean(result, grid, [&](auto fn) { ForRect(grid, args, fn); });
}
LIBRARY_BUILTIN(F_DsGridGetDiskMean)
{
    LIBRARY_NEED(4);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridMean(result, grid, [&](auto fn) { ForDisk(grid, args, fn); });
}
// The extreme cell: a later cell replaces the candidate only when strictly beyond it.
template <typename Walk>
void GridExtreme(RValue* result, DS_Grid* grid, int32_t sign, const char* name, Walk&& walk)
{
    // Points at a cell of the grid and not at a copy; the walk changes no cell, so it holds until
    // the copy at the end.
    const RValue* candidate = nullptr;
    bool mixed = false;
    walk([&](int32_t x, int32_t y) {
        const RValue* cell = grid->Cell(x, y);
        if (candidate == nullptr) {
            // The first cell visited is taken without a comparison, so a region of one cell
            // answers that cell, whatever its kind.
            candidate = cell;
            return true;
        }
        // A mix is looked for in strict mode only, by comparing each cell's kind with that of the
        // current candidate. It is just noted here, so the console gets one warning per call and
        // not one per cell.
        if (g_DsGridStrict && ((candidate->Kind() == VALUE_STRING) != (cell->Kind() == VALUE_STRING)))
            mixed = true;
        // The sign turns one comparison into both searches. With candidate 3 and cell 5 the
        // comparison is negative: sign 1 (maximum) moves on to 5, sign -1 (minimum) keeps 3. Cells
        // that compare equal leave the earlier one in place.
        if (RValue_Compare(candidate, cell, g_DsPrecision, false) * sign < 0)
            candidate = cell;
        return true;
    });
    if (mixed)
        g_OutputConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    // If no cell was visited there is no candidate, and result keeps its preset.
    if (candidate != nullptr)
        RValue_Copy(result, candidate);
}
LIBRARY_BUILTIN(F_DsGridGetMax)
{
    LIBRARY_NEED(5);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridExtreme(result, grid, 1, "ds_grid_get_max", [&](auto fn) { ForRect(grid, args, fn); });
}
LIBRARY_BUILTIN(F_DsGridGetMin)
{
    LIBRARY_NEED(5);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridExtreme(result, grid, -1, "ds_grid_get_min", [&](auto fn) { ForRect(grid, args, fn); });
}
LIBRARY_BUILTIN(F_DsGridGetDiskMax)
{
    LIBRARY_NEED(4);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridExtreme(result, grid, 1, "ds_grid_get_disk_max", [&](auto fn) { ForDisk(grid, args, fn); });
}
LIBRARY_BUILTIN(F_DsGridGetDiskMin)
{
    LIBRARY_NEED(4);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridExtreme(result, grid, -1, "ds_grid_get_disk_min", [&](auto fn) { ForDisk(grid, args, fn); });
}

// Searches: 0 exists, 1 x, 2 y.
template <typename Walk>
void GridSearch(RValue* result, DS_Grid* grid, const RValue* value, int32_t what, Walk&& walk)
{
    // Starts at -1, which is also the answer of the x and y searches when nothing matches. Real
    // cell indices are never negative, so the two can't be confused.
    int32_t foundX = -1, foundY = -1;
    walk([&](int32_t x, int32_t y) {
        // Cells are compared with the shared precision, so a number close enough to the value
        // counts as a match.
        if (RValue_Compare(grid->Cell(x, y), value, g_DsPrecision, false) != 0)
            return true;
        foundX = x;
        foundY = y;
        // Stops at the first match. As x is the outer loop, that is the one in the lowest column,
        // and within it the lowest row; the x and y built-ins therefore agree on the same cell.
        return false;
    });
    if (what == 0)
        SetReal(result, foundX >= 0 ? 1.0 : 0.0);
    else
        SetReal(result, what == 1 ? foundX : foundY);
}
// The value is argument 5 after the four corner numbers, and what picks whether the match itself,
// its x or its y is answered.
template <int32_t what>
LIBRARY_BUILTIN(GridRectSearch)
{
    LIBRARY_NEED(6);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridSearch(result, grid, &args[5], what, [&](auto fn) { ForRect(grid, args, fn); });
}
// As the rectangle search, but with the value in argument 4, after the centre and the radius.
template <int32_t what>
LIBRARY_BUILTIN(GridDiskSearch)
{
    LIBRARY_NEED(5);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        GridSearch(result, grid, &args[4], what, [&](auto fn) { ForDisk(grid, args, fn); });
}
constexpr BuiltinFunction F_DsGridValueExists = GridRectSearch<0>;
constexpr BuiltinFunction F_DsGridValueX = GridRectSearch<1>;
constexpr BuiltinFunction F_DsGridValueY = GridRectSearch<2>;
constexpr BuiltinFunction F_DsGridValueDiskExists = GridDiskSearch<0>;
constexpr BuiltinFunction F_DsGridValueDiskX = GridDiskSearch<1>;
constexpr BuiltinFunction F_DsGridValueDiskY = GridDiskSearch<2>;
LIBRARY_BUILTIN(F_DsGridShuffle)
{
    (void)result;
    LIBRARY_NEED(1);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        grid->Shuffle();
}
constexpr BuiltinFunction F_DsGridWrite = DsWrite<DS_Grid, g_DsGrids>;
constexpr BuiltinFunction F_DsGridRead = DsRead<DS_Grid, g_DsGrids>;
LIBRARY_BUILTIN(F_DsGridSort)
{
    (void)result;
    LIBRARY_NEED(3);
    if (DS_Grid* grid = Lookup(g_DsGrids, args, 0))
        grid->Sort(I(args, 1), Arg_ToBool(args, 2));
}

#undef NEED

// ---- Registration --------------------------------------------------------------------------------

struct DsBuiltin
{
    const char* name;
    BuiltinFunction function;
    // The count given to Function_Add; -1 stands for a varying count, as with ds_stack_push, and
    // such a function has to check its minimum itself.
    int32_t argumentCount;
};

// Each name is bound to its function here. ds_grid_set and ds_grid_get start out as the checked
// versions, and DsGrid_BindAccessors may exchange them later.
const DsBuiltin kDsBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},

    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},

    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},

    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},

    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},

    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},

    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
};
// Adding or removing a row breaks the build until this number is changed too, so a row can't get
// lost unnoticed in an edit.
static_assert(sizeof kDsBuiltins / sizeof kDsBuiltins[0] == 136);

// ---- Services other subsystems reach the containers through -------------------------------------

int32_t AsyncCreateMap() { return DsMap_Create(); }
// These four wrap the map functions in plain signatures that use ids and C strings, so
// asynchronous code can build a result map without knowing the container types.
void AsyncDestroyMap(int32_t map) { DsMap_DestroyId(map); }
void AsyncAddText(int32_t map, const char* key, const char* value) { DsMap_AddStringLocked(map, key, value); }
void AsyncAddReal(int32_t map, const char* key, double value) { DsMap_AddRealLocked(map, key, value); }

// Gives the list as an untyped pointer, null for an unknown id. Nothing is reported, so the caller
// has to test it before ListAppend, which uses it unchecked.
void* ListFind(int32_t index) { return g_DsLists.Find(index); }
void ListAppend(void* list, double id)
{
    const RValue v = RValue_MakeReal(id);
    static_cast<CDS_List*>(list)->Add(&v);
}

void* GridFind(int32_t index) { return g_DsGrids.Find(index); }
// The pointer must be one that GridFind returned and must not be null, as both fields are read
// straight away.
void GridSize(void* grid, int32_t* width, int32_t* height)
{
    *width = static_cast<DS_Grid*>(grid)->m_width;
    *height = static_cast<DS_Grid*>(grid)->m_height;
}
void GridSetReal(void* grid, int32_t x, int32_t y, double value)
{
    auto* record = static_cast<DS_Grid*>(grid);
    // A cell outside the grid is ignored without a message, so a caller may write a pattern larger
    // than the grid and only the part that fits is stored.
    if (record->m_cells == nullptr || !record->Inside(x, y))
        return;
    const RValue v = RValue_MakeReal(value);
    record->SetCell(x, y, &v);
}

// The CSV functions work in two steps: CsvCreate answers an id, and CsvFind turns that id into the
// pointer the size and cell functions expect. CsvDestroy takes the id again.
int CsvCreate(int width, int height) { return DsGrid_New(width, height); }
void* CsvFind(int index) { return g_DsGrids.Find(index); }
void CsvDestroy(int index) { DsGrid_DestroyId(index); }
int CsvWidth(void* grid) { return static_cast<DS_Grid*>(grid)->m_width; }
int CsvHeight(void* grid) { return static_cast<DS_Grid*>(grid)->m_height; }
void CsvSetString(void* grid, int column, int row, const char* text)
{
    auto* record = static_cast<DS_Grid*>(grid);
    // Columns are the grid's x and rows its y. Text for a cell outside the grid is dropped
    // silently.
    if (record->m_cells == nullptr || !record->Inside(column, row))
        return;
    RValueTemp value;
    RValue_SetString(&value.cell, text);
    record->SetCell(column, row, &value.cell);
}

} // namespace

// Chooses between checked and unchecked cell access by replacing the registered functions. It
// works by name, so Function_DS_Register has to run first.
void DsGrid_BindAccessors(bool strict)
{
    // The same flag also turns on the mixed-kind warning of the minimum and maximum built-ins.
    g_DsGridStrict = strict;
    // Only the plain set and get are exchanged. The other accessors, such as ds_grid_add and
    // ds_grid_set_pre, stay checked in both modes.
    Function_SetByName("ds_grid_set", strict ? F_DsGridSet : F_DsGridSetUnchecked);
    Function_SetByName("ds_grid_get", strict ? F_DsGridGet : F_DsGridGetUnchecked);
}

// Registers the whole table in one pass; a new built-in needs only a row there and no change here.
void Function_DS_Register()
{
    for (const DsBuiltin& builtin : kDsBuiltins)
        Function_Add(builtin.name, builtin.function, builtin.argumentCount, 1);
}

const AsyncMapServices* DS_GetAsyncMapServices()
{
    // Built on the first call and kept for the rest of the program, so the returned pointer may be
    // stored. The entries are matched by position and must follow the field order of the struct.
    // The last one is the mutex MapLock takes, which lets users lock against the map built-ins.
    static const AsyncMapServices kAsyncServices = {AsyncCreateMap, AsyncDestroyMap,      AsyncAddText,
                                                    AsyncAddReal,   Buffer_DeleteByIndex, &DsMutex_Get()};
    return &kAsyncServices;
}

const GameListHooks& DS_GetListHooks()
{
    // The find function comes first, then the append that uses its pointer; both deal in untyped
    // pointers, so the receiver needs no container header.
    static const GameListHooks kHooks = {ListFind, ListAppend};
    return kHooks;
}

const GameDsGridHooks& DS_GetGridHooks()
{
    // Lives as long as the program, so the reference handed out stays valid. The order of the
    // three functions must match the struct.
    static const GameDsGridHooks kHooks = {GridFind, GridSize, GridSetReal};
    return kHooks;
}

const CsvGridService* DS_GetCsvGridService()
{
    // Matched by position as well. Width and height have the same signature, so swapping them
    // would still compile and would turn each table on its side.
    static const CsvGridService kCsvService = {CsvCreate, CsvFind, CsvDestroy, CsvWidth, CsvHeight, CsvSetString};
    return &kCsvService;
}
