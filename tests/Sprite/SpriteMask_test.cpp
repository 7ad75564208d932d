// Collision masks: stored masks unpacked in their bit order, masks built by shape, and the
// precise tests against a brute-force walk of the source pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/SpriteTestSupport.h"

namespace {

// Loads small hand-drawn sprites through the test data-file support and checks how their collision
// masks are unpacked, looked up by frame, built by shape and hit by points, lines, rectangles,
// ellipses and other sprites. Tests place a sprite by passing a room box, position, scale and
// angle straight to the collision calls, so no instance is needed. Expected hits are worked out by
// hand, except in the random test, where SourceMask, Placed and BruteForce repeat the room-to-mask
// mapping pixel by pixel as a reference. The sprite list is global, so sprites are fetched by
// index after a load and the fixture resets the state after each test.
class SpriteMaskTest : public testing::Test
{
protected:
    // The sprite list and the version flag are globals that outlive the fixture object, so they
    // are put back here, which also runs when an ASSERT has ended the test early.
    void TearDown() override
    {
        Sprite_Init();
        g_Version2Runtime = false;
    }
    CSprite* Load(const std::vector<TestSprite>& sprites)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; after a failed load the lookup still runs.
        EXPECT_TRUE(LoadTestSprites(sprites, false, &m_file));
        return Sprite_FindByIndex(0);
    }
    // Held by the fixture so that the bytes filled in by a load stay alive while the test goes on
    // using the sprites.
    std::vector<uint8_t> m_file;
};

TEST_F(SpriteMaskTest, StoredMasksUnpackInRowBitOrder)
{
    // 10 pixels wide: two bytes a row; pixel 8 is the top bit of the row's second byte.
    TestSprite s = MaskSprite({"........#.", "#........#"}, 0, 0);
    CSprite* sprite = Load({s});
    ASSERT_NE(sprite->m_storedMasks, nullptr);
    // Each row starts on a new byte, the leftmost pixel in the top bit. Row 0 is 00 80 (pixel 8);
    // row 1 is 80 40 (pixels 0 and 9).
    EXPECT_EQ(sprite->m_storedMasks[0], 0x00);
    EXPECT_EQ(sprite->m_storedMasks[1], 0x80);
    EXPECT_EQ(sprite->m_storedMasks[2], 0x80);
    EXPECT_EQ(sprite->m_storedMasks[3], 0x40);
    EXPECT_FALSE(sprite->m_masksBuilt) << "masks stay packed until first used";
    sprite->UnpackMasks();
    ASSERT_TRUE(sprite->m_masksBuilt);
    const uint8_t* mask = sprite->GetMask(0);
    // Unpacked masks hold one byte per pixel with no row padding: index = y * 10 + x, so (8, 0) is
    // 8, (0, 1) is 10 and (9, 1) is 19.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(mask[i], (i == 8 || i == 10 || i == 19) ? 1 : 0) << i;
}

TEST_F(SpriteMaskTest, MaskOfAFrameIsFrameModuloMaskCount)
{
    // Three frames but two masks, which differ in the pixel they set, so each lookup shows which
    // mask it got.
    TestSprite s = MaskSprite({"#."}, 0, 0);
    s.frames.push_back(s.frames[0]);
    s.frames.push_back(s.frames[0]);
    s.masks.push_back({0, 1});
    CSprite* sprite = Load({s});
    sprite->UnpackMasks();
    EXPECT_EQ(sprite->GetMask(0)[0], 1);
    EXPECT_EQ(sprite->GetMask(1)[1], 1);
    EXPECT_EQ(sprite->GetMask(2)[0], 1);
    // A negative frame wraps by the mask count, not the frame count: -1 gives mask 1, while
    // wrapping over three frames first would give frame 2 and so mask 0.
    EXPECT_EQ(sprite->GetMask(-1)[1], 1);
}

