#include "lib/lines/proxy_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The system source as the tests script it.
struct FakeSystem {
  bool ok = true;
  std::vector<std::string> answers;
  std::vector<std::string> urls;  // every URL asked for
};
FakeSystem g_fakeSystem;

bool FakeSource(const char* url, std::vector<std::string>* proxies) {
  g_fakeSystem.urls.emplace_back(url);
  if (!g_fakeSystem.ok) return false;
  *proxies = g_fakeSystem.answers;
  return true;
}

const char* const kEnvNames[] = {"http_proxy", "https_proxy", "no_proxy",
                                 "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

class ProxyDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeSystem = FakeSystem{};
    previous_ = ProxySetSystemSource(&FakeSource);
    for (const char* name : kEnvNames)
      unsetenv(name);
    ini_ = (pgr::test::TestHome() / "proxy_discovery.ini").string();
    Ini("");
    ASSERT_TRUE(OsIniSetPathA(ini_.c_str()));
    fs::remove_all(FirefoxFolder());
    fs::remove_all(pgr::test::TestHome() / "snap");
  }
  void TearDown() override {
    ProxySetSystemSource(previous_);
    for (const char* name : kEnvNames)
      unsetenv(name);
    Ini("");
    fs::remove_all(FirefoxFolder());
  }

  void Ini(const std::string& text) { pgr::test::WriteFile(ini_, text); }
  static fs::path FirefoxFolder() { return pgr::test::TestHome() / ".mozilla" / "firefox"; }

  // A profile "Profile0" in the usual folder whose prefs.js holds `prefs`.
  static void Profile(const std::string& prefs) {
    pgr::test::WriteFile(FirefoxFolder() / "profiles.ini",
                         "[General]\nStartWithLastProfile=1\n\n[Profile1]\nName=other\n"
                         "IsRelative=1\nPath=other.prof\n\n[Profile0]\nName=default\n"
                         "IsRelative=1\nPath=abcd.default\nDefault=1\n");
    pgr::test::WriteFile(FirefoxFolder() / "abcd.default" / "prefs.js", prefs);
  }

  ProxySystemSource previous_ = nullptr;
  std::string ini_;
};

std::string Pref(const std::string& key, const std::string& value) {
  return "user_pref(\"network.proxy." + key + "\", " + value + ");\n";
}

const std::string kHeader =
    "// Mozilla User Preferences\n\nuser_pref(\"browser.startup.page\", 3);\n";

// ---------------------------------------------------------------------------------------

