/*
 * Ties window handles to CWnd objects and turns window messages into handler calls. A window
 * reaches its object through the handle maps: AfxWndProc looks the handle up, records the current
 * message and calls WindowProc, which tries OnWndMsg and the message maps before falling back to
 * the window's former procedure or DefWindowProcW. Creation parks the object in a per-thread
 * pointer so that the new window's first message can bind the two, and WM_NCDESTROY unbinds them.
 * The run-time class registry, command routing, data exchange and thin wrappers over window calls
 * build on this.
 */
#include "platform/ui/afx_wnd.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/afx_gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"

namespace pgr::ui::afx_detail {
void DeleteTempGdiMap();
}

// Reaches the protected parts of CWnd for the procedure and the handle maps.
struct AfxWndAccess {
  // Returns a reference, so the procedure and the destroy listener can clear the saved procedure
  // as well as read it.
  static WNDPROC& Super(CWnd* w) { return w->m_pfnSuper; }
};

namespace {

// Permanent entries point to objects owned elsewhere, while temporary entries own their wrappers.
// Erasing a temporary entry therefore deletes the wrapper, and erasing a permanent one deletes
// nothing.
struct HandleMaps {
  std::unordered_map<HWND, CWnd*> permanent;
  std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
};

// Never destroyed: objects that go at static destruction may still look windows up.
HandleMaps& Maps() {
  static HandleMaps* maps = new HandleMaps;
  return *maps;
}

// The object whose window is being created: AfxWndProc ties it to the first unknown
// window it sees, which is the new window (its WM_NCCREATE comes first).
thread_local CWnd* g_wndInit = nullptr;
thread_local MSG g_currentMsg{};

void OnWindowDestroyed(HWND hwnd) {
  HandleMaps& maps = Maps();
  auto t = maps.temporary.find(hwnd);
  if (t != maps.temporary.end()) {
    // The handle is cleared before the erase because ~CWnd destroys whatever window its object
    // still holds, and this one is already on its way out.
    t->second->m_hWnd = nullptr;
    maps.temporary.erase(t);
  }
  // An object attached without taking the window's messages learns of the end here.
  auto p = maps.permanent.find(hwnd);
  if (p != maps.permanent.end()) {
    p->second->m_hWnd = nullptr;
    AfxWndAccess::Super(p->second) = nullptr;
    maps.permanent.erase(p);
  }
}

void EnsureDestroyListener() {
  // The initialiser of a local static runs once, so repeated calls register one listener. It has
  // to be in place before a handle enters either map, or an entry could outlast its window and be
  // found again under a reused handle value.
  static const bool installed = [] {
    pgr::ui::detail::AddWindowDestroyListener(&OnWindowDestroyed);
    return true;
  }();
  (void)installed;
}

void AddPermanent(HWND hwnd, CWnd* wnd) {
  EnsureDestroyListener();
  // A temporary wrapper handed out earlier stays valid for its holder until the usual
  // clean-up; look-ups find the permanent object first from now on.
  Maps().permanent[hwnd] = wnd;
  wnd->m_hWnd = hwnd;
}

void RemovePermanent(HWND hwnd) { Maps().permanent.erase(hwnd); }

// Messages nest: a handler that sends another message re-enters AfxWndProc. Saving and restoring
// the outer message lets Default still forward the right one after the inner call returns.
struct CurrentMessageScope {
  CurrentMessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) : saved(g_currentMsg) {
    g_currentMsg = MSG{hwnd, message, wParam, lParam, 0, {0, 0}};
  }
  ~CurrentMessageScope() { g_currentMsg = saved; }
  MSG saved;
};

}  // namespace

// ---- run-time classes --------------------------------------------------------------------

namespace {
// A local static, so classes registered by static initialisers in other source files find the map
// ready whatever order those files are initialised in.
std::map<std::string, const CRuntimeClass*>& Registry() {
  static auto* registry = new std::map<std::string, const CRuntimeClass*>;
  return *registry;
}
}  // namespace

