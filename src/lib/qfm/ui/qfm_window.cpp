// The file manager window: dialog 10000 with three panes (the Guest's folders on the left,
// the Host's or a second view of the Guest's on the right), its routine, its commands with
// their keys in the two hotkey layouts, its layout and its end.

#include "lib/qfm/ui/qfm_window.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_strings.h"
#include "lib/qfm/ui/dsl/dsl_window.h"
#include "lib/qfm/ui/qfm_window_internal.h"
#include "lib/qfm/ui/qfm_window_testing.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menu.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kList = kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS;
constexpr DWORD kDrives = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kPath = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
constexpr DWORD kText = kChild | BS_PUSHBUTTON | BS_FLAT;

const ResDialogItem kWindowItems[] = {
    {4906, u"Button", u"", kText, 0, 0, 0, 10, 10},
    {4910, u"Button", u"", kText, 0, 0, 0, 10, 10},
    {4914, u"Button", u"", kText, 0, 0, 0, 10, 10},
    {4907, u"ComboBox", nullptr, kDrives, 0, 0, 0, 10, 100},
    {4908, u"ComboBox", nullptr, kPath, 0, 0, 0, 10, 100},
    {4900, u"SysListView32", nullptr, kList, 0, 0, 0, 10, 10},
    {4911, u"ComboBox", nullptr, kDrives, 0, 0, 0, 10, 100},
    {4912, u"ComboBox", nullptr, kPath, 0, 0, 0, 10, 100},
    {4902, u"SysListView32", nullptr, kList, 0, 0, 0, 10, 10},
    {4915, u"ComboBox", nullptr, kDrives, 0, 0, 0, 10, 100},
    {4916, u"ComboBox", nullptr, kPath, 0, 0, 0, 10, 100},
    {4904, u"SysListView32", nullptr, kList, 0, 0, 0, 10, 10},
    {4909, u"Button", u"", kText, 0, 0, 0, 10, 10},
    {4913, u"Button", u"", kText, 0, 0, 0, 10, 10},
    {4917, u"Button", u"", kText, 0, 0, 0, 10, 10},
};

const ResDialog kWindowDialogs[] = {
    {10000, u"Pelgar File Manager",
     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, u"MS Shell Dlg", 8,
     0, 0, 500, 300, kWindowItems, std::size(kWindowItems)},
};
const pgr::ui::ResLanguage kWindowEnglish[] = {
    {1033, nullptr, 0, kWindowDialogs, std::size(kWindowDialogs), nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kWindowModule{"qfm-window", kWindowEnglish, std::size(kWindowEnglish)};

HINSTANCE WindowModule() {
  static HINSTANCE module = pgr::ui::RegisterResourceModule(
      kWindowModule, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x51DE0000)));
  return module;
}

// The window's own error texts (the engine's string resources hold the others).
struct WindowString {
  std::uint32_t id;
  const char16_t* text;
};
const WindowString kWindowStrings[] = {
    {5017, u"Pelgar File Manager"},
    {5460, u"Error"},
    {5462, u"Path Error : %lu."},
    {5463, u"Access denied to folder: %s"},
    {5464, u"Access denied to folder: %s\nLog the Host's user in to reach it."},
    {5468, u"Error %lu Can not make new folder"},
    {5471, u"IO Error %lu"},
};

QfmMessageHook g_messageHook = nullptr;
std::atomic<std::uint32_t> g_nextId{1};

// ---- the command table and the keys ----

// Key numbers of the library: 8 Enter, 12 Backspace, 26 Insert, 27 Delete, 32..43 F1..F12,
// 106, 107, 109 the numeric *, + and -; others are the virtual key itself.
UINT VirtualKeyOf(std::uint32_t key) {
  if (key == 6) return VK_TAB;
  if (key == 8) return VK_RETURN;
  if (key == 9) return VK_SHIFT;
  if (key == 10) return VK_CONTROL;
  if (key == 12) return VK_BACK;
  if (key == 26) return VK_INSERT;
  if (key == 27) return VK_DELETE;
  if (key >= 32 && key <= 43) return VK_F1 + (key - 32);
  if (key == 106) return VK_MULTIPLY;
  if (key == 107) return VK_ADD;
  if (key == 109) return VK_SUBTRACT;
  return key;
}

constexpr std::uint32_t kShift = 1, kCtrl = 2, kAlt = 4;
constexpr std::uint32_t F(int n) { return 31u + static_cast<std::uint32_t>(n); }