TEST(ProxyDiscoveryList, ParsesEntriesLikeTheSystemWritesThem) {
  struct Case {
    const char* list;
    bool found;
    const char* host;  // with a port asked for
    DWORD port;
    const char* joined;  // without
  };
  const Case cases[] = {
      {"first.example:8080;second.example:9090", true, "first.example", 8080,
       "first.example:8080;second.example:9090"},
      {"proxy.example.com", true, "proxy.example.com", 3128, "proxy.example.com:3128"},
      // A host without dots and a port is a host and a port, not a scheme.
      {"proxy:8080", true, "proxy", 8080, "proxy:8080"},
      {"http://proxy.example:81", true, "proxy.example", 81, "proxy.example:81"},
      {"HTTP://proxy.example", true, "proxy.example", 3128, "proxy.example:3128"},
      {"[2001:db8::1]:8080", true, "2001:db8::1", 8080, "[2001:db8::1]:8080"},
      {"[2001:db8::1]", true, "2001:db8::1", 3128, "[2001:db8::1]:3128"},
      {"  ;\t[]  ;a.example:1 b.example:2", true, "a.example", 1, "a.example:1;b.example:2"},
      {"[::1;b.example:2", true, "b.example", 2, "b.example:2"},
      {"http://[::1", true, "[::1", 3128, "[::1:3128"},
      {":8080;c.example:3", true, "c.example", 3, "c.example:3"},
      {"big.example:65536;ok.example:65535", true, "ok.example", 65535, "ok.example:65535"},
      {";; \t", false, "", 0, ""},
      {"[]", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string proxy = "stale";
    DWORD port = 7;
    EXPECT_EQ(kxProxySupport::ParseProxyList(c.list, &proxy, &port), c.found);
    if (c.found) {
      EXPECT_EQ(proxy, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(proxy, "");
    }
    std::string joined = "stale";
    EXPECT_EQ(kxProxySupport::ParseProxyList(c.list, &joined, nullptr), c.found);
    EXPECT_EQ(joined, c.joined);
    // What the joined form says reads back to the same first proxy.
    if (c.found && c.host[0] != '[') {
      std::string again;
      DWORD againPort = 0;
      ASSERT_TRUE(kxProxySupport::ParseProxyList(joined.c_str(), &again, &againPort));
      EXPECT_EQ(again, c.host);
      EXPECT_EQ(againPort, c.port);
    }
  }
}

TEST(ProxyDiscoveryList, RejectsMissingArguments) {
  std::string proxy = "stale";
  DWORD port = 0;
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::ParseProxyList("", &proxy, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(proxy, "");
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::ParseProxyList(nullptr, &proxy, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::ParseProxyList("p:1", nullptr, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProxyDiscoveryMatch, MatchesDomainsAndAddressRanges) {
  struct Case {
    const char* list;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {".local", "printer.local", true},
      {".local", "printer.localhost", false},
      {"localhost, .local", "printer.local", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"ample.com", "example.com", false},
      {"example.com", "example.com.evil", false},
      {"Example.com", "example.com", false},
      // Blanks after a comma are skipped; trailing ones are part of the entry.
      {"a.example ,b.example", "a.example", false},
      {"a.example,   b.example", "b.example", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.8", false},
      {"192.168.1.0/24", "[192.168.1.200]", true},
      {"[172.16.0.0]/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"0.0.0.0/1", "1.2.3.4", false},  // not an address pattern, and no such name
      {"10.0.0.0/8", "10.1.2.3/32", false},
      {"10.0.0.0/8", "ten.example", false},
      {"10.0.0.0/33", "10.0.0.0/33", true},  // a name pattern then, equal text
      {"", "example.com", false},
      {",,", "example.com", false},
      {"example.com,", "example.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(ProxyMatchNoProxyList(c.list, c.host), c.match);
  }
  const std::string longEntry(300, 'a');
  EXPECT_FALSE(ProxyMatchNoProxyList(longEntry.c_str(), longEntry.c_str()));
}

TEST(ProxyDiscoveryLookupUrl, NormalisesAddressLiterals) {
  struct Case {
    const char* host;
    const char* url;
  };
  const Case cases[] = {
      {"2001:db8::1", "http://[2001:DB8:0:0:0:0:0:1]"},
      {"[fe80::a:b]", "http://[FE80:0:0:0:0:0:A:B]"},
      {"::ffff:1.2.3.4", "http://[0:0:0:0:0:FFFF:102:304]"},
      {"010.001.002.003", "http://10.1.2.3"},
      {"host.example", "http://host.example"},
      {"0.1.2.3", "http://0.1.2.3"},  // not an address literal: left as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string url;
    ASSERT_TRUE(kxProxySupport::hosttolookupurl(&url, c.host));
    EXPECT_EQ(url, c.url);
  }
  std::string url;
  for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
    SetLastError(0);
    EXPECT_FALSE(kxProxySupport::hosttolookupurl(&url, bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::hosttolookupurl(nullptr, "a"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------

TEST_F(ProxyDiscovery, TypesChooseTheSources) {
  g_fakeSystem.answers = {"http://sys.example:8000"};
  Ini("[HTTP]\nProxyOverrule=own.example:8001\n");
  Profile(kHeader + Pref("type", "1") + Pref("http", "\"fox.example\"") +
          Pref("http_port", "8002"));
  struct Case {
    DWORD type;
    bool found;
    const char* host;
    DWORD port;
    bool asksSystem;
  };
  const Case cases[] = {
      {kProxyLookupAll, true, "sys.example", 8000, true},
      {kProxyLookupUser, true, "own.example", 8001, false},
      {kProxyLookupFirefox, true, "fox.example", 8002, false},
      {kProxyLookupSystem, true, "sys.example", 8000, true},
      {kProxyLookupNone, false, "", 0, false},
      {kProxyLookupNoneAlso, false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    g_fakeSystem.urls.clear();
    std::string proxy = "stale";
    DWORD port = 99;
    EXPECT_EQ(kxProxySupport::proxyforurl(c.type, "target.example", &proxy, &port), c.found);
    EXPECT_EQ(proxy, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(!g_fakeSystem.urls.empty(), c.asksSystem);
  }

  std::string proxy = "stale";
  DWORD port = 99;
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::proxyforurl(7, "target.example", &proxy, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(proxy, "");
  EXPECT_EQ(port, 0u);
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::proxyforurl(kProxyLookupAll, "", &proxy, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(kxProxySupport::proxyforurl(kProxyLookupAll, "t", nullptr, &port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProxyDiscovery, FirstSourceThatAnswersWinsInTheFullLookup) {
  Profile(kHeader + Pref("type", "1") + Pref("http", "\"fox.example\"") +
          Pref("http_port", "8002"));
  std::string proxy;
  DWORD port = 0;
  g_fakeSystem.answers = {"direct://"};
  setenv("http_proxy", "http://env.example:8003", 1);
  ASSERT_TRUE(kxProxySupport::proxyforurl(kProxyLookupAll, "t.example", &proxy, &port));
  EXPECT_EQ(proxy, "env.example");
  EXPECT_EQ(port, 8003u);
  unsetenv("http_proxy");
  g_fakeSystem.ok = false;
  ASSERT_TRUE(kxProxySupport::proxyforurl(kProxyLookupAll, "t.example", &proxy, &port));
  EXPECT_EQ(proxy, "fox.example");
  EXPECT_EQ(port, 8002u);
}

TEST_F(ProxyDiscovery, SystemAnswersBecomeTheProxyList) {
  struct Case {
    const char* name;
    bool ok;
    std::vector<std::string> answers;
    bool found;
    const char* host;
    DWORD port;
    const char* joined;
  };
  const Case cases[] = {
      {"two proxies", true, {"http://one.example:8080", "http://two.example:9090"}, true,
       "one.example", 8080, "one.example:8080;two.example:9090"},
      {"direct first", true, {"direct://", "http://one.example:8080"}, false, "", 0, ""},
      {"direct after a proxy", true, {"http://one.example:1", "direct://"}, true, "one.example",
       1, "one.example:1"},
      {"unusable kinds passed over", true,
       {"socks5://s.example:1080", "https://tls.example:443", "http://h.example:3"}, true,
       "h.example", 3, "h.example:3"},
      {"credentials and path dropped", true, {"http://user:pw@cred.example:81/x"}, true,
       "cred.example", 81, "cred.example:81"},
      {"ipv6 proxy", true, {"http://[2001:db8::5]:8080"}, true, "2001:db8::5", 8080,
       "[2001:db8::5]:8080"},
      {"only socks", true, {"socks://s.example:1080"}, false, "", 0, ""},
      {"nothing", true, {}, false, "", 0, ""},
      {"failed", false, {"http://one.example:8080"}, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fakeSystem.ok = c.ok;
    g_fakeSystem.answers = c.answers;
    std::string proxy = "stale";
    DWORD port = 99;
    EXPECT_EQ(kxProxySupport::oslibproxyforurl("Target.Example", &proxy, &port), c.found);
    EXPECT_EQ(proxy, c.host);
    EXPECT_EQ(port, c.port);
    std::string joined = "stale";
    EXPECT_EQ(kxProxySupport::oslibproxyforurl("Target.Example", &joined, nullptr), c.found);
    EXPECT_EQ(joined, c.joined);
  }
  g_fakeSystem.urls.clear();
  std::string proxy;
  DWORD port = 0;
  kxProxySupport::oslibproxyforurl("fe80::1", &proxy, &port);
  ASSERT_EQ(g_fakeSystem.urls.size(), 1u);
  EXPECT_EQ(g_fakeSystem.urls[0], "http://[FE80:0:0:0:0:0:0:1]");
}

TEST_F(ProxyDiscovery, FirefoxProfileAnswersOnlyForAManualProxy) {
  const std::string manual = Pref("type", "1");
  const std::string hostPort = Pref("http", "\"fox.example\"") + Pref("http_port", "3333");
  const std::string list = Pref("no_proxies_on", "\"localhost, 127.0.0.1, .local, 10.0.0.0/8, "
                                                 "ample.com\"");
  struct Case {
    const char* name;
    std::string prefs;
    const char* host;
    bool found;
  };
  const Case cases[] = {
      {"manual", manual + hostPort, "a.example", true},
      {"manual, settings in any order", hostPort + manual, "a.example", true},
      {"type 0", Pref("type", "0") + hostPort, "a.example", false},
      {"type absent", hostPort, "a.example", false},
      {"no port", manual + Pref("http", "\"fox.example\""), "a.example", false},
      {"port 0", manual + Pref("http", "\"fox.example\"") + Pref("http_port", "0"), "a.example",
       false},
      {"port out of range", manual + Pref("http", "\"fox.example\"") + Pref("http_port", "70000"),
       "a.example", false},
      {"host not quoted", manual + Pref("http", "fox.example") + Pref("http_port", "1"),
       "a.example", false},
      {"host too long", manual + Pref("http", "\"" + std::string(300, 'h') + "\"") +
                            Pref("http_port", "1"),
       "a.example", false},
      {"excluded domain", manual + hostPort + list, "printer.local", false},
      {"other host with a list", manual + hostPort + list, "printer.example", true},
      {"excluded range", manual + hostPort + list, "10.1.2.3", false},
      {"suffix of a name is no domain", manual + hostPort + list, "example.com", true},
      {"list before the rest", list + manual + hostPort, "printer.local", false},
      {"other keys pass", Pref("ssl", "\"tls.example\"") + Pref("ssl_port", "443") + manual +
                              Pref("share_proxy_settings", "true") + hostPort,
       "a.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Long filler puts the settings across the reader's chunk borders.
    Profile(kHeader + std::string(4090, '/') + "\n" + c.prefs + "// end of the file\n");
    std::string proxy = "stale";
    DWORD port = 99;
    EXPECT_EQ(kxProxySupport::firefoxproxyforurl(c.host, &proxy, &port), c.found);
    EXPECT_EQ(proxy, c.found ? "fox.example" : "");
    EXPECT_EQ(port, c.found ? 3333u : 0u);
  }
}

TEST_F(ProxyDiscovery, FirefoxProfileIsFoundWhereverItLives) {
  const std::string prefs = Pref("type", "1") + Pref("http", "\"fox.example\"") +
                            Pref("http_port", "3333") + "// end of the file\n";
  std::string proxy;
  DWORD port = 0;
  EXPECT_FALSE(kxProxySupport::firefoxproxyforurl("a.example", &proxy, &port));

  // An absolute profile path.
  const fs::path elsewhere = pgr::test::TestHome() / "profiles" / "abs.default";
  pgr::test::WriteFile(elsewhere / "prefs.js", prefs);
  pgr::test::WriteFile(FirefoxFolder() / "profiles.ini",
                       "[Profile0]\nIsRelative=0\nPath=" + elsewhere.string() + "\n");
  EXPECT_TRUE(kxProxySupport::firefoxproxyforurl("a.example", &proxy, &port));

  // The packaged browser's folder.
  fs::remove_all(FirefoxFolder());
  const fs::path snap = pgr::test::TestHome() / "snap/firefox/common/.mozilla/firefox";
  pgr::test::WriteFile(snap / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\n");
  pgr::test::WriteFile(snap / "p" / "prefs.js", prefs);
  EXPECT_TRUE(kxProxySupport::firefoxproxyforurl("a.example", &proxy, &port));
  EXPECT_EQ(port, 3333u);

  // No Profile0 section.
  pgr::test::WriteFile(snap / "profiles.ini", "[Profile1]\nIsRelative=1\nPath=p\n");
  EXPECT_FALSE(kxProxySupport::firefoxproxyforurl("a.example", &proxy, &port));
}

TEST_F(ProxyDiscovery, UserSettingsAndTheEnvironment) {
  struct Case {
    const char* name;
    const char* ini;
    std::vector<std::pair<const char*, const char*>> env;
    const char* host;
    bool found;
    const char* proxy;
    DWORD port;
  };
  const Case cases[] = {
      {"nothing set", "", {}, "a.example", false, "", 0},
      {"own setting", "[HTTP]\nProxyOverrule=own.example:81\n", {{"http_proxy", "e.example:1"}},
       "a.example", true, "own.example", 81},
      {"environment", "", {{"http_proxy", "http://u:p@env.example:8080/"}}, "a.example", true,
       "env.example", 8080},
      {"environment without scheme or port", "", {{"http_proxy", "env.example"}}, "a.example",
       true, "env.example", 3128},
      {"upper-case name ignored", "", {{"HTTP_PROXY", "env.example:1"}}, "a.example", false, "",
       0},
      {"no_proxy domain", "", {{"http_proxy", "env.example:1"}, {"no_proxy", "B.example,.Example"}},
       "A.EXAMPLE", false, "", 0},
      {"no_proxy other", "", {{"http_proxy", "env.example:1"}, {"no_proxy", "b.example"}},
       "a.example", true, "env.example", 1},
      {"no_proxy star", "", {{"http_proxy", "env.example:1"}, {"no_proxy", "*"}}, "a.example",
       false, "", 0},
      {"NO_PROXY range", "", {{"http_proxy", "env.example:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "10.9.9.9", false, "", 0},
      {"socks in the environment", "", {{"http_proxy", "socks5://s.example:1080"}}, "a.example",
       false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini(c.ini);
    for (const char* name : kEnvNames)
      unsetenv(name);
    for (const auto& [name, value] : c.env)
      setenv(name, value, 1);
    std::string proxy = "stale";
    DWORD port = 99;
    EXPECT_EQ(kxProxySupport::ieproxyforurl(c.host, &proxy, &port), c.found);
    EXPECT_EQ(proxy, c.proxy);
    EXPECT_EQ(port, c.port);
  }
}

// Proxy credentials go only to the proxy the user configured for this program.
TEST_F(ProxyDiscovery, RequestProxyKnowsWhetherItWasConfigured) {
  Profile(kHeader + Pref("type", "1") + Pref("http", "\"fox.example\"") +
          Pref("http_port", "8002"));
  struct Case {
    const char* name;
    const char* scheme;
    const char* configured;
    const char* ini;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> system;
    const char* text;
    ProxyOrigin origin;
  };
  const Case cases[] = {
      {"caller's setting", "https", "cfg.example:8888", "[HTTP]\nProxyOverrule=own.example:1\n",
       {{"https_proxy", "e.example:2"}}, {"http://s.example:3"}, "cfg.example:8888",
       ProxyOrigin::kConfigured},
      {"own setting", "https", nullptr, "[HTTP]\nProxyOverrule=[::1]:81\n",
       {{"https_proxy", "e.example:2"}}, {}, "[::1]:81", ProxyOrigin::kConfigured},
      {"https environment", "https", "", "", {{"https_proxy", "e.example:2"},
                                              {"http_proxy", "plain.example:4"}},
       {"http://s.example:3"}, "e.example:2", ProxyOrigin::kDiscovered},
      {"http environment", "http", "", "", {{"https_proxy", "e.example:2"},
                                            {"http_proxy", "plain.example:4"}},
       {}, "plain.example:4", ProxyOrigin::kDiscovered},
      {"no_proxy goes direct", "http", "", "", {{"http_proxy", "plain.example:4"},
                                                {"no_proxy", "target.example"}},
       {"http://s.example:3"}, "", ProxyOrigin::kNone},
      {"system", "https", "", "", {}, {"http://s.example:3"}, "s.example:3",
       ProxyOrigin::kDiscovered},
      {"firefox", "https", "", "", {}, {"direct://"}, "fox.example:8002",
       ProxyOrigin::kDiscovered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini(c.ini);
    for (const char* name : kEnvNames)
      unsetenv(name);
    for (const auto& [name, value] : c.env)
      setenv(name, value, 1);
    g_fakeSystem.answers = c.system;
    const ProxyChoice choice = ProxyForRequest(c.scheme, "target.example", c.configured);
    EXPECT_EQ(choice.Text(), c.text);
    EXPECT_EQ(choice.origin, c.origin);
    EXPECT_EQ(choice.MaySendCredentials(), c.origin == ProxyOrigin::kConfigured);
  }
}

}  // namespace

namespace {

// libproxy itself, on a system without a desktop session: it falls back to the environment.
TEST_F(ProxyDiscovery, LibproxyAnswersFromTheEnvironmentWithoutADesktop) {
  ProxySetSystemSource(nullptr);
  const char* const desktopNames[] = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                      "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : desktopNames) {
    if (const char* value = std::getenv(name))
      saved.emplace_back(name, value);
    unsetenv(name);
  }
  std::string proxy = "stale";
  DWORD port = 99;
  setenv("http_proxy", "http://envp.example:3333", 1);
  EXPECT_TRUE(kxProxySupport::oslibproxyforurl("a.example", &proxy, &port));
  EXPECT_EQ(proxy, "envp.example");
  EXPECT_EQ(port, 3333u);
  unsetenv("http_proxy");
  EXPECT_FALSE(kxProxySupport::oslibproxyforurl("a.example", &proxy, &port));
  EXPECT_EQ(proxy, "");
  EXPECT_EQ(port, 0u);
  for (const auto& [name, value] : saved)
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
