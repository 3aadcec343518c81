#pragma once
// The file transfer engine's face toward the control's application object: the one-time
// start-up from a packed configuration record, the shutdown, and the reports the engine
// hands back from its own threads (file-manager windows that end, transfer status, session
// state and progress).
//
// This is the engine's least form: it keeps the record it was given, counts its set-up
// steps and delivers the reports that tests (and later the transfer code) raise through
// QfmDeliver*. The transfer machinery itself comes with the engine.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QfmNotification;
struct QfmSession;

// The call-back the control hands to QfmInit; the engine ignores its result.
using QfmNotifyProc = std::uint32_t (*)(const QfmNotification* record);

inline constexpr std::size_t kQfmConfigSize = 808;
inline constexpr std::uint16_t kQfmConfigFormat = 256;
inline constexpr std::size_t kQfmPathChars = 261;

// The packed start-up record. The call-back takes a whole pointer (8 bytes from byte 4);
// the 32-bit value from byte 12 follows it unchanged.
#pragma pack(push, 1)
struct QfmConfig {
  std::uint16_t format;               // 0: kQfmConfigFormat
  std::uint8_t reserved0[2];          // 2
  QfmNotifyProc notify;               // 4
  std::uint32_t maxSessions;          // 12
  char localPath[kQfmPathChars];      // 16
  char remotePath[kQfmPathChars];     // 277
  std::uint8_t reserved1[799 - 538];  // 538
  std::uint8_t keepAlive;             // 799
  std::uint8_t mode;                  // 800: 1 and 3 run the further set-up step
  std::uint8_t reserved2[7];          // 801
};
#pragma pack(pop)
static_assert(sizeof(QfmConfig) == kQfmConfigSize);
static_assert(offsetof(QfmConfig, notify) == 4);
static_assert(offsetof(QfmConfig, maxSessions) == 12);
static_assert(offsetof(QfmConfig, localPath) == 16);
static_assert(offsetof(QfmConfig, remotePath) == 277);
static_assert(offsetof(QfmConfig, keepAlive) == 799);
static_assert(offsetof(QfmConfig, mode) == 800);

// The engine's session object, as far as the control reads it.
struct QfmSession {
  std::uintptr_t jobHandle = 0;   // the transfer job the session runs
  std::uint32_t jobNumber = 0;    // the control's number for the job (0: none)
  std::uint32_t sessionValue = 0;
};

inline constexpr std::uint16_t kQfmNotifyTransferStatus = 7;
inline constexpr std::uint16_t kQfmNotifyFileManagerEnded = 20;
inline constexpr std::size_t kQfmTextBytes = 256;

// The notification record. Kind 20 uses `control` and the two texts; kind 7 the transfer
// object and the fields after it.
struct QfmNotification {
  std::uint16_t kind = 0;
  void* control = nullptr;  // kind 20: the control whose file-manager window ended
  char text1[kQfmTextBytes] = {};
  char text2[kQfmTextBytes] = {};
  const QfmSession* transfer = nullptr;  // kind 7
  std::uint8_t subKind = 0;
  std::uint8_t earlyFlag = 0;
  std::uint32_t values[2] = {};
  std::uint16_t value16 = 0;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;
  char text[kQfmTextBytes] = {};
};

// The progress record of a session: the first value is the engine's own, the three after it
// go to the control.
struct QfmProgress {
  std::uint32_t values[4] = {};
};

// The session call-backs the engine calls from its threads.
struct QfmSessionCallbacks {
  void (*state)(QfmSession* session, std::uint32_t value1, std::uint32_t value2) = nullptr;
  void (*progress)(QfmSession* session, const QfmProgress* record) = nullptr;
};

// Resets the engine's transport control block and keeps the module's instance value.
void InitQfm(std::uintptr_t instance);
// Once per process: copies the whole record. 1 (and nothing else done) when the format is
// not kQfmConfigFormat or the record is null; 2 when the engine is initialised already.
DWORD QfmInit(const QfmConfig* record);
// Ends every transfer and forgets the record; a later QfmInit starts afresh.
void QfmShutdown();
// Who gets the session call-backs (null: nobody).
void QfmSetSessionCallbacks(const QfmSessionCallbacks* callbacks);

// ---- the engine's reports (called by the engine's threads) ----
// Hands the record to the call-back of the record given to QfmInit; 0 when the engine is
// not initialised or has no call-back.
std::uint32_t QfmDeliverNotification(const QfmNotification& record);
void QfmDeliverState(QfmSession* session, std::uint32_t value1, std::uint32_t value2);
void QfmDeliverProgress(QfmSession* session, const QfmProgress& record);

// ---- what the engine was told (for its own checks and tests) ----
struct QfmEngineState {
  bool initialised = false;
  std::uintptr_t instance = 0;
  int initQfmCalls = 0;
  int furtherSetUpSteps = 0;
  int shutdowns = 0;
  QfmConfig config{};
};
QfmEngineState QfmGetEngineState();
// Back to a fresh process's state (tests).
void QfmResetForTesting();
