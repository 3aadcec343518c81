// Rights and path rules: the defaults with and without a rights routine (remote callers get
// nothing unless the application decides), the masks, the file-box grant, the path rules
// against escapes and prefix tricks, and the token a path runs under.

#include "lib/qfm/qfm_rights.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_test_support.h"

namespace {

using qfm_test::SetAnswer;
using qfm_test::StartEngine;
using qfm_test::StopEngine;
using qfm_test::TakeMessages;

class QfmRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PgrFileBox", "/srv/guest/PgrFileBox", 1);
    setenv("TEMP", "/var/tmp/guest", 1);
    setenv("RootConfig", "/etc/pelgar/", 1);
    QfmClearPathCaches();
  }
  void TearDown() override {
    StopEngine();
    unsetenv("PgrFileBox");
    unsetenv("TEMP");
    unsetenv("RootConfig");
    QfmClearPathCaches();
  }
};

TEST_F(QfmRightsTest, WithoutARightsRoutineOnlyLocalCallersGetTheDefaults) {
  StartEngine(kQfmMaskTransferStatus);
  QfmRights rights;
  QfmGetRights(&rights, nullptr, true);
  EXPECT_EQ(rights.fileBits, 0x300u);
  EXPECT_EQ(rights.extendedBits, 0x800u);
  EXPECT_EQ(rights.firstToken, 0u);
  EXPECT_EQ(rights.secondToken, 3u);
  EXPECT_EQ(rights.flags, 1u);
  QfmPeer remote;
  remote.node[0] = 7;
  QfmGetRights(&rights, &remote, false);
  EXPECT_EQ(rights.fileBits, 0u) << "nobody decided for a remote caller";
  EXPECT_EQ(rights.extendedBits, 0u);
  EXPECT_EQ(rights.secondToken, 3u);
  EXPECT_TRUE(TakeMessages().empty()) << "the application was not asked";
}

TEST_F(QfmRightsTest, TheApplicationsAnswerIsMasked) {
  StartEngine(kQfmMaskRights);
  struct Case {
    std::uint32_t file, extended, user, fileBoxUser, flags;
    QfmRights want;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 0x1234, 0x99, 1, {0x300, 0x70801, 0x1234, 3, 1}},
      {0x100, 0x40000, 5, 0x99, 2, {0x100, 0x40000, 5, 0x99, 2}},
      {0x8FF, 0x800, 0, 0x99, 3, {0x300 & 0x8FF, 0x800, 0, 0x99, 3}},
  };
  for (const Case& c : cases) {
    SetAnswer([c](QfmUserMessage& m) -> std::uint32_t {
      EXPECT_EQ(QfmMessageU32(m, 36), 1u) << "flags come preset to 1";
      QfmMessagePutU32(m, 20, c.file);
      QfmMessagePutU32(m, 24, c.extended);
      QfmMessagePutU32(m, 28, c.user);
      QfmMessagePutU32(m, 32, c.fileBoxUser);
      QfmMessagePutU32(m, 36, c.flags);
      return 0;
    });
    QfmRights rights;
    QfmGetRights(&rights, nullptr, false);
    EXPECT_EQ(rights.fileBits, c.want.fileBits);
    EXPECT_EQ(rights.extendedBits, c.want.extendedBits);
    EXPECT_EQ(rights.firstToken, c.want.firstToken);
    EXPECT_EQ(rights.secondToken, c.want.secondToken);
    EXPECT_EQ(rights.flags, c.want.flags);
  }
  ASSERT_EQ(TakeMessages().size(), std::size(cases));
}

