// The array built-ins. The element built-ins also accept, as argument 0, a reference to an
// element cell that array_get handed out for a write; such a reference is followed only while
// the cell it names still exists (see FollowReference), so a reference kept across a resize of
// its array is refused instead of reaching freed memory.

#include <cstring>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue_Compare.h"
#include "Function/Function_Library.h"

namespace {

ZVObjectBase* SelfObject(CInstance* self) { return Object_FromInstance(self); }

// ---- References to element cells ---------------------------------------------------------------

// The references array_get handed out last. Each array is kept as a collector root while it is
// listed, so it cannot be freed under a reference; a reference is good while the array is still
// listed among the roots and its element cell of that index is the cell the reference points at.
struct HandedReference
{
    // Compared and looked up among the roots before it is followed, since by itself it does not
    // show that the array still exists.
    RefDynamicArrayOfRValue* array = nullptr;
    // The root container at the time of handing out. If the collector has a different one now, the
    // entry no longer counts.
    GCObjectContainer* roots = nullptr;
    int32_t index = 0;
};
// The entries form a ring: the ninth reference handed out overwrites the first, which
// FollowReference then refuses unless another entry still matches its cell.
constexpr int kHandedReferences = 8;
HandedReference s_handed[kHandedReferences];
int s_nextHanded = 0;

// The order of the tests matters: the array's own kind field is read last, after the root
// container has confirmed that it still holds the array. Reading it earlier could touch freed
// memory.
bool IsListed(const HandedReference& handed)
{
    GCObjectContainer* roots = GC_GetRootContainer();
    return handed.array != nullptr && roots != nullptr && handed.roots == roots && roots->Contains(handed.array) &&
           handed.array->m_kindIndex == OBJECT_KIND_ARRAY;
}

void RememberReference(RefDynamicArrayOfRValue* array, int32_t index)
{
    GCObjectContainer* roots = GC_GetRootContainer();
    if (roots == nullptr)
        return;
    HandedReference& slot = s_handed[s_nextHanded];
    s_nextHanded = (s_nextHanded + 1) % kHandedReferences;
    // The entry about to be overwritten gives up its root, but only if no other entry names the
    // same array and the new reference is not to that array as well. Otherwise an array would lose
    // its protection while a listed reference still points into it.
    if (IsListed(slot)) {
        bool elsewhere = false;
        for (const HandedReference& other : s_handed)
            elsewhere = elsewhere || (&other != &slot && other.array == slot.array);
        if (!elsewhere && slot.array != array)
            GC_RemoveRoot(slot.array);
    }
    GC_AddRoot(array);
    slot = {array, roots, index};
}

// The value argument 0 designates: itself, or the element cell a good reference points at.
// Null (after the error) for a reference that is no longer good.
RValue* FollowReference(RValue* arg, const char* builtin)
{
    // Ordinary values pass straight through, so callers can hand over argument 0 without testing
    // its kind first.
    if (arg->Kind() != VALUE_PTR)
        return arg;
    for (const HandedReference& handed : s_handed) {
        if (!IsListed(handed))
            continue;
        RefDynamicArrayOfRValue* array = handed.array;
        // The pointer in the argument is only compared, not read through. The index is checked
        // against the current length first, and the cell address is worked out from the current
        // element block. After a resize that moved the block or cut the index off, nothing matches
        // and the error below is raised.
        if (handed.index < array->length && array->elements != nullptr && &array->elements[handed.index] == arg->ptr)
            return &array->elements[handed.index];
    }
    Runtime_ReportError("%s :: argument 0 refers to an array element that no longer exists", builtin);
    return nullptr;
}

// Sets the current array owner for a scope.
class OwnerScope
{
public:
    // Saves the owner that was current and puts it back in the destructor, so each early return in
    // a built-in restores it too. Copying is disabled because a second destructor would restore
    // the owner at the wrong time.
    explicit OwnerScope(int64_t owner) : m_saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = owner; }
    ~OwnerScope() { g_CurrentArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    int64_t m_saved;
};

bool IsArray(const RValue* value) { return value->Kind() == VALUE_ARRAY; }
// An array value can have no store at all. Callers that go on to read arr->length or the elements
// need this test rather than IsArray alone.
bool HasStore(const RValue* value) { return IsArray(value) && value->arr != nullptr; }

// The element store of an array argument; null for an array value without one, and null after
// the error for anything that is not an array.
RefDynamicArrayOfRValue* StoreOf(const RValue* arg, const char* builtin)
{
    if (!IsArray(arg)) {
        Runtime_ReportError("%s :: argument 0 is not an array", builtin);
        return nullptr;
    }
    return arg->arr;
}

// Stores a new empty array in a cell of `container` (the cell's old value is released).
RefDynamicArrayOfRValue* MakeInnerArray(RValue* cell, RefDynamicArrayOfRValue* container)
{
    // The old value is released before the cell is overwritten, or its reference would be lost.
    // The payload is then cleared as a whole, so no old bits remain beside a pointer narrower than
    // 64 bits, and the barrier tells the collector that the container now refers to the new array.
    RValue_Free(cell);
    RefDynamicArrayOfRValue* inner = Array_New();
    Array_ClaimOwner(inner);
    cell->v64 = 0;
    cell->arr = inner;
    cell->flags = 0;
    cell->kind = VALUE_ARRAY;
    GC_WriteBarrier(container, inner);
    return inner;
}

// Array_SetElementAt with the index error raised as "<prefix> :: variable Index [i] out of range [n]".
bool StoreElement(RValue* cell, const RValue* value, CInstance* self, int32_t index, const char* prefix)
{
    // ArrayIndexError is shared state that outlives a call. Without the clear, an error left by an
    // earlier built-in would be taken for a failure of this store.
    ArrayIndexError_Clear();
    Array_SetElementAt(cell, value, SelfObject(self), index);
    if (ArrayIndexError.set) {
        Runtime_ReportError("%s :: variable Index [%d] out of range [%d]", prefix, ArrayIndexError.index,
                            ArrayIndexError.length);
        return false;
    }
    return true;
}

// ---- Lengths -----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ArrayLength)
{
    // For anything but an array the result is left as it came in; an array value without a store
    // has length 0.
    if (argc >= 1 && IsArray(&args[0]))
        *result = RValue_MakeReal(args[0].arr != nullptr ? args[0].arr->length : 0);
}

LIBRARY_BUILTIN(F_ArrayLength2D)
{
    // Measures the inner array at the given index. A missing element, or one that is not an array
    // with a store, gives 0 and no error.
    double length = 0.0;
    if (argc >= 2 && IsArray(&args[0])) {
        const RValue* element = Array_ElementAt(&args[0], Arg_ToInt32(args, 1));
        if (element != nullptr && HasStore(element))
            length = element->arr->length;
    }
    *result = RValue_MakeReal(length);
}

LIBRARY_BUILTIN(F_ArrayHeight2D)
{
    // Gives the length of the outer array, and 0 unless exactly one argument was passed.
    const bool one = argc == 1 && IsArray(&args[0]) && args[0].arr != nullptr;
    *result = RValue_MakeReal(one ? args[0].arr->length : 0);
}

// ---- Single elements ---------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ArrayGet)
{
    LIBRARY_NEED(2);
    // Argument 0 may be the result of an earlier array_get for writing, which is how a nested
    // element is reached one level at a time.
    RValue* cell = FollowReference(&args[0], "array_get");
    if (cell == nullptr)
        return;
    if (!IsArray(cell)) {
        Runtime_ReportError("array_get :: argument 0 is not an array %d(%08x)", cell->kind, cell->kind);
        return;
    }
    if (cell->arr == nullptr) {
        Runtime_ReportError("array_get :: takes 2 arguments");
        return;
    }
    const int32_t index = Arg_ToInt32(args, 1);
    // The optional third argument asks for a cell that can be written to instead of a plain value.
    const bool forWrite = argc >= 3 && Arg_ToBool(args, 2);
    RefDynamicArrayOfRValue* array = cell->arr;
    ArrayIndexError_Clear();
    if (!Array_GetElement(result, cell, SelfObject(self), index, forWrite, false)) {
        Runtime_ReportError("array_get :: Index [%d] out of range [%d]", ArrayIndexError.index, ArrayIndexError.length);
        return;
    }
    // Only a reference recorded here is accepted later by FollowReference, so one that went
    // unrecorded would be refused at its first use.
    if (forWrite && result->Kind() == VALUE_PTR)
        RememberReference(array, index);
}

// Selects what the set built-ins return: Plain leaves the result alone, Pre returns the value just
// stored, Post returns the value the element held before.
enum class SetMode
{
    Plain,
    Pre,
    Post
};

// Shared body of array_set and its pre and post forms. The name is used in the messages, so each
// error carries the name of the built-in that was called.
void SetElement(RValue* result, CInstance* self, int32_t argc, RValue* args, SetMode mode, const char* name)
{
    if (argc != 3) {
        Runtime_ReportError("%s :: takes 3 arguments", name);
        return;
    }
    RValue* cell = FollowReference(&args[0], name);
    if (cell == nullptr)
        return;
    if (!IsArray(cell)) {
        Runtime_ReportError("%s :: argument 0 is not an array", name);
        return;
    }
    if (cell->arr == nullptr) {
        Runtime_ReportError("%s :: takes 3 arguments", name);
        return;
    }
    const int32_t index = Arg_ToInt32(args, 1);
    // The old value has to be copied out before the store replaces it. This also means the element
    // must already exist: on an array of length 3, array_set_post at index 3 reports "[3] out of
    // range [3]" and stores nothing.
    if (mode == SetMode::Post) {
        const RValue* old = Array_ElementAt(cell, index);
        if (old == nullptr) {
            Runtime_ReportError("%s :: variable Index [%d] out of range [%d]", name, index, cell->arr->length);
            return;
        }
        RValue_Copy(result, old);
    }
    if (!StoreElement(cell, &args[2], self, index, name))
        return;
    // Reached only after a successful store, so a failed array_set_pre leaves the result
    // untouched.
    if (mode == SetMode::Pre)
        RValue_Copy(result, &args[2]);
}

LIBRARY_BUILTIN(F_ArraySet) { SetElement(result, self, argc, args, SetMode::Plain, "array_set"); }
LIBRARY_BUILTIN(F_ArraySetPre) { SetElement(result, self, argc, args, SetMode::Pre, "array_set_pre"); }
LIBRARY_BUILTIN(F_ArraySetPost) { SetElement(result, self, argc, args, SetMode::Post, "array_set_post"); }

LIBRARY_BUILTIN(F_ArrayGet2D)
{
    if (argc != 3) {
        Runtime_ReportError("array_get_2D :: takes 3 arguments");
        return;
    }
    RValue* cell = FollowReference(&args[0], "array_get_2D");
    if (cell == nullptr)
        return;
    if (!HasStore(cell)) {
        Runtime_ReportError(IsArray(cell) ? "array_get_2D :: takes 3 arguments"
                                          : "array_get_2D :: argument 0 is not an array");
        return;
    }
    // Both look-ups run with the outer array's owner as the current one; the scope puts the
    // previous owner back on each return below.
    OwnerScope owner(cell->arr->owner);
    const int32_t i = Arg_ToInt32(args, 1);
    const int32_t j = Arg_ToInt32(args, 2);
    const RValue* outer = Array_ElementAt(cell, i);
    if (outer == nullptr) {
        Runtime_ReportError("array_get_2d :: variable Index [%d] out of range [%d]", i, cell->arr->length);
        return;
    }
    // Unlike the 2D setters, a read does not create a missing inner array; it reports the entry
    // and leaves the outer array unchanged.
    if (!HasStore(outer)) {
        Runtime_ReportError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    const RValue* inner = Array_ElementAt(outer, j);
    if (inner == nullptr) {
        Runtime_ReportError("array_get_2d :: variable Index [%d] out of range [%d]", j, outer->arr->length);
        return;
    }
    RValue_Copy(result, inner);
}

// The messages of one 2D setter. count, kind and notArray are printed as they stand, while range
// is itself a format and must keep exactly two %d, for the index and the length.
struct Set2DNames
{
    const char* count;
    const char* kind;
    const char* notArray;
    const char* range;
};

void SetElement2D(RValue* result, CInstance* self, int32_t argc, RValue* args, SetMode mode, const Set2DNames& names)
{
    if (argc != 4) {
        Runtime_ReportError("%s", names.count);
        return;
    }
    RValue* cell = FollowReference(&args[0], "array_set_2D");
    if (cell == nullptr)
        return;
    if (!IsArray(cell)) {
        Runtime_ReportError("%s", names.kind);
        return;
    }
    // An array value without a store is passed over silently by the plain form; the pre and post
    // forms report it, as they have a value to return.
    if (cell->arr == nullptr) {
        if (mode != SetMode::Plain)
            Runtime_ReportError("%s", names.count);
        return;
    }
    RefDynamicArrayOfRValue* array = cell->arr;
    OwnerScope owner(array->owner);
    const int32_t i = Arg_ToInt32(args, 1);
    const int32_t j = Arg_ToInt32(args, 2);
    // The outer array grows to reach row i: with length 2 and i = 4 it is resized to 5. A negative
    // i is caught before the resize is tried, and both failures share one message.
    if (i < 0 || (i >= array->length && !Array_Resize(array, i + 1))) {
        Runtime_ReportError("%s", names.notArray);
        return;
    }
    // Taken only after the resize, which can move the element block and leave an earlier pointer
    // dangling.
    RValue* outer = &array->elements[i];
    // Whatever else the row held, such as a number, is released and replaced by an empty array, so
    // the store below has an array to write into.
    if (!HasStore(outer))
        MakeInnerArray(outer, array);
    // The old value is taken before the store, so column j must already exist in the row; the
    // other two modes leave that decision to Array_SetElementAt.
    if (mode == SetMode::Post) {
        const RValue* old = Array_ElementAt(outer, j);
        if (old == nullptr) {
            Runtime_ReportError(names.range, j, outer->arr->length);
            return;
        }
        RValue_Copy(result, old);
    }
    ArrayIndexError_Clear();
    Array_SetElementAt(outer, &args[3], SelfObject(self), j);
    if (ArrayIndexError.set) {
        Runtime_ReportError(names.range, ArrayIndexError.index, ArrayIndexError.length);
        return;
    }
    if (mode == SetMode::Pre)
        RValue_Copy(result, &args[3]);
}

LIBRARY_BUILTIN(F_ArraySet2D)
{
    static const Set2DNames names = {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                                     "array_set_2D :: first referenced entry is not an array",
                                     "array_set_2d :: variable Index [%d] out of range [%d]"};
    SetElement2D(result, self, argc, args, SetMode::Plain, names);
}

LIBRARY_BUILTIN(F_ArraySet2DPre)
{
    static const Set2DNames names = {"array_set_2d_pre :: takes 4 arguments",
                                     "array_set_2d_pre :: argument 0 is not an array",
                                     "array_set_2D_pre :: first referenced entry is not an array",
                                     "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    SetElement2D(result, self, argc, args, SetMode::Pre, names);
}

LIBRARY_BUILTIN(F_ArraySet2DPost)
{
    static const Set2DNames names = {"array_set_2d_post :: takes 4 arguments",
                                     "array_set_2d_post :: argument 0 is not an array",
                                     "array_set_2D_post :: first referenced entry is not an array",
                                     "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    SetElement2D(result, self, argc, args, SetMode::Post, names);
}

// ---- Comparison --------------------------------------------------------------------------------

// The pairs of arrays being compared on the way down: meeting a pair again means the arrays
// contain themselves, and that pair compares equal as far as it has not already differed.
struct ComparePath
{
    // Each link lives in the stack frame of the CompareArrays call that made it, so the chain
    // needs no allocation and disappears as the calls return.
    const RefDynamicArrayOfRValue* a;
    const RefDynamicArrayOfRValue* b;
    const ComparePath* parent;
};

// Each nested level uses one native stack frame, so this bounds the stack a deeply nested array
// can take.
constexpr int kCompareMaxDepth = 1024;

int32_t CompareArrays(const RefDynamicArrayOfRValue* a, const RefDynamicArrayOfRValue* b, const ComparePath* path,
                      int depth)
{
    // A null store counts as length 0 and therefore equals an empty array. Different lengths
    // settle the answer without looking at elements: 2 against 5 gives 3, positive because b is
    // longer.
    const int32_t lengthA = a != nullptr ? a->length : 0;
    const int32_t lengthB = b != nullptr ? b->length : 0;
    if (lengthA != lengthB)
        return lengthB - lengthA;
    // The same store equals itself without its elements being compared, which also covers two null
    // stores.
    if (a == b)
        return 0;
    // For a = [a] and b = [b], the first call records the pair (a, b) and the nested call finds it
    // here and returns 0, which ends the recursion.
    for (const ComparePath* p = path; p != nullptr; p = p->parent)
        if (p->a == a && p->b == b)
            return 0;
    if (depth >= kCompareMaxDepth) {
        Runtime_ReportError("array_equals :: arrays nested more than %d deep", kCompareMaxDepth);
        // Non-zero, so that array_equals answers false after the error.
        return 1;
    }
    const ComparePath here = {a, b, path};
    for (int32_t i = 0; i < lengthA; ++i) {
        const RValue* x = &a->elements[i];
        const RValue* y = &b->elements[i];
        int32_t c;
        if (IsArray(x) && IsArray(y))
            c = CompareArrays(x->arr, y->arr, &here, depth + 1);
        else
            c = RValue_Compare(y, x, g_MathEpsilon, false);
        if (c != 0)
            return c;
    }
    return 0;
}

LIBRARY_BUILTIN(F_ArrayEquals)
{
    *result = RValue_MakeBool(false);
    // The result is already false here, so each error path below leaves a proper boolean behind.
    if (argc != 2) {
        Runtime_ReportError("array_equals :: takes 2 arguments");
        return;
    }
    if (!IsArray(&args[0])) {
        Runtime_ReportError("array_equals :: argument 0 is not an array");
        return;
    }
    if (!IsArray(&args[1])) {
        Runtime_ReportError("array_equals :: argument 1 is not an array");
        return;
    }
    *result = RValue_MakeBool(CompareArrays(args[0].arr, args[1].arr, nullptr, 0) == 0);
}

// ---- Whole arrays ------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ArrayCreate)
{
    LIBRARY_NEED(1);
    const int32_t n = Arg_ToInt32(args, 0);
    if (n > kArrayMaxLength) {
        Runtime_ReportError("array_create :: %d elements are more than an array holds", n);
        return;
    }
    // The result takes the new array before any element is filled in, so a count of zero or less
    // simply returns an empty array.
    RefDynamicArrayOfRValue* array = Array_New();
    array->owner = g_CurrentArrayOwner;
    result->v64 = 0;
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    if (n <= 0)
        return;
    // Without a fill value, one store at the last index brings the array to its full length: n = 5
    // writes only element 4.
    if (argc < 2) {
        const RValue zero = RValue_MakeReal(0.0);
        Array_SetElementAt(result, &zero, SelfObject(self), n - 1);
        return;
    }
    Array_Resize(array, n);
    GCContextScope context(array);
    for (int32_t i = n - 1; i >= 0; --i)
        RValue_Copy(&array->elements[i], &args[1]);
}

LIBRARY_BUILTIN(F_ArrayCopy)
{
    if (argc != 5) {
        Runtime_ReportError("array_copy :: takes 5 arguments");
        return;
    }
    if (!IsArray(&args[0])) {
        Runtime_ReportError("array_copy :: argument 0 is not an array");
        return;
    }
    if (!IsArray(&args[2])) {
        Runtime_ReportError("array_copy :: argument 2 is not an array");
        return;
    }
    const int64_t destIndex = Arg_ToInt32(args, 1);
    const int64_t srcIndex = Arg_ToInt32(args, 3);
    const int32_t count = Arg_ToInt32(args, 4);
    // Running from the last element down lets a range move up within one array: copying 2 elements
    // from index 0 to index 1 of [1, 2, 3] gives [1, 2, 2] and then [1, 1, 2]. A count of zero or
    // less copies nothing.
    for (int64_t i = static_cast<int64_t>(count) - 1; i >= 0; --i) {
        const int64_t from = srcIndex + i;
        const int64_t to = destIndex + i;
        // Positions are 64-bit so that index plus offset cannot overflow. Pairs with an impossible
        // index on either side are skipped without an error, and so are source elements that do
        // not exist.
        if (from < 0 || from >= kArrayMaxLength || to < 0 || to >= kArrayMaxLength)
            continue;
        const RValue* element = Array_ElementAt(&args[2], static_cast<int32_t>(from));
        if (element != nullptr)
            Array_SetElementAt(&args[0], element, SelfObject(self), static_cast<int32_t>(to));
    }
}

bool CheckMutable(const RefDynamicArrayOfRValue* array)
{
    if ((array->arrayFlags & ARRAY_IMMUTABLE) == 0)
        return true;
    Runtime_ReportError("Unable to resize an immutable array");
    return false;
}

LIBRARY_BUILTIN(F_ArrayResize)
{
    LIBRARY_NEED(2);
    // A negative length is treated as 0 and empties the array.
    const int32_t n = std::max(Arg_ToInt32(args, 1), 0);
    RefDynamicArrayOfRValue* array = StoreOf(&args[0], "array_resize");
    if (array == nullptr)
        return;
    if (!CheckMutable(array))
        return;
    if (!Array_Resize(array, n))
        Runtime_ReportError("array_resize :: %d elements are more than an array holds", n);
}

LIBRARY_BUILTIN(F_ArrayPush)
{
    LIBRARY_NEED(1);
    RefDynamicArrayOfRValue* array = StoreOf(&args[0], "array_push");
    if (array == nullptr)
        return;
    OwnerScope owner(array->owner);
    const int64_t length = array->length;
    // Checked for all the values together before the first store, so a push that is too long
    // leaves the array unchanged.
    if (length + argc - 1 > kArrayMaxLength) {
        Runtime_ReportError("array_push :: the array would grow beyond the longest array");
        return;
    }
    // The last value is stored first, so the array reaches its final length at once. With length 3
    // and two values, args[2] goes to index 4 and then args[1] to index 3.
    for (int32_t k = argc - 1; k >= 1; --k)
        Array_SetElementAt(&args[0], &args[k], SelfObject(self), static_cast<int32_t>(length + k - 1));
}

LIBRARY_BUILTIN(F_ArrayPop)
{
    LIBRARY_NEED(1);
    RefDynamicArrayOfRValue* array = StoreOf(&args[0], "array_pop");
    if (array == nullptr)
        return;
    // An empty array leaves the result as it was. This comes before the immutable test, so popping
    // an empty immutable array raises no error.
    if (array->length == 0)
        return;
    if ((array->arrayFlags & ARRAY_IMMUTABLE) != 0) {
        Runtime_ReportError("Unable to write to immutable array");
        return;
    }
    // Copied out first, because the resize drops the cell that holds the value.
    RValue_Copy(result, &array->elements[array->length - 1]);
    Array_Resize(array, array->length - 1);
}

LIBRARY_BUILTIN(F_ArrayInsert)
{
    LIBRARY_NEED(2);
    const int32_t index = Arg_ToInt32(args, 1);
    if (index < 0) {
        Runtime_ReportError("array_insert :: base index cannot be negative");
        return;
    }
    RefDynamicArrayOfRValue* array = StoreOf(&args[0], "array_insert");
    if (array == nullptr)
        return;
    if (!CheckMutable(array))
        return;
    const int32_t k = argc - 2;
    const int32_t oldLength = array->length;
    // An index past the end extends the array up to it: length 3, index 5 and one value give
    // length 6. The sum is 64-bit because index can be close to the largest int.
    const int64_t newLength = static_cast<int64_t>(std::max(oldLength, index)) + k;
    if (newLength > kArrayMaxLength) {
        Runtime_ReportError("array_insert :: the array would grow beyond the longest array");
        return;
    }
    if (k == 0)
        return;
    if (!Array_Resize(array, static_cast<int32_t>(newLength)))
        return;
    if (index < oldLength) {
        // Inserting 8 and 9 at index 1 of [1, 2, 3] first grows it to 5 and moves the tail, then
        // clears the gap to give [1, 0, 0, 2, 3]. The move copies raw cells, so each value now
        // belongs to its new place. The gap is overwritten without a release, because storing over
        // the leftover copies would release values that still live higher up.
        std::memmove(&array->elements[index + k], &array->elements[index],
                     sizeof(RValue) * static_cast<size_t>(oldLength - index));
        for (int32_t i = index; i < index + k; ++i)
            array->elements[i] = RValue_MakeReal(0.0);
    }
    OwnerScope owner(array->owner);
    // Fills the gap from its top end down: in that example 9 goes to index 2 and then 8 to index
    // 1.
    for (int32_t v = k; v >= 1; --v)
        Array_SetElementAt(&args[0], &args[v + 1], SelfObject(self), index + v - 1);
}

LIBRARY_BUILTIN(F_ArrayDelete)
{
    LIBRARY_NEED(3);
    const int32_t index = Arg_ToInt32(args, 1);
    // Held in 64 bits so that index + count cannot overflow when a script asks for a huge count; a
    // negative count becomes 0.
    int64_t count = std::max(Arg_ToInt32(args, 2), 0);
    if (index < 0) {
        Runtime_ReportError("array_delete :: base index cannot be negative");
        return;
    }
    RefDynamicArrayOfRValue* array = StoreOf(&args[0], "array_delete");
    if (array == nullptr)
        return;
    if (!CheckMutable(array))
        return;
    const int32_t length = array->length;
    if (index > length) {
        Runtime_ReportError("array_delete :: index is not within the array bounds");
        return;
    }
    // A range running past the end is cut to what is there. An index equal to the length passes
    // the check above and ends up here with count 0, so nothing is deleted.
    if (index + count >= length)
        count = length - index;
    if (count == 0)
        return;
    // Deleting 2 elements at index 1 of [1, 2, 3, 4, 5] releases 2 and 3, then the raw move gives
    // [1, 4, 5, 4, 5].
    for (int64_t i = index; i < index + count; ++i)
        RValue_Free(&array->elements[i]);
    std::memmove(&array->elements[index], &array->elements[index + count],
                 sizeof(RValue) * static_cast<size_t>(length - index - count));
    // The last cells are stale copies of values that moved down. They become plain zeros first, so
    // that the shrinking resize has no reference in them to release a second time.
    for (int64_t i = length - count; i < length; ++i)
        array->elements[i] = RValue_MakeReal(0.0);
    Array_Resize(array, static_cast<int32_t>(length - count));
}

// ---- Sorting -----------------------------------------------------------------------------------

// The values being sorted, each holding its own reference; released however the sort ends.
struct SortValues
{
    std::vector<RValue> values;
    // Cells already handed over to the array are set to undefined by F_ArraySort, so only values
    // still held here lose a reference.
    ~SortValues()
    {
        for (RValue& value : values)
            RValue_Free(&value);
    }
};

// A merge sort over a copy of the elements: every step stays inside the copy whatever the
// comparison answers, so a comparison that contradicts itself, or one that changes the array,
// can only give an odd order.
template <typename Less>
void MergeSort(std::vector<RValue>& values, Less less)
{
    std::vector<RValue> scratch(values.size());
    // Runs double in width with each pass: five elements are merged as 1+1, 1+1 and a lone 1, then
    // 2+2 and 1, then 4+1. The min calls shorten or empty the last run.
    for (size_t width = 1; width < values.size(); width *= 2) {
        for (size_t low = 0; low < values.size(); low += 2 * width) {
            const size_t mid = std::min(low + width, values.size());
            const size_t high = std::min(low + 2 * width, values.size());
            size_t a = low, b = mid, out = low;
            // The right element goes first only when it is strictly less, so equal elements keep
            // their original order.
            while (a < mid && b < high)
                scratch[out++] = less(values[b], values[a]) ? values[b++] : values[a++];
            while (a < mid)
                scratch[out++] = values[a++];
            while (b < high)
                scratch[out++] = values[b++];
        }
        // Swapped only after a complete pass. While comparisons run, values therefore holds each
        // element exactly once, and scratch carries bare copies that own nothing.
        values.swap(scratch);
    }
}

LIBRARY_BUILTIN(F_ArraySort)
{
    LIBRARY_NEED(2);
    if (!IsArray(&args[0])) {
        Runtime_ReportError("array_sort :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = args[0].arr;
    // A script reference as argument 1 is the comparator; any other value is read as a flag, true
    // for ascending.
    const bool method = args[1].Kind() == VALUE_OBJECT && args[1].obj != nullptr &&
                        args[1].obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
    const bool ascending = method || RValue_ToBool(&args[1]);
    if (array == nullptr || !CheckMutable(array))
        return;
    // The array is held for the sort: a comparison may drop every other reference to it.
    RValueTemp hold;
    RValue_Copy(&hold.cell, &args[0]);
    RValueTemp comparator;
    RValue_Copy(&comparator.cell, &args[1]);

    SortValues sorted;
    // The comparison works on these copies, so a script that resizes or rewrites the array during
    // the sort does not disturb the merge.
    sorted.values.resize(static_cast<size_t>(array->length));
    for (int32_t i = 0; i < array->length; ++i) {
        RValue_InitUnset(&sorted.values[i]);
        RValue_Copy(&sorted.values[i], &array->elements[i]);
    }
    if (method) {
        // The method follows the usual comparator rule: a negative answer puts x before y, and
        // zero or a positive one does not.
        MergeSort(sorted.values, [&](RValue& x, RValue& y) {
            RValueTemp answer;
            RValue* pair[2] = {&x, &y};
            VM_CallMethodValue(self, other, &answer.cell, 2, &comparator.cell, pair);
            return RValue_ToInt32(&answer.cell) < 0;
        });
    } else {
        // Descending order tests for greater rather than negating the ascending test, so ties
        // answer false both ways and stay in their original order.
        MergeSort(sorted.values, [&](RValue& x, RValue& y) {
            const int32_t c = RValue_Compare(&x, &y, g_MathEpsilon, false);
            return ascending ? c < 0 : c > 0;
        });
    }
    // The sorted values replace the array's elements, whatever the comparisons did to it.
    if (!CheckMutable(array) || !Array_Resize(array, static_cast<int32_t>(sorted.values.size())))
        return;
    GCContextScope context(array);
    // Each old element is released, then the sorted cell is moved in as raw bits together with its
    // reference. Marking the source undefined stops the SortValues destructor from releasing that
    // reference again.
    for (size_t i = 0; i < sorted.values.size(); ++i) {
        RValue_Free(&array->elements[i]);
        array->elements[i] = sorted.values[i];
        sorted.values[i] = RValue_MakeUndefined();
    }
}

LIBRARY_BUILTIN(F_ArraySetOwner)
{
    LIBRARY_NEED(1);
    // Sets the owner without saving the old one, so it stays until the next change; OwnerScope
    // only covers it for the length of a call.
    g_CurrentArrayOwner = Arg_ToInt64(args, 0);
}

// Binds script names to handlers. The two names for the one-dimensional length share a handler,
// and -1 stands where the built-in takes a varying number of values.
const LibraryBuiltin kArrayBuiltins[] = {
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", F_ArrayCreate, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
};

} // namespace

void Array_RegisterBuiltins() { Library_Register(kArrayBuiltins); }
