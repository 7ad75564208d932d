// The runner's own start-up and frames with a written game whose SHDR chunk carries GLSL shaders:
// an instance's draw event (a compiled function bound through the link record) calls the shader,
// vertex and GPU state built-ins by name, and the pixels it drew are read back from the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/RunnerGame.h"
#include "support/DataFileWriter.h"
#include "support/TestShaders.h"

namespace {

// ---- the shaders ----

const char kTwoSamplerGLSL[] = "#version 330 core\n"
                               "uniform sampler2D kz_BaseTexture;\n"
                               "uniform sampler2D u_Second;\n"
                               "in vec4 v_Colour;\n"
                               "in vec2 v_Uv;\n"
                               "out vec4 o_Colour;\n"
                               "void main()\n"
                               "{\n"
                               "    o_Colour = texture(kz_BaseTexture, v_Uv) * texture(u_Second, v_Uv) * v_Colour;\n"
                               "}\n";

// Two texture coordinates: the second one's v adds to green.
const char kTwoCoordVertexGLSL[] = "#version 330 core\n"
                                   "layout(std140, row_major) uniform VSConstants\n"
                                   "{\n"
                                   "    mat4 kz_Matrices[5];\n"
                                   "    vec2 u_Offset;\n"
                                   "} vs;\n"
                                   "in vec3 in_Position;\n"
                                   "in vec4 in_Colour;\n"
                                   "in vec2 in_TextureCoord;\n"
                                   "in vec2 in_TextureCoord1;\n"
                                   "out vec4 v_Colour;\n"
                                   "out vec2 v_Uv;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    gl_Position = vec4(in_Position, 1.0) * vs.kz_Matrices[4];\n"
                                   "    v_Colour = in_Colour + vec4(0.0, in_TextureCoord1.y, 0.0, 0.0);\n"
                                   "    v_Uv = in_TextureCoord;\n"
                                   "}\n";

std::vector<TestShader> Shaders()
{
    TestShaderBlob tint;
    tint.buffers = {{"PSConstants", 0, 16}};
    tint.variables = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}};
    tint.samplers = {{"kz_BaseTexture", 0}};
    tint.code = TestPixelGLSL("vec4 u_Tint;", "    o_Colour = texture(kz_BaseTexture, v_Uv) * v_Colour * ps.u_Tint;");
    TestShaderBlob two;
    two.samplers = {{"kz_BaseTexture", 0}, {"u_Second", 1}};
    two.code = kTwoSamplerGLSL;
    TestShaderBlob bad = two;
    bad.code = "#version 330 core\nvoid main() { this is not a shader; }\n";
    TestShaderBlob plain;
    plain.samplers = {{"kz_BaseTexture", 0}};
    plain.code = TestPixelGLSL("", "    o_Colour = texture(kz_BaseTexture, v_Uv) * v_Colour;");
    TestShader twoCoords = TestShaderWithPixel("sh_two_coords", plain);
    twoCoords.attributes.push_back("in_TextureCoord1");
    twoCoords.vertex.inputs.push_back({"TEXCOORD", 1});
    twoCoords.vertex.code = kTwoCoordVertexGLSL;
    // Blobs whose code is for another device: the entry's GLSL source texts (the second pair) are
    // compiled, the blobs' reflection lays out the uniforms.
    TestShader fromSource = TestShaderWithPixel("sh_source", plain);
    fromSource.vertex.code = fromSource.pixel.code = "DXBC";
    fromSource.sources[0] = "attribute vec3 in_Position; // GLSL ES\n";
    fromSource.sources[2] = kTestVertexGLSL;
    fromSource.sources[3] = TestPixelGLSL("",
                                          "    o_Colour = texture(kz_BaseTexture, v_Uv) * vec4(0.0, 0.0, 1.0, 1.0);");
    return {TestShaderWithPixel("sh_tint", tint), TestShaderWithPixel("sh_two", two),
            TestShaderWithPixel("sh_bad", bad), twoCoords, fromSource};
}

// ---- the game's code ----

