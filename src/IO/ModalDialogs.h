#pragma once
// The dialogs that stop the game until they close: get_string and get_integer ask for a line of
// text, the file-name built-ins for a file to open or save. Each runs through the dialog
// back-end (Backend/Dialog); where nobody can answer, a dialog takes its cancel answer at once.
// A file chosen for opening joins the read whitelist and one chosen for saving the save
// whitelist, so the sandboxed file built-ins accept it.
//
// Main thread only.

#include <string>

// The longest default file name handed to a file dialog, in bytes.
constexpr size_t kFileDialogNameBytes = 259;

// The chosen path ("" for none), whitelisted as above. Folder and title may be null.
std::string FileDialog_Open(const char* filter, const char* name, const char* folder, const char* title);
std::string FileDialog_Save(const char* filter, const char* name, const char* folder, const char* title);

// The dialog text of a value: for major-version-1 games '#' becomes a line break and "\#" a '#'.
std::string IO_DialogText(const char* text);

// get_integer, get_string, get_open_filename(_ext), get_save_filename(_ext).
void ModalDialogs_RegisterInputBuiltins();
void ModalDialogs_RegisterFileBuiltins();
