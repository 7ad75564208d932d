// String objects of the object model: the String constructor with fromCharCode, String wrapper
// objects with their index properties, and the methods of String.prototype.
//
// The methods that index, search and cut by position count UTF-16 code units; the
// regular-expression methods and the plain-text replace and split work on byte offsets of the
// UTF-8 text.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <wctype.h>

#include "Base/UTF8_Text.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/JS_RegExp.h"
#include "Code/JS_UTF16.h"
#include "Code/Object_Kinds.h"

namespace {

// Filled in by JS_String_Init and cleared by JS_String_Reset. While it is null, NewStringObject
// leaves the prototype of a new object as JS_NewPlainObject made it.
ZVObjectBase* s_stringPrototype = nullptr;

// The attributes of ordinary array elements, used for the arrays that match and split build.
constexpr uint32_t kVisible = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The text is copied before the result is released, because the view may point into the very
// string the result holds. The copy also supplies the terminating zero that a view lacks and
// c_str() must give.
void SetText(RValue* result, std::string_view text)
{
    const std::string copy(text);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, copy.c_str());
}

// The value may be the result itself or something only the result keeps, so it is copied first and
// released second. The result then takes over the local copy, which is why the copy is not freed
// here. Clearing the flags keeps property attributes from travelling along when the source is an
// object's cell.
void SetValue(RValue* result, const RValue* value)
{
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, value);
    RValue_Free(result);
    *result = copy;
    result->flags = 0;
}

// Never returns null, so callers can pass the answer straight to strlen or a string view. They
// must keep the value alive while they use the pointer.
const char* TextOf(const RValue* value)
{
    const char* text = RValue_GetStringText(value);
    return text != nullptr ? text : "";
}

// The caller supplies the undefined value, because a pointer to a local of this function would
// dangle after the return.
const RValue* ArgOrUndefined(int32_t argc, RValue* args, int32_t i, const RValue* undefined)
{
    return i < argc ? &args[i] : undefined;
}

bool IsUndefined(const RValue* value) { return value->Kind() == VALUE_UNDEFINED || value->Kind() == VALUE_UNSET; }

// The UTF-16 length of a text.
int32_t Utf16Length(const char* text)
{
    // Plain ASCII, the common case, is one unit per byte.
    const size_t bytes = std::strlen(text);
    // Collects the OR of all bytes, eight at a time. A byte outside ASCII has its top bit set, so
    // one test at the end answers for the whole text.
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word = 0;
        // memcpy reads the eight bytes without requiring the text to be aligned.
        std::memcpy(&word, text + i, 8);
        high |= word;
    }
    for (; i < bytes; ++i)
        high |= static_cast<unsigned char>(text[i]);
    // For "abc" no top bit is set and the answer is the byte count, 3. The two bytes C3 A9 of "é"
    // set it, and the units have to be counted properly.
    if ((high & 0x8080808080808080ull) == 0)
        return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    const int64_t length = UTF16_LengthOf(text);
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// A position argument as an int32 within [low, high] (ToInteger, NaN as 0).
int32_t Position(const RValue* value, double low, double high)
{
    // The clamping is done on the double, because casting a double outside the int32 range is
    // undefined. With bounds 0 and 3, -5 becomes 0, and 1e10 or infinity becomes 3.
    double x = JS_ToInteger(value);
    if (x < low)
        x = low;
    if (x > high)
        x = high;
    return static_cast<int32_t>(x);
}

// this converted to a string (the method's S); false when an error was raised.
bool ThisString(CInstance* self, RValue* out)
{
    // An instance without an object cannot be converted, so the methods that start here raise a
    // type error for it.
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr) {
        JS_ThrowTypeError("NoMessage");
        return false;
    }
    RValue thisValue;
    thisValue.obj = object;
    thisValue.flags = 0;
    thisValue.kind = VALUE_OBJECT;
    const int status = JS_ToString(out, &thisValue);
    // Only JS_CONVERSION_FAILED needs an error raised here. With any other status but done, the
    // error has already been raised, and the caller just returns.
    if (status == JS_CONVERSION_FAILED)
        JS_ThrowTypeError("NoMessage");
    return status == JS_CONVERSION_DONE;
}

// An argument converted to a string; false when an error was raised.
bool ArgString(int32_t argc, RValue* args, int32_t i, RValue* out)
{
    // A missing argument is converted as undefined, not as an empty text.
    const RValue undefined = RValue_MakeUndefined();
    const int status = JS_ToString(out, ArgOrUndefined(argc, args, i, &undefined));
    if (status == JS_CONVERSION_FAILED)
        JS_ThrowTypeError("NoMessage");
    return status == JS_CONVERSION_DONE;
}

