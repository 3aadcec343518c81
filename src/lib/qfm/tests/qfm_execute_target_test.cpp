// The receiver's decision on each announced file, seen from a whole copy: the answer the
// sender gets and what is in the target's place afterwards.

#include "lib/qfm/qfm_volume.h"
#include "lib/qfm/tests/qfm_execute_test_pair.h"

namespace {

using namespace qfm_exec_test;

// Copies files from the Guest to the Host and checks the Host's decision on a target: the answer
// that goes back, what the user is told, and what stands in the target's place afterwards. A table
// drives the plain decisions, one copy for each row, while separate tests hold a target locked,
// answer a conflict as the user, damage the end check and fill up a drive. The locked and
// disk-full tests change state shared beyond their Pair, the open-file table and the file system
// in use, and put it back when done.
enum class TargetKind { kNone, kFile, kReadOnly, kFolder };
// Set by moving the target's stamp while the source's stays: a day later for an older source, a
// day earlier for a newer one, one second earlier for kWithinBias. Without a target file it has no
// effect.
enum class TargetTime { kSame, kSourceOlder, kSourceNewer, kWithinBias };

struct TargetCase {
  const char* name;
  TargetKind target;
  bool hidden;  // the file's name starts with a dot
  std::uint32_t flags;
  TargetTime time;
  // Picks an old target of 5000 bytes, the size of the source, or one of 3000. The contents differ
  // in either case because the seeds do.
  bool sameSize;
  std::uint32_t code;  // the header answer
  bool replaced;       // the source's content stands in the target's place
};

constexpr std::uint32_t kOver = kQfmFlagOverwrite;

// Rows are filled by position, so the order of the fields counts. The flags are what a row adds to
// those the test sets itself. Neighbouring rows often differ in one point: a plain overwrite of a
// read-only file gives 37, and kQfmFlagOverwriteReadOnly turns that into 0.
const TargetCase kTargetCases[] = {
    {"missing", TargetKind::kNone, false, 0, TargetTime::kSame, false, 0, true},
    {"missing is an error", TargetKind::kNone, false, kQfmFlagMissingIsError, TargetTime::kSame,
     false, 34, false},
    {"exists, no overwrite asked", TargetKind::kFile, false, 0, TargetTime::kSame, false, 36,
     false},
    {"never overwrite", TargetKind::kFile, false, kOver | kQfmFlagNoOverwrite, TargetTime::kSame,
     false, 46, false},
    {"keep read-only", TargetKind::kReadOnly, false, kOver | kQfmFlagKeepReadOnly,
     TargetTime::kSame, false, 46, false},
    {"keep hidden", TargetKind::kFile, true, kOver | kQfmFlagKeepHidden, TargetTime::kSame, false,
     46, false},
    {"overwrite", TargetKind::kFile, false, kOver, TargetTime::kSame, false, 0, true},
    {"read-only not to overwrite", TargetKind::kReadOnly, false, kOver, TargetTime::kSame, false,
     37, false},
    {"read-only to overwrite", TargetKind::kReadOnly, false, kOver | kQfmFlagOverwriteReadOnly,
     TargetTime::kSame, false, 0, true},
    {"hidden not to overwrite", TargetKind::kFile, true, kOver, TargetTime::kSame, false, 38,
     false},
    {"hidden to overwrite", TargetKind::kFile, true, kOver | kQfmFlagOverwriteHidden,
     TargetTime::kSame, false, 0, true},
    {"newer only, source older", TargetKind::kFile, false, kOver | kQfmFlagOnlyNewer,
     TargetTime::kSourceOlder, false, 40, false},
    {"newer only, same stamp and size", TargetKind::kFile, false, kOver | kQfmFlagOnlyNewer,
     TargetTime::kSame, true, 40, false},
    {"newer only, within the bias, other size", TargetKind::kFile, false, kOver | kQfmFlagOnlyNewer,
     TargetTime::kWithinBias, false, 41, false},
    {"newer only, source newer", TargetKind::kFile, false, kOver | kQfmFlagOnlyNewer,
     TargetTime::kSourceNewer, false, 0, true},
    {"existence query, present", TargetKind::kFile, false, kQfmFlagExistenceQuery,
     TargetTime::kSame, false, 36, false},
    {"existence query, missing", TargetKind::kNone, false, kQfmFlagExistenceQuery,
     TargetTime::kSame, false, 35, false},
    {"a folder in the way", TargetKind::kFolder, false, kOver, TargetTime::kSame, false, 43, false},
};

TEST(QfmExecTarget, EveryDecisionWithItsResult) {
  for (const TargetCase& c : kTargetCases) {
    Scratch scratch;
    const std::string name = c.hidden ? ".f.bin" : "f.bin";
    const fs::path source = scratch.root() / "src" / name;
    const fs::path target = scratch.root() / "dst" / name;
    const auto fresh = Bytes(5000, 1);
    const auto old = Bytes(c.sameSize ? 5000 : 3000, 2);
    WriteFile(source, fresh);
    fs::create_directories(target.parent_path());
    if (c.target == TargetKind::kFolder) fs::create_directories(target);
    if (c.target == TargetKind::kFile || c.target == TargetKind::kReadOnly) WriteFile(target, old);
    // Whole seconds, so that kSame stays equal even if a stamp loses its fraction on the way.
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::last_write_time(source, now);
    if (c.target == TargetKind::kFile || c.target == TargetKind::kReadOnly) {
      auto stamp = now;
      // The signs are turned round because it is the target that moves: an older source means a
      // target 24 hours ahead.
      if (c.time == TargetTime::kSourceOlder) stamp += std::chrono::hours(24);
      if (c.time == TargetTime::kSourceNewer) stamp -= std::chrono::hours(24);
      if (c.time == TargetTime::kWithinBias) stamp -= std::chrono::seconds(1);
      fs::last_write_time(target, stamp);
    }
    // Comes after the target has been written, since a file without write permission could not be
    // filled any more.
    if (c.target == TargetKind::kReadOnly) {
      fs::permissions(target,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    Pair pair;
    std::vector<std::uint32_t> answers;
    pair.tap = [&](bool fromGuest, ExecRecord& r) {
      if (!fromGuest && r.command == kQfmCmdHeaderAnswer)
        answers.push_back(r.As<QfmRecReply>().code);
      return true;
    };
    // src holds one file, so the wildcard yields one header and one answer. kQfmCopyNeverAsk keeps
    // a conflict from waiting for a user, and kQfmCopyHiddenToo lets the names with a dot take
    // part.
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src", true) + "*.*",
                                           Drive(scratch.root() / "dst", true),
                                           c.flags | kQfmCopyNeverAsk | kQfmCopyHiddenToo));
    ASSERT_TRUE(pair.RunToCopyEnd()) << c.name << ": " << pair.Describe();
    // Refusing a file does not fail the copy: the code belongs to the header answer, and the copy
    // itself ends with 0.
    EXPECT_EQ(pair.EndCode(), 0u) << c.name;
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0], c.code) << c.name;
    if (c.replaced) {
      EXPECT_EQ(ReadFile(target), fresh) << c.name;
    } else if (c.target == TargetKind::kFile || c.target == TargetKind::kReadOnly) {
      EXPECT_EQ(ReadFile(target), old) << c.name;
    } else if (c.target == TargetKind::kNone) {
      EXPECT_FALSE(fs::exists(target)) << c.name;
    }
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      EXPECT_EQ(entry.path().filename().string(), name) << c.name << ": a temporary left";
    }
    EXPECT_EQ(QfmOpenFiles().Used(), 0u) << c.name;
  }
}

