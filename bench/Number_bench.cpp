/*
 * Times two support routines on prepared data: writing doubles as text and checksumming byte
 * buffers. Inputs come from a fixed seed or a fixed formula and are built before the timed loops,
 * so runs work on identical data and setup stays out of the measurement.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Support/Support_Hashing.h"
#include "Support/Support_Number.h"

namespace {

std::vector<double> MakeValues(int kind)
{
    std::mt19937_64 generator(1234);
    std::vector<double> values(4096);
    for (double& value : values) {
        switch (kind) {
        case 0: // small integers, the most common script numbers
            value = static_cast<double>(generator() % 100000);
            break;
        case 1: // short fractions such as positions and speeds
            value = static_cast<double>(generator() % 100000) / 100.0;
            break;
        default: { // arbitrary finite doubles with full 17-digit texts
            // Random bit patterns include infinities and NaNs, so those are drawn again, as are
            // both zeros (-0.0 == 0.0 holds).
            do {
                const uint64_t bits = generator();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value) || value == 0.0);
        }
        }
    }
    return values;
}

void BM_Double_FormatShortest(benchmark::State& state)
{
    const std::vector<double> values = MakeValues(static_cast<int>(state.range(0)));
    char buffer[256];
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because MakeValues returns 4096 values: i = 4096 reads entry 0
        // again.
        char* end = Double_FormatShortest(buffer, &values[i++ & 4095], 0, sizeof buffer);
        benchmark::DoNotOptimize(end);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Double_FormatShortest)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"kind"});

void BM_Crc32_Bytes(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // 131 is odd, so the bytes run through all 256 values before repeating: 0, 131, 6, 137 and so
    // on.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131);
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32_Bytes(data.data(), static_cast<int32_t>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32_Bytes)->Arg(16)->Arg(4096)->Arg(1 << 20);

} // namespace
