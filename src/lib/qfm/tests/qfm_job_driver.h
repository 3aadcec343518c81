#pragma once
// A job in an exec slot, driven as the Guest's user side drives one: the slot made (record
// 32), the job started against a peer (record 33), requests handed to it in wire form, and
// what it tells the user side kept in order. The engine must be started (its job hooks).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"

namespace qfm_job {

class JobDriver {
 public:
  explicit JobDriver(DWORD jobId = 1) : jobId_(jobId) {}
  ~JobDriver() { Stop(); }
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

  // Starts the job against `peer` for a script session of this process whose record 1
  // answer carries `ownCapabilities`, and waits for the peer's confirmation of role 3.
  // False with the reason in `why`.
  bool Start(const std::string& peer, DWORD ownCapabilities, BYTE compression, DWORD key, DWORD commFlags,
             std::chrono::milliseconds limit, std::string* why) {
    BYTE create[kQfmRecordHeaderSize + sizeof(QfmSlotCreateRecord)] = {};
    KxStoreLe16(create, 32);
    KxStoreLe16(create + 2, sizeof(QfmSlotCreateRecord));
    QfmSlotCreateRecord slot;
    slot.callBack = &JobDriver::Heard;
    slot.argument = this;
    slot.jobId = jobId_;
    slot.localPeer = true;
    std::memcpy(create + kQfmRecordHeaderSize, &slot, sizeof slot);
    if (!QfmSlotCreate(&job_, create)) {
      *why = "no slot";
      return false;
    }
    QfmRecSessionStart own;
    own.capabilities = ownCapabilities;
    std::memcpy(static_cast<void*>(job_->rules.answer), &own, sizeof job_->rules.answer);

    BYTE start[kQfmRecordHeaderSize + kQfmJobStartBytes] = {};
    KxStoreLe16(start, kQfmCmdNewJob);
    KxStoreLe16(start + 2, kQfmJobStartBytes);
    BYTE* payload = start + kQfmRecordHeaderSize;
    std::memcpy(payload, peer.data(), std::min(peer.size(), kQfmJobStartNameBytes - 1));
    payload[kQfmJobStartCompressionAt] = compression;
    KxStoreLe32(payload + kQfmJobStartKeyAt, key);
    KxStoreLe32(payload + kQfmJobStartFlagsAt, commFlags);
    QfmSlotControl(&job_, start);
    if (job_ == nullptr) {
      *why = "the job did not start";
      return false;
    }
    return Await(kQfmCmdNewJob, 1, limit, why);
  }

  // Hands the job one request from the user side; false when it does not encode.
  bool FromUser(WORD command, const void* layout, WORD length) {
    std::vector<BYTE> memory(kQfmRecordHeaderSize + length);
    KxStoreLe16(memory.data(), command);
    KxStoreLe16(memory.data() + 2, length);
    if (length != 0) std::memcpy(memory.data() + kQfmRecordHeaderSize, layout, length);
    std::vector<BYTE> wire(kQfmRecordMax);
    if (QfmRecordEncodeBatch(memory.data(), memory.size(), QfmRecordTable::kRequest, wire.data(), wire.size(),
                             this) <= kQfmRecordHeaderSize)
      return false;
    QfmSlotControl(&job_, wire.data());
    return true;
  }

  // Records `command` the user side got so far.
  std::size_t Count(WORD command) {
    std::lock_guard<std::mutex> hold(lock_);
    return CountLocked(command);
  }

  // Waits until the user side got `count` records `command`. False with the reason in `why`
  // when the limit passed first, or the job reported a status (record 3) or asked the user
  // a question (records 41 and 63), which nobody here answers.
  bool Await(WORD command, std::size_t count, std::chrono::milliseconds limit, std::string* why) {
    std::unique_lock<std::mutex> hold(lock_);
    const std::size_t stops = CountLocked(kQfmCmdStatus) + CountLocked(kQfmCmdConfirm) +
                              CountLocked(kQfmCmdFileDescription);
    const auto stopped = [&] {
      return CountLocked(kQfmCmdStatus) + CountLocked(kQfmCmdConfirm) + CountLocked(kQfmCmdFileDescription) >
             stops;
    };
    changed_.wait_for(hold, limit, [&] { return CountLocked(command) >= count || stopped(); });
    if (CountLocked(command) >= count) return true;
    if (!stopped()) {
      *why = "nothing came in time";
    } else if (CountLocked(kQfmCmdStatus) > 0 && heard_.back().command == kQfmCmdStatus) {
      QfmRecStatus status;
      LastLocked(kQfmCmdStatus, &status, sizeof status);
      *why = "status " + std::to_string(status.code) + "/" + std::to_string(status.extendedCode);
    } else {
      *why = "the user was asked (record " + std::to_string(heard_.back().command) + ")";
    }
    return false;
  }

  // The payload of the last record `command`, laid into `Layout` (zero-filled when none).
  template <typename Layout>
  Layout Last(WORD command) {
    Layout layout;
    std::lock_guard<std::mutex> hold(lock_);
    LastLocked(command, &layout, sizeof layout);
    return layout;
  }

  QfmTransferSession* Session() const { return job_; }

  // Ends the job (record 36): its thread stops and its connection closes.
  void Stop() {
    if (job_ == nullptr) return;
    BYTE stop[kQfmRecordHeaderSize] = {};
    KxStoreLe16(stop, kQfmCmdStopJob);
    QfmSlotControl(&job_, stop);
  }

 private:
  struct Entry {
    WORD command = 0;
    std::vector<BYTE> payload;
  };

  // The job's call-back, on its own thread.
  static void Heard(QfmTransferSession*, const BYTE* record, void* argument) {
    auto* self = static_cast<JobDriver*>(argument);
    const WORD command = KxLoadLe16(record);
    const WORD length = KxLoadLe16(record + 2);
    if (command == kQfmCmdFlush) return;
    std::lock_guard<std::mutex> hold(self->lock_);
    self->heard_.push_back({command, std::vector<BYTE>(record + kQfmRecordHeaderSize,
                                                       record + kQfmRecordHeaderSize + length)});
    self->changed_.notify_all();
  }

  std::size_t CountLocked(WORD command) const {
    return static_cast<std::size_t>(
        std::count_if(heard_.begin(), heard_.end(), [&](const Entry& h) { return h.command == command; }));
  }
  void LastLocked(WORD command, void* out, std::size_t size) const {
    std::memset(out, 0, size);
    for (auto it = heard_.rbegin(); it != heard_.rend(); ++it) {
      if (it->command != command) continue;
      std::memcpy(out, it->payload.data(), std::min(size, it->payload.size()));
      return;
    }
  }

  const DWORD jobId_;
  QfmTransferSession* job_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> heard_;
};

}  // namespace qfm_job
