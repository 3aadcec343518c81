#include "products/winnt/guest/shell/device_bar.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/focus.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/image.h"
#include "products/winnt/guest/framework/resource_manager.h"

namespace {

// The bar's own 16×16 strip.
constexpr UINT kDeviceBarBitmap = 389;
constexpr COLORREF kDeviceBarMagenta = 0xFF00FF;
// A row's height while a tree has no row to measure.
constexpr int kDeviceBarDefaultRow = 18;
constexpr int kDeviceBarTitleInset = 10;
constexpr COLORREF kDeviceBarDarkGray = RGB(128, 128, 128);

constexpr DWORD kTreeStyle =
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TVS_SHOWSELALWAYS | TVS_EDITLABELS;
constexpr DWORD kTreeLinesAndButtons = TVS_HASLINES | TVS_HASBUTTONS;

CString DeviceBarString(UINT id) {
  std::u16string text;
  if (!CResourceManager::Instance().LoadString(id, text)) text.clear();
  return CString(text.c_str());
}

bool IsRootItem(HTREEITEM item) { return item == nullptr || item == TVI_ROOT; }

}  // namespace

BOOL CDeviceBarHelper::OnDeviceBarDrop(int, UINT, DWORD_PTR, const CString&, BOOL, BOOL, BOOL,
                                       DROPEFFECT, CPoint) {
  return FALSE;
}

IMPLEMENT_DYNAMIC(CDeviceBar, CWnd)

BEGIN_MESSAGE_MAP(CDeviceBar, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CDeviceBar::CDeviceBar() = default;

CDeviceBar::~CDeviceBar() {
  if (m_hWnd) DestroyWindow();
}

BOOL CDeviceBar::Create(const RECT& rect, CWnd* parent, UINT id) {
  m_barId = id;
  return CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect, parent, id);
}

CTreeCtrlEx* CDeviceBar::GetTree(int section) {
  return ValidSection(section) ? &m_sections[section]->tree : nullptr;
}

int CDeviceBar::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_images.Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 4);
  if (HANDLE strip = LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kDeviceBarBitmap),
                                IMAGE_BITMAP, 0, 0, 0)) {
    m_images.Add(static_cast<HBITMAP>(strip), kDeviceBarMagenta);
    DeleteObject(static_cast<HGDIOBJ>(strip));
  }
  LOGFONTW logFont{};
  if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof logFont, &logFont) != 0) {
    logFont.lfWeight = FW_BOLD;
    m_boldFont.CreateFontIndirect(&logFont);
  }
  return 0;
}

void CDeviceBar::LoadSectionImages(TSectionItem& section, UINT bitmapId, COLORREF maskColor,
                                   BOOL png) {
  if (png) {
    CImage picture;
    if (CResourceManager::Instance().LoadImage(bitmapId, picture) && !picture.IsNull())
      section.images.Add(static_cast<HBITMAP>(picture), static_cast<HBITMAP>(nullptr));
    return;
  }
  if (HANDLE strip =
          LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0, 0)) {
    section.images.Add(static_cast<HBITMAP>(strip), maskColor);
    DeleteObject(static_cast<HGDIOBJ>(strip));
  }
}

int CDeviceBar::AddSection(UINT titleId, UINT treeId, UINT bitmapId, int cx, int cy, UINT flags,
                           COLORREF maskColor, BOOL linesAndButtons, int rowHint, BOOL png) {
  auto section = std::make_unique<TSectionItem>();
  section->images.Create(cx, cy, flags, 0, 4);
  LoadSectionImages(*section, bitmapId, maskColor, png);
  section->titleId = titleId;
  section->treeId = treeId;
  const DWORD style = kTreeStyle | (linesAndButtons ? kTreeLinesAndButtons : 0);
  if (!section->tree.Create(style, CRect(0, 0, 0, 0), this, treeId)) return -1;
  section->tree.SetImageList(&section->images, TVSIL_NORMAL);
  section->rowHint = rowHint;
  m_sections.push_back(std::move(section));
  return static_cast<int>(m_sections.size()) - 1;
}

