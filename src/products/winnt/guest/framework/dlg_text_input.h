#pragma once
// The one-line text-input dialog (template 952): a caption, a prompt (the group box), an
// optional label before the edit, and the edit, optionally with an input mask.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_maskededit.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_TEXT_INPUT = 952;
inline constexpr int IDC_TEXT_INPUT_EDIT = 4920;
inline constexpr int IDC_TEXT_INPUT_PROMPT = 4921;
inline constexpr int IDC_TEXT_INPUT_LABEL = 4922;

class CDlgTextInput : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgTextInput)

 public:
  explicit CDlgTextInput(CWnd* parent = nullptr, UINT templateId = IDD_TEXT_INPUT);
  ~CDlgTextInput() override;

  // Loads the texts (the label only for an id above 0; a missing text stays empty), keeps
  // the value and runs the dialog; returns its result (IDOK, IDCANCEL, -1).
  INT_PTR AskText(int captionId, int promptId, int labelId, const WCHAR* value);
  INT_PTR AskTextDirect(const WCHAR* caption, const WCHAR* prompt, const WCHAR* label,
                        const WCHAR* value);

  // An input mask for the edit (CMFCMaskedEdit's rules); null valid characters: any.
  void SetMask(const WCHAR* mask, const WCHAR* inputTemplate, WCHAR templateChar,
               const WCHAR* validChars = nullptr);

  // The text entered (after OK), or the value given.
  const CString& GetValue() const { return m_strValue; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // The edit's text becomes the value before the framework's OK.
  void OnOK() override;
  // A modal dialog: Cancel ends it (the configuration pages' Cancel keeps them open).
  void OnCancel() override;

  CString m_strCaption;
  CString m_strPrompt;
  CString m_strLabel;
  CString m_strValue;
  CMFCMaskedEdit m_edit;
  CStatic m_label;
  CButton m_prompt;
  CString m_strMask;
  CString m_strInputTemplate;
  WCHAR m_chTemplate = u'_';
  CString m_strValidChars;
  bool m_bValidChars = false;
};
