// File transfer end to end: the Guest's transfer engine in this process, driven through
// its own local service as a script run drives it, against the test Host's file-transfer
// role in a process of its own, over TCP in clear, TCP encrypted with the session's key
// exchange, and UDP. Each line form runs the whole table of transfers on one test Host:
// copy, move, synchronise and clone both ways, patterns, the FAT drive, names that differ
// only in case, and a file over 4 GiB in a listing and a header. What arrived is checked
// with the system's own tools, never with the engine's.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "qfm_e2e_support.h"
#include "support/test_wait.h"

namespace qfm_e2e {
namespace {

// A fixed past time for the trees' files (odd seconds, so that the FAT drive's two-second
// steps show), and one later.
constexpr long long kTableBaseTime = 1591009201;  // 2020-06-01 11:00:01 UTC

void TableSetTime(const fs::path& path, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A row's tree: the sample tree, names beyond ASCII that the Host's code page holds and
// the small files `named`; every file at its own time.
void TableTree(const fs::path& at, unsigned seed, const std::vector<std::string>& named) {
  MakeSampleTree(at, seed);
  fs::create_directories(at / "Ärger");
  QfmE2eWriteFile(at / "Ärger" / "café.dat", 3000, seed + 20);
  QfmE2eWriteFile(at / "Straße.txt", 100, seed + 21);
  for (std::size_t i = 0; i < named.size(); ++i)
    QfmE2eWriteFile(at / named[i], 10 + i, seed + 22 + static_cast<unsigned>(i));
  long long t = kTableBaseTime;
  for (const auto& e : fs::recursive_directory_iterator(at))
    if (e.is_regular_file()) TableSetTime(e.path(), t += 7);
}

// The Guest's tree: a hidden file (a leading dot) and a read-only one besides.
void TableGuestTree(const fs::path& at, unsigned seed) {
  TableTree(at, seed, {".hidden", "readonly.txt"});
  fs::permissions(at / "readonly.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Files and folders below `root`, relative, with "/" between the parts.
std::set<std::string> TableNames(const fs::path& root) {
  std::set<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
  return names;
}

bool TableReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write)) == fs::perms::none;
}

// Whether `bytes` holds 64 bytes of `data` from its middle as they stand.
bool TableCarries(const std::vector<std::uint8_t>& bytes, const std::string& data) {
  const std::string middle = data.substr(data.size() / 2, 64);
  const std::vector<std::uint8_t> piece(middle.begin(), middle.end());
  return std::search(bytes.begin(), bytes.end(), piece.begin(), piece.end()) != bytes.end();
}

class QfmTransferTable : public ::testing::TestWithParam<LineForm> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(line_.Start(GetParam())); }
  void TearDown() override { line_.Stop(HasFailure()); }

  // A Host folder's tree as the Guest's would stand there: files written into the volume,
  // then the attributes set through the browse session as a Host's user would.
  std::string HostTree(const std::string& drive, const std::string& name, unsigned seed) {
    const std::string host = line_.HostFolder(drive, name);
    TableTree(line_.HostReal(host), seed, {"hidden.txt", "system.dat", "readonly.txt"});
    SetHostAttributes(host + "\\hidden.txt", kQfmAttrHidden | kQfmAttrArchive);
    SetHostAttributes(host + "\\system.dat", kQfmAttrSystem | kQfmAttrArchive);
    SetHostAttributes(host + "\\readonly.txt", kQfmAttrReadOnly | kQfmAttrArchive);
    return host;
  }
  void SetHostAttributes(const std::string& path, BYTE attributes) {
    DWORD code = 0;
    ASSERT_TRUE(line_.browse().SetAttributes(path, attributes, &code)) << path;
    BYTE now = 0;
    ASSERT_TRUE(line_.browse().Attributes(path, &now)) << path;
    EXPECT_EQ(now & 0x7, attributes & 0x7) << path;
  }
  BYTE HostAttributes(const std::string& path) {
    BYTE attributes = 0;
    EXPECT_TRUE(line_.browse().Attributes(path, &attributes)) << path;
    return attributes;
  }
  // The volume's own record of an entry's attributes (meta/<letter>.tsv).
  unsigned HostMeta(const std::string& path) {
    const std::map<std::string, unsigned> meta = QfmE2eMeta(line_.Root(), path[0]);
    for (const std::string& key : {path.substr(2), path.substr(3)})
      if (auto it = meta.find(key); it != meta.end()) return it->second;
    ADD_FAILURE() << path << " is not in meta/" << path[0] << ".tsv";
    return 0;
  }

  DWORD Copy(const std::string& source, const std::string& destination, DWORD flags) {
    return line_.Copy(source, destination, flags);
  }

  // ---- the rows ----

