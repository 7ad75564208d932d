#include "Graphics/BatchFixture.h"

#include <algorithm>

namespace {

FakeRenderState& State(void* user)
{
    return *static_cast<FakeRenderState*>(user);
}

} // namespace

void BatchTest::SetUp()
{
    m_hooks.user = &m_state;
    m_hooks.stateDirty = [](void* user) { return State(user).dirty; };
    m_hooks.applyState = [](void* user) {
        State(user).dirty = false;
        ++State(user).applies;
    };
    m_hooks.flushStateManager = [](void* user, bool) { ++State(user).stateManagerFlushes; };
    m_hooks.matricesChanged = [](void* user) { ++State(user).matrixChanges; };
    m_hooks.lightingEnabled = [](void* user) { return State(user).lighting; };
    m_hooks.mode3D = [](void* user) { return State(user).mode3D; };
    m_hooks.perspective = [](void* user) { return State(user).perspective; };
    m_hooks.findUserFormat = [](void* user, uint32_t format, GRUserFormatInfo* info) {
        for (const auto& [id, record] : State(user).formats)
            if (id == format)
            {
                *info = record;
                return true;
            }
        return false;
    };
    GR_SetBatchHooks(&m_hooks);
    GR_AttachDevice(&m_device, &m_device);
    GR_CreateBuiltinShaders();
    GR_EndBatchFrame();
    m_device.ClearCalls();
}

void BatchTest::TearDown()
{
    GR_FreeVertexResources();
    GR_AttachDevice(nullptr, nullptr);
    GR_SetBatchHooks(nullptr);
    EXPECT_EQ(m_device.GetLiveObjects(), 0);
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
