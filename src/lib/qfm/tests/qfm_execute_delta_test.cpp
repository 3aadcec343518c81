// Delta copies, cancels mid-file and a session that ends mid-file.

#include <sys/stat.h>

#include "lib/qfm/tests/qfm_execute_test_pair.h"

namespace {

using namespace qfm_exec_test;

// Runs whole copies between a Guest and a Host executor joined in a Pair and judges them by the
// records that crossed and by what lies on disk afterwards. The tests fill src and dst under a
// Scratch folder, may set a tap that watches, alters or drops records, post the copy as the user
// would and drive the Pair to the copy's end or a chosen point. In the record counts, true stands
// for the Guest as sender and false for the Host. Both sides share one open-file table, so a
// single count shows whether either left something open.
constexpr std::uint32_t kDeltaFlags = kQfmCopyDelta | kQfmFlagOverwrite;

// Only posts the request, so the caller has to run the Pair afterwards. The target is passed as a
// folder, and the copy keeps the source's file name.
void DeltaStart(Pair* pair, const fs::path& file, const fs::path& target, std::uint32_t flags) {
  pair->FromUser(kQfmCmdCopy, CopyRequest(Drive(file), Drive(target, true), flags));
}

// Files in a folder other than the named ones (a temporary left behind).
std::vector<std::string> DeltaStrays(const fs::path& folder,
                                     const std::vector<std::string>& names) {
  // Compares names only and stays out of subfolders. A named file that is missing is not reported;
  // with an empty list, everything in the folder is a stray.
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) strays.push_back(name);
  }
  return strays;
}

struct DeltaTimes {
  std::int64_t seconds = 0;
};
std::int64_t DeltaMtime(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

TEST(QfmExecDelta, UnchangedFileEndsWith78AndLeavesTheTarget) {
  Scratch scratch;
  const auto bytes = Bytes(300000, 11);
  WriteFile(scratch.root() / "src" / "f.bin", bytes);
  WriteFile(scratch.root() / "dst" / "f.bin", bytes);
  // Three hours back, so that rewriting or restamping the target, even with the source's own fresh
  // stamp, would show in the comparison at the end.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(scratch.root() / "dst" / "f.bin", stamp);
  const std::int64_t before = DeltaMtime(scratch.root() / "dst" / "f.bin");
  Pair pair;
  DeltaStart(&pair, scratch.root() / "src" / "f.bin", scratch.root() / "dst", kDeltaFlags);
  ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
  EXPECT_EQ(pair.EndCode(), 0u);
  EXPECT_EQ(pair.Sent(false, kQfmCmdUnchangedFile), 1u);
  EXPECT_EQ(pair.SentBytes(true, kQfmCmdDeltaLiteral), 0u);
  EXPECT_EQ(pair.Sent(true, kQfmCmdData), 0u);
  EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), bytes);
  EXPECT_EQ(DeltaMtime(scratch.root() / "dst" / "f.bin"), before);
  EXPECT_EQ(DeltaStrays(scratch.root() / "dst", {"f.bin"}), std::vector<std::string>{});
}