  void CopyUp(char drive) {
    const fs::path guest = line_.GuestDir(std::string("copy-up-") + drive);
    TableGuestTree(guest, 10);
    QfmE2eWriteFile(guest / "日本.txt", 30, 5);  // no name the Host's code page holds
    const std::string host = line_.HostFolder(std::string(1, drive), "CopyUp");
    // Never asking: the file whose name cannot go is skipped.
    ASSERT_EQ(Copy(line_.Peer(guest) + "\\*.*", host + "\\", kCopyFlags | kQfmCopyNeverAsk), 0u)
        << line_.Seen();
    const fs::path real = line_.HostReal(host);
    EXPECT_FALSE(fs::exists(real / "日本.txt"));
    // Names travel in the Host's code page ("Straße" with 0xDF), as the line carried them.
    bool ansi = false;
    for (const std::string& hex : line_.JournalRecords("in", kQfmCmdFileHeader))
      ansi |= hex.find("53747261df652e747874") != std::string::npos;
    EXPECT_TRUE(ansi) << "no header names Stra\\xDFe.txt";
    for (const std::string& n : TableNames(real)) EXPECT_EQ(n.find('?'), std::string::npos) << n;
    fs::remove(guest / "日本.txt");
    ExpectSameTree(guest, real, true);
    std::string out;
    EXPECT_TRUE(QfmE2eShell("cmp " + QfmE2eQuote(guest / "f1048577.bin") + " " + QfmE2eQuote(real / "f1048577.bin"),
                            &out))
        << out;
    ExpectSameTimes(guest, real, drive == 'D' ? 2 : 0);
    EXPECT_TRUE(fs::is_directory(real / "empty"));
    EXPECT_EQ(HostMeta(host + "\\.hidden") & 0x7, kQfmAttrHidden);
    EXPECT_EQ(HostMeta(host + "\\readonly.txt") & 0x7, kQfmAttrReadOnly);
    EXPECT_EQ(HostMeta(host + "\\Straße.txt") & 0x7, 0u);
    big_ = QfmE2eReadFile(guest / "f1048577.bin");
  }

  void CopyDown(char drive) {
    const std::string host = HostTree(std::string(1, drive), "CopyDown", 30);
    const fs::path guest = line_.GuestDir(std::string("copy-down-") + drive);
    ASSERT_EQ(Copy(host + "\\*.*", line_.Peer(guest) + "\\", kCopyFlags | kQfmCopyHostSends), 0u) << line_.Seen();
    const fs::path real = line_.HostReal(host);
    ExpectSameTree(real, guest, true);
    ExpectSameTimes(real, guest);
    EXPECT_TRUE(fs::is_directory(guest / "empty"));
    EXPECT_TRUE(TableReadOnly(guest / "readonly.txt"));
    EXPECT_FALSE(TableReadOnly(guest / "system.dat"));
    // Sending leaves the Host's attributes as they were.
    EXPECT_EQ(HostAttributes(host + "\\system.dat") & 0x7, kQfmAttrSystem);
    bigDown_ = QfmE2eReadFile(real / "f1048577.bin");
  }

  // Without the hidden-and-system flag neither side's hidden or system files go.
  void CopyWithoutHidden() {
    const fs::path guest = line_.GuestDir("plain-up");
    TableGuestTree(guest, 40);
    const std::string up = line_.HostFolder("C", "PlainUp");
    ASSERT_EQ(Copy(line_.Peer(guest) + "\\*.*", up + "\\", kCopyFlags & ~kQfmCopyHiddenToo), 0u) << line_.Seen();
    std::set<std::string> expected = TableNames(guest);
    expected.erase(".hidden");
    EXPECT_EQ(TableNames(line_.HostReal(up)), expected);

    const std::string host = HostTree("C", "PlainDown", 50);
    const fs::path back = line_.GuestDir("plain-down");
    ASSERT_EQ(Copy(host + "\\*.*", line_.Peer(back) + "\\", (kCopyFlags & ~kQfmCopyHiddenToo) | kQfmCopyHostSends), 0u)
        << line_.Seen();
    expected = TableNames(line_.HostReal(host));
    expected.erase("hidden.txt");
    expected.erase("system.dat");
    EXPECT_EQ(TableNames(back), expected);
  }

  // A move: what arrived is what was there (sha256 manifests), and the source is gone,
  // its emptied folders and its top folder with it; a read-only source goes too.
  void MoveUp() {
    const fs::path guest = line_.GuestDir("move-up");
    TableGuestTree(guest / "tree", 60);
    const std::string before = QfmE2eManifest(guest / "tree");
    const std::string host = line_.HostFolder("C", "MoveUp");
    ASSERT_EQ(Copy(line_.Peer(guest / "tree") + "\\*.*", host + "\\", kCopyFlags | kQfmCopyMove), 0u) << line_.Seen();
    EXPECT_EQ(QfmE2eManifest(line_.HostReal(host)), before);
    EXPECT_EQ(QfmE2eFind(guest), "") << "the source is gone";
  }

