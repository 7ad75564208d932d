// RegExp objects of the object model over PCRE: the constructor, exec, test and toString of
// RegExp.prototype, the repeated search behind replace and match, and the expansion of
// replacements.
#include "Code/JS_RegExp.h"

#include <pcre.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Console.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"

namespace {

// Compiles JavaScript patterns with PCRE and runs them for exec, test, replace and match, treating
// subjects as UTF-8 and counting offsets in bytes. RegExp_New turns the argument texts into a
// compiled pattern and stores it on the object, and the searches here go through RegExp_Search,
// which fills a RegExpMatch with start and end offsets. The layers above it differ in how they use
// "lastIndex" and in what they build from the match. String_ExpandReplacement works on a finished
// match list and runs no search itself. New objects share the prototype held here, so
// JS_RegExp_Init has to run before construction for them to get exec, test and toString.
ZVObjectBase* s_regexpPrototype = nullptr;

// Attributes for what exec puts on its result array: "index", "input" and the elements.
constexpr uint32_t kVisible = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

void SetText(RValue* result, const char* text, size_t length)
{
    // The copy is taken before the result is released, so the text may point into the value being
    // replaced.
    std::string copy(text, length);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, copy.c_str());
}

void SetBool(RValue* result, bool value)
{
    RValue_Free(result);
    *result = RValue_MakeBool(value);
}

// The message a matching error writes to the debug console.
void ReportMatchError(int code)
{
    // Codes without a case below keep this text. No match is an ordinary outcome that
    // RegExp_Search filters out before calling here.
    const char* text = "unkown error\n";
    switch (code) {
    case PCRE_ERROR_NOMEMORY: text = "PCRE_ERROR_NOMEMORY error\n"; break;
    case PCRE_ERROR_UNKNOWN_NODE: text = "PCRE_ERROR_UNKNOWN_NODE error\n"; break;
    case PCRE_ERROR_BADMAGIC: text = "PCRE_ERROR_BADMAGIC error\n"; break;
    case PCRE_ERROR_BADOPTION: text = "PCRE_ERROR_BADOPTION error\n"; break;
    case PCRE_ERROR_NULL: text = "PCRE_ERROR_NULL error\n"; break;
    case PCRE_ERROR_MATCHLIMIT: text = "PCRE_ERROR_MATCHLIMIT error\n"; break;
    case PCRE_ERROR_RECURSIONLIMIT: text = "PCRE_ERROR_RECURSIONLIMIT error\n"; break;
    case PCRE_ERROR_BADUTF8: text = "PCRE_ERROR_BADUTF8 error\n"; break;
    default: break;
    }
    g_DebugConsole->Output("%s", text);
}

// UTF-8 continuation bytes have the top bits 10: 0xA9 masks to 0x80 and counts, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first character boundary at or after an offset.
int32_t CharacterStart(const char* subject, int32_t length, int32_t offset)
{
    // A script can set "lastIndex" to the middle of a character, and PCRE in UTF-8 mode needs a
    // start on a boundary. With a two-byte character at offset 0, offset 1 moves to 2. Offsets 0
    // and length are returned unchanged.
    while (offset < length && offset > 0 && IsContinuation(subject[offset]))
        ++offset;
    return offset;
}

// A bool property read with [[Get]].
bool FlagOf(ZVObjectBase* regexp, const char* name)
{
    RValueTemp value;
    JS_Get(regexp, &value.cell, name);
    return JS_ToBoolean(&value.cell);
}

// The text of the string value (empty for none).
const char* TextOf(const RValue* value)
{
    const char* text = RValue_GetStringText(value);
    return text != nullptr ? text : "";
}

// Returns the object behind "this", or null after raising a TypeError, in which case callers
// return without touching their result.
ZVObjectBase* ThisRegExp(CInstance* self)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (!JS_IsRegExp(object)) {
        JS_ThrowTypeError("NoMessage");
        return nullptr;
    }
    return object;
}

// The subject argument of exec and test as a string; false when an error was raised.
bool SubjectOf(int32_t argc, RValue* args, RValue* subject)
{
    // A missing argument is converted like an explicit undefined, so exec() searches the text
    // "undefined".
    const RValue undefined = RValue_MakeUndefined();
    const int status = JS_ToString(subject, argc > 0 ? &args[0] : &undefined);
    // Only a failed conversion raises the error here. Any other status but done means an error is
    // already pending, and a second one must not be raised over it.
    if (status == JS_CONVERSION_FAILED)
        JS_ThrowTypeError("Could not convert pattern argument to a string in new RegExp");
    return status == JS_CONVERSION_DONE;
}

