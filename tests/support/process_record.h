#pragma once
// The transport's process record (`Q3HlpGlobals`) staged for one test and given back after it.

#include <cstdint>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"

namespace pgr::test {

enum class WithEngineLock { kNo, kYes };

// Opens the record (counted, so a record some other part of the test holds open stays as
// it is) and raises it to `stage`; with an engine lock, sets up the record's engine lock as
// the engine's open would. The destructor undoes the same in reverse: lock deleted, stage
// lowered back to the record stage when it was raised here, record closed. Held as a test
// fixture's first member, it stages the record before SetUp and gives it back after
// TearDown, so each test starts from the same record and leaves none behind.
class ScopedProcessRecord {
 public:
  explicit ScopedProcessRecord(std::uint8_t stage = kQ3HlpStageRecord,
                               WithEngineLock engineLock = WithEngineLock::kNo)
      : raised_(stage > kQ3HlpStageRecord), engineLock_(engineLock == WithEngineLock::kYes) {
    Q3HlpGlobalsOpen();
    if (raised_) Q3HlpGlobalsSetStage(stage);
    if (engineLock_) OsLockInit(&Q3HlpGlobals()->engineLock);
  }
  ~ScopedProcessRecord() {
    if (engineLock_) OsLockDelete(&Q3HlpGlobals()->engineLock);
    if (raised_) Q3HlpGlobalsLowerStage(kQ3HlpStageRecord);
    Q3HlpGlobalsClose();
  }
  ScopedProcessRecord(const ScopedProcessRecord&) = delete;
  ScopedProcessRecord& operator=(const ScopedProcessRecord&) = delete;

 private:
  bool raised_;
  bool engineLock_;
};

}  // namespace pgr::test
