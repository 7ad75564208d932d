#pragma once
// The script value: one 16-byte tagged cell that every script, built-in, variable, property,
// array element and VM stack slot holds.
//
// Ownership: strings are shared by reference count and freed at the last release; arrays are
// counted too, but the count only steers copy-on-write and arrays are freed by the collector
// alone; objects carry no count and live until the collector finds them unreachable, which is
// why every store of an array or object reference goes through the write barrier.

#include <cstdint>

#include "Base/Common.h"

struct StringRecord;
struct RefDynamicArrayOfRValue;
class ZVObjectBase;

// Base of the objects a kind-ptr value can own (flag PROPERTY_OWNED_POINTER): releasing such a
// value deletes the pointee through this virtual destructor.
class RValueOwnedObject
{
public:
    virtual ~RValueOwnedObject() = default;
};

enum RValueKind : uint32_t
{
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t kRValueKindMask = 0x00FFFFFF;

// Flags word of a cell that is a property.
enum PropertyFlags : uint32_t
{
    PROPERTY_ENUMERABLE = 1,
    PROPERTY_CONFIGURABLE = 2,
    PROPERTY_WRITABLE = 4,
    PROPERTY_OWNED_POINTER = 8, // a kind-ptr payload is deleted when the value is released
};

// The index marker passed when an access has no array index.
constexpr int32_t kNoArrayIndex = static_cast<int32_t>(0x80000000u);

struct RValue
{
    union
    {
        double real;
        int32_t v32;
        int64_t v64;
        void* ptr;
        StringRecord* str;
        RefDynamicArrayOfRValue* arr;
        ZVObjectBase* obj;
    };
    uint32_t flags;
    uint32_t kind; // low 24 bits: RValueKind; the high 8 bits travel with the word

    RValueKind Kind() const { return static_cast<RValueKind>(kind & kRValueKindMask); }

    // The assignment of compiled scripts: safe when the source lives inside what the
    // destination releases, and when the destination is the source.
    RValue& Assign(const RValue& source);

    // Compound operators of compiled scripts; each returns *this.
    RValue& AddAssign(const RValue& operand);
    RValue& SubAssign(const RValue& operand);
    RValue& MulAssign(const RValue& operand);
    RValue& DivAssign(const RValue& operand);
    RValue& AddAssignReal(double operand);
    RValue& AddAssignInt(int32_t operand);
};

static_assert(sizeof(RValue) == 16, "a script value is exactly 16 bytes");
static_assert(alignof(RValue) == 8);

// Kinds 1 (string), 2 (array) and 6 (struct) hold references: bit (kind mod 32) of 0x46.
inline bool RValue_IsReferenceKind(uint32_t kindWord)
{
    return ((0x46u >> ((kindWord & kRValueKindMask) & 31)) & 1u) != 0;
}

// The shared text of string values: a NUL-terminated UTF-8 copy (may be null), made in one
// block with the record, the number of holders, and the byte length without the NUL. The character count is counted
// once, on first use, and kept: a record's text never changes while more than one value holds
// it (the one exception, Append, runs only when the record has a single owner left).
struct StringRecord
{
    char* text = nullptr;
    int32_t refCount = 0;
    uint32_t length = 0;
    int32_t characters = -1; // -1 until counted
    uint32_t capacity = 0;   // bytes the text block holds (0: exactly length + 1, or a fixed text)
    // The variable id the text names, kept by the lookups by name: valid while the name tables
    // are at generation `nameGeneration` (0: nothing kept). Append forgets it.
    int32_t nameId = -1;
    uint32_t nameGeneration = 0;

    // Makes a record holding a heap copy of `text` (null stays null), count 1.
    static StringRecord* Create(const char* text);
    // Makes a record with an uninitialised buffer of length + 1 bytes, count 1; the caller
    // writes the bytes and the NUL.
    static StringRecord* CreateWithLength(uint32_t length);
    // Drops one holder (atomically); the last frees the text and the record under the
    // object-model lock.
    static void Release(StringRecord* record);
    // The shared record of a one-byte text (c below 0x80, 0 for the empty text): made once,
    // never freed; the caller receives one count.
    static StringRecord* OfAsciiChar(unsigned char c);

    // The number of characters of the text, counted the first time.
    int32_t Characters()
    {
        if (characters < 0)
            characters = CountCharacters();
        return characters;
    }
    // Every character is one byte: character k starts at byte k.
    bool IsSingleByte() { return Characters() == static_cast<int32_t>(length); }
    // Appends `bytes` in place, growing the block geometrically; only for a record that no
    // other value can observe changing. False (nothing changed) when memory runs out.
    bool Append(const char* bytes, uint32_t count, int32_t appendedCharacters);

private:
    int32_t CountCharacters() const;
};

RValue* RValue_InitUnset(RValue* cell);
// Releases the payload by kind; the kind word is left as it is (the caller stores a new kind).
void RValue_Free(RValue* cell);
// Takes a new reference of a reference-kind source's payload into dest (kind and flags already set).
void RValue_CopyReference(RValue* dest, const RValue* source);
// Overwrites dest with a copy of source.
void RValue_Copy(RValue* dest, const RValue* source);
// Makes the cell a new string holding a copy of text (released first; flags become 0).
void RValue_SetString(RValue* cell, const char* text);
// The same for a cell whose contents are garbage: nothing is released, the flags word untouched.
RValue* RValue_InitString(RValue* cell, const char* text);
// The record's text, or null when the value is not a string or has no text.
const char* RValue_GetStringText(const RValue* value);
// "number", "string", "array", "ptr", ... "unknown".
const char* RValue_KindName(const RValue* value);

// Plain values, for code that builds cells.
inline RValue RValue_MakeReal(double x)
{
    RValue v;
    v.real = x;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue RValue_MakeBool(bool b)
{
    RValue v;
    v.real = b ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue RValue_MakeInt32(int32_t n)
{
    RValue v;
    v.v64 = 0;
    v.v32 = n;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
}
inline RValue RValue_MakeInt64(int64_t n)
{
    RValue v;
    v.v64 = n;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}
inline RValue RValue_MakeUndefined()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}
inline RValue RValue_MakePtr(void* p)
{
    RValue v;
    v.ptr = p;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return v;
}

// A temporary cell that starts unset and is released when the scope ends.
struct RValueTemp
{
    RValue cell;
    RValueTemp() { RValue_InitUnset(&cell); }
    ~RValueTemp() { RValue_Free(&cell); }
    RValueTemp(const RValueTemp&) = delete;
    RValueTemp& operator=(const RValueTemp&) = delete;
};

// Heap text helpers (memory manager blocks; the caller owns the result).
char* String_DuplicateWithLength(const char* text, uint32_t* outLength);
char* String_Concat(const char* a, const char* b);

// The object-model lock: separate from the memory manager's own lock of the same name.
void ObjectModel_CreateMutex();
void ObjectModel_Lock();
void ObjectModel_Unlock();
