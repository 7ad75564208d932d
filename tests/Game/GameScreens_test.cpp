// The game's screens as a player sees them, at both window sizes: the menu once its buttons have
// risen, play with the distance on show, and the game-over screen. Every frame of each screen
// the child checks that no sprite drawn at the text's depth or later covers a text (the title,
// the subtitle, the distance and the game-over lines); at one frame of each screen it reads the
// window back, looks for the text's own colour inside its region and, when GAME_SCREENS_DIR is
// set, writes the picture there as a PNG file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "GameData/GameData.h"
#include "GameData/GameData_Canvas.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_Surface.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Platform.h"
#include "Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

struct Rect
{
    float left, top, right, bottom;
    bool Meets(const Rect& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

// A text drawn this frame: its room rectangle, the depth of the instance that drew it, the
// instance itself and its colour.
struct DrawnText
{
    std::string name, text;
    Rect rect;
    float depth;
    CInstance* drawer;
};

bool s_big = false;
int s_frame = 0;
int s_playFrames = 0, s_overFrames = 0;
std::vector<DrawnText> s_texts;
BuiltinFunction s_drawText = nullptr;
std::string s_shots;

// draw_text as the game calls it: the text's rectangle in the room, by the text's measure.
void RecordDrawText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (argc >= 3 && self != nullptr) {
        RValue copy = RValue_MakeUndefined();
        copy.Assign(args[2]);
        const double w = CallReal("string_width", {copy});
        RValue copy2 = RValue_MakeUndefined();
        copy2.Assign(args[2]);
        const double h = CallReal("string_height", {copy2});
        const float x = float(RValue_ToReal(&args[0])), y = float(RValue_ToReal(&args[1]));
        const char* text = RValue_GetStringText(&args[2]);
        DrawnText t;
        t.text = text != nullptr ? text : "(number)";
        t.name = text != nullptr ? text : "distance number";
        t.rect = Rect{x, y, x + float(w), y + float(h)};
        t.depth = self->m_depth;
        t.drawer = self;
        s_texts.push_back(t);
    }
    s_drawText(result, self, other, argc, args);
}

std::vector<CInstance*> Live(int32_t object)
{
    std::vector<CInstance*> found;
    if (g_CurrentRoom == nullptr)
        return found;
    for (CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext)
        if (i->IsLive() && (object < 0 || i->m_objectIndex == object))
            found.push_back(i);
    return found;
}

// Where an instance's sprite lands in the room; false when it draws none.
bool SpriteRect(CInstance* i, Rect* out)
{
    if ((i->m_instanceFlags & INSTANCE_VISIBLE) == 0 || i->m_spriteIndex < 0)
        return false;
    if ((i->m_objectIndex == obj_play || i->m_objectIndex == obj_exit) &&
        RValue_ToReal(i->GetCell(Game_VarId(v_on))) < 0.5)
        return false;
    const CSprite* s = Sprite_FindByIndex(i->m_spriteIndex);
    if (s == nullptr)
        return false;
    const float xs = i->m_imageXScale, ys = i->m_imageYScale;
    float l = i->m_x - float(s->m_originX) * xs, r = i->m_x + float(s->m_width - s->m_originX) * xs;
    float t = i->m_y - float(s->m_originY) * ys, b = i->m_y + float(s->m_height - s->m_originY) * ys;
    *out = Rect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    return true;
}

// The text sprites of the menu as texts.
void AddSpriteTexts()
{
    for (auto [object, name] : {std::pair{int32_t(obj_title), "title"}, std::pair{int32_t(obj_subtitle), "subtitle"},
                                std::pair{int32_t(obj_play), "PLAY"}, std::pair{int32_t(obj_exit), "EXIT"}})
        for (CInstance* i : Live(object)) {
            Rect r;
            if (SpriteRect(i, &r))
                s_texts.push_back(DrawnText{name, name, r, i->m_depth, i});
        }
}

// Every sprite drawn at the text's depth or above it that covers part of the text.
void CheckOverdraw(const char* screen)
{
    for (const DrawnText& t : s_texts)
        for (CInstance* i : Live(-1)) {
            Rect r;
            if (i == t.drawer || i->m_depth > t.depth || !SpriteRect(i, &r) || !r.Meets(t.rect))
                continue;
            GameReport("OVERDRAWN %s %s (%g,%g %g,%g) by object %d at %g,%g\n", screen, t.name.c_str(),
                       double(t.rect.left), double(t.rect.top), double(t.rect.right), double(t.rect.bottom),
                       i->m_objectIndex, double(i->m_x), double(i->m_y));
        }
}

// Reads the window back; counts, inside each text's rectangle, pixels close to the colour the
// text is drawn in, and writes the picture when asked.
void Shoot(const char* screen, uint32_t colour, const char* textName)
{
    const int w = Surface_GetWidth(g_ApplicationSurfaceId), h = Surface_GetHeight(g_ApplicationSurfaceId);
    uint32_t* pixels = w > 0 && h > 0 ? Surface_CopyToBitmap(g_ApplicationSurfaceId, 0, 0, w, h) : nullptr;
    if (pixels == nullptr) {
        GameReport("SHOT %s unreadable\n", screen);
        return;
    }
    const float sx = float(w) / 640.0f, sy = float(h) / 360.0f;
    for (const DrawnText& t : s_texts) {
        if (t.name != textName)
            continue;
        int near = 0;
        for (int y = int(t.rect.top * sy); y < int(t.rect.bottom * sy) && y < h; ++y)
            for (int x = int(t.rect.left * sx); x < int(t.rect.right * sx) && x < w; ++x) {
                const uint32_t p = pixels[size_t(y) * w + x];
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(int((p >> (8 * c)) & 0xFF) - int((colour >> (8 * c)) & 0xFF)));
                near += d <= 24;
            }
        GameReport("SHOT %s window=%dx%d %s colour=%d\n", screen, Window_GetClientWidth(), Window_GetClientHeight(),
                   textName, near > 0);
    }
    if (!s_shots.empty()) {
        CCanvas canvas(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                canvas.Blend(x, y, pixels[size_t(y) * w + x] | 0xFF000000u);
        const std::vector<uint8_t> png = Canvas_EncodePNG(canvas);
        std::ofstream(s_shots + "/" + screen + "-" + std::to_string(w) + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    MM_FREE(pixels);
}

constexpr int kMenuRested = 480;

void Step()
{
    const int f = ++s_frame;
    if (f == 1) {
        Function_GetByIndex(Function_FindBuiltin("draw_text"), nullptr, &s_drawText, nullptr);
        Function_SetByName("draw_text", RecordDrawText);
    }
    // What the frame before drew (this step has not drawn yet).
    const int room = g_CurrentRoomIndex;
    const bool over = !Live(obj_gameOver).empty();
    const char* screen = room == 0 ? "menu" : over ? "gameover" : "play";
    if (f > 2 && Live(obj_tut_bg).empty())
        CheckOverdraw(screen);
    if (room == 0 && f == kMenuRested + 60) {
        Shoot("menu", 0x46D2FF, "title");
        Shoot("menu", 0xFFFFFF, "subtitle");
    }
    if (room == 1 && !over && s_playFrames == 200)
        Shoot("play", 0x008000, "distance number");
    // The death's step has saved the run.
    if (over && s_overFrames == 0) {
        std::string path = Win32_GetSaveAreaPath() != nullptr ? Win32_GetSaveAreaPath() : "";
        if (!path.empty() && path.back() != '/')
            path += '/';
        const std::string text = ReadTextFile(path + "duzere.ini");
        const size_t at = text.find("dis=\"");
        GameReport("SAVED steps=%d distance=%.6f file=%s\n", s_playFrames, Game_GlobalReal(v_Distance),
                   at == std::string::npos ? "none" : text.substr(at + 5, text.find('"', at + 5) - at - 5).c_str());
    }
    if (over && s_overFrames == 400) {
        Shoot("gameover", 0x008000, "distance number");
        Shoot("gameover", 0x008000, "Your Journey has ended Pelvara");
    }

    if (s_big && f == 380)
        IO_OnKeyDown(115, 0, false);
    if (s_big && f == 381)
        IO_OnKeyUp(115, 0);
    if (f == 10 || f == 20)
        IO_OnMouseButtonDown(1, 100, 100);
    if (f == 11 || f == 21)
        IO_OnMouseButtonUp(1, 100, 100);
    // F4: the large window, in the menu and again in the game room (whose camera sizes the
    // window when it starts).
    if (s_big && room == 1 && (s_playFrames == 5 || s_playFrames == 6))
        s_playFrames == 5 ? IO_OnKeyDown(115, 0, false) : IO_OnKeyUp(115, 0);
    if (room == 0 && f == kMenuRested + 61)
        g_RoomChangeCode = 1;
    if (room == 1) {
        if (over)
            ++s_overFrames;
        else if (++s_playFrames == 201)
            for (CInstance* p : Live(obj_pelvara))
                Game_StoreReal(p->GetCellForWrite(Game_VarId(v_hp)), 0);
        if (s_overFrames == 401) {
            Runner_SetExitCode(0);
            g_RoomChangeCode = kRoomChangeGameEnd;
        }
    }
    s_texts.clear();
    DoAStep();
    AddSpriteTexts();
    if (f == 2000) {
        GameReport("SAFETY\n");
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class GameScreensTest : public ScratchFolderTest, public testing::WithParamInterface<bool>
{
};

TEST_P(GameScreensTest, NoTextIsCoveredOnAnyScreen)
{
    const std::string file = m_folder + "/data.win";
    ASSERT_TRUE(WriteGameDataFile(file));
    const bool big = GetParam();
    const ChildRunnerRun r = RunGameInChild(m_folder, {"-game", file}, Step, [big] {
        s_big = big;
        if (const char* dir = std::getenv("GAME_SCREENS_DIR"))
            s_shots = dir;
    });
    const std::string& e = r.err;
    EXPECT_EQ(r.exitCode, 0) << e;
    const std::string size = big ? "1920x1080" : "1280x720";
    EXPECT_TRUE(Has(e, "SHOT menu window=" + size + " title colour=1\n")) << e;
    EXPECT_TRUE(Has(e, "SHOT menu window=" + size + " subtitle colour=1\n")) << e;
    // The offscreen driver's window surface is as wide as its made-up 1024-pixel desktop: in the
    // small window what lies right of it (the distance) is read back only in the large one's
    // run, where the window starts with that width.
    if (big) {
        EXPECT_TRUE(Has(e, "SHOT play window=" + size + " distance number colour=1\n")) << e;
    }
    EXPECT_TRUE(Has(e, "SHOT gameover window=" + size + " Your Journey has ended Pelvara colour=1\n")) << e;
    EXPECT_FALSE(Has(e, "OVERDRAWN")) << e;

    // The progress file holds the distance of the run that ended: 0.000075 for each step of it.
    int steps = 0;
    double distance = -1, saved = -2;
    const size_t at = e.find("SAVED ");
    ASSERT_NE(at, std::string::npos) << e;
    ASSERT_EQ(std::sscanf(e.c_str() + at, "SAVED steps=%d distance=%lf file=%lf", &steps, &distance, &saved), 3) << e;
    EXPECT_NEAR(distance, 0.000075 * steps, 0.000075 * 1.5) << e;
    EXPECT_GT(saved, 0.01) << e;
    EXPECT_NEAR(saved, distance, 0.0000005) << e;
    EXPECT_FALSE(Has(e, "SAFETY")) << e;
    EXPECT_FALSE(Has(e, "#####")) << e;
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, GameScreensTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Large" : "Small"; });

} // namespace
