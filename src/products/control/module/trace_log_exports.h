#pragma once
// What the control library's three trace-log exports do (_WriteLog, _DumpLog, _SaveQTLLog):
// containers write into the shared trace log and save it, and the engine has the log saved
// to rotating files on disk ([QTL] "SaveLogToDiskFiles" and "SaveLogToDiskPath") whenever
// most of the ring has been rewritten since the last save, so a long run keeps its history.

#include <cstdint>
#include <string>

namespace QRavix::ModuleLog {

// Writes the text into the shared trace log; null is ignored.
void WriteLog(const char* text);

// Writes the banner ("Sabrel version:" and the local date and time) into the log, then
// saves the whole log to `path`. True when the file was written.
bool DumpLog(const char* path);

// Saves the log to the rotating files when more than 15/16 of the ring was written since
// the last save, or always when `force`. Silent on every missing setting, path or file.
//
//   files 0 or path empty   nothing saved
//   files 1                 the log goes to the path itself
//   files 2..200 (more: 200)  trace.txt -> trace001.txt (newest) ... traceNNN.txt (oldest);
//                           a file name without '.' saves nothing
// With [QTL] "SaveLogPatchUp" = 1, a dump shorter than the ring's text area is filled with
// blanks to exactly that length.
void SaveQtlLog(bool force);

// Fills the file with blanks (0x20) up to `length` bytes; a file of that length or longer,
// a missing file, or one that cannot be made writable is left as it is.
void PatchUpFile(const std::string& path, std::uint32_t length);

// The bytes counted towards the next save, and the write position last seen (process-wide).
std::uint32_t SaveQtlLogPendingBytes();
// Tests: forget the position and the count, as a new process would.
void ResetSaveQtlLogForTest();

// The name of rotating dump file `number` (1 the newest) for `path`: the number, three
// digits, before the file name's last '.' ("/var/log/trace.txt", 2 -> "/var/log/trace002.txt").
// Empty when the file name has no '.'.
std::string RotationName(const std::string& path, int number);

}  // namespace QRavix::ModuleLog
