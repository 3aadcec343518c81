/*
 * Tests the LDAP directory layer in three stages: pure string checks, choice of a domain
 * controller through DNS SRV records, and binds and searches on a connection. Look-ups go to a
 * fake DNS server on loopback, and searches to one test directory server shared by a whole suite.
 * A connection passes through Open, SetOptions, a bind and then Search, with ResultCode and
 * Truncated describing the last operation. The settings are process-wide, so tests that set them
 * put default ones back at their end.
 */
#include "platform/sys/ldap_directory.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "support/test_directory_server.h"

namespace {

using pgr::test::FakeDnsServer;
using pgr::test::FakeSrvRecord;
using pgr::test::kTestDirectoryBindDn;
using pgr::test::kTestDirectoryPassword;
using pgr::test::kTestDirectorySuffix;
using pgr::test::TestDirectoryServer;

// The client library's own codes for a lost server and a malformed filter.
constexpr int kLdapServerDown = -1;
constexpr int kLdapFilterError = -7;
// Negative codes arise in the client library, so they cannot be mistaken for a result sent by a
// server, which is zero or above.
constexpr int kLdapParamError = -9;

// A special byte becomes a backslash and two hex digits, so "a*b" turns into "a\2ab". Commas,
// equals signs and UTF-8 bytes have no special meaning inside a filter value and pass unchanged.
TEST(LdapEscapeFilterValue, EscapesTheFilterCharactersOnly) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  // The NUL case gives its length, 7, because a plain literal would end at "nul". The "e" after
  // the UTF-8 bytes is a literal of its own, since the compiler would otherwise read it as one
  // more digit of the hex escape.
  const Case cases[] = {
      {"CN=Hosts,DC=example,DC=test", "CN=Hosts,DC=example,DC=test"},
      {"CN=Sales (EU),DC=example", "CN=Sales \\28EU\\29,DC=example"},
      {"a*b", "a\\2ab"},
      {"CN=Smith\\, John", "CN=Smith\\5c, John"},
      {std::string("nul\0end", 7), "nul\\00end"},
      {"x)(objectCategory=*", "x\\29\\28objectCategory=\\2a"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LdapEscapeFilterValue(c.value), c.escaped) << c.value;
  }
}

TEST(IsValidDirectoryDomain, TakesDnsNamesAndRefusesWhatWouldBreakAQuery) {
  // 63 bytes is the longest label DNS allows, so this one passes and the same label with one more
  // "a" fails.
  const std::string label63(63, 'a');
  struct Case {
    std::string domain;
    bool valid;
  };
  // One trailing dot is the root and is accepted, but a second one leaves an empty label. The name
  // of four long labels breaks only the limit on the whole: 4 * 63 + 3 dots + 5 for ".test" is 260
  // bytes, over the 253 that DNS allows.
  const Case cases[] = {
      {"example.test", true},
      {"example.test.", true},
      {"corp-1.sub_zone.example.test", true},
      {"single", true},
      {"b\xC3\xBC" "cher.example", true},
      {label63 + ".test", true},
      {"", false},
      {".", false},
      {"example..test", false},
      {".example.test", false},
      {"example.test..", false},
      {label63 + "a.test", false},
      {label63 + "." + label63 + "." + label63 + "." + label63 + ".test", false},
      {"exa mple.test", false},
      {"a,b.test", false},
      {"a(b).test", false},
      {"a*.test", false},
      {"dc=example", false},
      {"tab\t.test", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDirectoryDomain(c.domain), c.valid) << c.domain;
  }
}

// Points the look-up at a fake name server that belongs to the single test, so the answers and the
// list of queried names start afresh each time.
class LocateDirectoryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp before the settings change. GoogleTest then skips the test body
    // but still runs TearDown.
    ASSERT_TRUE(dns_.Start());
    LdapDirectorySettings settings;
    settings.nameServer = "127.0.0.1";
    settings.nameServerPort = dns_.Port();
    SetLdapDirectorySettings(settings);
  }
  void TearDown() override { SetLdapDirectorySettings(LdapDirectorySettings()); }

  FakeDnsServer dns_;
};

