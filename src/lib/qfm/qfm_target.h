#pragma once
// The receiver's decision on an announced file (QfmExecCheckTarget without its file work):
// from the header, the existing target's entry and the open-files reservation, which answer
// the sender gets and what the receiver then does with the target; and, at the file's end,
// what becomes of the target and the temporary it was written through.
//
// An existing target is only ever replaced whole: the data goes into a temporary modelled
// on the target, which a replacing rename puts over the target after the end-of-file check.
// The target is never emptied first, so a failed, cancelled or killed overwrite leaves the
// old file as it was. (QfmFileMove never replaces a name and fails with 183; the final
// rename is a replacing one.)
//
// A new target is written under its own name. Until its end check it bears the partial mark:
// its last-write stamp is kQfmPartialStamp, put on when it is created and again after every
// write to it, and replaced by the header's stamps only when the file is complete. A partial
// that a session keeps when it ends (header bit 27) is stamped once more as it is closed
// (kKeepPartial), so it never passes for a complete file: the time-stamp rule never skips a
// partial, and a later delta copy takes it as its base and completes it. (Should the process
// die between a write and its re-stamp, the file keeps that write's time; nothing else of
// it changes.)
//
// Pure functions, no locks: callable from any thread.

#include <cstdint>

#include "lib/qfm/qfm_record_layouts.h"

// The last-write stamp a new target bears until it is complete: 1 January 1980, 00:00:00
// (UTC). A complete copy of a source that bears this very stamp looks partial too; an
// only-newer copy then sends it again, which costs time and loses nothing.
inline constexpr QfmDateTime kQfmPartialStamp{1, 1, 1980, 0, 0, 0, 0};

// Header flag bits the decision reads.
inline constexpr std::uint32_t kQfmFlagDelta = 0x80;
inline constexpr std::uint32_t kQfmFlagNoOverwrite = 0x1000;
inline constexpr std::uint32_t kQfmFlagKeepReadOnly = 0x2000;
inline constexpr std::uint32_t kQfmFlagKeepHidden = 0x4000;
inline constexpr std::uint32_t kQfmFlagKeepSystem = 0x8000;
inline constexpr std::uint32_t kQfmFlagOverwrite = 0x100000;
inline constexpr std::uint32_t kQfmFlagOverwriteReadOnly = 0x200000;
inline constexpr std::uint32_t kQfmFlagOverwriteHidden = 0x400000;
inline constexpr std::uint32_t kQfmFlagOverwriteSystem = 0x800000;
inline constexpr std::uint32_t kQfmFlagExistenceQuery = 0x1000000;  // bit 24
inline constexpr std::uint32_t kQfmFlagMissingIsError = 0x2000000;  // bit 25
inline constexpr std::uint32_t kQfmFlagOnlyNewer = 0x4000000;       // bit 26
inline constexpr std::uint32_t kQfmFlagCrashRecovery = 0x8000000;   // bit 27

// Attribute bits of a found entry.
inline constexpr std::uint8_t kQfmAttrReadOnly = 0x1;
inline constexpr std::uint8_t kQfmAttrHidden = 0x2;
inline constexpr std::uint8_t kQfmAttrSystem = 0x4;
inline constexpr std::uint8_t kQfmAttrFolder = 0x10;

// Answer codes of the decision (the action/error table's numbers).
inline constexpr std::uint32_t kQfmCodePathMissing = 34;
inline constexpr std::uint32_t kQfmCodeFileMissing = 35;
inline constexpr std::uint32_t kQfmCodeFileExists = 36;
inline constexpr std::uint32_t kQfmCodeReadOnly = 37;
inline constexpr std::uint32_t kQfmCodeHidden = 38;
inline constexpr std::uint32_t kQfmCodeSystem = 39;
inline constexpr std::uint32_t kQfmCodeSkippedTimestamp = 40;
inline constexpr std::uint32_t kQfmCodeSameTimestamp = 41;
inline constexpr std::uint32_t kQfmCodeOpenWrite = 43;
inline constexpr std::uint32_t kQfmCodeSkipping = 46;
inline constexpr std::uint32_t kQfmCodeLocked = 47;
inline constexpr std::uint32_t kQfmCodeDiskFull = 48;

