#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/GL/GL_Target.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Window.h"
#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Support/Support_Clock.h"
#include "support/DeviceKit.h"
#include "support/GLScreenFixture.h"
#include "support/OutputCapture.h"

namespace {

// A clock the test moves; the frame wait advances it by what it is asked to wait.
class CManualClock final : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return m_now; }
    void SleepMicroseconds(int64_t microseconds) override { m_now += microseconds; }
    int64_t m_now = 1000000;
};
CManualClock* s_clock = nullptr;
std::vector<int64_t> s_waits;
std::vector<std::string> s_messages;

void RecordWait(int64_t microseconds)
{
    s_waits.push_back(microseconds);
    s_clock->m_now += microseconds;
}

class GRDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Clock_SetSource(&m_clock);
        s_clock = &m_clock;
        s_waits.clear();
        s_messages.clear();
        g_GRHooks = GRHooks{};
        g_GRHooks.frameWait = RecordWait;
        g_GRHooks.showMessage = [](const char* text) { s_messages.emplace_back(text); };
        g_GRFrameInputs = GRFrameInputs{60.0, 1, kGRTiming_VSyncCounting, 0};
        GR_SetRefreshRate(60.0f);
        GR_SetDeviceBackend(DeviceBackend::Recording);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, kGRDisplay_VSync));
    }
    void TearDown() override
    {
        GR_D3D_Shutdown();
        g_GRHooks = GRHooks{};
        Clock_SetSource(nullptr);
        s_clock = nullptr;
    }
    CRecordingDevice* Recorder() { return dynamic_cast<CRecordingDevice*>(g_GRDevice.device); }

    CManualClock m_clock;
};

TEST_F(GRDeviceTest, StartUpMakesTheSwapChainAndScreenTarget)
{
    ASSERT_TRUE(GR_HasDevice());
    int width = 0, height = 0;
    GR_GetSwapChainSize(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    ASSERT_NE(GR_GetScreenTarget(), nullptr);
    EXPECT_EQ(GR_GetScreenTarget()->GetDesc().width, 64);
    EXPECT_EQ(GR_GetScreenDepth()->GetDesc().format, DevFormat::D24_UNorm_S8_UInt);
    EXPECT_TRUE(GR_GetVSync());
    EXPECT_TRUE(GR_ShadersSupported());

    // The back buffer has the screen's size: it is the screen target, and a present copies
    // nothing into it. A new window size keeps it so.
    EXPECT_EQ(GR_GetScreenTarget(), Recorder()->GetBackBuffer());
    Recorder()->ClearCalls();
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(Recorder()->CountCalls(DevCall::CopySubresourceRegion), 0u);
    EXPECT_EQ(Recorder()->CountCalls(DevCall::Present), 1u);

    // The render size is clamped to the drawable limit; the same size again does nothing.
    GR_SetRenderSize(100, 20);
    GR_GetRenderSize(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 20);
    Recorder()->ClearCalls();
    GR_SetRenderSize(64, 20);
    EXPECT_EQ(Recorder()->CountCalls(DevCall::SetViewport), 0u);
    GR_SetRenderSize(32, 16);
    EXPECT_EQ(Recorder()->CountCalls(DevCall::SetViewport), 1u);

    GR_SetPendingWindowSize(48, 32);
    GR_ApplyDisplayMode();
    EXPECT_EQ(GR_GetScreenTarget(), Recorder()->GetBackBuffer());
    EXPECT_EQ(GR_GetScreenTarget()->GetDesc().width, 48);
}

TEST_F(GRDeviceTest, AFlatViewIsOrthographicEvenInPerspective3D)
{
    // The 2D view as the plain view builds it.
    GR_Set3DMode(false);
    GR_SetView(10, 20, 64, 32, 30);
    float view2D[16], projection2D[16];
    ASSERT_TRUE(GR_GetMatrix(GRMatrix_View, view2D));
    ASSERT_TRUE(GR_GetMatrix(GRMatrix_Projection, projection2D));

    GR_Set3DMode(true);
    GR_SetPerspective(true);
    GR_SetView2D(10, 20, 64, 32, 30);
    float view[16], projection[16];
    ASSERT_TRUE(GR_GetMatrix(GRMatrix_View, view));
    ASSERT_TRUE(GR_GetMatrix(GRMatrix_Projection, projection));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(view[i], view2D[i]) << i;
        EXPECT_EQ(projection[i], projection2D[i]) << i;
    }
    EXPECT_TRUE(GR_GetViewState().orthographic);
    EXPECT_TRUE(GR_GetViewState().plain2D);
    EXPECT_EQ(GR_GetViewState().zNear, 1.0f);
    EXPECT_EQ(GR_GetViewState().zFar, 32000.0f);
    // A perspective view is no flat one.
    GR_SetView(10, 20, 64, 32, 30);
    EXPECT_FALSE(GR_GetViewState().orthographic);
    EXPECT_FALSE(GR_GetViewState().plain2D);
    GR_SetPerspective(false);
    GR_Set3DMode(false);
}

