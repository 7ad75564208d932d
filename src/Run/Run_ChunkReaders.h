#pragma once
// The chunk-reader registrar: the shell's one list of who reads which chunk.

// Registers the pre-scan readers (CODE, VARI), the chunk-pass readers (CODE, FUNC, GLOB, KZEN,
// SCPT; TXTR, TPAG, EMBI and TGIN through the texture table; SPRT, BGND, FONT, PATH, ROOM) and the built-in
// registration (InitKZLFunctions).
void DataFile_RegisterEngineReaders();
