/*
 * Runs scripts for a controlling program, one line at a time. QfmScriptControl stores a line and
 * posts it to a loop, where RunLine parses it and sends a request to the local service; the
 * answers arrive in CommOwner and go through the same loop to HandleRecord. CommandEnd then
 * chooses between a result, a cancel and a retry after a lost connection, and PostUser reports the
 * final code. Posted work carries a run's id and looks the run up again, because the run may have
 * ended in between. Runs, statistics and browse answers share one lock.
 */
#include "lib/qfm/qfm_script_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_cmd.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_log.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/ini.h"

// ---- the script loop ----

namespace {

// The engine's own loop: one thread, a queue and a tick every second.
class EngineLoop final : public QfmScriptLoop {
 public:
  // A thread still running at the process's end is stopped, never left joinable.
  ~EngineLoop() override { Stop(); }
  // Queues work from any thread. The thread starts with the first post, and again with a post
  // after Stop, which leaves thread_ empty.
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(work));
    if (!thread_.joinable()) {
      // Stop leaves this set; without the reset a new thread would end as soon as its queue was
      // empty.
      stopping_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }
  // The id is atomic because it is compared on other threads, without the lock.
  bool OnLoop() const override { return std::this_thread::get_id() == id_.load(); }
  // Runs what is queued, then the thread ends.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      wake_.notify_one();
      // Taken out under the lock but joined after it is released, since Run needs the lock to
      // drain the queue and finish.
      thread = std::move(thread_);
    }
    // A thread cannot join itself, so a Stop called from work on the loop detaches the thread
    // instead.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
  }

 private:
  void Run() {
    id_.store(std::this_thread::get_id());
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      // Sleeps until a post, a stop or the next tick. A false wake-up does no harm, as all
      // conditions are tested again below.
      if (queue_.empty() && !stopping_) wake_.wait_until(hold, nextTick);
      // Queued work goes before both the stop and the tick, so Stop loses nothing and a tick waits
      // until the queue is empty.
      if (!queue_.empty()) {
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Work runs without the lock, as it may itself call Post.
        hold.unlock();
        work();
        hold.lock();
        continue;
      }
      if (stopping_) break;
      if (std::chrono::steady_clock::now() >= nextTick) {
        // Counted from now and not from the missed time: after work of three seconds there is one
        // tick, not three.
        nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        hold.unlock();
        QfmScriptTimerStep();
        hold.lock();
      }
    }
    // An empty id matches no running thread, so OnLoop is false once the thread has ended.
    id_.store(std::thread::id());
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
  bool stopping_ = false;
};

EngineLoop& OwnLoop() {
  // Built on first use, so a program that sets a loop of its own need not have this one at all.
  static EngineLoop loop;
  return loop;
}
std::atomic<QfmScriptLoop*> g_loop{nullptr};

std::int64_t SystemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::atomic<QfmScriptClock> g_clock{&SystemClock};
std::atomic<QfmScriptConfirmer> g_confirmer{nullptr};
std::atomic<const QfmScriptRunWindowHooks*> g_windowHooks{nullptr};

}  // namespace

// Null brings the engine's own loop back into use.
void QfmScriptSetLoop(QfmScriptLoop* loop) { g_loop.store(loop); }
QfmScriptLoop& QfmScriptLoopInUse() {
  QfmScriptLoop* loop = g_loop.load();
  return loop != nullptr ? *loop : OwnLoop();
}

void QfmScriptRunOnLoop(const std::function<void()>& work) {
  QfmScriptLoop& loop = QfmScriptLoopInUse();
  // Waiting for the loop on the loop's own thread would never end, so the work is called directly
  // there.
  if (loop.OnLoop()) {
    work();
    return;
  }
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
  // The work refers to locals of this call, which live until it has run because the caller waits
  // below.
  loop.Post([&] {
    work();
    // The notice is given while the lock is held, so the waiting caller cannot return and destroy
    // the condition variable before notify_all is done with it.
    std::lock_guard<std::mutex> hold(doneLock);
    done = true;
    doneChanged.notify_all();
  });
  std::unique_lock<std::mutex> hold(doneLock);
  doneChanged.wait(hold, [&] { return done; });
}
// Null restores the system clock, so QfmScriptNow has a function to call at all times.
void QfmScriptSetClock(QfmScriptClock clock) { g_clock.store(clock != nullptr ? clock : &SystemClock); }
std::int64_t QfmScriptNow() { return g_clock.load()(); }
void QfmScriptSetConfirmer(QfmScriptConfirmer confirmer) { g_confirmer.store(confirmer); }
void QfmScriptSetRunWindowHooks(const QfmScriptRunWindowHooks* hooks) { g_windowHooks.store(hooks); }

// The engine's own loop's thread ends (the engine's shutdown).
void QfmScriptLoopStop() { OwnLoop().Stop(); }

// ---- masking ----

std::string QfmScriptMaskLine(const std::string& line) {
  static const char kName[] = "LOGINPASSWORD";
  const std::size_t nameLength = sizeof kName - 1;
  // Masks the value and keeps the rest: "CALL h LOGINPASSWORD=abc LOG=x" becomes "CALL h
  // LOGINPASSWORD=******** LOG=x". The name is compared in any case.
  std::string out = line;
  bool quoted = false;
  for (std::size_t i = 0; i + nameLength <= out.size(); ++i) {
    if (out[i] == '"') quoted = !quoted;
    // Inside quotes the word is part of another option's value, so it is not taken for the option.
    if (quoted) continue;
    // The name must start the line or follow a blank, a tab or a slash, so that the end of a
    // longer word does not match.
    if (i > 0 && out[i - 1] != ' ' && out[i - 1] != '\t' && out[i - 1] != '/') continue;
    bool same = true;
    for (std::size_t k = 0; k < nameLength && same; ++k) {
      char c = out[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == kName[k];
    }
    if (!same) continue;
    std::size_t at = i + nameLength;
    while (at < out.size() && (out[at] == ' ' || out[at] == '\t')) ++at;
    // Without an equals sign there is no value to hide; blanks around the sign are allowed.
    if (at >= out.size() || out[at] != '=') continue;
    ++at;
    while (at < out.size() && (out[at] == ' ' || out[at] == '\t')) ++at;
    std::size_t end = at;
    // A quoted value goes with both quotes, so the count of quotes stays right for the rest of the
    // line. If the closing quote is missing, everything up to the end is masked.
    if (end < out.size() && out[end] == '"') {
      end = out.find('"', end + 1);
      end = end == std::string::npos ? out.size() : end + 1;
    } else {
      while (end < out.size() && out[end] != ' ' && out[end] != '\t' && out[end] != ';') ++end;
    }
    if (end == at) continue;
    // The mask has a fixed length, so it does not show how long the value was.
    out.replace(at, end - at, "********");
    // This is the last asterisk; the loop's step then moves past the mask and goes on looking for
    // further values.
    i = at + 7;
  }
  return out;
}

// ---- runs ----

namespace {

// QfmScriptControl cuts longer lines to this many bytes before they are stored, shown or parsed.
constexpr std::size_t kLineChars = 1655;
// Copy request flags the run sets (the executor reads them).
constexpr std::uint32_t kQfmCopyHostSendsFlag = 0x2;
// RunTransfer adds this bit for SYNC.
constexpr std::uint32_t kQfmFlagOnlyNewerBit = 0x4000000;
// Jobs that one run can hold at a time; the service's report of a further one is logged and
// dropped.
constexpr int kJobs = 2;
// Rows kept for one handle; later ones are dropped.
constexpr std::uint32_t kStatMax = 65535;

// Connection states of a run.
enum : int { kNone = 0, kOpening = 2, kCalled = 3, kClosing = 4, kStarting = 5, kConnected = 6 };

// The four settings records.
enum : int { kSetRecord = 0, kXConnectRecord = 1, kConnectionRecord = 2, kCommandRecord = 3 };
// One of four copies of the rules that lines set. SET writes to all four, CALL to the
// connection's, XCONNECT to its own, and a transfer line to the command's, which normally starts
// as a copy of the connection's.
struct Settings {
  std::uint32_t comErrorRule = 0;
  std::uint32_t errorRule = 0;
  std::uint32_t compression = 0;
  std::uint32_t encryption = 0;
  std::uint32_t flags = 0;
};

// One job that the service has opened for the run. A slot is free while used is false, and
// assigning an empty Job frees it together with its remembered decision.
struct Job {
  bool used = false;
  // Cleared when a copy request goes out and set by the job's copy end; the transfer is over when
  // no used job lacks it.
  bool done = false;
  std::uint32_t id = 0;
  BYTE peerInfo[kQfmPeerInfoBytes] = {};
  std::uint32_t decision = 0;  // remembered answers of confirmations (bits 0xFFF000 and 1)
  std::uint32_t code = 0;
  std::uint32_t extendedCode = 0;
};

// A copy request still to go after the running one (the second pass of SYNC and CLONE).
struct Pass {
  QfmRecCopy request;
};

}  // namespace

// All that is known of one run. It has at most one line in hand, marked by busy from the moment
// the line is accepted until PostUser ends it. QfmScriptRunCreate enters it in the table of runs,
// and Destroy takes it out and deletes it.
struct QfmScriptSession {
  std::uint32_t id = 0;
  std::uint32_t number = 0;
  std::uint32_t startFlags = 0;
  QfmScriptHandle handle = 0;
  QfmScriptNotify record{};
  QfmScriptCompletion completion = nullptr;
  void* argument = nullptr;

  // -1 while a line runs, then the code it ended with; a log that could not be written replaces it
  // at the end of the run.
  std::int32_t state = 0;
  std::uint32_t extended = 0;
  std::string line;
  std::string shown;  // the line as it may be shown
  bool busy = false;
  bool startShown = false;  // the line's start is in the statistics (it may run again)
  std::uint8_t verb = 0;
  bool connectWord = false;  // the line said CONNECT, not CALL

  int connection = kNone;
  QfmCommObj* comm = nullptr;
  // Keeps the row "Internal connect" to one per run, however often the connection is made again.
  bool connectedOnce = false;
  QfmRecSessionStart sessionStart;
  Job jobs[kJobs];
  bool xconnect = false;
  bool disconnectRequested = false;
  bool waitingForApplication = false;

  // Stays set until the next line is accepted, so whatever the service still answers is turned
  // into code 5.
  bool cancel = false;
  bool cancelling = false;
  std::uint32_t cancelCountdown = 0;
  bool hasSaved = false;
  std::uint32_t savedCode = 0;
  std::uint32_t savedExtended = 0;
  // The result of a transfer over several jobs: the first failure wins, and zero stands as long as
  // no job has failed.
  std::uint32_t firstCode = 0;
  std::uint32_t firstExtended = 0;
  bool haveFirst = false;
  int retries = 0;
  // Set where a repeated CALL would fail in the same way; CommandEnd then reports error 81 at
  // once.
  bool noRetry = false;
  // Zero means that no wait is running. QfmScriptTimerStep compares it with the clock.
  std::int64_t waitDeadline = 0;
  // The clock when the current line began: taken before its start line is shown, so that
  // whoever sees the line begun and moves the clock moves it past what the line counts from.
  std::int64_t lineBegan = 0;
  // Zero means that no retry is due; otherwise the line stays busy until this time has come.
  std::int64_t reconnectDeadline = 0;
  bool reconnecting = false;
  // The interrupted line, kept while callLine runs in its place to bring the connection back.
  std::string resumeLine;
  // The last CALL that got past its checks. While it is empty, a lost connection is not retried.
  std::string callLine;
  std::deque<Pass> passes;

  Settings settings[4];
  std::string logName;
  std::string logDescription;
  bool logAppend = false;

  QfmCmdParser* parser = nullptr;
  QfmCmd* cmd = nullptr;

  QfmScriptCounters counters;
  std::uint64_t fileWritten = 0;  // the running file's bytes reported so far

  QfmScriptBrowseResult browse;
  QfmWireRecord received;
  void* window = nullptr;  // the shown run window ([QFM] "ShowScriptDebug")
  const QfmScriptRunWindowHooks* windowHooks = nullptr;
  bool pretend = false;  // tests: connected without a comm object; sends are kept
  std::vector<QfmScriptSentRecord> sent;
};

namespace {

// The runs by id, and their statistics (read from any thread, written on the loop).
std::mutex& RunsLock() {
  // A local static exists from its first use, whatever order the globals of other files are built
  // in.
  static std::mutex lock;
  return lock;
}
std::map<std::uint32_t, QfmScriptSession*>& Runs() {
  static std::map<std::uint32_t, QfmScriptSession*> runs;
  return runs;
}
std::map<QfmScriptHandle, std::vector<QfmScriptStat>>& Stats() {
  static std::map<QfmScriptHandle, std::vector<QfmScriptStat>> stats;
  return stats;
}
std::map<QfmScriptHandle, QfmScriptBrowseResult>& Browses() {
  static std::map<QfmScriptHandle, QfmScriptBrowseResult> browses;
  return browses;
}
// Changed under RunsLock. The id identifies the run in posted work and callbacks, while
// g_runNumber only labels the trace.
std::uint32_t g_nextRunId = 0;
std::atomic<std::uint32_t> g_runNumber{0};

// The log files are written one at a time, whichever run writes.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

QfmScriptSession* FindRun(std::uint32_t id) {
  std::lock_guard<std::mutex> hold(RunsLock());
  auto found = Runs().find(id);
  // Null means that the run has ended. Posted work relies on this answer and does nothing then.
  return found != Runs().end() ? found->second : nullptr;
}

void Stat(QfmScriptSession* run, std::uint32_t kind, std::uint32_t code, std::uint32_t extended,
          const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(RunsLock());
    std::vector<QfmScriptStat>& list = Stats()[run->handle];
    // Past the limit the row is neither kept nor shown in the run window.
    if (list.size() >= kStatMax) return;
    list.push_back({kind, code, extended, text});
  }
  // Called after the lock is released, so a hook that reads the statistics does not block on it.
  if (run->window != nullptr && run->windowHooks->line != nullptr) run->windowHooks->line(run->window, text);
}

void ShowStatus(QfmScriptSession* run, const std::string& text) {
  if (run->window != nullptr && run->windowHooks->status != nullptr) run->windowHooks->status(run->window, text);
}

// What the run window says while a cancel is under way: the seconds the Host asked for,
// and once they have passed the plain notice (string 5184).
constexpr char kCancelNotice[] = "Canceling transfer, please wait.";
std::string CountdownText(std::uint32_t seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "Canceling transfer, please wait %lu seconds.",
                static_cast<unsigned long>(seconds));
  return text;
}
void ShowCountdown(QfmScriptSession* run) {
  // Seconds are shown while the countdown runs; at zero the plain notice takes their place.
  ShowStatus(run, run->cancelCountdown > 0 ? CountdownText(run->cancelCountdown) : std::string(kCancelNotice));
}

