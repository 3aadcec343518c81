// Status bars: ribbon status elements and indicator panes.

#include "platform/ui/afx_statusbar.h"

#include <algorithm>

#include <QString>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {
// Blank pixels kept at the left and right of a ribbon element: ElementWidth adds it twice and
// OnPaintPane insets by it, so both must use the same value.
constexpr int kStatusMargin = 6;

// Gives 0 for empty text or a null window, so a width asked for before the window exists carries
// no text part.
int StatusTextWidth(HWND hwnd, const CString& text) {
  if (text.IsEmpty() || hwnd == nullptr) return 0;
  HDC dc = GetDC(hwnd);
  // A DC from GetDC doesn't carry the window's font. Without selecting it the text would be
  // measured in another font than the paint code draws with.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
  // The window's font has to leave the DC before the DC is given back; old stays null when nothing
  // was selected.
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// The tip shows as the window's own tooltip while the mouse is over its part.
void ShowStatusTip(HWND hwnd, const CString& tip) {
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  if (widget == nullptr) return;
  // Runs on every mouse move over a bar, so the tooltip is set only when its text differs. An
  // empty tip clears the one left by the previous part.
  const QString text = QString::fromUtf16(tip.GetString(), tip.GetLength());
  if (widget->toolTip() != text) widget->setToolTip(text);
}

// An icon's own size (0 x 0 for none).
SIZE StatusIconSize(HICON icon) {
  SIZE size{0, 0};
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return size;
  BITMAP bitmap{};
  // The colour bitmap has the icon's real height, so it is preferred. With only a mask, a 16 x 32
  // bitmap means a 16 x 16 icon.
  HBITMAP picture = info.hbmColor ? info.hbmColor : info.hbmMask;
  if (picture != nullptr && GetObjectW(picture, sizeof bitmap, &bitmap) != 0) {
    size.cx = bitmap.bmWidth;
    // A mask without colour holds the AND and XOR halves one above the other.
    size.cy = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
  }
  // GetIconInfo creates both bitmaps for the caller, so they are deleted here even when GetObjectW
  // failed; otherwise each measurement would leak GDI objects.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return size;
}

// Draws one vertically centred line, cut with an ellipsis when the rectangle is too narrow.
// DT_NOPREFIX keeps an ampersand in the text as a plain character.
void DrawStatusText(HDC dc, const CString& text, CRect rect) {
  DrawTextW(dc, text.GetString(), -1, &rect,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
}
}  // namespace

// ---- CMFCRibbonStatusBarPane --------------------------------------------------------------

CMFCRibbonStatusBarPane::CMFCRibbonStatusBarPane(UINT id, const WCHAR* text, BOOL isStatic,
                                                 HICON icon, const WCHAR* almostLargeText,
                                                 BOOL /*alphaBlendIcon*/)
    : id_(id),
      text_(text ? text : u""),
      almostLargeText_(almostLargeText ? almostLargeText : u""),
      icon_(icon),
      static_(isStatic != FALSE) {}

CMFCRibbonStatusBarPane::~CMFCRibbonStatusBarPane() = default;

// ---- CMFCRibbonStatusBar ------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCRibbonStatusBar, CPane)

CMFCRibbonStatusBar::CMFCRibbonStatusBar() = default;
CMFCRibbonStatusBar::~CMFCRibbonStatusBar() = default;

BOOL CMFCRibbonStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  // Whatever alignment the caller passes is replaced by the bottom one; the other style bits are
  // kept.
  style = (style & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_BOTTOM;
  if (!CreatePane(0, nullptr, style, CRect(0, 0, 100, kHeight), parent, id, 0)) return FALSE;
  // Elements may be added before the window exists, when RecalcLayout returns at once, so they get
  // their rectangles here.
  RecalcLayout();
  return TRUE;
}

// The list takes ownership through a smart pointer: pass a heap object, once, and to one list
// only. No layout happens here, so with the window already made the element has no place until
// RecalcLayout runs. A null element is ignored.
void CMFCRibbonStatusBar::AddElement(CMFCRibbonStatusBarPane* element, const WCHAR* /*label*/,
                                     BOOL visible) {
  if (element == nullptr) return;
  element->SetVisible(visible);
  elements_.emplace_back(element);
}

// Same ownership and layout rules as AddElement, but these elements are placed from the right
// edge, the first one added being the rightmost.
void CMFCRibbonStatusBar::AddExtendedElement(CMFCRibbonStatusBarPane* element,
                                             const WCHAR* /*label*/, BOOL visible) {
  if (element == nullptr) return;
  element->SetVisible(visible);
  extended_.emplace_back(element);
}

CMFCRibbonStatusBarPane* CMFCRibbonStatusBar::GetElement(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return elements_[static_cast<size_t>(index)].get();
}

CMFCRibbonStatusBarPane* CMFCRibbonStatusBar::GetExElement(int index) const {
  if (index < 0 || index >= GetExCount()) return nullptr;
  return extended_[static_cast<size_t>(index)].get();
}

// Searches the main elements before the extended ones, so with a duplicate id the first main
// element wins. The pointer stays owned by the bar.
CMFCRibbonStatusBarPane* CMFCRibbonStatusBar::FindElement(UINT id) const {
  for (const auto& e : elements_) {
    if (e->GetID() == id) return e.get();
  }
  for (const auto& e : extended_) {
    if (e->GetID() == id) return e.get();
  }
  return nullptr;
}

// Destroys the elements, so pointers got earlier from GetElement, GetExElement or FindElement
// dangle afterwards.
void CMFCRibbonStatusBar::RemoveAll() {
  elements_.clear();
  extended_.clear();
  RecalcLayout();
}

int CMFCRibbonStatusBar::ElementWidth(const CMFCRibbonStatusBarPane& element) const {
  // A non-empty almost-large text sets the width in place of the shown text, so the element keeps
  // its size while its text changes.
  const CString& measure =
      element.GetAlmostLargeText().IsEmpty() ? element.GetText() : element.GetAlmostLargeText();
  int width = StatusTextWidth(m_hWnd, measure);
  // The 4 pixel gap is added only when there is text. A 40 pixel text with a 16 pixel icon gives
  // 40 + 16 + 4 + 2 * 6 = 72; the icon alone gives 16 + 12 = 28.
  if (element.GetIcon() != nullptr) width += StatusIconSize(element.GetIcon()).cx + (width > 0 ? 4 : 0);
  return width + 2 * kStatusMargin;
}

// Places the extended elements first, from the right edge inwards, then the main ones from the
// left up to where those end. In a client 300 wide, extended widths 50 and 60 take 250-300 and
// 190-250; main widths 120 and 100 then take 0-120 and 120-190, the second cut short.
void CMFCRibbonStatusBar::RecalcLayout() {
  if (m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  int right = client.right;
  for (const auto& e : extended_) {
    if (!e->IsVisible()) {
      // A hidden element gets an empty rectangle and leaves right unchanged, so its neighbours
      // close the gap.
      e->rect_ = CRect();
      continue;
    }
    const int width = ElementWidth(*e);
    // Clamping to the client's left edge keeps right from falling below it, so the main elements
    // below never get an inverted rectangle.
    e->rect_ = CRect(std::max<int>(client.left, right - width), client.top, right, client.bottom);
    right = e->rect_.left;
  }
  int left = client.left;
  for (const auto& e : elements_) {
    if (!e->IsVisible()) {
      e->rect_ = CRect();
      continue;
    }
    const int width = ElementWidth(*e);
    e->rect_ = CRect(left, client.top, std::min(right, left + width), client.bottom);
    left = e->rect_.right;
  }
  Invalidate();
}

// Gives an empty string where no visible element lies, which makes ShowStatusTip clear the
// tooltip.
CString CMFCRibbonStatusBar::GetTipAt(CPoint point) const {
  for (const auto* list : {&elements_, &extended_}) {
    for (const auto& e : *list) {
      if (e->IsVisible() && e->GetRect().PtInRect(point)) return e->GetToolTipText();
    }
  }
  return CString();
}

// The extended elements hang from the right edge and the main ones are cut against them, so a new
// size makes the stored rectangles stale.
void CMFCRibbonStatusBar::OnPaneSized() { RecalcLayout(); }

// Draws from the rectangles stored by RecalcLayout and measures no text, so a change of text, icon
// or visibility needs a layout before it shows properly.
void CMFCRibbonStatusBar::OnPaintPane(HDC dc) {
  CRect client;
  GetClientRect(&client);
  HBRUSH back = CreateSolidBrush(RGB(214, 222, 236));
  FillRect(dc, &client, back);
  DeleteObject(back);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  HBRUSH line = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  for (const auto* list : {&elements_, &extended_}) {
    for (const auto& e : *list) {
      if (!e->IsVisible()) continue;
      CRect r = e->GetRect();
      // Follows the sums of ElementWidth: in an element 72 wide at 0 with a 16 pixel icon, the
      // text runs from 6 + 16 + 4 = 26 to 72 - 6 = 66, the 40 pixels measured for it.
      int textLeft = r.left + kStatusMargin;
      if (e->GetIcon() != nullptr) {
        const SIZE icon = StatusIconSize(e->GetIcon());
        DrawIconEx(dc, textLeft, r.top + (r.Height() - icon.cy) / 2, e->GetIcon(), icon.cx, icon.cy,
                   0, nullptr, DI_NORMAL);
        textLeft += icon.cx + 4;
      }
      SetTextColor(dc, GetSysColor(e->IsDisabled() ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT));
      DrawStatusText(dc, e->GetText(), CRect(textLeft, r.top, r.right - kStatusMargin, r.bottom));
      // A one pixel line in the element's last column, inside the right margin, so it doesn't
      // touch the text.
      CRect separator(r.right - 1, r.top + 3, r.right, r.bottom - 3);
      FillRect(dc, &separator, line);
    }
  }
  DeleteObject(line);
  if (old != nullptr) SelectObject(dc, old);
}

LRESULT CMFCRibbonStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The shared pane handling goes first; a message it takes never reaches the cases below.
  if (HandleDrawnPaneMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_IDLEUPDATECMDUI:
      UpdateElements(static_cast<BOOL>(wParam));
      return 0;
    case WM_MOUSEMOVE:
      // The casts to short keep the sign of each coordinate: 0xFFFF means -1, not 65535. The
      // message then still goes on to CPane.
      ShowStatusTip(m_hWnd, GetTipAt(CPoint(static_cast<short>(lParam & 0xFFFF),
                                            static_cast<short>((lParam >> 16) & 0xFFFF))));
      break;
    default:
      break;
  }
  return CPane::WindowProc(message, wParam, lParam);
}

void CMFCRibbonStatusBar::UpdateElements(BOOL disableIfNoHandler) {
  CWnd* target = GetDockingFrame();
  // Commands are offered to the docking frame, or to the parent when there is none; with neither,
  // the elements keep their state.
  if (target == nullptr) target = GetParent();
  if (target == nullptr) return;
  bool changed = false;
  UINT index = 0;
  for (const auto* list : {&elements_, &extended_}) {
    for (const auto& e : *list) {
      CCmdUIState state(e->GetID());
      // The index runs on across both lists: with three main elements, the first extended one gets
      // 3.
      state.m_nIndex = index++;
      // A static element is never disabled merely for lacking a handler, even when the caller asks
      // for that.
      state.DoUpdate(target, disableIfNoHandler && !e->IsStatic());
      const bool disabled = state.m_bEnabled == FALSE;
      if (disabled != e->disabled_) {
        e->disabled_ = disabled;
        changed = true;
      }
      if (state.m_bTextChanged && e->GetText() != state.m_strText) {
        e->SetText(state.m_strText);
        changed = true;
      }
    }
  }
  // New text can change an element's width, so a full layout is needed, not just a repaint. Doing
  // it only on a change keeps idle updates from repainting the bar each time.
  if (changed) RecalcLayout();
}

// ---- CMFCStatusBar ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCStatusBar, CPane)

CMFCStatusBar::CMFCStatusBar() = default;
CMFCStatusBar::~CMFCStatusBar() = default;

BOOL CMFCStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  return CreateEx(parent, 0, style, id);
}

