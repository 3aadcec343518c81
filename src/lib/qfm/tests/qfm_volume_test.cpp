// The simulated Windows volume where it behaves as Windows and not as this system: names
// without case that keep their stored case, reserved names and characters, the path limit,
// share modes, the virtual free space, FAT times, drive types and labels, drives one token
// alone sees, and the meta files that hold what the real files cannot.

#include "lib/qfm/qfm_volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/tests/qfm_fs_test_stamps.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_qfmVolumeCounter{0};
constexpr QfmToken kQfmVolumeNetworkToken = 2;

class QfmVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = pgr::test::TestHome() /
            ("qfm-volume-" + std::to_string(getpid()) + "-" + std::to_string(++g_qfmVolumeCounter));
    volume_ = std::make_unique<QfmVolume>(root_.string(),
                                          QfmVolumeStandardDrives(kQfmVolumeNetworkToken));
    QfmFsUse(volume_.get());
    ASSERT_EQ(QfmCreateFolder("C:\\Xfer", 0), 0u);
  }
  void TearDown() override {
    QfmFsUse(nullptr);
    volume_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void Make(const std::string& path, const std::string& content = "") {
    QfmFileHandle f = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(path, &f, 0), 0u) << path;
    if (!content.empty()) {
      ASSERT_EQ(QfmFileWrite(f, content.data(), static_cast<std::uint32_t>(content.size()), 0), 0u);
    }
    ASSERT_EQ(QfmFileClose(f, 0), 0u);
  }

  static std::set<std::string> Listed(const std::string& pattern) {
    std::set<std::string> out;
    QfmFoundEntry e;
    QfmSearch* s = nullptr;
    if (KXFindFirst(pattern, &e, &s, 0, 0) != 0) return out;
    do {
      out.insert(e.longName);
    } while (KXFindNext(s, &e, 0, 0) == 0);
    QfmFindClose(s, 0);
    return out;
  }

  fs::path root_;
  std::unique_ptr<QfmVolume> volume_;
};