HTREEITEM CDeviceBar::AddView(int section, UINT textId, const WCHAR* text, int image,
                              int selectedImage, HTREEITEM parent, CView* view, DWORD_PTR data,
                              BOOL expandParent, BOOL editable, BOOL dropTarget) {
  if (!ValidSection(section)) return nullptr;
  TSectionItem& s = *m_sections[section];
  const CString label = textId ? DeviceBarString(textId) : CString(text ? text : u"");
  const HTREEITEM under = IsRootItem(parent) ? TVI_ROOT : parent;
  const HTREEITEM item = s.tree.InsertItem(label, image, selectedImage, under, TVI_LAST);
  if (!item) return nullptr;
  auto record = std::make_unique<TViewItem>();
  record->item = item;
  record->view = view;
  record->data = data;
  record->textId = textId;
  record->tree = &s.tree;
  record->dropTarget = dropTarget ? 1 : 0;
  record->editable = editable ? 1 : 0;
  s.tree.SetItemData(item, reinterpret_cast<DWORD_PTR>(record.get()));
  s.views.push_back(std::move(record));
  if (expandParent && !IsRootItem(parent)) s.tree.Expand(parent, TVE_EXPAND);
  return item;
}

HTREEITEM CDeviceBar::Select(int section, int position) {
  if (!ValidSection(section)) return nullptr;
  TSectionItem& s = *m_sections[section];
  if (position < 0 || position >= static_cast<int>(s.views.size())) return nullptr;
  const HTREEITEM item = s.views[position]->item;
  s.tree.SelectItem(item);
  return item;
}

HTREEITEM CDeviceBar::SelectItem(int section, HTREEITEM item) {
  if (!ValidSection(section)) return nullptr;
  m_sections[section]->tree.SelectItem(item);
  return item;
}

HTREEITEM CDeviceBar::GetSelectedItem(int section) const {
  if (!ValidSection(section)) return nullptr;
  return m_sections[section]->tree.GetSelectedItem();
}

DWORD_PTR CDeviceBar::GetSelectedData(int section) const {
  const TViewItem* record = FindView(section, GetSelectedItem(section));
  return record ? record->data : 0;
}

int CDeviceBar::GetSelectedPosition(int section) const {
  const HTREEITEM selected = GetSelectedItem(section);
  if (!selected) return -1;
  const auto& views = m_sections[section]->views;
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (views[i]->item == selected) return static_cast<int>(i);
  }
  return -1;
}

CString CDeviceBar::GetItemText(int section, HTREEITEM item) const {
  if (!ValidSection(section) || !item) return CString();
  return m_sections[section]->tree.GetItemText(item);
}

BOOL CDeviceBar::SetItemText(int section, HTREEITEM item, const WCHAR* text) {
  if (!ValidSection(section) || !item) return FALSE;
  return m_sections[section]->tree.SetItemText(item, text);
}

BOOL CDeviceBar::EditViewLabel(int section, HTREEITEM item, BYTE editMode) {
  if (!ValidSection(section)) return FALSE;
  RecalcLayout();
  CTreeCtrlEx& tree = m_sections[section]->tree;
  tree.SetFocus();
  tree.SelectItem(item);
  tree.EnsureVisible(item);
  // The mode is set first: the edit may end before EditLabel returns.
  if (TViewItem* record = FindView(section, item)) record->editMode = editMode;
  tree.EditLabel(item);
  return TRUE;
}

TViewItem* CDeviceBar::FindView(int section, HTREEITEM item) const {
  if (!ValidSection(section) || !item) return nullptr;
  for (const auto& record : m_sections[section]->views) {
    if (record->item == item) return record.get();
  }
  return nullptr;
}

WPARAM CDeviceBar::SectionWParam(int section) const {
  return static_cast<WPARAM>((static_cast<DWORD>(section) << 16) | (m_barId & 0xFFFF));
}

void CDeviceBar::DeleteDescendants(int section, HTREEITEM item) {
  CTreeCtrlEx& tree = m_sections[section]->tree;
  for (HTREEITEM child = tree.GetChildItem(item); child;) {
    const HTREEITEM next = tree.GetNextSiblingItem(child);
    DeleteSubtree(section, child);
    child = next;
  }
}

BOOL CDeviceBar::DeleteView(int section, HTREEITEM item) {
  if (!ValidSection(section) || !FindView(section, item)) return FALSE;
  // Children first: deleting the item takes their tree items along, and their records
  // must not outlive them.
  DeleteDescendants(section, item);
  TSectionItem& s = *m_sections[section];
  const auto found = std::find_if(s.views.begin(), s.views.end(),
                                  [item](const auto& record) { return record->item == item; });
  if (found == s.views.end()) return FALSE;
  const std::unique_ptr<TViewItem> record = std::move(*found);
  s.views.erase(found);
  s.tree.DeleteItem(item);
  if (CWnd* parent = GetParent())
    parent->SendMessage(kDeviceBarDeleting, SectionWParam(section),
                        static_cast<LPARAM>(record->data));
  return TRUE;
}

