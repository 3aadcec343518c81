#include "products/winnt/guest/framework/logon_layout.h"

#include <algorithm>
#include <string>

#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/own_controls.h"

namespace logon_layout {

namespace {
constexpr int kMargin = 7;        // dialog units round the frame and the buttons
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;
constexpr int kBannerHeight = 31;  // without a picture
constexpr int kFrameGap = 4;       // between the banner and the frame
}  // namespace

Grid::Grid(CDlgBase& dialog) : owner_(dialog), dialog_(dialog.GetSafeHwnd()) {}

int Grid::X(int units) const {
  RECT r{0, 0, units, 0};
  MapDialogRect(dialog_, &r);
  return r.right;
}

int Grid::Y(int units) const {
  RECT r{0, 0, 0, units};
  MapDialogRect(dialog_, &r);
  return r.bottom;
}

int Grid::ClientWidth() const {
  RECT client{};
  GetClientRect(dialog_, &client);
  return client.right - client.left;
}

bool Grid::Shown(int id) const {
  const HWND control = GetDlgItem(dialog_, id);
  return control != nullptr &&
         (static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & WS_VISIBLE) != 0;
}

void Grid::Show(int id, bool shown) const {
  if (const HWND control = GetDlgItem(dialog_, id)) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

void Grid::Place(int id, int x, int y, int cx, int cy) const {
  if (const HWND control = GetDlgItem(dialog_, id)) MoveWindow(control, x, y, cx, cy, TRUE);
}

int Grid::TextWidth(int id, int extra) const {
  const HWND control = GetDlgItem(dialog_, id);
  return control ? CDlgBase::MeasureWindowText(control) + extra : 0;
}

int Grid::TextHeight(int id, int width) const {
  CWnd* control = CWnd::FromHandle(GetDlgItem(dialog_, id));
  const int line = Y(8);
  if (!control) return line;
  return std::max(line, owner_.GetTextHeightForWidth(control, width));
}

int Grid::PlaceBanner(CStaticPng& banner, int id) const {
  const int width = ClientWidth();
  int height = Y(kBannerHeight);
  const CSize picture = banner.GetPictureSize();
  if (picture.cx > 0 && picture.cy > 0) height = (width * picture.cy + picture.cx / 2) / picture.cx;
  Place(id, 0, 0, width, height);
  return height + Y(kFrameGap);
}

void Grid::PlaceFrameAndButtons(int groupId, int top, int bottom,
                                std::initializer_list<int> buttons) const {
  const int width = ClientWidth();
  const int margin = X(kMargin);
  if (groupId != 0) Place(groupId, margin, top, width - 2 * margin, bottom - top);
  const int buttonTop = bottom + Y(kMargin);
  int right = width - margin;
  for (int id : buttons) {
    if (!Shown(id)) continue;
    // As wide as the text needs, in any language.
    const int buttonWidth = std::max(X(kButtonWidth), TextWidth(id, X(10)));
    Place(id, right - buttonWidth, buttonTop, buttonWidth, Y(kButtonHeight));
    right -= buttonWidth + X(kButtonGap);
  }
  const int clientHeight = buttonTop + Y(kButtonHeight) + Y(kMargin);
  RECT window{};
  RECT client{};
  GetWindowRect(dialog_, &window);
  GetClientRect(dialog_, &client);
  const int frameHeight = (window.bottom - window.top) - (client.bottom - client.top);
  SetWindowPos(dialog_, nullptr, 0, 0, window.right - window.left, clientHeight + frameHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ShowHostInFrame(HWND frame, const std::u16string& hostName) {
  if (frame == nullptr || hostName.empty()) return;
  WCHAR buffer[512] = {};
  const int length = GetWindowTextW(frame, buffer, 512);
  std::u16string text(buffer, static_cast<std::size_t>(std::max(0, length)));
  const std::u16string suffix = u": " + hostName;
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return;
  }
  text += suffix;
  SetWindowTextW(frame, text.c_str());
}

void CloseNotifying(CDialog& dialog, HWND notifyWindow, UINT notifyMessage, bool modeless,
                    int result) {
  if (notifyWindow != nullptr) {
    ::PostMessageW(notifyWindow, notifyMessage, static_cast<WPARAM>(result), 0);
  }
  if (modeless) {
    dialog.DestroyWindow();
  } else {
    dialog.EndDialog(result);
  }
}

}  // namespace logon_layout