void AddCounter(QfmCounter* counter, std::uint64_t value) {
  QfmCounter add;
  // The counter keeps two halves: 0x100000005 is added as high 1 and low 5.
  add.high = static_cast<std::uint32_t>(value >> 32);
  add.low = static_cast<std::uint32_t>(value);
  QfmCounterAdd(counter, add);
}

QfmSession CallbackSession(const QfmScriptSession* run, std::uint32_t value) {
  QfmSession session;
  session.jobHandle = static_cast<std::uintptr_t>(run->handle);
  session.jobNumber = run->record.transferId;
  // Tells the receiver what the callback is about: the verb for a line's end, 0 for progress, 1000
  // for the start of the run and 1001 for its end.
  session.sessionValue = value;
  return session;
}

// The start and end rows of the action table for a command.
struct Rows {
  std::uint32_t start;
  std::uint32_t end;
};
Rows RowsOf(const QfmScriptSession* run) {
  switch (run->verb) {
    // CALL and CONNECT are one verb, so the word that the line used picks the rows.
    case kQfmVerbCall: return run->connectWord ? Rows{38, 39} : Rows{40, 41};
    case kQfmVerbCallEnd: return run->connectWord ? Rows{39, 39} : Rows{41, 41};
    case kQfmVerbSet: return {42, 42};
    case kQfmVerbWait: return {43, 44};
    case kQfmVerbRun: return {45, 46};
    case kQfmVerbCopy: return {47, 48};
    case kQfmVerbMove: return {49, 50};
    case kQfmVerbSync: return {51, 52};
    case kQfmVerbClone: return {53, 54};
    case kQfmVerbDel: return {55, 56};
    case kQfmVerbLogoff: return {57, 58};
    case kQfmVerbRestart: return {59, 60};
    case kQfmVerbPowerOff: return {61, 62};
    case kQfmVerbLockWorkstation: return {63, 64};
    case kQfmVerbUserCmd: return {65, 66};
    default: return {0, 41};
  }
}

bool IsTransfer(std::uint8_t verb) {
  return verb == kQfmVerbCopy || verb == kQfmVerbMove || verb == kQfmVerbSync ||
         verb == kQfmVerbClone;
}

void Notify(QfmScriptSession* run, QfmScriptEvent event) {
  // The completion is optional; without one, results are still kept as statistics and delivered by
  // the callbacks.
  if (run->completion == nullptr) return;
  QfmScriptLineEnd end;
  end.code = static_cast<std::uint32_t>(run->state);
  end.extendedCode = run->extended;
  end.counters = run->counters;
  run->completion(run->argument, end, event);
}

void RunLine(QfmScriptSession* run);
void CommandEnd(QfmScriptSession* run, std::uint32_t code, std::uint32_t extended);

// Ends the current line with a result: ScriptPostUser.
void PostUser(QfmScriptSession* run, std::uint32_t code, std::uint32_t extended) {
  // The first end counts. A late answer to a line that is already over stops here.
  if (!run->busy) return;
  if (run->hasSaved) {
    code = run->savedCode;
    extended = run->savedExtended;
    run->hasSaved = false;
  }
  QtlLogPrintf("\nQFM:%s() Command : %s Retcode : Rc=%d Ex=%d\n", "ScriptPostUser",
               run->shown.c_str(), static_cast<int>(code), static_cast<int>(extended));
  // The end row shows the masked text, as the trace above does.
  Stat(run, RowsOf(run).end, code, extended, run->shown);
  // Cleared before the callbacks below, so that the application may hand in the next line from
  // inside them.
  run->busy = false;
  run->waitDeadline = 0;
  run->reconnectDeadline = 0;
  run->waitingForApplication = false;
  // Drops a second pass that has not been sent, which would otherwise outlive the command it
  // belongs to.
  run->passes.clear();
  run->cancelling = false;
  run->state = static_cast<std::int32_t>(code);
  run->extended = extended;
  QfmSession session = CallbackSession(run, run->verb);
  QfmDeliverState(&session, code, extended);
  Notify(run, QfmScriptEvent::kLineEnded);
}

// ---- the connection to the local service ----

void CommOwner(QfmCommObj* comm, QtlDcb* block);

void DropJobs(QfmScriptSession* run) {
  for (Job& job : run->jobs) job = Job{};
}
int JobCount(const QfmScriptSession* run) {
  int n = 0;
  for (const Job& job : run->jobs) n += job.used;
  return n;
}

void CloseConnection(QfmScriptSession* run) {
  // Also called when nothing is open; it then just resets the state and writes no row.
  if (run->comm == nullptr) {
    run->connection = kNone;
    return;
  }
  QfmCommObj* comm = run->comm;
  // The pointer is cleared before the object is closed, so events still in the queue fail the
  // comparison in OnCommEvent.
  run->comm = nullptr;
  run->connection = kNone;
  // Jobs exist within a connection, so their ids mean nothing after it.
  DropJobs(run);
  Stat(run, 39, 0, 0, "Internal disconnect");
  CommObjTimeoutRemove(comm);
  QfmCommClose(comm);
}

bool Connect(QfmScriptSession* run) {
  run->connection = kOpening;
  // The id travels and not the pointer, so a late event cannot reach a deleted run.
  void* argument = reinterpret_cast<void*>(static_cast<std::uintptr_t>(run->id));
  if (!QfmCommCreate(&run->comm, &CommOwner, kQfmLocalPeer, 0, 0, argument, 0)) {
    run->comm = nullptr;
    run->connection = kNone;
    return false;
  }
  // True means that the opening has begun. The connection can be used once the service's session
  // start has set kConnected.
  return true;
}

// Sends one record (in-memory form) and the batch's end.
bool Send(QfmScriptSession* run, WORD command, const void* data, WORD length) {
  // For tests: the record is kept in sent instead of going to a transport.
  if (run->pretend && run->comm == nullptr) {
    if (run->connection != kConnected) return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    run->sent.push_back({command, std::vector<BYTE>(bytes, bytes + (bytes != nullptr ? length : 0))});
    return true;
  }
  // False means that nothing was sent and no answer will come, so the caller has to end the line.
  if (run->comm == nullptr || run->connection != kConnected) return false;
  if (CommObjAddSndBuffer(run->comm, command, data, length) != 0) return false;
  // The flush record marks the end of the batch; both records lie in the buffer before it is sent
  // as a whole.
  if (CommObjAddSndBuffer(run->comm, kQfmCmdFlush, nullptr, 0) != 0) return false;
  CommObjSendBuffer(run->comm);
  return true;
}

void ConnectionFailed(QfmScriptSession* run, std::uint32_t transportCode) {
  QtlLogPrintf("\r\nQFM script run %u: connection failed Rc=%u ", run->number,
               static_cast<unsigned>(transportCode));
  // Closed before the line is ended, so a retry or a new CALL starts from kNone.
  CloseConnection(run);
  // Code 81 is what CommandEnd takes for a communication error; the transport's own code goes
  // along as the extended one.
  if (run->busy) CommandEnd(run, 81, transportCode);
}

