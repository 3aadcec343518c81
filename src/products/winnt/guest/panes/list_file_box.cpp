#include "products/winnt/guest/panes/list_file_box.h"

#include <algorithm>

#include "lib/kx/kx_files.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/focus.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace {

// The menu button's place in a row: drawn at (right - 19, top + 3), 16 x 32.
constexpr int kButtonRight = 19;
constexpr int kButtonTop = 3;
constexpr int kButtonWidth = 16;
constexpr int kButtonHeight = 32;
// The text area: from left + 41 to right - 22, lines 16 pixels apart.
constexpr int kTextLeft = 41;
constexpr int kTextRight = 22;
constexpr int kLineHeight = 16;
constexpr COLORREF kBarFrame = RGB(128, 128, 128);
constexpr COLORREF kBarFill = RGB(181, 230, 29);

bool g_diagnosticBoxes = false;

void DiagnosticBox(const WCHAR* text) {
  if (g_diagnosticBoxes) MessageBoxW(nullptr, text, u"OnLButtonDown", MB_OK);
}

CString NameOfPath(const CString& path, BOOL folder) {
  if (folder) return path;
  const int cut = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
  return cut < 0 ? path : path.Mid(cut + 1);
}

// A text drawn as the rows draw every text: DT_EDITCONTROL alone, no ellipsis, no wrapping.
void DrawRowText(HDC dc, const CString& text, RECT rect) {
  DrawTextW(dc, text.GetString(), text.GetLength(), &rect, DT_EDITCONTROL);
}

}  // namespace

// ---- the row record and the owner's defaults ---------------------------------------------------

FileBoxItem::FileBoxItem() = default;
FileBoxItem::~FileBoxItem() = default;

void CListFileBoxHelper::OnFileDropped(const CString&, bool) {}
void CListFileBoxHelper::ShowItemMenu(int) {}
void CListFileBoxHelper::CloseItemMenu() {}
void CListFileBoxHelper::OpenItem(int) {}
CString CListFileBoxHelper::GetErrorText(int code) {
  CString text;
  text.Format(u"Error: %d", code);
  return text;
}

// ---- the list --------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CListFileBox, CListBox)

CListFileBox::CListFileBox() : m_dropTarget(this) {
  m_buttonImages.Create(kButtonWidth, kButtonHeight, ILC_COLOR32, 1, 1);
  if (HBITMAP button = pgr::ui::LoadBitmapResource(AfxGetResourceHandle(), IDB_FILE_BOX_MENU_BUTTON)) {
    m_buttonImages.Add(button, static_cast<HBITMAP>(nullptr));
    DeleteObject(button);
  }
}

CListFileBox::~CListFileBox() = default;

void CListFileBox::SetDiagnosticBoxes(bool on) { g_diagnosticBoxes = on; }

int CListFileBox::AddItem(const CString& path, const CString& origin, HICON icon, BOOL outgoing,
                          BOOL folder, int id) {
  if (GetSafeHwnd() == nullptr) return -1;
  auto item = std::make_unique<FileBoxItem>();
  item->images = std::make_unique<CImageList>();
  item->images->Create(32, 32, ILC_COLOR32 | ILC_MASK, 2, 1);
  item->path = path;
  item->transferName = path;
  item->name = NameOfPath(path, folder);
  item->origin = origin;
  item->outgoing = outgoing ? 1 : 0;
  item->folder = folder ? 1 : 0;
  item->complete = item->folder;
  item->progress = folder ? 100 : -1;
  item->id = id;
  if (icon != nullptr) item->iconIndex = item->images->Add(icon);
  const int row = AddString(reinterpret_cast<const WCHAR*>(item.get()));
  if (row < 0) return -1;
  item.release();  // the row owns it now
  return row;
}

void CListFileBox::RemoveItem(int row) {
  FileBoxItem* item = GetItem(row);
  if (item == nullptr) return;
  DeleteString(static_cast<UINT>(row));
  delete item;
  if (m_rememberedRow >= GetCount()) m_rememberedRow = -1;
}

FileBoxItem* CListFileBox::GetItem(int row) const {
  if (GetSafeHwnd() == nullptr || row < 0 || row >= GetCount()) return nullptr;
  return reinterpret_cast<FileBoxItem*>(GetItemData(row));
}

