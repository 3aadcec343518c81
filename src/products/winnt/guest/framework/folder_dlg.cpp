#include "products/winnt/guest/framework/folder_dlg.h"

#include <filesystem>
#include <system_error>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/shbrowse.h"

namespace {

// Read by the browser's callback, which gets no object of ours it could trust for it.
CString& StartFolderText() {
  static CString text;
  return text;
}

CString CurrentDirectory() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return CString();
  return CString(pgr::sys::Utf8ToUtf16String(current.string()).c_str());
}

}  // namespace

CFolderDlg::CFolderDlg(CWnd* owner, FolderStart startFolder, FolderTitle title)
    : m_pOwner(owner),
      m_strTitle(title.text ? title.text : u""),
      m_strStart(startFolder.text ? startFolder.text : u"") {}

CFolderDlg::~CFolderDlg() = default;

CString CFolderDlg::GetStartFolder() { return StartFolderText(); }

int CFolderDlg::BrowseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM /*data*/) {
  if (message == BFFM_INITIALIZED) {
    const CString& start = StartFolderText();
    if (!start.IsEmpty()) {
      SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start.GetString()));
    }
  } else if (message == BFFM_SELCHANGED) {
    WCHAR path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
      SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

INT_PTR CFolderDlg::DoModal() {
  StartFolderText() = m_strStart.IsEmpty() ? CurrentDirectory() : m_strStart;
  m_strFolder.Empty();

  // A thread whose apartment is up already (of either model) browses in it; only a start
  // made here is ended here.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WCHAR display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = m_pOwner ? m_pOwner->GetSafeHwnd() : nullptr;
  info.pszDisplayName = display;
  info.lpszTitle = m_strTitle.GetString();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE |
                 (m_bNoNewFolderButton ? BIF_NONEWFOLDERBUTTON : 0);
  info.lpfn = &CFolderDlg::BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(this);

  bool chosen = false;
  if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
    WCHAR path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(list, path)) {
      m_strFolder = path;
      chosen = true;
    }
    CoTaskMemFree(list);
  }
  // S_OK or S_FALSE (1): a start of ours, which wants its end.
  if (com == S_OK || com == 1) CoUninitialize();
  return chosen ? IDOK : IDCANCEL;
}
