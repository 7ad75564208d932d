#pragma once
// Script run-time errors. A run-time error (a wrong argument, a missing instance, a bad call)
// is reported by one routine with a printf-style message; it throws ZVKZLException, which
// script try/catch blocks or the top-level handler of the current step catch. While the
// error-capture flag is on, an error only marks that it happened and the caller continues
// with its default result (silent evaluation).

#include "Code/RValue.h"

extern bool g_ErrorCapture;   // errors are only recorded while this is on
extern bool g_ErrorHappened;  // set by every recorded error

// The engine's exception: carries the script-visible exception value.
class ZVKZLException
{
public:
    explicit ZVKZLException(const char* message);
    ZVKZLException(const ZVKZLException& other);
    ZVKZLException& operator=(const ZVKZLException& other);
    ~ZVKZLException();

    const RValue& Value() const { return m_value; }
    // The formatted error text.
    const char* Message() const;

private:
    RValue m_value;
};

// Reports a run-time error; returns only while the error-capture flag is on.
void Runtime_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a ready text as the whole message.
void Runtime_ReportErrorText(const char* text);

// ---- Error text records ------------------------------------------------------------------------
// Counted texts (StringRecord) of two process-wide slots: the recorded failure of the last code
// run and the last error shown.

StringRecord* ErrorTextRecord_New(const char* text);
// Drops one reference under the object-model lock; at zero the text and the record are freed.
void ErrorTextRecord_Release(StringRecord* record);
// The value becomes a new string holding the record's text (the empty text for null).
void RValue_SetFromErrorText(RValue* value, const StringRecord* record);

// The recorded failure of the last code run: replaced (the old record released) by a new one.
void ErrorText_SetCodeFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Its text, or the empty text.
const char* ErrorText_CodeFailure();
StringRecord* ErrorText_CodeFailureRecord();
void ErrorText_ClearCodeFailure();
// The last error shown (read by error_last).
void ErrorText_SetLastError(const char* text);
StringRecord* ErrorText_LastErrorRecord();

// Turns error capture on for a scope and restores the previous state after it.
class ErrorCaptureScope
{
public:
    ErrorCaptureScope() : m_previous(g_ErrorCapture) { g_ErrorCapture = true; }
    ~ErrorCaptureScope() { g_ErrorCapture = m_previous; }
    ErrorCaptureScope(const ErrorCaptureScope&) = delete;
    ErrorCaptureScope& operator=(const ErrorCaptureScope&) = delete;

private:
    bool m_previous;
};
