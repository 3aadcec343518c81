#pragma once
// The in-memory form of the file-transfer records: the structs that the engine lays over
// QfmWireRecord::payload when it writes a record into a send buffer or reads one that
// QfmRecordDecode produced. Numbers are aligned, 64-bit values are kept as two 32-bit words
// (low word first, as they travel), texts live in fixed buffers and are always terminated.
// The wire form is packed; the coders in qfm_record.cpp translate field by field.
//
// `QfmWireRecord::length` of an in-memory record is the size of its layout (sizeof), or for
// the records with a counted tail the header part plus the entries in use (see the
// QfmRecordSize helpers), or for raw payloads the bytes that stand. Records whose last
// field is a rest-of-record text (requests 18 to 20, answers 18 and 19) send the text up to
// its last zero within that length.
//
// Names in the texts are in the Host's ANSI code page; the coders move bytes only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "lib/qfm/qfm_record.h"

// Record numbers.
enum QfmCommand : std::uint16_t {
  kQfmCmdSessionStart = 1,
  kQfmCmdIgnored = 2,
  kQfmCmdStatus = 3,
  kQfmCmdFlush = 4,
  kQfmCmdEpoch = 16,
  kQfmCmdDriveList = 17,
  kQfmCmdFolders = 18,
  kQfmCmdFiles = 19,
  kQfmCmdIcons = 20,
  kQfmCmdFileInfo = 21,
  kQfmCmdNewFolder = 22,
  kQfmCmdInteractiveDelete = 23,
  kQfmCmdRename = 24,
  kQfmCmdFolderSize = 25,
  kQfmCmdDriveInfo = 26,
  kQfmCmdDeleteQuestion = 27,
  kQfmCmdDrivesAndFolders = 28,
  kQfmCmdNewJob = 33,
  kQfmCmdJobWord = 35,
  kQfmCmdStopJob = 36,
  kQfmCmdStopAllJobs = 37,
  kQfmCmdReport = 38,
  kQfmCmdCopy = 39,
  kQfmCmdCopyEnd = 40,
  kQfmCmdConfirm = 41,
  kQfmCmdDecision = 42,
  kQfmCmdRun = 43,
  kQfmCmdRunResult = 44,
  kQfmCmdBrowse = 45,
  kQfmCmdBrowseAnswer = 46,
  kQfmCmdCancelJob = 47,
  kQfmCmdCancelAnswer = 48,
  kQfmCmdWord49 = 49,
  kQfmCmdWord50 = 50,
  kQfmCmdDelete = 51,
  kQfmCmdDeleteEnd = 52,
  kQfmCmdDeleteCancel = 53,
  kQfmCmdPower54 = 54,
  kQfmCmdPower54Answer = 55,
  kQfmCmdPower56 = 56,
  kQfmCmdPower56Answer = 57,
  kQfmCmdPower58 = 58,
  kQfmCmdPower58Answer = 59,
  kQfmCmdPower60 = 60,
  kQfmCmdPower60Answer = 61,
  kQfmCmdRunLong = 62,
  kQfmCmdFileDescription = 63,
  kQfmCmdFileHeader = 64,
  kQfmCmdHeaderAnswer = 65,
  kQfmCmdData = 66,
  kQfmCmdEndOfFile = 67,
  kQfmCmdEndOfFileCancelled = 68,
  kQfmCmdFileEndAnswer = 69,
  kQfmCmdDeltaLiteral = 70,
  kQfmCmdMatchedIndex = 71,
  kQfmCmdMatchedBlock = 72,
  kQfmCmdEndOfDelta = 73,
  kQfmCmdSignatures = 74,
  kQfmCmdReadSubState = 75,
  kQfmCmdMatchedRun = 76,
  kQfmCmdAbortFile = 77,
  kQfmCmdUnchangedFile = 78,
  kQfmCmdResend = 79,
  kQfmCmdEndOfSignatures = 80,
  kQfmCmdRunningChecksum = 81,
  kQfmCmdCreateFolder = 82,
  kQfmCmdFolderCreated = 83,
  kQfmCmdPacingAck = 84,
  kQfmCmdExtendedHeaderAnswer = 85,
  kQfmCmdUserCommand = 96,
  kQfmCmdUserCommandEnd = 97,
};