// ---- String objects -------------------------------------------------------------------------------------

// The UTF-16 copy of a String object's text, made on first use and owned by the object.
const C_UTF16String* Utf16Of(ZVObjectBase* object)
{
    RValue* cell = object->GetOwnCellByName("[[PrimitiveValue_UTF16]]");
    // Later calls end here with the copy made earlier. The text of a String object is stored
    // read-only, so the copy does not go stale.
    if (cell != nullptr && cell->Kind() == VALUE_PTR && cell->ptr != nullptr)
        return static_cast<const C_UTF16String*>(cell->ptr);
    const RValue* primitive = object->GetOwnCellByName("[[PrimitiveValue]]");
    auto* copy = new C_UTF16String(primitive != nullptr ? TextOf(primitive) : "");
    cell = object->ValueByName("[[PrimitiveValue_UTF16]]");
    // Without a cell nobody would own the copy, so it is deleted at once. Callers must be ready
    // for null.
    if (cell == nullptr) {
        delete copy;
        return nullptr;
    }
    RValue_Free(cell);
    *cell = RValue_MakePtr(copy);
    // Set after the assignment, which replaces the whole cell with its flags. The flag marks the
    // pointer as owned by the object, and the missing enumerable bit keeps the slot hidden.
    cell->flags = PROPERTY_OWNED_POINTER;
    return copy;
}

// [[GetOwnProperty]] of String objects: their own properties, then the characters at the
// indices below the length, as enumerable, read-only properties.
void StringGetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    // Since characters are stored on the object below, a second request for the same index is
    // already answered by this lookup.
    JS_GetOwnProperty(object, out, name);
    if (out->Kind() != VALUE_UNSET && out->Kind() != VALUE_UNDEFINED)
        return;
    RValue_InitUnset(out);
    // For example "0" and "10" go on to the length test, while "07" is refused because a leading 0
    // may only stand alone.
    uint32_t index = 0;
    // Only the canonical decimal form of an index names a character.
    if (name == nullptr || !JS_ParseIndexName(name, &index) || name[0] == 0 || (name[0] == '0' && name[1] != 0))
        return;
    const C_UTF16String* units = Utf16Of(object);
    if (units == nullptr || index >= static_cast<uint32_t>(units->Length()))
        return;
    // The character is kept on the object so that the answer stays valid as a view.
    RValue* cell = object->ValueByName(name);
    if (cell == nullptr)
        return;
    RValue_Free(cell);
    RValue_InitUnset(cell);
    // One unit, not one character: a character outside the basic plane takes two indices, each
    // giving half of its surrogate pair.
    units->SubstringToValue(cell, static_cast<int32_t>(index), 1);
    cell->flags = PROPERTY_ENUMERABLE;
    // A bitwise copy takes no reference, so `out` only borrows what the cell owns and must not be
    // released as a value of its own.
    std::memcpy(static_cast<void*>(out), cell, sizeof(RValue));
}

// A new String object holding the string value.
void NewStringObject(RValue* out, const RValue* string)
{
    ZVObjectBase* object = JS_NewPlainObject(out);
    if (object == nullptr)
        return;
    // The new object is the collector's context while its properties are added.
    GCContextScope context(object);
    object->m_className = "String";
    object->m_flags |= OBJECT_EXTENSIBLE;
    // Besides serving the index properties, this hook is the mark by which JS_String_IndexCount
    // recognises a String object.
    object->m_getOwnProperty = StringGetOwnProperty;
    if (s_stringPrototype != nullptr) {
        object->m_prototype = s_stringPrototype;
        // The prototype is stored through a raw pointer, so the collector has to be told of the
        // new reference.
        GC_WriteBarrier(object, s_stringPrototype);
    }
    // Flags of 0 make both properties hidden, read-only and permanent. The cached UTF-16 copy and
    // JS_String_IndexCount depend on the text and length never changing.
    object->AddRValue("[[PrimitiveValue]]", string, 0);
    object->AddReal("length", Utf16Length(TextOf(string)), 0);
}

// The form in which the object model reaches NewStringObject: JS_String_Init installs it as
// g_JSNewStringObject.
void WrapString(RValue* out, const RValue* value) { NewStringObject(out, value); }

