// The page base of the Connection Properties sheet and the sheet itself.

#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/properties_sheet.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

bool IsSessionActive(LONG state) { return state == 5 || state == 6 || state == 7; }

bool IsRadio(HWND window) {
  const DWORD kind = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & BS_TYPEMASK;
  return kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON;
}

enum : int {
  kTextSheetCaption = 200,
  kTextOk = 209,
  kTextCancel = 210,
  kTextApply = 211,
};

}  // namespace

// ---- PageWindow ------------------------------------------------------------------------------

PageWindow::PageWindow(UINT templateId, UINT titleTextId, SubscriberSet* relaySet, Page* sheet)
    : LanguageWindowBase(templateId, relaySet), sheet_(sheet), titleTextId_(titleTextId) {}

PageWindow::~PageWindow() {
  for (HFONT font : boldFonts_) DeleteObject(font);
}

bool PageWindow::Create(HWND parent, TabView* view, int index) {
  const HWND window = CDialogImplBase::Create(parent, 0);
  // Without its window the page still gets its tab, empty.
  const bool added = AddTo(view, index, window);
  return window != nullptr && added;
}

bool PageWindow::Apply() {
  if (!Validate()) return false;
  Write();
  modified_ = false;
  return true;
}

void PageWindow::ReadSessionState() {
  sessionActive_ = Owner() != nullptr && IsSessionActive(Owner()->SessionState());
}

void PageWindow::OnSessionChanged(LONG, LONG newState) {
  const bool active = IsSessionActive(newState);
  if (active == sessionActive_) return;
  sessionActive_ = active;
  if (m_hWnd != nullptr) Load();
}

LRESULT PageWindow::OnPageInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(TemplateId()), static_cast<int>(titleTextId_)));
  BindTexts(layout);
  InitBase();
  InitControls();
  ReadSessionState();
  Load();
  return FALSE;
}

LRESULT PageWindow::OnPageCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  OnControl(LOWORD(wParam), HIWORD(wParam));
  if (sheet_ != nullptr) sheet_->NotifyModified(IsModified());
  return 0;
}

LRESULT PageWindow::OnPageNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  if (hdr != nullptr) OnControlNotify(static_cast<int>(hdr->idFrom));
  handled = FALSE;
  return 0;
}

LRESULT PageWindow::OnPageDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

::QRavix::SabrelImpl* PageWindow::Members() const {
  return Owner() != nullptr && Owner()->Control() != nullptr ? Owner()->Control()->Members() : nullptr;
}

::QRavix::ISabrinCore20* PageWindow::CheckedMembers() const {
  return Owner() != nullptr && Owner()->Control() != nullptr ? Owner()->Control()->CheckedMembers() : nullptr;
}

ShortcutTable* PageWindow::Shortcuts() const {
  return Owner() != nullptr && Owner()->Control() != nullptr ? Owner()->Control()->Shortcuts() : nullptr;
}

LONG PageWindow::ReadLong(LongGetter next, LongGetter current) const {
  LONG value = 0;
  if (::QRavix::SabrelImpl* members = Members()) (members->*(SessionActive() ? current : next))(&value);
  return value;
}

bool PageWindow::Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void PageWindow::Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }

void PageWindow::Enable(int id, bool on) {
  if (const HWND item = ::GetDlgItem(m_hWnd, id)) EnableWindow(item, on ? TRUE : FALSE);
}

void PageWindow::MakeBold(int id) {
  const HWND item = ::GetDlgItem(m_hWnd, id);
  if (item == nullptr) return;
  const HFONT bold = pgr::atl::CreateBoldFont(reinterpret_cast<HFONT>(SendMessageW(item, WM_GETFONT, 0, 0)));
  if (bold == nullptr) return;
  boldFonts_.push_back(bold);
  SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
}