void CListFileBox::RedrawItem(int row) {
  RECT rect{};
  if (GetItemRect(row, &rect) == LB_ERR) return;
  ++m_redrawCount;
  InvalidateRect(&rect, TRUE);
}

void CListFileBox::SetProgress(int row, int value) {
  FileBoxItem* item = GetItem(row);
  if (item == nullptr) return;
  value = value >= 100 ? 100 : value < 0 ? -1 : value;
  item->progress = value;
  item->complete = value == 100 ? 1 : 0;
  if (value == 100) {
    RedrawItem(row);
    return;
  }
  const int step = value / 5 * 5;
  if (step != item->drawnStep) {
    item->drawnStep = step;
    RedrawItem(row);
  }
}

void CListFileBox::SetError(int row, int code) {
  FileBoxItem* item = GetItem(row);
  if (item == nullptr) return;
  item->progress = -1;
  item->complete = 0;
  item->errorCode = code;
  if (m_pListFileBoxHelper != nullptr) {
    item->errorText = m_pListFileBoxHelper->GetErrorText(code);
  } else {
    item->errorText.Format(u"Error: %d", code);
  }
  SetOverlay(item, IDI_FILE_BOX_ERROR);
  // Added again at the end: a row is measured only when it is added.
  DeleteString(static_cast<UINT>(row));
  AddString(reinterpret_cast<const WCHAR*>(item));
  if (m_rememberedRow == row) m_rememberedRow = GetCount() - 1;
}

void CListFileBox::SetOverlay(FileBoxItem* item, UINT iconId) {
  if (item->overlayIndex >= 0) {
    item->images->Remove(item->overlayIndex);
    if (item->iconIndex > item->overlayIndex) --item->iconIndex;
    item->overlayIndex = -1;
  }
  HICON icon = pgr::ui::LoadIconResource(AfxGetResourceHandle(), iconId, 32, 32);
  if (icon == nullptr) return;
  item->overlayIndex = item->images->Add(icon);
  DestroyIcon(icon);
  if (item->overlayIndex >= 0) ImageList_SetOverlayImage(*item->images, item->overlayIndex, 1);
}

int CListFileBox::FindById(int id) const {
  const int count = GetSafeHwnd() != nullptr ? GetCount() : 0;
  for (int row = 0; row < count; ++row) {
    if (GetItem(row)->id == id) return row;
  }
  return -1;
}

int CListFileBox::FindByName(const CString& name, BOOL inProgressOnly) {
  if (name.IsEmpty()) return m_rememberedRow;
  auto matches = [&](int row) {
    const FileBoxItem* item = GetItem(row);
    if (item == nullptr || (inProgressOnly && item->complete)) return false;
    return item->transferName == name;
  };
  if (matches(m_rememberedRow)) return m_rememberedRow;
  const int count = GetSafeHwnd() != nullptr ? GetCount() : 0;
  for (int row = 0; row < count; ++row) {
    if (matches(row)) {
      m_rememberedRow = row;
      return row;
    }
  }
  return -1;
}

std::vector<std::u16string> CListFileBox::SelectedPaths() const {
  std::vector<std::u16string> paths;
  const int count = GetSafeHwnd() != nullptr ? GetCount() : 0;
  for (int row = 0; row < count; ++row) {
    if (GetSel(row) > 0) paths.emplace_back(GetItem(row)->path.GetString());
  }
  return paths;
}

// ---- clipboard, drops ------------------------------------------------------------------------------

void CListFileBox::CopyToClipboard() {
  const std::vector<std::u16string> paths = SelectedPaths();
  if (!paths.empty()) pgr::ui::SetClipboardFiles(paths);
}

BOOL CListFileBox::CanPaste() { return pgr::ui::ClipboardHasFiles() ? TRUE : FALSE; }

void CListFileBox::OnPaste() { HandleDroppedFiles(pgr::ui::ClipboardFiles()); }

void CListFileBox::HandleDroppedFiles(const std::vector<std::u16string>& names) {
  if (m_pListFileBoxHelper == nullptr) return;
  for (const std::u16string& name : names) {
    // A name longer than the buffer would be cut into another file's name.
    if (name.empty() || name.size() > static_cast<std::size_t>(kFileBoxMaxDroppedName)) continue;
    bool notDirectory = false;
    if (!PathExists(name.c_str(), &notDirectory)) continue;
    m_pListFileBoxHelper->OnFileDropped(CString(name.c_str()), !notDirectory);
  }
}