enum Scenario
{
    kTintOffset,
    kSecondSampler,
    kFailing,
    kVertexBuffers,
    kGpuState,
    kLayerShader,
    kSourceText,
};
Scenario s_scenario = kTintOffset;
int s_frames = 0;

std::vector<NameRef> s_builtins;
std::vector<NameRef*> s_builtinRefs;
NameRef* s_noNames[] = {nullptr};
NameRef s_codeRefs[1] = {{"gml_Object_obj_draw_Draw_0", 100000}};

const char* const kBuiltinNames[] = {
    "shader_set",
    "shader_reset",
    "shader_get_uniform",
    "shader_set_uniform_f",
    "shader_get_sampler_index",
    "texture_set_stage",
    "sprite_get_texture",
    "draw_sprite",
    "shader_is_compiled",
    "shader_current",
    "shader_get_name",
    "texture_get_texel_width",
    "vertex_format_begin",
    "vertex_format_add_position",
    "vertex_format_add_colour",
    "vertex_format_add_texcoord",
    "vertex_format_add_custom",
    "vertex_format_end",
    "vertex_create_buffer",
    "vertex_begin",
    "vertex_position",
    "vertex_colour",
    "vertex_texcoord",
    "vertex_end",
    "vertex_freeze",
    "vertex_submit",
    "vertex_get_number",
    "buffer_create_from_vertex_buffer",
    "buffer_get_size",
    "vertex_get_buffer_size",
    "draw_sprite_ext",
    "gpu_set_blendmode_ext",
    "gpu_set_blendmode",
    "gpu_set_alphatestenable",
    "gpu_set_alphatestref",
    "gpu_set_ztestenable",
    "gpu_set_zwriteenable",
    "gpu_set_zfunc",
    "gpu_set_fog",
    "vertex_format_add_position_3d",
    "vertex_position_3d",
    "gpu_get_blendmode_ext",
    "gpu_get_ztestenable",
    "gpu_get_fog",
    "layer_shader",
    "layer_get_shader",
};

RValue Value(double x) { return RValue_MakeReal(x); }
RValue Value(const char* text)
{
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    return v;
}

int32_t BuiltinId(const char* name)
{
    for (const NameRef& ref : s_builtins)
        if (std::string(ref.name) == name)
            return ref.id;
    return -1;
}

// Calls a built-in by name; the result as a number (-999 for anything but a number or a pointer).
template <typename... Args>
double Call(const char* name, Args... args)
{
    std::vector<RValue> values = {Value(args)...};
    std::vector<RValue*> pointers;
    for (RValue& v : values)
        pointers.push_back(&v);
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(nullptr, nullptr, &result, static_cast<int32_t>(values.size()), BuiltinId(name),
                          pointers.data());
    // Page-entry handles come back as pointers: scripts pass them on as numbers.
    const double value = result.Kind() == VALUE_REAL  ? result.real
                         : result.Kind() == VALUE_PTR ? double(result.v64)
                                                      : -999;
    RValue_Free(&result);
    for (RValue& v : values)
        RValue_Free(&v);
    return value;
}