CObject* CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // The walk starts at the class itself, so a class counts as derived from itself. Classes are
  // compared by address, not by name, and a null base gives false.
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
    if (c == base) return true;
  }
  return false;
}

const CRuntimeClass* CRuntimeClass::FromName(const char* className) {
  if (!className) return nullptr;
  auto it = Registry().find(className);
  return it == Registry().end() ? nullptr : it->second;
}

CObject* CRuntimeClass::CreateObject(const char* className) {
  const CRuntimeClass* c = FromName(className);
  return c ? c->CreateObject() : nullptr;
}

void CRuntimeClass::Register(const CRuntimeClass* runtimeClass) {
  if (runtimeClass && runtimeClass->m_lpszClassName) {
    // Only the pointer is stored, so the class record must stay alive. Registering a name a second
    // time replaces the earlier entry.
    Registry()[runtimeClass->m_lpszClassName] = runtimeClass;
  }
}

// The null creator makes CreateObject return null for this class, and the null base ends the walk
// in IsDerivedFrom.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }
bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", sizeof(CCmdTarget), nullptr,
                                                   &CObject::classCObject};
const CRuntimeClass* CCmdTarget::GetRuntimeClass() const { return &classCCmdTarget; }
static const AFX_CLASSINIT _init_CObject(&CObject::classCObject);
static const AFX_CLASSINIT _init_CCmdTarget(&CCmdTarget::classCCmdTarget);

// ---- message maps -------------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // An empty table still needs its AfxSig_end entry, since FindMessageEntry stops at that mark and
  // knows no length. The null base getter ends the chain of maps.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {nullptr}}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first, then each base map, so a derived entry hides a base entry
// for the same message. Within one table the first match wins. The id range includes both ends: an
// entry for 100 to 110 matches 110 but not 111.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) {
        return e;
      }
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* handlerInfo) {
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (!e) return FALSE;
  // With handlerInfo the caller only asks who would handle the command, so the target and function
  // are reported and nothing runs.
  if (handlerInfo != nullptr) {
    handlerInfo->pTarget = this;
    handlerInfo->pmf = e->fn.pfn;
    return TRUE;
  }
  if (e->nSig == AfxSig_cmdui) {
    auto* state = static_cast<CCmdUI*>(pExtra);
    if (state == nullptr) return FALSE;
    // Cleared first so that a TRUE found afterwards can only come from this handler, which sets it
    // to decline. The command then counts as unanswered and the caller can try the next target.
    // The flag is cleared again so that the next target starts fresh.
    state->m_bContinueRouting = FALSE;
    (this->*(e->fn.pfn_cmdui))(state);
    const BOOL answered = !state->m_bContinueRouting;
    state->m_bContinueRouting = FALSE;
    return answered;
  }
  if (e->nSig == AfxSig_cmdw) {
    (this->*(e->fn.pfn_cmdw))(nID);
  } else {
    (this->*(e->fn.pfn_cmd))();
  }
  return TRUE;
}

// ---- CWnd: maps and the procedure ---------------------------------------------------------

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {nullptr}}};
  // Links to the base map by function, not by address, so the chain does not depend on the order
  // in which the static maps are built.
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::~CWnd() {
  const HWND hwnd = m_hWnd;
  if (!hwnd) return;
  // The derived parts are gone: give the window back its own procedure before ending it,
  // so its last messages never reach this half-destroyed object.
  if (m_pfnSuper &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &AfxWndProc) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  }
  // The entry is erased only if it belongs to this object. With the map entry and the members
  // cleared before the window is destroyed, the destroy listener finds nothing that leads back
  // here.
  auto& maps = Maps();
  auto p = maps.permanent.find(hwnd);
  if (p != maps.permanent.end() && p->second == this) maps.permanent.erase(p);
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  if (IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& maps = Maps();
  auto it = maps.permanent.find(hwnd);
  return it == maps.permanent.end() ? nullptr : it->second;
}

