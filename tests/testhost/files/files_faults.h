#pragma once
// The file-transfer role's faults of the line and of the service, played through the
// engine's line filter and open filter (lib/qfm/qfm_comm.h, lib/qfm/qfm_service.h) as the
// knobs in force say:
//
//   qfm.open    silent: opens are left unanswered; third_listen: each open is refused as
//               the third outstanding open of its machine is. The caller's open call
//               times out.
//   qfm.stream  what the Host sends: delay_ms before each batch; bytes_per_second paces the
//               batches; drop leaves out every data record (66, 70); corrupt flips a bit
//               of each data record's last byte; lying_length makes the first record of a
//               batch other than 1 and 4 announce more than a record holds. hangup_after:
//               once the Host's connections carried that many bytes (both ways) since the
//               knob was set, the Host hangs up the connection; once per setting.
//
// Every fault played is journalled ("fault" lines).

#include <cstddef>
#include <cstdint>
#include <mutex>

enum class QfmLineAct : std::uint8_t;
enum class QfmOpenVerdict : std::uint8_t;

namespace pgr_testhost::files {

class FilesJournal;
class FilesKnobBox;
struct FilesKnobs;

class FilesFaults {
 public:
  FilesFaults(FilesKnobBox* knobs, FilesJournal* journal);
  ~FilesFaults();  // removes the filters
  FilesFaults(const FilesFaults&) = delete;
  FilesFaults& operator=(const FilesFaults&) = delete;

  // Installs both filters (one role serves in a process).
  void Install();
  // The knobs changed: a new hang-up setting starts counting afresh.
  void Apply(const FilesKnobs& knobs);

 private:
  static FilesFaults* Current();
  QfmLineAct OnLine(bool sent, unsigned char* bytes, std::size_t* length);
  QfmOpenVerdict OnOpen();

  FilesKnobBox* knobs_;
  FilesJournal* journal_;
  std::mutex lock_;
  std::uint64_t hangupAfter_ = 0;
  std::uint64_t carried_ = 0;
  bool hungUp_ = false;

  friend struct FilesFaultsAccess;
};

}  // namespace pgr_testhost::files
