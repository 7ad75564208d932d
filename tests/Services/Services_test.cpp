// The Linux services: URL normalisation and the opener's argument vector, the language and
// region of locale names, the graphics adapter read from a sysfs tree, and the achievement
// cache file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Backend/Services/Services.h"
#include "Services/Services.h"
#include "Support/Support_Platform.h"
#include "Support/Support_Text.h"
#include "support/ChildRun.h"

namespace {

// Polls every 25 ms until the record holds the END line, which the opener script writes last, so a
// text returned early is complete. After 30 seconds it returns whatever is there, so an opener
// that never ran shows as a failed comparison and not as a hang.
std::string WaitForRecord(const std::string& path)
{
    // The opener runs on its own, later on a busy machine.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        const std::string text = ReadTextFile(path);
        if (text.find("END\n") != std::string::npos)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ReadTextFile(path);
}

} // namespace

TEST(Services, UrlsAreNormalisedBeforeOpening)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"//server/x", "/server/x"},
        {"http:///example.com//a///b", "http://example.com/a/b"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Services_NormaliseURL(c.in), c.out) << c.in;
}

// Replaces the URL opener with a shell script that writes its arguments to m_record, so the tests
// can see the argument vector without starting a browser.
class OpenerTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        // A fatal assertion leaves only the function it is in, so the base SetUp can return here
        // after failing; without this check the script would be written under an unusable folder.
        if (HasFatalFailure())
            return;
        m_record = m_folder + "/record.txt";
        const std::string opener = m_folder + "/opener";
        // The script appends one ARG line for each argument, then the count, then END. The unnamed
        // stream closes at the end of this statement, so the script is complete before it is made
        // executable and run.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\" >> '" << m_record
                              << "'; done\necho \"COUNT $#\" >> '" << m_record << "'\necho END >> '" << m_record
                              << "'\n";
        chmod(opener.c_str(), 0755);
        Services_SetURLOpener(opener.c_str());
    }
    void TearDown() override
    {
        // The opener setting outlives the fixture object, so it is cleared here to keep later
        // tests from starting this script.
        Services_SetURLOpener(nullptr);
        ScratchFolderTest::TearDown();
    }
    std::string m_record;
};

TEST_F(OpenerTest, TheUrlReachesTheOpenerAsExactlyOneArgument)
{
    // Spaces, quotes, a semicolon, a pipe and command substitutions would split the text or run
    // touch if a shell ever parsed it. One ARG line with the text unchanged and no "pwned" file
    // show that none did.
    const std::string url = "https://example.org/a b?x=\"1\"&y='2';touch " + m_folder + "/pwned;$(id) `id` | cat";
    std::string message;
    ASSERT_EQ(Services_OpenURL(url.c_str(), &message), 0) << message;
    EXPECT_EQ(WaitForRecord(m_record), "ARG[" + url + "]\nCOUNT 1\nEND\n");
    struct stat info
    {
    };
    EXPECT_NE(stat((m_folder + "/pwned").c_str(), &info), 0);
}

TEST_F(OpenerTest, OptionLikeAndEmptyUrlsAndMissingOpenersFail)
{
    std::string message;
    // An opener would take a leading dash as one of its own options, so such a text is refused
    // with 1 and a message that says so.
    EXPECT_EQ(Services_OpenURL("--help", &message), 1);
    EXPECT_NE(message.find("option"), std::string::npos);
    EXPECT_EQ(Services_OpenURL("", &message), 1);
    Services_SetURLOpener((m_folder + "/no-such-opener").c_str());
    message.clear();
    EXPECT_EQ(Services_OpenURL("https://example.org/", &message), 1);
    EXPECT_NE(message.find("no-such-opener"), std::string::npos) << message;
    // Gives an opener started by mistake time to write before the record is checked; the text
    // stays empty because none of the three calls reached the script.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadTextFile(m_record), "");
}

TEST(Services, LanguageAndRegionComeFromTheLocaleName)
{
    // The language ends at the underscore or dot, the region at the dot. An unknown language gives
    // "--" but does not discard the region, as "xx_YY" shows, and a region with a space in it
    // gives an empty one.
    const struct
    {
        const char* locale;
        const char* language;
        const char* region;
    } cases[] = {
        {"de_AT.UTF-8", "de", "AT"}, {"en_US", "en", "US"},  {"fil_PH.UTF-8@x", "fil", "PH"},
        {"dsb_DE", "dsb", "DE"},     {"C", "--", ""},        {"POSIX", "--", ""},
        {"xx_YY", "--", "YY"},       {"pt.UTF-8", "pt", ""}, {"", "--", ""},
        {"en_G B", "en", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Services_LanguageOfLocale(c.locale), c.language) << c.locale;
        EXPECT_EQ(Services_RegionOfLocale(c.locale), c.region) << c.locale;
    }
}

