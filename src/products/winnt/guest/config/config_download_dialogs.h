#pragma once
// The windows of the start-up configuration download: the progress window that runs the
// download on a worker thread (template 652, Cancel only) and the error window that offers
// to try again or to continue without the configuration (template 653). Both stand alone
// (no owner among the program's windows) and take their texts from the control-text
// records (text id = 40000 + control id).
//
// Only the GUI thread uses the windows; the worker only ends the progress window.

#include <thread>

#include "products/winnt/guest/config/startup_config.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_CONFIG_DOWNLOAD_PROGRESS = 652;
inline constexpr UINT IDD_CONFIG_DOWNLOAD_ERROR = 653;
inline constexpr int IDC_CONFIG_PROGRESS_TEXT = 6101;
inline constexpr int IDC_CONFIG_ERROR_TEXT = 6311;
inline constexpr int IDC_CONFIG_TRY_AGAIN = 6312;
inline constexpr int IDC_CONFIG_CONTINUE = 6313;

class CConfigDownloaderProgress : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CConfigDownloaderProgress)

 public:
  // `worker` receives the thread the window starts; the caller joins it (after a cancel
  // the thread may still run: its request ends on its own).
  CConfigDownloaderProgress(ConfigDownloadState* state, std::thread* worker);
  ~CConfigDownloaderProgress() override;

  void BuildControlRecords() override;

 protected:
  BOOL OnInitDialog() override;
  // Cancel ends the window with 2; the worker is told through the state.
  void OnCancel() override;

 private:
  ConfigDownloadState* state_;
  std::thread* worker_;
};

class CConfigDownloaderError : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CConfigDownloaderError)

 public:
  explicit CConfigDownloaderError(const std::string& message);
  ~CConfigDownloaderError() override;

  void BuildControlRecords() override;

 protected:
  BOOL OnInitDialog() override;
  void OnTryAgain();   // ends with 1
  void OnContinue();   // ends with 2
  void OnCancel() override;  // Escape and the close box continue
  void OnOK() override;      // Enter tries again (the default button)

  DECLARE_MESSAGE_MAP()

 private:
  std::string message_;
};

// The program's download windows: progress while the worker runs, the error window after a
// failure.
class GuestConfigDownloadUi : public ConfigDownloadUi {
 public:
  GuestConfigDownloadUi() = default;
  // Waits for a worker a cancel left running.
  ~GuestConfigDownloadUi() override;

  bool RunWithProgress(ConfigDownloadState* state) override;
  bool ShowError(const std::string& message) override;

 private:
  std::thread worker_;
};