// Sprites: 0 white, 1 green (8 x 8 each).
RValue* DrawEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    switch (s_scenario) {
    case kTintOffset: {
        Call("shader_set", 0.0);
        const double tint = Call("shader_get_uniform", 0.0, "u_Tint");
        const double offset = Call("shader_get_uniform", 0.0, "u_Offset");
        Call("shader_set_uniform_f", tint, 1.0, 0.0, 1.0, 1.0);
        Call("shader_set_uniform_f", offset, 16.0, 0.0);
        // No value: nothing happens (the tint stays).
        Call("shader_set_uniform_f", tint);
        Call("draw_sprite", 0.0, 0.0, 4.0, 4.0);
        Call("shader_reset", 0.0);
        Call("draw_sprite", 0.0, 0.0, 4.0, 24.0);
        if (s_frames == 0)
            std::fprintf(stderr, "HANDLES tint=%g offset=%g none=%g current=%g\n", tint, offset,
                         Call("shader_get_uniform", 0.0, "u_Missing"), Call("shader_current"));
        break;
    }
    case kSecondSampler: {
        Call("shader_set", 1.0);
        const double stage = Call("shader_get_sampler_index", 1.0, "u_Second");
        Call("texture_set_stage", stage, Call("sprite_get_texture", 1.0, 0.0));
        // Stages outside 0..7 are ignored.
        Call("texture_set_stage", 9.0, Call("sprite_get_texture", 1.0, 0.0));
        Call("texture_set_stage", -1.0, Call("sprite_get_texture", 1.0, 0.0));
        Call("draw_sprite", 0.0, 0.0, 4.0, 4.0);
        Call("shader_reset", 0.0);
        Call("draw_sprite", 1.0, 0.0, 4.0, 24.0);
        if (s_frames == 0)
            std::fprintf(stderr, "SAMPLER stage=%g texel=%g base=%g\n", stage,
                         Call("texture_get_texel_width", Call("sprite_get_texture", 1.0, 0.0)),
                         Call("shader_get_sampler_index", 1.0, "kz_BaseTexture"));
        break;
    }
    case kFailing: {
        if (s_frames == 0)
            std::fprintf(stderr, "COMPILED good=%g bad=%g\n", Call("shader_is_compiled", 0.0),
                         Call("shader_is_compiled", 2.0));
        // With the error caught, drawing goes on with the built-in shaders.
        g_ErrorCapture = true;
        Call("shader_set", 2.0);
        g_ErrorCapture = false;
        Call("draw_sprite", 0.0, 0.0, 4.0, 4.0);
        Call("shader_reset", 0.0);
        if (s_frames == 2)
            Call("shader_set", 2.0); // not caught (after the pixels were read): reported to the player
        break;
    }
    case kVertexBuffers: {
        static double frozen = -1, written = -1;
        if (frozen < 0) {
            // Position, colour and two texture coordinates (the second one a custom element).
            Call("vertex_format_begin");
            Call("vertex_format_add_position");
            Call("vertex_format_add_colour");
            Call("vertex_format_add_texcoord");
            Call("vertex_format_add_custom", 2.0, 4.0);
            const double full = Call("vertex_format_end");
            Call("vertex_format_begin");
            Call("vertex_format_add_position");
            Call("vertex_format_add_colour");
            const double plain = Call("vertex_format_end");
            frozen = Call("vertex_create_buffer");
            written = Call("vertex_create_buffer");
            const double square[6][2] = {{0, 0}, {8, 0}, {8, 8}, {8, 8}, {0, 8}, {0, 0}};
            Call("vertex_begin", frozen, full);
            Call("vertex_begin", written, plain);
            for (const auto& corner : square) {
                Call("vertex_position", frozen, corner[0] + 20.0, corner[1] + 4.0);
                Call("vertex_colour", frozen, double(0x0000FF), 1.0);
                Call("vertex_texcoord", frozen, 0.5, 0.5);
                Call("vertex_texcoord", frozen, 0.0, 1.0);
                Call("vertex_position", written, corner[0] + 4.0, corner[1] + 4.0);
                Call("vertex_colour", written, double(0x00FF00), 1.0);
            }
            Call("vertex_end", frozen);
            Call("vertex_end", written);
            const double bytes = Call("buffer_create_from_vertex_buffer", frozen, 0.0, 1.0);
            std::fprintf(stderr, "FORMATS full=%.0f plain=%.0f vertices=%g bytes=%g capacity=%g\n", full, plain,
                         Call("vertex_get_number", frozen), Call("buffer_get_size", bytes),
                         Call("vertex_get_buffer_size", frozen));
            Call("vertex_freeze", frozen);
        }
        Call("shader_set", 3.0);
        Call("vertex_submit", frozen, 4.0, Call("sprite_get_texture", 0.0, 0.0));
        Call("shader_reset", 0.0);
        Call("vertex_submit", written, 4.0, -1.0);
        break;
    }
    case kSourceText:
        Call("shader_set", 4.0);
        Call("draw_sprite", 0.0, 0.0, 4.0, 4.0);
        Call("shader_reset", 0.0);
        if (s_frames == 1)
            std::fprintf(stderr, "SOURCE compiled=%g\n", Call("shader_is_compiled", 4.0));
        break;
    case kLayerShader:
        // Drawn without a shader of its own: the layer's shader (from the next frame on) tints it.
        if (s_frames == 0) {
            Call("shader_set", 0.0);
            Call("shader_set_uniform_f", Call("shader_get_uniform", 0.0, "u_Tint"), 1.0, 0.0, 1.0, 1.0);
            Call("shader_reset", 0.0);
            Call("layer_shader", "Instances", 0.0);
        }
        Call("draw_sprite", 0.0, 0.0, 4.0, 4.0);
        if (s_frames == 1)
            std::fprintf(stderr, "LAYER shader=%g current=%g\n", Call("layer_get_shader", "Instances"),
                         Call("shader_current"));
        break;
    case kGpuState: {
        // Adding (one, one): red over the green sprite makes yellow.
        Call("draw_sprite", 1.0, 0.0, 4.0, 4.0);
        Call("gpu_set_blendmode_ext", 2.0, 2.0);
        Call("draw_sprite_ext", 0.0, 0.0, 4.0, 4.0, 1.0, 1.0, 0.0, double(0x0000FF), 1.0);
        Call("gpu_set_blendmode", 0.0);
        // The alpha test drops pixels whose alpha is not above the reference.
        Call("gpu_set_alphatestenable", 1.0);
        Call("gpu_set_alphatestref", 128.0);
        Call("draw_sprite_ext", 0.0, 0.0, 20.0, 4.0, 1.0, 1.0, 0.0, double(0xFFFFFF), 0.4);
        Call("draw_sprite_ext", 0.0, 0.0, 20.0, 24.0, 1.0, 1.0, 0.0, double(0xFFFFFF), 0.9);
        Call("gpu_set_alphatestenable", 0.0);
        // With the depth test, the square nearer to the viewer stays whichever is drawn last.
        static double format = -1, nearFirst = -1, farFirst = -1;
        if (format < 0) {
            Call("vertex_format_begin");
            Call("vertex_format_add_position_3d");
            Call("vertex_format_add_colour");
            format = Call("vertex_format_end");
            nearFirst = Call("vertex_create_buffer");
            farFirst = Call("vertex_create_buffer");
            const double square[6][2] = {{0, 0}, {8, 0}, {8, 8}, {8, 8}, {0, 8}, {0, 0}};
            Call("vertex_begin", nearFirst, format);
            Call("vertex_begin", farFirst, format);
            for (int pass = 0; pass < 2; ++pass)
                for (const auto& corner : square) {
                    // near: green at depth 0.25; far: red at depth 0.75
                    const bool nearOne = pass == 0;
                    Call("vertex_position_3d", nearFirst, corner[0] + 36.0, corner[1] + 4.0, nearOne ? 0.25 : 0.75);
                    Call("vertex_colour", nearFirst, nearOne ? double(0x00FF00) : double(0x0000FF), 1.0);
                    Call("vertex_position_3d", farFirst, corner[0] + 52.0, corner[1] + 4.0, nearOne ? 0.75 : 0.25);
                    Call("vertex_colour", farFirst, nearOne ? double(0x0000FF) : double(0x00FF00), 1.0);
                }
            Call("vertex_end", nearFirst);
            Call("vertex_end", farFirst);
        }
        Call("gpu_set_ztestenable", 1.0);
        Call("gpu_set_zwriteenable", 1.0);
        Call("gpu_set_zfunc", 4.0);
        Call("vertex_submit", nearFirst, 4.0, -1.0);
        Call("vertex_submit", farFirst, 4.0, -1.0);
        Call("gpu_set_ztestenable", 0.0);
        Call("gpu_set_zwriteenable", 0.0);
        // Fog that is complete from depth 0 on turns the white sprite blue.
        Call("gpu_set_fog", 1.0, double(0xFF0000), -1.0, 0.0);
        Call("draw_sprite", 0.0, 0.0, 4.0, 24.0);
        Call("gpu_set_fog", 0.0, 0.0, 0.0, 0.0);
        break;
    }
    }
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_Object_obj_draw_Draw_0", DrawEvent, &s_codeRefs[0]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    s_builtins.clear();
    for (const char* name : kBuiltinNames)
        s_builtins.push_back(NameRef{name, 0});
    s_builtinRefs.clear();
    for (NameRef& ref : s_builtins)
        s_builtinRefs.push_back(&ref);
    s_builtinRefs.push_back(nullptr);
    record->codeCount = 1;
    record->variables = s_noNames;
    record->builtins = s_builtinRefs.data();
    record->codeTable = s_codeTable;
    return record;
}

