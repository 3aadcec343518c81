#include "products/winnt/guest/framework/own_controls.h"

#include <algorithm>

#include <QImage>
#include <QPainter>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/resource.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_qt.h"

// ---- CStaticPng -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CStaticPng, CStatic)

BEGIN_MESSAGE_MAP(CStaticPng, CStatic)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
END_MESSAGE_MAP()

CStaticPng::CStaticPng() = default;
CStaticPng::~CStaticPng() = default;

bool CStaticPng::LoadPng(UINT id) {
  m_picture.reset();
  if (const pgr::ui::ResImage* resource =
          pgr::ui::FindImage(AfxGetResourceHandle(), RT_BITMAP, id, 0)) {
    auto picture = std::make_unique<QImage>();
    if (picture->loadFromData(resource->png, static_cast<int>(resource->size), "PNG") &&
        !picture->isNull()) {
      m_picture = std::move(picture);
    }
  }
  if (m_hWnd) Invalidate();
  return m_picture != nullptr;
}

CSize CStaticPng::GetPictureSize() const {
  return m_picture ? CSize(m_picture->width(), m_picture->height()) : CSize(0, 0);
}

BOOL CStaticPng::OnEraseBkgnd(CDC* /*dc*/) { return TRUE; }

void CStaticPng::OnPaint() {
  CPaintDC dc(this);
  if (!m_picture) return;
  CRect client;
  GetClientRect(&client);
  const double scale = std::min(static_cast<double>(client.Width()) / m_picture->width(),
                                static_cast<double>(client.Height()) / m_picture->height());
  const int width = static_cast<int>(m_picture->width() * scale);
  const int height = static_cast<int>(m_picture->height() * scale);
  const QRect target((client.Width() - width) / 2, (client.Height() - height) / 2, width, height);
  const QImage& picture = *m_picture;
  pgr::gdi::PaintOnDC(dc.m_hDC, [&](QPainter& painter) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(target, picture);
  });
}

// ---- CStaticHyperlink -------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CStaticHyperlink, CStatic)

BEGIN_MESSAGE_MAP(CStaticHyperlink, CStatic)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_MOUSEMOVE()
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
  ON_MESSAGE(WM_LBUTTONDOWN, OnLButtonDownOrDouble)
  ON_MESSAGE(WM_LBUTTONDBLCLK, OnLButtonDownOrDouble)
  ON_WM_LBUTTONUP()
  ON_WM_SETCURSOR()
  ON_WM_GETDLGCODE()
  ON_MESSAGE(WM_CHAR, OnChar)
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CStaticHyperlink::CStaticHyperlink() : m_hHandCursor(LoadCursorW(nullptr, IDC_HAND)) {}

// The hand is a shared system cursor: nothing to destroy.
CStaticHyperlink::~CStaticHyperlink() = default;

COLORREF CStaticHyperlink::CurrentColor() const {
  if (m_bHover) return kHoverColor;
  return m_bVisited ? kVisitedColor : kNormalColor;
}

void CStaticHyperlink::MakeFonts() {
  if (m_fontNormal.GetSafeHandle() && m_fontUnderline.GetSafeHandle()) return;
  auto font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW logFont{};
  GetObjectW(font, sizeof(logFont), &logFont);
  logFont.lfUnderline = FALSE;
  m_fontNormal.DeleteObject();
  m_fontNormal.CreateFontIndirect(&logFont);
  logFont.lfUnderline = m_bUnderline ? TRUE : FALSE;
  m_fontUnderline.DeleteObject();
  m_fontUnderline.CreateFontIndirect(&logFont);
}

BOOL CStaticHyperlink::OnEraseBkgnd(CDC* /*dc*/) { return TRUE; }

