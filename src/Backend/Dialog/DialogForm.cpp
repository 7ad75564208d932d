/*
 * Holds the state of a text, login or file dialog and paints it into a pixel buffer, without
 * touching a window itself. The factory functions fill in the fields, list the folder for a file
 * chooser, and finish with Layout, whose rectangles both Click and Draw rely on. Key, Type and
 * Click then change the state, and accepting an answer goes through Confirm, which may open a
 * folder, show a notice or ask about replacing a file before it ends the dialog. Once the state is
 * no longer Open, further input is ignored. The glyph source is shared by all forms and should be
 * set before drawing.
 */
#include "Backend/Dialog/DialogForm.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// While this is null, every character except a space is drawn as a box.
DialogGlyphColumns s_glyphs = nullptr;

// Layout in window pixels: glyphs are drawn twice their size.
constexpr int kScale = 2;
constexpr int kAdvance = 6 * kScale;
constexpr int kLine = 9 * kScale;
constexpr int kMargin = 12;
constexpr int kWidth = 520;
constexpr int kBoxHeight = kLine + 8;
constexpr int kListRows = 8;
constexpr int kButtonWidth = 96, kButtonHeight = kBoxHeight;
// Each field holds at most this many bytes.
constexpr size_t kFieldBytes = 8193;

constexpr uint32_t kBackground = 0xFFE4E4E4u, kInk = 0xFF000000u, kBoxFill = 0xFFFFFFFFu, kBorder = 0xFF707070u,
                   kFocus = 0xFF2060C0u, kChosenFill = 0xFF2060C0u, kChosenInk = 0xFFFFFFFFu, kNoticeInk = 0xFFA01010u;

