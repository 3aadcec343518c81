#include "lib/qtl/qtl2_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_module.h"
#include "lib/base/os_folders.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_recv.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_send.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"

namespace {

constexpr const char kBuildText[] = __DATE__ " " __TIME__;
constexpr const char kIniSection[] = "QTL";

constexpr DWORD kThreadStack = 0x5000;
constexpr DWORD kTimerSleepOpen = 51;
constexpr DWORD kTimerSleepChanging = 1;
constexpr DWORD kUserSleep = 51;
// Stream tickles asked for between two ticks that run at once; the rest wait for the tick,
// so that a stream asking for itself on every pass cannot keep the timer thread busy.
constexpr int kEarlyTicklesPerTick = 16;

constexpr BYTE kTicksPerSecond = 18;
constexpr BYTE kSecondsPerMinute = 60;
constexpr WORD kTimeoutRetryTicks = 54;

constexpr DWORD kHangAfterMs = 550;
// The close hangs ports up under this reason (only traced).
constexpr std::uint32_t kCloseReserveReason = 35;
constexpr DWORD kHangReportGapMs = 120000;
constexpr DWORD kHangRecheckMs = 110;

constexpr DWORD kSpeedWindowTicks = 364;
constexpr DWORD kSpeedBytesLimit = 2949840;  // bytes * 728 stays within 32 bits below it

constexpr BYTE kDefaultPerRun = 22;
constexpr WORD kDefaultKernelQueue = 1000;
constexpr DWORD kDefaultBroadcastRoom = 500;
constexpr WORD kDefaultAddNameInterval = 3;
constexpr WORD kUserNever = 65535;

// The send queues are drained by the line drivers; a dead driver must not hold the close
// for ever.
constexpr int kDrainRounds = 1000;
constexpr DWORD kDrainSleep = 5;
// The close's wait for the service thread to run the kernel queue empty.
constexpr DWORD kKernelRunWaitMs = 5000;
constexpr DWORD kKernelRunWaitSlice = 5;

// 32-bit kind, then the 64-bit value: a pointer travels in the value here.
constexpr std::uint32_t kKernelEntrySize = 12;

QtlEngineCore g_core;
std::atomic<QtlTransportParams*> g_params{nullptr};
std::atomic<bool> g_open{false};
// Set from the start of an open until its close has run: the set-up this file made.
bool g_live = false;
bool g_globalsHeld = false;
bool g_manual = false;
BYTE g_failThreads = 0;
std::atomic<int> g_serviceLevel{-1};
std::atomic<QtlOwedPassHook> g_owedPassHook{nullptr};

void OwedPassLooked() {
  if (QtlOwedPassHook hook = g_owedPassHook.load(std::memory_order_relaxed)) hook();
}

// What the timer thread sleeps on between ticks: the end of the tick, a stream tickle
// asked for, or its stop.
std::mutex g_timerMutex;
std::condition_variable g_timerWake;
bool g_tickleWanted = false;
std::atomic<DWORD> g_timerPeriodForTest{0};
std::atomic<DWORD> g_ticksForTest{0};

// The kernel queue is posted to from line threads that may hold any of the layer's locks,
// so its ring has a lock of its own that nothing else is taken under.
std::mutex g_kernelMutex;
// The service and user threads both look at the watchdog.
std::mutex g_watchdogMutex;
// Guards the pair (paceArmed, paceDue) against two arms crossing; readers take it only to
// disarm.
std::mutex g_paceMutex;
bool g_hangReported = false;

void ResetCore() {
  std::destroy_at(&g_core);
  std::construct_at(&g_core);
}

void Mark(WORD step) {
  g_core.watchdog.lastStepTime.store(Q3HlpGetTickTime());
  g_core.watchdog.step.store(step);
}

void StepBegin(unsigned step) { QtlLogPrintf("\nQtlClose #%u stopping...", step); }
void StepEnd(unsigned step) { QtlLogPrintf("\nQtlClose #%u stopped.", step); }

template <typename Work>
void CloseStep(unsigned step, Work&& work) {
  StepBegin(step);
  work();
  StepEnd(step);
}

WORD ReadTraced(const char* key, WORD defaultValue, const char* format) {
  WORD value = GetIniFileInt(kIniSection, key, defaultValue);
  if (format) QtlLogPrintf(format, static_cast<unsigned>(value));
  return value;
}

void ReadSettings(QtlTransportParams* p) {
  p->minTimeout = GetIniFileInt(kIniSection, "MINTIMEOUT", 0);
  if (p->minTimeout > 180) {
    p->minTimeout = 180;
    QtlLogText("\r\nmin timeout lowered.");
  }
  p->maxTimeout = GetIniFileInt(kIniSection, "MAXTIMEOUT", 0);
  if (p->maxTimeout != 0) {
    if (p->maxTimeout < p->minTimeout) {
      p->maxTimeout = p->minTimeout;
      QtlLogText("\r\nmax timeout raised to minimum.");
    } else if (p->maxTimeout < 10) {
      p->maxTimeout = 10;
      QtlLogText("\r\nmax timeout raised..");
    }
  }
  p->timeOutTimes = GetIniFileInt(kIniSection, "TimeOutTimes", 10);
  if (p->timeOutTimes > 50) {
    p->timeOutTimes = 50;
    QtlLogText("\r\nQ2MaMoreSendTimeOutTimes lowered to 50");
  }
  QtlLogPrintf("\r\nQ2MaMoreSendTimeOutTimes=%u ", static_cast<unsigned>(p->timeOutTimes));
  p->callRetry = ReadTraced("CallRetry", 10, "\r\nQ2MaCallRetry=%u ");
  p->callTimeout = ReadTraced("CallTimeout", 54, "\r\nQ2MaCallTimo=%u ");
  p->keepZeroNet = ReadTraced("GwAllowFullBroadcast", 0, "\r\nQ2MaKeepZeroNet=%u ");
  p->allowListenBroadcast =
      ReadTraced("AllowListenBroadcast", 0, "\r\nQ2MaAllowListenBroadcast=%u ");
  p->nakCount = ReadTraced("NakCount", 30, "\r\nQ2MaNakCount=%u ");
  p->classicNak = ReadTraced("ClassicNak", 0, "\r\nQ2MaClassicNak=%u ");
  p->resendBc = ReadTraced("ResendBC", 1, nullptr);
  g_core.displaySendBytes = ReadTraced("displaysendbytes", 0, nullptr);
  g_core.displayReceiveBytes = ReadTraced("displayreceivebytes", 0, nullptr);
}

BYTE SartBitsFor(BYTE moduleKind) {
  switch (moduleKind) {
    case 0:
    case 2:
      return 5;
    case 1:
    case 3:
    case 8:
      return 7;
    default:
      return 14;
  }
}

// ---- the kernel queue ----

bool KernelTake(DWORD* kind, std::uint64_t* value, bool* more) {
  std::lock_guard<std::mutex> hold(g_kernelMutex);
  Q3HlpStreamCir* ring = &g_core.kernelQueue;
  if (!ring->storage) return false;
  BYTE entry[kKernelEntrySize];
  if (!Q3HlpStreamCirRead(ring, entry, sizeof entry)) return false;
  std::memcpy(kind, entry, sizeof *kind);
  std::memcpy(value, entry + sizeof *kind, sizeof *value);
  *more = Q3HlpStreamCirNotEmpty(ring);
  return true;
}

bool KernelNotEmpty() {
  std::lock_guard<std::mutex> hold(g_kernelMutex);
  return g_core.kernelQueue.storage && Q3HlpStreamCirNotEmpty(&g_core.kernelQueue);
}

const char* KernelKindName(DWORD kind) {
  switch (kind) {
    case kKernelRecvPac: return " RecvPac";
    case kKernelCanSndMore: return " CanSndMore";
    case kKernelExeQtl2Cmd: return " ExeQtl2Cmd";
    case kKernelExeQ1Queue: return " ExeQ1Queue";
    case kKernelHangUpCleaning: return " HangUp cleaning";
    default: return " ?";
  }
}

void RunKernelEntries() {
  QtlTransportParams* p = g_params.load();
  const BYTE perRun = p && p->layer1.perRunCount ? p->layer1.perRunCount : kDefaultPerRun;
  bool more = false;
  for (BYTE taken = 0; taken < perRun; ++taken) {
    DWORD kind = 0;
    std::uint64_t value = 0;
    if (!KernelTake(&kind, &value, &more)) {
      more = false;
      break;
    }
    QtlLogPrintf("J:%02X%s", static_cast<unsigned>(kind), KernelKindName(kind));
    switch (kind) {
      case kKernelCanSndMore:
        g_core.canSndMorePending.store(0);
        QtlSendMorePass();
        break;
      case kKernelHangUpCleaning:
        QtlMarkQ0CbClosed(reinterpret_cast<Q0Cb*>(static_cast<std::uintptr_t>(value)));
        break;
      default:
        QtlLogText(" default=BAD!!!! ");
        break;
    }
  }
  QtlUnreserve(kQtlReserveService);
  if (more) {
    QtlLogText(" Afterburn");
    Q3HlpSemUnlock(kSemServiceWake);
  }
}

// The owners' hang-ups owe them their closed reports, which the service thread gives from
// the kernel queue; once it stops, the queue goes and nobody would give them. Waits for the
// thread to run the queue empty.
void WaitKernelQueueRun() {
  if (g_core.serviceThread.load() != kThreadRunning) return;
  for (DWORD waited = 0; KernelNotEmpty(); waited += kKernelRunWaitSlice) {
    if (waited >= kKernelRunWaitMs) {
      QtlLogPrintf("\r\nQtlClose: the kernel queue still holds entries after %u ms; their "
                   "owners get no closed report",
                   static_cast<unsigned>(kKernelRunWaitMs));
      return;
    }
    Q3HlpSemUnlock(kSemServiceWake);
    OsSleep(kKernelRunWaitSlice);
  }
}

void RunKernelQueue() {
  QtlLogText("\r\n[Q1# ");
  Q3HlpSemLock(kSemKernelRun);
  const BYTE depth = ++g_core.kernelRunDepth;
  Q3HlpSemUnlock(kSemKernelRun);
  if (depth > 1) {
    QtlLogText(" Reen");
  } else if (!QtlReserve(kQtlReserveService)) {
    QtlLogText(" Q2 Active");
  } else if (QtlEngine()->postingDepth != 0) {
    QtlLogText(" Q2 Posting Active");
    QtlUnreserve(kQtlReserveService);
  } else {
    RunKernelEntries();
  }
  Q3HlpSemLock(kSemKernelRun);
  --g_core.kernelRunDepth;
  Q3HlpSemUnlock(kSemKernelRun);
  QtlLogText("\r\nQ1#]");
}

// ---- receive work ----

bool ReceiveOne(bool nakQueue) {
  BYTE* buffer = g_core.recvWork;
  if (!buffer) return false;
  const std::uint32_t reason = nakQueue ? 19 : 18;
  if (!QtlReserve(reason)) return false;
  bool delivered = false;
  for (;;) {
    QtlSartEntry route{};
    WORD length = 0;
    QtlEngineLock();
    if (nakQueue) {
      length = Qtl1v2ExtractPkt(QtlNakQueue(), nullptr, &route, buffer, kQtlWorkBufferSize);
    } else {
      length = Qtl1v2ExtractPkt(QtlControlQueue(), nullptr, &route, buffer, kQtlWorkBufferSize);
      if (length == 0) {
        length = Qtl1v2ExtractPkt(QtlBulkQueue(), nullptr, &route, buffer, kQtlWorkBufferSize);
      }
    }
    QtlEngineUnlock();
    if (length == 0) break;
    if (length == 0xFFFF) continue;  // an entry layer 1 rejected
    // Checked where it lies: the queue hands out whole packets at the buffer's start, so the
    // check needs no copy of its own.
    const BYTE* end = QtlCopyPacket(nullptr, buffer, kQtlWorkBufferSize, buffer, length);
    if (!end) {
      QtlLogText(nakQueue ? "\r\nQTL2RecvNak: ToAlign failed, packet skipped!"
                          : "\r\nQTL2Recv: ToAlign failed, packet skipped!");
      continue;
    }
    // Entries a line delivered carry its block; the engine's own deliveries carry none.
    QtlDispatchPacket(buffer, static_cast<DWORD>(end - buffer), route.cb != nullptr);
    delivered = true;
    break;
  }
  QtlUnreserve(reason);
  return delivered;
}

// ---- the tick ----

void SpeedPass(QtlTransportParams* p) {
  for (WORD i = 0; i < p->portCount; ++i) {
    QtlPort* port = &p->ports[i];
    if (port->number == 0 || port->state != kPortSession) continue;
    if (port->speedTicks <= kSpeedWindowTicks || port->speedBytes == 0) continue;
    if (!QtlReserve(17)) continue;
    const DWORD bytes = port->speedBytes;
    const DWORD ticks = port->speedTicks;
    DWORD scaled = bytes < kSpeedBytesLimit ? (bytes * 728 + ticks) / ticks / 2
                                            : ((bytes - ticks) / ticks / 2 + 1) * 728;
    if (scaled == 0) scaled = 1;
    port->speedBytes = scaled;
    port->speedTicks = kSpeedWindowTicks;
    QtlUnreserve(17);
    QtlLogPrintf("\r\nLinespeed reset on port(%02X) to %lu bytes/sec ",
                 static_cast<unsigned>(port->number), static_cast<unsigned long>(scaled / 20));
  }
}

void PortPass(QtlTransportParams* p) {
  QtlUpperHooks* hooks = QtlUpper();
  for (WORD i = 0; i < p->portCount; ++i) {
    QtlPort* port = &p->ports[i];
    if (port->number == 0) continue;
    g_core.watchdog.portIndex.store(i);
    g_core.watchdog.subStep.store(port->number == kQtlBroadcastPort ? 4 : 5);
    if (port->number == kQtlBroadcastPort) {
      if (hooks->rpcServerTimer && QtlReserve(9)) {
        hooks->rpcServerTimer(port);
        QtlUnreserve(9);
      }
    }
    // Port fields belong to whoever holds the reservation, the timer included.
    if (!QtlReserve(17)) continue;
    if (port->number != kQtlBroadcastPort && port->state == kPortSession) {
      if (!(port->sessionFlags & kSessHighSpeed)) QtlAgeRecords(port);
      if (QtlQuietNakCheck(port)) QtlServiceWake(false);
      if (g_core.canSndMorePending.load() == 0 && (port->sessionFlags & kSessSendMoreWanted)) {
        QtlContinueSend(port);
      }
    }
    if (port->number != 0 && port->timer < kQtlTimerOff) {
      if (port->timer > 1) {
        --port->timer;
      } else if (QtlEngine()->postingDepth != 0) {
        // A caller's routine runs outside the reservation: the time-out comes again later.
        port->timer = kTimeoutRetryTicks;
      } else {
        QtlLogPrintf(" Port=%02hX timo#%hhu ", static_cast<unsigned short>(port->number),
                     static_cast<unsigned char>(port->retry));
        ++port->retry;
        port->timer = kTimeoutRetryTicks;
        g_core.watchdog.subStep.store(7);
        QtlPortTimeout(port);
      }
    }
    QtlUnreserve(17);
  }
}

void SecondPass(QtlTransportParams* p) {
  QtlLogText("(S)");
  QtlServiceWake(false);
  if (p->nameFindPause) --p->nameFindPause;
  if (p->minuteCounter > 1) {
    --p->minuteCounter;
    return;
  }
  p->minuteCounter = kSecondsPerMinute;
  QtlLogPrintf("\r\n(M:%08lu)", static_cast<unsigned long>(Q3HlpGetTickTime()));
  g_core.watchdog.subStep.store(60);
  SpeedPass(p);
  SartProbeStations();
}

void SecondPass2(QtlTransportParams* p) {
  if (p->tickDivider2 > 1) {
    --p->tickDivider2;
    return;
  }
  p->tickDivider2 = kTicksPerSecond;
  if (p->minuteCounter2 > 1) {
    --p->minuteCounter2;
    return;
  }
  p->minuteCounter2 = kSecondsPerMinute;
  // The client runs its minute procedure and its delete pass in this one call.
  if (auto minute = QtlUpper()->nameClientMinute) minute();
}

// ---- paced sends ----

// True while a paced port waits for credit; `waitMs` is then how long until it is due (0:
// due now).
bool PaceWait(DWORD* waitMs) {
  if (!g_core.paceArmed.load(std::memory_order_acquire)) return false;
  const LONG left = static_cast<LONG>(g_core.paceDue.load(std::memory_order_relaxed) - Q3HlpGetTickTime());
  *waitMs = left > 0 ? static_cast<DWORD>(left) : 0;
  return true;
}

// Resumes the ports that wait for send credit once the millisecond clock has moved on;
// true when it was due.
bool PaceResume() {
  DWORD left = 0;
  if (!PaceWait(&left) || left != 0) return false;
  {
    // Cleared before the pass: a port that spends the new millisecond's credit too arms
    // it again for the millisecond after.
    std::lock_guard<std::mutex> hold(g_paceMutex);
    if (!g_core.paceArmed.load(std::memory_order_relaxed) ||
        static_cast<LONG>(g_core.paceDue.load(std::memory_order_relaxed) - Q3HlpGetTickTime()) > 0) {
      return false;
    }
    g_core.paceArmed.store(0, std::memory_order_relaxed);
  }
  if (!QtlReserve(13)) return false;
  DWORD next = 0;
  // While a CanSndMore is pending the queue is full; its kernel entry runs the send pass,
  // and only held repeat requests are looked at here.
  const bool more = QtlResumePacedPorts(g_core.canSndMorePending.load() == 0, &next);
  QtlUnreserve(13);
  if (more) QtlSendWakeAt(next);
  return true;
}

// ---- threads ----

void ServiceThread(void*) {
  int level = std::min<int>(GetIniFileInt(kIniSection, "QTLSERVICETHREADPRIO", 3), 4);
  OsSetThreadPriority(level);
  g_serviceLevel.store(level);
  QtlLogText("\r\nQ1 Service Thread: RUNNING");
  g_core.serviceThreadId.store(OsCurrentThreadId());
  g_core.serviceThread.store(kThreadRunning);
  for (;;) {
    // A port waiting for the next millisecond's send credit bounds the wait; otherwise the
    // thread sleeps until someone leaves work for it.
    DWORD paceWait = 0;
    if (PaceWait(&paceWait)) {
      if (paceWait) Q3HlpSemLockTimeout(kSemServiceWake, paceWait);
    } else {
      Q3HlpSemLock(kSemServiceWake);
    }
    QtlServiceRound();
    QtlTimerWatchdog();
    if (g_core.serviceThread.load() == kThreadStopAsked) break;
  }
  QtlLogText("\r\nQ1Service Thread: now stopping.");
  g_core.serviceThread.store(kThreadStopped);
}

// Sleeps out one tick. A stream tickle asked for meanwhile runs at once instead of at the
// tick's end (data held back for a stream's next step, such as a key exchange's status,
// goes on without a tick's wait), within the budget; port time-outs still count whole ticks.
void SleepOneTick() {
  // Open and close steps that wait on time-outs finish quickly while the stage moves.
  const DWORD test = g_timerPeriodForTest.load();
  const DWORD period =
      Q3HlpGlobalsStage() <= kQ3HlpStageQtl2Opening ? kTimerSleepChanging : (test ? test : kTimerSleepOpen);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
  int early = 0;
  std::unique_lock<std::mutex> hold(g_timerMutex);
  for (;;) {
    const bool woken = g_timerWake.wait_until(hold, due, [] {
      return g_tickleWanted || g_core.timerThread.load() == kThreadStopAsked;
    });
    if (!woken || g_core.timerThread.load() == kThreadStopAsked) return;
    g_tickleWanted = false;
    if (early++ >= kEarlyTicklesPerTick) continue;
    hold.unlock();
    Mark(64);
    if (auto tick = QtlUpper()->streamTick) tick();
    hold.lock();
  }
}

void TimerThread(void*) {
  Q3HlpSetThreadPriority(0);
  g_core.timerThreadId.store(OsCurrentThreadId());
  g_core.timerThread.store(kThreadRunning);
  QtlLogText("\r\n[Q2 TimerThread: RUNNING");
  while (g_core.timerThread.load() != kThreadStopAsked) {
    SleepOneTick();
    if (g_core.timerThread.load() == kThreadStopAsked) break;
    g_ticksForTest.fetch_add(1);
    Mark(1);
    Q2MaProtocolTimerPost();
    Mark(51);
    if (auto tick = QtlUpper()->streamTick) tick();
    Mark(63);
  }
  QtlLogText("\r\nTimer Thread: now stopping.");
  g_core.timerThread.store(kThreadStopped);
}

void UserThread(void*) {
  Q3HlpSetThreadPriority(0);
  QtlLogText("\r\nQ2 User Thread: RUNNING");
  g_core.userThread.store(kThreadRunning);
  while (g_core.userThread.load() != kThreadStopAsked) {
    OsSleep(kUserSleep);
    QtlUserTick();
    QtlTimerWatchdog();
  }
  QtlLogText("\r\nQ2 User Thread: now stopping.");
  g_core.userThread.store(kThreadStopped);
}

bool StartThread(BYTE which, Q3HlpThreadRoutine routine, std::atomic<BYTE>& state,
                 const char* failText) {
  const std::intptr_t started =
      (g_failThreads & which) ? -1 : Q3HlpBeginThread(routine, kThreadStack, nullptr, 0);
  if (started == -1) {
    QtlLogText(failText);
    return false;
  }
  while (state.load() == kThreadNotStarted) OsSleep(1);
  return true;
}

void StopThread(std::atomic<BYTE>& state, bool wakeService) {
  BYTE running = kThreadRunning;
  if (!state.compare_exchange_strong(running, kThreadStopAsked)) return;
  if (wakeService) Q3HlpSemUnlock(kSemServiceWake);
  if (&state == &g_core.timerThread) {
    std::lock_guard<std::mutex> hold(g_timerMutex);
    g_timerWake.notify_all();
  }
  while (state.load() == kThreadStopAsked) OsSleep(1);
}

void WakeAfterSubmit() { Q3HlpSemUnlock(kSemServiceWake); }
WORD PortNumberOf(const QtlPort* port) { return port ? port->number : 65535; }

void RegisterCommands() {
  QtlSetCommandHandler(kQtlCmdCall, Q2cCall);
  QtlSetCommandHandler(kQtlCmdListen, Q2cListen);
  QtlSetCommandHandler(kQtlCmdListenSpecific, Q2cListenSpecific);
  QtlSetCommandHandler(kQtlCmdHangup, Q2cHangUp);
  QtlSetCommandHandler(kQtlCmdHangupSameNet, Q2cHangUpSameNet);
  QtlSetCommandHandler(kQtlCmdCancel, Q2cCancel);
  QtlSetCommandHandler(kQtlCmdSend, Q2cSend);
  QtlSetCommandHandler(kQtlCmdSendMore, Q2cSendMore);
  QtlSetCommandHandler(kQtlCmdReceive, Q2cReceive);
  QtlSetServiceWake(WakeAfterSubmit);
  QtlSetPortNumberReader(PortNumberOf);
}

// ---- open and close ----

void Layer1Open(QtlTransportParams* p) {
  QtlLogText("\r\n[Q1 OPENPROTOCOLS: ");
  Q3HlpGlobalsRecord* g = Q3HlpGlobals();
  OsLockInit(&g->engineLock);
  OsLockEnter(&g->engineLock);
  if (!SartInit(SartBitsFor(p->moduleKind))) QtlLogText("\r\nQ1: routing table not made!");
  if (p->layer1.perRunCount == 0) p->layer1.perRunCount = kDefaultPerRun;
  const WORD size = p->layer1.kernelQueueSize ? p->layer1.kernelQueueSize : kDefaultKernelQueue;
  {
    std::lock_guard<std::mutex> hold(g_kernelMutex);
    if (!Q3HlpStreamCirAlloc(&g_core.kernelQueue, size)) QtlLogText("\r\nQ1: no kernel queue!");
  }
  g_core.canSndMorePending.store(0);
  g_core.paceArmed.store(0);
  g->simLossReceive = GetIniFileInt(kIniSection, "SimPktLossRcv", 0);
  g->simLossSend = GetIniFileInt(kIniSection, "SimPktLossSnd", 0);
  OsLockLeave(&g->engineLock);
  QtlOpenProtocols(p->layer1.protocolRequests);
  QtlLogText("\r\nOPENPROTOCOLS Q1]");
}

void RegisterFindNameServer() {
  QtlDcb* block = &g_core.findNameServer;
  std::memset(static_cast<void*>(block), 0, sizeof *block);
  block->command = kQtlCmdExecuteProc;
  if (QtlPort* port = QtlNewPort(block)) {
    port->number = kQtlBroadcastPort;
    block->port = port;
    block->retCode = kQtlRcPending;  // a server stays chained until the close unchains it
    QtlLogText(" FindName DCB defined.");
  } else {
    QtlLogText(" FindName DCB: no port record!");
  }
}

void Layer2Open(QtlTransportParams* p) {
  p->version = kQtlProtocolVersion;
  QtlLogPrintf("[Q2 OPEN     QTL version=%u   Build ", static_cast<unsigned>(p->version));
  QtlLogText(kBuildText);
  OsLockInit(&g_core.rpcServerLock);
  RegisterFindNameServer();
  ReadSettings(p);
  Q3HlpGlobals()->sessionConfig = p->sessionConfig;
  if (!QtlReceiveQueuesCreate()) QtlLogText("\r\nQ2: receive queues not made!");
  g_core.recvWork = new (std::nothrow) BYTE[kQtlWorkBufferSize];
  g_core.sendWork = new (std::nothrow) BYTE[kQtlWorkBufferSize];
  Layer1Open(p);
  p->portCursor = 0;
  if (p->userInterval == 0) p->userInterval = kUserNever;
  p->userCountDown = p->userInterval;
  if (!QtlNameRecordsCreate(p->nameCount)) QtlLogText("\r\nQ2: no name records!");
  const DWORD room = p->broadcast.room ? p->broadcast.room : kDefaultBroadcastRoom;
  p->broadcast.list = new (std::nothrow) BYTE[room][8];
  p->broadcast.room = p->broadcast.list ? room : 0;
  p->broadcast.count = 0;
  if (p->addNameInterval == 0) p->addNameInterval = kDefaultAddNameInterval;
  QtlLogText("\r\nOPEN Q2]");
}

// Closing a port completes its blocks, and a completion gives the reservation up around
// the post routine and takes it back: the close must hold it, or the first post routine
// leaves the reservation taken for good and the next open refuses every command.
void HangUpAllTwice(int cancelRequests) {
  for (int round = 0; round < 2; ++round) {
    const int reserved = QtlReserve(kCloseReserveReason);
    QtlHangUpAll(cancelRequests, 1);
    if (reserved) QtlUnreserve(kCloseReserveReason);
  }
}

void DrainLines() {
  for (int round = 0; round < kDrainRounds; ++round) {
    Qtl1v2SendWakeProts(false);
    if (!QtlAnyLineHasQueued()) return;
    OsSleep(kDrainSleep);
  }
  QtlLogText("\r\nQtlClose: lines still hold queued packets, not waiting longer.");
}

// Every step runs whether or not the open got far: each one looks at what it undoes.
void CloseAll() {
  const bool live = g_live;
  QtlUpperHooks* hooks = QtlUpper();
  auto call = [live](void (*hook)()) {
    if (live && hook) hook();
  };
  CloseStep(5, [&] { if (live) HangUpAllTwice(0); });
  CloseStep(10, [&] { call(hooks->snmStop); });
  CloseStep(20, [&] { call(hooks->nameServiceStop); });
  CloseStep(30, [&] { call(hooks->streamClose); });
  CloseStep(35, [&] { call(hooks->snmEnd); });
  CloseStep(37, [&] { if (live) DrainLines(); });
  // The lines the managers above left are their owners': they end here, while their
  // drivers are loaded and the engine still runs, or their threads and their owners'
  // hang-ups would reach into an engine that is gone.
  CloseStep(38, [&] {
    if (!live) return;
    Q1EndLines();
    WaitKernelQueueRun();
  });
  CloseStep(40, [&] { call(hooks->upperClose); });
  CloseStep(45, [&] { if (live) HangUpAllTwice(0); });
  CloseStep(50, [&] {
    g_open.store(false);
    if (live) Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Opening);
    // From here the stage refuses the owners' line requests.
    Q1EndLinesDone();
  });
  CloseStep(60, [&] {
    if (!live) return;
    KxModuleTermAll();
    // The key exchange has stopped: an engine opened again in this process starts it anew
    // when its owner stores the configuration, and draws no random bytes before that.
    QtlEngine()->randomSource = false;
    QtlEngine()->kxSetup.store(kQtlKxSetupNone);
  });
  CloseStep(65, [&] { if (live) HangUpAllTwice(1); });
  CloseStep(100, [&] { StopThread(g_core.timerThread, false); });
  CloseStep(110, [&] { StopThread(g_core.userThread, false); });
  CloseStep(120, [&] { StopThread(g_core.serviceThread, true); });
  CloseStep(200, [&] {});
  CloseStep(210, [&] {
    if (!live) return;
    QtlEngineLock();
    SartTerm();
    QtlEngineUnlock();
  });
  CloseStep(220, [&] {
    if (live) QtlCloseProtocols(g_core.protocolStatus);
    g_core.protocolStatus = nullptr;
  });
  CloseStep(230, [&] {
    std::lock_guard<std::mutex> hold(g_kernelMutex);
    Q3HlpStreamCirDeAlloc(&g_core.kernelQueue);
  });
  CloseStep(240, [&] { g_core.canSndMorePending.store(0); });
  CloseStep(300, [&] {
    if (QtlTransportParams* p = g_params.load()) {
      delete[] p->broadcast.list;
      p->broadcast.list = nullptr;
      p->broadcast.count = 0;
    }
  });
  CloseStep(330, [&] { QtlNameRecordsDestroy(); });
  CloseStep(340, [&] { if (live) QtlReceiveQueuesDestroy(); });
  CloseStep(350, [&] {
    call(hooks->rpcClose);
    delete[] g_core.recvWork;
    delete[] g_core.sendWork;
    g_core.recvWork = nullptr;
    g_core.sendWork = nullptr;
  });
  CloseStep(390, [&] {
    if (live) OsLockDelete(&Q3HlpGlobals()->engineLock);
    if (live) OsLockDelete(&g_core.rpcServerLock);
    g_params.store(nullptr);
    if (live) {
      Q3HlpGlobalsRaw()->qtl2 = nullptr;
      Q3HlpGlobalsRaw()->layer1 = nullptr;
    }
  });
  CloseStep(400, [&] { if (live) Q3HlpGlobalsSetStage(kQ3HlpStageRecord); });
  CloseStep(500, [&] {
    if (g_globalsHeld) Q3HlpGlobalsClose();
    g_globalsHeld = false;
  });
  g_live = false;
  g_core.timerThreadId.store(0);
  g_core.serviceThreadId.store(0);
  g_core.paceArmed.store(0);
  QtlSetServiceWake(nullptr);
  QtlLogText("\r\nQTL STOPPED.\r\n");
}

}  // namespace

