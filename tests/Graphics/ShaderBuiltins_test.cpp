// The shader chunk's checks, uniform packing, vertex formats and buffers, GPU state and lights,
// through the built-ins on a recording device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/GC.h"
#include "Graphics/BatchFixture.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuffer.h"
#include "Graphics_API/VertexFormat.h"
#include "Shader/Shader_Builtins.h"
#include "Shader/Shader_GPU.h"
#include "Shader/Shader_Records.h"
#include "Code/DsContainers.h"
#include "Run/Run_Wiring.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

using Numbers = std::vector<double>;

// Calls the script built-ins by name, as a script would, and then reads the outcome back from
// uniform bytes, GPU state, the state manager or the recording device. Much of that state is
// process-wide (g_ShaderCount, g_GPUState, g_StateManager), so a test that changes lights or
// render states has to put them back itself before it ends.
class ShaderBuiltinsTest : public BatchTest
{
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        // The function table is emptied before the registrations below, because Call finds each
        // built-in by name in that table. A test that uses a new family of built-ins needs its
        // registration added here.
        Function_FreeAll();
        Shader_RegisterBuiltins();
        VertexFormat_RegisterBuiltins();
        VertexBuffer_RegisterBuiltins();
        Wiring_InstallVertexBuffers();
        Wiring_InstallShaders();
        GPU_RegisterBuiltins();
        g_ErrorCapture = false;
        // Marks the point from which FreeArraysMadeSince counts in TearDown. Arrays built by
        // Array() or returned to Values() are not freed by those helpers, so this pair is what
        // releases them.
        NoteObjectsBefore();
    }

    void TearDown() override
    {
        FreeArraysMadeSince();
        // The checked writers are selected again here too, so that a test left early by an
        // exception while the release-mode writers are active does not pass them on to the next
        // test.
        VertexBuffer_SelectWriters(true);
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        Shader_FreeAllGPU();
        Function_FreeAll();
        BatchTest::TearDown();
    }

    static RValue Num(double x) { return RValue_MakeReal(x); }
    static RValue Text(const char* text)
    {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, text);
        return v;
    }
    // The value starts as undefined so that Array_SetRealResult receives an initialised RValue to
    // turn into an array. The callback is asked for one element per index and supplies it from the
    // given numbers.
    static RValue Array(const Numbers& values)
    {
        RValue v = RValue_MakeUndefined();
        Array_SetRealResult(&v, static_cast<int32_t>(values.size()),
                            [&values](int32_t i) { return double(values[static_cast<size_t>(i)]); });
        return v;
    }

    // An unknown name fails the expectation, skips the call and returns undefined. String
    // arguments are freed after the call, so a Text value is used up by the call it is passed to;
    // array arguments are left for TearDown.
    static RValue Call(const char* name, std::vector<RValue> args = {})
    {
        BuiltinFunction function = nullptr;
        EXPECT_TRUE(Function_GetByIndex(Function_FindBuiltin(name), nullptr, &function, nullptr)) << name;
        RValue result = RValue_MakeUndefined();
        if (function != nullptr)
            function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        for (RValue& a : args)
            if (a.Kind() == VALUE_STRING)
                RValue_Free(&a);
        return result;
    }
    // A result that is not a real becomes -999, which keeps it apart from the -1 that several
    // built-ins return to mean "none".
    static double Real(const char* name, std::vector<RValue> args = {})
    {
        RValue r = Call(name, std::move(args));
        const double value = r.Kind() == VALUE_REAL ? r.real : -999;
        RValue_Free(&r);
        return value;
    }
    // A result that is not an array gives an empty list. Elements are read as reals without
    // looking at their kind, so this suits only built-ins that return arrays of numbers.
    static Numbers Values(const char* name, std::vector<RValue> args = {})
    {
        RValue r = Call(name, std::move(args));
        Numbers out;
        if (r.Kind() == VALUE_ARRAY)
            for (int32_t i = 0; i < r.arr->length; ++i)
                out.push_back(r.arr->elements[i].real);
        return out;
    }
    // The message of the error the call raises, or "" when it raises none.
    static std::string ErrorOf(const char* name, std::vector<RValue> args = {})
    {
        // Only ZVKZLException is turned into text; another exception type passes through and fails
        // the test. Comparing the result with a message therefore checks both that the call raised
        // an error and which one.
        try {
            RValue r = Call(name, std::move(args));
            RValue_Free(&r);
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }

    // Loads the written SHDR chunk from the built file (kept for the test's life).
    bool Load(const std::vector<TestShader>& shaders)
    {
        CDataFileWriter writer;
        writer.Shaders(shaders);
        m_image = writer.Build();
        // The chunk starts with an 8-byte header whose second four bytes hold the payload length,
        // hence the reads at +4 and +8. The loader gets the payload and also the whole file with
        // its size, since the entries and blobs are checked against the bounds of the data file
        // and not just of the chunk.
        const uint32_t at = writer.ChunkOffsets()[0];
        uint32_t length;
        std::memcpy(&length, m_image.data() + at + 4, 4);
        return Shader_LoadChunk(m_image.data() + at + 8, length, m_image.data(), uint32_t(m_image.size()));
    }

    // The index counts floats from the start of the uniform, not array elements. Reading outside
    // the uniform, or through a handle without bytes, gives -1, a value no test here expects: for
    // the 64-byte matrix, index 15 ends at byte 64 and is read, while index 16 would end at 68 and
    // is not.
    static float UniformFloat(int32_t shader, int32_t handle, size_t index)
    {
        uint32_t size = 0;
        const uint8_t* bytes = Shader_UniformBytes(shader, handle, &size);
        float f = -1;
        if (bytes != nullptr && (index + 1) * 4 <= size)
            std::memcpy(&f, bytes + 4 * index, 4);
        return f;
    }

    std::vector<uint8_t> m_image;
};

