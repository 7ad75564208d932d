// The virtual machine's variable reads and stores with the push, pop and dup handlers.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "VM/VM_CoreInternal.h"

namespace vm_detail {

// The element cell the last pushac handed out: a ptr value is only ever used as an element
// reference when it is that cell of a live array of the current container, never any other
// address a script could make.
bool ValidElementReference(const RValue& reference)
{
    if (reference.Kind() != VALUE_PTR || reference.ptr == nullptr)
        return false;
    const RefDynamicArrayOfRValue* array = g_CurrentArrayContainer;
    if (array == nullptr || array->elements == nullptr)
        return false;
    const auto* cell = static_cast<const RValue*>(reference.ptr);
    return cell >= array->elements && cell < array->elements + array->length;
}

static CInstance* InstanceOfNumber(int32_t target, VMContext* c)
{
    if (target == TARGET_SELF)
        return c->self;
    if (target == TARGET_OTHER)
        return c->other;
    return VM_ResolveInstance(c->self, c->other, target);
}

// A variable reference decoded from the stack and the operand.
struct VarRef
{
    int32_t code;
    int32_t id;
    int32_t index;
    bool forWrite;
    bool grow;
    RValue target; // -9, -10
    RValue key;    // -10
};

// Takes the reference's parts from the stack (top first): index, instance code, target, key.
static uint8_t* DecodeRef(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c, VarRef* r, bool* ok)
{
    *ok = true;
    r->code = Low16(word);
    r->id = -1;
    r->index = kNoArrayIndex;
    r->forWrite = false;
    r->grow = false;
    r->target = RValue_MakeUndefined();
    r->key = RValue_MakeUndefined();
    if ((word & 0x40000000u) != 0) {
        const uint32_t ref = Ld<uint32_t>(operand);
        r->id = static_cast<int32_t>(ref & 0x07FFFFFFu);
        r->forWrite = (ref & 0x10000000u) != 0;
        if ((ref & 0x80000000u) == 0 || (ref & 0x90000000u) == 0x90000000u) {
            if (!NeedItems(c, sp, kNarrow, "Push")) {
                *ok = false;
                return sp;
            }
            r->index = Ld<int32_t>(sp);
            sp += kNarrow;
            r->grow = (ref & 0x90000000u) == 0x90000000u;
        }
        if ((ref & 0x20000000u) == 0) {
            if (!NeedItems(c, sp, kNarrow, "Push")) {
                *ok = false;
                return sp;
            }
            r->code = Ld<int32_t>(sp);
            sp += kNarrow;
        }
        if ((ref & 0x40000000u) != 0)
            r->code += 100000;
    }
    if (r->code == -9 || r->code == -10) {
        if (!NeedItems(c, sp, r->code == -9 ? 16 : 32, "Push")) {
            *ok = false;
            return sp;
        }
        r->target = LdV(sp);
        sp += 16;
        if (r->code == -10) {
            r->key = LdV(sp);
            sp += 16;
        }
    }
    return sp;
}

static const char* VarName(int32_t id)
{
    return Variable_GetName(nullptr, 0, id) != nullptr ? Variable_GetName(nullptr, 0, id) : "<unknown>";
}

// With the object model a string used as an object is its String object (ES5 ToObject), so
// member reads and method calls on string values reach String.prototype.
ZVObjectBase* StringAsObject(const RValue& value)
{
    RValue wrapper;
    RValue_InitUnset(&wrapper);
    return F_JS_ToObject(&wrapper, &value) == 0 ? JS_ObjectOf(&wrapper) : nullptr;
}

inline bool Nullish(const RValue& v)
{
    return v.Kind() == VALUE_UNDEFINED || v.Kind() == VALUE_UNSET || v.Kind() == VALUE_NULL;
}

// The error of a member access through undefined, null or unset: a ReferenceError for unset, a
// TypeError otherwise.
static void RaiseUnresolved(VMContext* c, const VarRef* r)
{
    VM_RaiseError(c, r->target.Kind() == VALUE_UNSET ? kReferenceError : kTypeError,
                  "Variable %s.%s(%d, %d) cannot be resolved.",
                  r->target.Kind() == VALUE_NULL ? "<null>" : "<undefined>", VarName(r->id), r->id, r->index);
}

// The Arguments object of the call `depth` enclosing-scope links up from the running call's
// Locals object (its variable 0), or null.
static ZVObjectBase* EnclosingArguments(VMContext* c, int32_t depth)
{
    ZVObjectBase* scope = c->locals;
    for (int32_t i = 0; i < depth && scope != nullptr; ++i)
        scope = scope->m_scopeLink;
    RValue* cell = scope != nullptr ? scope->FindOwnCell(0) : nullptr;
    return cell != nullptr && cell->Kind() == VALUE_OBJECT ? cell->obj : nullptr;
}

// The copy of argument n in an Arguments object's element store, or null.
static RValue* ArgumentCopy(ZVObjectBase* arguments, int32_t n)
{
    RValue* store = arguments != nullptr ? arguments->FindSlotOrOwnCell(kJSInternalSlot1) : nullptr;
    if (store == nullptr || store->Kind() != VALUE_OBJECT || store->obj == nullptr || store->obj->m_slots == nullptr ||
        n < 0 || n >= store->obj->m_slotCount)
        return nullptr;
    return &store->obj->m_slots[n];
}

static ZVObjectBase* ObjectOfTarget(const RValue& target, VarRef* r, VMContext* c, bool* failed)
{
    *failed = false;
    if (target.Kind() == VALUE_STRING && JS_ObjectModelOn())
        return StringAsObject(target);
    switch (target.Kind()) {
    case VALUE_OBJECT: return target.obj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_STRING: {
        const int32_t n = RValue_ToInt32(&target);
        CInstance* instance = InstanceOfNumber(n, c);
        if (instance == nullptr) {
            Runtime_ReportError("Unable to find instance for object index %d", n);
            *failed = true;
            return nullptr;
        }
        return Object_FromInstance(instance);
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    default:
        Runtime_ReportError("Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", VarName(r->id), r->id,
                            r->index);
        *failed = true;
        return nullptr;
    }
}

// A read by instance code into out (unset when nothing is there). False when the read failed.
static bool ReadVariable(VarRef* r, VMContext* c, RValue* out)
{
    RValue_InitUnset(out);
    const int32_t code = r->code;
    if (code >= 0)
        return Variable_GetFromTarget(code, r->id, r->index, out, r->forWrite, r->grow);
    switch (code) {
    case -1:
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -2:
        return c->other != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->other), r->id, r->index, out, r->forWrite, r->grow);
    case -4: g_VariableNoInstance = true; return false;
    case -5: return Variable_GetGlobal(r->id, r->index, out, r->forWrite, r->grow);
    case -6:
        if (Variable_IsGlobalVar(r->id))
            return Variable_GetGlobal(r->id, r->index, out, r->forWrite, r->grow);
        if (r->id >= 0 && r->id < kBuiltinVariableIdLimit && r->id < g_BuiltinVariableCount)
            return Variable_GetBuiltin(c->self, r->id, r->index, out);
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -7: {
        if (c->locals == nullptr)
            return false;
        RValue* cell = LocalCell(c->locals, r->id, false);
        if (cell == nullptr)
            cell = LocalCell(c->locals, r->id, true);
        if (cell == nullptr)
            return false;
        return Array_GetElement(out, cell, c->locals, r->index, r->forWrite, r->grow);
    }
    case -8:
        if (r->id >= kVariableUserBase && c->locals != nullptr) {
            RValue* cell = LocalCell(c->locals, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET &&
                Array_GetElement(out, cell, c->locals, r->index, r->forWrite, r->grow))
                return true;
        }
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -9: {
        if (Nullish(r->target)) {
            if (!g_VMRelaxedReferences)
                RaiseUnresolved(c, r);
            *out = RValue_MakeUndefined();
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        if (failed || object == nullptr)
            return false;
        if (Variable_GetFromObject(object, r->id, r->index, out, r->forWrite, r->grow))
            return true;
        // Objects of the object model also answer through their whole prototype chain.
        return r->index == kNoArrayIndex && !r->forWrite && JS_GetById(object, r->id, out);
    }
    case -10: {
        if (r->target.Kind() == VALUE_ARRAY) {
            RValue cell = r->target;
            return Array_GetElement(out, &cell, nullptr, RValue_ToInt32(&r->key), false, false);
        }
        if (Nullish(r->target)) {
            RaiseUnresolved(c, r);
            *out = RValue_MakeUndefined();
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        if (failed || object == nullptr)
            return false;
        JS_GetByKey(object, &r->key, out);
        if (out->Kind() == VALUE_UNSET)
            *out = RValue_MakeUndefined();
        return true;
    }
    case -11: return Variable_ScopeChainGet(r->id, r->index, out);
    case -12: {
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET)
                return Array_GetElement(out, cell, scope, r->index, false, false);
        }
        return true;
    }
    case -13: {
        const int32_t n = r->id & 0xFF;
        const int32_t depth = (r->id >> 8) & 0xFF;
        if (depth != 0) {
            const RValue* copy = ArgumentCopy(EnclosingArguments(c, depth), n);
            if (copy == nullptr) {
                Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
                return false;
            }
            RValue cell = *copy;
            return Array_GetElement(out, &cell, nullptr, r->index, false, false);
        }
        if (n >= c->argc) {
            *out = RValue_MakeUndefined();
            return true;
        }
        RValue cell = c->args[n];
        return Array_GetElement(out, &cell, nullptr, r->index, false, false);
    }
    case -14: return true;
    case -15: {
        const int32_t argumentId = g_FirstGlobalBuiltinSlot + 1;
        int32_t n = -1;
        int32_t index = r->index;
        if (r->id == argumentId) {
            n = r->index;
            index = kNoArrayIndex;
        } else if (r->id >= argumentId + 1 && r->id <= argumentId + 16) {
            n = r->id - argumentId - 1;
        }
        if (n < 0 || n >= c->argc) {
            *out = RValue_MakeUndefined();
            return true;
        }
        RValue cell = c->args[n];
        return Array_GetElement(out, &cell, nullptr, index, false, false);
    }
    case -16: {
        ZVObjectBase* statics = c->code != nullptr ? c->code->GetStatics() : nullptr;
        RValue* cell = statics != nullptr ? statics->FindSlotOrOwnCell(r->id) : nullptr;
        if (cell != nullptr)
            return Array_GetElement(out, cell, statics, r->index, false, false);
        return c->self != nullptr && Object_FromInstance(c->self)->m_prototype != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self)->m_prototype, r->id, r->index, out, false, false);
    }
    default: return false;
    }
}