// The offset a search by exec or test starts at: "lastIndex" for a global expression, else 0.
double StartOf(ZVObjectBase* regexp)
{
    if (!FlagOf(regexp, "global"))
        return 0;
    RValueTemp last;
    JS_Get(regexp, &last.cell, "lastIndex");
    RValueTemp number;
    JS_ToInt32(&number.cell, &last.cell);
    // The value is a script property and may hold anything. If the conversion yields no number,
    // the search starts at 0. The result can still be negative or past the end, so callers compare
    // it with the subject length before casting.
    return number.cell.Kind() == VALUE_REAL ? number.cell.real : 0;
}

// The throw flag is handed on to [[Put]] and decides whether a refused write, such as to a
// read-only "lastIndex", raises an error.
void PutLastIndex(ZVObjectBase* regexp, double value, bool throwFlag)
{
    const RValue number = RValue_MakeReal(value);
    JS_Put(regexp, &number, "lastIndex", throwFlag);
}

// ---- Construction ----------------------------------------------------------------------------------

// The text of a construction argument; false when an error was raised (a TypeError with the
// message when it does not convert).
bool TextArgument(const RValue* value, const char* message, std::string* text)
{
    RValueTemp converted;
    const int status = JS_ToString(&converted.cell, value);
    if (status == JS_CONVERSION_FAILED)
        JS_ThrowTypeError(message);
    if (status != JS_CONVERSION_DONE)
        return false;
    *text = TextOf(&converted.cell);
    return true;
}

// The pattern and flag texts of a construction; false when an error was raised.
bool PatternAndFlags(int32_t argc, RValue* args, std::string* pattern, std::string* flags)
{
    // Absent arguments are read as undefined, so one test covers both RegExp() and
    // RegExp(undefined). The pattern text is then left as the caller passed it, which is empty in
    // RegExp_New.
    const RValue undefined = RValue_MakeUndefined();
    const RValue* patternArg = argc > 0 ? &args[0] : &undefined;
    const RValue* flagsArg = argc > 1 ? &args[1] : &undefined;
    const bool flagsGiven = flagsArg->Kind() != VALUE_UNDEFINED && flagsArg->Kind() != VALUE_UNSET;
    // A RegExp argument is copied through its properties: source and flags are turned back into
    // text, and RegExp_New compiles them afresh. The two objects therefore never share a compiled
    // pattern. For a global, multiline expression the flag text becomes "gm".
    ZVObjectBase* from = JS_ObjectOf(patternArg);
    if (from != nullptr && JS_HasClass(from, "RegExp")) {
        if (flagsGiven) {
            JS_ThrowTypeError("flags is not undefined at RegExp construction");
            return false;
        }
        RValueTemp source;
        JS_Get(from, &source.cell, "source");
        RValueTemp text;
        if (JS_ToString(&text.cell, &source.cell) != JS_CONVERSION_DONE)
            return false;
        *pattern = TextOf(&text.cell);
        *flags = std::string(FlagOf(from, "global") ? "g" : "") + (FlagOf(from, "ignoreCase") ? "i" : "") +
                 (FlagOf(from, "multiline") ? "m" : "");
        return true;
    }
    const bool patternGiven = patternArg->Kind() != VALUE_UNDEFINED && patternArg->Kind() != VALUE_UNSET;
    // The short circuit matters: when the pattern fails to convert, the flags are not converted,
    // so at most one error is raised.
    return (!patternGiven ||
            TextArgument(patternArg, "Could not convert pattern argument to a string in new RegExp", pattern)) &&
           (!flagsGiven || TextArgument(flagsArg, "Could not convert flags argument to a string in new RegExp", flags));
}

// Returns 0 even when construction fails. A failure shows as the raised error, and a failure
// before the object is created leaves the result unset.
int RegExpConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    RegExp_New(result, argc, args);
    return 0;
}

// ---- RegExp.prototype ----------------------------------------------------------------------------------

void F_RegExpCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    RegExp_New(result, argc, args);
}

void F_RegExpExec(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* regexp = ThisRegExp(self);
    if (regexp == nullptr)
        return;
    RValueTemp subject;
    if (SubjectOf(argc, args, &subject.cell))
        RegExp_ExecOn(regexp, &subject.cell, result);
}

