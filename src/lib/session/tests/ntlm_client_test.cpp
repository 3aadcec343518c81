// The NTLM client's pieces against published values and an independent MD4, and the reader
// of the Host's challenge against a writer of this file over generated and broken messages.

#include "lib/session/ntlm_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes SecurityBuffer(const Bytes& message, std::size_t at) {
  const std::size_t length = KxLoadLe16(message.data() + at), offset = KxLoadLe32(message.data() + at + 4);
  return Bytes(message.begin() + static_cast<long>(offset),
               message.begin() + static_cast<long>(offset + length));
}

struct Pair {
  std::uint16_t id;
  Bytes value;
};

Bytes Pairs(const std::vector<Pair>& pairs, bool end = true) {
  Bytes out;
  for (const Pair& pair : pairs) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    KxStoreLe16(out.data() + at, pair.id);
    KxStoreLe16(out.data() + at + 2, static_cast<std::uint16_t>(pair.value.size()));
    out.insert(out.end(), pair.value.begin(), pair.value.end());
  }
  if (end) out.insert(out.end(), 4, 0);
  return out;
}

Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// A Host's CHALLENGE. The payload goes in the order given (target info first when
// `infoFirst`), behind `gap` spare bytes, and the version field is there when `version`.
struct ChallengeFields {
  std::uint32_t flags = 0xE28A8235u;
  std::uint8_t serverChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes targetName = Utf16("SERVER");
  Bytes targetInfo;
  bool version = true;
  bool infoFirst = false;
  std::size_t gap = 0;
};

Bytes WriteChallenge(const ChallengeFields& fields) {
  const std::size_t header = fields.version ? 56 : 48;
  Bytes message(header + fields.gap, 0);
  std::memcpy(message.data(), "NTLMSSP", 8);
  KxStoreLe32(message.data() + 8, 2);
  KxStoreLe32(message.data() + 20, fields.flags);
  std::memcpy(message.data() + 24, fields.serverChallenge, 8);
  auto put = [&message](std::size_t at, const Bytes& value) {
    KxStoreLe16(message.data() + at, static_cast<std::uint16_t>(value.size()));
    KxStoreLe16(message.data() + at + 2, static_cast<std::uint16_t>(value.size()));
    KxStoreLe32(message.data() + at + 4, static_cast<std::uint32_t>(message.size()));
    message.insert(message.end(), value.begin(), value.end());
  };
  if (fields.infoFirst) {
    put(40, fields.targetInfo);
    put(12, fields.targetName);
  } else {
    put(12, fields.targetName);
    put(40, fields.targetInfo);
  }
  if (fields.version) message[55] = 15;
  return message;
}

// [MS-NLMP] 4.2.4: user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa..aa, time 0.
const Bytes kPublishedTargetInfo = Pairs({{2, Utf16("Domain")}, {1, Utf16("Server")}});
constexpr std::uint8_t kPublishedServerChallenge[8] = {0x01, 0x23, 0x45, 0x67,
                                                       0x89, 0xab, 0xcd, 0xef};

TEST(NtlmMd4, GivesTheDigestsOfRfc1320) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : cases) {
    std::uint8_t digest[16];
    NtlmMd4(c.text, std::strlen(c.text), digest);
    EXPECT_EQ(Hex(digest, 16), c.digest) << '"' << c.text << '"';
  }
}

// Every length around the block and padding boundaries, against OpenSSL's MD4 (which only
// its legacy provider offers).
TEST(NtlmMd4, AgreesWithOpenSslOverGeneratedInput) {
  // A library context of its own, so that the process's default one stays as it was.
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  ASSERT_NE(context, nullptr);
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
  EVP_MD* md4 = EVP_MD_fetch(context, "MD4", nullptr);
  if (md4 == nullptr) {
    if (legacy) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(context);
    GTEST_SKIP() << "OpenSSL offers no MD4 here";
  }
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    Bytes data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::uint8_t ours[16], theirs[16];
    unsigned int size = 0;
    NtlmMd4(data.data(), data.size(), ours);
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs, &size, md4, nullptr), 1);
    ASSERT_EQ(Hex(ours, 16), Hex(theirs, 16)) << "length " << length;
  }
  EVP_MD_free(md4);
  OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(context);
}