// A shader whose vertex stage has an 8-float array, a 4 x 4 matrix, a uniform named "_tint" and
// one that does not fit its buffer.
TestShader PackingShader(const char* name, uint32_t kind)
{
    TestShader s;
    s.name = name;
    s.kind = kind;
    s.vertex.buffers = {{"VSData", 0, 256}};
    // Each array element starts on a 16-byte register but the last one takes just its own 4 bytes,
    // so eight floats need 7 * 16 + 4 = 116 bytes. The matrix fills bytes 128 to 192 and "_tint"
    // the 16 after it. "outside" would end at 240 + 32 = 272, past the 256-byte buffer. The
    // handles of the uniforms kept are 0, 1 and 2, in this order.
    s.vertex.variables = {{"list", 0, 0, 116, 3, 1, 1, 8},
                          {"mat", 0, 128, 64, 5, 4, 4, 0},
                          {"_tint", 0, 192, 16, 3, 4, 1, 0},
                          {"outside", 0, 240, 32, 3, 4, 2, 0}};
    s.vertex.inputs = {{"POSITION", 0}};
    s.vertex.code = "vertex";
    s.pixel.code = "pixel";
    return s;
}

TEST_F(ShaderBuiltinsTest, TheChunkSkipsEmptyEntriesAndTurnsDamagedOnesIntoShadersWithErrors)
{
    TestShader good = PackingShader("sh_good", 1);
    TestShader empty;
    empty.empty = true;
    TestShader text; // the offline compiler's error in place of the vertex blob
    text.name = "sh_text";
    text.hasVertex = text.hasPixel = false;
    text.vertexText = "line 3: syntax error";
    TestShader counts = PackingShader("sh_counts", 1);
    // The record count is written as 100000 while the records themselves stay as they were, so the
    // array it announces runs far past the end of the file.
    counts.vertex.variableCountOverride = 100000;
    TestShader code = PackingShader("sh_code", 1);
    code.pixel.codeSizeOverride = 0x7FFFFFF0u;
    TestShader outside;
    // An offset this close to the top of 32 bits wraps when a size is added: 0xFFFFFF00 + 0x100 is
    // 0. A bounds check that adds first and compares afterwards would let it through.
    outside.entryOffsetOverride = 0xFFFFFF00u;
    COutputCapture quiet(STDOUT_FILENO);
    ASSERT_TRUE(Load({good, empty, text, counts, code, outside}));
    // Six entries give five shaders, because the empty one takes no index: good is 0, text 1,
    // counts 2, code 3 and outside 4. The handles below rely on this numbering.
    ASSERT_EQ(g_ShaderCount, 5);
    EXPECT_EQ(Real("shader_is_compiled", {Num(0)}), 1.0);
    EXPECT_EQ(Shader_FindByName("sh_text"), 1);
    EXPECT_EQ(Real("shader_is_compiled", {Num(1)}), 0.0);
    EXPECT_STREQ(Shader_GetError(1), "line 3: syntax error");
    EXPECT_EQ(std::string(Shader_GetError(2)),
              "Invalid shader: the shader blob's variable records do not fit the data file");
    EXPECT_EQ(std::string(Shader_GetError(3)), "Invalid shader: the shader blob's code does not fit the data file");
    EXPECT_EQ(std::string(Shader_GetError(4)), "Invalid shader: its entry does not fit the data file");
    // PackingShader gave this shader a "list" uniform, but a shader that failed to load exposes
    // none, so the lookup answers -1 instead of raising an error.
    EXPECT_EQ(Real("shader_get_uniform", {Num(2), Text("list")}), -1.0);
    // Index 5 is the first one past the five loaded shaders. For shader_set the first illegal
    // negative is -2, since -1 is accepted there, as the damaged-chunk test uses it.
    EXPECT_EQ(ErrorOf("shader_is_compiled", {Num(5)}), "Illegal shader handle");
    EXPECT_EQ(ErrorOf("shader_set", {Num(-2)}), "Illegal shader handle");
    EXPECT_EQ(ErrorOf("shader_get_name", {Num(9)}), "Illegal shader index 9");
}

