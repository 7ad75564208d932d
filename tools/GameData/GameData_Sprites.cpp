// The game's pictures, drawn procedurally at the sprite indices its code names:
//   pieces of the duzere on the player's back 1 hut, 5 volcano, 19 fish, 14 totem, 13 tree;
//   items 31 hut, 3 tree, 18 volcano, 15 fish, 23 totem; hazards 4 (surface), 32 (air),
//   36 (deep); the player 33, hurt 8, dying 30 (five frames); 9 the distance icon; 12 and 28 the
//   tutorial pages; 26 the sun (day, night); 29 the heart (empty, full);
// and, at the free indices, the pictures of the objects that only show their sprite.
// Every sprite of the player family shares one frame size and origin, so the pieces sit on its
// back wherever it is drawn.
#include <cmath>
#include <functional>

#include "GameData/GameData.h"

namespace {

// Builds the sprite table in memory, every picture being drawn by code. GameData_Sprites fills a
// vector by sprite index; most entries come from Make, directly or through Piece, Item, Button and
// TutorialPage, and Make runs a painter once per frame on a new canvas. The creature and the
// pieces are drawn in coordinates of one 96 x 80 frame and mapped through a Place, so the same
// function serves the back of the player at full size and an item bubble at a smaller one. Within
// a painter the order of calls matters, since later shapes cover earlier ones.
constexpr float kPi = 3.14159265f;

// Player family: frame size and origin.
constexpr int32_t kBodyW = 96, kBodyH = 80, kBodyOX = 48, kBodyOY = 48;

struct Palette
{
    uint32_t body, belly, fin, beak, eye;
};
constexpr Palette kNormal{Rgba(40, 150, 160), Rgba(200, 235, 225), Rgba(25, 105, 120), Rgba(240, 150, 40),
                          Rgba(20, 20, 30)};
constexpr Palette kHurt{Rgba(210, 80, 80), Rgba(250, 200, 200), Rgba(160, 50, 50), Rgba(240, 150, 40),
                        Rgba(20, 20, 30)};

// A transform from piece coordinates (a 96 x 80 frame) to a canvas.
struct Place
{
    // The defaults are the identity, so Place{} draws at full size with frame coordinates equal to
    // canvas pixels.
    float ox = 0.0f, oy = 0.0f, s = 1.0f;
    float X(float x) const { return ox + x * s; }
    float Y(float y) const { return oy + y * s; }
    // Radii and line widths take the scale but not the offset, so they must go through L and never
    // through X or Y.
    float L(float v) const { return v * s; }
};

// The creature: a round sea bird-whale with a beak, a tail fin and a flipper. `phase` moves the
// flipper; `dead` draws crossed eyes; `sink` lowers the whole body.
void Creature(CCanvas& c, const Place& p, const Palette& pal, float phase, bool dead = false, float sink = 0.0f)
{
    // The offset is added before p.Y scales it, so sink counts in frame units and not in canvas
    // pixels.
    const float dy = sink;
    // The tail comes first because its root at x 16 lies inside the body ellipse, which starts at
    // x 46 - 34 = 12 and hides the joint.
    c.Polygon({{p.X(16), p.Y(60 + dy)}, {p.X(2), p.Y(46 + dy)}, {p.X(6), p.Y(60 + dy)}, {p.X(2), p.Y(74 + dy)}},
              pal.fin);
    // The top of the body is at y 60 - 18 = 42, the line where the hut, volcano, tree and people
    // end. Moving the body means moving them too.
    c.Ellipse(p.X(46), p.Y(60 + dy), p.L(34), p.L(18), pal.body);
    c.Ellipse(p.X(50), p.Y(68 + dy), p.L(26), p.L(9), pal.belly);
    c.Ellipse(p.X(76), p.Y(50 + dy), p.L(14), p.L(13), pal.body);
    c.Polygon({{p.X(86), p.Y(47 + dy)}, {p.X(96), p.Y(55 + dy)}, {p.X(86), p.Y(59 + dy)}}, pal.beak);
    if (dead) {
        c.Line(p.X(78), p.Y(43 + dy), p.X(84), p.Y(49 + dy), p.L(2), pal.eye);
        c.Line(p.X(84), p.Y(43 + dy), p.X(78), p.Y(49 + dy), p.L(2), pal.eye);
    } else {
        c.Ellipse(p.X(81), p.Y(46 + dy), p.L(3.5f), p.L(3.5f), Rgba(255, 255, 255));
        c.Ellipse(p.X(82), p.Y(46 + dy), p.L(1.8f), p.L(1.8f), pal.eye);
    }
    // One full swing per unit of phase: 0, 0.25, 0.5 and 0.75 give 0, 4, 0 and -4. Only the
    // flipper's tip moves, between y 70 and 78, while its root stays fixed on the body.
    const float swing = std::sin(phase * 2 * kPi) * 4.0f;
    c.Polygon({{p.X(40), p.Y(62 + dy)}, {p.X(56), p.Y(62 + dy)}, {p.X(44), p.Y(74 + dy + swing)}}, pal.fin);
}

// Pieces of the duzere, each in its own spot of the back area (y 0 to 42 of the frame).
void Hut(CCanvas& c, const Place& p)
{
    c.Rect(p.X(36), p.Y(22), p.X(60), p.Y(42), Rgba(150, 100, 50));
    c.Polygon({{p.X(32), p.Y(23)}, {p.X(48), p.Y(8)}, {p.X(64), p.Y(23)}}, Rgba(200, 170, 80));
    c.Rect(p.X(45), p.Y(30), p.X(52), p.Y(42), Rgba(70, 40, 20));
}
void Volcano(CCanvas& c, const Place& p)
{
    c.Polygon({{p.X(6), p.Y(42)}, {p.X(17), p.Y(14)}, {p.X(25), p.Y(14)}, {p.X(36), p.Y(42)}}, Rgba(110, 100, 95));
    c.Polygon({{p.X(16), p.Y(16)}, {p.X(21), p.Y(6)}, {p.X(26), p.Y(16)}}, Rgba(240, 80, 30));
    c.Ellipse(p.X(21), p.Y(8), p.L(5), p.L(3), Rgba(255, 180, 40));
}
void Fish(CCanvas& c, const Place& p)
{
    c.Ellipse(p.X(76), p.Y(30), p.L(11), p.L(6), Rgba(250, 140, 30));
    c.Polygon({{p.X(86), p.Y(30)}, {p.X(94), p.Y(23)}, {p.X(94), p.Y(37)}}, Rgba(230, 110, 20));
    c.Ellipse(p.X(70), p.Y(28), p.L(1.5f), p.L(1.5f), Rgba(20, 20, 30));
}
void Totem(CCanvas& c, const Place& p)
{
    const uint32_t colours[] = {Rgba(180, 60, 50), Rgba(60, 130, 180), Rgba(220, 180, 60)};
    for (int i = 0; i < 3; ++i) {
        // The three blocks start at y 4, 16 and 28, each 12 high, so they stack without gaps and
        // the last ends at 40.
        const float top = 4.0f + 12.0f * float(i);
        c.Rect(p.X(62), p.Y(top), p.X(72), p.Y(top + 12), colours[i]);
        c.Rect(p.X(64), p.Y(top + 3), p.X(66), p.Y(top + 5), Rgba(20, 20, 20));
        c.Rect(p.X(68), p.Y(top + 3), p.X(70), p.Y(top + 5), Rgba(20, 20, 20));
    }
}
void Tree(CCanvas& c, const Place& p)
{
    c.Line(p.X(28), p.Y(42), p.X(26), p.Y(10), p.L(3.5f), Rgba(120, 80, 40));
    for (int i = 0; i < 5; ++i) {
        // Five fronds fan out at 18, 54, 90, 126 and 162 degrees. Their ends lie at y 22 - 6 *
        // sin(a), for example (26, 16) for the middle one and about (13, 20) for the first, all
        // below the crown at y 10, so they droop.
        const float a = kPi * (0.1f + 0.2f * float(i));
        c.Line(p.X(26), p.Y(10), p.X(26 - 14 * std::cos(a)), p.Y(10 + 4 - 6 * std::sin(a) + 8), p.L(4),
               Rgba(40, 160, 60));
    }
}
void People(CCanvas& c, const Place& p)
{
    const uint32_t colours[] = {Rgba(230, 90, 90), Rgba(90, 90, 230), Rgba(240, 200, 60)};
    for (int i = 0; i < 3; ++i) {
        const float x = 30.0f + 16.0f * float(i);
        c.Ellipse(p.X(x), p.Y(18), p.L(3.5f), p.L(3.5f), Rgba(240, 200, 160));
        c.Rect(p.X(x - 3), p.Y(22), p.X(x + 3), p.Y(34), colours[i]);
        c.Line(p.X(x - 2), p.Y(34), p.X(x - 3), p.Y(42), p.L(2), Rgba(60, 40, 30));
        c.Line(p.X(x + 2), p.Y(34), p.X(x + 3), p.Y(42), p.L(2), Rgba(60, 40, 30));
    }
}

using Painter = std::function<void(CCanvas&, int32_t frame)>;

// Calls paint for frames 0 to frames - 1 before it returns, so a painter need not outlive the
// call. The box fields keep their defaults here; WithBox replaces them.
GameDataSprite Make(const char* name, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t frames,
                    const Painter& paint, float speed = 0.125f)
{
    GameDataSprite s;
    s.name = name;
    s.originX = ox;
    s.originY = oy;
    s.speed = speed;
    for (int32_t f = 0; f < frames; ++f) {
        // Each frame gets its own canvas, so a painter has to draw the whole picture and cannot
        // build on the frame before.
        CCanvas canvas(w, h);
        paint(canvas, f);
        s.frames.push_back(std::move(canvas));
    }
    return s;
}

// Switches the automatic box off and sets a fixed one. Edges are inclusive pixel positions counted
// from the frame's top left, not from the origin: the sea, 113 high, has its bottom at 112.
GameDataSprite WithBox(GameDataSprite s, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    s.autoBox = false;
    s.boxLeft = left;
    s.boxTop = top;
    s.boxRight = right;
    s.boxBottom = bottom;
    return s;
}

// A piece alone in a player-sized frame.
GameDataSprite Piece(const char* name, void (*draw)(CCanvas&, const Place&))
{
    // The identity Place keeps the piece at its own spot of the player frame, so drawing it at the
    // player's position puts it on the back.
    return Make(name, kBodyW, kBodyH, kBodyOX, kBodyOY, 1, [draw](CCanvas& c, int32_t) { draw(c, Place{}); });
}

// An item: a bubble holding the piece, 48 x 48, centred.
GameDataSprite Item(const char* name, void (*draw)(CCanvas&, const Place&), float centreX, float centreY)
{
    // The two frames differ only in the opacity of the ring, 230 against 170, which makes the
    // bubble shimmer.
    return Make(name, 48, 48, 24, 24, 2, [=](CCanvas& c, int32_t f) {
        c.Ellipse(24, 24, 22, 22, Rgba(180, 230, 255, 110));
        c.Ring(24, 24, 22, 22, 2, Rgba(230, 250, 255, f == 0 ? 230 : 170));
        const float s = 0.75f;
        // Maps (centreX, centreY), the rough middle of the piece in frame coordinates, to the
        // bubble's centre. For the hut, centre (48, 25), the offset is 24 - 36 = -12 and 24 -
        // 18.75 = 5.25, so x 48 lands on -12 + 36 = 24. A piece redrawn elsewhere needs a new
        // centre in its Item call.
        draw(c, Place{24 - centreX * s, 24 - centreY * s, s});
        c.Ellipse(16, 14, 4, 3, Rgba(255, 255, 255, 200));
    });
}

GameDataSprite Button(const char* name, const char* text, uint32_t face)
{
    return Make(name, 128, 48, 64, 24, 1, [=](CCanvas& c, int32_t) {
        c.RoundRect(0, 0, 128, 48, 12, Rgba(30, 30, 40, 230));
        // The face is inset by 3 on each side, leaving the dark plate visible as a border.
        c.RoundRect(3, 3, 125, 45, 10, face);
        c.TextCentred(65, 12, text, 4, Rgba(20, 20, 30, 160));
        c.TextCentred(64, 10, text, 4, Rgba(255, 255, 255));
    });
}

GameDataSprite TutorialPage(const char* name, const std::vector<std::string>& lines)
{
    // The frame follows the room size, but the panel and text use fixed coordinates centred on
    // (320, 180), so a change of room size has to be carried over to them.
    return Make(name, kGameDataRoomWidth, kGameDataRoomHeight, kGameDataRoomWidth / 2, kGameDataRoomHeight / 2, 1,
                [=](CCanvas& c, int32_t) {
                    c.RoundRect(40, 30, 600, 330, 16, Rgba(10, 20, 40, 200));
                    c.TextCentred(320, 50, lines[0], 4, Rgba(255, 220, 90));
                    // lines[0] is the heading, so the list must not be empty. The others follow 36
                    // apart: four of them stand at y 100, 136, 172 and 208.
                    for (size_t i = 1; i < lines.size(); ++i)
                        c.TextCentred(320, 100 + 36 * float(i - 1), lines[i], 3, Rgba(240, 240, 250));
                });
}

// Draws on a 56 x 56 canvas around (28, 28). Callers pass kind 0, 1 or 2 and frame 0 or 1; any
// other kind falls through to the last branch.
void Hazard(CCanvas& c, int32_t kind, int32_t f)
{
    if (kind == 0) { // sea mine on the surface
        for (int i = 0; i < 8; ++i) {
            // Eight spikes, 45 degrees apart, run from the centre out to radius 24. The body of
            // radius 17 is drawn over them, so only the outer 7 pixels show.
            const float a = kPi / 4 * float(i);
            c.Line(28, 28, 28 + 24 * std::cos(a), 28 + 24 * std::sin(a), 4, Rgba(60, 60, 70));
        }
        c.Ellipse(28, 28, 17, 17, Rgba(80, 80, 95));
        c.Ellipse(23, 23, 5, 4, Rgba(150, 150, 170));
        c.Ellipse(28, 28, 4, 4, f == 0 ? Rgba(255, 40, 30) : Rgba(120, 20, 20));
    } else if (kind == 1) { // storm bird in the air
        // The wing tips stand at y 12 in frame 0 and y 38 in frame 1, above and below the body at
        // 30.
        const float wing = f == 0 ? -16.0f : 10.0f;
        c.Polygon({{6, 28 + wing}, {24, 26}, {32, 26}, {50, 28 + wing}, {32, 32}, {24, 32}}, Rgba(50, 45, 60));
        c.Ellipse(28, 30, 12, 7, Rgba(70, 60, 80));
        c.Polygon({{38, 28}, {50, 31}, {38, 34}}, Rgba(230, 170, 30));
        c.Ellipse(36, 28, 2, 2, Rgba(255, 60, 40));
    } else { // jellyfish in the deep
        for (int i = 0; i < 5; ++i) {
            const float x = 14 + 7 * float(i);
            // Neighbouring tentacles lean opposite ways and swap in the other frame: the first
            // ends at x 17, then at 11.
            const float sway = (f == 0 ? 3.0f : -3.0f) * (i % 2 == 0 ? 1.0f : -1.0f);
            c.Line(x, 28, x + sway, 52, 2.5f, Rgba(230, 120, 200, 200));
        }
        // The bell follows the tentacles to cover their upper ends, which start at y 28 inside it.
        c.Ellipse(28, 26, 20, 16, Rgba(240, 110, 190, 230));
        c.Ellipse(22, 20, 5, 3, Rgba(255, 210, 240, 220));
    }
}

} // namespace

