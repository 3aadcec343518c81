#pragma once
// Answers modal loops in tests, as a user would: expectations keyed by kind and id (a
// dialog's template id, a message box's text id), each acting on the modal window once its
// loop has begun (clicking a button, ending the loop). A modal no expectation answers
// fails the test, naming its kind and id, and is ended with IDCANCEL, so a test never
// hangs on a modal; an expectation meant to run once that never ran fails when the
// answerer goes.
//
// FailUnansweredModals(true) (the ui test main turns it on) does the same for modal loops
// that run while no answerer is installed.
//
// Failures reach GoogleTest through ReportTestFailure, defined here inline so that the
// window library itself never links the test framework; another reporter may be given.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/modal.h"

namespace pgr::ui::testing {

using FailureReporter = void (*)(const std::string& message);
inline void ReportTestFailure(const std::string& message) { ADD_FAILURE() << message; }

enum class Times { kOnce, kAnyNumber };

// "dialog, template id 101 (About)" and the like, for failure messages.
PGR_UI_API std::string DescribeModal(const ModalInfo& info);

class PGR_UI_API ModalAnswerer final : public ModalHook {
 public:
  using Action = std::function<void(HWND window)>;

  // Installs itself as the modal hook until destroyed.
  explicit ModalAnswerer(FailureReporter report = &ReportTestFailure);
  ~ModalAnswerer() override;
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  // Expectations of one key are used in the order given; one meant to run once is used up
  // after it ran.
  ModalAnswerer& Expect(ModalKind kind, UINT id, Action action, Times times = Times::kOnce);
  ModalAnswerer& ExpectDialog(UINT templateId, Action action, Times times = Times::kOnce) {
    return Expect(ModalKind::kDialog, templateId, std::move(action), times);
  }
  ModalAnswerer& ExpectMessageBox(UINT textId, Action action, Times times = Times::kOnce) {
    return Expect(ModalKind::kMessageBox, textId, std::move(action), times);
  }
  // An action that ends the loop with `result` (EndModalLoop).
  static Action EndWith(INT_PTR result);

  // How many modals of this key were answered.
  int TimesAnswered(ModalKind kind, UINT id) const;

  void OnModalStarted(HWND window, const ModalInfo& info) override;

 private:
  struct Expectation {
    ModalKind kind;
    UINT id;
    Action action;
    Times times;
    int used = 0;
  };
  FailureReporter report_;
  ModalHook* previous_;
  std::vector<Expectation> expectations_;
};

// While on, a modal loop running with no answerer installed fails the test (through
// `report`) and ends with IDCANCEL. GUI thread only.
PGR_UI_API void FailUnansweredModals(bool on, FailureReporter report = &ReportTestFailure);
PGR_UI_API bool UnansweredModalsFail();

}  // namespace pgr::ui::testing
