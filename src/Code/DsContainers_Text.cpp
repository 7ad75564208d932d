// The text form of the ds containers: values, then each container kind. See
// DsContainers.h.

#include "Base/Common.h"
#include "Code/DsContainers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue_Compare.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"
#include "Code/DsContainers_Internal.h"

using namespace ds_detail;

// ---- Text form: values --------------------------------------------------------------------------

namespace {

struct WriteState
{
    std::vector<const RefDynamicArrayOfRValue*> path; // the arrays being written, outermost first
};

void WriteValue(CByteStream* stream, const RValue* value, WriteState& state)
{
    RValueKind kind = value->Kind();
    if (kind == VALUE_ARRAY && value->arr != nullptr) {
        // An array inside itself, or nested beyond what a reader takes, is written as undefined.
        const bool cycle = std::find(state.path.begin(), state.path.end(), value->arr) != state.path.end();
        if (cycle || static_cast<int>(state.path.size()) >= kValueSaveMaxDepth)
            kind = VALUE_UNDEFINED;
    }
    stream->WriteInt32(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: stream->WriteDouble(value->real); break;
    case VALUE_STRING: stream->WriteString(RValue_GetStringText(value)); break;
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* array = value->arr;
        const int32_t length = array != nullptr ? array->length : 0;
        stream->WriteInt32(length);
        if (array != nullptr) {
            state.path.push_back(array);
            for (int32_t i = 0; i < length; ++i)
                WriteValue(stream, &array->elements[i], state);
            state.path.pop_back();
        }
        break;
    }
    case VALUE_PTR: stream->WriteInt64(static_cast<int64_t>(reinterpret_cast<intptr_t>(value->ptr))); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: stream->WriteInt32(value->v32); break;
    case VALUE_INT64: stream->WriteInt64(value->v64); break;
    default:
        g_DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(value->kind));
        break;
    }
}

inline int64_t Remaining(const CByteStream* stream)
{
    return static_cast<int64_t>(stream->GetSize()) - stream->GetPosition();
}

// A count read from the stream is plausible when each item can take at least one byte of what
// remains (items past the end read as zeros; a count beyond that is corruption).
inline bool PlausibleCount(const CByteStream* stream, int64_t count)
{
    return count >= 0 && count <= std::max<int64_t>(Remaining(stream), 0);
}

bool ReadValueAt(RValue* out, CByteStream* stream, int32_t form, int depth);

// A new array of `length` undefined elements held by *holder; false (nothing held) when it
// cannot be sized.
RefDynamicArrayOfRValue* NewHeldArray(RValue* holder, int64_t length)
{
    RefDynamicArrayOfRValue* array = Array_New();
    holder->arr = array;
    holder->flags = 0;
    holder->kind = VALUE_ARRAY;
    if (length > 0 && !Array_Resize(array, static_cast<int32_t>(length))) {
        RValue_Free(holder);
        return nullptr;
    }
    return array;
}

void SetText(RValue* out, char* text)
{
    RValue_InitString(out, text != nullptr ? text : "");
    out->flags = 0;
    MM_FREE(text);
}

// An array of `length` values of the form; false (out undefined) when malformed.
bool ReadArray(RValue* out, CByteStream* stream, int32_t form, int depth, int64_t length)
{
    if (!PlausibleCount(stream, length) || depth >= kValueSaveMaxDepth)
        return false;
    RValue holder;
    RefDynamicArrayOfRValue* array = NewHeldArray(&holder, length);
    if (array == nullptr)
        return false;
    GCContextScope context(array);
    for (int32_t i = 0; i < static_cast<int32_t>(length); ++i) {
        RValue element = RValue_MakeUndefined();
        if (!ReadValueAt(&element, stream, form, depth + 1)) {
            RValue_Free(&element);
            RValue_Free(&holder);
            return false;
        }
        array->elements[i] = element; // the reference moves in; the array is its container
        if (IsCollectedKind(&element))
            GC_WriteBarrier(array, element.obj);
    }
    *out = holder;
    return true;
}

// An array of `rows` rows, each an i32 length and that many values.
bool ReadRows(RValue* out, CByteStream* stream, int32_t form, int depth, int64_t rows)
{
    if (!PlausibleCount(stream, rows) || depth + 1 >= kValueSaveMaxDepth)
        return false;
    RValue holder;
    RefDynamicArrayOfRValue* array = NewHeldArray(&holder, rows);
    if (array == nullptr)
        return false;
    GCContextScope context(array);
    for (int32_t r = 0; r < static_cast<int32_t>(rows); ++r) {
        RValue row = RValue_MakeUndefined();
        if (!ReadArray(&row, stream, form, depth + 1, stream->ReadInt32())) {
            RValue_Free(&holder);
            return false;
        }
        array->elements[r] = row;
        GC_WriteBarrier(array, row.obj);
    }
    *out = holder;
    return true;
}

