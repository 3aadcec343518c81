#include "products/control/com/ui_events.h"

#include <gtest/gtest.h>

#include <functional>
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
  BYTE setHandled = 0;
  std::vector<BYTE> handledSeen;

  void OnOpenPre() override {
    log_->push_back(name_ + ":OnOpenPre");
    if (onOpenPre) onOpenPre();
  }
  void OnClosePre() override { log_->push_back(name_ + ":OnClosePre"); }
  void OnErrorMsg(LONG number, const WCHAR*, EventParamRecord* param) override {
    log_->push_back(name_ + ":OnErrorMsg:" + std::to_string(number));
    handledSeen.push_back(param->Handled);
    if (setHandled) param->Handled = setHandled;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(SubscriberChainTest, DeliversEarlyThenFaceThenLateThenBuiltIn) {
  std::vector<std::string> log;
  Recorder builtIn("ui", &log);
  Recorder face("com", &log);
  SubscriberChain chain(&builtIn, &face);
  // Two members per set; within a set the lower address hears first.
  Recorder pair[4] = {{"e0", &log}, {"e1", &log}, {"l0", &log}, {"l1", &log}};
  chain.EarlySet().Subscribe(&pair[1]);
  chain.EarlySet().Subscribe(&pair[0]);
  chain.LateSet().Subscribe(&pair[3]);
  chain.LateSet().Subscribe(&pair[2]);

  chain.Root().OnOpenPre();
  EXPECT_EQ(log, (std::vector<std::string>{"e0:OnOpenPre", "e1:OnOpenPre", "com:OnOpenPre", "l0:OnOpenPre",
                                           "l1:OnOpenPre", "ui:OnOpenPre"}));
}

}  // namespace
}  // namespace QRavix::UI
