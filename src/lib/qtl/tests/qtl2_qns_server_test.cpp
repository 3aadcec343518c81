// The name-service client against a small name server that keeps a table as a real one
// would: it registers and refreshes names, withdraws them, and answers look-ups of
// remote-procedure names in pages of five, continuing after the transport address the
// client sends back. The scripted station is the line; the server answers for the nodes it
// is given. The look-up thread is held at each of its engine steps so that the test thread
// alone drives the engine.

#include "lib/qtl/qtl2_qns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_testing.h"
#include "qns_test_server.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;
using qtl_test::kSecondaryNode;
using qtl_test::TypedName;

using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::TextName;
using pgr_test_peer::WirePacket;
using pgr_qns_test::Addr8;
using pgr_qns_test::StationAddr;
using pgr_qns_test::TestNameServer;

constexpr BYTE kServerCredential[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
constexpr int kRetryTicks = 4 * 36 + 10;  // every attempt of a call runs out

// ---- the look-up thread, one engine step at a time ----

class LookupGate {
 public:
  static LookupGate& Get() {
    static LookupGate gate;
    return gate;
  }
  static void Hook() { Get().Arrive(); }
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrivals_;
    waiting_ = true;
    wake_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (passes_ > 0) --passes_;
    waiting_ = false;
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_ && passes_ == 0;
  }
  // Steps the thread has come to so far.
  int Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  void Pass() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++passes_;
    wake_.notify_all();
  }
  // For good: a thread held here must not keep the client's stop waiting.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    passes_ = 0;
    arrivals_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool waiting_ = false;
  bool open_ = false;
  int passes_ = 0;
  int arrivals_ = 0;
};

// ---- what the client hands to the UDP line's address table ----

struct UdpRecord {
  BYTE net;
  std::vector<BYTE> entry;
  Addr8 addr() const {
    Addr8 a;
    std::copy_n(entry.begin() + kQnsEntryAddrAt, 8, a.begin());
    return a;
  }
};
std::mutex g_udpMutex;
std::vector<UdpRecord> g_udp;
void RecordServerUdp(BYTE net, const BYTE* entry) {
  std::lock_guard<std::mutex> lock(g_udpMutex);
  g_udp.push_back(UdpRecord{net, std::vector<BYTE>(entry, entry + kQnsEntrySize)});
}
std::size_t UdpCount() {
  std::lock_guard<std::mutex> lock(g_udpMutex);
  return g_udp.size();
}
std::vector<UdpRecord> TakeUdp() {
  std::lock_guard<std::mutex> lock(g_udpMutex);
  std::vector<UdpRecord> out;
  out.swap(g_udp);
  return out;
}

QnsStatus g_status;
void KeepServerStatus(const QnsStatus& status) { g_status = status; }

// A remote-procedure call for `procedure` as the UDP line hands it over.
std::vector<BYTE> ProcCall(const char* procedure) {
  return pgr_qns_test::ProcCall(procedure, /*srcNet=*/0x0A);
}

class QnsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LookupGate::Get().Reset();
    TakeUdp();
  }
  void Open(std::vector<QtlName> names, bool secondary, WORD minutes = 10) {
    PeerOptions options;
    options.localNames = std::move(names);
    peer = std::make_unique<ScriptedPeer>(options);
    QtlRpcInstall();
    QtlQnsInstall();
    Q2QnsSetOwner(KeepServerStatus, 7, 0, 1);
    Q2QnsSetUdpAddressRoutine(RecordServerUdp);
    QnsSetLookupStepHookForTest(&LookupGate::Hook);
    ASSERT_EQ(Q2QnsOpenNameServerClient(kServerCredential), 0);
    servers.push_back(std::make_unique<TestNameServer>(peer->options().peerNode, minutes));
    QtlAddr primary = peer->PeerAddress(0);
    QtlAddr second;
    if (secondary) {
      servers.push_back(std::make_unique<TestNameServer>(kSecondaryNode, minutes));
      second = primary;
      std::memcpy(second.node, kSecondaryNode, 6);
    }
    WORD index = 99;
    ASSERT_TRUE(Q2QnsAddQtlAddrs(primary, second, &index, 0));
  }
  void TearDown() override {
    LookupGate::Get().Open();
    Q2QnsStopNameServerAndClient();
    QnsSetLookupStepHookForTest(nullptr);
    Q2QnsSetUdpAddressRoutine(nullptr);
    Q2QnsSetOwner(nullptr, 0, 0, 0);
    peer.reset();
  }
  TestNameServer& Server(int i) { return *servers[static_cast<std::size_t>(i)]; }

  // The line: runs the engine, lets the servers answer what was sent to them, until quiet.
  // Everything else the engine sent is kept in `others`. Returns the replies given.
  int Pump() {
    int replies = 0;
    for (;;) {
      peer->Service();
      std::vector<WirePacket> sent = peer->TakeSent();
      if (sent.empty()) return replies;
      for (const WirePacket& w : sent) {
        TestNameServer* server = nullptr;
        if (pgr_qns_test::IsNameServiceRequest(w.bytes))
          for (auto& s : servers)
            if (s->Serves(w.header.destNode)) server = s.get();
        std::vector<BYTE> payload;
        if (!server) {
          others.push_back(w);
        } else if (server->Reply(w.bytes, &payload)) {
          peer->Inject(pgr_qns_test::ReplyHeader(w.bytes, static_cast<WORD>(payload.size())),
                       payload.data());
          ++replies;
        }
      }
    }
  }
  void Minutes(int count) {
    for (int i = 0; i < count; ++i) {
      Q2QnsMinuteProcedure(true);
      Q2QnsMinuteDelete(true);
      Pump();
    }
  }
  // Hands look-ups to the client and runs its thread in step with the engine until it has
  // finished them: at each of the thread's engine steps the test lets it pass, serves the
  // request it sent, and moves the clock on while a server is silent.
  ::testing::AssertionResult Lookup(const std::vector<std::vector<BYTE>>& packets) {
    const int target = QnsLookupsServedForTest() + static_cast<int>(packets.size());
    for (const std::vector<BYTE>& packet : packets)
      if (!QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), peer->options().net))
        return ::testing::AssertionFailure() << "not queued";
    LookupGate& gate = LookupGate::Get();
    // Far more steps than any bounded look-up takes: a client that pages for ever fails here.
    for (int steps = 0; QnsLookupsServedForTest() < target; ++steps) {
      if (steps > 4 * static_cast<int>(kQnsMaxPages) * static_cast<int>(packets.size()))
        return ::testing::AssertionFailure() << "the look-up does not end";
      if (!WaitUntil([&] { return gate.Waiting() || QnsLookupsServedForTest() >= target; }))
        return ::testing::AssertionFailure() << "the look-up thread came to no step";
      if (QnsLookupsServedForTest() >= target) break;
      const int calls = QnsLookupCallsForTest();
      const int served = QnsLookupsServedForTest();
      const int arrivals = gate.Arrivals();
      gate.Pass();
      // A step ends with a request out, the item finished, or the thread at its next step
      // (a page entered, the next one to be asked for).
      if (!WaitUntil([&] {
            return QnsLookupCallsForTest() != calls || QnsLookupsServedForTest() != served ||
                   gate.Arrivals() != arrivals;
          }))
        return ::testing::AssertionFailure() << "the look-up thread's step did not end";
      if (QnsLookupCallsForTest() == calls) continue;
      // A request is out and the thread waits for its reply.
      int replies = Pump();
      const auto moved = [&] { return gate.Waiting() || QnsLookupsServedForTest() != served; };
      for (int tick = 0; replies == 0 && !moved() && tick < 2 * kRetryTicks; ++tick) {
        peer->Tick();
        replies = Pump();
      }
      if (!WaitUntil(moved))
        return ::testing::AssertionFailure() << "the reply did not reach the thread";
    }
    Pump();
    return ::testing::AssertionSuccess();
  }
  std::vector<WirePacket> ForwardedCalls() {
    std::vector<WirePacket> out;
    for (const WirePacket& w : others)
      if (w.is(kQtlClassRpcCall) && w.payload.size() > 0 && w.payload[0] == 0x42) out.push_back(w);
    others.clear();
    return out;
  }

  std::unique_ptr<ScriptedPeer> peer;
  std::vector<std::unique_ptr<TestNameServer>> servers;
  std::vector<WirePacket> others;
};

// ---- the whole life ----

TEST_F(QnsServerTest, RegisterRefreshLookUpServerDownAndBackWithdraw) {
  Open({TextName("ALPHA"), TextName("BRAVO"), TypedName(1, "station")}, true);
  for (int i = 0; i < 7; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, static_cast<BYTE>(0x10 + i)));

  // Registration with both servers on the first minute.
  Minutes(1);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(Server(s).Seen(kQnsOpRegister).size(), 1u) << s;
    EXPECT_TRUE(Server(s).Holds(TextName("ALPHA"))) << s;
    EXPECT_TRUE(Server(s).Holds(TextName("BRAVO"))) << s;
    EXPECT_FALSE(Server(s).Holds(TypedName(1, "station"))) << s;
    EXPECT_EQ(QnsServersForTest()[s].interval, 10) << s;
  }
  EXPECT_EQ(g_status.configured, 2);
  EXPECT_EQ(g_status.up, 2);

  // The refresh comes after the interval the servers gave.
  Minutes(9);
  EXPECT_EQ(Server(0).Seen(kQnsOpRegister).size(), 1u);
  Minutes(1);
  EXPECT_EQ(Server(0).Seen(kQnsOpRegister).size(), 2u);
  EXPECT_EQ(Server(1).Seen(kQnsOpRegister).size(), 2u);

  // A look-up whose answer takes two pages: every station reaches the table, in order.
  ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
  ASSERT_EQ(Server(0).Seen(kQnsOpLookup).size(), 2u);
  std::vector<UdpRecord> udp = TakeUdp();
  ASSERT_EQ(udp.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(udp[i].net, peer->options().net);
    EXPECT_EQ(udp[i].entry[kQnsEntryIpAt + 3], 0x10 + i) << i;
  }
  EXPECT_EQ(ForwardedCalls().size(), 7u);  // the call goes on to every station found

  // The primary goes away: its refresh finds no answer, it is marked down, the secondary
  // goes on; look-ups go to the secondary.
  Server(0).down = true;
  Minutes(10);
  for (int tick = 0; tick < kRetryTicks; ++tick) {
    peer->Tick();
    Pump();
  }
  EXPECT_EQ(QnsServersForTest()[0].down, 1);
  EXPECT_EQ(QnsServersForTest()[1].down, 0);
  EXPECT_EQ(g_status.up, 1);
  EXPECT_EQ(Server(1).Seen(kQnsOpRegister).size(), 3u);
  Server(1).AddStation("PRINTPROC", StationAddr(0, 0x77));
  const std::size_t primaryLookups = Server(0).Seen(kQnsOpLookup).size();
  ASSERT_TRUE(Lookup({ProcCall("PRINTPROC"), ProcCall("PRINTPROC")}));
  EXPECT_EQ(Server(0).Seen(kQnsOpLookup).size(), primaryLookups);
  EXPECT_EQ(Server(1).Seen(kQnsOpLookup).size(), 2u);
  udp = TakeUdp();
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(udp[0].entry[kQnsEntryIpAt + 3], 0x77);

  // Back again: the next refresh finds it and it is up.
  Server(0).down = false;
  Minutes(10);
  EXPECT_EQ(QnsServersForTest()[0].down, 0);
  EXPECT_EQ(g_status.up, 2);
  EXPECT_TRUE(Server(0).Holds(TextName("BRAVO")));

  // A deleted name is withdrawn from both servers.
  ASSERT_EQ(QTL0DelName(TextName("BRAVO"), false), 0);
  Minutes(1);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(Server(s).Seen(kQnsOpWithdraw).size(), 1u) << s;
    EXPECT_FALSE(Server(s).Holds(TextName("BRAVO"))) << s;
    EXPECT_TRUE(Server(s).Holds(TextName("ALPHA"))) << s;
  }
}