// Runs the search from the same start as exec but keeps only the outcome. It builds no array and
// leaves "lastIndex" as it was.
void F_RegExpTest(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* regexp = ThisRegExp(self);
    if (regexp == nullptr)
        return;
    RValueTemp subject;
    if (!SubjectOf(argc, args, &subject.cell))
        return;
    const char* text = TextOf(&subject.cell);
    const auto length = static_cast<int32_t>(std::strlen(text));
    const double start = StartOf(regexp);
    RegExpMatch match;
    // The range is checked on the double, so the cast to int32_t happens only for values between 0
    // and length.
    SetBool(result,
            start >= 0 && start <= length && RegExp_Search(regexp, text, length, static_cast<int32_t>(start), &match));
}

// Rebuilds the literal form from the properties, with flags in the fixed order g, i, m: a pattern
// "a+" made with "ig" prints as /a+/gi.
void F_RegExpToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* regexp = ThisRegExp(self);
    if (regexp == nullptr)
        return;
    RValueTemp source;
    JS_Get(regexp, &source.cell, "source");
    RValueTemp text;
    JS_ToString(&text.cell, &source.cell);
    std::string out = "/";
    out += TextOf(&text.cell);
    out += '/';
    if (FlagOf(regexp, "global"))
        out += 'g';
    if (FlagOf(regexp, "ignoreCase"))
        out += 'i';
    if (FlagOf(regexp, "multiline"))
        out += 'm';
    SetText(result, out.data(), out.size());
}

// ---- Replacement ------------------------------------------------------------------------------------------

// Appends pair n of a match (nothing for a group that took no part).
void AppendPair(std::string* out, const char* subject, const RegExpPairs& match, int32_t pair)
{
    // A group that took no part has offsets of -1, which must not reach the pointer arithmetic.
    if (match.PairSet(pair))
        out->append(subject + match.PairStart(pair), static_cast<size_t>(match.PairLength(pair)));
}

// The cell (unset or released) becomes the text of pair n, or undefined for a group that took no
// part.
void PairValue(RValue* cell, const char* subject, const RegExpPairs& match, int32_t pair)
{
    RValue_Free(cell);
    if (!match.PairSet(pair)) {
        *cell = RValue_MakeUndefined();
        return;
    }
    // The piece is copied because the string setter takes zero-terminated text, while the match is
    // a slice in the middle of the subject.
    const std::string piece(subject + match.PairStart(pair), static_cast<size_t>(match.PairLength(pair)));
    RValue_InitUnset(cell);
    RValue_SetString(cell, piece.c_str());
}

// Copies the template with its "$" patterns expanded for one match.
void ExpandTemplate(std::string* out, const char* replacement, const char* subject, int32_t length,
                    const RegExpPairs& match, bool numbered)
{
    // Each "$" pattern uses up two characters, or three for a two-digit group. The branch consumes
    // all but the last, which the loop's own increment passes. A "$" at the very end is copied as
    // it stands, so p[1] is never the terminator past this test.
    for (const char* p = replacement; *p != 0; ++p) {
        if (*p != '$' || p[1] == 0) {
            *out += *p;
            continue;
        }
        const char next = p[1];
        if (next == '$') {
            *out += '$';
        } else if (next == '&') {
            AppendPair(out, subject, match, 0);
        } else if (next == '`') {
            out->append(subject, static_cast<size_t>(match.Start()));
        } else if (next == '\'') {
            out->append(subject + match.End(), static_cast<size_t>(length - match.End()));
        } else if (numbered && next >= '0' && next <= '9') {
            // The second digit counts only when there are at least ten pairs, the whole match
            // included. With 13 pairs "$12" is group 12, while with 3 pairs it is group 1 followed
            // by a literal 2. A number at or beyond the pair count expands to nothing. When
            // numbered is false, "$1" falls through to the last branch and stays as written.
            const int32_t pairCount = match.pairCount;
            int32_t pair = next - '0';
            if (pairCount >= 10 && p[2] >= '0' && p[2] <= '9') {
                pair = pair * 10 + (p[2] - '0');
                ++p;
            }
            if (pair < pairCount)
                AppendPair(out, subject, match, pair);
        } else {
            *out += '$';
            *out += next;
        }
        ++p;
    }
}

} // namespace

// ---- Matching ----------------------------------------------------------------------------------------------

