// Where paths cross between a Windows peer's drive form and local paths, and how names
// reach a Host's code page: the drive map from the mounts, conversions both ways (and back
// again over generated paths), and names a code page cannot hold, which are refused
// rather than sent with "?".

#include "lib/qfm/qfm_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

const char kQfmPathsMounts[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "tmpfs /run tmpfs rw 0 0\n"
    "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
    "server:/export /mnt/nfs nfs4 rw 0 0\n"
    "//box/share /mnt/smb cifs rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n";

QfmDriveMap QfmPathsTestMap() { return QfmDriveMapFromMounts(kQfmPathsMounts); }

TEST(QfmPaths, MountsBecomeLettersAfterC) {
  const QfmDriveMap map = QfmPathsTestMap();
  ASSERT_EQ(map.drives.size(), 5u) << "proc, sysfs and tmpfs get none; a double mount one";
  EXPECT_EQ(map.drives[0].root, "/");
  EXPECT_EQ(map.drives[0].letter, 'C');
  EXPECT_EQ(map.drives[0].fsType, "ext4");
  const QfmDrive* d = map.Find('d');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->root, "/data");
  ASSERT_NE(map.Find('E'), nullptr);
  EXPECT_EQ(map.Find('E')->root, "/media/usb stick");
  EXPECT_EQ(map.Find('E')->type, kQfmDriveRemovable);
  EXPECT_EQ(map.Find('F')->type, kQfmDriveRemote);
  EXPECT_EQ(map.Find('G')->source, "//box/share");
  EXPECT_EQ(map.Find('H'), nullptr);
  EXPECT_EQ(map.Holding("/data/x")->letter, 'D');
  EXPECT_EQ(map.Holding("/database")->letter, 'C');
}

