#pragma once
// The entry points that compiled script functions call for everything that is not plain
// arithmetic: the stack-trace list, calls of built-ins by index, calls of values as functions,
// with-block iteration over the running game's instances and the checked variable read. The virtual machine and the object
// model use some of them too.
//
// A compiled function sets g_CurrentArrayOwner to self on entry, links a StackTraceEntry at the
// list top (StackTraceScope), stores each new line into it, and on every exit, normal or by an
// exception, restores the previous top. Its with-blocks have the shape
//     WithIterator it;
//     WithBlockGuard guard(&it, &self, &other);      // VM_WithEnd on every exit
//     if (VM_WithBegin(&it, &self, &other, &target) > 0)
//         do { body } while (VM_WithNext(&it, &self, nullptr));

#include <cstdint>

#include "Code/Code_Variable.h" // InstanceTarget numbers
#include "Code/Object.h"
#include "Code/RValue.h"

struct BuiltinFunctionEntry;
class CScriptRef;

// ---- Stack trace -------------------------------------------------------------------------------

// One record per running compiled function, kept in that function's frame.
struct StackTraceEntry
{
    StackTraceEntry* previous;
    const char* name;
    int32_t line; // negative: no line
};

// The list top is one pointer; the compiled game hands its address to the engine in its link
// record. Until then the engine's own pointer serves.
void StackTrace_SetTopPointer(StackTraceEntry** top);
StackTraceEntry* StackTrace_Top();
void StackTrace_SetTop(StackTraceEntry* entry);
// Scope-exit routine of the VM's built-in and method calls.
void StackTrace_RestoreTop(StackTraceEntry* saved);
void ArrayOwner_Restore(int64_t saved);

// Links an entry for the lifetime of a compiled function's frame; the previous top comes back
// on every exit, also when an exception passes through.
class StackTraceScope
{
public:
    StackTraceScope(const char* name, int32_t line) : m_saved(StackTrace_Top())
    {
        m_entry.previous = m_saved;
        m_entry.name = name;
        m_entry.line = line;
        StackTrace_SetTop(&m_entry);
    }
    ~StackTraceScope() { StackTrace_RestoreTop(m_saved); }
    StackTraceScope(const StackTraceScope&) = delete;
    StackTraceScope& operator=(const StackTraceScope&) = delete;

    void SetLine(int32_t line) { m_entry.line = line; }

private:
    StackTraceEntry m_entry;
    StackTraceEntry* m_saved;
};

// ---- Calls -------------------------------------------------------------------------------------

// Calls built-in `index` with bit copies of the arguments (the built-in must not free them);
// the result is released and set to undefined first; g_CurrentBuiltinName names the entry
// during the call. The index comes from the start-up binding, which never hands out one
// outside the table; an index outside it still raises a run-time error instead of jumping.
RValue* VM_CallBuiltinByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                              RValue** args);
// Calls a value as a function: a function id (built-in index or 100000 + script index) or a
// method struct.
RValue* VM_CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, const RValue* callee,
                           RValue** args);

// Calls a method with no arguments on an object (the collector's "dispose" calls): self and other
// are the object unless the method is bound to another.
void VM_CallMethodOnObject(CScriptRef* method, ZVObjectBase* self, RValue* result);

// The text form of a struct (installed as g_StructToString at start-up): its "toString", own or
// from a prototype, called with the struct as self and no arguments when it is a method; false
// when it has none.
bool Struct_CallToString(ZVObjectBase* object, RValue* out);

// How a method that is neither compiled nor a plain engine function is called: the object
// model installs JS_CallFunction here (a status: 0 done, 2 an exception is unwinding).
using JSCallFunctionFn = int (*)(CInstance* self, CInstance* other, RValue* result, ZVObjectBase* function,
                                 int32_t argc, RValue* args);
void VM_SetJSCallFunction(JSCallFunctionFn call);

// ---- With-blocks -------------------------------------------------------------------------------

struct WithIterator
{
    CInstance* savedSelf;
    CInstance* savedOther;
    CInstance** list;   // null entry first; owned
    CInstance** cursor; // one past the next entry to visit
};

// Starts a with-block; its body runs only when the answer is above 0.
int32_t VM_WithBegin(WithIterator* iterator, CInstance** self, CInstance** other, const RValue* target);
bool VM_WithNext(WithIterator* iterator, CInstance** self, void* unused);
void VM_WithEnd(WithIterator* iterator, CInstance** self, CInstance** other);

// Runs VM_WithEnd when the compiled with-block's scope ends, however it ends.
class WithBlockGuard
{
public:
    WithBlockGuard(WithIterator* iterator, CInstance** self, CInstance** other)
        : m_iterator(iterator), m_self(self), m_other(other)
    {
        iterator->list = nullptr;
        iterator->cursor = nullptr;
        iterator->savedSelf = *self;
        iterator->savedOther = *other;
    }
    ~WithBlockGuard() { VM_WithEnd(m_iterator, m_self, m_other); }
    WithBlockGuard(const WithBlockGuard&) = delete;
    WithBlockGuard& operator=(const WithBlockGuard&) = delete;

private:
    WithIterator* m_iterator;
    CInstance** m_self;
    CInstance** m_other;
};

// ---- Checked variable read ---------------------------------------------------------------------

// Reads a variable of a target as Variable_GetFromTarget does; when that fails, raises the
// run-time error of the reason it recorded (Variable_ReportTargetReadFailure).
void VM_GetVariableOrError(int32_t target, int32_t slot, int32_t index, RValue* out);