TEST_F(ShaderBuiltinsTest, UniformArraysAndMatricesArePackedInsideTheirUniform)
{
    ASSERT_TRUE(Load({PackingShader("sh_one", 1), PackingShader("sh_two", 2)}));
    Call("shader_set", {Num(0)});
    // Two shaders with the same layout but different kinds are loaded, so the handles found for
    // shader 0 also serve for shader 1 further down.
    const double list = Real("shader_get_uniform", {Num(0), Text("list")});
    const double mat = Real("shader_get_uniform", {Num(0), Text("mat")});
    EXPECT_EQ(list, 0.0);
    EXPECT_EQ(mat, 1.0);
    EXPECT_EQ(Real("shader_get_uniform", {Num(0), Text("tint")}), 2.0);     // "_" + the name
    EXPECT_EQ(Real("shader_get_uniform", {Num(0), Text("outside")}), -1.0); // dropped

    // Eight floats land on 16-byte registers; three overwrite only the first three.
    Call("shader_set_uniform_f_array", {Num(list), Array({1, 2, 3, 4, 5, 6, 7, 8})});
    // Value i sits at float 4 * i because a register holds four floats; the eighth is at float 28,
    // bytes 112 to 116, exactly at the end of the uniform.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(UniformFloat(0, 0, 4 * i), float(i + 1)) << i;
    Call("shader_set_uniform_f_array", {Num(list), Array({10, 20, 30})});
    // The third value is at float 8 and is now 30. The fourth, at float 12, still holds the 4 from
    // the longer call, so a short array leaves the remaining elements alone.
    EXPECT_EQ(UniformFloat(0, 0, 8), 30.0f);
    EXPECT_EQ(UniformFloat(0, 0, 12), 4.0f);
    // Nine do not fit: the message, and nothing changes.
    COutputCapture output(STDOUT_FILENO);
    // Nine elements would need 8 * 16 + 4 = 132 bytes against the 116 available. The whole call is
    // refused and not cut short, which the first float shows by keeping its 10.
    Call("shader_set_uniform_f_array", {Num(list), Array({0, 0, 0, 0, 0, 0, 0, 0, 0})});
    EXPECT_NE(output.Finish().find("Trying to set too much data for shader uniform list...\n"), std::string::npos);
    EXPECT_EQ(UniformFloat(0, 0, 0), 10.0f);

    // A kind-1 shader stores the matrix transposed; 20 numbers set one matrix and stop inside it.
    Numbers values;
    for (int i = 0; i < 20; ++i)
        values.push_back(i);
    Call("shader_set_uniform_matrix_array", {Num(mat), Array(values)});
    // The input rows are 0 1 2 3, 4 5 6 7 and so on. Transposed, the 4 that begins the second row
    // lands at float 1, and the 1 from the first row lands at float 4.
    EXPECT_EQ(UniformFloat(0, 1, 1), 4.0f);
    EXPECT_EQ(UniformFloat(0, 1, 4), 1.0f);
    EXPECT_EQ(UniformFloat(0, 2, 0), 0.0f); // the next uniform is untouched
    // Fifteen numbers do not make up one 4 x 4 matrix, and that is an error. The four left over
    // after a complete matrix in the 20-number call were simply not used.
    EXPECT_EQ(ErrorOf("shader_set_uniform_matrix_array", {Num(mat), Array(Numbers(15, 1.0))}), "Illegal array count");
    // Any other kind copies it as given.
    Call("shader_set", {Num(1)});
    Call("shader_set_uniform_matrix_array", {Num(mat), Array(values)});
    EXPECT_EQ(UniformFloat(1, 1, 1), 1.0f);
    // No value: nothing happens.
    Call("shader_set_uniform_f", {Num(2)});
    // Five values are given to a uniform with room for four. The check reads the last float that
    // fits, which is the fourth value, 3.
    Call("shader_set_uniform_f", {Num(2), Num(0.5), Num(1), Num(2), Num(3), Num(4)});
    EXPECT_EQ(UniformFloat(1, 2, 3), 3.0f);
    // Without the base-texture sampler the stage is -1, which binds nothing.
    EXPECT_EQ(Shader_GetBaseTextureStage(), -1);
    EXPECT_EQ(Real("shader_current"), 1.0);
    // Reloading the chunk forgets the requested and the applied shader.
    ASSERT_TRUE(Load({PackingShader("sh_one", 1)}));
    EXPECT_EQ(Real("shader_current"), -1.0);
    EXPECT_EQ(Shader_GetApplied(), -1);
}

