// The constants table and the game's user constants.

#include "Base/Common.h"
#include "Code/Code_Constant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Console.h"
#include "Code/GC.h"
#include "Platform/MemoryManager.h"

namespace {

// Keeps a growing list of named values and turns constant texts into those values. Names and
// values sit in two parallel arrays that share one count, so index i in both is one entry. Text
// definitions are trimmed, checked and parsed, and a value that is a name is resolved against
// assets and the entries added so far, which makes definition order matter. Every addition ends in
// Constant_Add, which appends and checks for no duplicate; the lookups scan backwards, so the
// newest entry wins. Growth can move both arrays, so a cell pointer handed out earlier holds only
// until then.
struct ConstantTable
{
    char** names = nullptr;
    RValue* values = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

ConstantTable s_constants;
ConstantAssetLookupFn s_assetLookup = nullptr;
ConstantMessageFn s_showMessage = nullptr;

void ShowMessage(const char* text)
{
    if (s_showMessage != nullptr)
        s_showMessage(text);
    else
        g_DebugConsole->Output("%s\n", text);
}

// Makes room for one more entry, so Constant_Add calls it before touching a cell. Capacity goes 0,
// 1024, 2048 and so on, doubling each time.
bool Grow()
{
    if (s_constants.count < s_constants.capacity)
        return true;
    const int32_t capacity = s_constants.capacity == 0 ? 1024 : s_constants.capacity * 2;
    char** names = static_cast<char**>(MM_REALLOC(s_constants.names, sizeof(char*) * static_cast<size_t>(capacity)));
    if (names == nullptr)
        return false;
    // Stored at once, because the reallocation may have moved the block and the old pointer is
    // then dead. If the values array fails next, capacity keeps its old figure, so the larger
    // names array does no harm and a later call tries again.
    s_constants.names = names;
    RValue* values = static_cast<RValue*>(
        MM_REALLOC(s_constants.values, sizeof(RValue) * static_cast<size_t>(capacity)));
    if (values == nullptr)
        return false;
    s_constants.values = values;
    s_constants.capacity = capacity;
    return true;
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
        // Testing one side for the end is enough: the two bytes are already known to match, so a
        // shorter text has failed the comparison above at its terminator.
        if (*a == 0)
            return true;
    }
}

// The cast fixes the signedness, which for plain char depends on the platform: byte 0xE9 reads as
// -23 here and so counts as trimmed.
inline bool IsTrimmed(char c) { return static_cast<signed char>(c) <= 32; }
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Hexadecimal digits from `text` to `end` (at least one, no other byte) into *value.
bool ParseHex(const char* text, const char* end, double* value)
{
    if (text == end)
        return false;
    double result = 0.0;
    for (; text != end; ++text) {
        const int digit = Text_HexDigit(*text);
        if (digit < 0)
            return false;
        // Accumulates in a double, so a long run of digits loses precision instead of wrapping.
        // "FF" gives 15, then 15 * 16 + 15 = 255.
        result = result * 16.0 + digit;
    }
    *value = result;
    return true;
}

// A decimal number that fills the whole range: optional sign, digits with an optional fraction
// (at least one digit), optional exponent. strtod alone would also take "inf", "nan" and
// hexadecimal floats.
bool ParseDecimal(const char* text, const char* end, double* value)
{
    const char* p = text;
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // fail.
    int digits = 0;
    while (p != end && IsAsciiDigit(*p)) {
        ++p;
        ++digits;
    }
    if (p != end && *p == '.') {
        ++p;
        while (p != end && IsAsciiDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        // An exponent mark needs at least one digit after it: "1e3" passes, "1e" and "1e+" do not.
        if (p == end || !IsAsciiDigit(*p))
            return false;
        while (p != end && IsAsciiDigit(*p))
            ++p;
    }
    if (p != end)
        return false;
    // strtod needs a terminated text: the range ends at the text's own end or is copied.
    char local[128];
    const size_t length = static_cast<size_t>(end - text);
    const char* source = text;
    // A nonzero byte here means that blanks follow the number in the caller's text. Only then is
    // the copy made, and only then does the limit of 127 characters apply.
    if (*end != 0) {
        if (length >= sizeof(local))
            return false;
        std::memcpy(local, text, length);
        local[length] = 0;
        source = local;
    }
    *value = std::strtod(source, nullptr);
    return true;
}

// A quoted text between `text` and `end` (quotes included) into a new string value.
bool ParseQuoted(const char* text, const char* end, RValue* out)
{
    const size_t length = static_cast<size_t>(end - text);
    if (length < 2 || (text[0] != '"' && text[0] != '\'') || end[-1] != text[0])
        return false;
    // The length with both quotes is always enough: the quotes leave two bytes spare, one of which
    // takes the terminator, and an escape only shortens the text.
    char* buffer = static_cast<char*>(MM_ALLOC(length, false));
    if (buffer == nullptr)
        return false;
    char* w = buffer;
    for (const char* p = text + 1; p < end - 1; ++p) {
        // A backslash directly before the closing quote has nothing left to escape and is kept as
        // an ordinary character.
        if (*p == '\\' && p + 1 < end - 1) {
            ++p;
            switch (*p) {
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            case 't': *w++ = '\t'; break;
            default: *w++ = *p; break; // \\, \", \' and any other byte stand for themselves
            }
        } else {
            *w++ = *p;
        }
    }
    *w = 0;
    RValue_InitString(out, buffer);
    out->flags = 0;
    // The buffer is only scratch space for the unescaped text and is released once the string
    // value has been made from it.
    MM_FREE(buffer);
    return true;
}

} // namespace

// ---- The table ---------------------------------------------------------------------------------

void Constant_Add(const char* name, const RValue* value)
{
    // A null argument or failed allocation drops the entry silently; callers get no result to
    // test. The value must not point into the table itself, since growing may move the cells
    // before it is copied.
    if (name == nullptr || value == nullptr || !Grow())
        return;
    char* copy = String_Duplicate(name);
    if (copy == nullptr)
        return;
    RValue* cell = &s_constants.values[s_constants.count];
    // Cells past the count hold raw memory after a reallocation, so the cell gets a defined state
    // before the copy writes to it.
    RValue_InitUnset(cell);
    {
        GCContextScope context(nullptr);
        RValue_Copy(cell, value);
    }
    s_constants.names[s_constants.count] = copy;
    // The count rises last, so an entry becomes visible to lookups only when both its name and
    // value are in place.
    ++s_constants.count;
}

void Constant_AddNumber(const char* name, double value)
{
    const RValue number = RValue_MakeReal(value);
    Constant_Add(name, &number);
}

bool Constant_IsValidName(const char* text)
{
    if (text == nullptr || !(IsAsciiLetter(text[0]) || text[0] == '_'))
        return false;
    for (const char* p = text + 1; *p != 0; ++p) {
        if (!(IsAsciiLetter(*p) || IsAsciiDigit(*p) || *p == '_'))
            return false;
    }
    return true;
}

void String_TrimCopy(char** slot, const char* text)
{
    // The old text is freed before the new one is read, so the source must not lie inside it. If
    // the allocation below fails, the slot stays null.
    MM_FREE(*slot);
    *slot = nullptr;
    const char* begin = text;
    while (*begin != 0 && IsTrimmed(*begin))
        ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && IsTrimmed(end[-1]))
        --end;
    const size_t length = static_cast<size_t>(end - begin);
    char* copy = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (copy == nullptr)
        return;
    std::memcpy(copy, begin, length);
    copy[length] = 0;
    *slot = copy;
}