BOOL CDeviceBar::DeleteSubtree(int section, HTREEITEM item) {
  if (!ValidSection(section) || IsRootItem(item)) return FALSE;
  DeleteDescendants(section, item);
  DeleteView(section, item);
  return FALSE;
}

BOOL CDeviceBar::DeleteChildren(int section, HTREEITEM item) {
  if (!ValidSection(section)) return FALSE;
  CTreeCtrlEx& tree = m_sections[section]->tree;
  const HTREEITEM from = IsRootItem(item) ? TVI_ROOT : item;
  if (!tree.GetChildItem(from)) return FALSE;
  DeleteDescendants(section, from);
  return TRUE;
}

BOOL CDeviceBar::SortChildren(int section, HTREEITEM item) {
  if (!ValidSection(section)) return FALSE;
  m_sections[section]->tree.SendMessage(
      TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(IsRootItem(item) ? TVI_ROOT : item));
  return TRUE;
}

BOOL CDeviceBar::IsExpanded(const CTreeCtrl& tree, HTREEITEM item) {
  return (tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

namespace {

struct DeviceBarTreeAccess {
  const CTreeCtrl& tree;
  HTREEITEM GetChildItem(HTREEITEM item) const {
    return tree.GetChildItem(IsRootItem(item) ? TVI_ROOT : item);
  }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return tree.GetNextSiblingItem(item); }
  bool IsExpanded(HTREEITEM item) const { return CDeviceBar::IsExpanded(tree, item) != 0; }
};

}  // namespace

int CDeviceBar::CountVisibleItems(const CTreeCtrl& tree, HTREEITEM item, BOOL recursive) {
  if (item == nullptr) {
    item = tree.GetSelectedItem();
    if (!item) return 0;
  }
  const DeviceBarTreeAccess access{tree};
  return CountDeviceBarVisibleItems(access, item, item == TVI_ROOT, recursive != FALSE);
}

int CDeviceBar::FindSection(UINT treeId) const {
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (m_sections[i]->treeId == treeId) return static_cast<int>(i);
  }
  return -1;
}

int CDeviceBar::ItemHeight(int section) const {
  const CTreeCtrlEx& tree = m_sections[section]->tree;
  const HTREEITEM first = tree.GetChildItem(TVI_ROOT);
  if (first) {
    RECT rect{};
    std::memcpy(&rect, &first, sizeof first);
    if (tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&rect)) &&
        rect.bottom > rect.top) {
      return rect.bottom - rect.top;
    }
  }
  return kDeviceBarDefaultRow;
}

HTREEITEM CDeviceBar::HitTest(CTreeCtrl& tree, POINT clientPoint) const {
  // Walks the rows that are shown, in order: the tree answers for each its rectangle.
  std::vector<HTREEITEM> pending;
  for (HTREEITEM i = tree.GetChildItem(TVI_ROOT); i; i = tree.GetNextSiblingItem(i))
    pending.push_back(i);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const HTREEITEM item = pending.back();
    pending.pop_back();
    RECT rect{};
    std::memcpy(&rect, &item, sizeof item);
    if (tree.SendMessage(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&rect)) &&
        PtInRect(&rect, clientPoint)) {
      return item;
    }
    if (IsExpanded(tree, item)) {
      std::vector<HTREEITEM> children;
      for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c))
        children.push_back(c);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return nullptr;
}

TViewItem* CDeviceBar::HitTestDropTarget(POINT screenPoint, int* section) {
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    CTreeCtrlEx& tree = m_sections[i]->tree;
    POINT point = screenPoint;
    tree.ScreenToClient(&point);
    const HTREEITEM item = HitTest(tree, point);
    TViewItem* record = FindView(static_cast<int>(i), item);
    if (record && record->dropTarget) {
      if (section) *section = static_cast<int>(i);
      return record;
    }
  }
  return nullptr;
}

void CDeviceBar::Relocalize() {
  for (const auto& section : m_sections) {
    for (const auto& record : section->views) {
      if (record->textId) section->tree.SetItemText(record->item, DeviceBarString(record->textId));
    }
  }
  Invalidate();
}

// ---- the configuration ---------------------------------------------------------------------

namespace {

template <typename Fn>
void ForEachOptionsView(const std::vector<std::unique_ptr<TSectionItem>>& sections, Fn fn) {
  for (const auto& section : sections) {
    for (const auto& record : section->views) {
      if (auto* view = dynamic_cast<CBaseView*>(record->view)) fn(*view);
    }
  }
}

}  // namespace

