#pragma once
// The file transfer engine's start and stop: the start block the application hands to
// QfmInit, the module hand-over of InitQfm, the engine-wide state both set up, and the
// shutdown that ends every serving session and every thread of the engine.
//
// The application's message routine is a function pointer, and the start block keeps it
// in a 32-bit field: the routine is registered first (QfmRegisterUserProc) and the block
// carries the id it got, which every message checks before the call.
//
// The session call-backs (state and progress of a transfer the control started) stay
// beside it until the transfer execution reports through messages of its own.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QfmUserMessage;
struct QfmSession;

// The application's message routine: one message, 0 when taken (any other value marks the
// session lost, see PostUser).
using QfmUserProc = std::uint32_t (*)(QfmUserMessage* message);

inline constexpr std::size_t kQfmInitBlockSize = 808;
inline constexpr std::uint16_t kQfmInitVersion = 256;
inline constexpr std::size_t kQfmPathChars = 261;

// Event mask bits: which optional message groups the application wants.
inline constexpr std::uint32_t kQfmMaskScriptConnect = 1;  // messages 1 and 19
inline constexpr std::uint32_t kQfmMaskActions = 2;        // message 3
inline constexpr std::uint32_t kQfmMaskRights = 4;         // message 2
inline constexpr std::uint32_t kQfmMaskJobRecord = 8;      // message 4
inline constexpr std::uint32_t kQfmMaskErrors = 16;        // message 6
inline constexpr std::uint32_t kQfmMaskTransferStatus = 32;  // message 7
inline constexpr std::uint32_t kQfmMaskFileBoxRights = 64;   // message 23

// The start block (808 bytes, copied whole into the engine).
#pragma pack(push, 1)
struct QfmInitBlock {
  std::uint16_t version;             // 0: must be kQfmInitVersion; written back in any case
  std::uint8_t reserved0[2];         // 2
  std::uint32_t userProc;            // 4: id from QfmRegisterUserProc (0: none)
  std::uint32_t defaultContext;      // 8: context of messages whose poster gives none
  std::uint32_t eventMask;           // 12: kQfmMask* bits in its low byte
  char localPath[kQfmPathChars];     // 16
  char remotePath[kQfmPathChars];    // 277
  std::uint8_t reserved1[799 - 538];  // 538
  std::uint8_t flag;                 // 799: the control sets 1
  std::uint8_t kind;                 // 800: product folder and engine kind; 1 and 3 make the
                                     //      shared working block
  std::uint8_t reserved2[7];         // 801
};
#pragma pack(pop)
static_assert(sizeof(QfmInitBlock) == kQfmInitBlockSize);
static_assert(offsetof(QfmInitBlock, userProc) == 4);
static_assert(offsetof(QfmInitBlock, defaultContext) == 8);
static_assert(offsetof(QfmInitBlock, eventMask) == 12);
static_assert(offsetof(QfmInitBlock, localPath) == 16);
static_assert(offsetof(QfmInitBlock, remotePath) == 277);
static_assert(offsetof(QfmInitBlock, flag) == 799);
static_assert(offsetof(QfmInitBlock, kind) == 800);

// Registers a message routine; the id for the start block (never 0), or 0 for a null
// routine or a full table. Registering the same routine again gives its id again.
std::uint32_t QfmRegisterUserProc(QfmUserProc proc);
// The routine of a live id, else null (a stale or unknown id names nobody).
QfmUserProc QfmLookupUserProc(std::uint32_t id);
// Withdraws an id; messages then find no routine.
void QfmUnregisterUserProc(std::uint32_t id);

// Keeps the module, resets the file manager's options to their defaults and withdraws the
// service's registration, so that the next QfmInit registers anew.
void InitQfm(std::uintptr_t module);
// 0 ok (also for a later call, which only refreshes the copied block, the settings and the
// path caches), 1 wrong version or no block (nothing else done), 2 out of memory.
std::uint16_t QfmInit(QfmInitBlock* block);
// Ends every serving session, withdraws the service, frees the shared working blocks and
// forgets the start block; no thread of the engine is left. A later QfmInit starts afresh.
void QfmShutdown();

// Closing the script window: the hook the script control fills (none today).
void QfmCloseScriptWindow();

// ---- the copied start block, as the engine's parts read it ----
bool QfmEngineStarted();
std::uint32_t QfmEventMask();
std::uint32_t QfmDefaultContext();
// The application's routine, or null when the block named none or its id is stale.
QfmUserProc QfmUserRoutine();
// [QFM] "TimeStampBias": seconds under which two file times of one day count as equal.
std::uint16_t QfmTimeStampBias();

// ---- shared working blocks of script sessions (54,324 bytes each) ----
inline constexpr std::size_t kQfmSharedBlockSize = 54324;
inline constexpr std::size_t kQfmSharedBlockSlots = 10;
// A zero-filled block (null when `create` is 0 or no memory); recorded in the first free
// slot of the table, or handed out unrecorded when the table is full.
void* QfmSharedBlockAlloc(int create);
void QfmSharedBlockFree(void* view);
// Blocks recorded in the table (tests).
std::size_t QfmSharedBlockCount();

// ---- transfer sessions the control started, and their call-backs ----
struct QfmSession {
  std::uintptr_t jobHandle = 0;   // the transfer job the session runs
  std::uint32_t jobNumber = 0;    // the control's number for the job (0: none)
  std::uint32_t sessionValue = 0;
};

// The progress record of a session: the first value is the engine's own, the three after it
// go to the control.
struct QfmProgress {
  std::uint32_t values[4] = {};
};

struct QfmSessionCallbacks {
  void (*state)(QfmSession* session, std::uint32_t value1, std::uint32_t value2) = nullptr;
  void (*progress)(QfmSession* session, const QfmProgress* record) = nullptr;
};
void QfmSetSessionCallbacks(const QfmSessionCallbacks* callbacks);
void QfmDeliverState(QfmSession* session, std::uint32_t value1, std::uint32_t value2);
void QfmDeliverProgress(QfmSession* session, const QfmProgress& record);

// ---- what the engine was told (for its own checks and tests) ----
struct QfmEngineState {
  bool started = false;
  bool serviceRegistered = false;
  std::uintptr_t module = 0;
  int initQfmCalls = 0;
  int starts = 0;       // first QfmInit calls that set the engine up
  int shutdowns = 0;
  std::int16_t gmtBias = 0;
  std::uint16_t timeStampBias = 0;
  void* sharedBlock = nullptr;  // the engine's own working block (kinds 1 and 3)
  QfmInitBlock block{};
};
QfmEngineState QfmGetEngineState();
// Back to a fresh process's state (tests): the engine shut down, every table cleared.
void QfmResetForTesting();
