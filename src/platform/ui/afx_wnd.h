#pragma once
// The MFC-like object, command-target and window classes: run-time class information with
// creation by class name, message maps, and CWnd, the C++ object tied to a window handle.
//
// Message maps work as MFC's do: a message goes to the first matching entry of the most
// derived class's table, which handles it and stops the search; otherwise the base class's
// table is searched, and so on; when no table has it, the window's default procedure
// (DefWindowProc: the procedure that was there before the CWnd took the window over, or
// DefWindowProcW) runs. A handler reaches that default itself through Default().
//
// Windows and objects: the permanent map ties each handle to the CWnd that owns it (made
// by CreateEx, Attach, SubclassWindow, or by the dialog classes). FromHandle gives a
// temporary wrapper for a window without one; wrappers go when their window is destroyed
// or AfxDeleteTempMap() runs (the application loop calls it when idle), so callers must
// not keep them. All of this lives on the GUI thread.

#include <cstddef>

#include "platform/ui/afx_rect.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

class CObject;
class CCmdTarget;
class CCmdUI;
class CWnd;
class CDC;
class CFont;
class CDataExchange;

using LPCREATESTRUCT = CREATESTRUCTW*;

// ---- run-time class information ---------------------------------------------------------

struct PGR_UI_API CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  CObject* (*m_pfnCreateObject)();  // null for classes that are not dynamically creatable
  const CRuntimeClass* m_pBaseClass;

  // A new object of the class (delete it as a CObject), or null when the class cannot be
  // created by name.
  CObject* CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass* base) const;

  // The registry of classes declared with IMPLEMENT_DYNAMIC/DYNCREATE, by class name.
  static const CRuntimeClass* FromName(const char* className);
  static CObject* CreateObject(const char* className);
  static void Register(const CRuntimeClass* runtimeClass);
};

// Registers a class at start (static object made by the IMPLEMENT_ macros).
struct PGR_UI_API AFX_CLASSINIT {
  explicit AFX_CLASSINIT(const CRuntimeClass* runtimeClass) { CRuntimeClass::Register(runtimeClass); }
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)              \
 public:                                         \
  static const CRuntimeClass class##class_name;  \
  const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                         \
  const CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class_name), pfnNew, \
                                                       RUNTIME_CLASS(base_class_name)};         \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); } \
  static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                 \
  CObject* class_name::CreateObject() { return new class_name; }         \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

class PGR_UI_API CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* runtimeClass) const;

 protected:
  CObject() = default;
};

// ---- message maps ---------------------------------------------------------------------

// Handler signatures: how the dispatcher unpacks WPARAM/LPARAM for a map entry.
enum AfxSig : UINT {
  AfxSig_end = 0,
  AfxSig_vv,      // void ()
  AfxSig_is,      // int (LPCREATESTRUCT)
  AfxSig_vwii,    // void (UINT, int, int)
  AfxSig_bD,      // BOOL (CDC*)
  AfxSig_hDWw,    // HBRUSH (CDC*, CWnd*, UINT)
  AfxSig_vt,      // void (UINT_PTR)
  AfxSig_bWww,    // BOOL (CWnd*, UINT, UINT)
  AfxSig_vwp,     // void (UINT, CPoint)
  AfxSig_vwww,    // void (UINT, UINT, UINT)
  AfxSig_wv,      // UINT ()
  AfxSig_vW,      // void (CWnd*)
  AfxSig_lwl,     // LRESULT (WPARAM, LPARAM)
  AfxSig_cmd,     // void () on CCmdTarget: commands and control notifications
  AfxSig_cmdw,    // void (UINT id) on CCmdTarget: command ranges
  AfxSig_notify,  // void (NMHDR*, LRESULT*) on CCmdTarget
  AfxSig_cmdui,   // void (CCmdUI*) on CCmdTarget: command states, single ids and ranges
};

using AFX_PMSG = void (CCmdTarget::*)();

