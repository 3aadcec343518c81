/*
 * Shows a borderless picture window with a status and a version text drawn over it, and does so
 * without waiting for a running message loop. Show stores the texts and the time-out, loads the
 * picture once and creates the window; OnCreate runs inside that creation and reads the stored
 * time-out, so it must be set first. A paint copies the picture and then draws both areas. The
 * first paint with a non-empty text picks that area's font size, which later paints reuse.
 * Destroying the window ends in PostNcDestroy, which deletes the object.
 */
#include "products/winnt/guest/framework/splash_screen.h"

#include <algorithm>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/focus.h"
#include "platform/ui/paint.h"
#include "products/winnt/guest/framework/resource_manager.h"

namespace {

constexpr COLORREF kTextColor = RGB(55, 55, 55);
constexpr int kFirstPointSize = 8;
constexpr int kPointSizeStep = 2;
constexpr int kSmallPointSize = 6;
// Far above anything an area of the picture can hold; ends the search on a degenerate
// area (no height limit reached).
constexpr int kLargestPointSize = 200;

// Splits at line feeds and drops one carriage return at a line's end, so "a\r\nb" gives "a" and
// "b". An empty text gives one empty line and a final line feed adds one more, so the result is
// never empty.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(u'\n', start);
    std::u16string line = text.substr(start, end == std::u16string::npos ? end : end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::u16string::npos) return lines;
    start = end + 1;
  }
}

// Whether the text fits at that size; the line height is written either way.
bool Fits(HDC dc, const WCHAR* face, const std::vector<std::u16string>& lines, int points,
          int width, int height, int* lineHeight) {
  CFont font;
  // CreatePointFont counts in tenths of a point, so 8 points are passed as 80.
  if (!font.CreatePointFont(points * 10, face)) return false;  // the screen's 96 dpi
  const HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  int widest = 0;
  for (const std::u16string& line : lines) {
    SIZE size{};
    GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  // The font must leave the DC before the CFont destructor deletes it at the end of this function.
  SelectObject(dc, old);
  *lineHeight = metrics.tmHeight;
  // Integer division shares the height: two lines in 31 pixels get 15 each, so a line height of 16
  // is refused.
  return widest <= width &&
         metrics.tmHeight <= height / static_cast<int>(std::max<size_t>(lines.size(), 1));
}

}  // namespace

int ChooseSplashPointSize(HDC dc, const WCHAR* face, const std::u16string& text, int width,
                          int height, int* lineHeight) {
  const std::vector<std::u16string> lines = Lines(text);
  int chosenHeight = 0;
  int points = kFirstPointSize;
  if (!Fits(dc, face, lines, points, width, height, &chosenHeight)) {
    points = kSmallPointSize;
    // The answer is ignored: 6 points is the floor even if it overflows too, and the call is made
    // for its line height alone.
    Fits(dc, face, lines, points, width, height, &chosenHeight);
  } else {
    // A probe that does not fit also writes its height, so it gets its own variable. If 12 fits
    // and 14 does not, 12 is returned with the height of 12.
    int nextHeight = 0;
    while (points + kPointSizeStep <= kLargestPointSize &&
           Fits(dc, face, lines, points + kPointSizeStep, width, height, &nextHeight)) {
      points += kPointSizeStep;
      chosenHeight = nextHeight;
    }
  }
  if (lineHeight) *lineHeight = chosenHeight;
  return points;
}

IMPLEMENT_DYNAMIC(CWndSplashScreen, CWnd)

