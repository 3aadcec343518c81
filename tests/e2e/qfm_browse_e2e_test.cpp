// A Guest's pane browsing the test Host's simulated Windows volume over a real line: drive
// lists, known folders, drive information, listings, icons, file information and
// attributes, new folders, renames and folder sizes. What the pane's comm object read is
// checked, and the journal's raw records are read again by the Python reader and compared
// with golden bytes, so that a codec fault both ends share cannot hide.

#include <sys/stat.h>

#include <ctime>
#include <set>

#include "lib/qfm/qfm_volume.h"
#include "qfm_e2e_conversation.h"

namespace qfm_e2e {
namespace {

constexpr std::uint64_t kBrowseGiB = 1024ull * 1024 * 1024;

std::string BrowseText(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// The names of a listing's entry (the long name, then the short one after its zero).
std::string BrowseEntryName(const Record& r) {
  if (r.command == kQfmCmdFolders) {
    const auto e = QfmE2eAs<QfmAnsFolderEntry>(r);
    return BrowseText(e.names, sizeof e.names);
  }
  const auto e = QfmE2eAs<QfmAnsFileEntry>(r);
  return BrowseText(e.names, sizeof e.names);
}

// A listing request answered to its end: the entries' names, in the order they came, and
// the record that ended it (an empty entry or a status).
struct BrowseListing {
  std::vector<std::string> names;
  Record end;
};

// The records of a journal that went one way with one command, in order.
std::vector<QfmE2eJournalRecord> BrowseJournal(const std::vector<QfmE2eJournalRecord>& all, const char* dir,
                                               int command) {
  std::vector<QfmE2eJournalRecord> out;
  for (const auto& r : all)
    if (r.dir == dir && r.command == command) out.push_back(r);
  return out;
}

// A file's last-write time as the volume reports it: UTC, no hundredths.
QfmDateTime BrowseStamp(const std::string& real) {
  struct stat st {};
  EXPECT_EQ(stat(real.c_str(), &st), 0) << real;
  std::tm t{};
  gmtime_r(&st.st_mtime, &t);
  return QfmDateTime{static_cast<std::uint8_t>(t.tm_mday), static_cast<std::uint8_t>(t.tm_mon + 1),
                     static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint8_t>(t.tm_min),
                     static_cast<std::uint8_t>(t.tm_hour), 0, static_cast<std::uint8_t>(t.tm_sec)};
}

class QfmBrowseE2eTest : public QfmE2eTest {
 protected:
  BrowseListing List(qfm_comm_test::End& pane, WORD command, const std::string& path) {
    BrowseListing out;
    const Records got = Ask(pane, {QfmE2eText(command, path)}, [](const Records& r) {
      return !r.empty() && (r.back().payload.empty() || r.back().command == kQfmCmdStatus);
    });
    for (const Record& r : got) {
      if (r.command == command && !r.payload.empty()) {
        out.names.push_back(BrowseEntryName(r));
      } else {
        out.end = r;
      }
    }
    return out;
  }
  QfmAnsFileInfo Info(qfm_comm_test::End& pane, const std::string& name, BYTE flag = 255) {
    QfmReqFileInfo request;
    request.flag = flag;
    std::snprintf(request.path, sizeof request.path, "%s", name.c_str());
    const Records got = AskUntil(pane, {QfmE2eRecord(kQfmCmdFileInfo, request)}, kQfmCmdFileInfo);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? QfmAnsFileInfo{} : QfmE2eAs<QfmAnsFileInfo>(got.back());
  }
  QfmRecReply Reply(qfm_comm_test::End& pane, const Record& request) {
    const Records got = AskUntil(pane, {request}, request.command);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? QfmRecReply{} : QfmE2eAs<QfmRecReply>(got.back());
  }
  static Record Rename(const std::string& from, const std::string& to) {
    QfmReqRename r;
    std::snprintf(r.oldPath, sizeof r.oldPath, "%s", from.c_str());
    std::snprintf(r.newPath, sizeof r.newPath, "%s", to.c_str());
    return QfmE2eRecord(kQfmCmdRename, r);
  }
  static Record Size(const std::string& path, BYTE flag) {
    QfmReqFolderSize r;
    r.flag = flag;
    std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
    return QfmE2eRecord(kQfmCmdFolderSize, r);
  }
};

// Record 1 both ways, the epoch echo, the drive list of 55-byte entries and the drive
// information of 208-byte entries, read by the pane and, from the journal, by the Python
// reader against golden bytes.
TEST_F(QfmBrowseE2eTest, DrivesAndDriveInformationAsTheLineCarriesThem) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  QfmRecSessionStart own;
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse, 0x1401, &own);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(own.capabilities, 0x300u | 0x3401u);
  EXPECT_EQ(own.extendedRights, 0x40801u);

