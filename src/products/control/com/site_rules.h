#pragma once
// The site rules a build may carry in the control's module: which pages count as trusted
// sites. One rule per line, "allow|deny|trust http|https|file *|<host pattern>|<zone>".
//
// The rule text is stored scrambled with a key built into this code: that hides it from a
// casual look at the module and nothing more. Anyone can unscramble it, so the rules are
// public and nothing in them may be a secret.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

namespace QRavix {

enum class RuleAction : LONG { Allow = 0, Deny = 1, Trust = 2 };

// The system's URL security zones.
inline constexpr LONG kZoneLocal = 0;
inline constexpr LONG kZoneIntranet = 1;
inline constexpr LONG kZoneTrusted = 2;
inline constexpr LONG kZoneInternet = 3;
inline constexpr LONG kZoneUntrusted = 4;
// The zone of a rule that names a host pattern.
inline constexpr LONG kZoneNone = -1;

struct SiteRule {
  RuleAction action = RuleAction::Deny;
  LONG zone = kZoneNone;
  std::u16string scheme;                 // "http", "https" or "file"
  std::optional<std::u16string> pattern;  // set exactly when zone is kZoneNone

  bool operator==(const SiteRule&) const = default;
};

struct SiteRuleList {
  bool ok = false;
  std::vector<SiteRule> rules;
  // Why the text gave no rules: the first invalid line (numbered from 0 over all lines,
  // blank ones included), or "no data lines".
  std::u16string error;
};

// Reads the rule text. One invalid line rejects the whole text, as does a text without any
// rule: a half-read list would trust what its author did not mean to.
SiteRuleList ParseSiteRules(std::u16string_view text);

// Writes rules in the form ParseSiteRules reads, one line each.
std::u16string FormatSiteRules(const std::vector<SiteRule>& rules);

// Host pattern against a host name, compared exactly (page hosts arrive lower-case ASCII):
//   no pattern   only an empty host
//   "*"          every host
//   "*.d"        hosts below d, not d itself
//   "=d"         d only
//   "d"          d and every host below it
bool HostPatternMatches(const std::optional<std::u16string>& pattern, std::u16string_view host);

// Whether the rules make the page trusted. Only https pages can be: a page fetched over
// http or read from a file could have been changed by anyone on the way or on the disk,
// so allow rules for those schemes are read but never trust a page. The first rule of the
// page's scheme that matches its zone or its host decides; trust rules take no part.
bool RulesTrustPage(const std::vector<SiteRule>& rules, std::u16string_view scheme,
                    std::u16string_view host, LONG zone);

// Scrambling is its own inverse: each 16-bit little-endian unit is XORed with the state of
// a 16-bit generator, a trailing odd byte with the low byte of the state.
void ScrambleRuleBytes(std::vector<std::uint8_t>& bytes);
inline void UnscrambleRuleBytes(std::vector<std::uint8_t>& bytes) { ScrambleRuleBytes(bytes); }

// The rule text of stored (scrambled) bytes: UTF-16 little-endian up to the first zero unit;
// a trailing odd byte counts as a unit of its own.
std::u16string RuleTextFromStoredBytes(std::vector<std::uint8_t> stored);
// The stored form of a rule text, for the tool that builds the module's rule resource.
std::vector<std::uint8_t> StoredBytesFromRuleText(std::u16string_view text);
// The same, for a text the control will read as rules: nothing, with the reader's error,
// when it would not (a build must not carry rules that trust no one by mistake).
std::optional<std::vector<std::uint8_t>> StoreCheckedRuleText(std::u16string_view text,
                                                              std::u16string* error);

}  // namespace QRavix
