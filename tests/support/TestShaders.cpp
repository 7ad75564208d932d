/*
 * Builds the shader entries tests draw with: TestShaderWithPixel pairs a caller's pixel blob with
 * the vertex stage from TestVertexBlob, whose code is kTestVertexGLSL. TestPixelGLSL makes
 * matching pixel source as text. The stages meet by name through v_Colour and v_Uv, so a rename
 * has to reach both strings.
 */
#include "support/TestShaders.h"

const char kTestVertexGLSL[] = "#version 330 core\n"
                               "layout(std140, row_major) uniform VSConstants\n"
                               "{\n"
                               "    mat4 kz_Matrices[5];\n"
                               "    vec2 u_Offset;\n"
                               "} vs;\n"
                               "in vec3 in_Position;\n"
                               "in vec4 in_Colour;\n"
                               "in vec2 in_TextureCoord;\n"
                               "out vec4 v_Colour;\n"
                               "out vec2 v_Uv;\n"
                               "void main()\n"
                               "{\n"
                               "    vec4 p = vec4(in_Position.xy + vs.u_Offset, in_Position.z, 1.0);\n"
                               "    gl_Position = p * vs.kz_Matrices[4];\n"
                               "    v_Colour = in_Colour;\n"
                               "    v_Uv = in_TextureCoord;\n"
                               "}\n";

TestShaderBlob TestVertexBlob()
{
    TestShaderBlob blob;
    // The std140 size: five 64-byte matrices end at 320, u_Offset takes 8 more, and the block
    // rounds up to a multiple of 16, giving 336.
    blob.buffers = {{"VSConstants", 0, 336}};
    blob.variables = {{"kz_Matrices", 0, 0, 320, 3, 4, 4, 5}, {"u_Offset", 0, 320, 8, 3, 2, 1, 0}};
    blob.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    blob.code = kTestVertexGLSL;
    return blob;
}

std::string TestPixelGLSL(const std::string& constants, const std::string& body)
{
    std::string text = "#version 330 core\n";
    // An empty block is not valid GLSL, so no constants means no block at all.
    if (!constants.empty())
        text += "layout(std140) uniform PSConstants\n{\n    " + constants + "\n} ps;\n";
    return text +
           "uniform sampler2D kz_BaseTexture;\n"
           "in vec4 v_Colour;\n"
           "in vec2 v_Uv;\n"
           "out vec4 o_Colour;\n"
           "void main()\n"
           "{\n" +
           body + "\n}\n";
}

TestShader TestShaderWithPixel(const std::string& name, const TestShaderBlob& pixel)
{
    TestShader shader;
    shader.name = name;
    // Same order as the blob's inputs: position, colour, texture coordinate.
    shader.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    shader.vertex = TestVertexBlob();
    shader.pixel = pixel;
    return shader;
}
