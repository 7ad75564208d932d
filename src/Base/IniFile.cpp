/*
 * Turns ini text into linked lists of sections and entries, and the lists back into text that the
 * same reader accepts. Parse walks the raw text with one shared cursor, m_position, which the skip
 * and read helpers move forward; the lists hold copies, so the text is freed afterwards. Changes
 * edit the lists in place and raise m_dirty. Only Serialise writes the file, so changes not
 * serialised are lost on destruction. Reading and writing rules mirror each other and have to
 * change together.
 */
#include "Base/IniFile.h"

#include <climits>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_ScriptFile.h"

namespace {

constexpr char kSystemCommandSection[] = "SYSTEM_COMMAND";
constexpr char kFlushKey[] = "INI_FILE_FLUSH";
constexpr char kFlushValue[] = "NOW";

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpaceOrComment(char c) { return IsBlank(c) || IsLineBreak(c) || c == '#' || c == ';'; }

char* CopyText(const char* text, size_t length) { return String_DuplicateN(text, length); }
char* CopyText(const char* text) { return String_Duplicate(text); }

void FreeEntry(IniEntry* entry)
{
    MM_FREE(entry->key);
    MM_FREE(entry->value);
    MM_FREE(entry);
}

void FreeSection(IniSection* section)
{
    for (IniEntry* entry = section->entries; entry != nullptr;) {
        IniEntry* next = entry->next;
        FreeEntry(entry);
        entry = next;
    }
    MM_FREE(section->name);
    MM_FREE(section);
}

// How a value is written so that the reader gives back exactly the same text.
enum class ValueForm
{
    DoubleQuoted,
    SingleQuoted,
    Bare,
    Unwritable
};

// Tries the quoted forms first, because they keep blanks and comment characters. For example it's
// goes between double quotes, say "hi" between single quotes, a"b'c is written bare, and a"b'c;d
// has no form, as an unquoted value ends at the semicolon. An empty value is quoted, since the
// reader drops an entry with nothing after the equals sign.
ValueForm FormOf(const char* value)
{
    if (std::strpbrk(value, "\r\n") != nullptr)
        return ValueForm::Unwritable;
    if (std::strchr(value, '"') == nullptr)
        return ValueForm::DoubleQuoted;
    if (std::strchr(value, '\'') == nullptr)
        return ValueForm::SingleQuoted;
    // Both quotes: only the unquoted form is left. It ends at a comment, loses leading and
    // trailing blanks and must not start with a quote.
    const size_t length = std::strlen(value);
    if (length == 0 || IsSpaceOrComment(value[0]) || value[0] == '"' || value[0] == '\'' ||
        IsBlank(value[length - 1]) || std::strpbrk(value, "#;") != nullptr)
        return ValueForm::Unwritable;
    return ValueForm::Bare;
}

// A section name is read up to the first "]" on its line.
bool IsWritableSectionName(const char* name) { return std::strpbrk(name, "]\r\n") == nullptr; }

// A key is read from the first character that is not space or a comment up to the "=", with the
// blanks before the "=" dropped; a line that starts with "[" is a section header.
bool IsWritableKey(const char* key)
{
    if (std::strpbrk(key, "=\r\n") != nullptr)
        return false;
    const size_t length = std::strlen(key);
    if (length == 0)
        return true;
    return !IsSpaceOrComment(key[0]) && key[0] != '[' && !IsBlank(key[length - 1]);
}

bool Refuse(const char* what, const char* section, const char* key)
{
    g_DebugConsole->Output("IniFile: %s cannot be written back faithfully; [%s] %s not stored\n", what, section, key);
    return false;
}

} // namespace

IniFile::IniFile() { Clear(); }

IniFile::IniFile(const char* fileName, bool load)
{
    (void)load;
    // The fields have no initialisers, so they are set before Parse tests m_rawText; a null there
    // is what makes Parse load the named file.
    Clear();
    if (fileName != nullptr)
        m_fileName = CopyText(fileName);
    Parse();
}

IniFile::~IniFile()
{
    FreeContents();
    MM_FREE(m_fileName);
}

void IniFile::Clear()
{
    m_fileName = nullptr;
    m_size = 0;
    m_sections = nullptr;
    m_position = 0;
    m_rawText = nullptr;
    m_lineCount = 0;
    m_dirty = false;
}

void IniFile::FreeContents()
{
    for (IniSection* section = m_sections; section != nullptr;) {
        IniSection* next = section->next;
        FreeSection(section);
        section = next;
    }
    m_sections = nullptr;
    MM_FREE(m_rawText);
    m_rawText = nullptr;
    m_size = 0;
    m_position = 0;
}

