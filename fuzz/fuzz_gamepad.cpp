// The controller mapping database's readers: "gamecontrollerdb.txt" in the save area and the
// SDL_GAMECONTROLLERCONFIG line, both through the start-up's database fill; a mapping line
// through gamepad_add_hardware_mapping_from_string and gamepad_test_mapping, and a file through
// gamepad_add_hardware_mapping_from_file. The first byte picks the path; the database is
// written out (gamepad_get_hardware_mappings) and emptied after each input.
#include "FuzzHarness.h"

#include <cstdlib>
#include <string>

#include "IO/Gamepad.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t mode = input.Byte() % 3;
    const std::string_view rest = input.Rest();
    GamepadDB_Clear();
    // The file start-up reads after the built-in text: the input itself or, for the other paths,
    // nothing (so that no input depends on the one before it).
    SaveFile("gamecontrollerdb.txt", mode == 0 ? rest : std::string_view());
    if (mode == 0) {
        GamepadDB_Fill();
    } else if (mode == 1) {
        // The environment's line (a C string: it ends at the first zero byte).
        const std::string line(rest.substr(0, rest.find('\0')));
        setenv("SDL_GAMECONTROLLERCONFIG", line.c_str(), 1);
        GamepadDB_Fill();
        unsetenv("SDL_GAMECONTROLLERCONFIG");
        CallVoid("gamepad_add_hardware_mapping_from_string", {Text(line)});
        CallVoid("gamepad_test_mapping", {Real(0), Text(line)});
        CallVoid("gamepad_get_mapping", {Real(0)});
        CallVoid("gamepad_remove_mapping", {Real(0)});
    } else {
        SaveFile("pads.txt", rest);
        CallVoid("gamepad_add_hardware_mapping_from_file", {Text("pads.txt")});
    }
    CallVoid("gamepad_get_hardware_mappings");
    GamepadDB_Clear();
    return 0;
}

void Seeds()
{
    const std::string sony =
        "4c05c405000000000000504944564944,Sony DualShock 4,a:b1,b:b2,y:b3,x:b0,start:b9,guide:b12,back:b13,"
        "leftstick:b10,rightstick:b11,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpleft:h0.8,dpdown:h0.4,"
        "dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a5,lefttrigger:a3,righttrigger:a4,platform:Windows,";
    const std::string odd = "00000000000000000000000000000001,Odd Pad,a:-a2~,b:+b1,x:h1.8,y:q3,platform:Linux,,c:b2";
    for (char mode : {'\0', '\1', '\2'}) {
        Seed(std::string(1, mode) + "\n\n# comment\r\n" + sony + "\n" + odd + "\n");
        Seed(std::string(1, mode) + odd);
    }
    // What the database writes out reads back.
    GamepadDB_Clear();
    GamepadDB_Fill();
    Seed(std::string(1, '\0') + CallText("gamepad_get_hardware_mappings"));
    GamepadDB_Clear();
}

} // namespace

const FuzzTarget g_FuzzTarget = {"gamepad", true, Run, Seeds};
