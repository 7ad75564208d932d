// The script execution built-ins: script_execute and script_execute_ext call a function number
// (a built-in's index, or 100000 + a script's index) or a method value with arguments;
// script_exists and script_get_name inspect numbers. A built-in called by number is given at
// least its registered count of arguments, the missing ones undefined, so it never reads past
// the arguments it was handed.

#include <vector>

#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Object_Kinds.h"
#include "Function/Function_Library.h"
#include "Script/Script_Main.h"

namespace {

constexpr int32_t kHighestBuiltinNumber = 99999;

bool IsMethod(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// Copies of the arguments, each with its own reference, released however the call ends.
struct ArgumentBlock
{
    std::vector<RValue> values;
    ArgumentBlock(const RValue* source, int32_t count, int32_t padTo)
    {
        values.resize(static_cast<size_t>(std::max(count, padTo)));
        for (int32_t i = 0; i < static_cast<int32_t>(values.size()); ++i) {
            values[i] = RValue_MakeUndefined();
            if (i < count)
                RValue_Copy(&values[i], &source[i]);
        }
    }
    ~ArgumentBlock()
    {
        for (RValue& value : values)
            RValue_Free(&value);
    }
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;
    RValue* Data() { return values.empty() ? nullptr : values.data(); }
};

// Gives a process-wide setting a value for a scope and puts the old one back however it ends.
template <typename T>
class SettingScope
{
public:
    SettingScope(T& setting, T value) : m_setting(setting), m_saved(setting) { setting = value; }
    ~SettingScope() { m_setting = m_saved; }
    SettingScope(const SettingScope&) = delete;
    SettingScope& operator=(const SettingScope&) = delete;

private:
    T& m_setting;
    T m_saved;
};

// Calls function number n with the arguments: false when n names neither a built-in nor a script.
bool CallNumber(RValue* result, CInstance* self, CInstance* other, int32_t n, int32_t count, const RValue* values)
{
    if (n >= 0 && n <= kHighestBuiltinNumber && n < Function_GetCount()) {
        const BuiltinFunctionEntry* entry = Function_EntryAt(n);
        ArgumentBlock block(values, count, entry->argumentCount);
        SettingScope<const char*> name(g_CurrentBuiltinName, entry->name);
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        entry->function(result, self, other, count, block.Data());
        return true;
    }
    if (n >= kCallableScriptBase && n - kCallableScriptBase < kCallableScriptBase &&
        Script_Exists(n - kCallableScriptBase)) {
        ArgumentBlock block(values, count, 0);
        RValueTemp fresh;
        {
            SettingScope<int32_t> argumentCount(g_CurrentArgumentCount, count);
            Script_Execute(n - kCallableScriptBase, self, other, count, &fresh.cell, block.Data());
        }
        if (fresh.cell.Kind() == VALUE_UNSET)
            fresh.cell = RValue_MakeUndefined();
        RValue_Free(result);
        *result = fresh.cell;
        fresh.cell = RValue_MakeUndefined();
        return true;
    }
    return false;
}

LIBRARY_BUILTIN(F_ScriptExecute)
{
    if (argc < 1) {
        Runtime_ReportError("Trying to execute non-existing script.");
        return;
    }
    const int32_t n = Arg_ToInt32(args, 0);
    if (!CallNumber(result, self, other, n, argc - 1, args + 1))
        Runtime_ReportError("Trying to execute non-existing script.");
}

LIBRARY_BUILTIN(F_ScriptExecuteExt)
{
    if (argc < 1) {
        Runtime_ReportError("Trying to execute non-existing script.");
        return;
    }
    // The arguments are taken out of the array before anything runs: the call may change it.
    const RValue* source = nullptr;
    int32_t length = 0;
    if (argc >= 2 && args[1].Kind() == VALUE_ARRAY && args[1].arr != nullptr) {
        source = args[1].arr->elements;
        length = args[1].arr->length;
    }
    int32_t offset = 0;
    if (argc >= 3) {
        offset = Arg_ToInt32(args, 2);
        if (offset < 0 || offset > length) {
            Runtime_ReportError("array base offset %d is out of range 0..%d", offset, length);
            return;
        }
        length -= offset;
    }
    if (argc >= 4)
        length = std::max(std::min(Arg_ToInt32(args, 3), length), 0);
    ArgumentBlock selected(source != nullptr ? source + offset : nullptr, length, 0);
    if (Script_GetObjectModelFlag() && IsMethod(&args[0])) {
        std::vector<RValue*> pointers;
        for (RValue& value : selected.values)
            pointers.push_back(&value);
        VM_CallMethodValue(self, other, result, length, &args[0], pointers.empty() ? nullptr : pointers.data());
        return;
    }
    const int32_t n = Arg_ToInt32(args, 0);
    if (!CallNumber(result, self, other, n, length, selected.Data()))
        Runtime_ReportError("Trying to execute non-existing script.");
}

LIBRARY_BUILTIN(F_ScriptExists)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeReal(Script_Exists(Arg_ToInt32(args, 0)) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_ScriptGetName)
{
    LIBRARY_NEED(1);
    if (IsMethod(&args[0])) {
        const auto* method = static_cast<const CScriptRef*>(args[0].obj);
        if (method->m_name != nullptr)
            RValue_SetString(result, method->m_name);
        return;
    }
    const int32_t n = Arg_ToInt32(args, 0);
    if (n >= kCallableScriptBase)
        RValue_SetString(result, Script_GetName(n));
    else if (n >= 0 && n < Function_GetCount())
        RValue_SetString(result, Function_EntryAt(n)->name);
    else
        RValue_SetString(result, "<unknown>");
}

} // namespace

void ScriptExecute_RegisterBuiltins()
{
    Function_Add("script_execute", F_ScriptExecute, -1, 1);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, 1);
    Function_Add("script_exists", F_ScriptExists, 1, 1);
    Function_Add("script_get_name", F_ScriptGetName, 1, 1);
}
