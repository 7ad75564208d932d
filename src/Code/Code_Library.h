#pragma once
// How a family of built-ins is written and registered: the built-in signature, the argument
// checks, and a table of rows added in order. Any area that defines built-ins uses it.

#include <cstddef>
#include <cstdint>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"

// The signature of the library's built-ins, every parameter possibly unused.
#define LIBRARY_BUILTIN(name)                                                                                          \
    void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other,    \
              [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue* args)
// Leaves a built-in given fewer than n arguments, after the argument-count error.
#define LIBRARY_NEED(n)                                                                                                \
    if (!Builtin_HasArguments(argc, n))                                                                                \
    return
// The same with the result first set to the real x: what the built-in answers unless it answers
// something else, also after the argument-count error.
#define LIBRARY_NEED_REAL(n, x)                                                                                        \
    *result = RValue_MakeReal(x);                                                                                      \
    LIBRARY_NEED(n)
// The expression form of LIBRARY_NEED_REAL(n, 0): true when the built-in has its arguments, else
// false after the argument-count error with the result 0.
inline bool Library_HasArguments(RValue* result, int32_t argc, int32_t needed)
{
    if (argc >= needed)
        return true;
    *result = RValue_MakeReal(0.0);
    Builtin_ReportArgumentCount();
    return false;
}

// For the built-ins that take an exact number of arguments: false after the run-time error
// "<name>() - wrong number of arguments" when argc differs.
inline bool Library_CheckCount(int32_t argc, int32_t expected, const char* name)
{
    if (argc == expected)
        return true;
    Runtime_ReportError("%s() - wrong number of arguments", name);
    return false;
}

// One row of a family's registration table.
struct LibraryBuiltin
{
    const char* name;
    BuiltinFunction function;
    int32_t argc;
};
// Adds a family's rows in order.
template <size_t N>
void Library_Register(const LibraryBuiltin (&table)[N])
{
    for (const LibraryBuiltin& builtin : table)
        Function_Add(builtin.name, builtin.function, builtin.argc, 1);
}

// The result becomes a new string of exactly these bytes (an empty string when memory runs out).
void Library_SetStringBytes(RValue* result, const char* bytes, size_t length);
