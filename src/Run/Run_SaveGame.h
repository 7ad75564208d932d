#pragma once
// Saved games: one byte stream (format 852) of five sections back to back: the run state,
// the global variables, the cameras, every live room with its instances, and the virtual keys.
//
// Saving happens at once, inside the call. Loading never does: game_load reads the file and
// queues it, and the game step applies the queued load at its start, before input is latched.
// A queued stream is checked whole before anything of the running game changes: a damaged,
// cut-short or foreign stream is refused with a message on the debug console and the game
// goes on as it was. A load runs no events: the loaded instances replace the old ones.
//
// game_save writes into a file of the save area through a new file beside it that then
// replaces the old one, so a failed write never destroys an earlier save.
//
// Main thread only.

#include <cstdint>

class CByteStream;

constexpr int32_t kSaveGameVersion = 852;

// Writes the whole stream at the stream's position.
void GameSave_ToStream(CByteStream* stream);
// game_save: the stream as a file of the save area. False (reported) when it was not written.
bool GameSave_ToFile(const char* name);
// game_load: reads the file (save area first, then the game's folder) and queues it. False
// (reported) for no name, a missing file, or while a file load is already queued.
bool GameLoad_FromFile(const char* name);
// Queues a stream that the caller keeps owning (its bytes are read from offset 0 at the next
// step; afterwards its position is just after what was read). False while a file load is
// queued. A later call replaces a stream queued this way.
bool GameLoad_QueueStream(CByteStream* stream);
// Applies the queued load, if any; true when a load was applied. Called at the start of the step.
bool GameLoad_Perform();
// Drops whatever is queued (shutdown).
void GameLoad_Reset();
// Whether a load waits for the next step.
bool GameLoad_Pending();

// The sections (exposed for tests).
void GameSave_WriteRunState(CByteStream* stream);
void GameSave_WriteRooms(CByteStream* stream);