const QfmMenuEntry kArrangeMenu[] = {
    {1514, {{0, 0}, {kCtrl, F(3)}}, 4500, nullptr},
    {1515, {{0, 0}, {kCtrl, F(4)}}, 4501, nullptr},
    {1516, {{0, 0}, {kCtrl, F(6)}}, 4502, nullptr},
    {1517, {{0, 0}, {kCtrl, F(5)}}, 4503, nullptr},
    {1490, {}, 0, nullptr},
    {1518, {}, 4504, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kFileMenu[] = {
    {1496, {{0, 0}, {0, F(5)}}, 4480, nullptr},
    {1497, {{0, 0}, {0, F(6)}}, 4481, nullptr},
    {1498, {}, 4482, nullptr},
    {1499, {}, 4483, nullptr},
    {1490, {}, 0, nullptr},
    {1500, {{0, 0}, {0, F(7)}}, 4484, nullptr},
    {1490, {}, 0, nullptr},
    {1501, {}, 4485, nullptr},
    {1490, {}, 0, nullptr},
    {1502, {{0, 27}, {0, F(8)}}, 4486, nullptr},
    {1503, {{0, F(2)}, {0, 0}}, 4487, nullptr},
    {1504, {{kAlt, 8}, {kShift, F(1)}}, 4488, nullptr},
    {1490, {}, 0, nullptr},
    {1505, {{kAlt, F(4)}, {0, F(10)}}, 4489, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kEditMenu[] = {
    {1509, {{kCtrl, 'A'}, {0, 0}}, 4493, nullptr},
    {1510, {{0, 107}, {0, 107}}, 4494, nullptr},
    {1511, {{0, 109}, {0, 109}}, 4495, nullptr},
    {1512, {{0, 106}, {0, 106}}, 4496, nullptr},
    {1513, {}, 4497, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kViewMenu[] = {
    {1519, {}, 4510, nullptr}, {1520, {}, 4511, nullptr}, {1521, {}, 4512, nullptr},
    {1523, {}, 4513, nullptr}, {1490, {}, 0, nullptr},    {1522, {}, 4514, nullptr},
    {1490, {}, 0, nullptr},    {1524, {}, 0, kArrangeMenu}, {1490, {}, 0, nullptr},
    {1525, {{0, F(5)}, {kCtrl, 'R'}}, 4516, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kOptionsMenu[] = {
    {1526, {}, 4520, nullptr}, {1490, {}, 0, nullptr}, {1527, {}, 4521, nullptr}, {1528, {}, 4522, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kHiddenMenu[] = {
    {1490, {{0, 0}, {kAlt, F(1)}}, 4540, nullptr},
    {1490, {{0, 0}, {kAlt, F(2)}}, 4541, nullptr},
    {1490, {{0, 0}, {0, F(9)}}, 4542, nullptr},
    {1490, {{0, 0}, {0, 26}}, 4543, nullptr},
    {1490, {{0, 12}, {0, 12}}, 4544, nullptr},
    {0, {}, 0, nullptr},
};
const QfmMenuEntry kMenuBar[] = {
    {1491, {}, 0, kFileMenu},    {1492, {}, 0, kEditMenu},   {1493, {}, 0, kViewMenu},
    {1494, {}, 0, kOptionsMenu}, {1490, {}, 0, kHiddenMenu}, {0, {}, 0, nullptr},
};

void SetAccelerators(QfmWindow* window) {
  QfmAccelEntry entries[64];
  int count = 0;
  QfmCollectShortcuts(kMenuBar, window->layout, entries, static_cast<int>(std::size(entries)), &count);
  ACCEL table[64];
  for (int i = 0; i < count; ++i) {
    BYTE flags = FVIRTKEY;
    if (entries[i].modifiers & kShift) flags |= FSHIFT;
    if (entries[i].modifiers & kCtrl) flags |= FCONTROL;
    if (entries[i].modifiers & kAlt) flags |= FALT;
    table[i] = {flags, static_cast<WORD>(VirtualKeyOf(entries[i].key)), static_cast<WORD>(entries[i].command)};
  }
  if (window->accelerators != nullptr) DestroyAcceleratorTable(window->accelerators);
  window->accelerators = CreateAcceleratorTableW(table, count);
}

// A key in one of the lists, with the modifiers held now: the command of the layout.
int CommandOfKey(const QfmWindow* window, UINT virtualKey) {
  QfmAccelEntry entries[64];
  int count = 0;
  QfmCollectShortcuts(kMenuBar, window->layout, entries, static_cast<int>(std::size(entries)), &count);
  std::uint32_t held = 0;
  if (GetKeyState(VK_SHIFT) < 0) held |= kShift;
  if (GetKeyState(VK_CONTROL) < 0) held |= kCtrl;
  if (GetKeyState(VK_MENU) < 0) held |= kAlt;
  for (int i = 0; i < count; ++i) {
    if (VirtualKeyOf(entries[i].key) == virtualKey && entries[i].modifiers == held)
      return static_cast<int>(entries[i].command);
  }
  return 0;
}

// ---- panes ----

int PaneOfControl(int id) {
  for (int p = 0; p < kQfmPaneCount; ++p) {
    if (id == kQfmListIds[p] || id == kQfmDriveIds[p] || id == kQfmPathIds[p] || id == kQfmHeaderIds[p]) return p;
  }
  return -1;
}

void SetupColumns(QfmWindow* window, int p) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
  static const int kWidths[] = {300, 50, 80, 115, 40};
  static const int kFormats[] = {LVCFMT_LEFT, LVCFMT_LEFT, LVCFMT_CENTER, LVCFMT_LEFT, LVCFMT_LEFT};
  for (int c = 0; c < 5; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = kFormats[c];
    column.cx = kWidths[c];
    const char16_t* title = QfmGetText(1028 + c);
    column.pszText = const_cast<WCHAR*>(title != nullptr ? title : u"");
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

void SetToolbarCheck(QfmWindow* window, int id, bool on);

void SetViewMode(QfmWindow* window, int command) {
  static const DWORD kStyles[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
  window->viewCommand = command;
  QfmProcessOptions().viewMode = static_cast<std::uint8_t>(command - 4509);
  for (int id = 4510; id <= 4513; ++id) SetToolbarCheck(window, id, id == command);
  for (int p = 0; p < kQfmPaneCount; ++p) {
    HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE));
    SetWindowLongPtrW(list, GWL_STYLE, static_cast<LONG_PTR>((style & ~LVS_TYPEMASK) | kStyles[command - 4510]));
  }
}

// The toolbar's buttons in order (command, image; 0 a separator).
struct ToolbarButton {
  int command;
  int image;
};
const ToolbarButton kToolbar[] = {{4480, 0}, {4481, 1}, {4482, 2}, {4483, 3}, {0, 0},   {4484, 4},  {4486, 5},
                                  {4488, 6}, {4494, 7}, {0, 0},    {4520, 8}, {0, 0},   {4522, 9},  {0, 0},
                                  {4514, 10}, {0, 0},   {4510, 11}, {4511, 12}, {4512, 13}, {4513, 14}};

// The 20x20 pictures of the buttons, from the icon theme where it has them.
HIMAGELIST ToolbarImages() {
  static const char* const kNames[15] = {"edit-copy",        "edit-cut",         "view-refresh",    "edit-paste",
                                         "folder-new",       "edit-delete",      "document-properties", "edit-select-all",
                                         "preferences-system", "text-x-script",  "computer",        "view-list-icons",
                                         "view-list-details", "view-list-text",  "view-list-tree"};
  HIMAGELIST images = ImageList_Create(20, 20, ILC_COLOR32 | ILC_MASK, 15, 0);
  for (const char* name : kNames) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (icon.isNull() && QApplication::style() != nullptr) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    QImage image = icon.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
      image = QImage(20, 20, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::gray);
    }
    HICON handle = pgr::gdi::CreateIconFromImage(image.scaled(20, 20));
    ImageList_ReplaceIcon(images, -1, handle);
    DestroyIcon(handle);
  }
  return images;
}

void CreateToolbar(QfmWindow* window) {
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST,
                                 0, 0, 100, 100, window->hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1000)),
                                 nullptr, nullptr);
  if (toolbar == nullptr) return;
  window->toolbarImages = ToolbarImages();
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(window->toolbarImages));
  SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(20, 20));
  SendMessageW(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(24, 24));
  for (const ToolbarButton& b : kToolbar) {
    TBBUTTON button{};
    button.iBitmap = b.command == 0 ? 0 : b.image;
    button.idCommand = b.command;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = b.command == 0 ? BTNS_SEP
                     : b.command == 4514 ? BTNS_CHECK
                     : (b.command >= 4510 && b.command <= 4513) ? BTNS_CHECKGROUP
                                                                 : BTNS_BUTTON;
    if (b.command == 4511) button.fsState |= TBSTATE_CHECKED;
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  }
}

void SetToolbarCheck(QfmWindow* window, int id, bool on) {
  SendMessageW(GetDlgItem(window->hwnd, 1000), TB_CHECKBUTTON, static_cast<WPARAM>(id), MAKELPARAM(on ? TRUE : FALSE, 0));
}

void DrawHeaders(QfmWindow* window) {
  const char* names[kQfmPaneCount] = {window->start.guestName, window->start.hostName, window->start.guestName};
  for (int p = 0; p < kQfmPaneCount; ++p) {
    const std::string name = names[p];
    const std::string text = p == window->activePane ? "< " + name + " >" : name;
    SetDlgItemTextW(window->hwnd, kQfmHeaderIds[p], QfmPaneWide(window->panes[p], text).c_str());
  }
  QfmUpdateToolbar(window, window->activePane, -1);
}

void Layout(QfmWindow* window) {
  RECT client{};
  GetClientRect(window->hwnd, &client);
  const int width = client.right, height = client.bottom;
  const int half = (width - 4) / 2;
  const int h = 20, c = 7;
  const bool status = QfmProcessOptions().layout[kQfmLayoutStatusBar] != 0;
  const bool withToolbar = QfmProcessOptions().layout[kQfmLayoutToolbar] != 0;
  HWND toolbar = GetDlgItem(window->hwnd, 1000);
  MoveWindow(toolbar, 0, 0, width, 32, TRUE);
  ShowWindow(toolbar, withToolbar ? SW_SHOW : SW_HIDE);
  const int top0 = withToolbar && toolbar != nullptr ? 32 + 3 : 0;
  const int right = window->rightPane;
  for (int p = 0; p < kQfmPaneCount; ++p) {
    const bool shown = p == 0 || p == right;
    const int x = p == 0 ? 0 : half + 4;
    const int driveWidth = 6 * c + 20;
    HWND hwnd = window->hwnd;
    MoveWindow(GetDlgItem(hwnd, kQfmHeaderIds[p]), x, top0, half, h, TRUE);
    MoveWindow(GetDlgItem(hwnd, kQfmDriveIds[p]), x, top0 + h + 2, driveWidth, 200, TRUE);
    MoveWindow(GetDlgItem(hwnd, kQfmPathIds[p]), x + driveWidth + 4, top0 + h + 2, std::max(10, half - driveWidth - 4), 200,
               TRUE);
    const int top = top0 + 2 * h + 6;
    const int bottom = height - (status ? h + 5 : 0);
    MoveWindow(GetDlgItem(hwnd, kQfmListIds[p]), x, top, half, std::max(10, bottom - top), TRUE);
    MoveWindow(GetDlgItem(hwnd, kQfmStatusIds[p]), x, bottom + 2, half, std::max(1, height - bottom - 2), TRUE);
    for (int id : {kQfmHeaderIds[p], kQfmDriveIds[p], kQfmPathIds[p], kQfmListIds[p]})
      ShowWindow(GetDlgItem(hwnd, id), shown ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(hwnd, kQfmStatusIds[p]), shown && status ? SW_SHOW : SW_HIDE);
  }
}

void ShowRightPane(QfmWindow* window) {
  Layout(window);
  if (window->activePane != 0 && window->activePane != window->rightPane) {
    window->activePane = window->rightPane;
    DrawHeaders(window);
  }
}

bool HasWriteRight(QfmWindow* window, int p) {
  if ((window->panes[p].rights & 0x100u) != 0) return true;
  QfmMessageText(window, QfmStringText(5227), QfmStringText(5460));
  return false;
}

void StartJob(QfmWindow* window, int command) {
  window->jobOpenedFile = false;
  window->jobFromMouse = false;
  const int source = window->activePane;
  QfmBeginTransferJob(window, command, source, QfmDestinationPane(window, source));
}

void SelectAll(QfmWindow* window, int p, int mode) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
  const int count = QfmRowCount(window, p);
  for (int i = 0; i < count; ++i) {
    QfmRow row;
    if (!QfmReadRow(window, p, i, &row) || row.IsUp()) continue;
    const auto now = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = mode == 1 ? LVIS_SELECTED : mode == 0 ? 0 : ((now & LVIS_SELECTED) ? 0 : LVIS_SELECTED);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
  }
}

void Refresh(QfmWindow* window) {
  for (int p = 0; p < kQfmPaneCount; ++p) {
    QfmPane& pane = window->panes[p];
    if (pane.comm == nullptr || !pane.hostInfoKnown) continue;
    pane.target = pane.current;
    pane.current.clear();
    SendMessageW(GetDlgItem(window->hwnd, kQfmListIds[p]), LVM_DELETEALLITEMS, 0, 0);
    QfmRequestDrives(window, p);
  }
}

// The pane whose control holds the keyboard focus becomes the active one: the list views
// report no focus change of their own.
void FollowFocus(QfmWindow* window) {
  for (HWND focus = GetFocus(); focus != nullptr && focus != window->hwnd; focus = GetParent(focus)) {
    const int p = PaneOfControl(GetDlgCtrlID(focus));
    if (p < 0 || GetParent(focus) != window->hwnd) continue;
    if (p != window->activePane) {
      window->activePane = p;
      DrawHeaders(window);
    }
    return;
  }
}

void OnCommand(QfmWindow* window, int id) {
  FollowFocus(window);
  const int p = window->activePane;
  // A key or a stale menu never runs a command its rules have switched off.
  if (auto it = window->commandStates.find(id); it != window->commandStates.end() && !it->second) return;
  switch (id) {
    case kDslIdCancel:
    case 4489:
      QfmCloseWindow(window);
      return;
    case 4480:
    case 4481:
      StartJob(window, id);
      return;
    case 4484:
      if (HasWriteRight(window, p)) DslNewFolderPrompt(window, p);
      return;
    case 4486:
      if (HasWriteRight(window, p)) DslDeletePrompt(window, p);
      return;
    case 4487:
      if (HasWriteRight(window, p)) DslRenamePrompt(window, p);
      return;
    case 4493:
      SelectAll(window, p, 1);
      return;
    case 4496:
      SelectAll(window, p, 2);
      return;
    case 4497:
      SelectAll(window, p, 0);
      return;
    case 4500:
    case 4501:
    case 4502:
    case 4503:
      window->panes[p].sortColumn = id - 4500;
      QfmSortPane(window, p, false);
      return;
    case 4504:
      window->panes[p].autoArrange = !window->panes[p].autoArrange;
      if (window->panes[p].autoArrange) QfmSortPane(window, p, false);
      return;
    case 4510:
    case 4511:
    case 4512:
    case 4513:
      SetViewMode(window, id);
      return;
    case 4514:
      window->rightPane = window->rightPane == 1 ? 2 : 1;
      ShowRightPane(window);
      SetToolbarCheck(window, 4514, window->rightPane == 2);
      return;
    case 4516:
      Refresh(window);
      return;
    case 4540:
    case 4541: {
      HWND drives = GetDlgItem(window->hwnd, kQfmDriveIds[id == 4540 ? 0 : window->rightPane]);
      SetFocus(drives);
      SendMessageW(drives, CB_SHOWDROPDOWN, TRUE, 0);
      return;
    }
    case 4544:
      QfmGoToParent(window, p);
      return;
    case 4580:
      QfmChooseProgram(window, window->openWithPane, window->openWithRow);
      return;
    default:
      if (id >= 4560 && id < 4580 && static_cast<std::size_t>(id - 4560) < window->openWith.size()) {
        QfmRunEntry(window, window->openWithPane, window->openWithRow, window->openWith[static_cast<std::size_t>(id - 4560)]);
      }
      // The other dialog commands come with the file manager's dialogs.
      return;
  }
}

void OnCommand(QfmWindow* window, int id);

// A job the mouse started: the drag menu's choice, or the drop itself.
void StartMouseJob(QfmWindow* window, int command, int source) {
  window->jobOpenedFile = false;
  window->jobFromMouse = true;
  QfmBeginTransferJob(window, command, source, QfmDestinationPane(window, source));
}

// Rights for a job from `source` to the other side: copy needs read there and write here,
// move the write right on both.
bool MayCopy(const QfmWindow* window, int source) {
  const int target = QfmDestinationPane(window, source);
  return (window->panes[source].rights & 0x200u) != 0 && (window->panes[target].rights & 0x100u) != 0;
}
bool MayMove(const QfmWindow* window, int source) {
  return MayCopy(window, source) && (window->panes[source].rights & 0x100u) != 0;
}

void OnDrop(QfmWindow* window, int source, const DslDrop& drop) {
  if (drop.kind != kDslDropRightButton) {
    StartMouseJob(window, drop.kind == kDslDropMove ? 4481 : 4480, source);
    return;
  }
  window->dropPoint = drop.point;
  window->dragPane = source;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (MayCopy(window, source) ? 0 : MF_GRAYED), 4477, u"Copy here");
  AppendMenuW(menu, MF_STRING | (MayMove(window, source) ? 0 : MF_GRAYED), 4478, u"Move here");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 4476, u"Cancel");
  POINT at = drop.point;
  ClientToScreen(window->hwnd, &at);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, window->hwnd, nullptr));
  DestroyMenu(menu);
  if (chosen == 4477) StartMouseJob(window, 4480, source);
  if (chosen == 4478) StartMouseJob(window, 4481, source);
}

