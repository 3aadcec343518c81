#pragma once
// Layer 1 of the transport: the line table, the line requests that the session and network
// manager makes on line control blocks, look-ups that other layers make on those blocks,
// the transport's random numbers, the hardware-address filter and the calendar routines.
//
// Semaphore slots: 7 serialises the line requests, 43 guards the line table, 31 the
// broadcast list, 41 the name table. No driver entry is called with slot 7 or the engine
// lock held.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/sys/types.h"

inline constexpr std::uint32_t kSemLineRequests = 7;
inline constexpr std::uint32_t kSemBroadcastList = 31;
inline constexpr std::uint32_t kSemNameTable = 41;
inline constexpr std::uint32_t kSemLineTable = 43;

// One entry of the line table (CB0T).
inline constexpr BYTE kCb0tKindSession = 0;
inline constexpr BYTE kCb0tKindPool = 3;
struct Cb0tEntry {
  Q0Cb* cb = nullptr;  // null = free
  BYTE kind = 0;
};

// The hardware-address filter: a count of 0 switches it off.
inline constexpr DWORD kQtlHwFilterRoom = 10;
struct QtlHwFilter {
  WORD count = 0;
  WORD room = 0;
  BYTE (*list)[6] = nullptr;
};

// The broadcast address list of the UDP driver's broadcast send.
struct QtlBroadcastList {
  DWORD count = 0;
  DWORD room = 0;
  BYTE (*list)[8] = nullptr;
};

// ---- line table and look-ups ----

inline constexpr DWORD kCb0tSearchFree = 0;
inline constexpr DWORD kCb0tSearchNet = 1;
inline constexpr DWORD kCb0tSearchBlock = 3;
// The caller holds slot 43.
Cb0tEntry* Q1xSearchCB0T(DWORD type, DWORD key, const Q0Cb* cb);
Q0Cb* QtlFindQ0CbByNet(BYTE net);
Q0Cb* QtlAddrToQ0Cb(const QtlAddr* addr);
int QtlCheckOwnStation(const BYTE* node);
// `packet` holds at least the 26-byte header.
int QtlCheckHwAddr(const BYTE* packet);
bool QtlNextBroadcastAddr(DWORD* index, BYTE* address);
int QtlTakeReservation();
struct QtlName;
int QtlOwnPrimaryName(QtlName* name);
const struct QtlNameRecord* QtlNameByHandle(WORD handle);
// Clamps `length` for a block of `size` bytes (see the line open).
void QtlClampPacketLen(DWORD size, WORD* length);
bool QtlIsConnectionProtocol(DWORD protocol);
WORD Q3HlpSwap16(WORD value);

// ---- calendar ----

struct QtlDate {
  BYTE day = 0;
  BYTE month = 0;  // 1..12
  WORD year = 0;   // full year
};
struct QtlTime {
  BYTE hours = 0;
  BYTE minutes = 0;
  BYTE seconds = 0;
  BYTE hundredths = 0;
};
// Days since 1 January of year 0 (proleptic Gregorian), that day being 0.
DWORD QtlDayNumber(const QtlDate& date);
// The inverse; the weekday (0 = Monday) when `weekday` is not null.
void QtlDayNumberToDate(DWORD day, QtlDate* date, BYTE* weekday = nullptr);
void QtlGetLocalDate(QtlDate* date);
void QtlGetDateTime(QtlDate* date, QtlTime* time);

// ---- the parameter record the line layer reads ----

struct QtlTransportParams;
// The record a test installed, else the open engine's; null while the engine is closed.
QtlTransportParams* QtlLineLayerParams();

// The full year of a clock's year field, which may count from 1900 or have two digits:
// below 200 it gets 1900, and a result below 1980 gets 100 more (99 -> 1999, 5 -> 2005).
WORD QtlClockYear(DWORD year);

// ---- line requests ----
// Requests report through the block's state and error fields. QTL0cCall, QTL0cListen,
// QTL0cHangUp and QTL0cCloseCB are called with slot 7 held (the Q1 requests hold it) and
// give it up around the driver's entry; QTL0cOpenCB is called without it.

void QTL0cOpenCB(Q0Cb* cb);
void QTL0cCloseCB(Q0Cb* cb);
void QTL0cCall(Q0Cb* cb);
void QTL0cListen(Q0Cb* cb);
void QTL0cHangUp(Q0Cb* cb);
// The requests of a line's owner. While the engine is not open, or once its close has
// begun to end the lines, they are refused at once: a line the close is still to end is
// left alone (the close reports it closed), any other block's error becomes
// kQ0ErrTransportClosed and nothing else of it is touched.
void Q1ListenCall(Q0Cb* cb, int call);
void Q1HangUp(Q0Cb* cb);
void Q1AddPool(Q0Cb* cb);
// The engine's close, once its own managers have ended their lines: waits at most
// kQ1EndLinesWaitMs for the owners' requests under way, refuses them from then on, and
// hangs up every line still in the table (its driver's threads ending with it), giving
// each owner its closed report before returning. Q1EndLinesDone follows once the engine's
// stage no longer admits requests.
inline constexpr DWORD kQ1EndLinesWaitMs = 20000;
void Q1EndLines();
void Q1EndLinesDone();
void QtlNoMoreSessionPost(Q0Cb* cb);
bool QtlLineSendPump(Q0Cb* cb, const char* traceText);
bool QtlFindQ0Cb(const QtlAddr* addr, Q0Cb** cb);
bool QtlAddrToLineData(const QtlAddr* addr, Q0Cb** cb);

bool QtlPacketQueueCreate(QtlPacketQueue* queue, DWORD size);
void QtlPacketQueueDestroy(QtlPacketQueue* queue);
bool QtlPacketQueueWait(QtlPacketQueue* queue, DWORD milliseconds);

// ---- random numbers and the address filter ----

void QtlRandomFill(void* buffer, DWORD count);
WORD QtlRandom15();
void QtlRandomAddress(BYTE* node);
int QtlCheckAddrAllowed(const QtlAddr* addr);
int QtlCheckHwAddrAllowed(const BYTE* hwAddr);
