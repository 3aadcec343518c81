#pragma once
// The executor of file-transfer commands for one transfer session: the dispatcher of the
// records that reach it (copy set-up with the rights check, cancel, run program, power and
// user commands), the folder walk of a copy's sending side, and the per-file send and
// receive state machines (qfm_transfer.cpp).
//
// One executor runs on each end of a transfer; the Guest's has `guestSide` set. Its copy
// and per-file state live in a QfmCopyState beside the session. Everything it says goes
// out through its ports: records for the peer (the comm object's send buffer) and answers
// and reports for the user side (the job's call-back, or the comm object when there is
// none). Two executors whose ports feed each other form a whole transfer, which is how the
// tests run them, in memory and stepped by the test.
//
// A session is stepped by one thread at a time. Only a program-wait thread sends from
// another thread: ports must take that (the comm object's buffer has its lock).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/qfm/qfm_delta.h"
#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_target.h"

struct QfmTransferSession;
struct QfmProgram;
class QfmStopEvent;

// Copy request flags (record 39) the walk reads.
inline constexpr std::uint32_t kQfmCopyHostSends = 0x2;
inline constexpr std::uint32_t kQfmCopyOneWay = 0x4;
inline constexpr std::uint32_t kQfmCopyPrepare = 0x40;
inline constexpr std::uint32_t kQfmCopyDelta = 0x80;
inline constexpr std::uint32_t kQfmCopyHiddenToo = 0x100;
inline constexpr std::uint32_t kQfmCopySubfolders = 0x200;
inline constexpr std::uint32_t kQfmCopyMove = 0x400;
inline constexpr std::uint32_t kQfmCopyClonePass = 0x800;
inline constexpr std::uint32_t kQfmCopyNeverAsk = 0x10000;
inline constexpr std::uint32_t kQfmCopySkipUnreadable = 0x20000;
inline constexpr std::uint32_t kQfmFlagPacing = 0x10000000;  // bit 28
inline constexpr std::uint32_t kQfmDecisionAll = 0x1;
inline constexpr std::uint32_t kQfmDecisionRetry = 0x8;
inline constexpr std::uint32_t kQfmDecisionSkip = 0x10;
inline constexpr std::uint32_t kQfmDecisionNothing = 0x20;
// The bits a decision may set: the conflict rules and bits 24 to 27.
inline constexpr std::uint32_t kQfmDecisionBits = 0x0FFFF000;

// Rights words (read and write: qfm_folders.h).
inline constexpr std::uint32_t kQfmRightEmptyFolders = 0x1;
inline constexpr std::uint32_t kQfmExRightRunPrograms = 0x800;
inline constexpr std::uint8_t kQfmCapabilityExtendedAnswer = 0x1;

// End codes (14, 15 and 80: qfm_folders.h).
inline constexpr std::uint32_t kQfmCodeCancelled = 5;
inline constexpr std::uint32_t kQfmCodeProgramTimeout = 16;
inline constexpr std::uint32_t kQfmCodeNotSupported = 17;
inline constexpr std::uint32_t kQfmCodeOpenRead = 42;
inline constexpr std::uint32_t kQfmCodeSkippedDate = 44;
inline constexpr std::uint32_t kQfmCodeSkippedAttribute = 45;
inline constexpr std::uint32_t kQfmCodeChecksum = 160;

// Executor states.
enum QfmExecState : std::uint8_t {
  kQfmStateIdle = 0,
  kQfmStatePrepare = 1,
  kQfmStateWalk = 2,
  kQfmStateEnumerate = 3,
  kQfmStateSend = 4,
  kQfmStateReceive = 5,
};

// Read sub-states of a file being sent.
enum QfmReadState : std::uint8_t {
  kQfmReadOpen = 0,
  kQfmReadWaitAnswer = 1,
  kQfmReadData = 2,
  kQfmReadWaitEnd = 3,
  kQfmReadWaitUser = 4,
  kQfmReadWaitSignatures = 5,
  kQfmReadScan = 6,
  kQfmReadOutput = 7,
  kQfmReadDeltaEnd = 8,
  kQfmReadTail = 9,
  kQfmReadWaitDeltaEnd = 10,
  kQfmReadFreeDelta = 11,
  kQfmReadEmptyFolder = 12,
  kQfmReadWaitPacing = 13,
};