TEST(QfmExecTarget, LockedTargetIsRetriedAfterTheWait) {
  Scratch scratch;
  const auto fresh = Bytes(100, 1);
  WriteFile(scratch.root() / "src" / "f.bin", fresh);
  fs::create_directories(scratch.root() / "dst");
  const std::string held = Drive(scratch.root() / "dst" / "f.bin");
  // Taken directly in the shared table under the path as the request spells it, so the Host finds
  // its target in use though the test has opened no file. It has to be released again below, or it
  // would remain for later tests.
  ASSERT_EQ(QfmOpenFiles().Reserve(held, kQfmOpenModeFile, 12345), kQfmReserved);
  Pair pair;
  pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src" / "f.bin"),
                                         Drive(scratch.root() / "dst", true), 0));
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Sent(false, kQfmCmdHeaderAnswer) >= 1; }));
  const std::uint64_t first = pair.clock;
  pair.RunUntil([&] { return pair.clock > first + 500; });
  EXPECT_EQ(pair.Sent(true, kQfmCmdFileHeader), 1u) << "the Guest side waits a second";
  // The release comes before the retry is due, so the second header meets a free target and the
  // copy ends with 0.
  QfmOpenFiles().Release(held);
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(pair.EndCode(), 0u);
  EXPECT_EQ(pair.Sent(true, kQfmCmdFileHeader), 2u);
  EXPECT_GE(pair.clock, first + 1000);
  EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), fresh);
}

