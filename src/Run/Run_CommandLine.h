#pragma once
// The command line: read once per turn of the restart loop, after the default data file has been
// named and before any subsystem starts. Options only set start-up settings that their owners read
// later; reading them opens nothing. Every token is also kept, in order, for parameter_count and
// parameter_string (the program's own path is token 0 when the command line begins with it).
//
// Tokens: characters below '!' separate tokens; a double quote toggles quoting and is not copied,
// so quoted spaces stay in the token. Options are matched case-sensitively as whole tokens; an
// option that takes a value reads the next token (empty when it stands last). Unknown tokens stay
// in the token list and change nothing.
//
// Limits: tokens are read into growable text, so a token of any length (a deep path, a restart
// command line naming one) is kept whole. The settings and the token list are
// Base/CommandLine.h.

#include <string>

#include "Base/CommandLine.h"

// Resets the settings it owns (not the game file), then reads every token of `commandLine`
// (UTF-8; null reads as empty).
void CommandLine_Parse(const char* commandLine);
// The same for an argument vector: each element is one token as it stands (no quote handling;
// the shell has done that).
void CommandLine_ParseArguments(int argc, const char* const* argv);

// Reads one token starting at `position` into `token` and appends a copy to the token list.
// Returns the position after the token; *found is false when only separators were left.
const char* CommandLine_NextToken(const char* position, std::string* token, bool* found);

// Frees every text and the token list (shutdown); the game file is forgotten too, and every
// setting is back at its state before the first read.
void CommandLine_Free();

// Leading decimal digits after an optional sign, saturated to the int range; 0 when none.
int CommandLine_ReadInt(const char* text);