TEST(QfmPaths, PeerPathsBecomeLocalPaths) {
  const QfmDriveMap map = QfmPathsTestMap();
  struct Case {
    const char* peer;
    DWORD expected;
    const char* local;
  };
  const Case cases[] = {
      {"C:\\dir\\file.txt", 0, "/dir/file.txt"},
      {"c:/dir/file.txt", 0, "/dir/file.txt"},
      {"C:", 0, "/"},
      {"C:\\", 0, "/"},
      {"D:\\x\\\\y\\", 0, "/data/x/y"},
      {"E:\\a b", 0, "/media/usb stick/a b"},
      {"C:\\a\\..\\..\\..\\b", 0, "/b"},
      {"D:\\..\\etc", 0, "/data/etc"},
      {"C:\\.\\a\\.", 0, "/a"},
      {"C:\\%TEMP%\\x", 0, "/%TEMP%/x"},
      {"/local/path", 0, "/local/path"},
      {"Z:\\x", ERROR_PATH_NOT_FOUND, ""},
      {"\\\\server\\share", ERROR_BAD_PATHNAME, ""},
      {"\\\\?\\C:\\x", ERROR_BAD_PATHNAME, ""},
      {"relative\\x", ERROR_INVALID_NAME, ""},
      {"C:relative", ERROR_INVALID_NAME, ""},
      {"C:\\a:stream", ERROR_INVALID_NAME, ""},
      {"1:\\x", ERROR_INVALID_NAME, ""},
      {"", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    std::string local = "unchanged";
    EXPECT_EQ(QfmPathToLocal(map, c.peer, &local), c.expected);
    EXPECT_EQ(local, c.local);
  }
  std::string local;
  EXPECT_EQ(QfmPathToLocal(map, std::string("C:\\a\0b", 6), &local), ERROR_INVALID_NAME);
}

TEST(QfmPaths, LocalPathsBecomePeerPaths) {
  const QfmDriveMap map = QfmPathsTestMap();
  struct Case {
    const char* local;
    DWORD expected;
    const char* peer;
  };
  const Case cases[] = {
      {"/", 0, "C:\\"},
      {"/home/user/a.txt", 0, "C:\\home\\user\\a.txt"},
      {"/data", 0, "D:\\"},
      {"/data/", 0, "D:\\"},
      {"/data//x/", 0, "D:\\x"},
      {"/datax/y", 0, "C:\\datax\\y"},
      {"/home/back\\slash", ERROR_INVALID_NAME, ""},
      {"relative", ERROR_INVALID_NAME, ""},
      {"", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    std::string peer = "unchanged";
    EXPECT_EQ(QfmPathToPeer(map, c.local, &peer), c.expected);
    EXPECT_EQ(peer, c.peer);
  }
}

// Any local path of names a Windows peer can carry goes to the drive form and back
// unchanged.
TEST(QfmPaths, LocalPathsGoToPeersAndBackUnchanged) {
  const QfmDriveMap map = QfmPathsTestMap();
  std::mt19937 random(20261229);
  const std::vector<std::string> pieces = {"a", "B", "z9", " ", "%", "%TEMP%", "-", ".x", "x.",
                                           "~", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "data", "media", "usb stick", "'", "\"", "$(x)"};
  const std::vector<std::string> roots = {"", "/data", "/media/usb stick", "/mnt/nfs"};
  for (int round = 0; round < 2000; ++round) {
    std::string local = roots[random() % roots.size()];
    const int parts = static_cast<int>(random() % 6);
    for (int p = 0; p < parts; ++p) {
      std::string name;
      const int n = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < n; ++i) name += pieces[random() % pieces.size()];
      if (name == "." || name == "..") name = "dots";
      local += "/" + name;
    }
    if (local.empty()) local = "/";
    SCOPED_TRACE(local);
    std::string peer, back;
    ASSERT_EQ(QfmPathToPeer(map, local, &peer), 0u);
    ASSERT_EQ(peer.find('/'), std::string::npos);
    ASSERT_EQ(QfmPathToLocal(map, peer, &back), 0u);
    ASSERT_EQ(back, local) << peer;
  }
}

class QfmPathsCodePage : public ::testing::Test {
 protected:
  void SetUp() override { pgr::sys::SetCodePagesForProcess(1252, 850); }
  void TearDown() override { pgr::sys::SetCodePagesForProcess(0, 0); }
};

TEST_F(QfmPathsCodePage, NamesTheCodePageLacksAreRefusedNeverSentWithAQuestionMark) {
  struct Case {
    const char* utf8;
    bool ok;
    const char* ansi;
  };
  const Case cases[] = {
      {"plain.txt", true, "plain.txt"},
      {"K\xC3\xA4se \xE2\x82\xAC.txt", true, "K\xE4se \x80.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", false, ""},  // Japanese
      {"a\u011Fb", false, ""},  // g with breve: no best fit to "g"
      {"smile\xF0\x9F\x98\x80", false, ""},
      {"bad\xFF-byte", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string ansi = "unchanged";
    EXPECT_EQ(QfmNameToHost(c.utf8, &ansi), c.ok);
    EXPECT_EQ(ansi, c.ansi);
    if (c.ok) {
      EXPECT_EQ(QfmNameFromHost(ansi), c.utf8);
      EXPECT_EQ(ansi.find('?'), std::string::npos);
    }
  }
}

// Every name of characters the code page holds comes back from a Host as it went.
TEST_F(QfmPathsCodePage, NamesInTheCodePageGoToHostsAndBack) {
  std::mt19937 random(1252);
  for (int round = 0; round < 500; ++round) {
    std::string ansi;
    const int n = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < n; ++i) {
      // 1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D without characters.
      unsigned char b = 0;
      do {
        b = static_cast<unsigned char>(0x20 + random() % 0xE0);
      } while (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D || b == 0x7F);
      ansi.push_back(static_cast<char>(b));
    }
    const std::string utf8 = QfmNameFromHost(ansi);
    std::string again;
    ASSERT_TRUE(QfmNameToHost(utf8, &again)) << utf8;
    ASSERT_EQ(again, ansi);
  }
}

}  // namespace
