// The records a script session hands to a job in an exec slot: every one reaches the job's
// step in order, however many came before the job's thread woke.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"

namespace {

struct JobsSlotUserSide {
  std::mutex lock;
  std::vector<std::pair<WORD, DWORD>> seen;  // command and first word
  static void Take(QfmTransferSession*, const BYTE* record, void* argument) {
    auto* self = static_cast<JobsSlotUserSide*>(argument);
    const WORD command = KxLoadLe16(record);
    if (command == kQfmCmdFlush) return;
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.emplace_back(command, KxLoadLe32(record + kQfmRecordHeaderSize));
  }
};

std::vector<BYTE> JobsSlotRecord(WORD command, DWORD first, std::size_t length) {
  std::vector<BYTE> record(kQfmRecordHeaderSize + length, 0);
  KxStoreLe16(record.data(), command);
  KxStoreLe16(record.data() + 2, static_cast<WORD>(length));
  if (length >= 4) KxStoreLe32(record.data() + kQfmRecordHeaderSize, first);
  return record;
}

// Without a started job no thread takes the records: the slot holds them until the job's
// step runs, which then sees them all, oldest first. Answers of the peer's kind go
// straight on to the user side, so what reached the step is what the user side sees.
TEST(QfmJobsSlot, RecordsHandedOverBeforeTheStepAllReachIt) {
  JobsSlotUserSide user;
  QfmSlotCreateRecord create;
  create.callBack = &JobsSlotUserSide::Take;
  create.argument = &user;
  create.jobId = 9;
  std::vector<BYTE> made(kQfmRecordHeaderSize + sizeof create);
  KxStoreLe16(made.data(), 32);
  KxStoreLe16(made.data() + 2, sizeof create);
  std::memcpy(made.data() + kQfmRecordHeaderSize, &create, sizeof create);
  QfmTransferSession* slot = nullptr;
  ASSERT_TRUE(QfmSlotCreate(&slot, made.data()));

  // More than one record buffer's worth: the rest waits for the next step.
  const WORD kCommands[] = {kQfmCmdRunResult, kQfmCmdUserCommandEnd, kQfmCmdPower54Answer};
  std::vector<std::pair<WORD, DWORD>> expected;
  for (DWORD i = 0; i < 12; ++i) {
    const WORD command = kCommands[i % std::size(kCommands)];
    QfmSlotControl(&slot, JobsSlotRecord(command, 100 + i, i % 4 == 3 ? 2500 : 12).data());
    expected.emplace_back(command, 100 + i);
  }
  for (int step = 0; step < 10 && slot->slotRecordPending.load(); ++step) QfmJobRecordLoop(slot);
  EXPECT_FALSE(slot->slotRecordPending.load());
  {
    std::lock_guard<std::mutex> hold(user.lock);
    EXPECT_EQ(user.seen, expected);
  }
  // A record larger than a slot holds is dropped whole, never cut.
  QfmSlotControl(&slot, JobsSlotRecord(kQfmCmdRunResult, 999, kQfmSlotRecordBytes).data());
  QfmJobRecordLoop(slot);
  {
    std::lock_guard<std::mutex> hold(user.lock);
    EXPECT_EQ(user.seen.size(), expected.size());
  }
  std::vector<BYTE> stop = JobsSlotRecord(kQfmCmdStopJob, 0, 0);
  QfmSlotControl(&slot, stop.data());
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
