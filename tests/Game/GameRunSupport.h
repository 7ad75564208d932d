#pragma once
// Running the compiled game in a child: its data file written, Runner_Main in a forked child with
// the game's link record and a frame step of the test's, and the child's report lines.

#include <functional>
#include <string>
#include <vector>

#include "Code/RValue.h"
#include "support/ChildRun.h"

// Writes the compiled game's data file at `path`; a failure is added to the test with its reason.
bool WriteGameDataFile(const std::string& path);

// Runner_Main with `args` in a forked child whose save area (HOME, XDG_DATA_HOME) is `folder`,
// with the game's link record and `step` as the frame step; `prepare` runs in the child first.
ChildRunnerRun RunGameInChild(const std::string& folder, std::vector<std::string> args, void (*step)(),
                              const std::function<void()>& prepare = {});

// A line for the parent: printf-style on standard error, flushed at once.
void GameReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether `text` holds `piece`.
bool Has(const std::string& text, const std::string& piece);

// In the child: a built-in called by name from outside any event, its result as a number.
double CallReal(const char* name, std::vector<RValue> args);

// In the child, at step `frame` (from 1): the how-to-play pages clicked away (frames 4 to 9) and
// the game room asked for (frame 20).
void ClickIntoTheGame(int frame);
