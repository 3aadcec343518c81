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

}  // namespace pgr_testhost
