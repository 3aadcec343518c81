// The client session: its settings and records, the open with its name search, the events
// it turns into login requests and its close with bounded waits.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client_test_support.h"
#include "lib/base/InteropConstants.h"
#include "lib/base/os_ini.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/connection_line.h"
#include "lib/session/method_task.h"
#include "peer_line.h"
#include "peer_process.h"
#include "recording_handler.h"
#include "session_line.h"
#include "support/test_proxy.h"
#include <sys/socket.h>

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
namespace cs = kx_client_status;

// ---- settings and records, without an application ----

TEST(KxSessionSingleClientSettings, StartsAsAHostSessionOfTypeSix) {
  KxHandlerSessionClient handler;
  KxSessionSingleClient session(nullptr, &handler);
  EXPECT_STREQ(session.GetClassName(), "KxSessionSingleClient");
  EXPECT_EQ(session.GetSessionType(), 6u);
  EXPECT_EQ(session.GetDispatchCode(), 1u);
  EXPECT_EQ(session.GetGuestFlagsWord(), 0x0080u);
  EXPECT_EQ(session.GetGuestFlagsEx(), 0xEA3D6A99u);
  EXPECT_EQ(session.GetGuestFlagsEx2(), 0x00005080u);
  EXPECT_EQ(session.GetHostVersionLow(), 0u);
  EXPECT_EQ(session.GetHostVersionHigh(), ~0ull);
  EXPECT_EQ(session.GetStatus(), kCreated);
  EXPECT_EQ(session.GuestInitFlagA(), 0u);
  EXPECT_EQ(session.GuestInitFlagB(), 0u);
  EXPECT_EQ(session.Reserved22(), nullptr);
}

TEST(KxSessionSingleClientSettings, TheOwnNameIsAtMost31Characters) {
  KxSessionSingleClient session(nullptr, nullptr);
  const std::string name31(31, 'N');
  EXPECT_EQ(session.SetMyName(name31.c_str()), 0u);
  EXPECT_EQ(session.GetMyName(), name31);
  EXPECT_EQ(session.SetMyName(std::string(32, 'X').c_str()), 2u);
  EXPECT_EQ(session.GetMyName(), name31);
  EXPECT_EQ(session.SetMyName(nullptr), 2u);
  EXPECT_EQ(session.SetMyName("GUEST"), 0u);
  EXPECT_STREQ(session.GetMyName(), "GUEST");  // nothing of the longer name left behind
}

TEST(KxSessionSingleClientSettings, TheTargetKindPicksTheDispatchCodeAndItsIndex) {
  struct Case {
    DWORD kind;
    BYTE code;
    DWORD index;
  };
  const Case cases[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 6, 5},
                        {6, 0x80, 6}, {7, 0x81, 7}, {0, 1, 1}, {8, 1, 1}, {99, 1, 1}};
  for (const Case& c : cases) {
    KxSessionSingleClient session(nullptr, nullptr);
    session.SetTargetKind(c.kind);
    EXPECT_EQ(session.GetDispatchCode(), c.code) << c.kind;
    EXPECT_EQ(session.GetDispatchClass(), c.code) << c.kind;
    EXPECT_EQ(session.DispatchKindIndex(), c.index) << c.kind;
  }
}