bool JS_IsRegExp(const ZVObjectBase* object)
{
    // The class name alone is not enough: the matching code passes m_pattern straight to PCRE, so
    // an object without a compiled pattern must be refused here.
    return object != nullptr && object->m_pattern != nullptr && JS_HasClass(object, "RegExp");
}

// Counts the capturing groups without the whole match, so callers add one to get the number of
// pairs. Returns 0 when the object is no RegExp or PCRE refuses the query.
int32_t RegExp_CaptureCount(ZVObjectBase* regexp)
{
    int count = 0;
    if (!JS_IsRegExp(regexp) ||
        pcre_fullinfo(static_cast<const pcre*>(regexp->m_pattern),
                      static_cast<const pcre_extra*>(regexp->m_patternExtra), PCRE_INFO_CAPTURECOUNT, &count) != 0)
        return 0;
    return count;
}

// Finds the first match at or after start and writes its offsets to match, which stays untouched
// on failure. False covers a bad object, a start out of range, no match and a PCRE error alike.
// The optional checked flag belongs to one subject text: a caller passes the same flag for
// repeated searches of that text and starts again with false for another.
bool RegExp_Search(ZVObjectBase* regexp, const char* subject, int32_t length, int32_t start, RegExpMatch* match,
                   bool* checked)
{
    if (!JS_IsRegExp(regexp) || start < 0 || start > length)
        return false;
    start = CharacterStart(subject, length, start);
    const int32_t pairs = RegExp_CaptureCount(regexp) + 1;
    // PCRE uses the last third of the vector as work space.
    thread_local std::vector<int> vector;
    // Two groups give 3 pairs and thus 9 ints, of which the first 6 are offsets. The vector is
    // kept per thread to save an allocation on each search, so its contents last only until the
    // next search and are copied out below.
    vector.resize(static_cast<size_t>(pairs) * 3);
    const int options = checked != nullptr && *checked ? PCRE_NO_UTF8_CHECK : 0;
    // One call tries every start position from the offset on: a failed search is final.
    const int rc = pcre_exec(static_cast<const pcre*>(regexp->m_pattern),
                             static_cast<const pcre_extra*>(regexp->m_patternExtra), subject, length, start, options,
                             vector.data(), static_cast<int>(vector.size()));
    // Either outcome shows that PCRE has accepted the subject as valid UTF-8, so later searches
    // can skip that scan. Without this, a replace with many matches would rescan the text each
    // time. After other errors the flag must stay as it is, because skipping the check on invalid
    // text is undefined in PCRE.
    if (checked != nullptr && (rc >= 0 || rc == PCRE_ERROR_NOMATCH))
        *checked = true;
    if (rc < 0) {
        // A real error is logged and then treated like no match; no script exception is raised.
        if (rc != PCRE_ERROR_NOMATCH)
            ReportMatchError(rc);
        return false;
    }
    // PCRE returns one more than the highest group that was set, so trailing groups may be left
    // out. For a(b)? on "a" it returns 1, and the offsets become 0, 1, -1, -1. The prefill keeps
    // the pair count the same for every match of an expression.
    match->offsets.assign(static_cast<size_t>(pairs) * 2, -1);
    // rc 0 would mean the vector was too small; it never is, as it holds every group.
    const int32_t set = rc == 0 ? pairs : rc;
    for (int32_t i = 0; i < set * 2; ++i)
        match->offsets[static_cast<size_t>(i)] = vector[static_cast<size_t>(i)];
    return true;
}

// One step of a repeated search. The start comes from the caller and not from "lastIndex", which
// is only written: to the end of the match on success, or back to 0 on failure, where a refused
// write raises no error.
bool RegExp_ExecFrom(ZVObjectBase* regexp, const char* subject, int32_t length, int32_t start, RegExpMatch* match,
                     bool* checked)
{
    if (RegExp_Search(regexp, subject, length, start, match, checked)) {
        PutLastIndex(regexp, match->End(), true);
        return true;
    }
    PutLastIndex(regexp, 0, false);
    return false;
}

// Gives the offset for the search after a match. An empty match would be found again at the same
// place forever, so it steps over one whole character: after an empty match at 1, where a two-byte
// character begins, the next start is 3. At the end of the subject it returns length + 1, which
// RegExp_Search refuses, and that ends the loop.
int32_t RegExp_NextStart(const char* subject, int32_t length, int32_t matchStart, int32_t end)
{
    if (end != matchStart)
        return end;
    int32_t next = end + 1;
    while (next < length && IsContinuation(subject[next]))
        ++next;
    return next;
}