HANDLER(DoPushVariable)
{
    VarRef r;
    bool ok = true;
    sp = DecodeRef(word, sp, operand, c, &r, &ok);
    if (!ok)
        return sp;
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    RValue out;
    bool read = false;
    if (RValue_IsReferenceKind(r.target.kind) || RValue_IsReferenceKind(r.key.kind)) {
        ReleaseUnlessReturned onThrow{[&] {
            RValue_Free(&r.target);
            RValue_Free(&r.key);
        }};
        GCContextScope gc(nullptr);
        read = ReadVariable(&r, c, &out);
        onThrow.Returned();
    } else if (r.code == -7 && !r.forWrite) {
        read = ReadVariable(&r, c, &out); // a local read stores nothing
    } else {
        GCContextScope gc(nullptr);
        read = ReadVariable(&r, c, &out);
    }
    RValue_Free(&r.target);
    RValue_Free(&r.key);
    if (!read) {
        RValue_Free(&out);
        if (ArrayIndexError.set)
            VM_ReportError(c, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                           ArrayIndexError.index, ArrayIndexError.length, r.code, VarName(r.id), r.id, r.index);
        else if (g_VariableNoInstance)
            VM_ReportError(c, "Unable to find any instance for object index '%d' name '%s'", r.code, VarName(r.id));
        else
            VM_ReportError(c, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", r.code, VarName(r.id), r.id,
                           r.index);
        out = RValue_MakeUndefined();
    } else if (out.Kind() == VALUE_UNSET && !Script_GetObjectModelFlag()) {
        VM_ReportError(c, "Variable %s.%s(%d, %d) not set before reading it.",
                       r.code == -1 ? "self" : (r.code == -5 ? "global" : "<target>"), VarName(r.id), r.id, r.index);
        out = RValue_MakeUndefined();
    }
    sp = Room(sp, c, 16);
    sp -= 16;
    StV(sp, out);
    return sp;
}