// The handler, as the member its signature names: entries are built and read through the
// member of their AfxSig, so no member pointer is ever cast to another signature.
union AfxMsgFn {
  AFX_PMSG pfn;
  void (CWnd::*pfn_vv)();
  int (CWnd::*pfn_is)(LPCREATESTRUCT);
  void (CWnd::*pfn_vwii)(UINT, int, int);
  BOOL (CWnd::*pfn_bD)(CDC*);
  HBRUSH (CWnd::*pfn_hDWw)(CDC*, CWnd*, UINT);
  void (CWnd::*pfn_vt)(UINT_PTR);
  BOOL (CWnd::*pfn_bWww)(CWnd*, UINT, UINT);
  void (CWnd::*pfn_vwp)(UINT, CPoint);
  void (CWnd::*pfn_vwww)(UINT, UINT, UINT);
  UINT (CWnd::*pfn_wv)();
  void (CWnd::*pfn_vW)(CWnd*);
  LRESULT (CWnd::*pfn_lwl)(WPARAM, LPARAM);
  void (CCmdTarget::*pfn_cmd)();
  void (CCmdTarget::*pfn_cmdw)(UINT);
  void (CCmdTarget::*pfn_notify)(NMHDR*, LRESULT*);
  void (CCmdTarget::*pfn_cmdui)(CCmdUI*);
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND, WM_NOTIFY or any other message
  UINT nCode;     // control notification code (commands: 0)
  UINT nID;       // control or command id (first of a range)
  UINT nLastID;   // last id of a range (== nID otherwise)
  UINT nSig;      // AfxSig
  AfxMsgFn fn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The message number under which ON_WM_CTLCOLOR entries are kept: every WM_CTLCOLOR*
// message reaches them, the kind (CTLCOLOR_*) passed to the handler.
inline constexpr UINT WM_CTLCOLOR = 0x0019;
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// Notification codes of the controls that the map macros name (the controls' own headers
// give the same values).
inline constexpr UINT AFX_BN_CLICKED = 0;
inline constexpr UINT AFX_EN_CHANGE = 0x0300;
inline constexpr UINT AFX_CBN_SELCHANGE = 1;
inline constexpr UINT AFX_LBN_SELCHANGE = 1;
inline constexpr UINT CN_COMMAND = 0;
// The code under which OnCmdMsg asks for a command's state; pExtra is then the CCmdUI.
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

// Filled by OnCmdMsg when it is only asked whether a handler exists (nothing runs).
struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget;
  AFX_PMSG pmf;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass = theClass;                                                     \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                           \
  { 0, 0, 0, 0, AfxSig_end, {nullptr} }                                               \
  }                                                                                 \
  ;                                                                                 \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                               \
  }

// A handler of ThisClass, converted to the union member of its signature (a handler with
// another signature does not compile).
#define AFX_FN(member, type, fn) {.member = static_cast<type>(fn)}

#define ON_WM_CREATE() \
  {WM_CREATE, 0, 0, 0, AfxSig_is, AFX_FN(pfn_is, int (CWnd::*)(LPCREATESTRUCT), &ThisClass::OnCreate)},
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, 0, 0, AfxSig_vv, AFX_FN(pfn_vv, void (CWnd::*)(), &ThisClass::OnDestroy)},
#define ON_WM_SIZE() \
  {WM_SIZE, 0, 0, 0, AfxSig_vwii, AFX_FN(pfn_vwii, void (CWnd::*)(UINT, int, int), &ThisClass::OnSize)},
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, 0, AfxSig_vv, AFX_FN(pfn_vv, void (CWnd::*)(), &ThisClass::OnPaint)},
#define ON_WM_ERASEBKGND()                 \
  {WM_ERASEBKGND, 0, 0, 0, AfxSig_bD,       \
   AFX_FN(pfn_bD, BOOL (CWnd::*)(CDC*), &ThisClass::OnEraseBkgnd)},
#define ON_WM_CTLCOLOR()                   \
  {WM_CTLCOLOR, 0, 0, 0, AfxSig_hDWw,       \
   AFX_FN(pfn_hDWw, HBRUSH (CWnd::*)(CDC*, CWnd*, UINT), &ThisClass::OnCtlColor)},
#define ON_WM_TIMER() \
  {WM_TIMER, 0, 0, 0, AfxSig_vt, AFX_FN(pfn_vt, void (CWnd::*)(UINT_PTR), &ThisClass::OnTimer)},
#define ON_WM_CLOSE() \
  {WM_CLOSE, 0, 0, 0, AfxSig_vv, AFX_FN(pfn_vv, void (CWnd::*)(), &ThisClass::OnClose)},
#define ON_WM_SETCURSOR()                  \
  {WM_SETCURSOR, 0, 0, 0, AfxSig_bWww,      \
   AFX_FN(pfn_bWww, BOOL (CWnd::*)(CWnd*, UINT, UINT), &ThisClass::OnSetCursor)},
#define ON_WM_MOUSEMOVE()                  \
  {WM_MOUSEMOVE, 0, 0, 0, AfxSig_vwp,       \
   AFX_FN(pfn_vwp, void (CWnd::*)(UINT, CPoint), &ThisClass::OnMouseMove)},
#define ON_WM_LBUTTONDOWN()                \
  {WM_LBUTTONDOWN, 0, 0, 0, AfxSig_vwp,     \
   AFX_FN(pfn_vwp, void (CWnd::*)(UINT, CPoint), &ThisClass::OnLButtonDown)},
