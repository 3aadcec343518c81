#include "products/winnt/guest/panes/dlg_action_inventory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/panes/inventory_values.h"
#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
constexpr PaneTextRecord kSummaryTexts[] = {{CDlgActionInventorySummary::IDC_FRAME, 46515}};
constexpr PaneTextRecord kDetailsTexts[] = {{CDlgActionInventoryDetails::IDC_FRAME, 46514}};
constexpr PaneTextRecord kChartTexts[] = {{CDlgActionInventoryPieChart::IDC_FRAME, 46516}};

constexpr DWORD kInventoryListStyles =
    LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP;  // 0x460
constexpr std::size_t kInvLabelChars = 512;
constexpr std::size_t kInvSummaryChars = 1024;
constexpr UINT kInvIdsSelectSubcategory = 12001;
constexpr UINT kInvIdsUnreadable = 20087;
constexpr UINT kInvIdsError = 20370;
constexpr int kInvImageCount = 59;

// The attribute that labels an element of `tag` in the tree; 0 for the tag's own label.
std::int32_t InvLabelAttribute(std::int32_t tag) {
  switch (tag) {
    case 9: case 10: case 11: case 12: case 16: case 18: case 20: case 23: case 41: case 42:
    case 44: case 60: case 65: case 67: case 70: case 72:
      return 84;
    case 80: return 73;
    case 82: return 80;
    case 84: return 143;
    default: return 0;
  }
}

bool InvIsTableTag(std::int32_t tag) {
  return tag == kInvTagDrives || tag == kInvTagInstalledApplications ||
         tag == kInvTagInstalledHotFixes;
}

// Whether a tag shows values of its own: the root takes its summary's answer.
bool InvHasValues(std::int32_t tag) {
  if (tag == 1) return KxXmlSystemInfo::HasInventoryAttributes(kInvTagSummary);
  return KxXmlSystemInfo::HasInventoryAttributes(tag);
}

// The tree's pictures: a strip of 16 x 16 images, each a small tile of its own colour on
// the image set's mask colour, so that every index has a face of its own.
constexpr COLORREF kInvImageMask = RGB(255, 255, 210);

HBITMAP InvImageStrip() {
  constexpr int kSize = 16;
  std::vector<DWORD> pixels(static_cast<std::size_t>(kInvImageCount * kSize * kSize));
  auto put = [&](int image, int x, int y, int r, int g, int b) {
    const std::size_t at = static_cast<std::size_t>(y * kInvImageCount * kSize + image * kSize + x);
    pixels[at] = static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b);
  };
  for (int image = 0; image < kInvImageCount; ++image) {
    // Hues around the circle, two brightnesses in turn.
    const int hue = image * 360 / kInvImageCount;
    const int sector = hue / 60;
    const int rise = (hue % 60) * 255 / 60;
    int r = 0, g = 0, b = 0;
    switch (sector) {
      case 0: r = 255; g = rise; break;
      case 1: r = 255 - rise; g = 255; break;
      case 2: g = 255; b = rise; break;
      case 3: g = 255 - rise; b = 255; break;
      case 4: r = rise; b = 255; break;
      default: r = 255; b = 255 - rise; break;
    }
    if (image % 2 == 1) {
      r = r * 3 / 4;
      g = g * 3 / 4;
      b = b * 3 / 4;
    }
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const bool inside = x >= 2 && x <= 13 && y >= 2 && y <= 13;
        const bool edge = inside && (x == 2 || x == 13 || y == 2 || y == 13);
        if (!inside) {
          put(image, x, y, GetRValue(kInvImageMask), GetGValue(kInvImageMask), GetBValue(kInvImageMask));
        } else if (edge) {
          put(image, x, y, r / 2, g / 2, b / 2);
        } else {
          put(image, x, y, r, g, b);
        }
      }
    }
  }
  return CreateBitmap(kInvImageCount * kSize, kSize, 1, 32, pixels.data());
}

const KxXmlTagInstance* InvElementOf(CTreeCtrl& tree, HTREEITEM item) {
  return item != nullptr ? reinterpret_cast<const KxXmlTagInstance*>(tree.GetItemData(item))
                         : nullptr;
}

}  // namespace

