// Error objects of the object model, the throwers through which the engine raises TypeError,
// ReferenceError, RangeError, SyntaxError and URIError as catchable script exceptions, and the set-up of
// the seven error kinds with their prototypes.

#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "VM/VM.h"

namespace {

// Builds script error objects and raises them. A table of seven kinds pairs each name with a
// prototype that set-up fills in; constructors, construct hooks and throwers pass an index into it
// and end in the same object builder. A thrower builds the object from its message and hands it to
// the VM. Set-up has to run first for an error to get its prototype, and the reset clears the
// prototypes again.
struct ErrorKind
{
    const char* name;
    ZVObjectBase* prototype;
};

// The position is the identity of a kind: the throwers pass 2 to 6 and the templates 0 to 6 as
// literals, so moving a row here would raise the wrong type.
ErrorKind s_kinds[] = {
    {"Error", nullptr},       {"EvalError", nullptr}, {"RangeError", nullptr}, {"ReferenceError", nullptr},
    {"SyntaxError", nullptr}, {"TypeError", nullptr}, {"URIError", nullptr},
};

void Construct(int32_t kind, RValue* result, int32_t argc, RValue* args)
{
    JS_NewErrorObject(s_kinds[kind].name, s_kinds[kind].prototype, result, argc, args);
}

template <int32_t Kind>
void F_ErrorConstructor(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    Construct(Kind, result, argc, args);
}

template <int32_t Kind>
int ConstructHook(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    Construct(Kind, result, argc, args);
    return 0;
}

// The attributes travel in the flags of the value cell. Flags of 0, as used for error instances,
// give a property that is neither enumerable, configurable nor writable.
void AddText(ZVObjectBase* object, const char* name, const char* text, uint32_t flags)
{
    RValueTemp value;
    RValue_SetString(&value.cell, text != nullptr ? text : "");
    value.cell.flags = flags;
    JS_DefineOwnProperty(object, name, &value.cell, false);
}

// Error.prototype.toString of every kind.
void F_ErrorToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || !JS_HasClass(object, "Error")) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    RValueTemp name, message, nameText, messageText;
    JS_Get(object, &name.cell, "name");
    JS_Get(object, &message.cell, "message");
    if (JS_ToString(&nameText.cell, &name.cell) != 0 || JS_ToString(&messageText.cell, &message.cell) != 0) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    const char* n = RValue_GetStringText(&nameText.cell);
    const char* m = RValue_GetStringText(&messageText.cell);
    n = n != nullptr ? n : "";
    m = m != nullptr ? m : "";
    // An empty name gives the message alone and an empty message the name alone, so the separator
    // appears just between two non-empty parts.
    if (n[0] == 0) {
        RValue_SetString(result, m);
    } else if (m[0] == 0) {
        RValue_SetString(result, n);
    } else {
        const size_t nl = std::strlen(n), ml = std::strlen(m);
        // Name "TypeError" and message "bad" need 9 + 2 + 3 = 14 characters. The last copy takes
        // ml + 1 bytes to bring the terminator along.
        StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(nl + 2 + ml));
        if (record == nullptr)
            return;
        std::memcpy(record->text, n, nl);
        std::memcpy(record->text + nl, ": ", 2);
        std::memcpy(record->text + nl + 2, m, ml + 1);
        RValue_Free(result);
        result->str = record;
        result->flags = 0;
        result->kind = VALUE_STRING;
    }
}

// Builds the error as a constructor call with one argument does, so a thrown error and one made by
// script have the same properties. A null message becomes empty text.
void Throw(int32_t kind, const char* message)
{
    RValueTemp text, error;
    RValue_SetString(&text.cell, message != nullptr ? message : "");
    Construct(kind, &error.cell, 1, &text.cell);
    RValueTemp ignored;
    VM_F_Throw(&ignored.cell, nullptr, nullptr, 1, &error.cell);
}

