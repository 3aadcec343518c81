#pragma once
// A container's subscriber to the control's chain that notes, one line each, the events a
// test's subclass chooses (its overrides call Add). The engine raises events on its own
// threads, so the lines are kept under a lock.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "products/control/com/ui_events.h"

namespace QRavix::UI {

class EventLog : public SubscriberBase {
 public:
  std::vector<std::string> Seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }
  // The lines so far on one line, each after a space.
  std::string Joined() {
    std::lock_guard guard(lock_);
    std::string out;
    for (const auto& e : seen_) out += " " + e;
    return out;
  }
  bool Has(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::find(seen_.begin(), seen_.end(), line) != seen_.end();
  }
  // The lines so far, and a fresh start.
  std::vector<std::string> Take() {
    std::lock_guard guard(lock_);
    return std::exchange(seen_, {});
  }

 protected:
  void Add(std::string line) {
    std::lock_guard guard(lock_);
    seen_.push_back(std::move(line));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> seen_;
};

}  // namespace QRavix::UI