QtlEngineCore* QtlCore() { return &g_core; }
QtlTransportParams* QtlParams() { return g_params.load(); }
bool QtlIsOpen() { return g_open.load(); }
int QtlServiceThreadLevel() { return g_serviceLevel.load(); }
void QtlSetManualThreadsForTest(bool manual) { g_manual = manual; }
void QtlSetTimerPeriodForTest(DWORD milliseconds) { g_timerPeriodForTest.store(milliseconds); }
DWORD QtlTimerTicksForTest() { return g_ticksForTest.load(); }

void QtlTimerWakeForTickle() {
  std::lock_guard<std::mutex> hold(g_timerMutex);
  g_tickleWanted = true;
  g_timerWake.notify_one();
}
void QtlFailThreadStartForTest(BYTE threads) { g_failThreads = threads; }
void QtlSetOwedPassHookForTest(QtlOwedPassHook hook) { g_owedPassHook = hook; }

void QTL2Open(QtlTransportParams* params) {
  if (!params) {
    QtlLogText("\r\nQTL2Open: no parameter record!");
    return;
  }
  if (g_live) {
    QtlLogText("\r\nQTL2Open: already open!");
    return;
  }
  // Step 1.
  Q3HlpGlobalsOpen();
  g_globalsHeld = true;
  g_live = true;
  ResetCore();
  g_serviceLevel.store(-1);
  g_hangReported = false;
  Q3HlpGlobalsRaw()->qtl2 = params;
  Q3HlpGlobalsRaw()->layer1 = &params->layer1;
  g_params.store(params);
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl2Opening);
  // The service thread's wake-up is a counting signal: it starts with nothing to take.
  SemInit(kSemServiceWake);
  RegisterCommands();
  params->tickDivider = kTicksPerSecond;
  params->minuteCounter = kSecondsPerMinute;
  params->tickDivider2 = kTicksPerSecond;
  params->minuteCounter2 = kSecondsPerMinute;
  params->tickReentry = 0;

  // Step 2.
  Layer2Open(params);

  // Step 3.
  g_core.serviceThread.store(kThreadNotStarted);
  g_core.timerThread.store(kThreadNotStarted);
  g_core.userThread.store(kThreadNotStarted);
  g_core.configByte = 21;
  g_core.largestPacket = 0xFF00;
  const WORD kbSlow = std::clamp<WORD>(GetIniFileInt(kIniSection, "KBSlow", 256), 5, 1000);
  g_core.bytesTickSlow = DWORD{kbSlow} * 1024 / 18;
  QtlLogPrintf(" pG->BytesTickSlow : %i ", static_cast<int>(g_core.bytesTickSlow));
  Q3HlpGlobals()->minPacketSize = GetIniFileInt(kIniSection, "MinPacketSize", 512);

  // Step 4. Without the service thread nothing received is ever handled, and without the
  // timer thread no time-out ever fires: an open without either would only look open.
  if (!g_manual) {
    const char* missing = nullptr;
    if (!StartThread(kQtlThreadService, ServiceThread, g_core.serviceThread,
                     "<* QTL2Open: Qtl1ServiceThread _beginthread failed *>")) {
      missing = "service";
    } else if (!StartThread(kQtlThreadTimer, TimerThread, g_core.timerThread,
                            "<* QTL2Open: QTL2TimerThread _beginthread failed *>")) {
      missing = "timer";
    } else {
      // The owner's periodic routine is a convenience: the engine runs without it.
      StartThread(kQtlThreadUser, UserThread, g_core.userThread,
                  "<* QTL2Open: Qtl2 UserThread _beginthread failed *>");
    }
    if (missing) {
      QtlLogPrintf("\r\nQTL2Open: FAILED, no %s thread; taking the open back.", missing);
      CloseAll();
      return;
    }
  }

  // Step 5.
  if (!OsInitFolderPaths(&OsProcessFolderTable(), params->moduleKind, nullptr)) {
    QtlLogText("\r\nQTL2Open: folder paths incomplete");
  }

  // Step 6.
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl2Open);
  if (params->moduleKind == 2) g_core.nameFindMark = 1;
  g_open.store(true);

  // Step 7.
  if (auto open = QtlUpper()->upperOpen) open();

  // Step 8.
  QtlLogPrintf("\r\npG->GlopMain->Q2MaModule:%i ", static_cast<int>(params->moduleKind));
  QtlLogText2("Build: ", kBuildText);
}

