// Typed buffer writes and reads of numbers: the buffer itself, and buffer_write / buffer_read
// as scripts call them. Neither path allocates per call.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"

namespace {

// 65536 bytes, which is 8192 values of eight bytes.
constexpr int32_t kBytes = 1 << 16;

// The first argument picks the stored type and the second the buffer's alignment, so the types can
// be compared at the alignments listed below.
void BM_BufferWriteNumber(benchmark::State& state)
{
    const int32_t type = static_cast<int32_t>(state.range(0));
    const int32_t alignment = static_cast<int32_t>(state.range(1));
    Buffer_Standard buffer(kBytes, BUFFER_WRAP, alignment);
    RValue value = RValue_MakeReal(1234.5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.Write(type, &value));
        // Steps the number on each pass, so the conversion to the stored type does not get the
        // same input again and again.
        value.real += 1.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferWriteNumber)
    ->Args({BUFFER_U8, 1})
    ->Args({BUFFER_S32, 1})
    ->Args({BUFFER_F32, 4})
    ->Args({BUFFER_F64, 8})
    ->Args({BUFFER_F16, 2})
    ->Args({BUFFER_U64, 1});

void BM_BufferReadNumber(benchmark::State& state)
{
    const int32_t type = static_cast<int32_t>(state.range(0));
    Buffer_Standard buffer(kBytes, BUFFER_WRAP, 1);
    RValue value = RValue_MakeReal(7.25);
    // Writes 8192 values of any type. That is 65536 bytes for BUFFER_F64, the whole buffer, but
    // only 32768 for BUFFER_S32 and 8192 for BUFFER_U8.
    for (int32_t i = 0; i < kBytes / 8; ++i)
        buffer.Write(type, &value);
    RValue out = RValue_MakeReal(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.Read(type, &out));
        benchmark::DoNotOptimize(out.real);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferReadNumber)->Arg(BUFFER_U8)->Arg(BUFFER_S32)->Arg(BUFFER_F64);

// A fixed buffer read and written start to end, seeking back at the end, as save code does.
void BM_BufferFixedWriteThenRead(benchmark::State& state)
{
    Buffer_Standard buffer(kBytes, BUFFER_FIXED, 1);
    RValue value = RValue_MakeReal(99.0);
    RValue out = RValue_MakeReal(0);
    for (auto _ : state) {
        // A write that does not fit is the signal to turn round: 8192 doubles fill the buffer, the
        // next write fails and its value is dropped, and that one pass reads everything back. The
        // cost of the reads is therefore spread over the writes, and only passes are counted as
        // items.
        if (buffer.Write(BUFFER_F64, &value) != kBufferOk) {
            buffer.Seek(BUFFER_SEEK_START, 0);
            while (buffer.Read(BUFFER_F64, &out) == kBufferOk)
                benchmark::DoNotOptimize(out.real);
            // The reads leave the position at the end, where the next write would fail again.
            buffer.Seek(BUFFER_SEEK_START, 0);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferFixedWriteThenRead);

// The built-ins through their table entries, with the buffer looked up by index each call.
void BM_BuiltinWriteRead(benchmark::State& state)
{
    Function_FreeAll();
    Function_Buffer_Register();
    int32_t writeId = -1, readId = -1;
    // The names are resolved once, before the loop, so the timing holds no search by name.
    Function_Find("buffer_write", &writeId);
    Function_Find("buffer_read", &readId);
    const BuiltinFunctionEntry* write = Function_EntryAt(writeId);
    const BuiltinFunctionEntry* read = Function_EntryAt(readId);
    const int32_t index = Buffer_Create(kBytes, BUFFER_WRAP, 1);
    RValue writeArgs[3] = {RValue_MakeReal(index), RValue_MakeReal(BUFFER_F64), RValue_MakeReal(3.5)};
    RValue readArgs[2] = {RValue_MakeReal(index), RValue_MakeReal(BUFFER_F64)};
    RValue result = RValue_MakeUndefined();
    for (auto _ : state) {
        write->function(&result, nullptr, nullptr, 3, writeArgs);
        read->function(&result, nullptr, nullptr, 2, readArgs);
        benchmark::DoNotOptimize(result.real);
    }
    // Each pass makes two calls, a write and a read, so it counts as two items.
    state.SetItemsProcessed(state.iterations() * 2);
    Buffer_DeleteByIndex(index);
    Function_FreeAll();
}
BENCHMARK(BM_BuiltinWriteRead);

} // namespace
