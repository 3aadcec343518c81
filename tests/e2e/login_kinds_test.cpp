// Every login kind end to end: the Guest's client session against the test Host program.
// The Host's init info (or an answer that names the next step) asks for one kind; the
// right request must reach the Guest with reason 0, the credentials the operator gives
// must arrive in the layout the Host reads (its transcript says "matched"), a right
// answer must clear the session, and wrong credentials - which the Host itself finds
// wrong, its NTLM acceptor included - must either be asked for again (result 1, with the
// reason the Host's answer maps to) or fail the session with its status (result 2). Each
// conversation also shows the session's statuses in order, the trace lines of the
// dispatch, the kind and the authentication, and a clean end: the session removed and
// deleted by the application, no connection left.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "shared_script.h"
#include "text16.h"

namespace pgr::e2e {
namespace {

// The secrets every script knows.
std::string KindSecrets() {
  std::string hexSecret;
  for (int i = 0; i < 64; ++i) hexSecret += HexOf(std::string(1, static_cast<char>(0xA0 + i)), true);
  return std::string("secret @pw ") + kTestPassword + "\nsecret @id " + kGuestIdUpper + "\nsecret @c " + kCode +
         "\nsecret @pc " + kPasscode + "\nsecret @pin " + kPin + "\nsecret @np " + kNewPassword + "\nsecret @s " +
         hexSecret + "\n";
}

std::vector<std::uint8_t> NacSecret() {
  std::vector<std::uint8_t> s;
  for (int i = 0; i < 64; ++i) s.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return s;
}

Credentials Password(const std::string& pw, const std::string& code = "") {
  Credentials c;
  c.password = Wide(pw);
  c.code2fa = Wide(code);
  return c;
}
Credentials GuestId(const std::string& pw, const std::string& code = "") {
  Credentials c = Password(pw, code);
  c.guestId = u"guest-7731x";  // the Guest upper-cases it
  return c;
}
Credentials Windows(const std::string& pw, const std::string& code = "") {
  Credentials c = Password(pw, code);
  c.user = u"alice";
  c.domain = u"OFFICE";
  return c;
}
Credentials Directory(const std::string& pw) {
  Credentials c = Password(pw);
  c.user = u"alice";
  c.server = u"ldap.example";
  return c;
}
Credentials Rsa(const std::string& passcode) {
  Credentials c;
  c.user = u"alice";
  c.passcode = Wide(passcode);
  return c;
}
Credentials Pin(const std::string& pin) {
  Credentials c;
  c.pin = Wide(pin);
  return c;
}
Credentials Nac(bool right) {
  Credentials c;
  c.nacSecret = NacSecret();
  if (!right) c.nacSecret[17] ^= 0x40;
  return c;
}

struct KindCase {
  const char* name;
  std::string initinfo;
  // Logins asked and answered before the one under test (a next step follows them).
  std::string before;
  std::vector<std::pair<Request, Credentials>> priorAnswers;
  Request request;
  DWORD shadow;           // RSA: the request's shadow value; PIN: its mode
  const char* traceWord;
  std::string expect;     // the Host's check of the login (the right credentials)
  std::string answer;     // the answer, without its result
  std::string okFields;   // fields of the success
  std::string after;      // what the Host sends after the success (a next step's last success)
  Credentials right, wrong;
  DWORD retryReason;      // the reason of the request after result 1
  std::string retryFields;
  std::vector<std::uint32_t> refused;  // reported after result 2
  std::string refuseFields;
  std::string transcript;  // what the Host says of the right login's layout
  bool retries = true;     // whether result 1 asks for the same kind again
  // Whether a second send for the one request is checked to go nowhere (see
  // RsaLogins.ASecondSendForOneRequestGoesNowhere).
  bool onceOnly = true;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::vector<KindCase> KindCases() {
  const std::string withCode = " ex2=0xC0000000 flags2fa=4 len2fa=8";
  const std::string kssFirst = "expect checkpw password=@pw\nsend then kss\n";
  const auto passwordFirst = std::vector<std::pair<Request, Credentials>>{{Request::kPassword, Password(kTestPassword)}};
  const std::string rsaFirst = "expect checkpw password=@pw\nsend then rsa\n";
  return {
      {"Password", kPasswordHost, "", {}, Request::kPassword, 0, " ANOPWD", "expect checkpw password=@pw",
       "send pwanswer", "", "", Password(kTestPassword), Password("Wrong-Passw0rd"), 23, "", {24}, "",
       "password matched, long form"},
      // featureListEx2 bit 25: the 16-byte blank-padded form.
      {"PasswordShortForm", "features=0x80004800 ex=0x80001000 ex2=0x82000000", "", {}, Request::kPassword, 0,
       " ANOPWD", "expect checkpw password=@pw", "send pwanswer", "", "", Password(kTestPassword),
       Password("Wrong-Passw0rd"), 23, "", {24}, "", "password matched, short form"},
      {"PasswordTwoFactor", "features=0x80004800 ex=0x80001000" + withCode, "", {}, Request::kPassword, 0,
       " ANOPWD", "expect checkpw password=@pw code=@c", "send pwanswer", "", "", Password(kTestPassword, kCode),
       Password(kTestPassword, "11112222"), 23, "", {24}, "", "password matched, code matched, long form, two-factor"},
      // The ID travels upper-cased; the password keeps its case.
      {"GuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000", "", {}, Request::kGuestId, 0, " GUEPWD",
       "expect login id=@id password=@pw", "send loginanswer", " features=0x80004001 ex=0x80001000", "",
       GuestId(kTestPassword), GuestId("Wrong-Passw0rd"), 23, "", {24}, "", "id matched, password matched"},
      {"GuestIdTwoFactor", "features=0x80004001 ex=0x80001000" + withCode, "", {}, Request::kGuestId, 0, " GUEPWD",
       "expect login id=@id password=@pw code=@c", "send loginanswer", " features=0x80004001 ex=0x80001000", "",
       GuestId(kTestPassword, kCode), GuestId(kTestPassword, "11112222"), 23, "", {24}, "", "code matched"},
      // The packed Guest ID record: ID and password upper-cased.
      {"GuestIdPacked", "features=0x80004001 ex=0x80001000 ex2=0x80000000 ex3=0x10", "", {}, Request::kGuestId, 0,
       " GUEPWD", "expect packedlogin id=@id password=@pw", "send loginanswer", " features=0x80004001 ex=0x80001000",
       "", GuestId(kTestPassword), GuestId("Wrong-Passw0rd"), 23, "", {24}, "", "id matched, password matched"},
      // Windows, one step: user, domain, password and code in one masked stretch.
      {"WindowsOneStep", "features=0x80004800 ex=0x80001040 ex2=0x80000000", "", {}, Request::kWindows, 0,
       " SYSPWD", "expect ntonestep user=alice domain=OFFICE password=@pw", "send ntanswer", "", "",
       Windows(kTestPassword), Windows("Wrong-Passw0rd"), 23, "", {24}, "", "password matched"},
      {"WindowsOneStepTwoFactor", "features=0x80004800 ex=0x80001040" + withCode, "", {}, Request::kWindows, 0,
       " SYSPWD", "expect ntonestep user=alice domain=OFFICE password=@pw code=@c", "send ntanswer", "", "",
       Windows(kTestPassword, kCode), Windows(kTestPassword, "11112222"), 23, "", {24}, "", "code matched"},
      // Windows through the security package: NTLM, checked by the Host's acceptor.
      {"WindowsSspi", "features=0x80004800 ex=0x800010C0 ex2=0x80000000", "", {}, Request::kWindows, 0, " SYSPWD",
       "expect ntlm user=alice domain=OFFICE password=@pw", "send ntanswer", "", "", Windows(kTestPassword),
       Windows("Wrong-Passw0rd"), 23, "", {24}, "", "password matched"},
      // The directory service; the answer's status word says why a login failed.
      {"Directory", "features=0x80004800 ex=0x80101000 ex2=0x80000000", "", {}, Request::kDirectory, 0, " LDAPWD",
       "expect ldap user=alice password=@pw server=ldap.example", "send ldapanswer", "", "", Directory(kTestPassword),
       Directory("Wrong-Passw0rd"), 23, " status=18", {35, 24}, " status=12", "password matched"},
      {"DirectoryPacked", "features=0x80004800 ex=0x80101000 ex2=0x80000000 ex3=0x20", "", {}, Request::kDirectory,
       0, " LDAPWD", "expect packedldap user=alice password=@pw server=ldap.example", "send ldapanswer", "", "",
       Directory(kTestPassword), Directory("Wrong-Passw0rd"), 23, " status=18", {35, 24}, " status=12",
       "password matched"},
      // RSA SecurID after a password the Host found good (1F FF): the first success only
      // authenticates, the next record of success clears.
      {"Rsa", kPasswordHost, rsaFirst, passwordFirst, Request::kRsa, 1, " RSAPWD",
       "expect rsa user=alice passcode=@pc", "send rsaanswer", "", "send kssanswer result=0\n", Rsa(kPasscode),
       Rsa("12121212"), 23, "", {24}, "", "passcode matched", true, false},
      // The RSA server asks for a new PIN (0x34): the PIN request carries its mode.
      {"RsaPin", kPasswordHost,
       rsaFirst + "expect rsa user=alice passcode=@pc\nsend rsaanswer result=0x34 mode=2 min=4 max=8 pin=1234\n",
       {{Request::kPassword, Password(kTestPassword)}, {Request::kRsa, Rsa(kPasscode)}}, Request::kRsaPin, 2, " RSAPWD",
       "expect rsapin pin=@pin", "send rsaanswer", "", "send kssanswer result=0\n", Pin(kPin), Pin("654321"), 23,
       "", {24}, "", "pin matched", false, false},
      // The security server (1C FF): a Guest ID login follows, answered by 0x49.
      {"SecurityServer", kPasswordHost, kssFirst, passwordFirst, Request::kGuestId, 0, " GUEPWD",
       "expect login id=@id password=@pw", "send kssloginanswer", "", "send kssanswer result=0\n", GuestId(kTestPassword),
       GuestId("Wrong-Passw0rd"), 23, "", {24}, "", "id matched, password matched"},
      // The security server hands on to the directory (49 FF).
      {"SecurityServerThenDirectory", kPasswordHost,
       kssFirst + "expect login id=@id password=@pw\nsend then ldap\n",
       {{Request::kPassword, Password(kTestPassword)}, {Request::kGuestId, GuestId(kTestPassword)}}, Request::kDirectory, 0,
       " LDAPWD", "expect ldap user=alice password=@pw server=ldap.example", "send ldapanswer", "",
       "send kssanswer result=0\n", Directory(kTestPassword), Directory("Wrong-Passw0rd"), 23, " status=18", {35, 24},
       " status=12", "password matched"},
      // Access control: a proof keyed with the hosted service's secret over the call.
      {"AccessControl", "features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8", "", {}, Request::kAccessControl,
       0, " ANONAC", "expect nac secret=@s", "send loginanswer", "", "", Nac(true), Nac(false), 23, "", {24}, "",
       "matched"},
  };
}

class LoginKinds : public E2eTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    const KindCase& c = GetParam();
    for (const auto& [request, credentials] : c.priorAnswers) g_.desk().Answer(request, credentials);
  }
  std::string Head() {
    const KindCase& c = GetParam();
    return HostHeader(KindSecrets()) + Opening(c.initinfo) + c.before;
  }
  void ExpectDispatchTrace() {
    EXPECT_TRUE(Traced("Host dispatch answer: 1"));
    EXPECT_TRUE(Traced(" InterfaceVersion: 6"));
    EXPECT_TRUE(Traced("Resulting dispatch mode: 6"));
    EXPECT_TRUE(Traced("actual encryption"));
    EXPECT_TRUE(Traced(GetParam().traceWord)) << GetParam().traceWord;
  }
  // The requests of the steps before the one under test, then that one.
  std::vector<SeenRequest> OwnRequests() {
    std::vector<SeenRequest> all = g_.desk().Requests();
    const std::size_t prior = GetParam().priorAnswers.size();
    EXPECT_GE(all.size(), prior) << RequestsText(all);
    if (all.size() < prior) return {};
    return std::vector<SeenRequest>(all.begin() + static_cast<long>(prior), all.end());
  }
};

TEST_P(LoginKinds, TheRightAnswerClearsTheSession) {
  const KindCase& c = GetParam();
  Credentials right = c.right;
  right.twice = c.onceOnly;  // the second send must go nowhere: the Host's script would see it
  g_.desk().Answer(c.request, right);
  ASSERT_NO_FATAL_FAILURE(
      Start(Head() + c.expect + "\n" + c.answer + " result=0" + c.okFields + "\n" + c.after + kClearedEnd));
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_TRUE(g_.host().Has("END ran to the end"));
  EXPECT_TRUE(g_.host().Has("expect guestinit: matched"));
  EXPECT_TRUE(g_.host().Has(c.transcript)) << c.transcript;
  EXPECT_FALSE(g_.host().Has("mismatched"));
  EXPECT_TRUE(g_.host().Has("expect disconnect: matched 0C 00"));

  const std::vector<SeenRequest> requests = OwnRequests();
  ASSERT_EQ(requests.size(), 1u) << RequestsText(g_.desk().Requests());
  EXPECT_EQ(requests[0].request, c.request);
  EXPECT_EQ(requests[0].reason, 0u);
  EXPECT_EQ(requests[0].extra, c.shadow);
  EXPECT_EQ(requests[0].sessionStatus, 6);
  EXPECT_EQ(requests[0].sent, 0u);
  if (c.onceOnly) {
    EXPECT_EQ(requests[0].resent, 1u);
  }
  EXPECT_TRUE(g_.desk().ClearedToGo());
  const auto milestones = g_.desk().Milestones();
  ASSERT_FALSE(milestones.empty());
  EXPECT_EQ(milestones.back(), (std::pair<std::string, std::int32_t>{"cleared", 8}));

  ExpectDispatchTrace();
  EXPECT_TRUE(Traced("Setting authenticated flag"));
  EXPECT_TRUE(Traced("No confirm access"));
  EXPECT_EQ(Traced("Postponing confirm access"), !c.after.empty());
  EXPECT_TRUE(Traced("KxSSC_SendDisconnect"));
  if (c.request == Request::kWindows) {
    EXPECT_TRUE(Traced("hostSupportsSspi"));
  }
  ExpectStatusOrder();
  // Opening, opened, authenticating, authenticated; closing and closed.
  for (std::uint32_t status : {1u, 2u, 4u, 5u, 9u, 10u}) EXPECT_TRUE(g_.Reported(status)) << status;
  EXPECT_EQ(g_.app().StreamSetups(), std::vector<int>{0});
}

// The Host finds the credentials wrong: its answer 1 asks the Guest again (with the reason
// the answer maps to), and its answer 2 to the second wrong login fails the session with
// the answer's status. (After a wrong RSA PIN the Guest is asked for the RSA login again,
// not the PIN: that case is refused at once.)
TEST_P(LoginKinds, WrongCredentialsAreAskedForAgainThenRefused) {
  const KindCase& c = GetParam();
  g_.desk().Answer(c.request, c.wrong);
  g_.desk().Answer(c.request, c.wrong);
  const std::string retry = c.retries ? c.expect + "\n" + c.answer + " result=0 wrong=1" + c.retryFields + "\n" : "";
  ASSERT_NO_FATAL_FAILURE(Start(Head() + retry + c.expect + "\n" + c.answer + " result=0 wrong=2" + c.refuseFields +
                                "\nact hangup\n"));
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_TRUE(g_.host().Has("the answer says so")) << "the Host did not find the wrong credentials wrong";
  const std::vector<SeenRequest> requests = OwnRequests();
  ASSERT_EQ(requests.size(), c.retries ? 2u : 1u) << RequestsText(g_.desk().Requests());
  EXPECT_EQ(requests[0].reason, 0u);
  if (c.retries) {
    EXPECT_EQ(requests[1].request, c.request);
    EXPECT_EQ(requests[1].reason, c.retryReason);
    EXPECT_EQ(requests[1].sessionStatus, 6);
  }
  for (std::uint32_t status : c.refused) EXPECT_TRUE(g_.Reported(status)) << status << " in " << Join(g_.ReportNumbers());
  EXPECT_FALSE(g_.desk().ClearedToGo());
  EXPECT_FALSE(Traced("Setting authenticated flag"));
  ExpectDispatchTrace();
  ExpectStatusOrder();
}

// One request, one login: a second call of the RSA sender for the same request must send
// nothing (the Host's script would see a second packed record where it expects the
// disconnect).
class RsaLogins : public LoginKinds {};

TEST_P(RsaLogins, ASecondSendForOneRequestGoesNowhere) {
  const KindCase& c = GetParam();
  Credentials right = c.right;
  right.twice = true;
  g_.desk().Answer(c.request, right);
  ASSERT_NO_FATAL_FAILURE(
      Start(Head() + c.expect + "\n" + c.answer + " result=0" + c.okFields + "\n" + c.after + kClearedEnd));
  EXPECT_EQ(WaitEnd(), 0);
  const std::vector<SeenRequest> requests = OwnRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].resent, 1u);
}

std::vector<KindCase> RsaCases() {
  std::vector<KindCase> out;
  for (const KindCase& c : KindCases())
    if (!c.onceOnly) out.push_back(c);
  return out;
}

std::string KindCaseName(const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); }

INSTANTIATE_TEST_SUITE_P(Kinds, LoginKinds, ::testing::ValuesIn(KindCases()), KindCaseName);
INSTANTIATE_TEST_SUITE_P(Kinds, RsaLogins, ::testing::ValuesIn(RsaCases()), KindCaseName);

}  // namespace
}  // namespace pgr::e2e
