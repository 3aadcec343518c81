/*
 * Checks how the INI path is kept in a narrow and a wide form, how reads and path changes are
 * traced, and how debug text is cut and converted. A capture routine installed by the fixture
 * collects the traced text in a global list, which the tests join and compare. The path and the
 * routine are process-wide, so the fixture resets both around each test.
 */
#include "lib/base/os_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

std::vector<std::string> g_pieces;
void CaptureDebug(const char* text) { g_pieces.emplace_back(text); }

// Joins the pieces, since a message may arrive in several calls and the tests mostly care about
// the whole text.
std::string DebugText() {
  std::string all;
  for (const std::string& piece : g_pieces) all += piece;
  return all;
}

class OsIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the path is itself traced, so the list is cleared after it; TearDown takes the
    // capture routine out before its own reset.
    OsIniSetPathA(nullptr);
    previous_ = OsDebugSetRoutine(CaptureDebug);
    g_pieces.clear();
  }
  void TearDown() override {
    OsDebugSetRoutine(previous_);
    OsIniSetPathA(nullptr);
  }
  OsDebugRoutine previous_ = nullptr;
};

// Widens character by character, which is right for ASCII only.
std::u16string Wide(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }

TEST_F(OsIniTest, StartsAtTheBareFileNameInBothForms) {
  EXPECT_STREQ(OsIniPathA(), "Pelgar.INI");
  EXPECT_EQ(std::u16string(OsIniPathW()), u"Pelgar.INI");
}

TEST_F(OsIniTest, ChangingThePathKeepsBothFormsAlike) {
  EXPECT_TRUE(OsIniSetPathW(u"/opt/pelgar/Stra\u00dfe.ini"));
  EXPECT_EQ(std::u16string(OsIniPathW()), u"/opt/pelgar/Stra\u00dfe.ini");
  // Narrow file names are UTF-8.
  EXPECT_STREQ(OsIniPathA(), "/opt/pelgar/Stra\xc3\x9f" "e.ini");
  EXPECT_TRUE(OsIniSetPathA("/etc/other.ini"));
  EXPECT_EQ(std::u16string(OsIniPathW()), u"/etc/other.ini");
  // The new path given in wide form is traced by low byte, so U+00DF appears as DF, while the
  // current path is traced in its narrow UTF-8 form as C3 9F. The literals are split because the
  // following e would be read as part of the hex escape.
  EXPECT_EQ(DebugText(),
            "\r\nPelgar.INI=\"Pelgar.INI\"\r\n   Chg To:\"/opt/pelgar/Stra\xdf" "e.ini\"..."
            "Pelgar.INI path changed ok.\r\n"
            "\r\nPelgar.INI=\"/opt/pelgar/Stra\xc3\x9f" "e.ini\"\r\n   Chg To:\"/etc/other.ini\"..."
            "Pelgar.INI path changed ok.\r\n");
}

TEST_F(OsIniTest, SettingTheCurrentPathOnlyTracesTheRequest) {
  EXPECT_TRUE(OsIniSetPathA("Pelgar.INI"));
  // The trace stops after the dots: success is returned, but no change is reported.
  EXPECT_EQ(DebugText(), "\r\nPelgar.INI=\"Pelgar.INI\"\r\n   Chg To:\"Pelgar.INI\"...");
}

TEST_F(OsIniTest, NullOrEmptyRestoresTheBareFileName) {
  ASSERT_TRUE(OsIniSetPathA("/tmp/x.ini"));
  EXPECT_TRUE(OsIniSetPathA(nullptr));
  EXPECT_STREQ(OsIniPathA(), "Pelgar.INI");
  ASSERT_TRUE(OsIniSetPathW(u"/tmp/y.ini"));
  EXPECT_TRUE(OsIniSetPathW(u""));
  EXPECT_EQ(std::u16string(OsIniPathW()), u"Pelgar.INI");
  EXPECT_STREQ(OsIniPathA(), "Pelgar.INI");
}

