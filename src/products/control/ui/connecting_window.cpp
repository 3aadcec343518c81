#include "products/control/ui/connecting_window.h"

#include "platform/ui/dlg_dialog.h"
#include "platform/ui/window.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {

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
    : LanguageWindowBase(IDD_INFO_WINDOW, first), second_(second), reason_(reason) {
  SetOwner(owner);
}

ConnectingWindow::~ConnectingWindow() {
  // Going with the control (or for a newer window): the owner learns of it from whoever
  // replaced it.
  LeaveSecond();
}

bool ConnectingWindow::Open(HWND parent) {
  if (m_hWnd != nullptr) return true;
  return CreateModeless(parent) != nullptr;
}

LRESULT ConnectingWindow::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_INFO_WINDOW),
                                                  static_cast<int>(msg::kInfoWindowCaption)));
  CSimpleControl::AddControl(layout, kRecordStatic, IDC_INFO_WAIT, {static_cast<int>(msg::kInfoWindowPleaseWait)});
  // A missing status text gives an empty line.
  SetDlgItemTextW(m_hWnd, IDC_INFO_STATUS, Text(InfoWindowStatusText(reason_)).c_str());
  statusReplaced_ = false;
  if (second_ != nullptr) {
    second_->Subscribe(&listener_);
    listenerJoined_ = true;
  }
  InitBase();
  return FALSE;
}

LRESULT ConnectingWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  LeaveSecond();
  handled = FALSE;  // the base leaves the first set and the listener list
  return 0;
}

void ConnectingWindow::OnLanguageChanged(StringTable& table) {
  LanguageWindowBase::OnLanguageChanged(table);
  if (m_hWnd != nullptr && !statusReplaced_) {
    SetDlgItemTextW(m_hWnd, IDC_INFO_STATUS, Text(InfoWindowStatusText(reason_)).c_str());
  }
}

void ConnectingWindow::LeaveSecond() {
  if (listenerJoined_ && second_ != nullptr) second_->Unsubscribe(&listener_);
  listenerJoined_ = false;
}

void ConnectingWindow::Close(bool byLogin) {
  if (m_hWnd == nullptr) return;
  CloseWith(1);
  if (Owner() != nullptr) Owner()->InfoWindowClosed(byLogin);
}

void ConnectingWindow::TextListener::OnInfoMsg(LONG, const WCHAR* text, EventParamRecord* param) {
  if (param != nullptr && param->Handled != 0) return;
  if (window_.m_hWnd == nullptr) return;
  window_.statusReplaced_ = true;
  // Set as the window text of a static without prefix handling: shown as it came.
  SetDlgItemTextW(window_.m_hWnd, IDC_INFO_STATUS, text != nullptr ? text : u"");
}

}  // namespace QRavix::UI
