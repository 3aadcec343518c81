#include "lib/session/tests/support/codec_test_support.h"

#include <cstdio>
#include <cstring>

namespace codec_test {

void RecordingLog::LogV(const char* format, va_list args) {
  char line[2048];
  std::vsnprintf(line, sizeof line, format, args);
  lines.emplace_back(line);
}

bool RecordingLog::Has(const std::string& line) const {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

std::string RecordingLog::All() const {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

std::uint64_t Random::Next() {
  x_ ^= x_ << 13;
  x_ ^= x_ >> 7;
  x_ ^= x_ << 17;
  return x_;
}

Bytes Random::RandomBytes(std::size_t n) {
  Bytes b(n);
  for (auto& v : b) v = Byte();
  return b;
}

std::string Random::Text(std::size_t n) {
  std::string t(n, 'x');
  for (auto& c : t) c = static_cast<char>(1 + Below(255));
  return t;
}

Bytes Mask34(std::uint8_t seed) {
  Bytes mask(34);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  return mask;
}

namespace {

// A plain cursor over the record; any read past the end marks it bad.
struct In {
  const Bytes& b;
  std::size_t at = 0;
  bool bad = false;
  bool Need(std::size_t n) {
    if (bad || b.size() - at < n || at > b.size()) bad = true;
    return !bad;
  }
  std::uint8_t U8() { return Need(1) ? b[at++] : 0; }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    std::uint16_t v = static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
    at += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  Bytes Take(std::size_t n) {
    if (!Need(n)) return {};
    Bytes out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
};

void Unmask(Bytes& bytes, const Bytes& mask) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= mask[i % 34];
}

std::string UpToZero(const Bytes& bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// Zero-terminated texts one after the other, each ending exactly at its given end.
bool SplitTexts(const Bytes& stretch, const std::vector<std::size_t>& ends, std::vector<std::string>* texts) {
  std::size_t from = 0;
  for (std::size_t end : ends) {
    if (end <= from || end > stretch.size() || stretch[end - 1] != 0) return false;
    Bytes piece(stretch.begin() + static_cast<long>(from), stretch.begin() + static_cast<long>(end - 1));
    if (!piece.empty() && std::memchr(piece.data(), 0, piece.size())) return false;
    texts->emplace_back(piece.begin(), piece.end());
    from = end;
  }
  return from == stretch.size();
}

struct Out {
  Bytes b;
  void U8(std::uint8_t v) { b.push_back(v); }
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
  void Put(const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void Put(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  void Text16(const std::string& t) {
    U16(static_cast<std::uint16_t>(t.size()));
    Put(t.data(), t.size());
  }
};

void PutExtension(Out& o, const std::optional<PeerExtension>& extension) {
  if (!extension) return;
  Out body;
  body.U64(extension->hostTime);
  body.Put(PeerMessage(extension->message));
  body.b.resize(body.b.size() + extension->padding, 0xA5);
  o.U8('b');
  o.U16(static_cast<std::uint16_t>(body.b.size()));
  o.Put(body.b);
}

}  // namespace

std::optional<PeerLogin> PeerReadPasswordLogin(const Bytes& record, const Bytes& mask, bool longPassword) {
  In in{record};
  PeerLogin login;
  login.code = in.U8();
  if (login.code == 0x12) {
    login.nameField = in.Take(33);
    Unmask(login.nameField, mask);
    login.name = UpToZero(login.nameField);
  } else if (login.code != 0x07) {
    return std::nullopt;
  }
  if (longPassword) {
    // Characters up to and including the zero, masked from index 0.
    Bytes password;
    for (;;) {
      const std::uint8_t b = in.U8();
      if (in.bad) return std::nullopt;
      const std::uint8_t plain = static_cast<std::uint8_t>(b ^ mask[password.size() % 34]);
      if (plain == 0) break;
      password.push_back(plain);
    }
    login.password.assign(password.begin(), password.end());
  } else {
    Bytes password = in.Take(16);
    Unmask(password, mask);
    login.password.assign(password.begin(), password.end());
  }
  if (in.at < record.size() && record[in.at] == '^') {
    in.U8();
    if (in.U16() != 16) return std::nullopt;
    Bytes code = in.Take(16);
    Unmask(code, mask);
    login.code2fa = UpToZero(code);
  }
  if (in.bad) return std::nullopt;
  login.length = in.at;
  return login;
}

std::optional<PeerLoginNt> PeerReadLoginNtCmd(const Bytes& record) {
  In in{record};
  if (in.U8() != 0x41) return std::nullopt;
  const Bytes zeros = in.Take(6);
  const std::size_t userEnd = in.U16();
  if (in.U16() != 0xFFFF) return std::nullopt;
  const std::size_t bothEnd = in.U16();
  if (in.bad || zeros != Bytes(6, 0) || bothEnd < userEnd) return std::nullopt;
  std::vector<std::string> texts;
  if (!SplitTexts(in.Take(bothEnd), {userEnd, bothEnd}, &texts) || in.bad) return std::nullopt;
  return PeerLoginNt{texts[0], texts[1], in.at};
}

std::optional<PeerLoginNtNext> PeerReadLoginNtNextCmd(const Bytes& record, const Bytes& mask, bool maskedPayload) {
  In in{record};
  if (in.U8() != 0x42) return std::nullopt;
  PeerLoginNtNext next;
  next.context = in.U32();
  next.flags = in.U32();
  next.payload = in.Take(in.U16());
  if (maskedPayload) Unmask(next.payload, mask);
  if (next.flags & (1u << 28)) {
    Bytes code = in.Take(16);
    Unmask(code, mask);
    next.code2fa = UpToZero(code);
  }
  if (in.bad) return std::nullopt;
  next.length = in.at;
  return next;
}

std::optional<PeerTexts> PeerReadLoginNtOneStepCmd(const Bytes& record, const Bytes& mask) {
  In in{record};
  if (in.U8() != 0x43) return std::nullopt;
  PeerTexts out;
  out.flags = in.U32();
  if (in.U16() != 0) return std::nullopt;
  std::vector<std::size_t> ends;
  ends.push_back(in.U16());
  ends.push_back(in.U16());
  const bool e = (out.flags & (1u << 28)) != 0;
  if (e) ends.push_back(in.U16());
  const std::size_t total = in.U16();
  ends.push_back(total);
  Bytes stretch = in.Take(total);
  if (in.bad || !(out.flags & 1)) return std::nullopt;
  Unmask(stretch, mask);
  if (!SplitTexts(stretch, ends, &out.texts)) return std::nullopt;
  out.length = in.at;
  return out;
}

std::optional<PeerTexts> PeerReadLoginLdapCmd(const Bytes& record, const Bytes& mask) {
  In in{record};
  if (in.U8() != 0x47) return std::nullopt;
  PeerTexts out;
  const Bytes zeros6 = in.Take(6);
  std::vector<std::size_t> ends;
  ends.push_back(in.U16());
  ends.push_back(in.U16());
  const Bytes zeros10 = in.Take(10);
  const std::size_t total = in.U16();
  ends.push_back(total);
  Bytes stretch = in.Take(total);
  if (in.bad || zeros6 != Bytes(6, 0) || zeros10 != Bytes(10, 0)) return std::nullopt;
  Unmask(stretch, mask);
  if (!SplitTexts(stretch, ends, &out.texts)) return std::nullopt;
  out.length = in.at;
  return out;
}

std::optional<PeerNac> PeerReadLoginNACAuthSecretCmd(const Bytes& record) {
  In in{record};
  if (in.U8() != 0x5F) return std::nullopt;
  PeerNac nac;
  nac.proof = in.Take(in.U16());
  nac.ticket = in.Take(in.U16());
  if (in.bad) return std::nullopt;
  nac.length = in.at;
  return nac;
}

std::optional<PeerControl> PeerReadControlCmd(const Bytes& record) {
  In in{record};
  PeerControl c;
  c.code = in.U8();
  c.head = in.Take(9);
  for (auto& w : c.words) w = in.U16();
  if (c.code == 0x08) {
    if (in.bad) return std::nullopt;
    c.length = in.at;
    return c;
  }
  if (c.code != 0x15) return std::nullopt;
  c.size = in.U16();
  c.validopt = in.U8();
  c.opt = in.U16();
  c.mid = in.Take(3);
  c.stretchWidth = in.U16();
  c.stretchHeight = in.U16();
  c.dibChangeEx = in.U8();
  if (c.size == 42 || c.size == 66) {
    c.options = in.Take(6);
    c.opt |= static_cast<std::uint32_t>(in.U16()) << 16;
  }
  if (c.size == 66) {
    c.selectionKind = in.U16();
    if (in.U32() != 0) return std::nullopt;
    for (auto& v : c.values) v = in.U32();
    c.jpegRequested = in.U8();
    c.jpegLevel = in.U8();
  }
  if (in.bad || in.at != c.size + 1u) return std::nullopt;
  c.length = in.at;
  return c;
}

Bytes PeerMessage(const MessageWithArgs& message) {
  Out o;
  o.U16(message.id);
  const bool any = !message.text.empty() || !message.args.empty();
  o.U16(static_cast<std::uint16_t>(any ? 1 + message.args.size() : 0));
  if (any) {
    o.Text16(message.text);
    for (const auto& a : message.args) o.Text16(a);
  }
  return o.b;
}

Bytes PeerLoginAnswer(std::uint8_t result, std::uint32_t features, std::uint32_t featuresEx,
                      const std::optional<PeerExtension>& extension) {
  Out o;
  o.U8(0x12);
  o.U8(result);
  o.U32(features);
  o.U32(featuresEx);
  PutExtension(o, extension);
  return o.b;
}

Bytes PeerPasswordAnswer(std::uint8_t result, const std::optional<PeerExtension>& extension) {
  Out o;
  o.U8(0x0A);
  o.U8(result);
  PutExtension(o, extension);
  return o.b;
}

Bytes PeerLoginNtAnswer(std::uint32_t context, std::uint32_t flags, std::uint8_t result, const Bytes& token,
                        const std::optional<PeerExtension>& extension) {
  Out o;
  o.U8(0x40);
  o.U32(context);
  o.U32(0xDEADBEEF);  // not used by the Guest
  o.U32(flags);
  o.U8(result);
  o.U16(static_cast<std::uint16_t>(token.size()));
  o.Put(token);
  PutExtension(o, extension);
  return o.b;
}

Bytes PeerInitInfo(const HostInitInfo& info, const PeerInitShape& shape) {
  Out o;
  o.U8(0x0E);
  o.U16(info.hostVersion);
  o.U16(info.interfaceVersion);
  o.U8(info.hostType);
  o.Put(info.hostMark.data(), 4);
  o.U16(info.maxPacket);
  o.U32(info.featureList);
  o.Put(info.hostBlock.data(), 27);
  o.Put(info.loginMask.data(), 34);
  o.U8(info.hostError);
  o.U32(info.buildNumber);
  if (!(info.featureList & (1u << 31))) return o.b;
  o.U32(info.featureListEx);
  if (!(info.featureListEx & (1u << 12))) return o.b;
  const std::size_t vAt = o.b.size();
  o.U16(0);  // V, set below
  o.U32(info.hostOsVersion);
  o.U32(info.hostOsVersionMask);
  o.Text16(info.errorMessage);
  const std::size_t moreAt = o.b.size();
  o.U32(info.featureListEx2);
  o.U16(0);  // M, set below
  o.U16(info.cacheBlocks);
  o.U32(info.featureListEx3);
  o.U32(0);
  o.U16(info.screenWidth);
  o.U16(info.screenHeight);
  o.U16(info.screenFlags);
  o.Put(info.modelId.data(), 64);
  o.b.resize(o.b.size() + 32, 0);
  o.Put(info.computerName.data(), 34);
  o.b.resize(o.b.size() + shape.moreTail, 0xC3);
  const std::size_t more = o.b.size() - moreAt;
  o.b[moreAt + 4] = static_cast<std::uint8_t>(more);
  o.b[moreAt + 5] = static_cast<std::uint8_t>(more >> 8);
  if (shape.groups >= 1) o.Put(info.hostName.data(), 32);
  if (shape.groups >= 2) {
    o.U64(info.hostTime);
    o.Put(PeerMessage(info.message));
    o.U16(info.flags2fa);
    o.U16(info.codeLength2fa);
  }
  if (shape.groups >= 3) {
    o.U16(info.monitorCount);
    o.U16(info.monitorPrimary);
  }
  if (shape.groups >= 4) o.Text16(info.nacDirectDomainName);
  if (shape.groups >= 5) o.Text16(info.nacDirectDomainUrl);
  if (shape.groups >= 6) {
    o.Text16(info.nacDirectDomainHostName);
    if (shape.withHostId) o.U64(info.nacConnectionHostId);
  }
  const std::size_t v = o.b.size() - 1;
  o.b[vAt] = static_cast<std::uint8_t>(v);
  o.b[vAt + 1] = static_cast<std::uint8_t>(v >> 8);
  return o.b;
}

Bytes PeerDibPalette(const Bytes& palette) {
  Out o;
  o.U16(static_cast<std::uint16_t>(palette.size()));
  o.Put(palette);
  return o.b;
}

namespace {

template <std::size_t N>
void Fill(Random& r, std::array<std::uint8_t, N>& a) {
  for (auto& v : a) v = r.Byte();
}

MessageWithArgs RandomMessage(Random& r) {
  MessageWithArgs m;
  m.id = static_cast<std::uint16_t>(r.Next());
  // A block with no texts must read back with an empty text, so texts come with the first.
  if (r.Below(3)) {
    m.text = r.Text(r.Below(40));
    const std::uint32_t args = r.Below(4);
    for (std::uint32_t i = 0; i < args; ++i) m.args.push_back(r.Text(r.Below(20)));
  }
  return m;
}

}  // namespace

HostInitInfo RandomInitInfo(Random& r, PeerInitShape* shape) {
  HostInitInfo info;
  *shape = PeerInitShape{};
  info.hostVersion = static_cast<std::uint16_t>(r.Next());
  info.interfaceVersion = static_cast<std::uint16_t>(r.Below(8));
  info.hostType = r.Byte();
  Fill(r, info.hostMark);
  info.maxPacket = static_cast<std::uint16_t>(r.Next());
  info.featureList = static_cast<std::uint32_t>(r.Next());
  Fill(r, info.hostBlock);
  Fill(r, info.loginMask);
  info.hostError = r.Byte();
  info.buildNumber = static_cast<std::uint32_t>(r.Next());
  const std::uint32_t depth = r.Below(4);  // 0 fixed, 1 + extended list, 2-3 + variable part
  if (depth == 0) {
    info.featureList &= ~(1u << 31);
    return info;
  }
  info.featureList |= 1u << 31;
  info.featureListEx = static_cast<std::uint32_t>(r.Next());
  if (depth == 1) {
    info.featureListEx &= ~(1u << 12);
    return info;
  }
  info.featureListEx |= (1u << 12) | (1u << 31);
  info.hostOsVersion = static_cast<std::uint32_t>(r.Next());
  info.hostOsVersionMask = static_cast<std::uint32_t>(r.Next());
  info.errorMessage = r.Text(r.Chance(8) ? r.Below(1001) : r.Below(30));
  info.featureListEx2 = static_cast<std::uint32_t>(r.Next());
  info.cacheBlocks = static_cast<std::uint16_t>(r.Next());
  info.featureListEx3 = static_cast<std::uint32_t>(r.Next());
  info.screenWidth = static_cast<std::uint16_t>(r.Next());
  info.screenHeight = static_cast<std::uint16_t>(r.Next());
  info.screenFlags = static_cast<std::uint16_t>(r.Next());
  Fill(r, info.modelId);
  Fill(r, info.computerName);
  shape->moreTail = r.Chance(3) ? r.Below(50) : 0;
  shape->groups = static_cast<int>(r.Below(7));
  shape->withHostId = r.Below(2) != 0;
  if (shape->groups >= 1) Fill(r, info.hostName);
  if (shape->groups >= 2) {
    info.hostTime = r.Next();
    info.message = RandomMessage(r);
    info.flags2fa = static_cast<std::uint16_t>(r.Next());
    info.codeLength2fa = static_cast<std::uint16_t>(r.Next());
  }
  if (shape->groups >= 3) {
    info.monitorCount = static_cast<std::uint16_t>(r.Next());
    info.monitorPrimary = static_cast<std::uint16_t>(r.Next());
  }
  if (shape->groups >= 4) info.nacDirectDomainName = r.Text(r.Below(30));
  if (shape->groups >= 5) info.nacDirectDomainUrl = r.Text(r.Below(60));
  if (shape->groups >= 6) {
    info.nacDirectDomainHostName = r.Text(r.Below(30));
    if (shape->withHostId) info.nacConnectionHostId = r.Next();
  }
  return info;
}

}  // namespace codec_test
