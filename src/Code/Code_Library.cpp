// What the families of built-ins share beyond their registration. See Code_Library.h.

#include "Code/Code_Library.h"

#include <cstring>

void Library_SetStringBytes(RValue* result, const char* bytes, size_t length)
{
    StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(length));
    if (record == nullptr || record->text == nullptr) {
        RValue_SetString(result, "");
        if (record != nullptr)
            StringRecord::Release(record);
        return;
    }
    // The copy is made before the old result is released, so bytes may point into the string that
    // result still holds. Zero bytes inside are kept too, since length sets the count, not a
    // terminator.
    std::memcpy(record->text, bytes, length);
    record->text[length] = 0;
    if (RValue_IsReferenceKind(result->kind))
        RValue_Free(result);
    result->v64 = 0;
    result->str = record;
    result->flags = 0;
    result->kind = VALUE_STRING;
}
