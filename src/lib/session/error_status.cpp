#include "lib/session/error_status.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<KxStatusTextLookup> g_lookup{nullptr};

constexpr std::size_t kTextLimit = 256;  // characters, terminator included

std::size_t WideLength(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

WCHAR* WideDup(const WCHAR* text) {
  const std::size_t n = WideLength(text);
  auto* copy = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
  return copy;
}

WCHAR* WideFromText(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* wide = static_cast<WCHAR*>(std::malloc(n * sizeof(WCHAR)));
  if (wide) KxTextToWide(text, wide, n * sizeof(WCHAR));
  return wide;
}

// Length of the conversion at `p` (just after a '%'): s d u x, or lu; 0 when it is none.
std::size_t ConversionLength(const WCHAR* p) {
  switch (p[0]) {
    case u's':
    case u'd':
    case u'u':
    case u'x':
      return 1;
    case u'l':
      return p[1] == u'u' ? 2 : 0;
    default:
      return 0;
  }
}

std::size_t CountConversions(const WCHAR* t) {
  std::size_t n = 0;
  for (const WCHAR* p = t; *p; ++p) {
    if (*p != u'%') continue;
    if (p[1] == u'%') {
      ++p;
      continue;
    }
    if (const std::size_t len = ConversionLength(p + 1)) {
      ++n;
      p += len;
    }
  }
  return n;
}

}  // namespace

void KxSetStatusTextLookup(KxStatusTextLookup lookup) { g_lookup.store(lookup); }

KxErrorStatus::KxErrorStatus(Kx* source, std::uint32_t code) : source_(source), code_(code) {}

KxErrorStatus::KxErrorStatus(Kx* source, std::uint32_t code, const char* text)
    : source_(source), code_(code) {
  if (text) AddArgText(text);
}

KxErrorStatus::KxErrorStatus(Kx* source, std::uint32_t code, const WCHAR* text)
    : source_(source), code_(code) {
  if (text) AddArg(text);
}

KxErrorStatus::~KxErrorStatus() {
  for (std::uint32_t i = 0; i < argCount_; ++i) std::free(args_[i]);
  std::free(args_);
  std::free(template_);
}

bool KxErrorStatus::AddArg(const WCHAR* text) {
  static const WCHAR kUnknown[] = u"?";
  WCHAR* copy = WideDup(text ? text : kUnknown);
  if (!copy) return false;
  auto* grown = static_cast<WCHAR**>(std::realloc(args_, (argCount_ + 1) * sizeof(WCHAR*)));
  if (!grown) {
    std::free(copy);
    return false;
  }
  args_ = grown;
  args_[argCount_++] = copy;
  return true;
}

bool KxErrorStatus::AddArgText(const char* text) {
  if (!text) return false;
  WCHAR* wide = WideFromText(text);
  if (!wide) return false;
  const bool added = AddArg(wide);
  std::free(wide);
  return added;
}

const WCHAR* KxErrorStatus::GetArg(std::uint32_t index) const {
  static const WCHAR kOutOfRange[] = u"<?>";
  return index < argCount_ ? args_[index] : kOutOfRange;
}

WCHAR* KxErrorStatus::GetText() {
  if (!template_) {
    const WCHAR* found = nullptr;
    if (const KxStatusTextLookup lookup = g_lookup.load()) {
      found = lookup(source_, code_);
    } else if (source_ && source_->IsKindOf()) {
      found = source_->GetStatusText(code_);
    }
    if (found) {
      template_ = WideDup(found);
    } else {
      char fallback[160];
      const char* name = source_ ? source_->GetClassName() : nullptr;
      std::snprintf(fallback, sizeof fallback, "%s error %d ", name ? name : "?",
                    static_cast<int>(code_));
      template_ = WideFromText(fallback);
    }
  }
  std::u16string out;
  if (!template_) {
    // Without a template the arguments still say what happened.
    out = u"#!";
    for (std::uint32_t i = 0; i < 4; ++i) {
      out += u' ';
      out += i < argCount_ ? args_[i] : u"";
    }
  } else {
    const std::size_t conversions = CountConversions(template_);
    std::uint32_t next = 0;
    for (const WCHAR* p = template_; *p; ++p) {
      if (*p != u'%') {
        out.push_back(*p);
        continue;
      }
      if (p[1] == u'%') {
        out.push_back(u'%');
        ++p;
        continue;
      }
      const std::size_t len = ConversionLength(p + 1);
      if (len == 0) {
        out.push_back(u'%');  // not a conversion: shown as written
        continue;
      }
      out += next < argCount_ ? args_[next] : u"?";
      ++next;
      p += len;
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(conversions); i < argCount_; ++i) {
      out += u' ';
      out += args_[i];
    }
  }
  if (out.size() > kTextLimit - 1) out.resize(kTextLimit - 1);
  auto* text = static_cast<WCHAR*>(std::malloc((out.size() + 1) * sizeof(WCHAR)));
  if (!text) return nullptr;
  std::memcpy(text, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  return text;
}

const char* KxEncryptionTypeName(std::uint32_t type) {
  static const char* const kNames[] = {"Compatible",     "Invalid",  "None",
                                       "Data integrity", "Keyboard", "Data integrity and Keyboard",
                                       "High",           "Very High"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}
