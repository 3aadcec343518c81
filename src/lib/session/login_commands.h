#pragma once
// The login commands a client session sends to a Host and the answers it reads back.
//
// Credentials are combined with the 34-byte login mask of the Host's init info: byte i of a
// masked stretch is XORed with mask[i mod 34], i counting from 0 at the stretch's first
// byte. Every writer that takes a mask refuses a mask of any other length (or none): the
// mask is the Host's fixed-size field, so another length is a caller's mistake, and a
// length of 0 would leave nothing to reduce the index by.
//
// Writers put one record at `dest` within `capacity` bytes and return its length (0: not
// written, the reason logged); they never touch a byte past the capacity. Readers take the
// received bytes from the record's code byte and return the bytes they parsed (0: refused,
// the reason logged); they never look past the length given. The source records wipe their
// secrets with 'Z' (0x5A) when they are destroyed; they cannot be copied.

#include <cstddef>
#include <cstdint>

#include "lib/session/binary_writer_copy.h"
#include "lib/session/session_codec.h"

inline constexpr std::uint8_t kCheckPwCmdCode = 0x07;
inline constexpr std::uint8_t kPasswordAnswerCmdCode = 0x0A;
inline constexpr std::uint8_t kLoginCmdCode = 0x12;
inline constexpr std::uint8_t kLoginAnswerCmdCode = 0x12;
inline constexpr std::uint8_t kLoginNtAnswerCmdCode = 0x40;
inline constexpr std::uint8_t kLoginNtCmdCode = 0x41;
inline constexpr std::uint8_t kLoginNtNextCmdCode = 0x42;
inline constexpr std::uint8_t kLoginNtOneStepCmdCode = 0x43;
inline constexpr std::uint8_t kLoginLdapCmdCode = 0x47;
inline constexpr std::uint8_t kLoginNACAuthSecretCmdCode = 0x5F;

// The byte that introduces the optional extension of an answer ('b') and the one before the
// two-factor code of the password logins ('^').
inline constexpr std::uint8_t kAnswerExtensionMark = 0x62;
inline constexpr std::uint8_t kCode2faMark = 0x5E;
// The Windows logins' flag that says the two-factor code follows.
inline constexpr std::uint32_t kLoginNtFlag2fa = 1u << 28;

// Bounded copy of a zero-terminated text (null: empty) into a field of `size` bytes: at most
// size - 1 characters, the rest zero.
void CopyTextField(char* field, std::size_t size, const char* text);

// ---- source records ----

struct LoginCmd {
  char name[33] = {};
  char password[65] = {};
  char code2fa[17] = {};
  bool has2fa = false;

  LoginCmd() = default;
  LoginCmd(const LoginCmd&) = delete;
  LoginCmd& operator=(const LoginCmd&) = delete;
  ~LoginCmd();
  void SetName(const char* text) { CopyTextField(name, sizeof name, text); }
  void SetPassword(const char* text) { CopyTextField(password, sizeof password, text); }
  void SetCode2fa(const char* text) {
    CopyTextField(code2fa, sizeof code2fa, text);
    has2fa = true;
  }
};

struct CheckPwCmd {
  char password[65] = {};
  char code2fa[17] = {};
  bool has2fa = false;

  CheckPwCmd() = default;
  CheckPwCmd(const CheckPwCmd&) = delete;
  CheckPwCmd& operator=(const CheckPwCmd&) = delete;
  ~CheckPwCmd();
  void SetPassword(const char* text) { CopyTextField(password, sizeof password, text); }
  void SetCode2fa(const char* text) {
    CopyTextField(code2fa, sizeof code2fa, text);
    has2fa = true;
  }
};

struct LoginNtCmd {
  char user[512] = {};
  char domain[512] = {};

  void SetUser(const char* text) { CopyTextField(user, sizeof user, text); }
  void SetDomain(const char* text) { CopyTextField(domain, sizeof domain, text); }
};

// Puts a security-package token at `dest` (at most `room` bytes) while the record is written.
using LoginTokenWriter = ByteWriteResult (*)(void* context, std::uint8_t* dest, std::uint16_t room,
                                             CodecLog& log);

struct LoginNtNextCmd {
  std::uint32_t context = 0;
  std::uint32_t flags = 0;
  // Up to 100 characters; a full field has no terminating zero.
  char password[100] = {};
  char code2fa[17] = {};
  const std::uint8_t* token = nullptr;
  std::uint16_t tokenLength = 0;
  LoginTokenWriter tokenWriter = nullptr;
  void* tokenWriterContext = nullptr;

  LoginNtNextCmd() = default;
  LoginNtNextCmd(const LoginNtNextCmd&) = delete;
  LoginNtNextCmd& operator=(const LoginNtNextCmd&) = delete;
  ~LoginNtNextCmd();
  void SetPassword(const char* text);
  void SetCode2fa(const char* text) {
    CopyTextField(code2fa, sizeof code2fa, text);
    flags |= kLoginNtFlag2fa;
  }
  // The token form: the record carries a token (possibly empty) in place of the password.
  void SetToken(const std::uint8_t* bytes, std::uint16_t length) {
    static const std::uint8_t kEmpty = 0;
    token = bytes ? bytes : &kEmpty;
    tokenLength = bytes ? length : 0;
  }
  void SetTokenWriter(LoginTokenWriter writer, void* writerContext) {
    tokenWriter = writer;
    tokenWriterContext = writerContext;
  }
};

struct LoginNtOneStepCmd {
  char user[512] = {};
  char domain[512] = {};
  char password[512] = {};
  char code2fa[17] = {};
  std::uint32_t flags = 1;

