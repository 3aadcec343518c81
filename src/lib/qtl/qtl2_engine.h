#pragma once
// The reliable-packet engine inside the process: QTL2Open brings it up with a transport
// parameter record that its owner has filled, QTL2Close takes it down. Between the two the
// service thread drains the received-packet queues and the kernel queue, the timer thread
// runs the 55 ms tick behind every time-out and retransmission, and the user thread runs
// the owner's periodic routine.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/base/os_lock.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/sys/types.h"

inline constexpr BYTE kQtlProtocolVersion = 162;
inline constexpr DWORD kQtlWorkBufferSize = 65472;
inline constexpr std::uint32_t kSemServiceWake = 25;
inline constexpr std::uint32_t kSemKernelRun = 9;

// One entry of the owner's name table: a use count (0 = free) and the name.
struct QtlOwnerName {
  BYTE useCount = 0;
  QtlName name;
};

// What the application post routine receives.
struct QtlAppPostRecord {
  WORD command = 0;
  BYTE address[6] = {};  // the address's first 32 bits, then its next 16
  // Full width: the incoming server hands the listening block's pointer here.
  std::uint64_t value = 0;
};
using QtlAppPostRoutine = void (*)(QtlAppPostRecord* record);
using QtlUserRoutine = void (*)();

// The layer-1 part of the transport parameters.
struct QtlLayer1Params {
  Cb0tEntry* lineTable = nullptr;  // CB0T
  WORD lineCount = 0;              // 1..64
  BYTE (*list8)[8] = nullptr;      // a further list of 8-byte entries (1..64)
  WORD list8Count = 0;
  QtlHwFilter hwFilter;
  WORD kernelQueueSize = 0;        // bytes: 30000 in server mode, else 1000
  BYTE serverMode = 0;
  BYTE perRunCount = 0;            // kernel-queue entries per run, 0 = 22
  WORD protocolRequests[kQtlProtocolCount] = {};  // 0xFFFE = not requested
};

// The transport parameter record. The engine keeps a pointer to it from QTL2Open to
// QTL2Close and keeps its own counters in it; fields left 0 take their defaults.
struct QtlTransportParams {
  BYTE version = 0;     // set by QTL2Open
  BYTE moduleKind = 0;
  BYTE sessionConfig = 0;
  QtlOwnerName* names = nullptr;  // 3..32767 entries
  WORD nameCount = 0;
  QtlPort* ports = nullptr;       // 12..255 records, cleared, timers 65535
  WORD portCount = 0;
  QtlLayer1Params layer1;
  QtlAppPostRoutine appPost = nullptr;
  QtlUserRoutine userRoutine = nullptr;
  WORD userInterval = 0;          // user-thread ticks, 0 = never
  WORD userCountDown = 0;
  WORD addNameInterval = 0;       // timer ticks, 0 = 3
  QtlBroadcastList broadcast;     // room 0 = 500

  // Kept by the engine.
  BYTE tickDivider = 0, minuteCounter = 0;
  BYTE tickDivider2 = 0, minuteCounter2 = 0;
  WORD nameFindPause = 0;
  BYTE tickReentry = 0;
  WORD portCursor = 0;
  WORD lastPortNumber = 0;
  WORD minTimeout = 0;     // MINTIMEOUT
  WORD maxTimeout = 0;     // MAXTIMEOUT, 0 = none
  WORD timeOutTimes = 10;  // TimeOutTimes
  WORD callRetry = 10;     // CallRetry
  WORD callTimeout = 54;   // CallTimeout
  WORD keepZeroNet = 0;    // GwAllowFullBroadcast
  WORD allowListenBroadcast = 0;
  WORD nakCount = 30;      // NakCount
  WORD classicNak = 0;     // ClassicNak
  WORD resendBc = 1;       // ResendBC
  DWORD kernelDropped = 0;
};

inline constexpr BYTE kThreadNotStarted = 0;
inline constexpr BYTE kThreadRunning = 1;
inline constexpr BYTE kThreadStopAsked = 2;
inline constexpr BYTE kThreadStopped = 3;

// Kernel-queue entry kinds.
inline constexpr DWORD kKernelRecvPac = 0;
inline constexpr DWORD kKernelCanSndMore = 1;
inline constexpr DWORD kKernelExeQtl2Cmd = 2;
inline constexpr DWORD kKernelExeQ1Queue = 3;
inline constexpr DWORD kKernelHangUpCleaning = 4;

struct QtlWatchdog {
  std::atomic<DWORD> lastStepTime{0};
  std::atomic<WORD> step{0};
  std::atomic<WORD> subStep{0};
  std::atomic<WORD> portIndex{0};
  DWORD lastHangReport = 0;
};

