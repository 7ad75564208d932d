/*
 * Carries a run-time error from the point of report to a thrown exception and, when nothing
 * catches it, to a final report and the process exit. Runtime_ReportError formats the message and,
 * unless capture is on, passes it to ThrowReport, which gathers context through the installed
 * callbacks, records the long message and throws. Copies of an exception share one counted
 * payload, whose script struct is built on the first call of Value. VM_UnhandledException ends the
 * path by running the user handler or sending a report to Error_Show. The callbacks, flags and
 * error records are process-wide, so callbacks have to be installed before an error that needs
 * them.
 */
#include "Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Text.h"

bool g_ErrorCapture = false;
bool g_ErrorHappened = false;
bool g_ErrorOccurred = false;

namespace {

ErrorBytecodeContextFn g_BytecodeContext = nullptr;
ErrorHeaderFn g_Header = nullptr;
ErrorShowFn g_Show = nullptr;
int32_t g_ExitCode = 0;
// Undefined fails IsCallable, so the built-in report is used until a handler is stored here.
RValue g_UnhandledHandler = RValue_MakeUndefined();

} // namespace

// ---- ZVKZLException ----------------------------------------------------------------------------

struct ZVKZLException::Payload
{
    // Starts at 1 for the exception that allocates the payload. The count is a plain integer, so
    // copies of one exception belong on one thread.
    int32_t refs = 1;
    bool isError = false;
    // Mutable, like the value, because the const method Value fills both in late.
    mutable bool built = false;
    mutable RValue value = RValue_MakeUndefined();
    // Both instances are borrowed: the destructor leaves them alone.
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    char* message = nullptr;
    char* longMessage = nullptr;
    char* script = nullptr;
    int32_t line = 0;
    char** stack = nullptr;
    int32_t stackCount = 0;

    ~Payload()
    {
        RValue_Free(&value);
        MM_FREE(message);
        MM_FREE(longMessage);
        MM_FREE(script);
        for (int32_t i = 0; i < stackCount; ++i)
            MM_FREE(stack[i]);
        MM_FREE(stack);
    }
};

namespace {

// Makes a fresh prototype for each exception struct. Its null prototype ends the lookup chain
// here, and toString is added without the enumerable flag, unlike the data properties of the
// struct itself.
ZVObjectBase* NewExceptionPrototype()
{
    RValue holder;
    ZVObjectBase* prototype = RValue_SetNewStruct(&holder);
    prototype->m_flags |= OBJECT_EXTENSIBLE;
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[ZVKZLException]]";
    prototype->AddObject("toString", ScriptRef_NewNative(Struct_DefaultToString, 0, false),
                         PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return prototype;
}

// Writes into the payload's mutable value. If no struct can be made nothing more is added, and if
// no array can be made the struct stays usable but has no "stacktrace" property.
void BuildStruct(const ZVKZLException::Payload& p)
{
    ZVObjectBase* object = RValue_SetNewStruct(&p.value);
    p.value.flags = 0;
    if (object == nullptr)
        return;
    GCContextScope context(object);
    object->m_flags |= OBJECT_EXTENSIBLE;
    object->m_className = "ZVKZLException";
    ZVObjectBase* prototype = NewExceptionPrototype();
    object->m_prototype = prototype;
    // The prototype is stored straight into the field, so the collector has to be told of the new
    // link by hand.
    GC_WriteBarrier(object, prototype);
    const uint32_t flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    object->AddString("message", p.message != nullptr ? p.message : "", flags);
    object->AddString("longMessage", p.longMessage != nullptr ? p.longMessage : "", flags);
    object->AddString("script", p.script != nullptr ? p.script : "unknown", flags);
    object->AddReal("line", p.line, flags);

    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    RValue arrayValue;
    arrayValue.arr = array;
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    // The local value holds a reference of its own, which RValue_Free gives back once the property
    // has been added.
    Array_AddRef(array);
    // Without lines, or when the resize fails, the property is still added, only without these
    // texts.
    if (p.stackCount > 0 && Array_Resize(array, p.stackCount)) {
        // From the last line to the first, so the element store grows once.
        for (int32_t i = p.stackCount - 1; i >= 0; --i) {
            RValue_Free(&array->elements[i]);
            RValue_InitString(&array->elements[i], p.stack[i]);
        }
    }
    object->AddRValue("stacktrace", &arrayValue, flags);
    RValue_Free(&arrayValue);
}

// Turns null into an empty heap text, so the payload can free its texts the same way wherever they
// came from.
char* Duplicate(const char* text) { return String_Duplicate(text != nullptr ? text : ""); }

} // namespace

