#pragma once
// Script runs: what runs the lines of one script. A run parses each line (qfm_cmd.h),
// keeps a connection to the engine's own service ("QFM-LOCAL") in the script-execution
// role, starts up to two jobs there against the Hosts its CALL lines name, turns its
// commands into records for those jobs and ends each line with a code of the error table.
// Everything it does happens on the script loop, one logical thread for every run: the
// control's slot work, the run's lines, its connection's events and its one-second timer
// arrive there as posted work, so a run needs no lock.
//
// The statistics of a run (every command's start and end, connects, the jobs' reports)
// are kept as lines; when the run ends and a log name was set they go into the script's
// log file, one 205-byte record per line. Lines and traces never hold a LoginPassword:
// its value is masked wherever a line is shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_text.h"

struct QfmScriptSession;

// ---- the script loop ----

// Where every run's work runs. The engine's own loop is a thread of the engine with a
// one-second tick; a window layer may put one of its own in place (a logical loop of the
// GUI thread) before the first run.
class QfmScriptLoop {
 public:
  virtual ~QfmScriptLoop() = default;
  // Queues work (first in, first out; from any thread).
  virtual void Post(std::function<void()> work) = 0;
  // Whether the caller is the loop's own thread.
  virtual bool OnLoop() const = 0;
  // On the loop's own thread: goes on running the loop's work until `done` holds, for a
  // caller that must wait there for what the loop does (a line's end). False when the loop
  // cannot wait on itself; the caller then does not wait.
  virtual bool RunUntil(const std::function<bool()>& done) {
    (void)done;
    return false;
  }
};
// Null puts the engine's own loop back.
void QfmScriptSetLoop(QfmScriptLoop* loop);
QfmScriptLoop& QfmScriptLoopInUse();
// Runs `work` on the loop in use and waits for it, after whatever was queued before it;
// at once when the caller is the loop's own thread.
void QfmScriptRunOnLoop(const std::function<void()>& work);
// Runs the timer step of every run now (the loop's tick does it every second).
void QfmScriptTimerStep();

// The clock of WAIT and of the retry and cancel deadlines: seconds since the epoch.
// Tests set their own; null puts the system's back.
using QfmScriptClock = std::int64_t (*)();
void QfmScriptSetClock(QfmScriptClock clock);
std::int64_t QfmScriptNow();

// ---- one run ----

// What a run's line left behind, copied into its slot when the line ends.
struct QfmScriptCounters {
  QfmCounter bytesDone;
  QfmCounter bytesTotal;
  QfmCounter filesDone;
  QfmCounter filesTotal;
};
struct QfmScriptLineEnd {
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  QfmScriptCounters counters;
};

// The run's completion call-back: a line ended, the run has ended and is gone, or only its
// counters moved (the timer's copy while a line runs). Called on the loop.
enum class QfmScriptEvent : std::uint8_t { kLineEnded, kRunEnded, kCounters };
using QfmScriptCompletion = void (*)(void* argument, const QfmScriptLineEnd& end,
                                     QfmScriptEvent event);

// "SCRIPT": makes a run with the start flags, its handle and notification record (for the
// session call-backs); null when memory ran out. On the loop.
QfmScriptSession* QfmScriptRunCreate(std::uint32_t startFlags, QfmScriptHandle handle,
                                     const QfmScriptNotify& record,
                                     QfmScriptCompletion completion, void* argument);
// Every other line of an existing run: "SCRIPTEND" closes it (0); "CANCEL" (2 when it is
// not busy); others start the line (4 while busy). On the loop.
std::uint32_t QfmScriptControl(QfmScriptSession* run, const char* line);
// The run's counters now (the finished lines' and the running line's). On the loop.
QfmScriptCounters QfmScriptRunCounters(const QfmScriptSession* run);
// Ends every run at once, without their logs (the engine's shutdown). On the loop.
void QfmScriptRunsDropAll();

// ---- what users of a run see (the run window, tests) ----

// What the run sent since the last call (in-memory payloads).
struct QfmScriptSentRecord {
  std::uint16_t command = 0;
  std::vector<std::uint8_t> payload;
};

struct QfmScriptStat {
  std::uint32_t kind = 0;  // an action id of the action table
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
  std::string text;
};
// The statistics lines of the run behind a handle (empty when there is none). Any thread.
std::vector<QfmScriptStat> QfmScriptStatistics(QfmScriptHandle handle);
// The last browse answer's name and folder, for the caller of a BROWSE line.
struct QfmScriptBrowseResult {
  bool present = false;
  std::uint32_t code = 0;
  std::string folder;
  std::string name;
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};
QfmScriptBrowseResult QfmScriptLastBrowse(QfmScriptHandle handle);

// The confirmation a run asks for when a job meets a file it may not simply overwrite:
// the dialog template (10031, or 10047 for a file description), the question's code and
// text, and the decision word the dialog edits (10047). The answer is the dialog's result:
// 4400 skip, 4401 retry, 4402 the same for every further question of the kind. Without a
// confirmer the run skips.
using QfmScriptConfirmer = std::uint32_t (*)(std::uint32_t templateId, std::uint32_t code,
                                             const std::string& text, std::uint32_t* decision);
void QfmScriptSetConfirmer(QfmScriptConfirmer confirmer);

// The run window a window layer shows for each run when [QFM] "ShowScriptDebug" is set:
// made when the run starts, told each statistics line and the status text, closed when
// the run ends. All on the script loop. Null hooks: no window.
struct QfmScriptRunWindowHooks {
  void* (*open)(QfmScriptHandle handle) = nullptr;
  void (*line)(void* window, const std::string& text) = nullptr;
  void (*status)(void* window, const std::string& text) = nullptr;
  void (*close)(void* window) = nullptr;
};
void QfmScriptSetRunWindowHooks(const QfmScriptRunWindowHooks* hooks);

// A script line as it may be shown: the value of a LoginPassword masked.
std::string QfmScriptMaskLine(const std::string& line);

// The answer of the application to a run's connection request (messages 1 and 19): the
// window word of the request names the run. Sub-code 1 connected (`code` 0) to the Host at
// `target` (its "0qtl" address text) or failed, 2 hung up, 3 ended. Any thread.
void QfmScriptConnectAnswer(std::uint32_t window, std::uint32_t subCode, std::uint32_t code,
                            const char* target = nullptr);

// The folder script logs without a folder go to (ends with '/'), made when missing; empty
// when there is none.
std::string QfmScriptLogFolder();

// ---- tests and the fuzz target (on the caller's thread, no loop) ----

struct QfmWireRecord;
// The run believes it is connected to the local service (no comm object: what it sends
// goes nowhere).
void QfmScriptRunPretendConnected(QfmScriptSession* run);
// Begins a line as the control does and runs it at once.
void QfmScriptRunBeginForTesting(QfmScriptSession* run, const char* line);
void QfmScriptRunCancelForTesting(QfmScriptSession* run);
// A record (in-memory form) as if the local service had sent it.
void QfmScriptRunReceiveForTesting(QfmScriptSession* run, const QfmWireRecord& record);
// -1 while a line runs, else the last line's result; the jobs the run knows.
std::int32_t QfmScriptRunState(const QfmScriptSession* run);
int QfmScriptRunJobs(const QfmScriptSession* run);
// What the run sent since the last call.
std::vector<QfmScriptSentRecord> QfmScriptRunTakeSent(QfmScriptSession* run);
// Ends the run without its log.
void QfmScriptRunFree(QfmScriptSession* run);
