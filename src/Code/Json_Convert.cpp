// JSON text and script values over json-c's object model. See Json_Convert.h.

#include "Code/Json_Convert.h"

#include <json-c/json_object.h>
#include <json-c/json_object_iterator.h>
#include <json-c/json_tokener.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/DsContainers.h"

namespace {

// Both markers have five characters, and ReadInt64Text relies on that: it compares
// kInt64AffixLength characters at the start and steps back as many from the end. Its sscanf
// pattern spells the prefix out again, so a change to the prefix has to be made in both places.
constexpr char kInt64Prefix[] = "@i64@";
constexpr char kInt64Suffix[] = "$i64$";
constexpr size_t kInt64AffixLength = 5;

// ---- Values to JSON ----------------------------------------------------------------------------

// The containers being converted on the current path (the cycle rule) and the nesting depth.
struct EncodePath
{
    // A stack with the outermost container first. The pointers are borrowed and compared for
    // identity; nothing is read through them.
    std::vector<const void*> open;
    // Each public conversion starts with a fresh EncodePath, so the depth message appears at most
    // once per conversion, however many containers are cut off.
    bool depthReported = false;

    // A linear search is affordable because Enter never lets the stack grow past kJsonMaxDepth
    // entries.
    bool Contains(const void* container) const
    {
        for (const void* p : open)
            if (p == container)
                return true;
        return false;
    }
    // False when the container is already open or the path is too deep: it is written as null.
    bool Enter(const void* container)
    {
        if (Contains(container))
            return false;
        // With 511 containers open one more is let in; with 512 open the next is refused. A
        // refusal pushes nothing, so the caller returns at once without calling Leave.
        if (static_cast<int32_t>(open.size()) >= kJsonMaxDepth) {
            if (!depthReported)
                g_DebugConsole->Output("JSON: containers nested deeper than %d levels are written as null\n",
                                       kJsonMaxDepth);
            depthReported = true;
            return false;
        }
        open.push_back(container);
        return true;
    }
    // Takes the innermost entry off without checking which it is, so it must pair with an Enter
    // that returned true, in reverse order.
    void Leave() { open.pop_back(); }
};

// Declared ahead because the container functions and FromValue call each other for nested values.
json_object* FromValue(const RValue* value, EncodePath& path);

// The id a marked value names, or -1.
int32_t MarkedId(const RValue* value)
{
    double x;
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: x = value->real; break;
    case VALUE_INT32: x = value->v32; break;
    case VALUE_INT64: x = static_cast<double>(value->v64); break;
    default: return -1;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // test also keeps the cast within int32 range. A fraction is cut off: 3.7 names id 3, while
    // -0.5 gives -1.
    if (!(x >= 0.0 && x < 2147483647.0))
        return -1;
    return static_cast<int32_t>(x);
}

// Adds a member; a member of the same name already there is taken out first, so the new one
// stands at the end.
void AddMember(json_object* object, const char* name, json_object* value)
{
    // The null third argument asks only whether the name exists. Without the removal json-c would
    // replace the value in place and the member would keep its old position. The object takes over
    // the reference to the value.
    if (json_object_object_get_ex(object, name, nullptr))
        json_object_object_del(object, name);
    json_object_object_add(object, name, value);
}

// The member name of a map key: a string's text, else the key's text form.
std::string KeyName(const RValue* key)
{
    if (key->Kind() == VALUE_STRING)
        if (const char* text = RValue_GetStringText(key))
            return text;
    char* buffer = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    RValue plain = *key;
    // The marks are cleared on the local copy, so the key inside the map keeps its own. Keys of
    // different kinds with the same text form end up as one member, the later one, through
    // AddMember.
    plain.kind &= ~kDsMarkBits;
    RValue_AppendAsText(&cursor, &buffer, &capacity, &plain);
    // The text is copied into the string before the buffer is released; a null buffer gives an
    // empty name.
    std::string name = buffer != nullptr ? buffer : "";
    MM_FREE(buffer);
    return name;
}

// The map must not be null; the callers test that. A null result means that Enter refused the map,
// and json-c stores it as JSON null. The path entry stays open while the members are converted,
// which is how a map inside itself is noticed.
json_object* FromMap(DS_Map* map, EncodePath& path)
{
    if (!path.Enter(map))
        return nullptr;
    json_object* object = json_object_new_object();
    map->ForEach(
        [&](DS_MapEntry& entry) { AddMember(object, KeyName(&entry.key).c_str(), FromValue(&entry.value, path)); });
    path.Leave();
    return object;
}

// An element that converts to null is still appended, so the remaining elements keep their
// indexes.
json_object* FromList(CDS_List* list, EncodePath& path)
{
    if (!path.Enter(list))
        return nullptr;
    json_object* array = json_object_new_array();
    for (int32_t i = 0; i < list->m_count; ++i)
        json_object_array_add(array, FromValue(&list->m_values[i], path));
    path.Leave();
    return array;
}

json_object* FromArray(RefDynamicArrayOfRValue* source, EncodePath& path)
{
    if (!path.Enter(source))
        return nullptr;
    json_object* array = json_object_new_array();
    // An array without an element block counts as empty whatever its length says, and is written
    // as "[ ]".
    const int32_t length = source->elements != nullptr ? source->length : 0;
    for (int32_t i = 0; i < length; ++i)
        json_object_array_add(array, FromValue(&source->elements[i], path));
    path.Leave();
    return array;
}

bool IsMethod(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// One member per own property that is set and is not a method, in the property map's order.
json_object* FromStruct(ZVObjectBase* source, EncodePath& path)
{
    if (!path.Enter(source))
        return nullptr;
    json_object* object = json_object_new_object();
    int32_t cursor = 0;
    int32_t id = 0;
    while (auto* entry = ObjectPropertyMap_NextEntry(source->m_properties, &cursor, &id)) {
        RValue* cell = entry->value;
        // Methods are dropped before the read and unset cells are never read. The same method test
        // follows the read because an accessor may itself return a method.
        if (cell == nullptr || cell->Kind() == VALUE_UNSET || IsMethod(cell))
            continue;
        // Reading through the cell gives an accessor property's value.
        RValueTemp value;
        Array_GetElement(&value.cell, cell, source, kNoArrayIndex, false, false);
        if (IsMethod(&value.cell))
            continue;
        // The map stores ids, so the name has to be looked up through the owner. Properties
        // without a name share the empty one, and then the last of them remains.
        const char* name = Variable_GetName(source, 0, id);
        AddMember(object, name != nullptr ? name : "", FromValue(&value.cell, path));
    }
    path.Leave();
    return object;
}

json_object* FromInt64(int64_t n)
{
    // These bounds leave out both ends of the int32 range. So 2147483647 takes the double path
    // below and prints as "2147483647.0", while 2147483646 prints without a point.
    if (n >= -2147483647LL && n <= 2147483646LL)
        return json_object_new_int64(n);
    const double d = static_cast<double>(n);
    // The range is tested before the cast back because INT64_MAX rounds up to
    // 9223372036854775808.0, which no int64 can hold. For 9007199254740993 the double is
    // 9007199254740992, so the comparison fails and the hex text is used.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == n)
        return json_object_new_double(d);
    char text[64];
    // The cast prints negative numbers as their two's complement bits, at most 16 digits, which
    // with both markers makes 26 characters. 9007199254740993 becomes "@i64@20000000000001$i64$".
    std::snprintf(text, sizeof text, "%s%llx%s", kInt64Prefix, static_cast<unsigned long long>(n), kInt64Suffix);
    return json_object_new_string(text);
}

json_object* FromValue(const RValue* value, EncodePath& path)
{
    // The marks are tested before the kind because a marked value is a plain number by kind and
    // would otherwise be written as its id. An id that names no container gives null.
    if ((value->kind & kDsMarkMap) != 0) {
        DS_Map* map = g_DsMaps.Find(MarkedId(value));
        return map != nullptr ? FromMap(map, path) : nullptr;
    }
    if ((value->kind & kDsMarkList) != 0) {
        CDS_List* list = g_DsLists.Find(MarkedId(value));
        return list != nullptr ? FromList(list, path) : nullptr;
    }
    switch (value->Kind()) {
    case VALUE_REAL: return json_object_new_double(value->real);
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        // The stored length is passed on, so zero bytes inside the string reach the JSON object
        // and are escaped when printed.
        return text != nullptr ? json_object_new_string_len(text, static_cast<int>(value->str->length))
                               : json_object_new_string("");
    }
    case VALUE_ARRAY: return value->arr != nullptr ? FromArray(value->arr, path) : nullptr;
    case VALUE_PTR: {
        if (value->ptr == nullptr)
            return nullptr;
        char text[32];
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return json_object_new_string(text);
    }
    case VALUE_OBJECT: return value->obj != nullptr ? FromStruct(value->obj, path) : nullptr;
    // An int32 is printed without a decimal point. Reading it back gives a real, as
    // ScalarFromObject does for both JSON number types.
    case VALUE_INT32: return json_object_new_int(value->v32);
    case VALUE_INT64: return FromInt64(value->v64);
    case VALUE_BOOL: return json_object_new_boolean(value->real != 0.0);
    default: return nullptr;
    }
}

// ---- The printer ------------------------------------------------------------------------------

void Print(json_object* object, std::string* out)
{
    switch (json_object_get_type(object)) {
    case json_type_null: *out += "null"; return;
    case json_type_boolean: *out += json_object_get_boolean(object) ? "true" : "false"; return;
    case json_type_double: JSON_WriteDouble(json_object_get_double(object), out); return;
    case json_type_int: {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRId64, json_object_get_int64(object));
        *out += text;
        return;
    }
    case json_type_string:
        JSON_WriteString(json_object_get_string(object), static_cast<size_t>(json_object_get_string_len(object)), out);
        return;
    case json_type_object: {
        *out += '{';
        bool first = true;
        json_object_iterator it = json_object_iter_begin(object);
        const json_object_iterator end = json_object_iter_end(object);
        // The space before a name and the one before the closing brace are separate, so an object
        // without members comes out as "{ }" and one with a member as "{ \"a\": 1.0 }".
        for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
            if (!first)
                *out += ',';
            first = false;
            *out += ' ';
            const char* name = json_object_iter_peek_name(&it);
            JSON_WriteString(name, std::strlen(name), out);
            *out += ": ";
            Print(json_object_iter_peek_value(&it), out);
        }
        *out += " }";
        return;
    }
    case json_type_array: {
        *out += '[';
        const size_t count = json_object_array_length(object);
        for (size_t i = 0; i < count; ++i) {
            *out += i == 0 ? " " : ", ";
            Print(json_object_array_get_idx(object, i), out);
        }
        *out += " ]";
        return;
    }
    }
}

