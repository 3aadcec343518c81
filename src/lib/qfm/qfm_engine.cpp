/*
 * Holds the process-wide engine state and starts and stops the services around it. QfmInit copies
 * the caller's block and the ini settings into that state, then registers the service if it isn't
 * registered yet; QfmShutdown stops the running parts before it clears the state. One mutex guards
 * the state, the callbacks and the user routine slots, and a second guards the table of shared
 * blocks. Neither mutex is recursive, so calls into other modules and into callbacks are made with
 * the lock released.
 */
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_roles.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_rights.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_service.h"
#include "platform/sys/ini.h"

namespace {

// Function-local statics are built on first use, so callers running during another file's static
// initialization still find them ready.
std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}

QfmEngineState& Engine() {
  static QfmEngineState state;
  return state;
}

QfmSessionCallbacks& Callbacks() {
  static QfmSessionCallbacks callbacks;
  return callbacks;
}

// The routines behind the start block's 32-bit field: an id packs the slot (low byte) and
// the slot's generation, so an id withdrawn and handed out again fails its checks.
struct UserProcSlot {
  QfmUserProc proc = nullptr;
  std::uint32_t generation = 0;
};
constexpr std::size_t kUserProcSlots = 16;
std::array<UserProcSlot, kUserProcSlots>& UserProcs() {
  static std::array<UserProcSlot, kUserProcSlots> slots;
  return slots;
}
// Slot index 2 at generation 5 gives 0x503. The stored slot number starts at 1, so no valid id is
// 0.
std::uint32_t UserProcId(std::size_t slot, std::uint32_t generation) {
  return (generation << 8) | static_cast<std::uint32_t>(slot + 1);
}

// The shared working blocks: the table of recorded views (a block handed out while the
// table is full is freed by address alone).
std::array<void*, kQfmSharedBlockSlots>& SharedBlocks() {
  static std::array<void*, kQfmSharedBlockSlots> views{};
  return views;
}
std::mutex& SharedBlockLock() {
  static std::mutex lock;
  return lock;
}

std::uint32_t ReadQfmInt(const char* key, int fallback) {
  return GetPrivateProfileIntA("QFM", key, fallback, OsIniPathA());
}

}  // namespace

// Registering the same routine again returns its existing id without counting, so one unregister
// withdraws it for every holder. Returns 0 for a null routine or when all slots are taken.
std::uint32_t QfmRegisterUserProc(QfmUserProc proc) {
  if (proc == nullptr) return 0;
  std::lock_guard<std::mutex> hold(EngineLock());
  auto& slots = UserProcs();
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].proc == proc) return UserProcId(i, slots[i].generation);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].proc != nullptr) continue;
    slots[i].proc = proc;
    // The mask keeps the generation within the 24 bits left above the slot byte; without it the
    // shift in UserProcId would drop bits and the lookup would never match. After 0xFFFFFF it goes
    // on at 1.
    slots[i].generation = (slots[i].generation + 1) & 0xFFFFFF;
    if (slots[i].generation == 0) slots[i].generation = 1;
    return UserProcId(i, slots[i].generation);
  }
  return 0;
}

namespace {
// The caller must hold EngineLock, and the returned pointer is good only while it does.
UserProcSlot* FindUserProcLocked(std::uint32_t id) {
  const std::size_t slot = (id & 0xFF);
  // Must come before the array access: id 0 would otherwise index slot -1.
  if (slot == 0 || slot > kUserProcSlots) return nullptr;
  UserProcSlot& entry = UserProcs()[slot - 1];
  // Once slot index 2 is reused, its id moves from 0x503 to 0x603, and the old id fails here
  // because 5 is not 6.
  if (entry.proc == nullptr || entry.generation != (id >> 8)) return nullptr;
  return &entry;
}
}  // namespace

