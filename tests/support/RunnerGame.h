#pragma once
// Small pieces of the games the runner tests write: a room of a black background layer under an
// instance layer, the written file saved where the child runner reads it, and built-in calls
// from the game's native code.

#include <cstdint>
#include <string>
#include <vector>

#include "Code/RValue.h"
#include "support/DataFileWriter.h"

struct CodeTableEntry;
struct GameLinkRecord;
struct NameRef;

// A room of width x height with layers: "Back" (opaque black, depth 100) and "Instances"
// (depth 0) holding the given instances.
TestRoom LayeredRoom(int32_t width, int32_t height, const std::vector<TestRoomInstance>& instances);
// Builds the file and saves it as folder/data.win; returns the path.
std::string SaveDataFile(const CDataFileWriter& writer, const std::string& folder);

// Calls the built-in bound to `builtin` (the id the runner wrote into it at start-up) from native
// game code, without self or other; the arguments are freed afterwards. The result is the
// caller's to free.
RValue RunnerGame_CallBuiltinValue(const NameRef& builtin, std::vector<RValue> args);
// The same for a number: the result's value, or `otherwise` when it is not a real.
double RunnerGame_CallBuiltin(const NameRef& builtin, std::vector<RValue> args, double otherwise = -999);
// Fills the link record with `count` built-ins (their references go into `refs`, which holds
// count + 1 entries, the last left null), no variables and a code table of `codeCount` entries.
GameLinkRecord* RunnerGame_FillRecord(GameLinkRecord* record, NameRef* builtins, NameRef** refs, int count,
                                      CodeTableEntry* codeTable, int codeCount);
