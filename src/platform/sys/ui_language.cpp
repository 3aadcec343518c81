/*
 * Turns POSIX locale settings into Windows language ids. Each query lists its sources in order of
 * precedence; the first non-empty one is parsed as a locale name and looked up in a fixed table,
 * with US English as the fallback. The system's language prefers LANG from a locale file over the
 * environment, and a thread can override the user's UI language for itself. The file's path is
 * shared between threads under a mutex, while the environment is read afresh on each query.
 */
#include "platform/sys/ui_language.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/sys/sys_testing.h"

namespace {

struct LocaleLanguage {
  std::string_view name;  // "ll" (the language's main country) or "ll_CC"
  // The low 10 bits are the language and the high 6 the country variant: de_DE 0x0407 and de_CH
  // 0x0807 share language 0x07 and have variants 1 and 2.
  LANGID language;
};

// Windows' numbers for the languages and countries a desktop is commonly set to. An entry
// of the language alone names the country Windows treats as the language's default.
constexpr LocaleLanguage kLocales[] = {
    {"af", 0x0436},    {"af_ZA", 0x0436}, {"ar", 0x0401},    {"ar_SA", 0x0401},
    {"ar_EG", 0x0C01}, {"ar_AE", 0x3801}, {"be", 0x0423},    {"be_BY", 0x0423},
    {"bg", 0x0402},    {"bg_BG", 0x0402}, {"bn", 0x0445},    {"bn_IN", 0x0445},
    {"bn_BD", 0x0845}, {"ca", 0x0403},    {"ca_ES", 0x0403}, {"cs", 0x0405},
    {"cs_CZ", 0x0405}, {"cy", 0x0452},    {"cy_GB", 0x0452}, {"da", 0x0406},
    {"da_DK", 0x0406}, {"de", 0x0407},    {"de_DE", 0x0407}, {"de_CH", 0x0807},
    {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"el", 0x0408},
    {"el_GR", 0x0408}, {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809},
    {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"en_SG", 0x4809}, {"es", 0x0C0A},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A}, {"es_CL", 0x340A},
    {"es_CO", 0x240A}, {"es_US", 0x540A}, {"et", 0x0425},    {"et_EE", 0x0425},
    {"eu", 0x042D},    {"eu_ES", 0x042D}, {"fa", 0x0429},    {"fa_IR", 0x0429},
    {"fi", 0x040B},    {"fi_FI", 0x040B}, {"fr", 0x040C},    {"fr_FR", 0x040C},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
    {"ga", 0x083C},    {"ga_IE", 0x083C}, {"gl", 0x0456},    {"gl_ES", 0x0456},
    {"he", 0x040D},    {"he_IL", 0x040D}, {"hi", 0x0439},    {"hi_IN", 0x0439},
    {"hr", 0x041A},    {"hr_HR", 0x041A}, {"hu", 0x040E},    {"hu_HU", 0x040E},
    {"hy", 0x042B},    {"hy_AM", 0x042B}, {"id", 0x0421},    {"id_ID", 0x0421},
    {"is", 0x040F},    {"is_IS", 0x040F}, {"it", 0x0410},    {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411}, {"ka", 0x0437},
    {"ka_GE", 0x0437}, {"kk", 0x043F},    {"kk_KZ", 0x043F}, {"ko", 0x0412},
    {"ko_KR", 0x0412}, {"lt", 0x0427},    {"lt_LT", 0x0427}, {"lv", 0x0426},
    {"lv_LV", 0x0426}, {"mk", 0x042F},    {"mk_MK", 0x042F}, {"ms", 0x043E},
    {"ms_MY", 0x043E}, {"nb", 0x0414},    {"nb_NO", 0x0414}, {"no", 0x0414},
    {"no_NO", 0x0414}, {"nn", 0x0814},    {"nn_NO", 0x0814}, {"nl", 0x0413},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"pl", 0x0415},    {"pl_PL", 0x0415},
    {"pt", 0x0816},    {"pt_PT", 0x0816}, {"pt_BR", 0x0416}, {"ro", 0x0418},
    {"ro_RO", 0x0418}, {"ru", 0x0419},    {"ru_RU", 0x0419}, {"ru_UA", 0x0819},
    {"sk", 0x041B},    {"sk_SK", 0x041B}, {"sl", 0x0424},    {"sl_SI", 0x0424},
    {"sq", 0x041C},    {"sq_AL", 0x041C}, {"sr", 0x281A},    {"sr_RS", 0x281A},
    {"sr_RS@latin", 0x241A},              {"sv", 0x041D},    {"sv_SE", 0x041D},
    {"sv_FI", 0x081D}, {"sw", 0x0441},    {"sw_KE", 0x0441}, {"ta", 0x0449},
    {"ta_IN", 0x0449}, {"th", 0x041E},    {"th_TH", 0x041E}, {"tr", 0x041F},
    {"tr_TR", 0x041F}, {"uk", 0x0422},    {"uk_UA", 0x0422}, {"ur", 0x0420},
    {"ur_PK", 0x0420}, {"vi", 0x042A},    {"vi_VN", 0x042A}, {"zh", 0x0804},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404},
};

// The answer when nothing is set, or when the deciding value names no known language, so the
// queries below do not pass on the lookup's 0.
constexpr LANGID kEnglishUnitedStates = 0x0409;
constexpr const char* kSystemLocaleFile = "/etc/default/locale";

