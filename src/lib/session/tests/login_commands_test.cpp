// The login commands: exact bytes for known credentials, refusal of a wrong mask and of a
// buffer one byte short (at every shorter capacity, with nothing written past it), the
// wipe of secrets, and a round trip through the Host's own reader over generated
// credentials.

#include "lib/session/login_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "lib/session/tests/support/codec_test_support.h"
#include "session_test_util.h"

namespace {

using codec_test::Bytes;
using codec_test::Random;
using codec_test::RecordingLog;
using pgr::session_test::Cat;
using pgr::session_test::Upper;

const Bytes kMask = codec_test::Mask34(1);

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Str0(const std::string& s) { return Cat({Str(s), Bytes{0}}); }
Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes Le32(std::uint32_t v) { return Cat({Le16(static_cast<std::uint16_t>(v)), Le16(static_cast<std::uint16_t>(v >> 16))}); }
Bytes Masked(Bytes plain) {
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= kMask[i % 34];
  return plain;
}
Bytes Padded(const std::string& s, std::size_t size, std::uint8_t pad) {
  Bytes b = Str(s);
  b.resize(size, pad);
  return b;
}

using Writer = std::function<CmdWriteResult(std::uint8_t* dest, std::uint16_t capacity, CodecLog* log)>;

struct WriterCase {
  const char* name;
  Writer write;
  Bytes expected;
  // What the writer logs in a buffer one byte short.
  std::string shortMessage;
};

// A token writer that puts a fixed token, or fails.
ByteWriteResult PutToken(void* context, std::uint8_t* dest, std::uint16_t room, CodecLog& log) {
  const auto* token = static_cast<const Bytes*>(context);
  if (token->size() > room) {
    log.Log("token writer: no room");
    return {};
  }
  std::copy(token->begin(), token->end(), dest);
  return {static_cast<std::uint16_t>(token->size()), true};
}

std::vector<WriterCase> WriterCases() {
  static const Bytes token = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  static const Bytes proof(64, 0x77);
  std::vector<WriterCase> cases;
  cases.push_back({"LoginCmd long, lower-case ID upper-cased and zero-filled",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginCmd cmd;
                     cmd.SetName("abc");
                     cmd.SetPassword("Secret");
                     return WriteLoginCmd(d, c, cmd, kMask.data(), kMask.size(), true, l);
                   },
                   Cat({{0x12}, Masked(Padded("ABC", 33, 0)), Masked(Str0("Secret"))}),
                   "LoginCmd: buffer is too small: 40, expected: 41"});
  cases.push_back({"LoginCmd short form cuts a 20-character password at 16",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginCmd cmd;
                     cmd.SetName("Op.1-z");
                     cmd.SetPassword("abcdefghijklmnopqrst");
                     return WriteLoginCmd(d, c, cmd, kMask.data(), kMask.size(), false, l);
                   },
                   Cat({{0x12}, Masked(Padded("OP.1-Z", 33, 0)), Masked(Str("abcdefghijklmnop"))}),
                   "LoginCmd: buffer is too small: 49, expected: 50"});
  cases.push_back({"LoginCmd short form pads with spaces, then the two-factor code",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginCmd cmd;
                     cmd.SetName("X");
                     cmd.SetPassword("pwd");
                     cmd.SetCode2fa("123456");
                     return WriteLoginCmd(d, c, cmd, kMask.data(), kMask.size(), false, l);
                   },
                   Cat({{0x12}, Masked(Padded("X", 33, 0)), Masked(Padded("pwd", 16, ' ')), {'^'}, Le16(16),
                        Masked(Padded("123456", 16, 0))}),
                   "LoginCmd: buffer is too small: 68, expected: 69"});
  cases.push_back({"LoginCmd long form of an empty password is its masked zero",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginCmd cmd;
                     return WriteLoginCmd(d, c, cmd, kMask.data(), kMask.size(), true, l);
                   },
                   Cat({{0x12}, Masked(Bytes(33, 0)), {static_cast<std::uint8_t>(kMask[0])}}),
                   "LoginCmd: buffer is too small: 34, expected: 35"});
  cases.push_back({"CheckPwCmd long form keeps the case, with the code",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     CheckPwCmd cmd;
                     cmd.SetPassword("MixedCase");
                     cmd.SetCode2fa("99");
                     return WriteCheckPwCmd(d, c, cmd, kMask.data(), kMask.size(), true, l);
                   },
                   Cat({{0x07}, Masked(Str0("MixedCase")), {'^'}, Le16(16), Masked(Padded("99", 16, 0))}),
                   "CheckPwCmd: buffer is too small: 29, expected: 30"});
  cases.push_back({"CheckPwCmd short form",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     CheckPwCmd cmd;
                     cmd.SetPassword("0123456789abcdefXYZ");
                     return WriteCheckPwCmd(d, c, cmd, kMask.data(), kMask.size(), false, l);
                   },
                   Cat({{0x07}, Masked(Str("0123456789abcdef"))}),
                   "CheckPwCmd: buffer is too small: 16, expected: 17"});
  cases.push_back({"LoginNtCmd is not masked",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtCmd cmd;
                     cmd.SetUser("bob");
                     cmd.SetDomain("CORP");
                     return WriteLoginNtCmd(d, c, cmd, l);
                   },
                   Cat({{0x41}, Bytes(6, 0), Le16(4), Le16(0xFFFF), Le16(9), Str0("bob"), Str0("CORP")}),
                   "At pos 21 there is less bytes left 0 then requested 1"});
  cases.push_back({"LoginNtNextCmd password form with the code",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtNextCmd cmd;
                     cmd.context = 7;
                     cmd.SetPassword("hunter2");
                     cmd.SetCode2fa("4242");
                     return WriteLoginNtNextCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x42}, Le32(7), Le32(1u << 28), Le16(7), Masked(Str("hunter2")),
                        Masked(Padded("4242", 16, 0))}),
                   "LoginNtNextCmd: buffer 15 is to small for password, required: 16"});
  cases.push_back({"LoginNtNextCmd password form",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtNextCmd cmd;
                     cmd.SetPassword("pw");
                     return WriteLoginNtNextCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x42}, Le32(0), Le32(0), Le16(2), Masked(Str("pw"))}),
                   "LoginNtNextCmd: buffer 1 is to small for password, required: 2"});
  cases.push_back({"LoginNtNextCmd token copied from its range",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtNextCmd cmd;
                     cmd.context = 1;
                     cmd.SetPassword("not sent");
                     cmd.SetToken(token.data(), static_cast<std::uint16_t>(token.size()));
                     return WriteLoginNtNextCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x42}, Le32(1), Le32(0), Le16(5), token}),
                   "BinaryWriterCopy: no room to write 5 bytes into 4 buffer"});
  cases.push_back({"LoginNtNextCmd token from its writer, then the code",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtNextCmd cmd;
                     cmd.context = 2;
                     cmd.SetCode2fa("77");
                     cmd.SetTokenWriter(PutToken, const_cast<Bytes*>(&token));
                     return WriteLoginNtNextCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x42}, Le32(2), Le32(1u << 28), Le16(5), token, Masked(Padded("77", 16, 0))}),
                   "LoginNtNextCmd: buffer 15 is to small for password, required: 16"});
  cases.push_back({"LoginNtNextCmd with an empty final token",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtNextCmd cmd;
                     cmd.context = 2;
                     cmd.SetToken(nullptr, 0);
                     return WriteLoginNtNextCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x42}, Le32(2), Le32(0), Le16(0)}),
                   "LoginNtNextCmd: buffer is too small: 10 bytes, expected minimum is: 11"});
  cases.push_back({"LoginNtOneStepCmd masks one stretch",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtOneStepCmd cmd;
                     cmd.SetUser("u");
                     cmd.SetDomain("dom");
                     cmd.SetPassword("p@ss");
                     return WriteLoginNtOneStepCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x43}, Le32(1), Le16(0), Le16(2), Le16(6), Le16(11),
                        Masked(Cat({Str0("u"), Str0("dom"), Str0("p@ss")}))}),
                   "LoginNtOneStepCmd: buffer is too small: 23, expected: 24"});
  cases.push_back({"LoginNtOneStepCmd with the code",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNtOneStepCmd cmd;
                     cmd.SetUser("user");
                     cmd.SetDomain("");
                     cmd.SetPassword("pw");
                     cmd.SetCode2fa("31337");
                     return WriteLoginNtOneStepCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x43}, Le32((1u << 28) | 1), Le16(0), Le16(5), Le16(6), Le16(9), Le16(15),
                        Masked(Cat({Str0("user"), Str0(""), Str0("pw"), Str0("31337")}))}),
                   "LoginNtOneStepCmd: buffer is too small: 29, expected: 30"});
  cases.push_back({"LoginLdapCmd masks one stretch",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginLdapCmd cmd;
                     cmd.SetUser("cn=al");
                     cmd.SetPassword("pw");
                     cmd.SetServer("ldap.example");
                     return WriteLoginLdapCmd(d, c, cmd, kMask.data(), kMask.size(), l);
                   },
                   Cat({{0x47}, Bytes(6, 0), Le16(6), Le16(9), Bytes(10, 0), Le16(22),
                        Masked(Cat({Str0("cn=al"), Str0("pw"), Str0("ldap.example")}))}),
                   "LoginLdapCmd: buffer is too small: 44, expected: 45"});
  cases.push_back({"LoginNACAuthSecretCmd proof and ticket",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNACAuthSecretCmd cmd;
                     cmd.proof = proof.data();
                     cmd.proofLength = 64;
                     cmd.ticket = token.data();
                     cmd.ticketLength = 3;
                     return WriteLoginNACAuthSecretCmd(d, c, cmd, l);
                   },
                   Cat({{0x5F}, Le16(64), proof, Le16(3), Bytes(token.begin(), token.begin() + 3)}),
                   "LoginNACAuthSecretCmd: dest buffer is too small: 71, expected: 72"});
  cases.push_back({"LoginNACAuthSecretCmd without proof or ticket",
                   [](std::uint8_t* d, std::uint16_t c, CodecLog* l) {
                     LoginNACAuthSecretCmd cmd;
                     return WriteLoginNACAuthSecretCmd(d, c, cmd, l);
                   },
                   Cat({{0x5F}, Le16(0), Le16(0)}), "LoginNACAuthSecretCmd: dest buffer is too small: 4, expected: 5"});
  return cases;
}

