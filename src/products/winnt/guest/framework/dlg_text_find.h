#pragma once
// The find dialog of the rich edit control: the text to look for, whole words only, match
// case, and the direction. It works on the caller's four variables: they fill the controls
// when the dialog opens, and "Find" writes the controls back into them and ends the dialog
// with IDOK; Cancel closes it and leaves them as they were.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_TEXT_FIND = 954;
inline constexpr int IDC_FIND_CASE = 4350;
inline constexpr int IDC_FIND_WHOLE_WORD = 4351;
inline constexpr int IDC_FIND_TEXT = 4352;
inline constexpr int IDC_FIND_DOWN = 4353;
inline constexpr int IDC_FIND_UP = 4354;
inline constexpr int IDC_FIND_TEXT_LABEL = 4355;
inline constexpr int IDC_FIND_NEXT = 4356;
inline constexpr int IDC_FIND_MATCH_GROUP = 4357;
inline constexpr int IDC_FIND_DIRECTION_GROUP = 4358;

// The direction index of the caller's variable.
inline constexpr int kFindDirectionUp = 0;
inline constexpr int kFindDirectionDown = 1;

class CDlgTextFind : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgTextFind)

 public:
  // The variables must outlive the dialog.
  CDlgTextFind(CWnd* parent, CString& findText, bool& wholeWord, bool& matchCase,
               int& direction);
  ~CDlgTextFind() override;

  // Records for every control by the 40000 convention (caption: string 40954).
  void BuildControlRecords() override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  // The dialog's own Cancel: it closes (the configuration pages' Cancel does not).
  void OnCancel() override;
  // "Find": the controls into the caller's variables, then IDOK.
  void OnFind();

  DECLARE_MESSAGE_MAP()

 private:
  CString& m_findText;
  bool& m_wholeWord;
  bool& m_matchCase;
  int& m_direction;
};