  QfmRecEpoch epoch;
  epoch.epoch = 0xBEEF;
  Records got = AskFor(*pane, {QfmE2eRecord(kQfmCmdEpoch, epoch)}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, kQfmCmdEpoch);
  EXPECT_EQ(QfmE2eAs<QfmRecEpoch>(got[0]).epoch, 0xBEEF);

  got = AskFor(*pane, {QfmE2eEmpty(kQfmCmdDriveList)}, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].command, kQfmCmdDriveList) << "no capability bit 0x2: the list without known folders";
  const auto drives = QfmE2eAs<QfmAnsDriveList>(got[0]);
  // C, D, E, F, R and the network drive N, which the rights' second token sees.
  const struct {
    std::uint16_t drive, type;
    std::string text;
  } kDrives[] = {{2, 3, "c:  System"}, {3, 3, "d:  Data"}, {4, 5, "e:  "},
                 {5, 2, "f:  "},       {13, 4, "n:  \\\\fileserver\\"}, {17, 6, "r:  RAMDISK"}};
  ASSERT_EQ(drives.count, std::size(kDrives));
  for (std::size_t i = 0; i < std::size(kDrives); ++i) {
    SCOPED_TRACE(kDrives[i].text);
    EXPECT_EQ(drives.entries[i].drive, kDrives[i].drive);
    EXPECT_EQ(drives.entries[i].type, kDrives[i].type);
    EXPECT_EQ(drives.entries[i].flag, 0);
    const std::string text = BrowseText(drives.entries[i].text, sizeof drives.entries[i].text);
    if (kDrives[i].type == 4) {
      EXPECT_EQ(text.rfind(kDrives[i].text, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, kDrives[i].text);
    }
  }

  got = AskFor(*pane, {QfmE2eEmpty(kQfmCmdDriveInfo)}, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].command, kQfmCmdDriveInfo);
  const auto info = QfmE2eAs<QfmAnsDriveInfo>(got[0]);
  ASSERT_EQ(info.count, std::size(kDrives));
  const QfmDriveInfoEntry& c = info.entries[0];
  EXPECT_EQ(c.drive, 2);
  EXPECT_EQ(QfmPairValue(c.totalBytes), 5 * kBrowseGiB);
  EXPECT_EQ(QfmPairValue(c.freeBytes), 2 * kBrowseGiB);
  EXPECT_EQ(QfmPairValue(c.usedBytes), 3 * kBrowseGiB);
  EXPECT_EQ(BrowseText(c.fileSystem, sizeof c.fileSystem), "NTFS");
  EXPECT_EQ(BrowseText(c.volume, sizeof c.volume), "System");
  EXPECT_EQ(BrowseText(c.text, sizeof c.text), "c:  System");
  const QfmDriveInfoEntry& d = info.entries[1];
  EXPECT_EQ(BrowseText(d.fileSystem, sizeof d.fileSystem), "FAT32");
  EXPECT_EQ(QfmPairValue(d.freeBytes), 8ull * 1024 * 1024);

  const auto journal = Journal();
  for (const auto& r : journal) EXPECT_EQ(r.error, "") << r.dir << " " << r.command;
  // Record 1 as the pane sent it and as the Host answered: 34 bytes each.
  const auto startsIn = BrowseJournal(journal, "in", kQfmCmdSessionStart);
  const auto startsOut = BrowseJournal(journal, "out", kQfmCmdSessionStart);
  ASSERT_EQ(startsIn.size(), 1u);
  ASSERT_EQ(startsOut.size(), 1u);
  EXPECT_EQ(startsIn[0].hex,
            QfmE2eHex(QfmE2eWire().H(256).B(3).B(1).B(0).B(0).W(0x1401).W(0).W(0).W(0).B(0).W(3).Zeros(7).bytes()));
  EXPECT_EQ(startsOut[0].hex, QfmE2eHex(QfmE2eWire()
                                            .H(256)
                                            .B(3)
                                            .B(1)
                                            .B(0)
                                            .B(0)
                                            .W(0x3701)
                                            .W(0)
                                            .W(0x40801)
                                            .W(0)
                                            .B(3)
                                            .W(3)
                                            .Zeros(7)
                                            .bytes()));
  EXPECT_EQ(startsOut[0].fields["capabilities"].toInt(), 0x3701);

