#include "products/winnt/guest/panes/dlg_action_phonebook.h"

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/file_ops.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/focus.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/panes/pane_files.h"
#include "products/winnt/guest/panes/pane_pictures.h"
#include "products/winnt/guest/panes/pane_text_table.h"

namespace {

constexpr PaneTextRecord kPhoneBookTexts[] = {{CDlgActionPhoneBook::IDC_FRAME, 46250}};

constexpr UINT kCopyFailedText = 23105;
constexpr UINT kMoveFailedText = 23106;
constexpr UINT kNewEntryTitle = 20376;

struct PhoneBookColumn {
  UINT titleId;
  int width;
};
// The first column holds the row's 108-pixel picture strip before its text.
constexpr PhoneBookColumn kPhoneBookColumns[] = {
    {20707, 112 + 108},  // Description
    {20728, 180},  // Host Name
    {20703, 180},  // Communication profile
    {20708, 180},  // Comment
};

}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionPhoneBook, CDlgActionConnectList)

BEGIN_MESSAGE_MAP(CDlgActionPhoneBook, CDlgActionConnectList)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgActionPhoneBook::CDlgActionPhoneBook(CWnd* parent) : CDlgActionConnectList(IDD, parent) {}

CDlgActionPhoneBook::~CDlgActionPhoneBook() = default;

void CDlgActionPhoneBook::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kPhoneBookTexts);
}

// ---- set-up ---------------------------------------------------------------------------------------

void CDlgActionPhoneBook::DoDataExchange(CDataExchange* dx) {
  CDlgActionConnectList::DoDataExchange(dx);
  DDX_Control(dx, IDC_FRAME, m_frame);
  DDX_Control(dx, IDC_ENTRIES, m_list);
  m_bControlsReady = true;
  m_bUsesImages = true;
}

void CDlgActionPhoneBook::InitSortTable(DlgSortEntry* table, int count) {
  CDlgActionConnectList::InitSortTable(table, count);
  // Description orders by the description (kept as the display name), Host Name by the
  // address: what the columns show.
  constexpr int kKeys[] = {2, 0x20, 8, 0x10};
  for (int i = 0; i < count && i < static_cast<int>(std::size(kKeys)); ++i) {
    table[i] = DlgSortEntry{kKeys[i], false};
  }
}

BOOL CDlgActionPhoneBook::OnInitDialog() {
  CDlgActionConnectList::OnInitDialog();
  for (int i = 0; i < static_cast<int>(std::size(kPhoneBookColumns)); ++i) {
    AddColumn(m_list, i, kPhoneBookColumns[i].titleId, LVCFMT_LEFT, kPhoneBookColumns[i].width, i);
  }
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT |
                          LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  SetViewMode(ReadGuestValue(kViewReportValue, 1) != 0, ReadGuestValue(kViewLargeIconValue, 1) != 0);
  RegisterDropTarget(this, GetPhoneBookListClipboardFormat());
  // A folder asked for before the window existed is listed now.
  if (m_bInitialised && !m_currentFolder.IsEmpty()) LoadFolderFiles(m_currentFolder, m_pattern);
  return TRUE;
}

void CDlgActionPhoneBook::OnDestroy() {
  WriteGuestValue(kViewReportValue, m_bReportView ? 1 : 0);
  WriteGuestValue(kViewLargeIconValue, m_bLargeIcons ? 1 : 0);
  CDlgActionConnectList::OnDestroy();
}

void CDlgActionPhoneBook::LoadFromConfig(KxXmlConfig* document) {
  CDlgActionConnectList::LoadFromConfig(document);
  if (m_bInitialised) return;
  m_bInitialised = true;
  IActionPaneHost* host = Host();
  const CString folder = host != nullptr ? host->GetPhonebookFolder() : CString();
  if (!folder.IsEmpty()) LoadFolder(folder, m_pattern, false);
}

// ---- pictures -------------------------------------------------------------------------------------

bool CDlgActionPhoneBook::UsesImageList(int size) const { return size >= 0 && size <= 2; }

void CDlgActionPhoneBook::FillImageTable(PaneImageSource* table, int count) {
  CDlgActionConnectList::FillImageTable(table, count);
  FillPcImageTable(table, count);
}

// ---- the folder -------------------------------------------------------------------------------------

void CDlgActionPhoneBook::LoadFolder(const CString& folder, const CString& pattern, bool force) {
  const bool other = m_currentFolder.CompareNoCase(folder.GetString()) != 0;
  if (!force && !(m_bInitialised && other)) return;
  m_currentFolder = folder;
  m_pattern = pattern;
  LoadFolderFiles(folder, pattern);
}

bool CDlgActionPhoneBook::OnRefreshKey() {
  LoadFolderFiles(m_currentFolder, CString(u"*.rzp"));
  return true;
}

