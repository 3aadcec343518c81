// The main frame's connection list: records entering and leaving it, the announcements to
// the Remote Control tab, and the close gate that ends every connection before the window
// may go.

#include <algorithm>
#include <vector>

#include "platform/ui/message.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

namespace {

constexpr UINT kConnIdsPleaseWait = 20300;
constexpr UINT kConnAccessWaitDelay = 500;
constexpr int kConnMaxPendingRows = 5;

}  // namespace

TGuestConnectionListItem* CMainFrame::AddConnectionRecord(const ConnectionStart& start) {
  auto record = std::make_unique<TGuestConnectionListItem>();
  record->address = start.address;
  record->displayName = start.displayName;
  record->profileName = start.profileName;
  record->gateway = start.gateway;
  record->entryFile = start.entryFile;
  record->control = start.control;
  record->remoteFrame = start.remoteFrame;
  record->multiple = start.multiple;
  record->actionCommandId = start.actionCommandId;
  record->hostedProfile = start.hostedProfile;
  record->quiven = start.quiven;
  record->startOption = start.startOption;
  // A record without a readable entry still connects; it then asks for its logon.
  record->LoadEntry();
  TGuestConnectionListItem* added = record.get();
  m_connections.push_back(std::move(record));
  if (added->control != nullptr) NotifyConnectionOpened(added);
  return added;
}

void CMainFrame::RemoveConnectionRecord(CISabrel* control) {
  auto found = std::find_if(m_connections.begin(), m_connections.end(),
                            [control](const std::unique_ptr<TGuestConnectionListItem>& item) {
                              return item && item->control == control;
                            });
  if (found == m_connections.end()) return;
  // The control is not the record's to destroy here: its closer destroys it.
  std::unique_ptr<TGuestConnectionListItem> gone = std::move(*found);
  m_connections.erase(found);
  CloseConnectionWait(gone.get());
  gone->control = nullptr;
  gone.reset();
  RebuildDisconnectMenu();
}

// The action panes of the Remote Control tab bind the Host's row to the connection, before
// the menu is rebuilt.
void CMainFrame::NotifyConnectionOpened(TGuestConnectionListItem* record) {
  if (record == nullptr) return;
  TellPanesConnectionOpened(record);
  RebuildDisconnectMenu();
}

void CMainFrame::NotifyConnectionClosed(TGuestConnectionListItem* record) {
  if (record == nullptr) return;
  TellPanesConnectionClosed(record);
  auto* frame = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  if (frame != nullptr && record->control != nullptr && frame->GetControl() == record->control) {
    frame->DetachControl();
  }
  RebuildDisconnectMenu();
}

void CMainFrame::NotifyConnectionKinds(TGuestConnectionListItem* record) {
  if (record == nullptr) return;
  DWORD value = record->openKinds;
  if (record->inputAssigned && (record->openKinds & 1) != 0) {
    value |= TGuestConnectionListItem::kAllowedInputAssigned;
  }
  TellPanesConnectionKinds(record, value);
  auto* frame = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  if (frame != nullptr && record->control != nullptr) {
    frame->SetSessionFlags(value, record->guestCount);
  }
}

void CMainFrame::RefreshConnectionAccess(TGuestConnectionListItem* record) {
  if (record == nullptr || record->control == nullptr) return;
  _ISabrel20* control = record->control->Control();
  if (control == nullptr) return;
  auto* frame = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  if (frame != nullptr) {
    LONG encryption = 0;
    SabrelCheck(control->get_CurrentEncryption(&encryption));
    frame->ShowEncryption(encryption);
  }
  LONG privileges = 0;
  SabrelCheck(control->get_AccessPrivileges(&privileges));
  DWORD allowed = static_cast<DWORD>(privileges);
  if (record->inputAssigned) allowed |= TGuestConnectionListItem::kAllowedInputAssigned;
  record->allowedKinds = allowed;
  TellPanesAllowedKinds(record, allowed);
  if (frame != nullptr) frame->SetAccessPrivileges(allowed);
  if ((record->openKinds & 1) != 0 && allowed != 0) {
    ShowConnectionWait(record, u"", kConnIdsPleaseWait, true, kConnAccessWaitDelay);
  }
}

