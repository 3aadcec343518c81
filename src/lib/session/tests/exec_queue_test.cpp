// The event queue: order, growth and shrinking, failed growth, forgetting a target, the
// consumer's sleep and wake, and what happens to queued events at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/session/exec_queue.h"
#include "lib/session/session_testing.h"
#include "lib/session/tests/support/test_app.h"
#include "support/test_wait.h"

namespace {

using pgr::session_test::CountedKx;

KxEvent* Numbered(std::uint32_t n, Kx* target = nullptr) {
  return KxEvent::NewArgs(target, 1000, n);
}

std::uint32_t TakeNumber(KxEventQueue& queue) {
  KxEvent* event = queue.Get(false);
  if (event == nullptr) return 0xFFFFFFFF;
  const std::uint32_t n = event->param1;
  delete event;
  return n;
}

TEST(EventQueueTest, EventsComeOutInTheOrderTheyWentIn) {
  KxEventQueue queue;
  EXPECT_STREQ(queue.GetClassName(), "KxEventQueue");
  EXPECT_EQ(queue.Get(false), nullptr);
  EXPECT_EQ(queue.Post(nullptr), 1u);
  for (std::uint32_t n = 1; n <= 300; ++n) ASSERT_EQ(queue.Post(Numbered(n)), 0u);
  // Interleave takes and posts so that the ring wraps.
  for (std::uint32_t n = 1; n <= 200; ++n) ASSERT_EQ(TakeNumber(queue), n);
  for (std::uint32_t n = 301; n <= 400; ++n) ASSERT_EQ(queue.Post(Numbered(n)), 0u);
  for (std::uint32_t n = 201; n <= 400; ++n) ASSERT_EQ(TakeNumber(queue), n);
  EXPECT_EQ(queue.Get(false), nullptr);
}

TEST(EventQueueTest, ArrayGrowsAndShrinksBySteps) {
  KxEventQueue queue;
  for (std::uint32_t n = 1; n <= 128; ++n) queue.Post(Numbered(n));
  EXPECT_EQ(queue.GetCapacity(), 128u);
  queue.Post(Numbered(129));
  EXPECT_EQ(queue.GetCapacity(), 256u);
  EXPECT_EQ(TakeNumber(queue), 1u);  // 128 left: back to one step
  EXPECT_EQ(queue.GetCapacity(), 128u);
  for (std::uint32_t n = 2; n <= 129; ++n) ASSERT_EQ(TakeNumber(queue), n);
  // Never shrinks while empty.
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(queue.GetCapacity(), 128u);
}

TEST(EventQueueTest, APostThatCannotGrowFailsAndLeavesTheQueueAsItWas) {
  KxEventQueue queue;
  std::atomic<int> deaths{0};
  for (std::uint32_t n = 1; n <= 128; ++n) queue.Post(Numbered(n));
  KxEventQueueFailAllocationsForTest(1);
  EXPECT_EQ(queue.Post(KxEvent::NewObject(nullptr, 1003, new CountedKx(&deaths), 0)), 1u);
  KxEventQueueFailAllocationsForTest(0);
  EXPECT_EQ(deaths.load(), 1) << "the refused event is deleted";
  EXPECT_EQ(queue.GetCount(), 128u);
  EXPECT_EQ(queue.GetCapacity(), 128u);
  // A shrink that fails keeps the larger array, and the events.
  queue.Post(Numbered(129));
  KxEventQueueFailAllocationsForTest(1);
  EXPECT_EQ(TakeNumber(queue), 1u);
  KxEventQueueFailAllocationsForTest(0);
  EXPECT_EQ(queue.GetCapacity(), 256u);
  for (std::uint32_t n = 2; n <= 129; ++n) ASSERT_EQ(TakeNumber(queue), n);
}

TEST(EventQueueTest, ForgottenTargetsAreNoLongerNamed) {
  KxEventQueue queue;
  Kx gone;
  Kx stays;
  queue.Post(Numbered(1, &gone));
  queue.Post(Numbered(2, &stays));
  queue.Post(Numbered(3, &gone));
  EXPECT_TRUE(queue.ForgetTarget(&gone));
  EXPECT_FALSE(queue.ForgetTarget(&gone));
  std::vector<Kx*> targets;
  while (KxEvent* event = queue.Get(false)) {
    targets.push_back(event->target);
    delete event;
  }
  EXPECT_EQ(targets, (std::vector<Kx*>{nullptr, &stays, nullptr}));
}

// An event names the object it concerns in param4; events aimed at that object itself, or
// naming others, are untouched.
TEST(EventQueueTest, ForgottenSubjectsDropTheEventsThatNameThem) {
  KxEventQueue queue;
  Kx app;
  Kx gone;
  Kx stays;
  queue.Post(KxEvent::NewArgs(&app, 1, 0, 0, 0, KxEvent::Ref(&gone)));
  queue.Post(KxEvent::NewObject(&app, 2, nullptr, KxEvent::Ref(&gone)));
  queue.Post(KxEvent::NewArgs(&app, 3, 0, 0, 0, KxEvent::Ref(&stays)));
  queue.Post(KxEvent::NewArgs(&gone, 4));
  EXPECT_TRUE(queue.ForgetSubject(&gone));
  EXPECT_FALSE(queue.ForgetSubject(&gone));
  EXPECT_FALSE(queue.ForgetSubject(nullptr));
  std::vector<Kx*> targets;
  while (KxEvent* event = queue.Get(false)) {
    targets.push_back(event->target);
    delete event;
  }
  EXPECT_EQ(targets, (std::vector<Kx*>{nullptr, nullptr, &app, &gone}));
}

TEST(EventQueueTest, WithdrawTakesOnlyAQueuedEvent) {
  KxEventQueue queue;
  KxEvent* first = Numbered(1);
  KxEvent* second = Numbered(2);
  queue.Post(first);
  queue.Post(second);
  queue.Post(Numbered(3));
  EXPECT_TRUE(queue.Withdraw(second));
  EXPECT_FALSE(queue.Withdraw(second));
  delete second;
  EXPECT_EQ(TakeNumber(queue), 1u);
  EXPECT_EQ(TakeNumber(queue), 3u);
}

TEST(EventQueueTest, ASleepingConsumerWakesOnAPostAndOnWake) {
  KxEventQueue queue;
  std::atomic<KxEvent*> got{nullptr};
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    got = queue.Get(true);
    returned = true;
  });
  // Whether or not the consumer sleeps yet, the post reaches it.
  KxEvent* posted = Numbered(7);
  queue.Post(posted);
  consumer.join();
  EXPECT_EQ(got.load(), posted);
  delete posted;

  returned = false;
  std::thread waiter([&] {
    got = queue.Get(true);
    returned = true;
  });
  EXPECT_FALSE(pgr::test::WaitUntil([&] { return returned.load(); },
                                    std::chrono::milliseconds(50)));
  queue.Wake();
  waiter.join();
  EXPECT_EQ(got.load(), nullptr);
}

TEST(EventQueueTest, ClearDeletesNewestFirstAndTheDestructorTheRest) {
  std::vector<int> order;
  struct Noted : Kx {
    Noted(std::vector<int>* deletions, int id) : order(deletions), n(id) {}
    ~Noted() override { order->push_back(n); }
    std::vector<int>* order;
    int n;
  };
  {
    KxEventQueue queue;
    for (int n = 1; n <= 3; ++n) queue.Post(KxEvent::NewObject(nullptr, 1003, new Noted(&order, n), 0));
    queue.Clear();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(queue.GetCapacity(), 0u);
    queue.Post(KxEvent::NewObject(nullptr, 1003, new Noted(&order, 4), 0));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4}));
}

}  // namespace
