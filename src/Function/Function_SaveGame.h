#pragma once
// How the built-ins reach the saved games, which the shell keeps: game_save and game_load, and
// the buffer forms game_save_buffer and game_load_buffer. The shell plugs its functions in at
// start-up; while none is installed nothing is saved or loaded and no load is pending.
//
// Main thread only.

class CByteStream;

struct GameSaveService
{
    // game_save: the running game as a file of the save area. False (reported) when it was not
    // written.
    bool (*saveToFile)(const char* name);
    // game_load: reads the file and queues it for the next step. False (reported) for no name,
    // a missing file, or while a file load is already queued.
    bool (*loadFromFile)(const char* name);
    // Writes the whole saved game at the stream's position.
    void (*saveToStream)(CByteStream* stream);
    // Queues a stream that the caller keeps owning for loading at the next step. False while a
    // file load is queued; a later call replaces a stream queued this way.
    bool (*queueStream)(CByteStream* stream);
    // Whether a load waits for the next step.
    bool (*loadPending)();
};

void SaveGame_SetService(const GameSaveService& service);
const GameSaveService& SaveGame_GetService();