bool IniFile::OpenFromString(const char* text)
{
    // The old contents go before the text is read, so text must not point into this document, for
    // example at a value from ReadString.
    FreeContents();
    MM_FREE(m_fileName);
    m_fileName = nullptr;
    m_dirty = false;
    if (text == nullptr)
        return false;
    m_size = std::strlen(text);
    m_rawText = CopyText(text, m_size);
    if (m_rawText == nullptr)
        m_size = 0;
    return Parse();
}

// Leaves the cursor at the next content character or at the end, and returns how many line breaks
// it crossed; ReadEntry uses that count to tell whether a value is on the key's own line. CR LF
// counts as one break.
int IniFile::SkipSpaceAndComments()
{
    int breaks = 0;
    while (m_position < m_size) {
        const char c = m_rawText[m_position];
        if (c == '#' || c == ';') {
            while (m_position < m_size && !IsLineBreak(m_rawText[m_position]))
                ++m_position;
        } else if (c == '\r') {
            ++m_position;
            if (m_position < m_size && m_rawText[m_position] == '\n')
                ++m_position;
            ++breaks;
        } else if (c == '\n') {
            ++m_position;
            ++breaks;
        } else if (IsBlank(c)) {
            ++m_position;
        } else {
            break;
        }
    }
    m_lineCount += breaks;
    return breaks;
}

IniSection* IniFile::ReadSection()
{
    // At a "[": the name runs up to the "]" on the same line.
    const size_t start = m_position + 1;
    size_t end = start;
    while (end < m_size && m_rawText[end] != ']' && !IsLineBreak(m_rawText[end]))
        ++end;
    if (end >= m_size || m_rawText[end] != ']') {
        m_position = end;
        return nullptr;
    }
    // Reading goes on right after the bracket, so in [a] x=1 the entry x is taken from the
    // header's own line into section a.
    m_position = end + 1;
    auto* section = static_cast<IniSection*>(MM_ALLOC(sizeof(IniSection), true));
    if (section == nullptr)
        return nullptr;
    section->name = CopyText(m_rawText + start, end - start);
    if (section->name == nullptr) {
        MM_FREE(section);
        return nullptr;
    }
    return section;
}

// Splits one line at its first equals sign. For example name = "a;b" tail gives name and a;b, n =
// 5 ; note gives n and 5, and a=b=c gives a and b=c. Null means that no entry was made, be it for
// lack of a value or of memory; Parse goes on in either case.
IniEntry* IniFile::ReadEntry()
{
    // At the first character of a line's content; the line is consumed whatever it holds.
    const size_t start = m_position;
    size_t lineEnd = start;
    while (lineEnd < m_size && !IsLineBreak(m_rawText[lineEnd]))
        ++lineEnd;
    const char* equals = static_cast<const char*>(std::memchr(m_rawText + start, '=', lineEnd - start));
    if (equals == nullptr) {
        m_position = lineEnd;
        return nullptr;
    }
    const size_t keyStop = static_cast<size_t>(equals - m_rawText);
    size_t keyEnd = keyStop;
    while (keyEnd > start && IsBlank(m_rawText[keyEnd - 1]))
        --keyEnd;

    m_position = keyStop + 1;
    // An empty value (the rest of the line is space or a comment) drops the entry; the next line
    // is left for the next read.
    if (SkipSpaceAndComments() != 0 || m_position >= m_size)
        return nullptr;

    size_t valueStart = m_position;
    size_t valueEnd;
    const char first = m_rawText[m_position];
    // A quoted value keeps its blanks and comment characters, and may be empty: k="" stores an
    // empty text, while k= alone stores nothing. If the closing quote is missing, the value runs
    // to the end of the line.
    if (first == '"' || first == '\'') {
        valueStart = m_position + 1;
        valueEnd = valueStart;
        while (valueEnd < m_size && m_rawText[valueEnd] != first && !IsLineBreak(m_rawText[valueEnd]))
            ++valueEnd;
        // Whatever follows the closing quote on this line is skipped.
        m_position = valueEnd;
        while (m_position < m_size && !IsLineBreak(m_rawText[m_position]))
            ++m_position;
    } else {
        valueEnd = valueStart;
        while (valueEnd < m_size && m_rawText[valueEnd] != '#' && m_rawText[valueEnd] != ';' &&
               !IsLineBreak(m_rawText[valueEnd]))
            ++valueEnd;
        m_position = valueEnd;
        while (valueEnd > valueStart && IsBlank(m_rawText[valueEnd - 1]))
            --valueEnd;
    }

    auto* entry = static_cast<IniEntry*>(MM_ALLOC(sizeof(IniEntry), true));
    if (entry == nullptr)
        return nullptr;
    entry->key = CopyText(m_rawText + start, keyEnd - start);
    entry->value = CopyText(m_rawText + valueStart, valueEnd - valueStart);
    if (entry->key == nullptr || entry->value == nullptr) {
        FreeEntry(entry);
        return nullptr;
    }
    return entry;
}

