#pragma once
// A recording device and a renderer hook table that records vertices, viewport, view and
// raised errors, for the texture, quad and surface tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Backend/Null/Null_Device.h"
#include "Graphics/Graphics_Hooks.h"

struct RecordedBatch
{
    int primitive;
    GRTexture* texture;
    std::vector<GRVertex24> vertices;
};

class GraphicsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Every vertex written, in order.
    std::vector<GRVertex24> AllVertices() const;

    DeviceSet m_set{};
    CRecordingDevice* m_device = nullptr;

    static GraphicsTest* s_current;
    std::vector<RecordedBatch> m_batches;
    std::vector<std::string> m_errors;
    GRViewportRect m_viewport{0, 0, 640, 480};
    GRViewRect m_view{0, 0, 640, 480, 0};
    GRCullRect m_cull{0, 0, 640, 480};
    bool m_cornerIds = false;
    int m_viewsDirty = 0;
    int64_t m_vertexLimit = 1 << 22;  // a guard against runaway drawing
};