// The row's context menu at the point: the programs of the one selected file's type on
// top (the open-with list's ones in a sub-menu with Choose Program), then the commands.
void ShowContextMenu(QfmWindow* window, int p, POINT point) {
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
  const int selected = static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
  if (selected < 1) return;
  QfmRow row;
  const int first = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (!QfmReadRow(window, p, first, &row)) return;
  window->openWith.clear();
  window->openWithRow = row;
  window->openWithPane = p;
  const QfmPane& pane = window->panes[p];
  const bool programs = (pane.rights & 0x300u) == 0x300u;
  if (programs && selected == 1 && !row.IsFolder() && !row.type.empty()) window->openWith = QfmFillOpenWith(row.type);
  HMENU menu = CreatePopupMenu();
  auto wide = [&](const std::string& text) { return QfmPaneWide(window->panes[0], text); };
  bool listed = false;
  for (std::size_t i = 0; i < window->openWith.size() && i < 20; ++i) {
    if (window->openWith[i].flags & kQfmOpenWithList) {
      listed = true;
      continue;
    }
    AppendMenuW(menu, MF_STRING, 4560 + i, wide(window->openWith[i].name).c_str());
  }
  if (programs && !row.IsFolder()) {
    if (!listed) {
      AppendMenuW(menu, MF_STRING, 4580, u"Open With...");
    } else {
      HMENU sub = CreatePopupMenu();
      for (std::size_t i = 0; i < window->openWith.size() && i < 20; ++i)
        if (window->openWith[i].flags & kQfmOpenWithList)
          AppendMenuW(sub, MF_STRING, 4560 + i, wide(window->openWith[i].name).c_str());
      AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(sub, MF_STRING, 4580, u"Choose Program...");
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Open With");
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  auto item = [&](int id, const char16_t* text, bool always) {
    const bool on = always || QfmWindowCommandEnabled(window->hwnd, id);
    AppendMenuW(menu, MF_STRING | (on ? 0 : MF_GRAYED), static_cast<UINT_PTR>(id), text);
  };
  item(4480, u"&Copy File(s)", false);
  item(4481, u"&Move File(s)", false);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(4486, u"&Delete", false);
  item(4487, u"&Rename", true);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(4488, u"&Properties", false);
  ClientToScreen(list, &point);
  const UINT chosen =
      static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, window->hwnd, nullptr));
  DestroyMenu(menu);
  if (chosen != 0) OnCommand(window, static_cast<int>(chosen));
}

