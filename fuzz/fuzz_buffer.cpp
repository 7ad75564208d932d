// Buffers from outside: buffer_load of a file followed by typed reads (the types picked by the
// first bytes), buffer_decompress and buffer_base64_decode.
#include "FuzzHarness.h"

#include <string>

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    uint8_t types[8];
    // Input.Byte() yields 0 once the input runs out, so a short input still fills the array, with
    // type 1. A byte of 13 also gives 1, and 12 gives 13.
    for (uint8_t& type : types)
        type = static_cast<uint8_t>(1 + input.Byte() % 13); // buffer_u8 .. buffer_text
    const std::string_view rest = input.Rest();

    SaveFile("input.bin", rest);
    const double buffer = CallReal("buffer_load", {Text("input.bin")});
    // CallReal gives -1 when the call raised an error, so a negative id means there is nothing to
    // read or delete.
    if (buffer >= 0) {
        for (uint8_t type : types)
            CallVoid("buffer_read", {Real(buffer), Real(type)});
        const double unpacked = CallReal("buffer_decompress", {Real(buffer)});
        if (unpacked >= 0) {
            CallVoid("buffer_get_size", {Real(unpacked)});
            CallVoid("buffer_delete", {Real(unpacked)});
        }
        // The harness runs every input in one process, so each buffer is deleted before the next
        // input.
        CallVoid("buffer_delete", {Real(buffer)});
    }
    const double decoded = CallReal("buffer_base64_decode", {Text(rest)});
    if (decoded >= 0)
        CallVoid("buffer_delete", {Real(decoded)});
    return 0;
}

void Seeds()
{
    // A grow buffer with one value of every type (types byte 1..13 in order first).
    const double buffer = CallReal("buffer_create", {Real(64), Real(1), Real(1)});
    for (int type = 1; type <= 12; ++type)
        CallVoid("buffer_write", {Real(buffer), Real(type), type == 11 ? Text("str") : Real(type * 3)});
    CallVoid("buffer_write", {Real(buffer), Real(13), Text("text")});
    CallVoid("buffer_save", {Real(buffer), Text("plain.bin")});
    // Must hold exactly the eight bytes Run consumes before the payload. Run maps byte 1 to type 2
    // and byte 8 to type 9.
    const std::string types = "\x01\x02\x03\x04\x05\x06\x07\x08";
    Seed(types + LoadFile("plain.bin"));
    // The position after the last write is the number of bytes written, so compression and base64
    // cover the values and not the unused allocation.
    const double size = CallReal("buffer_tell", {Real(buffer)});
    const double packed = CallReal("buffer_compress", {Real(buffer), Real(0), Real(size)});
    CallVoid("buffer_save", {Real(packed), Text("packed.bin")});
    Seed(types + LoadFile("packed.bin"));
    Seed(types + CallText("buffer_base64_encode", {Real(buffer), Real(0), Real(size)}));
    CallVoid("buffer_delete", {Real(packed)});
    CallVoid("buffer_delete", {Real(buffer)});
}

} // namespace

const FuzzTarget g_FuzzTarget = {"buffer", true, Run, Seeds};
