// The script text toolkit and the string built-ins, called through the function table.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "Base/UTF8_Text.h"
#include "BuiltinCall.h"
#include "Function/Function_Library.h"

namespace {

using namespace builtin_call;

// Gives each test a function table holding just the string built-ins. The UTF8Text tests call
// their functions directly and so do without this fixture.
class StringBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        Function_FreeAll();
        String_RegisterBuiltins();
    }
    void TearDown() override { Function_FreeAll(); }
};

TEST(UTF8Text, DecodeCountCompareAndSearch)
{
    // One character of each encoded length: 1 + 2 + 3 + 4 = 10 bytes, 4 characters.
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    EXPECT_EQ(UTF8_Length(text), 4);
    const char* p = text;
    // Each call moves p past the character it returns, so these lines depend on their order and
    // leave p on the NUL.
    EXPECT_EQ(UTF8_DecodeChar(&p), 'a');
    EXPECT_EQ(UTF8_DecodeChar(&p), 0xE9u);
    EXPECT_EQ(UTF8_DecodeChar(&p), 0x20ACu);
    EXPECT_EQ(UTF8_DecodeChar(&p), 0x1F600u);
    EXPECT_EQ(*p, '\0');
    // A round trip for each encoded length. The zeroed buffer ends the text, and in == out shows
    // that decoding consumed exactly the bytes that encoding wrote.
    for (uint32_t c : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) {
        char buffer[8] = {};
        char* out = buffer;
        UTF8_EncodeChar(&out, c);
        const char* in = buffer;
        EXPECT_EQ(UTF8_DecodeChar(&in), c);
        EXPECT_EQ(in, out);
    }
    // The limit 2 stops before the differing third character. A limit beyond the end, as in the 5
    // and 9 below, does not carry the comparison past the NUL.
    EXPECT_EQ(UTF8_CompareN("abc", "abd", 2), 0);
    EXPECT_LT(UTF8_CompareN("abc", "abd", 3), 0);
    EXPECT_LT(UTF8_CompareN("ab", "abc", 5), 0) << "a text that ends first compares below";
    EXPECT_EQ(UTF8_CompareN("ab", "ab", 9), 0);
    EXPECT_EQ(UTF8_CompareNoCase("HeLLo", "hello"), 0);
    // 65 - 98 = -33; a difference of the folded letters would be -1.
    EXPECT_EQ(UTF8_CompareNoCase("A", "b"), 'A' - 'b') << "the difference is of the characters as stored";
    // The result points into the searched text, so it reads as the match and everything after it.
    EXPECT_STREQ(UTF8_FindString("xx\xE2\x82\xACyy", "\xE2\x82\xACy"), "\xE2\x82\xACyy");
    // An empty text holds no match, whereas an empty search text matches at the very start.
    EXPECT_EQ(UTF8_FindString("", "a"), nullptr);
    EXPECT_STREQ(UTF8_FindString("abc", ""), "abc");
    EXPECT_STREQ(UTF8_FindLastOfEither("a/b\\c/d", '/', '\\'), "/d");
    EXPECT_EQ(UTF8_FindLastOfEither("abc", '/', '\\'), nullptr);
}

TEST(UTF8Text, ASequenceCutShortByTheEndStopsAtTheEnd)
{
    // Lead bytes of 2, 3 and 4 byte sequences (and continuation bytes read as leads) at the end.
    for (const char* text : {"ab\xC3", "ab\xE2\x82", "ab\xF0\x9F\x98", "ab\xBF", "\xF0"}) {
        const char* p = text;
        const char* end = text + std::strlen(text);
        int32_t characters = 0;
        // A decoder that trusted the lead byte would move four bytes on for a lone F0 and miss the
        // NUL. The assertion comes before the loop reads *p again, so such a step ends the test
        // instead of reading beyond the text.
        while (*p != 0) {
            UTF8_DecodeChar(&p);
            ASSERT_LE(p, end) << "stepped past the NUL of " << text;
            ++characters;
        }
        // Counting has to agree with stepping through the text, also where the last character is
        // incomplete.
        EXPECT_EQ(UTF8_Length(text), characters);
        EXPECT_EQ(UTF8_FindString(text, "zz"), nullptr);
    }
}

