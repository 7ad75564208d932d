// The entries text of a leaderboard download: built to the size of what it holds, however long
// the players' names are, with quotes and backslashes escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Steam/Steam.h"

TEST(SteamText, LongNamesAndDetailsFitTheEntriesText)
{
    std::vector<SteamDownloadedEntry> entries;
    for (int i = 0; i < 100; ++i)
        entries.push_back(SteamDownloadedEntry{std::string(600, '"') + "\\", i, i + 1, std::string(256, 'x')});
    const std::string text = Steam_LeaderboardEntriesText(entries.data(), static_cast<int32_t>(entries.size()));
    // Each name doubles (every character escaped), far beyond 384 bytes an entry.
    EXPECT_GT(text.size(), 100u * 1200u);
    EXPECT_EQ(text.substr(0, 15), "{\n\"entries\": [\n");
    EXPECT_EQ(text.substr(text.size() - 4), "}\n]}");
    std::string first = "{ \"name\":\"";
    for (int i = 0; i < 600; ++i)
        first += "\\\"";
    first += "\\\\\" , \"score\":0 , \"rank\":1, \"data\":\"";
    EXPECT_EQ(text.compare(15, first.size(), first), 0) << text.substr(15, 200);
}

TEST(SteamText, EntriesWithoutDetailsAndAnEmptyDownload)
{
    const SteamDownloadedEntry entries[] = {{"Al", 5, 1, {}},
                                            {"line\nbreak", -3, 2, std::string("\x01\x00\x00\x00", 4)}};
    EXPECT_EQ(Steam_LeaderboardEntriesText(entries, 2),
              "{\n\"entries\": [\n{ \"name\":\"Al\" , \"score\":5 , \"rank\":1 },\n"
              "{ \"name\":\"line\\u000abreak\" , \"score\":-3 , \"rank\":2, \"data\":\"AQAAAA==\" }\n]}");
    EXPECT_EQ(Steam_LeaderboardEntriesText(nullptr, 0), "{\n\"entries\": [\n]}");
}