// ---- the base -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgActionInventory, CDlgBaseCfg)

CDlgActionInventory::CDlgActionInventory(UINT templateId, CWnd* parent)
    : CDlgBaseCfg(templateId, parent), m_decimalSeparator(UserDecimalSeparator()) {}

CDlgActionInventory::~CDlgActionInventory() = default;

std::int32_t CDlgActionInventory::FormatValue(const KxXmlAttribute* attribute,
                                              std::u16string* text, std::size_t size,
                                              std::int32_t contextTag) const {
  return FormatInventoryValue(attribute, text, size, contextTag, m_decimalSeparator);
}

void CDlgActionInventory::RecheckExternalChange(BOOL activating) {
  CDlgBaseCfg::RecheckExternalChange(activating);
  m_active = activating != FALSE;
  if (m_active && m_refreshPending) Rebuild();
}

void CDlgActionInventory::RequestRebuild() {
  m_refreshPending = true;
  if (m_active) Rebuild();
}

void CDlgActionInventory::Rebuild() {
  ClearInventory();
  if (m_documentSource) m_documentSource([this](KxXmlSystemInfo* document) { AddInventory(document); });
  FinishInventory();
  m_refreshPending = false;
}

// ---- the list base --------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgActionInventoryList, CDlgActionInventory)

BEGIN_MESSAGE_MAP(CDlgActionInventoryList, CDlgActionInventory)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgActionInventoryList::CDlgActionInventoryList(UINT templateId, int frameId, CWnd* parent)
    : CDlgActionInventory(templateId, parent), m_frameId(frameId) {}

CDlgActionInventoryList::~CDlgActionInventoryList() = default;

void CDlgActionInventoryList::DoDataExchange(CDataExchange* dx) {
  CDlgActionInventory::DoDataExchange(dx);
  DDX_Control(dx, m_frameId, m_frame);
  DDX_Control(dx, IDC_LIST, m_list);
}

void CDlgActionInventoryList::OnDestroy() {
  ClearInventory();
  CDlgActionInventory::OnDestroy();
}

void CDlgActionInventoryList::UseColumns(InventoryColumn* columns, int count) {
  if (m_columnsInUse != nullptr) {
    for (int i = 0; i < m_listColumns && i < m_columnsInUseCount; ++i) {
      m_columnsInUse[i].width = m_list.GetColumnWidth(i);
    }
  }
  while (m_listColumns > 0) m_list.DeleteColumn(--m_listColumns);
  m_nColumnCount = 0;
  m_columnsInUse = columns;
  m_columnsInUseCount = count;
  for (int i = 0; i < count && columns != nullptr; ++i) {
    const InventoryColumn& column = columns[i];
    if (column.attribute == 0 && count > 1) break;
    const std::u16string title = column.attribute != 0 ? InventoryAttributeLabel(column.attribute)
                                                       : std::u16string();
    if (m_list.InsertColumn(i, title.c_str(), LVCFMT_LEFT, column.width, i) < 0) break;
    ++m_listColumns;
  }
}

// ---- the summary pane -----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgActionInventorySummary, CDlgActionInventoryList)

BEGIN_MESSAGE_MAP(CDlgActionInventorySummary, CDlgActionInventoryList)
  ON_WM_SIZE()
END_MESSAGE_MAP()

CDlgActionInventorySummary::CDlgActionInventorySummary(CWnd* parent)
    : CDlgActionInventoryList(IDD, IDC_FRAME, parent),
      m_summaryColumns{{7, 1, 112}, {8, 1, 180}, {10, 1, 80}, {12, 1, 80},
                       {19, 1, 160}, {37, 1, 120}, {38, 1, 120}} {}

CDlgActionInventorySummary::~CDlgActionInventorySummary() = default;

void CDlgActionInventorySummary::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kSummaryTexts);
}

BOOL CDlgActionInventorySummary::OnInitDialog() {
  CDlgActionInventoryList::OnInitDialog();
  UseColumns(m_summaryColumns, static_cast<int>(std::size(m_summaryColumns)));
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | kInventoryListStyles);
  CRect client;
  GetClientRect(&client);
  OnSize(0, client.Width(), client.Height());
  return TRUE;
}

