#include "Code/RValue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "Base/UTF8_Text.h"
#include "Code/Array.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

CMutex* s_objectModelLock = nullptr;
std::once_flag s_objectModelLockMade;

// Made once, by whichever thread first needs it: two threads releasing their first strings at
// the same moment must share one lock.
CMutex& ObjectModelMutex()
{
    std::call_once(s_objectModelLockMade, [] { s_objectModelLock = new CMutex("MemoryManagerMutex"); });
    return *s_objectModelLock;
}

} // namespace

void ObjectModel_CreateMutex() { ObjectModelMutex(); }

void ObjectModel_Lock() { ObjectModelMutex().Lock(); }
void ObjectModel_Unlock() { ObjectModelMutex().Unlock(); }

char* String_DuplicateWithLength(const char* text, uint32_t* outLength)
{
    *outLength = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return String_Duplicate(text);
}

char* String_Concat(const char* a, const char* b)
{
    if (a == nullptr)
        return String_Duplicate(b);
    if (b == nullptr)
        return String_Duplicate(a);
    const size_t lengthA = std::strlen(a);
    const size_t lengthB = std::strlen(b);
    auto* joined = static_cast<char*>(MM_ALLOC(lengthA + lengthB + 1, false));
    if (joined == nullptr)
        return nullptr;
    std::memcpy(joined, a, lengthA);
    std::memcpy(joined + lengthA, b, lengthB + 1);
    return joined;
}

namespace {

// A record and its text are one block: the text follows the record. A text that outgrows the
// block moves to a block of its own (Append).
char* InlineText(StringRecord* record) { return reinterpret_cast<char*>(record + 1); }

StringRecord* NewRecord(size_t textBytes)
{
    void* block = ::operator new(sizeof(StringRecord) + textBytes, std::nothrow);
    if (block == nullptr)
        return nullptr;
    auto* record = new (block) StringRecord{};
    record->text = InlineText(record);
    record->refCount = 1;
    return record;
}

} // namespace

StringRecord* StringRecord::Create(const char* text)
{
    if (text == nullptr) {
        StringRecord* record = NewRecord(0);
        if (record != nullptr)
            record->text = nullptr;
        return record;
    }
    const size_t length = std::strlen(text);
    if (length >= UINT32_MAX)
        return nullptr;
    StringRecord* record = NewRecord(length + 1);
    if (record == nullptr)
        return nullptr;
    std::memcpy(record->text, text, length + 1);
    record->length = static_cast<uint32_t>(length);
    return record;
}

StringRecord* StringRecord::CreateWithLength(uint32_t length)
{
    StringRecord* record = NewRecord(static_cast<size_t>(length) + 1);
    if (record == nullptr)
        return nullptr;
    record->length = length;
    return record;
}

int32_t StringRecord::CountCharacters() const { return UTF8_Length(text); }

bool StringRecord::Append(const char* bytes, uint32_t count, int32_t appendedCharacters)
{
    if (count == 0)
        return true;
    nameGeneration = 0; // another text: the name kept for it goes
    const uint64_t need = uint64_t{length} + count + 1;
    if (need > UINT32_MAX / 2)
        return false;
    const uint32_t held = capacity != 0 ? capacity : length + 1;
    if (text == nullptr || need > held) {
        const uint64_t grown = std::max<uint64_t>(need, uint64_t{held} + held / 2 + 16);
        char* block;
        if (text != nullptr && text != InlineText(this)) {
            block = static_cast<char*>(MM_REALLOC(text, static_cast<size_t>(grown)));
        } else {
            block = static_cast<char*>(MM_ALLOC(static_cast<size_t>(grown), false));
            if (block != nullptr && text != nullptr)
                std::memcpy(block, text, length + 1);
        }
        if (block == nullptr)
            return false;
        text = block;
        capacity = static_cast<uint32_t>(grown);
    }
    // The count is kept where the join cannot merge a character cut short by the old end with
    // the bytes after it: a text of one-byte characters whose last byte is below 0x80 (in such
    // a text only a cut-short last character can have a higher lead byte).
    const bool whole = characters >= 0 && characters == static_cast<int32_t>(length) &&
                       (length == 0 || static_cast<unsigned char>(text[length - 1]) < 0x80);
    std::memcpy(text + length, bytes, count);
    length += count;
    text[length] = 0;
    characters = whole && appendedCharacters >= 0 ? characters + appendedCharacters : -1;
    return true;
}

