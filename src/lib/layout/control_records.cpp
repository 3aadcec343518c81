#include "lib/layout/control_records.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_sheet.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

bool LoadOne(CControlTextSource& resources, int stringId, std::vector<std::u16string>& texts) {
  std::u16string text;
  if (stringId < 0 || !resources.LoadControlText(static_cast<UINT>(stringId), text)) return false;
  texts.push_back(std::move(text));
  return true;
}

}  // namespace

// ---- CControlBase ----------------------------------------------------------------------------

bool CControlBase::GetTexts(CControlTextSource&, std::vector<std::u16string>&) const { return false; }

std::unique_ptr<CControlBase> CControlBase::Make(int kind, int controlId, const std::vector<int>& ids) {
  if (ids.empty()) return nullptr;
  switch (kind) {
    case kRecordSimple: return std::make_unique<CSimpleControl>(controlId, ids.front());
    case kRecordCombo: return std::make_unique<CComboControl>(controlId, ids);
    case kRecordStatic: return std::make_unique<CStaticControl>(controlId, ids.front());
    case kRecordIcon: return std::make_unique<CIconControl>(controlId, ids.front());
    default: return nullptr;
  }
}

// ---- CSimpleControl --------------------------------------------------------------------------

std::unique_ptr<CControlBase> CSimpleControl::Clone(int controlId, const std::vector<int>& ids) const {
  return Make(kRecordSimple, controlId, ids);
}

bool CSimpleControl::GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const {
  return LoadOne(resources, m_stringId, texts);
}

bool CSimpleControl::Apply(CControlTextSource& resources, HWND window) {
  std::vector<std::u16string> texts;
  if (!GetTexts(resources, texts)) return false;
  HWND tab = nullptr;
  int index = -1;
  if (FindSheetTabOfPage(window, &tab, &index)) {
    // The sheet shows the page's caption on its tab; the page window's own text is never
    // seen there.
    std::u16string title = texts.front().substr(0, kSheetTabTitleMax);
    return SetSheetTabTitle(tab, index, title);
  }
  return SetWindowTextW(window, texts.front().c_str()) != FALSE;
}

bool CSimpleControl::AddControl(CControlRecordSet& records, int kind, int controlId,
                                const std::vector<int>& ids) {
  std::unique_ptr<CControlBase> record = Make(kind, controlId, ids);
  if (!record) return false;
  records.Put(std::move(record));
  return true;
}

void CSimpleControl::ClearLayout(CControlRecordSet& records) { records.Clear(); }

// ---- CStaticControl --------------------------------------------------------------------------

std::unique_ptr<CControlBase> CStaticControl::Clone(int controlId, const std::vector<int>& ids) const {
  return Make(kRecordStatic, controlId, ids);
}

bool CStaticControl::GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const {
  return LoadOne(resources, m_stringId, texts);
}

bool CStaticControl::Apply(CControlTextSource& resources, HWND window) {
  std::vector<std::u16string> texts;
  if (!GetTexts(resources, texts)) return false;
  return SetWindowTextW(window, texts.front().c_str()) != FALSE;
}

// ---- CIconControl ----------------------------------------------------------------------------

std::unique_ptr<CControlBase> CIconControl::Clone(int controlId, const std::vector<int>& ids) const {
  return Make(kRecordIcon, controlId, ids);
}

bool CIconControl::GetTexts(CControlTextSource& resources, std::vector<std::u16string>&) const {
  return m_iconId >= 0 && resources.HasControlIcon(static_cast<UINT>(m_iconId));
}

bool CIconControl::Apply(CControlTextSource& resources, HWND window) {
  HICON icon = nullptr;
  if (m_iconId < 0 || !resources.LoadControlIcon(static_cast<UINT>(m_iconId), icon)) return false;
  // The handle goes in first: the new procedure may be asked to paint at once.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(icon));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IconControlProc));
  return true;
}

LRESULT IconControlProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    if (dc) {
      auto icon = reinterpret_cast<HICON>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (icon) DrawIcon(dc, 0, 0, icon);
    }
    EndPaint(hwnd, &paint);
  }
  // The control shows nothing but the icon and takes part in nothing else (no text, no
  // input, no dialog codes), so every message is answered here.
  return 0;
}

// ---- CComboControl ---------------------------------------------------------------------------

std::unique_ptr<CControlBase> CComboControl::Clone(int controlId, const std::vector<int>& ids) const {
  return Make(kRecordCombo, controlId, ids);
}

bool CComboControl::GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const {
  for (int id : m_stringIds) {
    if (!LoadOne(resources, id, texts)) return false;
  }
  return true;
}

bool CComboControl::Apply(CControlTextSource& resources, HWND window) {
  std::vector<std::u16string> texts;
  if (!GetTexts(resources, texts)) return false;
  const LRESULT selection = SendMessageW(window, CB_GETCURSEL, 0, 0);
  SendMessageW(window, CB_RESETCONTENT, 0, 0);
  for (const std::u16string& text : texts) {
    SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // -1 too: a combo without a selection must stay without one even where adding the first
  // item selects it (our Qt-backed combo box does).
  const WPARAM restored = selection == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(selection);
  SendMessageW(window, CB_SETCURSEL, restored, 0);
  return true;
}

// ---- CControlRecordSet -----------------------------------------------------------------------

void CControlRecordSet::SetRootForTemplate(UINT templateId, int stringIdOffset) {
  m_root = std::make_unique<CSimpleControl>(static_cast<int>(templateId),
                                            static_cast<int>(templateId) + stringIdOffset);
}

void CControlRecordSet::Put(std::unique_ptr<CControlBase> record) {
  if (!record) return;
  const int id = record->ControlId();
  m_records[id] = std::move(record);
}

CControlBase* CControlRecordSet::Find(int controlId) const {
  const auto it = m_records.find(controlId);
  return it == m_records.end() ? nullptr : it->second.get();
}

void CControlRecordSet::Clear() {
  m_records.clear();
  m_root.reset();
}

// ---- property sheets -------------------------------------------------------------------------

bool FindSheetTabOfPage(HWND page, HWND* tab, int* index) {
  if (!page) {
    if (tab) *tab = nullptr;
    if (index) *index = -1;
    return false;
  }
  HWND foundTab = nullptr;
  int foundIndex = -1;
  const bool found = pgr::ui::FindPropertySheetTab(page, &foundTab, &foundIndex);
  if (tab) *tab = foundTab;
  if (index) *index = foundIndex;
  return found;
}

bool SetSheetTabTitle(HWND tab, int index, const std::u16string& title) {
  if (!tab || index < 0) return false;
  std::u16string text = title.substr(0, kSheetTabTitleMax);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = text.data();
  return SendMessageW(tab, TCM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != 0;
}
