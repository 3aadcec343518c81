#pragma once
// Programs the transfer engine starts for a peer (the run-program requests) and the wait
// for their end beside a job's stop event.
//
// A program starts from an argument vector, never through a shell: a peer's text put into
// a command line would turn a blank, a quote, a ';' or "$(...)" into another command. Its
// end is waited on through a process descriptor, so that the wait names this child alone
// however long it runs.
//
// The launcher is a seam: the test Host sets one that journals the starts instead of
// running them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

// A peer's parameter text taken apart as a Windows program reads its command line:
// blanks and tabs separate arguments outside double quotes; 2n backslashes before a quote
// are n backslashes and the quote opens or closes a quoted part, 2n+1 are n and a quote
// of the argument; "" inside a quoted part is one quote; other backslashes are themselves.
// The arguments then reach the program through its vector, so nothing in the text can
// become a command of its own.
std::vector<std::string> QfmSplitParameters(std::string_view text);
// The arguments as one text that QfmSplitParameters takes apart into the same arguments
// (what the Guest sends when it asks a Host to start a program).
std::string QfmJoinParameters(const std::vector<std::string>& arguments);

// A manual-reset event a wait can be ended with (an eventfd).
class QfmStopEvent {
 public:
  QfmStopEvent();
  ~QfmStopEvent();
  QfmStopEvent(const QfmStopEvent&) = delete;
  QfmStopEvent& operator=(const QfmStopEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A started program; a launcher of tests may keep its own number in `id`.
struct QfmProgram {
  int pid = -1;
  int pidfd = -1;
  std::uint64_t id = 0;
};

enum class QfmWaitEnd { kEnded, kTimedOut, kStopped, kFailed };

class QfmProgramLauncher {
 public:
  virtual ~QfmProgramLauncher() = default;
  // Starts arguments[0] (looked for along PATH when it holds no '/') with the whole
  // vector as its arguments, in `folder` when one is given. Returns 0 or:
  //   ERROR_INVALID_PARAMETER (87)  no arguments, an empty program name, a NUL in one
  //   ERROR_FILE_NOT_FOUND (2)      no such program
  //   ERROR_PATH_NOT_FOUND (3)      no such start folder
  //   ERROR_ACCESS_DENIED (5)       the program may not be run
  virtual DWORD Start(const std::vector<std::string>& arguments, const std::string& folder,
                      QfmProgram* program) = 0;
  // Waits for the end (its exit code in *exitCode: the status, or 128 plus the signal),
  // the stop event (may be null) or the time-out in milliseconds (INFINITE: none). A
  // program that has not ended stays started: wait again or release it.
  virtual QfmWaitEnd Wait(QfmProgram* program, const QfmStopEvent* stop, DWORD milliseconds,
                          DWORD* exitCode) = 0;
  // Lets the program go: it runs on and is reaped when it ends.
  virtual void Release(QfmProgram* program) = 0;
};

// posix_spawn and pidfd_open.
QfmProgramLauncher& QfmSystemLauncher();
// The process's launcher: the system's unless one was set (null: back to the system's).
QfmProgramLauncher& QfmLauncher();
void QfmUseLauncher(QfmProgramLauncher* launcher);