QfmUserProc QfmLookupUserProc(std::uint32_t id) {
  std::lock_guard<std::mutex> hold(EngineLock());
  const UserProcSlot* entry = FindUserProcLocked(id);
  return entry != nullptr ? entry->proc : nullptr;
}

// Clears only the routine; the generation stays, so the next registration in this slot can step
// past it.
void QfmUnregisterUserProc(std::uint32_t id) {
  std::lock_guard<std::mutex> hold(EngineLock());
  if (UserProcSlot* entry = FindUserProcLocked(id)) entry->proc = nullptr;
}

void InitQfm(std::uintptr_t module) {
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    Engine().module = module;
    ++Engine().initQfmCalls;
  }
  QfmSetOptionDefaults(&QfmProcessOptions(), kQfmOptionPageAll);
  QtlLogText("\r\nInitQfm nulling pQ3DCB\r\n");
  // Forgetting the registration means withdrawing it: the next QfmInit registers a fresh
  // procedure instead of chaining a second one beside a block nobody owns.
  if (QfmServiceWithdraw()) {
    std::lock_guard<std::mutex> hold(EngineLock());
    Engine().serviceRegistered = false;
  }
}

// Returns 1 for a null block or a version mismatch, and in the latter case writes the supported
// version into the block for the caller to read. A repeated call with the service still registered
// just refreshes the block, the biases and the path caches, and returns 0.
std::uint16_t QfmInit(QfmInitBlock* block) {
  if (block == nullptr) return 1;
  if (block->version != kQfmInitVersion) {
    block->version = kQfmInitVersion;
    return 1;
  }
  block->version = kQfmInitVersion;
  // The sessions' roles reach the browse answers, the deletes and the executor from here.
  QfmRolesInstall();
  // The ini value arrives unsigned; narrowing restores the sign, so -60 read as 0xFFFFFFC4 becomes
  // -60 again.
  const std::int16_t gmtBias = static_cast<std::int16_t>(ReadQfmInt("GMTBias", 10000));
  const std::uint16_t timeStampBias = static_cast<std::uint16_t>(ReadQfmInt("TimeStampBias", 2));
  bool firstStart = false;
  bool registerService = false;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    QfmEngineState& engine = Engine();
    std::memcpy(&engine.block, block, sizeof engine.block);
    engine.gmtBias = gmtBias;
    engine.timeStampBias = timeStampBias;
    firstStart = !engine.started;
    registerService = !engine.serviceRegistered;
  }
  QfmClearPathCaches();
  if (!registerService) return 0;

  QtlLogPrintf("  QFMS compiled on %s %s  ", __DATE__, __TIME__);
  // After InitQfm has withdrawn the service the engine still counts as started, so this part is
  // skipped: the tables and the shared block are kept and only the registration is repeated.
  if (firstStart) {
    QfmServiceResetTables();
    void* shared = nullptr;
    if (block->kind == 1 || block->kind == 3) shared = QfmSharedBlockAlloc(1);
    std::lock_guard<std::mutex> hold(EngineLock());
    Engine().sharedBlock = shared;
    Engine().started = true;
    ++Engine().starts;
    // The script window comes with the script control; until then no window thread runs.
  }
  const std::uint16_t result = QfmServiceRegister();
  // On failure the flag stays false, so a later QfmInit tries the registration again.
  if (result == 0) {
    std::lock_guard<std::mutex> hold(EngineLock());
    Engine().serviceRegistered = true;
  }
  return result;
}

void QfmShutdown() {
  QfmServiceStop();
  // Whatever else still runs a step (jobs, callers of the engine's own) ends with it.
  QfmExecObjStopAll();
  QfmCloseScriptWindow();
  QfmResetScripts();
  void* shared = nullptr;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    QfmEngineState& engine = Engine();
    ++engine.shutdowns;
    shared = engine.sharedBlock;
    engine.sharedBlock = nullptr;
    engine.started = false;
    engine.serviceRegistered = false;
    // Also zeroes the user routine's id, which no slot matches. The slots themselves and the
    // session callbacks survive a shutdown.
    std::memset(&engine.block, 0, sizeof engine.block);
  }
  // The pointer was taken out of the state under the lock, so a second shutdown finds null and
  // frees nothing.
  if (shared != nullptr) QfmSharedBlockFree(shared);
  QfmClearPathCaches();
}

