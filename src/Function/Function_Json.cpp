// The json_* built-ins: ds maps and lists to and from JSON text (json_encode, json_decode) and
// script values to and from JSON text (json_stringify, json_parse). The conversions themselves
// live in Code/Json_Convert.

#include <json-c/json_object.h>

#include <string>

#include "Code/Code_Library.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Function/Function_File.h"
#include "Platform/Mutex.h"
#include "Code/DsContainers.h"
#include "Code/Json_Convert.h"

namespace {

#define UNUSED_CONTEXT                                                                                                 \
    (void)self;                                                                                                        \
    (void)other

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// json_encode(map): the map's JSON text; an empty string when the index names no map.
LIBRARY_BUILTIN(F_JsonEncode)
{
    UNUSED_CONTEXT;
    RValue_SetString(result, "");
    if (!Builtin_HasArguments(argc, 1))
        return;
    const int32_t index = Arg_ToInt32(args, 0);
    std::string text;
    {
        CMutexLock lock(DsMutex_Get());
        DS_Map* map = g_DsMaps.Find(index);
        if (map == nullptr)
            return;
        json_object* object = JSON_ObjectFromMap(map);
        text = JSON_ToText(object);
        json_object_put(object);
    }
    RValue_SetString(result, text.c_str());
}

// json_decode(text): a new map, or -1. A number n decodes as { "default" : "n" } (two decimals).
LIBRARY_BUILTIN(F_JsonDecode)
{
    UNUSED_CONTEXT;
    SetReal(result, -1.0);
    if (!Builtin_HasArguments(argc, 1))
        return;
    std::string text;
    if (args[0].Kind() == VALUE_STRING) {
        const char* own = RValue_GetStringText(&args[0]);
        text = own != nullptr ? own : "";
    } else {
        char number[400];
        std::snprintf(number, sizeof number, "{ \"default\" : \"%.2f\" }", Arg_ToReal(args, 0));
        text = number;
    }
    SetReal(result, JSON_DecodeText(text.c_str()));
}

// json_stringify(value): the value's JSON text.
LIBRARY_BUILTIN(F_JsonStringify)
{
    UNUSED_CONTEXT;
    if (argc < 1) {
        Runtime_ReportError("%s", "json_stringify expects a parameter");
        return;
    }
    json_object* object = JSON_ObjectFromValue(&args[0]);
    const std::string text = JSON_ToText(object);
    json_object_put(object);
    RValue_SetString(result, text.c_str());
}

// json_parse(text): the text as script values (objects as structs, arrays as arrays).
LIBRARY_BUILTIN(F_JsonParse)
{
    UNUSED_CONTEXT;
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        Runtime_ReportError("%s", "json_parse : expects a string argument");
        return;
    }
    const char* text = RValue_GetStringText(&args[0]);
    json_object* object = JSON_Parse(text != nullptr ? text : "");
    if (object == nullptr) {
        Runtime_ReportError("%s", "JSON parse error");
        return;
    }
    JSON_ToValue(object, result);
    json_object_put(object);
}

} // namespace

void Function_Json_Register()
{
    Function_Add("json_encode", F_JsonEncode, 1, 1);
    Function_Add("json_decode", F_JsonDecode, 1, 1);
    Function_Add("json_stringify", F_JsonStringify, 1, 1);
    Function_Add("json_parse", F_JsonParse, 1, 1);
}