bool IniFile::Parse()
{
    if (m_rawText == nullptr) {
        if (m_fileName == nullptr)
            return false;
        // The loader reports the size of this file alone.
        size_t size = 0;
        m_rawText = ScriptFile_LoadWhole(m_fileName, &size);
        if (m_rawText == nullptr)
            return false;
        m_size = size;
    }
    m_position = 0;
    m_lineCount = 0;
    // Skips a UTF-8 byte order mark. Left in place, it would hide the bracket of a header on the
    // first line, which would then be read as a key line and its entries dropped.
    if (m_size > 2 && static_cast<unsigned char>(m_rawText[0]) == 0xEF &&
        static_cast<unsigned char>(m_rawText[1]) == 0xBB && static_cast<unsigned char>(m_rawText[2]) == 0xBF)
        m_position = 3;

    // Entries belong to the latest good section header; those before the first header, or
    // under a header without "]", are dropped.
    IniSection* current = nullptr;
    // Each pass must consume at least one character or the loop never ends: ReadSection moves past
    // the bracket, ReadEntry past the equals sign or to the line end.
    while (true) {
        SkipSpaceAndComments();
        if (m_position >= m_size)
            break;
        if (m_rawText[m_position] == '[') {
            current = ReadSection();
            if (current != nullptr) {
                // Linking at the head lets the last of several sections with one name win, as
                // FindSection stops at the first match. Keys held just by an earlier one are then
                // not found.
                current->next = m_sections;
                m_sections = current;
            }
            continue;
        }
        IniEntry* entry = ReadEntry();
        if (entry == nullptr)
            continue;
        if (current == nullptr) {
            FreeEntry(entry);
            continue;
        }
        // Repeated keys follow the same rule: after k=1 and k=2, lookups give 2.
        entry->next = current->entries;
        current->entries = entry;
    }

    MM_FREE(m_rawText);
    m_rawText = nullptr;
    m_position = 0;
    return true;
}

IniSection* IniFile::FindSection(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (IniSection* section = m_sections; section != nullptr; section = section->next)
        if (std::strcmp(section->name, name) == 0)
            return section;
    return nullptr;
}

IniEntry* IniFile::FindKey(const char* section, const char* key) const
{
    const IniSection* found = FindSection(section);
    if (found == nullptr || key == nullptr)
        return nullptr;
    for (IniEntry* entry = found->entries; entry != nullptr; entry = entry->next)
        if (std::strcmp(entry->key, key) == 0)
            return entry;
    return nullptr;
}

// The returned text belongs to the entry: writing or deleting that key, or deleting its section,
// frees it, so a caller that keeps it longer must copy it.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    const IniEntry* entry = FindKey(section, key);
    return entry != nullptr ? entry->value : defaultValue;
}

// The default is used for a missing entry only. A value of 12abc gives 12, and abc gives 0.
int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const
{
    const IniEntry* entry = FindKey(section, key);
    if (entry == nullptr)
        return defaultValue;
    // Like a decimal conversion of the leading digits; out-of-range values saturate.
    const char* p = entry->value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        // Capping at 2147483648 after each digit keeps the product within long long however many
        // digits follow. The cap is one above INT_MAX so that a negative number can reach INT_MIN:
        // -9999999999 becomes -2147483648, while 9999999999 is lowered to 2147483647 below.
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        number = INT_MAX;
    return static_cast<int>(number);
}