void PrintPixel(const char* label, int x, int y)
{
    const uint32_t p = GR_GetPixel(x, y);
    std::fprintf(stderr, "%s=%u,%u,%u ", label, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

// The pixels of the frame drawn before are read in the next step.
void Step()
{
    DoAStep();
    if (s_frames == 1 && s_scenario == kGpuState) {
        std::fprintf(stderr, "GPU ");
        PrintPixel("blend", 8, 8);
        PrintPixel("dropped", 24, 8);
        PrintPixel("kept", 24, 28);
        PrintPixel("nearfirst", 40, 8);
        PrintPixel("farfirst", 56, 8);
        PrintPixel("fog", 8, 28);
        std::fprintf(stderr, "\n");
    }
    if (s_frames == 1) {
        std::fprintf(stderr, "PIXELS ");
        PrintPixel("shifted", 22, 8);
        PrintPixel("unshifted", 6, 8);
        PrintPixel("plain", 8, 28);
        std::fprintf(stderr, "\n");
    }
    if (++s_frames >= 3)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

// ---- the data file ----

std::vector<uint8_t> Page(uint32_t abgr)
{
    std::vector<uint8_t> image = {'R', 'A', 'W', ' ', 8, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 4; ++c)
            image.push_back(uint8_t(abgr >> (8 * c)));
    return image;
}

class ShaderRunnerTest : public ScratchFolderTest
{
protected:
    // `layered`: the room's instance sits on a layer named "Instances".
    std::string WriteGame(bool layered)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.majorVersion = 1;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        // The page entries live in TPAG (before the pages, as in the engine's files), where
        // texture handles find them.
        const std::vector<uint32_t> entries = writer.PageEntries(
            {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 1}});
        const int32_t pageChunk = int32_t(writer.ChunkCount() - 1);
        writer.TexturePages({Page(0xFFFFFFFFu), Page(0xFF00FF00u)}, false);
        std::vector<TestSprite> sprites(2);
        for (int i = 0; i < 2; ++i) {
            sprites[size_t(i)].name = i == 0 ? "spr_white" : "spr_green";
            sprites[size_t(i)].width = sprites[size_t(i)].height = 8;
            sprites[size_t(i)].bboxRight = sprites[size_t(i)].bboxBottom = 7;
            sprites[size_t(i)].framesChunk = pageChunk;
            sprites[size_t(i)].framesAt = {entries[size_t(i)]};
        }
        writer.Sprites(sprites, false);
        writer.Shaders(Shaders());
        TestObject object;
        object.name = "obj_draw";
        object.events = {{8, 0, 0}};
        writer.Objects({object}, header.version);
        TestRoom room;
        room.width = 64;
        room.height = 48;
        room.speed = 60;
        room.colour = 0x000000;
        room.instances = {{0, 0, 0, 100001}};
        if (layered) {
            TestLayer layer;
            layer.name = "Instances";
            layer.id = 1;
            layer.instances = {100001};
            room.layers = {layer};
            room.format = 2;
        }
        writer.Rooms({room});
        return SaveDataFile(writer, m_folder);
    }

    ChildRunnerRun RunGame(Scenario scenario)
    {
        const std::string file = WriteGame(scenario == kLayerShader);
        return RunRunnerInChild(m_folder, file, [&] {
            s_scenario = scenario;
            Link_SetFiller(FillRecord);
            RunFrameHooks hooks = Run_GetFrameHooks();
            hooks.step = Step;
            Run_SetFrameHooks(hooks);
        });
    }
};

// The tint shader multiplies the white sprite by (1, 0, 1) and its vertex stage moves it 16
// pixels right; after shader_reset the same sprite draws white where it is.
TEST_F(ShaderRunnerTest, AShaderFromTheDataFileTintsAndOffsetsWithUniformsFromScripts)
{
    const ChildRunnerRun run = RunGame(kTintOffset);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("HANDLES tint=2 offset=1 none=-1 current=-1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=255,0,255 unshifted=0,0,0 plain=255,255,255 \n"), std::string::npos)
        << run.err << run.log;
}

