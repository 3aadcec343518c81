#include "products/winnt/guest/config/config_download_dialogs.h"

#include "lib/kx/kx_string.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/window.h"

namespace {

// The messages are UTF-8 (the user's language, and what a server's status text adds).
CString Wide(const std::string& utf8) {
  const KxString text(utf8.c_str(), true);
  const WCHAR* wide = text.GetWide();
  return CString(wide != nullptr ? wide : u"");
}

}  // namespace

IMPLEMENT_DYNAMIC(CConfigDownloaderProgress, CDlgBaseCfg)

CConfigDownloaderProgress::CConfigDownloaderProgress(ConfigDownloadState* state,
                                                     std::thread* worker)
    : CDlgBaseCfg(IDD_CONFIG_DOWNLOAD_PROGRESS, nullptr), state_(state), worker_(worker) {}

CConfigDownloaderProgress::~CConfigDownloaderProgress() = default;

void CConfigDownloaderProgress::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDCANCEL, IDC_CONFIG_PROGRESS_TEXT})
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
}

BOOL CConfigDownloaderProgress::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  // A worker an earlier cancel left running ends before the next one starts.
  if (worker_->joinable()) worker_->join();
  state_->cancel = false;
  const HWND window = m_hWnd;
  ConfigDownloadState* state = state_;
  *worker_ = std::thread([window, state] {
    RunConfigDownloadWorker(state);
    // After a cancel the window is gone and its loop ended with 2: nothing to end.
    if (state->lastError.type != kConfigErrCancelled && !state->cancel.load())
      ::EndDialog(window, 0);
  });
  return TRUE;
}

void CConfigDownloaderProgress::OnCancel() {
  state_->cancel = true;
  EndDialog(2);
}

IMPLEMENT_DYNAMIC(CConfigDownloaderError, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CConfigDownloaderError, CDlgBaseCfg)
ON_BN_CLICKED(IDC_CONFIG_TRY_AGAIN, OnTryAgain)
ON_BN_CLICKED(IDC_CONFIG_CONTINUE, OnContinue)
END_MESSAGE_MAP()

CConfigDownloaderError::CConfigDownloaderError(const std::string& message)
    : CDlgBaseCfg(IDD_CONFIG_DOWNLOAD_ERROR, nullptr), message_(message) {}

CConfigDownloaderError::~CConfigDownloaderError() = default;

void CConfigDownloaderError::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDC_CONFIG_TRY_AGAIN, IDC_CONFIG_CONTINUE})
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
}

BOOL CConfigDownloaderError::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  SetDlgItemTextW(m_hWnd, IDC_CONFIG_ERROR_TEXT, Wide(message_).GetString());
  return TRUE;
}

void CConfigDownloaderError::OnTryAgain() { EndDialog(1); }
void CConfigDownloaderError::OnContinue() { EndDialog(2); }
void CConfigDownloaderError::OnCancel() { EndDialog(2); }
void CConfigDownloaderError::OnOK() { EndDialog(1); }

GuestConfigDownloadUi::~GuestConfigDownloadUi() {
  if (worker_.joinable()) worker_.join();
}

bool GuestConfigDownloadUi::RunWithProgress(ConfigDownloadState* state) {
  CConfigDownloaderProgress progress(state, &worker_);
  if (progress.DoModal() == 2) return false;  // the worker is left to end on its own
  if (worker_.joinable()) worker_.join();
  return true;
}

bool GuestConfigDownloadUi::ShowError(const std::string& message) {
  CConfigDownloaderError dialog(message);
  return dialog.DoModal() == 1;
}
