#pragma once
// A throw-away file system for tests of the file areas: a fresh folder under the temp folder
// holding the current directory ("work/"), the game's folder ("game/", with the data file
// "game/data.win") and the root of the save areas ("saves/"). The process's current directory
// is moved into "work/" for the test and moved back afterwards; the engine's area settings,
// sandbox flag, whitelists and parent folder are reset on both ends.

#include <string>
#include <string_view>

class TestFileAreas
{
public:
    TestFileAreas();
    ~TestFileAreas();
    TestFileAreas(const TestFileAreas&) = delete;
    TestFileAreas& operator=(const TestFileAreas&) = delete;

    // Folders without a final '/'.
    const std::string& Root() const { return m_root; }
    std::string Work() const { return m_root + "/work"; }
    std::string Game() const { return m_root + "/game"; }
    std::string Saves() const { return m_root + "/saves"; }
    // The save area the engine uses (with its final '/').
    std::string SaveArea() const { return m_root + "/saves/Test Game/"; }

    // Writes a file (making its folders) under the root; `relative` has no leading '/'.
    void Write(std::string_view relative, std::string_view bytes) const;
    // The file's bytes, or "<missing>".
    std::string Read(std::string_view relative) const;
    bool Exists(std::string_view relative) const;

private:
    std::string m_root;
    std::string m_previousDirectory;
};
