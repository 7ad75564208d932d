// The runner itself adds sprites from PNG, JPEG and GIF files, saves and re-adds them, adds a
// TrueType font and draws with it, and records a GIF of surfaces. The run happens in a forked
// child (the runner owns the process); its first frame calls the built-ins through the function
// table the runner registered and reports on standard error; the parent checks the report and
// the files the run wrote.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Surface.h"
#include "support/ImageWriters.h"
#include "Platform/MemoryManager.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

// The test copies this font into the scratch folder, which is where the child opens it from. The
// parent then measures the same file with FreeType, so both sides work from one face.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A call through the runner's own function table.
RValue Call(const char* name, std::vector<RValue> args)
{
    // Both kinds of failure end up as text on standard error, not as a crash: an unknown name
    // returns undefined after a NOT REGISTERED line, and a thrown ZVKZLException becomes an ERROR
    // line. The parent searches the whole report for these two words, so no other report line may
    // contain them.
    int32_t id = -1;
    RValue result = RValue_MakeUndefined();
    if (!Function_Find(name, &id)) {
        std::fprintf(stderr, "NOT REGISTERED %s\n", name);
        return result;
    }
    try {
        Function_EntryAt(id)->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const ZVKZLException& error) {
        std::fprintf(stderr, "ERROR %s: %s\n", name, error.Message());
    }
    // The arguments belong to this function, so they are freed here after the call, including when
    // the built-in threw and the catch block ran.
    for (RValue& arg : args)
        RValue_Free(&arg);
    return result;
}
double Real(const char* name, std::vector<RValue> args)
{
    RValue r = Call(name, std::move(args));
    // An undefined result becomes NAN, so a call that failed prints as "nan" and cannot be
    // mistaken for a real 0 or -1 in the report.
    const double value = r.Kind() == VALUE_UNDEFINED ? NAN : RValue_ToReal(&r);
    RValue_Free(&r);
    return value;
}
RValue S(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}
RValue N(double x) { return RValue_MakeReal(x); }

// The test pictures: 6 x 4, every pixel different, half of them half transparent (PNG), opaque
// blocks for JPEG, and a palette picture for GIF.
uint32_t PngPixel(int x, int y)
{
    // Red is the low byte and alpha the high one. The largest values, 5 * 40 = 200 and 3 * 60 =
    // 180, stay below 256, so no channel spills into the next. Pixel (4, 1) gives red 0xA0, green
    // 0x3C, blue 0x80 and alpha 0x80: 0x80803CA0.
    return uint32_t(x * 40) | uint32_t(y * 60) << 8 | 0x80u << 16 | (x < 3 ? 0xFFu : 0x80u) << 24;
}
// The colour changes at x = 8, on the edge of JPEG's 8 x 8 blocks, so no block of a
// full-resolution channel holds a sharp step, and the small tolerance in the parent is enough.
uint32_t JpegPixel(int x, int) { return x < 8 ? 0xFF2050F0u : 0xFFF05020u; }

std::string Hex(const std::vector<uint32_t>& pixels)
{
    std::string text;
    // Eight digits, a space and the terminator take 10 of the 12 bytes. Each word keeps its
    // trailing space, the last one too, and the strings the parent expects end the same way.
    char word[12];
    for (uint32_t p : pixels) {
        std::snprintf(word, sizeof word, "%08x ", p);
        text += word;
    }
    return text;
}

std::string FramePixels(int sprite, int frame)
{
    const CSprite* record = Sprite_FindByIndex(sprite);
    std::vector<uint32_t> pixels;
    // A missing sprite or a frame whose bitmap cannot be fetched reports "none", which matches no
    // expected line, so the parent fails with a readable report.
    if (record == nullptr || !record->GetFrameBitmap(frame, &pixels))
        return "none";
    return std::to_string(record->m_width) + "x" + std::to_string(record->m_height) + " " + Hex(pixels);
}

