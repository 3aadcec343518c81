// The test Host's login words, driven by the scripted Guest over a real line: every login
// kind is read in its layout and checked, a right one answered with its success and a wrong
// one with the script's wrong= result (the script goes on, the transcript says only
// matched or mismatched); the NTLM exchange is really checked; the next-step, new-password,
// two-factor and confirm-access words send what the Guest's login acts on; and the gateway
// and connection-server roles play their login on a first call and the Host on a second.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "host_login_records.h"
#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "ntlm_initiator.h"
#include "scripted_guest.h"
#include "socket_relay.h"

namespace pgr_testhost {
namespace {

// 64 secret bytes as the script names them (128 hexadecimal digits).
const std::string kSecretHex(128, 'a');
const Bytes kSecret(64, 0xAA);

std::string Header(const std::string& role = "host") {
  return "role " + role + "\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
         "secret @pw hunter2\nsecret @np fresh1\nsecret @c 246810\nsecret @t TICKET-42\n"
         "secret @nac " + kSecretHex + "\n";
}

// The Host's side up to the init info.
std::string Opening(const std::string& initinfo, int code = 1) {
  return "expect dispatch code=" + std::to_string(code) + " type=6\nsend dispatch\nexpect guestinit\n" + initinfo + "\n";
}

class Logins : public ::testing::Test {
 protected:
  // Starts the Host, calls it and walks the Guest's side to the init info.
  void Open(HostProcess& host, ScriptedGuest& guest, const std::string& script, InitInfo* info) {
    std::string first;
    ASSERT_TRUE(host.Start(script, &first)) << first;
    GuestLine line;
    line.port = host.port();
    line.hostAddress = host.address();
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_TRUE(guest.OpenSession(1, kQelAlgHigh, &error)) << error << "\n" << host.Transcript();
    ASSERT_TRUE(guest.ReadInitInfo(info, &error)) << error;
  }

  // Sends the login and reads the answer with `code`; its result byte.
  int Answer(ScriptedGuest& guest, const Bytes& login, std::uint8_t code) {
    EXPECT_EQ(guest.Send(login), 0);
    Bytes answer;
    std::string error;
    EXPECT_TRUE(guest.ReceiveAnswer(code, &answer, &error)) << error;
    if (code == 0x40) {
      NtAnswer nt;
      return ReadNtAnswer(answer, &nt, &error) ? nt.result : -1;
    }
    return answer.size() > 1 ? answer[1] : -1;
  }