int CDlgActionPhoneBook::AddEntryFromFile(const CString& path) {
  PhonebookEntry entry(KxString(path.GetString()), true);
  if (!entry.IsLoaded()) return -1;
  const int row = AddEntryItem(entry.GetDescription(), entry.GetAddress(), entry.GetProfileName(),
                               entry.GetComment(), KxString(path.GetString()));
  entry.Close();
  return row;
}

int CDlgActionPhoneBook::AddEntryIfInFolder(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  if (slash < 0 || m_currentFolder.IsEmpty()) return -1;
  if (path.Left(slash + 1).CompareNoCase(WithTrailingSeparator(m_currentFolder).GetString()) != 0) {
    return -1;
  }
  return AddEntryFromFile(path);
}

bool CDlgActionPhoneBook::RefreshEntry(CSessionListItem* item) {
  const int row = RowOf(item);
  if (row < 0) return false;
  PhonebookEntry entry(item->entryFile, true);
  if (!entry.IsLoaded()) return true;  // the row stays as it was
  item->address = entry.GetAddress();
  item->displayName = entry.GetDescription();
  item->comment = entry.GetComment();
  item->profileName = entry.GetProfileName();
  item->label = item->displayName;
  entry.Close();
  m_list.SetItemText(row, 0, CString(item->displayName.GetWide()).GetString());
  m_list.SetItemState(row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  m_list.SetItemText(row, 1, CString(item->address.GetWide()).GetString());
  m_list.SetItemText(row, 2, GetProfileDisplayName(item->profileName).GetString());
  m_list.SetItemText(row, 3, CString(item->comment.GetWide()).GetString());
  m_list.Invalidate();
  SortAgain();
  return true;
}

bool CDlgActionPhoneBook::AddEntry() {
  IActionPaneHost* host = Host();
  if (host == nullptr) return false;
  CString saved;
  if (!host->EditConnectionProperties(kNewEntryTitle, CString(), host->GetConnectionPropertiesPath(true),
                                      true, m_currentFolder, saved) ||
      saved.IsEmpty()) {
    return false;
  }
  // A sheet that saved outside the folder shown adds no row here.
  const bool added = AddEntryIfInFolder(saved) >= 0;
  SortAgain();
  return added;
}

bool CDlgActionPhoneBook::CreateFolder() {
  IActionPaneHost* host = Host();
  return host != nullptr && host->NewPhonebookFolder();
}

// ---- focus ------------------------------------------------------------------------------------------

bool CDlgActionPhoneBook::HasFocus() const {
  const HWND own = GetSafeHwnd();
  if (own == nullptr) return false;
  const HWND focus = ::GetFocus();
  return focus != nullptr && (focus == own || ::IsChild(own, focus));
}

CString CDlgActionPhoneBook::GetFocusedEntryFile() const {
  return m_pFocusedItem != nullptr ? CString(m_pFocusedItem->entryFile.GetWide()) : CString();
}

// ---- dropped files ------------------------------------------------------------------------------------

void CDlgActionPhoneBook::OnDragOver(DROPEFFECT* effect, DWORD, CPoint point) {
  if (effect == nullptr) return;
  const DROPEFFECT proposed = *effect & (DROPEFFECT_COPY | DROPEFFECT_MOVE);
  bool overList = false;
  if (m_list.GetSafeHwnd() != nullptr) {
    CRect list;
    m_list.GetWindowRect(&list);
    ScreenToClient(&list);
    overList = list.PtInRect(point) != FALSE;
  }
  if (proposed == 0 || !overList || (*effect != DROPEFFECT_COPY && *effect != DROPEFFECT_MOVE)) {
    *effect = DROPEFFECT_NONE;
  }
}

BOOL CDlgActionPhoneBook::OnDropFile(const CString& path, BOOL move, BOOL, BOOL isFolder,
                                     DROPEFFECT, CPoint) {
  if (isFolder) return TRUE;
  if (m_currentFolder.IsEmpty()) return FALSE;
  // Only entries come in: a file that does not read as one would lie in the folder where
  // no row shows it. The entry class tells the operator why it could not be read.
  {
    PhonebookEntry probe(KxString(path.GetString()), true);
    if (!probe.IsLoaded()) return FALSE;
  }
  const CString target = WithTrailingSeparator(m_currentFolder) + FileNameOf(path);
  const BOOL done = move ? ::MoveFileW(path.GetString(), target.GetString())
                         : ::CopyFileW(path.GetString(), target.GetString(), TRUE);
  if (!done) {
    const DWORD error = ::GetLastError();
    if (IActionPaneHost* host = Host()) host->ShowSystemError(move ? kMoveFailedText : kCopyFailedText, error);
    return FALSE;
  }
  AddEntryFromFile(target);
  return TRUE;
}