// ---- pages ----

TEST_F(QnsServerTest, PagesAreAskedForUntilOneIsNotFullAndEveryEntryArrivesInOrder) {
  struct Case {
    int stations;
    std::size_t pages;
  };
  const Case cases[] = {{0, 1}, {3, 1}, {5, 2}, {10, 3}, {12, 3}};
  Open({TextName("ALPHA")}, false);
  // How many entries the address table had when each page was asked for: every page is
  // entered before the next is asked for, not all of them at the end.
  std::vector<std::size_t> enteredBefore;
  Server(0).beforePage = [&](int) { enteredBefore.push_back(UdpCount()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stations);
    Server(0).table.clear();
    Server(0).seen.clear();
    enteredBefore.clear();
    // Entered out of order, and the fifth ends in 0xFF so that its successor carries.
    for (int i = c.stations - 1; i >= 0; --i)
      Server(0).AddStation("PRINTPROC", i < 5 ? StationAddr(0, i == 4 ? 0xFF : static_cast<BYTE>(0x10 + i))
                                              : StationAddr(1, static_cast<BYTE>(i)));
    Server(0).AddStation("OTHERPROC", StationAddr(0, 0x12));
    ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
    const std::vector<std::vector<BYTE>> asked = Server(0).Seen(kQnsOpLookup);
    ASSERT_EQ(asked.size(), c.pages);
    ASSERT_EQ(enteredBefore.size(), c.pages);
    for (std::size_t p = 0; p < c.pages; ++p)
      EXPECT_EQ(enteredBefore[p], p * kQnsMaxEntries) << "page " << p + 1;
    std::vector<UdpRecord> udp = TakeUdp();
    ASSERT_EQ(udp.size(), static_cast<std::size_t>(c.stations));
    for (std::size_t i = 1; i < udp.size(); ++i) EXPECT_LT(udp[i - 1].entry[kQnsEntryIpAt + 2] * 256 +
                                                           udp[i - 1].entry[kQnsEntryIpAt + 3],
                                                           udp[i].entry[kQnsEntryIpAt + 2] * 256 +
                                                           udp[i].entry[kQnsEntryIpAt + 3]) << i;
    for (const UdpRecord& r : udp) {
      EXPECT_EQ(r.entry[kQnsEntryAddrAt], 1);  // on the line's own net
      EXPECT_TRUE(std::memcmp(r.entry.data() + kQnsEntryNameAt, "PRINTPROC", 9) == 0);
    }
    EXPECT_EQ(ForwardedCalls().size(), static_cast<std::size_t>(c.stations));
    // The first request names the procedure; each continuation carries our credential, the
    // page's last name and the address after it.
    EXPECT_EQ(asked[0][kQnsLookupLengthAt], 9 + 8);
    EXPECT_EQ(asked[0][kQnsLookupLength2At], 9 + 8);
    for (std::size_t p = 1; p < asked.size(); ++p) {
      const BYTE* rq = asked[p].data();
      EXPECT_EQ(rq[kQnsOpAt], kQnsOpLookup);
      EXPECT_EQ(rq[kQnsLookupLengthAt], 9 + 8);
      EXPECT_EQ(rq[kQnsLookupLength2At], kQnsContinuationMark);
      EXPECT_EQ(rq[kQnsCountAt], kQnsMaxEntries);
      EXPECT_EQ(std::memcmp(rq + kQnsEntriesAt + kQnsEntryCredentialAt, kServerCredential, 8), 0);
      EXPECT_TRUE(std::memcmp(rq + kQnsEntriesAt + kQnsEntryNameAt, "PRINTPROC", 9) == 0);
    }
    if (asked.size() > 1) {
      const Addr8 afterFifth = {0x0A, 0, 0x02, 0, 0, 0, 0x01, 0x00};
      EXPECT_TRUE(std::equal(afterFifth.begin(), afterFifth.end(), asked[1].begin() + kQnsEntryKeyAt));
    }
  }
}

