#pragma once
// Sprites for tests: an SPRT chunk built by the data-file writer and read into the sprite table.

#include <string>
#include <vector>

#include "Base/Console.h"
#include "Runner/Runner_Form.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "support/DataFileWriter.h"

// Builds a file with one SPRT chunk and reads it; true when the chunk was taken. The file must
// outlive the sprites (their page entries and masks stay in it).
inline bool LoadTestSprites(const std::vector<TestSprite>& sprites, bool version2Runtime, std::vector<uint8_t>* file)
{
    CDataFileWriter writer;
    writer.Sprites(sprites, version2Runtime);
    *file = writer.Build();
    g_Version2Runtime = version2Runtime;
    const uint32_t at = writer.ChunkOffsets()[0];
    const uint32_t length = uint32_t((*file)[at + 4]) | uint32_t((*file)[at + 5]) << 8 |
                            uint32_t((*file)[at + 6]) << 16 | uint32_t((*file)[at + 7]) << 24;
    return Sprite_LoadChunk(file->data() + at + 8, length, file->data(), uint32_t(file->size()));
}

// A whole-frame page entry of w x h at (x, y) on texture `texture`.
inline TestPageEntry WholeEntry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t texture)
{
    return {x, y, w, h, 0, 0, w, h, w, h, texture};
}

// A w x h sprite whose mask is given row by row ('#' solid), full box, precise.
inline TestSprite MaskSprite(const std::vector<std::string>& rows, int32_t originX, int32_t originY)
{
    TestSprite s;
    s.height = int32_t(rows.size());
    s.width = int32_t(rows[0].size());
    s.bboxRight = s.width - 1;
    s.bboxBottom = s.height - 1;
    s.originX = originX;
    s.originY = originY;
    s.frames = {WholeEntry(0, 0, int16_t(s.width), int16_t(s.height), 0)};
    std::vector<uint8_t> mask;
    for (const std::string& row : rows)
        for (char c : row)
            mask.push_back(c == '#' ? 1 : 0);
    s.masks = {mask};
    return s;
}
