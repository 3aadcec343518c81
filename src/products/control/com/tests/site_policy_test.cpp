#include "products/control/com/site_policy.h"

#include <gtest/gtest.h>

#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::Narrow;

class FakeSite : public PolicySite {
 public:
  bool desktop = false;
  HRESULT locationResult = S_OK;
  std::u16string url = u"https://www.example.com/page.html";
  LONG zone = kZoneInternet;
  int locationCalls = 0;

  bool IsDesktopContainer() override { return desktop; }
  HRESULT GetPageLocation(std::u16string* out, LONG* outZone) override {
    ++locationCalls;
    if (FAILED(locationResult)) return locationResult;
    *out = url;
    *outZone = zone;
    return S_OK;
  }
};

class FakeControl : public PolicyControl {
 public:
  FakeSite* site = nullptr;
  bool accepted = false;
  std::optional<std::vector<std::uint8_t>> rules;
  bool userAnswer = false;
  ConnectionProperties next;
  std::vector<ConfirmationTexts> prompts;

  void SetRules(std::u16string_view text) { rules = StoredBytesFromRuleText(text); }

  PolicySite* ClientSite() override { return site; }
  bool ConnectionAccepted() override { return accepted; }
  std::optional<std::vector<std::uint8_t>> StoredSiteRules() override { return rules; }
  const ConnectionProperties& NextConnection() override { return next; }
  bool ConfirmConnection(const ConfirmationTexts& texts) override {
    prompts.push_back(texts);
    return userAnswer;
  }
};

struct UrlCase {
  std::u16string url;
  std::optional<std::u16string> address;  // nothing: the URL is refused
};