// Guards g_system_file, which the test hooks replace while other threads may be copying it.
std::mutex g_system_file_lock;
// An empty path means that no file is read.
std::string g_system_file = kSystemLocaleFile;

// 0 while the thread follows the user's UI language.
thread_local LANGID t_thread_language = 0;

// Exact, case-sensitive match. No entry has the id 0, so 0 can stand for "not found".
LANGID FindLocale(std::string_view name) {
  for (const auto& entry : kLocales) {
    if (entry.name == name) return entry.language;
  }
  return 0;
}

// An unset variable and an empty one look the same to the caller. The view points into the
// environment, so it must be used before the variable is changed.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// The first variable that is set and not empty decides, as in the C library.
LANGID FromVariables(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (value.empty()) continue;
    const LANGID language = pgr::sys::LangIdFromLocaleName(value);
    // A value that is set but names no known language still ends the search: LC_ALL=C with
    // LANG=de_DE gives US English, not German.
    return language ? language : kEnglishUnitedStates;
  }
  return kEnglishUnitedStates;
}

// LANGUAGE is a colon-separated list: "de:fr" gives "de". Without a colon, find returns npos and
// the whole text is kept.
std::string_view FirstEntry(std::string_view list) { return list.substr(0, list.find(':')); }

// LANG of a shell-style file of assignments ("LANG=de_DE.UTF-8", quotes allowed).
std::string ReadLangFromFile(const std::string& path) {
  // A file that cannot be opened yields no lines, so the result is empty and the caller moves on
  // to its next source.
  std::ifstream in(path);
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    // This view points into line, which the next getline overwrites, so the value is copied into
    // found.
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.starts_with("export ")) text.remove_prefix(7);
    // The '=' is part of the prefix, so LANGUAGE= and commented-out lines do not match.
    if (!text.starts_with("LANG=")) continue;
    text.remove_prefix(5);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // At least two characters are needed, or a lone quote would count as its own closing quote.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
      text = text.substr(1, text.size() - 2);
    }
    found = std::string(text);  // the last assignment wins, as when the shell reads it
  }
  return found;
}

}  // namespace

namespace pgr::sys {

// Tries the most exact name first, then drops parts: "de_BE.UTF-8@euro" is looked up as
// de_BE@euro, then de_BE, then de, which gives 0x0407. Returns 0 for an empty name, C, POSIX and
// unknown languages, leaving the fallback to the caller.
LANGID LangIdFromLocaleName(std::string_view name) {
  // "ll_CC.codeset@modifier": the codeset never changes the language; the modifier does
  // only for Serbian in Latin script.
  std::string_view modifier;
  // The modifier is cut off before the codeset because it comes after it: cutting
  // "sr_RS.UTF-8@latin" at the dot first would lose "@latin". It keeps its '@', so that name and
  // modifier join into the table's key sr_RS@latin.
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at);
    name = name.substr(0, at);
  }
  if (const size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty() || name == "C" || name == "POSIX") return 0;
  if (!modifier.empty()) {
    if (const LANGID exact = FindLocale(std::string(name) + std::string(modifier))) return exact;
  }
  if (const LANGID exact = FindLocale(name)) return exact;
  const size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return 0;
  return FindLocale(name.substr(0, underscore));
}

// Null or an empty path switches the file off, leaving LANG from the environment to decide the
// system's language.
void SetSystemLocaleFileForTest(const char* path) {
  std::lock_guard<std::mutex> hold(g_system_file_lock);
  g_system_file = path ? path : "";
}

void ReleaseSystemLocaleFileForTest() {
  std::lock_guard<std::mutex> hold(g_system_file_lock);
  g_system_file = kSystemLocaleFile;
}

}  // namespace pgr::sys

// Only the first entry of LANGUAGE counts: if it has no match in the table, the result is US
// English, and neither the rest of the list nor the other variables are tried.
LANGID GetUserDefaultUILanguage() {
  return FromVariables({FirstEntry(Env("LANGUAGE")), Env("LC_ALL"), Env("LC_MESSAGES"), Env("LANG")});
}

LANGID GetSystemDefaultUILanguage() {
  std::string path;
  {
    // The path is copied under the lock and the file is read after its release, so file access
    // does not hold up the hooks.
    std::lock_guard<std::mutex> hold(g_system_file_lock);
    path = g_system_file;
  }
  // FromVariables takes views, so the text read from the file needs a named string that outlives
  // the call.
  const std::string lang = path.empty() ? std::string() : ReadLangFromFile(path);
  return FromVariables({lang, Env("LANG")});
}

// Follows the regional format settings, not the language of messages, so it can differ from the UI
// language: LANG=en_US with LC_TIME=de_DE gives 0x0407 here and 0x0409 there, if nothing else is
// set.
LANGID GetUserDefaultLangID() {
  return FromVariables({Env("LC_ALL"), Env("LC_TIME"), Env("LANG")});
}

LANGID GetThreadUILanguage() {
  return t_thread_language ? t_thread_language : GetUserDefaultUILanguage();
}

// Affects the calling thread only and stores the id without checking it against the table. 0
// removes the override, and the result is the language now in effect, not the previous one.
LANGID SetThreadUILanguage(LANGID language) {
  t_thread_language = language;
  return GetThreadUILanguage();
}
