/*
 * Runs tabbed property sheets as dialogs built in memory: a sheet borrows its pages, makes a tab
 * control and three buttons, and creates a page's window when that page is first activated. Tab
 * index and page index are the same number throughout, so adding and removing must change both
 * lists alike. Page changes, whether from the tabs, a message or a call, end in Activate, while OK
 * and Apply go through ApplyAll. The modified flags of the pages decide whether Apply is enabled.
 * A last part finds the tab of a page, also for registered sheet windows that are not
 * CPropertySheet objects.
 */
#include "platform/ui/afx_sheet.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

// Sheet layout in dialog units of the sheet's font, as the class library's sheets use.
inline constexpr int kMarginDlu = 7;
inline constexpr int kButtonWidthDlu = 50;
inline constexpr int kButtonHeightDlu = 14;
inline constexpr int kButtonGapDlu = 4;

// Styles a page template loses to become a child of the sheet: a page shows no frame of
// its own and is shown by the sheet, never by its template.
inline constexpr DWORD kPageDroppedStyles = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                            DS_MODALFRAME | WS_VISIBLE | WS_DISABLED | DS_CENTER |
                                            WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// A buffer size of 0 makes LoadStringW hand back a pointer into the resource itself, whatever the
// text's length. That text need not end in a null, so the copy is bounded by the returned count.
// Id 0 and a missing string both give an empty result.
std::u16string LoadResourceString(UINT id) {
  if (id == 0) return {};
  const WCHAR* text = nullptr;
  const int n = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<WCHAR*>(&text), 0);
  if (n <= 0 || text == nullptr) return {};
  return std::u16string(text, static_cast<std::size_t>(n));
}

HWND ModalOwner(CWnd* parent) {
  if (parent && parent->m_hWnd) return parent->m_hWnd;
  CWnd* main = AfxGetMainWnd();
  return main ? main->m_hWnd : nullptr;
}

// Windows registered as sheets without being CPropertySheet objects. FindPropertySheetTab sends
// sheet messages only to parents found here.
std::set<HWND>& OtherSheets() {
  static std::set<HWND> sheets;
  return sheets;
}