bool Constant_ParseValueText(const char* text, RValue* out)
{
    *out = RValue_MakeReal(0.0);
    if (text == nullptr)
        return false;
    const char* begin = text;
    while (IsBlank(*begin))
        ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && IsBlank(end[-1]))
        --end;
    if (begin == end)
        return false;

    // The first character decides: a text that opens with a quote is never tried as a number or
    // name, even when its closing quote is absent.
    if (*begin == '"' || *begin == '\'')
        return ParseQuoted(begin, end, out);

    double number = 0.0;
    const char* digits = begin;
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+')
        ++digits;
    // The sign is taken off first, so "-0x10" parses "10" as 16 and yields -16. Requiring more
    // than two characters leaves a bare "0x" to the later steps, which reject it.
    if (end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        if (!ParseHex(digits + 2, end, &number))
            return false;
        out->real = negative ? -number : number;
        return true;
    }
    if (end - digits > 1 && digits[0] == '$') {
        if (!ParseHex(digits + 1, end, &number))
            return false;
        out->real = negative ? -number : number;
        return true;
    }
    // Starts from the beginning rather than after the sign, because the decimal parser handles the
    // sign itself.
    if (ParseDecimal(begin, end, &number)) {
        out->real = number;
        return true;
    }

    // A name: true, false, an asset or a constant already defined.
    const size_t length = static_cast<size_t>(end - begin);
    char name[256];
    if (length >= sizeof(name))
        return false;
    std::memcpy(name, begin, length);
    name[length] = 0;
    if (!Constant_IsValidName(name))
        return false;
    if (std::strcmp(name, "true") == 0) {
        out->real = 1.0;
        return true;
    }
    // The result already holds 0, which is the value of false.
    if (std::strcmp(name, "false") == 0)
        return true;
    // A failed lookup leaves -1 in the result, so it is set back to 0 before failure is reported.
    if (Constant_ResolveName(name, out))
        return true;
    *out = RValue_MakeReal(0.0);
    return false;
}

