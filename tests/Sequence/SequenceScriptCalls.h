#pragma once
// Test helpers: registered built-ins called by name, and struct properties read and written
// through the value layer (so their accessors run).

#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue.h"

namespace {

// A registered built-in called by name.
inline RValue CallByName(const char* name, std::vector<RValue> args)
{
    RValue result = RValue_MakeReal(-99);
    int32_t id = -1;
    if (Function_Find(name, &id))
        if (const BuiltinFunctionEntry* entry = Function_EntryAt(id))
            entry->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    for (RValue& arg : args)
        RValue_Free(&arg);
    return result;
}

// A property of a struct read or written through the value layer (its accessors run).
inline RValue Property(const RValue& object, const char* name, int32_t index = kNoArrayIndex)
{
    RValue out = RValue_MakeUndefined();
    ZVObjectBase* self = object.obj;
    Value_ReadCell(&out, self->GetCell(Variable_GetIdByName(self, name)), self, index);
    return out;
}
inline void SetProperty(const RValue& object, const char* name, RValue value, int32_t index = kNoArrayIndex)
{
    ZVObjectBase* self = object.obj;
    Value_AssignCell(self->GetCell(Variable_GetIdByName(self, name)), &value, self, index);
    RValue_Free(&value);
}

} // namespace