// Returns the permanent object if there is one, otherwise a wrapper made on demand and reused for
// the same handle. The wrapper lives only until its window is destroyed or AfxDeleteTempMap runs,
// so callers must not keep the pointer. Its class is plain CWnd, whatever the window is.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  if (!IsWindow(hwnd)) return nullptr;
  EnsureDestroyListener();
  auto& slot = Maps().temporary[hwnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

// Binds an existing window without touching its procedure, so its messages do not come to this
// object. It fails if the object already has a window or the window already has a permanent
// object, which keeps the pairing one to one.
BOOL CWnd::Attach(HWND hwnd) {
  if (m_hWnd || !hwnd || FromHandlePermanent(hwnd) || !IsWindow(hwnd)) return FALSE;
  AddPermanent(hwnd, this);
  return TRUE;
}

// Undoes Attach only: the window stays alive and its procedure is left as it is.
HWND CWnd::Detach() {
  const HWND hwnd = m_hWnd;
  if (hwnd) {
    auto& maps = Maps();
    auto p = maps.permanent.find(hwnd);
    if (p != maps.permanent.end() && p->second == this) maps.permanent.erase(p);
  }
  m_hWnd = nullptr;
  return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Attaching comes first, so that once the procedure is switched every message already finds its
  // object in the permanent map.
  if (!Attach(hwnd)) return FALSE;
  const auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // A window whose procedure was AfxWndProc already keeps DefWindowProcW as its default.
  m_pfnSuper = old == &AfxWndProc ? nullptr : old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  const HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // The old procedure goes back while the object is still attached; Detach clears the handle this
  // call needs.
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd) {
    // An unknown window is adopted only while an object is waiting for one. An object that already
    // has a handle is not bound a second time.
    if (!g_wndInit || g_wndInit->m_hWnd) return DefWindowProcW(hwnd, message, wParam, lParam);
    wnd = g_wndInit;
    // Clearing the pointer at once keeps the next unknown window, such as a child made during
    // WM_CREATE, from being bound to the same object. CreateEx also reads the change as the sign
    // that the window was adopted.
    g_wndInit = nullptr;
    AddPermanent(hwnd, wnd);
    AfxWndAccess::Super(wnd) = nullptr;
  }
  LRESULT result;
  {
    CurrentMessageScope scope(hwnd, message, wParam, lParam);
    result = wnd->WindowProc(message, wParam, lParam);
  }
  // WM_NCDESTROY is the last message a window gets. PostNcDestroy must be the last use of the
  // object because an override may delete it, which is why the result was stored beforehand.
  if (message == WM_NCDESTROY) {
    // The window is gone: the object lets go of it, then may delete itself.
    if (CWnd::FromHandlePermanent(hwnd) == wnd) {
      RemovePermanent(hwnd);
      wnd->m_hWnd = nullptr;
      AfxWndAccess::Super(wnd) = nullptr;
    }
    wnd->PostNcDestroy();
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Nothing may touch `this` once a handler ran: it may have destroyed the object.
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // For a subclassed window the default is the procedure it had before, so a control keeps its own
  // behaviour for messages the maps leave alone.
  if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  // Replays the message as it arrived. Arguments a handler has changed for itself do not reach the
  // default procedure.
  const MSG m = g_currentMsg;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

// The pointer leads to this thread's one record, whose contents change with each nested message;
// copy what must last. Its time and point are always zero.
const MSG* AfxGetCurrentMessage() { return &g_currentMsg; }

// Returning FALSE sends the message on to the default procedure. Commands and notifications take
// their own routes, and everything else is looked up with code 0 and id 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 1;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    LRESULT r = 0;
    if (!OnNotify(wParam, lParam, &r)) return FALSE;
    *result = r;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
  UINT ctlColor = 0;
  // The seven control colour messages share one WM_CTLCOLOR entry when they have none of their
  // own. The offset tells the handler the kind of control: WM_CTLCOLORSTATIC (0x0138) minus
  // WM_CTLCOLORMSGBOX (0x0132) gives 6, which is CTLCOLOR_STATIC.
  if (!e && message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    e = FindMessageEntry(WM_CTLCOLOR, 0, 0);
    ctlColor = message - WM_CTLCOLORMSGBOX;
  }
  if (!e) return FALSE;
  LRESULT r = 0;
  // The signature decides which union member is called and how wParam and lParam are unpacked, so
  // it must agree with the handler's real type. The void handlers leave the result at 0.
  switch (e->nSig) {
    case AfxSig_vv:
      (this->*e->fn.pfn_vv)();
      break;
    case AfxSig_is:
      r = (this->*e->fn.pfn_is)(reinterpret_cast<LPCREATESTRUCT>(lParam));
      break;
    // The casts to SHORT keep the sign: a high word of 0xFFF6 becomes -10, not 65526.
    case AfxSig_vwii:
      (this->*e->fn.pfn_vwii)(static_cast<UINT>(wParam),
                              static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                              static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam))));
      break;
    case AfxSig_bD:
      r = (this->*e->fn.pfn_bD)(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));
      break;
    case AfxSig_hDWw: {
      HBRUSH brush =
          (this->*e->fn.pfn_hDWw)(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),
                                  CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), ctlColor);
      r = reinterpret_cast<LRESULT>(brush);
      break;
    }
    case AfxSig_vt:
      (this->*e->fn.pfn_vt)(static_cast<UINT_PTR>(wParam));
      break;
    case AfxSig_bWww:
      r = (this->*e->fn.pfn_bWww)(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),
                                  LOWORD(static_cast<std::uintptr_t>(lParam)),
                                  HIWORD(static_cast<std::uintptr_t>(lParam)));
      break;
    case AfxSig_vwp:
      (this->*e->fn.pfn_vwp)(static_cast<UINT>(wParam), CPoint(lParam));
      break;
    case AfxSig_vwww:
      (this->*e->fn.pfn_vwww)(static_cast<UINT>(wParam),
                              LOWORD(static_cast<std::uintptr_t>(lParam)),
                              HIWORD(static_cast<std::uintptr_t>(lParam)));
      break;
    case AfxSig_wv:
      r = static_cast<LRESULT>((this->*e->fn.pfn_wv)());
      break;
    case AfxSig_vW:
      (this->*e->fn.pfn_vW)(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)));
      break;
    case AfxSig_lwl:
      r = (this->*e->fn.pfn_lwl)(wParam, lParam);
      break;
    // A signature not listed here counts as unhandled, so the message still gets its default
    // treatment.
    default:
      return FALSE;
  }
  *result = r;
  return TRUE;
}

