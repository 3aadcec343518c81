#pragma once
// Thin control classes: each member is the control's message (ctl_types.h), sent to the
// window the object is attached to (by Create, DDX_Control or SubclassDlgItem).

#include "platform/ui/afx_wnd.h"
#include "platform/ui/ctl_types.h"

class PGR_UI_API CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)

 public:
  BOOL Create(const WCHAR* caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight)); }
  UINT GetButtonStyle() const { return static_cast<UINT>(GetStyle() & 0xFFFF); }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) {
    SendMessage(BM_SETSTYLE, style, static_cast<LPARAM>(redraw));
  }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HICON SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(
        SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
  }
};

class PGR_UI_API CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetLimitText(UINT max) { SendMessage(EM_SETLIMITTEXT, max); }
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  BOOL SetCueBanner(const WCHAR* text, BOOL showWhenFocused = FALSE) {
    return static_cast<BOOL>(SendMessage(EM_SETCUEBANNER, static_cast<WPARAM>(showWhenFocused),
                                         reinterpret_cast<LPARAM>(text)));
  }
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void GetSel(int& start, int& end) const;
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  void ReplaceSel(const WCHAR* text, BOOL canUndo = FALSE) {
    SendMessage(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
  }
  BOOL SetReadOnly(BOOL readOnly = TRUE) {
    return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)));
  }
  void SetPasswordChar(WCHAR ch) { SendMessage(EM_SETPASSWORDCHAR, ch); }
  WCHAR GetPasswordChar() const { return static_cast<WCHAR>(SendMessage(EM_GETPASSWORDCHAR)); }
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified)); }
  int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
};

class PGR_UI_API CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)

 public:
  BOOL Create(const WCHAR* text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
  HICON SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon)));
  }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HBITMAP GetBitmap() const {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP));
  }
};