// The choice is deterministic, unlike the weighted random pick that the SRV standard describes:
// lowest priority first, then greatest weight, then order in the answer.
TEST_F(LocateDirectoryServerTest, PicksTheTargetByPriorityThenWeight) {
  struct Case {
    const char* what;
    std::vector<FakeSrvRecord> records;
    std::string host;
  };
  // The record fields are priority, weight, port and target. In the third case heavy wins with 90
  // against 10, while backup loses despite its weight of 100 because priority 5 comes after 0. In
  // the last case the "." target has the best priority, so it would win if it were not skipped.
  const Case cases[] = {
      {"one record", {{0, 100, 389, "dc1.example.test"}}, "dc1.example.test"},
      {"lowest priority wins",
       {{10, 100, 389, "far.example.test"}, {0, 1, 389, "near.example.test"}},
       "near.example.test"},
      {"highest weight among equals",
       {{0, 10, 389, "light.example.test"}, {0, 90, 389, "heavy.example.test"},
        {5, 100, 389, "backup.example.test"}},
       "heavy.example.test"},
      {"first on a tie", {{0, 50, 389, "a.example.test"}, {0, 50, 389, "b.example.test"}},
       "a.example.test"},
      {"the service declared absent is skipped",
       {{0, 0, 0, "."}, {1, 0, 389, "dc2.example.test"}},
       "dc2.example.test"},
  };
  // The same name gets new records on each pass, so Answer has to replace the old ones and the
  // look-up must not reuse an earlier result. A remembered dc1 would fail the second case.
  for (const Case& c : cases) {
    dns_.Answer("_ldap._tcp.dc._msdcs.example.test", c.records);
    EXPECT_EQ(LocateDirectoryServer("example.test"), c.host) << c.what;
  }
}

TEST_F(LocateDirectoryServerTest, AsksForTheDomainControllerRecordsOfTheDomain) {
  dns_.Answer("_ldap._tcp.dc._msdcs.corp.example.test", {{0, 0, 389, "dc.corp.example.test"}});
  // The trailing dot of the domain must be gone before the query name is built.
  EXPECT_EQ(LocateDirectoryServer("corp.example.test."), "dc.corp.example.test");
  // Comparing the whole list also catches a repeated or additional query.
  EXPECT_EQ(dns_.QueriedNames(),
            std::vector<std::string>{"_ldap._tcp.dc._msdcs.corp.example.test"});
}

TEST_F(LocateDirectoryServerTest, FailsWithNoSuchDomainWhenNoServerIsListed) {
  // One domain has no records at all and the other only declares the service absent. Callers get
  // the same error for both.
  dns_.Answer("_ldap._tcp.dc._msdcs.empty.test", {{0, 0, 0, "."}});
  for (const char* domain : {"unknown.test", "empty.test"}) {
    // Clearing the error first keeps a code left by the previous pass from satisfying the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LocateDirectoryServer(domain), "") << domain;
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DOMAIN) << domain;
  }
}

// A malformed name has its own error code, distinct from that of a domain without servers, and no
// query is sent for it.
TEST_F(LocateDirectoryServerTest, RefusesAMalformedDomainWithoutAsking) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LocateDirectoryServer("bad..domain"), "");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(dns_.QueriedNames().empty());
}

TEST_F(LocateDirectoryServerTest, AConfiguredServerTakesThePlaceOfTheLookUp) {
  // Starting from the current settings keeps the fake name server in place. With fresh settings a
  // look-up would go elsewhere, and the empty query list below would prove nothing.
  LdapDirectorySettings settings = GetLdapDirectorySettings();
  settings.serverHost = "dc9.example.test";
  SetLdapDirectorySettings(settings);
  EXPECT_EQ(LocateDirectoryServer("example.test"), "dc9.example.test");
  EXPECT_TRUE(dns_.QueriedNames().empty());
}