// Makes the prototype and constructor of one kind and links them both ways, by the constructor
// property and by the internal slot. The prototype is rooted first, so the allocations that follow
// cannot lose it to the collector.
ZVObjectBase* CreateErrorType(int32_t kind, BuiltinFunction native, JSConstructHook construct, ZVObjectBase* parent)
{
    RValue holder;
    ZVObjectBase* prototype = JS_NewPlainObject(&holder);
    JS_KeepPrototype(&s_kinds[kind].prototype, prototype);
    prototype->m_className = "[[Error]]";
    prototype->m_prototype = parent;
    GC_WriteBarrier(prototype, parent);
    AddText(prototype, "name", s_kinds[kind].name, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    AddText(prototype, "message", "", PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    JS_AddMethod(prototype, "toString", F_ErrorToString, 0);
    CScriptRef* constructor = JS_NewNativeFunction(native, 0);
    constructor->m_construct = construct;
    constructor->m_flags |= OBJECT_CONSTRUCTOR;
    constructor->m_name = s_kinds[kind].name;
    JS_AddObjectProperty(prototype, "constructor", constructor, 0);
    JS_SetInternalSlotObject(constructor, kJSInternalSlot0, prototype, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return constructor;
}

} // namespace

void JS_NewErrorObject(const char* kind, ZVObjectBase* prototype, RValue* result, int32_t argc, RValue* args)
{
    RValueTemp messageText;
    // The argument is read before result is freed, in case both are one cell. Without an argument,
    // or with undefined, the message becomes empty text.
    if (argc > 0 && args[0].Kind() != VALUE_UNDEFINED)
        JS_ToString(&messageText.cell, &args[0]);
    RValue_Free(result);
    ZVObjectBase* error = JS_NewPlainObject(result);
    if (error == nullptr)
        return;
    GCContextScope context(error);
    if (prototype != nullptr) {
        error->m_prototype = prototype;
        GC_WriteBarrier(error, prototype);
    }
    error->m_flags |= OBJECT_EXTENSIBLE;
    error->m_className = "Error";
    const char* message = RValue_GetStringText(&messageText.cell);
    AddText(error, "message", message != nullptr ? message : "", 0);
    AddText(error, "name", kind, 0);
    AddText(error, "callstack", VM_GetCallStackText(), 0);
    RValue holder;
    // A fresh object whose constructor property points back to the error goes into the error's
    // internal slot, so the two refer to each other.
    ZVObjectBase* link = JS_NewPlainObject(&holder);
    if (link != nullptr) {
        JS_AddObjectProperty(link, "constructor", error, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        JS_SetInternalSlotObject(error, kJSInternalSlot0, link, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    }
}

// With the object model off the text is reported as a runtime error instead of being thrown; the
// "%s" keeps percent signs in it from being read as a format. The other four throwers have no such
// branch and throw in either mode.
void JS_ThrowTypeError(const char* message)
{
    if (!JS_ObjectModelOn()) {
        Runtime_ReportError("%s", message);
        return;
    }
    Throw(5, message);
}

void JS_ThrowReferenceError(const char* message) { Throw(3, message); }
void JS_ThrowRangeError(const char* message) { Throw(2, message); }
void JS_ThrowSyntaxError(const char* message) { Throw(4, message); }
void JS_ThrowURIError(const char* message) { Throw(6, message); }

// Matches the name exactly. An unknown name gives null, and so does a known one before set-up or
// after the reset.
ZVObjectBase* JS_ErrorPrototype(const char* kind)
{
    for (const ErrorKind& k : s_kinds)
        if (std::strcmp(k.name, kind) == 0)
            return k.prototype;
    return nullptr;
}

void JS_Error_Init(ZVObjectBase* global)
{
    ZVObjectBase* constructors[7];
    constructors[0] = CreateErrorType(0, F_ErrorConstructor<0>, ConstructHook<0>, JS_ObjectPrototype());
    // Kind 0 has to exist by now: the other six take its prototype as parent, so their chains lead
    // to it and from there to the object prototype.
    ZVObjectBase* base = s_kinds[0].prototype;
    constructors[1] = CreateErrorType(1, F_ErrorConstructor<1>, ConstructHook<1>, base);
    constructors[2] = CreateErrorType(2, F_ErrorConstructor<2>, ConstructHook<2>, base);
    constructors[3] = CreateErrorType(3, F_ErrorConstructor<3>, ConstructHook<3>, base);
    constructors[4] = CreateErrorType(4, F_ErrorConstructor<4>, ConstructHook<4>, base);
    constructors[5] = CreateErrorType(5, F_ErrorConstructor<5>, ConstructHook<5>, base);
    constructors[6] = CreateErrorType(6, F_ErrorConstructor<6>, ConstructHook<6>, base);
    for (int32_t i = 0; i < 7; ++i)
        JS_AddObjectProperty(global, s_kinds[i].name, constructors[i], 0);
}

void JS_Error_Reset()
{
    for (ErrorKind& k : s_kinds)
        k.prototype = nullptr;
}
