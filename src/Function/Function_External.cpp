// external_define, external_call and external_free: the script side of the library function
// table (Extension/Extension_Main.h); and show_debug_overlay, the switch of the debug overlay.

#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Extension/Extension_Main.h"
#include "Function/Function_Library.h"

namespace {

// The arguments are library, function name, calling convention, result kind, the count n and then
// n argument kinds, so two parameters need exactly 7 arguments. The result stays -1 on each
// failure.
LIBRARY_BUILTIN(F_ExternalDefine)
{
    *result = RValue_MakeReal(-1.0);
    // The sum is made in 64 bits so that a huge n cannot overflow. A negative n never matches
    // either, as argc is at least 5 by then.
    const int32_t n = argc >= 5 ? Arg_ToInt32(args, 4) : -1;
    if (argc < 5 || static_cast<int64_t>(n) + 5 != argc) {
        Runtime_ReportError("Wrong number of arguments to external_define()");
        return;
    }
    // Has to come before the loop, which writes n entries into a fixed array.
    if (n > kExternalMaxArguments) {
        Runtime_ReportError("DLL functions can have at most 16 arguments");
        return;
    }
    bool strings[kExternalMaxArguments] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t kind = Arg_ToInt32(args, 5 + i);
        strings[i] = kind == 1;
        // Past the mixed limit every kind must be 0; up to it, kind 1 marks a string and other
        // kinds count as numbers.
        if (n > kExternalMaxMixedArguments && kind != 0) {
            Runtime_ReportError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
    }
    const std::string dll = Arg_ToString(args, 0);
    const std::string name = Arg_ToString(args, 1);
    const int32_t convention = Arg_ToInt32(args, 2);
    const bool stringResult = Arg_ToInt32(args, 3) == 1;
    const int32_t id = DLL_Define(dll.c_str(), name.c_str(), convention, n, strings, stringResult);
    if (id == -1) {
        Runtime_ReportError("Error defining an external function.");
        return;
    }
    *result = RValue_MakeReal(id);
}

LIBRARY_BUILTIN(F_ExternalCall)
{
    LIBRARY_NEED(1);
    const int32_t id = Arg_ToInt32(args, 0);
    // The -1 of a failed external_define ends here, so it can be passed on without reaching the
    // function table.
    if (id < 0) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    // The id is not passed to the library function, so the script's arguments move down by one
    // place.
    const int32_t count = argc - 1;
    if (count > kExternalMaxArguments) {
        *result = RValue_MakeReal(0.0);
        return;
    }
    RValue values[kExternalMaxArguments] = {};
    for (int32_t i = 0; i < count; ++i)
        values[i] = args[i + 1];
    DLL_Call(id, count, values, result);
}

LIBRARY_BUILTIN(F_ExternalFree)
{
    LIBRARY_NEED(1);
    DLL_Free(Arg_ToString(args, 0));
}

LIBRARY_BUILTIN(F_ShowDebugOverlay)
{
    LIBRARY_NEED(1);
    // Changes just the one flag and keeps the other overlay options.
    if (Arg_ToBool(args, 0))
        g_DebugOverlayOptions |= kDebugOverlayShown;
    else
        g_DebugOverlayOptions &= ~kDebugOverlayShown;
}

} // namespace

void DebugOverlay_RegisterBuiltin() { Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1, 1); }

void External_RegisterBuiltins()
{
    // The argument count is given as -1 because define and call take a varying number; the
    // handlers check it themselves.
    Function_Add("external_define", F_ExternalDefine, -1, 1);
    Function_Add("external_call", F_ExternalCall, -1, 1);
    Function_Add("external_free", F_ExternalFree, 1, 1);
}