TEST(LdapConnectionOpen, RefusesHostsThatCannotStandInAnUrl) {
  // A slash, space, "@", "?" or "#" would end the host part of a URL early or change its meaning.
  // IPv6 addresses are passed bare, so the bracketed form is refused too.
  for (const char* host : {"", "dc1/evil", "dc 1", "user@dc1", "dc1?x", "dc1#x", "[::1]"}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LdapConnection::Open(host, 389), nullptr) << host;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << host;
  }
  // Open succeeds without a server at these addresses, so a non-null result says nothing about
  // whether the host can be reached.
  for (const char* host : {"dc1.example.test", "10.0.0.1", "::1", "fe80::1"}) {
    EXPECT_NE(LdapConnection::Open(host, 389), nullptr) << host;
  }
}

TEST(LdapConnectionBind, FailsCleanlyWhenNothingListens) {
  // A bound socket that never listens refuses connections on its port.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname then reads back which
  // it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

  auto connection = LdapConnection::Open("127.0.0.1", ntohs(address.sin_port));
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->SetOptions());
  // Open and SetOptions have succeeded by now, so the bind is the first step to notice that there
  // is no server.
  EXPECT_FALSE(connection->SimpleBind(kTestDirectoryBindDn, kTestDirectoryPassword));
  EXPECT_EQ(connection->ResultCode(), kLdapServerDown);
  // The socket is held until after the bind attempt so that no other process can take the port and
  // start listening on it.
  close(holder);
}

// Seven computers, more than the server's size limit of three for a plain search.
const char kFixture[] =
    "dn: CN=Host1,DC=example,DC=test\nobjectClass: testComputer\ncn: Host1\nname: Host1\n"
    "objectCategory: computer\ndNSHostName: host1.example.test\n"
    "memberOf: CN=Sales (EU),DC=example,DC=test\nmemberOf: CN=Admins,DC=example,DC=test\n\n"
    "dn: CN=Host2,DC=example,DC=test\nobjectClass: testComputer\ncn: Host2\n"
    "objectCategory: computer\n\n"
    "dn: CN=Host3,DC=example,DC=test\nobjectClass: testComputer\ncn: Host3\n"
    "objectCategory: computer\n\n"
    "dn: CN=Host4,DC=example,DC=test\nobjectClass: testComputer\ncn: Host4\n"
    "objectCategory: computer\n\n"
    "dn: CN=Host5,DC=example,DC=test\nobjectClass: testComputer\ncn: Host5\n"
    "objectCategory: computer\n\n"
    "dn: CN=Host6,DC=example,DC=test\nobjectClass: testComputer\ncn: Host6\n"
    "objectCategory: computer\n\n"
    "dn: CN=Host7,DC=example,DC=test\nobjectClass: testComputer\ncn: Host7\n"
    "objectCategory: computer\n\n"
    "dn: CN=Sales (EU),DC=example,DC=test\nobjectClass: testGroup\ncn: Sales (EU)\n"
    "objectCategory: group\n\n"
    "dn: CN=Sales (EU) North,DC=example,DC=test\nobjectClass: testGroup\n"
    "cn: Sales (EU) North\nobjectCategory: group\n\n";
// Soft and hard limits of 3 cut a plain search short, while the separate total for paged results
// lets a paged search go past them. The limits apply to "users", meaning authenticated clients, so
// the search tests bind first.
const char kLimits[] = "limits users size.soft=3 size.hard=3 size.prtotal=unlimited";

// The server is started once for the suite, and each test opens connections of its own. Tests must
// therefore leave the directory entries as they are.
class LdapConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestDirectoryServer;
    // The outcome is stored rather than asserted, so that SetUp can skip every test with the
    // reason when the server cannot start.
    started_ = server_->Start(kFixture, kLimits, &whyNot_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no test directory server: " << whyNot_;
  }

  // The checks are EXPECTs because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value. A failed Open gives the caller null.
  static std::unique_ptr<LdapConnection> Connect() {
    auto connection = LdapConnection::Open("127.0.0.1", server_->Port());
    EXPECT_NE(connection, nullptr);
    if (connection) {
      EXPECT_TRUE(connection->SetOptions());
    }
    return connection;
  }
  // A failed bind is recorded as a test failure, but the connection is still returned.
  static std::unique_ptr<LdapConnection> ConnectAndBind() {
    auto connection = Connect();
    if (connection) {
      EXPECT_TRUE(connection->SimpleBind(kTestDirectoryBindDn, kTestDirectoryPassword));
    }
    return connection;
  }
  // Sorted because LDAP promises no order of entries, so a result can be compared with a fixed
  // list.
  static std::vector<std::string> Names(const std::vector<LdapEntry>& entries) {
    std::vector<std::string> names;
    for (const LdapEntry& entry : entries) names.push_back(entry.FirstValue("cn"));
    std::sort(names.begin(), names.end());
    return names;
  }

  static TestDirectoryServer* server_;
  static bool started_;
  static std::string whyNot_;
};

