// The secure map data: a device tag followed by the base64 of a map's JSON text, in files of
// the save area or in buffers. See DsContainers.h.

#include "Code/DsContainers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Backend/Services/Services.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Posix/LoadSave.h"
#include "Support/Support_Hashing.h"

namespace {

// While this is null, DeviceId asks Services_ReadMachineId instead.
const char* (*s_deviceIdSource)() = nullptr;
std::string s_secureSalt = kDsSecureSaltDefault;
DsJsonServices s_json{};
DsBufferServices s_buffers{};

std::string DeviceId()
{
    if (s_deviceIdSource != nullptr) {
        const char* id = s_deviceIdSource();
        // A source that returns null gives an empty id; the machine id is not used as a fallback.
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
    // SHA-1 gives 160 bits, which are these five 32-bit words.
    std::memcpy(words, context.messageDigest, 5 * sizeof(uint32_t));
}

} // namespace

void DS_SetDeviceIdSource(const char* (*source)()) { s_deviceIdSource = source; }
// The text is copied, so the caller may release it afterwards. A new salt changes the tag, and
// data written under the old one is then refused by DS_SecureDecode.
void DS_SetSecureSalt(const char* salt) { s_secureSalt = salt != nullptr ? salt : kDsSecureSaltDefault; }
// The table is copied; null empties it, which is why users test the function pointer before
// calling.
void DS_SetJsonServices(const DsJsonServices* services) { s_json = services != nullptr ? *services : DsJsonServices{}; }
void DS_SetBufferServices(const DsBufferServices* services)
{
    s_buffers = services != nullptr ? *services : DsBufferServices{};
}

// Returns 80 hexadecimal characters and a zero byte in a block the caller frees with MM_FREE, or
// null when memory runs out.
char* DS_DeviceTag()
{
    // The id is altered with the salt two ways (salted forwards, salted and reversed) and each
    // form digested; the tag interleaves the two digests word by word.
    const std::string id = DeviceId();
    std::string reversed(id.rbegin(), id.rend());
    // Each byte is changed as well as moved: the id "AB" becomes the bytes 0x18 0x1B.
    for (char& c : reversed)
        c = static_cast<char>(c ^ 0x5A);
    uint32_t first[5], second[5];
    Digest(s_secureSalt + ":" + id, first);
    Digest(reversed + ":" + s_secureSalt, second);
    auto* tag = static_cast<char*>(MM_ALLOC(81, true));
    if (tag == nullptr)
        return nullptr;
    for (int i = 0; i < 5; ++i) {
        // The limit of 9 is eight digits and a zero byte. The order matters, as each zero is
        // overwritten by the next word: for i = 1 the first word fills 16 to 23 and puts a zero at
        // 24, where the second word then starts.
        std::snprintf(tag + i * 16, 9, "%08x", first[i]);
        std::snprintf(tag + i * 16 + 8, 9, "%08x", second[i]);
    }
    tag[80] = '\0';
    return tag;
}

bool DS_DeviceTagMatches(const char* tag80)
{
    char* tag = DS_DeviceTag();
    // Exactly 80 bytes are compared, so tag80 needs no zero byte after it but must have 80
    // readable bytes.
    const bool match = tag != nullptr && tag80 != nullptr && std::memcmp(tag, tag80, 80) == 0;
    MM_FREE(tag);
    return match;
}

// The block returned has no closing zero byte, so callers must go by *length. It is freed with
// MM_FREE; on failure the result is null and *length stays 0.
char* DS_SecureEncode(int32_t map, int32_t* length)
{
    *length = 0;
    if (s_json.mapToText == nullptr) {
        g_DebugConsole->Output("ds_map secure data: no JSON conversion is available\n");
        return nullptr;
    }
    char* json;
    {
        // The lock covers only the conversion, which reads the map; the encoding works on the
        // resulting text.
        CMutexLock lock(DsMutex_Get());
        json = s_json.mapToText(map);
    }
    // When the conversion gives nothing, an empty JSON object is encoded: three characters and the
    // zero byte, so size is 4.
    const char* text = json != nullptr ? json : "{ }";
    const int32_t size = static_cast<int32_t>(std::strlen(text)) + 1; // the zero byte is encoded too
    const size_t encodedSize = Base64_EncodedSize(size);
    auto* data = static_cast<char*>(MM_ALLOC(80 + encodedSize, false));
    char* tag = DS_DeviceTag();
    // Both allocations are tested together so that one exit releases whichever succeeded, along
    // with the JSON text.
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

int32_t DS_SecureDecode(const uint8_t* data, int32_t size)
{
    if (data == nullptr || size < 80 || s_json.textToMap == nullptr)
        return -1;
    // The tag is checked before anything is decoded, so data written under another device id or
    // salt gives -1 and no map.
    if (!DS_DeviceTagMatches(reinterpret_cast<const char*>(data)))
        return -1;
    // The copy supplies the closing zero byte that the base64 calls rely on and the raw data may
    // lack.
    std::string encoded(reinterpret_cast<const char*>(data) + 80, static_cast<size_t>(size - 80));
    const int32_t decodedLength = Base64_DecodedLength(encoded.c_str());
    // One extra zeroed byte keeps the JSON text terminated even if the decoded data does not end
    // in zero.
    std::vector<char> decoded(static_cast<size_t>(decodedLength) + 1, '\0');
    Base64_Decode(encoded.c_str(), decodedLength + 1, decoded.data(), true);
    CMutexLock lock(DsMutex_Get());
    return s_json.textToMap(decoded.data());
}

int32_t DS_SecureSave(int32_t map, const char* fileName)
{
    int32_t length = 0;
    char* data = DS_SecureEncode(map, &length);
    // Nothing is written when the encoding failed or no name was given; the result is 0 either
    // way.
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
    // The size is checked before narrowing, since a larger one would not fit the int32_t that
    // DS_SecureDecode takes.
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
    // writeText takes a zero-terminated text, which the encoded block is not. Hexadecimal digits
    // and base64 contain no zero bytes, so c_str() passes on the whole length.
    std::string text(data, static_cast<size_t>(length));
    MM_FREE(data);
    return s_buffers.writeText(buffer, text.c_str());
}

int32_t DS_SecureLoadBuffer(int32_t buffer)
{
    if (s_buffers.readRest == nullptr)
        return -1;
    int32_t size = 0;
    uint8_t* data = s_buffers.readRest(buffer, &size);
    if (data == nullptr)
        return -1;
    const int32_t map = DS_SecureDecode(data, size);
    // DS_SecureDecode works on its own copy, so the block can go once it returns; readRest must
    // supply one that MM_FREE accepts.
    MM_FREE(data);
    return map;
}