TEST(LoginWriterTest, WritesKnownCredentialsExactly) {
  for (const WriterCase& c : WriterCases()) {
    SCOPED_TRACE(c.name);
    Bytes buffer(4096 + 8, 0xEE);
    RecordingLog log;
    const CmdWriteResult result = c.write(buffer.data(), 4096, &log);
    EXPECT_EQ(result.length, c.expected.size());
    EXPECT_EQ(result.dest, buffer.data());
    EXPECT_EQ(result.capacity, 4096);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.expected.size())), c.expected);
    EXPECT_TRUE(log.lines.empty()) << log.All();
    // A capacity of exactly the record's size is enough.
    Bytes exact(c.expected.size() + 8, 0xEE);
    EXPECT_EQ(c.write(exact.data(), static_cast<std::uint16_t>(c.expected.size()), &log).length, c.expected.size());
    EXPECT_EQ(Bytes(exact.end() - 8, exact.end()), Bytes(8, 0xEE));
  }
}

TEST(LoginWriterTest, EveryShorterCapacityIsRefusedWithoutWritingPastIt) {
  for (const WriterCase& c : WriterCases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t capacity = 0; capacity < c.expected.size(); ++capacity) {
      Bytes buffer(c.expected.size() + 8, 0xEE);
      RecordingLog log;
      const CmdWriteResult result = c.write(buffer.data(), static_cast<std::uint16_t>(capacity), &log);
      ASSERT_EQ(result.length, 0) << "capacity " << capacity;
      ASSERT_EQ(Bytes(buffer.begin() + static_cast<long>(capacity), buffer.end()),
                Bytes(buffer.size() - capacity, 0xEE))
          << "wrote past capacity " << capacity;
      ASSERT_FALSE(log.lines.empty()) << "a refusal says why, capacity " << capacity;
      if (capacity + 1 == c.expected.size()) {
        EXPECT_TRUE(log.Has(c.shortMessage)) << log.All();
      }
    }
  }
}

