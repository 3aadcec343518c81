/*
 * Checks how integers, booleans and strings are read from an INI file, and the trace line that a
 * read leaves behind. The fixture writes one file, points the INI layer at it and redirects the
 * trace sink, so a test starts with known keys and an empty g_trace. Both the path and the sink
 * outlive a test, which is why teardown sets the path back to null and reinstalls the earlier
 * sink.
 */
#include "lib/base/ini_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/base/tests/base_test_support.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace {

using base_test::CaptureTrace;
using base_test::g_trace;

class IniSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    // Kept so that TearDown can put it back; TearDown also runs when the assertion ending SetUp
    // fails.
    previous_ = pgr::base::SetTraceSink(CaptureTrace);
    path_ = (pgr::test::TestHome() / "settings.ini").string();
    pgr::test::WriteFile(path_,
                         "[QTL]\r\n"
                         "QTLLOGKB=70000\r\n"
                         "Number=12abc\r\n"
                         "Name=  value with blanks  \r\n"
                         "Long=abcdefghijklmnopqrstuvwxyz\r\n"
                         "[Flags]\n"
                         "upper=TRUE\nlower=true\nmixed=FaLsE\nyes=yes\none=1\nzero=0\n"
                         "hexzero=0x0\nhexone=0x10\noctal=010\nnegative=-1\ntrailing=7abc\n"
                         "marker=xxxxx\nempty=\nblank=  \n");
    ASSERT_TRUE(OsIniSetPathA(path_.c_str()));
  }
  void TearDown() override {
    OsIniSetPathA(nullptr);
    pgr::base::SetTraceSink(previous_);
  }

  std::string path_;
  pgr::base::TraceSink previous_ = nullptr;
};

TEST_F(IniSettingsTest, IntegerKeepsTheLowSixteenBitsAndTracesTheRead) {
  // 70000 - 65536 = 4464: the value wraps instead of being clamped or replaced by the default.
  EXPECT_EQ(GetIniFileInt("QTL", "QTLLOGKB", 1000), 4464);
  EXPECT_EQ(g_trace, "\r\nGetIniFile INT   :QTL:QTLLOGKB (1000) Value=4464");
}

TEST_F(IniSettingsTest, IntegerTakesLeadingDigitsAndDefaultsWhenMissing) {
  EXPECT_EQ(GetIniFileInt("QTL", "Number", 5), 12);
  EXPECT_EQ(GetIniFileInt("QTL", "Missing", 512), 512);
  EXPECT_EQ(GetIniFileInt("NoSuchSection", "QTLLOGKB", 7), 7);
  EXPECT_TRUE(OsIniSetPathA((pgr::test::TestHome() / "absent.ini").c_str()));
  EXPECT_EQ(GetIniFileInt("QTL", "QTLLOGKB", 1000), 1000);
}

TEST_F(IniSettingsTest, BooleanValues) {
  struct Case {
    const char* key;
    std::uint8_t defaultValue;
    std::uint8_t expected;
  };
  // A number is true unless it is zero, whatever its notation or sign. Anything else, including
  // digits followed by text as in 7abc, hands back the default byte unchanged, even one such as 5
  // or 0xFF.
  const Case cases[] = {
      {"upper", 0, 1},     {"lower", 0, 1},    {"mixed", 1, 0},    {"yes", 0, 0},
      {"yes", 0xFF, 0xFF}, {"one", 0, 1},      {"zero", 1, 0},     {"hexzero", 1, 0},
      {"hexone", 0, 1},    {"octal", 0, 1},    {"negative", 0, 1}, {"trailing", 5, 5},
      {"marker", 3, 3},    {"empty", 2, 2},    {"blank", 4, 4},    {"missing", 9, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetIniFileBool("Flags", c.key, c.defaultValue), c.expected) << c.key;
  }
}

TEST_F(IniSettingsTest, BooleanTraceShowsTheByteAsSigned) {
  GetIniFileBool("Flags", "missing", 0xFF);
  // The byte 0xFF is -1 when signed, and -1 widened to 16 bits prints as 65535.
  EXPECT_EQ(g_trace, "\r\nGetIniFile BOOL  :Flags:missing (255) Value=65535 ");
}

TEST_F(IniSettingsTest, StringIsCutToTheBufferAndTraced) {
  char buffer[8];
  EXPECT_EQ(GetIniFileString("QTL", "Long", "def", buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  // Drops the first read's line so the comparison below sees the second one alone.
  g_trace.clear();
  char big[64];
  EXPECT_EQ(GetIniFileString("QTL", "Name", "def", big, sizeof big), 17);
  EXPECT_STREQ(big, "value with blanks");
  EXPECT_EQ(g_trace, "\r\nGetIniFile STRING:QTL:Name(\"def\") Value=\"value with blanks\"");
}

TEST_F(IniSettingsTest, StringDefaultsAndTinyBuffers) {
  char buffer[16];
  EXPECT_EQ(GetIniFileString("QTL", "Missing", "fallback", buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "fallback");
  char one[1] = {'z'};
  // A single cell holds just the terminator, hence length 0.
  EXPECT_EQ(GetIniFileString("QTL", "Long", "def", one, 1), 0);
  EXPECT_EQ(one[0], 0);
}

TEST_F(IniSettingsTest, BareFileNameIsLookedForInTheConfigurationFolder) {
  pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI",
                       "[QTL]\nMinPacketSize=1024\n");
  ASSERT_TRUE(OsIniSetPathA(nullptr));
  // The fixture's own file has no MinPacketSize, so reading it by mistake would give 512.
  EXPECT_EQ(GetIniFileInt("QTL", "MinPacketSize", 512), 1024);
}

}  // namespace
