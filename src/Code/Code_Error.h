#pragma once
// Script run-time errors. A run-time error (a wrong argument, a missing instance, a bad call)
// is reported by one routine with a printf-style message; it throws ZVKZLException, which
// script try/catch blocks or the top-level handler of the current step catch. While the
// error-capture flag is on, an error only marks that it happened and the caller continues
// with its default result (silent evaluation).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Console.h"
#include "Code/RValue.h"

class ZVObjectBase;

extern bool g_ErrorCapture;  // errors are only recorded while this is on
extern bool g_ErrorHappened; // set by every recorded error
extern bool g_ErrorOccurred; // set whenever an error is shown (error_occurred)

class CInstance;

// The engine's exception, thrown by value. It carries one script value: for a run-time error a
// struct of class "ZVKZLException" with the properties "message", "longMessage", "script",
// "line" and "stacktrace" (an array of texts, innermost call first), whose prototype is an
// object of class "[[ZVKZLException]]" with a native "toString"; for a thrown script value that
// value. The struct is made when the value is first asked for, so errors that native code
// catches cost no objects.
class ZVKZLException
{
public:
    // A run-time error with no context: the long message is the message, script "unknown", line 0.
    explicit ZVKZLException(const char* message);
    // A run-time error. The stack lines are heap texts (memory manager) whose ownership passes
    // to the exception, as does the array holding them.
    ZVKZLException(CInstance* self, CInstance* other, const char* message, const char* longMessage, const char* script,
                   int32_t line, char** stackLines, int32_t stackLineCount);
    // A thrown script value.
    explicit ZVKZLException(const RValue& value);
    ZVKZLException(const ZVKZLException& other);
    ZVKZLException& operator=(const ZVKZLException& other);
    ~ZVKZLException();

    // The carried value (the struct is built on first use).
    const RValue& Value() const;
    // The formatted error text (the text of a thrown string; "" for other thrown values).
    const char* Message() const;
    const char* LongMessage() const;
    const char* Script() const;
    int32_t Line() const;
    int32_t StackLineCount() const;
    const char* StackLine(int32_t index) const;

    struct Payload; // shared between copies

private:
    Payload* m_payload;
};

// The report of the last script error (its long message), kept for the debugger link, which
// sends it once: Take returns it and empties it. Set by every error report and by an error shown
// while a debugger is connected.
void Error_SetLastScriptError(const char* text);
std::string Error_TakeLastScriptError();

// Reports a run-time error; returns only while the error-capture flag is on.
void Runtime_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a ready text as the whole message.
void Runtime_ReportErrorText(const char* text);
// The call stack as one text for messages: the empty text.
const char* VM_GetCallStackText();

// ---- The error report's context ----------------------------------------------------------------

// What the running bytecode tells the report (filled by the virtual machine; answers false when
// no bytecode runs).
struct ErrorBytecodeContext
{
    CInstance* self;
    CInstance* other;
    const char* codeName;   // the running code block's name
    const char* sourceName; // from the line information, or null
    int32_t line;           // -1 without line information
    const char* lineText;   // the text of that source line, or null
};
using ErrorBytecodeContextFn = bool (*)(ErrorBytecodeContext* context);
// Formats the header of the report from the current event context (room creation code, shader
// compilation, timeline moment or object event) for message M; actionNumber is -1 unless the
// line information named an object event's action.
// The header is appended to `header`, which grows as needed: no part of a report is ever cut.
using ErrorHeaderFn = void (*)(std::string* header, const char* message, int32_t actionNumber);
void Error_SetReportContext(ErrorBytecodeContextFn bytecode, ErrorHeaderFn header);
// Replaces only the header formatter (the game shell's), keeping the bytecode context.
void Error_SetReportHeader(ErrorHeaderFn header);
// Replaces only the bytecode context (the virtual machine's), keeping the header formatter.
void Error_SetBytecodeContext(ErrorBytecodeContextFn bytecode);

// ---- Uncaught exceptions -----------------------------------------------------------------------

// The handler set by exception_unhandled_handler (undefined when none).
RValue* Exception_UnhandledHandler();
// Shows an error text and ends nothing itself (the game shell installs its dialog); without one
// the text goes to the output console as "ERROR!!! :: %s\n".
using ErrorShowFn = void (*)(const char* text, bool abort);
void Error_SetShow(ErrorShowFn show);
// Nothing while an earlier error aborted the game (g_ErrorAborted).
void Error_Show(const char* text, bool abort);
// Set when an error stopped the game: later errors are dropped until the next turn of the
// restart loop clears it.
extern bool g_ErrorAborted;
// The top-level handling of an uncaught script exception: calls the user handler when one is
// set, else shows the '#' report; stores the exit code and exits the process with it. A host that
// runs game after game in one process (the fuzz targets) may keep the process instead: the game
// then stops running and the call returns to its caller, which takes the game down.
void VM_UnhandledException(const RValue& value);
// Off at start: VM_UnhandledException ends the process.
void VM_SetUnhandledKeepsProcess(bool keep);
// The exit code stored by VM_UnhandledException.
int32_t Runner_ExitCode();
// game_end with an exit code stores it here for the process to return.
void Runner_SetExitCode(int32_t exitCode);

// A console that collects everything written to it in one growing text.
class TErrStreamConsole : public tagIConsole
{
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    bool Unused(int, int) override { return true; }
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text != nullptr ? m_text : ""; }
    int32_t Capacity() const { return m_capacity; }

private:
    int32_t m_capacity;
    char* m_text;
    int32_t m_length;
};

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
// Makes the record (which gains one reference) the last error shown; null clears it.
void ErrorText_SetLastErrorRecord(StringRecord* record);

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
