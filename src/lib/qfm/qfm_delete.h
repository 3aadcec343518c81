#pragma once
// Deleting files and folder trees for the side a session serves, in two forms that share
// one walk:
//
// - the interactive delete (record 23): the walk runs step by step, one answer per step
//   of the session (progress, a question, an error or the end), and waits for the user
//   side's answer whenever a file or a non-empty folder needs a confirmation;
// - the scheduled delete (record 51): the same walk on a worker thread without questions
//   (a file that would need one stays), reported once at the end with record 52.
//
// The walk never enters a symbolic link: the file-system layer lists a link as a file,
// so a link is deleted itself and its target stays.
//
// Paths travel in the Host's ANSI code page (qfm_paths.h) and are UTF-8 here: requests
// are read from it, and an answer's path that the code page cannot hold goes empty.
//
// What a delete needs of the session that serves it (where answers go, which token a
// path takes, its rights) comes through a QfmDeletePort that the session fills, so that
// the delete does not reach into the session's connection.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_fs.h"
#include "platform/sys/types.h"

struct QfmTransferSession;

// ---- the request word and the delete flags -----------------------------------------------

inline constexpr DWORD kQfmDeleteNewRequest = 0x1;  // a path follows
inline constexpr DWORD kQfmDeleteSubfolders = 0x2;
inline constexpr DWORD kQfmDeleteCancelRequest = 0x4;
// Answers to a question (any of 0xF0). 0x10: the answer's word replaces the flags
// 0xFF000 and the folder or file is checked again with them. 0x20: a folder goes with all
// below it and no further folder questions; a file is skipped. 0x40: a folder's walk goes
// on with its files; a file is deleted. 0x80: a file is deleted (the retry after an error).
inline constexpr DWORD kQfmDeleteAnswerBits = 0xF0;
inline constexpr DWORD kQfmDeleteAnswerFlags = 0x10;
inline constexpr DWORD kQfmDeleteAnswerAll = 0x20;
inline constexpr DWORD kQfmDeleteAnswerYes = 0xC0;
inline constexpr DWORD kQfmDeleteGoOnFailure = 0x20;  // the worker passes failed files by
inline constexpr DWORD kQfmDeleteNoFolderQuestions = 0x1000;
inline constexpr DWORD kQfmDeleteReadOnlyFiles = 0x2000;
inline constexpr DWORD kQfmDeleteHiddenFiles = 0x4000;
inline constexpr DWORD kQfmDeleteSystemFiles = 0x8000;
inline constexpr DWORD kQfmDeleteFilesUnasked = 0x10000;
inline constexpr DWORD kQfmDeleteFlagBits = 0xFF000;  // what an answer with 0x10 replaces

// Answer kinds of record 23.
inline constexpr DWORD kQfmDeleteDone = 0x10000;
inline constexpr DWORD kQfmDeleteDoneKept = 0x10008;  // something stayed: the pane keeps it
inline constexpr DWORD kQfmDeleteQuestion = 0x20000;
inline constexpr DWORD kQfmDeleteRefused = 0x30000;
inline constexpr DWORD kQfmDeleteCancelled = 0x50000;
inline constexpr DWORD kQfmDeleteProgress = 0x80000;

// Codes: those of the action and error table the others share (qfm_folders.h: 15 no
// write right, 80 a system error; qfm_target.h: 36 to 39, the file questions), and these.
inline constexpr DWORD kQfmDeleteCodeMemory = 3;
inline constexpr DWORD kQfmDeleteCodeCancelled = 5;
inline constexpr DWORD kQfmDeleteCodeFolderNotEmpty = 33;

// The peer's capability to take a file's details (record 27).
inline constexpr BYTE kQfmDeletePeerTakesDetails = 0x01;

// Paths the walk builds are kept below this many bytes; the folder stack is this deep.
inline constexpr std::size_t kQfmDeletePathBytes = 560;
inline constexpr int kQfmDeleteLevels = 255;

// ---- what a delete asks of its session -----------------------------------------------------

struct QfmDeletePort {
  // Where answers go; each goes with a flush (record 4 behind it).
  QfmAnswerSink sink;
  void* argument = nullptr;  // handed to every call below
  // The token a path is touched under; null: defaultToken for every path.
  QfmToken (*pathToken)(void* argument, std::string_view path) = nullptr;
  // The inventory-file and file-box test: true opens the path without the write right.
  bool (*pathOpen)(void* argument, std::string_view path) = nullptr;
  // The action notice of a deleted file or folder ("Deleted : path").
  void (*postAction)(void* argument, const char* text) = nullptr;
  // The "%" macros of a scheduled delete's path, expanded into `out`; null: the
  // file-system layer's expansion under the path's token.
  void (*expand)(void* argument, std::string_view path, std::string* out) = nullptr;
  // Wakes the session's worker, so that its record loop reports a finished scheduled
  // delete (QfmDeleteScheduleReport).
  void (*wake)(void* argument) = nullptr;
  QfmToken defaultToken = 0;
  std::uint32_t searchFlags = 0;
  DWORD accessRights = 0;     // the own access-rights word
  BYTE peerCapabilities = 0;  // the peer's capability byte
};

// ---- the job record ------------------------------------------------------------------------

// Walk states: 0 waiting for an answer, 1 start, 2 folder check, 3 folder answer, 4 next
// folder, 5 files of the folder, 6 file answer.
inline constexpr BYTE kQfmDeleteWaiting = 0;
inline constexpr BYTE kQfmDeleteStart = 1;
inline constexpr BYTE kQfmDeleteFolderCheck = 2;
inline constexpr BYTE kQfmDeleteFolderAnswer = 3;
inline constexpr BYTE kQfmDeleteNextFolderState = 4;
inline constexpr BYTE kQfmDeleteFilesState = 5;
inline constexpr BYTE kQfmDeleteFileAnswer = 6;