  // The disconnect, and the Host's end. The Guest's line stays until the Host has hung up:
  // a record's send completes with the far end's acknowledgement, which a closed line never
  // gives.
  void End(HostProcess& host, ScriptedGuest& guest) {
    EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    guest.Close();
  }
};

struct Kind {
  const char* name;
  const char* initinfo;
  const char* expect;
  const char* answer;
  std::uint8_t answerCode;
  // The Guest's login, with the right credentials or wrong ones.
  std::function<Bytes(ScriptedGuest&, const InitInfo&, bool right)> login;
};

Bytes Packed(PackedLogin login) { return WritePackedLogin(login); }

const Kind kKinds[] = {
    {"password", "send initinfo features=0x80004800", "expect checkpw password=@pw", "send pwanswer result=0 wrong=1",
     0x0A,
     [](ScriptedGuest&, const InitInfo& info, bool right) {
       return WriteCheckPw({right ? "hunter2" : "hunter3", false, ""}, info.mask, true);
     }},
    {"Guest ID", "send initinfo features=0x80004801", "expect login id=GUEST7 password=@pw",
     "send loginanswer result=0 wrong=1 features=0x80004801", 0x12,
     [](ScriptedGuest&, const InitInfo& info, bool right) {
       return WriteIdLogin({"guest7", {right ? "hunter2" : "Hunter2", false, ""}}, info.mask, true);
     }},
    {"packed Guest ID", "send initinfo features=0x80004801", "expect packedlogin id=guest7 password=@pw newpassword=@np",
     "send loginanswer result=0 wrong=1 features=0x80004801", 0x12,
     [](ScriptedGuest&, const InitInfo&, bool right) {
       PackedLogin l;
       l.user = "guest7";
       l.password = right ? "hunter2" : "hunter9";
       l.newPassword = "fresh1";
       l.hasNew = true;
       return Packed(l);
     }},
    {"Windows one step", "send initinfo ex=0x80001040", "expect ntonestep user=alice domain=DOM password=@pw",
     "send ntanswer result=0 wrong=1", 0x40,
     [](ScriptedGuest&, const InitInfo& info, bool right) {
       return WriteNtOneStepLogin({1, "alice", "DOM", right ? "hunter2" : "hunter", ""}, info.mask);
     }},
    {"directory", "send initinfo ex=0x80101000", "expect ldap user=bob password=@pw server=ldap.test",
     "send ldapanswer result=0 wrong=1 status=18", 0x46,
     [](ScriptedGuest&, const InitInfo& info, bool right) {
       return WriteDirectoryLogin({"bob", right ? "hunter2" : "x", "ldap.test"}, info.mask);
     }},
    {"packed directory", "send initinfo ex=0x80101000", "expect packedldap user=bob password=@pw server=ldap.test",
     "send ldapanswer result=0 wrong=1", 0x46,
     [](ScriptedGuest&, const InitInfo&, bool right) {
       PackedLogin l;
       l.kind = PackedKind::kDirectory;
       l.user = "bob";
       l.password = right ? "hunter2" : "hunter22";
       l.server = "ldap.test";
       return Packed(l);
     }},
    {"RSA", "send initinfo", "expect rsa user=carol passcode=@c", "send rsaanswer result=0 wrong=1", 0x1F,
     [](ScriptedGuest&, const InitInfo&, bool right) {
       PackedLogin l;
       l.kind = PackedKind::kRsa;
       l.user = "carol";
       l.passcode = right ? "246810" : "246811";
       return Packed(l);
     }},
    {"RSA PIN", "send initinfo", "expect rsapin pin=@c", "send rsaanswer result=0 wrong=1", 0x1F,
     [](ScriptedGuest&, const InitInfo&, bool right) {
       PackedLogin l;
       l.kind = PackedKind::kRsaPin;
       l.pin = right ? "246810" : "0000";
       return Packed(l);
     }},
    {"access control", "send initinfo features=0x80000000 ex3=0x8", "expect nac secret=@nac ticket=@t",
     "send loginanswer result=0 wrong=1 features=0x80004000", 0x12,
     [](ScriptedGuest& guest, const InitInfo&, bool right) {
       Bytes secret = kSecret;
       if (!right) secret[63] ^= 1;
       const std::string ticket = "TICKET-42";
       return WriteAccessSecretLogin({guest.AccessProof(secret), Bytes(ticket.begin(), ticket.end())});
     }},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// One case per kind: each starts the test Host twice, and all of them in one case would run
// for most of a minute.
class LoginKind : public Logins, public ::testing::WithParamInterface<Kind> {};

TEST_P(LoginKind, IsCheckedAndAnsweredRightOrWrong) {
  const Kind& kind = GetParam();
  for (const bool right : {true, false}) {
    SCOPED_TRACE(std::string(kind.name) + (right ? ", right" : ", wrong"));
    HostProcess host;
    ScriptedGuest guest;
    InitInfo info;
    ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                                 Header() + Opening(kind.initinfo) + kind.expect + "\n" + kind.answer +
                                     "\nexpect disconnect\nact hangup\n",
                                 &info));
    EXPECT_EQ(Answer(guest, kind.login(guest, info, right), kind.answerCode), right ? 0 : 1);
    End(host, guest);
    const std::string word = std::string(kind.expect).substr(7, std::string(kind.expect).find(' ', 7) - 7);
    EXPECT_TRUE(host.Has("STEP 13 expect " + word + ": " + (right ? "matched" : "mismatched")))
        << host.Transcript();
    if (!right) {
      EXPECT_TRUE(host.Has("the answer says so")) << host.Transcript();
      EXPECT_TRUE(host.Has("result 1 (the login did not match)")) << host.Transcript();
    }
    for (const char* secret : {"hunter", "246810", "TICKET-42", "aaaaaaaa"})
      EXPECT_FALSE(host.Has(secret)) << host.Transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(Every, LoginKind, ::testing::ValuesIn(kKinds), [](const ::testing::TestParamInfo<Kind>& i) {
  std::string name;
  for (const char c : std::string(i.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

// A wrong login with no wrong= on its answer ends the script: the Host does not guess.
TEST_F(Logins, AWrongLoginWithoutWrongOnItsAnswerEndsTheScript) {
  HostProcess host;
  ScriptedGuest guest;
  InitInfo info;
  ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                               Header() + Opening("send initinfo ex=0x80101000") +
                                   "expect ldap user=bob password=@pw server=ldap.test\nsend ldapanswer result=0\n",
                               &info));
  EXPECT_TRUE(guest.SendLast(WriteDirectoryLogin({"bob", "nope", "ldap.test"}, info.mask)));
  guest.Close();
  EXPECT_EQ(host.Finish(), 1) << host.Transcript();
  EXPECT_TRUE(host.Has("STEP 13 expect ldap: mismatched user=bob, password mismatched, server=ldap.test"))
      << host.Transcript();
}

// The security-package exchange with a real NTLM check: the right password is taken, a
// wrong one refused (the answer's wrong= result), and only `ntlm any` takes anything.
TEST_F(Logins, TheNtlmExchangeIsReallyChecked) {
  struct Case {
    const char* knob;
    const char* password;
    int result;
    const char* transcript;
  };
  for (const Case c : {Case{"", "hunter2", 0, "password matched"}, Case{"", "hunter3", 1, "password mismatched"},
                       Case{"set ntlm any\n", "whatever", 0, "any answer taken"}}) {
    SCOPED_TRACE(std::string(c.knob) + c.password);
    HostProcess host;
    ScriptedGuest guest;
    InitInfo info;
    ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                                 Header() + c.knob + Opening("send initinfo ex=0x800010C0") +
                                     "expect ntlm user=alice domain=DOM password=@pw\n"
                                     "send ntanswer result=0 wrong=1\nexpect disconnect\nact hangup\n",
                                 &info));
    NtlmInitiator initiator("DOM", "alice", c.password);
    Bytes negotiate, authenticate;
    bool done = false;
    std::string error;
    ASSERT_TRUE(initiator.Step({}, &negotiate, &done, &error)) << error;
    NtNextLogin next;
    next.payload = negotiate;
    ASSERT_EQ(guest.Send(WriteNtFirstMessage({"alice", "DOM"}, next, info.mask)), 0);
    Bytes record;
    ASSERT_TRUE(guest.ReceiveAnswer(0x40, &record, &error)) << error;
    NtAnswer challenge;
    ASSERT_TRUE(ReadNtAnswer(record, &challenge, &error)) << error;
    EXPECT_EQ(challenge.result, 255);
    ASSERT_TRUE(initiator.Step(challenge.token, &authenticate, &done, &error)) << error;
    EXPECT_TRUE(done);
    next.context = 2;
    next.payload = authenticate;
    EXPECT_EQ(Answer(guest, WriteNtNextLogin(next, info.mask, false), 0x40), c.result);
    End(host, guest);
    EXPECT_TRUE(host.Has(c.transcript)) << host.Transcript();
    EXPECT_FALSE(host.Has("hunter")) << host.Transcript();
  }
}

// `ntlm loop`: the last token is answered with yet another challenge; the Host then only
// waits until the Guest ends the call.
TEST_F(Logins, NtlmLoopAnswersTheLastTokenAgain) {
  HostProcess host;
  ScriptedGuest guest;
  InitInfo info;
  ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                               Header() + "set ntlm loop\n" + Opening("send initinfo ex=0x800010C0") +
                                   "expect ntlm user=alice domain=DOM password=@pw\nexpect hangup\n",
                               &info));
  NtlmInitiator initiator("DOM", "alice", "hunter2");
  Bytes token;
  bool done = false;
  std::string error;
  ASSERT_TRUE(initiator.Step({}, &token, &done, &error)) << error;
  NtNextLogin next;
  next.payload = token;
  ASSERT_EQ(guest.Send(WriteNtFirstMessage({"alice", "DOM"}, next, info.mask)), 0);
  Bytes record;
  NtAnswer answer;
  ASSERT_TRUE(guest.ReceiveAnswer(0x40, &record, &error)) << error;
  ASSERT_TRUE(ReadNtAnswer(record, &answer, &error)) << error;
  ASSERT_TRUE(initiator.Step(answer.token, &token, &done, &error)) << error;
  next.context = 2;
  next.payload = token;
  ASSERT_EQ(guest.Send(WriteNtNextLogin(next, info.mask, false)), 0);
  ASSERT_TRUE(guest.ReceiveAnswer(0x40, &record, &error)) << error;
  ASSERT_TRUE(ReadNtAnswer(record, &answer, &error)) << error;
  EXPECT_EQ(answer.result, 255);
  const BYTE rc = guest.HangUp();
  EXPECT_TRUE(rc == 0 || rc == kQtlRcHungUp) << int{rc};
  guest.Close();
  EXPECT_EQ(host.Finish(), 0) << host.Transcript();
  EXPECT_TRUE(host.Has("answered the last token with 255 again (ntlm loop)")) << host.Transcript();
  EXPECT_TRUE(host.Has("ntlm loop: the Guest ended the call")) << host.Transcript();
}

// `twofactor`: the init info announces the code (second extended list bit 30, flags and
// length); a login with the right code is answered as scripted, a wrong one with 1.
TEST_F(Logins, TwoFactorCodesAreCheckedAndAWrongOneAnswersOne) {
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right code" : "wrong code");
    HostProcess host;
    ScriptedGuest guest;
    InitInfo info;
    ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                                 Header() + "set twofactor code=@c len=6\n" + Opening("send initinfo") +
                                     "expect checkpw password=@pw\nsend pwanswer result=0\nexpect disconnect\nact hangup\n",
                                 &info));
    EXPECT_TRUE(info.featuresEx2 & (1u << 30));
    EXPECT_EQ(info.flags2fa, 1);
    EXPECT_EQ(info.codeLength2fa, 6);
    EXPECT_EQ(Answer(guest, WriteCheckPw({"hunter2", true, right ? "246810" : "246811"}, info.mask, true), 0x0A),
              right ? 0 : 1);
    End(host, guest);
    EXPECT_TRUE(host.Has(right ? "two-factor code matched" : "two-factor code mismatched")) << host.Transcript();
    EXPECT_FALSE(host.Has("24681")) << host.Transcript();
  }
}