std::uint32_t OnListNotify(QfmWindow* window, int p, const NMHDR* header) {
  HWND list = header->hwndFrom;
  if ((header->code == NM_CLICK || header->code == NM_RCLICK || header->code == LVN_KEYDOWN) && window->activePane != p) {
    window->activePane = p;
    DrawHeaders(window);
  }
  switch (header->code) {
    case LVN_ITEMACTIVATE:
    case NM_DBLCLK: {
      const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
      int index = activate->iItem;
      if (index < 0) index = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
      if (index >= 0) QfmOpenRow(window, p, index);
      return 0;
    }
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
      if (key->wVKey == VK_RETURN) {
        const int index = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        if (index >= 0) QfmOpenRow(window, p, index);
        return 0;
      }
      if (const int command = CommandOfKey(window, key->wVKey)) OnCommand(window, command);
      return 0;
    }
    case LVN_ITEMCHANGED: {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
      if ((change->uChanged & LVIF_STATE) == 0) return 0;
      QfmPane& pane = window->panes[p];
      const bool was = (change->uOldState & LVIS_SELECTED) != 0, now = (change->uNewState & LVIS_SELECTED) != 0;
      if (was != now) {
        if (change->iItem < 0) {
          if (!now) {
            pane.selectedCount = 0;
            pane.selectedBytes = 0;
          }
        } else {
          QfmRow row;
          if (QfmReadRow(window, p, change->iItem, &row)) {
            if (now) {
              ++pane.selectedCount;
              pane.selectedBytes += row.size;
            } else if (pane.selectedCount > 0) {
              --pane.selectedCount;
              pane.selectedBytes -= std::min(pane.selectedBytes, row.size);
            }
          }
        }
        QfmShowSelection(window, p);
      }
      if ((change->uNewState & LVIS_FOCUSED) && !(change->uOldState & LVIS_FOCUSED)) QfmUpdateToolbar(window, p, -1);
      return 0;
    }
    case NM_RCLICK: {
      const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
      ShowContextMenu(window, p, click->ptAction);
      return 0;
    }
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
      DslBeginDrag(window->hwnd, kQfmListIds[p], header->code == LVN_BEGINRDRAG);
      return 0;
    case LVN_COLUMNCLICK: {
      const auto* click = reinterpret_cast<const NMLISTVIEW*>(header);
      QfmPane& pane = window->panes[p];
      if (click->iSubItem == pane.sortColumn) pane.direction = -pane.direction;
      pane.sortColumn = click->iSubItem;
      QfmSortPane(window, p, false);
      return 0;
    }
    case NM_SETFOCUS:
      if (window->activePane != p) {
        window->activePane = p;
        DrawHeaders(window);
      }
      return 0;
    default:
      return 0;
  }
}

