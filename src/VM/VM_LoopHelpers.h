#pragma once
// The dispatch loop's helpers: the inline forms' checks and the work they hand out of the loop
// so that its registers stay its own. File-local to VM_Core.cpp, which alone includes it, after
// everything the loop itself includes.

namespace {

// local = left + right of two strings, when left is the local's own text held only by the local
// and the operand: nothing else can see the text change, so the record grows in place instead
// of being copied. Both operands are released; false (nothing done) for any other case.
bool AppendToLocalText(RValue* local, RValue* left, RValue* right)
{
    if (left->Kind() != VALUE_STRING || right->Kind() != VALUE_STRING || local->Kind() != VALUE_STRING)
        return false;
    StringRecord* record = left->str;
    StringRecord* tail = right->str;
    if (record == nullptr || record != local->str || record == tail || record->refCount != 2 ||
        record->text == nullptr || tail == nullptr)
        return false;
    // A concatenation joins the texts up to their first NUL: a record grown here holds none
    // inside, any other is checked once.
    if (record->capacity == 0 && std::strlen(record->text) != record->length)
        return false;
    const char* bytes = tail->text != nullptr ? tail->text : "";
    const size_t count = tail->text != nullptr ? std::strlen(bytes) : 0;
    if (count > UINT32_MAX / 4 || !record->Append(bytes, static_cast<uint32_t>(count), tail->Characters()))
        return false;
    StringRecord::Release(tail);
    StringRecord::Release(record); // the operand's count; the local keeps its own
    return true;
}

inline double ArithReal(uint8_t kind, double a, double b)
{
    switch (kind) {
    case FAST_ADD: return a + b;
    case FAST_SUB: return a - b;
    case FAST_MUL: return a * b;
    default: return a / b;
    }
}

// A comparison by the difference of its operands (one of them finite, so no infinity equals
// the other).
inline bool CompareFinite(uint32_t cmp, double d)
{
    const double e = g_MathEpsilon;
    switch (cmp) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
    }
}

inline bool CompareReal(uint32_t cmp, double a, double b)
{
    return CompareFinite(cmp, std::isinf(a) && a == b ? 0.0 : a - b);
}

// A comparison of two integers: exact.
inline bool CompareIntegers(uint32_t cmp, int64_t a, int64_t b)
{
    switch (cmp) {
    case 1: return a < b;
    case 2: return a <= b;
    case 3: return a == b;
    case 4: return a != b;
    case 5: return a >= b;
    default: return a > b;
    }
}

// The object a plain user variable `id` of the scope (1 self, 2 other, 5 global, 6 the
// built-in scope: a globalvar's globals, else self, 16 static) lives in, or null where the
// handler decides (no instance, globals without their slots).
inline ZVObjectBase* ScopeObject(const VMContext* c, uint8_t scope, int32_t id)
{
    // The globals first: the form's most common scope, and its test is the object's own.
    if (scope == 5)
        return g_GlobalVariables != nullptr && g_GlobalVariables->m_slotCount != 0 ? g_GlobalVariables : nullptr;
    if (scope == 6)
        scope = Variable_IsGlobalVar(id) ? 5 : 1;
    switch (scope) {
    case 1: return Object_FromInstance(c->self);
    case 2: return Object_FromInstance(c->other);
    case 5: return g_GlobalVariables != nullptr && g_GlobalVariables->m_slotCount != 0 ? g_GlobalVariables : nullptr;
    default: return c->code != nullptr ? c->code->GetStatics() : nullptr;
    }
}

// The cell of variable `id` the object holds itself (its slot array, else its property map), or
// null. `hint` is the map entry the last lookup found; it is taken only while that entry still
// holds the id, so entries added, removed or moved by a growth never mislead it.
inline RValue* OwnVariableCell(ZVObjectBase* object, int32_t id, int32_t* hint)
{
    if (object->m_slots != nullptr && static_cast<uint32_t>(id) < static_cast<uint32_t>(object->m_slotCapacity))
        return &object->m_slots[id];
    ObjectPropertyMap* const map = object->m_properties;
    if (map == nullptr)
        return nullptr;
    int32_t entry = *hint;
    if (static_cast<uint32_t>(entry) >= static_cast<uint32_t>(map->Capacity()) || map->EntryAt(entry).hash == 0 ||
        map->EntryAt(entry).key != id) {
        entry = map->FindIndex(id);
        if (entry < 0)
            return nullptr;
        *hint = entry;
    }
    return map->EntryAt(entry).value;
}

