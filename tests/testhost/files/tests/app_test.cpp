// The application routine's answers to the engine's messages, from the knobs, and its
// journal lines.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <array>
#include <cstring>

#include "files_test_support.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_volume.h"

namespace pgr_testhost::files {
namespace {

using AppMessage = std::array<std::uint8_t, kFilesMessageBytes>;

// The array starts zeroed and the text is cut one byte short of its field, so it always ends in a
// zero. Message 2 carries its flags 16 bytes into the payload, after the four words of rights.
AppMessage AppMessageOf(unsigned number, const std::string& text = {}, std::uint32_t flags = 0) {
  AppMessage m{};
  m[0] = 0;
  m[1] = 1;  // version 256
  m[kFilesMessageNumberAt] = static_cast<std::uint8_t>(number);
  std::memcpy(m.data() + kFilesMessagePayloadAt, text.data(), std::min(text.size(), kFilesMessageTextBytes - 1));
  if (number == 2) std::memcpy(m.data() + kFilesMessagePayloadAt + 16, &flags, 4);
  return m;
}

// `at` is a byte offset from the start of the payload. Copying avoids reading a word through a
// pointer that may not be aligned.
std::uint32_t AppWord(const AppMessage& m, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, m.data() + kFilesMessagePayloadAt + at, 4);
  return v;
}

struct AppCase {
  const char* knobs;
  unsigned number;
  const char* text;
  std::uint32_t word0;  // the answer at the payload's start
};

class FilesAppTest : public FilesRoleTest {};

TEST_F(FilesAppTest, AnswersFromTheKnobs) {
  // The payload begins with the text, so an expected 0 for "NOTEPAD" shows that the answer
  // overwrote it. The user_command value must not leak into an inventory command, which is why the
  // third row with 80 still expects 0.
  const AppCase cases[] = {
      {"", 8, "", 0},
      {"{\"qfm.app\": {\"power\": 65534}}", 9, "", 0xFFFE},
      {"{\"qfm.app\": {\"power\": 7}}", 10, "", 7},
      {"{\"qfm.app\": {\"power\": 7}}", 11, "", 7},
      {"", 15, "NOTEPAD", 0},
      {"{\"qfm.app\": {\"user_command\": 80}}", 15, "NOTEPAD", 80},
      {"{\"qfm.app\": {\"user_command\": 80}}", 15, "GET_INVENTORY=SI_RETRIEVE", 0},
      {"", 23, "C:\\Users\\tester\\Documents\\File Box\\a.txt", 0xFFFFFFFFu},
      {"{\"qfm.app\": {\"file_box\": \"refuse\"}}", 23, "a.txt", 0},
      // Other messages are journalled and left as they came.
      {"", 12, "\x01", 1},
      {"", 7, "", 0},
  };
  for (const AppCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.knobs + " " + c.text);
    // Each case needs a role of its own, since its knobs are given at the start.
    StartRole(c.knobs);
    AppMessage m = AppMessageOf(c.number, c.text);
    EXPECT_EQ(role_->app().Answer(m.data()), 0u);  // never a lost session
    EXPECT_EQ(AppWord(m, 0), c.word0);
    role_.reset();
  }
}

// Rights are accepted both as numbers and as hex strings: 256 comes back as 0x100 and "0x800" as
// 0x800.
TEST_F(FilesAppTest, RightsComeFromTheKnobsWithTheSecondTokenFlag) {
  StartRole("{\"rights\": {\"file\": 256, \"extended\": \"0x800\", \"first_token\": 5, \"second_token\": 9}}");
  AppMessage m = AppMessageOf(2, {}, 1);  // the engine presets flags to 1
  role_->app().Answer(m.data());
  EXPECT_EQ(AppWord(m, 0), 0x100u);
  EXPECT_EQ(AppWord(m, 4), 0x800u);
  EXPECT_EQ(AppWord(m, 8), 5u);
  EXPECT_EQ(AppWord(m, 12), 9u);
  // The preset bit 1 must survive while bit 2 is added: 1 | 2 = 3. Starting from 0 would not show
  // whether the old flags are kept.
  EXPECT_EQ(AppWord(m, 16), 3u);
}

// Both commands must answer 0 and leave the same bytes on the volume.
TEST_F(FilesAppTest, TheInventoryCommandsWriteTheFileOnTheVolume) {
  for (const char* command : {"GET_INVENTORY=SI_GENERATE", "GET_INVENTORY=SI_ONE_STEP"}) {
    SCOPED_TRACE(command);
    StartRole();
    AppMessage m = AppMessageOf(15, command);
    role_->app().Answer(m.data());
    EXPECT_EQ(AppWord(m, 0), 0u);
    // The inner volume translates its own path into the real one below the test's root, so the
    // file can be read directly without passing the failure layer.
    const std::string real = role_->volume().volume().RealPath(std::string(kQfmVolumeTemp) + "\\SI_OUT.XML");
    ASSERT_FALSE(real.empty());
    std::ifstream in(real, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, kFilesInventoryFixture);
    role_.reset();
  }
}

// The injected create error has to travel from the volume into the answer's first word unchanged.
// The leading * lets the rule match whatever folder the file is written to.
TEST_F(FilesAppTest, AFailedInventoryWriteAnswersItsError) {
  StartRole("{\"fs.fail\": [{\"glob\": \"*SI_OUT.XML\", \"op\": \"create\", \"error\": 5}]}");
  AppMessage m = AppMessageOf(15, "GET_INVENTORY=SI_GENERATE");
  role_->app().Answer(m.data());
  EXPECT_EQ(AppWord(m, 0), 5u);
}

TEST_F(FilesAppTest, EveryMessageIsJournalled) {
  StartRole();
  for (unsigned number : {2u, 7u, 12u, 15u, 23u}) {
    // The quote in the text would break the JSON line if the journal did not escape it.
    AppMessage m = AppMessageOf(number, "x\"y");
    role_->app().Answer(m.data());
  }
  int messages = 0;
  for (const std::string& line : FilesJournalLines(role_->journal().path())) {
    QJsonParseError e{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e).object();
    ASSERT_EQ(e.error, QJsonParseError::NoError) << line;
    // The journal also holds lines of other kinds, so only message lines are counted.
    if (o["kind"].toString() != "message") continue;
    ++messages;
    const int number = o["number"].toInt();
    if (number == 15) {
      EXPECT_EQ(o["text"].toString().toStdString(), "x\"y");
    }
    // Messages 7 and 12 are left unanswered, so their lines must lack the key altogether; 2, 15
    // and 23 must have it.
    EXPECT_EQ(o.contains("answer"), number != 7 && number != 12) << line;
  }
  EXPECT_EQ(messages, 5);
}

}  // namespace
}  // namespace pgr_testhost::files
