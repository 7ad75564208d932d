#pragma once
// Colour conversions of the drawing code.
//
// An engine colour is 0xBBGGRR (red in the low byte, blue in bits 16-23); with alpha, the alpha
// byte sits in bits 24-31. HSV is held as three floats on a 0-255 scale each (a hue of 255 is
// 360 degrees).

#include <cstdint>

struct ColourHSV
{
    float hue;
    float saturation;
    float value;
};

// Bytes in memory order blue, green, red.
struct ColourRGB
{
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

// HSV of an engine colour (0xBBGGRR); alpha bits are ignored.
void Colour_ToHSV(ColourHSV* out, uint32_t colour);
// HSV of 0xRRGGBB.
void ColourRGB_ToHSV(ColourHSV* out, uint32_t rgb);
// Stores each component clamped to [0, 255] (NaN becomes 0).
void ColourHSV_Set(ColourHSV* out, float hue, float saturation, float value);
void ColourHSV_ToRGB(ColourRGB* out, const ColourHSV* hsv);
// The engine colour (blue << 16 | green << 8 | red) of an HSV triple.
uint32_t ColourHSV_ToColour(const ColourHSV* hsv);
void ColourRGB_Set(ColourRGB* out, uint8_t red, uint8_t green, uint8_t blue);
uint32_t ColourRGB_ToColour(const ColourRGB* rgb);

// Per channel c1 x (1 - amount) + c2 x amount in single precision, rounded to the nearest
// integer (halves to even) and held within 0-255; the result has no alpha bits.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
// Alpha clamped to [0, 1], times 255, truncated (NaN gives 0).
uint8_t Colour_AlphaToByte(float alpha);
// alpha << 24 | (colour & 0xFFFFFF).
uint32_t Colour_CombineAlphaByte(uint32_t colour, uint8_t alpha);
