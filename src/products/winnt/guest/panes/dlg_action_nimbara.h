#pragma once
// The hosted-service Hosts pane of the Remote Control tab (template 600): the Nimbara
// domain choice, the search boxes and the Host list. Until the pane has its behaviour it
// shows its controls and texts and answers the main frame as a pane that never logged on.
//
// Only the GUI thread uses it.

#include "lib/kx/kx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CDlgActionNimbara : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionNimbara)

 public:
  static constexpr UINT IDD = 600;
  static constexpr int IDC_FRAME = 6204;

  explicit CDlgActionNimbara(CWnd* parent = nullptr);
  ~CDlgActionNimbara() override;

  void BuildControlRecords() override;

  // Logs on to the chosen domain when needed and asks for a fresh Host list; nothing yet.
  virtual void LogOnAndRefresh() {}
  // The communication profile of the chosen domain; empty while logged off.
  KxString GetAccountName() const { return m_profileName; }

 private:
  KxString m_profileName;

 public:

 protected:
  // Enter never closes a pane.
  void OnOK() override {}
};
