// The engine's station: transport names as the engine makes them, the name-search filter,
// the station records a search returns, the own name, the address-list text, the
// name-server client's refusals, the name-server group's limit and its opening of the
// transport's name-server client.

#include "lib/session/station.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_name_forms.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

std::string g_stationTrace;
void CollectStationTrace(const char* text, std::size_t length) { g_stationTrace.append(text, length); }

struct NameCase {
  const char* text;
  DWORD type;
  int result;
  BYTE typeByte;
};

TEST(KxMakeTransportName, MakesNamesOfTheAskedTypeAndClearsOnFailure) {
  const NameCase cases[] = {
      {"MAIN", 0, kQtlTextName, 'M'},
      {"STATION1", 0, kQtlTextDialName, 'S'},  // a digit: the transport's dial form
      {"10.0.0.7", 0, kQtlTextIpv4Name, kQtlNameIpv4},
      {"10.0.0.7", 2, kQtlTextIpv4Name, kQtlNameIpv4},
      {"STATION1", 2, 0, 0},      // not an IPv4 address
      {"0x0A0B0C0D0E0F", 1, kQtlTextNodeName, kQtlNameNode},
      {"STATION1", 1, 0, 0},
      {"group", 4, kQtlTextDialName, 4},
      {"name", 31, kQtlTextDialName, 31},
      {"anything", 19, 0, 0},     // type 19 always fails
      {"anything", 32, 0, 0},
      {"anything", 200, 0, 0},
  };
  for (const NameCase& c : cases) {
    BYTE name[32];
    std::memset(name, 0xEE, sizeof name);
    EXPECT_EQ(KxMakeTransportName(name, c.text, c.type), c.result) << c.text << " " << c.type;
    EXPECT_EQ(name[0], c.typeByte) << c.text << " " << c.type;
    if (c.result == 0) {
      for (BYTE b : name) EXPECT_EQ(b, 0) << c.text << " " << c.type;
    }
  }
  BYTE name[32];
  EXPECT_EQ(KxMakeTransportName(name, nullptr, 0), 0);
}

TEST(KxTransportNameText, GivesTheTextAndTheTypeAndClearsToTheEmptyName) {
  BYTE name[32];
  ASSERT_NE(KxMakeTransportName(name, "group", 4), 0);
  std::string text;
  EXPECT_EQ(KxTransportNameText(&text, name), 4u);
  EXPECT_NE(text.find("group"), std::string::npos);
  ASSERT_NE(KxMakeTransportName(name, "STATION1", 0), 0);
  EXPECT_EQ(KxTransportNameText(&text, name), 0u);  // a plain text name: type 32 and up
  EXPECT_EQ(text, "STATION1");
  KxClearTransportName(name);
  EXPECT_EQ(KxTransportNameText(&text, name), 32u);
  EXPECT_TRUE(text.empty());
}

struct FilterCase {
  DWORD type;
  const char* name;
  bool exact;
  DWORD match;
};

TEST(KxMakeSearchFilter, MatchLengthFollowsTypeNameLengthAndExactness) {
  const FilterCase cases[] = {
      {1, "0x0A0B0C0D0E0F", false, 7},  // 14 characters and more: the whole node
      {1, "0x0A0B0C0D0E0F", true, 7},
      {0, "STATION", false, 7},
      {0, "STATION", true, 65535},
      {4, "group", false, 6},
      {4, "group", true, 65535},
      {0, "", false, 0},
      {3, "", false, 1},
      {0, nullptr, false, 0},
  };
  for (const FilterCase& c : cases) {
    BYTE filter[32];
    DWORD match = 12345;
    ASSERT_TRUE(KxMakeSearchFilter(c.type, c.name, c.exact, filter, &match))
        << c.type << " " << (c.name ? c.name : "(null)");
    EXPECT_EQ(match, c.match) << c.type << " " << (c.name ? c.name : "(null)");
  }
  // Type 2 takes the name argument as a 4-byte address.
  const BYTE address[4] = {10, 0, 0, 7};
  BYTE filter[32];
  DWORD match = 0;
  ASSERT_TRUE(KxMakeSearchFilter(2, reinterpret_cast<const char*>(address), false, filter, &match));
  EXPECT_EQ(match, 5u);
  EXPECT_EQ(filter[0], 2);
  EXPECT_EQ(std::memcmp(filter + 1, address, 4), 0);
  // A name the type cannot take is an invalid filter.
  EXPECT_FALSE(KxMakeSearchFilter(19, "x", false, filter, &match));
  EXPECT_FALSE(KxMakeSearchFilter(1, "STATION", false, filter, &match));
}