TEST_F(GRDeviceTest, MultisamplingTakesOnlySupportedPowersOfTwo)
{
    ASSERT_EQ(GR_GetSupportedMultisampling(), 2u | 4u | 8u); // the recording device's
    const struct
    {
        int level;
        int expected;
    } cases[] = {{2, 2}, {4, 4}, {8, 8}, {16, 0}, {0, 0}, {6, 0}, {3, 0}, {12, 0}, {-8, 0}, {1, 0}};
    for (const auto& c : cases) {
        GR_SetMultisampling(c.level);
        EXPECT_EQ(GR_GetMultisampling(), c.expected) << c.level;
    }
}

TEST_F(GRDeviceTest, APresentThatLosesTheDeviceRecoversEverything)
{
    COutputCapture capture(STDOUT_FILENO);
    CRecordingDevice* old = Recorder();
    Surface_Init();
    const int surface = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_Exists(surface));
    ASSERT_TRUE(Start_Frame());
    EXPECT_TRUE(GR_GetFrameStats().frameBegun);
    old->SimulateLoss();
    ASSERT_TRUE(End_Frame(true));
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("Win32 function failed: HRESULT: 0x887a0005"), std::string::npos) << out;
    EXPECT_NE(out.find("Call: g_SwapChain->Present at line"), std::string::npos) << out;
    EXPECT_NE(out.find("in file /GR_Device.cpp"), std::string::npos) << out;
    EXPECT_NE(out.find("Device lost - reason: 0x887a0005"), std::string::npos) << out;
    EXPECT_TRUE(s_messages.empty()) << "a removal is reported on the console only";

    // A new device with its resources, and failures are reported again.
    ASSERT_TRUE(GR_HasDevice());
    EXPECT_FALSE(g_GRDevice.device->IsLost());
    EXPECT_FALSE(GR_IsDeviceLost());
    EXPECT_NE(GR_GetScreenTarget(), nullptr);
    EXPECT_EQ(g_StateManager.dirty, ~0u);
    EXPECT_FALSE(Surface_Exists(surface)) << "surfaces go with the lost device";
    GR_CheckResult(DevResult::Failed, "call", "dir\\file.cpp", 7);
    ASSERT_EQ(s_messages.size(), 1u);
    EXPECT_EQ(s_messages[0], "Win32 function failed: HRESULT: 0x80004005\n\nCall: call at line 7 in file \\file.cpp");

    // The next frame presents normally.
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(Recorder()->CountCalls(DevCall::Present), 1u);
}

TEST_F(GRDeviceTest, FailuresAfterALossStaySilentUntilTheDeviceIsMadeAgain)
{
    GR_CheckResult(DevResult::DeviceRemoved, "x", "f.cpp", 1);
    EXPECT_TRUE(GR_IsDeviceLost());
    GR_CheckResult(DevResult::Failed, "y", "f.cpp", 2);
    EXPECT_TRUE(s_messages.empty());
    GR_RecoverDevice();
    EXPECT_FALSE(GR_IsDeviceLost());
    GR_CheckResult(DevResult::Failed, "z", "f.cpp", 3);
    EXPECT_EQ(s_messages.size(), 1u);
    GR_CheckResult(DevResult::Ok, "ok", "f.cpp", 4);
    EXPECT_EQ(s_messages.size(), 1u);
}

