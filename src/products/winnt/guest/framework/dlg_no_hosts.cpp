/*
 * Runs a child panel whose controls are placed by code and not by the dialog template. Layout does
 * all the placing and is reached three ways: once from OnInitDialog, on each later size change,
 * and after a change of language. The first run also records the picture's proportions and the
 * link's height from the controls as they then stand, and later runs reuse them. Layout needs the
 * controls bound, so the size and language paths check m_bDataExchanged first.
 */
#include "products/winnt/guest/framework/dlg_no_hosts.h"

#include <algorithm>

#include "platform/ui/afx_ddx.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_settings.h"

namespace {
// A picture whose first height is 0 is taken as this high.
constexpr int kDefaultPictureHeight = 120;
}  // namespace

IMPLEMENT_DYNAMIC(CDlgNimbaraNoHostsOnline, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgNimbaraNoHostsOnline, CDlgBaseCfg)
ON_WM_SIZE()
END_MESSAGE_MAP()

CDlgNimbaraNoHostsOnline::CDlgNimbaraNoHostsOnline(CWnd* parent)
    : CDlgBaseCfg(IDD_NO_HOSTS_ONLINE, parent) {}

CDlgNimbaraNoHostsOnline::~CDlgNimbaraNoHostsOnline() = default;

BOOL CDlgNimbaraNoHostsOnline::CreatePanel(CWnd* parent) {
  if (!CDialog::Create(IDD_NO_HOSTS_ONLINE, parent)) return FALSE;
  ShowWindow(SW_SHOW);
  return TRUE;
}

void CDlgNimbaraNoHostsOnline::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_nStringIdOffset = kControlStringIdOffset;
  // A panel without caption: no caption record.
  for (int id : {IDC_NO_HOSTS_TEXT, IDC_NO_HOSTS_LINK}) {
    // A control's text is the string whose id is the control id plus the offset, so the offset
    // must be set before this loop.
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

void CDlgNimbaraNoHostsOnline::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  // The base call has to come first, since the notice is measured with its new text. Without a
  // window or bound controls there is nothing to place yet.
  if (!m_bDataExchanged || !GetSafeHwnd()) return;
  CRect client;
  GetClientRect(&client);
  Layout(client.Width(), client.Height());
}

void CDlgNimbaraNoHostsOnline::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_NO_HOSTS_PICTURE, m_picture);
  DDX_Control(dx, IDC_NO_HOSTS_TEXT, m_text);
  DDX_Control(dx, IDC_NO_HOSTS_LINK, m_link);
  DDX_Control(dx, IDC_NO_HOSTS_FRAME, m_frame);
}

BOOL CDlgNimbaraNoHostsOnline::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  m_picture.LoadPng(IDB_NO_HOSTS);
  m_link.SetTarget(GuestLinkAddress(GuestLink::kNimbaraHosts));
  CRect client;
  GetClientRect(&client);
  // OnSize ignores sizes that arrive before the controls are bound, so the first placing is done
  // here.
  Layout(client.Width(), client.Height());
  return TRUE;
}

void CDlgNimbaraNoHostsOnline::OnSize(UINT type, int cx, int cy) {
  CDlgBaseCfg::OnSize(type, cx, cy);
  if (!m_bDataExchanged) return;  // the controls are not bound yet
  Layout(cx, cy);
}

void CDlgNimbaraNoHostsOnline::Layout(int cx, int cy) {
  PlaceControl(&m_frame, CRect(0, 0, cx, cy));

  const CRect first = ControlRect(&m_picture);
  // Must be read before PlaceControl resizes the picture, or rounding would build up from layout
  // to layout. Width counts as at least 1, which keeps the ratio above zero for the division
  // below.
  if (m_dAspect <= 0) {
    const int height = first.Height() > 0 ? first.Height() : kDefaultPictureHeight;
    m_dAspect = static_cast<double>(std::max(first.Width(), 1)) / height;
  }
  if (m_nLinkHeight < 0) m_nLinkHeight = ControlRect(&m_link).Height();

  const int room = std::max(cx - m_nMarginLeft - m_nMarginRight, 0);
  int height = cy / 2;
  int width = static_cast<int>(height * m_dAspect + 0.5);
  // With a ratio of 2, a height of 300 and a room of 240, the picture starts as 300 x 150 and
  // becomes 240 x 120.
  if (width > room) {
    width = room;
    height = static_cast<int>(width / m_dAspect + 0.5);
  }
  const int left = (cx - width) / 2;
  const CRect picture(left, m_nMarginTop, left + width, m_nMarginTop + height);
  PlaceControl(&m_picture, picture);

  const int textTop = picture.bottom + m_nSpacingV;
  const int textHeight = GetTextHeightForWidth(&m_text, room);
  const CRect text(m_nMarginLeft, textTop, m_nMarginLeft + room, textTop + textHeight);
  PlaceControl(&m_text, text);

  // The link as wide as its text (a little more for the focus frame), centred under it.
  const int linkWidth = std::min(MeasureWindowText(m_link.m_hWnd) + 6, room);
  const int linkLeft = (cx - linkWidth) / 2;
  const int linkTop = text.bottom + m_nSpacingV;
  PlaceControl(&m_link, CRect(linkLeft, linkTop, linkLeft + linkWidth, linkTop + m_nLinkHeight));
}