// ---- JSON to values ---------------------------------------------------------------------------

void SetNullPointer(RValue* out)
{
    // The cell is released first because the assignment overwrites it whole and would lose a
    // reference it still held.
    RValue_Free(out);
    *out = RValue_MakePtr(nullptr);
}

// The int64 text form: "@i64@" hex "$i64$", longer than 10 characters.
bool ReadInt64Text(const char* text, size_t length, int64_t* out)
{
    // More than ten characters means the two markers cannot overlap and at least one character
    // lies between them. This test also has to come first, so that the step back from the end
    // stays inside the text.
    if (length <= 2 * kInt64AffixLength || std::strncmp(text, kInt64Prefix, kInt64AffixLength) != 0 ||
        std::strcmp(text + length - kInt64AffixLength, kInt64Suffix) != 0)
        return false;
    unsigned long long bits = 0;
    // Scanning stops at the "$" of the suffix. Sixteen digits of f fill the whole unsigned value,
    // and the cast below turns them into -1.
    if (std::sscanf(text, "@i64@%llx", &bits) != 1)
        return false;
    *out = static_cast<int64_t>(bits);
    return true;
}

void ScalarFromObject(json_object* object, RValue* out)
{
    switch (json_object_get_type(object)) {
    case json_type_boolean:
        RValue_Free(out);
        *out = RValue_MakeReal(json_object_get_boolean(object) ? 1.0 : 0.0);
        return;
    case json_type_double:
    case json_type_int:
        RValue_Free(out);
        *out = RValue_MakeReal(json_object_get_double(object));
        return;
    case json_type_string: {
        const char* text = json_object_get_string(object);
        const size_t length = static_cast<size_t>(json_object_get_string_len(object));
        int64_t n = 0;
        if (ReadInt64Text(text, length, &n)) {
            RValue_Free(out);
            *out = RValue_MakeInt64(n);
        } else {
            RValue_SetString(out, text);
        }
        return;
    }
    // Objects and arrays would land here too and become a null pointer; JSON_ToValue and the fill
    // functions separate them out beforehand.
    default: SetNullPointer(out); return;
    }
}

