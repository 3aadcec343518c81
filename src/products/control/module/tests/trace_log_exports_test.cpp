// The control library's trace-log exports over the real shared log: the dump with its
// banner, and the saves to rotating files the engine asks for.

#include "products/control/module/trace_log_exports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace QRavix::ModuleLog;

// Binary mode keeps the "\r\n" pairs, so sizes can be compared byte for byte. A file that can't be
// opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads a 32-bit word of the ring's header: offset 0 is the ring's size and offset 4 the write
// position, as SaveQtlLog reads them. The log must be open, since the view is not tested for null.
std::uint32_t Header32(int offset) {
  std::uint32_t size = 0;
  const std::uint8_t* view = QtlLogGetBuffer(&size);
  std::uint32_t value = 0;
  std::memcpy(&value, view + offset, 4);
  return value;
}

// A fresh log of 4 kB for each test, the [QTL] settings given, and a private folder for the
// saved files.
class TraceLogExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pgr::test::TestHome() / ("saves-" + std::to_string(++counter_));
    fs::create_directories(folder_);
  }
  // Closes stage by stage until none is left. Tests that open several logs also call it by hand; a
  // second call then finds nothing to close.
  void TearDown() override {
    while (Q3HlpGlobalsStage() != kQ3HlpStageNone) Q3HlpGlobalsClose();
  }
  // The order matters: the old mapping files go first so that no earlier ring is picked up, and
  // the settings are in place before the log opens. The save's counters are reset last, so the
  // next look counts from position 0.
  void Open(const std::string& settings) {
    for (const char16_t* name : {kQtlLogLocalName, kQtlLogGlobalName}) {
      std::remove(pgr::sys::MappingFilePath(name).c_str());
    }
    pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI",
                         "[QTL]\nQTLLOGKB=4\n" + settings);
    OsIniSetPathA(nullptr);
    Q3HlpGlobalsOpen();
    ASSERT_NE(QtlLogGetBuffer(nullptr), nullptr);
    ResetSaveQtlLogForTest();
  }
  // Settings that save `files` files at `name` in the test's folder.
  std::string Saving(int files, const std::string& name, bool patchUp = false) {
    return "SaveLogToDiskFiles=" + std::to_string(files) + "\nSaveLogToDiskPath=" +
           (folder_ / name).string() + "\nSaveLogPatchUp=" + (patchUp ? "1" : "0") + "\n";
  }
  // Sorted, because a directory is listed in no fixed order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes a little more than 15/16 of the ring, and less than all of it: the writer may
  // wrap once between two looks, as the engine looks often.
  static void FillRing() {
    std::uint32_t size = 0;
    QtlLogGetBuffer(&size);
    std::uint32_t moved = 0;
    // For a ring of 4000 bytes the loop runs until more than 250 * 15 + 20 = 3770 bytes are
    // written, just over the 3750 that SaveQtlLog must see exceeded.
    for (int i = 0; moved <= size / 16 * 15 + 20; ++i) {
      const std::uint32_t before = Header32(4);
      QtlLogPrintf("\nfiller line %03d", i);
      const std::uint32_t after = Header32(4);
      // After a wrap the writer goes on behind the header, so the distance is what was written
      // there plus what was left at the end. In a ring of 4000, going from 3990 to 6 bytes past
      // the header counts as 6 + 10 = 16.
      moved += after >= before ? after - before : (after - kQtlLogHeaderSize) + (size - before);
    }
  }

  fs::path folder_;
  // Shared by all tests of the process, so each gets a folder of its own.
  static inline int counter_ = 0;
};

TEST_F(TraceLogExportsTest, DumpWritesTheBannerAndSavesTheWholeLog) {
  Open("");
  WriteLog("\r\nbefore the dump");
  // A null text is ignored.
  WriteLog(nullptr);
  const fs::path path = folder_ / "dump.txt";
  ASSERT_TRUE(DumpLog(path.c_str()));
  const std::string saved = ReadAll(path);
  EXPECT_NE(saved.find("before the dump"), std::string::npos);
  // The label and " (release)" with no version between them, then the local time.
  EXPECT_NE(saved.find("Sabrel version:  (release)"), std::string::npos) << saved;
  EXPECT_TRUE(std::regex_search(
      saved, std::regex("Sabrel Log date: \\d{4}-\\d\\d-\\d\\d, \\d\\d:\\d\\d:\\d\\d")))
      << saved;
  // DumpLog writes its banner into the ring before saving it, so the banner follows the older
  // text.
  EXPECT_LT(saved.find("before the dump"), saved.find("Sabrel version:"));
  EXPECT_FALSE(DumpLog((folder_ / "no/such/folder/dump.txt").c_str()));
  EXPECT_FALSE(DumpLog(nullptr));
}

