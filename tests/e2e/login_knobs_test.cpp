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

namespace pgr::e2e {
namespace {

constexpr char kPassword[] = "Sesame-0pen!";
constexpr char16_t kPasswordW[] = u"Sesame-0pen!";
const std::string kPasswordHost = "features=0x80004800 ex=0x80001000 ex2=0x80000000";

struct KnobCase {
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

void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.name; }

std::vector<KnobCase> Cases() {
  const std::string login = Opening(kPasswordHost) + "expect checkpw password=@pw\n";
  return {
      // A refused dispatch is mode 0: "Session ended by Host" and 11017.
      {"DispatchRefused", "expect dispatch code=1 type=6\nsend dispatch answer=0 version=6\nexpect hangup\n",
       {29}, {kx_event::kDispatchEnded}, {"Host dispatch answer: 0", "Resulting dispatch mode: 0"}, 0, false},
      // A Host answering version 5 runs the conversation on the packet layer (11013), which
      // has no encrypting stream: the password is asked for but held back (63).
      {"Version5PacketLayer",
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=5\nexpect guestinit name=GUEST\n"
       "send initinfo " + kPasswordHost + "\nexpect hangup\n",
       {1, 2, 4, 63}, {kx_event::kDispatchInit}, {"Resulting dispatch mode: 5"}, 1, false},
      // Version 7 on a type-6 session is mode 6.
      {"Version7IsMode6",
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=7\nexpect guestinit name=GUEST\n"
       "send initinfo " + kPasswordHost + "\nexpect checkpw password=@pw\nsend pwanswer result=0\n" + kClearedEnd,
       {5}, {kx_event::kDispatchStreams}, {"Resulting dispatch mode: 6"}, 1, true},
      // An init info of an interface version other than 5 or 6 is refused without a login.
      {"InterfaceVersion4Refused", Opening(kPasswordHost + " iface=4") + "expect hangup\n", {},
       {kx_event::kHostRefused}, {}, 0, false},
      // A Host error refuses the session the same way.
      {"HostErrorRefused", Opening(kPasswordHost + " hosterror=60") + "expect hangup\n", {},
       {kx_event::kHostRefused}, {}, 0, false},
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

class LoginKnobs : public E2eTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(LoginKnobs, LeadToTheirStatusAndEndTheSessionCleanly) {
  const KnobCase& c = GetParam();
  Credentials right;
  right.password = kPasswordW;
  g_.desk().Answer(Request::kPassword, right);
  ASSERT_NO_FATAL_FAILURE(Start(HostHeader(std::string("secret @pw ") + kPassword + "\n") + c.script));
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

INSTANTIATE_TEST_SUITE_P(Knobs, LoginKnobs, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KnobCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
