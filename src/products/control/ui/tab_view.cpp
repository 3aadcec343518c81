#include "products/control/ui/tab_view.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace QRavix::UI {
namespace {

constexpr const WCHAR* kContainerClass = u"QRavixTabPageContainer";

void RegisterContainerClass(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = kContainerClass;
    return RegisterClassW(&wc) != 0;
  }();
  static_cast<void>(registered);
}

void AddExStyle(HWND window, DWORD bits) {
  const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if ((static_cast<DWORD>(ex) & bits) != bits) SetWindowLongPtrW(window, GWL_EXSTYLE, ex | static_cast<LONG_PTR>(bits));
}

LRESULT NotifyAbout(HWND sender, UINT code) {
  const HWND parent = GetParent(sender);
  if (parent == nullptr) return 0;
  NMHDR hdr{};
  hdr.hwndFrom = sender;
  hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(sender));
  hdr.code = code;
  return SendMessageW(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// The first child of `page` that takes the focus by Tab, else null.
HWND FirstTabStop(HWND page) {
  for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return child;
  }
  return nullptr;
}

bool FocusInside(HWND window) {
  const HWND focus = GetFocus();
  return focus != nullptr && (focus == window || IsChild(window, focus));
}

}  // namespace

// ---- TabPage --------------------------------------------------------------------------------

LRESULT TabPage::OnTabPageSetText(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const auto* text = reinterpret_cast<const WCHAR*>(lParam);
  title_ = text != nullptr ? std::u16string(text) : std::u16string();
  if (view_ != nullptr && index_ >= 0 && IsWindow(view_->TabControl())) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = title_.data();
    SendMessageW(view_->TabControl(), TCM_SETITEMW, static_cast<WPARAM>(index_), reinterpret_cast<LPARAM>(&item));
  }
  return 0;
}

bool TabPage::AddTo(TabView* view, int index, HWND window) {
  if (view == nullptr) return false;
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = title_.data();
  if (!view->AddPage(index, item, window)) return false;
  view_ = view;
  index_ = index;
  return true;
}

// ---- TabPageContainer -------------------------------------------------------------------------

TabPageContainer::~TabPageContainer() { Destroy(); }

