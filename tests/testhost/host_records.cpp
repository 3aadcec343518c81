#include "host_records.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

namespace pgr_testhost {

namespace ix = pgr::interop;

namespace {

// ---- a bounded cursor: every read checks its room, a short read sets `bad` ----------------
class In {
 public:
  In(const Bytes& b, std::size_t end) : b_(b), end_(std::min(end, b.size())) {}
  bool bad() const { return bad_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ < end_ ? end_ - pos_ : 0; }
  void setEnd(std::size_t end) { end_ = std::min(end, b_.size()); }
  bool Need(std::size_t n) {
    if (bad_ || left() < n) bad_ = true;
    return !bad_;
  }
  std::uint8_t U8() { return Need(1) ? b_[pos_++] : 0; }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    const std::uint16_t v = static_cast<std::uint16_t>(b_[pos_] | b_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  std::uint64_t U64() {
    const std::uint64_t lo = U32();
    return lo | static_cast<std::uint64_t>(U32()) << 32;
  }
  template <std::size_t N>
  void Array(std::array<std::uint8_t, N>* out) {
    if (!Need(N)) return;
    std::memcpy(out->data(), b_.data() + pos_, N);
    pos_ += N;
  }
  std::string Text(std::size_t n) {
    if (!Need(n)) return {};
    std::string t(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return t;
  }
  void Skip(std::size_t n) {
    if (Need(n)) pos_ += n;
  }
  std::string Text16() { return Text(U16()); }

 private:
  const Bytes& b_;
  std::size_t end_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

class Out {
 public:
  Bytes bytes;
  void U8(std::uint8_t v) { bytes.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  template <std::size_t N>
  void Array(const std::array<std::uint8_t, N>& a) {
    bytes.insert(bytes.end(), a.begin(), a.end());
  }
  void Text(const std::string& t) { bytes.insert(bytes.end(), t.begin(), t.end()); }
  void Zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
  void Text16(const std::string& t) {
    U16(static_cast<std::uint16_t>(t.size()));
    Text(t);
  }
  void PutU16At(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
};

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string Num(std::size_t n) { return std::to_string(n); }

void WriteMessage(Out& o, const MessageArgs& m) {
  o.U16(m.id);
  o.U16(static_cast<std::uint16_t>(m.texts.size()));
  for (const std::string& t : m.texts) o.Text16(t);
}

void ReadMessage(In& in, MessageArgs* m) {
  m->id = in.U16();
  const std::uint16_t count = in.U16();
  m->texts.clear();
  for (std::uint16_t i = 0; i < count && !in.bad(); ++i) m->texts.push_back(in.Text16());
}

// ---- passwords ------------------------------------------------------------------------------

constexpr std::size_t kShortPassword = 16;
constexpr std::size_t kMaxPassword = 64;
constexpr std::size_t kCode2fa = 16;
constexpr std::uint8_t kTailMark = '^';

void PutMasked(Out& o, const std::uint8_t* data, std::size_t n, const Mask& mask) {
  for (std::size_t i = 0; i < n; ++i) o.U8(static_cast<std::uint8_t>(data[i] ^ mask[i % mask.size()]));
}

void WritePassword(Out& o, const PasswordLogin& login, const Mask& mask, bool longForm) {
  const std::string pw = login.password.substr(0, kMaxPassword);
  if (longForm) {
    std::string withZero = pw;
    withZero.push_back('\0');
    PutMasked(o, reinterpret_cast<const std::uint8_t*>(withZero.data()), withZero.size(), mask);
  } else {
    std::string fixed = pw.substr(0, kShortPassword);
    fixed.resize(kShortPassword, ' ');
    PutMasked(o, reinterpret_cast<const std::uint8_t*>(fixed.data()), fixed.size(), mask);
  }
  if (login.has2fa) {
    o.U8(kTailMark);
    o.U16(kCode2fa);
    std::string code = login.code2fa.substr(0, kCode2fa);
    code.resize(kCode2fa, '\0');
    PutMasked(o, reinterpret_cast<const std::uint8_t*>(code.data()), code.size(), mask);
  }
}

// Reads the password and the optional tail up to the appended zero, which must end the record.
bool ReadPassword(In& in, const Mask& mask, bool longForm, PasswordLogin* login, const char* what,
                  std::string* why) {
  login->password.clear();
  if (longForm) {
    for (std::size_t i = 0;; ++i) {
      if (i > kMaxPassword) return Fail(why, std::string(what) + ": password has no end within 64 bytes");
      const std::uint8_t c = static_cast<std::uint8_t>(in.U8() ^ mask[i % mask.size()]);
      if (in.bad()) return Fail(why, std::string(what) + ": password cut short");
      if (c == 0) break;
      login->password.push_back(static_cast<char>(c));
    }
  } else {
    for (std::size_t i = 0; i < kShortPassword; ++i)
      login->password.push_back(static_cast<char>(in.U8() ^ mask[i % mask.size()]));
    if (in.bad()) return Fail(why, std::string(what) + ": short password cut short");
    // A password is a text: a zero inside the 16 bytes is no password a Guest sends.
    if (login->password.find('\0') != std::string::npos)
      return Fail(why, std::string(what) + ": zero byte inside the short password");
    while (!login->password.empty() && login->password.back() == ' ') login->password.pop_back();
  }
  login->has2fa = false;
  login->code2fa.clear();
  if (in.left() > 1) {
    if (in.U8() != kTailMark) return Fail(why, std::string(what) + ": unknown bytes after the password");
    if (in.U16() != kCode2fa) return Fail(why, std::string(what) + ": two-factor length is not 16");
    std::string code;
    for (std::size_t i = 0; i < kCode2fa; ++i) code.push_back(static_cast<char>(in.U8() ^ mask[i % mask.size()]));
    if (in.bad()) return Fail(why, std::string(what) + ": two-factor code cut short");
    code.resize(std::strlen(code.c_str()));
    login->has2fa = true;
    login->code2fa = code;
  }
  if (in.left() != 1 || in.U8() != 0) return Fail(why, std::string(what) + ": no appended zero at the end");
  return true;
}

}  // namespace

// ---- dispatch ------------------------------------------------------------------------------

std::array<std::uint8_t, ix::kDispatchNameBytes> DispatchName(const std::string& text) {
  std::array<std::uint8_t, ix::kDispatchNameBytes> name{};
  std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
  return name;
}

Bytes WriteDispatch(const DispatchRecord& record) {
  Out o;
  o.U8(record.code);
  o.U16(record.word);
  o.Array(record.name);
  return o.bytes;
}

bool ReadDispatch(const Bytes& bytes, DispatchRecord* record, std::string* why) {
  if (bytes.size() != ix::kDispatchRecordBytes)
    return Fail(why, "dispatch record of " + Num(bytes.size()) + " bytes, not 35");
  In in(bytes, bytes.size());
  record->code = in.U8();
  record->word = in.U16();
  in.Array(&record->name);
  return !in.bad();
}

// ---- Guest init ----------------------------------------------------------------------------

namespace {
constexpr std::size_t kInitNameBytes = 27;
struct ZeroRun {
  std::size_t at, length;
};
constexpr ZeroRun kInitZeros[] = {{39, 30}, {73, 1}, {75, 16}, {93, 100}, {197, 4}};
}  // namespace

Bytes WriteGuestInit(const GuestInit& init) {
  Out o;
  o.U8(2);
  o.U8(2);
  o.U16(init.recvSize);
  o.U16(init.flags);
  o.U16(init.sessionType);
  std::string name = init.name.substr(0, kInitNameBytes);
  name.resize(kInitNameBytes, '\0');
  o.Text(name);
  o.U32(init.flagsEx);
  o.Zeros(30);
  o.U32(init.build);
  o.U8(0);
  o.U8(ix::kGuestInitLengthByte);
  o.Zeros(16);
  o.U8(init.flagA);
  o.U8(init.flagB);
  o.Zeros(100);
  o.U32(init.flagsEx2);
  o.Zeros(4);
  o.U8(0);  // the appended zero
  return o.bytes;
}

bool ReadGuestInit(const Bytes& bytes, GuestInit* init, std::string* why) {
  if (bytes.size() != ix::kGuestInitBytes + 1)
    return Fail(why, "Guest init of " + Num(bytes.size()) + " bytes, not 202");
  if (bytes[0] != 2 || bytes[1] != 2) return Fail(why, "Guest init does not start 02 02");
  if (bytes[74] != ix::kGuestInitLengthByte) return Fail(why, "Guest init byte 74 is " + Num(bytes[74]) + ", not 200");
  if (bytes.back() != 0) return Fail(why, "Guest init has no appended zero");
  for (const ZeroRun& z : kInitZeros)
    for (std::size_t i = z.at; i < z.at + z.length; ++i)
      if (bytes[i] != 0) return Fail(why, "Guest init byte " + Num(i) + " is not zero");
  In in(bytes, bytes.size());
  in.Skip(2);
  init->recvSize = in.U16();
  init->flags = in.U16();
  init->sessionType = in.U16();
  init->name = in.Text(kInitNameBytes);
  init->name.resize(std::strlen(init->name.c_str()));
  init->flagsEx = in.U32();
  in.Skip(30);
  init->build = in.U32();
  in.Skip(18);
  init->flagA = in.U8();
  init->flagB = in.U8();
  in.Skip(100);
  init->flagsEx2 = in.U32();
  return !in.bad();
}

// ---- init info -----------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kListExFollows = 0x80000000u;  // featureList bit 31
constexpr std::uint32_t kVarInitInfo = 0x00001000u;    // featureListEx bit 12
constexpr std::uint32_t kExt2Valid = 0x80000000u;      // featureListEx bit 31
constexpr std::size_t kInitFixedBytes = 82;
}  // namespace

Bytes WriteInitInfo(const InitInfo& info, const InitInfoShape& shape) {
  Out o;
  o.U8(0x0E);
  o.U16(info.hostVersion);
  o.U16(info.interfaceVersion);
  o.U8(info.hostType);
  o.Array(info.hostMark);
  o.U16(info.maxPacket);
  o.U32(info.features);
  o.Array(info.hostBlock);
  o.Array(info.mask);
  o.U8(info.hostError);
  o.U32(info.build);
  std::uint32_t ex = info.featuresEx;
  if (shape.bitsDisagree) ex = (ex | kVarInitInfo) & ~kExt2Valid;
  if (info.features & kListExFollows) {
    o.U32(ex);
    if (ex & kVarInitInfo) {
      const std::size_t vAt = o.bytes.size();
      o.U16(0);
      o.U32(info.osVersion);
      o.U32(info.osVersionMask);
      o.Text16(info.errorMessage);
      const std::size_t moreAt = o.bytes.size();
      o.U32(info.featuresEx2);
      const std::size_t mAt = o.bytes.size();
      o.U16(0);
      o.U16(info.cacheBlocks);
      o.U32(info.featuresEx3);
      o.Zeros(4);
      o.U16(info.screenWidth);
      o.U16(info.screenHeight);
      o.U16(info.screenFlags);
      o.Array(info.modelId);
      o.Zeros(32);
      o.Array(info.computerName);
      o.PutU16At(mAt, static_cast<std::uint16_t>(o.bytes.size() - moreAt));
      o.Array(info.hostName);
      o.U64(info.hostTime);
      WriteMessage(o, info.message);
      o.U16(info.flags2fa);
      o.U16(info.codeLength2fa);
      o.U16(info.monitorCount);
      o.U16(info.monitorPrimary);
      o.Text16(info.nacDomainName);
      o.Text16(info.nacDomainUrl);
      o.Text16(info.nacDomainHostName);
      o.U64(info.nacHostId);
      const std::size_t v = shape.varLength >= 0 ? static_cast<std::size_t>(shape.varLength) : o.bytes.size() - 1;
      o.PutU16At(vAt, static_cast<std::uint16_t>(v));
    }
  }
  if (shape.cut != 0 && shape.cut < o.bytes.size()) o.bytes.resize(shape.cut);
  o.U8(0);
  return o.bytes;
}

bool ReadInitInfo(const Bytes& bytes, InitInfo* info, std::string* why) {
  if (bytes.empty() || bytes[0] != 0x0E) return Fail(why, "init info does not start with 0x0E");
  if (bytes.back() != 0) return Fail(why, "init info has no appended zero");
  const std::size_t size = bytes.size() - 1;
  In in(bytes, size);
  in.Skip(1);
  *info = InitInfo{};
  info->hostVersion = in.U16();
  info->interfaceVersion = in.U16();
  info->hostType = in.U8();
  in.Array(&info->hostMark);
  info->maxPacket = in.U16();
  info->features = in.U32();
  in.Array(&info->hostBlock);
  in.Array(&info->mask);
  info->hostError = in.U8();
  info->build = in.U32();
  if (in.bad()) return Fail(why, "init info shorter than its fixed 82 bytes");
  info->featuresEx = 0;
  info->featuresEx2 = 0;
  if (!(info->features & kListExFollows)) {
    if (size != kInitFixedBytes) return Fail(why, "bytes after a fixed-only init info");
    return true;
  }
  info->featuresEx = in.U32();
  if (in.bad()) return Fail(why, "init info cut in its extended feature list");
  if (!(info->featuresEx & kVarInitInfo) || !(info->featuresEx & kExt2Valid)) {
    if (!(info->featuresEx & kVarInitInfo) && size != kInitFixedBytes + 4)
      return Fail(why, "bytes after an init info without its variable part");
    return true;
  }
  const std::size_t v = in.U16();
  if (in.bad() || v + 1 != size) return Fail(why, "init info length " + Num(v) + " does not match " + Num(size));
  info->osVersion = in.U32();
  info->osVersionMask = in.U32();
  info->errorMessage = in.Text16();
  const std::size_t moreAt = in.pos();
  info->featuresEx2 = in.U32();
  const std::size_t more = in.U16();
  info->cacheBlocks = in.U16();
  info->featuresEx3 = in.U32();
  in.Skip(4);
  info->screenWidth = in.U16();
  info->screenHeight = in.U16();
  info->screenFlags = in.U16();
  in.Array(&info->modelId);
  in.Skip(32);
  in.Array(&info->computerName);
  if (in.bad()) return Fail(why, "init info cut in its InitInfoMore block");
  if (in.pos() > moreAt + more) return Fail(why, "InitInfoMore shorter than its fields");
  in.Skip(moreAt + more - in.pos());
  if (in.left() > 0) in.Array(&info->hostName);
  if (in.left() > 0) {
    info->hostTime = in.U64();
    ReadMessage(in, &info->message);
    info->flags2fa = in.U16();
    info->codeLength2fa = in.U16();
  }
  if (in.left() > 0) {
    info->monitorCount = in.U16();
    info->monitorPrimary = in.U16();
  }
  if (in.left() > 0) info->nacDomainName = in.Text16();
  if (in.left() > 0) info->nacDomainUrl = in.Text16();
  if (in.left() > 0) {
    info->nacDomainHostName = in.Text16();
    info->nacHostId = in.U64();
  }
  if (in.bad()) return Fail(why, "init info cut in an optional group");
  if (in.left() != 0) return Fail(why, "init info has " + Num(in.left()) + " unknown bytes at its end");
  return true;
}

// ---- login commands ------------------------------------------------------------------------

Bytes WriteCheckPw(const PasswordLogin& login, const Mask& mask, bool longForm) {
  Out o;
  o.U8(0x07);
  WritePassword(o, login, mask, longForm);
  o.U8(0);
  return o.bytes;
}

bool ReadCheckPw(const Bytes& bytes, const Mask& mask, bool longForm, PasswordLogin* login,
                 std::string* why) {
  In in(bytes, bytes.size());
  if (in.U8() != 0x07) return Fail(why, "CheckPwCmd: code is not 0x07");
  return ReadPassword(in, mask, longForm, login, "CheckPwCmd", why);
}

namespace {
constexpr std::size_t kIdBytes = 33;
}

Bytes WriteIdLogin(const IdLogin& login, const Mask& mask, bool longForm) {
  Out o;
  o.U8(0x12);
  std::string id = login.id.substr(0, kIdBytes - 1);
  for (char& c : id)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  id.resize(kIdBytes, '\0');
  PutMasked(o, reinterpret_cast<const std::uint8_t*>(id.data()), id.size(), mask);
  WritePassword(o, login.password, mask, longForm);
  o.U8(0);
  return o.bytes;
}

bool ReadIdLogin(const Bytes& bytes, const Mask& mask, bool longForm, IdLogin* login, std::string* why) {
  In in(bytes, bytes.size());
  if (in.U8() != 0x12) return Fail(why, "LoginCmd: code is not 0x12");
  std::string id;
  for (std::size_t i = 0; i < kIdBytes; ++i) id.push_back(static_cast<char>(in.U8() ^ mask[i % mask.size()]));
  if (in.bad()) return Fail(why, "LoginCmd: Guest ID cut short");
  if (id[kIdBytes - 1] != 0) return Fail(why, "LoginCmd: Guest ID not ended by a zero");
  const std::size_t length = std::strlen(id.c_str());
  for (std::size_t i = length; i < kIdBytes; ++i)
    if (id[i] != 0) return Fail(why, "LoginCmd: bytes after the Guest ID's end");
  id.resize(length);
  for (char c : id)
    if (c >= 'a' && c <= 'z') return Fail(why, "LoginCmd: Guest ID not upper-cased");
  login->id = id;
  return ReadPassword(in, mask, longForm, &login->password, "LoginCmd", why);
}

Bytes WriteDisconnect() { return {0x0C, 0}; }

bool ReadDisconnect(const Bytes& bytes, std::string* why) {
  if (bytes != Bytes{0x0C, 0}) return Fail(why, "not the disconnect 0C 00: " + Describe(bytes));
  return true;
}

Bytes WriteSessionFlag(std::uint8_t flag) { return {14, 1, flag, 0}; }

bool ReadSessionFlag(const Bytes& bytes, std::uint8_t* flag, std::string* why) {
  if (bytes.size() != 4 || bytes[0] != 14 || bytes[1] != 1 || bytes[3] != 0)
    return Fail(why, "not a session flag record: " + Describe(bytes));
  *flag = bytes[2];
  return true;
}

// ---- answers -------------------------------------------------------------------------------

namespace {

void WriteExtension(Out& o, const AnswerExtension& ext) {
  if (!ext.present) return;
  o.U8('b');
  const std::size_t at = o.bytes.size();
  o.U16(0);
  o.U64(ext.hostTime);
  WriteMessage(o, ext.message);
  o.PutU16At(at, static_cast<std::uint16_t>(o.bytes.size() - at - 2));
}

// Reads the extension, if any, up to the appended zero.
bool ReadExtension(In& in, AnswerExtension* ext, const char* what, std::string* why) {
  *ext = AnswerExtension{};
  if (in.left() > 1) {
    if (in.U8() != 'b') return Fail(why, std::string(what) + ": unknown bytes after the fixed part");
    const std::size_t x = in.U16();
    const std::size_t from = in.pos();
    if (in.bad() || in.left() < x + 1) return Fail(why, std::string(what) + ": extension longer than the record");
    ext->present = true;
    ext->hostTime = in.U64();
    ReadMessage(in, &ext->message);
    if (in.bad() || in.pos() - from != x) return Fail(why, std::string(what) + ": extension length does not match");
  }
  if (in.left() != 1 || in.U8() != 0) return Fail(why, std::string(what) + ": no appended zero at the end");
  return true;
}

}  // namespace

Bytes WritePasswordAnswer(std::uint8_t result, const AnswerExtension& ext) {
  Out o;
  o.U8(0x0A);
  o.U8(result);
  WriteExtension(o, ext);
  o.U8(0);
  return o.bytes;
}

bool ReadPasswordAnswer(const Bytes& bytes, std::uint8_t* result, AnswerExtension* ext, std::string* why) {
  In in(bytes, bytes.size());
  if (in.U8() != 0x0A) return Fail(why, "PasswordAnswerCmd: code is not 0x0A");
  *result = in.U8();
  if (in.bad()) return Fail(why, "PasswordAnswerCmd: too short");
  return ReadExtension(in, ext, "PasswordAnswerCmd", why);
}

Bytes WriteLoginAnswer(const LoginAnswer& answer) {
  Out o;
  o.U8(0x12);
  o.U8(answer.result);
  o.U32(answer.features);
  o.U32(answer.featuresEx);
  WriteExtension(o, answer.ext);
  o.U8(0);
  return o.bytes;
}

bool ReadLoginAnswer(const Bytes& bytes, LoginAnswer* answer, std::string* why) {
  In in(bytes, bytes.size());
  if (in.U8() != 0x12) return Fail(why, "LoginAnswerCmd: code is not 0x12");
  answer->result = in.U8();
  answer->features = in.U32();
  answer->featuresEx = in.U32();
  if (in.bad()) return Fail(why, "LoginAnswerCmd: too short");
  return ReadExtension(in, &answer->ext, "LoginAnswerCmd", why);
}

Bytes WriteHostEnded() { return {0x10, 0x08, 0}; }

Bytes Frame(const Bytes& record) {
  Bytes f;
  f.reserve(record.size() + 2);
  f.push_back(static_cast<std::uint8_t>(record.size()));
  f.push_back(static_cast<std::uint8_t>(record.size() >> 8));
  f.insert(f.end(), record.begin(), record.end());
  return f;
}

std::string Describe(const Bytes& bytes) {
  if (bytes.empty()) return "an empty record";
  return "a record " + Hex(Bytes{bytes[0]}) + " of " + std::to_string(bytes.size()) + " bytes";
}

std::string Hex(const Bytes& bytes, std::size_t limit) {
  static const char digits[] = "0123456789ABCDEF";
  std::string t;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i) t.push_back(' ');
    t.push_back(digits[bytes[i] >> 4]);
    t.push_back(digits[bytes[i] & 15]);
  }
  if (bytes.size() > limit) t += " ...";
  return t;
}

bool MakeMask(const std::string& kind, Mask* mask) {
  if (kind == "zero") {
    mask->fill(0);
  } else if (kind == "fixed") {
    for (std::size_t i = 0; i < mask->size(); ++i) (*mask)[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
  } else if (kind == "random") {
    // A canary for the recording relay too: it must be unpredictable, so it comes from the
    // system's generator, never from a seed a test could know.
    if (getrandom(mask->data(), mask->size(), 0) != static_cast<ssize_t>(mask->size())) return false;
  } else {
    return false;
  }
  return true;
}

}  // namespace pgr_testhost