TEST_F(GRDeviceTest, WithoutAVerticalBlankTheFrameSleepsAndFallsBackToSleepBasedTiming)
{
    COutputCapture capture(STDOUT_FILENO);
    // First frame: sleeps until 1.5 ms before the target time; the swap chain cannot wait for
    // the vertical blank, so timing falls back, and this present still syncs.
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
    ASSERT_EQ(s_waits.size(), 1u);
    EXPECT_EQ(s_waits[0], 16666 - 1500);
    EXPECT_TRUE(GR_GetFrameStats().vsyncTimingFailed);
    EXPECT_EQ(GR_GetFrameStats().lastSyncInterval, 1);
    EXPECT_EQ(GR_GetFrameStats().pacingMicroseconds, 16666 - 1500);
    EXPECT_NE(capture.Finish().find(
                  "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n"),
              std::string::npos);

    // From then on: no pacing here, the sync interval from the vertical-sync flag.
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(s_waits.size(), 1u);
    EXPECT_EQ(GR_GetFrameStats().lastSyncInterval, 1);
    GR_SetVSync(false);
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(GR_GetFrameStats().lastSyncInterval, 0);

    // A display mode change gives vertical-sync timing another chance.
    GR_ApplyDisplayMode();
    EXPECT_FALSE(GR_GetFrameStats().vsyncTimingFailed);
}

TEST_F(GRDeviceTest, PacingSkipsLateFramesAndFramesWithoutABlankCount)
{
    GR_WaitForVBlank(); // sets the last pacing time
    s_waits.clear();
    m_clock.m_now += 20000; // later than one 60 Hz frame
    EXPECT_TRUE(GR_WaitForVBlank());
    EXPECT_TRUE(s_waits.empty());

    g_GRFrameInputs.vblankCount = 0;
    m_clock.m_now += 1000;
    EXPECT_TRUE(GR_WaitForVBlank());
    g_GRFrameInputs.targetFps = 0; // no rate: nothing to pace to
    g_GRFrameInputs.vblankCount = 1;
    EXPECT_TRUE(GR_WaitForVBlank());
    EXPECT_TRUE(s_waits.empty());

    // A display reset this frame: no wait, and nothing presented.
    g_GRFrameInputs.targetFps = 60;
    g_GRFrameInputs.displayResetCountdown = 1;
    EXPECT_FALSE(GR_WaitForVBlank());
    Recorder()->ClearCalls();
    End_Frame(true);
    EXPECT_EQ(Recorder()->CountCalls(DevCall::Present), 0u);

    // Without presenting, the frame is still paced.
    g_GRFrameInputs.displayResetCountdown = 0;
    m_clock.m_now += 1000;
    End_Frame(false);
    ASSERT_EQ(s_waits.size(), 1u);
    EXPECT_EQ(s_waits[0], 16666 - 1500 - 1000);
    EXPECT_EQ(Recorder()->CountCalls(DevCall::Present), 0u);
    EXPECT_EQ(GR_GetFrameStats().presentingMicroseconds, 0);
}

TEST_F(GRDeviceTest, TenLongWaitsInTheLastSixtySwitchToSleepBasedTiming)
{
    COutputCapture capture(STDOUT_FILENO);
    const int64_t longWait = 20000, shortWait = 15000; // 1.1 periods at 60 Hz is 18333
    for (int i = 0; i < 9; ++i)
        GR_RecordVBlankWait(longWait);
    EXPECT_FALSE(GR_GetFrameStats().vsyncTimingFailed);
    // Sixty short waits push the long ones out of the history.
    for (int i = 0; i < 60; ++i)
        GR_RecordVBlankWait(shortWait);
    for (int i = 0; i < 9; ++i)
        GR_RecordVBlankWait(longWait);
    EXPECT_FALSE(GR_GetFrameStats().vsyncTimingFailed);
    GR_RecordVBlankWait(longWait);
    EXPECT_TRUE(GR_GetFrameStats().vsyncTimingFailed);
    EXPECT_NE(capture.Finish().find("Vsync wait times out of bounds - reverting to sleep based timing\n"),
              std::string::npos);
}

int CountTextures()
{
    int count = 0;
    for (GRTexture* t = GR_GetTextureList(); t != nullptr; t = t->next)
        ++count;
    return count;
}

int s_vertexBufferFrees = 0;

