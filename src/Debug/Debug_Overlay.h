#pragma once
// The debug overlay's option word: show_debug_overlay sets and clears its "shown" bit; the
// overlay itself reads the word when it draws.

#include <cstdint>

constexpr uint32_t kDebugOverlayShown = 2;
extern uint32_t g_DebugOverlayOptions;
