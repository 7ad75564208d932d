#include "support/RunnerGame.h"

#include <fstream>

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
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = folder + "/data.win";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}