void OnControlCode(QfmWindow* window, int id, int code) {
  const int p = PaneOfControl(id);
  if (p < 0) return;
  QfmPane& pane = window->panes[p];
  if (id == kQfmHeaderIds[p] && code == BN_CLICKED) {
    SetFocus(GetDlgItem(window->hwnd, kQfmListIds[p]));
    return;
  }
  if (code == CBN_SETFOCUS && window->activePane != p) {
    window->activePane = p;
    DrawHeaders(window);
    return;
  }
  HWND combo = GetDlgItem(window->hwnd, id);
  if (id == kQfmDriveIds[p] && code == CBN_SELCHANGE && !pane.comboBusy) {
    const int at = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    auto* key = reinterpret_cast<std::string*>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
    if (at < 0 || key == nullptr || reinterpret_cast<LRESULT>(key) == CB_ERR || key->empty()) return;
    if ((*key)[0] >= '0' && (*key)[0] <= '9') QfmGoToPath(window, p, pane.knownFolders[(*key)[0] - '0'], {});
    else QfmGoToDrive(window, p, (*key)[0]);
    return;
  }
  if (id == kQfmPathIds[p] && !pane.comboBusy) {
    if (code == CBN_SELCHANGE) {
      const int at = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
      WCHAR text[kQfmPathBytes * 2] = {};
      if (at >= 0 && SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0) < static_cast<LRESULT>(std::size(text))) {
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
        QfmGoToPath(window, p, QfmPaneNarrow(pane, text), {});
      }
    } else if (code == CBN_KILLFOCUS) {
      WCHAR text[kQfmPathBytes] = {};
      GetWindowTextW(combo, text, static_cast<int>(kQfmPathBytes));
      QfmGoToPath(window, p, QfmPaneNarrow(pane, text), {});
    }
  }
}

