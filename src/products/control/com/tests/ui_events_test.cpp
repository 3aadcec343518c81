/*
 * Checks the order in which UI events pass through chains, pairs and address-ordered sets of
 * subscribers, and what happens when handlers change a set while it is delivering. Recorders write
 * to one shared log, so the order of its strings is the order of delivery. A set can itself be a
 * link of a pair, and a chain exposes an early and a late set around its face. Subscriptions
 * changed from inside a handler take effect when the outermost delivery ends, even if that
 * delivery ends by an exception.
 */
#include "products/control/com/ui_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace QRavix::UI {
namespace {

// Records each event it hears as "<name>:<operation>" into a shared log, and may run an
// action from inside its handler (to change subscriptions or fire again).
class Recorder : public SubscriberBase {
 public:
  Recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::function<void()> onOpenPre;
  // Zero leaves the record's Handled as it was, so a recorder can set an answer but cannot clear
  // one.
  BYTE setHandled = 0;
  std::vector<BYTE> handledSeen;

  void OnOpenPre() override {
    log_->push_back(name_ + ":OnOpenPre");
    if (onOpenPre) onOpenPre();
  }
  void OnClosePre() override { log_->push_back(name_ + ":OnClosePre"); }
  void OnErrorMsg(LONG number, const WCHAR*, EventParamRecord* param) override {
    log_->push_back(name_ + ":OnErrorMsg:" + std::to_string(number));
    // Read before this recorder writes its own answer, so it shows what earlier subscribers left
    // in the record.
    handledSeen.push_back(param->Handled);
    if (setHandled) param->Handled = setHandled;
  }

 private:
  std::string name_;
  // Not owned: the log must outlive every delivery to this recorder.
  std::vector<std::string>* log_;
};

TEST(SubscriberChainTest, DeliversEarlyThenFaceThenLateThenBuiltIn) {
  std::vector<std::string> log;
  Recorder builtIn("ui", &log);
  Recorder face("com", &log);
  SubscriberChain chain(&builtIn, &face);
  // Two members per set; within a set the lower address hears first.
  Recorder pair[4] = {{"e0", &log}, {"e1", &log}, {"l0", &log}, {"l1", &log}};
  // Both sets are filled in reverse, so delivery in subscription order would log e1 before e0 and
  // fail.
  chain.EarlySet().Subscribe(&pair[1]);
  chain.EarlySet().Subscribe(&pair[0]);
  chain.LateSet().Subscribe(&pair[3]);
  chain.LateSet().Subscribe(&pair[2]);

  chain.Root().OnOpenPre();
  EXPECT_EQ(log, (std::vector<std::string>{"e0:OnOpenPre", "e1:OnOpenPre", "com:OnOpenPre", "l0:OnOpenPre",
                                           "l1:OnOpenPre", "ui:OnOpenPre"}));
}

TEST(SubscriberChainTest, HandledAnswerOfTheFaceReachesLateLinksAndBuiltIn) {
  std::vector<std::string> log;
  Recorder builtIn("ui", &log);
  Recorder face("com", &log);
  Recorder early("early", &log);
  Recorder late("late", &log);
  SubscriberChain chain(&builtIn, &face);
  chain.EarlySet().Subscribe(&early);
  chain.LateSet().Subscribe(&late);
  face.setHandled = 1;

  EventParamRecord record;
  chain.Root().OnErrorMsg(7, u"text", &record);
  // One record travels the whole chain: early reads 0, the face then writes 1, and late and the
  // built-in both read 1.
  EXPECT_EQ(early.handledSeen, std::vector<BYTE>{0});
  EXPECT_EQ(late.handledSeen, std::vector<BYTE>{1});
  EXPECT_EQ(builtIn.handledSeen, std::vector<BYTE>{1});
  EXPECT_EQ(record.Handled, 1);
  EXPECT_EQ(record.Canceled, 0);
}

TEST(SubscriberPairTest, ForwardsFirstThenSecondAndSwallowsWithoutLinks) {
  std::vector<std::string> log;
  Recorder a("a", &log), b("b", &log);
  SubscriberPair empty;
  empty.OnOpenPre();  // nothing to reach, nothing breaks
  SubscriberPair onlySecond(nullptr, &b);
  onlySecond.OnOpenPre();
  SubscriberPair both(&b, &a);
  both.OnOpenPre();
  // The first entry comes from onlySecond, the other two from both, whose order follows its
  // arguments.
  EXPECT_EQ(log, (std::vector<std::string>{"b:OnOpenPre", "b:OnOpenPre", "a:OnOpenPre"}));
}

// Members live in one array so that their addresses ascend with their index.
class SubscriberSetTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  Recorder m[4] = {{"0", &log}, {"1", &log}, {"2", &log}, {"3", &log}};
  SubscriberSet set;

  // Uses OnClosePre because a recorder runs no action there, so the result shows the membership
  // without changing it.
  std::vector<std::string> Deliver() {
    log.clear();
    set.OnClosePre();
    return log;
  }
};

