// Redirection of a virtual card (a private pcscd with vpcd and vicc) through the client and
// the service, with the test playing the control and the Host.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/remotecontrol/smartcard/smartcard_client.h"
#include "lib/remotecontrol/smartcard/smartcard_service.h"
#include "support/virtual_card_reader.h"

namespace SCG {
namespace {

using pgr::test::VirtualCardReader;
constexpr auto kWait = std::chrono::seconds(30);

Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The control's side: records what the client reports and what it sends to the Host.
class Owner : public SmartCardLibEvents {
 public:
  PossibleAnswer answer;
  bool answerStopPackets = true;  // plays a Host that confirms the end of a redirection
  bool gated = false;             // OnRedirectionPossible waits for the test thread
  RedirectionClient* client = nullptr;

  void OnClosed() override { Note("closed"); }
  void SendNtSmartCardData(Bytes packet) override {
    const GuestPacket p = ParseGuestPacket(packet.data(), packet.size());
    {
      std::lock_guard<std::mutex> guard(lock_);
      sent_.push_back(p);
    }
    signal_.notify_all();
    if (p.valid && p.type == kTypeStop && answerStopPackets) client->DeliverHostData(BuildStatusPacket(0, 1));
  }
  PossibleAnswer OnRedirectionPossible() override {
    Note("possible");
    if (!gated) return answer;
    std::unique_lock<std::mutex> guard(lock_);
    ++pendingPossible_;
    signal_.notify_all();
    signal_.wait(guard, [this] { return served_ > 0; });
    --served_;
    return answer;
  }
  void OnRedirectionImpossible(int reason) override { Note("impossible " + std::to_string(reason)); }
  void OnRedirectionStarted() override { Note("started"); }
  void OnRedirectionStopped(int reason, const char* text) override {
    Note("stopped " + std::to_string(reason) + " " + (text ? text : ""));
  }
  void Log(const std::string&) override {}

  bool WaitEvent(const std::string& event) {
    std::unique_lock<std::mutex> guard(lock_);
    return signal_.wait_for(guard, kWait, [&] {
      for (const auto& e : events_) if (e == event) return true;
      return false;
    });
  }
  bool WaitPackets(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return signal_.wait_for(guard, kWait, [&] { return sent_.size() >= n; });
  }
  std::vector<GuestPacket> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }
  // The test thread, as the control's threads would, waits for a possible notice to arrive
  // and then answers it.
  bool WaitPossiblePending() {
    std::unique_lock<std::mutex> guard(lock_);
    return signal_.wait_for(guard, kWait, [&] { return pendingPossible_ > 0; });
  }
  void ServePossible() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      --pendingPossible_;
      ++served_;
    }
    signal_.notify_all();
  }

 private:
  void Note(const std::string& event) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(event);
    }
    signal_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable signal_;
  std::vector<std::string> events_;
  std::vector<GuestPacket> sent_;
  int pendingPossible_ = 0;
  int served_ = 0;
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A control that wants a start whenever one is possible, with its client.
struct WantingControl {
  explicit WantingControl(RedirectionService& service) : client(&owner, service) {
    owner.answer.startWanted = true;
    owner.client = &client;
  }
  Owner owner;
  RedirectionClient client;
};

class SmartCardRedirection : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = VirtualCardReader::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "virtual smart-card reader: " << why;
    std::string error;
    ASSERT_TRUE(reader_.Start(&error)) << error;
  }
  void Insert() {
    std::string error;
    ASSERT_TRUE(reader_.InsertCard(&error)) << error;
  }
  void Remove() {
    std::string error;
    ASSERT_TRUE(reader_.RemoveCard(&error)) << error;
  }

  VirtualCardReader reader_;
  RedirectionService service_;
};

