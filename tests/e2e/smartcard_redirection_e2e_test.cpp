// Smart-card redirection against the test Host: a virtual card in a virtual reader (a
// private pcscd with vpcd and vicc) is redirected through a real remote-control session.
// The test Host checks the 'Y' packets (version 1, sequence from 0, the start packet with
// the card's ATR, one reply per request, the stop packet) and sends its requests as
// command 91; the card's answers must come back whole.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "control_rc_guest.h"
#include "host_process.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/smartcard/smartcard_client.h"
#include "support/virtual_card_reader.h"

namespace pgr::e2e {
namespace {

class CardGuest;

// The session's handler hands the Host's smart-card packets to the redirection client.
class CardHandler : public KxHandlerSessionClientRc {
 public:
  CardHandler(KxSessionSingleClientRc* session, std::atomic<SCG::RedirectionClient*>* client)
      : KxHandlerSessionClientRc(session), client_(client) {}
  void OnSmartCardPacket(KxSessionSingleClient*, const BYTE* data, DWORD length) override {
    if (SCG::RedirectionClient* c = client_->load()) c->DeliverHostData(SCG::Bytes(data, data + length));
  }

 private:
  std::atomic<SCG::RedirectionClient*>* client_;
};

class CardGuest : public ControlRcGuest {
 public:
  CardGuest() : ControlRcGuest("guest-smartcard-e2e") {}
  KxHandlerSessionClientRc* CreateSessionHandler(KxSessionSingleClientRc* rcSession) override {
    return new CardHandler(rcSession, &client);
  }
  std::atomic<SCG::RedirectionClient*> client{nullptr};
};

// Plays the control: starts whenever possible, and sends the library's packets through the
// session on the Guest application's own thread.
class CardOwner : public SCG::SmartCardLibEvents {
 public:
  CardOwner(CardGuest* guest, KxSessionSingleClientRc* session) : guest_(guest), session_(session) {}
  void OnClosed() override {}
  void SendNtSmartCardData(SCG::Bytes packet) override {
    struct Send : KxTask {
      KxSessionSingleClientRc* session;
      SCG::Bytes packet;
      DWORD result = 1;
      void Run() override { result = session->SendNtSmartCardData(packet.data(), static_cast<DWORD>(packet.size())); }
      void Done() override {}
    } task;
    task.session = session_;
    task.packet = std::move(packet);
    guest_->RunTaskSync(&task);
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++sent_;
      failed_ += task.result != 0 ? 1 : 0;
    }
    signal_.notify_all();
  }
  SCG::PossibleAnswer OnRedirectionPossible() override {
    SCG::PossibleAnswer a;
    a.startWanted = true;
    return a;
  }
  void OnRedirectionImpossible(int) override {}
  void OnRedirectionStarted() override {}
  void OnRedirectionStopped(int, const char*) override {}
  void Log(const std::string&) override {}

  bool WaitSent(int n) {
    std::unique_lock<std::mutex> guard(lock_);
    return signal_.wait_for(guard, std::chrono::seconds(30), [&] { return sent_ >= n; });
  }
  int Failed() {
    std::lock_guard<std::mutex> guard(lock_);
    return failed_;
  }

