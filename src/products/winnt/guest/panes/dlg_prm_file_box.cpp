/*
 * Keeps the file box's window and turns transfer reports, drops and row commands into changes of
 * list rows and files. Reports enter through AddFolderItem, AddFile and UpdateStatus, and the last
 * two first look for a row by transfer id. New rows go through ListItem, and a name sent by the
 * Host must pass HostFileName before a local path is built from it. Menu and keyboard commands
 * reach RunItemCommand by way of OnCommand without a row number, so m_currentItem must be set
 * beforehand, as ShowItemMenu and OpenItem do.
 */
#include "products/winnt/guest/panes/dlg_prm_file_box.h"

#include <algorithm>

#include "lib/kx/kx_desktop.h"
#include "lib/kx/kx_files.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/shell.h"
#include "platform/ui/shell_icons.h"
#include "platform/ui/show_in_folder.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/panes/file_box_rules.h"

namespace {

constexpr int kIconSize = 32;

bool ChooseSaveTarget(CWnd* owner, const CString& name, CString* target) {
  const CString filter = LoadUiString(IDS_FILE_BOX_FILTER);
  const CString defaultExt = LoadUiString(IDS_FILE_BOX_DEFAULT_EXT);
  CFileDialog dialog(FALSE, defaultExt.GetString(), name.GetString(), OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                     filter.GetString(), owner);
  if (dialog.DoModal() != IDOK) return false;
  *target = dialog.GetPathName();
  return true;
}

// One chooser for the whole process, not one per box. Null means ChooseSaveTarget; SaveItemAs
// decides that at each call, so a change takes effect with the next save.
CDlgPrmFileBox::SaveTargetChooser g_saveTargetChooser = nullptr;

}  // namespace

// ---- the owner's defaults ----------------------------------------------------------------------

int CFileBoxTransferHelper::AddFile(const CString&) { return -1; }
void CFileBoxTransferHelper::CancelTransfer() {}
// An empty text makes CDlgPrmFileBox::GetErrorText fall back to the list helper's own wording.
CString CFileBoxTransferHelper::GetErrorText(int) { return CString(); }

// ---- the box ---------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgPrmFileBox, CDialog)

CDlgPrmFileBox::CDlgPrmFileBox(CWnd* ownerFrame)
    : CDialog(IDD_FILE_BOX, ownerFrame), m_pOwnerFrame(ownerFrame) {
  m_accelerators = LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_FILE_BOX_KEYS));
}

// The window goes first, while m_list, m_button and this class's handlers still exist for the
// messages that destruction sends, and before the icon it shows is freed.
CDlgPrmFileBox::~CDlgPrmFileBox() {
  if (GetSafeHwnd() != nullptr) DestroyWindow();
  if (m_accelerators != nullptr) DestroyAcceleratorTable(m_accelerators);
  if (m_icon != nullptr) DestroyIcon(m_icon);
}

// Returns the chooser it replaces, so that a caller can put it back afterwards.
CDlgPrmFileBox::SaveTargetChooser CDlgPrmFileBox::SetSaveTargetChooser(SaveTargetChooser chooser) {
  const SaveTargetChooser previous = g_saveTargetChooser;
  g_saveTargetChooser = chooser;
  return previous;
}

CString CDlgPrmFileBox::Text(UINT id) const { return LoadUiString(id); }

BOOL CDlgPrmFileBox::CreateBox(const CString& title) {
  if (!CDialog::Create(IDD_FILE_BOX, m_pOwnerFrame)) return FALSE;
  SetWindowText(title.GetString());
  return TRUE;
}

void CDlgPrmFileBox::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_FILE_BOX_LIST, m_list);
  DDX_Control(dx, IDC_FILE_BOX_BUTTON, m_button);
  // Layout does nothing until this is set, because WM_SIZE can arrive while the dialog is still
  // being created and the controls are not bound.
  m_controlsBound = 1;
}

