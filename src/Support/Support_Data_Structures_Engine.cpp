// Engine-level builders of maps, lists and queues, and the secure map data. See
// Support_Data_Structures.h.

#include "Support/Support_Data_Structures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Backend/Services/Services.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Data_Structures_Internal.h"

using namespace ds_detail;

// ---- Engine-level builders ----------------------------------------------------------------------

int32_t DsMap_CreateFromPairArray(int32_t count, const DsMapPair* pairs)
{
    // The map is filled before the lock is taken: it has no id yet, so no other thread can reach
    // it, and only Install touches the shared table. With a count of zero or less pairs is not
    // read and the map stays empty.
    auto* map = new DS_Map(256);
    for (int32_t i = 0; i < count; ++i)
        map->AddPair(pairs[i].key, pairs[i].number, pairs[i].text);
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, map);
}

// After count come triples that must have exactly the types const char*, double and const char*.
// va_arg does no conversion, so passing the int 1 in place of 1.0 is undefined behaviour.
int32_t DsMap_CreateFromPairs(int32_t count, ...)
{
    std::vector<DsMapPair> pairs;
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        DsMapPair pair;
        pair.key = va_arg(args, const char*);
        pair.number = va_arg(args, double);
        pair.text = va_arg(args, const char*);
        pairs.push_back(pair);
    }
    va_end(args);
    return DsMap_CreateFromPairArray(count, pairs.data());
}

int32_t DsMap_Create()
{
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, new DS_Map(256));
}

// Returns true once the map is found, whatever AddPair returns; DsMap_AddRealLocked passes that
// result on instead.
bool DsMap_AddRealChecked(int32_t map, const char* key, double value)
{
    if (key == nullptr)
        return false;
    DS_Map* record = DsMap_GetByIndex(map);
    if (record == nullptr)
        return false;
    record->AddPair(key, value, nullptr);
    return true;
}

bool DsMap_AddRealLocked(int32_t map, const char* key, double value)
{
    // One lock covers both the lookup and the insertion, so a thread that takes the same lock
    // cannot remove the map between them.
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    return record != nullptr && key != nullptr && record->AddPair(key, value, nullptr);
}

bool DsMap_AddStringLocked(int32_t map, const char* key, const char* value)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    // The functions that add numbers hand AddPair a null text, so a null value becomes "" here to
    // stay a string entry.
    return record != nullptr && key != nullptr && record->AddPair(key, 0.0, value != nullptr ? value : "");
}

bool DsMap_AddStringForExtension(int32_t map, const char* key, const char* value)
{
    return DsMap_AddStringLocked(map, key, value);
}

int32_t DsList_Create() { return Install(g_DsLists, new CDS_List()); }

void DsList_AddInt64(int32_t list, int64_t value)
{
    if (CDS_List* record = DsList_Get(list)) {
        const RValue v = RValue_MakeInt64(value);
        record->Add(&v);
    }
}

void DsList_AddMap(int32_t list, int32_t map)
{
    if (CDS_List* record = DsList_Get(list)) {
        // The list element is a plain real number holding the map's id. The mark set in its kind
        // afterwards is what tells it from an ordinary number, and this relies on Add putting the
        // element last.
        const RValue v = RValue_MakeReal(map);
        record->Add(&v);
        if (record->m_count > 0)
            record->m_values[record->m_count - 1].kind |= kDsMarkMap;
    }
}

void DsList_Clear(int32_t list)
{
    if (CDS_List* record = DsList_Get(list))
        record->Clear();
}