// Stores a new container's id, marked, in *out.
void SetMarked(RValue* out, int32_t id, uint32_t mark)
{
    RValue_Free(out);
    *out = RValue_MakeReal(id);
    // The mark is added after the assignment, which replaces the whole kind.
    out->kind |= mark;
}

// Destroys the container a marked value names (a value that could not be stored).
void DestroyMarked(const RValue* value)
{
    if ((value->kind & kDsMarkMap) != 0)
        DsMap_DestroyId(MarkedId(value));
    else if ((value->kind & kDsMarkList) != 0)
        DsList_DestroyId(MarkedId(value));
}

json_object* ParseWithDepth(const char* text)
{
    json_tokener* tokener = json_tokener_new_ex(kJsonMaxDepth);
    if (tokener == nullptr)
        return nullptr;
    // A length of -1 makes the terminating zero the end of the input. Text following a complete
    // value is not an error to the tokenizer in its default mode.
    json_object* object = json_tokener_parse_ex(tokener, text, -1);
    // Anything but success is a failure, including text that ends too early, and a partial object
    // is dropped.
    if (json_tokener_get_error(tokener) != json_tokener_success) {
        json_object_put(object);
        object = nullptr;
    }
    json_tokener_free(tokener);
    return object;
}

// The value style: structs and arrays.
void ToStruct(json_object* object, RValue* out)
{
    RValue_Free(out);
    ZVObjectBase* target = RValue_SetNewStruct(out);
    // RValue_SetNewStruct writes the object and the kind but not the flags, so those are cleared
    // here.
    out->flags = 0;
    if (target == nullptr) {
        *out = RValue_MakeUndefined();
        return;
    }
    ObjectModel_InitPlainObject(out);
    // The object keeps this pointer and its release code merely resets it to null, so the name
    // must outlive the object, as a literal does.
    target->m_className = "___struct___";
    const uint32_t flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    json_object_iterator it = json_object_iter_begin(object);
    const json_object_iterator end = json_object_iter_end(object);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        RValueTemp value;
        // Nested objects and arrays recurse through JSON_ToValue, and each value is complete
        // before it is added to the struct.
        JSON_ToValue(json_object_iter_peek_value(&it), &value.cell);
        target->AddRValue(json_object_iter_peek_name(&it), &value.cell, flags);
    }
}