// A path that either form cannot hold whole is refused: falling back to the bare name in
// one form would have the narrow and wide readers read different files.
TEST_F(OsIniTest, PathsThatDoNotFitBothFormsAreRefused) {
  ASSERT_TRUE(OsIniSetPathA("/tmp/kept.ini"));
  // Both forms hold 259 characters and a terminator, so 260 is the first length refused. The
  // wideOnly path has 151 characters but needs 1 + 150 * 2 = 301 bytes in UTF-8.
  const std::string tooLong(261, 'a');
  const std::string full(260, 'b');
  const std::string fits(259, 'c');
  // 150 characters that take two bytes each: the wide form holds them, the narrow not.
  std::u16string wideOnly(150, u'\u00e9');
  wideOnly.insert(0, u"/");

  EXPECT_FALSE(OsIniSetPathA(tooLong.c_str()));
  EXPECT_FALSE(OsIniSetPathA(full.c_str()));
  EXPECT_FALSE(OsIniSetPathW(Wide(full.c_str()).c_str()));
  EXPECT_FALSE(OsIniSetPathW(wideOnly.c_str()));
  EXPECT_STREQ(OsIniPathA(), "/tmp/kept.ini");
  EXPECT_EQ(std::u16string(OsIniPathW()), u"/tmp/kept.ini");

  EXPECT_TRUE(OsIniSetPathA(fits.c_str()));
  EXPECT_EQ(std::u16string(OsIniPathW()), Wide(fits.c_str()));
}

TEST_F(OsIniTest, ReadsAreTracedWithTheirDefault) {
  const std::string path = (pgr::test::TestHome() / "read.ini").string();
  pgr::test::WriteFile(path, "[TCP]\nPort=1970\n");
  ASSERT_TRUE(OsIniSetPathA(path.c_str()));
  // Drops the trace of the path change so that only the read is compared.
  g_pieces.clear();
  char buffer[16];
  EXPECT_EQ(OsIniReadA("TCP", "Port", "0", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "1970");
  EXPECT_EQ(DebugText(), "\r\n" + path + ": [TCP] Port=\"1970\" (def: 0) ");

  // Room for three characters holds two and the terminator, so 1970 is cut to 19 and the count is
  // 2.
  WCHAR wide[3];
  EXPECT_EQ(OsIniReadW(u"TCP", u"Port", u"0", wide, 3), 2u);
  EXPECT_EQ(std::u16string(wide), u"19");
}

TEST_F(OsIniTest, NullNamesAreTracedAsNull) {
  char buffer[8];
  OsIniReadA("Missing", nullptr, nullptr, buffer, sizeof buffer);
  g_pieces.clear();
  OsIniReadA(nullptr, nullptr, "d", buffer, sizeof buffer);
  EXPECT_NE(DebugText().find(": [(null)] (null)="), std::string::npos) << DebugText();
}

TEST_F(OsIniTest, WideDebugTextKeepsTheLowByte) {
  // U+0100 has a low byte of zero, which would end the text for the capture routine. It is left
  // out, so the B after it still arrives.
  OsDebugTextW(u"A\u00e9\u0100B");
  EXPECT_EQ(DebugText(), "A\xe9" "B");
}

TEST_F(OsIniTest, DebugOutputComesInPiecesAndKeepsTheLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  const std::string longText(3000, 'q');
  OsDebugPrintf("%s|%d\n", longText.c_str(), 42);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The text is 3000 + 5 characters once the newline has become CR LF, so pieces of at most 1024
  // make at least three.
  ASSERT_GE(g_pieces.size(), 3u);
  for (const std::string& piece : g_pieces) EXPECT_LE(piece.size(), 1024u);
  EXPECT_EQ(DebugText(), longText + "|42\r\n");

  g_pieces.clear();
  OsDebugPrintfW(u"%s=%u\n", u"w\u00e9", 7u);
  EXPECT_EQ(DebugText(), "w\xe9=7\r\n");
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(OsIniTest, NoRoutineDropsTheText) {
  // TearDown puts the earlier routine back, so the null doesn't outlast this test.
  OsDebugSetRoutine(nullptr);
  OsDebugText("gone");
  OsDebugPrintf("%d", 1);
  EXPECT_TRUE(g_pieces.empty());
}

}  // namespace
