// The caption bar: icon, text, button and, as a message bar, a close box.

#include "platform/ui/afx_captionbar.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {
constexpr int kMargin = 6;
constexpr int kIconSize = 16;
constexpr int kCloseSize = 16;
constexpr int kArrowWidth = 12;

SIZE CaptionTextSize(HWND hwnd, const CString& text) {
  SIZE size{0, 0};
  if (text.IsEmpty()) return size;
  HDC dc = GetDC(hwnd);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}
}  // namespace

IMPLEMENT_DYNAMIC(CMFCCaptionBar, CPane)

CMFCCaptionBar::~CMFCCaptionBar() = default;

BOOL CMFCCaptionBar::Create(DWORD style, CWnd* parent, UINT id, int height, BOOL messageBarMode) {
  messageBarMode_ = messageBarMode != FALSE;
  if (height < 0) height = messageBarMode_ ? kMessageBarHeight : kDefaultHeight;
  // Always across the top of what the bars before it left.
  style = (style & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_TOP;
  return CreatePane(0, nullptr, style, CRect(0, 0, 100, height), parent, id, 0);
}

void CMFCCaptionBar::SetText(const CString& text, BarElementAlignment alignment) {
  text_ = text;
  textAlignment_ = alignment;
  if (m_hWnd != nullptr) Invalidate();
}

void CMFCCaptionBar::RemoveText() { SetText(CString()); }

void CMFCCaptionBar::SetButton(const CString& label, UINT command, BarElementAlignment alignment,
                               BOOL hasDropDownArrow) {
  buttonText_ = label;
  buttonCommand_ = command;
  buttonAlignment_ = alignment;
  buttonArrow_ = hasDropDownArrow != FALSE;
  if (m_hWnd != nullptr) Invalidate();
}

void CMFCCaptionBar::SetButtonToolTip(const CString& tip, const CString& description) {
  buttonTip_ = tip;
  buttonDescription_ = description;
}

void CMFCCaptionBar::EnableButton(BOOL enable) {
  buttonEnabled_ = enable != FALSE;
  if (m_hWnd != nullptr) Invalidate();
}

void CMFCCaptionBar::RemoveButton() {
  buttonText_ = CString();
  buttonCommand_ = 0;
  buttonTip_ = CString();
  buttonDescription_ = CString();
  if (m_hWnd != nullptr) Invalidate();
}

void CMFCCaptionBar::SetIcon(HICON icon, BarElementAlignment alignment) {
  icon_ = icon;
  iconAlignment_ = alignment;
  if (m_hWnd != nullptr) Invalidate();
}

void CMFCCaptionBar::RemoveIcon() { SetIcon(nullptr); }

CMFCCaptionBar::Layout CMFCCaptionBar::ComputeLayout() const {
  Layout layout;
  if (m_hWnd == nullptr) return layout;
  CRect client;
  GetClientRect(&client);
  int left = client.left + kMargin;
  int right = client.right - kMargin;
  const int midY = (client.top + client.bottom) / 2;
  if (messageBarMode_) {
    layout.close = CRect(right - kCloseSize, midY - kCloseSize / 2, right, midY + kCloseSize / 2);
    right = layout.close.left - kMargin;
  }
  // Each part takes its width from the left or the right end of what is left.
  auto place = [&](int width, int height, BarElementAlignment alignment) {
    CRect r;
    if (alignment == ALIGN_RIGHT) {
      r = CRect(std::max(left, right - width), midY - height / 2, right, midY - height / 2 + height);
      right = r.left - kMargin;
    } else {
      r = CRect(left, midY - height / 2, std::min(right, left + width), midY - height / 2 + height);
      left = r.right + kMargin;
    }
    return r;
  };
  if (icon_ != nullptr) layout.icon = place(kIconSize, kIconSize, iconAlignment_);
  if (!text_.IsEmpty()) {
    const SIZE size = CaptionTextSize(m_hWnd, text_);
    layout.text = place(size.cx, std::max<int>(size.cy, 1), textAlignment_);
  }
  if (!buttonText_.IsEmpty()) {
    const SIZE size = CaptionTextSize(m_hWnd, buttonText_);
    layout.button = place(size.cx + 2 * kMargin + (buttonArrow_ ? kArrowWidth : 0),
                          std::min<int>(client.Height() - 4, size.cy + 8), buttonAlignment_);
  }
  return layout;
}

CRect CMFCCaptionBar::GetIconRect() const { return ComputeLayout().icon; }
CRect CMFCCaptionBar::GetTextRect() const { return ComputeLayout().text; }
CRect CMFCCaptionBar::GetButtonRect() const { return ComputeLayout().button; }
CRect CMFCCaptionBar::GetCloseRect() const { return ComputeLayout().close; }

void CMFCCaptionBar::OnClickButton() {
  if (buttonCommand_ == 0) return;
  CWnd* target = GetDockingFrame();
  if (target == nullptr) target = GetParent();
  if (target == nullptr) return;
  target->SendMessage(WM_COMMAND, buttonCommand_, 0);
}

void CMFCCaptionBar::OnClickCloseButton() { ShowPane(FALSE, FALSE, FALSE); }

void CMFCCaptionBar::OnPaneSized() { Invalidate(); }

void CMFCCaptionBar::OnPaintPane(HDC dc) {
  CRect client;
  GetClientRect(&client);
  // Message bars are the pale yellow of a notice; caption bars the dark of a heading.
  const COLORREF back = messageBarMode_ ? RGB(255, 242, 157) : RGB(70, 80, 100);
  const COLORREF fore = messageBarMode_ ? RGB(0, 0, 0) : RGB(255, 255, 255);
  HBRUSH backBrush = CreateSolidBrush(back);
  FillRect(dc, &client, backBrush);
  DeleteObject(backBrush);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, fore);
  const Layout layout = ComputeLayout();
  if (icon_ != nullptr) {
    DrawIconEx(dc, layout.icon.left, layout.icon.top, icon_, kIconSize, kIconSize, 0, nullptr,
               DI_NORMAL);
  }
  if (!text_.IsEmpty()) {
    CRect r = layout.text;
    DrawTextW(dc, text_.GetString(), -1, &r,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  if (!buttonText_.IsEmpty()) {
    CRect r = layout.button;
    HBRUSH buttonBrush = CreateSolidBrush(messageBarMode_ ? RGB(240, 240, 240) : RGB(100, 112, 136));
    FillRect(dc, &r, buttonBrush);
    DeleteObject(buttonBrush);
    HBRUSH frameBrush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    FrameRect(dc, &r, frameBrush);
    DeleteObject(frameBrush);
    SetTextColor(dc, buttonEnabled_ ? fore : GetSysColor(COLOR_BTNSHADOW));
    CRect label(r.left + kMargin, r.top, r.right - (buttonArrow_ ? kArrowWidth : 0), r.bottom);
    DrawTextW(dc, buttonText_.GetString(), -1, &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (buttonArrow_) {
      CRect arrow(label.right, r.top, r.right - 2, r.bottom);
      DrawTextW(dc, u"\u25BE", -1, &arrow, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SetTextColor(dc, fore);
  }
  if (messageBarMode_) {
    CRect r = layout.close;
    DrawTextW(dc, u"\u00D7", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (old != nullptr) SelectObject(dc, old);
}

LRESULT CMFCCaptionBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleDrawnPaneMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_LBUTTONUP: {
      const POINT p{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
      const Layout layout = ComputeLayout();
      if (buttonEnabled_ && !buttonText_.IsEmpty() && layout.button.PtInRect(p)) {
        OnClickButton();
        return 0;
      }
      if (messageBarMode_ && layout.close.PtInRect(p)) {
        OnClickCloseButton();
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return CPane::WindowProc(message, wParam, lParam);
}