bool ReadValueAt(RValue* out, CByteStream* stream, int32_t form, int depth)
{
    *out = RValue_MakeUndefined();
    const int32_t kind = stream->ReadInt32();
    if (form == DS_FORM_LEGACY) {
        const double number = stream->ReadDouble();
        char* text = nullptr;
        stream->ReadString(&text);
        if (kind == VALUE_REAL) {
            MM_FREE(text);
            *out = RValue_MakeReal(number);
        } else {
            SetText(out, text);
        }
        return true;
    }
    if (form == DS_FORM_V1) {
        switch (kind) {
        case VALUE_REAL: *out = RValue_MakeReal(stream->ReadDouble()); return true;
        case VALUE_STRING: {
            char* text = nullptr;
            stream->ReadString(&text);
            SetText(out, text);
            return true;
        }
        case VALUE_ARRAY: return ReadRows(out, stream, form, depth, stream->ReadInt32());
        // Other kinds carry no payload: the kind stays with a zero payload where that is a
        // usable value; kinds whose zero payload would be a dangling object become undefined.
        case VALUE_PTR:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_NULL:
        case VALUE_BOOL:
            out->v64 = 0;
            out->kind = static_cast<uint32_t>(kind);
            return true;
        default: return true;
        }
    }
    switch (kind) {
    case VALUE_REAL: *out = RValue_MakeReal(stream->ReadDouble()); return true;
    case VALUE_BOOL: {
        const double x = stream->ReadDouble();
        *out = RValue_MakeReal(x);
        out->kind = VALUE_BOOL;
        return true;
    }
    case VALUE_STRING: {
        char* text = nullptr;
        stream->ReadString(&text);
        SetText(out, text);
        return true;
    }
    case VALUE_ARRAY: {
        const int32_t first = stream->ReadInt32();
        if (form == DS_FORM_V3)
            return ReadArray(out, stream, form, depth, first);
        if (first == 1)
            return ReadArray(out, stream, form, depth, stream->ReadInt32());
        return ReadRows(out, stream, form, depth, first);
    }
    case VALUE_PTR:
        *out = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(stream->ReadInt64())));
        return true;
    case VALUE_UNDEFINED: return true;
    case VALUE_INT32: *out = RValue_MakeInt32(stream->ReadInt32()); return true;
    case VALUE_INT64: *out = RValue_MakeInt64(stream->ReadInt64()); return true;
    default: g_DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind); return true;
    }
}

// Reads `count` values into `out`; false (everything read released) when malformed.
bool ReadValues(std::vector<RValue>& out, CByteStream* stream, int32_t form, int64_t count)
{
    if (!PlausibleCount(stream, count))
        return false;
    out.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        RValue v;
        if (!ReadValueAt(&v, stream, form, 0)) {
            for (RValue& done : out)
                RValue_Free(&done);
            out.clear();
            return false;
        }
        out.push_back(v);
    }
    return true;
}

void FreeValues(std::vector<RValue>& values)
{
    for (RValue& v : values)
        RValue_Free(&v);
    values.clear();
}

// A container's text: the header, then the body's numbers and values in the order written.
class TextWriter
{
public:
    explicit TextWriter(int32_t header) { m_stream.WriteInt32(header); }
    void Number(int32_t number) { m_stream.WriteInt32(number); }
    void Value(const RValue* value) { WriteValue(&m_stream, value, m_state); }
    void Values(const RValue* values, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            Value(&values[i]);
    }
    // The hexadecimal text (memory-manager block owned by the caller).
    char* Finish()
    {
        char* text = nullptr;
        m_stream.ToHex(&text);
        return text;
    }

private:
    CByteStream m_stream;
    WriteState m_state;
};

// Converts the text and checks the header: kind base + 1..3. The value form through *form.
bool OpenText(CByteStream& stream, const char* text, int32_t base, bool legacy, int32_t* form)
{
    if (text == nullptr)
        return false;
    stream.FromHex(text);
    const int32_t header = stream.ReadInt32();
    if (header < base + 1 || header > base + 3)
        return false;
    *form = legacy ? DS_FORM_LEGACY : header - base;
    return true;
}

// Moves read values into a zero-filled block of exactly their number of slots.
RValue* TakeValues(std::vector<RValue>& values)
{
    if (values.empty())
        return nullptr;
    auto* block = static_cast<RValue*>(MM_ALLOC(values.size() * sizeof(RValue), false));
    if (block == nullptr) {
        FreeValues(values);
        return nullptr;
    }
    std::memcpy(static_cast<void*>(block), values.data(), values.size() * sizeof(RValue));
    values.clear();
    return block;
}