void QTL2Close() { CloseAll(); }

void QtlServiceWake(bool release) {
  if (release) QtlUnreserve(kQtlReserveSubmitWake);
  Q3HlpSemUnlock(kSemServiceWake);
}

namespace {
bool KernelPost(DWORD kind, std::uint64_t value) {
  bool stored = false;
  {
    std::lock_guard<std::mutex> hold(g_kernelMutex);
    // Closed (or never made): there is nobody to run the entry.
    if (!g_core.kernelQueue.storage) return false;
    BYTE entry[kKernelEntrySize];
    std::memcpy(entry, &kind, sizeof kind);
    std::memcpy(entry + sizeof kind, &value, sizeof value);
    stored = Q3HlpStreamCirWrite(&g_core.kernelQueue, entry, sizeof entry);
  }
  if (!stored) {
    if (QtlTransportParams* p = g_params.load()) ++p->kernelDropped;
    QtlLogText("\r\n***** K e r n e l  B u f f e r  f u l l *******");
    return false;
  }
  Q3HlpSemUnlock(kSemServiceWake);
  return true;
}
}  // namespace

void QtlKernelPostValue(DWORD kind, std::uint64_t value) { KernelPost(kind, value); }

void QtlKernelPost(DWORD kind, DWORD value) { QtlKernelPostValue(kind, value); }