TEST(QfmExecTarget, UserDecisionOverwritesOrSkips) {
  for (bool overwrite : {true, false}) {
    Scratch scratch;
    const auto fresh = Bytes(6000, 1);
    const auto old = Bytes(10, 2);
    WriteFile(scratch.root() / "src" / "f.bin", fresh);
    WriteFile(scratch.root() / "dst" / "f.bin", old);
    Pair pair;
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src" / "f.bin"),
                                           Drive(scratch.root() / "dst", true), 0));
    // Without the overwrite flag the existing target becomes a question to the user, and the copy
    // stands still until the decision is posted.
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdConfirm) == 1; }));
    EXPECT_EQ(pair.Last(kQfmCmdConfirm).As<QfmRecReply>().code, kQfmCodeFileExists);
    QfmRecTwoWords decision;
    decision.first = 7;
    // The same word carries either the overwrite flag, which lets this file through, or the skip
    // decision; with both the copy ends with 0.
    decision.second = overwrite ? kQfmFlagOverwrite : kQfmDecisionSkip;
    pair.FromUser(kQfmCmdDecision, decision);
    ASSERT_TRUE(pair.RunToCopyEnd());
    EXPECT_EQ(pair.EndCode(), 0u);
    EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), overwrite ? fresh : old);
  }
}

}  // namespace

namespace {

using namespace qfm_exec_test;

// A peer that understands the extended answer gets record 85, and a conflict reaches the
// user as record 63 with the target's description.
TEST(QfmExecTarget, ExtendedAnswerForAPeerThatKnowsIt) {
  Scratch scratch;
  WriteFile(scratch.root() / "src" / "f.bin", Bytes(6000, 1));
  WriteFile(scratch.root() / "dst" / "f.bin", Bytes(1234, 2));
  Pair pair;
  // Set on both sides before the copy is posted, so that each counts the other as a peer that
  // knows the extended answer.
  pair.host.state.rights.peerCapabilities = kQfmCapabilityExtendedAnswer;
  pair.guest.state.rights.peerCapabilities = kQfmCapabilityExtendedAnswer;
  pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src" / "f.bin"),
                                         Drive(scratch.root() / "dst", true), 0));
  ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdFileDescription) == 1; }));
  EXPECT_EQ(pair.Sent(false, kQfmCmdExtendedHeaderAnswer), 1u);
  const auto description = pair.Last(kQfmCmdFileDescription).As<QfmRecFileDescription>();
  EXPECT_EQ(description.word2, kQfmCodeFileExists);
  // 1234 is the old target's size and not the source's 6000, so the user learns what would be
  // overwritten.
  EXPECT_EQ(QfmPairValue(description.value), 1234u) << "the target's size";
  QfmRecTwoWords decision;
  decision.second = kQfmDecisionSkip;
  pair.FromUser(kQfmCmdDecision, decision);
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(fs::file_size(scratch.root() / "dst" / "f.bin"), 1234u);
}

}  // namespace

namespace {

using namespace qfm_exec_test;

// A file whose end check fails is thrown away: a new one is deleted, an overwritten one
// keeps its old content, and no temporary stays.
TEST(QfmExecTarget, FailedEndCheckKeepsTheOldTarget) {
  for (bool existing : {true, false}) {
    Scratch scratch;
    const auto old = Bytes(7000, 2);
    WriteFile(scratch.root() / "src" / "f.bin", Bytes(9000, 1));
    fs::create_directories(scratch.root() / "dst");
    if (existing) WriteFile(scratch.root() / "dst" / "f.bin", old);
    Pair pair;
    std::vector<std::uint32_t> ends;
    pair.tap = [&](bool fromGuest, ExecRecord& r) {
      // Only the record that closes the file is damaged; the data arrives unchanged, so the
      // refusal comes from the end check and not from a broken block.
      if (fromGuest && r.command == kQfmCmdEndOfFile) r.payload[0] ^= 1;
      if (!fromGuest && r.command == kQfmCmdFileEndAnswer) {
        ends.push_back(r.As<QfmRecTwoWords>().first);
      }
      return true;
    };
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src" / "f.bin"),
                                           Drive(scratch.root() / "dst", true),
                                           kQfmFlagOverwrite | kQfmCopyNeverAsk));
    ASSERT_TRUE(pair.RunToCopyEnd());
    EXPECT_EQ(ends, std::vector<std::uint32_t>{kQfmCodeChecksum});
    if (existing) {
      EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), old);
      EXPECT_EQ(Listing(scratch.root() / "dst"), std::vector<std::string>{"f.bin:7000"});
    } else {
      EXPECT_TRUE(fs::is_empty(scratch.root() / "dst"));
    }
    EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  }
}

}  // namespace

