#pragma once
// The panel the hosted-service pane shows in place of an empty Host list (template 746, a
// child window of the pane): a picture, the notice that no device is online and a link to
// the hosted service's Hosts page (the address is the setting GuestLink::kNimbaraHosts).
//
// Layout, on every size change: the frame fills the panel; the picture keeps the aspect
// ratio of its first size (a zero height counts as 120), is half as high as the panel
// unless that makes it wider than the panel less its side margins (then it is that wide),
// and is centred; the notice follows below it, as wide as the panel less the margins and
// as high as its text needs; the link follows below the notice, centred, as high as it
// was at the first layout.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/own_controls.h"

inline constexpr UINT IDD_NO_HOSTS_ONLINE = 746;
inline constexpr int IDC_NO_HOSTS_TEXT = 6540;
inline constexpr int IDC_NO_HOSTS_FRAME = 6541;
inline constexpr int IDC_NO_HOSTS_PICTURE = 6542;
inline constexpr int IDC_NO_HOSTS_LINK = 6543;
inline constexpr UINT IDB_NO_HOSTS = 424;

class CDlgNimbaraNoHostsOnline : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgNimbaraNoHostsOnline)

 public:
  explicit CDlgNimbaraNoHostsOnline(CWnd* parent = nullptr);
  ~CDlgNimbaraNoHostsOnline() override;

  // Makes the panel as a child of `parent` (shown); FALSE when it could not be made.
  BOOL CreatePanel(CWnd* parent);

  void BuildControlRecords() override;
  // A language switch changes the notice's height: the panel is laid out again.
  void Localize(CResourceManager& resources) override;

  // The margins the layout keeps (left, top, right, bottom) and its vertical spacing.
  CRect LayoutMargins() const {
    return CRect(m_nMarginLeft, m_nMarginTop, m_nMarginRight, m_nMarginBottom);
  }
  int LayoutSpacing() const { return m_nSpacingV; }
  // Width divided by height of the picture's first size (0 before the first layout).
  double PictureAspect() const { return m_dAspect; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy);

  DECLARE_MESSAGE_MAP()

 private:
  void Layout(int cx, int cy);

  CStaticPng m_picture;
  CStatic m_text;
  CStaticHyperlink m_link;
  CButton m_frame;
  double m_dAspect = 0;
  int m_nLinkHeight = -1;
};
