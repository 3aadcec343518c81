#pragma once
// Answers modal loops in tests, as a user would: expectations keyed by kind and id (a
// dialog's template id, a message box's text id, a popup menu's resource id) or, for
// message boxes, by the text shown
// and the box's type, each acting on the modal window once its loop has begun (clicking a
// button, pressing a key, ending the loop). A modal no expectation answers fails the test,
// naming its kind and id (a message box also its text and type), and is ended with
// IDCANCEL, so a test never hangs on a modal; an expectation meant to run once that never
// ran fails when the answerer goes.
//
// FailUnansweredModals(true) (the ui test main turns it on) does the same for modal loops
// that run while no answerer is installed.
//
// Failures reach GoogleTest through ReportTestFailure, and the ready-made actions use
// QtTest's input functions; both are defined here inline so that the window library itself
// never links the test framework or QtTest; another reporter may be given.

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <QApplication>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/focus.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::testing {

using FailureReporter = void (*)(const std::string& message);
inline void ReportTestFailure(const std::string& message) { ADD_FAILURE() << message; }

enum class Times { kOnce, kAnyNumber };

// "dialog, template id 101 (About)", "message box, text id 733, type 0x21 (MB_OKCANCEL |
// MB_ICONQUESTION), text "Delete?"" and the like, for failure messages. A message box's
// text is cut to its first 80 characters.
PGR_UI_API std::string DescribeModal(const ModalInfo& info);
// "MB_YESNO | MB_ICONQUESTION": the buttons and icon parts of a message box's type.
PGR_UI_API std::string DescribeMessageBoxType(UINT type);

// The parts of a message box's type an expectation compares: which buttons, which icon.
// The default button and the modality do not tell boxes apart.
inline constexpr UINT kMessageBoxTypeFilterMask = MB_TYPEMASK | MB_ICONMASK;

class PGR_UI_API ModalAnswerer final : public ModalHook {
 public:
  using Action = std::function<void(HWND window)>;

  // Installs itself as the modal hook until destroyed.
  explicit ModalAnswerer(FailureReporter report = &ReportTestFailure);
  ~ModalAnswerer() override;
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  // Expectations are tried in the order given; one meant to run once is used up after it
  // ran.
  ModalAnswerer& Expect(ModalKind kind, UINT id, Action action, Times times = Times::kOnce);
  ModalAnswerer& ExpectDialog(UINT templateId, Action action, Times times = Times::kOnce) {
    return Expect(ModalKind::kDialog, templateId, std::move(action), times);
  }
  // A message box by its text id (0: a box whose caller set none), of any type.
  ModalAnswerer& ExpectMessageBox(UINT textId, Action action, Times times = Times::kOnce) {
    return Expect(ModalKind::kMessageBox, textId, std::move(action), times);
  }
  // ...only of this type: its buttons and icon parts (kMessageBoxTypeFilterMask) must be
  // the box's; MB_OK alone means an OK box without an icon.
  ModalAnswerer& ExpectMessageBox(UINT textId, UINT type, Action action,
                                  Times times = Times::kOnce);
  // A message box whose whole text is `text`, whatever its text id; of any type, or only of
  // `type` as above.
  ModalAnswerer& ExpectMessageBoxText(std::u16string text, Action action,
                                      Times times = Times::kOnce);
  ModalAnswerer& ExpectMessageBoxText(std::u16string text, UINT type, Action action,
                                      Times times = Times::kOnce);

  // A popup menu (TrackPopupMenu) by its menu resource id (0: a menu built at run time).
  // The actions for menus are ChooseMenuItem and DismissMenu below.
  ModalAnswerer& ExpectMenu(UINT menuId, Action action, Times times = Times::kOnce) {
    return Expect(ModalKind::kMenu, menuId, std::move(action), times);
  }

  // An action that ends the loop with `result` (EndModalLoop), as code would, not a user.
  static Action EndWith(INT_PTR result);

  // How many modals of this key were answered by expectations given with that id.
  int TimesAnswered(ModalKind kind, UINT id) const;

  void OnModalStarted(HWND window, const ModalInfo& info) override;

 private:
  struct Expectation {
    ModalKind kind;
    UINT id;
    std::optional<std::u16string> text;  // matched in place of the id when set
    std::optional<UINT> type;            // the filtered parts of a message box's type
    Action action;
    Times times;
    int used = 0;
  };
  bool Matches(const Expectation& e, HWND window, const ModalInfo& info) const;
  static std::string Describe(const Expectation& e);

  FailureReporter report_;
  ModalHook* previous_;
  std::vector<Expectation> expectations_;
};

// While on, a modal loop running with no answerer installed fails the test (through
// `report`) and ends with IDCANCEL. GUI thread only.
PGR_UI_API void FailUnansweredModals(bool on, FailureReporter report = &ReportTestFailure);
PGR_UI_API bool UnansweredModalsFail();

// Ready-made actions that act as the user. A control that is missing, hidden or disabled
// cannot be clicked by a user: that fails the test and ends the loop with IDCANCEL, so the
// test never waits for a click that cannot happen.

namespace detail {
inline bool ClickableOrFail(HWND window, HWND control, const std::string& what,
                            FailureReporter report) {
  std::string problem;
  if (control == nullptr || WidgetOf(control) == nullptr) {
    problem = "has no ";
  } else if (!IsWindowVisible(control)) {
    problem = "has a hidden ";
  } else if (!IsWindowEnabled(control)) {
    problem = "has a disabled ";
  } else {
    return true;
  }
  if (report) report("the modal window " + problem + what + "; ending it with IDCANCEL");
  EndModalLoop(window, IDCANCEL);
  return false;
}

// The focused window if it lies in `window` (keys go there), else `window` itself.
inline HWND KeyTarget(HWND window) {
  const HWND focus = GetFocus();
  return focus != nullptr && (focus == window || IsChild(window, focus)) ? focus : window;
}
}  // namespace detail

// Clicks the message box's button that gives `result` (IDYES...; IDHELP for Help) with the
// mouse.
inline ModalAnswerer::Action ClickResult(int result, FailureReporter report = &ReportTestFailure) {
  return [result, report](HWND box) {
    const HWND button = MessageBoxButton(box, result);
    if (!detail::ClickableOrFail(box, button, "button for result " + std::to_string(result),
                                 report)) {
      return;
    }
    QTest::mouseClick(WidgetOf(button), Qt::LeftButton);
  };
}

// Clicks the dialog's control `controlId` with the mouse.
inline ModalAnswerer::Action ClickControl(int controlId,
                                          FailureReporter report = &ReportTestFailure) {
  return [controlId, report](HWND dialog) {
    const HWND control = GetDlgItem(dialog, controlId);
    if (!detail::ClickableOrFail(dialog, control, "control " + std::to_string(controlId),
                                 report)) {
      return;
    }
    QTest::mouseClick(WidgetOf(control), Qt::LeftButton);
  };
}

// Presses a key on the window's focused control (the window itself when none has focus).
inline ModalAnswerer::Action PressKey(Qt::Key key,
                                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return [key, modifiers](HWND window) {
    QTest::keyClick(WidgetOf(detail::KeyTarget(window)), key, modifiers);
  };
}
inline ModalAnswerer::Action PressEnter() { return PressKey(Qt::Key_Return); }
inline ModalAnswerer::Action PressEscape() { return PressKey(Qt::Key_Escape); }

// ---- popup menus ---------------------------------------------------------------------

namespace detail {

// The menu's action for `command`, looking into submenus (opened with the keyboard as a
// user would, so that they fill); *menuOut gets the menu that shows it.
inline QAction* FindMenuCommand(QMenu* menu, UINT command, QMenu** menuOut) {
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && !action->menu() && MenuActionCommand(action) == command) {
      *menuOut = menu;
      return action;
    }
  }
  for (QAction* action : menu->actions()) {
    QMenu* sub = action->menu();
    if (sub == nullptr || !action->isEnabled() || !action->isVisible()) continue;
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Right);
    if (QAction* found = FindMenuCommand(sub, command, menuOut)) return found;
    QTest::keyClick(sub, Qt::Key_Left);
  }
  return nullptr;
}

}  // namespace detail