void QtlKernelPostHangUpCleaning(Q0Cb* cb) {
  QtlLogText("[1# HangUp cleaning");
  QtlKernelPostValue(kKernelHangUpCleaning, reinterpret_cast<std::uintptr_t>(cb));
  QtlLogText("1#]");
}

void QtlKernelPostCanSndMore() {
  BYTE clear = 0;
  if (!g_core.canSndMorePending.compare_exchange_strong(clear, 1)) return;
  QtlLogText("[1# CanSndMore");
  // A dropped entry must not leave the flag set: nothing else would clear it, and every
  // later CanSndMore would be swallowed.
  if (!KernelPost(kKernelCanSndMore, 0)) g_core.canSndMorePending.store(0);
}

void QtlSendWakeAt(DWORD dueMs) {
  {
    std::lock_guard<std::mutex> hold(g_paceMutex);
    if (g_core.paceArmed.load(std::memory_order_relaxed) &&
        static_cast<LONG>(dueMs - g_core.paceDue.load(std::memory_order_relaxed)) >= 0) {
      return;  // an earlier due time stands
    }
    g_core.paceDue.store(dueMs, std::memory_order_relaxed);
    g_core.paceArmed.store(1, std::memory_order_release);
  }
  // The service thread computes its wait when it comes round; only a thread that sleeps
  // (without a limit, or with a later one) must be woken to see the new due time.
  const std::int32_t service = g_core.serviceThreadId.load();
  if (service != 0 && service != OsCurrentThreadId()) Q3HlpSemUnlock(kSemServiceWake);
}