ZVKZLException::ZVKZLException(const char* message)
    : ZVKZLException(nullptr, nullptr, message, message, nullptr, 0, nullptr, 0)
{
}

ZVKZLException::ZVKZLException(CInstance* self, CInstance* other, const char* message, const char* longMessage,
                               const char* script, int32_t line, char** stackLines, int32_t stackLineCount)
    : m_payload(new Payload())
{
    m_payload->isError = true;
    m_payload->self = self;
    m_payload->other = other;
    m_payload->message = Duplicate(message);
    m_payload->longMessage = Duplicate(longMessage);
    m_payload->script = Duplicate(script != nullptr ? script : "unknown");
    m_payload->line = line;
    m_payload->stack = stackLines;
    // A null array or a count below 1 is stored as 0, so StackLine answers null and the destructor
    // walks no lines. A null array passed with count 5 gives 0.
    m_payload->stackCount = stackLines != nullptr && stackLineCount > 0 ? stackLineCount : 0;
}

ZVKZLException::ZVKZLException(const RValue& value) : m_payload(new Payload())
{
    RValue_Copy(&m_payload->value, &value);
    // Marks the value as ready, so Value returns the thrown value and does not build a struct over
    // it.
    m_payload->built = true;
    // Only a value with string text sets the message. The long message stays null here, which
    // makes LongMessage fall back to Message.
    if (const char* text = RValue_GetStringText(&value))
        m_payload->message = Duplicate(text);
}

// Sharing the payload makes throwing by value cheap, and a struct built through one copy is seen
// by the others.
ZVKZLException::ZVKZLException(const ZVKZLException& other) : m_payload(other.m_payload) { ++m_payload->refs; }

ZVKZLException& ZVKZLException::operator=(const ZVKZLException& other)
{
    if (this != &other) {
        // The new payload gains its reference before the old one loses one. When two exceptions
        // already share a payload with count 2, it goes to 3 and back to 2 and is not deleted in
        // between.
        ++other.m_payload->refs;
        if (--m_payload->refs == 0)
            delete m_payload;
        m_payload = other.m_payload;
    }
    return *this;
}

ZVKZLException::~ZVKZLException()
{
    if (--m_payload->refs == 0)
        delete m_payload;
}

const RValue& ZVKZLException::Value() const
{
    if (!m_payload->built) {
        // Set before the build, so a nested call of Value returns at once instead of building
        // again, and a build that stopped early is not repeated.
        m_payload->built = true;
        BuildStruct(*m_payload);
    }
    return m_payload->value;
}

// The text accessors return pointers into the payload, which die with the last copy of the
// exception. A caller that needs a text for longer must copy it.
const char* ZVKZLException::Message() const { return m_payload->message != nullptr ? m_payload->message : ""; }
const char* ZVKZLException::LongMessage() const
{
    return m_payload->longMessage != nullptr ? m_payload->longMessage : Message();
}
const char* ZVKZLException::Script() const { return m_payload->script != nullptr ? m_payload->script : "unknown"; }
int32_t ZVKZLException::Line() const { return m_payload->line; }
int32_t ZVKZLException::StackLineCount() const { return m_payload->stackCount; }
const char* ZVKZLException::StackLine(int32_t index) const
{
    return index >= 0 && index < m_payload->stackCount ? m_payload->stack[index] : nullptr;
}

// ---- Reporting ---------------------------------------------------------------------------------

void Error_SetReportContext(ErrorBytecodeContextFn bytecode, ErrorHeaderFn header)
{
    g_BytecodeContext = bytecode;
    g_Header = header;
}

void Error_SetReportHeader(ErrorHeaderFn header) { g_Header = header; }
void Error_SetBytecodeContext(ErrorBytecodeContextFn bytecode) { g_BytecodeContext = bytecode; }

