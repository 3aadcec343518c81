#pragma once
// The base of the Guest program's property pages (the connection-properties pages and the
// first-run wizard pages): localised texts through the control text records. A page in a
// sheet shows its caption record's text on its tab.

#include "platform/ui/afx_sheet.h"
#include "products/winnt/guest/framework/dlg_base.h"

class CPrpBase : public CPropertyPage, public CLocalizable<CPrpBase> {
  DECLARE_DYNAMIC(CPrpBase)

 public:
  CPrpBase() = default;
  // captionId 0: the template's caption until the records apply.
  explicit CPrpBase(UINT templateId, UINT captionId = 0)
      : CPropertyPage(templateId, captionId), m_nTemplateId(templateId) {}

  // Builds the page's records; the base has none. Implementations start with
  // CSimpleControl::ClearLayout.
  virtual void BuildControlRecords() {}

  CControlRecordSet& ControlRecords() { return m_records; }
  const CControlRecordSet& ControlRecords() const { return m_records; }
  UINT TemplateId() const { return m_nTemplateId; }

 protected:
  // The framework's initialisation, BuildControlRecords, then Localize; TRUE.
  BOOL OnInitDialog() override;
  // Pages exchange their data themselves; the base moves nothing.
  void DoDataExchange(CDataExchange*) override {}

  UINT m_nTemplateId = 0;
  CControlRecordSet m_records;
  int m_nStringIdOffset = kControlStringIdOffset;
};
