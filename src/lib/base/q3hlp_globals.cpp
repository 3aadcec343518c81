// The transport's global record, its counted open and close and its readiness stages.

#include "lib/base/q3hlp_globals.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"

namespace {

Q3HlpGlobalsRecord g_record;
std::atomic<bool> g_recordExists{false};

std::uint8_t LoadStage() {
  return std::atomic_ref<std::uint8_t>(g_record.stage).load(std::memory_order_acquire);
}

void StoreStage(std::uint8_t stage) {
  std::atomic_ref<std::uint8_t>(g_record.stage).store(stage, std::memory_order_release);
}

// Held only for bookkeeping, never across a wait of its own; opens and closes are rare,
// so yielding is cheaper than owning an event.
void StartLockTake() {
  while (OsAtomicExchange(&g_record.startLock, 1) != 0) OsSleep(0);
}

void StartLockRelease() { OsAtomicExchange(&g_record.startLock, 0); }

void RaiseHighestStage(std::uint8_t stage) {
  if (g_record.highestStage < stage) g_record.highestStage = stage;
}

// Zeroes everything in front of the start-up lock; the lock, the open count and the
// highest stage survive.
void ClearRecord() {
  const auto length = reinterpret_cast<const volatile char*>(&g_record.startLock) -
                      reinterpret_cast<const volatile char*>(&g_record);
  std::memset(static_cast<void*>(&g_record), 0, static_cast<std::size_t>(length));
}

void WriteIndent() {
  g_record.indent[0] = '\r';
  g_record.indent[1] = '\n';
  std::memset(g_record.indent + 2, '.', kQ3HlpIndentDots);
  g_record.indent[2 + kQ3HlpIndentDots] = '\0';
}

}  // namespace

Q3HlpGlobalsRecord* Q3HlpGlobals() {
  if (LoadStage() < kQ3HlpStageQtl2Opening) Q3HlpFatal("Q3HlpGlobals not yet ready!");
  return &g_record;
}

Q3HlpGlobalsRecord* Q3HlpSubGlobals() {
  if (LoadStage() == kQ3HlpStageNone) Q3HlpFatal("Q3HlpSubGlobals not yet ready!");
  return &g_record;
}

Q3HlpGlobalsRecord* Q3HlpGlobalsRaw() { return &g_record; }

bool Q3HlpGlobalsExist() { return g_recordExists.load(std::memory_order_acquire); }

void Q3HlpGlobalsOpen() {
  OsCpuCheck();
  StartLockTake();
  if (g_record.openCount++ == 0) {
    ClearRecord();
    WriteIndent();
    // The slot table's own lock would otherwise be set up by its first take, and two
    // first takes at once would both set it up and both hold it. Here no other thread
    // can take slots yet.
    Q3HlpSemCreate(&g_record.sem.slots[kSemSlotTable], false);
    g_recordExists.store(true, std::memory_order_release);
    g_record.nameWork = static_cast<std::uint8_t*>(OsHeapAlloc5(kQ3HlpNameWorkSize));
    if (!g_record.nameWork) Q3HlpFatal("Out of memory");
    QtlTraceLogInit();
    StoreStage(kQ3HlpStageRecord);
    RaiseHighestStage(kQ3HlpStageRecord);
  }
  StartLockRelease();
}

void Q3HlpGlobalsClose() {
  StartLockTake();
  // A close without an open would leave the count negative and make the next open skip
  // the set-up; it is ignored instead.
  if (g_record.openCount > 0 && --g_record.openCount == 0) {
    StoreStage(kQ3HlpStageNone);
    Q3HlpSemTableTearDown(&g_record.sem);
    QtlTraceLogEnd();
    OsHeapFree(g_record.nameWork);
    ClearRecord();
  }
  StartLockRelease();
}

std::uint8_t Q3HlpGlobalsStage() { return LoadStage(); }

void Q3HlpGlobalsSetStage(std::uint8_t stage) {
  StartLockTake();
  StoreStage(stage);
  RaiseHighestStage(stage);
  StartLockRelease();
}

void Q3HlpGlobalsLowerStage(std::uint8_t stage) {
  StartLockTake();
  if (LoadStage() > stage) StoreStage(stage);
  StartLockRelease();
}

void Q3HlpFatal(const char* message) {
  // Only async-signal-safe calls: the process may be in any state.
  std::size_t length = 0;
  while (length < 80 && message[length]) ++length;
  ssize_t written = ::write(STDERR_FILENO, message, length);
  (void)written;
  std::abort();
}

std::uint16_t Q3HlpMemCount() {
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() == kQ3HlpStageNone) return 0;
  return Q3HlpGlobalsRaw()->memCount;
}