void TabPageContainer::Destroy() {
  if (window_ != nullptr && IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  window_ = nullptr;
}

bool TabPageContainer::Create(HWND tabControl) {
  RegisterContainerClass(&TabPageContainer::Procedure);
  window_ = CreateWindowExW(0, kContainerClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, tabControl, nullptr,
                            nullptr, this);
  return window_ != nullptr;
}

HWND TabPageContainer::Page(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return pages_[static_cast<std::size_t>(index)];
}

int TabPageContainer::Add(HWND page) {
  pages_.push_back(page);
  if (page != nullptr && IsWindow(page)) {
    ShowWindow(page, SW_HIDE);
    AddExStyle(page, WS_EX_CONTROLPARENT);
  }
  if (window_ != nullptr) Notify(kTabPageAdded);
  return Count() - 1;
}

LRESULT TabPageContainer::Notify(UINT code) { return NotifyAbout(window_, code); }

int TabPageContainer::Select(int index) {
  if (index < 0 || index >= Count()) return 0;
  if (index == current_) return 1;
  if (window_ != nullptr && Notify(TCN_SELCHANGING) != 0) return 0;
  const HWND oldPage = currentPage_;
  const HWND newPage = Page(index);
  const bool focusWasInside = window_ != nullptr && FocusInside(window_);
  current_ = index;
  currentPage_ = newPage;
  if (oldPage != nullptr && IsWindow(oldPage)) {
    SetWindowPos(oldPage, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
  if (newPage != nullptr && IsWindow(newPage)) {
    FitCurrentPage();
    SetWindowPos(newPage, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
  if (oldPage == nullptr) {
    if (window_ != nullptr) SetFocus(window_);
  } else if (focusWasInside && newPage != nullptr) {
    const HWND first = GetWindow(newPage, GW_CHILD);
    SetFocus(first != nullptr ? first : newPage);
  }
  if (window_ != nullptr) Notify(TCN_SELCHANGE);
  return 1;
}

void TabPageContainer::FitCurrentPage() {
  if (window_ == nullptr || currentPage_ == nullptr || !IsWindow(currentPage_)) return;
  RECT client{};
  GetClientRect(window_, &client);
  SetWindowPos(currentPage_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT TabPageContainer::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (create != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TabPageContainer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCCREATE) self->window_ = window;
  if (message == WM_NCDESTROY) {
    self->window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT TabPageContainer::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Dialog keyboard navigation goes through the container into the shown page.
      AddExStyle(window_, WS_EX_CONTROLPARENT);
      return 0;
    case WM_SETFOCUS:
      if (currentPage_ != nullptr && IsWindow(currentPage_)) {
        if (const HWND first = FirstTabStop(currentPage_)) SetFocus(first);
      }
      return 0;
    case WM_ERASEBKGND:
      // The pages cover it; erasing would only flicker.
      return 1;
    case WM_SIZE:
      FitCurrentPage();
      return 0;
    case WM_COMMAND:
      if (currentPage_ != nullptr && IsWindow(currentPage_)) return SendMessageW(currentPage_, message, wParam, lParam);
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

// ---- TabView --------------------------------------------------------------------------------

TabView::~TabView() {
  // The container goes before the tab control is given its procedure back.
  container_.Destroy();
  if (m_hWnd != nullptr) UnsubclassWindow();
}

bool TabView::Attach(HWND tabControl) {
  if (tabControl == nullptr || !::IsWindow(tabControl)) return false;
  if (!SubclassWindow(tabControl)) return false;
  return MakeContainer();
}

HWND TabView::CreateTabControl(HWND parent, const RECT& rect, UINT id, DWORD style) {
  const HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, rect.left,
                                   rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  if (tab == nullptr) return nullptr;
  if (!Attach(tab)) {
    DestroyWindow(tab);
    return nullptr;
  }
  return tab;
}

bool TabView::MakeContainer() {
  AddExStyle(m_hWnd, WS_EX_CONTROLPARENT);
  if (!container_.Create(m_hWnd)) return false;
  PlaceContainer();
  return true;
}

RECT TabView::DisplayRect() const {
  RECT r{};
  if (m_hWnd == nullptr) return r;
  GetClientRect(m_hWnd, &r);
  SendMessageW(m_hWnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  return r;
}

void TabView::PlaceContainer() {
  if (container_.Window() == nullptr) return;
  const RECT r = DisplayRect();
  SetWindowPos(container_.Window(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TabView::AddPage(int index, const TCITEMW& item, HWND page) {
  if (m_hWnd == nullptr) return false;
  NotifyAbout(m_hWnd, kTabPageAdded);
  if (page != nullptr && ::IsWindow(page) && container_.Window() != nullptr) SetParent(page, container_.Window());
  container_.Add(page);
  TCITEMW copy = item;
  const LRESULT inserted =
      SendMessageW(m_hWnd, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&copy));
  PlaceContainer();
  return inserted != -1;
}

int TabView::SelectPage(int index) {
  const int shown = container_.Select(index);
  // A refused change leaves the tab of the page still shown selected.
  if (shown == 0 && m_hWnd != nullptr && container_.CurrentIndex() >= 0 &&
      SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0) != container_.CurrentIndex()) {
    SendMessageW(m_hWnd, TCM_SETCURSEL, static_cast<WPARAM>(container_.CurrentIndex()), 0);
  }
  return shown;
}

LRESULT TabView::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  PlaceContainer();
  return 0;
}

LRESULT TabView::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
  const HDC dc = reinterpret_cast<HDC>(wParam);
  if (dc == nullptr) return 1;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  const RECT display = DisplayRect();
  const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  // Only the band around the display area: the pages paint the rest.
  const RECT bands[] = {
      {client.left, client.top, client.right, display.top},
      {client.left, display.bottom, client.right, client.bottom},
      {client.left, display.top, display.left, display.bottom},
      {display.right, display.top, client.right, display.bottom},
  };
  for (const RECT& band : bands) {
    if (band.right > band.left && band.bottom > band.top) FillRect(dc, &band, face);
  }
  return 1;
}

LRESULT TabView::OnCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (container_.Window() == nullptr) return 0;
  return SendMessageW(container_.Window(), message, wParam, lParam);
}

LRESULT TabView::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  // The container's notices go on to the owner, which may refuse a change.
  if (hdr == nullptr || hdr->hwndFrom != container_.Window() || container_.Window() == nullptr) {
    handled = FALSE;
    return 0;
  }
  const HWND owner = GetParent(m_hWnd);
  return owner != nullptr ? SendMessageW(owner, message, wParam, lParam) : 0;
}

LRESULT TabView::OnSelChange(int, NMHDR*, BOOL&) {
  const int selected = static_cast<int>(SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0));
  SelectPage(selected);
  return 0;
}

}  // namespace QRavix::UI
