// The folder walk: patterns, a missing named file, the rights refusals, move, synchronise
// and clone, and the empty-folder announcement.

#include "lib/qfm/tests/qfm_execute_test_pair.h"
#include "platform/sys/error.h"

namespace {

using namespace qfm_exec_test;

std::string WalkCopy(Pair* pair, const fs::path& source, const std::string& pattern,
                     const fs::path& target, std::uint32_t flags) {
  pair->FromUser(kQfmCmdCopy,
                 CopyRequest(Drive(source, true) + pattern, Drive(target, true), flags));
  if (!pair->RunToCopyEnd()) return "no end";
  return std::to_string(pair->EndCode());
}

TEST(QfmExecWalk, ExtensionPatternTakesOnlyThatExtension) {
  struct Case {
    const char* pattern;
    std::vector<std::string> taken;
  } cases[] = {
      {"*.txt", {"a.txt", "b.TXT"}},
      {"*.TXT", {"a.txt", "b.TXT"}},
      {"a*", {"a", "a.txt", "a.txtx"}},
      {"*.*", {"a", "a.txt", "a.txtx", "b.TXT"}},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const fs::path source = scratch.root() / "src";
    for (const char* name : {"a.txt", "a.txtx", "a", "b.TXT"})
      WriteFile(source / name, Bytes(9, 1));
    Pair pair;
    EXPECT_EQ(WalkCopy(&pair, source, c.pattern, scratch.root() / "dst", 0), "0") << c.pattern;
    std::vector<std::string> got;
    if (fs::exists(scratch.root() / "dst")) {
      for (const auto& entry : fs::directory_iterator(scratch.root() / "dst")) {
        got.push_back(entry.path().filename().string());
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.taken) << c.pattern;
  }
}

TEST(QfmExecWalk, MissingNamedFileEndsWith35AndEmptyPatternWith0) {
  Scratch scratch;
  fs::create_directories(scratch.root() / "src");
  Pair pair;
  EXPECT_EQ(WalkCopy(&pair, scratch.root() / "src", "none.bin", scratch.root() / "dst", 0), "35");
  EXPECT_NE(std::find(pair.guest.log.begin(), pair.guest.log.end(),
                      "FCMD_CMD_COPY_END ERR_SCRIPT_OPEN_FILE_NO_EXIST(3)"),
            pair.guest.log.end());
  Pair other;
  EXPECT_EQ(WalkCopy(&other, scratch.root() / "src", "*.none", scratch.root() / "dst", 0), "0");
}

TEST(QfmExecWalk, RightsRefusalsEndBeforeTheWalk) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint32_t own, peer;
    std::uint32_t code;
    const char* logStart;  // null: no refusal line
  } cases[] = {
      {"guest cannot read", 0, kQfmRightWrite, kQfmRightRead | kQfmRightWrite, 14, nullptr},
      {"host cannot read", kQfmCopyHostSends, kQfmRightRead | kQfmRightWrite, kQfmRightWrite, 14,
       nullptr},
      {"host cannot write", 0, kQfmRightRead, kQfmRightRead, 15,
       "QFM Copy/Clone/Move refused: No Write right: bSndLocal=1 bRcvLocal=0 RcvRight=00000200"},
      {"guest cannot write", kQfmCopyHostSends, kQfmRightRead, kQfmRightRead | kQfmRightWrite, 15,
       "QFM Copy/Clone/Move refused: No Write right: bSndLocal=0 bRcvLocal=1 RcvRight=00000200"},
      {"move from a read-only sender", kQfmCopyMove, kQfmRightRead, kQfmRightRead | kQfmRightWrite,
       15, "QFM Clone/move refused: No Write right: bSndLocal=1 bRcvLocal=0 RcvRight=00000300"},
      {"clone from a read-only sender", kQfmCopyClonePass | kQfmCopyHostSends,
       kQfmRightRead | kQfmRightWrite, kQfmRightRead, 15,
       "QFM Clone/move refused: No Write right: bSndLocal=0 bRcvLocal=1 RcvRight=00000300"},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    WriteFile(scratch.root() / "src" / "a.bin", Bytes(10, 2));
    Pair pair;
    pair.guest.state.rights.ownAccess = c.own;
    pair.guest.state.rights.peerAccess = c.peer;
    EXPECT_EQ(WalkCopy(&pair, scratch.root() / "src", "*.*", scratch.root() / "dst", c.flags),
              std::to_string(c.code))
        << c.name;
    EXPECT_FALSE(fs::exists(scratch.root() / "dst")) << c.name;
    EXPECT_EQ(pair.Sent(true, kQfmCmdCopy) + pair.Sent(true, kQfmCmdFileHeader), 0u) << c.name;
    const std::string refusal = "FCMD_CMD_COPY_END ERR_" + std::to_string(c.code) + "_(0)";
    EXPECT_NE(std::find(pair.guest.log.begin(), pair.guest.log.end(), refusal),
              pair.guest.log.end())
        << c.name;
    if (c.logStart) {
      const bool found =
          std::any_of(pair.guest.log.begin(), pair.guest.log.end(),
                      [&](const std::string& l) { return l.rfind(c.logStart, 0) == 0; });
      EXPECT_TRUE(found) << c.name;
    }
  }
}

