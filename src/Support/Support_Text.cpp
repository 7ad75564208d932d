/*
 * Turns comma-separated text into a grid of strings through a plugged-in service, and holds small
 * text, buffer and platform helpers that do not depend on it. Loading reads the whole file, counts
 * its lines, cuts them apart in place, sizes the grid from the first line's fields and then fills
 * it row by row. Counting and cutting share one line walker, so they agree on where lines end. The
 * line starts point into the loaded text, which must outlive them. The service pointer and the
 * pause flag are the state kept between calls.
 */
#include "Support/Support_Text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Base/Console.h"
#include "Support/Support_ScriptFile.h"

namespace {

// Null until CSV_SetGridService runs. The pointer is kept as given, so the table must stay alive
// while grids are loaded.
const CsvGridService* s_gridService = nullptr;
std::atomic<bool> s_pauseEventPending{false};

// ---- CSV scanning ----

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Inside a quoted field a double quote closes it only before a comma or the end of the line.
bool ClosesQuote(const char* quote) { return quote[1] == ',' || IsLineEnd(quote[1]); }

// Walks the lines of `text`, calling onLine(line start, line end, length of the line break)
// for each; a line break inside a quoted field belongs to the field. A text ended by a bare LF
// has a final empty line (one ended by CR or CR LF has not). Returns the line count. The
// callback may overwrite the line break it is given: the walk has already read it.
template <typename Char, typename OnLine>
int ForEachLine(Char* text, OnLine&& onLine)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    int lines = 0;
    bool quoted = false;
    bool fieldStart = true;
    bool bareLineFeed = false; // the last line break was an LF without a CR before it
    Char* lineStart = text;
    Char* p = text;
    while (*p != '\0') {
        const char c = *p;
        // An unclosed quote keeps this state up to the terminator, so the rest of the text, line
        // breaks included, becomes one line.
        if (quoted) {
            if (c == '"' && ClosesQuote(p))
                quoted = false;
            ++p;
            continue;
        }
        // A quote opens a field only as its first character. In ab"c it is ordinary text, and the
        // next line break still ends the line.
        if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
            ++p;
            continue;
        }
        if (c == '\r' || c == '\n') {
            // Reading p[1] stays inside the text because *p is not the terminator. Taken as two
            // breaks, CR LF would add an empty line.
            const size_t breakLength = c == '\r' && p[1] == '\n' ? 2 : 1;
            bareLineFeed = c == '\n';
            onLine(lineStart, p, breakLength);
            ++lines;
            p += breakLength;
            lineStart = p;
            fieldStart = true;
            continue;
        }
        fieldStart = c == ',';
        ++p;
    }
    // The text after the last line break is a line of its own unless it is empty after CR or
    // CR LF.
    if (*lineStart != '\0' || bareLineFeed) {
        // A break length of 0 tells the callback that nothing follows the line but the terminator,
        // so it has nothing to overwrite.
        onLine(lineStart, p, 0);
        ++lines;
    }
    return lines;
}

// ---- UTF-8 walking (the engine's lead-byte rule), never stepping over the terminator ----

size_t CharBytes(const char* text)
{
    // The 0xF0 test must come before the 0x20 test, because four-byte leads have that bit too:
    // 0xF0 gives 4, 0xE2 gives 3 and 0xC3 gives 2.
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t bytes;
    if (lead < 0x80)
        bytes = 1;
    else if ((lead & 0xF8) == 0xF0)
        bytes = 4;
    else if (lead & 0x20)
        bytes = 3;
    else
        bytes = 2;
    // A text cut off inside a character yields only the bytes present, so the caller's next step
    // lands on the terminator and not past it.
    for (size_t i = 1; i < bytes; ++i)
        if (text[i] == '\0')
            return i;
    return bytes;
}

int Utf8Length(const char* text)
{
    int count = 0;
    while (*text != '\0') {
        text += CharBytes(text);
        ++count;
    }
    return count;
}

} // namespace

void CSV_SetGridService(const CsvGridService* service) { s_gridService = service; }

int CSV_CountLines(const char* text)
{
    return ForEachLine(text, [](const char*, const char*, size_t) {});
}

char** CSV_SplitLines(char* text, int lineCount)
{
    if (text == nullptr || text[0] == '\0' || lineCount <= 0)
        return nullptr;
    auto** starts = static_cast<char**>(MM_ALLOC(sizeof(char*) * static_cast<size_t>(lineCount), false));
    if (starts == nullptr)
        return nullptr;
    // Taken before any cutting: afterwards strlen would stop at the first cut.
    char* end = text + std::strlen(text);
    int count = 0;
    ForEachLine(text, [&](char* start, char* lineEnd, size_t breakLength) {
        if (count >= lineCount)
            return;
        starts[count++] = start;
        // Both bytes of a CR LF are zeroed. The zero is also what ClosesQuote later accepts as the
        // end of a line when the cut lines are scanned for fields.
        std::memset(lineEnd, 0, breakLength);
    });
    while (count < lineCount)
        starts[count++] = end;
    return starts;
}

