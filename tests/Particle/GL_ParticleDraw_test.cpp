// Particle systems drawn through the OpenGL back-end, offscreen, read back pixel by pixel: the
// shape textures' geometry, normal and additive blending, the draw order, and a particle of life 0
// that no longer hides the rest of its system.
#include <gtest/gtest.h>

#include <vector>

#include "Graphics/GR_Device.h"
#include "Particle/Particle_Main.h"
#include "Support/Support_Random.h"
#include "support/GLScreenFixture.h"
#include "support/SpriteTestSupport.h"

namespace {

constexpr KitPixel kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

class GLParticleTest : public GLScreenTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLScreenTest::SetUp());
        ParticleType_DestroyAll();
        ParticleSystem_DestroyAll();
        ASSERT_TRUE(Particles_CreateTextures());
        m_system = ParticleSystem_Create(-1, true);
    }
    void ReleaseResources() override
    {
        ParticleType_DestroyAll();
        ParticleSystem_DestroyAll();
        Particles_ReleaseTextures();
    }
    // A square particle type (its texture is opaque edge to edge) of a colour and alpha.
    int32_t Square(float scale, float alpha, bool additive)
    {
        const int32_t id = ParticleType_Create();
        CParticleType* t = ParticleType_Find(id);
        ParticleType_SetShape(t, 2);
        ParticleType_SetRange(&t->size, scale, scale, 0, 0);
        ParticleType_SetAlpha1(t, alpha);
        t->additive = additive;
        return id;
    }
    void Put(int32_t type, float x, float y, uint32_t colour)
    {
        Particles_CreateColour(m_system, x, y, type, colour, 1);
    }

    int32_t m_system = -1;
};

TEST_F(GLParticleTest, ShapesAreDrawnOnWholePixelsAtTheirSize)
{
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape)
        EXPECT_NE(Particles_GetShapeTexture(shape), nullptr) << shape;
    // Scale 1: the 64 x 64 image covers exactly 64 pixels about the truncated centre.
    Put(Square(1, 1, false), 64.7f, 32.9f, 0x0000FF);
    // Scale 0.25 with the system moved: 16 x 16 pixels.
    const int32_t small = Square(0.25f, 1, false);
    const int32_t other = ParticleSystem_Create(-1, true);
    Particles_CreateColour(other, 10, 40, small, 0xFF0000, 1);
    ParticleSystem_SetPosition(other, 2, 0);
    ParticleSystem_DrawIt(m_system);
    ParticleSystem_DrawIt(other);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 32, 0, 96, 64, kRed));
    EXPECT_TRUE(RegionIs(pixels, 20, 0, 32, 64, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 96, 0, 128, 64, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 4, 32, 20, 48, kBlue));
    EXPECT_TRUE(RegionIs(pixels, 0, 28, 4, 52, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 4, 48, 20, 52, kBlack));
}

TEST_F(GLParticleTest, NormalAndAdditiveBlending)
{
    GR_Clear(0xFF404040u, 1.0f, 0, 3);
    const int32_t normal = Square(0.25f, 0.5f, false);
    const int32_t additive = Square(0.25f, 0.5f, true);
    Put(normal, 16, 16, 0x0000FF);   // half red over grey
    Put(additive, 48, 16, 0x00FF00); // half green added to grey
    Put(normal, 80, 16, 0x0000FF);   // normal again after the additive one
    ParticleSystem_DrawIt(m_system);
    // Drawing ends in the normal mode: this quad blends, it does not add.
    Particles_CreateColour(ParticleSystem_Create(-1, true), 112, 16, normal, 0xFF0000, 1);
    ParticleSystem_DrawIt(m_system + 1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 9, 9, 23, 23, KitPixel{159, 32, 32, 191}));
    EXPECT_TRUE(RegionIs(pixels, 41, 9, 55, 23, KitPixel{64, 191, 64, 255}));
    EXPECT_TRUE(RegionIs(pixels, 73, 9, 87, 23, KitPixel{159, 32, 32, 191}));
    EXPECT_TRUE(RegionIs(pixels, 105, 9, 119, 23, KitPixel{32, 32, 159, 191}));
    EXPECT_TRUE(RegionIs(pixels, 0, 40, 128, 64, KitPixel{64, 64, 64, 255}));
}

