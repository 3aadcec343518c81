// Writes records through the engine's encoder for the wire-record reader of the Python
// tests: <folder>/requests.bin (request table) and <folder>/answers.bin (answer table).
// qfm_records_test.py knows the values put in here.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"

namespace {

// Collects records in memory and writes them as one encoded file in the order they were added. One
// Batch fits one table, because Write hands a single table to the encoder for the whole run.
class Batch {
 public:
  // The returned pointer leads into the vector's last element, and the next Add or AddEmpty may
  // move that storage, so fill a record completely before adding another. The length is what Write
  // copies of the payload; variable-length layouts pass it to cover just the entries they fill.
  template <typename Layout>
  Layout* Add(std::uint16_t command, std::size_t length = sizeof(Layout)) {
    QfmWireRecord record;
    Layout* layout = QfmRecordStart<Layout>(record, command);
    records_.push_back(record);
    records_.back().length = static_cast<std::uint16_t>(length);
    (void)layout;
    // Taken again from the stored copy, because the first layout pointer leads into the local
    // record, which ends with this call.
    return QfmRecordAs<Layout>(records_.back());
  }
  void AddEmpty(std::uint16_t command) {
    QfmWireRecord record;
    record.command = command;
    record.length = 0;
    records_.push_back(record);
  }
  bool Write(const std::string& path, QfmRecordTable table) const {
    std::vector<std::uint8_t> in;
    for (const QfmWireRecord& r : records_) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
      // Header and payload are copied as one run of bytes that stops after r.length, so the unused
      // tail of a record stays out of the batch.
      in.insert(in.end(), bytes, bytes + kQfmRecordHeaderSize + r.length);
    }
    // Leaves kQfmRecordMax bytes of growth for each record; the resize then cuts the buffer to the
    // length the encoder returned.
    std::vector<std::uint8_t> out(in.size() + records_.size() * kQfmRecordMax);
    bool damaged = false;
    out.resize(QfmRecordEncodeBatch(in.data(), in.size(), table, out.data(), out.size(),
                                    nullptr, &damaged));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || damaged) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only here.
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::vector<QfmWireRecord> records_;
};

const QfmDateTime kWhen{29, 2, 2024, 30, 13, 50, 7};

void Requests(Batch& b) {
  auto* start = b.Add<QfmRecSessionStart>(kQfmCmdSessionStart);
  *start = QfmRecSessionStart{256, 3, 3, 2, 0, 0x1401, 0x12345678, 0, 0, 3, 3, {}};
  std::strcpy(b.Add<QfmReqPath>(kQfmCmdFolders)->path, "C:\\Users");
  auto* info = b.Add<QfmReqFileInfo>(kQfmCmdFileInfo);
  info->flag = 255;
  std::strcpy(info->path, "C:\\a.txt");
  auto* rename = b.Add<QfmReqRename>(kQfmCmdRename);
  std::strcpy(rename->oldPath, "C:\\old");
  std::strcpy(rename->newPath, "C:\\new");
  b.Add<QfmReqDelete>(kQfmCmdInteractiveDelete)->request = 0x10;
  auto* copy = b.Add<QfmRecCopy>(kQfmCmdCopy);
  copy->jobId = 11;
  copy->flags = 0x10002;
  copy->time = kWhen;
  std::strcpy(copy->source, "C:\\src\\*.*");
  std::strcpy(copy->destination, "D:\\dst");
  auto* run = b.Add<QfmRecRun>(kQfmCmdRun);
  run->jobId = 12;
  std::strcpy(run->program, "notepad.ex");
  std::strcpy(run->parameters, "c:\\a\\long.txt");
  auto* runLong = b.Add<QfmRecRunLong>(kQfmCmdRunLong);
  runLong->jobId = 13;
  runLong->flags = 5;
  std::strcpy(runLong->program, "ed");
  std::strcpy(runLong->parameters, "a much longer parameters text");
  auto* header = b.Add<QfmRecFileHeader>(kQfmCmdFileHeader);
  header->flags = 14;
  // Needs 33 bits: 1 above the low 32 bits and 2 within them, so dropping or swapping the halves
  // gives a different number.
  header->size = QfmPairOf(0x100000002ull);
  header->attributes = 0x21;
  header->written = kWhen;
  std::strcpy(header->name, "a.txt");
  // The size argument, the count and the filled slots have to agree, here on 3.
  auto* sig = b.Add<QfmRecSignatures>(kQfmCmdSignatures, QfmSignaturesSize(3));
  sig->count = 3;
  sig->word = 4096;
  sig->signatures[0] = 0xDEADBEEF;
  sig->signatures[1] = 1;
  sig->signatures[2] = 2;
  b.AddEmpty(kQfmCmdDriveList);
  b.AddEmpty(kQfmCmdFlush);
}