TEST(QfmExecWalk, SpecialPathsPassTheRightsCheck) {
  Scratch scratch;
  WriteFile(scratch.root() / "src" / "a.bin", Bytes(10, 2));
  for (bool special : {false, true}) {
    Pair pair;
    pair.guest.state.rights.peerAccess = kQfmRightRead;  // no write right on the Host
    static bool allow;
    allow = special;
    pair.guest.state.ports.rightsException = [](void*, const QfmRecCopy&) { return allow; };
    EXPECT_EQ(WalkCopy(&pair, scratch.root() / "src", "*.*", scratch.root() / "dst", 0),
              special ? "0" : "15");
    EXPECT_EQ(fs::exists(scratch.root() / "dst" / "a.bin"), special);
  }
}

TEST(QfmExecWalk, EmptyFoldersAnnouncedOnlyWithThePeersBit) {
  for (bool bit : {true, false}) {
    Scratch scratch;
    const fs::path source = scratch.root() / "src";
    WriteFile(source / "a.bin", Bytes(3, 1));
    fs::create_directories(source / "empty" / "inner");
    Pair pair;
    const std::uint32_t all = kQfmRightRead | kQfmRightWrite;
    pair.guest.state.rights.peerAccess = all | (bit ? kQfmRightEmptyFolders : 0);
    EXPECT_EQ(WalkCopy(&pair, source, "*.*", scratch.root() / "dst", kQfmCopySubfolders), "0");
    EXPECT_EQ(fs::exists(scratch.root() / "dst" / "empty" / "inner"), bit);
    EXPECT_EQ(pair.Sent(true, kQfmCmdCreateFolder) > 0, bit);
  }
}

TEST(QfmExecWalk, MoveRemovesSourcesAndEmptiedFoldersBottomUp) {
  Scratch scratch;
  const fs::path source = scratch.root() / "src";
  WriteFile(source / "a.bin", Bytes(5000, 1));
  WriteFile(source / "sub" / "deep" / "b.bin", Bytes(10, 2));
  Pair pair;
  const fs::path kept = scratch.root() / "copy";
  fs::copy(source, kept, fs::copy_options::recursive);
  EXPECT_EQ(
      WalkCopy(&pair, source, "*.*", scratch.root() / "dst", kQfmCopySubfolders | kQfmCopyMove),
      "0");
  ExpectSameTrees(kept, scratch.root() / "dst");
  EXPECT_FALSE(fs::exists(source)) << "the top folder goes too";
}