BOOL CMFCStatusBar::CreateEx(CWnd* parent, DWORD controlStyle, DWORD style, UINT id) {
  // The size grip is the only control style bit used. It is stored before CreatePane so that a
  // layout during creation already leaves room for the grip.
  sizeGrip_ = (controlStyle & SBARS_SIZEGRIP) != 0;
  style = (style & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_BOTTOM;
  return CreatePane(0, nullptr, style, CRect(0, 0, 100, kHeight), parent, id, 0);
}

int CMFCStatusBar::TextWidth(const CString& text) const { return StatusTextWidth(m_hWnd, text); }

// Replaces all panes. The old ones go first, so a failure leaves an empty bar, not the previous
// one. Pane widths are measured here from the loaded strings, which needs the window to exist,
// since TextWidth gives 0 without it.
BOOL CMFCStatusBar::SetIndicators(const UINT* ids, int count) {
  panes_.clear();
  if (ids == nullptr || count < 0) {
    Layout();
    return FALSE;
  }
  // The panes are gathered in a local list and moved in only when every string has loaded, so a
  // missing string never leaves half a set.
  std::vector<Pane> panes;
  for (int i = 0; i < count; ++i) {
    Pane pane{ids[i], SBPS_NORMAL, 0, CString(), CString(), nullptr, SIZE{0, 0}};
    if (pane.id == ID_SEPARATOR) {
      // A separator has no string or width of its own; it takes a share of the spare room and is
      // drawn without a frame.
      pane.style = SBPS_STRETCH | SBPS_NOBORDERS;
    } else {
      if (!pane.text.LoadString(pane.id)) {
        Layout();
        return FALSE;
      }
      pane.textWidth = TextWidth(pane.text);
    }
    panes.push_back(pane);
  }
  panes_ = std::move(panes);
  Layout();
  return TRUE;
}

int CMFCStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (panes_[static_cast<size_t>(i)].id == id) return i;
  }
  return -1;
}