BOOL CListFileBox::RegisterDropTarget() { return m_dropTarget.Register(this); }

DROPEFFECT CListFileBox::DropTarget::EffectFor(COleDataObject* data) const {
  if (list_->m_pressedRow >= 0) return DROPEFFECT_NONE;  // our own rows dragged over us
  return data != nullptr && data->IsDataAvailable(CF_HDROP) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

DROPEFFECT CListFileBox::DropTarget::OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint) {
  const DROPEFFECT effect = EffectFor(data);
  if (effect == DROPEFFECT_COPY) {
    if (CWnd* parent = list_->GetParent()) {
      ::BringWindowToTop(parent->m_hWnd);
      ::SetActiveWindow(parent->m_hWnd);
    }
  }
  return effect;
}

DROPEFFECT CListFileBox::DropTarget::OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint) {
  return EffectFor(data);
}

void CListFileBox::DropTarget::OnDragLeave(CWnd*) {}

BOOL CListFileBox::DropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, CPoint) {
  if (list_->m_pressedRow >= 0 || data == nullptr) return FALSE;
  const std::vector<BYTE>* block = data->GetDataBytes(CF_HDROP);
  if (block == nullptr) return FALSE;
  std::vector<std::u16string> names;
  if (!pgr::ui::ReadDropFilesBlock(block->data(), block->size(), &names)) return FALSE;
  list_->HandleDroppedFiles(names);
  return TRUE;
}

// ---- drawing ---------------------------------------------------------------------------------------

void CListFileBox::MeasureItem(MEASUREITEMSTRUCT* measure) {
  const auto* item = reinterpret_cast<const FileBoxItem*>(measure->itemData);
  measure->itemHeight = kRowHeight + (item != nullptr && item->errorCode != 0 ? kErrorLineHeight : 0);
}

void CListFileBox::DrawFirstLine(HDC dc, const FileBoxItem& item, const RECT& line, COLORREF text) {
  if (item.progress < 0 || item.progress > 99) {
    SetTextColor(dc, text);
    DrawRowText(dc, item.name, line);
    return;
  }
  const RECT frame{line.left - 3, line.top - 1, line.right + 1, line.bottom + 1};
  HPEN pen = CreatePen(PS_SOLID, 1, kBarFrame);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawRowText(dc, item.name, line);
  const int width = (frame.right - frame.left - 2) * item.progress / 100;
  const RECT fill{frame.left + 1, frame.top + 1, frame.left + 1 + width, frame.bottom - 1};
  HBRUSH brush = CreateSolidBrush(kBarFill);
  FillRect(dc, &fill, brush);
  DeleteObject(brush);
  // The name again over the fill, in the window colour.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, fill.left, fill.top, fill.right, fill.bottom);
  SetTextColor(dc, GetSysColor(COLOR_WINDOW));
  DrawRowText(dc, item.name, line);
  RestoreDC(dc, saved);
}

void CListFileBox::DrawItem(DRAWITEMSTRUCT* draw) {
  HDC dc = draw->hDC;
  const RECT& rect = draw->rcItem;
  const bool selected = (draw->itemState & ODS_SELECTED) != 0;
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const COLORREF text = GetSysColor(selected ? COLOR_WINDOW : COLOR_WINDOWTEXT);
  const COLORREF oldText = SetTextColor(dc, text);
  const COLORREF oldBack = GetBkColor(dc);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  if (draw->itemState & ODS_FOCUS) DrawFocusRect(dc, &rect);

  if (const auto* item = reinterpret_cast<const FileBoxItem*>(draw->itemData)) {
    if (item->iconIndex >= 0) {
      UINT style = ILD_NORMAL;
      if (item->overlayIndex >= 0) {
        style |= INDEXTOOVERLAYMASK(1);
      } else if (!item->complete) {
        style |= ILD_BLEND25;
      }
      ImageList_Draw(*item->images, item->iconIndex, dc, rect.left + 3, rect.top + 3, style);
    }
    RECT line{rect.left + kTextLeft, rect.top + 3, rect.right - kTextRight, rect.top + 3 + kLineHeight};
    DrawFirstLine(dc, *item, line, text);
    SetTextColor(dc, text);
    OffsetRect(&line, 0, kLineHeight);
    DrawRowText(dc, item->origin, line);
    if (item->errorCode != 0) {
      OffsetRect(&line, 0, kLineHeight);
      DrawRowText(dc, item->errorText, line);
    }
    if (m_buttonImages.GetImageCount() > 0) {
      ImageList_Draw(m_buttonImages, 0, dc, rect.right - kButtonRight, rect.top + kButtonTop, ILD_NORMAL);
    }
  }
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  SetBkMode(dc, oldMode);
}

