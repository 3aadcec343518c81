#pragma once
// Script sessions of the file transfer engine.
//
// A script session runs command lines against a Host one at a time: "SET name=value",
// "CALL <address>", the transfer and Host commands, "GET STATUS", "CALLEND", and
// "SCRIPTEND", which ends the session. Each line is accepted (0) or refused with an error
// code; the engine reports the outcome through the session's notification record and the
// status that "GET STATUS" answers.
//
// This is the engine's least form: it keeps the sessions and their lines, accepts the
// session's own lines (SET, GET STATUS, CALLEND, SCRIPTEND) and refuses a call to a Host
// with kQfmScriptNoTransfer, so a script never reports a transfer that did not happen. The
// transfer machinery replaces that refusal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/types.h"

// Results of QfmScriptExecute besides 0 (Windows error numbers, as the engine reports).
inline constexpr std::uint32_t kQfmScriptBadHandle = 6;     // no such open session
inline constexpr std::uint32_t kQfmScriptNoTransfer = 50;   // the call cannot be made
inline constexpr std::uint32_t kQfmScriptBadLine = 87;      // a null, empty or unknown line

// The mode a script session is opened with.
inline constexpr std::uint32_t kQfmScriptMode = 0x40;

// The notification record a script session is opened with (556 bytes): the window to
// notify at the end (none: no message), its message and lParam, the session's encryption
// number, the transfer id, the mode, then zeros.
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

// Opens a script session: `command` must be "SCRIPT". The handle (never 0), or 0 when the
// engine is not started, the command is another or the record is null. The record is copied.
QfmScriptHandle QfmScriptControlEx(std::uint32_t mode, const char* command,
                                   const QfmScriptNotify* record);
// One command line of an open session: 0 when accepted, else one of the results above.
// "SCRIPTEND" ends the session (the handle is then unknown).
std::uint32_t QfmScriptExecute(QfmScriptHandle handle, const char* line);
// Ends a session without its "SCRIPTEND" (nothing for an unknown handle).
void QfmScriptClose(QfmScriptHandle handle);

// What a session was told (tests and traces): its record and every line it accepted or
// refused, in order. Empty for an unknown handle.
struct QfmScriptState {
  bool open = false;
  QfmScriptNotify record{};
  std::vector<std::string> lines;
};
QfmScriptState QfmGetScriptState(QfmScriptHandle handle);
std::size_t QfmOpenScriptCount();

// The engine's shutdown and test reset: every session ends.
void QfmResetScripts();