namespace {

using namespace qfm_exec_test;

// Over the test Host's simulated volume: a drive that fills up mid-file answers 48 "Disk
// full"; an overwritten target keeps its content and a new one goes.
TEST(QfmExecTarget, DiskFullMidFileKeepsTheOldTarget) {
  Scratch scratch;
  auto volume =
      std::make_unique<QfmVolume>((scratch.root() / "volume").string(), QfmVolumeStandardDrives(2));
  // From here the file functions work on the volume, and paths such as C:\Xfer are looked up in
  // it. The volume has to live until the call with nullptr at the end.
  QfmFsUse(volume.get());
  const auto put = [](const std::string& path, const std::vector<std::uint8_t>& bytes) {
    QfmFileHandle file = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(path, &file, 0), 0u) << path;
    ASSERT_EQ(QfmFileWrite(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0), 0u);
    ASSERT_EQ(QfmFileClose(file, 0), 0u);
  };
  ASSERT_EQ(QfmCreateFolder("C:\\Xfer", 0), 0u);
  put("C:\\Xfer\\big.bin", Bytes(3u << 20, 1));
  put("C:\\Xfer\\old.bin", Bytes(3u << 20, 2));
  const auto old = Bytes(1000, 3);
  put("F:\\old.bin", old);  // F has 1 MiB free
  // Both sources have 3145728 bytes against 1048576 free, so the drive fills up partway. big.bin
  // has no target on F yet, while old.bin would replace the 1000 bytes there.
  for (const char* name : {"big.bin", "old.bin"}) {
    Pair pair;
    std::vector<std::uint32_t> ends;
    pair.tap = [&](bool fromGuest, ExecRecord& r) {
      if (!fromGuest && r.command == kQfmCmdFileEndAnswer) {
        ends.push_back(r.As<QfmRecTwoWords>().first);
      }
      return true;
    };
    pair.FromUser(kQfmCmdCopy, CopyRequest(std::string("C:\\Xfer\\") + name, "F:\\",
                                           kQfmFlagOverwrite | kQfmCopyNeverAsk));
    ASSERT_TRUE(pair.RunToCopyEnd()) << name << ": " << pair.Describe();
    EXPECT_EQ(ends, std::vector<std::uint32_t>{kQfmCodeDiskFull}) << name;
    EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  }
  // RealPath gives an empty string for a path the volume does not hold, which is how the deletion
  // shows.
  EXPECT_EQ(volume->RealPath("F:\\big.bin"), "") << "the broken-off new file goes";
  ASSERT_NE(volume->RealPath("F:\\old.bin"), "");
  EXPECT_EQ(ReadFile(volume->RealPath("F:\\old.bin")), old);
  std::vector<std::string> names;
  QfmFoundEntry entry;
  QfmSearch* search = nullptr;
  // KXFindNext goes on with the search that KXFindFirst opened, and any result other than 0 ends
  // the loop; the search is closed afterwards.
  for (DWORD r = KXFindFirst("F:\\*.*", &entry, &search, 0, 0); r == 0;
       r = KXFindNext(search, &entry, 0, 0)) {
    if (std::string(entry.longName) != "..") names.push_back(entry.longName);
  }
  QfmFindClose(search, 0);
  EXPECT_EQ(names, std::vector<std::string>{"old.bin"}) << "no temporary stays";
  // Comes before volume is destroyed at the end of the test, so the file functions are not left
  // with a pointer to it.
  QfmFsUse(nullptr);
}

}  // namespace
