#pragma once
// The base of the Guest program's own dialogs: localised texts through the control text
// records, font-derived spacings read at initialisation, and the layout helpers that the
// dialogs' resize handlers place their controls with.
//
// Layout helpers: rectangles of controls are read as window rectangles (screen
// coordinates) and converted into their parent's client coordinates, where the new
// rectangle is computed; the control is moved there with repainting. A reference
// rectangle is a window rectangle of the dialog (or of a part of it) in screen
// coordinates, except that one whose top is 0 is the dialog's client rectangle and is used
// as it is. Explicit edges and x positions (SetControlRect, AnchorControlRightOf's x...) are
// client coordinates of the dialog.
//
// Only the GUI thread uses these classes.

#include <string>
#include <vector>

#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_string.h"
#include "lib/layout/control_records.h"
#include "products/winnt/guest/framework/resource_manager.h"

// ---- texts ----------------------------------------------------------------------------------

// The string in the language windows localise with (SetUiLanguageId), from the program's
// resource module (AfxGetResourceHandle); "?" when that language has no such string.
CString LoadUiString(UINT id);

// ---- localisation -----------------------------------------------------------------------------

// A window whose texts can be re-applied (language switch).
class ILocalizable {
 public:
  virtual ~ILocalizable() = default;
  virtual void Localize(CResourceManager& resources) = 0;
};

// Applies the caption record to `window` and every other record, in ascending control id
// order, to the window's child of that id when there is one; then invalidates the whole
// window. Nothing happens for a null window.
void LocalizeWindowRecords(HWND window, const CControlRecordSet& records,
                           CResourceManager& resources);

// The mix-in that applies T's records to T's window. T gives GetSafeHwnd() and
// ControlRecords().
template <class T>
class CLocalizable : public ILocalizable {
 public:
  void Localize(CResourceManager& resources) override {
    T* self = static_cast<T*>(this);
    LocalizeWindowRecords(self->GetSafeHwnd(), self->ControlRecords(), resources);
  }
};

// ---- CDlgBase ---------------------------------------------------------------------------------

class CListCtrl;
struct NMHDR;

// The report columns a dialog's list may have, and the sort keys they carry.
inline constexpr int kDlgMaxColumns = 8;

struct DlgColumnEntry {
  UINT titleStringId = 0;
  int listColumn = 0;
};

// key 0: the column cannot sort. SortList gets the key with bit 0 set for descending, so
// keys themselves are even.
struct DlgSortEntry {
  int key = 0;
  bool descending = false;
};

class CDlgBase : public CDialog, public CLocalizable<CDlgBase> {
  DECLARE_DYNAMIC(CDlgBase)

 public:
  explicit CDlgBase(UINT templateId, CWnd* parent = nullptr);
  ~CDlgBase() override;

  // Builds the dialog's records; the base has none. Implementations start with
  // CSimpleControl::ClearLayout.
  virtual void BuildControlRecords() {}
  // Template id copied, margins and spacings 0, margins-fixed and data-exchanged flags
  // clear.
  virtual void ResetState();
  virtual void SetMargins(int left, int right, int top, int bottom, int horizontalSpacing,
                          int verticalSpacing);
  // Fills the first `count` entries of the sort table; the base makes them all {0, false}
  // (no column sorts). OnInitDialog calls it with the whole table.
  virtual void InitSortTable(DlgSortEntry* table, int count);
  // Sorts the dialog's list by `key`, bit 0 set for descending; the base sorts nothing (0).
  virtual int SortList(int key);
  // Another column became the sort column (a list pane updates its header arrow).
  virtual void OnSortColumnChanged() {}

  // ---- report columns and sorting (list panes) ----
  // Adds a report column titled LoadUiString(titleStringId) and records it; the list
  // column index it got, or -1 (nothing added) when 8 columns exist already.
  int AddColumn(CListCtrl& list, int column, UINT titleStringId, int format, int width,
                int subItem);
  // No effect for an index of 8 or more, or a column whose key is 0. Another column
  // becomes the sort column (OnSortColumnChanged); the current one again with `toggle`
  // flips its direction. Then SortList with the sort column's key.
  void SetSortColumn(int index, bool toggle);
  // The column-click handler list panes put in their maps (ON_NOTIFY(LVN_COLUMNCLICK...)):
  // a click on a column header sorts by that column; *result is always 0.
  void OnColumnClick(NMHDR* header, LRESULT* result);

  int ColumnCount() const { return m_nColumnCount; }
  const DlgColumnEntry& ColumnAt(int index) const { return m_columns[index]; }
  int SortColumn() const { return m_nSortColumn; }
  const DlgSortEntry& SortEntryAt(int index) const { return m_sortTable[index]; }