void CDlgActionInventorySummary::OnSize(UINT, int cx, int cy) {
  if (m_frame.GetSafeHwnd() == nullptr || m_list.GetSafeHwnd() == nullptr) return;
  const CRect frame(m_nMarginLeft, m_nMarginTop, cx - m_nMarginRight, cy - m_nMarginBottom);
  m_frame.MoveWindow(frame.left, frame.top, frame.Width(), frame.Height());
  const int top = frame.top + m_nSpacingV * 3 / 2;
  m_list.MoveWindow(frame.left + m_nSpacingH, top, frame.Width() - 2 * m_nSpacingH,
                    frame.bottom - m_nSpacingV - top);
}

int CDlgActionInventorySummary::AddInventory(KxXmlSystemInfo* document) {
  if (document == nullptr || m_list.GetSafeHwnd() == nullptr) return -1;
  const KxXmlTagInstance* root = document->GetRootElement();
  const KxXmlTagInstance* summary = root != nullptr ? root->FindChild(kInvTagSummary) : nullptr;
  if (summary == nullptr) return -1;
  bool any = false;
  for (const InventoryColumn& column : m_summaryColumns)
    any = any || FindInventoryAttribute(summary, column.attribute) != nullptr;
  if (!any) return -1;
  const int row = m_list.InsertItem(m_list.GetItemCount(), u"");
  if (row < 0) return -1;
  for (int i = 0; i < static_cast<int>(std::size(m_summaryColumns)); ++i) {
    const KxXmlAttribute* attribute = FindInventoryAttribute(summary, m_summaryColumns[i].attribute);
    if (attribute == nullptr) continue;
    std::u16string text;
    FormatValue(attribute, &text, kInvSummaryChars, -1);
    m_list.SetItemText(row, i, text.c_str());
  }
  return row;
}

void CDlgActionInventorySummary::ClearInventory() {
  if (m_list.GetSafeHwnd() == nullptr) return;
  for (int row = m_list.GetItemCount() - 1; row >= 0; --row) DeleteRowData(row);
  m_list.DeleteAllItems();
}

// The rows this pane inserts carry no object: there is nothing to free, only the value to
// clear.
void CDlgActionInventorySummary::DeleteRowData(int row) {
  if (m_list.GetItemData(row) != 0) m_list.SetItemData(row, 0);
}

// ---- the details pane -----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgActionInventoryDetails, CDlgActionInventoryList)

BEGIN_MESSAGE_MAP(CDlgActionInventoryDetails, CDlgActionInventoryList)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_NOTIFY(TVN_SELCHANGEDW, IDC_TREE, OnTreeSelectionChanged)
  ON_NOTIFY(NM_RCLICK, IDC_TREE, OnTreeIgnored)
  ON_NOTIFY(TVN_ITEMEXPANDEDW, IDC_TREE, OnTreeIgnored)
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_LIST, OnListColumnClick)
END_MESSAGE_MAP()

const int CDlgActionInventoryDetails::kTagImages[93] = {
    0,                                                       // (none)
    2,  37, 38, 13, 7,  14, 14, 15, 16, 33, 16, 17, 3,  18,  // 1-14
    19, 19, 20, 20, 21, 21, 30, 31, 33, 31, 33, 35, 32, 33,  // 15-28
    36, 12, 12, 12, 32, 51, 12, 13, 8,  9,  10, 5,  12, 6,   // 29-42
    11, 12, 42, 42, 22, 23, 24, 4,  4,  25, 12, 25, 39, 39,  // 43-56
    40, 41, 43, 44, 44, 44, 47, 47, 47, 48, 49, 13, 45, 45,  // 57-70
    45, 45, 46, 46, 16, 16, 26, 50, 28, 28, 29, 29, 52, 53,  // 71-84
    54, 58, 57, 57, 57, 57, 57, 39,                          // 85-92
};

