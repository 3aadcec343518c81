#include "lib/session/exec_queue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/session/session_testing.h"

namespace {
std::atomic<int> g_failAllocations{0};

KxEvent** AllocateArray(DWORD capacity) {
  int pending = g_failAllocations.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failAllocations.compare_exchange_weak(pending, pending - 1)) return nullptr;
  }
  return static_cast<KxEvent**>(std::malloc(capacity * sizeof(KxEvent*)));
}
}  // namespace

void KxEventQueueFailAllocationsForTest(int count) { g_failAllocations.store(count); }

KxEventQueue::~KxEventQueue() { Clear(); }

bool KxEventQueue::Resize(DWORD capacity) {
  KxEvent** items = AllocateArray(capacity);
  if (items == nullptr) return false;
  for (DWORD i = 0; i < count_; ++i) items[i] = At(i);
  std::free(items_);
  items_ = items;
  head_ = 0;
  capacity_ = capacity;
  return true;
}

DWORD KxEventQueue::Post(KxEvent* event) {
  if (event == nullptr) return 1;
  bool wake = false;
  bool refused = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ + 1 > capacity_ && !Resize(capacity_ + kStep)) {
      refused = true;
    } else {
      At(count_) = event;
      ++count_;
      wake = waiting_;
      waiting_ = false;
    }
  }
  if (refused) {
    // Deleted outside the lock: its object's destructor may post.
    delete event;
    return 1;
  }
  if (wake) wake_.notify_one();
  return 0;
}

KxEvent* KxEventQueue::Get(bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  if (count_ == 0) {
    if (!wait) return nullptr;
    waiting_ = true;
    wake_.wait(hold, [this] { return count_ > 0 || woken_; });
    waiting_ = false;
    woken_ = false;
    if (count_ == 0) return nullptr;
  }
  KxEvent* event = At(0);
  At(0) = nullptr;
  head_ = (head_ + 1) % capacity_;
  --count_;
  // Never while empty: a queue that drains keeps its array for the next burst.
  if (count_ != 0 && count_ + kStep <= capacity_ && !Resize(capacity_ - kStep)) {
    KxDebugTrace("\r\nCouldn't free memory for EventQueue, keep it\r\n");
  }
  return event;
}

void KxEventQueue::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
    waiting_ = false;
  }
  wake_.notify_all();
}

bool KxEventQueue::ForgetTarget(const Kx* object) {
  std::lock_guard<std::mutex> hold(lock_);
  bool any = false;
  for (DWORD i = 0; i < count_; ++i) {
    KxEvent* event = At(i);
    if (event->target == object) {
      event->target = nullptr;
      any = true;
    }
  }
  return any;
}

bool KxEventQueue::ForgetSubject(const Kx* object) {
  std::lock_guard<std::mutex> hold(lock_);
  bool any = false;
  for (DWORD i = 0; i < count_; ++i) {
    KxEvent* event = At(i);
    if (event->target != nullptr && event->Names(object)) {
      event->target = nullptr;
      any = true;
    }
  }
  return any;
}

bool KxEventQueue::Withdraw(const KxEvent* event) {
  std::lock_guard<std::mutex> hold(lock_);
  for (DWORD i = 0; i < count_; ++i) {
    if (At(i) != event) continue;
    for (DWORD j = i; j + 1 < count_; ++j) At(j) = At(j + 1);
    At(count_ - 1) = nullptr;
    --count_;
    return true;
  }
  return false;
}

void KxEventQueue::Clear() {
  KxEvent** items;
  DWORD head;
  DWORD count;
  DWORD capacity;
  {
    std::lock_guard<std::mutex> hold(lock_);
    items = items_;
    head = head_;
    count = count_;
    capacity = capacity_;
    items_ = nullptr;
    head_ = count_ = capacity_ = 0;
    woken_ = true;
    waiting_ = false;
  }
  wake_.notify_all();
  // Outside the lock: an owned object's destructor may post again.
  for (DWORD i = count; i > 0; --i) delete items[(head + i - 1) % capacity];
  std::free(items);
}

DWORD KxEventQueue::GetCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

DWORD KxEventQueue::GetCapacity() {
  std::lock_guard<std::mutex> hold(lock_);
  return capacity_;
}
