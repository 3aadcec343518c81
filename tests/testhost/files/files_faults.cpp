/*
 * Plays line and service faults through two engine filters that call back into the one FilesFaults
 * held in an atomic pointer. Install publishes the object before setting the filters, then takes
 * over the hang-up setting through Apply. OnOpen decides how an incoming open is met; OnLine
 * counts a batch's bytes towards the hang-up and then, for outgoing batches, edits the records and
 * holds the thread. The mutex guards the count and the hang-up state, while the other settings
 * come from the knobs at each call.
 */
#include "files_faults.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "files_journal.h"
#include "files_knobs.h"
#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_service.h"

namespace pgr_testhost::files {

namespace {

std::atomic<FilesFaults*> g_faults{nullptr};

constexpr std::size_t kHeader = 4;

bool IsData(WORD command) { return command == 66 || command == 70; }

}  // namespace

// Gives the engine plain static functions while reaching FilesFaults's private members as its
// friend. With no object installed, lines pass and opens are served.
struct FilesFaultsAccess {
  static QfmLineAct Line(const QfmCommObj*, bool sent, BYTE* bytes, std::size_t* length, std::size_t) {
    FilesFaults* self = FilesFaults::Current();
    return self ? self->OnLine(sent, bytes, length) : QfmLineAct::kPass;
  }
  static QfmOpenVerdict Open(BYTE, const BYTE*) {
    FilesFaults* self = FilesFaults::Current();
    return self ? self->OnOpen() : QfmOpenVerdict::kServe;
  }
};

FilesFaults::FilesFaults(FilesKnobBox* knobs, FilesJournal* journal) : knobs_(knobs), journal_(journal) {}

FilesFaults::~FilesFaults() {
  FilesFaults* self = this;
  // Only the object now installed takes the filters away; destroying one that was never installed
  // leaves them in force.
  if (g_faults.compare_exchange_strong(self, nullptr)) {
    QfmSetLineFilter(nullptr);
    QfmSetOpenFilter(nullptr);
  }
}

FilesFaults* FilesFaults::Current() { return g_faults.load(std::memory_order_acquire); }

void FilesFaults::Install() {
  g_faults.store(this, std::memory_order_release);
  QfmSetLineFilter(&FilesFaultsAccess::Line);
  QfmSetOpenFilter(&FilesFaultsAccess::Open);
  Apply(knobs_->Get());
}

void FilesFaults::Apply(const FilesKnobs& knobs) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only a different value restarts the count: changing delay_ms midway keeps it, and setting the
  // same hangup_after again does not arm a second hang-up.
  if (knobs.stream.hangupAfter != hangupAfter_) {
    hangupAfter_ = knobs.stream.hangupAfter;
    carried_ = 0;
    hungUp_ = false;
  }
}

QfmOpenVerdict FilesFaults::OnOpen() {
  const FilesKnobs knobs = knobs_->Get();
  if (!knobs.openSilent && !knobs.openThirdListen) return QfmOpenVerdict::kServe;
  // With both knobs set, third_listen wins.
  const char* how = knobs.openThirdListen ? "third_listen" : "silent";
  journal_->Write("fault", std::string("\"knob\":\"qfm.open\",\"played\":\"") + how + "\"");
  return knobs.openThirdListen ? QfmOpenVerdict::kThirdListen : QfmOpenVerdict::kSilent;
}

QfmLineAct FilesFaults::OnLine(bool sent, BYTE* bytes, std::size_t* length) {
  const FilesStreamKnob k = knobs_->Get().stream;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The batch is counted before the test and before any drop: with a limit of 1000 and 900
    // carried, a batch of 200 hangs up at 1100.
    carried_ += *length;
    if (hangupAfter_ != 0 && !hungUp_ && carried_ >= hangupAfter_) {
      hungUp_ = true;
      journal_->Write("fault", "\"knob\":\"qfm.stream\",\"played\":\"hangup\",\"carried\":" +
                                   std::to_string(carried_) + ",\"dir\":\"" + (sent ? "out" : "in") + "\"");
      return QfmLineAct::kHangUp;
    }
  }
  if (!sent) return QfmLineAct::kPass;
  // The records of the batch, changed in place; dropped ones are taken out.
  std::size_t at = 0, kept = 0, dropped = 0, corrupted = 0;
  bool lied = false;
  while (at + kHeader <= *length) {
    const WORD command = KxLoadLe16(bytes + at);
    // The length field leaves out the header, so a length of 10 means a record of 14 bytes.
    const std::size_t size = kHeader + KxLoadLe16(bytes + at + 2);
    if (at + size > *length) break;
    if (k.drop && IsData(command)) {
      ++dropped;
      at += size;
      continue;
    }
    // Closes the gap left by dropped records; source and target may overlap, hence memmove.
    if (kept != at) std::memmove(bytes + kept, bytes + at, size);
    // A record without payload is spared, since its last byte belongs to the length field.
    if (k.corrupt && IsData(command) && size > kHeader) {
      bytes[kept + size - 1] ^= 0x01;
      ++corrupted;
    }
    if (k.lyingLength && !lied && command != 1 && command != 4) {
      // Only the stored length lies; size was read earlier, so the walk still moves by the real
      // record.
      KxStoreLe16(bytes + kept + 2, 0xFFFF);
      lied = true;
    }
    kept += size;
    at += size;
  }
  if (at < *length) {
    // A tail that is no whole record stays as it was.
    if (kept != at) std::memmove(bytes + kept, bytes + at, *length - at);
    kept += *length - at;
  }
  *length = kept;
  if (dropped || corrupted || lied) {
    journal_->Write("fault", "\"knob\":\"qfm.stream\",\"dropped\":" + std::to_string(dropped) +
                                 ",\"corrupted\":" + std::to_string(corrupted) + ",\"lied\":" + (lied ? "true" : "false"));
  }
  std::uint64_t waitMs = k.delayMs;
  // Dropped records cost no time: 4096 kept bytes at 1024 a second add 4000 ms to the delay.
  if (k.bytesPerSecond != 0) waitMs += kept * 1000ull / k.bytesPerSecond;
  // The Host's line is slow: its sending thread waits as a slow line would hold it.
  if (waitMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return QfmLineAct::kPass;
}

}  // namespace pgr_testhost::files
