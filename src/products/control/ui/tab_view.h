#pragma once
// A tab control turned into a page host: the tab view takes over a tab control of a dialog
// (or makes one), lays a page container over the tab control's display area, keeps the
// page windows (modeless child dialogs) in tab order, shows the page of the selected tab
// and hides the others, and keeps the keyboard focus inside the shown page.
//
// The owner dialog reflects its control notifications (REFLECT_NOTIFICATIONS in its map):
// the tab control's TCN_SELCHANGE reaches the tab view that way and shows the new page. A
// user's move to another tab is asked of the owner first by the tab control
// (TCN_SELCHANGING, nonzero keeps the tab); SelectPage asks it again about the container,
// so a veto from either keeps the old page shown.
//
// Notifications the owner receives (WM_NOTIFY, with the sender's window and id): -561 a
// page was added (from the tab control and from the container), TCN_SELCHANGING and
// TCN_SELCHANGE from the container around every page change.
//
// A page window carries the TabPage facet; its WM_SETTEXT (its caption text binding, at
// every language change) becomes its tab's label through TabPage::OnTabPageSetText.
//
// GUI thread only. Pages are owned by the owner, not by the tab view.

#include <string>
#include <vector>

#include "platform/ui/atl_window.h"
#include "platform/ui/sheet_types.h"

namespace QRavix::UI {

// Sent to the owner when a page was added (result ignored).
inline constexpr UINT kTabPageAdded = static_cast<UINT>(-561);

class TabView;

// The facet every page window carries.
class TabPage {
 public:
  virtual ~TabPage() = default;
  // Creates the page's dialog as a modeless child of `parent` and adds it to `view` at
  // `index` with the page title as its tab text. False when the window could not be made
  // (the tab may still have been added, without a page window).
  virtual bool Create(HWND parent, TabView* view, int index) = 0;

  TabView* View() const { return view_; }
  int TabIndex() const { return index_; }
  const std::u16string& Title() const { return title_; }

  // For the page's WM_SETTEXT: keeps the text as the title and, once the page belongs to a
  // tab view, sets its tab's text. Clears `handled`, so the text also becomes the window's.
  LRESULT OnTabPageSetText(UINT, WPARAM, LPARAM lParam, BOOL& handled);

 protected:
  // Adds `window` (may be null) to `view` at `index` with the title; remembers both.
  bool AddTo(TabView* view, int index, HWND window);

 private:
  TabView* view_ = nullptr;
  int index_ = -1;
  std::u16string title_;
};

// The child window over the tab control's display area that holds the pages.
class TabPageContainer {
 public:
  TabPageContainer() = default;
  ~TabPageContainer();
  TabPageContainer(const TabPageContainer&) = delete;
  TabPageContainer& operator=(const TabPageContainer&) = delete;

  // A visible child of `tabControl`; false when it cannot be made.
  bool Create(HWND tabControl);
  // Destroys the window (the pages in it go with it unless moved away before).
  void Destroy();
  HWND Window() const { return window_; }

  // Appends `page`, hides it, gives it WS_EX_CONTROLPARENT and tells the parent (-561);
  // the new page's index.
  int Add(HWND page);
  // 1 when the page at `index` is shown (or already was the current one); 0 when the index
  // is out of range or the parent vetoed the change.
  int Select(int index);

  int Count() const { return static_cast<int>(pages_.size()); }
  int CurrentIndex() const { return current_; }
  HWND CurrentPage() const { return currentPage_; }
  HWND Page(int index) const;

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Notify(UINT code);
  void FitCurrentPage();

  HWND window_ = nullptr;
  std::vector<HWND> pages_;
  HWND currentPage_ = nullptr;
  int current_ = -1;
};

class TabView : public pgr::atl::CSubclassWindow {
 public:
  TabView() = default;
  ~TabView() override;

  // Takes over the tab control of a dialog and creates the container; false when
  // `tabControl` is no window or the container cannot be made.
  bool Attach(HWND tabControl);
  // Makes a tab control of its own as a child of `parent` and creates the container.
  HWND CreateTabControl(HWND parent, const RECT& rect, UINT id, DWORD style = 0);

  // Adds one page at `index` (`item` carries its tab text; `page` may be null: the tab is
  // added without a page window). False when the tab could not be inserted.
  bool AddPage(int index, const TCITEMW& item, HWND page);
  int SelectPage(int index);

  HWND TabControl() const { return m_hWnd; }
  TabPageContainer& Container() { return container_; }
  const TabPageContainer& Container() const { return container_; }
  // The tab control's display area in its own client coordinates.
  RECT DisplayRect() const;

  BEGIN_MSG_MAP(TabView)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    REFLECTED_NOTIFY_CODE_HANDLER(TCN_SELCHANGE, OnSelChange)
  END_MSG_MAP()

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSelChange(int, NMHDR*, BOOL&);
  void PlaceContainer();
  bool MakeContainer();

  TabPageContainer container_;
};

}  // namespace QRavix::UI
