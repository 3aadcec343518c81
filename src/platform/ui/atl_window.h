#pragma once
// ATL-shaped windows over the window layer: message maps whose handlers may clear a
// handled flag to let the message fall through (to the next entry, a chained map, and
// last the default handling), notifications reflected back to the control that sent
// them, dialog objects run modal (DoModal: the EndDialog result, -1 when the dialog
// cannot be made) or modeless (Create), and controls subclassed by an object.
//
// The object is tied to its window before the window exists: the creating call reserves
// the object's entry, and the window's first message takes it, so that messages sent while
// the template is built (WM_SETFONT, WM_INITDIALOG) already reach the map. When the window
// is finally gone (WM_NCDESTROY, after the outermost message of that window has returned)
// the tie is cut and OnFinalMessage is called, where a heap object may delete itself.
//
// GUI thread only.

#include "platform/gdi/gdi_types.h"
#include "platform/ui/ui_types.h"

namespace pgr::atl {

// Reflected messages: what a parent that reflects sends to the sending control.
inline constexpr UINT OCM__BASE = WM_USER + 0x1C00;
inline constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
inline constexpr UINT OCM_NOTIFY = OCM__BASE + WM_NOTIFY;
inline constexpr UINT OCM_DRAWITEM = OCM__BASE + WM_DRAWITEM;
inline constexpr UINT OCM_HSCROLL = OCM__BASE + WM_HSCROLL;
inline constexpr UINT OCM_VSCROLL = OCM__BASE + WM_VSCROLL;
inline constexpr UINT OCM_CTLCOLORMSGBOX = OCM__BASE + WM_CTLCOLORMSGBOX;
inline constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + WM_CTLCOLORSTATIC;
inline constexpr UINT OCM__LAST = OCM__BASE + 0x3FF;

// A class with a message map (BEGIN_MSG_MAP ... END_MSG_MAP). TRUE when the map handled
// the message, with its answer in `result`.
class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result, DWORD mapId) = 0;
};

// Sends WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, scroll and colour messages of a control back to
// that control as OCM__BASE + message and gives its answer. `handled` is cleared (and 1
// returned) for other messages and for messages that name no control (menus,
// accelerators).
PGR_UI_API LRESULT ReflectNotifications(HWND parent, UINT message, WPARAM wParam, LPARAM lParam,
                                        BOOL& handled);
// A reflected message no entry took: the control's default handling of the original
// message. FALSE for messages outside the reflected range.
PGR_UI_API BOOL DefaultReflectionHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         LRESULT& result);

// What the dialog and the subclassing object share: the window, the message being
// handled, and the end of the tie.
class PGR_UI_API CWindowObject : public CMessageMap {
 public:
  CWindowObject() = default;
  ~CWindowObject() override;
  CWindowObject(const CWindowObject&) = delete;
  CWindowObject& operator=(const CWindowObject&) = delete;

  HWND m_hWnd = nullptr;

  // The message being handled (its window, number and parameters); null outside one.
  const MSG* GetCurrentMessage() const { return current_; }
  HWND GetDlgItem(int id) const;
  BOOL IsWindow() const;

  // After the window's last message, with its former handle; m_hWnd is null by then.
  virtual void OnFinalMessage(HWND) {}

 protected:
  struct Tie;
  // Reserves the tie the next window made on this thread takes; false (with the last error
  // ERROR_NOT_ENOUGH_MEMORY) when the memory cannot be had.
  bool PrepareTie();
  void DropPreparedTie();
  // Binds an existing window at once (subclassing).
  bool TieNow(HWND window);
  // Cuts the tie without touching the window.
  void Untie();
  // Runs the map for one message with the bookkeeping of nested and final messages;
  // `finished` tells whether the window has just gone (OnFinalMessage was called: the
  // object must not be touched after).
  BOOL Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                bool* finished);
  static CWindowObject* Find(HWND window);
  // The object waiting for its window on this thread, taken by the window's first message.
  static CWindowObject* TakePending(HWND window);

 private:
  friend class CDialogImplBase;
  friend class CSubclassWindow;
  Tie* tie_ = nullptr;
  const MSG* current_ = nullptr;
  int depth_ = 0;
  bool destroyed_ = false;
};

// A dialog object over a template of `instance`.
class PGR_UI_API CDialogImplBase : public CWindowObject {
 public:
  CDialogImplBase(HINSTANCE instance, UINT templateId) : instance_(instance), templateId_(templateId) {}
  // Cuts the tie and destroys a window still up.
  ~CDialogImplBase() override;

  // Runs the dialog modal over `parent` and returns EndDialog's result; -1 (the last error
  // says why) when the dialog cannot be made.
  INT_PTR DoModal(HWND parent = nullptr, LPARAM initParam = 0);
  // Makes the dialog modeless over `parent`; null when it cannot be made.
  HWND Create(HWND parent, LPARAM initParam = 0);
  // Ends the modal loop with `result`.
  BOOL EndDialog(INT_PTR result);
  BOOL DestroyWindow();
  // Whether DoModal runs this dialog.
  bool IsModalRun() const { return modalRun_; }

  UINT TemplateId() const { return templateId_; }
  HINSTANCE ResourceInstance() const { return instance_; }

  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  HINSTANCE instance_;
  UINT templateId_;
  bool modalRun_ = false;
};

// An object that takes over an existing window's messages (a control of a dialog); the
// messages its map leaves go to the window's former procedure.
class PGR_UI_API CSubclassWindow : public CWindowObject {
 public:
  ~CSubclassWindow() override;
  // False when the window is gone, already taken by an object, or memory is short.
  bool SubclassWindow(HWND window);
  // Gives the window its former procedure back; null when none was taken.
  HWND UnsubclassWindow();
  // The former procedure's handling of the current message.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  WNDPROC previous_ = nullptr;
};

