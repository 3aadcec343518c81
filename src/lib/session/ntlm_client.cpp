#include "lib/session/ntlm_client.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "platform/sys/codepage.h"

namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint8_t kNtlmRevision = 15;

// MD4's compression of one 64-byte block.
void Md4Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = KxLoadLe32(block + 4 * i);
  static constexpr std::uint8_t kOrder[3][16] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
      {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
      {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}};
  static constexpr std::uint8_t kShift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
  static constexpr std::uint32_t kAdd[3] = {0, 0x5A827999u, 0x6ED9EBA1u};
  std::uint32_t v[4] = {state[0], state[1], state[2], state[3]};
  for (int round = 0; round < 3; ++round) {
    for (int j = 0; j < 16; ++j) {
      // The register written goes a, d, c, b, a, ...; the other three follow it in turn.
      const int r = (4 - j % 4) % 4;
      const std::uint32_t b = v[(r + 1) % 4], c = v[(r + 2) % 4], d = v[(r + 3) % 4];
      std::uint32_t f;
      if (round == 0) {
        f = (b & c) | (~b & d);
      } else if (round == 1) {
        f = (b & c) | (b & d) | (c & d);
      } else {
        f = b ^ c ^ d;
      }
      const std::uint32_t t = v[r] + f + x[kOrder[round][j]] + kAdd[round];
      const unsigned s = kShift[round][j % 4];
      v[r] = (t << s) | (t >> (32 - s));
    }
  }
  for (int i = 0; i < 4; ++i) state[i] += v[i];
  OPENSSL_cleanse(x, sizeof x);
}

bool HmacMd5(const std::uint8_t key[16], const std::uint8_t* data, std::size_t length,
             std::uint8_t out[16]) {
  unsigned int written = 0;
  return HMAC(EVP_md5(), key, 16, data, length, out, &written) != nullptr && written == 16;
}

void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t unit : text) AppendLe16(out, static_cast<std::uint16_t>(unit));
}

// The length and offset of one of a message's variable fields, checked against the message.
bool ReadField(const std::uint8_t* data, std::size_t length, std::size_t at,
               std::vector<std::uint8_t>& value) {
  const std::size_t fieldLength = KxLoadLe16(data + at);
  const std::size_t offset = KxLoadLe32(data + at + 4);
  if (fieldLength == 0) return true;
  if (offset > length || fieldLength > length - offset) return false;
  value.assign(data + offset, data + offset + fieldLength);
  return true;
}

// Checks the attribute pairs and finds the time stamp. The end pair must close them.
bool ReadTargetInfo(NtlmChallenge& challenge) {
  const std::vector<std::uint8_t>& info = challenge.targetInfo;
  std::size_t pos = 0;
  while (true) {
    if (info.size() - pos < 4) return false;
    const std::uint16_t id = KxLoadLe16(info.data() + pos);
    const std::size_t size = KxLoadLe16(info.data() + pos + 2);
    pos += 4;
    if (info.size() - pos < size) return false;
    if (id == kNtlmAvEol) return size == 0 && pos == info.size();
    if (id == kNtlmAvTimestamp) {
      if (size != 8) return false;
      challenge.hasTimestamp = true;
      challenge.timestamp = KxLoadLe64(info.data() + pos);
    } else if (id == kNtlmAvFlags && size != 4) {
      return false;
    }
    pos += size;
  }
}

