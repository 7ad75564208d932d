#pragma once
// Small text routines shared across subsystems, and the CSV reader that turns a comma-separated
// file into a new ds_grid of strings.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// printf into growable text: the whole result, however long.
std::string Text_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text_FormatV(const char* format, va_list args);

// ---- CSV ---------------------------------------------------------------------------------------
//
// Lines end at CR, LF or CR LF; a final line end does not start another (empty) line, so a
// file reads the same with either kind of line end. Fields are separated by commas. A double
// quote at the start of a field opens a quoted field, in which commas and line ends are part of
// the text; inside it, a double quote followed by a comma or the end of the line closes it. Any
// other double quote is held back: two in a row give one double quote, a single one is dropped.
// Every cell is a string, numbers included.

// The ds_grid service CSV loading fills. The data-structure subsystem offers it and the shell plugs it in at start-up;
// without one, CSV_LoadToGrid reports it and gives -1.
struct CsvGridService
{
    int (*create)(int width, int height); // a new grid's index, or -1
    void* (*find)(int index);             // the live grid, else null
    void (*destroy)(int index);           // destroys it, clears its slot
    int (*width)(void* grid);
    int (*height)(void* grid);
    void (*setString)(void* grid, int column, int row, const char* text); // stores a new string value
};
void CSV_SetGridService(const CsvGridService* service);

// Reads the file whole and makes a grid of (fields of the first line) x (lines) from it.
// The grid's index, or -1 when the file cannot be read or no grid can be made or filled.
// An empty file gives a grid of 0 x 0.
int CSV_LoadToGrid(const char* fileName);
// The number of lines of `text` (0 for null or empty): each CR, LF or CR LF ends one, except
// inside a quoted field, whose line breaks belong to the field; a text ended by a bare LF has a
// final empty line ("a\nb\n" has 3, "a\r\nb\r\n" has 2).
int CSV_CountLines(const char* text);
// Cuts `text` in place into its lines and returns a new array (memory-manager block, owned by
// the caller) of `lineCount` line starts; lines beyond the count are left uncut and missing
// lines are empty. Null for a null or empty text or a count of 0 or less.
char** CSV_SplitLines(char* text, int lineCount);
// 1 + the commas outside quoted fields.
int CSV_CountFields(const char* line);
// Fills row r of the grid from line r; fields beyond the grid's columns are ignored.
// False when `gridIndex` is not a live grid.
bool CSV_FillGrid(char** lines, int lineCount, int gridIndex);
// Stores a new string value in a cell; nothing for a null grid or text, or a cell outside.
void CSV_SetGridCell(void* grid, int column, int row, const char* text);

// ---- Text --------------------------------------------------------------------------------------

// The pre-version-2 text rule: rewrites `text` in place, "#" becoming a line feed and "\#"
// becoming "#"; returns the characters written. In the version-2 runtime the text is left as it
// is and its length in characters is returned.
int String_HashToNewline(char* text);
// The index of the first zero byte within `n` bytes, else n.
size_t String_StrNLen(const char* bytes, size_t n);
// A new 8-bit text (memory-manager block) of the low byte of each UTF-16 code unit; no
// character conversion. Null for a null text.
char* Common_WideToNarrow(const char16_t* text);
// The smallest power of two not below n; 0 gives 0 (and so does n above 2^31).
uint32_t Math_NextPowerOfTwo(uint32_t n);

// A C-heap text buffer: `data` comes from malloc and is released with free.
struct TextBuffer
{
    char* data;
    size_t capacity;
    size_t length;
};
// Makes room for `needed` more bytes after `length`. When it must grow, the new capacity is
// (capacity, or `needed` when the capacity is 0) x 3 / 2, or (length + needed) x 3 / 2 when that
// is larger. The buffer is left unchanged when memory runs out.
void TextBuffer_Reserve(TextBuffer* buffer, size_t needed);

// ---- Platform ----------------------------------------------------------------------------------

// False: callers copying vertex data would otherwise swap bytes per element.
bool Platform_IsBigEndian();
// The os_type answer: 6 (os_linux), the system this build runs on.
double OS_GetType();
// Marks a pause event (the window lost the focus) for the next platform frame step.
void Platform_RegisterPauseEvent();
// For the platform frame step: true once per registered pause event.
bool Platform_TakePauseEvent();
