// Text files: load_csv into a ds grid, and the file_text_* reads of a file opened for reading
// and of a text opened from a string.
#include "FuzzHarness.h"

using namespace fuzz;

namespace {

void ReadAll(double file)
{
    // A negative handle means the open failed, so there is nothing to read or close.
    if (file < 0)
        return;
    for (int line = 0; line < 64 && CallReal("file_text_eof", {Real(file)}) == 0; ++line) {
        CallVoid(line % 3 == 1 ? "file_text_read_real" : "file_text_read_string", {Real(file)});
        CallVoid("file_text_readln", {Real(file)});
    }
    CallVoid("file_text_close", {Real(file)});
}

int Run(const uint8_t* data, size_t size)
{
    SaveFile("input.csv", data, size);
    const double grid = CallReal("load_csv", {Text("input.csv")});
    if (grid >= 0) {
        CallVoid("ds_grid_width", {Real(grid)});
        // Freed here so that grids do not pile up when one process runs many inputs.
        CallVoid("ds_grid_destroy", {Real(grid)});
    }
    ReadAll(CallReal("file_text_open_read", {Text("input.csv")}));
    ReadAll(
        CallReal("file_text_open_from_string", {Text(std::string_view(reinterpret_cast<const char*>(data), size))}));
    return 0;
}

void Seeds()
{
    const double file = CallReal("file_text_open_write", {Text("seed.csv")});
    CallVoid("file_text_write_string", {Real(file), Text("name,score,\"quoted, with comma\"")});
    CallVoid("file_text_writeln", {Real(file)});
    CallVoid("file_text_write_real", {Real(file), Real(12.5)});
    // Completes a second row of three fields: the number, a "b" written with doubled quotes, and
    // an empty one.
    CallVoid("file_text_write_string", {Real(file), Text(",\"a \"\"b\"\"\",")});
    CallVoid("file_text_writeln", {Real(file)});
    CallVoid("file_text_close", {Real(file)});
    Seed(LoadFile("seed.csv"));
    // Mixes CRLF and LF endings, a line break inside quotes and a row of three empty fields.
    Seed("a,b\r\n1,2\r\n\"multi\nline\",3\n,,\n");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"text_csv", true, Run, Seeds};
