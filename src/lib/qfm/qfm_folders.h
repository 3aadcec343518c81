#pragma once
// The serving side's folder operations: the drive lists and the known folders a peer's
// pane starts from, new folder, rename and the folder-size walk, the names of a listing
// entry, and the wait for a program started for a peer.
//
// Everything a session keeps between requests lives in QfmBrowseState, one per serving
// session; the functions take it beside the session. Answers leave through a
// QfmAnswerSink, so that they can go to a comm object's batch or to a test.
//
// Names travel in the Host's ANSI code page. A name the code page cannot hold is never
// sent with a replacement character ("?" is a wildcard on a Host): an entry of such a
// name is skipped, and the skip is traced and counted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_process.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "platform/sys/types.h"

struct QfmPathRules;
struct QfmTransferSession;

// Where answers go: a record in its in-memory form, and whether the batch is to go out
// now (record 4 behind it).
struct QfmAnswerSink {
  void (*send)(void* argument, WORD command, const void* data, WORD length, bool flush) = nullptr;
  void* argument = nullptr;

  void Send(WORD command, const void* data, WORD length, bool flush) const {
    if (send) send(argument, command, data, length, flush);
  }
  void Send(const QfmWireRecord& record, bool flush) const {
    Send(record.command, record.payload, record.length, flush);
  }
};

// What the serving session supplies from outside this module: the token chooser of the
// path rules, the application's file-box decisions, the action log and the browse event,
// and the walk over the other sessions of the process. Each may be null.
struct QfmBrowseHooks {
  // The impersonation token for a path under the session's rules and the given tests
  // (null: the rules' first token).
  QfmToken (*pathToken)(const QfmPathRules& rules, std::string_view path, DWORD tests) = nullptr;
  // The path lies in the file box.
  bool (*fileBoxRule)(std::string_view path) = nullptr;
  // The application lets this path through the file box.
  bool (*fileBoxAllows)(QfmTransferSession* session, std::string_view path) = nullptr;
  // A line of the action log.
  void (*action)(QfmTransferSession* session, const char* text) = nullptr;
  // The browse event of a listing, toward the application.
  void (*browseEvent)(QfmTransferSession* session, const char* path) = nullptr;
  // Gives a negative per-logon value to the other sessions of the same logon (same token
  // and session number); the session list is theirs to walk under its lock.
  void (*shareLogonValue)(QfmTransferSession* session, std::int32_t value) = nullptr;
};
// Process-wide; the caller keeps the hooks alive (null: none).
void QfmSetBrowseHooks(const QfmBrowseHooks* hooks);
const QfmBrowseHooks& QfmBrowseHooksInUse();

// Rights bits of the own rights word.
inline constexpr DWORD kQfmRightWrite = 0x100;
inline constexpr DWORD kQfmRightRead = 0x200;
// The peer's capability bit: it takes answer 28 (known folders with the drives).
inline constexpr BYTE kQfmPeerKnownFolders = 0x02;

// Codes of the answers (indexes of the action and error table).
inline constexpr DWORD kQfmCodeNoReadRight = 14;
inline constexpr DWORD kQfmCodeNoWriteRight = 15;
inline constexpr DWORD kQfmCodeSystemError = 80;

// The folder-size walk of record 25.
inline constexpr std::size_t kQfmWalkDepthMax = 255;
struct QfmFolderSizeWalk {
  std::string request;               // the path the walk was asked for
  std::string folder;                // the base folder of the request, with its separator
  std::string name;                  // the request's last part
  std::string path;                  // the folder being listed, with its separator
  std::vector<QfmSearch*> searches;  // one open enumeration per level entered
  std::vector<QfmToken> tokens;
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  BYTE flag = 0;
  bool running = false;
  bool pendingOpen = false;  // the current level's enumeration is still to be opened
};

// What one serving session keeps between browse requests.
struct QfmBrowseState {
  QfmBrowseState() = default;
  QfmBrowseState(const QfmBrowseState&) = delete;
  QfmBrowseState& operator=(const QfmBrowseState&) = delete;
  ~QfmBrowseState();

  // Set by the session when it starts: the own rights word (kQfmRight*), the own extended
  // rights, the peer's capability byte and the search flags of enumerations.
  DWORD rights = 0;
  DWORD extendedRights = 0;
  BYTE peerCapabilities = 0;
  std::uint32_t searchFlags = 0;

  // The folder of the last folder listing (drive form, UTF-8).
  std::string browseFolder;

  // The open listing (records 18 and 19): its command and path, its enumeration and token,
  // the entry it holds and the result of its first enumeration.
  WORD listingCommand = 0;
  std::string listingPath;
  QfmSearch* listing = nullptr;
  QfmToken listingToken = 0;
  QfmFoundEntry found;
  DWORD listingFirstResult = 0;

