#include "products/winnt/guest/panes/dlg_action_phonebook.h"

#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
constexpr PaneTextRecord kPhoneBookTexts[] = {{CDlgActionPhoneBook::IDC_FRAME, 46250}};
}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionPhoneBook, CDlgBaseCfg)

CDlgActionPhoneBook::CDlgActionPhoneBook(CWnd* parent) : CDlgBaseCfg(IDD, parent) {}

CDlgActionPhoneBook::~CDlgActionPhoneBook() = default;

void CDlgActionPhoneBook::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kPhoneBookTexts);
}

void CDlgActionPhoneBook::LoadFolder(const CString& folder, const CString& pattern, bool) {
  m_folder = folder;
  m_pattern = pattern;
}

int CDlgActionPhoneBook::AddEntryIfInFolder(const CString&) { return -1; }

bool CDlgActionPhoneBook::HasFocus() const { return false; }

CString CDlgActionPhoneBook::GetFocusedEntryFile() const { return CString(); }
