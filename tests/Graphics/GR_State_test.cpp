/*
 * Drives the render-state cache, the shadow behind it and the state manager, and checks which
 * device calls and object descriptions come out. A request goes into g_GPUState, Apply passes real
 * changes to the shadow and the manager's dirty bits, and StateManager_Flush turns those bits into
 * device objects and bindings. Results are therefore read at three depths: the cache's getters,
 * g_StateShadow with g_StateManager.dirty, and the recorder's call list. This state is global, so
 * the fixture starts its tests from flushed defaults with an empty call list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Backend/Device/Device.h"
#include "Backend/Null/Null_Device.h"
#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "support/OutputCapture.h"

namespace {

// The cache, the shadow and the state manager over the recording device.
class GPUStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The backend has to be chosen before GR_D3D_Init, which creates the device; the cast
        // below fails if another kind was made.
        GR_SetDeviceBackend(DeviceBackend::Recording);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
        m_recorder = dynamic_cast<CRecordingDevice*>(g_GRDevice.device);
        ASSERT_NE(m_recorder, nullptr);
        g_Version2Runtime = false;
        g_GPUState.SetDefaults();
        g_GPUState.Apply();
        // Samplers are built just for stages with a texture, so unbinding all eight keeps sampler
        // calls out of tests that bind none.
        for (int stage = 0; stage < 8; ++stage)
            GR_SetStageTextureBound(stage, false);
        // Flushing the defaults first and clearing the list afterwards means a test counts the
        // calls it caused itself.
        StateManager_Flush(true);
        m_recorder->ClearCalls();
    }
    void TearDown() override
    {
        g_Version2Runtime = false;
        // The stack is global and outlives a test that failed between Push and Pop, so it is
        // emptied here for the next one.
        while (g_GPUState.GetStackDepth() > 0)
            g_GPUState.Pop();
        GR_D3D_Shutdown();
    }
    // One batch flush: the cache applies, the state manager sends.
    void Flush(bool builtIn = true)
    {
        // The order matters: the manager sees a request once Apply has moved it into the shadow
        // and set dirty bits.
        g_GPUState.Apply();
        StateManager_Flush(builtIn);
    }
    size_t Creates() const
    {
        // UpdateSubresource counts too, because constants written into an existing buffer would
        // not show up as a CreateBuffer.
        return m_recorder->CountCalls(DevCall::CreateBlendState) +
               m_recorder->CountCalls(DevCall::CreateDepthStencilState) +
               m_recorder->CountCalls(DevCall::CreateRasterizerState) +
               m_recorder->CountCalls(DevCall::CreateSamplerState) + m_recorder->CountCalls(DevCall::CreateBuffer) +
               m_recorder->CountCalls(DevCall::UpdateSubresource);
    }

    // Borrowed from g_GRDevice, which owns the device; usable from SetUp until GR_D3D_Shutdown.
    CRecordingDevice* m_recorder = nullptr;
};

TEST_F(GPUStateTest, OnlyRealChangesBecomeDirty)
{
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    // The current value: nothing.
    g_GPUState.SetRenderState(eGPURS_SrcBlend, 5);
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    // A change and its undo: nothing left.
    g_GPUState.SetRenderState(eGPURS_SrcBlend, 2);
    // A render state's number is also its bit position in the dirty mask.
    EXPECT_EQ(g_GPUState.GetRenderDirty(), uint64_t{1} << eGPURS_SrcBlend);
    // The comparison is with the last applied value, 5, and not with the last request, 2. That is
    // why going back clears the bit.
    g_GPUState.SetRenderState(eGPURS_SrcBlend, 5);
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    // Sampler states summarise as bit 0.
    g_GPUState.SetSamplerState(7, eGPUSS_MaxAnisotropy, 4);
    // Bit 0 is free for this because render states count from 1, as the offsets into the
    // WriteRenderStates block show.
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 1u);
    g_GPUState.SetSamplerState(7, eGPUSS_MaxAnisotropy, 16);
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    // Out of range: ignored, and read as 0.
    g_GPUState.SetRenderState(36, 1);
    // Valid numbers end at 35 for render states, 7 for stages and 9 for sampler states, so 36, 8
    // and 10 are the first ones past each end.
    g_GPUState.SetRenderState(-1, 1);
    g_GPUState.SetSamplerState(8, 0, 1);
    g_GPUState.SetSamplerState(0, 10, 1);
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    EXPECT_EQ(g_GPUState.GetRenderState(36), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(8, 0), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(0, 10), 0);
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_StencilMask), int32_t(0xFFFFFFFF));
    // Float states are kept as their bit pattern in an int32_t and must be converted back before
    // comparing.
    EXPECT_EQ(GPUState_BitsFloat(g_GPUState.GetSamplerState(3, eGPUSS_MaxLod)), 16.0f);
}

TEST_F(GPUStateTest, TheStateManagerSendsOnlyWhatChanged)
{
    // Requests of current values, and changes undone before the flush, reach nothing.
    g_GPUState.SetRenderState(eGPURS_CullMode, 0);
    // The applied depth function is 4, so 7 followed by 4 cancels out within one batch.
    g_GPUState.SetRenderState(eGPURS_ZFunc, 7);
    g_GPUState.SetRenderState(eGPURS_ZFunc, 4);
    GR_SetBlendMode(bm_normal);
    Flush();
    EXPECT_EQ(m_recorder->GetCalls().size(), 0u);

    // One blend change: one blend object made and bound, nothing else.
    GR_SetBlendMode(bm_add);
    Flush();
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateBlendState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::SetBlendState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::Destroy), 1u); // the old blend object
    EXPECT_EQ(Creates(), 1u);
    // The three calls are the create, the bind and the destroy counted above, so no constant
    // buffer or other state object was touched.
    EXPECT_EQ(m_recorder->GetCalls().size(), 3u);
    EXPECT_EQ(g_StateManager.blend->GetDesc().destBlend, DevBlend::One);

    // Asking again for the same mode sends nothing.
    m_recorder->ClearCalls();
    GR_SetBlendMode(bm_add);
    Flush();
    EXPECT_EQ(m_recorder->GetCalls().size(), 0u);

    // Depth test and cull: the depth-stencil and rasterizer objects only.
    g_GPUState.SetRenderState(eGPURS_ZEnable, 1);
    // Depth test and culling belong to different device objects, so two changed states cost two
    // creates, while the blend object stays as it is.
    g_GPUState.SetRenderState(eGPURS_CullMode, 2);
    Flush();
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateDepthStencilState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateRasterizerState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateBlendState), 0u);
    EXPECT_EQ(g_StateManager.rasterizer->GetDesc().cull, DevCull::Back);
    EXPECT_TRUE(g_StateManager.depthStencil->GetDesc().depthEnable);
    EXPECT_EQ(g_StateManager.dirty, 0u);
}

TEST_F(GPUStateTest, PushAndPopRestoreRequestedStates)
{
    // Nothing is applied before the first Push, so this 10 exists just as a request. Getting it
    // back shows that the stack saves requested values and not applied ones.
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 10);
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 20);
    // Sampler states travel in the same stack entry as render states; the second Pop brings this
    // one back to its default of 1.
    g_GPUState.SetSamplerState(2, eGPUSS_AddressU, 0);
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 30);
    g_GPUState.SetRenderState(eGPURS_Lighting, 1);
    EXPECT_EQ(g_GPUState.GetStackDepth(), 2);

    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_AlphaRef), 20);
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_Lighting), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(2, eGPUSS_AddressU), 0);
    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_AlphaRef), 10);
    EXPECT_EQ(g_GPUState.GetSamplerState(2, eGPUSS_AddressU), 1);
    EXPECT_EQ(g_GPUState.GetStackDepth(), 0);

    // A pop only re-requests: with the flushed values back nothing is dirty or sent.
    Flush();
    m_recorder->ClearCalls();
    g_GPUState.Push();
    // The applied value is 15. Requesting 1 sets the dirty bit, and the Pop requests 15 again,
    // which clears it before any flush.
    g_GPUState.SetRenderState(eGPURS_ColourWriteEnable, 1);
    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    Flush();
    EXPECT_EQ(m_recorder->GetCalls().size(), 0u);
}

TEST_F(GPUStateTest, StackOverflowAndUnderflowAreReportedAndSurvived)
{
    COutputCapture capture(STDOUT_FILENO);
    // 31 pushes fit; the 32nd overwrites the last entry.
    for (int i = 0; i < 32; ++i) {
        // The loop index marks each entry, so the value read after a Pop tells which entry was
        // restored.
        g_GPUState.SetRenderState(eGPURS_AlphaRef, i);
        g_GPUState.Push();
    }
    EXPECT_EQ(g_GPUState.GetStackDepth(), 31);
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 99);
    // The depth stopped at 31, so this Pop goes to 30 and restores the entry of the 31st push,
    // value 30. The 31 saved by the 32nd push never comes back.
    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_AlphaRef), 30);
    for (int i = 0; i < 30; ++i)
        g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_AlphaRef), 0);
    // Below the bottom: the bottom entry again.
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 77);
    // The depth is already 0 here, but the first push filled the bottom entry with 0, so that
    // replaces the 77.
    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_AlphaRef), 0);
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("GPU state stack has run out of space\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos) << out;
}

TEST(GPUStateStack, PopWithNothingEverPushedKeepsTheState)
{
    // A fresh cache: the bottom entry holds no state, and restoring it would zero every state
    // (colour writes off, zero blend factors).
    static CGPUState fresh;
    // A cache of its own is needed, since pushes in other tests may have filled the global one's
    // bottom entry.
    fresh.SetDefaults();
    COutputCapture capture(STDOUT_FILENO);
    fresh.Pop();
    EXPECT_NE(capture.Finish().find("Attempting to drop below bottom"), std::string::npos);
    EXPECT_EQ(fresh.GetRenderState(eGPURS_ColourWriteEnable), 15);
    EXPECT_EQ(fresh.GetRenderState(eGPURS_SrcBlend), 5);
    EXPECT_EQ(fresh.GetStackDepth(), 0);
}

TEST_F(GPUStateTest, DepthWritesFollowTheDepthTestOnlyInOlderGames)
{
    for (bool version2 : {false, true}) {
        SCOPED_TRACE(version2);
        g_Version2Runtime = version2;
        g_GPUState.SetRenderState(eGPURS_ZWriteEnable, 0);
        // Applying the write flag separately leaves the depth test as the sole change in the next
        // Apply, so any change in depthWrite comes from it.
        g_GPUState.Apply();
        g_GPUState.SetRenderState(eGPURS_ZEnable, 1);
        g_GPUState.Apply();
        EXPECT_TRUE(g_StateShadow.depthEnable);
        // Writes were requested off. With the flag false, enabling the test turns them on anyway;
        // with it true, they stay off.
        EXPECT_EQ(g_StateShadow.depthWrite, !version2);
        EXPECT_TRUE(g_ShadowDepthEnable);
        // Puts both states back for the second pass. If ZEnable stayed 1, requesting 1 again would
        // be no change and would not reach the shadow.
        g_GPUState.SetRenderState(eGPURS_ZEnable, 0);
        g_GPUState.SetRenderState(eGPURS_ZWriteEnable, 1);
        g_GPUState.Apply();
    }
}

TEST_F(GPUStateTest, BlendModesAndTheirDeviceFactors)
{
    // The cache holds src and dest for both colour and alpha. The device's alpha factors are
    // listed separately because a colour factor is replaced by its alpha counterpart there.
    struct Case
    {
        int mode;
        int32_t src, dest;
        DevBlend deviceSrcAlpha, deviceDestAlpha;
    };
    // Mode 42 matches no blend mode and gets the same factors as bm_normal.
    const Case cases[] = {
        {bm_normal, 5, 6, DevBlend::SrcAlpha, DevBlend::InvSrcAlpha},
        {bm_add, 5, 2, DevBlend::SrcAlpha, DevBlend::One},
        {bm_max, 5, 4, DevBlend::SrcAlpha, DevBlend::InvSrcAlpha}, // inverse source colour in the alpha slot
        {bm_subtract, 1, 4, DevBlend::Zero, DevBlend::InvSrcAlpha},
        {42, 5, 6, DevBlend::SrcAlpha, DevBlend::InvSrcAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        GR_SetBlendMode(c.mode);
        EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_SrcBlend), c.src);
        EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_DestBlend), c.dest);
        EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_SrcBlendAlpha), c.src);
        EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_DestBlendAlpha), c.dest);
        Flush();
        const DevBlendDesc desc = g_StateManager.blend->GetDesc();
        // Colour factors keep their number on the way to the device, so a cast is enough to
        // compare them.
        EXPECT_EQ(int(desc.srcBlend), c.src);
        EXPECT_EQ(int(desc.destBlend), c.dest);
        EXPECT_EQ(desc.srcBlendAlpha, c.deviceSrcAlpha);
        EXPECT_EQ(desc.destBlendAlpha, c.deviceDestAlpha);
    }
    // Factors without a device meaning become zero.
    g_GPUState.SetRenderState(eGPURS_SrcBlend, 12);
    g_GPUState.SetRenderState(eGPURS_DestBlend, 13);
    // 9 is a colour factor as well, so in the alpha slot it comes out as DestAlpha.
    g_GPUState.SetRenderState(eGPURS_SrcBlendAlpha, 9);
    g_GPUState.SetRenderState(eGPURS_DestBlendAlpha, 0);
    Flush();
    EXPECT_EQ(g_StateManager.blend->GetDesc().srcBlend, DevBlend::Zero);
    EXPECT_EQ(g_StateManager.blend->GetDesc().destBlend, DevBlend::Zero);
    EXPECT_EQ(g_StateManager.blend->GetDesc().srcBlendAlpha, DevBlend::DestAlpha);
    EXPECT_EQ(g_StateManager.blend->GetDesc().destBlendAlpha, DevBlend::Zero);
}

TEST_F(GPUStateTest, SamplersAreMadeOnlyForStagesWithATexture)
{
    g_GPUState.SetSamplerState(1, eGPUSS_AddressU, 0);
    g_GPUState.SetSamplerState(3, eGPUSS_MipFilter, 2);
    Flush();
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateSamplerState), 0u);
    EXPECT_EQ(g_StateShadow.samplers[1].addressU, 0); // stored, waiting for a texture

    GR_SetStageTextureBound(3, true);
    Flush();
    // No sampler state changed since the last flush, so binding the texture alone triggers the
    // build. Stage 1 still has no texture and adds no create.
    ASSERT_EQ(m_recorder->CountCalls(DevCall::CreateSamplerState), 1u);
    // Mip filter 2 was the one setting changed on this stage, and it makes the whole filter
    // anisotropic; stage 1 below keeps the default filters and gets plain linear.
    EXPECT_EQ(g_StateManager.samplers[3]->GetDesc().filter, uint32_t(DevFilter_Anisotropic));
    EXPECT_EQ(m_recorder->CountCalls(DevCall::SetSamplers), 1u);
    const DevCallRecord* bind = nullptr;
    // Keeps the last match. The pointer refers into the recorder's list, so it is read before
    // another flush adds calls.
    for (const DevCallRecord& r : m_recorder->GetCalls())
        if (r.call == DevCall::SetSamplers)
            bind = &r;
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->slot, 0u);
    EXPECT_EQ(bind->count, 4u); // stage 0 up to the last one rebuilt

    GR_SetStageTextureBound(1, true);
    Flush();
    ASSERT_NE(g_StateManager.samplers[1], nullptr);
    // The address mode requested before the first flush takes effect now; V was never set and
    // keeps its default, clamp.
    EXPECT_EQ(g_StateManager.samplers[1]->GetDesc().addressU, DevAddress::Wrap);
    EXPECT_EQ(g_StateManager.samplers[1]->GetDesc().addressV, DevAddress::Clamp);
    EXPECT_EQ(g_StateManager.samplers[1]->GetDesc().filter, uint32_t(DevFilter_MinMagMipLinear));

    GR_SetTexFilter(false);
    EXPECT_FALSE(GR_GetTexFilter());
    Flush();
    // With filtering off, blending between mip levels remains linear.
    EXPECT_EQ(g_StateManager.samplers[1]->GetDesc().filter, uint32_t(DevFilter_MipLinear));
}

TEST_F(GPUStateTest, ConstantBuffersFollowTheShadow)
{
    // Starts from no bits, so the mask below shows exactly what fog and alpha test mark.
    g_StateManager.dirty = 0;
    GR_SetFog(true, 0x00336699, 10.7f, 10.2f); // whole numbers: start 10, end 10
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 1);
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 51);
    g_GPUState.Apply();
    // Fog marks both buffers: its start and range are in the material constants, its colour in the
    // pixel constants, and its enable flag in both.
    EXPECT_EQ(g_StateManager.dirty, uint32_t(kSMDirty_PixelConstants | kSMDirty_Material));
    const SMMaterialConstants material = StateManager_MaterialConstants();
    EXPECT_EQ(material.fogEnable, 1);
    EXPECT_EQ(material.fogStart, 10.0f);
    EXPECT_EQ(material.fogRcpRange, 1.0f); // end not above start
    const SMPixelConstants pixel = StateManager_PixelConstants();
    EXPECT_EQ(pixel.fogEnable, 1);
    // The colour's low byte is red: 0x00336699 gives 0x99 first and 0x33 last.
    EXPECT_FLOAT_EQ(pixel.fogColour[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(pixel.fogColour[2], 0x33 / 255.0f);
    EXPECT_EQ(pixel.alphaTestEnable, 1);
    // The reference is scaled from 0..255 to 0..1: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(pixel.alphaRef, 0.2f);

    // A user shader leaves the buffers marked for the built-in shaders' return.
    g_StateManager.dirty |= kSMDirty_Matrices | kSMDirty_Lights | kSMDirty_Blend;
    StateManager_Flush(false);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateBuffer), 0u);
    // Blend state applies to user shaders too, so its bit is gone, while the four constant-buffer
    // bits wait.
    EXPECT_EQ(g_StateManager.dirty,
              uint32_t(kSMDirty_Matrices | kSMDirty_PixelConstants | kSMDirty_Material | kSMDirty_Lights));
    StateManager_Flush(true);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::SetVSConstantBuffers), 3u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::SetPSConstantBuffers), 1u);
    EXPECT_EQ(g_StateManager.dirty, 0u);
}

TEST_F(GPUStateTest, LightsFillTheirOwnEntriesAndLeaveTheOthersNeutral)
{
    StateManagerInputs& in = g_StateManager.inputs;
    in = StateManagerInputs{};
    in.ambient[0] = 0.5f;
    in.lights[0] = SMLight{true, 0, 0, 0, -1, 100, {1, 1, 1, 1}};
    in.lights[2] = SMLight{true, 1, 5, 6, 7, 50, {1, 0, 0, 1}};
    // Equal to light 2 except for the enable flag, so its neutral entry can come from that flag
    // alone.
    in.lights[3] = SMLight{false, 1, 5, 6, 7, 50, {1, 0, 0, 1}};
    const SMLightConstants c = StateManager_LightConstants();
    EXPECT_EQ(c.ambient[0], 0.5f);
    EXPECT_EQ(c.directional[0].vector[2], -1.0f);
    EXPECT_EQ(c.point[0].vector[1], 1.0f); // neutral {0, 1, 0, 1}
    // A light keeps its index in the array of its kind: light 2 fills point[2], not the first free
    // entry, and directional[2] stays neutral. The fourth component of a point light is its range.
    EXPECT_EQ(c.point[2].vector[0], 5.0f);
    EXPECT_EQ(c.point[2].vector[3], 50.0f);
    EXPECT_EQ(c.directional[2].vector[3], 1.0f);
    EXPECT_EQ(c.point[3].vector[0], 0.0f);
    EXPECT_EQ(c.point[3].colour[0], 0.0f);
}

TEST_F(GPUStateTest, MarkAllDirtyAndResetSendEverythingAgain)
{
    g_GPUState.MarkAllDirty();
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u); // applied at once
    // One set bit of the three satisfies this; the create counts after the flush show that all
    // three were set.
    EXPECT_NE(g_StateManager.dirty & (kSMDirty_Blend | kSMDirty_DepthStencil | kSMDirty_Rasterizer), 0u);
    StateManager_Flush(true);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateBlendState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateDepthStencilState), 1u);
    EXPECT_EQ(m_recorder->CountCalls(DevCall::CreateRasterizerState), 1u);

    // Saving and restoring the shadow around an internal draw leaves it as it was.
    GR_SaveShadowState();
    const D3DStateShadow before = g_StateShadow;
    // These writes go straight to the shadow, past g_GPUState, so the cache cannot undo them and
    // the save and restore pair has to.
    GR_SetShadowState(eGPURS_CullMode, 1);
    GR_SetShadowState(eGPURS_ColourWriteEnable, 0);
    GR_RestoreShadowState();
    EXPECT_EQ(g_StateShadow.cullMode, before.cullMode);
    EXPECT_EQ(g_ShadowCullMode, before.cullMode);
    EXPECT_EQ(g_StateShadow.colourWriteMask, before.colourWriteMask);
    // Bits 1 to 13 are set although the values equal the saved ones, so the next flush sends those
    // groups again after the internal draw.
    EXPECT_EQ(g_StateManager.dirty & 0x3FFEu, 0x3FFEu);

    // Four bytes per state, low byte first, with state n at (n - 1) * 4; 35 states need 140 bytes.
    uint8_t block[35 * 4];
    g_GPUState.WriteRenderStates(block);
    EXPECT_EQ(block[(eGPURS_ColourWriteEnable - 1) * 4], 15);
    EXPECT_EQ(block[(eGPURS_StencilMask - 1) * 4 + 3], 0xFF);
}

} // namespace
