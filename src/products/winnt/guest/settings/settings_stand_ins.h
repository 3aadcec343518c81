#pragma once
// The options pages of the Configuration tab as the main window hosts them until each page
// has its controls: every page is a CDlgBaseCfg on its own template that loads and stores
// nothing. The information pages already show their localised texts; every other page
// shows a frame titled as its navigation entry (control IDC_CFG_PAGE_FRAME).
//
// Only the GUI thread uses them.

#include <vector>

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr int IDC_CFG_PAGE_FRAME = 6999;

// A page inside the options view: Enter never closes it.
class CDlgCfgPlaceholder : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgCfgPlaceholder)

 public:
  explicit CDlgCfgPlaceholder(UINT templateId, CWnd* parent = nullptr)
      : CDlgBaseCfg(templateId, parent) {}

 protected:
  void OnOK() override {}
};

// The information page of a navigation group ("General" 725, "Session" 735): a frame with
// the group's title (6630) and a text that tells where its settings are (6632).
class CDlgCfgInfoScreen : public CDlgCfgPlaceholder {
  DECLARE_DYNAMIC(CDlgCfgInfoScreen)

 public:
  static constexpr UINT IDD_PROGRAM = 725;
  static constexpr UINT IDD_SESSION = 735;
  static constexpr int IDC_FRAME = 6630;
  static constexpr int IDC_TEXT = 6632;

  explicit CDlgCfgInfoScreen(UINT templateId, CWnd* parent = nullptr)
      : CDlgCfgPlaceholder(templateId, parent) {}

  // The caption record, and the frame's and the text's records for templates 725 and 735
  // only.
  void BuildControlRecords() override;
};

#define PGR_OPTIONS_PAGE_STAND_IN(name, id)                                          \
  class name : public CDlgCfgPlaceholder {                                           \
   public:                                                                           \
    static constexpr UINT IDD = id;                                                  \
    explicit name(CWnd* parent = nullptr) : CDlgCfgPlaceholder(IDD, parent) {}       \
  };

PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgGeneral, 700)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgFolders, 741)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgSession, 703)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgDefaultConnectionProperties, 745)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgRemoteControl, 733)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgSkins, 736)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgFMLayout, 739)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgFMOptions, 738)
PGR_OPTIONS_PAGE_STAND_IN(CDlgCfgCommunicationProfiles, 940)

#undef PGR_OPTIONS_PAGE_STAND_IN

// The local-resources page: already with its smart-card reader list (6003, a sorted
// drop-down list), which the main frame fills with the readers the control reports while
// the page is open.
class CDlgCfgLocalResources : public CDlgCfgPlaceholder {
  DECLARE_DYNAMIC(CDlgCfgLocalResources)

 public:
  static constexpr UINT IDD = 740;
  static constexpr int IDC_READER_LIST = 6003;

  explicit CDlgCfgLocalResources(CWnd* parent = nullptr) : CDlgCfgPlaceholder(IDD, parent) {}

  // Adds a reader name to the list; the entry's index in the sorted list, or -1 when the
  // page has no window.
  int AddReader(const CString& name);
  // The list's entries in its order; empty without a window.
  std::vector<CString> Readers() const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  CComboBox m_readers;
};
