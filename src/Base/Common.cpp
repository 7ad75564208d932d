/*
 * Makes owned copies of text; String_Duplicate measures it and leaves the copying to
 * String_DuplicateN.
 */
#include "Base/Common.h"

#include <cstring>

#include "Platform/MemoryManager.h"

char* String_DuplicateN(const char* text, size_t length)
{
    auto* copy = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (copy == nullptr)
        return nullptr;
    // With length 0, `text` is not read and may be null.
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* String_Duplicate(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return String_DuplicateN(text, std::strlen(text));
}