 private:
  CardGuest* guest_;
  KxSessionSingleClientRc* session_;
  std::mutex lock_;
  std::condition_variable signal_;
  int sent_ = 0;
  int failed_ = 0;
};

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// A Host that offers smart cards (both words that name them), then: the start packet with
// the card's ATR, a SELECT the card answers 6A 82 (T=1 header echoed), the ATR attribute, a
// code outside the reader table, a packet of an unknown version that gets no answer, the
// card state, and the stop packet that the Host confirms.
std::string SmartcardOpening();
std::string SmartcardScript() {
  return SmartcardOpening() +
         "send smartcard code=0x310014 input=0200000008000000" "00A4040005A000000001 out=258\n"
         "expect smartcard kind=reply result=0 data=0200000008000000" "6A82\n"
         "send smartcard code=0x310008 input=03030900 out=64\n"
         "expect smartcard kind=reply result=0 data=card\n"
         "send smartcard code=0x310010 out=16\n"
         "expect smartcard kind=reply result=0x80100022 datalen=0\n"
         "send smartcard status=0 version=2\n"
         "send smartcard code=0x310038 out=4\n"
         "expect smartcard kind=reply result=0 datalen=4\n"
         "expect smartcard kind=stop\n"
         "send smartcard status=1\n"
         "act hangup\n";
}

// Runs `script` against a Guest that redirects the virtual card; `body` plays the control
// while the session runs.
void RunAgainstTheTestHost(const std::string& script,
                           const std::function<void(SCG::RedirectionClient&, CardOwner&)>& body) {
  const std::string why = pgr::test::VirtualCardReader::Unavailable();
  if (!why.empty()) GTEST_SKIP() << "virtual smart-card reader: " << why;
  pgr::test::VirtualCardReader reader;
  std::string error;
  ASSERT_TRUE(reader.Start(&error)) << error;
  ASSERT_TRUE(reader.InsertCard(&error)) << error;
  const std::string atr = HexBytes(reader.Atr());
  ASSERT_FALSE(atr.empty());
  setenv("CARD_ATR", atr.c_str(), 1);  // the test Host compares the start packet's ATR with it

  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script, &first)) << first;
  CardGuest guest;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  KxSessionSingleClientRc* rc = guest.WaitCleared();
  ASSERT_NE(rc, nullptr) << "not cleared\n" << host.Transcript();

  SCG::RedirectionService service;
  CardOwner owner(&guest, rc);
  {
    SCG::RedirectionClient client(&owner, service);
    client.SetMaxPacket(rc->GetMaxPacket());
    guest.client = &client;
    ASSERT_EQ(client.WatchReader(u""), 0);
    body(client, owner);
    EXPECT_EQ(client.UnwatchReader(), 0);
    guest.client = nullptr;
  }
  EXPECT_EQ(owner.Failed(), 0);
  const bool over = host.WaitFor("act hangup", 20000);
  guest.Shut();
  const int exitCode = host.Finish(20000);
  EXPECT_TRUE(over) << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
}

std::string SmartcardOpening() {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
         "set timeout ms=30000\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST type=6\n"
         "expect crypt keyed=1\n"
         "send initinfo features=0x840040A0 ex=0x80001000 ex2=0x82001000 ex3=0x02001000\n"
         "expect smartcard kind=start atr=card auto=1\n"
         "send smartcard status=0\n";
}

TEST(SmartCardE2e, AVirtualCardIsRedirectedToTheTestHost) {
  RunAgainstTheTestHost(SmartcardScript(), [](SCG::RedirectionClient& client, CardOwner& owner) {
    // The start and four replies; then the Guest ends the redirection.
    EXPECT_TRUE(owner.WaitSent(5));
    EXPECT_EQ(client.StopRedirection(), 0);
    EXPECT_TRUE(owner.WaitSent(6));
  });
}

// A request the Guest cannot trust ends the redirection: the Guest sends its stop packet
// and, when the Host does not confirm it, ends by itself after its 3000 ms.
TEST(SmartCardE2e, FaultyRequestsStopTheRedirection) {
  const char* knobs[] = {"header=24", "inputlen=0xFFFFFFF0", "inputlen=9"};
  for (const char* knob : knobs) {
    SCOPED_TRACE(knob);
    RunAgainstTheTestHost(SmartcardOpening() + "send smartcard code=0x310014 input=0200000008000000 out=258 " + knob +
                              "\nexpect smartcard kind=stop\nact hangup\n",
                          [](SCG::RedirectionClient&, CardOwner& owner) {
                            EXPECT_TRUE(owner.WaitSent(2));  // the start, then the stop
                          });
  }
}

}  // namespace
}  // namespace pgr::e2e