// The size in pixels, measured with the template's own font; no window is needed, so pages not yet
// created count too.
SIZE PageSize(const pgr::ui::ResDialog& t) {
  const pgr::ui::DialogBase base = pgr::ui::MeasureDialogBase(t);
  const RECT r = pgr::ui::DialogItemRect(0, 0, t.cx, t.cy, base);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

// ---- CTabCtrl ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  if (m_hWnd) return FALSE;
  // Created plainly and attached, not subclassed: the object only sends the control its
  // messages, so Qt keeps painting the tabs at plain-widget cost.
  const HWND hwnd = CreateWindowExW(
      0, WC_TABCONTROLW, u"", style, rect.left, rect.top, rect.right - rect.left,
      rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (hwnd == nullptr) return FALSE;
  return Attach(hwnd);
}

// Null text becomes an empty label. The cast is needed because TCITEMW serves reading as well as
// writing; the control does not change the text on insertion.
LONG CTabCtrl::InsertItem(int index, const WCHAR* text, LPARAM param) {
  TCITEMW item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<WCHAR*>(text != nullptr ? text : u"");
  item.lParam = param;
  return static_cast<LONG>(
      SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

BOOL CTabCtrl::SetItemText(int index, const WCHAR* text) {
  TCITEMW item{};
  // With only TCIF_TEXT in the mask, the item's lParam stays as InsertItem set it.
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<WCHAR*>(text != nullptr ? text : u"");
  return SetItem(index, &item);
}

CString CTabCtrl::GetItemText(int index) const {
  // Room for 511 characters and the terminator; a longer label comes back cut.
  WCHAR buffer[512] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 512;
  if (!GetItem(index, &item)) return CString();
  return CString(buffer);
}

// ---- CPropertyPage ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId)
    : CDialog(templateId, nullptr), m_nIDCaption(captionId) {}

// The page leaves its sheet's list, or the sheet's destructor would write to a deleted page.
CPropertyPage::~CPropertyPage() {
  if (m_pSheet) {
    auto& pages = m_pSheet->m_pages;
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
  }
}

BOOL CPropertyPage::OnInitDialog() { return CDialog::OnInitDialog(); }
BOOL CPropertyPage::OnSetActive() { return TRUE; }
// UpdateData(TRUE) moves the controls' values into the members. When a value fails validation, the
// result FALSE keeps the user on this page and also stops ApplyAll.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE) ? TRUE : FALSE; }
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnOK() { m_bModified = false; }
void CPropertyPage::OnCancel() {}
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

// The flag is stored even without a sheet window; the message then lets the sheet recompute its
// Apply button.
void CPropertyPage::SetModified(BOOL changed) {
  m_bModified = changed != FALSE;
  if (m_pSheet && m_pSheet->m_hWnd) {
    // Through the message, so the sheet treats our pages and Win32-style ones alike.
    ::SendMessageW(m_pSheet->m_hWnd, m_bModified ? PSM_CHANGED : PSM_UNCHANGED,
                   reinterpret_cast<WPARAM>(m_hWnd), 0);
  }
}

void CPropertyPage::CancelToClose() {
  if (m_pSheet && m_pSheet->m_hWnd) ::SendMessageW(m_pSheet->m_hWnd, PSM_CANCELTOCLOSE, 0, 0);
}

CString CPropertyPage::GetCaption() const {
  std::u16string caption = LoadResourceString(m_nIDCaption);
  // The caption string wins over the template's caption; with neither, the tab has an empty label.
  if (caption.empty()) {
    const pgr::ui::ResDialog* t =
        pgr::ui::FindDialogTemplate(AfxGetResourceHandle(), m_lpszTemplateName, 0);
    if (t != nullptr && t->caption != nullptr) caption = t->caption;
  }
  return CString(std::move(caption));
}

BOOL CPropertyPage::CreatePage(CWnd* parent) {
  // The parent must already have a window, and a page that has one is not created a second time.
  if (m_hWnd || parent == nullptr || parent->m_hWnd == nullptr) return FALSE;
  const pgr::ui::ResDialog* t =
      pgr::ui::FindDialogTemplate(AfxGetResourceHandle(), m_lpszTemplateName, 0);
  if (t == nullptr) return FALSE;
  // The styles are changed in a copy, so the shared template stays as it is for other users. The
  // copy is shallow: the item table is still the original's.
  m_childTemplate = *t;
  // A template with WS_POPUP, WS_CAPTION and DS_SETFONT becomes WS_CHILD, DS_CONTROL and
  // DS_SETFONT. DS_CONTROL, with WS_EX_CONTROLPARENT below, lets the Tab key move between the
  // page's controls and those of the sheet.
  m_childTemplate.style = (t->style & ~kPageDroppedStyles) | WS_CHILD | DS_CONTROL;
  m_childTemplate.exStyle = t->exStyle | WS_EX_CONTROLPARENT;
  m_pParentWnd = parent;
  m_bModal = false;
  // AfxDlgProc takes the object from WM_INITDIALOG's parameter.
  const HWND hwnd = CreateDialogIndirectParamW(AfxGetResourceHandle(), &m_childTemplate,
                                               parent->m_hWnd, &AfxDlgProc,
                                               reinterpret_cast<LPARAM>(this));
  // A handle alone is not enough: the object must also have been tied to that window.
  return hwnd != nullptr && m_hWnd == hwnd;
}

// ---- CPropertySheet ---------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPropertySheet, CDialog)

CPropertySheet::CPropertySheet(const WCHAR* caption, CWnd* parent, UINT selectPage)
    : m_caption(caption != nullptr ? caption : u""), m_active(static_cast<int>(selectPage)) {
  m_pParentWnd = parent;
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : m_caption(LoadResourceString(captionId)),
      m_nIDCaption(captionId),
      m_active(static_cast<int>(selectPage)) {
  m_pParentWnd = parent;
}

// The window goes first, while the pages still know their sheet. Pages are not deleted, since the
// sheet does not own them; they only lose the pointer to it.
CPropertySheet::~CPropertySheet() {
  if (m_hWnd) DestroyWindow();
  for (CPropertyPage* page : m_pages) page->m_pSheet = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (page == nullptr) return;
  // Adding a page twice does nothing, so GetPageIndex has one answer for each page.
  if (std::find(m_pages.begin(), m_pages.end(), page) != m_pages.end()) return;
  if (page->m_pSheet && page->m_pSheet != this) page->m_pSheet->RemovePage(page);
  page->m_pSheet = this;
  m_pages.push_back(page);
  // The page is already in the list, so its index is the count less one, and the new tab lands at
  // the same place.
  if (m_hWnd && m_tab) m_tab->InsertItem(GetPageCount() - 1, page->GetCaption());
}

void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
  if (m_hWnd && GetPageCount() == 1) return;  // a sheet window always shows a page
  // The neighbour is activated before the page goes: the one to the left, or page 1 when page 0 is
  // removed.
  if (m_hWnd && index == m_active) {
    Activate(index == 0 ? 1 : index - 1, false);
  }
  if (page->m_hWnd) page->DestroyWindow();
  page->m_pSheet = nullptr;
  m_pages.erase(m_pages.begin() + index);
  if (m_hWnd && m_tab) m_tab->DeleteItem(index);
  // Pages right of the removed one move down by one. If page 0 was active, Activate made m_active
  // 1, and after the erase the same page is number 0.
  if (m_active > index) --m_active;
  if (m_hWnd && m_tab) m_tab->SetCurSel(m_active);
  UpdateApply();
}

// A page that is not in this sheet gives index -1, which the other form ignores.
void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::SetTitle(const WCHAR* caption) {
  m_caption = caption != nullptr ? caption : u"";
  if (m_hWnd) CWnd::SetWindowText(m_caption);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return m_pages[static_cast<std::size_t>(index)];
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_active); }

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    if (m_pages[i] == page) return static_cast<int>(i);
  }
  return -1;
}

