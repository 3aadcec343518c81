// Views and their frame: activation, layout and painting through OnDraw.

#include "platform/ui/afx_view.h"

#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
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
  // The permanent map is checked so that only a window still bound to this very object is
  // destroyed.
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) DestroyWindow();
  // This serves a view that never had a window, such as one MakeView deletes after a failed
  // Create, for which OnDestroy does not run.
  if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* handlerInfo) {
  // The view gets the command first and its document second; the first to handle it ends the
  // search.
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, handlerInfo)) return TRUE;
  return m_pDocument != nullptr && m_pDocument->OnCmdMsg(nID, nCode, pExtra, handlerInfo);
}

BOOL CView::Create(const WCHAR* className, const WCHAR* windowName, DWORD style,
                   const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(className, windowName, style | WS_CHILD, rect, parent, id);
}

void CView::OnDraw(CDC* /*dc*/) {}

void CView::OnActivateView(BOOL activate, CView* activateView, CView* /*deactiveView*/) {
  if (!activate || activateView != this || m_hWnd == nullptr) return;
  CFrameWnd* frame = GetParentFrame();
  // Setting the focus to a child activates its top-level window, so a view in a background frame
  // is left without it. That frame's OnSetFocus passes the focus on when it gets it.
  if (frame != nullptr && ::GetActiveWindow() == frame->m_hWnd) SetFocus();
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView* /*sender*/, LPARAM /*hint*/, CObject* /*hintObject*/) {
  if (m_hWnd != nullptr) Invalidate(TRUE);
}

CFrameWnd* CView::GetParentFrame() const {
  if (m_hWnd == nullptr) return nullptr;
  // The walk starts at the parent and passes over windows that are not frames, so a view nested in
  // other panes still finds its frame.
  for (HWND hwnd = ::GetParent(m_hWnd); hwnd != nullptr; hwnd = ::GetParent(hwnd)) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(hwnd))) return frame;
  }
  return nullptr;
}

void CView::OnPaint() {
  // CPaintDC validates the update region even if OnDraw draws nothing; without it WM_PAINT would
  // keep coming.
  CPaintDC dc(this);
  OnDraw(&dc);
}

void CView::OnDestroy() {
  if (CFrameWnd* frame = GetParentFrame(); frame != nullptr && frame->m_pViewActive == this) {
    // The frame must drop its pointer before the object goes. There is no notification, so a view
    // on its way out is not told of its deactivation.
    frame->SetActiveView(nullptr, FALSE);
  }
  // The document closes when its last view goes.
  if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
  Default();
}

void CView::PostNcDestroy() {
  // The object may be gone after this line, so nothing can follow it.
  if (m_bAutoDelete) delete this;
}

// ---- CFrameWnd --------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_WM_CLOSE()
ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CFrameWnd::~CFrameWnd() {
  m_bAutoDelete = FALSE;
  // With the pointer cleared, child views destroyed along with the window do not match in
  // CView::OnDestroy and leave the dying frame alone. The auto-delete flag is cleared to keep
  // PostNcDestroy from deleting the object a second time.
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

namespace {

// A view of the class as a child of the frame, in the document (if any) before its window
// exists so that its creation sees it; null when the class is no creatable view or the
// window cannot be made.
CView* MakeView(CFrameWnd* frame, const CRuntimeClass* viewClass, UINT id, CDocument* document) {
  if (viewClass == nullptr || frame->m_hWnd == nullptr ||
      !viewClass->IsDerivedFrom(RUNTIME_CLASS(CView))) {
    return nullptr;
  }
  CObject* object = viewClass->CreateObject();
  auto* view = dynamic_cast<CView*>(object);
  if (view == nullptr) {
    // An object of the wrong type is deleted here; when CreateObject gave null, the delete does
    // nothing.
    delete object;
    return nullptr;
  }
  CRect client;
  frame->GetClientRect(&client);
  // Owned here until its window exists; from then on its window's end deletes it.
  view->m_bAutoDelete = FALSE;
  if (document != nullptr) document->AddView(view);
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, client, frame, id)) {
    // Auto-delete is still off, so this is the one delete, and the destructor takes the view out
    // of the document again.
    delete view;
    return nullptr;
  }
  view->m_bAutoDelete = TRUE;
  return view;
}

}  // namespace

CView* CFrameWnd::CreateView(const CRuntimeClass* viewClass, UINT id) {
  return MakeView(this, viewClass, id, nullptr);
}

CView* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
  if (context == nullptr) return nullptr;
  return MakeView(this, context->m_pNewViewClass, id, context->m_pCurrentDoc);
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  // FWS_ADDTOTITLE is part of the default because OnUpdateFrameTitle does nothing for a frame
  // without it.
  if (style == 0) style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE;
  CString strings;
  if (strings.LoadString(resourceId)) {
    // The title is the text before the first newline: "App\nDoc" gives "App". If the string is
    // missing, m_strTitle keeps its value.
    const int end = strings.Find(u'\n');
    m_strTitle = end < 0 ? strings : strings.Left(end);
  }
  return CreateEx(0, nullptr, m_strTitle, style & ~WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, parent != nullptr ? parent->m_hWnd : nullptr,
                  nullptr, context);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  // The creation parameter is cast unchecked, so whoever creates a frame has to pass a
  // CCreateContext or null there.
  auto* context =
      create != nullptr ? static_cast<CCreateContext*>(create->lpCreateParams) : nullptr;
  // Returning -1 makes the window's creation fail, so a frame whose view cannot be made does not
  // come up without it.
  return OnCreateClient(create, context) ? 0 : -1;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT /*create*/, CCreateContext* context) {
  // Having no view class is no failure: the frame is simply created empty.
  if (context == nullptr || context->m_pNewViewClass == nullptr) return TRUE;
  return CreateView(context, AFX_IDW_PANE_FIRST) != nullptr;
}