TEST(QfmExecDelta, ChangedRegionSendsLittleMoreThanTheRegion) {
  struct Case {
    // The region has to end within the file, because the copy into changed below has no bounds
    // check of its own: in the last case 199000 + 1000 = 200000 just reaches the end.
    std::size_t size, at, length;
    bool pacing;
  } cases[] = {
      {(1u << 20) + 1, 500000, 1000, false},
      {(1u << 20) + 1, 500000, 1000, true},
      {200000, 0, 5000, false},
      {200000, 199000, 1000, false},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    auto base = Bytes(c.size, 21);
    auto changed = base;
    const auto fresh = Bytes(c.length, 22);
    std::copy(fresh.begin(), fresh.end(), changed.begin() + static_cast<std::ptrdiff_t>(c.at));
    WriteFile(scratch.root() / "src" / "f.bin", changed);
    WriteFile(scratch.root() / "dst" / "f.bin", base);
    Pair pair;
    if (!c.pacing) {
      // Ends that do not take part in pacing: header and answer lack bit 28.
      pair.tap = [](bool fromGuest, ExecRecord& r) {
        if (fromGuest && r.command == kQfmCmdFileHeader) {
          auto header = r.As<QfmRecFileHeader>();
          header.flags &= ~kQfmFlagPacing;
          std::memcpy(r.payload.data(), &header, sizeof(header));
        }
        if (!fromGuest && r.command == kQfmCmdHeaderAnswer) {
          auto answer = r.As<QfmRecReply>();
          answer.word &= ~kQfmFlagPacing;
          std::memcpy(r.payload.data(), &answer, sizeof(answer));
        }
        return true;
      };
    }
    DeltaStart(&pair, scratch.root() / "src" / "f.bin", scratch.root() / "dst", kDeltaFlags);
    ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
    EXPECT_EQ(pair.EndCode(), 0u);
    EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), changed);
    EXPECT_GT(pair.Sent(false, kQfmCmdSignatures), 0u);
    EXPECT_EQ(pair.Sent(true, kQfmCmdData), 0u) << "no plain data";
    // The 8192 bytes leave room for unchanged bytes around the region that travel with it: 1000
    // changed bytes may cost at most 9192 literal bytes out of 1048577.
    EXPECT_LE(pair.SentBytes(true, kQfmCmdDeltaLiteral), c.length + 8192);
    // With pacing the Host acknowledges each matched run once, so the two counts agree; without it
    // no acknowledgement may appear.
    EXPECT_EQ(pair.Sent(false, kQfmCmdPacingAck),
              c.pacing ? pair.Sent(true, kQfmCmdMatchedRun) : 0u);
    EXPECT_EQ(DeltaStrays(scratch.root() / "dst", {"f.bin"}), std::vector<std::string>{});
  }
}

TEST(QfmExecDelta, ChecksumDifferenceRestartsPlain) {
  Scratch scratch;
  auto base = Bytes(100000, 31);
  auto changed = base;
  changed[50000] ^= 0xFF;
  WriteFile(scratch.root() / "src" / "f.bin", changed);
  WriteFile(scratch.root() / "dst" / "f.bin", base);
  Pair pair;
  bool spoiled = false;
  pair.tap = [&](bool fromGuest, ExecRecord& r) {
    // Only the first checksum is damaged. Spoiling later ones too could make the restarted copy
    // fail as well, and it would not reach a successful end.
    if (fromGuest && r.command == kQfmCmdRunningChecksum && !spoiled) {
      r.payload[0] ^= 1;
      spoiled = true;
    }
    return true;
  };
  DeltaStart(&pair, scratch.root() / "src" / "f.bin", scratch.root() / "dst", kDeltaFlags);
  ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
  EXPECT_TRUE(spoiled);
  EXPECT_EQ(pair.EndCode(), 0u);
  // The Host asks for the file again exactly once, and plain data from the Guest shows that the
  // second try is no delta.
  EXPECT_EQ(pair.Sent(false, kQfmCmdResend), 1u);
  EXPECT_GT(pair.Sent(true, kQfmCmdData), 0u);
  EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), changed);
  EXPECT_EQ(DeltaStrays(scratch.root() / "dst", {"f.bin"}), std::vector<std::string>{});
}

TEST(QfmExecDelta, SmallFilesAndNewTargetsGoPlain) {
  // Both sizes stay below 4096 bytes and meet an existing target of the same size with other
  // content; new.bin is far larger but has no old target to take a delta against.
  for (std::size_t size : {std::size_t{100}, std::size_t{4095}}) {
    Scratch scratch;
    WriteFile(scratch.root() / "src" / "f.bin", Bytes(size, 41));
    WriteFile(scratch.root() / "dst" / "f.bin", Bytes(size, 42));
    WriteFile(scratch.root() / "src" / "new.bin", Bytes(50000, 43));
    Pair pair;
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src", true) + "*.*",
                                           Drive(scratch.root() / "dst", true), kDeltaFlags));
    ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
    EXPECT_EQ(pair.Sent(false, kQfmCmdSignatures), 0u);
    ExpectSameTrees(scratch.root() / "src", scratch.root() / "dst");
  }
}

