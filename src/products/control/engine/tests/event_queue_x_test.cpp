// The control application's queue: posts from many threads come out whole and in each
// poster's order, a null post comes out as "no event", and a waiting consumer is released
// by a post or a wake, never left hanging.

#include "products/control/engine/event_queue_x.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(KxEventQueueX, PostsFromManyThreadsComeOutWholeAndInEachPostersOrder) {
  KxEventQueueX queue;
  constexpr int kThreads = 4, kEach = 3000;  // above the old semaphore cap of 10000
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        queue.Post(KxEvent::NewArgs(nullptr, 100, static_cast<std::uint32_t>(t),
                                    static_cast<std::uint32_t>(i)));
    });
  }
  std::vector<int> next(kThreads, 0);
  int taken = 0;
  while (taken < kThreads * kEach) {
    KxEvent* event = queue.Get(5000);
    ASSERT_NE(event, nullptr) << "after " << taken;
    EXPECT_EQ(event->param2, static_cast<std::uint32_t>(next[event->param1]));
    ++next[event->param1];
    delete event;
    ++taken;
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(queue.GetCount(), 0u);
}

TEST(KxEventQueueX, NullPostsTimeOutsAndWakesAnswerNull) {
  KxEventQueueX queue;
  queue.Post(nullptr);
  queue.Post(KxEvent::NewArgs(nullptr, 7));
  EXPECT_EQ(queue.GetCount(), 2u);
  EXPECT_EQ(queue.Get(0), nullptr) << "the null post is taken as no event";
  KxEvent* event = queue.Get(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->code, 7u);
  delete event;
  EXPECT_EQ(queue.Get(20), nullptr);

  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    EXPECT_EQ(queue.Get(KxEventQueueX::kInfinite), nullptr);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  queue.Wake();
  consumer.join();
  EXPECT_TRUE(returned.load());

  // Events left queued go with the queue; forgotten targets are cleared.
  Kx target;
  queue.Post(KxEvent::NewArgs(&target, 1));
  EXPECT_TRUE(queue.ForgetTarget(&target));
  EXPECT_FALSE(queue.ForgetTarget(&target));
  // So are those of events that name a forgotten subject.
  Kx subject;
  queue.Post(KxEvent::NewArgs(&target, 2, 0, 0, 0, KxEvent::Ref(&subject)));
  EXPECT_TRUE(queue.ForgetSubject(&subject));
  EXPECT_FALSE(queue.ForgetSubject(&subject));
}

// The exec thread sleeps in Pop while many producers push far beyond the count a
// semaphore could hold: every item reaches it, none is left waiting for a later push.
TEST(KxEventQueueX, AConsumerAsleepInPopTakesEveryPushBeyondTenThousand) {
  KxEventQueueX queue;
  constexpr int kThreads = 3, kEach = 4000;
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    while (taken.load() < kThreads * kEach) {
      KxEvent* event = queue.Pop(KxEventQueueX::kInfinite);
      if (event == nullptr) continue;
      delete event;
      ++taken;
    }
  });
  // Let the consumer fall asleep on the empty queue first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) queue.Push(KxEvent::NewArgs(nullptr, 5));
    });
  for (auto& producer : producers) producer.join();
  // Bounded: a hang fails the test rather than the run.
  for (int round = 0; round < 500 && taken.load() < kThreads * kEach; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(taken.load(), kThreads * kEach);
  if (taken.load() < kThreads * kEach) {
    queue.Wake();
    consumer.detach();
    return;
  }
  consumer.join();
  EXPECT_EQ(queue.GetCount(), 0u);
}

// A Pop that times out on an empty queue runs the installation id's step once; a Pop(0)
// answers at once without it, and a Pop that finds an item or is woken runs none.
TEST(KxEventQueueX, OnlyATimedOutPopRunsTheIdleStep) {
  KxEventQueueX queue;
  int steps = 0;
  queue.SetIdleStep([&] { ++steps; });
  EXPECT_EQ(queue.Pop(0), nullptr);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(queue.Pop(15), nullptr);
  EXPECT_EQ(steps, 1);
  queue.Push(KxEvent::NewArgs(nullptr, 9));
  KxEvent* event = queue.Pop(15);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->code, 9u);
  delete event;
  EXPECT_EQ(steps, 1);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.Wake();
  });
  EXPECT_EQ(queue.Pop(KxEventQueueX::kInfinite), nullptr);
  waker.join();
  EXPECT_EQ(steps, 1) << "a wake is no time-out";
}

}  // namespace
