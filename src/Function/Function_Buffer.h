#pragma once
// The buffer_* built-ins (Function_Buffer_Register, Code/Code_Function.h) over the buffer table
// of Buffer/Buffer_Manager.h: the asynchronous save and load of buffers with their groups
// (event 72), the surface pixel transfers, and the saved game to and from a buffer (through the
// shell's save-game service, Function/Function_SaveGame.h).
//
// Main thread only.

#include <cstdint>

// ---- Saved games ---------------------------------------------------------------------------------

// game_save_buffer: the saved-game stream written at the buffer's position (a fixed buffer cuts
// it short silently). False when the index names no buffer.
bool GameSave_ToBuffer(int32_t index);
// game_load_buffer: queues the buffer's bytes (from offset 0) for loading at the next step. The
// bytes are taken now, so the buffer may change or go before the step. False (reported on the
// debug console) for a bad index or while a file load waits.
bool GameLoad_QueueBuffer(int32_t index);

// ---- Game end ------------------------------------------------------------------------------------

// Closes an open group, drops its pending entries and the saved game's copy once no load of it
// waits (game end, beside Buffer_FreeAll).
void Buffer_FreeBuiltinState();

// ---- Group options (read by tests; nothing else of the engine uses them) ------------------------------

struct BufferGroupOptions
{
    const char* subtitle;
    const char* slotTitle;
    bool showDialog;
    int32_t savePadIndex;
    int32_t saveSlotSize;
    int32_t outOfSpaceMessage;
    int32_t accountIndex;
};
BufferGroupOptions Buffer_GetGroupOptions();
