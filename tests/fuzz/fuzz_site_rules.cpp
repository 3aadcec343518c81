// The control's site rules and the page address they are matched against, on any input: a
// build's rule text is outside input for the reader, and the page's URL is whatever the page
// says it is. What must hold whatever the bytes:
// - a rule text reads as a list of well-formed rules or fails with an error text, never
//   both, and a list read back from its written form is the same list;
// - scrambling the stored bytes twice gives them back;
// - a page address is "scheme://host" within the length limits, and only an https page is
//   ever trusted, in a web context, whatever the rules and the URL.
//
// Input: byte 0 splits the rest into stored rule bytes and a UTF-8 URL; when its top bit is
// set the two parts pick rule words and URL pieces (and the rule text is stored first), so
// that random input still builds rules and URLs that reach every branch.

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "fuzz_check.h"
#include "products/control/com/site_policy.h"
#include "products/control/com/site_rules.h"

namespace {

using namespace QRavix;

const char* const kActions[] = {"allow", "deny", "trust", "allow", "deny", "allow", "", "Allow"};
const char* const kSchemes[] = {"https", "http", "file", "https", "https", "http", "ftp", ""};
const char* const kTargets[] = {"*", "*.example.com", "=example.com", "example.com", "LOCAL",
                                "INTRANET", "TRUSTED", "INTERNET", "UNTRUSTED", "*.",
                                "xn--bcher-kva.example", "a.example.com", "", "= *"};
const char* const kHosts[] = {"a.", "example.com", "b\xc3\xbc" "cher.example", "\xd0\xbf\xd1\x80.",
                              "xn--bcher-kva.example", "u:p@", "@", ":8443", "[::1]", "%41", ".", ""};
const char* const kUrlSchemes[] = {"https://", "http://", "file:///", "HTTPS://", "ftp://", "https:"};

// Lines of three words and URLs of a scheme and host pieces, from a few bytes each, so that
// short inputs make whole rule lists (mostly valid) and URLs that reach every branch.
std::string RuleText(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i + 2 < size && i < 3 * 8; i += 3) {
    text += kActions[data[i] % std::size(kActions)];
    text += data[i] & 0x80 ? "\t" : " ";
    text += kSchemes[data[i + 1] % std::size(kSchemes)];
    text += " ";
    text += kTargets[data[i + 2] % std::size(kTargets)];
    text += data[i + 1] & 0x80 ? "\r\n" : "\n";
  }
  return text;
}

std::string UrlText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  std::string text = kUrlSchemes[data[0] % std::size(kUrlSchemes)];
  for (std::size_t i = 1; i < size && i < 6; ++i) text += kHosts[data[i] % std::size(kHosts)];
  return text + "/page";
}

std::u16string Utf16(const std::string& utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

class Site : public PolicySite {
 public:
  std::u16string url;
  bool IsDesktopContainer() override { return false; }
  HRESULT GetPageLocation(std::u16string* out, LONG* zone) override {
    *out = url;
    *zone = static_cast<LONG>(url.size() % 5);
    return S_OK;
  }
};

class Control : public PolicyControl {
 public:
  Site* site = nullptr;
  std::vector<std::uint8_t> rules;
  PolicySite* ClientSite() override { return site; }
  bool ConnectionAccepted() override { return false; }
  std::optional<std::vector<std::uint8_t>> StoredSiteRules() override { return rules; }
  ConnectionProperties next;
  const ConnectionProperties& NextConnection() override { return next; }
  bool ConfirmConnection(const ConfirmationTexts&) override { return false; }
};

void CheckRules(const std::u16string& text) {
  const SiteRuleList list = ParseSiteRules(text);
  FUZZ_CHECK(list.ok == !list.rules.empty());
  FUZZ_CHECK(list.ok == list.error.empty());
  for (const auto& rule : list.rules) {
    FUZZ_CHECK(rule.scheme == u"http" || rule.scheme == u"https" || rule.scheme == u"file");
    FUZZ_CHECK(rule.zone >= kZoneNone && rule.zone <= kZoneUntrusted);
    FUZZ_CHECK(rule.pattern.has_value() == (rule.zone == kZoneNone));
    if (rule.pattern) {
      FUZZ_CHECK(!rule.pattern->empty());
      for (char16_t c : *rule.pattern) {
        FUZZ_CHECK(c != u' ' && c != u'\t' && c != u'\r' && c != u'\n');
      }
    }
  }
  if (list.ok) {
    const SiteRuleList again = ParseSiteRules(FormatSiteRules(list.rules));
    FUZZ_CHECK(again.ok && again.rules == list.rules);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fragments = (data[0] & 0x80) != 0;
  const std::size_t rest = size - 1;
  const std::size_t split = rest * (data[0] & 0x7F) / 0x7F;
  const std::uint8_t* ruleData = data + 1;
  const std::uint8_t* urlData = data + 1 + split;
  std::vector<std::uint8_t> rules(ruleData, ruleData + split);
  std::string urlBytes(reinterpret_cast<const char*>(urlData), rest - split);
  if (fragments) {
    rules = StoredBytesFromRuleText(Utf16(RuleText(ruleData, split)));
    urlBytes = UrlText(urlData, rest - split);
  }
  auto twice = rules;
  ScrambleRuleBytes(twice);
  ScrambleRuleBytes(twice);
  FUZZ_CHECK(twice == rules);
  CheckRules(RuleTextFromStoredBytes(rules));

  Site site;
  site.url = Utf16(urlBytes);
  const auto page = SplitPageUrl(site.url);
  if (page) {
    FUZZ_CHECK(!page->scheme.empty() && page->scheme.size() <= 32);
    FUZZ_CHECK(page->host.size() <= 256);
  }

  Control control;
  control.site = &site;
  control.rules = rules;
  ProcessSafety process(u"fuzz");
  SitePolicy policy(control, process);
  FUZZ_CHECK(policy.IsWebContext());
  const bool trusted = policy.IsTrusted();
  const std::u16string address = policy.GetPageAddress();
  FUZZ_CHECK(address == (page ? page->Address() : std::u16string()));
  if (trusted) {
    FUZZ_CHECK(page && page->scheme == u"https");
  }
  FUZZ_CHECK(policy.Allow(SafetyLevel::TrustedSite) == trusted);
  FUZZ_CHECK(!policy.Allow(SafetyLevel::DesktopOnly));
  return 0;
}
