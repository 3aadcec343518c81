#pragma once
// The quick-connect pane of the Remote Control tab (template 601): the address box, the
// communication profile, Connect and the connection properties above, the list of current
// connections below. Until the pane has its behaviour it shows its controls and texts and
// keeps no address history: it never reports changed data (IsModified) and stores
// nothing into the configuration document (StoreToConfig), both of CDlgBaseCfg.
//
// Only the GUI thread uses it.

#include "products/winnt/guest/framework/cfg_base.h"

class CDlgActionQuickConnect : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionQuickConnect)

 public:
  static constexpr UINT IDD = 601;
  static constexpr int IDC_CONNECT_FRAME = 6232;
  static constexpr int IDC_ADDRESS_LABEL = 6233;
  static constexpr int IDC_ADDRESS = 6228;
  static constexpr int IDC_PROFILE_LABEL = 6224;
  static constexpr int IDC_PROFILE = 6231;
  static constexpr int IDC_CONNECT = 6226;
  static constexpr int IDC_BROWSE = 6225;
  static constexpr int IDC_PROPERTIES = 6227;
  static constexpr int IDC_PROPERTIES_SPLIT = 6050;
  static constexpr int IDC_CONNECTIONS_FRAME = 6237;
  static constexpr int IDC_CONNECTIONS = 6205;

  explicit CDlgActionQuickConnect(CWnd* parent = nullptr);
  ~CDlgActionQuickConnect() override;

  void BuildControlRecords() override;

 protected:
  // Enter never closes a pane.
  void OnOK() override {}
};
