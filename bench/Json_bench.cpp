// JSON text of ds maps: decoding a save-game sized text into maps and lists, and writing a map
// back out (numbers through the engine's own writer).

#include <benchmark/benchmark.h>

#include <string>

#include <json-c/json_object.h>

#include "Code/DsContainers.h"
#include "Code/Json_Convert.h"

namespace {

// An object of `n` records, each a small object with a list.
std::string RecordsText(int n)
{
    std::string text = "{ \"records\": [";
    for (int i = 0; i < n; ++i) {
        text += i ? ", " : " ";
        text += "{ \"id\": " + std::to_string(i) + ", \"name\": \"record " + std::to_string(i) +
                "\", \"score\": " + std::to_string(i * 0.37) + ", \"tags\": [ \"a\", \"b\\/c\", 1.5 ] }";
    }
    return text + " ] }";
}

void BM_JsonDecode(benchmark::State& state)
{
    const std::string text = RecordsText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int32_t map = JSON_DecodeText(text.c_str());
        benchmark::DoNotOptimize(map);
        DsMap_DestroyId(map);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    DS_FreeAll();
}
BENCHMARK(BM_JsonDecode)->Arg(10)->Arg(1000);

void BM_JsonEncode(benchmark::State& state)
{
    const std::string text = RecordsText(static_cast<int>(state.range(0)));
    const int32_t map = JSON_DecodeText(text.c_str());
    for (auto _ : state) {
        json_object* object = JSON_ObjectFromMap(g_DsMaps.Find(map));
        std::string out = JSON_ToText(object);
        json_object_put(object);
        benchmark::DoNotOptimize(out.data());
    }
    DS_FreeAll();
}
BENCHMARK(BM_JsonEncode)->Arg(10)->Arg(1000);

} // namespace
