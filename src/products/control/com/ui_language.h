#pragma once
// Which language the control's built-in dialogs, windows and messages speak: one of the
// Language_t values, mapped from a Windows language identifier or, for identifier 0, from
// the user's interface language. Every text exists in English (1033), the language a
// missing text falls back to.

#include "platform/sys/types.h"

// The language every text of the control exists in: 1033.
LONG QRavixDefaultLanguageId();

namespace QRavix::UI {

// A language the control speaks, always one of the Language_t values.
class LanguageId {
 public:
  // The user's interface language, or English when the control does not speak it.
  LanguageId();

  // The Language_t value of `language` (0: the user's default interface language). The
  // primary language decides, except that Chinese gives 3076 only for exactly 3076 (else
  // 2052) and Portuguese 1046 only for exactly 1046 (else 2070). A language the control
  // has no texts for maps to 1033 with `supported` (when given) false.
  static LONG Map(DWORD language, bool* supported = nullptr);

  // 0: back to the user's interface language. Any other identifier is taken only when the
  // control speaks it; otherwise the current language stays.
  void Set(DWORD language);
  LONG Get() const { return current_; }

 private:
  LONG current_;
};

}  // namespace QRavix::UI