void QtlPaceWakeArm() {
  // The common case, once per spent millisecond: an armed due time is at most this one.
  if (g_core.paceArmed.load(std::memory_order_acquire) &&
      static_cast<LONG>(g_core.paceDue.load(std::memory_order_relaxed) - Q3HlpGetTickTime()) <= 1) {
    return;
  }
  QtlSendWakeAt(Q3HlpGetTickTime() + 1);
}

bool QtlOnTimerThread() {
  const std::int32_t id = g_core.timerThreadId.load();
  return id != 0 && id == OsCurrentThreadId();
}

bool QtlTimerWatchdog() {
  if (g_core.timerThread.load() != kThreadRunning) return false;
  QtlWatchdog& wd = g_core.watchdog;
  const DWORD last = wd.lastStepTime.load();
  const WORD step = wd.step.load();
  const WORD sub = wd.subStep.load();
  const WORD index = wd.portIndex.load();
  const DWORD now = Q3HlpGetTickTime();
  if (static_cast<LONG>(now - last) <= static_cast<LONG>(kHangAfterMs)) return false;
  std::unique_lock<std::mutex> hold(g_watchdogMutex, std::try_to_lock);
  if (!hold.owns_lock()) return false;  // the other thread is looking right now
  const bool due = !g_hangReported || now < wd.lastHangReport ||
                   now - wd.lastHangReport >= kHangReportGapMs;
  if (!due) return true;
  OsSleep(kHangRecheckMs);
  wd.lastHangReport = now;
  g_hangReported = true;
  if (wd.lastStepTime.load() != last || wd.step.load() != step || wd.subStep.load() != sub ||
      wd.portIndex.load() != index) {
    return false;
  }
  QtlLogPrintf("\nQTL2 Timer Thread is HUNG, @%lu.%03lu Step %u, index %u, kind %u\n",
               static_cast<unsigned long>(last / 1000), static_cast<unsigned long>(last % 1000),
               static_cast<unsigned>(step), static_cast<unsigned>(index),
               static_cast<unsigned>(sub));
  return true;
}