namespace {
// The queue of an engine-level call: null for a negative id (silently) or after reporting an
// id that names no queue.
CDS_Queue* EngineQueue(int32_t queue)
{
    if (queue < 0)
        return nullptr;
    CDS_Queue* record = g_DsQueues.Find(queue);
    if (record == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return record;
}
} // namespace

// Returns false both for an empty queue and for an id without one; in the second case out is left
// untouched.
bool DsQueue_Dequeue(int32_t queue, RValue* out)
{
    CDS_Queue* record = EngineQueue(queue);
    return record != nullptr && record->Dequeue(out);
}

// A result of 0 means an empty queue or an id that names none.
int32_t DsQueue_Size(int32_t queue)
{
    CDS_Queue* record = EngineQueue(queue);
    return record != nullptr ? record->Size() : 0;
}

// ---- Secure map data ----------------------------------------------------------------------------

namespace {

const char* (*s_deviceIdSource)() = nullptr;
// The salt goes into both digests of the device tag, so data encoded under one salt is refused
// once another is set.
std::string s_secureSalt = kDsSecureSaltDefault;
DsJsonServices s_json{};
DsBufferServices s_buffers{};

// An installed source has the last word: when it returns null the id is empty, with no fallback to
// the machine id.
std::string DeviceId()
{
    if (s_deviceIdSource != nullptr) {
        const char* id = s_deviceIdSource();
        return id != nullptr ? id : "";
    }
    return Services_ReadMachineId();
}

void Digest(const std::string& text, uint32_t words[5])
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, text.data(), text.size());
    SHA1Result(&context);
    // The digest is copied as five integers, not as a byte string; printing each with %08x gives
    // the usual hexadecimal order on any machine.
    std::memcpy(words, context.messageDigest, 5 * sizeof(uint32_t));
}

} // namespace

void DS_SetDeviceIdSource(const char* (*source)()) { s_deviceIdSource = source; }
void DS_SetSecureSalt(const char* salt) { s_secureSalt = salt != nullptr ? salt : kDsSecureSaltDefault; }
void DS_SetJsonServices(const DsJsonServices* services) { s_json = services != nullptr ? *services : DsJsonServices{}; }
void DS_SetBufferServices(const DsBufferServices* services)
{
    // Passing null resets the table to null functions, which the buffer save and load below test
    // for and answer with -1.
    s_buffers = services != nullptr ? *services : DsBufferServices{};
}

char* DS_DeviceTag()
{
    // The id is altered with the salt two ways (salted forwards, salted and reversed) and each
    // form digested; the tag interleaves the two digests word by word.
    const std::string id = DeviceId();
    std::string reversed(id.rbegin(), id.rend());
    for (char& c : reversed)
        c = static_cast<char>(c ^ 0x5A);
    uint32_t first[5], second[5];
    Digest(s_secureSalt + ":" + id, first);
    Digest(reversed + ":" + s_secureSalt, second);
    // Five pairs of 8-digit words make 80 characters, plus the zero byte. The caller owns the tag
    // and releases it with MM_FREE.
    auto* tag = static_cast<char*>(MM_ALLOC(81, true));
    if (tag == nullptr)
        return nullptr;
    for (int i = 0; i < 5; ++i) {
        // The size of 9 leaves room for 8 digits and a zero byte, which the next write covers. For
        // i = 1 the words land at offsets 16 and 24; the last zero byte falls on offset 80, inside
        // the block.
        std::snprintf(tag + i * 16, 9, "%08x", first[i]);
        std::snprintf(tag + i * 16 + 8, 9, "%08x", second[i]);
    }
    tag[80] = '\0';
    return tag;
}

// tag80 must have 80 readable bytes but needs no zero byte after them, so it can point at the
// start of encoded data.
bool DS_DeviceTagMatches(const char* tag80)
{
    char* tag = DS_DeviceTag();
    const bool match = tag != nullptr && tag80 != nullptr && std::memcmp(tag, tag80, 80) == 0;
    MM_FREE(tag);
    return match;
}