// Start-up makes the 1 x 1 white texture entry, shutdown frees it with the surfaces and the script
// vertex buffers, and the whole cycle runs twice in one process with nothing left behind.
TEST(GRDeviceStartUpTest, StartUpAndShutdownTwiceInOneProcess)
{
    COutputCapture capture(STDOUT_FILENO);
    g_GRHooks = GRHooks{};
    g_GRHooks.freeVertexBuffers = [] { ++s_vertexBufferFrees; };
    g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
    GR_SetDeviceBackend(DeviceBackend::Recording);
    s_vertexBufferFrees = 0;
    const int texturesBefore = CountTextures();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(GR_GetWhiteTextureEntry(), -1);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
        ASSERT_TRUE(GR_HasDevice());
        const int id = GR_GetWhiteTextureEntry();
        ASSERT_TRUE(Texture_Exists(id));
        EXPECT_EQ(Texture_FindEntry(id)->width, 1);
        EXPECT_EQ(Texture_FindEntry(id)->height, 1);
        const GRTexture* texture = Texture_GetGPUTexture(id);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width, 1);
        EXPECT_EQ(texture->height, 1);
        Surface_Init();
        ASSERT_TRUE(Surface_Exists(Surface_Create(8, 8, -1)));
        ASSERT_TRUE(Start_Frame());
        GR_Clear(0xFF00FF00u, 1.0f, 0, 3);
        ASSERT_TRUE(End_Frame(true));

        GR_D3D_Shutdown();
        EXPECT_FALSE(GR_HasDevice());
        EXPECT_FALSE(Texture_Exists(id));
        EXPECT_EQ(GR_GetWhiteTextureEntry(), -1);
        EXPECT_EQ(Surface_GetStackDepth(), 0);
        EXPECT_EQ(s_vertexBufferFrees, round);
        // The white texture the stages fall back on is the renderer's own and stays.
        EXPECT_LE(CountTextures(), texturesBefore + 1);
    }
    Texture_FreeAll();
    g_GRHooks = GRHooks{};
}

// A texture table freed under the white entry (game end) and refilled: shutdown leaves the new
// owner of the slot alone.
TEST(GRDeviceStartUpTest, ShutdownAfterTheTableWasFreedLeavesTheNewEntriesAlone)
{
    COutputCapture capture(STDOUT_FILENO);
    g_GRHooks = GRHooks{};
    GR_SetDeviceBackend(DeviceBackend::Recording);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
    const int white = GR_GetWhiteTextureEntry();
    ASSERT_GE(white, 0);
    Texture_FreeAll();
    EXPECT_EQ(GR_GetWhiteTextureEntry(), -1);
    const uint32_t red = 0xFF0000FFu;
    const int other = Texture_CreateFromPixels(1, 1, &red, sizeof red);
    ASSERT_EQ(other, white) << "the freed slot is taken again";
    GR_D3D_Shutdown();
    EXPECT_TRUE(Texture_Exists(other));
    Texture_FreeAll();
}

TEST_F(GRDeviceTest, ClearsCoverTheTargetOrOnlyTheViewport)
{
    CRecordingDevice* recorder = Recorder();
    ASSERT_TRUE(Start_Frame());
    recorder->ClearCalls();
    GR_Clear(0x80FF0000, 1.0f, 0, 3); // blue, half alpha
    ASSERT_EQ(recorder->CountCalls(DevCall::ClearRenderTarget), 1u);
    EXPECT_EQ(recorder->CountCalls(DevCall::ClearDepthStencil), 1u);
    EXPECT_EQ(recorder->CountCalls(DevCall::Draw), 0u);
    const DevCallRecord& clear = recorder->GetCalls()[0];
    EXPECT_EQ(clear.object, GR_GetScreenTarget());
    EXPECT_EQ(clear.floats[2], 1.0f);
    EXPECT_NEAR(clear.floats[3], 128 / 255.0f, 1e-6);
    EXPECT_EQ(GR_GetFrameStats().lastClearColour, 0x80FF0000u);

    recorder->ClearCalls();
    GR_Clear(0, 1.0f, 0, 0);
    GR_Clear(0, 1.0f, 0, 4);
    EXPECT_TRUE(recorder->GetCalls().empty());

    // A viewport smaller than the target: a quad instead.
    GR_SetViewport(8, 4, 16, 8);
    recorder->ClearCalls();
    GR_Clear(0xFF0000FF, 1.0f, 0, 1);
    EXPECT_EQ(recorder->CountCalls(DevCall::ClearRenderTarget), 0u);
    EXPECT_EQ(recorder->CountCalls(DevCall::Draw), 1u);
    EXPECT_EQ(g_StateManager.dirty & 0x3FFEu, 0x3FFEu) << "the state objects are bound again at the next draw";
}

// ---- on the OpenGL device, pixels read back ----