TestDirectoryServer* LdapConnectionTest::server_ = nullptr;
bool LdapConnectionTest::started_ = false;
std::string LdapConnectionTest::whyNot_;

TEST_F(LdapConnectionTest, SimpleBindChecksTheCredentials) {
  struct Case {
    const char* dn;
    const char* password;
    int code;
  };
  // An unknown DN and a wrong password give the same code, so callers cannot tell them apart.
  const Case cases[] = {
      {kTestDirectoryBindDn, kTestDirectoryPassword, kLdapSuccess},
      {kTestDirectoryBindDn, "wrong", kLdapInvalidCredentials},
      {"CN=Nobody,DC=example,DC=test", kTestDirectoryPassword, kLdapInvalidCredentials},
      // An empty password would make an anonymous session of the bind.
      {kTestDirectoryBindDn, "", kLdapParamError},
  };
  // Each case has a fresh connection, so an earlier successful bind cannot affect a later one.
  for (const Case& c : cases) {
    auto connection = Connect();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->SimpleBind(c.dn, c.password), c.code == kLdapSuccess) << c.password;
    EXPECT_EQ(connection->ResultCode(), c.code) << c.password;
  }
}

TEST_F(LdapConnectionTest, BindFollowsTheSettings) {
  // A bind DN in the settings selects the simple bind with the password beside it.
  LdapDirectorySettings settings;
  settings.bindDn = kTestDirectoryBindDn;
  settings.bindPassword = kTestDirectoryPassword;
  EXPECT_TRUE(Connect()->Bind(settings));
  // Without a bind DN it is GSSAPI, which this test server does not offer.
  auto connection = Connect();
  EXPECT_FALSE(connection->Bind(LdapDirectorySettings()));
  EXPECT_NE(connection->ResultCode(), kLdapSuccess);
}

TEST_F(LdapConnectionTest, SearchGivesEachEntrysAttributesWithAllValues) {
  auto connection = ConnectAndBind();
  std::vector<LdapEntry> entries;
  // The base scope reads just the named entry. The fixture gives Host1 no operatingSystem, which
  // shows how a requested but absent attribute looks.
  ASSERT_TRUE(connection->Search("CN=Host1,DC=example,DC=test", LdapScope::kBase,
                                 "(objectCategory=computer)",
                                 {"name", "dNSHostName", "memberOf", "operatingSystem"}, 0,
                                 &entries));
  ASSERT_EQ(entries.size(), 1u);
  const LdapEntry& entry = entries[0];
  // DNs compare without regard to case, so the server may return a different spelling.
  EXPECT_EQ(strcasecmp(entry.dn.c_str(), "CN=Host1,DC=example,DC=test"), 0) << entry.dn;
  EXPECT_EQ(entry.FirstValue("name"), "Host1");
  // Attribute names are looked up without regard to case.
  EXPECT_EQ(entry.FirstValue("DNSHOSTNAME"), "host1.example.test");
  ASSERT_NE(entry.Values("memberOf"), nullptr);
  EXPECT_EQ(*entry.Values("memberOf"),
            (std::vector<std::string>{"CN=Sales (EU),DC=example,DC=test",
                                      "CN=Admins,DC=example,DC=test"}));
  // Values tells an absent attribute from an empty one by returning null, whereas FirstValue gives
  // "" and loses that difference.
  EXPECT_EQ(entry.Values("operatingSystem"), nullptr);
  EXPECT_EQ(entry.FirstValue("operatingSystem"), "");
  EXPECT_FALSE(connection->Truncated());
}