TEST(KxStation, CopiesAllItsMembersAndTellsANameServerByItsAttribute) {
  BYTE name[32];
  ASSERT_NE(KxMakeTransportName(name, "SERVER", 0), 0);
  KxStation station(name, 0x04030201, 0x08070605, KxStation::kNameServer | 0x100);
  KxStation copy(station);
  EXPECT_STREQ(copy.GetNameText(), "SERVER");
  EXPECT_EQ(std::memcmp(copy.GetName(), name, 32), 0);
  EXPECT_EQ(copy.GetAddress0(), 0x04030201u);
  EXPECT_EQ(copy.GetAddress1(), 0x08070605u);
  EXPECT_TRUE(copy.IsNameServer());
  const QtlAddr address = copy.GetAddress();
  EXPECT_EQ(address.net, 1);
  EXPECT_EQ(address.port, 2);
  EXPECT_EQ(address.node[5], 8);
  EXPECT_STREQ(copy.GetClassName(), "KxStation");
  KxStation plain(name, 1, 2, 0x100);
  EXPECT_FALSE(plain.IsNameServer());
}

// A request of `slots` name slots and answers behind it, as the transport leaves them.
std::vector<BYTE> Packet(DWORD slots, BYTE node, WORD status, std::vector<std::string> names) {
  std::vector<BYTE> p((slots + 1) * 32, 0);
  const WORD payload = static_cast<WORD>(p.size() - 26);
  p[3] = static_cast<BYTE>(payload);
  p[4] = static_cast<BYTE>(payload >> 8);
  p[18] = 1;       // the answering station's net
  p[19] = 4;       // its port
  p[25] = node;    // the last byte of its node
  p[30] = static_cast<BYTE>(status);
  p[31] = static_cast<BYTE>(status >> 8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    std::memset(p.data() + 32 + 32 * i, ' ', 32);
    std::memcpy(p.data() + 32 + 32 * i, names[i].data(), names[i].size());
  }
  return p;
}

TEST(KxReadNameAnswers, ReadsEveryNameOfEveryAnswerAndStopsAtATruncatedOne) {
  std::vector<BYTE> buffer = Packet(2, 0, 0, {"WANTED"});
  for (const auto& answer : {Packet(2, 7, 0x08, {"HOSTA", ""}), Packet(2, 9, 0, {"HOSTB", "HOSTB2"})})
    buffer.insert(buffer.end(), answer.begin(), answer.end());
  std::unique_ptr<KxStationList> list(KxReadNameAnswers(buffer.data(), buffer.size(), 2, 2));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 3u);  // the empty slot is no station
  EXPECT_EQ(std::string(list->Get(0)->GetNameText()).substr(0, 5), "HOSTA");
  EXPECT_TRUE(list->Get(0)->IsNameServer());
  EXPECT_EQ(list->Get(0)->GetAddress().node[5], 7);
  EXPECT_EQ(std::string(list->Get(2)->GetNameText()).substr(0, 6), "HOSTB2");
  EXPECT_FALSE(list->Get(2)->IsNameServer());
  // Fewer names per answer than the answers carry: only the first of each.
  list.reset(KxReadNameAnswers(buffer.data(), buffer.size(), 2, 1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 2u);
  // The second answer cut short: only the first is read.
  list.reset(KxReadNameAnswers(buffer.data(), buffer.size() - 1, 2, 2));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 1u);
  // Nothing behind the request, or no answer counted: no list.
  EXPECT_EQ(KxReadNameAnswers(buffer.data(), 96, 2, 2), nullptr);
  EXPECT_EQ(KxReadNameAnswers(buffer.data(), buffer.size(), 0, 2), nullptr);
  EXPECT_EQ(KxReadNameAnswers(nullptr, 0, 2, 2), nullptr);
}

