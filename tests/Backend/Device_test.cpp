/*
 * Draws small pictures through the device interface and compares the pixels with expected colours,
 * first on OpenGL and then, without drawing, on a recording device whose list of calls is
 * inspected. The OpenGL cases share a fixture that opens a window, creates the device set on it,
 * starts the drawing kit and binds states that neither cull nor test depth. A case picks a target
 * and a viewport, clears, draws quads in clip space and reads the target back, or presents and
 * reads the window itself. States stay bound on the context between draws, so the order of
 * binding, clearing and drawing matters. Objects made by a device are destroyed before it, and the
 * window goes last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/Device/Device.h"
#include "Backend/GL/GL_Device.h"
#include "Backend/GL/GL_Target.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Display.h"
#include "Backend/SDL/SDL_Window.h"
#include "support/DeviceKit.h"

namespace {

// The sides differ, so a mix-up of width and height shows in the pictures. Halves and quarters of
// clip space fall on whole pixels: x from -1 to 0 is columns 0 to 15, y from -1 to 0 is rows 8 to
// 15.
constexpr int kWidth = 32;
constexpr int kHeight = 16;

// Channels of 0 and 255 become exactly 0.0 and 1.0 as floats, so these colours pass through a
// clear or a plain draw without rounding.
constexpr KitPixel kRed{255, 0, 0, 255};
constexpr KitPixel kGreen{0, 255, 0, 255};
constexpr KitPixel kBlue{0, 0, 255, 255};

::testing::AssertionResult RegionIs(const std::vector<KitPixel>& pixels, int width, int x0, int y0, int x1, int y1,
                                    KitPixel expected)
{
    // The rectangle is half open: x1 and y1 lie just outside it, so neighbouring regions can share
    // an edge value. An empty rectangle passes without looking at a pixel.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Rows lie one after another from the top: at width 32, pixel (3, 2) is entry 2 * 32 +
            // 3 = 67. Using at() makes a read that returned too few pixels throw instead of
            // reaching past the vector.
            const KitPixel p = pixels.at(size_t(y) * size_t(width) + size_t(x));
            // The first pixel that differs ends the search, so the failure message names the
            // topmost row and, in it, the leftmost column that is wrong.
            if (!Kit_Near(p, expected))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(p.r) << "," << int(p.g) << "," << int(p.b)
                       << "," << int(p.a) << " not " << int(expected.r) << "," << int(expected.g) << ","
                       << int(expected.b) << "," << int(expected.a);
        }
    return ::testing::AssertionSuccess();
}

// Takes the colour in the same 0 to 255 form the checks use, so one constant serves both to clear
// and to compare. A channel of 128 goes to the context as 128 / 255, about 0.502.
void Clear(CDeviceContext* context, CDevTexture* target, KitPixel colour)
{
    const float rgba[4] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f};
    context->ClearRenderTarget(target, rgba);
}

// Every case runs with glClipControl and again with GL's own clip conventions and the
// vertex-shader epilogue, as on drivers without clip control.
class GLDeviceTest : public testing::TestWithParam<bool>
{
protected:
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown. That is why
    // TearDown looks at m_set.device before it releases anything made from it.
    void SetUp() override
    {
        m_window = Kit_OpenWindow(kWidth, kHeight);
        ASSERT_NE(m_window, nullptr) << Backend_GetError();
        ASSERT_TRUE(Create()) << Backend_GetError();
        ASSERT_TRUE(m_kit.Init(m_set.device, m_set.context)) << Backend_GetError();
        DevRasterizerDesc raster = Dev_DefaultRasterizerDesc();
        // The kit's quads count as back faces under the default winding, so a state that culls
        // back faces would leave the pictures empty.
        raster.cull = DevCull::None;
        m_raster = m_set.device->CreateRasterizerState(raster);
        m_set.context->SetRasterizerState(m_raster);
        DevDepthStencilDesc depth = Dev_DefaultDepthStencilDesc();
        // Without a depth test a later quad covers an earlier one whatever its z, which is what
        // the cases that pass 0 for the depth rely on.
        depth.depthEnable = false;
        m_noDepth = m_set.device->CreateDepthStencilState(depth);
        m_set.context->SetDepthStencilState(m_noDepth, 0);
        Target(m_set.swapChain->GetBackBuffer());
    }
    bool Create()
    {
        if (!GetParam() && !SDLWindow_GetGLCaps(m_window).clipControl)
            return false; // the epilogue path is the only one here anyway
        return GLDevice_Create(m_window, kWidth, kHeight, &m_set, GetParam());
    }
    // The kit and the two states come from the device, so they go before it, and the window the
    // device draws into goes after it. The lost-device case leaves both state pointers null, so
    // Destroy has to accept null.
    void TearDown() override
    {
        if (m_set.device != nullptr) {
            m_kit.Release();
            m_set.device->Destroy(m_raster);
            m_set.device->Destroy(m_noDepth);
            Device_Destroy(&m_set);
        }
        SDLWindow_Destroy(m_window);
    }
    // Binds a target and makes the viewport cover all of it. The size comes from the texture
    // itself, so clip space -1 to 1 spans the whole target even when it is smaller than the
    // window, as with the 8 x 4 back buffer after a resize.
    void Target(CDevTexture* target, CDevTexture* depth = nullptr)
    {
        m_set.context->SetRenderTargets(1, &target, depth);
        const DevTextureDesc& desc = target->GetDesc();
        m_set.context->SetViewport(DevViewport{0, 0, float(desc.width), float(desc.height), 0, 1});
    }
    // Reads what the window shows rather than the back buffer, so it is meant for use after
    // Present. It covers the fixture's 32 x 16 pixels, 2048 bytes, whatever size the window has at
    // the time.
    std::vector<KitPixel> ReadWindow()
    {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        // The function returns a value, so it can't use a fatal assertion. After a failed read the
        // test is already marked as failed and goes on with whatever the zero-filled buffer then
        // holds.
        EXPECT_TRUE(GLTarget_ReadPixels(GLTarget_Window(kWidth, kHeight), GLTargetRect{0, 0, kWidth, kHeight},
                                        bytes.data(), bytes.size()))
            << Backend_GetError();
        std::vector<KitPixel> pixels(size_t(kWidth) * kHeight);
        // The bytes are copied straight over the pixels, which needs KitPixel to be exactly four
        // bytes in the order red, green, blue, alpha.
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }

    CSDLWindow* m_window = nullptr;
    // Starts out zeroed, so a failed Create leaves a null device for TearDown to notice. Create
    // fills it, and the lost-device case fills it a second time.
    DeviceSet m_set{};
    CDeviceKit m_kit;
    // Bound by SetUp with culling and the scissor test off. Cases that bind a rasterizer state of
    // their own can go back to this one.
    CDevRasterizerState* m_raster = nullptr;
    CDevDepthStencilState* m_noDepth = nullptr;
};

// The picture is different at top and bottom and at left and right, so a flip along either axis,
// in drawing or in presenting, would put a colour in the wrong place.
TEST_P(GLDeviceTest, ViewportRowsCountFromTheTopAndPresentShowsTheBackBufferUpright)
{
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    Clear(m_set.context, back, kBlue);
    // Clip space y = +1 is the top row; the viewport's y counts rows from the top.
    m_set.context->SetViewport(DevViewport{0, 0, kWidth, 4, 0, 1});
    // The quad spans all of clip space, yet only the viewport's four rows may turn red. Counted
    // from the bottom, as GL does by itself, the red band would land in rows 12 to 15.
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
    m_set.context->SetViewport(DevViewport{0, 0, kWidth, kHeight, 0, 1});
    m_kit.DrawQuad(-1, -1, 0, 0, 0, kGreen); // the bottom-left quarter

    const std::vector<KitPixel> pixels = m_kit.Read(back);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, kWidth, 4, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 4, kWidth, 8, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 8, kWidth / 2, kHeight, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth / 2, 8, kWidth, kHeight, kBlue));

    // The back buffer was right before this call, so a wrong window picture below points to the
    // present step. Without clip control that step copies a texture into the window.
    ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok) << Backend_GetError();
    const std::vector<KitPixel> window = ReadWindow();
    EXPECT_TRUE(RegionIs(window, kWidth, 0, 0, kWidth, 4, kRed));
    EXPECT_TRUE(RegionIs(window, kWidth, 0, 8, kWidth / 2, kHeight, kGreen));
    EXPECT_TRUE(RegionIs(window, kWidth, kWidth / 2, 8, kWidth, kHeight, kBlue));
}

TEST_P(GLDeviceTest, BlendStatesGiveTheMatchingPixels)
{
    struct Case
    {
        const char* name;
        bool enable;
        DevBlend src, dest;
        DevBlendOp op;
        uint8_t writeMask;
        // The colour the quad is drawn with; its alpha takes part in the blend factors.
        KitPixel source;
        KitPixel expected; // over opaque blue (0, 0, 255, 255)
    };
    // Worked for "normal", with source alpha 128 / 255 = 0.502: red 255 * 0.502 = 128, blue 255 *
    // 0.498 = 127, alpha 128 * 0.502 + 255 * 0.498 = 191. In "add" the alpha sum passes 255 and is
    // clamped. "subtract" takes the source from the destination, 255 - 100 = 155. A write mask of
    // 15 lets all four channels through; with red alone, green, blue and alpha keep the cleared
    // values.
    const Case cases[] = {
        {"off",
         false,
         DevBlend::SrcAlpha,
         DevBlend::InvSrcAlpha,
         DevBlendOp::Add,
         15,
         {255, 0, 0, 128},
         {255, 0, 0, 128}},
        {"normal",
         true,
         DevBlend::SrcAlpha,
         DevBlend::InvSrcAlpha,
         DevBlendOp::Add,
         15,
         {255, 0, 0, 128},
         {128, 0, 127, 191}},
        {"add", true, DevBlend::SrcAlpha, DevBlend::One, DevBlendOp::Add, 15, {255, 0, 0, 128}, {128, 0, 255, 255}},
        {"subtract", true, DevBlend::One, DevBlend::One, DevBlendOp::RevSubtract, 15, {0, 0, 100, 0}, {0, 0, 155, 255}},
        {"inverse source colour",
         true,
         DevBlend::Zero,
         DevBlend::InvSrcColour,
         DevBlendOp::Add,
         15,
         {0, 0, 64, 255},
         {0, 0, 191, 0}},
        {"write red only",
         false,
         DevBlend::One,
         DevBlend::Zero,
         DevBlendOp::Add,
         DevColourWrite_Red,
         {200, 200, 200, 200},
         {200, 0, 255, 255}},
    };
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevBlendDesc desc = Dev_DefaultBlendDesc();
        desc.blendEnable = c.enable;
        desc.srcBlend = c.src;
        desc.destBlend = c.dest;
        desc.blendOp = c.op;
        // The alpha channel gets the alpha form of a colour factor, and other factors serve both
        // equations unchanged. In the inverse colour case this makes alpha 255 * (1 - 255 / 255) =
        // 0, while blue is 255 * (1 - 64 / 255) = 191.
        desc.srcBlendAlpha = c.src == DevBlend::InvSrcColour ? DevBlend::InvSrcAlpha : c.src;
        desc.destBlendAlpha = c.dest == DevBlend::InvSrcColour ? DevBlend::InvSrcAlpha : c.dest;
        desc.blendOpAlpha = c.op;
        desc.writeMask = c.writeMask;
        CDevBlendState* blend = m_set.device->CreateBlendState(desc);
        ASSERT_NE(blend, nullptr);
        // None of the cases uses a constant blend factor, so null is passed for it. The mask with
        // all bits set keeps all samples.
        m_set.context->SetBlendState(blend, nullptr, 0xFFFFFFFF);
        // The clear comes after the state is bound, so it also shows that a write mask doesn't
        // hold back clears. In "write red only" the target still has blue 191 and alpha 0 from the
        // case before, and the expected 255 in both can only come from a full clear.
        Clear(m_set.context, back, kBlue);
        m_kit.DrawQuad(-1, -1, 1, 1, 0, c.source);
        EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, c.expected));
        m_set.device->Destroy(blend); // unbinds: the default state applies again
    }
}

// The quads overlap with different depths, so the final colours tell which draws passed the test
// and also which of them wrote their depth.
TEST_P(GLDeviceTest, DepthTestAndWritesFollowTheDepthStencilState)
{
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    CDevTexture* depth = m_set.device->CreateTexture2D(
        DevTextureDesc{kWidth, kHeight, 1, DevFormat::D24_UNorm_S8_UInt, 1, DevUsage::Default, DevBind_DepthStencil},
        nullptr);
    ASSERT_NE(depth, nullptr) << Backend_GetError();
    // The fixture's state without a depth test is still bound here, so attaching the depth texture
    // alone doesn't make the next draw use it.
    Target(back, depth);
    Clear(m_set.context, back, kBlue);
    m_set.context->ClearDepthStencil(depth, DevClear_Depth | DevClear_Stencil, 0.5f, 0);
    // A draw that neither tests nor writes depth comes first: the depth buffer, made only once
    // a draw uses it, still holds the clear's 0.5 then.
    m_kit.DrawQuad(-1, -1, 1, 1, 0.9f, kBlue);

    DevDepthStencilDesc desc = Dev_DefaultDepthStencilDesc(); // less, writes on
    CDevDepthStencilState* less = m_set.device->CreateDepthStencilState(desc);
    // The description is reused with two changes: a draw under the second state always passes and
    // leaves the stored depth as it was.
    desc.depthWrite = false;
    desc.depthFunc = DevComparison::Always;
    CDevDepthStencilState* alwaysNoWrite = m_set.device->CreateDepthStencilState(desc);

    m_set.context->SetDepthStencilState(less, 0);
    m_kit.DrawQuad(-1, -1, 0, 1, 0.25f, kRed);  // left half: nearer than 0.5, drawn, depth 0.25 written
    m_kit.DrawQuad(0, -1, 1, 1, 0.75f, kRed);   // right half: farther, hidden
    m_kit.DrawQuad(-1, -1, 1, 1, 0.4f, kGreen); // left: behind 0.25; right: in front of 0.5
    m_set.context->SetDepthStencilState(alwaysNoWrite, 0);
    m_kit.DrawQuad(-1, -1, 1, 0, 0.9f, kBlue); // bottom half overwritten whatever the depth, depth kept
    m_set.context->SetDepthStencilState(less, 0);
    m_kit.DrawQuad(-1, -1, 1, 1, 0.3f, KitPixel{255, 255, 0, 255}); // only where depth is still 0.4 or 0.5

    // Before the yellow quad at 0.3 the stored depth is 0.25 on the left and 0.4 on the right. So
    // yellow fails on the left and covers the right from top to bottom, the blue there included.
    // Bottom left stays blue only because the blue quad didn't write its 0.9; with that stored,
    // yellow would have passed.
    const std::vector<KitPixel> pixels = m_kit.Read(back);
    const KitPixel yellow{255, 255, 0, 255};
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, kWidth / 2, kHeight / 2, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth / 2, 0, kWidth, kHeight, yellow));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, kHeight / 2, kWidth / 2, kHeight, kBlue));

    m_set.device->Destroy(less);
    m_set.device->Destroy(alwaysNoWrite);
    m_set.device->Destroy(depth);
}

TEST_P(GLDeviceTest, CullModesFollowTheScreensWinding)
{
    // The kit's quads turn counter-clockwise on screen: back faces.
    struct Case
    {
        DevCull cull;
        bool frontCounterClockwise;
        bool drawn;
    };
    // With clockwise as the front, the counter-clockwise quad is a back face: culling Back hides
    // it and culling Front keeps it. Making counter-clockwise the front swaps the two results, and
    // without culling it is drawn either way.
    const Case cases[] = {
        {DevCull::None, false, true}, {DevCull::Back, false, false}, {DevCull::Front, false, true},
        {DevCull::Back, true, true},  {DevCull::Front, true, false},
    };
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.cull) << " ccw " << c.frontCounterClockwise);
        DevRasterizerDesc desc = Dev_DefaultRasterizerDesc();
        desc.cull = c.cull;
        desc.frontCounterClockwise = c.frontCounterClockwise;
        CDevRasterizerState* state = m_set.device->CreateRasterizerState(desc);
        m_set.context->SetRasterizerState(state);
        // Clearing in each round keeps the red of one case from passing for a drawn quad in the
        // next, where the quad may be culled.
        Clear(m_set.context, back, kBlue);
        m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
        EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, c.drawn ? kRed : kBlue));
        m_set.device->Destroy(state);
    }
}

// GL applies its scissor test to clears as well, so the device has to lift it for the time of a
// clear. The case keeps the scissor state bound throughout to see that happen.
TEST_P(GLDeviceTest, ScissorLimitsDrawingButNotClears)
{
    DevRasterizerDesc desc = Dev_DefaultRasterizerDesc();
    desc.cull = DevCull::None;
    desc.scissorEnable = true;
    CDevRasterizerState* state = m_set.device->CreateRasterizerState(desc);
    m_set.context->SetRasterizerState(state);
    // The values are left, top, right and bottom, with right and bottom outside the rectangle: 8
    // columns from 4 and 4 rows from 2, counted from the top.
    m_set.context->SetScissorRect(DevRect{4, 2, 12, 6});
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    Clear(m_set.context, back, kBlue);
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
    std::vector<KitPixel> pixels = m_kit.Read(back);
    EXPECT_TRUE(RegionIs(pixels, kWidth, 4, 2, 12, 6, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, kWidth, 2, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 12, 0, kWidth, kHeight, kBlue));
    // The scissor rectangle still applies to draws at this point. If it limited the clear too,
    // green would fill only columns 4 to 11 of rows 2 to 5.
    Clear(m_set.context, back, kGreen);
    EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, kGreen));
    m_set.device->Destroy(state);
}

TEST_P(GLDeviceTest, PrimitivesPastTheViewportFillOnlyItsPixels)
{
    // The viewport reaches GL widened (a guard band against clipping, for even sizes); quads that
    // reach far past the engine's viewport must still fill exactly its part, with the scissor test
    // off, with a scissor rectangle larger than the viewport and with a smaller one, and for odd
    // viewports that get no guard band. The same with vertex shaders whose main is spelt with
    // other spacing, and (with clip control, where a shader needs no epilogue for its rows) one
    // whose main the device cannot find to wrap: it draws without the guard band.
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    const DevShaderInput inputs[] = {{"POSITION", 0, "in_Position"}, {"COLOR", 0, "in_Colour"}};
    // The first body has unusual spacing around main. The second reaches main through a macro, so
    // a search of the text finds no definition of it.
    const char* const bodies[] = {
        "void  main ( void )\n{\n    v_colour = in_Colour;\n    gl_Position = vec4(in_Position, 1.0);\n}\n",
        "#define ENTRY main\nvoid ENTRY()\n{\n    v_colour = in_Colour;\n    gl_Position = vec4(in_Position, 1.0);\n}\n",
    };
    // The null entry stands for the kit's own vertex shader, so the cases below run with that one
    // first.
    std::vector<CDevShader*> shaders{nullptr};
    for (const char* body : bodies) {
        // Without clip control the rows come out right only through the epilogue added around
        // main, so a shader whose main can't be found is of no use there. The comparison is of
        // pointers, which works because body is copied from the array.
        if (body == bodies[1] && !GetParam())
            continue;
        const std::string source =
            std::string("#version 330 core\nin vec3 in_Position;\nin vec4 in_Colour;\nout vec4 v_colour;\n") + body;
        shaders.push_back(
            m_set.device->CreateVertexShader(DevShaderDesc{source.c_str(), inputs, 2, nullptr, 0, nullptr, 0}));
        ASSERT_NE(shaders.back(), nullptr) << Backend_GetError();
    }
    DevRasterizerDesc desc = Dev_DefaultRasterizerDesc();
    desc.cull = DevCull::None;
    desc.scissorEnable = true;
    CDevRasterizerState* scissored = m_set.device->CreateRasterizerState(desc);
    const struct
    {
        DevViewport viewport;
        CDevRasterizerState* state; // null: the fixture's, without scissor test
        DevRect scissor;
        // For the first case the lower edge is at 4 + 8 * 2/3 = 9.33, so row 8, with its centre at
        // 8.5, is the last red one and y1 is 9. For the full viewport it is at 16 * 2/3 = 10.67,
        // which gives 11. The small scissor rectangle cuts the first result down to columns 10 to
        // 15 and rows 4 and 5.
        int x0, y0, x1, y1; // the red pixels
    } cases[] = {
        // x from -3 to 0 and y from 3 down to -1/3: the left half of the viewport and the top two
        // thirds of its rows (edges between pixel centres).
        {{8, 4, 16, 8, 0, 1}, nullptr, {0, 0, 0, 0}, 8, 4, 16, 9},
        {{8, 4, 16, 8, 0, 1}, scissored, {0, 0, kWidth, kHeight}, 8, 4, 16, 9},
        {{8, 4, 16, 8, 0, 1}, scissored, {10, 0, kWidth, 6}, 10, 4, 16, 6},
        {{7, 3, 14, 6, 0, 1}, nullptr, {0, 0, 0, 0}, 7, 3, 14, 7},
        {{0, 0, kWidth, kHeight, 0, 1}, nullptr, {0, 0, 0, 0}, 0, 0, 16, 11},
    };
    for (CDevShader* shader : shaders)
        for (const auto& c : cases) {
            // Puts the kit's own shader back after a round that replaced it, so the null entry
            // really draws with the kit's.
            m_kit.Bind();
            if (shader != nullptr)
                m_set.context->SetVertexShader(shader);
            m_set.context->SetRasterizerState(c.state != nullptr ? c.state : m_raster);
            m_set.context->SetScissorRect(c.scissor);
            m_set.context->SetViewport(DevViewport{0, 0, kWidth, kHeight, 0, 1});
            Clear(m_set.context, back, kBlue);
            m_set.context->SetViewport(c.viewport);
            // The quad starts one viewport width to the left and one height above. Without
            // clipping at the viewport, a widened viewport would let it paint those pixels too.
            m_kit.DrawQuad(-3, -1.0f / 3.0f, 0, 3, 0, kRed);
            const std::vector<KitPixel> pixels = m_kit.Read(back);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // The whole target is compared, not just the red part, so a single pixel
                    // painted outside the viewport or scissor rectangle fails the case.
                    const bool red = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                    ASSERT_TRUE(RegionIs(pixels, kWidth, x, y, x + 1, y + 1, red ? kRed : kBlue))
                        << "viewport " << c.viewport.x << "," << c.viewport.y << " " << c.viewport.width << "x"
                        << c.viewport.height << ", shader "
                        << (shader == shaders[0]   ? 0
                            : shader == shaders[1] ? 1
                                                   : 2);
                }
        }
    // The kit's shader and the fixture's state take over again before the objects of this case are
    // destroyed.
    m_kit.Bind();
    m_set.context->SetRasterizerState(m_raster);
    m_set.device->Destroy(scissored);
    for (CDevShader* shader : shaders)
        m_set.device->Destroy(shader);
}

TEST_P(GLDeviceTest, DiscardedVertexBuffersKeepEarlierDrawsIntact)
{
    // Every quad refills the one dynamic buffer with discard; the earlier draws must still show
    // their own vertices.
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    Clear(m_set.context, back, kBlue);
    for (int column = 0; column < 8; ++column) {
        // A quarter of a clip space unit is 32 / 2 * 0.25 = 4 pixels, so the eight quads stand
        // side by side and fill the width without overlapping.
        const float x0 = -1.0f + column * 0.25f;
        m_kit.DrawQuad(x0, -1, x0 + 0.25f, 1, 0, column % 2 == 0 ? kRed : kGreen);
    }
    const std::vector<KitPixel> pixels = m_kit.Read(back);
    // If a refill had changed vertices an earlier draw still needed, that draw's column would be
    // missing, or show at a later one's place, and its four pixels would fail.
    for (int column = 0; column < 8; ++column)
        EXPECT_TRUE(RegionIs(pixels, kWidth, column * 4, 0, column * 4 + 4, kHeight, column % 2 == 0 ? kRed : kGreen))
            << "column " << column;
}

TEST_P(GLDeviceTest, TexturesSampleUprightWithSamplerObjectsAndTheirMipRange)
{
    // The v coordinate runs against clip space y: the top edge, y = 1, gets v = 0, which is the
    // first row of texels given to the device.
    const char* vertexSource = R"(#version 330 core
in vec2 in_Position;
out vec2 v_uv;
void main()
{
    v_uv = vec2(in_Position.x * 0.5 + 0.5, 0.5 - in_Position.y * 0.5);
    gl_Position = vec4(in_Position, 0.0, 1.0);
}
)";
    const char* pixelSource = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
out vec4 fragColour;
void main()
{
    fragColour = texture(u_texture, v_uv);
}
)";
    const DevShaderInput inputs[] = {{"POSITION", 0, "in_Position"}};
    // The sampler is tied to slot 3 rather than 0, so the case fails if the slot is ignored. The
    // texture and the sampler state are both set at the same slot further down.
    const DevShaderBinding samplers[] = {{"u_texture", 3}};
    CDevShader* vs = m_set.device->CreateVertexShader(DevShaderDesc{vertexSource, inputs, 1, nullptr, 0, nullptr, 0});
    CDevShader* ps = m_set.device->CreatePixelShader(DevShaderDesc{pixelSource, nullptr, 0, nullptr, 0, samplers, 1});
    ASSERT_NE(vs, nullptr) << Backend_GetError();
    ASSERT_NE(ps, nullptr) << Backend_GetError();
    const DevInputElement element{"POSITION", 0, DevFormat::R32G32_Float, 0, 0};
    CDevInputLayout* layout = m_set.device->CreateInputLayout(&element, 1, vs);
    // The corners run bottom left, bottom right, top left, top right, so four vertices cover the
    // target only as a triangle strip. No topology is set here; the draw uses the one the context
    // already has.
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    CDevBuffer* vertices = m_set.device->CreateBuffer(
        DevBufferDesc{sizeof corners, DevUsage::Immutable, DevBind_VertexBuffer}, corners);
    // 2 x 2 texels, top row first: red green / blue white. One level only, sampled with a
    // mip-mapping filter: complete only because the mip range is set to the one level.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // The second value is the length of a row in bytes: two texels of four bytes.
    const DevSubresourceData data{texels, 8};
    CDevTexture* texture = m_set.device->CreateTexture2D(
        DevTextureDesc{2, 2, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource}, &data);
    DevSamplerDesc samplerDesc = Dev_DefaultSamplerDesc();
    samplerDesc.filter = DevFilter_MipLinear; // point min/mag, linear between levels
    CDevSamplerState* sampler = m_set.device->CreateSamplerState(samplerDesc);
    ASSERT_TRUE(layout && vertices && texture && sampler) << Backend_GetError();

    m_set.context->SetVertexShader(vs);
    m_set.context->SetPixelShader(ps);
    m_set.context->SetInputLayout(layout);
    const uint32_t stride = 8, offset = 0;
    m_set.context->SetVertexBuffers(0, 1, &vertices, &stride, &offset);
    m_set.context->SetTextures(3, 1, &texture);
    m_set.context->SetSamplers(3, 1, &sampler);
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    // Transparent black is none of the colours expected below, so a draw that misses part of the
    // target can't pass.
    Clear(m_set.context, back, KitPixel{0, 0, 0, 0});
    m_set.context->Draw(4, 0);
    const std::vector<KitPixel> pixels = m_kit.Read(back);
    // Each texel covers 16 x 8 pixels, and point filtering keeps the edges between them sharp, so
    // whole quarters can be compared.
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, kWidth / 2, kHeight / 2, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth / 2, 0, kWidth, kHeight / 2, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, kHeight / 2, kWidth / 2, kHeight, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth / 2, kHeight / 2, kWidth, kHeight, KitPixel{255, 255, 255, 255}));

    // An update of one texel lands where the rows say.
    const uint8_t black[] = {0, 0, 0, 255};
    // The box covers columns and rows from 1 up to but not including 2, the bottom right texel
    // that was white. Its data is one row of 4 bytes.
    const DevBox box{1, 1, 2, 2};
    m_set.context->UpdateSubresource(texture, 0, &box, black, 4);
    // Nothing is bound again before this draw, so it also relies on the read and the update
    // leaving the shaders, buffers and texture in place.
    m_set.context->Draw(4, 0);
    EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, kWidth / 2, kHeight / 2, kWidth, kHeight, KitPixel{0, 0, 0, 255}));

    // The objects have different types but share the base CDevObject, and Destroy takes them
    // through it.
    for (CDevObject* object : std::initializer_list<CDevObject*>{vs, ps, layout, vertices, texture, sampler})
        m_set.device->Destroy(object);
}

TEST_P(GLDeviceTest, ResizeReplacesTheBackBufferAndPresentScalesToTheWindow)
{
    // A zero side and a side of 1048576 are turned down, and the valid resize that follows shows
    // that a refusal leaves the swap chain usable.
    EXPECT_EQ(m_set.swapChain->Resize(0, 5), DevResult::InvalidCall);
    EXPECT_EQ(m_set.swapChain->Resize(5, 1 << 20), DevResult::InvalidCall);
    ASSERT_EQ(m_set.swapChain->Resize(8, 4), DevResult::Ok) << Backend_GetError();
    int width = 0, height = 0;
    m_set.swapChain->GetSize(&width, &height);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    // The texture is asked for after the resize because Resize replaces it. The target and
    // viewport SetUp bound belong to the old one, so both are set anew.
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    ASSERT_EQ(back->GetDesc().width, 8);
    Target(back);
    Clear(m_set.context, back, kBlue);
    m_kit.DrawQuad(-1, 0, 1, 1, 0, kRed); // top half
    ASSERT_EQ(m_set.swapChain->Present(1), DevResult::Ok) << Backend_GetError();
    const std::vector<KitPixel> window = ReadWindow();
    // Scaled with filtering: the rows away from the seam keep their colours.
    EXPECT_TRUE(RegionIs(window, kWidth, 0, 0, kWidth, 6, kRed));
    // The picture is enlarged four times, and its rows 1 and 2 have their centres at 4 * 1.5 = 6
    // and 4 * 2.5 = 10 in the window. Filtering mixes red and blue only between those, so rows 6
    // to 9 are left unchecked.
    EXPECT_TRUE(RegionIs(window, kWidth, 0, 10, kWidth, kHeight, kBlue));
}

TEST_P(GLDeviceTest, ASimulatedLossFailsPresentationUntilANewDeviceIsMade)
{
    EXPECT_FALSE(m_set.device->IsLost());
    m_set.device->SimulateLoss();
    EXPECT_TRUE(m_set.device->IsLost());
    EXPECT_EQ(m_set.swapChain->Present(0), DevResult::DeviceRemoved);

    // What the lost device made is released before the device itself. The window stays, and Create
    // builds the new device on it.
    m_kit.Release();
    m_set.device->Destroy(m_raster);
    m_set.device->Destroy(m_noDepth);
    Device_Destroy(&m_set);
    ASSERT_TRUE(Create()) << Backend_GetError();
    EXPECT_FALSE(m_set.device->IsLost());
    ASSERT_TRUE(m_kit.Init(m_set.device, m_set.context)) << Backend_GetError();
    // The old states went with the old device, and null keeps TearDown from destroying them a
    // second time through the new one. The rest of the case only clears and presents, so it needs
    // no states of its own.
    m_raster = nullptr;
    m_noDepth = nullptr;
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    Target(back);
    Clear(m_set.context, back, kGreen);
    EXPECT_EQ(m_set.swapChain->Present(0), DevResult::Ok);
    EXPECT_TRUE(RegionIs(ReadWindow(), kWidth, 0, 0, kWidth, kHeight, kGreen));
}

TEST_P(GLDeviceTest, MultisampledTargetsResolveIntoPlainTextures)
{
    const uint32_t mask = m_set.device->GetSupportedSampleMask();
    // A sample count is tested as the bit of the same value, so 4 samples are available when the
    // bit worth 4 is set.
    if ((mask & 4) == 0)
        GTEST_SKIP() << "no 4-sample targets";
    CDevTexture* msaa = m_set.device->CreateTexture2D(
        DevTextureDesc{kWidth, kHeight, 1, DevFormat::R8G8B8A8_UNorm, 4, DevUsage::Default, DevBind_RenderTarget},
        nullptr);
    ASSERT_NE(msaa, nullptr) << Backend_GetError();
    // A count that is not a supported power of two is refused.
    EXPECT_EQ(
        m_set.device->CreateTexture2D(
            DevTextureDesc{4, 4, 1, DevFormat::R8G8B8A8_UNorm, 3, DevUsage::Default, DevBind_RenderTarget}, nullptr),
        nullptr);
    Target(msaa);
    Clear(m_set.context, msaa, kBlue);
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    // The destination comes first. This case never draws into the back buffer, so the red read
    // from it must have come through the resolve.
    m_set.context->ResolveSubresource(back, msaa);
    EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, kRed));
    m_set.device->Destroy(msaa);
}

// A texture of the back buffer's size shares it: its drawing lands in the window, and every
// way of needing the two apart gives each its own picture.
TEST_P(GLDeviceTest, ASharedTextureDrawsIntoTheWindowAndComesApartWhenNeeded)
{
    const DevTextureDesc desc{kWidth,
                              kHeight,
                              1,
                              DevFormat::R8G8B8A8_UNorm,
                              1,
                              DevUsage::Default,
                              DevBind_RenderTarget | DevBind_ShaderResource};
    CDevTexture* texture = m_set.device->CreateTexture2D(desc, nullptr);
    CDevTexture* small = m_set.device->CreateTexture2D(
        DevTextureDesc{kWidth / 2, kHeight, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_RenderTarget},
        nullptr);
    ASSERT_TRUE(texture && small) << Backend_GetError();
    CDevTexture* back = m_set.swapChain->GetBackBuffer();
    // Without clip control the back buffer is a texture copied at present: nothing to share.
    EXPECT_FALSE(m_set.context->ShareBackBuffer(small));
    if (!GetParam()) {
        EXPECT_FALSE(m_set.context->ShareBackBuffer(texture));
        m_set.device->Destroy(texture);
        m_set.device->Destroy(small);
        return;
    }
    // The picture every case draws into the shared texture: red, a green left half below row 8.
    const auto drawPicture = [&] {
        ASSERT_TRUE(m_set.context->ShareBackBuffer(texture));
        Target(texture);
        Clear(m_set.context, texture, kRed);
        m_kit.DrawQuad(-1, -1, 0, 0, 0, kGreen);
    };
    // Joining the three results with && leaves a plain bool, so a failure shows the traced case
    // name but not the pixel that differed.
    const auto isPicture = [&](const std::vector<KitPixel>& pixels) {
        return RegionIs(pixels, kWidth, 0, 0, kWidth, 8, kRed) && RegionIs(pixels, kWidth, 0, 8, 16, kHeight, kGreen) &&
               RegionIs(pixels, kWidth, 16, 8, kWidth, kHeight, kRed);
    };

    struct Case
    {
        const char* name;
        std::function<void()> apart; // what brings the two apart after the picture
        KitPixel screen;             // the back buffer's whole colour, or the picture when alpha 0
    };
    const KitPixel picture{0, 0, 0, 0};
    // The functions capture by reference and run inside this test, while the textures and helpers
    // they use still exist.
    const Case cases[] = {
        // The back buffer's own clear while shared is set aside and comes back when a read of
        // the texture needs its picture.
        {"texture read",
         [&] {
             Clear(m_set.context, back, kBlue);
             EXPECT_TRUE(isPicture(m_kit.Read(texture)));
         },
         kBlue},
        // Drawing into the back buffer brings its clear back under the new drawing.
        {"back buffer drawn",
         [&] {
             Clear(m_set.context, back, kBlue);
             Target(back);
             m_kit.DrawQuad(0, 0, 1, 1, 0, kBlue);
         },
         kBlue},
        // Presenting before the copy shows the back buffer's own picture.
        {"presented",
         [&] {
             Clear(m_set.context, back, kBlue);
             ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok);
         },
         kBlue},
        // Without a clear of its own the back buffer keeps the texture's picture.
        {"no clear", [&] { EXPECT_TRUE(isPicture(m_kit.Read(texture))); }, picture},
        // The copy over the whole back buffer is already there: nothing moves, and drawing on
        // top afterwards leaves the texture's picture alone.
        {"copied",
         [&] {
             Clear(m_set.context, back, kBlue);
             // The first call finds the sharing waiting for its copy and completes it. The second
             // has nothing left to complete and answers false.
             EXPECT_TRUE(m_set.context->CompleteSharedCopy(texture));
             EXPECT_FALSE(m_set.context->CompleteSharedCopy(texture));
             ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok);
             EXPECT_TRUE(isPicture(ReadWindow()));
             Target(back);
             m_kit.DrawQuad(0, 0, 1, 1, 0, kBlue); // top right quarter over the picture
             EXPECT_TRUE(isPicture(m_kit.Read(texture)));
         },
         picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opaque black appears in none of the expected results, so a back buffer that keeps its
        // content from before the case is noticed.
        Target(back);
        Clear(m_set.context, back, KitPixel{0, 0, 0, 255});
        drawPicture();
        c.apart();
        // Whatever separated the two, the texture must still hold its own picture; only the back
        // buffer's result differs from case to case.
        EXPECT_TRUE(isPicture(m_kit.Read(texture)));
        const std::vector<KitPixel> screen = m_kit.Read(back);
        if (c.screen.a != 0)
            EXPECT_TRUE(RegionIs(screen, kWidth, 0, 0, kWidth, kHeight, c.screen));
        else if (std::string(c.name) == "copied") {
            // This back buffer holds the copied picture with the later blue quad in its top right
            // quarter, so the plain picture check wouldn't fit.
            EXPECT_TRUE(RegionIs(screen, kWidth, 16, 0, kWidth, 8, kBlue));
            EXPECT_TRUE(RegionIs(screen, kWidth, 0, 8, 16, kHeight, kGreen));
        } else
            EXPECT_TRUE(isPicture(screen));
    }

    // A texture sampled while shared is drawn with its picture.
    drawPicture();
    Clear(m_set.context, back, kBlue);
    CDevTexture* copy = m_set.device->CreateTexture2D(desc, nullptr);
    ASSERT_NE(copy, nullptr);
    // The destination comes first. The copy has to take the picture from the shared texture, and
    // the back buffer then shows the blue it was cleared with while they were shared.
    m_set.context->CopyResource(copy, texture);
    EXPECT_TRUE(isPicture(m_kit.Read(copy)));
    EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, kBlue));

    // A complete sharing outlives a present and takes up drawing again without copies.
    drawPicture();
    ASSERT_TRUE(m_set.context->CompleteSharedCopy(texture));
    ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok);
    ASSERT_TRUE(m_set.context->ShareBackBuffer(texture));
    Target(texture);
    // The texture isn't cleared after it is shared again, so the red and green checked below must
    // have lasted through the present, with only this quarter added.
    m_kit.DrawQuad(0, 0, 1, 1, 0, kBlue);
    ASSERT_TRUE(m_set.context->CompleteSharedCopy(texture));
    const std::vector<KitPixel> both = m_kit.Read(texture);
    EXPECT_TRUE(RegionIs(both, kWidth, 16, 0, kWidth, 8, kBlue));
    EXPECT_TRUE(RegionIs(both, kWidth, 0, 0, 16, 8, kRed));
    EXPECT_TRUE(RegionIs(both, kWidth, 0, 8, 16, kHeight, kGreen));

    // A shared texture destroyed gives the back buffer its clear back.
    drawPicture();
    Clear(m_set.context, back, kBlue);
    // The texture goes while the back buffer's blue clear is still set aside. Without handing that
    // back, the back buffer would keep the destroyed texture's red and green.
    m_set.device->Destroy(texture);
    EXPECT_TRUE(RegionIs(m_kit.Read(back), kWidth, 0, 0, kWidth, kHeight, kBlue));
    m_set.device->Destroy(copy);
    m_set.device->Destroy(small);
}

TEST_P(GLDeviceTest, TargetStorageFreedInAFrameServesTheNextTargetOfItsSize)
{
    const DevTextureDesc desc{kWidth,
                              kHeight,
                              1,
                              DevFormat::R8G8B8A8_UNorm,
                              1,
                              DevUsage::Default,
                              DevBind_RenderTarget | DevBind_ShaderResource};
    // Four bytes a pixel, 32 * 16 * 4 = 2048. The counts are compared relative to base, since the
    // device may hold target storage before this case starts.
    const uint64_t one = uint64_t(kWidth) * kHeight * 4;
    const uint64_t base = m_set.device->GetTargetStorageBytes();
    CDevTexture* first = m_set.device->CreateTexture2D(desc, nullptr);
    ASSERT_NE(first, nullptr) << Backend_GetError();
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base); // no storage before its first use
    Target(first);
    Clear(m_set.context, first, kRed);
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base + one);

    // Freed and made again in one frame (a display reset): one storage serves both, and the new
    // target shows only what is drawn into it.
    m_set.device->Destroy(first);
    // Drawing into it must not raise the count. The clear to green and the blue top half cover the
    // whole target, so red left over from the first texture would show.
    CDevTexture* second = m_set.device->CreateTexture2D(desc, nullptr);
    ASSERT_NE(second, nullptr);
    Target(second);
    Clear(m_set.context, second, kGreen);
    m_kit.DrawQuad(-1, 0, 1, 1, 0, kBlue); // the top half
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base + one);
    const std::vector<KitPixel> pixels = m_kit.Read(second);
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, kWidth, kHeight / 2, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, kHeight / 2, kWidth, kHeight, kGreen));

    // Another size gets storage of its own.
    CDevTexture* other = m_set.device->CreateTexture2D(
        DevTextureDesc{kWidth / 2, kHeight, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_RenderTarget},
        nullptr);
    ASSERT_NE(other, nullptr);
    Target(other);
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kRed);
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base + one + one / 2);

    // Storage nothing took again is gone by the second present.
    m_set.device->Destroy(second);
    m_set.device->Destroy(other);
    // The texture just destroyed was the bound target, so the back buffer is bound before
    // presenting.
    Target(m_set.swapChain->GetBackBuffer());
    // Destroying a target doesn't lower the count at once: its storage is kept ready for another
    // of the same size until presents let it go.
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base + one + one / 2);
    ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok) << Backend_GetError();
    ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok) << Backend_GetError();
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base);
}

TEST_P(GLDeviceTest, ASharingOutlivesTheFramesAResizedWindowWaitsForItsSwapChain)
{
    if (!GetParam())
        GTEST_SKIP() << "without clip control the back buffer is never the window's";
    const DevTextureDesc desc{kWidth,
                              kHeight,
                              1,
                              DevFormat::R8G8B8A8_UNorm,
                              1,
                              DevUsage::Default,
                              DevBind_RenderTarget | DevBind_ShaderResource};
    CDevTexture* texture = m_set.device->CreateTexture2D(desc, nullptr);
    ASSERT_NE(texture, nullptr) << Backend_GetError();
    const uint64_t one = uint64_t(kWidth) * kHeight * 4;
    const uint64_t base = m_set.device->GetTargetStorageBytes();
    // A frame: red with a green bottom-left quarter, drawn through the sharing and presented.
    const auto frame = [&](bool quarter) {
        ASSERT_TRUE(m_set.context->ShareBackBuffer(texture));
        Target(texture);
        Clear(m_set.context, texture, kRed);
        m_kit.DrawQuad(-1, -1, 0, 0, 0, kGreen);
        if (quarter)
            m_kit.DrawQuad(0, 0, 1, 1, 0, kBlue); // the top-right quarter
        ASSERT_TRUE(m_set.context->CompleteSharedCopy(texture));
        ASSERT_EQ(m_set.swapChain->Present(0), DevResult::Ok) << Backend_GetError();
    };
    frame(false);
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base); // both pictures are the window's

    // The window grows before the swap chain follows: the picture moves into the back buffer's
    // texture, which the shared texture keeps using, frame after frame, with no storage of its own.
    SDLWindow_Resize(m_window, kWidth * 2, kHeight * 2, false);
    frame(false);
    // This frame differs from the one before, so the reads below would notice a picture left over
    // from the first frame after the resize.
    frame(true);
    // One storage of 2048 bytes serves both the back buffer and the shared texture; a copy for
    // each would count twice that.
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), base + one);
    const std::vector<KitPixel> shared = m_kit.Read(texture);
    EXPECT_TRUE(RegionIs(shared, kWidth, 0, 0, kWidth / 2, kHeight / 2, kRed));
    EXPECT_TRUE(RegionIs(shared, kWidth, kWidth / 2, 0, kWidth, kHeight / 2, kBlue));
    EXPECT_TRUE(RegionIs(shared, kWidth, 0, kHeight / 2, kWidth / 2, kHeight, kGreen));
    EXPECT_TRUE(
        RegionIs(m_kit.Read(m_set.swapChain->GetBackBuffer()), kWidth, kWidth / 2, 0, kWidth, kHeight / 2, kBlue));
    // Those reads brought the two apart; a sharing starts again while the window still waits.
    frame(false);
    EXPECT_TRUE(
        RegionIs(m_kit.Read(m_set.swapChain->GetBackBuffer()), kWidth, kWidth / 2, 0, kWidth, kHeight / 2, kRed));

    // The swap chain follows: a new back buffer in the window, the old one's storage reused by
    // the next target of its size.
    ASSERT_EQ(m_set.swapChain->Resize(kWidth * 2, kHeight * 2), DevResult::Ok) << Backend_GetError();
    // Taken after the resize, so it already includes what the old back buffer left behind. The new
    // texture has the old size, and drawing into it must not raise this number.
    const uint64_t afterResize = m_set.device->GetTargetStorageBytes();
    m_set.device->Destroy(texture);
    texture = m_set.device->CreateTexture2D(desc, nullptr);
    ASSERT_NE(texture, nullptr);
    Target(texture);
    Clear(m_set.context, texture, kGreen);
    m_kit.DrawQuad(-1, -1, 1, 1, 0, kGreen);
    EXPECT_EQ(m_set.device->GetTargetStorageBytes(), afterResize);
    EXPECT_TRUE(RegionIs(m_kit.Read(texture), kWidth, 0, 0, kWidth, kHeight, kGreen));
    m_set.device->Destroy(texture);
    SDLWindow_Resize(m_window, kWidth, kHeight, false);
}

TEST_P(GLDeviceTest, BadDescriptionsAndShadersAreRefusedWithAReason)
{
    struct Case
    {
        DevTextureDesc desc;
    };
    // Each entry has one fault: a zero width, a zero in the third field, an unknown format, and a
    // width of 1048576.
    const DevTextureDesc bad[] = {
        {0, 4, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource},
        {4, 4, 0, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource},
        {4, 4, 1, DevFormat::Unknown, 1, DevUsage::Default, DevBind_ShaderResource},
        {1 << 20, 4, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource},
    };
    for (const DevTextureDesc& desc : bad) {
        // The error text is emptied before each attempt, so the text found afterwards must come
        // from this refusal and not from an earlier one.
        Backend_ClearError();
        EXPECT_EQ(m_set.device->CreateTexture2D(desc, nullptr), nullptr);
        EXPECT_NE(std::string(Backend_GetError()), "");
    }
    EXPECT_EQ(m_set.device->CreateBuffer(DevBufferDesc{0, DevUsage::Default, DevBind_VertexBuffer}, nullptr), nullptr);
    // An immutable buffer can't be written after it is made, so creating one without data is
    // refused.
    EXPECT_EQ(m_set.device->CreateBuffer(DevBufferDesc{16, DevUsage::Immutable, DevBind_VertexBuffer}, nullptr),
              nullptr);

    Backend_ClearError();
    EXPECT_EQ(m_set.device->CreatePixelShader(
                  DevShaderDesc{"#version 330 core\nvoid main() { oops; }\n", nullptr, 0, nullptr, 0, nullptr, 0}),
              nullptr);
    EXPECT_NE(std::string(Backend_GetError()).find("pixel shader does not compile"), std::string::npos)
        << Backend_GetError();

    // A layout without an element for one of the shader's inputs.
    const char* source = "#version 330 core\nin vec3 a;\nin vec4 b;\nvoid main() { gl_Position = vec4(a, b.x); }\n";
    const DevShaderInput inputs[] = {{"POSITION", 0, "a"}, {"TEXCOORD", 1, "b"}};
    CDevShader* vs = m_set.device->CreateVertexShader(DevShaderDesc{source, inputs, 2, nullptr, 0, nullptr, 0});
    ASSERT_NE(vs, nullptr) << Backend_GetError();
    // The error names TEXCOORD1, not POSITION, so the lower-case name was accepted: names match
    // whatever their case. The index has to match too, and TEXCOORD 0 doesn't serve an input that
    // asks for 1.
    const DevInputElement elements[] = {{"position", 0, DevFormat::R32G32B32_Float, 0, 0},
                                        {"TEXCOORD", 0, DevFormat::R32G32_Float, 0, 12}};
    Backend_ClearError();
    EXPECT_EQ(m_set.device->CreateInputLayout(elements, 2, vs), nullptr);
    EXPECT_NE(std::string(Backend_GetError()).find("TEXCOORD1"), std::string::npos) << Backend_GetError();
    m_set.device->Destroy(vs);

    // Maps that do not suit the resource.
    CDevBuffer* plain = m_set.device->CreateBuffer(DevBufferDesc{16, DevUsage::Default, DevBind_VertexBuffer}, nullptr);
    DevMapped mapped{};
    // Mapping with discard is for dynamic buffers, and this one has default usage. The refusal
    // leaves the mapped pointer null.
    EXPECT_FALSE(m_set.context->Map(plain, DevMap::WriteDiscard, &mapped));
    EXPECT_EQ(mapped.data, nullptr);
    m_set.device->Destroy(plain);
}

// Runs the fixture's cases once with false and once with true. The function gives each run a
// readable suffix, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ClipConventions, GLDeviceTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "ClipControl" : "VertexEpilogue";
});

// ---- the recording back-end ----

TEST(RecordingDevice, RecordsCallsAndCreatesOnlyRecords)
{
    DeviceSet set{};
    // The recording back-end is created with a null window; the size given here is that of its
    // swap chain.
    ASSERT_TRUE(Device_Create(DeviceBackend::Recording, nullptr, 64, 32, &set));
    // The recorder is the same object as the set's device, seen as its own type. It belongs to the
    // set and isn't usable after Device_Destroy.
    auto* recorder = dynamic_cast<CRecordingDevice*>(set.device);
    ASSERT_NE(recorder, nullptr);

    CDevBlendState* blend = set.device->CreateBlendState(Dev_DefaultBlendDesc());
    CDevBuffer* buffer = set.device->CreateBuffer(DevBufferDesc{64, DevUsage::Dynamic, DevBind_VertexBuffer}, nullptr);
    ASSERT_NE(blend, nullptr);
    ASSERT_NE(buffer, nullptr);
    // Only the blend state and the buffer count; what the set itself came with, such as the back
    // buffer, doesn't.
    EXPECT_EQ(recorder->GetLiveObjects(), 2);
    const float factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    set.context->SetBlendState(blend, factor, 0xFF);
    set.context->SetViewport(DevViewport{1, 2, 3, 4, 0, 1});
    DevMapped mapped{};
    ASSERT_TRUE(set.context->Map(buffer, DevMap::WriteDiscard, &mapped));
    // The mapped memory is real and as large as the buffer, so all 64 bytes can be written
    // although nothing is ever drawn from them.
    std::memset(mapped.data, 0xAB, 64);
    EXPECT_FALSE(set.context->Map(buffer, DevMap::WriteDiscard, &mapped)) << "mapped twice";
    set.context->Unmap(buffer);
    set.context->Draw(6, 2);

    const std::vector<DevCallRecord>& calls = recorder->GetCalls();
    // Two creations, the blend state, the viewport, two maps, the unmap and the draw make eight.
    // The refused second map is recorded like the first, which puts the draw at index 7.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].call, DevCall::CreateBlendState);
    EXPECT_EQ(calls[2].call, DevCall::SetBlendState);
    EXPECT_EQ(calls[2].object, blend);
    // The blend factors are kept as the record's floats and the sample mask as its first value. A
    // viewport's height is its fourth float, and a draw's vertex count is its first value.
    EXPECT_EQ(calls[2].floats[1], 0.5f);
    EXPECT_EQ(calls[2].values[0], 0xFF);
    EXPECT_EQ(calls[3].call, DevCall::SetViewport);
    EXPECT_EQ(calls[3].floats[3], 4.0f);
    EXPECT_EQ(calls[7].call, DevCall::Draw);
    EXPECT_EQ(calls[7].values[0], 6);
    EXPECT_EQ(recorder->CountCalls(DevCall::Map), 2u);
    EXPECT_STREQ(Dev_CallName(calls[7].call), "Draw");

    // Presentation answers what the test asks for, once; a loss answers removal from then on.
    recorder->FailNextPresent(DevResult::InvalidCall);
    EXPECT_EQ(set.swapChain->Present(1), DevResult::InvalidCall);
    EXPECT_EQ(set.swapChain->Present(1), DevResult::Ok);
    set.device->SimulateLoss();
    EXPECT_EQ(set.swapChain->Present(1), DevResult::DeviceRemoved);
    // Resizing still works after the loss, and the back buffer takes the new size.
    ASSERT_EQ(set.swapChain->Resize(16, 8), DevResult::Ok);
    EXPECT_EQ(set.swapChain->GetBackBuffer()->GetDesc().width, 16);

    // Recording stops before the list is emptied, so the draw that follows must leave it empty.
    recorder->SetRecording(false);
    recorder->ClearCalls();
    set.context->Draw(3, 0);
    EXPECT_TRUE(recorder->GetCalls().empty());

    set.device->Destroy(blend);
    set.device->Destroy(buffer);
    EXPECT_EQ(recorder->GetLiveObjects(), 0);
    Device_Destroy(&set);
    // Destroying the set also clears its device pointer, so a caller can tell from the set that
    // nothing is left.
    EXPECT_EQ(set.device, nullptr);
}

// The recording device checks layouts against the shader's declared inputs, so this kind of
// mistake shows up without a GL context.
TEST(RecordingDevice, InputLayoutsNeedEveryShaderInput)
{
    DeviceSet set{};
    ASSERT_TRUE(Device_Create(DeviceBackend::Recording, nullptr, 4, 4, &set));
    const DevShaderInput inputs[] = {{"POSITION", 0, "a"}, {"COLOR", 0, "b"}};
    CDevShader* vs = set.device->CreateVertexShader(DevShaderDesc{"", inputs, 2, nullptr, 0, nullptr, 0});
    const DevInputElement both[] = {{"POSITION", 0, DevFormat::R32G32_Float, 0, 0},
                                    {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 8}};
    CDevInputLayout* layout = set.device->CreateInputLayout(both, 2, vs);
    EXPECT_NE(layout, nullptr);
    // With a count of 1 only POSITION is offered and the shader's COLOR input has no source.
    // Without a shader, in the next check, there are no inputs to match against.
    EXPECT_EQ(set.device->CreateInputLayout(both, 1, vs), nullptr);
    EXPECT_EQ(set.device->CreateInputLayout(both, 2, nullptr), nullptr);
    set.device->Destroy(layout);
    set.device->Destroy(vs);
    Device_Destroy(&set);
    // A zero width is refused, and the set comes out without a device.
    EXPECT_FALSE(Device_Create(DeviceBackend::Recording, nullptr, 0, 4, &set));
    EXPECT_EQ(set.device, nullptr);
}

} // namespace