BEGIN_MESSAGE_MAP(CWndSplashScreen, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CWndSplashScreen::CWndSplashScreen()
    : m_statusArea{-10, 30, 10, 10, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX,
                   u"Arial", 0, 0, kTextColor},
      m_versionArea{-5, 14, 10, 10, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX,
                    u"Arial", 0, 0, kTextColor} {}

CWndSplashScreen::~CWndSplashScreen() = default;

CRect CWndSplashScreen::AreaRect(const SplashTextArea& area, int pictureWidth,
                                 int pictureHeight) {
  // On a picture 300 high, the status area (offset -10, height 30) runs from 260 to 290 and the
  // version area (offset -5, height 14) from 281 to 295.
  const int top = area.offset < 0 ? pictureHeight + area.offset - area.height : area.offset;
  return CRect(area.marginLeft, top, pictureWidth - area.marginRight, top + area.height);
}

BOOL CWndSplashScreen::Show(CWnd* parent, const WCHAR* statusText, const WCHAR* versionText,
                            UINT timeoutMs) {
  m_status = statusText ? statusText : u"";
  m_version = versionText ? versionText : u"";
  m_timeout = timeoutMs;

  if (m_hWnd) {
    if (m_timeout) {
      // Setting a timer id that is still running restarts it, so the new time-out counts from this
      // call.
      SetTimer(kSplashHideTimer, m_timeout);
    } else {
      // Without this, a time-out from an earlier Show would still hide the window.
      KillTimer(kSplashHideTimer);
    }
  } else {
    // The picture stays loaded in the member, and painting and TextRect take their sizes from it.
    if (m_picture.IsNull() && !CResourceManager::Instance().LoadImage(IDB_SPLASH, m_picture)) {
      return FALSE;
    }
    const int width = m_picture.GetWidth();
    const int height = m_picture.GetHeight();
    const HWND owner = parent ? parent->GetSafeHwnd() : nullptr;
    if (m_centreOver.IsRectEmpty()) {
      ::GetWindowRect(owner ? owner : GetDesktopWindow(), &m_centreOver);
    }
    const int x = m_centreOver.left + m_centreOver.Width() / 2 - width / 2;
    const int y = m_centreOver.top + m_centreOver.Height() / 2 - height / 2;
    const WCHAR* className = AfxRegisterWndClass(0, LoadCursorW(nullptr, IDC_ARROW));
    if (!CreateEx(owner ? 0 : WS_EX_TOPMOST, className, u"", WS_POPUP | WS_VISIBLE, x, y, width,
                  height, owner, nullptr)) {
      return FALSE;
    }
  }
  // The program is busy starting and runs no loop for a while: paint now, not when the
  // queue is next served.
  ShowWindow(SW_SHOW);
  Invalidate(FALSE);
  UpdateWindow();
  return TRUE;
}

// Null clears the text. The font size chosen for the first non-empty status is kept, so a longer
// text is not sized again.
void CWndSplashScreen::SetText(const WCHAR* statusText) {
  m_status = statusText ? statusText : u"";
  if (!m_hWnd) return;
  Invalidate(FALSE);
  UpdateWindow();
}

void CWndSplashScreen::Hide() {
  if (m_hWnd) ShowWindow(SW_HIDE);
}

void CWndSplashScreen::Close() {
  // The object is gone once its window is: nothing of it is used after DestroyWindow.
  if (m_hWnd) {
    DestroyWindow();
  } else {
    // PostNcDestroy only runs for a window that existed, so the object is deleted here instead.
    delete this;
  }
  CWnd* main = AfxGetMainWnd();
  const HWND mainWindow = main ? main->GetSafeHwnd() : nullptr;
  if (!mainWindow || !::IsWindow(mainWindow) || !::IsWindowVisible(mainWindow)) return;
  ::SetForegroundWindow(mainWindow);
  ::RedrawWindow(mainWindow, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

int CWndSplashScreen::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  CenterWindow();
  if (m_timeout) SetTimer(kSplashHideTimer, m_timeout);
  return 0;
}

BOOL CWndSplashScreen::OnEraseBkgnd(CDC*) { return TRUE; }  // the picture covers it all

void CWndSplashScreen::OnPaint() {
  CPaintDC dc(this);
  const int width = m_picture.GetWidth();
  const int height = m_picture.GetHeight();
  CDC source;
  if (source.CreateCompatibleDC(&dc)) {
    // The old bitmap is selected back afterwards because m_picture must not stay in a DC that is
    // about to go. If the DC cannot be made, the texts are still drawn.
    const HGDIOBJ old = ::SelectObject(source, static_cast<HBITMAP>(m_picture));
    ::BitBlt(dc, 0, 0, width, height, source, 0, 0, SRCCOPY);
    ::SelectObject(source, old);
  }
  DrawArea(dc, m_statusArea, m_status);
  DrawArea(dc, m_versionArea, m_version);
}

CRect CWndSplashScreen::TextRect(const SplashTextArea& area) const {
  const int width = m_picture.GetWidth();
  const int height = m_picture.GetHeight();
  CRect rect = AreaRect(area, width, height);
  // The status area reaches down into the version line's strip; a status sized and
  // centred over all of it would run under the version, so it keeps above that strip.
  if (&area == &m_statusArea) {
    // With a picture 300 high this cuts the status from 260..290 to 260..281, which leaves 21
    // pixels to size and centre it in.
    rect.bottom = std::min(rect.bottom, AreaRect(m_versionArea, width, height).top);
  }
  return rect;
}

void CWndSplashScreen::DrawArea(CDC& dc, SplashTextArea& area, const std::u16string& text) {
  // Leaving before the size is chosen keeps pointSize at 0, so an empty text does not fix a size
  // for the text that follows.
  if (text.empty()) return;
  CRect rect = TextRect(area);
  if (area.pointSize == 0) {
    area.pointSize = ChooseSplashPointSize(dc, area.face, text, rect.Width(), rect.Height(),
                                           &area.lineHeight);
  }
  CFont font;
  if (!font.CreatePointFont(area.pointSize * 10, area.face)) return;
  CFont* old = dc.SelectObject(&font);
  const int oldMode = dc.SetBkMode(TRANSPARENT);
  const COLORREF oldColor = dc.SetTextColor(area.color);
  dc.DrawText(text.c_str(), static_cast<int>(text.size()), &rect, area.format);
  dc.SetTextColor(oldColor);
  dc.SetBkMode(oldMode);
  dc.SelectObject(old);
}

void CWndSplashScreen::OnTimer(UINT_PTR id) {
  if (id != kSplashHideTimer) {
    CWnd::OnTimer(id);
    return;
  }
  // A window timer repeats until it is killed; one run is enough to hide the window.
  KillTimer(kSplashHideTimer);
  ShowWindow(SW_HIDE);
}

// The framework calls this last in the window's life, so the object must come from new.
void CWndSplashScreen::PostNcDestroy() { delete this; }
