#pragma once
// The job scheduler: runs long computations (the key exchange's) and the incoming server's
// slave hang-ups as small jobs on a few worker threads. A job has an urgency level, a
// progress stage its callback raises, and optionally a prerequisite job whose stage it
// waits for; waiting for a job raises the urgency of everything that job waits for.
//
// Workers: group 0 serves levels 0 to 3 (two plus one per processor of the process);
// group 1, one thread at the lowest priority pausing a second before each pick, serves
// levels 4 to 57. Levels 58 to 64 are never served on their own: such a job runs only
// when a waiter or dependant at a served level pulls it up.
//
// Job records belong to their creators, who keep them alive until they are idle again;
// the scheduler allocates nothing per job. Every field is touched under the scheduler's
// lock only; a creator sets callback, level, stage, needStage and prerequisite before it
// submits, and may reuse the record once its state is idle.

#include <cstdint>

#include "platform/sys/types.h"

struct QelJob;
using QelJobCallback = void (*)(QelJob* job);

struct QelJob {
  QelJob* next = nullptr;            // level queue or prerequisite's dependants
  QelJob* prev = nullptr;
  QelJob* firstDependant = nullptr;  // sorted by needStage, first come first within equals
  QelJob* prerequisite = nullptr;    // the job itself means "hold"
  QelJobCallback callback = nullptr;
  std::uint8_t level = 0;            // 0 most urgent; above 64 counts as 64
  std::uint8_t state = 0;            // QelJobState
  std::uint8_t stage = 0;            // raised by the callback; 255 finished
  std::uint8_t needStage = 0;        // prerequisite's stage to wait for; 0 counts as 1
};

enum QelJobState : std::uint8_t {
  kQelJobIdle = 0,
  kQelJobWaiting = 1,
  kQelJobReady = 2,
  kQelJobRunning = 3,
  kQelJobCancelledRunning = 4,
  kQelJobWaitingRunning = 5,
  kQelJobRunAgain = 6,
  kQelJobHeld = 7,
  kQelJobHeldRunning = 8,
};

inline constexpr std::uint8_t kQelJobFinished = 255;
inline constexpr std::uint8_t kQelJobLevelCount = 65;     // levels 0 to 64
inline constexpr std::uint8_t kQelJobUrgentLevels = 4;    // group 0: 0 to 3
inline constexpr std::uint8_t kQelJobLastServedLevel = 57;

// Runs on every worker as the last thing before it counts itself gone, after its last job:
// a user whose jobs leave per-thread state in a library frees it here, before the process
// may run that library's exit handlers. Set before QelJobsInit; null for none.
using QelJobsWorkerExit = void (*)();
void QelJobsSetWorkerExit(QelJobsWorkerExit routine);

bool QelJobsInit();
// Wakes and ends every worker, releases callers blocked in QelJobWait, and returns when
// the last worker has left.
void QelJobsTerm();

// Schedules an idle, running, cancelled or held job that has a callback or holds itself.
void QelJobSubmit(QelJob* job);
// Returns when `job` has reached `needStage` (255: finished) or is idle, or when the
// scheduler stops. `level` (0 to 57) is the urgency the wait lends to the job.
void QelJobWait(QelJob* job, std::uint8_t needStage, std::uint8_t level);
void QelJobSetLevel(QelJob* job, std::uint8_t level);
void QelJobCancel(QelJob* job);
// Cancels the job and waits at level 0 until it is finished.
void QelJobCancelWait(QelJob* job);

// The number of live workers (both groups); for tests and diagnostics.
int QelJobsWorkerCount();
// A job's state read under the scheduler's lock.
std::uint8_t QelJobState(const QelJob* job);
// Whether a job has dependants (waiters included), read under the scheduler's lock.
bool QelJobHasDependants(const QelJob* job);