// A bad index gives ID_SEPARATOR, which a real separator gives too, so the result can't tell the
// two apart.
UINT CMFCStatusBar::GetItemID(int index) const {
  return Valid(index) ? panes_[static_cast<size_t>(index)].id : ID_SEPARATOR;
}

void CMFCStatusBar::GetItemRect(int index, RECT* rect) const {
  if (rect == nullptr) return;
  *rect = Valid(index) && static_cast<size_t>(index) < rects_.size()
              ? rects_[static_cast<size_t>(index)]
              : CRect();
}

// The pane keeps its width, so text longer than the room is drawn with an ellipsis; use
// SetPaneWidth to widen it. Null clears the text.
BOOL CMFCStatusBar::SetPaneText(int index, const WCHAR* text, BOOL update) {
  if (!Valid(index)) return FALSE;
  panes_[static_cast<size_t>(index)].text = text ? text : u"";
  if (update && m_hWnd != nullptr) Invalidate();
  return TRUE;
}

CString CMFCStatusBar::GetPaneText(int index) const {
  return Valid(index) ? panes_[static_cast<size_t>(index)].text : CString();
}

void CMFCStatusBar::SetPaneIcon(int index, HICON icon, BOOL update) {
  if (!Valid(index)) return;
  panes_[static_cast<size_t>(index)].icon = icon;
  // The size is kept with the pane, so Layout and painting needn't query the icon again. A null
  // icon gives 0 x 0 and frees its room.
  panes_[static_cast<size_t>(index)].iconSize = StatusIconSize(icon);
  // The icon's room comes and goes with it.
  Layout();
  // Layout has already invalidated the bar; update only decides whether it is painted at once or
  // with the next paint message.
  if (update && m_hWnd != nullptr) UpdateWindow();
}