// Does the work of exec. True means the result was written, either as the match array or as null
// for no match; false means the array could not be created. The text is borrowed from subject,
// which must stay alive and unchanged throughout.
bool RegExp_ExecOn(ZVObjectBase* regexp, const RValue* subject, RValue* result, bool* checked)
{
    const char* text = TextOf(subject);
    const auto length = static_cast<int32_t>(std::strlen(text));
    const double start = StartOf(regexp);
    RegExpMatch found;
    if (start < 0 || start > length ||
        !RegExp_Search(regexp, text, length, static_cast<int32_t>(start), &found, checked)) {
        // An out-of-range start counts as a failed search, so a global expression begins again at
        // 0 on its next call.
        PutLastIndex(regexp, 0, false);
        RValue_Free(result);
        result->v64 = 0;
        result->flags = 0;
        result->kind = VALUE_NULL;
        return true;
    }
    // exec moves "lastIndex" on whether or not the expression is global.
    const RegExpPairs match = found.Pairs();
    PutLastIndex(regexp, match.End(), true);
    RValueTemp array;
    ZVObjectBase* object = JS_NewArrayObject(&array.cell, static_cast<uint64_t>(match.pairCount));
    if (object == nullptr)
        return false;
    GCContextScope context(object);
    // For (b)(c)? on "abd" the array gets index 1, input "abd" and the elements "b", "b" and
    // undefined, and "lastIndex" has just become 2.
    object->AddReal("index", match.Start(), kVisible);
    object->AddRValue("input", subject, kVisible);
    JS_ArraySetLength(object, static_cast<uint64_t>(match.pairCount));
    for (int32_t k = 0; k < match.pairCount; ++k) {
        RValueTemp element;
        PairValue(&element.cell, text, match, k);
        JS_ArraySetElement(object, static_cast<uint64_t>(k), &element.cell, kVisible);
    }
    // The result is released only now, after the subject has been read for the last time.
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &array.cell);
    return true;
}

// Builds a RegExp object in result and returns it, or returns null after a failure. Flags and
// pattern are checked before the object is created, so a syntax error leaves no half-built object
// behind.
ZVObjectBase* RegExp_New(RValue* result, int32_t argc, RValue* args)
{
    std::string pattern;
    std::string flags;
    if (!PatternAndFlags(argc, args, &pattern, &flags))
        return nullptr;
    bool global = false, ignoreCase = false, multiline = false;
    for (const char letter : flags) {
        bool* flag = letter == 'g' ? &global : letter == 'i' ? &ignoreCase : letter == 'm' ? &multiline : nullptr;
        // Unknown and repeated letters are both refused: "gi" passes, while "gg" and "gx" raise a
        // SyntaxError. The error comes before compilation, so there is nothing to free.
        if (flag == nullptr || *flag) {
            JS_ThrowSyntaxError("malformed flags in RegExp");
            return nullptr;
        }
        *flag = true;
    }
    // The global flag has no PCRE option. It is kept only as a property, which StartOf reads when
    // a search begins.
    int options = PCRE_JAVASCRIPT_COMPAT | PCRE_UTF8;
    if (ignoreCase)
        options |= PCRE_CASELESS;
    if (multiline)
        options |= PCRE_MULTILINE;
    const char* error = nullptr;
    int errorOffset = 0;
    pcre* compiled = pcre_compile(pattern.c_str(), options, &error, &errorOffset, nullptr);
    if (compiled == nullptr) {
        JS_ThrowSyntaxError(error != nullptr ? error : "NoMessage");
        return nullptr;
    }
    const char* studyError = nullptr;
    // Studying only speeds up matching. A null result is valid, since pcre_exec accepts a null
    // extra, so it is not treated as a failure.
    pcre_extra* extra = pcre_study(compiled, 0, &studyError);

    ZVObjectBase* object = JS_NewPlainObject(result);
    if (object == nullptr) {
        // Until they are stored on the object, this function owns both PCRE blocks and has to free
        // them itself.
        pcre_free_study(extra);
        pcre_free(compiled);
        return nullptr;
    }
    GCContextScope context(object);
    object->m_className = "RegExp";
    object->m_flags |= OBJECT_EXTENSIBLE;
    if (s_regexpPrototype != nullptr) {
        object->m_prototype = s_regexpPrototype;
        // The barrier tells the collector about the reference stored directly into the field, and
        // so it follows the assignment.
        GC_WriteBarrier(object, s_regexpPrototype);
    }
    object->m_pattern = compiled;
    object->m_patternExtra = extra;
    // Attributes of 0 make the source and flags read-only for scripts, which keeps them in step
    // with the compiled pattern. Only "lastIndex" can be written, as it carries the search
    // position from call to call.
    object->AddString("source", pattern.c_str(), 0);
    object->AddBool("global", global, 0);
    object->AddBool("ignoreCase", ignoreCase, 0);
    object->AddBool("multiline", multiline, 0);
    object->AddReal("lastIndex", 0, PROPERTY_WRITABLE);
    return object;
}