namespace {
// The window whose data exchange is running on this thread: its controls' notifications
// are dropped meanwhile, so a handler never mistakes the exchange's own writes (an edit's
// EN_CHANGE on WM_SETTEXT, say) for the user's.
thread_local HWND t_exchangeLockout = nullptr;
}  // namespace

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  int code = HIWORD(wParam);
  // A non-zero lParam is a control's handle, so menu and accelerator commands pass even during an
  // exchange. The null test keeps an object without a window from matching the idle lockout value,
  // which is also null.
  if (lParam != 0 && m_hWnd != nullptr && t_exchangeLockout == m_hWnd) return TRUE;
  // Menus (0) and accelerators (1) both come as plain commands.
  if (lParam == 0) {
    // An accelerator for command 100 arrives with wParam 0x00010064: the id is 100 and the code 1.
    // The code is replaced so that menu and accelerator reach the same map entry.
    code = static_cast<int>(CN_COMMAND);
    // A key or a stale menu can still name a command its state handler has disabled since:
    // it is swallowed, as the element that shows it would have been greyed.
    CCmdUIState state(id);
    OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &state, nullptr);
    if (!state.m_bEnabled) return TRUE;
  }
  return OnCmdMsg(id, code);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header) return FALSE;
  if (m_hWnd != nullptr && t_exchangeLockout == m_hWnd) return TRUE;
  // The control's own object answers first (a split button opens its menu itself).
  if (CWnd* child = header->hwndFrom != m_hWnd ? FromHandlePermanent(header->hwndFrom) : nullptr) {
    if (child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e =
      FindMessageEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
  if (!e) return FALSE;
  *result = 0;
  (this->*(e->fn.pfn_notify))(reinterpret_cast<NMHDR*>(lParam), result);
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG* /*msg*/) { return FALSE; }

// An override may change the structure, which CreateEx then passes on. Returning FALSE cancels
// creation before a window is made.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW& /*cs*/) { return TRUE; }

namespace {
// Each child gets the message before its own children do. With onlyPermanent a window without an
// object is skipped, but the walk still goes down through it.
void SendToDescendants(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, bool deep,
                       bool onlyPermanent) {
  // The list is taken first: a handler may add or destroy children while it runs.
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  for (HWND child : children) {
    if (!IsWindow(child)) continue;
    if (!onlyPermanent || CWnd::FromHandlePermanent(child)) {
      SendMessageW(child, message, wParam, lParam);
    }
    // Checked again because the message just sent may have destroyed this child.
    if (deep && IsWindow(child)) {
      SendToDescendants(child, message, wParam, lParam, deep, onlyPermanent);
    }
  }
}
}  // namespace

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep,
                                    BOOL onlyPermanent) const {
  if (!m_hWnd) return;
  SendToDescendants(m_hWnd, message, wParam, lParam, deep != FALSE, onlyPermanent != FALSE);
}

