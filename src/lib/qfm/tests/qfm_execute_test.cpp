// Whole copies between two executors joined in memory, over real folder trees.

#include "lib/qfm/tests/qfm_execute_test_pair.h"

namespace {

using namespace qfm_exec_test;

constexpr std::uint32_t kTreeFlags = kQfmCopySubfolders | kQfmCopyHiddenToo;

// A tree with subfolders, an empty folder, a hidden and a read-only file, a non-ASCII name
// and the sizes around a data block.
void ExecMakeTree(const fs::path& root) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, (1u << 20) + 1};
  std::uint32_t seed = 1;
  for (std::size_t size : sizes)
    WriteFile(root / ("f" + std::to_string(size) + ".bin"), Bytes(size, seed++));
  WriteFile(root / "sub" / "deeper" / "x.txt", Bytes(100, seed++));
  WriteFile(root / "sub" / "y.txt", Bytes(5000, seed++));
  WriteFile(root / ".hidden", Bytes(10, seed++));
  WriteFile(root / "Grüße" / "naïve €.txt", Bytes(77, seed++));
  WriteFile(root / "ro.txt", Bytes(33, seed++));
  fs::permissions(root / "ro.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(root / "empty");
  fs::create_directories(root / "sub" / "empty2");
}

struct ExecDirectionCase {
  const char* name;
  bool hostSends;
};

class QfmExecCopy : public ::testing::TestWithParam<ExecDirectionCase> {};

TEST_P(QfmExecCopy, TreeArrivesWhole) {
  Scratch scratch;
  const fs::path source = scratch.root() / "src";
  const fs::path target = scratch.root() / "dst";
  ExecMakeTree(source);
  Pair pair;
  const std::uint32_t flags = kTreeFlags | (GetParam().hostSends ? kQfmCopyHostSends : 0);
  pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(source, true) + "*.*", Drive(target, true), flags));
  ASSERT_TRUE(pair.RunToCopyEnd());
  EXPECT_EQ(pair.EndCode(), 0u);
  ExpectSameTrees(source, target);
  // The read-only file stays read-only, and nothing is left open.
  EXPECT_EQ(fs::status(target / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // Every file bears its source's last-write stamp (to the second), the empty one too.
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = target / fs::relative(entry.path(), source);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(copy)),
              std::chrono::floor<std::chrono::seconds>(entry.last_write_time()))
        << copy;
  }
  EXPECT_EQ(QfmOpenFiles().Used(), 0u);
  EXPECT_EQ(pair.guest.state.file, kQfmInvalidFile);
  EXPECT_EQ(pair.host.state.target, kQfmInvalidFile);
  // Data blocks never exceed 4096 bytes.
  const bool fromGuest = !GetParam().hostSends;
  EXPECT_LE(pair.SentBytes(fromGuest, kQfmCmdData), pair.Sent(fromGuest, kQfmCmdData) * 4096);
}

INSTANTIATE_TEST_SUITE_P(Directions, QfmExecCopy,
                         ::testing::Values(ExecDirectionCase{"GuestToHost", false},
                                           ExecDirectionCase{"HostToGuest", true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

using namespace qfm_exec_test;

// The receiver's progress reaches the user at most every 200 ms of the session's clock,
// and the file's last count always; data of a compressed kind goes uncompressed.
TEST(QfmExecProgress, ReportsAtMostEvery200Ms) {
  Scratch scratch;
  WriteFile(scratch.root() / "src" / "big.bin", Bytes(3u << 20, 5));
  WriteFile(scratch.root() / "src" / "photo.JPG", Bytes(100, 6));
  Pair pair;
  static std::vector<bool> worth;
  worth.clear();
  pair.guest.state.ports.compressible = [](void*, bool w) { worth.push_back(w); };
  std::vector<std::uint64_t> at;
  std::vector<std::uint32_t> counts;
  pair.tap = [&](bool fromGuest, ExecRecord& r) {
    if (!fromGuest && r.command == kQfmCmdReport) {
      const auto report = r.As<QfmRecReport>();
      if (report.action == 6 && report.code == 0) {
        at.push_back(pair.clock);
        counts.push_back(report.extendedCode);
      }
    }
    return true;
  };
  pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(scratch.root() / "src", true) + "*.*",
                                         Drive(scratch.root() / "dst", true), 0));
  ASSERT_TRUE(pair.RunToCopyEnd());
  ASSERT_GE(at.size(), 3u);
  // A file's first and last counts always go; between the big file's others 200 ms pass.
  std::vector<std::uint64_t> middle;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (counts[i] > 100 && counts[i] < (3u << 20)) middle.push_back(at[i]);
  }
  ASSERT_GE(middle.size(), 3u);
  for (std::size_t i = 2; i < middle.size(); ++i) EXPECT_GE(middle[i] - middle[i - 1], 200u);
  EXPECT_LT(at.size(), (3u << 20) / 4096 / 2) << "far fewer reports than blocks";
  EXPECT_NE(std::find(counts.begin(), counts.end(), 3u << 20), counts.end());
  std::sort(worth.begin(), worth.end());
  EXPECT_EQ(worth, (std::vector<bool>{false, true}));
}

}  // namespace