// Buffer sizes that the wire fixes (a Z(n) or R(n) buffer keeps at most n-1 characters).
inline constexpr std::size_t kQfmReportTextSize = 1656;
inline constexpr std::size_t kQfmPathSize = 560;       // request paths, program texts
inline constexpr std::size_t kQfmNameSize = 300;       // file names, copy paths
inline constexpr std::size_t kQfmFolderSize = 260;     // folder paths
inline constexpr std::size_t kQfmDriveTextSize = 50;
inline constexpr std::size_t kQfmDriveLabelSize = 80;
inline constexpr std::size_t kQfmKnownFolderCount = 10;
inline constexpr std::size_t kQfmDriveInfoMax = 23;    // answers 26 and 28
inline constexpr std::size_t kQfmSignaturesMax = 1277; // record 74: count below 1278
inline constexpr std::size_t kQfmIconBytesMax = 5114;  // answer 20: size below 5115
inline constexpr std::size_t kQfmDriveEntryWireSize = 55;
inline constexpr std::size_t kQfmDriveInfoWireSize = 208;
inline constexpr std::size_t kQfmBrowseEntryWireSize = 917;
inline constexpr std::uint32_t kQfmRunLongParamsBit = 0x80000000u;  // record 62 flags

// A 64-bit size or count as it travels: low word first.
struct QfmPair {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};
static_assert(sizeof(QfmPair) == 8);

