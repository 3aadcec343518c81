/*
 * Builds the Host's smart-card packets and checks the Guest's, one script step at a time. For
 * "send", RunStep makes a status or request packet, may spoil it, wraps it as command 91 and
 * passes it to io.send. For another verb it takes the oldest pending packet, receiving Guest
 * records until there is one, parses it with ReadGuestPacket and holds it against the conversation
 * and then the step's keys. Sequence counters, the unanswered count and early packets live in the
 * Conversation, so the steps of one call must share it.
 */
#include "host_smartcard.h"

#include <cstdlib>
#include <set>

#include "guest_rc_records.h"

namespace pgr_testhost::sc {
namespace {

// Needs four readable bytes. The cast keeps a top byte of 0x80 or more out of the sign bit of an
// int: 01 00 00 80 gives 0x80000001.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put32(Bytes* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::string HexOf(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}
// Empty text is valid and gives no bytes; an odd number of digits is refused. Pairs are parsed on
// their own, so "3B00" becomes 0x3B, 0x00.
bool FromHex(const std::string& text, Bytes* out) {
  out->clear();
  if (text.size() % 2) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned long long v;
    if (!ParseNumber("0x" + text.substr(i, 2), 255, &v)) return false;
    out->push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}
unsigned long long Num(const Step& s, const std::string& key, unsigned long long fallback) {
  unsigned long long v = fallback;
  if (s.Has(key)) ParseNumber(s.Get(key), 0xFFFFFFFFull, &v);
  return v;
}

// Writes the 16 bytes common to all packets. `headerSize` also counts the type's own fields, which
// the caller must append: 16 + 4 = 20 for a status, 16 + 12 = 28 for a request. Data after them is
// not counted.
Bytes Header(std::uint32_t sequence, std::uint32_t type, std::uint32_t headerSize) {
  Bytes b = {1, 0, 0, 0};
  Put32(&b, sequence);
  Put32(&b, type);
  Put32(&b, headerSize);
  return b;
}

}  // namespace

// `out` may be partly filled on false, and fields that the type does not carry are left as they
// were, so pass in a fresh GuestPacket.
bool ReadGuestPacket(const Bytes& p, GuestPacket* out, std::string* why) {
  // The comma expression stores the text and then yields false. This check also makes the reads up
  // to byte 15 valid.
  if (p.size() < 16) return *why = "packet of " + std::to_string(p.size()) + " bytes, shorter than its header", false;
  if (p[0] != 1) return *why = "version " + std::to_string(p[0]), false;
  if (p[1] || p[2] || p[3]) return *why = "reserved bytes not zero", false;
  out->sequence = Le32(&p[4]);
  out->type = Le32(&p[8]);
  const std::uint32_t header = Le32(&p[12]);
  switch (out->type) {
    case 1: {
      // The size test comes before the length check because `p.size() - 24` would wrap around on a
      // shorter packet. A start with a 4-byte ATR has 28 bytes and a length field of 4; trailing
      // bytes are refused.
      if (header != 24 || p.size() < 24) return *why = "start header size " + std::to_string(header), false;
      if (p[17] || p[18] || p[19]) return *why = "start bytes 17-19 not zero", false;
      if (Le32(&p[20]) != p.size() - 24) return *why = "ATR length field disagrees with the packet", false;
      out->autoStart = p[16] != 0;
      if (p[16] > 1) return *why = "auto-start byte " + std::to_string(p[16]), false;
      out->data.assign(p.begin() + 24, p.end());
      return true;
    }
    case 2:
      if (header != 16 || p.size() != 16) return *why = "stop packet of " + std::to_string(p.size()) + " bytes", false;
      return true;
    case 5: {
      if (header != 24 || p.size() < 24) return *why = "reply header size " + std::to_string(header), false;
      if (Le32(&p[20]) != p.size() - 24) return *why = "output length field disagrees with the packet", false;
      out->result = Le32(&p[16]);
      out->data.assign(p.begin() + 24, p.end());
      return true;
    }
    default:
      // Types 3 and 4 end up here as well, since those are the ones the Host sends.
      return *why = "type " + std::to_string(out->type) + " is not the Guest's", false;
  }
}

Bytes StatusPacket(std::uint32_t sequence, std::uint32_t status) {
  Bytes b = Header(sequence, 3, 20);
  Put32(&b, status);
  return b;
}

Bytes RequestPacket(std::uint32_t sequence, std::uint32_t code, const Bytes& input, std::uint32_t outputSize) {
  Bytes b = Header(sequence, 4, 28);
  Put32(&b, code);
  Put32(&b, static_cast<std::uint32_t>(input.size()));
  Put32(&b, outputSize);
  b.insert(b.end(), input.begin(), input.end());
  return b;
}

Bytes Command91(const Bytes& packet) {
  // The length is low byte first and leaves out the code, itself and the closing zero. A 20-byte
  // status packet becomes 5B 14 00, the packet, 00: 24 bytes in all. The packet must stay below
  // 65536 bytes to fit the field.
  Bytes b = {kCommandToGuest, static_cast<std::uint8_t>(packet.size()), static_cast<std::uint8_t>(packet.size() >> 8)};
  b.insert(b.end(), packet.begin(), packet.end());
  b.push_back(0);  // the record's end
  return b;
}

Outcome RunStep(const Step& s, Conversation* c, const StepIo& io, std::string* detail) {
  if (s.verb == "send") {
    Bytes packet;
    if (s.Has("status")) {
      packet = StatusPacket(c->hostSequence, static_cast<std::uint32_t>(Num(s, "status", 0)));
      *detail = "status " + s.Get("status");
    } else {
      Bytes input;
      if (!FromHex(s.Get("input"), &input)) return *detail = "input= is not hexadecimal", Outcome::kMismatch;
      packet = RequestPacket(c->hostSequence, static_cast<std::uint32_t>(Num(s, "code", 0)), input,
                             static_cast<std::uint32_t>(Num(s, "out", 0)));
      *detail = "request code " + s.Get("code", "0") + ", " + std::to_string(input.size()) + " input bytes, output " +
                s.Get("out", "0");
      ++c->unanswered;
    }
    // Knobs that spoil the packet.
    if (s.Has("version")) packet[0] = static_cast<std::uint8_t>(Num(s, "version", 1));
    // Overwrites a field only if it lies wholly inside the packet: `inputlen` at offset 20 needs
    // 24 bytes, so it leaves a 20-byte status packet unchanged.
    auto put = [&](std::size_t at, std::uint32_t v) {
      if (packet.size() >= at + 4) {
        for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    };
    if (s.Has("type")) put(8, static_cast<std::uint32_t>(Num(s, "type", 0)));
    if (s.Has("header")) put(12, static_cast<std::uint32_t>(Num(s, "header", 0)));
    if (s.Has("inputlen")) put(20, static_cast<std::uint32_t>(Num(s, "inputlen", 0)));
    if (s.Has("version") || s.Has("type") || s.Has("header") || s.Has("inputlen")) {
      // A spoiled request is never answered.
      if (!s.Has("status") && c->unanswered) --c->unanswered;
      *detail += " (spoiled)";
    }
    // Spoiled packets use up a sequence number too.
    ++c->hostSequence;
    if (io.send(Command91(packet)) != 0) return *detail = "failed to send", Outcome::kTransport;
    *detail = "sent " + *detail;
    return Outcome::kDone;
  }

  // expect: the next 'Y' packet, other commands passing by.
  while (c->pending.empty()) {
    Bytes record;
    const std::uint8_t rc = io.receive(&record);
    if (rc != 0) return *detail = "no smart-card packet came (code " + std::to_string(rc) + ")", Outcome::kMismatch;
    std::vector<rc::GuestCommand> commands;
    std::string why;
    if (!rc::WalkGuestRecord(record, &commands, &why)) return *detail = "bad Guest record: " + why, Outcome::kMismatch;
    for (const rc::GuestCommand& command : commands) {
      if (command.code != kCommandFromGuest) continue;
      // Guards the two length bytes read next.
      if (command.length < 3) return *detail = "'Y' without its length", Outcome::kMismatch;
      const std::size_t length = record[command.offset + 1] | record[command.offset + 2] << 8;
      // The stated length covers the packet alone, so a 16-byte stop packet makes a 19-byte
      // command.
      if (length + 3 != command.length) return *detail = "'Y' length disagrees", Outcome::kMismatch;
      c->pending.emplace_back(record.begin() + command.offset + 3, record.begin() + command.offset + 3 + length);
    }
  }
  const Bytes raw = std::move(c->pending.front());
  c->pending.pop_front();
  GuestPacket p;
  std::string why;
  if (!ReadGuestPacket(raw, &p, &why)) return *detail = why, Outcome::kMismatch;
  static const char* const names[] = {"", "start", "stop", "", "", "reply"};
  // The index is in range because ReadGuestPacket lets through types 1, 2 and 5 only.
  const std::string kind = names[p.type];
  if (p.type == 1) {
    if (c->started) return *detail = "a second start", Outcome::kMismatch;
    // A start resets the Guest's count before the sequence check below, so it must itself carry 0.
    // A valid run is start 0, reply 1, stop 2, start 0. The Host's own sequence runs on.
    c->started = true;
    c->nextSequence = 0;
    c->unanswered = 0;
  } else if (!c->started) {
    return *detail = kind + " before any start", Outcome::kMismatch;
  }
  if (p.sequence != c->nextSequence) {
    return *detail = kind + " with sequence " + std::to_string(p.sequence) + ", wanted " + std::to_string(c->nextSequence),
           Outcome::kMismatch;
  }
  ++c->nextSequence;
  if (p.type == 5) {
    // Replies are matched to requests by number outstanding, not by content.
    if (c->unanswered == 0) return *detail = "a reply to no request", Outcome::kMismatch;
    --c->unanswered;
  }
  if (p.type == 2) c->started = false;
  *detail = kind + " sequence " + std::to_string(p.sequence);
  if (p.type == 1) *detail += ", ATR " + HexOf(p.data) + (p.autoStart ? ", auto-started" : "");
  if (p.type == 5) *detail += ", result " + std::to_string(p.result) + ", output " + HexOf(p.data);
  // The step's own keys are compared last, after the conversation has moved on, so a mismatch here
  // still consumes the packet.
  if (s.Has("kind") && s.Get("kind") != kind) return *detail += " (wanted " + s.Get("kind") + ")", Outcome::kMismatch;
  if (s.Has("auto") && p.autoStart != (Num(s, "auto", 0) != 0)) return *detail += " (auto-start differs)", Outcome::kMismatch;
  if (s.Has("result") && p.result != Num(s, "result", 0)) return *detail += " (wanted result " + s.Get("result") + ")", Outcome::kMismatch;
  if (s.Has("datalen") && p.data.size() != Num(s, "datalen", 0)) return *detail += " (wanted " + s.Get("datalen") + " bytes)", Outcome::kMismatch;
  // Both keys are compared with the same data bytes, whatever the packet's type.
  for (const char* key : {"atr", "data"}) {
    if (!s.Has(key)) continue;
    std::string want = s.Get(key);
    if (want == "card") {
      const char* env = std::getenv("CARD_ATR");
      // With CARD_ATR unset, "card" asks for an empty ATR.
      want = env != nullptr ? env : "";
    }
    Bytes wanted;
    if (!FromHex(want, &wanted)) return *detail += std::string(" (") + key + "= is not hexadecimal)", Outcome::kMismatch;
    if (wanted != p.data) return *detail += " (wanted " + HexOf(wanted) + ")", Outcome::kMismatch;
  }
  return Outcome::kDone;
}

}  // namespace pgr_testhost::sc