// The hook for objects that delete themselves with their window; by then the handle is already
// cleared.
void CWnd::PostNcDestroy() {}

void CWnd::DoDataExchange(CDataExchange* /*dx*/) {}

// Passes the direction on to DoDataExchange and turns a CDataExchangeFailure into FALSE. Values
// exchanged before the failure are not put back, and other exceptions pass through to the caller.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  // Restored however the exchange ends; an exchange may run one of another window inside.
  struct Lockout {
    HWND previous;
    explicit Lockout(HWND window) : previous(t_exchangeLockout) { t_exchangeLockout = window; }
    ~Lockout() { t_exchangeLockout = previous; }
    Lockout(const Lockout&) = delete;
    Lockout& operator=(const Lockout&) = delete;
  } lockout(m_hWnd);
  try {
    DoDataExchange(&dx);
  } catch (const CDataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

// FALSE leaves the notification to the parent's message map; an override returns TRUE to keep it.
BOOL CWnd::OnChildNotify(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                         LRESULT* /*result*/) {
  return FALSE;
}

// ---- creation and destruction -------------------------------------------------------------

namespace {
// Two requests share a window class only when all four attributes are equal. The ordering exists
// for the map lookup and means nothing else.
struct ClassKey {
  UINT style;
  HCURSOR cursor;
  HBRUSH background;
  HICON icon;
  bool operator<(const ClassKey& o) const {
    return std::tie(style, cursor, background, icon) <
           std::tie(o.style, o.cursor, o.background, o.icon);
  }
};
}  // namespace

const WCHAR* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static auto* classes = new std::map<ClassKey, std::u16string>;
  const ClassKey key{classStyle, cursor, background, icon};
  auto it = classes->find(key);
  // The returned pointer belongs to a string inside the map. Entries are never removed and map
  // nodes do not move, so it stays valid for the life of the process.
  if (it != classes->end()) return it->second.c_str();
  CString formatted;
  formatted.Format(u"Afx:%x:%p:%p:%p", classStyle, static_cast<void*>(cursor),
                   static_cast<void*>(background), static_cast<void*>(icon));
  const std::u16string name = formatted.str();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = classStyle;
  wc.lpfnWndProc = &AfxWndProc;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = name.c_str();
  RegisterClassExW(&wc);
  return classes->emplace(key, name).first->second.c_str();
}

