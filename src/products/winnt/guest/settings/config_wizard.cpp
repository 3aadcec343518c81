#include "products/winnt/guest/settings/config_wizard.h"

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/focus.h"

IMPLEMENT_DYNAMIC(CPrsConfigWizard, CDialog)

BEGIN_MESSAGE_MAP(CPrsConfigWizard, CDialog)
ON_BN_CLICKED(ID_WIZFINISH, OnFinish)
END_MESSAGE_MAP()

CPrsConfigWizard::CPrsConfigWizard(const CString& caption, CWnd* parent, UINT)
    : CDialog(IDD, parent), m_caption(caption) {}

CPrsConfigWizard::~CPrsConfigWizard() = default;

void CPrsConfigWizard::Init(KxXmlConfig* document, DWORD profileKinds) {
  m_document = document;
  m_profileKinds = profileKinds;
  if (auto* guest = dynamic_cast<KxXmlConfigKovraGuest*>(document)) {
    guest->SetRunConfigurationWizard(0);
  }
}

INT_PTR CPrsConfigWizard::DoModal() { return CDialog::DoModal(); }

BOOL CPrsConfigWizard::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!m_caption.IsEmpty()) SetWindowText(m_caption.GetString());
  SetForegroundWindow(m_hWnd);
  return TRUE;
}

void CPrsConfigWizard::OnFinish() { EndDialog(ID_WIZFINISH); }