// The conversion goes into a temporary, so the result is untouched until it has succeeded. Without
// arguments the object wraps an empty text, whereas an explicit undefined is converted like any
// other value. The return value is 0 or the failing conversion status.
int StringConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    RValueTemp text;
    if (argc > 0) {
        const int status = JS_ToString(&text.cell, &args[0]);
        if (status != JS_CONVERSION_DONE) {
            if (status == JS_CONVERSION_FAILED)
                JS_ThrowTypeError("Could not convert argument to a string in new String");
            return status;
        }
    } else {
        RValue_SetString(&text.cell, "");
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    NewStringObject(result, &text.cell);
    return 0;
}

// ---- String ------------------------------------------------------------------------------------------------

// ToUint16 of a number.
uint16_t CodeUnit(const RValue* value)
{
    // A value that does not come out as a real number counts as 0, as NaN and the infinities do.
    RValueTemp number;
    JS_ToNumber(&number.cell, value, false);
    double x = number.cell.Kind() == VALUE_REAL ? number.cell.real : 0;
    if (std::isnan(x) || std::isinf(x))
        return 0;
    // fmod keeps the sign of its operand, so negative remainders are moved up by 65536. 65601
    // gives 65, and -1 gives 65535.
    x = std::fmod(std::trunc(x), 65536.0);
    if (x < 0)
        x += 65536.0;
    return static_cast<uint16_t>(x);
}

void F_FromCharCode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // Every argument is converted before the result is touched: a conversion may throw. The
    // usual few units take a stack array.
    constexpr int32_t kStackUnits = 64;
    uint16_t stackUnits[kStackUnits];
    std::vector<uint16_t> heapUnits;
    uint16_t* units = stackUnits;
    // With more than 64 arguments the vector takes over. It is sized before its data pointer is
    // taken and not resized afterwards, so `units` stays valid.
    if (argc > kStackUnits) {
        heapUnits.resize(static_cast<size_t>(argc));
        units = heapUnits.data();
    }
    for (int32_t i = 0; i < argc; ++i)
        units[i] = CodeUnit(&args[i]);
    RValue_Free(result);
    RValue_InitUnset(result);
    UTF16_UnitsToValue(result, units, argc > 0 ? argc : 0);
}

// ---- String.prototype: characters and positions ---------------------------------------------------

void F_StringToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    // Serves both toString and valueOf. It reads the stored text directly instead of calling
    // ThisString, because converting an object to a string calls its toString and would lead back
    // here. An object of another class gets a type error.
    ZVObjectBase* object = Object_FromInstance(self);
    const RValue* primitive = object != nullptr && JS_HasClass(object, "String")
                                  ? object->GetOwnCellByName("[[PrimitiveValue]]")
                                  : nullptr;
    if (primitive == nullptr || primitive->Kind() != VALUE_STRING) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    SetValue(result, primitive);
}

void F_CharAt(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    const RValue undefined = RValue_MakeUndefined();
    const double position = JS_ToInteger(ArgOrUndefined(argc, args, 0, &undefined));
    // The range is tested before the cast, since a double such as 1e10 does not fit an int32. A
    // missing argument counts as position 0.
    const uint16_t unit = position < 0 || position > INT32_MAX
                              ? 0
                              : UTF8_CodeUnitAt(&s.cell, static_cast<int32_t>(position));
    RValue_Free(result);
    RValue_InitUnset(result);
    UTF16_UnitsToValue(result, &unit, 1);
}

void F_CharCodeAt(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    const RValue undefined = RValue_MakeUndefined();
    const double position = JS_ToInteger(ArgOrUndefined(argc, args, 0, &undefined));
    // The same guard as in charAt protects the cast, but the unit is answered as a number.
    SetReal(result,
            position < 0 || position > INT32_MAX ? 0 : UTF8_CodeUnitAt(&s.cell, static_cast<int32_t>(position)));
}

// Joins the UTF-8 bytes directly, without a detour through UTF-16. The result is written last, so
// an argument whose conversion fails leaves it as it was.
void F_Concat(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    std::string out = TextOf(&s.cell);
    for (int32_t i = 0; i < argc; ++i) {
        RValueTemp piece;
        if (!ArgString(argc, args, i, &piece.cell))
            return;
        out += TextOf(&piece.cell);
    }
    SetText(result, out);
}

void F_IndexOf(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s, search;
    // The order matters because conversions can run script code: this comes first, then the
    // argument, and an error in the first skips the second.
    if (!ThisString(self, &s.cell) || !ArgString(argc, args, 0, &search.cell))
        return;
    const C_UTF16String text(TextOf(&s.cell));
    const C_UTF16String needle(TextOf(&search.cell));
    // The start is clamped to the text: searching "abcabc" for "a" from 1 gives 3, a start of -5
    // counts as 0, and one of 99 as 6.
    const int32_t start = argc >= 2 ? Position(&args[1], 0, text.Length()) : 0;
    SetReal(result, text.IndexOf(needle, start));
}