  // The drive list: a word, the count, then 55 bytes an entry; drive C's entry is golden.
  const auto lists = BrowseJournal(journal, "out", kQfmCmdDriveList);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].length, static_cast<int>(4 + 55 * std::size(kDrives)));
  EXPECT_EQ(lists[0].fields["count"].toInt(), static_cast<int>(std::size(kDrives)));
  EXPECT_EQ(lists[0].hex.substr(8, 110), QfmE2eHex(QfmE2eWire().H(2).H(3).B(0).F("c:  System", 50).bytes()));
  const QJsonArray listed = lists[0].fields["entries"].toArray();
  ASSERT_EQ(listed.size(), static_cast<qsizetype>(std::size(kDrives)));
  EXPECT_EQ(listed[4].toObject()["drive"].toInt(), 13);
  EXPECT_EQ(QfmE2eField(listed[5].toObject(), "text"), "r:  RAMDISK");

  // The drive information: 208 bytes an entry; drive C's is golden.
  const auto infos = BrowseJournal(journal, "out", kQfmCmdDriveInfo);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].length, static_cast<int>(4 + 208 * std::size(kDrives)));
  EXPECT_EQ(infos[0].hex.substr(8, 416), QfmE2eHex(QfmE2eWire()
                                                       .H(2)
                                                       .H(3)
                                                       .Q(5 * kBrowseGiB)
                                                       .Q(3 * kBrowseGiB)
                                                       .Q(2 * kBrowseGiB)
                                                       .F("NTFS", 50)
                                                       .F("System", 50)
                                                       .F("c:  System", 80)
                                                       .bytes()));
  const QJsonObject f = infos[0].fields["entries"].toArray()[3].toObject();
  EXPECT_EQ(f["drive"].toInt(), 5);
  EXPECT_EQ(QfmE2eField(f, "volume"), "") << "only fixed and RAM drives show their label";
  EXPECT_EQ(QfmE2eField(f, "file_system"), "FAT32");
  // The epoch went back as it came.
  const auto epochs = BrowseJournal(journal, "out", kQfmCmdEpoch);
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_EQ(epochs[0].hex, "efbe");
}

// A pane whose capability byte has bit 0x2 gets the drives with the known folders.
TEST_F(QfmBrowseE2eTest, KnownFoldersComeWithTheDrivesForCapabilityBit2) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse, 0x1403);
  ASSERT_NE(pane, nullptr);
  const Records got = AskFor(*pane, {QfmE2eEmpty(kQfmCmdDriveList)}, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].command, kQfmCmdDrivesAndFolders);
  const auto answer = QfmE2eAs<QfmAnsDrivesAndFolders>(got[0]);
  const std::string home = kQfmVolumeProfile;
  const std::string expected[kQfmKnownFolderCount] = {
      home, home + "\\Desktop", home + "\\Documents", home + "\\Downloads", home + "\\Pictures"};
  for (std::size_t i = 0; i < kQfmKnownFolderCount; ++i)
    EXPECT_EQ(BrowseText(answer.folders[i], kQfmFolderSize), expected[i]) << "slot " << i;
  EXPECT_EQ(answer.count, 6);
  EXPECT_EQ(answer.entries[0].drive, 2);

  const auto journal = Journal();
  const auto out = BrowseJournal(journal, "out", kQfmCmdDrivesAndFolders);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].error, "");
  EXPECT_EQ(out[0].length, 2604 + 55 * 6);
  EXPECT_EQ(out[0].hex.substr(0, 520), QfmE2eHex(QfmE2eWire().F(home, 260).bytes()));
  const QJsonArray folders = out[0].fields["folders"].toArray();
  ASSERT_EQ(folders.size(), 10);
  EXPECT_EQ(folders[4].toString().toStdString(), home + "\\Pictures");
  EXPECT_EQ(folders[5].toString(), "");
  EXPECT_EQ(BrowseJournal(journal, "out", kQfmCmdDriveList).size(), 0u);
}

