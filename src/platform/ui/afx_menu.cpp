/*
 * Wraps Win32 menu handles in objects, most calls going straight to the menu API on m_hMenu.
 * Creating and loading both end in Attach, where an object becomes the owner; Detach ends that,
 * and the destructor destroys only what is still owned. Two maps keyed by handle hand out
 * non-owning wrappers, a global one behind FromHandle and one per object behind GetSubMenu, so
 * repeated requests for one menu give the same object.
 */
#include "platform/ui/afx_menu.h"

#include "platform/ui/afx_app.h"

IMPLEMENT_DYNAMIC(CMenu, CObject)

namespace {

// FromHandle's wrappers, GUI thread only.
std::map<HMENU, std::unique_ptr<CMenu>>& TempMenus() {
  static auto* map = new std::map<HMENU, std::unique_ptr<CMenu>>;
  return *map;
}

}  // namespace

CMenu::~CMenu() {
  if (owns_ && m_hMenu) ::DestroyMenu(m_hMenu);
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  auto& wrapper = TempMenus()[menu];
  if (!wrapper) {
    wrapper = std::make_unique<CMenu>();
    // Set directly, not through Attach, so that owns_ stays false and dropping the wrapper leaves
    // the menu alone.
    wrapper->m_hMenu = menu;
  }
  return wrapper.get();
}

// Pointers that FromHandle gave out dangle after this, so they must not be kept for later.
void AfxDeleteTempMenuMap() { TempMenus().clear(); }

BOOL CMenu::CreateMenu() {
  // Tested before the menu is made: Attach would refuse the new handle too, but then nobody would
  // destroy it.
  if (m_hMenu) return FALSE;
  return Attach(::CreateMenu());
}

BOOL CMenu::CreatePopupMenu() {
  if (m_hMenu) return FALSE;
  return Attach(::CreatePopupMenu());
}

BOOL CMenu::LoadMenu(UINT id) {
  if (m_hMenu) return FALSE;
  return Attach(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id))));
}

// Refusing null here is what turns a failed create or load in the callers into FALSE.
BOOL CMenu::Attach(HMENU menu) {
  if (m_hMenu || !menu) return FALSE;
  m_hMenu = menu;
  owns_ = true;
  return TRUE;
}

HMENU CMenu::Detach() {
  const HMENU menu = m_hMenu;
  m_hMenu = nullptr;
  owns_ = false;
  // Pointers obtained from GetSubMenu die here, together with the object's hold on the menu.
  subMenus_.clear();
  return menu;
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  // Detach first clears m_hMenu and owns_, so the destructor cannot destroy the same handle again.
  const BOOL ok = ::DestroyMenu(Detach());
  return ok;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrSubmenu, const WCHAR* item) {
  return ::AppendMenuW(m_hMenu, flags, idOrSubmenu, item);
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR idOrSubmenu, const WCHAR* item) {
  return ::InsertMenuW(m_hMenu, position, flags, idOrSubmenu, item);
}

BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR idOrSubmenu, const WCHAR* item) {
  // Looked up before the change, because ModifyMenuW destroys a popup it replaces and the item
  // then no longer leads to it.
  const HMENU old = (flags & MF_BYPOSITION) ? ::GetSubMenu(m_hMenu, static_cast<int>(position)) : nullptr;
  if (!::ModifyMenuW(m_hMenu, position, flags, idOrSubmenu, item)) return FALSE;
  if (old != nullptr && reinterpret_cast<UINT_PTR>(old) != idOrSubmenu) subMenus_.erase(old);
  return TRUE;
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
  return ::DeleteMenu(m_hMenu, position, flags);
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
  return ::RemoveMenu(m_hMenu, position, flags);
}

UINT CMenu::GetMenuItemCount() const {
  return static_cast<UINT>(::GetMenuItemCount(m_hMenu));
}

UINT CMenu::GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }

UINT CMenu::GetMenuState(UINT id, UINT flags) const { return ::GetMenuState(m_hMenu, id, flags); }

int CMenu::GetMenuString(UINT id, CString& text, UINT flags) const {
  // The call without a buffer gives the length without the terminator: "Open" gives 4, so 5 units
  // are allocated and the text is cut back to 4.
  const int length = ::GetMenuStringW(m_hMenu, id, nullptr, 0, flags);
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = ::GetMenuStringW(m_hMenu, id, buffer.data(), length + 1, flags);
  buffer.resize(static_cast<std::size_t>(copied));
  text = buffer.c_str();
  return copied;
}

CMenu* CMenu::GetSubMenu(int position) const {
  const HMENU sub = ::GetSubMenu(m_hMenu, position);
  if (!sub) return nullptr;
  auto& wrapper = subMenus_[sub];
  if (!wrapper) {
    wrapper = std::make_unique<CMenu>();
    wrapper->m_hMenu = sub;  // not owned: the submenu goes with its parent
  }
  return wrapper.get();
}

UINT CMenu::CheckMenuItem(UINT id, UINT check) {
  return static_cast<UINT>(::CheckMenuItem(m_hMenu, id, check));
}

UINT CMenu::EnableMenuItem(UINT id, UINT enable) {
  return static_cast<UINT>(::EnableMenuItem(m_hMenu, id, enable));
}

BOOL CMenu::SetDefaultItem(UINT item, BOOL byPosition) {
  return ::SetMenuDefaultItem(m_hMenu, item, byPosition ? TRUE : FALSE);
}

UINT CMenu::GetDefaultItem(UINT flags, BOOL byPosition) const {
  return ::GetMenuDefaultItem(m_hMenu, byPosition ? TRUE : FALSE, flags);
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect) {
  // With TPM_RETURNCMD in the flags the result is the chosen command's identifier, 0 when nothing
  // was chosen.
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->GetSafeHwnd() : nullptr, rect);
}

BOOL CMenu::TrackPopupMenuEx(UINT flags, int x, int y, CWnd* owner, const TPMPARAMS* params) {
  return ::TrackPopupMenuEx(m_hMenu, flags, x, y, owner ? owner->GetSafeHwnd() : nullptr, params);
}