TEST_F(QfmRightsTest, FileBoxRightsAskTheApplicationOnlyWhenItCanAnswer) {
  StartEngine(0);
  EXPECT_FALSE(FileBoxRights(nullptr, "report.pdf")) << "no mask bit 64";
  EXPECT_TRUE(TakeMessages().empty());

  StartEngine(kQfmMaskFileBoxRights);
  EXPECT_FALSE(FileBoxRights(nullptr, nullptr));
  EXPECT_FALSE(FileBoxRights(nullptr, "\xFF\xFF\xFF\xFFname"));
  EXPECT_TRUE(TakeMessages().empty()) << "a name that clashes with the grant is not asked";
  EXPECT_FALSE(FileBoxRights(nullptr, "report.pdf")) << "not granted";
  SetAnswer([](QfmUserMessage&) -> std::uint32_t { return 0xFFFFFFFF; });
  EXPECT_TRUE(FileBoxRights(nullptr, "report.pdf")) << "granted by the result";
  SetAnswer([](QfmUserMessage& m) -> std::uint32_t {
    const bool allowed = QfmMessageText(m, 20, 261) == "ok.txt";
    QfmMessagePutU32(m, 20, allowed ? 0xFFFFFFFF : 0);
    return 0;
  });
  EXPECT_TRUE(FileBoxRights(nullptr, "ok.txt")) << "granted in the payload";
  EXPECT_FALSE(FileBoxRights(nullptr, "other.txt"));
  EXPECT_EQ(QfmLostSessionWord(), 0u);
}

using QfmRuleTest = bool (*)(std::uint32_t, const char*, bool);

// A macro as the path rules expand it: in the drive form peers name paths in.
std::string RightsTestExpand(const char* macro) {
  std::string value;
  EXPECT_EQ(QfmExpandPath(macro, &value, 0), 0u);
  std::string peer;
  if (!value.empty() && value[0] == '/' &&
      QfmPathToPeer(QfmLocalDrives(), value, &peer) == 0)
    return peer;
  return value;
}

