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
  for (std::size_t size : sizes) WriteFile(root / ("f" + std::to_string(size) + ".bin"), Bytes(size, seed++));
  WriteFile(root / "sub" / "deeper" / "x.txt", Bytes(100, seed++));
  WriteFile(root / "sub" / "y.txt", Bytes(5000, seed++));
  WriteFile(root / ".hidden", Bytes(10, seed++));
  WriteFile(root / "Grüße" / "naïve €.txt", Bytes(77, seed++));
  WriteFile(root / "ro.txt", Bytes(33, seed++));
  fs::permissions(root / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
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