TEST(KxSessionSingleClientSettings, GuestFlagsTakeOnlyTheirOwnBits) {
  KxSessionSingleClient session(nullptr, nullptr);
  session.SetGuestFlags(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(session.GetGuestFlagsWord(), 0x0080u);
  EXPECT_EQ(session.GetGuestFlagsEx(), 0xEE3D6A99u);
  EXPECT_EQ(session.GetGuestFlagsEx2(), 0x0007F18Cu);
  session.SetGuestFlags(0, 0, 0);
  EXPECT_EQ(session.GetGuestFlagsEx(), 0xEA3D6A99u);
  EXPECT_EQ(session.GetGuestFlagsEx2(), 0x00005080u & ~0x0007A10Cu);
  DWORD flags[5];
  session.GetGuestFlags(flags, 5);
  EXPECT_EQ(flags[0], 0x0080u);
  EXPECT_EQ(flags[1], session.GetGuestFlagsEx());
  EXPECT_EQ(flags[2], session.GetGuestFlagsEx2());
  EXPECT_EQ(flags[3], 0u);
  EXPECT_EQ(flags[4], 0u);
}

TEST(KxSessionSingleClientSettings, TheHostVersionRangeOnlyNarrows) {
  struct Step {
    std::uint64_t low, high;
    std::uint64_t expectLow, expectHigh;
  };
  const std::uint64_t all = ~0ull;
  const Step steps[] = {
      {0x0005000000000000ull, all, 0x0005000000000000ull, all},
      {0, 0x0007000000000000ull, 0x0005000000000000ull, 0x0007000000000000ull},
      // Outside the range: both bounds stay.
      {0x0008000000000000ull, 0x0009000000000000ull, 0x0005000000000000ull, 0x0007000000000000ull},
      {0x0001000000000000ull, 0x0002000000000000ull, 0x0005000000000000ull, 0x0007000000000000ull},
      // Wider than the range: nothing to narrow.
      {0, all, 0x0005000000000000ull, 0x0007000000000000ull},
      {0x0006000000000001ull, 0x0006000000000001ull, 0x0006000000000001ull, 0x0006000000000001ull},
  };
  KxSessionSingleClient session(nullptr, nullptr);
  for (const Step& s : steps) {
    session.NarrowHostVersion(s.low, s.high);
    EXPECT_EQ(session.GetHostVersionLow(), s.expectLow);
    EXPECT_EQ(session.GetHostVersionHigh(), s.expectHigh);
  }
}

TEST(KxSessionSingleClientSettings, TheBandwidthModeFollowsTheValue) {
  KxSessionSingleClient session(nullptr, nullptr);
  session.SetBandwidth(1000, true);
  EXPECT_EQ(session.GetBandwidth(), 1000u);
  EXPECT_TRUE(session.GetBandwidthSet());
  EXPECT_EQ(session.GetBandwidthMode(), 3u);
  session.SetBandwidth(0, true);
  EXPECT_EQ(session.GetBandwidthMode(), 0u);
}

TEST(KxSessionSingleClientSettings, WithoutAHandlerTheHostDataIsZero) {
  KxSessionSingleClient session(nullptr, nullptr);
  DWORD lists[4] = {1, 1, 1, 1};
  session.GetHostFeatures(lists, 4);
  EXPECT_EQ(lists[0] | lists[1] | lists[2] | lists[3], 0u);
  DWORD version = 1, mask = 1;
  session.GetHostOSVersion(&version, &mask);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_FALSE(session.HostFeatureEx3Bit1());
  EXPECT_FALSE(session.SupportsColorBitsExchange());
}

TEST(KxSessionSingleClientRecords, TheGuestInitRecordHasItsLayout) {
  TestClientSession session(nullptr, nullptr);
  ASSERT_EQ(session.AllocReceiveBuffer(42000), 0u);
  session.SetMyName("A-GUEST-NAME-OF-THIRTY-CHARS");  // 28 characters: cut to 27
  session.flagA = true;
  session.SetGuestFlags(0, 0x04000000, 0x4);
  BYTE r[KxSessionSingleClient::kGuestInitSize + 8];
  std::memset(r, 0xEE, sizeof r);
  session.BuildGuestInfo(r);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(KxLoadLe16(r + 2), 42000u);
  EXPECT_EQ(KxLoadLe16(r + 4), 0x0080u);
  EXPECT_EQ(KxLoadLe16(r + 6), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 8), 27), std::string("A-GUEST-NAME-OF-THIRTY-CHARS").substr(0, 27));
  EXPECT_EQ(KxLoadLe32(r + 35), session.GetGuestFlagsEx());
  EXPECT_EQ(KxLoadLe32(r + 69), pgr::interop::kGuestBuildNumber);
  EXPECT_EQ(r[73], 0);
  EXPECT_EQ(r[74], 200);
  EXPECT_EQ(r[91], 1);
  EXPECT_EQ(r[92], 0);
  EXPECT_EQ(KxLoadLe32(r + 193), session.GetGuestFlagsEx2());
  for (int i : {39, 68, 75, 90, 93, 192, 197, 200}) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[KxSessionSingleClient::kGuestInitSize], 0xEE);  // nothing past the record
}