TEST(LoginWriterTest, MaskedWritersRefuseEveryMaskLengthButTheHosts) {
  struct Case {
    const char* text;
    std::function<CmdWriteResult(std::uint8_t*, const std::uint8_t*, std::size_t, CodecLog*)> write;
  };
  const Case cases[] = {
      {"LoginCmd: invalid arg",
       [](std::uint8_t* d, const std::uint8_t* m, std::size_t n, CodecLog* l) {
         LoginCmd cmd;
         cmd.SetName("a");
         return WriteLoginCmd(d, 4096, cmd, m, n, true, l);
       }},
      {"CheckPwCmd: invalid arg",
       [](std::uint8_t* d, const std::uint8_t* m, std::size_t n, CodecLog* l) {
         CheckPwCmd cmd;
         return WriteCheckPwCmd(d, 4096, cmd, m, n, false, l);
       }},
      {"LoginNtNextCmd: invalid arg",
       [](std::uint8_t* d, const std::uint8_t* m, std::size_t n, CodecLog* l) {
         LoginNtNextCmd cmd;
         cmd.SetPassword("pw");
         cmd.SetCode2fa("1");
         return WriteLoginNtNextCmd(d, 4096, cmd, m, n, l);
       }},
      {"LoginNtOneStepCmd: invalid arg",
       [](std::uint8_t* d, const std::uint8_t* m, std::size_t n, CodecLog* l) {
         LoginNtOneStepCmd cmd;
         cmd.SetUser("u");
         cmd.SetPassword("pw");
         return WriteLoginNtOneStepCmd(d, 4096, cmd, m, n, l);
       }},
      {"LoginLdapCmd: invalid arg",
       [](std::uint8_t* d, const std::uint8_t* m, std::size_t n, CodecLog* l) {
         LoginLdapCmd cmd;
         cmd.SetUser("u");
         cmd.SetPassword("pw");
         cmd.SetServer("s");
         return WriteLoginLdapCmd(d, 4096, cmd, m, n, l);
       }},
  };
  const Bytes longMask(64, 0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 0 would divide by zero in the index; 33 and 35 would mask with the wrong bytes.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{33}, std::size_t{35}, std::size_t{64}}) {
      Bytes buffer(4096, 0xEE);
      RecordingLog log;
      EXPECT_EQ(c.write(buffer.data(), longMask.data(), length, &log).length, 0) << length;
      EXPECT_EQ(buffer, Bytes(4096, 0xEE)) << length;
      EXPECT_TRUE(log.Has(c.text)) << length << "\n" << log.All();
    }
    RecordingLog log;
    Bytes buffer(4096);
    EXPECT_EQ(c.write(buffer.data(), nullptr, 34, &log).length, 0) << "no mask at all";
    EXPECT_GT(c.write(buffer.data(), kMask.data(), 34, &log).length, 0);
  }
}