// A next step postpones confirm access: the first success after `then` only authenticates,
// the one after it brings the late confirm access the knob asks for.
TEST_F(Logins, ANextStepPostponesTheLateConfirmAccess) {
  HostProcess host;
  ScriptedGuest guest;
  InitInfo info;
  ASSERT_NO_FATAL_FAILURE(Open(host, guest,
                               Header() + "set confirm answer=0 delay=300\n" + Opening("send initinfo") +
                                   "expect checkpw password=@pw\nsend then kss\n"
                                   "expect login id=GUEST7 password=@pw\n"
                                   "send loginanswer result=0 features=0x80004C01\n"
                                   "send kssanswer result=0\nexpect disconnect\nact hangup\n",
                               &info));
  EXPECT_TRUE(info.features & (1u << 10));
  std::string error;
  Bytes record;
  ASSERT_EQ(guest.Send(WriteCheckPw({"hunter2", false, ""}, info.mask, true)), 0);
  ASSERT_TRUE(guest.ReceiveAnswer(0x1C, &record, &error)) << error;
  EXPECT_EQ(record[1], 0xFF);
  // The Host answers this login, then waits before its confirm access: the wait lies
  // between this moment and the confirm's arrival, however late the Guest reads.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Answer(guest, WriteIdLogin({"guest7", {"hunter2", false, ""}}, info.mask, true), 0x12), 0);
  ASSERT_TRUE(guest.ReceiveAnswer(0x1C, &record, &error)) << error;
  EXPECT_EQ(record[1], 0);
  ASSERT_TRUE(guest.ReceiveAnswer(0x11, &record, &error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(record, (Bytes{0x11, 0, 0}));
  End(host, guest);
  EXPECT_TRUE(host.Has("confirm: sent 11 0 after 300 ms")) << host.Transcript();
}

// The words that send one record the Guest's login acts on, each in its layout.
TEST_F(Logins, TheLoginWordsSendWhatTheGuestActsOn) {
  struct Word {
    const char* script;
    Bytes head;  // the record's first bytes
    std::size_t size;
  };
  const Word words[] = {
      {"send unsolicited", {0x0A, 0}, 3},
      {"send then rsa", {0x1F, 0xFF}, 51},
      {"send then ldap", {0x49, 0xFF}, 51},
      {"send then kss", {0x1C, 0xFF}, 52},
      {"send newpassword", {0x49, 100}, 51},
      {"send newpassword rejected", {0x1C, 0x5F}, 52},
      {"send rsaanswer result=0x34 mode=2 min=4 max=8 nonnumeric=1 pin=1357", {0x1F, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 51},
      {"send ldapanswer result=1 status=18", {0x46, 1, 18, 0, 0, 0}, 7},
      {"send kssloginanswer result=0x57", {0x49, 0x57}, 51},
      {"send confirm answer=1", {0x11, 1}, 3},
      {"send csanswer result=5", {0x4E, 0, 0, 0, 0, 5}, 2086},
      {"send end", {0x10, 8}, 3},
  };
  std::string script = Header() + Opening("send initinfo");
  for (const Word& w : words) script += std::string(w.script) + "\n";
  HostProcess host;
  ScriptedGuest guest;
  InitInfo info;
  ASSERT_NO_FATAL_FAILURE(Open(host, guest, script + "expect disconnect\nact hangup\n", &info));
  for (const Word& w : words) {
    SCOPED_TRACE(w.script);
    Bytes record;
    ASSERT_EQ(guest.Receive(&record), 0);
    ASSERT_EQ(record.size(), w.size);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(w.head.size())), w.head);
    EXPECT_EQ(record.back(), 0);
  }
  End(host, guest);
}

// `name none` registers no name and `listen none` takes no call: the Guest's call fails.
// Nothing answers, so the call ends only at its time-out: 2 s, still ten times what a call
// that is taken needs here. The Host stays up past it (`name none` listens three times its
// time-out, `listen none` waits its time-out), so the call fails while the Host is there.
TEST_F(Logins, ANameOrACallNobodyTakesFailsTheGuestsCall) {
  for (const char* header : {"role host\nlisten tcp 127.0.0.1:0\nname none\nset timeout ms=1000\n",
                             "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=3000\nset listen none\n"}) {
    SCOPED_TRACE(header);
    HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(std::string(header) + "expect dispatch\n", &first)) << first;
    ScriptedGuest guest;
    GuestLine line;
    line.port = host.port();
    line.callTimeoutMs = 2000;
    std::string error;
    EXPECT_FALSE(guest.Connect(line, "TESTHOST", &error));
    guest.Close();
    EXPECT_EQ(host.Finish(30000), 0) << host.Transcript();
  }
}

