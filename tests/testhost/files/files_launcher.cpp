/*
 * Keeps program starts as table entries rather than processes: Start turns the name, its argument
 * and the knobs in force into a run time and an exit code, stored under a new id handed back in
 * the QfmProgram. Wait looks that id up, works out whether the scripted end or the caller's limit
 * comes first and sleeps in poll, where the stop event can cut in. The entry goes when Wait
 * reports the end or Release is called. lock_ guards the table and the id counter, and is not held
 * while sleeping or journalling.
 */
#include "files_launcher.h"

#include <poll.h>

#include <algorithm>
#include <cctype>

#include "files_journal.h"
#include "files_knobs.h"
#include "host_script.h"

namespace pgr_testhost::files {
namespace {

// Cuts at the last slash of either kind, so "C:\Tools\WAIT.EXE" gives "wait.exe"; a path ending in
// a slash gives an empty name, which Start refuses with 87.
std::string ProgramName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string ArgumentsJson(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) out += (i ? "," : "") + FilesJsonText(arguments[i]);
  return out + "]";
}

}  // namespace

DWORD FilesLauncher::Start(const std::vector<std::string>& arguments, const std::string& folder,
                           QfmProgram* program) {
  const FilesKnobs knobs = knobs_->Get();
  DWORD rc = 0;
  Part part;
  const std::string name = arguments.empty() ? std::string() : ProgramName(arguments[0]);
  unsigned long long n = 0;
  // A missing or unreadable number counts as 0 below, so "wait.exe" alone ends at once.
  const bool number = arguments.size() > 1 && ParseNumber(arguments[1], 0xFFFFFFFFull, &n);
  if (arguments.empty() || name.empty()) {
    rc = 87;
  } else if (knobs.app.program == "fails") {
    rc = 5;
  } else if (name == "missing.exe") {
    // The order of the tests decides: under "fails" even missing.exe gives 5, but under
    // "never_ends" it still gives 2.
    rc = 2;
  } else if (knobs.app.program == "never_ends") {
    part.runMs = -1;
  } else if (name == "wait.exe") {
    // Widened before multiplying: the largest argument, 4294967295 seconds, would overflow 32 bits
    // as milliseconds.
    part.runMs = static_cast<std::int64_t>(number ? n : 0) * 1000;
  } else if (name == "exit.exe") {
    part.exitCode = static_cast<DWORD>(number ? n : 0);
  }
  // Stays 0 in the journal for a refused start; real ids begin at 1.
  std::uint64_t id = 0;
  if (rc == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    id = nextId_++;
    running_[id] = part;
  }
  journal_->Write("program", "\"event\":\"start\",\"id\":" + std::to_string(id) + ",\"args\":" +
                                 ArgumentsJson(arguments) + ",\"folder\":" + FilesJsonText(folder) +
                                 ",\"result\":" + std::to_string(rc));
  if (rc != 0) return rc;
  program->pid = -1;
  program->pidfd = -1;
  program->id = id;
  return 0;
}

QfmWaitEnd FilesLauncher::Wait(QfmProgram* program, const QfmStopEvent* stop, DWORD milliseconds,
                               DWORD* exitCode) {
  Part part;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = running_.find(program->id);
    if (it == running_.end()) return QfmWaitEnd::kFailed;
    part = it->second;
  }
  // The program's own end or the caller's limit, whichever comes first.
  const bool limited = milliseconds != INFINITE;
  // With a run time of 5000 ms and a limit of 3000 this is false, so the wait is 3000 ms and times
  // out; a tie counts as ended.
  const bool endsFirst = part.runMs >= 0 && (!limited || part.runMs <= static_cast<std::int64_t>(milliseconds));
  const std::int64_t waitMs = endsFirst ? part.runMs : limited ? static_cast<std::int64_t>(milliseconds) : -1;
  QfmWaitEnd end = endsFirst ? QfmWaitEnd::kEnded : QfmWaitEnd::kTimedOut;
  // A stop event that is already set wins even over a program that ends at once.
  if (stop != nullptr && stop->IsSet()) {
    end = QfmWaitEnd::kStopped;
  } else if (waitMs != 0) {
    // poll ignores a negative descriptor, so without a stop event this is a plain sleep.
    pollfd p{stop ? stop->Fd() : -1, POLLIN, 0};
    const int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(waitMs, 0x7FFFFFFF));
    if (poll(&p, 1, timeout) > 0) end = QfmWaitEnd::kStopped;
  }
  // Only this end fills exitCode and drops the entry; after a time-out or a stop the program can
  // be waited for again.
  if (end == QfmWaitEnd::kEnded) {
    *exitCode = part.exitCode;
    std::lock_guard<std::mutex> hold(lock_);
    running_.erase(program->id);
  }
  // Indexed by the numeric value of QfmWaitEnd, so the order must follow that enum.
  static const char* const names[] = {"ended", "timed_out", "stopped", "failed"};
  journal_->Write("program", "\"event\":\"wait\",\"id\":" + std::to_string(program->id) + ",\"ms\":" +
                                 std::to_string(limited ? static_cast<long long>(milliseconds) : -1LL) +
                                 ",\"end\":\"" + names[static_cast<int>(end)] + "\"" +
                                 (end == QfmWaitEnd::kEnded ? ",\"exit\":" + std::to_string(part.exitCode) : ""));
  return end;
}

void FilesLauncher::Release(QfmProgram* program) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Erasing an id that Wait has already dropped does nothing.
    running_.erase(program->id);
  }
  journal_->Write("program", "\"event\":\"release\",\"id\":" + std::to_string(program->id));
}

}  // namespace pgr_testhost::files
