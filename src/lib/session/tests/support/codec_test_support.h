#pragma once
// What the codec's tests and fuzz targets share: a logger that keeps its lines, a seeded
// generator, and the Host's side of every record written afresh from the record layouts
// (readers of the Guest's login and control commands, writers of the Host's answers, init
// info and palettes), so that the codec is checked against code that does not share its
// cursors.

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/session/control_commands.h"
#include "lib/session/host_init_info.h"
#include "lib/session/login_commands.h"
#include "lib/session/session_codec.h"

namespace codec_test {

using Bytes = std::vector<std::uint8_t>;

class RecordingLog : public CodecLog {
 public:
  void LogV(const char* format, va_list args) override;
  std::vector<std::string> lines;
  bool Has(const std::string& line) const;
  std::string All() const;
};

// xorshift64: the same values for the same seed on every compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : x_(seed ? seed : 1) {}
  std::uint64_t Next();
  std::uint32_t Below(std::uint32_t n) { return n ? static_cast<std::uint32_t>(Next() % n) : 0; }
  bool Chance(std::uint32_t oneIn) { return Below(oneIn) == 0; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }
  Bytes RandomBytes(std::size_t n);
  // A text of `n` non-zero bytes.
  std::string Text(std::size_t n);

 private:
  std::uint64_t x_;
};

Bytes Mask34(std::uint8_t seed);

// ---- the Host's readers of the Guest's commands (unmasked) ----

struct PeerLogin {
  std::uint8_t code = 0;
  std::string name;      // LoginCmd: the 33 name bytes up to the first zero
  Bytes nameField;       // all 33 name bytes, unmasked
  std::string password;  // long form: up to the zero; short form: the 16 bytes as sent
  std::optional<std::string> code2fa;  // the 16 code bytes up to the first zero
  std::size_t length = 0;
};
// LoginCmd (0x12) and CheckPwCmd (0x07); nullopt when the bytes are not such a record.
std::optional<PeerLogin> PeerReadPasswordLogin(const Bytes& record, const Bytes& mask, bool longPassword);

struct PeerLoginNt {
  std::string user, domain;
  std::size_t length = 0;
};
std::optional<PeerLoginNt> PeerReadLoginNtCmd(const Bytes& record);

struct PeerLoginNtNext {
  std::uint32_t context = 0, flags = 0;
  Bytes payload;  // unmasked when `masked`
  std::optional<std::string> code2fa;
  std::size_t length = 0;
};
std::optional<PeerLoginNtNext> PeerReadLoginNtNextCmd(const Bytes& record, const Bytes& mask, bool maskedPayload);

struct PeerTexts {
  std::uint32_t flags = 0;
  std::vector<std::string> texts;
  std::size_t length = 0;
};
std::optional<PeerTexts> PeerReadLoginNtOneStepCmd(const Bytes& record, const Bytes& mask);
std::optional<PeerTexts> PeerReadLoginLdapCmd(const Bytes& record, const Bytes& mask);

struct PeerNac {
  Bytes proof, ticket;
  std::size_t length = 0;
};
std::optional<PeerNac> PeerReadLoginNACAuthSecretCmd(const Bytes& record);

// The record's fields as they travel (the rectangle's values in wire order).
struct PeerControl {
  std::uint8_t code = 0;
  Bytes head;  // the 9 single bytes
  std::uint16_t words[6] = {};
  std::uint16_t size = 0;
  std::uint8_t validopt = 0;
  std::uint32_t opt = 0;  // the high half only in formats 1 and 3
  Bytes mid;              // returnmouse, resetview, stretch
  std::uint16_t stretchWidth = 0, stretchHeight = 0;
  std::uint8_t dibChangeEx = 0;
  Bytes options;
  std::uint16_t selectionKind = 0;
  std::uint32_t values[4] = {};
  std::uint8_t jpegRequested = 0, jpegLevel = 0;
  std::size_t length = 0;
};
std::optional<PeerControl> PeerReadControlCmd(const Bytes& record);

// ---- the Host's writers ----

Bytes PeerMessage(const MessageWithArgs& message);

// Without `extension` the short form; with it 'b', its length and the time and message.
struct PeerExtension {
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
  std::size_t padding = 0;  // further bytes inside the extension
};
Bytes PeerLoginAnswer(std::uint8_t result, std::uint32_t features, std::uint32_t featuresEx,
                      const std::optional<PeerExtension>& extension);
Bytes PeerPasswordAnswer(std::uint8_t result, const std::optional<PeerExtension>& extension);
Bytes PeerLoginNtAnswer(std::uint32_t context, std::uint32_t flags, std::uint8_t result, const Bytes& token,
                        const std::optional<PeerExtension>& extension);

// Writes what the info's feature lists announce: the fixed part; featureListEx when
// featureList bit 31; the variable part when featureListEx has FLMX_VAR_INIT_INFO (then
// `moreTail` unknown bytes end InitInfoMore, and the first `groups` optional groups follow,
// the sixth with its host id when `withHostId`).
struct PeerInitShape {
  std::size_t moreTail = 0;
  int groups = 6;
  bool withHostId = true;
};
Bytes PeerInitInfo(const HostInitInfo& info, const PeerInitShape& shape = {});

Bytes PeerDibPalette(const Bytes& palette);

// A random info that PeerInitInfo writes and RetInitInfoCmd reads back unchanged: fields
// the chosen shape does not carry stay at their defaults.
HostInitInfo RandomInitInfo(Random& random, PeerInitShape* shape);

}  // namespace codec_test