TEST_F(SpriteMaskTest, PointMapsThroughTheCentredPixel)
{
    // The single solid pixel sits on the origin (16, 16), so at scale 1 room pixel 100 maps to
    // column 100 - 100 + 16 = 16, and its neighbours at 99 and 101 map to empty columns.
    std::vector<std::string> rows(32, std::string(32, '.'));
    rows[16][16] = '#';
    CSprite* sprite = Load({MaskSprite(rows, 16, 16)});
    const SpriteRect box{84, 84, 115, 115};
    EXPECT_TRUE(sprite->CollidePoint(0, box, 100, 100, 1.0f, 1.0f, 0.0f, 100, 100));
    EXPECT_FALSE(sprite->CollidePoint(0, box, 100, 100, 1.0f, 1.0f, 0.0f, 101, 100));
    EXPECT_FALSE(sprite->CollidePoint(0, box, 100, 100, 1.0f, 1.0f, 0.0f, 99, 100));
    // Doubled, the pixel covers (100, 100) and (101, 101) but not (102, 100).
    EXPECT_TRUE(sprite->CollidePoint(0, box, 100, 100, 2.0f, 2.0f, 0.0f, 101, 101));
    // Room pixel 101 maps to 1 / 2 + 16 = 16.5, still column 16, but 102 maps to 17. The box is
    // left unscaled and holds both points, so the mask alone makes the difference.
    EXPECT_FALSE(sprite->CollidePoint(0, box, 100, 100, 2.0f, 2.0f, 0.0f, 102, 100));
    // A zero scale maps nowhere instead of dividing into a wild index.
    EXPECT_FALSE(sprite->CollidePoint(0, box, 100, 100, 0.0f, 1.0f, 0.0f, 100, 100));
    EXPECT_FALSE(sprite->CollideRectangle(0, box, 100, 100, 0.0f, 0.0f, 30.0f, {90, 90, 110, 110}));
}

TEST_F(SpriteMaskTest, SpritesWithoutMasksOrFrames)
{
    // One sprite has a frame but no mask, the other a mask but no frame; the first counts as
    // solid, the second can never be hit.
    TestSprite noMasks;
    noMasks.frames = {WholeEntry(0, 0, 16, 16, 0)};
    TestSprite noFrames = MaskSprite({"##"}, 0, 0);
    noFrames.frames.clear();
    ASSERT_TRUE(LoadTestSprites({noMasks, noFrames}, false, &m_file));
    CSprite* a = Sprite_FindByIndex(0);
    CSprite* b = Sprite_FindByIndex(1);
    const SpriteRect box{0, 0, 15, 15};
    EXPECT_TRUE(a->CollidePoint(0, box, 0, 0, 1, 1, 0, 3, 3)) << "the box test decides";
    EXPECT_TRUE(a->CollideLine(0, box, 0, 0, 1, 1, 0, 0, 0, 5, 9));
    // The tested area equals the box, so the missing frame is the only reason for a miss.
    EXPECT_FALSE(b->CollideRectangle(0, box, 0, 0, 1, 1, 0, box));
    EXPECT_FALSE(a->PreciseCollision(0, box, 0, 0, 1, 1, 0, b, 0, box, 0, 0, 1, 1, 0));
    EXPECT_TRUE(a->PreciseCollision(0, box, 0, 0, 1, 1, 0, a, 0, box, 3, 3, 1, 1, 0)) << "solid within its frame";
    EXPECT_FALSE(a->PreciseCollision(0, box, 0, 0, 0, 1, 0, a, 0, box, 3, 3, 1, 1, 0)) << "zero scale";
}

