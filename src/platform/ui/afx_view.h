#pragma once
// The least of MFC's document/view part that the programs need: CView, a child window
// that draws through OnDraw and is told when it becomes or stops being its frame's active
// view, and CFrameWnd, a top-level frame that hosts views, keeps the active one, sizes it
// to its client area and keeps its title. A view may belong to a document (afx_appex.h),
// which then hears the commands the view leaves; a frame loaded by a document template
// makes its first view from the template's creation context.
//
// Ownership: a view made by CFrameWnd::CreateView (or with m_bAutoDelete set) is deleted
// when its window is destroyed, as MFC views are; a view the caller constructed itself
// (m_bAutoDelete clear) is left to the caller. The same flag on a frame deletes it with its
// window.

#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/ui_types.h"

class CFrameWnd;
class CDocument;
struct CCreateContext;

// Frame styles (low window-style bits of a top-level frame): the title shows the active
// document's name, after the application's or (with FWS_PREFIXTITLE) before it.
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
inline constexpr DWORD FWS_PREFIXTITLE = 0x00004000;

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
  // The document the view shows, or null.
  CDocument* GetDocument() const { return m_pDocument; }

  // The view's own map first, then its document's route.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra = nullptr,
                AFX_CMDHANDLERINFO* handlerInfo = nullptr) override;

  BOOL m_bAutoDelete = FALSE;
  // Set and cleared by CDocument::AddView and RemoveView.
  CDocument* m_pDocument = nullptr;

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
  // A view of the context's view class, added to the context's document.
  CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);

  // The frame from its resources: the title is the first "\n" field of string `resourceId`;
  // the window is made with the style (0: WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE; hidden
  // unless it holds WS_VISIBLE) at the system's default place, and its first view comes
  // from the context (no context: no view). FALSE when the window cannot be made.
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = 0, CWnd* parent = nullptr,
                         CCreateContext* context = nullptr);
  // The document of the active view, or null.
  CDocument* GetActiveDocument() const;

  // ---- title ----
  const CString& GetTitle() const { return m_strTitle; }
  void SetTitle(const WCHAR* title) { m_strTitle = title; }
  // With FWS_ADDTOTITLE: the title with the active document's name (addToTitle) or alone
  // becomes the window text; without it nothing changes.
  virtual void OnUpdateFrameTitle(BOOL addToTitle);
  // The window text for that name (null: the title alone), set only when it differs.
  void UpdateFrameTitleForDocument(const WCHAR* documentName);
  // The title, and the layout, are brought up to date at the next idle update.
  void DelayUpdateFrameTitle() { m_nIdleFlags |= kIdleTitle; }
  void DelayRecalcLayout(BOOL notify = TRUE);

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
  // The same for a frame of a document; the title then follows the document.
  virtual void InitialUpdateFrame(CDocument* document, BOOL makeVisible);

  BOOL m_bAutoDelete = FALSE;

 protected:
  // Makes the context's view (OnCreateClient) once the window exists; -1 fails it.
  int OnCreate(LPCREATESTRUCT create);
  virtual BOOL OnCreateClient(LPCREATESTRUCT create, CCreateContext* context);
  void OnSize(UINT type, int cx, int cy);
  void OnSetFocus(CWnd* oldWnd);
  // The main window asks its documents before it goes; a frame of a document closes the
  // document (which ends its frames); any other frame is destroyed.
  void OnClose();
  // The delayed title and layout.
  LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);
  // The end of the application's main window ends the application's loop.
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()

  CString m_strTitle;
  static constexpr UINT kIdleTitle = 1;
  static constexpr UINT kIdleLayout = 2;
  static constexpr UINT kIdleNotify = 4;
  UINT m_nIdleFlags = 0;

 private:
  friend class CView;
  CView* m_pViewActive = nullptr;
};
