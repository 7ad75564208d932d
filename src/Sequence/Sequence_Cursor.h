#pragma once
// A checked reading position in the data file for the sequence and curve records: every read
// tests that its bytes lie inside the file first. The first failure is kept (what it was and
// where) and every later read answers 0, so a reader can test once per record.

#include <cstdint>
#include <cstring>

#include "Runner/Runner_Form.h"

struct SequenceCursor
{
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    uint32_t at = 0;
    const char* failure = nullptr; // the first read that did not fit, or null
    uint32_t failedAt = 0;

    bool Ok() const { return failure == nullptr; }
    void Fail(const char* what)
    {
        if (failure == nullptr) {
            failure = what;
            failedAt = at;
        }
    }
    // Whether `bytes` more bytes lie inside the file (reports `what` when not).
    bool Has(uint64_t bytes, const char* what)
    {
        if (Ok() && at <= size && size - at >= bytes)
            return true;
        Fail(what);
        return false;
    }
    uint32_t U32(const char* what)
    {
        if (!Has(4, what))
            return 0;
        const uint32_t value = DataFile_U32(image + at);
        at += 4;
        return value;
    }
    int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
    float F32(const char* what)
    {
        const uint32_t bits = U32(what);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // A string field: null for offset 0; the text must end inside the file.
    const char* String(const char* what)
    {
        const uint32_t offset = U32(what);
        if (!Ok() || offset == 0)
            return nullptr;
        if (offset >= size || std::memchr(image + offset, 0, size - offset) == nullptr) {
            at -= 4;
            Fail(what);
            return nullptr;
        }
        return reinterpret_cast<const char*>(image + offset);
    }
    // A count of records of at least `recordBytes` bytes each that must still fit in the file.
    uint32_t Count(uint32_t recordBytes, const char* what)
    {
        const uint32_t count = U32(what);
        if (Ok() && static_cast<uint64_t>(count) * recordBytes > size - at) {
            at -= 4;
            Fail(what);
            return 0;
        }
        return count;
    }
};