std::vector<GameDataSprite> GameData_Sprites()
{
    // The vector is sized first and then assigned by index, so the count must exceed 36, the
    // highest index used below. An index without an assignment would stay a default sprite.
    std::vector<GameDataSprite> s(kGameDataSpriteCount);
    constexpr int32_t W = kGameDataRoomWidth;

    s[0] = WithBox(Make("spr_sea", W, 113, 0, 0, 1,
                        [](CCanvas& c, int32_t) {
                            c.Gradient(0, 0, float(W), 113, Rgba(40, 130, 210), Rgba(10, 40, 110));
                            // Foam is drawn in columns one pixel wide, 3 to 7 pixels deep,
                            // repeating about every 63 pixels.
                            for (int32_t x = 0; x < W; ++x)
                                c.Rect(float(x), 0, float(x + 1), 3 + 2 * std::sin(float(x) * 0.1f) + 2,
                                       Rgba(170, 220, 255));
                        }),
                   0, 0, W - 1, 112);
    s[1] = Piece("spr_duzere_hut", Hut);
    s[2] = WithBox(
        Make("spr_diver_sea", W, 38, 0, 0, 1,
             [](CCanvas& c, int32_t) { c.Gradient(0, 0, float(W), 38, Rgba(200, 180, 120), Rgba(140, 120, 80)); }),
        0, 0, W - 1, 37);
    s[3] = Item("spr_item_tree", Tree, 27, 24);
    // The box fits the round body, 28 - 17 = 11 to 45, and leaves out the spike tips, which reach
    // 4 and 52.
    s[4] = WithBox(Make("spr_hazard_mine", 56, 56, 28, 28, 2, [](CCanvas& c, int32_t f) { Hazard(c, 0, f); }), 10, 10,
                   45, 45);
    s[5] = Piece("spr_duzere_volcano", Volcano);
    // The negative origin lies above the frame, so the picture starts 47 pixels below the position
    // it is drawn at.
    s[6] = Make("spr_wave", W, 40, W / 2, -47, 2, [](CCanvas& c, int32_t f) {
        for (int32_t x = 0; x < W; ++x) {
            // Frame 1 shifts the sine by half a period, turning crests into troughs: near x 31 the
            // edge is at y 22 in frame 0 and y 6 in frame 1.
            const float crest = 14 + 8 * std::sin(float(x) * 0.05f + float(f) * kPi);
            c.Rect(float(x), crest, float(x + 1), 40, Rgba(60, 150, 220, 200));
            c.Rect(float(x), crest, float(x + 1), crest + 3, Rgba(240, 250, 255));
        }
    });
    s[7] = Button("spr_play", "PLAY", Rgba(60, 170, 80));
    // The box starts at y 40, so nearly all of the back area is outside it and collected pieces do
    // not enlarge the player. Sprites 30 and 33 use the same numbers; keep the three equal, or the
    // box would change with the sprite.
    s[8] = WithBox(Make("spr_pelvara_hurt", kBodyW, kBodyH, kBodyOX, kBodyOY, 2,
                        [](CCanvas& c, int32_t f) { Creature(c, Place{}, kHurt, float(f) * 0.5f); }),
                   6, 40, 90, 79);
    s[9] = Make("spr_distance", 64, 64, 32, 32, 1, [](CCanvas& c, int32_t) {
        c.Ellipse(32, 32, 30, 30, Rgba(255, 255, 255, 220));
        c.Polygon({{12, 26}, {36, 26}, {36, 14}, {56, 32}, {36, 50}, {36, 38}, {12, 38}}, Rgba(30, 120, 60));
    });
    s[10] = Button("spr_exit", "EXIT", Rgba(190, 60, 50));
    // The title ends where the subtitle begins (its origin is its bottom edge), and the
    // subtitle ends above the buttons even while they are swollen under the mouse.
    s[11] = Make("spr_title", 400, 48, 200, 52, 1, [](CCanvas& c, int32_t) {
        c.TextCentred(203, 6, "PELVARA", 6, Rgba(60, 30, 10, 200));
        c.TextCentred(200, 3, "PELVARA", 6, Rgba(255, 210, 70));
    });
    s[12] = TutorialPage("spr_tutorial_1", {"HOW TO PLAY", "UP, W OR SPACE: JUMP", "DOWN OR S: DIVE",
                                            "DODGE WHAT COMES AT YOU", "EGGS GIVE A HEART BACK"});
    s[13] = Piece("spr_duzere_tree", Tree);
    s[14] = Piece("spr_duzere_totem", Totem);
    s[15] = Item("spr_item_fish", Fish, 80, 30);
    s[16] = Make("spr_subtitle", 480, 24, 240, 24, 1, [](CCanvas& c, int32_t) {
        c.TextCentred(242, 3, "BUILD YOUR DUZERE", 3, Rgba(20, 30, 60, 200));
        c.TextCentred(240, 1, "BUILD YOUR DUZERE", 3, Rgba(255, 255, 255));
    });
    // Frame and origin are the player's times 1.5 (96 x 80 to 144 x 120, 48 to 72), matching the
    // scale in Place; change them together.
    s[17] = Make("spr_menu_pelvara", 144, 120, 72, 72, 4, [](CCanvas& c, int32_t f) {
        Creature(c, Place{0, 0, 1.5f}, kNormal, float(f) / 4);
    });
    s[18] = Item("spr_item_volcano", Volcano, 21, 26);
    s[19] = Piece("spr_duzere_fish", Fish);
    s[20] = Make(
        "spr_tutorial_hint", 220, 20, 110, 10, 2,
        [](CCanvas& c, int32_t f) {
            c.TextCentred(110, 3, "CLICK TO CONTINUE", 2, Rgba(255, 255, 255, f == 0 ? 255 : 140));
        },
        1.0f / 32);
    s[21] = Make(
        "spr_cloud", 128, 64, 64, 32, 4,
        [](CCanvas& c, int32_t f) {
            const uint32_t white = Rgba(250, 250, 255, 235);
            // The outer puffs close in by 6 per frame, the left from x 40 to 58 and the right from
            // 94 to 76, giving four cloud shapes.
            const float shift = float(f) * 6;
            c.Ellipse(40 + shift, 38, 28, 16, white);
            c.Ellipse(70, 30 - float(f % 2) * 4, 30, 22, white);
            c.Ellipse(94 - shift, 40, 24, 14, white);
            if (f >= 2)
                c.Ellipse(58, 44, 40, 12, white);
        },
        0.0f);
    s[22] = Make("spr_egg", 32, 40, 16, 20, 1, [](CCanvas& c, int32_t) {
        c.Ellipse(16, 21, 13, 17, Rgba(250, 240, 215));
        c.Ellipse(11, 15, 3, 2, Rgba(160, 200, 120));
        c.Ellipse(20, 26, 3, 2, Rgba(160, 200, 120));
        c.Ellipse(12, 30, 2, 2, Rgba(160, 200, 120));
    });
    s[23] = Item("spr_item_totem", Totem, 67, 22);
    s[24] = Make("spr_bubble", 16, 16, 8, 8, 1, [](CCanvas& c, int32_t) {
        c.Ring(8, 8, 7, 7, 1.5f, Rgba(230, 250, 255, 220));
        c.Ellipse(5.5f, 5.5f, 1.5f, 1.5f, Rgba(255, 255, 255));
    });
    s[25] = Make("spr_muln_duzere", 128, 96, 64, 48, 5, [](CCanvas& c, int32_t f) {
        // Logs are 16 wide at a pitch of 18, from x 10 to 116, with a gap of 2 that the crossbar
        // spans.
        for (int i = 0; i < 6; ++i)
            c.RoundRect(10 + 18 * float(i), 50, 26 + 18 * float(i), 70, 6, Rgba(140 + 10 * (i % 2), 95, 50));
        c.Rect(8, 56, 120, 60, Rgba(90, 60, 30));
        c.Line(112, 50, 112, 16, 2.5f, Rgba(90, 60, 30));
        const float wave = float(f) * 2.0f;
        c.Polygon({{113, 17}, {128, 22 + wave}, {113, 30}}, Rgba(220, 60, 60));
    });
    s[26] = Make(
        "spr_sun", 64, 64, 32, 32, 2,
        [](CCanvas& c, int32_t f) {
            // Frame 0 is the sun, its rays running from radius 20 to 30, clear of the disc of 18;
            // frame 1 is the moon.
            if (f == 0) {
                for (int i = 0; i < 12; ++i) {
                    const float a = kPi / 6 * float(i);
                    c.Line(32 + 20 * std::cos(a), 32 + 20 * std::sin(a), 32 + 30 * std::cos(a), 32 + 30 * std::sin(a),
                           3, Rgba(255, 200, 40));
                }
                c.Ellipse(32, 32, 18, 18, Rgba(255, 225, 60));
            } else {
                c.Ellipse(32, 32, 20, 20, Rgba(225, 230, 245));
                c.Ellipse(25, 27, 4, 4, Rgba(190, 195, 215));
                c.Ellipse(38, 38, 5, 5, Rgba(190, 195, 215));
                c.Ellipse(36, 24, 2.5f, 2.5f, Rgba(190, 195, 215));
            }
        },
        0.0f);
    s[27] = Piece("spr_people", People);
    s[28] = TutorialPage("spr_tutorial_2", {"YOUR DUZERE", "COLLECT FIVE PIECES:", "HUT, TREE, VOLCANO,",
                                            "TOTEM AND FISH", "R RESTARTS, ESC QUITS"});
    s[29] = Make(
        "spr_heart", 40, 36, 0, 0, 2,
        [](CCanvas& c, int32_t f) {
            const uint32_t edge = Rgba(40, 20, 30, 220);
            const uint32_t fill = f == 0 ? Rgba(90, 90, 100, 160) : Rgba(230, 40, 60);
            // The heart is painted twice, first in the edge colour and then inset by 3 in the fill
            // colour, so the lobes shrink from radius 10 to 7 and leave an outline.
            for (int pass = 0; pass < 2; ++pass) {
                const float g = pass == 0 ? 0.0f : 3.0f;
                const uint32_t colour = pass == 0 ? edge : fill;
                c.Ellipse(11, 11, 10 - g, 10 - g, colour);
                c.Ellipse(29, 11, 10 - g, 10 - g, colour);
                c.Polygon({{1 + g, 13}, {39 - g, 13}, {20, 35 - g * 1.5f}}, colour);
            }
        },
        0.0f);
    s[30] = WithBox(Make("spr_pelvara_dead", kBodyW, kBodyH, kBodyOX, kBodyOY, 5,
                         [](CCanvas& c, int32_t f) {
                             // t runs from 0 to 1 over the five frames, fading the body from (40,
                             // 150, 160) to (100, 110, 110). The casts drop fractions: frame 1
                             // gives (55, 140, 148). The eyes are crossed from frame 2, and the
                             // body sinks one pixel per frame.
                             const float t = float(f) / 4;
                             Palette pal = kNormal;
                             pal.body = Rgba(40 + uint32_t(60 * t), 150 - uint32_t(40 * t), 160 - uint32_t(50 * t));
                             Creature(c, Place{}, pal, 0.0f, f >= 2, float(f));
                         }),
                    6, 40, 90, 79);
    s[31] = Item("spr_item_hut", Hut, 48, 25);
    // One box serves both frames, so it does not follow the wings: the raised tips at y 12 stay
    // outside.
    s[32] = WithBox(Make("spr_hazard_bird", 56, 56, 28, 28, 2, [](CCanvas& c, int32_t f) { Hazard(c, 1, f); }), 8, 16,
                    48, 40);
    s[33] = WithBox(Make("spr_pelvara", kBodyW, kBodyH, kBodyOX, kBodyOY, 4,
                         [](CCanvas& c, int32_t f) { Creature(c, Place{}, kNormal, float(f) / 4); }),
                    6, 40, 90, 79);
    s[34] = Make("spr_connector", 32, 8, 0, 4, 1, [](CCanvas& c, int32_t) {
        c.Rect(0, 3, 32, 5, Rgba(160, 120, 70));
        for (int i = 0; i < 4; ++i)
            c.Line(float(i) * 8, 2, float(i) * 8 + 6, 6, 1, Rgba(110, 80, 40));
    });
    s[35] = WithBox(
        Make("spr_sky", 16, 128, 0, 0, 1,
             [](CCanvas& c, int32_t) { c.Gradient(0, 0, 16, 128, Rgba(255, 255, 255), Rgba(185, 190, 205)); }),
        0, 0, 15, 127);
    s[36] = WithBox(Make("spr_hazard_jelly", 56, 56, 28, 28, 2, [](CCanvas& c, int32_t f) { Hazard(c, 2, f); }), 10, 10,
                    46, 50);
    return s;
}
