#pragma once
// The action and error tables of the transfer engine, the log line a job shows for a
// report, and the fixed 205-byte record of a log file line.

#include <cstddef>
#include <cstdint>

struct QfmDateTime;

// One action: its id, its group, a 10-character tag for log files and its text.
struct QfmActionRow {
  std::uint32_t id;
  std::uint32_t group;
  char tag[11];
  char text[101];
};
static_assert(sizeof(QfmActionRow) == 120);

// One error: its code, the string resource of its localised text, the English text and
// the localised one (loaded on the first look-up).
struct QfmErrorRow {
  std::uint32_t code;
  std::uint16_t resource;
  char english[100];
  char localised[200];
};
static_assert(sizeof(QfmErrorRow) == 308);

// The row of an action id; an unknown id gives the end row (id 0, "!UNKNOWN! ").
const QfmActionRow* QfmGetAction(std::uint32_t id);
// The row whose 10-character tag equals the first 10 characters of `tag`, else the end row.
const QfmActionRow* QfmFindActionByTag(const char* tag);

// The row of an error code, else the end row (code 255). The first call loads every row's
// localised text from the engine's string resources.
const QfmErrorRow* QfmGetErrorEntry(std::uint32_t code);
// The English text of an error code.
const char* QfmGetErrorText(std::uint32_t code);

// What a job logs: an action, its result and a text (a progress report's fields).
struct QfmLogEntry {
  std::uint32_t action = 0;
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  char text[1656] = {};
};

inline constexpr std::size_t kQfmLogLineSize = 1656;
inline constexpr std::size_t kQfmLogRecordSize = 205;
inline constexpr std::size_t kQfmLogTextMax = 160;

// "Action : <text>. Error : <text>. Error code : <n>. Extended error code : <n>." into
// `out` (kQfmLogLineSize bytes).
void QfmFormatLogLine(const QfmLogEntry& entry, char* out);

// Fills a log record (kQfmLogRecordSize bytes, no terminator) from the current local date
// and time, or from `when`.
void QfmMakeLogRecord(char* out, const QfmLogEntry& entry);
void QfmMakeLogRecordAt(char* out, const QfmLogEntry& entry, const QfmDateTime& when);

// Reads a log record back: false on success; true when its tag names no action.
bool QfmReadLogRecord(QfmLogEntry* out, const char* record);
