// The file manager window of a file-transfer session: made on the GUI thread, where it
// lives as a logical loop of that thread (its panes' events come to it as posted
// messages), and whose end hands its final folders back through EndGuiQfm.

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/ui/qfm_window.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

// Drivers whose window may still end: a window that outlives its driver reports to nobody.
std::mutex g_qfmOwnersLock;
std::set<Networker*> g_qfmOwners;

std::u16string QfmFolderText(const char* folder) {
  const std::string text = folder != nullptr ? folder : "";
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

void Networker::QfmWindowEnded(void* owner, const char* localFolder, const char* remoteFolder) {
  auto* self = static_cast<Networker*>(owner);
  {
    std::lock_guard<std::mutex> hold(g_qfmOwnersLock);
    if (g_qfmOwners.erase(self) == 0) return;
  }
  self->EndGuiQfm(QfmFolderText(localFolder), QfmFolderText(remoteFolder));
}

void Networker::StartQfmWindow(KxSession* session) {
  m_pQfmSession = session;
  // The window lives on the GUI thread: a start from elsewhere goes there first.
  if (!pgr::ui::IsGuiThread() && m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([this, session](CQRavixCtrl&) { StartQfmWindow(session); });
    return;
  }
  auto* start = new (std::nothrow) QfmWindowStart();
  if (start == nullptr) return;
  BuildQfmStart(start);
  start->ended = &Networker::QfmWindowEnded;
  start->endOwner = this;
  {
    std::lock_guard<std::mutex> hold(g_qfmOwnersLock);
    g_qfmOwners.insert(this);
  }
  HWND window = QfmOpenWindow(start);
  const DWORD error = window == nullptr ? GetLastError() : 0;
  delete start;
  using Sub = ::QRavix::UI::Subscriber;
  if (window == nullptr) {
    {
      std::lock_guard<std::mutex> hold(g_qfmOwnersLock);
      g_qfmOwners.erase(this);
    }
    // Nothing to show the transfer in: the file transfer ends now, and says so.
    Trace("\r\nStartQfmWindow: no file manager window (%lu)", static_cast<unsigned long>(error));
    PostUi(Final(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kFileTransfer, 0)));
    PostUi(new (std::nothrow) UiEndSessionTask(SessionTypeOfTarget(kx_target::kFileTransfer)));
    return;
  }
  m_hAttachedWnd = window;
  m_bCloseAfterWindow = 0;
  bool othersRan = false;
  {
    StateChange change(*this);
    for (int i = 0; i < kKindSlots; ++i) othersRan = othersRan || change.OldKind(i) == 2;
    othersRan = othersRan || change.OldStatus() == kx_status::kRcRunning;
    change.Kind(kSlotQfm) = 2;
    change.Commit("QRavix::X::Networker::StartQfmWindow");
  }
  if (!othersRan) {
    PostUi(UiEvent::SessionOf(&Sub::OnSessionStarted, kx_target::kFileTransfer));
  } else {
    PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kFileTransfer, 1));
  }
  if (m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([](CQRavixCtrl& control) {
      QRavix::UI::EventParamRecord param{};
      control.ComFace().OnQfmUIStart(&param);
    });
  }
}

void Networker::StopQfmWindow() {
  {
    std::lock_guard<std::mutex> hold(g_qfmOwnersLock);
    g_qfmOwners.erase(this);
  }
  // The window goes with its driver; on another thread only asked to.
  HWND window = std::exchange(m_hAttachedWnd, nullptr);
  if (window == nullptr) return;
  if (pgr::ui::IsGuiThread()) {
    DestroyWindow(window);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

}  // namespace QRavix::X
