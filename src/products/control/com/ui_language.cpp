// The control's user-interface language.

#include "products/control/com/ui_language.h"

#include "platform/sys/ui_language.h"

LONG QRavixDefaultLanguageId() { return 1033; }

namespace QRavix::UI {

LONG LanguageId::Map(DWORD language, bool* supported) {
  if (supported != nullptr) *supported = true;
  const DWORD id = language != 0 ? language : GetUserDefaultUILanguage();
  switch (id & 0x3FF) {
    case 1: return 1025;   // Arabic
    case 4: return id == 3076 ? 3076 : 2052;  // Chinese: Hong Kong, else simplified
    case 5: return 1029;   // Czech
    case 6: return 1030;   // Danish
    case 7: return 1031;   // German
    case 9: return 1033;   // English
    case 10: return 1034;  // Spanish
    case 11: return 1035;  // Finnish
    case 12: return 1036;  // French
    case 13: return 1037;  // Hebrew
    case 16: return 1040;  // Italian
    case 17: return 1041;  // Japanese
    case 18: return 1042;  // Korean
    case 19: return 1043;  // Dutch
    case 20: return 1044;  // Norwegian
    case 22: return id == 1046 ? 1046 : 2070;  // Portuguese: Brazil, else Portugal
    case 25: return 1049;  // Russian
    case 29: return 1053;  // Swedish
    default:
      if (supported != nullptr) *supported = false;
      return QRavixDefaultLanguageId();
  }
}

LanguageId::LanguageId() : current_(Map(0)) {}

void LanguageId::Set(DWORD language) {
  if (language == 0) {
    current_ = Map(0);
    return;
  }
  bool supported = false;
  const LONG resolved = Map(language, &supported);
  if (supported) current_ = resolved;
}

}  // namespace QRavix::UI