inline constexpr std::uint64_t QfmPairValue(const QfmPair& pair) {
  return (static_cast<std::uint64_t>(pair.high) << 32) | pair.low;
}
inline constexpr QfmPair QfmPairOf(std::uint64_t value) {
  return QfmPair{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

// Date and time (UTC in file time stamps): the 4-byte date record then the 4-byte time
// record.
struct QfmDateTime {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
  std::uint8_t minute = 0;
  std::uint8_t hour = 0;
  std::uint8_t hundredths = 0;
  std::uint8_t second = 0;
};
static_assert(sizeof(QfmDateTime) == 8);

// One drive of answers 17, 28 and the list form of 46: packed, 55 bytes as on the wire.
#pragma pack(push, 1)
struct QfmDriveEntry {
  std::uint16_t drive = 0;  // 0 = A
  std::uint16_t type = 0;   // as the system reports it
  std::uint8_t flag = 0;
  char text[kQfmDriveTextSize] = {};
};
#pragma pack(pop)
static_assert(sizeof(QfmDriveEntry) == kQfmDriveEntryWireSize);

// One drive of answer 26 (208 bytes in memory and on the wire).
struct QfmDriveInfoEntry {
  std::uint16_t drive = 0;
  std::uint16_t type = 0;
  QfmPair totalBytes;
  QfmPair usedBytes;
  QfmPair freeBytes;
  char fileSystem[kQfmDriveTextSize] = {};
  char volume[kQfmDriveTextSize] = {};
  char text[kQfmDriveLabelSize] = {};
};
static_assert(sizeof(QfmDriveInfoEntry) == kQfmDriveInfoWireSize);

// ---- Records with one layout for both directions ----

// 1: session start.
struct QfmRecSessionStart {
  std::uint16_t version = 0;   // 256
  std::uint8_t platform = 0;   // 3
  std::uint8_t role = 0;       // 1 browse, 2 script execution, 3 job
  std::uint8_t compression = 0;
  std::uint8_t flag = 0;
  std::uint32_t capabilities = 0;
  std::uint32_t clock = 0;
  std::uint32_t extendedRights = 0;
  std::uint32_t reserved = 0;  // always 0 after decoding
  std::uint8_t drive = 0;      // 1-based drive of the current folder
  std::uint32_t three = 0;     // 3
  std::uint8_t spare[7] = {};
};

// 3: status to the peer.
struct QfmRecStatus {
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  std::uint32_t command = 0;
  std::uint32_t jobId = 0;
};

// 16: request epoch.
struct QfmRecEpoch {
  std::uint16_t epoch = 0;
};

// 35, 47, 49, 50, 53, 54, 56, 58, 60, 67, 71, 73, 81: one word.
struct QfmRecWord {
  std::uint32_t value = 0;
};

// 42, 48, 69, 76, 83: two words.
struct QfmRecTwoWords {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// 40, 44, 52, 55, 57, 59, 61, 97: job id, code, extended code.
struct QfmRecEnd {
  std::uint32_t jobId = 0;
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
};

// 38: progress report.
struct QfmRecReport {
  std::uint32_t jobId = 0;
  std::uint32_t action = 0;
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  char text[kQfmReportTextSize] = {};
};

// 39: copy request.
struct QfmRecCopy {
  std::uint32_t jobId = 0;
  std::uint32_t flags = 0;
  std::uint32_t word = 0;
  QfmDateTime time;
  char source[kQfmNameSize] = {};
  char destination[kQfmNameSize] = {};
};

// 41 (confirmation request), 65 (header answer), answers 22 and 24 (new folder and rename
// results): three words, a 64-bit value, a word and a byte.
struct QfmRecReply {
  std::uint32_t first = 0;   // job id (41, 65); 0 in answers 22 and 24
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  QfmPair value;
  std::uint32_t word = 0;
  std::uint8_t flag = 0;
};

// 43: run a program; the parameters travel in as many bytes as the program text's length
// plus one.
struct QfmRecRun {
  std::uint32_t jobId = 0;
  std::uint32_t flags = 0;
  std::uint32_t word = 0;
  char program[kQfmPathSize] = {};
  char parameters[kQfmPathSize] = {};
};

// 62: run a program, long form (bit 31 of the flags only on the wire).
struct QfmRecRunLong {
  std::uint32_t jobId = 0;
  std::uint32_t flags = 0;
  std::uint32_t word2 = 0;
  std::uint32_t word3 = 0;
  char program[kQfmPathSize] = {};
  char parameters[kQfmPathSize] = {};
};

// 45: browse request, three words and a path.
struct QfmRecPathRequest {
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint32_t word3 = 0;
  char path[kQfmPathSize] = {};
};
// 51 (delete request) and 96 (user command): two words and a text.
struct QfmRecTwoWordsPath {
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  char text[kQfmPathSize] = {};
};

// 46: browse answer, one entry in full (917 bytes on the wire).
struct QfmRecBrowseEntry {
  std::uint32_t words[4] = {};
  QfmDateTime written;
  QfmDateTime created;
  QfmDateTime accessed;
  std::uint8_t attributes = 0;
  QfmPair size;
  QfmPair value;
  char folder[kQfmNameSize] = {};
  char name[kQfmNameSize] = {};
  char shortName[kQfmFolderSize] = {};
};

// Answer 17 and the tail of the list form of 46: drives.
struct QfmDriveList {
  std::uint16_t word = 0;
  std::uint16_t count = 0;
  QfmDriveEntry entries[(kQfmRecordPayloadMax - 20) / kQfmDriveEntryWireSize];
};

// 46: browse answer, list form.
struct QfmRecBrowseList {
  std::uint32_t words[4] = {};
  QfmDriveList drives;
};

// 63, 85: file description.
struct QfmRecFileDescription {
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint32_t word3 = 0;
  QfmPair size;
  std::uint32_t word4 = 0;
  std::uint8_t flag = 0;
  QfmDateTime written;
  QfmDateTime created;
  QfmDateTime accessed;
  std::uint8_t attributes = 0;
  QfmPair value;
};

// 64 (file header), 82 (create folder).
struct QfmRecFileHeader {
  std::uint32_t flags = 0;  // the sender's current copy flags
  QfmPair size;
  std::uint8_t attributes = 0;
  QfmDateTime written;
  QfmDateTime created;
  QfmDateTime accessed;
  char name[kQfmNameSize] = {};
};

// 74: block signatures.
struct QfmRecSignatures {
  std::uint32_t count = 0;
  std::uint32_t word = 0;
  std::uint32_t signatures[kQfmSignaturesMax] = {};
};
static_assert(sizeof(QfmRecSignatures) <= kQfmRecordPayloadMax);

// ---- Requests of the commands 17 to 28 ----

// 18, 19 (R(260)) and 20 (R(300)): a path as the rest of the record.
struct QfmReqPath {
  char path[kQfmNameSize] = {};  // 18 and 19 use the first 260 bytes
};

// 21: file information (flag 255) or set attributes.
struct QfmReqFileInfo {
  std::uint8_t flag = 0;
  char path[kQfmNameSize] = {};
};

// 22: new folder.
struct QfmReqNewFolder {
  char path[kQfmFolderSize] = {};
};

// 23: interactive delete.
struct QfmReqDelete {
  std::uint32_t request = 0;
  char path[kQfmNameSize] = {};
};

// 24: rename.
struct QfmReqRename {
  char oldPath[kQfmPathSize] = {};
  char newPath[kQfmPathSize] = {};
};

// 25: folder size.
struct QfmReqFolderSize {
  std::uint8_t flag = 0;  // 2 stops a running walk
  char path[kQfmFolderSize] = {};
};

// ---- Answers of the commands 17 to 28 ----

// 17: drive list.
using QfmAnsDriveList = QfmDriveList;

// 18: one folder entry; the names are the name with its zero, then the short name.
struct QfmAnsFolderEntry {
  QfmDateTime written;
  std::uint8_t attributes = 0;
  char names[kQfmNameSize] = {};
};

// 19: one file entry.
struct QfmAnsFileEntry {
  QfmDateTime written;
  std::uint8_t attributes = 0;
  QfmPair size;
  char names[kQfmNameSize] = {};
};

// 20: icons.
struct QfmAnsIcons {
  std::uint16_t size = 0;
  std::uint8_t bytes[kQfmIconBytesMax] = {};
};

// 21: file information.
struct QfmAnsFileInfo {
  char folder[kQfmFolderSize] = {};
  char name[kQfmNameSize] = {};
  char shortName[kQfmNameSize] = {};
  QfmPair size;
  QfmPair value;
  std::uint8_t attributes = 0;
  QfmDateTime written;
  QfmDateTime created;
  QfmDateTime accessed;
};

// 22, 24: QfmRecReply.

// 23: interactive delete answer.
struct QfmAnsDelete {
  std::uint32_t kind = 0;
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  char path[kQfmNameSize] = {};
};

// 25: folder size answer.
struct QfmAnsFolderSize {
  std::uint8_t state = 0;  // 1 goes on, 2 stopped, 0 finished
  std::uint32_t files = 0;
  QfmPair bytes;
};

// 26: drive information.
struct QfmAnsDriveInfo {
  std::uint16_t word = 0;
  std::uint16_t count = 0;
  QfmDriveInfoEntry entries[kQfmDriveInfoMax];
};

// 27: delete question about one file.
struct QfmAnsDeleteQuestion {
  std::uint32_t kind = 0;
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  QfmDateTime written;
  QfmDateTime created;
  QfmDateTime accessed;
  std::uint8_t attributes = 0;
  QfmPair size;
  char path[kQfmNameSize] = {};
};

// 28: known folders (home, desktop, documents, downloads, pictures, five empty) and drives.
struct QfmAnsDrivesAndFolders {
  char folders[kQfmKnownFolderCount][kQfmFolderSize] = {};
  std::uint16_t word = 0;
  std::uint16_t count = 0;
  QfmDriveEntry entries[kQfmDriveInfoMax];
};

// Every layout fits a record's payload.
static_assert(sizeof(QfmRecReport) <= kQfmRecordPayloadMax);
static_assert(sizeof(QfmRecBrowseList) <= kQfmRecordPayloadMax);
static_assert(sizeof(QfmAnsIcons) <= kQfmRecordPayloadMax);
static_assert(sizeof(QfmAnsDriveInfo) <= kQfmRecordPayloadMax);
static_assert(sizeof(QfmAnsDrivesAndFolders) <= kQfmRecordPayloadMax);

// The in-memory length of a record with `count` entries in its counted tail.
inline constexpr std::uint16_t QfmDriveListSize(std::size_t count) {
  return static_cast<std::uint16_t>(offsetof(QfmDriveList, entries) +
                                    count * sizeof(QfmDriveEntry));
}
inline constexpr std::uint16_t QfmBrowseListSize(std::size_t count) {
  return static_cast<std::uint16_t>(offsetof(QfmRecBrowseList, drives) +
                                    QfmDriveListSize(count));
}
inline constexpr std::uint16_t QfmDriveInfoSize(std::size_t count) {
  return static_cast<std::uint16_t>(offsetof(QfmAnsDriveInfo, entries) +
                                    count * sizeof(QfmDriveInfoEntry));
}
inline constexpr std::uint16_t QfmDrivesAndFoldersSize(std::size_t count) {
  return static_cast<std::uint16_t>(offsetof(QfmAnsDrivesAndFolders, entries) +
                                    count * sizeof(QfmDriveEntry));
}
inline constexpr std::uint16_t QfmSignaturesSize(std::size_t count) {
  return static_cast<std::uint16_t>(offsetof(QfmRecSignatures, signatures) +
                                    count * sizeof(std::uint32_t));
}

// The layout laid over a record's payload.
template <typename Layout>
inline Layout* QfmRecordAs(QfmWireRecord& record) {
  static_assert(sizeof(Layout) <= kQfmRecordPayloadMax && alignof(Layout) <= 4);
  return reinterpret_cast<Layout*>(record.payload);
}
template <typename Layout>
inline const Layout* QfmRecordAs(const QfmWireRecord& record) {
  static_assert(sizeof(Layout) <= kQfmRecordPayloadMax && alignof(Layout) <= 4);
  return reinterpret_cast<const Layout*>(record.payload);
}

// Starts an in-memory record of a fixed layout: the payload cleared, the length its size.
template <typename Layout>
inline Layout* QfmRecordStart(QfmWireRecord& record, std::uint16_t command) {
  record.command = command;
  record.length = static_cast<std::uint16_t>(sizeof(Layout));
  for (std::size_t i = 0; i < sizeof(Layout); ++i) record.payload[i] = 0;
  return new (record.payload) Layout{};
}