TEST(KxSessionSingleClientTasks, TheLoginStepTaskKeepsItsOwnCopyOfTheRecord) {
  struct Seen {
    std::uintptr_t a, b, c;
    KxLoginStatus status;
  };
  static Seen seen;
  KxLoginStatus status;
  status.hostTime = 5;
  status.message.text = "first";
  KxTask* task = KxMakeLoginStepTask(
      [](std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, const KxLoginStatus& s) {
        seen = {a, b, c, s};
      },
      1, 2, 3, status);
  ASSERT_NE(task, nullptr);
  status.message.text = "changed";
  task->Run();
  task->Done();
  EXPECT_EQ(seen.a, 1u);
  EXPECT_EQ(seen.b, 2u);
  EXPECT_EQ(seen.c, 3u);
  EXPECT_EQ(seen.status.hostTime, 5u);
  EXPECT_EQ(seen.status.message.text, "first");
}

TEST(KxSessionSingleClientTasks, AMethodTaskCallsTheMemberWithItsArgument) {
  struct Target {
    void Take(int value) { taken = value; }
    int taken = 0;
  } target;
  KxTask* task = QRavix::X::MakeMethodTask(&target, &Target::Take, 42);
  ASSERT_NE(task, nullptr);
  task->Run();
  task->Done();  // deletes it
  EXPECT_EQ(target.taken, 42);
}

// ---- with the application ----

// The transport's form of a dotted address: its four numbers, the first one last.
std::string Address(int a, int b, int c, int d) {
  return std::string{static_cast<char>(d), static_cast<char>(c), static_cast<char>(b), static_cast<char>(a)};
}

class ClientSession : public ClientFixture {
 protected:
  // A station list with one station of the name.
  static KxStationList* Found(const char* name) {
    auto* list = new KxStationList;
    BYTE transportName[32];
    KxMakeTransportName(transportName, name, 0);
    list->Add(new KxStation(transportName, 0x0100007F, 0x1970, 0));
    return list;
  }
};