TEST_F(StringBuiltins, TextResults)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        // Compared byte for byte: chr of 8364 gives the three bytes of the euro sign, while
        // ansi_char of 233 gives the single byte E9. Oversized or negative numbers can wrap to a
        // byte: string_set_byte_at with 0x158 stores 0x58, 'X', and chr of -191 gives -191 + 256 =
        // 65, 'A'.
        std::string expected;
    };
    // Joined at run time where the next character is a hex digit: in one literal, the escape \xAC
    // followed by a would take in the a as well. The split literals in these tables have the same
    // reason.
    const std::string euro = "\xE2\x82\xAC";
    // Positions count characters from 1. string_char_at and string_copy read position 0 as 1, but
    // string_delete leaves the text alone there. Counts stop at the end of the text, even
    // 2147483647, where position plus count would overflow 32 bits. string_replace_all does not
    // overlap its matches: "aaa" becomes "b" plus the remaining "a". In string_format a negative
    // width or number of places acts as 0, and the tie -2.5 rounds to the even -2. A # after a
    // backslash is kept, backslash included.
    const Case cases[] = {
        {"string_char_at", {Str("abc"), Real(0)}, "a"},
        {"string_char_at", {Str("abc"), Real(4)}, ""},
        {"string_char_at", {Str("a\xE2\x82\xAC"), Real(2)}, euro},
        {"string_copy", {Str("hello"), Real(0), Real(2)}, "he"},
        {"string_copy", {Str("hello"), Real(4), Real(10)}, "lo"},
        {"string_copy", {Str("hello"), Real(2), Real(-1)}, ""},
        {"string_copy", {Str("hello"), Real(9), Real(2)}, ""},
        {"string_copy",
         {Str("\xE2\x82\xAC\xE2\x82\xAC"
              "ab"),
          Real(2), Real(2)},
         euro + "a"},
        {"string_delete", {Str("hello"), Real(2), Real(2)}, "hlo"},
        {"string_delete", {Str("hello"), Real(0), Real(2)}, "hello"},
        {"string_delete", {Str("hello"), Real(6), Real(1)}, "hello"},
        {"string_delete", {Str("hello"), Real(2), Real(2147483647)}, "h"},
        {"string_insert", {Str("XY"), Str("abc"), Real(0)}, "XYabc"},
        {"string_insert", {Str("XY"), Str("abc"), Real(9)}, "abcXY"},
        {"string_insert", {Str("XY"), Str("abc"), Real(2)}, "aXYbc"},
        {"string_replace", {Str("a-b-c"), Str("-"), Str("+")}, "a+b-c"},
        {"string_replace_all", {Str("a-b-c"), Str("-"), Str("+")}, "a+b+c"},
        {"string_replace_all", {Str("aaa"), Str("aa"), Str("b")}, "ba"},
        {"string_replace_all", {Str("abc"), Str(""), Str("x")}, "abc"},
        {"string_replace_all", {Str(""), Str("a"), Str("x")}, ""},
        {"string_repeat", {Str("ab"), Real(3)}, "ababab"},
        {"string_repeat", {Str("ab"), Real(0)}, ""},
        {"string_letters", {Str("a1-B2")}, "aB"},
        {"string_digits", {Str("a1-B2")}, "12"},
        {"string_lettersdigits", {Str("a1-B2\xE2\x82\xAC")}, "a1B2"},
        {"string_format", {Real(3.14159), Real(4), Real(2)}, "   3.14"},
        {"string_format", {Str("x"), Real(4), Real(2)}, "x"},
        {"string_format", {Real(5), Real(3), Real(0)}, "  5"},
        {"string_format", {Real(-2.5), Real(-3), Real(-1)}, "-2"},
        {"string_hash_to_newline", {Str("a#b\\#c")}, "a\r\nb\\#c"},
        {"string_hash_to_newline", {Real(12)}, "12"},
        {"chr", {Real(8364)}, euro},
        {"chr", {Real(65)}, "A"},
        {"chr", {Real(0)}, ""},
        {"chr", {Real(-191)}, "A"},
        {"ansi_char", {Real(233)}, "\xE9"},
        {"ansi_char", {Real(0)}, ""},
        {"string_set_byte_at", {Str("abc"), Real(2), Real(0x158)}, "aXc"},
        {"string_lower", {Str("AbC\xC3\x89")}, "abc\xC3\xA9"},
        {"string_upper", {Str("abc\xC3\xA9\xCE\xB1")}, "ABC\xC3\x89\xCE\x91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallText(c.name, c.args), c.expected) << c.name;
}

// Positions on texts of one-byte characters, of multibyte characters and of a text ending in a
// lead byte without the rest of its character (one byte, yet a character of its own): the same
// results from a text seen for the first time and from one whose record has been counted.
TEST_F(StringBuiltins, PositionsOnCountedAndFreshTexts)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<double> numbers; // the arguments after the text
        std::string expected;        // a text result, or the number printed with %g
    };
    const char* ascii = "hello";
    // 1 + 2 + 3 + 4 + 1 = 11 bytes for 5 characters, so byte and character positions part after
    // the first.
    const char* multi = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80o"; // h é € 😀 o
    // The lead byte C3 contributes 3 << 6 = 192 and the missing byte adds nothing, so
    // string_ord_at gives 192. string_char_at encodes that value anew as C3 80, but string_copy
    // takes over the bytes and gives a lone C3.
    const char* cut = "ab\xC3";
    // Past the end the built-ins differ: string_char_at gives an empty text, string_ord_at gives
    // -1, and string_byte_at stays on the last byte, so byte 9 of "hello" is 'o', 111.
    const Case cases[] = {
        {"string_length", ascii, {}, "5"},
        {"string_length", multi, {}, "5"},
        {"string_length", cut, {}, "3"},
        {"string_byte_length", multi, {}, "11"},
        {"string_byte_length", cut, {}, "3"},
        {"string_char_at", ascii, {2}, "e"},
        {"string_char_at", ascii, {0}, "h"},
        {"string_char_at", ascii, {6}, ""},
        {"string_char_at", multi, {3}, "\xE2\x82\xAC"},
        {"string_char_at", multi, {5}, "o"},
        {"string_char_at", multi, {6}, ""},
        {"string_char_at", cut, {3}, "\xC3\x80"}, // the missing byte reads as zero bits
        {"string_ord_at", ascii, {5}, "111"},
        {"string_ord_at", ascii, {6}, "-1"},
        {"string_ord_at", multi, {4}, "128512"},
        {"string_ord_at", cut, {3}, "192"},
        {"string_byte_at", ascii, {9}, "111"},
        {"string_byte_at", multi, {2}, "195"},
        {"string_copy", ascii, {2, 3}, "ell"},
        {"string_copy", ascii, {4, 99}, "lo"},
        {"string_copy", ascii, {5, 1}, "o"},
        {"string_copy", multi, {2, 2}, "\xC3\xA9\xE2\x82\xAC"},
        {"string_copy", multi, {5, 9}, "o"},
        {"string_copy", cut, {3, 1}, "\xC3"},
        {"string_copy", cut, {2, 5}, "b\xC3"},
        {"string_delete", ascii, {2, 2}, "hlo"},
        {"string_delete", multi, {2, 3}, "ho"},
        {"string_delete", cut, {3, 1}, "ab"},
        {"string_upper", ascii, {}, "HELLO"},
        {"string_upper", multi, {}, "H\xC3\x89\xE2\x82\xAC\xF0\x9F\x98\x80O"},
        {"string_lower", "HeLLo \xC3\x89", {}, "hello \xC3\xA9"},
    };
    for (const Case& c : cases) {
        // Made once per row and kept through both passes, since a new text would bring a new
        // record without a count.
        RValue text = Str(c.text);
        for (int pass = 0; pass < 2; ++pass) {
            // Pass 1 runs on the same record after string_length has counted it.
            if (pass == 1) {
                RValue copy;
                // Gives the destination a defined state before RValue_Copy writes to it.
                RValue_InitUnset(&copy);
                RValue_Copy(&copy, &text);
                CallReal("string_length", {copy});
            }
            std::vector<RValue> args;
            RValue shared;
            RValue_InitUnset(&shared);
            RValue_Copy(&shared, &text);
            args.push_back(shared);
            for (double n : c.numbers)
                args.push_back(Real(n));
            RValue result = Call(c.name, args);
            std::string got;
            // Both kinds of result are brought to text so that one table can hold them. %g keeps
            // six significant digits, just enough for 128512; a larger expected number would need
            // another format.
            if (result.Kind() == VALUE_STRING) {
                got = RValue_GetStringText(&result);
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%g", RValue_ToReal(&result));
                got = buffer;
            }
            // Only now, as got has taken its own copy of the text.
            RValue_Free(&result);
            EXPECT_EQ(got, c.expected) << c.name << " on \"" << c.text << "\", pass " << pass;
        }
        RValue_Free(&text);
    }
    // Inserting and replacing on the three kinds of text.
    EXPECT_EQ(CallText("string_insert", {Str("XY"), Str(ascii), Real(6)}), "helloXY");
    // Position 3 is the euro sign, which starts at byte offset 3 after h (1 byte) and é (2 bytes).
    EXPECT_EQ(CallText("string_insert", {Str("X"), Str(multi), Real(3)}), "h\xC3\xA9X\xE2\x82\xAC\xF0\x9F\x98\x80o");
    EXPECT_EQ(CallText("string_replace_all", {Str(ascii), Str("l"), Str("L")}), "heLLo");
    EXPECT_EQ(CallText("string_replace", {Str(ascii), Str("l"), Str("L")}), "heLlo");
    // The replacement is shorter than the match, three bytes against one, and the four-byte
    // character after it must still come through whole.
    EXPECT_EQ(CallText("string_replace_all", {Str(multi), Str("\xE2\x82\xAC"), Str("e")}), "h\xC3\xA9"
                                                                                           "e\xF0\x9F\x98\x80o");
    // A search of a continuation byte matches only at character starts in a multibyte text.
    EXPECT_EQ(CallText("string_replace_all", {Str(multi), Str("\x82"), Str("#")}), multi);
    // Here the lone C3 does match, because it stands where a character starts; the 82 searched for
    // above lies inside the euro sign.
    EXPECT_EQ(CallText("string_replace_all", {Str(cut), Str("\xC3"), Str("c")}), "abc");
}