// Application actions posted for power and user commands.
inline constexpr std::uint32_t kQfmActionLogOff = 8;
inline constexpr std::uint32_t kQfmActionRestart = 9;
inline constexpr std::uint32_t kQfmActionPowerOff = 10;
inline constexpr std::uint32_t kQfmActionLock = 11;
inline constexpr std::uint32_t kQfmActionUserCommand = 15;
inline constexpr std::uint32_t kQfmApplicationNotSupported = 0xFFFE;

// Where an executor's output goes, and what it asks of its surroundings.
struct QfmExecPorts {
  void* argument = nullptr;
  // A record for the peer: into the comm object's send buffer. Record 4 flushes.
  void (*toPeer)(void* argument, std::uint16_t command, const void* data,
                 std::uint16_t length) = nullptr;
  // An answer or report for the user side (QfmExecSend); null: to the peer.
  void (*toUser)(void* argument, std::uint16_t command, const void* data,
                 std::uint16_t length) = nullptr;
  // Bytes waiting in the send buffer: data goes out only into an almost empty buffer.
  std::size_t (*backlog)(void* argument) = nullptr;
  // Milliseconds of a monotonic clock (retry waits, progress pacing).
  std::uint64_t (*now)(void* argument) = nullptr;
  // Posts an action to the application and returns its result (power, user commands).
  std::uint32_t (*postAction)(void* argument, std::uint32_t kind, const char* text) = nullptr;
  // The log lines the executor writes (besides the trace).
  void (*log)(void* argument, const char* line) = nullptr;
  // The transport's round-trip figure of the session's line, for the cancel answer.
  std::uint32_t (*roundTrip)(void* argument) = nullptr;
  // Asks for another step soon: the sender has work left that put nothing out (a long
  // run of matched blocks), so no answer will come to wake it.
  void (*wake)(void* argument) = nullptr;
  // The session's special paths (the inventory output and custom-items files, the root
  // configuration's messages folder, the file box): true lets the copy through without
  // the rights check.
  bool (*rightsException)(void* argument, const QfmRecCopy& request) = nullptr;
  // Before a file's plain data: whether it is worth compressing (not "ZIP", "JPG", ...);
  // a session whose compression is automatic switches its stream's accordingly.
  void (*compressible)(void* argument, bool worth) = nullptr;
};

// What the session knows of both ends' rights (from the session start).
struct QfmExecRights {
  std::uint32_t peerAccess = 0;
  std::uint32_t peerExtended = 0;
  std::uint8_t peerCapabilities = 0;
  std::uint32_t ownAccess = 0;
  std::uint32_t ownExtended = 0;
  std::uint32_t searchFlags = 0;
  QfmToken token = 0;
};

class QfmWriteBehind;
class QfmReadAhead;
struct QfmDeltaSend;
struct QfmDeltaReceive;
struct QfmRunWait;
struct QfmBrowseState;
struct QfmScheduledDelete;

// The copy and per-file state of one session's executor.
struct QfmCopyState {
  QfmCopyState();
  ~QfmCopyState();
  QfmCopyState(const QfmCopyState&) = delete;
  QfmCopyState& operator=(const QfmCopyState&) = delete;

  QfmExecPorts ports;
  QfmExecRights rights;
  bool guestSide = false;
  std::uint16_t timeStampBias = kQfmDefaultTimeStampBias;

  std::uint32_t transaction = 0;  // set by record 35, first in every answer
  QfmRecCopy request;
  std::uint8_t state = kQfmStateIdle;
  bool stop = false;

  // The walk.
  std::string sourceFolder;  // ends in "\" or ":" (or is empty)
  std::string pattern;
  std::string destinationFolder;
  std::string destinationName;
  static constexpr int kMaxDepth = 255;
  QfmSearch* folders[kMaxDepth] = {};
  bool removeAtLevel[kMaxDepth] = {};  // a clone pass deleted something below this level
  int depth = -1;
  std::string subfolder;  // relative to the source folder; ends in "\" when not empty
  QfmSearch* fileSearch = nullptr;
  bool fileSearchOpened = false;
  QfmFoundEntry found;
  std::uint32_t filesTaken = 0;

  // The Guest's own request when the Host sends: headers may only write beneath its
  // destination folder.
  bool guestReceives = false;
  std::string guestDestination;  // as the request named it
  std::string guestBase;         // expanded

