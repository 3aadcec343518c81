/*
 * Keeps a status's arguments as UTF-16 texts and merges them into the format for its number when
 * the text is asked for. The format is looked up once and then kept, so arguments added after the
 * first GetText still show up in later texts, while the format stays the same. The pass that
 * counts conversions and the pass that fills them share one recogniser, so both agree on which
 * arguments are left over.
 */
#include "lib/session/status_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/kx_textconv.h"
#include "lib/session/app_object.h"

namespace {

std::u16string FromText(const char* text) {
  const std::size_t length = std::strlen(text);
  std::u16string wide(length + 1, u'\0');
  WCHAR* end = AnsiToUtf16(wide.data(), wide.data() + wide.size(), text, text + length + 1);
  // Cuts the buffer back to the end the conversion returned, so unused units don't stay as
  // trailing zeros.
  wide.resize(static_cast<std::size_t>(end - wide.data()));
  return wide;
}

// The conversion at `at` (just past a '%'): its length, 0 when it is none of ours.
std::size_t Conversion(const std::u16string& format, std::size_t at) {
  // A '%' that ends the format arrives here with `at` equal to the size.
  if (at >= format.size()) return 0;
  switch (format[at]) {
    case u's':
    case u'd':
    case u'u':
    case u'x':
      return 1;
    // Only "lu" counts: "%ld" answers 0 and stays in the text.
    case u'l':
      return at + 1 < format.size() && format[at + 1] == u'u' ? 2 : 0;
    default:
      return 0;
  }
}

std::size_t CountConversions(const std::u16string& format) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') continue;
    // Skips the second '%' too; otherwise "%%s" would count its 's' as a conversion.
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      ++i;
      continue;
    }
    const std::size_t length = Conversion(format, i + 1);
    if (length > 0) {
      ++count;
      i += length;
    }
  }
  return count;
}

}  // namespace

KxErrorStatus::KxErrorStatus(Kx* origin, std::uint32_t errorCode)
    : source(origin), code(errorCode) {}

KxErrorStatus::KxErrorStatus(Kx* origin, std::uint32_t errorCode, const char* text)
    : source(origin), code(errorCode) {
  if (text != nullptr) AddArgText(text);
}

KxErrorStatus::KxErrorStatus(Kx* origin, std::uint32_t errorCode, const WCHAR* text)
    : source(origin), code(errorCode) {
  if (text != nullptr) AddArg(text);
}

bool KxErrorStatus::AddArg(const WCHAR* text) {
  args_.emplace_back(text != nullptr ? std::u16string(text) : std::u16string(u"?"));
  return true;
}

bool KxErrorStatus::AddArgText(const char* text) {
  if (text == nullptr) return false;
  args_.push_back(FromText(text));
  return true;
}

const WCHAR* KxErrorStatus::GetArg(std::uint32_t index) const {
  if (index >= args_.size()) return u"<?>";
  return args_[index].c_str();
}

WCHAR* KxErrorStatus::GetText() {
  if (!hasTemplate_) {
    const WCHAR* format = KxApp::GetStatusTextFor(source, code);
    if (format != nullptr) {
      template_ = format;
    } else {
      const char* name = source != nullptr ? source->GetClassName() : nullptr;
      char fallback[160];
      // The code prints signed, so 0xFFFFFFFF reads -1; an overlong class name is cut to the
      // buffer.
      std::snprintf(fallback, sizeof fallback, "%s error %d ", name ? name : "(null)",
                    static_cast<int>(code));
      template_ = FromText(fallback);
    }
    hasTemplate_ = true;
  }
  const std::size_t wanted = CountConversions(template_);
  std::u16string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < template_.size(); ++i) {
    const WCHAR c = template_[i];
    if (c != u'%') {
      text += c;
      continue;
    }
    if (i + 1 < template_.size() && template_[i + 1] == u'%') {
      text += u'%';
      ++i;
      continue;
    }
    const std::size_t length = Conversion(template_, i + 1);
    if (length == 0) {
      text += c;  // not a conversion of ours: kept as it stands
      continue;
    }
    text += next < args_.size() ? args_[next] : std::u16string(u"?");
    ++next;
    i += length;
  }
  // With the format "plain" `wanted` is 0, so three arguments all follow; with fewer arguments
  // than conversions the loop does not run.
  for (std::size_t extra = wanted; extra < args_.size(); ++extra) {
    text += u' ';
    text += args_[extra];
  }
  if (text.size() > 255) text.resize(255);
  auto* copy = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = 0;
  return copy;
}