TEST(QfmExecWalk, SynchroniseBothWaysTakesOnlyNewer) {
  Scratch scratch;
  const fs::path a = scratch.root() / "a";
  const fs::path b = scratch.root() / "b";
  WriteFile(a / "only-a.bin", Bytes(100, 1));
  WriteFile(b / "only-b.bin", Bytes(200, 2));
  WriteFile(a / "newer-in-a.bin", Bytes(300, 3));
  WriteFile(b / "newer-in-a.bin", Bytes(301, 4));
  WriteFile(a / "newer-in-b.bin", Bytes(400, 5));
  WriteFile(b / "newer-in-b.bin", Bytes(401, 6));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(b / "newer-in-a.bin", old);
  fs::last_write_time(a / "newer-in-b.bin", old);
  const std::uint32_t flags = kQfmCopySubfolders | kQfmFlagOnlyNewer | kQfmFlagOverwrite;
  Pair pair;
  EXPECT_EQ(WalkCopy(&pair, a, "*.*", b, flags), "0");
  Pair back;
  // The reverse pass: the Host sends b's files into a.
  EXPECT_EQ(WalkCopy(&back, b, "*.*", a, flags | kQfmCopyHostSends), "0");
  ExpectSameTrees(a, b);
  EXPECT_EQ(ReadFile(a / "newer-in-a.bin"), Bytes(300, 3));
  EXPECT_EQ(ReadFile(b / "newer-in-b.bin"), Bytes(401, 6));
}

TEST(QfmExecWalk, CloneWithItsCleanUpPass) {
  Scratch scratch;
  const fs::path a = scratch.root() / "a";
  const fs::path b = scratch.root() / "b";
  WriteFile(a / "keep.bin", Bytes(100, 1));
  WriteFile(a / "sub" / "x.bin", Bytes(5000, 2));
  WriteFile(a / ".hidden", Bytes(5, 3));
  WriteFile(b / "stale.bin", Bytes(10, 4));
  WriteFile(b / "gone" / "deep" / "y.bin", Bytes(10, 5));
  WriteFile(b / "sub" / "extra.bin", Bytes(10, 6));
  const std::uint32_t flags = kQfmCopySubfolders | kQfmCopyHiddenToo | kQfmFlagOverwrite;
  Pair pair;
  EXPECT_EQ(WalkCopy(&pair, a, "*.*", b, flags), "0");
  // The clean-up pass: b (the Host) announces its files, a answers what it lacks.
  Pair cleanup;  // the peer takes empty folders, yet a clone pass announces none
  cleanup.FromUser(kQfmCmdCopy, CopyRequest(Drive(b, true) + "*.*", Drive(a, true),
                                            flags | kQfmCopyHostSends | kQfmCopyClonePass |
                                                kQfmFlagExistenceQuery));
  ASSERT_TRUE(cleanup.RunToCopyEnd());
  EXPECT_EQ(cleanup.EndCode(), 0u);
  ExpectSameTrees(a, b, true);
  EXPECT_TRUE(fs::exists(b)) << "the clone keeps its top folder";
  EXPECT_EQ(cleanup.Sent(false, kQfmCmdCreateFolder), 0u);
  EXPECT_EQ(cleanup.Sent(false, kQfmCmdData), 0u) << "files are only announced";
}

}  // namespace