TEST_F(TraceLogExportsTest, WithoutALogNothingIsSavedOrCounted) {
  // The counters are process-wide and may hold what an earlier test left. With no log open,
  // SaveQtlLog returns before it counts anything, even when forced.
  ResetSaveQtlLogForTest();
  SaveQtlLog(true);
  EXPECT_EQ(SaveQtlLogPendingBytes(), 0u);
  EXPECT_TRUE(Files().empty());
  EXPECT_FALSE(DumpLog((folder_ / "dump.txt").c_str()));
}

TEST_F(TraceLogExportsTest, SavesWhenMostOfTheRingWasRewrittenOrWhenForced) {
  Open(Saving(1, "trace.txt"));
  const fs::path path = folder_ / "trace.txt";
  // This first look counts everything up to the current position, which is still below the
  // threshold.
  SaveQtlLog(false);
  EXPECT_FALSE(fs::exists(path)) << "little written since the log opened";
  FillRing();
  SaveQtlLog(false);
  ASSERT_TRUE(fs::exists(path));
  fs::remove(path);
  // The save's own lines are far less than the ring: nothing is due.
  SaveQtlLog(false);
  // The look before this one counted the banner that the save itself had written after taking its
  // position. This one finds nothing new, and the pending count stays small.
  SaveQtlLog(false);
  EXPECT_FALSE(fs::exists(path));
  // Forced, every time.
  SaveQtlLog(true);
  EXPECT_TRUE(fs::exists(path));
  fs::remove(path);
  SaveQtlLog(true);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_NE(ReadAll(path).find("Sabrel version:"), std::string::npos);
}

TEST_F(TraceLogExportsTest, AWrappedWriterCountsOnlyWhatItWrote) {
  Open("");
  std::uint32_t size = 0;
  std::uint8_t* view = QtlLogGetBuffer(&size);
  // Moves the writer by hand to 40 bytes before the end, so that a few lines are enough to wrap
  // it.
  const std::uint32_t nearEnd = size - 40;
  std::memcpy(view + 4, &nearEnd, 4);
  // In a ring of 4000 this look counts 3960 bytes, over the 3750 threshold. The count goes back to
  // 0 although no files are set, because the reset comes before the settings are read.
  SaveQtlLog(false);  // takes the position near the end (and, past the threshold, resets)
  for (int i = 0; i < 10; ++i) QtlLogText("\r\nsome text past the ring's end");
  ASSERT_LT(Header32(4), nearEnd) << "the writer has wrapped";
  SaveQtlLog(false);
  // The ten texts have 31 characters each, about 310 bytes. A plain unsigned subtraction across
  // the wrap would give a number near 2^32 instead, far over the upper bound.
  EXPECT_GT(SaveQtlLogPendingBytes(), 100u);
  EXPECT_LT(SaveQtlLogPendingBytes(), 2000u);
}

TEST_F(TraceLogExportsTest, NothingIsSavedWithoutFilesOrPath) {
  for (const std::string& settings :
       {std::string(""), Saving(0, "trace.txt"),
        std::string("SaveLogToDiskFiles=3\nSaveLogToDiskPath=\n")}) {
    SCOPED_TRACE(settings);
    Open(settings);
    // Forced, so the threshold can't be the reason that nothing is saved.
    SaveQtlLog(true);
    EXPECT_TRUE(Files().empty());
    // Closes this log so that the next round opens a new one with its own settings.
    TearDown();
  }
}

struct RotationCase {
  const char* name;
  int files;              // SaveLogToDiskFiles
  const char* path;       // below the test's folder
  std::vector<std::string> before;  // files made first: name, each holding its name
  // After the save: each file and what it holds ("<dump>" for the new dump, "" absent).
  std::vector<std::pair<std::string, std::string>> after;
};

class RotationTest : public TraceLogExportsTest,
                     public ::testing::WithParamInterface<RotationCase> {};

