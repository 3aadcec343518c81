#pragma once
// Which Qt source produces each notification of the basic controls, and whether a change
// made by code sends it. Qt's signals fire for changes made by code where Windows stays
// silent (QListWidget::currentRowChanged, QPlainTextEdit::textChanged), so each row also
// says how the control keeps Windows' rule. Tests walk the rows, making each change once
// as a user and once by code. Qt-free.

#include <array>

#include "platform/ui/ctl_types.h"

namespace pgr::ui::ctl {

enum class CodeChange {
  kSends,     // the change made by code sends the notification, as on Windows
  kSilent,    // the change made by code sends nothing
  kNoCodePath // only a user can cause it (a click on a static); nothing to check for code
};

struct NotifyRow {
  const WCHAR* controlClass;
  DWORD style;             // the control style the row is about (kind bits)
  UINT message;            // WM_COMMAND or WM_NOTIFY
  UINT code;               // BN_CLICKED, EN_CHANGE, NM_CLICK...
  const char* userAction;  // what the user does
  const char* qtSource;    // the Qt signal or event that produces it
  const char* codeAction;  // the change made by code compared against the user's
  CodeChange codeChange;
  const char* howKept;     // how our code keeps to Windows' rule
};

inline constexpr std::array<NotifyRow, 19> kNotifyTable{{
    {WC_STATICW, SS_NOTIFY, WM_COMMAND, STN_CLICKED, "mouse press", "QWidget::mousePressEvent",
     "none", CodeChange::kNoCodePath, "sent only from the widget's mouse handler"},
    {WC_STATICW, SS_NOTIFY, WM_COMMAND, STN_DBLCLK, "double click",
     "QWidget::mouseDoubleClickEvent", "none", CodeChange::kNoCodePath,
     "sent only from the widget's mouse handler"},
    {WC_BUTTONW, BS_PUSHBUTTON, WM_COMMAND, BN_CLICKED, "mouse click",
     "QAbstractButton::clicked", "BM_CLICK", CodeChange::kSends,
     "BM_CLICK calls QAbstractButton::click(), which emits clicked as a user click does"},
    {WC_BUTTONW, BS_AUTOCHECKBOX, WM_COMMAND, BN_CLICKED, "Space key",
     "QAbstractButton::clicked", "BM_SETCHECK", CodeChange::kSilent,
     "BM_SETCHECK calls setCheckState, which never emits clicked"},
    {WC_BUTTONW, BS_AUTORADIOBUTTON, WM_COMMAND, BN_CLICKED, "mouse click",
     "QAbstractButton::clicked", "BM_SETCHECK", CodeChange::kSilent,
     "BM_SETCHECK calls setChecked, which never emits clicked"},
    {WC_EDITW, ES_LEFT, WM_COMMAND, EN_UPDATE, "typing", "QLineEdit::textEdited", "WM_SETTEXT",
     CodeChange::kSends,
     "textEdited is user-only; WM_SETTEXT sets the text and sends EN_UPDATE itself"},
    {WC_EDITW, ES_LEFT, WM_COMMAND, EN_CHANGE, "typing", "QLineEdit::textEdited", "WM_SETTEXT",
     CodeChange::kSends,
     "textEdited is user-only; WM_SETTEXT sets the text and sends EN_CHANGE itself"},
    {WC_EDITW, ES_MULTILINE, WM_COMMAND, EN_CHANGE, "typing", "QPlainTextEdit::textChanged",
     "WM_SETTEXT", CodeChange::kSends,
     "code changes run under QSignalBlocker; WM_SETTEXT then sends EN_CHANGE itself"},
    {WC_EDITW, ES_LEFT, WM_COMMAND, EN_MAXTEXT, "typing at the limit",
     "QWidget::keyPressEvent", "WM_SETTEXT", CodeChange::kSilent,
     "the limit is checked only in the key handler; WM_SETTEXT ignores the limit"},
    {WC_EDITW, ES_LEFT, WM_COMMAND, EN_SETFOCUS, "mouse click", "WM_SETFOCUS (QFocusEvent)",
     "SetFocus", CodeChange::kSends, "sent from the class procedure's WM_SETFOCUS"},
    {WC_EDITW, ES_LEFT, WM_COMMAND, EN_KILLFOCUS, "Tab away", "WM_KILLFOCUS (QFocusEvent)",
     "SetFocus", CodeChange::kSends, "sent from the class procedure's WM_KILLFOCUS"},
    {WC_COMBOBOXW, CBS_DROPDOWNLIST, WM_COMMAND, CBN_SELCHANGE, "Down key",
     "QComboBox::activated", "CB_SETCURSEL", CodeChange::kSilent,
     "activated is user-only; CB_SETCURSEL also runs under QSignalBlocker"},
    {WC_COMBOBOXW, CBS_DROPDOWNLIST, WM_COMMAND, CBN_SELENDOK, "Down key",
     "QComboBox::activated", "CB_SETCURSEL", CodeChange::kSilent,
     "activated is user-only; CB_SETCURSEL also runs under QSignalBlocker"},
    {WC_COMBOBOXW, CBS_DROPDOWN, WM_COMMAND, CBN_EDITCHANGE, "typing", "QLineEdit::textEdited",
     "WM_SETTEXT", CodeChange::kSilent, "textEdited is user-only"},
    {WC_COMBOBOXW, CBS_DROPDOWNLIST, WM_COMMAND, CBN_DROPDOWN, "F4 key",
     "QComboBox::showPopup", "CB_SHOWDROPDOWN", CodeChange::kSends,
     "CB_SHOWDROPDOWN opens the list through the same showPopup"},
    {WC_COMBOBOXW, CBS_DROPDOWNLIST, WM_COMMAND, CBN_CLOSEUP, "Escape key",
     "QComboBox::hidePopup", "CB_SHOWDROPDOWN", CodeChange::kSends,
     "CB_SHOWDROPDOWN closes the list through the same hidePopup"},
    {WC_LISTBOXW, LBS_NOTIFY, WM_COMMAND, LBN_SELCHANGE, "mouse click",
     "QListWidget::itemSelectionChanged", "LB_SETCURSEL", CodeChange::kSilent,
     "every change made by code runs under QSignalBlocker"},
    {WC_LISTBOXW, LBS_NOTIFY, WM_COMMAND, LBN_DBLCLK, "double click",
     "QListWidget::itemDoubleClicked", "none", CodeChange::kNoCodePath,
     "sent only from the user's double click"},
    {WC_LINK, 0, WM_NOTIFY, NM_CLICK, "mouse click on a link", "QLabel::linkActivated", "none",
     CodeChange::kNoCodePath, "linkActivated is user-only; the control never opens the link"},
}};

}  // namespace pgr::ui::ctl