TEST_F(QfmVolumeTest, NamesMatchWithoutCaseAndKeepTheirStoredCase) {
  Make("C:\\Xfer\\a.txt", "first");
  Make("C:\\XFER\\A.TXT", "second");
  EXPECT_EQ(Listed("C:\\Xfer\\*.txt"), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(volume_->RealPath("c:\\xfer\\A.Txt"), (root_ / "volumes/C/Xfer/a.txt").string());

  // A rename that changes only the case renames.
  EXPECT_EQ(QfmFileMove("C:\\Xfer\\a.txt", "C:\\Xfer\\A.txt", 0), 0u);
  EXPECT_EQ(Listed("C:\\Xfer\\*.txt"), (std::set<std::string>{"A.txt"}));
  // Replacing a file named in another case replaces it rather than adding a second one.
  Make("C:\\Xfer\\B.txt", "old");
  Make("C:\\Xfer\\new.txt", "new");
  EXPECT_EQ(QfmFileMoveReplace("C:\\Xfer\\new.txt", "C:\\Xfer\\b.TXT", 0), 0u);
  EXPECT_EQ(Listed("C:\\Xfer\\*.txt"), (std::set<std::string>{"A.txt", "B.txt"}));
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead("C:\\Xfer\\B.txt", &f, false, 0), 0u);
  char text[8] = {};
  std::uint32_t n = 0;
  QfmFileRead(f, text, sizeof text, &n, 0);
  QfmFileClose(f, 0);
  EXPECT_EQ(std::string(text, n), "new");
  // Non-ASCII names compare without case too (unit by unit).
  Make("C:\\Xfer\\\xC3\xA4rger.txt");
  EXPECT_EQ(QfmFileMove("C:\\Xfer\\\xC3\x84RGER.TXT", "C:\\Xfer\\a.txt", 0), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(QfmFileDelete("C:\\Xfer\\\xC3\x84rger.txt", 0), 0u);
}

TEST_F(QfmVolumeTest, RefusesWhatWindowsNamesCannotHold) {
  struct Case {
    std::string path;
    DWORD expected;
  };
  const Case cases[] = {
      {"C:\\Xfer\\CON", ERROR_INVALID_NAME},
      {"C:\\Xfer\\nul.txt", ERROR_INVALID_NAME},
      {"C:\\Xfer\\com1", ERROR_INVALID_NAME},
      {"C:\\Xfer\\LPT9.doc", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a<b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a>b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a|b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a\"b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a*b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a?b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a\tb", ERROR_INVALID_NAME},
      {"C:\\Xfer\\a:b", ERROR_INVALID_NAME},
      {"C:\\Xfer\\" + std::string(260, 'x'), ERROR_FILENAME_EXCED_RANGE},
      {"/local/path", ERROR_INVALID_NAME},
      {"Q:\\x", ERROR_PATH_NOT_FOUND},
      {"E:\\x", ERROR_NOT_READY},
      {"C:\\Xfer\\COM10", 0},
      {"C:\\Xfer\\console", 0},
      {"C:\\Xfer\\" + std::string(259 - 8, 'y'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    QfmFileHandle f = kQfmInvalidFile;
    EXPECT_EQ(QfmFileCreate(c.path, &f, 0), c.expected);
    if (f != kQfmInvalidFile) QfmFileClose(f, 0);
  }
  // Trailing dots and blanks are cut, as Windows cuts them.
  Make("C:\\Xfer\\name. .");
  EXPECT_EQ(Listed("C:\\Xfer\\name*"), (std::set<std::string>{"name"}));
}

TEST_F(QfmVolumeTest, OpenHandlesKeepTheirShareModes) {
  Make("C:\\Xfer\\busy.txt", "data");
  QfmFileHandle reader = kQfmInvalidFile, other = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead("C:\\Xfer\\busy.txt", &reader, false, 0), 0u);
  EXPECT_EQ(KXFileOpenRead("C:\\Xfer\\busy.txt", &other, false, 0), 0u) << "readers share";
  QfmFileClose(other, 0);
  EXPECT_EQ(KXFileOpenRead("C:\\Xfer\\busy.txt", &other, true, 0), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(QfmFileOpenShared("C:\\Xfer\\busy.txt", &other, true, 0), ERROR_SHARING_VIOLATION)
      << "the first reader shares reading only";
  EXPECT_EQ(QfmFileCreate("C:\\Xfer\\busy.txt", &other, 0), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(QfmFileDelete("C:\\Xfer\\busy.txt", 0), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(QfmFileMove("C:\\Xfer\\busy.txt", "C:\\Xfer\\moved.txt", 0), ERROR_SHARING_VIOLATION);
  QfmFileClose(reader, 0);

  ASSERT_EQ(QfmFileOpenShared("C:\\Xfer\\busy.txt", &reader, false, 0), 0u);
  EXPECT_EQ(QfmFileOpenShared("C:\\Xfer\\busy.txt", &other, true, 0), 0u);
  QfmFileClose(other, 0);
  QfmFileClose(reader, 0);

  ASSERT_EQ(QfmFileCreate("C:\\Xfer\\busy.txt", &reader, 0), 0u);
  EXPECT_EQ(QfmFileOpenShared("C:\\Xfer\\busy.txt", &other, false, 0), ERROR_SHARING_VIOLATION)
      << "a writer that shares nothing";
  QfmFileClose(reader, 0);
  EXPECT_EQ(QfmFileDelete("C:\\Xfer\\busy.txt", 0), 0u);
}

TEST_F(QfmVolumeTest, WritesStopAtTheVirtualFreeSpace) {
  volume_->SetFreeSpace('C', 10);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate("C:\\Xfer\\big.bin", &f, 0), 0u);
  EXPECT_EQ(QfmFileWrite(f, "0123456789X", 11, 0), ERROR_DISK_FULL);
  EXPECT_EQ(QfmFileWrite(f, "01234567", 8, 0), 0u);
  EXPECT_EQ(volume_->FreeSpace('C'), 2u);
  // Writing over what is there takes no space.
  LONG high = 0;
  QfmFileSeek(f, 0, &high, 0, 0);
  EXPECT_EQ(QfmFileWrite(f, "abcdefgh", 8, 0), 0u);
  EXPECT_EQ(volume_->FreeSpace('C'), 2u);
  QfmFileClose(f, 0);
  EXPECT_EQ(QfmFileDelete("C:\\Xfer\\big.bin", 0), 0u);
  EXPECT_EQ(volume_->FreeSpace('C'), 10u) << "a deleted file gives its space back";

  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_EQ(QfmDiskFreeSpace("F:\\", &spc, &bps, &freeClusters, &total, 0), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(spc) * bps * total, 1ull << 30);
  EXPECT_EQ(static_cast<std::uint64_t>(spc) * bps * freeClusters, 1ull << 20);
  EXPECT_EQ(QfmDiskFreeSpace("E:\\", &spc, &bps, &freeClusters, &total, 0), ERROR_NOT_READY);
}

TEST_F(QfmVolumeTest, FilesPastFourGibibytesCarryTheirHighWordAndStaySparse) {
  constexpr std::uint64_t kFive = 5ull << 30;
  volume_->SetFreeSpace('C', kFive + 4096);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate("C:\\Xfer\\huge.bin", &f, 0), 0u);
  LONG high = static_cast<LONG>(kFive >> 32);
  ASSERT_EQ(QfmFileSeek(f, static_cast<LONG>(kFive & 0xFFFFFFFFu), &high, 0, 0),
            static_cast<DWORD>(kFive));
  ASSERT_EQ(QfmFileWrite(f, "end", 3, 0), 0u);
  DWORD sizeHigh = 0;
  EXPECT_EQ(QfmFileSize(f, &sizeHigh, 0), static_cast<DWORD>(kFive + 3));
  EXPECT_EQ(sizeHigh, 1u);
  QfmFileClose(f, 0);
  EXPECT_EQ(volume_->FreeSpace('C'), 4096u - 3u);
  QfmFoundEntry e;
  QfmSearch* s = nullptr;
  ASSERT_EQ(KXFindFirst("C:\\Xfer\\huge.bin", &e, &s, 0, 0), 0u);
  QfmFindClose(s, 0);
  EXPECT_EQ(e.sizeHigh, 1u);
  EXPECT_EQ(e.sizeLow, static_cast<std::uint32_t>(kFive + 3));
  struct stat st {};
  ASSERT_EQ(stat(volume_->RealPath("C:\\Xfer\\huge.bin").c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20) << "no real disk taken";
}

TEST_F(QfmVolumeTest, FatDrivesKeepLastWriteTimesInTwoSecondSteps) {
  for (const char* path : {"D:\\fat.txt", "C:\\Xfer\\ntfs.txt"}) {
    SCOPED_TRACE(path);
    QfmFileHandle f = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(path, &f, 0), 0u);
    QfmStamp odd = QfmTestStamp(2024, 6, 30, 23, 59, 59);
    ASSERT_EQ(QfmFileCloseStamped(f, nullptr, 0, &odd, nullptr, nullptr, 0, 0), 0u);
    QfmFoundEntry e;
    QfmSearch* s = nullptr;
    ASSERT_EQ(KXFindFirst(path, &e, &s, 0, 0), 0u);
    QfmFindClose(s, 0);
    if (path[0] == 'D') {
      EXPECT_EQ(e.lastWrite.month, 7) << "rounded up into the next day";
      EXPECT_EQ(e.lastWrite.day, 1);
      EXPECT_EQ(e.lastWrite.second, 0);
    } else {
      EXPECT_EQ(QfmTestStampText(e.lastWrite), QfmTestStampText(odd));
    }
  }
}

TEST_F(QfmVolumeTest, DrivesHaveTheirTypesLabelsAndTokens) {
  const std::uint32_t expected[26] = {1, 1, 3, 3, 5, 2, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 6, 1, 1, 1, 1, 1, 1, 1, 1};
  for (std::uint32_t n = 0; n < 26; ++n) {
    EXPECT_EQ(QfmDriveType(n, 1), expected[n]) << static_cast<char>('A' + n);
  }
  EXPECT_EQ(QfmDriveType(13, kQfmVolumeNetworkToken), kQfmDriveRemote) << "N, second token";
  std::string network;
  EXPECT_NE(QfmNetworkName(13, &network, 1), 0u);
  ASSERT_EQ(QfmNetworkName(13, &network, kQfmVolumeNetworkToken), 0u);
  EXPECT_EQ(network.rfind("\\\\fileserver\\", 0), 0u);
  EXPECT_EQ(network.size(), 13u + 180u);
  QfmFileHandle f = kQfmInvalidFile;
  EXPECT_EQ(QfmFileCreate("N:\\x.txt", &f, 1), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(QfmFileCreate("N:\\x.txt", &f, kQfmVolumeNetworkToken), 0u);
  QfmFileClose(f, kQfmVolumeNetworkToken);

  char name[kQfmVolumeNameBytes];
  const struct {
    const char* root;
    const char* label;
    const char* fs;
  } labels[] = {{"C:\\", "System", "NTFS"},
                {"D:\\", "Data", "FAT32"},
                {"F:\\", "USB", "FAT32"},
                {"R:\\", "RAMDISK", "NTFS"}};
  for (const auto& l : labels) {
    ASSERT_EQ(QfmVolumeName(l.root, name, 0), 0u);
    EXPECT_STREQ(name, l.label);
    ASSERT_EQ(QfmFileSystemName(l.root, name, 0), 0u);
    EXPECT_STREQ(name, l.fs);
  }
  EXPECT_EQ(QfmVolumeName("E:\\", name, 0), ERROR_NOT_READY);
  EXPECT_EQ(QfmCurrentDrive(0), 3u);
  EXPECT_EQ(QfmKnownFolder(8, 0), "C:\\Users\\tester\\Documents");
  EXPECT_EQ(Listed("C:\\Users\\tester\\*.*"),
            (std::set<std::string>{".", "..", "AppData", "Desktop", "Documents", "Downloads",
                                   "Pictures"}));
}

TEST_F(QfmVolumeTest, AttributesAndTimesLiveInTheMetaFilesAndSurviveARestart) {
  Make("C:\\Xfer\\Hidden.txt", "h");
  ASSERT_EQ(QfmSetAttributes("C:\\Xfer\\hidden.TXT", kQfmAttrHidden | kQfmAttrSystem | 0x10, 0),
            0u);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileOpenShared("C:\\Xfer\\Hidden.txt", &f, false, 0), 0u);
  QfmStamp created = QfmTestStamp(2001, 9, 9, 1, 46, 40);
  ASSERT_EQ(QfmFileCloseStamped(f, nullptr, 0, nullptr, &created, nullptr, 0, 0), 0u);
  // Windows will not replace a hidden or system file by creating over it.
  EXPECT_EQ(QfmFileCreate("C:\\Xfer\\Hidden.txt", &f, 0), ERROR_ACCESS_DENIED);

  std::ifstream meta(root_ / "meta/C.tsv");
  std::stringstream text;
  text << meta.rdbuf();
  EXPECT_NE(text.str().find("Xfer\\Hidden.txt\t06\t"), std::string::npos) << text.str();

  QfmFsUse(nullptr);
  volume_ =
      std::make_unique<QfmVolume>(root_.string(), QfmVolumeStandardDrives(kQfmVolumeNetworkToken));
  QfmFsUse(volume_.get());
  QfmFoundEntry e;
  QfmSearch* s = nullptr;
  ASSERT_EQ(KXFindFirst("C:\\Xfer\\HIDDEN.TXT", &e, &s, 0, 0), 0u);
  QfmFindClose(s, 0);
  EXPECT_EQ(e.attributes, kQfmAttrHidden | kQfmAttrSystem);
  EXPECT_EQ(QfmTestStampText(e.creation), QfmTestStampText(created));

  // A moved folder takes the meta entries below it along.
  ASSERT_EQ(QfmFileMove("C:\\Xfer", "C:\\Moved", 0), 0u);
  std::uint8_t attributes = 0;
  ASSERT_EQ(QfmGetAttributes("C:\\Moved\\Hidden.txt", &attributes, 0), 0u);
  EXPECT_EQ(attributes, kQfmAttrHidden | kQfmAttrSystem);
}

TEST_F(QfmVolumeTest, ModelledFilesTakeTheModelsAttributes) {
  Make("C:\\Xfer\\model.txt");
  ASSERT_EQ(QfmSetAttributes("C:\\Xfer\\model.txt", kQfmAttrHidden | kQfmAttrReadOnly, 0), 0u);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreateLike("C:\\Xfer\\copy.txt", &f, "C:\\Xfer\\model.txt", kQfmInvalidFile, 0),
            0u);
  EXPECT_EQ(QfmFileWrite(f, "still writable", 14, 0), 0u);
  QfmFileClose(f, 0);
  std::uint8_t attributes = 0;
  ASSERT_EQ(QfmGetAttributes("C:\\Xfer\\copy.txt", &attributes, 0), 0u);
  EXPECT_EQ(attributes, kQfmAttrHidden | kQfmAttrReadOnly | kQfmAttrArchive);
}

}  // namespace