TEST(LoginWriterTest, AFailingTokenWriterLeavesNothingWritten) {
  Bytes token(100, 1);
  LoginNtNextCmd cmd;
  cmd.SetTokenWriter(PutToken, &token);
  Bytes buffer(64, 0xEE);
  RecordingLog log;
  EXPECT_EQ(WriteLoginNtNextCmd(buffer.data(), 64, cmd, kMask.data(), 34, &log).length, 0);
  EXPECT_TRUE(log.Has("token writer: no room")) << log.All();
  // A token writer that claims more than the room it was given is not believed.
  cmd.SetTokenWriter(
      [](void*, std::uint8_t*, std::uint16_t room, CodecLog&) {
        return ByteWriteResult{static_cast<std::uint16_t>(room + 1), true};
      },
      nullptr);
  EXPECT_EQ(WriteLoginNtNextCmd(buffer.data(), 64, cmd, kMask.data(), 34, &log).length, 0);
}

TEST(LoginWriterTest, SettersCutAtTheFieldAndTheSizeCheckCountsTheWholeRecord) {
  // A two-factor one-step record in a buffer of 11 + T bytes: refused, not written past.
  LoginNtOneStepCmd cmd;
  cmd.SetUser(std::string(600, 'u').c_str());
  cmd.SetDomain(std::string(600, 'd').c_str());
  cmd.SetPassword(std::string(600, 'p').c_str());
  cmd.SetCode2fa(std::string(30, '9').c_str());
  const std::size_t t = 512 * 3 + 17;
  EXPECT_EQ(LoginNtOneStepCmdSize(cmd), 15 + t) << "each text is cut at its field";
  Bytes buffer(15 + t + 4, 0xEE);
  RecordingLog log;
  EXPECT_EQ(WriteLoginNtOneStepCmd(buffer.data(), static_cast<std::uint16_t>(11 + t), cmd, kMask.data(), 34, &log)
                .length,
            0);
  EXPECT_TRUE(log.Has("LoginNtOneStepCmd: buffer is too small: " + std::to_string(11 + t) + ", expected: " +
                      std::to_string(15 + t)))
      << log.All();
  EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
  const CmdWriteResult written =
      WriteLoginNtOneStepCmd(buffer.data(), static_cast<std::uint16_t>(15 + t), cmd, kMask.data(), 34, &log);
  ASSERT_EQ(written.length, 15 + t);
  const auto peer = codec_test::PeerReadLoginNtOneStepCmd(Bytes(buffer.begin(), buffer.begin() + 15 + t), kMask);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->texts, (std::vector<std::string>{std::string(511, 'u'), std::string(511, 'd'),
                                                   std::string(511, 'p'), std::string(16, '9')}));
}