CDocument* CFrameWnd::GetActiveDocument() const {
  return m_pViewActive != nullptr ? m_pViewActive->GetDocument() : nullptr;
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  if (m_hWnd == nullptr || (GetStyle() & FWS_ADDTOTITLE) == 0) return;
  CDocument* document = GetActiveDocument();
  UpdateFrameTitleForDocument(addToTitle && document != nullptr ? document->GetTitle().GetString()
                                                                : nullptr);
}

void CFrameWnd::UpdateFrameTitleForDocument(const WCHAR* documentName) {
  if (m_hWnd == nullptr) return;
  CString text = m_strTitle;
  if (documentName != nullptr && documentName[0] != 0) {
    // With the title "App" and the document "Report", FWS_PREFIXTITLE gives "Report - App" and its
    // absence "App - Report".
    text = (GetStyle() & FWS_PREFIXTITLE) ? CString(documentName) + u" - " + m_strTitle
                                          : m_strTitle + u" - " + documentName;
  }
  // The same text again would only make the caption flicker.
  if (GetWindowTextString() != text) SetWindowText(text);
}

void CFrameWnd::DelayRecalcLayout(BOOL notify) {
  // Requests add up until the next idle update: several calls cost one layout, and one call with
  // notify is enough to set it for that layout.
  m_nIdleFlags |= kIdleLayout | (notify ? kIdleNotify : 0);
}

LRESULT CFrameWnd::OnIdleUpdateCmdUI(WPARAM, LPARAM) {
  const UINT flags = m_nIdleFlags;
  // The flags are cleared before the work, so a request made during RecalcLayout or the title
  // update waits for the next idle round and is not lost.
  m_nIdleFlags = 0;
  if (flags & kIdleLayout) RecalcLayout((flags & kIdleNotify) ? TRUE : FALSE);
  if (flags & kIdleTitle) OnUpdateFrameTitle(TRUE);
  return 0;
}

void CFrameWnd::OnClose() {
  CDocument* document = GetActiveDocument();
  // The document can veto the closing before anything is torn down.
  if (document != nullptr && !document->CanCloseFrame(this)) return;
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd == this) {
    if (auto* appEx = dynamic_cast<CWinAppEx*>(app)) {
      if (document == nullptr && !appEx->SaveAllModified()) return;
      // Closing the documents may end this very frame (and delete it).
      appEx->CloseAllDocuments(FALSE);
      // PostNcDestroy clears m_pMainWnd when this frame ends, so null means the object may be
      // deleted. The test goes through the local `app` and touches no member.
      if (app->m_pMainWnd == nullptr) return;
    }
  } else if (document != nullptr && document->m_bAutoDelete) {
    bool otherFrame = false;
    for (CView* view : document->GetViews()) {
      // A document also shown in another frame stays open, and just this window is destroyed.
      if (view->GetParentFrame() != this) otherFrame = true;
    }
    if (!otherFrame) {
      document->OnCloseDocument();
      // Closing the document may have ended this frame, so DestroyWindow must not be reached.
      return;
    }
  }
  DestroyWindow();
}

CView* CFrameWnd::CreateView(const char* className, UINT id) {
  return CreateView(className != nullptr ? CRuntimeClass::FromName(className) : nullptr, id);
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
  CView* const old = m_pViewActive;
  // Choosing the active view again sends no notifications.
  if (view == old) return;
  // No view is active while the old one hears of its deactivation.
  m_pViewActive = nullptr;
  if (notify && old != nullptr) old->OnActivateView(FALSE, view, old);
  // The pointer is set before the new view is told, so GetActiveDocument called from its
  // OnActivateView already answers for the new view.
  m_pViewActive = view;
  if (notify && view != nullptr) view->OnActivateView(TRUE, view, old);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* handlerInfo) {
  // Commands go to the active view and through it to its document, then to the frame, then to the
  // application.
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
  // Before a view is activated, for instance on a WM_SIZE during creation, the pane is found by
  // the id that OnCreateClient gives it.
  if (pane == nullptr) pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
  if (pane == nullptr) return;
  CRect client;
  GetClientRect(&client);
  ::MoveWindow(pane, 0, 0, client.Width(), client.Height(), TRUE);
}

void CFrameWnd::InitialUpdateFrame(BOOL makeVisible) {
  if (m_hWnd == nullptr) return;
  // The views are collected first because OnInitialUpdate may add, remove or reorder child
  // windows, which would upset a walk along the siblings.
  std::vector<CView*> views;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (auto* view = dynamic_cast<CView*>(FromHandlePermanent(child))) views.push_back(view);
  }
  for (CView* view : views) view->OnInitialUpdate();
  // A view activated during the updates is kept; otherwise the first in z-order becomes active.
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

void CFrameWnd::InitialUpdateFrame(CDocument* /*document*/, BOOL makeVisible) {
  // Nothing is shown by this call, so the window appears once, already filled and laid out, with
  // the command chosen below.
  InitialUpdateFrame(FALSE);
  if (makeVisible) {
    // The main window shows itself the way the program was asked to start, once.
    CWinApp* app = AfxGetApp();
    int command = SW_SHOW;
    if (app != nullptr && app->m_pMainWnd == this) command = app->m_nCmdShow;
    ShowWindow(command);
  }
  // The title comes after activation, because the document's name is reached through the active
  // view.
  OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::PostNcDestroy() {
  // The application's main window gone, its loop has nothing left to serve.
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
    // OnClose reads this null as the sign that the main frame has gone.
    app->m_pMainWnd = nullptr;
    PostQuitMessage(0);
  }
  if (m_bAutoDelete) delete this;
}
