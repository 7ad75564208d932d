// Ini text two ways: the input's bytes as they are, zero bytes included, as a file in the save
// area through ini_open; and as a text through ini_open_from_string (a script's text, so it ends
// at the first zero byte). Each is followed by the reads, a write and ini_close, which writes
// the text out again (ini_open's file back to the save area). The text is then read as a
// document of its own by every key it holds, as the runner reads "options.ini".
#include "FuzzHarness.h"

#include "Base/IniFile.h"
#include "Runner/Runner_Form.h"

using namespace fuzz;

namespace {

// The document's own readers over what it holds: every key of its first sections as text and as
// a number, missing keys with their defaults, and extension_get_string (which reads the game's
// "options.ini" document, this one for the call).
void ReadDocument(const std::string& text)
{
    IniFile document;
    document.OpenFromString(text.c_str());
    int sections = 0;
    for (const IniSection* section = document.GetSections(); section != nullptr && sections < 8;
         section = section->next, ++sections) {
        int entries = 0;
        for (const IniEntry* entry = section->entries; entry != nullptr && entries < 16;
             entry = entry->next, ++entries) {
            (void)document.ReadString(section->name, entry->key, "none");
            (void)document.ReadInt(section->name, entry->key, -1);
        }
        (void)document.ReadInt(section->name, "missing", 7);
    }
    (void)document.ReadInt("Windows", "SleepMargin", 1);
    (void)document.ReadString("", "", nullptr);
    IniFile* const kept = g_DataFile.optionsIni;
    g_DataFile.optionsIni = &document;
    if (const IniSection* first = document.GetSections())
        CallVoid("extension_get_string", {Text(first->name != nullptr ? first->name : ""),
                                          Text(first->entries != nullptr ? first->entries->key : "")});
    CallVoid("extension_get_string", {Text("player"), Text("name")});
    g_DataFile.optionsIni = kept;
}

void ReadWriteClose()
{
    CallVoid("ini_section_exists", {Text("player")});
    CallVoid("ini_key_exists", {Text("player"), Text("name")});
    CallVoid("ini_read_string", {Text("player"), Text("name"), Text("none")});
    CallVoid("ini_read_real", {Text("player"), Text("score"), Real(0)});
    CallVoid("ini_write_real", {Text("player"), Text("lives"), Real(3)});
    CallVoid("ini_key_delete", {Text("options"), Text("volume")});
    CallVoid("ini_section_delete", {Text("")});
    CallVoid("ini_close");
}

int Run(const uint8_t* data, size_t size)
{
    SaveFile("fuzz.ini", data, size);
    CallVoid("ini_open", {Text("fuzz.ini")});
    ReadWriteClose();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string script(text.substr(0, text.find('\0')));
    CallVoid("ini_open_from_string", {Text(script)});
    ReadWriteClose();
    ReadDocument(script);
    return 0;
}

void Seeds()
{
    CallVoid("ini_open_from_string", {Text("")});
    CallVoid("ini_write_string", {Text("player"), Text("name"), Text("Ada \"the\" quick")});
    CallVoid("ini_write_real", {Text("player"), Text("score"), Real(1234.5)});
    CallVoid("ini_write_real", {Text("options"), Text("volume"), Real(0.75)});
    Seed(CallText("ini_close"));
    Seed("; comment\n[player]\nname = \"Bo\"\nscore=12\n\n[options]\r\nvolume=1e3\r\n# other\nkey\n[]\n=x\n");
    Seed(std::string("[player]\nname=a\0b\nscore=1\n[options]\nvolume=2\n", 45));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"ini", true, Run, Seeds};
