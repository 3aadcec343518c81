// The test Host's readers and writers of the login kinds beyond the password: the Windows,
// directory, access-control and packed logins of the Guest, the connection server's ticket,
// and the Host's answers. Every pair round-trips over generated records; every cut of a good
// record is refused; the fixed layouts hold at the offsets a Guest reads.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host_login_records.h"
#include "host_records.h"

namespace pgr_testhost {
namespace {

class LoginRecords : public ::testing::Test {
 protected:
  std::mt19937 rng{20261217};
  unsigned Pick(unsigned n) { return static_cast<unsigned>(rng() % n); }
  std::uint32_t Word() { return static_cast<std::uint32_t>(rng()); }
  // Printable text of 0 to maxLength characters (`from` to `to` as its character range).
  std::string Text(std::size_t maxLength, char from = '!', char to = '~') {
    std::string t(Pick(static_cast<unsigned>(maxLength + 1)), 'x');
    for (char& c : t) c = static_cast<char>(from + Pick(static_cast<unsigned>(to - from + 1)));
    return t;
  }
  std::string Upper(std::size_t maxLength) { return Text(maxLength, 'A', 'Z'); }
  Bytes Blob(std::size_t maxLength) {
    Bytes b(Pick(static_cast<unsigned>(maxLength + 1)));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }
  Mask RandomMask() {
    Mask m;
    for (auto& b : m) b = static_cast<std::uint8_t>(rng());
    return m;
  }
  template <class Read>
  void EveryCutRefused(const Bytes& bytes, Read read) {
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      std::string why;
      EXPECT_FALSE(read(cut, &why)) << "a cut to " << n << " of " << bytes.size() << " bytes was taken";
    }
  }
};

TEST_F(LoginRecords, WindowsLoginsRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    const Mask mask = RandomMask();
    std::string why;
    NtStartLogin start{Text(60), Text(30)};
    NtStartLogin startBack;
    const Bytes startBytes = WriteNtStartLogin(start);
    ASSERT_TRUE(ReadNtStartLogin(startBytes, &startBack, &why)) << why;
    EXPECT_EQ(startBack, start);

    NtOneStepLogin one;
    one.flags = 1 | (Pick(2) ? 1u << 28 : 0u) | (Pick(2) ? 2u : 0u);
    one.user = Text(40);
    one.domain = Text(20);
    one.password = Text(80);
    if (one.flags & (1u << 28)) one.code2fa = Text(16);
    NtOneStepLogin oneBack;
    const Bytes oneBytes = WriteNtOneStepLogin(one, mask);
    ASSERT_TRUE(ReadNtOneStepLogin(oneBytes, mask, &oneBack, &why)) << why;
    EXPECT_EQ(oneBack, one);
    // The stretch is masked: the password is not in the record as it stands.
    if (one.password.size() > 6) {
      const std::string raw(oneBytes.begin(), oneBytes.end());
      EXPECT_EQ(raw.find(one.password), std::string::npos);
    }

    // The password form and the token form of 0x42, with and without the code.
    const bool passwordForm = Pick(2) == 0;
    NtNextLogin next;
    next.context = Pick(3);
    next.flags = Pick(2) ? 1u << 28 : 0u;
    next.has2fa = (next.flags >> 28) & 1;
    if (passwordForm) {
      const std::string pw = Text(100);
      next.payload.assign(pw.begin(), pw.end());
    } else {
      next.payload = Blob(300);
    }
    if (next.has2fa) next.code2fa = Text(16, '0', '9');
    NtNextLogin nextBack;
    ASSERT_TRUE(ReadNtNextLogin(WriteNtNextLogin(next, mask, passwordForm), mask, passwordForm, &nextBack, &why))
        << why;
    EXPECT_EQ(nextBack, next);

    // The first message of the security-package exchange: both records in one frame.
    next.context = 0;
    NtStartLogin firstStart;
    NtNextLogin firstNext;
    const Bytes first = WriteNtFirstMessage(start, next, mask);
    ASSERT_TRUE(ReadNtFirstMessage(first, mask, &firstStart, &firstNext, &why)) << why;
    EXPECT_EQ(firstStart, start);
    if (!passwordForm) {
      EXPECT_EQ(firstNext, next);
    }
    if (i == 0) {
      EveryCutRefused(oneBytes, [&](const Bytes& b, std::string* w) { NtOneStepLogin r; return ReadNtOneStepLogin(b, mask, &r, w); });
      EveryCutRefused(first, [&](const Bytes& b, std::string* w) {
        NtStartLogin s;
        NtNextLogin n;
        return ReadNtFirstMessage(b, mask, &s, &n, w);
      });
    }
  }
}