WORD QtlOpenProtocol(DWORD protocol) {
  if (!g_core.protocolStatus) return kQ0ProtNotOpen;
  return Q0cOpenProtocol(g_core.protocolStatus, protocol);
}

WORD QtlCloseProtocol(DWORD protocol) {
  if (!g_core.protocolStatus) return kQ0ProtNotOpen;
  return Q0cCloseProtocol(g_core.protocolStatus, protocol);
}

void QtlOpenProtocols(WORD* requests) {
  g_core.protocolStatus = requests;
  QtlLogText("\r\n[Q0 OPENP");
  if (requests) {
    for (DWORD protocol = 1; protocol < kQtlProtocolCount; ++protocol) {
      QtlLogText2("\nprotocol: ", QtlProtocolName(protocol));
      const QtlProtocolRecord* record = QtlProtocolRecordFor(protocol);
      const bool driver = record && record->present;
      const WORD entry = requests[protocol];
      if (entry == kQ0ProtNotRequested) {
        QtlLogText(driver ? "not opened at all." : "N/A");
      } else if (!driver) {
        QtlLogText("N/A but requested!");
      } else if (entry == 0) {
        QtlLogText("already open!?");
      } else {
        Q0cOpenProtocol(requests, protocol);
      }
    }
  }
  QtlLogText("\r\nOPENP Q0]");
}

