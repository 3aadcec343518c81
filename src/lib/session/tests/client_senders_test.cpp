// The client session's login senders, each on a session to the peer program over a real
// TCP line: the bytes the peer reads are taken apart here with the layouts the Host reads
// (unmasked with the mask the test gave the handler, unpacked with a Host's own packer),
// so a sender that writes the wrong field, mask or form shows as a disagreement. Also: the
// awaiting flags, the refusals and their statuses, the Windows security-package exchange
// against a real NTLM acceptor, and the credentials held back without an encrypting key.

#include "lib/session/client_senders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client_line.h"
#include "lib/base/os_ini.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/web_exchange.h"
#include "platform/net/winhttp.h"
#include "support/fake_hosted_service.h"
#include "lib/session/login_commands.h"
#include "lib/session/packed_login.h"
#include "packed_unpacker.h"
#include "platform/sys/folders.h"
#include "support/ntlm_acceptor.h"
#include "support/test_env.h"

namespace pgr::session_test {
namespace {

using Session = NotingSession<KxSessionSingleClient>;
using pgr::test::NtlmAcceptor;
using pgr::test::NtlmAcceptStep;

constexpr DWORD k2faBit = 1u << 30;    // featureListEx2
constexpr DWORD kSspiBit = 1u << 7;    // featureListEx

// ---- decision table, no line ----

TEST(CredentialClearance, OnlyAnEncryptingKeyOrACompatibleEntrySendsCredentials) {
  using C = KxCredentialClearance;
  struct Case {
    DWORD wanted;
    BYTE inForce;
    bool refuseSetting;
    C expected;
  };
  const Case cases[] = {
      {5, 5, false, C::kEncrypted},      {0, 3, true, C::kEncrypted},     {3, 7, false, C::kEncrypted},
      {3, 1, false, C::kRefused},        {7, 2, false, C::kRefused},      {5, 0, false, C::kRefused},
      {5, 255, false, C::kRefused},      {0, 1, false, C::kClearAllowed}, {0, 2, false, C::kClearAllowed},
      {2, 1, false, C::kClearAllowed},   {0, 1, true, C::kRefused},       {2, 0, true, C::kRefused},
      {8, 1, false, C::kClearAllowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KxDecideCredentialClearance(c.wanted, c.inForce, c.refuseSetting), c.expected)
        << "wanted " << c.wanted << " in force " << int(c.inForce) << " setting " << c.refuseSetting;
  }
}

TEST(ClientSenders, TheRangeCheckTakesExactlyTheCapacity) {
  EXPECT_TRUE(KxSessionSingleClient::CheckRange(0, 0));
  EXPECT_TRUE(KxSessionSingleClient::CheckRange(4095, 4095));
  EXPECT_FALSE(KxSessionSingleClient::CheckRange(4096, 4095));
  EXPECT_FALSE(KxSessionSingleClient::CheckRange(-1, 4095));
}

// A login takes the Host's request as it goes out. The Host may answer it and ask again
// before the send returns: that new request must outlive the send, or the second login is
// refused as unasked and the Host waits for it in vain. A send that fails gives the request
// back for the next try.
TEST(ClientSenders, ALoginTakesItsRequestAndLeavesANewOneStanding) {
  struct Case {
    const char* name;
    bool asked;
    bool askedAgainDuringTheSend;
    DWORD sent;
    bool taken;
    bool standingAfter;
  };
  const Case cases[] = {
      {"not asked", false, false, 0, false, false},
      {"sent", true, false, 0, true, false},
      {"asked again before the send returned", true, true, 0, true, true},
      {"send failed", true, false, 1, true, true},
      {"refused before sending", true, false, ~DWORD{0}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> request{c.asked};
    {
      KxLoginRequestTaken taken(request);
      EXPECT_EQ(static_cast<bool>(taken), c.taken);
      if (taken) {
        EXPECT_FALSE(request.load()) << "a second sender meanwhile finds it taken";
        if (c.askedAgainDuringTheSend) request.store(true);
        if (c.sent != ~DWORD{0}) {
          EXPECT_EQ(taken.Result(c.sent), c.sent);
        }
      }
    }
    EXPECT_EQ(request.load(), c.standingAfter);
  }
}

// Without a Host's request, a handler or a line, nothing is sent and nothing breaks.
TEST(ClientSenders, AnUnaskedLoginReturnsOneAtOnce) {
  TestApp app;
  LineClientHandler handler;
  Session session(nullptr, &handler);
  EXPECT_EQ(session.SendCheckPwCmd(u"pw", nullptr), 1u);
  EXPECT_EQ(session.SendLoginCmd(u"ID", u"pw", nullptr, nullptr), 1u);
  EXPECT_EQ(session.SendLoginLdap(u"s", u"u", u"p"), 1u);
  EXPECT_EQ(session.SendLoginNt(u"D", u"u", u"p", nullptr), 1u);
  EXPECT_EQ(session.SendCurrentUserLoginNt(nullptr), 1u);
  EXPECT_EQ(session.SendLoginNacAuthSecret(), 1u);
  EXPECT_EQ(session.ContinueSspi(nullptr, 0), 1u);
  std::int32_t code = 0;
  EXPECT_EQ(session.ProvideNacTicket(nullptr, &code), 500u);
  EXPECT_EQ(code, -1);
  // Asked for, but no line: still nothing, and the request stays open for another answer.
  session.SetAwaitPassword(true);
  EXPECT_EQ(session.SendCheckPwCmd(u"pw", nullptr), 1u);
  EXPECT_TRUE(session.GetAwaitPassword());
  EXPECT_TRUE(app.Reports().empty());
}

// ---- the access-control ticket from the hosted service ----

ProxyChoice NoProxy(const char*, const char*) { return {}; }

// The session asks with the low 32 bits of the Host's id; the secret and the ticket are
// kept only from an answer with status 200 and result code 0.
TEST(ClientSenders, TheAccessControlTicketIsKeptOnlyFromAGoodAnswer) {
  using pgr::test::FakeHostedService;
  if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
  FakeHostedService fake(pgr::test::TestHome() / "sender-nac");
  const auto previous = KxHttpSetProxyLookup(&NoProxy);
  KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  TestApp app;
  LineClientHandler handler;
  handler.SetNacConnectionHostId(0x500000007ULL);
  Session session(nullptr, &handler);
  const std::string secret64(64, 'S');
  struct Case {
    int status;
    std::string body;
    DWORD returned;
    std::int32_t code;
    bool kept;
  };
  // "U1NT..." is Base64 of 64 'S'.
  std::string secretBase64;
  {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < secret64.size(); i += 3) {
      std::uint32_t v = static_cast<std::uint8_t>(secret64[i]) << 16;
      const std::size_t left = secret64.size() - i;
      if (left > 1) v |= static_cast<std::uint8_t>(secret64[i + 1]) << 8;
      if (left > 2) v |= static_cast<std::uint8_t>(secret64[i + 2]);
      secretBase64 += kAlphabet[(v >> 18) & 63];
      secretBase64 += kAlphabet[(v >> 12) & 63];
      secretBase64 += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      secretBase64 += left > 2 ? kAlphabet[v & 63] : '=';
    }
  }
  const Case cases[] = {
      {200, "errorcode,4;ticket_uuid,nac-x;nac_secret," + secretBase64, 200, 4, false},
      {500, "", 500, 0, false},
      {200, "errorcode,0;ticket_uuid,nac-7;nac_secret," + secretBase64, 200, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    pgr::test::FakeServiceFixture fixture;
    pgr::test::FakePage page;
    page.method = "POST";
    page.path = "/svc/S_Provide_Nac_Ticket.srf";
    page.status = c.status;
    page.body = c.body;
    page.params = {{"connection_host_id", "7"}, {"connhash", pgr::test::kNoValue}};
    fixture.pages = {page};
    ASSERT_TRUE(fake.Start(pgr::test::FakeCert::Good, fixture));
    WinHttpSetTrustedCaFileForTesting(fake.CaFile());
    ServiceClient client(nullptr);
    const std::string url = fake.Url("/svc/");
    const std::u16string wideUrl(url.begin(), url.end());
    ASSERT_TRUE(client.Init(u"guest", wideUrl.c_str(), 1234, nullptr, nullptr)) << client.SetupError();
    client.sessionCookie = fixture.sessionCookie;
    std::int32_t code = 99;
    EXPECT_EQ(session.ProvideNacTicket(&client, &code), c.returned);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(session.GetNacSecret().size(), c.kept ? 64u : 0u);
    EXPECT_EQ(session.GetNacTicket(), c.kept ? "nac-7" : "");
    client.sessionCookie.clear();
    fake.Stop();
  }
  EXPECT_EQ(std::string(session.GetNacSecret().begin(), session.GetNacSecret().end()), secret64);
  WinHttpSetTrustedCaFileForTesting("");
  KxHttpSetTimeoutsForTesting({});
  KxHttpSetProxyLookup(previous);
}

// ---- on a line ----

class SenderLine : public ClientLine<Session> {
 protected:
  void SetUp() override {
    ClientLine<Session>::SetUp();
    std::mt19937 gen(34);
    mask_.resize(KxHandlerSessionClient::kLoginMaskBytes);
    for (BYTE& b : mask_) b = static_cast<BYTE>(gen() | 1);  // never 0: a missed mask shows
    handler_.SetMask(mask_);
  }

  // XOR of [from, to) with the mask counted from `from`.
  Bytes Unmask(const Bytes& bytes, std::size_t from, std::size_t to) const {
    Bytes out;
    for (std::size_t i = from; i < to && i < bytes.size(); ++i) out.push_back(bytes[i] ^ mask_[(i - from) % mask_.size()]);
    return out;
  }
  static std::vector<std::string> SplitZeros(const Bytes& bytes) {
    std::vector<std::string> parts(1);
    for (BYTE b : bytes) {
      if (b == 0)
        parts.emplace_back();
      else
        parts.back().push_back(static_cast<char>(b));
    }
    parts.pop_back();  // after the last zero
    return parts;
  }
  static std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }
  static std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

  std::vector<std::uint32_t> ReportNumbers() {
    app_.Drain();
    std::vector<std::uint32_t> numbers;
    for (const auto& r : app_.Reports())
      if (r.kind == 3) numbers.push_back(r.number);
    return numbers;
  }

  // Every secret of a test, plain: none may reach the trace.
  void ExpectNotTraced(const std::vector<std::string>& secrets) {
    const std::string trace = trace_.Take();
    for (const std::string& s : secrets) EXPECT_EQ(trace.find(s), std::string::npos) << s << " traced";
  }

  Bytes mask_;
};

TEST_F(SenderLine, PasswordAndGuestIdLoginsGoOutMaskedOnceAndAsAsked) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  // Not asked: nothing.
  EXPECT_EQ(session_->SendCheckPwCmd(u"Open-Sesame", nullptr), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());

