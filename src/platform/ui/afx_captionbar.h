#pragma once
// The caption bar: a strip across the top of the frame's view with an icon, a text and a
// button. A click on the button sends its command to the frame (WM_COMMAND, as a menu
// item does). In message-bar mode the strip also has a close box at its right end, which
// hides the bar and lays the frame out again.

#include "platform/ui/afx_dockpane.h"

class PGR_UI_API CMFCCaptionBar : public CPane {
  DECLARE_DYNAMIC(CMFCCaptionBar)

 public:
  enum BarElementAlignment { ALIGN_INVALID, ALIGN_LEFT, ALIGN_RIGHT, ALIGN_CENTER };

  CMFCCaptionBar() = default;
  ~CMFCCaptionBar() override;

  // Docked at the top of `parent`. `height` -1 gives the default height.
  virtual BOOL Create(DWORD style, CWnd* parent, UINT id, int height = -1,
                      BOOL messageBarMode = FALSE);
  BOOL IsMessageBarMode() const { return messageBarMode_; }
  static constexpr int kDefaultHeight = 30;
  static constexpr int kMessageBarHeight = 36;

  void SetText(const CString& text, BarElementAlignment alignment = ALIGN_LEFT);
  void RemoveText();
  const CString& GetText() const { return text_; }

  // A button that sends `command` to the frame.
  void SetButton(const CString& label, UINT command, BarElementAlignment alignment = ALIGN_LEFT,
                 BOOL hasDropDownArrow = TRUE);
  void SetButtonToolTip(const CString& tip, const CString& description = CString());
  void EnableButton(BOOL enable = TRUE);
  void RemoveButton();
  const CString& GetButtonText() const { return buttonText_; }
  UINT GetButtonCommand() const { return buttonCommand_; }
  const CString& GetButtonToolTip() const { return buttonTip_; }
  BOOL IsButtonEnabled() const { return buttonEnabled_; }

  // The icon is not owned.
  void SetIcon(HICON icon, BarElementAlignment alignment = ALIGN_LEFT);
  void RemoveIcon();
  HICON GetIcon() const { return icon_; }

  // Where the parts are drawn (client coordinates; empty when absent).
  CRect GetIconRect() const;
  CRect GetTextRect() const;
  CRect GetButtonRect() const;
  CRect GetCloseRect() const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Runs the button's command (WM_COMMAND to the frame, else to the parent).
  virtual void OnClickButton();
  // Message-bar close box: hides the bar.
  virtual void OnClickCloseButton();

 private:
  struct Layout {
    CRect icon, text, button, close;
  };
  Layout ComputeLayout() const;
  void OnPaintPane(HDC dc) override;
  void OnPaneSized() override;

  bool messageBarMode_ = false;
  CString text_;
  BarElementAlignment textAlignment_ = ALIGN_LEFT;
  CString buttonText_;
  UINT buttonCommand_ = 0;
  BarElementAlignment buttonAlignment_ = ALIGN_LEFT;
  bool buttonArrow_ = false;
  bool buttonEnabled_ = true;
  CString buttonTip_;
  CString buttonDescription_;
  HICON icon_ = nullptr;
  BarElementAlignment iconAlignment_ = ALIGN_LEFT;
};