TEST_F(SubscriberSetTest, SubscribeOrdersByAddressOnceEachAndIgnoresNull) {
  set.Subscribe(&m[2]);
  set.Subscribe(&m[0]);
  set.Subscribe(&m[2]);
  set.Subscribe(nullptr);
  EXPECT_EQ(set.MemberCount(), 2u);
  EXPECT_EQ(Deliver(), (std::vector<std::string>{"0:OnClosePre", "2:OnClosePre"}));
  set.Unsubscribe(&m[0]);
  set.Unsubscribe(&m[3]);  // not a member: nothing
  EXPECT_EQ(Deliver(), (std::vector<std::string>{"2:OnClosePre"}));
}

TEST_F(SubscriberSetTest, AddedDuringDeliveryHearsNeitherTheRestNorNestedDeliveries) {
  set.Subscribe(&m[0]);
  set.Subscribe(&m[2]);
  int nested = 0;
  m[0].onOpenPre = [&] {
    set.Subscribe(&m[1]);
    set.Subscribe(&m[3]);  // later address than the member still to come
    // The counter stops endless recursion, since the nested delivery calls this same handler
    // again.
    if (nested++ == 0) set.OnOpenPre();  // nested delivery, before the outer one ends
    // Also holds just after the nested delivery returns: its end does not apply the waiting
    // changes.
    EXPECT_FALSE(set.IsMember(&m[3]));
  };
  log.clear();
  set.OnOpenPre();
  // Outer 0, nested 0, nested 2, then outer 2; m[1] and m[3] are absent although both were
  // requested before m[2] was reached.
  EXPECT_EQ(log, (std::vector<std::string>{"0:OnOpenPre", "0:OnOpenPre", "2:OnOpenPre", "2:OnOpenPre"}));
  EXPECT_EQ(set.Depth(), 0);
  EXPECT_EQ(Deliver(), (std::vector<std::string>{"0:OnClosePre", "1:OnClosePre", "2:OnClosePre", "3:OnClosePre"}));
}

TEST_F(SubscriberSetTest, RemovedDuringDeliveryHearsTheRestAndNestedDeliveries) {
  for (Recorder& r : m) set.Subscribe(&r);
  int nested = 0;
  m[1].onOpenPre = [&] {
    set.Unsubscribe(&m[1]);  // itself
    set.Unsubscribe(&m[3]);  // another, later in the walk
    set.Unsubscribe(&m[0]);  // another, already passed
    if (nested++ == 0) set.OnOpenPre();
  };
  log.clear();
  set.OnOpenPre();
  // The outer walk logs 0 and 1, the nested one runs 0 to 3 in full, then the outer one resumes
  // with 2 and 3.
  EXPECT_EQ(log, (std::vector<std::string>{"0:OnOpenPre", "1:OnOpenPre", "0:OnOpenPre", "1:OnOpenPre",
                                           "2:OnOpenPre", "3:OnOpenPre", "2:OnOpenPre", "3:OnOpenPre"}));
  EXPECT_EQ(Deliver(), (std::vector<std::string>{"2:OnClosePre"}));
}

TEST_F(SubscriberSetTest, LaterChangeForTheSameSubscriberInOneDeliveryWins) {
  struct Case {
    const char* name;
    bool memberBefore;
    bool subscribeFirst;  // Subscribe then Unsubscribe, or the other way round
    bool memberAfter;
  };
  const Case cases[] = {
      {"non-member subscribed then unsubscribed", false, true, false},
      {"non-member unsubscribed then subscribed", false, false, true},
      {"member unsubscribed then subscribed", true, false, true},
      {"member subscribed then unsubscribed", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubscriberSet s;
    s.Subscribe(&m[0]);
    if (c.memberBefore) s.Subscribe(&m[2]);
    // Replaced in each round because the handler captures that round's set by reference.
    m[0].onOpenPre = [&] {
      if (c.subscribeFirst) {
        s.Subscribe(&m[2]);
        s.Unsubscribe(&m[2]);
      } else {
        s.Unsubscribe(&m[2]);
        s.Subscribe(&m[2]);
      }
    };
    s.OnOpenPre();
    EXPECT_EQ(s.IsMember(&m[2]), c.memberAfter);
    EXPECT_TRUE(s.IsMember(&m[0]));
  }
}

TEST_F(SubscriberSetTest, AThrowingMemberLeavesTheSetIdleWithChangesAppliedAndStopsThePair) {
  set.Subscribe(&m[0]);
  set.Subscribe(&m[1]);
  // These changes are already waiting when m[1] throws, so the test can tell whether they survive
  // the exception.
  m[0].onOpenPre = [&] {
    set.Subscribe(&m[2]);
    set.Unsubscribe(&m[0]);
  };
  m[1].onOpenPre = [] { throw std::runtime_error("window failed"); };
  SubscriberPair pair(&set, &m[3]);
  log.clear();
  EXPECT_THROW(pair.OnOpenPre(), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"0:OnOpenPre", "1:OnOpenPre"}));  // never m[3]
  // A depth left above zero would make the next delivery count as nested.
  EXPECT_EQ(set.Depth(), 0);
  // m[0] is gone, m[2] has joined, and the member that threw keeps its subscription.
  EXPECT_EQ(Deliver(), (std::vector<std::string>{"1:OnClosePre", "2:OnClosePre"}));
}

}  // namespace
}  // namespace QRavix::UI