void CMainFrame::StartNextMultiConnection() {
  if (m_multiStatus == nullptr || m_multiStatus->m_hWnd == nullptr) return;
  if (m_multiStatus->CountPending() >= kConnMaxPendingRows) return;
  const int row = m_multiStatus->NextPendingRow();
  const StatusRowRecord* data = row >= 0 ? m_multiStatus->RowAt(row) : nullptr;
  if (data == nullptr) return;
  // A row's key is the record it was made for; one that is gone is no longer started.
  auto* record = static_cast<TGuestConnectionListItem*>(data->key);
  if (FindConnectionRecord(record) == nullptr || !record->IsQueued()) {
    m_multiStatus->UpdateRow(data->key, nullptr, -1, kStatusRowFailed);
    return;
  }
  const DWORD kinds = static_cast<DWORD>(data->keyNumber);
  Connect(record->address, record->displayName, record->profileName, kinds, record->actionCommandId,
          true, nullptr, record->entryFile, nullptr, nullptr, record->startOption != 0, record);
}

void CMainFrame::ShowConnectionWait(TGuestConnectionListItem* record, const WCHAR* text,
                                    UINT textId, bool withCancel, UINT delayMs) {
  if (record == nullptr) return;
  if (record->multiple) {
    // A connection of a multi-Host operation reports in its row instead, while it has one.
    const CString shown = textId != 0 ? LoadUiString(textId) : CString(text != nullptr ? text : u"");
    if (UpdateMultiConnectionStatus(record, shown, -1, -1)) return;
  }
  CDlgWait* wait = record->waitWindow;
  const bool cancelChanged = wait == nullptr || (record->waitCancel != 0) != withCancel;
  if (wait == nullptr) {
    if (record->failureReported) return;
    auto made = std::make_unique<CDlgWait>(this);
    if (!made->Create(IDD_WAIT, this)) return;
    made->SetWindowText(record->displayName.GetWide());
    wait = made.release();
    record->waitWindow = wait;
  }
  if (cancelChanged) {
    wait->SetCancelNotify(withCancel, m_hWnd, kMsgWaitCancelled,
                          reinterpret_cast<LPARAM>(record->control));
    record->waitCancel = withCancel ? 1 : 0;
  }
  if (!wait->IsWindowVisible()) {
    if (delayMs != 0) {
      wait->DelayShow(delayMs);
    } else {
      if (record->startOption) wait->EnableCancel(true);
      wait->ShowWindow(SW_SHOW);
    }
  }
  if (textId != 0) {
    wait->SetTextId(textId);
  } else if (text != nullptr && text[0] != 0) {
    wait->SetText(text);
  }
  PumpPendingMessages();
}

void CMainFrame::HideConnectionWait(TGuestConnectionListItem* record) {
  if (record != nullptr && record->waitWindow != nullptr && record->waitWindow->m_hWnd) {
    record->waitWindow->ShowWindow(SW_HIDE);
  }
}

void CMainFrame::CloseConnectionWait(TGuestConnectionListItem* record) {
  if (record == nullptr || record->waitWindow == nullptr) return;
  std::unique_ptr<CDlgWait> wait(record->waitWindow);
  record->waitWindow = nullptr;
  record->waitCancel = 0;
  if (wait->m_hWnd) wait->DestroyWindow();
}

