#pragma once
// RegExp objects of the object model over PCRE, and the matching and replacement machinery that
// the String methods share with them.
//
// Patterns are compiled in PCRE's UTF-8 mode with its JavaScript-compatible syntax. Every
// position these routines take or give ("lastIndex", "index", match offsets) is a byte offset
// into the UTF-8 text; a search that would start inside a character starts at the next one.
// A matching error other than "no match" is written to the debug console and the search ends
// as if nothing had matched.

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Object.h"
#include "Code/RValue.h"

// True for objects made by the RegExp constructor (class "RegExp" with a compiled pattern).
bool JS_IsRegExp(const ZVObjectBase* object);
// The capture groups of a RegExp object's pattern (0 for anything else).
int32_t RegExp_CaptureCount(ZVObjectBase* regexp);

// The byte offsets of one match: the whole match (pair 0) and then every capture group, -1 for
// a group that took no part. A view into a RegExpMatch or a RegExpMatchList.
struct RegExpPairs
{
    const int32_t* offsets = nullptr;
    int32_t pairCount = 0;
    int32_t Start() const { return offsets[0]; }
    int32_t End() const { return offsets[1]; }
    bool PairSet(int32_t pair) const { return pair < pairCount && offsets[pair * 2] >= 0; }
    int32_t PairStart(int32_t pair) const { return offsets[pair * 2]; }
    int32_t PairLength(int32_t pair) const { return offsets[pair * 2 + 1] - offsets[pair * 2]; }
};

// One match, its offsets owned (a search reuses them).
struct RegExpMatch
{
    std::vector<int32_t> offsets; // start, end of pair 0, then of each group
    RegExpPairs Pairs() const { return {offsets.data(), static_cast<int32_t>(offsets.size() / 2)}; }
    int32_t Start() const { return offsets[0]; }
    int32_t End() const { return offsets[1]; }
};

// The matches of one pattern in order, their offsets kept one after the other.
struct RegExpMatchList
{
    int32_t pairCount = 1;
    std::vector<int32_t> offsets;
    size_t Count() const { return offsets.size() / (2 * static_cast<size_t>(pairCount)); }
    void Add(const RegExpMatch& match)
    {
        pairCount = match.Pairs().pairCount;
        offsets.insert(offsets.end(), match.offsets.begin(), match.offsets.end());
    }
    RegExpPairs At(size_t i) const { return {offsets.data() + i * 2 * static_cast<size_t>(pairCount), pairCount}; }
};

// Searches from a byte offset (0 .. length): true with the match filled in, every group of the
// pattern included, whatever their number. PCRE checks that the subject is valid UTF-8; a loop
// searching one subject again and again passes `checked` (false at first), which skips the check
// once it has passed.
bool RegExp_Search(ZVObjectBase* regexp, const char* subject, int32_t length, int32_t start, RegExpMatch* match,
                   bool* checked = nullptr);
// The search that replace and match repeat: on a match "lastIndex" becomes its end (with the
// throw flag); without one it becomes 0.
bool RegExp_ExecFrom(ZVObjectBase* regexp, const char* subject, int32_t length, int32_t start, RegExpMatch* match,
                     bool* checked = nullptr);
// Where the search after a match goes on: its end, or one character further for an empty match.
int32_t RegExp_NextStart(const char* subject, int32_t length, int32_t matchStart, int32_t end);

// exec of RegExp.prototype on a RegExp object with the subject text (a string value): the match
// array or null in the result. False when an error was raised.
bool RegExp_ExecOn(ZVObjectBase* regexp, const RValue* subject, RValue* result, bool* checked = nullptr);
// A new RegExp object from a pattern (and flags when given) as `new RegExp(...)` makes it: the
// object, or null with an error raised.
ZVObjectBase* RegExp_New(RValue* result, int32_t argc, RValue* args);

// The replacement of matches in a subject: appends to `out` the subject with every match
// replaced by the template with its "$" patterns expanded ("$n" and "$nn" name groups only with
// `numberedGroups`), or by the text of what a replacer function answers when called with the
// global object as this and (match, groups..., start offset, subject). False when an error was
// raised.
bool String_ExpandReplacement(std::string* out, bool replacerIsFunction, const RValue* replacement,
                              const RValue* subject, const RegExpMatchList& matches, bool numberedGroups);

void JS_RegExp_Init(ZVObjectBase* global);
void JS_RegExp_Reset();