void F_LastIndexOf(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s, search;
    if (!ThisString(self, &s.cell) || !ArgString(argc, args, 0, &search.cell))
        return;
    const C_UTF16String text(TextOf(&s.cell));
    const C_UTF16String needle(TextOf(&search.cell));
    const int64_t n = text.Length(), m = needle.Length();
    // Without a second argument the search begins at the end. Capping the candidate at n - m keeps
    // memcmp inside the text: for "bc" in "abcabc" it starts at 6 - 2 = 4 and matches there.
    int64_t candidate = argc >= 2 ? static_cast<int64_t>(Position(&args[1], INT32_MIN, INT32_MAX)) : n;
    if (candidate > n - m)
        candidate = n - m;
    double found = -1;
    // A needle longer than the text makes the candidate negative, so the loop does not run and -1
    // remains. An empty needle matches at the first candidate.
    for (; candidate >= 0; --candidate) {
        if (m == 0 || std::memcmp(text.Units() + candidate, needle.Units(), static_cast<size_t>(m) * 2) == 0) {
            found = static_cast<double>(candidate);
            break;
        }
    }
    SetReal(result, found);
}

void F_LocaleCompare(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s, that;
    if (!ThisString(self, &s.cell) || !ArgString(argc, args, 0, &that.cell))
        return;
    // strcmp compares the bytes as unsigned values, which for UTF-8 is the order of the code
    // points. Only the sign of its answer is defined, so it is reduced to -1, 0 or 1.
    const int order = std::strcmp(TextOf(&s.cell), TextOf(&that.cell));
    SetReal(result, order < 0 ? -1 : order > 0 ? 1 : 0);
}

// The UTF-16 range of S between two positions: slice counts negative positions from the end,
// substring clamps them to 0 and swaps reversed ones.
void CutRange(RValue* result, CInstance* self, int32_t argc, RValue* args, bool fromTheEnd)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    // A separate UTF-16 copy is cut from, so the result can be released before the piece is
    // written.
    const C_UTF16String text(TextOf(&s.cell));
    const double n = text.Length();
    const RValue undefined = RValue_MakeUndefined();
    // On "abcdef", slice(-2) starts at 6 - 2 = 4 and gives "ef", while substring(-2) starts at 0.
    // Working in doubles lets infinities be clamped before any cast.
    auto position = [n, fromTheEnd](double x) {
        if (x < 0)
            return fromTheEnd ? std::max(n + x, 0.0) : 0.0;
        return std::min(x, n);
    };
    double from = position(JS_ToInteger(ArgOrUndefined(argc, args, 0, &undefined)));
    // An undefined end means the end of the text, just like a missing one.
    double to = argc < 2 || IsUndefined(&args[1]) ? n : position(JS_ToInteger(&args[1]));
    // substring(4, 1) on "abcdef" becomes 1 to 4 and gives "bcd". slice keeps the reversed range,
    // and the length below then comes out as 0.
    if (!fromTheEnd && to < from)
        std::swap(from, to);
    RValue_Free(result);
    RValue_InitUnset(result);
    text.SubstringToValue(result, static_cast<int32_t>(from), to > from ? static_cast<int32_t>(to - from) : 0);
}

void F_Slice(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    CutRange(result, self, argc, args, true);
}

void F_Substring(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    CutRange(result, self, argc, args, false);
}

// ---- Case mapping and trim ----------------------------------------------------------------------------

// Unicode simple case mapping, through the C library's UTF-8 character tables.
locale_t CaseLocale()
{
    // Made once on first use and kept from then on. Passing it explicitly makes the mapping
    // independent of the locale the process has set. The fallback "C" maps only ASCII letters.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return made != static_cast<locale_t>(nullptr) ? made
                                                      : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// Maps one code point to one code point, so characters whose full mapping is longer, such as "ß"
// with its upper-case "SS", are not expanded.
void MapCase(RValue* result, CInstance* self, bool lower)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    const char* text = TextOf(&s.cell);
    const locale_t locale = CaseLocale();
    std::string out;
    out.reserve(std::strlen(text));
    for (const char* cursor = text;;) {
        uint32_t cp = TextCursor_NextCodePoint(&cursor);
        // Code point 0 is the end of the text, so the loop needs no length.
        if (cp == 0)
            break;
        // Without any locale, or for a value beyond Unicode, the code point is written back
        // unmapped.
        if (cp <= 0x10FFFF && locale != static_cast<locale_t>(nullptr))
            cp = static_cast<uint32_t>(lower ? towlower_l(static_cast<wint_t>(cp), locale)
                                             : towupper_l(static_cast<wint_t>(cp), locale));
        // A mapped character may take a different number of bytes than the original, so it is
        // encoded anew; the size reserved above is only an estimate.
        char bytes[4];
        char* end = bytes;
        UTF8_EncodeChar(&end, cp);
        out.append(bytes, static_cast<size_t>(end - bytes));
    }
    SetText(result, out);
}

