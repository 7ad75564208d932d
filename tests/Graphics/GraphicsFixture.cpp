#include "GraphicsFixture.h"

#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"

GraphicsTest* GraphicsTest::s_current = nullptr;

void GraphicsTest::SetUp()
{
    s_current = this;
    ASSERT_TRUE(Device_Create(DeviceBackend::Recording, nullptr, 640, 480, &m_set));
    m_device = static_cast<CRecordingDevice*>(m_set.device);
    GR_TextureSetDevice(m_set.device, m_set.context, m_set.swapChain);
    g_GRHooks = GRRendererHooks{};
    g_GRHooks.allocVerts = [](int primitive, GRTexture* texture, int count) -> GRVertex24* {
        GraphicsTest* t = s_current;
        int64_t total = 0;
        for (const RecordedBatch& b : t->m_batches)
            total += int64_t(b.vertices.size());
        if (total + count > t->m_vertexLimit)
            return nullptr;
        t->m_batches.push_back(RecordedBatch{primitive, texture, std::vector<GRVertex24>(size_t(count))});
        return t->m_batches.back().vertices.data();
    };
    g_GRHooks.getCornerIdMode = [] { return s_current->m_cornerIds; };
    g_GRHooks.getDrawDepth = [] { return 5.0f; };
    g_GRHooks.getViewport = [](GRViewportRect* v) { *v = s_current->m_viewport; };
    g_GRHooks.setViewport = [](const GRViewportRect& v) { s_current->m_viewport = v; };
    g_GRHooks.getView = [](GRViewRect* v) { *v = s_current->m_view; };
    g_GRHooks.setView = [](const GRViewRect& v) { s_current->m_view = v; };
    g_GRHooks.setViewsDirty = [] { ++s_current->m_viewsDirty; };
    g_GRHooks.getCullRect = [](GRCullRect* r) { *r = s_current->m_cull; };
    g_GRHooks.reportError = [](const char* message) { s_current->m_errors.emplace_back(message); };
    Surface_Init();
}

void GraphicsTest::TearDown()
{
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
    GR_TextureSetDevice(nullptr, nullptr, nullptr);
    g_GRHooks = GRRendererHooks{};
    EXPECT_EQ(m_device->GetLiveObjects(), 0) << "device objects left behind";
    Device_Destroy(&m_set);
    s_current = nullptr;
}

std::vector<GRVertex24> GraphicsTest::AllVertices() const
{
    std::vector<GRVertex24> all;
    for (const RecordedBatch& b : m_batches)
        all.insert(all.end(), b.vertices.begin(), b.vertices.end());
    return all;
}