// Splits after every line feed, and wraps long lines at the width.
std::vector<std::string> WrapLines(const std::string& text, int columns)
{
    // An empty text still gives one empty line, and a text ending in a line feed gives a last
    // empty one, because the loop also runs when start equals the size.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (static_cast<int>(line.size()) > columns) {
            // Looks backwards for a space to break at. With 5 columns "abc defgh" breaks at index
            // 3 into "abc" and "defgh", and the space is dropped. A word with no usable space
            // before the limit is cut at the limit, so each pass shortens the line and the loop
            // ends.
            size_t cut = line.rfind(' ', static_cast<size_t>(columns));
            if (cut == std::string::npos || cut == 0)
                cut = static_cast<size_t>(columns);
            lines.push_back(line.substr(0, cut));
            line = line.substr(cut == static_cast<size_t>(columns) ? cut : cut + 1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The byte length of the last UTF-8 character of a text.
size_t LastCharacterBytes(const std::string& text)
{
    size_t n = text.size();
    if (n == 0)
        return 0;
    // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte. For "aé", which is
    // three bytes, it stops at index 1 and returns 2.
    size_t at = n - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return n - at;
}

// Clips the rectangle to the buffer on all sides, so callers may pass one that is partly or wholly
// outside it.
void Fill(std::vector<uint32_t>* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour)
{
    for (int py = std::max(0, y); py < std::min(height, y + h); ++py)
        for (int px = std::max(0, x); px < std::min(width, x + w); ++px)
            (*pixels)[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)] = colour;
}

// Draws text from (x, y), at most `columns` characters; characters without a glyph draw a box.
void DrawText(std::vector<uint32_t>* pixels, int width, int height, int x, int y, const std::string& text, int columns,
              uint32_t colour)
{
    static constexpr uint8_t kBox[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};
    int column = 0;
    for (size_t i = 0; i < text.size() && column < columns; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue; // the rest of a multi-byte character
        // The glyph source is asked only about ASCII. The lead byte of a longer character gets the
        // box, and its continuation bytes were skipped above, so each character takes one cell.
        const uint8_t* glyph = c < 0x80 && s_glyphs != nullptr ? s_glyphs(c) : nullptr;
        if (glyph == nullptr && c != ' ')
            glyph = kBox;
        const int gx = x + column * kAdvance;
        // A glyph is five column bytes, with bit 0 as the top row; each set bit becomes a square
        // of kScale pixels. A space without a glyph paints nothing but still advances.
        for (int col = 0; glyph != nullptr && col < 5; ++col)
            for (int row = 0; row < 7; ++row)
                if ((glyph[col] >> row) & 1)
                    Fill(pixels, width, height, gx + col * kScale, y + row * kScale, kScale, kScale, colour);
        ++column;
    }
}

bool IsFolder(const std::string& path)
{
    // The error_code overload makes a missing or unreadable path count as "no" where the other
    // overload would throw. IsFile does the same.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string Join(const std::string& folder, const std::string& name)
{
    // An absolute name replaces the folder, so the player can type a full path into the name
    // field.
    if (!name.empty() && name[0] == '/')
        return name;
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string Normal(const std::string& path)
{
    std::error_code error;
    // Resolves "..", links and relative parts, and accepts a path whose end does not exist yet, as
    // a new save file needs. If the file system reports an error, the path is tidied as text
    // alone.
    fs::path normal = fs::weakly_canonical(fs::path(path), error);
    if (error)
        normal = fs::path(path).lexically_normal();
    std::string text = normal.string();
    // Drops the trailing slash but keeps the root as "/", which ListEntries compares against.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void Dialog_SetGlyphs(DialogGlyphColumns columns) { s_glyphs = columns; }

CDialogForm CDialogForm::TextEntry(const std::string& title, const std::string& prompt, const std::string& text)
{
    CDialogForm form;
    form.m_title = title;
    // The usable width is 520 - 24 = 496 pixels, which at 12 per character gives 41 columns.
    form.m_prompt = WrapLines(prompt, (kWidth - 2 * kMargin) / kAdvance);
    form.m_fields.push_back(Field{"", text.substr(0, std::min(text.size(), kFieldBytes)), false});
    form.Layout();
    return form;
}

CDialogForm CDialogForm::Login(const std::string& title, const std::string& user, const std::string& password)
{
    CDialogForm form;
    form.m_title = title;
    form.m_fields.push_back(Field{"Username", user.substr(0, std::min(user.size(), kFieldBytes)), false});
    form.m_fields.push_back(Field{"Password", password.substr(0, std::min(password.size(), kFieldBytes)), true});
    form.Layout();
    return form;
}

CDialogForm CDialogForm::FileChooser(bool save, const std::string& title, const std::string& filter,
                                     const std::string& name, const std::string& folder)
{
    CDialogForm form;
    form.m_file = true;
    form.m_save = save;
    form.m_title = title.empty() ? (save ? "Save As" : "Open") : title;
    size_t start = 0;
    std::vector<std::string> parts;
    // Cuts the filter at every bar: "Images|*.png|All|*" gives four parts and so two types. An
    // empty filter gives no parts at all.
    while (start <= filter.size() && !filter.empty()) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // Stops before an unpaired last part, so a description without a pattern is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        form.m_types.emplace_back(parts[i], parts[i + 1]);
    // m_types must never be empty: Patterns and Draw index it without a check, and SwitchType
    // takes a remainder by its size.
    if (form.m_types.empty())
        form.m_types.emplace_back("All files", "*");
    std::error_code error;
    const std::string current = fs::current_path(error).string();
    // A starting folder that does not exist is replaced by the current one.
    form.m_folder = Normal(!folder.empty() && IsFolder(folder) ? folder : current);
    form.m_fields.push_back(Field{"Name", name, false});
    // Needs the types and the folder set above, since it filters the folder by the current type.
    form.ListEntries();
    form.Layout();
    return form;
}

// An index outside the fields gives a shared empty string. A valid one refers into the form, so it
// must be copied before the form is destroyed.
const std::string& CDialogForm::Answer(int field) const
{
    static const std::string kNone;
    return field >= 0 && field < static_cast<int>(m_fields.size()) ? m_fields[static_cast<size_t>(field)].text : kNone;
}

// Focus numbers run over the fields first, and the file list takes the number after the last
// field. A chooser therefore has 0 for the name and 1 for the list.
int CDialogForm::FocusCount() const { return static_cast<int>(m_fields.size()) + (m_file ? 1 : 0); }
bool CDialogForm::ListFocused() const { return m_file && m_focus == static_cast<int>(m_fields.size()); }

// Stacks the parts from top to bottom and derives the height from them. A text entry with one
// prompt line puts its field at y 30 and its buttons at 68, for a height of 68 + 26 + 12 = 106.
// Draw repeats the same steps for the texts above the fields, so a change in spacing here must be
// made there too.
void CDialogForm::Layout()
{
    int y = kMargin;
    if (m_file)
        y += kLine * 2; // the folder and the file type
    y += static_cast<int>(m_prompt.size()) * kLine;
    m_fieldRects.clear();
    for (const Field& field : m_fields) {
        // The label gets its own line above the box; Draw finds it again by going up one line from
        // the rectangle.
        if (!field.label.empty())
            y += kLine;
        m_fieldRects.push_back(Rect{kMargin, y, kWidth - 2 * kMargin, kBoxHeight});
        y += kBoxHeight + 6;
    }
    if (m_file) {
        m_list = Rect{kMargin, y, kWidth - 2 * kMargin, kListRows * kLine + 8};
        y += m_list.h + 6;
        y += kLine; // the notice
    }
    y += 6;
    m_ok = Rect{kWidth - kMargin - 2 * kButtonWidth - 8, y, kButtonWidth, kButtonHeight};
    m_cancel = Rect{kWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight};
    m_width = kWidth;
    m_height = y + kButtonHeight + kMargin;
}

// Turns the pattern half of the current type into a list: "*.png; *.jpg" gives two patterns with
// the blanks trimmed. The result always has at least one entry.
std::vector<std::string> CDialogForm::Patterns() const
{
    std::vector<std::string> patterns;
    const std::string& list = m_types[static_cast<size_t>(m_type)].second;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string pattern = list.substr(start, end - start);
        pattern.erase(0, pattern.find_first_not_of(' '));
        pattern.erase(pattern.find_last_not_of(' ') + 1);
        // To fnmatch "*.*" demands a dot in the name, which would hide files without an extension.
        if (pattern == "*.*")
            pattern = "*";
        if (!pattern.empty())
            patterns.push_back(pattern);
        start = end + 1;
    }
    if (patterns.empty())
        patterns.push_back("*");
    return patterns;
}

// Resets the selection and the scroll position first, because old indexes mean nothing in the new
// list.
void CDialogForm::ListEntries()
{
    m_entries.clear();
    m_selected = -1;
    m_scroll = 0;
    std::vector<std::string> folders, files;
    const std::vector<std::string> patterns = Patterns();
    std::error_code error;
    // Uses the non-throwing iterator calls, so a folder that cannot be read simply gives a shorter
    // list, and the player can still leave it through "../".
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code kind;
        if (it->is_directory(kind)) {
            // The trailing slash is what marks an entry as a folder in Choose, OpenEntry and
            // Confirm. Folders skip the patterns, so the player can always walk through them.
            folders.push_back(name + "/");
        } else if (std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& p) { return fnmatch(p.c_str(), name.c_str(), 0) == 0; })) {
            files.push_back(name);
        }
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    // Goes first, ahead of the sorted folders and files, and is left out at the root, which has no
    // parent.
    if (m_folder != "/")
        m_entries.push_back("../");
    m_entries.insert(m_entries.end(), folders.begin(), folders.end());
    m_entries.insert(m_entries.end(), files.begin(), files.end());
}

void CDialogForm::Choose(int entry)
{
    if (entry < 0 || entry >= static_cast<int>(m_entries.size()))
        return;
    m_selected = entry;
    // Scrolls just far enough to show the entry. With 8 rows and scroll 0, choosing entry 9 sets
    // the scroll to 2, so entries 2 to 9 are visible.
    if (m_selected < m_scroll)
        m_scroll = m_selected;
    if (m_selected >= m_scroll + kListRows)
        m_scroll = m_selected - kListRows + 1;
    const std::string& name = m_entries[static_cast<size_t>(entry)];
    // Only a file is copied to the name field; passing over a folder keeps what the player typed.
    // Entries are never empty, so back() is valid.
    if (name.back() != '/')
        m_fields[0].text = name;
}

// The caller must pass a valid index. A folder becomes the listed one; a file goes through
// Confirm, so double-clicking an existing file while saving still asks before replacing it.
void CDialogForm::OpenEntry(int entry)
{
    const std::string& name = m_entries[static_cast<size_t>(entry)];
    if (name.back() == '/') {
        // The new path is complete before ListEntries clears the entries, which `name` refers
        // into. For "../" in "/a/b" the result is "/a".
        m_folder = Normal(Join(m_folder, name));
        m_notice.clear();
        ListEntries();
        return;
    }
    m_fields[0].text = name;
    Confirm();
}

void CDialogForm::Confirm()
{
    if (!m_file) {
        m_state = DialogFormState::Confirmed;
        return;
    }
    // Must come first: the question about this path has been asked already, and running the checks
    // again would only ask it again.
    if (!m_pendingReplace.empty()) {
        m_chosen = m_pendingReplace;
        m_state = DialogFormState::Confirmed;
        return;
    }
    // With the list focused, Enter on a folder enters it, whatever is in the name field.
    if (ListFocused() && m_selected >= 0 && m_entries[static_cast<size_t>(m_selected)].back() == '/') {
        OpenEntry(m_selected);
        return;
    }
    const std::string& name = m_fields[0].text;
    if (name.empty()) {
        m_notice = "Type or choose a file name.";
        return;
    }
    const std::string path = Join(m_folder, name);
    // A typed folder name moves the list there and does not count as an answer. The path was built
    // earlier, so clearing the name does not affect it.
    if (IsFolder(path)) {
        m_folder = Normal(path);
        m_fields[0].text.clear();
        m_notice.clear();
        ListEntries();
        return;
    }
    if (!m_save) {
        if (!IsFile(path)) {
            m_notice = "No such file: " + name;
            return;
        }
    } else {
        const size_t slash = path.rfind('/');
        // For a file directly in the root, such as "/save.dat", the slash is at index 0 and the
        // parent must be "/", as the text before it is empty.
        const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (!IsFolder(parent)) {
            m_notice = "No such folder: " + parent;
            return;
        }
        if (IsFile(path)) {
            // The state stays Open. The next Confirm accepts this stored path, while any key other
            // than Enter drops it.
            m_pendingReplace = Normal(path);
            m_notice = NameOf(path) + " exists. Enter replaces it, Escape keeps it.";
            return;
        }
    }
    m_chosen = Normal(path);
    m_state = DialogFormState::Confirmed;
}

void CDialogForm::Key(DialogFormKey key)
{
    if (m_state != DialogFormState::Open)
        return;
    // The key is used up by the question: Escape here returns to the form without cancelling it,
    // and Tab does not move the focus.
    if (!m_pendingReplace.empty() && key != DialogFormKey::Enter) {
        // Any other key keeps the file.
        m_pendingReplace.clear();
        m_notice.clear();
        return;
    }
    switch (key) {
    case DialogFormKey::Enter: Confirm(); break;
    case DialogFormKey::Escape: m_state = DialogFormState::Cancelled; break;
    // Wraps round after the last stop; with a single text field the focus stays where it is.
    case DialogFormKey::Tab: m_focus = (m_focus + 1) % FocusCount(); break;
    case DialogFormKey::Backspace:
        if (m_focus < static_cast<int>(m_fields.size())) {
            std::string& text = m_fields[static_cast<size_t>(m_focus)].text;
            // Removes a whole character, so no partial UTF-8 sequence is left behind. An empty
            // text gives a length of 0 and stays empty.
            text.resize(text.size() - LastCharacterBytes(text));
        }
        break;
    case DialogFormKey::Up:
        // With nothing selected (-1), Up and Down both choose the first entry. At either end of
        // the list the selection stays put, and Choose ignores -1 if the list is empty.
        if (m_file)
            Choose(m_selected <= 0 ? 0 : m_selected - 1);
        break;
    case DialogFormKey::Down:
        if (m_file)
            Choose(m_selected + 1 < static_cast<int>(m_entries.size()) ? m_selected + 1 : m_selected);
        break;
    case DialogFormKey::SwitchType:
        if (m_file) {
            m_type = (m_type + 1) % static_cast<int>(m_types.size());
            // A new type means new patterns, so the folder has to be read again.
            ListEntries();
        }
        break;
    }
}

void CDialogForm::Type(const std::string& utf8)
{
    // Typing while the file list has the focus is ignored, since its focus number has no field
    // behind it.
    if (m_state != DialogFormState::Open || m_focus >= static_cast<int>(m_fields.size()))
        return;
    std::string& text = m_fields[static_cast<size_t>(m_focus)].text;
    for (char c : utf8) {
        // Drops control characters such as line feeds and stops at the size limit. Without the
        // unsigned cast, UTF-8 bytes of 0x80 and above would be negative where char is signed, and
        // would be dropped too.
        if (static_cast<unsigned char>(c) < 0x20 || text.size() >= kFieldBytes)
            continue;
        text.push_back(c);
    }
}

void CDialogForm::Click(int x, int y, bool twice)
{
    if (m_state != DialogFormState::Open)
        return;
    if (m_ok.Holds(x, y)) {
        Confirm();
        return;
    }
    if (m_cancel.Holds(x, y)) {
        m_state = DialogFormState::Cancelled;
        return;
    }
    for (size_t i = 0; i < m_fieldRects.size(); ++i) {
        if (m_fieldRects[i].Holds(x, y))
            m_focus = static_cast<int>(i);
    }
    if (m_file && m_list.Holds(x, y)) {
        m_focus = static_cast<int>(m_fields.size());
        // The 4 is the padding above the first row. A click 40 pixels below that row's top, with
        // the list scrolled by 2, gives 40 / 18 + 2 = entry 4.
        const int row = (y - m_list.y - 4) / kLine + m_scroll;
        if (row >= 0 && row < static_cast<int>(m_entries.size())) {
            Choose(row);
            // Choose runs first, so the entry is already selected when a double click opens it.
            if (twice)
                OpenEntry(row);
        }
    }
}

void CDialogForm::Draw(std::vector<uint32_t>* pixels) const
{
    const int w = m_width, h = m_height;
    // Sizes the buffer to the form and clears it, so nothing from an earlier frame remains.
    pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), kBackground);
    const int columns = (w - 2 * kMargin) / kAdvance;
    int y = kMargin;
    if (m_file) {
        DrawText(pixels, w, h, kMargin, y, "Folder: " + m_folder, columns, kInk);
        y += kLine;
        const auto& type = m_types[static_cast<size_t>(m_type)];
        DrawText(pixels, w, h, kMargin, y, "Type (F2): " + type.first + " (" + type.second + ")", columns, kInk);
        y += kLine;
    }
    for (const std::string& line : m_prompt) {
        DrawText(pixels, w, h, kMargin, y, line, columns, kInk);
        y += kLine;
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field& field = m_fields[i];
        const Rect& r = m_fieldRects[i];
        if (!field.label.empty())
            DrawText(pixels, w, h, r.x, r.y - kLine, field.label, columns, kInk);
        // A frame is two fills, the border colour first and the inside 2 pixels smaller on every
        // side; the order matters because the second covers the first.
        Fill(pixels, w, h, r.x, r.y, r.w, r.h, static_cast<int>(i) == m_focus ? kFocus : kBorder);
        Fill(pixels, w, h, r.x + 2, r.y + 2, r.w - 4, r.h - 4, kBoxFill);
        const int fit = (r.w - 12) / kAdvance;
        std::string shown = field.hidden ? std::string(field.text.size(), '*') : field.text;
        // A box fits (496 - 12) / 12 = 40 characters, so at most the last 39 bytes are kept and
        // one cell is left for the caret. If the cut falls inside a character, DrawText skips the
        // leftover continuation bytes.
        if (static_cast<int>(shown.size()) > fit - 1) // the end of the text and the caret stay in view
            shown = shown.substr(shown.size() - static_cast<size_t>(fit - 1));
        if (static_cast<int>(i) == m_focus)
            shown += "_";
        DrawText(pixels, w, h, r.x + 6, r.y + 4, shown, fit, kInk);
    }
    if (m_file) {
        const Rect& r = m_list;
        Fill(pixels, w, h, r.x, r.y, r.w, r.h, ListFocused() ? kFocus : kBorder);
        Fill(pixels, w, h, r.x + 2, r.y + 2, r.w - 4, r.h - 4, kBoxFill);
        for (int row = 0; row < kListRows; ++row) {
            const int entry = m_scroll + row;
            if (entry >= static_cast<int>(m_entries.size()))
                break;
            const int ry = r.y + 4 + row * kLine;
            const bool chosen = entry == m_selected;
            // The highlight has to be painted before the text, which would otherwise be covered.
            if (chosen)
                Fill(pixels, w, h, r.x + 2, ry, r.w - 4, kLine, kChosenFill);
            DrawText(pixels, w, h, r.x + 6, ry + 2, m_entries[static_cast<size_t>(entry)], (r.w - 12) / kAdvance,
                     chosen ? kChosenInk : kInk);
        }
        // Uses the line that Layout keeps free between the list and the buttons.
        DrawText(pixels, w, h, kMargin, r.y + r.h + 6, m_notice, columns, kNoticeInk);
    }
    for (const auto& [rect, label] : {std::pair{m_ok, "OK"}, std::pair{m_cancel, "Cancel"}}) {
        Fill(pixels, w, h, rect.x, rect.y, rect.w, rect.h, kBorder);
        Fill(pixels, w, h, rect.x + 2, rect.y + 2, rect.w - 4, rect.h - 4, kBoxFill);
        const int length = static_cast<int>(std::string(label).size());
        // Centres the label: "OK" is 24 pixels wide in a 96-pixel button, so it starts 36 pixels
        // in, and "Cancel" at 72 wide starts 12 in.
        DrawText(pixels, w, h, rect.x + (rect.w - length * kAdvance) / 2, rect.y + 4, label, length, kInk);
    }
}