// The records' storage after their destructor ran: every secret field holds 'Z'.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

template <typename Record, typename Fill, typename Fields>
void ExpectWiped(Fill fill, Fields fields) {
  alignas(Record) unsigned char storage[sizeof(Record)];
  auto* record = new (storage) Record;
  fill(*record);
  const Ranges offsets = fields(*record);
  record->~Record();
  for (const auto& [at, size] : offsets)
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(storage[at + i], 0x5A) << "offset " << at << " + " << i;
}

template <typename Record>
std::pair<std::size_t, std::size_t> FieldSpan(Record& record, const char* field, std::size_t size) {
  return {static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(field) -
                                   reinterpret_cast<const unsigned char*>(&record)),
          size};
}

TEST(LoginRecordTest, SecretsAreOverwrittenWhenARecordGoesAway) {
  ExpectWiped<LoginCmd>(
      [](LoginCmd& r) {
        r.SetName("id");
        r.SetPassword("secret");
        r.SetCode2fa("123");
      },
      [](LoginCmd& r) {
        return Ranges{FieldSpan(r, r.name, 33), FieldSpan(r, r.password, 65),
                      FieldSpan(r, r.code2fa, 17)};
      });
  ExpectWiped<CheckPwCmd>(
      [](CheckPwCmd& r) { r.SetPassword("secret"); },
      [](CheckPwCmd& r) {
        return Ranges{FieldSpan(r, r.password, 65), FieldSpan(r, r.code2fa, 17)};
      });
  ExpectWiped<LoginNtNextCmd>(
      [](LoginNtNextCmd& r) { r.SetPassword("secret"); },
      [](LoginNtNextCmd& r) {
        return Ranges{FieldSpan(r, r.password, 100), FieldSpan(r, r.code2fa, 17)};
      });
  ExpectWiped<LoginNtOneStepCmd>([](LoginNtOneStepCmd& r) { r.SetPassword("secret"); },
                                 [](LoginNtOneStepCmd& r) {
                                   return Ranges{
                                       FieldSpan(r, r.user, 512), FieldSpan(r, r.domain, 512),
                                       FieldSpan(r, r.password, 512), FieldSpan(r, r.code2fa, 17)};
                                 });
  ExpectWiped<LoginLdapCmd>([](LoginLdapCmd& r) { r.SetPassword("secret"); },
                            [](LoginLdapCmd& r) {
                              return Ranges{FieldSpan(r, r.user, 512),
                                            FieldSpan(r, r.password, 512),
                                            FieldSpan(r, r.server, 512)};
                            });
}