void HandleRecord(QfmScriptSession* run, const QfmWireRecord& record);

void OnCommEvent(std::uint32_t id, QfmCommObj* comm, int which, BYTE command, BYTE rc) {
  QfmScriptSession* run = FindRun(id);
  // The comparison drops events of a connection that this run has already closed or replaced.
  if (run == nullptr || run->comm != comm) return;
  // Any completion on the notice block counts as a lost connection; a return code of zero is
  // replaced by 81.
  if (which == 3) {
    ConnectionFailed(run, rc != 0 ? rc : 81);
    return;
  }
  // The send block drives the opening in steps: the remote procedure, the call, the streams and
  // last the start record with the script role. Each completion begins the next step.
  if (which == 1) {
    if (rc != 0) {
      ConnectionFailed(run, rc);
    } else if (command == kQtlCmdCallRemoteProc) {
      QfmCommCall(comm);
    } else if (command == kQtlCmdCall) {
      run->connection = kCalled;
      if (const BYTE code = QfmCommSetupStreams(comm, false); code != 0) ConnectionFailed(run, code);
    } else if (command == kQtlCmdStreamAlloc) {
      run->connection = kStarting;
      QfmCommSendStart(comm, kQfmRoleScript, 1);
    }
    return;
  }
  if (rc >= 1 && rc <= 254) {
    ConnectionFailed(run, rc);
    return;
  }
  // The receive side is ready, so the first receive is started; after that each handled record
  // starts the next one.
  if (command == kQtlCmdStreamAlloc) {
    QfmCommReceive(comm);
  } else if (command == kQtlCmdReceive) {
    const QfmWireRecord* decoded = QfmCommDecodeReceived(comm);
    // A record that cannot be decoded is skipped. The next receive must still be started, or the
    // run would hear nothing more.
    if (decoded == nullptr) {
      QtlLogText("\r\nQFM script run: a record that cannot be read ");
      QfmCommReceive(comm);
      return;
    }
    // Copied before the next receive is started, so the handler reads a record that this receive
    // cannot change.
    std::memcpy(&run->received, decoded, kQfmRecordHeaderSize + decoded->length);
    QfmCommReceive(comm);
    HandleRecord(run, run->received);
  }
}

void CommOwner(QfmCommObj* comm, QtlDcb* block) {
  int which = 0;
  // The three control blocks lie inside the comm object, so the address tells which of them has
  // completed.
  if (block == &comm->send.dcb) which = 1;
  else if (block == &comm->receive.dcb) which = 2;
  else if (block == &comm->notice.dcb) which = 3;
  if (which == 0) return;
  const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(comm->ownerArg));
  // The completions of a run that has ended (its hang-up) are nobody's.
  if (FindRun(id) == nullptr) return;
  // Read here and not on the loop, since the block may be in use for the next operation by the
  // time the posted work runs.
  const BYTE command = block->command;
  const BYTE rc = QfmCommBlockRc(block);
  // The transport's thread only hands the event on: the run's state is the loop's.
  QfmScriptLoopInUse().Post([id, comm, which, command, rc] { OnCommEvent(id, comm, which, command, rc); });
}

// ---- ending a command ----

void CommandEnd(QfmScriptSession* run, std::uint32_t code, std::uint32_t extended) {
  // The order of the checks below matters: a reconnect first gives back the interrupted line, a
  // cancel then overrides any code, and only after that is a retry considered.
  if (!run->busy) return;
  if (run->reconnecting) {
    // The CALL of a reconnect ended: the interrupted line runs again, or ends with it.
    run->reconnecting = false;
    run->line = run->resumeLine;
    run->shown = QfmScriptMaskLine(run->line);
    run->startShown = false;
    // After a failed CALL the code runs on into the checks below, so another retry can be set up
    // while the rule allows it.
    if (code == 0) {
      RunLine(run);
      return;
    }
  }
  if (run->disconnectRequested) {
    run->disconnectRequested = false;
    PostUser(run, 0, 0);
    return;
  }
  // Whatever the command ended with, a cancelled line reports 5, and it is not tried again.
  if (run->cancel) {
    PostUser(run, 5, 0);
    return;
  }
  if (code != 81) {
    PostUser(run, code, extended);
    return;
  }
  // A communication error: tried again 15 seconds later within the line's retry setting.
  const std::uint32_t rule = run->settings[IsTransfer(run->verb) ? kCommandRecord : kConnectionRecord].comErrorRule;
  // Rules 4 to 12 stand for one to nine retries: with 4 the test is retries < 1, with 12 it is
  // retries < 9. Other values end the line at the first loss.
  if (!run->noRetry && rule >= 4 && rule <= 12 && run->retries < static_cast<int>(rule) - 3 &&
      !run->callLine.empty()) {
    ++run->retries;
    // The line stays busy and nothing is sent; QfmScriptTimerStep calls Reconnect when the time
    // has come.
    run->reconnectDeadline = QfmScriptNow() + 15;
    Stat(run, 41, code, extended, "Communication error, retrying in 15 seconds");
    return;
  }
  PostUser(run, code, extended);
}

void Reconnect(QfmScriptSession* run) {
  run->reconnectDeadline = 0;
  // Jobs and connection go first, so that the CALL below finds kNone and opens a new connection.
  CloseConnection(run);
  run->reconnecting = true;
  // Swaps the CALL in for the interrupted line. CommandEnd swaps them back when reconnecting is
  // set.
  run->resumeLine = run->line;
  run->line = run->callLine;
  run->shown = QfmScriptMaskLine(run->line);
  run->startShown = false;
  RunLine(run);
}

// ---- options ----

bool YesNo(const QfmCmd& cmd, std::uint8_t option, bool* out) {
  std::uint8_t value = 0;
  // False means that the option is missing or not a yes or no. The output is then untouched, so
  // the caller's default stands.
  if (QfmCmdGetBool(cmd, option, &value) != 0) return false;
  *out = value != 0;
  return true;
}
std::string Text(const QfmCmd& cmd, std::uint8_t option) {
  const QfmCmdSlot* slot = QfmCmdFindSlot(cmd, option);
  // A missing option and one that holds no text both give an empty string; Has tells them apart.
  return slot != nullptr && slot->value.kind == kQfmValueText ? slot->value.text : std::string();
}
bool Has(const QfmCmd& cmd, std::uint8_t option) { return QfmCmdFindSlot(cmd, option) != nullptr; }

// Changes what the line names and leaves every other rule as it was, which lets later lines build
// on earlier ones.
void ApplyTo(Settings& s, const QfmCmd& cmd, bool transferLine) {
  std::uint32_t number = 0;
  if (QfmCmdGetNumber(cmd, kQfmOptOnComError, &number) == 0) s.comErrorRule = number;
  if (QfmCmdGetNumber(cmd, kQfmOptOnError, &number) == 0) s.errorRule = number;
  if (QfmCmdGetNumber(cmd, kQfmOptCompression, &number) == 0) {
    // The option's number is an index: 0, 1 and 2 become 1, 2 and 3, and 3 becomes 5. Greater
    // numbers are traced and leave the level alone.
    static const std::uint32_t kLevels[] = {1, 2, 3, 5};
    if (number < 4) {
      s.compression = kLevels[number];
    } else {
      QtlLogText("LEVEL_UNKNOWN !!!!!!");
    }
  }
  if (QfmCmdGetNumber(cmd, kQfmOptEncryption1, &number) == 0) s.encryption = number;
  // Read last, so this option wins when a line has both.
  if (QfmCmdGetNumber(cmd, kQfmOptEncryption2, &number) == 0) s.encryption = number;
  if (QfmCmdGetNumber(cmd, kQfmOptCopy, &number) == 0) {
    // The value 4 lets the Host send; any other value of the option turns the direction back.
    if (number == 4) s.flags |= kQfmCopyHostSendsFlag;
    else s.flags &= ~kQfmCopyHostSendsFlag;
  }
  struct Bit {
    std::uint8_t option;
    std::uint32_t bit;
  };
  static const Bit kBits[] = {
      {kQfmOptDelta, 0x80},          {kQfmOptCrashRecovery, 0x8000000},
      {kQfmOptOverwriteExisting, 0x100000}, {kQfmOptOverwriteHidden, 0x400000},
      {kQfmOptOverwriteReadOnly, 0x200000}, {kQfmOptOverwriteSystem, 0x800000},
      {kQfmOptSkipExisting, 0x1000}, {kQfmOptSkipHidden, 0x4000},
      {kQfmOptSkipReadOnly, 0x2000}, {kQfmOptSkipSystem, 0x8000},
      {kQfmOptSkipWriteError, 0x10000}, {kQfmOptSkipReadError, 0x20000}};
  static const Bit kTransferBits[] = {
      {kQfmOptS, 0x200}, {kQfmOptH, 0x100}, {kQfmOptU, 0x2000000}, {kQfmOptOneWay, 0x4}};
  auto apply = [&](const Bit& b) {
    bool yes = false;
    if (!YesNo(cmd, b.option, &yes)) return;
    // A "no" clears the bit that an earlier line may have set, while an absent option was left out
    // above.
    if (yes) s.flags |= b.bit;
    else s.flags &= ~b.bit;
  };
  for (const Bit& b : kBits) apply(b);
  // These options count on a transfer line only, so SET and CALL pass them by.
  if (transferLine)
    for (const Bit& b : kTransferBits) apply(b);
}

// The transfer options of a line (QfmApplyTransferOptions).
void ApplyTransferOptions(QfmScriptSession* run, const QfmCmd& cmd) {
  const std::uint8_t verb = run->verb;
  const bool transfer = IsTransfer(verb);
  if (verb == kQfmVerbSet) {
    if (Has(cmd, kQfmOptLog)) run->logName = Text(cmd, kQfmOptLog);
    if (Has(cmd, kQfmOptLogDescription)) run->logDescription = Text(cmd, kQfmOptLogDescription);
    bool append = false;
    // The log options belong to SET. Any other line that carries one leaves the four records
    // unchanged.
    if (YesNo(cmd, kQfmOptLogAppend, &append)) run->logAppend = append;
  } else if (Has(cmd, kQfmOptLog) || Has(cmd, kQfmOptLogDescription) ||
             Has(cmd, kQfmOptLogAppend)) {
    return;
  }
  // Each transfer starts afresh from the connection's rules, so the options of one COPY do not
  // reach the next. With start flag 1 they do, until a SET resets the record below.
  if (transfer && !(run->startFlags & 1)) run->settings[kCommandRecord] = run->settings[kConnectionRecord];
  if (verb == kQfmVerbSet) {
    if (run->startFlags & 1) run->settings[kCommandRecord] = run->settings[kConnectionRecord];
    // Done for all four records, so a SET also holds for connections and transfers that come
    // later.
    for (Settings& s : run->settings) ApplyTo(s, cmd, false);
  } else if (verb == kQfmVerbCall) {
    ApplyTo(run->settings[kConnectionRecord], cmd, false);
  } else if (verb == kQfmVerbXConnect) {
    ApplyTo(run->settings[kXConnectRecord], cmd, false);
  } else if (transfer) {
    ApplyTo(run->settings[kCommandRecord], cmd, true);
  }
}

