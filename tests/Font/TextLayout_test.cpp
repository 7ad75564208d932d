// Line splitting and text measuring with a small written font: line breaks, wrapping, white
// space, the '#' rule, widths and heights.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Console.h"
#include "Base/UTF8_Codec.h"
#include "Font/Font_Class.h"
#include "FontTestSupport.h"
#include "Graphics/Graphics_Text.h"
#include "support/OutputCapture.h"

namespace {

// Encodes a zero-terminated run of code points as UTF-8, so the tests can compare lines as
// ordinary strings. An empty line yields "".
std::string Utf8(const uint32_t* line)
{
    std::string out;
    // Holds one character at a time. UTF-8 needs at most four bytes, and the returned length tells
    // append how many of the eight to take.
    char buffer[8];
    for (; *line != 0; ++line)
        out.append(buffer, UTF8_EncodeStrict(buffer, *line));
    return out;
}

class TextLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Version2Runtime = false;
        // The assert leaves SetUp on failure, so font 0 is not selected unless it loaded. The file
        // bytes go into a member and so last as long as the test.
        ASSERT_TRUE(LoadTestFonts({MakeTestFont()}, 17, &m_file));
        Text_SetFont(0);
    }
    void TearDown() override
    {
        m_list.Free();
        Text_FreeDefaultFont();
        Font_Init();
        g_Version2Runtime = false;
    }
    // Copies the lines out as strings, because m_list is shared and the next split reuses it. A
    // width of -1 turns wrapping off.
    std::vector<std::string> Split(const char* text, int width)
    {
        Text_SplitLines(text, width, &m_list);
        std::vector<std::string> lines;
        for (int i = 0; i < m_list.Count(); ++i)
            lines.push_back(Utf8(m_list.Line(i)));
        return lines;
    }

    std::vector<uint8_t> m_file;
    TStringList m_list;
};

using Lines = std::vector<std::string>;

TEST_F(TextLayoutTest, LineBreaksPairAndRepeat)
{
    // Two different break characters in a row form one break, two equal ones form two: "a\r\n\nb"
    // is a pair and a lone LF, so one empty line lies between. A break at the end adds no empty
    // line, one at the start does.
    struct Case
    {
        const char* text;
        Lines lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"\nab", {"", "ab"}},
        {"  ab  ", {"  ab  "}}, // without wrapping spaces stay
        {"", {}},
        {"a#b", {"a", "b"}},
        {"a\\#b", {"a#b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, -1), c.lines) << c.text;
    EXPECT_TRUE(Split(nullptr, -1).empty());
}

TEST_F(TextLayoutTest, TheHashRuleIsOffInTheVersion2Runtime)
{
    g_Version2Runtime = true;
    EXPECT_EQ(Split("a#b", -1), (Lines{"a#b"}));
}

// Advances: space 3, a-d 5, U+00A0 (missing) 6.
TEST_F(TextLayoutTest, WrappingBreaksAtSpacesAndNeverSplitsAWord)
{
    // "ab" is 10 wide. At width 12 the first space ends at 13 and the line breaks there, leaving
    // the second space on the next line. At width 16 both spaces still fit, end at exactly 16 and
    // vanish in the break.
    struct Case
    {
        const char* text;
        int width;
        Lines lines;
    } cases[] = {
        {"ab abcd ab", 12, {"ab", "abcd", "ab"}}, // a word wider than the width stays whole
        {"abcd\r\nab", 12, {"abcd", "ab"}},       // and its CR LF is one break
        {"ab  cd", 16, {"ab", "cd"}},             // width reached inside the second word
        {"ab  cd", 12, {"ab", " cd"}},            // width passed on the first space
        {"ab\xC2\xA0"
         "cd",
         12,
         {"ab\xC2\xA0"
          "cd"}}, // a no-break space never breaks
        {"ab cd", 100, {"ab cd"}},
        {"ab   ", 100, {"ab"}}, // a wrapped last line loses its trailing spaces
        {"ab\ncd ab", 14, {"ab", "cd", "ab"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.width), c.lines) << c.text << " at width " << c.width;
}

TEST_F(TextLayoutTest, ATextWhoseFirstCharacterDoesNotFitIsReported)
{
    COutputCapture capture{STDOUT_FILENO};
    EXPECT_TRUE(Split("ab", 0).empty());
    // The letter a alone is 5 wide, more than 3. The result for the whole text is empty, not just
    // its first line.
    EXPECT_EQ(Split("ab\nabcd", 3), Lines{}) << "nothing fits on the first line";
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("string \"ab\" with width 0 - unable to fit\ncallstack - \n"), std::string::npos) << out;
}

TEST_F(TextLayoutTest, WidthAndHeightOfABlock)
{
    EXPECT_EQ(Text_GetWidth("ab\nabcd", -1, -1), 20);
    EXPECT_EQ(Text_GetWidth("", -1, -1), 0);
    EXPECT_EQ(Text_GetWidth("ab abcd", 99, 12), 20) << "measured per wrapped line; separation unused";
    EXPECT_EQ(Text_GetHeight("a\nb", 20, -1), 30) << "line height 10 + one separation";
    // With a separation of -1 the line height serves as the step, so three lines give 3 * 10.
    EXPECT_EQ(Text_GetHeight("a\nb\nc", -1, -1), 30);
    EXPECT_EQ(Text_GetHeight("", 20, -1), 0);
    EXPECT_EQ(Text_GetHeight("ab abcd ab", -1, 12), 30);
}

TEST_F(TextLayoutTest, StateSettersAndTheDefaultFont)
{
    EXPECT_EQ(Text_GetFont(), 0);
    Text_SetHAlign(2);
    Text_SetVAlign(7);
    EXPECT_EQ(Text_GetHAlign(), 2);
    EXPECT_EQ(Text_GetVAlign(), 0);
    Text_SetFont(5);
    EXPECT_EQ(Text_GetFont(), -1) << "a missing font selects the default font";
    Text_SetFont(0);
    ASSERT_TRUE(Font_Delete(0));
    // The selected number stays 0 after the deletion; the lookup of the font in use is what falls
    // back. That is why "ab" measures 12 below and not the 10 of the test font.
    EXPECT_EQ(Text_GetFont(), 0);
    CFontKZ* inUse = Text_GetFontInUse();
    ASSERT_NE(inUse, nullptr) << "a deleted current font falls back to the default font";
    EXPECT_STREQ(inUse->GetFontName(), "debug");
    EXPECT_EQ(inUse->GetGlyphCount(), 105);
    EXPECT_EQ(Text_GetWidth("ab", -1, -1), 12);
    Text_ResetState();
    EXPECT_EQ(Text_GetFont(), -1);
    EXPECT_EQ(Text_GetHAlign(), 0);
}

} // namespace
