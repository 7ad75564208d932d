// The per-step input work: the latch with the virtual-key hit test (32 keys in use, two fingers
// held, one of them on a key) and the gesture step tracking two moving fingers.

#include <benchmark/benchmark.h>

#include "IO/Gesture.h"
#include "IO/IO_Main.h"
#include "IO/IO_Touch.h"
#include "IO/IO_VirtualKeys.h"

namespace {

void HoldTwoFingers()
{
    IO_Init();
    for (int k = 0; k < 32; ++k)
        IO_AddVirtualKey(k * 20, 0, 20, 20, 65 + k % 26);
    IO_OnTouchDown(1, 5, 5);
    IO_OnTouchDown(2, 300, 300);
    IoFrameUpdate();
}

void BM_InputFrameUpdateWithVirtualKeys(benchmark::State& state)
{
    HoldTwoFingers();
    for (auto _ : state) {
        // The frame takes the pending pointers before every step.
        for (int i = 0; i < IO_POINTER_COUNT; ++i)
            g_FramePointers[i] = g_PendingPointers[i];
        IoFrameUpdate();
        benchmark::DoNotOptimize(g_FrameInput.keyDown[65]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputFrameUpdateWithVirtualKeys);

void BM_GestureStepTwoMovingFingers(benchmark::State& state)
{
    HoldTwoFingers();
    Gesture_ClearAll();
    int64_t now = 0;
    int x = 0;
    for (auto _ : state) {
        x = (x + 3) % 400;
        IO_OnTouchMove(1, 5 + x, 5);
        IO_OnTouchMove(2, 300 - x / 2, 300);
        IoFrameUpdate();
        now += 16667;
        Gesture_StepAt(now);
    }
    Gesture_ClearAll();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GestureStepTwoMovingFingers);

} // namespace
