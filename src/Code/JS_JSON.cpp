// The JSON object of the object model: parse turns JSON text into plain objects, Array objects
// and primitives; stringify writes objects, Array objects and primitives as JSON text and
// refuses structures that contain themselves.
#include <json-c/json_object.h>
#include <json-c/json_object_iterator.h>
#include <json-c/json_tokener.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Code/Json_Convert.h"

namespace {

// ---- Reading ----------------------------------------------------------------------------------------

void ReadValue(json_object* value, RValue* out);

// The elements are converted depth first through ReadValue, so nested arrays and objects are
// complete before they are stored. When an element cannot be set the loop stops, and out keeps the
// array with the elements stored so far.
void ReadArray(json_object* array, RValue* out)
{
    const size_t n = json_object_array_length(array);
    ZVObjectBase* result = JS_NewArrayObject(out, n);
    if (result == nullptr)
        return;
    for (size_t i = 0; i < n; ++i) {
        // A fresh temporary for each element, so nothing is carried over from the one before.
        RValueTemp element;
        // The pointer from json-c is borrowed: the parsed tree keeps ownership, and F_JSONParse
        // releases the whole tree once at the end.
        ReadValue(json_object_array_get_idx(array, i), &element.cell);
        if (!JS_ArraySetElement(result, i, &element.cell,
                                PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE | PROPERTY_ENUMERABLE))
            return;
    }
}

// Members are copied in the order json-c iterates them. A name repeated in the text arrives once,
// with its last value, because json-c replaces the earlier entry: {"a":1,"a":2} gives a = 2.
void ReadObject(json_object* object, RValue* out)
{
    ZVObjectBase* result = JS_NewPlainObject(out);
    if (result == nullptr)
        return;
    json_object_iterator it = json_object_iter_begin(object);
    const json_object_iterator end = json_object_iter_end(object);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        RValueTemp member;
        ReadValue(json_object_iter_peek_value(&it), &member.cell);
        // An own cell of the name's id, as object literals make them (also for names that are
        // engine variables, such as x).
        const int32_t id = Variable_GetIdByName(result, json_object_iter_peek_name(&it));
        // A negative id, or an object that yields no cell for it, drops this one member and the
        // loop goes on with the next.
        RValue* cell = id >= 0 ? result->GetOwnCell(id) : nullptr;
        if (cell == nullptr)
            continue;
        // The scope names result as the GC context while its cell takes the new value, so it has
        // to be open before Assign runs.
        GCContextScope context(result);
        cell->Assign(member.cell);
        // Set after Assign, so the member ends up writable, enumerable and configurable whatever
        // flags that call leaves in the cell.
        cell->flags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE | PROPERTY_ENUMERABLE;
    }
}

void ReadValue(json_object* value, RValue* out)
{
    // json-c represents a JSON null as a null pointer and reports json_type_null for it, so value
    // may be null here and must not be dereferenced before this switch.
    switch (json_object_get_type(value)) {
    case json_type_object: ReadObject(value, out); return;
    case json_type_array: ReadArray(value, out); return;
    case json_type_null:
        out->v64 = 0;
        out->flags = 0;
        out->kind = VALUE_NULL;
        return;
    case json_type_boolean: *out = RValue_MakeBool(json_object_get_boolean(value) != 0); return;
    // Numbers and strings are left to the shared conversion; the containers are handled above
    // because they need objects of the object model.
    default: JSON_ValueFromObject(value, out); return;
    }
}