std::vector<HWND> PageWindow::Group(int first) const {
  std::vector<HWND> buttons;
  const HWND start = ::GetDlgItem(m_hWnd, first);
  for (HWND h = start; h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (h != start && (GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
    if (IsRadio(h)) buttons.push_back(h);
  }
  return buttons;
}

int PageWindow::GroupPosition(int first) const {
  const std::vector<HWND> buttons = Group(first);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (SendMessageW(buttons[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
  }
  return -1;
}

void PageWindow::ShowGroupPosition(int first, int position) {
  const std::vector<HWND> buttons = Group(first);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    SendMessageW(buttons[i], BM_SETCHECK, static_cast<int>(i) == position ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void PageWindow::EnableGroup(int first, bool on) {
  for (HWND h : Group(first)) EnableWindow(h, on ? TRUE : FALSE);
}

int PageWindow::ComboSelection(int id) const {
  return static_cast<int>(SendDlgItemMessageW(m_hWnd, id, CB_GETCURSEL, 0, 0));
}

void PageWindow::SelectCombo(int id, int index) {
  SendDlgItemMessageW(m_hWnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// ---- PropertiesSheet -------------------------------------------------------------------------

PropertiesSheet::PropertiesSheet(SubscriberSet* relaySet)
    : LanguageWindowBase(IDD_PROPERTIES_SHEET, nullptr),
      keyboard(relaySet, this),
      compression(relaySet, this),
      mouse(relaySet, this),
      encryption(relaySet, this),
      display(relaySet, this),
      hostProtection(relaySet, this),
      remoteDesktop(relaySet, this),
      about(relaySet, this) {}

PropertiesSheet::~PropertiesSheet() {
  // The pages' windows go with the sheet's, before the page objects.
  Leave();
  const HWND window = m_hWnd;
  if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
}

void PropertiesSheet::SetOwnerAll(SubscriberU_Dlg* owner) {
  SetOwner(owner);
  for (PageWindow* page : TabOrder()) page->SetOwner(owner);
}

std::array<PageWindow*, 8> PropertiesSheet::TabOrder() {
  return {&remoteDesktop, &keyboard, &mouse, &compression, &encryption, &display, &hostProtection, &about};
}

void PropertiesSheet::NotifyModified(bool modified) {
  if (!modified || m_hWnd == nullptr) return;
  if (const HWND apply = ::GetDlgItem(m_hWnd, IDC_SHEET_APPLY)) EnableWindow(apply, TRUE);
}

bool PropertiesSheet::Apply() {
  // About last: the other pages are written before a new language re-texts the sheet.
  Page* const order[] = {&keyboard, &compression, &encryption, &mouse, &display, &hostProtection, &remoteDesktop, &about};
  for (Page* page : order) {
    if (page->IsModified() && !page->Apply()) return false;
  }
  NotifyModified(false);
  return true;
}

LRESULT PropertiesSheet::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_PROPERTIES_SHEET), kTextSheetCaption));
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_SHEET_OK, {kTextOk});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_SHEET_CANCEL, {kTextCancel});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_SHEET_APPLY, {kTextApply});
  const HWND tab = ::GetDlgItem(m_hWnd, IDC_SHEET_TABS);
  if (tab != nullptr) tabs_.Attach(tab);
  const auto pages = TabOrder();
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i]->Create(m_hWnd, &tabs_, static_cast<int>(i));
  if (tab != nullptr && SendMessageW(tab, TCM_SETCURSEL, 0, 0) != -1) {
    NMHDR hdr{tab, static_cast<UINT_PTR>(IDC_SHEET_TABS), TCN_SELCHANGE};
    SendMessageW(m_hWnd, WM_NOTIFY, IDC_SHEET_TABS, reinterpret_cast<LPARAM>(&hdr));
  }
  InitBase();
  return FALSE;
}

LRESULT PropertiesSheet::OnApplyButton(WORD, WORD, HWND, BOOL&) {
  if (Apply()) {
    if (const HWND apply = ::GetDlgItem(m_hWnd, IDC_SHEET_APPLY)) {
      // The focus leaves the button before it goes grey, so the keyboard keeps working.
      if (GetFocus() == apply) SetFocus(::GetDlgItem(m_hWnd, IDC_SHEET_OK));
      EnableWindow(apply, FALSE);
    }
  }
  return 0;
}

LRESULT PropertiesSheet::OnOk(WORD, WORD, HWND, BOOL&) {
  if (Apply()) CloseWith(IDOK);
  return 0;
}

LRESULT PropertiesSheet::OnCancel(WORD, WORD, HWND, BOOL&) {
  CloseWith(IDCANCEL);
  return 0;
}

INT_PTR RunPropertiesSheet(SubscriberU_Dlg* owner, HWND parent, SubscriberSet* relaySet) {
  PropertiesSheet sheet(relaySet);
  sheet.SetOwnerAll(owner);
  return sheet.RunModal(parent);
}

}  // namespace QRavix::UI