// The engine's own state (one per process).
struct QtlEngineCore {
  std::atomic<BYTE> serviceThread{0};
  std::atomic<BYTE> timerThread{0};
  std::atomic<BYTE> userThread{0};
  // 12-byte entries: a 32-bit kind, then a 64-bit value (a Q0Cb pointer for kind 4).
  Q3HlpStreamCir kernelQueue{};
  BYTE kernelRunDepth = 0;
  BYTE* recvWork = nullptr;       // kQtlWorkBufferSize bytes each
  BYTE* sendWork = nullptr;
  std::atomic<BYTE> canSndMorePending{0};
  std::atomic<BYTE> idleNak{0};
  std::atomic<BYTE> sendRoom{0};
  std::atomic<BYTE> timerPostPending{0};
  // A paced port ran out of its per-millisecond credit: the service thread resumes the
  // waiting ports once the millisecond clock has reached paceDue.
  std::atomic<BYTE> paceArmed{0};
  std::atomic<DWORD> paceDue{0};
  std::atomic<std::int32_t> serviceThreadId{0};
  DWORD lcg = 0;                  // fall-back random generator state
  QtlWatchdog watchdog;
  std::atomic<std::int32_t> timerThreadId{0};
  BYTE configByte = 21;           // "Q2SpdUpSafeLine"
  WORD largestPacket = 0xFF00;
  DWORD bytesTickSlow = 0;        // KBSlow in bytes per tick
  WORD displaySendBytes = 0;
  WORD displayReceiveBytes = 0;
  BYTE nameFindMark = 0;          // module kind 2
  WORD* protocolStatus = nullptr; // the kept protocol request array
  OsLock rpcServerLock{};
  QtlDcb findNameServer{};        // the built-in remote-procedure server on port 4
};

QtlEngineCore* QtlCore();
// The record QTL2Open was given; null while closed.
QtlTransportParams* QtlParams();

void QTL2Open(QtlTransportParams* params);
void QTL2Close();
void QtlServiceWake(bool release);
void QtlKernelPost(DWORD kind, DWORD value);
void QtlKernelPostHangUpCleaning(Q0Cb* cb);
void QtlKernelPostCanSndMore();
bool QtlOnTimerThread();
// A stream tickle is waiting: the timer thread runs the stream tick now rather than at the
// end of its tick (a few times per tick at most; the port timers keep their pace).
void QtlTimerWakeForTickle();
bool QtlTimerWatchdog();
// A port's send credit for this millisecond is spent: have the service thread resume the
// ports that wait for credit (kSessSendMoreWanted) when the millisecond clock moves on,
// instead of at the next tick.
void QtlPaceWakeArm();
// The same for a later millisecond-clock time: the service thread resumes the ports then
// (QtlResumePacedPorts), or earlier when another due time comes first.
void QtlSendWakeAt(DWORD dueMs);
WORD QtlOpenProtocol(DWORD protocol);
WORD QtlCloseProtocol(DWORD protocol);
void QtlOpenProtocols(WORD* requests);
void QtlCloseProtocols(WORD* requests);
// One service step; true when it found work.
bool QtlServiceStep(bool onTimerThread);
bool QTL2Recv();
bool QTL2RecvNak();
// One pass of the 55 ms tick.
void Q2MaProtocolTimerPost();

// True from a QTL2Open that reached stage 3 until QTL2Close begins. An open fails (and
// leaves the stage below 3) when the service or the timer thread cannot be started.
bool QtlIsOpen();
// The kernel-queue entry with its full-width value (QtlKernelPost's value is 32 bits).
void QtlKernelPostValue(DWORD kind, std::uint64_t value);
// One round of the service thread after a wake-up: the kernel queue, then service steps
// while they find work. Manual-mode tests run it where the thread would.
void QtlServiceRound();
// One 51 ms round of the user thread: the count-down and the owner's routine.
void QtlUserTick();
// The priority level the service thread gave itself; -1 until it has run.
int QtlServiceThreadLevel();
// The engine's threads, as bits (a test can make their start fail: qtl_testing.h).
inline constexpr BYTE kQtlThreadService = 0x01;
inline constexpr BYTE kQtlThreadTimer = 0x02;
inline constexpr BYTE kQtlThreadUser = 0x04;

void QtlPostApplication(QtlAppPostRecord* record, WORD command);
void QtlPostApplicationCmd(WORD command, const QtlAddr* addr, std::uint64_t value);

// ---- the session engine's side (its least form until that engine exists) ----

struct QtlTransportOwner {
  bool serverMode = false;
  BYTE moduleKind = 0;
  BYTE sessionConfig = 0;
  WORD nameCount = 16;   // 3..32767
  WORD portCount = 32;   // 12..255
  WORD lineCount = 8;    // 1..64
  WORD list8Count = 8;   // 1..64
  // Protocols to open: 0xFFFE = not requested.
  WORD protocolRequests[kQtlProtocolCount] = {
      0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE,
      0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE};
  QtlAppPostRoutine appPost = nullptr;
  QtlUserRoutine userRoutine = nullptr;
  const QtlName* stationName = nullptr;  // added (and waited for) after the open
  // The layers above the connection engine (remote procedures, packet-size probing,
  // streams and their services); off only to test the engine by itself.
  bool upperLayers = true;
};

// Allocates and fills the parameter record, opens the transport and adds the station's
// name. Returns the record (kept until QtlTransportClose), or null when the open failed.
QtlTransportParams* QtlTransportOpen(const QtlTransportOwner& owner);
void QtlTransportClose();