namespace {

// The stack lines, innermost first, as heap texts.
char** CollectStackLines(int32_t* count)
{
    *count = 0;
    int32_t n = 0;
    // The first walk only counts, so the array can be allocated once; the second walk follows the
    // same links for exactly that count. The limit also ends the walk if the chain should loop,
    // and cuts a deeper stack to its innermost 100000 entries.
    for (StackTraceEntry* e = StackTrace_Top(); e != nullptr && n < 100000; e = e->previous)
        ++n;
    if (n == 0)
        return nullptr;
    auto** lines = static_cast<char**>(MM_ALLOC(static_cast<size_t>(n) * sizeof(char*), true));
    if (lines == nullptr)
        return nullptr;
    StackTraceEntry* e = StackTrace_Top();
    for (int32_t i = 0; i < n; ++i, e = e->previous) {
        const char* name = e->name != nullptr ? e->name : "";
        if (e->line >= 0)
            lines[i] = String_Duplicate(Text_Format("%s (line %d)", name, e->line).c_str());
        else
            lines[i] = String_Duplicate(name);
    }
    *count = n;
    return lines;
}

// The number formed by the trailing digits of a name, or -1.
int32_t TrailingNumber(const char* name)
{
    const size_t length = std::strlen(name);
    size_t start = length;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    // Nine digits are at most 999999999, which fits an int32, so atoi cannot overflow. "Step_12"
    // gives 12, while a name with no trailing digits or with ten of them gives -1.
    if (start == length || length - start > 9)
        return -1;
    return std::atoi(name + start);
}

// Leaves only by throwing. The plain message and the decorated long message are kept apart: the
// header, place and source line go into the long one only.
[[noreturn]] void ThrowReport(const char* message)
{
    ErrorBytecodeContext vm{};
    // Zero would pass as a real line, so -1 is set first and stands unless the callback supplies a
    // line.
    vm.line = -1;
    const bool bytecode = g_BytecodeContext != nullptr && g_BytecodeContext(&vm);

    // An action number is looked for only in source names that begin with the ten characters
    // "kzl_Object"; "kzl_Object_3" gives 3. Otherwise the formatter receives -1.
    int32_t action = -1;
    if (bytecode && vm.sourceName != nullptr && std::strncmp(vm.sourceName, "kzl_Object", 10) == 0)
        action = TrailingNumber(vm.sourceName);

    std::string header;
    if (g_Header != nullptr)
        g_Header(&header, message, action);
    else
        header = message;

    std::string longMessage;
    if (bytecode) {
        const char* where = vm.sourceName != nullptr ? vm.sourceName : (vm.codeName != nullptr ? vm.codeName : "");
        if (vm.line >= 0)
            longMessage = Text_Format("%s\n at %s (line %d) - %s\n", header.c_str(), where, vm.line,
                                      vm.lineText != nullptr ? vm.lineText : "");
        else
            longMessage = Text_Format("%s\nat %s\n", header.c_str(), vm.codeName != nullptr ? vm.codeName : "");
    } else {
        longMessage = header;
    }

    // Recorded before the throw, so the report is available even when a script catches the
    // exception.
    Error_SetLastScriptError(longMessage.c_str());
    int32_t stackCount = 0;
    char** stack = CollectStackLines(&stackCount);
    // Outside bytecode there is no running instance, so the global object stands in for both self
    // and other.
    CInstance* global = Object_AsInstance(g_GlobalVariables);
    const char* script = bytecode ? (vm.sourceName != nullptr ? vm.sourceName : vm.codeName) : nullptr;
    // The exception takes over the stack array and its lines, so they must not be freed here. An
    // unknown line, -1 in the context, is stored as 0.
    ZVKZLException exception(bytecode ? vm.self : global, bytecode ? vm.other : global, message, longMessage.c_str(),
                             script, bytecode && vm.line >= 0 ? vm.line : 0, stack, stackCount);
    throw exception;
}

} // namespace

namespace {
std::string s_lastScriptError;
}

void Error_SetLastScriptError(const char* text) { s_lastScriptError = text != nullptr ? text : ""; }

std::string Error_TakeLastScriptError()
{
    std::string text;
    text.swap(s_lastScriptError);
    return text;
}

