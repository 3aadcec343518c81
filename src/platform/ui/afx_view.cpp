// Views and their frame: activation, layout and painting through OnDraw.

#include "platform/ui/afx_view.h"

#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/focus.h"
#include "platform/ui/window.h"

// ---- CView ----------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CView, CWnd)

BEGIN_MESSAGE_MAP(CView, CWnd)
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CView::~CView() {
  // The window goes while the object is still a view, so the frame forgets it; the object
  // is being deleted already, so its window's end must not delete it again.
  m_bAutoDelete = FALSE;
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) DestroyWindow();
}

BOOL CView::Create(const WCHAR* className, const WCHAR* windowName, DWORD style,
                   const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(className, windowName, style | WS_CHILD, rect, parent, id);
}

void CView::OnDraw(CDC* /*dc*/) {}

void CView::OnActivateView(BOOL activate, CView* activateView, CView* /*deactiveView*/) {
  if (!activate || activateView != this || m_hWnd == nullptr) return;
  CFrameWnd* frame = GetParentFrame();
  if (frame != nullptr && ::GetActiveWindow() == frame->m_hWnd) SetFocus();
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView* /*sender*/, LPARAM /*hint*/, CObject* /*hintObject*/) {
  if (m_hWnd != nullptr) Invalidate(TRUE);
}

CFrameWnd* CView::GetParentFrame() const {
  if (m_hWnd == nullptr) return nullptr;
  for (HWND hwnd = ::GetParent(m_hWnd); hwnd != nullptr; hwnd = ::GetParent(hwnd)) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(hwnd))) return frame;
  }
  return nullptr;
}

void CView::OnPaint() {
  CPaintDC dc(this);
  OnDraw(&dc);
}

void CView::OnDestroy() {
  if (CFrameWnd* frame = GetParentFrame(); frame != nullptr && frame->m_pViewActive == this) {
    frame->SetActiveView(nullptr, FALSE);
  }
  Default();
}

void CView::PostNcDestroy() {
  if (m_bAutoDelete) delete this;
}

// ---- CFrameWnd --------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_SIZE()
  ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CFrameWnd::~CFrameWnd() {
  m_bAutoDelete = FALSE;
  m_pViewActive = nullptr;
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) DestroyWindow();
}

BOOL CFrameWnd::Create(const WCHAR* className, const WCHAR* windowName, DWORD style,
                       const RECT& rect, CWnd* parent, UINT /*id*/) {
  if (style == 0) style = WS_OVERLAPPEDWINDOW;
  // A frame is top-level: the parent only owns it, and the id cannot be a menu.
  return CreateEx(0, className, windowName, style & ~WS_CHILD, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top,
                  parent != nullptr ? parent->m_hWnd : nullptr, nullptr, nullptr);
}

CView* CFrameWnd::CreateView(const CRuntimeClass* viewClass, UINT id) {
  if (viewClass == nullptr || m_hWnd == nullptr ||
      !viewClass->IsDerivedFrom(RUNTIME_CLASS(CView))) {
    return nullptr;
  }
  CObject* object = viewClass->CreateObject();
  auto* view = dynamic_cast<CView*>(object);
  if (view == nullptr) {
    delete object;
    return nullptr;
  }
  CRect client;
  GetClientRect(&client);
  // Owned here until its window exists; from then on its window's end deletes it.
  view->m_bAutoDelete = FALSE;
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, client, this, id)) {
    delete view;
    return nullptr;
  }
  view->m_bAutoDelete = TRUE;
  return view;
}

CView* CFrameWnd::CreateView(const char* className, UINT id) {
  return CreateView(className != nullptr ? CRuntimeClass::FromName(className) : nullptr, id);
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
  CView* const old = m_pViewActive;
  if (view == old) return;
  // No view is active while the old one hears of its deactivation.
  m_pViewActive = nullptr;
  if (notify && old != nullptr) old->OnActivateView(FALSE, view, old);
  m_pViewActive = view;
  if (notify && view != nullptr) view->OnActivateView(TRUE, view, old);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* handlerInfo) {
  if (CView* view = m_pViewActive;
      view != nullptr && view->OnCmdMsg(nID, nCode, pExtra, handlerInfo)) {
    return TRUE;
  }
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, handlerInfo)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(nID, nCode, pExtra, handlerInfo);
}

void CFrameWnd::RecalcLayout(BOOL /*notify*/) {
  if (m_hWnd == nullptr) return;
  HWND pane = m_pViewActive != nullptr ? m_pViewActive->m_hWnd : nullptr;
  if (pane == nullptr) pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
  if (pane == nullptr) return;
  CRect client;
  GetClientRect(&client);
  ::MoveWindow(pane, 0, 0, client.Width(), client.Height(), TRUE);
}

void CFrameWnd::InitialUpdateFrame(BOOL makeVisible) {
  if (m_hWnd == nullptr) return;
  std::vector<CView*> views;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (auto* view = dynamic_cast<CView*>(FromHandlePermanent(child))) views.push_back(view);
  }
  for (CView* view : views) view->OnInitialUpdate();
  if (m_pViewActive == nullptr && !views.empty()) SetActiveView(views.front());
  RecalcLayout();
  if (makeVisible) ShowWindow(SW_SHOW);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* oldWnd) {
  if (m_pViewActive != nullptr && m_pViewActive->m_hWnd != nullptr) {
    m_pViewActive->SetFocus();
    return;
  }
  CWnd::OnSetFocus(oldWnd);
}

void CFrameWnd::PostNcDestroy() {
  if (m_bAutoDelete) delete this;
}