  void MoveDown() {
    const std::string tree = HostTree("C", "MoveSource", 70);
    const fs::path real = line_.HostReal(tree);
    const std::string before = QfmE2eManifest(real);
    const fs::path guest = line_.GuestDir("move-down");
    ASSERT_EQ(Copy(tree + "\\*.*", line_.Peer(guest) + "\\", kCopyFlags | kQfmCopyMove | kQfmCopyHostSends), 0u)
        << line_.Seen();
    EXPECT_EQ(QfmE2eManifest(guest), before);
    EXPECT_FALSE(fs::exists(real)) << QfmE2eFind(real);
  }

  // Synchronise: a newer file on either side wins, a file only one side has goes to the
  // other, an equal one stays; two requests, the second the other way.
  void Sync(bool upFirst) {
    const fs::path guest = line_.GuestDir(upFirst ? "sync-up" : "sync-down");
    const std::string host = line_.HostFolder("C", upFirst ? "SyncUp" : "SyncDown");
    const fs::path real = line_.HostReal(host);
    fs::create_directories(guest / "sub");
    fs::create_directories(real / "sub");
    QfmE2eWriteFile(guest / "guestnewer.txt", 4097, 1);
    QfmE2eWriteFile(real / "guestnewer.txt", 4000, 2);
    QfmE2eWriteFile(guest / "hostnewer.bin", 5000, 3);
    QfmE2eWriteFile(real / "hostnewer.bin", 5001, 4);
    QfmE2eWriteFile(guest / "same.txt", 300, 5);
    QfmE2eWriteFile(real / "same.txt", 300, 5);
    QfmE2eWriteFile(guest / "sub" / "onlyguest.dat", 1, 6);
    QfmE2eWriteFile(real / "sub" / "onlyhost.dat", 0, 7);
    QfmE2eWriteFile(real / "Straße.txt", 99, 8);
    TableSetTime(guest / "guestnewer.txt", kTableBaseTime + 100);
    TableSetTime(real / "guestnewer.txt", kTableBaseTime);
    TableSetTime(guest / "hostnewer.bin", kTableBaseTime);
    TableSetTime(real / "hostnewer.bin", kTableBaseTime + 100);
    TableSetTime(guest / "same.txt", kTableBaseTime + 50);
    TableSetTime(real / "same.txt", kTableBaseTime + 50);
    TableSetTime(guest / "sub" / "onlyguest.dat", kTableBaseTime + 10);
    TableSetTime(real / "sub" / "onlyhost.dat", kTableBaseTime + 20);
    TableSetTime(real / "Straße.txt", kTableBaseTime + 30);
    const std::string guestNewer = QfmE2eReadFile(guest / "guestnewer.txt");
    const std::string hostNewer = QfmE2eReadFile(real / "hostnewer.bin");
    const DWORD flags = kCopyFlags | kQfmFlagOnlyNewer;
    const std::string g = line_.Peer(guest), h = host;
    for (bool up : {upFirst, !upFirst}) {
      SCOPED_TRACE(up ? "Guest to Host" : "Host to Guest");
      if (up) {
        ASSERT_EQ(Copy(g + "\\*.*", h + "\\", flags), 0u) << line_.Seen();
      } else {
        ASSERT_EQ(Copy(h + "\\*.*", g + "\\", flags | kQfmCopyHostSends), 0u) << line_.Seen();
      }
    }
    ExpectSameTree(guest, real, true);
    EXPECT_EQ(QfmE2eManifest(guest), QfmE2eManifest(real));
    EXPECT_TRUE(QfmE2eReadFile(real / "guestnewer.txt") == guestNewer) << "the Guest's newer file won";
    EXPECT_TRUE(QfmE2eReadFile(guest / "hostnewer.bin") == hostNewer) << "the Host's newer file won";
    ExpectSameTimes(guest, real);
    EXPECT_EQ(QfmE2eMtime(real / "same.txt"), kTableBaseTime + 50);
  }