namespace {

using namespace qfm_exec_test;

TEST(QfmExecWalk, DateAndHiddenRulesSkipSilently) {
  Scratch scratch;
  const fs::path source = scratch.root() / "src";
  WriteFile(source / "old.bin", Bytes(10, 1));
  WriteFile(source / "new.bin", Bytes(10, 2));
  WriteFile(source / ".hidden", Bytes(10, 3));
  fs::last_write_time(source / "old.bin",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  const std::time_t cut = std::time(nullptr) - 5 * 24 * 3600;
  std::tm day{};
  gmtime_r(&cut, &day);
  QfmRecCopy request =
      CopyRequest(Drive(source, true) + "*.*", Drive(scratch.root() / "dst", true), 0);
  request.time.day = static_cast<std::uint8_t>(day.tm_mday);
  request.time.month = static_cast<std::uint8_t>(day.tm_mon + 1);
  request.time.year = static_cast<std::uint16_t>(day.tm_year + 1900);
  Pair pair;
  pair.FromUser(kQfmCmdCopy, request);
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(pair.EndCode(), 0u);
  EXPECT_EQ(Listing(scratch.root() / "dst"), std::vector<std::string>{"new.bin:10"});
  EXPECT_EQ(pair.Count(kQfmCmdConfirm), 0u) << "nobody is asked";
}

TEST(QfmExecWalk, BusySourceIsRetriedNotSkipped) {
  Scratch scratch;
  WriteFile(scratch.root() / "src" / "f.bin", Bytes(100, 1));
  const std::string source = Drive(scratch.root() / "src" / "f.bin");
  ASSERT_EQ(QfmOpenFiles().Reserve(source, kQfmOpenModeFile, 4321), kQfmReserved);
  Pair pair;
  pair.FromUser(kQfmCmdCopy, CopyRequest(source, Drive(scratch.root() / "dst", true), 0));
  pair.RunUntil([&] { return pair.clock > 3000; });
  EXPECT_EQ(pair.Sent(true, kQfmCmdFileHeader), 0u);
  std::size_t busy = 0;
  for (const ExecRecord& r : pair.user) {
    busy += r.command == kQfmCmdReport && r.As<QfmRecReport>().action == 18;
  }
  EXPECT_GE(busy, 1u);
  EXPECT_LE(busy, 3u) << "a try per second on the Guest side";
  QfmOpenFiles().Release(source);
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(pair.EndCode(), 0u);
  EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), Bytes(100, 1));
}

}  // namespace

namespace {

using namespace qfm_exec_test;

// A name the header's 300 bytes cannot hold is not cut (that would name another file):
// the file is left out and reported, its neighbours go.
TEST(QfmExecWalk, NameTooLongForTheHeaderIsLeftOut) {
  Scratch scratch;
  const fs::path source = scratch.root() / "src";
  const fs::path folder = source / std::string(100, 'a');
  WriteFile(folder / (std::string(200, 'b') + ".bin"), Bytes(10, 1));
  WriteFile(folder / "short.bin", Bytes(10, 2));
  Pair pair;
  pair.FromUser(kQfmCmdCopy,
                CopyRequest(Drive(source, true) + "*.*", Drive(scratch.root() / "dst", true),
                            kQfmCopySubfolders | kQfmCopyNeverAsk));
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(pair.EndCode(), 0u);
  EXPECT_EQ(Listing(scratch.root() / "dst"),
            (std::vector<std::string>{std::string(100, 'a') + "/",
                                      std::string(100, 'a') + "/short.bin:10"}));
  bool reported = false;
  for (const ExecRecord& r : pair.user) {
    if (r.command != kQfmCmdReport) continue;
    const auto report = r.As<QfmRecReport>();
    reported |= report.action == 12 && report.extendedCode == ERROR_FILENAME_EXCED_RANGE;
  }
  EXPECT_TRUE(reported);
}

}  // namespace

namespace {

using namespace qfm_exec_test;

TEST(QfmExecWalk, TargetNamesFromTheDestinationsName) {
  const struct {
    const char* destination;
    const char* source;
    const char* target;
  } cases[] = {
      {"", "a.txt", "a.txt"},          {".", "a.txt", "a.txt"},     {"*.*", "a.txt", "a.txt"},
      {"a.txt", "a.txt", "a.txt"},     {"*.bak", "a.txt", "a.bak"}, {"b.*", "a.txt", "b.txt"},
      {"new.dat", "a.txt", "new.dat"}, {"*", "a.txt", "a"},         {"*.bak", "noext", "noext.bak"},
      {"b.*", "noext", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QfmExecTargetName(c.destination, c.source), c.target)
        << c.destination << " " << c.source;
  }
  Scratch scratch;
  WriteFile(scratch.root() / "src" / "one.txt", Bytes(10, 1));
  WriteFile(scratch.root() / "src" / "two.txt", Bytes(20, 2));
  Pair pair;
  pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src", true) + "*.txt",
                                         Drive(scratch.root() / "dst", true) + "*.bak", 0));
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(Listing(scratch.root() / "dst"),
            (std::vector<std::string>{"one.bak:10", "two.bak:20"}));
}

}  // namespace
