#pragma once
// The test Host's file-transfer role: the serving half of the transfer engine in the test
// Host's own process, with what stands in for a Windows Host around it. Start makes, in
// the Host's root:
//
//   journal.jsonl    the journal (files_journal.h)
//   volumes/, meta/  the simulated Windows volume, the process's file-system backend
//   control.sock     the control socket (files_control.h)
//
// and sets the program seam (files_launcher.h) and the application routine
// (files_app.h); StartEngine then starts the transfer engine (files_engine.h). The knobs come from a knob file, if given, over their defaults.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files_app.h"
#include "files_control.h"
#include "files_faults.h"
#include "files_journal.h"
#include "files_knobs.h"
#include "files_launcher.h"
#include "files_volume.h"

namespace pgr_testhost::files {

class FilesRole {
 public:
  FilesRole() = default;
  ~FilesRole();
  FilesRole(const FilesRole&) = delete;
  FilesRole& operator=(const FilesRole&) = delete;

  // False with `error`; `badKnobs` says the fault was the knob file's.
  bool Start(const std::string& root, const std::string& knobFile, std::string* error, bool* badKnobs);
  // Starts the transfer engine's serving half with the role's application routine, on the
  // process's transport (which must be open); it ends with the role.
  bool StartEngine(std::string* error);
  // Waits for the control socket's end request or `ms` milliseconds; true for the former.
  bool WaitForEnd(std::uint32_t ms);

  // The answer line to one control request.
  std::string Control(const std::string& request);

  FilesApp& app() { return *app_; }
  FilesJournal& journal() { return journal_; }
  FilesKnobBox& knobs() { return knobs_; }
  FilesVolume& volume() { return *volume_; }
  const std::string& controlPath() const { return controlPath_; }
  // The knobs the file named that do not act yet.
  const std::vector<std::string>& notActing() const { return notActing_; }

 private:
  FilesJournal journal_;
  FilesKnobBox knobs_;
  std::unique_ptr<FilesVolume> volume_;
  std::unique_ptr<FilesLauncher> launcher_;
  std::unique_ptr<FilesApp> app_;
  std::unique_ptr<FilesFaults> faults_;
  FilesControl control_;
  std::string controlPath_;
  std::vector<std::string> notActing_;
  std::mutex endLock_;
  std::condition_variable endSignal_;
  bool ended_ = false;
  bool started_ = false;
  bool engine_ = false;
};

// Which of `named` knobs do not act; `started` says the volume is made already (fs.fat is
// fixed then).
std::vector<std::string> FilesNotActing(const std::vector<std::string>& named, bool started);

}  // namespace pgr_testhost::files