// The result is text: the 80-character device tag, then the map's JSON in Base64. The caller frees
// it with MM_FREE; length leaves out the closing zero byte and is 0 when null is returned.
char* DS_SecureEncode(int32_t map, int32_t* length)
{
    *length = 0;
    if (s_json.mapToText == nullptr) {
        g_DebugConsole->Output("ds_map secure data: no JSON conversion is available\n");
        return nullptr;
    }
    char* json;
    {
        // The lock is held only while the map is read. The text belongs to this function
        // afterwards, so encoding runs without blocking other threads.
        CMutexLock lock(DsMutex_Get());
        json = s_json.mapToText(map);
    }
    // When the conversion gives no text, an empty object is encoded. With its zero byte "{ }" is 4
    // bytes, encodedSize is 9, 89 bytes are allocated and length becomes 88.
    const char* text = json != nullptr ? json : "{ }";
    const int32_t size = static_cast<int32_t>(std::strlen(text)) + 1; // the zero byte is encoded too
    const size_t encodedSize = Base64_EncodedSize(size);
    auto* data = static_cast<char*>(MM_ALLOC(80 + encodedSize, false));
    char* tag = DS_DeviceTag();
    if (data == nullptr || tag == nullptr) {
        MM_FREE(data);
        MM_FREE(tag);
        MM_FREE(json);
        return nullptr;
    }
    std::memcpy(data, tag, 80);
    const int32_t written = Base64_Encode(text, size, data + 80, encodedSize);
    MM_FREE(tag);
    MM_FREE(json);
    *length = 80 + std::max(written, 0);
    return data;
}

// Undoes DS_SecureEncode and returns the id that textToMap gives, or -1 when the data is too short
// for a tag, the tag belongs to another device or salt, or no JSON conversion is set.
int32_t DS_SecureDecode(const uint8_t* data, int32_t size)
{
    if (data == nullptr || size < 80 || s_json.textToMap == nullptr)
        return -1;
    if (!DS_DeviceTagMatches(reinterpret_cast<const char*>(data)))
        return -1;
    // The data is counted, not terminated; the copy adds the zero byte at which the Base64
    // functions stop.
    std::string encoded(reinterpret_cast<const char*>(data) + 80, static_cast<size_t>(size - 80));
    const int32_t decodedLength = Base64_DecodedLength(encoded.c_str());
    std::vector<char> decoded(static_cast<size_t>(decodedLength) + 1, '\0');
    // The extra byte in the size is for the terminator, so all decodedLength bytes fit and
    // textToMap gets a terminated string.
    Base64_Decode(encoded.c_str(), decodedLength + 1, decoded.data(), true);
    CMutexLock lock(DsMutex_Get());
    return s_json.textToMap(decoded.data());
}

// Returns 0 whether or not anything was written, so the result says nothing about success.
int32_t DS_SecureSave(int32_t map, const char* fileName)
{
    int32_t length = 0;
    char* data = DS_SecureEncode(map, &length);
    if (data != nullptr && fileName != nullptr)
        LoadSave_SaveToSaveArea(fileName, data, static_cast<size_t>(length));
    MM_FREE(data);
    return 0;
}

int32_t DS_SecureLoad(const char* fileName)
{
    if (fileName == nullptr)
        return -1;
    size_t size = 0;
    uint8_t* data = LoadSave_LoadFromSaveArea(fileName, &size);
    if (data == nullptr)
        return -1;
    // A size beyond the int32_t range would turn negative in the cast, so it is refused first.
    const int32_t map = size <= 0x7FFFFFFF ? DS_SecureDecode(data, static_cast<int32_t>(size)) : -1;
    MM_FREE(data);
    return map;
}

int32_t DS_SecureSaveBuffer(int32_t map, int32_t buffer)
{
    if (s_buffers.writeText == nullptr) {
        g_DebugConsole->Output("ds_map_secure_save_buffer: no buffer module is available\n");
        return -1;
    }
    int32_t length = 0;
    char* data = DS_SecureEncode(map, &length);
    if (data == nullptr)
        return -1;
    // The tag and Base64 hold no zero byte, so c_str() passes on the whole text.
    std::string text(data, static_cast<size_t>(length));
    MM_FREE(data);
    return s_buffers.writeText(buffer, text.c_str());
}

int32_t DS_SecureLoadBuffer(int32_t buffer)
{
    if (s_buffers.readRest == nullptr)
        return -1;
    int32_t size = 0;
    // The block that readRest returns is owned here and is freed after decoding, whether or not
    // that succeeds.
    uint8_t* data = s_buffers.readRest(buffer, &size);
    if (data == nullptr)
        return -1;
    const int32_t map = DS_SecureDecode(data, size);
    MM_FREE(data);
    return map;
}