// Each older file holds its own first name, so its content shows where it was moved from. The save
// is forced, since the new log is nearly empty.
TEST_P(RotationTest, ShiftsTheOlderDumpsAndWritesNumberOne) {
  const RotationCase& c = GetParam();
  for (const std::string& name : c.before) {
    // Some names lie in a subfolder, which must exist before the file is written.
    fs::create_directories((folder_ / name).parent_path());
    pgr::test::WriteFile(folder_ / name, name);
  }
  Open(Saving(c.files, c.path));
  SaveQtlLog(true);
  for (const auto& [name, content] : c.after) {
    SCOPED_TRACE(name);
    if (content.empty()) {
      EXPECT_FALSE(fs::exists(folder_ / name));
    } else if (content == "<dump>") {
      EXPECT_NE(ReadAll(folder_ / name).find("Sabrel version:"), std::string::npos);
    } else {
      EXPECT_EQ(ReadAll(folder_ / name), content);
    }
  }
}

// Both ends are included: "trace", 1, 3 gives trace001.txt to trace003.txt. The three digits match
// RotationName, and they make the order by name the order by number, as Files() returns it.
std::vector<std::string> Numbered(const char* stem, int from, int to) {
  std::vector<std::string> names;
  char name[64];
  for (int i = from; i <= to; ++i) {
    std::snprintf(name, sizeof name, "%s%03d.txt", stem, i);
    names.push_back(name);
  }
  return names;
}