// ---- the mouse ---------------------------------------------------------------------------------

int CListFileBox::RowAt(CPoint point) const {
  const int count = GetCount();
  if (count <= 0) return -1;
  BOOL outside = FALSE;
  const int row = static_cast<int>(ItemFromPoint(point, outside));
  if (outside || row < 0 || row >= count) return -1;
  RECT rect{};
  if (GetItemRect(row, &rect) == LB_ERR || !PtInRect(&rect, point)) return -1;
  return row;
}

void CListFileBox::OnLButtonDown(UINT flags, CPoint point) {
  DiagnosticBox(m_pListFileBoxHelper != nullptr ? u"m_pListFileBoxHelper valid" : u"m_pListFileBoxHelper NULL");
  if (m_pListFileBoxHelper == nullptr) return;
  m_pListFileBoxHelper->CloseItemMenu();
  m_pressedRow = -1;
  const int row = RowAt(point);
  DiagnosticBox(u"GetItemFromPoint");
  if (row < 0) {
    SetSel(-1, FALSE);
  } else {
    m_pendingRow = -1;
    const bool modifier = (flags & (MK_CONTROL | MK_SHIFT)) != 0;
    if (GetSel(row) <= 0) {
      if (!modifier) SetSel(-1, FALSE);
      SetSel(row, TRUE);
    } else if (GetSelCount() > 1) {
      m_pendingRow = row;
      m_pendingWithModifier = modifier ? 1 : 0;
      m_pendingSelectValue = modifier ? 0 : 1;
    }
    m_pressedRow = row;
    RECT rect{};
    GetItemRect(row, &rect);
    if (point.x >= rect.right - kButtonRight && point.x < rect.right - 3 && point.y >= rect.top + kButtonTop &&
        point.y < rect.top + kButtonTop + kButtonHeight) {
      m_pListFileBoxHelper->ShowItemMenu(row);
    }
  }
  DiagnosticBox(u"Return");
}

void CListFileBox::OnLButtonUp(UINT, CPoint point) {
  if (RowAt(point) >= 0 && m_pendingRow >= 0) {
    if (!m_pendingWithModifier) SetSel(-1, FALSE);
    SetSel(m_pendingRow, m_pendingSelectValue ? TRUE : FALSE);
  }
  m_pendingRow = -1;
  m_pressedRow = -1;
  Invalidate(TRUE);
}

void CListFileBox::OnMouseMove(UINT flags, CPoint) {
  if (!(flags & MK_LBUTTON)) {
    m_pressedRow = -1;
    return;
  }
  if (m_pressedRow >= 0) DragOut();
}

void CListFileBox::DragOut() {
  const std::vector<std::u16string> paths = SelectedPaths();
  if (!paths.empty()) {
    pgr::ui::DataObject data;
    data.SetFiles(paths);
    // Copies only: a receiver never takes the box's files away.
    pgr::ui::DragFilesOut(data);
  }
  m_pressedRow = -1;
  m_pendingRow = -1;
  if (CWnd* parent = GetParent()) {
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), LBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(m_hWnd));
  }
}

LRESULT CListFileBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const UINT flags = static_cast<UINT>(wParam);
  switch (message) {
    case WM_LBUTTONDOWN:
      // The list box's own press handling does not run: the selection is ours.
      OnLButtonDown(flags, point);
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, point);
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, point);
      break;
    case WM_RBUTTONDOWN: {
      // The selection stays as it is; the row's menu opens.
      const int row = RowAt(point);
      if (row >= 0 && m_pListFileBoxHelper != nullptr) m_pListFileBoxHelper->ShowItemMenu(row);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const int row = RowAt(point);
      if (row >= 0 && m_pListFileBoxHelper != nullptr) m_pListFileBoxHelper->OpenItem(row);
      return 0;
    }
    case WM_DESTROY:
      m_dropTarget.Revoke();
      // The rows' records go with the rows.
      while (GetCount() > 0) RemoveItem(GetCount() - 1);
      break;
    default:
      break;
  }
  return CListBox::WindowProc(message, wParam, lParam);
}
