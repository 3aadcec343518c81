#pragma once
// Dialog data exchange: moving values between a dialog's controls and its members, in
// both directions, through CWnd::UpdateData and a dialog's DoDataExchange. Saving parses
// and checks each control in the order DoDataExchange lists them; the first that fails
// shows its message box, takes the focus (an edit's text selected) and ends the exchange,
// so the members after it keep their values and UpdateData returns FALSE.

#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"

// What Fail() throws to end an exchange; CWnd::UpdateData catches it.
struct CDataExchangeFailure {};

// Message-box prompts of failed exchanges (string ids of the layer's own table; a program
// module holding the same ids overrides the text).
inline constexpr UINT AFX_IDP_PARSE_INT = 0xF110;
inline constexpr UINT AFX_IDP_PARSE_REAL = 0xF111;
inline constexpr UINT AFX_IDP_PARSE_UINT = 0xF117;

class PGR_UI_API CDataExchange {
 public:
  CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd) {}

  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CWnd* m_pDlgWnd;

  // The control with this id (null when the dialog has none), remembered as the one a
  // failure focuses.
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Saving: focuses the last prepared control (selecting an edit's text), then ends the
  // exchange (throws CDataExchangeFailure).
  [[noreturn]] void Fail();

 private:
  int m_idLastControl = 0;
  bool m_bEditLastControl = false;
};

// Text of an edit (or any window text).
PGR_UI_API void DDX_Text(CDataExchange* dx, int id, CString& value);
// Numbers: loading writes the decimal form; saving accepts blanks around the number and
// fails with the matching prompt for anything else or an out-of-range value. LONG is
// int (32-bit, Windows widths), so the int form serves LONG members.
PGR_UI_API void DDX_Text(CDataExchange* dx, int id, int& value);
PGR_UI_API void DDX_Text(CDataExchange* dx, int id, UINT& value);
PGR_UI_API void DDX_Text(CDataExchange* dx, int id, double& value);
// BST_UNCHECKED / BST_CHECKED / BST_INDETERMINATE.
PGR_UI_API void DDX_Check(CDataExchange* dx, int id, int& value);
// The radio group that starts at `id` (up to the next WS_GROUP control): the index of the
// checked button among the group's radio buttons, -1 for none.
PGR_UI_API void DDX_Radio(CDataExchange* dx, int id, int& value);
PGR_UI_API void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// Loading selects the first item starting with the text (an editable combo shows the text
// when none does); saving reads the edit's text, or the selected item's of a list combo.
PGR_UI_API void DDX_CBString(CDataExchange* dx, int id, CString& value);
PGR_UI_API void DDX_LBIndex(CDataExchange* dx, int id, int& index);
// Ties `control` to the dialog's control (SubclassWindow) the first time.
PGR_UI_API void DDX_Control(CDataExchange* dx, int id, CWnd& control);
