#pragma once
// A ds_map stand-in for the audio tests: records every map the audio engine makes, with its
// keys and values in insertion order, through the asynchronous map services.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Code/Async_Queue.h"

namespace audio_test {

struct MapRecorder
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    static inline std::map<int32_t, Entries> maps;
    static inline std::vector<int32_t> order;
    static inline int32_t next = 0;
    static inline std::vector<int32_t> deletedBuffers;

    static int32_t Create()
    {
        maps[next] = {};
        order.push_back(next);
        return next++;
    }
    static void Destroy(int32_t map) { maps.erase(map); }
    static void AddText(int32_t map, const char* key, const char* value) { maps[map].emplace_back(key, value); }
    static void AddReal(int32_t map, const char* key, double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        maps[map].emplace_back(key, text);
    }
    static void DeleteBuffer(int32_t buffer) { deletedBuffers.push_back(buffer); }

    static void Install()
    {
        maps.clear();
        order.clear();
        deletedBuffers.clear();
        next = 0;
        static const AsyncMapServices services{Create, Destroy, AddText, AddReal, DeleteBuffer, nullptr};
        Async_SetMapServices(&services);
    }
    static void Remove()
    {
        Async_FreeAll();
        Async_SetMapServices(nullptr);
    }
    // "key=value,key=value" of a map (empty when it does not exist).
    static std::string Text(int32_t map)
    {
        std::string text;
        auto it = maps.find(map);
        if (it == maps.end())
            return text;
        for (const auto& [key, value] : it->second)
            text += (text.empty() ? "" : ",") + key + "=" + value;
        return text;
    }
    // The texts of every map made so far that still exists, in creation order.
    static std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (int32_t m : order)
            if (maps.count(m) != 0)
                texts.push_back(Text(m));
        return texts;
    }
};

} // namespace audio_test
