/*
 * Holds one process-wide table of save functions, null until one is set.
 */
#include "Function/Function_SaveGame.h"

namespace {

GameSaveService s_service{};

} // namespace

void SaveGame_SetService(const GameSaveService& service) { s_service = service; }

const GameSaveService& SaveGame_GetService() { return s_service; }