bool IniFile::WriteString(const char* section, const char* key, const char* value)
{
    if (section != nullptr && std::strcmp(section, kSystemCommandSection) == 0) {
        // A command channel, not data: nothing is stored.
        m_dirty = true;
        // The dirty flag has just been raised, so Serialise writes even an unchanged document that
        // has a file name. Its returned text is not needed and is freed at once.
        if (key != nullptr && value != nullptr && std::strcmp(key, kFlushKey) == 0 &&
            std::strcmp(value, kFlushValue) == 0)
            MM_FREE(Serialise());
        return true;
    }
    if (section == nullptr || key == nullptr)
        return false;
    if (value == nullptr)
        value = "";
    // All three checks come before anything is allocated or linked, so a refused text leaves the
    // document as it was.
    if (!IsWritableSectionName(section))
        return Refuse("section name", section, key);
    if (!IsWritableKey(key))
        return Refuse("key", section, key);
    if (FormOf(value) == ValueForm::Unwritable)
        return Refuse("value", section, key);

    // Copied before the old value is freed, so value may be the very text that ReadString returned
    // for this key.
    char* copy = CopyText(value);
    if (copy == nullptr)
        return false;
    IniSection* found = FindSection(section);
    if (found == nullptr) {
        found = static_cast<IniSection*>(MM_ALLOC(sizeof(IniSection), true));
        if (found == nullptr || (found->name = CopyText(section)) == nullptr) {
            MM_FREE(found);
            MM_FREE(copy);
            return false;
        }
        found->next = m_sections;
        m_sections = found;
    }
    IniEntry* entry = FindKey(section, key);
    if (entry == nullptr) {
        entry = static_cast<IniEntry*>(MM_ALLOC(sizeof(IniEntry), true));
        if (entry == nullptr || (entry->key = CopyText(key)) == nullptr) {
            MM_FREE(entry);
            MM_FREE(copy);
            return false;
        }
        entry->next = found->entries;
        found->entries = entry;
    }
    // For a new entry this relies on MM_ALLOC having cleared the block, which leaves value null;
    // for an existing one it releases the old text.
    MM_FREE(entry->value);
    entry->value = copy;
    m_dirty = true;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* found = FindSection(section);
    if (found == nullptr || key == nullptr)
        return false;
    // link points at the pointer that leads to the entry, so the first entry and later ones are
    // unlinked the same way. Only one match goes: after reading k=1 and k=2, deleting k removes 2,
    // and lookups then give 1.
    for (IniEntry** link = &found->entries; *link != nullptr; link = &(*link)->next) {
        IniEntry* entry = *link;
        if (std::strcmp(entry->key, key) == 0) {
            *link = entry->next;
            FreeEntry(entry);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* section)
{
    if (section == nullptr)
        return false;
    for (IniSection** link = &m_sections; *link != nullptr; link = &(*link)->next) {
        IniSection* found = *link;
        if (std::strcmp(found->name, section) == 0) {
            *link = found->next;
            FreeSection(found);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

// Must count exactly what Serialise writes, because that copies without a bounds check. The 4 is
// both brackets with CR LF, the 3 is the equals sign with CR LF. Section A holding k="1" takes 5 +
// 7 = 12 bytes.
size_t IniFile::GetTextSize() const
{
    size_t size = 0;
    for (const IniSection* section = m_sections; section != nullptr; section = section->next) {
        size += std::strlen(section->name) + 4;
        for (const IniEntry* entry = section->entries; entry != nullptr; entry = entry->next) {
            const size_t quotes = FormOf(entry->value) == ValueForm::Bare ? 0 : 2;
            size += std::strlen(entry->key) + std::strlen(entry->value) + 3 + quotes;
        }
    }
    return size;
}

// Comments and skipped lines are not kept in the lists, so a save removes them from the file.
char* IniFile::Serialise()
{
    const size_t size = GetTextSize();
    // The extra byte is for the terminator, which size leaves out, so it does not go to the file.
    auto* text = static_cast<char*>(MM_ALLOC(size + 1, false));
    if (text == nullptr)
        return nullptr;
    char* out = text;
    auto put = [&out](const char* part, size_t length) {
        std::memcpy(out, part, length);
        out += length;
    };
    for (const IniSection* section = m_sections; section != nullptr; section = section->next) {
        put("[", 1);
        put(section->name, std::strlen(section->name));
        put("]\r\n", 3);
        for (const IniEntry* entry = section->entries; entry != nullptr; entry = entry->next) {
            const ValueForm form = FormOf(entry->value);
            const char* quote = form == ValueForm::SingleQuoted ? "'" : "\"";
            const size_t quoteLength = form == ValueForm::Bare ? 0 : 1;
            put(entry->key, std::strlen(entry->key));
            put("=", 1);
            put(quote, quoteLength);
            put(entry->value, std::strlen(entry->value));
            put(quote, quoteLength);
            put("\r\n", 2);
        }
    }
    *out = '\0';

    // A failed write leaves the flag up, so the next call tries again; the text is returned either
    // way.
    if (m_dirty && m_fileName != nullptr) {
        if (ScriptFile_SaveWhole(m_fileName, text, size))
            m_dirty = false;
        else
            g_DebugConsole->Output("IniFile: unable to write %s; changes kept in memory\n", m_fileName);
    }
    return text;
}
