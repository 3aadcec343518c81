#pragma once
// The program seam of the file-transfer role: a peer's program starts are journalled and
// never run. A few program names play scripted parts (the name's last part, without case):
//
//   wait.exe N    runs N seconds, then ends with 0 (a wait ends sooner by its stop event
//                 or its time-out)
//   exit.exe N    ends at once with exit code N
//   missing.exe   cannot be started: 2 (no such program)
//   anything else ends at once with 0
//
// The knob qfm.app.program bends them all: "fails" refuses every start (5), "never_ends"
// keeps every program running until the wait's stop event or time-out.

#include <cstdint>
#include <map>
#include <mutex>

#include "lib/qfm/qfm_process.h"

namespace pgr_testhost::files {

class FilesJournal;
class FilesKnobBox;

class FilesLauncher final : public QfmProgramLauncher {
 public:
  FilesLauncher(FilesJournal* journal, FilesKnobBox* knobs) : journal_(journal), knobs_(knobs) {}

  DWORD Start(const std::vector<std::string>& arguments, const std::string& folder,
              QfmProgram* program) override;
  QfmWaitEnd Wait(QfmProgram* program, const QfmStopEvent* stop, DWORD milliseconds,
                  DWORD* exitCode) override;
  void Release(QfmProgram* program) override;

 private:
  struct Part {
    std::int64_t runMs = 0;  // -1: never ends
    DWORD exitCode = 0;
  };
  FilesJournal* journal_;
  FilesKnobBox* knobs_;
  std::mutex lock_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Part> running_;
};

}  // namespace pgr_testhost::files
