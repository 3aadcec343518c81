#include "lib/kx/kx_language_names.h"

#include <string>

#include "lib/kx/kx_system_internal.h"

using kx_detail::CopyOut;
using kx_detail::Format;

namespace {

struct Language {
  WORD primary;
  const char16_t* name;
};

// The languages' names for themselves, by primary language id.
constexpr Language kLanguages[] = {
    {0x01, u"العربية"},       {0x02, u"български"},   {0x03, u"català"},
    {0x05, u"čeština"},       {0x06, u"dansk"},       {0x07, u"Deutsch"},
    {0x08, u"Ελληνικά"},      {0x09, u"English"},     {0x0A, u"español"},
    {0x0B, u"suomi"},         {0x0C, u"français"},    {0x0D, u"עברית"},
    {0x0E, u"magyar"},        {0x0F, u"íslenska"},    {0x10, u"italiano"},
    {0x11, u"日本語"},        {0x12, u"한국어"},      {0x13, u"Nederlands"},
    {0x15, u"polski"},        {0x16, u"português"},   {0x18, u"română"},
    {0x19, u"русский"},       {0x1B, u"slovenčina"},  {0x1C, u"shqip"},
    {0x1D, u"svenska"},       {0x1E, u"ไทย"},         {0x1F, u"Türkçe"},
    {0x20, u"اُردو"},         {0x21, u"Indonesia"},   {0x22, u"українська"},
    {0x23, u"беларуская"},    {0x24, u"slovenščina"}, {0x25, u"eesti"},
    {0x26, u"latviešu"},      {0x27, u"lietuvių"},    {0x29, u"فارسی"},
    {0x2A, u"Tiếng Việt"},    {0x2B, u"Հայերեն"},     {0x2C, u"azərbaycan"},
    {0x2D, u"euskara"},       {0x2F, u"македонски"},  {0x36, u"Afrikaans"},
    {0x37, u"ქართული"},       {0x38, u"føroyskt"},    {0x39, u"हिंदी"},
    {0x3E, u"Melayu"},        {0x3F, u"қазақ тілі"},  {0x41, u"Kiswahili"},
    {0x56, u"galego"},
};

std::u16string LanguageName(WORD languageId) {
  const WORD primary = languageId & 0x3FF;
  const WORD sub = languageId >> 10;
  switch (primary) {
    case 0x04:  // Chinese: the PRC and Singapore write simplified characters
      return sub == 0x02 || sub == 0x04 ? u"中文(简体)" : u"中文(繁體)";
    case 0x14:
      return sub == 0x02 ? u"norsk (nynorsk)" : u"norsk (bokmål)";
    case 0x1A:  // Croatian, Serbian and Bosnian share the number
      switch (sub) {
        case 0x02: case 0x06: case 0x09: case 0x0B: return u"srpski";
        case 0x03: case 0x07: case 0x0A: case 0x0C: return u"српски";
        case 0x05: return u"bosanski";
        case 0x08: return u"босански";
        default: return u"hrvatski";
      }
    default:
      break;
  }
  for (const Language& l : kLanguages) {
    if (l.primary == primary) return l.name;
  }
  return {};
}

}  // namespace

bool GetLanguageName(DWORD languageId, WCHAR* buffer, std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  std::u16string name = LanguageName(static_cast<WORD>(languageId & 0xFFFF));
  if (name.empty()) return false;
  if (languageId > 0xFFFF) name += Format(" %04X", static_cast<unsigned>(languageId >> 16));
  return CopyOut(name, buffer, size);
}