// The gateway and the connection server play their login on the first call and hang up
// after the Guest's disconnect; the Guest then calls the Host behind them on the same line.
TEST_F(Logins, GatewayAndConnectionServerPlayTheirLoginThenTheHost) {
  const std::string host =
      "call\n" + Opening("send initinfo") + "expect checkpw password=@pw\nsend pwanswer result=0\nexpect disconnect\nact hangup\n";
  for (const bool gateway : {true, false}) {
    SCOPED_TRACE(gateway ? "gateway" : "connection server");
    const std::string first =
        gateway ? Opening("send initinfo", 2) + "expect checkpw password=@pw\nsend pwanswer result=0\n"
                : Opening("send initinfo features=0x80000000", 6) + "expect ticket ticket=@t mode=1\nsend csanswer result=0\n";
    HostProcess process;
    std::string line1;
    ASSERT_TRUE(process.Start(Header(gateway ? "gateway" : "csserver") + first + "expect disconnect\nact hangup\n" + host,
                              &line1))
        << line1;
    ScriptedGuest guest;
    GuestLine line;
    line.port = process.port();
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    InitInfo info;
    ASSERT_TRUE(guest.OpenSession(gateway ? 2 : 6, kQelAlgHigh, &error)) << error << process.Transcript();
    ASSERT_TRUE(guest.ReadInitInfo(&info, &error)) << error;
    if (gateway) {
      EXPECT_EQ(Answer(guest, WriteCheckPw({"hunter2", false, ""}, info.mask, true), 0x0A), 0);
    } else {
      CsTicket ticket;
      ticket.ticket = u"TICKET-42";
      Bytes record;
      ASSERT_EQ(guest.Send(WriteCsTicket(ticket)), 0);
      ASSERT_TRUE(guest.ReceiveAnswer(0x4E, &record, &error)) << error;
      std::uint32_t result = 7;
      ASSERT_TRUE(ReadCsAnswer(record, &result, &error)) << error;
      EXPECT_EQ(result, 0u);
    }
    EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    Bytes ignored;
    EXPECT_NE(guest.Receive(&ignored), 0);  // the hang-up
    // On a failure the transcript is read to its end first.
    const auto transcript = [&process] { return process.Finish(5000), process.Transcript(); };
    ASSERT_TRUE(guest.CallAgain("TESTHOST", &error)) << error << transcript();
    ASSERT_TRUE(guest.OpenSession(1, kQelAlgHigh, &error)) << error << transcript();
    ASSERT_TRUE(guest.ReadInitInfo(&info, &error)) << error << transcript();
    EXPECT_EQ(Answer(guest, WriteCheckPw({"hunter2", false, ""}, info.mask, true), 0x0A), 0);
    End(process, guest);
    EXPECT_TRUE(process.Has("call: taken")) << process.Transcript();
    if (!gateway) {
      EXPECT_TRUE(process.Has("expect ticket: matched ticket matched, mode=1")) << process.Transcript();
    }
    EXPECT_FALSE(process.Has("TICKET-42")) << process.Transcript();
  }
}

}  // namespace
}  // namespace pgr_testhost

