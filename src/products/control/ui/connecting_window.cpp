#include "products/control/ui/connecting_window.h"

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

constexpr DWORD kLine = WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX;

const ResDialogItem kItems[] = {
    {IDC_INFO_STATUS, u"Static", nullptr, kLine, 0, 7, 10, 166, 10},
    {IDC_INFO_WAIT, u"Static", nullptr, kLine, 0, 7, 26, 166, 10},
};

const ResDialog kDialogs[] = {
    // No close box, and Escape does nothing: the user cannot close it; it goes when the
    // connection tells.
    {IDD_INFO_WINDOW, u"", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER, 0,
     u"MS Shell Dlg", 8, 0, 0, 180, 44, kItems, std::size(kItems)},
};

const pgr::ui::ResLanguage kLanguages[] = {
    {1033, nullptr, 0, kDialogs, std::size(kDialogs), nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kModule{"control-info-window", kLanguages, 1};

// The instance handle is the address of this object: distinct from every module's own.
const char kInstanceTag = 0;

HINSTANCE Instance() {
  static const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      kModule, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kInstanceTag)));
  return instance;
}

// A missing text gives an empty line.
std::u16string Text(std::uint32_t number) {
  std::u16string text;
  StringTable::Instance().Load(number, &text);
  return text;
}

INT_PTR InfoWindowProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  const LONG reason = static_cast<LONG>(lParam);
  SetWindowTextW(dialog, Text(msg::kInfoWindowCaption).c_str());
  SetDlgItemTextW(dialog, IDC_INFO_STATUS, Text(InfoWindowStatusText(reason)).c_str());
  SetDlgItemTextW(dialog, IDC_INFO_WAIT, Text(msg::kInfoWindowPleaseWait).c_str());
  return TRUE;
}

}  // namespace

std::uint32_t InfoWindowStatusText(LONG reason) {
  switch (reason) {
    case 2: return msg::kInfoWindowConnected;
    case 3: return msg::kInfoWindowCanceling;
    case 4: return msg::kInfoWindowDisconnecting;
    case 5: return msg::kInfoWindowClosing;
    default: return msg::kInfoWindowConnecting;
  }
}

ConnectingWindow::ConnectingWindow(SubscriberSet* first, SubscriberSet* second, SubscriberU_Dlg* owner,
                                   LONG reason)
    : first_(first), second_(second), owner_(owner), reason_(reason) {}

ConnectingWindow::~ConnectingWindow() {
  // Going with the control (or for a newer window): the owner learns of it from whoever
  // replaced it.
  Leave();
}

bool ConnectingWindow::Open(HWND parent) {
  if (window_ != nullptr) return true;
  window_ = CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_INFO_WINDOW), parent, &InfoWindowProc,
                               static_cast<LPARAM>(reason_));
  if (window_ == nullptr) return false;
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  if (first_ != nullptr) first_->Subscribe(this);
  if (second_ != nullptr) second_->Subscribe(&listener_);
  return true;
}

void ConnectingWindow::Leave() {
  if (second_ != nullptr) second_->Unsubscribe(&listener_);
  if (first_ != nullptr) first_->Unsubscribe(this);
  if (window_ != nullptr) {
    HWND window = window_;
    window_ = nullptr;
    if (IsWindow(window)) DestroyWindow(window);
  }
}

void ConnectingWindow::Close(bool byLogin) {
  if (window_ == nullptr) return;
  Leave();
  if (owner_ != nullptr) owner_->InfoWindowClosed(byLogin);
}

void ConnectingWindow::TextListener::OnInfoMsg(LONG, const WCHAR* text, EventParamRecord* param) {
  if (param != nullptr && param->Handled != 0) return;
  if (window_.window_ == nullptr) return;
  SetDlgItemTextW(window_.window_, IDC_INFO_STATUS, text != nullptr ? text : u"");
}

}  // namespace QRavix::UI