UINT CPropertySheet::GetStartPageTemplateId() const {
  // The start page may have been given before the pages were added, so it is clamped here: 7 with
  // three pages gives 2. With no pages the index is 0, GetPage returns null and the id is 0.
  const CPropertyPage* page = GetPage(std::clamp(m_active, 0, std::max(GetPageCount() - 1, 0)));
  return page ? page->GetTemplateId() : 0;
}

// Returns a pointer to a member, so the template stays valid while the dialog is created and until
// the next build.
const pgr::ui::ResDialog* CPropertySheet::BuildTemplate(DWORD style, DWORD exStyle) {
  // A caption by string id is read when the window is made: the resources (and the UI
  // language) of that moment count, not those of the object's construction.
  if (m_nIDCaption != 0) {
    std::u16string caption = LoadResourceString(m_nIDCaption);
    if (!caption.empty()) m_caption = CString(std::move(caption));
  }
  m_template = pgr::ui::ResDialog{};
  m_template.id = GetStartPageTemplateId();
  // The template holds only a pointer to the caption, so the text is kept in a member that
  // outlives this call.
  m_templateCaption = m_caption.str();
  m_template.caption = m_templateCaption.c_str();
  m_template.style = style | DS_SETFONT;
  m_template.exStyle = exStyle | WS_EX_CONTROLPARENT;
  // The pages' font, so that page sizes in dialog units and the sheet's agree.
  const pgr::ui::ResDialog* first =
      m_pages.empty() ? nullptr
                      : pgr::ui::FindDialogTemplate(AfxGetResourceHandle(),
                                                    m_pages.front()->GetTemplateId(), 0);
  m_template.fontFace = first && first->fontFace ? first->fontFace : pgr::ui::kDefaultDialogFace;
  m_template.pointSize = first && first->pointSize ? first->pointSize
                                                   : pgr::ui::kDefaultDialogPointSize;
  // The real size is set once the tab control can say how much room its tabs take.
  m_template.cx = 100;
  m_template.cy = 60;
  m_template.items = nullptr;
  m_template.itemCount = 0;
  return &m_template;
}

// Both flags are set before the dialog is made, because OnInitDialog runs inside the call below
// and reads m_bModal. m_modeless later decides whether OnOK and OnCancel end the modal loop or
// destroy the window.
INT_PTR CPropertySheet::DoModal() {
  if (m_hWnd || m_pages.empty()) return -1;
  m_bModal = true;
  m_modeless = false;
  const pgr::ui::ResDialog* t =
      BuildTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0);
  const INT_PTR result = DialogBoxIndirectParamW(AfxGetResourceHandle(), t,
                                                 ModalOwner(m_pParentWnd), &AfxDlgProc,
                                                 reinterpret_cast<LPARAM>(this));
  m_bModal = false;
  return result;
}