  const bool longForm = handler_.AcceptsLongPassword();
  session_->SetAwaitPassword(true);
  // Texts longer than their fields are refused, not cut.
  handler_.SetFeatures(0, k2faBit);
  EXPECT_EQ(session_->SendCheckPwCmd(std::u16string(65, u'p').c_str(), nullptr), 1u);
  EXPECT_EQ(session_->SendCheckPwCmd(u"pw", std::u16string(17, u'9').c_str()), 1u);
  EXPECT_TRUE(session_->GetAwaitPassword());
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  handler_.SetFeatures(0, 0);
  DWORD rc = 9;
  Bytes sent = Sent([&] { return session_->SendCheckPwCmd(u"Open-Sesame", u"998877"); }, &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_FALSE(session_->GetAwaitPassword());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], kCheckPwCmdCode);
  const std::size_t form = longForm ? std::strlen("Open-Sesame") + 1 : 16;
  ASSERT_EQ(sent.size(), 1 + form + 1) << "no two-factor code without the Host's extension";
  Bytes password = Unmask(sent, 1, 1 + form);
  const std::string padded = longForm ? std::string("Open-Sesame") + '\0' : "Open-Sesame     ";
  EXPECT_EQ(std::string(password.begin(), password.end()), padded);
  EXPECT_EQ(sent.back(), 0);
  // Sent once: a second answer is not asked for.
  EXPECT_EQ(session_->SendCheckPwCmd(u"Open-Sesame", nullptr), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());