// Listings: one entry a record, ".." first below a root and last at one, "." never, an
// empty record at the end; files with their sizes; failures as status records.
TEST_F(QfmBrowseE2eTest, ListingsAnswerEntryByEntryAndFailAsStatus) {
  ASSERT_NO_FATAL_FAILURE(StartHost(R"({"fs.fail": [{"glob": "C:\\Locked\\*", "op": "list", "error": 1245}]})"));
  PutFolder("C:\\Work\\alpha");
  PutFolder("C:\\Work\\beta");
  PutFile("C:\\Work\\alpha\\inner.txt", 1);
  PutFile("C:\\Work\\a.txt", 5);
  PutFile("C:\\Work\\big.bin", 4097);
  PutFolder("C:\\Locked");
  PutFolder("C:\\Work\\empty");
  // Past 4 GiB (sparse on the volume): the entry carries the size's high word.
  constexpr std::uint64_t kHuge = 5 * kBrowseGiB + 3;
  PutFile("C:\\Work\\huge.iso", 0);
  std::filesystem::resize_file(Real("C:\\Work\\huge.iso"), kHuge);
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);

  BrowseListing folders = List(*pane, kQfmCmdFolders, "C:\\Work\\");
  ASSERT_FALSE(folders.names.empty());
  EXPECT_EQ(folders.names.front(), "..");
  EXPECT_EQ(std::set<std::string>(folders.names.begin(), folders.names.end()),
            (std::set<std::string>{"..", "alpha", "beta", "empty"}));
  EXPECT_EQ(folders.names.size(), 4u);
  EXPECT_EQ(folders.end.command, kQfmCmdFolders);
  EXPECT_TRUE(folders.end.payload.empty());

  const BrowseListing files = List(*pane, kQfmCmdFiles, "C:\\Work\\");
  EXPECT_EQ(std::set<std::string>(files.names.begin(), files.names.end()),
            (std::set<std::string>{"a.txt", "big.bin", "huge.iso"}));
  EXPECT_EQ(files.end.command, kQfmCmdFiles);
  EXPECT_TRUE(files.end.payload.empty());

  // A folder without subfolders lists its ".." alone.
  const BrowseListing empty = List(*pane, kQfmCmdFolders, "C:\\Work\\empty\\");
  EXPECT_EQ(empty.names, std::vector<std::string>{".."});

  // At a drive's root ".." comes last.
  const BrowseListing root = List(*pane, kQfmCmdFolders, "C:\\");
  ASSERT_FALSE(root.names.empty());
  EXPECT_EQ(root.names.back(), "..");
  EXPECT_EQ(std::count(root.names.begin(), root.names.end(), ".."), 1);
  EXPECT_EQ(std::count(root.names.begin(), root.names.end(), "."), 0);
  EXPECT_EQ(std::count(root.names.begin(), root.names.end(), "Work"), 1);

  // Failures: no read right (1245) is 14, anything else 80, with the system error and the
  // request's number.
  const struct {
    WORD command;
    const char* path;
    std::uint32_t code, error;
  } kFailures[] = {{kQfmCmdFolders, "C:\\Locked\\", 14, 1245},
                   {kQfmCmdFiles, "C:\\Locked\\", 14, 1245},
                   {kQfmCmdFolders, "C:\\Missing\\", 80, 3},
                   {kQfmCmdFiles, "C:\\Missing\\", 80, 3},
                   // A name Windows cannot have.
                   {kQfmCmdFiles, "C:\\Work\\a<b\\", 80, 123}};
  for (const auto& f : kFailures) {
    SCOPED_TRACE(std::string(f.path) + " " + std::to_string(f.command));
    const BrowseListing failed = List(*pane, f.command, f.path);
    EXPECT_TRUE(failed.names.empty());
    ASSERT_EQ(failed.end.command, kQfmCmdStatus);
    const auto status = QfmE2eAs<QfmRecStatus>(failed.end);
    EXPECT_EQ(status.code, f.code);
    EXPECT_EQ(status.extendedCode, f.error);
    EXPECT_EQ(status.command, f.command);
  }
  // A drive without a medium still lists the ".." of its root, so that a pane can go up.
  const BrowseListing noMedium = List(*pane, kQfmCmdFolders, "E:\\");
  EXPECT_EQ(noMedium.names, std::vector<std::string>{".."});
  EXPECT_EQ(noMedium.end.command, kQfmCmdFolders);
  // A listing after a failure starts afresh.
  folders = List(*pane, kQfmCmdFolders, "C:\\Work\\alpha\\");
  EXPECT_EQ(folders.names, std::vector<std::string>{".."});

  const auto journal = Journal();
  // The file entries as the Python reader sees them: the size and the name with its zero.
  bool sawBig = false;
  for (const auto& r : BrowseJournal(journal, "out", kQfmCmdFiles)) {
    EXPECT_EQ(r.error, "");
    if (r.length == 0) {
      EXPECT_TRUE(r.fields["end_of_list"].toBool());
      continue;
    }
    if (QfmE2eField(r.fields, "names").rfind("big.bin", 0) == 0) {
      sawBig = true;
      EXPECT_EQ(r.fields["size"].toInt(), 4097);
      EXPECT_EQ(r.fields["attributes"].toInt() & 0x10, 0);
      // Stamp, attributes, size low and high, then the name.
      EXPECT_EQ(r.hex.substr(18, 16 + 16), QfmE2eHex(QfmE2eWire().Q(4097).Z("big.bin").bytes()));
    }
  }
  EXPECT_TRUE(sawBig);
  bool sawHuge = false;
  for (const auto& r : BrowseJournal(journal, "out", kQfmCmdFiles)) {
    if (QfmE2eField(r.fields, "names").rfind("huge.iso", 0) != 0) continue;
    sawHuge = true;
    EXPECT_EQ(r.fields["size"].toDouble(), static_cast<double>(kHuge));
    EXPECT_EQ(r.hex.substr(18, 16), QfmE2eHex(QfmE2eWire().Q(kHuge).bytes())) << "low word, then high";
  }
  EXPECT_TRUE(sawHuge);
  const auto statuses = BrowseJournal(journal, "out", kQfmCmdStatus);
  ASSERT_EQ(statuses.size(), std::size(kFailures));
  EXPECT_EQ(statuses[0].hex, QfmE2eHex(QfmE2eWire().W(14).W(1245).W(18).W(0).bytes()));
  EXPECT_EQ(statuses[2].hex, QfmE2eHex(QfmE2eWire().W(80).W(3).W(18).W(0).bytes()));
  // The requests went as their path text.
  const auto requests = BrowseJournal(journal, "in", kQfmCmdFolders);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].hex, QfmE2eHex(QfmE2eWire().Z("C:\\Work\\").bytes()));
}

