// The relay joins two lines through a socket: what one local block sends reaches the
// other's, in both forms, and a cut line loses what crosses it.

#include "socket_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "lib/qtl/qtl_q0.h"
#include "support/test_wait.h"

namespace pgr_test_line {
namespace {

// Generous, so that a loaded machine does not fail a delivery that is only slow.
constexpr auto kDeliveryLimit = std::chrono::seconds(10);

// The relay thread delivers into these fields while the test thread polls them, so the recording
// methods take `lock`; a test's wait must take it too.
struct RecordingCore : TestLineCore {
  std::mutex lock;
  std::vector<std::vector<BYTE>> received;
  std::vector<BYTE> stream;
  int listenPosts = 0;
  int noMore = 0;
  std::vector<BYTE> toSend;  // stream form: what GetSendStream hands out

  void LineOpened(Q0Cb*, const OpenInfo&) override {}
  void LineFailed(Q0Cb*, DWORD) override {}
  void ListenPost(Q0Cb*) override {
    std::lock_guard g(lock);
    ++listenPosts;
  }
  void NoMoreSessionPost(Q0Cb*) override {
    std::lock_guard g(lock);
    ++noMore;
  }
  void ReceiveDatagram(Q0Cb*, const BYTE* p, DWORD n, const BYTE*) override {
    std::lock_guard g(lock);
    received.emplace_back(p, p + n);
  }
  void SendCompleted(Q0Cb*) override {}
  // Takes the whole run and returns its full length, which tells the line that nothing is left
  // over to offer again.
  std::size_t ReceiveStream(Q0Cb*, const BYTE* b, const BYTE* e, const BYTE*) override {
    std::lock_guard g(lock);
    stream.insert(stream.end(), b, e);
    return static_cast<std::size_t>(e - b);
  }
  std::size_t GetSendStream(Q0Cb*, BYTE* b, BYTE* e) override {
    std::lock_guard g(lock);
    // Bounded by both the queue and the room offered: with 10 bytes queued and room for 4 it gives
    // 4 and keeps 6. An empty queue gives 0, which means nothing to send.
    const std::size_t n = std::min(toSend.size(), static_cast<std::size_t>(e - b));
    std::copy(toSend.begin(), toSend.begin() + static_cast<std::ptrdiff_t>(n), b);
    // Dropping what was handed out makes the next pull continue at the following byte, which keeps
    // the stream in order.
    toSend.erase(toSend.begin(), toSend.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
};

// Two stations in one process: each block has its own relay, and the two relays hold opposite ends
// of one socket pair.
struct RelayPair {
  explicit RelayPair(TestLineForm lineForm, bool tcp = false) : form(lineForm) {
    int fds[2];
    // `tcp` overrides the form's own pair. A TCP pair keeps no packet boundaries, so it goes with
    // the stream form only.
    EXPECT_TRUE(tcp ? MakeTcpPair(fds) : MakeLinePair(lineForm, fds));
    a = std::make_unique<SocketRelay>(lineForm, fds[0], &coreA);
    b = std::make_unique<SocketRelay>(lineForm, fds[1], &coreB);
    BYTE addrA[kQtlLineAddressSize] = {1}, addrB[kQtlLineAddressSize] = {2};
    // Each relay is given the other side's address as its far station. Start must come before the
    // listens below: it binds the block to its line and places the far end's call that the listen
    // meets.
    a->Start(&cbA, {}, addrB);
    b->Start(&cbB, {}, addrA);
    TestLineEntries(lineForm).listen(&cbA);
    TestLineEntries(lineForm).listen(&cbB);
  }
  TestLineForm form;
  RecordingCore coreA, coreB;
  Q0Cb cbA{}, cbB{};
  // Declared last so they are destroyed first: a relay's destructor joins its thread, which still
  // uses the cores and blocks above.
  std::unique_ptr<SocketRelay> a, b;
};

TEST(SocketRelay, DatagramsCrossTheSocketWhole) {
  RelayPair pair(TestLineForm::kDatagram);
  EXPECT_EQ(pair.coreA.listenPosts, 1);
  std::vector<BYTE> packet(1000);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<BYTE>(i * 7);
  TestLineEntries(TestLineForm::kDatagram).sendPacket(&pair.cbA, packet.data(), 1000);
  // Fatal on a timeout, because `received[0]` below needs an entry to exist.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    std::lock_guard g(pair.coreB.lock);
    return !pair.coreB.received.empty();
  }, kDeliveryLimit));
  std::lock_guard g(pair.coreB.lock);
  EXPECT_EQ(pair.coreB.received[0], packet);
}

TEST(SocketRelay, StreamBytesCrossTheSocketInOrder) {
  RelayPair pair(TestLineForm::kStream);
  std::vector<BYTE> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 13 + 5);
  {
    std::lock_guard g(pair.coreA.lock);
    pair.coreA.toSend = bytes;
  }
  // The relay's entry, not the plain test line's: it also wakes the relay thread, which could
  // otherwise sleep out its idle wait before looking. `toSend` is filled first so that the pull
  // finds the bytes.
  SocketRelayEntries(TestLineForm::kStream).sendWake(&pair.cbA);
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    std::lock_guard g(pair.coreB.lock);
    return pair.coreB.stream.size() >= bytes.size();
  }, kDeliveryLimit));
  std::lock_guard g(pair.coreB.lock);
  EXPECT_EQ(pair.coreB.stream, bytes);
}