  // The framework's initialisation, BuildControlRecords, Localize with the process-wide
  // resource manager, then the margins (unless fixed), spacings and font distances from
  // the text metrics of the dialog window's DC. TRUE: the first control gets the focus.
  BOOL OnInitDialog() override;
  // Sets the data-exchanged flag; every derived DoDataExchange calls it first.
  void DoDataExchange(CDataExchange* dx) override;

  CControlRecordSet& ControlRecords() { return m_records; }
  const CControlRecordSet& ControlRecords() const { return m_records; }

  // ---- layout helpers (see the file comment for coordinates) ----
  // Left and right at the reference's edges less the margins; top as given or kept;
  // bottom as given, else top + the control's height.
  void StretchControlWidth(CWnd* control, const CRect& reference, int top = -1, int bottom = -1);
  // Right edge at the reference's right less the horizontal spacing, but no further than
  // left + maxWidth when maxWidth >= 0; with referenceTop given the control moves down by
  // (reference.top - referenceTop).
  void StretchControlToRight(CWnd* control, const CRect& reference, int maxWidth = -1,
                             int referenceTop = -1);
  // Same size; right at the reference's right less the right margin, bottom at its bottom
  // less the vertical spacing. Returns the new left edge.
  int AnchorControlRight(CWnd* control, const CRect& reference);
  // Same size; right at x less the horizontal spacing, bottom at the reference's bottom
  // less the vertical spacing. Returns the new left edge, the x of the next button to the
  // left.
  int AnchorControlRightOf(CWnd* control, const CRect& reference, int x);
  // Same size and height; left edge at the other control's right edge + gap.
  void MoveControlRightOf(CWnd* control, CWnd* other, int gap);
  // -1 and -2 select what moves; see the definition.
  void SetControlRect(CWnd* control, int left, int right = -1, int bottom = -1, int top = -1);
  // Label as wide as its text (in its own font) + gap; the next control starts at the
  // label's new right edge, keeping its width unless keepRight (then its right stays).
  void FitLabelAndPlaceNext(CWnd* next, CWnd* label, int gap, bool keepRight = false);
  // As FitLabelAndPlaceNext for a check box: text + gap + the 14-pixel box.
  void FitCheckBoxAndPlaceNext(CWnd* next, CWnd* checkBox, int gap);
  // The height the control's text needs, word-wrapped to `width` in its own font.
  int GetTextHeightForWidth(CWnd* control, int width);
  // Puts the fields in a column right of the widest label plus gapDialogUnits; returns the
  // column's x, or -1 (nothing moved) when the lists differ in length or are empty, or
  // when the column would not be left of the first field's right edge.
  int AlignLabelColumn(CWnd* container, const std::vector<CWnd*>& labels,
                       const std::vector<CWnd*>& fields, int gapDialogUnits);

  // The width of the window's text in its own font.
  static int MeasureWindowText(HWND window);

 protected:
  CControlRecordSet m_records;
  int m_nStringIdOffset = kControlStringIdOffset;
  UINT m_nTemplateId = 0;

  int m_nMarginLeft = 0;
  int m_nMarginRight = 0;
  int m_nMarginTop = 0;
  int m_nMarginBottom = 0;
  int m_nSpacingH = 0;
  int m_nSpacingV = 0;

  // From the character height h of the dialog's DC: h / 3, h - 5, h, h - 8, h + 5.
  int m_nFontThird = 0;
  int m_nFontLess5 = 0;
  int m_nFontHeight = 0;
  int m_nFontLess8 = 0;
  int m_nFontPlus5 = 0;

  // OnInitDialog keeps the four margins (a dialog that set its own before).
  bool m_bMarginsFixed = false;
  // Set by DoDataExchange: before it the controls do not exist, and resize handlers that
  // arrive then must do nothing.
  bool m_bDataExchanged = false;

  int m_nColumnCount = 0;
  DlgColumnEntry m_columns[kDlgMaxColumns] = {};
  int m_nSortColumn = 0;
  DlgSortEntry m_sortTable[kDlgMaxColumns] = {};

  // The control's window rectangle in its parent's client coordinates.
  static CRect ControlRect(CWnd* control);
  // The reference in the dialog's client coordinates (top 0: taken as it is).
  CRect ReferenceRect(const CRect& reference) const;
  static void PlaceControl(CWnd* control, const CRect& rect, bool repaint = true);
};


// ---- data exchange ----------------------------------------------------------------------------

// The placeholder a password edit shows for a stored password: the real text never
// reaches the control.
inline constexpr char16_t kPasswordPlaceholder[] = u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Loading: the placeholder when `password` is not empty, else nothing. Saving: `password`
// takes the edit's text unless that is the untouched placeholder.
void DDX_PasswordText(CDataExchange* dx, int id, CString& password);