TEST_F(SpriteMaskTest, NegativeScaleShiftsTheMapping)
{
    // x scale -1 at x = 100: room pixel 100 is frame column origin - 1, pixel 99 column origin.
    TestSprite a = MaskSprite({".#.."}, 2, 0);
    TestSprite dot = MaskSprite({"#"}, 0, 0);
    ASSERT_TRUE(LoadTestSprites({a, dot}, false, &m_file));
    CSprite* sa = Sprite_FindByIndex(0);
    CSprite* sd = Sprite_FindByIndex(1);
    // The box is wider than the four-pixel sprite on purpose, so that the mask mapping and not the
    // box decides. The one-pixel sprite then probes one room pixel at a time.
    const SpriteRect boxA{90, 0, 110, 0};
    // With the position shifted to 99, room pixel 100 maps to (100 - 99) * -1 + 2 = column 1, the
    // solid one; 99 maps to column 2 and 98 to column 3, both empty. Without the shift the hit
    // would move to pixel 101.
    EXPECT_TRUE(sa->PreciseCollision(0, boxA, 100, 0, -1, 1, 0, sd, 0, {100, 0, 100, 0}, 100, 0, 1, 1, 0));
    EXPECT_FALSE(sa->PreciseCollision(0, boxA, 100, 0, -1, 1, 0, sd, 0, {99, 0, 99, 0}, 99, 0, 1, 1, 0));
    EXPECT_FALSE(sa->PreciseCollision(0, boxA, 100, 0, -1, 1, 0, sd, 0, {98, 0, 98, 0}, 98, 0, 1, 1, 0));
}

// A mask as the test sees it: the source pixels.
struct SourceMask
{
    int32_t w, h, ox, oy;
    std::vector<uint8_t> bits;
    bool Solid(float fx, float fy) const
    {
        // The range is checked on the floats before the casts, since converting an out-of-range
        // float to an integer is undefined; written as a negation, the test also turns NaN away.
        if (!(fx >= 0 && fy >= 0 && fx < float(w) && fy < float(h)))
            return false;
        return bits[size_t(int32_t(fy)) * size_t(w) + size_t(int32_t(fx))] != 0;
    }
};

struct Placed
{
    int32_t x, y;
    float sx, sy, angle;
};

// Every pixel of the overlap of the two boxes, through the mapping of one placed mask.
bool BruteForce(const SourceMask& a, const Placed& pa, const SourceMask& b, const Placed& pb, const SpriteRect& box)
{
    // With both masks unscaled and unturned the mapping is a plain integer offset, with no float
    // rounding at pixel edges.
    const bool exact = pa.sx == 1 && pa.sy == 1 && pb.sx == 1 && pb.sy == 1 && pa.angle == 0 && pb.angle == 0;
    auto map = [&](const SourceMask& m, const Placed& p, int32_t px, int32_t py, bool rotate) {
        if (exact)
            return m.Solid(float(px - p.x + m.ox), float(py - p.y + m.oy));
        const float x = float(p.sx < 0 ? p.x - 1 : p.x), y = float(p.sy < 0 ? p.y - 1 : p.y);
        // Truncation goes toward zero, so a value between -1 and 0 becomes column 0 and counts as
        // inside. At scale 2 with origin 0, the room pixel just left of the position gives -0.5
        // and still reads column 0. The turned mapping below does not truncate first, so there
        // -0.5 is outside.
        if (!rotate)
            return m.Solid(std::trunc((float(px) - x) * (1.0f / p.sx) + float(m.ox)),
                           std::trunc((float(py) - y) * (1.0f / p.sy) + float(m.oy)));
        // The angle is in degrees, counter-clockwise on screen. At 90, the room pixel one above
        // the position (dx 0, dy -1) lands one column right of the origin.
        const float t = -p.angle * 3.1415927f / 180.0f;
        const float c = std::cos(t), s = std::sin(t), dx = float(px) - x, dy = float(py) - y;
        return m.Solid((dx * c + dy * s) * (1.0f / p.sx) + float(m.ox),
                       (dy * c - dx * s) * (1.0f / p.sy) + float(m.oy));
    };
    // One turned mask switches both to the turned mapping, so an unturned partner loses the
    // truncation too.
    const bool rotate = pa.angle != 0 || pb.angle != 0;
    for (int32_t py = box.top; py <= box.bottom; ++py)
        for (int32_t px = box.left; px <= box.right; ++px)
            if (map(a, pa, px, py, rotate) && map(b, pb, px, py, rotate))
                return true;
    return false;
}