TEST_F(SmartCardRedirection, RelaysTheHostsRequestsToTheCard) {
  Insert();
  Owner owner;
  owner.answer.startWanted = true;
  RedirectionClient client(&owner, service_);
  owner.client = &client;
  ASSERT_EQ(client.WatchReader(u""), 0);
  ASSERT_TRUE(owner.WaitPackets(1));
  GuestPacket start = owner.Sent()[0];
  ASSERT_TRUE(start.valid);
  EXPECT_EQ(start.type, kTypeStart);
  EXPECT_EQ(start.sequence, 0u);
  EXPECT_TRUE(start.autoStart);
  EXPECT_EQ(start.data, reader_.Atr());
  EXPECT_FALSE(start.data.empty());

  client.DeliverHostData(BuildStatusPacket(0, 0));
  // SELECT of an application the card lacks: the card's own answer 6A 82 comes back.
  const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x01};
  struct Request {
    const char* name;
    std::uint32_t code;
    Bytes input;
    std::uint32_t outputSize;
    std::size_t maxPacket;
    std::uint32_t result;
  } requests[] = {
      {"ATR attribute", pgr::sc::kIoctlGetAttribute, Word(pgr::sc::kAttrAtrString), 64, 65535, 0},
      {"reply larger than the session allows", pgr::sc::kIoctlGetAttribute, Word(pgr::sc::kAttrAtrString),
       1000, kReplyOverhead + 4, pgr::sc::kErrInsufficientBuffer},
      {"output size beyond the packet", pgr::sc::kIoctlGetState, {}, 0xFFFFFFFFu, 65535, 0},
      {"not in the table", pgr::sc::ReaderControlCode(4), {}, 16, 65535, pgr::sc::kErrUnsupportedFeature},
      {"no output room", pgr::sc::kIoctlGetState, {}, 0, 65535, pgr::sc::kErrInsufficientBuffer},
  };
  std::size_t expected = 1;
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    client.SetMaxPacket(r.maxPacket);
    client.DeliverHostData(BuildRequestPacket(0, r.code, r.input, r.outputSize));
    ASSERT_TRUE(owner.WaitPackets(++expected));
    const GuestPacket reply = owner.Sent().back();
    ASSERT_TRUE(reply.valid);
    EXPECT_EQ(reply.type, kTypeIoctlReply);
    EXPECT_EQ(reply.sequence, expected - 1);
    EXPECT_EQ(reply.result, r.result);
    if (r.result != 0) {
      EXPECT_TRUE(reply.data.empty());
    }
    if (r.code == pgr::sc::kIoctlGetAttribute && r.result == 0) {
      EXPECT_EQ(reply.data, start.data);
    }
    EXPECT_LE(reply.data.size() + kReplyOverhead, std::max<std::size_t>(r.maxPacket, kReplyOverhead));
  }
  client.SetMaxPacket(65535);
  bool answered = false;
  for (std::uint32_t protocol : {pgr::sc::kProtocolT0, pgr::sc::kProtocolT1}) {
    Bytes input = Word(protocol);
    for (std::uint8_t b : Word(8)) input.push_back(b);
    input.insert(input.end(), select.begin(), select.end());
    client.DeliverHostData(BuildRequestPacket(0, pgr::sc::kIoctlTransmit, input, 258));
    ASSERT_TRUE(owner.WaitPackets(++expected));
    const GuestPacket reply = owner.Sent().back();
    if (reply.result != 0) continue;
    ASSERT_EQ(reply.data.size(), 10u);
    EXPECT_EQ(reply.data[8], 0x6A);
    EXPECT_EQ(reply.data[9], 0x82);
    answered = true;
  }
  EXPECT_TRUE(answered) << "the APDU reached the card under neither protocol";

  // A faulty packet is dropped; the next request is still answered.
  Bytes bad = BuildStatusPacket(0, 0);
  bad[0] = 2;
  client.DeliverHostData(bad);
  ASSERT_EQ(client.StopRedirection(), 0);
  ASSERT_TRUE(owner.WaitEvent("stopped 0 Redirection stopped by Guest implicitly."));
  const GuestPacket stop = owner.Sent().back();
  EXPECT_EQ(stop.type, kTypeStop);
  EXPECT_EQ(stop.sequence, expected);
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
  EXPECT_TRUE(WaitUntil([&] { return !service_.WorkerRunning(); }));
}

TEST_F(SmartCardRedirection, CardRemovalAndInsertionReachTheControl) {
  Owner owner;
  owner.answer.startWanted = true;
  RedirectionClient client(&owner, service_);
  owner.client = &client;
  // A client of a named reader hears of every change of its card.
  ASSERT_EQ(client.WatchReader(VirtualCardReader::kReader), 0);
  ASSERT_TRUE(owner.WaitEvent("impossible 1"));
  Insert();
  ASSERT_TRUE(owner.WaitEvent("started"));
  ASSERT_TRUE(owner.WaitPackets(1));
  owner.ClearEvents();
  Remove();
  ASSERT_TRUE(owner.WaitEvent("stopped 2 Smart card removed."));
  ASSERT_TRUE(owner.WaitEvent("impossible 1"));
  owner.ClearEvents();
  Insert();
  ASSERT_TRUE(owner.WaitEvent("possible"));
  ASSERT_TRUE(owner.WaitEvent("started"));
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
}

