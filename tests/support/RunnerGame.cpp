/*
 * Prepares both halves of a runner test: the data file with its room, and the native side, whose
 * link record points at the name references that the built-in calls take their ids from.
 */
#include "support/RunnerGame.h"

#include "Code/Code_Call.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"

TestRoom LayeredRoom(int32_t width, int32_t height, const std::vector<TestRoomInstance>& instances)
{
    TestRoom room;
    room.width = width;
    room.height = height;
    room.colour = 0;
    room.format = 2;
    TestLayer back{.name = "Back", .id = 1, .kind = 1, .depth = 100, .colour = 0xFF000000u};
    TestLayer layer{.name = "Instances", .id = 2, .kind = 2, .depth = 0};
    // The layer lists ids only; the full instances go into the room below, so both must come from
    // the same list.
    for (const TestRoomInstance& instance : instances)
        layer.instances.push_back(instance.id);
    room.layers = {back, layer};
    room.instances = instances;
    return room;
}

std::string SaveDataFile(const CDataFileWriter& writer, const std::string& folder)
{
    return WriteBinaryFile(folder + "/data.win", writer.Build());
}

RValue RunnerGame_CallBuiltinValue(const NameRef& builtin, std::vector<RValue> args)
{
    // args no longer grows here, so pointers to its elements stay valid through the call.
    std::vector<RValue*> pointers;
    for (RValue& arg : args)
        pointers.push_back(&arg);
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(nullptr, nullptr, &result, static_cast<int32_t>(args.size()), builtin.id, pointers.data());
    for (RValue& arg : args)
        RValue_Free(&arg);
    return result;
}

double RunnerGame_CallBuiltin(const NameRef& builtin, std::vector<RValue> args, double otherwise)
{
    RValue result = RunnerGame_CallBuiltinValue(builtin, std::move(args));
    const double value = result.Kind() == VALUE_REAL ? result.real : otherwise;
    RValue_Free(&result);
    return value;
}

GameLinkRecord* RunnerGame_FillRecord(GameLinkRecord* record, NameRef* builtins, NameRef** refs, int count,
                                      CodeTableEntry* codeTable, int codeCount)
{
    // The record keeps pointers, not copies, so this empty list is static, and refs and builtins
    // must live as long as the record is used.
    static NameRef* noNames[] = {nullptr};
    for (int i = 0; i < count; ++i)
        refs[i] = &builtins[i];
    refs[count] = nullptr;
    record->codeCount = codeCount;
    record->variables = noNames;
    record->builtins = refs;
    record->codeTable = codeTable;
    return record;
}