HANDLER(DoPush)
{
    const uint32_t type = T1(word);
    if (type == 5)
        return DoPushVariable(word, sp, operand, c);
    sp = Room(sp, c, 16);
    switch (type) {
    case 0:
    case 3:
        sp -= 8;
        std::memcpy(sp, operand, 8);
        return sp;
    case 1:
    case 2:
    case 4:
        sp -= kNarrow;
        St<uint64_t>(sp, 0);
        std::memcpy(sp, operand, 4);
        return sp;
    case 15:
        sp -= kNarrow;
        St<uint64_t>(sp, 0);
        St<int32_t>(sp, Low16(word));
        return sp;
    case 6:
        sp -= 8;
        St<StringRecord*>(sp, VM_StringTableRecord(Ld<uint32_t>(operand)));
        return sp;
    default: return sp;
    }
}

// push.v of a local with no index (bit 29 set, no array index): the common read.
HANDLER(DoPushLocalVar)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    RValue* cell = c->locals != nullptr ? LocalCell(c->locals, id, false) : nullptr;
    if (cell == nullptr || cell->Kind() == VALUE_UNSET || cell->Kind() == VALUE_ARRAY)
        return DoPushVariable(word, sp, operand, c);
    sp = Room(sp, c, 16) - 16;
    StoreCellCopy(sp, cell);
    return sp;
}