TEST_F(SpriteMaskTest, PreciseCollisionMatchesBruteForceOnRandomPlacements)
{
    std::mt19937 random(4242u);
    // Repeated entries weight the draw toward unscaled and unturned placements; both tables must
    // keep seven entries to match the % 7 below.
    const float scales[] = {1.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1.5f, -0.75f};
    const float angles[] = {0.0f, 0.0f, 0.0f, 30.0f, 90.0f, 200.0f, -45.0f};
    int hits = 0, misses = 0;
    for (int round = 0; round < 60; ++round) {
        SourceMask m[2];
        std::vector<TestSprite> sprites;
        for (SourceMask& mask : m) {
            mask.w = 3 + int32_t(random() % 12);
            mask.h = 3 + int32_t(random() % 12);
            mask.ox = int32_t(random() % uint32_t(mask.w));
            mask.oy = int32_t(random() % uint32_t(mask.h));
            std::vector<std::string> rows(size_t(mask.h), std::string(size_t(mask.w), '.'));
            for (std::string& row : rows)
                for (char& c : row)
                    c = random() % 3 == 0 ? '#' : '.';
            for (const std::string& row : rows)
                for (char c : row)
                    mask.bits.push_back(c == '#');
            sprites.push_back(MaskSprite(rows, mask.ox, mask.oy));
            // Two frames: the second mask is empty, so frame 1 (and 3) never hits.
            sprites.back().frames.push_back(sprites.back().frames[0]);
            sprites.back().masks.push_back(std::vector<uint8_t>(size_t(mask.w * mask.h), 0));
        }
        ASSERT_TRUE(LoadTestSprites(sprites, false, &m_file));
        CSprite* a = Sprite_FindByIndex(0);
        CSprite* b = Sprite_FindByIndex(1);
        for (int trial = 0; trial < 40; ++trial) {
            const Placed pa{20 + int32_t(random() % 20), 20 + int32_t(random() % 20), scales[random() % 7],
                            scales[random() % 7], angles[random() % 7]};
            Placed pb{20 + int32_t(random() % 20), 20 + int32_t(random() % 20), scales[random() % 7],
                      scales[random() % 7], angles[random() % 7]};
            // Every fourth trial puts both sprites at scale 1 and angle 0, with b at most two
            // pixels from a, which makes overlaps likely and allows the second check below.
            if (trial % 4 == 0)
                pb = {pa.x + int32_t(random() % 5) - 2, pa.y + int32_t(random() % 5) - 2, 1, 1, 0};
            const Placed unit{pa.x, pa.y, 1, 1, 0};
            const Placed& usedA = trial % 4 == 0 ? unit : pa;
            // The same box goes to both sprites and to BruteForce, so all of them examine the same
            // room pixels.
            const SpriteRect box{0, 0, 70, 70};
            // Frame numbers beyond the two frames also exercise the wrapping: 2 picks the random
            // mask 0, 3 the empty mask 1. SourceMask holds only mask 0, so for frame 3 the
            // expected miss is stated directly.
            const int32_t frameB = trial % 5 == 0 ? 3 : 2;
            const bool expected = frameB == 3 ? false : BruteForce(m[0], usedA, m[1], pb, box);
            const bool got = a->PreciseCollision(0, box, usedA.x, usedA.y, usedA.sx, usedA.sy, usedA.angle, b, frameB,
                                                 box, pb.x, pb.y, pb.sx, pb.sy, pb.angle);
            ASSERT_EQ(got, expected) << "round " << round << " trial " << trial << " a (" << usedA.x << ", " << usedA.y
                                     << ", " << usedA.sx << ", " << usedA.sy << ", " << usedA.angle << ") b (" << pb.x
                                     << ", " << pb.y << ", " << pb.sx << ", " << pb.sy << ", " << pb.angle << ")";
            (got ? hits : misses)++;
            // Unscaled, unturned placements: the overlap of the two shifted bitmaps, whatever the
            // mapping's conventions.
            if (trial % 4 == 0) {
                bool overlap = false;
                for (int32_t j = 0; j < m[0].h && !overlap; ++j)
                    for (int32_t i = 0; i < m[0].w && !overlap; ++i) {
                        if (!m[0].bits[size_t(j * m[0].w + i)] || frameB == 3)
                            continue;
                        // Goes from a's column to the room and on to b's column. With a at 30,
                        // origin 4, column 6 is room pixel 32; with b at 31, origin 1, its left
                        // edge is 30, so bi is 2.
                        const int32_t bi = usedA.x - m[0].ox + i - (pb.x - m[1].ox);
                        const int32_t bj = usedA.y - m[0].oy + j - (pb.y - m[1].oy);
                        overlap = bi >= 0 && bj >= 0 && bi < m[1].w && bj < m[1].h &&
                                  m[1].bits[size_t(bj * m[1].w + bi)];
                    }
                EXPECT_EQ(got, overlap);
            }
        }
        Sprite_Init();
    }
    // Guards against a run in which nearly every trial ends the same way, which would make the
    // agreement above mean little.
    EXPECT_GT(hits, 50);
    EXPECT_GT(misses, 50);
}

