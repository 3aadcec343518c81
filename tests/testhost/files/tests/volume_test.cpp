// The role's volume: the Host's known folders and macros, drive N for the second token
// alone, and the fs.fail and fs.free knobs.

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_volume.h"

namespace pgr_testhost::files {
namespace {

class FilesVolumeTest : public FilesRoleTest {};

TEST_F(FilesVolumeTest, KnownFoldersAreTheTestersProfile) {
  StartRole();
  const struct {
    std::uint32_t id;
    const char* path;
  } folders[] = {{7, "C:\\Users\\tester"},
                 {24, "C:\\Users\\tester\\Desktop"},
                 {8, "C:\\Users\\tester\\Documents"},
                 {35, "C:\\Users\\tester\\Downloads"},
                 {36, "C:\\Users\\tester\\Pictures"}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(QfmKnownFolder(f.id, 1), f.path);
    std::uint8_t attributes = 0;
    ASSERT_EQ(QfmGetAttributes(f.path, &attributes, 1), 0u);
    EXPECT_NE(attributes & 0x10, 0);
  }
  EXPECT_EQ(QfmKnownFolder(5, 1), "");
  for (const char* macro : {"%TEMP%", "%PgrFileBox%", "%RootConfig%"}) {
    SCOPED_TRACE(macro);
    std::string expanded;
    ASSERT_EQ(QfmExpandPath(macro, &expanded, 1), 0u);
    EXPECT_EQ(expanded.rfind("C:\\", 0), 0u) << expanded;
    std::uint8_t attributes = 0;
    EXPECT_EQ(QfmGetAttributes(expanded, &attributes, 1), 0u) << expanded;
  }
  EXPECT_EQ(QfmCurrentDrive(1), 3u);
}

TEST_F(FilesVolumeTest, DriveNIsTheSecondTokensAlone) {
  StartRole("{\"rights\": {\"first_token\": 1, \"second_token\": 2}}");
  EXPECT_EQ(QfmDriveType('N' - 'A', 2), 4u);
  EXPECT_NE(QfmDriveType('N' - 'A', 1), 4u);
  EXPECT_EQ(QfmDriveType('C' - 'A', 1), 3u);
  EXPECT_EQ(QfmDriveType('C' - 'A', 2), 3u);
}

TEST_F(FilesVolumeTest, FatDrivesFromTheKnobs) {
  StartRole("{\"fs.fat\": [\"C\"]}");
  char name[kQfmVolumeNameBytes] = {};
  ASSERT_EQ(QfmFileSystemName("C:\\", name, 1), 0u);
  EXPECT_STREQ(name, "FAT32");
}

TEST_F(FilesVolumeTest, ReadsFailAfterTheKnobsBytes) {
  StartRole("{\"fs.fail\": [{\"glob\": \"C:\\\\Xfer\\\\*.bin\", \"op\": \"read\", \"error\": 23, \"after\": 5}]}");
  ASSERT_EQ(QfmCreateFolder("C:\\Xfer", 1), 0u);
  for (const char* name : {"C:\\Xfer\\a.bin", "C:\\Xfer\\a.txt"}) {
    QfmFileHandle f = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(name, &f, 1), 0u);
    ASSERT_EQ(QfmFileWrite(f, "0123456789", 10, 1), 0u);
    QfmFileClose(f, 1);
  }
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead("C:\\XFER\\A.BIN", &f, false, 1), 0u);
  char buffer[16];
  std::uint32_t count = 0;
  ASSERT_EQ(QfmFileRead(f, buffer, 3, &count, 1), 0u);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(QfmFileRead(f, buffer, 8, &count, 1), 0u);
  EXPECT_EQ(count, 2u);  // up to the failure
  EXPECT_EQ(QfmFileRead(f, buffer, 8, &count, 1), 23u);
  QfmFileClose(f, 1);
  // Another name reads on.
  ASSERT_EQ(KXFileOpenRead("C:\\Xfer\\a.txt", &f, false, 1), 0u);
  EXPECT_EQ(QfmFileRead(f, buffer, 10, &count, 1), 0u);
  EXPECT_EQ(count, 10u);
  QfmFileClose(f, 1);
}

TEST_F(FilesVolumeTest, OtherOperationsFailAtOnce) {
  StartRole("{\"fs.fail\": [{\"glob\": \"C:\\\\Locked*\", \"op\": \"folder\", \"error\": 5},"
            " {\"glob\": \"*\", \"op\": \"delete\", \"error\": 32}]}");
  EXPECT_EQ(QfmCreateFolder("C:\\Locked", 1), 5u);
  EXPECT_EQ(QfmCreateFolder("C:\\Open", 1), 0u);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate("C:\\Open\\x", &f, 1), 0u);
  QfmFileClose(f, 1);
  EXPECT_EQ(QfmFileDelete("C:\\Open\\x", 1), 32u);
}

TEST_F(FilesVolumeTest, FreeSpaceFollowsTheKnob) {
  StartRole("{\"fs.free\": {\"R\": 4096}}");
  EXPECT_EQ(role_->volume().volume().FreeSpace('R'), 4096u);
  std::string answer;
  EXPECT_NE(role_->Control("{\"set\": {\"fs.free\": {\"R\": 8192}}}").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(role_->volume().volume().FreeSpace('R'), 8192u);
}

}  // namespace
}  // namespace pgr_testhost::files