// With three files the save deletes 003, renames 002 to 003 and 001 to 002, then writes the new
// dump as 001; the path without a number is not touched. With one file there is no numbering, and
// the path itself is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotationTest,
    ::testing::Values(
        RotationCase{"OneFileReplacesThePath", 1, "trace.txt", {"trace.txt", "trace001.txt"},
                     {{"trace.txt", "<dump>"}, {"trace001.txt", "trace001.txt"}}},
        RotationCase{"ThreeFilesShiftAndDropTheOldest",
                     3,
                     "trace.txt",
                     {"trace001.txt", "trace002.txt", "trace003.txt", "trace.txt"},
                     {{"trace001.txt", "<dump>"},
                      {"trace002.txt", "trace001.txt"},
                      {"trace003.txt", "trace002.txt"},
                      {"trace004.txt", ""},
                      {"trace.txt", "trace.txt"}}},
        RotationCase{"ThreeFilesFromNone", 3, "trace.txt", {},
                     {{"trace001.txt", "<dump>"}, {"trace002.txt", ""}, {"trace003.txt", ""}}},
        RotationCase{"FiveHundredFilesKeepTwoHundred",
                     500,
                     "trace.txt",
                     [] {
                       // One file more than the limit of 200, to show that number 201 is neither
                       // deleted nor overwritten.
                       auto names = Numbered("trace", 1, 201);
                       return names;
                     }(),
                     {{"trace001.txt", "<dump>"},
                      {"trace002.txt", "trace001.txt"},
                      {"trace200.txt", "trace199.txt"},
                      // Never shifted into: the count stops at 200.
                      {"trace201.txt", "trace201.txt"}}},
        RotationCase{"NoDotInTheFileNameSavesNothing", 3, "logs.d/trace", {},
                     {{"logs.d/trace", ""}, {"logs001.d/trace", ""}, {"logs.d/trace001", ""}}},
        RotationCase{"OnlyTheFileNamesDotCounts", 2, "logs.d/trace.log", {"logs.d/trace001.log"},
                     {{"logs.d/trace001.log", "<dump>"}, {"logs.d/trace002.log", "logs.d/trace001.log"}}},
        RotationCase{"APercentInThePathIsText", 2, "odd%s%n.txt", {},
                     {{"odd%s%n001.txt", "<dump>"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The setting of 500 is cut to 200 before the shift starts, so a full set of 200 keeps its size:
// the oldest goes and the new dump takes its place.
TEST_F(TraceLogExportsTest, FiveHundredFilesLeaveExactlyTwoHundredNumbered) {
  Open(Saving(500, "trace.txt"));
  for (const std::string& name : Numbered("trace", 1, 200)) pgr::test::WriteFile(folder_ / name, name);
  SaveQtlLog(true);
  EXPECT_EQ(Files(), Numbered("trace", 1, 200));
  EXPECT_EQ(ReadAll(folder_ / "trace200.txt"), "trace199.txt") << "the old 200 was deleted";
}

TEST_F(TraceLogExportsTest, PatchUpFillsTheNewestDumpToTheRingsTextLength) {
  for (int files : {1, 3}) {
    SCOPED_TRACE(files);
    Open(Saving(files, "trace.txt", true));
    SaveQtlLog(true);
    const fs::path newest = folder_ / (files == 1 ? "trace.txt" : "trace001.txt");
    const std::string saved = ReadAll(newest);
    // The 4 kB setting makes a ring of 4000 bytes, not 4096. Its text part is what remains without
    // the header, and the dump is padded to that length.
    ASSERT_EQ(saved.size(), 4000u - kQtlLogHeaderSize);
    const std::size_t text = saved.find_last_not_of(' ');
    EXPECT_NE(saved.find("Sabrel version:"), std::string::npos);
    // At least 100 blanks must follow the text, which shows that the length comes from padding and
    // not from a full ring.
    EXPECT_LT(text + 100, saved.size()) << "a short dump, padded with blanks";
    TearDown();
  }
  // Without the patch-up the dump keeps its own length.
  Open(Saving(1, "plain.txt"));
  SaveQtlLog(true);
  EXPECT_LT(fs::file_size(folder_ / "plain.txt"), 4000u - kQtlLogHeaderSize);
}

TEST_F(TraceLogExportsTest, PatchUpPadsOnlyShorterFiles) {
  struct Case {
    const char* name;
    std::size_t size;    // of the file before, npos: no file
    std::uint32_t length;
    bool readOnly;
    std::size_t expected;  // npos: no file after
  };
  const std::size_t none = std::string::npos;
  // "several blocks" lacks 149994 bytes: PatchUpFile writes 21994 first, then 64000 twice.
  // "exactly one block missing" leaves a remainder of 0, which must be turned into a whole block,
  // or the first write would be empty and end the loop.
  for (const Case& c : {Case{"shorter", 10, 100, false, 100},
                        Case{"several blocks", 7, 150001, false, 150001},
                        Case{"exactly one block missing", 5, 64005, false, 64005},
                        Case{"read-only is made writable", 3, 50, true, 50},
                        Case{"equal", 100, 100, false, 100},
                        Case{"longer", 120, 100, false, 120},
                        Case{"missing", none, 100, false, none}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / c.name;
    if (c.size != none) pgr::test::WriteFile(path, std::string(c.size, 'x'));
    if (c.readOnly) fs::permissions(path, fs::perms::owner_read);
    PatchUpFile(path.string(), c.length);
    // Padding opens existing files and never creates one, so a missing dump stays missing.
    if (c.expected == none) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    const std::string after = ReadAll(path);
    ASSERT_EQ(after.size(), c.expected);
    // The old bytes must stay in front, and all that follows them must be blanks. For the equal
    // and longer files nothing follows, so the second check passes at once.
    EXPECT_EQ(after.substr(0, c.size), std::string(c.size, 'x'));
    EXPECT_EQ(after.find_first_not_of(' ', c.size), std::string::npos);
  }
}

// The dump and its padding go to a fixed name that another user may have prepared: neither
// follows a link nor touches a FIFO, and the padding never hangs on one.
TEST_F(TraceLogExportsTest, DumpAndPatchUpLeaveLinksAndFifosAlone) {
  Open("");
  const fs::path target = folder_ / "someone-elses.txt";
  // Five bytes, shorter than the 1000 asked for below, so padding through the link would show.
  pgr::test::WriteFile(target, "short");
  const fs::path link = folder_ / "dump-link.txt";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const fs::path fifo = folder_ / "dump-fifo.txt";
  // Nobody has the other end open, so a plain blocking open would wait here for good. PatchUpFile
  // opens without blocking and then turns away whatever is not a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const fs::path& at : {link, fifo}) {
    SCOPED_TRACE(at.filename().string());
    EXPECT_FALSE(DumpLog(at.c_str()));
    PatchUpFile(at.string(), 1000);
  }
  EXPECT_EQ(ReadAll(target), "short");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The number goes before the last dot, but only if that dot is in the file name: the one in
// ".local" belongs to a folder, so the result is empty. In ".hidden" the dot comes first, so the
// number leads the name.
TEST(RotationNameTest, NumbersBeforeTheFileNamesLastDot) {
  EXPECT_EQ(RotationName("/var/log/trace.txt", 1), "/var/log/trace001.txt");
  EXPECT_EQ(RotationName("/var/log/trace.old.txt", 200), "/var/log/trace.old200.txt");
  EXPECT_EQ(RotationName("/home/u/.local/trace", 2), "");
  EXPECT_EQ(RotationName("trace", 2), "");
  EXPECT_EQ(RotationName(".hidden", 3), "003.hidden");
}

}  // namespace