// ---- cancel ----

struct DeltaCancelCase {
  // Becomes the test's suffix through the generator at the instantiation, so it has to be unique
  // and made of letters, digits or underscores.
  const char* name;
  bool hostSends;
  bool delta;
  // Has to be true where delta is: a new target is copied plain, so the wait for delta literals
  // would not be met.
  bool existing;
};

class QfmExecCancel : public ::testing::TestWithParam<DeltaCancelCase> {};

TEST_P(QfmExecCancel, EndsWith5AndKeepsTheOldTarget) {
  const DeltaCancelCase& c = GetParam();
  Scratch scratch;
  const auto old = Bytes((1u << 20) + 1, 51);
  auto fresh = Bytes((1u << 20) + 1, 52);
  if (c.delta) {
    fresh = old;
    // Changes one byte in every 8000, 132 in all for 1048577 bytes. The delta therefore has
    // literals to send throughout the file and gets to the 20 that trigger the cancel before the
    // file is done.
    for (std::size_t i = 0; i < fresh.size(); i += 8000) fresh[i] ^= 0x55;
  }
  WriteFile(scratch.root() / "src" / "big.bin", fresh);
  if (c.existing) WriteFile(scratch.root() / "dst" / "big.bin", old);
  fs::create_directories(scratch.root() / "dst");
  Pair pair;
  std::vector<std::uint32_t> fileEnds;
  pair.tap = [&](bool, ExecRecord& r) {
    if (r.command == kQfmCmdFileEndAnswer) fileEnds.push_back(r.As<QfmRecTwoWords>().first);
    return true;
  };
  const std::uint32_t flags =
      (c.delta ? kDeltaFlags : kQfmFlagOverwrite) | (c.hostSends ? kQfmCopyHostSends : 0);
  DeltaStart(&pair, scratch.root() / "src" / "big.bin", scratch.root() / "dst", flags);
  const std::uint16_t data = c.delta ? kQfmCmdDeltaLiteral : kQfmCmdData;
  // Twenty plain blocks of at most 4096 bytes are at most 81920 of 1048577 bytes, so the cancel
  // falls well inside the file.
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Sent(!c.hostSends, data) >= 20; }, 100000));
  QfmRecWord cancel;
  cancel.value = 7;
  pair.FromUser(kQfmCmdCancelJob, cancel);
  ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
  EXPECT_EQ(pair.EndCode(), kQfmCodeCancelled);
  EXPECT_EQ(pair.Count(kQfmCmdCancelAnswer), 1u);
  EXPECT_LE(pair.Last(kQfmCmdCancelAnswer).As<QfmRecTwoWords>().second, 45u);
  EXPECT_EQ(pair.Sent(!c.hostSends, c.delta ? kQfmCmdAbortFile : kQfmCmdEndOfFileCancelled), 1u);
  ASSERT_EQ(fileEnds.size(), 1u);
  // An aborted delta is answered with 0 at file level, while the copy as a whole still ends as
  // cancelled; a plain file carries the cancel code in both places.
  EXPECT_EQ(fileEnds[0], c.delta ? 0u : kQfmCodeCancelled);
  if (c.existing) {
    EXPECT_EQ(ReadFile(scratch.root() / "dst" / "big.bin"), old);
    EXPECT_EQ(DeltaStrays(scratch.root() / "dst", {"big.bin"}), std::vector<std::string>{});
  } else {
    EXPECT_EQ(DeltaStrays(scratch.root() / "dst", {}), std::vector<std::string>{});
  }
  EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  for (const Side* side : {&pair.guest, &pair.host}) {
    EXPECT_EQ(side->state.file, kQfmInvalidFile);
    EXPECT_EQ(side->state.target, kQfmInvalidFile);
    EXPECT_EQ(side->state.base, kQfmInvalidFile);
    EXPECT_EQ(side->state.fileSearch, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QfmExecCancel,
                         ::testing::Values(DeltaCancelCase{"PlainOverwrite", false, false, true},
                                           DeltaCancelCase{"PlainNew", false, false, false},
                                           DeltaCancelCase{"PlainFromHost", true, false, true},
                                           DeltaCancelCase{"Delta", false, true, true},
                                           DeltaCancelCase{"DeltaFromHost", true, true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A cancel while the sender still waits for the header's answer: the receiver has made the
// new target already, and it goes at the cancel, not only when the session ends; with
// crash recovery too, since a cancelled file is not one to resume.
TEST(QfmExecCancel, BeforeAnyDataTheNewTargetGoesAtOnce) {
  for (bool hostSends : {false, true}) {
    for (std::uint32_t keep : {0u, kQfmFlagCrashRecovery}) {
      SCOPED_TRACE(std::string(hostSends ? "from the Host" : "to the Host") +
                   (keep ? ", crash recovery" : ""));
      Scratch scratch;
      WriteFile(scratch.root() / "src" / "f.bin", Bytes(50000, 71));
      fs::create_directories(scratch.root() / "dst");
      const fs::path target = scratch.root() / "dst" / "f.bin";
      Pair pair;
      // The receiver's answer to the header never reaches the sender.
      pair.tap = [&](bool fromGuest, ExecRecord& r) {
        // Drops the answer of the receiving side only. With hostSends true the receiver is the
        // Guest, so a record with fromGuest true is held back; with hostSends false it is the
        // Host's.
        return !(fromGuest == hostSends && r.command == kQfmCmdHeaderAnswer);
      };
      const std::uint32_t flags = kQfmFlagOverwrite | keep | (hostSends ? kQfmCopyHostSends : 0);
      DeltaStart(&pair, scratch.root() / "src" / "f.bin", scratch.root() / "dst", flags);
      // The file's appearance on disk is the sign to wait for: it shows that the receiver has
      // handled the header, while the sender, still without an answer, has sent no data.
      ASSERT_TRUE(pair.RunUntil([&] { return fs::exists(target); }, 100000)) << pair.Describe();
      QfmRecWord cancel;
      cancel.value = 7;
      pair.FromUser(kQfmCmdCancelJob, cancel);
      ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
      EXPECT_EQ(pair.EndCode(), kQfmCodeCancelled);
      EXPECT_EQ(pair.Sent(!hostSends, kQfmCmdData), 0u);
      EXPECT_EQ(pair.Sent(!hostSends, kQfmCmdEndOfFileCancelled), 1u);
      // Both sessions still stand.
      EXPECT_FALSE(fs::exists(target)) << pair.Describe();
      EXPECT_FALSE((hostSends ? pair.guest : pair.host).state.receiving);
      EXPECT_EQ(QfmOpenFiles().Used(), 0u);
    }
  }
}

// ---- a session killed mid-file ----

TEST(QfmExecHangUp, PartialKeptOnlyWithBit27AndCompletedByDelta) {
  for (bool keep : {true, false}) {
    Scratch scratch;
    const auto bytes = Bytes(3u << 20, 61);
    WriteFile(scratch.root() / "src" / "big.bin", bytes);
    fs::create_directories(scratch.root() / "dst");
    const fs::path target = scratch.root() / "dst" / "big.bin";
    const std::uint32_t flags = kDeltaFlags | (keep ? kQfmFlagCrashRecovery : 0);
    {
      // The inner block destroys the Pair, and with it the Guest's side, before the open files are
      // counted and the copy is tried again.
      Pair pair;
      DeltaStart(&pair, scratch.root() / "src" / "big.bin", scratch.root() / "dst", flags);
      ASSERT_TRUE(pair.RunUntil([&] { return pair.Sent(true, kQfmCmdData) >= 400; }, 100000));
      // Under way, the file bears the partial mark already: were the process to die now,
      // nothing would pass for complete.
      struct stat during {};
      ASSERT_EQ(stat(target.c_str(), &during), 0);
      EXPECT_EQ(during.st_mtim.tv_sec, 315532800);
      QfmExecSessionEnd(&pair.host.state);  // the Host's session is killed
    }
    EXPECT_EQ(QfmOpenFiles().Used(), 0u);
    if (!keep) {
      EXPECT_FALSE(fs::exists(target)) << "a broken-off new file goes";
      continue;
    }
    ASSERT_TRUE(fs::exists(target));
    const std::uintmax_t kept = fs::file_size(target);
    EXPECT_GE(kept, 400u * 4096);
    EXPECT_LT(kept, bytes.size());
    const auto partial = ReadFile(target);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), bytes.begin()))
        << "a prefix of the file";
    // The partial bears the partial stamp, so it never passes for complete.
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 315532800) << "1 January 1980";

    Pair again;
    // With the 1980 stamp the partial counts as older than the source, so even a newer-only copy
    // goes ahead and takes the partial as the base of a delta.
    DeltaStart(&again, scratch.root() / "src" / "big.bin", scratch.root() / "dst",
               flags | kQfmFlagOnlyNewer);
    ASSERT_TRUE(again.RunToCopyEnd()) << again.Describe();
    EXPECT_EQ(again.EndCode(), 0u);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(again.Sent(true, kQfmCmdData), 0u);
    // The kept prefix is matched and only the rest travels. With 1638400 bytes kept, at most
    // 3145728 - 1638400 + 8192 = 1515520 literal bytes may be sent.
    EXPECT_LE(again.SentBytes(true, kQfmCmdDeltaLiteral), bytes.size() - kept + 8192);
  }
}

}  // namespace

