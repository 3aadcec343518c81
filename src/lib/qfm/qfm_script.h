#pragma once
// The script control of the file transfer engine: the face through which a container runs
// transfer scripts line by line.
//
// "SCRIPT" takes one of ten control slots and makes a script run for it (qfm_script_run.h);
// every further line names the slot by the handle "SCRIPT" gave: script commands ("CALL",
// "COPY", "SET", ...) are queued for the run and answered 0 at once (4 while the run is
// busy), "GET STATUS" answers the state of the slot (0xFFFFFFFF while a line is queued or
// running, else the result code of the last line), "GET PROGRESS" the percentage of the
// run's counters, "CANCEL" asks the running line to stop, and "SCRIPTEND" ends the run:
// its jobs stop, its connection closes, its log is written, and only then is the slot free.
//
// The run tells the application about its lines through the session call-backs of
// qfm_engine.h: the state call-back with the ending command's id and its code and extended
// code after each line that ends with a code, 1000 when the run starts and 1001 when it
// has ended; the progress call-back with the action, code and count of each report the
// run's jobs send.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Result codes of the error table that the control answers itself.
inline constexpr std::uint32_t kQfmScriptOk = 0;
inline constexpr std::uint32_t kQfmScriptSyntax = 1;
inline constexpr std::uint32_t kQfmScriptInvalid = 2;
inline constexpr std::uint32_t kQfmScriptNoRoom = 3;   // no control area, slot or run
inline constexpr std::uint32_t kQfmScriptBusy = 4;
inline constexpr std::uint32_t kQfmScriptCancelled = 5;
inline constexpr std::uint32_t kQfmScriptNoRun = 6;
inline constexpr std::uint32_t kQfmScriptStateBusy = 0xFFFFFFFFu;

// The instance word's bit that makes a command line wait for its result.
inline constexpr std::uint32_t kQfmScriptWaitBit = 0x10;
// The mode (start flags) the control's Host command scripts open their runs with.
inline constexpr std::uint32_t kQfmScriptMode = 0x40;

// The notification record a script run is opened with (556 bytes): the window to notify
// at the end (none: no message), its message and lParam, the session's encryption
// number, the transfer id (the job number of the session call-backs), the mode, then
// zeros.
#pragma pack(push, 1)
struct QfmScriptNotify {
  void* window = nullptr;
  std::uint32_t message = 0;
  std::intptr_t lParam = 0;
  std::uint32_t encryption = 0;
  std::uint32_t transferId = 0;
  std::uint32_t mode = kQfmScriptMode;
  std::uint8_t reserved[524] = {};
};
#pragma pack(pop)
static_assert(sizeof(QfmScriptNotify) == 556);

using QfmScriptHandle = std::intptr_t;

// Opens a slot and its run: `line` must be "SCRIPT"; `instance` is the instance word (the
// run's start flags, bit 0x10 waits). The slot's handle (never 0), or 0 when the engine
// has no script control area, no slot is free, the line is another or the record is null.
// The record is copied.
QfmScriptHandle QfmScriptControlEx(std::uint32_t instance, const char* line,
                                   const QfmScriptNotify* record);
// One line for an open slot: the result above (3 for an unknown handle).
std::uint32_t QfmScriptExecute(QfmScriptHandle handle, const char* line);
// The 16-bit extended code the slot holds after its last line ended (the Host's or the
// transport's code behind 80 and 81); 0 for an unknown handle.
std::uint16_t QfmScriptHeldCode(QfmScriptHandle handle);
// Ends a slot's run as "SCRIPTEND" does and waits until the slot is free (nothing for an
// unknown handle). On the script loop's own thread it waits only where the loop can go on
// running meanwhile (a window layer's GUI thread); the engine's own thread does not wait.
void QfmScriptClose(QfmScriptHandle handle);
// Slots in use.
std::size_t QfmOpenScriptCount();

// The engine's shutdown and test reset: every run ends (without its log), every slot is
// freed and the script loop's thread stops.
void QfmResetScripts();
