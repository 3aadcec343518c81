#include "products/winnt/guest/framework/prp_base.h"

#include "products/winnt/guest/framework/resource_manager.h"

IMPLEMENT_DYNAMIC(CPrpBase, CPropertyPage)

BOOL CPrpBase::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  BuildControlRecords();
  static_cast<ILocalizable*>(this)->Localize(CResourceManager::Instance());
  return TRUE;
}
