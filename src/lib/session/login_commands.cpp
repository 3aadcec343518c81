#include "lib/session/login_commands.h"

#include <cstring>

namespace {

CodecLog& LogOf(CodecLog* log) { return log ? *log : NullCodecLog(); }

bool MaskUsable(const std::uint8_t* mask, std::size_t maskLength) {
  return mask != nullptr && maskLength == kLoginMaskLength;
}

std::uint8_t Upper(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - ('a' - 'A')) : b;
}

// Text length within a field, never counting past `limit` characters.
std::size_t FieldLength(const char* field, std::size_t limit) { return strnlen(field, limit); }

// The password of the two password logins: the long form is its characters and zero, the
// short one 16 bytes, cut or padded with spaces; masked byte by byte from index 0.
std::size_t PasswordFormSize(const char (&password)[65], bool longPassword) {
  return longPassword ? FieldLength(password, 64) + 1 : 16;
}

void PutPassword(BinaryWriter& w, const char (&password)[65], bool longPassword, const std::uint8_t* mask) {
  const std::size_t p = FieldLength(password, 64);
  const std::size_t size = PasswordFormSize(password, longPassword);
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b;
    if (longPassword) {
      b = i < p ? static_cast<std::uint8_t>(password[i]) : 0;
    } else {
      b = i < p ? static_cast<std::uint8_t>(password[i]) : ' ';
    }
    w.Put8(static_cast<std::uint8_t>(b ^ mask[i % kLoginMaskLength]));
  }
}

// The optional tail of both password logins: '^', 16 and the masked two-factor code.
void PutCode2fa(BinaryWriter& w, const char (&code2fa)[17], const std::uint8_t* mask) {
  w.Put8(kCode2faMark);
  w.Put16(16);
  for (std::size_t i = 0; i < 16; ++i)
    w.Put8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(code2fa[i]) ^ mask[i % kLoginMaskLength]));
}

CmdWriteResult Done(const BinaryWriter& w, std::uint8_t* dest, std::uint16_t capacity) {
  return {static_cast<std::uint16_t>(w.Failed() ? 0 : w.Position()), dest, capacity};
}

// Puts a text and its zero.
void PutText(BinaryWriter& w, const char* text, std::size_t length) {
  w.PutBytes(text, length);
  w.Put8(0);
}

}  // namespace

void CopyTextField(char* field, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(field, text, n);
  std::memset(field + n, 0, size - n);
}

LoginCmd::~LoginCmd() {
  WipeSecret(name, sizeof name);
  WipeSecret(password, sizeof password);
  WipeSecret(code2fa, sizeof code2fa);
}

CheckPwCmd::~CheckPwCmd() {
  WipeSecret(password, sizeof password);
  WipeSecret(code2fa, sizeof code2fa);
}

LoginNtNextCmd::~LoginNtNextCmd() {
  WipeSecret(password, sizeof password);
  WipeSecret(code2fa, sizeof code2fa);
}

void LoginNtNextCmd::SetPassword(const char* text) {
  const std::size_t n = text ? strnlen(text, sizeof password) : 0;
  if (n) std::memcpy(password, text, n);
  std::memset(password + n, 0, sizeof password - n);
}

LoginNtOneStepCmd::~LoginNtOneStepCmd() {
  WipeSecret(user, sizeof user);
  WipeSecret(domain, sizeof domain);
  WipeSecret(password, sizeof password);
  WipeSecret(code2fa, sizeof code2fa);
}

LoginLdapCmd::~LoginLdapCmd() {
  WipeSecret(user, sizeof user);
  WipeSecret(password, sizeof password);
  WipeSecret(server, sizeof server);
}

// ---- writers ----