TEST_F(ShaderBuiltinsTest, SemanticNamesMatchWithoutRegardToCaseAndTextureStagesStayInRange)
{
    // A name outside the known list gets 4, the same code as texcoord. The last entry has one
    // non-ASCII byte after a known name: it must not match by prefix, and case folding has to cope
    // with a char that is negative where char is signed.
    const std::pair<const char*, uint32_t> cases[] = {{"POSITION", 1},  {"color", 2}, {"Normal", 3},
                                                      {"texcoord", 4},  {"psize", 7}, {"fog", 12},
                                                      {"SV_Target", 4}, {"", 4},      {"POSITION\xC4", 4}};
    for (const auto& [name, code] : cases)
        EXPECT_EQ(Shader_SemanticCode(name), code) << name;
    const int id = Texture_AddGPUTexture(Texture(1), 2, 2);
    // Stages run from 0 to 7, so 8 and -1 are the nearest numbers on either side of the range.
    // Both calls must leave the stages checked below unbound.
    Call("texture_set_stage", {Num(8), Num(id)});
    Call("texture_set_stage", {Num(-1), Num(id)});
    for (int stage = 1; stage < 8; ++stage)
        EXPECT_EQ(GR_GetStageTexture(stage), nullptr) << stage;
    Call("texture_set_stage", {Num(3), Num(id)});
    EXPECT_EQ(GR_GetStageTexture(3), Texture(1));
    // A number that is no handle the engine gave out is no texture.
    Call("texture_set_stage", {Num(3), Num(123456789)});
    EXPECT_EQ(GR_GetStageTexture(3), nullptr);
    // With no texture to measure, the texel width falls back to 1.
    EXPECT_EQ(Real("texture_get_texel_width", {Num(123456789)}), 1.0);
    Texture_Free(id);
}

TEST_F(ShaderBuiltinsTest, VertexFormatsCheckTheirBuilderForEveryAdd)
{
    EXPECT_EQ(ErrorOf("vertex_format_add_custom", {Num(2), Num(4)}),
              "vertex_format_add_custom(): haven't started a new format.");
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    Call("vertex_format_add_texcoord");
    const uint32_t first = uint32_t(Real("vertex_format_end"));
    EXPECT_EQ(first, 0x1000000u);
    const CVertexFormat* format = VertexFormat_Find(first);
    ASSERT_NE(format, nullptr);
    // Position takes 8 bytes, colour 4 and texture coordinates 8, which makes 20 and puts the
    // third element at 8 + 4 = 12. The mask has bits 1, 2 and 4 set (2 + 4 + 16 = 22), the numbers
    // Shader_SemanticCode gives for position, colour and texcoord.
    EXPECT_EQ(format->stride, 20u);
    EXPECT_EQ(format->usageMask, 22u);
    EXPECT_EQ(format->elements[2].offset, 12u);

    Call("vertex_format_begin");
    // Fills the builder to exactly 32 elements, alternating position and custom. The next add must
    // fail through both built-ins, as each has to check the limit itself.
    for (int i = 0; i < 32; ++i)
        Call(i % 2 == 0 ? "vertex_format_add_position" : "vertex_format_add_custom",
             i % 2 == 0 ? std::vector<RValue>{} : std::vector<RValue>{Num(1), Num(4)});
    EXPECT_EQ(ErrorOf("vertex_format_add_custom", {Num(1), Num(4)}), "vertex_format_add_custom(): Too many elements");
    EXPECT_EQ(ErrorOf("vertex_format_add_position"), "vertex_format_add_position(): Too many elements");
    // The builder is already full here, yet the message is about the type, so the type is checked
    // before the element count.
    EXPECT_EQ(ErrorOf("vertex_format_add_custom", {Num(7), Num(4)}), "vertex_format_add_custom(): illegal types");
    // The refused adds must leave the builder usable: ending the format still succeeds and yields
    // the 32 accepted elements. Elements 1 and 3 are the first two customs of usage 4, so their
    // semantic indices are 0 and 1, unaffected by the positions between them.
    const uint32_t second = uint32_t(Real("vertex_format_end"));
    EXPECT_EQ(VertexFormat_Find(second)->elements.size(), 32u);
    // Second texture coordinates count their own semantic index.
    EXPECT_EQ(VertexFormat_Find(second)->descs[3].semanticIndex, 1u);
    Call("vertex_format_delete", {Num(first)});
    EXPECT_EQ(VertexFormat_Find(first), nullptr);
}