class GRDeviceGLTest : public GLWindowTest<32, 16>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        g_Version2Runtime = false;
    }
    // One batch flush's worth: the cache applies, the state manager binds, the kit draws.
    void DrawQuad(float x0, float y0, float x1, float y1, float z, KitPixel colour)
    {
        g_GPUState.Apply();
        StateManager_Flush(true);
        m_kit.Bind();
        m_kit.DrawQuad(x0, y0, x1, y1, z, colour);
    }
};

TEST_F(GRDeviceGLTest, APartialViewportClearLeavesTheOutsideUntouched)
{
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFFFF0000, 1.0f, 0, 3); // blue everywhere
    GR_SetViewport(4, 2, 8, 6);
    GR_Clear(0xFF0000FF, 1.0f, 0, 1); // red inside the viewport only
    GR_SetViewport(0, 0, kWidth, kHeight);
    const std::vector<KitPixel> pixels = m_kit.Read(GR_GetScreenTarget());
    const KitPixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_TRUE(RegionIs(pixels, 4, 2, 12, 8, red));
    EXPECT_TRUE(RegionIs(pixels, 0, 0, kWidth, 2, blue));
    EXPECT_TRUE(RegionIs(pixels, 0, 8, kWidth, kHeight, blue));
    EXPECT_TRUE(RegionIs(pixels, 0, 0, 4, kHeight, blue));
    EXPECT_TRUE(RegionIs(pixels, 12, 0, kWidth, kHeight, blue));

    // The frame reaches the window upright.
    ASSERT_TRUE(End_Frame(true));
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(GLTarget_ReadPixels(GLTarget_Window(kWidth, kHeight), GLTargetRect{0, 0, kWidth, kHeight}, bytes.data(),
                                    bytes.size()));
    std::vector<KitPixel> window(size_t(kWidth) * kHeight);
    std::memcpy(window.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(RegionIs(window, 4, 2, 12, 8, red));
    EXPECT_TRUE(RegionIs(window, 0, 8, kWidth, kHeight, blue));
}

TEST_F(GRDeviceGLTest, BlendAlphaTestAndDepthStatesGiveTheMatchingPixels)
{
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFFFF0000, 1.0f, 0, 3);
    const KitPixel blue{0, 0, 255, 255};

    // Blending on (the default) with the normal mode: half red over blue.
    GR_SetBlendMode(bm_normal);
    DrawQuad(-1, 0, 0, 1, 0, KitPixel{255, 0, 0, 128}); // top-left quarter
    // Additive.
    GR_SetBlendMode(bm_add);
    DrawQuad(0, 0, 1, 1, 0, KitPixel{255, 0, 0, 128}); // top-right quarter
    GR_SetBlendMode(bm_normal);
    // Alpha test: alpha 100 is not above the reference 128, alpha 200 is.
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 0);
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 1);
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 128);
    DrawQuad(-1, -1, -0.5f, 0, 0, KitPixel{0, 255, 0, 100});
    DrawQuad(-0.5f, -1, 0, 0, 0, KitPixel{0, 255, 0, 200});
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 0);
    // Depth: the test turns writes on with it; nearer wins, farther is hidden.
    g_GPUState.SetRenderState(eGPURS_ZEnable, 1);
    DrawQuad(0, -1, 0.5f, 0, 0.5f, KitPixel{255, 255, 0, 255});
    DrawQuad(0, -1, 1, 0, 0.7f, KitPixel{0, 255, 255, 255});
    g_GPUState.SetRenderState(eGPURS_ZEnable, 0);

    const std::vector<KitPixel> pixels = m_kit.Read(GR_GetScreenTarget());
    EXPECT_TRUE(RegionIs(pixels, 0, 0, 16, 8, KitPixel{128, 0, 127, 191}));
    EXPECT_TRUE(RegionIs(pixels, 16, 0, 32, 8, KitPixel{128, 0, 255, 255}));
    EXPECT_TRUE(RegionIs(pixels, 0, 8, 8, 16, blue));
    EXPECT_TRUE(RegionIs(pixels, 8, 8, 16, 16, KitPixel{0, 255, 0, 200}));
    EXPECT_TRUE(RegionIs(pixels, 16, 8, 24, 16, KitPixel{255, 255, 0, 255}));
    EXPECT_TRUE(RegionIs(pixels, 24, 8, 32, 16, KitPixel{0, 255, 255, 255}));

    // The state stack brings the colour-write mask back.
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, 0);
    DrawQuad(-1, -1, 1, 1, 0, KitPixel{9, 9, 9, 255});
    g_GPUState.Pop();
    DrawQuad(-1, -1, -0.5f, 0, 0, KitPixel{1, 2, 3, 255});
    const std::vector<KitPixel> after = m_kit.Read(GR_GetScreenTarget());
    EXPECT_TRUE(RegionIs(after, 0, 0, 16, 8, KitPixel{128, 0, 127, 191})) << "masked draw wrote";
    EXPECT_TRUE(RegionIs(after, 0, 8, 8, 16, KitPixel{1, 2, 3, 255}));
    End_Frame(false);
}

