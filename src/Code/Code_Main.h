#pragma once
// Conversions of script values: the typed argument readers of built-in functions, the
// stricter conversions of engine code, the parsers of numbers and booleans from text, the
// text form of every value, and the text buffers behind it (text cursors, TextBuilder and the
// scratch text area).
//
// Every error goes through Runtime_ReportError; while errors are only captured the reader or
// conversion continues with its default result (0, false, 0.0, -1 or the empty text).

#include <cstddef>
#include <cstdint>

#include "Code/RValue.h"

class ZVObjectBase;

// The running built-in: points at the first field of its table entry, the built-in's script
// name (held inline), so that g_CurrentBuiltinName is that name. The built-in call paths set it
// around every call; null while no built-in runs (messages then name "<unknown>").
extern const char* g_CurrentBuiltinName;
// The name the argument readers put first in their messages.
const char* Builtin_CurrentName();
// Reports "incorrect number of arguments to <built-in>" as a run-time error.
[[gnu::noinline, gnu::cold]] void Builtin_ReportArgumentCount();
// A built-in reads the arguments it needs; a call with fewer would read past the argument array,
// so it is refused with a run-time error before anything is read.
inline bool Builtin_HasArguments(int32_t argc, int32_t needed)
{
    if (argc >= needed)
        return true;
    Builtin_ReportArgumentCount();
    return false;
}

// ---- Argument readers: (argument array, index) -------------------------------------------------

bool Arg_ToBool(const RValue* args, int index);
double Arg_ToReal(const RValue* args, int index);
float Arg_ToFloat(const RValue* args, int index);
int32_t Arg_ToInt32(const RValue* args, int index);
uint32_t Arg_ToUInt32(const RValue* args, int index);
int64_t Arg_ToInt64(const RValue* args, int index);
int32_t Arg_ToIntOrPointer(const RValue* args, int index);
// A string's own text, or the text form of a number, struct, int32, int64 or bool in the
// scratch text area (valid until its next reset). Never null.
const char* Arg_ToString(const RValue* args, int index);

// ---- Value conversions of engine code -----------------------------------------------------------

bool RValue_ToBool(const RValue* value);
int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
double RValue_ToReal(const RValue* value);
// A pointer-sized integer: the whole 64-bit payload of pointers and structs.
intptr_t RValue_ToPtr(const RValue* value);

// ---- Parsers of text ---------------------------------------------------------------------------

// A number (true when greater than 0.5) or "true"/"false" in any case; false when not parsed
// (value untouched).
bool String_ToBool(const char* text, bool* value);
bool String_ToBoolChecked(const char* text, bool report, bool* failed);
double String_ToRealChecked(const char* text, bool report, bool* failed);
int64_t String_ToInt64Checked(const char* text, bool report, bool* failed);
// The virtual machine's conversion of a string on its stack: stores the number in *slot and
// answers true, or reports "unable to convert string \"%s\" to float" and answers false (the
// caller leaves the running code through its error path).
bool VM_StringToReal(const char* text, RValue* slot);

// ---- Text building -----------------------------------------------------------------------------

// A growable text reached through (cursor, buffer, capacity): the cursor always points at the
// terminating NUL inside the buffer (a memory manager block owned by the caller).
void TextCursor_Append(char** cursor, char** buffer, size_t* capacity, const char* text);
// Appends the text form of a value at the cursor, growing the buffer.
void RValue_AppendAsText(char** cursor, char** buffer, size_t* capacity, const RValue* value);

// Prints a struct through its "toString": answers true and stores the call's result in *out
// (a fresh cell the caller releases) when the struct has a callable "toString". Installed by the
// variable-access and method-call layers; while none is installed a struct prints nothing.
using StructToStringFn = bool (*)(ZVObjectBase* object, RValue* out);
extern StructToStringFn g_StructToString;

// The running counter of the text form's print stamps.
uint32_t TextForm_PrintCounter();

struct TextBuilder
{
    char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;

    // Makes room for n more bytes; returns data + length.
    char* Reserve(size_t n);
    // Appends a NUL-terminated text (null is ignored).
    void Append(const char* text);
    // Appends the text form of a value; undefined raises "unable to add undefined to a string".
    TextBuilder& AppendValue(const RValue* value);
    void Free();
};

// Frees a builder when a scope ends, also when an error leaves it.
class TextBuilderScope
{
public:
    explicit TextBuilderScope(TextBuilder& builder) : m_builder(builder) {}
    ~TextBuilderScope() { m_builder.Free(); }
    TextBuilderScope(const TextBuilderScope&) = delete;
    TextBuilderScope& operator=(const TextBuilderScope&) = delete;

private:
    TextBuilder& m_builder;
};

// The scratch text area. Blocks handed out stay where they are until the next reset: growing
// the area chains a new block instead of moving the old ones.
char* ScratchText_Alloc(size_t n);
void ScratchText_Reset();
// Where the area stands now; ScratchText_ReleaseTo gives back everything handed out after it
// (and nothing before), so code run inside a built-in call can leave the caller's texts alone.
struct ScratchMark
{
    const void* block;
    size_t used;
};
ScratchMark ScratchText_Mark();
void ScratchText_ReleaseTo(ScratchMark mark);
// The bytes the area holds now, over all its blocks.
size_t ScratchText_Capacity();
// A copy of text in the scratch area.
const char* ScratchText_Copy(const char* text, size_t length);

// Makes *target a new string: the text of *source repeated RValue_ToInt32(*target) times.
void String_RepeatInto(RValue* target, const RValue* source);
// C99 snprintf: always terminated and cut to size; the length the whole text needs, or -1.
int String_Snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The integer's text in radix 2..36, lower-case digits, as the C library's _itoa writes it: a
// '-' for negatives in radix 10, the 32-bit two's complement pattern in every other radix.
// buffer holds at least 34 bytes; a radix outside 2..36 gives the empty text.
char* Int_ToText(int32_t value, char* buffer, int radix);

bool Real_IsInfinity(double x);
bool Real_IsNaN(double x);
