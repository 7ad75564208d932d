#pragma once
// The general built-ins that open doors into other parts of the engine: running events of the
// current instance, its alarms, the game's frame rate, the collector's switches and statistics,
// debug output and debug commands, and extension options. Main thread only.

#include <cstdint>

#include "Code/RValue.h"

// Registers the event, alarm, collector, debug, game-speed and extension built-ins with
// Function_Add, in their fixed order; the collector built-ins only for version-2 games.
void Function_Misc_Register();

// show_debug_message: the value's text on the output console, in pieces of 1023 bytes when it
// is longer than 1024 bytes, the last piece ended by a line feed.
void DebugMessage_Output(const RValue* value);

// Switches set by debug_event.
extern bool g_VMTrace;             // "VMTraceOn" / "VMTraceOff"; nothing reads it
extern bool g_VMRelaxedReferences; // "VMBadRefsIgnore" / "VMBadRefsCrash"
extern bool g_BreakOnError;        // "BreakOnError"

// The largest piece show_debug_message writes at once, and the text length above which it
// splits.
constexpr int32_t kDebugMessagePiece = 1023;
constexpr int32_t kDebugMessageSplitLength = 1024;