void QfmCloseScriptWindow() {
  // The script control fills this in; there is no script window yet.
}

bool QfmEngineStarted() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine().started;
}

// Only the low eight bits of the mask count, and it reads as 0 while the engine is stopped.
std::uint32_t QfmEventMask() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine().started ? Engine().block.eventMask & 0xFF : 0;
}

std::uint32_t QfmDefaultContext() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine().block.defaultContext;
}

QfmUserProc QfmUserRoutine() {
  std::lock_guard<std::mutex> hold(EngineLock());
  if (!Engine().started) return nullptr;
  const UserProcSlot* entry = FindUserProcLocked(Engine().block.userProc);
  return entry != nullptr ? entry->proc : nullptr;
}

std::uint16_t QfmTimeStampBias() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine().timeStampBias;
}

// Returns a zeroed block, or null when `create` is 0 or memory runs out. The caller owns it and
// gives it back through QfmSharedBlockFree.
void* QfmSharedBlockAlloc(int create) {
  if (create == 0) return nullptr;
  void* view = ::operator new(kQfmSharedBlockSize, std::nothrow);
  if (view == nullptr) return nullptr;
  std::memset(view, 0, kQfmSharedBlockSize);
  std::lock_guard<std::mutex> hold(SharedBlockLock());
  for (void*& slot : SharedBlocks()) {
    if (slot == nullptr) {
      slot = view;
      break;
    }
  }
  return view;
}

void QfmSharedBlockFree(void* view) {
  if (view == nullptr) return;
  {
    // The entry goes before the memory does: after a delete, another thread could be handed the
    // same address and record it, and this loop would then erase that new entry.
    std::lock_guard<std::mutex> hold(SharedBlockLock());
    for (void*& slot : SharedBlocks())
      if (slot == view) slot = nullptr;
  }
  ::operator delete(view);
}

// Blocks handed out while the table was full aren't counted.
std::size_t QfmSharedBlockCount() {
  std::lock_guard<std::mutex> hold(SharedBlockLock());
  std::size_t count = 0;
  for (void* slot : SharedBlocks()) count += slot != nullptr ? 1 : 0;
  return count;
}

void QfmSetSessionCallbacks(const QfmSessionCallbacks* callbacks) {
  std::lock_guard<std::mutex> hold(EngineLock());
  Callbacks() = callbacks != nullptr ? *callbacks : QfmSessionCallbacks{};
}

void QfmDeliverState(QfmSession* session, std::uint32_t value1, std::uint32_t value2) {
  QfmSessionCallbacks callbacks;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    // Works on a copy so the callback runs unlocked and may itself call the functions here. A
    // callback replaced meanwhile can therefore still be called once more.
    callbacks = Callbacks();
  }
  if (callbacks.state != nullptr) callbacks.state(session, value1, value2);
}

void QfmDeliverProgress(QfmSession* session, const QfmProgress& record) {
  QfmSessionCallbacks callbacks;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    callbacks = Callbacks();
  }
  if (callbacks.progress != nullptr) callbacks.progress(session, &record);
}

// Returns a snapshot; the shared block pointer in it still belongs to the engine and dies with
// QfmShutdown.
QfmEngineState QfmGetEngineState() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine();
}

void QfmResetForTesting() {
  // Runs before the lock is taken, because QfmShutdown locks the same mutex itself.
  QfmShutdown();
  QfmPostResetForTesting();
  std::lock_guard<std::mutex> hold(EngineLock());
  Engine() = QfmEngineState{};
  Callbacks() = QfmSessionCallbacks{};
}