CDlgActionInventoryDetails::CDlgActionInventoryDetails(CWnd* parent)
    : CDlgActionInventoryList(IDD, IDC_FRAME, parent),
      m_valueColumns{{143, 1, 200}, {146, 1, 320}},
      m_driveColumns{{84, 1, 80}, {89, 1, 80}, {103, 1, 80}, {104, 1, 80},
                     {105, 1, 80}, {126, 1, 80}, {139, 1, 80}},
      m_applicationColumns{{73, 1, 80}, {74, 1, 80}, {75, 1, 80}, {76, 1, 80},
                           {77, 1, 80}, {78, 1, 80}, {79, 1, 80}, {197, 1, 80}},
      m_hotFixColumns{{80, 1, 80}, {81, 1, 80}, {82, 1, 80}, {83, 1, 80}},
      m_blankColumn{{0, 1, 100}} {}

CDlgActionInventoryDetails::~CDlgActionInventoryDetails() = default;

void CDlgActionInventoryDetails::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kDetailsTexts);
}

void CDlgActionInventoryDetails::DoDataExchange(CDataExchange* dx) {
  CDlgActionInventoryList::DoDataExchange(dx);
  DDX_Control(dx, IDC_TREE, m_tree);
}

BOOL CDlgActionInventoryDetails::OnInitDialog() {
  CDlgActionInventoryList::OnInitDialog();
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | kInventoryListStyles);
  // The tree's pictures by index; their faces are the image set's.
  if (m_images.Create(16, 16, ILC_COLOR24 | ILC_MASK, kInvImageCount, 1)) {
    if (HBITMAP strip = InvImageStrip()) {
      m_images.Add(strip, kInvImageMask);
      DeleteObject(strip);
    }
    if (m_images.GetImageCount() != kInvImageCount) m_images.SetImageCount(kInvImageCount);
    m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  }
  CRect client;
  GetClientRect(&client);
  OnSize(0, client.Width(), client.Height());
  return TRUE;
}

void CDlgActionInventoryDetails::InitSortTable(DlgSortEntry* table, int count) {
  for (int i = 0; i < count; ++i) table[i] = DlgSortEntry{2 * (i + 1), false};
}

void CDlgActionInventoryDetails::OnSize(UINT, int cx, int cy) {
  if (m_frame.GetSafeHwnd() == nullptr || m_tree.GetSafeHwnd() == nullptr) return;
  const CRect frame(m_nMarginLeft, m_nMarginTop, cx - m_nMarginRight, cy - m_nMarginBottom);
  m_frame.MoveWindow(frame.left, frame.top, frame.Width(), frame.Height());
  const int top = frame.top + m_nSpacingV * 3 / 2;
  const int bottom = frame.bottom - m_nSpacingV;
  const int left = frame.left + m_nSpacingH;
  const int right = frame.right - m_nSpacingH;
  const int treeWidth = frame.Width() / 4;
  m_tree.MoveWindow(left, top, treeWidth, bottom - top);
  const int listLeft = left + treeWidth + 3;
  m_list.MoveWindow(listLeft, top, std::max(0, right - listLeft), bottom - top);
}

void CDlgActionInventoryDetails::OnDestroy() {
  CDlgActionInventoryList::OnDestroy();
  m_document.reset();
}

void CDlgActionInventoryDetails::ClearInventory() {
  if (m_list.GetSafeHwnd() != nullptr) m_list.DeleteAllItems();
}

int CDlgActionInventoryDetails::ImageOf(const KxXmlTagInstance* element) {
  const std::int32_t tag = element != nullptr ? element->GetTagId() : 0;
  if (tag == kInvTagDrive) {
    const KxXmlAttributeNumber* type = element->FindNumberAttribute(kInvAttrSubType);
    switch (type != nullptr ? type->GetValue() : -1) {
      case 2: return 32;
      case 3: return 33;
      case 4: return 34;
      case 5: return 35;
      case 6: return 36;
      default: return 0;
    }
  }
  return tag > 0 && tag < static_cast<std::int32_t>(std::size(kTagImages)) ? kTagImages[tag] : 0;
}