  // With the extension the code follows, masked from its own start.
  handler_.SetFeatures(0, k2faBit);
  session_->SetAwaitPassword(true);
  sent = Sent([&] { return session_->SendCheckPwCmd(u"Open-Sesame", u"998877"); });
  ASSERT_EQ(sent.size(), 1 + form + 19 + 1);
  EXPECT_EQ(sent[1 + form], kCode2faMark);
  EXPECT_EQ(U16(sent, 2 + form), 16);
  const Bytes code = Unmask(sent, 4 + form, 20 + form);
  EXPECT_EQ(std::string(code.begin(), code.end()), std::string("998877") + std::string(10, '\0'));
  handler_.SetFeatures(0, 0);

  // Guest ID, codec form: the name is upper-cased, the password keeps its case.
  session_->SetAwaitGuestId(true);
  sent = Sent([&] { return session_->SendLoginCmd(u"guest-Id7", u"MixedCase", u"NewOne", nullptr); }, &rc);
  EXPECT_EQ(rc, 0u);
  ASSERT_EQ(sent.size(), 1 + 33 + form + 1);
  EXPECT_EQ(sent[0], kLoginCmdCode);
  const Bytes name = Unmask(sent, 1, 34);
  EXPECT_EQ(std::string(name.begin(), name.end()), "GUEST-ID7" + std::string(24, '\0'));
  password = Unmask(sent, 34, 34 + form);
  EXPECT_EQ(std::string(password.begin(), password.begin() + 9), "MixedCase");
  EXPECT_EQ(session_->GetLoginUser().GetUtf8(), std::string("guest-Id7"));
  EXPECT_FALSE(session_->GetAwaitGuestId());