void SetupPanes(QfmWindow* window) {
  const QfmOptions& options = QfmProcessOptions();
  for (int p = 0; p < kQfmPaneCount; ++p) {
    QfmPane& pane = window->panes[p];
    pane.window = window;
    pane.index = p;
    const bool local = p != 1;
    pane.sortColumn = std::min<int>(local ? options.sortColumnLocal : options.sortColumnRemote, 4);
    pane.direction = (local ? options.sortDirectionLocal : options.sortDirectionRemote) < 0 ? -1 : 1;
    pane.autoArrange = (local ? options.autoArrangeLocal : options.autoArrangeRemote) != 0;
    pane.start = local ? window->start.localStartFolder : window->start.remoteStartFolder;
    pane.target = pane.start;
    SetupColumns(window, p);
  }
}

void EndReport(QfmWindow* window) {
  if (window->ended) return;
  window->ended = true;
  const bool keep = QfmProcessOptions().noSaveSessionPaths == 0;
  const std::string local = keep ? window->panes[0].current : std::string();
  const std::string remote = keep ? window->panes[1].current : std::string();
  if (window->start.ended != nullptr) window->start.ended(window->start.endOwner, local.c_str(), remote.c_str());
}

std::uint32_t WindowProc(HWND hwnd, std::uint32_t event, std::uintptr_t first, std::uintptr_t second,
                         std::uintptr_t user) {
  auto* window = reinterpret_cast<QfmWindow*>(user);
  if (window == nullptr) return 0xFFFFFFFFu;
  switch (event) {
    case kDslEventInit:
      window->hwnd = hwnd;
      CreateToolbar(window);
      window->layout = QfmProcessOptions().layout[kQfmLayoutHotkeys] != 0 ? 1 : 0;
      SetAccelerators(window);
      return 0;
    case kDslEventAfterInit: {
      SetupPanes(window);
      QfmMakeIconCaches(window);
      const int view = QfmProcessOptions().viewMode;
      SetViewMode(window, view >= 1 && view <= 4 ? 4509 + view : 4510);
      char16_t title[600];
      const std::u16string product = QfmStringText(5017);
      std::u16string host(window->start.hostNameWide);
      std::u16string text = host + u" - " + product;
      std::memcpy(title, text.c_str(), (std::min<std::size_t>(text.size(), 599) + 1) * sizeof(char16_t));
      title[599] = 0;
      SetWindowTextW(hwnd, title);
      DrawHeaders(window);
      Layout(window);
      for (int p = 0; p < kQfmPaneCount && !window->unconnected; ++p) {
        if (!QfmPaneConnect(window, p)) {
          QtlLogPrintf("\r\nQFM window: pane %d has no connection ", p);
          QfmCloseWindow(window);
          return 0;
        }
      }
      return 0;
    }
    case kDslEventClose:
      window->closing = true;
      // Programs still running on files are told to stop first; the window goes once their
      // ends are in.
      return QfmStopRuns(window) ? 0xFFFFFFFFu : 0;
    case kDslEventTimer:
      if (first == 1) QfmRunsEnded(window);
      if (first == 2 && QfmCloseTick(window)) DslEndDialog(hwnd, 0);
      return 0;
    case kQfmMsgRunEnded:
      QfmRunsEnded(window);
      return 0;
    case kDslEventDestroy:
      QfmFreeRuns(window);
      EndReport(window);
      for (int p = 0; p < kQfmPaneCount; ++p) QfmPaneClose(window, p);
      QfmFreeIconCaches(window);
      if (window->toolbarImages != nullptr) ImageList_Destroy(window->toolbarImages);
      if (window->accelerators != nullptr) DestroyAcceleratorTable(window->accelerators);
      QfmReleaseLanguage();
      delete window;
      return 0;
    case kDslEventSize:
      window->clientWidth = static_cast<int>(first >> 16);
      window->clientHeight = static_cast<int>(first & 0xFFFF);
      if (window->panes[0].window != nullptr) Layout(window);
      return 0;
    case kDslEventCommand:
      OnCommand(window, static_cast<int>(first & 0xFFFF));
      return 0;
    case kDslEventNotify:
      if (((first >> 16) & 0xFFFF) == kDslDropCode && second != 0) {
        const int p = PaneOfControl(static_cast<int>(first & 0xFFFF));
        if (p >= 0) OnDrop(window, p, *reinterpret_cast<const DslDrop*>(second));
        return 0;
      }
      if (second != 0) {
        const auto* header = reinterpret_cast<const NMHDR*>(second);
        const int p = PaneOfControl(static_cast<int>(header->idFrom));
        if (p >= 0 && static_cast<int>(header->idFrom) == kQfmListIds[p]) return OnListNotify(window, p, header);
        return 0;
      }
      OnControlCode(window, static_cast<int>(first & 0xFFFF), static_cast<int>((first >> 16) & 0xFFFF));
      return 0;
    case kQfmMsgStreamEvent: {
      const int pane = static_cast<int>(second & 3u);
      const int block = static_cast<int>((second >> 16) & 0xFF);
      if (pane < kQfmPaneCount)
        QfmPaneStreamEvent(window, pane, block, static_cast<BYTE>((first >> 8) & 0xFF), static_cast<BYTE>(first & 0xFF));
      return 0;
    }
    default:
      return 0;
  }
}

