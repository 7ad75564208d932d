// Ini text through ini_open_from_string, then the reads, a write and ini_close, which writes the
// text out again.
#include "FuzzHarness.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CallVoid("ini_open_from_string", {Text(text)});
    CallVoid("ini_section_exists", {Text("player")});
    CallVoid("ini_key_exists", {Text("player"), Text("name")});
    CallVoid("ini_read_string", {Text("player"), Text("name"), Text("none")});
    CallVoid("ini_read_real", {Text("player"), Text("score"), Real(0)});
    CallVoid("ini_write_real", {Text("player"), Text("lives"), Real(3)});
    CallVoid("ini_key_delete", {Text("options"), Text("volume")});
    CallVoid("ini_close");
    return 0;
}

void Seeds()
{
    CallVoid("ini_open_from_string", {Text("")});
    CallVoid("ini_write_string", {Text("player"), Text("name"), Text("Ada \"the\" quick")});
    CallVoid("ini_write_real", {Text("player"), Text("score"), Real(1234.5)});
    CallVoid("ini_write_real", {Text("options"), Text("volume"), Real(0.75)});
    Seed(CallText("ini_close"));
    Seed("; comment\n[player]\nname = \"Bo\"\nscore=12\n\n[options]\r\nvolume=1e3\r\n# other\nkey\n[]\n=x\n");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"ini", true, Run, Seeds};