// push.v of a local's element by an int index on the stack (bit 29 set, not for write): a plain
// element of an array the local holds is copied as the general read copies it; anything else (no
// array, an index outside it, an unset element, a property cell) takes the general path.
HANDLER(DoPushLocalIndexed)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    RValue* cell = c->locals != nullptr ? LocalCell(c->locals, id, false) : nullptr;
    if (cell == nullptr || cell->Kind() != VALUE_ARRAY || cell->arr == nullptr || Depth(c, sp) < kNarrow)
        return DoPushVariable(word, sp, operand, c);
    RefDynamicArrayOfRValue* const array = cell->arr;
    const int32_t index = Ld<int32_t>(sp);
    if (index < 0 || index >= array->length)
        return DoPushVariable(word, sp, operand, c);
    const RValue* element = &array->elements[index];
    if (element->Kind() == VALUE_UNSET || (element->Kind() == VALUE_OBJECT && Value_IsPropertyCell(element)))
        return DoPushVariable(word, sp, operand, c);
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    Array_ClaimOwner(array);
    g_CurrentArrayContainer = nullptr;
    sp += kNarrow; // the index
    sp = Room(sp, c, 16) - 16;
    StoreCellCopy(sp, element);
    return sp;
}

// push.v of an argument of the running call (code -13, depth 0, no index).
HANDLER(DoPushArgumentFast)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    if ((id >> 8) != 0)
        return DoPushVariable(word, sp, operand, c);
    const int32_t n = id & 0xFF;
    sp = Room(sp, c, 16);
    sp -= 16;
    if (n < c->argc) {
        const RValue* a = &c->args[n];
        if (RValue_IsReferenceKind(a->kind)) {
            RValue v;
            RValue_InitUnset(&v);
            RValue_Copy(&v, a);
            StV(sp, v);
        } else {
            CopyCellWords(sp, a);
        }
    } else {
        StV(sp, RValue_MakeUndefined());
    }
    return sp;
}

// Pushes a copy of the variable's cell of `owner`, or undefined after the message (its format
// takes the variable's name and slot) when the variable was never set.
static uint8_t* PushVariableCell(VMContext* c, uint8_t* sp, ZVObjectBase* owner, int32_t slot, const char* notSet)
{
    RValue* cell = owner != nullptr ? owner->FindSlotOrOwnCell(slot) : nullptr;
    RValue v = RValue_MakeUndefined();
    if (cell == nullptr || cell->Kind() == VALUE_UNSET)
        VM_ReportError(c, notSet, VarName(slot), slot);
    else {
        RValue_InitUnset(&v);
        RValue_Copy(&v, cell);
    }
    sp = Room(sp, c, 16) - 16;
    StV(sp, v);
    return sp;
}

// push.l: the operand holds the local's variable id as the loader patched it in, and a user
// variable lives where pop.v and push.v keep it (slot id - 100000 of the Locals object's slot
// array, else its own cell); a smaller number is a slot of the array itself.
HANDLER(DoPushLocal)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    ZVObjectBase* const locals = c->locals;
    RValue* cell = nullptr;
    if (locals != nullptr)
        cell = id >= kVariableUserBase ? LocalCell(locals, id, false) : locals->FindSlotOrOwnCell(id);
    if (cell == nullptr || cell->Kind() == VALUE_UNSET) {
        VM_ReportError(c, "local variable %s(%d) not set before reading it.", VarName(id), id);
        sp = Room(sp, c, 16) - 16;
        StV(sp, RValue_MakeUndefined());
        return sp;
    }
    sp = Room(sp, c, 16) - 16;
    StoreCellCopy(sp, cell);
    return sp;
}

HANDLER(DoPushGlobal)
{
    const int32_t slot = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    return PushVariableCell(c, sp, g_GlobalVariables, slot,
                            "global variable name '%s' index (%d) not set before reading it.");
}