// File information of 904 bytes in memory (901 on the wire), attributes set through the
// same record, and icons of a file of the browse folder.
TEST_F(QfmBrowseE2eTest, InformationAttributesAndIcons) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  PutFile("C:\\Work\\report.txt", 4095);
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);
  // The browse folder is the last listing's.
  ASSERT_EQ(List(*pane, kQfmCmdFolders, "C:\\Work\\").names.size(), 1u);

  QfmAnsFileInfo info = Info(*pane, "report.txt");
  EXPECT_EQ(BrowseText(info.folder, sizeof info.folder), "C:\\Work\\");
  EXPECT_EQ(BrowseText(info.name, sizeof info.name), "report.txt");
  EXPECT_EQ(QfmPairValue(info.size), 4095u);
  EXPECT_EQ(QfmPairValue(info.value), 0u);
  EXPECT_EQ(info.attributes, 0x20) << "archive, as a new file has";
  const QfmDateTime written = BrowseStamp(Real("C:\\Work\\report.txt"));
  EXPECT_EQ(info.written.year, written.year);
  EXPECT_EQ(info.written.second, written.second);

  // Read-only and hidden set through the record; the answer says 255 and nothing else.
  QfmAnsFileInfo set = Info(*pane, "report.txt", 0x01 | 0x02);
  EXPECT_EQ(set.attributes, 255);
  EXPECT_EQ(BrowseText(set.name, sizeof set.name), "");
  EXPECT_EQ(QfmPairValue(set.size), 0u);
  info = Info(*pane, "report.txt");
  EXPECT_EQ(info.attributes, 0x03);
  // A folder named as the pane shows it ("<DIR>" after a separator) is the folder.
  PutFolder("C:\\Work\\sub");
  info = Info(*pane, "sub\\<DIR>");
  EXPECT_EQ(BrowseText(info.name, sizeof info.name), "sub");
  EXPECT_EQ(info.attributes & 0x10, 0) << "the folder bit is cleared";

  const Records icons = AskUntil(*pane, {QfmE2eText(kQfmCmdIcons, "report.txt")}, kQfmCmdIcons);
  ASSERT_EQ(icons.size(), 1u);
  const auto icon = QfmE2eAs<QfmAnsIcons>(icons[0]);
  EXPECT_TRUE(icon.size == 0 || icon.size == 800) << icon.size;
  EXPECT_EQ(icons[0].payload.size(), 2u + icon.size);

  const auto journal = Journal();
  const auto infos = BrowseJournal(journal, "out", kQfmCmdFileInfo);
  ASSERT_EQ(infos.size(), 4u);
  for (const auto& r : infos) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.length, 901);
  }
  // The first answer, golden up to the last-write stamp: the folder with its separator, the
  // long name, the long name again for the short one the system did not give, the size as
  // two words (low first), a zero pair, archive.
  EXPECT_EQ(infos[0].hex.substr(0, 2 * (877 + 8)), QfmE2eHex(QfmE2eWire()
                                                                 .F("C:\\Work\\", 260)
                                                                 .F("report.txt", 300)
                                                                 .F("report.txt", 300)
                                                                 .Q(4095)
                                                                 .Q(0)
                                                                 .B(0x20)
                                                                 .T(written)
                                                                 .bytes()));
  EXPECT_EQ(infos[1].hex, QfmE2eHex(QfmE2eWire().Zeros(876).B(255).Zeros(24).bytes()));
  EXPECT_EQ(infos[2].fields["attributes"].toInt(), 3);
  const auto asked = BrowseJournal(journal, "in", kQfmCmdFileInfo);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].hex, QfmE2eHex(QfmE2eWire().B(3).Z("report.txt").bytes()));
  const auto iconsOut = BrowseJournal(journal, "out", kQfmCmdIcons);
  ASSERT_EQ(iconsOut.size(), 1u);
  EXPECT_EQ(iconsOut[0].error, "");
  EXPECT_EQ(iconsOut[0].fields["size"].toInt(), static_cast<int>(icon.size));
}

