#pragma once
// A shown top-level parent for a common control, keeping every WM_NOTIFY it receives as a
// `Note` (the records are the sender's, so the derived fixture copies what it needs as they
// arrive) and answering each with `answer_` (0 when unset), as a parent that refuses or
// accepts a change does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "message_test_window.h"
#include "platform/ui/commctl_notify_table.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {

template <class Note>
class NotifyParentTest : public ::testing::Test {
 protected:
  NotifyParentTest(int width, int height) : width_(width), height_(height) {}

  // Copies what the test reads from the notification's record.
  virtual Note Decode(const NMHDR& header, LPARAM lParam) const = 0;

  void SetUp() override {
    parent_ = std::make_unique<TestWindow>(nullptr, WS_OVERLAPPEDWINDOW);
    parent_->OnMessage([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_NOTIFY) return std::nullopt;
      notes_.push_back(Decode(*reinterpret_cast<const NMHDR*>(lParam), lParam));
      return answer_ ? answer_(lParam) : 0;
    });
    MoveWindow(parent_->hwnd(), 40, 40, width_, height_, TRUE);
    ShowWindow(parent_->hwnd(), SW_SHOW);
    SetActiveWindow(parent_->hwnd());
    recorder_ = std::make_unique<testing::MessageRecorder>(parent_->hwnd(),
                                                           std::initializer_list<UINT>{WM_NOTIFY});
  }

  void TearDown() override {
    answer_ = nullptr;
    recorder_.reset();
    parent_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::vector<Note> Notes(UINT code) const {
    std::vector<Note> out;
    for (const Note& n : notes_) {
      if (n.code == code) out.push_back(n);
    }
    return out;
  }

  // The codes in the order the parent received them.
  std::vector<UINT> Codes() const {
    std::vector<UINT> out;
    for (const Note& n : notes_) out.push_back(n.code);
    return out;
  }
  // The same, keeping only the codes in `only`.
  std::vector<UINT> Codes(std::initializer_list<UINT> only) const {
    std::vector<UINT> out;
    for (const Note& n : notes_) {
      if (std::find(only.begin(), only.end(), n.code) != only.end()) out.push_back(n.code);
    }
    return out;
  }

  std::unique_ptr<TestWindow> parent_;
  std::unique_ptr<testing::MessageRecorder> recorder_;
  std::vector<Note> notes_;
  std::function<LRESULT(LPARAM)> answer_;

 private:
  int width_;
  int height_;
};

// The rows of the common controls' notification table that speak of `controlClass`.
inline std::vector<ctl::NotifyRow> NotifyRowsOf(const WCHAR* controlClass) {
  std::vector<ctl::NotifyRow> rows;
  for (const auto& r : ctl::kCommonControlNotifyTable) {
    if (std::u16string_view(r.controlClass) == std::u16string_view(controlClass)) rows.push_back(r);
  }
  return rows;
}

}  // namespace pgr::ui::test