// Moves the mouse onto the popup menu's item of command `command` and clicks it; an item
// in a submenu is reached by opening the submenu first. A menu without that item, or with
// it hidden or greyed, fails the test and is dismissed, so the loop always ends.
inline ModalAnswerer::Action ChooseMenuItem(UINT command,
                                            FailureReporter report = &ReportTestFailure) {
  return [command, report](HWND window) {
    QMenu* menu = PopupMenuWidget(window);
    QMenu* holder = nullptr;
    QAction* action = menu ? detail::FindMenuCommand(menu, command, &holder) : nullptr;
    std::string problem;
    if (action == nullptr) {
      problem = "has no item for command ";
    } else if (!action->isVisible()) {
      problem = "has a hidden item for command ";
    } else if (!action->isEnabled()) {
      problem = "has a greyed item for command ";
    }
    if (!problem.empty()) {
      if (report) report("the popup menu " + problem + std::to_string(command) + "; dismissing it");
      EndModalLoop(window, 0);
      return;
    }
    // A menu takes a click only from a pointer that moved since it opened.
    const QPoint target = holder->actionGeometry(action).center();
    for (int step = 7; step >= 0; --step) QTest::mouseMove(holder, target + QPoint(step, 0));
    QTest::mouseClick(holder, Qt::LeftButton, Qt::NoModifier, target);
  };
}

// Dismisses the popup menu as a user does, with Escape (every open submenu first).
inline ModalAnswerer::Action DismissMenu() {
  return [](HWND window) {
    QMenu* menu = PopupMenuWidget(window);
    if (menu == nullptr) {
      EndModalLoop(window, 0);
      return;
    }
    for (int level = 0; level < 16; ++level) {
      QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (open == nullptr) break;
      QTest::keyClick(open, Qt::Key_Escape);
      if (open == menu) break;
    }
    if (menu->isVisible()) EndModalLoop(window, 0);
  };
}

}  // namespace pgr::ui::testing