QfmWindow* WindowOf(HWND window) {
  DslWindow* record = DslWindowOf(window);
  if (record == nullptr || record->callback != &WindowProc) return nullptr;
  return reinterpret_cast<QfmWindow*>(record->user);
}

}  // namespace

std::u16string QfmStringText(std::uint32_t id) {
  for (const WindowString& s : kWindowStrings)
    if (s.id == id) return s.text;
  return std::u16string(QfmLoadString(static_cast<std::uint16_t>(id)));
}

void QfmMessageText(QfmWindow* window, const std::u16string& text, const std::u16string& caption) {
  QtlLogPrintf("\r\nQFM window message: %s ", std::string(text.begin(), text.end()).c_str());
  if (g_messageHook != nullptr) {
    g_messageHook(text);
    return;
  }
  MessageBoxW(window != nullptr ? window->hwnd : nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

void QfmSetMessageHook(QfmMessageHook hook) { g_messageHook = hook; }

void QfmShowSelection(QfmWindow* window, int p) {
  const char16_t* format = QfmGetText(1474);
  std::string f = format != nullptr ? std::string(format, format + std::char_traits<char16_t>::length(format)) : "";
  // The table's "%I64d" is the 64-bit count.
  if (const std::size_t at = f.find("%I64d"); at != std::string::npos) f.replace(at, 5, "%" PRId64);
  char text[200];
  std::snprintf(text, sizeof text, f.c_str(), static_cast<std::int64_t>(window->panes[p].selectedBytes),
                static_cast<unsigned long>(window->panes[p].selectedCount));
  const std::string shown(text);
  SetDlgItemTextW(window->hwnd, kQfmStatusIds[p], std::u16string(shown.begin(), shown.end()).c_str());
}

namespace {

// Commands whose dialogs come with the file manager's dialog layer: never enabled yet.
constexpr int kQfmUnbuiltCommands[] = {4482, 4483, 4485, 4488, 4494, 4495, 4520, 4521, 4522};

void SetCommandState(QfmWindow* window, int id, bool on) {
  for (int unbuilt : kQfmUnbuiltCommands) on = on && id != unbuilt;
  window->commandStates[id] = on;
  SendMessageW(GetDlgItem(window->hwnd, 1000), TB_ENABLEBUTTON, static_cast<WPARAM>(id), MAKELPARAM(on ? TRUE : FALSE, 0));
}

// Sync and Clone need both sides listed: neither the left pane nor the right-hand one may
// wait for the first entry of a listing.
void UpdateCopyTargets(QfmWindow* window) {
  const bool ready = !window->panes[0].waitFirstEntry && !window->panes[window->rightPane].waitFirstEntry;
  SetCommandState(window, 4482, ready);
  SetCommandState(window, 4483, ready);
}

}  // namespace

void QfmUpdateToolbar(QfmWindow* window, int p, int row) {
  if (p != window->activePane || window->hwnd == nullptr) return;
  const QfmPane& pane = window->panes[p];
  HWND list = GetDlgItem(window->hwnd, kQfmListIds[p]);
  if (row < 0) row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  QfmRow focused;
  if (row < 0 || !QfmReadRow(window, p, row, &focused)) {
    // No focused row: what depends on it stays, what depends on the pane follows it.
    SetCommandState(window, 4484, !pane.waitFirstEntry);
    for (int id : {4480, 4481, 4486, 4487}) SetCommandState(window, id, false);
  } else {
    const bool real = !focused.IsUp();
    for (int id : {4480, 4481, 4482, 4483, 4486, 4487, 4488}) SetCommandState(window, id, real);
  }
  SetCommandState(window, 4485, (pane.rights & 0x2000u) != 0);
  for (int id : {4495, 4497}) SetCommandState(window, id, pane.selectedCount > 0);
  for (int id : {4493, 4494, 4496}) SetCommandState(window, id, pane.realRows > 0);
  for (int id : {4484, 4482, 4483}) SetCommandState(window, id, !pane.waitFirstEntry);
  UpdateCopyTargets(window);
}

const char16_t* QfmToolbarTip(int command) {
  static const struct {
    int command;
    int text;
  } kTips[] = {{4480, 1475}, {4481, 1476}, {4482, 1477}, {4483, 1478}, {4484, 1479}, {4486, 1480}, {4488, 1481},
               {4494, 1482}, {4510, 1486}, {4511, 1487}, {4512, 1488}, {4513, 1489}, {4514, 1485}, {4520, 1483},
               {4522, 1484}};
  for (const auto& t : kTips) {
    if (t.command != command) continue;
    const char16_t* text = QfmGetText(t.text);
    return text != nullptr ? text : u"";
  }
  return u"";
}

bool QfmWindowCommandEnabled(HWND hwnd, int id) {
  QfmWindow* window = WindowOf(hwnd);
  if (window == nullptr) return false;
  auto it = window->commandStates.find(id);
  // Commands without a rule (view, refresh, close, ...) are always there.
  if (it == window->commandStates.end()) {
    for (int unbuilt : kQfmUnbuiltCommands)
      if (id == unbuilt) return false;
    return true;
  }
  return it->second;
}

std::u16string QfmMenuItemText(std::uint32_t textId, const QfmShortcut& shortcut) {
  const char16_t* base = QfmGetText(static_cast<int>(textId));
  std::u16string text = base != nullptr ? base : u"";
  if (shortcut.key == 0) return text;
  text += u"\t";
  auto name = [](int id) {
    const char16_t* t = QfmGetText(id);
    return std::u16string(t != nullptr ? t : u"");
  };
  if (shortcut.modifiers & kShift) text += name(1556) + u"+";
  if (shortcut.modifiers & kCtrl) text += name(1557) + u"+";
  if (shortcut.modifiers & kAlt) text += name(1558) + u"+";
  const std::uint32_t key = shortcut.key;
  // The keys the command table uses by their names; the key table's order for the rest.
  if (key == 8) text += name(1577);
  else if (key == 12) text += name(1552);
  else if (key == 26) text += name(1573);
  else if (key == 27) text += name(1574);
  else if (key >= 32 && key <= 43) text += name(1579 + static_cast<int>(key - 32));
  else if (key < 32) text += name(1547 + static_cast<int>(key));
  else if (key == 106) text += name(1591);
  else if (key == 107) text += name(1592);
  else if (key == 109) text += name(1593);
  else text += static_cast<char16_t>(key);
  return text;
}

namespace {
const QfmMenuEntry* FindEntry(const QfmMenuEntry* menu, int command) {
  for (const QfmMenuEntry* e = menu; e->textId != 0; ++e) {
    if (e->command == static_cast<std::uint32_t>(command) && e->sub == nullptr) return e;
    if (e->sub != nullptr) {
      if (const QfmMenuEntry* found = FindEntry(e->sub, command)) return found;
    }
  }
  return nullptr;
}
}  // namespace

std::u16string QfmWindowMenuText(HWND hwnd, int command) {
  QfmWindow* window = WindowOf(hwnd);
  const QfmMenuEntry* entry = FindEntry(kMenuBar, command);
  if (window == nullptr || entry == nullptr) return {};
  return QfmMenuItemText(entry->textId, entry->layouts[window->layout]);
}

void QfmCloseWindow(QfmWindow* window) {
  if (window == nullptr || window->closing) return;
  window->closing = true;
  PostMessageW(window->hwnd, WM_CLOSE, 0, 0);
}

namespace {
HWND OpenWindow(const QfmWindowStart* start, bool unconnected);
}  // namespace

HWND QfmOpenWindow(const QfmWindowStart* start) { return OpenWindow(start, false); }

HWND QfmOpenWindowUnconnected(const QfmWindowStart* start) { return OpenWindow(start, true); }

void QfmWindowFeed(HWND hwnd, int pane, const QfmWireRecord& record) {
  QfmWindow* window = WindowOf(hwnd);
  if (window != nullptr && pane >= 0 && pane < kQfmPaneCount) QfmProcessRecord(window, pane, record);
}

int QfmWindowRowCount(HWND hwnd, int pane) {
  QfmWindow* window = WindowOf(hwnd);
  return window != nullptr && pane >= 0 && pane < kQfmPaneCount ? QfmRowCount(window, pane) : 0;
}

namespace {
HWND OpenWindow(const QfmWindowStart* start, bool unconnected) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr || !pgr::ui::IsGuiThread()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!unconnected && !QfmEngineStarted()) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  auto* window = new (std::nothrow) QfmWindow();
  if (window == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  window->start = *start;
  window->unconnected = unconnected;
  window->id = g_nextId.fetch_add(1);
  if (QfmProcessOptions().noSaveSessionPaths != 0) {
    window->start.localStartFolder[0] = 0;
    window->start.remoteStartFolder[0] = 0;
  }
  QfmHoldLanguage();
  const std::intptr_t made = DslCreateDialog(WindowModule(), 10000, 10000, start->parent, &WindowProc,
                                             kDslModeless, reinterpret_cast<std::uintptr_t>(window));
  HWND hwnd = reinterpret_cast<HWND>(made);
  if (hwnd == nullptr) {
    const DWORD error = GetLastError();
    QfmReleaseLanguage();
    delete window;
    SetLastError(error != 0 ? error : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The placement the options keep, in thousandths of the screen.
  std::uint16_t* kept = QfmProcessOptions().placement;
  if (kept[0] == 0 && kept[1] == 0 && kept[2] == 0 && kept[3] == 0) {
    kept[0] = kept[1] = 100;
    kept[2] = kept[3] = 800;
  }
  for (int i = 0; i < 4; ++i) kept[i] = kept[i] == 0 ? 1 : kept[i];
  const auto width = static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN));
  const auto height = static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN));
  auto pixels = [](std::uint32_t dimension, std::uint16_t thousandths) {
    const std::uint32_t divisor = 1000000u / thousandths;
    return static_cast<int>(divisor == 0 ? dimension * 1000u : dimension * 1000u / divisor);
  };
  MoveWindow(hwnd, pixels(width, kept[0]), pixels(height, kept[1]), pixels(width, kept[2]), pixels(height, kept[3]), TRUE);
  ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}
}  // namespace

bool DslPreTranslateMessage(MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return false;
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return false;
  HWND root = GetAncestor(message->hwnd, GA_ROOT);
  QfmWindow* window = WindowOf(root);
  if (window == nullptr || window->accelerators == nullptr) return false;
  return TranslateAcceleratorW(root, window->accelerators, message) != 0;
}

std::string QfmWindowFolder(HWND hwnd, int pane) {
  QfmWindow* window = WindowOf(hwnd);
  return window != nullptr && pane >= 0 && pane < kQfmPaneCount ? window->panes[pane].current : std::string();
}

bool QfmWindowListed(HWND hwnd, int pane) {
  QfmWindow* window = WindowOf(hwnd);
  if (window == nullptr || pane < 0 || pane >= kQfmPaneCount) return false;
  const QfmPane& p = window->panes[pane];
  return !p.current.empty() && !p.waitFirstEntry && p.target.empty() && !p.pending && !p.busy;
}

void QfmSetHotkeyLayout(HWND hwnd, int layout) {
  QfmWindow* window = WindowOf(hwnd);
  if (window == nullptr) return;
  window->layout = layout != 0 ? 1 : 0;
  SetAccelerators(window);
}