  LoginNtOneStepCmd() = default;
  LoginNtOneStepCmd(const LoginNtOneStepCmd&) = delete;
  LoginNtOneStepCmd& operator=(const LoginNtOneStepCmd&) = delete;
  ~LoginNtOneStepCmd();
  void SetUser(const char* text) { CopyTextField(user, sizeof user, text); }
  void SetDomain(const char* text) { CopyTextField(domain, sizeof domain, text); }
  void SetPassword(const char* text) { CopyTextField(password, sizeof password, text); }
  void SetCode2fa(const char* text) {
    CopyTextField(code2fa, sizeof code2fa, text);
    flags |= kLoginNtFlag2fa;
  }
};

struct LoginLdapCmd {
  char user[512] = {};
  char password[512] = {};
  char server[512] = {};

  LoginLdapCmd() = default;
  LoginLdapCmd(const LoginLdapCmd&) = delete;
  LoginLdapCmd& operator=(const LoginLdapCmd&) = delete;
  ~LoginLdapCmd();
  void SetUser(const char* text) { CopyTextField(user, sizeof user, text); }
  void SetPassword(const char* text) { CopyTextField(password, sizeof password, text); }
  void SetServer(const char* text) { CopyTextField(server, sizeof server, text); }
};

// The ranges are the caller's; the proof is 64 bytes or empty.
struct LoginNACAuthSecretCmd {
  const std::uint8_t* proof = nullptr;
  std::uint16_t proofLength = 0;
  const std::uint8_t* ticket = nullptr;
  std::uint16_t ticketLength = 0;
};

// ---- writers ----

// Code 0x12: the Guest ID, upper-cased and masked, and the password; `longPassword` picks the
// password's long form (its characters and zero) over the short one (16 bytes, cut or
// padded with spaces).
CmdWriteResult WriteLoginCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginCmd& cmd,
                             const std::uint8_t* mask, std::size_t maskLength, bool longPassword,
                             CodecLog* log = nullptr, CodecErrorHandler handler = {});

// Code 0x07: the password alone, in the same forms.
CmdWriteResult WriteCheckPwCmd(std::uint8_t* dest, std::uint16_t capacity, const CheckPwCmd& cmd,
                               const std::uint8_t* mask, std::size_t maskLength, bool longPassword,
                               CodecLog* log = nullptr, CodecErrorHandler handler = {});

// Code 0x41: user and domain, unmasked.
CmdWriteResult WriteLoginNtCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtCmd& cmd,
                               CodecLog* log = nullptr, CodecErrorHandler handler = {});

// Code 0x42: the password (masked) or the record's token, by the token writer when it has
// one, else copied from its range.
CmdWriteResult WriteLoginNtNextCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtNextCmd& cmd,
                                   const std::uint8_t* mask, std::size_t maskLength, CodecLog* log = nullptr,
                                   CodecErrorHandler handler = {});

// Code 0x43: user, domain, password and the two-factor code as one masked stretch.
CmdWriteResult WriteLoginNtOneStepCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtOneStepCmd& cmd,
                                      const std::uint8_t* mask, std::size_t maskLength, CodecLog* log = nullptr,
                                      CodecErrorHandler handler = {});

// Code 0x47: user, password and server as one masked stretch.
CmdWriteResult WriteLoginLdapCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginLdapCmd& cmd,
                                 const std::uint8_t* mask, std::size_t maskLength, CodecLog* log = nullptr,
                                 CodecErrorHandler handler = {});

// Code 0x5F: proof and ticket, each behind its 16-bit length.
CmdWriteResult WriteLoginNACAuthSecretCmd(std::uint8_t* dest, std::uint16_t capacity,
                                          const LoginNACAuthSecretCmd& cmd, CodecLog* log = nullptr,
                                          CodecErrorHandler handler = {});

// Total size of the two Windows records whose size depends on their texts.
std::size_t LoginNtOneStepCmdSize(const LoginNtOneStepCmd& cmd);
std::size_t LoginLdapCmdSize(const LoginLdapCmd& cmd);

// ---- answers ----

struct LoginAnswerCmd {
  std::uint8_t result = 0;
  std::uint32_t features = 0;
  std::uint32_t featuresEx = 0;
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
};

struct PasswordAnswerCmd {
  std::uint8_t result = 0;
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
};

struct LoginNtAnswerCmd {
  std::uint32_t context = 0;
  std::uint32_t flags = 0;
  std::uint8_t result = 0;
  // Points into the received bytes.
  const std::uint8_t* token = nullptr;
  std::uint16_t tokenLength = 0;
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
};

// Each reader leaves its output empty when it refuses the record.
std::uint16_t ReadLoginAnswerCmd(const std::uint8_t* data, std::size_t length, LoginAnswerCmd* out,
                                 CodecLog* log = nullptr);
std::uint16_t ReadPasswordAnswerCmd(const std::uint8_t* data, std::size_t length, PasswordAnswerCmd* out,
                                    CodecLog* log = nullptr);
// From the code byte: the unwrap check (at least 16 bytes), then the record.
std::uint16_t ReadLoginNtAnswerCmd(const std::uint8_t* data, std::size_t length, LoginNtAnswerCmd* out,
                                   CodecLog* log = nullptr);
// The record alone, from a reader over it that stands after the code byte; the length it
// returns counts from the reader's start (the code byte).
std::uint16_t ReadLoginNtAnswerCmd(BinaryReader& reader, LoginNtAnswerCmd* out);

// The answer codes the handler acts on; any other becomes 128.
std::uint8_t NormalizeLoginAnswerResult(std::uint8_t result);
std::uint8_t NormalizePasswordAnswerResult(std::uint8_t result);
std::uint8_t NormalizeLoginNtAnswerResult(std::uint8_t result);
