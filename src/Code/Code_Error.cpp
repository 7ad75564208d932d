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