void F_ToLowerCase(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) { MapCase(result, self, true); }
void F_ToUpperCase(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) { MapCase(result, self, false); }

// Takes code points rather than bytes, because 0xA0, 0x2028 and 0x2029 take several bytes in
// UTF-8.
bool IsTrimSpace(uint32_t cp)
{
    return cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D || cp == 0x20 || cp == 0xA0 || cp == 0x2028 ||
           cp == 0x2029;
}

// A single forward pass is enough: `begin` is fixed at the first character that is not a space,
// and `end` moves behind each such character. For "  a b " they finish at 2 and 5, giving "a b";
// the inner space stays because "b" moves `end` past it.
void F_Trim(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    const char* text = TextOf(&s.cell);
    const char* begin = nullptr;
    const char* end = text;
    for (const char* cursor = text;;) {
        const char* at = cursor;
        const uint32_t cp = TextCursor_NextCodePoint(&cursor);
        if (cp == 0)
            break;
        if (IsTrimSpace(cp))
            continue;
        if (begin == nullptr)
            begin = at;
        end = cursor;
    }
    // `begin` is still null when the text is empty or all spaces, and the answer is then an empty
    // text.
    SetText(result, begin == nullptr ? std::string_view() : std::string_view(begin, static_cast<size_t>(end - begin)));
}

// ---- Regular expressions ------------------------------------------------------------------------------

// The RegExp a search argument names: itself, or a new one made from it (held by `holder`).
ZVObjectBase* RegExpArgument(int32_t argc, RValue* args, RValue* holder)
{
    if (argc > 0) {
        // An existing RegExp is used as it is, so the caller's own object has its "lastIndex"
        // changed, and the holder stays unused.
        ZVObjectBase* object = JS_ObjectOf(&args[0]);
        if (JS_IsRegExp(object))
            return object;
    }
    RValue undefined = RValue_MakeUndefined();
    // The holder keeps the new object, so it must live as long as the returned pointer is used.
    // Null means the pattern was refused and the error already raised.
    return RegExp_New(holder, 1, argc > 0 ? &args[0] : &undefined);
}

// Asks the property, as a script would, instead of inspecting the compiled pattern.
bool GlobalFlag(ZVObjectBase* regexp)
{
    RValueTemp value;
    JS_Get(regexp, &value.cell, "global");
    return JS_ToBoolean(&value.cell);
}

void PutLastIndex(ZVObjectBase* regexp, double value)
{
    const RValue number = RValue_MakeReal(value);
    JS_Put(regexp, &number, "lastIndex", true);
}

// S and the RegExp of match and search; null when an error was raised.
ZVObjectBase* ThisAndRegExp(CInstance* self, int32_t argc, RValue* args, RValue* s, RValue* holder)
{
    return ThisString(self, s) ? RegExpArgument(argc, args, holder) : nullptr;
}

void F_Match(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s, holder;
    ZVObjectBase* regexp = ThisAndRegExp(self, argc, args, &s.cell, &holder.cell);
    if (regexp == nullptr)
        return;
    // Without the global flag, match is the same as exec: one match with its groups, or null.
    if (!GlobalFlag(regexp)) {
        RegExp_ExecOn(regexp, &s.cell, result);
        return;
    }
    // exec of a global RegExp starts at "lastIndex", so a value left by earlier use would skip the
    // beginning of the text.
    PutLastIndex(regexp, 0);
    RValueTemp array;
    ZVObjectBase* matches = JS_NewArrayObject(&array.cell, 0);
    if (matches == nullptr)
        return;
    GCContextScope context(matches);
    uint64_t count = 0;
    double previous = 0;
    // Shared by all rounds, as the subject stays the same and needs its UTF-8 check only once.
    bool checked = false;
    for (;;) {
        RValueTemp found;
        if (!RegExp_ExecOn(regexp, &s.cell, &found.cell, &checked) || found.cell.Kind() != VALUE_OBJECT)
            break;
        RValueTemp last, number;
        JS_Get(regexp, &last.cell, "lastIndex");
        JS_ToInt32(&number.cell, &last.cell);
        const double index = number.cell.Kind() == VALUE_REAL ? number.cell.real : 0;
        // An empty match leaves "lastIndex" where it was, and the loop would find it for ever.
        // With an empty pattern on "ab" the index is pushed from 0 to 1, then 2, then 3, where the
        // search fails after three matches.
        if (index == previous) {
            PutLastIndex(regexp, index + 1);
            previous = index + 1;
        } else {
            previous = index;
        }
        // Only the whole match goes into the array; the groups are dropped.
        if (const RValue* whole = JS_ArrayElementCell(found.cell.obj, 0))
            JS_ArraySetElement(matches, count, whole, kVisible);
        ++count;
    }
    // No match at all answers null rather than an empty array.
    if (count == 0) {
        RValue_Free(result);
        result->v64 = 0;
        result->flags = 0;
        result->kind = VALUE_NULL;
        return;
    }
    SetValue(result, &array.cell);
}