// A copy of `font` in bold weight, which the caller deletes; null when `font` is not a
// font (or cannot be copied).
PGR_UI_API HFONT CreateBoldFont(HFONT font);

}  // namespace pgr::atl

// ---- the message-map macros --------------------------------------------------------------
// In a class body (a CMessageMap): BEGIN_MSG_MAP(Class) entries END_MSG_MAP(). Each handler
// starts with the handled flag set; clearing it lets the message go on down the map.
//   MESSAGE_HANDLER(msg, f)            LRESULT f(UINT, WPARAM, LPARAM, BOOL& handled)
//   MESSAGE_RANGE_HANDLER(lo, hi, f)
//   COMMAND_HANDLER(id, code, f)       LRESULT f(WORD code, WORD id, HWND control, BOOL&)
//   COMMAND_ID_HANDLER(id, f), COMMAND_CODE_HANDLER(code, f), COMMAND_RANGE_HANDLER(lo, hi, f)
//   NOTIFY_HANDLER(id, code, f)        LRESULT f(int id, NMHDR*, BOOL&)
//   NOTIFY_ID_HANDLER(id, f), NOTIFY_CODE_HANDLER(code, f)
//   REFLECTED_COMMAND_CODE_HANDLER(code, f), REFLECTED_NOTIFY_CODE_HANDLER(code, f)
//   CHAIN_MSG_MAP(Base), CHAIN_MSG_MAP_MEMBER(member), CHAIN_MSG_MAP_ALT(Base, id)
//   REFLECT_NOTIFICATIONS(), DEFAULT_REFLECTION_HANDLER(), ALT_MSG_MAP(id)
#define BEGIN_MSG_MAP(theClass)                                                           \
 public:                                                                                  \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,           \
                            LRESULT& lResult, DWORD dwMsgMapID = 0) override {            \
    BOOL bHandled = TRUE;                                                                 \
    static_cast<void>(hWnd);                                                              \
    static_cast<void>(uMsg);                                                              \
    static_cast<void>(wParam);                                                            \
    static_cast<void>(lParam);                                                            \
    static_cast<void>(lResult);                                                           \
    static_cast<void>(bHandled);                                                          \
    switch (dwMsgMapID) {                                                                 \
      case 0:

#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

#define PGR_ATL_CALL_(call) \
  {                         \
    bHandled = TRUE;        \
    lResult = call;         \
    if (bHandled) return TRUE; \
  }

#define MESSAGE_HANDLER(msg, func) \
  if (uMsg == (msg)) PGR_ATL_CALL_(func(uMsg, wParam, lParam, bHandled))

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func) \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) PGR_ATL_CALL_(func(uMsg, wParam, lParam, bHandled))

#define PGR_ATL_COMMAND_CALL_(func)                                                     \
  PGR_ATL_CALL_(func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled))

#define COMMAND_HANDLER(id, code, func)                                           \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) \
  PGR_ATL_COMMAND_CALL_(func)

#define COMMAND_ID_HANDLER(id, func) \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) PGR_ATL_COMMAND_CALL_(func)

#define COMMAND_CODE_HANDLER(code, func) \
  if (uMsg == WM_COMMAND && HIWORD(wParam) == (code)) PGR_ATL_COMMAND_CALL_(func)

#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                               \
  if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) \
  PGR_ATL_COMMAND_CALL_(func)

#define PGR_ATL_NMHDR_ reinterpret_cast<NMHDR*>(lParam)

#define NOTIFY_HANDLER(id, cd, func)                                                         \
  if (uMsg == WM_NOTIFY && PGR_ATL_NMHDR_->idFrom == static_cast<UINT_PTR>(id) &&             \
      PGR_ATL_NMHDR_->code == static_cast<UINT>(cd))                                         \
  PGR_ATL_CALL_(func(static_cast<int>(wParam), PGR_ATL_NMHDR_, bHandled))

#define NOTIFY_ID_HANDLER(id, func)                                               \
  if (uMsg == WM_NOTIFY && PGR_ATL_NMHDR_->idFrom == static_cast<UINT_PTR>(id)) \
  PGR_ATL_CALL_(func(static_cast<int>(wParam), PGR_ATL_NMHDR_, bHandled))

#define NOTIFY_CODE_HANDLER(cd, func)                                       \
  if (uMsg == WM_NOTIFY && PGR_ATL_NMHDR_->code == static_cast<UINT>(cd)) \
  PGR_ATL_CALL_(func(static_cast<int>(wParam), PGR_ATL_NMHDR_, bHandled))

#define REFLECTED_COMMAND_CODE_HANDLER(code, func) \
  if (uMsg == ::pgr::atl::OCM_COMMAND && HIWORD(wParam) == (code)) PGR_ATL_COMMAND_CALL_(func)

#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                          \
  if (uMsg == ::pgr::atl::OCM_NOTIFY && PGR_ATL_NMHDR_->code == static_cast<UINT>(cd)) \
  PGR_ATL_CALL_(func(static_cast<int>(wParam), PGR_ATL_NMHDR_, bHandled))

#define CHAIN_MSG_MAP(theChainClass) \
  if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;

#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID) \
  if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE;

#define CHAIN_MSG_MAP_MEMBER(theChainMember) \
  if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;

#define REFLECT_NOTIFICATIONS() \
  PGR_ATL_CALL_(::pgr::atl::ReflectNotifications(hWnd, uMsg, wParam, lParam, bHandled))

#define DEFAULT_REFLECTION_HANDLER() \
  if (::pgr::atl::DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }
