#pragma once
// The Guest's Windows, directory and access-control login commands, its display requests,
// and the Host's Windows login answer, written here on their own like host_records: the
// test Host reads what a Guest sends with these, so that a fault in the Guest's writers
// shows as a disagreement.
//
// Readers take the record as it arrived, the Guest's appended zero included, refuse
// anything that does not end exactly there, and say in `why` what was wrong.

#include <array>
#include <cstdint>
#include <string>

#include "host_records.h"

namespace pgr_testhost {

// 0x41: user and domain, as they are.
struct NtStartLogin {
  std::string user, domain;
  bool operator==(const NtStartLogin&) const = default;
};
bool ReadNtStartLogin(const Bytes& bytes, NtStartLogin* login, std::string* why);

// 0x42: the password (masked) or a security-package token, then the two-factor code when
// flag bit 28 is set. `passwordForm` says which of the two the reader expects.
struct NtNextLogin {
  std::uint32_t context = 0;
  std::uint32_t flags = 0;
  Bytes payload;  // the password's bytes unmasked, or the token
  bool has2fa = false;
  std::string code2fa;  // up to its first zero
  bool operator==(const NtNextLogin&) const = default;
};
bool ReadNtNextLogin(const Bytes& bytes, const Mask& mask, bool passwordForm, NtNextLogin* login,
                     std::string* why);

// 0x43: user, domain, password and (flag bit 28) the two-factor code, one masked stretch.
struct NtOneStepLogin {
  std::uint32_t flags = 0;
  std::string user, domain, password, code2fa;
  bool operator==(const NtOneStepLogin&) const = default;
};
bool ReadNtOneStepLogin(const Bytes& bytes, const Mask& mask, NtOneStepLogin* login, std::string* why);

// 0x47: user, password and server, one masked stretch.
struct DirectoryLogin {
  std::string user, password, server;
  bool operator==(const DirectoryLogin&) const = default;
};
bool ReadDirectoryLogin(const Bytes& bytes, const Mask& mask, DirectoryLogin* login, std::string* why);

// 0x5F: the proof and the ticket, each behind its length.
struct AccessSecretLogin {
  Bytes proof, ticket;
  bool operator==(const AccessSecretLogin&) const = default;
};
bool ReadAccessSecretLogin(const Bytes& bytes, AccessSecretLogin* login, std::string* why);

// 0x08 (format 0) and 0x15 (formats 1 to 3, told apart by their size field): the display
// request as it travels.
struct DisplayRequest {
  int format = 0;
  std::array<std::uint8_t, 9> flags{};      // colours to set viewport
  std::array<std::uint16_t, 6> viewport{};  // left, right, top, bottom, maxentX, maxentY
  std::uint8_t validopt = 0;
  std::uint32_t opt = 0;                     // the high half only in formats 1 and 3
  std::array<std::uint8_t, 3> mouseResetStretch{};
  std::uint16_t stretchWidth = 0, stretchHeight = 0;
  std::uint8_t dibChangeEx = 0;
  std::array<std::uint8_t, 6> options{};    // formats 1 and 3
  std::uint16_t selectionKind = 0;           // format 1
  std::array<std::uint32_t, 4> selection{};  // format 1
  std::uint8_t jpegRequested = 0, jpegLevel = 0;
  bool operator==(const DisplayRequest&) const = default;
};
bool ReadDisplayRequest(const Bytes& bytes, DisplayRequest* request, std::string* why);

// Writers of the records above: the scripted Guest of the tests sends them, and each pair
// round-trips. 0x42's `has2fa` follows its flag bit 28; 0x43's two-factor code travels when
// its flag bit 28 is set.
Bytes WriteNtStartLogin(const NtStartLogin& login);
Bytes WriteNtNextLogin(const NtNextLogin& login, const Mask& mask, bool passwordForm);
Bytes WriteNtOneStepLogin(const NtOneStepLogin& login, const Mask& mask);
Bytes WriteDirectoryLogin(const DirectoryLogin& login, const Mask& mask);
Bytes WriteAccessSecretLogin(const AccessSecretLogin& login);

// The first message of the security-package exchange: 0x41 and, right behind it in the same
// frame, 0x42 in its token form, one appended zero after both.
bool ReadNtFirstMessage(const Bytes& bytes, const Mask& mask, NtStartLogin* start, NtNextLogin* next,
                        std::string* why);
Bytes WriteNtFirstMessage(const NtStartLogin& start, const NtNextLogin& next, const Mask& mask);

// ---- packed logins (0x17) ------------------------------------------------------------------
// The record goes through the block packer (adaptive mode, its state primed by packing the
// shared 70-byte block first) and travels behind one length byte (Guest ID) or two equal
// ones (directory, RSA, RSA PIN). The unpacked size tells the kinds apart: 117 Guest ID,
// 367 directory, 127 RSA or RSA PIN (a PIN record has no user).
enum class PackedKind : std::uint8_t { kGuestId, kDirectory, kRsa, kRsaPin };
struct PackedLogin {
  PackedKind kind = PackedKind::kGuestId;
  std::string user;         // Guest ID (32), directory or RSA user (32)
  std::string password;     // 16
  std::string newPassword;  // Guest ID and RSA (16)
  bool hasNew = false;      // the new-password flag byte
  std::string server;       // directory (256)
  std::string passcode;     // RSA (16)
  std::string pin;          // RSA PIN (16)
  bool operator==(const PackedLogin&) const = default;
};
// Refuses texts that do not fit their fields, a Guest ID record with lower-case letters, a
// non-zero byte where the record has nothing, and a packed length that does not match.
bool ReadPackedLogin(const Bytes& bytes, PackedLogin* login, std::string* why);
// Empty when the record does not pack into 255 bytes.
Bytes WritePackedLogin(const PackedLogin& login);

// ---- the connection server's ticket (0x50) -------------------------------------------------
struct CsTicket {
  std::uint32_t mode = 1;  // 1 or 2
  std::u16string ticket;   // at most 129 units
  bool operator==(const CsTicket&) const = default;
};
bool ReadCsTicket(const Bytes& bytes, CsTicket* ticket, std::string* why);
Bytes WriteCsTicket(const CsTicket& ticket);

// ---- the access-control proof ----------------------------------------------------------------
// HMAC-SHA-512 keyed with the 64-byte secret over the first 64 bytes of the call's crypto
// status record (the purpose, equal on both ends of a keyed call). Empty for a secret that
// is not 64 bytes or a record shorter than 64.
Bytes AccessProof(const Bytes& secret, const Bytes& statusRecord);

// 0x40: the Host's answer to a Windows login, with its token and the optional extension.
struct NtAnswer {
  std::uint32_t context = 0;
  std::uint32_t flags = 0;
  std::uint8_t result = 0;
  Bytes token;
  AnswerExtension ext;
  bool operator==(const NtAnswer&) const = default;
};
Bytes WriteNtAnswer(const NtAnswer& answer);
bool ReadNtAnswer(const Bytes& bytes, NtAnswer* answer, std::string* why);

// ---- the Host's other login answers (the appended zero included) ---------------------------
// 0x1C, the security server's answer: 51 bytes, the result in byte 1, the rest zero.
Bytes WriteKssAnswer(std::uint8_t result);
bool ReadKssAnswer(const Bytes& bytes, std::uint8_t* result, std::string* why);
// 0x49, the security-server login answer: 50 bytes, the result in byte 1.
Bytes WriteKssLoginAnswer(std::uint8_t result);
bool ReadKssLoginAnswer(const Bytes& bytes, std::uint8_t* result, std::string* why);
// 0x1F, the RSA answer: 50 bytes; a PIN request carries its mode (32 bits at 10), the
// lengths (bytes 18 and 19), whether letters are allowed (byte 21) and a suggested PIN
// (22 to 29).
struct RsaAnswer {
  std::uint8_t result = 0;
  std::uint32_t mode = 0;
  std::uint8_t minLength = 0, maxLength = 0, nonNumeric = 0;
  std::string pin;  // at most 8
  bool operator==(const RsaAnswer&) const = default;
};
Bytes WriteRsaAnswer(const RsaAnswer& answer);
bool ReadRsaAnswer(const Bytes& bytes, RsaAnswer* answer, std::string* why);
// 0x46, the directory answer: result and the 32-bit directory status.
struct LdapAnswer {
  std::uint8_t result = 0;
  std::uint32_t status = 0;
  bool operator==(const LdapAnswer&) const = default;
};
Bytes WriteLdapAnswer(const LdapAnswer& answer);
bool ReadLdapAnswer(const Bytes& bytes, LdapAnswer* answer, std::string* why);
// 0x11, confirm access: 0 allows, 1 denies.
Bytes WriteConfirmAccess(std::uint8_t result);
bool ReadConfirmAccess(const Bytes& bytes, std::uint8_t* result, std::string* why);
// 0x4E, the connection server's login answer: 2085 bytes, the 32-bit result at 5.
inline constexpr std::size_t kCsAnswerBytes = 2085;
Bytes WriteCsAnswer(std::uint32_t result);
bool ReadCsAnswer(const Bytes& bytes, std::uint32_t* result, std::string* why);
// 0x10, the Host ends the session (bit 3 of byte 1).
bool ReadHostEnded(const Bytes& bytes, std::uint8_t* flags, std::string* why);

}  // namespace pgr_testhost