// Under capture the first test returns before any formatting is done. The second test applies the
// flag as it stands after formatting, right before the throw.
void Runtime_ReportError(const char* format, ...)
{
    if (g_ErrorCapture) {
        g_ErrorHappened = true;
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = Text_FormatV(format, args);
    // Must come before ThrowReport, which never returns here.
    va_end(args);
    if (g_ErrorCapture) {
        g_ErrorHappened = true;
        return;
    }
    ThrowReport(message.c_str());
}

// Passing the text as an argument keeps percent signs in it from being read as format directives.
void Runtime_ReportErrorText(const char* text) { Runtime_ReportError("%s", text != nullptr ? text : ""); }

const char* VM_GetCallStackText() { return ""; }

// ---- Uncaught exceptions -----------------------------------------------------------------------

RValue* Exception_UnhandledHandler() { return &g_UnhandledHandler; }
void Error_SetShow(ErrorShowFn show) { g_Show = show; }
int32_t Runner_ExitCode() { return g_ExitCode; }
void Runner_SetExitCode(int32_t exitCode) { g_ExitCode = exitCode; }

bool g_ErrorAborted = false;

void Error_Show(const char* text, bool abort)
{
    if (g_ErrorAborted)
        return;
    // Capture silences only this console line; the last-error record, the flag and the show
    // callback are still served.
    if (!g_ErrorCapture)
        g_OutputConsole->Output("ERROR!!! :: %s\n", text);
    // Recorded before the callback runs, so the callback can already read this text as the last
    // error.
    ErrorText_SetLastError(text);
    g_ErrorOccurred = true;
    if (g_Show != nullptr)
        g_Show(text, abort);
}

namespace {

// An object must be a script reference. A number passes on its kind alone; whether its id names
// something callable is not checked here.
bool IsCallable(const RValue& value)
{
    switch (value.Kind()) {
    case VALUE_OBJECT: return value.obj != nullptr && value.obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return true;
    default: return false;
    }
}

void AppendText(TErrStreamConsole& console, const RValue* value)
{
    TextBuilder text;
    TextBuilderScope scope(text);
    // Converting a value to text can itself raise an error. With capture on it is only marked, so
    // it cannot throw out of the final report.
    ErrorCaptureScope capture;
    text.AppendValue(value);
    console.Output("%s\n", text.data != nullptr ? text.data : "");
}

} // namespace

namespace {
bool s_unhandledKeepsProcess = false;
} // namespace

void VM_SetUnhandledKeepsProcess(bool keep) { s_unhandledKeepsProcess = keep; }

void VM_UnhandledException(const RValue& value)
{
    int32_t exitCode = 1;
    if (IsCallable(g_UnhandledHandler)) {
        CInstance* global = Object_AsInstance(g_GlobalVariables);
        // Preset to 1, so a handler that throws before giving a result still leads to exit code 1,
        // the same code as the built-in report.
        RValue result = RValue_MakeReal(1);
        RValue argument;
        RValue_InitUnset(&argument);
        RValue_Copy(&argument, &value);
        RValue* args[1] = {&argument};
        try {
            VM_CallMethodValue(global, global, &result, 1, &g_UnhandledHandler, args);
        } catch (const ZVKZLException&) {
            // An error inside the handler ends the game with the handler's result as it stands.
        }
        // From here an error is only marked, so a handler result that does not convert to a number
        // cannot throw out of this function.
        g_ErrorCapture = true;
        exitCode = RValue_ToInt32(&result);
        RValue_Free(&result);
        RValue_Free(&argument);
    } else {
        TErrStreamConsole console;
        ZVObjectBase* object = value.Kind() == VALUE_OBJECT ? value.obj : nullptr;
        // Matches the class name that BuildStruct sets; a change to one needs the same change in
        // the other. Other values, including a script's own structs, are printed as plain text.
        if (object != nullptr && object->m_className != nullptr &&
            std::strcmp(object->m_className, "ZVKZLException") == 0) {
            const std::string hashes(92, '#');
            console.Output("%s\n", hashes.c_str());
            // Scripts can rewrite or remove these properties, so each one is checked for presence
            // and kind before it is read.
            const RValue* longMessage = object->GetOwnCellByName("longMessage");
            const char* text = longMessage != nullptr ? RValue_GetStringText(longMessage) : nullptr;
            // No newline is added, because a long message built from bytecode context already ends
            // with one.
            console.Output("%s", text != nullptr ? text : "");
            console.Output("%s\n", hashes.c_str());
            const RValue* stack = object->GetOwnCellByName("stacktrace");
            if (stack != nullptr && stack->Kind() == VALUE_ARRAY && stack->arr != nullptr) {
                for (int32_t i = 0; i < stack->arr->length; ++i) {
                    const char* line = RValue_GetStringText(&stack->arr->elements[i]);
                    console.Output("%s\n", line != nullptr ? line : "");
                }
            }
        } else {
            AppendText(console, &value);
        }
        Error_Show(console.Text(), true);
    }
    // Stored before either way out, so Runner_ExitCode also answers when the process is kept.
    g_ExitCode = exitCode;
    // Needed for the path that returns, which does not get the flush that std::exit performs.
    std::fflush(stdout);
    if (s_unhandledKeepsProcess) {
        g_GameRunning = false;
        return;
    }
    // The collector's thread waits on objects that the exit's destructors take down: it stops
    // first.
    GC_StopThread();
    std::exit(exitCode);
}

// ---- TErrStreamConsole -------------------------------------------------------------------------

namespace {
constexpr int32_t kErrStreamFirstCapacity = 102400;
} // namespace

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kErrStreamFirstCapacity), m_text(static_cast<char*>(MM_ALLOC(kErrStreamFirstCapacity, true))),
      m_length(0)
{
    // With capacity 0 the first Output takes the growing path and so tries the allocation again.
    if (m_text == nullptr)
        m_capacity = 0;
}

