#pragma once
// CMenu: the MFC-like object over a menu handle (menu.h). An object that made or loaded
// its menu, or was attached to one, destroys it when it goes, unless Detach took the
// handle back. GetSubMenu gives a wrapper the parent object keeps (it never destroys the
// submenu, which belongs to its parent menu): valid while the parent object lives and
// holds the same menu. FromHandle gives such a non-owning wrapper for any menu, kept
// until AfxDeleteTempMenuMap (as MFC's temporary objects, which the idle loop drops).

#include <map>
#include <memory>

#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/menu.h"

class PGR_UI_API CMenu : public CObject {
  DECLARE_DYNAMIC(CMenu)

 public:
  CMenu() = default;
  ~CMenu() override;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = nullptr;

  operator HMENU() const { return m_hMenu; }  // NOLINT(google-explicit-constructor)
  HMENU GetSafeHmenu() const { return m_hMenu; }

  // A non-owning wrapper (null for a null handle); see the top of this header.
  static CMenu* FromHandle(HMENU menu);

  BOOL CreateMenu();
  BOOL CreatePopupMenu();
  // The menu resource `id` of the resource module (AfxGetResourceHandle), in the thread's
  // UI language. FALSE when the object holds a menu already or the resource is absent.
  BOOL LoadMenu(UINT id);
  BOOL Attach(HMENU menu);
  HMENU Detach();
  BOOL DestroyMenu();

  BOOL AppendMenu(UINT flags, UINT_PTR idOrSubmenu = 0, const WCHAR* item = nullptr);
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idOrSubmenu = 0,
                  const WCHAR* item = nullptr);
  BOOL DeleteMenu(UINT position, UINT flags);
  BOOL RemoveMenu(UINT position, UINT flags);
  UINT GetMenuItemCount() const;
  UINT GetMenuItemID(int position) const;
  UINT GetMenuState(UINT id, UINT flags) const;
  int GetMenuString(UINT id, CString& text, UINT flags) const;
  CMenu* GetSubMenu(int position) const;
  UINT CheckMenuItem(UINT id, UINT check);
  UINT EnableMenuItem(UINT id, UINT enable);
  BOOL SetDefaultItem(UINT item, BOOL byPosition = FALSE);
  UINT GetDefaultItem(UINT flags, BOOL byPosition = FALSE) const;

  // TrackPopupMenu with the window's handle as owner (menu.h).
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect = nullptr);
  BOOL TrackPopupMenuEx(UINT flags, int x, int y, CWnd* owner, const TPMPARAMS* params);

 private:
  bool owns_ = false;
  mutable std::map<HMENU, std::unique_ptr<CMenu>> subMenus_;

  // ---- menu.cpp (additions) ----
 public:
  // ModifyMenuW on the menu; the wrapper of a popup the item opened is dropped with it.
  BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR idOrSubmenu = 0, const WCHAR* item = nullptr);
};

// Drops the wrappers FromHandle made.
PGR_UI_API void AfxDeleteTempMenuMap();