// More than the relay reads in one round, both ways at once, on the two pairs a stream line
// runs on: every byte arrives in order, and each relay's thread was woken for all of it
// (none found only by its idle sleep).
TEST(SocketRelay, LongStreamsCrossBothWaysInOrderWithEveryWakeSignalled) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "loopback TCP" : "local pair");
    RelayPair pair(TestLineForm::kStream, tcp);
    std::vector<BYTE> ab(5u << 20), ba(3u << 20);
    // The division shifts the pattern by one every 4099 bytes. `i * 13` alone repeats every 256,
    // so a chunk misplaced by 4096 would look right; here byte 4099 is 40 instead of 39.
    for (std::size_t i = 0; i < ab.size(); ++i) ab[i] = static_cast<BYTE>(i * 13 + i / 4099);
    for (std::size_t i = 0; i < ba.size(); ++i) ba[i] = static_cast<BYTE>(i * 7 + i / 65537);
    {
      std::lock_guard g(pair.coreA.lock);
      pair.coreA.toSend = ab;
    }
    {
      std::lock_guard g(pair.coreB.lock);
      pair.coreB.toSend = ba;
    }
    SocketRelayEntries(TestLineForm::kStream).sendWake(&pair.cbA);
    SocketRelayEntries(TestLineForm::kStream).sendWake(&pair.cbB);
    ASSERT_TRUE(pgr::test::WaitUntil([&] {
      std::scoped_lock g(pair.coreA.lock, pair.coreB.lock);
      return pair.coreB.stream.size() >= ab.size() && pair.coreA.stream.size() >= ba.size();
    }, kDeliveryLimit));
    std::scoped_lock g(pair.coreA.lock, pair.coreB.lock);
    EXPECT_TRUE(pair.coreB.stream == ab);
    EXPECT_TRUE(pair.coreA.stream == ba);
    EXPECT_EQ(pair.a->LateWakes(), 0u);
    EXPECT_EQ(pair.b->LateWakes(), 0u);
  }
}

TEST(SocketRelay, ACutLineLosesWhatCrossesIt) {
  RelayPair pair(TestLineForm::kDatagram);
  // Returns once the relay thread has put the full drop rate in force, so the next packet is sure
  // to meet it.
  pair.a->SetBlackout(true);
  BYTE packet[64] = {1, 2, 3};
  TestLineEntries(TestLineForm::kDatagram).sendPacket(&pair.cbA, packet, sizeof packet);
  // Read without waiting, so this relies on the drop being counted within the send call.
  EXPECT_EQ(pair.a->stats().dropped, 1u);
  // The blackout never overwrote the relay's stored plan, so switching it off brings that plan
  // back.
  pair.a->SetBlackout(false);
  TestLineEntries(TestLineForm::kDatagram).sendPacket(&pair.cbA, packet, sizeof packet);
  EXPECT_TRUE(pgr::test::WaitUntil([&] {
    std::lock_guard g(pair.coreB.lock);
    return pair.coreB.received.size() == 1;
  }, kDeliveryLimit));
}

}  // namespace
}  // namespace pgr_test_line
