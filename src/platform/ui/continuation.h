#pragma once
// Long work of a window split into turns of the GUI thread's message loop, in place of a pass
// that pumps the queue from inside itself or a wait that sleeps and pumps:
//
//  - ItemPass: one item per step, `chunk` steps per turn; the next turn is a message the
//    owner window posts itself, so whatever arrived meanwhile (input, replies, a new search
//    text) is served between turns. A new Start or Stop ends the running pass; its done
//    callback says whether it ran to the end.
//  - RetryWait: asks a condition now and then on every tick of the owner's timer, at most
//    `tries` times, and reports whether it came true. Runs on the layer's timers, so tests
//    drive it with the settable tick.
//
// The owner routes its message (ItemPass::OnTurn) and its WM_TIMER (RetryWait::OnTimer) to
// the object. A turn or tick of a pass that was stopped or restarted is recognised by its
// generation and ignored. When the owner window goes, its posts and timers go with it: the
// work simply stops. GUI thread only.

#include <cstddef>
#include <functional>
#include <utility>

#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace pgr::ui {

class ItemPass {
 public:
  // `step` does one item and returns true while more remain.
  using Step = std::function<bool()>;
  using Done = std::function<void(bool completed)>;

  explicit ItemPass(UINT turnMessage, std::size_t chunk = 20)
      : message_(turnMessage), chunk_(chunk == 0 ? 1 : chunk) {}
  ItemPass(const ItemPass&) = delete;
  ItemPass& operator=(const ItemPass&) = delete;

  // Runs the first chunk at once; the rest follow turn by turn. A running pass is stopped
  // first (its done gets false). Returns false, having run nothing, without an owner.
  bool Start(HWND owner, Step step, Done done) {
    Stop();
    if (owner == nullptr || !IsWindow(owner)) return false;
    owner_ = owner;
    step_ = std::move(step);
    done_ = std::move(done);
    running_ = true;
    RunChunk(++generation_);
    return true;
  }

  // Ends a running pass; its done gets false. Nothing when none runs.
  void Stop() {
    if (!running_) return;
    ++generation_;
    Finish(false);
  }

  bool Running() const { return running_; }
  UINT TurnMessage() const { return message_; }

  // From the owner's handler of the turn message: true when it was this pass's (a stale
  // turn counts as handled and does nothing).
  bool OnTurn(WPARAM wParam) {
    if (static_cast<unsigned>(wParam) != generation_ || !running_) return true;
    RunChunk(generation_);
    return true;
  }

 private:
  void RunChunk(unsigned generation) {
    for (std::size_t n = 0; n < chunk_; ++n) {
      const bool more = step_();
      if (generation != generation_ || !running_) return;  // stopped or restarted inside
      if (!more) {
        Finish(true);
        return;
      }
    }
    if (!PostMessageW(owner_, message_, generation, 0)) Finish(false);  // owner gone
  }

  void Finish(bool completed) {
    running_ = false;
    Step step = std::move(step_);
    Done done = std::move(done_);
    step_ = nullptr;
    done_ = nullptr;
    if (done) done(completed);
  }

  UINT message_;
  std::size_t chunk_;
  HWND owner_ = nullptr;
  unsigned generation_ = 0;
  bool running_ = false;
  Step step_;
  Done done_;
};

class RetryWait {
 public:
  using Ready = std::function<bool()>;
  using Done = std::function<void(bool ready)>;

  RetryWait(UINT_PTR timerId, UINT periodMs, int tries)
      : timerId_(timerId), periodMs_(periodMs), tries_(tries < 1 ? 1 : tries) {}
  RetryWait(const RetryWait&) = delete;
  RetryWait& operator=(const RetryWait&) = delete;
  ~RetryWait() { Cancel(); }

  // Asks `ready` at once; true reports at once. Otherwise asks again on each tick, and
  // after `tries` ticks reports whatever the last answer was. A running wait is cancelled
  // first (its done is not called). False, reporting nothing, without an owner.
  bool Start(HWND owner, Ready ready, Done done) {
    Cancel();
    if (owner == nullptr || !IsWindow(owner)) return false;
    owner_ = owner;
    ready_ = std::move(ready);
    done_ = std::move(done);
    left_ = tries_;
    if (ready_()) {
      Report(true);
      return true;
    }
    if (SetTimer(owner_, timerId_, periodMs_, nullptr) == 0) {
      Report(false);
      return true;
    }
    running_ = true;
    return true;
  }

  // Ends a running wait without reporting.
  void Cancel() {
    if (running_ && IsWindow(owner_)) KillTimer(owner_, timerId_);
    running_ = false;
    ready_ = nullptr;
    done_ = nullptr;
  }

  bool Running() const { return running_; }
  UINT_PTR TimerId() const { return timerId_; }

  // From the owner's WM_TIMER: true when the tick was this wait's.
  bool OnTimer(UINT_PTR id) {
    if (id != timerId_) return false;
    if (!running_) {
      KillTimer(owner_, timerId_);
      return true;
    }
    const bool ready = ready_();
    if (!running_) return true;  // cancelled from inside
    if (ready || --left_ <= 0) {
      KillTimer(owner_, timerId_);
      running_ = false;
      Report(ready);
    }
    return true;
  }

 private:
  void Report(bool ready) {
    Done done = std::move(done_);
    ready_ = nullptr;
    done_ = nullptr;
    if (done) done(ready);
  }

  UINT_PTR timerId_;
  UINT periodMs_;
  int tries_;
  int left_ = 0;
  HWND owner_ = nullptr;
  bool running_ = false;
  Ready ready_;
  Done done_;
};

}  // namespace pgr::ui
