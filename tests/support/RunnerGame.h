#pragma once
// Small pieces of the games the runner tests write: a room of a black background layer under an
// instance layer, and the written file saved where the child runner reads it.

#include <cstdint>
#include <string>
#include <vector>

#include "support/DataFileWriter.h"

// A room of width x height with layers: "Back" (opaque black, depth 100) and "Instances"
// (depth 0) holding the given instances.
TestRoom LayeredRoom(int32_t width, int32_t height, const std::vector<TestRoomInstance>& instances);
// Builds the file and saves it as folder/data.win; returns the path.
std::string SaveDataFile(const CDataFileWriter& writer, const std::string& folder);