CmdWriteResult WriteLoginCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginCmd& cmd,
                             const std::uint8_t* mask, std::size_t maskLength, bool longPassword, CodecLog* log,
                             CodecErrorHandler handler) {
  if (!MaskUsable(mask, maskLength)) {
    LogOf(log).Log("LoginCmd: invalid arg");
    return {0, dest, capacity};
  }
  const std::size_t total = 1 + 33 + PasswordFormSize(cmd.password, longPassword) + (cmd.has2fa ? 19 : 0);
  const std::uint16_t room = dest ? capacity : 0;
  if (room < total) {
    LogOf(log).Log("LoginCmd: buffer is too small: %d, expected: %d", room, static_cast<int>(total));
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginCmdCode);
  for (std::size_t i = 0; i < sizeof cmd.name; ++i)
    w.Put8(static_cast<std::uint8_t>(Upper(cmd.name[i]) ^ mask[i % kLoginMaskLength]));
  PutPassword(w, cmd.password, longPassword, mask);
  if (cmd.has2fa) PutCode2fa(w, cmd.code2fa, mask);
  return Done(w, dest, capacity);
}

CmdWriteResult WriteCheckPwCmd(std::uint8_t* dest, std::uint16_t capacity, const CheckPwCmd& cmd,
                               const std::uint8_t* mask, std::size_t maskLength, bool longPassword, CodecLog* log,
                               CodecErrorHandler handler) {
  if (!MaskUsable(mask, maskLength)) {
    LogOf(log).Log("CheckPwCmd: invalid arg");
    return {0, dest, capacity};
  }
  const std::size_t total = 1 + PasswordFormSize(cmd.password, longPassword) + (cmd.has2fa ? 19 : 0);
  const std::uint16_t room = dest ? capacity : 0;
  if (room < total) {
    LogOf(log).Log("CheckPwCmd: buffer is too small: %d, expected: %d", room, static_cast<int>(total));
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kCheckPwCmdCode);
  PutPassword(w, cmd.password, longPassword, mask);
  if (cmd.has2fa) PutCode2fa(w, cmd.code2fa, mask);
  return Done(w, dest, capacity);
}

CmdWriteResult WriteLoginNtCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtCmd& cmd, CodecLog* log,
                               CodecErrorHandler handler) {
  constexpr std::size_t kFixed = 15;
  const std::uint16_t room = dest ? capacity : 0;
  if (room < kFixed) {
    LogOf(log).Log("LoginNtCmd: dest buffer is too small: %d, expected: %d", room, static_cast<int>(kFixed));
    return {0, dest, capacity};
  }
  // Only the fixed part is checked ahead; texts that do not fit end at the cursor's room
  // check, which reports them and leaves the record unwritten.
  const std::size_t l0 = FieldLength(cmd.user, sizeof cmd.user - 1);
  const std::size_t l1 = FieldLength(cmd.domain, sizeof cmd.domain - 1);
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginNtCmdCode);
  w.PutZeros(6);
  w.Put16(static_cast<std::uint16_t>(l0 + 1));
  w.Put16(0xFFFF);
  w.Put16(static_cast<std::uint16_t>(l0 + l1 + 2));
  PutText(w, cmd.user, l0);
  PutText(w, cmd.domain, l1);
  return Done(w, dest, capacity);
}

CmdWriteResult WriteLoginNtNextCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtNextCmd& cmd,
                                   const std::uint8_t* mask, std::size_t maskLength, CodecLog* log,
                                   CodecErrorHandler handler) {
  if (!MaskUsable(mask, maskLength)) {
    LogOf(log).Log("LoginNtNextCmd: invalid arg");
    return {0, dest, capacity};
  }
  constexpr unsigned kFixed = 11;
  const std::uint16_t room = dest ? capacity : 0;
  if (room < kFixed) {
    LogOf(log).Log("LoginNtNextCmd: buffer is too small: %u bytes, expected minimum is: %u", room, kFixed);
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginNtNextCmdCode);
  w.Put32(cmd.context);
  w.Put32(cmd.flags);
  if (cmd.token || cmd.tokenWriter) {
    const BinaryWriter::Placeholder length = w.PutLengthPlaceholder();
    const ByteWriteResult put =
        cmd.tokenWriter ? cmd.tokenWriter(cmd.tokenWriterContext, w.Current(), w.Room(), w.Logger())
                        : BinaryWriterCopy(w.Current(), w.Room(), cmd.token, cmd.tokenLength, &w.Logger());
    if (!put.ok || !w.Advance(put.length)) return {0, dest, capacity};
    w.PatchLength(length, put.length);
  } else {
    const std::size_t n = FieldLength(cmd.password, sizeof cmd.password);
    w.Put16(static_cast<std::uint16_t>(n));
    if (w.Room() < n) {
      LogOf(log).Log("LoginNtNextCmd: buffer %d is to small for password, required: %d", w.Room(),
                     static_cast<int>(n));
      return {0, dest, capacity};
    }
    for (std::size_t i = 0; i < n; ++i)
      w.Put8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(cmd.password[i]) ^ mask[i % kLoginMaskLength]));
  }
  if (cmd.flags & kLoginNtFlag2fa) {
    if (w.Room() < 16) {
      LogOf(log).Log("LoginNtNextCmd: buffer %u is to small for password, required: %u", w.Room(), 16u);
      return {0, dest, capacity};
    }
    std::uint8_t* code = w.Current();
    w.PutBytes(cmd.code2fa, 16);
    MaskInPlace(code, 16, mask, maskLength);
  }
  return Done(w, dest, capacity);
}