void F_Search(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s, holder;
    ZVObjectBase* regexp = ThisAndRegExp(self, argc, args, &s.cell, &holder.cell);
    if (regexp == nullptr)
        return;
    const char* text = TextOf(&s.cell);
    RegExpMatch match;
    // Starts at offset 0 whatever the global flag or "lastIndex" say, and leaves "lastIndex"
    // unwritten here.
    SetReal(result,
            RegExp_Search(regexp, text, static_cast<int32_t>(std::strlen(text)), 0, &match) ? match.Start() : -1);
}

// Works in two phases: it first collects the offsets of the matches, then builds the new text from
// them in one go. The subject text is held by `s` throughout, so the offsets stay valid while a
// replacer function runs.
void F_Replace(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    const char* text = TextOf(&s.cell);
    const auto length = static_cast<int32_t>(std::strlen(text));
    const RValue undefined = RValue_MakeUndefined();
    const RValue* replaceValue = ArgOrUndefined(argc, args, 1, &undefined);
    const bool function = JS_IsCallable(replaceValue);
    RValueTemp replacement;
    // A replacement that is not a function is converted once, before the search argument is looked
    // at.
    if (!function && !ArgString(argc, args, 1, &replacement.cell))
        return;
    const RValue* replacer = function ? replaceValue : &replacement.cell;
    RegExpMatchList matches;
    bool numbered = true;
    ZVObjectBase* regexp = argc > 0 ? JS_ObjectOf(&args[0]) : nullptr;
    if (JS_IsRegExp(regexp)) {
        RegExpMatch match;
        if (!GlobalFlag(regexp)) {
            if (RegExp_ExecFrom(regexp, text, length, 0, &match))
                matches.Add(match);
        } else {
            // Every match is found before any replacement runs, so nothing sees "lastIndex"
            // meanwhile: it is written once, as the last (failed) search leaves it.
            bool checked = false;
            // `start` may equal the length, so that an empty match at the very end is found too.
            // RegExp_NextStart steps past empty matches: an empty pattern on "ab" matches at 0, 1
            // and 2.
            for (int32_t start = 0; start <= length && RegExp_Search(regexp, text, length, start, &match, &checked);) {
                start = RegExp_NextStart(text, length, match.Start(), match.End());
                matches.Add(match);
            }
            PutLastIndex(regexp, 0);
        }
    } else {
        RValueTemp search;
        if (!ArgString(argc, args, 0, &search.cell))
            return;
        const std::string_view needle = TextOf(&search.cell);
        // Plain text replaces the first occurrence only. An empty needle is found at 0, which puts
        // the replacement in front of the text.
        const size_t at = std::string_view(text, static_cast<size_t>(length)).find(needle);
        if (at != std::string_view::npos) {
            RegExpMatch match;
            // A match with pair 0 alone: "b" in "abc" gives 1 and 2. As there are no groups,
            // numbered patterns are switched off below.
            match.offsets = {static_cast<int32_t>(at), static_cast<int32_t>(at + needle.size())};
            matches.Add(match);
        }
        numbered = false;
    }
    if (matches.Count() == 0) {
        SetValue(result, &s.cell);
        return;
    }
    std::string out;
    out.reserve(static_cast<size_t>(length));
    // When a replacer raises an error the partial text is dropped and the result left alone.
    if (String_ExpandReplacement(&out, function, replacer, &s.cell, matches, numbered))
        SetText(result, out);
}