void QtlCloseProtocols(WORD* requests) {
  if (requests) {
    for (DWORD protocol = 1; protocol < kQtlProtocolCount; ++protocol) {
      QtlLogText2("\r\nprotocol: ", QtlProtocolName(protocol));
      const WORD entry = requests[protocol];
      if (entry == kQ0ProtNotRequested) {
        QtlLogText("closed since not opened at all.");
      } else if (entry == 0) {
        Q0cCloseProtocol(requests, protocol);
      } else if (entry == kQ0ProtClosed) {
        QtlLogText("not open!?");
      } else {
        QtlLogText("Already closed. ");
      }
    }
  }
  QtlLogText("\r\nCLOSEP Q0]");
}

bool QtlServiceStep(bool onTimerThread) {
  if (!g_live) return false;
  auto mark = [onTimerThread](WORD sub) {
    if (onTimerThread) g_core.watchdog.subStep.store(sub);
  };
  mark(20);
  Q0Cb* cb = QtlNextLineWork();
  if (cb == kQtlLineWorkEnd) {
    mark(21);
    return QTL2Recv();
  }
  if (cb) {
    if (cb->state == kQ0CbStatSession) {
      mark(22);
      QtlLineSendPump(cb, "\r\nQ1 service pump");
    }
    return true;
  }
  if (QtlNakQueueNotEmpty()) {
    mark(23);
    if (QTL2RecvNak()) return true;
  }
  if (g_core.idleNak.load()) {
    mark(24);
    bool sent = false;
    if (QtlReserve(14)) {
      sent = QtlIdleNakPass();
      QtlUnreserve(14);
    }
    if (sent) return true;
  }
  mark(26);
  PaceResume();
  // A send pass is owed since a send left its data for the NAKs queued ahead of it. Only
  // the pass clears the mark: cleared first, a NAK that came in meanwhile put the pass off
  // and lost it, and a record partway with nothing out has no time-out and no end check to
  // send it on, so the stream stopped for good with both stations alive.
  if (g_core.sendRoom.load() != 0 && (OwedPassLooked(), !QtlNakQueueNotEmpty())) {
    mark(25);
    if (QtlReserve(13)) {
      g_core.sendRoom.store(0);
      QtlSendMorePass();
      QtlUnreserve(13);
    }
  }
  return false;
}

