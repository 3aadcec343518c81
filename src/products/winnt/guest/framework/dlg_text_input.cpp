#include "products/winnt/guest/framework/dlg_text_input.h"

#include <string>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_ddx.h"
#include "products/winnt/guest/framework/guest_language.h"

namespace {

// The string in the windows' language, else in English; empty when neither has it.
CString LoadTextOrEmpty(int id) {
  if (id <= 0) return CString();
  std::u16string text;
  const auto stringId = static_cast<UINT>(id);
  if (LoadStringForLanguage(text, AfxGetResourceHandle(), stringId, GetUiLanguageId()) ||
      LoadStringForLanguage(text, AfxGetResourceHandle(), stringId, 1033)) {
    return CString(std::move(text));
  }
  return CString();
}

}  // namespace

IMPLEMENT_DYNAMIC(CDlgTextInput, CDlgBaseCfg)

CDlgTextInput::CDlgTextInput(CWnd* parent, UINT templateId) : CDlgBaseCfg(templateId, parent) {
  SetThemedBackground(false);
}

CDlgTextInput::~CDlgTextInput() = default;

INT_PTR CDlgTextInput::AskText(int captionId, int promptId, int labelId, const WCHAR* value) {
  return AskTextDirect(LoadTextOrEmpty(captionId), LoadTextOrEmpty(promptId),
                       labelId > 0 ? LoadTextOrEmpty(labelId).GetString() : u"", value);
}

INT_PTR CDlgTextInput::AskTextDirect(const WCHAR* caption, const WCHAR* prompt,
                                     const WCHAR* label, const WCHAR* value) {
  // Copies first: the arguments may be this object's own strings.
  CString captionText(caption ? caption : u"");
  CString promptText(prompt ? prompt : u"");
  CString labelText(label ? label : u"");
  CString valueText(value ? value : u"");
  m_strCaption = captionText;
  m_strPrompt = promptText;
  m_strLabel = labelText;
  m_strValue = valueText;
  return DoModal();
}

void CDlgTextInput::SetMask(const WCHAR* mask, const WCHAR* inputTemplate, WCHAR templateChar,
                            const WCHAR* validChars) {
  m_strMask = mask ? mask : u"";
  m_strInputTemplate = inputTemplate ? inputTemplate : u"";
  m_chTemplate = templateChar;
  m_bValidChars = validChars != nullptr;
  m_strValidChars = validChars ? validChars : u"";
}

void CDlgTextInput::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_TEXT_INPUT_EDIT, m_edit);
  DDX_Control(dx, IDC_TEXT_INPUT_LABEL, m_label);
  DDX_Control(dx, IDC_TEXT_INPUT_PROMPT, m_prompt);
}

BOOL CDlgTextInput::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  SetWindowText(m_strCaption);
  m_prompt.SetWindowText(m_strPrompt);
  m_label.SetWindowText(m_strLabel);
  m_edit.SetWindowText(m_strValue);

  if (!m_strLabel.IsEmpty()) {
    FitLabelAndPlaceNext(&m_edit, &m_label, 4, true);
  } else {
    CRect label = ControlRect(&m_label);
    CRect edit = ControlRect(&m_edit);
    edit.left = label.left;
    PlaceControl(&m_edit, edit);
  }

  if (!m_strMask.IsEmpty()) {
    m_edit.EnableMask(m_strMask, m_strInputTemplate, m_chTemplate,
                      m_bValidChars ? m_strValidChars.GetString() : nullptr);
    if (m_strValue.IsEmpty()) m_strValue = m_strInputTemplate;
    m_edit.SetWindowText(m_strValue);
  }
  // The edit takes the focus in both cases: the dialog has nothing else to type into.
  m_edit.SetFocus();
  if (!m_strMask.IsEmpty()) {
    // To the end and back, so that the start of the text is what shows.
    const int length = m_edit.GetWindowTextLength();
    m_edit.SetSel(length, length);
    m_edit.SetSel(0, 0);
  }
  return FALSE;
}

void CDlgTextInput::OnOK() {
  m_edit.GetWindowText(m_strValue);
  CDialog::OnOK();
}

void CDlgTextInput::OnCancel() { EndDialog(IDCANCEL); }