// The line shape is a horizontal bar: turned by its orientation, or by its direction when the
// orientation is relative, it stands upright.
TEST_F(GLParticleTest, OrientationTurnsTheShape)
{
    const int32_t flat = ParticleType_Create(), turned = ParticleType_Create(), relative = ParticleType_Create();
    for (int32_t type : {flat, turned, relative})
        ParticleType_SetShape(ParticleType_Find(type), 3);
    ParticleType_SetOrientation(ParticleType_Find(turned), 90, 90, 0, 0, false);
    ParticleType_SetOrientation(ParticleType_Find(relative), 0, 0, 0, 0, true);
    ParticleType_SetRange(&ParticleType_Find(relative)->direction, 90, 90, 0, 0);
    Put(flat, 32, 12, 0x0000FF);
    Put(turned, 80, 32, 0x0000FF);
    Put(relative, 112, 32, 0x0000FF);
    ParticleSystem_DrawIt(m_system);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 4, 11, 60, 13, kRed));
    EXPECT_TRUE(RegionIs(pixels, 4, 16, 60, 24, kBlack));
    for (int x : {80, 112}) {
        EXPECT_TRUE(RegionIs(pixels, x - 1, 4, x + 1, 60, kRed)) << x;
        EXPECT_TRUE(RegionIs(pixels, x - 12, 28, x - 4, 36, kBlack)) << x;
        EXPECT_TRUE(RegionIs(pixels, x + 4, 28, x + 12, 36, kBlack)) << x;
    }
}

TEST_F(GLParticleTest, DrawOrderDecidesWhichParticleCovers)
{
    const int32_t type = Square(0.25f, 1, false);
    Put(type, 20, 20, 0x0000FF); // older, red
    Put(type, 26, 20, 0xFF0000); // newer, blue
    ParticleSystem_DrawIt(m_system);
    ParticleSystem_SetDrawOrder(m_system, false);
    ParticleSystem_SetPosition(m_system, 60, 0);
    ParticleSystem_DrawIt(m_system);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 18, 12, 34, 28, kBlue)) << "old to new: the newest on top";
    EXPECT_TRUE(RegionIs(pixels, 72, 12, 88, 28, kRed)) << "new to old: the oldest on top";
}

TEST_F(GLParticleTest, AParticleOfLifeZeroIsSkippedAndTheRestStillDraw)
{
    const int32_t type = Square(0.25f, 1, false);
    const int32_t stillborn = Square(0.25f, 1, false);
    ParticleType_SetLife(ParticleType_Find(stillborn), 0, 0);
    Put(stillborn, 20, 20, 0x0000FF);
    Put(type, 60, 20, 0xFF0000);
    // An unknown shape is no reason to stop either.
    const int32_t odd = Square(0.25f, 1, false);
    ParticleType_Find(odd)->shape = 99;
    Put(odd, 80, 40, 0x0000FF);
    Put(type, 100, 40, 0xFF0000);
    ParticleSystem_DrawIfAutomatic(m_system);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 12, 12, 28, 28, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 52, 12, 68, 28, kBlue));
    EXPECT_TRUE(RegionIs(pixels, 72, 32, 88, 48, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 92, 32, 108, 48, kBlue));
    // The next update removes it.
    ParticleSystem_Update(m_system);
    EXPECT_EQ(ParticleSystem_GetParticleCount(m_system), 3);
}

TEST_F(GLParticleTest, SystemsAreDrawnByDepthOnlyWhenAutomatic)
{
    const int32_t type = Square(0.25f, 1, false);
    const int32_t deep = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(m_system, 10);
    ParticleSystem_SetDepth(deep, -5);
    Put(type, 20, 20, 0x0000FF);
    Particles_CreateColour(deep, 60, 20, type, 0xFF0000, 1);
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 10.0f);
    EXPECT_EQ(ParticleSystem_GetNextDepthBelow(10), -5.0f);
    EXPECT_EQ(ParticleSystem_GetNextDepthBelow(-5), -1e9f);
    ParticleSystem_SetAutomaticDraw(deep, false);
    EXPECT_EQ(ParticleSystem_GetNextDepthBelow(10), -1e9f);
    ParticleSystem_DrawAtDepth(10.005f);
    ParticleSystem_DrawAtDepth(-5);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 12, 12, 28, 28, kRed));
    EXPECT_TRUE(RegionIs(pixels, 52, 12, 68, 28, kBlack));
}

