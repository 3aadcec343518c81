#include "platform/ui/afx_ddx.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

HWND CDataExchange::PrepareCtrl(int id) {
  m_idLastControl = id;
  m_bEditLastControl = false;
  return ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  const HWND control = PrepareCtrl(id);
  m_bEditLastControl = true;
  return control;
}

void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl) {
    if (const HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl)) {
      ::SetFocus(control);
      if (m_bEditLastControl) SendMessageW(control, EM_SETSEL, 0, static_cast<LPARAM>(-1));
    }
  }
  throw CDataExchangeFailure{};
}

namespace {

CString ControlText(HWND control) {
  CString text;
  const int length = GetWindowTextLengthW(control);
  WCHAR* buffer = text.GetBufferSetLength(length);
  const int got = GetWindowTextW(control, buffer, length + 1);
  text.ReleaseBuffer(got < 0 ? 0 : got);
  return text;
}

// Setting only a changed text keeps a control's caret and spares its change notice.
void SetControlText(HWND control, const CString& text) {
  if (ControlText(control) != text) SetWindowTextW(control, text.GetString());
}

// Decimal integer with optional blanks around it; false for anything else or overflow.
bool ParseInteger(const CString& text, bool allowSign, long long low, long long high,
                  long long* out) {
  CString t = text;
  t.Trim();
  if (t.IsEmpty()) return false;
  const std::string narrow = t.ToUtf8();
  size_t i = 0;
  bool negative = false;
  if (narrow[i] == '+' || narrow[i] == '-') {
    if (!allowSign && narrow[i] == '-') return false;
    negative = narrow[i] == '-';
    ++i;
  }
  if (i >= narrow.size()) return false;
  unsigned long long value = 0;
  for (; i < narrow.size(); ++i) {
    const char c = narrow[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull + 1) return false;
  }
  const long long v = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

void FailWith(CDataExchange* dx, UINT prompt) {
  AfxMessageBox(prompt, MB_ICONEXCLAMATION);
  dx->Fail();
}

template <typename T>
void ExchangeInteger(CDataExchange* dx, int id, T& value, bool isSigned, long long low,
                     long long high, UINT prompt) {
  const HWND control = dx->PrepareEditCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate) {
    long long parsed = 0;
    if (!ParseInteger(ControlText(control), isSigned, low, high, &parsed)) FailWith(dx, prompt);
    value = static_cast<T>(parsed);
  } else {
    CString text;
    if (isSigned)
      text.Format(u"%d", static_cast<int>(value));
    else
      text.Format(u"%u", static_cast<unsigned>(value));
    SetControlText(control, text);
  }
}

bool IsRadioButton(HWND hwnd) {
  WCHAR name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (CString(name).CompareNoCase(WC_BUTTONW) != 0) return false;
  const DWORD kind = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  const HWND control = dx->PrepareEditCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    value = ControlText(control);
  else
    SetControlText(control, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  ExchangeInteger(dx, id, value, true, INT_MIN, INT_MAX, AFX_IDP_PARSE_INT);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
  ExchangeInteger(dx, id, value, false, 0, UINT_MAX, AFX_IDP_PARSE_UINT);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
  const HWND control = dx->PrepareEditCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate) {
    CString text = ControlText(control);
    text.Trim();
    const std::string narrow = text.ToUtf8();
    char* end = nullptr;
    errno = 0;
    const double parsed = narrow.empty() ? 0.0 : std::strtod(narrow.c_str(), &end);
    if (narrow.empty() || errno == ERANGE || !end || *end != '\0') FailWith(dx, AFX_IDP_PARSE_REAL);
    value = parsed;
  } else {
    CString text;
    text.Format(u"%.15g", value);
    SetControlText(control, text);
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  const HWND control = dx->PrepareCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(SendMessageW(control, BM_GETCHECK, 0, 0));
  } else {
    SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
  const HWND first = dx->PrepareCtrl(id);
  if (!first) return;
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (HWND hwnd = first; hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
    if (hwnd != first && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_GROUP)) break;
    if (!IsRadioButton(hwnd)) continue;
    if (dx->m_bSaveAndValidate) {
      if (SendMessageW(hwnd, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED)) value = index;
    } else {
      SendMessageW(hwnd, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++index;
  }
}

namespace {

// The selected index of a combo or list box, by its get and set messages.
void ExchangeSelection(CDataExchange* dx, int id, int& index, UINT getMessage, UINT setMessage) {
  const HWND control = dx->PrepareCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessageW(control, getMessage, 0, 0));
  else
    SendMessageW(control, setMessage, static_cast<WPARAM>(index), 0);
}

}  // namespace

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  ExchangeSelection(dx, id, index, CB_GETCURSEL, CB_SETCURSEL);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
  const HWND control = dx->PrepareCtrl(id);
  if (!control) return;
  const bool listOnly =
      (static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & 0x3) == CBS_DROPDOWNLIST;
  if (dx->m_bSaveAndValidate) {
    if (listOnly) {
      const LRESULT selected = SendMessageW(control, CB_GETCURSEL, 0, 0);
      value.Empty();
      if (selected != CB_ERR) {
        const LRESULT length =
            SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
        if (length != CB_ERR) {
          WCHAR* buffer = value.GetBufferSetLength(static_cast<int>(length));
          SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                       reinterpret_cast<LPARAM>(buffer));
          value.ReleaseBuffer(static_cast<int>(length));
        }
      }
    } else {
      value = ControlText(control);
    }
  } else {
    const LRESULT found = SendMessageW(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(value.GetString()));
    if (found == CB_ERR && !listOnly) SetControlText(control, value);
  }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  ExchangeSelection(dx, id, index, LB_GETCURSEL, LB_SETCURSEL);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd) return;
  const HWND hwnd = dx->PrepareCtrl(id);
  if (hwnd) control.SubclassWindow(hwnd);
}