int CSV_CountFields(const char* line)
{
    if (line == nullptr)
        return 0;
    // Commas separate fields, so the count starts at one: an empty line has one field, and
    // a,"b,c",d has three.
    int fields = 1;
    bool quoted = false;
    bool fieldStart = true;
    for (const char* p = line; *p != '\0'; ++p) {
        const char c = *p;
        if (quoted) {
            if (c == '"' && ClosesQuote(p))
                quoted = false;
            continue;
        }
        if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
            continue;
        }
        if (c == ',')
            ++fields;
        fieldStart = c == ',';
    }
    return fields;
}

void CSV_SetGridCell(void* grid, int column, int row, const char* text)
{
    if (s_gridService == nullptr || grid == nullptr || text == nullptr || column < 0 || row < 0)
        return;
    // Cells outside the grid are dropped here, which is also how CSV_FillGrid copes with more
    // lines than the grid has rows.
    if (column >= s_gridService->width(grid) || row >= s_gridService->height(grid))
        return;
    s_gridService->setString(grid, column, row, text);
}

bool CSV_FillGrid(char** lines, int lineCount, int gridIndex)
{
    if (s_gridService == nullptr)
        return false;
    void* grid = s_gridService->find(gridIndex);
    if (grid == nullptr)
        return false;
    if (lines == nullptr || lineCount <= 0)
        return true;
    const int width = s_gridService->width(grid);

    // A field is never longer than its line: the scratch text grows to the longest line.
    char* scratch = nullptr;
    size_t scratchSize = 0;
    for (int row = 0; row < lineCount; ++row) {
        const char* line = lines[row];
        if (line == nullptr)
            continue;
        const size_t needed = std::strlen(line) + 1;
        if (needed > scratchSize) {
            void* grown = MM_REALLOC(scratch, needed);
            // Rows stored before the failure stay in the grid; CSV_LoadToGrid destroys the grid
            // when it gets false.
            if (grown == nullptr) {
                MM_FREE(scratch);
                return false;
            }
            scratch = static_cast<char*>(grown);
            scratchSize = needed;
        }

        int column = 0;
        size_t length = 0;
        bool quoted = false;
        bool fieldStart = true;
        bool heldQuote = false;
        for (const char* p = line; *p != '\0' && column < width; ++p) {
            const char c = *p;
            // For "a""b" the first quote opens the field, the second is held, the third writes one
            // quote and the fourth closes before the line end, giving a"b.
            if (c == '"') {
                if (!quoted && fieldStart) {
                    quoted = true;
                } else if (quoted && ClosesQuote(p)) {
                    quoted = false;
                    heldQuote = false;
                } else if (heldQuote) {
                    scratch[length++] = '"';
                    heldQuote = false;
                } else {
                    heldQuote = true;
                }
                fieldStart = false;
                continue;
            }
            // Any other character forgets a held quote, so a single one vanishes: a"b is stored as
            // ab.
            heldQuote = false;
            if (c == ',' && !quoted) {
                scratch[length] = '\0';
                CSV_SetGridCell(grid, column, row, scratch);
                ++column;
                length = 0;
                fieldStart = true;
                continue;
            }
            scratch[length++] = c;
            fieldStart = false;
        }
        // The last field has no comma after it, so it is stored here. With three columns, the line
        // a,b stores two cells and leaves the third as it was created.
        if (column < width) {
            scratch[length] = '\0';
            CSV_SetGridCell(grid, column, row, scratch);
        }
    }
    MM_FREE(scratch);
    return true;
}

int CSV_LoadToGrid(const char* fileName)
{
    if (s_gridService == nullptr) {
        g_DebugConsole->Output("load_csv: no ds_grid service to load %s into\n", fileName != nullptr ? fileName : "");
        return -1;
    }
    char* text = ScriptFile_LoadWhole(fileName, nullptr);
    if (text == nullptr)
        return -1;

    int result = -1;
    const int lines = CSV_CountLines(text);
    if (lines == 0) {
        // An empty file is a table without rows or columns.
        result = s_gridService->create(0, 0);
    } else if (char** starts = CSV_SplitLines(text, lines)) {
        // At least one line was counted, so starts[0] exists. The first line alone fixes the
        // width; extra fields on later lines are lost.
        const int columns = CSV_CountFields(starts[0]);
        if (columns >= 1) {
            const int index = s_gridService->create(columns, lines);
            if (index >= 0) {
                // The index is handed out only for a filled grid; otherwise the grid is destroyed,
                // so a failed load leaves none behind.
                if (CSV_FillGrid(starts, lines, index))
                    result = index;
                else
                    s_gridService->destroy(index);
            }
        }
        MM_FREE(starts);
    }
    MM_FREE(text);
    return result;
}

int String_HashToNewline(char* text)
{
    if (text == nullptr)
        return 0;
    if (g_Version2Runtime)
        return Utf8Length(text);
    // Rewriting in place works because no output is longer than its input, so `out` never passes
    // `in`. The text a#b\#c becomes a, line feed, b, #, c, and the count is 5.
    const char* in = text;
    char* out = text;
    int count = 0;
    while (*in != '\0') {
        if (in[0] == '\\' && in[1] == '#') {
            *out++ = '#';
            in += 2;
        } else if (in[0] == '#') {
            *out++ = '\n';
            ++in;
        } else {
            const size_t bytes = CharBytes(in);
            // Once a "\#" has shortened the text, source and target can overlap, which memcpy does
            // not allow.
            std::memmove(out, in, bytes);
            out += bytes;
            in += bytes;
        }
        ++count;
    }
    *out = '\0';
    return count;
}

size_t String_StrNLen(const char* bytes, size_t n)
{
    if (bytes == nullptr)
        return 0;
    // The search stops at n bytes, so the block needs no terminator.
    const void* zero = std::memchr(bytes, 0, n);
    return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : n;
}

char* Common_WideToNarrow(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    auto* narrow = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (narrow == nullptr)
        return nullptr;
    // The high byte is dropped: the unit 0x0141 becomes 0x41, the letter A. A surrogate pair gives
    // two unrelated bytes.
    for (size_t i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    narrow[length] = '\0';
    return narrow;
}

uint32_t Math_NextPowerOfTwo(uint32_t n)
{
    // Subtracting first lets an exact power map to itself. The shifts then copy the highest set
    // bit into every lower one: 17 becomes 16, then 31, and the result is 32. For 0 the
    // subtraction wraps to all ones and the final addition wraps back to 0.
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

void TextBuffer_Reserve(TextBuffer* buffer, size_t needed)
{
    // Bounding length + needed by half of SIZE_MAX keeps the sums and the growth by half below
    // from wrapping.
    if (buffer == nullptr || needed > SIZE_MAX / 2 - buffer->length)
        return;
    if (buffer->length + needed <= buffer->capacity)
        return;
    const size_t base = buffer->capacity != 0 ? buffer->capacity : needed;
    const size_t wanted = buffer->length + needed;
    size_t capacity = base + base / 2;
    // With capacity 100, length 90 and 50 more bytes needed, growing the capacity gives 150 but
    // the wanted 140 gives 210, so 210 is used.
    const size_t fromLength = wanted + wanted / 2;
    if (fromLength > capacity)
        capacity = fromLength;
    auto* data = static_cast<char*>(std::malloc(capacity));
    // Nothing is returned, so a caller learns of the failure only by checking the capacity.
    if (data == nullptr)
        return;
    if (buffer->data != nullptr) {
        // The whole old capacity is copied, so bytes already placed beyond `length` survive as
        // well.
        std::memcpy(data, buffer->data, buffer->capacity);
        std::free(buffer->data);
    }
    buffer->data = data;
    buffer->capacity = capacity;
}

bool Platform_IsBigEndian() { return false; }

double OS_GetType() { return 6.0; }

void Platform_RegisterPauseEvent() { s_pauseEventPending.store(true); }

// Reading and clearing are one atomic step, so an event registered meanwhile is not lost. Two
// events registered before one take give a single true.
bool Platform_TakePauseEvent() { return s_pauseEventPending.exchange(false); }

std::string Text_Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Text_FormatV(format, args);
    va_end(args);
    return text;
}

std::string Text_FormatV(const char* format, va_list args)
{
    std::string text;
    if (format == nullptr)
        return text;
    va_list measure;
    // Measuring uses up the list it is given, so it runs on a copy and leaves `args` fresh for the
    // writing pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length is a formatting error; it gives the empty text, just as an empty result
    // does.
    if (length <= 0)
        return text;
    text.resize(static_cast<size_t>(length));
    // The extra byte lets vsnprintf write its terminator, which falls on the string's own
    // terminator.
    std::vsnprintf(text.data(), static_cast<size_t>(length) + 1, format, args);
    return text;
}
