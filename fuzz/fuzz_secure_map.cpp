// Secure map files through ds_map_secure_load (from the save area) and ds_map_secure_load_buffer.
#include "FuzzHarness.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    // One saved file feeds both loaders, so the path and buffer routes see the same bytes.
    SaveFile("secure.dat", data, size);
    const double map = CallReal("ds_map_secure_load", {Text("secure.dat")});
    if (map >= 0) {
        CallVoid("ds_map_size", {Real(map)});
        CallVoid("ds_map_destroy", {Real(map)});
    }
    // Tried even when the first load gave no map.
    const double buffer = CallReal("buffer_load", {Text("secure.dat")});
    if (buffer >= 0) {
        const double again = CallReal("ds_map_secure_load_buffer", {Real(buffer)});
        if (again >= 0)
            CallVoid("ds_map_destroy", {Real(again)});
        // Outside the inner check, so the buffer is released whether or not a map came out of it.
        CallVoid("buffer_delete", {Real(buffer)});
    }
    return 0;
}

void Seeds()
{
    const double map = CallReal("ds_map_create");
    CallVoid("ds_map_add", {Real(map), Text("key"), Text("value")});
    // A numeric key with a real value beside the text pair, so the saved seed holds both kinds.
    CallVoid("ds_map_add", {Real(map), Real(2), Real(3.25)});
    CallVoid("ds_map_secure_save", {Real(map), Text("seed.dat")});
    Seed(LoadFile("seed.dat"));
    // A map without entries seeds the case where the loader has nothing to add.
    const double empty = CallReal("ds_map_create");
    CallVoid("ds_map_secure_save", {Real(empty), Text("empty.dat")});
    Seed(LoadFile("empty.dat"));
    CallVoid("ds_map_destroy", {Real(map)});
    CallVoid("ds_map_destroy", {Real(empty)});
}

} // namespace

const FuzzTarget g_FuzzTarget = {"secure_map", true, Run, Seeds};