TEST_F(LdapConnectionTest, PagedSearchGathersEveryPagePastTheServersLimit) {
  auto connection = ConnectAndBind();
  std::vector<LdapEntry> entries;
  // Page size 0 asks for a plain search. It still returns true when the server stops at 3 of the 7
  // matches, so a caller has to look at Truncated to know that entries are lacking.
  ASSERT_TRUE(connection->Search(kTestDirectorySuffix, LdapScope::kSubtree,
                                 "(objectCategory=computer)", {"cn"}, 0, &entries));
  EXPECT_TRUE(connection->Truncated());
  EXPECT_EQ(entries.size(), 3u);

  // With pages of 2 the seven entries come as 2 + 2 + 2 + 1. The vector still holds three entries
  // from before, so the exact list below also shows that Search replaces its contents and resets
  // Truncated.
  ASSERT_TRUE(connection->Search(kTestDirectorySuffix, LdapScope::kSubtree,
                                 "(objectCategory=computer)", {"cn"}, 2, &entries));
  EXPECT_FALSE(connection->Truncated());
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Host1", "Host2", "Host3", "Host4",
                                                      "Host5", "Host6", "Host7"}));
}

TEST_F(LdapConnectionTest, FailedSearchLeavesNoEntriesAndTellsWhy) {
  auto connection = ConnectAndBind();
  // The vector starts with two blank entries so that finding it empty proves the failed search
  // cleared it.
  std::vector<LdapEntry> entries(2);
  // A missing base is an error reported by the server, unlike a filter that matches nothing below
  // an existing base, which succeeds with no entries.
  EXPECT_FALSE(connection->Search("CN=Missing,DC=example,DC=test", LdapScope::kBase,
                                  "(objectCategory=group)", {"cn"}, 0, &entries));
  EXPECT_EQ(connection->ResultCode(), kLdapNoSuchObject);
  EXPECT_TRUE(entries.empty());

  entries.resize(2);
  // The raw parentheses end the value too early, and the filter is refused with a client-side
  // code.
  EXPECT_FALSE(connection->Search(kTestDirectorySuffix, LdapScope::kSubtree,
                                  "(cn=Sales (EU))", {"cn"}, 1000, &entries));
  EXPECT_EQ(connection->ResultCode(), kLdapFilterError);
  EXPECT_TRUE(entries.empty());
}

TEST_F(LdapConnectionTest, AnEscapedValueMatchesOnlyItsOwnText) {
  auto connection = ConnectAndBind();
  std::vector<LdapEntry> entries;
  // The filter sent is "(cn=Sales \28EU\29)". It matches the one group and not "Sales (EU) North".
  ASSERT_TRUE(connection->Search(kTestDirectorySuffix, LdapScope::kSubtree,
                                 "(cn=" + LdapEscapeFilterValue("Sales (EU)") + ")", {"cn"},
                                 1000, &entries));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"Sales (EU)"});

  // Unescaped, the star would make a substring match of both groups.
  ASSERT_TRUE(connection->Search(kTestDirectorySuffix, LdapScope::kSubtree,
                                 "(cn=" + LdapEscapeFilterValue("Sales*") + ")", {"cn"}, 1000,
                                 &entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace

TEST(PrimaryDirectoryDomain, TakesTheSettingsDomainWhenItIsAValidName) {
  struct Case {
    std::string configured;
    std::string primary;
  };
  // A trailing dot is dropped from the result. An invalid configured name gives an empty string
  // and does not fall back to the system's domain.
  const Case cases[] = {
      {"corp.example.test", "corp.example.test"},
      {"corp.example.test.", "corp.example.test"},
      {"bad..name", ""},
      {"a/b", ""},
  };
  for (const Case& c : cases) {
    LdapDirectorySettings settings;
    settings.primaryDomain = c.configured;
    SetLdapDirectorySettings(settings);
    EXPECT_EQ(PrimaryDirectoryDomain(), c.primary) << c.configured;
  }
  // Clearing the settings undoes the loop and also lets the next call reach the resolver's domain.
  SetLdapDirectorySettings(LdapDirectorySettings());
  // Without one, the resolver's domain, which is a valid name or nothing.
  const std::string system = PrimaryDirectoryDomain();
  EXPECT_TRUE(system.empty() || IsValidDirectoryDomain(system)) << system;
}
