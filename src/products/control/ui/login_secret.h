#pragma once
// A COM string made for one login call: a copy of a field, or no string at all. Its text
// is overwritten before it is freed, since it may carry a password, passcode, PIN or code.

#include <string>
#include <string_view>

#include "platform/com/com_types.h"

namespace QRavix::UI {

void WipeText(std::u16string* text);  // language_window.h

// Puts what was read from an edit into a field: the field's old value, and what the move
// leaves behind in `read`, are overwritten.
inline void TakeSecretText(std::u16string* field, std::u16string* read) {
  WipeText(field);
  field->swap(*read);
  WipeText(read);
}

class LoginComString {
 public:
  LoginComString() = default;  // no string
  explicit LoginComString(std::u16string_view text)
      : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))), failed_(text_ == nullptr) {}
  ~LoginComString() {
    if (text_ == nullptr) return;
    volatile OLECHAR* p = text_;
    const UINT length = SysStringLen(text_);
    for (UINT i = 0; i < length; ++i) p[i] = 0;
    SysFreeString(text_);
  }
  LoginComString(const LoginComString&) = delete;
  LoginComString& operator=(const LoginComString&) = delete;

  BSTR get() const { return text_; }
  // The copy could not be made (out of memory).
  bool failed() const { return failed_; }

 private:
  BSTR text_ = nullptr;
  bool failed_ = false;
};

}  // namespace QRavix::UI
