#include "products/control/ui/language_window.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace QRavix::UI {

bool StringTableTextSource::LoadControlText(UINT id, std::u16string& text) {
  return table_.Load(id, &text);
}

bool StringTableTextSource::HasControlIcon(UINT id) {
  HBITMAP bitmap = nullptr;
  if (!table_.LoadBitmap(id, &bitmap)) return false;
  DeleteObject(bitmap);
  return true;
}

bool StringTableTextSource::LoadControlIcon(UINT id, HICON& icon) {
  return table_.LoadSystemIcon(id, &icon);
}

void ApplyLayout(CControlRecordSet& records, CControlTextSource& source, HWND window) {
  if (window == nullptr) return;
  if (CSimpleControl* root = records.Root()) root->Apply(source, window);
  for (const auto& [id, record] : records) {
    const HWND control = GetDlgItem(window, id);
    if (control != nullptr) record->Apply(source, control);
  }
}

void WipeText(std::u16string* text) {
  if (text == nullptr) return;
  // The whole buffer: a shorter value, or a move out of the string, leaves characters past
  // its end.
  text->resize(text->capacity());
  volatile char16_t* p = text->data();
  for (std::size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

LanguageWindowBase::LanguageWindowBase(UINT templateId, SubscriberSet* relaySet)
    : CDialogImplBase(ControlWindowInstance(), templateId), relaySet_(relaySet) {}

LanguageWindowBase::~LanguageWindowBase() {
  Leave();
  // The window (if still up) goes before the parts its messages reach.
  HWND window = m_hWnd;
  Untie();
  if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
}

INT_PTR LanguageWindowBase::RunModal(HWND parent) {
  modal_ = true;
  return DoModal(parent, 0);
}

HWND LanguageWindowBase::CreateModeless(HWND parent) {
  modal_ = false;
  const HWND window = Create(parent, 0);
  if (window != nullptr) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

void LanguageWindowBase::CloseWith(INT_PTR result) {
  if (m_hWnd == nullptr) return;
  if (modal_) {
    EndDialog(result);
  } else {
    DestroyWindow();
  }
}

void LanguageWindowBase::OnLanguageChanged(StringTable& table) {
  if (m_hWnd == nullptr) return;
  StringTableTextSource source(table);
  ApplyLayout(layout_, source, m_hWnd);
  InvalidateRect(m_hWnd, nullptr, TRUE);
}

namespace {

// Centres `window` over `over` (the work area when null or hidden), inside the work area.
void CentreOver(HWND window, HWND over) {
  RECT self{};
  if (!GetWindowRect(window, &self)) return;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT centre = area;
  if (over != nullptr && IsWindowVisible(over)) GetWindowRect(over, &centre);
  const int width = self.right - self.left;
  const int height = self.bottom - self.top;
  int x = (centre.left + centre.right) / 2 - width / 2;
  int y = (centre.top + centre.bottom) / 2 - height / 2;
  if (x + width > area.right) x = area.right - width;
  if (x < area.left) x = area.left;
  if (y + height > area.bottom) y = area.bottom - height;
  if (y < area.top) y = area.top;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void LanguageWindowBase::InitBase() {
  StringTable& table = StringTable::Instance();
  table.RemoveListener(this);
  table.AddListener(this);
  listening_ = true;
  OnLanguageChanged(table);
  if (relaySet_ != nullptr) {
    relaySet_->Subscribe(this);
    joined_ = true;
  }
  HWND over = GetParent(m_hWnd);
  if (over == nullptr) over = GetWindow(m_hWnd, GW_OWNER);
  CentreOver(m_hWnd, over);
}

void LanguageWindowBase::Leave() {
  if (listening_) {
    StringTable::Instance().RemoveListener(this);
    listening_ = false;
  }
  if (joined_ && relaySet_ != nullptr) relaySet_->Unsubscribe(this);
  joined_ = false;
}

LRESULT LanguageWindowBase::OnBaseInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitBase();
  return FALSE;
}

LRESULT LanguageWindowBase::OnBaseClose(UINT, WPARAM, LPARAM, BOOL&) {
  CloseWith(IDCANCEL);
  return 0;
}

LRESULT LanguageWindowBase::OnBaseDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  Leave();
  handled = FALSE;
  return 0;
}

std::u16string LanguageWindowBase::Text(std::uint32_t id) {
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  return text;
}

std::u16string LanguageWindowBase::ItemText(int id) const {
  const HWND item = ::GetDlgItem(m_hWnd, id);
  const int length = item != nullptr ? GetWindowTextLengthW(item) : 0;
  if (length <= 0) return {};
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length) + 1);
  const UINT got = GetDlgItemTextW(m_hWnd, id, buffer.data(), static_cast<int>(buffer.size()));
  std::u16string text(buffer.data(), got < buffer.size() ? got : buffer.size() - 1);
  volatile WCHAR* p = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
  return text;
}

bool LanguageWindowBase::PromptSaveFile(UINT filterText, UINT titleText, std::u16string* file) const {
  WCHAR name[300] = {};
  if (file != nullptr) std::copy_n(file->data(), std::min<std::size_t>(file->size(), std::size(name) - 1), name);
  std::u16string filter = Text(filterText);
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  // The list ends with two NULs.
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  const std::u16string title = Text(titleText);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = static_cast<DWORD>(std::size(name));
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return false;
  if (file != nullptr) *file = name;
  return true;
}

}  // namespace QRavix::UI