TEST_F(SpriteMaskTest, LineTestsTheSamePixelsEitherWay)
{
    std::mt19937 random(99u);
    std::vector<std::string> rows(12, std::string(12, '.'));
    for (std::string& row : rows)
        for (char& c : row)
            c = random() % 5 == 0 ? '#' : '.';
    CSprite* sprite = Load({MaskSprite(rows, 6, 6)});
    // Endpoints range over 30 to 69, beyond this box on every side, so lines start inside it,
    // cross it or miss it.
    const SpriteRect box{40, 40, 60, 60};
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        const int32_t x1 = 30 + int32_t(random() % 40), y1 = 30 + int32_t(random() % 40);
        const int32_t x2 = 30 + int32_t(random() % 40), y2 = 30 + int32_t(random() % 40);
        const float angle = i % 2 == 0 ? 0.0f : 33.0f;
        const bool forward = sprite->CollideLine(0, box, 50, 50, 1.3f, 0.8f, angle, x1, y1, x2, y2);
        EXPECT_EQ(forward, sprite->CollideLine(0, box, 50, 50, 1.3f, 0.8f, angle, x2, y2, x1, y1))
            << x1 << "," << y1 << " " << x2 << "," << y2;
        hits += forward;
    }
    // Two calls that both always miss would agree as well, so at least one line has to hit.
    EXPECT_GT(hits, 0);
    // A level line at y 20, wholly above the box, which starts at 40; swapping its ends must not
    // change the answer either.
    EXPECT_EQ(sprite->CollideLine(0, box, 50, 50, 1, 1, 0, 50, 20, 10, 20),
              sprite->CollideLine(0, box, 50, 50, 1, 1, 0, 10, 20, 50, 20));
}

TEST_F(SpriteMaskTest, EllipseAreaTwoPixelsWideStillHits)
{
    CSprite* sprite = Load({MaskSprite({"####", "####", "####", "####"}, 0, 0)});
    const SpriteRect box{10, 10, 13, 13};
    // An ellipse over (11, 11)-(12, 12): half-axes of 0 in integer halves; it holds its pixels.
    EXPECT_TRUE(sprite->CollideEllipse(0, box, 10, 10, 1, 1, 0, {11, 11, 12, 12}));
    // The area starts at x 14, one pixel past the box's right edge at 13.
    EXPECT_FALSE(sprite->CollideEllipse(0, box, 10, 10, 1, 1, 0, {14, 11, 15, 12}));
    // A wide ellipse whose corner pixels lie outside it.
    CSprite* corner = nullptr;
    std::vector<std::string> rows(10, std::string(10, '.'));
    rows[0][0] = '#';
    // This load refills m_file, so the sprite from the first load is not used past this point.
    ASSERT_TRUE(LoadTestSprites({MaskSprite(rows, 0, 0)}, false, &m_file));
    corner = Sprite_FindByIndex(0);
    // Corner (0, 0) is 4.5 from the centre on both axes, giving 1 + 1 = 2, well over the ellipse's
    // limit of 1. The rectangle over the same area does reach the pixel.
    EXPECT_FALSE(corner->CollideEllipse(0, {0, 0, 9, 9}, 0, 0, 1, 1, 0, {0, 0, 9, 9}));
    EXPECT_TRUE(corner->CollideRectangle(0, {0, 0, 9, 9}, 0, 0, 1, 1, 0, {0, 0, 9, 9}));
}