// Some commands of Requests return with another payload: kQfmCmdFolders carries a path there and
// nothing here, which is why each batch is encoded with its own table.
void Answers(Batch& b) {
  *b.Add<QfmRecStatus>(kQfmCmdStatus) = QfmRecStatus{2, 80, 39, 11};
  auto* drives = b.Add<QfmAnsDriveList>(kQfmCmdDriveList, QfmDriveListSize(2));
  drives->count = 2;
  drives->entries[0] = QfmDriveEntry{2, 3, 1, "C:"};
  drives->entries[1] = QfmDriveEntry{3, 5, 0, "D: DVD"};
  auto* file = b.Add<QfmAnsFileEntry>(kQfmCmdFiles);
  file->written = kWhen;
  file->attributes = 0x20;
  file->size = QfmPairOf(5000000000ull);
  // strcpy would stop at the inner zero. The 27 bytes are 13 characters, a zero, 12 characters and
  // the literal's own terminator.
  std::memcpy(file->names, "long name.txt\0LONGNA~1.TXT", 27);
  b.AddEmpty(kQfmCmdFolders);
  auto* icons = b.Add<QfmAnsIcons>(kQfmCmdIcons, 2 + 3);
  icons->size = 3;
  icons->bytes[0] = 1;
  icons->bytes[1] = 2;
  icons->bytes[2] = 3;
  auto* info = b.Add<QfmAnsDriveInfo>(kQfmCmdDriveInfo, QfmDriveInfoSize(1));
  info->count = 1;
  info->entries[0].drive = 2;
  info->entries[0].type = 3;
  info->entries[0].totalBytes = QfmPairOf(1000000000000ull);
  info->entries[0].freeBytes = QfmPairOf(7);
  std::strcpy(info->entries[0].fileSystem, "NTFS");
  std::strcpy(info->entries[0].text, "C: System");
  // The argument counts drive entries alone; the two folders are not part of it.
  auto* known = b.Add<QfmAnsDrivesAndFolders>(kQfmCmdDrivesAndFolders, QfmDrivesAndFoldersSize(1));
  std::strcpy(known->folders[0], "C:\\Users\\me");
  std::strcpy(known->folders[1], "C:\\Users\\me\\Desktop");
  known->count = 1;
  known->entries[0] = QfmDriveEntry{2, 3, 0, "C:"};
  auto* report = b.Add<QfmRecReport>(kQfmCmdReport);
  *report = QfmRecReport{11, 47, 0, 0, "copied"};
  auto* entry = b.Add<QfmRecBrowseEntry>(kQfmCmdBrowseAnswer);
  entry->words[0] = 11;
  entry->written = kWhen;
  entry->attributes = 0x10;
  std::strcpy(entry->folder, "C:\\dir");
  std::strcpy(entry->name, "name");
  auto* list = b.Add<QfmRecBrowseList>(kQfmCmdBrowseAnswer, QfmBrowseListSize(1));
  list->words[0] = 12;
  list->drives.count = 1;
  list->drives.entries[0] = QfmDriveEntry{0, 2, 0, "A:"};
  *b.Add<QfmRecReply>(kQfmCmdHeaderAnswer) = QfmRecReply{14, 36, 0, QfmPairOf(9), 1, 1};
  auto* size = b.Add<QfmAnsFolderSize>(kQfmCmdFolderSize);
  size->state = 1;
  size->files = 40;
  size->bytes = QfmPairOf(0x123456789ull);
  auto* question = b.Add<QfmAnsDeleteQuestion>(kQfmCmdDeleteQuestion);
  question->kind = 0x20000;
  question->code = 37;
  question->attributes = 1;
  question->size = QfmPairOf(77);
  std::strcpy(question->path, "C:\\ro.txt");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  Batch requests;
  Requests(requests);
  Batch answers;
  Answers(answers);
  const std::string folder = argv[1];
  // The folder must exist already, since fopen creates none. When the requests fail, the answers
  // are not attempted.
  if (!requests.Write(folder + "/requests.bin", QfmRecordTable::kRequest) ||
      !answers.Write(folder + "/answers.bin", QfmRecordTable::kAnswer)) {
    std::fprintf(stderr, "cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