void ToArray(json_object* array, RValue* out)
{
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* target = Array_New();
    if (target == nullptr)
        return;
    // The reference counted here is the one *out holds. Until the kind is set below, *out stays
    // undefined, which is also the result when no array can be made.
    Array_AddRef(target);
    out->arr = target;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    // From the last element to the first: the array is sized once.
    const size_t count = json_object_array_length(array);
    // The test comes before the decrement, so the unsigned index cannot run below zero: three
    // elements give 2, 1, 0 and an empty array gives no step.
    for (size_t i = count; i-- > 0;) {
        RValueTemp value;
        JSON_ToValue(json_object_array_get_idx(array, i), &value.cell);
        Array_SetElementAt(out, &value.cell, nullptr, static_cast<int32_t>(i));
    }
}

// The secure map services.
char* MapTextService(int32_t map) { return JSON_MapText(map); }
// The -1 asks JSON_TextToMap for a new map, so the result is its id, or -1 when the text is no
// JSON object.
int32_t TextToMapService(const char* text) { return JSON_TextToMap(text, -1); }

} // namespace

// ---- Numbers and text -----------------------------------------------------------------------------

void JSON_WriteDouble(double number, std::string* out)
{
    // JSON has no literal for NaN or the infinities, hence the quoted words; they read back as
    // strings, not as numbers.
    if (std::isnan(number)) {
        *out += "\"nan\"";
        return;
    }
    if (std::isinf(number)) {
        *out += number > 0 ? "\"infinity\"" : "\"-infinity\"";
        return;
    }
    char text[64];
    // At most 32 significant digits with sign, point and exponent fit easily into 64 bytes. 0.1
    // prints as 0.10000000000000000555111512312578, and 1 prints as "1" and gets its ".0" below.
    std::snprintf(text, sizeof text, "%.32g", number);
    *out += text;
    if (std::strchr(text, '.') == nullptr)
        *out += ".0";
}

