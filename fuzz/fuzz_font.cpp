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

// A face of the system's DejaVu family (fonts-dejavu-core, which scripts/setup installs).
void Seeds()
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", std::ios::binary);
    std::stringstream face;
    face << in.rdbuf();
    if (face.str().empty())
        return;
    Seed(std::string("\x0C\x00\x20", 3) + face.str());
}

} // namespace

const FuzzTarget g_FuzzTarget = {"font", true, Run, Seeds};
