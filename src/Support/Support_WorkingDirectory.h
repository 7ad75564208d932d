#pragma once
// The working directory: the game file's folder with its separator, made once the game file is
// known; the empty text for a file without a folder.

void WorkingDirectory_Init(const char* gameFilePath);
const char* WorkingDirectory_Get(); // "" before WorkingDirectory_Init
void WorkingDirectory_Free();