// A container filled by a read gets a proxy when a read value needs one; its references pass
// the barrier under it.
void AdoptValues(DS_GCProxy*& proxy, int32_t kind, void* container, const RValue* values, int64_t count)
{
    bool collected = false;
    for (int64_t i = 0; i < count && !collected; ++i)
        collected = IsCollectedKind(&values[i]);
    if (!collected)
        return;
    if (proxy == nullptr)
        proxy = new DS_GCProxy(kind, container);
    for (int64_t i = 0; i < count; ++i)
        if (IsCollectedKind(&values[i]))
            GC_WriteBarrier(proxy, values[i].obj);
}

} // namespace

void DS_WriteValue(CByteStream* stream, const RValue* value)
{
    WriteState state;
    WriteValue(stream, value, state);
}

bool DS_ReadValue(RValue* out, CByteStream* stream, int32_t form)
{
    if (ReadValueAt(out, stream, form, 0))
        return true;
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    return false;
}

// ---- Text form: containers ----------------------------------------------------------------------

namespace {

// The text of a list or stack: header base + 3, the count and the elements.
template <typename Counted>
char* WriteCountedText(const Counted& source, int32_t base)
{
    TextWriter writer(base + 3);
    writer.Number(source.m_count);
    writer.Values(source.m_values, source.m_count);
    return writer.Finish();
}

// Rebuilds a list or stack from its text: the target is cleared (its own way) and takes the
// read elements in storage of exactly their number. Malformed text is reported as `what` and
// leaves the target as it was.
template <typename Counted>
bool ReadCountedText(Counted& target, const char* text, bool legacy, int32_t base, int32_t kind, const char* what)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, base, legacy, &form))
        return false;
    std::vector<RValue> values;
    if (!ReadValues(values, &stream, form, stream.ReadInt32())) {
        ReportMalformed(what, "bad count or value");
        return false;
    }
    target.Clear();
    for (int32_t i = 0; i < target.m_capacity; ++i) // storage a clear keeps
        RValue_Free(&target.m_values[i]);
    MM_FREE(target.m_values);
    const int32_t count = static_cast<int32_t>(values.size());
    target.m_values = TakeValues(values);
    target.m_count = target.m_capacity = target.m_values != nullptr ? count : 0;
    AdoptValues(target.m_proxy, kind, &target, target.m_values, target.m_count);
    return true;
}

} // namespace

char* CDS_List::WriteText() const { return WriteCountedText(*this, 300); }

bool CDS_List::ReadText(const char* text, bool legacy)
{
    return ReadCountedText(*this, text, legacy, 300, DS_KIND_LIST, "ds_list_read");
}

char* CDS_Stack::WriteText() const { return WriteCountedText(*this, 100); }

bool CDS_Stack::ReadText(const char* text, bool legacy)
{
    return ReadCountedText(*this, text, legacy, 100, DS_KIND_STACK, "ds_stack_read");
}

char* CDS_Queue::WriteText() const
{
    TextWriter writer(203);
    writer.Number(m_end);
    writer.Number(m_start);
    writer.Number(m_capacity);
    writer.Values(m_values, m_capacity);
    return writer.Finish();
}

bool CDS_Queue::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 200, legacy, &form))
        return false;
    const int32_t end = stream.ReadInt32();
    const int32_t start = stream.ReadInt32();
    const int32_t capacity = stream.ReadInt32();
    // Live elements must lie inside the storage, or head and tail would read outside it.
    if (!(start >= 0 && start <= end && end <= capacity)) {
        ReportMalformed("ds_queue_read", "start, end and capacity disagree");
        return false;
    }
    std::vector<RValue> values;
    if (!ReadValues(values, &stream, form, capacity)) {
        ReportMalformed("ds_queue_read", "bad count or value");
        return false;
    }
    Clear();
    MM_FREE(m_values);
    m_values = TakeValues(values);
    m_capacity = m_storageCapacity = m_values != nullptr ? capacity : 0;
    m_end = m_values != nullptr ? end : 0;
    m_start = m_values != nullptr ? start : 0;
    AdoptValues(m_proxy, DS_KIND_QUEUE, this, m_values, m_capacity);
    return true;
}

char* CDS_Priority::WriteText() const
{
    TextWriter writer(503);
    writer.Number(m_count);
    writer.Values(m_priorities, m_count);
    writer.Values(m_values, m_count);
    return writer.Finish();
}

