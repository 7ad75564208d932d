// JSON text through json_decode (ds maps and lists) and json_parse (structs and arrays), each
// result written back out and freed.
#include "FuzzHarness.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    // The length comes from size and not from a terminator, so zero bytes in the input stay inside
    // the view.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double map = CallReal("json_decode", {Text(text)});
    // Id 0 counts as a map; a negative result skips both calls, so nothing is encoded or destroyed
    // without one.
    if (map >= 0) {
        CallVoid("json_encode", {Real(map)});
        CallVoid("ds_map_destroy", {Real(map)});
    }
    // Runs whatever json_decode returned, so a text that one parser turns down still reaches the
    // other.
    RValue parsed = Call("json_parse", {Text(text)});
    CallVoid("json_stringify", {parsed});
    return 0;
}

void Seeds()
{
    const char* texts[] = {
        R"({"name":"quill","list":[1,2.5,-3e10,true,false,null],"nested":{"a":{"b":[{}]}}})",
        R"([1,"two",{"three":3},[[]],"\u00e9\n\t\"\\"])",
        R"("just a string")",
        "12345.678",
        "{}",
        "[]",
    };
    for (const char* text : texts) {
        Seed(text);
        // Each text is seeded twice: as written here, and as json_stringify writes it after a
        // parse.
        RValue parsed = Call("json_parse", {Text(text)});
        Seed(CallText("json_stringify", {parsed}));
    }
    const double map = CallReal("ds_map_create");
    CallVoid("ds_map_add", {Real(map), Text("score"), Real(42)});
    CallVoid("ds_map_add", {Real(map), Text("who"), Text("player one")});
    const double list = CallReal("ds_list_create");
    CallVoid("ds_list_add", {Real(list), Real(1), Text("x")});
    // Added as a list and not as a plain number, so json_encode nests it as an array and
    // ds_map_destroy frees it with the map.
    CallVoid("ds_map_add_list", {Real(map), Text("items"), Real(list)});
    Seed(CallText("json_encode", {Real(map)}));
    CallVoid("ds_map_destroy", {Real(map)});
}

} // namespace

const FuzzTarget g_FuzzTarget = {"json", true, Run, Seeds};
