// The knob layer: knob files with bad inputs are refused with a message naming the fault
// and change nothing; good ones apply over the defaults; what is written reads back.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "files_knobs.h"
#include "support/test_env.h"

namespace pgr_testhost::files {
namespace {

struct KnobsBadCase {
  const char* text;
  const char* error;  // a part of the error text
};

TEST(FilesKnobsTest, BadInputsAreRefusedByName) {
  const KnobsBadCase cases[] = {
      {"", "not JSON"},
      {"{\"rights\": ", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"rites\": {}}", "rites: is no knob"},
      {"{\"rights\": 3}", "rights: is not an object"},
      {"{\"rights\": {\"files\": 1}}", "rights: has no field \"files\""},
      {"{\"rights\": {\"file\": 1024}}", "rights.file: has bits outside 0x300"},
      {"{\"rights\": {\"file\": -1}}", "rights.file: is out of range"},
      {"{\"rights\": {\"file\": 1.5}}", "rights.file: is not a whole number"},
      {"{\"rights\": {\"file\": \"0x3g0\"}}", "rights.file: \"0x3g0\" is not a number"},
      {"{\"rights\": {\"extended\": 2}}", "rights.extended: has bits outside 0x70801"},
      {"{\"rights\": {\"first_token\": 4294967296}}", "rights.first_token: is out of range"},
      {"{\"fs.fail\": {}}", "fs.fail: is not a list"},
      {"{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"reed\", \"error\": 5}]}", "fs.fail[0].op: \"reed\" is none of"},
      {"{\"fs.fail\": [{\"op\": \"read\", \"error\": 5}]}", "fs.fail[0].glob: is not a pattern"},
      {"{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"read\", \"error\": 0}]}", "fs.fail[0].error: is not a Windows"},
      {"{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"read\"}]}", "fs.fail[0].error: is not a number"},
      {"{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"delete\", \"error\": 5, \"after\": 3}]}",
       "fs.fail[0].after: applies to read and write only"},
      {"{\"fs.fail\": [{\"glob\": \"*\", \"op\": \"read\", \"error\": 5, \"when\": 1}]}",
       "fs.fail[0]: has no field \"when\""},
      {"{\"fs.free\": {\"CD\": 5}}", "fs.free.CD: \"CD\" is not a drive letter"},
      {"{\"fs.free\": {\"1\": 5}}", "is not a drive letter"},
      {"{\"fs.free\": [\"C\"]}", "fs.free: is not an object"},
      {"{\"fs.fat\": [\"C\", 4]}", "fs.fat: holds something other than a drive letter"},
      {"{\"clock.skew\": true}", "clock.skew: is not a number"},
      {"{\"qfm.open\": {\"silent\": 1}}", "qfm.open.silent: is not true or false"},
      {"{\"qfm.stream\": {\"delay\": 1}}", "qfm.stream: has no field \"delay\""},
      {"{\"qfm.app\": {\"program\": \"explodes\"}}", "qfm.app.program: \"explodes\" is none of"},
      {"{\"qfm.app\": {\"file_box\": \"maybe\"}}", "qfm.app.file_box: \"maybe\" is none of grant, refuse"},
  };
  for (const KnobsBadCase& c : cases) {
    SCOPED_TRACE(c.text);
    FilesKnobs knobs;
    knobs.rights.file = 0x200;
    const std::string before = FilesKnobsJson(knobs);
    std::string error;
    // A fault late in the text leaves the knobs read before it unapplied as well.
    const std::string text = std::string(c.text);
    EXPECT_FALSE(FilesParseKnobs(text, &knobs, nullptr, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(FilesKnobsJson(knobs), before);
  }
}

TEST(FilesKnobsTest, AFaultAfterGoodKnobsChangesNothing) {
  FilesKnobs knobs;
  std::string error;
  EXPECT_FALSE(FilesParseKnobs("{\"qfm.app\": {\"power\": 65534}, \"fs.fat\": [7]}", &knobs, nullptr, &error));
  EXPECT_EQ(knobs.app.power, 0u);
}

TEST(FilesKnobsTest, AFileAppliesOverTheDefaults) {
  const std::string path = (pgr::test::TestHome() / "knobs-good.json").string();
  pgr::test::WriteFile(path,
                       "{\"rights\": {\"file\": \"0x200\"},"
                       " \"fs.fail\": [{\"glob\": \"C:\\\\Xfer\\\\*.bin\", \"op\": \"read\", \"error\": 23, \"after\": 4096}],"
                       " \"fs.free\": {\"d\": 100}, \"fs.fat\": [\"C\"], \"clock.skew\": -3600,"
                       " \"qfm.app\": {\"power\": \"0xFFFE\", \"program\": \"never_ends\", \"file_box\": \"refuse\"}}");
  FilesKnobs knobs;
  std::vector<std::string> named;
  std::string error;
  ASSERT_TRUE(FilesReadKnobFile(path, &knobs, &named, &error)) << error;
  EXPECT_EQ(knobs.rights.file, 0x200u);
  EXPECT_EQ(knobs.rights.extended, FilesRights{}.extended);  // not named: the default stays
  ASSERT_EQ(knobs.fsFail.size(), 1u);
  EXPECT_EQ(knobs.fsFail[0].glob, "C:\\Xfer\\*.bin");
  EXPECT_EQ(knobs.fsFail[0].after, 4096u);
  EXPECT_EQ(knobs.fsFree.at('D'), 100u);
  EXPECT_EQ(knobs.fsFat, std::vector<char>{'C'});
  EXPECT_EQ(knobs.clockSkew, -3600);
  EXPECT_EQ(knobs.app.power, 0xFFFEu);
  EXPECT_EQ(knobs.app.program, "never_ends");
  EXPECT_FALSE(knobs.app.fileBoxGranted);
  EXPECT_EQ(named.size(), 6u);
}

TEST(FilesKnobsTest, AMissingFileIsNamed) {
  FilesKnobs knobs;
  std::string error;
  EXPECT_FALSE(FilesReadKnobFile("/nonexistent/knobs.json", &knobs, nullptr, &error));
  EXPECT_NE(error.find("/nonexistent/knobs.json"), std::string::npos);
}

// Random knobs written as JSON read back to the same knobs.
TEST(FilesKnobsTest, WrittenKnobsReadBack) {
  std::mt19937_64 random(20261229);
  const char* ops[] = {"open", "create", "read", "write", "delete", "move", "list", "attributes", "folder"};
  const char* programs[] = {"scripted", "fails", "never_ends"};
  for (int round = 0; round < 200; ++round) {
    FilesKnobs k;
    k.rights.file = static_cast<std::uint32_t>(random() & 0x300);
    k.rights.extended = static_cast<std::uint32_t>(random() & 0x70801);
    k.rights.firstToken = static_cast<std::uint32_t>(random());
    k.rights.secondToken = static_cast<std::uint32_t>(random());
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
      FilesFsFailure f;
      for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n)
        f.glob.push_back(static_cast<char>(" *?\\\"aZ:\t\x01\x7f"[random() % 12]));
      f.op = ops[random() % 9];
      f.error = 1 + static_cast<std::uint32_t>(random() % 0xFFFF);
      if (f.op == "read" || f.op == "write") f.after = random();
      k.fsFail.push_back(f);
    }
    for (int i = static_cast<int>(random() % 3); i > 0; --i) k.fsFree[static_cast<char>('A' + random() % 26)] = random();
    for (int i = static_cast<int>(random() % 3); i > 0; --i) k.fsFat.push_back(static_cast<char>('A' + random() % 26));
    k.clockSkew = static_cast<std::int64_t>(random() % 6000000000ull) - 3000000000ll;
    k.openSilent = random() & 1;
    k.openThirdListen = random() & 1;
    k.stream = {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()), random(),
                (random() & 1) != 0, (random() & 1) != 0, (random() & 1) != 0};
    k.app = {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()), programs[random() % 3],
             (random() & 1) != 0};
    const std::string written = FilesKnobsJson(k);
    FilesKnobs back;
    std::string error;
    ASSERT_TRUE(FilesParseKnobs(written, &back, nullptr, &error)) << error << "\n" << written;
    EXPECT_EQ(FilesKnobsJson(back), written);
    EXPECT_EQ(back.fsFail.size(), k.fsFail.size());
  }
}

}  // namespace
}  // namespace pgr_testhost::files