// A data file's embedded image whose name holds a shape's constant name is drawn in place of the
// shape's own texture, centred on the particle.
TEST_F(GLParticleTest, AnEmbeddedImageReplacesItsShape)
{
    const std::vector<uint32_t> blue(64 * 64, 0xFFFF0000u);
    const int texture = Texture_CreateFromPixels(64, 64, blue.data(), uint32_t(blue.size() * 4));
    ASSERT_GE(texture, 0);
    std::vector<uint8_t> file(8, 0);
    auto put = [&](const void* data, size_t size) {
        const uint32_t at = uint32_t(file.size());
        file.insert(file.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return at;
    };
    const int16_t entry[11] = {0, 0, 64, 64, 0, 0, 64, 64, 64, 64, int16_t(texture)};
    const uint32_t entryAt = put(entry, sizeof entry);
    const char name[] = "game_pt_shape_disk_hd";
    const uint32_t nameAt = put(name, sizeof name);
    const uint32_t body[4] = {1, 1, nameAt, entryAt};
    const uint32_t bodyAt = put(body, sizeof body);
    ASSERT_TRUE(EmbeddedImages_Load(file.data() + bodyAt, 16, file.data(), file.size()));
    const int32_t type = Square(0.25f, 1, false);
    ParticleType_SetShape(ParticleType_Find(type), 1);
    Put(type, 40, 30, 0xFFFFFF);
    ParticleSystem_DrawIt(m_system);
    const std::vector<KitPixel> pixels = Screen();
    EmbeddedImages_Free();
    EXPECT_TRUE(RegionIs(pixels, 32, 22, 48, 38, kBlue)) << "the square image, corners included";
    EXPECT_TRUE(RegionIs(pixels, 28, 18, 32, 42, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 48, 18, 52, 42, kBlack));
}

// A sprite of eight 2 x 2 frames, frame k of red 30 x k.
class GLParticleSpriteTest : public GLParticleTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLParticleTest::SetUp());
        TestSprite s;
        s.width = s.height = 2;
        s.bboxRight = s.bboxBottom = 1;
        for (int k = 0; k < 8; ++k) {
            const std::vector<uint32_t> pixels(4, 0xFF000000u | uint32_t(30 * k));
            const int texture = Texture_CreateFromPixels(2, 2, pixels.data(), 16);
            ASSERT_GE(texture, 0);
            s.frames.push_back(WholeEntry(0, 0, 2, 2, int16_t(texture)));
        }
        ASSERT_TRUE(LoadTestSprites({s}, false, &m_file));
    }
    void ReleaseResources() override
    {
        Sprite_Init();
        GLParticleTest::ReleaseResources();
    }
    // The frame a particle of the type shows after `steps` updates, read from its red.
    int FrameAfter(int32_t type, int steps)
    {
        ParticleSystem_ClearParticles(m_system);
        Particles_Create(m_system, 8, 8, type, 1);
        for (int i = 0; i < steps; ++i)
            ParticleSystem_Update(m_system);
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        ParticleSystem_DrawIt(m_system);
        const KitPixel p = Screen().at(10 * kWidth + 10);
        return (p.r + 15) / 30;
    }

    std::vector<uint8_t> m_file;
};

TEST_F(GLParticleSpriteTest, SpriteFramesFollowTheParticlesAge)
{
    const int32_t type = ParticleType_Create();
    CParticleType* t = ParticleType_Find(type);
    ParticleType_SetSprite(t, 0, true, true, false);
    ParticleType_SetRange(&t->size, 4, 4, 0, 0);
    ParticleType_SetLife(t, 40, 40);
    // Animated and stretched: 8 frames over a life of 40, one frame every 5 steps.
    for (const int steps : {0, 4, 5, 12, 39})
        EXPECT_EQ(FrameAfter(type, steps), steps / 5) << steps;
    // Animated only: a frame a step, wrapping.
    t->stretch = false;
    EXPECT_EQ(FrameAfter(type, 3), 3);
    EXPECT_EQ(FrameAfter(type, 10), 2);
    // Not animated: always the start frame.
    t->animate = false;
    EXPECT_EQ(FrameAfter(type, 7), 0);
}

TEST(ParticleShapes, EveryShapeHasItsOwnImage)
{
    std::vector<std::vector<uint32_t>> images(kParticleShapeCount, std::vector<uint32_t>(64 * 64));
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
        Particles_DrawShapeImage(shape, images[size_t(shape)].data());
        int opaque = 0;
        for (uint32_t p : images[size_t(shape)]) {
            EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
            opaque += (p >> 24) > 0;
        }
        EXPECT_GT(opaque, 0) << shape;
        for (int32_t before = 0; before < shape; ++before)
            EXPECT_NE(images[size_t(before)], images[size_t(shape)]) << before << " " << shape;
    }
    auto alpha = [&](int shape, int x, int y) { return images[size_t(shape)][size_t(y * 64 + x)] >> 24; };
    // The pixel is a 2 x 2 dot on the centre; the square fills the image; round shapes leave the
    // corners clear.
    int dot = 0;
    for (uint32_t p : images[0])
        dot += (p >> 24) == 255;
    EXPECT_EQ(dot, 4);
    EXPECT_EQ(alpha(0, 31, 32), 255u);
    EXPECT_EQ(alpha(2, 0, 0), 255u);
    EXPECT_EQ(alpha(2, 63, 63), 255u);
    for (int shape : {1, 5, 6, 7, 8, 10, 11, 12}) {
        EXPECT_EQ(alpha(shape, 0, 0), 0u) << shape;
        EXPECT_EQ(alpha(shape, 63, 0), 0u) << shape;
    }
    EXPECT_EQ(alpha(1, 32, 32), 255u);
    EXPECT_EQ(alpha(5, 32, 32), 0u) << "the circle is an outline";
}

} // namespace
