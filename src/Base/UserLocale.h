#pragma once
// The user's default locale as a locale object of its own, for case mapping and date texts.
// Nothing here ever switches the process locale: callers use the locale-taking forms of the C
// library (towlower_l, strftime_l, ...), so other threads never see a locale change.

#include <locale.h>

// The user's default locale (from the environment); the UTF-8 "C" locale when that names none
// or one without UTF-8 text, the "C" locale when neither exists. Made once, kept for the process.
locale_t UserLocale_Get();