// What the service knew of the card when the last watch ended is not what it knows when a
// new one begins: a card taken out meanwhile is gone for the new watch, and its return is
// heard.
TEST_F(SmartCardRedirection, ACardTakenOutWhileNobodyWatchedIsGoneForTheNextWatch) {
  Insert();
  WantingControl control(service_);
  Owner& owner = control.owner;
  RedirectionClient& client = control.client;
  ASSERT_EQ(client.WatchReader(VirtualCardReader::kReader), 0);
  ASSERT_TRUE(owner.WaitEvent("started"));
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
  ASSERT_TRUE(WaitUntil([&] { return !service_.WorkerRunning(); }));
  Remove();
  owner.ClearEvents();
  ASSERT_EQ(client.WatchReader(VirtualCardReader::kReader), 0);
  ASSERT_TRUE(owner.WaitEvent("impossible 1")) << ::testing::PrintToString(owner.Events());
  for (const std::string& e : owner.Events()) {
    EXPECT_NE(e, "possible");
    EXPECT_NE(e, "started");
  }
  Insert();
  ASSERT_TRUE(owner.WaitEvent("started"));
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
}

TEST_F(SmartCardRedirection, AReaderThatIsNotAttachedIsImpossible) {
  Insert();
  Owner owner;
  owner.answer.startWanted = true;
  RedirectionClient client(&owner, service_);
  owner.client = &client;
  ASSERT_EQ(client.WatchReader(u"Reader 9 that is not attached"), 0);
  ASSERT_TRUE(owner.WaitEvent("impossible 0"));
  // A start finds no reader for it.
  EXPECT_NE(client.StartRedirection(), 0);
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
  for (const std::string& e : owner.Events()) EXPECT_NE(e, "possible");
  EXPECT_TRUE(owner.Sent().empty());
}

TEST_F(SmartCardRedirection, TwoControlsAreArbitrated) {
  // B holds the Host's input; A only watched first.
  Owner a, b;
  a.answer.startWanted = true;
  b.answer.startWanted = true;
  b.answer.inputHeld = true;
  RedirectionClient clientA(&a, service_), clientB(&b, service_);
  a.client = &clientA;
  b.client = &clientB;
  ASSERT_EQ(clientA.WatchReader(u""), 0);
  ASSERT_EQ(clientB.WatchReader(u""), 0);
  ASSERT_TRUE(a.WaitEvent("impossible 1"));
  ASSERT_TRUE(b.WaitEvent("impossible 1"));
  Insert();
  ASSERT_TRUE(b.WaitPackets(1));
  EXPECT_EQ(b.Sent()[0].type, kTypeStart);
  ASSERT_TRUE(a.WaitEvent("stopped 4 Redirection has been started in another session"));
  EXPECT_TRUE(a.Sent().empty());
  // A manual start of A takes the card from B.
  ASSERT_EQ(clientA.StartRedirection(), 0);
  ASSERT_TRUE(b.WaitEvent("stopped 0 Another client requested the redirection."));
  ASSERT_TRUE(a.WaitPackets(1));
  EXPECT_EQ(a.Sent()[0].type, kTypeStart);
  EXPECT_EQ(clientA.UnwatchReader(), 0);
  EXPECT_EQ(clientB.UnwatchReader(), 0);
  ASSERT_TRUE(a.WaitEvent("closed"));
  ASSERT_TRUE(b.WaitEvent("closed"));
}

TEST_F(SmartCardRedirection, LastUnwatchWhileTheWorkerWaitsForTheCaller) {
  Insert();
  Owner owner;
  owner.gated = true;
  RedirectionClient client(&owner, service_);
  owner.client = &client;
  ASSERT_EQ(client.WatchReader(u""), 0);
  // The worker now waits inside OnPossible for this thread, which plays the exec thread.
  ASSERT_TRUE(owner.WaitPossiblePending());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(client.UnwatchReader(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The commands already queued are still handled, then the worker ends.
  owner.ServePossible();
  ASSERT_TRUE(owner.WaitEvent("closed"));
  EXPECT_TRUE(WaitUntil([&] { return !service_.WorkerRunning(); }));
  // A new watch starts the service again.
  owner.gated = false;
  owner.ClearEvents();
  ASSERT_EQ(client.WatchReader(u""), 0);
  ASSERT_TRUE(owner.WaitEvent("possible"));
  EXPECT_EQ(client.UnwatchReader(), 0);
  ASSERT_TRUE(owner.WaitEvent("closed"));
}

}  // namespace
}  // namespace SCG