struct Wiped16 {
  std::uint8_t bytes[16] = {};
  ~Wiped16() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

void NtlmMd4(const void* data, std::size_t length, std::uint8_t digest[16]) {
  std::uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t left = length;
  for (; left >= 64; left -= 64, bytes += 64) Md4Block(state, bytes);
  std::uint8_t tail[128] = {};
  if (left > 0) std::memcpy(tail, bytes, left);
  tail[left] = 0x80;
  const std::size_t tailLength = left < 56 ? 64 : 128;
  KxStoreLe64(tail + tailLength - 8, static_cast<std::uint64_t>(length) * 8);
  Md4Block(state, tail);
  if (tailLength == 128) Md4Block(state, tail + 64);
  for (int i = 0; i < 4; ++i) KxStoreLe32(digest + 4 * i, state[i]);
  OPENSSL_cleanse(tail, sizeof tail);
  OPENSSL_cleanse(state, sizeof state);
}

NtlmCredentials::~NtlmCredentials() { OPENSSL_cleanse(ntHash, sizeof ntHash); }

bool NtlmSetCredentials(NtlmCredentials& credentials, std::u16string_view user,
                        std::u16string_view domain, std::u16string_view password) {
  if (user.size() > kNtlmMaxTextUnits || domain.size() > kNtlmMaxTextUnits ||
      password.size() > kNtlmMaxTextUnits) {
    return false;
  }
  std::vector<std::uint8_t> wide;
  wide.reserve(password.size() * 2);
  AppendUtf16Le(wide, password);
  NtlmMd4(wide.data(), wide.size(), credentials.ntHash);
  OPENSSL_cleanse(wide.data(), wide.size());
  credentials.user.assign(user);
  credentials.domain.assign(domain);
  return true;
}

bool NtlmNtowfV2(const std::uint8_t ntHash[16], std::u16string_view user,
                 std::u16string_view domain, std::uint8_t key[16]) {
  std::vector<std::uint8_t> text;
  text.reserve((user.size() + domain.size()) * 2);
  for (char16_t unit : user) AppendLe16(text, static_cast<std::uint16_t>(pgr::sys::WinUpper(unit)));
  AppendUtf16Le(text, domain);
  return HmacMd5(ntHash, text.data(), text.size(), key);
}

bool NtlmV2Proof(const std::uint8_t key[16], const std::uint8_t serverChallenge[8],
                 const std::uint8_t* temp, std::size_t tempLength, std::uint8_t proof[16],
                 std::uint8_t sessionBaseKey[16]) {
  std::vector<std::uint8_t> data(serverChallenge, serverChallenge + 8);
  data.insert(data.end(), temp, temp + tempLength);
  return HmacMd5(key, data.data(), data.size(), proof) && HmacMd5(key, proof, 16, sessionBaseKey);
}

std::vector<std::uint8_t> NtlmWriteNegotiate() {
  std::vector<std::uint8_t> message(kNtlmNegotiateSize, 0);
  std::memcpy(message.data(), kSignature, 8);
  KxStoreLe32(message.data() + 8, 1);
  KxStoreLe32(message.data() + 12, kNtlmClientFlags);
  // The domain and workstation fields stay empty, their offsets at the message's end.
  KxStoreLe32(message.data() + 20, kNtlmNegotiateSize);
  KxStoreLe32(message.data() + 28, kNtlmNegotiateSize);
  message[39] = kNtlmRevision;
  return message;
}

const char* NtlmReadStatusText(NtlmReadStatus status) {
  switch (status) {
    case NtlmReadStatus::kOk: return "ok";
    case NtlmReadStatus::kTruncated: return "truncated";
    case NtlmReadStatus::kBadSignature: return "no NTLM signature";
    case NtlmReadStatus::kBadType: return "not a challenge";
    case NtlmReadStatus::kBadField: return "field outside the message";
    case NtlmReadStatus::kBadTargetInfo: return "bad target information";
    case NtlmReadStatus::kNoUnicode: return "Unicode not taken";
  }
  return "?";
}

NtlmReadStatus NtlmReadChallenge(const std::uint8_t* data, std::size_t length,
                                 NtlmChallenge& challenge) {
  challenge = NtlmChallenge{};
  if (data == nullptr || length < kNtlmChallengeMinSize) return NtlmReadStatus::kTruncated;
  if (std::memcmp(data, kSignature, 8) != 0) return NtlmReadStatus::kBadSignature;
  if (KxLoadLe32(data + 8) != 2) return NtlmReadStatus::kBadType;
  NtlmChallenge read;
  read.flags = KxLoadLe32(data + 20);
  std::memcpy(read.serverChallenge, data + 24, 8);
  if (!ReadField(data, length, 12, read.targetName) ||
      !ReadField(data, length, 40, read.targetInfo)) {
    return NtlmReadStatus::kBadField;
  }
  if (!read.targetInfo.empty() && !ReadTargetInfo(read)) return NtlmReadStatus::kBadTargetInfo;
  if ((read.flags & kNtlmFlagUnicode) == 0) return NtlmReadStatus::kNoUnicode;
  challenge = std::move(read);
  return NtlmReadStatus::kOk;
}

bool NtlmWriteAuthenticate(const NtlmAuthenticateInput& input, std::vector<std::uint8_t>& message) {
  message.clear();
  const NtlmCredentials& credentials = *input.credentials;
  const NtlmChallenge& challenge = *input.challenge;

  // The Host's attribute pairs, with the flags pair saying that an integrity code follows.
  std::vector<std::uint8_t> info;
  std::uint32_t avFlags = kNtlmAvFlagMicPresent;
  for (std::size_t pos = 0; pos + 4 <= challenge.targetInfo.size();) {
    const std::uint16_t id = KxLoadLe16(challenge.targetInfo.data() + pos);
    const std::size_t size = KxLoadLe16(challenge.targetInfo.data() + pos + 2);
    if (id == kNtlmAvEol || challenge.targetInfo.size() - pos - 4 < size) break;
    if (id == kNtlmAvFlags && size == 4) {
      avFlags |= KxLoadLe32(challenge.targetInfo.data() + pos + 4);
    } else {
      info.insert(info.end(), challenge.targetInfo.begin() + static_cast<std::ptrdiff_t>(pos),
                  challenge.targetInfo.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size));
    }
    pos += 4 + size;
  }
  AppendLe16(info, kNtlmAvFlags);
  AppendLe16(info, 4);
  for (int i = 0; i < 4; ++i) info.push_back(static_cast<std::uint8_t>(avFlags >> (8 * i)));
  AppendLe16(info, kNtlmAvEol);
  AppendLe16(info, 0);