void CDeviceBar::LoadViews(KxXmlConfig* document) {
  ForEachOptionsView(m_sections, [&](CBaseView& view) { view.LoadFromConfig(document); });
}

void CDeviceBar::StoreViews(KxXmlConfig* document) {
  ForEachOptionsView(m_sections, [&](CBaseView& view) { view.StoreToConfig(document); });
  ForEachOptionsView(m_sections, [&](CBaseView& view) { view.OnConfigCommitted(document); });
}

void CDeviceBar::NotifyExternalChange() {
  ForEachOptionsView(m_sections, [](CBaseView& view) { view.OnExternalConfigChange(); });
}

void CDeviceBar::NotifyConfigurationReplacing(const WCHAR*) {
  // Options views keep what they show until the new configuration is loaded into them.
}

void CDeviceBar::SetConfigurationMode(DWORD flags, DWORD reserved) {
  ForEachOptionsView(m_sections,
                     [&](CBaseView& view) { view.SetConfigurationMode(flags, reserved); });
}

// ---- layout and painting ---------------------------------------------------------------------

void CDeviceBar::RecalcLayout() {
  if (!m_hWnd) return;
  CRect client;
  GetClientRect(&client);
  std::vector<DeviceBarSectionMetrics> metrics;
  metrics.reserve(m_sections.size());
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    const TSectionItem& s = *m_sections[i];
    metrics.push_back(
        {ItemHeight(static_cast<int>(i)), CountVisibleItems(s.tree, TVI_ROOT, TRUE), s.rowHint});
  }
  const std::vector<DeviceBarSectionLayout> layout =
      ComputeDeviceBarLayout(metrics, client.Width(), client.Height());
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    TSectionItem& s = *m_sections[i];
    const DeviceBarSectionLayout& l = layout[i];
    s.desiredHeight = l.desiredHeight;
    s.minimumHeight = l.minimumHeight;
    s.visibleCount = l.visibleCount;
    s.needsScrolling = l.needsScrolling ? 1 : 0;
    s.tree.SetWindowPos(nullptr, l.treeX, l.treeY, l.treeWidth, l.treeHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Invalidate(TRUE);
}

void CDeviceBar::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  RecalcLayout();
}

BOOL CDeviceBar::OnEraseBkgnd(CDC*) { return TRUE; }  // the painting covers it all

void CDeviceBar::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CMFCVisualManager* visual = CMFCVisualManager::GetInstance();
  const COLORREF face = visual->GetBarFaceColor();
  CPen light(PS_SOLID, 1, visual->GetBarHiliteColor());
  CPen dark(PS_SOLID, 1, kDeviceBarDarkGray);
  CPen* oldPen = dc.SelectObject(&light);
  CFont* oldFont = m_boldFont.GetSafeHandle() ? dc.SelectObject(&m_boldFont) : nullptr;
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(visual->GetBarTextColor());
  int top = 0;
  for (const auto& section : m_sections) {
    CRect tree;
    section->tree.GetWindowRect(&tree);
    ScreenToClient(&tree);
    const CRect band(0, top, client.right, tree.top);
    if (band.Height() > 0) {
      dc.FillSolidRect(&band, face);
      dc.SelectObject(&light);
      dc.MoveTo(band.left, band.top);
      dc.LineTo(band.right, band.top);
      dc.SelectObject(&dark);
      dc.MoveTo(band.left, band.bottom - 1);
      dc.LineTo(band.right, band.bottom - 1);
      CRect text(band.left + kDeviceBarTitleInset, band.top, band.right - kDeviceBarTitleInset,
                 band.bottom);
      dc.DrawText(DeviceBarString(section->titleId), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    top = tree.bottom;
  }
  if (top < client.bottom) dc.FillSolidRect(0, top, client.Width(), client.bottom - top, face);
  dc.SelectObject(oldPen);
  if (oldFont) dc.SelectObject(oldFont);
}

// ---- notifications -----------------------------------------------------------------------------

void CDeviceBar::OnSelectionChanged(int section, const NMTREEVIEWW* notify) {
  if (!(notify->itemNew.mask & TVIF_STATE) || !(notify->itemNew.state & TVIS_SELECTED)) return;
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (static_cast<int>(i) != section) m_sections[i]->tree.SelectItem(nullptr);
  }
  const TViewItem* record = FindView(section, notify->itemNew.hItem);
  if (CWnd* parent = GetParent())
    parent->SendMessage(kDeviceBarSelected, m_barId,
                        reinterpret_cast<LPARAM>(record ? record->view : nullptr));
  m_activeSection = section;
}