TEST_F(QfmRightsTest, PathRulesCompareByComponentsWithoutEscapesOrPrefixTricks) {
  const std::string box = RightsTestExpand("%PgrFileBox%");
  const std::string temp = RightsTestExpand("%TEMP%");
  const std::string root = RightsTestExpand("%RootConfig%");
  ASSERT_EQ(box, "C:\\srv\\guest\\PgrFileBox") << "the environment's folder, as a peer names it";
  ASSERT_FALSE(temp.empty());
  ASSERT_FALSE(root.empty());
  std::string lowerDrive = box;
  lowerDrive[0] = 'c';
  struct Case {
    const char* rule;
    QfmRuleTest test;
    std::uint32_t bits;
    std::string path;
    bool mayExpand;
    bool want;
  } cases[] = {
      // The file box, literal form: the macro in any case, then inside it.
      {"box", FileBoxValidate, 1, "%PgrFileBox%", false, true},
      {"box", FileBoxValidate, 1, "%pgrfilebox%", false, true},
      {"box", FileBoxValidate, 0, "%pgrfilebox%", false, false},
      {"box", FileBoxValidate, 0x40000, "%PgrFileBox%", true, false},
      {"box", FileBoxValidate, 1, "%PgrFileBox%\\report.pdf", false, true},
      {"box", FileBoxValidate, 1, "%PgrFileBox%/sub/./a.txt", false, true},
      {"box", FileBoxValidate, 1, "%PgrFileBox%\\sub\\..\\a.txt", false, true},
      {"box", FileBoxValidate, 1, "%PgrFileBox%\\..\\secret", false, false},
      {"box", FileBoxValidate, 1, "%PgrFileBox%/a/../../secret", false, false},
      {"box", FileBoxValidate, 1, "%PgrFileBox%-evil\\a", false, false},
      {"box", FileBoxValidate, 1, "%PgrFileBox%evil", false, false},
      {"box", FileBoxValidate, 1, "x%PgrFileBox%", false, false},
      {"box", FileBoxValidate, 1, "", true, false},
      // Expanded form, only when allowed.
      {"box", FileBoxValidate, 1, box, false, false},
      {"box", FileBoxValidate, 1, box, true, true},
      {"box", FileBoxValidate, 1, lowerDrive + "\\a.txt", true, true},
      {"box", FileBoxValidate, 1, box + "\\a\\b.txt", true, true},
      {"box", FileBoxValidate, 1, "C:\\srv\\\\guest\\.\\PgrFileBox\\", true, true},
      {"box", FileBoxValidate, 1, box + "-evil\\a", true, false},
      {"box", FileBoxValidate, 1, box + "evil", true, false},
      {"box", FileBoxValidate, 1, box + "\\..\\other", true, false},
      {"box", FileBoxValidate, 1, "C:\\srv\\guest\\other\\..\\PgrFileBox\\x", true, true},
      {"box", FileBoxValidate, 1, "C:\\srv\\guest\\pgrfilebox\\x", true, false},
      {"box", FileBoxValidate, 1, "srv\\guest\\PgrFileBox", true, false},
      {"box", FileBoxValidate, 1, "D:\\srv\\guest\\PgrFileBox", true, false},
      {"box", FileBoxValidate, 1, "C:\\srv\\guest", true, false},
      {"box", FileBoxValidate, 1, "C:\\..\\srv\\guest\\PgrFileBox", true, false},
      // Inventory files: the one file, nothing beside or below it.
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%TEMP%\\SI_OUT.XML", false, true},
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%temp%/SI_OUT.XML", false, true},
      {"from host", InventoryValidateCopyFromHost, 0x800, "%TEMP%\\SI_OUT.XML", false, false},
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%TEMP%\\SI_OUT.XML.bak", false, false},
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%TEMP%\\SI_OUT.XML\\x", false, false},
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%TEMP%\\x\\..\\SI_OUT.XML", false, true},
      {"from host", InventoryValidateCopyFromHost, 0x40000, "%TEMP%\\..\\SI_OUT.XML", false, false},
      {"from host", InventoryValidateCopyFromHost, 0x40000, temp + "\\SI_OUT.XML", true, true},
      {"from host", InventoryValidateCopyFromHost, 0x40000, temp + "\\SI_OUT.XMLx", true, false},
      {"to host", InventoryValidateCopyToHost, 0x40000, "%TEMP%\\InvCuItm.xml", false, true},
      {"to host", InventoryValidateCopyToHost, 0x40000, "%TEMP%\\SI_OUT.XML", false, false},
      {"items", QfmInventoryItemsValidate, 0x40000, temp + "\\InvCuItm.xml", true, true},
      {"items", QfmInventoryItemsValidate, 0, temp + "\\InvCuItm.xml", true, false},
      // The message folder: either of its two bits, then inside it.
      {"messages", QfmMessagesValidate, 0x10000, "%RootConfig%Messages", false, true},
      {"messages", QfmMessagesValidate, 0x20000, "%rootconfig%Messages\\m1.txt", false, true},
      {"messages", QfmMessagesValidate, 0x40000, "%RootConfig%Messages\\m1.txt", false, false},
      {"messages", QfmMessagesValidate, 0x10000, "%RootConfig%Messages2\\m1.txt", false, false},
      {"messages", QfmMessagesValidate, 0x10000, "%RootConfig%Messages\\..\\Pelgar.INI", false, false},
      {"messages", QfmMessagesValidate, 0x10000, root + "Messages\\m1.txt", true, true},
      {"messages", QfmMessagesValidate, 0x10000, root + "Messages\\..\\guest.xml", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.path + (c.mayExpand ? " expanding" : ""));
    EXPECT_EQ(c.test(c.bits, c.path.c_str(), c.mayExpand), c.want);
  }
  EXPECT_FALSE(FileBoxValidate(1, nullptr, true));
}

