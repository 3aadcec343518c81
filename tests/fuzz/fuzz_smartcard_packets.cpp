// The reader of the smart-card redirection packets a Host sends, on any bytes. What must
// hold whatever the bytes:
// - nothing is read past the packet (it is handed over in an exact-size copy);
// - a control request's input lies wholly inside the packet, however large the stated
//   input length (no wrap-around of the header size plus the length);
// - a status or request with a wrong header size ends the redirection, never reads on;
// - a request's reply, built with the output bounded for any maximum packet, fits the
//   session command's 16-bit length.
//
// Input: byte 0 bit 0 set: bytes 1.. become a packet with a well-formed common header
// (version 1, type 3 or 4 by bit 1, its header size unless bit 2 is set) and the rest as
// given, so that the deeper checks are reached; otherwise the rest is the packet as it is.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/smartcard/smartcard_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::uint8_t> packet(data + 1, data + size);
  if ((mode & 1) && packet.size() >= SCG::kCommonHeaderSize) {
    const std::uint32_t type = (mode & 2) ? SCG::kTypeIoctlRequest : SCG::kTypeStatus;
    const std::uint32_t header = (mode & 4) ? packet[12] : (type == SCG::kTypeStatus ? 20 : 28);
    packet[0] = SCG::kPacketVersion;
    for (int i = 0; i < 4; ++i) {
      packet[8 + i] = static_cast<std::uint8_t>(type >> (8 * i));
      packet[12 + i] = static_cast<std::uint8_t>(header >> (8 * i));
    }
  }
  // An exact-size copy, so that a read past the end is caught.
  std::uint8_t* exact = static_cast<std::uint8_t*>(std::malloc(packet.empty() ? 1 : packet.size()));
  if (!packet.empty()) std::memcpy(exact, packet.data(), packet.size());
  const SCG::HostPacket p = SCG::ParseHostPacket(exact, packet.size());
  std::free(exact);

  using A = SCG::HostPacket::Action;
  if (p.action == A::kRequest) {
    FUZZ_CHECK(p.headerSize == SCG::kRequestHeaderSize);
    FUZZ_CHECK(packet.size() >= SCG::kRequestHeaderSize + p.input.size());
    // A request without input has no buffer at all: an empty input compares equal without
    // handing memcmp a null pointer.
    FUZZ_CHECK(
        std::equal(p.input.begin(), p.input.end(), packet.begin() + SCG::kRequestHeaderSize));
    const std::size_t maxPacket = packet.size() > 1 ? (packet[1] << 8 | packet[2]) * 4 : 0;
    const std::size_t limit = SCG::ReplyOutputLimit(maxPacket);
    const std::size_t out = std::min<std::size_t>(p.outputSize, limit);
    const SCG::Bytes reply = SCG::BuildReplyPacket(p.sequence, 0, SCG::Bytes(out, 0x5A));
    FUZZ_CHECK(reply.size() <= SCG::kMaxPacketSize);
    FUZZ_CHECK(maxPacket < SCG::kReplyOverhead || reply.size() + 3 <= maxPacket);
    const SCG::GuestPacket back = SCG::ParseGuestPacket(reply.data(), reply.size());
    FUZZ_CHECK(back.valid && back.data.size() == out);
  }
  if (p.action == A::kStatus) FUZZ_CHECK(packet.size() >= SCG::kStatusHeaderSize && p.headerSize == 20);
  if (p.action == A::kForceStop) FUZZ_CHECK(p.type == SCG::kTypeStatus || p.type == SCG::kTypeIoctlRequest);
  if (packet.size() < SCG::kCommonHeaderSize) FUZZ_CHECK(p.action == A::kDrop);
  return 0;
}