  // Clone: the target ends up as the source is (rsync with --delete finds nothing), its
  // files the source lacks are deleted by the second, clean-up pass, and its top folder
  // stays.
  void Clone(bool up) {
    const fs::path guest = line_.GuestDir(up ? "clone-up" : "clone-down");
    std::string host;
    fs::path source, target;
    if (up) {
      TableGuestTree(guest, 80);
      host = line_.HostFolder("C", "CloneUp");
      source = guest;
      target = line_.HostReal(host);
    } else {
      host = HostTree("C", "CloneDown", 90);
      source = line_.HostReal(host);
      target = guest;
    }
    // What the target has beforehand: files the source lacks, a folder of them, an older
    // copy of one of its files.
    fs::create_directories(target / "stale" / "deeper");
    QfmE2eWriteFile(target / "stale" / "deeper" / "old.bin", 4096, 91);
    QfmE2eWriteFile(target / "extra.txt", 12, 92);
    QfmE2eWriteFile(target / "one" / "gone.dat", 1, 93);
    QfmE2eWriteFile(target / "f4096.bin", 4096, 94);
    const std::string sourceBefore = QfmE2eManifest(source);
    const std::string g = line_.Peer(guest) + "\\", h = host + "\\";
    const DWORD first = kCopyFlags | kQfmCopyHiddenToo | (up ? 0 : kQfmCopyHostSends);
    ASSERT_EQ(Copy((up ? g : h) + "*.*", up ? h : g, first), 0u) << line_.Seen();
    // The clean-up pass runs the other way: the target announces, the source answers.
    const DWORD second = kQfmCopySubfolders | kQfmCopyHiddenToo | kQfmCopyClonePass | kQfmFlagExistenceQuery |
                         (up ? kQfmCopyHostSends : 0);
    ASSERT_EQ(Copy((up ? h : g) + "*.*", up ? g : h, second), 0u) << line_.Seen();
    ExpectSameTree(source, target, true);
    EXPECT_EQ(QfmE2eManifest(source), sourceBefore) << "the source is as it was";
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_FALSE(fs::exists(target / "stale"));
  }

  // A pattern with an extension takes the files with exactly that extension, in any case.
  void Pattern(bool up) {
    const fs::path guest = line_.GuestDir(up ? "pattern-up" : "pattern-down");
    const std::string host = line_.HostFolder("C", up ? "PatternUp" : "PatternDown");
    const fs::path from = up ? guest : line_.HostReal(host);
    for (const char* name : {"a.txt", "b.TXT", "c.txtx", "d", "e.txt.bak", "f.tx"})
      QfmE2eWriteFile(from / name, 100, 3);
    const DWORD flags = kQfmFlagOverwrite | (up ? 0 : kQfmCopyHostSends);
    const std::string source = up ? line_.Peer(guest) : host;
    const std::string target = up ? host : line_.Peer(guest);
    ASSERT_EQ(Copy(source + "\\*.txt", target + "\\", flags), 0u) << line_.Seen();
    EXPECT_EQ(TableNames(up ? line_.HostReal(host) : guest) , (std::set<std::string>{"a.txt", "b.TXT"}))
        << "the target";
  }