  // The scripts' browse enumeration (record 45).
  QfmSearch* scriptSearch = nullptr;
  QfmToken scriptToken = 0;
  std::string scriptFolder;  // the folder part of its pattern

  QfmFolderSizeWalk sizeWalk;

  // Shared between the sessions of one logon; negative once known.
  std::int32_t logonValue = 0;

  // Entries left out because their names have no place in the Host's code page.
  std::uint32_t namesSkipped = 0;
};

// Ends the open listing, the scripts' enumeration and the folder-size walk.
void QfmBrowseStateClose(QfmBrowseState* state);

// A request's text field (ANSI, terminated within `size` or not) as UTF-8.
std::string QfmRequestText(const char* field, std::size_t size);
// A name of this system into a fixed field a Host reads: in its code page and whole, or
// the field stays empty and false is returned (the skip is traced).
bool QfmPutHostText(char* field, std::size_t size, std::string_view utf8);

// The token of a path under the session's rules (the hooks' chooser).
QfmToken QfmBrowsePathToken(const QfmPathRules& rules, std::string_view path, DWORD tests);

// ---- drives and known folders ----------------------------------------------------------

// The drive entries of answers 17 and 28 (at most `capacity`); also updates the rules'
// drive mask (bit n: drive A+n is the second token's; bit 31: known). Returns the count.
std::size_t QfmBuildDriveList(QfmDriveEntry* entries, std::size_t capacity, QfmPathRules* rules);
// The entries of answer 26; returns the count.
std::size_t QfmBuildDriveInfo(QfmDriveInfoEntry* entries, std::size_t capacity,
                              QfmPathRules* rules);
// A drive's display text of at most size-1 characters: "x:  " and then the connection
// name of a network drive or a volume label. A name too long for the text keeps its start
// and its end with " ... " between them.
std::string QfmDriveText(char letter, std::string_view name, std::size_t size);

// The known-folder block (home, desktop, documents, downloads, pictures, five empty).
void QfmBuildKnownFolders(char (*folders)[kQfmFolderSize], QfmToken token);
// A known folder's path that exists (without a trailing separator), or empty: also for a
// drive's root.
std::string QfmKnownFolderPath(std::uint32_t folder, QfmToken token);

// ---- requests 22, 24, 25 -------------------------------------------------------------

void QfmServeNewFolder(QfmTransferSession* session, QfmBrowseState* state,
                       const QfmReqNewFolder& request, const QfmAnswerSink& sink);
// Never replaces an existing name.
void QfmServeRename(QfmTransferSession* session, QfmBrowseState* state, const QfmReqRename& request,
                    const QfmAnswerSink& sink);
// One step of the walk per request (flag 0: the whole walk), then its answer.
void QfmServeFolderSize(QfmTransferSession* session, QfmBrowseState* state,
                        const QfmReqFolderSize& request, const QfmAnswerSink& sink);

// ---- listing entries ------------------------------------------------------------------

// The names of a listing answer into `names` (room for `size` bytes) from an entry whose
// names are in the Host's code page (QfmFoundEntryToHost): the long name with its zero,
// then the short name with its zero when it differs from the long name. Returns the length
// of the names without the last zero, or 0 when the long name does not fit.
std::size_t QfmEntryNames(const QfmFoundEntry& found, char* names, std::size_t size);

// True when the path names neither ".EXE" nor ".COM" (without case) and exists.
bool QfmIsDocument(std::string_view path, QfmToken token);

// ---- the wait for a started program ---------------------------------------------------

// Results a waiting program reports.
inline constexpr DWORD kQfmProgramEnded = 0;
inline constexpr DWORD kQfmProgramTimedOut = 16;
inline constexpr DWORD kQfmProgramWaitFailed = 255;
inline constexpr UINT kQfmProgramWaitMessage = 4809;

struct QfmProgramWaitRecord {
  QfmProgram program;                  // started by the process's launcher
  const QfmStopEvent* stop = nullptr;  // the job's stop event, or null
  DWORD milliseconds = 0;              // INFINITE: no time-out
  // With a notification window: called with 16 when the wait timed out, 255 when it
  // failed, else 0 (the caller posts message 4809 with it).
  void (*notify)(void* argument, DWORD result) = nullptr;
  // Without one: the job's end, when the program ended, timed out or could not be waited
  // for (not on a stop): the caller stores the result, marks the job finished and wakes
  // its exec object.
  void (*finish)(void* argument, DWORD result) = nullptr;
  void* argument = nullptr;
};
// The thread routine: waits and reports as above; a program that has not ended is let go.
void QfmProgramWait(std::unique_ptr<QfmProgramWaitRecord> record);
// Starts the routine on a thread of its own; false when the thread cannot be had.
bool QfmProgramWaitStart(std::unique_ptr<QfmProgramWaitRecord> record);