TEST(KxRecordHasFlags16, NeedsAllThreeBitsAtOffset24) {
  BYTE record[32] = {};
  EXPECT_FALSE(KxRecordHasFlags16(nullptr));
  record[24] = 0x16;
  EXPECT_TRUE(KxRecordHasFlags16(record));
  record[24] = 0xFF;
  EXPECT_TRUE(KxRecordHasFlags16(record));
  record[24] = 0x06;
  EXPECT_FALSE(KxRecordHasFlags16(record));
  record[24] = 0x12;
  EXPECT_FALSE(KxRecordHasFlags16(record));
}

TEST(KxQtlAddressList, FormatsAtMostSixteenAddressesUpToTheFirstZeroAndTellsTheApplication) {
  TestApp app;
  app.StartLoop();
  DWORD addresses[17];
  for (DWORD i = 0; i < 17; ++i) addresses[i] = 0x0100000A + (i << 24);  // 10.0.0.(1 + i)
  KxQtl::OnAddressList(addresses, 17);
  const std::string text = KxQtl::GetAddressListText();
  EXPECT_EQ(text.rfind("10.0.0.1\n+10.0.0.2\n", 0), 0u) << text;
  EXPECT_NE(text.find("+10.0.0.16\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("10.0.0.17"), std::string::npos) << text;
  addresses[2] = 0;
  KxQtl::OnAddressList(addresses, 17);
  EXPECT_EQ(KxQtl::GetAddressListText(), "10.0.0.1\n+10.0.0.2\n");
  ASSERT_TRUE(app.Drain());
  const std::vector<std::uint32_t> events = app.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kx_event::kOwnAddressesChanged), 2);
}

TEST(KxQtlStationNotice, KindsTwoAndThreeBecomeTheirEventsAndOthersNothing) {
  TestApp app;
  app.StartLoop();
  for (WORD kind : {WORD{1}, WORD{2}, WORD{3}, WORD{4}}) {
    QtlAppPostRecord record;
    record.command = kind;
    KxQtl::OnStationNotice(&record);
  }
  ASSERT_TRUE(app.Drain());
  const std::vector<std::uint32_t> events = app.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kx_event::kStationNotice2), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), kx_event::kStationNotice3), 1);
}

TEST(KxQnsClient, RefusesALongServerNameAndAStartWithoutOne) {
  KxQnsClient client;
  EXPECT_FALSE(client.SetServerName(std::u16string(512, u's').c_str()));
  EXPECT_FALSE(client.Start(3));
  EXPECT_EQ(client.GetState(), KxQnsClient::kNoServerName);
  EXPECT_FALSE(client.IsRunning());
  EXPECT_TRUE(client.SetServerName(std::u16string(511, u's').c_str()));
}

TEST(KxQtlNameServers, AGroupOfMoreThan32CharactersIsRefusedAndNothingIsSet) {
  KxQtl qtl;
  EXPECT_EQ(qtl.SetNameServers(std::u16string(33, u'g').c_str(), nullptr, nullptr, 0), 1u);
  EXPECT_EQ(qtl.SetNameServers(nullptr, nullptr, nullptr, 0), 1u);
  EXPECT_FALSE(qtl.NameServersSet());
  // Clients that found nothing settle nothing; one still searching is not settled.
  KxQnsClient idle;
  EXPECT_TRUE(qtl.ApplyNameServers(u"group", &idle, nullptr, 0));
  EXPECT_FALSE(qtl.NameServersSet());
}

