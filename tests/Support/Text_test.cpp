/*
 * Checks CSV line splitting, field counting and grid loading, then the # to newline rewrite and
 * some small text and platform helpers. The CSV loader reaches grids through a table of functions,
 * here backed by an in-memory vector, so a test writes a file, loads it by name and compares the
 * cells of the grid at the returned index. The vector, the find switch and the destroy counter are
 * shared state that the Csv fixture resets before it installs the table. The line and helper tests
 * need no grid and call their functions directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Base/Console.h"
#include "support/FileAreas.h"
#include "Support/Support_Text.h"

namespace {

namespace fs = std::filesystem;

// A grid table standing in for the data-structure subsystem's ds_grids.
struct FakeGrid
{
    int width;
    int height;
    // Row-major: the cell at column c of row r is r * width + c.
    std::vector<std::string> cells;
    // Marks the cells that were written, which tells a refused write from one that stored an empty
    // text.
    std::vector<bool> set;
};
// A grid's index is its place here. Destroying one leaves a null slot, so the other indexes stay
// valid.
std::vector<std::unique_ptr<FakeGrid>> s_grids;
// Makes lookups fail although creation worked, to drive the loader into its cleanup path.
bool s_findFails = false;
int s_destroyed = 0;

// The entries are matched by position, so their order must follow the members of CsvGridService.
const CsvGridService kFakeGrids = {
    [](int width, int height) {
        s_grids.push_back(
            std::make_unique<FakeGrid>(FakeGrid{width, height, std::vector<std::string>(size_t(width) * height),
                                                std::vector<bool>(size_t(width) * height)}));
        return static_cast<int>(s_grids.size()) - 1;
    },
    [](int index) -> void* {
        if (s_findFails || index < 0 || index >= static_cast<int>(s_grids.size()))
            return nullptr;
        return s_grids[static_cast<size_t>(index)].get();
    },
    [](int index) {
        s_grids[static_cast<size_t>(index)].reset();
        ++s_destroyed;
    },
    [](void* grid) { return static_cast<FakeGrid*>(grid)->width; },
    [](void* grid) { return static_cast<FakeGrid*>(grid)->height; },
    [](void* grid, int column, int row, const char* text) {
        auto* g = static_cast<FakeGrid*>(grid);
        const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(g->width) + static_cast<size_t>(column);
        // at() throws outside the vector, but a column too far right can still land on a real
        // cell: (2, 0) in a 2 x 2 grid is cell 2. The set flags reveal such a write.
        g->cells.at(cell) = text;
        g->set.at(cell) = true;
    },
};

using Rows = std::vector<std::vector<std::string>>;

Rows CellsOf(const FakeGrid& grid)
{
    Rows rows(static_cast<size_t>(grid.height));
    for (int r = 0; r < grid.height; ++r)
        for (int c = 0; c < grid.width; ++c)
            rows[static_cast<size_t>(r)].push_back(grid.cells[static_cast<size_t>(r * grid.width + c)]);
    return rows;
}

class Csv : public testing::Test
{
protected:
    void SetUp() override
    {
        s_grids.clear();
        s_findFails = false;
        s_destroyed = 0;
        CSV_SetGridService(&kFakeGrids);
    }
    // Takes the table out again, so no later test reaches these grids by accident.
    void TearDown() override { CSV_SetGridService(nullptr); }

    // Loads `text` as a CSV file and returns the grid made from it.
    const FakeGrid* Load(const std::string& text)
    {
        m_areas.Write("game/table.csv", text);
        const int index = CSV_LoadToGrid("table.csv");
        // A failed load returns -1, which becomes null here so that callers can assert on the
        // pointer.
        if (index < 0 || index >= static_cast<int>(s_grids.size()))
            return nullptr;
        // The grid stays owned by s_grids. Later loads may move the vector's pointers but not the
        // grid itself.
        return s_grids[static_cast<size_t>(index)].get();
    }

    TestFileAreas m_areas;
};

class TextRules : public testing::Test
{
protected:
    // The flag is global, and a test that sets it would otherwise change the rewrite for the tests
    // after it.
    void TearDown() override { g_Version2Runtime = false; }
};

} // namespace

// The count sizes the array that the split fills, so both must follow the same line rules.
TEST(CsvLines, CountAndSplitAgree)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> lines;
    };
    // CR LF counts as one line end, a lone CR or LF as one each. In "a\n\r\n" the LF ends "a" and
    // the CR LF ends an empty line, giving two lines, while "a\r\n\n" gives three because of its
    // final bare LF. A quote shields line ends only when it opens a field, and one left open takes
    // in the rest of the text.
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}}, // a bare LF at the end leaves a last, empty line
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {"", ""}},
        {"a\n\n", {"a", "", ""}},
        {"a\r\n\n", {"a", "", ""}},
        {"a\n\r\n", {"a", ""}},
        {"", {}},
        {"\"x\ny\",z\nq", {"\"x\ny\",z", "q"}},
        {"\"x\ny\"\n", {"\"x\ny\"", ""}},
        {"a,\"x\r\n\"\r\nb", {"a,\"x\r\n\"", "b"}},
        {"a,\"open\nrest", {"a,\"open\nrest"}},
        {"x\"y\nz", {"x\"y", "z"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSV_CountLines(c.text.c_str()), static_cast<int>(c.lines.size())) << c.text;
        // The split takes a writable, zero-terminated buffer, hence the copy.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        char** lines = CSV_SplitLines(text.data(), static_cast<int>(c.lines.size()));
        // No lines means a null result, so there is nothing to free.
        if (c.lines.empty()) {
            EXPECT_EQ(lines, nullptr);
            continue;
        }
        ASSERT_NE(lines, nullptr) << c.text;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[i], c.lines[i]) << c.text << " line " << i;
        // One free releases the result; the line strings are not freed one by one.
        MM_FREE(lines);
    }
    EXPECT_EQ(CSV_CountLines(nullptr), 0);
}

TEST(CsvLines, SplitStaysWithinTheCount)
{
    char text[] = "a\nb\nc";
    EXPECT_EQ(CSV_SplitLines(text, 0), nullptr);
    EXPECT_EQ(CSV_SplitLines(nullptr, 3), nullptr);
    // The count is a hard limit: the third line is left out.
    char** two = CSV_SplitLines(text, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two[0], "a");
    EXPECT_STREQ(two[1], "b");
    MM_FREE(two);

    char more[] = "a\nb";
    char** five = CSV_SplitLines(more, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_STREQ(five[1], "b");
    // Entries beyond the last line are empty strings, not null, so each one can be read.
    for (int i = 2; i < 5; ++i)
        EXPECT_STREQ(five[i], "");
    MM_FREE(five);
}

TEST(CsvLines, CountFields)
{
    // An empty line still has one field, and an unterminated quote swallows the commas after it.
    // The last case holds three commas but only three fields, so one of them counts as text.
    const std::pair<const char*, int> cases[] = {
        {"a,b,c", 3},
        {"", 1},
        {",,", 3},
        {"\"b,c\",d", 2},
        {"a,\"say \"\"hi\"\"\"", 2},
        {"x\"y,z", 2},
        {"\"unterminated,a,b", 1},
        {"a,\"q\" x,y\",z", 3},
    };
    for (const auto& [line, fields] : cases)
        EXPECT_EQ(CSV_CountFields(line), fields) << line;
    EXPECT_EQ(CSV_CountFields(nullptr), 0);
}

TEST_F(Csv, QuotedFields)
{
    const FakeGrid* grid = Load("a,\"b,c\",\"say \"\"hi\"\"\"\r\n");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(CellsOf(*grid), (Rows{{"a", "b,c", "say \"hi\""}}));

    // In a field that does not open with a quote, a lone quote is dropped (x"y gives xy) and a
    // doubled one becomes a single quote.
    grid = Load("\"\",x\"y,\"in \"\"q\"\" out\",ab\"\"c");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(CellsOf(*grid), (Rows{{"", "xy", "in \"q\" out", "ab\"c"}}));
}

TEST_F(Csv, Shapes)
{
    struct Case
    {
        const char* name;
        std::string text;
        Rows rows;
    };
    // The first line fixes the width: with three fields there, a fourth value further down is
    // dropped and missing ones stay empty. The height is the line count, so a final bare LF adds a
    // row of empty cells.
    const Case cases[] = {
        {"later line with more fields", "a,b,c\n1,2,3,4", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"later line with fewer fields", "a,b,c\r\n1\r\n", {{"a", "b", "c"}, {"1", "", ""}}},
        {"ended by a bare LF", "h1,h2\n1,2\n", {{"h1", "h2"}, {"1", "2"}, {"", ""}}},
        {"ended by CR LF", "h1,h2\r\n1,2\r\n", {{"h1", "h2"}, {"1", "2"}}},
        {"no final line end", "h1,h2\n1,2", {{"h1", "h2"}, {"1", "2"}}},
        {"a blank line inside", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
        {"only a line end", "\n", {{""}, {""}}},
        {"numbers stay text", "1,2.5,-3", {{"1", "2.5", "-3"}}},
        {"line ends inside quotes",
         "name,text\r\nbob,\"line1\r\nline2, more\"\r\nann,\"x\ny\"\r\n",
         {{"name", "text"}, {"bob", "line1\r\nline2, more"}, {"ann", "x\ny"}}},
    };
    for (const Case& c : cases) {
        const FakeGrid* grid = Load(c.text);
        ASSERT_NE(grid, nullptr) << c.name;
        EXPECT_EQ(CellsOf(*grid), c.rows) << c.name;
    }
}

TEST_F(Csv, EmptyFileGivesAnEmptyGrid)
{
    // An empty file is a successful load of a 0 x 0 grid, unlike the -1 of a missing one.
    const FakeGrid* grid = Load("");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->width, 0);
    EXPECT_EQ(grid->height, 0);
}

TEST_F(Csv, LongFieldsAreKeptWhole)
{
    const std::string longField(100000, 'x');
    // Unquoted, these commas would make 70001 fields; quoted, they are the text of a single cell.
    const std::string quoted = "\"" + std::string(70000, ',') + "\"";
    const FakeGrid* grid = Load("short," + longField + "\n" + quoted + ",z");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(CellsOf(*grid), (Rows{{"short", longField}, {std::string(70000, ','), "z"}}));
}

TEST_F(Csv, SaveAreaCopyComesFirst)
{
    // Both areas hold the same file name, and the cell text tells which copy was read.
    m_areas.Write("game/table.csv", "from,game\r\n");
    m_areas.Write("saves/Test Game/table.csv", "from,saves\r\n");
    const int index = CSV_LoadToGrid("table.csv");
    ASSERT_GE(index, 0);
    EXPECT_EQ(CellsOf(*s_grids[static_cast<size_t>(index)]), (Rows{{"from", "saves"}}));
}

TEST_F(Csv, FailuresGiveMinusOne)
{
    EXPECT_EQ(CSV_LoadToGrid("missing.csv"), -1);
    EXPECT_EQ(CSV_LoadToGrid(nullptr), -1);
    EXPECT_TRUE(s_grids.empty()) << "no grid is made for a missing file";

    // A grid that cannot be filled is destroyed again.
    s_findFails = true;
    m_areas.Write("game/t.csv", "a,b\n");
    EXPECT_EQ(CSV_LoadToGrid("t.csv"), -1);
    // The grid was created before the lookup failed, so it must be given back: one destroy call
    // and a null slot.
    EXPECT_EQ(s_destroyed, 1);
    ASSERT_EQ(s_grids.size(), 1u);
    EXPECT_EQ(s_grids[0], nullptr);
    s_findFails = false;

    char line[] = "a";
    char* lines[] = {line};
    // No grid has index 99, so the lookup gives null and the fill reports failure.
    EXPECT_FALSE(CSV_FillGrid(lines, 1, 99));

    // The file still exists, so this -1 comes from the absent service alone.
    CSV_SetGridService(nullptr);
    EXPECT_EQ(CSV_LoadToGrid("t.csv"), -1);
    EXPECT_FALSE(CSV_FillGrid(lines, 1, 0));
}

TEST_F(Csv, SetGridCellStaysInside)
{
    const int index = kFakeGrids.create(2, 2);
    void* grid = kFakeGrids.find(index);
    CSV_SetGridCell(grid, 1, 1, "in");
    CSV_SetGridCell(grid, 2, 0, "x");
    CSV_SetGridCell(grid, 0, 2, "x");
    CSV_SetGridCell(grid, -1, 0, "x");
    CSV_SetGridCell(grid, 0, 0, nullptr);
    CSV_SetGridCell(nullptr, 0, 0, "x");
    const FakeGrid& g = *s_grids[static_cast<size_t>(index)];
    // Only (1, 1) was written, at 1 * 2 + 1 = 3. The null text left cell 0 unmarked.
    EXPECT_EQ(g.set, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(g.cells[3], "in");
}

TEST_F(TextRules, HashToNewline)
{
    struct Case
    {
        std::string text;
        std::string rewritten;
        int characters;
    };
    // A # becomes a newline and a backslash directly before it makes it literal. Of two
    // backslashes only the second escapes, so the first is kept. The result counts UTF-8
    // characters after the rewrite: the six bytes of a#b\#c shrink to five.
    const Case cases[] = {
        {"a#b\\#c", "a\nb#c", 5},
        {"##", "\n\n", 2},
        {"\\\\#", "\\#", 2},
        {"\\", "\\", 1},
        {"\xC3\xA9#\xE2\x82\xAC", "\xC3\xA9\n\xE2\x82\xAC", 3},
        {"x\xE2\x82", "x\xE2\x82", 2}, // a character cut short by the end of the text
        {"", "", 0},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        EXPECT_EQ(String_HashToNewline(text.data()), c.characters) << c.text;
        EXPECT_EQ(std::string(text.data()), c.rewritten) << c.text;
    }
    EXPECT_EQ(String_HashToNewline(nullptr), 0);

    // The version-2 runtime only counts characters.
    g_Version2Runtime = true;
    char text[] = "a#b\\#\xC3\xA9";
    // Six characters: a, #, b, the backslash, # and the two-byte é. The text keeps its escape.
    EXPECT_EQ(String_HashToNewline(text), 6);
    EXPECT_STREQ(text, "a#b\\#\xC3\xA9");
}

TEST(TextUtilities, SmallHelpers)
{
    EXPECT_EQ(String_StrNLen("abc\0def", 8), 3u);
    EXPECT_EQ(String_StrNLen("abcdef", 4), 4u);
    EXPECT_EQ(String_StrNLen("", 0), 0u);

    // Each unit keeps only its low byte, so 0x20AC becomes 0xAC.
    const char16_t wide[] = {u'H', u'i', 0x00E9, 0x20AC, 0};
    char* narrow = Common_WideToNarrow(wide);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "Hi\xE9\xAC");
    MM_FREE(narrow);
    EXPECT_EQ(Common_WideToNarrow(nullptr), nullptr);

    // Rounds up to a power of two. Above 0x80000000 the next power does not fit in 32 bits and the
    // result is 0.
    const std::pair<uint32_t, uint32_t> powers[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u}, {0x80000001u, 0},
    };
    for (const auto& [n, power] : powers)
        EXPECT_EQ(Math_NextPowerOfTwo(n), power) << n;

    EXPECT_FALSE(Platform_IsBigEndian());
    EXPECT_EQ(OS_GetType(), 6.0); // os_linux
    EXPECT_FALSE(Platform_TakePauseEvent());
    // Two registrations are taken by one call: the event is a flag, not a counter.
    Platform_RegisterPauseEvent();
    Platform_RegisterPauseEvent();
    EXPECT_TRUE(Platform_TakePauseEvent());
    EXPECT_FALSE(Platform_TakePauseEvent());
}

TEST(TextUtilities, TextBufferGrowth)
{
    TextBuffer buffer{nullptr, 0, 0};
    TextBuffer_Reserve(&buffer, 10);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 15u);
    std::memcpy(buffer.data, "0123456789", 10);
    buffer.length = 10;

    // 10 + 5 exactly fills the 15 bytes, so no growth is needed.
    TextBuffer_Reserve(&buffer, 5);
    EXPECT_EQ(buffer.capacity, 15u) << "room enough: unchanged";
    TextBuffer_Reserve(&buffer, 6);
    EXPECT_EQ(buffer.capacity, 24u) << "(10 + 6) x 3 / 2 beats 15 x 3 / 2";
    EXPECT_EQ(std::string(buffer.data, 10), "0123456789");
    // Only the length moves here; bytes 10 to 19 were never written, so the later check compares
    // just the first ten.
    buffer.length = 20;
    TextBuffer_Reserve(&buffer, 5);
    EXPECT_EQ(buffer.capacity, 37u) << "(20 + 5) x 3 / 2 = 37 beats 24 x 3 / 2 = 36";
    EXPECT_EQ(std::string(buffer.data, 10), "0123456789");
    // The buffer is released with std::free, not with MM_FREE as the other results are.
    std::free(buffer.data);
}