// A Guest path in the form the executors take (drive letters); others stay as written.
std::string GuestPath(const std::string& path) {
  // Only a path from the root is translated; relative ones and those with a drive letter are
  // passed on.
  if (path.empty() || path[0] != '/') return path;
  std::string peer;
  if (QfmPathToPeer(QfmLocalDrives(), path, &peer) != 0) return path;
  // Puts back a closing separator that the translation dropped, so the path still reads as a
  // folder.
  if (path.size() > 1 && path.back() == '/' && (peer.empty() || peer.back() != '\\')) peer += '\\';
  return peer;
}

void CopyText(char* out, std::size_t size, const std::string& text) {
  // The whole field is zeroed first. At most size - 1 bytes are copied, so the text stays
  // terminated and no earlier bytes are sent along.
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), text.size() < size - 1 ? text.size() : size - 1);
}

// A path for a request to the job, in the Host's code page, which the serving side reads
// its requests' paths in; false (and the field empty) for a path it cannot hold, which
// would name another file there.
bool CopyHostPath(char* out, std::size_t size, const std::string& path) {
  std::string ansi;
  if (!QfmNameToHost(path, &ansi)) {
    std::memset(out, 0, size);
    return false;
  }
  CopyText(out, size, ansi);
  return true;
}

// ---- the commands ----

bool IsAddressTarget(const std::string& target) {
  if (QfmCmdSameName(target.c_str(), kQfmLocalPeer)) return true;
  // The other accepted form is "0qtl" followed by 14 hexadecimal digits, 18 characters in all.
  // Anything else is taken for the name of a phonebook file.
  if (target.size() != 18 || !QfmCmdSameName(target.substr(0, 4).c_str(), "0qtl")) return false;
  for (std::size_t i = 4; i < target.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(target[i]))) return false;
  return true;
}

// Sends record 33 for the target; false when it could not go.
bool StartJob(QfmScriptSession* run, const std::string& target) {
  BYTE start[kQfmJobStartBytes] = {};
  // Cut so that at least one zero of the cleared array remains as the terminator.
  std::memcpy(start, target.data(), target.size() < kQfmJobStartNameBytes - 1 ? target.size()
                                                                              : kQfmJobStartNameBytes - 1);
  start[kQfmJobStartCompressionAt] = static_cast<BYTE>(run->settings[kConnectionRecord].compression);
  Stat(run, 40, 0, 0, target);
  // Success means that the request is on its way. The job itself comes into being when the
  // service's kQfmCmdNewJob record arrives.
  return Send(run, kQfmCmdNewJob, start, sizeof start);
}

std::uint32_t RunCall(QfmScriptSession* run, const QfmCmd& cmd) {
  bool current = false;
  if (YesNo(cmd, kQfmOptLoginCredentials, &current) && current) {
    // There is no logon of the current user to hand on: the login fails.
    run->noRetry = true;
    CommandEnd(run, 81, 4103);
    return 0;
  }
  // Connects first and leaves the line pending. HandleRecord runs the same line again when the
  // session has started, and startShown keeps its start row from appearing twice.
  if (run->connection == kNone) {
    if (!Connect(run)) {
      run->noRetry = true;
      CommandEnd(run, 81, 2);
    }
    return 0;  // the line runs again once connected
  }
  // One CALL at a time: a second one before the group's end, or while the connection is still
  // being opened or closed, ends with 9.
  if (run->connection != kConnected || JobCount(run) != 0) {
    CommandEnd(run, 9, 0);
    return 0;
  }
  std::uint32_t mode = 0;
  const bool hasMode = QfmCmdGetNumber(cmd, kQfmOptMode, &mode) == 0;
  std::string target = Text(cmd, kQfmOptHost1);
  if (hasMode && mode == 1) {
    // A protocol profile: its protocol must be one the line knows.
    std::uint8_t names[kQfmProtocolNamesSize] = {};
    QfmGetProtocolNames(names);
    const std::string profile = Text(cmd, kQfmOptProfile);
    bool known = false;
    // The table has entries of 32 bytes; 31 are copied, so the name is terminated even if its
    // entry is full.
    for (std::size_t i = 0; i + 32 <= sizeof names && !known; i += 32) {
      char name[32] = {};
      std::memcpy(name, names + i, 31);
      known = name[0] != 0 && QfmCmdSameName(name, profile.c_str());
    }
    if (!known) return kQfmScriptSyntax;
  }
  // The name option stands in when no host is given.
  if (target.empty()) target = Text(cmd, kQfmOptName);
  // Kept for later retries. During a reconnect the line is this very CALL already.
  if (!run->reconnecting) run->callLine = run->line;
  if (IsAddressTarget(target)) {
    if (!StartJob(run, target)) CommandEnd(run, 81, 0);
    return 0;
  }
  // A phonebook file: the application makes the connection.
  std::string expanded;
  if (QfmExpandPath(target, &expanded, 0) != 0) expanded = target;
  const int fd = ::open(expanded.c_str(), O_RDONLY | O_CLOEXEC);
  // The file is opened just to see that it can be. RunLine turns 6251 into error 81 with extended
  // code 2, without a retry.
  if (fd < 0) return 6251;
  ::close(fd);
  // If the application does not listen for this event, nobody would answer and the line would
  // hang.
  if ((QfmEventMask() & kQfmMaskScriptConnect) == 0 || QfmUserRoutine() == nullptr) {
    CommandEnd(run, 13, 0);
    return 0;
  }
  // Set before the message goes out, because QfmScriptConnectAnswer ignores an answer for a run
  // that does not wait.
  run->waitingForApplication = true;
  if (run->xconnect) {
    QfmConnectDetails details;
    details.texts[0] = expanded.substr(0, 30);
    details.texts[1] = Text(cmd, kQfmOptLoginName).substr(0, 32);
    details.texts[2] = Text(cmd, kQfmOptLoginDomain).substr(0, 32);
    details.texts[3] = Text(cmd, kQfmOptLoginPassword).substr(0, 31);
    details.texts[4] = Text(cmd, kQfmOptGwName).substr(0, 16);
    details.texts[5] = Text(cmd, kQfmOptProfile).substr(0, 128);
    // The run's id goes out as the window and comes back as the window of QfmScriptConnectAnswer.
    details.window = run->id;
    details.answerMessage = 4806;
    QfmPostScriptConnectDetails(nullptr, run->record.transferId, details);
  } else {
    QfmPostScriptConnect(nullptr, run->record.transferId, expanded.c_str(), run->id, 4806);
  }
  return 0;
}

std::uint32_t RunTransfer(QfmScriptSession* run, const QfmCmd& cmd) {
  // A transfer needs a live connection and at least one job, which a CALL before it provides.
  if (run->connection != kConnected || JobCount(run) == 0) return kQfmScriptInvalid;
  std::uint32_t flags = run->settings[kCommandRecord].flags;
  if (run->startFlags & 0x20) flags |= 0x40;
  if (run->startFlags & 0x40) {
    // With this start flag each skip bit becomes the opposite of its overwrite bit. 0x101000
    // becomes 0x10E000: the first pair keeps overwrite and loses skip, and the other three gain
    // skip.
    const std::uint32_t pairs[4][2] = {
        {0x1000, 0x100000}, {0x2000, 0x200000}, {0x4000, 0x400000}, {0x8000, 0x800000}};
    for (const auto& pair : pairs) {
      if (flags & pair[1]) flags &= ~pair[0];
      else flags |= pair[0];
    }
  }
  QfmRecCopy request;
  request.flags = flags;
  const std::string d = Text(cmd, kQfmOptD);
  if (!d.empty()) {
    QfmDate date;
    // The date parser returns true for a text it cannot read. Without the option the request's
    // date stays as it was built.
    if (QfmParseDate(d.c_str(), &date, 1980)) return kQfmScriptSyntax;
    request.time.day = date.day;
    request.time.month = date.month;
    request.time.year = date.year;
  }
  std::string source = Text(cmd, kQfmOptSource);
  std::string target = Text(cmd, kQfmOptTarget);
  // Only the Guest's side is translated to drive letters: the target when the Host sends,
  // otherwise the source.
  const bool hostSends = (flags & kQfmCopyHostSendsFlag) != 0;
  if (hostSends) target = GuestPath(target);
  else source = GuestPath(source);
  if (run->verb == kQfmVerbMove) request.flags |= 0x400;
  if (run->verb == kQfmVerbSync) request.flags |= kQfmFlagOnlyNewerBit;
  if (run->verb == kQfmVerbClone) request.flags |= 0x100;
  if (!CopyHostPath(request.source, sizeof request.source, source) ||
      !CopyHostPath(request.destination, sizeof request.destination, target))
    return kQfmScriptInvalid;
  run->passes.clear();
  // SYNC and CLONE work in both directions unless the one-way bit 0x4 is set. The way back is
  // prepared now and sent when the first pass has ended.
  if ((run->verb == kQfmVerbSync || run->verb == kQfmVerbClone) && !(flags & 0x4)) {
    Pass back;
    back.request = request;
    // Flips the direction, whichever it was.
    back.request.flags ^= kQfmCopyHostSendsFlag;
    if (run->verb == kQfmVerbClone) back.request.flags |= 0x800 | 0x1000000;
    // Source and target swap sides, each in the form of its own side: the target folder
    // with the source's pattern goes back into the source's folder.
    const std::size_t cut = source.find_last_of("\\/:");
    const std::string pattern = cut == std::string::npos ? source : source.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? std::string() : source.substr(0, cut + 1);
    std::string there = target;
    if (!there.empty() && there.back() != '\\' && there.back() != '/') there += '\\';
    CopyHostPath(back.request.source, sizeof back.request.source, there + pattern);
    CopyHostPath(back.request.destination, sizeof back.request.destination, folder);
    run->passes.push_back(back);
  }
  // Forgets the results of the previous transfer. The second pass does not do this, so both passes
  // share one result.
  run->haveFirst = false;
  for (Job& job : run->jobs) {
    if (!job.used) continue;
    job.done = false;
    // Every job gets the same request under its own id, and the command lasts until all of them
    // have reported their end.
    request.jobId = job.id;
    if (!Send(run, kQfmCmdCopy, &request, sizeof request)) return 81;
  }
  return 0;
}