// Runs inside the child as a frame hook. Each result is written as a tag, a space and its values
// on one line, and the parent finds it again by that tag, so tags and value formats must change on
// both sides together. The order of the sprite_add calls matters too, since the parent expects the
// ids 0, 1, 2 and 3.
void ReportAndEnd()
{
    DoAStep();
    // Names that are not called further down, such as sprite_flush or font_add_sprite, are only
    // checked for being registered.
    for (const char* name : {"sprite_add",
                             "sprite_replace",
                             "sprite_duplicate",
                             "sprite_assign",
                             "sprite_merge",
                             "sprite_save",
                             "sprite_save_strip",
                             "sprite_create_from_surface",
                             "sprite_add_from_surface",
                             "sprite_set_alpha_from_sprite",
                             "sprite_flush",
                             "sprite_flush_multi",
                             "sprite_prefetch",
                             "sprite_prefetch_multi",
                             "sprite_get_tpe",
                             "sprite_set_cache_size",
                             "sprite_set_cache_size_ext",
                             "sprite_get_info",
                             "font_add",
                             "font_add_enable_aa",
                             "font_add_get_enable_aa",
                             "font_add_sprite",
                             "font_add_sprite_ext",
                             "font_replace_sprite",
                             "font_replace_sprite_ext",
                             "font_get_info",
                             "font_cache_glyph",
                             "gif_open",
                             "gif_add_surface",
                             "gif_save",
                             "gif_save_buffer"}) {
        int32_t id = -1;
        if (!Function_Find(name, &id))
            std::fprintf(stderr, "NOT REGISTERED %s\n", name);
    }
    // Sprites from the three kinds of file, read back pixel for pixel.
    const double png = Real("sprite_add", {S("pic.png"), N(1), N(0), N(0), N(0), N(0)});
    // The 6-pixel-wide picture is cut into three frames of 6 / 3 = 2 pixels, with the origin at
    // (1, 2). The parent therefore expects "3 2 1" for count, width and x offset.
    const double strip = Real("sprite_add", {S("pic.png"), N(3), N(0), N(0), N(1), N(2)});
    const double jpeg = Real("sprite_add", {S("pic.jpg"), N(1), N(0), N(0), N(0), N(0)});
    const double gif = Real("sprite_add", {S("pic.gif"), N(1), N(0), N(0), N(0), N(0)});
    // A file that does not exist has to give -1 without raising an error, because an ERROR line
    // would fail the parent's check.
    const double missing = Real("sprite_add", {S("none.png"), N(1), N(0), N(0), N(0), N(0)});
    std::fprintf(stderr, "ADD %g %g %g %g %g\n", png, strip, jpeg, gif, missing);
    std::fprintf(stderr, "PNG %s\n", FramePixels(int(png), 0).c_str());
    std::fprintf(stderr, "STRIP %g %g %g\n", Real("sprite_get_number", {N(strip)}),
                 Real("sprite_get_width", {N(strip)}), Real("sprite_get_xoffset", {N(strip)}));
    std::fprintf(stderr, "JPEG %s\n", FramePixels(int(jpeg), 0).c_str());
    std::fprintf(stderr, "GIF %s\n", FramePixels(int(gif), 0).c_str());

    // Saved and added again: identical.
    Call("sprite_save", {N(png), N(0), S("saved.png")});
    const double again = Real("sprite_add", {S("saved.png"), N(1), N(0), N(0), N(0), N(0)});
    std::fprintf(stderr, "AGAIN %s\n", FramePixels(int(again), 0).c_str());
    // The merge works on a duplicate, so the sprite behind the PNG and AGAIN lines stays as it
    // was. The copy's single frame plus the GIF's one makes two, and frame 1 is the one that came
    // from the GIF.
    const double copy = Real("sprite_duplicate", {N(png)});
    Call("sprite_merge", {N(copy), N(gif)});
    std::fprintf(stderr, "MERGED %g %s\n", Real("sprite_get_number", {N(copy)}), FramePixels(int(copy), 1).c_str());
    RValue info = Call("sprite_get_info", {N(png)});
    std::fprintf(stderr, "INFO %s\n", info.Kind() == VALUE_OBJECT ? "struct" : "other");
    RValue_Free(&info);

    // A TrueType font: its advances and its drawing.
    const double font = Real("font_add", {S("DejaVuSans.ttf"), N(24), N(0), N(0), N(32), N(127)});
    Call("draw_set_font", {N(font)});
    const double width = Real("string_width", {S("HI")});
    const double surface = Real("surface_create", {N(64), N(40)});
    Call("surface_set_target", {N(surface)});
    // Clearing to alpha 0 leaves the text as the only source of alpha, so the scan below can tell
    // glyph pixels from background by the top byte alone.
    Call("draw_clear_alpha", {N(0), N(0)});
    Call("draw_set_colour", {N(0xFFFFFF)});
    Call("draw_text", {N(4), N(4), S("HI")});
    Call("surface_reset_target", {});
    uint32_t* pixels = Surface_CopyToBitmap(int(surface), 0, 0, 64, 40);
    // The box starts inside out, so the first lit pixel sets all four sides. If nothing is lit, or
    // the copy returned null, the report shows LIT 0 and the box 64 40 -1 -1.
    int left = 64, top = 40, right = -1, bottom = -1, lit = 0;
    for (int y = 0; pixels != nullptr && y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            if ((pixels[y * 64 + x] >> 24) > 0x80) {
                ++lit;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    MM_FREE(pixels);
    std::fprintf(stderr, "FONT %g WIDTH %g LIT %d BOX %d %d %d %d\n", font, width, lit, left, top, right, bottom);

    // A GIF of three surfaces.
    const double g = Real("gif_open", {N(32), N(32)});
    // Red is in the low byte here as well: 0x0000FF is red, and the parent expects it back as
    // 0xFF0000FF.
    const uint32_t colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    for (int i = 0; i < 3; ++i) {
        const double s = Real("surface_create", {N(32), N(32)});
        Call("surface_set_target", {N(s)});
        Call("draw_clear", {N(colours[i])});
        Call("surface_reset_target", {});
        // The first two surfaces pass the optional arguments and the third leaves them out, so
        // both call forms are covered. The delays are 5, 6 and 7, which lets the parent check the
        // frame order.
        const double added = i < 2 ? Real("gif_add_surface", {N(g), N(s), N(5 + i), N(0), N(0), N(0)})
                                   : Real("gif_add_surface", {N(g), N(s), N(5 + i)});
        std::fprintf(stderr, "GIFADD %g\n", added);
    }
    std::fprintf(stderr, "GIFSAVE %g\n", Real("gif_save", {N(g), S("anim.gif")}));
    // Set last, after the whole report is written, because this is what asks the runner to end the
    // game and lets the child exit.
    g_RoomChangeCode = kRoomChangeGameEnd;
}

} // namespace

class ImageRunner : public ScratchFolderTest
{
};

// The parent first writes the game and every input file into the scratch folder, then runs the
// child, and only afterwards looks at its exit code, its report and the saved GIF.
TEST_F(ImageRunner, TheRunnerDecodesImagesDrawsFreeTypeTextAndWritesGIFs)
{
    const std::string dir = m_folder, game = dir + "/data.win";
    const std::string saves = dir + "/saves";
    {
        // The game has one room and is given no sprites, which is why the first sprite added at
        // run time is expected to get id 0.
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 64;
        header.windowHeight = 48;
        writer.Header(header);
        writer.OptionsNew(0x10, 0x123456, 0, 0, 0, {});
        writer.Strings({"hello"});
        writer.Rooms({TestRoom{}});
        WriteBinaryFile(game, writer.Build());
    }
    std::vector<uint32_t> png, jpg(16 * 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            png.push_back(PngPixel(x, y));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            jpg[size_t(y) * 16 + size_t(x)] = JpegPixel(x, y);
    WriteBinaryFile(dir + "/pic.png", WriteRGBAPNG(6, 4, png));
    WriteBinaryFile(dir + "/pic.jpg", WriteJPEG(16, 8, jpg, false, 100));
    TestGIFFrame frame;
    frame.width = 3;
    frame.height = 2;
    // Index 2 is the transparent one, so the two pixels using it must read back as 00000000. Index
    // 0 is the colour 10, 20, 30, which reads back as ff1e140a.
    frame.raster = {0, 1, 2, 2, 1, 0};
    frame.transparent = 2;
    WriteBinaryFile(dir + "/pic.gif", WriteGIF(3, 2, {10, 20, 30, 200, 100, 50, 0, 0, 0, 0, 0, 0}, {frame}));
    {
        // The block closes both streams at its end, so the copied font is completely written
        // before the child starts.
        std::ifstream in(kFontFile, std::ios::binary);
        ASSERT_TRUE(in.good()) << kFontFile << " is missing: scripts/setup installs fonts-dejavu-core";
        std::ofstream copy(dir + "/DejaVuSans.ttf", std::ios::binary);
        copy << in.rdbuf();
    }

    // The callback redirects the save area into the scratch folder and installs the reporting
    // hook. Both must be in place before the runner's main function starts.
    const ChildRunnerRun run = RunRunnerMainInChild(dir, {"-game", game}, [&saves] {
        setenv("XDG_DATA_HOME", saves.c_str(), 1);
        Run_SetFrameHooks(RunFrameHooks{ReportAndEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string& report = run.err;
    const std::string& console = run.out;
    std::string gifPath;
    {
        // The search covers everything below the saves folder, so the test does not depend on
        // which subfolder the runner picks. With no match the path stays empty, and the
        // readable-GIF assertion further down fails with its own message.
        FILE* found = popen(("find '" + saves + "' -name anim.gif").c_str(), "r");
        char line[1024] = {};
        if (found != nullptr && std::fgets(line, sizeof line, found) != nullptr)
            gifPath = std::string(line, std::strcspn(line, "\n"));
        if (found != nullptr)
            pclose(found);
    }
    const std::string gifBytes = gifPath.empty() ? "" : ReadTextFile(gifPath);

    ASSERT_EQ(run.exitCode, 0) << report << console;
    EXPECT_EQ(report.find("NOT REGISTERED"), std::string::npos) << report;
    EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    auto line = [&](const std::string& tag) {
        // The match is not tied to the start of a line. "GIF " passes over "GIFADD " because of
        // the space, but "ADD " would also match inside "GIFADD "; it finds the sprite ids because
        // that line is printed first.
        const size_t at = report.find(tag + " ");
        if (at == std::string::npos)
            return std::string("<missing>");
        return report.substr(at + tag.size() + 1, report.find('\n', at) - at - tag.size() - 1);
    };
    EXPECT_EQ(line("ADD"), "0 1 2 3 -1");
    EXPECT_EQ(line("PNG"), "6x4 " + Hex(png));
    EXPECT_EQ(line("STRIP"), "3 2 1");
    EXPECT_EQ(line("GIF"), "3x2 ff1e140a ff3264c8 00000000 00000000 ff3264c8 ff1e140a ");
    EXPECT_EQ(line("AGAIN"), line("PNG"));
    // Only the frame count and the sprite's size are compared; the copy keeps its 6 x 4 size
    // although the merged frame came from a 3 x 2 picture.
    EXPECT_EQ(line("MERGED").substr(0, 6), "2 6x4 ");
    EXPECT_EQ(line("INFO"), "struct");
    {
        std::istringstream words(line("JPEG"));
        std::string size;
        words >> size;
        ASSERT_EQ(size, "16x8");
        for (size_t i = 0; i < jpg.size(); ++i) {
            std::string word;
            words >> word;
            const uint32_t got = uint32_t(std::stoul(word, nullptr, 16));
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(int((got >> (8 * c)) & 0xFF), int((jpg[i] >> (8 * c)) & 0xFF), 6) << i;
        }
    }

    // string_width agrees with FreeType's advances of the same face at 24 points and 96 dpi.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, kFontFile, 0, &face), 0);
    // FreeType takes sizes in 1/64 point. At 96 dpi, 24 points are 24 * 96 / 72 = 32 pixels per
    // em.
    FT_Set_Char_Size(face, 0, 24 * 64, 96, 96);
    int advance = 0;
    // The pen starts at 4, the x passed to draw_text, so the box is in the same surface
    // coordinates as the one the child reported.
    int boxLeft = 1000, boxRight = -1000, boxTop = 1000, boxBottom = -1000, pen = 4;
    for (char c : std::string("HI")) {
        FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT);
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        // Metrics are in 1/64 pixel; adding 63 before the shift rounds up, so 65 becomes 2.
        const int ascender = int((face->size->metrics.ascender + 63) >> 6);
        const int x0 = pen + int((m.horiBearingX + 63) >> 6);
        // The baseline lies one ascender below the text's top at y = 4, and the bearing is
        // measured upwards from it. With an ascender of 30 and a bearing of 23 the glyph starts at
        // row 4 + 30 - 23 = 11.
        const int y0 = 4 + ascender - int(m.horiBearingY >> 6);
        boxLeft = std::min(boxLeft, x0);
        // The sides are inclusive, as in the child's scan, hence the - 1: a glyph 3 pixels wide at
        // column 10 ends at column 12.
        boxRight = std::max(boxRight, x0 + int((m.width + 63) >> 6) - 1);
        boxTop = std::min(boxTop, y0);
        boxBottom = std::max(boxBottom, y0 + int((m.height + 63) >> 6) - 1);
        // Each advance is rounded up before it is added. Two advances of 10.5 pixels would give
        // 22, not 21.
        const int step = int((face->glyph->advance.x + 63) >> 6);
        advance += step;
        pen += step;
    }
    // The face goes first, because closing the library also destroys any faces still open in it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    int font = -1, width = -1, lit = -1, left = -1, top = -1, right = -1, bottom = -1;
    // All seven fields must parse as whole numbers; a "nan" from a failed call stops the scan
    // early and fails here.
    ASSERT_EQ(std::sscanf(line("FONT").c_str(), "%d WIDTH %d LIT %d BOX %d %d %d %d", &font, &width, &lit, &left, &top,
                          &right, &bottom),
              7)
        << report;
    EXPECT_GE(font, 0);
    EXPECT_EQ(width, advance);
    EXPECT_GT(lit, 40);
    // One pixel of slack covers faint edge pixels, which the child does not count as lit at half
    // alpha or less.
    EXPECT_NEAR(left, boxLeft, 1);
    EXPECT_NEAR(right, boxRight, 1);
    EXPECT_NEAR(top, boxTop, 1);
    EXPECT_NEAR(bottom, boxBottom, 1);

    // The GIF: three frames with their delays, each with its loop block, in the surfaces' colours.
    EXPECT_NE(report.find("GIFADD 0\nGIFADD 0\nGIFADD 0\nGIFSAVE 0\n"), std::string::npos) << report;
    const ReadGIFResult read = ReadGIF(std::vector<uint8_t>(gifBytes.begin(), gifBytes.end()));
    ASSERT_TRUE(read.ok) << "no readable anim.gif in the save area";
    ASSERT_EQ(read.frames.size(), 3u);
    EXPECT_EQ(read.width, 32);
    const uint32_t expected[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.frames[size_t(i)].delay, 5 + i);
        EXPECT_TRUE(read.frames[size_t(i)].loops);
        ASSERT_EQ(read.frames[size_t(i)].pixels.size(), 32u * 32u);
        // Only the first and last pixel of each flat frame are sampled, with a wide tolerance of
        // 32 per channel and alpha left out.
        for (uint32_t p : {read.frames[size_t(i)].pixels[0], read.frames[size_t(i)].pixels[32 * 32 - 1]})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int((p >> (8 * c)) & 0xFF), int((expected[i] >> (8 * c)) & 0xFF), 32) << std::hex << p;
    }
}
