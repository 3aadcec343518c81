// Names between the executors: copy paths and file headers travel in the Host's code page
// (1252 here), while both ends keep UTF-8 names on their disks; a name that code page
// cannot hold is not sent.

#include "lib/qfm/tests/qfm_execute_test_pair.h"

namespace {

using namespace qfm_exec_test;

// The names in the file headers that went from one side to the other.
void NamesHeaderNames(Pair* pair, std::vector<std::string>* names) {
  pair->tap = [names](bool, ExecRecord& r) {
    if (r.command == kQfmCmdFileHeader || r.command == kQfmCmdCreateFolder) {
      const auto header = r.As<QfmRecFileHeader>();
      names->push_back(std::string(header.name, strnlen(header.name, sizeof header.name)));
    }
    return true;
  };
}

bool NamesHaveTail(const std::vector<std::string>& names, const std::string& tail) {
  for (const std::string& n : names)
    if (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

TEST(QfmExecNames, HeadersCarryTheHostsCodePageBothWays) {
  Scratch scratch;
  const fs::path source = scratch.root() / "src";
  WriteFile(source / "Straße.txt", Bytes(5, 1));
  WriteFile(source / "Ärger" / "café.dat", Bytes(7, 2));
  WriteFile(source / "日本.txt", Bytes(3, 3));
  for (const bool hostSends : {false, true}) {
    SCOPED_TRACE(hostSends ? "the Host sends" : "the Guest sends");
    const fs::path target = scratch.root() / (hostSends ? "back" : "there");
    Pair pair;
    std::vector<std::string> names;
    NamesHeaderNames(&pair, &names);
    std::uint32_t flags = kQfmCopySubfolders | kQfmCopyNeverAsk;
    if (hostSends) flags |= kQfmCopyHostSends;
    pair.FromUser(kQfmCmdCopy, CopyRequest(Drive(source, true) + "*.*", Drive(target, true), flags));
    ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
    EXPECT_EQ(pair.EndCode(), 0u);
    EXPECT_TRUE(NamesHaveTail(names, "\\Stra\xDF" "e.txt"));
    EXPECT_TRUE(NamesHaveTail(names, "\\\xC4rger\\caf\xE9.dat"));
    for (const std::string& n : names) EXPECT_EQ(n.find("\xC3"), std::string::npos) << "UTF-8 in " << n;
    // The disk's names are UTF-8 again; the name without a place in the code page stayed.
    EXPECT_TRUE(fs::exists(target / "Straße.txt"));
    EXPECT_TRUE(fs::exists(target / "Ärger" / "café.dat"));
    EXPECT_FALSE(fs::exists(target / "日本.txt"));
  }
}

}  // namespace
