#pragma once
// Backgrounds for tests: a BGND chunk built by the data-file writer and read into the table.

#include <vector>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Base/Console.h"
#include "Runner/Runner_Form.h"
#include "support/DataFileWriter.h"

// Builds a file with one BGND chunk and reads it; true when the chunk was taken. The file must
// outlive the backgrounds (their page entries and frame tables stay in it). `layout` (may be
// null) receives each entry's place in the chunk body; `bodyOffset` (may be null) the body's
// file offset.
inline bool LoadTestBackgrounds(const std::vector<TestBackground>& backgrounds, bool version2Runtime,
                                std::vector<uint8_t>* file, std::vector<TestEntryLayout>* layout = nullptr,
                                uint32_t* bodyOffset = nullptr)
{
    CDataFileWriter writer;
    writer.Backgrounds(backgrounds, layout);
    *file = writer.Build();
    g_Version2Runtime = version2Runtime;
    const uint32_t at = writer.ChunkOffsets()[0];
    if (bodyOffset != nullptr)
        *bodyOffset = at + 8;
    const uint32_t length = DataFile_U32(file->data() + at + 4);
    return Background_LoadChunk(file->data() + at + 8, length, file->data(), uint32_t(file->size()));
}

// A tile set of `count` tiles of w x h with borders, `columns` per row, one frame each (tile t
// shows image tile t), its image on texture `texture` at (pageX, pageY), untrimmed.
inline TestBackground TestTileSet(uint32_t count, uint32_t w, uint32_t h, uint32_t borderX, uint32_t borderY,
                                  uint32_t columns, int16_t texture, int16_t pageX = 0, int16_t pageY = 0)
{
    TestBackground b;
    b.name = "ts";
    b.tileWidth = w;
    b.tileHeight = h;
    b.borderX = borderX;
    b.borderY = borderY;
    b.columns = columns;
    b.tileCount = count;
    b.framesPerTile = 1;
    for (uint32_t t = 0; t < count; ++t)
        b.frames.push_back(t);
    const uint32_t rows = (count + columns - 1) / columns;
    const auto iw = int16_t(columns * (w + 2 * borderX)), ih = int16_t(rows * (h + 2 * borderY));
    b.page = {pageX, pageY, iw, ih, 0, 0, iw, ih, iw, ih, texture};
    return b;
}
