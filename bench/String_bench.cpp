// String.prototype.replace of the object model with a global regular expression over 1 MB of
// text: every match found by PCRE and the result built in one growable text.

#include <benchmark/benchmark.h>

#include <string>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/JS_RegExp.h"
#include "Code/Object.h"

namespace {

// The built-in objects on a global object of the benchmark's own (made once).
void InitObjectModel()
{
    static const bool done = [] {
        Variable_InitTables(0, 4);
        ObjectModel_RootObject();
        RValue holder;
        g_GlobalVariables = RValue_SetNewStruct(&holder);
        JS_SetObjectModelFlag(true);
        JS_Init();
        return true;
    }();
    (void)done;
}

std::string Megabyte()
{
    const std::string words = "lorem ipsum dolor sit amet, consectetur adipiscing elit; ";
    std::string text;
    while (text.size() < (1u << 20))
        text += words;
    return text;
}

// range(0): 0 replaces every "o" by "0" (about 70,000 matches), 1 swaps the letters around
// every "r" with two groups ("$2r$1", about 55,000 matches), 2 wraps every word ("<$&>").
void BM_StringReplaceGlobalRegExp(benchmark::State& state)
{
    InitObjectModel();
    static const char* const patterns[][2] = {{"o", "0"}, {"(.)r(.)", "$2r$1"}, {"\\w+", "<$&>"}};
    const auto* which = patterns[state.range(0)];
    RValueTemp subject, pattern, flags, regexp, replacement, wrapper, replace;
    RValue_SetString(&subject.cell, Megabyte().c_str());
    RValue_SetString(&pattern.cell, which[0]);
    RValue_SetString(&flags.cell, "g");
    RValue_SetString(&replacement.cell, which[1]);
    RValue constructorArgs[2] = {pattern.cell, flags.cell};
    RegExp_New(&regexp.cell, 2, constructorArgs);
    // The string value as a method call's this sees it: its String object.
    F_JS_ToObject(&wrapper.cell, &subject.cell);
    JS_Get(wrapper.cell.obj, &replace.cell, "replace");
    RValue args[2];
    size_t resultLength = 0;
    for (auto _ : state) {
        RValue_InitUnset(&args[0]);
        RValue_InitUnset(&args[1]);
        RValue_Copy(&args[0], &regexp.cell);
        RValue_Copy(&args[1], &replacement.cell);
        RValueTemp result;
        JS_CallFunctionObject(wrapper.cell.obj, replace.cell.obj, &result.cell, 2, args);
        const char* text = RValue_GetStringText(&result.cell);
        resultLength = text != nullptr ? std::char_traits<char>::length(text) : 0;
        RValue_Free(&args[0]);
        RValue_Free(&args[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
    state.counters["result_bytes"] = static_cast<double>(resultLength);
}
BENCHMARK(BM_StringReplaceGlobalRegExp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The String object a method call on a 1 MB string value makes for its this (freed again each
// time, as the collector would).
void BM_StringValueAsObject(benchmark::State& state)
{
    InitObjectModel();
    RValueTemp subject;
    RValue_SetString(&subject.cell, Megabyte().c_str());
    for (auto _ : state) {
        RValueTemp wrapper;
        F_JS_ToObject(&wrapper.cell, &subject.cell);
        benchmark::DoNotOptimize(wrapper.cell.obj);
        GC_CollectObject(wrapper.cell.obj);
        RValue_InitUnset(&wrapper.cell);
    }
}
BENCHMARK(BM_StringValueAsObject)->Unit(benchmark::kMicrosecond);

} // namespace
