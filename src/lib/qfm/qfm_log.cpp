#include "lib/qfm/qfm_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>

#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_strings.h"
#include "lib/qfm/qfm_text.h"
#include "platform/sys/codepage.h"

namespace {

const QfmActionRow kActions[] = {
    {1, 14, "FILE RNAME", "Read name"},
    {2, 14, "FILE WNAME", "Write name"},
    {3, 14, "FILE ROPEN", "Read open"},
    {4, 14, "FILE WOPEN", "Write open"},
    {5, 14, "FILE RBLK ", "Read block"},
    {6, 14, "FILE WBLK ", "Write block"},
    {20, 14, "FILE DEL C", ""},
    {21, 14, "DIR CREATE", ""},
    {7, 14, "FILERCLOSE", "Read close"},
    {8, 14, "FILEWCLOSE", "Write close"},
    {9, 5, "FILE DEL  ", "Delete file"},
    {10, 5, "DIR DEL   ", "Delete dir"},
    {11, 14, "FILE CAN  ", "Cancel file"},
    {12, 14, "WRITE ERR ", "Skip write error"},
    {13, 14, "FILE NEWER", "Skipped due to timestamp"},
    {15, 14, "FILE NO EX", "Files does not exist"},
    {16, 14, "DIR NO EX ", "Path does not exist"},
    {17, 14, "FILE SKIP ", "File skipped"},
    {18, 14, "FILE LOCKR", "File locked for read"},
    {19, 14, "FILE LOCKW", "File locked for write"},
    {32, 10, "LOG VER   ", "Log Version"},
    {33, 10, "LWR OPEN  ", "Log Open Write"},
    {34, 10, "LWR CLOSE ", "Log Close Write"},
    {35, 10, "LOG OPEN  ", "Log Open"},
    {36, 10, "LOG CLOSE ", "Log Close"},
    {37, 14, "ERROR     ", "Syntax Error"},
    {38, 14, "CONNECT   ", "Connect"},
    {39, 14, "CONNECTEND", "Connect End"},
    {40, 8, "CALL      ", "Call"},
    {41, 14, "CALLEND   ", "Call End"},
    {42, 11, "SET       ", "Set"},
    {43, 12, "WAIT      ", "Wait"},
    {44, 12, "WAIT END  ", "Wait End"},
    {45, 13, "RUN       ", "Run"},
    {46, 13, "RUN END   ", "Run End"},
    {47, 0, "COPY      ", "Copy"},
    {48, 14, "COPY END  ", "Copy End"},
    {49, 3, "MOVE      ", "Move"},
    {50, 14, "MOVE END  ", "Move End"},
    {51, 2, "SYNC      ", "Sync"},
    {52, 14, "SYNC END  ", "Sync End"},
    {53, 1, "CLONE     ", "Clone"},
    {54, 14, "CLONE END ", "Clone"},
    {55, 15, "DELETE    ", "Delete"},
    {56, 15, "DELETE END", "Delete End"},
    {57, 16, "LOGOFF    ", "Delete"},
    {58, 16, "LOGOFF END", "Delete End"},
    {59, 17, "RSTART    ", "Restart"},
    {60, 17, "RSTART END", "Restart End"},
    {61, 18, "POFF      ", "PowerOff"},
    {62, 18, "POFF END  ", "PowerOff End"},
    {63, 19, "LOCK      ", "LockWorkstation"},
    {64, 19, "LOCK END  ", "LockWorkstation End"},
    {65, 20, "USERCMD   ", "User Command"},
    {66, 20, "USERCMDEND", "User Command End"},
    {0, 6, "!UNKNOWN! ", "Unknown"},
};

QfmErrorRow g_errors[] = {
    {0, 5216, "No Error", ""},
    {1, 5217, "Syntax error", ""},
    {2, 5218, "Invalid command", ""},
    {3, 5219, "Memory error", ""},
    {4, 5220, "Script busy", ""},
    {5, 5221, "Command cancelled", ""},
    {6, 5222, "Script not initialized", ""},
    {17, 5541, "Command not supported by host", ""},
    {10, 5223, "Error opening log file", ""},
    {11, 5224, "Error writing log file", ""},
    {12, 5225, "Invalid log version", ""},
    {14, 5226, "User does not have read rights", ""},
    {15, 5227, "User does not have write rights", ""},
    {16, 5232, "Program timeout", ""},
    {33, 5229, "Folder not empty", ""},
    {34, 5230, "Path does not exist", ""},
    {35, 5231, "File does not exist", ""},
    {36, 5233, "File already exist", ""},
    {37, 5234, "Read-only File", ""},
    {38, 5235, "Hidden file", ""},
    {39, 5236, "System file", ""},
    {40, 5237, "Skipped due to timestamp", ""},
    {41, 5239, "Timestamp and name identical, other attributtes differ", ""},
    {42, 5240, "Error opening file for read", ""},
    {43, 5242, "Error opening file for write", ""},
    {44, 5241, "Skipped due to date", ""},
    {45, 5243, "Skipped due to attribute", ""},
    {46, 5244, "Skipping file", ""},
    {47, 5245, "File is locked", ""},
    {48, 5246, "Disk full", ""},
    {80, 5247, "I/O Error", ""},
    {81, 5248, "Communication Error", ""},
    {255, 5254, "Internal error", ""},
};

std::once_flag g_localised;

// The localised texts come from the string resources; a text the row cannot hold is cut.
void LoadLocalisedTexts() {
  for (QfmErrorRow& row : g_errors) {
    const std::u16string_view text = QfmLoadString(row.resource);
    if (text.empty()) continue;
    const std::string narrow = pgr::sys::Utf16ToUtf8String(text);
    QfmCopyText(row.localised, sizeof row.localised,
                narrow.substr(0, sizeof row.localised - 1).c_str());
  }
}

// The number right-aligned in a field of `width` characters; a number too long for the
// field keeps its last digits.
void PutNumber(char* field, std::size_t width, std::uint32_t value) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%*u", static_cast<int>(width), value);
  std::memcpy(field, digits + (static_cast<std::size_t>(n) - width), width);
}