// A style of 0 means the default, which includes WS_VISIBLE; a caller's own style must contain it
// or the sheet starts hidden. Unlike DoModal, no main window steps in as owner when there is no
// parent.
BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
  if (m_hWnd || m_pages.empty()) return FALSE;
  if (parent) m_pParentWnd = parent;
  if (style == 0) style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  m_bModal = false;
  m_modeless = true;
  const pgr::ui::ResDialog* t = BuildTemplate(style, exStyle);
  const HWND hwnd = CreateDialogIndirectParamW(
      AfxGetResourceHandle(), t, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, &AfxDlgProc,
      reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr && m_hWnd == hwnd;
}

BOOL CPropertySheet::OnInitDialog() {
  CDialog::OnInitDialog();
  CWnd::SetWindowText(m_caption);
  const HFONT font = pgr::ui::DialogFont(m_hWnd);

  // The tab control must exist before Activate runs, which takes each page's place from it.
  m_tab = std::make_unique<CTabCtrl>();
  m_tab->Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, RECT{0, 0, 100, 100}, this,
                AFX_IDC_TAB_CONTROL);
  ::SendMessageW(m_tab->m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // Tabs are inserted in page order, so that a tab's index can be used directly as a page index.
  for (int i = 0; i < GetPageCount(); ++i) m_tab->InsertItem(i, GetPage(i)->GetCaption());

  struct ButtonSpec {
    int id;
    const WCHAR* text;
    DWORD style;
  };
  // Apply starts disabled until a page reports a change.
  const ButtonSpec buttons[] = {
      {IDOK, u"OK", BS_DEFPUSHBUTTON},
      {IDCANCEL, u"Cancel", BS_PUSHBUTTON},
      {ID_APPLY_NOW, u"&Apply", BS_PUSHBUTTON | WS_DISABLED},
  };
  for (const ButtonSpec& b : buttons) {
    const HWND h = CreateWindowExW(0, WC_BUTTONW, b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style,
                                   0, 0, 10, 10, m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), nullptr,
                                   nullptr);
    if (h) ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // Positions and sizes used so far are placeholders. Centring comes after the layout, since it
  // depends on the final size.
  Layout();
  if (m_bModal) CenterWindow();

  m_active = std::clamp(m_active, 0, GetPageCount() - 1);
  const int start = m_active;
  // With -1 there is no old page, so Activate neither asks nor hides one, and the loop below can
  // tell whether a page was accepted.
  m_active = -1;
  if (!Activate(start, false)) {
    // A start page refusing activation: any page that accepts, so a page always shows.
    for (int i = 0; i < GetPageCount() && m_active < 0; ++i) Activate(i, false);
  }
  return TRUE;
}