void JSON_WriteString(const char* text, size_t length, std::string* out)
{
    static const char kHex[] = "0123456789abcdef";
    out->reserve(out->size() + length + 2);
    *out += '"';
    for (size_t i = 0; i < length; ++i) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would fall into the control character case below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\b': *out += "\\b"; break;
        case '\t': *out += "\\t"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '"': *out += "\\\""; break;
        case '/': *out += "\\/"; break;
        case '\\': *out += "\\\\"; break;
        default:
            // The byte is split into two hex digits: 0x1f gives 1 and f. A zero byte becomes four
            // zeros after the u, since the loop runs by length and not to a terminator.
            if (c < 0x20) {
                *out += "\\u00";
                *out += kHex[c >> 4];
                *out += kHex[c & 15];
            } else {
                *out += static_cast<char>(c);
            }
            break;
        }
    }
    *out += '"';
}

std::string JSON_ToText(json_object* object)
{
    std::string text;
    Print(object, &text);
    return text;
}

json_object* JSON_Parse(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return ParseWithDepth(text);
}

// ---- Values to JSON -------------------------------------------------------------------------------

json_object* JSON_ObjectFromValue(const RValue* value)
{
    // JSON_MapText reaches this same lock again through JSON_ObjectFromMap while holding it, so
    // DsMutex must let its owner enter more than once.
    CMutexLock lock(DsMutex_Get());
    EncodePath path;
    return FromValue(value, path);
}

json_object* JSON_ObjectFromMap(DS_Map* map)
{
    if (map == nullptr)
        return nullptr;
    CMutexLock lock(DsMutex_Get());
    EncodePath path;
    return FromMap(map, path);
}

json_object* JSON_ArrayFromList(CDS_List* list)
{
    if (list == nullptr)
        return nullptr;
    CMutexLock lock(DsMutex_Get());
    EncodePath path;
    return FromList(list, path);
}

// ---- JSON to ds containers ------------------------------------------------------------------------

int32_t JSON_ToNewMap(json_object* object)
{
    if (!json_object_is_type(object, json_type_object))
        return -1;
    // Held from creation to the last member, so no other holder of the lock sees the map half
    // filled. JSON_FillMap takes it again inside.
    CMutexLock lock(DsMutex_Get());
    const int32_t id = DsMap_Create();
    JSON_FillMap(object, g_DsMaps.Find(id));
    return id;
}

void JSON_FillMap(json_object* object, DS_Map* map)
{
    if (map == nullptr || !json_object_is_type(object, json_type_object))
        return;
    CMutexLock lock(DsMutex_Get());
    json_object_iterator it = json_object_iter_begin(object);
    const json_object_iterator end = json_object_iter_end(object);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        json_object* member = json_object_iter_peek_value(&it);
        RValueTemp key;
        RValueTemp value;
        RValue_SetString(&key.cell, json_object_iter_peek_name(&it));
        // A nested container is built and filled completely before its parent tries to store it,
        // which is why a refused store has something to destroy.
        switch (json_object_get_type(member)) {
        case json_type_null: SetNullPointer(&value.cell); break;
        case json_type_object: SetMarked(&value.cell, JSON_ToNewMap(member), kDsMarkMap); break;
        case json_type_array: SetMarked(&value.cell, JSON_ToNewList(member), kDsMarkList); break;
        default: JSON_ValueFromObject(member, &value.cell); break;
        }
        if (!map->Add(&key.cell, &value.cell))
            DestroyMarked(&value.cell);
    }
}

int32_t JSON_ToNewList(json_object* array)
{
    if (!json_object_is_type(array, json_type_array))
        return -1;
    const int32_t id = DsList_Create();
    JSON_FillList(array, nullptr, g_DsLists.Find(id));
    return id;
}