namespace {

using namespace qfm_exec_test;

// Seeded random files and edits: whatever a copy sends, plain or delta, the target ends
// equal to the source and the delta never sends more literal bytes than the file has.
TEST(QfmExecDelta, RandomFilesAndEditsArriveWhole) {
  // The fixed seed repeats the same draws in each run, so a failing round can be run again; one
  // more call of random() shifts the draws after it.
  std::mt19937 random(20261229);
  for (int round = 0; round < 12; ++round) {
    Scratch scratch;
    // About a third of the files are under 9000 bytes, which can bring in empty ones and ones too
    // small for a delta; the others go up to 599999.
    const std::size_t size = random() % 3 == 0 ? random() % 9000 : random() % 600000;
    auto base = Bytes(size, random());
    auto file = base;
    const int edits = static_cast<int>(random() % 4);
    // A deletion can empty the file, and the modulo in the next step would then divide by zero.
    for (int e = 0; e < edits && !file.empty(); ++e) {
      const std::size_t at = random() % file.size();
      switch (random() % 3) {
        case 0: file[at] ^= 0x5A; break;  // change
        case 1:
          // The end is cut to the file's size: in 10000 bytes, a deletion at 8000 with a draw of
          // 5000 stops at 10000 and takes 2000.
          file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),  // delete
                     file.begin() +
                         static_cast<std::ptrdiff_t>(std::min(file.size(), at + random() % 9000)));
          break;
        default: {  // insert
          const auto more = Bytes(random() % 9000, random());
          file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        }
      }
    }
    WriteFile(scratch.root() / "src" / "f.bin", file);
    WriteFile(scratch.root() / "dst" / "f.bin", base);
    const bool delta = random() % 4 != 0;
    Pair pair;
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src" / "f.bin"),
                                           Drive(scratch.root() / "dst", true),
                                           (delta ? kQfmCopyDelta : 0) | kQfmFlagOverwrite));
    ASSERT_TRUE(pair.RunToCopyEnd()) << "round " << round << ": " << pair.Describe();
    EXPECT_EQ(pair.EndCode(), 0u) << "round " << round;
    EXPECT_EQ(ReadFile(scratch.root() / "dst" / "f.bin"), file) << "round " << round;
    EXPECT_LE(pair.SentBytes(true, kQfmCmdDeltaLiteral), file.size()) << "round " << round;
    EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  }
}

}  // namespace
