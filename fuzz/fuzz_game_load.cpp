// Saved games through game_load (a file) and game_load_buffer, each applied the way the game step
// applies a queued load.
#include "FuzzHarness.h"

#include "Run/Run_SaveGame.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    SaveFile("input.sav", data, size);
    CallVoid("game_load", {Text("input.sav")});
    GameLoad_Perform();
    const double buffer = CallReal("buffer_load", {Text("input.sav")});
    if (buffer >= 0) {
        CallVoid("game_load_buffer", {Real(buffer)});
        GameLoad_Perform();
        CallVoid("buffer_delete", {Real(buffer)});
    }
    return 0;
}

void Seeds()
{
    CallVoid("game_save", {Text("plain.sav")});
    Seed(LoadFile("plain.sav"));
    // With globals of several kinds, a third instance and instance variables.
    const double made = CallReal("instance_create_depth", {Real(5), Real(7), Real(-10), Real(0)});
    if (made >= 0) {
        CallVoid("variable_instance_set", {Real(made), Text("hp"), Real(12)});
        CallVoid("variable_instance_set", {Real(made), Text("tag"), Text("third")});
    }
    CallVoid("variable_global_set", {Text("score"), Real(99)});
    CallVoid("variable_global_set", {Text("name"), Text("player")});
    CallVoid("variable_global_set", {Text("list"), Call("json_parse", {Text(R"([1,{"a":"b"},[2]])")})});
    const double buffer = CallReal("buffer_create", {Real(256), Real(1), Real(1)});
    CallVoid("game_save_buffer", {Real(buffer)});
    CallVoid("buffer_save", {Real(buffer), Text("buffer.sav")});
    Seed(LoadFile("buffer.sav"));
    CallVoid("buffer_delete", {Real(buffer)});
}

} // namespace

const FuzzTarget g_FuzzTarget = {"game_load", true, Run, Seeds};