// New folders and renames with their codes, a rename that changes only the case, and the
// same requests without the write right.
TEST_F(QfmBrowseE2eTest, NewFolderAndRenameAnswerTheirCodes) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  PutFile("C:\\Work\\name.txt", 3);
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);
  const struct {
    Record request;
    std::uint32_t code, error;
  } kCases[] = {
      {QfmE2eText(kQfmCmdNewFolder, "C:\\Work\\made"), 0, 0},
      {QfmE2eText(kQfmCmdNewFolder, "C:\\Work\\made"), 80, 183},
      {QfmE2eText(kQfmCmdNewFolder, "C:\\Nowhere\\made"), 80, 3},
      {QfmE2eText(kQfmCmdNewFolder, "C:\\Work\\bad|name"), 80, 123},
      {Rename("C:\\Work\\name.txt", "C:\\Work\\NAME.TXT"), 0, 0},
      {Rename("C:\\Work\\made", "C:\\Work\\moved"), 0, 0},
      {Rename("C:\\Work\\absent.txt", "C:\\Work\\other.txt"), 80, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.request.command) + " " + std::string(c.request.payload.begin(), c.request.payload.end()));
    const QfmRecReply reply = Reply(*pane, c.request);
    EXPECT_EQ(reply.first, 0u);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.extendedCode, c.error);
  }
  // The volume's own view: the case-only rename kept the new case, the folder moved.
  EXPECT_EQ(Find("C:\\Work"), (std::vector<std::string>{"NAME.TXT", "moved"}));

  // Without the write right both are refused with 15 and touch nothing.
  ASSERT_TRUE(SetKnobs(R"({"rights": {"file": "0x200"}})"));
  qfm_comm_test::End* reader = Call(kQfmRoleBrowse);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Reply(*reader, QfmE2eText(kQfmCmdNewFolder, "C:\\Work\\again")).code, 15u);
  EXPECT_EQ(Reply(*reader, Rename("C:\\Work\\NAME.TXT", "C:\\Work\\x.txt")).code, 15u);
  // Attributes are not set either, though the answer comes.
  ASSERT_EQ(List(*reader, kQfmCmdFiles, "C:\\Work\\").names, std::vector<std::string>{"NAME.TXT"});
  // Only a folder listing sets the browse folder that names are looked up in.
  ASSERT_EQ(List(*reader, kQfmCmdFolders, "C:\\Work\\").names.size(), 2u);
  EXPECT_EQ(Info(*reader, "NAME.TXT", 0x01).attributes, 255);
  EXPECT_EQ(Info(*reader, "NAME.TXT").attributes, 0x20);
  EXPECT_EQ(Find("C:\\Work"), (std::vector<std::string>{"NAME.TXT", "moved"}));

  const auto journal = Journal();
  const auto renames = BrowseJournal(journal, "in", kQfmCmdRename);
  ASSERT_FALSE(renames.empty());
  EXPECT_EQ(renames[0].length, 1120);
  EXPECT_EQ(renames[0].hex, QfmE2eHex(QfmE2eWire().F("C:\\Work\\name.txt", 560).F("C:\\Work\\NAME.TXT", 560).bytes()));
  const auto made = BrowseJournal(journal, "out", kQfmCmdNewFolder);
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(made[1].hex, QfmE2eHex(QfmE2eWire().W(0).W(80).W(183).Q(0).W(0).B(0).bytes()));
  EXPECT_EQ(made[4].fields["code"].toInt(), 15);
}