// ---- round trips over generated credentials ----

TEST(LoginWriterTest, PasswordLoginsRoundTripThroughTheHostsReader) {
  Random random(0x1234);
  for (int n = 0; n < 2000; ++n) {
    const Bytes mask = random.RandomBytes(34);
    const std::string name = random.Text(random.Below(40));
    const std::string password = random.Text(random.Below(70));
    const bool has2fa = random.Chance(2);
    const std::string code = random.Text(random.Below(20));
    const bool longForm = random.Chance(2);
    const bool isLogin = random.Chance(2);
    Bytes buffer(4096);
    CmdWriteResult written;
    if (isLogin) {
      LoginCmd cmd;
      cmd.SetName(name.c_str());
      cmd.SetPassword(password.c_str());
      if (has2fa) cmd.SetCode2fa(code.c_str());
      written = WriteLoginCmd(buffer.data(), 4096, cmd, mask.data(), 34, longForm);
    } else {
      CheckPwCmd cmd;
      cmd.SetPassword(password.c_str());
      if (has2fa) cmd.SetCode2fa(code.c_str());
      written = WriteCheckPwCmd(buffer.data(), 4096, cmd, mask.data(), 34, longForm);
    }
    ASSERT_GT(written.length, 0);
    const auto peer =
        codec_test::PeerReadPasswordLogin(Bytes(buffer.begin(), buffer.begin() + written.length), mask, longForm);
    ASSERT_TRUE(peer) << n;
    EXPECT_EQ(peer->length, written.length);
    if (isLogin) {
      EXPECT_EQ(peer->name, Upper(name.substr(0, 32)));
    }
    std::string sent = password.substr(0, 64);
    if (!longForm) {
      sent = sent.substr(0, 16);
      sent.resize(16, ' ');
    }
    ASSERT_EQ(peer->password, sent) << n;
    ASSERT_EQ(peer->code2fa.has_value(), has2fa);
    if (has2fa) {
      EXPECT_EQ(*peer->code2fa, code.substr(0, 16));
    }
  }
}

