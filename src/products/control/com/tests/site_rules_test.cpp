#include "products/control/com/site_rules.h"

#include <gtest/gtest.h>

#include <random>

namespace QRavix {
namespace {

SiteRule Zone(RuleAction action, std::u16string scheme, LONG zone) {
  return SiteRule{action, zone, std::move(scheme), std::nullopt};
}
SiteRule Host(RuleAction action, std::u16string scheme, std::u16string pattern) {
  return SiteRule{action, kZoneNone, std::move(scheme), std::move(pattern)};
}

struct GoodText {
  const char16_t* text;
  std::vector<SiteRule> rules;
};

TEST(SiteRulesParse, ReadsEveryValidForm) {
  const GoodText cases[] = {
      {u"allow https *", {Host(RuleAction::Allow, u"https", u"*")}},
      {u"deny http INTERNET", {Zone(RuleAction::Deny, u"http", kZoneInternet)}},
      {u"trust file LOCAL\nallow https INTRANET\rdeny https TRUSTED\r\nallow http UNTRUSTED",
       {Zone(RuleAction::Trust, u"file", kZoneLocal),
        Zone(RuleAction::Allow, u"https", kZoneIntranet),
        Zone(RuleAction::Deny, u"https", kZoneTrusted),
        Zone(RuleAction::Allow, u"http", kZoneUntrusted)}},
      // Blanks and tabs separate words; blank lines and leading blanks are skipped.
      {u"\n\n \t allow\t\thttps   *.example.com  \n\n", {Host(RuleAction::Allow, u"https", u"*.example.com")}},
      // A fourth word is ignored.
      {u"allow https =example.com and more", {Host(RuleAction::Allow, u"https", u"=example.com")}},
      // Zone names are case-sensitive: a lower-case one is a host pattern.
      {u"allow https local", {Host(RuleAction::Allow, u"https", u"local")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    const auto list = ParseSiteRules(c.text);
    EXPECT_TRUE(list.ok);
    EXPECT_TRUE(list.error.empty());
    EXPECT_EQ(list.rules, c.rules);
  }
}

struct BadText {
  const char16_t* text;
  const char16_t* error;
};

TEST(SiteRulesParse, OneBadLineRejectsTheWholeText) {
  const std::u16string expected = u"\nexpected: allow|deny|trust http|https|file *|<url>|<zone>";
  const BadText cases[] = {
      {u"", u"no data lines"},
      {u"\r\n \t\n", u"no data lines"},
      {u"allow https *\nAllow https *", u"invalid line 1: Allow https *"},
      {u"allow ftp *", u"invalid line 0: allow ftp *"},
      {u"allow HTTPS *", u"invalid line 0: allow HTTPS *"},
      {u"allow https", u"invalid line 0: allow https"},
      {u"allow", u"invalid line 0: allow"},
      // Lines count from 0 over all lines, the blank ones and both halves of CR LF too.
      {u"allow https *\r\n\r\nbogus", u"invalid line 4: bogus"},
      // A good rule after a bad one does not rescue the text.
      {u"deny http x y\npermit https *\nallow https *", u"invalid line 1: permit https *"},
  };
  for (const auto& c : cases) {
    const auto list = ParseSiteRules(c.text);
    std::u16string want = c.error;
    if (want != u"no data lines") want += expected;
    EXPECT_FALSE(list.ok);
    EXPECT_TRUE(list.rules.empty());
    EXPECT_EQ(list.error, want);
  }
}

TEST(SiteRulesParse, FormatThenParseGivesTheSameRules) {
  std::mt19937 rng(26);
  const std::u16string schemes[] = {u"http", u"https", u"file"};
  const std::u16string patterns[] = {u"*", u"*.example.com", u"=example.com", u"example.com",
                                     u"xn--bcher-kva.example", u"a", u"host:8443"};
  for (int round = 0; round < 500; ++round) {
    std::vector<SiteRule> rules(1 + rng() % 6);
    for (auto& rule : rules) {
      rule.action = static_cast<RuleAction>(rng() % 3);
      rule.scheme = schemes[rng() % 3];
      if (rng() % 2) {
        rule.zone = static_cast<LONG>(rng() % 5);
      } else {
        rule.pattern = patterns[rng() % std::size(patterns)];
      }
    }
    const auto list = ParseSiteRules(FormatSiteRules(rules));
    ASSERT_TRUE(list.ok);
    ASSERT_EQ(list.rules, rules);
  }
}

struct PatternCase {
  std::optional<std::u16string> pattern;
  const char16_t* host;
  bool matches;
};

TEST(SiteRulesMatch, HostPatterns) {
  const PatternCase cases[] = {
      {std::nullopt, u"", true},
      {std::nullopt, u"example.com", false},
      {u"*", u"", true},
      {u"*", u"anything.example", true},
      // "*.d": below d only.
      {u"*.example.com", u"www.example.com", true},
      {u"*.example.com", u"a.b.example.com", true},
      {u"*.example.com", u"example.com", false},
      {u"*.example.com", u".example.com", false},
      {u"*.example.com", u"wwwexample.com", false},
      {u"*.example.com", u"www.example.com.evil", false},
      // "=d": d only.
      {u"=example.com", u"example.com", true},
      {u"=example.com", u"www.example.com", false},
      // "d": d and below.
      {u"example.com", u"example.com", true},
      {u"example.com", u"www.example.com", true},
      {u"example.com", u"badexample.com", false},
      {u"example.com", u"example.com.evil", false},
      // Exact comparison: case and ports are part of the pattern.
      {u"Example.com", u"example.com", false},
      {u"example.com:8443", u"example.com", false},
      // Too short for the special forms: plain patterns.
      {u"*.", u"*.", true},
      {u"*.", u"a.*.", true},
      {u"=", u"=", true},
      {u"=", u"", false},
      // An IDN pattern in its ASCII form matches the converted host.
      {u"xn--bcher-kva.example", u"www.xn--bcher-kva.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern ? std::string(c.pattern->begin(), c.pattern->end()) : "(null)");
    SCOPED_TRACE(std::string(c.host, c.host + std::char_traits<char16_t>::length(c.host)));
    EXPECT_EQ(HostPatternMatches(c.pattern, c.host), c.matches);
  }
}

struct TrustCase {
  const char16_t* rules;
  const char16_t* scheme;
  const char16_t* host;
  LONG zone;
  bool trusted;
};

TEST(SiteRulesMatch, FirstApplyingRuleDecides) {
  const TrustCase cases[] = {
      {u"allow https *.example.com", u"https", u"www.example.com", kZoneInternet, true},
      {u"allow https *.example.com", u"https", u"example.com", kZoneInternet, false},
      {u"allow https =example.com", u"https", u"example.com", kZoneInternet, true},
      {u"allow https =example.com", u"https", u"www.example.com", kZoneInternet, false},
      {u"allow https example.com", u"https", u"example.com", kZoneInternet, true},
      {u"allow https example.com", u"https", u"www.example.com", kZoneInternet, true},
      // By zone.
      {u"allow https INTRANET", u"https", u"intranet-host", kZoneIntranet, true},
      {u"allow https INTRANET", u"https", u"intranet-host", kZoneInternet, false},
      // Order: a deny ahead of an allow wins, an allow ahead of a deny wins.
      {u"deny https *\nallow https example.com", u"https", u"example.com", kZoneInternet, false},
      {u"allow https example.com\ndeny https *", u"https", u"example.com", kZoneInternet, true},
      {u"deny https INTERNET\nallow https *", u"https", u"example.com", kZoneInternet, false},
      // A rule of another scheme does not apply.
      {u"deny http *\nallow https *", u"https", u"example.com", kZoneInternet, true},
      // Trust rules take no part in matching.
      {u"trust https *\nallow https =a", u"https", u"b", kZoneInternet, false},
      // http and file pages are never trusted, whatever the rules say.
      {u"allow http *", u"http", u"example.com", kZoneInternet, false},
      {u"allow http LOCAL", u"http", u"localhost", kZoneLocal, false},
      {u"allow file *", u"file", u"", kZoneLocal, false},
      {u"allow file LOCAL", u"file", u"", kZoneLocal, false},
      // Schemes compare exactly (pages come with lower-case schemes).
      {u"allow https *", u"HTTPS", u"example.com", kZoneInternet, false},
      // No applying rule: not trusted.
      {u"allow https =a", u"https", u"b", kZoneInternet, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rules, c.rules + std::char_traits<char16_t>::length(c.rules)));
    const auto list = ParseSiteRules(c.rules);
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(RulesTrustPage(list.rules, c.scheme, c.host, c.zone), c.trusted);
  }
}

TEST(SiteRulesStorage, ScramblingIsItsOwnInverseAndHidesTheText) {
  std::mt19937 rng(36);
  for (std::size_t size = 0; size < 300; ++size) {
    std::vector<std::uint8_t> plain(size);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    auto bytes = plain;
    ScrambleRuleBytes(bytes);
    if (size >= 4) {
      EXPECT_NE(bytes, plain) << size;
    }
    UnscrambleRuleBytes(bytes);
    ASSERT_EQ(bytes, plain) << size;
  }
  // Repeated text does not give repeated stored bytes.
  const auto stored = StoredBytesFromRuleText(u"aaaaaaaa");
  EXPECT_NE(std::vector<std::uint8_t>(stored.begin(), stored.begin() + 4),
            std::vector<std::uint8_t>(stored.begin() + 4, stored.end()));
}

TEST(SiteRulesStorage, StoredTextReadsBack) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::u16string text(rng() % 100, u'\0');
    for (auto& c : text) c = static_cast<char16_t>(1 + rng() % 0xFFFE);
    ASSERT_EQ(RuleTextFromStoredBytes(StoredBytesFromRuleText(text)), text);
  }
  const std::u16string rules = u"allow https *.example.com\r\ndeny http *\r\n";
  const auto list = ParseSiteRules(RuleTextFromStoredBytes(StoredBytesFromRuleText(rules)));
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.rules.size(), 2u);
}

TEST(SiteRulesStorage, TheToolStoresOnlyTextTheControlReads) {
  std::u16string error;
  const auto good = StoreCheckedRuleText(u"allow https =a.example\n", &error);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(RuleTextFromStoredBytes(*good), u"allow https =a.example\n");
  struct Case {
    std::u16string text;
    const char16_t* error;
  } bad[] = {
      {u"", u"no data lines"},
      {u"allow gopher *", u"invalid line 0: allow gopher *"},
      // The control would stop at the zero and read only the first rule.
      {std::u16string(u"allow https a\0deny https *", 26), u"the text holds a zero character"},
  };
  for (const auto& c : bad) {
    error.clear();
    EXPECT_FALSE(StoreCheckedRuleText(c.text, &error).has_value());
    EXPECT_EQ(error.substr(0, std::char_traits<char16_t>::length(c.error)), c.error);
  }
}

TEST(SiteRulesStorage, TextEndsAtTheFirstZeroUnitOrAnOddByte) {
  // A zero unit ends the text, as the module's zero-terminated copy does.
  auto stored = StoredBytesFromRuleText(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(RuleTextFromStoredBytes(stored), u"ab");
  // A trailing odd byte becomes a unit of its own.
  std::vector<std::uint8_t> plain = {'a', 0, 'b'};
  ScrambleRuleBytes(plain);
  EXPECT_EQ(RuleTextFromStoredBytes(plain), u"ab");
  EXPECT_EQ(RuleTextFromStoredBytes({}), u"");
}

}  // namespace
}  // namespace QRavix
