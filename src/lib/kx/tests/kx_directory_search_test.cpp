#include "lib/kx/kx_directory_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "lib/kx/tests/kx_test_text.h"
#include "support/test_directory_server.h"

namespace {

using pgr::test::FakeDnsServer;
using pgr::test::kTestDirectoryBindDn;
using pgr::test::kTestDirectoryPassword;
using pgr::test::TestDirectoryServer;

constexpr ULONGLONG kDay = 864000000000ULL;

using kx_test::Narrow;

TEST(DomainToBaseDn, MakesOneDomainComponentOfEachLabel) {
  struct Case {
    std::u16string domain;
    std::u16string base;
  };
  const Case cases[] = {
      {u"example.test", u"DC=example,DC=test"},
      {u"corp.example.test.", u"DC=corp,DC=example,DC=test"},
      {u"single", u"DC=single"},
  };
  for (const Case& c : cases) EXPECT_EQ(DomainToBaseDn(c.domain), c.base) << Narrow(c.domain);
}

TEST(ComputerSearchFilter, AddsTheGroupAndLogonClausesOnlyWhenAsked) {
  const ULONGLONG now = 133500000000000000ULL;
  const std::string head =
      "(&(objectCategory=computer)(!(userAccountControl:1.2.840.113556.1.4.803:=2))";
  struct Case {
    std::u16string group;
    INT days;
    std::string filter;
  };
  const Case cases[] = {
      {u"", 0, head + ")"},
      {u"", -5, head + ")"},
      {u"CN=Hosts,OU=Groups,DC=example,DC=test", 0,
       head + "(memberOf:1.2.840.113556.1.4.1941:=CN=Hosts,OU=Groups,DC=example,DC=test))"},
      // A group name is text from the settings: its filter characters must stay values.
      {u"CN=Sales (EU),DC=example,DC=test", 0,
       head + "(memberOf:1.2.840.113556.1.4.1941:=CN=Sales \\28EU\\29,DC=example,DC=test))"},
      {u"CN=Smith\\, J*,DC=x", 0, head + "(memberOf:1.2.840.113556.1.4.1941:=CN=Smith\\5c, J\\2a,DC=x))"},
      {u"x)(objectCategory=*", 0,
       head + "(memberOf:1.2.840.113556.1.4.1941:=x\\29\\28objectCategory=\\2a))"},
      {u"", 180, head + "(lastLogonTimestamp>=" + std::to_string(now - 180 * kDay) + "))"},
      {u"", 1, head + "(lastLogonTimestamp>=" + std::to_string(now - kDay) + "))"},
      // Further back than 1601: the count stops at 0 rather than wrapping around.
      {u"", 0x7FFFFFFF, head + "(lastLogonTimestamp>=0))"},
      {u"CN=G,DC=x", 7,
       head + "(memberOf:1.2.840.113556.1.4.1941:=CN=G,DC=x)(lastLogonTimestamp>=" +
           std::to_string(now - 7 * kDay) + "))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputerSearchFilter(c.group, c.days, now), c.filter) << Narrow(c.group) << " " << c.days;
  }
  EXPECT_EQ(ComputerSearchFilter(std::u16string(1, u'\xD800'), 0, now), "");
}

TEST(FileTimeDaysAgo, CountsBackWholeDaysAndStopsAt1601) {
  const ULONGLONG now = 133500000000000000ULL;
  struct Case {
    INT days;
    ULONGLONG expected;
  };
  const Case cases[] = {
      {0, now}, {-3, now}, {1, now - kDay}, {180, now - 180 * kDay}, {0x7FFFFFFF, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTimeDaysAgo(c.days, now), c.expected) << c.days;
  EXPECT_EQ(FileTimeDaysAgo(2, 2 * kDay), 0u);
  EXPECT_EQ(FileTimeDaysAgo(3, 2 * kDay), 0u);
  const ULONGLONG before = CurrentFileTime();
  const ULONGLONG ago = FileTimeDaysAgo(1);
  EXPECT_GE(ago + kDay, before);
  EXPECT_LE(ago + kDay, CurrentFileTime());
}

TEST(GroupNameFromDn, TakesTheCommonNameUpToTheFirstUnescapedComma) {
  struct Case {
    std::u16string dn;
    std::u16string name;
  };
  const Case cases[] = {
      {u"CN=Sales,OU=Groups,DC=example,DC=test", u"Sales"},
      {u"cn=Lower,DC=example", u"Lower"},
      {u"CN=Solo", u"Solo"},
      {u"CN=Smith\\, John,OU=Groups,DC=x", u"Smith, John"},
      {u"CN=A\\2CB\\3Dc,DC=x", u"A,B=c"},
      {u"CN=B\\C3\\BCro,DC=x", u"B\u00FCro"},
      {u"OU=Groups,DC=example,DC=test", u"OU=Groups,DC=example,DC=test"},
      {u"CN", u"CN"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupNameFromDn(c.dn), c.name) << Narrow(c.dn);
}

std::string Entry(const std::string& rdn, const std::string& category,
                  const std::vector<std::string>& lines) {
  std::string entry = "dn: CN=" + rdn + ",DC=example,DC=test\nobjectClass: testComputer\ncn: " +
                      rdn + "\nobjectCategory: " + category + "\n";
  for (const std::string& line : lines) entry += line + "\n";
  return entry + "\n";
}

// The forest's partitions: two domains, the schema (no domain), and cross-references a
// directory should not hold (a name that is no domain name, none at all, a repeat).
std::string ForestFixture() {
  const std::string partitions = "CN=Partitions,CN=Configuration,DC=example,DC=test";
  auto crossRef = [&](const std::string& cn, const std::vector<std::string>& lines) {
    std::string entry =
        "dn: CN=" + cn + "," + partitions + "\nobjectClass: crossRef\ncn: " + cn + "\n";
    for (const std::string& line : lines) entry += line + "\n";
    return entry + "\n";
  };
  return "dn: CN=Configuration,DC=example,DC=test\nobjectClass: testAccount\ncn: Configuration\n\n"
         "dn: " +
         partitions + "\nobjectClass: testAccount\ncn: Partitions\n\n" +
         crossRef("EXAMPLE", {"dnsRoot: example.test", "systemFlags: 3"}) +
         crossRef("CHILD", {"dnsRoot: child.example.test.", "systemFlags: 3"}) +
         crossRef("Schema", {"dnsRoot: schema.example.test", "systemFlags: 1"}) +
         crossRef("Odd", {"dnsRoot: ../../etc", "systemFlags: 3"}) +
         crossRef("NoRoot", {"systemFlags: 3"}) +
         crossRef("Again", {"dnsRoot: CHILD.example.test", "systemFlags: 2"});
}

std::string Fixture() {
  const ULONGLONG now = CurrentFileTime();
  const std::string recent = "lastLogonTimestamp: " + std::to_string(now - kDay);
  const std::string old = "lastLogonTimestamp: " + std::to_string(now - 400 * kDay);
  const std::string enabled = "userAccountControl: 4096";
  const std::string sales = "memberOf: CN=Sales (EU),DC=example,DC=test";
  return Entry("Zeta", "computer",
               {"name: Zeta", "dNSHostName: zeta.example.test", "operatingSystem: Windows 11",
                enabled, recent, sales, "memberOf: CN=Admins,DC=example,DC=test"}) +
         Entry("Alpha", "computer",
               {"name: Alpha", "dNSHostName: alpha.example.test",
                "operatingSystem: Windows Server 2022", enabled, old, sales,
                "memberOf: CN=Printers,DC=example,DC=test"}) +
         Entry("Beta Twin1", "computer", {"name: Beta", "dNSHostName: b2.example.test", enabled}) +
         Entry("Beta Twin2", "computer", {"name: Beta", "dNSHostName: b1.example.test", enabled}) +
         Entry("Buero", "computer", {"name:: QsO8cm8tUEM=", enabled, recent}) +
         Entry("Nameless", "computer", {"dNSHostName: nameless.example.test", enabled}) +
         Entry("Blank", "computer", {"operatingSystem: Linux", enabled, recent}) +
         Entry("Disabled", "computer",
               {"name: Disabled", "dNSHostName: disabled.example.test",
                "userAccountControl: 4098", recent,
                "memberOf: CN=Remote\\, Team,OU=Elsewhere,DC=other,DC=test"}) +
         Entry("Person", "person", {"name: Person", enabled, recent, sales}) +
         "dn: CN=Sales (EU),DC=example,DC=test\nobjectClass: testGroup\ncn: Sales (EU)\n"
         "objectCategory: group\n\n"
         "dn: CN=Admins,DC=example,DC=test\nobjectClass: testGroup\ncn: Admins\n"
         "objectCategory: group\n\n"
         "dn: CN=Printers,DC=example,DC=test\nobjectClass: testGroup\ncn: Printers\n"
         "objectCategory: container\n\n" + ForestFixture();
}

class DirectorySearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestDirectoryServer;
    started_ = server_->Start(Fixture(), "", &whyNot_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no test directory server: " << whyNot_;
    SetLdapDirectorySettings(Settings("127.0.0.1", kTestDirectoryPassword));
  }
  void TearDown() override { SetLdapDirectorySettings(LdapDirectorySettings()); }

  static LdapDirectorySettings Settings(const std::string& host, const std::string& password) {
    LdapDirectorySettings settings;
    settings.serverHost = host;
    settings.serverPort = server_->Port();
    settings.bindDn = kTestDirectoryBindDn;
    settings.bindPassword = password;
    return settings;
  }

  static TestDirectoryServer* server_;
  static bool started_;
  static std::string whyNot_;
};

TestDirectoryServer* DirectorySearchTest::server_ = nullptr;
bool DirectorySearchTest::started_ = false;
std::string DirectorySearchTest::whyNot_;

TEST_F(DirectorySearchTest, ListsEnabledComputersSortedByNameThenHostName) {
  testing::internal::CaptureStderr();
  const std::vector<DirectoryComputer> computers =
      SearchDirectoryComputers(u"example.test", u"", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<DirectoryComputer> expected = {
      {u"", u"nameless.example.test", u""},
      {u"Alpha", u"alpha.example.test", u"Windows Server 2022"},
      {u"Beta", u"b1.example.test", u""},
      {u"Beta", u"b2.example.test", u""},
      {u"B\u00FCro-PC", u"", u""},
      {u"Zeta", u"zeta.example.test", u"Windows 11"},
  };
  EXPECT_EQ(computers, expected);
}

TEST_F(DirectorySearchTest, DaysKeepOnlyComputersThatLoggedOnSince) {
  const std::vector<DirectoryComputer> computers =
      SearchDirectoryComputers(u"example.test", u"", 30);
  const std::vector<DirectoryComputer> expected = {
      {u"B\u00FCro-PC", u"", u""},
      {u"Zeta", u"zeta.example.test", u"Windows 11"},
  };
  EXPECT_EQ(computers, expected);
}

// This server has no nested-group matching rule, so a member search finds nothing here;
// what it shows is that a group name with filter characters still makes a valid search.
TEST_F(DirectorySearchTest, GroupNameWithFilterCharactersStillSearches) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(SearchDirectoryComputers(u"example.test", u"CN=Sales (EU),DC=example,DC=test", 0)
                  .empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DirectorySearchTest, FindsTheControllerThroughTheDomainsSrvRecords) {
  FakeDnsServer dns;
  ASSERT_TRUE(dns.Start());
  dns.Answer("_ldap._tcp.dc._msdcs.example.test", {{0, 100, 389, "127.0.0.1"}});
  LdapDirectorySettings settings = Settings("", kTestDirectoryPassword);
  settings.nameServer = "127.0.0.1";
  settings.nameServerPort = dns.Port();
  SetLdapDirectorySettings(settings);
  EXPECT_EQ(SearchDirectoryComputers(u"example.test", u"", 30).size(), 2u);
}

TEST_F(DirectorySearchTest, ListsTheGroupsOfComputersByTheirNames) {
  testing::internal::CaptureStderr();
  const std::vector<DirectoryGroup> groups = SearchDirectoryGroups(u"example.test");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].displayName, u"Admins");
  EXPECT_EQ(groups[0].distinguishedName, u"CN=Admins,DC=example,DC=test");
  // Not a group by its category: shown by the name in its distinguished name.
  EXPECT_EQ(groups[1].displayName, u"Printers");
  // In another domain, so not readable here.
  EXPECT_EQ(groups[2].displayName, u"Remote, Team");
  EXPECT_EQ(GroupNameFromDn(groups[2].distinguishedName), u"Remote, Team");
  // Listed once although two computers are members.
  EXPECT_EQ(groups[3].displayName, u"Sales (EU)");
  EXPECT_EQ(groups[3].distinguishedName, u"CN=Sales (EU),DC=example,DC=test");
}

TEST_F(DirectorySearchTest, ListsThePrimaryDomainThenTheForestsOtherDomains) {
  LdapDirectorySettings settings = Settings("127.0.0.1", kTestDirectoryPassword);
  settings.primaryDomain = "example.test.";
  SetLdapDirectorySettings(settings);
  testing::internal::CaptureStderr();
  // The primary first; the child once, spelled as the directory gives it first.
  std::vector<std::u16string> domains = SearchDirectoryDomains();
  ASSERT_EQ(domains.size(), 2u);
  EXPECT_EQ(domains[0], u"example.test");
  for (char16_t& c : domains[1]) c = c >= u'A' && c <= u'Z' ? c + 32 : c;
  EXPECT_EQ(domains[1], u"child.example.test");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  struct Case {
    const char* what;
    std::string primary;
    std::string password;
    std::string line;
  };
  const Case cases[] = {
      {"unknown domain", "elsewhere.test", kTestDirectoryPassword, "Domain search failed\n"},
      {"wrong password", "example.test", "wrong", "LDAP bind failed\n"},
      {"no domain name", "bad..domain", kTestDirectoryPassword, "No primary domain\n"},
  };
  for (const Case& c : cases) {
    settings = Settings("127.0.0.1", c.password);
    settings.primaryDomain = c.primary;
    SetLdapDirectorySettings(settings);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SearchDirectoryDomains().empty()) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
  }
}

// The filters as another LDAP client sends them find the same computers.
TEST_F(DirectorySearchTest, LdapsearchFindsTheSameComputersWithTheFilter) {
  if (access("/usr/bin/ldapsearch", X_OK) != 0)
    GTEST_SKIP() << "ldapsearch is missing (ldap-utils)";
  for (const INT days : {0, 30}) {
    const std::string filter = ComputerSearchFilter(u"", days, CurrentFileTime());
    const std::string command =
        "/usr/bin/ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(server_->Port()) +
        " -D '" + kTestDirectoryBindDn + "' -w '" + kTestDirectoryPassword +
        "' -b DC=example,DC=test '" + filter + "' dNSHostName 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::vector<std::string> seen;
    for (std::size_t at = output.find("dn: "); at != std::string::npos;
         at = output.find("dn: ", at + 1)) {
      seen.push_back(output.substr(at + 4, output.find('\n', at) - at - 4));
    }
    std::vector<std::string> hosts;
    for (std::size_t at = output.find("dNSHostName: "); at != std::string::npos;
         at = output.find("dNSHostName: ", at + 1)) {
      hosts.push_back(output.substr(at + 13, output.find('\n', at) - at - 13));
    }
    std::vector<std::string> ours;
    for (const DirectoryComputer& computer : SearchDirectoryComputers(u"example.test", u"", days)) {
      if (!computer.dnsHostName.empty()) ours.push_back(Narrow(computer.dnsHostName));
    }
    std::sort(hosts.begin(), hosts.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(hosts, ours) << filter;
    // Computers without name and host name are left out by us, not by the filter.
    EXPECT_EQ(seen.size(), days == 0 ? 7u : 3u) << output;
  }
}

TEST_F(DirectorySearchTest, EachFailureGivesAnEmptyListAndOneLine) {
  FakeDnsServer dns;
  ASSERT_TRUE(dns.Start());
  LdapDirectorySettings noController = Settings("", kTestDirectoryPassword);
  noController.nameServer = "127.0.0.1";
  noController.nameServerPort = dns.Port();

  struct Case {
    const char* what;
    LdapDirectorySettings settings;
    std::u16string domain;
    std::u16string group;
    std::string line;
  };
  const Case cases[] = {
      {"no controller", noController, u"example.test", u"", "Failed to locate DC\n"},
      {"wrong password", Settings("127.0.0.1", "wrong"), u"example.test", u"",
       "LDAP bind failed\n"},
      {"unknown base", Settings("127.0.0.1", kTestDirectoryPassword), u"other.test", u"",
       "Computer search failed\n"},
      {"malformed domain", Settings("127.0.0.1", kTestDirectoryPassword), u"example..test", u"",
       "Invalid domain name\n"},
      {"malformed group", Settings("127.0.0.1", kTestDirectoryPassword), u"example.test",
       std::u16string(1, u'\xDC00'), "Invalid group name\n"},
  };
  for (const Case& c : cases) {
    SetLdapDirectorySettings(c.settings);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SearchDirectoryComputers(c.domain, c.group, 0).empty()) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
    if (!c.group.empty()) continue;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SearchDirectoryGroups(c.domain).empty()) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
  }
}

}  // namespace