void CDlgActionInventoryDetails::ShowInventoryFile(const CString& path) {
  const KxXmlTagInstance* selected = InvElementOf(m_tree, m_tree.GetSelectedItem());
  m_rememberedTag = selected != nullptr ? selected->GetTagId() : kInvTagSummary;
  ClearInventory();
  m_tree.DeleteAllItems();
  m_document.reset();
  m_shownTag = 0;
  m_documentPath = path;
  auto document = std::make_unique<KxXmlSystemInfo>(KxXmlGetInventorySchema());
  if (document->Load(path.ToUtf8().c_str()) != 0 || document->GetRootElement() == nullptr) {
    UiMessageBox(m_hWnd, kInvIdsUnreadable, kInvIdsError, MB_OK | MB_ICONERROR);
    return;
  }
  // Which tags show values of their own is read from the document type's index.
  document->BuildInventoryIndex();
  m_document = std::move(document);
  BuildTree();
}

std::u16string CDlgActionInventoryDetails::LabelOf(const KxXmlTagInstance* element) const {
  const std::int32_t tag = element->GetTagId();
  if (tag == 1) {
    const KxXmlTagInstance* generation = element->FindChild(2);
    std::u16string host, date;
    if (generation != nullptr) {
      if (const KxXmlAttribute* id = FindInventoryAttribute(generation, 4)) {
        FormatValue(id, &host, kInvLabelChars, -1);
      }
      if (const KxXmlAttribute* when = FindInventoryAttribute(generation, 1)) {
        FormatValue(when, &date, kInvLabelChars, -1);
      }
    }
    if (host.empty()) {
      const std::string file = m_documentPath.ToUtf8();
      const std::size_t slash = file.find_last_of('/');
      host = std::u16string(CString((slash == std::string::npos ? file : file.substr(slash + 1)).c_str()).GetString());
    }
    return date.empty() ? host : host + u" (" + date + u")";
  }
  if (const std::int32_t attribute = InvLabelAttribute(tag)) {
    if (const KxXmlAttribute* value = FindInventoryAttribute(element, attribute)) {
      std::u16string text;
      FormatValue(value, &text, kInvLabelChars, -1);
      return text;
    }
  }
  return InventoryTagLabel(tag);
}

void CDlgActionInventoryDetails::InsertElement(const KxXmlTagInstance* element, HTREEITEM parent) {
  const std::int32_t tag = element->GetTagId();
  // Only the tags of the table are shown, each with what lies below it.
  if (tag < 1 || tag >= static_cast<std::int32_t>(std::size(kTagImages))) return;
  const int image = ImageOf(element);
  const std::u16string label = LabelOf(element);
  HTREEITEM item = m_tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM,
                                     label.c_str(), image, image, 0, 0,
                                     reinterpret_cast<LPARAM>(element), parent, TVI_LAST);
  if (item == nullptr) return;
  for (std::uint32_t i = 0; i < element->ChildCount(); ++i) {
    if (const KxXmlTagInstance* child = element->GetChildAt(i)) InsertElement(child, item);
  }
  if (tag == kInvTagInstalledApplications || tag == kInvTagInstalledHotFixes) {
    ::SendMessageW(m_tree.GetSafeHwnd(), TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(item));
  }
}

