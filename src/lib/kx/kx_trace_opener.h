#pragma once
// The Guest program's opener of the shared trace log, so that one log covers the program
// and the engine it hosts. The ring's layout and its writers are the engine's
// (lib/base/qtl_trace.h); this opener only finds or makes the mapping and checks its
// header before the program relies on it.
//
// Unlike the engine, which opens the global name, then the local one, and creates the
// local one, the program opens the local name and, when it must create the log, creates
// the global name first (falling back to the local name with a warning). Either way both
// end on one mapping: the engine looks for the global name first.
//
// Whichever process creates the mapping fixes its size. [QTL] "QTLLOGKB" in "Pelgar.INI"
// sets it in thousands of bytes; the program's default is 500 (values below 30 or above
// 2147483 also give 500) where the engine's is 1000, so an opener that finds the log takes
// the size it has.
//
// The state is process-wide; the main frame opens the log at start, and nothing here is
// meant to be called from two threads at once.

#include <cstdint>

// OpenTraceLog and InitTraceLog results besides 0 (failure, message set).
inline constexpr int kTraceLogExisting = 1;
inline constexpr int kTraceLogCreated = -1;  // negative, all bits of the low byte set

inline constexpr int kTraceLogDefaultKb = 500;
inline constexpr int kTraceLogMinimumKb = 30;
inline constexpr int kTraceLogMaximumKb = 2147483;

// Opens or creates the log: 1 for an existing log, -1 for a new one, 0 on failure.
int OpenTraceLog();
// Opens the log; writes the fresh header of a new log, and checks the header of one that
// existed. The result of OpenTraceLog, or 0 with the message set.
int InitTraceLog();
// Writes the fresh header again. False when there is no usable view, or when the view is
// read-only (a log that another process created is mapped read-only).
bool ResetTraceLog();
// A view exists and the smaller of the header's ring size and the usable size is above 10.
bool IsTraceLogValid();
// Unmaps the view, closes the mapping and clears the state, message included.
void CloseTraceLog();

// The last problem, for the caller to show or log; null when none. The warning about a
// session-only log leaves the log usable.
const char* TraceLogMessage();
// The mapped log (header included), null when none, and its usable size in bytes.
const std::uint8_t* TraceLogView();
std::uint32_t TraceLogUsableSize();