std::size_t LoginNtOneStepCmdSize(const LoginNtOneStepCmd& cmd) {
  const bool e = (cmd.flags & kLoginNtFlag2fa) != 0;
  std::size_t t = FieldLength(cmd.user, 511) + FieldLength(cmd.domain, 511) + FieldLength(cmd.password, 511) + 3;
  if (e) t += FieldLength(cmd.code2fa, 16) + 1;
  return (e ? 15 : 13) + t;
}

CmdWriteResult WriteLoginNtOneStepCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginNtOneStepCmd& cmd,
                                      const std::uint8_t* mask, std::size_t maskLength, CodecLog* log,
                                      CodecErrorHandler handler) {
  if (!MaskUsable(mask, maskLength)) {
    LogOf(log).Log("LoginNtOneStepCmd: invalid arg");
    return {0, dest, capacity};
  }
  const bool e = (cmd.flags & kLoginNtFlag2fa) != 0;
  const std::size_t l0 = FieldLength(cmd.user, 511) + 1;
  const std::size_t l1 = FieldLength(cmd.domain, 511) + 1;
  const std::size_t l2 = FieldLength(cmd.password, 511) + 1;
  const std::size_t l3 = e ? FieldLength(cmd.code2fa, 16) + 1 : 0;
  const std::size_t t = l0 + l1 + l2 + l3;
  // Every byte the writer puts: code, flags, a zero word, two offsets (three with the
  // code), the stretch's length and the stretch.
  const std::size_t total = LoginNtOneStepCmdSize(cmd);
  const std::uint16_t room = dest ? capacity : 0;
  if (room < total) {
    LogOf(log).Log("LoginNtOneStepCmd: buffer is too small: %d, expected: %d", room, static_cast<int>(total));
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginNtOneStepCmdCode);
  w.Put32(cmd.flags | 1u);
  w.Put16(0);
  w.Put16(static_cast<std::uint16_t>(l0));
  w.Put16(static_cast<std::uint16_t>(l0 + l1));
  if (e) w.Put16(static_cast<std::uint16_t>(l0 + l1 + l2));
  w.Put16(static_cast<std::uint16_t>(t));
  std::uint8_t* stretch = w.Current();
  PutText(w, cmd.user, l0 - 1);
  PutText(w, cmd.domain, l1 - 1);
  PutText(w, cmd.password, l2 - 1);
  if (e) PutText(w, cmd.code2fa, l3 - 1);
  if (w.Failed()) return {0, dest, capacity};
  MaskInPlace(stretch, t, mask, maskLength);
  return Done(w, dest, capacity);
}

std::size_t LoginLdapCmdSize(const LoginLdapCmd& cmd) {
  return 23 + FieldLength(cmd.user, 511) + FieldLength(cmd.password, 511) + FieldLength(cmd.server, 511) + 3;
}