#define ON_WM_LBUTTONUP()                  \
  {WM_LBUTTONUP, 0, 0, 0, AfxSig_vwp,       \
   AFX_FN(pfn_vwp, void (CWnd::*)(UINT, CPoint), &ThisClass::OnLButtonUp)},
#define ON_WM_KEYDOWN()                    \
  {WM_KEYDOWN, 0, 0, 0, AfxSig_vwww,        \
   AFX_FN(pfn_vwww, void (CWnd::*)(UINT, UINT, UINT), &ThisClass::OnKeyDown)},
#define ON_WM_GETDLGCODE() \
  {WM_GETDLGCODE, 0, 0, 0, AfxSig_wv, AFX_FN(pfn_wv, UINT (CWnd::*)(), &ThisClass::OnGetDlgCode)},
#define ON_WM_SETFOCUS() \
  {WM_SETFOCUS, 0, 0, 0, AfxSig_vW, AFX_FN(pfn_vW, void (CWnd::*)(CWnd*), &ThisClass::OnSetFocus)},
#define ON_WM_KILLFOCUS() \
  {WM_KILLFOCUS, 0, 0, 0, AfxSig_vW, AFX_FN(pfn_vW, void (CWnd::*)(CWnd*), &ThisClass::OnKillFocus)},
#define ON_MESSAGE(message, memberFxn) \
  {message, 0, 0, 0, AfxSig_lwl, AFX_FN(pfn_lwl, LRESULT (CWnd::*)(WPARAM, LPARAM), &ThisClass::memberFxn)},
#define ON_COMMAND(id, memberFxn) \
  {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_cmd, \
   AFX_FN(pfn_cmd, void (CCmdTarget::*)(), &ThisClass::memberFxn)},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast), AfxSig_cmdw, \
   AFX_FN(pfn_cmdw, void (CCmdTarget::*)(UINT), &ThisClass::memberFxn)},
// The handler sets the state through the CCmdUI (its m_nID is the command, also in a range).
#define ON_UPDATE_COMMAND_UI(id, memberFxn) ON_UPDATE_COMMAND_UI_RANGE(id, id, memberFxn)
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), static_cast<UINT>(id), static_cast<UINT>(idLast), \
   AfxSig_cmdui, AFX_FN(pfn_cmdui, void (CCmdTarget::*)(CCmdUI*), &ThisClass::memberFxn)},