TEST_F(QnsServerTest, PagingEndsAtTheHighestAddressAndWhenItsTimeIsUp) {
  Open({TextName("ALPHA")}, false);
  // A full page that ends at the highest address has nothing after it.
  for (BYTE i = 0; i < 4; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, i + 1));
  Server(0).AddStation("PRINTPROC", Addr8{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
  EXPECT_EQ(Server(0).Seen(kQnsOpLookup).size(), 1u);
  EXPECT_EQ(TakeUdp().size(), 5u);

  // A slow server: no page is asked for once the time is up; what came is entered.
  Server(0).table.clear();
  Server(0).seen.clear();
  for (BYTE i = 0; i < 15; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, i + 1));
  Server(0).beforePage = [&](int) { peer->AdvanceMs(kQnsPagingMs / 2); };
  ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
  EXPECT_EQ(Server(0).Seen(kQnsOpLookup).size(), 2u);
  EXPECT_EQ(TakeUdp().size(), 10u);
}

TEST_F(QnsServerTest, PagesThatNeverEndAreCutAtTheCapAndTheThreadGoesOn) {
  struct Case {
    const char* what;
    bool endless;
    bool repeats;
  };
  const Case cases[] = {{"new entries on every page", true, false},
                        {"the first page again and again", false, true}};
  Open({TextName("ALPHA")}, false);
  static std::string traced;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server(0).table.clear();
    Server(0).seen.clear();
    Server(0).endless = c.endless;
    Server(0).repeats = c.repeats;
    for (BYTE i = 0; i < 5; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, i + 1));
    traced.clear();
    pgr::base::SetTraceSink([](const char* text, std::size_t length) { traced.append(text, length); });
    ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
    pgr::base::SetTraceSink(nullptr);
    EXPECT_EQ(Server(0).Seen(kQnsOpLookup).size(), kQnsMaxPages);
    EXPECT_NE(traced.find("look-up pages do not end"), std::string::npos);
    EXPECT_EQ(TakeUdp().size(), kQnsMaxPages * kQnsMaxEntries);
    EXPECT_EQ(QnsServersForTest()[0].down, 0);
    // The thread is free for the next look-up.
    Server(0).endless = Server(0).repeats = false;
    Server(0).seen.clear();
    ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
    EXPECT_EQ(Server(0).Seen(kQnsOpLookup).size(), 2u);
    EXPECT_EQ(TakeUdp().size(), 5u);
  }
}

TEST_F(QnsServerTest, ServerGoneWhilePagingIsMarkedDownAndThePagesThatCameAreEntered) {
  Open({TextName("ALPHA")}, false);
  for (BYTE i = 0; i < 12; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, i + 0x21));
  std::size_t enteredBeforeSecond = 0;
  Server(0).beforePage = [&](int pages) {
    if (pages != 2) return;
    enteredBeforeSecond = UdpCount();
    Server(0).down = true;  // goes away after the first page
  };
  ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
  EXPECT_GE(Server(0).Seen(kQnsOpLookup).size(), 2u);
  EXPECT_EQ(QnsServersForTest()[0].down, 1);
  EXPECT_EQ(enteredBeforeSecond, 5u);
  std::vector<UdpRecord> udp = TakeUdp();
  ASSERT_EQ(udp.size(), 5u);
  EXPECT_EQ(udp[4].entry[kQnsEntryIpAt + 3], 0x25);
  EXPECT_EQ(ForwardedCalls().size(), 5u);
}

