#pragma once
// A recording device attached to the primitive batch, with the built-in shaders made and a small
// stand-in for the render-state shadow behind the batch's hooks.

#include <gtest/gtest.h>

#include <vector>

#include "Backend/Null/Null_Device.h"
#include "Graphics_API/VertexBuilder.h"

struct FakeRenderState
{
    bool dirty = false;
    int applies = 0;
    int stateManagerFlushes = 0;
    int matrixChanges = 0;
    bool lighting = false;
    bool mode3D = false;
    bool perspective = false;
    // Script-made vertex formats known to the stand-in.
    std::vector<std::pair<uint32_t, GRUserFormatInfo>> formats;
};

class BatchTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Records of one kind, oldest first.
    std::vector<DevCallRecord> Calls(DevCall call) const;
    // Every record of the kinds given, in order.
    std::vector<DevCall> Sequence(std::initializer_list<DevCall> kinds) const;

    CRecordingDevice m_device{640, 480};
    FakeRenderState m_state;
    GRBatchHooks m_hooks{};
};
