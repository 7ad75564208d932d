#pragma once
// The data file's chunks read by the loader itself: CODE (the code table, with the translation
// of old-layout bytecode), VARI and FUNC (the variable and function names, patched into the
// bytecode), GLOB and KZEN (the code run when the game starts and ends) and the TXTR container
// (the texture-page blobs, located for the renderer). DataFile_RegisterEngineReaders
// (Run/Run_ChunkReaders.h) plugs them, with the readers of the other subsystems, into the tag
// table.
//
// Every count and offset is checked against its chunk or the image before use; the patches of
// FUNC and VARI write only inside the image and a damaged chain is refused.

#include <cstdint>

// The pre-scan's CODE reader (Code_Load): checks every entry and keeps the table as the code of
// the game unless the compiled game supplies it.
bool DataFile_ReadCodeTable(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// The chunk pass's CODE reader: translates old-layout bytecode (data version 14 or less) in place.
bool DataFile_TranslateCode(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// VARI_Load (pre-scan).
bool DataFile_ReadVariables(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// FUNC (chunk pass): an unknown name refuses the load with "Error on load\nUnable to find
// function %s\n".
bool DataFile_ReadFunctions(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool DataFile_ReadGlobalCode(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool DataFile_ReadGameEndCode(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool DataFile_ReadTexturePages(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);

// Extra operand bytes of an instruction by its data-type nibble: 8 for 0 and 3, 4 for 1, 2, 4,
// 5 and 6, else 0.
int32_t DataFile_OperandSize(uint32_t typeNibble);
// The new opcode of an old-layout instruction word.
uint32_t DataFile_TranslateInstruction(uint32_t word);

// The code lists of GLOB (run once at game start) and KZEN (run by game_end); owned copies.
const int32_t* DataFile_GetGlobalCode(int32_t* count);
const int32_t* DataFile_GetGameEndCode(int32_t* count);
// The game-end list has run: its count reads -1 from now on, so that it never runs again.
void DataFile_MarkGameEndCodeRun();

// One texture page of TXTR. The blob lies inside the image from `blob` to the end of the image
// at most (`blobRoom` bytes); null without image data. Decoding is the renderer's.
struct DataFileTexturePage
{
    uint32_t flags; // bit 0 is passed to the texture
    uint32_t extra; // the page's extra word (0 before the version-2 layout)
    uint32_t blobOffset;
    const uint8_t* blob;
    uint32_t blobRoom;
};
const DataFileTexturePage* DataFile_GetTexturePages(uint32_t* count);
// The renderer's part of TXTR: makes one texture per page and remaps the TPAG and TGIN texture
// fields from page indices to texture ids. Until the renderer installs it, the pages stay located
// and unread.
using TexturePageCreator = bool (*)(const DataFileTexturePage* pages, uint32_t count);
void DataFile_SetTexturePageCreator(TexturePageCreator create);

// Frees the code lists and the page table.
void DataFile_FreeEngineChunks();
