// Vertex data from a buffer: the input's payload loaded with buffer_load and made into a vertex
// buffer by vertex_create_buffer_from_buffer (or its _ext form, with an offset and a vertex count
// from the input) in a vertex format the first byte builds; the vertex buffer is then measured,
// drawn as the primitive type the input picks (the headless device takes the draw), frozen and
// drawn again, and read back into buffers. Everything made is deleted again.
//   byte 0: the format's elements, one bit each: 2D or 3D position, colour, texture coordinate,
//           normal, and custom elements of the types and usages in bytes 1 and 2
//   byte 3: the primitive type (1..6) and bit 3 the _ext form; bytes 4-5 the offset, 6-7 the count
#include "FuzzHarness.h"

using namespace fuzz;

namespace {

double MakeFormat(uint8_t elements, uint8_t types, uint8_t usages)
{
    CallVoid("vertex_format_begin");
    if (elements & 1)
        CallVoid((elements & 2) ? "vertex_format_add_position_3d" : "vertex_format_add_position");
    if (elements & 4)
        CallVoid("vertex_format_add_colour");
    if (elements & 8)
        CallVoid("vertex_format_add_texcoord");
    if (elements & 16)
        CallVoid("vertex_format_add_normal");
    for (int i = 0; i < 2; ++i)
        if (elements & (32 << i))
            CallVoid("vertex_format_add_custom",
                     {Real(1 + ((types >> (4 * i)) & 0xF) % 6), Real(1 + ((usages >> (4 * i)) & 0xF) % 14)});
    return CallReal("vertex_format_end");
}

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t elements = input.Byte(), types = input.Byte(), usages = input.Byte(), mode = input.Byte();
    const int offset = input.Byte() | input.Byte() << 8;
    const int count = input.Byte() | input.Byte() << 8;
    SaveFile("vertices.bin", input.Rest());
    const double buffer = CallReal("buffer_load", {Text("vertices.bin")});
    if (buffer < 0)
        return 0;
    const double format = MakeFormat(elements, types, usages);
    if (format >= 0) {
        const double vertices = (mode & 8) != 0
                                    ? CallReal("vertex_create_buffer_from_buffer_ext",
                                               {Real(buffer), Real(format), Real(offset), Real(count)})
                                    : CallReal("vertex_create_buffer_from_buffer", {Real(buffer), Real(format)});
        if (vertices >= 0) {
            const double primitive = 1 + (mode & 7) % 6;
            CallVoid("vertex_get_number", {Real(vertices)});
            CallVoid("vertex_get_buffer_size", {Real(vertices)});
            CallVoid("vertex_submit", {Real(vertices), Real(primitive), Real(-1)});
            const double copy = CallReal("buffer_create_from_vertex_buffer", {Real(vertices), Real(1), Real(1)});
            if (copy >= 0)
                CallVoid("buffer_delete", {Real(copy)});
            CallVoid("vertex_freeze", {Real(vertices)});
            CallVoid("vertex_submit", {Real(vertices), Real(primitive), Real(-1)});
            const double part = CallReal("buffer_create_from_vertex_buffer_ext",
                                         {Real(vertices), Real(1), Real(1), Real(count & 0xFF), Real(offset & 0xFF)});
            if (part >= 0)
                CallVoid("buffer_delete", {Real(part)});
            CallVoid("vertex_delete_buffer", {Real(vertices)});
        }
        CallVoid("vertex_format_delete", {Real(format)});
    }
    CallVoid("buffer_delete", {Real(buffer)});
    return 0;
}

void Seeds()
{
    // Three vertices written with the vertex writers in the usual format (2D position, colour,
    // texture coordinate), saved from a buffer made from them.
    const double format = MakeFormat(1 | 4 | 8, 0, 0);
    const double vertices = CallReal("vertex_create_buffer");
    CallVoid("vertex_begin", {Real(vertices), Real(format)});
    for (int i = 0; i < 3; ++i) {
        CallVoid("vertex_position", {Real(vertices), Real(i * 10), Real(i * 7)});
        CallVoid("vertex_colour", {Real(vertices), Real(0xFF8040), Real(0.5)});
        CallVoid("vertex_texcoord", {Real(vertices), Real(i * 0.5), Real(1)});
    }
    CallVoid("vertex_end", {Real(vertices)});
    const double bytes = CallReal("buffer_create_from_vertex_buffer", {Real(vertices), Real(1), Real(1)});
    CallVoid("buffer_save", {Real(bytes), Text("seed.bin")});
    const std::string payload = LoadFile("seed.bin");
    // A triangle list, then the _ext form (triangle strip, offset 0, three vertices), then a
    // format with a 3D position, a normal and two custom elements over the same bytes.
    Seed(std::string("\x0D\x00\x00\x03\x00\x00\x00\x00", 8) + payload);
    Seed(std::string("\x0D\x00\x00\x0C\x00\x00\x03\x00", 8) + payload);
    Seed(std::string("\x73\x52\x93\x02\x00\x00\x00\x00", 8) + payload);
    CallVoid("buffer_delete", {Real(bytes)});
    CallVoid("vertex_delete_buffer", {Real(vertices)});
    CallVoid("vertex_format_delete", {Real(format)});
}

} // namespace

const FuzzTarget g_FuzzTarget = {"vertex_buffer", true, Run, Seeds};
