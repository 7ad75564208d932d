#pragma once
// Process-wide state of the run: whether frames are running. The frame loop reads it once per
// frame; the message pump clears it when it sees the quit message, the frame clears it when the
// game ends and the start-up clears it when the start fails. Any thread may read it.

#include <atomic>

extern std::atomic<bool> g_GameRunning;
