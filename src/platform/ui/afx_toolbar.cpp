// The framework toolbar over the common toolbar control: buttons, menu buttons, docking
// and floating.

#include "platform/ui/afx_toolbar.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

// A deep copy of a popup menu: its items, states and submenus.
HMENU CopyPopup(HMENU source) {
  // A null or stale handle gives null, which ControlButton later reads as a button without a
  // popup. An empty popup still gives a real, empty menu.
  if (source == nullptr || !IsMenu(source)) return nullptr;
  HMENU copy = CreatePopupMenu();
  const int count = GetMenuItemCount(source);
  for (int i = 0; i < count; ++i) {
    const UINT state = GetMenuState(source, static_cast<UINT>(i), MF_BYPOSITION);
    // A caption longer than 255 characters is cut to fit, the last place being kept for the
    // terminator.
    WCHAR text[256] = {};
    GetMenuStringW(source, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    // GetMenuState puts the flags in the low byte and, for an item that opens a submenu, the
    // submenu's item count in the high byte. These three flags are low-byte bits, so the count
    // cannot leak into the copy.
    const UINT keep = state & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    // The submenu test has to come before the separator test: a submenu of 8 items reports its
    // count as 0x0800, which is the bit of MF_SEPARATOR, and would be copied as a plain line.
    if (HMENU sub = GetSubMenu(source, i)) {
      // MF_POPUP hands the copied submenu to its parent, so one DestroyMenu on the top copy frees
      // the whole tree.
      AppendMenuW(copy, MF_POPUP | keep, reinterpret_cast<UINT_PTR>(CopyPopup(sub)), text);
    } else if (state & MF_SEPARATOR) {
      AppendMenuW(copy, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(copy, MF_STRING | keep, GetMenuItemID(source, i), text);
    }
  }
  return copy;
}

// The control's button for a pane button.
TBBUTTON ControlButton(const CMFCToolBarButton& b, bool wrap) {
  // The low byte of m_nStyle becomes the control's style, and the high-word bits are mapped one by
  // one to its state. A checked check box, 0x00010002, gives style 0x02 and the state enabled plus
  // checked; enabled comes from TBBS_DISABLED being absent.
  TBBUTTON t{};
  t.idCommand = static_cast<int>(b.m_nID);
  t.iBitmap = b.IsSeparator() ? 0 : b.m_iImage;
  t.fsStyle = static_cast<BYTE>(b.m_nStyle & 0xFF);
  // With this style a click anywhere on the button arrives as TBN_DROPDOWN instead of WM_COMMAND,
  // which is what leads WindowProc to ShowButtonMenu.
  if (b.GetPopupMenu() != nullptr) t.fsStyle |= BTNS_WHOLEDROPDOWN;
  BYTE state = 0;
  if (!(b.m_nStyle & TBBS_DISABLED)) state |= TBSTATE_ENABLED;
  if (b.m_nStyle & TBBS_CHECKED) state |= TBSTATE_CHECKED;
  if (b.m_nStyle & TBBS_PRESSED) state |= TBSTATE_PRESSED;
  if (b.m_nStyle & TBBS_HIDDEN) state |= TBSTATE_HIDDEN;
  if (b.m_nStyle & TBBS_INDETERMINATE) state |= TBSTATE_INDETERMINATE;
  if (wrap) state |= TBSTATE_WRAP;
  t.fsState = state;
  return t;
}

}  // namespace

// ---- buttons ------------------------------------------------------------------------------

CMFCToolBarButton::CMFCToolBarButton(UINT id, int image, const WCHAR* text, BOOL, BOOL)
    : m_nID(id), m_iImage(image), m_strText(text != nullptr ? text : u"") {}

CMFCToolBarButton::~CMFCToolBarButton() = default;

// The toolbar stores clones, so a derived button with data of its own needs its own override; this
// one would cut it down to the base class and lose its popup.
std::unique_ptr<CMFCToolBarButton> CMFCToolBarButton::Clone() const {
  return std::make_unique<CMFCToolBarButton>(*this);
}

CMFCToolBarMenuButton::CMFCToolBarMenuButton(UINT id, HMENU menu, int image, const WCHAR* text, BOOL userImage)
    : CMFCToolBarButton(id, image, text, userImage), menu_(CopyPopup(menu)) {}

// The destructor destroys the menu, so a copy needs one of its own; a shared handle would be
// destroyed twice.
CMFCToolBarMenuButton::CMFCToolBarMenuButton(const CMFCToolBarMenuButton& other)
    : CMFCToolBarButton(other), menu_(CopyPopup(other.menu_)) {}

CMFCToolBarMenuButton::~CMFCToolBarMenuButton() {
  if (menu_ != nullptr) DestroyMenu(menu_);
}

std::unique_ptr<CMFCToolBarButton> CMFCToolBarMenuButton::Clone() const {
  return std::make_unique<CMFCToolBarMenuButton>(*this);
}

// ---- the toolbar ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCToolBar, CPane)

CMFCToolBar::CMFCToolBar() = default;

CMFCToolBar::~CMFCToolBar() = default;

BOOL CMFCToolBar::Create(CWnd* parent, DWORD style, UINT id) {
  return CreateEx(parent, TBSTYLE_FLAT, style, CRect(1, 1, 1, 1), id);
}

BOOL CMFCToolBar::CreateEx(CWnd* parent, DWORD controlStyle, DWORD style, CRect borders, UINT id) {
  // A second call while the window exists is refused, so control_ is not replaced under a live
  // pane.
  if (parent == nullptr || parent->m_hWnd == nullptr || m_hWnd != nullptr) return FALSE;
  borders_ = borders;
  owner_ = parent->m_hWnd;
  // The 100 by 30 size lasts until AdjustLayout below works out the real one from the buttons and
  // borders.
  if (!CreatePane(0, nullptr, style | WS_CLIPCHILDREN, CRect(0, 0, 100, 30), parent, id, 0)) return FALSE;
  // The low word of a window style belongs to the control class and the high word holds the WS_
  // bits, so the mask keeps controlStyle from changing the latter.
  control_ = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | (controlStyle & 0xFFFF),
                               borders_.left, borders_.top, 10, 10, m_hWnd, nullptr, nullptr, nullptr);
  if (control_ == nullptr) {
    DestroyWindow();
    return FALSE;
  }
  AdjustLayout();
  return TRUE;
}

