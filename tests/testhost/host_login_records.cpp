#include "host_login_records.h"

#include <cstring>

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

}  // namespace pgr_testhost