// Builds the subject with every match replaced, appending to out. Matches must be in ascending
// order and must not overlap, because the gap before each one is computed as its start minus the
// previous end and cast to an unsigned size. When replacerIsFunction is true, replacement must
// hold a function object. On false an error has been raised and out holds only part of the text.
bool String_ExpandReplacement(std::string* out, bool replacerIsFunction, const RValue* replacement,
                              const RValue* subject, const RegExpMatchList& matches, bool numberedGroups)
{
    const char* text = TextOf(subject);
    const auto length = static_cast<int32_t>(std::strlen(text));
    // End of the subject text already dealt with. Replacing "-" by "+" in "a-b-c", with matches at
    // 1 and 3, appends "a", "+", "b", "+" and, after the loop, "c".
    int32_t copied = 0;
    std::string templateText;
    if (!replacerIsFunction)
        templateText = TextOf(replacement);
    for (size_t i = 0; i < matches.Count(); ++i) {
        const RegExpPairs match = matches.At(i);
        out->append(text + copied, static_cast<size_t>(match.Start() - copied));
        if (!replacerIsFunction) {
            ExpandTemplate(out, templateText.c_str(), text, length, match, numberedGroups);
        } else {
            // (match, group 1, ..., start offset, subject)
            const int32_t pairs = match.pairCount;
            std::vector<RValue> arguments(static_cast<size_t>(pairs) + 2);
            // Frees the argument cells on every way out of this block, including the early return
            // when the answer does not convert.
            struct Release
            {
                std::vector<RValue>& cells;
                ~Release()
                {
                    for (RValue& cell : cells)
                        RValue_Free(&cell);
                }
            } release{arguments};
            for (int32_t k = 0; k < pairs; ++k)
                PairValue(&arguments[static_cast<size_t>(k)], text, match, k);
            // The callback gets the pairs, then the start offset, then the subject. With one group
            // there are 2 pairs and 4 arguments, the offset at index 2 and the subject at index 3.
            arguments[static_cast<size_t>(pairs)] = RValue_MakeReal(match.Start());
            RValue_InitUnset(&arguments[static_cast<size_t>(pairs) + 1]);
            RValue_Copy(&arguments[static_cast<size_t>(pairs) + 1], subject);
            RValueTemp answer;
            JS_CallFunctionObject(g_GlobalVariables, replacement->obj, &answer.cell, pairs + 2, arguments.data());
            RValueTemp answerText;
            const int status = JS_ToString(&answerText.cell, &answer.cell);
            if (status != JS_CONVERSION_DONE) {
                if (status == JS_CONVERSION_FAILED)
                    JS_ThrowTypeError("NoMessage");
                return false;
            }
            *out += TextOf(&answerText.cell);
        }
        copied = match.End();
    }
    // With no matches this copies the whole subject, since copied is still 0.
    out->append(text + copied, static_cast<size_t>(length - copied));
    return true;
}

// ---- Set-up ----------------------------------------------------------------------------------------------

void JS_RegExp_Init(ZVObjectBase* global)
{
    ZVObjectBase* prototype = JS_NewPrototypeObject(&s_regexpPrototype, "RegExp");
    if (prototype == nullptr)
        return;
    JS_AddMethod(prototype, "toString", F_RegExpToString, 0);
    JS_AddMethod(prototype, "exec", F_RegExpExec, 1);
    JS_AddMethod(prototype, "test", F_RegExpTest, 1);
    // Calling RegExp as a function and using it with new take separate entry points, but both end
    // in RegExp_New and make a new object.
    JS_NewConstructor(global, "RegExp", F_RegExpCall, 2, RegExpConstruct, prototype);
}

// Only forgets the pointer and frees nothing. Until JS_RegExp_Init runs again, new expressions
// keep the prototype that JS_NewPlainObject gave them.
void JS_RegExp_Reset() { s_regexpPrototype = nullptr; }