void CDlgActionInventoryDetails::BuildTree() {
  const KxXmlTagInstance* root = m_document->GetRootElement();
  InsertElement(root, TVI_ROOT);
  HTREEITEM top = m_tree.GetRootItem();
  if (top == nullptr) return;
  m_tree.Expand(top, TVE_EXPAND);
  // Depth first, children before siblings: the remembered kind, else the summary.
  HTREEITEM wanted = nullptr;
  HTREEITEM summary = nullptr;
  std::vector<HTREEITEM> stack{top};
  while (!stack.empty() && wanted == nullptr) {
    HTREEITEM item = stack.back();
    stack.pop_back();
    const KxXmlTagInstance* element = InvElementOf(m_tree, item);
    const std::int32_t tag = element != nullptr ? element->GetTagId() : 0;
    if (tag == m_rememberedTag) wanted = item;
    if (tag == kInvTagSummary && summary == nullptr) summary = item;
    std::vector<HTREEITEM> children;
    for (HTREEITEM child = m_tree.GetChildItem(item); child != nullptr;
         child = m_tree.GetNextSiblingItem(child)) {
      children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  HTREEITEM chosen = wanted != nullptr ? wanted : summary;
  if (chosen == nullptr) return;
  m_tree.SelectItem(chosen);
  m_tree.Expand(chosen, TVE_EXPAND);
  // A selection made by code may send no notice: the list follows it here.
  ShowElement(InvElementOf(m_tree, chosen));
}

void CDlgActionInventoryDetails::OnTreeSelectionChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  const auto* change = reinterpret_cast<const NMTREEVIEWW*>(header);
  if ((change->itemNew.mask & TVIF_STATE) != 0 && (change->itemNew.state & TVIS_SELECTED) == 0) {
    return;
  }
  ShowElement(InvElementOf(m_tree, change->itemNew.hItem));
}

void CDlgActionInventoryDetails::OnTreeIgnored(NMHDR*, LRESULT* result) { *result = 0; }

void CDlgActionInventoryDetails::OnListColumnClick(NMHDR* header, LRESULT* result) {
  OnColumnClick(header, result);
}

void CDlgActionInventoryDetails::ShowElement(const KxXmlTagInstance* element) {
  ClearInventory();
  const std::int32_t tag = element != nullptr ? element->GetTagId() : 0;
  m_shownTag = tag;
  if (tag == 0) {
    UseColumns(nullptr, 0);
    return;
  }
  if (InvIsTableTag(tag)) {
    InventoryColumn* columns = tag == kInvTagDrives ? m_driveColumns
                               : tag == kInvTagInstalledApplications ? m_applicationColumns
                                                                     : m_hotFixColumns;
    const int count = tag == kInvTagDrives ? 7 : tag == kInvTagInstalledApplications ? 8 : 4;
    UseColumns(columns, count);
    for (std::uint32_t i = 0; i < element->ChildCount(); ++i) {
      const KxXmlTagInstance* child = element->GetChildAt(i);
      if (child == nullptr) continue;
      bool any = false;
      for (int c = 0; c < count && columns[c].attribute != 0; ++c)
        any = any || FindInventoryAttribute(child, columns[c].attribute) != nullptr;
      if (!any) continue;
      const int row = m_list.InsertItem(LVIF_TEXT | LVIF_PARAM, m_list.GetItemCount(), u"", 0, 0,
                                        0, reinterpret_cast<LPARAM>(child));
      if (row < 0) continue;
      for (int c = 0; c < count && columns[c].attribute != 0; ++c) {
        const KxXmlAttribute* attribute = FindInventoryAttribute(child, columns[c].attribute);
        if (attribute == nullptr) continue;
        std::u16string text;
        FormatValue(attribute, &text, kInvLabelChars, tag);
        m_list.SetItemText(row, c, text.c_str());
      }
    }
    // By the first column, keeping the direction when it already was the sort column.
    if (SortColumn() != 0) {
      SetSortColumn(0, false);
    } else {
      const DlgSortEntry& entry = SortEntryAt(0);
      SortList(entry.key | (entry.descending ? 1 : 0));
    }
    return;
  }
  if (InvHasValues(tag)) {
    UseColumns(m_valueColumns, 2);
    // Number and string attributes together, by ascending number.
    std::vector<const KxXmlAttribute*> attributes;
    for (std::uint32_t i = 0; i < element->NumberAttributeCount(); ++i)
      attributes.push_back(element->GetNumberAttributeAt(i));
    for (std::uint32_t i = 0; i < element->StringAttributeCount(); ++i)
      attributes.push_back(element->GetStringAttributeAt(i));
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const KxXmlAttribute* a, const KxXmlAttribute* b) {
                       return (a ? a->GetAttributeId() : 0) < (b ? b->GetAttributeId() : 0);
                     });
    for (const KxXmlAttribute* attribute : attributes) {
      if (attribute == nullptr || !attribute->IsSet()) continue;
      std::u16string text;
      const std::int32_t number = FormatValue(attribute, &text, kInvLabelChars, tag);
      if (number == 0 || text.empty()) continue;
      const int row = m_list.InsertItem(m_list.GetItemCount(), InventoryAttributeLabel(number).c_str());
      if (row >= 0) m_list.SetItemText(row, 1, text.c_str());
    }
    return;
  }
  CRect client;
  m_list.GetClientRect(&client);
  m_blankColumn[0].width = client.Width();
  UseColumns(m_blankColumn, 1);
  m_list.InsertItem(0, LoadUiString(kInvIdsSelectSubcategory));
}

