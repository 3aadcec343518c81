#pragma once
// The configuration wizard the main frame runs on the first start and on the user's
// command. Until the wizard has its pages it is a single page that can only be finished
// or cancelled: finishing applies the working copy as it was handed over, which only ends
// the first-run state.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/sheet_types.h"

class KxXmlConfig;

class CPrsConfigWizard : public CDialog {
  DECLARE_DYNAMIC(CPrsConfigWizard)

 public:
  static constexpr UINT IDD = 904;

  // `startPage` is the page shown first; with one page there is no other.
  explicit CPrsConfigWizard(const CString& caption, CWnd* parent = nullptr, UINT startPage = 0);
  ~CPrsConfigWizard() override;
  CPrsConfigWizard(const CPrsConfigWizard&) = delete;
  CPrsConfigWizard& operator=(const CPrsConfigWizard&) = delete;

  // Before the run: the working copy of the guest configuration the pages edit (owned by
  // the caller, who applies it after Finish and discards it otherwise) and the kinds of
  // communication profile the wizard may offer. A guest configuration gets its first-run
  // flag ("run_configuration_wizard") cleared, so that applying the result ends the first
  // run.
  void Init(KxXmlConfig* document, DWORD profileKinds);
  // The same set-up under its other name.
  void PrepareRun(KxXmlConfig* document, DWORD profileKinds) { Init(document, profileKinds); }

  // ID_WIZFINISH when ended with Finish, IDCANCEL when cancelled, -1 when the window
  // could not be made.
  INT_PTR DoModal() override;

  const CString& GetCaption() const { return m_caption; }
  KxXmlConfig* GetDocument() const { return m_document; }
  DWORD GetProfileKinds() const { return m_profileKinds; }

 protected:
  BOOL OnInitDialog() override;
  void OnFinish();

  DECLARE_MESSAGE_MAP()

 private:
  CString m_caption;
  KxXmlConfig* m_document = nullptr;
  DWORD m_profileKinds = 0;
};