void CDeviceBar::OnRightClick(int section) {
  CTreeCtrlEx& tree = m_sections[section]->tree;
  POINT point{};
  GetCursorPos(&point);
  tree.ScreenToClient(&point);
  const HTREEITEM item = HitTest(tree, point);
  if (!item) return;
  tree.SelectItem(item);
  const TViewItem* record = FindView(section, item);
  if (CWnd* parent = GetParent())
    parent->PostMessage(kDeviceBarRightClick, SectionWParam(section),
                        static_cast<LPARAM>(record ? record->data : 0));
}

BOOL CDeviceBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header || m_destroying) return CWnd::OnNotify(wParam, lParam, result);
  const int section = FindSection(static_cast<UINT>(header->idFrom));
  if (section < 0) return CWnd::OnNotify(wParam, lParam, result);
  CWnd* parent = GetParent();
  switch (header->code) {
    case TVN_SELCHANGEDW:
      OnSelectionChanged(section, reinterpret_cast<const NMTREEVIEWW*>(lParam));
      *result = 0;
      return TRUE;
    case NM_RCLICK:
      OnRightClick(section);
      *result = 1;
      return TRUE;
    case TVN_ITEMEXPANDEDW: {
      const auto* notify = reinterpret_cast<const NMTREEVIEWW*>(lParam);
      if (notify->itemNew.hItem && parent) {
        const TViewItem* record = FindView(section, notify->itemNew.hItem);
        parent->PostMessage(kDeviceBarExpanded, SectionWParam(section),
                            static_cast<LPARAM>(record ? record->data : 0));
      }
      *result = 0;
      return TRUE;
    }
    case TVN_BEGINLABELEDITW: {
      const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
      const TViewItem* record = FindView(section, info->item.hItem);
      *result = record && !record->editable ? TRUE : FALSE;
      return TRUE;
    }
    case TVN_ENDLABELEDITW: {
      const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
      TViewItem* record = FindView(section, info->item.hItem);
      const LPARAM data = static_cast<LPARAM>(record ? record->data : 0);
      UINT message = 0;
      if (info->item.pszText) {
        m_sections[section]->tree.SetItemText(info->item.hItem, info->item.pszText);
        message = kDeviceBarLabelNamed;
      } else {
        message = record && record->editMode != kDeviceBarEditRename ? kDeviceBarLabelNamed
                                                                     : kDeviceBarLabelCancelled;
      }
      if (parent) parent->PostMessage(message, SectionWParam(section), data);
      *result = 0;
      return TRUE;
    }
    default: break;
  }
  return CWnd::OnNotify(wParam, lParam, result);
}

LRESULT CDeviceBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A context menu asked of the bar itself has nothing to show.
  if (message == WM_CONTEXTMENU) return 0;
  return CWnd::WindowProc(message, wParam, lParam);
}

void CDeviceBar::OnDestroy() {
  m_destroying = 1;
  CWnd* parent = GetParent();
  for (std::size_t i = m_sections.size(); i-- > 0;) {
    TSectionItem& s = *m_sections[i];
    for (const auto& record : s.views) {
      if (parent)
        parent->SendMessage(kDeviceBarDeleting, SectionWParam(static_cast<int>(i)),
                            static_cast<LPARAM>(record->data));
    }
    s.views.clear();
    s.tree.DeleteAllItems();
    s.tree.DestroyWindow();
    s.images.DeleteImageList();
    m_sections.pop_back();
  }
  m_sections.clear();
  m_images.DeleteImageList();
  CWnd::OnDestroy();
}

// ---- drops --------------------------------------------------------------------------------

void CDeviceBar::OnDragOver(DROPEFFECT* effect, DWORD keyState, CPoint point) {
  if (!effect || (*effect != DROPEFFECT_COPY && *effect != DROPEFFECT_MOVE)) return;
  POINT screen = point;
  ClientToScreen(&screen);
  if (HitTestDropTarget(screen, nullptr)) {
    *effect = (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  } else {
    *effect = DROPEFFECT_NONE;
  }
}

BOOL CDeviceBar::OnDropFile(const CString& path, BOOL move, BOOL moveAgain, BOOL isFolder,
                            DROPEFFECT effect, CPoint point) {
  POINT screen = point;
  ClientToScreen(&screen);
  int section = -1;
  const TViewItem* record = HitTestDropTarget(screen, &section);
  if (!record) return TRUE;
  if (!m_helper) return FALSE;
  return m_helper->OnDeviceBarDrop(section, m_barId, record->data, path, move, moveAgain, isFolder,
                                   effect, point);
}

BOOL CDeviceBar::OnDragLeave() { return TRUE; }
