#pragma once
// The smart-card redirection packets that travel inside the remote-control session:
// little-endian, a 16-byte common header (version, three zero bytes, sequence, type, header
// size) and a fixed header per type, the data behind it. The Guest sends start, stop and
// control replies; the Host sends status and control requests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SCG {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kPacketVersion = 1;
inline constexpr std::uint32_t kTypeStart = 1;
inline constexpr std::uint32_t kTypeStop = 2;
inline constexpr std::uint32_t kTypeStatus = 3;
inline constexpr std::uint32_t kTypeIoctlRequest = 4;
inline constexpr std::uint32_t kTypeIoctlReply = 5;

inline constexpr std::size_t kCommonHeaderSize = 16;
inline constexpr std::size_t kStartHeaderSize = 24;
inline constexpr std::size_t kStopHeaderSize = 16;
inline constexpr std::size_t kStatusHeaderSize = 20;
inline constexpr std::size_t kRequestHeaderSize = 28;
inline constexpr std::size_t kReplyHeaderSize = 24;
// The session command that carries a packet has a 16-bit length.
inline constexpr std::size_t kMaxPacketSize = 65535;
// Bytes of a session record around a reply's output: the command's own 3 and the reply header.
inline constexpr std::size_t kReplyOverhead = 3 + kReplyHeaderSize;

Bytes BuildStartPacket(std::uint32_t sequence, bool autoStart, const Bytes& atr);
Bytes BuildStopPacket(std::uint32_t sequence);
Bytes BuildReplyPacket(std::uint32_t sequence, std::uint32_t result, const Bytes& output);
// The Host's packets, for tests and tools that play the Host.
Bytes BuildStatusPacket(std::uint32_t sequence, std::uint32_t status);
Bytes BuildRequestPacket(std::uint32_t sequence, std::uint32_t code, const Bytes& input,
                         std::uint32_t outputSize);

// The output a control request may produce, so that its reply fits a session command of
// `maxPacket` bytes (the Host's maximum packet) and the 16-bit packet length.
std::size_t ReplyOutputLimit(std::size_t maxPacket);

// What a packet from the Host asks for. Every field is read within the packet's length.
struct HostPacket {
  enum class Action {
    kDrop,       // unknown version or type, or too short to say: ignored
    kForceStop,  // a known type with a wrong size: the redirection ends
    kStatus,
    kRequest,
  };
  Action action = Action::kDrop;
  std::uint8_t version = 0;
  std::uint32_t sequence = 0;
  std::uint32_t type = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t status = 0;
  std::uint32_t code = 0;
  std::uint32_t outputSize = 0;
  Bytes input;
  std::string why;  // for the trace when dropped or stopped
};
HostPacket ParseHostPacket(const std::uint8_t* data, std::size_t length);

// A packet the Guest sent, as the Host reads it.
struct GuestPacket {
  bool valid = false;
  std::uint8_t version = 0;
  std::uint32_t sequence = 0;
  std::uint32_t type = 0;
  std::uint32_t headerSize = 0;
  bool autoStart = false;
  std::uint32_t result = 0;
  Bytes data;  // the ATR of a start, the output of a reply
};
GuestPacket ParseGuestPacket(const std::uint8_t* data, std::size_t length);

}  // namespace SCG
