// Tooltips per control: the mouse resting on a control shows its tool's text, asked of the
// owner each time when it is a callback (the idFrom names the control's window, whose id
// the owner maps to a string), with TTN_SHOW first; deleted tools and an inactive tip show
// nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "message_test_window.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {
namespace {

// Checks which text a tooltip shows for a control and which notices its owner gets on the way.
// SetUp makes an owner window, two buttons and a tip; tests register the buttons with AddTool and
// simulate a resting mouse with Rest, which returns the visible text. The owner's handler logs
// each notice in notes_ and, while answer_ is true, supplies callback texts from the string
// resources registered here.
const HINSTANCE kTipModule = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x71B5));
// The ids are also the control ids of the two buttons, which lets the handler use a control id
// directly as a string id.
const pgr::ui::ResString kTipStrings[] = {{6201, u"Add a folder"}, {6202, u"Remove the folder"}};
const pgr::ui::ResLanguage kTipLanguages[] = {{1033, kTipStrings, 2, nullptr, 0, nullptr, 0, nullptr, 0}};
const pgr::ui::ResModule kTipResources{"tooltip test", kTipLanguages, 1};

class UiToolTip : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::ui::RegisterResourceModule(kTipResources, kTipModule);
    owner_ = std::make_unique<TestWindow>();
    owner_->OnMessage([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_NOTIFY) return std::nullopt;
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      // Logged before anything is answered, so a question left without an answer still counts.
      notes_.push_back({hdr->code, hdr->idFrom, hdr->hwndFrom});
      if (hdr->code == TTN_GETDISPINFOW) {
        // The frame's answer: the string whose id is the control's id.
        auto* di = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        // With this flag idFrom is a window handle, and the cast below relies on that.
        EXPECT_NE(di->uFlags & TTF_IDISHWND, 0u);
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(hdr->idFrom));
        // With answer_ off the record goes back as it came, and Rest then finds no tip.
        if (id != 0 && answer_) {
          // A module together with an id in place of a text pointer means a string resource: for
          // button 6201 that is "Add a folder".
          di->hinst = kTipModule;
          di->lpszText = const_cast<WCHAR*>(MAKEINTRESOURCEW(static_cast<WORD>(id)));
        }
      }
      return 0;
    });
    MoveWindow(owner_->hwnd(), 40, 40, 300, 200, TRUE);
    ShowWindow(owner_->hwnd(), SW_SHOW);
    add_ = MakeButton(6201, 10);
    remove_ = MakeButton(6202, 60);
    // Made after the buttons and without any tools; each test adds the ones it needs.
    tip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, owner_->hwnd(), nullptr,
                           nullptr, nullptr);
    ASSERT_NE(tip_, nullptr);
  }
  void TearDown() override {
    // One test destroys the tip itself, so the handle is checked before each use. Popping first
    // takes down a tip that is still showing.
    if (IsWindow(tip_)) SendMessageW(tip_, TTM_POP, 0, 0);
    if (IsWindow(tip_)) DestroyWindow(tip_);
    owner_.reset();
    pgr::ui::UnregisterResourceModule(kTipModule);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  HWND MakeButton(int id, int x) {
    return CreateWindowExW(0, u"Button", u"", WS_CHILD | WS_VISIBLE, x, 10, 40, 24, owner_->hwnd(),
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }

  // The tool is identified by the owner's window together with the control's handle, and later
  // messages must give the same pair to find it. TTF_SUBCLASS has the tip watch the control's
  // mouse by itself. Returns FALSE if the control already has a tool.
  BOOL AddTool(HWND control, const WCHAR* text) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = owner_->hwnd();
    ti.uId = reinterpret_cast<UINT_PTR>(control);
    ti.lpszText = const_cast<WCHAR*>(text);
    return static_cast<BOOL>(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  }

  // The mouse resting on the control, as Qt reports it; the text Qt's tip then shows.
  QString Rest(HWND control) const {
    // Taken down first, so a text left from an earlier rest cannot pass for this one.
    SendMessageW(tip_, TTM_POP, 0, 0);
    QWidget* w = WidgetOf(control);
    const QPoint at(5, 5);
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    // Delivered synchronously, so notes_ can be read as soon as Rest returns.
    QApplication::sendEvent(w, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  struct Note {
    UINT code;
    UINT_PTR id;
    HWND from;
  };
  std::unique_ptr<TestWindow> owner_;
  HWND tip_ = nullptr;
  HWND add_ = nullptr;
  HWND remove_ = nullptr;
  std::vector<Note> notes_;
  // Cleared by a test to play an owner with no text to give.
  bool answer_ = true;
};

TEST_F(UiToolTip, RestingOnAControlShowsItsToolsText) {
  // The callback marker stores no text, so the owner is asked when the tip is about to show.
  ASSERT_TRUE(AddTool(add_, LPSTR_TEXTCALLBACKW));
  ASSERT_TRUE(AddTool(remove_, u"Fixed text"));
  EXPECT_FALSE(AddTool(remove_, u"again")) << "one tool per control";
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 2);

  EXPECT_EQ(Rest(add_), QString("Add a folder"));
  // Two notices in order: the question for the text, then the showing.
  ASSERT_EQ(notes_.size(), 2u);
  EXPECT_EQ(notes_[0].code, TTN_GETDISPINFOW);
  EXPECT_EQ(notes_[0].id, reinterpret_cast<UINT_PTR>(add_)) << "the tool is named by its window";
  EXPECT_EQ(notes_[0].from, tip_);
  EXPECT_EQ(notes_[1].code, TTN_SHOW);

  notes_.clear();
  EXPECT_EQ(Rest(remove_), QString("Fixed text"));
  ASSERT_EQ(notes_.size(), 1u) << "a text of its own asks nobody";
  EXPECT_EQ(notes_[0].code, TTN_SHOW);

  // The callback is asked every time, so a changed language shows at once.
  notes_.clear();
  answer_ = false;
  EXPECT_EQ(Rest(add_), QString()) << "no answer, no tip";
  // The one notice is the question; without a text there is no TTN_SHOW.
  EXPECT_EQ(notes_.size(), 1u);
  answer_ = true;

  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // Window and id are enough to find the tool again, so no flags are set.
  ti.hwnd = owner_->hwnd();
  ti.uId = reinterpret_cast<UINT_PTR>(remove_);
  ti.lpszText = const_cast<WCHAR*>(u"Updated");
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(Rest(remove_), QString("Updated"));
  WCHAR text[80]{};
  ti.lpszText = text;
  // The answer 7 is the length of "Updated" without its NUL, while 80 is the room in the buffer.
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti)), 7);
  EXPECT_EQ(std::u16string(text), u"Updated");
}

TEST_F(UiToolTip, InactiveTipsAndDeletedToolsShowNothing) {
  ASSERT_TRUE(AddTool(add_, u"Add"));
  // Deactivating keeps the tool: after reactivation it shows again without being added anew.
  SendMessageW(tip_, TTM_ACTIVATE, FALSE, 0);
  EXPECT_EQ(Rest(add_), QString());
  SendMessageW(tip_, TTM_ACTIVATE, TRUE, 0);
  EXPECT_EQ(Rest(add_), QString("Add"));

  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = owner_->hwnd();
  ti.uId = reinterpret_cast<UINT_PTR>(add_);
  SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_EQ(Rest(add_), QString());

  // Destroying the tip leaves the controls without one.
  ASSERT_TRUE(AddTool(remove_, u"Remove"));
  // Rest and TearDown both run with the dead handle after this; the button's own tooltip event
  // must then show nothing.
  DestroyWindow(tip_);
  EXPECT_EQ(Rest(remove_), QString());
}

}  // namespace
}  // namespace pgr::ui::test