// The next pass of a SYNC or CLONE, or the end of the command.
void TransferPassEnded(QfmScriptSession* run) {
  // The way back starts only after a first pass without errors, and not after a cancel.
  if (!run->passes.empty() && !run->cancel &&
      !(run->haveFirst && run->firstCode != 0)) {
    // Copied and removed from the queue before sending, since CommandEnd below may clear the
    // queue.
    Pass pass = run->passes.front();
    run->passes.pop_front();
    for (Job& job : run->jobs) {
      if (!job.used) continue;
      job.done = false;
      pass.request.jobId = job.id;
      if (!Send(run, kQfmCmdCopy, &pass.request, sizeof pass.request)) {
        CommandEnd(run, 81, 0);
        return;
      }
    }
    return;
  }
  // Reached when no pass is left, or when a failure or a cancel makes the remaining one void.
  CommandEnd(run, run->haveFirst ? run->firstCode : 0, run->haveFirst ? run->firstExtended : 0);
}

// "prog params": the program is the first word (or the quoted start), the rest parameters.
void SplitProgram(const std::string& text, std::string* program, std::string* parameters) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::size_t end;
  // "\"C:\My app\a.exe\" /x" gives the program C:\My app\a.exe and the parameters /x. If the
  // closing quote is missing, the rest of the text is the program and there are no parameters.
  if (at < text.size() && text[at] == '"') {
    end = text.find('"', at + 1);
    *program = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    end = end == std::string::npos ? text.size() : end + 1;
  } else {
    end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    *program = text.substr(at, end - at);
  }
  while (end < text.size() && text[end] == ' ') ++end;
  *parameters = text.substr(end);
}

std::uint32_t RunProgramLine(QfmScriptSession* run, const QfmCmd& cmd) {
  if (run->connection != kConnected || JobCount(run) == 0) return kQfmScriptInvalid;
  std::string program, parameters;
  SplitProgram(Text(cmd, kQfmOptProgName), &program, &parameters);
  bool noWait = false;
  std::uint32_t wait = 1000;
  std::uint32_t timeout = 0;
  if (QfmCmdGetNumber(cmd, kQfmOptRunTimeout, &timeout) == 0) wait = timeout;
  // Tested last, so the no-wait option beats a timeout on the same line. With neither of them the
  // value is 1000.
  if (YesNo(cmd, kQfmOptNoWait, &noWait) && noWait) wait = 0;
  std::uint32_t mode = 0;
  const bool hasMode = QfmCmdGetNumber(cmd, kQfmOptRunMode, &mode) == 0;
  const Job* job = nullptr;
  for (const Job& j : run->jobs)
    if (j.used && job == nullptr) job = &j;
  // The short form cuts the parameters to the program's length and always shows the
  // program normally: the long form carries what the short one cannot.
  if (hasMode || parameters.size() > program.size()) {
    QfmRecRunLong request;
    request.jobId = job->id;
    static const std::uint32_t kShow[] = {0, 0, 0x1, 0x2, 0x4};
    // Modes 0 and 1 give 0, and 2, 3 and 4 give 1, 2 and 4; a mode beyond the table also gives 0.
    request.word2 = hasMode && mode < 5 ? kShow[mode] : 0;
    request.word3 = wait;
    CopyText(request.program, sizeof request.program, program);
    CopyText(request.parameters, sizeof request.parameters, parameters);
    return Send(run, kQfmCmdRunLong, &request, sizeof request) ? 0 : 81;
  }
  QfmRecRun request;
  request.jobId = job->id;
  request.word = wait;
  CopyText(request.program, sizeof request.program, program);
  CopyText(request.parameters, sizeof request.parameters, parameters);
  return Send(run, kQfmCmdRun, &request, sizeof request) ? 0 : 81;
}

const Job* FirstJob(const QfmScriptSession* run) {
  for (const Job& j : run->jobs)
    if (j.used) return &j;
  // Null when the run has no job; commands for a single job test for it before they send.
  return nullptr;
}

std::uint32_t RunWait(QfmScriptSession* run, const QfmCmd& cmd) {
  QfmTime time;
  if (QfmParseTime(Text(cmd, kQfmOptTime).c_str(), &time)) return kQfmScriptSyntax;
  bool relative = false;
  YesNo(cmd, kQfmOptDelay, &relative);
  // Counted from the line's start and not from now, so time spent on showing the start row does
  // not lengthen the wait.
  const std::int64_t now = run->lineBegan;
  if (relative) {
    // A delay of 00:01:30 sets the deadline 90 seconds after the start. The line then just waits
    // for QfmScriptTimerStep to end it.
    run->waitDeadline = now + time.hour * 3600 + time.minute * 60 + time.second;
    return 0;
  }
  const std::time_t t = static_cast<std::time_t>(now);
  // Starts from the current local day, so a time without a date means today.
  std::tm local{};
  localtime_r(&t, &local);
  const std::string dateText = Text(cmd, kQfmOptDate);
  if (!dateText.empty()) {
    QfmDate date;
    if (QfmParseDate(dateText.c_str(), &date, 1980)) return kQfmScriptSyntax;
    local.tm_mday = date.day;
    // The tm structure counts months from 0 and years from 1900.
    local.tm_mon = date.month - 1;
    local.tm_year = date.year - 1900;
  }
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  // Lets mktime find out whether daylight saving time holds on that day.
  local.tm_isdst = -1;
  run->waitDeadline = static_cast<std::int64_t>(std::mktime(&local));
  // A time that has passed ends at the next tick. It is not moved to the following day.
  if (run->waitDeadline <= now) run->waitDeadline = now;
  return 0;
}

std::uint32_t RunUserCommand(QfmScriptSession* run, const QfmCmd& cmd) {
  const Job* job = FirstJob(run);
  if (run->connection != kConnected || job == nullptr) return kQfmScriptInvalid;
  // The job hands on the peer's record 1 in its in-memory layout, not the line's.
  QfmRecSessionStart peer;
  std::memcpy(static_cast<void*>(&peer), job->peerInfo,
              sizeof peer < kQfmPeerInfoBytes ? sizeof peer : kQfmPeerInfoBytes);
  // The peer announces by this bit that it takes user commands; without it the line ends with 17
  // and nothing is sent.
  if (!(peer.capabilities & 0x1000)) {
    CommandEnd(run, 17, 0);
    return 0;
  }
  std::string text = Text(cmd, kQfmOptSource);
  // Cut before the search below, so an inventory request is recognised within the first 559 bytes
  // only.
  if (text.size() > 559) text.resize(559);
  static const char kInventory[] = "GET_INVENTORY=SI_COMPLETE";
  const std::size_t at = text.find(kInventory);
  // An inventory request is settled here: the application is told of the file, and no record goes
  // to the job.
  if (at != std::string::npos) {
    std::string name = text.substr(at + sizeof kInventory - 1);
    // Strips the separators between the keyword and the file name: ",;= /tmp/i" leaves "/tmp/i".
    while (!name.empty() && (name[0] == ',' || name[0] == ';' || name[0] == ' ' || name[0] == '='))
      name.erase(0, 1);
    std::string expanded;
    if (QfmExpandPath(name, &expanded, 0) != 0) expanded = name;
    // Only a file that can be opened is announced; otherwise the line ends with 35 and the
    // system's error number.
    const int fd = ::open(expanded.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      CommandEnd(run, 35, static_cast<std::uint32_t>(errno));
      return 0;
    }
    ::close(fd);
    QfmPostInventoryNotice(nullptr, run->record.transferId, run->callLine.c_str(), nullptr,
                           expanded.c_str());
    CommandEnd(run, 0, 0);
    return 0;
  }
  QfmRecTwoWordsPath request;
  request.word1 = job->id;
  CopyText(request.text, sizeof request.text, text);
  return Send(run, kQfmCmdUserCommand, &request, sizeof request) ? 0 : 81;
}

// QfmScriptRunLine: parses and executes the run's current line; 0 or the line's end code.
std::uint32_t ExecuteLine(QfmScriptSession* run) {
  run->lineBegan = QfmScriptNow();
  QfmCmd* cmd = run->cmd;
  // A refused line leaves two rows, the code with its column and then the parser's copy of the
  // line. The verb is still that of the line before.
  if (QfmCmdParse(run->parser, run->line.c_str(), cmd) != 0) {
    const QfmCmdError error = QfmCmdGetError(run->parser);
    char text[80];
    std::snprintf(text, sizeof text, "Syntax error 0x%X at column %u", static_cast<unsigned>(error.code),
                  static_cast<unsigned>(error.column));
    Stat(run, 37, error.code, error.column, text);
    Stat(run, 37, error.code, error.column, error.line);
    return kQfmScriptSyntax;
  }
  run->verb = QfmCmdGetCommandId(*cmd);
  run->connectWord = cmd->command != nullptr && QfmCmdSameName(cmd->command->name, "CONNECT");
  // A line without a command, such as a comment, succeeds at once and leaves no start row.
  if (run->verb == 0) {
    CommandEnd(run, 0, 0);
    return 0;
  }
  if (cmd->command != nullptr && QfmCmdSameName(cmd->command->name, "CONNECTEND"))
    run->connectWord = true;
  const Rows rows = RowsOf(run);
  // A line that runs again after connecting keeps its first start row. A reconnect clears the
  // mark, so the CALL and the resumed line each show theirs.
  if (rows.start != 0 && !run->startShown) Stat(run, rows.start, 0, 0, run->shown);
  run->startShown = true;
  // Must come before the command, since RunCall and RunTransfer read the records that it fills.
  ApplyTransferOptions(run, *cmd);
  switch (run->verb) {
    case kQfmVerbCall:
      return RunCall(run, *cmd);
    case kQfmVerbXConnect:
      // From here on the application gets every field of a call (message 19).
      run->xconnect = true;
      return RunCall(run, *cmd);
    case kQfmVerbCallEnd: {
      // Ends the jobs but keeps the connection to the service, which the next CALL uses again.
      if (JobCount(run) != 0) {
        Send(run, kQfmCmdStopAllJobs, nullptr, 0);
        DropJobs(run);
      }
      CommandEnd(run, 0, 0);
      return 0;
    }
    case kQfmVerbXConnectEnd:
      run->xconnect = false;
      // Unlike the end of a CALL, this also gives up the connection to the service.
      CloseConnection(run);
      CommandEnd(run, 0, 0);
      return 0;
    case kQfmVerbCopy:
    case kQfmVerbMove:
    case kQfmVerbSync:
    case kQfmVerbClone:
      return RunTransfer(run, *cmd);
    case kQfmVerbRun:
      return RunProgramLine(run, *cmd);
    case kQfmVerbSet:
      // The options were taken over above, so nothing is left to do or to wait for.
      CommandEnd(run, 0, 0);
      return 0;
    case kQfmVerbWait:
      return RunWait(run, *cmd);
    case kQfmVerbBrowse: {
      const Job* job = FirstJob(run);
      if (run->connection != kConnected || job == nullptr) return kQfmScriptInvalid;
      QfmRecPathRequest request;
      request.word1 = job->id;
      bool guest = false;
      YesNo(*cmd, kQfmOptGuest, &guest);
      request.word2 = guest ? 1 : 0;
      bool yes = false;
      // The default is 1. The options are tested in rising order and the last one wins: NEXT
      // together with END gives 3.
      request.word3 = 1;
      if (YesNo(*cmd, kQfmOptNext, &yes) && yes) request.word3 = 2;
      if (YesNo(*cmd, kQfmOptEnd, &yes) && yes) request.word3 = 3;
      if (YesNo(*cmd, kQfmOptDrives, &yes) && yes) request.word3 = 4;
      const std::string dir = Text(*cmd, kQfmOptDir);
      // Only a Guest folder is translated to drive letters; a Host folder goes as the line gives
      // it.
      if (!CopyHostPath(request.path, sizeof request.path, guest ? GuestPath(dir) : dir))
        return kQfmScriptInvalid;
      return Send(run, kQfmCmdBrowse, &request, sizeof request) ? 0 : 81;
    }
    case kQfmVerbDel: {
      const Job* job = FirstJob(run);
      if (run->connection != kConnected || job == nullptr) return kQfmScriptInvalid;
      QfmRecTwoWordsPath request;
      request.word1 = job->id;
      std::uint32_t flags = 0x10000 | 0x20;
      bool yes = false;
      // Each option adds its bits to the fixed base, so S and H together give 0x1D022.
      if (YesNo(*cmd, kQfmOptS, &yes) && yes) flags |= 0x1002;
      if (YesNo(*cmd, kQfmOptH, &yes) && yes) flags |= 0xC000;
      if (YesNo(*cmd, kQfmOptF, &yes) && yes) flags |= 0x2000;
      request.word2 = flags;
      if (!CopyHostPath(request.text, sizeof request.text, Text(*cmd, kQfmOptSource)))
        return kQfmScriptInvalid;
      return Send(run, kQfmCmdDelete, &request, sizeof request) ? 0 : 81;
    }
    case kQfmVerbLogoff:
    case kQfmVerbRestart:
    case kQfmVerbPowerOff:
    case kQfmVerbLockWorkstation: {
      const Job* job = FirstJob(run);
      if (run->connection != kConnected || job == nullptr) return kQfmScriptInvalid;
      // Indexed by the distance from LOGOFF, so the four verbs must stay consecutive and in this
      // order. The answers carry the next higher numbers, 55 to 61.
      static const WORD kRecords[] = {54, 56, 58, 60};
      QfmRecWord request;
      request.value = job->id;
      return Send(run, kRecords[run->verb - kQfmVerbLogoff], &request, sizeof request) ? 0 : 81;
    }
    case kQfmVerbUserCmd:
      return RunUserCommand(run, *cmd);
    default:
      return kQfmScriptSyntax;
  }
}

