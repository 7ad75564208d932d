#pragma once
// A game's assets loaded through the engine's own chunk pass from a written data file, with the
// engine's real built-in registry; built-ins are called through the function table. What the
// test made (result arrays, the asset-name object) is collected at its end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DataFileWriter.h"
#include "../Code/GCTestSupport.h"

struct RValue;

class AssetData : public GCTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    static void Reset();
    // Both passes over a copy of the file; the console text goes to *log when given.
    bool Load(const std::vector<uint8_t>& file, std::string* log = nullptr);

    std::vector<uint8_t> m_image;
};

// A game with one asset or more of most kinds (names in comments), plus whatever `extra` adds
// before the file is built. Header flags as given. Without `withScript` there is no script (a
// script without code does not prepare: a game that runs has none).
//   objects: 0 obj_a (with a step event), 1 obj_b, 2 shared     sounds: 0 snd_x        paths: 0 pth_a
//   timelines: 0 tl_a                          scripts: 0 scr_a       rooms: 0 rm_a, 1 shared
std::vector<uint8_t> WriteAssetGame(void (*extra)(CDataFileWriter&) = nullptr, uint32_t headerFlags = 0x20,
                                    bool withScript = true);

// The elements of an array result as texts (strings) or numbers.
std::vector<std::string> Texts(RValue result);
std::vector<double> Numbers(RValue result);
// The console text a call wrote.
std::string ConsoleOf(void (*call)());
