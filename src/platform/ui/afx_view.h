#pragma once
// The least of MFC's document/view part that the program's options views need: CView, a
// child window that draws through OnDraw and is told when it becomes or stops being its
// frame's active view, and CFrameWnd, a top-level frame that hosts views, keeps the
// active one and sizes it to its client area. There are no documents.
//
// Ownership: a view made by CFrameWnd::CreateView (or with m_bAutoDelete set) is deleted
// when its window is destroyed, as MFC views are; a view the caller constructed itself
// (m_bAutoDelete clear) is left to the caller. The same flag on a frame deletes it with its
// window.

#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/ui_types.h"

class CFrameWnd;

// The id of the frame's first pane, which RecalcLayout sizes.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;

class PGR_UI_API CView : public CWnd {
  DECLARE_DYNCREATE(CView)

 public:
  CView() = default;
  ~CView() override;

  // A child of `parent` (WS_CHILD is added) of the layer's own CWnd class.
  BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
              CWnd* parent, UINT id) override;

  // Paints the view (WM_PAINT runs it with the paint DC); base: nothing.
  virtual void OnDraw(CDC* dc);
  // Told by the frame's SetActiveView: first the old view with FALSE, then the new one with
  // TRUE; both get the new (activated) and the old (deactivated) view. Base: an activated
  // view takes the focus when its frame is the active window.
  virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);
  // Once after creation by the frame (CFrameWnd::InitialUpdateFrame); base: OnUpdate.
  virtual void OnInitialUpdate();
  // Base: invalidates the view.
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);

  // The frame the view lives in (its nearest CFrameWnd ancestor), or null.
  CFrameWnd* GetParentFrame() const;

  BOOL m_bAutoDelete = FALSE;

 protected:
  void OnPaint();
  void OnDestroy();
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()
};

class PGR_UI_API CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)

 public:
  CFrameWnd() = default;
  ~CFrameWnd() override;

  // A top-level window (`parent`, if any, is its owner) of the layer's own CWnd class;
  // style 0 means WS_OVERLAPPEDWINDOW.
  BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
              CWnd* parent, UINT id) override;

  // Makes a view of the class (dynamically creatable, derived from CView) as a child
  // with `id`; it is deleted with its window. Null when the class is no creatable view or
  // the window cannot be made.
  CView* CreateView(const CRuntimeClass* viewClass, UINT id = AFX_IDW_PANE_FIRST);
  // By class name (registered through IMPLEMENT_DYNCREATE).
  CView* CreateView(const char* className, UINT id = AFX_IDW_PANE_FIRST);

  CView* GetActiveView() const { return m_pViewActive; }
  // Nothing happens when `view` is active already; otherwise the old view's
  // OnActivateView(FALSE, view, old) runs, then the new one's OnActivateView(TRUE, view,
  // old) (both only with `notify`). Null leaves no view active.
  virtual void SetActiveView(CView* view, BOOL notify = TRUE);
  // Sizes the active view (else the child with AFX_IDW_PANE_FIRST) to the client area.
  virtual void RecalcLayout(BOOL notify = TRUE);
  // Commands and their states go to the active view (and on from there), then to the
  // frame's own map, then to the application.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra = nullptr,
                AFX_CMDHANDLERINFO* handlerInfo = nullptr) override;
  // Runs OnInitialUpdate of every view child, makes the first one active when none is,
  // lays out and shows the frame when `makeVisible`.
  void InitialUpdateFrame(BOOL makeVisible = TRUE);

  BOOL m_bAutoDelete = FALSE;

 protected:
  void OnSize(UINT type, int cx, int cy);
  void OnSetFocus(CWnd* oldWnd);
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()

 private:
  friend class CView;
  CView* m_pViewActive = nullptr;
};