  // The file being sent.
  std::uint32_t fileFlags = 0;
  std::uint8_t readState = kQfmReadOpen;
  std::string filePath;
  QfmFileHandle file = kQfmInvalidFile;
  std::unique_ptr<QfmReadAhead> readAhead;  // the plain data's reads
  bool fileReserved = false;
  std::uint64_t fileSize = 0;
  std::uint64_t toCome = 0;
  QfmHistogram histogram;
  std::uint32_t readError = 0;
  std::uint64_t retryAt = 0;
  bool pacing = false;
  QfmRecFileHeader sentHeader;
  std::unique_ptr<QfmDeltaSend> deltaSend;
  bool folderAnnounced = false;  // record 82 is out, 83 moves on

  // The file being received.
  QfmRecFileHeader header;
  std::uint32_t headerFlags = 0;
  std::string targetPath;  // the file's full name
  bool targetReserved = false;
  QfmTargetPlan plan = QfmTargetPlan::kAnswerOnly;
  bool clearAttributesAtRename = false;
  QfmFileHandle target = kQfmInvalidFile;  // what the data is written into
  std::string tempPath;                    // kReplace: the temporary written through
  QfmFileHandle base = kQfmInvalidFile;    // the delta's base (the existing target)
  QfmFoundEntry targetEntry;               // the existing target, for the extended answer
  std::uint64_t written = 0;
  std::uint32_t receiveCode = 0;
  std::uint32_t receiveExtended = 0;
  bool receiving = false;  // between a header answered 0 and the file's end
  std::unique_ptr<QfmWriteBehind> writeBehind;
  std::unique_ptr<QfmDeltaReceive> deltaReceive;
  std::uint64_t lastProgress = 0;
  bool progressDue = true;

  std::unique_ptr<QfmRunWait> program;

  // The serving session's browse state and scheduled delete (records 45, 51 and 53), when
  // it has them; not owned. Without a delete schedule a delete request fails with 80.
  QfmBrowseState* browse = nullptr;
  QfmScheduledDelete* scheduledDelete = nullptr;
};

// The session's executor state; the session holds it (its member `copy`).
// Each step of the dispatcher, for a received record or (null) after a batch.
void QfmExecDispatch(QfmTransferSession* session, QfmCopyState* copy, const QfmWireRecord* record);

// Whether a record a serving executor sends is for the Guest's user side (reports, ends,
// questions and command answers) rather than for the Guest's own executor.
bool QfmExecIsForUser(WORD command);
// The session ends (closed or killed): open files are closed; a file under way is deleted
// unless its header kept partial files (bit 27), and an overwrite leaves the old target.
void QfmExecSessionEnd(QfmCopyState* copy);

// The steps of the states (each returns true when the dispatcher steps again at once).
bool QfmExecuteStateWalk(QfmCopyState* copy);
bool QfmExecuteStateEnumerate(QfmCopyState* copy);
bool CMExecuteStateRead(QfmCopyState* copy, const QfmWireRecord* record);
bool CMExecuteStateWrite(QfmCopyState* copy, const QfmWireRecord* record);
// The receiver's decision on an announced file; on code 0 the target is open.
QfmTargetDecision QfmExecCheckTarget(QfmCopyState* copy);
// Closes what a previous reception left open (a new header or copy request came).
void QfmExecTidyReceive(QfmCopyState* copy);

// Output helpers shared by the executor's files.
void QfmExecToPeer(QfmCopyState* copy, std::uint16_t command, const void* data,
                   std::uint16_t length, bool flush);
void QfmExecToUser(QfmCopyState* copy, std::uint16_t command, const void* data,
                   std::uint16_t length);
void QfmExecEnd(QfmCopyState* copy, std::uint16_t command, std::uint32_t code,
                std::uint32_t extended);
void QfmExecReport(QfmCopyState* copy, std::uint32_t action, std::uint32_t code,
                   std::uint32_t extended, const std::string& text);
void QfmExecLog(QfmCopyState* copy, const char* format, ...);
std::uint64_t QfmExecNow(const QfmCopyState* copy);

// The cancel answer's window: 30000 divided by the line's round-trip figure, at most 45.
std::uint32_t QfmCancelWindow(std::uint32_t roundTrip);
// The target name of a sent file: the source's unless the request names another, where a
// "*" base or extension takes the source's.
std::string QfmExecTargetName(const std::string& destinationName, const std::string& sourceName);
// Whether a pattern with a "*" and an extension without one (as "*.txt") lets the name
// pass: its extension must equal the pattern's without regard to case.
bool QfmExecPatternTakes(const std::string& pattern, const std::string& name);
// The answer code of a power or user command for the application's result.
std::uint32_t QfmExecActionCode(std::uint32_t result);
