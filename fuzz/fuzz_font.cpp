// TrueType fonts through font_add (size, style and the character range from the first bytes),
// followed by measuring a text in the new font, inside a started game.
#include "FuzzHarness.h"

#include <fstream>
#include <sstream>

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t size8 = input.Byte(), style = input.Byte(), first = input.Byte();
    SaveFile("input.ttf", input.Rest());
    const double font = CallReal("font_add", {Text("input.ttf"), Real(4 + size8 % 40), Real(style & 1),
                                              Real((style >> 1) & 1), Real(first % 128), Real(first % 128 + 64)});
    if (font >= 0) {
        CallVoid("draw_set_font", {Real(font)});
        CallVoid("string_width", {Text("Quill 123 ?!")});
        CallVoid("draw_set_font", {Real(-1)});
        CallVoid("font_delete", {Real(font)});
    }
    return 0;
}

// A small TrueType face written here: a box glyph for every digit and letter (of sizes that
// differ glyph by glyph), an empty space, a Unicode character map and a kerning table. Its
// inputs load in a fraction of the time of a full face's.
class CFaceWriter
{
public:
    std::string Build() const
    {
        const int glyphs = 2 + kRanges;
        std::string glyf, loca;
        for (int g = 0; g < glyphs; ++g) {
            U16(loca, uint16_t(glyf.size() / 2));
            if (g < 2)
                continue; // .notdef and the space: no outline
            const int16_t w = int16_t(100 + (g * 37) % 400), h = int16_t(200 + (g * 53) % 500);
            I16(glyf, 1), I16(glyf, 50), I16(glyf, 0), I16(glyf, int16_t(50 + w)), I16(glyf, h);
            U16(glyf, 3), U16(glyf, 0);     // one contour of 4 points, no instructions
            glyf += std::string(4, '\x01'); // on the curve, coordinates as 16-bit deltas
            for (const int16_t dx : {int16_t(50), w, int16_t(0), int16_t(-w)})
                I16(glyf, dx);
            for (const int16_t dy : {int16_t(0), int16_t(0), h, int16_t(0)})
                I16(glyf, dy);
        }
        U16(loca, uint16_t(glyf.size() / 2));

        std::string head;
        U32(head, 0x00010000), U32(head, 0x00010000), U32(head, 0), U32(head, 0x5F0F3CF5);
        U16(head, 0x000B), U16(head, 1000);
        head += std::string(16, '\0'); // created, modified
        I16(head, 0), I16(head, -200), I16(head, 600), I16(head, 800);
        U16(head, 0), U16(head, 8), I16(head, 2), I16(head, 0), I16(head, 0);

        std::string hhea;
        U32(hhea, 0x00010000), I16(hhea, 800), I16(hhea, -200), I16(hhea, 90), U16(hhea, 600);
        I16(hhea, 0), I16(hhea, 0), I16(hhea, 600), I16(hhea, 1), I16(hhea, 0), I16(hhea, 0);
        hhea += std::string(8, '\0');
        I16(hhea, 0), U16(hhea, uint16_t(glyphs));

        std::string maxp;
        U32(maxp, 0x00010000), U16(maxp, uint16_t(glyphs)), U16(maxp, 4), U16(maxp, 1);
        U16(maxp, 0), U16(maxp, 0), U16(maxp, 2);
        maxp += std::string(16, '\0');

        std::string hmtx;
        for (int g = 0; g < glyphs; ++g)
            U16(hmtx, uint16_t(g == 1 ? 250 : 120 + (g * 37) % 480)), I16(hmtx, 50);

        // Format 4: the space, the digits, the capitals, the small letters, then the end mark.
        const uint16_t starts[] = {' ', '0', 'A', 'a', 0xFFFF}, ends[] = {' ', '9', 'Z', 'z', 0xFFFF};
        const uint16_t firstGlyph[] = {1, 2, 12, 38, 0};
        const int segments = 5;
        std::string map;
        U16(map, 4), U16(map, uint16_t(16 + segments * 8)), U16(map, 0), U16(map, segments * 2);
        U16(map, 8), U16(map, 2), U16(map, 2);
        for (const uint16_t end : ends)
            U16(map, end);
        U16(map, 0);
        for (const uint16_t start : starts)
            U16(map, start);
        for (int i = 0; i < segments; ++i)
            U16(map, i + 1 < segments ? uint16_t(firstGlyph[i] - starts[i]) : 1);
        for (int i = 0; i < segments; ++i)
            U16(map, 0);
        std::string cmap;
        U16(cmap, 0), U16(cmap, 1), U16(cmap, 3), U16(cmap, 1), U32(cmap, 12);
        cmap += map;

        // Format 0 pairs, by left then right glyph: "AV", "To", "Wa", "ab" and a pair of digits.
        const uint16_t pairs[][2] = {{2, 3}, {12, 33}, {31, 52}, {34, 38}, {38, 39}};
        std::string kern;
        U16(kern, 0), U16(kern, 1), U16(kern, 0), U16(kern, uint16_t(14 + 6 * 5)), U16(kern, 0x0001);
        U16(kern, 5), U16(kern, 24), U16(kern, 2), U16(kern, 6);
        int16_t amount = -40;
        for (const auto& pair : pairs)
            U16(kern, pair[0]), U16(kern, pair[1]), I16(kern, amount += 15);

        // No names; PostScript data of version 3 (no glyph names).
        std::string name;
        U16(name, 0), U16(name, 0), U16(name, 6);
        std::string post;
        U32(post, 0x00030000), U32(post, 0), I16(post, -100), I16(post, 50);
        post += std::string(20, '\0');

        const std::pair<const char*, const std::string*> tables[] = {
            {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
            {"kern", &kern}, {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
        const int count = 10;
        std::string file;
        U32(file, 0x00010000), U16(file, count), U16(file, 128), U16(file, 3), U16(file, 32);
        std::string body;
        size_t offset = 12 + 16 * count;
        for (const auto& [tag, bytes] : tables) {
            file += tag;
            U32(file, Checksum(*bytes)), U32(file, uint32_t(offset)), U32(file, uint32_t(bytes->size()));
            std::string padded = *bytes;
            padded.resize((padded.size() + 3) & ~size_t(3), '\0');
            body += padded;
            offset += padded.size();
        }
        return file + body;
    }

private:
    static constexpr int kRanges = 62; // digits and letters
    static void U16(std::string& out, uint16_t v) { out += char(v >> 8), out += char(v & 0xFF); }
    static void I16(std::string& out, int16_t v) { U16(out, uint16_t(v)); }
    static void U32(std::string& out, uint32_t v) { U16(out, uint16_t(v >> 16)), U16(out, uint16_t(v)); }
    static uint32_t Checksum(std::string bytes)
    {
        bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
        uint32_t sum = 0;
        for (size_t i = 0; i < bytes.size(); i += 4)
            sum += uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
                   uint32_t(uint8_t(bytes[i + 2])) << 8 | uint8_t(bytes[i + 3]);
        return sum;
    }
};

// The small face, and a face of the system's DejaVu family (fonts-dejavu-core, which
// scripts/setup installs) for the tables a full face has.
void Seeds()
{
    const std::string small = CFaceWriter().Build();
    Seed(std::string("\x0C\x00\x20", 3) + small);
    Seed(std::string("\x20\x01\x30", 3) + small);
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", std::ios::binary);
    std::stringstream face;
    face << in.rdbuf();
    if (face.str().empty())
        return;
    Seed(std::string("\x0C\x00\x20", 3) + face.str());
}

} // namespace

const FuzzTarget g_FuzzTarget = {"font", true, Run, Seeds};