bool CDS_Priority::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 500, legacy, &form))
        return false;
    const int32_t count = stream.ReadInt32();
    std::vector<RValue> priorities, values;
    if (!ReadValues(priorities, &stream, form, count) || !ReadValues(values, &stream, form, count)) {
        FreeValues(priorities);
        ReportMalformed("ds_priority_read", "bad count or value");
        return false;
    }
    Clear();
    m_priorities = TakeValues(priorities);
    m_values = TakeValues(values);
    if (count > 0 && (m_priorities == nullptr || m_values == nullptr)) {
        Clear();
        return false;
    }
    m_count = m_valueCapacity = m_priorityCapacity = count;
    AdoptValues(m_proxy, DS_KIND_PRIORITY, this, m_values, m_count);
    AdoptValues(m_proxy, DS_KIND_PRIORITY, this, m_priorities, m_count);
    return true;
}

char* DS_Grid::WriteText() const
{
    TextWriter writer(603);
    writer.Number(m_width);
    writer.Number(m_height);
    if (m_cells != nullptr)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
                writer.Value(Cell(x, y));
    return writer.Finish();
}

bool DS_Grid::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 600, legacy, &form))
        return false;
    const int32_t width = stream.ReadInt32();
    const int32_t height = stream.ReadInt32();
    // Both sides must be positive, and the text must hold a value for every cell (ReadValues
    // refuses a count the remaining text cannot hold); otherwise the grid is left as it was.
    const int64_t cells = static_cast<int64_t>(width) * height;
    std::vector<RValue> values;
    if (width <= 0 || height <= 0 || !ReadValues(values, &stream, form, cells)) {
        ReportMalformed("ds_grid_read", "bad size or value");
        return false;
    }
    Resize(width, height);
    if (CellCount() != cells) {
        FreeValues(values);
        return false;
    }
    size_t next = 0;
    for (int32_t x = 0; x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            *Cell(x, y) = values[next++]; // the cells were zero: the references move in
    AdoptValues(m_proxy, DS_KIND_GRID, this, m_cells, cells);
    return true;
}

char* DS_Map::WriteText() const
{
    TextWriter writer(403);
    writer.Number(m_count);
    ForEach([&](DS_MapEntry& entry) {
        writer.Value(&entry.key);
        writer.Value(&entry.value);
    });
    return writer.Finish();
}

namespace {

// One field of the older map text: hex pairs up to ',', ':' or the end. False when the field
// holds anything else.
bool ReadOldField(const char*& cursor, std::string& bytes)
{
    bytes.clear();
    while (*cursor != '\0' && *cursor != ',' && *cursor != ':') {
        const int high = Text_HexDigit(cursor[0]);
        const int low = high >= 0 ? Text_HexDigit(cursor[1]) : -1;
        if (low < 0)
            return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
        cursor += 2;
    }
    return true;
}

bool OldFieldValue(const std::string& bytes, bool isString, RValue* out)
{
    if (isString) {
        RValue_InitString(out, bytes.c_str());
        out->flags = 0;
        return true;
    }
    if (bytes.size() > 8) // more than 16 digits: not a double
        return false;
    uint64_t bits = 0;
    for (unsigned char byte : bytes)
        bits = bits << 8 | byte;
    if (!bytes.empty())                  // no digits at all read as 0
        bits <<= 8 * (8 - bytes.size()); // most significant byte first
    double number;
    std::memcpy(&number, &bits, sizeof number);
    *out = RValue_MakeReal(number);
    return true;
}

} // namespace

bool DS_Map::ReadText(const char* text)
{
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0')
        return false;
    if (text[1] == ':') {
        const char* cursor = text;
        std::string keyBytes, valueBytes;
        while (*cursor != '\0') {
            const int type = static_cast<unsigned char>(cursor[0]);
            if (cursor[1] == '\0')
                break;
            cursor += 2; // the type and its separator
            RValueTemp key, value;
            if (!ReadOldField(cursor, keyBytes) || *cursor == '\0' || (++cursor, !ReadOldField(cursor, valueBytes)) ||
                !OldFieldValue(keyBytes, (type & 1) != 0, &key.cell) ||
                !OldFieldValue(valueBytes, (type & 2) != 0, &value.cell)) {
                ReportMalformed("ds_map_read", "bad field in the older map text");
                return false;
            }
            Add(&key.cell, &value.cell);
            if (*cursor != '\0')
                ++cursor; // the separator before the next entry
        }
        return true;
    }
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 400, false, &form))
        return false;
    const int32_t count = stream.ReadInt32();
    std::vector<RValue> values;
    if (!PlausibleCount(&stream, static_cast<int64_t>(count) * 2) ||
        !ReadValues(values, &stream, form, static_cast<int64_t>(count) * 2)) {
        ReportMalformed("ds_map_read", "bad count or value");
        return false;
    }
    for (size_t i = 0; i + 1 < values.size(); i += 2)
        Add(&values[i], &values[i + 1]);
    FreeValues(values);
    return true;
}