void QtlServiceRound() {
  if (!g_live) return;
  for (;;) {
    if (KernelNotEmpty()) RunKernelQueue();
    int steps = 0;
    while (steps < 3 && QtlServiceStep(false)) ++steps;
    if (steps < 3) return;
  }
}

bool QTL2Recv() { return ReceiveOne(false); }
bool QTL2RecvNak() { return ReceiveOne(true); }

void Q2MaProtocolTimerPost() {
  QtlTransportParams* p = g_params.load();
  if (!p || !g_live) return;
  g_core.timerThreadId.store(OsCurrentThreadId());
  Mark(2);
  if (p->tickReentry != 0) return;
  ++p->tickReentry;
  if (g_core.timerPostPending.load()) QtlLogText(" Q2MaProtocolTimerPost should be CALLED !!!!");
  if (p->ports) PortPass(p);
  Mark(3);
  if (p->tickDivider > 1) {
    --p->tickDivider;
    g_core.watchdog.subStep.store(10);
    for (WORD i = 0; i < p->portCount; ++i) {
      if (!QtlServiceStep(true)) break;
    }
  } else {
    p->tickDivider = kTicksPerSecond;
    SecondPass(p);
  }
  Mark(4);
  SecondPass2(p);
  --p->tickReentry;
}

void QtlUserTick() {
  QtlTransportParams* p = g_params.load();
  if (!p || p->userCountDown == kUserNever) return;
  if (p->userCountDown > 1) {
    --p->userCountDown;
    return;
  }
  p->userCountDown = 0;
  // Not while a caller's routine runs outside the reservation: the routine may submit.
  if (QtlEngine()->postingDepth != 0) return;
  if (p->userRoutine) p->userRoutine();
  p->userCountDown = p->userInterval;
}

void QtlPostApplication(QtlAppPostRecord* record, WORD command) {
  if (!record) return;
  record->command = command;
  QtlTransportParams* p = g_params.load();
  QtlAppPostRoutine routine = p ? p->appPost : nullptr;
  if (!routine) return;
  QtlLogPrintf(" QTL posting application with command : %i ", static_cast<int>(command));
  routine(record);
  QtlLogText(" QTL post returned ");
}

void QtlPostApplicationCmd(WORD command, const QtlAddr* addr, std::uint64_t value) {
  QtlAppPostRecord record{};
  if (addr) {
    // The net, the port and the first four node bytes: what the owner's record holds.
    const BYTE bytes[8] = {addr->net, addr->port, addr->node[0], addr->node[1],
                           addr->node[2], addr->node[3], addr->node[4], addr->node[5]};
    std::memcpy(record.address, bytes, sizeof record.address);
  }
  record.value = value;
  QtlPostApplication(&record, command);
}