TEST_F(ClientSession, TheNameFormsPickTheSearchKindAndADottedNameIsRetriedAsAnAddress) {
  struct Case {
    const char16_t* name;
    DWORD kind;
    bool noSearch;
    std::vector<std::pair<DWORD, std::string>> searches;
  };
  const Case cases[] = {
      {u"u::10.0.0.1", 1, false, {{9, "10.0.0.1"}}},
      {u"U::10.0.0.1", 1, false, {{9, "10.0.0.1"}}},
      {u"H::host", 1, false, {{0, "host"}}},
      {u"i::1.2.3.4", 1, false, {{2, Address(1, 2, 3, 4)}}},
      {u"i::host", 1, false, {}},  // not an address: nothing to search
      {u"u::x", 3, false, {{3, "u::x"}}},
      {u"x::y", 1, false, {{1, "x::y"}}},
      {u"10.1.2.3", 1, false, {{1, "10.1.2.3"}, {2, Address(10, 1, 2, 3)}}},
      {u"010.1.2.3", 1, false, {{1, "010.1.2.3"}, {2, Address(10, 1, 2, 3)}}},
      {u"10.0.0.1", 1, false, {{1, "10.0.0.1"}, {2, Address(10, 0, 0, 1)}}},
      {u"10.1.2.300", 1, false, {{1, "10.1.2.300"}}},
      {u"10.1.2", 1, false, {{1, "10.1.2"}}},
      {u"10.1.2.3.4", 1, false, {{1, "10.1.2.3.4"}}},
      {u"10.1.2.3", 2, false, {{2, Address(10, 1, 2, 3)}}},
      {u"HOST", 1, true, {{1, ""}}},
      {u"10.1.2.3", 1, true, {{1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Reset();
    session_->SetStatusTo(kCreated);
    EXPECT_EQ(session_->Open(c.name, c.kind, c.noSearch), 1u);
    const auto searches = session_->Searches();
    ASSERT_EQ(searches.size(), c.searches.size());
    for (std::size_t i = 0; i < searches.size(); ++i) {
      EXPECT_EQ(searches[i].kind, c.searches[i].first);
      EXPECT_EQ(searches[i].name, c.searches[i].second);
      EXPECT_EQ(searches[i].exact, !c.noSearch);
      // Without a connection: the application's search.
      EXPECT_EQ(searches[i].count, 3u);
      EXPECT_EQ(searches[i].ticks, 1u);
    }
    // Not found: reported with the name as given, and the session closed.
    Settle();
    const bool reported = !ReportsOf(cs::kNoResponse).empty() || !ReportsOf(cs::kNoNetwork).empty();
    EXPECT_TRUE(reported);
    EXPECT_EQ(session_->GetStatus(), kClosed);
    EXPECT_TRUE(Reported(cs::kOpening, 1));
  }
}

TEST_F(ClientSession, AFoundHostIsCalledWithBuffersAndAFreshOpenEvent) {
  session_->SetStatusTo(kCreated);
  session_->answer = [](const TestClientSession::Search& s) {
    return s.kind == 2 ? Found("HOST9") : nullptr;  // only the address retry finds it
  };
  EXPECT_EQ(session_->Open(u"192.168.7.9", 1, false), 0u);
  ASSERT_EQ(session_->calls.size(), 1u);
  EXPECT_EQ(session_->calls[0].rfind("HOST9", 0), 0u);
  EXPECT_EQ(session_->GetMaxPacket(), KxSessionSingleClient::kSendBufferSize);
  EXPECT_EQ(session_->GetReceiveBufferSize(), KxSessionSingleClient::kReceiveBufferSize);
  EXPECT_TRUE(session_->GetOpenEvent() != 0);
  EXPECT_EQ(session_->GetOpenState(), 1u);
  EXPECT_STREQ(session_->GetHostName().GetUtf8(), "192.168.7.9");
  EXPECT_EQ(session_->GetStatus(), kOpening);
  // A second open of the same session is refused before it searches.
  EXPECT_EQ(session_->Open(u"HOST9", 1, false), 1u);
  EXPECT_EQ(session_->calls.size(), 1u);
  EXPECT_EQ(session_->Searches().size(), 2u);
  EXPECT_EQ(session_->GetStatus(), kOpening);
}

TEST_F(ClientSession, WithoutAHandlerOpenRefuses) {
  TestClientSession session(nullptr, nullptr);
  EXPECT_EQ(session.Open(u"HOST", 1, false), 1u);
  EXPECT_TRUE(session.Searches().empty());
}

TEST_F(ClientSession, OnAnUnconnectedLineTheSearchRetriesThenStops) {
  CallLog log;
  FakeConnection connection(nullptr, &log);
  connection.SetStatus(kx_connection_status::kOpening);
  TestClientSession session(&connection, handler_);
  session.SetCloseDrainLimit(500);
  EXPECT_EQ(session.Open(u"HOST", 1, false), 1u);
  const auto searches = session.Searches();
  ASSERT_EQ(searches.size(), 19u);
  EXPECT_EQ(searches[0].count, 4u);
  EXPECT_EQ(searches[0].ticks, 5u);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(searches[i].count, 1u);
    EXPECT_EQ(searches[i].ticks, 18u);
  }
  for (int i = 11; i < 19; ++i) {
    EXPECT_EQ(searches[i].count, 3u);
    EXPECT_EQ(searches[i].ticks, 36u);
  }
  for (const auto& s : searches) EXPECT_EQ(s.answers, 1u);
  EXPECT_EQ(handler_->Requests(), (std::vector<std::string>{"search> 0", "search< 0"}));
  EXPECT_FALSE(session.IsSearching());
  Settle();
  EXPECT_EQ(session.GetStatus(), kClosed);
}

TEST_F(ClientSession, ACancelledSearchStopsBetweenPassesAndSaysSo) {
  CallLog log;
  FakeConnection connection(nullptr, &log);
  connection.SetStatus(kx_connection_status::kOpening);
  TestClientSession session(&connection, handler_);
  session.SetCloseDrainLimit(500);
  int passes = 0;
  session.answer = [&](const TestClientSession::Search&) -> KxStationList* {
    if (++passes == 3) session.CancelSearch();
    return nullptr;
  };
  EXPECT_EQ(session.Open(u"10.0.0.1", 1, false), 1u);
  EXPECT_EQ(passes, 3);  // no address retry after a cancel
  EXPECT_TRUE(trace_.Has("Host name search cancelled"));
  Settle();
  EXPECT_TRUE(Reported(cs::kCancelled, 3));
  EXPECT_TRUE(ReportsOf(cs::kNoResponse).empty());
  EXPECT_EQ(session.GetStatus(), kClosed);
}

TEST_F(ClientSession, OnAConnectedLineOneSearchWithTheSettingsCount) {
  TempIni ini("[TIMEOUT]\nToCnFindHostName=5\n");
  CallLog log;
  FakeConnection connection(nullptr, &log);
  connection.SetStatus(kx_connection_status::kConnected);
  TestClientSession session(&connection, handler_);
  session.SetCloseDrainLimit(500);
  session.answer = [](const TestClientSession::Search&) { return Found("HOST"); };
  EXPECT_EQ(session.Open(u"HOST", 1, false), 0u);
  const auto searches = session.Searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].count, 5u);
  EXPECT_EQ(searches[0].ticks, 36u);
  EXPECT_EQ(searches[0].answers, 1u);
  EXPECT_TRUE(handler_->Requests().empty());  // no search notices
  session.SetStatusTo(kClosed);
}