TEST(Services, DeviceIdFallsBackWithoutAMachineId)
{
    // A source that yields only white space counts as having no id; a real id loses its trailing
    // newline.
    Services_SetMachineIdSource([] { return "  \n"; });
    EXPECT_EQ(Services_GetDeviceId(), "NOT SUPPORTED");
    Services_SetMachineIdSource([] { return "0123abcd\n"; });
    EXPECT_EQ(Services_GetDeviceId(), "0123abcd");
    Services_SetMachineIdSource(nullptr);
    EXPECT_GE(Services_GetOSVersion(), 65536.0);
}

class AdapterSysfsTest : public ScratchFolderTest
{
protected:
    // Writes class/drm/<card>/device/<name> files under the scratch folder.
    void Card(const std::string& card, const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Calling this again for the same card adds to its folder: files named again are replaced,
        // the others stay.
        const std::string device = m_folder + "/class/drm/" + card + "/device";
        std::system(("mkdir -p '" + device + "'").c_str());
        for (const auto& [name, text] : files)
            std::ofstream(device + "/" + name) << text;
    }
    AdapterInfo Read(bool* found)
    {
        AdapterInfo info;
        // Starts from a non-zero value, so a zero afterwards proves that the reader clears the
        // structure even when it finds no card.
        info.vendorId = 0xDEAD;
        *found = Services_ReadAdapterInfo(m_folder.c_str(), &info);
        return info;
    }
};

TEST_F(AdapterSysfsTest, TheBootCardsIdsAndMemoryAreRead)
{
    bool found = true;
    // No drm folder, then only connectors and a card without a vendor file: nothing, all zero.
    AdapterInfo info = Read(&found);
    EXPECT_FALSE(found);
    EXPECT_EQ(info.vendorId, 0u);
    // The connector entry does have a vendor file, so it has to be ruled out by its name.
    Card("card0-HDMI-A-1", {{"vendor", "0x10de\n"}});
    Card("card7", {{"device", "0x1234\n"}});
    info = Read(&found);
    EXPECT_FALSE(found);
    EXPECT_EQ(info.deviceId, 0u);

    // Two cards: the lower number wins until the other one is the boot card.
    Card("card1", {{"vendor", "0x8086\n"}, {"device", "0x9a49\n"}, {"revision", "0x01\n"}});
    Card("card2", {{"vendor", "0x1002\n"},
                   {"device", "0x73bf\n"},
                   {"subsystem_vendor", "0x1da2\n"},
                   {"subsystem_device", "0xe445\n"},
                   {"revision", "0xc1\n"},
                   {"mem_info_vram_total", "17163091968\n"},
                   {"mem_info_gtt_total", "not a number\n"}});
    info = Read(&found);
    EXPECT_TRUE(found);
    EXPECT_EQ(info.vendorId, 0x8086u);
    EXPECT_EQ(info.deviceId, 0x9a49u);
    EXPECT_EQ(info.subsysId, 0u) << "no subsystem files";
    EXPECT_EQ(info.revision, 1u);
    EXPECT_EQ(info.dedicatedVideoMemory, 0u);

    // Only boot_vga is added here, so card2 now wins over the lower-numbered card1 with the ids
    // written earlier.
    Card("card2", {{"boot_vga", "1\n"}});
    Card("card1", {{"boot_vga", "0\n"}});
    info = Read(&found);
    EXPECT_TRUE(found);
    EXPECT_EQ(info.vendorId, 0x1002u);
    EXPECT_EQ(info.deviceId, 0x73BFu);
    // The subsystem device forms the upper 16 bits and the subsystem vendor the lower: 0xe445 and
    // 0x1da2 give 0xE4451DA2.
    EXPECT_EQ(info.subsysId, 0xE4451DA2u);
    EXPECT_EQ(info.revision, 0xC1u);
    // This size does not fit in 32 bits, so it also checks that the value is not cut.
    EXPECT_EQ(info.dedicatedVideoMemory, 17163091968ull);
    EXPECT_EQ(info.sharedSystemMemory, 0u) << "an unreadable size stays unknown";
    EXPECT_EQ(info.dedicatedSystemMemory, 0u);
}

TEST_F(AdapterSysfsTest, DamagedAttributeFilesGiveZeros)
{
    // The vendor lacks its newline but still reads, which is enough for the card to count as
    // found. An empty file, a negative number and 4096 digits each read as zero.
    Card("card0", {{"vendor", "0x10de"},
                   {"device", ""},
                   {"revision", "-1\n"},
                   {"subsystem_vendor", "0x1043\n"},
                   {"subsystem_device", std::string(4096, '9')}});
    bool found = false;
    const AdapterInfo info = Read(&found);
    EXPECT_TRUE(found);
    EXPECT_EQ(info.vendorId, 0x10DEu);
    EXPECT_EQ(info.deviceId, 0u);
    EXPECT_EQ(info.revision, 0u);
    // The subsystem vendor is readable, yet one bad half makes the whole subsystem id zero, not
    // 0x1043.
    EXPECT_EQ(info.subsysId, 0u);
}

