#include "products/winnt/guest/framework/dlg_base.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"

namespace {

std::u16string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<size_t>(std::max(length, 0)) + 1, u'\0');
  const int got = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

// A DC of the window with the window's own font selected (WM_GETFONT), released with it.
class WindowFontDC {
 public:
  explicit WindowFontDC(HWND window) : window_(window), dc_(GetDC(window)) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (dc_ && font) old_ = SelectObject(dc_, font);
  }
  ~WindowFontDC() {
    if (!dc_) return;
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(window_, dc_);
  }
  WindowFontDC(const WindowFontDC&) = delete;
  WindowFontDC& operator=(const WindowFontDC&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

CString LoadUiString(UINT id) {
  std::u16string text;
  if (!LoadStringForLanguage(text, AfxGetResourceHandle(), id, GetUiLanguageId())) return CString(u"?");
  return CString(std::move(text));
}

void LocalizeWindowRecords(HWND window, const CControlRecordSet& records, CResourceManager& resources) {
  if (!window || !IsWindow(window)) return;
  if (CSimpleControl* root = records.Root()) root->Apply(resources, window);
  for (const auto& [id, record] : records) {
    if (HWND control = GetDlgItem(window, id)) record->Apply(resources, control);
  }
  InvalidateRect(window, nullptr, TRUE);
}

// ---- CDlgBase ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgBase, CDialog)

CDlgBase::CDlgBase(UINT templateId, CWnd* parent) : CDialog(templateId, parent) { CDlgBase::ResetState(); }

CDlgBase::~CDlgBase() = default;

void CDlgBase::ResetState() {
  m_nTemplateId = GetTemplateId();
  m_nMarginLeft = m_nMarginRight = m_nMarginTop = m_nMarginBottom = 0;
  m_nSpacingH = m_nSpacingV = 0;
  m_bMarginsFixed = false;
  m_bDataExchanged = false;
  m_nColumnCount = 0;
  for (DlgColumnEntry& column : m_columns) column = DlgColumnEntry{};
  m_nSortColumn = 0;
}

void CDlgBase::InitSortTable(DlgSortEntry* table, int count) {
  for (int i = 0; i < count; ++i) table[i] = DlgSortEntry{};
}

int CDlgBase::SortList(int) { return 0; }

void CDlgBase::SetSortColumn(int index, bool toggle) {
  if (index < 0 || index >= kDlgMaxColumns || m_sortTable[index].key == 0) return;
  if (index != m_nSortColumn) {
    m_nSortColumn = index;
    OnSortColumnChanged();
  } else if (toggle) {
    m_sortTable[index].descending = !m_sortTable[index].descending;
  }
  const DlgSortEntry& entry = m_sortTable[m_nSortColumn];
  SortList(entry.key | (entry.descending ? 1 : 0));
}

void CDlgBase::SetMargins(int left, int right, int top, int bottom, int horizontalSpacing,
                          int verticalSpacing) {
  m_nMarginLeft = left;
  m_nMarginRight = right;
  m_nMarginTop = top;
  m_nMarginBottom = bottom;
  m_nSpacingH = horizontalSpacing;
  m_nSpacingV = verticalSpacing;
}

BOOL CDlgBase::OnInitDialog() {
  CDialog::OnInitDialog();
  BuildControlRecords();
  static_cast<ILocalizable*>(this)->Localize(CResourceManager::Instance());

  // The DC as the platform gives it for the window, no font selected: the spacings follow
  // the system font, not the dialog's, as the dialogs' layouts were tuned to.
  TEXTMETRICW metrics{};
  HDC dc = GetDC(m_hWnd);
  const bool measured = dc && GetTextMetricsW(dc, &metrics);
  if (dc) ReleaseDC(m_hWnd, dc);
  if (measured) {
    const int width = metrics.tmMaxCharWidth;
    const int height = metrics.tmHeight;
    if (!m_bMarginsFixed) {
      m_nMarginLeft = m_nMarginRight = width;
      m_nMarginTop = m_nMarginBottom = height;
    }
    m_nSpacingH = m_nSpacingV = width;
    m_nFontThird = height / 3;
    m_nFontLess5 = height - 5;
    m_nFontHeight = height;
    m_nFontLess8 = height - 8;
    m_nFontPlus5 = height + 5;
  }
  InitSortTable(m_sortTable, kDlgMaxColumns);
  return TRUE;
}

void CDlgBase::DoDataExchange(CDataExchange*) { m_bDataExchanged = true; }

// ---- layout helpers -------------------------------------------------------------------------

CRect CDlgBase::ControlRect(CWnd* control) {
  CRect rect;
  ::GetWindowRect(control->m_hWnd, &rect);
  const HWND parent = ::GetParent(control->m_hWnd);
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

CRect CDlgBase::ReferenceRect(const CRect& reference) const {
  CRect rect = reference;
  if (rect.top != 0) MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void CDlgBase::PlaceControl(CWnd* control, const CRect& rect, bool repaint) {
  ::MoveWindow(control->m_hWnd, rect.left, rect.top, rect.Width(), rect.Height(), repaint ? TRUE : FALSE);
}

void CDlgBase::StretchControlWidth(CWnd* control, const CRect& reference, int top, int bottom) {
  if (!control || !control->m_hWnd) return;
  const CRect ref = ReferenceRect(reference);
  CRect rect = ControlRect(control);
  const int height = rect.Height();
  rect.left = ref.left + m_nMarginLeft;
  rect.right = ref.right - m_nMarginRight;
  if (top != -1) rect.top = top;
  rect.bottom = bottom != -1 ? bottom : rect.top + height;
  PlaceControl(control, rect);
}

void CDlgBase::StretchControlToRight(CWnd* control, const CRect& reference, int maxWidth,
                                     int referenceTop) {
  if (!control || !control->m_hWnd) return;
  const CRect ref = ReferenceRect(reference);
  CRect rect = ControlRect(control);
  rect.right = ref.right - m_nSpacingH;
  if (maxWidth >= 0) rect.right = std::min<LONG>(rect.right, rect.left + maxWidth);
  if (referenceTop != -1) {
    const int down = ref.top - referenceTop;
    rect.top += down;
    rect.bottom += down;
  }
  PlaceControl(control, rect);
}

int CDlgBase::AnchorControlRight(CWnd* control, const CRect& reference) {
  if (!control || !control->m_hWnd) return -1;
  const CRect ref = ReferenceRect(reference);
  const CRect old = ControlRect(control);
  const CRect rect(ref.right - m_nMarginRight - old.Width(), ref.bottom - m_nSpacingV - old.Height(),
                   ref.right - m_nMarginRight, ref.bottom - m_nSpacingV);
  PlaceControl(control, rect);
  return rect.left;
}

int CDlgBase::AnchorControlRightOf(CWnd* control, const CRect& reference, int x) {
  if (!control || !control->m_hWnd) return -1;
  const CRect ref = ReferenceRect(reference);
  const CRect old = ControlRect(control);
  const CRect rect(x - m_nSpacingH - old.Width(), ref.bottom - m_nSpacingV - old.Height(),
                   x - m_nSpacingH, ref.bottom - m_nSpacingV);
  PlaceControl(control, rect);
  return rect.left;
}

void CDlgBase::MoveControlRightOf(CWnd* control, CWnd* other, int gap) {
  if (!control || !control->m_hWnd || !other || !other->m_hWnd) return;
  const CRect anchor = ControlRect(other);
  CRect rect = ControlRect(control);
  const int width = rect.Width();
  rect.left = anchor.right + gap;
  rect.right = rect.left + width;
  PlaceControl(control, rect);
}

void CDlgBase::SetControlRect(CWnd* control, int left, int right, int bottom, int top) {
  if (!control || !control->m_hWnd) return;
  CRect rect = ControlRect(control);
  const int width = rect.Width();
  const int height = rect.Height();

  if (left != -1 && left != -2) {
    rect.left = left;
    rect.right = right == -1 ? left + width : right;
  } else if (right != -1) {
    rect.right = right;
    if (left == -1) rect.left = right - width;  // -2: only the right edge moves
  }

  // Deliberately not the mirror of the horizontal rule: here -1 moves only the bottom edge
  // and -2 moves the whole control, which is what the resize handlers pass.
  if (top != -1 && top != -2) {
    rect.top = top;
    rect.bottom = bottom == -1 ? top + height : bottom;
  } else if (bottom != -1) {
    rect.bottom = bottom;
    if (top == -2) rect.top = bottom - height;
  }
  PlaceControl(control, rect);
}

int CDlgBase::MeasureWindowText(HWND window) {
  const std::u16string text = WindowText(window);
  WindowFontDC dc(window);
  SIZE size{0, 0};
  if (!dc.dc() || text.empty()) return 0;
  GetTextExtentPoint32W(dc.dc(), text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

void CDlgBase::FitLabelAndPlaceNext(CWnd* next, CWnd* label, int gap, bool keepRight) {
  if (!next || !next->m_hWnd || !label || !label->m_hWnd) return;
  CRect labelRect = ControlRect(label);
  labelRect.right = labelRect.left + MeasureWindowText(label->m_hWnd) + gap;
  PlaceControl(label, labelRect);
  CRect rect = ControlRect(next);
  const int width = rect.Width();
  rect.left = labelRect.right;
  if (!keepRight) rect.right = rect.left + width;
  PlaceControl(next, rect);
}

void CDlgBase::FitCheckBoxAndPlaceNext(CWnd* next, CWnd* checkBox, int gap) {
  // The check box's text starts after the box itself, 14 pixels wide.
  FitLabelAndPlaceNext(next, checkBox, gap + 14, false);
}

int CDlgBase::GetTextHeightForWidth(CWnd* control, int width) {
  if (!control || !control->m_hWnd) return 0;
  const std::u16string text = WindowText(control->m_hWnd);
  WindowFontDC dc(control->m_hWnd);
  if (!dc.dc()) return 0;
  RECT rect{0, 0, width, 0};
  DrawTextW(dc.dc(), text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  return rect.bottom - rect.top;
}

int CDlgBase::AlignLabelColumn(CWnd* container, const std::vector<CWnd*>& labels,
                               const std::vector<CWnd*>& fields, int gapDialogUnits) {
  if (labels.empty() || labels.size() != fields.size()) return -1;
  for (CWnd* wnd : labels) {
    if (!wnd || !wnd->m_hWnd) return -1;
  }
  for (CWnd* wnd : fields) {
    if (!wnd || !wnd->m_hWnd) return -1;
  }

  int widest = 0;
  for (CWnd* label : labels) widest = std::max(widest, MeasureWindowText(label->m_hWnd));
  // The gap in the container's dialog units when it is a dialog, else in this dialog's.
  RECT gap{0, 0, gapDialogUnits, 0};
  const HWND container_hwnd = container ? container->m_hWnd : nullptr;
  if (!(container_hwnd && MapDialogRect(container_hwnd, &gap)) && !MapDialogRect(m_hWnd, &gap)) {
    gap.right = MulDiv(gapDialogUnits, LOWORD(GetDialogBaseUnits()), 4);
  }
  const int gapPixels = gap.right - gap.left;

  const CRect firstLabel = ControlRect(labels.front());
  const CRect firstField = ControlRect(fields.front());
  const int x = firstLabel.left + widest + gapPixels;
  if (x >= firstField.right) return -1;

  for (CWnd* label : labels) {
    CRect rect = ControlRect(label);
    rect.left = firstLabel.left;
    rect.right = x - gapPixels;
    PlaceControl(label, rect, false);
  }
  for (CWnd* field : fields) {
    CRect rect = ControlRect(field);
    rect.left = x;
    rect.right = firstField.right;
    PlaceControl(field, rect, false);
  }
  if (container_hwnd) ::InvalidateRect(container_hwnd, nullptr, TRUE);
  return x;
}

// ---- data exchange ----------------------------------------------------------------------------

void DDX_PasswordText(CDataExchange* dx, int id, CString& password) {
  const HWND edit = dx->PrepareEditCtrl(id);
  if (!edit) return;
  if (!dx->m_bSaveAndValidate) {
    SetWindowTextW(edit, password.IsEmpty() ? u"" : kPasswordPlaceholder);
    return;
  }
  const std::u16string text = WindowText(edit);
  if (text != kPasswordPlaceholder) password = CString(text);
}