TEST(NtlmV2, GivesThePublishedKeyProofAndSessionKey) {
  NtlmCredentials credentials;
  ASSERT_TRUE(NtlmSetCredentials(credentials, u"User", u"Domain", u"Password"));
  EXPECT_EQ(Hex(credentials.ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");
  std::uint8_t key[16];
  ASSERT_TRUE(NtlmNtowfV2(credentials.ntHash, u"User", u"Domain", key));
  EXPECT_EQ(Hex(key, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
  // The user name is taken without case, the domain as written.
  std::uint8_t other[16];
  ASSERT_TRUE(NtlmNtowfV2(credentials.ntHash, u"uSER", u"Domain", other));
  EXPECT_EQ(Hex(other, 16), Hex(key, 16));
  ASSERT_TRUE(NtlmNtowfV2(credentials.ntHash, u"User", u"DOMAIN", other));
  EXPECT_NE(Hex(other, 16), Hex(key, 16));

  Bytes temp = FromHex(
      "0101000000000000"
      "0000000000000000"
      "aaaaaaaaaaaaaaaa"
      "00000000");
  temp.insert(temp.end(), kPublishedTargetInfo.begin(), kPublishedTargetInfo.end());
  temp.insert(temp.end(), 4, 0);
  std::uint8_t proof[16], sessionBaseKey[16];
  ASSERT_TRUE(
      NtlmV2Proof(key, kPublishedServerChallenge, temp.data(), temp.size(), proof, sessionBaseKey));
  EXPECT_EQ(Hex(proof, 16), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(sessionBaseKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(NtlmV2, RefusesTextsLongerThanTheLimit) {
  NtlmCredentials credentials;
  const std::u16string longest(kNtlmMaxTextUnits, u'x'), tooLong(kNtlmMaxTextUnits + 1, u'x');
  EXPECT_TRUE(NtlmSetCredentials(credentials, longest, longest, longest));
  EXPECT_FALSE(NtlmSetCredentials(credentials, tooLong, u"d", u"p"));
  EXPECT_FALSE(NtlmSetCredentials(credentials, u"u", tooLong, u"p"));
  EXPECT_FALSE(NtlmSetCredentials(credentials, u"u", u"d", tooLong));
}

TEST(NtlmNegotiate, AsksForUnicodeNtlmAndSealingWithEmptyNames) {
  const Bytes message = NtlmWriteNegotiate();
  ASSERT_EQ(message.size(), kNtlmNegotiateSize);
  EXPECT_EQ(std::memcmp(message.data(), "NTLMSSP", 8), 0);
  EXPECT_EQ(KxLoadLe32(message.data() + 8), 1u);
  EXPECT_EQ(KxLoadLe32(message.data() + 12), kNtlmClientFlags);
  EXPECT_NE(KxLoadLe32(message.data() + 12) & kNtlmFlagSeal, 0u);
  EXPECT_EQ(KxLoadLe16(message.data() + 16), 0);  // domain
  EXPECT_EQ(KxLoadLe16(message.data() + 24), 0);  // workstation
}

Bytes Authenticate(const NtlmCredentials& credentials, const Bytes& challengeMessage,
                   const NtlmChallenge& challenge, const Bytes& negotiate) {
  NtlmAuthenticateInput in;
  in.credentials = &credentials;
  in.negotiate = negotiate.data();
  in.negotiateLength = negotiate.size();
  in.challengeMessage = challengeMessage.data();
  in.challengeLength = challengeMessage.size();
  in.challenge = &challenge;
  std::memset(in.clientChallenge, 0xaa, 8);
  in.now = 0;
  Bytes message;
  EXPECT_TRUE(NtlmWriteAuthenticate(in, message));
  return message;
}

std::string Md5Hmac(const std::uint8_t key[16], const Bytes& data) {
  std::uint8_t out[16];
  unsigned int size = 0;
  HMAC(EVP_md5(), key, 16, data.data(), data.size(), out, &size);
  return Hex(out, 16);
}

// The answer's fields, checked here by reading them back rather than by the acceptor,
// which would only say yes or no.
TEST(NtlmAuthenticate, CarriesTheNamesResponsesAndIntegrityCode) {
  NtlmCredentials credentials;
  ASSERT_TRUE(NtlmSetCredentials(credentials, u"User", u"Domain", u"Password"));
  ChallengeFields fields;
  std::memcpy(fields.serverChallenge, kPublishedServerChallenge, 8);
  fields.targetInfo = kPublishedTargetInfo;
  const Bytes challengeMessage = WriteChallenge(fields);
  NtlmChallenge challenge;
  ASSERT_EQ(NtlmReadChallenge(challengeMessage.data(), challengeMessage.size(), challenge),
            NtlmReadStatus::kOk);
  const Bytes negotiate = NtlmWriteNegotiate();
  Bytes message = Authenticate(credentials, challengeMessage, challenge, negotiate);
  ASSERT_GE(message.size(), kNtlmAuthenticateHeaderSize);
  EXPECT_EQ(KxLoadLe32(message.data() + 8), 3u);
  EXPECT_EQ(SecurityBuffer(message, 28), Utf16("Domain"));
  EXPECT_EQ(SecurityBuffer(message, 36), Utf16("User"));
  EXPECT_TRUE(SecurityBuffer(message, 44).empty());
  EXPECT_TRUE(SecurityBuffer(message, 52).empty());
  EXPECT_EQ(KxLoadLe32(message.data() + 60), fields.flags & (kNtlmClientFlags | kNtlmFlagTargetInfo));
  // Without the Host's time stamp the LMv2 response is the published one.
  EXPECT_EQ(Hex(SecurityBuffer(message, 12).data(), 24),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

  // The NTLMv2 response: the proof over the blob, the blob holding the Host's pairs, the
  // flags pair announcing the integrity code and the end pair.
  const Bytes nt = SecurityBuffer(message, 20);
  ASSERT_GT(nt.size(), 16u + 28u + kPublishedTargetInfo.size());
  const Bytes blob(nt.begin() + 16, nt.end());
  Bytes expectedInfo = Pairs({{2, Utf16("Domain")}, {1, Utf16("Server")}, {6, {2, 0, 0, 0}}});
  EXPECT_EQ(Bytes(blob.begin() + 28, blob.end() - 4), expectedInfo);
  std::uint8_t key[16], proof[16], sessionBaseKey[16];
  ASSERT_TRUE(NtlmNtowfV2(credentials.ntHash, u"User", u"Domain", key));
  ASSERT_TRUE(
      NtlmV2Proof(key, kPublishedServerChallenge, blob.data(), blob.size(), proof, sessionBaseKey));
  EXPECT_EQ(Hex(nt.data(), 16), Hex(proof, 16));

  // The integrity code: over the three messages with its own place zeroed.
  const std::string mic = Hex(message.data() + kNtlmMicOffset, 16);
  std::fill(message.begin() + kNtlmMicOffset, message.begin() + kNtlmMicOffset + 16, 0);
  Bytes all = negotiate;
  all.insert(all.end(), challengeMessage.begin(), challengeMessage.end());
  all.insert(all.end(), message.begin(), message.end());
  EXPECT_EQ(mic, Md5Hmac(sessionBaseKey, all));
}

TEST(NtlmAuthenticate, UsesTheHostsTimeStampAndLeavesTheLmResponseEmpty) {
  NtlmCredentials credentials;
  ASSERT_TRUE(NtlmSetCredentials(credentials, u"u", u"d", u"p"));
  ChallengeFields fields;
  fields.targetInfo = Pairs({{7, {1, 2, 3, 4, 5, 6, 7, 8}}, {6, {1, 0, 0, 0}}});
  const Bytes challengeMessage = WriteChallenge(fields);
  NtlmChallenge challenge;
  ASSERT_EQ(NtlmReadChallenge(challengeMessage.data(), challengeMessage.size(), challenge),
            NtlmReadStatus::kOk);
  ASSERT_TRUE(challenge.hasTimestamp);
  EXPECT_EQ(challenge.timestamp, 0x0807060504030201ull);
  const Bytes message =
      Authenticate(credentials, challengeMessage, challenge, NtlmWriteNegotiate());
  EXPECT_EQ(SecurityBuffer(message, 12), Bytes(24, 0));
  const Bytes nt = SecurityBuffer(message, 20);
  EXPECT_EQ(Bytes(nt.begin() + 24, nt.begin() + 32), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  // The Host's flags pair is kept, with the integrity-code bit added, and not doubled.
  const Bytes info(nt.begin() + 16 + 28, nt.end() - 4);
  EXPECT_EQ(info, Pairs({{7, {1, 2, 3, 4, 5, 6, 7, 8}}, {6, {3, 0, 0, 0}}}));
}

// Generated challenges read back as written.
TEST(NtlmChallengeReader, ReadsBackGeneratedChallenges) {
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    ChallengeFields fields;
    fields.flags = static_cast<std::uint32_t>(random()) | kNtlmFlagUnicode;
    for (auto& b : fields.serverChallenge) b = static_cast<std::uint8_t>(random());
    fields.targetName.resize(random() % 40);
    for (auto& b : fields.targetName) b = static_cast<std::uint8_t>(random());
    std::vector<Pair> pairs;
    bool stamp = false;
    std::uint64_t stampValue = 0;
    for (int n = static_cast<int>(random() % 6); n > 0; --n) {
      Pair pair;
      switch (random() % 4) {
        case 0:
          pair.id = 7;
          pair.value.resize(8);
          for (auto& b : pair.value) b = static_cast<std::uint8_t>(random());
          stamp = true;
          stampValue = 0;
          for (int i = 7; i >= 0; --i) stampValue = stampValue << 8 | pair.value[i];
          break;
        case 1:
          pair.id = 6;
          pair.value = {static_cast<std::uint8_t>(random()), 0, 0, 0};
          break;
        default:
          pair.id = static_cast<std::uint16_t>(1 + random() % 5);  // names, DNS names
          pair.value.resize(random() % 30);
          for (auto& b : pair.value) b = static_cast<std::uint8_t>(random());
          break;
      }
      pairs.push_back(pair);
    }
    const bool withInfo = random() % 5 != 0;
    if (withInfo) fields.targetInfo = Pairs(pairs);
    fields.version = random() % 2;
    fields.infoFirst = random() % 2;
    fields.gap = random() % 9;
    const Bytes message = WriteChallenge(fields);
    NtlmChallenge read;
    ASSERT_EQ(NtlmReadChallenge(message.data(), message.size(), read), NtlmReadStatus::kOk)
        << "round " << round;
    EXPECT_EQ(read.flags, fields.flags);
    EXPECT_EQ(Hex(read.serverChallenge, 8), Hex(fields.serverChallenge, 8));
    EXPECT_EQ(read.targetName, fields.targetName);
    EXPECT_EQ(read.targetInfo, fields.targetInfo);
    EXPECT_EQ(read.hasTimestamp, withInfo && stamp);
    if (withInfo && stamp) {
      EXPECT_EQ(read.timestamp, stampValue);
    }
  }
}

TEST(NtlmChallengeReader, RefusesBrokenChallengesWhole) {
  ChallengeFields good;
  good.targetInfo = Pairs({{2, Utf16("D")}, {7, Bytes(8, 1)}});
  const Bytes valid = WriteChallenge(good);
  auto edited = [&valid](auto edit) {
    Bytes copy = valid;
    edit(copy);
    return copy;
  };
  auto with = [](auto change) {
    ChallengeFields fields;
    fields.targetInfo = Pairs({{2, Utf16("D")}});
    change(fields);
    return WriteChallenge(fields);
  };
  const struct {
    const char* what;
    Bytes message;
    NtlmReadStatus status;
  } cases[] = {
      {"empty", {}, NtlmReadStatus::kTruncated},
      {"fixed part cut", Bytes(valid.begin(), valid.begin() + 47), NtlmReadStatus::kTruncated},
      {"signature", edited([](Bytes& m) { m[3] = 'X'; }), NtlmReadStatus::kBadSignature},
      {"signature's zero", edited([](Bytes& m) { m[7] = 1; }), NtlmReadStatus::kBadSignature},
      {"negotiate type", edited([](Bytes& m) { m[8] = 1; }), NtlmReadStatus::kBadType},
      {"authenticate type", edited([](Bytes& m) { m[8] = 3; }), NtlmReadStatus::kBadType},
      {"payload cut", Bytes(valid.begin(), valid.end() - 1), NtlmReadStatus::kBadField},
      {"name past the end", edited([](Bytes& m) { KxStoreLe32(m.data() + 16, 0xFFFFFFF0u); }),
       NtlmReadStatus::kBadField},
      {"name too long", edited([](Bytes& m) { KxStoreLe16(m.data() + 12, 0xFFFF); }), NtlmReadStatus::kBadField},
      {"info past the end",
       edited([](Bytes& m) { KxStoreLe32(m.data() + 44, static_cast<std::uint32_t>(m.size())); }),
       NtlmReadStatus::kBadField},
      {"info offset wraps", edited([](Bytes& m) { KxStoreLe32(m.data() + 44, 0xFFFFFFFFu); }),
       NtlmReadStatus::kBadField},
      {"pairs without end", with([](ChallengeFields& s) {
         s.targetInfo = Pairs({{2, Utf16("D")}}, false);
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"pair overruns", with([](ChallengeFields& s) {
         s.targetInfo = Pairs({{2, Utf16("D")}});
         KxStoreLe16(s.targetInfo.data() + 2, 200);
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"pair header cut", with([](ChallengeFields& s) {
         s.targetInfo = {2, 0, 0};
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"end pair with a value", with([](ChallengeFields& s) {
         s.targetInfo = Pairs({{0, {1}}}, false);
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"bytes after the end", with([](ChallengeFields& s) { s.targetInfo.push_back(0); }),
       NtlmReadStatus::kBadTargetInfo},
      {"short time stamp", with([](ChallengeFields& s) {
         s.targetInfo = Pairs({{7, Bytes(7, 1)}});
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"long flags", with([](ChallengeFields& s) {
         s.targetInfo = Pairs({{6, Bytes(5, 0)}});
       }),
       NtlmReadStatus::kBadTargetInfo},
      {"no Unicode", with([](ChallengeFields& s) { s.flags &= ~kNtlmFlagUnicode; }),
       NtlmReadStatus::kNoUnicode},
  };
  for (const auto& c : cases) {
    NtlmChallenge read;
    read.flags = 99;
    read.targetName = {1};
    EXPECT_EQ(NtlmReadChallenge(c.message.data(), c.message.size(), read), c.status) << c.what;
    EXPECT_EQ(read.flags, 0u) << c.what;
    EXPECT_TRUE(read.targetName.empty() && read.targetInfo.empty()) << c.what;
  }
  NtlmChallenge read;
  EXPECT_EQ(NtlmReadChallenge(valid.data(), valid.size(), read), NtlmReadStatus::kOk);
  // Every cut of a valid challenge is refused.
  for (std::size_t length = 0; length < valid.size(); ++length) {
    EXPECT_NE(NtlmReadChallenge(valid.data(), length, read), NtlmReadStatus::kOk) << length;
  }
}

TEST(NtlmChallengeReader, TakesEmptyFieldsWhateverTheirOffset) {
  ChallengeFields fields;
  fields.targetName.clear();
  Bytes message = WriteChallenge(fields);
  KxStoreLe32(message.data() + 16, 0xFFFFFFFFu);
  KxStoreLe32(message.data() + 44, 0xFFFFFFFFu);
  NtlmChallenge read;
  ASSERT_EQ(NtlmReadChallenge(message.data(), message.size(), read), NtlmReadStatus::kOk);
  EXPECT_TRUE(read.targetName.empty());
  EXPECT_TRUE(read.targetInfo.empty());
  EXPECT_FALSE(read.hasTimestamp);
}

}  // namespace
