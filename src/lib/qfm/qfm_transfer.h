#pragma once
// The per-file buffers of the executor's send and receive state machines (the executor's
// own files include this; others use qfm_execute.h).

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_delta.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_process.h"

// The receiver's write-behind buffer: writes go out when the next data would fill it.
class QfmWriteBehind {
 public:
  static constexpr std::size_t kBytes = 1u << 20;
  QfmWriteBehind() : bytes_(kBytes) {}
  // 0 or the system error of a write that failed.
  std::uint32_t Append(QfmFileHandle file, const std::uint8_t* data, std::size_t length,
                       QfmToken token);
  std::uint32_t Flush(QfmFileHandle file, QfmToken token);
  // Whether appending `length` bytes writes the buffer out first.
  bool WouldWrite(std::size_t length) const { return fill_ + length >= kBytes; }
  void Drop() { fill_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t fill_ = 0;
};

// The sender's read-ahead: the file is read in large pieces and handed out a record at a
// time, so that a file costs one read per piece rather than one per record. Every record but
// the file's last gets its full length, however short a read comes back.
class QfmReadAhead {
 public:
  static constexpr std::size_t kBytes = 1u << 16;
  QfmReadAhead() : bytes_(kBytes) {}
  // The next up to `most` bytes (at most kBytes) of the file at `*data`, their number in
  // `*count`: 0 at the file's end. Returns 0, or the system error of a read once the bytes
  // read before it are handed out.
  std::uint32_t Next(QfmFileHandle file, std::size_t most, const std::uint8_t** data,
                     std::uint32_t* count, QfmToken token);
  // Forgets what was read ahead (the file is closed or sought).
  void Drop();

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::size_t fill_ = 0;
  bool ended_ = false;
  std::uint32_t error_ = 0;
};

// The sender's side of a delta.
struct QfmDeltaSend {
  explicit QfmDeltaSend(std::uint64_t targetSize) : table(targetSize), scanner(&table) {}
  QfmSignatureTable table;
  QfmDeltaScanner scanner;
  std::uint64_t covered = 0;
  bool endOfFile = false;
  bool finished = false;  // the end event is queued
  std::deque<QfmDeltaEvent> events;
};

// The receiver's side of a delta.
struct QfmDeltaReceive {
  QfmDeltaReceive(std::uint64_t baseSize, std::uint64_t sourceSize)
      : rebuilder(baseSize, sourceSize) {}
  QfmDeltaRebuilder rebuilder;
  bool signing = true;  // batches remain to be sent
  std::uint64_t signedBytes = 0;
  QfmSignatureBatch batch;  // the next batch to send
  bool batchReady = false;
};

// A started program the session waits for: the waiting thread (QfmProgramWait) answers
// when it ends, unless record 49 or the session's end stopped the wait first.
struct QfmRunWait {
  QfmStopEvent stop;
  std::atomic<bool> running{false};
  std::thread waiter;
  QfmCopyState* copy = nullptr;  // whom the end is told
  std::uint32_t id = 0;
  ~QfmRunWait() {
    stop.Set();
    if (waiter.joinable()) waiter.join();
  }
};