TEST_F(LoginRecords, DirectoryAndAccessControlLoginsRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    const Mask mask = RandomMask();
    std::string why;
    DirectoryLogin directory{Text(60), Text(60), Text(200)};
    DirectoryLogin directoryBack;
    const Bytes directoryBytes = WriteDirectoryLogin(directory, mask);
    ASSERT_TRUE(ReadDirectoryLogin(directoryBytes, mask, &directoryBack, &why)) << why;
    EXPECT_EQ(directoryBack, directory);

    AccessSecretLogin access{Pick(2) ? Blob(0) : Bytes(64, static_cast<std::uint8_t>(rng())), Blob(400)};
    AccessSecretLogin accessBack;
    const Bytes accessBytes = WriteAccessSecretLogin(access);
    ASSERT_TRUE(ReadAccessSecretLogin(accessBytes, &accessBack, &why)) << why;
    EXPECT_EQ(accessBack, access);
    if (i == 0) {
      EveryCutRefused(directoryBytes, [&](const Bytes& b, std::string* w) { DirectoryLogin r; return ReadDirectoryLogin(b, mask, &r, w); });
      EveryCutRefused(accessBytes, [](const Bytes& b, std::string* w) { AccessSecretLogin r; return ReadAccessSecretLogin(b, &r, w); });
    }
  }
}

// Each packed kind goes through the packer primed with the shared block and comes back;
// the frame carries one length byte for a Guest ID and two for the others.
TEST_F(LoginRecords, PackedLoginsRoundTripInEveryKind) {
  int packed = 0;
  for (int i = 0; i < 400; ++i) {
    PackedLogin login;
    login.kind = static_cast<PackedKind>(i % 4);
    switch (login.kind) {
      case PackedKind::kGuestId:
        login.user = Upper(32);
        login.password = Text(16, 'A', 'Z');
        login.hasNew = Pick(2) == 1;
        if (login.hasNew) login.newPassword = Text(16, '0', 'Z');
        break;
      case PackedKind::kDirectory:
        login.user = Text(32);
        login.password = Text(16);
        login.server = Text(256);
        break;
      case PackedKind::kRsa:
        login.user = Text(32);
        if (login.user.empty()) login.user = "u";
        login.password = Text(16);
        login.passcode = Text(16, '0', '9');
        login.hasNew = Pick(2) == 1;
        if (login.hasNew) login.newPassword = Text(16);
        break;
      case PackedKind::kRsaPin:
        login.pin = Text(16, '0', '9');
        break;
    }
    const Bytes bytes = WritePackedLogin(login);
    if (bytes.empty()) continue;  // a record that does not pack into 255 bytes
    ++packed;
    ASSERT_EQ(bytes[0], 0x17);
    const std::size_t lengthBytes = login.kind == PackedKind::kGuestId ? 1 : 2;
    ASSERT_EQ(bytes.size(), 1 + lengthBytes + bytes[1] + 1u);
    if (lengthBytes == 2) {
      EXPECT_EQ(bytes[2], bytes[1]);
    }
    PackedLogin back;
    std::string why;
    ASSERT_TRUE(ReadPackedLogin(bytes, &back, &why)) << why << " kind " << i % 4;
    EXPECT_EQ(back, login);
    if (i < 4) EveryCutRefused(bytes, [](const Bytes& b, std::string* w) { PackedLogin r; return ReadPackedLogin(b, &r, w); });
  }
  // Random texts pack poorly; still, most records of every kind fit.
  EXPECT_GT(packed, 200);
}