HICON CMFCStatusBar::GetPaneIcon(int index) const {
  return Valid(index) ? panes_[static_cast<size_t>(index)].icon : nullptr;
}

void CMFCStatusBar::SetTipText(int index, const WCHAR* tip) {
  if (Valid(index)) panes_[static_cast<size_t>(index)].tip = tip ? tip : u"";
}

CString CMFCStatusBar::GetTipText(int index) const {
  return Valid(index) ? panes_[static_cast<size_t>(index)].tip : CString();
}

void CMFCStatusBar::SetPaneWidth(int index, int cx) {
  if (!Valid(index)) return;
  Pane& pane = panes_[static_cast<size_t>(index)];
  // cx covers the icon but not the margins, which Layout adds. With a 16 pixel icon, 100 leaves 84
  // for the text, while 10 leaves 0 and GetPaneWidth then reports 16. A stretching pane stores the
  // value, but Layout doesn't use it.
  pane.textWidth = std::max(0, cx - static_cast<int>(pane.iconSize.cx));
  Layout();
}

int CMFCStatusBar::GetPaneWidth(int index) const {
  if (!Valid(index)) return 0;
  const Pane& pane = panes_[static_cast<size_t>(index)];
  return pane.textWidth + static_cast<int>(pane.iconSize.cx);
}

void CMFCStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (!Valid(index)) return;
  Pane& pane = panes_[static_cast<size_t>(index)];
  pane.id = id;
  // The whole style is replaced, SBPS_DISABLED included, so a caller who wants to keep that bit
  // must pass it again.
  pane.style = style;
  pane.textWidth = std::max(0, width - static_cast<int>(pane.iconSize.cx));
  Layout();
}

void CMFCStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
  if (!Valid(index)) {
    id = ID_SEPARATOR;
    style = 0;
    width = 0;
    return;
  }
  const Pane& pane = panes_[static_cast<size_t>(index)];
  id = pane.id;
  style = pane.style;
  width = GetPaneWidth(index);
}

UINT CMFCStatusBar::GetPaneStyle(int index) const {
  return Valid(index) ? panes_[static_cast<size_t>(index)].style : 0;
}

void CMFCStatusBar::SetPaneStyle(int index, UINT style) {
  if (!Valid(index)) return;
  panes_[static_cast<size_t>(index)].style = style;
  // The style may switch SBPS_STRETCH on or off, which moves the other panes too, so a repaint
  // wouldn't be enough.
  Layout();
}

void CMFCStatusBar::Layout() {
  // Done even without a window: rects_ must have one entry per pane, since OnPaintPane and
  // GetTipAt use the same index for both lists.
  rects_.assign(panes_.size(), CRect());
  if (m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  const int right = client.right - (sizeGrip_ ? kGripSize : 0);
  // Fixed panes take their widths; stretching panes share what is left.
  int fixed = 0;
  int stretching = 0;
  for (const Pane& pane : panes_) {
    if (pane.style & SBPS_STRETCH) {
      ++stretching;
      // A stretching pane still needs its icon and margins, so these count as fixed; its text
      // width doesn't.
      fixed += static_cast<int>(pane.iconSize.cx) + 2 * kPaneMargin;
    } else {
      fixed += pane.textWidth + static_cast<int>(pane.iconSize.cx) + 2 * kPaneMargin;
    }
  }
  // When the fixed parts don't fit, spare is 0 and stretching panes shrink to icon and margins.
  const int spare = std::max(0, right - client.left - fixed);
  int left = client.left;
  int given = 0;
  for (size_t i = 0; i < panes_.size(); ++i) {
    const Pane& pane = panes_[i];
    int width = static_cast<int>(pane.iconSize.cx) + 2 * kPaneMargin;
    if (pane.style & SBPS_STRETCH) {
      // The last stretching pane also takes the remainder, so no pixel is lost: 101 spare pixels
      // over two panes give 50 and 51. The division can't be by zero, as this branch runs only
      // when a stretching pane was counted.
      const int share = spare / stretching + (given == stretching - 1 ? spare % stretching : 0);
      width += share;
      ++given;
    } else {
      width += pane.textWidth;
    }
    // Panes past the right limit are cut there and end up with empty rectangles, which OnPaintPane
    // skips.
    rects_[i] = CRect(left, client.top, std::min(right, left + width), client.bottom);
    left = rects_[i].right;
  }
  Invalidate();
}

void CMFCStatusBar::UpdatePanes() {
  CWnd* target = GetDockingFrame();
  if (target == nullptr) target = GetParent();
  if (target == nullptr) return;
  bool changed = false;
  for (size_t i = 0; i < panes_.size(); ++i) {
    Pane& pane = panes_[i];
    if (pane.id == ID_SEPARATOR) continue;
    CCmdUIState state(pane.id);
    state.m_nIndex = static_cast<UINT>(i);
    // When DoUpdate reports false the pane keeps its text and state, so text set through
    // SetPaneText survives idle updates.
    if (!state.DoUpdate(target, FALSE)) continue;
    const UINT style = state.m_bEnabled ? (pane.style & ~SBPS_DISABLED) : (pane.style | SBPS_DISABLED);
    if (style != pane.style) {
      pane.style = style;
      changed = true;
    }
    if (state.m_bTextChanged && pane.text != state.m_strText) {
      pane.text = state.m_strText;
      changed = true;
    }
  }
  // Widths don't depend on the current text here, so a repaint is enough, unlike in
  // CMFCRibbonStatusBar::UpdateElements.
  if (changed) Invalidate();
}

CString CMFCStatusBar::GetTipAt(CPoint point) const {
  for (size_t i = 0; i < rects_.size(); ++i) {
    if (rects_[i].PtInRect(point)) return panes_[i].tip;
  }
  return CString();
}

void CMFCStatusBar::OnPaneSized() { Layout(); }

void CMFCStatusBar::OnPaintPane(HDC dc) {
  CRect client;
  GetClientRect(&client);
  // GetSysColorBrush returns a brush owned by the system, so it isn't deleted; the frame brush
  // below is created here and must be.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  for (size_t i = 0; i < panes_.size(); ++i) {
    const Pane& pane = panes_[i];
    CRect r = rects_[i];
    if (r.IsRectEmpty()) continue;
    if ((pane.style & SBPS_NOBORDERS) == 0) {
      // The frame is inset by one pixel at each side, which leaves a two pixel gap between
      // neighbouring panes.
      CRect border(r.left + 1, r.top + 2, r.right - 1, r.bottom - 2);
      FrameRect(dc, &border, frame);
    }
    int textLeft = r.left + kPaneMargin;
    if (pane.icon != nullptr) {
      DrawIconEx(dc, textLeft, r.top + (r.Height() - pane.iconSize.cy) / 2, pane.icon,
                 pane.iconSize.cx, pane.iconSize.cy, 0, nullptr, DI_NORMAL);
      textLeft += pane.iconSize.cx;
    }
    SetTextColor(dc, GetSysColor((pane.style & SBPS_DISABLED) ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT));
    DrawStatusText(dc, pane.text, CRect(textLeft, r.top, r.right - kPaneMargin, r.bottom));
  }
  if (sizeGrip_) {
    // Three diagonal rows of dots in the corner.
    for (int row = 0; row < 3; ++row) {
      // Row n has n + 1 dots of 2 x 2 pixels, 4 pixels apart, six in all. Row 0 is the dot nearest
      // the corner; in row 2, k moves left while row - k moves up, which gives the diagonal.
      for (int k = 0; k <= row; ++k) {
        const int x = client.right - 4 - 4 * k;
        const int y = client.bottom - 4 - 4 * (row - k);
        CRect dot(x - 2, y - 2, x, y);
        FillRect(dc, &dot, frame);
      }
    }
  }
  DeleteObject(frame);
  if (old != nullptr) SelectObject(dc, old);
}

LRESULT CMFCStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleDrawnPaneMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_IDLEUPDATECMDUI:
      // wParam isn't used here: a pane without a handler is left as it is, never disabled.
      UpdatePanes();
      return 0;
    case WM_MOUSEMOVE:
      ShowStatusTip(m_hWnd, GetTipAt(CPoint(static_cast<short>(lParam & 0xFFFF),
                                            static_cast<short>((lParam >> 16) & 0xFFFF))));
      break;
    default:
      break;
  }
  return CPane::WindowProc(message, wParam, lParam);
}