TEST_F(StringBuiltins, NumberResults)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        // For string_byte_at, index 0 reads the first byte, 9 the last, and an empty text gives 0.
        // An empty text given to ord yields 0 too, whereas string_ord_at past the end yields -1. A
        // number is turned into text first: 12.5 becomes "12.50", five characters.
        double expected;
    };
    // Found positions are characters from 1, with 0 for no match: the euro sign in "aé€" is at 3.
    // string_pos_ext looks only after its start position, so "b" in "abcb" from 2 skips the b at 2
    // and gives 4. string_last_pos_ext looks backwards from its start: from 3 it gives 2. An empty
    // search text gives 0 from string_pos but the text's length from string_last_pos.
    const Case cases[] = {
        {"string_length", {Str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}, 4},
        {"string_byte_length", {Str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}, 10},
        {"string_length", {Real(12.5)}, 5},
        {"string_ord_at", {Str("abc"), Real(4)}, -1},
        {"string_ord_at", {Str("a\xE2\x82\xAC"), Real(2)}, 8364},
        {"string_byte_at", {Str("abc"), Real(0)}, 'a'},
        {"string_byte_at", {Str("abc"), Real(9)}, 'c'},
        {"string_byte_at", {Str(""), Real(1)}, 0},
        {"string_byte_at", {Str("\xE2\x82\xAC"), Real(2)}, 0x82},
        {"string_pos", {Str("b"), Str("abcb")}, 2},
        {"string_pos", {Str(""), Str("abc")}, 0},
        {"string_pos", {Str("\xE2\x82\xAC"), Str("a\xC3\xA9\xE2\x82\xAC")}, 3},
        {"string_pos_ext", {Str("b"), Str("abcb"), Real(2)}, 4},
        {"string_pos_ext", {Str("b"), Str("abcb"), Real(-1)}, 0},
        {"string_pos_ext", {Str(""), Str("abc"), Real(0)}, 1},
        {"string_last_pos", {Str("b"), Str("abcb")}, 4},
        {"string_last_pos", {Str(""), Str("abc")}, 3},
        {"string_last_pos",
         {Str("\xE2\x82\xAC"), Str("a\xE2\x82\xAC"
                                   "b\xE2\x82\xAC"
                                   "c")},
         4},
        {"string_last_pos_ext",
         {Str("\xE2\x82\xAC"),
          Str("a\xE2\x82\xAC"
              "b\xE2\x82\xAC"
              "c"),
          Real(3)},
         2},
        {"string_last_pos", {Str("b"), Str("")}, 0},
        {"string_last_pos_ext", {Str("b"), Str("abcb"), Real(3)}, 2},
        {"string_last_pos_ext", {Str("b"), Str("abcb"), Real(-1)}, 0},
        {"string_last_pos_ext", {Str("abcde"), Str("abc"), Real(9)}, 0},
        {"string_last_pos_ext", {Str("b"), Str("abcb"), Real(0)}, 0},
        {"string_count", {Str("aa"), Str("aaaa")}, 3},
        {"string_count", {Str("x"), Str("")}, 0},
        {"string_count", {Str(""), Str("abc")}, 3},
        {"string_count", {Str("b"), Str("ab\xC3")}, 1},
        {"ord", {Str("\xE2\x82\xAC")}, 8364},
        {"ord", {Str("")}, 0},
    };
    // string_count overlaps its matches, unlike string_replace_all: "aa" is found in "aaaa" at 1,
    // 2 and 3. An empty search text counts once per character.
    for (const Case& c : cases)
        EXPECT_EQ(CallReal(c.name, c.args), c.expected) << c.name;
}