TEST_F(ShaderBuiltinsTest, VertexBuffersRefuseBadWritesAndDrawOnlyWholeVertices)
{
    Call("vertex_format_begin");
    const double empty = Real("vertex_format_end");
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    const double format = Real("vertex_format_end");
    const double vb = Real("vertex_create_buffer_ext", {Num(10)});
    // A request for 10 bytes gives a buffer of 256, so small sizes are raised to a minimum. The
    // 36-byte copy at the end of this test also reports 256.
    EXPECT_EQ(Real("vertex_get_buffer_size", {Num(vb)}), 256.0);

    // A format without elements writes nothing; the built-in shaders cannot draw it, a user shader
    // draws nothing.
    Call("vertex_begin", {Num(vb), Num(empty)});
    EXPECT_EQ(ErrorOf("vertex_position", {Num(vb), Num(1), Num(2)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    Call("vertex_end", {Num(vb)});
    EXPECT_EQ(ErrorOf("vertex_submit", {Num(vb), Num(4), Num(-1)}),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
              "position and colour)");
    TestShader user = PackingShader("sh_user", 1);
    {
        COutputCapture quiet(STDOUT_FILENO);
        ASSERT_TRUE(Load({user}));
    }
    Call("shader_set", {Num(0)});
    Call("vertex_submit", {Num(vb), Num(4), Num(-1)});
    Call("shader_reset", {Num(0)});
    // Submitted vertices may still be waiting in the batch, so it is flushed before looking at the
    // device; otherwise an empty list of draws would prove nothing.
    GR_FlushBatch();
    EXPECT_TRUE(Calls(DevCall::Draw).empty());

    Call("vertex_begin", {Num(vb), Num(format)});
    Call("vertex_position", {Num(vb), Num(1), Num(2)});
    // The refused calls from here to the colour write must not disturb the half-written vertex. It
    // still has its position and lacks its colour, so the colour completes it, vertex_end then
    // succeeds and the count is 1.
    EXPECT_EQ(ErrorOf("vertex_position", {Num(vb), Num(1), Num(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(ErrorOf("vertex_end", {Num(vb)}), "Must finish writing vertex before end.");
    EXPECT_EQ(ErrorOf("vertex_position", {Num(vb), Num(1)}), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(ErrorOf("vertex_position", {Num(77), Num(1), Num(2)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    Call("vertex_colour", {Num(vb), Num(0xFF), Num(0.5)});
    Call("vertex_end", {Num(vb)});
    EXPECT_EQ(Real("vertex_get_number", {Num(vb)}), 1.0);
    EXPECT_EQ(ErrorOf("vertex_submit", {Num(vb), Num(7), Num(-1)}), "vertex_submit: Primitive type error.");

    // Release-mode writers: two four-byte values make a "vertex" of 8 of the format's 12 bytes,
    // which is not drawn.
    VertexBuffer_SelectWriters(false);
    Call("vertex_begin", {Num(vb), Num(format)});
    Call("vertex_ubyte4", {Num(vb), Num(1), Num(2), Num(3), Num(4)});
    Call("vertex_ubyte4", {Num(vb), Num(1), Num(2), Num(3), Num(4)});
    Call("vertex_position", {Num(99), Num(1), Num(2)}); // no such buffer: nothing
    Call("vertex_end", {Num(vb)});
    // The count follows the number of elements written, two for this format, and not the bytes. It
    // says 1 although 8 bytes are less than the 12-byte stride, so the submit has to compare sizes
    // before it draws.
    EXPECT_EQ(Real("vertex_get_number", {Num(vb)}), 1.0);
    // Clears the earlier recorded calls so that the check below sees just what this submit
    // produces.
    m_device.ClearCalls();
    Call("vertex_submit", {Num(vb), Num(4), Num(-1)});
    GR_FlushBatch();
    EXPECT_TRUE(Calls(DevCall::Draw).empty());
    VertexBuffer_SelectWriters(true);

    // From byte buffers: a negative count is refused; a wrap buffer's bytes are read round its end.
    const int32_t bytes = Buffer_Create(24, BUFFER_WRAP, 1);
    ASSERT_GE(bytes, 0);
    EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer_ext", {Num(bytes), Num(format), Num(0), Num(-5)}),
              "vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
    // Three vertices of 12 bytes need 36 bytes, starting at offset 12 of a 24-byte buffer. The
    // first vertex takes bytes 12 to 24, and the other two are read from the start again after
    // wrapping.
    const double copy = Real("vertex_create_buffer_from_buffer_ext", {Num(bytes), Num(format), Num(12), Num(3)});
    EXPECT_EQ(Real("vertex_get_number", {Num(copy)}), 3.0);
    EXPECT_EQ(Real("vertex_get_buffer_size", {Num(copy)}), 256.0);
    Buffer_DeleteByIndex(bytes);
}

TEST_F(ShaderBuiltinsTest, LightsStoreAZeroDirectionAsZeroAndReachTheStateManager)
{
    // The seven values are the enabled flag, 1 for a point light or 0 for a direction, then x, y,
    // z, the range and the colour. A light that was never defined reads as zeros throughout.
    EXPECT_EQ(Values("draw_light_get", {Num(5)}), Numbers(7, 0.0));
    // Normalising a zero vector would divide by its length of 0, so the direction is kept as zero.
    // The colour comes back with 0xFF as its top byte, although 0x0000FF was given.
    Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(0), Num(0x0000FF)});
    EXPECT_EQ(Values("draw_light_get", {Num(0)}), (Numbers{0, 0, 0, 0, 0, 1, double(0xFF0000FFu)}));
    Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(2), Num(0x0000FF)});
    EXPECT_EQ(Values("draw_light_get", {Num(0)}), (Numbers{0, 0, 0, 0, -1, 1, double(0xFF0000FFu)}));
    // The direction (0, 0, 2) is normalised to length 1. The state manager holds z as 1 while
    // draw_light_get reports -1, so the two sides use opposite signs, and code that reads one must
    // not be compared directly with the other.
    EXPECT_EQ(g_StateManager.inputs.lights[0].z, 1.0f);
    Call("draw_light_define_point", {Num(2), Num(1), Num(2), Num(3), Num(50), Num(0x00FF00)});
    Call("draw_light_enable", {Num(2), Num(1)});
    EXPECT_EQ(Values("draw_light_get", {Num(2)}), (Numbers{1, 1, 1, 2, 3, 50, double(0xFF00FF00u)}));
    EXPECT_TRUE(g_StateManager.inputs.lights[2].enabled);
    EXPECT_NE(g_StateManager.dirty & kSMDirty_Lights, 0u);
    EXPECT_EQ(ErrorOf("draw_light_enable", {Num(-1), Num(1)}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    Call("draw_light_define_ambient", {Num(0x336699)});
    EXPECT_EQ(Real("draw_light_get_ambient"), double(0x336699));
    Call("draw_set_lighting", {Num(1)});
    EXPECT_EQ(Real("draw_get_lighting"), 1.0);
    // The lighting switch, the enabled light and the ambient colour outlive this test, so they are
    // reset for those that follow.
    Call("draw_set_lighting", {Num(0)});
    Call("draw_light_enable", {Num(2), Num(0)});
    Call("draw_light_define_ambient", {Num(0xFFFFFFFFu)});
}

TEST_F(ShaderBuiltinsTest, TheStateMapRoundTripsAndReadsStageNumbersSafely)
{
    // The state is saved before anything is changed, because the end of the test loads this map to
    // undo the changes. The mip filter of stage 7 is noted separately to check that the map also
    // covers the last sampler stage.
    const double saved = Real("gpu_get_state");
    const int32_t mipBefore = g_GPUState.GetSamplerState(7, eGPUSS_MipFilter);
    Call("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(2), Num(2)});
    // Separate factors match no named blend mode, which is reported as -1. The mode is 0 again
    // once the saved map is loaded.
    EXPECT_EQ(Real("gpu_get_blendmode"), -1.0);
    EXPECT_EQ(Values("gpu_get_blendmode_ext_sepalpha"), (Numbers{5, 6, 2, 2}));
    Call("gpu_set_fog", {Num(1), Num(0x123456), Num(10), Num(20)});
    // Turning fog off changes only the switch: the colour and range passed along with it are
    // ignored, and the values from the call before remain.
    Call("gpu_set_fog", {Num(0), Num(0x654321), Num(1), Num(2)});
    EXPECT_EQ(Values("gpu_get_fog"), (Numbers{0, double(0xFF123456u), 10, 20}));
    Call("gpu_set_tex_max_aniso", {Num(0)});
    EXPECT_EQ(Real("gpu_get_tex_max_aniso"), double(g_GPUState.GetSamplerState(0, eGPUSS_MaxAnisotropy)));
    Call("gpu_set_tex_mip_bias_ext", {Num(3), Num(1.5)});
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {Num(3)}), 1.5);
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {Num(8)}), -1.0);
    EXPECT_EQ(ErrorOf("gpu_get_zfunc", {Num(1)}), "gpu_get_zfunc() - shouldn't take any arguments");
    EXPECT_EQ(ErrorOf("gpu_set_blendenable"),
              "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)");

    // Keys without a stage set stage 0; signs, overflowing and out-of-range stages are ignored.
    const int32_t id = DsMap_New(16);
    DS_Map* map = DsMap_GetByIndex(id);
    for (const char* key :
         {"magfilter", "minfilter-1", "minfilter4294967296", "minfilter8", "minfilter+1", "mipfilter07"}) {
        RValue k = Text(key);
        // The second letter tells the keys apart: "magfilter" has an 'a' and gets 1, while the min
        // and mip keys have an 'i' and get 2.
        RValue v = Num(key[1] == 'a' ? 1 : 2);
        map->Set(&k, &v, nullptr);
        RValue_Free(&k);
    }
    // Stage 0 is where a badly parsed number would end up: 4294967296 is 2 to the power 32 and
    // becomes 0 when cut to 32 bits. The min filter there must keep its value, while "mipfilter07"
    // is accepted as stage 7, leading zero included.
    const int32_t minBefore = g_GPUState.GetSamplerState(0, eGPUSS_MinFilter);
    Call("gpu_set_state", {Num(id)});
    EXPECT_EQ(g_GPUState.GetSamplerState(0, eGPUSS_MagFilter), 1);
    EXPECT_EQ(g_GPUState.GetSamplerState(0, eGPUSS_MinFilter), minBefore);
    EXPECT_EQ(g_GPUState.GetSamplerState(7, eGPUSS_MipFilter), 2);
    DsMap_DestroyId(id);
    // The id has just been destroyed, so it must be refused as an invalid map.
    EXPECT_EQ(ErrorOf("gpu_set_state", {Num(id)}), "gpu_set_state() - ds_map index is invalid");

    // The saved map restores every listed state.
    Call("gpu_set_state", {Num(saved)});
    EXPECT_EQ(Real("gpu_get_blendmode"), 0.0);
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {Num(3)}), 0.0);
    EXPECT_EQ(g_GPUState.GetSamplerState(7, eGPUSS_MipFilter), mipBefore);
    DsMap_DestroyId(int32_t(saved));
}

// A device loss releases the shaders' device objects and the frozen buffers' GPU copies; the next
// device gets the shaders again from their kept reflections, with the uniform values set before.
TEST_F(ShaderBuiltinsTest, ShadersAreMadeAgainAfterADeviceLoss)
{
    ASSERT_TRUE(Load({PackingShader("sh_one", 1)}));
    Call("shader_set", {Num(0)});
    Call("shader_set_uniform_f", {Num(2), Num(0.25), Num(0.5)});
    // Counted after the shader is set and its uniform written, so the difference after the release
    // comes from the shader's own device objects.
    const size_t before = m_device.GetLiveObjects();
    ASSERT_NE(g_GRHooks.releaseShaders, nullptr);
    g_GRHooks.releaseShaders();
    EXPECT_EQ(m_device.GetLiveObjects(), before - 3); // two shaders and one constant buffer
    GRUserShaderBinding binding{};
    // With the device objects released there is nothing to bind, so the hook reports failure. The
    // renderer has to check this result before it uses the binding.
    EXPECT_FALSE(g_GRHooks.userShader(24, &binding));
    g_GRHooks.recreateShaders();
    EXPECT_EQ(m_device.GetLiveObjects(), before);
    EXPECT_TRUE(g_GRHooks.userShader(0x1000123, &binding));
    EXPECT_NE(binding.vertexShader, nullptr);
    EXPECT_EQ(binding.layout, nullptr); // no such format: no layout
    // The uniform values are kept outside the device objects, so the second component written
    // before the loss is still 0.5 afterwards.
    EXPECT_EQ(UniformFloat(0, 2, 1), 0.5f);
    Call("shader_reset", {Num(0)});
}

// An applied shader receives the ambient colour, the lights (a disabled light's colour as zero)
// and the lighting switch as they are when it is applied.
TEST_F(ShaderBuiltinsTest, AnAppliedShaderReceivesTheLightState)
{
    TestShader lit;
    lit.name = "sh_lit";
    lit.vertex.code = "vertex";
    lit.pixel.buffers = {{"PSLights", 0, 160}};
    // The ambient colour takes the first 16 bytes, the eight light colours the next 128 and the
    // switch the 4 bytes at 16 + 128 = 144. The vertex stage declares no uniforms, so the handles
    // are 0, 1 and 2 in this order.
    lit.pixel.variables = {{"kz_AmbientColour", 0, 0, 16, 3, 4, 1, 0},
                           {"kz_Lights_Colour", 0, 16, 128, 3, 4, 1, 8},
                           {"kz_LightingEnabled", 0, 144, 4, 2, 1, 1, 0}};
    lit.pixel.code = "pixel";
    ASSERT_TRUE(Load({lit}));
    Call("draw_light_define_ambient", {Num(0x0000FF)});
    Call("draw_light_define_point", {Num(1), Num(0), Num(0), Num(0), Num(10), Num(0x00FF00)});
    Call("draw_light_define_point", {Num(2), Num(0), Num(0), Num(0), Num(10), Num(0xFFFFFF)});
    Call("draw_light_enable", {Num(2), Num(1)});
    Call("draw_set_lighting", {Num(1)});
    Call("shader_set", {Num(0)});
    EXPECT_EQ(UniformFloat(0, 0, 0), 1.0f); // ambient red
    EXPECT_EQ(UniformFloat(0, 0, 3), 0.0f); // its alpha byte is 0
    // The colour of light n starts at float 4 * n, so the green of light 1 is float 5 and the red
    // of light 2 is float 8.
    EXPECT_EQ(UniformFloat(0, 1, 5), 0.0f); // light 1 is off: no green
    EXPECT_EQ(UniformFloat(0, 1, 8), 1.0f); // light 2 is on
    uint32_t size = 0;
    int32_t lighting = 0;
    // The switch is stored as an integer, so its four bytes are copied into an int32_t;
    // UniformFloat would read an integer 1 as a tiny fraction.
    std::memcpy(&lighting, Shader_UniformBytes(0, 2, &size), 4);
    EXPECT_EQ(lighting, 1);
    // A change while the shader stays applied reaches it at the next shader change.
    Call("draw_light_enable", {Num(1), Num(1)});
    EXPECT_EQ(UniformFloat(0, 1, 5), 0.0f);
    Call("shader_reset", {Num(0)});
    Call("shader_set", {Num(0)});
    EXPECT_NEAR(UniformFloat(0, 1, 5), 1.0f, 1e-6);
    Call("shader_reset", {Num(0)});
    for (int light = 1; light <= 2; ++light)
        Call("draw_light_enable", {Num(light), Num(0)});
    Call("draw_set_lighting", {Num(0)});
    Call("draw_light_define_ambient", {Num(0xFFFFFFFFu)});
}

// Every byte of the chunk overwritten in turn with values that make offsets, counts and sizes
// point anywhere: each load ends with records in a defined state or a refused chunk, never a
// crash or a read outside the file.
TEST_F(ShaderBuiltinsTest, ADamagedChunkIsLoadedSafelyWhateverByteIsWrong)
{
    TestShader shader = PackingShader("sh_damage", 1);
    // An attribute and a sampler are added so that their records are among the bytes being
    // damaged, along with the uniforms, inputs and code.
    shader.attributes = {"in_Position"};
    shader.pixel.samplers = {{"kz_BaseTexture", 0}};
    CDataFileWriter writer;
    writer.Shaders({shader, shader});
    const std::vector<uint8_t> original = writer.Build();
    const uint32_t at = writer.ChunkOffsets()[0];
    uint32_t length;
    std::memcpy(&length, original.data() + at + 4, 4);
    COutputCapture quiet(STDOUT_FILENO);
    for (uint32_t i = 0; i < length; ++i)
        for (uint8_t value : {uint8_t(0xFF), uint8_t(0x7F), uint8_t(0x00), uint8_t(0x80)}) {
            // Starting from the original each time keeps exactly one byte wrong per load. The +8
            // below skips the chunk header, so the length handed to the loader stays true and the
            // damage is confined to the payload.
            m_image = original;
            m_image[at + 8 + i] = value;
            const bool loaded = Shader_LoadChunk(m_image.data() + at + 8, length, m_image.data(),
                                                 uint32_t(m_image.size()));
            if (loaded) {
                // Bounds the count by one shader per four payload bytes, so a damaged count cannot
                // be taken at face value.
                ASSERT_LE(g_ShaderCount, int32_t(length / 4)) << i;
            }
            for (int32_t s = 0; s < g_ShaderCount; ++s)
                ASSERT_NE(Shader_GetError(s), nullptr) << i;
            // Deselects the shader before the next round replaces the records, so each load begins
            // with none requested.
            Call("shader_set", {Num(-1)});
        }
    quiet.Finish();
}

} // namespace
