#pragma once
// The network pane of the Remote Control tab (template 608): the directory's domains,
// computer groups and the communication profile above the list of computers. Until the
// pane has its behaviour it shows its controls and texts and never reports changed data.
//
// Only the GUI thread uses it.

#include "products/winnt/guest/framework/cfg_base.h"

class CDlgActionNetwork : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionNetwork)

 public:
  static constexpr UINT IDD = 608;
  static constexpr int IDC_FRAME = 6210;
  static constexpr int IDC_DOMAIN_LABEL = 6212;
  static constexpr int IDC_DOMAIN = 6213;
  static constexpr int IDC_GROUP_LABEL = 6214;
  static constexpr int IDC_GROUP = 6215;
  static constexpr int IDC_PROFILE_LABEL = 6216;
  static constexpr int IDC_PROFILE = 6217;
  static constexpr int IDC_SEARCH_LABEL = 6219;
  static constexpr int IDC_SEARCH = 6220;
  static constexpr int IDC_CHECK_HOST = 6222;
  static constexpr int IDC_COMPUTERS = 6205;

  explicit CDlgActionNetwork(CWnd* parent = nullptr);
  ~CDlgActionNetwork() override;

  void BuildControlRecords() override;

 protected:
  // Enter never closes a pane.
  void OnOK() override {}
};