inline constexpr std::uint16_t kQfmDefaultTimeStampBias = 2;  // [QFM] "TimeStampBias"

// What the header announces.
struct QfmTargetHeader {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
  QfmDateTime lastWrite;
  QfmDateTime creation;
  QfmDateTime lastAccess;
};

// The fields of the existing target's found entry that the decision reads.
struct QfmTargetEntry {
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
  QfmDateTime lastWrite;
};

struct QfmTargetInputs {
  QfmTargetHeader header;
  const QfmTargetEntry* existing = nullptr;  // null: no target of that name
  // The open-files table's result of reserving the target path (ignored for an existence
  // query, which reserves nothing).
  std::uint32_t reservation = 0;
  std::uint16_t timeStampBias = kQfmDefaultTimeStampBias;
};

enum class QfmTargetPlan : std::uint8_t {
  kAnswerOnly,  // answer the code; nothing opened, the reservation released
  kExistence,   // existence query: answer 35 or 36; nothing was reserved or opened
  kCreateNew,   // create the folders along the path and the target, stamped partial
  kReplace,     // write a temporary modelled on the target, rename it over the target
};

struct QfmTargetDecision {
  std::uint32_t code = 0;
  std::uint32_t extended = 0;
  QfmTargetPlan plan = QfmTargetPlan::kAnswerOnly;
  // kReplace with delta asked: the target is opened for reading as the delta base (and
  // stays untouched until the rename).
  bool openBase = false;
  // kReplace over a read-only, hidden or system target: its attributes are cleared just
  // before the rename, not before the data comes, so a broken-off copy leaves them too.
  bool clearAttributesAtRename = false;
  // The target bears the partial mark (kept from an earlier broken-off copy).
  bool resumesPartial = false;
  // Whether the open-files reservation stays held (code 0, not an existence query).
  bool holdsPath() const { return code == 0 && plan != QfmTargetPlan::kExistence; }
};

// A target that would be overwritten but is a folder is answered 43 with the access-denied
// error, as creating a file over it fails, before any data comes.
QfmTargetDecision QfmDecideTarget(const QfmTargetInputs& inputs);

// Whether `entry` bears the partial mark.
bool QfmTargetIsPartial(const QfmTargetEntry& entry);

// The answer when the receiver's work on a plan fails with a system error: 48 "Disk full"
// for the system's disk-full errors, else 43 "Error opening file for write"; the system
// error is the extended code.
QfmTargetDecision QfmTargetOpenFailure(std::uint32_t systemError);

// How a file's reception ended.
enum class QfmTargetEnd : std::uint8_t {
  kComplete,      // the end-of-file check passed
  kBrokenOff,     // an error, a failed check or a cancel by the sender
  kSessionEnded,  // the session closed or was killed while the file was under way
};

enum class QfmTargetFinishAction : std::uint8_t {
  kStampTarget,       // new target complete: put the header's stamps and attribute on
  kRenameOverTarget,  // temporary complete: rename it over the target, header's stamps
  kDeleteNewTarget,   // a new target that is not complete and not to be kept
  kKeepPartial,       // a new target kept for a later copy: stamp the partial mark
  kDeleteTemporary,   // the old target stays as it was; the temporary goes
};

// `flags` are the header's. Crash recovery (bit 27) keeps a new target only when the
// session ended; a broken-off file is always deleted, and an overwrite never keeps its
// temporary (the old target is a whole file and serves as the next delta base).
QfmTargetFinishAction QfmFinishTarget(QfmTargetPlan plan, QfmTargetEnd end, std::uint32_t flags);
