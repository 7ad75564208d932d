#pragma once
// The data file of the compiled game, generated: header, options, sounds, sprites on texture
// pages, the 34 objects with their event tables, the menu room and the game room, and the code,
// variable and function chunks, all matching the compiled game's link tables (game/Game_Link.cpp):
// code entry i of the file is code-table entry i, the objects come in the order the compiled code
// numbers them, and every object event points at the code entry of the same name.
//
// The pictures are drawn here (GameData_Sprites.cpp) at the sprite indices the game code names;
// the music is synthesised (GameData_Sound.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "GameData/GameData_Canvas.h"

// Rooms, in the room order: the game code goes to room 1 from the menu's play button.
constexpr int32_t kGameDataMenuRoom = 0;
constexpr int32_t kGameDataPlayRoom = 1;
constexpr int32_t kGameDataRoomWidth = 640;
constexpr int32_t kGameDataRoomHeight = 360;
constexpr int32_t kGameDataWindowWidth = 1280;
constexpr int32_t kGameDataWindowHeight = 720;
constexpr int32_t kGameDataSpeed = 60;
constexpr int32_t kGameDataObjectCount = 34;
constexpr int32_t kGameDataSpriteCount = 37;

// Object indices the game code uses (the order of the object table).
enum GameDataObject : int32_t
{
    kObjSea = 0,
    kObjSpawnerMenu = 1,
    kObjExit = 2,
    kObjDiverSea = 3,
    kObjItem = 4,
    kObjMulnDuzere = 5,
    kObjWave = 6,
    kObjCamera = 7,
    kObjBubble = 8,
    kObjTut = 9,
    kObjHut = 10,
    kObjRecord = 11,
    kObjSun = 12,
    kObjVul = 13,
    kObjSaver = 14,
    kObjScreenshake = 15,
    kObjPain = 16,
    kObjLoader = 17,
    kObjPlay = 18,
    kObjHazzard = 19,
    kObjTotem = 20,
    kObjPeople = 21,
    kObjConnector = 22,
    kObjTree = 23,
    kObjSubtitle = 24,
    kObjCloud = 25,
    kObjMenuPelv = 26,
    kObjGameOver = 27,
    kObjTutBg = 28,
    kObjEgg = 29,
    kObjGameManager = 30,
    kObjTitle = 31,
    kObjFish = 32,
    kObjPelvara = 33,
};

// The object names in table order.
extern const char* const kGameDataObjectNames[kGameDataObjectCount];

// One object event as the data file gives it.
struct GameDataEvent
{
    int32_t type;
    int32_t number;
    int32_t code;
};

// The event table of every object and the menu room's creation code, read from the names of the
// compiled game's code table ("kzl_Object_<object>_<event word>_<number or object>",
// "kzl_Room_<room>_Create"). False, with `error` set, when a name does not parse.
bool GameData_EventTables(std::vector<std::vector<GameDataEvent>>* events, int32_t* menuCreationCode,
                          std::string* error);

// One sprite: its frames (all of one size), origin, playback speed (frames per game frame) and
// collision box (manual, in frame pixels; from the frames' opaque pixels when `autoBox`).
struct GameDataSprite
{
    std::string name;
    int32_t originX = 0, originY = 0;
    float speed = 0.125f;
    bool autoBox = true;
    int32_t boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
    std::vector<CCanvas> frames;
};
// The game's sprites, index by index (kGameDataSpriteCount of them).
std::vector<GameDataSprite> GameData_Sprites();

// Texture pages: at most kGameDataPageWidth x kGameDataPageHeight, each frame inside a
// kGameDataPagePadding-pixel border of its own (placed at x + 1, y + 1 of its padded cell).
constexpr int32_t kGameDataPageWidth = 2048, kGameDataPageHeight = 1024, kGameDataPagePadding = 2;
struct GameDataPackedFrame
{
    int32_t page, x, y; // the frame's top-left pixel on its page
};
// Places every frame of the sprites on pages (skyline packing, tallest frames first) and draws
// them there; each page keeps only the rows it uses, in whole groups of 8. `placed[s][f]` is
// frame f of sprite s. False, with `error` set, when a frame is larger than a page.
bool GameData_PackFrames(const std::vector<GameDataSprite>& sprites,
                         std::vector<std::vector<GameDataPackedFrame>>* placed, std::vector<CCanvas>* pages,
                         std::string* error);

// The menu music, sound 0: a RIFF/WAVE file of 16-bit mono PCM that loops cleanly.
std::vector<uint8_t> GameData_MusicWav();

// The whole data file; empty with `error` set on failure.
std::vector<uint8_t> GameData_Build(std::string* error);
// Builds the file and writes it to `path` (through a temporary file beside it, renamed at the end).
bool GameData_WriteFile(const std::string& path, std::string* error);