TEST(LoginWriterTest, WindowsAndDirectoryLoginsRoundTripThroughTheHostsReader) {
  Random random(0x5678);
  for (int n = 0; n < 1000; ++n) {
    const Bytes mask = random.RandomBytes(34);
    auto text = [&] { return random.Text(random.Chance(10) ? random.Below(600) : random.Below(30)); };
    const std::string a = text(), b = text(), c = text(), code = random.Text(random.Below(20));
    const bool has2fa = random.Chance(2);
    Bytes buffer(4096);
    {
      LoginNtOneStepCmd cmd;
      cmd.SetUser(a.c_str());
      cmd.SetDomain(b.c_str());
      cmd.SetPassword(c.c_str());
      if (has2fa) cmd.SetCode2fa(code.c_str());
      const CmdWriteResult written = WriteLoginNtOneStepCmd(buffer.data(), 4096, cmd, mask.data(), 34);
      ASSERT_EQ(written.length, LoginNtOneStepCmdSize(cmd));
      const auto peer =
          codec_test::PeerReadLoginNtOneStepCmd(Bytes(buffer.begin(), buffer.begin() + written.length), mask);
      ASSERT_TRUE(peer) << n;
      std::vector<std::string> expected = {a.substr(0, 511), b.substr(0, 511), c.substr(0, 511)};
      if (has2fa) expected.push_back(code.substr(0, 16));
      EXPECT_EQ(peer->texts, expected);
      EXPECT_EQ(peer->flags, has2fa ? (1u << 28) | 1u : 1u);
    }
    {
      LoginLdapCmd cmd;
      cmd.SetUser(a.c_str());
      cmd.SetPassword(b.c_str());
      cmd.SetServer(c.c_str());
      const CmdWriteResult written = WriteLoginLdapCmd(buffer.data(), 4096, cmd, mask.data(), 34);
      ASSERT_EQ(written.length, LoginLdapCmdSize(cmd));
      const auto peer = codec_test::PeerReadLoginLdapCmd(Bytes(buffer.begin(), buffer.begin() + written.length), mask);
      ASSERT_TRUE(peer) << n;
      EXPECT_EQ(peer->texts, (std::vector<std::string>{a.substr(0, 511), b.substr(0, 511), c.substr(0, 511)}));
    }
    {
      LoginNtCmd cmd;
      cmd.SetUser(a.c_str());
      cmd.SetDomain(b.c_str());
      const CmdWriteResult written = WriteLoginNtCmd(buffer.data(), 4096, cmd);
      const auto peer = codec_test::PeerReadLoginNtCmd(Bytes(buffer.begin(), buffer.begin() + written.length));
      ASSERT_TRUE(peer) << n;
      EXPECT_EQ(peer->user, a.substr(0, 511));
      EXPECT_EQ(peer->domain, b.substr(0, 511));
    }
    {
      LoginNtNextCmd cmd;
      cmd.context = static_cast<std::uint32_t>(random.Next());
      const bool tokenForm = random.Chance(2);
      const Bytes token = random.RandomBytes(random.Below(300));
      if (tokenForm) {
        cmd.SetToken(token.data(), static_cast<std::uint16_t>(token.size()));
      } else {
        cmd.SetPassword(c.c_str());
      }
      if (has2fa) cmd.SetCode2fa(code.c_str());
      const CmdWriteResult written = WriteLoginNtNextCmd(buffer.data(), 4096, cmd, mask.data(), 34);
      ASSERT_GT(written.length, 0);
      const auto peer = codec_test::PeerReadLoginNtNextCmd(Bytes(buffer.begin(), buffer.begin() + written.length),
                                                           mask, !tokenForm);
      ASSERT_TRUE(peer) << n;
      EXPECT_EQ(peer->length, written.length);
      EXPECT_EQ(peer->context, cmd.context);
      const std::string password = c.substr(0, 100);
      EXPECT_EQ(peer->payload, tokenForm ? token : Bytes(password.begin(), password.end()));
      ASSERT_EQ(peer->code2fa.has_value(), has2fa);
      if (has2fa) {
      EXPECT_EQ(*peer->code2fa, code.substr(0, 16));
    }
    }
    {
      const Bytes proof = random.RandomBytes(random.Chance(2) ? 64 : 0);
      const Bytes ticket = random.RandomBytes(random.Below(400));
      LoginNACAuthSecretCmd cmd{proof.data(), static_cast<std::uint16_t>(proof.size()), ticket.data(),
                                static_cast<std::uint16_t>(ticket.size())};
      const CmdWriteResult written = WriteLoginNACAuthSecretCmd(buffer.data(), 4096, cmd);
      const auto peer =
          codec_test::PeerReadLoginNACAuthSecretCmd(Bytes(buffer.begin(), buffer.begin() + written.length));
      ASSERT_TRUE(peer) << n;
      EXPECT_EQ(peer->proof, proof);
      EXPECT_EQ(peer->ticket, ticket);
    }
  }
}

}  // namespace