CmdWriteResult WriteLoginLdapCmd(std::uint8_t* dest, std::uint16_t capacity, const LoginLdapCmd& cmd,
                                 const std::uint8_t* mask, std::size_t maskLength, CodecLog* log,
                                 CodecErrorHandler handler) {
  if (!MaskUsable(mask, maskLength)) {
    LogOf(log).Log("LoginLdapCmd: invalid arg");
    return {0, dest, capacity};
  }
  const std::size_t l0 = FieldLength(cmd.user, 511) + 1;
  const std::size_t l1 = FieldLength(cmd.password, 511) + 1;
  const std::size_t l2 = FieldLength(cmd.server, 511) + 1;
  const std::size_t total = LoginLdapCmdSize(cmd);
  const std::uint16_t room = dest ? capacity : 0;
  if (room < total) {
    LogOf(log).Log("LoginLdapCmd: buffer is too small: %d, expected: %d", room, static_cast<int>(total));
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginLdapCmdCode);
  w.PutZeros(4);
  w.Put16(0);
  w.Put16(static_cast<std::uint16_t>(l0));
  w.Put16(static_cast<std::uint16_t>(l0 + l1));
  w.PutZeros(10);
  w.Put16(static_cast<std::uint16_t>(l0 + l1 + l2));
  std::uint8_t* stretch = w.Current();
  PutText(w, cmd.user, l0 - 1);
  PutText(w, cmd.password, l1 - 1);
  PutText(w, cmd.server, l2 - 1);
  if (w.Failed()) return {0, dest, capacity};
  MaskInPlace(stretch, l0 + l1 + l2, mask, maskLength);
  return Done(w, dest, capacity);
}

CmdWriteResult WriteLoginNACAuthSecretCmd(std::uint8_t* dest, std::uint16_t capacity,
                                          const LoginNACAuthSecretCmd& cmd, CodecLog* log,
                                          CodecErrorHandler handler) {
  if ((cmd.proofLength && !cmd.proof) || (cmd.ticketLength && !cmd.ticket)) {
    LogOf(log).Log("LoginNACAuthSecretCmd: invalid arg");
    return {0, dest, capacity};
  }
  const std::size_t total = 5u + cmd.proofLength + cmd.ticketLength;
  const std::uint16_t room = dest ? capacity : 0;
  if (room < total) {
    LogOf(log).Log("LoginNACAuthSecretCmd: dest buffer is too small: %d, expected: %d", room,
                   static_cast<int>(total));
    return {0, dest, capacity};
  }
  BinaryWriter w(dest, capacity, log, handler);
  w.Put8(kLoginNACAuthSecretCmdCode);
  w.Put16(cmd.proofLength);
  w.PutBytes(cmd.proof, cmd.proofLength);
  w.Put16(cmd.ticketLength);
  w.PutBytes(cmd.ticket, cmd.ticketLength);
  return Done(w, dest, capacity);
}

// ---- answers ----

namespace {

// The optional extension of an answer, the reader standing on its 'b': a 16-bit length x
// that must fit what is left, then the Host's time and a message, which must take no more
// than x bytes. Answers the record's end (the bytes after the length field plus x), 0 when
// refused.
std::uint16_t ReadAnswerExtension(BinaryReader& r, const char* name, std::uint64_t* hostTime,
                                  MessageWithArgs* message) {
  r.TrySkip(1);
  std::uint16_t x = 0;
  if (!r.TryRead16(&x) || r.Left() < x) {
    r.Logger().Log("%s: error while reading extension", name);
    return 0;
  }
  const std::uint16_t from = r.Position();
  const bool ok = r.TryRead64(hostTime) && ReadMessageWithArgs(r, message);
  const int consumed = r.Position() - from;
  if (!ok || consumed > x) {
    r.Logger().Log("%s: error while reading extension data at pos %d, total length %d", name, consumed, x);
    return 0;
  }
  return static_cast<std::uint16_t>(from + x);
}

}  // namespace