HANDLER(DoPushBuiltin)
{
    const int32_t slot = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    RValue v = RValue_MakeReal(0.0);
    if (slot >= g_BuiltinVariableCount) {
        VM_ReportError(c, "DoPushBuiltin :: variable index is out of range %d max is %d", slot, g_BuiltinVariableCount);
    } else {
        Variable_GetBuiltin(nullptr, slot, kNoArrayIndex, &v);
        if (v.Kind() == VALUE_UNSET)
            v = RValue_MakeUndefined();
    }
    sp = Room(sp, c, 16) - 16;
    StV(sp, v);
    return sp;
}

HANDLER(DoPushImmediate)
{
    (void)operand;
    sp = Room(sp, c, kNarrow) - kNarrow;
    St<int32_t>(sp, Low16(word));
    return sp;
}

// ---- Stores ---------------------------------------------------------------------------------

bool StoreNewStructMember(ZVObjectBase* object, int32_t id, const uint8_t* at)
{
    const uint32_t kind = Ld<uint32_t>(at + 12);
    if (RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR ||
        (kind & kRValueKindMask) == VALUE_UNSET)
        return false;
    // A Property object of the prototype runs its setter for this object; anything else the
    // prototype has is shadowed by the new own cell.
    const RValue* inherited = object->m_prototype != nullptr ? object->m_prototype->FindSlotOrOwnCell(id) : nullptr;
    if (inherited != nullptr && Value_IsPropertyCell(inherited))
        return false;
    RValue* const cell = ObjectPropertyMap_AddMissingCell(object, id);
    if (cell == nullptr)
        return false;
    St<uint64_t>(reinterpret_cast<uint8_t*>(cell), Ld<uint64_t>(at));
    cell->flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE; // a new property's
    cell->kind = kind;
    return true;
}

static bool StoreVariable(VarRef* r, VMContext* c, const RValue* value)
{
    const int32_t code = r->code;
    if (code >= 0)
        return Variable_SetOnTarget(code, r->id, r->index, value);
    switch (code) {
    case -1: return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -2: return c->other != nullptr && Variable_SetOnObject(Object_FromInstance(c->other), r->id, r->index, value);
    case -5: Variable_SetGlobal(r->id, r->index, value); return true;
    case -6:
        if (Variable_IsGlobalVar(r->id)) {
            Variable_SetGlobal(r->id, r->index, value);
            return true;
        }
        if (r->id >= 0 && r->id < kBuiltinVariableIdLimit && r->id < g_BuiltinVariableCount) {
            if (!g_BuiltinVariables[r->id].canSet) {
                Runtime_ReportError("unable to set built in variable %s\n", VarName(r->id));
                return true;
            }
            RValue copy = *value;
            return BuiltinVar_SetBySlot(c->self, r->id, r->index, &copy);
        }
        return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -7:
        if (c->locals != nullptr) {
            RValue* cell = LocalCell(c->locals, r->id, true);
            if (cell != nullptr) {
                GCContextScope gc(c->locals);
                Array_SetElement(cell, value, c->locals, r->index);
            }
        }
        return true;
    case -8:
        if (Variable_IsGlobalVar(r->id)) {
            Variable_SetGlobal(r->id, r->index, value);
            return true;
        }
        return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -9: {
        if (Nullish(r->target)) {
            if (!g_VMRelaxedReferences)
                VM_RaiseError(c, kTypeError, "Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>",
                              VarName(r->id), r->id, r->index);
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        return failed || (object != nullptr && Variable_SetOnObject(object, r->id, r->index, value));
    }
    case -10: {
        if (r->target.Kind() == VALUE_ARRAY) {
            RValue cell = r->target;
            Array_SetElement(&cell, value, nullptr, RValue_ToInt32(&r->key));
            return true;
        }
        if (r->target.Kind() != VALUE_OBJECT || r->target.obj == nullptr) {
            if (!g_VMRelaxedReferences)
                VM_RaiseError(c, kTypeError, "Variable %s[%s](%d, %d) cannot be resolved.", "<target>", "<key>", r->id,
                              r->index);
            return true;
        }
        JS_SetByKey(r->target.obj, &r->key, value);
        return true;
    }
    case -11: Variable_ScopeChainSet(r->id, r->index, value); return true;
    case -12:
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET) {
                GCContextScope gc(scope);
                Array_SetElement(cell, value, scope, r->index);
                return true;
            }
        }
        return false;
    case -13: {
        const int32_t n = r->id & 0xFF;
        const int32_t depth = (r->id >> 8) & 0xFF;
        if (depth != 0) {
            ZVObjectBase* arguments = EnclosingArguments(c, depth);
            RValue* copy = ArgumentCopy(arguments, n);
            if (copy == nullptr) {
                Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
                return true;
            }
            RValue* store = arguments->FindSlotOrOwnCell(kJSInternalSlot1);
            GCContextScope gc(store->obj);
            Array_SetElement(copy, value, store->obj, r->index);
            return true;
        }
        if (n >= c->argc) {
            Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
            return true;
        }
        Array_SetElement(&c->args[n], value, nullptr, r->index);
        return true;
    }
    case -15: {
        const int32_t argumentId = g_FirstGlobalBuiltinSlot + 1;
        if (r->id >= argumentId + 1 && r->id <= argumentId + 16) {
            const int32_t n = r->id - argumentId - 1;
            if (n < c->argc) {
                Array_SetElement(&c->args[n], value, nullptr, r->index);
                return true;
            }
        }
        return false;
    }
    case -16: {
        ZVObjectBase* statics = c->code != nullptr ? c->code->GetStatics() : nullptr;
        if (statics == nullptr)
            return false;
        RValue* cell = statics->FindSlotOrOwnCell(r->id);
        if (cell != nullptr) {
            GCContextScope gc(statics);
            Array_SetElement(cell, value, statics, r->index);
            return true;
        }
        return Variable_SetOnObject(statics, r->id, r->index, value);
    }
    default:
        VM_ReportError(c, "Pop :: Execution Error - Variable references invalid object (%d).%s", code, VarName(r->id));
        return true;
    }
}

