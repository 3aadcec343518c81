#pragma once
// The QTL2 request interface: command submission, completion, the engine reservation that
// serialises all work of the layer, and the posting bracket through which engine code calls
// out of the layer.
//
// The reservation is semaphore slot 6 plus a "reserved" flag. Slot 6 is not recursive: a
// thread that holds the reservation (or slot 6 as a table lock) must not call QTL2c.

#include <atomic>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

inline constexpr std::uint32_t kSemEngineReserve = 6;

// Post calls nested this deep queue further completions with code 0 on the delayed list.
inline constexpr BYTE kQtlMaxPostNesting = 10;
// The delayed list runs once the nesting has fallen back to this depth.
inline constexpr BYTE kQtlDelayedPostDepth = 3;

// Reservation reasons (only traced; 9 and 17 are the timer's and not traced).
inline constexpr std::uint32_t kQtlReserveService = 1;
inline constexpr std::uint32_t kQtlReservePostBracket = 2;
inline constexpr std::uint32_t kQtlReservePostCall = 3;
inline constexpr std::uint32_t kQtlReserveSubmitWake = 4;
inline constexpr std::uint32_t kQtlReserveSubmit = 5;
inline constexpr std::uint32_t kQtlReserveCryptStatus = 30;
inline constexpr std::uint32_t kQtlReserveCryptKx = 31;
inline constexpr std::uint32_t kQtlReserveCryptKey = 34;
inline constexpr std::uint32_t kQtlReserveDelayedPost = 41;
inline constexpr std::uint32_t kQtlReserveComplete = 42;

struct QtlEngineState {
  volatile bool reserved;
  // Read by QTL2c, set by no routine of this layer: a caller that already holds the
  // reservation would mark itself here.
  volatile bool callerHoldsReservation;
  BYTE postingDepth;      // "InP": open posting brackets
  BYTE postNesting;       // nested post calls
  QtlDcb* delayedHead;    // completions with code 0 waiting for the nesting to fall
  QtlDcb* delayedTail;
  QtlDcb* cancelHelp;     // the block a remote procedure's cancel help is posting
  // Set once the key exchange's start-up routines have run (CRYPT CONNECT).
  volatile bool randomSource;
  std::atomic<BYTE> kxSetup;  // kQtlKxSetup*
};
inline constexpr BYTE kQtlKxSetupNone = 0;
inline constexpr BYTE kQtlKxSetupRunning = 1;
inline constexpr BYTE kQtlKxSetupDone = 2;

// The layer's engine state (one per process).
QtlEngineState* QtlEngine();

// Work routine of one command kind, called under the reservation. It completes the block
// with QtlPostDcb or leaves it pending (return code 255) on one of its chains.
using QtlCommandHandler = void (*)(QtlDcb* block);
// Fills (or with null empties) the routine of a command kind that QTL2c dispatches;
// returns the previous routine. Kinds QTL2c does not accept are ignored.
QtlCommandHandler QtlSetCommandHandler(BYTE command, QtlCommandHandler handler);

// Called after a submission that released the reservation outside any posting bracket, so
// the service thread runs the work that the command queued. Returns the previous routine.
using QtlWakeRoutine = void (*)();
QtlWakeRoutine QtlSetServiceWake(QtlWakeRoutine wake);

// The port number the completion trace prints for a port record (65535 without one).
using QtlPortNumberReader = WORD (*)(const QtlPort* port);
QtlPortNumberReader QtlSetPortNumberReader(QtlPortNumberReader reader);

// Executes a command block. With a post routine the result is always 255 and the outcome
// arrives through the routine; without one it is the block's return code (255: wait with
// QtlWaitCommandDone). A SEND block that is still pending is refused with 245, untouched.
BYTE QTL2c(QtlDcb* block);

// 0xFA for a null block; otherwise submits and, when asked to wait, waits for a result of
// 0 or 255 to become final.
BYTE QtlSubmitAndWait(QtlDcb* block, int wait);
// Waits until the return code is no longer 255, woken by the completion; no time-out.
BYTE QtlWaitCommandDone(QtlDcb* block);

// Completion under the reservation; the post routine runs with the reservation released.
// So post routines of different blocks may run at the same time and in another order than
// their completions: a caller that cares about order goes by the order of its blocks (a
// port's RECEIVE blocks take its records in the order they were posted).
void QtlPostDcb(QtlDcb* block, BYTE code);
// Completion that calls the post routine at once, without giving the reservation up; such
// a routine must not submit commands.
void QtlPostDcbDirect(QtlDcb* block, BYTE code);
// Completion from outside the layer (the caller does not hold the reservation).
void QtlCompleteDcb(QtlDcb* block, BYTE code);

// 1 when reserved, 0 when refused (the flag was already set).
int QtlReserve(std::uint32_t reason);
void QtlUnreserve(std::uint32_t reason);

// The posting bracket: gives the reservation up around a call out of the layer.
void QtlBeginPost();
void QtlEndPost();