// Whether a cell of this kind word is copied as it is: no reference kind, pointer or unset cell
// (the reference kinds' bits and the pointer's in one mask; unset and any wider kind are out).
inline bool IsPlainCellKind(uint32_t kindWord)
{
    const uint32_t kind = kindWord & kRValueKindMask;
    return kind < 32 && ((0x4Eu >> kind) & 1u) == 0;
}

const StringRecord* SharedPushedRecord(uint32_t index, const char* text);
// VM_StringTableText without the call (the fused by-name form asks it at every run).
[[gnu::always_inline]] inline const char* StringTableTextOf(uint32_t index);

// The call op's id of the pushed name (see MemberByNameFused) taken anew from the text's shared
// record; false when the record has no id under this generation.
[[gnu::noinline]] bool RefreshFusedName(VMOp* call, uint32_t index, const char* text, uint32_t generation)
{
    const StringRecord* record = SharedPushedRecord(index, text);
    if (record == nullptr || record->nameGeneration != generation)
        return false;
    call->nameText = text;
    call->generation = generation;
    call->target = record->nameId;
    return true;
}

// OwnVariableCell with the hint's hit in line and the look-up out of it.
[[gnu::noinline]] RValue* OwnCellLookup(ZVObjectBase* object, int32_t id, int32_t* hint)
{
    return OwnVariableCell(object, id, hint);
}
inline RValue* OwnCellByHint(ZVObjectBase* object, int32_t id, int32_t* hint)
{
    if (object->m_slots == nullptr) {
        const ObjectPropertyMap* const map = object->m_properties;
        const int32_t entry = *hint;
        if (map != nullptr && map->IsUsed(entry) && map->EntryAt(entry).key == id)
            return map->EntryAt(entry).value;
    }
    return OwnCellLookup(object, id, hint);
}

// The fused form of push.s name; conv.s.v; push.v local; a by-name member call (ip + 3) over a
// struct's plain own cell: what the four do, the record neither pushed nor counted. The call op
// keeps the id its name gave (target), with the name's text (nameText) and the names generation
// it was taken under; it takes it from the shared record of the text, which a lookup by the
// built-in fills. Null: the instructions run one by one.
[[gnu::noinline]] uint8_t* MemberByNameFused(const VMOp* ip, uint8_t* sp, const uint8_t* frameTop, RValue* slots,
                                             uint32_t slotCount)
{
    VMOp* const call = const_cast<VMOp*>(ip + 3);
    if (g_ProfilerRunning || static_cast<uint32_t>(ip->target) >= slotCount || slots[ip->target].Kind() != VALUE_OBJECT)
        return nullptr;
    ZVObjectBase* const object = slots[ip->target].obj;
    if (object == nullptr || object->m_kindIndex == OBJECT_KIND_INSTANCE || object == g_GlobalVariables)
        return nullptr;
    const uint32_t generation = Variable_NamesGeneration();
    const char* const text = StringTableTextOf(static_cast<uint32_t>(ip->a));
    if (generation == 0)
        return nullptr;
    if ((call->generation != generation || call->nameText != text) &&
        !RefreshFusedName(call, static_cast<uint32_t>(ip->a), text, generation))
        return nullptr;
    if (call->target <= g_FirstGlobalBuiltinSlot)
        return nullptr;
    RValue* const cell = OwnCellByHint(object, call->target, &call->entry);
    if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR ||
        cell->Kind() == VALUE_UNSET)
        return nullptr;
    if (call->sub == 1) {
        sp -= 16;
        CopyCellWords(sp, cell); // the whole-value read's copy, flags and all
        return sp;
    }
    if (frameTop - sp < 16)
        return nullptr;
    const uint32_t kind = Ld<uint32_t>(sp + 12);
    if (RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR)
        return nullptr;
    const uint32_t flags = cell->flags; // the property keeps its attributes
    CopyCellWords(reinterpret_cast<uint8_t*>(cell), sp);
    cell->flags = flags;
    StV(sp, RValue_MakeUndefined()); // the call's result in the value's place
    return sp;
}