// Folder sizes: state 1 while the walk goes on, 0 with the totals at its end; flag 2 stops
// a walk and answers 2.
TEST_F(QfmBrowseE2eTest, FolderSizeWalksUntilDoneOrStopped) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::size_t kSizes[] = {0, 1, 4095, 4096, 4097};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    PutFile("C:\\Tree\\f" + std::to_string(i), kSizes[i]);
    PutFile("C:\\Tree\\sub\\deeper\\g" + std::to_string(i), kSizes[i] + 1);
    total += 2 * kSizes[i] + 1;
  }
  PutFolder("C:\\Tree\\hollow");
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);

  QfmAnsFolderSize answer{};
  int steps = 0;
  std::uint32_t lastFiles = 0;
  do {
    const Records got = AskUntil(*pane, {Size("C:\\Tree", 1)}, kQfmCmdFolderSize);
    ASSERT_EQ(got.size(), 1u);
    answer = QfmE2eAs<QfmAnsFolderSize>(got[0]);
    ASSERT_TRUE(answer.state == 0 || answer.state == 1) << int{answer.state};
    EXPECT_GE(answer.files, lastFiles) << "counts only grow";
    lastFiles = answer.files;
    ASSERT_LT(++steps, 200) << "the walk never ends";
  } while (answer.state == 1);
  EXPECT_GT(steps, 1) << "one step a request";
  EXPECT_EQ(answer.files, 10u);
  EXPECT_EQ(QfmPairValue(answer.bytes), total);

  // A new walk, stopped after its first step.
  Records got = AskUntil(*pane, {Size("C:\\Tree", 1)}, kQfmCmdFolderSize);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(QfmE2eAs<QfmAnsFolderSize>(got[0]).state, 1);
  got = AskUntil(*pane, {Size("C:\\Tree", 2)}, kQfmCmdFolderSize);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(QfmE2eAs<QfmAnsFolderSize>(got[0]).state, 2);
  // After the stop a request starts from the beginning again.
  got = AskUntil(*pane, {Size("C:\\Tree", 1)}, kQfmCmdFolderSize);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(QfmE2eAs<QfmAnsFolderSize>(got[0]).state, 1);
  EXPECT_LE(QfmE2eAs<QfmAnsFolderSize>(got[0]).files, 1u);

  const auto journal = Journal();
  const auto sizes = BrowseJournal(journal, "out", kQfmCmdFolderSize);
  ASSERT_EQ(sizes.size(), static_cast<std::size_t>(steps) + 3);
  const auto& last = sizes[static_cast<std::size_t>(steps) - 1];
  EXPECT_EQ(last.error, "");
  EXPECT_EQ(last.hex, QfmE2eHex(QfmE2eWire().B(0).W(10).Q(total).bytes()));
  EXPECT_EQ(sizes[static_cast<std::size_t>(steps) + 1].fields["state"].toInt(), 2);
  const auto asked = BrowseJournal(journal, "in", kQfmCmdFolderSize);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].hex, QfmE2eHex(QfmE2eWire().B(1).Z("C:\\Tree").bytes()));
}

