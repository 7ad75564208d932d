#pragma once
// IniFile: one ini document held in memory as a list of sections, each a list of key/value
// entries. The file is read once when the document is opened; lookups and changes work in
// memory; Serialise writes the whole document back when it has unsaved changes.
//
// New sections and entries are linked at the head of their lists, so the in-memory order and the
// written order are the reverse of the order in which they were read or added.
//
// Written form, for each section in list order (no blank lines between sections):
//   "[" name "]" CR LF
//   key "=" '"' value '"' CR LF          for each entry in list order
// A value holding a double quote is written between single quotes instead, and one holding both
// kinds of quote is written bare, so that every stored value reads back exactly. Texts that no
// form can carry (line breaks, a "]" in a section name, a key the reader would cut or take for
// something else) are refused by WriteString.
//
// Input is read tolerantly: text before the first section, a section header without "]" on its
// line (with the entries under it), a key line without "=", and an unquoted empty value are
// skipped without a message.

#include <cstddef>

struct IniEntry
{
    IniEntry* next;
    char* key;
    char* value;
};

struct IniSection
{
    IniSection* next;
    IniEntry* entries;
    char* name;
};

class IniFile
{
public:
    // An empty document with no file name.
    IniFile();
    // Opens `fileName`: reads and parses it (an unreadable file gives an empty document).
    // The load flag is accepted for the callers' sake and does not change the outcome.
    IniFile(const char* fileName, bool load);
    ~IniFile();

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Sets every field empty without freeing anything (used before construction).
    void Clear();
    // Replaces the document with the parse of a copy of `text`; the document has no file name.
    bool OpenFromString(const char* text);
    // Parses the raw text, loading it from the file first when none is present. False when
    // there is nothing to parse.
    bool Parse();

    // Exact, case-sensitive lookups.
    IniSection* FindSection(const char* name) const;
    IniEntry* FindKey(const char* section, const char* key) const;
    // The stored value, or `defaultValue`.
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    // The stored value read as a decimal integer (leading digits, 0 when none), or `defaultValue`.
    int ReadInt(const char* section, const char* key, int defaultValue) const;

    // Stores a copy of `value` (null stores an empty text), creating the section and the entry
    // when missing. In section "SYSTEM_COMMAND", key "INI_FILE_FLUSH" with value "NOW" writes the
    // document at once and stores nothing; other keys there are ignored. False for a null section
    // or key, or for a text that cannot be written back faithfully.
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The exact length of the text Serialise builds.
    size_t GetTextSize() const;
    // A new text (memory-manager block, owned by the caller) of the whole document. When the
    // document has unsaved changes and a file name, the text is also written to the file; the
    // dirty flag is cleared only when that write succeeded.
    char* Serialise();

    const char* GetFileName() const { return m_fileName; }
    IniSection* GetSections() const { return m_sections; }
    bool IsDirty() const { return m_dirty; }

private:
    void FreeContents();
    int SkipSpaceAndComments();
    IniSection* ReadSection();
    IniEntry* ReadEntry();

    char* m_fileName;
    size_t m_size;
    IniSection* m_sections;
    size_t m_position;
    char* m_rawText;
    int m_lineCount;
    bool m_dirty;
};
