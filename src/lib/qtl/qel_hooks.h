#pragma once
// The transport's calls into the key exchange. The key exchange lends its routines when its
// modules are registered (QelSetKeyExchangeHooks, QelSetRandomSource, QelSetConfigRoutines);
// without them these answer as if no port were bound and no random source ran, so every
// caller takes its own fall-back path.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

// True only when all `count` bytes were filled; without a random source always false, and
// the buffer is left as it was.
bool PrngGetBytes(int reserved, void* buffer, std::size_t count);
// The key exchange lends the transport its generator when its modules are registered; null
// takes it back (the transport then uses its own fall-back).
using QelRandomSource = bool (*)(void* buffer, std::size_t count);
void QelSetRandomSource(QelRandomSource source);

// A CALL, LISTEN, LISTEN SPECIFIC or HANGUP was accepted on the port.
void QelNoteQ2Result(QtlPort* port, QtlDcb* block);
// What the record hook answers; any other code completes the SEND or RECEIVE with it.
enum QelRecordAnswer : BYTE {
  kQelRecordGoOn = 0,
  kQelRecordNoHello = 96,     // a hello packet was due and this is none
  kQelRecordNoMemory = 247,   // no memory to keep the message for the binding
  kQelRecordGoOnMark = 255,   // also go on: the pending mark cannot complete a block
};
// A SEND before queuing or a completed RECEIVE on a port whose binding byte has bit 7 set.
BYTE QelQ2RecordHook(QtlDcb* block);
// The port record that held the binding is being reset.
void QelQ2BindingRelease(void* binding);

inline constexpr std::size_t kQelStatusSize = 128;
inline constexpr std::size_t kQelStatusHandleOffset = 80;

// What the binding status answers; any other code is final and the block completes with it.
enum QelBindingStatus : BYTE {
  kQelBindingFinal = 0,          // the record is filled and nothing more will be learned
  kQelBindingShortRecord = 1,    // the record is shorter than kQelStatusSize
  kQelBindingNoConnection = 8,   // no port or no connection on it
  kQelBindingNoUse = 82,         // the binding holds nothing a key call could use
  kQelBindingNoRecord = 250,     // no record to fill
  kQelBindingHandleReady = 255,  // a key handle waits at kQelStatusHandleOffset
};
// Status of the port's binding into a 128-byte record. Without the key exchange: no record,
// no connection for a short record or no port, else final.
BYTE QelQ2BindingStatus(QtlPort* port, void* buffer, WORD length);
// Status of a key-exchange handle into a 128-byte buffer; 642 for an unknown handle.
WORD QelHandleStatus(DWORD handle, void* buffer);
// The key call of a connection's handle; `flags` 2048 (kQelSessionKeyBits) drops the
// connection's key. 0 success, 642 unknown handle, 669 set-up still running.
WORD QelKeyClientGetKey(WORD flags, DWORD handle);
inline constexpr WORD kQelSessionKeyBits = 2048;

inline constexpr WORD kQelUnknownHandle = 642;
inline constexpr WORD kQelSetupRunning = 669;

// The key exchange's routines behind the calls above; a null entry (or a null table) keeps
// the unbound answer of that call.
struct QelKeyExchangeHooks {
  void (*noteQ2Result)(QtlPort* port, QtlDcb* block) = nullptr;
  BYTE (*recordHook)(QtlDcb* block) = nullptr;
  void (*bindingRelease)(void* binding) = nullptr;
  BYTE (*bindingStatus)(QtlPort* port, void* buffer, WORD length) = nullptr;
  WORD (*handleStatus)(DWORD handle, void* buffer) = nullptr;
  WORD (*keyClientGetKey)(WORD keyBits, DWORD handle) = nullptr;
};
// Copies the table (null: none).
void QelSetKeyExchangeHooks(const QelKeyExchangeHooks* hooks);

// The 128-byte key-exchange configuration record; false when it cannot be read or set.
bool QELConfigGet(void* buffer, WORD length);
bool QELConfigSet(const void* buffer, WORD length);
// The key exchange lends the transport its configuration record when its modules are
// registered; null takes it back (reads and writes then fail).
using QelConfigGetRoutine = bool (*)(void* buffer, WORD length);
using QelConfigSetRoutine = bool (*)(const void* buffer, WORD length);
void QelSetConfigRoutines(QelConfigGetRoutine get, QelConfigSetRoutine set);