TEST_F(StringBuiltins, ErrorsAndSizes)
{
    // Writing does not pull the index into range as string_byte_at does when reading: for "abc"
    // only 1 to 3 are accepted.
    EXPECT_EQ(ErrorOf("string_set_byte_at", {Str("abc"), Real(4), Real(65)}),
              "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(ErrorOf("string_set_byte_at", {Str("abc"), Real(0), Real(65)}),
              "string_set_byte_at : index beyond end of string");
    // Growth is checked before anything is allocated.
    EXPECT_NE(ErrorOf("string_repeat", {Str("abcdefgh"), Real(2147483647)}).find("too long"), std::string::npos);
    // string_format grows its text to fit: a huge number, and a wide field.
    const std::string big = CallText("string_format", {Real(1e300), Real(0), Real(2)});
    // 1e300 has 301 digits before the point, and ".00" adds three.
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(big.size() - 3), ".00");
    EXPECT_EQ(CallText("string_format", {Real(1), Real(400), Real(0)}).size(), 400u);
    // Width and places are both at the 32-bit maximum, so their sum does not fit in an int32_t;
    // the call has to end in the error.
    EXPECT_NE(ErrorOf("string_format", {Real(1), Real(2147483647), Real(2147483647)}).find("too long"),
              std::string::npos);
    // Too few arguments are refused before any is read.
    EXPECT_EQ(ErrorOf("string_copy", {Str("abc")}), "incorrect number of arguments to string_copy");
}

TEST_F(StringBuiltins, CaseMappingLeavesTheProcessLocaleAlone)
{
    // A null locale only asks for the current one. The answer is copied because a later setlocale
    // call may overwrite the returned buffer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // ß has no single-character capital, so it stays while the letters around it change.
    EXPECT_EQ(CallText("string_upper", {Str("stra\xC3\x9F"
                                            "e")}),
              "STRA\xC3\x9F"
              "E");
    EXPECT_EQ(CallText("string_lower", {Str("\xC3\x80\xC3\x89")}), "\xC3\xA0\xC3\xA9");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}

} // namespace
