#pragma once
// Calls built-ins through the function table, by the index their names resolve to, with the
// running built-in's name set around the call; the arguments are freed also when it raises.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"

namespace builtin_call {

inline RValue Real(double x) { return RValue_MakeReal(x); }
inline RValue Str(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// A new array holding the values (the array takes its own references of them).
inline RValue ArrayOf(const std::vector<RValue>& values)
{
    RValue a;
    a.v64 = 0;
    a.arr = Array_New();
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    for (size_t i = 0; i < values.size(); ++i)
        Array_SetElementAt(&a, &values[i], nullptr, static_cast<int32_t>(i));
    return a;
}

inline RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr, CInstance* other = nullptr)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    RValue result = RValue_MakeUndefined();
    if (entry == nullptr)
        return result;
    const char* saved = g_CurrentBuiltinName;
    g_CurrentBuiltinName = entry->name;
    struct Restore
    {
        const char* saved;
        std::vector<RValue>& args;
        ~Restore()
        {
            g_CurrentBuiltinName = saved;
            for (RValue& arg : args)
                RValue_Free(&arg);
        }
    } restore{saved, args};
    entry->function(&result, self, other, static_cast<int32_t>(args.size()), args.data());
    return result;
}

inline double CallReal(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr)
{
    RValue result = Call(name, std::move(args), self);
    const double x = RValue_ToReal(&result);
    RValue_Free(&result);
    return x;
}

inline std::string CallText(const char* name, std::vector<RValue> args = {})
{
    RValue result = Call(name, std::move(args));
    std::string text = result.Kind() == VALUE_STRING ? Arg_ToString(&result, 0) : "<not a string>";
    RValue_Free(&result);
    return text;
}

// The message of the run-time error the call raised, "" when it raised none.
inline std::string ErrorOf(const char* name, std::vector<RValue> args = {})
{
    try {
        RValue result = Call(name, std::move(args));
        RValue_Free(&result);
    } catch (const ZVKZLException& e) {
        return e.Message();
    }
    return "";
}

// The registered names in table order with their argument counts, from `first` on.
inline void ExpectRegisteredInOrder(const std::vector<std::pair<const char*, int32_t>>& expected)
{
    int32_t previous = -1;
    for (const auto& [name, argc] : expected) {
        const int32_t index = Function_FindBuiltin(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_GT(index, previous) << name;
        previous = index;
        int32_t registered = -2;
        ASSERT_TRUE(Function_GetByIndex(index, nullptr, nullptr, &registered));
        EXPECT_EQ(registered, argc) << name;
    }
}

} // namespace builtin_call
