// The test Host's knobs that the client session reaches: each one makes the Host misbehave
// in one way, and the Guest must end in the status or event the Host's misbehaviour calls
// for - and end cleanly, whatever happened: the session removed and deleted by the
// application, no connection left, no login answer still running.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "shared_script.h"

namespace pgr::e2e {
namespace {

constexpr char16_t kPasswordW[] = u"Sesame-0pen!";

struct LoginKnobCase {
  const char* name;
  std::string script;                  // after the header
  std::vector<std::uint32_t> reports;  // status numbers that must be reported
  std::vector<std::uint32_t> events;   // application events that must come
  std::vector<std::string> traced;     // trace lines that must be written
  std::size_t requests;                // login requests the Guest must see
  bool cleared;                        // whether the session gets cleared to go
  // The test ends the session itself once this many requests came (the Host never
  // answers); otherwise the session must end on its own.
  bool endedByTest = false;
};

void PrintTo(const LoginKnobCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoginKnobCase> KnobCases() {
  const std::string login = Opening(kPasswordHost) + "expect checkpw password=@pw\n";
  return {
      // A refused dispatch is mode 0: "Session ended by Host" and 11017.
      {"DispatchRefused", "expect dispatch code=1 type=6\nsend dispatch answer=0 version=6\nexpect hangup\n",
       {29}, {kx_event::kDispatchEnded}, {"Host dispatch answer: 0", "Resulting dispatch mode: 0"}, 0, false},
      // A Host answering version 5 runs the conversation on the packet layer (11013), which
      // has no encrypting stream: the password is asked for but held back (91).
      {"Version5PacketLayer",
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=5\nexpect guestinit name=GUEST\n"
       "send initinfo " + kPasswordHost + "\nexpect hangup\n",
       {1, 2, 4, 91}, {kx_event::kDispatchInit}, {"Resulting dispatch mode: 5"}, 1, false},
      // An init info of an interface version other than 5 or 6 is refused without a login.
      {"InterfaceVersion4Refused", Opening(kPasswordHost + " iface=4") + "expect hangup\n", {},
       {kx_event::kHostRefused}, {}, 0, false},
      // A Host error refuses the session the same way.
      {"HostErrorRefused", Opening(kPasswordHost + " hosterror=60") + "expect hangup\n", {},
       {kx_event::kHostRefused}, {}, 0, false},
      // No key exchange: the stream set-up fails (11039) and the session closes unlogged.
      {"KeyExchangeOff", "set kex off\nexpect dispatch code=1 type=6\nsend dispatch answer=1 version=6\nexpect hangup\n",
       {}, {kx_event::kKeyExchangeFailed}, {}, 0, false},
      // A dispatch answer of 3 bytes: the binding tracker has no dispatch record, so the
      // encrypting streams cannot start; the session ends with a communication error.
      {"DispatchShort",
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6 short\nexpect hangup\n", {3}, {}, {}, 0,
       false},
      // A cut init info is refused: no login is asked for; the Host's hang-up ends it.
      {"InitInfoCut", Opening(kPasswordHost + " cut=20") + "act wait ms=300\nact hangup\n", {29}, {}, {}, 0, false},
      // A frame longer than the receive buffer ends the session.
      {"FrameTooBig",
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\nexpect guestinit name=GUEST\n"
       "send frame size=50000\nexpect hangup\n",
       {}, {}, {"RBIG"}, 0, false},
      // A Host without logins clears the Guest at once.
      {"NoLoginNeeded", Opening("features=0x80004000 ex=0x80001000 ex2=0x80000000") + kClearedEnd, {5}, {},
       {"Setting authenticated flag", "No confirm access"}, 0, true},
      // The Host ends the session: 0x10 with value 8.
      {"HostEnds", login + "send end\nexpect hangup\n", {29}, {}, {}, 1, false},
      // The Host hangs up in place of its login answer.
      {"HangupAtTheAnswer", "set hangup step=12\n" + login + "send pwanswer result=0\n", {29}, {}, {}, 1, false},
      // The line goes without a hang-up: the connection is lost.
      {"DropAtTheAnswer", "set drop step=12\n" + login + "send pwanswer result=0\n", {}, {}, {}, 1, false},
      // An unknown command ends the walk over what arrived; the login goes on.
      {"UnknownCommand", login + "send unknown code=0xEE\nsend pwanswer result=0\n" + kClearedEnd, {5}, {},
       {"UCMD"}, 1, true},
      // A Host that never answers the login: no session-layer time-out, the close ends it.
      {"StalledLogin", "set stall step=12\n" + login + "send pwanswer result=0\n", {}, {}, {}, 1, false, true},
      // A late answer is still taken.
      {"DelayedAnswer", "set delay step=12 ms=1500\n" + login + "send pwanswer result=0\n" + kClearedEnd, {5}, {}, {},
       1, true},
      // A Host that ignores the disconnect: the Guest hangs up itself after its wait.
      {"LingeringHost", "set linger\n" + login + "send pwanswer result=0\nexpect disconnect\nact hangup\n", {5}, {},
       {"+++ ", "++> "}, 1, true},
  };
}

class LoginKnobs : public E2eTest, public ::testing::WithParamInterface<LoginKnobCase> {};

TEST_P(LoginKnobs, LeadToTheirStatusAndEndTheSessionCleanly) {
  const LoginKnobCase& c = GetParam();
  Credentials right;
  right.password = kPasswordW;
  g_.desk().Answer(Request::kPassword, right);
  ASSERT_NO_FATAL_FAILURE(Start(HostHeader(std::string("secret @pw ") + kTestPassword + "\n") + c.script));
  if (c.endedByTest) {
    ASSERT_TRUE(g_.desk().WaitRequests(c.requests, 20000));
    std::string why;
    EXPECT_TRUE(g_.EndAll(&why)) << why;
  }
  ASSERT_TRUE(g_.WaitSessionGone(25000)) << "the session did not end";
  g_.host().Finish(20000);
  EXPECT_EQ(g_.desk().Requests().size(), c.requests) << RequestsText(g_.desk().Requests());
  EXPECT_EQ(g_.desk().ClearedToGo(), c.cleared);
  for (std::uint32_t status : c.reports) EXPECT_TRUE(g_.Reported(status)) << status;
  const std::vector<std::uint32_t> events = g_.app().Events();
  for (std::uint32_t event : c.events) {
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event << " in " << Join(events);
  }
  for (const std::string& line : c.traced) EXPECT_TRUE(Traced(line)) << line;
  ExpectStatusOrder();
}

INSTANTIATE_TEST_SUITE_P(Knobs, LoginKnobs, ::testing::ValuesIn(KnobCases()),
                         [](const ::testing::TestParamInfo<LoginKnobCase>& i) { return std::string(i.param.name); });

// Knobs that shape the login itself: the requests must come with the reasons the Host's
// answers call for, and the session end as the table says.
struct FlowCase {
  const char* name;
  std::string script;  // after the header
  std::vector<std::pair<Request, Credentials>> answers;
  std::vector<DWORD> reasons;          // of the requests, in order
  std::vector<std::uint32_t> reports;  // status numbers that must be reported
  std::vector<std::string> traced;
  bool cleared;
  bool placed = true;  // whether the call is placed at all
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

Credentials Pw(const char16_t* password, const char16_t* code = u"") {
  Credentials c;
  c.password = password;
  c.code2fa = code;
  return c;
}
Credentials Id(const char16_t* newPassword) {
  Credentials c;
  c.guestId = u"guest-7731x";
  c.password = kPasswordW;
  c.newPassword = newPassword;
  return c;
}

std::vector<FlowCase> Flows() {
  const std::string login = Opening(kPasswordHost) + "expect checkpw password=@pw\n";
  const std::string packedId = "features=0x80004001 ex=0x80001000 ex2=0x80000000 ex3=0x10";
  Credentials nac;
  for (int i = 0; i < 64; ++i) nac.nacSecret.push_back(static_cast<std::uint8_t>(0x21 + i));
  return {
      // No station of that name: 27 (this machine has an address) or 28, no call.
      {"NameNone", "name none\n", {}, {}, {}, {}, false, false},
      // Confirm access: waited for (6), then allowed (8) or denied (7).
      {"ConfirmAllowed", "set confirm answer=0 delay=200\n" + login + "send pwanswer result=0\n" + kClearedEnd,
       {{Request::kPassword, Pw(kPasswordW)}}, {0}, {6, 8}, {"Confirm access enabled"}, true},
      {"ConfirmDenied", "set confirm answer=1 delay=200\n" + login + "send pwanswer result=0\nexpect hangup\n",
       {{Request::kPassword, Pw(kPasswordW)}}, {0}, {6, 7}, {"Confirm access enabled"}, false},
      // The Host checks the two-factor code: a wrong one is answered 1.
      {"TwoFactorWrongCode",
       "set twofactor code=@c len=8\n" + login + "send pwanswer result=0\nexpect checkpw password=@pw\n"
       "send pwanswer result=0\n" + kClearedEnd,
       {{Request::kPassword, Pw(kPasswordW, u"11112222")}, {Request::kPassword, Pw(kPasswordW, u"48213377")}},
       {0, 23}, {}, {}, true},
      // The Host asks for a new password (25); a rejected one asks again with 47.
      {"NewPassword",
       Opening(packedId) + "expect packedlogin id=@id password=@pw\nsend newpassword\n"
       "expect packedlogin id=@id password=@pw newpassword=@np\nsend loginanswer result=0\n" + kClearedEnd,
       {{Request::kGuestId, Id(u"")}, {Request::kGuestId, Id(u"N3w-Secret")}}, {0, 25}, {}, {}, true},
      {"NewPasswordRejected",
       Opening(packedId) + "expect packedlogin id=@id password=@pw\nsend newpassword rejected\n"
       "expect packedlogin id=@id password=@pw newpassword=@np\nsend loginanswer result=0\n" + kClearedEnd,
       {{Request::kGuestId, Id(u"")}, {Request::kGuestId, Id(u"N3w-Secret")}}, {0, 47}, {}, {}, true},
      // An access-control error of the Host (72) asks for the access-control login with 55.
      {"AccessControlHostError",
       Opening("features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8 hosterror=72") +
           "expect nac secret=@s\nsend loginanswer result=0\n" + kClearedEnd,
       {{Request::kAccessControl, nac}}, {55}, {}, {" ANONAC"}, true},
  };
}

class LoginFlows : public E2eTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(LoginFlows, AskWithTheReasonsTheHostCallsFor) {
  const FlowCase& c = GetParam();
  for (const auto& [request, credentials] : c.answers) g_.desk().Answer(request, credentials);
  std::string nacHex;
  for (int i = 0; i < 64; ++i) nacHex += HexOf(std::string(1, static_cast<char>(0x21 + i)), true);
  const std::string secrets = std::string("secret @pw ") + kTestPassword +
                              "\nsecret @c 48213377\nsecret @id GUEST-7731X\nsecret @np N3W-SECRET\nsecret @s " +
                              nacHex + "\n";
  const std::string script = (c.placed ? HostHeader(secrets) : "role host\nlisten tcp 127.0.0.1:0\n" + secrets) +
                             c.script;
  std::string first, error;
  ASSERT_TRUE(g_.StartHost(script, &first)) << first;
  ASSERT_TRUE(g_.OpenLine(&error)) << error;
  const DWORD opened = g_.OpenSession();
  if (!c.placed) {
    EXPECT_EQ(opened, 1u);
    EXPECT_TRUE(g_.Reported(g_.app().HasNetworkAddress() ? 27 : 28)) << Join(g_.ReportNumbers());
  } else {
    ASSERT_EQ(opened, 0u);
  }
  ASSERT_TRUE(g_.WaitSessionGone(25000)) << "the session did not end";
  if (c.placed) g_.host().Finish(20000);
  std::vector<DWORD> reasons;
  for (const SeenRequest& r : g_.desk().Requests()) reasons.push_back(r.reason);
  EXPECT_EQ(reasons, c.reasons) << RequestsText(g_.desk().Requests());
  EXPECT_EQ(g_.desk().ClearedToGo(), c.cleared);
  for (std::uint32_t status : c.reports) EXPECT_TRUE(g_.Reported(status)) << status << " in " << Join(g_.ReportNumbers());
  for (const std::string& line : c.traced) EXPECT_TRUE(Traced(line)) << line;
  ExpectStatusOrder();
}

INSTANTIATE_TEST_SUITE_P(Knobs, LoginFlows, ::testing::ValuesIn(Flows()),
                         [](const ::testing::TestParamInfo<FlowCase>& i) { return std::string(i.param.name); });

// A Host gives itself its name zero-padded, as typed; an entry names it the same way, with
// nothing padded by hand. The hand-padded form must then miss, or the case would prove
// nothing.
struct NameFormCase {
  const char* name;
  std::u16string entry;
  bool found;
};

void PrintTo(const NameFormCase& c, std::ostream* os) { *os << c.name; }

class ExactNameSearch : public E2eTest, public ::testing::WithParamInterface<NameFormCase> {};

TEST_P(ExactNameSearch, FindsTheZeroPaddedNameAsTyped) {
  const NameFormCase& c = GetParam();
  g_.desk().Answer(Request::kPassword, Pw(kPasswordW));
  const std::string header = HostHeader(std::string("secret @pw ") + kTestPassword + "\n") + "set name zeropadded\n";
  const std::string script =
      header + (c.found ? Opening(kPasswordHost) + "expect checkpw password=@pw\nsend pwanswer result=0\n" + kClearedEnd
                        : std::string());
  std::string first, error;
  ASSERT_TRUE(g_.StartHost(script, &first)) << first;
  ASSERT_TRUE(g_.OpenLine(&error)) << error;
  const DWORD opened = g_.OpenSession(c.entry);
  if (!c.found) {
    EXPECT_EQ(opened, 1u);
    EXPECT_TRUE(g_.Reported(g_.app().HasNetworkAddress() ? 27 : 28)) << Join(g_.ReportNumbers());
    return;
  }
  ASSERT_EQ(opened, 0u) << "reports " << Join(g_.ReportNumbers());
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_TRUE(g_.desk().ClearedToGo());
}

INSTANTIATE_TEST_SUITE_P(
    NameForms, ExactNameSearch,
    ::testing::Values(NameFormCase{"TypedPlainly", u"h::TESTHOST", true},
                      NameFormCase{"PaddedByHandMisses", kHostName, false}),
    [](const ::testing::TestParamInfo<NameFormCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
