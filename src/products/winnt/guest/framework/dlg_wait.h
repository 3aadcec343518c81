#pragma once
// The wait window: a message, optionally a progress bar and a Cancel button, shown while
// the program works (template 970), or a short notice without caption that closes itself
// after a while (template 971, ShowModeless).
//
// Ownership: a window made by ShowModeless belongs to itself: the object deletes itself
// once its window is gone (auto-close, or DestroyWindow by the caller), so ShowModeless is
// only for objects made with new. A wait window made with Create (template 970) is
// destroyed and deleted by its creator.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_gdi.h"

inline constexpr UINT IDD_WAIT = 970;
inline constexpr UINT IDD_WAIT_NOTICE = 971;
inline constexpr int IDC_WAIT_MESSAGE = 4940;
inline constexpr int IDC_WAIT_PROGRESS = 4941;
// Timers of the wait window: the delayed show and the notice's auto-close.
inline constexpr UINT_PTR kWaitShowTimer = 1008;
inline constexpr UINT_PTR kWaitCloseTimer = 1009;

// The framework's looks, numbered as the application's visual manager numbers them.
enum FrameworkLook : int {
  kLookSystem = -1,  // at start: the system's own look
  kLookBlue = 0,
  kLookBlack = 1,
  kLookAqua = 2,
  kLookSilver = 3,
};

// The colours a wait window paints with.
struct WaitColors {
  COLORREF background;
  COLORREF text;
};

class CDlgWait : public CDialog {
  DECLARE_DYNAMIC(CDlgWait)

 public:
  // Template 970 over `parent` (may be null); a notice is placed over the parent.
  explicit CDlgWait(CWnd* parent = nullptr);
  ~CDlgWait() override;

  // The notice: made from template 971 with no parent (it stands alone, in the topmost
  // band), captioned and showing the two strings (LoadUiString: "?" when missing), grown
  // to fit the text and placed over the parent when there is one, and destroyed after
  // `autoCloseMs` when that is above 0. FALSE when the window could not be made.
  BOOL ShowModeless(UINT captionId, UINT textId, UINT autoCloseMs);

  // The message, centred. Before the window exists it is kept and shown at initialisation.
  void SetText(const WCHAR* text);
  void SetTextId(UINT textId);
  // Shows (and enables) or hides the Cancel button; with `enable` the notification
  // (message to `target`, wParam 0, lParam `value`) is kept, otherwise cleared.
  void SetCancelNotify(bool enable, HWND target, UINT message, LPARAM value);
  // Enables or disables the Cancel button as it stands.
  void EnableCancel(bool enable);
  // Showing the bar for the first time shortens the message field to end where the bar
  // begins and sets the range 0..maximum; then the position is set.
  void SetProgress(bool show, int position, int maximum);
  // Shows the window when `milliseconds` have passed (timer 1008).
  void DelayShow(UINT milliseconds);
  // Into or out of the topmost band when the window exists and the setting changes; the
  // setting is kept either way and applied at initialisation.
  void SetTopmost(bool on);
  // A background of its own for the window and the message field.
  void SetBackgroundColor(COLORREF color);
  // Takes its colours from the framework's look (SetFrameworkLook).
  void SetStyled(bool styled);

  // The framework's look (FrameworkLook), as the application's visual manager sets it;
  // kLookSystem until it does.
  static void SetFrameworkLook(int style);
  static int GetFrameworkLook();
  // The colours of a window that is (or is not) styled, under the look `style`.
  static WaitColors ColorsFor(bool styled, int style);

  bool IsModelessNotice() const { return m_bModeless; }
  bool IsProgressVisible() const { return m_bProgressVisible; }
  WaitColors CurrentColors() const { return {m_crBackground, m_crText}; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void PostNcDestroy() override;
  // OK does nothing; Cancel disables itself and posts the notification (the window stays).
  void OnOK() override;
  void OnCancel() override;

  void OnTimer(UINT_PTR id);
  void OnDestroy();
  BOOL OnEraseBkgnd(CDC* dc);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

  DECLARE_MESSAGE_MAP()

 private:
  void ShowMessage();
  void FitNoticeOverParent();
  void ApplyColors();
  void PutInTopmostBand(bool on);

  CEdit m_message;
  CButton m_cancel;
  CButton m_ok;
  CProgressCtrl m_progress;

  CWnd* m_pParent = nullptr;
  HWND m_hCancelTarget = nullptr;
  UINT m_nCancelMessage = 0;
  LPARAM m_lCancelValue = 0;
  bool m_bCancelNotify = false;
  bool m_bProgressVisible = false;
  CRect m_rcMessage;  // the field at initialisation, in the window's client coordinates
  UINT_PTR m_nShowTimer = 0;
  UINT_PTR m_nCloseTimer = 0;
  bool m_bModeless = false;
  COLORREF m_crCustomBackground = 0;
  bool m_bCustomBackground = false;
  bool m_bStyled = false;
  bool m_bTopmost = false;
  CBrush m_brBackground;
  COLORREF m_crBackground = 0xFFFFFF;
  COLORREF m_crText = 0;

  CString m_strText;  // the message, kept for a window made later
  bool m_bHasText = false;
};
