#include "host_login_records.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"

namespace pgr_testhost {

namespace {

constexpr std::uint32_t kFlag2fa = 1u << 28;
constexpr std::size_t kCode2faBytes = 16;

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A reading cursor over the record without its appended zero; a read past the end marks
// it bad and gives zeros.
class Cursor {
 public:
  explicit Cursor(const Bytes& b) : b_(b), end_(b.empty() ? 0 : b.size() - 1) {}
  bool bad() const { return bad_; }
  std::size_t left() const { return pos_ < end_ ? end_ - pos_ : 0; }
  bool Need(std::size_t n) {
    if (left() < n) bad_ = true;
    return !bad_;
  }
  std::uint8_t U8() { return Need(1) ? b_[pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | U8() << 8);
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  Bytes Take(std::size_t n) {
    if (!Need(n)) return {};
    Bytes out(b_.begin() + static_cast<long>(pos_), b_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return out;
  }

 private:
  const Bytes& b_;
  std::size_t end_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

bool EndsWithZero(const Bytes& bytes, const char* what, std::string* why) {
  if (bytes.empty() || bytes.back() != 0) return Fail(why, std::string(what) + ": no appended zero at the end");
  return true;
}

void Unmask(Bytes* data, const Mask& mask) {
  for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] ^= mask[i % mask.size()];
}

// Splits a stretch into `count` zero-terminated texts whose ends the offsets give (each
// offset counts the bytes up to and including its text's zero).
bool SplitTexts(const Bytes& stretch, const std::vector<std::size_t>& ends, std::vector<std::string>* texts,
                const char* what, std::string* why) {
  std::size_t from = 0;
  for (const std::size_t end : ends) {
    if (end <= from || end > stretch.size()) return Fail(why, std::string(what) + ": text offsets out of order");
    if (stretch[end - 1] != 0) return Fail(why, std::string(what) + ": a text does not end with its zero");
    const std::string text(stretch.begin() + static_cast<long>(from), stretch.begin() + static_cast<long>(end - 1));
    if (text.find('\0') != std::string::npos) return Fail(why, std::string(what) + ": a zero inside a text");
    texts->push_back(text);
    from = end;
  }
  if (from != stretch.size()) return Fail(why, std::string(what) + ": bytes after the last text");
  return true;
}

void PutU16(Bytes* b, std::uint16_t v) {
  b->push_back(static_cast<std::uint8_t>(v));
  b->push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes* b, std::uint32_t v) {
  PutU16(b, static_cast<std::uint16_t>(v));
  PutU16(b, static_cast<std::uint16_t>(v >> 16));
}
void PutText(Bytes* b, const std::string& t) { b->insert(b->end(), t.begin(), t.end()); }

// Texts each with its zero, one after the other; the offsets of their ends.
Bytes Stretch(const std::vector<std::string>& texts, std::vector<std::size_t>* ends) {
  Bytes s;
  for (const std::string& t : texts) {
    PutText(&s, t);
    s.push_back(0);
    ends->push_back(s.size());
  }
  return s;
}

// A fixed answer record: code, result, zeros up to `size`, then the appended zero.
Bytes FixedAnswer(std::uint8_t code, std::uint8_t result, std::size_t size) {
  Bytes b(size + 1, 0);
  b[0] = code;
  b[1] = result;
  return b;
}

bool ReadFixedAnswer(const Bytes& bytes, std::uint8_t code, std::size_t size, const char* what,
                     std::uint8_t* result, std::string* why) {
  if (bytes.size() != size + 1) return Fail(why, std::string(what) + ": not " + std::to_string(size) + " bytes and the zero");
  if (bytes[0] != code) return Fail(why, std::string(what) + ": wrong code");
  if (bytes.back() != 0) return Fail(why, std::string(what) + ": no appended zero at the end");
  *result = bytes[1];
  return true;
}

}  // namespace

bool ReadNtStartLogin(const Bytes& bytes, NtStartLogin* login, std::string* why) {
  if (!EndsWithZero(bytes, "LoginNtCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x41) return Fail(why, "LoginNtCmd: code is not 0x41");
  const Bytes zeros = in.Take(6);
  const std::size_t userEnd = in.U16();
  const std::uint16_t marker = in.U16();
  const std::size_t total = in.U16();
  if (in.bad()) return Fail(why, "LoginNtCmd: cut short");
  if (zeros != Bytes(6, 0)) return Fail(why, "LoginNtCmd: bytes 1 to 6 are not zero");
  if (marker != 0xFFFF) return Fail(why, "LoginNtCmd: bytes 9 and 10 are not FF FF");
  if (in.left() != total) return Fail(why, "LoginNtCmd: the texts' length does not match the record");
  std::vector<std::string> texts;
  if (!SplitTexts(in.Take(total), {userEnd, total}, &texts, "LoginNtCmd", why)) return false;
  login->user = texts[0];
  login->domain = texts[1];
  return true;
}

bool ReadNtNextLogin(const Bytes& bytes, const Mask& mask, bool passwordForm, NtNextLogin* login,
                     std::string* why) {
  if (!EndsWithZero(bytes, "LoginNtNextCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x42) return Fail(why, "LoginNtNextCmd: code is not 0x42");
  login->context = in.U32();
  login->flags = in.U32();
  const std::size_t n = in.U16();
  login->payload = in.Take(n);
  if (in.bad()) return Fail(why, "LoginNtNextCmd: cut short");
  if (passwordForm) {
    if (n > 100) return Fail(why, "LoginNtNextCmd: password longer than 100 bytes");
    Unmask(&login->payload, mask);
  }
  login->has2fa = (login->flags & kFlag2fa) != 0;
  login->code2fa.clear();
  if (login->has2fa) {
    Bytes code = in.Take(kCode2faBytes);
    if (in.bad()) return Fail(why, "LoginNtNextCmd: two-factor code cut short");
    Unmask(&code, mask);
    login->code2fa.assign(reinterpret_cast<const char*>(code.data()), strnlen(reinterpret_cast<const char*>(code.data()), code.size()));
  }
  if (in.left() != 0) return Fail(why, "LoginNtNextCmd: bytes after the record");
  return true;
}

bool ReadNtOneStepLogin(const Bytes& bytes, const Mask& mask, NtOneStepLogin* login, std::string* why) {
  if (!EndsWithZero(bytes, "LoginNtOneStepCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x43) return Fail(why, "LoginNtOneStepCmd: code is not 0x43");
  login->flags = in.U32();
  const std::uint16_t zero = in.U16();
  std::vector<std::size_t> ends;
  ends.push_back(in.U16());
  ends.push_back(in.U16());
  const bool with2fa = (login->flags & kFlag2fa) != 0;
  if (with2fa) ends.push_back(in.U16());
  const std::size_t total = in.U16();
  ends.push_back(total);
  if (in.bad()) return Fail(why, "LoginNtOneStepCmd: cut short");
  if (!(login->flags & 1)) return Fail(why, "LoginNtOneStepCmd: flag bit 0 is clear");
  if (zero != 0) return Fail(why, "LoginNtOneStepCmd: bytes 5 and 6 are not zero");
  if (in.left() != total) return Fail(why, "LoginNtOneStepCmd: the texts' length does not match the record");
  Bytes stretch = in.Take(total);
  Unmask(&stretch, mask);
  std::vector<std::string> texts;
  if (!SplitTexts(stretch, ends, &texts, "LoginNtOneStepCmd", why)) return false;
  login->user = texts[0];
  login->domain = texts[1];
  login->password = texts[2];
  login->code2fa = with2fa ? texts[3] : "";
  return true;
}

bool ReadDirectoryLogin(const Bytes& bytes, const Mask& mask, DirectoryLogin* login, std::string* why) {
  if (!EndsWithZero(bytes, "LoginLdapCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x47) return Fail(why, "LoginLdapCmd: code is not 0x47");
  const Bytes zeros1 = in.Take(6);
  const std::size_t userEnd = in.U16();
  const std::size_t passwordEnd = in.U16();
  const Bytes zeros2 = in.Take(10);
  const std::size_t total = in.U16();
  if (in.bad()) return Fail(why, "LoginLdapCmd: cut short");
  if (zeros1 != Bytes(6, 0) || zeros2 != Bytes(10, 0)) return Fail(why, "LoginLdapCmd: a zero field is not zero");
  if (in.left() != total) return Fail(why, "LoginLdapCmd: the texts' length does not match the record");
  Bytes stretch = in.Take(total);
  Unmask(&stretch, mask);
  std::vector<std::string> texts;
  if (!SplitTexts(stretch, {userEnd, passwordEnd, total}, &texts, "LoginLdapCmd", why)) return false;
  login->user = texts[0];
  login->password = texts[1];
  login->server = texts[2];
  return true;
}

bool ReadAccessSecretLogin(const Bytes& bytes, AccessSecretLogin* login, std::string* why) {
  if (!EndsWithZero(bytes, "LoginNACAuthSecretCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x5F) return Fail(why, "LoginNACAuthSecretCmd: code is not 0x5F");
  login->proof = in.Take(in.U16());
  login->ticket = in.Take(in.U16());
  if (in.bad()) return Fail(why, "LoginNACAuthSecretCmd: cut short");
  if (in.left() != 0) return Fail(why, "LoginNACAuthSecretCmd: bytes after the ticket");
  return true;
}

bool ReadDisplayRequest(const Bytes& bytes, DisplayRequest* r, std::string* why) {
  if (!EndsWithZero(bytes, "ControlCmd", why)) return false;
  Cursor in(bytes);
  const std::uint8_t code = in.U8();
  if (code != 0x08 && code != 0x15) return Fail(why, "ControlCmd: code is neither 0x08 nor 0x15");
  *r = DisplayRequest{};
  for (auto& f : r->flags) f = in.U8();
  for (auto& v : r->viewport) v = in.U16();
  if (code == 0x08) {
    if (in.bad() || in.left() != 0) return Fail(why, "ControlCmd: not 22 bytes");
    return true;
  }
  const std::uint16_t size = in.U16();
  if (in.bad()) return Fail(why, "ControlCmdEx: cut short");
  if (size + 1u != bytes.size() - 1) return Fail(why, "ControlCmdEx: size field does not match the record");
  r->format = size == 66 ? 1 : size == 34 ? 2 : size == 42 ? 3 : 0;
  if (r->format == 0) return Fail(why, "ControlCmdEx: size field " + std::to_string(size) + " names no form");
  r->validopt = in.U8();
  r->opt = in.U16();
  for (auto& f : r->mouseResetStretch) f = in.U8();
  r->stretchWidth = in.U16();
  r->stretchHeight = in.U16();
  r->dibChangeEx = in.U8();
  if (r->format != 2) {
    for (auto& o : r->options) o = in.U8();
    r->opt |= static_cast<std::uint32_t>(in.U16()) << 16;
  }
  if (r->format == 1) {
    r->selectionKind = in.U16();
    if (in.U32() != 0) return Fail(why, "ControlCmdEx: bytes 45 to 48 are not zero");
    for (auto& v : r->selection) v = in.U32();
    r->jpegRequested = in.U8();
    r->jpegLevel = in.U8();
  }
  if (in.bad() || in.left() != 0) return Fail(why, "ControlCmdEx: the record does not end where its form does");
  return true;
}

Bytes WriteNtStartLogin(const NtStartLogin& login) {
  std::vector<std::size_t> ends;
  const Bytes texts = Stretch({login.user, login.domain}, &ends);
  Bytes b{0x41};
  b.insert(b.end(), 6, 0);
  PutU16(&b, static_cast<std::uint16_t>(ends[0]));
  PutU16(&b, 0xFFFF);
  PutU16(&b, static_cast<std::uint16_t>(texts.size()));
  b.insert(b.end(), texts.begin(), texts.end());
  b.push_back(0);
  return b;
}

namespace {
// 0x42 without its appended zero.
Bytes NtNextBody(const NtNextLogin& login, const Mask& mask, bool passwordForm) {
  Bytes b{0x42};
  PutU32(&b, login.context);
  PutU32(&b, login.flags);
  Bytes payload = login.payload;
  if (passwordForm) {
    if (payload.size() > 100) payload.resize(100);
    Unmask(&payload, mask);
  }
  PutU16(&b, static_cast<std::uint16_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  if (login.flags & kFlag2fa) {
    Bytes code(login.code2fa.begin(), login.code2fa.end());
    code.resize(kCode2faBytes, 0);
    Unmask(&code, mask);
    b.insert(b.end(), code.begin(), code.end());
  }
  return b;
}
}  // namespace

Bytes WriteNtNextLogin(const NtNextLogin& login, const Mask& mask, bool passwordForm) {
  Bytes b = NtNextBody(login, mask, passwordForm);
  b.push_back(0);
  return b;
}

Bytes WriteNtFirstMessage(const NtStartLogin& start, const NtNextLogin& next, const Mask& mask) {
  Bytes b = WriteNtStartLogin(start);
  b.pop_back();
  const Bytes body = NtNextBody(next, mask, false);
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(0);
  return b;
}

bool ReadNtFirstMessage(const Bytes& bytes, const Mask& mask, NtStartLogin* start, NtNextLogin* next,
                        std::string* why) {
  // 0x41's own length: 13 fixed bytes and its texts.
  if (bytes.size() < 13 || bytes[0] != 0x41) return Fail(why, "LoginNtCmd: not a 0x41 record in front");
  const std::size_t startBytes = 13 + (bytes[11] | bytes[12] << 8);
  if (bytes.size() <= startBytes || bytes[startBytes] != 0x42)
    return Fail(why, "LoginNtCmd: no 0x42 record right behind it");
  Bytes first(bytes.begin(), bytes.begin() + static_cast<long>(startBytes));
  first.push_back(0);
  if (!ReadNtStartLogin(first, start, why)) return false;
  const Bytes second(bytes.begin() + static_cast<long>(startBytes), bytes.end());
  return ReadNtNextLogin(second, mask, false, next, why);
}

Bytes WriteNtOneStepLogin(const NtOneStepLogin& login, const Mask& mask) {
  const bool with2fa = (login.flags & kFlag2fa) != 0;
  std::vector<std::string> texts{login.user, login.domain, login.password};
  if (with2fa) texts.push_back(login.code2fa);
  std::vector<std::size_t> ends;
  Bytes stretch = Stretch(texts, &ends);
  Unmask(&stretch, mask);
  Bytes b{0x43};
  PutU32(&b, login.flags | 1);
  PutU16(&b, 0);
  PutU16(&b, static_cast<std::uint16_t>(ends[0]));
  PutU16(&b, static_cast<std::uint16_t>(ends[1]));
  if (with2fa) PutU16(&b, static_cast<std::uint16_t>(ends[2]));
  PutU16(&b, static_cast<std::uint16_t>(stretch.size()));
  b.insert(b.end(), stretch.begin(), stretch.end());
  b.push_back(0);
  return b;
}

Bytes WriteDirectoryLogin(const DirectoryLogin& login, const Mask& mask) {
  std::vector<std::size_t> ends;
  Bytes stretch = Stretch({login.user, login.password, login.server}, &ends);
  Unmask(&stretch, mask);
  Bytes b{0x47};
  b.insert(b.end(), 6, 0);
  PutU16(&b, static_cast<std::uint16_t>(ends[0]));
  PutU16(&b, static_cast<std::uint16_t>(ends[1]));
  b.insert(b.end(), 10, 0);
  PutU16(&b, static_cast<std::uint16_t>(stretch.size()));
  b.insert(b.end(), stretch.begin(), stretch.end());
  b.push_back(0);
  return b;
}

Bytes WriteAccessSecretLogin(const AccessSecretLogin& login) {
  Bytes b{0x5F};
  PutU16(&b, static_cast<std::uint16_t>(login.proof.size()));
  b.insert(b.end(), login.proof.begin(), login.proof.end());
  PutU16(&b, static_cast<std::uint16_t>(login.ticket.size()));
  b.insert(b.end(), login.ticket.begin(), login.ticket.end());
  b.push_back(0);
  return b;
}

// ---- packed logins ---------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kPackRoom = 256;
constexpr std::size_t kPackedIdBytes = 117;
constexpr std::size_t kPackedDirectoryBytes = 367;
constexpr std::size_t kPackedRsaBytes = 127;

// A packer as both ends set it up for a packed login: its state primed by packing the
// shared block, so that the login's bytes pack against it.
class LoginPacker {
 public:
  LoginPacker() : block_((KxPackBufferSize(kPackRoom) + 7) / 8) {
    context_ = KxPackInit(block_.data(), kPackRoom, nullptr, nullptr, nullptr);
    KxCompressInitState(&state_);
    std::uint8_t thrownAway[kPackRoom];
    std::uint16_t length = 0;
    primed_ = context_ && KxPack(context_, &state_, kKxPackAdaptive32, thrownAway, &length, kPackRoom,
                                 pgr::interop::kPackedLoginPrimerText,
                                 static_cast<std::uint16_t>(pgr::interop::kPackedLoginPrimerBytes));
  }
  ~LoginPacker() {
    if (context_) KxPackClose(context_);
  }
  bool Pack(const Bytes& in, Bytes* out) {
    out->assign(kPackRoom, 0);
    std::uint16_t length = 0;
    if (!primed_ || !KxPack(context_, &state_, kKxPackAdaptive32, out->data(), &length, kPackRoom, in.data(),
                            static_cast<std::uint16_t>(in.size())))
      return false;
    out->resize(length);
    return true;
  }
  bool Unpack(const std::uint8_t* in, std::size_t n, Bytes* out) {
    out->assign(1024, 0);
    std::uint16_t length = 0;
    if (!primed_ || !KxUnpack(context_, &state_, kKxPackAdaptive32, out->data(), &length,
                              static_cast<std::uint16_t>(out->size()), in, static_cast<std::uint16_t>(n)))
      return false;
    out->resize(length);
    return true;
  }

 private:
  std::vector<std::uint64_t> block_;
  KxPackContext* context_ = nullptr;
  KxCompressState state_{};
  bool primed_ = false;
};

void PutField(Bytes* record, std::size_t at, std::size_t width, const std::string& text, bool upper) {
  for (std::size_t i = 0; i < text.size() && i + 1 < width; ++i) {
    char c = text[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    (*record)[at + i] = static_cast<std::uint8_t>(c);
  }
}

// A zero-terminated text in its zero-padded field.
bool TakeField(const Bytes& record, std::size_t at, std::size_t width, std::string* text, const char* what,
               std::string* why) {
  const auto* from = reinterpret_cast<const char*>(record.data() + at);
  const std::size_t length = strnlen(from, width);
  if (length == width) return Fail(why, std::string("packed login: ") + what + " fills its field without a zero");
  for (std::size_t i = length; i < width; ++i)
    if (record[at + i] != 0) return Fail(why, std::string("packed login: bytes after the ") + what);
  text->assign(from, length);
  return true;
}

bool ZerosAt(const Bytes& record, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (record[i] != 0) return false;
  return true;
}

bool HasLower(const std::string& t) {
  for (const char c : t)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

}  // namespace

Bytes WritePackedLogin(const PackedLogin& login) {
  Bytes record;
  switch (login.kind) {
    case PackedKind::kGuestId:
      record.assign(kPackedIdBytes, 0);
      PutField(&record, 0, 33, login.user, true);
      PutField(&record, 33, 17, login.password, true);
      record[50] = login.hasNew ? 1 : 0;
      PutField(&record, 51, 17, login.newPassword, true);
      break;
    case PackedKind::kDirectory:
      record.assign(kPackedDirectoryBytes, 0);
      PutField(&record, 0, 33, login.user, false);
      PutField(&record, 33, 17, login.password, false);
      PutField(&record, 50, 257, login.server, false);
      record[325] = 'C';
      record[326] = 'C';
      record[327] = '1';
      break;
    case PackedKind::kRsa:
      record.assign(kPackedRsaBytes, 0);
      PutField(&record, 0, 33, login.user, false);
      PutField(&record, 33, 17, login.password, false);
      PutField(&record, 50, 17, login.passcode, false);
      PutField(&record, 67, 17, login.newPassword, false);
      record[84] = login.hasNew ? 1 : 0;
      break;
    case PackedKind::kRsaPin:
      record.assign(kPackedRsaBytes, 0);
      PutField(&record, 33, 17, login.pin, false);
      break;
  }
  LoginPacker packer;
  Bytes packed;
  if (!packer.Pack(record, &packed) || packed.size() > 255) return {};
  const auto n = static_cast<std::uint8_t>(packed.size());
  Bytes b{0x17, n};
  if (login.kind != PackedKind::kGuestId) b.push_back(n);
  b.insert(b.end(), packed.begin(), packed.end());
  b.push_back(0);
  return b;
}

bool ReadPackedLogin(const Bytes& bytes, PackedLogin* login, std::string* why) {
  if (!EndsWithZero(bytes, "packed login", why)) return false;
  if (bytes.size() < 3 || bytes[0] != 0x17) return Fail(why, "packed login: code is not 0x17");
  const std::size_t n = bytes[1];
  const bool doubled = bytes.size() == n + 4 && bytes[2] == n;
  if (!doubled && bytes.size() != n + 3) return Fail(why, "packed login: its length byte does not match the record");
  LoginPacker packer;
  Bytes record;
  if (!packer.Unpack(bytes.data() + (doubled ? 3 : 2), n, &record)) return Fail(why, "packed login: does not unpack");
  *login = PackedLogin{};
  if (record.size() == kPackedIdBytes && !doubled) {
    login->kind = PackedKind::kGuestId;
    if (!TakeField(record, 0, 33, &login->user, "Guest ID", why) ||
        !TakeField(record, 33, 17, &login->password, "password", why) ||
        !TakeField(record, 51, 17, &login->newPassword, "new password", why))
      return false;
    if (record[50] > 1) return Fail(why, "packed login: new-password flag is neither 0 nor 1");
    login->hasNew = record[50] == 1;
    if (!ZerosAt(record, 68, kPackedIdBytes)) return Fail(why, "packed login: bytes after the new password");
    if (HasLower(login->user) || HasLower(login->password) || HasLower(login->newPassword))
      return Fail(why, "packed login: Guest ID record not upper-cased");
  } else if (record.size() == kPackedDirectoryBytes && doubled) {
    login->kind = PackedKind::kDirectory;
    if (!TakeField(record, 0, 33, &login->user, "user", why) ||
        !TakeField(record, 33, 17, &login->password, "password", why) ||
        !TakeField(record, 50, 257, &login->server, "server", why))
      return false;
    if (!ZerosAt(record, 307, 325) || record[325] != 'C' || record[326] != 'C' || record[327] != '1' ||
        !ZerosAt(record, 328, kPackedDirectoryBytes))
      return Fail(why, "packed login: directory record without C C 1 at 325");
  } else if (record.size() == kPackedRsaBytes && doubled) {
    std::string user;
    if (!TakeField(record, 0, 33, &user, "user", why)) return false;
    if (user.empty()) {
      login->kind = PackedKind::kRsaPin;
      if (!TakeField(record, 33, 17, &login->pin, "PIN", why)) return false;
      if (!ZerosAt(record, 50, kPackedRsaBytes)) return Fail(why, "packed login: bytes after the PIN");
    } else {
      login->kind = PackedKind::kRsa;
      login->user = user;
      if (!TakeField(record, 33, 17, &login->password, "password", why) ||
          !TakeField(record, 50, 17, &login->passcode, "passcode", why) ||
          !TakeField(record, 67, 17, &login->newPassword, "new password", why))
        return false;
      if (record[84] > 1) return Fail(why, "packed login: new-password flag is neither 0 nor 1");
      login->hasNew = record[84] == 1;
      if (!ZerosAt(record, 85, kPackedRsaBytes)) return Fail(why, "packed login: bytes after the RSA flag");
    }
  } else {
    return Fail(why, "packed login: unpacks to " + std::to_string(record.size()) + " bytes, no record of its form");
  }
  return true;
}

// ---- the connection server's ticket ---------------------------------------------------------

Bytes WriteCsTicket(const CsTicket& t) {
  const std::u16string units = t.ticket.substr(0, 129);
  Bytes b{0x50};
  PutU16(&b, static_cast<std::uint16_t>(units.size() + 16));
  PutU16(&b, 0);
  PutU32(&b, t.mode);
  PutU32(&b, 0);
  PutU16(&b, static_cast<std::uint16_t>(units.size() * 2));
  PutU16(&b, 0);
  for (const char16_t u : units) PutU16(&b, static_cast<std::uint16_t>(u));
  b.push_back(0);
  return b;
}

bool ReadCsTicket(const Bytes& bytes, CsTicket* t, std::string* why) {
  if (!EndsWithZero(bytes, "CredentialsTicket", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x50) return Fail(why, "CredentialsTicket: code is not 0x50");
  const std::size_t units = in.U16();
  const std::uint16_t zero1 = in.U16();
  const std::uint32_t mode = in.U32();
  const std::uint32_t zero2 = in.U32();
  const std::size_t byteCount = in.U16();
  const std::uint16_t zero3 = in.U16();
  if (in.bad()) return Fail(why, "CredentialsTicket: cut short");
  if (zero1 != 0 || zero2 != 0 || zero3 != 0) return Fail(why, "CredentialsTicket: a zero field is not zero");
  if (mode != 1 && mode != 2) return Fail(why, "CredentialsTicket: mode word is neither 1 nor 2");
  if (units < 16 || byteCount != 2 * (units - 16)) return Fail(why, "CredentialsTicket: its two lengths disagree");
  if (units - 16 > 129) return Fail(why, "CredentialsTicket: ticket longer than 129 units");
  if (in.left() != byteCount) return Fail(why, "CredentialsTicket: the ticket's length does not match the record");
  t->mode = mode;
  t->ticket.clear();
  for (std::size_t i = 0; i < units - 16; ++i) t->ticket.push_back(static_cast<char16_t>(in.U16()));
  return true;
}

Bytes AccessProof(const Bytes& secret, const Bytes& statusRecord) {
  if (secret.size() != 64 || statusRecord.size() < 64) return {};
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (!HMAC(EVP_sha512(), secret.data(), static_cast<int>(secret.size()), statusRecord.data(), 64, out.data(),
            &length))
    return {};
  out.resize(length);
  return out;
}

Bytes WriteNtAnswer(const NtAnswer& a) {
  Bytes b{0x40};
  PutU32(&b, a.context);
  PutU32(&b, 0);
  PutU32(&b, a.flags);
  b.push_back(a.result);
  PutU16(&b, static_cast<std::uint16_t>(a.token.size()));
  b.insert(b.end(), a.token.begin(), a.token.end());
  if (a.ext.present) {
    b.push_back('b');
    const std::size_t at = b.size();
    PutU16(&b, 0);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(a.ext.hostTime >> (8 * i)));
    PutU16(&b, a.ext.message.id);
    PutU16(&b, static_cast<std::uint16_t>(a.ext.message.texts.size()));
    for (const std::string& t : a.ext.message.texts) {
      PutU16(&b, static_cast<std::uint16_t>(t.size()));
      b.insert(b.end(), t.begin(), t.end());
    }
    const std::size_t x = b.size() - at - 2;
    b[at] = static_cast<std::uint8_t>(x);
    b[at + 1] = static_cast<std::uint8_t>(x >> 8);
  }
  b.push_back(0);
  return b;
}

bool ReadNtAnswer(const Bytes& bytes, NtAnswer* a, std::string* why) {
  if (!EndsWithZero(bytes, "LoginNtAnswerCmd", why)) return false;
  Cursor in(bytes);
  if (in.U8() != 0x40) return Fail(why, "LoginNtAnswerCmd: code is not 0x40");
  a->context = in.U32();
  in.U32();
  a->flags = in.U32();
  a->result = in.U8();
  a->token = in.Take(in.U16());
  if (in.bad()) return Fail(why, "LoginNtAnswerCmd: cut short");
  a->ext = AnswerExtension{};
  if (in.left() > 0) {
    if (in.U8() != 'b') return Fail(why, "LoginNtAnswerCmd: unknown bytes after the token");
    const std::size_t x = in.U16();
    if (in.bad() || in.left() != x) return Fail(why, "LoginNtAnswerCmd: extension length does not match");
    a->ext.present = true;
    for (int i = 0; i < 8; ++i) a->ext.hostTime |= static_cast<std::uint64_t>(in.U8()) << (8 * i);
    a->ext.message.id = in.U16();
    const std::size_t count = in.U16();
    for (std::size_t i = 0; i < count && !in.bad(); ++i) {
      const Bytes text = in.Take(in.U16());
      a->ext.message.texts.emplace_back(text.begin(), text.end());
    }
    if (in.bad() || in.left() != 0) return Fail(why, "LoginNtAnswerCmd: extension does not end the record");
  }
  return true;
}

Bytes WriteKssAnswer(std::uint8_t result) { return FixedAnswer(0x1C, result, 51); }
bool ReadKssAnswer(const Bytes& bytes, std::uint8_t* result, std::string* why) {
  return ReadFixedAnswer(bytes, 0x1C, 51, "KssAnswer", result, why);
}

Bytes WriteKssLoginAnswer(std::uint8_t result) { return FixedAnswer(0x49, result, 50); }
bool ReadKssLoginAnswer(const Bytes& bytes, std::uint8_t* result, std::string* why) {
  return ReadFixedAnswer(bytes, 0x49, 50, "KssLoginAnswer", result, why);
}

Bytes WriteRsaAnswer(const RsaAnswer& a) {
  Bytes b = FixedAnswer(0x1F, a.result, 50);
  for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<std::uint8_t>(a.mode >> (8 * i));
  b[18] = a.minLength;
  b[19] = a.maxLength;
  b[21] = a.nonNumeric;
  for (std::size_t i = 0; i < a.pin.size() && i < 8; ++i) b[22 + i] = static_cast<std::uint8_t>(a.pin[i]);
  return b;
}

bool ReadRsaAnswer(const Bytes& bytes, RsaAnswer* a, std::string* why) {
  if (!ReadFixedAnswer(bytes, 0x1F, 50, "RsaAnswer", &a->result, why)) return false;
  a->mode = static_cast<std::uint32_t>(bytes[10] | bytes[11] << 8 | bytes[12] << 16) |
            static_cast<std::uint32_t>(bytes[13]) << 24;
  a->minLength = bytes[18];
  a->maxLength = bytes[19];
  a->nonNumeric = bytes[21];
  const auto* pin = reinterpret_cast<const char*>(bytes.data() + 22);
  a->pin.assign(pin, strnlen(pin, 8));
  return true;
}

Bytes WriteLdapAnswer(const LdapAnswer& a) {
  Bytes b{0x46, a.result};
  PutU32(&b, a.status);
  b.push_back(0);
  return b;
}

bool ReadLdapAnswer(const Bytes& bytes, LdapAnswer* a, std::string* why) {
  if (!ReadFixedAnswer(bytes, 0x46, 6, "LdapAnswer", &a->result, why)) return false;
  a->status = static_cast<std::uint32_t>(bytes[2] | bytes[3] << 8 | bytes[4] << 16) |
              static_cast<std::uint32_t>(bytes[5]) << 24;
  return true;
}

Bytes WriteConfirmAccess(std::uint8_t result) { return FixedAnswer(0x11, result, 2); }
bool ReadConfirmAccess(const Bytes& bytes, std::uint8_t* result, std::string* why) {
  return ReadFixedAnswer(bytes, 0x11, 2, "ConfirmAccessAnswer", result, why);
}

Bytes WriteCsAnswer(std::uint32_t result) {
  Bytes b = FixedAnswer(0x4E, 0, kCsAnswerBytes);
  for (int i = 0; i < 4; ++i) b[5 + i] = static_cast<std::uint8_t>(result >> (8 * i));
  return b;
}

bool ReadCsAnswer(const Bytes& bytes, std::uint32_t* result, std::string* why) {
  std::uint8_t byte1 = 0;
  if (!ReadFixedAnswer(bytes, 0x4E, kCsAnswerBytes, "ConnectionServerLoginAnswer", &byte1, why)) return false;
  *result = static_cast<std::uint32_t>(bytes[5] | bytes[6] << 8 | bytes[7] << 16) |
            static_cast<std::uint32_t>(bytes[8]) << 24;
  return true;
}

bool ReadHostEnded(const Bytes& bytes, std::uint8_t* flags, std::string* why) {
  return ReadFixedAnswer(bytes, 0x10, 2, "HostEnded", flags, why);
}

}  // namespace pgr_testhost