  // Two Guest names that differ only in case land on one Host file, which keeps the case
  // of the first: without overwriting, the second is skipped (nobody asked); with it, the
  // second replaces the first's bytes.
  void CaseOnly() {
    const fs::path guest = line_.GuestDir("case");
    QfmE2eWriteFile(guest / "Mixed.txt", 10, 1);
    QfmE2eWriteFile(guest / "mixed.TXT", 20, 2);
    std::vector<std::string> order;  // as the Guest's enumeration meets them
    if (DIR* d = opendir(guest.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') order.push_back(e->d_name);
      closedir(d);
    }
    ASSERT_EQ(order.size(), 2u);
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "overwriting" : "not overwriting");
      const std::string host = line_.HostFolder("C", "Case");
      const DWORD flags = overwrite ? kQfmFlagOverwrite : kQfmCopyNeverAsk;
      ASSERT_EQ(Copy(line_.Peer(guest) + "\\*.*", host + "\\", flags), 0u) << line_.Seen();
      const fs::path real = line_.HostReal(host);
      EXPECT_EQ(TableNames(real), std::set<std::string>{order[0]}) << "one file, named as the first";
      EXPECT_TRUE(QfmE2eReadFile(real / order[0]) == QfmE2eReadFile(guest / order[overwrite ? 1 : 0]))
          << "the bytes of " << order[overwrite ? 1 : 0];
    }
  }

  // A file over 4 GiB (sparse on the volume) in a listing, and in the header a clean-up
  // pass announces it with: no byte of it travels.
  void OverFourGiB() {
    const std::string host = line_.HostFolder("C", "Big");
    const std::uint64_t size = (std::uint64_t{5} << 30) + 3;
    {
      std::ofstream(line_.HostReal(host) / "huge.bin");
    }
    fs::resize_file(line_.HostReal(host) / "huge.bin", size);
    std::vector<qfm_client::ListedEntry> listed;
    ASSERT_TRUE(line_.browse().List(host, &listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "huge.bin");
    EXPECT_EQ(listed[0].size, size);
    // The Guest has a file of that name, so the announcement deletes nothing.
    const fs::path guest = line_.GuestDir("big");
    QfmE2eWriteFile(guest / "huge.bin", 1, 1);
    const DWORD pass = kQfmCopyHiddenToo | kQfmCopyClonePass | kQfmFlagExistenceQuery | kQfmCopyHostSends;
    ASSERT_EQ(Copy(host + "\\*.*", line_.Peer(guest) + "\\", pass), 0u) << line_.Seen();
    EXPECT_TRUE(fs::exists(line_.HostReal(host) / "huge.bin"));
    EXPECT_EQ(fs::file_size(guest / "huge.bin"), 1u);
    // The header as the line carried it: flags, then the size's low and high words.
    bool seen = false;
    for (const std::string& hex : line_.JournalRecords("out", kQfmCmdFileHeader)) {
      if (hex.size() < 32) continue;
      const std::uint64_t low = std::stoull(hex.substr(22, 2) + hex.substr(20, 2) + hex.substr(18, 2) +
                                                hex.substr(16, 2), nullptr, 16);
      const std::uint64_t high = std::stoull(hex.substr(30, 2) + hex.substr(28, 2) + hex.substr(26, 2) +
                                                 hex.substr(24, 2), nullptr, 16);
      seen |= (high << 32 | low) == size;
    }
    EXPECT_TRUE(seen) << "no header with the size " << size;
  }

  // The receiver's decisions that only the Host's volume can show: attributes Windows has
  // and this system has not (system, hidden without a leading dot), read-only held by the
  // volume, and the FAT drive's rounded times against the time-stamp tolerance. Never
  // asking, so that a refused file is skipped; the decision is the code of the Host's
  // report 4 on the file.
  void HostDecisions() {
    struct Decision {
      const char* name;
      BYTE attributes;  // the Host target's, set beforehand
      DWORD flags;
      DWORD code;
      bool replaced;
    };
    const Decision decisions[] = {
        {"system kept", kQfmAttrSystem, kQfmFlagOverwrite, kQfmCodeSystem, false},
        {"system overwritten", kQfmAttrSystem, kQfmFlagOverwrite | kQfmFlagOverwriteSystem, 0, true},
        {"system never overwritten", kQfmAttrSystem, kQfmFlagOverwrite | kQfmFlagOverwriteSystem | kQfmFlagKeepSystem,
         kQfmCodeSkipping, false},
        {"hidden kept", kQfmAttrHidden, kQfmFlagOverwrite, kQfmCodeHidden, false},
        {"hidden overwritten", kQfmAttrHidden, kQfmFlagOverwrite | kQfmFlagOverwriteHidden, 0, true},
        {"read-only kept", kQfmAttrReadOnly, kQfmFlagOverwrite, kQfmCodeReadOnly, false},
        {"read-only overwritten", kQfmAttrReadOnly, kQfmFlagOverwrite | kQfmFlagOverwriteReadOnly, 0, true},
    };
    const fs::path guest = line_.GuestDir("decisions");
    QfmE2eWriteFile(guest / "d.bin", 5000, 7);
    TableSetTime(guest / "d.bin", kTableBaseTime);
    for (const Decision& d : decisions) {
      SCOPED_TRACE(d.name);
      const std::string host = line_.HostFolder("C", "Decide");
      const fs::path real = line_.HostReal(host);
      QfmE2eWriteFile(real / "d.bin", 300, 8);
      SetHostAttributes(host + "\\d.bin", d.attributes | kQfmAttrArchive);
      const std::string before = QfmE2eReadFile(real / "d.bin");
      const std::size_t from = line_.client().Count();
      ASSERT_EQ(Copy(line_.Peer(guest) + "\\d.bin", host + "\\", d.flags | kQfmCopyNeverAsk), 0u) << line_.Seen();
      EXPECT_EQ(DecisionCode(from), d.code) << line_.Seen();
      const std::string after = QfmE2eReadFile(real / "d.bin");
      EXPECT_EQ(after == QfmE2eReadFile(guest / "d.bin"), d.replaced);
      EXPECT_EQ(after == before, !d.replaced);
      // A replaced file bears the source's attributes, a kept one its own.
      EXPECT_EQ(HostMeta(host + "\\d.bin") & 0x7, d.replaced ? 0u : d.attributes);
    }
    // Once on the FAT drive the file's time is rounded up to the next two seconds, which
    // the tolerance takes for the same: a copy of newer files only leaves it.
    const std::string fat = line_.HostFolder("D", "Newer");
    ASSERT_EQ(Copy(line_.Peer(guest) + "\\d.bin", fat + "\\", kQfmFlagOverwrite), 0u) << line_.Seen();
    const long long source = QfmE2eMtime(guest / "d.bin"), there = QfmE2eMtime(line_.HostReal(fat) / "d.bin");
    EXPECT_EQ(there, source + 1) << "an odd second rounded up to the next two";
    const std::size_t from = line_.client().Count();
    ASSERT_EQ(Copy(line_.Peer(guest) + "\\d.bin", fat + "\\", kQfmFlagOverwrite | kQfmFlagOnlyNewer | kQfmCopyNeverAsk),
              0u)
        << line_.Seen();
    EXPECT_EQ(DecisionCode(from), kQfmCodeSkippedTimestamp) << line_.Seen();
  }
  // The user side's other requests, forwarded by the job to the Host and answered: a user
  // command, power and session actions, programs (the Host journals them and plays them
  // by name), a browse request and a scheduled delete.
  void UserRequests() {
    const DWORD job = line_.job();
    auto ask = [&](WORD command, auto layout, WORD answerCommand) {
      qfm_client::ClientRecord answer;
      EXPECT_TRUE(line_.client().Request(command, layout, answerCommand, job, &answer, 60s))
          << "no answer " << answerCommand << " to " << command << ":" << line_.Seen();
      return answer;
    };
    QfmRecTwoWordsPath user;
    user.word1 = job;
    std::snprintf(user.text, sizeof user.text, "%s", "HELLO HOST");
    EXPECT_EQ(ask(kQfmCmdUserCommand, user, kQfmCmdUserCommandEnd).As<QfmRecEnd>().code, 0u);
    for (WORD power : {WORD{kQfmCmdPower54}, WORD{kQfmCmdPower60}}) {
      QfmRecWord word;
      word.value = job;
      EXPECT_EQ(ask(power, word, static_cast<WORD>(power + 1)).As<QfmRecEnd>().code, 0u) << power;
    }
    QfmRecRun run;
    run.jobId = job;
    run.word = 1000;  // wait for its end
    std::snprintf(run.program, sizeof run.program, "%s", "C:\\Tools\\exit.exe");
    std::snprintf(run.parameters, sizeof run.parameters, "%s", "7");
    const QfmRecEnd ran = ask(kQfmCmdRun, run, kQfmCmdRunResult).As<QfmRecEnd>();
    EXPECT_EQ(ran.code, 0u);
    EXPECT_EQ(ran.extendedCode, 0u) << "it ended (not timed out)";
    // The long form carries parameters longer than the program's name whole.
    QfmRecRunLong longRun;
    longRun.jobId = job;
    std::snprintf(longRun.program, sizeof longRun.program, "%s", "C:\\exit.exe");
    std::snprintf(longRun.parameters, sizeof longRun.parameters, "%s", "3 and words beyond the name");
    EXPECT_EQ(ask(kQfmCmdRunLong, longRun, kQfmCmdRunResult).As<QfmRecEnd>().code, 0u);
    bool whole = false;
    std::ifstream journal(line_.Root() / "journal.jsonl");
    for (std::string l; std::getline(journal, l);)
      whole |= l.find("\"kind\":\"program\"") != std::string::npos && l.find("\"beyond\"") != std::string::npos;
    EXPECT_TRUE(whole) << "the Host started the program with every parameter";
    QfmRecRun missing = run;
    std::snprintf(missing.program, sizeof missing.program, "%s", "C:\\missing.exe");
    const QfmRecEnd failed = ask(kQfmCmdRun, missing, kQfmCmdRunResult).As<QfmRecEnd>();
    EXPECT_EQ(failed.code, kQfmCodeSystemError);
    EXPECT_EQ(failed.extendedCode, 2u);
    // Browse: the Host's entry of a folder in full.
    const std::string folder = line_.HostFolder("C", "Browse");
    QfmE2eWriteFile(line_.HostReal(folder) / "x.txt", 5, 1);
    QfmRecPathRequest browse;
    browse.word1 = job;
    browse.word3 = 1;  // the first entry of a search
    std::snprintf(browse.path, sizeof browse.path, "%s\\x.txt", folder.c_str());
    const qfm_client::ClientRecord entry = ask(kQfmCmdBrowse, browse, kQfmCmdBrowseAnswer);
    EXPECT_EQ(entry.payload.size(), sizeof(QfmRecBrowseEntry)) << "one entry in full";
    EXPECT_EQ(QfmPairValue(entry.As<QfmRecBrowseEntry>().size), 5u);
    // A scheduled delete of a tree on the Host.
    const std::string doomed = HostTree("C", "Doomed", 5);
    QfmRecTwoWordsPath del;
    del.word1 = job;
    // Subfolders, every file unasked with read-only, hidden and system ones, no folder
    // questions.
    del.word2 = 0x2 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000;
    std::snprintf(del.text, sizeof del.text, "%s\\*.*", doomed.c_str());
    EXPECT_EQ(ask(kQfmCmdDelete, del, kQfmCmdDeleteEnd).As<QfmRecEnd>().code, 0u) << line_.Seen();
    const fs::path gone = line_.HostReal(doomed);
    EXPECT_TRUE(!fs::exists(gone) || fs::is_empty(gone)) << "nothing stays below it:\n" << QfmE2eFind(gone);

  }

  // A delta copy each way onto the other side's older copy: what arrives is the source
  // byte for byte, the literal data the line carried (records 70) is at most the changed
  // stretch and 8 KiB, an unchanged file goes as one run (the receiver's record 78), and
  // the Host's volume keeps no temporary.
  void Delta() {
    constexpr std::size_t kSize = 300001, kChanged = 3000;
    for (const bool up : {true, false}) {
      SCOPED_TRACE(up ? "Guest to Host" : "Host to Guest");
      const fs::path guest = line_.GuestDir(up ? "delta-up" : "delta-down");
      const std::string host = line_.HostFolder("C", up ? "DeltaUp" : "DeltaDown");
      const fs::path real = line_.HostReal(host);
      const fs::path from = up ? guest : real, to = up ? real : guest;
      QfmE2eWriteFile(from / "big.bin", kSize, 11);
      fs::copy_file(from / "big.bin", to / "big.bin");
      {
        std::fstream f(from / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(150000);
        f << std::string(kChanged, 'Z');
      }
      const DWORD flags = kQfmCopyDelta | kQfmFlagOverwrite | (up ? 0 : kQfmCopyHostSends);
      const std::string source = (up ? line_.Peer(guest) : host) + "\\big.bin";
      const std::string target = (up ? host : line_.Peer(guest)) + "\\";
      const char* literalWay = up ? "in" : "out";
      const std::size_t before = DeltaLiteralBytes(literalWay);
      ASSERT_EQ(Copy(source, target, flags), 0u) << line_.Seen();
      std::string out;
      EXPECT_TRUE(QfmE2eShell("cmp " + QfmE2eQuote(from / "big.bin") + " " + QfmE2eQuote(to / "big.bin"), &out)) << out;
      const std::size_t literal = DeltaLiteralBytes(literalWay) - before;
      EXPECT_GT(literal, 0u);
      EXPECT_LE(literal, kChanged + 8192) << "literal bytes of the delta";
      const std::size_t unchanged = line_.JournalRecords(up ? "out" : "in", kQfmCmdUnchangedFile).size();
      ASSERT_EQ(Copy(source, target, flags), 0u) << line_.Seen();
      EXPECT_EQ(line_.JournalRecords(up ? "out" : "in", kQfmCmdUnchangedFile).size(), unchanged + 1)
          << "the unchanged file ends with the receiver's record 78";
      for (const std::string& n : TableNames(real)) EXPECT_EQ(n, "big.bin") << "a temporary stayed";
    }
  }
  // A cancel in the middle of a file, each way: the user side's cancel is answered at
  // once (record 48), reaches the sender (forwarded when the Host sends), and the copy ends
  // with 5; the new file broken off is gone from the receiver's disk.
  void CancelMidFile() {
    for (const bool up : {true, false}) {
      SCOPED_TRACE(up ? "Guest to Host" : "Host to Guest");
      const fs::path guest = line_.GuestDir(up ? "cancel-up" : "cancel-down");
      const std::string host = line_.HostFolder("C", up ? "CancelUp" : "CancelDown");
      const fs::path from = up ? guest : line_.HostReal(host), to = up ? line_.HostReal(host) : guest;
      QfmE2eWriteFile(from / "long.bin", std::size_t{48} << 20, 12);
      QfmRecCopy request;
      request.jobId = line_.job();
      request.flags = kQfmFlagOverwrite | (up ? 0 : kQfmCopyHostSends);
      std::snprintf(request.source, sizeof request.source, "%s\\long.bin", (up ? line_.Peer(guest) : host).c_str());
      std::snprintf(request.destination, sizeof request.destination, "%s\\", (up ? host : line_.Peer(guest)).c_str());
      const std::size_t from0 = line_.client().Count();
      line_.client().Send(kQfmCmdCopy, request);
      // Under way once bytes reached the target.
      ASSERT_TRUE(pgr::test::WaitUntil(
          [&] {
            std::error_code ignored;
            return fs::file_size(to / "long.bin", ignored) > 0 && !ignored;
          },
          std::chrono::seconds(60)))
          << line_.Seen();
      QfmRecWord cancel;
      cancel.value = line_.job();
      const std::size_t from1 = line_.client().Count();
      line_.client().Send(kQfmCmdCancelJob, cancel);
      qfm_client::ClientRecord answer, end;
      EXPECT_TRUE(line_.client().WaitNext(kQfmCmdCancelAnswer, line_.job(), from1, &answer, 60s)) << line_.Seen();
      ASSERT_TRUE(line_.client().WaitNext(kQfmCmdCopyEnd, line_.job(), from0, &end, 60s)) << line_.Seen();
      EXPECT_EQ(end.As<QfmRecEnd>().code, kQfmCodeCancelled);
      EXPECT_FALSE(fs::exists(to / "long.bin")) << "a new file broken off goes";
    }
  }

  // The bytes of literal delta data (records 70) that went `dir` so far.
  std::size_t DeltaLiteralBytes(const char* dir) const {
    std::size_t bytes = 0;
    for (const std::string& hex : line_.JournalRecords(dir, kQfmCmdDeltaLiteral)) bytes += hex.size() / 2 - 4;
    return bytes;
  }

  // The code of the first report 4 (target decided) at `from` or later.
  DWORD DecisionCode(std::size_t from) {
    const std::vector<qfm_client::ClientRecord> all = line_.client().Records();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].command == kQfmCmdReport && all[i].Word(1) == 4) return all[i].Word(2);
    return 0xFFFFFFFFu;
  }

  static constexpr DWORD kCopyFlags = kQfmCopySubfolders | kQfmFlagOverwrite | kQfmCopyHiddenToo;

  QfmE2eLine line_;
  std::string big_, bigDown_;
};