// The second sampler takes the green sprite's page at the stage the shader names.
TEST_F(ShaderRunnerTest, ASecondSamplerTakesTheTextureBoundToItsStage)
{
    const ChildRunnerRun run = RunGame(kSecondSampler);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("SAMPLER stage=1 texel=0.125 base=0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=0,0,0 unshifted=0,255,0 plain=0,255,0"), std::string::npos)
        << run.err << run.log;
}

// A shader whose source does not compile is not compiled; applying it reports the compiler's text
// and, with the error caught, the sprite is drawn by the built-in shaders.
TEST_F(ShaderRunnerTest, AShaderThatDoesNotCompileReportsItsErrorAndDrawingGoesOn)
{
    const ChildRunnerRun run = RunGame(kFailing);
    EXPECT_NE(run.err.find("COMPILED good=1 bad=0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=0,0,0 unshifted=255,255,255"), std::string::npos) << run.err << run.log;
    const std::string all = run.err + run.out + run.log;
    EXPECT_NE(all.find("FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_bad\n\n\n"
                       "Pixel shader not compatible with this device\n"),
              std::string::npos)
        << all;
}

// A custom format with a colour and two texture coordinates drawn from a frozen buffer by a
// shader that reads both coordinates (red plus the second v in green: yellow), and a buffer
// written in a position and colour format drawn by the built-in shaders.
TEST_F(ShaderRunnerTest, VertexBuffersInScriptFormatsDrawFrozenAndWritten)
{
    const ChildRunnerRun run = RunGame(kVertexBuffers);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("FORMATS full=16777216 plain=16777217 vertices=6 bytes=168 capacity=32768\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=255,255,0 unshifted=0,255,0 plain=0,0,0"), std::string::npos)
        << run.err << run.log;
}

