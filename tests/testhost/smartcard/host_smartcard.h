#pragma once
// The Host's end of smart-card redirection in the test Host. The Guest's packets come as
// 'Y' commands (code, 16-bit length, packet); the Host's go as command 91 of the same form.
// A packet: version 1, three zero bytes, sequence, type, header size (32-bit
// little-endian), then the type's own fields and data.
//
// Script steps:
//   expect smartcard kind=start|reply|stop atr=HEX auto=N result=N data=HEX datalen=N
//       the Guest's next packet (other commands pass by). Checked always: version 1, the
//       zero bytes, the sequence (0 for a start, then one more each packet), the header
//       size and length fields of its type, and a reply only for a request not yet answered.
//       atr= also accepts "card": the ATR the test put into the CARD_ATR environment variable.
//   send smartcard status=N                      a status packet
//   send smartcard code=N input=HEX out=N        a control request
//       knobs for faulty packets: version= type= header= inputlen= (the stated input length)

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_script.h"

namespace pgr_testhost::sc {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kCommandFromGuest = 'Y';
inline constexpr std::uint8_t kCommandToGuest = 91;

struct GuestPacket {
  std::uint32_t sequence = 0;
  std::uint32_t type = 0;
  bool autoStart = false;
  std::uint32_t result = 0;
  Bytes data;
};

// Reads one packet strictly; false with `why`.
bool ReadGuestPacket(const Bytes& packet, GuestPacket* out, std::string* why);

// The Host's packets.
Bytes StatusPacket(std::uint32_t sequence, std::uint32_t status);
Bytes RequestPacket(std::uint32_t sequence, std::uint32_t code, const Bytes& input, std::uint32_t outputSize);
// A Host record carrying one packet as command 91.
Bytes Command91(const Bytes& packet);

// One call's redirection: the packets that came but were not yet expected, the sequence
// due next, the requests not yet answered.
struct Conversation {
  std::deque<Bytes> pending;
  std::uint32_t nextSequence = 0;
  std::uint32_t hostSequence = 0;
  std::size_t unanswered = 0;
  bool started = false;
};

enum class Outcome { kDone, kMismatch, kTransport };

struct StepIo {
  std::function<std::uint8_t(Bytes*)> receive;      // the Guest's next record; 0 when one came
  std::function<std::uint8_t(const Bytes&)> send;   // a Host record; 0 when sent
};

Outcome RunStep(const Step& s, Conversation* c, const StepIo& io, std::string* detail);

}  // namespace pgr_testhost::sc