TEST_P(QfmTransferTable, EveryRowOnOneHost) {
  const std::vector<std::pair<std::string, std::function<void()>>> table = {
      {"copy Guest to Host", [&] { CopyUp('C'); }},
      {"copy Host to Guest", [&] { CopyDown('C'); }},
      {"copy Guest to the FAT drive", [&] { CopyUp('D'); }},
      {"copy the FAT drive to Guest", [&] { CopyDown('D'); }},
      {"copy without hidden and system files", [&] { CopyWithoutHidden(); }},
      {"move Guest to Host", [&] { MoveUp(); }},
      {"move Host to Guest", [&] { MoveDown(); }},
      {"synchronise Guest first", [&] { Sync(true); }},
      {"synchronise Host first", [&] { Sync(false); }},
      {"clone Guest to Host", [&] { Clone(true); }},
      {"clone Host to Guest", [&] { Clone(false); }},
      {"pattern Guest to Host", [&] { Pattern(true); }},
      {"pattern Host to Guest", [&] { Pattern(false); }},
      {"names that differ only in case", [&] { CaseOnly(); }},
      {"a file over 4 GiB", [&] { OverFourGiB(); }},
      {"the Host's target decisions", [&] { HostDecisions(); }},
      {"delta copies both ways", [&] { Delta(); }},
      {"a cancel in the middle of a file", [&] { CancelMidFile(); }},
      {"the user side's other requests", [&] { UserRequests(); }},
  };
  for (const auto& [name, run] : table) {
    SCOPED_TRACE(name);
    run();
    // A row that broke the line leaves nothing for the next ones.
    ASSERT_EQ(line_.client().Ended(), 0) << "the script session ended in " << name;
    if (HasFatalFailure()) return;
  }
  // The line in clear carries the files' bytes as they stand; the encrypted one never
  // does, either way.
  ASSERT_FALSE(big_.empty());
  ASSERT_FALSE(bigDown_.empty());
  if (GetParam() == LineForm::kTcpPlain) {
    EXPECT_TRUE(TableCarries(line_.relay().Outbound(), big_));
    EXPECT_TRUE(TableCarries(line_.relay().Inbound(), bigDown_));
  } else if (GetParam() == LineForm::kTcpEncrypted) {
    EXPECT_GT(line_.relay().Outbound().size(), big_.size());
    EXPECT_FALSE(TableCarries(line_.relay().Outbound(), big_));
    EXPECT_FALSE(TableCarries(line_.relay().Inbound(), bigDown_));
  }
}