// ---- events ----

TEST_F(ClientSession, LoginEventsBecomeRequestsAndATakenOneIsReported) {
  app_->PostEvent(KxEvent::NewArgs(session_, kx_client_event::kLoginPassword, 23));
  Settle();
  EXPECT_EQ(handler_->Last(), "password 23");
  EXPECT_TRUE(Reported(cs::kAuthenticating, 1));

  Reset();
  handler_->take = 1;
  app_->PostEvent(KxEvent::NewArgs(session_, kx_client_event::kLoginRsa, 0, 1));
  Settle();
  EXPECT_EQ(handler_->Last(), "rsa 0 1");
  EXPECT_TRUE(ReportsOf(cs::kAuthenticating).empty());
}

TEST_F(ClientSession, ThePinRequestIsHandedOverWithItsLengthsHeldTo32) {
  auto* pin = static_cast<KxPinRequest*>(std::calloc(1, sizeof(KxPinRequest)));
  std::memcpy(pin->pin, "4711", 4);
  pin->mode = 3;
  pin->minLength = 40;
  pin->maxLength = 99;
  pin->nonNumeric = 1;
  app_->PostEvent(KxEvent::NewData(session_, kx_client_event::kRsaPin, pin, true, 0));
  Settle();
  EXPECT_EQ(handler_->Last(), "pin 0 mode 3 pin '4711' 32-32 1");
}

TEST_F(ClientSession, AnAccessControlRequestNobodyTakesEndsWithTheReason) {
  struct Case {
    std::uint32_t reason, status;
  };
  for (const Case c : {Case{55, 55}, Case{0, cs::kUnsupportedAuth}}) {
    Reset();
    handler_->take = 1;
    app_->PostEvent(KxEvent::NewArgs(session_, kx_client_event::kAccessControl, c.reason));
    Settle();
    EXPECT_TRUE(Reported(c.status, 3)) << c.reason;
    EXPECT_TRUE(Closed());
  }
}

TEST_F(ClientSession, OtherEventsAreLeftToTheBase) {
  OnExec([&] {
    EXPECT_FALSE(session_->ProcessEventI(nullptr));
    KxEvent* event = KxEvent::NewArgs(session_, 4242);
    EXPECT_FALSE(session_->ProcessEventI(event));
    delete event;
  });
}

// ---- close ----