// The delete form of pop: the result becomes whether the variable is gone (or was never there).
static void DeleteVariable(VarRef* r, VMContext* c, RValue* result)
{
    *result = RValue_MakeBool(true);
    switch (r->code) {
    case -9:
    case -10: {
        if (r->target.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "Cannot find variable to delete");
            return;
        }
        if (r->target.Kind() != VALUE_OBJECT || r->target.obj == nullptr)
            return;
        RValueTemp name;
        if (r->code == -10) {
            if (JS_ToString(&name.cell, &r->key) != JS_CONVERSION_DONE || RValue_GetStringText(&name.cell) == nullptr)
                return;
        } else {
            RValue_SetString(&name.cell, VarName(r->id));
        }
        JS_DeleteVia(r->target.obj, result, RValue_GetStringText(&name.cell), false);
        return;
    }
    case -7: {
        RValue* cell = c->locals != nullptr ? LocalCell(c->locals, r->id, false) : nullptr;
        *result = RValue_MakeBool(cell == nullptr || cell->Kind() == VALUE_UNDEFINED || cell->Kind() == VALUE_UNSET);
        return;
    }
    case -11: {
        // The first object of the global scope chain that has the variable set decides.
        constexpr int32_t kMaxScopes = 4096;
        int32_t depth = 0;
        for (ZVObjectBase* scope = g_GlobalVariables; scope != nullptr && depth < kMaxScopes;
             scope = scope->m_scopeLink, ++depth) {
            RValue* cell = scope->m_slotCount != 0 ? scope->FindSlotOrOwnCell(r->id) : nullptr;
            if (cell == nullptr || cell->Kind() == VALUE_UNSET)
                continue;
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
                *result = RValue_MakeBool(false);
                return;
            }
            RValue_Free(cell);
            RValue_InitUnset(cell);
            return;
        }
        return;
    }
    case -12:
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell == nullptr || cell->Kind() == VALUE_UNSET)
                continue;
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
                *result = RValue_MakeBool(false);
                return;
            }
            RValue_Free(cell);
            *cell = RValue_MakeUndefined();
            cell->flags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE | PROPERTY_ENUMERABLE;
            return;
        }
        return;
    default: return;
    }
}