void RunLine(QfmScriptSession* run) {
  // A posted line may find that its run has become idle in the meantime.
  if (!run->busy) return;
  const std::uint32_t result = ExecuteLine(run);
  if (result == 6251) {
    // A call target that cannot be opened is not worth a retry.
    run->noRetry = true;
    CommandEnd(run, 81, 2);
  } else if (result != 0) {
    // A returned code ends the line directly, past the retry rules of CommandEnd. Zero means that
    // the line is pending or has already been ended.
    PostUser(run, result, 0);
  }
}

// ---- records from the local service ----

void Answer(QfmScriptSession* run, std::uint32_t jobId, std::uint32_t decision) {
  QfmRecTwoWords answer;
  answer.first = jobId;
  answer.second = decision;
  // The job holds the file until it gets this decision, so each path through Confirm sends one.
  Send(run, kQfmCmdDecision, &answer, sizeof answer);
}

// The bits of a decision word that settle a question of this code: for a file that
// exists its skip and overwrite bits, for one that is read-only, hidden or a system file
// besides those of its kind the skip of existing files (the file exists), for any other
// question the skips of errors.
std::uint32_t DecidingBits(std::uint32_t code) {
  // Bit 0x1000 is in all four attribute rows: a remembered skip of existing files also settles the
  // question about a read-only one.
  switch (code) {
    case 36: return 0x1000 | 0x100000;
    case 37: return 0x1000 | 0x2000 | 0x200000;
    case 38: return 0x1000 | 0x4000 | 0x400000;
    case 39: return 0x1000 | 0x8000 | 0x800000;
    default: return 0x10000 | 0x20000;
  }
}

void Confirm(QfmScriptSession* run, const QfmWireRecord& record) {
  // The two kinds of question have different layouts, but both name the job and the code.
  const bool description = record.command == kQfmCmdFileDescription;
  std::uint32_t jobId = 0, code = 0;
  if (description) {
    const auto* d = reinterpret_cast<const QfmRecFileDescription*>(record.payload);
    jobId = d->word1;
    code = d->word2;
  } else {
    const auto* r = reinterpret_cast<const QfmRecReply*>(record.payload);
    jobId = r->first;
    code = r->code;
  }
  // Stays null for an id that the run does not know. The question is still answered, but nothing
  // is remembered.
  Job* job = nullptr;
  for (Job& j : run->jobs)
    if (j.used && j.id == jobId) job = &j;
  const bool attributes = code >= 36 && code <= 39;
  // A remembered rule set answers only the questions it decides: one without this kind's
  // skip or overwrite bit would send the file again into the same question, for ever.
  if (job != nullptr && (job->decision & 1) && (job->decision & DecidingBits(code)) != 0) {
    Answer(run, jobId, job->decision);
    return;
  }
  // File attributes can be shown only when the record brings a description, so the other template
  // serves the remaining cases.
  const std::uint32_t templateId = description && attributes ? 10047 : 10031;
  std::uint32_t word = job != nullptr ? job->decision : 0;
  const QfmScriptConfirmer confirmer = g_confirmer.load();
  // Without a confirmer the question is treated as answered with 4400, so a run that nobody
  // watches does not stall.
  const std::uint32_t result =
      confirmer != nullptr ? confirmer(templateId, code, QfmGetErrorText(code), &word) : 4400;
  std::uint32_t decision = 0;
  if (result == 4400) {
    decision = 16;
  } else if (result == 4401) {
    decision = attributes ? 0xF00000 : 8;
  } else {
    // Keeps the rule bits of the word and adds the mark: 0x101000 becomes 0x101001, which the next
    // question of this job finds.
    decision = (word & 0xFFF000) | 1;
    if (job != nullptr) job->decision = decision;
  }
  Answer(run, jobId, decision);
}

// The transfer status of a run whose record names a transfer the application registered
// (message 7, its context the transfer id).
void PostStatus(QfmScriptSession* run, std::uint8_t kind, std::uint32_t value, std::uint32_t done,
                std::uint16_t value16, bool flag, const char* text) {
  // Zero means that the application registered no transfer, so there is nobody to tell.
  if (run->record.transferId == 0) return;
  QfmTransferStatus status;
  status.kind = kind;
  status.value = value;
  status.done = done;
  status.value16 = value16;
  status.flag = flag ? 1 : 0;
  if (text != nullptr) {
    // A writable copy, since the prefix is removed in place.
    char name[sizeof(QfmRecReport::text) + 1] = {};
    std::snprintf(name, sizeof name, "%s", text);
    QfmStripSidePrefix(name);
    status.text = name;
  }
  QfmPostTransferStatus(nullptr, run->record.transferId, status);
}

void Report(QfmScriptSession* run, const QfmRecReport& report) {
  std::uint64_t count = report.extendedCode;
  // A new file begins, so its byte count starts from zero again.
  if (report.action == 4 || report.action == 2) run->fileWritten = 0;
  if (report.action == 6 && report.code == 0) {
    // The count is the file's bytes so far: what is new since the last report is done.
    const std::uint64_t total = report.extendedCode;
    // Reports of 1000 and then 2500 bytes add 1000 and 1500. A total below the last one adds
    // nothing, where the subtraction would wrap around.
    count = total >= run->fileWritten ? total - run->fileWritten : 0;
    run->fileWritten = total;
    AddCounter(&run->counters.bytesDone, count);
  }
  if (report.action == 8 && report.code == 0) {
    AddCounter(&run->counters.filesDone, 1);
    // Cleared once the file is complete, so a following report cannot be measured against it.
    run->fileWritten = 0;
  }
  // One byte longer than the field, so the text is terminated even when the field is full.
  char text[sizeof report.text + 1] = {};
  std::memcpy(text, report.text, sizeof report.text);
  Stat(run, report.action, report.code, report.extendedCode, text);
  // A file begins (kind 3), moves on (2), fails (6) or is written whole (5).
  if (report.code != 0) {
    PostStatus(run, 6, 0, 0, static_cast<std::uint16_t>(report.code), true, text);
  } else if (report.action == 2 || report.action == 4) {
    PostStatus(run, 3, 0, 0, 0, false, text);
  } else if (report.action == 6) {
    PostStatus(run, 2, static_cast<std::uint32_t>(run->fileWritten),
               static_cast<std::uint32_t>(run->fileWritten), 0, false, text);
  } else if (report.action == 8) {
    PostStatus(run, 5, 0, 0, 0, false, text);
  }
  QfmSession session = CallbackSession(run, 0);
  // For action 6 this hands on the new bytes and not the total; for other actions it is the
  // record's own number.
  QfmDeliverProgress(&session, QfmProgress{{0, report.action, report.code,
                                            static_cast<std::uint32_t>(count)}});
}