// The queue and the save root are process-wide, so both are set up before a test and reset after
// it. m_path has to match where the cache functions look: the save root, then a folder named after
// the game.
class AchievementCacheTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        Platform_SetSaveAreaRoot(m_folder.c_str());
        Platform_SetGameName("Cache Game");
        AchievementQueue_Clear();
        m_path = m_folder + "/Cache Game/playerachievementcache.dat";
        std::system(("mkdir -p '" + m_folder + "/Cache Game'").c_str());
    }
    void TearDown() override
    {
        AchievementQueue_Clear();
        Platform_SetSaveAreaRoot(nullptr);
        ScratchFolderTest::TearDown();
    }
    void WriteCache(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }
    std::string m_path;
};

TEST_F(AchievementCacheTest, RecordsComeBackInOrderAndAreWrittenBackUnchanged)
{
    // A record is a four-byte little-endian kind, a zero-terminated text and a four-byte value: 4
    // + 6 + 4 = 14 bytes here. The explicit lengths keep the embedded zeros. The second literal is
    // split before "ach" because a hex escape would otherwise swallow the letters a and c as
    // digits.
    const std::string bytes = std::string("\x01\x00\x00\x00score\x00\xF6\xFF\xFF\xFF", 14) +
                              std::string("\x02\x00\x00\x00"
                                          "ach\x00\x00\x00\x48\x42",
                                          12);
    WriteCache(bytes);
    AchievementQueue_LoadCache();
    const auto queue = AchievementQueue_Snapshot();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].kind, 1);
    EXPECT_EQ(queue[0].text, "score");
    EXPECT_EQ(static_cast<int32_t>(queue[0].value), -10);
    EXPECT_EQ(queue[1].kind, 2);
    EXPECT_EQ(queue[1].text, "ach");
    EXPECT_EQ(queue[1].value, 0x42480000u); // 50.0f
    // With the file gone, the comparison below can only pass if saving writes it anew.
    std::remove(m_path.c_str());
    AchievementQueue_SaveCache();
    EXPECT_EQ(ReadTextFile(m_path), bytes);
}

TEST_F(AchievementCacheTest, ACutRecordEndsTheReadingAndAnEmptyQueueKeepsTheFile)
{
    const std::string whole = std::string("\x03\x00\x00\x00x\x00\x01\x00\x00\x00", 10);
    // The first tail has no terminator after its text, the second has one of its four value bytes.
    for (const std::string& tail :
         {std::string("\x01\x00\x00\x00no-end", 10), std::string("\x01\x00\x00\x00y\x00\x01", 7)}) {
        AchievementQueue_Clear();
        WriteCache(whole + tail);
        AchievementQueue_LoadCache();
        ASSERT_EQ(AchievementQueue_Snapshot().size(), 1u);
        // Nothing was saved in between, so loading itself cuts the file back to its whole records.
        EXPECT_EQ(ReadTextFile(m_path), whole);
    }
    AchievementQueue_Clear();
    // The stray "old" marks the file as untouched: a load or a rewrite would drop it. Neither
    // saving an empty queue nor the shutdown step may do so.
    WriteCache(whole + "old");
    AchievementQueue_SaveCache();
    Platform_ShutdownStep();
    EXPECT_EQ(ReadTextFile(m_path), whole + "old");
}

TEST_F(AchievementCacheTest, TheQueueRefusesRequestsAboveItsLimit)
{
    for (int i = 0; i < kAchievementQueueLimit + 5; ++i)
        AchievementQueue_Add(1, "s", static_cast<uint32_t>(i));
    // The queue holds one more than the constant, so four of the requests are refused.
    EXPECT_EQ(AchievementQueue_Snapshot().size(), static_cast<size_t>(kAchievementQueueLimit + 1));
}

TEST(PlatformStep, APauseEventHoldsForOneFrameStep)
{
    // Two steps let a pause left by an earlier test take effect and lift again before the event is
    // registered.
    Platform_FrameStep();
    Platform_FrameStep();
    ASSERT_FALSE(Platform_IsPaused());
    Platform_RegisterPauseEvent();
    Platform_FrameStep();
    EXPECT_TRUE(Platform_IsPaused());
    Platform_FrameStep();
    EXPECT_FALSE(Platform_IsPaused());
}