TEST_F(ClientSession, ACloseDuringTheCallWaitsAtMostThreeSecondsForTheHost) {
  session_->SetStatusTo(kOpen);
  session_->SetCallPlaced(true);
  EXPECT_EQ(session_->CloseI(true, false), 0u);
  const auto sleeps = session_->Sleeps();
  EXPECT_EQ(sleeps, std::vector<DWORD>(30, 100));
  const std::string trace = trace_.All();
  std::size_t waits = 0;
  for (std::size_t at = trace.find("+++ "); at != std::string::npos; at = trace.find("+++ ", at + 1)) ++waits;
  EXPECT_EQ(waits, 30u);
  EXPECT_NE(trace.find("++> "), std::string::npos);
  EXPECT_EQ(session_->GetStatus(), kClosed);
  // The close's event reaches the session, which tells the application to remove it.
  Settle();
  EXPECT_TRUE(Reported(cs::kClosing, 1));
  EXPECT_TRUE(session_->HasEvent(kx_client_event::kClosed));
  EXPECT_EQ(AppEventCount(kx_client_event::kEnded), 1u);
  EXPECT_TRUE(Reported(cs::kClosed, 1));
  // A second close is ignored.
  EXPECT_EQ(session_->CloseI(true, false), 1u);
  EXPECT_TRUE(trace_.Has(" SSC-IGNCLS 0x40c "));
}

TEST_F(ClientSession, TheDisconnectDelayOfTheSettingsCountsTheTimeWaited) {
  struct Case {
    const char* ini;
    bool callPlaced;
    bool disconnected;
    std::vector<DWORD> extra;  // sleeps after the 100 ms looks
  };
  const Case cases[] = {
      {"", false, false, {}},
      {"ActiveXDisconnectDelay=1000", false, false, {1000}},
      {"ActiveXDisconnectDelay=40", false, false, {}},
      {"ActiveXDisconnectDelay=1000", true, false, {}},   // 3000 waited already
      {"ActiveXDisconnectDelay=5000", true, false, {2000}},
      {"ActiveXDisconnectDelay=1000", true, true, {1000}},  // the Host's disconnect came
      {"ActiveXDisconnectDelay=60000", false, false, {10000}},  // held to 10 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Reset();
    TempIni ini(std::string("[TIMEOUT]\n") + c.ini + "\n");
    session_->SetStatusTo(kOpen);
    session_->SetCallPlaced(c.callPlaced);
    session_->SetDisconnectReceived(c.disconnected);
    EXPECT_EQ(session_->CloseI(false, false), 0u);
    auto sleeps = session_->Sleeps();
    const std::size_t looks = c.callPlaced && !c.disconnected ? 30 : 0;
    ASSERT_GE(sleeps.size(), looks);
    EXPECT_EQ(std::vector<DWORD>(sleeps.begin() + looks, sleeps.end()), c.extra);
  }
}

TEST_F(ClientSession, ACloseBeforeTheCallDoesNotWait) {
  session_->SetStatusTo(kOpening);
  session_->SetCallPlaced(true);
  EXPECT_EQ(session_->CloseI(false, false), 0u);
  EXPECT_TRUE(session_->Sleeps().empty());
  EXPECT_EQ(session_->GetStatus(), kClosed);
}

TEST_F(ClientSession, AnOpenThreadThatNeverEndsIsWaitedForBoundedAndKeepsTheSession) {
  session_->SetStatusTo(kOpen);
  session_->SetOpenThreadRunning(true);
  EXPECT_EQ(session_->CloseI(true, false), 0u);
  EXPECT_EQ(session_->Sleeps().size(), KxSessionSingleClient::kOpenThreadWaitRounds);
  EXPECT_TRUE(trace_.Has("OpenThreadRunning, left to it"));
  EXPECT_EQ(session_->GetStatus(), kClosed);
  Settle();
  // Not handed to the application for deletion while the thread may still use it.
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClosed));
  session_->SetOpenThreadRunning(false);
}

// An application that holds a session's closed event at its post until the test lets it go:
// the close thread is then inside the client session's own last step.
class ClosedPostGateApp : public TestApp {
 public:
  std::atomic<bool> atGate{false};
  std::atomic<bool> open{false};
  std::atomic<bool>* deleting = nullptr;
  std::atomic<bool> deletingAtPost{false};