  // 33 characters fill the name field; 34 are refused with 17 and leave the request open.
  session_->SetAwaitGuestId(true);
  const std::u16string id33(33, u'g'), id34(34, u'g');
  EXPECT_EQ(session_->SendLoginCmd(id34.c_str(), u"pw", nullptr, nullptr), 1u);
  EXPECT_TRUE(session_->GetAwaitGuestId());
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  EXPECT_EQ(ReportNumbers(), (std::vector<std::uint32_t>{kx_client_status::kGuestIdTooLong}));
  sent = Sent([&] { return session_->SendLoginCmd(id33.c_str(), u"pw", nullptr, nullptr); });
  ASSERT_EQ(sent.size(), 1 + 33 + form + 1);
  const Bytes full = Unmask(sent, 1, 34);
  EXPECT_EQ(std::string(full.begin(), full.end()), std::string(33, 'G'));

  const std::string trace = trace_.Take();
  EXPECT_NE(trace.find("Login sent without encryption"), std::string::npos) << trace;
  for (const char* secret : {"Open-Sesame", "998877", "MixedCase", "NewOne"})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

TEST_F(SenderLine, DirectoryAndAccessControlLoginsCarryTheirFields) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  // All three texts are needed.
  session_->SetAwaitLdap(true);
  EXPECT_EQ(session_->SendLoginLdap(nullptr, u"user", u"pw"), 1u);
  EXPECT_EQ(session_->SendLoginLdap(u"srv", u"user", nullptr), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  Bytes sent = Sent([&] { return session_->SendLoginLdap(u"ldap.example", u"Dir-User", u"Dir-Pass"); });
  ASSERT_GT(sent.size(), 24u);
  EXPECT_EQ(sent[0], kLoginLdapCmdCode);
  const std::vector<std::string> texts = SplitZeros(Unmask(sent, 23, sent.size() - 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"Dir-User", "Dir-Pass", "ldap.example"}));
  EXPECT_FALSE(session_->GetAwaitLdap());
  // A text longer than its field is refused without a report.
  session_->SetAwaitLdap(true);
  const std::u16string tooLong(512, u's');
  EXPECT_EQ(session_->SendLoginLdap(tooLong.c_str(), u"u", u"p"), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  EXPECT_TRUE(ReportNumbers().empty());

  // Access control: a 63-byte secret gives no proof; the ticket goes with the direct
  // domain only.
  session_->SetAwaitPassword(true);
  session_->SetNacSecret(Bytes(63, 0x33), "ticket-0001");
  handler_.SetNacDirectDomain(u"direct.example");
  sent = Sent([&] { return session_->SendLoginNacAuthSecret(); });
  ASSERT_EQ(sent.size(), 1 + 2 + 2 + 11 + 1);
  EXPECT_EQ(sent[0], kLoginNACAuthSecretCmdCode);
  EXPECT_EQ(U16(sent, 1), 0) << "no proof";
  EXPECT_EQ(U16(sent, 3), 11);
  EXPECT_EQ(std::string(sent.begin() + 5, sent.begin() + 16), "ticket-0001");
  EXPECT_EQ(session_->GetLoginDomain().GetUtf8(), std::string("direct.example"));
  EXPECT_FALSE(session_->GetAwaitPassword());
  EXPECT_NE(trace_.Take().find("m_nac_secret wrong size. Size 63"), std::string::npos);
  // Without a direct domain no ticket; a 64-byte secret without a key in force proves
  // nothing either.
  handler_.SetNacDirectDomain(u"");
  session_->SetNacSecret(Bytes(64, 0x44), "ticket-0002");
  session_->SetAwaitPassword(true);
  sent = Sent([&] { return session_->SendLoginNacAuthSecret(); });
  EXPECT_EQ(sent, (Bytes{kLoginNACAuthSecretCmdCode, 0, 0, 0, 0, 0}));
  ExpectNotTraced({"Dir-Pass", "ticket-0001", "ticket-0002"});
}

TEST_F(SenderLine, PackedLoginsFollowTheHostsFlagsAndRefuseWithTheirStatuses) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  handler_.SetPacked(true, true);
  auto unpack = [](const Bytes& frame, bool doubled) {
    const std::size_t header = doubled ? 3 : 2;
    EXPECT_EQ(frame[0], kPackedLoginCmdCode);
    EXPECT_EQ(frame[1] + header + 1, frame.size()) << "length byte, packed bytes, appended zero";
    if (doubled) {
      EXPECT_EQ(frame[1], frame[2]);
    }
    HostUnpacker host;
    return host.Unpack(frame.data() + header, frame.size() - header - 1);
  };
  auto field = [](const Bytes& record, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(record.data() + at));
  };

  // Guest ID: all three texts upper-cased, unlike the codec form.
  session_->SetAwaitGuestId(true);
  Bytes record = unpack(Sent([&] { return session_->SendLoginCmd(u"guest-Id7", u"MixedCase", u"newPw", u"1"); }), false);
  ASSERT_EQ(record.size(), kPackedGuestIdRecordBytes);
  EXPECT_EQ(field(record, 0), "GUEST-ID7");
  EXPECT_EQ(field(record, 33), "MIXEDCASE");
  EXPECT_EQ(record[50], 1);
  EXPECT_EQ(field(record, 51), "NEWPW");
  EXPECT_FALSE(session_->GetAwaitGuestId());

  session_->SetAwaitLdap(true);
  record = unpack(Sent([&] { return session_->SendLoginLdap(u"ldap.Example", u"Dir-User", u"Dir-Pass"); }), true);
  ASSERT_EQ(record.size(), kPackedDirectoryRecordBytes);
  EXPECT_EQ(field(record, 0), "Dir-User");
  EXPECT_EQ(field(record, 33), "Dir-Pass");
  EXPECT_EQ(field(record, 50), "ldap.Example");
  EXPECT_EQ(field(record, 325), "CC1");

  session_->SetAwaitRsa(true);
  record = unpack(Sent([&] { return session_->SendLoginRsa(u"rsaUser", u"123456", u"", u"fresh"); }), true);
  ASSERT_EQ(record.size(), kPackedRsaRecordBytes);
  EXPECT_EQ(field(record, 0), "rsaUser");
  EXPECT_EQ(field(record, 33), "");
  EXPECT_EQ(field(record, 50), "123456");
  EXPECT_EQ(field(record, 67), "fresh");
  EXPECT_EQ(record[84], 1);

  session_->SetAwaitRsaPin(true);
  record = unpack(Sent([&] { return session_->SendLoginRsaPin(u"4321"); }), true);
  ASSERT_EQ(record.size(), kPackedRsaRecordBytes);
  EXPECT_EQ(field(record, 33), "4321");
  EXPECT_EQ(std::count(record.begin(), record.end(), 0), static_cast<long>(record.size() - 4));

  // Refusals: each reports its status (a missing PIN none), sends nothing, and leaves the
  // request open.
  const std::u16string p17(17, u'p'), u33(33, u'u'), s257(257, u's');
  std::mt19937 gen(5);
  std::u16string noise(256, u' ');
  for (char16_t& c : noise) c = static_cast<char16_t>(u'!' + gen() % 90);
  session_->SetAwaitGuestId(true);
  session_->SetAwaitLdap(true);
  session_->SetAwaitRsa(true);
  session_->SetAwaitRsaPin(true);
  const std::size_t before = ReportNumbers().size();
  EXPECT_EQ(session_->SendLoginCmd(u"id", p17.c_str(), nullptr, nullptr), 1u);
  EXPECT_EQ(session_->SendLoginCmd(u33.c_str(), u"pw", nullptr, nullptr), 1u);
  EXPECT_EQ(session_->SendLoginLdap(u"srv", u33.c_str(), u"pw"), 1u);
  EXPECT_EQ(session_->SendLoginLdap(s257.c_str(), u"user", u"pw"), 1u);
  EXPECT_EQ(session_->SendLoginLdap(noise.c_str(), u"user", u"pw"), 1u);  // packs beyond 255
  EXPECT_EQ(session_->SendLoginRsa(u"user", nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(session_->SendLoginRsa(u33.c_str(), u"1", nullptr, nullptr), 1u);
  EXPECT_EQ(session_->SendLoginRsaPin(nullptr), 1u);
  EXPECT_EQ(session_->SendLoginRsaPin(p17.c_str()), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  const std::vector<std::uint32_t> numbers = ReportNumbers();
  EXPECT_EQ(std::vector<std::uint32_t>(numbers.begin() + static_cast<long>(before), numbers.end()),
            (std::vector<std::uint32_t>{16, 17, 18, 19, 26, 16, 17, 16}));
  EXPECT_TRUE(session_->GetAwaitGuestId());
  EXPECT_TRUE(session_->GetAwaitLdap());
  ExpectNotTraced({"MixedCase", "MIXEDCASE", "Dir-Pass", "123456", "4321", "fresh"});
}

TEST_F(SenderLine, WindowsLoginsInOneStepAndThroughTheSecurityPackage) {
  const pgr::test::ScopedNtlmUserFile users(pgr::test::TestHome() / "sender_ntlm_users",
                                            {{"OFFICE", "alice", "Sesame-1"}});
  ASSERT_NO_FATAL_FAILURE(Open(0));
  session_->SetDefaultDomain(u"CORP");
  // One step: an empty domain becomes the default one; texts in UTF-8; the handler's code.
  handler_.SetFeatures(0, k2faBit);
  session_->SetAwaitWindows(true);
  EXPECT_EQ(session_->SendLoginNt(u"D", u"u", nullptr, nullptr), 1u) << "a missing password";
  Bytes sent = Sent([&] { return session_->SendLoginNt(u"", u"J\u00F6rg", u"Win-Pass", u"2468"); });
  ASSERT_GT(sent.size(), 15u);
  EXPECT_EQ(sent[0], kLoginNtOneStepCmdCode);
  EXPECT_EQ(U32(sent, 1), 1u | kLoginNtFlag2fa);
  const std::vector<std::string> texts = SplitZeros(Unmask(sent, 15, sent.size() - 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"J\xC3\xB6rg", "CORP", "Win-Pass", "2468"}));
  EXPECT_EQ(session_->GetLoginDomain().GetUtf8(), std::string(""));
  EXPECT_FALSE(session_->GetAwaitWindows());

  // The security package: LoginNtCmd and the first token in one record.
  handler_.SetFeatures(kSspiBit, 0);
  session_->SetAwaitWindows(true);
  sent = Sent([&] { return session_->SendLoginNt(u"OFFICE", u"alice", u"Sesame-1", nullptr); });
  ASSERT_GT(sent.size(), 13u);
  EXPECT_EQ(sent[0], kLoginNtCmdCode);
  const std::size_t userEnd = 13 + 5, domainEnd = userEnd + 1 + 6;
  EXPECT_EQ(std::string(sent.begin() + 13, sent.begin() + userEnd), "alice");
  EXPECT_EQ(std::string(sent.begin() + userEnd + 1, sent.begin() + domainEnd), "OFFICE");
  std::size_t at = domainEnd + 1;
  ASSERT_GT(sent.size(), at + 11);
  EXPECT_EQ(sent[at], kLoginNtNextCmdCode);
  EXPECT_EQ(U32(sent, at + 1), 0u) << "context of the first token";
  std::uint16_t n = U16(sent, at + 9);
  ASSERT_EQ(sent.size(), at + 11 + n + 1);
  NtlmAcceptor acceptor;
  auto challenge = acceptor.Accept(sent.data() + at + 11, n);
  ASSERT_EQ(challenge.step, NtlmAcceptStep::kContinue) << challenge.error;
  // The continuation answers the challenge and ends the exchange.
  sent = Sent([&] {
    return session_->ContinueSspi(challenge.token.data(), static_cast<DWORD>(challenge.token.size()));
  });
  ASSERT_GT(sent.size(), 11u);
  EXPECT_EQ(sent[0], kLoginNtNextCmdCode);
  EXPECT_EQ(U32(sent, 1), 2u);
  n = U16(sent, 9);
  ASSERT_EQ(sent.size(), 11u + n + 1);
  const auto verdict = acceptor.Accept(sent.data() + 11, n);
  EXPECT_EQ(verdict.step, NtlmAcceptStep::kDone) << verdict.error;
  EXPECT_EQ(acceptor.PeerName(), "OFFICE\\alice");
  // The logon object is gone: a further token sends nothing.
  EXPECT_EQ(session_->ContinueSspi(challenge.token.data(), static_cast<DWORD>(challenge.token.size())), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());

  // A token the logon object cannot take ends the exchange with an empty final token.
  session_->SetAwaitWindows(true);
  sent = Sent([&] { return session_->SendLoginNt(u"", u"alice", u"Sesame-1", nullptr); });
  EXPECT_NE(std::string(sent.begin(), sent.end()).find("CORP"), std::string::npos) << "default domain";
  const Bytes garbage(40, 0xA5);
  sent = Sent([&] { return session_->ContinueSspi(garbage.data(), static_cast<DWORD>(garbage.size())); });
  EXPECT_EQ(sent, (Bytes{kLoginNtNextCmdCode, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(session_->ContinueSspi(garbage.data(), static_cast<DWORD>(garbage.size())), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  ExpectNotTraced({"Win-Pass", "Sesame-1", "2468", "alice"});

  // The running user's own credentials: the logon object has none to offer here, so the
  // first step fails, nothing goes out and the request stays open. Without the Host's
  // security package the login is not tried at all.
  session_->SetAwaitWindows(true);
  EXPECT_EQ(session_->SendCurrentUserLoginNt(nullptr), 1u);
  EXPECT_TRUE(session_->GetAwaitWindows());
  EXPECT_NE(trace_.Take().find("usedefault"), std::string::npos);
  handler_.SetFeatures(0, 0);
  EXPECT_EQ(session_->SendCurrentUserLoginNt(nullptr), 1u);
  EXPECT_EQ(trace_.Take().find("usedefault"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
}

// No encrypting key in force: an entry that asked for encryption never sends credentials
// and ends the login; the security-package exchange still goes.
TEST_F(SenderLine, WithoutAnEncryptingKeyCredentialsAreHeldBack) {
  ASSERT_NO_FATAL_FAILURE(Open(5));
  session_->holdClose.store(true);
  ASSERT_FALSE(KxEncryptingChoice(session_->GetEncryptionType()));
  session_->SetAwaitPassword(true);
  session_->SetAwaitRsa(true);
  EXPECT_EQ(session_->SendCheckPwCmd(u"Held-Back", nullptr), 1u);
  EXPECT_EQ(session_->SendLoginRsa(u"user", u"135790", nullptr, nullptr), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  EXPECT_EQ(ReportNumbers(), (std::vector<std::uint32_t>{kCredentialsNeedEncryption, kCredentialsNeedEncryption}));
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    const auto events = session_->Events();
    return std::count(events.begin(), events.end(), kx_client_event::kClose) == 2;
  })) << "the refused login ends the session";
  const std::string trace = trace_.Take();
  EXPECT_NE(trace.find("Login not sent: the session has no encrypting key"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Held-Back"), std::string::npos);

  handler_.SetFeatures(kSspiBit, 0);
  session_->SetAwaitWindows(true);
  const Bytes sent = Sent([&] { return session_->SendLoginNt(u"OFFICE", u"alice", u"Sesame-1", nullptr); });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], kLoginNtCmdCode);
  EXPECT_EQ(ReportNumbers().size(), 2u);
}

// Under an encrypting key an entry that asked for encryption sends its credentials, and
// nothing says they went unencrypted.
TEST_F(SenderLine, UnderAnEncryptingKeyCredentialsGo) {
  ASSERT_NO_FATAL_FAILURE(Open(kQelAlgHigh));
  ASSERT_NO_FATAL_FAILURE(Key());
  EXPECT_TRUE(KxEncryptingChoice(session_->GetEncryptionType())) << int(session_->GetEncryptionType());
  trace_.Take();
  session_->SetAwaitPassword(true);
  EXPECT_EQ(session_->SendCheckPwCmd(u"Under-Key", nullptr), 0u);
  // The peer writes back what reached it through its streams: the record as written.
  const std::size_t form = handler_.AcceptsLongPassword() ? std::strlen("Under-Key") + 1 : 16;
  ASSERT_TRUE(handler_.WaitReceived(1 + form + 1, 20000)) << handler_.Received().size();
  const Bytes back = handler_.Received();
  EXPECT_EQ(back[0], kCheckPwCmdCode);
  const Bytes password = Unmask(back, 1, 1 + 9);
  EXPECT_EQ(std::string(password.begin(), password.end()), "Under-Key");
  EXPECT_TRUE(ReportNumbers().empty());
  const std::string trace = trace_.Take();
  EXPECT_EQ(trace.find("without encryption"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Login not sent"), std::string::npos) << trace;
}

// A compatible-mode entry sends in the clear unless the setting forbids it.
TEST_F(SenderLine, TheSettingRefusesClearCredentialsOfACompatibleEntry) {
  const auto ini = pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI";
  pgr::test::WriteFile(ini, "[Security]\nRefuseClearCredentials=1\n");
  ASSERT_TRUE(OsIniSetPathA(nullptr));
  ASSERT_NO_FATAL_FAILURE(Open(0));
  session_->holdClose.store(true);
  session_->SetAwaitPassword(true);
  EXPECT_EQ(session_->SendCheckPwCmd(u"Held-Back", nullptr), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectNothingSent());
  EXPECT_EQ(ReportNumbers(), (std::vector<std::uint32_t>{kCredentialsNeedEncryption}));
  pgr::test::WriteFile(ini, "[Security]\nRefuseClearCredentials=0\n");
  ASSERT_TRUE(OsIniSetPathA(nullptr));
  session_->SetAwaitPassword(true);
  const Bytes sent = Sent([&] { return session_->SendCheckPwCmd(u"Goes-Now", nullptr); });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], kCheckPwCmdCode);
  pgr::test::WriteFile(ini, "");
  ASSERT_TRUE(OsIniSetPathA(nullptr));
}

}  // namespace
}  // namespace pgr::session_test
