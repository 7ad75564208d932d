/*
 * Drives the vertex batcher against a recording device and checks the calls that reach it. A
 * typical test takes memory from GR_AllocVerts or GR_AllocQuads, fills it, calls GR_FlushBatch and
 * reads back the recorded draws, maps and bindings through Calls. The batch under construction,
 * the render states and the matrices are global, so a test flushes before it counts draws and
 * clears the record before a new phase. Besides joining and splitting of batches, the tests cover
 * the reuse of ring buffers, refused requests, the choice of shaders, frozen buffers, the matrix
 * products, the draw depth and the frame counters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "Graphics/BatchFixture.h"
#include "Base/Console.h"
#include "Support/Support_Matrix.h"
#include "support/OutputCapture.h"

namespace {

// Here the position comes last, at byte 12, after the texture coordinates and the colour. Vertex16
// below puts it first, so the two cannot be swapped when reading drawn bytes.
struct Vertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The tests write these structs straight into batch memory handed out by stride, and copy them
// back 24 bytes at a time. Padding would shift all vertices after the first.
static_assert(sizeof(Vertex24) == 24);

struct Vertex16
{
    float x, y, z;
    uint32_t colour;
};

// A 2D quad as two triangles of layout 24.
void DrawQuad(GRTexture* texture, float x)
{
    auto* v = static_cast<Vertex24*>(GR_AllocVerts(pr_trianglelist, texture, 24, 6));
    // In a helper, a failed ASSERT leaves only the helper; the calling test runs on and then fails
    // on its draw counts.
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 6; ++i)
        v[i] = Vertex24{0.0f, 0.0f, 0xFFFFFFFFu, x + float(i), 0.0f, 0.0f};
}

// The bytes the ring buffer of a draw's vertex-buffer binding holds.
const uint8_t* BufferBytes(CRecordingDevice& device, const DevCallRecord& binding)
{
    // A recorded binding holds const objects while Map wants a mutable one. WriteNoOverwrite is
    // the mode that keeps the contents, where a discard would give them up. The pointer is read
    // after Unmap, so this depends on the recording device keeping its storage in place.
    auto* buffer = const_cast<CDevObject*>(binding.objects[0]);
    DevMapped mapped{};
    EXPECT_TRUE(device.Map(buffer, DevMap::WriteNoOverwrite, &mapped));
    device.Unmap(buffer);
    return static_cast<const uint8_t*>(mapped.data);
}

// The vertex buffers made (the state manager makes its constant buffers beside them).
std::vector<DevCallRecord> VertexBuffersMade(const std::vector<DevCallRecord>& created)
{
    std::vector<DevCallRecord> out;
    // Constant buffers come through the same CreateBuffer call, so the bind flag is what tells the
    // two kinds apart.
    for (const DevCallRecord& record : created)
        if ((static_cast<const CDevBuffer*>(record.object)->GetDesc().bindFlags & DevBind_VertexBuffer) != 0)
            out.push_back(record);
    return out;
}

} // namespace

TEST_F(BatchTest, SameTextureSpritesShareOneDrawAndChangesSplitIt)
{
    DrawQuad(Texture(1), 0.0f);
    DrawQuad(Texture(1), 10.0f);
    GR_FlushBatch();
    auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 1u);
    // Two quads of 6 vertices each in a single draw.
    EXPECT_EQ(draws[0].values[0], 12);
    EXPECT_EQ(Calls(DevCall::SetTextures).back().objects[0], ViewOf(Texture(1)));
    EXPECT_EQ(Calls(DevCall::SetPrimitiveTopology)[0].values[0], int64_t(DevTopology::TriangleList));

    // A texture change.
    m_device.ClearCalls();
    DrawQuad(Texture(1), 0.0f);
    DrawQuad(Texture(2), 10.0f);
    GR_FlushBatch();
    draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].values[0], 6);
    EXPECT_EQ(draws[1].values[0], 6);

    // A render-state change between the two: the first quad is drawn, then the state applied,
    // and the new blend state reaches the device before the second draw.
    m_device.ClearCalls();
    DrawQuad(Texture(1), 0.0f);
    // Setting the mode just marks the state dirty; no draw happens yet. The next DrawQuad finds
    // the dirty state, draws the first quad with the old mode and then applies the new one, which
    // is why one draw is already recorded before GR_FlushBatch.
    GR_SetBlendMode(bm_add);
    EXPECT_NE(g_GPUState.GetAnyDirty(), 0u);
    DrawQuad(Texture(1), 10.0f);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 1u);
    EXPECT_EQ(g_GPUState.GetAnyDirty(), 0u);
    EXPECT_EQ(g_StateShadow.destBlend, int32_t(DevBlend::One));
    GR_FlushBatch();
    EXPECT_EQ(Calls(DevCall::Draw).size(), 2u);
    // Sequence keeps just these two kinds of call, in recorded order. The last two entries must be
    // the blend state and then the second draw; the other way round, the second quad would be
    // drawn with the old blending.
    const auto order = Sequence({DevCall::Draw, DevCall::SetBlendState});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.back(), DevCall::Draw);
    EXPECT_EQ(order[order.size() - 2], DevCall::SetBlendState);
    GR_SetBlendMode(bm_normal);
}

TEST_F(BatchTest, QuadsAreIndexedFourVertexQuadsInDrawsOfBoundedSize)
{
    // Two quads of one texture join one indexed draw: 4 vertices each, 6 indices each.
    for (int q = 0; q < 2; ++q) {
        auto* v = static_cast<Vertex24*>(GR_AllocQuads(Texture(1), 24, 1));
        ASSERT_NE(v, nullptr);
        // The x values are 0 to 3 for the first quad and 10 to 13 for the second, so a drawn
        // vertex can be traced back to its quad and corner.
        for (int i = 0; i < 4; ++i)
            v[i] = Vertex24{0.0f, 0.0f, 0xFFFFFFFFu, float(10 * q + i), float(i), 0.0f};
    }
    GR_FlushBatch();
    EXPECT_EQ(Calls(DevCall::Draw).size(), 0u);
    auto draws = Calls(DevCall::DrawIndexed);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].values[0], 12);
    // The statistics count the 8 vertices stored, not the 12 indices drawn.
    EXPECT_EQ(GR_GetBatchStats().frameVertices, 8u);
    // Drawn as the triangles (0, 1, 2) and (2, 3, 0) of each quad.
    const auto& calls = m_device.GetCalls();
    // DrawnVertices takes a position in the full call list, so the draw is searched for there. The
    // loop has no end test of its own; it ends because exactly one DrawIndexed was asserted above.
    size_t at = 0;
    while (calls[at].call != DevCall::DrawIndexed)
        ++at;
    uint32_t stride = 0;
    const std::vector<uint8_t> drawn = m_device.DrawnVertices(at, &stride);
    ASSERT_EQ(stride, 24u);
    ASSERT_EQ(drawn.size(), 12u * 24u);
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 12; ++k) {
        Vertex24 v{};
        std::memcpy(&v, drawn.data() + size_t(k) * 24, 24);
        // For k = 9, k / 6 is 1 and order[3] is 2, so the vertex is corner 2 of the second quad,
        // with x = 12.
        EXPECT_EQ(v.x, float(10 * (k / 6) + order[k % 6])) << "index " << k;
    }

    // Requests beyond one draw's worth are refused; a batch full of quads is drawn before the
    // next quad joins a new one.
    EXPECT_EQ(GR_AllocQuads(Texture(1), 24, 0), nullptr);
    EXPECT_EQ(GR_AllocQuads(Texture(1), 24, kGRMaxQuadsPerRequest + 1), nullptr);
    // (The first round grows the CPU buffer toward a full quad batch.)
    for (int round = 0; round < 2; ++round) {
        // Clearing in each round leaves just the second round's calls to count, made once the
        // buffer has grown.
        m_device.ClearCalls();
        for (uint32_t q = 0; q < kGRMaxQuadsPerRequest + 1; ++q)
            std::memset(GR_AllocQuads(Texture(1), 24, 1), 0, 4 * 24);
        GR_FlushBatch();
    }
    draws = Calls(DevCall::DrawIndexed);
    // One quad more than a full batch gives a full draw and then a draw of a single quad, which
    // has 6 indices.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].values[0], int64_t(kGRMaxQuadsPerRequest) * 6);
    EXPECT_EQ(draws[1].values[0], 6);

    // A triangle list of the same texture and format is a batch of its own.
    m_device.ClearCalls();
    std::memset(GR_AllocQuads(Texture(1), 24, 1), 0, 4 * 24);
    DrawQuad(Texture(1), 0.0f);
    GR_FlushBatch();
    EXPECT_EQ(Calls(DevCall::DrawIndexed).size(), 1u);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 1u);
}

// A fan of n points gives n - 2 triangles that share the first point, so the 5 points here become
// 3 triangles, or 9 list vertices. Each point carries its own number as x, which lets the output
// show the order of the points.
TEST_F(BatchTest, TriangleFanBecomesAList)
{
    auto* v = static_cast<Vertex16*>(GR_AllocVerts(pr_trianglefan, nullptr, 16, 5));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 5; ++i)
        v[i] = Vertex16{float(i), 0.0f, 0.0f, 0xFF000000u | uint32_t(i)};
    GR_FlushBatch();

    const auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].values[0], 9);
    EXPECT_EQ(Calls(DevCall::SetPrimitiveTopology)[0].values[0], int64_t(DevTopology::TriangleList));
    const auto binding = Calls(DevCall::SetVertexBuffers).at(0);
    EXPECT_EQ(binding.values[0], 16);
    // In a vertex-buffer binding, values[0] is the stride and values[1] the byte offset of the
    // batch, so the drawn data starts at the buffer's bytes plus that offset.
    const auto* out = reinterpret_cast<const Vertex16*>(BufferBytes(m_device, binding) + binding.values[1]);
    const float expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i].x, expected[i]) << "vertex " << i;
}

TEST_F(BatchTest, ShortFansAndEmptyBatchesDrawNothing)
{
    // One or two points make no triangle: memory is still handed out, but the flush draws nothing.
    // For a count of 0 the returned pointer is left unchecked, so the test does not fix what it
    // is.
    for (uint32_t count : {0u, 1u, 2u}) {
        void* v = GR_AllocVerts(pr_trianglefan, nullptr, 16, count);
        if (count > 0) {
            ASSERT_NE(v, nullptr);
            std::memset(v, 0, count * 16);
        }
        GR_FlushBatch();
    }
    // Given back in full (and more than the batch holds): nothing is drawn either.
    ASSERT_NE(GR_AllocVerts(pr_trianglelist, nullptr, 16, 3), nullptr);
    // Giving back 10 of the 3 vertices held must stop at an empty batch; an unsigned count that
    // wrapped round would ask for a huge draw.
    GR_UnallocVerts(10);
    GR_FlushBatch();
    EXPECT_EQ(Calls(DevCall::Draw).size(), 0u);
    // An empty batch must not even map a ring buffer.
    EXPECT_EQ(Calls(DevCall::Map).size(), 0u);
}

// Joining two strips would add a line from the end of the first to the start of the second. Hence
// two draws of 4 vertices, although texture and format are the same.
TEST_F(BatchTest, StripsAreNeverJoined)
{
    for (int strip = 0; strip < 2; ++strip)
        std::memset(GR_AllocVerts(pr_linestrip, nullptr, 16, 4), 0, 4 * 16);
    GR_FlushBatch();
    const auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].values[0], 4);
    EXPECT_EQ(Calls(DevCall::SetPrimitiveTopology)[0].values[0], int64_t(DevTopology::LineStrip));
}

TEST_F(BatchTest, RequestLargerThanARingBufferIsServed)
{
    // 20000 vertices of 36 bytes are 720000 bytes, more than the batcher's usual limit, so a
    // buffer made to fit is expected.
    constexpr uint32_t count = 20000;
    auto* v = static_cast<uint8_t*>(GR_AllocVerts(pr_trianglelist, nullptr, 36, count));
    ASSERT_NE(v, nullptr);
    EXPECT_GE(GR_GetBatchBufferSize(), size_t(count) * 36);
    std::memset(v, 0x5A, size_t(count) * 36);
    GR_FlushBatch();

    const auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].values[0], count);
    const auto created = VertexBuffersMade(Calls(DevCall::CreateBuffer));
    ASSERT_EQ(created.size(), 1u);
    const auto* buffer = static_cast<const CDevBuffer*>(created[0].object);
    EXPECT_GE(buffer->GetDesc().byteWidth, count * 36);
    EXPECT_GT(buffer->GetDesc().byteWidth, GR_GetMaxBatchBytes());
    EXPECT_EQ(buffer->GetDesc().usage, DevUsage::Dynamic);
    // The batch is the first data in its new buffer, so it is read from the buffer's start with no
    // offset. Checking the first and last byte shows that the upload was not cut short.
    const uint8_t* bytes = BufferBytes(m_device, Calls(DevCall::SetVertexBuffers).at(0));
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[size_t(count) * 36 - 1], 0x5A);
}

TEST_F(BatchTest, CapacityFollowsTheStride)
{
    // Fill the CPU buffer with the 16-byte layout, then ask for wider vertices: every byte the
    // batch hands out must be writable (the sanitizer build checks).
    for (int i = 0; i < 3; ++i)
        std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 16, 16000), 1, 16000 * 16);
    const size_t size = GR_GetBatchBufferSize();
    for (int i = 0; i < 3; ++i) {
        // The division rounds down, so adding 7 always asks for more than the measured size. With
        // a size of 768000 bytes it gives 21333 + 7 = 21340 vertices, or 768240 bytes. A capacity
        // still counted in 16-byte vertices would wrongly let this through.
        const uint32_t count = uint32_t(size / 36) + 7;
        auto* v = static_cast<uint8_t*>(GR_AllocVerts(pr_trianglelist, nullptr, 36, count));
        ASSERT_NE(v, nullptr);
        std::memset(v, 2, size_t(count) * 36);
        EXPECT_GE(GR_GetBatchBufferSize(), size_t(count) * 36);
    }
    GR_FlushBatch();
}

TEST_F(BatchTest, RingAppendsWithNoOverwriteAndRefillsOldBuffersWithDiscard)
{
    // 6000 quad vertices of 24 bytes: four batches fill one ring buffer of 589824 bytes.
    auto batch = [] {
        // One batch takes 144000 bytes. Four take 576000 and leave 13824, too little for a fifth,
        // which therefore needs another buffer.
        std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 24, 6000), 0, 6000 * 24);
        GR_FlushBatch();
    };
    for (int i = 0; i < 5; ++i)
        batch(); // frame 0: A, A, A, A, then B: A is in use this frame and must not be discarded
    // Ending the frame is what frees A for reuse. Without it, A would still count as used in the
    // current frame and a third buffer would be needed.
    GR_EndBatchFrame();
    for (int i = 0; i < 5; ++i)
        batch(); // frame 1: B, B, B (appending), then A again from its start, then A appending

    const auto maps = Calls(DevCall::Map);
    ASSERT_EQ(maps.size(), 10u);
    EXPECT_EQ(VertexBuffersMade(Calls(DevCall::CreateBuffer)).size(), 2u);
    // The first and the fifth map name the two buffers; the tables below then give the expected
    // mode, buffer and offset for all ten batches.
    const CDevObject* a = maps[0].object;
    const CDevObject* b = maps[4].object;
    ASSERT_NE(a, b);
    const int64_t D = int64_t(DevMap::WriteDiscard);
    const int64_t N = int64_t(DevMap::WriteNoOverwrite);
    const int64_t modes[10] = {D, N, N, N, D, N, N, N, D, N};
    const CDevObject* buffers[10] = {a, a, a, a, b, b, b, b, a, a};
    const int64_t offsets[10] = {0, 144000, 288000, 432000, 0, 144000, 288000, 432000, 0, 144000};
    const auto bindings = Calls(DevCall::SetVertexBuffers);
    ASSERT_EQ(bindings.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(maps[i].values[0], modes[i]) << "batch " << i;
        EXPECT_EQ(maps[i].object, buffers[i]) << "batch " << i;
        EXPECT_EQ(bindings[i].values[1], offsets[i]) << "batch " << i;
    }
    EXPECT_EQ(GR_GetBatchStats().ringNodes, 2u);
}

TEST_F(BatchTest, AppendedDataStartsOnAWholeVertex)
{
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 16, 3), 0, 48);
    GR_FlushBatch();
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 36, 3), 0, 108);
    GR_FlushBatch();
    const auto bindings = Calls(DevCall::SetVertexBuffers);
    ASSERT_EQ(bindings.size(), 2u);
    // A draw addresses whole vertices, so bytes 48 to 71 stay as a gap and the second batch begins
    // where vertex 2 of a 36-byte layout would.
    EXPECT_EQ(bindings[1].values[1], 72); // 48 rounded up to a multiple of 36
}

TEST_F(BatchTest, FormatsWithoutAStrideAreRefused)
{
    COutputCapture capture(STDOUT_FILENO);
    // Registered, but with a stride of 0. Number 5 below is not registered at all, and both must
    // be refused.
    s_formats.push_back({kGRUserFormatBit | 7, GRUserFormatInfo{0, 6, nullptr, 0}});
    EXPECT_EQ(GR_AllocVerts(pr_trianglelist, nullptr, 0, 3), nullptr);
    EXPECT_EQ(GR_AllocVerts(pr_trianglelist, nullptr, kGRUserFormatBit | 5, 3), nullptr);
    EXPECT_EQ(GR_AllocVerts(pr_trianglelist, nullptr, kGRUserFormatBit | 7, 3), nullptr);
    // The format is valid here but the size is not: 0xFFFFFFFF times 36 does not fit in 32 bits,
    // and a wrapped product would pass for a smaller request.
    EXPECT_EQ(GR_AllocVerts(pr_trianglelist, nullptr, 36, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(GR_CreateVertexBufferNode(0, 10, 0), nullptr);
    GR_FlushBatch();
    const std::string text = capture.Finish();
    EXPECT_NE(text.find("Invalid vertex format: 0x0\n"), std::string::npos);
    EXPECT_NE(text.find("Invalid vertex format: 0x1000005\n"), std::string::npos);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 0u);
}

TEST_F(BatchTest, BuiltinShadersAreChosenByLayoutLightingAndPixelState)
{
    // Five vertex shaders, five pixel shaders and three input layouts are alive before the test
    // draws anything.
    EXPECT_EQ(m_device.GetLiveObjects(), 5 + 5 + 3);
    struct Case
    {
        uint32_t format;
        bool lighting;
        bool alphaTest;
        bool fog;
        size_t vertexShader; // index among the created shaders: 3D unlit, 3D lit, colour, textured, then the
        size_t pixelShader;  // plain textured ones
    };
    // Alpha test or fog moves the 24-byte layout from the plain pair 4 to the full textured pair
    // 3. Lighting moves the 36-byte layout from pair 0 to pair 1.
    const Case cases[] = {
        {16, false, false, false, 2, 2}, {24, false, false, false, 4, 4}, {24, false, true, false, 3, 3},
        {24, false, false, true, 3, 3},  {36, false, false, false, 0, 0}, {36, true, false, false, 1, 1},
    };
    // The shaders are freed and made again after the record is cleared, so their creation is
    // recorded here and a shader's place in the lists is its order of creation.
    GR_FreeVertexResources();
    m_device.ClearCalls();
    GR_CreateBuiltinShaders();
    const auto shaders = Calls(DevCall::CreateVertexShader);
    const auto pixelShaders = Calls(DevCall::CreatePixelShader);
    ASSERT_EQ(shaders.size(), 5u);
    ASSERT_EQ(pixelShaders.size(), 5u);
    EXPECT_EQ(Calls(DevCall::CreateInputLayout).size(), 3u);
    for (const Case& c : cases) {
        GR_SetLighting(c.lighting ? 1 : 0);
        g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, c.alphaTest ? 1 : 0);
        g_GPUState.SetRenderState(eGPURS_FogEnable, c.fog ? 1 : 0);
        std::memset(GR_AllocVerts(pr_trianglelist, nullptr, c.format, 3), 0, 3 * c.format);
        GR_FlushBatch();
        // The third and fourth cases use the same pair, so the last recorded call is compared,
        // which holds whether or not an unchanged shader is set again.
        EXPECT_EQ(Calls(DevCall::SetVertexShader).back().object, shaders[c.vertexShader].object)
            << "format " << c.format << " lighting " << c.lighting;
        EXPECT_EQ(Calls(DevCall::SetPixelShader).back().object, pixelShaders[c.pixelShader].object)
            << "format " << c.format << " alpha test " << c.alphaTest << " fog " << c.fog;
        EXPECT_EQ(Calls(DevCall::SetVertexBuffers).back().values[0], c.format);
    }
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 0);
    g_GPUState.SetRenderState(eGPURS_FogEnable, 0);
}

TEST_F(BatchTest, UserFormatsUseTheMatchingPairAndCacheTheirLayout)
{
    // Static because the entries in s_formats hold a pointer to this table, which must outlive
    // them. The offsets 0, 12 and 16 add up to the stride of 24.
    static const DevInputElement elements[] = {
        {"POSITION", 0, DevFormat::R32G32B32_Float, 0, 0},
        {"COLOR", 0, DevFormat::R8G8B8A8_UNorm, 0, 12},
        {"TEXCOORD", 0, DevFormat::R32G32_Float, 0, 16},
    };
    const uint32_t textured = kGRUserFormatBit | 1;
    const uint32_t positionOnly = kGRUserFormatBit | 2;
    s_formats.push_back({textured, GRUserFormatInfo{24, 22, elements, 3}});
    // Uses just the first element of the table, the position, so its stride is 12.
    s_formats.push_back({positionOnly, GRUserFormatInfo{12, 2, elements, 1}});
    for (int i = 0; i < 2; ++i) {
        std::memset(GR_AllocVerts(pr_trianglelist, nullptr, textured, 3), 0, 72);
        GR_FlushBatch();
    }
    // Two draws but one layout: the second draw takes it from the cache.
    EXPECT_EQ(Calls(DevCall::CreateInputLayout).size(), 1u);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 2u);

    COutputCapture capture(STDOUT_FILENO);
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, positionOnly, 3), 0, 36);
    // No built-in pair matches a lone position, so the batch is dropped with a message and the
    // draw count stays at 2.
    GR_FlushBatch();
    EXPECT_NE(capture.Finish().find("Draw failed due to invalid input layout\n"), std::string::npos);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 2u);

    GR_ForgetUserFormat(textured);
    // Forgetting a format must also release its cached layout, the one object destroyed here.
    EXPECT_EQ(Calls(DevCall::Destroy).size(), 1u);
}

TEST_F(BatchTest, FrozenBuffersDrawTheirOwnBuffer)
{
    // Without a node there is nothing to draw, and the call reports 0.
    EXPECT_EQ(GR_DrawVertexBuffer(pr_trianglelist, 3, 0, 16, nullptr, nullptr), 0);
    GRVertexBufferNode* node = GR_CreateVertexBufferNode(16, 6, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->capacity, 96u);
    // A shorter upload is padded, never read past its end.
    const Vertex16 three[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Uploads 48 bytes into a node of 96.
    GR_UploadVertexBufferNode(node, three, sizeof three);

    // Left unflushed on purpose: the frozen draw must send this batch out first, or the drawing
    // order would change.
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 24, 6), 0, 144);
    EXPECT_EQ(GR_DrawVertexBuffer(pr_trianglelist, 3, 0, 16, Texture(3), node), 1);
    const auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 2u); // the pending batch first, then the frozen buffer
    EXPECT_EQ(draws[1].values[0], 3);
    EXPECT_EQ(Calls(DevCall::SetVertexBuffers).back().object, node->buffer);
    EXPECT_EQ(Calls(DevCall::SetTextures).back().object, ViewOf(Texture(3)));
    EXPECT_FALSE(GR_CanFreezePrimitive(pr_trianglefan));
    EXPECT_TRUE(GR_CanFreezePrimitive(pr_trianglestrip));
    // The test made this node, so it also deletes it.
    GR_DeleteVertexBufferNode(node);
}

TEST_F(BatchTest, MatricesAndTheirProducts)
{
    float world[16], view[16], projection[16], out[16];
    Matrix_SetIdentity(world);
    // Translation sits in elements 12 to 14. Through the product, x becomes 5 * 2 = 10, while y
    // stays 7 because the projection scales just x.
    world[12] = 5.0f; // translate x by 5
    Matrix_SetIdentity(view);
    view[13] = 7.0f; // translate y by 7
    Matrix_SetIdentity(projection);
    projection[0] = 2.0f;
    GR_SetMatrices(world, view, projection);
    ASSERT_TRUE(GR_GetMatrix(GRMatrix_WorldViewProjection, out));
    EXPECT_FLOAT_EQ(out[12], 10.0f);
    EXPECT_FLOAT_EQ(out[13], 7.0f);

    // The view alone: both products follow from the stored world matrix.
    view[13] = -1.0f;
    // A null matrix leaves the stored one as it is, so the world's 5 and the projection's factor
    // of 2 still show in the products.
    GR_SetMatrices(nullptr, view, nullptr);
    GR_GetMatrix(GRMatrix_WorldView, out);
    EXPECT_FLOAT_EQ(out[12], 5.0f);
    EXPECT_FLOAT_EQ(out[13], -1.0f);
    GR_GetMatrix(GRMatrix_WorldViewProjection, out);
    EXPECT_FLOAT_EQ(out[12], 10.0f);

    // Slots 3 and 4 cannot be set; slots past 4 cannot be read.
    EXPECT_NE(g_StateManager.dirty & kSMDirty_Matrices, 0u);
    EXPECT_FLOAT_EQ(g_StateManager.inputs.worldView[12], 5.0f);
    // The bit is cleared by hand so that the refused write to a derived slot can be seen to leave
    // it clear.
    g_StateManager.dirty &= ~kSMDirty_Matrices;
    GR_SetMatrix(GRMatrix_WorldView, world);
    EXPECT_EQ(g_StateManager.dirty & kSMDirty_Matrices, 0u);
    EXPECT_FALSE(GR_GetMatrix(5, out));

    // Setting a matrix flushes the batch first.
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 16, 3), 0, 48);
    GR_SetMatrix(GRMatrix_World, world);
    EXPECT_EQ(Calls(DevCall::Draw).size(), 1u);
    GR_GetMatrix(GRMatrix_WorldViewProjection, out);
    EXPECT_FLOAT_EQ(out[12], 10.0f);
    EXPECT_FLOAT_EQ(out[13], -1.0f);
}

TEST_F(BatchTest, DrawDepthIsClampedInVersion2OrIn3DMode)
{
    g_Version2Runtime = true;
    GR_SetDrawDepth(20000.0f);
    EXPECT_EQ(GR_GetDrawDepth(), 16000.0f);
    GR_SetDrawDepth(-17.5f);
    EXPECT_EQ(GR_GetDrawDepth(), -17.5f);
    g_Version2Runtime = false;
    // Outside version 2 and 3D mode the depth reads back as 0, neither the 20000 asked for nor the
    // earlier -17.5.
    GR_SetDrawDepth(20000.0f);
    EXPECT_EQ(GR_GetDrawDepth(), 0.0f);
    GR_Set3DMode(true);
    GR_SetDrawDepth(-20000.0f);
    EXPECT_EQ(GR_GetDrawDepth(), -16000.0f);
}

TEST_F(BatchTest, FrameEndAdvancesTheFrameAndCountsVertices)
{
    const uint64_t frame = GR_GetFrameNumber();
    // Counters may hold earlier work, so they are reset before the exact counts below.
    GR_ResetFrameStats();
    DrawQuad(Texture(1), 0.0f);
    DrawQuad(Texture(2), 0.0f);
    GR_FlushBatch();
    EXPECT_EQ(GR_GetBatchStats().drawCalls, 2u);
    EXPECT_EQ(GR_GetBatchStats().allocations, 2u);
    EXPECT_EQ(GR_GetBatchStats().frameVertices, 12u);
    GR_EndBatchFrame();
    EXPECT_EQ(GR_GetFrameNumber(), frame + 1);
    EXPECT_EQ(GR_GetBatchStats().frameVertices, 0u);
    // The peak outlives the frame's reset and may come from a larger earlier frame, so just a
    // lower bound is checked.
    EXPECT_GE(GR_GetBatchStats().largestFrame, 12u);
}