void HandleRecord(QfmScriptSession* run, const QfmWireRecord& record) {
  switch (record.command) {
    case kQfmCmdSessionStart: {
      // Copies the shorter of the two lengths: a short record leaves the remaining fields alone,
      // and a long one cannot run past the structure.
      std::memcpy(&run->sessionStart, record.payload,
                  record.length < sizeof run->sessionStart ? record.length : sizeof run->sessionStart);
      // The service must answer in the script role; otherwise a waiting line ends with 7 and the
      // state does not become kConnected.
      if (run->sessionStart.role != kQfmRoleScript) {
        if (run->busy) CommandEnd(run, 7, 0);
        return;
      }
      run->connection = kConnected;
      if (!run->connectedOnce) {
        run->connectedOnce = true;
        Stat(run, 38, 0, 0, "Internal connect");
      }
      // The CALL that opened the connection is run a second time and now gets as far as asking for
      // its job.
      if (run->busy && (run->verb == kQfmVerbCall || run->verb == kQfmVerbXConnect)) RunLine(run);
      else if (run->busy) CommandEnd(run, 0, 0);
      return;
    }
    case kQfmCmdStatus: {
      const auto* status = reinterpret_cast<const QfmRecStatus*>(record.payload);
      // A status with a code means that the job is gone. Its slot is freed before the line ends,
      // so a new CALL is not refused because of it.
      if (status->code != 0)
        for (Job& job : run->jobs)
          if (job.used && job.id == status->jobId) job = Job{};
      if (run->busy) CommandEnd(run, status->code, status->extendedCode);
      return;
    }
    case kQfmCmdNewJob: {
      // A record too short for an id counts as 0.
      const std::uint32_t id = record.length >= 4 ? KxLoadLe32(record.payload) : 0;
      Job* free = nullptr;
      for (Job& job : run->jobs)
        if (!job.used && free == nullptr) free = &job;
      if (free == nullptr) {
        QtlLogPrintf("\r\nQFM script session overflow: session=%u statCount=%u capacity=%u",
                     run->number, static_cast<unsigned>(QfmScriptStatistics(run->handle).size()),
                     static_cast<unsigned>(kJobs));
        // The job is not taken in, and the current line is not ended by it.
        return;
      }
      free->used = true;
      free->id = id;
      // Taken over only if the record holds all of it; otherwise the zeros of the free slot stay,
      // and the capability test for user commands fails.
      if (record.length >= 4 + kQfmPeerInfoBytes)
        std::memcpy(free->peerInfo, record.payload + 4, kQfmPeerInfoBytes);
      if (run->busy && (run->verb == kQfmVerbCall || run->verb == kQfmVerbXConnect))
        CommandEnd(run, 0, 0);
      return;
    }
    case kQfmCmdReport:
      Report(run, *reinterpret_cast<const QfmRecReport*>(record.payload));
      return;
    case kQfmCmdCopyEnd: {
      const auto* end = reinterpret_cast<const QfmRecEnd*>(record.payload);
      bool all = true;
      for (Job& job : run->jobs) {
        if (job.used && job.id == end->jobId) {
          job.done = true;
          job.code = end->code;
          job.extendedCode = end->extendedCode;
          // If two jobs end with 0 and then 5, the result is 5; if they end with 5 and then 7, it
          // stays 5.
          if (!run->haveFirst || run->firstCode == 0) {
            run->haveFirst = true;
            run->firstCode = end->code;
            run->firstExtended = end->extendedCode;
          }
        }
        if (job.used && !job.done) all = false;
      }
      // Reported once per pass, when the last job has ended; the flag reflects that last job's
      // code.
      if (all) PostStatus(run, 7, 0, 0, 0, end->code != 0, nullptr);
      if (all && run->busy && IsTransfer(run->verb)) TransferPassEnded(run);
      return;
    }
    case kQfmCmdConfirm:
    case kQfmCmdFileDescription:
      Confirm(run, record);
      return;
    case kQfmCmdRunResult:
    case kQfmCmdDeleteEnd:
    case 55:
    case 57:
    case 59:
    case 61:
    case kQfmCmdUserCommandEnd: {
      const auto* end = reinterpret_cast<const QfmRecEnd*>(record.payload);
      // These answers all start with the same end record, so one branch serves them. An answer
      // that comes when no line is running is dropped.
      if (run->busy) CommandEnd(run, end->code, end->extendedCode);
      return;
    }
    case kQfmCmdBrowseAnswer: {
      const auto* words = reinterpret_cast<const std::uint32_t*>(record.payload);
      QfmScriptBrowseResult result;
      result.present = true;
      result.code = words[2];
      // An entry is present only in a record of exactly this size. A shorter one, such as the end
      // of a listing, gives just its code.
      if (record.length == sizeof(QfmRecBrowseEntry)) {
        const auto* entry = reinterpret_cast<const QfmRecBrowseEntry*>(record.payload);
        // The fields need not be terminated, so the length is bounded by their size.
        result.folder = std::string(entry->folder, strnlen(entry->folder, sizeof entry->folder));
        result.name = std::string(entry->name, strnlen(entry->name, sizeof entry->name));
        result.attributes = entry->attributes;
        result.size = (static_cast<std::uint64_t>(entry->size.high) << 32) | entry->size.low;
      }
      {
        std::lock_guard<std::mutex> hold(RunsLock());
        // Stored before the line is ended, so that a completion which calls QfmScriptLastBrowse
        // finds this answer.
        Browses()[run->handle] = result;
      }
      if (run->busy) CommandEnd(run, words[2], words[3]);
      return;
    }
    case kQfmCmdCancelAnswer: {
      const auto* words = reinterpret_cast<const QfmRecTwoWords*>(record.payload);
      // With several jobs the longest time counts: answers of 20 and 35 seconds show 35.
      // QfmScriptTimerStep takes one off per tick.
      if (words->second > run->cancelCountdown) run->cancelCountdown = words->second;
      Stat(run, 11, 0, 0, CountdownText(run->cancelCountdown));
      ShowCountdown(run);
      return;
    }
    case kQfmCmdWord50:
      // The job had nothing running to cancel.
      if (run->busy && run->cancel) CommandEnd(run, 5, 0);
      return;
    case kQfmCmdFlush:
      // The mark that closes a batch carries nothing to act on.
      return;
    default:
      QtlLogText("\r\n\r\n!!! UNKNOWN RECEIVE !!!\r\n\r\n");
      return;
  }
}

// ---- cancelling ----

void Cancel(QfmScriptSession* run) {
  if (!run->busy) return;
  // A line waiting for its retry has nothing running at the service, so it ends at once.
  if (run->reconnectDeadline != 0) {
    run->reconnectDeadline = 0;
    PostUser(run, 5, 0);
    return;
  }
  const bool sent = run->connection == kConnected;
  if (IsTransfer(run->verb)) {
    Stat(run, 11, 0, 0, kCancelNotice);
    ShowStatus(run, kCancelNotice);
    int asked = 0;
    for (const Job& job : run->jobs) {
      // Jobs that have already reported their end are not asked again.
      if (!job.used || job.done) continue;
      QfmRecWord word;
      word.value = job.id;
      if (sent && Send(run, kQfmCmdCancelJob, &word, sizeof word)) ++asked;
    }
    // If no request went out, no answer will end the line, so it is ended here. Otherwise the
    // jobs' copy ends do it, and CommandEnd turns the code into 5.
    if (asked == 0) PostUser(run, 5, 0);
  } else if (run->verb == kQfmVerbWait) {
    // A wait exists on this side alone, so there is nobody to ask.
    PostUser(run, 5, 0);
  } else if (run->verb == kQfmVerbRun || run->verb == kQfmVerbDel) {
    Stat(run, 11, 0, 0, kCancelNotice);
    ShowStatus(run, kCancelNotice);
    const Job* job = FirstJob(run);
    QfmRecWord word;
    word.value = job != nullptr ? job->id : 0;
    // RUN and DEL are cancelled by different records, but both name the first job, the one their
    // request went to.
    if (job == nullptr || !Send(run, run->verb == kQfmVerbRun ? kQfmCmdWord49 : kQfmCmdDeleteCancel,
                                &word, sizeof word)) {
      PostUser(run, 5, 0);
    }
  }
  // Other commands run to their end.
}

// ---- the log ----

std::string LogDate() {
  // Uses the exchangeable clock, so tests get a fixed date in the log.
  const std::time_t t = static_cast<std::time_t>(QfmScriptNow());
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%.2d-%.2d-%.4d  %.2u:%.2u", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min));
  return text;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // An interrupted write is repeated and a short one continued; a write of zero bytes counts as
    // a failure, or the loop would not end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteRecord(int fd, std::uint32_t action, std::uint32_t code, std::uint32_t extended,
                 const std::string& text) {
  QfmLogEntry entry;
  entry.action = action;
  entry.code = code;
  entry.extendedCode = extended;
  // Cuts the text to the size of the entry's field.
  std::snprintf(entry.text, sizeof entry.text, "%s", text.c_str());
  char record[kQfmLogRecordSize];
  QfmMakeLogRecord(record, entry);
  return WriteAll(fd, record, sizeof record);
}

// The script's log: 0, 10 (it does not open), 11 (writing failed) or 12 (an appended file
// that is no log).
std::uint32_t WriteLog(QfmScriptSession* run) {
  const std::string& name = run->logName;
  // An empty name, NULL and NONE in any case mean that no log is wanted, which is a success.
  if (name.empty() || QfmCmdSameName(name.c_str(), "NULL") || QfmCmdSameName(name.c_str(), "NONE"))
    return 0;
  // Held until the end, so two runs that log to one file write their blocks one after the other.
  std::lock_guard<std::mutex> hold(LogLock());
  std::string path;
  if (QfmExpandPath(name, &path, 0) != 0) path = name;
  // A bare file name goes into the log folder; a name with a slash is used where it points.
  if (path.find('/') == std::string::npos) {
    const std::string folder = QfmScriptLogFolder();
    if (folder.empty()) return 10;
    path = folder + path;
  }
  // The log names the files and Hosts a user worked with: the user's own, and never written
  // through a link or into anything but a regular file.
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags, 0600);
  struct stat st{};
  // Tested on the open descriptor and not on the path, so the answer is about the very file that
  // will be written.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    QtlLogPrintf("QFM Error opening log file : %ld", static_cast<long>(fd < 0 ? errno : EINVAL));
    if (fd >= 0) ::close(fd);
    return 10;
  }
  ::fchmod(fd, 0600);
  bool ok = true;
  // Appending requires that the file start with a version record, action 32. An empty file is
  // treated like a new one and gets that record.
  if (run->logAppend && st.st_size > 0) {
    char first[kQfmLogRecordSize];
    QfmLogEntry entry;
    if (::pread(fd, first, sizeof first, 0) != static_cast<ssize_t>(sizeof first) ||
        QfmReadLogRecord(&entry, first) || entry.action != 32) {
      ::close(fd);
      return 12;
    }
    ok = ::lseek(fd, 0, SEEK_END) >= 0;
  } else {
    ok = ::ftruncate(fd, 0) == 0 && WriteRecord(fd, 32, 100, 0, "Log Version");
  }
  // The description given by SET is the title of this run's block; the date stands in for a
  // missing one.
  const std::string title = run->logDescription.empty() ? LogDate() : run->logDescription;
  ok = ok && WriteRecord(fd, 33, 0, 0, title);
  std::vector<QfmScriptStat> lines;
  {
    // Copies the rows and then releases the lock, so slow writing does not hold up other runs.
    std::lock_guard<std::mutex> stats(RunsLock());
    lines = Stats()[run->handle];
  }
  for (const QfmScriptStat& line : lines) {
    // After the first failed write nothing more is written, and the function returns 11.
    if (!ok) break;
    ok = WriteRecord(fd, line.kind, line.code, line.extendedCode, line.text);
  }
  ok = ok && WriteRecord(fd, 34, 0, 0, LogDate());
  ::close(fd);
  if (!ok) {
    QtlLogPrintf("QFM Error writing log file : %ld", static_cast<long>(errno));
    return 11;
  }
  return 0;
}