class PGR_UI_API CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(const WCHAR* text) {
    return Int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  int InsertString(int index, const WCHAR* text) {
    return Int(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return Int(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return Int(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return Int(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return Int(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetLBTextLen(int index) const {
    return Int(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
  }
  // CB_ERR and an empty text for a bad index.
  int GetLBText(int index, CString& text) const;
  int SetItemData(int index, DWORD_PTR data) {
    return Int(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int FindString(int startAfter, const WCHAR* text) const {
    return Int(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(startAfter),
                           reinterpret_cast<LPARAM>(text)));
  }
  int FindStringExact(int startAfter, const WCHAR* text) const {
    return Int(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                           reinterpret_cast<LPARAM>(text)));
  }
  int SelectString(int startAfter, const WCHAR* text) {
    return Int(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter),
                           reinterpret_cast<LPARAM>(text)));
  }
  BOOL LimitText(int max) {
    return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(max)));
  }
  void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, static_cast<WPARAM>(show)); }

 private:
  static int Int(LRESULT r) { return static_cast<int>(r); }
};

class PGR_UI_API CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(const WCHAR* text) {
    return Int(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  int InsertString(int index, const WCHAR* text) {
    return Int(
        SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return Int(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return Int(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return Int(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return Int(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetTextLen(int index) const {
    return Int(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
  }
  int GetText(int index, CString& text) const;
  int SetItemData(int index, DWORD_PTR data) {
    return Int(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int FindString(int startAfter, const WCHAR* text) const {
    return Int(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(startAfter),
                           reinterpret_cast<LPARAM>(text)));
  }
  int FindStringExact(int startAfter, const WCHAR* text) const {
    return Int(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                           reinterpret_cast<LPARAM>(text)));
  }
  // Multiple selection (LBS_MULTIPLESEL); row -1 of SetSel is every row.
  int GetSel(int index) const { return Int(SendMessage(LB_GETSEL, static_cast<WPARAM>(index))); }
  int SetSel(int index, BOOL select = TRUE) {
    return Int(SendMessage(LB_SETSEL, static_cast<WPARAM>(select), static_cast<LPARAM>(index)));
  }
  int GetSelCount() const { return Int(SendMessage(LB_GETSELCOUNT)); }
  int GetSelItems(int max, int* rows) const {
    return Int(SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(rows)));
  }
  int GetItemRect(int index, RECT* rect) const {
    return Int(SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
  }
  int GetItemHeight(int index) const {
    return Int(SendMessage(LB_GETITEMHEIGHT, static_cast<WPARAM>(index)));
  }
  int GetTopIndex() const { return Int(SendMessage(LB_GETTOPINDEX)); }
  // The nearest row to a client point; `outside` set when the point is in no row.
  UINT ItemFromPoint(POINT point, BOOL& outside) const {
    const auto r = static_cast<DWORD>(SendMessage(
        LB_ITEMFROMPOINT, 0, static_cast<LPARAM>(MAKELONG(static_cast<WORD>(point.x), static_cast<WORD>(point.y)))));
    outside = HIWORD(r) != 0;
    return LOWORD(r);
  }

 private:
  static int Int(LRESULT r) { return static_cast<int>(r); }
};

class PGR_UI_API CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetRange32(int low, int high) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  }
  void GetRange(int& low, int& high) const;
  int SetPos(int pos) {
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
  }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  int OffsetPos(int delta) {
    return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta)));
  }
  int SetStep(int step) {
    return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)));
  }
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class PGR_UI_API CLinkCtrl : public CWnd {
  DECLARE_DYNAMIC(CLinkCtrl)

 public:
  BOOL Create(const WCHAR* text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  BOOL SetItem(LITEM* item) {
    return static_cast<BOOL>(SendMessage(LM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
  }
  BOOL GetItem(LITEM* item) const {
    return static_cast<BOOL>(SendMessage(LM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
  }
  int GetIdealHeight() const { return static_cast<int>(SendMessage(LM_GETIDEALHEIGHT)); }
};

// ---- ctl_button.cpp (additions) ----

class CMenu;

// A split button ("Button" of kind BS_SPLITBUTTON) that opens its own drop-down menu: the
// arrow part (or the Down key) shows the menu under the button, and the chosen command
// goes to the button's parent as WM_COMMAND, as a menu command. The menu is a resource id
// with the position of its popup, loaded anew for every drop-down (so it is in the UI
// language of the moment), or a menu the caller keeps alive.
class PGR_UI_API CSplitButton : public CButton {
  DECLARE_DYNAMIC(CSplitButton)

 public:
  CSplitButton() = default;
  CSplitButton(UINT menuId, UINT subMenu) : m_menuId(menuId), m_subMenu(subMenu) {}
  ~CSplitButton() override;

  BOOL Create(const WCHAR* caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetDropDownMenu(UINT menuId, UINT subMenu);
  // Not owned; null: no menu.
  void SetDropDownMenu(CMenu* menu);
  BOOL SetSplitStyle(UINT style);
  UINT GetSplitStyle() const;
  BOOL SetDropDownState(BOOL pushed) {
    return static_cast<BOOL>(SendMessage(BCM_SETDROPDOWNSTATE, static_cast<WPARAM>(pushed)));
  }

  UINT DropDownMenuId() const { return m_menuId; }

  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 protected:
  // BCN_DROPDOWN: shows the menu below the button, the arrow part pushed meanwhile.
  virtual void OnDropDown();

 private:
  UINT m_menuId = 0;
  UINT m_subMenu = 0;
  CMenu* m_menu = nullptr;
};

// The framework's own push button: a "Button" taken over (DDX_Control, SubclassDlgItem or
// Create) that can carry a picture beside its text and its own tool tip. Looks follow the
// platform's buttons; the flat style and the focus frame are kept for the callers that
// read them.
class PGR_UI_API CMFCButton : public CButton {
  DECLARE_DYNAMIC(CMFCButton)

 public:
  enum FlatStyle { BUTTONSTYLE_3D, BUTTONSTYLE_FLAT, BUTTONSTYLE_SEMIFLAT, BUTTONSTYLE_NOBORDERS };

  CMFCButton() = default;
  ~CMFCButton() override;

  // The picture beside the text (BM_SETIMAGE); the caller keeps the handle alive.
  void SetImage(HICON icon);
  void SetImage(HBITMAP bitmap);
  // The tip shown while the mouse rests on the button; an empty text removes it.
  void SetTooltip(const WCHAR* text);
  const CString& GetTooltip() const { return m_tooltipText; }
  HWND GetToolTipWindow() const { return m_tooltip; }

  FlatStyle m_nFlatStyle = BUTTONSTYLE_3D;
  BOOL m_bTransparent = FALSE;
  BOOL m_bDrawFocus = TRUE;

 private:
  HWND m_tooltip = nullptr;
  CString m_tooltipText;
};