BOOL CMFCToolBar::LoadToolBar(UINT id, UINT, UINT, BOOL, UINT, UINT, UINT) {
  if (control_ == nullptr) return FALSE;
  // The old buttons go before the resource is read, so a failed load leaves the pane's list empty,
  // not as it was.
  RemoveAllButtons();
  if (!pgr::ui::LoadToolbarResource(control_, AfxGetResourceHandle(), id, RGB(192, 192, 192))) return FALSE;
  resourceId_ = id;
  const int count = static_cast<int>(::SendMessageW(control_, TB_BUTTONCOUNT, 0, 0));
  // Here the list is built from the control, the reverse of SyncControl. Reading in index order
  // makes buttons_[i] and the control's button i the same button, which the messages sent by index
  // rely on.
  for (int i = 0; i < count; ++i) {
    TBBUTTON t{};
    ::SendMessageW(control_, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&t));
    auto b = std::make_unique<CMFCToolBarButton>();
    if (t.fsStyle & BTNS_SEP) {
      // A separator keeps the default m_nID of 0, so GetItemID answers 0 for it just as for an
      // index out of range.
      b->m_nStyle = TBBS_SEPARATOR;
    } else {
      b->m_nID = static_cast<UINT>(t.idCommand);
      b->m_iImage = t.iBitmap;
    }
    buttons_.push_back(std::move(b));
  }
  AdjustLayout();
  return TRUE;
}

CMFCToolBarButton* CMFCToolBar::GetButton(int index) const {
  // The button sits on the heap, so the pointer survives inserting or removing others, but not
  // removing or replacing this one. Writing to its fields does not reach the control until the
  // next SyncControl.
  return index >= 0 && index < GetCount() ? buttons_[static_cast<size_t>(index)].get() : nullptr;
}

UINT CMFCToolBar::GetItemID(int index) const {
  const CMFCToolBarButton* b = GetButton(index);
  return b != nullptr ? b->m_nID : 0;
}