TEST(SitePolicyPage, SplitsTheAddressTheRulesSee) {
  const UrlCase cases[] = {
      {u"https://www.example.com/a/b?c#d", u"https://www.example.com"},
      // The port is not part of the host.
      {u"https://www.example.com:8443/", u"https://www.example.com"},
      // Scheme and host arrive lower-case.
      {u"HTTPS://WWW.Example.COM/", u"https://www.example.com"},
      {u"http://intranet/", u"http://intranet"},
      {u"file:///home/user/page.html", u"file://"},
      // Internationalised hosts are matched in their ASCII form.
      {u"https://b\u00fccher.example/", u"https://xn--bcher-kva.example"},
      {u"https://www.\u043f\u0440\u0438\u043c\u0435\u0440.test/", u"https://www.xn--e1afmkfd.test"},
      // A user name or password can hide the real host behind a trusted-looking one.
      {u"https://www.example.com@evil.test/", std::nullopt},
      {u"https://user:pw@www.example.com/", std::nullopt},
      {u"http://:pw@www.example.com/", std::nullopt},
      // Tricks that put a trusted name in front of another host: the host is the one a
      // browser connects to, or the page is refused.
      {u"https://trusted.example\\@evil.test/", std::nullopt},
      {u"https://evil.test\\@trusted.example/", std::nullopt},
      {u"https://trusted.example%2eevil.test/", u"https://trusted.example.evil.test"},
      {u"https://trusted.example%00.evil/", std::nullopt},
      // Full-width letters map to ASCII as the system's IDN conversion does.
      {u"https://\uff54rusted.example/", u"https://trusted.example"},
      // Not a URL, or too long a host.
      {u"", std::nullopt},
      {u"no scheme here", std::nullopt},
      {u"https://www." + std::u16string(260, u'a') + u".com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    const auto page = SplitPageUrl(c.url);
    ASSERT_EQ(page.has_value(), c.address.has_value());
    if (page) {
      EXPECT_EQ(page->Address(), *c.address);
    }
  }
}

TEST(SitePolicyPage, UnicodeHostMatchesOnlyItsAsciiPattern) {
  FakeSite site;
  site.url = u"https://www.b\u00fccher.example/";
  FakeControl control;
  control.site = &site;
  ProcessSafety process(u"container");
  control.SetRules(u"allow https *.xn--bcher-kva.example");
  EXPECT_TRUE(SitePolicy(control, process).IsTrusted());
  // A pattern written in Unicode never matches: hosts reach the rules converted.
  control.SetRules(u"allow https *.b\u00fccher.example");
  EXPECT_FALSE(SitePolicy(control, process).IsTrusted());
}

// Where the control sits, for the table of levels.
enum class Setting {
  Desktop,            // our containment layer's site
  DesktopButAsked,    // the same, in a process where object safety was asked
  WebTrusted,         // a page the rules allow
  WebUntrusted,       // a page no rule allows
  WebNoRules,         // a build without rule text
  WebNoSite,          // the container never set a client site
  WebAccepted,        // an untrusted page, a connection the user accepted is opening
  WebUserAccepts,     // an untrusted page, the user accepts the prompt
};

struct LevelCase {
  Setting setting;
  SafetyLevel level;
  bool allowed;
  bool prompted;
};

TEST(SitePolicyLevels, EachLevelAgainstEachSetting) {
  using S = Setting;
  using L = SafetyLevel;
  const LevelCase cases[] = {
      {S::Desktop, L::None, true, false},
      {S::Desktop, L::DesktopOnly, true, false},
      {S::Desktop, L::TrustedSite, true, false},
      {S::Desktop, L::ActiveConnection, true, false},
      {S::Desktop, L::WithConfirmation, true, false},

      {S::DesktopButAsked, L::None, true, false},
      {S::DesktopButAsked, L::DesktopOnly, false, false},
      {S::DesktopButAsked, L::TrustedSite, false, false},
      {S::DesktopButAsked, L::WithConfirmation, false, true},

      {S::WebTrusted, L::None, true, false},
      {S::WebTrusted, L::DesktopOnly, false, false},
      {S::WebTrusted, L::TrustedSite, true, false},
      {S::WebTrusted, L::ActiveConnection, true, false},
      {S::WebTrusted, L::WithConfirmation, true, false},

      {S::WebUntrusted, L::None, true, false},
      {S::WebUntrusted, L::DesktopOnly, false, false},
      {S::WebUntrusted, L::TrustedSite, false, false},
      {S::WebUntrusted, L::ActiveConnection, false, false},
      {S::WebUntrusted, L::WithConfirmation, false, true},

      {S::WebNoRules, L::TrustedSite, false, false},
      {S::WebNoRules, L::WithConfirmation, false, true},

      {S::WebNoSite, L::None, true, false},
      {S::WebNoSite, L::DesktopOnly, false, false},
      {S::WebNoSite, L::TrustedSite, false, false},
      {S::WebNoSite, L::WithConfirmation, false, true},

      {S::WebAccepted, L::DesktopOnly, false, false},
      {S::WebAccepted, L::TrustedSite, false, false},
      {S::WebAccepted, L::ActiveConnection, true, false},
      {S::WebAccepted, L::WithConfirmation, true, false},

      {S::WebUserAccepts, L::DesktopOnly, false, false},
      {S::WebUserAccepts, L::TrustedSite, false, false},
      {S::WebUserAccepts, L::ActiveConnection, false, false},
      {S::WebUserAccepts, L::WithConfirmation, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << static_cast<int>(c.setting) << " level "
                                    << static_cast<int>(c.level));
    ProcessSafety process(u"container");
    FakeSite site;
    FakeControl control;
    control.site = &site;
    control.SetRules(u"allow https =trusted.example\ndeny https *");
    switch (c.setting) {
      case S::Desktop: site.desktop = true; break;
      case S::DesktopButAsked:
        site.desktop = true;
        process.NoteSafetyOptionsAsked();
        break;
      case S::WebTrusted: site.url = u"https://trusted.example/x"; break;
      case S::WebUntrusted: break;
      case S::WebNoRules: control.rules.reset(); break;
      case S::WebNoSite: control.site = nullptr; break;
      case S::WebAccepted: control.accepted = true; break;
      case S::WebUserAccepts: control.userAnswer = true; break;
    }
    SitePolicy policy(control, process);
    EXPECT_EQ(policy.Allow(c.level), c.allowed);
    EXPECT_EQ(!control.prompts.empty(), c.prompted);
  }
}

TEST(SitePolicyLevels, ThePromptNamesConnectionAndPageEachTime) {
  ProcessSafety process(u"container");
  FakeSite site;
  site.url = u"https://www.example.com:444/start";
  FakeControl control;
  control.site = &site;
  control.next.ResetToControlDefaults();
  control.next.CommProfile = 3;
  control.next.HostAddress = u"host-7";
  SitePolicy policy(control, process);
  control.userAnswer = true;
  EXPECT_TRUE(policy.Allow(SafetyLevel::WithConfirmation));
  control.userAnswer = false;
  control.next.CommProfile = 1;
  EXPECT_FALSE(policy.Allow(SafetyLevel::WithConfirmation));
  // The answer is not kept: each call that needs it asks again, with the record as it is.
  EXPECT_EQ(control.prompts,
            (std::vector<ConfirmationTexts>{{u"Nimbara", u"host-7", u"https://www.example.com"},
                                            {u"HTTP", u"host-7", u"https://www.example.com"}}));
  const std::pair<LONG, const char16_t*> names[] = {
      {-1, u""}, {0, u"TCP"}, {1, u"HTTP"}, {2, u"UDP"}, {3, u"Nimbara"}, {4, u""}};
  for (const auto& [profile, name] : names) EXPECT_EQ(ConfirmationProfileName(profile), name);
}

TEST(SitePolicyLevels, PromptWithoutAPageNamesNone) {
  ProcessSafety process(u"container");
  FakeSite site;
  site.locationResult = E_FAIL;
  FakeControl control;
  control.site = &site;
  SitePolicy policy(control, process);
  EXPECT_FALSE(policy.Allow(SafetyLevel::WithConfirmation));
  ASSERT_EQ(control.prompts.size(), 1u);
  EXPECT_EQ(control.prompts[0].pageAddress, u"");
}

TEST(SitePolicyContext, OnlyADesktopContainerInAnUnaskedProcessIsDesktop) {
  ProcessSafety process(u"container");
  FakeSite desktop;
  desktop.desktop = true;
  FakeSite scripting;  // a site that omits the desktop-container service
  scripting.locationResult = E_NOINTERFACE;
  FakeControl a, b, c;
  a.site = &desktop;
  b.site = &scripting;
  SitePolicy onDesktop(a, process), onScriptingSite(b, process), withoutSite(c, process);
  EXPECT_FALSE(onDesktop.IsWebContext());
  // No page could be found, and still the context is a web one.
  EXPECT_TRUE(onScriptingSite.IsWebContext());
  EXPECT_TRUE(onScriptingSite.GetPageAddress().empty());
  EXPECT_TRUE(withoutSite.IsWebContext());
}

TEST(SitePolicyContext, AskingObjectSafetyOnceMakesEveryControlWebForGood) {
  ProcessSafety process(u"container");
  FakeSite site;
  site.desktop = true;
  FakeControl first, later;
  first.site = &site;
  later.site = &site;
  SitePolicy firstPolicy(first, process);
  EXPECT_TRUE(firstPolicy.Allow(SafetyLevel::DesktopOnly));

  // Another control of the process, in another container, is asked about safety, even
  // with an interface it does not implement.
  ObjectSafetyOptions other(process);
  EXPECT_EQ(other.SetInterfaceSafetyOptions(false, 1, 1), E_NOINTERFACE);

  EXPECT_FALSE(firstPolicy.Allow(SafetyLevel::DesktopOnly));
  SitePolicy laterPolicy(later, process);
  EXPECT_TRUE(laterPolicy.IsWebContext());
  EXPECT_FALSE(laterPolicy.Allow(SafetyLevel::DesktopOnly));
}

TEST(SitePolicyContext, TheBrowserProcessIsAlwaysWeb) {
  for (const char16_t* name : {u"iexplore.exe", u"IExplore.EXE"}) {
    ProcessSafety process(name);
    FakeSite site;
    site.desktop = true;
    FakeControl control;
    control.site = &site;
    SitePolicy policy(control, process);
    EXPECT_TRUE(policy.IsHostedByBrowser());
    EXPECT_TRUE(policy.IsWebContext());
  }
  EXPECT_FALSE(ProcessSafety(u"iexplore.exe.bak").IsHostedByBrowser());
}

TEST(SitePolicyVerdict, EvaluatedOnceAndKeptWhenThePageNavigates) {
  ProcessSafety process(u"container");
  FakeSite site;
  site.url = u"https://trusted.example/";
  FakeControl control;
  control.site = &site;
  control.SetRules(u"allow https =trusted.example");
  SitePolicy policy(control, process);
  EXPECT_TRUE(policy.IsTrusted());
  EXPECT_EQ(policy.GetPageAddress(), u"https://trusted.example");

  site.url = u"https://elsewhere.example/";
  control.SetRules(u"deny https *");
  EXPECT_TRUE(policy.IsTrusted());
  EXPECT_TRUE(policy.Allow(SafetyLevel::TrustedSite));
  EXPECT_EQ(policy.GetPageAddress(), u"https://trusted.example");
  EXPECT_EQ(site.locationCalls, 1);

  // A new control on the navigated page sees the new page.
  SitePolicy fresh(control, process);
  EXPECT_FALSE(fresh.IsTrusted());
  EXPECT_EQ(fresh.GetPageAddress(), u"https://elsewhere.example");
}

TEST(SitePolicyVerdict, AFailedEvaluationIsKeptToo) {
  ProcessSafety process(u"container");
  FakeSite site;
  site.locationResult = E_FAIL;
  FakeControl control;
  control.site = &site;
  control.SetRules(u"allow https *");
  SitePolicy policy(control, process);
  EXPECT_FALSE(policy.IsTrusted());
  site.locationResult = S_OK;
  EXPECT_FALSE(policy.IsTrusted());
  EXPECT_TRUE(policy.GetPageAddress().empty());
  EXPECT_EQ(site.locationCalls, 1);
}

struct VerdictCase {
  const char16_t* url;
  LONG zone;
  const char16_t* rules;  // null: the build carries no rule text
  bool trusted;
  const char16_t* address;
};

TEST(SitePolicyVerdict, PageAndRulesTogether) {
  const VerdictCase cases[] = {
      {u"https://a.example.com/", kZoneInternet, u"allow https *.example.com", true,
       u"https://a.example.com"},
      {u"https://a.example.com:8443/", kZoneInternet, u"allow https *.example.com", true,
       u"https://a.example.com"},
      {u"https://example.com/", kZoneInternet, u"allow https *.example.com", false,
       u"https://example.com"},
      {u"https://intranet-host/", kZoneIntranet, u"allow https INTRANET", true,
       u"https://intranet-host"},
      // The zone is the site's answer, not guessed from the host.
      {u"https://intranet-host/", kZoneInternet, u"allow https INTRANET", false,
       u"https://intranet-host"},
      {u"http://a.example.com/", kZoneInternet, u"allow http *", false, u"http://a.example.com"},
      {u"file:///srv/page.html", kZoneLocal, u"allow file LOCAL", false, u"file://"},
      {u"https://a.example.com/", kZoneInternet, nullptr, false, u"https://a.example.com"},
      // A bad rule text trusts nothing.
      {u"https://a.example.com/", kZoneInternet, u"allow https *\nallow gopher *", false,
       u"https://a.example.com"},
      // A page hiding behind a user name is never trusted and has no address.
      {u"https://a.example.com@evil.test/", kZoneInternet, u"allow https *", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    ProcessSafety process(u"container");
    FakeSite site;
    site.url = c.url;
    site.zone = c.zone;
    FakeControl control;
    control.site = &site;
    if (c.rules) control.SetRules(c.rules);
    SitePolicy policy(control, process);
    EXPECT_EQ(policy.IsTrusted(), c.trusted);
    EXPECT_EQ(policy.GetPageAddress(), c.address);
  }
}

TEST(SitePolicyVerdict, KeepsTheRuleError) {
  ProcessSafety process(u"container");
  FakeSite site;
  FakeControl control;
  control.site = &site;
  control.SetRules(u"allow https *\nallow gopher *");
  SitePolicy policy(control, process);
  EXPECT_FALSE(policy.IsTrusted());
  EXPECT_EQ(policy.RuleError().substr(0, 30), u"invalid line 1: allow gopher *");
}

TEST(ObjectSafety, OptionsAsTheContainerSeesThem) {
  ProcessSafety process(u"container");
  ObjectSafetyOptions safety(process);
  DWORD supported = 99, enabled = 99;
  EXPECT_EQ(safety.GetInterfaceSafetyOptions(true, nullptr, &enabled), E_POINTER);
  EXPECT_TRUE(process.SafetyOptionsAsked());
  EXPECT_EQ(safety.GetInterfaceSafetyOptions(true, &supported, nullptr), E_POINTER);

  EXPECT_EQ(safety.GetInterfaceSafetyOptions(false, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);

  EXPECT_EQ(safety.GetInterfaceSafetyOptions(true, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);

  struct Step {
    DWORD mask, enabled;
    HRESULT result;
    DWORD after;
  };
  const Step steps[] = {
      {3, 3, S_OK, 3},
      {1, 0, S_OK, 2},          // only the masked bit changes
      {0, 3, S_OK, 2},          // an empty mask changes nothing
      {4, 4, E_FAIL, 2},        // an option we do not know
      {3 | 0x10, 1, E_FAIL, 2},
      {2, 1, S_OK, 0},          // enabled bits outside the mask are ignored
  };
  for (const auto& s : steps) {
    EXPECT_EQ(safety.SetInterfaceSafetyOptions(true, s.mask, s.enabled), s.result);
    ASSERT_EQ(safety.GetInterfaceSafetyOptions(true, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, s.after) << s.mask << " " << s.enabled;
  }
}

TEST(ObjectSafety, TheProcessStateStartsUnasked) {
  // The real process's state: this test program never asks about object safety.
  EXPECT_FALSE(ProcessSafety::Instance().SafetyOptionsAsked());
  EXPECT_FALSE(ProcessSafety::Instance().IsHostedByBrowser());
}

}  // namespace
}  // namespace QRavix