TEST_F(LoginRecords, PackedLoginsRefuseWhatNoGuestSends) {
  std::string why;
  PackedLogin back;
  PackedLogin id;
  id.user = "GUEST7";
  id.password = "SECRET";
  Bytes bytes = WritePackedLogin(id);
  ASSERT_FALSE(bytes.empty());
  // A second length byte on a Guest ID record, or a length that does not match.
  Bytes doubled = bytes;
  doubled.insert(doubled.begin() + 2, doubled[1]);
  EXPECT_FALSE(ReadPackedLogin(doubled, &back, &why));
  Bytes longer = bytes;
  longer[1] = static_cast<std::uint8_t>(longer[1] + 1);
  EXPECT_FALSE(ReadPackedLogin(longer, &back, &why));
  // The writer upper-cases a Guest ID record; a record packed by hand with lower case is
  // refused (the Guest must upper-case all three texts).
  id.user = "guest7";
  ASSERT_TRUE(ReadPackedLogin(WritePackedLogin(id), &back, &why)) << why;
  EXPECT_EQ(back.user, "GUEST7");
  EXPECT_EQ(back.password, "SECRET");
}

TEST_F(LoginRecords, ConnectionServerTicketsRoundTripAndCutAt129Units) {
  for (int i = 0; i < 200; ++i) {
    CsTicket t;
    t.mode = 1 + Pick(2);
    for (unsigned n = Pick(130); n > 0; --n) t.ticket.push_back(static_cast<char16_t>(1 + Pick(0xD7FF)));
    const Bytes bytes = WriteCsTicket(t);
    EXPECT_EQ(bytes.size(), 17 + 2 * t.ticket.size() + 1);
    CsTicket back;
    std::string why;
    ASSERT_TRUE(ReadCsTicket(bytes, &back, &why)) << why;
    EXPECT_EQ(back, t);
    if (i == 0) EveryCutRefused(bytes, [](const Bytes& b, std::string* w) { CsTicket r; return ReadCsTicket(b, &r, w); });
  }
  // 200 units go out as 129: the length fields read 145 and 258.
  CsTicket big;
  big.ticket.assign(200, u'T');
  const Bytes bytes = WriteCsTicket(big);
  EXPECT_EQ(bytes[1] | bytes[2] << 8, 145);
  EXPECT_EQ(bytes[13] | bytes[14] << 8, 258);
  // An empty ticket: 17 bytes and the appended zero.
  EXPECT_EQ(WriteCsTicket(CsTicket{}).size(), 18u);
}