TEST_F(GRDeviceGLTest, ALostDeviceIsRebuiltAndTheNextFrameShows)
{
    m_kit.Release();
    g_GRDevice.device->SimulateLoss();
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true)); // removal found at presentation: recovered
    ASSERT_TRUE(GR_HasDevice());
    EXPECT_FALSE(g_GRDevice.device->IsLost());
    ASSERT_TRUE(m_kit.Init(g_GRDevice.device, g_GRDevice.context)) << Backend_GetError();
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFF00FF00, 1.0f, 0, 3);
    ASSERT_TRUE(End_Frame(true));
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(GLTarget_ReadPixels(GLTarget_Window(kWidth, kHeight), GLTargetRect{0, 0, kWidth, kHeight}, bytes.data(),
                                    bytes.size()));
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
}

TEST_F(GRDeviceGLTest, APendingWindowSizeResizesTheSwapChainAndScreenTarget)
{
    GR_SetPendingWindowSize(24, 12);
    GR_ApplyDisplayMode();
    int width = 0, height = 0;
    GR_GetSwapChainSize(&width, &height);
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 12);
    EXPECT_EQ(GR_GetDrawableWidth(), 24);
    ASSERT_NE(GR_GetScreenTarget(), nullptr);
    EXPECT_EQ(GR_GetScreenTarget()->GetDesc().width, 24);
    SDLWindow_GetDrawableSize(m_window, &width, &height);
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 12);
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFF0000FF, 1.0f, 0, 3);
    ASSERT_TRUE(End_Frame(true));
    std::vector<uint8_t> bytes(size_t(24) * 12 * 4);
    ASSERT_TRUE(GLTarget_ReadPixels(GLTarget_Window(24, 12), GLTargetRect{0, 0, 24, 12}, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[bytes.size() - 4], 255);
    EXPECT_GE(Display_GetModeCount(), 0);
    EXPECT_FALSE(Display_TestMode(123457, 3, 0, 0));
}

} // namespace

// A quad through the batch, with the view over the whole target, lands where the room says, the
// room's top row on the target's top row; two quads of one texture make one draw of 12 vertices.
TEST_F(GRDeviceGLTest, BatchedQuadsLandOnTheirPixelsTopRowFirst)
{
    ASSERT_TRUE(Start_Frame());
    GR_Clear(0xFF000000, 1.0f, 0, 3);
    GR_SetView(0, 0, float(kWidth), float(kHeight), 0);
    struct V
    {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    auto quad = [](float l, float t, float r, float b, uint32_t colour) {
        auto* v = static_cast<V*>(GR_AllocVerts(pr_trianglelist, nullptr, 24, 6));
        ASSERT_NE(v, nullptr);
        v[0] = V{0, 0, colour, l, t, 0};
        v[1] = V{1, 0, colour, r, t, 0};
        v[2] = V{1, 1, colour, r, b, 0};
        v[3] = v[2];
        v[4] = V{0, 1, colour, l, b, 0};
        v[5] = v[0];
    };
    GR_ResetFrameStats();
    quad(0, 0, 8, 4, 0xFF0000FFu);    // red, top-left
    quad(16, 8, 32, 16, 0xFF00FF00u); // green, bottom-right
    GR_FlushBatch();
    EXPECT_EQ(GR_GetBatchStats().drawCalls, 1u);
    EXPECT_EQ(GR_GetBatchStats().frameVertices, 12u);
    const std::vector<KitPixel> pixels = m_kit.Read(GR_GetScreenTarget());
    EXPECT_TRUE(RegionIs(pixels, 0, 0, 8, 4, KitPixel{255, 0, 0, 255}));
    EXPECT_TRUE(RegionIs(pixels, 16, 8, 32, 16, KitPixel{0, 255, 0, 255}));
    EXPECT_TRUE(RegionIs(pixels, 8, 0, 16, 8, KitPixel{0, 0, 0, 255}));
    ASSERT_TRUE(End_Frame(false));
}
