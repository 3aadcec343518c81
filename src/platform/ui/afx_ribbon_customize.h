#pragma once
// The ribbon's customisation dialog. The ribbon keeps no customisation (no quick-access
// toolbar, no own key assignments), so the dialog shows what the ribbon offers: every
// command of its visible categories and of the application menu, as "category: command",
// in ribbon order. It runs modally with OK and Cancel.

#include "platform/ui/afx_dialog.h"

class CMFCRibbonBar;

class PGR_UI_API CMFCRibbonCustomizeDialog : public CDialog {
  DECLARE_DYNAMIC(CMFCRibbonCustomizeDialog)

 public:
  // The dialog's template id (a template of the layer's own, not of a resource module)
  // and the id of its list.
  static constexpr UINT kTemplateId = 0x7E40;
  static constexpr int kCommandListId = 1000;

  CMFCRibbonCustomizeDialog(CWnd* parent, CMFCRibbonBar* ribbon);
  ~CMFCRibbonCustomizeDialog() override;

  // IDOK or IDCANCEL; -1 when the dialog could not be made or runs already.
  INT_PTR DoModal() override;

 protected:
  BOOL OnInitDialog() override;

 private:
  CMFCRibbonBar* ribbon_;
};