HANDLER(DoPop)
{
    const uint32_t dest = T1(word);
    const uint32_t vt = T2(word);
    if (dest == 15) { // swap form
        const int32_t s = kItemSize[vt];
        const int32_t n = static_cast<int8_t>(word & 0xFF);
        const int32_t m = static_cast<int8_t>((word >> 8) & 0xFF);
        if (n < 0 || !NeedItems(c, sp, int64_t{n} * 4 + s, "Pop") ||
            (m > 0 && !NeedItems(c, sp, int64_t{m} * 4, "Pop")) || -int64_t{m} * 4 > sp - c->base - kPushSlack)
            return sp;
        // The top item is saved, the n words above it move down over it and the item goes
        // back above them.
        uint8_t saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(s));
        std::memmove(sp, sp + s, static_cast<size_t>(4 * n));
        std::memcpy(sp + 4 * n, saved, static_cast<size_t>(s));
        return sp + 4 * m;
    }
    if (dest != 2 && dest != 5) {
        VM_ReportError(c, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    if (vt == 8)
        sp = Room(sp, c, 16); // the delete form's result may take more room than its reference
    uint8_t* valueAt = nullptr;
    VarRef r;
    bool ok = true;
    uint8_t* after;
    if (dest == 2) {
        if (!NeedItems(c, sp, kItemSize[vt], "Pop"))
            return sp;
        valueAt = sp;
        after = DecodeRef(word, sp + kItemSize[vt], operand, c, &r, &ok);
        if (!ok)
            return sp;
    } else {
        after = DecodeRef(word, sp, operand, c, &r, &ok);
        if (!ok)
            return sp;
        if (vt != 8 && !NeedItems(c, after, kItemSize[vt], "Pop"))
            return sp;
        valueAt = after;
        after += kItemSize[vt];
    }
    if (vt == 8) { // delete form: a bool result
        RValue deleted = RValue_MakeBool(true);
        {
            ReleaseOnThrow onThrow{[&] {
                RValue_Free(&r.target);
                RValue_Free(&r.key);
            }};
            GCContextScope gc(nullptr);
            DeleteVariable(&r, c, &deleted);
        }
        RValue_Free(&r.target);
        RValue_Free(&r.key);
        after -= 16;
        StV(after, deleted);
        return after;
    }
    RValue value;
    switch (vt) {
    case 0: value = RValue_MakeReal(Ld<double>(valueAt)); break;
    case 2: value = RValue_MakeReal(Ld<int32_t>(valueAt)); break;
    case 3:
        value = dest == 2 ? RValue_MakeReal(static_cast<double>(Ld<int64_t>(valueAt)))
                          : RValue_MakeInt64(Ld<int64_t>(valueAt));
        break;
    case 4: value = RValue_MakeBool(Ld<int32_t>(valueAt) != 0); break;
    case 5: value = LdV(valueAt); break;
    case 6: value = ItemToValue(6, valueAt); break;
    case 9: value = RValue_MakeUndefined(); break;
    default: VM_ReportError(c, "Pop :: Execution Engine"); return after;
    }
    if ((word & 0x40000000u) != 0 && (Ld<uint32_t>(operand) & 0x10000000u) != 0)
        value.flags &= ~PROPERTY_CONFIGURABLE;
    if (value.Kind() == VALUE_UNSET && Script_GetObjectModelFlag()) {
        RValue_Free(&r.target);
        RValue_Free(&r.key);
        VM_RaiseError(c, kReferenceError, "Attempting to set variable %s to an invalid value", VarName(r.id));
        return after;
    }
    ArrayIndexError_Clear();
    bool stored;
    {
        ReleaseUnlessReturned onThrow{[&] {
            RValue_Free(&value);
            RValue_Free(&r.target);
            RValue_Free(&r.key);
        }};
        GCContextScope gc(nullptr);
        stored = StoreVariable(&r, c, &value);
        onThrow.Returned();
    }
    RValue_Free(&value);
    RValue_Free(&r.target);
    RValue_Free(&r.key);
    if (!stored) {
        if (ArrayIndexError.set)
            VM_ReportError(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                           ArrayIndexError.index, ArrayIndexError.length, r.code, VarName(r.id), r.id, r.index);
        else
            VM_ReportError(c, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(r.id));
    }
    return after;
}

// pop.v.v into a local (code -7) with an operand.
HANDLER(DoPopLocalFast)
{
    const uint32_t ref = Ld<uint32_t>(operand);
    int32_t index = kNoArrayIndex;
    uint8_t* at = sp;
    const int64_t need = ((ref & 0x80000000u) == 0 ? kNarrow : 0) + ((ref & 0x20000000u) == 0 ? kNarrow : 0) + 16;
    if (!NeedItems(c, sp, need, "Pop"))
        return sp;
    if ((ref & 0x80000000u) == 0) {
        index = Ld<int32_t>(at);
        at += kNarrow;
    }
    if ((ref & 0x20000000u) == 0)
        at += kNarrow;
    const int32_t id = static_cast<int32_t>(ref & 0x07FFFFFFu);
    if (c->locals != nullptr && index == kNoArrayIndex && (ref & 0x10000000u) == 0) {
        // Plain numbers over plain numbers: a copy of the words.
        RValue* cell = LocalCell(c->locals, id, true);
        const uint32_t kind = Ld<uint32_t>(at + 12);
        if (cell != nullptr && !RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR &&
            !RValue_IsReferenceKind(kind) && (kind & kRValueKindMask) != VALUE_PTR) {
            CopyCellWords(reinterpret_cast<uint8_t*>(cell), at);
            return at + 16;
        }
    }
    RValue value = LdV(at);
    if ((ref & 0x10000000u) != 0)
        value.flags &= ~PROPERTY_CONFIGURABLE;
    if (c->locals != nullptr) {
        ReleaseUnlessReturned onThrow{[&] { RValue_Free(&value); }};
        RValue* cell = LocalCell(c->locals, id, true);
        // A struct over a cell with nothing to release (a number, a struct that is no Property
        // object): the item's words move into the cell and the Locals object reports holding it.
        if (cell != nullptr && index == kNoArrayIndex && value.Kind() == VALUE_OBJECT &&
            ((!RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR) ||
             (cell->Kind() == VALUE_OBJECT && !Value_IsPropertyCell(cell)))) {
            *cell = value;
            GC_WriteBarrier(c->locals, value.obj);
            onThrow.Returned();
            return at + 16;
        }
        // An array over an array or a cell with nothing to release: the item's reference moves
        // into the cell (the old array's count drops) and the Locals object reports holding it.
        if (cell != nullptr && index == kNoArrayIndex && value.Kind() == VALUE_ARRAY && value.arr != nullptr &&
            (cell->Kind() == VALUE_ARRAY || (!RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR))) {
            Array_ClaimOwner(value.arr);
            RValue_Free(cell);
            *cell = value;
            GC_WriteBarrier(c->locals, value.arr);
            onThrow.Returned();
            return at + 16;
        }
        if (cell != nullptr && index == kNoArrayIndex && cell->Kind() != VALUE_ARRAY && !Value_IsPropertyCell(cell)) {
            // A whole value over a plain one: what it refers to is held by the Locals object.
            GCContextScope gc(c->locals);
            Value_AssignCell(cell, &value, c->locals, index);
        } else if (cell != nullptr) {
            GCContextScope gc(c->locals);
            Array_SetElement(cell, &value, c->locals, index);
        }
        onThrow.Returned();
    }
    RValue_Free(&value);
    return at + 16;
}

HANDLER(DoPopNull);

HANDLER(DoDup)
{
    (void)operand;
    const uint32_t type = T1(word);
    const int32_t s = kItemSize[type];
    if ((word & 0x8000u) == 0) {
        const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
        const int64_t bytes = int64_t{count} * s;
        if (s == 0 || !NeedItems(c, sp, bytes, "DoDup"))
            return sp;
        sp = Room(sp, c, bytes);
        uint8_t* to = sp - bytes;
        std::memcpy(to, sp, static_cast<size_t>(bytes));
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* item = to + int64_t{i} * s;
            if (type == 5) {
                RValue v = LdV(item);
                if (RValue_IsReferenceKind(v.kind)) {
                    RValue copy;
                    RValue_InitUnset(&copy);
                    RValue_Copy(&copy, &v);
                    StV(item, copy);
                }
            } else if (type == 6) {
                StringRecord* record = Ld<StringRecord*>(item);
                St<StringRecord*>(item, NewRecord(record != nullptr ? record->text : ""));
            }
        }
        return to;
    }
    const int32_t k = static_cast<int32_t>(word & 0x7FF);
    const int32_t j = static_cast<int32_t>((word >> 11) & 0xF);
    if (type != 2 && type != 5) {
        Runtime_ReportError("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
        return sp;
    }
    const int64_t kb = int64_t{k} * s, jb = int64_t{j} * s;
    if (!NeedItems(c, sp, kb + jb, "DoDup"))
        return sp;
    uint8_t saved[16 * 64];
    if (kb > static_cast<int64_t>(sizeof saved)) {
        VM_ReportError(c, "DoDup :: swap of %d items is too large", k);
        return sp;
    }
    std::memcpy(saved, sp, static_cast<size_t>(kb));
    std::memmove(sp, sp + kb, static_cast<size_t>(jb));
    std::memcpy(sp + jb, saved, static_cast<size_t>(kb));
    return sp;
}

} // namespace vm_detail