bool Constant_AddFromText(const char* name, const char* valueText)
{
    // Must start as null, because the trimming routine frees whatever the slot holds.
    char* trimmed = nullptr;
    String_TrimCopy(&trimmed, name != nullptr ? name : "");
    if (trimmed == nullptr || !Constant_IsValidName(trimmed)) {
        char message[1024];
        std::snprintf(message, sizeof(message), "Constant name %s  is not valid.", trimmed != nullptr ? trimmed : "");
        ShowMessage(message);
        MM_FREE(trimmed);
        return false;
    }
    RValueTemp value;
    if (!Constant_ParseValueText(valueText, &value.cell))
        g_DebugConsole->Output("Constant %s: value \"%s\" is not a number, text or known name; it reads 0\n", trimmed,
                               valueText != nullptr ? valueText : "");
    // The table takes its own copy, so the temporary value and the trimmed name both end with this
    // call.
    Constant_Add(trimmed, &value.cell);
    MM_FREE(trimmed);
    return true;
}

bool Code_Constant_Prepare(int count, const char* const* names, const char* const* values)
{
    for (int i = 0; i < count && names != nullptr; ++i) {
        if (!Constant_AddFromText(names[i], values != nullptr ? values[i] : nullptr))
            return false;
    }
    return true;
}

bool Constant_RunPrepareStep(int count, const char* const* names, const char* const* values)
{
    g_VerboseConsole->Output("Code_Constant_Prepare() \n");
    if (Code_Constant_Prepare(count, names, values))
        return true;
    // When a name was invalid, its own message has already been shown, so this is the second one.
    ShowMessage(kConstantPrepareFailedText);
    return false;
}

bool Constant_ResolveName(const char* name, RValue* out)
{
    *out = RValue_MakeReal(-1.0);
    if (name == nullptr)
        return false;
    if (s_assetLookup != nullptr) {
        const int32_t index = s_assetLookup(name);
        // Index 0 is a valid asset; only negative answers fall through to the constants. An asset
        // therefore hides a constant of the same name.
        if (index >= 0) {
            out->real = index;
            return true;
        }
    }
    for (int32_t i = s_constants.count - 1; i >= 0; --i) {
        if (std::strcmp(s_constants.names[i], name) == 0) {
            GCContextScope context(nullptr);
            RValue_Copy(out, &s_constants.values[i]);
            return true;
        }
    }
    return false;
}

// Unlike Constant_ResolveName, this ignores case, does not ask the asset lookup and hands out the
// table's own cell rather than a copy.
const RValue* Constant_Find(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (int32_t i = s_constants.count - 1; i >= 0; --i) {
        if (EqualsIgnoringCase(s_constants.names[i], name))
            return &s_constants.values[i];
    }
    return nullptr;
}

int32_t Constant_GetCount() { return s_constants.count; }

const char* Constant_GetName(int32_t index)
{
    return (index >= 0 && index < s_constants.count) ? s_constants.names[index] : nullptr;
}

const RValue* Constant_GetValue(int32_t index)
{
    return (index >= 0 && index < s_constants.count) ? &s_constants.values[index] : nullptr;
}

void Constant_FreeAll()
{
    if (s_constants.names == nullptr)
        return;
    for (int32_t i = 0; i < s_constants.count; ++i) {
        MM_FREE(s_constants.names[i]);
        RValue_Free(&s_constants.values[i]);
        s_constants.values[i] = RValue_MakeUndefined();
    }
    MM_FREE(s_constants.names);
    MM_FREE(s_constants.values);
    // Back to null arrays and zero counts, so a second call returns at the top and the next
    // addition allocates from scratch.
    s_constants = ConstantTable{};
}

void Constant_ForEachGlobalProperty(ConstantVisitFn visit, void* context)
{
    // The visitor receives the table's own name and cell, so it must copy what it wants to keep
    // beyond the table's next growth or release.
    for (int32_t i = 0; i < s_constants.count; ++i) {
        if (std::strcmp(s_constants.names[i], "global") != 0)
            visit(s_constants.names[i], &s_constants.values[i], context);
    }
}

void Constant_SetAssetLookup(ConstantAssetLookupFn lookup) { s_assetLookup = lookup; }

void Constant_SetMessageHandler(ConstantMessageFn show) { s_showMessage = show; }