void CPropertySheet::Layout() {
  if (!m_tab || !m_tab->m_hWnd) return;
  // The sheet fits its largest page, width and height taken separately: pages of 300 by 100 and
  // 200 by 180 pixels need 300 by 180. Sizes come from the templates, as most pages may have no
  // window yet.
  SIZE largest{0, 0};
  for (CPropertyPage* page : m_pages) {
    const pgr::ui::ResDialog* t =
        pgr::ui::FindDialogTemplate(AfxGetResourceHandle(), page->GetTemplateId(), 0);
    if (t == nullptr) continue;
    const SIZE s = PageSize(*t);
    largest.cx = std::max(largest.cx, s.cx);
    largest.cy = std::max(largest.cy, s.cy);
  }
  const pgr::ui::DialogBase base = pgr::ui::DialogBaseUnits(m_hWnd);
  const RECT unit = pgr::ui::DialogUnitsToPixels(
      RECT{0, 0, kMarginDlu, kMarginDlu}, base);
  const int margin = unit.right;
  const RECT buttonDlu = pgr::ui::DialogUnitsToPixels(
      RECT{0, 0, kButtonWidthDlu, kButtonHeightDlu}, base);
  const RECT gapDlu = pgr::ui::DialogUnitsToPixels(RECT{0, 0, kButtonGapDlu, kButtonGapDlu}, base);
  const int bw = buttonDlu.right, bh = buttonDlu.bottom, gap = gapDlu.right;

  RECT tab{0, 0, largest.cx, largest.cy};
  // TRUE turns the area wanted for pages into the outer size of the tab control, with its tabs and
  // borders.
  m_tab->AdjustRect(TRUE, &tab);
  // Narrow pages must still leave room for three buttons and two gaps: with buttons of 75 and gaps
  // of 6 pixels that is 237.
  const int tabW = std::max<int>(tab.right - tab.left, 3 * bw + 2 * gap);
  const int tabH = tab.bottom - tab.top;
  ::MoveWindow(m_tab->m_hWnd, margin, margin, tabW, tabH, TRUE);

  const int clientW = tabW + 2 * margin;
  const int buttonsTop = margin + tabH + margin;
  const int clientH = buttonsTop + bh + margin;
  // Buttons are placed from the right edge leftwards. With a tab width of 237 and margins of 11,
  // the client width is 259, so Apply is at 173, Cancel at 92 and OK at 11.
  int x = clientW - margin - bw;
  for (int id : {ID_APPLY_NOW, IDCANCEL, IDOK}) {
    if (HWND h = ::GetDlgItem(m_hWnd, id)) ::MoveWindow(h, x, buttonsTop, bw, bh, TRUE);
    x -= bw + gap;
  }

  RECT frame{0, 0, clientW, clientH};
  // The computed size is for the client area; the frame and title bar are added here, and the
  // window's top left corner stays.
  AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  RECT now;
  GetWindowRect(&now);
  ::MoveWindow(m_hWnd, now.left, now.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
}

// Shows a page and hides the old one. Every refusal returns before m_active changes, so the old
// page stays the active one. askOld is false where the old page has already been asked or has no
// say.
bool CPropertySheet::Activate(int index, bool askOld) {
  CPropertyPage* next = GetPage(index);
  if (next == nullptr) return false;
  CPropertyPage* old = GetPage(m_active);
  // Activating the page that already shows is a success, without asking it or calling OnSetActive
  // again.
  if (old == next && old->m_hWnd && old->IsWindowVisible()) return true;
  if (askOld && old && old->m_hWnd && !old->OnKillActive()) return false;
  if (!next->m_hWnd) {
    if (!next->CreatePage(this)) return false;
    // On top of the z-order: siblings stack as their z-order says, and the tab control
    // paints its whole display area, so a page below it would never be seen. The page's
    // controls thus come first in the tab order, then the tabs and the buttons.
    ::SetWindowPos(next->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  RECT area;
  ::GetWindowRect(m_tab->m_hWnd, &area);
  // The tab's rectangle is in screen coordinates, while the page is placed in the sheet's client
  // area. AdjustRect with FALSE then cuts it down to the area inside the tabs.
  ScreenToClient(&area);
  m_tab->AdjustRect(FALSE, &area);
  ::MoveWindow(next->m_hWnd, area.left, area.top, area.right - area.left, area.bottom - area.top,
               TRUE);
  // The page is asked once its window exists and is placed, but before it shows. A page that
  // refuses keeps its hidden window, and a later attempt uses it again.
  if (!next->OnSetActive()) return false;
  const HWND focus = ::GetFocus();
  // Worked out before the old page is hidden, as hiding may move the focus.
  const bool focusInOld = old && old != next && old->m_hWnd &&
                          (focus == old->m_hWnd || ::IsChild(old->m_hWnd, focus));
  ::ShowWindow(next->m_hWnd, SW_SHOWNA);
  if (old && old != next && old->m_hWnd) ::ShowWindow(old->m_hWnd, SW_HIDE);
  m_active = index;
  m_tab->SetCurSel(index);
  // Keyboard input must not stay with a hidden page, so the tabs take the focus.
  if (focusInOld) ::SetFocus(m_tab->m_hWnd);
  return true;
}

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  // Before the window exists the index is only stored, and OnInitDialog starts with it; no page is
  // asked.
  if (!m_hWnd) {
    m_active = index;
    return TRUE;
  }
  return Activate(index, true) ? TRUE : FALSE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

bool CPropertySheet::IsApplyEnabled() const {
  const HWND apply = m_hWnd ? ::GetDlgItem(m_hWnd, ID_APPLY_NOW) : nullptr;
  return apply != nullptr && ::IsWindowEnabled(apply);
}

void CPropertySheet::UpdateApply() {
  if (!m_hWnd) return;
  // One modified page is enough, so clearing one page's flag leaves Apply enabled while another
  // still has changes.
  const bool any = std::any_of(m_pages.begin(), m_pages.end(),
                               [](const CPropertyPage* p) { return p->m_bModified; });
  if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW)) ::EnableWindow(apply, any ? TRUE : FALSE);
}

// Validates the active page, then applies the pages in order and stops at the first that refuses.
// Nothing is rolled back: if page 1 of three refuses, page 0 stays applied, page 2 is not asked,
// and page 1 is brought to the front.
bool CPropertySheet::ApplyAll(bool /*ok*/) {
  CPropertyPage* active = GetActivePage();
  if (active && active->m_hWnd && !active->OnKillActive()) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    CPropertyPage* page = GetPage(i);
    if (!page->m_hWnd) continue;  // never shown: nothing of it can have changed
    if (!page->OnApply()) {
      Activate(i, false);
      return false;
    }
    // Cleared here as well, since an override of OnApply need not reach the base class's OnOK.
    page->m_bModified = false;
  }
  UpdateApply();
  return true;
}