void CStaticHyperlink::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  FillRect(dc.m_hDC, &client, GetSysColorBrush(COLOR_3DFACE));
  MakeFonts();
  CFont* previous = dc.SelectObject(m_bUnderline ? &m_fontUnderline : &m_fontNormal);
  const CString text = GetWindowTextString();
  constexpr UINT kFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(CurrentColor());
  CRect textRect = client;
  dc.DrawText(text, &textRect, kFormat);
  if (::GetFocus() == m_hWnd) {
    CRect measured = client;
    dc.DrawText(text, &measured, kFormat | DT_CALCRECT);
    // The measurement comes back at the top; the text itself sits vertically centred.
    const int height = measured.Height();
    measured.top = client.top + (client.Height() - height) / 2;
    measured.bottom = measured.top + height;
    measured.InflateRect(2, 2);
    dc.DrawFocusRect(&measured);
  }
  dc.SelectObject(previous);
}

void CStaticHyperlink::OnMouseMove(UINT /*flags*/, CPoint /*point*/) {
  if (m_bHover) return;
  m_bHover = true;
  Invalidate();
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, HOVER_DEFAULT};
  TrackMouseEvent(&track);
}

// A notifying static reports the press to its parent itself (STN_CLICKED, the same code
// as BN_CLICKED); the link tells its parent once, on release, so the press stays here.
LRESULT CStaticHyperlink::OnLButtonDownOrDouble(WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

LRESULT CStaticHyperlink::OnMouseLeave(WPARAM /*wParam*/, LPARAM /*lParam*/) {
  m_bHover = false;
  Invalidate();
  return 0;
}

void CStaticHyperlink::OnLButtonUp(UINT /*flags*/, CPoint point) {
  CRect client;
  GetClientRect(&client);
  if (client.PtInRect(point)) Open();
}

BOOL CStaticHyperlink::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  if (m_hHandCursor) {
    ::SetCursor(m_hHandCursor);
    return TRUE;
  }
  return CStatic::OnSetCursor(wnd, hitTest, message);
}

UINT CStaticHyperlink::OnGetDlgCode() { return static_cast<UINT>(DLGC_WANTCHARS); }

LRESULT CStaticHyperlink::OnChar(WPARAM ch, LPARAM /*flags*/) {
  if (ch == 13 || ch == 32) {
    Open();
    return 0;
  }
  return Default();
}

void CStaticHyperlink::OnSetFocus(CWnd* oldWnd) {
  CStatic::OnSetFocus(oldWnd);
  Invalidate();
}

void CStaticHyperlink::OnKillFocus(CWnd* newWnd) {
  CStatic::OnKillFocus(newWnd);
  Invalidate();
}

void CStaticHyperlink::Open() {
  m_bVisited = true;
  Invalidate();
  if (!m_strTarget.IsEmpty()) {
    ShellExecuteW(m_hWnd, u"open", m_strTarget, nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  if (CWnd* parent = GetParent()) {
    parent->SendMessage(WM_COMMAND,
                        MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), BN_CLICKED),
                        reinterpret_cast<LPARAM>(m_hWnd));
  }
}

// ---- bold copies ------------------------------------------------------------------------------

namespace {

void MakeBoldFont(CWnd& control, CFont& bold) {
  const auto font = reinterpret_cast<HFONT>(control.SendMessage(WM_GETFONT));
  if (!font) return;
  LOGFONTW logFont{};
  if (GetObjectW(font, sizeof(logFont), &logFont) == 0) return;
  logFont.lfWeight = FW_BOLD;
  // The control may still show the previous bold copy: replace it only after switching.
  CFont fresh;
  if (!fresh.CreateFontIndirect(&logFont)) return;
  control.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(fresh.GetSafeHandle()), TRUE);
  bold.DeleteObject();
  bold.Attach(fresh.Detach());
}

}  // namespace

IMPLEMENT_DYNAMIC(CStaticBold, CStatic)

void CStaticBold::MakeBold() { MakeBoldFont(*this, m_fontBold); }

IMPLEMENT_DYNAMIC(CButtonBold, CButton)

void CButtonBold::MakeBold() { MakeBoldFont(*this, m_fontBold); }
