#pragma once
// Starting programs, and opening documents and folders with the desktop's own programs.
//
// A program is started from an argument vector with posix_spawn, never through a shell:
// a command line put together from texts turns a file name holding a blank, a quote, a
// semicolon or "$(...)" into a different command. Each argument reaches the program as
// it was given, whatever characters it holds.
//
// Process handles are kernel handles of the layer: waitable with WaitForSingleObject
// (signalled once the process has ended), with the exit code, and closable at any time
// (closing the handle does not stop the process). The started program inherits the
// standard input, output and error and nothing else: every other descriptor is closed in
// it, as a process started without handle inheritance gets none of its parent's handles.
// Its signal mask is empty and its signal dispositions are the defaults.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/types.h"

// STILL_ACTIVE (259) while the process runs. A process that ended normally gives its
// exit status; one ended by a signal gives 128 plus the signal's number, as shells
// report it, except that a process ended by TerminateProcess gives the code passed there.
PGR_SYS_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends the process at once (SIGKILL). Succeeds also when the process has ended already.
PGR_SYS_API BOOL TerminateProcess(HANDLE process, UINT exitCode);
// The system's process id; 0 with ERROR_INVALID_HANDLE for a handle that is no process.
PGR_SYS_API DWORD GetProcessId(HANDLE process);

namespace pgr::sys {

struct ProcessOptions {
  // The folder the program starts in; empty: the caller's current folder.
  std::filesystem::path folder;
  // A program name without a slash is looked for along PATH; with a slash, or with this
  // off, it is taken as a path.
  bool searchPath = true;
};

// Starts arguments[0] with the whole vector as its arguments (arguments[0] is also the
// program's own name). Returns the process handle, or null with the last error:
//   ERROR_INVALID_PARAMETER (87)        no arguments, an empty program name, or an
//                                       argument holding U+0000
//   ERROR_NO_UNICODE_TRANSLATION (1113) an argument that is not valid UTF-16
//   ERROR_FILE_NOT_FOUND (2)            no such program
//   ERROR_PATH_NOT_FOUND (3)            the start folder or a folder of the path is missing
//   ERROR_ACCESS_DENIED (5)             the program may not be run
PGR_SYS_API HANDLE StartProcess(const std::vector<std::u16string>& arguments,
                                const ProcessOptions& options = {});

// Opens a document, a folder or an address with the program the desktop has chosen for
// it ("xdg-open"), as the Windows shell's open action does; returns the handle of the
// opener's process, or null with the last error (ERROR_INVALID_PARAMETER for an empty
// target). A target that begins with '-' is given as "./-..." so that it cannot be read
// as one of the opener's options.
PGR_SYS_API HANDLE OpenWithDesktop(const std::u16string& target);

}  // namespace pgr::sys
