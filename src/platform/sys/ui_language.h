#pragma once
// The user-interface and locale languages as Windows reports them, taken from the POSIX
// locale environment.
//
// Windows keeps three settings that programs ask for their language: the user's display
// language, the system's display language and the user's regional-format language. Here:
//  - the user's UI language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG
//    (the order gettext gives messages);
//  - the user's default language: LC_ALL, else LC_TIME, LANG (the formats' locale;
//    LANGUAGE only concerns messages);
//  - the system's UI language: LANG in /etc/default/locale (what the installer set for
//    every user), else LANG of this process.
// Each is read at every call, so a changed environment is seen at once. "C", "POSIX",
// an unset or empty variable and an unknown language give English (United States), 1033.
// The thread's UI language starts as the user's and may be set per thread.

#include <string_view>

#include "platform/sys/types.h"

PGR_SYS_API LANGID GetUserDefaultUILanguage();
PGR_SYS_API LANGID GetSystemDefaultUILanguage();
PGR_SYS_API LANGID GetUserDefaultLangID();

// The calling thread's UI language: the one set by SetThreadUILanguage, else the user's.
PGR_SYS_API LANGID GetThreadUILanguage();
// Sets the calling thread's UI language and returns it. 0 drops the thread's own setting,
// so the thread follows the user's again, and returns the language now in force.
PGR_SYS_API LANGID SetThreadUILanguage(LANGID language);

inline constexpr WORD PRIMARYLANGID(LANGID language) { return language & 0x3FF; }
inline constexpr WORD SUBLANGID(LANGID language) { return language >> 10; }
inline constexpr LANGID MAKELANGID(WORD primary, WORD sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}

inline constexpr LANGID LANG_NEUTRAL = 0x00;
inline constexpr LANGID LANG_ENGLISH = 0x09;

namespace pgr::sys {

// The LANGID of a POSIX locale name ("de_DE.UTF-8", "pt_BR", "sr_RS@latin", "fr"): the
// exact language and country when the table knows them, else the language's main
// country; 0 for "C", "POSIX", an empty name and a language the table does not know.
PGR_SYS_API LANGID LangIdFromLocaleName(std::string_view name);

}  // namespace pgr::sys
