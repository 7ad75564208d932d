// Source lines of bytecode: the line table's entry for an offset, the line and "#line" name of a
// source position, and the text of that line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Debug.h"

namespace {

std::vector<uint8_t> Pairs(const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    std::vector<uint8_t> bytes(pairs.size() * 8);
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::memcpy(bytes.data() + 8 * i, &pairs[i].first, 4);
        std::memcpy(bytes.data() + 8 * i + 4, &pairs[i].second, 4);
    }
    return bytes;
}

TEST(SourceLines, TheEntryIsTheLastOneAtOrBeforeTheOffset)
{
    const std::vector<uint8_t> bytes = Pairs({{4, 10}, {12, 20}, {40, 30}});
    const CodeLineTable table{bytes.data(), 3};
    const struct
    {
        int32_t offset;
        bool found;
        int32_t position;
    } cases[] = {{0, false, 0},  {3, false, 0},  {4, true, 10},  {11, true, 10},
                 {12, true, 20}, {39, true, 20}, {40, true, 30}, {1000, true, 30}};
    for (const auto& c : cases) {
        int32_t position = -1;
        EXPECT_EQ(CodeDebug_FindEntry(table, c.offset, &position), c.found) << c.offset;
        if (c.found) {
            EXPECT_EQ(position, c.position) << c.offset;
        }
    }
    int32_t position = 0;
    EXPECT_FALSE(CodeDebug_FindEntry(CodeLineTable{}, 4, &position));
}

TEST(SourceLines, LinesCountFromOneAndLineMarkersRenameAndRenumber)
{
    // Characters: "a = 1;\n" is 0-6, "b = 2;\n" 7-13, the marker line starts at 14.
    const char* source = "a = 1;\nb = 2;\n#line obj_ship_Step 40\nc = 3;\nd = \xC3\xA9;";
    const int32_t marker = 14, c = 37, d = 44;
    const struct
    {
        int32_t position;
        int32_t line;
        const char* name;
        const char* text;
    } cases[] = {
        {0, 1, "", "a = 1;"},
        {6, 1, "", "a = 1;"}, // the line break belongs to the line it ends
        {7, 2, "", "b = 2;"},
        {marker, 40, "obj_ship_Step", "#line obj_ship_Step 40"},
        {c, 41, "obj_ship_Step", "c = 3;"},
        {d + 4, 42, "obj_ship_Step", "d = \xC3\xA9;"},
        {500, 42, "obj_ship_Step", "d = \xC3\xA9;"}, // past the end: the last line
    };
    for (const auto& k : cases) {
        std::string name = "stale";
        EXPECT_EQ(CodeDebug_GetSourceLine(k.position, source, &name), k.line) << k.position;
        EXPECT_EQ(name, k.name) << k.position;
        EXPECT_EQ(CodeDebug_GetLineText(k.position, source), k.text) << k.position;
    }
    EXPECT_EQ(CodeDebug_GetSourceLine(0, nullptr, nullptr), -1);
    EXPECT_EQ(CodeDebug_GetLineText(0, nullptr), "<unknown source line>");
    // A marker on the first line counts too; a "#line" without a number is an ordinary line.
    std::string first;
    EXPECT_EQ(CodeDebug_GetSourceLine(3, "#line scr_a 7\nx", &first), 7);
    EXPECT_EQ(first, "scr_a");
    EXPECT_EQ(CodeDebug_GetSourceLine(14, "#line scr_a 7\nx", nullptr), 8);
    EXPECT_EQ(CodeDebug_GetSourceLine(10, "x\n#line y\nz", nullptr), 3);
    CodeDebug_ForgetTexts();
}

TEST(SourceLines, ALongLineIsCutAtACharacterBoundary)
{
    std::string source(254, 'x');
    source += "\xE2\x82\xAC\xE2\x82\xAC"; // bytes 254-256 and 257-259
    const std::string text = CodeDebug_GetLineText(3, source.c_str());
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(CodeDebug_GetLineText(0, "").size(), 0u);
    CodeDebug_ForgetTexts();
}

} // namespace