TEST_F(QfmRightsTest, ExpansionsAreCachedUntilClearedAndUnknownMacrosMatchNothing) {
  EXPECT_TRUE(FileBoxValidate(1, "C:\\srv\\guest\\PgrFileBox\\a", true));
  setenv("PgrFileBox", "/elsewhere/PgrFileBox", 1);
  EXPECT_TRUE(FileBoxValidate(1, "C:\\srv\\guest\\PgrFileBox\\a", true)) << "still the cached one";
  QfmClearPathCaches();
  EXPECT_FALSE(FileBoxValidate(1, "C:\\srv\\guest\\PgrFileBox\\a", true));
  EXPECT_TRUE(FileBoxValidate(1, "C:\\elsewhere\\PgrFileBox\\a", true));

  // A variable that is not set leaves no folder to compare with: a root never matches.
  unsetenv("PgrFileBox");
  QfmClearPathCaches();
  EXPECT_FALSE(FileBoxValidate(1, "C:\\a", true));
  EXPECT_FALSE(FileBoxValidate(1, "\\", true));
  EXPECT_FALSE(FileBoxValidate(1, "/", true));
  EXPECT_TRUE(FileBoxValidate(1, "%PgrFileBox%\\a", true)) << "the literal form still holds";

  // An expansion of 560 bytes or more is not used.
  setenv("PgrFileBox", ("/" + std::string(600, 'd')).c_str(), 1);
  QfmClearPathCaches();
  EXPECT_FALSE(FileBoxValidate(1, ("C:\\" + std::string(600, 'd') + "\\a").c_str(), true));
  EXPECT_FALSE(FileBoxValidate(1, ("/" + std::string(600, 'd') + "/a").c_str(), true));
}

TEST_F(QfmRightsTest, APathRunsUnderTheTokenItsKindAndTheDriveMaskGive) {
  QfmPathRules rules;
  rules.extendedRights = kQfmRightFileBox | kQfmRightInventory | kQfmRightMessagesRead;
  rules.firstToken = 0x100;
  rules.secondToken = 0x200;
  rules.driveMask = kQfmDriveMaskKnown | (1u << 2);  // C
  struct Case {
    const char* path;
    std::uint32_t tests;
    std::uint32_t want;
  } cases[] = {
      {nullptr, 15, 0x100},
      {"", 15, 0x100},
      {"%TEMP%\\InvCuItm.xml", kQfmPathTestItems, 0},
      {"%TEMP%\\InvCuItm.xml", kQfmPathTestToHost, 0},
      {"%TEMP%\\InvCuItm.xml", kQfmPathTestFromHost, 0x100},
      {"%TEMP%\\SI_OUT.XML", kQfmPathTestFromHost, 0},
      {"%RootConfig%Messages\\a", kQfmPathTestMessages, 0},
      {"%RootConfig%Messages\\a", 0, 0x100},
      {"%PgrFileBox%\\a", kQfmPathTestItems, kQfmTokenFileBox},
      {"%PgrFileBox%\\a", 0, 0x100},
      {"%PgrFileBox%\\..\\a", 14, 0x100},
      {"\\\\server\\share\\a", 0, 0x200},
      {"//server/share", 0, 0x200},
      {"\\/server", 0, 0x200},
      {"C:\\data", 0, 0x200},
      {"c:/data", 0, 0x200},
      {"D:\\data", 0, 0x100},
      {"\\\\?\\C:\\data", 0, 0x200},
      {"\\\\?\\D:\\data", 0, 0x100},
      {"\\\\?\\1:\\data", 0, 0x100},
      {"\\\\?\\UNC\\server\\share", 0, 0x200},
      {"1:\\data", 0, 0x100},
      {"/home/anna", 0, 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    EXPECT_EQ(QfmPathToken(&rules, c.path, c.tests), c.want);
  }
  rules.driveMask = kQfmDriveMaskKnown;
  EXPECT_EQ(QfmPathToken(&rules, "\\\\?\\C:\\data", 0), 0x100u) << "C's bit clear";
  rules.firstToken = 0;
  EXPECT_EQ(QfmPathToken(&rules, "\\\\server\\share", 0), 0u) << "no first token: no rules";
}

}  // namespace
