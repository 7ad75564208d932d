#include "support/RunnerGame.h"

#include "support/ChildRun.h"

TestRoom LayeredRoom(int32_t width, int32_t height, const std::vector<TestRoomInstance>& instances)
{
    TestRoom room;
    room.width = width;
    room.height = height;
    room.colour = 0;
    room.format = 2;
    TestLayer back;
    back.name = "Back";
    back.id = 1;
    back.kind = 1;
    back.depth = 100;
    back.colour = 0xFF000000u;
    TestLayer layer;
    layer.name = "Instances";
    layer.id = 2;
    layer.kind = 2;
    layer.depth = 0;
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