#define ON_CONTROL(code, id, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_cmd, \
   AFX_FN(pfn_cmd, void (CCmdTarget::*)(), &ThisClass::memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(AFX_BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(AFX_EN_CHANGE, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(AFX_CBN_SELCHANGE, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(AFX_LBN_SELCHANGE, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn) \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_notify, \
   AFX_FN(pfn_notify, void (CCmdTarget::*)(NMHDR*, LRESULT*), &ThisClass::memberFxn)},

class PGR_UI_API CCmdTarget : public CObject {
 public:
  static const CRuntimeClass classCCmdTarget;
  const CRuntimeClass* GetRuntimeClass() const override;

  // Runs the first command (nCode CN_COMMAND or a control notification code) entry for
  // nID in the map chain; TRUE when one ran. With CN_UPDATE_COMMAND_UI, pExtra is the
  // CCmdUI the state entry fills; TRUE unless that handler asked to continue routing.
  // With handlerInfo, nothing runs: the entry's target and handler are written there and
  // TRUE says that one exists. Targets that pass commands on (frames, views, documents)
  // override this and hand all four arguments along the route.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra = nullptr,
                        AFX_CMDHANDLERINFO* handlerInfo = nullptr);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry matching (message, code, id) in the chain from the most derived map.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
};

// ---- windows ---------------------------------------------------------------------------

class PGR_UI_API CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)

 public:
  CWnd() = default;
  explicit CWnd(HWND hwnd) { Attach(hwnd); }
  // Destroys the window when the object still owns one (MFC warns about this; here it is
  // the safe thing for objects that go out of scope first).
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  operator HWND() const { return m_hWnd; }  // NOLINT(google-explicit-constructor)
  HWND GetSafeHwnd() const { return m_hWnd; }

  // ---- handle map ----
  // The window's permanent object, else a temporary wrapper (null for a null or stale
  // handle).
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);
  // Ties the object to the window without taking its messages; FALSE when the object has a
  // window already or the window has a permanent object.
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Ties the object to the window and makes the object's WindowProc its procedure, the old
  // one called for defaults.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // ---- creation ----
  // A null class name uses the layer's own class for CWnd windows. The object receives
  // every message from WM_NCCREATE when the class is one whose procedure is AfxWndProc,
  // and from after creation otherwise.
  virtual BOOL CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName,
                        DWORD style, int x, int y, int width, int height, HWND parent,
                        HMENU idOrMenu, void* param = nullptr);
  BOOL CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style,
                const RECT& rect, CWnd* parent, UINT id, void* param = nullptr);
  virtual BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style,
                      const RECT& rect, CWnd* parent, UINT id);
  virtual BOOL DestroyWindow();
  // Called by CreateEx before the window is made: may change the class, styles, position
  // and parent; FALSE fails the creation. Base: TRUE, nothing changed.
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);

  // ---- messages ----
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // Sends the message to every child (with `deep`, to their children too, depth first,
  // each parent before its children). With `onlyPermanent`, only windows that have a
  // permanent CWnd get it, but the walk still goes through the others.
  void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                                BOOL deep = TRUE, BOOL onlyPermanent = FALSE) const;
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // FALSE: not consumed. Called by the application loop for the message's window and its
  // ancestors, innermost first.
  virtual BOOL PreTranslateMessage(MSG* msg);

  // ---- text, state, tree ----
  void SetWindowText(const WCHAR* text);
  int GetWindowText(WCHAR* buffer, int maxCount) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  CString GetWindowTextString() const;
  BOOL ShowWindow(int command);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowVisible() const;
  BOOL IsWindowEnabled() const;
  CWnd* GetDlgItem(int id) const;
  void GetDlgItem(int id, HWND* out) const;
  int GetDlgCtrlID() const;
  // The previous id.
  int SetDlgCtrlID(int id);
  void SetDlgItemText(int id, const WCHAR* text);
  int GetDlgItemText(int id, CString& text) const;
  CWnd* GetParent() const;
  CWnd* GetTopLevelParent() const;
  CWnd* GetOwner() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL IsChild(const CWnd* wnd) const;

  // ---- geometry ----
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const RECT* rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetWindowRect(RECT* rect) const;
  void GetClientRect(RECT* rect) const;
  void ScreenToClient(POINT* point) const;
  void ScreenToClient(RECT* rect) const;
  void ClientToScreen(POINT* point) const;
  void ClientToScreen(RECT* rect) const;
  // Centres on the alternate owner, else the owner or parent, else the work area; the
  // result is kept inside the work area.
  void CenterWindow(CWnd* alternateOwner = nullptr);
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  void UpdateWindow();

  // ---- fonts and timers ----
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);

  // ---- data exchange ----
  // Saving: controls to members (FALSE when an exchange failed; the focus is then on the
  // failing control). Loading: members to controls.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* dx);

  // ---- the procedure ----
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default procedure for the message being handled now.
  LRESULT Default();
  // TRUE (result in *result) when the message map or a built-in route handled it.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Routes through OnCmdMsg. A menu or accelerator command (lParam 0) is first asked for
  // its state and is dropped, as handled, when that leaves it disabled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // After the window's last message: the object no longer has a window. Objects that live
  // as long as their window (modeless dialogs, frames) delete themselves here.
  virtual void PostNcDestroy();

  // ---- handlers of the typed map entries (defaults call Default()) ----
  int OnCreate(LPCREATESTRUCT create);
  void OnDestroy();
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  void OnTimer(UINT_PTR id);
  void OnClose();
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  void OnMouseMove(UINT flags, CPoint point);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  UINT OnGetDlgCode();
  void OnSetFocus(CWnd* oldWnd);
  void OnKillFocus(CWnd* newWnd);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  // The procedure the window had before the object took it over.
  WNDPROC m_pfnSuper = nullptr;

  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend struct AfxWndAccess;

  // ---- ctl_button.cpp (additions) ----
 public:
  // A notification a control sent its parent, offered to the control's own object first:
  // TRUE (result in *result) when the control dealt with it and the parent hears nothing.
  // While the parent's UpdateData runs, its controls' notifications are dropped instead.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// The procedure of windows owned by CWnd objects: routes to the object's WindowProc.
PGR_UI_API LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Registers (once per distinct set) a class whose procedure is AfxWndProc and returns its
// name, which stays valid for the process.
PGR_UI_API const WCHAR* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr,
                                            HBRUSH background = nullptr, HICON icon = nullptr);
// Deletes every temporary wrapper (windows, DCs, GDI objects) made by FromHandle.
PGR_UI_API void AfxDeleteTempMap();
// The message being handled now on this thread (zeroed outside any handler).
PGR_UI_API const MSG* AfxGetCurrentMessage();

// ---- ctl_combo.cpp (additions) ----
// A combo box's focus and edit notices (CBN_SETFOCUS 3, CBN_KILLFOCUS 4, CBN_EDITCHANGE 5).
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(3, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(4, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(5, id, memberFxn)