int CDlgActionInventoryDetails::CompareRows(LPARAM first, LPARAM second, LPARAM pane) {
  auto* self = reinterpret_cast<CDlgActionInventoryDetails*>(pane);
  const auto* a = reinterpret_cast<const KxXmlTagInstance*>(first);
  const auto* b = reinterpret_cast<const KxXmlTagInstance*>(second);
  if (a == nullptr || b == nullptr || self->m_columnsInUse == nullptr) return 0;
  const int column = self->m_sortKey / 2 - 1;
  if (column < 0 || column >= self->m_columnsInUseCount) return 0;
  const std::int32_t attribute = self->m_columnsInUse[column].attribute;
  std::u16string left, right;
  self->FormatValue(FindInventoryAttribute(a, attribute), &left, kInvLabelChars, self->m_shownTag);
  self->FormatValue(FindInventoryAttribute(b, attribute), &right, kInvLabelChars, self->m_shownTag);
  const int order = CString(left.c_str()).CompareNoCase(CString(right.c_str()));
  return (self->m_sortKey & 1) != 0 ? -order : order;
}

int CDlgActionInventoryDetails::SortList(int key) {
  m_sortKey = key;
  m_list.SortItems(&CDlgActionInventoryDetails::CompareRows, reinterpret_cast<DWORD_PTR>(this));
  return 1;
}

// ---- the chart panes ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChart, CDlgActionInventory)
IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChartOS, CDlgActionInventoryPieChart)
IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChartTotMem, CDlgActionInventoryPieChart)

BEGIN_MESSAGE_MAP(CDlgActionInventoryPieChart, CDlgActionInventory)
  ON_WM_SIZE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {
constexpr UINT kInvIdsNoScans = 11500;
constexpr DWORD kInvLegendPanel = 0xFFDCDCC8;
constexpr float kInvTilt = 20;
}  // namespace

CDlgActionInventoryPieChart::CDlgActionInventoryPieChart(CWnd* parent)
    : CDlgActionInventory(IDD, parent) {
  for (auto& chart : m_charts) chart = std::make_unique<CWndPieChart>();
}

CDlgActionInventoryPieChart::~CDlgActionInventoryPieChart() = default;

void CDlgActionInventoryPieChart::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kChartTexts);
}

void CDlgActionInventoryPieChart::SetUpChart(CWndPieChart& chart) {
  chart.SetBackgroundColour(m_background);
  chart.SetSoftGradient();
  chart.SetLegendPanelColour(kInvLegendPanel);
  chart.SetTilt(kInvTilt);
}

BOOL CDlgActionInventoryPieChart::OnInitDialog() {
  CDlgActionInventory::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  const CRect quarter(m_nMarginLeft, m_nMarginTop, m_nMarginLeft + (client.Width() - m_nMarginLeft) / 2,
                      m_nMarginTop + (client.Height() - m_nMarginTop) / 2);
  const std::u16string title(LoadUiString(kInvIdsNoScans).GetString());
  for (int i = 0; i < kCharts; ++i) {
    CWndPieChart& chart = *m_charts[static_cast<std::size_t>(i)];
    chart.CreateChart(title, quarter, this, static_cast<UINT>(i + 1));
    if (i > 0 && chart.GetSafeHwnd() != nullptr) chart.ShowWindow(SW_HIDE);
  }
  ApplyLookColours();
  LayoutCharts();
  return TRUE;
}

void CDlgActionInventoryPieChart::OnDestroy() {
  for (auto& chart : m_charts)
    if (chart->GetSafeHwnd() != nullptr) chart->DestroyWindow();
  CDlgActionInventory::OnDestroy();
}

void CDlgActionInventoryPieChart::ClearInventory() {
  m_chartsInUse = 0;
  m_counts = InventoryChartCounts{};
  const std::u16string title(LoadUiString(kInvIdsNoScans).GetString());
  for (int i = 0; i < kCharts; ++i) {
    CWndPieChart& chart = *m_charts[static_cast<std::size_t>(i)];
    if (chart.GetSafeHwnd() == nullptr) continue;
    chart.RemoveAllSlices();
    if (i == 0) {
      chart.SetTitle(title);
    } else {
      chart.ShowWindow(SW_HIDE);
    }
  }
}

