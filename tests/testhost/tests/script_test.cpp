// The test Host's script: what it accepts, and that every typing error is refused with the
// line it is on, before anything runs - in the reader and in the program, which then ends
// with its script-error code and a clear first line.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "host_process.h"
#include "host_script.h"

namespace pgr_testhost {
namespace {

// The lines every script here opens with: a listening Host and its name.
constexpr char kOpening[] = "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n";

TEST(Script, AConversationReadsIntoItsSteps) {
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(std::string(kOpening) + "# a comment\n\n"
                                                  "secret @pw1 hunter2\n"
                                                  "set delay step=7 ms=200\n"
                                                  "expect dispatch code=1 type=6\n"
                                                  "send dispatch answer=1 version=0x6\n"
                                                  "expect checkpw password=@pw1\n"
                                                  "send pwanswer result=1 msg=12,Try_again,x\n"
                                                  "act hangup\n",
                          &script, &error))
      << error;
  ASSERT_EQ(script.steps.size(), 10u);
  EXPECT_EQ(script.secrets.at("@pw1"), "hunter2");
  const Step& dispatch = script.steps[6];
  EXPECT_EQ(dispatch.line, 9u);
  EXPECT_EQ(dispatch.verb, "send");
  EXPECT_EQ(dispatch.object, "dispatch");
  EXPECT_EQ(dispatch.Get("version"), "0x6");
  EXPECT_EQ(script.steps[8].Get("msg"), "12,Try_again,x");
}

TEST(Script, TypingErrorsAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string h = kOpening;
  const Case cases[] = {
      {"unknown step", h + "expext dispatch\n", "line 4: unknown step \"expext\""},
      {"unknown record", h + "expect dispatchh\n", "line 4: unknown expect \"dispatchh\""},
      {"unknown field", h + "expect dispatch cod=1\n", "line 4: unknown field \"cod\" of expect dispatch"},
      {"not a number", h + "send dispatch answer=one\n", "line 4: field \"answer\" is not a number: one"},
      {"number too large", h + "send dispatch version=0x100000000\n", "line 4: field \"version\" is not a number"},
      {"field twice", h + "expect dispatch code=1 code=2\n", "line 4: field \"code\" given twice"},
      {"undefined secret", h + "expect checkpw password=@pw2\n", "line 4: secret @pw2 is not defined above"},
      {"secret twice", h + "secret @a 1\nsecret @a 2\n", "line 5: secret @a given twice"},
      {"no act", h + "act\n", "line 4: act needs what to act"},
      {"unknown act", h + "act explode\n", "line 4: unknown act \"explode\""},
      {"rcinput without an end", h + "expect rcinput held=0\n", "line 4: expect rcinput needs records=, until=, typed= or ms="},
      {"rcinput keys not in pairs", h + "expect rcinput records=1 keys=1E9\n", "line 4: keys= is not pairs"},
      {"rcinput keys not hexadecimal", h + "expect rcinput records=1 keys=1EZZ\n", "line 4: keys= is not pairs"},
      {"host status field of another record", h + "send hoststatus error=5\n",
       "line 4: unknown field \"error\" of send hoststatus"},
      {"host status user state not a number", h + "send hoststatus userstate=locked\n",
       "line 4: field \"userstate\" is not a number: locked"},
      {"screen stream pause not a number", h + "send screenstream every=soon\n",
       "line 4: field \"every\" is not a number: soon"},
      {"request check of another record", h + "expect rccontrol kblock=1\n",
       "line 4: unknown field \"kblock\" of expect rccontrol"},
      {"screen knob without a kind", h + "send screenknob code=8\n", "line 4: send screenknob needs kind= one of the knobs, not \"\""},
      {"unknown screen knob", h + "send screenknob kind=explode\n", "line 4: send screenknob needs kind= one of the knobs, not \"explode\""},
      {"screen knob code not a number", h + "send screenknob kind=unknown code=x\n", "line 4: field \"code\" is not a number: x"},
      {"rm failure without its code", h + "expect rm fail=15000/5\n", "line 4: expect rm fail= is not SNAPIN/OPERATION/CODE"},
      {"rm operation in hexadecimal", h + "expect rm ops=15000/5,0x3A99/5\n", "line 4: expect rm ops= is not"},
      {"rm count not a number", h + "expect rm requests=two\n", "line 4: field \"requests\" is not a number: two"},
      {"unknown role", "role proxy\nlisten tcp 127.0.0.1:0\nname 1 X\n", "line 1: role \"proxy\" is none of host, gateway, csserver"},
      {"gateway without a second call", "role gateway\nlisten tcp 127.0.0.1:0\nname 1 X\n",
       "role gateway plays its login on the first call and the Host after a \"call\" line: it has none"},
      {"attribute on a host", "role host attribute=1\nlisten tcp 127.0.0.1:0\nname 1 X\n",
       "line 1: only role gateway takes attribute=N"},
      {"call with words", h + "call now\n", "line 4: call takes no words"},
      {"numeric field of a login answer", h + "send pwanswer result=0 wrong=no\n",
       "line 4: field \"wrong\" is not a number: no"},
      {"unknown next step", h + "send then radius\n", "line 4: unknown field \"radius\" of send then"},
      {"bad address", "role host\nlisten tcp 127.0.0.1\nname 1 X\n", "line 2: listen address is not ADDRESS:PORT"},
      {"udp without peer", "role host\nlisten udp 127.0.0.2:5000\nname 1 X\n", "line 2: listen udp needs peer=ADDRESS"},
      {"no name", "role host\nlisten tcp 127.0.0.1:0\n", "the script has no name line"},
      {"listen twice", h + "listen tcp 127.0.0.1:0\n", "line 4: listen given twice"},
      {"long name", "role host\nlisten tcp 127.0.0.1:0\nname 1 ABCDEFGHIJKLMNOPQ\n", "line 3: name takes a kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &script, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The remote-control words: the checks of what the Guest sends and the Host commands the
// input tests send.
TEST(Script, TheRemoteControlWordsRead) {
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(
      std::string(kOpening) +
          "expect rcinput records=3 keys=2A1E9EAA held=0 locks=0x40 local\n"
          "expect rcinput until=0x3F ms=500\n"
          "expect rccontrol format=1 colors=4 compress=8 validopt=1 opt=0xD7DE8 area=1 left=0 "
          "top=0 right=799 bottom=599 jpeg=1 level=80 take=0 guard=1\n"
          "send lockflags value=0x60\nsend sessionflags flags=2\nsend pointerpos x=10 y=20\n"
          "send hoststatus flags=1 a=0x4000 b=0 value=3 request=1 elevation=3 eleverror=1326\n",
      &script, &error))
      << error;
  ASSERT_EQ(script.steps.size(), 10u);
  EXPECT_EQ(script.steps[3].Get("keys"), "2A1E9EAA");
  EXPECT_TRUE(script.steps[3].Has("local"));
  EXPECT_EQ(script.steps[5].Get("opt"), "0xD7DE8");
  EXPECT_EQ(script.steps[9].Get("eleverror"), "1326");
}

// The screen knobs' words: every kind, a variant code, the spoiled list, a refresh that
// opens the screen again, control records passed over, the framebuffer as truth.
TEST(Script, TheScreenKnobWordsRead) {
  Script script;
  std::string error;
  std::string text =
      std::string(kOpening) + "send screen bits=24 save=/tmp/a.ppm truth=/tmp/t.ppm\n";
  const char* kinds[] = {"truncate", "length", "code100", "zero",  "unknown", "skipped", "beyond",  "header",
                         "level",    "early",  "cache",   "packed", "palette", "pointer", "deflate", "end"};
  for (const char* kind : kinds) text += std::string("send screenknob kind=") + kind + " code=9 save=/tmp/k.ppm spoiled=/tmp/s\n";
  text += "expect rccontrol skip format=2 refresh=1 reset=1\nsend screenrefresh restart=1 truth=/tmp/t.ppm\n";
  ASSERT_TRUE(ParseScript(text, &script, &error)) << error;
  ASSERT_EQ(script.steps.size(), 3u + 1u + 16u + 2u);
  EXPECT_EQ(script.steps[4].Get("kind"), "truncate");
  EXPECT_EQ(script.steps[4].Get("spoiled"), "/tmp/s");
  EXPECT_TRUE(script.steps[20].Has("skip"));
  EXPECT_EQ(script.steps[21].Get("restart"), "1");
}

// The login words: a two-factor code is a text (a secret), the roles and a second call read,
// and every login record and answer of the Host is a word of its own.
TEST(Script, TheLoginWordsRead) {
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("role gateway attribute=4\nlisten tcp 127.0.0.1:0\nname none\n"
                          "secret @pw hunter2\nsecret @c 123456\nsecret @t TICKET\n"
                          "set twofactor code=@c len=6\n"
                          "set ntlm any\nset confirm answer=1 delay=500\n"
                          "expect checkpw password=@pw code=@c\n"
                          "send pwanswer result=0 wrong=1 msg=3,Hello\n"
                          "expect ntlm user=alice domain=DOM password=@pw code=@c\n"
                          "send ntanswer result=0 wrong=1\n"
                          "expect packedlogin id=G password=@pw newpassword=@pw\n"
                          "expect rsa user=u passcode=@c\nexpect rsapin pin=@c\n"
                          "send rsaanswer result=0x34 mode=1 min=4 max=8 nonnumeric=0 pin=1234\n"
                          "send then kss\nsend then rsa\nsend then ldap\n"
                          "send newpassword\nsend newpassword rejected\n"
                          "expect nac secret=@pw ticket=@t\nexpect nac noproof\n"
                          "call\n"
                          "expect ticket ticket=@t mode=1\nsend csanswer result=0\n"
                          "send confirm answer=0 delay=100\nsend unsolicited result=0\n",
                          &script, &error))
      << error;
  EXPECT_EQ(script.steps[0].Get("attribute"), "4");
  EXPECT_EQ(script.steps[2].object, "none");
  for (const char* header : {"role csserver\nlisten tcp 127.0.0.1:0\nname 1 CS\ncall\n",
                             "role host\nlisten tcp 127.0.0.1:0\nname 1 H\nset listen none\n"})
    EXPECT_TRUE(ParseScript(header, &script, &error)) << error;
}

TEST(Script, NumbersAreDecimalOrHexadecimalWithinTheirBound) {
  unsigned long long v = 0;
  EXPECT_TRUE(ParseNumber("0x80004800", 0xFFFFFFFFull, &v));
  EXPECT_EQ(v, 0x80004800ull);
  EXPECT_TRUE(ParseNumber("42000", 65535, &v));
  EXPECT_EQ(v, 42000u);
  for (const char* bad : {"", "0x", "12a", "-1", "65536", "0x1FFFF", " 1"}) EXPECT_FALSE(ParseNumber(bad, 65535, &v)) << bad;
}

// The program refuses a wrong script before it opens anything, naming the line.
TEST(ScriptedHost, AWrongScriptEndsTheProgramWithItsLine) {
  HostProcess host;
  std::string first;
  EXPECT_FALSE(
      host.Start(std::string(kOpening) + "expect dispatch code=1\nsend nonsense\n", &first));
  EXPECT_EQ(first, "SCRIPT ERROR line 5: unknown send \"nonsense\"");
  EXPECT_EQ(host.Finish(), 2);
}

// The program's command line: its usage on --help, and with it a clear refusal of a call
// it cannot run, with the exit code of a wrong script.
TEST(TestHostCommandLine, SaysItsUsageAndRefusesWhatItCannotRun) {
  struct Case {
    const char* args;
    int exitCode;
    const char* says;
  } const cases[] = {
      {"--help", 0, "usage: pgr_testhost --script FILE"},
      {"", 2, "SCRIPT ERROR no --script given"},
      {"--scrpt host.txt", 2, "unknown option --scrpt"},
      {"--home /tmp --script", 2, "--script needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = pgr_test_line::ExecutableDir() + "/pgr_testhost " + c.args + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
    const int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("usage: pgr_testhost"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace pgr_testhost
