/*
 * Runs graphics tests on a 640 by 480 recording device and turns its recorded draws back into
 * vertex batches that a test can compare. SetUp plugs the device into the global graphics state
 * and clears the call list, the test draws, and Batches flushes and replays the list. TearDown
 * releases everything before the device goes and counts what is left.
 */
#include "GraphicsFixture.h"

#include <algorithm>
#include <cstring>

#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Matrix.h"

// The hooks capture nothing and reach the running test through this pointer without a null check,
// so they may run only between SetUp and TearDown.
GraphicsTest* GraphicsTest::s_current = nullptr;

void GraphicsTest::SetUp()
{
    s_current = this;
    ASSERT_TRUE(Device_Create(DeviceBackend::Recording, nullptr, 640, 480, &m_set));
    m_device = static_cast<CRecordingDevice*>(m_set.device);
    GR_SetDevice(m_set.device, m_set.context, m_set.swapChain);
    g_GRHooks = GRHooks{};
    g_GRHooks.getCornerIdMode = [] { return s_current->m_cornerIds; };
    g_GRHooks.reportError = [](const char* message) { s_current->m_errors.emplace_back(message); };
    g_GPUState.SetDefaults();
    g_GPUState.Apply();
    GR_CreateBuiltinShaders();
    float identity[16];
    Matrix_SetIdentity(identity);
    GR_SetMatrices(identity, identity, identity);
    GR_SetViewport(0, 0, 640, 480);
    GR_SetView(0, 0, 640, 480, 0);
    GR_SetCullingOff(false);
    // 2D vertices carry a depth in a version-2 runtime.
    g_Version2Runtime = true;
    GR_SetDrawDepth(5.0f);
    g_Version2Runtime = false;
    Surface_Init();
    // Keeps the set-up's own calls out of the test's batches.
    m_device->ClearCalls();
}

void GraphicsTest::TearDown()
{
    // Pending vertices are drawn first, while the textures and targets they use still exist.
    GR_FlushBatch();
    while (Surface_GetStackDepth() > 0)
        Surface_PopTarget();
    Surface_FreeAll();
    Surface_Init();
    while (GR_GetRenderTargetLevel() > 0)
        GR_PopRenderTargets();
    for (int slot = 0; slot < kGRRenderTargetSlots; ++slot)
        GR_SetRenderTarget(slot, nullptr);
    TPageEntries_Free();
    TextureGroups_Free();
    Texture_FreeAll();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    // The list is emptied again afterwards, in case a texture is on it once the bindings are
    // reset.
    GR_ResetStageBindings();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    GR_SetDrawDepth(0.0f);
    GR_SetDevice(nullptr, nullptr, nullptr);
    g_GRHooks = GRHooks{};
    // Must come before Device_Destroy, after which m_device dangles.
    EXPECT_EQ(m_device->GetLiveObjects(), 0) << "device objects left behind";
    Device_Destroy(&m_set);
    s_current = nullptr;
}

std::vector<RecordedBatch> GraphicsTest::Batches()
{
    GR_FlushBatch();
    // The draws' vertices as drawn (indexed draws expanded through their indices), read from the
    // recorded buffers without any further listed call.
    const std::vector<DevCallRecord>& calls = m_device->GetCalls();
    std::vector<RecordedBatch> out;
    // Bindings carry over from draw to draw, as on a device. Both start unset, so one made before
    // the last clear is not known here.
    const CDevObject* view = nullptr;
    int primitive = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const DevCallRecord& record = calls[i];
        if (record.call == DevCall::SetTextures && record.slot == 0)
            view = record.objects[0];
        else if (record.call == DevCall::SetPrimitiveTopology)
            primitive = int(record.values[0]);
        else if (record.call == DevCall::Draw || record.call == DevCall::DrawIndexed) {
            uint32_t stride = 0;
            const std::vector<uint8_t> bytes = m_device->DrawnVertices(i, &stride);
            // Also protects the division by stride below.
            if (stride == 0)
                continue;
            GRTexture* texture = nullptr;
            for (GRTexture* t = GR_GetTextureList(); t != nullptr; t = t->next)
                if (t->device != nullptr && t->device->texture == view)
                    texture = t;
            // The white texture is reported as null, so tests see its draws as untextured.
            if (texture == GR_GetWhiteTexture())
                texture = nullptr;
            // One entry per vertex drawn; formats other than layout 24 fill what they have.
            RecordedBatch batch{primitive, texture, std::vector<GRVertex24>(bytes.size() / stride)};
            for (size_t v = 0; v < batch.vertices.size(); ++v)
                std::memcpy(&batch.vertices[v], bytes.data() + v * stride,
                            std::min<size_t>(stride, sizeof(GRVertex24)));
            out.push_back(std::move(batch));
        }
    }
    return out;
}

void GraphicsTest::ClearBatches()
{
    // Without this flush, vertices still pending would turn up in the next list.
    GR_FlushBatch();
    m_device->ClearCalls();
}

// Joins the batches in draw order. The list is not cleared, so a second call returns the same
// vertices again.
std::vector<GRVertex24> GraphicsTest::AllVertices()
{
    std::vector<GRVertex24> all;
    for (const RecordedBatch& b : Batches())
        all.insert(all.end(), b.vertices.begin(), b.vertices.end());
    return all;
}