// ---- replies that do not hold what they say ----

TEST_F(QnsServerTest, ShortOrLyingLookupRepliesAreRefusedAndNothingIsEntered) {
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> mangle;
    bool refused;
    std::size_t entered;
  };
  auto cut = [](std::size_t total) {
    return [total](std::vector<BYTE>& p) { p.resize(total - 26); };
  };
  const Case cases[] = {
      {"more entries than a reply holds", [](std::vector<BYTE>& p) { p[kQnsCountAt - 26] = 6; }, true, 0},
      {"count beyond its length", cut(kQnsEntriesAt + 2 * kQnsEntrySize), true, 0},
      {"no room for the count", cut(kQnsEntriesAt - 1), true, 0},
      {"no room for the return code", cut(kQnsReturnCodeAt + 1), true, 0},
      {"an error code alone", [](std::vector<BYTE>& p) { p.resize(kQnsReturnCodeAt + 2 - 26); p[kQnsReturnCodeAt - 26] = 5; }, false, 0},
      {"short but whole", [](std::vector<BYTE>& p) {
         p[kQnsCountAt - 26] = 2;
         p.resize(kQnsEntriesAt + 2 * kQnsEntrySize - 26);
       }, false, 2},
  };
  Open({TextName("ALPHA")}, false);
  for (BYTE i = 0; i < 5; ++i) Server(0).AddStation("PRINTPROC", StationAddr(0, i + 1));
  static std::string traced;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server(0).mangle = c.mangle;
    traced.clear();
    pgr::base::SetTraceSink([](const char* text, std::size_t length) { traced.append(text, length); });
    ASSERT_TRUE(Lookup({ProcCall("PRINTPROC")}));
    pgr::base::SetTraceSink(nullptr);
    EXPECT_EQ(traced.find("Reply refused") != std::string::npos, c.refused);
    EXPECT_EQ(QnsServersForTest()[0].down, c.refused ? 1 : 0);
    EXPECT_EQ(TakeUdp().size(), c.entered);
    // Up again for the next case.
    Server(0).mangle = nullptr;
    Q2QnsRefreshServers(kQnsOpRegister);
    Minutes(1);
    ASSERT_EQ(QnsServersForTest()[0].down, 0);
  }
}

TEST_F(QnsServerTest, RegistrationReplyIsTakenOnlyWhenItHoldsWhatItSays) {
  Open({TextName("ALPHA")}, false, 25);
  // Just long enough for its count, which is 0: taken.
  Server(0).mangle = [](std::vector<BYTE>& p) {
    p[kQnsCountAt - 26] = 0;
    p.resize(kQnsEntriesAt - 26);
  };
  Minutes(1);
  EXPECT_EQ(QnsServersForTest()[0].down, 0);
  EXPECT_EQ(QnsServersForTest()[0].interval, 25);
  // A count its length does not cover: refused, the server is down and keeps its interval.
  Server(0).minutes = 3;
  Server(0).mangle = [](std::vector<BYTE>& p) {
    p[kQnsCountAt - 26] = 1;
    p.resize(kQnsEntriesAt + kQnsEntrySize - 1 - 26);
  };
  Q2QnsRefreshServers(kQnsOpRegister);
  Minutes(1);
  EXPECT_EQ(QnsServersForTest()[0].down, 1);
  EXPECT_EQ(QnsServersForTest()[0].interval, 25);
}

TEST_F(QnsServerTest, LookupWhoseHeaderClaimsMoreThanTheLineGotIsNotQueued) {
  Open({TextName("ALPHA")}, false);
  std::vector<BYTE> packet = ProcCall("PRINTPROC");
  EXPECT_FALSE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size() - 1), peer->options().net));
  EXPECT_FALSE(QnsQueueLookup(packet.data(), 25, peer->options().net));
  EXPECT_TRUE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), peer->options().net));
}

}  // namespace
