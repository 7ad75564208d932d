/*
 * Compares the colour conversions with worked values: packed 0xBBGGRR numbers to hue, saturation
 * and value and back, the three-byte RGB triple, the blending of two colours, and alpha bytes.
 * Hue, saturation and value share one 0-255 scale, so a hue of 255 stands for 360 degrees. Tables
 * of cases run through a loop that prints the row's input on failure. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Support/Support_Colour.h"

TEST(Colour, EngineColourToHSV)
{
    struct Case
    {
        uint32_t colour; // 0xBBGGRR
        float hue, saturation, value;
    };
    // Hue is degrees x 255 / 360, so 300 degrees gives 212.5. Greys have no hue of their own and
    // must report 0 with saturation 0; value is the largest channel, 128 for 0x808080.
    const Case cases[] = {
        {0x0000FF, 0.0f, 255.0f, 255.0f},   // red
        {0x00FF00, 85.0f, 255.0f, 255.0f},  // green: 120 x 255 / 360
        {0xFF0000, 170.0f, 255.0f, 255.0f}, // blue
        {0x000000, 0.0f, 0.0f, 0.0f},         {0xFFFFFF, 0.0f, 0.0f, 255.0f},
        {0x808080, 0.0f, 0.0f, 128.0f},       {0x00FFFF, 42.5f, 255.0f, 255.0f}, // yellow: 60 degrees
        {0xFF00FF, 212.5f, 255.0f, 255.0f},   // magenta: 300 degrees, from a negative hue
        {0xFFFF00, 127.5f, 255.0f, 255.0f},   // cyan: green and blue tie, green wins
        {0xFF00FF00u, 85.0f, 255.0f, 255.0f}, // alpha bits are ignored
    };
    for (const Case& c : cases) {
        ColourHSV hsv;
        Colour_ToHSV(&hsv, c.colour);
        EXPECT_FLOAT_EQ(hsv.hue, c.hue) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.saturation, c.saturation) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.value, c.value) << std::hex << c.colour;
    }
    // The 0xRRGGBB form reads red from the high byte.
    ColourHSV hsv;
    // Colour_ToHSV would read this same number as blue with hue 170; here it has to be red with
    // hue 0.
    ColourRGB_ToHSV(&hsv, 0xFF0000);
    EXPECT_EQ(hsv.hue, 0.0f);
    EXPECT_EQ(hsv.saturation, 255.0f);
}

TEST(Colour, HSVToColour)
{
    struct Case
    {
        float hue, saturation, value;
        uint32_t colour;
    };
    // With saturation 0 the hue must not matter: hues 0, 100 and 255 all give the grey 0x808080.
    const Case cases[] = {
        {0.0f, 255.0f, 255.0f, 0x0000FF},   {85.0f, 255.0f, 255.0f, 0x00FF00},  {170.0f, 255.0f, 255.0f, 0xFF0000},
        {255.0f, 255.0f, 255.0f, 0x0000FF}, // 360 degrees is 0
        {42.5f, 255.0f, 255.0f, 0x00FFFF},  {212.5f, 255.0f, 255.0f, 0xFF00FF}, {0.0f, 0.0f, 128.0f, 0x808080},
        {100.0f, 0.0f, 128.0f, 0x808080},   {255.0f, 0.0f, 128.0f, 0x808080},   {0.0f, 0.0f, 0.0f, 0x000000},
        {0.0f, 128.0f, 255.0f, 0x7F7FFF}, // p = (1 - 128/255) x 255 = 127 (+0.5, truncated)
    };
    for (const Case& c : cases) {
        ColourHSV hsv;
        ColourHSV_Set(&hsv, c.hue, c.saturation, c.value);
        EXPECT_EQ(ColourHSV_ToColour(&hsv), c.colour) << c.hue << " " << c.saturation << " " << c.value;
    }
}

TEST(Colour, RoundTripThroughHSVKeepsEveryPrimaryMix)
{
    for (uint32_t r : {0u, 51u, 128u, 255u})
        for (uint32_t g : {0u, 77u, 200u, 255u})
            for (uint32_t b : {0u, 13u, 255u}) {
                const uint32_t colour = b << 16 | g << 8 | r;
                ColourHSV hsv;
                Colour_ToHSV(&hsv, colour);
                const uint32_t back = ColourHSV_ToColour(&hsv);
                // Channels are compared one at a time: an error of 1 in blue is 65536 in the
                // packed number, so a tolerance on the whole number would not work.
                for (int shift = 0; shift <= 16; shift += 8)
                    EXPECT_NEAR(static_cast<int>((back >> shift) & 0xFF), static_cast<int>((colour >> shift) & 0xFF), 1)
                        << std::hex << colour << " -> " << back;
            }
}

TEST(Colour, SetClampsAndOddTriplesStaySafe)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ColourHSV hsv;
    // NaN compares false with everything, so a clamp can let it through unless its tests are
    // arranged to catch it; the expected result is 0.
    ColourHSV_Set(&hsv, -10.0f, 300.0f, nan);
    EXPECT_EQ(hsv.hue, 0.0f);
    EXPECT_EQ(hsv.saturation, 255.0f);
    EXPECT_EQ(hsv.value, 0.0f);

    // Triples written directly (not through ColourHSV_Set) still give a colour within range.
    ColourHSV odd{nan, 255.0f, 255.0f};
    ColourRGB rgb;
    // Converting a NaN or a far too large float to an integer is undefined in C++. This call and
    // the next expect no particular colour, only that the conversion copes with such input.
    ColourHSV_ToRGB(&rgb, &odd);
    odd = {1e30f, 1e30f, 1e30f};
    ColourHSV_ToRGB(&rgb, &odd);
    odd = {-85.0f, 255.0f, 255.0f}; // -120 degrees wraps to 240: blue
    EXPECT_EQ(ColourHSV_ToColour(&odd), 0xFF0000u);
    odd = {340.0f, 255.0f, 255.0f}; // 480 degrees wraps to 120: green
    EXPECT_EQ(ColourHSV_ToColour(&odd), 0x00FF00u);
}

TEST(Colour, RGBTriple)
{
    ColourRGB rgb;
    ColourRGB_Set(&rgb, 0x12, 0x34, 0x56);
    // Reading through a byte pointer pins the memory layout, which callers that copy raw pixels
    // would depend on.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rgb);
    EXPECT_EQ(bytes[0], 0x56); // stored blue, green, red
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(ColourRGB_ToColour(&rgb), 0x563412u);
}

TEST(Colour, Merge)
{
    struct Case
    {
        uint32_t c1, c2;
        float amount;
        uint32_t result;
    };
    // A channel is c1 + (c2 - c1) x amount, rounded to nearest. An amount of 2 from 0 to 255 gives
    // 510, held at 255; from 255 to 0 it gives -255, held at 0.
    const Case cases[] = {
        {0x000000, 0x0000FF, 0.5f, 0x000080}, // 127.5 rounds to the even 128
        {0x000000, 0x000001, 0.5f, 0x000000}, // 0.5 rounds to the even 0
        {0x000000, 0x000003, 0.5f, 0x000002}, // 1.5 rounds to 2
        {0x102030, 0x405060, 0.0f, 0x102030},
        {0x102030, 0x405060, 1.0f, 0x405060},
        {0x000000, 0xFFFFFF, 0.25f, 0x404040},      // 63.75
        {0xFF000000u, 0xFF000000u, 0.5f, 0x000000}, // no alpha bits
        {0x000000, 0x0000FF, 2.0f, 0x0000FF},       // beyond the ends: held within 0-255
        {0x0000FF, 0x000000, 2.0f, 0x000000},
        {0x0000FF, 0x000000, std::numeric_limits<float>::quiet_NaN(), 0x000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_Merge(c.c1, c.c2, c.amount), c.result) << std::hex << c.c1 << " " << c.c2 << " " << c.amount;
}

TEST(Colour, Alpha)
{
    struct Case
    {
        float alpha;
        uint8_t byte;
    };
    // Alpha is cut, not rounded as in Colour_Merge: 0.5 x 255 = 127.5 gives 127, and 0.999 x 255 =
    // 254.7 gives 254.
    const Case cases[] = {
        {0.0f, 0},
        {1.0f, 255},
        {0.5f, 127},
        {0.999f, 254},
        {-1.0f, 0},
        {7.0f, 255},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_AlphaToByte(c.alpha), c.byte) << c.alpha;
    // The new alpha replaces the top byte and is not multiplied with the old one: 0xAB becomes
    // 0x80 and the colour bits stay.
    EXPECT_EQ(Colour_CombineAlphaByte(0xAB123456u, 0x80), 0x80123456u);
    EXPECT_EQ(Colour_CombineAlphaByte(0x00FFFFFFu, 0xFF), 0xFFFFFFFFu);
}