std::uint16_t ReadLoginAnswerCmd(const std::uint8_t* data, std::size_t length, LoginAnswerCmd* out,
                                 CodecLog* log) {
  *out = {};
  BinaryReader r(data, length, log);
  if (r.Length() < 10) {
    r.Logger().Log("LoginAnswerCmd: size is too small %d", r.Length());
    return 0;
  }
  if (data[0] != kLoginAnswerCmdCode) {
    r.Logger().Log("LoginAnswerCmd: invalid command %x, expected: %x", data[0], kLoginAnswerCmdCode);
    return 0;
  }
  LoginAnswerCmd answer;
  r.Skip(1);
  r.Read8(&answer.result);
  r.Read32(&answer.features);
  r.Read32(&answer.featuresEx);
  if (r.Failed()) return 0;
  std::uint16_t parsed = r.Position();
  if (r.Left() > 0 && r.Peek() == kAnswerExtensionMark) {
    parsed = ReadAnswerExtension(r, "LoginAnswerCmd", &answer.hostTime, &answer.message);
    if (parsed == 0) return 0;
  }
  *out = std::move(answer);
  return parsed;
}

std::uint16_t ReadPasswordAnswerCmd(const std::uint8_t* data, std::size_t length, PasswordAnswerCmd* out,
                                    CodecLog* log) {
  *out = {};
  BinaryReader r(data, length, log);
  if (r.Length() < 2) {
    r.Logger().Log("PasswordAnswerCmd: size is too small %d", r.Length());
    return 0;
  }
  if (data[0] != kPasswordAnswerCmdCode) {
    r.Logger().Log("PasswordAnswerCmd: invalid command %x, expected: %x", data[0], kPasswordAnswerCmdCode);
    return 0;
  }
  PasswordAnswerCmd answer;
  r.Skip(1);
  r.Read8(&answer.result);
  if (r.Failed()) return 0;
  std::uint16_t parsed = r.Position();
  if (r.Left() > 0 && r.Peek() == kAnswerExtensionMark) {
    parsed = ReadAnswerExtension(r, "PasswordAnswerCmd", &answer.hostTime, &answer.message);
    if (parsed == 0) return 0;
  }
  *out = std::move(answer);
  return parsed;
}

std::uint16_t ReadLoginNtAnswerCmd(BinaryReader& r, LoginNtAnswerCmd* out) {
  *out = {};
  LoginNtAnswerCmd answer;
  std::uint16_t n = 0;
  r.Read32(&answer.context);
  r.Skip(4);
  r.Read32(&answer.flags);
  r.Read8(&answer.result);
  r.Read16(&n);
  if (r.Failed()) return 0;
  if (n > r.Left()) {
    r.Logger().Log("LoginNtAnswerCmd: requested %u, left: %u", n, r.Left());
    return 0;
  }
  answer.token = r.Current();
  answer.tokenLength = n;
  r.Skip(n);
  std::uint16_t parsed = r.Position();
  if (r.Left() >= 3 && r.Peek() == kAnswerExtensionMark) {
    std::uint16_t x = 0;
    r.Skip(1);
    r.Read16(&x);
    if (x > r.Left()) {
      r.Logger().Log("LoginNtAnswerCmd: extension requested %u, left: %u", x, r.Left());
      return 0;
    }
    const std::uint16_t from = r.Position();
    const bool ok = r.TryRead64(&answer.hostTime) && ReadMessageWithArgs(r, &answer.message);
    const int consumed = r.Position() - from;
    if (!ok || consumed > x) {
      r.Logger().Log("LoginNtAnswerCmd: error while reading extension data at pos %d, total length %d", consumed,
                     x);
      return 0;
    }
    parsed = static_cast<std::uint16_t>(from + x);
  }
  *out = std::move(answer);
  return parsed;
}

std::uint16_t ReadLoginNtAnswerCmd(const std::uint8_t* data, std::size_t length, LoginNtAnswerCmd* out,
                                   CodecLog* log) {
  *out = {};
  BinaryReader r(data, length, log);
  if (!GenericUnwrap(r, kLoginNtAnswerCmdCode, 16)) return 0;
  return ReadLoginNtAnswerCmd(r, out);
}

std::uint8_t NormalizeLoginAnswerResult(std::uint8_t result) {
  return (result <= 2 || (result >= 16 && result <= 19)) ? result : 128;
}

std::uint8_t NormalizePasswordAnswerResult(std::uint8_t result) { return result <= 2 ? result : 128; }

std::uint8_t NormalizeLoginNtAnswerResult(std::uint8_t result) {
  return (result <= 2 || result == 128 || result >= 254) ? result : 128;
}
