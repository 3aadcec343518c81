/*
 * Gives control tests a visible parent window and a log of what the controls send it. A derived
 * SetUp calls this one first, then builds its controls with Make. WM_COMMAND is kept by recorder_
 * and read through Codes and CountCode, while WM_NOTIFY goes to notifies_ and is read through
 * CountNotify. ClearLog empties both logs between steps.
 */
#pragma once
// A shown top-level parent for the basic controls, recording the WM_COMMAND and WM_NOTIFY
// they send it; NMLINK records are copied as they arrive (their memory is the sender's).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "message_test_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {

class CtlFixture : public ::testing::Test {
 public:
  void SetUp() override {
    parent_ = std::make_unique<TestWindow>(nullptr, WS_OVERLAPPEDWINDOW);
    HWND parent = parent_->hwnd();
    ASSERT_NE(parent, nullptr);
    // Installed before any control exists, so notices sent while a control is being created are
    // caught too.
    parent_->OnMessage([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        notifies_.push_back({hdr->hwndFrom, hdr->code, {}});
        if (hdr->code == NM_CLICK) notifies_.back().link = *reinterpret_cast<const NMLINK*>(lParam);
        return 0;
      }
      // Looked up at each message, so a test may set onMessage_ after SetUp. WM_NOTIFY has already
      // returned above and never reaches it.
      if (onMessage_) return onMessage_(message, lParam);
      return std::nullopt;
    });
    MoveWindow(parent, 40, 40, 520, 400, TRUE);
    ShowWindow(parent, SW_SHOW);
    SetActiveWindow(parent);
    recorder_ = std::make_unique<testing::MessageRecorder>(parent, std::initializer_list<UINT>{WM_COMMAND});
  }

  void TearDown() override {
    // The recorder was built on the parent's window, so it goes first. The deferred deletes are
    // then run by hand, so widgets waiting for them do not last into the next test.
    recorder_.reset();
    parent_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  HWND Parent() const { return parent_->hwnd(); }

  HWND Make(const WCHAR* cls, DWORD style, const WCHAR* text, int id, int x = 10, int y = 10,
            int cx = 160, int cy = 24) {
    // For a child window the menu argument carries the control id, the same one Codes compares
    // with each WM_COMMAND.
    HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, Parent(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    EXPECT_NE(h, nullptr) << "creating a control failed";
    return h;
  }

  template <class W>
  W* As(HWND h) {
    // Null when the widget behind the handle is of another class.
    return dynamic_cast<W*>(WidgetOf(h));
  }

  // The WM_COMMAND notification codes `control` sent the parent, in order.
  std::vector<WORD> Codes(HWND control) const {
    // A WM_COMMAND from a control has its handle in lParam, its id in the low word of wParam and
    // the code in the high word.
    std::vector<WORD> codes;
    for (const auto& m : recorder_->Messages()) {
      if (m.message == WM_COMMAND && reinterpret_cast<HWND>(m.lParam) == control) {
        EXPECT_EQ(LOWORD(m.wParam), static_cast<WORD>(GetDlgCtrlID(control)));
        codes.push_back(HIWORD(m.wParam));
      }
    }
    return codes;
  }
  int CountCode(HWND control, WORD code) const {
    int n = 0;
    for (WORD c : Codes(control)) n += c == code ? 1 : 0;
    return n;
  }
  int CountNotify(HWND control, UINT code) const {
    int n = 0;
    for (const auto& r : notifies_) n += r.from == control && r.code == code ? 1 : 0;
    return n;
  }
  void ClearLog() {
    recorder_->Clear();
    notifies_.clear();
  }

  static std::u16string Text(HWND h) {
    const int n = GetWindowTextLengthW(h);
    // One more than the length for the NUL, which the returned count leaves out: "abc" needs 4
    // units, and the resize cuts back to 3.
    std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
    const int got = GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<std::size_t>(got));
    return s;
  }

  struct Notify {
    HWND from;
    UINT code;
    // Filled only for NM_CLICK and zeroed for other codes.
    NMLINK link;
  };
  HWND other_ = nullptr;  // a second edit, for moving the focus away
  std::vector<Notify> notifies_;
  std::function<std::optional<LRESULT>(UINT, LPARAM)> onMessage_;
  std::unique_ptr<TestWindow> parent_;
  std::unique_ptr<testing::MessageRecorder> recorder_;
};

}  // namespace pgr::ui::test