void Destroy(QfmScriptSession* run, bool withLog) {
  // A line still running ends with 5 while the run is complete, so its last callback and its row
  // come as usual.
  if (run->busy) PostUser(run, 5, 0);
  // Sent before the connection is closed, as Send fails afterwards.
  if (JobCount(run) != 0) Send(run, kQfmCmdStopAllJobs, nullptr, 0);
  CloseConnection(run);
  // Written before the log, so that the file contains this row.
  Stat(run, 36, 0, 0, "Log Close");
  if (withLog) {
    if (const std::uint32_t r = WriteLog(run); r != 0) run->state = static_cast<std::int32_t>(r);
  }
  if (run->window != nullptr && run->windowHooks->close != nullptr) run->windowHooks->close(run->window);
  run->window = nullptr;
  QfmCmdFree(run->cmd);
  QfmCmdParserFree(run->parser);
  {
    // Taken out of the tables before the last callbacks, so events and posted work that arrive
    // late find no run.
    std::lock_guard<std::mutex> hold(RunsLock());
    Runs().erase(run->id);
    Stats().erase(run->handle);
    Browses().erase(run->handle);
  }
  // The end as a progress report ("Log Close") and as a state: an application may wait
  // for either.
  QfmSession ending = CallbackSession(run, 0);
  QfmDeliverProgress(&ending, QfmProgress{{0, 36, 0, 0}});
  QfmSession session = CallbackSession(run, 1001);
  QfmDeliverState(&session, 0, 0);
  // Comes after all other callbacks and before the delete, since it still reads the run's state
  // and counters.
  Notify(run, QfmScriptEvent::kRunEnded);
  delete run;
}

}  // namespace

// ---- the face toward the control ----

QfmScriptSession* QfmScriptRunCreate(std::uint32_t startFlags, QfmScriptHandle handle,
                                     const QfmScriptNotify& record,
                                     QfmScriptCompletion completion, void* argument) {
  auto* run = new (std::nothrow) QfmScriptSession();
  if (run == nullptr) return nullptr;
  if (QfmCmdParserCreate(&run->parser) != 0 || QfmCmdCreate(&run->cmd, 63) != 0) {
    QfmCmdParserFree(run->parser);
    delete run;
    return nullptr;
  }
  run->number = ++g_runNumber;
  run->startFlags = startFlags;
  run->handle = handle;
  run->record = record;
  run->completion = completion;
  run->argument = argument;
  {
    std::lock_guard<std::mutex> hold(RunsLock());
    // Skips 0 when the number wraps around, so a run's id is never zero.
    if (++g_nextRunId == 0) ++g_nextRunId;
    run->id = g_nextRunId;
    Runs()[run->id] = run;
    // A handle that was used before starts with empty statistics.
    Stats()[handle].clear();
  }
  // The run window shows itself only when asked for in the INI file.
  const QfmScriptRunWindowHooks* hooks = g_windowHooks.load();
  if (hooks != nullptr && hooks->open != nullptr &&
      GetPrivateProfileIntA("QFM", "ShowScriptDebug", 0, OsIniPathA()) != 0) {
    // Kept in the run, so the window is closed by the same set of hooks that opened it, even if
    // the hooks are changed meanwhile.
    run->windowHooks = hooks;
    run->window = hooks->open(handle);
  }
  Stat(run, 35, 0, 0, "Log Open");
  QfmSession session = CallbackSession(run, 1000);
  QfmDeliverState(&session, 0, 0);
  return run;
}

std::uint32_t QfmScriptControl(QfmScriptSession* run, const char* line) {
  if (run == nullptr) return kQfmScriptNoRun;
  std::string text = line != nullptr ? std::string(line) : std::string();
  if (text.size() > kLineChars) text.resize(kLineChars);
  char word[32] = {};
  // Only the first word in capitals decides whether the line is handled here or goes to the
  // parser.
  QfmFirstWord(word, word + sizeof word - 1, text.c_str());
  for (char* c = word; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  const std::string first = word;
  // Accepted while a line is still running; Destroy then ends that line with 5 before it writes
  // the log.
  if (first == "SCRIPTEND") {
    const std::uint32_t id = run->id;
    QfmScriptLoopInUse().Post([id] {
      if (QfmScriptSession* r = FindRun(id)) Destroy(r, true);
    });
    return 0;
  }
  if (first == "CANCEL") {
    if (!run->busy) return kQfmScriptInvalid;
    // A repeated cancel succeeds without posting again, so the jobs are asked once.
    if (run->cancel) return 0;
    // Set at once and not on the loop, so an answer that is handled before the posted Cancel
    // already ends the line with 5.
    run->cancel = true;
    run->cancelling = true;
    const std::uint32_t id = run->id;
    QfmScriptLoopInUse().Post([id] {
      if (QfmScriptSession* r = FindRun(id)) Cancel(r);
    });
    return 0;
  }
  if (run->busy) return kQfmScriptBusy;
  // Clears what the previous line left behind; a remembered cancel would end the new line with 5.
  run->cancel = false;
  run->cancelling = false;
  run->noRetry = false;
  run->retries = 0;
  run->hasSaved = false;
  run->line = text;
  // Everything shown or traced from here on uses this masked copy, while the parser gets the full
  // line.
  run->shown = QfmScriptMaskLine(text);
  run->startShown = false;
  QtlLogPrintf("\r\nQFM script run %u line : %s", run->number, run->shown.c_str());
  // Set here and not on the loop, so a second line handed in before the loop has begun this one is
  // refused as busy.
  run->busy = true;
  run->state = -1;
  const std::uint32_t id = run->id;
  QfmScriptLoopInUse().Post([id] {
    if (QfmScriptSession* r = FindRun(id)) RunLine(r);
  });
  return 0;
}

QfmScriptCounters QfmScriptRunCounters(const QfmScriptSession* run) {
  // A missing run has empty counters.
  return run != nullptr ? run->counters : QfmScriptCounters{};
}

void QfmScriptRunsDropAll() {
  // The ids are collected first, because Destroy takes the same lock and removes entries from the
  // table.
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard<std::mutex> hold(RunsLock());
    for (const auto& [id, run] : Runs()) ids.push_back(id);
  }
  for (std::uint32_t id : ids)
    if (QfmScriptSession* run = FindRun(id)) Destroy(run, false);
}

void QfmScriptTimerStep() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard<std::mutex> hold(RunsLock());
    for (const auto& [id, run] : Runs()) ids.push_back(id);
  }
  const std::int64_t now = QfmScriptNow();
  for (std::uint32_t id : ids) {
    QfmScriptSession* run = FindRun(id);
    // Looked up again for each id, as the callbacks of one run may have ended another.
    if (run == nullptr) continue;
    // The line may end up to one tick after its deadline, since the engine's loop calls this once
    // a second.
    if (run->busy && run->verb == kQfmVerbWait && run->waitDeadline != 0 && now >= run->waitDeadline) {
      run->waitDeadline = 0;
      CommandEnd(run, 0, 0);
    }
    if (run->busy && run->reconnectDeadline != 0 && now >= run->reconnectDeadline) Reconnect(run);
    if (run->cancelCountdown > 0) {
      --run->cancelCountdown;
      ShowCountdown(run);
    }
    // Every tick reports the counters of a busy run, also when they have not changed.
    if (run->busy) Notify(run, QfmScriptEvent::kCounters);
  }
}

std::vector<QfmScriptStat> QfmScriptStatistics(QfmScriptHandle handle) {
  std::lock_guard<std::mutex> hold(RunsLock());
  auto found = Stats().find(handle);
  // Returns a copy, so the caller can go through it while the run adds rows. It is empty once the
  // run has ended, as Destroy removes the entry.
  return found != Stats().end() ? found->second : std::vector<QfmScriptStat>{};
}

QfmScriptBrowseResult QfmScriptLastBrowse(QfmScriptHandle handle) {
  std::lock_guard<std::mutex> hold(RunsLock());
  auto found = Browses().find(handle);
  return found != Browses().end() ? found->second : QfmScriptBrowseResult{};
}

void QfmScriptConnectAnswer(std::uint32_t window, std::uint32_t subCode, std::uint32_t code,
                            const char* target) {
  // Copied, because the caller's text may be gone when the loop runs the work.
  std::string host = target != nullptr ? std::string(target) : std::string();
  QfmScriptLoopInUse().Post([window, subCode, code, host] {
    QfmScriptSession* run = FindRun(window);
    // Ignores an answer that nobody waits for, such as one that comes after the line was cancelled
    // or the run ended.
    if (run == nullptr || !run->waitingForApplication) return;
    run->waitingForApplication = false;
    if (subCode == 1) {
      // The application made the connection: the job goes to the Host it reached.
      if (code != 0) {
        CommandEnd(run, 81, code);
      } else if (!IsAddressTarget(host) || !StartJob(run, host)) {
        CommandEnd(run, 81, 0);
      }
    } else if (subCode == 2) {
      QtlLogText(" Skipping Hangup Now message, we are running in script mode and this is a communication error ");
    } else if (subCode == 3) {
      CommandEnd(run, code, 0);
    }
  });
}

std::string QfmScriptLogFolder() {
  char* folder = KxFolderPathA(kFolderLocalAppData, "pelgar/");
  if (folder == nullptr) return {};
  std::string path(folder);
  // The folder text belongs to the caller and is freed once it has been copied.
  OsHeapFree(folder);
  if (path.empty()) return {};
  if (path.back() != '/') path += '/';
  // Made for the user alone; an existing folder is taken as it is.
  std::string made;
  // Makes each level in turn: for "/a/b/" first "/a", then "/a/b". Starting at 1 leaves out the
  // root, and a level that exists is no error.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      made = path.substr(0, at);
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return {};
    }
  }
  return path;
}

// ---- tests and the fuzz target ----

void QfmScriptRunPretendConnected(QfmScriptSession* run) {
  run->pretend = true;
  // Sets what a session start would set, so lines run at once and Send keeps their records in
  // sent.
  run->connection = kConnected;
  run->connectedOnce = true;
}

void QfmScriptRunBeginForTesting(QfmScriptSession* run, const char* line) {
  if (run->busy) return;
  run->cancel = false;
  // Does what QfmScriptControl does for a line, but runs it directly on the caller's thread, so
  // the result can be examined when the call returns.
  run->line = line;
  run->shown = QfmScriptMaskLine(run->line);
  run->startShown = false;
  run->busy = true;
  run->state = -1;
  RunLine(run);
}

void QfmScriptRunCancelForTesting(QfmScriptSession* run) {
  if (!run->busy || run->cancel) return;
  run->cancel = true;
  // Calls Cancel directly, with the same two conditions that QfmScriptControl tests.
  Cancel(run);
}

void QfmScriptRunReceiveForTesting(QfmScriptSession* run, const QfmWireRecord& record) {
  // The length is part of the given record, so it is checked before it sets the size of the copy.
  if (record.length > kQfmRecordPayloadMax) return;
  std::memcpy(&run->received, &record, kQfmRecordHeaderSize + record.length);
  HandleRecord(run, run->received);
}

std::int32_t QfmScriptRunState(const QfmScriptSession* run) { return run->state; }
int QfmScriptRunJobs(const QfmScriptSession* run) { return JobCount(run); }
std::vector<QfmScriptSentRecord> QfmScriptRunTakeSent(QfmScriptSession* run) {
  // Hands the records over and leaves an empty list, so each call returns what was sent since the
  // last one.
  return std::exchange(run->sent, {});
}

// Ends the run at once on the caller's thread and writes no log file.
void QfmScriptRunFree(QfmScriptSession* run) { Destroy(run, false); }