int CMFCToolBar::CommandToIndex(UINT id, int start) const {
  for (int i = std::max(0, start); i < GetCount(); ++i) {
    const CMFCToolBarButton& b = *buttons_[static_cast<size_t>(i)];
    // Separators are passed over because their id is no command; with the default 0 they would
    // match a search for 0.
    if (!b.IsSeparator() && b.m_nID == id) return i;
  }
  return -1;
}

BOOL CMFCToolBar::RemoveButton(int index) {
  if (GetButton(index) == nullptr) return FALSE;
  buttons_.erase(buttons_.begin() + index);
  SyncControl();
  return TRUE;
}

int CMFCToolBar::ReplaceButton(UINT id, const CMFCToolBarButton& button, BOOL all) {
  int replaced = 0;
  // The search resumes at i + 1, so a replacement carrying the same id is not found again and the
  // loop ends. With ids 5, 7, 5 and `all` set, replacing 5 changes indices 0 and 2 and returns 2.
  for (int i = CommandToIndex(id); i >= 0; i = CommandToIndex(id, i + 1)) {
    buttons_[static_cast<size_t>(i)] = button.Clone();
    ++replaced;
    if (!all) break;
  }
  if (replaced > 0) SyncControl();
  return replaced;
}

int CMFCToolBar::InsertButton(const CMFCToolBarButton& button, int index) {
  // With three buttons, -1 and 3 both append and return 3, while 4 is refused.
  if (index < -1 || index > GetCount()) return -1;
  if (index == -1) index = GetCount();
  buttons_.insert(buttons_.begin() + index, button.Clone());
  SyncControl();
  return index;
}

void CMFCToolBar::RemoveAllButtons() {
  buttons_.clear();
  SyncControl();
}

UINT CMFCToolBar::GetButtonStyle(int index) const {
  const CMFCToolBarButton* b = GetButton(index);
  return b != nullptr ? b->m_nStyle : 0;
}

void CMFCToolBar::SetButtonStyle(int index, UINT style) {
  CMFCToolBarButton* b = GetButton(index);
  if (b == nullptr) return;
  // The whole style is overwritten, so a caller changing one flag has to start from GetButtonStyle
  // or it drops the others, TBBS_WRAPPED included.
  b->m_nStyle = style;
  SyncControl();
}

