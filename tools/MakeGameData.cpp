// make-game-data [FILE]: writes the game's data file (default "data.win") for the runner.
#include <cstdio>
#include <string>

#include "GameData/GameData.h"

// Takes at most one argument, hands the path to GameData_WriteFile and prints its error text;
// exits with 0 on success or requested help, 1 when writing fails, 2 on too many arguments.
int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        std::fprintf(stderr, "usage: %s [FILE]\nwrites the game's data file to FILE (default data.win)\n", argv[0]);
        return argc > 2 ? 2 : 0;
    }
    const std::string path = argc == 2 ? argv[1] : "data.win";
    std::string error;
    if (!GameData_WriteFile(path, &error)) {
        std::fprintf(stderr, "make-game-data: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