  // temp: response versions, six zeros, time, client challenge, four zeros, pairs, four zeros.
  std::vector<std::uint8_t> temp = {1, 1, 0, 0, 0, 0, 0, 0};
  const std::uint64_t time = challenge.hasTimestamp ? challenge.timestamp : input.now;
  for (int i = 0; i < 8; ++i) temp.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
  temp.insert(temp.end(), input.clientChallenge, input.clientChallenge + 8);
  temp.insert(temp.end(), 4, 0);
  temp.insert(temp.end(), info.begin(), info.end());
  temp.insert(temp.end(), 4, 0);

  Wiped16 key, proof, sessionKey, lmProof;
  if (!NtlmNtowfV2(credentials.ntHash, credentials.user, credentials.domain, key.bytes) ||
      !NtlmV2Proof(key.bytes, challenge.serverChallenge, temp.data(), temp.size(), proof.bytes,
                   sessionKey.bytes)) {
    return false;
  }
  std::vector<std::uint8_t> nt(proof.bytes, proof.bytes + 16);
  nt.insert(nt.end(), temp.begin(), temp.end());
  // With the Host's time stamp the LMv2 response is left out (zeros), as the integrity
  // code then stands for it.
  std::vector<std::uint8_t> lm(24, 0);
  if (!challenge.hasTimestamp) {
    std::uint8_t both[16];
    std::memcpy(both, challenge.serverChallenge, 8);
    std::memcpy(both + 8, input.clientChallenge, 8);
    if (!HmacMd5(key.bytes, both, 16, lmProof.bytes)) return false;
    std::memcpy(lm.data(), lmProof.bytes, 16);
    std::memcpy(lm.data() + 16, input.clientChallenge, 8);
  }

  std::vector<std::uint8_t> domain, user;
  AppendUtf16Le(domain, credentials.domain);
  AppendUtf16Le(user, credentials.user);
  if (nt.size() > 0xFFFF || domain.size() > 0xFFFF || user.size() > 0xFFFF) return false;

  message.assign(kNtlmAuthenticateHeaderSize, 0);
  std::memcpy(message.data(), kSignature, 8);
  KxStoreLe32(message.data() + 8, 3);
  auto field = [&message](std::size_t at, const std::vector<std::uint8_t>& value) {
    KxStoreLe16(message.data() + at, static_cast<std::uint16_t>(value.size()));
    KxStoreLe16(message.data() + at + 2, static_cast<std::uint16_t>(value.size()));
    KxStoreLe32(message.data() + at + 4, static_cast<std::uint32_t>(message.size()));
    message.insert(message.end(), value.begin(), value.end());
  };
  const std::vector<std::uint8_t> none;
  field(28, domain);
  field(36, user);
  field(44, none);  // workstation
  field(12, lm);
  field(20, nt);
  field(52, none);  // no exchanged session key
  KxStoreLe32(message.data() + 60, challenge.flags & (kNtlmClientFlags | kNtlmFlagTargetInfo));
  message[71] = kNtlmRevision;  // the version field: only the NTLM revision

  // The integrity code covers the three messages with its own place zeroed.
  std::vector<std::uint8_t> all(input.negotiate, input.negotiate + input.negotiateLength);
  all.insert(all.end(), input.challengeMessage, input.challengeMessage + input.challengeLength);
  all.insert(all.end(), message.begin(), message.end());
  if (!HmacMd5(sessionKey.bytes, all.data(), all.size(), message.data() + kNtlmMicOffset)) {
    message.clear();
    return false;
  }
  return true;
}

std::uint64_t NtlmTimeNow() {
  using namespace std::chrono;
  const auto since1970 =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(since1970) * 10 + 116444736000000000ull;
}