  DWORD PostEvent(KxEvent* event) override {
    if (event != nullptr && event->code == kx_client_event::kClosed) {
      atGate = true;
      while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      deletingAtPost = deleting->load();
    }
    return TestApp::PostEvent(event);
  }
};

// Takes its own parts down, as every session class does, only after the closes under way.
class DeleteWatchedSession : public KxSessionSingleClient {
 public:
  DeleteWatchedSession(KxHandlerSessionClient* handler, std::atomic<bool>* deleting)
      : KxSessionSingleClient(nullptr, handler), deleting_(deleting) {}
  ~DeleteWatchedSession() override {
    StopWorkInside();
    deleting_->store(true);
  }
  void CloseSleep(DWORD) override {}

 private:
  std::atomic<bool>* deleting_;
};

TEST(ClientSessionDelete, ADeleteWaitsForACloseStillInTheClientsOwnSteps) {
  for (const bool onItsThread : {true, false}) {
  SCOPED_TRACE(onItsThread ? "the session's close thread" : "a close on another thread");
  DebugTrace trace;
  KxDebugSink* before = KxSetDebugSink(&trace);
  std::atomic<bool> deleting{false};
  std::thread closer;
  {
    ClosedPostGateApp app;
    app.deleting = &deleting;
    app.StartLoop();
    TestClientHandler handler;
    auto* session = new DeleteWatchedSession(&handler, &deleting);
    ASSERT_EQ(session->AllocReceiveBuffer(KxSessionSingleClient::kReceiveBufferSize), 0u);
    session->SetCloseDrainLimit(500);
    session->SetStatusTo(kx_session_status::kDispatchAnswered);
    if (onItsThread) {
      ASSERT_EQ(session->CloseThread(true), 0u);
    } else {
      closer = std::thread([session] { session->Close(true); });
    }
    ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.atGate.load(); }, std::chrono::seconds(10)));
    std::thread deleter([session] { delete session; });
    // Either the delete went ahead under the close, or it waits for it, as it must.
    EXPECT_TRUE(pgr::test::WaitUntil(
        [&] { return deleting.load() || trace.Has("waits for its close"); }, std::chrono::seconds(10)));
    // The closed event the close posts stays queued: nothing delivers it to the session.
    app.StopLoop();
    app.open = true;
    deleter.join();
    if (closer.joinable()) closer.join();
    EXPECT_FALSE(app.deletingAtPost.load());
  }
  KxSetDebugSink(before);
  }
}

