#include "GraphicsFixture.h"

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
    m_device->ClearCalls();
}

void GraphicsTest::TearDown()
{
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
    GR_ResetStageBindings();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    GR_SetDrawDepth(0.0f);
    GR_SetDevice(nullptr, nullptr, nullptr);
    g_GRHooks = GRHooks{};
    EXPECT_EQ(m_device->GetLiveObjects(), 0) << "device objects left behind";
    Device_Destroy(&m_set);
    s_current = nullptr;
}

std::vector<RecordedBatch> GraphicsTest::Batches()
{
    GR_FlushBatch();
    // Reading a buffer back maps it, and a mapping is a call the device lists: the list is copied
    // before it is walked and the read-back itself is not listed, so that the walk never sees the
    // list grow under it and a second read gives the same draws.
    const std::vector<DevCallRecord> calls = m_device->GetCalls();
    m_device->SetRecording(false);
    std::vector<RecordedBatch> out;
    const CDevObject* buffer = nullptr;
    int64_t offset = 0;
    const CDevObject* view = nullptr;
    int primitive = 0;
    for (const DevCallRecord& record : calls)
    {
        if (record.call == DevCall::SetVertexBuffers)
        {
            buffer = record.objects[0];
            offset = record.values[1];
        }
        else if (record.call == DevCall::SetTextures && record.slot == 0)
            view = record.objects[0];
        else if (record.call == DevCall::SetPrimitiveTopology)
            primitive = int(record.values[0]);
        else if (record.call == DevCall::Draw && buffer != nullptr)
        {
            GRTexture* texture = nullptr;
            for (GRTexture* t = GR_GetTextureList(); t != nullptr; t = t->next)
                if (t->device != nullptr && t->device->texture == view)
                    texture = t;
            if (texture == GR_GetWhiteTexture())
                texture = nullptr;
            DevMapped mapped{};
            auto* object = const_cast<CDevObject*>(buffer);
            EXPECT_TRUE(m_device->Map(object, DevMap::WriteNoOverwrite, &mapped));
            m_device->Unmap(object);
            RecordedBatch batch{primitive, texture, std::vector<GRVertex24>(size_t(record.values[0]))};
            std::memcpy(batch.vertices.data(), static_cast<const uint8_t*>(mapped.data) + offset,
                        batch.vertices.size() * sizeof(GRVertex24));
            out.push_back(std::move(batch));
        }
    }
    m_device->SetRecording(true);
    return out;
}

void GraphicsTest::ClearBatches()
{
    GR_FlushBatch();
    m_device->ClearCalls();
}

std::vector<GRVertex24> GraphicsTest::AllVertices()
{
    std::vector<GRVertex24> all;
    for (const RecordedBatch& b : Batches())
        all.insert(all.end(), b.vertices.begin(), b.vertices.end());
    return all;
}
