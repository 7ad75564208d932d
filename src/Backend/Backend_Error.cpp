/*
 * Keeps one failure text per thread in a fixed buffer, which setting replaces and clearing
 * empties.
 */
#include "Backend/Backend_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kErrorCapacity = 1024;
thread_local char t_error[kErrorCapacity];

} // namespace

void Backend_SetError(const char* format, ...)
{
    // Formatted aside first: the arguments may point into t_error.
    char text[kErrorCapacity];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off, and the result still ends in a zero byte.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::memcpy(t_error, text, sizeof text);
}

const char* Backend_GetError() { return t_error; }

void Backend_ClearError() { t_error[0] = '\0'; }