// The knobs that act on the browse answers: fs.free and fs.fat on the drive information,
// fs.fail's operations on listings, new folders, renames and attributes.
TEST_F(QfmBrowseE2eTest, KnobsOnTheBrowseAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartHost(R"({"fs.fat": ["R"], "fs.free": {"F": 4096}})"));
  PutFile("C:\\Work\\held.txt", 7);
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);

  // Free space, and what it makes of the used bytes; free space set past the drive's size
  // (an allowance for writes) leaves no used bytes rather than a wrapped count.
  const struct {
    const char* knobs;
    std::size_t entry;  // C 0, F 3, R 5
    std::uint64_t free, used;
    const char* fileSystem;
  } kSpace[] = {
      {nullptr, 3, 4096, kBrowseGiB - 4096, "FAT32"},
      {nullptr, 5, 64ull << 20, 0, "FAT32"},  // made a FAT drive when the volume was made
      {R"({"fs.free": {"C": 1048576}})", 0, 1048576, 5 * kBrowseGiB - 1048576, "NTFS"},
      {R"({"fs.free": {"C": 10995116277760}})", 0, 10995116277760ull, 0, "NTFS"},
  };
  for (const auto& c : kSpace) {
    SCOPED_TRACE(c.knobs ? c.knobs : "from the knob file");
    if (c.knobs != nullptr) {
      ASSERT_TRUE(SetKnobs(c.knobs));
    }
    const Records got = AskFor(*pane, {QfmE2eEmpty(kQfmCmdDriveInfo)}, 1);
    ASSERT_EQ(got.size(), 1u);
    const auto info = QfmE2eAs<QfmAnsDriveInfo>(got[0]);
    ASSERT_GT(info.count, c.entry);
    const QfmDriveInfoEntry& e = info.entries[c.entry];
    EXPECT_EQ(QfmPairValue(e.freeBytes), c.free);
    EXPECT_EQ(QfmPairValue(e.usedBytes), c.used);
    EXPECT_EQ(BrowseText(e.fileSystem, sizeof e.fileSystem), c.fileSystem);
  }

  // Injected failures: the operation's system error comes back with code 80.
  const struct {
    const char* knobs;
    Record request;
    std::uint32_t code, error;
  } kFailures[] = {
      {R"({"fs.fail": [{"glob": "C:\\Work\\denied", "op": "folder", "error": 5}]})",
       QfmE2eText(kQfmCmdNewFolder, "C:\\Work\\denied"), 80, 5},
      {R"({"fs.fail": [{"glob": "C:\\Work\\held.txt", "op": "move", "error": 32}]})",
       Rename("C:\\Work\\held.txt", "C:\\Work\\other.txt"), 80, 32},
      {R"({"fs.fail": [{"glob": "C:\\Work\\*", "op": "list", "error": 5}]})",
       QfmE2eText(kQfmCmdFiles, "C:\\Work\\"), 80, 5},
      {R"({"fs.fail": [{"glob": "C:\\Work\\*", "op": "list", "error": 1245}]})",
       QfmE2eText(kQfmCmdFolders, "C:\\Work\\"), 14, 1245},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.knobs);
    ASSERT_TRUE(SetKnobs(c.knobs));
    const Records got = Ask(*pane, {c.request}, [](const Records& r) {
      return !r.empty() && (r.back().command != kQfmCmdFolders || r.back().payload.empty()) &&
             (r.back().command != kQfmCmdFiles || r.back().payload.empty());
    });
    ASSERT_FALSE(got.empty());
    const Record& last = got.back();
    if (last.command == kQfmCmdStatus) {
      const auto status = QfmE2eAs<QfmRecStatus>(last);
      EXPECT_EQ(status.code, c.code);
      EXPECT_EQ(status.extendedCode, c.error);
      EXPECT_EQ(status.command, c.request.command);
    } else {
      ASSERT_EQ(last.command, c.request.command);
      const auto reply = QfmE2eAs<QfmRecReply>(last);
      EXPECT_EQ(reply.code, c.code);
      EXPECT_EQ(reply.extendedCode, c.error);
    }
  }
  ASSERT_TRUE(SetKnobs(R"({"fs.fail": []})"));
  EXPECT_EQ(Find("C:\\Work"), std::vector<std::string>{"held.txt"}) << "nothing was made, moved or lost";

  // A set of attributes that fails is not reported (the answer is the same), and nothing
  // changed.
  ASSERT_EQ(List(*pane, kQfmCmdFolders, "C:\\Work\\").names, std::vector<std::string>{".."});
  ASSERT_TRUE(SetKnobs(R"({"fs.fail": [{"glob": "C:\\Work\\held.txt", "op": "attributes", "error": 5}]})"));
  EXPECT_EQ(Info(*pane, "held.txt", 0x01).attributes, 255);
  ASSERT_TRUE(SetKnobs(R"({"fs.fail": []})"));
  EXPECT_EQ(Info(*pane, "held.txt").attributes, 0x20);
}

}  // namespace
}  // namespace qfm_e2e
