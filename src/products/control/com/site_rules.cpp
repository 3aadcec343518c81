#include "products/control/com/site_rules.h"

#include <array>

namespace QRavix {
namespace {

constexpr std::u16string_view kExpected =
    u"expected: allow|deny|trust http|https|file *|<url>|<zone>";

constexpr std::array<std::u16string_view, 5> kZoneNames = {u"LOCAL", u"INTRANET", u"TRUSTED",
                                                            u"INTERNET", u"UNTRUSTED"};
constexpr std::array<std::u16string_view, 3> kActionNames = {u"allow", u"deny", u"trust"};

// Any fixed pair will do (see the header): the multiplier is 1 mod 4 so the generator runs
// through all 65536 states.
constexpr std::uint16_t kScrambleSeed = 0x5A3C;
constexpr std::uint16_t kScrambleMultiplier = 0x6F45;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Decimal(std::size_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The first three words of a line; missing ones are empty.
std::array<std::u16string_view, 3> FirstWords(std::u16string_view line) {
  std::array<std::u16string_view, 3> words{};
  std::size_t pos = 0;
  for (auto& word : words) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    std::size_t end = pos;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    word = line.substr(pos, end - pos);
    pos = end;
  }
  return words;
}

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

SiteRuleList ParseSiteRules(std::u16string_view text) {
  SiteRuleList out;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    const std::u16string_view line = text.substr(start, end - start);
    const auto words = FirstWords(line);
    if (!words[0].empty()) {
      SiteRule rule;
      bool valid = false;
      for (std::size_t i = 0; i < kActionNames.size(); ++i) {
        if (words[0] == kActionNames[i]) {
          rule.action = static_cast<RuleAction>(i);
          valid = true;
        }
      }
      valid = valid && (words[1] == u"http" || words[1] == u"https" || words[1] == u"file") &&
              !words[2].empty();
      if (!valid) {
        out.rules.clear();
        out.error = u"invalid line " + Decimal(lineNumber) + u": " + std::u16string(line) +
                    u"\n" + std::u16string(kExpected);
        return out;
      }
      rule.scheme = std::u16string(words[1]);
      rule.zone = kZoneNone;
      for (std::size_t i = 0; i < kZoneNames.size(); ++i) {
        if (words[2] == kZoneNames[i]) rule.zone = static_cast<LONG>(i);
      }
      if (rule.zone == kZoneNone) rule.pattern = std::u16string(words[2]);
      out.rules.push_back(std::move(rule));
    }
    ++lineNumber;
    start = end + 1;
  }
  if (out.rules.empty()) {
    out.error = u"no data lines";
    return out;
  }
  out.ok = true;
  return out;
}

std::u16string FormatSiteRules(const std::vector<SiteRule>& rules) {
  std::u16string text;
  for (const auto& rule : rules) {
    text += kActionNames[static_cast<std::size_t>(rule.action)];
    text += u' ';
    text += rule.scheme;
    text += u' ';
    if (rule.zone >= 0 && rule.zone < static_cast<LONG>(kZoneNames.size())) {
      text += kZoneNames[static_cast<std::size_t>(rule.zone)];
    } else if (rule.pattern) {
      text += *rule.pattern;
    }
    text += u"\r\n";
  }
  return text;
}

bool HostPatternMatches(const std::optional<std::u16string>& pattern, std::u16string_view host) {
  if (!pattern) return host.empty();
  const std::u16string_view p = *pattern;
  if (p == u"*") return true;
  if (p.size() >= 3 && p.substr(0, 2) == u"*.") {
    // The tail keeps its dot, so "*.example.com" needs at least one label before it.
    const std::u16string_view tail = p.substr(1);
    return host.size() > tail.size() && EndsWith(host, tail);
  }
  if (p.size() >= 2 && p[0] == u'=') return host == p.substr(1);
  if (host == p) return true;
  return host.size() > p.size() && EndsWith(host, p) && host[host.size() - p.size() - 1] == u'.';
}

bool RulesTrustPage(const std::vector<SiteRule>& rules, std::u16string_view scheme,
                    std::u16string_view host, LONG zone) {
  if (scheme != u"https") return false;
  for (const auto& rule : rules) {
    if (rule.action == RuleAction::Trust || rule.scheme != scheme) continue;
    const bool applies = rule.zone == kZoneNone ? HostPatternMatches(rule.pattern, host)
                                                : rule.zone == zone;
    if (applies) return rule.action == RuleAction::Allow;
  }
  return false;
}

void ScrambleRuleBytes(std::vector<std::uint8_t>& bytes) {
  std::uint16_t state = kScrambleSeed;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    bytes[i] ^= static_cast<std::uint8_t>(state & 0xFF);
    bytes[i + 1] ^= static_cast<std::uint8_t>(state >> 8);
    state = static_cast<std::uint16_t>(state * kScrambleMultiplier + 1);
  }
  if (i < bytes.size()) bytes[i] ^= static_cast<std::uint8_t>(state & 0xFF);
}

std::u16string RuleTextFromStoredBytes(std::vector<std::uint8_t> stored) {
  ScrambleRuleBytes(stored);
  std::u16string text;
  text.reserve(stored.size() / 2 + 1);
  for (std::size_t i = 0; i < stored.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(
        stored[i] | (i + 1 < stored.size() ? stored[i + 1] << 8 : 0));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::vector<std::uint8_t> StoredBytesFromRuleText(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  ScrambleRuleBytes(bytes);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> StoreCheckedRuleText(std::u16string_view text,
                                                              std::u16string* error) {
  // The control stops at the first zero unit: a text holding one would lose its tail.
  const SiteRuleList list = ParseSiteRules(text.substr(0, text.find(u'\0')));
  if (!list.ok || text.find(u'\0') != std::u16string_view::npos) {
    if (error) *error = list.ok ? u"the text holds a zero character" : list.error;
    return std::nullopt;
  }
  return StoredBytesFromRuleText(text);
}

}  // namespace QRavix
