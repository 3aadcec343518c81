// The ribbon's customisation dialog: the ribbon's commands in a list.

#include "platform/ui/afx_ribbon_customize.h"

#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"

namespace {

// Both rows end at 233 units (7 + 226 for the list, 183 + 50 for Cancel), which leaves a margin of
// 7 in the template's width of 240. The buttons end at 163 + 14 = 177, again 7 short of its height
// of 184.
const pgr::ui::ResDialogItem kRibbonCustomizeItems[] = {
    {CMFCRibbonCustomizeDialog::kCommandListId, u"ListBox", nullptr,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT, 0, 7, 7, 226, 150},
    {IDOK, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 129, 163, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 183, 163, 50, 14},
};

const pgr::ui::ResDialog kRibbonCustomizeTemplate{
    CMFCRibbonCustomizeDialog::kTemplateId,
    u"Customize",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    u"MS Shell Dlg",
    8,
    0,
    0,
    240,
    184,
    kRibbonCustomizeItems,
    std::size(kRibbonCustomizeItems)};

// The text as the user reads it: without mnemonic marks.
CString RibbonCustomizePlain(const CString& text) {
  // A mark is dropped and the character after it is taken as it is: "&Save" gives "Save" and "A &&
  // B" gives "A & B". A mark at the very end has nothing to escape and stays.
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (text[i] == u'&' && i + 1 < text.GetLength()) ++i;
    out += text[i];
  }
  return out;
}

void RibbonCustomizeAdd(HWND list, const CString& category, const std::vector<CMFCRibbonBaseElement*>& elements) {
  for (CMFCRibbonBaseElement* e : elements) {
    // Only what a user could run by name is listed: an element needs a nonzero id and a text, and
    // must be neither separator nor label.
    if (e->GetID() == 0 || e->IsSeparator() || e->IsKindOf(RUNTIME_CLASS(CMFCRibbonLabel)) ||
        e->GetText().IsEmpty()) {
      continue;
    }
    const CString line = RibbonCustomizePlain(category) + u": " + RibbonCustomizePlain(e->GetText());
    // The list has no LBS_SORT style, so lines stay in the order they are added, which is the
    // ribbon's.
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.GetString()));
  }
}

}  // namespace

IMPLEMENT_DYNAMIC(CMFCRibbonCustomizeDialog, CDialog)

CMFCRibbonCustomizeDialog::CMFCRibbonCustomizeDialog(CWnd* parent, CMFCRibbonBar* ribbon)
    : CDialog(kTemplateId, parent), ribbon_(ribbon) {}

// The ribbon is only borrowed, so it must outlive a running dialog and is not deleted here.
CMFCRibbonCustomizeDialog::~CMFCRibbonCustomizeDialog() = default;

INT_PTR CMFCRibbonCustomizeDialog::DoModal() {
  if (m_hWnd != nullptr) return -1;
  m_bModal = true;
  HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  // Without a parent window the main window becomes the owner, so that it is disabled while the
  // dialog runs.
  if (owner == nullptr && AfxGetMainWnd() != nullptr) owner = AfxGetMainWnd()->m_hWnd;
  // The dialog procedure ties the window to this object at WM_INITDIALOG.
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, &kRibbonCustomizeTemplate, owner, &AfxDlgProc,
                                                 reinterpret_cast<LPARAM>(this));
  m_bModal = false;
  return result;
}

BOOL CMFCRibbonCustomizeDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  const HWND list = ::GetDlgItem(m_hWnd, kCommandListId);
  // Without a ribbon the dialog still opens, with an empty list.
  if (list == nullptr || ribbon_ == nullptr) return TRUE;
  if (CMFCRibbonCategory* main = ribbon_->GetMainCategory()) {
    std::vector<CMFCRibbonBaseElement*> elements;
    main->GetElements(elements);
    RibbonCustomizeAdd(list, main->GetName(), elements);
  }
  for (int i = 0; i < ribbon_->GetCategoryCount(); ++i) {
    CMFCRibbonCategory* category = ribbon_->GetCategory(i);
    if (!category->IsVisible()) continue;
    std::vector<CMFCRibbonBaseElement*> elements;
    category->GetElements(elements);
    RibbonCustomizeAdd(list, category->GetName(), elements);
  }
  return TRUE;
}