std::uint32_t ReadNumber(const char* field, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    if (field[i] >= '0' && field[i] <= '9') value = value * 10 + static_cast<std::uint32_t>(field[i] - '0');
  return value;
}

}  // namespace

const QfmActionRow* QfmGetAction(std::uint32_t id) {
  for (const QfmActionRow& row : kActions)
    if (row.id == id) return &row;
  return &kActions[std::size(kActions) - 1];
}

const QfmActionRow* QfmFindActionByTag(const char* tag) {
  for (const QfmActionRow& row : kActions)
    if (row.id != 0 && std::strncmp(row.tag, tag, 10) == 0) return &row;
  return &kActions[std::size(kActions) - 1];
}

const QfmErrorRow* QfmGetErrorEntry(std::uint32_t code) {
  std::call_once(g_localised, LoadLocalisedTexts);
  for (const QfmErrorRow& row : g_errors)
    if (row.code == code) return &row;
  return &g_errors[std::size(g_errors) - 1];
}

const char* QfmGetErrorText(std::uint32_t code) { return QfmGetErrorEntry(code)->english; }

void QfmFormatLogLine(const QfmLogEntry& entry, char* out) {
  std::snprintf(out, kQfmLogLineSize, "%s : %s. %s : %s. %s : %u. %s : %u.", "Action",
                QfmGetAction(entry.action)->text, "Error", QfmGetErrorText(entry.code),
                "Error code", entry.code, "Extended error code", entry.extendedCode);
}

void QfmMakeLogRecordAt(char* out, const QfmLogEntry& entry, const QfmDateTime& when) {
  std::memset(out, ' ', kQfmLogRecordSize);
  char head[16];
  std::snprintf(head, sizeof head, "%04u%02u%02u,%02u:%02u,", when.year % 10000u,
                when.month % 100u, when.day % 100u, when.hour % 100u, when.minute % 100u);
  std::memcpy(out, head, 15);
  PutNumber(out + 15, 5, entry.code);
  out[20] = ',';
  PutNumber(out + 21, 10, entry.extendedCode);
  out[31] = ',';
  std::memcpy(out + 32, QfmGetAction(entry.action)->tag, 10);
  out[42] = ',';
  const std::size_t length = strnlen(entry.text, kQfmLogTextMax);
  std::memcpy(out + 43, entry.text, length);
  out[203] = '\r';
  out[204] = '\n';
}

void QfmMakeLogRecord(char* out, const QfmLogEntry& entry) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  QfmDateTime when;
  when.day = static_cast<std::uint8_t>(local.tm_mday);
  when.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  when.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  when.hour = static_cast<std::uint8_t>(local.tm_hour);
  when.minute = static_cast<std::uint8_t>(local.tm_min);
  when.second = static_cast<std::uint8_t>(local.tm_sec);
  QfmMakeLogRecordAt(out, entry, when);
}

bool QfmReadLogRecord(QfmLogEntry* out, const char* record) {
  const QfmActionRow* action = QfmFindActionByTag(record + 32);
  if (action->id == 0) return true;
  out->action = action->id;
  out->code = ReadNumber(record + 15, 5);
  out->extendedCode = ReadNumber(record + 21, 10);
  std::size_t length = kQfmLogTextMax;
  while (length > 0 && (record[43 + length - 1] == ' ' || record[43 + length - 1] == 0)) --length;
  std::memset(out->text, 0, sizeof out->text);
  std::memcpy(out->text, record + 43, length);
  return false;
}
