/*
 * Converts between engine colours, 8-bit RGB triples and HSV, and blends colours channel by
 * channel. The HSV arithmetic works in fractions of 1 and scales back to 0-255 at its end.
 * ColourHSV_ToColour chains ColourHSV_ToRGB and ColourRGB_ToColour, while Colour_ToHSV swaps bytes
 * and hands over to ColourRGB_ToHSV. No state is shared, and float results are clamped before they
 * are narrowed to a byte.
 */
#include "Support/Support_Colour.h"

#include <cmath>

#include "Support/Support_Number.h"

namespace {

// x held within [0, 255]; NaN becomes 0.
inline float Clamp255(float x)
{
    // The negated test also catches NaN, which fails every comparison.
    if (!(x > 0.0f))
        return 0.0f;
    return x < 255.0f ? x : 255.0f;
}

// An integer channel value held within 0-255 (the conversions give INT32_MIN for NaN).
inline uint32_t ClampChannel(int32_t x) { return x < 0 ? 0u : x > 255 ? 255u : static_cast<uint32_t>(x); }

} // namespace

void Colour_ToHSV(ColourHSV* out, uint32_t colour)
{
    // Red and blue trade places: engine red 0x0000FF becomes 0xFF0000.
    const uint32_t rgb = (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    ColourRGB_ToHSV(out, rgb);
}

void ColourRGB_ToHSV(ColourHSV* out, uint32_t rgb)
{
    const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
    const float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>(rgb & 0xFF) / 255.0f;

    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    const float delta = max - min;

    const float value = max;
    const float saturation = max != 0.0f ? delta / max : 0.0f;
    float hue = 0.0f;
    // A grey has delta 0, so skipping it avoids a division by zero and leaves the hue at 0.
    if (saturation != 0.0f) {
        if (max == r)
            hue = (g - b) * 60.0f / delta;
        else if (max == g)
            hue = (b - r) * 60.0f / delta + 120.0f;
        else
            hue = (r - g) * 60.0f / delta + 240.0f;
        // Only the red branch can go negative: r 1, g 0, b 0.5 gives -30, which becomes 330
        // degrees, stored as 233.75.
        if (hue < 0.0f)
            hue += 360.0f;
    }
    out->value = Clamp255(value * 255.0f);
    out->saturation = Clamp255(saturation * 255.0f);
    out->hue = Clamp255(hue * 255.0f / 360.0f);
}

void ColourHSV_Set(ColourHSV* out, float hue, float saturation, float value)
{
    out->hue = Clamp255(hue);
    out->saturation = Clamp255(saturation);
    out->value = Clamp255(value);
}

void ColourHSV_ToRGB(ColourRGB* out, const ColourHSV* hsv)
{
    const float s = hsv->saturation / 255.0f;
    const float v = hsv->value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        float h = hsv->hue * 360.0f / 255.0f;
        // Hue 255 is the full circle, the same red as hue 0.
        if (h == 360.0f)
            h = 0.0f;
        // A triple that did not come through ColourHSV_Set may hold any hue: the sector wraps
        // round the circle (a NaN hue gives NaN channels, which end up as 0).
        int32_t sector = Double_ToInt32Trunc(std::floor(h / 60.0f));
        // The remainder keeps the sign of its left operand, so 6 is added before the second one:
        // sector -1 becomes 5, not -1.
        sector = ((sector % 6) + 6) % 6;
        // The position within the sector, from 0 up to 1; q falls with it and t rises with it.
        const float f = h / 60.0f - static_cast<float>(std::floor(h / 60.0f));
        const float p = (1.0f - s) * v;
        const float q = (1.0f - f * s) * v;
        const float t = (1.0f - (1.0f - f) * s) * v;
        switch (sector) {
        case 0:
            r = v;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        default:
            r = v;
            g = p;
            b = q;
            break;
        }
    }
    // Adding 0.5 before truncation rounds to nearest; a full channel gives 255.5 and still ends as
    // 255.
    out->red = static_cast<uint8_t>(ClampChannel(Double_ToInt32Trunc(r * 255.0f + 0.5f)));
    out->green = static_cast<uint8_t>(ClampChannel(Double_ToInt32Trunc(g * 255.0f + 0.5f)));
    out->blue = static_cast<uint8_t>(ClampChannel(Double_ToInt32Trunc(b * 255.0f + 0.5f)));
}

uint32_t ColourHSV_ToColour(const ColourHSV* hsv)
{
    ColourRGB rgb;
    ColourHSV_ToRGB(&rgb, hsv);
    return ColourRGB_ToColour(&rgb);
}

void ColourRGB_Set(ColourRGB* out, uint8_t red, uint8_t green, uint8_t blue)
{
    out->blue = blue;
    out->green = green;
    out->red = red;
}

uint32_t ColourRGB_ToColour(const ColourRGB* rgb)
{
    return static_cast<uint32_t>(rgb->blue) << 16 | static_cast<uint32_t>(rgb->green) << 8 | rgb->red;
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount)
{
    uint32_t result = 0;
    // The three channels are blended alike, so the byte order does not matter here.
    for (int shift = 0; shift <= 16; shift += 8) {
        const float c1 = static_cast<float>((colour1 >> shift) & 0xFF);
        const float c2 = static_cast<float>((colour2 >> shift) & 0xFF);
        const float mixed = c1 * (1.0f - amount) + c2 * amount;
        // An amount outside 0-1 extrapolates: 0 and 255 at amount 2 give 510, which has to be held
        // at 255 or it would spill into the next channel.
        result |= ClampChannel(Double_ToInt32Round(mixed)) << shift;
    }
    return result;
}

uint8_t Colour_AlphaToByte(float alpha)
{
    const float clamped = alpha > 0.0f ? (alpha < 1.0f ? alpha : 1.0f) : 0.0f;
    // Truncation makes alpha 0.5 come out as 127.
    return static_cast<uint8_t>(clamped * 255.0f);
}

uint32_t Colour_CombineAlphaByte(uint32_t colour, uint8_t alpha)
{
    return static_cast<uint32_t>(alpha) << 24 | (colour & 0xFFFFFF);
}