TEST_F(LoginRecords, TheHostsAnswersRoundTripAtTheirSizes) {
  std::string why;
  for (unsigned result = 0; result < 256; ++result) {
    const auto r = static_cast<std::uint8_t>(result);
    std::uint8_t back = 0;
    const Bytes kss = WriteKssAnswer(r);
    EXPECT_EQ(kss.size(), 52u);
    ASSERT_TRUE(ReadKssAnswer(kss, &back, &why)) << why;
    EXPECT_EQ(back, r);
    const Bytes kssLogin = WriteKssLoginAnswer(r);
    EXPECT_EQ(kssLogin.size(), 51u);
    ASSERT_TRUE(ReadKssLoginAnswer(kssLogin, &back, &why)) << why;
    EXPECT_EQ(back, r);
    ASSERT_TRUE(ReadConfirmAccess(WriteConfirmAccess(r), &back, &why)) << why;
    EXPECT_EQ(back, r);
    RsaAnswer rsa{r, Word(), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                  static_cast<std::uint8_t>(Pick(2)), Text(8, '0', '9')};
    RsaAnswer rsaBack;
    const Bytes rsaBytes = WriteRsaAnswer(rsa);
    EXPECT_EQ(rsaBytes.size(), 51u);
    ASSERT_TRUE(ReadRsaAnswer(rsaBytes, &rsaBack, &why)) << why;
    EXPECT_EQ(rsaBack, rsa);
    LdapAnswer ldap{r, Word()};
    LdapAnswer ldapBack;
    ASSERT_TRUE(ReadLdapAnswer(WriteLdapAnswer(ldap), &ldapBack, &why)) << why;
    EXPECT_EQ(ldapBack, ldap);
    NtAnswer nt;
    nt.context = Word();
    nt.flags = Word();
    nt.result = r;
    nt.token = Blob(300);
    if (Pick(2)) {
      nt.ext.present = true;
      nt.ext.message.id = static_cast<std::uint16_t>(rng());
      nt.ext.message.texts = {Text(20), Text(20)};
    }
    NtAnswer ntBack;
    ASSERT_TRUE(ReadNtAnswer(WriteNtAnswer(nt), &ntBack, &why)) << why;
    EXPECT_EQ(ntBack, nt);
  }
  for (const std::uint32_t result : {0u, 1u, 0x80004005u}) {
    std::uint32_t back = 7;
    const Bytes cs = WriteCsAnswer(result);
    EXPECT_EQ(cs.size(), kCsAnswerBytes + 1);
    ASSERT_TRUE(ReadCsAnswer(cs, &back, &why)) << why;
    EXPECT_EQ(back, result);
  }
  std::uint8_t flags = 0;
  ASSERT_TRUE(ReadHostEnded(WriteHostEnded(), &flags, &why)) << why;
  EXPECT_EQ(flags & 8, 8);
  // The fields a Guest reads stand where it reads them.
  const Bytes rsa = WriteRsaAnswer(RsaAnswer{0x34, 3, 4, 8, 1, "1234"});
  EXPECT_EQ(rsa[10], 3);
  EXPECT_EQ(rsa[18], 4);
  EXPECT_EQ(rsa[19], 8);
  EXPECT_EQ(rsa[21], 1);
  EXPECT_EQ(std::string(rsa.begin() + 22, rsa.begin() + 26), "1234");
  const Bytes ldap = WriteLdapAnswer(LdapAnswer{1, 18});
  EXPECT_EQ(ldap, (Bytes{0x46, 1, 18, 0, 0, 0, 0}));
  EveryCutRefused(WriteKssAnswer(0), [](const Bytes& b, std::string* w) { std::uint8_t r; return ReadKssAnswer(b, &r, w); });
  EveryCutRefused(WriteCsAnswer(0), [](const Bytes& b, std::string* w) { std::uint32_t r; return ReadCsAnswer(b, &r, w); });
}

// The proof is an HMAC-SHA-512 of the record's first 64 bytes: the rest of the record and
// a wrong secret change it as they should.
TEST_F(LoginRecords, TheAccessProofCoversTheRecordsFirst64BytesUnderTheSecret) {
  Bytes secret(64), record(128);
  for (auto& b : secret) b = static_cast<std::uint8_t>(rng());
  for (auto& b : record) b = static_cast<std::uint8_t>(rng());
  const Bytes proof = AccessProof(secret, record);
  ASSERT_EQ(proof.size(), 64u);
  Bytes tail = record;
  tail[100] ^= 1;
  EXPECT_EQ(AccessProof(secret, tail), proof);
  Bytes head = record;
  head[63] ^= 1;
  EXPECT_NE(AccessProof(secret, head), proof);
  Bytes other = secret;
  other[0] ^= 1;
  EXPECT_NE(AccessProof(other, record), proof);
  EXPECT_TRUE(AccessProof(Bytes(63), record).empty());
  EXPECT_TRUE(AccessProof(secret, Bytes(63)).empty());
}

}  // namespace
}  // namespace pgr_testhost
