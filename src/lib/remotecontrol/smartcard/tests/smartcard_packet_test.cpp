// The redirection packets: what the Guest writes reads back, and the Host's packets are
// read within their length whatever they claim.

#include "lib/remotecontrol/smartcard/smartcard_packet.h"

#include <gtest/gtest.h>

#include <random>

namespace SCG {
namespace {

Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(SmartCardPacket, GuestPacketsReadBackAsWritten) {
  std::mt19937 rng(31);
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t seq = rng();
    const Bytes data = RandomBytes(rng, rng() % 300);
    const bool autoStart = rng() & 1;
    const std::uint32_t result = rng();

    const Bytes start = BuildStartPacket(seq, autoStart, data);
    GuestPacket p = ParseGuestPacket(start.data(), start.size());
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.type, kTypeStart);
    EXPECT_EQ(p.sequence, seq);
    EXPECT_EQ(p.autoStart, autoStart);
    EXPECT_EQ(p.data, data);

    const Bytes reply = BuildReplyPacket(seq, result, data);
    p = ParseGuestPacket(reply.data(), reply.size());
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.type, kTypeIoctlReply);
    EXPECT_EQ(p.result, result);
    EXPECT_EQ(p.data, data);

    const Bytes stop = BuildStopPacket(seq);
    p = ParseGuestPacket(stop.data(), stop.size());
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.type, kTypeStop);
    EXPECT_EQ(p.sequence, seq);
  }
}

TEST(SmartCardPacket, HostPacketsReadBackAsWritten) {
  std::mt19937 rng(32);
  for (int i = 0; i < 500; ++i) {
    const Bytes input = RandomBytes(rng, rng() % 300);
    const std::uint32_t code = rng(), out = rng();
    const Bytes request = BuildRequestPacket(rng(), code, input, out);
    HostPacket p = ParseHostPacket(request.data(), request.size());
    ASSERT_EQ(p.action, HostPacket::Action::kRequest);
    EXPECT_EQ(p.code, code);
    EXPECT_EQ(p.outputSize, out);
    EXPECT_EQ(p.input, input);
    const std::uint32_t status = rng();
    const Bytes statusPacket = BuildStatusPacket(rng(), status);
    p = ParseHostPacket(statusPacket.data(), statusPacket.size());
    ASSERT_EQ(p.action, HostPacket::Action::kStatus);
    EXPECT_EQ(p.status, status);
  }
}

Bytes Patch(Bytes b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

TEST(SmartCardPacket, FaultyHostPackets) {
  const Bytes request = BuildRequestPacket(7, 0x310014, Bytes(10, 0xAB), 100);
  const Bytes status = BuildStatusPacket(7, 0);
  Bytes version2 = request;
  version2[0] = 2;
  using A = HostPacket::Action;
  struct Case {
    const char* name;
    Bytes packet;
    A action;
  } cases[] = {
      {"empty", {}, A::kDrop},
      {"shorter than the common header", Bytes(request.begin(), request.begin() + 15), A::kDrop},
      {"version 2", version2, A::kDrop},
      {"type 9", Patch(request, 8, 9), A::kDrop},
      {"status with header size 24", Patch(status, 12, 24), A::kForceStop},
      {"status cut before its word", Bytes(status.begin(), status.begin() + 18), A::kForceStop},
      {"request with header size 24", Patch(request, 12, 24), A::kForceStop},
      {"request cut inside its header", Bytes(request.begin(), request.begin() + 27), A::kForceStop},
      {"input past the packet", Patch(request, 20, 11), A::kForceStop},
      {"input length wrapping past 28", Patch(request, 20, 0xFFFFFFF0u), A::kForceStop},
      {"input shorter than the packet", Patch(request, 20, 9), A::kRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostPacket p = ParseHostPacket(c.packet.data(), c.packet.size());
    EXPECT_EQ(p.action, c.action);
    if (p.action == A::kRequest) {
      EXPECT_LE(p.input.size() + kRequestHeaderSize, c.packet.size());
    }
  }
}

TEST(SmartCardPacket, ReplyOutputFitsTheSessionAndTheLengthField) {
  struct Case {
    std::size_t maxPacket;
    std::size_t limit;
  } cases[] = {{0, 0}, {27, 0}, {28, 1}, {5200, 5173}, {65535, 65508}, {70000, 65511}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxPacket);
    EXPECT_EQ(ReplyOutputLimit(c.maxPacket), c.limit);
    EXPECT_LE(ReplyOutputLimit(c.maxPacket) + kReplyHeaderSize, kMaxPacketSize);
  }
}

}  // namespace
}  // namespace SCG