// array_length of an array (op sub 3), or
// variable_struct_get/set (or the instance forms, op sub 1 and 2) of a struct's plain own cell,
// by the variable id the name's string record keeps: what the built-ins do there, without the
// call (no error, no reference to count or report can come of it). The arguments lie from the
// top (target, name, value); the result takes the last one's place. False: the built-in runs
// (a target that is no struct, a name not looked up since the name tables changed, a cell the
// struct inherits or has not set, an accessor or reference value, or the profiler counting calls).
[[gnu::noinline]] bool MemberByName(VMOp* op, uint8_t* sp)
{
    if (op->sub == 5) {
        // array_length of an array: its length, the item's count of the array given back.
        auto* const arg = reinterpret_cast<RValue*>(sp);
        if (g_ProfilerRunning || arg->Kind() != VALUE_ARRAY)
            return false;
        const int32_t length = arg->arr != nullptr ? arg->arr->length : 0;
        RValue_Free(arg);
        StV(sp, RValue_MakeReal(length));
        return true;
    }
    const auto* args = reinterpret_cast<RValue*>(sp);
    if (g_ProfilerRunning || args[0].Kind() != VALUE_OBJECT || args[1].Kind() != VALUE_STRING)
        return false;
    ZVObjectBase* const object = args[0].obj;
    StringRecord* const name = args[1].str;
    if (object == nullptr || name == nullptr || object->m_kindIndex == OBJECT_KIND_INSTANCE ||
        object == g_GlobalVariables)
        return false;
    const uint32_t generation = Variable_NamesGeneration();
    if (generation == 0 || name->nameGeneration != generation || name->nameId <= g_FirstGlobalBuiltinSlot)
        return false;
    RValue* const cell = OwnVariableCell(object, name->nameId, &op->entry);
    if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR ||
        cell->Kind() == VALUE_UNSET)
        return false;
    if (op->sub == 1) {
        const RValue value = *cell; // the whole-value read's copy, flags and all
        StringRecord::Release(name);
        StV(sp + 16, value);
        return true;
    }
    const RValue& value = args[2];
    if (RValue_IsReferenceKind(value.kind) || value.Kind() == VALUE_PTR)
        return false;
    const uint32_t flags = cell->flags; // the property keeps its attributes
    *cell = value;
    cell->flags = flags;
    StringRecord::Release(name);
    StV(sp + 32, RValue_MakeUndefined());
    return true;
}

// The plain-number rules for the loop's arithmetic and compare forms (form 0 .d.v, 1 .v.v,
// 2 .i.v), apart from the loop so that its own registers stay its own.
[[gnu::noinline]] uint8_t* PlainBinaryOfForm(uint32_t op, int32_t form, bool unsignedShift, uint8_t* sp,
                                             const uint8_t* top)
{
    return form == 2   ? VM_PlainBinary(op, 2, 5, unsignedShift, sp, top)
           : form == 1 ? VM_PlainBinary(op, 5, 5, unsignedShift, sp, top)
                       : VM_PlainBinary(op, 0, 5, unsignedShift, sp, top);
}
[[gnu::noinline]] uint8_t* PlainCompareOfForm(uint32_t kind, int32_t form, uint8_t* sp, const uint8_t* top)
{
    return form == 2   ? VM_PlainCompare(kind, 2, 5, sp, top)
           : form == 1 ? VM_PlainCompare(kind, 5, 5, sp, top)
                       : VM_PlainCompare(kind, 0, 5, sp, top);
}

// What the pop handler reports when a store into built-in variable `id` failed; the value at sp is
// dropped. Answers the stack pointer after it.
[[gnu::noinline]] uint8_t* StoreFailed(VMContext* c, uint8_t* sp, int32_t id)
{
    if (ArrayIndexError.set)
        VM_ReportError(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                       ArrayIndexError.index, ArrayIndexError.length, -1,
                       Variable_GetName(nullptr, 0, id) != nullptr ? Variable_GetName(nullptr, 0, id) : "<unknown>", id,
                       kNoArrayIndex);
    else
        VM_ReportError(c, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                       Variable_GetName(nullptr, 0, id) != nullptr ? Variable_GetName(nullptr, 0, id) : "<unknown>");
    return sp + 16;
}

} // namespace