// Render states requested by scripts reach the draws: added blend factors, the alpha test, the depth
// test and fog.
TEST_F(ShaderRunnerTest, GpuStatesFromScriptsChangeTheDrawnPixels)
{
    const ChildRunnerRun run = RunGame(kGpuState);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("GPU blend=255,255,0 dropped=0,0,0 kept=229,229,229 nearfirst=0,255,0 farfirst=0,255,0 "
                           "fog=0,0,255 \n"),
              std::string::npos)
        << run.err << run.log;
}

// A layer's shader is set around the layer's drawing and reset after it.
TEST_F(ShaderRunnerTest, ALayersShaderDrawsItsInstances)
{
    const ChildRunnerRun run = RunGame(kLayerShader);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("LAYER shader=0 current=0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=0,0,0 unshifted=255,0,255"), std::string::npos) << run.err << run.log;
}

// Blobs made for another device: the shader runs from the entry's GLSL source texts.
TEST_F(ShaderRunnerTest, AShaderRunsFromItsGLSLSourceTextWhenItsBlobsAreForAnotherDevice)
{
    const ChildRunnerRun run = RunGame(kSourceText);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("SOURCE compiled=1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PIXELS shifted=0,0,0 unshifted=0,0,255"), std::string::npos) << run.err << run.log;
}

} // namespace