void JSON_FillList(json_object* array, const char* member, CDS_List* list)
{
    if (list == nullptr)
        return;
    // The parameter is reused for the member found. That reference is borrowed from the outer
    // object, so it is not put afterwards. A missing member leaves the list unchanged.
    if (member != nullptr && !json_object_object_get_ex(array, member, &array))
        return;
    if (!json_object_is_type(array, json_type_array))
        return;
    const size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) {
        json_object* element = json_object_array_get_idx(array, i);
        RValueTemp value;
        switch (json_object_get_type(element)) {
        // A null becomes undefined in a list, whereas JSON_FillMap stores a pointer holding null
        // for the same input.
        case json_type_null: value.cell = RValue_MakeUndefined(); break;
        case json_type_array: SetMarked(&value.cell, JSON_ToNewList(element), kDsMarkList); break;
        case json_type_object: SetMarked(&value.cell, JSON_ToNewMap(element), kDsMarkMap); break;
        default: JSON_ValueFromObject(element, &value.cell); break;
        }
        list->Add(&value.cell);
    }
}

void JSON_ValueFromObject(json_object* object, RValue* out) { ScalarFromObject(object, out); }

void JSON_ToValue(json_object* object, RValue* out)
{
    switch (json_object_get_type(object)) {
    case json_type_object: ToStruct(object, out); return;
    case json_type_array: ToArray(object, out); return;
    default: ScalarFromObject(object, out); return;
    }
}

// ---- Text and ds maps -----------------------------------------------------------------------------

char* JSON_MapText(int32_t map)
{
    // Taken before the lookup and kept through the conversion, so that the map found stays valid.
    // The text has no zero bytes inside, because JSON_WriteString escapes them, so the caller can
    // treat the result as a C string and release it with MM_FREE.
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    if (record == nullptr)
        return nullptr;
    json_object* object = JSON_ObjectFromMap(record);
    const std::string text = JSON_ToText(object);
    json_object_put(object);
    auto* copy = static_cast<char*>(MM_ALLOC(text.size() + 1, false));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void JSON_MapToText(int32_t map, char** slot)
{
    CMutexLock lock(DsMutex_Get());
    // An unknown id leaves the old text in *slot untouched; the old text is freed only once the
    // map is known to exist.
    if (slot == nullptr || g_DsMaps.Find(map) == nullptr)
        return;
    MM_FREE(*slot);
    *slot = JSON_MapText(map);
}

int32_t JSON_TextToMap(const char* text, int32_t map)
{
    // Parsing happens before the lock is taken, so long text does not hold up other users of the
    // containers.
    json_object* object = JSON_Parse(text);
    if (!json_object_is_type(object, json_type_object)) {
        json_object_put(object);
        return -1;
    }
    int32_t result = -1;
    {
        CMutexLock lock(DsMutex_Get());
        // A given map that does not exist is passed on as null, which JSON_FillMap ignores. The
        // result is -1 for a given map whether or not it was filled.
        if (map < 0)
            result = JSON_ToNewMap(object);
        else
            JSON_FillMap(object, g_DsMaps.Find(map));
    }
    json_object_put(object);
    return result;
}

int32_t JSON_DecodeText(const char* text)
{
    if (text == nullptr)
        text = "";
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;

    // The first and last characters that are not white space.
    const size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    // This is one past the last character kept. For text of white space alone it meets "first",
    // both characters below become zero and the text is wrapped as a string.
    size_t last = length;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    const char firstChar = first < length ? text[first] : '\0';
    const char lastChar = last > first ? text[last - 1] : '\0';

    std::string source;
    // The brackets are judged on the trimmed text, but the untrimmed text is what gets parsed.
    // Text such as [1,2] becomes { "default" : [1,2] }, and a bare word becomes a string member.
    if (firstChar == '{' && lastChar == '}')
        source = text;
    else if (firstChar == '[' && lastChar == ']')
        source = std::string("{ \"default\" : ") + text + " }";
    else
        source = std::string("{ \"default\" : \"") + text + "\" }";

    json_object* object = JSON_Parse(source.c_str());
    // For example {abc} looks like an object but does not parse; the second try reads it as the
    // string "{abc}" under "default".
    if (object == nullptr) {
        const std::string again = "{ \"default\" : \"" + source + "\" }";
        object = JSON_Parse(again.c_str());
    }
    if (object == nullptr)
        return -1;
    const int32_t map = JSON_ToNewMap(object);
    json_object_put(object);
    return map;
}

const DsJsonServices* JSON_GetDsServices()
{
    // A function static, so the returned pointer stays valid for the rest of the program.
    static const DsJsonServices kServices = {MapTextService, TextToMapService};
    return &kServices;
}
