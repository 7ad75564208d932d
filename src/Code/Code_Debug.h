#pragma once
// Source lines of bytecode. The debug-information file beside the data file gives a code block
// a line table (pairs {bytecode byte offset, source position}, ascending by offset) and its
// source text; a source position is a character index into that text. A text's lines are
// counted from 1, and a line that begins with "#line <name> <number>" renames and renumbers
// itself and the lines after it (the source of an object's event, a script's file).
//
// Error reports name the line of the failing instruction and copy its text; the debugger link
// sends the lines of the stopped code and of every frame of its call stack.
//
// Main thread only; line maps are cached per text until the debug information is freed.

#include <cstdint>
#include <string>

// A line table: `count` pairs of little-endian int32 {offset, position}, read in place.
struct CodeLineTable
{
    const uint8_t* pairs = nullptr;
    uint32_t count = 0;
};

// The source position of the last entry whose offset is at or before `offset`; false when the
// table is empty or its first entry lies after the offset.
bool CodeDebug_FindEntry(const CodeLineTable& table, int32_t offset, int32_t* position);
// The line holding a source position (positions past the text count as its last line); -1 for
// no text. *name receives the name of the "#line" marker in force, or is emptied.
int32_t CodeDebug_GetSourceLine(int32_t position, const char* source, std::string* name);
// The text of the line holding a source position (past the end: the last line), without its
// line break, at most 255 bytes cut at a character boundary.
std::string CodeDebug_GetLineText(int32_t position, const char* source);

// Where a code block's instruction came from.
struct CodeSourceLine
{
    const char* source = nullptr; // the block's source text (the same pointer for one text)
    int32_t line = -1;
    std::string name; // the "#line" name, empty without one
    std::string text; // the line's text
};
// The source line of the instruction at `offset` of code block `codeIndex`; false when the
// debug information gives the block no line table or no source text.
bool CodeDebug_LineOf(int32_t codeIndex, int32_t offset, CodeSourceLine* out);

// Where the line tables and texts come from (the debug-information loader installs it):
// false when the block has none.
using CodeLineSource = bool (*)(int32_t codeIndex, CodeLineTable* table, const char** source);
void CodeDebug_SetLineSource(CodeLineSource source);
// Forgets the cached line maps (their texts are about to be freed).
void CodeDebug_ForgetTexts();