BOOL CMainFrame::AddMultiConnectionStatus(TGuestConnectionListItem* record, const WCHAR* text,
                                          int keyNumber, int state) {
  if (record == nullptr) return FALSE;
  if (m_multiStatus == nullptr) m_multiStatus = new CDlgStatusMultiConnection(this);
  if (m_multiStatus->m_hWnd == nullptr) {
    if (!m_multiStatus->CreateStatusWindow()) return FALSE;
  } else {
    ::SetWindowPos(m_multiStatus->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  m_multiStatus->AddRow(record, text, record->displayName.GetWide(),
                        record->profileName.GetWide(), keyNumber, state);
  PumpPendingMessages();
  return m_multiStatus->m_hWnd != nullptr;
}

BOOL CMainFrame::UpdateMultiConnectionStatus(TGuestConnectionListItem* record, const WCHAR* text,
                                             int keyNumber, int state) {
  if (record == nullptr || m_multiStatus == nullptr || m_multiStatus->m_hWnd == nullptr) {
    return FALSE;
  }
  if (!::IsIconic(m_multiStatus->m_hWnd)) {
    ::SetWindowPos(m_multiStatus->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return m_multiStatus->UpdateRow(record, text, keyNumber, state);
}

LRESULT CMainFrame::OnWaitCancelled(WPARAM, LPARAM lParam) {
  // The value is only compared with the list's controls: a stale one finds nothing.
  const auto* wanted = reinterpret_cast<const CISabrel*>(lParam);
  for (const auto& record : m_connections) {
    if (record->control == nullptr || record->control != wanted) continue;
    _ISabrel20* control = record->control->Control();
    if (control == nullptr) break;
    LONG result = 0;
    control->EndSession(SessionTypeForKinds(record->openKinds), &result);
    control->Close(&result);
    break;
  }
  return 1;
}

LONG CMainFrame::SessionTypeForKinds(DWORD kinds) {
  switch (kinds) {
    case 1:
    case 2:
    case 4:
      return static_cast<LONG>(kinds);
    case 0x8000:
      return 3;
    default:
      return 5;
  }
}

bool CMainFrame::CloseGate() {
  if (m_connections.empty()) {
    StopCloseGateTimer();
    return false;
  }
  // Each connection is asked once, the last first. One with no session open has nothing
  // that could end by itself, so it is closed at once.
  std::vector<CISabrel*> idle;
  std::vector<CISabrel*> ending;
  for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
    TGuestConnectionListItem& record = **it;
    if (record.mainWindowClosing) continue;
    record.mainWindowClosing = 1;
    if (record.control == nullptr || record.control->Control() == nullptr ||
        record.openKinds == 0) {
      idle.push_back(record.control);
      continue;
    }
    ending.push_back(record.control);
  }
  // The Host's answer ends the session and, through the control's events, the record;
  // a refused request is left to the bound below. Ending one may end others' records too.
  for (CISabrel* control : ending) {
    TGuestConnectionListItem* record = FindConnection(control);
    if (record == nullptr) continue;
    const DWORD kinds = record->openKinds;
    SabrelGuard("ending a session at the close", [&] { EndSessions(control, kinds); });
  }
  for (CISabrel* control : idle) {
    if (control != nullptr) {
      CloseConnection(control);
    } else {
      RemoveConnectionRecord(nullptr);  // a queued request ends with the window
    }
  }
  if (m_connections.empty()) {
    StopCloseGateTimer();
    return false;
  }
  if (--m_closeRetries <= 0) {
    // The window must not go while controls live: what did not end is closed now, and
    // the windows of those connections with it (by handle: a window may end itself on
    // losing its control).
    std::vector<CISabrel*> remaining;
    std::vector<HWND> windows;
    for (const auto& record : m_connections) {
      remaining.push_back(record->control);
      if (record->remoteFrame != nullptr && record->remoteFrame->m_hWnd != nullptr) {
        windows.push_back(record->remoteFrame->m_hWnd);
      }
    }
    for (CISabrel* control : remaining) {
      if (control != nullptr) {
        CloseConnection(control);
      } else {
        RemoveConnectionRecord(nullptr);
      }
    }
    for (HWND window : windows) {
      if (!::IsWindow(window)) continue;
      if (CWnd* remote = CWnd::FromHandlePermanent(window)) {
        remote->DestroyWindow();
      } else {
        ::DestroyWindow(window);
      }
    }
    if (m_connections.empty()) {
      StopCloseGateTimer();
      return false;
    }
    // Only a record whose close is under way further up the stack is left: the next try
    // finds it gone.
    StartCloseGateTimer();
    return true;
  }
  // The close is tried again on the timer rather than by sleeping, so that the window
  // keeps serving the controls' events meanwhile.
  StartCloseGateTimer();
  return true;
}

// Started once and left running: restarting it at every try would put the next try off
// whenever a try runs late.
void CMainFrame::StartCloseGateTimer() {
  if (m_closeGateTimerRunning) return;
  m_closeGateTimerRunning = SetTimer(kCloseGateTimer, kCloseGatePeriod, nullptr) != 0;
}

void CMainFrame::StopCloseGateTimer() {
  if (!m_closeGateTimerRunning) return;
  KillTimer(kCloseGateTimer);
  m_closeGateTimerRunning = false;
}