BOOL CDlgPrmFileBox::OnInitDialog() {
  // Must come first: the base runs the data exchange that binds m_list and m_button, which the
  // rest of this method uses.
  CDialog::OnInitDialog();
  // Owned by nobody: the box stays when its frame is minimised.
  SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, 0);
  // WM_SETICON does not take ownership. The handle stays in m_icon for as long as the window may
  // show it, and the destructor frees it.
  m_icon = pgr::ui::LoadIconResource(AfxGetResourceHandle(), IDI_FILE_BOX, kIconSize, kIconSize);
  if (m_icon != nullptr) {
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  }
  m_list.SetHelper(this);
  m_list.RegisterDropTarget();

  // The bottom-right corner of the frame's monitor's work area.
  KxRect area{};
  KxRect frame{};
  if (m_pOwnerFrame != nullptr && m_pOwnerFrame->GetSafeHwnd() != nullptr) {
    RECT r{};
    m_pOwnerFrame->GetWindowRect(&r);
    frame = KxRect{r.left, r.top, r.right, r.bottom};
  }
  // Without a frame window the rectangle is still all zeros when it is looked up. The whole
  // virtual screen is used when no work area is found.
  if (!GetWorkAreaForRect(frame, &area)) GetVirtualScreenRect(&area);
  RECT own{};
  GetWindowRect(&own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // With a work area ending at 1920 x 1040 and a box of 300 x 400, the corner lands at 1620, 640.
  // The flags make Windows ignore the zero size and the null insert-after window, and leave the
  // focus where it was.
  SetWindowPos(nullptr, area.right - width, area.bottom - height, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTopmost(m_hWnd, true);
  ShowDropHint();
  CRect client;
  GetClientRect(&client);
  // The move above keeps the size and so brings no WM_SIZE; the first layout has to be asked for
  // here.
  Layout(client.Width(), client.Height());
  return TRUE;
}

BOOL CDlgPrmFileBox::PreTranslateMessage(MSG* msg) {
  // Accelerators are tried before the base class, whose dialog key handling could use up the same
  // keys. A match arrives in OnCommand as WM_COMMAND with lParam 0, just like a menu choice.
  if (m_accelerators != nullptr && m_hWnd != nullptr && TranslateAcceleratorW(m_hWnd, m_accelerators, msg)) {
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

// The button keeps its height and sits at the bottom, and the list gets the rest. With a client
// area of 300 x 400 and a button 23 high, the button goes to y 377 and the list is 377 high. In an
// area lower than the button, the list shrinks to 0 and the button stays at y 0.
void CDlgPrmFileBox::Layout(int cx, int cy) {
  if (!m_controlsBound || m_list.GetSafeHwnd() == nullptr) return;
  SendMessage(WM_SETREDRAW, FALSE);
  RECT button{};
  m_button.GetWindowRect(&button);
  const int buttonHeight = button.bottom - button.top;
  m_button.MoveWindow(0, std::max(cy - buttonHeight, 0), cx, buttonHeight);
  m_list.MoveWindow(0, 0, cx, std::max(cy - buttonHeight, 0));
  SendMessage(WM_SETREDRAW, TRUE);
  // Turning redraw back on does not repaint what moved meanwhile, so the whole box is invalidated.
  Invalidate(TRUE);
}

LRESULT CDlgPrmFileBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
      break;
    case WM_CLOSE:
      // The owner hides the box; it goes with the owner.
      if (m_pOwnerFrame != nullptr && m_pOwnerFrame->GetSafeHwnd() != nullptr) {
        // Posted rather than sent, so the owner acts on it after this handler has returned.
        m_pOwnerFrame->PostMessage(WM_COMMAND, kFileBoxClosedCommand, 0);
      }
      // The message never reaches the base class, so closing leaves the window and its rows in
      // place, even when there is no owner to tell.
      return 0;
    case WM_MEASUREITEM:
      // Windows sends owner-draw requests to the parent, which passes them on to the list. For a
      // list with fixed-height rows this one comes before WM_INITDIALOG, when m_list is not yet
      // bound to its window.
      if (wParam == static_cast<WPARAM>(IDC_FILE_BOX_LIST)) {
        m_list.MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (wParam == static_cast<WPARAM>(IDC_FILE_BOX_LIST)) {
        m_list.DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CDlgPrmFileBox::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // A non-zero lParam is the handle of the control that notifies; menus and accelerators send 0.
  // Button notifications other than a click are swallowed.
  if (id == static_cast<UINT>(IDC_FILE_BOX_BUTTON) && lParam != 0) {
    if (code == BN_CLICKED) OnButton();
    return TRUE;
  }
  switch (id) {
    case file_box::kCmdDownload:
    case file_box::kCmdShowInFolder:
    case file_box::kCmdSaveAs:
    case file_box::kCmdOpen:
    case file_box::kCmdClear:
    case file_box::kCmdClearAll:
    case file_box::kCmdDelete:
      if (lParam == 0) {
        RunItemCommand(id);
        return TRUE;
      }
      break;
    case kFileBoxCopyCommand:
      if (m_list.CanCopy()) m_list.CopyToClipboard();
      return TRUE;
    case kFileBoxPasteCommand:
      if (CListFileBox::CanPaste()) m_list.OnPaste();
      return TRUE;
    default:
      break;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// A click counts only while a transfer is running. Clearing m_busy turns further clicks into
// no-ops, and the "cancelling" caption stays until ShowCancelHint or ShowDropHint replaces it.
void CDlgPrmFileBox::OnButton() {
  if (!m_busy) return;
  m_button.SetWindowText(Text(IDS_FILE_BOX_CANCELLING).GetString());
  if (m_pTransferHelper != nullptr) m_pTransferHelper->CancelTransfer();
  m_busy = 0;
}

void CDlgPrmFileBox::ShowCancelHint() {
  m_busy = 1;
  if (m_button.GetSafeHwnd() != nullptr) m_button.SetWindowText(Text(IDS_FILE_BOX_CANCEL_HINT).GetString());
}

void CDlgPrmFileBox::ShowDropHint() {
  m_busy = 0;
  if (m_button.GetSafeHwnd() != nullptr) m_button.SetWindowText(Text(IDS_FILE_BOX_DROP_HINT).GetString());
}

// ---- rows ------------------------------------------------------------------------------------------

HICON CDlgPrmFileBox::IconFor(const CString& path, bool folder) const {
  // The caller owns the returned icon, which may be null. A file is tried by its path, then by its
  // bare name, which also serves a file that has not arrived yet, and last by the generic file
  // icon.
  if (folder) return pgr::ui::LoadIconResource(AfxGetResourceHandle(), IDI_FILE_BOX_FOLDER, kIconSize, kIconSize);
  HICON icon = pgr::ui::ShellIconForPath(path.GetString(), kIconSize);
  if (icon == nullptr) icon = pgr::ui::ShellIconForName(file_box::LastPart(path).GetString(), kIconSize);
  if (icon == nullptr) icon = pgr::ui::LoadIconResource(AfxGetResourceHandle(), IDI_FILE_BOX_FILE, kIconSize, kIconSize);
  return icon;
}

int CDlgPrmFileBox::ListItem(const CString& path, const CString& origin, bool outgoing, bool folder, int id,
                             const CString& transferName) {
  HICON icon = IconFor(path, folder);
  const int row = m_list.AddItem(path, origin, icon, outgoing, folder, id);
  if (icon != nullptr) DestroyIcon(icon);
  // transferName keeps the name as the transfer reports it, while path is the local file.
  // UpdateStatus compares later reports against the former.
  if (FileBoxItem* item = m_list.GetItem(row)) item->transferName = transferName;
  return row;
}

void CDlgPrmFileBox::AddFolderItem(const CString& boxPath, const CString& origin, int id) {
  // Only the folder's own name counts: "%PgrFileBox%\name\*.*" names "name" in the box.
  CString folderPath = boxPath;
  // "%PgrFileBox%\photos\*.*" is cut to "%PgrFileBox%\photos", which HostFileName reduces to
  // "photos". The uncut path is still kept as the row's transferName.
  const int star = folderPath.Find(u"\\*.*");
  if (star >= 0) folderPath = folderPath.Left(star);
  CString name;
  if (!file_box::HostFileName(folderPath, &name)) {
    AddRefusedItem(folderPath, id);
    return;
  }
  ListItem(file_box::LocalBoxPath(name, m_localFolder), origin, false, true, id, boxPath);
}

void CDlgPrmFileBox::AddRefusedItem(const CString& hostPath, int id) {
  const int row = ListItem(hostPath, Text(IDS_FILE_BOX_FROM_HOST), false, false, id, hostPath);
  // The row names no file of ours: none of its commands may touch one.
  if (FileBoxItem* item = m_list.GetItem(row)) item->path.Empty();
  // GetErrorText turns this code into the refused-name text.
  m_list.SetError(row, file_box::kRefusedNameError);
}

void CDlgPrmFileBox::ResetItemProgress(int id) {
  const int row = m_list.FindById(id);
  if (row >= 0) m_list.SetProgress(row, 0);
}

void CDlgPrmFileBox::AddFile(int id, const CString& name, int result) {
  const int row = m_list.FindById(id);
  if (row < 0) {
    // A success without a row has nothing to update and is dropped, whereas a failure gets a row
    // of its own so that the operator sees the error.
    if (result == 0) return;
    CString boxName;
    if (!file_box::HostFileName(name, &boxName)) {
      AddRefusedItem(name, id);
      return;
    }
    const int added = ListItem(file_box::LocalBoxPath(boxName, m_localFolder), Text(IDS_FILE_BOX_FROM_HOST), false, false, id, name);
    m_list.SetError(added, result);
    return;
  }
  FileBoxItem* item = m_list.GetItem(row);
  if (result != 0) {
    m_list.SetError(row, result);
    return;
  }
  m_list.SetProgress(row, 100);
  // What arrived is data, never a program.
  if (!item->outgoing && !item->path.IsEmpty()) file_box::StripExecuteBits(item->path);
}

void CDlgPrmFileBox::UpdateStatus(const Status& status) {
  int row = m_list.FindById(status.instance);
  if (row < 0) {
    // Only a type 3 report may create a row. Progress, end or error reports for an unknown id are
    // ignored, for example after the row was cleared.
    if (status.type != 3) return;
    const bool fromHost = (status.flags & 1) != 0;
    CString name;
    if (!file_box::HostFileName(status.fileName, &name)) {
      AddRefusedItem(status.fileName, status.instance);
      return;
    }
    ListItem(file_box::LocalBoxPath(name, m_localFolder), Text(fromHost ? IDS_FILE_BOX_FROM_HOST : IDS_FILE_BOX_FROM_YOU), false,
             false, status.instance, status.fileName);
    return;
  }
  const FileBoxItem* item = m_list.GetItem(row);
  // The row found by id may stand for a folder or for another file than the one reported. The
  // reported name then picks the row, and without a match the report is dropped.
  if (item->transferName.CompareNoCase(status.fileName.GetString()) != 0 || item->folder) {
    row = m_list.FindByName(status.fileName, TRUE);
    if (row < 0) return;
  }
  switch (status.type) {
    case 2:
      // A size of 200 with 50 remaining shows as 75 percent.
      m_list.SetProgress(row, file_box::TransferProgress(status.size, status.remaining));
      break;
    case 5:
      m_list.SetProgress(row, 100);
      break;
    case 6:
      m_list.SetError(row, status.error);
      break;
    default:
      break;
  }
}

// ---- the list's owner ------------------------------------------------------------------------------

void CDlgPrmFileBox::OnFileDropped(const CString& path, bool isFolder) {
  if (m_pTransferHelper == nullptr) return;
  const int id = m_pTransferHelper->AddFile(path);
  // A negative id means the helper did not take the file, which is also what its default AddFile
  // answers; no row is made then.
  if (id < 0) return;
  ListItem(path, Text(IDS_FILE_BOX_FROM_YOU), true, isFolder, id, path);
}

void CDlgPrmFileBox::CloseItemMenu() {
  // The row menu runs in its own modal loop; ending it closes it.
  EndMenu();
}

void CDlgPrmFileBox::ShowItemMenu(int row) {
  CloseItemMenu();
  if (m_list.GetCount() == 0 || row < 0) return;
  const FileBoxItem* item = m_list.GetItem(row);
  if (item == nullptr) return;
  // Set before the menu opens, because the chosen command comes back through OnCommand without
  // saying which row it is for.
  m_currentItem = row;
  CMenu menu;
  if (!menu.LoadMenu(IDR_FILE_BOX_MENU)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (popup == nullptr) return;
  const std::vector<UINT> kept = file_box::KeptCommands(item->outgoing != 0, item->complete != 0, item->errorCode != 0);
  // Runs from the last position down, since deleting an entry moves those after it up by one and a
  // forward loop would skip the next.
  for (int position = static_cast<int>(popup->GetMenuItemCount()) - 1; position >= 0; --position) {
    const UINT id = popup->GetMenuItemID(position);
    if (id == 0) continue;  // the separator stays
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) popup->DeleteMenu(static_cast<UINT>(position), MF_BYPOSITION);
  }
  // Windows needs the menu's owner in the foreground, and the WM_NULL posted afterwards, for the
  // menu to close properly when the user clicks elsewhere.
  SetForegroundWindow(m_hWnd);
  POINT cursor{};
  GetCursorPos(&cursor);
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
  PostMessage(WM_NULL);
}

void CDlgPrmFileBox::OpenItem(int row) {
  m_currentItem = row;
  RunItemCommand(file_box::kCmdOpen);
}

CString CDlgPrmFileBox::GetErrorText(int code) {
  if (code == file_box::kRefusedNameError) return Text(IDS_FILE_BOX_REFUSED_NAME);
  if (m_pTransferHelper != nullptr) {
    const CString text = m_pTransferHelper->GetErrorText(code);
    if (!text.IsEmpty()) return text;
  }
  return CListFileBoxHelper::GetErrorText(code);
}

// ---- row commands ----------------------------------------------------------------------------------

void CDlgPrmFileBox::RunItemCommand(UINT command) {
  // Handled ahead of the row lookup because it needs no current row. Only rows are removed, last
  // first so that the remaining indexes hold; the files stay on disk.
  if (command == file_box::kCmdClearAll) {
    for (int row = m_list.GetCount() - 1; row >= 0; --row) m_list.RemoveItem(row);
    m_currentItem = -1;
    return;
  }
  const int row = m_currentItem;
  FileBoxItem* item = m_list.GetItem(row);
  if (item == nullptr) return;
  switch (command) {
    case file_box::kCmdDownload:
      m_list.SetProgress(row, item->progress < 0 ? 0 : item->progress + 10);
      break;
    case file_box::kCmdShowInFolder:
      if (!item->path.IsEmpty()) pgr::ui::ShowInFolder(item->path.GetString());
      break;
    case file_box::kCmdSaveAs:
      SaveItemAs(row);
      break;
    case file_box::kCmdOpen:
      // A received file opens only once it is complete and without error. An outgoing one is
      // already a local file and opens at any time.
      if (!item->path.IsEmpty() && ((item->complete && item->errorCode == 0) || item->outgoing)) {
        // The path goes to the opener as one argument, never through a command line.
        ShellExecuteW(m_hWnd, u"open", item->path.GetString(), nullptr, nullptr, SW_SHOWDEFAULT);
      }
      break;
    case file_box::kCmdClear:
      m_list.RemoveItem(row);
      // The rows below have moved up, so the old index would now name a different item.
      m_currentItem = -1;
      break;
    case file_box::kCmdDelete:
      DeleteItem(row);
      break;
    default:
      break;
  }
}

void CDlgPrmFileBox::ShowFileError(DWORD error) {
  CString message;
  message.Format(Text(IDS_FILE_BOX_DELETE_FAILED).GetString(), static_cast<int>(error),
                 CString(WinErrorText(error)).GetString());
  MessageBoxW(m_hWnd, message.GetString(), u"Error", MB_OK);
}

// Removes a file from disk only if it was received, is complete and has a path, and only after a
// Yes. In other cases just the row goes, so files the operator sent are never deleted. After a
// failed deletion the row stays.
void CDlgPrmFileBox::DeleteItem(int row) {
  FileBoxItem* item = m_list.GetItem(row);
  if (!item->outgoing && item->complete && !item->path.IsEmpty()) {
    CString question;
    question.Format(Text(IDS_FILE_BOX_DELETE_ASK).GetString(), item->name.GetString());
    if (MessageBoxW(m_hWnd, question.GetString(), u"Warning", MB_YESNO) != IDYES) return;
    if (!DeleteFileW(item->path.GetString())) {
      ShowFileError(GetLastError());
      return;
    }
  }
  m_list.RemoveItem(row);
  m_currentItem = -1;
}

void CDlgPrmFileBox::SaveItemAs(int row) {
  FileBoxItem* item = m_list.GetItem(row);
  if (item->path.IsEmpty()) return;
  CString target;
  const SaveTargetChooser choose = g_saveTargetChooser != nullptr ? g_saveTargetChooser : &ChooseSaveTarget;
  if (!choose(this, file_box::LastPart(item->path), &target) || target.IsEmpty()) return;
  // FALSE lets the copy replace an existing target.
  if (!CopyFileW(item->path.GetString(), target.GetString(), FALSE)) {
    ShowFileError(GetLastError());
    return;
  }
  // The copy is the operator's own file now.
  item = m_list.GetItem(row);
  // The dialog ran a message loop in which rows may have changed, hence the second lookup before
  // the item is written to.
  if (item == nullptr) return;
  item->path = target;
  item->name = file_box::LastPart(target);
  // Counting as outgoing, the row now loses its delete command and can no longer remove the saved
  // copy.
  item->outgoing = 1;
  m_list.RedrawItem(row);
}