// The result cell is touched only after the whole text has been accepted, so each error path
// leaves it as it was. The json-c tree is an intermediate form that is freed on the way out.
void F_JSONParse(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp text;
    const RValue undefined = RValue_MakeUndefined();
    const int status = JS_ToString(&text.cell, argc > 0 ? &args[0] : &undefined);
    if (status != 0) {
        // Only status 1 is turned into a TypeError here; another nonzero status returns without
        // raising a second error.
        if (status == 1)
            JS_ThrowTypeError("Could not convert JSON.parse argument to string before parsing");
        return;
    }
    const char* source = RValue_GetStringText(&text.cell);
    if (source == nullptr)
        source = "";
    const int length = static_cast<int>(std::strlen(source));
    // The depth limit makes the tokener fail on text nested too deeply, which keeps the recursion
    // of ReadValue bounded as well.
    json_tokener* tokener = json_tokener_new_ex(kJsonMaxDepth);
    if (tokener == nullptr) {
        JS_ThrowSyntaxError("JSON.parse - error parsing input data");
        return;
    }
    // The closing zero ends a number at the end of the text.
    json_object* parsed = json_tokener_parse_ex(tokener, source, length + 1);
    // The error and the end offset live in the tokener, so both are read before it is freed. The
    // parsed tree does not depend on the tokener and outlives it.
    const json_tokener_error error = json_tokener_get_error(tokener);
    const size_t offset = json_tokener_get_parse_end(tokener);
    json_tokener_free(tokener);
    // json-c stops after the first complete value and still reports success, so trailing text has
    // to be checked by hand. For the text "1 x" the scan stops at index 2, and the message names
    // pos 2.
    if (error == json_tokener_success && offset < static_cast<size_t>(length)) {
        // Only white space may follow the value.
        size_t i = offset;
        // The bound on i also matters for strchr, which would count the closing zero as a match.
        while (i < static_cast<size_t>(length) && std::strchr(" \t\r\n", source[i]) != nullptr)
            ++i;
        if (i < static_cast<size_t>(length)) {
            json_object_put(parsed);
            char message[128];
            std::snprintf(message, sizeof message,
                          "JSON.parse - unexpected non-whitespace character at pos %d of input", static_cast<int>(i));
            JS_ThrowSyntaxError(message);
            return;
        }
    }
    // Text that ends too early, such as "[1,", also lands here, since anything but success counts
    // as an error.
    if (error != json_tokener_success) {
        json_object_put(parsed);
        JS_ThrowSyntaxError("JSON.parse - error parsing input data");
        return;
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    ReadValue(parsed, result);
    json_object_put(parsed);
}

// ---- Writing ----------------------------------------------------------------------------------------

bool IsFunction(const RValue* value)
{
    // A value that is not an object gives null here and is answered with false, so callers may
    // pass primitives.
    ZVObjectBase* object = JS_ObjectOf(value);
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// Turns values into a json-c tree by recursion: Value picks the form, and Array and Object call
// Value again for what they contain. One Writer serves one stringify call, because a failure stays
// set and stops the loops still running.
struct Writer
{
    enum class Failure
    {
        None,
        Cycle,
        Depth
    };
    // The objects on the path from the root to the one being written, not all objects seen. An
    // object used twice side by side, as in [o, o], is therefore written twice, while one that
    // contains itself is refused.
    std::vector<const ZVObjectBase*> open;
    bool failed = false;
    Failure failure = Failure::None;

    // False for an object already being written or nested too deeply; the error is raised by
    // Raise() once what was written is freed.
    bool Enter(const ZVObjectBase* object)
    {
        for (const ZVObjectBase* p : open)
            if (p == object) {
                failure = Failure::Cycle;
                failed = true;
                return false;
            }
        // Once kJsonMaxDepth objects are open the next one is refused, which bounds the recursion
        // and the search through open.
        if (static_cast<int32_t>(open.size()) >= kJsonMaxDepth) {
            failure = Failure::Depth;
            failed = true;
            return false;
        }
        open.push_back(object);
        return true;
    }

    // Does nothing when no failure was recorded, as the two cases are tested one by one.
    void Raise() const
    {
        if (failure == Failure::Cycle)
            JS_ThrowTypeError("JSON.stringify cannot write a structure that contains itself");
        else if (failure == Failure::Depth)
            JS_ThrowRangeError("JSON.stringify: structure nested too deeply");
    }

    // The caller owns the returned tree. A null pointer is an ordinary answer, since json-c prints
    // it as null, so failed is what tells an error from a null.
    json_object* Value(const RValue* value)
    {
        ZVObjectBase* object = JS_ObjectOf(value);
        if (object == nullptr)
            return Primitive(value);
        // A wrapper object is written as the primitive it holds, so a Number object holding 5
        // gives 5. Without that cell it is written like other objects.
        if (JS_HasClass(object, "Number") || JS_HasClass(object, "String") || JS_HasClass(object, "Boolean")) {
            if (const RValue* primitive = object->GetOwnCellByName("[[PrimitiveValue]]"))
                return Primitive(primitive);
        }
        // An object refused by Enter was not pushed, so this return must not pop.
        if (!Enter(object))
            return nullptr;
        json_object* written = JS_HasClass(object, "Array") ? Array(object) : Object(object);
        open.pop_back();
        // A failure further down leaves a partial tree at this level. Each level frees its own
        // part and passes null up, so nothing remains to free at the top.
        if (failed) {
            json_object_put(written);
            return nullptr;
        }
        return written;
    }

    static json_object* Primitive(const RValue* value)
    {
        switch (value->Kind()) {
        case VALUE_REAL: return Number(value->real);
        case VALUE_INT32: return Number(value->v32);
        case VALUE_UNDEFINED:
        case VALUE_UNSET: return nullptr;
        default: return JSON_ObjectFromValue(value);
        }
    }

    json_object* Array(ZVObjectBase* array)
    {
        json_object* out = json_object_new_array();
        const uint32_t n = JS_ArrayLength(array);
        for (uint32_t i = 0; i < n && !failed; ++i) {
            // Holes, functions and undefined become null instead of being left out, which keeps
            // later elements at their index: [1, undefined, 2] gives [ 1, null, 2 ].
            const RValue* cell = JS_ArrayElementCell(array, i);
            json_object_array_add(out, cell != nullptr && !IsFunction(cell) ? Value(cell) : nullptr);
        }
        return out;
    }

    // The own enumerable properties in the order for-in lists them.
    json_object* Object(ZVObjectBase* source)
    {
        json_object* out = json_object_new_object();
        PropertyIterator iterator;
        iterator.Init(source);
        RValueTemp name;
        while (!failed && iterator.Next(&name.cell)) {
            const char* key = RValue_GetStringText(&name.cell);
            if (key == nullptr)
                continue;
            // The own property as [[GetOwnProperty]] answers it (names of engine variables, such
            // as x, included).
            RValue own;
            JS_GetOwnProperty(source, &own, key);
            const RValue* cell = &own;
            // Unlike in arrays, these members are left out altogether. NaN passes this test and is
            // written as null, so {a: undefined, b: NaN} gives { "b": null }.
            if (cell->Kind() == VALUE_UNSET || cell->Kind() == VALUE_UNDEFINED || IsFunction(cell) ||
                JS_IsAccessorPair(cell))
                continue;
            // json-c takes over the reference returned by Value, so it must not be released
            // separately.
            json_object_object_add(out, key, Value(cell));
        }
        return out;
    }

    // Numbers as the shortest text that reads back the same; NaN and the infinities as null.
    static json_object* Number(double x)
    {
        if (!std::isfinite(x))
            return nullptr;
        RValueTemp text;
        const RValue number = RValue_MakeReal(x);
        JS_ToString(&text.cell, &number);
        const char* s = RValue_GetStringText(&text.cell);
        // json-c prints the supplied text in place of its own 17-digit form, so 0.1 does not come
        // out as 0.10000000000000001. It keeps its own copy, so the temporary may go.
        return json_object_new_double_s(x, s != nullptr ? s : "0");
    }
};

// The text json-c prints by default ("{ "a": 1 }", "[ 1, 2 ]", "/" escaped); a value that writes
// no JSON value (undefined, a function, NaN) gives the text null.
void F_JSONStringify(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    Writer writer;
    json_object* written = argc < 1 || IsFunction(&args[0]) ? nullptr : writer.Value(&args[0]);
    // Raised only now, after the recursion has unwound and the partial trees are gone; result has
    // not been touched yet.
    if (writer.failed) {
        json_object_put(written);
        writer.Raise();
        return;
    }
    const char* text = written != nullptr ? json_object_to_json_string(written) : "null";
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, text);
    // The printed text sits in a buffer owned by written, so the tree is released only after
    // RValue_SetString has read it.
    json_object_put(written);
}

} // namespace

void JS_JSON_Init(ZVObjectBase* global)
{
    RValue holder;
    ZVObjectBase* json = JS_NewPlainObject(&holder);
    json->m_flags |= OBJECT_EXTENSIBLE;
    json->m_className = "JSON";
    // The object is hooked into global before its methods are added, so it can already be found
    // there while they are being made.
    JS_AddObjectProperty(global, "JSON", json, 0);
    JS_AddMethod(json, "parse", F_JSONParse, 0);
    JS_AddMethod(json, "stringify", F_JSONStringify, 0);
}
