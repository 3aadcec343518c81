#include "platform/ui/testing/modal_answerer.h"

#include <cstdio>

namespace pgr::ui::testing {
namespace {

class UnansweredGuard final : public ModalHook {
 public:
  void OnModalStarted(HWND window, const ModalInfo& info) override {
    if (report_) report_("a modal loop ran with no answer: " + DescribeModal(info));
    EndModalLoop(window, IDCANCEL);
  }
  FailureReporter report_ = nullptr;
  bool on_ = false;
};

UnansweredGuard& Guard() {
  static UnansweredGuard guard;
  return guard;
}

}  // namespace

std::string DescribeModal(const ModalInfo& info) {
  std::string text = ModalKindName(info.kind);
  char number[64];
  switch (info.kind) {
    case ModalKind::kDialog:
      std::snprintf(number, sizeof number, ", template id %u", info.id);
      break;
    case ModalKind::kMessageBox:
      std::snprintf(number, sizeof number, ", text id %u, type 0x%X", info.id, info.type);
      break;
    case ModalKind::kOther:
      std::snprintf(number, sizeof number, ", id %u", info.id);
      break;
  }
  text += number;
  if (!info.description.empty()) text += " (" + info.description + ")";
  return text;
}

ModalAnswerer::ModalAnswerer(FailureReporter report)
    : report_(report), previous_(SetModalHook(this)) {}

ModalAnswerer::~ModalAnswerer() {
  for (const Expectation& e : expectations_) {
    if (e.times == Times::kOnce && e.used == 0 && report_) {
      ModalInfo info;
      info.kind = e.kind;
      info.id = e.id;
      report_("an expected modal never ran: " + DescribeModal(info));
    }
  }
  // The guard may have been turned on while this answerer was installed.
  ModalHook* restore = previous_;
  if (!restore && Guard().on_) restore = &Guard();
  SetModalHook(restore);
}

ModalAnswerer& ModalAnswerer::Expect(ModalKind kind, UINT id, Action action, Times times) {
  expectations_.push_back(Expectation{kind, id, std::move(action), times});
  return *this;
}

ModalAnswerer::Action ModalAnswerer::EndWith(INT_PTR result) {
  return [result](HWND window) { EndModalLoop(window, result); };
}

int ModalAnswerer::TimesAnswered(ModalKind kind, UINT id) const {
  int n = 0;
  for (const Expectation& e : expectations_) {
    if (e.kind == kind && e.id == id) n += e.used;
  }
  return n;
}

void ModalAnswerer::OnModalStarted(HWND window, const ModalInfo& info) {
  for (Expectation& e : expectations_) {
    if (e.kind != info.kind || e.id != info.id) continue;
    if (e.times == Times::kOnce && e.used > 0) continue;
    ++e.used;
    // A copy: the action may add expectations (a dialog that opens another).
    Action action = e.action;
    if (action) action(window);
    return;
  }
  if (report_) report_("unexpected modal: " + DescribeModal(info));
  EndModalLoop(window, IDCANCEL);
}

void FailUnansweredModals(bool on, FailureReporter report) {
  UnansweredGuard& guard = Guard();
  guard.on_ = on;
  guard.report_ = report;
  if (on) {
    if (!CurrentModalHook()) SetModalHook(&guard);
  } else if (CurrentModalHook() == &guard) {
    SetModalHook(nullptr);
  }
}

}  // namespace pgr::ui::testing

namespace pgr::ui::testing {
bool UnansweredModalsFail() { return Guard().on_; }
}  // namespace pgr::ui::testing
