#pragma once
// The session records the test Host exchanges with a Guest, written and read here on their
// own: nothing of the Guest's session engine is used, so that a fault in the engine's codec
// shows as a disagreement with these instead of being repeated on both sides.
//
// Readers take exactly the bytes that arrived (for framed records, the frame's contents,
// the Guest's appended zero included) and say in `why` what was wrong when they refuse.
// Writers give the bytes to send, the appended zero included where the record has one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/InteropConstants.h"

namespace pgr_testhost {

using Bytes = std::vector<std::uint8_t>;
using Mask = std::array<std::uint8_t, pgr::interop::kLoginMaskBytes>;

// ---- dispatch (plain, 35 bytes, no appended zero) -----------------------------------------
// The Guest's record: code, session type, name. The Host's answer has the same shape:
// answer byte, interface version, name.
struct DispatchRecord {
  std::uint8_t code = 0;
  std::uint16_t word = 0;
  std::array<std::uint8_t, pgr::interop::kDispatchNameBytes> name{};
  bool operator==(const DispatchRecord&) const = default;
};
Bytes WriteDispatch(const DispatchRecord& record);
bool ReadDispatch(const Bytes& bytes, DispatchRecord* record, std::string* why);
// The name field from a text (cut at 32 bytes, zero-filled).
std::array<std::uint8_t, pgr::interop::kDispatchNameBytes> DispatchName(const std::string& text);

// ---- the Guest init record (201 bytes and the appended zero) -----------------------------
struct GuestInit {
  std::uint16_t recvSize = 0;
  std::uint16_t flags = 0;
  std::uint16_t sessionType = 0;
  std::string name;  // at most 27 bytes
  std::uint32_t flagsEx = 0;
  std::uint32_t build = 0;
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
  std::uint32_t flagsEx2 = 0;
  bool operator==(const GuestInit&) const = default;
};
Bytes WriteGuestInit(const GuestInit& init);
// Refuses anything but 202 bytes with the fixed bytes (2, 2 at the start, 200 at 74, the
// appended zero) and zeros wherever the record has nothing.
bool ReadGuestInit(const Bytes& bytes, GuestInit* init, std::string* why);

// ---- the Host's init info (code 0x0E) ------------------------------------------------------
struct MessageArgs {
  std::uint16_t id = 0;
  std::vector<std::string> texts;  // the message text first, then its arguments
  bool operator==(const MessageArgs&) const = default;
};

struct InitInfo {
  std::uint16_t hostVersion = pgr::interop::kHostVersion;
  std::uint16_t interfaceVersion = pgr::interop::kHostInterfaceVersion;
  std::uint8_t hostType = 0;
  std::array<std::uint8_t, 4> hostMark{};
  std::uint16_t maxPacket = 0xFFC0;
  std::uint32_t features = 0x80004800;
  std::array<std::uint8_t, 27> hostBlock{};
  Mask mask{};
  std::uint8_t hostError = 0;
  std::uint32_t build = pgr::interop::kHostBuildNumber;
  std::uint32_t featuresEx = 0x80001000;
  std::uint32_t osVersion = 0x0A000000;
  std::uint32_t osVersionMask = 0xFFFF0000;
  std::string errorMessage;
  std::uint32_t featuresEx2 = 0x80000000;
  std::uint16_t cacheBlocks = 0;
  std::uint32_t featuresEx3 = 0;
  std::uint16_t screenWidth = 1920;
  std::uint16_t screenHeight = 1080;
  std::uint16_t screenFlags = 0;
  std::array<std::uint8_t, 64> modelId{};
  std::array<std::uint8_t, 34> computerName{};
  std::array<std::uint8_t, 32> hostName{};
  std::uint64_t hostTime = 0;
  MessageArgs message;
  std::uint16_t flags2fa = 0;
  std::uint16_t codeLength2fa = 0;
  std::uint16_t monitorCount = 1;
  std::uint16_t monitorPrimary = 0;
  std::string nacDomainName, nacDomainUrl, nacDomainHostName;
  std::uint64_t nacHostId = 0;
  bool operator==(const InitInfo&) const = default;
};

// Malformed forms a test may ask for.
struct InitInfoShape {
  std::size_t cut = 0;          // not 0: the record is cut to this many bytes (before the zero)
  int varLength = -1;           // not -1: this V in place of the true one
  bool bitsDisagree = false;    // the variable part's bit set without the second list's bit
};

// With the variable part whenever `featuresEx` has bit 12 (and `features` bit 31).
Bytes WriteInitInfo(const InitInfo& info, const InitInfoShape& shape = {});
// The test's own reader (the scripted Guest of the tests reads the Host's init info with it);
// needs the whole record as written, optional groups included.
bool ReadInitInfo(const Bytes& bytes, InitInfo* info, std::string* why);

// ---- login commands of the Guest -----------------------------------------------------------
// The password travels long (its bytes and its zero, masked) or short (16 bytes, cut or
// blank-padded, masked); a two-factor tail ("^", 16, 16 masked bytes) may follow.
struct PasswordLogin {
  std::string password;
  bool has2fa = false;
  std::string code2fa;  // at most 16 bytes
  bool operator==(const PasswordLogin&) const = default;
};
// CheckPwCmd 0x07.
Bytes WriteCheckPw(const PasswordLogin& login, const Mask& mask, bool longForm);
// For the short form the password comes back without its padding blanks.
bool ReadCheckPw(const Bytes& bytes, const Mask& mask, bool longForm, PasswordLogin* login,
                 std::string* why);

// LoginCmd 0x12: the Guest ID (upper-cased, 33 bytes masked), then the password as above.
struct IdLogin {
  std::string id;  // at most 32 bytes
  PasswordLogin password;
  bool operator==(const IdLogin&) const = default;
};
Bytes WriteIdLogin(const IdLogin& login, const Mask& mask, bool longForm);
bool ReadIdLogin(const Bytes& bytes, const Mask& mask, bool longForm, IdLogin* login, std::string* why);

// The disconnect (0x0C and the zero) and the session flag (14, 1, flag, 0).
Bytes WriteDisconnect();
bool ReadDisconnect(const Bytes& bytes, std::string* why);
Bytes WriteSessionFlag(std::uint8_t flag);
bool ReadSessionFlag(const Bytes& bytes, std::uint8_t* flag, std::string* why);

// ---- the Host's answers --------------------------------------------------------------------
// The optional "b" extension: the Host's time and a message.
struct AnswerExtension {
  bool present = false;
  std::uint64_t hostTime = 0;
  MessageArgs message;
  bool operator==(const AnswerExtension&) const = default;
};
// 0x0A, result.
Bytes WritePasswordAnswer(std::uint8_t result, const AnswerExtension& ext = {});
bool ReadPasswordAnswer(const Bytes& bytes, std::uint8_t* result, AnswerExtension* ext, std::string* why);
// 0x12, result, features, featuresEx.
struct LoginAnswer {
  std::uint8_t result = 0;
  std::uint32_t features = 0;
  std::uint32_t featuresEx = 0;
  AnswerExtension ext;
  bool operator==(const LoginAnswer&) const = default;
};
Bytes WriteLoginAnswer(const LoginAnswer& answer);
bool ReadLoginAnswer(const Bytes& bytes, LoginAnswer* answer, std::string* why);
// The Host ends the session: 0x10 with bit 3 set in byte 1.
Bytes WriteHostEnded();

// ---- frames --------------------------------------------------------------------------------
// A frame: the record's length (16 bits, little-endian), then the record.
Bytes Frame(const Bytes& record);

// ---- text helpers --------------------------------------------------------------------------
std::string Hex(const Bytes& bytes, std::size_t limit = 64);
// What a transcript may say of a record it did not expect: its code and its length. Nothing
// more, since a login record's later bytes are a masked secret.
std::string Describe(const Bytes& bytes);
// A mask from the generator ("random"), a fixed pattern ("fixed") or zeros ("zero").
bool MakeMask(const std::string& kind, Mask* mask);

}  // namespace pgr_testhost