BOOL CWnd::CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, HMENU idOrMenu, void* param) {
  if (m_hWnd) return FALSE;
  if (!className) {
    className =
        AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1)));
  }
  // The structure lists height before width and y before x, the reverse of this method's
  // parameters.
  CREATESTRUCTW cs{
      param,      nullptr,   idOrMenu, parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  if (!PreCreateWindow(cs)) return FALSE;
  // Creation can nest, since a handler may create further windows while this one is being made.
  // The outer value is saved and put back, also on failure, so that no later window is bound to
  // this object by mistake.
  CWnd* const savedInit = g_wndInit;
  g_wndInit = this;
  const HWND hwnd =
      CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                      cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  const bool hooked = g_wndInit != this;
  g_wndInit = savedInit;
  if (!hwnd) return FALSE;
  // A class with its own procedure: take the window over now that it exists.
  if (!hooked && !m_hWnd) SubclassWindow(hwnd);
  // TRUE only if the object holds the new window, which also covers a subclassing that failed.
  return m_hWnd == hwnd;
}

BOOL CWnd::CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, void* param) {
  // The rectangle becomes a position and size: left 10, right 110 gives a width of 100. The id
  // travels in the menu argument, which for a child window means its control id.
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), param);
}

BOOL CWnd::Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, nullptr);
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  const HWND hwnd = m_hWnd;
  // Only a permanent object is told by the window's last message. A temporary wrapper is
  // deleted as its window goes, so it lets go first and nothing touches it afterwards.
  if (FromHandlePermanent(hwnd) != this) m_hWnd = nullptr;
  return ::DestroyWindow(hwnd);
}

