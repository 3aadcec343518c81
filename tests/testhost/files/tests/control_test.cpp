// The control socket: knobs changed between steps act on the next answer; a bad request
// changes nothing; the test Host program serves files until the socket ends the step.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "files_test_support.h"
#include "host_script.h"

namespace pgr_testhost::files {
namespace {

// Asks for the rights the way the engine does, with message 2 of version 256, and returns the
// first word of the answer. It therefore shows what the role acts on, not just what the knob store
// holds.
std::uint32_t ControlRightsFile(FilesRole& role) {
  std::array<std::uint8_t, kFilesMessageBytes> m{};
  m[1] = 1;
  m[kFilesMessageNumberAt] = 2;
  role.app().Answer(m.data());
  std::uint32_t v;
  std::memcpy(&v, m.data() + kFilesMessagePayloadAt, 4);
  return v;
}

class FilesControlTest : public FilesRoleTest {};

// The role is not restarted between the two answers: the first gives the default 0x300, the second
// 512, which is 0x200.
TEST_F(FilesControlTest, AKnobChangedBetweenStepsActsOnTheNextAnswer) {
  StartRole();
  EXPECT_EQ(ControlRightsFile(*role_), 0x300u);
  const std::string set = FilesAsk(role_->controlPath(), "{\"set\": {\"rights\": {\"file\": 512}}}");
  EXPECT_EQ(set, "{\"ok\":true,\"set\":[\"rights\"],\"not_acting\":[]}");
  EXPECT_EQ(ControlRightsFile(*role_), 0x200u);
  // The other rights stay as they were.
  EXPECT_EQ(role_->knobs().Get().rights.extended, FilesRights{}.extended);
}

TEST_F(FilesControlTest, BadRequestsChangeNothing) {
  StartRole();
  // The list mixes text that is no JSON, objects with nothing to do, wrong types, a refused value
  // and an unknown name. The last one joins two requests, and neither half may take effect.
  for (const char* request : {"not json", "{}", "{\"set\": 5}", "{\"set\": {\"rights\": {\"file\": 7}}}",
                              "{\"get\": \"rights\"}", "{\"set\": {}, \"end\": true}"}) {
    SCOPED_TRACE(request);
    const std::string answer = FilesAsk(role_->controlPath(), request);
    EXPECT_EQ(answer.rfind("{\"ok\":false,\"error\":", 0), 0u) << answer;
  }
  // Checks both things a refused request could have changed: the rights and the end of the
  // serving.
  EXPECT_EQ(ControlRightsFile(*role_), 0x300u);
  EXPECT_FALSE(role_->WaitForEnd(0));
}

// At the start every knob can act, even an empty group. Later fs.fat comes too late because the
// volume's drives are already made, but the request still succeeds and its other knob is stored.
TEST_F(FilesControlTest, AKnobFixedAtTheStartIsReportedNotActingWhenSetLater) {
  StartRole("{\"qfm.stream\": {\"drop\": true}, \"clock.skew\": 5, \"rights\": {}}");
  EXPECT_EQ(role_->notActing(), std::vector<std::string>{});
  const std::string answer =
      FilesAsk(role_->controlPath(), "{\"set\": {\"fs.fat\": [\"R\"], \"qfm.open\": {\"silent\": true}}}");
  EXPECT_NE(answer.find("\"not_acting\":[\"fs.fat\"]"), std::string::npos) << answer;
  const std::string knobs = FilesAsk(role_->controlPath(), "{\"get\": \"knobs\"}");
  EXPECT_NE(knobs.find("\"silent\":true"), std::string::npos) << knobs;
}

TEST_F(FilesControlTest, EndEndsTheServingWait) {
  StartRole();
  EXPECT_EQ(FilesAsk(role_->controlPath(), "{\"end\": true}"), "{\"ok\":true}");
  // The end came before this wait began, so it must be remembered; a wait of 0 leaves no time for
  // it to arrive.
  EXPECT_TRUE(role_->WaitForEnd(0));
}

// Port 0 lets the system pick a free one, so runs side by side do not collide. KNOBS is replaced
// by ControlScript.
constexpr char kControlScript[] =
    "role files\n"
    "listen tcp 127.0.0.1:0\n"
    "name 1 FILESHOST\n"
    "serve files KNOBS ms=60000\n";

// "k.json" turns the last line into "serve files knobs=k.json ms=60000"; an empty name leaves the
// option out.
std::string ControlScript(const std::string& knobs) {
  std::string s = kControlScript;
  s.replace(s.find("KNOBS"), 5, knobs.empty() ? "" : "knobs=" + knobs);
  return s;
}

TEST(FilesHostProgramTest, ServesUntilTheControlSocketEndsTheStep) {
  const std::string knobs = FilesTestRoot() + "/knobs.json";
  pgr::test::WriteFile(knobs, "{\"rights\": {\"file\": 256}, \"clock.skew\": 5}");
  HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(ControlScript(knobs), &first)) << first;
  EXPECT_EQ(first.rfind("READY tcp 127.0.0.1:", 0), 0u) << first;
  // The note line is where the test learns the paths of the control socket and the journal, so it
  // must appear before anything can be asked.
  const std::string note = FilesNoteLine(host);
  ASSERT_FALSE(note.empty()) << host.Transcript();
  const std::string control = FilesNoteField(note, "control");
  EXPECT_NE(FilesAsk(control, "{\"get\": \"knobs\"}").find("\"file\":\"0x100\""), std::string::npos);
  // Zero is a valid value for the right and must read back as 0x0, not fall back to the default.
  EXPECT_EQ(FilesAsk(control, "{\"set\": {\"rights\": {\"file\": 0}}}").rfind("{\"ok\":true", 0), 0u);
  EXPECT_NE(FilesAsk(control, "{\"get\": \"knobs\"}").find("\"file\":\"0x0\""), std::string::npos);
  EXPECT_EQ(FilesAsk(control, "{\"end\": true}"), "{\"ok\":true}");
  EXPECT_EQ(host.Finish(), 0) << host.Transcript();
  EXPECT_TRUE(host.Has("serve files: ended by the control socket")) << host.Transcript();
  EXPECT_FALSE(host.Has("NOTE knobs not acting yet")) << "every knob of the file acts";
  // The journal has the knobs at the start and the change.
  int knobLines = 0;
  for (const std::string& l : FilesJournalLines(FilesNoteField(note, "journal")))
    knobLines += l.find("\"kind\":\"knobs\"") != std::string::npos;
  // One line comes from the start and one from the set; the two get requests must add none.
  EXPECT_EQ(knobLines, 2);
}

TEST(FilesHostProgramTest, ABadKnobFileIsAScriptError) {
  const std::string knobs = FilesTestRoot() + "/bad.json";
  pgr::test::WriteFile(knobs, "{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"reed\", \"error\": 5}]}");
  HostProcess host;
  std::string first;
  // Starting still succeeds, since the knob file is only read when the script reaches its serve
  // step. The error then names that step's line, 4, and the exit code is 2.
  ASSERT_TRUE(host.Start(ControlScript(knobs), &first)) << first;
  EXPECT_EQ(host.Finish(), 2) << host.Transcript();
  EXPECT_TRUE(host.Has("SCRIPT ERROR line 4: knob file " + knobs + ": fs.fail[0].op: \"reed\" is none of"))
      << host.Transcript();
}

// Parsing only takes the knob file's name, so k.json need not exist. Steps count from 0, which
// makes steps[3] the serve line.
TEST(FilesHostProgramTest, TheScriptNamesTheRoleAndItsStep) {
  Script script;
  std::string error;
  EXPECT_TRUE(ParseScript(ControlScript("k.json"), &script, &error)) << error;
  EXPECT_EQ(script.steps[3].verb, "serve");
  EXPECT_EQ(script.steps[3].Get("knobs"), "k.json");
  // A time that is no number is refused during parsing, with the line it stands on; so is a serve
  // step for anything but files.
  EXPECT_FALSE(ParseScript("role files\nlisten tcp 127.0.0.1:0\nname 1 F\nserve files ms=soon\n", &script, &error));
  EXPECT_NE(error.find("line 4"), std::string::npos) << error;
  EXPECT_FALSE(ParseScript("role files\nlisten tcp 127.0.0.1:0\nname 1 F\nserve folders\n", &script, &error));
}

}  // namespace
}  // namespace pgr_testhost::files
