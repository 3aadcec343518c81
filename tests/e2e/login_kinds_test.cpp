// Every login kind end to end: the Guest's client session against the test Host program.
// The Host's init info asks for one kind; the right request must reach the Guest with
// reason 0, the credentials the operator gives must arrive in the layout the Host reads
// (its transcript says "matched"), a right answer must clear the session, a rejected one
// must ask again with 23, and a final refusal must fail the session with its status. Each
// conversation also shows the session's statuses in order, the trace lines of the
// dispatch, the kind and the authentication, and a clean end: the session removed and
// deleted by the application, no connection left.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace pgr::e2e {
namespace {

// The Host's secrets as the scripts name them; the Guest answers with the same values
// (case differences are the test's point where a kind upper-cases).
constexpr char kPassword[] = "Sesame-0pen!";
constexpr char16_t kPasswordW[] = u"Sesame-0pen!";
constexpr char kWrongPassword[] = "Wrong-Passw0rd";
constexpr char16_t kWrongPasswordW[] = u"Wrong-Passw0rd";
constexpr char16_t kGuestIdW[] = u"guest-7731x";
constexpr char kGuestIdUpper[] = "GUEST-7731X";
constexpr char kCode[] = "48213377";
constexpr char16_t kCodeW[] = u"48213377";

struct KindCase {
  const char* name;
  std::string initinfo;   // the init info's fields
  Request request;        // what the Guest must be asked
  const char* traceWord;  // the kind's trace word
  std::string secrets;    // "secret ..." lines
  // The Host's check of the login as it arrives, with the right and the wrong credentials.
  std::string expectRight, expectWrong;
  std::string accept, retry, refuse;  // the Host's answers
  Credentials right, wrong;
  std::uint32_t refusedStatus;
  std::string transcript;  // what the Host's transcript says of the right login's layout
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

Credentials Password(const char16_t* password) {
  Credentials c;
  c.password = password;
  return c;
}

Credentials GuestId(const char16_t* id, const char16_t* password) {
  Credentials c;
  c.guestId = id;
  c.password = password;
  return c;
}

Credentials WithCode(Credentials c) {
  c.code2fa = kCodeW;
  return c;
}

std::vector<KindCase> Cases() {
  const std::string secrets = std::string("secret @pw ") + kPassword + "\nsecret @bad " + kWrongPassword +
                              "\nsecret @id " + kGuestIdUpper + "\nsecret @c " + kCode + "\n";
  // The two-factor extension (featureListEx2 bit 30) with its flags and code length.
  const std::string twoFactor = " flags2fa=4 len2fa=8";
  return {
      {"Password", "features=0x80004800 ex=0x80001000 ex2=0x80000000", Request::kPassword, " ANOPWD", secrets,
       "expect checkpw password=@pw", "expect checkpw password=@bad", "send pwanswer result=0",
       "send pwanswer result=1", "send pwanswer result=2", Password(kPasswordW), Password(kWrongPasswordW), 24,
       "password matched, long form"},
      // A Host with featureListEx2 bit 25 takes the 16-byte blank-padded form.
      {"PasswordShortForm", "features=0x80004800 ex=0x80001000 ex2=0x82000000", Request::kPassword, " ANOPWD",
       secrets, "expect checkpw password=@pw", "expect checkpw password=@bad", "send pwanswer result=0",
       "send pwanswer result=1", "send pwanswer result=2", Password(kPasswordW), Password(kWrongPasswordW), 24,
       "password matched, short form"},
      {"PasswordTwoFactor", "features=0x80004800 ex=0x80001000 ex2=0xC0000000" + twoFactor, Request::kPassword,
       " ANOPWD", secrets, "expect checkpw password=@pw code=" + std::string(kCode), "expect checkpw password=@bad code=" + std::string(kCode),
       "send pwanswer result=0", "send pwanswer result=1", "send pwanswer result=2", WithCode(Password(kPasswordW)),
       WithCode(Password(kWrongPasswordW)), 24, "password matched, code=" + std::string(kCode) + ", long form, two-factor"},
      // The ID travels upper-cased; the password keeps its case.
      {"GuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000", Request::kGuestId, " GUEPWD", secrets,
       "expect login id=@id password=@pw", "expect login id=@id password=@bad",
       "send loginanswer result=0 features=0x80004001 ex=0x80001000", "send loginanswer result=1",
       "send loginanswer result=2", GuestId(kGuestIdW, kPasswordW), GuestId(kGuestIdW, kWrongPasswordW), 24,
       "id matched, password matched"},
      {"GuestIdTwoFactor", "features=0x80004001 ex=0x80001000 ex2=0xC0000000" + twoFactor, Request::kGuestId,
       " GUEPWD", secrets, "expect login id=@id password=@pw code=" + std::string(kCode), "expect login id=@id password=@bad code=" + std::string(kCode),
       "send loginanswer result=0 features=0x80004001 ex=0x80001000", "send loginanswer result=1",
       "send loginanswer result=2", WithCode(GuestId(kGuestIdW, kPasswordW)),
       WithCode(GuestId(kGuestIdW, kWrongPasswordW)), 24, "id matched, password matched, code=" + std::string(kCode)},
  };
}

class LoginKinds : public E2eTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void ExpectDispatchTrace() {
    EXPECT_TRUE(Traced("Host dispatch answer: 1"));
    EXPECT_TRUE(Traced(" InterfaceVersion: 6"));
    EXPECT_TRUE(Traced("Resulting dispatch mode: 6"));
    EXPECT_TRUE(Traced("actual encryption"));
    EXPECT_TRUE(Traced(GetParam().traceWord)) << GetParam().traceWord;
  }
};

TEST_P(LoginKinds, TheRightAnswerClearsTheSession) {
  const KindCase& c = GetParam();
  Credentials right = c.right;
  right.twice = true;  // the second send must go nowhere: the Host's script would see it
  g_.desk().Answer(c.request, right);
  ASSERT_NO_FATAL_FAILURE(Start(HostHeader(c.secrets) + Opening(c.initinfo) + c.expectRight + "\n" + c.accept +
                                "\n" + kClearedEnd));
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_TRUE(g_.host().Has("END ran to the end"));
  EXPECT_TRUE(g_.host().Has("expect guestinit: matched"));
  EXPECT_TRUE(g_.host().Has(c.transcript)) << c.transcript;
  EXPECT_TRUE(g_.host().Has("expect disconnect: matched 0C 00"));

  const std::vector<SeenRequest> requests = g_.desk().Requests();
  ASSERT_EQ(requests.size(), 1u) << RequestsText(requests);
  EXPECT_EQ(requests[0].request, c.request);
  EXPECT_EQ(requests[0].reason, 0u);
  EXPECT_EQ(requests[0].sessionStatus, 6);
  EXPECT_EQ(requests[0].sent, 0u);
  EXPECT_EQ(requests[0].resent, 1u);
  EXPECT_TRUE(g_.desk().ClearedToGo());
  const auto milestones = g_.desk().Milestones();
  ASSERT_GE(milestones.size(), 2u);
  EXPECT_EQ(milestones.back(), (std::pair<std::string, std::int32_t>{"cleared", 8}));

  ExpectDispatchTrace();
  EXPECT_TRUE(Traced("Setting authenticated flag"));
  EXPECT_TRUE(Traced("No confirm access"));
  EXPECT_TRUE(Traced("KxSSC_SendDisconnect"));
  ExpectStatusOrder();
  // Opening, opened, authenticating, authenticated; closing and closed.
  for (std::uint32_t status : {1u, 2u, 4u, 5u, 9u, 10u}) EXPECT_TRUE(g_.Reported(status)) << status;
  EXPECT_EQ(g_.app().StreamSetups(), std::vector<int>{0});
}

TEST_P(LoginKinds, ARejectedAnswerAsksAgainWithInvalidCredentials) {
  const KindCase& c = GetParam();
  g_.desk().Answer(c.request, c.wrong);
  g_.desk().Answer(c.request, c.right);
  ASSERT_NO_FATAL_FAILURE(Start(HostHeader(c.secrets) + Opening(c.initinfo) + c.expectWrong + "\n" + c.retry + "\n" +
                                c.expectRight + "\n" + c.accept + "\n" + kClearedEnd));
  EXPECT_EQ(WaitEnd(), 0);
  const std::vector<SeenRequest> requests = g_.desk().Requests();
  ASSERT_EQ(requests.size(), 2u) << RequestsText(requests);
  EXPECT_EQ(requests[0].reason, 0u);
  EXPECT_EQ(requests[1].request, c.request);
  EXPECT_EQ(requests[1].reason, 23u);
  EXPECT_TRUE(g_.desk().ClearedToGo());
  ExpectStatusOrder();
}

TEST_P(LoginKinds, AFinalRefusalFailsTheSessionWithItsStatus) {
  const KindCase& c = GetParam();
  g_.desk().Answer(c.request, c.wrong);
  ASSERT_NO_FATAL_FAILURE(
      Start(HostHeader(c.secrets) + Opening(c.initinfo) + c.expectWrong + "\n" + c.refuse + "\nact hangup\n"));
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_TRUE(g_.Reported(c.refusedStatus)) << Join(g_.ReportNumbers());
  EXPECT_FALSE(g_.desk().ClearedToGo());
  EXPECT_EQ(g_.desk().Requests().size(), 1u);
  EXPECT_FALSE(Traced("Setting authenticated flag"));
  ExpectDispatchTrace();
  ExpectStatusOrder();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoginKinds, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
