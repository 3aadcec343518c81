#include "platform/ui/atl_window.h"

#include <map>
#include <new>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::atl {

// The tie between a window and its object: a map node allocated before the window exists,
// so that tying the window at its first message never allocates.
using TieMap = std::map<HWND, CWindowObject*>;
struct CWindowObject::Tie {
  TieMap::node_type node;
  bool inMap = false;
};

namespace {

TieMap& Ties() {
  static TieMap ties;
  return ties;
}

// The objects whose windows are being made on this thread, innermost last (a dialog may
// make another while it initialises).
thread_local CWindowObject* t_pending = nullptr;

}  // namespace

// ---- reflection ----------------------------------------------------------------------------

LRESULT ReflectNotifications(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND control = nullptr;
  switch (message) {
    case WM_COMMAND:
      control = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      if (lParam != 0) control = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_DRAWITEM:
      if (wParam != 0 && parent != nullptr) control = ::GetDlgItem(parent, static_cast<int>(wParam));
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      control = reinterpret_cast<HWND>(lParam);
      break;
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        control = reinterpret_cast<HWND>(lParam);
      }
      break;
  }
  if (control == nullptr || !::IsWindow(control)) {
    handled = FALSE;
    return 1;
  }
  return SendMessageW(control, OCM__BASE + message, wParam, lParam);
}

BOOL DefaultReflectionHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message < OCM__BASE || message > OCM__LAST) return FALSE;
  result = DefWindowProcW(window, message - OCM__BASE, wParam, lParam);
  return TRUE;
}

// ---- the tie -------------------------------------------------------------------------------

CWindowObject::~CWindowObject() {
  Untie();
  delete tie_;
  if (t_pending == this) t_pending = nullptr;
}

HWND CWindowObject::GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

BOOL CWindowObject::IsWindow() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd); }