struct QfmDeleteJob {
  QfmDeleteJob() = default;
  QfmDeleteJob(const QfmDeleteJob&) = delete;
  QfmDeleteJob& operator=(const QfmDeleteJob&) = delete;
  ~QfmDeleteJob();

  std::string base;                // put in front of every path the walk builds
  QfmFoundEntry entry;             // the current file
  bool suppressQuestions = false;  // the worker: a file that needs a question stays
  DWORD flags = 0;
  std::string path;  // the request's path
  BYTE walkState = kQfmDeleteWaiting;
  QfmSearch* fileSearch = nullptr;
  QfmToken fileToken = 0;
  bool somethingStayed = false;  // a folder (or a folder's listing) could not be removed
  QfmSearch* folders[kQfmDeleteLevels] = {};
  QfmToken folderTokens[kQfmDeleteLevels] = {};
  int depth = 0;
  std::string pattern;  // the file pattern
  std::string folder;   // the folder part, ending in a separator when not empty
  std::string work;     // the current file's path
  std::string work2;    // the folder walk's path
  QfmFoundEntry folderEntry;
  // The worker's cancel: its file loop stops between files once it is set.
  const std::atomic<bool>* cancel = nullptr;
};

// Closes the job's searches and clears its paths, flags and state.
void QfmDeleteJobReset(QfmDeleteJob* job);

// ---- the walk shared by both forms ---------------------------------------------------------

// Checks the current file (job->work, job->entry) against the flags and deletes it when no
// question is needed. Question codes 36 to 39; a failure 80 with the system error. With
// suppress-questions a question code becomes 0 (the file stays), and a failure too when
// the flags have kQfmDeleteGoOnFailure.
void QfmDeleteCheckFile(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job,
                        DWORD* code, DWORD* extendedCode);
// Clears the file's attributes and deletes it: 0, or 80 with the system error.
void QfmDeleteFile(QfmTransferSession* session, const QfmDeletePort& port, std::string_view path,
                   DWORD* code, DWORD* extendedCode);
// Deletes the files of the current folder that match the pattern, continuing the open
// listing; stops at the first code (the listing stays open for the next call).
void QfmDeleteFiles(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job,
                    DWORD* code, DWORD* extendedCode);
// Depth first, bottom up: descends into the next subfolder (0), or removes every folder
// that is done on the way up; 1 when the top folder is done too.
int QfmDeleteNextFolder(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job);
// True when the current folder holds anything that matches the pattern but "." and "..".
bool QfmFolderHasEntries(QfmTransferSession* session, const QfmDeletePort& port, QfmDeleteJob* job);

// ---- the interactive delete (record 23) ----------------------------------------------------

struct QfmInteractiveDelete {
  QfmDeletePort port;
  QfmDeleteJob job;
  bool folderQuestion = false;   // the pending question is about a folder
  bool questionPending = false;  // an answer is awaited
  bool filesSkipped = false;
  bool allFolders = false;  // no further folder questions
};

// One step: `payload` is a record 23 the user side sent (request word, then a path for a
// new request; 4 bytes suffice for an answer or a cancel), or null to go on with the walk.
// Sends at most one answer (a refused or ignored record none, or one). Returns true while
// the walk goes on without waiting, so that the session steps it again.
bool QfmDeleteStep(QfmTransferSession* session, QfmInteractiveDelete* del, const BYTE* payload,
                   std::size_t length);

// ---- the scheduled delete (records 51 and 53) ----------------------------------------------

struct QfmScheduledDelete {
  QfmDeletePort port;
  std::atomic<DWORD> running{0};
  std::atomic<bool> workerRunning{false};
  // In place of a window to notify (the script window's message 4809): called by the
  // worker with the result code when it has ended without a cancel.
  void (*notify)(void* argument, DWORD code) = nullptr;
  void* notifyArgument = nullptr;
  std::atomic<bool> finished{false};
  std::atomic<bool> cancel{false};
  DWORD code = 0;
  DWORD extendedCode = 0;
  DWORD flags = 0;
  std::string path;
  QfmTransferSession* session = nullptr;
  // Test seam: called at the end of every turn of the worker with its walk state.
  void (*turnHook)(void* argument, BYTE state) = nullptr;
  void* turnArgument = nullptr;

  // The worker's end, for a waiter that must not sleep through it.
  std::mutex endLock;
  std::condition_variable ended;
};

// Starts the worker on the schedule's flags and path: 0, or the reason it did not start
// (170 when a worker of this schedule still runs, 8 when the thread could not start).
DWORD QfmDeleteSchedule(QfmScheduledDelete* schedule);
// The worker thread's body (argument: the schedule).
void QfmDeleteWorker(void* schedule);

// Record 51 {job id, flags, path}: copies the request, expands its path and starts the
// worker; when it cannot start, answers record 52 {id, 80, reason}.
void QfmDeleteScheduleRequest(QfmTransferSession* session, QfmScheduledDelete* schedule,
                              const BYTE* payload, std::size_t length);
// Record 53: cancels a running worker, waits for its end and answers record 52 {id, 5, 0}.
void QfmDeleteScheduleCancel(QfmTransferSession* session, QfmScheduledDelete* schedule);
// The session's record loop: when the worker has finished, sends record 52 {id, code,
// extended code} and clears running and finished. True when it sent.
bool QfmDeleteScheduleReport(QfmTransferSession* session, QfmScheduledDelete* schedule);
// Sets cancel and waits until no worker runs (record 53, and the session's end).
void QfmDeleteScheduleStop(QfmScheduledDelete* schedule);