void CMFCToolBar::GetItemRect(int index, RECT* rect) const {
  if (rect == nullptr) return;
  *rect = RECT{0, 0, 0, 0};
  // The result is already zeroed, so a bad index or a refusal by the control gives an empty
  // rectangle, not the caller's old values.
  if (control_ == nullptr || GetButton(index) == nullptr) return;
  RECT r{};
  if (!::SendMessageW(control_, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return;
  ::MapWindowPoints(control_, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  *rect = r;
}

CWnd* CMFCToolBar::GetCommandTarget() const {
  // The owner is kept as a handle and looked up on each call, so once its window is destroyed the
  // answer is null, not a dangling pointer.
  return owner_ != nullptr && ::IsWindow(owner_) ? CWnd::FromHandle(owner_) : nullptr;
}

void CMFCToolBar::SetOwner(CWnd* owner) { owner_ = owner != nullptr ? owner->m_hWnd : nullptr; }

BOOL CMFCToolBar::IsHorizontal() const {
  // A floating bar counts as horizontal, so ApplyWraps follows the wrap styles and does not force
  // a column. An alignment with neither side bit counts as horizontal too.
  if (IsFloating()) return TRUE;
  const DWORD edge = GetCurrentAlignment();
  return (edge & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) == 0 ? TRUE : FALSE;
}

// The control's rows: one column (or the side columns) docked at a side, the wrap styles
// floating, one row else.
void CMFCToolBar::ApplyWraps(bool allWrapped) {
  // Wraps and the separators' hiding are written to the control's state alone. m_nStyle stays
  // untouched, so moving between docked and floating loses none of the wrap styles.
  if (control_ == nullptr) return;
  const bool floating = IsFloating();
  const bool columns = allWrapped && sideColumns_ > 1;
  int inRow = 0;
  for (int i = 0; i < GetCount(); ++i) {
    const CMFCToolBarButton& b = *buttons_[static_cast<size_t>(i)];
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_BYINDEX | TBIF_STATE;
    ::SendMessageW(control_, TB_GETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
    bool hidden = (info.fsState & TBSTATE_HIDDEN) != 0;
    bool wrap = allWrapped || (floating && (b.m_nStyle & TBBS_WRAPPED));
    // A separator's hidden bit is worked out afresh from m_nStyle, since the control may still
    // hold the one set by an earlier layout in several columns.
    if (b.IsSeparator()) hidden = columns || (b.m_nStyle & TBBS_HIDDEN) != 0;
    // Hidden buttons do not advance inRow. With three columns, A, B, separator, C, D count 1, 2,
    // none, 3, 4, so C ends the first row and D starts the second.
    if (columns) {
      // Rows of the column count; a separator would only break them up.
      wrap = !hidden && ++inRow % sideColumns_ == 0;
    }
    BYTE state = wrap ? static_cast<BYTE>(info.fsState | TBSTATE_WRAP)
                      : static_cast<BYTE>(info.fsState & ~TBSTATE_WRAP);
    state = hidden ? static_cast<BYTE>(state | TBSTATE_HIDDEN) : static_cast<BYTE>(state & ~TBSTATE_HIDDEN);
    // CalcSize and AdjustLayout run this repeatedly, so buttons that are already right are not
    // written again.
    if (state == info.fsState) continue;
    info.fsState = state;
    ::SendMessageW(control_, TB_SETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
  }
}

void CMFCToolBar::SyncControl() {
  if (control_ == nullptr) return;
  while (::SendMessageW(control_, TB_BUTTONCOUNT, 0, 0) > 0) ::SendMessageW(control_, TB_DELETEBUTTON, 0, 0);
  // The buttons go in without wraps, which AdjustLayout sets straight afterwards, and in list
  // order, which keeps both sides' indices equal.
  for (const auto& b : buttons_) {
    const TBBUTTON t = ControlButton(*b, false);
    ::SendMessageW(control_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&t));
  }
  AdjustLayout();
}

CSize CMFCToolBar::CalcSize(BOOL vertDock) {
  if (control_ == nullptr) return CSize(borders_.left + borders_.right, borders_.top + borders_.bottom);
  const bool vertical = !IsHorizontal();
  // The control measures the layout it has, so the requested orientation is really applied,
  // measured, and then replaced by the one in force if they differ.
  ApplyWraps(vertDock != FALSE);
  SIZE extent{0, 0};
  ::SendMessageW(control_, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&extent));
  if ((vertDock != FALSE) != vertical) ApplyWraps(vertical);
  // With borders of 1, an extent of 200 by 24 gives 202 by 26.
  return CSize(extent.cx + borders_.left + borders_.right, extent.cy + borders_.top + borders_.bottom);
}

CSize CMFCToolBar::CalcFixedLayout(BOOL, BOOL horz) { return CalcSize(horz ? FALSE : TRUE); }

void CMFCToolBar::SetSideColumns(int columns) {
  columns = std::max(1, columns);
  if (columns == sideColumns_) return;
  sideColumns_ = columns;
  if (!IsFloating() && !IsHorizontal()) AdjustLayout();
}

CSize CMFCToolBar::CalcSideLayout(int columns) {
  const int kept = sideColumns_;
  sideColumns_ = std::max(1, columns);
  const CSize size = CalcSize(TRUE);
  sideColumns_ = kept;
  // CalcSize does not undo a vertical layout when the pane already stands at a side, so the wraps
  // are applied again here, once the real column count is back.
  ApplyWraps(!IsHorizontal());
  return size;
}

void CMFCToolBar::AdjustLayout() {
  if (m_hWnd == nullptr || control_ == nullptr) return;
  const bool vertical = !IsHorizontal();
  const CSize size = CalcSize(vertical ? TRUE : FALSE);
  ApplyWraps(vertical);
  ::SetWindowPos(control_, nullptr, borders_.left, borders_.top, size.cx - borders_.left - borders_.right,
                 size.cy - borders_.top - borders_.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  CRect own;
  ::GetWindowRect(m_hWnd, &own);
  // The floating pane gets its final size before SizeToContent runs, so the mini frame does not
  // fit itself to the old one.
  if (IsFloating()) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    miniFrame_->SizeToContent();
  } else {
    // Docked, the frame gives the pane the length of its side; the pane keeps its depth.
    const int cx = vertical ? size.cx : std::max<int>(own.Width(), size.cx);
    // A pane 600 high at the left edge whose buttons need 26 by 300 becomes 26 by 600.
    const int cy = vertical ? std::max<int>(own.Height(), size.cy) : size.cy;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RelayoutFrame();
  }
  Invalidate();
}

BOOL CMFCToolBar::DockToFrame(CFrameWndEx* frame, DWORD edge) {
  CPaneFrameWnd* mini = miniFrame_;
  // Visibility is read now because the mini frame is destroyed before the value is used.
  const bool visible = mini != nullptr ? (mini->GetStyle() & WS_VISIBLE) != 0 : true;
  // The base docks first: if it fails, miniFrame_ is untouched and the pane goes on floating.
  if (!CPane::DockToFrame(frame, edge)) return FALSE;
  if (mini != nullptr) {
    // Clearing the pointer first makes IsFloating false for whatever the next calls set off.
    miniFrame_ = nullptr;
    mini->SetPane(nullptr);
    mini->DestroyWindow();
    ModifyStyle(0, WS_CHILD);
    if (visible) ShowWindow(SW_SHOWNOACTIVATE);
  }
  AdjustLayout();
  return TRUE;
}

CPaneFrameWnd* CMFCToolBar::CreateDefaultMiniframe(CRect rect) {
  auto* frame = new CPaneFrameWnd;
  CString title;
  GetWindowText(title);
  if (!frame->Create(title.GetString(), WS_POPUP | WS_CAPTION, rect, GetCommandTarget())) {
    delete frame;
    return nullptr;
  }
  return frame;
}

BOOL CMFCToolBar::FloatPane(CRect rect, AFX_DOCK_METHOD, bool show) {
  if (m_hWnd == nullptr) return FALSE;
  if (miniFrame_ == nullptr) {
    CPaneFrameWnd* frame = CreateDefaultMiniframe(rect);
    // The mini frame is made before the pane leaves its dock, so a failure here changes nothing. A
    // pane that already floats skips this block and is just moved.
    if (frame == nullptr) return FALSE;
    if (CFrameWndEx* docked = GetDockingFrame()) {
      docked->RemovePane(this);
      docked->RecalcLayout();
    }
    frame->SetPane(this);
    ::SetParent(m_hWnd, frame->m_hWnd);
    SetPaneStyle(GetPaneStyle() & ~CBRS_ALIGN_ANY);
    // Set after undocking, so the pane does not yet count as floating while the old frame lays
    // itself out.
    miniFrame_ = frame;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SetWindowPos(miniFrame_->m_hWnd, nullptr, rect.left, rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  AdjustLayout();
  if (show) {
    ShowWindow(SW_SHOWNOACTIVATE);
    miniFrame_->ShowWindow(SW_SHOWNOACTIVATE);
  }
  return TRUE;
}

void CMFCToolBar::ShowPane(BOOL show, BOOL delay, BOOL activate) {
  if (miniFrame_ == nullptr) {
    CPane::ShowPane(show, delay, activate);
    return;
  }
  // Both windows have to be shown, as the pane is a child of the mini frame; activation concerns
  // the mini frame alone.
  ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
  miniFrame_->ShowWindow(show ? (activate ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
}

BOOL CMFCToolBar::IsVisible() const {
  if (!CPane::IsVisible()) return FALSE;
  return miniFrame_ == nullptr || (miniFrame_->GetStyle() & WS_VISIBLE) != 0 ? TRUE : FALSE;
}

void CMFCToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  CCmdTarget* to = target;
  // WindowProc passes null when the owner is no CFrameWnd; the owner itself is then asked.
  if (to == nullptr) to = GetCommandTarget();
  if (to == nullptr || control_ == nullptr) return;
  for (int i = 0; i < GetCount(); ++i) {
    CMFCToolBarButton& b = *buttons_[static_cast<size_t>(i)];
    if (b.IsSeparator()) continue;
    CCmdUIState state(b.m_nID);
    state.m_nIndex = static_cast<UINT>(i);
    if (!state.DoUpdate(to, disableIfNoHandler)) continue;
    UINT style = b.m_nStyle;
    style = state.m_bEnabled ? (style & ~TBBS_DISABLED) : (style | TBBS_DISABLED);
    // Enabling follows each answered update, but the check mark changes only when the handler set
    // it, so one that merely enables leaves a checked button checked.
    if (state.m_bCheckChanged || state.m_bRadioChanged) {
      style = (state.m_nCheck != 0 || state.m_bRadio) ? (style | TBBS_CHECKED) : (style & ~TBBS_CHECKED);
    }
    if (style == b.m_nStyle) continue;
    // The two bits go straight to the control, because SyncControl would rebuild and lay out the
    // whole bar on an idle update.
    b.m_nStyle = style;
    ::SendMessageW(control_, TB_ENABLEBUTTON, b.m_nID, MAKELPARAM(state.m_bEnabled ? 1 : 0, 0));
    ::SendMessageW(control_, TB_CHECKBUTTON, b.m_nID, MAKELPARAM((style & TBBS_CHECKED) ? 1 : 0, 0));
  }
}

void CMFCToolBar::ShowButtonMenu(int index, const RECT& buttonRect) {
  const CMFCToolBarButton* b = GetButton(index);
  CWnd* owner = GetCommandTarget();
  if (b == nullptr || b->GetPopupMenu() == nullptr || owner == nullptr) return;
  // The rectangle comes in the control's client coordinates, while TrackPopupMenu takes screen
  // ones; the popup hangs from the button's lower left corner.
  POINT at{buttonRect.left, buttonRect.bottom};
  ::ClientToScreen(control_, &at);
  TrackPopupMenu(b->GetPopupMenu(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, owner->m_hWnd,
                 nullptr);
}

void CMFCToolBar::OnPaneSized() {
  // The control is moved but not sized: its size follows from the buttons and is set by
  // AdjustLayout.
  if (control_ == nullptr) return;
  ::SetWindowPos(control_, nullptr, borders_.left, borders_.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CMFCToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleDrawnPaneMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_COMMAND:
      // Menu commands carry an lParam of 0, which would equal control_ while there is no control,
      // hence the null test.
      if (reinterpret_cast<HWND>(lParam) == control_ && control_ != nullptr) {
        if (CWnd* owner = GetCommandTarget()) {
          ::SendMessageW(owner->m_hWnd, WM_COMMAND, MAKEWPARAM(LOWORD(wParam), 0), 0);
        }
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr != nullptr && hdr->hwndFrom == control_ && hdr->code == TBN_DROPDOWN) {
        const auto* nm = reinterpret_cast<const NMTOOLBARW*>(lParam);
        // iItem is a command id, not an index; an unknown one gives -1, which ShowButtonMenu
        // ignores.
        ShowButtonMenu(CommandToIndex(static_cast<UINT>(nm->iItem)), nm->rcButton);
        return TBDDRET_DEFAULT;
      }
      break;
    }
    case WM_IDLEUPDATECMDUI:
      OnUpdateCmdUI(dynamic_cast<CFrameWnd*>(GetCommandTarget()), static_cast<BOOL>(wParam));
      return 0;
    case WM_DESTROY:
      if (miniFrame_ != nullptr) {
        // The pane goes with its window (or with its mini frame, destroyed with the frame
        // that owns it); a mini frame left without a pane hides.
        miniFrame_->SetPane(nullptr);
        if (::IsWindowVisible(miniFrame_->m_hWnd)) ::ShowWindow(miniFrame_->m_hWnd, SW_HIDE);
        miniFrame_ = nullptr;
      }
      break;
    case WM_NCDESTROY:
      // Child windows are already gone at this message, so the handle is dropped; later button
      // edits change the list alone.
      control_ = nullptr;
      break;
    default:
      break;
  }
  return CPane::WindowProc(message, wParam, lParam);
}

void CMFCToolBar::OnPaintPane(HDC dc) {
  CRect client;
  GetClientRect(&client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
}