TErrStreamConsole::~TErrStreamConsole() { MM_FREE(m_text); }

void TErrStreamConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string piece = Text_FormatV(format, args);
    va_end(args);
    const auto added = static_cast<int32_t>(piece.size());
    // Keeps room for the NUL and one spare byte. At length 102000 and capacity 102400, a piece of
    // 397 characters fits, while one of 398 grows the block to 102400 + 398 + 1024 = 103822.
    if (m_length + added + 2 >= m_capacity) {
        const int32_t capacity = m_capacity + added + 1024;
        void* block = m_text;
        // On failure this piece is dropped whole and the members keep their values, so a later
        // piece can try again.
        if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(capacity)) == nullptr)
            return;
        m_text = static_cast<char*>(block);
        m_capacity = capacity;
    }
    // Copies the NUL too but does not count it in the length, so the next piece overwrites it and
    // the text stays terminated.
    std::memcpy(m_text + m_length, piece.c_str(), static_cast<size_t>(added) + 1);
    m_length += added;
}

// ---- Error text records ------------------------------------------------------------------------

namespace {
StringRecord* g_CodeFailure = nullptr;
StringRecord* g_LastError = nullptr;

// Takes over the caller's reference to the new record without adding one, and gives up the slot's
// reference to the old record.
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
    va_list args;
    va_start(args, format);
    const std::string text = Text_FormatV(format, args);
    va_end(args);
    // The text is fully formatted before the old record is released, so the arguments may point
    // into the current failure text.
    ReplaceRecord(&g_CodeFailure, ErrorTextRecord_New(text.c_str()));
}

// The pointer belongs to the record in the slot, and replacing or clearing the slot may free it.
const char* ErrorText_CodeFailure()
{
    return g_CodeFailure != nullptr && g_CodeFailure->text != nullptr ? g_CodeFailure->text : "";
}

// Adds no reference; a caller that keeps the record past the next replacement needs its own.
StringRecord* ErrorText_CodeFailureRecord() { return g_CodeFailure; }
void ErrorText_ClearCodeFailure() { ReplaceRecord(&g_CodeFailure, nullptr); }
void ErrorText_SetLastError(const char* text) { ReplaceRecord(&g_LastError, ErrorTextRecord_New(text)); }
StringRecord* ErrorText_LastErrorRecord() { return g_LastError; }
void ErrorText_SetLastErrorRecord(StringRecord* record)
{
    // Counted before the old record is released, so storing the record already in the slot is
    // harmless: a count of 1 goes to 2 and back to 1.
    if (record != nullptr)
        ++record->refCount;
    ReplaceRecord(&g_LastError, record);
}