// The Host's rights travel in its session start and the Guest's job holds to them: a Host
// that gives reading alone refuses an upload (15) before a file goes, and still sends.
TEST(QfmTransferRights, AHostWithoutTheWriteRightTakesNoUpload) {
  QfmE2eLine line;
  ASSERT_NO_FATAL_FAILURE(line.Start(LineForm::kTcpPlain, {}, R"({"rights": {"file": "0x200"}})"));
  const fs::path guest = line.GuestDir("rights");
  QfmE2eWriteFile(guest / "a.txt", 100, 1);
  const std::string host = line.HostFolder("C", "Rights");
  EXPECT_EQ(line.Copy(line.Peer(guest) + "\\*.*", host + "\\", kQfmFlagOverwrite), kQfmCodeNoWriteRight);
  EXPECT_EQ(QfmE2eFind(line.HostReal(host)), "");
  QfmE2eWriteFile(line.HostReal(host) / "b.txt", 100, 2);
  const fs::path back = line.GuestDir("rights-back");
  EXPECT_EQ(line.Copy(host + "\\*.*", line.Peer(back) + "\\", kQfmFlagOverwrite | kQfmCopyHostSends), 0u);
  EXPECT_TRUE(fs::exists(back / "b.txt"));
  line.Stop(::testing::Test::HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Lines, QfmTransferTable,
                         ::testing::Values(LineForm::kTcpPlain, LineForm::kTcpEncrypted, LineForm::kUdp),
                         [](const ::testing::TestParamInfo<LineForm>& row) { return LineFormName(row.param); });

}  // namespace
}  // namespace qfm_e2e