TEST_F(SpriteMaskTest, MasksBuiltByShapeAndTolerance)
{
    CSprite sprite;
    // Three 10 x 10 frames: frame 0 one opaque pixel at (9, 9), frame 2 at (0, 9), alpha 0x80.
    std::vector<uint32_t> pixels(300, 0x00FFFFFFu);
    // Alpha is the top byte; the background is white with alpha 0, so colour alone must not make a
    // pixel solid.
    pixels[99] = 0x80FFFFFFu;
    pixels[200 + 90] = 0x80FFFFFFu;
    ASSERT_TRUE(sprite.SetFramesFromPixels(3, 10, 10, pixels.data(), false));
    ASSERT_TRUE(sprite.m_masksBuilt) << "alpha masks right after a run-time build";
    EXPECT_EQ(sprite.GetMask(0)[99], 1);

    sprite.CreateCollisionMask(true, SpriteBBox_Manual, {0, 0, 9, 9}, MaskShape_Ellipse, 0);
    const uint8_t* ellipse = sprite.GetMask(0);
    // Frame 0 is transparent here, so this pixel is set by the shape and not by the frame's alpha.
    EXPECT_EQ(ellipse[4 * 10 + 0], 1) << "(0, 4): (4 / 4.5)^2 < 1";
    EXPECT_EQ(ellipse[0], 0) << "(0, 0)";
    sprite.CreateCollisionMask(true, SpriteBBox_Manual, {0, 0, 9, 9}, MaskShape_Diamond, 0);
    EXPECT_EQ(sprite.GetMask(0)[4 * 10 + 4], 1);
    EXPECT_EQ(sprite.GetMask(0)[1 * 10 + 1], 0);

    // Shared masks: each later frame ORs frame 0's mask into its own.
    sprite.CreateCollisionMask(false, SpriteBBox_FullImage, {}, MaskShape_Precise, 0);
    EXPECT_EQ(sprite.GetMask(0)[99], 1);
    // Sharing runs one way: frame 0 does not take frame 2's pixel, while frame 2 below holds both
    // and the blank frame 1 holds frame 0's.
    EXPECT_EQ(sprite.GetMask(0)[90], 0);
    EXPECT_EQ(sprite.GetMask(2)[99], 1);
    EXPECT_EQ(sprite.GetMask(2)[90], 1);
    EXPECT_EQ(sprite.GetMask(1)[99], 1);
    sprite.CreateCollisionMask(true, SpriteBBox_FullImage, {}, MaskShape_Precise, 0);
    // With separate masks, frame 0's pixel is gone from frame 2 again.
    EXPECT_EQ(sprite.GetMask(2)[99], 0);

    // Tolerance: alpha above it counts; 255 leaves nothing.
    sprite.CreateCollisionMask(true, SpriteBBox_Automatic, {}, MaskShape_Precise, 0x7Fu << 24);
    EXPECT_EQ(sprite.GetMask(0)[99], 1);
    // The automatic box spans all frames: left 0 comes from frame 2's pixel, right 9 from frame
    // 0's, and both lie in row 9.
    EXPECT_EQ(sprite.m_bboxLeft, 0);
    EXPECT_EQ(sprite.m_bboxTop, 9);
    EXPECT_EQ(sprite.m_bboxRight, 9);
    sprite.CreateCollisionMask(true, SpriteBBox_Automatic, {}, MaskShape_Precise, 0xFFu << 24);
    EXPECT_EQ(sprite.GetMask(0)[99], 0);
    EXPECT_EQ(sprite.m_bboxRight, 0) << "no pixel qualifies: the box is all zeros";
}

} // namespace