// ---- thin wrappers ---------------------------------------------------------------------------

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageW(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return PostMessageW(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
  const HWND control = ::GetDlgItem(m_hWnd, id);
  return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

// Null text is treated as empty, so it clears the window's text.
void CWnd::SetWindowText(const WCHAR* text) { SetWindowTextW(m_hWnd, text ? text : u""); }
int CWnd::GetWindowText(WCHAR* buffer, int maxCount) const {
  return GetWindowTextW(m_hWnd, buffer, maxCount);
}
int CWnd::GetWindowTextLength() const { return GetWindowTextLengthW(m_hWnd); }
void CWnd::GetWindowText(CString& text) const {
  const int length = GetWindowTextLengthW(m_hWnd);
  WCHAR* buffer = text.GetBufferSetLength(length);
  // The count includes the terminating null, so five characters ask for six. The reported length
  // may be larger than the real text, so the string is then cut to what was actually copied.
  const int got = GetWindowTextW(m_hWnd, buffer, length + 1);
  text.ReleaseBuffer(got < 0 ? 0 : got);
}
CString CWnd::GetWindowTextString() const {
  CString s;
  GetWindowText(s);
  return s;
}

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::GetDlgItem(int id, HWND* out) const { *out = ::GetDlgItem(m_hWnd, id); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
// Returns the previous id.
int CWnd::SetDlgCtrlID(int id) {
  return static_cast<int>(SetWindowLongPtrW(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(id)));
}
void CWnd::SetDlgItemText(int id, const WCHAR* text) {
  if (const HWND control = ::GetDlgItem(m_hWnd, id)) SetWindowTextW(control, text ? text : u"");
}
int CWnd::GetDlgItemText(int id, CString& text) const {
  // Emptied first, so a missing control leaves an empty string and returns 0, not the caller's old
  // text.
  text.Empty();
  const HWND control = ::GetDlgItem(m_hWnd, id);
  if (!control) return 0;
  CWnd::FromHandle(control)->GetWindowText(text);
  return text.GetLength();
}
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
// Follows parents only, not owners, so an owned dialog is its own top-level parent.
CWnd* CWnd::GetTopLevelParent() const {
  if (!m_hWnd) return nullptr;
  return FromHandle(GetAncestor(m_hWnd, GA_ROOT));
}
CWnd* CWnd::GetOwner() const { return FromHandle(GetWindow(m_hWnd, GW_OWNER)); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const {
  return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
}
namespace {

// GWL_STYLE or GWL_EXSTYLE; FALSE when nothing changes (no message, no repositioning).
BOOL ModifyStyleBits(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, index));
  // Removal comes before addition, so a bit named in both ends up set. Style 0x5 with remove 0x4
  // and add 0x2 gives 0x3.
  const DWORD next = (style & ~remove) | add;
  if (style == next) return FALSE;
  SetWindowLongPtrW(hwnd, index, static_cast<LONG_PTR>(next));
  // Some style changes, such as borders, show only after a SetWindowPos with SWP_FRAMECHANGED; the
  // caller asks for that through swpFlags. The fixed flags keep size, position, order and
  // activation as they were.
  if (swpFlags) {
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
  }
  return TRUE;
}

}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) {
  return ModifyStyleBits(m_hWnd, GWL_STYLE, remove, add, swpFlags);
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
  return ModifyStyleBits(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}
BOOL CWnd::IsChild(const CWnd* wnd) const { return wnd ? ::IsChild(m_hWnd, wnd->m_hWnd) : FALSE; }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(const RECT* rect, BOOL repaint) {
  ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // Null for insertAfter means the top of the order, so a caller that only moves or sizes must
  // pass SWP_NOZORDER.
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : HWND_TOP, x, y, cx, cy, flags);
}
void CWnd::GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
// Converts the two corners separately, relying on RECT holding left, top, right and bottom in a
// row like two POINTs.
void CWnd::ScreenToClient(RECT* rect) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&rect->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&rect->right));
}
void CWnd::ClientToScreen(POINT* point) const { ::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(RECT* rect) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&rect->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&rect->right));
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  const DWORD style = GetStyle();
  CRect self;
  GetWindowRect(&self);
  CRect area;
  CRect center;
  if (style & WS_CHILD) {
    // A child centres in its parent's client area, in the parent's coordinates.
    const HWND parent = ::GetParent(m_hWnd);
    ::GetClientRect(parent, &area);
    center = area;
    CRect selfInParent = self;
    ::ScreenToClient(parent, reinterpret_cast<POINT*>(&selfInParent.left));
    ::ScreenToClient(parent, reinterpret_cast<POINT*>(&selfInParent.right));
    self = selfInParent;
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // An explicit alternate owner takes precedence over the real one. A hidden or minimised owner
    // gives no useful place, so the window is centred in the work area.
    HWND over = alternateOwner ? alternateOwner->m_hWnd : GetWindow(m_hWnd, GW_OWNER);
    if (over && ::IsWindowVisible(over) && !IsIconic(over)) {
      ::GetWindowRect(over, &center);
    } else {
      center = area;
    }
  }
  int x = (center.left + center.right) / 2 - self.Width() / 2;
  int y = (center.top + center.bottom) / 2 - self.Height() / 2;
  // Keep the window inside the work area (or the parent) where it fits.
  if (x + self.Width() > area.right) x = area.right - self.Width();
  if (x < area.left) x = area.left;
  if (y + self.Height() > area.bottom) y = area.bottom - self.Height();
  if (y < area.top) y = area.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT* rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

void CWnd::SetFont(CFont* font, BOOL redraw) {
  // The window gets only the handle, not ownership, so the CFont must live as long as the window
  // draws with it. Null selects the system font.
  SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->GetSafeHandle() : nullptr),
               redraw);
}
CFont* CWnd::GetFont() const {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  return font ? CFont::FromHandle(font) : nullptr;
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // With a null proc the timer arrives as WM_TIMER and reaches a mapped OnTimer handler.
  return ::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

// ---- default handlers ------------------------------------------------------------------------

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
// For an ordinary window the default answer to WM_CLOSE is to destroy it, so an override keeps the
// window open by not calling this.
void CWnd::OnClose() { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }

void AfxDeleteTempMap() {
  auto& temporary = Maps().temporary;
  // Each wrapper lets go of its handle first, because ~CWnd would otherwise destroy the live
  // window behind it. Every temporary pointer from FromHandle is invalid after this, so it must
  // not run while a handler still uses one.
  for (auto& [hwnd, wnd] : temporary) wnd->m_hWnd = nullptr;
  temporary.clear();
  pgr::ui::afx_detail::DeleteTempGdiMap();
}
