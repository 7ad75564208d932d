#include "Code/Code_Debug.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Base/UTF8_Text.h"

namespace {

int32_t ReadI32(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
}

// One row of a text's line map: from character `index` on, line `line`, named by the marker
// in force (index into the map's names, -1 none).
struct LineRow
{
    int32_t index;
    int32_t line;
    int32_t name;
};

struct LineMap
{
    std::vector<LineRow> rows;
    std::vector<std::string> names;
};

std::unordered_map<const char*, LineMap> s_maps;
CodeLineSource s_lineSource = nullptr;

// "#line <name> <number>" at p: the name and number; false for anything else.
bool ReadMarker(const char* p, std::string* name, int32_t* number)
{
    if (std::strncmp(p, "#line ", 6) != 0)
        return false;
    p += 6;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        ++p;
    if (p == start || (*p != ' ' && *p != '\t'))
        return false;
    std::string token(start, p);
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    *name = std::move(token);
    *number = static_cast<int32_t>(value);
    return true;
}

const LineMap& MapOf(const char* source)
{
    auto found = s_maps.find(source);
    if (found != s_maps.end())
        return found->second;
    LineMap& map = s_maps[source];
    int32_t line = 1, name = -1, index = 0;
    // A marker on the first line counts as well as one after a line break.
    std::string marker;
    if (ReadMarker(source, &marker, &line)) {
        map.names.push_back(std::move(marker));
        name = 0;
    }
    map.rows.push_back({0, line, name});
    for (const char* p = source; *p != '\0'; ++index) {
        const uint32_t c = UTF8_DecodeChar(&p);
        if (c != '\n')
            continue;
        std::string marker;
        int32_t number = 0;
        if (ReadMarker(p, &marker, &number)) {
            map.names.push_back(std::move(marker));
            name = static_cast<int32_t>(map.names.size()) - 1;
            line = number;
        } else {
            ++line;
        }
        // The line break belongs to the line it ends.
        map.rows.push_back({index + 1, line, name});
    }
    map.rows.push_back({index, line, -1});
    return map;
}

// The start of the line holding character `position` (clamped to the text) and its length.
void LineBounds(const char* source, int32_t position, const char** start, size_t* length)
{
    const int32_t characters = UTF8_Length(source);
    if (position >= characters)
        position = characters - 1;
    if (position < 0)
        position = 0;
    const char* at = UTF8_Advance(source, position);
    const char* begin = at;
    // A position on a line break belongs to the line it ends.
    while (begin > source && begin[-1] != '\n')
        --begin;
    const char* end = at;
    while (*end != '\0' && *end != '\n')
        ++end;
    if (end > begin && end[-1] == '\r')
        --end;
    *start = begin;
    *length = static_cast<size_t>(end - begin);
}

} // namespace

bool CodeDebug_FindEntry(const CodeLineTable& table, int32_t offset, int32_t* position)
{
    if (table.pairs == nullptr || table.count == 0)
        return false;
    // The last pair whose offset is at or before `offset`.
    uint32_t low = 0, high = table.count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (ReadI32(table.pairs + 8ull * middle) <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return false;
    *position = ReadI32(table.pairs + 8ull * (low - 1) + 4);
    return true;
}

int32_t CodeDebug_GetSourceLine(int32_t position, const char* source, std::string* name)
{
    if (name != nullptr)
        name->clear();
    if (source == nullptr)
        return -1;
    const LineMap& map = MapOf(source);
    // The last row at or before the position (the closing row stands for positions past the end).
    const auto after = std::upper_bound(map.rows.begin(), map.rows.end(), position,
                                        [](int32_t p, const LineRow& row) { return p < row.index; });
    const LineRow& row = after == map.rows.begin() ? map.rows.front() : *(after - 1);
    const LineRow& named = &row == &map.rows.back() && map.rows.size() > 1 ? map.rows[map.rows.size() - 2] : row;
    if (name != nullptr && named.name >= 0)
        *name = map.names[static_cast<size_t>(named.name)];
    return row.line;
}

std::string CodeDebug_GetLineText(int32_t position, const char* source)
{
    if (source == nullptr)
        return "<unknown source line>";
    const char* start = nullptr;
    size_t length = 0;
    LineBounds(source, position, &start, &length);
    if (length > 255) {
        length = 255;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (length > 0 && (static_cast<unsigned char>(start[length]) & 0xC0) == 0x80)
            --length;
    }
    return std::string(start, length);
}

bool CodeDebug_LineOf(int32_t codeIndex, int32_t offset, CodeSourceLine* out)
{
    CodeLineTable table;
    const char* source = nullptr;
    int32_t position = 0;
    if (s_lineSource == nullptr || !s_lineSource(codeIndex, &table, &source) || source == nullptr ||
        !CodeDebug_FindEntry(table, offset, &position))
        return false;
    out->source = source;
    out->line = CodeDebug_GetSourceLine(position, source, &out->name);
    out->text = CodeDebug_GetLineText(position, source);
    return out->line >= 0;
}

void CodeDebug_SetLineSource(CodeLineSource source) { s_lineSource = source; }

void CodeDebug_ForgetTexts() { s_maps.clear(); }
