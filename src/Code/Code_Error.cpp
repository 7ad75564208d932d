#include "Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>

bool g_ErrorCapture = false;
bool g_ErrorHappened = false;

ZVKZLException::ZVKZLException(const char* message) { RValue_InitString(&m_value, message); m_value.flags = 0; }

ZVKZLException::ZVKZLException(const ZVKZLException& other)
{
    RValue_InitUnset(&m_value);
    RValue_Copy(&m_value, &other.m_value);
}

ZVKZLException& ZVKZLException::operator=(const ZVKZLException& other)
{
    m_value.Assign(other.m_value);
    return *this;
}

ZVKZLException::~ZVKZLException() { RValue_Free(&m_value); }

const char* ZVKZLException::Message() const
{
    const char* text = RValue_GetStringText(&m_value);
    return text != nullptr ? text : "";
}

void Runtime_ReportError(const char* format, ...)
{
    if (g_ErrorCapture) {
        g_ErrorHappened = true;
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw ZVKZLException(message);
}

void Runtime_ReportErrorText(const char* text) { Runtime_ReportError("%s", text != nullptr ? text : ""); }

// ---- Error text records ------------------------------------------------------------------------

namespace {
StringRecord* g_CodeFailure = nullptr;
StringRecord* g_LastError = nullptr;

void ReplaceRecord(StringRecord** slot, StringRecord* record)
{
    if (*slot != nullptr)
        ErrorTextRecord_Release(*slot);
    *slot = record;
}
} // namespace

StringRecord* ErrorTextRecord_New(const char* text) { return StringRecord::Create(text != nullptr ? text : ""); }

void ErrorTextRecord_Release(StringRecord* record)
{
    if (record != nullptr)
        StringRecord::Release(record);
}

void RValue_SetFromErrorText(RValue* value, const StringRecord* record)
{
    RValue_SetString(value, record != nullptr && record->text != nullptr ? record->text : "");
}

void ErrorText_SetCodeFailure(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ReplaceRecord(&g_CodeFailure, ErrorTextRecord_New(text));
}

const char* ErrorText_CodeFailure()
{
    return g_CodeFailure != nullptr && g_CodeFailure->text != nullptr ? g_CodeFailure->text : "";
}

StringRecord* ErrorText_CodeFailureRecord() { return g_CodeFailure; }
void ErrorText_ClearCodeFailure() { ReplaceRecord(&g_CodeFailure, nullptr); }
void ErrorText_SetLastError(const char* text) { ReplaceRecord(&g_LastError, ErrorTextRecord_New(text)); }
StringRecord* ErrorText_LastErrorRecord() { return g_LastError; }