StringRecord* StringRecord::OfAsciiChar(unsigned char c)
{
    struct Table
    {
        char texts[128][2];
        StringRecord records[128];
        Table()
        {
            for (int k = 0; k < 128; ++k) {
                texts[k][0] = static_cast<char>(k);
                texts[k][1] = 0;
                records[k].text = texts[k];
                records[k].refCount = 1; // the table's own, never given back
                records[k].length = k != 0 ? 1 : 0;
                records[k].characters = k != 0 ? 1 : 0;
            }
        }
    };
    static Table table;
    StringRecord* record = &table.records[c & 0x7F];
    ++record->refCount;
    return record;
}

void StringRecord::Release(StringRecord* record)
{
    if (record == nullptr)
        return;
    // A holder other than the last only counts down, atomically, so that releases on two
    // threads never lose one; the last frees the record under the object-model lock.
    if (std::atomic_ref<int32_t>(record->refCount).fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    CMutexLock lock(ObjectModelMutex());
    if (record->text != InlineText(record))
        MM_FREE(record->text);
    record->text = nullptr;
    record->length = 0;
    record->~StringRecord();
    ::operator delete(record);
}

RValue* RValue_InitUnset(RValue* cell)
{
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNSET;
    return cell;
}

void RValue_Free(RValue* cell)
{
    switch (cell->Kind()) {
    case VALUE_STRING:
        if (cell->str != nullptr)
            StringRecord::Release(cell->str);
        cell->str = nullptr;
        break;
    case VALUE_ARRAY:
        if (cell->arr != nullptr) {
            Array_Release(cell->arr);
            Array_ClaimOwner(cell->arr);
        }
        break;
    case VALUE_PTR:
        if ((cell->flags & PROPERTY_OWNED_POINTER) != 0 && cell->ptr != nullptr)
            delete static_cast<RValueOwnedObject*>(cell->ptr);
        break;
    default: break;
    }
}

void RValue_CopyReference(RValue* dest, const RValue* source)
{
    switch (source->Kind()) {
    case VALUE_STRING:
        dest->str = source->str;
        if (dest->str != nullptr)
            ++dest->str->refCount;
        break;
    case VALUE_ARRAY:
        dest->arr = source->arr;
        if (dest->arr != nullptr) {
            Array_AddRef(dest->arr);
            Array_ClaimOwner(dest->arr);
            GC_WriteBarrier(GC_TopContext(), dest->arr);
        }
        break;
    case VALUE_OBJECT:
        dest->obj = source->obj;
        if (dest->obj != nullptr)
            GC_WriteBarrier(GC_TopContext(), dest->obj);
        break;
    default: dest->v64 = source->v64; break;
    }
}

namespace {

// A copy of an owned pointer only borrows it: one holder deletes the pointee, never two.
inline uint32_t CopiedFlags(const RValue* source)
{
    return source->Kind() == VALUE_PTR ? source->flags & ~static_cast<uint32_t>(PROPERTY_OWNED_POINTER) : source->flags;
}

} // namespace

void RValue_Copy(RValue* dest, const RValue* source)
{
    if (dest == source)
        return;
    if (RValue_IsReferenceKind(dest->kind))
        RValue_Free(dest);
    dest->kind = source->kind;
    dest->flags = CopiedFlags(source);
    if (RValue_IsReferenceKind(source->kind))
        RValue_CopyReference(dest, source);
    else
        dest->v64 = source->v64;
}

RValue& RValue::Assign(const RValue& source)
{
    if (this == &source)
        return *this;
    // Take the new reference before releasing the old contents: the source may live inside
    // what this cell releases, and may share its string or array.
    RValue taken;
    taken.kind = source.kind;
    taken.flags = CopiedFlags(&source);
    if (RValue_IsReferenceKind(source.kind))
        RValue_CopyReference(&taken, &source);
    else
        taken.v64 = source.v64;
    RValue_Free(this);
    *this = taken;
    return *this;
}

void RValue_SetString(RValue* cell, const char* text)
{
    if (RValue_IsReferenceKind(cell->kind))
        RValue_Free(cell);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    cell->str = StringRecord::Create(text);
    cell->kind = VALUE_STRING;
}

RValue* RValue_InitString(RValue* cell, const char* text)
{
    cell->v64 = 0;
    cell->str = StringRecord::Create(text);
    cell->kind = VALUE_STRING;
    return cell;
}

const char* RValue_GetStringText(const RValue* value)
{
    if (value->Kind() != VALUE_STRING || value->str == nullptr)
        return nullptr;
    return value->str->text;
}

const char* RValue_KindName(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
        return value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF ? "method" : "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
    }
}
