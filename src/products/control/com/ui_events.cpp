#include "products/control/com/ui_events.h"

#include <algorithm>
#include <functional>

namespace QRavix::UI {

// One delivery on a set: depth is raised for its time, and the delivery that brings it back
// to 0 applies the waiting membership changes, also when a member threw.
class SubscriberSet::Delivery {
 public:
  explicit Delivery(SubscriberSet& set) : set_(set) { ++set_.depth_; }
  ~Delivery() {
    if (--set_.depth_ <= 0) set_.ApplyPending();
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

 private:
  SubscriberSet& set_;
};

SubscriberSet::~SubscriberSet() = default;

// Members are walked in place, by index: no member changes while depth is above 0, but a
// Subscribe meanwhile may move the array to reserve room.
#define QRAVIX_UI_SET_DELIVER_(Name, Params, Args)                                      \
  void SubscriberSet::Name Params {                                                     \
    Delivery delivery(*this);                                                           \
    for (std::size_t i = 0; i < members_.size(); ++i) members_[i]->Name Args;           \
  }
QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_UI_SET_DELIVER_)
#undef QRAVIX_UI_SET_DELIVER_

namespace {
void EraseAll(std::vector<Subscriber*>& list, Subscriber* s) {
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
}
}  // namespace

void SubscriberSet::Subscribe(Subscriber* subscriber) {
  if (subscriber == nullptr) return;
  if (IsMember(subscriber)) {
    // A member whose removal waits: this later call wins, it stays a member.
    EraseAll(pendingRemovals_, subscriber);
    return;
  }
  if (depth_ != 0) {
    // Both allocations come first: when one throws, nothing has changed.
    members_.reserve(members_.size() + pendingAdditions_.size() + 1);
    pendingAdditions_.push_back(subscriber);
    EraseAll(pendingRemovals_, subscriber);
    return;
  }
  Insert(subscriber);
}

void SubscriberSet::Unsubscribe(Subscriber* subscriber) {
  if (depth_ == 0) {
    Erase(subscriber);
    return;
  }
  pendingRemovals_.push_back(subscriber);  // may throw: nothing changed yet
  EraseAll(pendingAdditions_, subscriber);
}

bool SubscriberSet::IsMember(const Subscriber* subscriber) const {
  return std::binary_search(members_.begin(), members_.end(), subscriber, std::less<const Subscriber*>());
}

void SubscriberSet::Insert(Subscriber* subscriber) {
  auto at = std::lower_bound(members_.begin(), members_.end(), subscriber, std::less<Subscriber*>());
  if (at == members_.end() || *at != subscriber) members_.insert(at, subscriber);
}

void SubscriberSet::Erase(Subscriber* subscriber) {
  auto at = std::lower_bound(members_.begin(), members_.end(), subscriber, std::less<Subscriber*>());
  if (at != members_.end() && *at == subscriber) members_.erase(at);
}

void SubscriberSet::ApplyPending() noexcept {
  // Room for every addition was reserved when it was recorded: nothing here allocates.
  for (Subscriber* s : pendingAdditions_) Insert(s);
  for (Subscriber* s : pendingRemovals_) Erase(s);
  pendingAdditions_.clear();
  pendingRemovals_.clear();
}

#define QRAVIX_UI_PAIR_FORWARD_(Name, Params, Args) \
  void SubscriberPair::Name Params {                \
    if (first_ != nullptr) first_->Name Args;       \
    if (second_ != nullptr) second_->Name Args;     \
  }
QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_UI_PAIR_FORWARD_)
#undef QRAVIX_UI_PAIR_FORWARD_

int GetHostIeVersion() {
  // The browser whose newer versions cannot show the window runs on Windows only: no host
  // process here is one.
  return -1;
}

SubscriberChain::SubscriberChain(Subscriber* builtInUi, Subscriber* comFace) {
  latePair_.Set(&lateSet_, builtInUi);
  earlyPair_.Set(&earlySet_, comFace);
  root_.Set(&earlyPair_, &latePair_);
}

}  // namespace QRavix::UI