void CPropertySheet::OnOK() {
  // A refusal by any page leaves the sheet open.
  if (!ApplyAll(true)) return;
  if (m_modeless) {
    DestroyWindow();
  } else {
    EndDialog(IDOK);
  }
}

void CPropertySheet::OnCancel() {
  CPropertyPage* active = GetActivePage();
  // Only the active page can veto a cancel; afterwards each page that has a window is reset.
  if (active && active->m_hWnd && !active->OnQueryCancel()) return;
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd) page->OnReset();
  }
  if (m_modeless) {
    DestroyWindow();
  } else {
    EndDialog(IDCANCEL);
  }
}

// TRUE means the button was pressed, not that it worked: with OK or Apply a page may still refuse
// and the sheet stay open.
BOOL CPropertySheet::PressButton(int button) {
  switch (button) {
    case PSBTN_OK: OnOK(); return TRUE;
    case PSBTN_CANCEL:
      if (m_cancelToClose) return FALSE;
      OnCancel();
      return TRUE;
    case PSBTN_APPLYNOW:
      if (!IsApplyEnabled()) return FALSE;
      ApplyAll(false);
      return TRUE;
    default: return FALSE;
  }
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == ID_APPLY_NOW && HIWORD(wParam) == BN_CLICKED) {
    ApplyAll(false);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  if (m_tab && hdr != nullptr && hdr->hwndFrom == m_tab->m_hWnd) {
    // Sent before the tab changes, and the only moment the old page is asked on this path;
    // TCN_SELCHANGE therefore activates without asking again.
    if (hdr->code == TCN_SELCHANGING) {
      CPropertyPage* active = GetActivePage();
      // FALSE from the page keeps it: the tab stays where it is.
      *result = (active && active->m_hWnd && !active->OnKillActive()) ? TRUE : FALSE;
      return TRUE;
    }
    if (hdr->code == TCN_SELCHANGE) {
      // The control has already moved to the new tab by now, so a page that cannot be activated
      // needs the selection put back by hand.
      const int old = m_active;
      if (!Activate(m_tab->GetCurSel(), false)) m_tab->SetCurSel(old);
      *result = 0;
      return TRUE;
    }
  }
  return CDialog::OnNotify(wParam, lParam, result);
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Finds the page for a window handle. The test for null matters: pages not yet created have a
  // null handle too and would otherwise match.
  auto pageOf = [this](WPARAM w) -> CPropertyPage* {
    const HWND h = reinterpret_cast<HWND>(w);
    for (CPropertyPage* p : m_pages) {
      if (h != nullptr && p->m_hWnd == h) return p;
    }
    return nullptr;
  };
  switch (message) {
    case PSM_SETCURSEL:
      return SetActivePage(static_cast<int>(wParam));
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      if (CPropertyPage* p = pageOf(wParam)) {
        p->m_bModified = message == PSM_CHANGED;
        UpdateApply();
      }
      return 0;
    case PSM_GETTABCONTROL:
      return reinterpret_cast<LRESULT>(m_tab ? m_tab->m_hWnd : nullptr);
    case PSM_GETCURRENTPAGEHWND: {
      const CPropertyPage* p = GetActivePage();
      return reinterpret_cast<LRESULT>(p ? p->m_hWnd : nullptr);
    }
    case PSM_HWNDTOINDEX: {
      const CPropertyPage* p = pageOf(wParam);
      return p ? GetPageIndex(p) : -1;
    }
    case PSM_INDEXTOHWND: {
      const CPropertyPage* p = GetPage(static_cast<int>(wParam));
      return reinterpret_cast<LRESULT>(p ? p->m_hWnd : nullptr);
    }
    // The template id arrives in lParam; the first page with that id wins.
    case PSM_IDTOINDEX:
      for (int i = 0; i < GetPageCount(); ++i) {
        if (GetPage(i)->GetTemplateId() == static_cast<UINT>(lParam)) return i;
      }
      return -1;
    case PSM_INDEXTOID: {
      const CPropertyPage* p = GetPage(static_cast<int>(wParam));
      return p ? static_cast<LRESULT>(p->GetTemplateId()) : 0;
    }
    case PSM_PRESSBUTTON:
      return PressButton(static_cast<int>(wParam));
    case PSM_APPLY:
      return ApplyAll(false) ? TRUE : FALSE;
    case PSM_CANCELTOCLOSE:
      m_cancelToClose = true;
      if (HWND ok = ::GetDlgItem(m_hWnd, IDOK)) ::SetWindowTextW(ok, u"Close");
      if (HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL)) ::EnableWindow(cancel, FALSE);
      return 0;
    case PSM_SETTITLEW:
      SetTitle(reinterpret_cast<const WCHAR*>(lParam));
      return 0;
    case PSM_QUERYSIBLINGS:
      for (CPropertyPage* p : m_pages) {
        if (!p->m_hWnd) continue;
        // The pages are asked in order, and the first nonzero answer ends the query.
        if (const LRESULT r = ::SendMessageW(p->m_hWnd, PSM_QUERYSIBLINGS, wParam, lParam)) return r;
      }
      return 0;
    case WM_COMMAND:
      // Escape and the close box arrive as IDCANCEL; with Cancel turned into Close they
      // close as Close (OK) does.
      if (m_cancelToClose && LOWORD(wParam) == IDCANCEL) {
        OnOK();
        return 0;
      }
      break;
    case WM_DESTROY:
      // The tab control goes with the sheet; its object only borrowed the handle.
      if (m_tab) m_tab->Detach();
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// Makes the object ready to be shown again: Cancel works as before in the next window. m_active is
// kept, so a sheet run a second time starts on the page last active.
void CPropertySheet::PostNcDestroy() {
  m_tab.reset();
  m_cancelToClose = false;
  CDialog::PostNcDestroy();
}

// ---- finding a page's tab ---------------------------------------------------------------------

namespace pgr::ui {

// Both output pointers may be null; those given hold null and -1 whenever the result is false.
bool FindPropertySheetTab(HWND page, HWND* tab, int* index) {
  if (tab) *tab = nullptr;
  if (index) *index = -1;
  if (page == nullptr || !::IsWindow(page)) return false;
  // A page that is one of our objects is looked up directly, without messages; failure here does
  // not fall through to the registered sheets.
  if (auto* p = dynamic_cast<CPropertyPage*>(CWnd::FromHandlePermanent(page))) {
    CPropertySheet* sheet = p->GetSheet();
    CTabCtrl* tabCtrl = sheet ? sheet->GetTabControl() : nullptr;
    if (tabCtrl == nullptr || tabCtrl->m_hWnd == nullptr) return false;
    const int i = sheet->GetPageIndex(p);
    if (i < 0) return false;
    if (tab) *tab = tabCtrl->m_hWnd;
    if (index) *index = i;
    return true;
  }
  const HWND parent = ::GetParent(page);
  // The PSM numbers lie in the range each window class uses for its own messages, so an
  // unregistered parent might take them for something else.
  if (parent == nullptr || OtherSheets().count(parent) == 0) return false;
  const auto tabHwnd = reinterpret_cast<HWND>(::SendMessageW(parent, PSM_GETTABCONTROL, 0, 0));
  const auto i = static_cast<int>(
      ::SendMessageW(parent, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0));
  if (tabHwnd == nullptr || i < 0) return false;
  if (tab) *tab = tabHwnd;
  if (index) *index = i;
  return true;
}

// Null is ignored, and registering a window twice leaves one entry.
void RegisterPropertySheetWindow(HWND sheet) {
  if (sheet) OtherSheets().insert(sheet);
}

// Must be called when the window goes, because the system may give the same handle to another
// window later. An unknown handle does no harm.
void UnregisterPropertySheetWindow(HWND sheet) { OtherSheets().erase(sheet); }

}  // namespace pgr::ui
