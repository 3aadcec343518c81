// The navigation bar: pages above a stack of page buttons.

#include "platform/ui/afx_outlookbar.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace {
// One flag for the whole process, shared by all the bars.
bool g_outlookAnimation = true;

// A bitmap resource of the resource module as an image list of `cx`-wide pictures.
HIMAGELIST LoadStrip(UINT bitmapId, int cx, COLORREF transparent) {
  auto* bitmap = static_cast<HBITMAP>(LoadImageW(AfxGetResourceHandle(),
                                                 MAKEINTRESOURCEW(static_cast<WORD>(bitmapId)),
                                                 IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (bitmap == nullptr || cx <= 0) return nullptr;
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  // The pictures are as tall as the bitmap, and the mask is what lets the transparent colour work.
  // A 64-pixel-wide strip with cx 16 gives four pictures. The caller owns the list.
  HIMAGELIST list = ImageList_Create(cx, info.bmHeight, ILC_COLOR32 | ILC_MASK, 0, 4);
  if (list != nullptr) ImageList_AddMasked(list, bitmap, transparent);
  // The image list has its own copy of the pixels, so the bitmap can go.
  DeleteObject(bitmap);
  return list;
}
}  // namespace

// ---- CMFCOutlookBarTabCtrl ---------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCOutlookBarTabCtrl, CWnd)

CMFCOutlookBarTabCtrl::~CMFCOutlookBarTabCtrl() {
  if (images_ != nullptr) ImageList_Destroy(images_);
  if (toolbarImages_ != nullptr) ImageList_Destroy(toolbarImages_);
}

void CMFCOutlookBarTabCtrl::EnableAnimation(BOOL enable) { g_outlookAnimation = enable != FALSE; }
BOOL CMFCOutlookBarTabCtrl::IsAnimation() { return g_outlookAnimation; }

// Null when the parent is not a bar with a permanent object; callers must test for it.
CMFCOutlookBar* CMFCOutlookBarTabCtrl::Bar() const {
  if (m_hWnd == nullptr) return nullptr;
  return dynamic_cast<CMFCOutlookBar*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
}

void CMFCOutlookBarTabCtrl::AddControl(CWnd* wnd, const WCHAR* label, int imageIndex,
                                       BOOL detachable, DWORD /*controlBarStyle*/) {
  if (wnd == nullptr || wnd->m_hWnd == nullptr || m_hWnd == nullptr) return;
  // The page must be a child of this control, since LayoutPages places it in this control's client
  // coordinates.
  if (::GetParent(wnd->m_hWnd) != m_hWnd) ::SetParent(wnd->m_hWnd, m_hWnd);
  // The handle is stored beside the object pointer so that later checks can ask IsWindow without
  // touching an object that may be gone.
  pages_.push_back(Page{wnd, wnd->m_hWnd, CString(label ? label : u""), imageIndex, detachable != FALSE});
  // The first page added becomes the active one; later pages start hidden.
  if (active_ < 0) active_ = 0;
  LayoutPages();
}

CWnd* CMFCOutlookBarTabCtrl::GetTabWnd(int tab) const {
  if (tab < 0 || tab >= GetTabsNum()) return nullptr;
  const Page& page = pages_[static_cast<size_t>(tab)];
  // A page whose window was destroyed keeps its index and its button, but gives null here.
  return ::IsWindow(page.hwnd) ? page.wnd : nullptr;
}

int CMFCOutlookBarTabCtrl::GetTabFromWnd(const CWnd* wnd) const {
  for (int i = 0; i < GetTabsNum(); ++i) {
    if (wnd != nullptr && pages_[static_cast<size_t>(i)].wnd == wnd) return i;
  }
  return -1;
}

BOOL CMFCOutlookBarTabCtrl::GetTabLabel(int tab, CString& label) const {
  if (tab < 0 || tab >= GetTabsNum()) return FALSE;
  label = pages_[static_cast<size_t>(tab)].label;
  return TRUE;
}

BOOL CMFCOutlookBarTabCtrl::SetTabLabel(int tab, const CString& label) {
  if (tab < 0 || tab >= GetTabsNum()) return FALSE;
  pages_[static_cast<size_t>(tab)].label = label;
  if (m_hWnd != nullptr) Invalidate();
  return TRUE;
}

int CMFCOutlookBarTabCtrl::GetTabIcon(int tab) const {
  if (tab < 0 || tab >= GetTabsNum()) return -1;
  return pages_[static_cast<size_t>(tab)].image;
}

BOOL CMFCOutlookBarTabCtrl::IsTabDetachable(int tab) const {
  return tab >= 0 && tab < GetTabsNum() && pages_[static_cast<size_t>(tab)].detachable;
}

BOOL CMFCOutlookBarTabCtrl::SetImageList(UINT bitmapId, int cx, COLORREF transparent) {
  // The new strip is loaded before the old list is destroyed, so a failed load leaves the present
  // pictures in use.
  HIMAGELIST list = LoadStrip(bitmapId, cx, transparent);
  if (list == nullptr) return FALSE;
  if (images_ != nullptr) ImageList_Destroy(images_);
  images_ = list;
  if (m_hWnd != nullptr) Invalidate();
  return TRUE;
}

// Unlike SetImageList this asks for no repaint, because Paint draws only from images_.
BOOL CMFCOutlookBarTabCtrl::SetToolbarImageList(UINT bitmapId, int cx, COLORREF transparent) {
  HIMAGELIST list = LoadStrip(bitmapId, cx, transparent);
  if (list == nullptr) return FALSE;
  if (toolbarImages_ != nullptr) ImageList_Destroy(toolbarImages_);
  toolbarImages_ = list;
  return TRUE;
}

// Switches the page without telling the bar; FireChangeActiveTab is the way that also notifies it.
BOOL CMFCOutlookBarTabCtrl::SetActiveTab(int tab) {
  if (tab < 0 || tab >= GetTabsNum()) return FALSE;
  active_ = tab;
  LayoutPages();
  return TRUE;
}

void CMFCOutlookBarTabCtrl::FireChangeActiveTab(int tab) {
  if (!SetActiveTab(tab)) return;
  // The new page is already laid out and shown when the bar hears of it.
  if (CMFCOutlookBar* bar = Bar()) bar->OnTabActivated(tab);
}

// In client coordinates, used for both painting and hit testing, so the two always agree. With
// three tabs, tab 0 starts three button heights above the bottom edge and tab 2 one.
CRect CMFCOutlookBarTabCtrl::GetTabButtonRect(int tab) const {
  if (m_hWnd == nullptr || tab < 0 || tab >= GetTabsNum()) return CRect();
  CRect client;
  GetClientRect(&client);
  // The buttons stack up from the bottom edge, the first page's button on top.
  const int top = client.bottom - (GetTabsNum() - tab) * kButtonHeight;
  // In a window too short for all buttons the upper ones are cut at the top edge, down to zero
  // height, where PtInRect no longer finds them.
  return CRect(client.left, std::max(client.top, top), client.right,
               std::max(client.top, top + kButtonHeight));
}

CRect CMFCOutlookBarTabCtrl::GetPageRect() const {
  CRect rect;
  if (m_hWnd == nullptr) return rect;
  GetClientRect(&rect);
  if (mode2003_) rect.top = std::min(rect.bottom, rect.top + kHeadingHeight);
  // What the heading and the buttons leave over. The limits here and above keep the rectangle from
  // turning inside out: a window too small for both gives a page of zero height.
  rect.bottom = std::max(rect.top, rect.bottom - GetTabsNum() * kButtonHeight);
  return rect;
}

// Brings the windows in line with active_, and so must run after a change of size, mode, active
// page or number of pages. Does nothing before the control has a window.
void CMFCOutlookBarTabCtrl::LayoutPages() {
  if (m_hWnd == nullptr) return;
  const CRect page = GetPageRect();
  for (int i = 0; i < GetTabsNum(); ++i) {
    const HWND hwnd = pages_[static_cast<size_t>(i)].hwnd;
    if (!::IsWindow(hwnd)) continue;
    if (i == active_) {
      ::MoveWindow(hwnd, page.left, page.top, page.Width(), page.Height(), TRUE);
      ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    } else {
      ::ShowWindow(hwnd, SW_HIDE);
    }
  }
  // The heading and the highlighted button depend on active_ too, so the control itself is
  // repainted as well.
  Invalidate();
}

void CMFCOutlookBarTabCtrl::Paint(HDC dc) {
  CRect client;
  GetClientRect(&client);
  // Covers the whole client area, which WM_ERASEBKGND relies on. A system colour brush must not be
  // deleted, unlike the brushes created below.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  // Without a font set, the text uses whatever font the device context holds.
  HGDIOBJ oldFont = buttonsFont_ ? SelectObject(dc, buttonsFont_) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  HBRUSH activeBrush = CreateSolidBrush(RGB(255, 213, 140));
  HBRUSH buttonBrush = CreateSolidBrush(RGB(214, 222, 236));
  HBRUSH lineBrush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  if (mode2003_ && active_ >= 0) {
    CRect heading(client.left, client.top, client.right,
                  std::min(client.bottom, client.top + kHeadingHeight));
    HBRUSH headingBrush = CreateSolidBrush(RGB(70, 100, 160));
    FillRect(dc, &heading, headingBrush);
    DeleteObject(headingBrush);
    heading.left += 6;
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, pages_[static_cast<size_t>(active_)].label.GetString(), -1, &heading,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  for (int i = 0; i < GetTabsNum(); ++i) {
    CRect button = GetTabButtonRect(i);
    FillRect(dc, &button, i == active_ ? activeBrush : buttonBrush);
    CRect line(button.left, button.top, button.right, button.top + 1);
    FillRect(dc, &line, lineBrush);
    const Page& page = pages_[static_cast<size_t>(i)];
    int textLeft = button.left + 8;
    // An index outside the list, such as -1, means a button with text only. With a 16-pixel
    // picture the text starts 28 pixels from the left edge (12 + 16), otherwise 8.
    if (images_ != nullptr && page.image >= 0 && page.image < ImageList_GetImageCount(images_)) {
      int cx = 0;
      int cy = 0;
      ImageList_GetIconSize(images_, &cx, &cy);
      ImageList_Draw(images_, page.image, dc, button.left + 6,
                     button.top + (button.Height() - cy) / 2, ILD_TRANSPARENT);
      textLeft = button.left + 12 + cx;
    }
    CRect text(textLeft, button.top, button.right - 4, button.bottom);
    DrawTextW(dc, page.label.GetString(), -1, &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  DeleteObject(activeBrush);
  DeleteObject(buttonBrush);
  DeleteObject(lineBrush);
  // Taken out of the device context again, as the font is not this control's to keep selected.
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

LRESULT CMFCOutlookBarTabCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // The base class handles the new size first, then the pages are fitted to it.
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      LayoutPages();
      return result;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      Paint(dc);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased, which avoids flicker; Paint fills it anyway.
      return 1;
    case WM_LBUTTONUP: {
      // The casts to short keep the sign, so a coordinate of 0xFFFF reads as -1 and not 65535, as
      // happens when the mouse is captured and released outside the window.
      const POINT p{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
      for (int i = 0; i < GetTabsNum(); ++i) {
        if (GetTabButtonRect(i).PtInRect(p)) {
          // Choosing the page already shown still tells the bar, as a click on it does.
          FireChangeActiveTab(i);
          return 0;
        }
      }
      break;
    }
    default:
      // A page's own messages to its parent (WM_USER and up, below the application's
      // range) are meant for the frame that holds the bar: a page is the tab control's
      // child only so that it is laid out.
      if (message >= WM_USER && message < WM_APP) {
        // The parent is the bar and the bar's parent the frame. The message is sent, not posted,
        // so the page gets the frame's answer as its result; without a frame it goes to the base
        // class.
        const HWND bar = ::GetParent(m_hWnd);
        const HWND frame = bar != nullptr ? ::GetParent(bar) : nullptr;
        if (frame != nullptr) return ::SendMessageW(frame, message, wParam, lParam);
      }
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- CMFCOutlookBar -----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCOutlookBar, CDockablePane)

CMFCOutlookBar::~CMFCOutlookBar() = default;

BOOL CMFCOutlookBar::Create(const WCHAR* caption, CWnd* parent, const RECT& rect, UINT id,
                            DWORD style, DWORD controlBarStyle) {
  if (!CDockablePane::Create(caption, parent, rect, FALSE, id, style, AFX_CBRS_REGULAR_TABS,
                             controlBarStyle)) {
    return FALSE;
  }
  // Copied before the tab control's window exists, so that its first layout already leaves room
  // for the heading.
  tabs_.mode2003_ = mode2003_;
  const CRect content = GetContentRect();
  if (!tabs_.CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, content, this,
                      1)) {
    // The pane exists by now, so it is taken down again; a failed Create leaves no bar without
    // tabs behind.
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

void CMFCOutlookBar::SetMode2003(BOOL mode2003) {
  // Kept in the bar as well, so the mode may be set before Create, which passes it on; LayoutPages
  // does nothing until then.
  mode2003_ = mode2003 != FALSE;
  tabs_.mode2003_ = mode2003_;
  tabs_.LayoutPages();
}

void CMFCOutlookBar::SetButtonsFont(CFont* font, BOOL redraw) {
  // Only the handle is kept, so the font must live as long as the buttons are drawn with it. Null
  // goes back to the default font.
  tabs_.buttonsFont_ = font ? static_cast<HFONT>(font->GetSafeHandle()) : nullptr;
  if (redraw && tabs_.m_hWnd != nullptr) tabs_.Invalidate();
}

// Reached after the page is shown, and also for a click on the page already active, so a call does
// not prove that the page changed.
void CMFCOutlookBar::OnTabActivated(int /*tab*/) {}
