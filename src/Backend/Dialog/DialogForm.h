#pragma once
// The forms of the dialogs this system draws itself: a line of text under a prompt, a user name
// and a password, and a file chooser (a list of the folder's entries under a name to type). A
// form knows its layout, takes keys, typed text and clicks, and draws itself into a pixel image
// with the engine's 5 x 7 face (handed over with Dialog_SetGlyphs); the window that shows it is
// DialogWindow's. Nothing here touches SDL, so tests drive forms directly.
//
// Keys: Enter confirms (in a file list it opens the chosen folder), Escape cancels, Tab moves to
// the next field, Backspace deletes a character, Up and Down choose in the list, F2 switches the
// file type of a file chooser.

#include <cstdint>
#include <string>
#include <vector>

// Five columns of seven bits (bit 0 the top row) for a character, or null for none.
using DialogGlyphColumns = const uint8_t* (*)(int ch);
void Dialog_SetGlyphs(DialogGlyphColumns columns);

enum class DialogFormKey
{
    Enter,
    Escape,
    Tab,
    Backspace,
    Up,
    Down,
    SwitchType,
};

enum class DialogFormState
{
    Open,
    Confirmed,
    Cancelled,
};

class CDialogForm
{
public:
    // A text entry: `fields` 1 (one line under the prompt) or 2 (user name and a hidden password).
    static CDialogForm TextEntry(const std::string& title, const std::string& prompt, const std::string& text);
    static CDialogForm Login(const std::string& title, const std::string& user, const std::string& password);
    // A file chooser: the filter is "description|pattern|description|pattern..." (patterns may be
    // several, separated by ';'); the folder (the current one when empty) is listed. A save form
    // asks before it replaces a file; an open form takes only a file that exists.
    static CDialogForm FileChooser(bool save, const std::string& title, const std::string& filter,
                                   const std::string& name, const std::string& folder);

    void Key(DialogFormKey key);
    void Type(const std::string& utf8);
    // A click at window pixels; `twice` for a double click.
    void Click(int x, int y, bool twice);

    DialogFormState State() const { return m_state; }
    // The answers: fields in order (the chosen path for file choosers).
    const std::string& Answer(int field) const;
    std::string ChosenPath() const { return m_chosen; }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Title() const { return m_title; }
    // Draws the form into width x height ARGB pixels.
    void Draw(std::vector<uint32_t>* pixels) const;

    // File chooser state (tests).
    const std::string& Folder() const { return m_folder; }
    const std::vector<std::string>& Entries() const { return m_entries; }
    const std::string& Notice() const { return m_notice; }

private:
    struct Field
    {
        std::string label, text;
        bool hidden = false;
    };
    struct Rect
    {
        int x, y, w, h;
        bool Holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    };
    void Layout();
    void Confirm();
    void ListEntries();
    void Choose(int entry);
    void OpenEntry(int entry);
    int FocusCount() const;
    bool ListFocused() const;
    std::vector<std::string> Patterns() const;

    std::string m_title;
    std::vector<std::string> m_prompt; // lines
    std::vector<Field> m_fields;
    int m_focus = 0;
    DialogFormState m_state = DialogFormState::Open;
    int m_width = 0, m_height = 0;
    std::vector<Rect> m_fieldRects;
    Rect m_ok{}, m_cancel{}, m_list{};

    // File choosers.
    bool m_file = false, m_save = false;
    std::vector<std::pair<std::string, std::string>> m_types; // description, patterns
    int m_type = 0;
    std::string m_folder;
    std::vector<std::string> m_entries; // folders end in '/'
    int m_selected = -1, m_scroll = 0;
    std::string m_chosen, m_notice, m_pendingReplace;
};