TEST_F(ClientSession, TheDisconnectGoesOutOnlyFromTheLoginToTheCloseRequest) {
  struct Case {
    std::int32_t status;
    DWORD result;
    bool tried;
  };
  const Case cases[] = {
      {kDispatchAnswered, 0, false}, {kWaitCredentials, 1, true}, {kClearedToGo, 1, true},
      {kCloseRequested, 1, true},    {kRcClosing, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Reset();
    session_->SetStatusTo(c.status);
    // No send buffers here: a disconnect that is tried finds none (1).
    EXPECT_EQ(KxSSC_SendDisconnect(session_), c.result);
    char line[64];
    std::snprintf(line, sizeof line, "KxSSC_SendDisconnect, status=0X%x", static_cast<unsigned>(c.status));
    EXPECT_TRUE(trace_.Has(line));
    EXPECT_EQ(trace_.Has("<GBxBIG>"), c.tried);
    session_->SetStatusTo(kClosed);
  }
}


// ---- over a real TCP line ----

// The line to the session peer program (not browsed: the session finds the Host itself),
// whose listening session plays the Host's side of the conversation record by record.
class ClientSessionOnTcp : public PeerLineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartPeerLine(/*browse=*/false));
  }

  void TearDown() override {
    if (session_ != nullptr) {
      // A close the Host's end started runs on a thread of its own up to its closed event,
      // which ends with the application being told (11010).
      if (session_->GetStatus() >= kCloseRequested) {
        session_->WaitClosed(20000);
        pgr::test::WaitUntil(
            [&] {
              const auto events = app_.Events();
              return std::count(events.begin(), events.end(), kx_client_event::kEnded) > 0;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(2));
      }
      session_->Close(false);
      session_->WaitClosed(20000);
      for (int i = 0; i < 6; ++i) app_.Drain();
      delete session_;
    }
    StopPeerLine();
  }

  std::vector<BYTE> PeerReceives() {
    const std::string line = peer_.ReadLine(15000);
    std::vector<BYTE> bytes;
    if (line.rfind("precv ", 0) != 0) {
      ADD_FAILURE() << line;
      return bytes;
    }
    for (std::size_t i = 6; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<BYTE>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

  TestClientHandler handler_;
  KxSessionSingleClient* session_ = nullptr;
};

TEST_F(ClientSessionOnTcp, FindsTheHostDispatchesAndCarriesTheLoginPhase) {
  ASSERT_TRUE(peer_.Command("listen 0", 0).empty());
  session_ = new KxSessionSingleClient(line_, &handler_);
  ASSERT_EQ(session_->SetMyName("GUEST1"), 0u);
  ASSERT_TRUE(peer_.Command("precv", 0).empty());
  // The Host is found by its name on the line (the peer registers it blank-padded to the
  // name's 32 bytes), called, and sent the dispatch request.
  const std::u16string name = u"STATION2" + std::u16string(24, u' ');
  ASSERT_EQ(session_->Open(name.c_str(), 1, false), 0u);
  ASSERT_EQ(peer_.ReadLine(30000), "session");
  std::vector<BYTE> dispatch(35, 0);
  dispatch[0] = 1;
  dispatch[1] = 6;
  EXPECT_EQ(PeerReceives(), dispatch);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return session_->GetStatus() == kDispatchSent; }));
  EXPECT_EQ(session_->GetPeerName().rfind("STATION2", 0), 0u);

  // The Host answers version 5: the packet layer, no streams.
  ASSERT_EQ(peer_.Command("psend 010500" + std::string(64, '0')), "psend 0");
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return session_->GetStatus() == kDispatchAnswered; }));
  EXPECT_EQ(session_->GetSessionType(), 5u);
  EXPECT_EQ(session_->GetReceiveMode(), 0u);
  EXPECT_TRUE(pgr::test::WaitUntil([&] {
    const auto events = app_.Events();
    return std::count(events.begin(), events.end(), kx_event::kDispatchInit) == 1;
  }));

  // The Guest's init record: 201 bytes and the zero.
  ASSERT_TRUE(peer_.Command("precv", 0).empty());
  ASSERT_EQ(session_->SendGuestInfo(), 0u);
  const std::vector<BYTE> init = PeerReceives();
  ASSERT_EQ(init.size(), 202u);
  EXPECT_EQ(init[74], 200);
  EXPECT_EQ(KxLoadLe16(init.data() + 2), 42000u);
  EXPECT_EQ(KxLoadLe16(init.data() + 6), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.data() + 8)), "GUEST1");
  EXPECT_EQ(init[201], 0);

  // The init info of a password Host brings the password request.
  Bytes info = codec_test::PeerInitInfo(InitInfoWith(1u << 11));
  info.push_back(0);
  ASSERT_EQ(peer_.Command("psend " + Hex(info)), "psend 0");
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return handler_.Last() == "password 0"; }));
  EXPECT_EQ(session_->GetStatus(), kWaitCredentials);
  EXPECT_TRUE(session_->GetAwaitPassword());

  // The disconnect record goes out in the login phase.
  ASSERT_TRUE(peer_.Command("precv", 0).empty());
  ASSERT_EQ(KxSSC_SendDisconnect(session_), 0u);
  EXPECT_EQ(PeerReceives(), (std::vector<BYTE>{0x0C, 0x00}));

  // The Host ends the session: reported, and the session closes.
  ASSERT_EQ(peer_.Command("psend 100800"), "psend 0");
  EXPECT_TRUE(session_->WaitClosed(20000));
}

}  // namespace
}  // namespace pgr::session_test
