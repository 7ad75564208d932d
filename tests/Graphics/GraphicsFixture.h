#pragma once
// A recording device given to the whole renderer, for the texture, quad and surface tests: what
// the quads write reaches the device through the primitive batch, and the fixture reads the
// vertices of every draw back from the recorded calls. Raised errors and the corner-id mode go
// through the renderer's hook table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Backend/Null/Null_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"

struct GRTexture;

struct GRVertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One draw as the device saw it: topology (pr_* numbering), the texture on stage 0, vertices.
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

    // Flushes the batch and returns every draw since the last ClearBatches.
    std::vector<RecordedBatch> Batches();
    void ClearBatches();
    // Every vertex drawn, in order.
    std::vector<GRVertex24> AllVertices();

    DeviceSet m_set{};
    CRecordingDevice* m_device = nullptr;

    static GraphicsTest* s_current;
    std::vector<std::string> m_errors;
    bool m_cornerIds = false;
};
