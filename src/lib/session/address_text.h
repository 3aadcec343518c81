#pragma once
// One address text of a UDP net's address list: a fixed 8-bit text of at most 256
// characters, held by value. A text that is too long or null leaves the element empty
// rather than cut, so a wrong address is never called.

#include <cstddef>
#include <vector>

#include "platform/sys/types.h"

class KxAddressText {
 public:
  static constexpr std::size_t kMaxLength = 256;
  static constexpr std::size_t kSize = 260;

  KxAddressText() = default;
  virtual ~KxAddressText() = default;
  KxAddressText(const KxAddressText&) = default;
  KxAddressText& operator=(const KxAddressText&) = default;

  // False (and the element empty) for a null text or one above 256 characters.
  bool SetText(const char* text);
  // The same for wide text, converted to UTF-8; the limit counts wide characters.
  bool SetWideText(const WCHAR* text);
  const char* GetText() const { return text_; }
  bool IsEmpty() const { return text_[0] == 0; }

 private:
  char text_[kSize] = {};
};

class KxAddressTextList {
 public:
  void Add(const KxAddressText& text) { items_.push_back(text); }
  std::size_t GetCount() const { return items_.size(); }
  // A copy of the element, or of the default element when the index is out of range.
  KxAddressText GetCopy(std::size_t index) const;
  void SetDefault(const KxAddressText& text) { default_ = text; }

 private:
  std::vector<KxAddressText> items_;
  KxAddressText default_;
};
