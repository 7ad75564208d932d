/*
 * Gives each test a renderer running on a recording device, so that a test can draw and then read
 * back which device calls were made. Setup installs the device and the format hook, builds the
 * shaders and drops the calls this made; teardown releases everything in turn and checks that no
 * device object is left. The object helpers are a pair: one notes the collector's objects, the
 * other frees those that appeared since.
 */
#include "Graphics/BatchFixture.h"

#include "Code/Array.h"
#include "Code/GC.h"

#include <algorithm>

std::vector<std::pair<uint32_t, GRUserFormatInfo>> BatchTest::s_formats;

void BatchTest::SetUp()
{
    s_formats.clear();
    g_GRHooks = GRHooks{};
    // The lambda captures nothing, so the format list has to be static for it to be reached from
    // here.
    g_GRHooks.findUserFormat = [](uint32_t format, GRUserFormatInfo* info) {
        for (const auto& [id, record] : s_formats)
            if (id == format) {
                *info = record;
                return true;
            }
        return false;
    };
    GR_SetDevice(&m_device, &m_device, &m_device);
    g_GPUState.SetDefaults();
    g_GPUState.Apply();
    GR_CreateBuiltinShaders();
    GR_EndBatchFrame();
    m_device.ClearCalls();
}

void BatchTest::TearDown()
{
    GR_FlushBatch();
    GR_Set3DMode(false);
    GR_ResetStageBindings();
    // The loop ends because freeing the head takes it off the list.
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    GR_SetDevice(nullptr, nullptr, nullptr);
    g_GRHooks = GRHooks{};
    s_formats.clear();
    // Counted after all the releases above, so a device object left over fails the test that
    // leaked it.
    EXPECT_EQ(m_device.GetLiveObjects(), 0);
}

GRTexture* BatchTest::Texture(int n)
{
    if (m_textures[n] == nullptr) {
        const uint32_t pixels[4] = {0xFF0000FFu * uint32_t(n), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        m_textures[n] = GR_CreateTextureFromPixels(pixels, 2, 2, nullptr);
    }
    return m_textures[n];
}

CDevTexture* BatchTest::ViewOf(GRTexture* texture)
{
    GR_EnsureTextureReady(texture, false, -1);
    return texture->device != nullptr ? texture->device->texture : nullptr;
}

std::vector<DevCallRecord> BatchTest::Calls(DevCall call) const
{
    std::vector<DevCallRecord> out;
    for (const DevCallRecord& record : m_device.GetCalls())
        if (record.call == call)
            out.push_back(record);
    return out;
}

std::vector<DevCall> BatchTest::Sequence(std::initializer_list<DevCall> kinds) const
{
    std::vector<DevCall> out;
    for (const DevCallRecord& record : m_device.GetCalls())
        if (std::find(kinds.begin(), kinds.end(), record.call) != kinds.end())
            out.push_back(record.call);
    return out;
}

void BatchTest::NoteObjectsBefore()
{
    for (int32_t i = 0; i < GC_TableCapacity(); ++i)
        if (ZVObjectBase* object = GC_ObjectAt(i))
            m_objectsBefore.insert(object);
}

void BatchTest::FreeArraysMadeSince()
{
    std::vector<ZVObjectBase*> made;
    for (int32_t i = 0; i < GC_TableCapacity(); ++i) {
        ZVObjectBase* object = GC_ObjectAt(i);
        if (object != nullptr && m_objectsBefore.count(object) == 0)
            made.push_back(object);
    }
    // The cast is unchecked: nothing but arrays may be made between the two calls. All are emptied
    // before the first is freed.
    for (ZVObjectBase* object : made)
        Array_Resize(static_cast<RefDynamicArrayOfRValue*>(object), 0);
    for (ZVObjectBase* object : made)
        object->Free();
    m_objectsBefore.clear();
}