// Appends a piece to the split result; false once the limit is reached.
bool AppendPiece(ZVObjectBase* array, uint64_t* count, int64_t limit, std::string_view piece)
{
    // The piece is copied to gain a terminating zero. The count is raised before the test, so with
    // a limit of 2 the second piece is stored and false returned. A negative limit means none.
    RValueTemp value;
    const std::string copy(piece);
    RValue_SetString(&value.cell, copy.c_str());
    JS_ArraySetElement(array, (*count)++, &value.cell, kVisible);
    return limit < 0 || static_cast<int64_t>(*count) < limit;
}

void SplitByRegExp(ZVObjectBase* array, ZVObjectBase* regexp, const char* text, int32_t length, int64_t limit)
{
    uint64_t count = 0;
    RegExpMatch match;
    // An empty text gives no pieces if the pattern matches it, and otherwise one empty piece.
    if (length == 0) {
        if (!RegExp_Search(regexp, text, 0, 0, &match))
            AppendPiece(array, &count, limit, text);
        return;
    }
    int32_t pieceStart = 0;
    int32_t at = 0;
    bool checked = false;
    while (at < length && RegExp_Search(regexp, text, length, at, &match, &checked)) {
        // A match at the very end can only be empty and does not separate anything.
        if (match.Start() >= length)
            break;
        // With an empty pattern on "ab", the match at 0 is passed over, the one at 1 cuts off "a",
        // and the rest "b" is added after the loop.
        if (match.End() == pieceStart) {
            // An empty match where the last piece ended: look one character further.
            at = RegExp_NextStart(text, length, at, at);
            continue;
        }
        if (!AppendPiece(array, &count, limit,
                         std::string_view(text + pieceStart, static_cast<size_t>(match.Start() - pieceStart))))
            return;
        const RegExpPairs pairs = match.Pairs();
        // The groups follow their piece: "a1b" split by a pattern with the digit in a group gives
        // "a", "1", "b". A group that took no part gives an empty piece, so the number of elements
        // per match is constant.
        for (int32_t group = 1; group < pairs.pairCount; ++group) {
            const std::string_view piece = pairs.PairSet(group)
                                               ? std::string_view(text + pairs.PairStart(group),
                                                                  static_cast<size_t>(pairs.PairLength(group)))
                                               : std::string_view();
            if (!AppendPiece(array, &count, limit, piece))
                return;
        }
        pieceStart = at = match.End();
    }
    // The rest is added even when empty: "a," split at the comma gives "a" and an empty piece.
    AppendPiece(array, &count, limit, std::string_view(text + pieceStart, static_cast<size_t>(length - pieceStart)));
}

void SplitByText(ZVObjectBase* array, const char* text, int32_t length, std::string_view separator, int64_t limit)
{
    uint64_t count = 0;
    // Mirrors the pattern form: an empty separator matches the empty text and gives nothing, while
    // any other leaves one empty piece.
    if (length == 0) {
        if (!separator.empty())
            AppendPiece(array, &count, limit, text);
        return;
    }
    const std::string_view subject(text, static_cast<size_t>(length));
    size_t pieceStart = 0;
    for (size_t at = 0; at < subject.size();) {
        const size_t end = at + separator.size();
        // The last condition matters only for an empty separator, which would otherwise cut at the
        // start of a piece without advancing. "abc" then gives "a", "b", "c". With a comma, "a,,b"
        // still gives its empty middle piece.
        if (end <= subject.size() && subject.compare(at, separator.size(), separator) == 0 && end != pieceStart) {
            if (!AppendPiece(array, &count, limit, subject.substr(pieceStart, at - pieceStart)))
                return;
            pieceStart = at = end;
        } else {
            ++at;
        }
    }
    AppendPiece(array, &count, limit, subject.substr(pieceStart));
}

void F_Split(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp s;
    if (!ThisString(self, &s.cell))
        return;
    RValueTemp array;
    ZVObjectBase* pieces = JS_NewArrayObject(&array.cell, 0);
    if (pieces == nullptr)
        return;
    // The array is filled step by step, so it is the collector's context until the function ends.
    GCContextScope context(pieces);
    int64_t limit = -1;
    if (argc >= 2 && !IsUndefined(&args[1])) {
        RValueTemp number;
        JS_ToUint32(&number.cell, &args[1]);
        // Limits from 2^31 up turn negative here and so mean no limit: 4294967295 becomes -1. The
        // text length is an int32, so such a limit makes no difference.
        limit = static_cast<int32_t>(static_cast<uint32_t>(number.cell.Kind() == VALUE_REAL ? number.cell.real : 0));
    }
    const char* text = TextOf(&s.cell);
    const auto length = static_cast<int32_t>(std::strlen(text));
    uint64_t count = 0;
    // Without a separator the whole text is the single piece.
    if (argc < 1 || IsUndefined(&args[0])) {
        AppendPiece(pieces, &count, limit, text);
    } else if (limit != 0) {
        ZVObjectBase* regexp = JS_ObjectOf(&args[0]);
        if (JS_IsRegExp(regexp)) {
            SplitByRegExp(pieces, regexp, text, length, limit);
        } else {
            RValueTemp separator;
            if (!ArgString(argc, args, 0, &separator.cell))
                return;
            SplitByText(pieces, text, length, TextOf(&separator.cell), limit);
        }
    }
    SetValue(result, &array.cell);
}

} // namespace