namespace pgr_testhost {
namespace {

// The longest login exchanges on a line that splits and damages (byte stream) or drops,
// duplicates and reorders (datagrams) what it carries: the NTLM tokens and the connection
// server's 2085-byte answer arrive whole and in order, or the test fails in its time.
TEST(HostileLineLogins, TheNtlmExchangeAndTheLongAnswerSurviveAFaultyLine) {
  struct Case {
    pgr_test_line::TestLineForm form;
    pgr_test_line::FaultPlan plan;
  };
  DWORD played = 0;
  for (const Case c : {Case{pgr_test_line::TestLineForm::kStream, {13, 0, 0, 0, 40, 1, 3, 311}},
                       Case{pgr_test_line::TestLineForm::kDatagram, {17, 40, 40, 40, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.plan.seed);
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(c.form, fds));
    HostProcess host;
    std::string first;
    const std::string listen =
        c.form == pgr_test_line::TestLineForm::kDatagram ? "listen socket 3 datagram\n" : "listen socket 3\n";
    ASSERT_TRUE(host.Start("role host\n" + listen + "name 1 TESTHOST\nsecret @pw hunter2\n" +
                               Opening("send initinfo ex=0x800010C0") +
                               "expect ntlm user=alice domain=DOM password=@pw\n"
                               "send ntanswer result=0 wrong=1\nsend csanswer result=0\n"
                               "expect disconnect\nact hangup\n",
                           &first, fds[1]))
        << first;
    ScriptedGuest guest;
    GuestLine line;
    line.fd = fds[0];
    line.form = c.form;
    line.plan = c.plan;
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_TRUE(guest.OpenSession(1, kQelAlgHigh, &error)) << error;
    InitInfo info;
    ASSERT_TRUE(guest.ReadInitInfo(&info, &error)) << error;
    NtlmInitiator initiator("DOM", "alice", "hunter2");
    Bytes token;
    bool done = false;
    ASSERT_TRUE(initiator.Step({}, &token, &done, &error)) << error;
    NtNextLogin next;
    next.payload = token;
    ASSERT_EQ(guest.Send(WriteNtFirstMessage({"alice", "DOM"}, next, info.mask)), 0);
    Bytes record;
    NtAnswer answer;
    ASSERT_TRUE(guest.ReceiveAnswer(0x40, &record, &error)) << error;
    ASSERT_TRUE(ReadNtAnswer(record, &answer, &error)) << error;
    ASSERT_TRUE(initiator.Step(answer.token, &token, &done, &error)) << error;
    next.context = 2;
    next.payload = token;
    ASSERT_EQ(guest.Send(WriteNtNextLogin(next, info.mask, false)), 0);
    ASSERT_TRUE(guest.ReceiveAnswer(0x40, &record, &error)) << error;
    ASSERT_TRUE(ReadNtAnswer(record, &answer, &error)) << error;
    EXPECT_EQ(answer.result, 0);
    ASSERT_TRUE(guest.ReceiveAnswer(0x4E, &record, &error)) << error;
    EXPECT_EQ(record, WriteCsAnswer(0));
    EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    EXPECT_TRUE(host.Has("password matched")) << host.Transcript();
    const pgr_test_line::TestLineStats faults = guest.station().relay()->stats();
    played += faults.dropped + faults.corrupted + faults.duplicated + faults.reordered;
    guest.Close();
  }
  // A short exchange may pass one line untouched; both together must have met faults.
  EXPECT_GT(played, 0u) << "the lines played no fault at all";
}

}  // namespace
}  // namespace pgr_testhost