TEST(KxQtlNameServers, AGroupOnAnOpenTransportOpensTheNameServerClient) {
  KxQtl qtl;
  ASSERT_EQ(qtl.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
  // Past the name-server client: with no found server there is no address to add, so the
  // group ends at the addresses (5), never at the client (4). Each group kind alike.
  // A refused group also leaves no name-server client running: the next group's client is
  // a new one, never "already created".
  BYTE saved[128];
  ASSERT_TRUE(QelConfigGet(saved, sizeof saved));
  g_stationTrace.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(CollectStationTrace);
  for (const std::u16string& group :
       {std::u16string(u"Sales-EU"), std::u16string(u"Gr\u00FC\u00DFe"),
        std::u16string(u"\u65E5\u672C"), std::u16string(32, u'g'), std::u16string()}) {
    EXPECT_EQ(qtl.SetNameServers(group.c_str(), nullptr, nullptr, 0), 5u);
    EXPECT_FALSE(qtl.NameServersSet());
  }
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(g_stationTrace.find("Already created"), std::string::npos);
  EXPECT_EQ(qtl.SetNameServers(std::u16string(33, u'g').c_str(), nullptr, nullptr, 0), 1u);
  EXPECT_EQ(qtl.Close(), 0u);
  ASSERT_TRUE(QelConfigSet(saved, sizeof saved));
}

TEST(KxQtlNameServers, TheKeyExchangeKeepsTheGroupsName) {
  BYTE saved[128];
  ASSERT_TRUE(QelConfigGet(saved, sizeof saved));
  KxQtl qtl;  // closed: the group is kept before the transport is asked for anything
  struct Case {
    std::u16string group;
    std::string field;  // the 32 bytes at offset 64, as text
  } cases[] = {
      {u"Sales-EU", "Sales-EU" + std::string(24, ' ')},
      {u"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e" + std::string(25, ' ')},
      // 11 three-byte characters: the tenth would be split at byte 32, so it goes whole.
      {std::u16string(11, u'\u65E5'), [] {
         std::string f;
         for (int i = 0; i < 10; ++i) f += "\xE6\x97\xA5";
         return f + "  ";
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qtl.SetNameServers(c.group.c_str(), nullptr, nullptr, 0), 5u);
    BYTE record[128];
    ASSERT_TRUE(QelConfigGet(record, sizeof record));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 64), 32), c.field);
  }
  // A group that reads as a transport name of its own kind is kept as that name.
  QtlName address;
  ASSERT_EQ(QtlTextToName(&address, "10.1.2.3"), kQtlTextIpv4Name);
  EXPECT_EQ(qtl.SetNameServers(u"10.1.2.3", nullptr, nullptr, 0), 5u);
  BYTE record[128];
  ASSERT_TRUE(QelConfigGet(record, sizeof record));
  EXPECT_EQ(std::memcmp(record + 64, address.b, 32), 0);
  ASSERT_TRUE(QelConfigSet(saved, sizeof saved));
}

TEST(KxQtlOwnName, KeepsAValidNameWhileClosedAndClearsOnAnInvalidOne) {
  KxQtl qtl;
  EXPECT_EQ(qtl.SetMyName("STATION9", 0, false), 0u);
  EXPECT_STREQ(qtl.GetMyNameText(), "STATION9");
  BYTE name[32];
  qtl.GetMyTransportName(name);
  EXPECT_EQ(name[0], 'S');
  EXPECT_EQ(qtl.SetMyName("STATION9", 19, false), 97u);
  EXPECT_STREQ(qtl.GetMyNameText(), "");
  qtl.GetMyTransportName(name);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(qtl.SetMyName("", 0, false), 0u);
  EXPECT_FALSE(qtl.IsOpen());
  EXPECT_EQ(qtl.OpenProtocols(0), 1u);  // the transport is closed
}

}  // namespace
}  // namespace pgr::session_test