// ---- Set-up ---------------------------------------------------------------------------------------------------

int32_t JS_String_IndexCount(ZVObjectBase* object)
{
    // Recognises the objects made by NewStringObject by their hook, not by class name. -1
    // therefore means "not a String object", while 0 is an empty one.
    if (object == nullptr || object->m_getOwnProperty != StringGetOwnProperty)
        return -1;
    // "length" is read-only and never deleted: it is the UTF-16 length the object was made with.
    const RValue* length = object->GetOwnCellByName("length");
    return length != nullptr && length->Kind() == VALUE_REAL ? static_cast<int32_t>(length->real) : 0;
}

void JS_String_Init(ZVObjectBase* global)
{
    // The new prototype is also stored in s_stringPrototype, from where later String objects take
    // it.
    ZVObjectBase* prototype = JS_NewPrototypeObject(&s_stringPrototype, "[[String]]");
    if (prototype == nullptr)
        return;
    prototype->AddReal("length", 0, 0);
    prototype->AddString("[[PrimitiveValue]]", "", 0);
    // One row per method; `length` is the argument count passed on to JS_AddMethod. Different
    // names may share a function.
    struct Method
    {
        const char* name;
        BuiltinFunction function;
        int32_t length;
    };
    static const Method methods[] = {
        {"toString", F_StringToString, 0},
        {"valueOf", F_StringToString, 0},
        {"charAt", F_CharAt, 1},
        {"charCodeAt", F_CharCodeAt, 1},
        {"concat", F_Concat, 1},
        {"indexOf", F_IndexOf, 1},
        {"lastIndexOf", F_LastIndexOf, 1},
        {"localeCompare", F_LocaleCompare, 1},
        {"match", F_Match, 1},
        {"replace", F_Replace, 2},
        {"search", F_Search, 1},
        {"slice", F_Slice, 2},
        {"split", F_Split, 2},
        {"substring", F_Substring, 2},
        // The model has no locale: the locale forms are the plain case mappings.
        {"toLowerCase", F_ToLowerCase, 0},
        {"toLocaleLowerCase", F_ToLowerCase, 0},
        {"toUpperCase", F_ToUpperCase, 0},
        {"toLocaleUpperCase", F_ToUpperCase, 0},
        {"trim", F_Trim, 0},
    };
    for (const Method& method : methods)
        JS_AddMethod(prototype, method.name, method.function, method.length);

    // String as a function is the global object's "String": it becomes the constructor.
    RValue* existing = global->GetOwnCellByName("String");
    // The global "String" must already exist as a script reference when this runs. Otherwise the
    // prototype has its methods, but no constructor is linked and the wrapping hook is not
    // installed.
    ZVObjectBase* constructor = existing != nullptr ? JS_ObjectOf(existing) : nullptr;
    if (constructor == nullptr || constructor->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return;
    auto* function = static_cast<CScriptRef*>(constructor);
    // Only construction is added here; what a plain call of String does is left as it was.
    function->m_construct = StringConstruct;
    function->m_flags |= OBJECT_CONSTRUCTOR;
    {
        GCContextScope context(function);
        JS_AddMethod(function, "fromCharCode", F_FromCharCode, 1, 0);
    }
    // Constructor and prototype are linked both ways: by the "constructor" property here and by
    // the internal slot next.
    JS_AddObjectProperty(prototype, "constructor", function, 0);
    JS_SetInternalSlotObject(function, kJSInternalSlot0, prototype, 0);
    g_JSNewStringObject = WrapString;
}

// Drops the pointers so that nothing made later refers to the old prototype. JS_String_Init must
// run again before strings are wrapped through the hook.
void JS_String_Reset()
{
    s_stringPrototype = nullptr;
    g_JSNewStringObject = nullptr;
}