bool CWindowObject::PrepareTie() {
  if (tie_ == nullptr) {
    tie_ = new (std::nothrow) Tie;
    if (tie_ == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  if (!tie_->inMap && tie_->node.empty()) {
    // A scratch map hands out the node; its key is set when the window is known.
    try {
      TieMap scratch;
      scratch.emplace(nullptr, this);
      tie_->node = scratch.extract(scratch.begin());
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  t_pending = this;
  return true;
}

void CWindowObject::DropPreparedTie() {
  if (t_pending == this) t_pending = nullptr;
}

bool CWindowObject::TieNow(HWND window) {
  if (tie_ == nullptr || tie_->inMap || tie_->node.empty() || window == nullptr) return false;
  tie_->node.key() = window;
  auto inserted = Ties().insert(std::move(tie_->node));
  if (!inserted.inserted) {
    tie_->node = std::move(inserted.node);
    return false;
  }
  tie_->inMap = true;
  m_hWnd = window;
  return true;
}

void CWindowObject::Untie() {
  if (tie_ != nullptr && tie_->inMap) {
    TieMap& ties = Ties();
    auto it = ties.find(m_hWnd);
    if (it != ties.end() && it->second == this) tie_->node = ties.extract(it);
    tie_->inMap = false;
  }
  m_hWnd = nullptr;
}

CWindowObject* CWindowObject::Find(HWND window) {
  TieMap& ties = Ties();
  const auto it = ties.find(window);
  return it == ties.end() ? nullptr : it->second;
}

CWindowObject* CWindowObject::TakePending(HWND window) {
  CWindowObject* pending = t_pending;
  if (pending == nullptr) return nullptr;
  t_pending = nullptr;
  return pending->TieNow(window) ? pending : nullptr;
}

BOOL CWindowObject::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                             bool* finished) {
  *finished = false;
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  const MSG* outer = current_;
  current_ = &msg;
  ++depth_;
  const BOOL handled = ProcessWindowMessage(window, message, wParam, lParam, result, 0);
  --depth_;
  current_ = outer;
  if (message == WM_NCDESTROY) destroyed_ = true;
  if (destroyed_ && depth_ == 0) {
    // The window is gone and no message of it is still being handled: the object is free.
    destroyed_ = false;
    Untie();
    *finished = true;
    OnFinalMessage(window);
  }
  return handled;
}

// ---- dialogs -------------------------------------------------------------------------------

CDialogImplBase::~CDialogImplBase() {
  HWND window = m_hWnd;
  Untie();
  if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
}

INT_PTR CDialogImplBase::DoModal(HWND parent, LPARAM initParam) {
  if (!PrepareTie()) return -1;
  modalRun_ = true;
  const INT_PTR result =
      DialogBoxParamW(instance_, MAKEINTRESOURCEW(templateId_), parent, &DialogProc, initParam);
  DropPreparedTie();
  modalRun_ = false;
  return result;
}

HWND CDialogImplBase::Create(HWND parent, LPARAM initParam) {
  if (!PrepareTie()) return nullptr;
  modalRun_ = false;
  const HWND window =
      CreateDialogParamW(instance_, MAKEINTRESOURCEW(templateId_), parent, &DialogProc, initParam);
  DropPreparedTie();
  return window;
}

BOOL CDialogImplBase::EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

BOOL CDialogImplBase::DestroyWindow() { return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE; }

INT_PTR CDialogImplBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowObject* object = Find(window);
  if (object == nullptr) object = TakePending(window);
  if (object == nullptr) return FALSE;
  LRESULT result = 0;
  bool finished = false;
  const BOOL handled = object->Dispatch(window, message, wParam, lParam, result, &finished);
  if (!handled) return FALSE;
  if (pgr::ui::detail::DialogAnswersDirectly(message)) return static_cast<INT_PTR>(result);
  if (::IsWindow(window)) SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

// ---- subclassing ---------------------------------------------------------------------------

CSubclassWindow::~CSubclassWindow() { UnsubclassWindow(); }

bool CSubclassWindow::SubclassWindow(HWND window) {
  if (window == nullptr || !::IsWindow(window) || m_hWnd != nullptr || Find(window) != nullptr) return false;
  if (!PrepareTie()) return false;
  DropPreparedTie();
  if (!TieNow(window)) return false;
  previous_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSubclassWindow::WindowProc)));
  return true;
}

HWND CSubclassWindow::UnsubclassWindow() {
  HWND window = m_hWnd;
  if (window == nullptr) return nullptr;
  if (::IsWindow(window) && previous_ != nullptr) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
  }
  Untie();
  previous_ = nullptr;
  return window;
}

LRESULT CSubclassWindow::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG* current = GetCurrentMessage();
  HWND window = current != nullptr ? current->hwnd : m_hWnd;
  if (previous_ != nullptr) return CallWindowProcW(previous_, window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CSubclassWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* object = static_cast<CSubclassWindow*>(Find(window));
  if (object == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  const WNDPROC previous = object->previous_;
  LRESULT result = 0;
  bool finished = false;
  if (message == WM_NCDESTROY) {
    // The former procedure sees the last message too; then the object lets go.
    object->Dispatch(window, message, wParam, lParam, result, &finished);
    if (!finished) object->previous_ = nullptr;
    return previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                               : DefWindowProcW(window, message, wParam, lParam);
  }
  const BOOL handled = object->Dispatch(window, message, wParam, lParam, result, &finished);
  if (handled) return result;
  if (finished) {
    return previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                               : DefWindowProcW(window, message, wParam, lParam);
  }
  return object->DefWindowProc(message, wParam, lParam);
}

// ---- fonts ---------------------------------------------------------------------------------

HFONT CreateBoldFont(HFONT font) {
  if (font == nullptr) return nullptr;
  LOGFONTW face{};
  if (GetObjectW(font, sizeof(face), &face) != static_cast<int>(sizeof(face))) return nullptr;
  face.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&face);
}

}  // namespace pgr::atl