void CDlgActionInventoryPieChart::ApplyLookColours() {
  switch (ReadGuestValue(u"ApplicationLook", 30038)) {
    case 30037: m_background = 0xFFD9EAFF; break;
    case 30040: m_background = 0xFFC3CAD9; break;
    case 30041: m_background = 0xFFF3F9FE; break;
    default: m_background = 0xFFD2D2D2; break;
  }
  for (auto& chart : m_charts)
    if (chart->GetSafeHwnd() != nullptr) SetUpChart(*chart);
}

int CDlgActionInventoryPieChart::AddChart(const std::u16string& title) {
  if (m_chartsInUse >= kCharts) return -1;
  const int index = m_chartsInUse;
  CWndPieChart& chart = *m_charts[static_cast<std::size_t>(index)];
  if (chart.GetSafeHwnd() != nullptr) {
    chart.SetTitle(title);
    chart.ShowWindow(SW_SHOW);
  } else {
    CRect client;
    GetClientRect(&client);
    const CRect quarter(m_nMarginLeft, m_nMarginTop, m_nMarginLeft + (client.Width() - m_nMarginLeft) / 2,
                        m_nMarginTop + (client.Height() - m_nMarginTop) / 2);
    chart.CreateChart(title, quarter, this, static_cast<UINT>(index));
    SetUpChart(chart);
  }
  ++m_chartsInUse;
  return index;
}

void CDlgActionInventoryPieChart::FinishInventory() {
  if (m_counts.documents > 0) {
    for (const InventoryChart& made : MakeCharts()) {
      const int index = AddChart(made.title);
      if (index < 0) break;
      CWndPieChart& chart = Chart(index);
      for (const InventorySlice& slice : made.slices) {
        chart.AddSlice(slice.label, slice.label, slice.colour, slice.count);
      }
    }
  }
  LayoutCharts();
}

void CDlgActionInventoryPieChart::LayoutCharts() {
  if (GetSafeHwnd() == nullptr) return;
  CRect client;
  GetClientRect(&client);
  const auto places =
      LayoutInventoryCharts(client.Width(), client.Height(), m_nMarginLeft, m_nMarginTop, m_chartsInUse);
  const int placed = std::max(1, m_chartsInUse);
  for (int i = 0; i < placed && i < kCharts; ++i) {
    CWndPieChart& chart = *m_charts[static_cast<std::size_t>(i)];
    if (chart.GetSafeHwnd() == nullptr) continue;
    const InventoryChartRect& r = places[static_cast<std::size_t>(i)];
    chart.MoveWindow(r.left, r.top, std::max(0, r.width), std::max(0, r.height));
  }
}

void CDlgActionInventoryPieChart::OnSize(UINT, int, int) { LayoutCharts(); }

CDlgActionInventoryPieChartOS::CDlgActionInventoryPieChartOS(CWnd* parent)
    : CDlgActionInventoryPieChart(parent) {}

CDlgActionInventoryPieChartOS::~CDlgActionInventoryPieChartOS() = default;

int CDlgActionInventoryPieChartOS::AddInventory(KxXmlSystemInfo* document) {
  InventoryPlace place;
  if (document != nullptr && ClassifyByOperatingSystem(*document, &place)) {
    CountInventoryPlace(place, &m_counts);
  }
  return 0;
}

std::vector<InventoryChart> CDlgActionInventoryPieChartOS::MakeCharts() const {
  return OperatingSystemCharts(m_counts);
}

CDlgActionInventoryPieChartTotMem::CDlgActionInventoryPieChartTotMem(CWnd* parent)
    : CDlgActionInventoryPieChart(parent) {}

CDlgActionInventoryPieChartTotMem::~CDlgActionInventoryPieChartTotMem() = default;

int CDlgActionInventoryPieChartTotMem::AddInventory(KxXmlSystemInfo* document) {
  InventoryPlace place;
  if (document != nullptr && ClassifyByMemory(*document, &place)) {
    CountInventoryPlace(place, &m_counts);
  }
  return 0;
}

std::vector<InventoryChart> CDlgActionInventoryPieChartTotMem::MakeCharts() const {
  return MemoryCharts(m_counts);
}
